// The full-screen UI's and its kit's entry points as the layers below them call them. While the
// interface is not initialised each of the frame's calls reads one flag; the interface itself is
// reached through the tables its library installs.
#include "UIEntries.h"

#include "wexlo/GS/GSVMQueries.h"

namespace
{
	// Null until a table is installed. The pointer is borrowed, so the installed table has to
	// outlive every call made through it.
	const FullscreenUI::Internal::Entries* s_entries = nullptr;
	const FullscreenUI::Internal::KitEntries* s_kit = nullptr;
	// Render, HasActiveWindow, ReloadSvgResources and GamepadLayoutChanged test this flag alone
	// and then use s_entries unchecked. It may therefore be true only while a table is installed.
	bool s_initialized = false;
} // namespace

void FullscreenUI::Internal::InstallEntries(const Entries* entries)
{
	s_entries = entries;
}

void FullscreenUI::Internal::InstallKitEntries(const KitEntries* entries)
{
	// Independent of the interface's table and of the initialised flag: the kit's calls work as
	// soon as this pointer is set, even before the interface has started.
	s_kit = entries;
}

void FullscreenUI::Internal::SetInitialized(bool initialized)
{
	s_initialized = initialized;
}

bool FullscreenUI::Initialize()
{
	// A successful start does not set the flag here; that happens through SetInitialized. Without
	// a table the result is false, which callers see as a failed start.
	return s_entries && s_entries->initialize();
}

bool FullscreenUI::IsInitialized()
{
	return s_initialized;
}

bool FullscreenUI::HasActiveWindow()
{
	return s_initialized && s_entries->has_active_window();
}

void FullscreenUI::Shutdown(bool clear_state)
{
	// Tests the table and not the flag, so a shutdown also reaches an interface that is not
	// initialised, for example to drop state with clear_state.
	if (s_entries)
		s_entries->shutdown(clear_state);
}

void FullscreenUI::Render()
{
	if (s_initialized)
		s_entries->render();
}

bool FullscreenUI::ReloadSvgResources()
{
	return s_initialized && s_entries->reload_svg_resources();
}

void FullscreenUI::GamepadLayoutChanged()
{
	if (s_initialized)
		s_entries->apply_layout_settings();
}

// Without the interface linked there is no dialog to show: the on-screen message is the report.
void FullscreenUI::ReportStateLoadError(const std::string& message, std::optional<s32> slot, bool backup)
{
	// The table decides the route, not the initialised flag: an interface that is linked but not
	// started still receives the report and chooses how to show it.
	if (s_entries)
		s_entries->report_state_load_error(message, slot, backup);
	else
		GSGetVMQueries().report_state_load_error(message, slot, backup);
}

void FullscreenUI::ReportStateSaveError(const std::string& message, std::optional<s32> slot)
{
	if (s_entries)
		s_entries->report_state_save_error(message, slot);
	else
		GSGetVMQueries().report_state_save_error(message, slot);
}

void FullscreenUI::CheckForConfigChanges(const WexloConfig& old_config)
{
	if (s_entries)
		s_entries->check_for_config_changes(old_config);
}

void FullscreenUI::OnVMStarted()
{
	if (s_entries)
		s_entries->on_vm_started();
}

void FullscreenUI::OnVMDestroyed()
{
	if (s_entries)
		s_entries->on_vm_destroyed();
}

void FullscreenUI::GameChanged(std::string path, std::string serial, std::string title, u32 disc_crc, u32 crc)
{
	// The strings arrive by value and are moved on, so the table's function owns them and may keep
	// them after this call returns. Without a table they are simply dropped.
	if (s_entries)
		s_entries->game_changed(std::move(path), std::move(serial), std::move(title), disc_crc, crc);
}

void FullscreenUI::OpenPauseMenu()
{
	if (s_entries)
		s_entries->open_pause_menu();
}

void FullscreenUI::OpenAchievementsWindow()
{
	if (s_entries)
		s_entries->open_achievements_window();
}

void FullscreenUI::OpenLeaderboardsWindow()
{
	if (s_entries)
		s_entries->open_leaderboards_window();
}

void FullscreenUI::Kit::SetFont(ImFont* font)
{
	if (s_kit)
		s_kit->set_font(font);
}

bool FullscreenUI::Kit::UpdateLayoutScale()
{
	// False covers both a missing kit and the kit's own answer of false, so a caller cannot tell
	// the two apart.
	return s_kit && s_kit->update_layout_scale();
}

void FullscreenUI::Kit::UpdateFontScale()
{
	if (s_kit)
		s_kit->update_font_scale();
}

void FullscreenUI::Kit::ReportGamepadLayout(InputLayout layout)
{
	if (s_kit)
		s_kit->report_gamepad_layout(layout);
}

std::shared_ptr<GSTexture> FullscreenUI::Kit::LoadTexture(std::string_view path)
{
	// Without the kit the result is an empty pointer, so callers have to test it before drawing.
	return s_kit ? s_kit->load_texture(path) : nullptr;
}

bool FullscreenUI::Kit::InvalidateCachedTexture(const std::string& path)
{
	return s_kit && s_kit->invalidate_cached_texture(path);
}

void FullscreenUI::Kit::AddNotification(
	std::string key, float duration, std::string title, std::string text, std::string badge_path)
{
	if (s_kit)
		s_kit->add_notification(std::move(key), duration, std::move(title), std::move(text), std::move(badge_path));
}

void FullscreenUI::Kit::SetNotificationPosition(float horizontal, float vertical, float direction)
{
	if (s_kit)
		s_kit->set_notification_position(horizontal, vertical, direction);
}

void FullscreenUI::Kit::OpenProgressDialog(const char* str_id, std::string message, s32 min, s32 max, s32 value)
{
	if (s_kit)
		s_kit->open_progress_dialog(str_id, std::move(message), min, max, value);
}

void FullscreenUI::Kit::CloseProgressDialog(const char* str_id)
{
	if (s_kit)
		s_kit->close_progress_dialog(str_id);
}

bool FullscreenUI::Kit::PrettifyInputBinding(SmallStringBase& binding, bool use_icons)
{
	return s_kit && s_kit->prettify_input_binding(binding, use_icons);
}

std::pair<float, float> FullscreenUI::Kit::GetPointerAbsolutePosition(u32 index)
{
	return s_kit ? s_kit->pointer_absolute_position(index) : std::pair<float, float>{0.0f, 0.0f};
}
