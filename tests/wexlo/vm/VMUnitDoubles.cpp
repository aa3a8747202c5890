/*
 * Replaces the machine's units, the drive, the game list, the game database, the achievements
 * client and the save-state code for the VM manager's tests. Each test scripts the answers in
 * g_units, and ResetUnits, which Install calls, puts that script back to its defaults. Steps that
 * can fail share one pattern: they log their name and then look that name up in the set of failing
 * steps. Some calls also change the script, such as opening the GS thread or starting a dump
 * replay, so that later queries agree with what was done.
 */
#include "tests/wexlo/vm/VMUnitDoubles.h"

#include "tests/support/cancelled_progress.h"

#include "common/StringUtil.h"
#include "wexlo/gamelist/GameList.h"

#include "tests/wexlo/vm/VMDoubles.h"

#include "common/Error.h"
#include "common/ProgressCallback.h"
#include "spu2/host/Spu2Host.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/ImGui/SaveStateSelectorUI.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/emu/Recording/InputRecording.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/emu/EE/HwReset.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/elf/Elf.h"
#include "wexlo/Host.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/TLB.h"
#include "wexlo/patches/Patch.h"
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/SaveState.h"
#include "wexlo/VMManager.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/vm/GSDumpReplayer.h"
#include "wexlo/emu/Processors.h"
#include "wexlo/mtgs/ZADA.h"
#include "tests/support/vu_provider_double.h"

#include <fmt/format.h>

#include <cstring>

namespace
{
	using vm_test::g_log;
	using vm_test::g_units;

	const char* Flag(bool value)
	{
		return value ? "true" : "false";
	}

	void IopReset()
	{
		g_log.Add("psxCpu.Reset");
	}
	void IopNothing() {}
	s32 IopExecute(s32)
	{
		// No cycles are run, and the result is a plain 0.
		return 0;
	}
	void IopClear(u32, u32) {}
	IopCpuProvider s_iop = {IopNothing, IopReset, IopExecute, IopClear, IopNothing};

	class LoggingVU final : public quorel::testing::VUProviderDouble
	{
	public:
		using VUProviderDouble::VUProviderDouble;
		// The unit number is part of the entry, so this gives "CpuVU0.Reset" where the interpreter
		// further down gives "CpuIntVU0.Reset". A test can therefore tell which provider was
		// reset.
		void Reset() override { g_log.Add(fmt::format("CpuVU{}.Reset", unitIndex)); }
	};
	LoggingVU s_vu0(0), s_vu1(1);

	// The disc is looked up by the file set for the drive's current source, so a test has to
	// register it under that same path. Null means that nothing is registered there. The pointer
	// leads into g_units and does not outlive a ResetUnits.
	const vm_test::DiscInfo* CurrentDisc()
	{
		const auto it = g_units.discs.find(CDVDsys_GetFile(CDVDsys_GetSourceType()));
		return it != g_units.discs.end() ? &it->second : nullptr;
	}

	// The getters below return references, so they need an object that outlives the call; a
	// temporary would dangle.
	const std::string s_empty;

	using CancellingProgress = quorel::testing::CancelledProgress;
} // namespace

bool vm_test::g_progress_cancels = false;

void vm_test::ResetUnits()
{
	// Replacing the whole script drops the failing steps, discs, games and counters together,
	// along with any pointer taken from its maps. g_list_titles and g_played_seconds lie outside
	// it and keep their contents.
	g_units = UnitScript();
	g_progress_cancels = false;
	// The drive is shared by the whole process, so a source, file or tray state left by one test
	// would otherwise decide what the next one boots.
	CDVDsys_ChangeSource(CDVD_SourceType::Iso);
	CDVDsys_ClearFiles();
	cdvd.trayTimer = 0;
	cdvd.trayState = CDVD_TRAY_CLOSED;
	// Code under test may point these at the interpreters, so each test starts from the logging
	// providers again.
	psxCpu = &s_iop;
	CpuVU0 = &s_vu0;
	CpuVU1 = &s_vu1;
}

// Logs the call and answers whether it succeeds.
static bool Step(const char* name)
{
	// Logged before the outcome is looked up, so a failing step still appears. With "SPU2::Open"
	// in the failing set, the log shows "SPU2::Open" and the open returns false.
	g_log.Add(name);
	return !g_units.failing.count(name);
}

