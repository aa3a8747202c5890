// The pause menu over a running game: the header with the game's lines, cover, clock and played time
// on the background draw list, and the column of items at the lower left with its exit and
// achievements sub-menus; and the cover painter the game list shares.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include "common/Path.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/config/Host.h"
#include "wexlo/VMManager.h"
#include "wexlo/gamelist/GameList.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <string>

namespace
{
	using FullscreenUI::MainWindowType;
	using FullscreenUI::PauseSubMenu;
	using ImGuiAdapter::Key;
	using ImGuiFullscreen::FooterItem;
	using ImGuiFullscreen::LayoutScale;

	// The item counts for the None, Exit and Achievements sub-menus, indexed by the PauseSubMenu
	// value. Each must equal the number of Item calls in the matching case of DrawPauseMenu,
	// disabled items included, so a new item means a new count here.
	constexpr std::array<u32, 3> submenu_item_count = {11, 4, 3};

	const char* FSUI_CSTR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// An item's label, which is also its identifier: the icon, a blank and the text.
	std::string Label(const char* icon, const char* text)
	{
		std::string label = fmt::format("{} {}", icon, FSUI_CSTR(text));
		// The cap is 256 bytes, not characters. DrawPauseMenu hashes labels built here to find its
		// first and last items, so both sides get the same cut.
		if (label.size() > 256)
			label.resize(256);
		return label;
	}

	void QueueWindowChanged()
	{
		ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
	}

	// Takes effect on the next frame, because DrawPauseMenu works from the copy of the sub-menu it
	// took at its start. The queued focus reset then puts the selection on the new sub-menu's
	// first item.
	void OpenPauseSubMenu(PauseSubMenu submenu)
	{
		FullscreenUI::Internal::SetCurrentMainWindow(MainWindowType::PauseMenu);
		FullscreenUI::Internal::SetCurrentPauseSubMenu(submenu);
		QueueWindowChanged();
	}

	void ShadowText(ImDrawList* dl, const ImGuiFullscreen::FontSlot& font, const ImVec2& pos, ImU32 colour, const char* text,
		float wrap_width = 0.0f)
	{
		ImGuiFullscreen::AddTextWithShadow(dl, font, pos, colour, text, nullptr, wrap_width, nullptr, IM_COL32(0, 0, 0, 0x40));
	}

	ImVec2 TextSize(const ImGuiFullscreen::FontSlot& font, const char* text, float wrap_width = 0.0f)
	{
		// No width limit is set, so a wrap width of 0 measures the text unwrapped, which is what
		// right-aligned lines need.
		return font.first->CalcTextSizeA(font.second, FLT_MAX, wrap_width, text);
	}

	void DrawMediaIcon(ImDrawList* dl, const char* svg, const ImVec2& min, const ImVec2& max)
	{
		// The icon is a square as wide as the shorter side of the box. A box of 60 by 90 gives a
		// 60 by 60 icon, and without a texture nothing is drawn.
		const float side = std::min(max.x - min.x, max.y - min.y);
		const ImRect rect = ImGuiFullscreen::CenterImage(ImRect(min, max), ImVec2(side, side));
		if (GSTexture* icon = ImGuiFullscreen::GetCachedSvgTexture(svg, ImVec2(side, side), ImGuiFullscreen::SvgScaling::Fit))
			FullscreenUI::DrawListSvgTexture(dl, icon, rect.Min, rect.Max);
	}

