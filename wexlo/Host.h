// What the library's emulator code asks of its host for settings and texts: the process-wide
// layered settings view with its lock, accessors for the base layer or all layers, and translated
// texts handed out through a cache so that callers may keep the returned pointers.
#pragma once

#include "common/SmallString.h"
#include "common/Types.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ProgressCallback;
class SettingsInterface;
struct WindowInfo;

namespace Host {

// Every accessor below takes the settings lock itself; hold it only around direct use of
// GetSettingsInterface() or the layers.
std::unique_lock<std::mutex> GetSettingsLock();
std::unique_lock<std::mutex> GetSecretsSettingsLock();

// The layered view of all settings layers (read only).
SettingsInterface* GetSettingsInterface();

std::string GetBaseStringSettingValue(const char* section, const char* key, const char* default_value = "");
SmallStackString<256> GetBaseSmallStringSettingValue(const char* section, const char* key,
                                                     const char* default_value = "");
SmallStackString<64> GetBaseTinyStringSettingValue(const char* section, const char* key,
                                                   const char* default_value = "");
bool GetBaseBoolSettingValue(const char* section, const char* key, bool default_value = false);
int GetBaseIntSettingValue(const char* section, const char* key, int default_value = 0);
float GetBaseFloatSettingValue(const char* section, const char* key, float default_value = 0.0f);
std::vector<std::string> GetBaseStringListSetting(const char* section, const char* key);
void SetBaseBoolSettingValue(const char* section, const char* key, bool value);
void SetBaseStringSettingValue(const char* section, const char* key, const char* value);
bool ContainsBaseSettingValue(const char* section, const char* key);
void RemoveBaseSettingValue(const char* section, const char* key);

// The first layer that holds the key answers.
std::string GetStringSettingValue(const char* section, const char* key, const char* default_value = "");
SmallStackString<256> GetSmallStringSettingValue(const char* section, const char* key,
                                                 const char* default_value = "");
bool GetBoolSettingValue(const char* section, const char* key, bool default_value = false);
int GetIntSettingValue(const char* section, const char* key, int default_value = 0);
std::vector<std::string> GetStringListSetting(const char* section, const char* key);

// The cached, NUL-terminated translation and its length. A pair asked for again gets the same
// pointer, unless the cache filled up and was emptied in between.
std::pair<const char*, u32> LookupTranslationString(std::string_view context, std::string_view msg);
const char* TranslateToCString(std::string_view context, std::string_view msg);
std::string_view TranslateToStringView(std::string_view context, std::string_view msg);
std::string TranslateToString(std::string_view context, std::string_view msg);
// Every "%n" in the message becomes the count; not cached.
std::string TranslatePluralToString(const char* context, const char* msg, const char* disambiguation, int count);

namespace Internal {

SettingsInterface* GetBaseSettingsLayer();
SettingsInterface* GetSecretsSettingsLayer();
SettingsInterface* GetInputSettingsLayer();

// Installed once per process.
void SetBaseSettingsLayer(SettingsInterface* sif);
// The caller holds the settings lock; null removes the layer.
void SetGameSettingsLayer(SettingsInterface* sif, std::unique_lock<std::mutex>& settings_lock);
void SetInputSettingsLayer(SettingsInterface* sif, std::unique_lock<std::mutex>& settings_lock);
// The store of login tokens, installed by the host (null removes it); the caller holds the settings
// lock. Its file is to be readable by the user alone.
void SetSecretsSettingsLayer(SettingsInterface* sif, std::unique_lock<std::mutex>& settings_lock);

// What runs Host::RunOnCPUThread's functions on the CPU thread (a VM driver, a test's queue): it
// takes the function and the block flag. An empty executor removes the installed one.
using CPUThreadExecutor = std::function<void(std::function<void()> function, bool block)>;
void SetCPUThreadExecutor(CPUThreadExecutor executor);
// What InNoGUIMode answers (false unless set).
void SetNoGUIModeForTest(bool no_gui);

// Writes the translation of `msg` into `tbuf` without a terminator and returns its length: 0 for an
// empty message, -1 when it does not fit in `tbuf_space` bytes.
s32 GetTranslatedStringImpl(std::string_view context, std::string_view msg, char* tbuf, size_t tbuf_space);

} // namespace Internal

// "WEXLO <revision> (<operating system version>)", the user agent of the library's HTTP requests.
std::string GetHTTPUserAgent();

// Callbacks that the library's emulator code makes into its host. The bridge implements every one
// of them (bridge/diduziri_host.cpp): most do nothing or answer no.
void LoadSettings(SettingsInterface& si, std::unique_lock<std::mutex>& lock);
void CheckForSettingsChanges();
void SetDefaultUISettings(SettingsInterface& si);
// Saves the base layer when it is kept in a file; false when that save failed.
bool CommitBaseSettingChanges();
void OpenURL(std::string_view url);
void BeginTextInput();
void EndTextInput();
void OnInputDeviceConnected(std::string_view identifier, std::string_view device_name);
void OnInputDeviceDisconnected(std::string_view identifier);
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
// Runs the GS dump replayer's per-frame work: hands its frame and loop counters to the GS thread.
// Defined beside the replayer (wexlo/GSDumpReplayer.cpp).
void PumpMessagesOnCPUThread();
// The surface the bridge published, or a surfaceless window; always holds a value.
std::optional<WindowInfo> AcquireRenderWindow(bool recreate_window);

// On-screen messages, posted from any thread: each is logged at level 3 as "OSD [key]: message"
// ("OSD: message" without a key), then queued until the overlay's next frame takes it over. A message
// with a key replaces the shown message of that key; a removal is an empty message of that key with
// duration 0. An icon message's text is the icon, two spaces and the message.
void AddOSDMessage(std::string message, float duration = 2.0f);
void AddKeyedOSDMessage(std::string key, std::string message, float duration = 2.0f);
void AddIconOSDMessage(std::string key, const char* icon, std::string_view message, float duration = 2.0f);
void RemoveKeyedOSDMessage(std::string key);

struct OSDMessage {
    std::string key; // empty without a key
    std::string text; // an icon message's begins with the icon and two spaces
    std::string icon; // the icon of an icon message, for the queue's readers
    u64 start_time = 0; // timer values (Common::Timer) of when it began to show and began its slide
    u64 move_time = 0;
    float duration = 0.0f; // seconds
    float target_y = -1.0f; // where it slides to and where its slide began; -1 before its first layout
    float last_y = -1.0f;
};

// For tests: the shown messages, then the posted ones as the next frame takes them over (a posted
// message with the key of an earlier one takes its place), each text without its icon; and dropping
// both. Called while the overlay draws no frame.
std::vector<OSDMessage> GetOSDMessages();
void ClearOSDMessages();

namespace Internal {
// The overlay's side of the queue (its frames on the GS thread): the clock of the messages' times
// (a test may set its own; null restores the system timer), the posted messages taken over in the
// order they came, and the shown messages, which only the overlay touches.
void SetOSDTimer(u64 (*now)());
u64 GetOSDTime();
// Calls `take` for each posted message, oldest first, under the queue's lock; empties the queue.
void TakePostedOSDMessages(const std::function<void(OSDMessage&&)>& take);
std::deque<OSDMessage>& GetActiveOSDMessages();
} // namespace Internal

} // namespace Host

namespace InputManager {
// Sets every bound vibration motor to zero.
void PauseVibration();
std::optional<u32> ConvertHostKeyboardStringToCode(std::string_view str);
const char* ConvertHostKeyboardCodeToIcon(u32 code);
std::optional<std::string> ConvertHostKeyboardCodeToString(u32 code);
} // namespace InputManager
