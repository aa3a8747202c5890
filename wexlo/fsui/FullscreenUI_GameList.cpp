// The game list window: the scanned games as a grid of covers or as a list with a details panel,
// sorted by the key the settings name; starting a game, its launch options and the reset of its
// played time; and the cover cache, which asks the game list for each entry's cover file once.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include "common/Path.h"
#include "common/SmallString.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/VMManager.h"
#include "wexlo/gamelist/GameList.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
	using FullscreenUI::MainWindowType;
	using GameList::Entry;
	using ImGuiAdapter::Key;
	using ImGuiFullscreen::FooterItem;
	using ImGuiFullscreen::LayoutScale;

	// Pointers into the game list's own storage. They are good only under the list's lock, and
	// DrawGameListWindow refreshes them under that lock before a view uses them.
	std::vector<const Entry*> s_game_list_sorted_entries;
	// The entries in the game list's own order at the last sort, kept to tell whether the list has
	// changed since.
	std::vector<const Entry*> s_last_unsorted_entries;
	// The paths those entries had: the game list keeps its entries by value, so a rescan that removes
	// one moves the others into its place and the pointers alone would not tell.
	std::vector<std::string> s_last_unsorted_paths;
	// -1 is none of the sort keys GameListEntryBefore knows. ClearGameListCaches puts it back so
	// that the next draw does not take the old order for a current one.
	int s_last_sort = -1;
	bool s_last_reverse = false;
	bool s_last_prefer_english = false;
	// Counts the sorts that really ran, not the calls that found the order still current. Clearing
	// the caches leaves it alone.
	u64 s_sort_count = 0;
	// Entry path to cover path; an empty cover path is an entry known to have none.
	std::unordered_map<std::string, std::string> s_cover_image_map;
	// The entry whose details the list's right column shows; only valid under the game list's lock,
	// and only for the frame that set it.
	const Entry* s_selected_entry = nullptr;

	const char* FSUI_CSTR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	std::string Label(const char* icon, const char* text)
	{
		return fmt::format("{} {}", icon, FSUI_CSTR(text));
	}

	// Changes the window for later draws only: the callers here go on and finish drawing the
	// current frame.
	void SwitchMainWindow(MainWindowType type)
	{
		FullscreenUI::Internal::SetCurrentMainWindow(type);
		ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
	}

	// Without repeat a held key counts once, which keeps the view from flipping back and forth
	// while F1 is down.
	bool Pressed(Key key, bool repeat = false)
	{
		return ImGuiAdapter::IsKeyPressed(key, repeat);
	}

	// The footer has to name the button that really confirms, so the glyph follows the swapped
	// confirm and cancel setting; CancelGlyph is the mirror image.
	const char* ConfirmGlyph(const ImGuiFullscreen::GamepadGlyphs& g)
	{
		return ImGuiAdapter::GetNavSwapGamepadButtons() ? g.button_b : g.button_a;
	}
	const char* CancelGlyph(const ImGuiFullscreen::GamepadGlyphs& g)
	{
		return ImGuiAdapter::GetNavSwapGamepadButtons() ? g.button_a : g.button_b;
	}
	// The same idea for the north and west face buttons on pads where these two are exchanged.
	const char* NorthGlyph(const ImGuiFullscreen::GamepadGlyphs& g)
	{
		return ImGuiManager::IsGamepadNorthWestSwapped() ? g.button_x : g.button_y;
	}
	const char* WestGlyph(const ImGuiFullscreen::GamepadGlyphs& g)
	{
		return ImGuiManager::IsGamepadNorthWestSwapped() ? g.button_y : g.button_x;
	}

	// The title the list shows: the English one when preferred and known.
	const std::string& DisplayTitle(const Entry* entry)
	{
		// Returns a reference into the entry, so the result must not outlive it.
		return (FullscreenUI::Internal::PreferEnglishGameTitles() && !entry->title_en.empty()) ? entry->title_en : entry->title;
	}

	// The title the sort breaks ties with.
	const std::string& SortTitle(const Entry* entry, bool prefer_english)
	{
		// The order of choice is the English title when preferred and known, then the sort title,
		// then the plain title. Without the preference, an entry titled "The Game" with the sort
		// title "Game, The" sorts under G.
		if (prefer_english && !entry->title_en.empty())
			return entry->title_en;
		return entry->title_sort.empty() ? entry->title : entry->title_sort;
	}

	template <typename T>
	int ThreeWay(const T& a, const T& b)
	{
		// Needs only operator< and avoids subtraction, which would wrap for unsigned values: 3
		// minus 5 as u32 is a huge positive number.
		return (a < b) ? -1 : ((b < a) ? 1 : 0);
	}

	// Case-insensitive over the shorter length: a file title that is a prefix of another ties with it.
	int CompareFileTitles(std::string_view a, std::string_view b)
	{
		const size_t n = std::min(a.size(), b.size());
		for (size_t i = 0; i < n; i++)
		{
			// tolower is undefined for negative values other than EOF, and a plain char may be
			// negative for bytes above 127, hence the cast.
			const int ca = std::tolower(static_cast<unsigned char>(a[i]));
			const int cb = std::tolower(static_cast<unsigned char>(b[i]));
			if (ca != cb)
				return ca < cb ? -1 : 1;
		}
		// "Game" and "Game (Disc 2)" end up here as a tie, and GameListEntryBefore then decides by
		// title.
		return 0;
	}

	// Rebuilds and sorts the entry list only when the sort settings, the title preference or the
	// list itself have changed. DrawGameListWindow already holds the list's lock when it calls
	// this, so the lock has to allow the same thread to take it twice.
	void PopulateGameListEntryList()
	{
		const int sort = Host::GetBaseIntSettingValue("UI", "FullscreenUIGameSort", 0);
		const bool reverse = Host::GetBaseBoolSettingValue("UI", "FullscreenUIGameSortReverse", false);
		const bool prefer_english = FullscreenUI::Internal::PreferEnglishGameTitles();
		// One lock for the whole walk: this runs every frame, over every entry.
		const auto list_lock = GameList::GetLock();
		const std::span<const Entry> entries = GameList::GetEntries(list_lock);
		const u32 count = static_cast<u32>(entries.size());

		// The cheap tests come first, and the equal count is also what keeps the indexing in the
		// loop below within the saved vectors.
		if (sort == s_last_sort && reverse == s_last_reverse && prefer_english == s_last_prefer_english &&
			count == s_last_unsorted_entries.size())
		{
			bool same = true;
			for (u32 i = 0; i < count && same; i++)
			{
				// Address and path are what counts as a change here; the values the sort uses are
				// not compared.
				const Entry* entry = &entries[i];
				same = entry == s_last_unsorted_entries[i] && entry->path == s_last_unsorted_paths[i];
			}
			if (same)
				return;
		}

		s_last_sort = sort;
		s_last_reverse = reverse;
		s_last_prefer_english = prefer_english;
		s_last_unsorted_entries.resize(count);
		s_game_list_sorted_entries.resize(count);
		s_last_unsorted_paths.resize(count);
		for (u32 i = 0; i < count; i++)
		{
			// Both lists start in the game list's order. The first stays that way for the next
			// comparison, and the second is then sorted.
			s_last_unsorted_entries[i] = s_game_list_sorted_entries[i] = &entries[i];
			s_last_unsorted_paths[i] = s_last_unsorted_entries[i]->path;
		}

		// File titles that tie on a common prefix do not make a strict weak order ("ab" ties with
		// "abc" and "abd", which do not tie), and an introsort may then run off the range; a merge
		// sort only ever compares elements inside it.
		std::stable_sort(s_game_list_sorted_entries.begin(), s_game_list_sorted_entries.end(),
			[sort, reverse, prefer_english](const Entry* a, const Entry* b)
			{ return FullscreenUI::Internal::GameListEntryBefore(a, b, sort, reverse, prefer_english); });
		s_sort_count++;
	}

	// Starts an entry: its resume state first, when the selector offers one.
	void StartEntry(const Entry* entry)
	{
		if (!FullscreenUI::OpenLoadStateSelectorForGameResume(entry))
			FullscreenUI::DoStartPath(entry->path);
	}

	// Looks at the last ImGui item, so it must be called before another item is submitted after
	// the row. The hover test covers the keys too: key presses are not tied to a row, and without
	// it each drawn entry would answer the same press.
	bool OptionsRequested(bool hovered)
	{
		return hovered && (ImGui::IsItemClicked(ImGuiMouseButton_Right) || Pressed(Key::GamepadFaceLeft) || Pressed(Key::F3));
	}

	void DrawNoCoverIcon(const Entry* entry, ImDrawList* dl, const ImVec2& min, const ImVec2& max)
	{
		// The icon is square and takes the shorter side: an area of 34 by 50 gets a 34 by 34 icon
		// in its centre.
		const float side = std::min(max.x - min.x, max.y - min.y);
		const ImRect rect = ImGuiFullscreen::CenterImage(ImRect(min, max), ImVec2(side, side));
		// A null entry is allowed and gets the disc picture, which the details panel uses when no
		// game is selected.
		const char* svg = entry && entry->type == GameList::EntryType::ELF ? "fullscreenui/applications-system.svg"
																		   : "fullscreenui/media-cdrom.svg";
		if (GSTexture* icon = ImGuiFullscreen::GetCachedSvgTexture(svg, ImVec2(side, side), ImGuiFullscreen::SvgScaling::Fit))
			FullscreenUI::DrawListSvgTexture(dl, icon, rect.Min, rect.Max);
	}

	// A text cut with "…" to fit `width` in the current font.
	std::string Ellipsise(const std::string& text, float width)
	{
		if (ImGui::CalcTextSize(text.c_str()).x <= width)
			return text;
		constexpr const char* ellipsis = "\u2026";
		const float ellipsis_width = ImGui::CalcTextSize(ellipsis).x;
		size_t length = text.size();
		// Drops characters from the end until the rest fits together with the ellipsis. With
		// letters and ellipsis each 10 wide and a width of 45, "abcdef" is tried at five, four and
		// three letters, and "abc" fits with 30 plus 10.
		while (length > 0)
		{
			// Cut at a character boundary of UTF-8.
			do
				length--;
			while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80);
			if (ImGui::CalcTextSize(text.data(), text.data() + length).x + ellipsis_width <= width)
				break;
		}
		// When not even one character fits, length reaches 0 and the result is the ellipsis alone.
		return text.substr(0, length) + ellipsis;
	}

	// While an overlay element is open, the close press belongs to it and must not leave the game
	// list as well.
	bool CloseRequested()
	{
		return !FullscreenUI::Internal::IsOverlayElementOpen() && ImGuiFullscreen::WantsToCloseMenu();
	}

	void DrawGameList(const ImVec2& heading_size)
	{
		using namespace ImGuiFullscreen;
		// ImGui's style is shared by all windows, so the background colour is put back on both
		// ways out of this method.
		const ImVec4 saved_background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
		ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = UIBackgroundColor;
		if (!BeginFullscreenColumns(nullptr, heading_size.y, true, true))
		{
			// The End call is made even though Begin returned false; the column windows below
			// follow the same rule.
			EndFullscreenColumns();
			ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = saved_background;
			return;
		}
		if (CloseRequested())
			SwitchMainWindow(MainWindowType::Landing);

		const Entry* selected = nullptr;
		if (BeginFullscreenColumnWindow(0.0f, -530.0f, "game_list_entries", UIBackgroundColor))
		{
			ResetFocusHere();
			BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

			const ImVec2 pad = ImGui::GetStyle().FramePadding;
			// The clipper places rows by this height alone, so it must agree with the 50 units
			// plus padding that MenuButtonFrame uses for a row.
			const float row_height = LayoutScale(50.0f) + 2.0f * pad.y;
			const float cover_w = LayoutScale(34.0f), cover_h = LayoutScale(50.0f);
			ImGuiListClipper clipper;
			// Only the rows the clipper asks for are laid out, which keeps the cost of a frame
			// from growing with the number of games.
			clipper.Begin(static_cast<int>(s_game_list_sorted_entries.size()), row_height);
			while (clipper.Step())
			{
				for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; i++)
				{
					const Entry* entry = s_game_list_sorted_entries[static_cast<size_t>(i)];
					bool visible = false, hovered = false;
					ImRect bb;
					// The path serves as the row's ID because two entries may well share a title.
					bool pressed = MenuButtonFrame(entry->path.c_str(), true, 50.0f, &visible, &hovered, &bb, 0, 0.7f);
					const std::string& title = DisplayTitle(entry);
					const std::string file_name(Path::GetFileName(entry->path));
					const char* region = GameList::RegionToString(entry->region, true);
					const std::string summary = entry->serial.empty()
						? fmt::format("{} - {}", region, file_name)
						: fmt::format("{} - {} - {}", entry->serial, region, file_name);
					// Recorded before the visibility test, so a row that the clipper steps over
					// but that is not visible is still reported.
					RecordMenuRow(entry->path, title.c_str(), summary.c_str(), nullptr, true, false, pressed);
					if (!visible)
						continue;

					ImDrawList* dl = ImGui::GetWindowDrawList();
					FullscreenUI::DrawGameCover(entry, dl, bb.Min, ImVec2(bb.Min.x + cover_w, bb.Min.y + cover_h));

					const float text_x = bb.Min.x + cover_w + LayoutScale(15.0f);
					const ImRect title_bb(ImVec2(text_x, bb.Min.y), ImVec2(bb.Max.x, bb.Min.y + g_large_font.second));
					PushFont(g_large_font);
					RenderTextClippedWithShadow(title_bb.Min, title_bb.Max, title.c_str(), title.c_str() + title.size(), nullptr,
						ImVec2(0.0f, 0.0f), &title_bb);
					PopFont();
					const ImRect summary_bb(ImVec2(text_x, title_bb.Max.y + LayoutScale(4.0f)), ImVec2(bb.Max.x, bb.Max.y));
					PushFont(g_medium_font);
					RenderTextClippedWithShadow(summary_bb.Min, summary_bb.Max, summary.c_str(), summary.c_str() + summary.size(),
						nullptr, ImVec2(0.0f, 0.0f), &summary_bb);
					PopFont();

					if (pressed)
						StartEntry(entry);
					else if (OptionsRequested(hovered))
						FullscreenUI::HandleGameListOptions(entry);
					// The last hovered row wins. The result is carried into s_selected_entry only
					// after the list column has ended.
					if (hovered)
						selected = entry;
				}
			}
			EndMenuButtons();
		}
		EndFullscreenColumnWindow();

		// The selection stays with the last entry the user was on while the pointer is elsewhere; a
		// changed list forgets it.
		if (selected)
			s_selected_entry = selected;
		else if (std::find(s_game_list_sorted_entries.begin(), s_game_list_sorted_entries.end(), s_selected_entry) ==
			s_game_list_sorted_entries.end())
			s_selected_entry = nullptr;
		// From here on this is the kept selection, which may come from an earlier frame, and it is
		// null when there is none.
		selected = s_selected_entry;

		if (BeginFullscreenColumnWindow(-530.0f, 0.0f, "game_list_info", UIPrimaryDarkColor))
		{
			const float column_width = ImGui::GetWindowWidth();
			// The height set aside for the text under the cover. At a layout scale of 1 it is 24 +
			// 22 + 16 + 14 + 7 * 22 = 230.
			const float text_block = 2.0f * LayoutScale(12.0f) + LayoutScale(22.0f) + 2.0f * LayoutScale(8.0f) +
				LayoutScale(14.0f) + 7.0f * (LayoutScale(14.0f) + LayoutScale(8.0f));
			const float cover_width = LayoutScale(275.0f);
			// The cover gives way to the text. At a scale of 1, a window 800 high gives the full
			// 400, one of 600 gives 600 - 230 - 40 = 330, and below 270 the cover shrinks to 0
			// instead of going negative.
			const float cover_height =
				std::max(0.0f, std::min(LayoutScale(400.0f), ImGui::GetWindowHeight() - text_block - 2.0f * LayoutScale(20.0f)));
			const ImVec2 cover_pos(LayoutScale(128.0f), LayoutScale(20.0f));
			ImGui::SetCursorPos(cover_pos);
			if (selected)
			{
				FullscreenUI::DrawGameCover(selected, ImVec2(cover_width, cover_height));
			}
			else
			{
				const ImVec2 min = ImGui::GetCursorScreenPos();
				DrawNoCoverIcon(nullptr, ImGui::GetWindowDrawList(), min, ImVec2(min.x + cover_width, min.y + cover_height));
			}

			const float text_x = LayoutScale(50.0f);
			const float wrap = LayoutScale(490.0f);
			// The text's position is set from the cover's height, so it starts at the same place
			// whether a cover, an icon or nothing was drawn above it.
			ImGui::SetCursorPos(ImVec2(text_x, 2.0f * LayoutScale(20.0f) + cover_height));
			ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, LayoutScale(8.0f)));
			PushPrimaryColor();
			ImGui::PushTextWrapPos(text_x + wrap);
			const auto centred = [column_width](const std::string& text)
			{
				// Measured in the font that is current at the call, so callers push their font
				// first. Text wider than the column starts at its left edge rather than outside
				// it.
				const float width = ImGui::CalcTextSize(text.c_str()).x;
				ImGui::SetCursorPosX(std::max(0.0f, (column_width - width) / 2.0f));
				ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
			};
			if (selected)
			{
				PushFont(g_large_font);
				// The large font has to be pushed already, because Ellipsise measures with the
				// current one.
				centred(Ellipsise(DisplayTitle(selected), column_width));
				PopFont();
				PushFont(g_medium_font);
				centred(selected->serial);
				ImGui::Dummy(ImVec2(0.0f, LayoutScale(12.0f)));
				PopFont();
				FullscreenUI::Internal::DrawGameListDetails(selected);
			}
			else
			{
				PushFont(g_large_font);
				centred(FSUI_CSTR("No Game Selected"));
				PopFont();
			}
			ImGui::PopTextWrapPos();
			PopPrimaryColor();
			ImGui::PopStyleVar();
		}
		EndFullscreenColumnWindow();

		EndFullscreenColumns();
		ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = saved_background;
	}

	void DrawGameGrid(const ImVec2& heading_size)
	{
		using namespace ImGuiFullscreen;
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		// The height leaves out the heading above and 34 units at the bottom of the display.
		if (BeginFullscreenWindow(ImVec2(0.0f, heading_size.y),
				ImVec2(display.x, display.y - heading_size.y - LayoutScale(34.0f)), "game_grid", UIBackgroundColor))
		{
			if (CloseRequested())
				SwitchMainWindow(MainWindowType::Landing);
			ResetFocusHere();
			BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

			const ImGuiStyle& style = ImGui::GetStyle();
			ImGuiWindow* window = ImGui::GetCurrentWindow();
			const FullscreenUI::Internal::GameGridLayout grid =
				FullscreenUI::Internal::ComputeGameGridLayout(ImGui::GetWindowWidth());
			const float cover_height = grid.cover_height;
			// A cell holds the cover, a space of 10 units, one line of the medium font and the
			// frame padding at top and bottom. The line's height is reserved even when titles are
			// off.
			const ImVec2 item_size(grid.cell_width - grid.gap,
				g_medium_font.second + LayoutScale(10.0f) + 2.0f * style.FramePadding.y + cover_height);
			const bool show_titles = Host::GetBaseBoolSettingValue("UI", "FullscreenUIShowGameGridTitles", true);

			const size_t count = s_game_list_sorted_entries.size();
			const u32 columns = grid.columns;
			// Rounds up so that a partly filled last row counts: 10 games in 4 columns give (10 +
			// 3) / 4 = 3 rows. Zero columns give zero rows and avoid a division by zero.
			const size_t rows = columns ? (count + columns - 1) / columns : 0;
			ImGuiListClipper clipper;
			// The step includes the gap because each row after the first is moved down by it; a
			// step without it would make the clipper pick the wrong rows.
			clipper.Begin(static_cast<int>(rows), item_size.y + grid.gap);
			while (clipper.Step())
			{
				for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; row++)
				{
					for (u32 column = 0; column < columns; column++)
					{
						// The last row may end early: with 10 games in 4 columns, row 2 has
						// indices 8 and 9, and index 10 ends the loop.
						const size_t index = static_cast<size_t>(row) * columns + column;
						if (index >= count)
							break;
						const Entry* entry = s_game_list_sorted_entries[index];
						if (column == 0)
							ImGui::SetCursorPos(ImVec2(grid.left_margin, ImGui::GetCursorPosY() + (row > 0 ? grid.gap : 0.0f)));
						else
							ImGui::SameLine(grid.left_margin + static_cast<float>(column) * grid.cell_width);

						// Built from the path, as in the list view, so entries with equal titles
						// remain separate items.
						const ImGuiID id = window->GetID(entry->path.c_str(), entry->path.c_str() + entry->path.size());
						const ImVec2 pos = window->DC.CursorPos;
						const ImRect bb(pos, ImVec2(pos.x + item_size.x, pos.y + item_size.y));
						// Advances the layout before ItemAdd may reject the cell, so a clipped
						// cell still takes up its space and its neighbours stay in place.
						ImGui::ItemSize(item_size);
						const std::string& title = DisplayTitle(entry);
						if (!ImGui::ItemAdd(bb, id))
							continue;

						bool hovered = false, held = false;
						bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
						RecordMenuRow(entry->path, title.c_str(), nullptr, nullptr, true, false, pressed);
						if (hovered)
						{
							// Makes the hovered border pulse. The factor 1.1 with the cap holds it
							// at full strength around each peak: a sine of 0.95 gives 1.045, which
							// is cut to 1.
							const float t = static_cast<float>(std::min(std::abs(std::sin(ImGui::GetTime() * 0.75) * 1.1), 1.0));
							ImGui::PushStyleColor(ImGuiCol_Border, ImGui::GetColorU32(ImGuiCol_Border, t));
							DrawMenuButtonFrame(bb.Min, bb.Max,
								ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered, 0.7f), true,
								LayoutScale(6.0f));
							ImGui::PopStyleColor();
						}

						const ImRect inner(ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y),
							ImVec2(bb.Max.x - style.FramePadding.x, bb.Max.y - style.FramePadding.y));
						FullscreenUI::DrawGameCover(entry, window->DrawList, inner.Min,
							ImVec2(inner.Min.x + grid.cover_width, inner.Min.y + cover_height));
						if (show_titles)
						{
							const ImRect title_bb(
								ImVec2(inner.Min.x, inner.Min.y + cover_height + LayoutScale(10.0f)), inner.Max);
							PushFont(g_medium_font);
							// The width is that of the padded cell and the medium font is already
							// pushed, so the cut matches what is drawn.
							const std::string shown = Ellipsise(title, title_bb.GetWidth());
							RenderTextClippedWithShadow(title_bb.Min, title_bb.Max, shown.c_str(), shown.c_str() + shown.size(),
								nullptr, ImVec2(0.5f, 0.0f), &title_bb);
							PopFont();
						}

						if (pressed)
							StartEntry(entry);
						else if (OptionsRequested(hovered))
							FullscreenUI::HandleGameListOptions(entry);
					}
				}
			}
			EndMenuButtons();
		}
		EndFullscreenWindow();
	}

	void DrawGameListFooter()
	{
		// The hints follow the input device in use. The actions they name are the ones polled in
		// DrawGameListWindow and OptionsRequested, so a changed key or button there needs a change
		// here.
		if (ImGuiFullscreen::IsGamepadInputSource())
		{
			const ImGuiFullscreen::GamepadGlyphs g = ImGuiFullscreen::GetGamepadGlyphs();
			const std::array items = {FooterItem(g.dpad, FSUI_CSTR("Select Game")),
				FooterItem(g.button_select, FSUI_CSTR("Cover Downloader")), FooterItem(g.button_start, FSUI_CSTR("Settings")),
				FooterItem("\u21B2", FSUI_CSTR("Refresh List")), FooterItem(NorthGlyph(g), FSUI_CSTR("Change View")),
				FooterItem(WestGlyph(g), FSUI_CSTR("Launch Options")), FooterItem(ConfirmGlyph(g), FSUI_CSTR("Start Game")),
				FooterItem(CancelGlyph(g), FSUI_CSTR("Back"))};
			ImGuiFullscreen::SetFullscreenFooterText(items);
		}
		else
		{
			const std::array items = {FooterItem("\u23F5\u23F7\u23F4\u23F6", FSUI_CSTR("Select Game")),
				FooterItem("\u2460", FSUI_CSTR("Change View")), FooterItem("\u2461", FSUI_CSTR("Settings")),
				FooterItem("\u2462", FSUI_CSTR("Launch Options")), FooterItem("\u2463", FSUI_CSTR("Cover Downloader")),
				FooterItem("\u2464", FSUI_CSTR("Refresh List")), FooterItem("\u242E", FSUI_CSTR("Start Game")),
				FooterItem("\u242F", FSUI_CSTR("Back"))};
			ImGuiFullscreen::SetFullscreenFooterText(items);
		}
	}

	// Called from the answer to the options dialog, so it works on copied values and not on an
	// entry, which a rescan may have removed by then.
	void ConfirmResetPlayTime(const std::string& serial, const std::string& title, std::time_t played)
	{
		// A translation has to keep the three placeholders, which are filled with title, serial
		// and time in this order. Empty titles and serials get a wording of their own, so the
		// message does not show blank quotes or brackets.
		const std::string message =
			fmt::format(fmt::runtime(FSUI_CSTR(
							"Are you sure you want to reset the play time for '{}' ({})?\n\nYour current play time is {}.\n\n"
							"This action cannot be undone.")),
				title.empty() ? FSUI_CSTR("empty title") : title.c_str(),
				serial.empty() ? FSUI_CSTR("no serial") : serial.c_str(), GameList::FormatTimespan(played, true));
		// The callback holds its own copy of the serial, since the answer comes after this method
		// has returned.
		ImGuiFullscreen::OpenConfirmMessageDialog(
			Label("\uF2F2", "Confirm Reset"), message,
			[serial](bool result)
			{
				if (result)
					GameList::ClearPlayedTimeForSerial(serial);
			},
			false, fmt::format("\uF00C {}", FSUI_CSTR("Yes")), fmt::format("\uF00D {}", FSUI_CSTR("No")));
	}
} // namespace

