// The virtual machine manager as far as this library drives it: the VM state, the early host check,
// the default settings, the start-up settings (folders and logging) and the few speed and vsync
// answers the GS asks for.
#pragma once

#include "common/Types.h"
#include "wexlo/config/Config.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Error;
class SettingsInterface;
enum class CDVD_SourceType : unsigned char;

enum class VMState : s32
{
	Shutdown = 0,
	Initializing = 1,
	Running = 2,
	Paused = 3,
	Resetting = 4,
	Stopping = 5,
};

enum class LimiterModeType : u8
{
	Nominal = 0,
	Turbo = 1,
	Slomo = 2,
	Unlimited = 3,
};

// What to boot: a disc image, an executable (".elf"), a GS dump (".gs", ".gs.xz", ".gs.zst") or, empty,
// the BIOS alone; what to boot in place of the disc's executable; a state to load after the boot.
struct VMBootParameters
{
	std::string filename;
	std::string elf_override;
	std::string save_state;
	std::optional<s32> state_index;
	std::optional<CDVD_SourceType> source_type;
	std::optional<bool> fast_boot;
	std::optional<bool> fullscreen; // carried for the host; the manager does not read it
	std::optional<bool> start_turbo;
	std::optional<bool> start_unlimited; // wins over start_turbo
	bool disable_hardcore_mode = false;
};

enum class VMBootResult
{
	Started = 0,                    // the VM exists, Paused
	Failed = 1,                     // everything was undone; the error says why
	HardcoreConfirmationNeeded = 2, // nothing was started: hardcore mode must be switched off first
};

// The queries below are polled on every frame by the GS renderer, the GS thread, the sound output and
// the overlays, also while no VM exists: all but the disc-identity ones are single loads without a
// lock, and those take the identity mutex briefly and allocate only for a copy that does not fit a
// string's inline buffer.
namespace VMManager
{
	VMState GetState();
	// The one general transition: pausing waits for the GS thread and pauses the sound, resuming
	// restarts the performance metrics and the frame deadline, stopping a running VM asks the EE to
	// leave its loop (wexlo/vm/VMManagerTransitions.cpp, above the sound host layer it pauses).
	void SetState(VMState state);
	// Pauses or resumes a valid VM through SetState, logging which; nothing without a valid VM.
	void SetPaused(bool paused);
	// Running, Paused or Resetting.
	bool HasValidVM();

	// The CDVD layer's path for its current source.
	std::string GetDiscPath();
	std::string GetDiscSerial();
	std::string GetDiscELF();
	std::string GetDiscVersion();
	u32 GetDiscCRC();
	// With prefer_english, the first occurrence of the database's name in the title becomes the
	// database's English name.
	std::string GetTitle(bool prefer_english);

	// The path of a slot's save-state file in the save-states folder: "SERIAL (CRC).NN.p2s", its
	// backup with ".backup" after it, and one resume state for any negative slot (which has no backup
	// of its own). Empty for an empty serial: such a game has no slots.
	std::string GetSaveStateFileName(std::string_view serial, u32 crc, s32 slot, bool backup);

	// The same for a boot file the game list knows (empty when it does not); only without a VM.
	std::string GetSaveStateFileName(const char* filename, s32 slot, bool backup);
	// The slot's own file (not its backup) exists.
	bool HasSaveStateInSlot(const char* game_serial, u32 game_crc, s32 slot);

	// Loading by path or by the running game's slot, and saving its slot, on the CPU thread. A load
	// is refused in hardcore mode and while a memory card is written; a failed load by path resets the
	// VM, one by slot leaves that to the caller (the archive resets the machine itself once restoring
	// has begun). A save shows its progress under the key "SaveStateSlot{slot}", replaced by the
	// result; a failure removes it and goes to the callback, from whichever thread meets it.
	bool LoadState(const char* filename, Error* error);
	bool LoadStateFromSlot(s32 slot, bool backup, Error* error);
	void SaveStateToSlot(s32 slot, bool zip_on_thread, std::function<void(const std::string&)> error_callback);
	// Waits for every archive still being written on a background thread.
	void WaitForSaveStateFlush();

