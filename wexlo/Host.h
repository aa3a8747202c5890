// The callbacks that the library's code makes into its host: what the bridge implements
// (bridge/diduziri_host.cpp, bridge/metal_surface_adapter.cpp), most of which do nothing or answer no.
// The library's own services that its code once reached through here are declared beside their
// definitions: the settings layers and translations in wexlo/config/Host.h, the on-screen messages in
// wexlo/HostOSD.h, the dump replayer's pump in wexlo/vm/GSDumpReplayer.h.
#pragma once

#include "common/Types.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ProgressCallback;
class SettingsInterface;
struct InputBindingKey;
struct WindowInfo;

namespace Host
{

	namespace Internal
	{

		// What runs Host::RunOnCPUThread's functions on the CPU thread (a VM driver, a test's queue): it
		// takes the function and the block flag. An empty executor removes the installed one.
		using CPUThreadExecutor = std::function<void(std::function<void()> function, bool block)>;
		void SetCPUThreadExecutor(CPUThreadExecutor executor);
		// What InNoGUIMode answers (false unless set).
		void SetNoGUIModeForTest(bool no_gui);

	} // namespace Internal

	void LoadSettings(SettingsInterface& si, std::unique_lock<std::mutex>& lock);
	void CheckForSettingsChanges();
	void SetDefaultUISettings(SettingsInterface& si);
	// Saves the base layer when it is kept in a file; false when that save failed.
	bool CommitBaseSettingChanges();
	void OpenURL(std::string_view url);
	void BeginTextInput();
	void EndTextInput();
	void OnInputDeviceConnected(std::string_view identifier, std::string_view device_name);
	// The key names the device, every field but its source and device number 0.
	void OnInputDeviceDisconnected(InputBindingKey key, std::string_view identifier);
	void SetMouseMode(bool relative_mode, bool hide_cursor);
	void SetMouseLock(bool state);
	void OnVMStarting();
	void OnVMStarted();
	void OnVMDestroyed();
	void OnVMPaused();
	void OnVMResumed();
	void OnGameChanged(const std::string& title, const std::string& elf_override, const std::string& disc_path,
		const std::string& disc_serial, u32 disc_crc, u32 current_crc);
	void OnSaveStateLoading(std::string_view filename);
	void OnSaveStateLoaded(std::string_view filename, bool was_successful);
	void OnSaveStateSaved(std::string_view filename);
	void RefreshGameListAsync(bool invalidate_cache);
	void CancelGameListRefresh();
	void SetFullscreen(bool enabled);
	void OnCaptureStarted(const std::string& filename);
	void OnCaptureStopped();
	void RequestExitApplication(bool allow_confirm);
	void RequestExitBigPicture();
	void OnAchievementsLoginSuccess(const char* display_name, u32 points, u32 sc_points, u32 unread_messages);
	void OnAchievementsLoginRequested(int reason);
	void OnAchievementsHardcoreModeChanged(bool enabled);
	void OnAchievementsRefreshed();
	void ReleaseRenderWindow();
	void BeginPresentFrame();
	void OnPerformanceMetricsUpdated();

	bool LocaleCircleConfirm();
	bool CopyTextToClipboard(std::string_view text);
	bool IsFullscreen();
	bool InNoGUIMode();
	bool ShouldPreferHostFileSelector();
	// Restores the defaults of the parts named into the base layer (the controllers' and hotkeys' sections
	// stay as they are unless named), saves it and applies it; true when all of that worked.
	bool RequestResetSettings(bool folders, bool core, bool controllers, bool hotkeys, bool ui);

	std::unique_ptr<ProgressCallback> CreateHostProgressCallback();
	void ReportInfoAsync(std::string_view title, std::string_view message);
	void ReportErrorAsync(std::string_view title, std::string_view message);
	[[gnu::format(printf, 2, 3)]] void ReportFormattedErrorAsync(std::string_view title, const char* format, ...);
	std::string GetTextFromClipboard();
	// Runs the function on the emulator's CPU thread; with block false it returns without waiting. The
	// bridge has no CPU thread of its own: a request goes to the installed executor
	// (Internal::SetCPUThreadExecutor) and, without one, is a fatal error.
	void RunOnCPUThread(std::function<void()> function, bool block = false);
	void RequestVMShutdown(bool allow_confirm, bool allow_save_state, bool default_save_state);
	using FileSelectorCallback = std::function<void(const std::string& path)>;
	using FileSelectorFilters = std::vector<std::string>;
	void OpenHostFileSelectorAsync(std::string_view title, bool select_directory, FileSelectorCallback callback,
		FileSelectorFilters filters = FileSelectorFilters(), std::string_view initial_directory = {});
	// Byte order over the common prefix; then the shorter is smaller.
	int LocaleSensitiveCompare(std::string_view lhs, std::string_view rhs);
	// The surface the bridge published, or a surfaceless window; always holds a value.
	std::optional<WindowInfo> AcquireRenderWindow(bool recreate_window);

} // namespace Host

namespace InputManager
{
	// The host's keyboard: a key name's code, a code's name and its icon glyph (or null). The bridge has
	// no keyboard of its own and answers none, so keyboard bindings never resolve there.
	std::optional<u32> ConvertHostKeyboardStringToCode(std::string_view str);
	const char* ConvertHostKeyboardCodeToIcon(u32 code);
	std::optional<std::string> ConvertHostKeyboardCodeToString(u32 code);
} // namespace InputManager