// Orders by the chosen key and then by title. Two entries equal in both give false in either
// direction, as std::stable_sort requires, and so keep the game list's order.
bool FullscreenUI::Internal::GameListEntryBefore(const Entry* a, const Entry* b, int sort, bool reverse, bool prefer_english)
{
	int key = 0;
	switch (sort)
	{
		case 0: key = ThreeWay(static_cast<int>(a->type), static_cast<int>(b->type)); break;
		case 1: key = a->serial.compare(b->serial); break;
		case 3: key = CompareFileTitles(Path::GetFileTitle(a->path), Path::GetFileTitle(b->path)); break;
		case 4: key = ThreeWay(a->crc, b->crc); break;
		case 5: key = ThreeWay(a->total_played_time, b->total_played_time); break;
		// Most recent first.
		case 6: key = ThreeWay(b->last_played_time, a->last_played_time); break;
		case 7: key = ThreeWay(static_cast<u64>(a->total_size), static_cast<u64>(b->total_size)); break;
		// Key 2 and unknown values leave key at 0, so the order is by title alone.
		default: break;
	}
	// Reversing turns the comparison round rather than the finished list, so full ties keep the
	// game list's order in both directions.
	if (key != 0)
		return reverse ? key > 0 : key < 0;
	const int title = Host::LocaleSensitiveCompare(SortTitle(a, prefer_english), SortTitle(b, prefer_english));
	return reverse ? title > 0 : title < 0;
}

