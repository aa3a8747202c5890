// The VM manager's record and the queries on it, kept apart from the transitions (which drive the GS
// thread and the sound). The layers below the manager (the GS with its renderers, overlays and
// thread, the sound host layer, the game list, the executable's save-state section, the achievements
// module) ask the record through the tables they
// offer, which this unit installs as the program starts.
#include "wexlo/VMManager.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HostSys.h"
#include "common/Path.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "spu2/host/Spu2VMQueries.h"
#include "wexlo/emu/CDVD/CDVDsources.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/GS/GSVMQueries.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/Host.h"
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/SaveStateComponents.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/gamelist/GameList.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <string>

namespace
{
	// Keeps the VM's state, the disc's identity, the loaded ELF, the limiter's pacing and the
	// played time, and answers queries on them from several threads. The state and the installed
	// tables use release stores and acquire loads, the identity strings sit behind a recursive
	// mutex, and the single pacing values are relaxed atomics that promise no order between each
	// other. Transitions write through the Internal setters, and Throttle paces each frame from
	// the stored speed, frame length and last deadline. At program start, tables of function
	// pointers are handed to the lower layers, so that they can query the record without calling
	// the manager by name.
	std::atomic<VMState> s_vm_state{VMState::Shutdown};

	// The writers of the identity (boot, disc changes) call back into the readers while they hold it.
	std::recursive_mutex s_disc_info_mutex;
	std::string s_disc_serial;
	std::string s_disc_elf;
	std::string s_disc_version;
	u32 s_disc_crc = 0;
	std::string s_game_title;
	std::string s_title_db_name;
	std::string s_title_english_name;

	// The VM thread's: written by boot, reset and shutdown and read without a lock.
	std::string s_loaded_elf_path;
	// Zero means that no ELF is loaded yet; the boot queries below rely on that.
	std::atomic<u32> s_loaded_elf_crc{0};
	std::atomic<u32> s_elf_entry_point{0xFFFFFFFFu};
	std::string s_elf_override_path;
	// Stored apart from the CRC because an ELF can be known before its code is reached.
	// HasBootedELF needs both.
	std::atomic<bool> s_elf_entered{false};
	std::atomic<bool> s_fast_boot_active{false};

	// Written by the limiter, read by other threads without ordering: a reader may see the previous
	// value for one frame.
	std::atomic<LimiterModeType> s_limiter_mode{LimiterModeType::Nominal};
	std::atomic<float> s_target_speed{0.0f};
	std::atomic<bool> s_host_sync_possible{false};
	std::atomic<bool> s_host_sync_active{false};
	std::atomic<bool> s_vsync_pacing{false};
	std::atomic<s64> s_ticks_per_frame{0};
	std::atomic<u32> s_frame_advance_remaining{0};
	// Raised by SetCPUChangePending, read by IsExecutionInterrupted and lowered by
	// StoreLimiterMode.
	std::atomic<bool> s_cpu_change_pending{false};
	// The last state the host accepted, not the last one asked for.
	std::atomic<bool> s_screensaver_inhibited{false};
	std::atomic<u64> s_last_frame_ticks{0};
	// Sum of the finished running stretches, in nanoseconds. A stretch still under way is added
	// only when EndRunningStretch is called.
	std::atomic<u64> s_session_played_ticks{0};
	std::atomic<u64> s_session_resume_ticks{0};

	std::atomic<VMManager::Internal::VMResumedHook> s_vm_resumed_hook{nullptr};
	std::atomic<const VMManager::Internal::SymbolImporterHooks*> s_symbol_importer_hooks{nullptr};
	std::atomic<bool> s_rich_presence_active{false};

	u64 HostTimerValue()
	{
		return Common::Timer::GetCurrentValue();
	}

	void HostSleep(int ms)
	{
		Threading::Sleep(ms);
	}

