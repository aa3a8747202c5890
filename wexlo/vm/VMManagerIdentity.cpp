// What runs in the VM: the disc identity, worked out whenever a disc is inserted, changed or removed,
// and the executable identity, followed from the emulated BIOS's hooks on the CPU thread because a
// disc may start several executables one after another. Every change is reported to the settings
// layers, the patches, the UI, the achievements client, the IPC server, the memory cards and the
// rich presence.
#include "wexlo/VMManager.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "common/StringUtil.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/IsoReader.h"
#include "wexlo/elf/Elf.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/ImGui/UIEntries.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/PINE.h"
#include "wexlo/patches/Patch.h"
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"
#include "wexlo/gamedb/GameDatabase.h"
#include "wexlo/vm/GSDumpReplayer.h"
#include "wexlo/gamelist/GameList.h"
#include "wexlo/emu/Processors.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>

#include <array>
#include <ctime>

namespace
{
	constexpr const char* ICON_DISC = "\xEF\x94\x9F";    // U+F51F
	constexpr const char* ICON_WARNING = "\xEF\x81\xB1"; // U+F071

	std::string Translate(std::string_view text)
	{
		return Host::TranslateToString("VMManager", text);
	}

	// The CRC of the executable that runs: the loaded one once its entry point was reached, else 0.
	u32 ActiveCRC()
	{
		return VMManager::Internal::HasBootedELF() ? VMManager::GetCurrentCRC() : 0;
	}

	// A disc's executable path names its file after a backslash ("cdrom0:\GAME.ELF;1").
	std::string_view DiscFileName(std::string_view path)
	{
		const std::string_view::size_type pos = path.find_last_of("/\\");
		return pos == std::string_view::npos ? path : path.substr(pos + 1);
	}

	// The length test must come first: for a name shorter than the suffix the subtraction would
	// wrap round and substr would throw.
	bool EndsWithNoCase(std::string_view name, std::string_view suffix)
	{
		return name.size() >= suffix.size() && StringUtil::compareNoCase(name.substr(name.size() - suffix.size()), suffix);
	}

	void WriteLog(LOGLEVEL level, ConsoleColors color, std::string_view text)
	{
		Log::Write(level, color, text);
	}
} // namespace