	// The executable the machine has loaded, and its CRC (0: none). The path is the VM thread's.
	u32 GetCurrentCRC();
	const std::string& GetCurrentELF();

	// Boots the one VM on the calling thread, which becomes the emulated CPU thread. Each component is
	// opened in a fixed order; a failing step undoes, in reverse, what the boot opened, and leaves the
	// process as before (state Shutdown, no identity, no game layer, settings applied again).
	VMBootResult Initialize(const VMBootParameters& boot_params, Error* error = nullptr);
	// Initialize, asking the host first when hardcore mode stands in the way: the prompt receives the
	// reason and a continuation that boots again with hardcore mode off and then completes. Without
	// the continuation being called, no completion comes.
	using BootPromptCallback = std::function<void(std::string reason, std::function<void()> continuation)>;
	using BootCompletionCallback = std::function<void(VMBootResult result, const Error& error)>;
	void InitializeAsync(const VMBootParameters& boot_params, BootPromptCallback prompt, BootCompletionCallback completion);
	// While Running only marks Resetting (the CPU loop leaves and calls again); otherwise resets the
	// machine at once. A reset from Resetting ends Running; from Paused it stays Paused. Nothing
	// without a valid VM.
	void Reset();
	// Refuses (false, with a message) while a memory card is being written; false without a valid VM.
	bool RequestReset();
	// Takes the VM down; with `save_resume_state` the game's resume state is saved first.
	void Shutdown(bool save_resume_state);

	// Reloads the emulator's configuration from the layered settings and tells every component what
	// changed (on the caller's thread; GS work is posted to the GS thread).
	void ApplySettings();
	// Reloads the configuration from the layered settings under the settings lock: the core options,
	// the pads, the input sources and bindings and the logging.
	void LoadSettings();
	// The speed a limiter mode runs at: the mode's scalar ("Framerate"), 0 unlimited, and 0 while a
	// fast boot is fast-forwarded to the entry point.
	float GetTargetSpeedForLimiterMode(LimiterModeType mode);
	// Changes the limiter and recomputes the target speed; the current mode again does nothing.
	void SetLimiterMode(LimiterModeType mode);
	// Pins the emulator's threads to host processors while a VM exists and thread pinning is on. The
	// processor survey orders no processors, so nothing is pinned.
	void SetEmuThreadAffinities();
	// Reloads the core configuration only (no pads, input or logging) after the running executable
	// changed; only while a VM exists.
	void ApplyCoreSettings();
	// Recomputes the target speed, whether it follows the host's refresh rate, and the frame length
	// in host ticks.
	void UpdateTargetSpeed();
	// Fills EmuConfig from `si` and enforces the hardcore-mode limits.
	void LoadCoreSettings(SettingsInterface& si);
	// Tells every component what differs between `old` and EmuConfig, in a fixed order.
	void CheckForConfigChanges(const WexloConfig& old);
	// Without `force`, only while a VM is valid.
	void ReloadInputBindings(bool force);
	// Reloads the running game's patches; re-applies the core settings when a patch changes options.
	void ReloadPatches(bool reload_files, bool reload_enabled_list, bool verbose, bool verbose_if_changed);
	// The game database's fixes for the running game; before its entry point, the start-up ones.
	void ApplyGameFixes();
	// Runs `frames` frames, then pauses; refused in hardcore mode.
	void FrameAdvance(u32 frames);