	constexpr VMManager::Internal::HostServices kHostServices = {
		HostTimerValue, GetCPUTicks, Common::InhibitScreensaver, HostSleep};
	// Never null: it starts at the real services, and the test setter turns null back into them.
	// Services can therefore dereference it without a test.
	std::atomic<const VMManager::Internal::HostServices*> s_host_services{&kHostServices};

	const VMManager::Internal::HostServices& Services()
	{
		return *s_host_services.load(std::memory_order_acquire);
	}

	constexpr auto kRelaxed = std::memory_order_relaxed;
} // namespace

VMState VMManager::GetState()
{
	// Pairs with the release in StoreState: a thread that sees a new state also sees what the
	// writer stored before it.
	return s_vm_state.load(std::memory_order_acquire);
}

void VMManager::Internal::StoreState(VMState state)
{
	s_vm_state.store(state, std::memory_order_release);
}

// Initializing and Stopping do not count, so callers that get true may use a VM that is fully set
// up and not yet being torn down.
bool VMManager::HasValidVM()
{
	const VMState state = GetState();
	return state == VMState::Running || state == VMState::Paused || state == VMState::Resetting;
}

std::string VMManager::GetDiscPath()
{
	// The source type and its file are read under one lock, so a disc change that holds the lock
	// cannot come between the two.
	std::unique_lock lock(s_disc_info_mutex);
	return CDVDsys_GetFile(CDVDsys_GetSourceType());
}

std::string VMManager::GetDiscSerial()
{
	std::unique_lock lock(s_disc_info_mutex);
	// Returned by value: the copy is made before the lock is released, so the caller never holds a
	// reference into a string that a disc change rewrites.
	return s_disc_serial;
}

std::string VMManager::GetDiscELF()
{
	std::unique_lock lock(s_disc_info_mutex);
	return s_disc_elf;
}

std::string VMManager::GetDiscVersion()
{
	std::unique_lock lock(s_disc_info_mutex);
	return s_disc_version;
}

u32 VMManager::GetDiscCRC()
{
	std::unique_lock lock(s_disc_info_mutex);
	return s_disc_crc;
}

std::string VMManager::GetTitle(bool prefer_english)
{
	std::unique_lock lock(s_disc_info_mutex);
	std::string title = s_game_title;
	if (prefer_english && !s_title_db_name.empty())
	{
		// Only the database name inside the title is swapped, so additions around it survive: with
		// the title "Foo (Disc 2)", database name "Foo" and English name "Bar", the result is "Bar
		// (Disc 2)". A title that does not contain the database name is returned unchanged.
		if (const std::string::size_type pos = title.find(s_title_db_name); pos != std::string::npos)
			title.replace(pos, s_title_db_name.size(), s_title_english_name);
	}
	return title;
}

std::string VMManager::GetSaveStateFileName(std::string_view serial, u32 crc, s32 slot, bool backup)
{
	// The serial may come from a dump or the game list's cache as well as from the disc: one that is
	// not a serial as the disc's is cleaned would make a name that is cut short or leaves the folder.
	if (!cdvdIsValidSerial(serial))
		return std::string();
	// For serial SLUS-12345 and CRC 0x1234ABCD, slot 3 gives "SLUS-12345 (1234ABCD).03.p2s", with
	// ".backup" added for a backup. Any negative slot gives "SLUS-12345 (1234ABCD).resume.p2s",
	// and the backup flag is then ignored.
	const std::string name = slot < 0 ? fmt::format("{} ({:08X}).resume.p2s", serial, crc)
									  : fmt::format("{} ({:08X}).{:02d}.p2s{}", serial, crc, slot, backup ? ".backup" : "");
	return Path::Combine(EmuFolders::Savestates, name);
}

// Also drops a pending CPU change, so IsExecutionInterrupted no longer reports one.
// StoreLimiterModeOnly touches neither the speed nor that flag.
void VMManager::Internal::StoreLimiterMode(LimiterModeType mode, float target_speed)
{
	s_limiter_mode.store(mode, kRelaxed);
	s_target_speed.store(target_speed, kRelaxed);
	s_cpu_change_pending.store(false, kRelaxed);
}