// Works on a copy of the stored identity under the disc info lock, stores it, then releases the
// lock and passes the change on. With booting set it reports even an unchanged identity, so the
// first report of a session is not skipped.
void VMManager::UpdateDiscDetails(bool booting)
{
	Internal::DiscIdentity identity;
	std::string memcard_filters;
	{
		std::unique_lock lock = Internal::GetDiscInfoLock();
		identity = Internal::GetDiscIdentity();
		const u32 old_crc = identity.crc;
		// The exchange leaves the new serial empty while keeping the old one for the comparison
		// and the play time below.
		const std::string old_serial = std::exchange(identity.serial, std::string());
		const std::string& elf_override = Internal::GetELFOverride();
		const bool replaying = GSDumpReplayer::IsReplayingDump();

		std::string title;
		// Set only for a serial that came from a dump or a disc. The file title or BIOS serial
		// used in the other branches is not looked up in the game database.
		bool serial_is_valid = false;
		if (replaying)
		{
			identity.serial = GSDumpReplayer::GetDumpSerial();
			identity.crc = GSDumpReplayer::GetDumpCRC();
			identity.elf.clear();
			identity.version.clear();
			serial_is_valid = !identity.serial.empty();
		}
		else if (CDVDsys_GetSourceType() != CDVD_SourceType::NoDisc)
		{
			CDVDDiscType disc_type;
			cdvdGetDiscInfo(&identity.serial, &identity.elf, &identity.version, &identity.crc, &disc_type);
			serial_is_valid = !identity.serial.empty();
		}
		else if (!elf_override.empty())
		{
			// With no disc in the drive, the executable's file title stands in for a serial. The
			// zero CRC is replaced by the override's own just below.
			identity.serial = std::string(Path::GetFileTitle(elf_override));
			identity.version.clear();
			identity.crc = 0;
		}
		else
		{
			identity.serial = BiosSerial;
			// A title set here keeps both the custom title and the "[?]" fallbacks from being
			// used, since those apply only to an empty title.
			title = fmt::format(fmt::runtime(Translate("PS2 BIOS ({})")), BiosZone);
			identity.version.clear();
			identity.crc = 0;
		}

		// An override replaces the CRC whatever branch ran above, but leaves a disc's serial
		// alone. A disc started with another executable therefore has the disc's serial and the
		// executable's CRC.
		if (!elf_override.empty())
			identity.crc = cdvdGetElfCRC(elf_override);

		// Leaves the whole function, so nothing below runs: no play time is credited, no settings
		// are reapplied and no listener is told.
		if (!booting && identity.serial == old_serial && identity.crc == old_crc)
		{
			Console.WriteLn("Skipping disc details update, no change.");
			return;
		}

		// The time played so far belongs to the outgoing serial. It is credited before the session
		// counter is reset, so the next game starts from zero.
		if (!replaying && !old_serial.empty())
		{
			GameList::AddPlayedTimeForSerial(old_serial, std::time(nullptr), static_cast<std::time_t>(GetSessionPlayedTime()));
			Internal::ResetSessionPlayedTime();
		}

		// The copy still holds the previous game's names, which would survive if the new one has
		// no database entry or no English name.
		identity.title_db_name.clear();
		identity.title_english_name.clear();
		const std::string custom_title = GameList::GetCustomTitleForPath(CDVDsys_GetFile(CDVDsys_GetSourceType()));

		if (serial_is_valid)
		{
			if (const GameDatabaseSchema::GameEntry* game = GameDatabase::findGame(identity.serial))
			{
				if (!game->name_en.empty())
				{
					identity.title_db_name = game->name;
					identity.title_english_name = game->name_en;
				}
				// A user's custom title wins over the database name. With an override the
				// executable is appended, so "Name" becomes "Name [file title]".
				title = custom_title.empty() ? game->name : custom_title;
				if (!elf_override.empty())
					title = fmt::format("{} [{}]", title, Path::GetFileTitle(elf_override));
				memcard_filters = game->memcardFiltersAsString();
			}
			else
			{
				WriteLog(LOGLEVEL_INFO, Color_StrongOrange, fmt::format("Serial '{}' not found in GameDB.", identity.serial));
			}
		}

		// Reached with an empty title when the database gave none. The order is custom title,
		// serial, executable name, then a fixed text; an unlisted serial ABCD-12345 without a
		// custom title shows as "ABCD-12345 [?]".
		if (title.empty())
			title = custom_title;
		if (title.empty())
		{
			if (!identity.serial.empty())
				title = fmt::format("{} [?]", identity.serial);
			else if (!identity.elf.empty())
				title = fmt::format("{} [?]", DiscFileName(IsoReader::RemoveVersionIdentifierFromPath(identity.elf)));
			else
				title = Translate("Unknown Game");
		}

		identity.title = std::move(title);
		Internal::StoreDiscIdentity(identity);
	}

	WriteLog(LOGLEVEL_INFO, Color_StrongGreen, fmt::format("Disc changed to {}.", Path::GetFileName(GetDiscPath())));
	WriteLog(LOGLEVEL_INFO, Color_StrongGreen, fmt::format("  Name: {}", identity.title));
	WriteLog(LOGLEVEL_INFO, Color_StrongGreen, fmt::format("  Serial: {}", identity.serial));
	WriteLog(LOGLEVEL_INFO, Color_StrongGreen, fmt::format("  Version: {}", identity.version));
	WriteLog(LOGLEVEL_INFO, Color_StrongGreen, fmt::format("  CRC: {:08X}", identity.crc));

	UpdateGameSettingsLayer();
	ApplySettings();
	// The patches get the running executable's CRC, not the disc's. It is 0 until the entry point
	// is reached, and HandleELFChange reloads them then.
	Patch::ReloadPatches(identity.serial, ActiveCRC(), true, true, false, false);
	ReportGameChangeToHost();
	if (ZADA::IsOpen())
		ZADA::GameChanged();
	// A dump replay stops here, leaving the achievements, the IPC server, the presence and the
	// memory cards as they were.
	if (GSDumpReplayer::IsReplayingDump())
		return;

	Achievements::GameChanged(identity.crc, GetCurrentCRC());

	const bool pine_running = PINEServer::IsInitialized();
	// Compared after ApplySettings, which may have changed these options. A server on the wrong
	// slot is stopped and started again; one that is no longer wanted is only stopped.
	if (pine_running != EmuConfig.EnablePINE || PINEServer::GetSlot() != EmuConfig.PINESlot)
	{
		PINEServer::Deinitialize();
		if (EmuConfig.EnablePINE)
			PINEServer::Initialize(EmuConfig.PINESlot);
	}

	// The presence clock restarts only while the VM is initializing, so swapping discs during play
	// keeps the elapsed time.
	UpdateDiscordPresence(GetState() == VMState::Initializing);

	FileMcd_Reopen(memcard_filters.empty() ? identity.serial : memcard_filters);
}

