// The entry points of the full-screen UI and of its widget kit that the layers below them call: the
// renderer's frame, the ImGui manager and its overlays, the VM manager and the achievements module.
// The UI lives in a library above all of them (wexlo/fsui/) and installs the tables these calls go
// through when a program links it; without it each call does nothing (a start fails, a query answers
// false, a state error is the on-screen message).
#pragma once

#include "common/Types.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class GSTexture;
class SmallStringBase;
struct ImFont;
struct WexloConfig;
enum class InputLayout : u8;

namespace FullscreenUI
{
	bool Initialize();
	bool IsInitialized();
	// Whether the interface owns the input: a main window, an overlay window, a capture or one of the
	// kit's choice dialog and file selector is shown.
	bool HasActiveWindow();
	void Shutdown(bool clear_state);
	// One frame of the interface, inside the ImGui frame; returns at once while not initialised.
	void Render();
	bool ReloadSvgResources();
	// The pad's reported layout changed: re-applies the button-layout settings of the base layer while
	// the interface runs (its start applies them for the pad seen by then).
	void GamepadLayoutChanged();
	// A failed load or save of a state, from any thread: a dialog on the GS thread that pauses a running
	// VM until it closes, or, when "UI"/"PromptOnStateLoadSaveFailure" is off or the interface cannot
	// start, the on-screen message.
	void ReportStateLoadError(const std::string& message, std::optional<s32> slot, bool backup);
	void ReportStateSaveError(const std::string& message, std::optional<s32> slot);

	// On the CPU thread, after settings were applied.
	void CheckForConfigChanges(const WexloConfig& old_config);
	// VM events, from the CPU thread; each posts its work to the GS thread.
	void OnVMStarted();
	void OnVMDestroyed();
	void GameChanged(std::string path, std::string serial, std::string title, u32 disc_crc, u32 crc);
	void OpenPauseMenu();
	// The achievements client's two windows as main windows; from any thread, the switch posted to the
	// GS thread.
	void OpenAchievementsWindow();
	void OpenLeaderboardsWindow();

	// What the ImGui manager, the save-state selector and the achievements module ask of the widget
	// kit: its fonts and scale, the pad layout, its texture cache, notifications and progress dialogs.
	namespace Kit
	{
		void SetFont(ImFont* font);
		bool UpdateLayoutScale();
		void UpdateFontScale();
		void ReportGamepadLayout(InputLayout layout);
		std::shared_ptr<GSTexture> LoadTexture(std::string_view path);
		bool InvalidateCachedTexture(const std::string& path);
		void AddNotification(std::string key, float duration, std::string title, std::string text, std::string badge_path);
		void SetNotificationPosition(float horizontal, float vertical, float direction = 1.0f);
		void OpenProgressDialog(const char* str_id, std::string message, s32 min, s32 max, s32 value);
		void CloseProgressDialog(const char* str_id);
		// The host input manager as the kit, which links it, answers for the layers below: a stored
		// binding as shown to the user (false and unchanged without the kit) and the pointer's
		// absolute position for the software cursor ((0, 0) without the kit).
		bool PrettifyInputBinding(SmallStringBase& binding, bool use_icons);
		std::pair<float, float> GetPointerAbsolutePosition(u32 index);
	} // namespace Kit

	namespace Internal
	{
		// The interface's own unit installs this table, the kit's core unit the kit's.
		struct Entries
		{
			bool (*initialize)();
			void (*shutdown)(bool clear_state);
			void (*render)();
			bool (*has_active_window)();
			bool (*reload_svg_resources)();
			void (*apply_layout_settings)();
			void (*report_state_load_error)(const std::string& message, std::optional<s32> slot, bool backup);
			void (*report_state_save_error)(const std::string& message, std::optional<s32> slot);
			void (*check_for_config_changes)(const WexloConfig& old_config);
			void (*on_vm_started)();
			void (*on_vm_destroyed)();
			void (*game_changed)(std::string path, std::string serial, std::string title, u32 disc_crc, u32 crc);
			void (*open_pause_menu)();
			void (*open_achievements_window)();
			void (*open_leaderboards_window)();
		};
		void InstallEntries(const Entries* entries);
		// Set between a successful Initialize and Shutdown.
		void SetInitialized(bool initialized);

		struct KitEntries
		{
			void (*set_font)(ImFont* font);
			bool (*update_layout_scale)();
			void (*update_font_scale)();
			void (*report_gamepad_layout)(InputLayout layout);
			std::shared_ptr<GSTexture> (*load_texture)(std::string_view path);
			bool (*invalidate_cached_texture)(const std::string& path);
			void (*add_notification)(
				std::string key, float duration, std::string title, std::string text, std::string badge_path);
			void (*set_notification_position)(float horizontal, float vertical, float direction);
			void (*open_progress_dialog)(const char* str_id, std::string message, s32 min, s32 max, s32 value);
			void (*close_progress_dialog)(const char* str_id);
			bool (*prettify_input_binding)(SmallStringBase& binding, bool use_icons);
			std::pair<float, float> (*pointer_absolute_position)(u32 index);
		};
		void InstallKitEntries(const KitEntries* entries);
	} // namespace Internal
} // namespace FullscreenUI
