// The VM manager's early host check and settings preparation: the default settings and the start-up
// folders and logging.
#include "wexlo/VMManager.h"

#include "common/Console.h"
#include "common/HostSys.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "platform/fp_control.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/Host.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/USB/USB.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unistd.h>

namespace
{
	// Zero means that no override is set and the system's own page size is used.
	u32 s_expected_page_size = 0;
	constexpr const char* kPageSizeMessage = "Page size mismatch. This build cannot run on your system.\n\n"
											 "Builds for other page sizes are published on the project's download page.";

	u32 ExpectedPageSize()
	{
		return s_expected_page_size ? s_expected_page_size : static_cast<u32>(::sysconf(_SC_PAGESIZE));
	}
} // namespace

// On failure `*error` points to a constant string that the caller must not free; on success it is
// left untouched.
bool VMManager::PerformEarlyHardwareChecks(const char** error)
{
	if (HostSys::GetRuntimePageSize() != ExpectedPageSize())
	{
		*error = kPageSizeMessage;
		return false;
	}
	return true;
}

// Each flag selects one group to write; groups not asked for keep their values. The settings
// version is brought to 1 whatever the flags say.
void VMManager::SetDefaultSettings(SettingsInterface& si, bool folders, bool core, bool controllers, bool hotkeys, bool ui)
{
	// Puts the default floating-point control in force for the whole function and ends with it, so
	// the values written do not depend on the mode the calling thread was in.
	jxo::platform::FpControlScope fp_scope(jxo::platform::kFpControlDefault);

	if (si.GetUIntValue("UI", "SettingsVersion", 0u) != 1)
		si.SetUIntValue("UI", "SettingsVersion", 1);

	if (folders)
		EmuFolders::SetDefaults(si);

	if (core)
	{
		{
			// A freshly constructed config holds the built-in defaults, and passing it through the
			// saving wrapper writes them into `si`. The explicit values below come afterwards, so
			// they win over whatever this wrote under the same key.
			WexloConfig config;
			SettingsSaveWrapper wrapper(si);
			config.LoadSave(wrapper);
		}
		si.SetBoolValue("EmuCore", "EnableFastBoot", true);

		const u32 big_cores = GetBigCoreCount();
		Console.WriteLn("Detected %u big cores", big_cores);
		Console.WriteLn(big_cores > 2 ? "  So enabling MTVU." : "  So disabling MTVU.");
		// The default depends on the host: 3 big cores turn the VU thread on, 2 or fewer leave it
		// off.
		si.SetBoolValue("EmuCore/Speedhacks", "vuThread", big_cores > 2);

		si.SetBoolValue("Logging", "EnableSystemConsole", false);
		si.SetBoolValue("Logging", "EnableFileLogging", true);
		si.SetBoolValue("Logging", "EnableTimestamps", true);
		si.SetBoolValue("Logging", "EnableEESIOInput", false);
		si.SetBoolValue("Logging", "EnableVerbose", false);
		si.SetBoolValue("Logging", "EnableEEConsole", false);
		si.SetBoolValue("Logging", "EnableIOPConsole", false);
		si.SetBoolValue("Logging", "EnableInputRecordingLogs", true);
		si.SetBoolValue("Logging", "EnableControllerLogs", false);

		// These change the live configuration, not `si`, so trace logging stops in the running
		// program as well.
		EmuConfig.TraceLog.Enabled = false;
		EmuConfig.TraceLog.EE.bitset = 0;
		EmuConfig.TraceLog.IOP.bitset = 0;
		EmuConfig.TraceLog.MISC.bitset = 0;
	}

	if (controllers)
	{
		Pad::SetDefaultControllerConfig(si);
		USB::SetDefaultConfiguration(&si);
	}

	if (hotkeys)
		Pad::SetDefaultHotkeyConfig(si);

	if (ui)
	{
		// The lock is taken here and handed to the host by reference, so LoadSettings runs with
		// the settings already locked.
		std::unique_lock<std::mutex> lock = Host::GetSettingsLock();
		Host::LoadSettings(si, lock);
	}
}

void VMManager::UpdateLoggingSettings(SettingsInterface& si)
{
	// The level matters only where an output is opened below; tracing replaces it for the file.
	const LOGLEVEL level = si.GetBoolValue("Logging", "EnableVerbose", false) ? LOGLEVEL_DEV : LOGLEVEL_INFO;
	const bool system_console = si.GetBoolValue("Logging", "EnableSystemConsole", false);
	const bool log_window = si.GetBoolValue("Logging", "EnableLogWindow", false);
	const bool file_logging = si.GetBoolValue("Logging", "EnableFileLogging", true);

	// An output that is already as asked keeps its level (and the file its content).
	if (system_console != Log::IsConsoleOutputEnabled())
		Log::SetConsoleOutputLevel(system_console ? level : LOGLEVEL_NONE);
	Log::SetTimestampsEnabled(si.GetBoolValue("Logging", "EnableTimestamps", true));

	// With no output at all, the console sources are switched off whatever their own settings say:
	// if the system console, log window and file are all off, EnableEEConsole set to true still
	// gives a disabled eeConsole.
	const bool any_output = system_console || log_window || file_logging;
	ConsoleLogging.eeConsole.Enabled = any_output && si.GetBoolValue("Logging", "EnableEEConsole", false);
	ConsoleLogging.iopConsole.Enabled = any_output && si.GetBoolValue("Logging", "EnableIOPConsole", false);
	ConsoleLogging.recordingConsole.Enabled = any_output && si.GetBoolValue("Logging", "EnableInputRecordingLogs", true);
	ConsoleLogging.controlInfo.Enabled = any_output && si.GetBoolValue("Logging", "EnableControllerLogs", false);
	// Has to come before the file output is decided, since that decision reads TraceLog.Enabled.
	EmuConfig.TraceLog.SyncToConfig();

	// The trace log writes below every other level, so the file must take it even when it is open.
	if (file_logging != Log::IsFileOutputEnabled() || (EmuConfig.TraceLog.Enabled && Log::GetMaxLevel() <= LOGLEVEL_DEBUG))
	{
		// Level NONE with an empty path turns the file off. Otherwise the path is built from
		// EmuFolders::Logs, so the folders must have been loaded by then.
		if (!file_logging)
			Log::SetFileOutputLevel(LOGLEVEL_NONE, std::string());
		else
			Log::SetFileOutputLevel(
				EmuConfig.TraceLog.Enabled ? LOGLEVEL_TRACE : level, Path::Combine(EmuFolders::Logs, "emulog.txt"));
	}
}

void VMManager::Internal::LoadStartupSettings()
{
	SettingsInterface* si = Host::Internal::GetBaseSettingsLayer();
	// The folders come first because UpdateLoggingSettings may open the log file inside one of
	// them.
	EmuFolders::LoadConfig(*si);
	// The folders are made when something is first written into them (the log file's when it opens),
	// so that a run leaves no tree of empty folders in the user's data folder.
	UpdateLoggingSettings(*si);
}

void VMManager::Internal::SetExpectedPageSizeForTest(u32 size)
{
	// Stays in force for later checks until it is set again; 0 goes back to the system's page
	// size.
	s_expected_page_size = size;
}