static void EeNothing() {}
static void EeClear(u32, u32) {}
static void EeReset()
{
	g_log.Add("Cpu.Reset");
}
// The reset writes the same "Cpu.Reset" as the provider in VMDoubles.cpp, so the log alone does
// not say which of them was active. The exit operation logs nothing here, unlike that one's.
R5900cpu intCpu = {EeNothing, EeNothing, EeReset, EeNothing, EeNothing, EeNothing, EeNothing, EeClear};
R5900cpu GSDumpReplayerCpu = {EeNothing, EeNothing, EeReset, EeNothing, EeNothing, EeNothing, EeNothing, EeClear};
IopCpuProvider psxInt = {IopNothing, IopReset, IopExecute, IopClear, IopNothing};
// The interpreters of the VU units, which run nothing here.
InterpVU0::InterpVU0()
{
	unitIndex = 0;
}
InterpVU1::InterpVU1()
{
	unitIndex = 1;
}
void InterpVU0::Reset()
{
	g_log.Add("CpuIntVU0.Reset");
}
void InterpVU1::Reset()
{
	g_log.Add("CpuIntVU1.Reset");
}
void InterpVU0::SetStartPC(u32) {}
void InterpVU1::SetStartPC(u32) {}
void InterpVU0::Execute(u32) {}
void InterpVU1::Execute(u32) {}
void InterpVU0::Step() {}
void InterpVU1::Step() {}
InterpVU0 CpuIntVU0;
InterpVU1 CpuIntVU1;
VU_Thread vu1Thread;