	void DrawPauseMenuHeader()
	{
		using namespace ImGuiFullscreen;
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		// The background list lies behind the windows, so the menu column drawn afterwards appears
		// on top of this sheet and text.
		ImDrawList* dl = ImGui::GetBackgroundDrawList();

		ImVec4 sheet = UIBackgroundColor;
		sheet.w = 200.0f / 255.0f;
		dl->AddRectFilled(ImVec2(0.0f, 0.0f), display, ImGui::GetColorU32(sheet));

		ImVec4 text_colour = UIBackgroundTextColor;
		text_colour.w = 1.0f;
		const ImU32 colour = ImGui::GetColorU32(text_colour);
		const float x = LayoutScale(90.0f);
		const float top = LayoutScale(10.0f);
		const float medium_line = g_medium_font.second + LayoutScale(4.0f);

		ShadowText(dl, g_large_font, ImVec2(x, top), colour, FullscreenUI::Internal::GetCurrentGameTitle().c_str());
		float y = top + g_large_font.second + LayoutScale(4.0f);
		const std::string file_name(Path::GetFileName(FullscreenUI::Internal::GetCurrentDiscPath()));
		// Without a file name its line is left out, and the subtitle moves up into its place.
		if (!file_name.empty())
		{
			ShadowText(dl, g_medium_font, ImVec2(x, y), colour, file_name.c_str());
			y += medium_line;
		}
		ShadowText(dl, g_medium_font, ImVec2(x, y), colour, FullscreenUI::Internal::GetCurrentGameSubtitle().c_str());

		float extra = 0.0f;
		{
			// The lock covers both the test and the use of the string, since rp points into the
			// string Achievements owns. The scope ends before the game list's lock is taken, so
			// the two are not held together here.
			const auto lock = Achievements::GetLock();
			if (Achievements::IsActive() && !Achievements::GetRichPresenceString().empty())
			{
				const char* rp = Achievements::GetRichPresenceString().c_str();
				const float wrap = LayoutScale(350.0f);
				ShadowText(dl, g_medium_font, ImVec2(x, y + medium_line), colour, rp, wrap);
				// The height by which the wrapped text exceeds one line, plus two units. The cover
				// grows by it: text on three lines makes the cover two font heights and two units
				// taller than its usual 90.
				extra = TextSize(g_medium_font, rp, wrap).y - g_medium_font.second + LayoutScale(2.0f);
			}
		}

		const ImVec2 cover_min(LayoutScale(10.0f), LayoutScale(10.0f));
		const ImVec2 cover_max(cover_min.x + LayoutScale(60.0f), cover_min.y + LayoutScale(90.0f) + extra);
		{
			// The entry belongs to the game list, so the lock stays held until the cover has been
			// drawn. A path the list does not know gets the disc icon.
			const auto lock = GameList::GetLock();
			if (const GameList::Entry* entry = GameList::GetEntryForPath(FullscreenUI::Internal::GetCurrentDiscPath()))
				FullscreenUI::DrawGameCover(entry, dl, cover_min, cover_max);
			else
				DrawMediaIcon(dl, "fullscreenui/media-cdrom.svg", cover_min, cover_max);
		}

		char clock[256];
		const time_t now = std::time(nullptr);
		struct tm lt = {};
		localtime_r(&now, &lt);
		// strftime returns the number of characters written, or 0 if they do not fit, so the index
		// stays inside the buffer and a failure leaves an empty clock.
		clock[std::strftime(clock, sizeof(clock), "%X", &lt)] = '\0';
		ShadowText(
			dl, g_large_font, ImVec2(display.x - LayoutScale(10.0f) - TextSize(g_large_font, clock).x, top), colour, clock);

		const std::string& serial = FullscreenUI::Internal::GetCurrentDiscSerial();
		if (!serial.empty())
		{
			const std::time_t session = static_cast<std::time_t>(VMManager::GetSessionPlayedTime());
			// The running session is added to the cached total here: a cached 3600 with a session
			// of 600 shows as 4200.
			const std::time_t total = GameList::GetCachedPlayedTimeForSerial(serial) + session;
			// The formats are translated at run time, hence fmt::runtime. A translation has to
			// keep its {} placeholder for the time to appear.
			const std::string lines[2] = {
				fmt::format(fmt::runtime(FSUI_CSTR("This Session: {}")), GameList::FormatTimespan(session, true)),
				fmt::format(fmt::runtime(FSUI_CSTR("All Time: {}")), GameList::FormatTimespan(total, true)),
			};
			float line_y = top + g_large_font.second + LayoutScale(4.0f);
			for (const std::string& line : lines)
			{
				// The text is measured first so that its right edge ends ten units from the
				// display's edge, whatever its length.
				ShadowText(dl, g_medium_font,
					ImVec2(display.x - LayoutScale(10.0f) - TextSize(g_medium_font, line.c_str()).x, line_y), colour,
					line.c_str());
				line_y += medium_line;
			}
		}
	}

	// Must be called every frame for the item to stay visible. It returns true in the frame the
	// item is activated, so callers put it first in their conditions and short-circuiting can't
	// skip the drawing.
	bool Item(const std::string& label, bool enabled = true)
	{
		return ImGuiFullscreen::ActiveButton(
			label.c_str(), false, enabled, ImGuiFullscreen::MENU_BUTTON_HEIGHT_NO_SUMMARY, ImGuiFullscreen::g_large_font);
	}

} // namespace