void VMManager::Internal::StoreLimiterModeOnly(LimiterModeType mode)
{
	s_limiter_mode.store(mode, kRelaxed);
}

float VMManager::GetTargetSpeedForLimiterMode(LimiterModeType mode)
{
	// While a fast boot has not yet entered its ELF, the mode is ignored and 0 is returned, which
	// Throttle takes as no limit. The test on the boot matches IsFastBootInProgress, and the two
	// must stay in step.
	if (EmuConfig.EnableFastBootFastForward && s_fast_boot_active.load(kRelaxed) &&
		(s_loaded_elf_crc.load(kRelaxed) == 0 || !s_elf_entered.load(kRelaxed)))
		return 0.0f;
	switch (mode)
	{
		case LimiterModeType::Nominal: return EmuConfig.EmulationSpeed.NominalScalar;
		case LimiterModeType::Turbo: return EmuConfig.EmulationSpeed.TurboScalar;
		case LimiterModeType::Slomo: return EmuConfig.EmulationSpeed.SlomoScalar;
		case LimiterModeType::Unlimited:
		default: return 0.0f;
	}
}

u32 VMManager::GetCurrentCRC()
{
	return s_loaded_elf_crc.load(kRelaxed);
}

const std::string& VMManager::GetCurrentELF()
{
	// A reference to a string without a lock: it is for the VM thread and holds its value only
	// until the next StoreLoadedELF.
	return s_loaded_elf_path;
}

float VMManager::GetTargetSpeed()
{
	return s_target_speed.load(kRelaxed);
}

void VMManager::Internal::SetTargetSpeed(float speed)
{
	s_target_speed.store(speed, kRelaxed);
}

bool VMManager::IsTargetSpeedAdjustedToHost()
{
	return s_host_sync_active.load(kRelaxed);
}

void VMManager::Internal::SetTargetSpeedAdjustedToHost(bool adjusted)
{
	s_host_sync_active.store(adjusted, kRelaxed);
}

LimiterModeType VMManager::GetLimiterMode()
{
	return s_limiter_mode.load(kRelaxed);
}

float VMManager::GetFrameRate()
{
	return static_cast<float>(GetVerticalFrequency());
}

GSVSyncMode VMManager::GetEffectiveVSyncMode()
{
	if (!EmuConfig.GS.VsyncEnable)
		return GSVSyncMode::Disabled;
	// When the speed can follow the host's refresh, presentation has to block on it, and FIFO does
	// so. This is tested before the mailbox option, which therefore has no say in that case.
	if (s_host_sync_possible.load(kRelaxed))
		return GSVSyncMode::FIFO;
	// With no VM the speed is not adjusted to the host; the host's refresh rate still paces the
	// presentation when the user asked to sync to it.
	const VMState state = GetState();
	if ((state == VMState::Shutdown || state == VMState::Stopping) && EmuConfig.EmulationSpeed.SyncToHostRefreshRate)
		return GSVSyncMode::FIFO;
	return EmuConfig.GS.DisableMailboxPresentation ? GSVSyncMode::FIFO : GSVSyncMode::Mailbox;
}

bool VMManager::ShouldAllowPresentThrottle()
{
	const VMState state = GetState();
	if (state == VMState::Shutdown || state == VMState::Stopping)
		return true;
	// With a VM, presents may be skipped only when frames do not match real time: a speed of 2.0
	// or 0 without host sync gives true, while 1.0 or an active host sync gives false.
	return !s_host_sync_active.load(kRelaxed) && s_target_speed.load(kRelaxed) != 1.0f;
}

u64 VMManager::GetSessionPlayedTime()
{
	// The timer counts nanoseconds; a half second and more rounds up, in integers, without the
	// floating-point round trip.
	constexpr u64 kTicksPerSecond = 1'000'000'000;
	// 1,499,999,999 ticks give 1 second and 1,500,000,000 give 2.
	return (s_session_played_ticks.load(kRelaxed) + kTicksPerSecond / 2) / kTicksPerSecond;
}