	// Recomputes the disc identity (serial, disc executable, version, CRC, title) from the replayed
	// dump, the current CDVD source, the executable override or the BIOS, and reports a change to the
	// settings layers, patches, UI, achievements, IPC server, rich presence and memory cards. Without
	// `booting`, an unchanged serial and CRC only log.
	void UpdateDiscDetails(bool booting);
	// Swaps the disc while the VM runs; a source that does not open falls back to the previous one,
	// then to no disc. Returns whether the asked-for source opened.
	bool ChangeDisc(CDVD_SourceType source, std::string path);
	// Reads the executable's header: path, CRC and entry point, or an empty identity when unreadable.
	void UpdateELFInfo(std::string path);
	// Tells the UI, achievements and patches that the active executable changed.
	void HandleELFChange(bool verbose_if_changed);
	void ReportGameChangeToHost();
	void UpdateDiscordPresence(bool new_session);
	// Reads the whole disc image into memory; a failure is shown and the boot goes on.
	void PrecacheCDVDFile();
	// Ends in ".elf", ignoring case (a bare ".elf" too, "elf" not).
	bool IsElfFileName(std::string_view name);
	// Ends in ".iso", ".bin", ".img", ".mdf", ".gz", ".cso", ".zso" or ".chd", ignoring case; of the
	// three-character names only ".gz".
	bool IsDiscFileName(std::string_view name);

	// Per-game settings: "SERIAL_CRC.ini" (or "CRC.ini" without a serial) in the game-settings folder,
	// and input profiles "NAME.ini" in the input-profiles folder.
	std::string GetGameSettingsPath(std::string_view game_serial, u32 game_crc);
	std::string GetInputProfilePath(std::string_view name);
	// Installs the running game's settings layer and the input profile it names; true when anything
	// may have changed.
	bool UpdateGameSettingsLayer();
	// Re-reads the game's settings layer and, when it may have changed, re-applies patches and settings.
	bool ReloadGameSettings();
	// The disc image that the executable's CRC-only game settings name ("DiscPath"), or empty.
	std::string GetDiscOverrideFromGameSettings(const std::string& elf_path);
	// The input profile the game's settings asked for and that was found (empty: none).
	std::string GetInputProfileName();
	// Shows (or removes) the keyed summaries of unsafe and of slow settings.
	void WarnAboutUnsafeSettings();
	// The summary for the log: each private-use icon becomes "[Unsafe Settings]".
	void LogUnsafeSettingsToConsole(const std::string& text);
	void WarnAboutUnconfiguredController();

	// The emulated video mode's vertical frequency.
	float GetFrameRate();
	// 1.0 full speed, 0 unlimited; 0.0 until the limiter first computes it.
	float GetTargetSpeed();
	// True when the speed follows the host's refresh rate: the SPU2 then runs its audio stream at the
	// speed's nominal rate.
	bool IsTargetSpeedAdjustedToHost();
	LimiterModeType GetLimiterMode();
	GSVSyncMode GetEffectiveVSyncMode();
	// False only for a VM whose speed is exactly 1.0 and not adjusted to the host: the throttle paces it.
	bool ShouldAllowPresentThrottle();
	// Seconds run in this session up to the last pause, rounded to the nearest (halves away from 0).
	u64 GetSessionPlayedTime();

	// True when the host's page size is the one this build expects; otherwise `*error` points at a
	// static message and the result is false.
	bool PerformEarlyHardwareChecks(const char** error);

	void SetDefaultSettings(SettingsInterface& si, bool folders, bool core, bool controllers, bool hotkeys, bool ui);

	// Section "Logging": console and file output, levels, timestamps, the console channels and the
	// trace-log filters. File logging ("emulog.txt" in the logs folder) and timestamps are on unless
	// switched off; an output already as asked is left as it is.
	void UpdateLoggingSettings(SettingsInterface& si);

	// The processor classes' big cores (all but the last class; a single class counts as big) and
	// the last class's small ones. Surveyed once per process.
	u32 GetBigCoreCount();
	u32 GetSmallCoreCount();

	namespace Internal
	{
		// The VM's per-frame work at the emulated vertical sync, on the CPU thread: pad macros, vsync
		// patches, frame advance, achievements and rich presence.
		void VSyncOnCPUThread();
		// Pumps the CPU thread's messages, polls the input sources and feeds an input recording.
		void PollInputOnCPUThread();
		// Called once per emulated frame on the CPU thread: waits until the frame is due at the
		// target speed. A frame or more behind drops the missed time in whole frames.
		void Throttle();
		// The emulated video mode's rate changed.
		void FrameRateChanged();
		// Reloads the folders from the base layer, makes missing ones, and reacts to changed ones.
		void UpdateEmuFolders();
		// The frames a frame advance still runs before it pauses (0: none).
		u32 GetFrameAdvanceRemaining();
		void SetFrameAdvanceRemaining(u32 frames);