// The entry must not be null, as its type is read when there is no cover. The caller keeps it
// valid for the call, as the pause menu's header does by holding the game list's lock.
void FullscreenUI::DrawGameCover(const GameList::Entry* entry, ImDrawList* draw_list, const ImVec2& min, const ImVec2& max)
{
	if (GSTexture* cover = GetGameListCover(entry))
	{
		// The cover's own pixel size is passed so that its proportions, not those of the box,
		// shape the drawn image.
		const ImRect rect = ImGuiFullscreen::CenterImage(
			ImRect(min, max), ImVec2(static_cast<float>(cover->GetWidth()), static_cast<float>(cover->GetHeight())));
		draw_list->AddImage(
			cover->GetNativeHandle(), rect.Min, rect.Max, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), IM_COL32(255, 255, 255, 255));
		return;
	}
	DrawMediaIcon(draw_list,
		entry->type == GameList::EntryType::ELF ? "fullscreenui/applications-system.svg" : "fullscreenui/media-cdrom.svg", min,
		max);
}

void FullscreenUI::DrawPauseMenu(MainWindowType /*type*/)
{
	using namespace ImGuiFullscreen;
	DrawPauseMenuHeader();

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const PauseSubMenu submenu = Internal::GetCurrentPauseSubMenu();
	const ImVec2 window_size(LayoutScale(500.0f), LayoutScale(LAYOUT_SCREEN_HEIGHT));
	// The bottom edge sits 34 units above the display's bottom, which leaves room for the footer.
	// The top follows from the height.
	const ImVec2 window_pos(0.0f, display.y - LayoutScale(34.0f) - window_size.y);

	if (BeginFullscreenWindow(window_pos, window_size, "pause_menu", ImVec4(0.0f, 0.0f, 0.0f, 0.0f), 0.0f, ImVec2(10.0f, 10.0f),
			ImGuiWindowFlags_NoBackground))
	{
		const bool reset_focus = ResetFocusHere();
		BeginMenuButtons(submenu_item_count[static_cast<u32>(submenu)], 1.0f, 15.0f, 10.0f, 26.0f);

		// The icon and text of the first and last item of each sub-menu, in the order of the
		// PauseSubMenu values. They must match the first and last Item labels in the switch below,
		// or wrapping and the initial focus would aim at identifiers that no item has.
		static constexpr const char* first_last[3][2][2] = {
			{{"\uF04B", "Resume Game"}, {"\uF011", "Close Game"}},
			{{"\u23CC", "Back To Pause Menu"}, {"\uF011", "Exit Without Saving"}},
			{{"\u23CC", "Back To Pause Menu"}, {"\uF2F2", "Leaderboards"}},
		};
		const auto& ends = first_last[static_cast<u32>(submenu)];
		// Computed inside the window and after BeginMenuButtons, so the identifier stack is the
		// one the items themselves are hashed with.
		const ImGuiID first_id = ImGui::GetID(Label(ends[0][0], ends[0][1]).c_str());
		const ImGuiID last_id = ImGui::GetID(Label(ends[1][0], ends[1][1]).c_str());
		// Makes the column wrap: up on the first item goes to the last, and down on the last to
		// the first. With a popup open the keys belong to the popup, so the menu's selection is
		// left alone.
		if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
		{
			const bool up =
				ImGuiAdapter::IsKeyPressed(Key::GamepadDpadUp, true) || ImGuiAdapter::IsKeyPressed(Key::UpArrow, true);
			const bool down =
				ImGuiAdapter::IsKeyPressed(Key::GamepadDpadDown, true) || ImGuiAdapter::IsKeyPressed(Key::DownArrow, true);
			const ImGuiID nav = GImGui->NavId;
			if (up && nav == first_id)
				ImGui::SetFocusID(last_id, ImGui::GetCurrentWindow());
			else if (down && nav == last_id)
				ImGui::SetFocusID(first_id, ImGui::GetCurrentWindow());
		}
		// Comes after the wrapping so that a reset in the same frame wins.
		if (reset_focus)
			ImGui::SetFocusID(first_id, ImGui::GetCurrentWindow());

		switch (submenu)
		{
			case PauseSubMenu::None:
			{
				// A CRC of 0 counts as having nothing to save for. It disables loading, saving and
				// game properties, and makes Close Game skip the Exit sub-menu, whose purpose is
				// the choice of saving.
				const bool can_save = Internal::GetCurrentDiscCRC() != 0;
				// Hardcore mode forbids loading a state, but saving stays available.
				const bool can_load = can_save && !Achievements::IsHardcoreModeActive();

				if (Item(Label("\uF04B", "Resume Game")) || WantsToCloseMenu())
					ClosePauseMenu();
				if (Item(Label("\uF050", "Toggle Frame Limit")))
				{
					ClosePauseMenu();
					DoToggleFrameLimit();
				}
				// The selector is opened only on a press. If it finds no state it shows a toast
				// and returns false, so the pause menu stays up. On success the main window
				// becomes None and the selector takes its place.
				if (Item(Label("\uF0E2", "Load State"), can_load) && OpenSaveStateSelector(true))
					Internal::SetCurrentMainWindow(MainWindowType::None);
				if (Item(Label("\uF019", "Save State"), can_save) && OpenSaveStateSelector(false))
					Internal::SetCurrentMainWindow(MainWindowType::None);
				if (Item(Label("\uF0AD", "Game Properties"), can_save))
					SwitchToGameSettings();
				if (Item(Label("\uF091", "Achievements"), Achievements::HasAchievementsOrLeaderboards()))
				{
					// Without leaderboards the sub-menu would offer a single destination, so the
					// achievements window opens directly.
					if (Achievements::HasLeaderboards())
						OpenPauseSubMenu(PauseSubMenu::Achievements);
					else
						OpenAchievementsWindow();
				}
				if (Item(Label("\uF030", "Save Screenshot")))
				{
					GSQueueSnapshot(std::string(), 0);
					ClosePauseMenu();
				}
				// The label names the renderer being switched to, and as the label is also the
				// identifier, the item's identity changes with it.
				if (Item(GSIsHardwareRenderer() ? Label("\uF1FC", "Switch To Software Renderer")
												: Label("\uF1FC", "Switch To Hardware Renderer")))
				{
					ClosePauseMenu();
					DoToggleSoftwareRenderer();
				}
				if (Item(Label("\uF51F", "Change Disc")))
					RequestChangeDisc();
				if (Item(Label("\uF1DE", "Settings")))
					SwitchToSettings();
				if (Item(Label("\uF011", "Close Game")))
				{
					// With no CRC there is no state to save, so the shutdown is requested at once
					// without one.
					if (can_save)
						OpenPauseSubMenu(PauseSubMenu::Exit);
					else
						RequestShutdown(false);
				}
				break;
			}

			case PauseSubMenu::Exit:
				// Item comes first so that the button is drawn in every frame; the cancel key is a
				// second way back to the main column.
				if (Item(Label("\u23CC", "Back To Pause Menu")) || WantsToCloseMenu())
					OpenPauseSubMenu(PauseSubMenu::None);
				if (Item(Label("\uE4BB", "Reset System")))
					RequestReset();
				if (Item(Label("\uF0C7", "Exit And Save State")))
					RequestShutdown(true);
				if (Item(Label("\uF011", "Exit Without Saving")))
					RequestShutdown(false);
				break;

			case PauseSubMenu::Achievements:
				if (Item(Label("\u23CC", "Back To Pause Menu")) || WantsToCloseMenu())
					OpenPauseSubMenu(PauseSubMenu::None);
				if (Item(Label("\uF091", "Achievements")))
					OpenAchievementsWindow();
				if (Item(Label("\uF2F2", "Leaderboards")))
					OpenLeaderboardsWindow();
				break;
		}

		EndMenuButtons();
	}
	// Called whether or not BeginFullscreenWindow returned true, unlike EndMenuButtons, which
	// pairs with the call inside the block.
	EndFullscreenWindow();

	if (Achievements::HasAchievementsOrLeaderboards())
		Achievements::DrawPauseMenuOverlays();

	if (IsGamepadInputSource())
	{
		const GamepadGlyphs g = GetGamepadGlyphs();
		// With swapped buttons the confirm and cancel glyphs trade places: Select shows B and
		// Return To Game shows A.
		const bool swap = ImGuiAdapter::GetNavSwapGamepadButtons();
		const std::array items = {FooterItem(g.dpad_up_down, FSUI_CSTR("Change Selection")),
			FooterItem(swap ? g.button_b : g.button_a, FSUI_CSTR("Select")),
			FooterItem(swap ? g.button_a : g.button_b, FSUI_CSTR("Return To Game"))};
		SetFullscreenFooterText(items);
	}
	else
	{
		const std::array items = {FooterItem("\u23F5\u23F7", FSUI_CSTR("Change Selection")),
			FooterItem("\u242E", FSUI_CSTR("Select")), FooterItem("\u242F", FSUI_CSTR("Return To Game"))};
		SetFullscreenFooterText(items);
	}
}