void VMManager::Internal::Throttle()
{
	// A speed of 0 means unlimited, and with vsync pacing the presentation already does the
	// waiting, so a second wait here would only add delay.
	if (s_target_speed.load(kRelaxed) == 0.0f || s_vsync_pacing.load(kRelaxed))
		return;
	// No frame length yet (the boot sets the speed alone): nothing to pace against, and no frame to
	// divide the lateness by.
	const s64 ticks_per_frame = s_ticks_per_frame.load(kRelaxed);
	if (ticks_per_frame <= 0)
		return;

	const VMManager::Internal::HostServices& services = Services();
	const u64 due = s_last_frame_ticks.load(kRelaxed) + static_cast<u64>(ticks_per_frame);
	const u64 now = services.cpu_ticks();
	// The subtraction is unsigned and wraps when the deadline is still ahead; the cast turns that
	// into a negative number. Negative is early, positive is late.
	const s64 late = static_cast<s64>(now - due);
	// Also taken when the frame is late by less than one frame length. The sleep and the spin then
	// fall through at once, and the small delay is made up on the next frames.
	if (late < ticks_per_frame)
	{
		// Sleeping is coarse: sleep one millisecond short of the deadline and spin the rest.
		const s64 ms = -late * 1000 / static_cast<s64>(GetTickFrequency());
		if (ms >= 2)
			services.sleep_ms(static_cast<int>(ms - 1));
		while (static_cast<s64>(services.cpu_ticks() - due) < 0)
			;
		// The deadline is stored, not the current time, so waking a little late does not add up
		// from frame to frame.
		s_last_frame_ticks.store(due, kRelaxed);
	}
	else
	{
		// Whole frames behind: the missed time is dropped, not caught up by running faster.
		s_last_frame_ticks.store(
			s_last_frame_ticks.load(kRelaxed) + static_cast<u64>((late / ticks_per_frame) * ticks_per_frame), kRelaxed);
	}
}

u32 VMManager::Internal::GetFrameAdvanceRemaining()
{
	return s_frame_advance_remaining.load(kRelaxed);
}

void VMManager::Internal::SetFrameAdvanceRemaining(u32 frames)
{
	s_frame_advance_remaining.store(frames, kRelaxed);
}

VMManager::Internal::FramePacing VMManager::Internal::GetFramePacing()
{
	// Each value is loaded on its own, so the result is not one atomic snapshot if another thread
	// is storing a new pacing meanwhile.
	return {s_target_speed.load(kRelaxed), s_host_sync_possible.load(kRelaxed), s_host_sync_active.load(kRelaxed),
		s_vsync_pacing.load(kRelaxed), s_ticks_per_frame.load(kRelaxed)};
}

void VMManager::Internal::StoreFramePacing(const FramePacing& pacing)
{
	s_target_speed.store(pacing.target_speed, kRelaxed);
	s_host_sync_possible.store(pacing.host_sync_possible, kRelaxed);
	s_host_sync_active.store(pacing.host_sync_active, kRelaxed);
	s_vsync_pacing.store(pacing.vsync_pacing, kRelaxed);
	s_ticks_per_frame.store(pacing.ticks_per_frame, kRelaxed);
}

u64 VMManager::Internal::GetCurrentTicks()
{
	// This clock goes with GetTickFrequency and the frame deadline. GetTimerValue reads the
	// separate nanosecond timer used for played time, and values of the two must not be mixed.
	return Services().cpu_ticks();
}

u64 VMManager::Internal::GetTimerValue()
{
	return Services().timer_value();
}

void VMManager::Internal::SetCPUChangePending()
{
	s_cpu_change_pending.store(true, kRelaxed);
}

bool VMManager::Internal::IsExecutionInterrupted()
{
	// True for any state but Running, and also while running if the CPU choice has changed, so one
	// test covers both reasons to leave execution.
	return s_vm_state.load(kRelaxed) != VMState::Running || s_cpu_change_pending.load(kRelaxed);
}