// Returns whether the requested medium opened. On false the drive holds the old disc again or, if
// that failed too, none; the tray and identity steps at the end run in every case.
bool VMManager::ChangeDisc(CDVD_SourceType source, std::string path)
{
	CDVD_SourceType old_type;
	std::string old_path;
	{
		// The per-frame path query reads the source record under the identity's lock.
		std::unique_lock lock = Internal::GetDiscInfoLock();
		old_type = CDVDsys_GetSourceType();
		old_path = CDVDsys_GetFile(old_type);
		CDVDsys_ChangeSource(source);
		// An empty path leaves the file already recorded for this source unchanged.
		if (!path.empty())
			CDVDsys_SetFile(source, path);
	}

	Error error;
	const bool result = DoCDVDopen(&error);
	if (result)
	{
		if (source == CDVD_SourceType::NoDisc)
		{
			if (!old_path.empty())
			{
				Host::AddIconOSDMessage("ChangeDisc", ICON_DISC, Translate("Disc removed."), 5.0f);
				if (Log::GetMaxLevel() > LOGLEVEL_WARNING)
					WriteLog(LOGLEVEL_INFO, Color_Default, fmt::format("Removed disc: '{}'", old_path));
			}
			else
			{
				Host::AddIconOSDMessage("ChangeDisc", ICON_DISC, Translate("No disc to remove."), 5.0f);
			}
		}
		else
		{
			Host::AddIconOSDMessage("ChangeDisc", ICON_DISC,
				fmt::format(fmt::runtime(Translate("Disc changed to '{}'.")), Path::GetFileName(GetDiscPath())), 5.0f);
		}
	}
	else
	{
		// Built before the retry below, which passes the same error object to DoCDVDopen again.
		Host::AddIconOSDMessage("ChangeDisc", ICON_DISC,
			fmt::format(fmt::runtime(Translate("Failed to open new disc image '{}'. Reverting to old image.\nError was: {}")),
				Path::GetFileName(path), error.GetDescription()),
			15.0f);
		{
			std::unique_lock lock = Internal::GetDiscInfoLock();
			// Both the type and the file are put back: if the new image had the same source type
			// as the old one, its path has overwritten the old path.
			CDVDsys_ChangeSource(old_type);
			if (!old_path.empty())
				CDVDsys_SetFile(old_type, old_path);
		}
		if (!DoCDVDopen(&error))
		{
			Host::AddIconOSDMessage("ChangeDisc", ICON_DISC,
				fmt::format(fmt::runtime(Translate("Failed to switch back to old disc image. Removing disc.\nError was: {}")),
					error.GetDescription()),
				20.0f);
			{
				std::unique_lock lock = Internal::GetDiscInfoLock();
				CDVDsys_ChangeSource(CDVD_SourceType::NoDisc);
			}
			DoCDVDopen(nullptr);
		}
	}

	// The guest sees the medium change through the tray opening a second later.
	cdvd.trayTimer = 1;
	cdvd.trayState = CDVD_TRAY_OPEN_REQUESTED;
	// After a successful revert the serial and CRC normally match the stored ones, so this returns
	// early and the running game is not reported as changed.
	UpdateDiscDetails(false);
	return result;
}

void VMManager::UpdateELFInfo(std::string path)
{
	Error error;
	ElfObject elf;
	if (!path.empty() && cdvdLoadElf(&elf, path, false, &error))
	{
		elf.LoadHeaders();
		const u32 crc = elf.GetCRC();
		const u32 entry_point = elf.GetEntryPoint();
		if (const Internal::SymbolImporterHooks* hooks = Internal::GetSymbolImporterHooks())
			hooks->elf_changed(elf.GetData(), path);
		// Comes after the symbol hook because the path is moved away here.
		Internal::StoreLoadedELF(std::move(path), crc, entry_point);
		return;
	}

	if (!path.empty())
		WriteLog(
			LOGLEVEL_INFO, Color_StrongRed, fmt::format("Failed to read ELF being loaded: {}: {}", path, error.GetDescription()));
	// With no readable executable the CRC is 0, which ELFLoadingOnCPUThread takes as no previous
	// executable. The entry point is an odd address, where no EE instruction can start.
	Internal::StoreLoadedELF(std::string(), 0, 0xFFFFFFFFu);
}

void VMManager::Internal::ELFLoadingOnCPUThread(std::string path)
{
	// Read before UpdateELFInfo overwrites it; it tells a first executable from a replacement.
	const u32 previous_crc = GetCurrentCRC();
	UpdateELFInfo(std::move(path));
	WriteLog(LOGLEVEL_INFO, Color_StrongBlue,
		fmt::format("ELF Loading: {}, Game CRC = {:08X}, EntryPoint = 0x{:08X}", GetCurrentELF(), GetCurrentCRC(),
			GetCurrentELFEntryPoint()));
	// Rearms EntryPointCompilingOnCPUThread, which does its work once for each load.
	SetELFEntered(false);

	// An executable replacing another one runs unpatched until its entry point.
	if (previous_crc != 0)
	{
		Patch::ReloadPatches(GetDiscSerial(), 0, false, false, false, true);
		ApplyCoreSettings();
	}
}

