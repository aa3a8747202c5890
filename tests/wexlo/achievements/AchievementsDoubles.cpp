#include "tests/wexlo/achievements/AchievementsDoubles.h"

#include "wexlo/achievements/AchievementsState.h"
#include "wexlo/Host.h"
#include "wexlo/ImGui/UIEntries.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/VMManager.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>

#include <utility>

achievements_test::Calls achievements_test::g_calls;
std::function<void()> achievements_test::g_on_presence_update;
bool achievements_test::g_hold_gs_thread = false;

namespace
{
	std::vector<std::function<void()>> s_gs_thread_queue;
}

void achievements_test::DrainGSThread()
{
	std::vector<std::function<void()>> queue = std::exchange(s_gs_thread_queue, {});
	for (std::function<void()>& func : queue)
		func();
}

void achievements_test::Calls::Add(std::string call)
{
	std::lock_guard lock(mutex);
	list.push_back(std::move(call));
}

std::vector<std::string> achievements_test::Calls::Take()
{
	std::lock_guard lock(mutex);
	return std::exchange(list, {});
}

using achievements_test::g_calls;

// The widget kit through the table its own library installs, so that the achievements module's calls
// reach the kit's entry points as in the bridge and are recorded.
namespace
{
	constexpr FullscreenUI::Internal::KitEntries s_kit_entries = {
		.set_font = [](ImFont*) {},
		.update_layout_scale = [] { return false; },
		.update_font_scale = [] {},
		.report_gamepad_layout = [](InputLayout) {},
		.load_texture = [](std::string_view) { return std::shared_ptr<GSTexture>(); },
		.invalidate_cached_texture =
			[](const std::string& path)
		{
			g_calls.Add("InvalidateCachedTexture(" + path + ")");
			return true;
		},
		.add_notification = [](std::string key, float duration, std::string title, std::string text, std::string badge_path)
		{ g_calls.Add(fmt::format("AddNotification({}|{}|{}|{}|{})", key, duration, title, text, badge_path)); },
		.set_notification_position = [](float horizontal, float vertical, float direction)
		{ g_calls.Add(fmt::format("SetNotificationPosition({},{},{})", horizontal, vertical, direction)); },
		.open_progress_dialog = [](const char* str_id, std::string message, s32 min, s32 max, s32 value)
		{ g_calls.Add(fmt::format("OpenProgressDialog({},{},{},{},{})", str_id, message, min, max, value)); },
		.close_progress_dialog = [](const char* str_id) { g_calls.Add(fmt::format("CloseProgressDialog({})", str_id)); },
		.prettify_input_binding = [](SmallStringBase&, bool) { return false; },
		.pointer_absolute_position =
			[](u32) {
				return std::pair<float, float>{0.0f, 0.0f};
			},
	};
	[[maybe_unused]] const bool s_kit_entries_installed = (FullscreenUI::Internal::InstallKitEntries(&s_kit_entries), true);
} // namespace

bool ImGuiManager::InitializeFullscreenUI()
{
	g_calls.Add("InitializeFullscreenUI");
	return true;
}

void ZADA::RunOnGSThread(std::function<void()> func)
{
	g_calls.Add("RunOnGSThread");
	if (achievements_test::g_hold_gs_thread)
		s_gs_thread_queue.push_back(std::move(func));
	else
		func();
}

bool ZADA::IsOpen()
{
	return true;
}

// The machine's sound reset (reached from its hardware pages) ends a video capture on the GS thread;
// no capture runs here.
void ZADA::WaitGS(bool, bool, bool) {}
void GSEndCapture() {}
// The machine's GS registers (reached from its memory map) talk to the GS thread and the GIF unit's
// paths; no GS thread runs here.
void ZADA::ResetGS(bool) {}
void ZADA::PostVsyncStart(bool) {}
void ZADA::SetSoftwareRendering(bool, u8, bool) {}
void ZADA::SetGifUnit(const GifUnitTable*) {}
void ZADA::SendSimpleGSPacket(Command, u32, u32, GIF_PATH) {}
// Nor do the VIF1 window's GS-to-EE downloads.
void ZADA::SetFIFOTransferRegisters(u64, u64, u64) {}
void ZADA::InitAndReadFIFO(u8*, u32) {}

void VMManager::UpdateDiscordPresence(bool new_session)
{
	g_calls.Add(fmt::format("UpdateDiscordPresence({})", new_session));
	if (achievements_test::g_on_presence_update)
		achievements_test::g_on_presence_update();
}

void Host::OnAchievementsRefreshed() {}
void Host::OnAchievementsLoginRequested(int reason)
{
	g_calls.Add(fmt::format("OnAchievementsLoginRequested({})", reason));
}
void Host::OnAchievementsHardcoreModeChanged(bool enabled)
{
	g_calls.Add(fmt::format("OnAchievementsHardcoreModeChanged({})", enabled));
}
void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	g_calls.Add(fmt::format("ReportErrorAsync({},{})", title, message));
}
void Host::RequestVMShutdown(bool, bool, bool) {}
bool Host::CommitBaseSettingChanges()
{
	g_calls.Add("CommitBaseSettingChanges");
	return true;
}
void Host::OnAchievementsLoginSuccess(const char* display_name, u32 points, u32 sc_points, u32 unread_messages)
{
	g_calls.Add(fmt::format("OnAchievementsLoginSuccess({},{},{},{})", display_name, points, sc_points, unread_messages));
}

// The windows live on the GS thread, above the module's client units: their clearing is recorded.
namespace
{
	const Achievements::Internal::WindowEntries s_windows = {
		[] { return false; }, [] { return false; }, [] {}, [] {}, [] { g_calls.Add("ClearUIState"); }};
	const bool s_windows_installed = (Achievements::Internal::InstallWindowEntries(&s_windows), true);
} // namespace
