// The host callbacks (wexlo/Host.h) for test and benchmark programs of the library's parts, standing in
// for the bridge, which implements them in the product: no window to release, no capture to announce,
// no clipboard, text input, dialogs or game list, nothing to do when a frame starts or the metrics or
// the VM change, no settings of the host's own to layer in; reports go to the log; a request for the
// CPU thread goes to the installed executor. The render window is a surfaceless one. Every definition
// is weak: a program that defines a callback itself keeps its own.
#include "wexlo/Host.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/ProgressCallback.h"
#include "common/StringUtil.h"
#include "common/WindowInfo.h"
#include "wexlo/Input/InputManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

// Referenced by the library's link option, so that these definitions come in wherever the library
// stands on the link line.
extern "C" const int quorel_test_host_stubs = 1;

#define STUB [[gnu::weak]]

STUB void Host::LoadSettings(SettingsInterface&, std::unique_lock<std::mutex>&) {}
STUB void Host::CheckForSettingsChanges() {}
STUB void Host::SetDefaultUISettings(SettingsInterface&) {}
STUB bool Host::CommitBaseSettingChanges() { return true; }
STUB void Host::OpenURL(std::string_view) {}
STUB void Host::BeginTextInput() {}
STUB void Host::EndTextInput() {}
STUB void Host::OnInputDeviceConnected(std::string_view, std::string_view) {}
STUB void Host::OnInputDeviceDisconnected(InputBindingKey, std::string_view) {}
STUB void Host::SetMouseMode(bool, bool) {}
STUB void Host::SetMouseLock(bool) {}
STUB void Host::OnVMStarting() {}
STUB void Host::OnVMStarted() {}
STUB void Host::OnVMDestroyed() {}
STUB void Host::OnVMPaused() {}
STUB void Host::OnVMResumed() {}
STUB void Host::OnGameChanged(const std::string&, const std::string&, const std::string&, const std::string&, u32, u32)
{
}
STUB void Host::OnSaveStateLoading(std::string_view) {}
STUB void Host::OnSaveStateLoaded(std::string_view, bool) {}
STUB void Host::OnSaveStateSaved(std::string_view) {}
STUB void Host::RefreshGameListAsync(bool) {}
STUB void Host::CancelGameListRefresh() {}
STUB void Host::SetFullscreen(bool) {}
STUB void Host::OnCaptureStarted(const std::string&) {}
STUB void Host::OnCaptureStopped() {}
STUB void Host::RequestExitApplication(bool) {}
STUB void Host::RequestExitBigPicture() {}
STUB void Host::OnAchievementsLoginSuccess(const char*, u32, u32, u32) {}
STUB void Host::OnAchievementsLoginRequested(int) {}
STUB void Host::OnAchievementsHardcoreModeChanged(bool) {}
STUB void Host::OnAchievementsRefreshed() {}
STUB void Host::ReleaseRenderWindow() {}
STUB void Host::BeginPresentFrame() {}
STUB void Host::OnPerformanceMetricsUpdated() {}
// No machine runs under the stand-in host: there is nothing to stop.
STUB void Host::RequestVMShutdown(bool, bool, bool) {}

STUB bool Host::LocaleCircleConfirm() { return false; }

STUB bool Host::CopyTextToClipboard(std::string_view) { return false; }

STUB std::string Host::GetTextFromClipboard() { return {}; }

STUB bool Host::IsFullscreen() { return false; }

namespace {
std::atomic<bool> s_no_gui_mode{false};
std::mutex s_cpu_thread_executor_mutex;
Host::Internal::CPUThreadExecutor s_cpu_thread_executor;
} // namespace

STUB bool Host::InNoGUIMode() { return s_no_gui_mode.load(std::memory_order_relaxed); }

STUB void Host::Internal::SetNoGUIModeForTest(bool no_gui) { s_no_gui_mode.store(no_gui, std::memory_order_relaxed); }

STUB bool Host::ShouldPreferHostFileSelector() { return false; }

STUB bool Host::RequestResetSettings(bool, bool, bool, bool, bool) { return false; }

STUB std::unique_ptr<ProgressCallback> Host::CreateHostProgressCallback()
{
    return ProgressCallback::CreateNullProgressCallback();
}

STUB void Host::ReportInfoAsync(std::string_view title, std::string_view message)
{
    if (message.empty() || Log::GetMaxLevel() < LOGLEVEL_INFO)
        return;
    if (title.empty())
        Log::WriteFmtArgs(LOGLEVEL_INFO, Color_White, "ReportInfoAsync: {}", fmt::make_format_args(message));
    else
        Log::WriteFmtArgs(LOGLEVEL_INFO, Color_White, "ReportInfoAsync: {}: {}", fmt::make_format_args(title, message));
}

STUB void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
    if (message.empty() || Log::GetMaxLevel() < LOGLEVEL_ERROR)
        return;
    if (title.empty())
        Log::WriteFmtArgs(LOGLEVEL_ERROR, Color_StrongRed, "ReportErrorAsync: {}", fmt::make_format_args(message));
    else
        Log::WriteFmtArgs(LOGLEVEL_ERROR, Color_StrongRed, "ReportErrorAsync: {}: {}",
                          fmt::make_format_args(title, message));
}

STUB void Host::ReportFormattedErrorAsync(std::string_view title, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const std::string message = StringUtil::StdStringFromFormatV(format, ap);
    va_end(ap);
    Host::ReportErrorAsync(title, message);
}

STUB void Host::Internal::SetCPUThreadExecutor(CPUThreadExecutor executor)
{
    std::lock_guard lock(s_cpu_thread_executor_mutex);
    s_cpu_thread_executor = std::move(executor);
}

STUB void Host::RunOnCPUThread(std::function<void()> function, bool block)
{
    Internal::CPUThreadExecutor executor;
    {
        std::lock_guard lock(s_cpu_thread_executor_mutex);
        executor = s_cpu_thread_executor;
    }
    if (!executor)
        pxFailRel("Host::RunOnCPUThread without a CPU thread executor");
    executor(std::move(function), block);
}

STUB void Host::OpenHostFileSelectorAsync(std::string_view, bool, FileSelectorCallback callback, FileSelectorFilters,
                                          std::string_view)
{
    callback(std::string());
}

STUB int Host::LocaleSensitiveCompare(std::string_view lhs, std::string_view rhs)
{
    const size_t common = std::min(lhs.size(), rhs.size());
    if (const int result = common ? std::memcmp(lhs.data(), rhs.data(), common) : 0; result != 0)
        return result;
    return lhs.size() < rhs.size() ? -1 : (lhs.size() > rhs.size() ? 1 : 0);
}

STUB std::optional<WindowInfo> Host::AcquireRenderWindow(bool) { return WindowInfo{}; }

STUB std::optional<u32> InputManager::ConvertHostKeyboardStringToCode(std::string_view) { return std::nullopt; }

STUB const char* InputManager::ConvertHostKeyboardCodeToIcon(u32) { return nullptr; }

STUB std::optional<std::string> InputManager::ConvertHostKeyboardCodeToString(u32) { return std::nullopt; }