		// The limiter's results, written by UpdateTargetSpeed and read by the throttle, the GS thread
		// and the sound output without a lock (each a single word).
		struct FramePacing
		{
			float target_speed = 0.0f;
			bool host_sync_possible = false;
			bool host_sync_active = false;
			bool vsync_pacing = false;
			s64 ticks_per_frame = 0;
		};
		FramePacing GetFramePacing();
		void StoreFramePacing(const FramePacing& pacing);
		// The host's tick counter as the record reads it (the host services').
		u64 GetCurrentTicks();
		// The host's monotonic timer as the record reads it (the host services'), in nanoseconds.
		u64 GetTimerValue();
		// Written by the settings application (the CPU change that the CPU loop picks up).
		void SetCPUChangePending();
		// The EE's rounding and flush-to-zero modes as the host's floating-point control word.
		u64 GetEEFpControlWord();
		// Thread pinning is in force (SetEmuThreadAffinities applied it).
		bool AreEmuThreadAffinitiesApplied();

		// The CPU loop should leave: the VM is not running, or a CPU change is pending. Read without
		// ordering; the loop tolerates a stale answer for one iteration.
		bool IsExecutionInterrupted();
		bool WasFastBooted();
		// Fast boot is on and the loaded executable's entry point has not been reached yet.
		bool IsFastBootInProgress();
		bool HasBootedELF();
		// 0xFFFFFFFF: none.
		u32 GetCurrentELFEntryPoint();
		// The executable booted in place of the disc's own (empty: none); the VM thread's.
		const std::string& GetELFOverride();

		// The speed factor GetTargetSpeed answers (1.0 normal, 0 unlimited).
		void SetTargetSpeed(float speed);
		// What IsTargetSpeedAdjustedToHost answers (false at start).
		void SetTargetSpeedAdjustedToHost(bool adjusted);

		// Stores the state without the work of SetState: boot, reset and shutdown write it directly,
		// and SetState itself first.
		void StoreState(VMState state);
		// Inhibits or releases the host's screen saver unless that is already so. A failed inhibition
		// warns and leaves the flag as it was.
		void UpdateInhibitScreensaver(bool inhibit);
		// The throttle's next frame is due a frame length from now: it does not catch up time spent paused.
		void ResetFrameDeadline();
		u64 GetLastFrameTicks();
		// A pause adds the running stretch to the session's time; a resume starts the next stretch.
		void EndRunningStretch();
		void BeginRunningStretch();
		// Called as the VM resumes, after the sound; the full-screen UI registers it (null: none).
		using VMResumedHook = void (*)();
		void SetVMResumedHook(VMResumedHook hook);
		VMResumedHook GetVMResumedHook();

		// The debugger's symbol importer lives above the VM manager and registers these as the program
		// starts (null: none): a new boot executable with its bytes and path, and the executable's code
		// in guest memory (its entry point reached, or a state loaded after it booted).
		struct SymbolImporterHooks
		{
			void (*elf_changed)(std::vector<u8> elf, const std::string& elf_file_name);
			void (*elf_loaded_in_memory)();
		};
		void SetSymbolImporterHooks(const SymbolImporterHooks* hooks);
		const SymbolImporterHooks* GetSymbolImporterHooks();