bool cdvdLock(Error* error)
{
	// The error text is set only on failure; a successful lock leaves `error` alone.
	if (Step("cdvdLock"))
		return true;
	Error::SetString(error, "the drive is in use");
	return false;
}
void cdvdUnlock()
{
	g_log.Add("cdvdUnlock");
}
void DoCDVDclose()
{
	g_log.Add("DoCDVDclose");
}
void cdvdLoadNVRAM()
{
	g_log.Add("cdvdLoadNVRAM");
}
void cdvdSaveNVRAM()
{
	g_log.Add("cdvdSaveNVRAM");
}
bool LoadBIOS()
{
	return Step("LoadBIOS");
}
void Hle_SetHostRoot(const char* path)
{
	g_log.Add(std::string("Hle_SetHostRoot(") + path + ")");
}
void Hle_ClearHostRoot()
{
	g_log.Add("Hle_ClearHostRoot");
}
int FWopen()
{
	// This interface reports success as 0 and failure as -1, so the step's bool is translated. The
	// two DEV9 calls below do the same.
	return Step("FWopen") ? 0 : -1;
}
void FWclose()
{
	g_log.Add("FWclose");
}
void R3000A::ioman::reset()
{
	g_log.Add("ioman::reset");
}
int DEV9init()
{
	return Step("DEV9init") ? 0 : -1;
}
int DEV9open()
{
	return Step("DEV9open") ? 0 : -1;
}
void DEV9close()
{
	g_log.Add("DEV9close");
}
void DEV9shutdown()
{
	g_log.Add("DEV9shutdown");
}
bool USBopen()
{
	return Step("USBopen");
}
void USBclose()
{
	g_log.Add("USBclose");
}
// The controller's registers, which the IOP's register page reaches: no controller behind them.
u8 USBread8(u32)
{
	return 0;
}
u16 USBread16(u32)
{
	return 0;
}
u32 USBread32(u32)
{
	return 0;
}
void USBwrite8(u32, u8) {}
void USBwrite16(u32, u16) {}
void USBwrite32(u32, u32) {}
// The IOP's USB tick: no controller to run.
void USBasync(u32) {}
bool Pad::Initialize()
{
	return Step("Pad::Initialize");
}
void Pad::Shutdown()
{
	g_log.Add("Pad::Shutdown");
}
bool Sio0::Initialize()
{
	// The failing set needs the logged text, "g_Sio0.Initialize", and not the class-qualified name
	// of the method.
	return Step("g_Sio0.Initialize");
}
bool Sio0::Shutdown()
{
	g_log.Add("g_Sio0.Shutdown");
	return true;
}
bool Sio2::Initialize()
{
	return Step("g_Sio2.Initialize");
}
bool Sio2::Shutdown()
{
	g_log.Add("g_Sio2.Shutdown");
	return true;
}
void FileMcd_EmuClose()
{
	g_log.Add("FileMcd_EmuClose");
}
bool MemcardBusy::IsBusy()
{
	return g_units.memcard_busy;
}
void MemcardBusy::ClearBusy()
{
	// Only logged: the scripted busy flag stays set, and IsBusy goes on answering true until the
	// test changes it.
	g_log.Add("MemcardBusy::ClearBusy");
}
void memSetExtraMemMode(bool mode)
{
	g_log.Add(std::string("memSetExtraMemMode(") + Flag(mode) + ")");
}
void memBindConditionalHandlers()
{
	g_log.Add("memBindConditionalHandlers");
}
void SysMemory::Reset()
{
	g_log.Add("SysMemory::Reset");
}
void cpuReset()
{
	g_log.Add("cpuReset");
}
void vtlb_Shutdown()
{
	g_log.Add("vtlb_Shutdown");
}
bool RestoreTLBAfterStateLoad(const tlbs (&)[kTlbEntries], Error*)
{
	g_log.Add("RestoreTLBAfterStateLoad");
	return true;
}
void hwReset()
{
	g_log.Add("hwReset");
}
void Patch::UnloadPatches()
{
	g_log.Add("Patch::UnloadPatches");
}
void VU_Thread::WaitVU()
{
	// Returns at once, as there is no VU program to wait for.
	g_log.Add("vu1Thread.WaitVU");
}
void VU_Thread::Reset()
{
	g_log.Add("vu1Thread.Reset");
}
bool SPU2::Open()
{
	return Step("SPU2::Open");
}
void SPU2::Close()
{
	g_log.Add("SPU2::Close");
}
bool ZADA::WaitForOpen()
{
	if (!Step("ZADA::WaitForOpen"))
		return false;
	// Set only after a successful open, so ZADA::IsOpen stays as it was when the step is scripted
	// to fail. WaitForClose clears it unconditionally.
	g_units.gs_open = true;
	return true;
}
void ZADA::WaitForClose()
{
	g_log.Add("ZADA::WaitForClose");
	g_units.gs_open = false;
}
void ZADA::ResetGS(bool hardware_reset)
{
	g_log.Add(std::string("ZADA::ResetGS(") + Flag(hardware_reset) + ")");
}
void ZADA::PresentCurrentFrame()
{
	g_log.Add("ZADA::PresentCurrentFrame");
}
bool GSDumpReplayer::Initialize(const char* filename, Error* error)
{
	if (!Step("GSDumpReplayer::Initialize"))
	{
		Error::SetString(error, "not a dump");
		return false;
	}
	// A successful start leaves two entries, the step's name and then the file; a failed one
	// leaves just the first and does not mark a replay as running.
	g_log.Add(std::string("dump ") + filename);
	g_units.replaying_dump = true;
	return true;
}
void GSDumpReplayer::Shutdown()
{
	g_log.Add("GSDumpReplayer::Shutdown");
	g_units.replaying_dump = false;
}
void SaveStateSelectorUI::Clear()
{
	g_log.Add("SaveStateSelectorUI::Clear");
}
void Host::OnVMStarting()
{
	g_log.Add("Host::OnVMStarting");
}
void Host::OnVMStarted()
{
	g_log.Add("Host::OnVMStarted");
}
void Host::OnVMDestroyed()
{
	g_log.Add("Host::OnVMDestroyed");
}
void PerformanceMetrics::Clear()
{
	g_log.Add("PerformanceMetrics::Clear");
}
bool Achievements::IsHardcoreModeActive()
{
	return g_units.hardcore;
}
bool Achievements::ResetHardcoreMode(bool booting)
{
	// The scripted hardcore flag is not changed here, and the answer is false whatever `booting`
	// is.
	g_log.Add(std::string("Achievements::ResetHardcoreMode(") + Flag(booting) + ")");
	return false;
}
void Achievements::DisableHardcoreMode()
{
	g_log.Add("Achievements::DisableHardcoreMode");
	// Later calls of IsHardcoreModeActive answer false, as they would after a real switch-off.
	g_units.hardcore = false;
}
bool Achievements::ConfirmSystemReset()
{
	return true;
}
void Achievements::ResetClient()
{
	g_log.Add("Achievements::ResetClient");
}

