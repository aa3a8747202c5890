// Applying the layered settings to the VM: the configuration record is refilled from the layers (with
// the hardcore-mode limits and the game database's fixes), and every component that a difference
// concerns is told in a fixed order. Work for the GS thread is posted there, never done here.
#include "wexlo/VMManager.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/SettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "platform/discord_rpc.h"
#include "platform/fp_control.h"
#include "spu2/host/Spu2Host.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/ImGui/UIEntries.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/patches/Patch.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/gamedb/GameDatabase.h"
#include "wexlo/vm/GSDumpReplayer.h"
#include "wexlo/mtgs/ZADA.h"
#include "wexlo/emu/EE/vtlb.h"

#include <mutex>
#include <string>

namespace
{
	// A reload takes one path: ReplaceConfig sets the current EmuConfig aside and clears it, a
	// load step refills it, and CheckForConfigChanges compares the two records and calls the
	// components whose part differs. ApplySettings does this with everything LoadSettings reads,
	// input sources and bindings included, while ApplyCoreSettings reloads the core part alone and
	// needs a VM. Within a load the order is settings, patch overrides, hardcore limits, then game
	// fixes, so a later step wins over an earlier one. The settings lock covers the reading of the
	// layers and is released before the comparison.
	constexpr const char* ICON_WARNING = "\uF071";
	// The rich-presence client's application; the stand-in client takes any name.
	constexpr const char* kRichPresenceApplicationId = "quorel";

	std::string Translate(std::string_view text)
	{
		return Host::TranslateToString("VMManager", text);
	}

	// Wider than HasValidVM, because it also accepts Initializing: a VM that is still booting can
	// then have its core settings and game fixes loaded.
	bool HasVM()
	{
		const VMState state = VMManager::GetState();
		return state == VMState::Initializing || state == VMState::Running || state == VMState::Paused ||
			state == VMState::Resetting;
	}

	// The copy the differences are found against, and a fresh record that keeps only the run-time
	// members of the old one.
	WexloConfig ReplaceConfig()
	{
		WexloConfig old(EmuConfig);
		EmuConfig = WexloConfig();
		// The run-time members are taken from a second copy, so whatever that call does to its
		// argument, the record returned for the comparison stays as it was.
		WexloConfig runtime(old);
		EmuConfig.CopyRuntimeConfig(runtime);
		return old;
	}

	// A memory-card swap commits the swapped names to the base layer; the card library sits below
	// this one and reaches the reload through the hook installed here.
	[[maybe_unused]] const bool s_card_swap_apply_installed =
		(FileMcd_Internal::SetApplySettings(&VMManager::ApplySettings), true);

	// A CRC counts only once the ELF has been entered. Before that the answer is 0, even if a CRC
	// is already stored, and ApplyGameFixes reads 0 as the console's start-up code.
	u32 ActiveCRC()
	{
		return VMManager::Internal::HasBootedELF() ? VMManager::GetCurrentCRC() : 0;
	}

	// The game database's memory-card filters for the running game, or its serial without any.
	std::string MemoryCardFilter()
	{
		const std::string serial = VMManager::GetDiscSerial();
		if (const GameDatabaseSchema::GameEntry* game = GameDatabase::findGame(serial))
		{
			if (std::string filters = game->memcardFiltersAsString(); !filters.empty())
				return filters;
		}
		return serial;
	}

	// The caller must already hold the settings lock; it is passed on because the input layer may
	// be swapped on the way.
	void LoadInputBindings(SettingsInterface& si, std::unique_lock<std::mutex>& lock)
	{
		SettingsInterface* layer = Host::Internal::GetInputSettingsLayer();
		if (!layer)
		{
			InputManager::ReloadBindings(si, si, si, false, false);
		}
		else if (layer->GetBoolValue("Pad", "UseProfileHotkeyBindings", false))
		{
			InputManager::ReloadBindings(si, *layer, *layer, true, true);
		}
		else
		{
			// Hotkeys from the base and game layers, pad bindings from the profile: the profile leaves
			// the stack while the hotkeys are read through it.
			Host::Internal::SetInputSettingsLayer(nullptr, lock);
			InputManager::ReloadBindings(si, *layer, si, true, false);
			// The profile must go back before the return, or later reads through the stack would
			// miss it.
			Host::Internal::SetInputSettingsLayer(layer, lock);
		}
	}