FullscreenUI::Internal::GameGridLayout FullscreenUI::Internal::ComputeGameGridLayout(float window_width)
{
	GameGridLayout grid;
	grid.cell_width = LayoutScale(256.0f);
	grid.gap = LayoutScale(20.0f);
	// At a layout scale of 1 with a horizontal frame padding of 10, the cover is 256 - 20 - 20 =
	// 216 wide and about 287 high.
	grid.cover_width = grid.cell_width - grid.gap - 2.0f * ImGui::GetStyle().FramePadding.x;
	grid.cover_height = 1.33f * grid.cover_width;
	// Only whole cells count: a window of 1366 with cells of 256 gives 5 columns. A cell width of
	// 0 gives 0 columns, and DrawGameGrid then draws no rows.
	grid.columns = grid.cell_width > 0.0f ? static_cast<u32>(std::max(0.0f, std::floor(window_width / grid.cell_width))) : 0u;
	// The space left over is split between both sides: (1366 - 5 * 256) / 2 = 43.
	grid.left_margin = (window_width - static_cast<float>(grid.columns) * grid.cell_width) / 2.0f;
	return grid;
}

std::vector<std::string> FullscreenUI::Internal::GetGameListDetailLines(const GameList::Entry* entry)
{
	// DrawGameListDetails relies on these positions: the region label is at index 2 and the
	// compatibility label at 4, each directly followed by its value. A line added before or
	// between them means changing the indices there.
	return {
		fmt::format(fmt::runtime(FSUI_CSTR("File: {}")), Path::GetFileName(entry->path)),
		fmt::format(fmt::runtime(FSUI_CSTR("CRC: {:08X}")), entry->crc),
		FSUI_CSTR("Region: "),
		fmt::format(" ({})", GameList::RegionToString(entry->region, true)),
		FSUI_CSTR("Compatibility: "),
		fmt::format(" ({})", GameList::EntryCompatibilityRatingToString(entry->compatibility_rating, true)),
		fmt::format(fmt::runtime(FSUI_CSTR("Time Played: {}")), GameList::FormatTimespan(entry->total_played_time)),
		fmt::format(fmt::runtime(FSUI_CSTR("Last Played: {}")), GameList::FormatTimestamp(entry->last_played_time)),
		fmt::format(fmt::runtime(FSUI_CSTR("Size: {:.2f} MB")), static_cast<double>(entry->total_size) / 1048576.0),
	};
}