bool VMManager::Internal::WasFastBooted()
{
	// Stays true after the ELF has been entered; IsFastBootInProgress is the query that ends at
	// that point.
	return s_fast_boot_active.load(kRelaxed);
}

bool VMManager::Internal::IsFastBootInProgress()
{
	return s_fast_boot_active.load(kRelaxed) && (s_loaded_elf_crc.load(kRelaxed) == 0 || !s_elf_entered.load(kRelaxed));
}

bool VMManager::Internal::HasBootedELF()
{
	return s_loaded_elf_crc.load(kRelaxed) != 0 && s_elf_entered.load(kRelaxed);
}

u32 VMManager::Internal::GetCurrentELFEntryPoint()
{
	return s_elf_entry_point.load(kRelaxed);
}

const std::string& VMManager::Internal::GetELFOverride()
{
	return s_elf_override_path;
}

void VMManager::Internal::UpdateInhibitScreensaver(bool inhibit)
{
	if (s_screensaver_inhibited.load(kRelaxed) == inhibit)
		return;
	// The flag moves only if the host agrees, so a refused request is tried again on the next call
	// instead of being taken as done.
	if (Services().inhibit_screensaver(inhibit))
		s_screensaver_inhibited.store(inhibit, kRelaxed);
	else if (inhibit)
		Console.Warning("Failed to inhibit screen saver.");
}

void VMManager::Internal::ResetFrameDeadline()
{
	// Makes the present moment the start of the next frame's wait. Without it, time spent with no
	// frames running would count as lateness in Throttle.
	s_last_frame_ticks.store(Services().cpu_ticks(), kRelaxed);
}

u64 VMManager::Internal::GetLastFrameTicks()
{
	return s_last_frame_ticks.load(kRelaxed);
}

void VMManager::Internal::EndRunningStretch()
{
	const u64 now = Services().timer_value();
	// The resume mark is not moved here, so each call needs its own BeginRunningStretch before it;
	// ending twice would count the same stretch twice.
	s_session_played_ticks.fetch_add(now - s_session_resume_ticks.load(kRelaxed), kRelaxed);
}

void VMManager::Internal::BeginRunningStretch()
{
	s_session_resume_ticks.store(Services().timer_value(), kRelaxed);
}

void VMManager::Internal::SetVMResumedHook(VMResumedHook hook)
{
	s_vm_resumed_hook.store(hook, std::memory_order_release);
}

VMManager::Internal::VMResumedHook VMManager::Internal::GetVMResumedHook()
{
	return s_vm_resumed_hook.load(std::memory_order_acquire);
}

void VMManager::Internal::SetSymbolImporterHooks(const SymbolImporterHooks* hooks)
{
	// Only the pointer is kept, so the table must stay alive for as long as it is installed.
	s_symbol_importer_hooks.store(hooks, std::memory_order_release);
}

const VMManager::Internal::SymbolImporterHooks* VMManager::Internal::GetSymbolImporterHooks()
{
	return s_symbol_importer_hooks.load(std::memory_order_acquire);
}

std::unique_lock<std::recursive_mutex> VMManager::Internal::GetDiscInfoLock()
{
	// The caller owns the returned lock and can group several reads or writes under it. The
	// getters may still be called meanwhile on the same thread, as the mutex is recursive.
	return std::unique_lock<std::recursive_mutex>(s_disc_info_mutex);
}

VMManager::Internal::DiscIdentity VMManager::Internal::GetDiscIdentity()
{
	std::unique_lock lock(s_disc_info_mutex);
	// All fields are copied under one lock and so belong to the same disc, which a series of
	// separate getter calls would not ensure.
	return {s_disc_serial, s_disc_elf, s_disc_version, s_disc_crc, s_game_title, s_title_db_name, s_title_english_name};
}

void VMManager::Internal::StoreDiscIdentity(const DiscIdentity& identity)
{
	std::unique_lock lock(s_disc_info_mutex);
	s_disc_serial = identity.serial;
	s_disc_elf = identity.elf;
	s_disc_version = identity.version;
	s_disc_crc = identity.crc;
	s_game_title = identity.title;
	s_title_db_name = identity.title_db_name;
	s_title_english_name = identity.title_english_name;
}