		// The boot's start: the hotkeys' held state is cleared. The common hotkeys live above the VM
		// manager (wexlo/hotkeys/) and install the reset where they are linked (null: none).
		void ResetVMHotkeyState();
		using HotkeyStateResetHook = void (*)();
		void SetHotkeyStateResetHook(HotkeyStateResetHook hook);
		// The boot's limiter choice: the mode and its speed, without the host-sync check; a CPU
		// change pending is dropped.
		void StoreLimiterMode(LimiterModeType mode, float target_speed);
		// A limiter change alone; UpdateTargetSpeed then computes its speed.
		void StoreLimiterModeOnly(LimiterModeType mode);
		// Loads a state file into the VM, or saves the VM's state into one: gathered on the calling
		// thread, written on a background thread with `zip_on_thread`. Saves to one file are written in
		// the order they were made; with `backup_old_state` the previous file becomes its ".backup"
		// just before the new one replaces it.
		bool DoLoadState(const std::string& filename, Error* error);
		void DoSaveState(const std::string& filename, s32 slot, bool zip_on_thread, bool backup_old_state,
			std::function<void(const std::string&)> error_callback);
		// What a restored state's executable section asks of the identity above the record (reading
		// the executable again, reporting its change); installed by the VM manager's save states.
		// Without them the section only restores the record.
		struct StateELFHandlers
		{
			void (*update_elf_info)(std::string path);
			void (*handle_elf_change)(bool verbose_if_changed);
		};
		void SetStateELFHandlers(const StateELFHandlers* handlers);

		// The emulated BIOS is about to load an executable, and execution reached its entry point
		// (which does its work once per executable).
		void ELFLoadingOnCPUThread(std::string path);
		void EntryPointCompilingOnCPUThread();
		// The emulated BIOS cannot complete the fast boot.
		void DisableFastBoot();
		// Resets the EE, IOP, VU0 and VU1 providers, then both VIF units.
		void ClearCPUExecutionCaches();

		// The identity's mutex: a writer holds it across its reads and its store, so that readers see
		// the old or the new identity whole. Recursive: the queries take it too.
		std::unique_lock<std::recursive_mutex> GetDiscInfoLock();
		struct DiscIdentity;
		DiscIdentity GetDiscIdentity();
		void StoreDiscIdentity(const DiscIdentity& identity);
		// The executable the machine loaded (VM thread), whether it was entered, the fast boot.
		void StoreLoadedELF(std::string path, u32 crc, u32 entry_point);
		void SetELFEntered(bool entered);
		bool IsELFEntered();
		void SetFastBootActive(bool active);
		void SetELFOverride(std::string path);
		// The session's played time goes to the game list when the game changes.
		void ResetSessionPlayedTime();
		// The rich-presence client runs (the settings application switches it).
		bool IsRichPresenceActive();
		void SetRichPresenceActive(bool active);

		// Folders and logging from the base settings layer.
		void LoadStartupSettings();
		// Processors the software renderer's workers may be pinned to; none are offered here.
		const std::vector<u32>& GetSoftwareRendererProcessorList();

		// Test seams: the page size this build expects (0 restores the host's), and the root of the
		// system-information tree the processor list is read from (before its first use).
		void SetExpectedPageSizeForTest(u32 size);
		void SetProcessorInfoRootForTest(const char* sysfs_root);

		// Test seams: the host services the record keeps time and the screen saver with (null
		// restores the host's), and the fields that boot, the limiter and the identity updates write.
		struct HostServices
		{
			u64 (*timer_value)(); // the monotonic timer, nanoseconds
			u64 (*cpu_ticks)();   // the host's tick counter
			bool (*inhibit_screensaver)(bool inhibit);
			void (*sleep_ms)(int ms); // the throttle's sleep
		};
		void SetHostServicesForTest(const HostServices* services);
		// Written under the identity mutex.
		struct DiscIdentity
		{
			std::string serial, elf, version;
			u32 crc = 0;
			std::string title, title_db_name, title_english_name;
		};
		void SetDiscIdentityForTest(const DiscIdentity& identity);
		struct LoadedELF
		{
			std::string path;
			u32 crc = 0;
			u32 entry_point = 0xFFFFFFFFu;
			std::string override_path;
			bool entered = false;
			bool fast_boot = false;
		};
		void SetLoadedELFForTest(const LoadedELF& elf);
		void SetLimiterStateForTest(LimiterModeType mode, bool host_sync_possible, bool cpu_change_pending);
		// Back to the start values: state, identity, executable, speed, session and screen-saver flag.
		void ResetRecordForTest();
	} // namespace Internal
} // namespace VMManager