void FullscreenUI::Internal::DrawGameListDetails(const GameList::Entry* entry)
{
	using namespace ImGuiFullscreen;
	const std::vector<std::string> lines = GetGameListDetailLines(entry);
	const float x = LayoutScale(50.0f);
	const auto text = [](const std::string& line) { ImGui::TextUnformatted(line.c_str(), line.c_str() + line.size()); };
	// Continues the line just drawn with an image and then the value. Without a texture the value
	// follows the label directly.
	const auto image_then = [&text](GSTexture* texture, const ImVec2& size, const std::string& line)
	{
		ImGui::SameLine(0.0f, 0.0f);
		if (texture)
		{
			DrawSvgTexture(texture, size);
			ImGui::SameLine(0.0f, 0.0f);
		}
		text(line);
	};

	PushFont(g_medium_font);
	for (size_t i = 0; i < lines.size(); i++)
	{
		ImGui::SetCursorPosX(x);
		text(lines[i]);
		if (i == 2)
		{
			const std::string flag = fmt::format("icons/flags/{}.svg", GameList::RegionToFlagFilename(entry->region));
			const ImVec2 flag_size = LayoutScale(23.0f, 16.0f);
			// The ++i takes the value line along with its label, so the loop does not draw it
			// again on a line of its own.
			image_then(GetCachedSvgTextureAsync(flag, flag_size, SvgScaling::Fit), flag_size, lines[++i]);
		}
		else if (i == 4)
		{
			const u32 rating = static_cast<u32>(entry->compatibility_rating);
			// A rating of 0 has no stars. Others are shifted by one, so rating 1 uses texture 0;
			// without the test, 0 - 1 would wrap to a huge index.
			image_then(rating != 0 ? GetStarTexture(rating - 1) : nullptr, LayoutScale(64.0f, 16.0f), lines[++i]);
		}
	}
	PopFont();
}

