// The host callbacks that the library's emulator code makes: this library has no windows, dialogs or
// CPU thread, so most do nothing or answer no; reports go to the log.
#include "bridge/jxo_wexlo_gs_bridge.h"
#include "bridge/BridgeHandle.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/INISettingsInterface.h"
#include "common/ProgressCallback.h"
#include "common/StringUtil.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/VMManager.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/Input/InputManager.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Supplies the definitions that the emulator core links against, so that it runs inside a library
// with no front end of its own. The notifications here are dropped, and queries get a fixed
// negative or empty answer. Real work remains in three places: resetting and saving the base
// settings layer under the settings lock, handing work to an installed CPU thread executor, and
// formatting reports for the log. An executor has to be installed before the first RunOnCPUThread
// call. The exported console function at the end sets the log's console level once per process.
void Host::LoadSettings(SettingsInterface&, std::unique_lock<std::mutex>&) {}
void Host::CheckForSettingsChanges() {}
void Host::SetDefaultUISettings(SettingsInterface&) {}
void Host::OpenURL(std::string_view) {}
void Host::BeginTextInput() {}
void Host::EndTextInput() {}
void Host::OnInputDeviceConnected(std::string_view, std::string_view) {}
void Host::OnInputDeviceDisconnected(InputBindingKey, std::string_view) {}
void Host::SetMouseMode(bool, bool) {}
void Host::SetMouseLock(bool) {}
void Host::OnVMStarting() {}
void Host::OnVMStarted() {}
void Host::OnVMDestroyed() {}
void Host::OnVMPaused() {}
void Host::OnVMResumed() {}
void Host::OnGameChanged(const std::string&, const std::string&, const std::string&, const std::string&, u32, u32) {}
void Host::OnSaveStateLoading(std::string_view) {}
void Host::OnSaveStateLoaded(std::string_view, bool) {}
void Host::OnSaveStateSaved(std::string_view) {}
void Host::RefreshGameListAsync(bool) {}
void Host::CancelGameListRefresh() {}
void Host::SetFullscreen(bool) {}
void Host::OnCaptureStarted(const std::string&) {}
void Host::OnCaptureStopped() {}
void Host::RequestExitApplication(bool) {}
void Host::RequestExitBigPicture() {}
void Host::OnAchievementsLoginSuccess(const char*, u32, u32, u32) {}
void Host::OnAchievementsLoginRequested(int) {}
void Host::OnAchievementsHardcoreModeChanged(bool) {}
void Host::OnAchievementsRefreshed() {}
void Host::ReleaseRenderWindow() {}
void Host::BeginPresentFrame() {}
void Host::OnPerformanceMetricsUpdated() {}

bool Host::LocaleCircleConfirm()
{
	return false;
}

bool Host::CopyTextToClipboard(std::string_view)
{
	return false;
}

bool Host::IsFullscreen()
{
	return false;
}

namespace
{
	// The bridge's host has a desktop interface; a test may say otherwise.
	std::atomic<bool> s_no_gui_mode{false};
} // namespace

bool Host::InNoGUIMode()
{
	// Relaxed order is enough because the flag stands alone: no other data is published through
	// it.
	return s_no_gui_mode.load(std::memory_order_relaxed);
}

void Host::Internal::SetNoGUIModeForTest(bool no_gui)
{
	s_no_gui_mode.store(no_gui, std::memory_order_relaxed);
}

bool Host::ShouldPreferHostFileSelector()
{
	return false;
}

// Takes the settings lock itself, so a caller must have released it first. The result is false
// only when a file-backed layer fails to save.
bool Host::CommitBaseSettingChanges()
{
	auto lock = Host::GetSettingsLock();
	// Only a layer kept in a file has anything to save; the bridge's own base layer lives in memory.
	INISettingsInterface* ini = dynamic_cast<INISettingsInterface*>(Host::Internal::GetBaseSettingsLayer());
	// The cast gives null both for a layer of another type and for no layer at all; either way
	// there is nothing to write, which counts as success.
	if (!ini)
		return true;
	Error error;
	if (!ini->Save(&error))
	{
		Console.Error("Failed to save settings to '%s': %s", ini->GetPath().c_str(), error.GetDescription().c_str());
		return false;
	}
	return true;
}