// These three stay null until ResetUnits points them at the logging providers.
IopCpuProvider* psxCpu = nullptr;
BaseVUmicroCPU* CpuVU0 = nullptr;
BaseVUmicroCPU* CpuVU1 = nullptr;
// The scratchpad channels, COP0 and the DMA controller start or wait for VU programs; none runs here.
void _vu0FinishMicro() {}
void vu0ExecMicro(u32) {}
void vu1Finish(bool) {}
// The VIF FIFO windows and DMA channels hand their data to the command interpreters; none runs here.
bool VIF0transfer(u32*, int, bool)
{
	// Reports success without reading the data, so a transfer never leads to a VIF command here.
	return true;
}
bool VIF1transfer(u32*, int, bool)
{
	return true;
}
void dmaVIF0() {}
void dmaVIF1() {}
void vif0Interrupt() {}
void vif1Interrupt() {}
void vifMFIFOInterrupt() {}
void vif0VUFinish() {}
void vif1VUFinish() {}

// The CDVD drive.
bool DoCDVDopen(Error* error)
{
	const std::string& path = CDVDsys_GetFile(CDVDsys_GetSourceType());
	g_log.Add(fmt::format("DoCDVDopen({})", path));
	// A path marked unreadable counts only when a disc source is selected, while "DoCDVDopen" in
	// the failing set fails the open for any source. The set is searched directly because the log
	// entry carries the path and so could not serve as the key.
	if ((CDVDsys_GetSourceType() != CDVD_SourceType::NoDisc && g_units.unreadable.count(path)) ||
		g_units.failing.count("DoCDVDopen"))
	{
		Error::SetStringFmt(error, "cannot read {}", path);
		return false;
	}
	return true;
}

bool DoCDVDprecache(ProgressCallback*, Error* error)
{
	g_log.Add("DoCDVDprecache");
	// Precaching fails through its own flag, not through the failing set. The progress callback is
	// ignored, so a cancelling one has no effect here.
	if (!g_units.precache_fails)
		return true;
	Error::SetString(error, "out of memory");
	return false;
}

void cdvdGetDiscInfo(
	std::string* out_serial, std::string* out_elf_path, std::string* out_version, u32* out_crc, CDVDDiscType* out_disc_type)
{
	const vm_test::DiscInfo* disc = CurrentDisc();
	// With no disc registered, the outputs are filled from a default DiscInfo, so the caller never
	// keeps values from an earlier disc. The type is PS2Disc even then. Each output pointer is
	// written without a check and must be valid.
	const vm_test::DiscInfo none;
	if (!disc)
		disc = &none;
	*out_serial = disc->serial;
	*out_elf_path = disc->elf;
	*out_version = disc->version;
	*out_crc = disc->crc;
	*out_disc_type = CDVDDiscType::PS2Disc;
}

u32 cdvdGetElfCRC(const std::string& path)
{
	const auto it = g_units.elf_crcs.find(path);
	// An unregistered path gives 0, the same as one registered with a CRC of 0.
	return it != g_units.elf_crcs.end() ? it->second : 0;
}

bool cdvdLoadElf(ElfObject* elf, std::string_view elf_path, bool is_psx_elf, Error* error)
{
	// Opens the path as given through the real ELF reader, so a test has to put an actual file
	// there, as the fixture's WriteElf does.
	return elf->OpenFile(std::string(elf_path), is_psx_elf, error);
}

// The game list.
std::string GameList::GetCustomTitleForPath(std::string_view path)
{
	// The path is lowered before the lookup, so titles must be registered in lower case:
	// "/Games/A.iso" is found only under "/games/a.iso".
	const auto it = vm_test::g_list_titles.find(StringUtil::toLower(path));
	return it != vm_test::g_list_titles.end() ? it->second : std::string();
}

void GameList::AddPlayedTimeForSerial(const std::string& serial, std::time_t, std::time_t add_time)
{
	// Time adds up per serial, so sessions of 60 and 30 seconds leave 90. Without a serial nothing
	// is recorded, and the time of last play is ignored.
	if (!serial.empty())
		vm_test::g_played_seconds[serial] += add_time;
}

bool GameList::GetSerialAndCRCForFilename(std::string_view, std::string*, u32*)
{
	// No file is ever found, and the output pointers are not written.
	return false;
}