// Gives code outside this namespace access to Ellipsise; the result depends on the font that is
// current at the call.
std::string FullscreenUI::Internal::FitTextWithEllipsis(const std::string& text, float width)
{
	return Ellipsise(text, width);
}

const std::vector<const GameList::Entry*>& FullscreenUI::Internal::GetSortedGameListEntries()
{
	// This is the live vector and not a copy: the next sort changes it, and the entries it points
	// to may be used only under the game list's lock.
	return s_game_list_sorted_entries;
}
u64 FullscreenUI::Internal::GetGameListSortCount()
{
	return s_sort_count;
}
const GameList::Entry* FullscreenUI::Internal::GetSelectedGameListEntry()
{
	return s_selected_entry;
}

// The result has three cases: no value when the entry was not looked up since the last clear, an
// empty string when it is known to have no cover, and otherwise the cover's path.
std::optional<std::string> FullscreenUI::Internal::GetCachedCoverPath(const std::string& entry_path)
{
	const auto it = s_cover_image_map.find(entry_path);
	return it == s_cover_image_map.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Drops only the remembered paths, so the next draw asks the game list for each shown cover again;
// the sorted order and the selection stay.
void FullscreenUI::ClearGameListCoverCache()
{
	s_cover_image_map.clear();
}

void FullscreenUI::ClearGameListCaches()
{
	s_cover_image_map.clear();
	s_game_list_sorted_entries = {};
	s_last_unsorted_entries = {};
	s_last_unsorted_paths = {};
	s_last_sort = -1;
	s_last_reverse = false;
	s_last_prefer_english = false;
	// The selection points into the game list's storage like the vectors above, so it is dropped
	// together with them.
	s_selected_entry = nullptr;
}

GSTexture* FullscreenUI::GetGameListCover(const GameList::Entry* entry)
{
	auto it = s_cover_image_map.find(entry->path);
	// The answer is stored even when it is empty. Otherwise an entry without a cover would be
	// searched for again on each frame it is drawn.
	if (it == s_cover_image_map.end())
		it = s_cover_image_map.emplace(entry->path, GameList::GetCoverImagePathForEntry(entry)).first;
	if (it->second.empty())
		return nullptr;
	// Until the file is loaded the cache hands out its placeholder, and the entry's icon stands in.
	GSTexture* texture = ImGuiFullscreen::GetCachedTextureAsync(it->second);
	return texture == ImGuiFullscreen::GetPlaceholderTexture().get() ? nullptr : texture;
}

void FullscreenUI::DrawGameCover(const GameList::Entry* entry, const ImVec2& size)
{
	// Both positions are needed: SetCursorPos works in window coordinates, while the draw list
	// used for the icon works in screen coordinates.
	const ImVec2 origin = ImGui::GetCursorPos();
	const ImVec2 screen = ImGui::GetCursorScreenPos();
	if (GSTexture* cover = GetGameListCover(entry))
	{
		const ImRect rect = ImGuiFullscreen::CenterImage(
			size, ImVec2(static_cast<float>(cover->GetWidth()), static_cast<float>(cover->GetHeight())));
		ImGui::SetCursorPos(ImVec2(origin.x + rect.Min.x, origin.y + rect.Min.y));
		ImGui::Image(cover->GetNativeHandle(), rect.GetSize(), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
	}
	else
	{
		DrawNoCoverIcon(entry, ImGui::GetWindowDrawList(), screen, ImVec2(screen.x + size.x, screen.y + size.y));
	}
	// Goes back to the start and reserves the full size, so the layout does not depend on the
	// shape of the cover or on whether it has loaded.
	ImGui::SetCursorPos(origin);
	ImGui::Dummy(size);
}

void FullscreenUI::HandleGameListOptions(const GameList::Entry* entry)
{
	const std::time_t played = GameList::GetCachedPlayedTimeForSerial(entry->serial);
	// The callback below works with the positions in this list, so the order here and the case
	// numbers there must change together.
	ImGuiFullscreen::ChoiceDialogOptions options = {
		{Label("\uF0AD", "Game Properties"), false},
		{Label("\uF04B", "Resume Game"), false},
		{Label("\uF0E2", "Load State"), false},
		{Label("\u2605", "Default Boot"), false},
		{Label("\uF050", "Fast Boot"), false},
		{Label("\uF51F", "Full Boot"), false},
	};
	// With played time the reset is entry 6 and the closing entry 7; without it the closing entry
	// moves up to 6. That is why case 6 tests the played time again.
	if (played != 0)
		options.emplace_back(Label("\uF2F2", "Reset Play Time"), false);
	options.emplace_back(Label("\uF2D3", "Close Menu"), false);

	// Slot -1 stands for the resume state. It is looked up when the menu opens, and the answer
	// uses the result found then.
	const bool has_resume_state = VMManager::HasSaveStateInSlot(entry->serial.c_str(), entry->crc, -1);
	const std::string& title = DisplayTitle(entry);
	// The callback runs in a later frame, when the entry pointer may no longer be valid, so it
	// captures copies of the values it needs.
	ImGuiFullscreen::OpenChoiceDialog(title, false, std::move(options),
		[has_resume_state, path = entry->path, serial = entry->serial, title = entry->title, played](
			s32 index, const std::string&, bool)
		{
			switch (index)
			{
				case 0: SwitchToGameSettings(path); break;
				// Without a resume state no slot is passed, and the game is started without
				// loading one.
				case 1: DoStartPath(path, has_resume_state ? std::optional<s32>(-1) : std::nullopt); break;
				case 2: OpenLoadStateSelectorForGame(path); break;
				case 3: DoStartPath(path); break;
				// The last argument chooses the boot for this start: true for a fast boot here,
				// false for a full one in the next case. The default boot above leaves it out.
				case 4: DoStartPath(path, std::nullopt, true); break;
				case 5: DoStartPath(path, std::nullopt, false); break;
				case 6:
					if (played != 0)
						ConfirmResetPlayTime(serial, title, played);
					break;
				default: break;
			}
			ImGuiFullscreen::CloseChoiceDialog();
		});
}

void FullscreenUI::DrawGameListWindow()
{
	using namespace ImGuiFullscreen;
	// Held until the window is drawn, because the sorted list and the selection are raw pointers
	// into the game list, and a rescan on another thread could move the entries in the middle of
	// the frame.
	const auto game_list_lock = GameList::GetLock();
	PopulateGameListEntryList();

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const ImVec2 heading_size(display.x, LayoutScale(26.0f) + 2.0f * LayoutScale(10.0f) + LayoutScale(2.0f));
	ImVec4 heading_colour = UIPrimaryColor;
	// With a system present, the heading becomes slightly transparent.
	if (VMManager::HasValidVM())
		heading_colour.w *= 0.9f;

	// 0 is the grid and 1 the list. The heading uses the value read here, even if one of its
	// buttons changes the view.
	int view = Internal::GetGameListView();
	if (BeginFullscreenWindow(ImVec2(0.0f, 0.0f), heading_size, "gamelist_view", heading_colour, 0.0f, ImVec2(0.0f, 0.0f)))
	{
		BeginNavBar(15.0f, 10.0f);
		if (NavButton("\u23CC", true, true, -1.0f, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font))
			SwitchMainWindow(MainWindowType::Landing);
		NavTitle(FSUI_CSTR(view == 0 ? "Game Grid" : "Game List"), MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font);
		RightAlignNavButtons(2, MENU_BUTTON_HEIGHT_NO_SUMMARY, MENU_BUTTON_HEIGHT_NO_SUMMARY);
		if (NavButton("\uF84C", view == 0, true, MENU_BUTTON_HEIGHT_NO_SUMMARY, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font))
			Internal::SetGameListView(0);
		if (NavButton("\uF03A", view == 1, true, MENU_BUTTON_HEIGHT_NO_SUMMARY, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font))
			Internal::SetGameListView(1);
		EndNavBar();
	}
	EndFullscreenWindow();

	// The chain lets one shortcut act per frame: if the view and settings buttons are pressed
	// together, only the view changes.
	if (Pressed(Key::GamepadFaceUp) || Pressed(Key::F1))
	{
		Internal::SetGameListView(Internal::GetGameListView() == 0 ? 1 : 0);
	}
	else if (Pressed(Key::GamepadStart) || Pressed(Key::F2, true))
	{
		SwitchMainWindow(MainWindowType::GameListSettings);
	}
	else if (Pressed(Key::GamepadBack) || Pressed(Key::F4))
	{
		OpenCoverDownloaderWindow();
	}
	else if (Pressed(Key::GamepadL2) || Pressed(Key::F5))
	{
		ShowToast(std::string(), FSUI_CSTR("Scanning for new games..."), 4.0f);
		Internal::GetHostServices().refresh_game_list(false);
	}

	// Read again, because a heading button or the shortcut may have changed the view since, and
	// the new one is then drawn in this same frame.
	view = Internal::GetGameListView();
	if (view == 1)
		DrawGameList(heading_size);
	else if (view == 0)
		DrawGameGrid(heading_size);

	if (VMManager::GetState() != VMState::Shutdown)
	{
		ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
		ImGui::SetNextWindowSize(display);
		// Replaces the alpha of the colour pushed below, so the empty window lays white at a
		// quarter of full opacity over the whole display.
		ImGui::SetNextWindowBgAlpha(0.25f);
		ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
		ImGui::Begin("##dummy", nullptr,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse);
		// ImGui wants End after each Begin, whatever Begin returned, so its result is not tested.
		ImGui::End();
		ImGui::PopStyleColor();
	}

	DrawGameListFooter();
}