	void CheckForCPUConfigChanges(const WexloConfig& old)
	{
		if (EmuConfig.Cpu == old.Cpu && EmuConfig.Gamefixes == old.Gamefixes && EmuConfig.Speedhacks == old.Speedhacks &&
			EmuConfig.Profiler == old.Profiler)
			return;

		Console.WriteLn("Updating CPU configuration...");
		// The floating-point control word belongs to a thread, so this write affects only the
		// thread that makes the call.
		jxo::platform::writeFpControl(VMManager::Internal::GetEEFpControlWord());
		VMManager::Internal::ClearCPUExecutionCaches();
		memBindConditionalHandlers();
		if (EmuConfig.Cpu.Recompiler.EnableFastmem != old.Cpu.Recompiler.EnableFastmem)
			vtlb_ResetFastmem();
		// The change is only flagged here. IsExecutionInterrupted returns true from then on, until
		// the flag is cleared.
		if (EmuConfig.Cpu.CpusChanged(old.Cpu))
			VMManager::Internal::SetCPUChangePending();
	}

	bool McdEntryChanged(const WexloConfig& old, u32 index)
	{
		return EmuConfig.Mcd[index].Enabled != old.Mcd[index].Enabled || EmuConfig.Mcd[index].Filename != old.Mcd[index].Filename;
	}

	void CheckForMemoryCardConfigChanges(const WexloConfig& old)
	{
		bool changed = false;
		for (u32 index = 0; index < EmuConfig.Mcd.size(); index++)
			changed |= McdEntryChanged(old, index);
		if (changed)
			Console.WriteLn("Updating memory card configuration");

		for (u32 port = 0; port < 2; port++)
		{
			for (u32 slot = 0; slot < 4; slot++)
			{
				// Two ports of four slots give eight pairs, and each pair is turned into an index
				// into Mcd, so Mcd needs an entry for every index this conversion returns.
				const u32 index = FileMcd_ConvertToSlot(port, slot);
				if (!McdEntryChanged(old, index))
					continue;
				Console.WriteLn("Ejecting memory card %u (port %u slot %u) due to source change", index, port, slot);
				AutoEject::Set(port, slot);
			}
		}

		// Held from the choice of the filter to the reopening, so the disc cannot change in
		// between. MemoryCardFilter takes the same mutex again through GetDiscSerial, which works
		// because it is recursive.
		auto lock = VMManager::Internal::GetDiscInfoLock();
		const std::string filter = MemoryCardFilter();
		if (!GSDumpReplayer::IsReplayingDump())
			FileMcd_Reopen(filter);
	}

	void CheckForRichPresenceChanges(const WexloConfig& old)
	{
		if (EmuConfig.EnableDiscordPresence == old.EnableDiscordPresence)
			return;
		// The flag records whether the client is up, apart from the setting, so it is neither
		// initialized twice nor shut down without having been started.
		const bool active = VMManager::Internal::IsRichPresenceActive();
		if (EmuConfig.EnableDiscordPresence && !active)
		{
			DiscordEventHandlers handlers = {};
			Discord_Initialize(kRichPresenceApplicationId, &handlers, 0, nullptr);
			VMManager::Internal::SetRichPresenceActive(true);
			VMManager::UpdateDiscordPresence(true);
		}
		else if (!EmuConfig.EnableDiscordPresence && active)
		{
			// The presence has to be cleared while the client is still up; after the shutdown
			// there is nothing left to send it through.
			Discord_ClearPresence();
			Discord_RunCallbacks();
			Discord_Shutdown();
			VMManager::Internal::SetRichPresenceActive(false);
		}
	}
} // namespace

void VMManager::ApplySettings()
{
	Console.WriteLn("Applying settings...");
	// The wait must come before ReplaceConfig, which leaves EmuConfig with default values until
	// the load has refilled it.
	if (GetState() == VMState::Running)
		ZADA::WaitGS(false, false, false);

	const WexloConfig old = ReplaceConfig();
	LoadSettings();
	CheckForConfigChanges(old);
}

void VMManager::ApplyCoreSettings()
{
	// ReloadPatches meets this by testing HasValidVM first, whose states are all accepted by
	// HasVM.
	pxAssertRel(HasVM(), "Reloading core settings requires a valid VM.");

	Console.WriteLn("Applying core settings...");
	if (GetState() == VMState::Running)
		ZADA::WaitGS(false, false, false);

	const WexloConfig old = ReplaceConfig();
	{
		// The settings are parsed in the host's default floating-point modes, not the EE's.
		jxo::platform::FpControlScope fp_scope(jxo::platform::kFpControlDefault);
		// The inner scope ends the lock before the differences are handled. The mutex is not
		// recursive, so a handler that took the settings lock would otherwise block on its own
		// thread.
		auto lock = Host::GetSettingsLock();
		LoadCoreSettings(*Host::GetSettingsInterface());
		WarnAboutUnsafeSettings();
		ApplyGameFixes();
	}
	CheckForConfigChanges(old);
}