void VMManager::Internal::StoreLoadedELF(std::string path, u32 crc, u32 entry_point)
{
	// The path is a plain string with no lock, so this belongs on the VM thread; only the CRC and
	// the entry point can be read from elsewhere.
	s_loaded_elf_path = std::move(path);
	s_loaded_elf_crc.store(crc, kRelaxed);
	s_elf_entry_point.store(entry_point, kRelaxed);
}

void VMManager::Internal::SetELFEntered(bool entered)
{
	s_elf_entered.store(entered, kRelaxed);
}

bool VMManager::Internal::IsELFEntered()
{
	return s_elf_entered.load(kRelaxed);
}

void VMManager::Internal::SetFastBootActive(bool active)
{
	s_fast_boot_active.store(active, kRelaxed);
}

void VMManager::Internal::SetELFOverride(std::string path)
{
	s_elf_override_path = std::move(path);
}

void VMManager::Internal::ResetSessionPlayedTime()
{
	// Clears the sum but not the resume mark, so a new session also needs BeginRunningStretch
	// before its first stretch is ended.
	s_session_played_ticks.store(0, kRelaxed);
}

bool VMManager::Internal::IsRichPresenceActive()
{
	return s_rich_presence_active.load(kRelaxed);
}

void VMManager::Internal::SetRichPresenceActive(bool active)
{
	s_rich_presence_active.store(active, kRelaxed);
}

void VMManager::Internal::SetHostServicesForTest(const HostServices* services)
{
	s_host_services.store(services ? services : &kHostServices, std::memory_order_release);
}

void VMManager::Internal::SetDiscIdentityForTest(const DiscIdentity& identity)
{
	StoreDiscIdentity(identity);
}

void VMManager::Internal::SetLoadedELFForTest(const LoadedELF& elf)
{
	StoreLoadedELF(elf.path, elf.crc, elf.entry_point);
	s_elf_override_path = elf.override_path;
	s_elf_entered.store(elf.entered, kRelaxed);
	s_fast_boot_active.store(elf.fast_boot, kRelaxed);
}

void VMManager::Internal::SetLimiterStateForTest(LimiterModeType mode, bool host_sync_possible, bool cpu_change_pending)
{
	s_limiter_mode.store(mode, kRelaxed);
	s_host_sync_possible.store(host_sync_possible, kRelaxed);
	s_cpu_change_pending.store(cpu_change_pending, kRelaxed);
}

// Returns the values of the record to their start, but leaves the installed hooks, the ELF
// handlers and the host services in place; a test that replaced those must put them back itself.
void VMManager::Internal::ResetRecordForTest()
{
	StoreState(VMState::Shutdown);
	SetDiscIdentityForTest(DiscIdentity());
	SetLoadedELFForTest(LoadedELF());
	SetLimiterStateForTest(LimiterModeType::Nominal, false, false);
	s_target_speed.store(0.0f, kRelaxed);
	s_host_sync_active.store(false, kRelaxed);
	s_vsync_pacing.store(false, kRelaxed);
	s_ticks_per_frame.store(0, kRelaxed);
	s_frame_advance_remaining.store(0, kRelaxed);
	s_screensaver_inhibited.store(false, kRelaxed);
	s_last_frame_ticks.store(0, kRelaxed);
	s_session_played_ticks.store(0, kRelaxed);
	s_session_resume_ticks.store(0, kRelaxed);
	s_rich_presence_active.store(false, kRelaxed);
}

namespace
{
	// Constant initialization sets the null before any start-up code runs, so handlers installed
	// by another unit's initializer cannot be overwritten by this one.
	constinit std::atomic<const VMManager::Internal::StateELFHandlers*> s_state_elf_handlers{nullptr};

	bool IsPaused()
	{
		return VMManager::GetState() == VMState::Paused;
	}