// Resets the chosen groups in the base layer, then saves and applies. The result tells only
// whether the save worked.
bool Host::RequestResetSettings(bool folders, bool core, bool controllers, bool hotkeys, bool ui)
{
	{
		const auto lock = Host::GetSettingsLock();
		SettingsInterface* base = Host::Internal::GetBaseSettingsLayer();
		// The core defaults write the ports' controller and device types too: unless the controllers
		// (or hotkeys) are reset as well, their sections are put back as they were.
		std::vector<std::string> sections;
		// With controllers false and hotkeys true, the list holds "Pad", "InputSources" and one
		// section for each controller and USB port, but not "Hotkeys".
		if (!controllers)
		{
			sections = {"Pad", "InputSources"};
			for (u32 port = 0; port < Pad::NUM_CONTROLLER_PORTS; port++)
				sections.push_back(Pad::GetConfigSection(port));
			for (u32 port = 0; port < USB::NUM_PORTS; port++)
				sections.push_back(USB::GetConfigSection(static_cast<int>(port)));
		}
		if (!hotkeys)
			sections.push_back("Hotkeys");
		// Runs parallel to sections: kept[i] holds the entries of sections[i] from before the
		// defaults are written, so the copy has to be taken first.
		std::vector<std::vector<std::pair<std::string, std::string>>> kept;
		for (const std::string& section : sections)
			kept.push_back(base->GetKeyValueList(section.c_str()));

		// The interface's defaults take the settings lock themselves, so they come after it is released.
		VMManager::SetDefaultSettings(*base, folders, core, controllers, hotkeys, false);

		// A section that had no entries before is removed, otherwise the defaults just written to
		// it would survive the restore.
		for (size_t i = 0; i < sections.size(); i++)
		{
			if (kept[i].empty())
				base->RemoveSection(sections[i].c_str());
			else
				base->SetKeyValueList(sections[i].c_str(), kept[i]);
		}
	}
	if (ui)
		VMManager::SetDefaultSettings(*Host::Internal::GetBaseSettingsLayer(), false, false, false, false, true);

	// Must stay outside the block above, since the commit takes the settings lock again. The
	// settings are applied even if saving fails.
	const bool saved = CommitBaseSettingChanges();
	VMManager::ApplySettings();
	return saved;
}

std::unique_ptr<ProgressCallback> Host::CreateHostProgressCallback()
{
	return ProgressCallback::CreateNullProgressCallback();
}

// A report with an empty message is dropped even if it has a title. Title "Disc" and message "not
// found" give "ReportInfoAsync: Disc: not found"; without a title, that part and its colon are
// left out.
void Host::ReportInfoAsync(std::string_view title, std::string_view message)
{
	if (message.empty() || Log::GetMaxLevel() < LOGLEVEL_INFO)
		return;
	if (title.empty())
		Log::WriteFmtArgs(LOGLEVEL_INFO, Color_White, "ReportInfoAsync: {}", fmt::make_format_args(message));
	else
		Log::WriteFmtArgs(LOGLEVEL_INFO, Color_White, "ReportInfoAsync: {}: {}", fmt::make_format_args(title, message));
}

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	if (message.empty() || Log::GetMaxLevel() < LOGLEVEL_ERROR)
		return;
	if (title.empty())
		Log::WriteFmtArgs(LOGLEVEL_ERROR, Color_StrongRed, "ReportErrorAsync: {}", fmt::make_format_args(message));
	else
		Log::WriteFmtArgs(LOGLEVEL_ERROR, Color_StrongRed, "ReportErrorAsync: {}: {}", fmt::make_format_args(title, message));
}

// Expands the printf-style arguments into a string first, so ReportErrorAsync applies its
// empty-message and log-level checks to the finished text.
void Host::ReportFormattedErrorAsync(std::string_view title, const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	const std::string message = StringUtil::StdStringFromFormatV(format, ap);
	va_end(ap);
	ReportErrorAsync(title, message);
}