void VMManager::LoadSettings()
{
	// Callers must not hold the settings lock already, since the mutex is not recursive.
	auto lock = Host::GetSettingsLock();
	SettingsInterface* si = Host::GetSettingsInterface();
	LoadCoreSettings(*si);
	Pad::LoadConfig(*si);
	Host::LoadSettings(*si, lock);
	InputManager::ReloadSources(*si, lock);
	LoadInputBindings(*si, lock);
	UpdateLoggingSettings(*si);

	if (HasVM())
	{
		WarnAboutUnsafeSettings();
		ApplyGameFixes();
	}
}

void VMManager::LoadCoreSettings(SettingsInterface& si)
{
	{
		SettingsLoadWrapper wrapper(si);
		EmuConfig.LoadSave(wrapper);
	}
	// Overrides from patches go in before the hardcore limits, so a patch cannot bring back a
	// value that those limits forbid.
	Patch::ApplyPatchSettingOverrides();

	if (Achievements::IsHardcoreModeActive())
	{
		// No slow motion in hardcore mode; 0 (unlimited) is not slow.
		for (float* scalar : {&EmuConfig.EmulationSpeed.NominalScalar, &EmuConfig.EmulationSpeed.TurboScalar,
				 &EmuConfig.EmulationSpeed.SlomoScalar})
		{
			// A scalar of 0.5 becomes 1.0, while 0 and 2.0 stay as they are.
			if (*scalar > 0.0f && *scalar < 1.0f)
				*scalar = 1.0f;
		}
		if (EmuConfig.EnableCheats)
		{
			Host::AddIconOSDMessage("ChallengeDisableCheats", ICON_WARNING,
				Translate("Cheats have been disabled due to RetroAchievements Hardcore Mode."), 10.0f);
			// Only the record is changed, not the stored setting, so each later load in hardcore
			// mode finds cheats enabled again and repeats the message.
			EmuConfig.EnableCheats = false;
		}
		EmuConfig.EnablePINE = false;
		EmuConfig.EnableRecordingTools = false;
		EmuConfig.GS.FramerateNTSC = 59.94f;
		EmuConfig.GS.FrameratePAL = 50.0f;
		// Only a lowered cycle rate is undone: -2 becomes 0, but 1 is kept.
		if (EmuConfig.Speedhacks.EECycleRate < 0)
			EmuConfig.Speedhacks.EECycleRate = 0;
		EmuConfig.Speedhacks.EECycleSkip = 0;
	}

	EmuConfig.GS.MaskUserHacks();
	EmuConfig.GS.MaskUpscalingHacks();

	if (GSDumpReplayer::IsReplayingDump())
		EmuConfig.Speedhacks.vuThread = false;
}

void VMManager::ReloadInputBindings(bool force)
{
	// With force set, the bindings are loaded even when no VM is valid.
	if (!force && !HasValidVM())
		return;
	auto lock = Host::GetSettingsLock();
	LoadInputBindings(*Host::GetSettingsInterface(), lock);
}

void VMManager::ReloadPatches(bool reload_files, bool reload_enabled_list, bool verbose, bool verbose_if_changed)
{
	if (!HasValidVM())
		return;
	Patch::ReloadPatches(GetDiscSerial(), ActiveCRC(), reload_files, reload_enabled_list, verbose, verbose_if_changed);
	// Patch overrides are applied inside LoadCoreSettings, so a change in them calls for a full
	// core reload and not just a comparison.
	if (Patch::ReloadPatchAffectingOptions())
		ApplyCoreSettings();
}

void VMManager::ApplyGameFixes()
{
	// A dump replay may have no booted ELF and so a CRC of 0. It is let through to the database
	// lookup by serial instead of being treated as start-up code.
	if (ActiveCRC() == 0 && !GSDumpReplayer::IsReplayingDump())
	{
		// The console's own start-up code runs with these, whatever the settings say.
		EmuConfig.Gamefixes.InstantDMAHack = true;
		EmuConfig.GS.UserHacks = false;
		return;
	}

	const GameDatabaseSchema::GameEntry* game = GameDatabase::findGame(GetDiscSerial());
	if (!game)
		return;
	game->applyGameFixes(EmuConfig, EmuConfig.EnableGameFixes);
	game->applyGSHardwareFixes(EmuConfig.GS);
	// LoadCoreSettings has already masked these once, but the database fixes were written after
	// that, so the mask is applied again to the result.
	EmuConfig.GS.MaskUpscalingHacks();
}