void FileMcd_Reopen(std::string filter_or_serial)
{
	g_log.Add("FileMcd_Reopen(" + filter_or_serial + ")");
}

void FileMcd_CancelEject()
{
	g_log.Add("FileMcd_CancelEject");
}

void Patch::ReloadPatches(
	const std::string& serial, u32 crc, bool reload_files, bool reload_enabled_list, bool verbose, bool verbose_if_changed)
{
	// CRCs are padded to eight upper-case hex digits, so 0x1A2B appears as 00001A2B; expected
	// entries must use the same form.
	g_log.Add(fmt::format("Patch::ReloadPatches({},{:08X},{},{},{},{})", serial, crc, Flag(reload_files),
		Flag(reload_enabled_list), Flag(verbose), Flag(verbose_if_changed)));
}

void Patch::UpdateActivePatches(bool reload_enabled_list, bool verbose, bool verbose_if_changed, bool apply_new_patches)
{
	g_log.Add(fmt::format("Patch::UpdateActivePatches({},{},{},{})", Flag(reload_enabled_list), Flag(verbose),
		Flag(verbose_if_changed), Flag(apply_new_patches)));
}

void Patch::ApplyBootPatches()
{
	g_log.Add("Patch::ApplyBootPatches");
}

namespace
{
	void SymbolImporterElfChanged(std::vector<u8> elf, const std::string& path)
	{
		// Only the image's size and path are logged, which is enough to see which file was handed
		// over without putting its bytes in the log.
		g_log.Add(fmt::format("SymbolImporter::OnElfChanged({},{})", elf.size(), path));
	}
	void SymbolImporterElfLoadedInMemory()
	{
		g_log.Add("SymbolImporter::OnElfLoadedInMemory");
	}
	constexpr VMManager::Internal::SymbolImporterHooks kSymbolImporterHooks = {
		SymbolImporterElfChanged, SymbolImporterElfLoadedInMemory};
	// The comma expression installs the hooks while the program's static objects are initialised
	// and then yields true, giving the bool its value. They are set once for the process; neither
	// Install nor Uninstall touches them.
	[[maybe_unused]] const bool s_symbol_importer_hooks_installed =
		(VMManager::Internal::SetSymbolImporterHooks(&kSymbolImporterHooks), true);
} // namespace

void mmap_ResetBlockTracking()
{
	g_log.Add("mmap_ResetBlockTracking");
}

void dVifReset(int unit)
{
	g_log.Add(fmt::format("dVifReset({})", unit));
}

// Above the VM manager.
bool GSDumpReplayer::IsReplayingDump()
{
	// Follows the replayer's Initialize and Shutdown above, unless a test sets the flag itself.
	// The serial and CRC come straight from the script.
	return g_units.replaying_dump;
}
std::string GSDumpReplayer::GetDumpSerial()
{
	return g_units.dump_serial;
}
u32 GSDumpReplayer::GetDumpCRC()
{
	return g_units.dump_crc;
}

bool ZADA::IsOpen()
{
	return g_units.gs_open;
}
void ZADA::GameChanged()
{
	g_log.Add("ZADA::GameChanged");
}

const GameDatabaseSchema::GameEntry* GameDatabase::findGame(std::string_view serial)
{
	const auto it = g_units.games.find(std::string(serial));
	// The entry belongs to g_units.games, so the pointer is good until that entry is removed or
	// ResetUnits replaces the script. An unknown serial gives null.
	return it != g_units.games.end() ? &it->second : nullptr;
}

std::string GameDatabaseSchema::GameEntry::memcardFiltersAsString() const
{
	std::string text;
	// The separator goes in only once there is text, so filters "A" and "B" give "A/B", a single
	// one stands alone and none gives an empty string.
	for (const std::string& filter : memcardFilters)
		text += (text.empty() ? "" : "/") + filter;
	return text;
}

void Host::OnGameChanged(const std::string& title, const std::string& elf_override, const std::string& disc_path,
	const std::string& disc_serial, u32 disc_crc, u32 current_crc)
{
	g_log.Add(fmt::format(
		"Host::OnGameChanged({},{},{},{},{:08X},{:08X})", title, elf_override, disc_path, disc_serial, disc_crc, current_crc));
}