std::string Host::GetTextFromClipboard()
{
	return std::string();
}

namespace
{
	std::mutex s_cpu_thread_executor_mutex;
	Host::Internal::CPUThreadExecutor s_cpu_thread_executor;
} // namespace

// Replaces the executor for later calls; a RunOnCPUThread call that has already taken its copy
// goes on with the old one.
void Host::Internal::SetCPUThreadExecutor(CPUThreadExecutor executor)
{
	std::lock_guard lock(s_cpu_thread_executor_mutex);
	s_cpu_thread_executor = std::move(executor);
}

// Passes the block flag on unchanged: whether the caller waits is up to the executor.
void Host::RunOnCPUThread(std::function<void()> function, bool block)
{
	Internal::CPUThreadExecutor executor;
	{
		// The executor is copied under the lock and called after its release, so a task may itself
		// call RunOnCPUThread or SetCPUThreadExecutor without deadlocking on this mutex.
		std::lock_guard lock(s_cpu_thread_executor_mutex);
		executor = s_cpu_thread_executor;
	}
	// The product never boots a VM, so nothing it does reaches this without an executor.
	if (!executor)
		pxOnAssertFail("wexlo-diduziri/Main", 375, "void Host::RunOnCPUThread(std::function<void ()>, bool)", "Not implemented");
	executor(std::move(function), block);
}

void Host::RequestVMShutdown(bool, bool, bool)
{
	// Without a machine there is nothing to stop: a Stopping state with no VM would never be left.
	if (VMManager::HasValidVM())
		VMManager::SetState(VMState::Stopping);
}

// The callback runs on the calling thread before this returns, with an empty path for "nothing
// chosen", so the caller must not hold a lock that the callback takes.
void Host::OpenHostFileSelectorAsync(std::string_view, bool, FileSelectorCallback callback, FileSelectorFilters, std::string_view)
{
	callback(std::string());
}

// Orders by byte value and ignores the locale: "Zebra" comes before "apple" because 'Z' is 0x5A
// and 'a' is 0x61.
int Host::LocaleSensitiveCompare(std::string_view lhs, std::string_view rhs)
{
	const size_t common = std::min(lhs.size(), rhs.size());
	// An empty view may carry a null pointer, which memcmp must not be given even for zero bytes,
	// so the call is skipped when there is no common part.
	if (const int result = common ? std::memcmp(lhs.data(), rhs.data(), common) : 0; result != 0)
		return result;
	// With equal common bytes the shorter string comes first: "Pad" against "Pad1" compares 3
	// equal bytes and gives -1.
	return lhs.size() < rhs.size() ? -1 : (lhs.size() > rhs.size() ? 1 : 0);
}

std::optional<u32> InputManager::ConvertHostKeyboardStringToCode(std::string_view)
{
	return std::nullopt;
}

const char* InputManager::ConvertHostKeyboardCodeToIcon(u32)
{
	return nullptr;
}

std::optional<std::string> InputManager::ConvertHostKeyboardCodeToString(u32)
{
	return std::nullopt;
}

extern "C" JXO_WEXLO_GS_BRIDGE_API void jxo_wexlo_gs_bridge_initialize_host_console(void)
{
	Guarded("initialize_host_console",
		[]
		{
			static bool s_console_set_up = false;
			if (s_console_set_up)
				return;
			// Set before the environment is read, so later calls change nothing, even if the
			// variable has changed since.
			s_console_set_up = true;

			const char* value = std::getenv("WEXLO_NOCONSOLE");
			// An unset variable and one that does not parse as a bool both leave this empty, which
			// counts as false and turns console output on at debug level.
			const std::optional<bool> no_console = value ? StringUtil::FromChars<bool>(value) : std::nullopt;
			if (!no_console.value_or(false))
				Log::SetConsoleOutputLevel(LOGLEVEL_DEBUG);
		});
}