void VMManager::Internal::UpdateEmuFolders()
{
	// Copies are needed because LoadConfig overwrites these globals in place.
	const std::string old_cheats = EmuFolders::Cheats;
	const std::string old_patches = EmuFolders::Patches;
	const std::string old_memcards = EmuFolders::MemoryCards;
	const std::string old_textures = EmuFolders::Textures;
	const std::string old_videos = EmuFolders::Videos;

	auto lock = Host::GetSettingsLock();
	EmuFolders::LoadConfig(*Host::Internal::GetBaseSettingsLayer());
	EmuFolders::EnsureFoldersExist();

	// The new folders take effect with or without a VM; what follows only refreshes things a valid
	// VM has loaded from the old ones.
	if (!HasValidVM())
		return;

	if (EmuFolders::Cheats != old_cheats || EmuFolders::Patches != old_patches)
		Patch::ReloadPatches(GetDiscSerial(), GetCurrentCRC(), true, false, true, true);

	if (EmuFolders::MemoryCards != old_memcards)
	{
		AutoEject::SetAll();
		if (!GSDumpReplayer::IsReplayingDump())
			FileMcd_Reopen(MemoryCardFilter());
	}

	if (EmuFolders::Textures != old_textures)
	{
		ZADA::RunOnGSThread(
			[]()
			{
				// Tested again because this runs later on another thread, and the VM may be gone
				// by then.
				if (VMManager::HasValidVM())
					GSTextureReplacements::ReloadReplacementMap();
			});
	}

	if (EmuFolders::Videos != old_videos && HasValidVM())
		ZADA::RunOnGSThread([]() { GSEndCapture(); });
}

// Expects EmuConfig to be fully loaded and old to be the record from before the load. The first
// block needs a valid VM; the later steps test for themselves what they need.
void VMManager::CheckForConfigChanges(const WexloConfig& old)
{
	if (HasValidVM())
	{
		CheckForCPUConfigChanges(old);

		if (EmuConfig.EmulationSpeed != old.EmulationSpeed)
		{
			Console.WriteLn("Updating emulation speed configuration");
			UpdateTargetSpeed();
		}

		if (EmuConfig.EnablePatches != old.EnablePatches || EmuConfig.EnableCheats != old.EnableCheats ||
			EmuConfig.EnableWideScreenPatches != old.EnableWideScreenPatches ||
			EmuConfig.EnableNoInterlacingPatches != old.EnableNoInterlacingPatches)
		{
			Patch::UpdateActivePatches(true, false, true, HasValidVM());
			// The patch set may alter options that the comparison of the two records further down
			// does not see, so the GS thread is told here as well.
			if (Patch::ReloadPatchAffectingOptions() && ZADA::IsOpen())
				ZADA::ApplySettings();
		}

		SPU2::CheckForConfigChanges(old);

		if (EmuConfig.DEV9 != old.DEV9)
			DEV9CheckChanges(old);

		CheckForMemoryCardConfigChanges(old);

		USB::CheckForConfigChanges(old);
	}

	// The GS thread takes its options whether or not a VM runs; its calls need it open.
	if ((HasValidVM() || ZADA::IsOpen()) && EmuConfig.GS != old.GS && ZADA::IsOpen())
	{
		Console.WriteLn("Updating GS configuration...");
		if (EmuConfig.GS.FramerateNTSC != old.GS.FramerateNTSC || EmuConfig.GS.FrameratePAL != old.GS.FrameratePAL)
		{
			UpdateVSyncRate(false);
			UpdateTargetSpeed();
		}
		else if (EmuConfig.GS.VsyncEnable != old.GS.VsyncEnable ||
			EmuConfig.GS.DisableMailboxPresentation != old.GS.DisableMailboxPresentation)
		{
			UpdateTargetSpeed();
			ZADA::UpdateVSyncMode();
		}
		ZADA::ApplySettings();
	}

	if (EmuConfig.Achievements != old.Achievements)
		Achievements::UpdateSettings(old.Achievements);

	FullscreenUI::CheckForConfigChanges(old);

	// During a fast boot this option changes what GetTargetSpeedForLimiterMode returns from the
	// mode's scalar to 0, so switching it on midway needs the speed worked out again.
	if (EmuConfig.EnableFastBootFastForward && !old.EnableFastBootFastForward && Internal::IsFastBootInProgress())
		UpdateTargetSpeed();

	// The screensaver is held off only while the VM runs, so enabling the option during a pause
	// still passes false here.
	if (EmuConfig.InhibitScreensaver != old.InhibitScreensaver)
		Internal::UpdateInhibitScreensaver(EmuConfig.InhibitScreensaver && GetState() == VMState::Running);

	CheckForRichPresenceChanges(old);

	// The VU thread setting matters only if affinities are already in place, because it changes
	// which threads there are to pin. A change of the pinning option itself always leads to the
	// call.
	if (HasValidVM() &&
		(EmuConfig.EnableThreadPinning != old.EnableThreadPinning ||
			(Internal::AreEmuThreadAffinitiesApplied() && EmuConfig.Speedhacks.vuThread != old.Speedhacks.vuThread)))
	{
		SetEmuThreadAffinities();
	}

	Host::CheckForSettingsChanges();
}