std::unique_ptr<ProgressCallback> Host::CreateHostProgressCallback()
{
	// The flag is read when the callback is created, so a test must set it before starting the
	// operation; changing it later does not affect a callback already handed out.
	if (vm_test::g_progress_cancels)
		return std::make_unique<CancellingProgress>();
	return ProgressCallback::CreateNullProgressCallback();
}

std::unique_lock<std::recursive_mutex> Achievements::GetLock()
{
	// One mutex serves all callers, and it is a real one: other threads block on it, while the
	// owning thread may lock it again. It is released when the returned lock goes out of scope.
	static std::recursive_mutex mutex;
	return std::unique_lock<std::recursive_mutex>(mutex);
}
void Achievements::GameChanged(u32 disc_crc, u32 crc)
{
	g_log.Add(fmt::format("Achievements::GameChanged({:08X},{:08X})", disc_crc, crc));
}
bool Achievements::HasActiveGame()
{
	return false;
}
bool Achievements::HasAchievementsOrLeaderboards()
{
	return false;
}
bool Achievements::HasRichPresence()
{
	return false;
}
const std::string& Achievements::GetGameIconURL()
{
	return s_empty;
}
const std::string& Achievements::GetGameTitle()
{
	return s_empty;
}
const std::string& Achievements::GetRichPresenceString()
{
	return s_empty;
}

void Discord_UpdatePresence(const DiscordRichPresence* presence)
{
	g_log.Add("Discord_UpdatePresence");
	g_units.presence_updates++;
	// The text is copied because the pointers belong to the caller and may not last beyond the
	// call. Null becomes an empty string, since a std::string cannot be assigned from a null
	// pointer; a test therefore cannot tell a null field from an empty one.
	g_units.presence_state = presence->state ? presence->state : "";
	g_units.presence_details = presence->details ? presence->details : "";
	g_units.presence_image_key = presence->largeImageKey ? presence->largeImageKey : "";
	g_units.presence_image_text = presence->largeImageText ? presence->largeImageText : "";
	g_units.presence_start = presence->startTimestamp;
}
void Discord_RunCallbacks()
{
	g_log.Add("Discord_RunCallbacks");
}

void MemcardBusy::CheckSaveStateDependency()
{
	g_log.Add("MemcardBusy::CheckSaveStateDependency");
}

// The machine's side of a save state: gathering gives a one-entry state unless it is scripted to
// fail; restoring is logged with its path and fails with the archive reader's text when scripted.
std::unique_ptr<ArchiveEntryList> SaveState_DownloadState(Error* error)
{
	if (!Step("SaveState_DownloadState"))
	{
		Error::SetStringView(error, "FreezeOut() failed for GS.bin.");
		return nullptr;
	}
	auto list = std::make_unique<ArchiveEntryList>();
	// Fills the first 16 bytes with a number that goes up by one per state, so a test can tell
	// which state it reads back: if one is filled with 3s, the next has 4s. Only the low byte is
	// stored, so the pattern repeats after 256 states. The buffer must already hold at least 16
	// bytes, and the entry below covers the same range.
	std::memset(list->data.data(), g_units.next_state++, 16);
	list->entries.push_back({"PAD.bin", 0, 16});
	return list;
}

std::unique_ptr<SaveStateScreenshotData> SaveState_SaveScreenshot()
{
	g_log.Add("SaveState_SaveScreenshot");
	// The caller gets null in place of a picture, with the request still visible in the log.
	return nullptr;
}

bool SaveState_UnzipFromDisk(const std::string& filename, Error* error)
{
	g_log.Add("SaveState_UnzipFromDisk(" + filename + ")");
	// As with opening the drive, the entry holds the path, while the failing set is searched for
	// the bare function name.
	if (g_units.failing.count("SaveState_UnzipFromDisk"))
	{
		Error::SetStringView(error, "Savestate file does not exist.");
		return false;
	}
	return true;
}

void Host::OnSaveStateLoading(std::string_view filename)
{
	g_log.Add("Host::OnSaveStateLoading(" + std::string(filename) + ")");
}
void Host::OnSaveStateLoaded(std::string_view filename, bool was_successful)
{
	g_log.Add("Host::OnSaveStateLoaded(" + std::string(filename) + "," + (was_successful ? "true" : "false") + ")");
}
void Host::OnSaveStateSaved(std::string_view filename)
{
	g_log.Add("Host::OnSaveStateSaved(" + std::string(filename) + ")");
}