void VMManager::Internal::EntryPointCompilingOnCPUThread()
{
	if (IsELFEntered())
		return;
	WriteLog(LOGLEVEL_INFO, Color_StrongGreen,
		fmt::format("ELF {} with entry point at 0x{:08X} is executing.", GetCurrentELF(), GetCurrentELFEntryPoint()));
	// Must precede HandleELFChange, which reports the active CRC and loads the patches for it.
	SetELFEntered(true);

	if (EmuConfig.EnableFastBootFastForward && WasFastBooted())
	{
		UpdateTargetSpeed();
		PerformanceMetrics::Reset();
	}

	HandleELFChange(true);
	Patch::ApplyBootPatches();
	FileMcd_CancelEject();

	mmap_ResetBlockTracking();
	// Comes after the patches, so code translated before they changed memory is dropped and
	// translated again.
	ClearCPUExecutionCaches();
	if (const Internal::SymbolImporterHooks* hooks = Internal::GetSymbolImporterHooks())
		hooks->elf_loaded_in_memory();
}

void VMManager::Internal::DisableFastBoot()
{
	if (!WasFastBooted())
		return;
	SetFastBootActive(false);
	// Once the executable has been entered, EntryPointCompilingOnCPUThread has already recomputed
	// the speed.
	if (EmuConfig.EnableFastBootFastForward && !IsELFEntered())
		UpdateTargetSpeed();
}

void VMManager::Internal::ClearCPUExecutionCaches()
{
	Cpu->Reset();
	psxCpu->Reset();
	CpuVU0->Reset();
	CpuVU1->Reset();
	dVifReset(0);
	dVifReset(1);
}

// Also called through the state handlers when a save state is restored, so it must not assume that
// an entry point was just reached.
void VMManager::HandleELFChange(bool verbose_if_changed)
{
	ReportGameChangeToHost();
	Achievements::GameChanged(GetDiscCRC(), ActiveCRC());
	WriteLog(LOGLEVEL_INFO, Color_StrongOrange, fmt::format("ELF changed, active CRC {:08X} ({})", ActiveCRC(), GetCurrentELF()));
	Patch::ReloadPatches(GetDiscSerial(), ActiveCRC(), false, false, false, verbose_if_changed);
	ApplyCoreSettings();
}

// Reads the stored identity, so a new one must be stored first. The disc's CRC and the active CRC
// are passed separately because the latter may be 0 or belong to another executable.
void VMManager::ReportGameChangeToHost()
{
	const std::string title = GetTitle(Host::GetBaseBoolSettingValue("UI", "PreferEnglishGameList", false));
	const Internal::DiscIdentity identity = Internal::GetDiscIdentity();
	const std::string disc_path = GetDiscPath();
	FullscreenUI::GameChanged(disc_path, identity.serial, title, identity.crc, ActiveCRC());
	Host::OnGameChanged(title, Internal::GetELFOverride(), disc_path, identity.serial, identity.crc, ActiveCRC());
}

void VMManager::PrecacheCDVDFile()
{
	Error error;
	std::unique_ptr<ProgressCallback> progress = Host::CreateHostProgressCallback();
	if (DoCDVDprecache(progress.get(), &error))
		return;
	// A cancelled run also returns false, so it is told apart here from a real failure. Success
	// shows no message.
	if (progress->IsCancelled())
		Host::AddIconOSDMessage("PrecacheCDVDFile", ICON_DISC, Translate("CDVD precaching was cancelled."), 10.0f);
	else
		Host::AddIconOSDMessage("PrecacheCDVDFile", ICON_WARNING,
			fmt::format(fmt::runtime(Translate("CDVD precaching failed: {}")), error.GetDescription()), 15.0f);
}

// Judges by the ending alone and opens nothing: "GAME.ISO" passes, "game.elf" does not, and any
// ".gz" file counts whatever it contains.
bool VMManager::IsDiscFileName(std::string_view name)
{
	static constexpr std::array<std::string_view, 8> extensions = {".iso", ".bin", ".img", ".mdf", ".gz", ".cso", ".zso", ".chd"};
	for (const std::string_view extension : extensions)
	{
		if (EndsWithNoCase(name, extension))
			return true;
	}
	return false;
}
