// The full-screen UI as the VM manager's tests see it: a table installed where the UI's own library
// installs its entries, so that each call the VM manager, its hotkeys and its settings make of the UI
// reaches the library's entry points and is written to the one ordered log. No program of these tests
// links the UI itself.
#include "tests/wexlo/vm/VMDoubles.h"

#include "wexlo/ImGui/UIEntries.h"

#include <fmt/format.h>

using vm_test::g_log;

namespace
{
	const char* Flag(bool value)
	{
		return value ? "true" : "false";
	}

	constexpr FullscreenUI::Internal::Entries s_entries = {
		.initialize =
			[]
		{
			g_log.Add("FullscreenUI::Initialize");
			return false;
		},
		.shutdown = [](bool clear_state) { g_log.Add(fmt::format("FullscreenUI::Shutdown({})", Flag(clear_state))); },
		.render = [] { g_log.Add("FullscreenUI::Render"); },
		.has_active_window = [] { return false; },
		.reload_svg_resources = [] { return false; },
		.apply_layout_settings = [] { g_log.Add("FullscreenUI::GamepadLayoutChanged"); },
		.report_state_load_error = [](const std::string& message, std::optional<s32> slot, bool backup)
		{ g_log.Add(fmt::format("FullscreenUI::ReportStateLoadError({},{},{})", message, slot.value_or(-1), Flag(backup))); },
		.report_state_save_error = [](const std::string& message, std::optional<s32> slot)
		{ g_log.Add(fmt::format("FullscreenUI::ReportStateSaveError({},{})", message, slot.value_or(-1))); },
		.check_for_config_changes = [](const WexloConfig&) { g_log.Add("FullscreenUI::CheckForConfigChanges"); },
		.on_vm_started = [] { g_log.Add("FullscreenUI::OnVMStarted"); },
		.on_vm_destroyed = [] { g_log.Add("FullscreenUI::OnVMDestroyed"); },
		.game_changed = [](std::string path, std::string serial, std::string title, u32 disc_crc, u32 crc)
		{ g_log.Add(fmt::format("FullscreenUI::GameChanged({},{},{},{:08X},{:08X})", path, serial, title, disc_crc, crc)); },
		.open_pause_menu = [] { g_log.Add("FullscreenUI::OpenPauseMenu"); },
		.open_achievements_window = [] { g_log.Add("FullscreenUI::OpenAchievementsWindow"); },
		.open_leaderboards_window = [] { g_log.Add("FullscreenUI::OpenLeaderboardsWindow"); },
	};
	[[maybe_unused]] const bool s_entries_installed = (FullscreenUI::Internal::InstallEntries(&s_entries), true);
} // namespace