	std::string SaveStateFileName(std::string_view serial, u32 crc, s32 slot, bool backup)
	{
		return VMManager::GetSaveStateFileName(serial, crc, slot, backup);
	}

	bool ReadScreenshot(const std::string& path, u32* width, u32* height, std::vector<u32>* pixels)
	{
		return SaveState_ReadScreenshot(path, width, height, pixels);
	}

	// Filled by position, so the order must follow the struct. Neighbours with the same signature,
	// such as HasValidVM and IsPaused, would compile even if swapped.
	constexpr GSVMQueries kGSQueries = {VMManager::HasValidVM, IsPaused, VMManager::GetTargetSpeed,
		VMManager::IsTargetSpeedAdjustedToHost, VMManager::GetDiscSerial, VMManager::GetDiscCRC, VMManager::GetTitle,
		VMManager::GetEffectiveVSyncMode, VMManager::ShouldAllowPresentThrottle,
		VMManager::Internal::GetSoftwareRendererProcessorList, SaveStateFileName, ReadScreenshot, SaveState_ReportLoadErrorOSD,
		SaveState_ReportSaveErrorOSD, ReportVideoMode, ReportInterlaceMode, GetVerticalFrequency};

	constexpr SPU2::VMQueries kSPU2Queries = {VMManager::GetTargetSpeed, VMManager::IsTargetSpeedAdjustedToHost, IsPaused};

	constexpr GameList::VMQueries kGameListQueries = {VMManager::IsElfFileName, VMManager::GetDiscOverrideFromGameSettings};

	void UpdateELFInfo(std::string path)
	{
		// With no handlers installed the path is dropped and nothing else happens. The pointer is
		// loaded once, so the one tested is also the one called.
		if (const VMManager::Internal::StateELFHandlers* handlers = s_state_elf_handlers.load(std::memory_order_acquire))
			handlers->update_elf_info(std::move(path));
	}

	void HandleELFChange(bool verbose_if_changed)
	{
		if (const VMManager::Internal::StateELFHandlers* handlers = s_state_elf_handlers.load(std::memory_order_acquire))
			handlers->handle_elf_change(verbose_if_changed);
	}

	// Unlike the query tables, this one also holds setters, so loading a save state can write the
	// ELF's path, CRC, entry point and entered flag back into the record.
	constexpr SaveStateELFRecord kELFRecord = {VMManager::GetCurrentCRC, VMManager::GetCurrentELF,
		VMManager::Internal::IsELFEntered, VMManager::Internal::GetCurrentELFEntryPoint, VMManager::Internal::StoreLoadedELF,
		VMManager::Internal::SetELFEntered, UpdateELFInfo, HandleELFChange};

	constexpr Achievements::Internal::VMQueries kAchievementsQueries = {VMManager::HasValidVM, VMManager::Internal::HasBootedELF,
		VMManager::GetCurrentELF, VMManager::GetCurrentCRC, VMManager::GetDiscELF, VMManager::GetDiscCRC};

	// A program that links the record has the layers below ask it from its start.
	[[maybe_unused]] const bool s_queries_installed = []
	{
		// The tables are compile-time constants with static lifetime, so these pointers are valid
		// during start-up, whatever order the units are initialized in, and stay valid until the
		// program ends.
		GSSetVMQueries(&kGSQueries);
		SPU2::SetVMQueries(&kSPU2Queries);
		GameList::SetVMQueries(&kGameListQueries);
		SetSaveStateELFRecord(&kELFRecord);
		Achievements::Internal::SetVMQueries(&kAchievementsQueries);
		PerformanceMetrics::SetFrameRateQuery(VMManager::GetFrameRate);
		return true;
	}();
} // namespace

void VMManager::Internal::SetStateELFHandlers(const StateELFHandlers* handlers)
{
	// Only the pointer is stored, so the handlers must outlive their installation; null removes
	// them, and the two forwarding functions then do nothing.
	s_state_elf_handlers.store(handlers, std::memory_order_release);
}
