// The full-screen windows of the loaded game's achievements and leaderboards: the lists the client
// gives, grouped in collapsible buckets, a sidebar of subsets when there are several, and the ranking
// of one leaderboard fetched from the service page by page. Drawn on the GS thread with the widget kit
// and the module's lock held; the downloader is polled first so that answers and pictures arrive while
// a window is open.
#include "wexlo/achievements/Achievements.h"
#include "wexlo/achievements/AchievementsInternal.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "wexlo/GS/GSTexture.h"
#include "FullscreenUI.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "ImGuiFullscreen.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace
{
	using namespace Achievements::Internal;
	using ImGuiFullscreen::FooterItem;
	using ImGuiFullscreen::g_large_font;
	using ImGuiFullscreen::g_medium_font;
	using ImGuiFullscreen::LayoutScale;

	using BucketKey = std::pair<u32, u8>;

	// Made by PrepareAchievements and owned here: it is destroyed when the window is prepared
	// again and by ClearWindows. While it is null, DrawAchievements draws nothing.
	rc_client_achievement_list_t* s_achievement_list = nullptr;
	rc_client_leaderboard_list_t* s_leaderboard_list = nullptr;
	rc_client_subset_list_t* s_subset_list = nullptr;
	// Borrowed from s_subset_list, so it has to be reset whenever that list is destroyed. Null
	// means that no subset filters the buckets.
	const rc_client_subset_t* s_selected_subset = nullptr;
	// Badge paths found so far, keyed by the achievement's address. The keys mean something only
	// as long as the achievements they point to, so the cache is emptied when the lists are
	// rebuilt or cleared.
	std::vector<std::pair<const rc_client_achievement_t*, std::string>> s_badge_paths;
	// The same kind of cache for players' pictures, keyed by the entry's address inside a fetched
	// list. CloseLeaderboard empties it before it frees those lists, since a later list could
	// reuse an address.
	std::vector<std::pair<const rc_client_leaderboard_entry_t*, std::string>> s_user_icon_paths;
	// Folded state by subset id and bucket type, so that the same type in two subsets folds
	// separately. A missing key counts as expanded.
	std::map<BucketKey, bool> s_collapsed_achievement_buckets;
	std::map<BucketKey, bool> s_collapsed_leaderboard_buckets;
	// Points into s_leaderboard_list. It also chooses what DrawLeaderboards shows: null gives the
	// list, anything else the ranking of that leaderboard.
	const rc_client_leaderboard_t* s_open_leaderboard = nullptr;
	rc_client_leaderboard_entry_list_t* s_nearby_entries = nullptr;
	// Owned pages of the full ranking in the order they were fetched. The vector holds pointers,
	// so its growth does not move the entries whose addresses s_user_icon_paths uses as keys.
	std::vector<rc_client_leaderboard_entry_list_t*> s_entry_pages;
	// The one request under way, either for the entries near the user or for a page; null when
	// idle. As both kinds share it, a page is not requested while the nearby entries are still on
	// their way.
	rc_client_async_handle_t* s_entries_fetch = nullptr;
	bool s_show_all_entries = false;

	bool s_achievements_sidebar_focused = false;
	bool s_achievements_sidebar_focus_request = false;
	bool s_leaderboards_sidebar_focused = false;
	bool s_leaderboards_sidebar_focus_request = false;

	// Coming back from a leaderboard: the list's scroll position once, and focus on that leaderboard.
	bool s_restore_list_scroll = false;
	// Set when the user leaves a ranking and dropped after the next drawing of the list, whether
	// or not the leaderboard was found there.
	bool s_focus_last_leaderboard = false;
	u32 s_last_leaderboard_id = 0;
	float s_list_scroll_y = 0.0f;
	// Set by the close button of a ranking and acted on at the end of DrawLeaderboards, because
	// the rest of that frame still reads s_open_leaderboard and its entries.
	bool s_close_leaderboard_at_end_of_frame = false;
	// The game the lists were made for; the GS thread may draw once more before it is told of a change.
	u32 s_lists_generation = 0;

	constexpr u32 kEntriesPerPage = 20;
	constexpr ImU32 kSelfColour = IM_COL32(255, 242, 0, 255);

	// Strings from the client pass through here before they become a string_view or a %s argument,
	// neither of which accepts a null pointer.
	const char* OrEmpty(const char* text)
	{
		return text ? text : "";
	}

	const char* AchievementBucketHeading(u8 type)
	{
		// Indexed by the client's bucket type, so the order of the names matters: type 2 gives
		// "Unlocked", and a type of 8 or more falls back to "Unknown". The names are untranslated;
		// callers pass them through TranslateString.
		static constexpr const char* names[] = {"Unknown", "Locked", "Unlocked", "Unsupported", "Unofficial", "Recently Unlocked",
			"Active Challenges", "Almost There"};
		return type < std::size(names) ? names[type] : names[0];
	}

	const char* LeaderboardBucketHeading(u8 type)
	{
		static constexpr const char* names[] = {"Unknown", "Inactive", "Active", "Unsupported", "All"};
		return type < std::size(names) ? names[type] : names[0];
	}

	const char* LeaderboardFormatName(u8 format)
	{
		static constexpr const char* names[] = {"Time", "Score", "Value"};
		// Formats past the last name share it: 0 gives "Time", 1 "Score", and 2 or 7 both give
		// "Value".
		return names[std::min<u8>(format, 2)];
	}

	// Size in pixels at the slot's own font size. A wrap of 0 measures without wrapping; a
	// positive one breaks the lines at that width, as DrawText does when given the same value.
	ImVec2 TextSize(const ImGuiFullscreen::FontSlot& font, std::string_view text, float wrap = 0.0f)
	{
		return font.first->CalcTextSizeA(font.second, FLT_MAX, wrap, text.data(), text.data() + text.size());
	}

	// Null for an empty path, for a picture that could not be had and for one still represented by
	// the placeholder, so that callers draw either the real picture or nothing.
	GSTexture* LoadedTexture(const std::string& path)
	{
		if (path.empty())
			return nullptr;
		GSTexture* texture = ImGuiFullscreen::GetCachedTextureAsync(path);
		return texture && texture != ImGuiFullscreen::GetPlaceholderTexture().get() ? texture : nullptr;
	}

	// A picture that is not loaded leaves its place blank. Callers compute their layout from fixed
	// sizes, so nothing shifts when it appears in a later frame.
	void DrawImage(ImDrawList* dl, const std::string& path, const ImVec2& min, const ImVec2& max)
	{
		if (GSTexture* texture = LoadedTexture(path))
			dl->AddImage(texture->GetNativeHandle(), min, max);
	}

	void DrawText(ImDrawList* dl, const ImGuiFullscreen::FontSlot& font, const ImVec2& pos, ImU32 colour, std::string_view text,
		float wrap = 0.0f, const ImVec4* clip = nullptr)
	{
		dl->AddText(font.first, font.second, pos, colour, text.data(), text.data() + text.size(), wrap, clip);
	}

	ImU32 TextColour()
	{
		return ImGui::GetColorU32(ImGuiCol_Text);
	}

	void SelectSubset(const rc_client_subset_t* subset)
	{
		s_selected_subset = subset;
		if (subset)
			Console.WriteLn("Achievements: Opening subset '%s' (%u)", OrEmpty(subset->title), subset->id);
	}

	// Both windows share this one list, so preparing either replaces it for the other too. The
	// selection goes with the old list because it points into it.
	void ReplaceSubsetList()
	{
		if (s_subset_list)
			rc_client_destroy_subset_list(s_subset_list);
		s_selected_subset = nullptr;
		s_subset_list = rc_client_create_subset_list(s_rc_client);
		if (!s_subset_list)
			Console.Warning("Achievements: rc_client_create_subset_list() returned null");
	}

	// Counts the subsets that would get a line in the leaderboards' sidebar. It gives 0 without a
	// subset list, as the loop condition tests the pointer first.
	u32 SubsetsWithLeaderboards()
	{
		u32 count = 0;
		for (u32 i = 0; s_subset_list && i < s_subset_list->num_subsets; i++)
			count += s_subset_list->subsets[i]->num_leaderboards > 0;
		return count;
	}

	// A bucket of another subset than the selected one is left out; buckets of no subset always show.
	bool BucketShown(u32 subset_id)
	{
		return !s_selected_subset || subset_id == 0 || subset_id == s_selected_subset->id;
	}

	const rc_client_subset_t* FindSubset(u32 id)
	{
		for (u32 i = 0; s_subset_list && i < s_subset_list->num_subsets; i++)
		{
			if (s_subset_list->subsets[i]->id == id)
				return s_subset_list->subsets[i];
		}
		return nullptr;
	}

	// A heading that folds its bucket: pressed once it collapses, again it expands.
	bool BucketHeading(std::map<BucketKey, bool>& collapsed, const BucketKey& key, const std::string& title)
	{
		// Looking the key up inserts false for a bucket met for the first time, which therefore
		// starts expanded. The reference lets the press below change the stored state directly.
		bool& is_collapsed = collapsed[key];
		if (ImGuiFullscreen::MenuHeadingButton(title.c_str(), is_collapsed ? "\uF078" : "\uF077"))
			is_collapsed = !is_collapsed;
		// Read after the press was handled, so the rows appear or vanish in the same frame, while
		// the arrow, chosen before the press, follows in the next one.
		return !is_collapsed;
	}

	void DrawSubsetSidebarFooter(bool focused)
	{
		if (ImGuiFullscreen::IsGamepadInputSource())
		{
			const ImGuiFullscreen::GamepadGlyphs g = ImGuiFullscreen::GetGamepadGlyphs();
			// With the buttons swapped in the navigation settings, confirm and cancel trade
			// glyphs, so that the footer names the button that really does the job.
			const bool swap = ImGuiAdapter::GetNavSwapGamepadButtons();
			const char* confirm = swap ? g.button_b : g.button_a;
			const char* cancel = swap ? g.button_a : g.button_b;
			const std::string navigate = TranslateString(focused ? "Navigate Subsets" : "Change Selection");
			const std::string second = TranslateString(focused ? "Select" : "Subsets");
			const std::string back = TranslateString("Back");
			const std::array items = {FooterItem(g.dpad_up_down, navigate),
				FooterItem(focused ? confirm : g.dpad_left_right, second), FooterItem(cancel, back)};
			ImGuiFullscreen::SetFullscreenFooterText(items);
		}
		else
		{
			const std::string navigate = TranslateString(focused ? "Navigate Subsets" : "Change Selection");
			const std::string second = TranslateString(focused ? "Select" : "Subsets");
			const std::string back = TranslateString("Back");
			const std::array items = {FooterItem("\u23F5\u23F7", navigate), FooterItem(focused ? "\u242E" : "\u23F4", second),
				FooterItem("\u242F", back)};
			ImGuiFullscreen::SetFullscreenFooterText(items);
		}
	}

	// Returns true when the user picked a subset.
	bool DrawSubsetSidebar(float width, bool& focused, bool& focus_request, bool only_with_leaderboards)
	{
		// Draws the column of subsets and applies a press through SelectSubset. `focused` reports
		// back whether the sidebar holds the focus; `focus_request` is consumed here. If the child
		// is not drawn, both keep their values and the request waits for a later frame.
		bool picked = false;
		ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.1f, 0.1f, 0.1f, 0.8f));
		if (ImGui::BeginChild("subset_sidebar", ImVec2(width, 0.0f), false, ImGuiWindowFlags_NavFlattened))
		{
			focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows);
			// The request goes to the selected subset, or to the first one listed when nothing is
			// selected.
			const rc_client_subset_t* focus_target = s_selected_subset;
			ImGuiFullscreen::BeginMenuButtons();
			for (u32 i = 0; s_subset_list && i < s_subset_list->num_subsets; i++)
			{
				const rc_client_subset_t* subset = s_subset_list->subsets[i];
				if (only_with_leaderboards && subset->num_leaderboards == 0)
					continue;
				if (!focus_target)
					focus_target = subset;
				const std::string id = fmt::format("sidebar_subset_{}", subset->id);
				bool visible, hovered;
				ImRect bb;
				const bool pressed = ImGuiFullscreen::MenuButtonFrame(id.c_str(), true, 26.0f, &visible, &hovered, &bb);
				if (focus_request && subset == focus_target)
				{
					// Both calls act on the item submitted last, so this has to follow directly on
					// the button's frame, before anything else is added to the window.
					ImGui::SetItemDefaultFocus();
					ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
				}
				if (visible)
				{
					ImDrawList* dl = ImGui::GetWindowDrawList();
					if (subset == s_selected_subset)
					{
						// The selection mark is a stripe 4 units wide that starts in the frame
						// padding to the left of the button, clear of the badge.
						dl->AddRectFilled(ImVec2(bb.Min.x - ImGui::GetStyle().FramePadding.x, bb.Min.y),
							ImVec2(bb.Min.x - ImGui::GetStyle().FramePadding.x + LayoutScale(4.0f), bb.Max.y),
							IM_COL32(52, 152, 219, 255));
					}
					const float badge = LayoutScale(28.0f);
					const ImVec2 badge_min(bb.Min.x + LayoutScale(10.0f), bb.Min.y + (bb.GetHeight() - badge) * 0.5f);
					DrawImage(dl, GetSubsetBadgePath(subset), badge_min, ImVec2(badge_min.x + badge, badge_min.y + badge));
					const float text_left = badge_min.x + badge + LayoutScale(8.0f);
					// Long titles are cut at this rectangle, 10 units before the button's right
					// edge, instead of running into the content beside the sidebar.
					const ImVec4 clip(text_left, bb.Min.y, bb.Max.x - LayoutScale(10.0f), bb.Max.y);
					DrawText(dl, g_medium_font, ImVec2(text_left, bb.Min.y + (bb.GetHeight() - g_medium_font.second) * 0.5f),
						TextColour(), OrEmpty(subset->title), 0.0f, &clip);
				}
				if (pressed)
				{
					SelectSubset(subset);
					picked = true;
				}
			}
			ImGuiFullscreen::EndMenuButtons();
			focus_request = false;
		}
		ImGui::EndChild();
		ImGui::PopStyleColor();
		return picked;
	}

	// Opens the heading window across the top; returns its bottom.
	float BeginHeading(const char* name, float height)
	{
		// The window is left open for the caller to fill, so each call needs an
		// EndFullscreenWindow after the heading's contents.
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(display.x, height), name,
			ImVec4(0.13f, 0.13f, 0.13f, 0.95f), 0.0f, ImVec2(10.0f, 10.0f), 0);
		return height;
	}

	// Works out the row's height from its wrapped description first, because the button frame
	// needs it before anything is drawn. Rows out of view stop right after the frame, which keeps
	// their place in the scrolling but costs no badge lookup.
	void DrawAchievementRow(const rc_client_achievement_t* cheevo, float row_width)
	{
		const bool unlocked = cheevo->state == RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED;
		// An unlocked achievement shows its unlock time instead of a bar, even when it still
		// carries progress text.
		const bool has_progress = !unlocked && cheevo->measured_progress[0] != '\0';
		const float spacing = LayoutScale(15.0f);
		// The points column has a fixed width, taken from a three-character sample, so that titles
		// and descriptions line up from row to row.
		const float points_width = TextSize(g_medium_font, "XXX points").x;
		// The 80 units are the badge's 50, the 15 between badge and text, and 15 left free before
		// the points column.
		const float text_width = row_width - LayoutScale(80.0f) - points_width;
		const std::string_view description = OrEmpty(cheevo->description);
		// ImGui takes a wrap width of 0 or less as no wrapping, hence the floor of 1 for a very
		// narrow window. The drawing below uses the same width, so the measured height matches.
		const float description_height = TextSize(g_medium_font, description, std::max(text_width, 1.0f)).y;
		// Text is measured in pixels while the frame takes layout units. At a scale of 1.5 with a
		// 24 pixel font, a description of two lines measures 48, so the extra is 24 / 1.5 = 16 and
		// the row becomes 66 units high.
		const float extra = std::max(0.0f, description_height - g_medium_font.second) * ImGuiFullscreen::g_rcp_layout_scale;
		float height = 50.0f + extra;
		// The 25 units hold the progress bar: a gap of 5 and a height of 20, as drawn at the end
		// of this function.
		if (has_progress)
			height += 25.0f;
		else if (unlocked)
			height += std::ceil(4.0f * ImGuiFullscreen::g_layout_scale) * ImGuiFullscreen::g_rcp_layout_scale + 14.0f;

		const std::string id = fmt::format("chv_{}", cheevo->id);
		bool visible, hovered;
		ImRect bb;
		ImGuiFullscreen::MenuButtonFrame(id.c_str(), true, height, &visible, &hovered, &bb);
		if (!visible)
			return;

		auto it = std::find_if(
			s_badge_paths.begin(), s_badge_paths.end(), [cheevo](const auto& entry) { return entry.first == cheevo; });
		if (it == s_badge_paths.end())
		{
			// The badge is chosen for the state the achievement has when its row is first drawn
			// and kept until the cache is cleared, so an unlock shows its new badge once the
			// window has been prepared again.
			s_badge_paths.emplace_back(cheevo, GetAchievementBadgePath(cheevo, cheevo->state));
			it = s_badge_paths.end() - 1;
		}
		ImDrawList* dl = ImGui::GetWindowDrawList();
		const float badge = LayoutScale(50.0f);
		DrawImage(dl, it->second, bb.Min, ImVec2(bb.Min.x + badge, bb.Min.y + badge));

		// The points column at the right: the lock and the points, each centred.
		const float column_left = bb.Max.x - points_width;
		const char* lock = unlocked ? "\uF3C1" : "\uF023";
		const ImVec2 lock_size = TextSize(g_large_font, lock);
		DrawText(dl, g_large_font, ImVec2(column_left + (points_width - lock_size.x) * 0.5f, bb.Min.y), TextColour(), lock);
		const std::string points_text = PointsText(cheevo->points);
		const ImVec2 points_size = TextSize(g_medium_font, points_text);
		DrawText(dl, g_medium_font, ImVec2(column_left + (points_width - points_size.x) * 0.5f, bb.Min.y + lock_size.y),
			TextColour(), points_text);

		// The title, clipped before the type's pill or the points.
		const float title_left = bb.Min.x + badge + spacing;
		float title_right = column_left;
		static const struct
		{
			const char* text;
			const char* icon;
			ImVec4 colour;
		} pills[] = {{"Missable", "\u23B3", ImVec4(0.78f, 0.55f, 0.3f, 1.0f)},
			{"Progression", "\u23B2", ImVec4(0.62f, 0.48f, 0.8f, 1.0f)},
			{"Win Condition", "\u23B4", ImVec4(0.36f, 0.62f, 0.36f, 1.0f)}};
		const std::string_view title = OrEmpty(cheevo->title);
		// Types outside 1 to 3 have no pill, and their title may run up to the points column. The
		// test also keeps the index into the table of three within bounds.
		if (cheevo->type >= 1 && cheevo->type <= 3)
		{
			const auto& pill = pills[cheevo->type - 1];
			const std::string text = TranslateString(pill.text);
			const float margin = LayoutScale(6.0f);
			const ImVec2 icon_size = TextSize(g_medium_font, pill.icon);
			const ImVec2 text_size = TextSize(g_medium_font, text);
			const float pill_width = 2.0f * margin + icon_size.x + LayoutScale(4.0f) + text_size.x;
			// The pill follows the title unless that would push it into the points. With the title
			// at 65, a margin of 6, a pill of 120 and the column at 700, a title 300 wide puts it
			// at min(371, 574) = 371. One 600 wide gives min(671, 574) = 574, and the title is cut
			// at 568.
			const float pill_left =
				std::min(title_left + TextSize(g_large_font, title).x + margin, column_left - margin - pill_width);
			const ImVec2 pill_min(pill_left, bb.Min.y);
			const ImVec2 pill_max(pill_left + pill_width, bb.Min.y + g_medium_font.second + 2.0f * LayoutScale(2.0f));
			dl->AddRectFilled(pill_min, pill_max, ImGui::GetColorU32(pill.colour), LayoutScale(3.0f));
			DrawText(dl, g_medium_font, ImVec2(pill_min.x + margin, pill_min.y + LayoutScale(2.0f)), TextColour(), pill.icon);
			DrawText(dl, g_medium_font,
				ImVec2(pill_min.x + margin + icon_size.x + LayoutScale(4.0f), pill_min.y + LayoutScale(2.0f)), TextColour(),
				text);
			title_right = pill_left - margin;
		}
		const ImVec4 title_clip(title_left, bb.Min.y, title_right, bb.Max.y);
		DrawText(dl, g_large_font, ImVec2(title_left, bb.Min.y), TextColour(), title, 0.0f, &title_clip);

		const float text_top = bb.Min.y + g_large_font.second;
		DrawText(dl, g_medium_font, ImVec2(title_left, text_top), ImGui::GetColorU32(ImGuiCol_TextDisabled), description,
			std::max(text_width, 1.0f));
		if (unlocked)
		{
			const std::string when = fmt::format(
				fmt::runtime(TranslateString("Unlocked: {}")), FullscreenUI::TimeToPrintableString(cheevo->unlock_time));
			DrawText(dl, g_medium_font, ImVec2(title_left, text_top + description_height + LayoutScale(4.0f)),
				ImGui::GetColorU32(ImGuiCol_TextDisabled), when);
		}
		else if (has_progress)
		{
			// Starts below the measured height of the description, not below one line, so a
			// wrapped description pushes the bar down by as much as the row has grown.
			const ImVec2 bar_min(title_left, text_top + description_height + LayoutScale(5.0f));
			const ImVec2 bar_max(bb.Max.x, bar_min.y + LayoutScale(20.0f));
			// The percentage is clamped so that the filled part stays inside the bar.
			const float fraction = std::clamp(cheevo->measured_percent / 100.0f, 0.0f, 1.0f);
			dl->AddRectFilled(bar_min, bar_max, ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryDarkColor));
			dl->AddRectFilled(bar_min, ImVec2(bar_min.x + (bar_max.x - bar_min.x) * fraction, bar_max.y),
				ImGui::GetColorU32(ImGuiFullscreen::UISecondaryColor));
			const ImVec2 progress_size = TextSize(g_medium_font, cheevo->measured_progress);
			DrawText(dl, g_medium_font,
				ImVec2(bar_min.x + (bar_max.x - bar_min.x - progress_size.x) * 0.5f,
					bar_min.y + (bar_max.y - bar_min.y - progress_size.y) * 0.5f),
				ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryTextColor), cheevo->measured_progress);
		}
	}

	// The sidebar takes the keyboard and the pad's focus when asked, or with the left arrow or d-pad
	// left while it has none.
	void SidebarFocusKeys(bool focused, bool& focus_request)
	{
		using ImGuiAdapter::Key;
		// The false arguments turn key repeat off. DrawLeaderboards and DrawAchievements call this
		// after drawing the sidebar, so a request made here is met when the sidebar is drawn in
		// the next frame.
		if (!focused &&
			(ImGuiAdapter::IsKeyPressed(Key::LeftArrow, false) || ImGuiAdapter::IsKeyPressed(Key::GamepadDpadLeft, false)))
			focus_request = true;
	}

	void DrawEntry(const rc_client_leaderboard_entry_t& entry, bool is_self, float rank_width, float name_width,
		float value_width, float spacing);

	void OpenLeaderboard(const rc_client_leaderboard_t* board);

	void LeaderboardFetchNearbyCallback(
		int result, const char* error_message, rc_client_leaderboard_entry_list_t* list, rc_client_t*, void*);
	void LeaderboardFetchAllCallback(
		int result, const char* error_message, rc_client_leaderboard_entry_list_t* list, rc_client_t*, void*);

	void FetchNextPage()
	{
		// The next start comes from the entries actually held. Without pages it is 1, as positions
		// count from 1; with two pages of 20 it is 41.
		u32 held = 0;
		for (const rc_client_leaderboard_entry_list_t* page : s_entry_pages)
			held += page->num_entries;
		const u32 start = held + 1;
		Console.WriteLn("Achievements: Fetching entries %u to %u", start, start + kEntriesPerPage);
		// Needs an open leaderboard, which the ranking branch of DrawLeaderboards guarantees. The
		// handle marks the request as under way and lets CloseLeaderboard abort it.
		s_entries_fetch = rc_client_begin_fetch_leaderboard_entries(
			s_rc_client, s_open_leaderboard->id, start, kEntriesPerPage, LeaderboardFetchAllCallback, nullptr);
	}

	// The answer may come in the CPU thread's poll as well as the window's: the pop-up goes to the GS
	// thread either way.
	void FetchFailed(const char* error_message)
	{
		// The closure owns copies of its texts and of the icon's path, since it may run after
		// error_message and the current game's data are gone.
		ZADA::RunOnGSThread(
			[title = TranslateString("Leaderboard Download Failed"), text = std::string(OrEmpty(error_message)),
				icon = s_game_icon_path]() mutable {
				ImGuiFullscreen::AddNotification("leaderboard_dl_fail", 5.0f, std::move(title), std::move(text), std::move(icon));
			});
		Achievements::CloseLeaderboard();
	}

	void LeaderboardFetchNearbyCallback(
		int result, const char* error_message, rc_client_leaderboard_entry_list_t* list, rc_client_t*, void*)
	{
		// The callback may run inside the windows' own poll, where this lock is held already, so
		// the lock has to be re-entrant.
		auto lock = Achievements::GetLock();
		// Cleared before the result is looked at: the request is finished, and CloseLeaderboard,
		// reached through FetchFailed, must not abort a handle that is no longer in use.
		s_entries_fetch = nullptr;
		if (result != RC_OK)
		{
			FetchFailed(error_message);
			return;
		}
		if (s_nearby_entries)
			rc_client_destroy_leaderboard_entry_list(s_nearby_entries);
		// Takes ownership of the list; CloseLeaderboard destroys it. Once this is set, the nearby
		// view shows entries in place of its waiting text.
		s_nearby_entries = list;
	}

	void LeaderboardFetchAllCallback(
		int result, const char* error_message, rc_client_leaderboard_entry_list_t* list, rc_client_t*, void*)
	{
		auto lock = Achievements::GetLock();
		s_entries_fetch = nullptr;
		if (result != RC_OK)
		{
			FetchFailed(error_message);
			return;
		}
		// Pages end up in ranking order because a new one is requested only while no fetch is
		// under way.
		s_entry_pages.push_back(list);
	}

	void OpenLeaderboard(const rc_client_leaderboard_t* board)
	{
		Console.WriteLn("Achievements: Opening leaderboard '%s' (%u)", OrEmpty(board->title), board->id);
		// Closing first frees the entries of the previous leaderboard and aborts its request, so
		// that no late answer lands in the new ranking. It leaves s_leaderboard_list alone, so
		// `board` remains valid, and it must come before the assignments below because it resets
		// s_open_leaderboard.
		Achievements::CloseLeaderboard();
		s_last_leaderboard_id = board->id;
		s_open_leaderboard = board;
		s_show_all_entries = false;
		s_entries_fetch = rc_client_begin_fetch_leaderboard_entries_around_user(
			s_rc_client, board->id, 10, LeaderboardFetchNearbyCallback, nullptr);
	}

	void DrawEntry(const rc_client_leaderboard_entry_t& entry, bool is_self, float rank_width, float name_width,
		float value_width, float spacing)
	{
		bool visible, hovered;
		ImRect bb;
		ImGuiFullscreen::MenuButtonFrame(OrEmpty(entry.user), true, 26.0f, &visible, &hovered, &bb);
		// Returning here for rows out of view means that a player's picture is looked up and
		// downloaded only once the row has been scrolled into sight.
		if (!visible)
			return;
		ImDrawList* dl = ImGui::GetWindowDrawList();
		const ImU32 colour = is_self ? kSelfColour : TextColour();
		float x = bb.Min.x + LayoutScale(15.0f);
		DrawText(dl, g_large_font, ImVec2(x, bb.Min.y), colour, fmt::format("{}", entry.rank));
		x += rank_width + spacing;

		auto it = std::find_if(
			s_user_icon_paths.begin(), s_user_icon_paths.end(), [&entry](const auto& e) { return e.first == &entry; });
		if (it == s_user_icon_paths.end())
		{
			std::string path = GetUserBadgePath(OrEmpty(entry.user));
			// A picture already on disk is not downloaded again, and an empty path means there is
			// nowhere to store one.
			if (!path.empty() && !FileSystem::FileExists(path.c_str()))
			{
				char url[256];
				const int error = rc_client_leaderboard_entry_get_user_image_url(&entry, url, sizeof(url));
				if (error == RC_OK)
					DownloadImage(url, path);
				else
					Console.Error("Achievements error: rc_client_leaderboard_entry_get_user_image_url() for %s failed: %s (%d)",
						OrEmpty(entry.user), rc_error_str(error), error);
			}
			// Remembered even when no address could be had for the picture, so that the lookup and
			// its error message are not repeated in every frame while the leaderboard is open.
			s_user_icon_paths.emplace_back(&entry, std::move(path));
			it = s_user_icon_paths.end() - 1;
		}
		const float icon = bb.GetHeight();
		DrawImage(dl, it->second, ImVec2(x, bb.Min.y), ImVec2(x + icon, bb.Min.y + icon));
		// The picture sits inside the name column, so the value column starts at the same x for
		// every row, whatever the name's length.
		DrawText(dl, g_large_font, ImVec2(x + icon + spacing, bb.Min.y), colour, OrEmpty(entry.user));
		x += name_width + spacing;
		DrawText(dl, g_large_font, ImVec2(x, bb.Min.y), colour, entry.display);
		x += value_width + spacing;
		DrawText(dl, g_large_font, ImVec2(x, bb.Min.y), colour, FullscreenUI::TimeToPrintableString(entry.submitted));
	}

	void LeaderboardRankingFooter()
	{
		const std::string switch_text = TranslateString("Switch Rankings");
		const std::string change = TranslateString("Change Selection");
		const std::string back = TranslateString("Back");
		if (ImGuiFullscreen::IsGamepadInputSource())
		{
			const ImGuiFullscreen::GamepadGlyphs g = ImGuiFullscreen::GetGamepadGlyphs();
			const char* cancel = ImGuiAdapter::GetNavSwapGamepadButtons() ? g.button_a : g.button_b;
			const std::array items = {
				FooterItem(g.dpad_left_right, switch_text), FooterItem(g.dpad_up_down, change), FooterItem(cancel, back)};
			ImGuiFullscreen::SetFullscreenFooterText(items);
		}
		else
		{
			const std::array items = {
				FooterItem("\u23F4\u23F6", switch_text), FooterItem("\u23F5\u23F7", change), FooterItem("\u242F", back)};
			ImGuiFullscreen::SetFullscreenFooterText(items);
		}
	}
} // namespace

std::string Achievements::Internal::SummaryText(const rc_client_user_game_summary_t& summary)
{
	// Tested before the comparison below, which 0 unlocked of 0 would also pass and then
	// congratulate the player on a game without achievements.
	if (summary.num_core_achievements == 0)
		return TranslateString("This game has no achievements.");
	if (summary.num_unlocked_achievements == summary.num_core_achievements)
		return fmt::format(
			fmt::runtime(TranslateString("You have unlocked all achievements and earned {} points!")), summary.points_unlocked);
	// The numbered placeholders let a translation put the four figures in another order. With 7 of
	// 12 unlocked, 80 of 150 points, they are filled in as 7, 12, 80 and 150.
	return fmt::format(
		fmt::runtime(TranslateString("You have unlocked {0} of {1} achievements, earning {2} of {3} possible points.")),
		summary.num_unlocked_achievements, summary.num_core_achievements, summary.points_unlocked, summary.points_core);
}

std::string Achievements::Internal::PointsText(u32 points)
{
	// The singular is a separate translatable string used for exactly 1; 0 takes the plural, "0
	// points".
	return fmt::format(fmt::runtime(TranslateString(points == 1 ? "{} point" : "{} points")), points);
}

void Achievements::Internal::PollForWindows()
{
	// Does not lock by itself: both drawing functions call it with the module's lock held. Answers
	// to leaderboard requests may be delivered from inside it and change the state of the windows.
	if (!s_rc_client)
		return;
	PollDownloader();
	// The pointer is read again because the poll in between may run code that changes the module's
	// state.
	if (s_rc_client)
		rc_client_idle(s_rc_client);
}

using Achievements::CloseLeaderboard;
using Achievements::GetLock;

static void ClearWindows();

// Runs when the achievements window is to be opened and makes its lists afresh, so what it shows
// is grouped as of that moment. False means there is nothing to show.
static bool PrepareAchievements()
{
	auto lock = GetLock();
	// Without a client (achievements off) there is nothing to list.
	if (!s_rc_client)
		return false;
	s_badge_paths.clear();
	ReplaceSubsetList();
	// Ties the lists to the current game. The drawing functions compare this with
	// s_game_generation and drop the lists when they differ.
	s_lists_generation = s_game_generation;
	s_collapsed_achievement_buckets.clear();
	if (s_achievement_list)
		rc_client_destroy_achievement_list(s_achievement_list);
	s_achievement_list = rc_client_create_achievement_list(
		s_rc_client, RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE_AND_UNOFFICIAL, RC_CLIENT_ACHIEVEMENT_LIST_GROUPING_PROGRESS);
	if (!s_achievement_list)
	{
		Console.Error("Achievements: rc_client_create_achievement_list() returned null");
		return false;
	}
	return true;
}

static bool PrepareLeaderboards()
{
	auto lock = GetLock();
	// Without a client (achievements off) there is nothing to list.
	if (!s_rc_client)
		return false;
	s_user_icon_paths.clear();
	// Has to come before the old list is destroyed, as s_open_leaderboard points into it and a
	// request may still be running for it.
	CloseLeaderboard();
	ReplaceSubsetList();
	s_lists_generation = s_game_generation;
	s_collapsed_leaderboard_buckets.clear();
	if (s_leaderboard_list)
		rc_client_destroy_leaderboard_list(s_leaderboard_list);
	s_leaderboard_list = rc_client_create_leaderboard_list(s_rc_client, RC_CLIENT_LEADERBOARD_LIST_GROUPING_TRACKING);
	if (!s_leaderboard_list)
	{
		Console.Error("Achievements: rc_client_create_leaderboard_list() returned null");
		return false;
	}
	// A window opened afresh starts at the top. The remembered position and focus serve only the
	// way back from a ranking.
	s_restore_list_scroll = false;
	s_focus_last_leaderboard = false;
	s_list_scroll_y = 0.0f;
	for (u32 i = 0; s_subset_list && i < s_subset_list->num_subsets; i++)
	{
		if (s_subset_list->subsets[i]->num_leaderboards > 0)
		{
			// Subsets without leaderboards are missing from the sidebar, so the first one that has
			// some is selected. If none has, the selection stays null and no bucket is filtered
			// out.
			SelectSubset(s_subset_list->subsets[i]);
			break;
		}
	}
	return true;
}

static void DrawAchievements()
{
	auto lock = GetLock();
	// Polled before any state is read, so that whatever an answer changes is settled before this
	// frame starts using the lists.
	Achievements::Internal::PollForWindows();
	// ClearWindows leaves the list null, so the test below ends this frame. Drawing from lists of
	// an earlier game would follow pointers into data that may be gone.
	if (s_lists_generation != s_game_generation)
		ClearWindows();
	if (!s_achievement_list)
		return;

	// With a single subset there is no sidebar and no selection, so the heading shows the game's
	// title and totals and buckets of any subset are listed.
	const bool sidebar = s_subset_list && s_subset_list->num_subsets > 1;
	if (!sidebar)
		s_achievements_sidebar_focused = false;
	else if (!s_selected_subset)
		SelectSubset(s_subset_list->subsets[0]);

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float pad = LayoutScale(10.0f);
	const float heading_height = BeginHeading("achievements_heading", LayoutScale(110.0f));
	{
		ImDrawList* dl = ImGui::GetWindowDrawList();
		const ImVec2 origin = ImGui::GetWindowPos();
		bool visible, hovered;
		ImRect bb;
		// A disabled frame that reserves the heading's height: 110 units less the window's padding
		// of 10 above and below.
		ImGuiFullscreen::MenuButtonFrame("achievements_heading", false, 110.0f - 20.0f, &visible, &hovered, &bb);
		const float icon = LayoutScale(85.0f);
		DrawImage(
			dl, s_game_icon_path, ImVec2(origin.x + pad, origin.y + pad), ImVec2(origin.x + pad + icon, origin.y + pad + icon));

		if (ImGuiFullscreen::FloatingButton("\uF2D3", 10.0f, 10.0f, -1.0f, -1.0f, 1.0f, 0.0f, true, g_large_font) ||
			ImGuiFullscreen::WantsToCloseMenu())
		{
			s_achievements_sidebar_focused = false;
			FullscreenUI::ReturnToPreviousWindow();
		}

		const float text_left = origin.x + pad + icon + pad;
		std::string title = s_selected_subset ? OrEmpty(s_selected_subset->title) : s_game_title;
		if (s_hardcore_active)
			title += TranslateString(" (Hardcore Mode)");
		DrawText(dl, g_large_font, ImVec2(text_left, origin.y + pad), TextColour(), title);

		// Zeroed first, so that a summary the client does not fill in reads as a game without
		// achievements and gets no bar.
		rc_client_user_game_summary_t summary = {};
		if (s_selected_subset)
			rc_client_get_user_subset_summary(s_rc_client, s_selected_subset->id, &summary);
		else
			rc_client_get_user_game_summary(s_rc_client, &summary);
		const std::string text = Achievements::Internal::SummaryText(summary);
		const float summary_top = origin.y + pad + g_large_font.second;
		DrawText(dl, g_medium_font, ImVec2(text_left, summary_top), TextColour(), text);

		if (summary.num_core_achievements > 0)
		{
			const ImVec2 bar_min(text_left, summary_top + g_medium_font.second + LayoutScale(4.0f));
			const ImVec2 bar_max(origin.x + display.x - pad, bar_min.y + LayoutScale(20.0f));
			// The test above keeps the divisor from being 0. With 7 of 12 unlocked the fraction is
			// 0.583, and the label rounds it to 58%.
			const float fraction =
				static_cast<float>(summary.num_unlocked_achievements) / static_cast<float>(summary.num_core_achievements);
			dl->AddRectFilled(bar_min, bar_max, ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryDarkColor));
			dl->AddRectFilled(bar_min, ImVec2(bar_min.x + (bar_max.x - bar_min.x) * fraction, bar_max.y),
				ImGui::GetColorU32(ImGuiFullscreen::UISecondaryColor));
			const std::string percent = fmt::format("{}%", static_cast<int>(std::round(fraction * 100.0f)));
			const ImVec2 size = TextSize(g_medium_font, percent);
			DrawText(dl, g_medium_font,
				ImVec2(bar_min.x + (bar_max.x - bar_min.x - size.x) * 0.5f, bar_min.y + (bar_max.y - bar_min.y - size.y) * 0.5f),
				ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryTextColor), percent);
		}
	}
	ImGuiFullscreen::EndFullscreenWindow();

	if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, heading_height),
			ImVec2(display.x, display.y - heading_height - LayoutScale(34.0f)), "achievements", ImVec4(0.13f, 0.13f, 0.13f, 0.8f),
			0.0f, ImVec2(12.0f * ImGuiFullscreen::g_rcp_layout_scale, 0.0f), 0))
	{
		if (sidebar)
		{
			if (DrawSubsetSidebar(
					LayoutScale(200.0f), s_achievements_sidebar_focused, s_achievements_sidebar_focus_request, false))
				s_achievements_sidebar_focus_request = false;
			// Puts the content child to the right of the sidebar; without it the child would start
			// below.
			ImGui::SameLine();
			SidebarFocusKeys(s_achievements_sidebar_focused, s_achievements_sidebar_focus_request);
		}
		if (ImGui::BeginChild("achievements_content", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NavFlattened))
		{
			ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
			const float row_width = ImGui::GetContentRegionAvail().x - 2.0f * ImGui::GetStyle().FramePadding.x;
			// The order in which bucket types are shown: active challenges, recently unlocked,
			// unlocked, almost there, locked, unofficial, unsupported. A bucket of a type missing
			// here, such as 0, is not drawn.
			static constexpr u8 order[] = {6, 5, 2, 7, 1, 4, 3};
			for (const u8 type : order)
			{
				// Walking the buckets once per type sorts them by type and keeps the client's
				// order among buckets of the same type, for example those of different subsets.
				for (u32 b = 0; b < s_achievement_list->num_buckets; b++)
				{
					const rc_client_achievement_bucket_t& bucket = s_achievement_list->buckets[b];
					if (bucket.bucket_type != type || !BucketShown(bucket.subset_id))
						continue;
					if (!BucketHeading(s_collapsed_achievement_buckets, {bucket.subset_id, bucket.bucket_type},
							TranslateString(AchievementBucketHeading(type))))
						continue;
					for (u32 i = 0; i < bucket.num_achievements; i++)
						DrawAchievementRow(bucket.achievements[i], row_width);
				}
			}
			ImGuiFullscreen::EndMenuButtons();
		}
		// ImGui wants EndChild even when BeginChild returned false, hence its place outside the
		// condition.
		ImGui::EndChild();
	}
	ImGuiFullscreen::EndFullscreenWindow();

	if (sidebar)
		DrawSubsetSidebarFooter(s_achievements_sidebar_focused);
	else
		FullscreenUI::SetStandardSelectionFooterText(true);
}

static void DrawLeaderboards()
{
	auto lock = GetLock();
	Achievements::Internal::PollForWindows();
	if (s_lists_generation != s_game_generation)
		ClearWindows();
	if (!s_leaderboard_list)
		return;

	// Needs at least two subsets with leaderboards, since one alone offers no choice, and gives
	// way to an open ranking, which uses the full width.
	const bool sidebar = SubsetsWithLeaderboards() >= 2 && !s_open_leaderboard;
	if (!sidebar)
		s_leaderboards_sidebar_focused = false;

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float pad = LayoutScale(10.0f);
	// Five digits or the translated heading, whichever is wider, so that neither runs into the
	// name column. The legend and the rows use the same widths and therefore line up.
	const float rank_width = std::max(TextSize(g_large_font, "99999").x, TextSize(g_large_font, TranslateString("Rank")).x);
	const float name_width = TextSize(g_large_font, "WWWWWWWWWWWWWWWWWWWWWW").x;
	const float value_width = TextSize(g_large_font, "WWWWWWWWWWW").x;
	const float spacing = 2.0f * pad;

	// An open ranking needs room for the tabs and the legend: 110 + 50 + 26 + 25 = 211 units,
	// against 110 for the list.
	float heading_height = LayoutScale(110.0f);
	if (s_open_leaderboard)
		heading_height += LayoutScale(50.0f) + LayoutScale(26.0f) + 2.5f * pad;
	BeginHeading("leaderboards_heading", heading_height);
	{
		ImDrawList* dl = ImGui::GetWindowDrawList();
		const ImVec2 origin = ImGui::GetWindowPos();
		const float icon = LayoutScale(85.0f);
		DrawImage(
			dl, s_game_icon_path, ImVec2(origin.x + pad, origin.y + pad), ImVec2(origin.x + pad + icon, origin.y + pad + icon));
		const float text_left = origin.x + pad + icon + pad;
		DrawText(dl, g_large_font, ImVec2(text_left, origin.y + pad), TextColour(), s_game_title);

		if (s_open_leaderboard)
		{
			if (ImGuiFullscreen::FloatingButton("\uF191", 10.0f, 10.0f, -1.0f, -1.0f, 1.0f, 0.0f, true, g_large_font) ||
				ImGuiFullscreen::WantsToCloseMenu())
			{
				s_restore_list_scroll = true;
				s_focus_last_leaderboard = true;
				// Closing at once would null s_open_leaderboard, whose title is read just below.
				s_close_leaderboard_at_end_of_frame = true;
			}
			DrawText(dl, g_large_font, ImVec2(text_left, origin.y + pad + g_large_font.second), TextColour(),
				OrEmpty(s_open_leaderboard->title));
			DrawText(dl, g_medium_font, ImVec2(text_left, origin.y + pad + 2.0f * g_large_font.second), TextColour(),
				OrEmpty(s_open_leaderboard->description));

			ImGui::SetCursorPosY(LayoutScale(110.0f));
			const float tab_width = (ImGui::GetWindowWidth() - 2.0f * pad) * 0.5f;
			ImGuiFullscreen::BeginNavBar();
			if (ImGuiFullscreen::NavTab(TranslateString("Show Nearby").c_str(), !s_show_all_entries, true, tab_width, 50.0f,
					ImGuiFullscreen::UIPrimaryDarkColor))
				s_show_all_entries = false;
			if (ImGuiFullscreen::NavTab(TranslateString("Show Best").c_str(), s_show_all_entries, true, tab_width, 50.0f,
					ImGuiFullscreen::UIPrimaryDarkColor))
				s_show_all_entries = true;
			ImGuiFullscreen::EndNavBar();
			using ImGuiAdapter::Key;
			// With two tabs, next and previous come to the same thing, so each of these keys
			// simply flips the view, whichever direction it stands for.
			for (const Key key :
				{Key::GamepadL1, Key::GamepadR1, Key::GamepadDpadLeft, Key::GamepadDpadRight, Key::LeftArrow, Key::RightArrow})
			{
				if (ImGuiAdapter::IsKeyPressed(key, false))
					s_show_all_entries = !s_show_all_entries;
			}

			ImGui::NewLine();
			bool visible, hovered;
			ImRect bb;
			ImGuiFullscreen::MenuButtonFrame("legend", false, 26.0f, &visible, &hovered, &bb);
			if (visible)
			{
				const ImU32 disabled = ImGui::GetColorU32(ImGuiCol_TextDisabled);
				float x = bb.Min.x + LayoutScale(15.0f);
				DrawText(dl, g_large_font, ImVec2(x, bb.Min.y), TextColour(), TranslateString("Rank"));
				x += rank_width + spacing;
				// Moved right by the picture's width, which equals the row's height, and a gap.
				// The legend and the entries are both 26 units high, so the heading stands exactly
				// above the names.
				DrawText(dl, g_large_font, ImVec2(x + bb.GetHeight() + spacing, bb.Min.y), TextColour(), TranslateString("Name"));
				x += name_width + spacing;
				DrawText(dl, g_large_font, ImVec2(x, bb.Min.y), TextColour(),
					TranslateString(LeaderboardFormatName(s_open_leaderboard->format)));
				x += value_width + spacing;
				DrawText(dl, g_large_font, ImVec2(x, bb.Min.y), TextColour(), TranslateString("Date Submitted"));
				dl->AddLine(ImVec2(bb.Min.x, bb.Max.y), ImVec2(bb.Max.x, bb.Max.y), disabled, LayoutScale(1.0f));
			}
		}
		else
		{
			if (ImGuiFullscreen::FloatingButton("\uF2D3", 10.0f, 10.0f, -1.0f, -1.0f, 1.0f, 0.0f, true, g_large_font) ||
				ImGuiFullscreen::WantsToCloseMenu())
			{
				s_leaderboards_sidebar_focused = false;
				FullscreenUI::ReturnToPreviousWindow();
			}
			// Counts over all buckets, including those of subsets the sidebar has not selected,
			// because the sentence speaks of the whole game.
			u32 count = 0;
			for (u32 b = 0; b < s_leaderboard_list->num_buckets; b++)
				count += s_leaderboard_list->buckets[b].num_leaderboards;
			DrawText(dl, g_medium_font, ImVec2(text_left, origin.y + pad + g_large_font.second), TextColour(),
				fmt::format(fmt::runtime(TranslateString("This game has {} leaderboards.")), count));
			if (!s_hardcore_active)
			{
				DrawText(dl, g_medium_font, ImVec2(text_left, origin.y + pad + g_large_font.second + g_medium_font.second),
					TextColour(),
					TranslateString("Submitting scores is disabled because hardcore mode is off. Leaderboards are read-only."));
			}
		}
	}
	ImGuiFullscreen::EndFullscreenWindow();

	const ImVec2 list_pos(0.0f, heading_height);
	const ImVec2 list_size(display.x, display.y - heading_height - LayoutScale(34.0f));
	if (s_open_leaderboard)
	{
		if (ImGuiFullscreen::BeginFullscreenWindow(list_pos, list_size, "leaderboard", ImVec4(0.13f, 0.13f, 0.13f, 0.8f), 0.0f,
				ImVec2(12.0f * ImGuiFullscreen::g_rcp_layout_scale, 0.0f), 0))
		{
			ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
			if (s_show_all_entries)
			{
				for (const rc_client_leaderboard_entry_list_t* page : s_entry_pages)
				{
					for (u32 i = 0; i < page->num_entries; i++)
						DrawEntry(page->entries[i], static_cast<s32>(i) == page->user_index, rank_width, name_width, value_width,
							spacing);
				}
				bool visible, hovered;
				ImRect bb;
				// This row ends the pages held so far and drives the loading: when it scrolls into
				// view and no request is under way, the next page is fetched. With no pages yet it
				// is visible at once, which requests entries 1 to 20.
				ImGuiFullscreen::MenuButtonFrame("loading", false, 26.0f, &visible, &hovered, &bb);
				if (visible)
				{
					DrawText(ImGui::GetWindowDrawList(), g_large_font, bb.Min, TextColour(), TranslateString("Loading..."));
					if (!s_entries_fetch)
						FetchNextPage();
				}
			}
			else if (s_nearby_entries)
			{
				for (u32 i = 0; i < s_nearby_entries->num_entries; i++)
				{
					DrawEntry(s_nearby_entries->entries[i], static_cast<s32>(i) == s_nearby_entries->user_index, rank_width,
						name_width, value_width, spacing);
				}
			}
			else
			{
				const std::string text = TranslateString("Downloading leaderboard data, please wait...");
				const ImVec2 size = TextSize(g_large_font, text);
				const ImVec2 origin = ImGui::GetWindowPos();
				DrawText(ImGui::GetWindowDrawList(), g_large_font,
					ImVec2(origin.x + (list_size.x - size.x) * 0.5f, origin.y + (list_size.y - size.y) * 0.5f), TextColour(),
					text);
			}
			ImGuiFullscreen::EndMenuButtons();
		}
		ImGuiFullscreen::EndFullscreenWindow();
		LeaderboardRankingFooter();
	}
	else
	{
		if (ImGuiFullscreen::BeginFullscreenWindow(list_pos, list_size, "leaderboards", ImVec4(0.13f, 0.13f, 0.13f, 0.8f), 0.0f,
				ImVec2(12.0f * ImGuiFullscreen::g_rcp_layout_scale, 0.0f), 0))
		{
			if (sidebar)
			{
				DrawSubsetSidebar(
					LayoutScale(200.0f), s_leaderboards_sidebar_focused, s_leaderboards_sidebar_focus_request, true);
				ImGui::SameLine();
				SidebarFocusKeys(s_leaderboards_sidebar_focused, s_leaderboards_sidebar_focus_request);
			}
			if (ImGui::BeginChild("leaderboards_content", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NavFlattened))
			{
				if (s_restore_list_scroll)
				{
					// Has to be called inside the child, since that is the window that scrolls.
					// The flag is dropped at once; otherwise the user could not scroll away from
					// the position.
					ImGui::SetScrollY(s_list_scroll_y);
					s_restore_list_scroll = false;
				}
				ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
				bool focus_met = false;
				for (u32 b = 0; b < s_leaderboard_list->num_buckets; b++)
				{
					const rc_client_leaderboard_bucket_t& bucket = s_leaderboard_list->buckets[b];
					if (!BucketShown(bucket.subset_id))
						continue;
					// A single bucket needs no heading, and without one it cannot be folded.
					if (s_leaderboard_list->num_buckets > 1)
					{
						std::string heading = TranslateString(LeaderboardBucketHeading(bucket.bucket_type));
						// The subset's title is added only while no subset is selected; otherwise
						// the sidebar already tells which one the buckets belong to.
						const rc_client_subset_t* subset =
							bucket.subset_id != 0 && !s_selected_subset ? FindSubset(bucket.subset_id) : nullptr;
						if (subset)
							heading = fmt::format("{} - {}", OrEmpty(subset->title), heading);
						if (!BucketHeading(s_collapsed_leaderboard_buckets, {bucket.subset_id, bucket.bucket_type}, heading))
							continue;
					}
					for (u32 i = 0; i < bucket.num_leaderboards; i++)
					{
						const rc_client_leaderboard_t* board = bucket.leaderboards[i];
						const std::string id = fmt::format("{}", board->id);
						const bool focus_here = s_focus_last_leaderboard && board->id == s_last_leaderboard_id;
						bool visible, hovered;
						ImRect bb;
						const bool pressed = ImGuiFullscreen::MenuButtonFrame(id.c_str(), true, 50.0f, &visible, &hovered, &bb);
						if (focus_here)
						{
							// Refers to the button just submitted and scrolls it to the middle of
							// the view. If its bucket is folded or filtered out, this is not
							// reached and the restored scroll position stands.
							ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
							ImGui::SetScrollHereY(0.5f);
							focus_met = true;
						}
						if (visible)
						{
							ImDrawList* dl = ImGui::GetWindowDrawList();
							DrawText(dl, g_large_font, bb.Min, TextColour(), OrEmpty(board->title));
							DrawText(dl, g_medium_font, ImVec2(bb.Min.x, bb.Min.y + g_large_font.second),
								ImGui::GetColorU32(ImGuiCol_TextDisabled), OrEmpty(board->description));
						}
						if (pressed)
						{
							// Saved while the child is still the current window, because
							// GetScrollY reads the window being built.
							s_list_scroll_y = ImGui::GetScrollY();
							// The ranking appears from the next frame on: this one has already
							// taken the list branch and carries on through the loop, whose list
							// stays untouched.
							OpenLeaderboard(board);
						}
					}
				}
				// Focus goes back once; a leaderboard no longer listed drops the request.
				if (s_focus_last_leaderboard || focus_met)
					s_focus_last_leaderboard = false;
				ImGuiFullscreen::EndMenuButtons();
			}
			ImGui::EndChild();
		}
		ImGuiFullscreen::EndFullscreenWindow();
		if (sidebar)
			DrawSubsetSidebarFooter(s_leaderboards_sidebar_focused);
		else
			FullscreenUI::SetStandardSelectionFooterText(true);
	}

	// Nothing after this point reads the leaderboard or its entries, so they can be freed now. The
	// list returns in the next frame, with the scroll position and focus requested when the button
	// was pressed.
	if (s_close_leaderboard_at_end_of_frame)
	{
		s_close_leaderboard_at_end_of_frame = false;
		CloseLeaderboard();
	}
}

void Achievements::CloseLeaderboard()
{
	auto lock = GetLock();
	// The keys are addresses of entries in the lists freed below, so the cache goes first.
	s_user_icon_paths.clear();
	for (rc_client_leaderboard_entry_list_t* page : s_entry_pages)
		rc_client_destroy_leaderboard_entry_list(page);
	s_entry_pages.clear();
	if (s_nearby_entries)
	{
		rc_client_destroy_leaderboard_entry_list(s_nearby_entries);
		s_nearby_entries = nullptr;
	}
	if (s_entries_fetch)
	{
		// Aborting keeps the answer from reaching the callbacks, which would otherwise store
		// entries for a leaderboard that is no longer open.
		rc_client_abort_async(s_rc_client, s_entries_fetch);
		s_entries_fetch = nullptr;
	}
	// The scroll position and s_last_leaderboard_id are kept on purpose: the list needs them to
	// return to the same place.
	s_open_leaderboard = nullptr;
}

static void ClearWindows()
{
	auto lock = GetLock();
	const FullscreenUI::MainWindowType window = FullscreenUI::Internal::GetCurrentMainWindow();
	// Leaves the screen only when it shows one of these two windows; any other window stays as it
	// is while the lists behind it are released.
	if (window == FullscreenUI::MainWindowType::Achievements || window == FullscreenUI::MainWindowType::Leaderboards)
		FullscreenUI::ReturnToMainWindow();
	s_badge_paths.clear();
	// Frees the entries and aborts the request before the leaderboard list goes, since the open
	// leaderboard points into that list.
	CloseLeaderboard();
	if (s_leaderboard_list)
	{
		rc_client_destroy_leaderboard_list(s_leaderboard_list);
		s_leaderboard_list = nullptr;
	}
	if (s_achievement_list)
	{
		rc_client_destroy_achievement_list(s_achievement_list);
		s_achievement_list = nullptr;
	}
	if (s_subset_list)
	{
		rc_client_destroy_subset_list(s_subset_list);
		s_subset_list = nullptr;
	}
	// Pointed into the subset list destroyed just above.
	s_selected_subset = nullptr;
	s_collapsed_achievement_buckets.clear();
	s_collapsed_leaderboard_buckets.clear();
}

namespace
{
	// The order has to match the fields of WindowEntries. The table has static storage, so the
	// pointer handed over below stays valid for as long as the program runs.
	constexpr Achievements::Internal::WindowEntries s_window_entries = {
		PrepareAchievements, PrepareLeaderboards, DrawAchievements, DrawLeaderboards, ClearWindows};
	// Installed as this unit is linked: the full-screen UI reaches the windows only through it.
	const bool s_window_entries_installed = (Achievements::Internal::InstallWindowEntries(&s_window_entries), true);
} // namespace

// What the windows' tests read of them.
const rc_client_subset_t* Achievements::Internal::GetSelectedSubsetForTest()
{
	return s_selected_subset;
}

bool Achievements::Internal::IsLeaderboardOpenForTest()
{
	return s_open_leaderboard != nullptr;
}

u32 Achievements::Internal::GetNearbyEntryCountForTest()
{
	// Also 0 while the answer is still awaited, so 0 alone does not tell an empty ranking from a
	// pending one.
	return s_nearby_entries ? s_nearby_entries->num_entries : 0;
}

bool Achievements::Internal::IsShowingBestEntriesForTest()
{
	return s_show_all_entries;
}

void Achievements::Internal::OpenLeaderboardForTest(u32 id)
{
	auto lock = GetLock();
	// Searches every bucket, whatever subset is selected. Without a list, or with an id that is
	// not in it, nothing is opened.
	for (u32 b = 0; s_leaderboard_list && b < s_leaderboard_list->num_buckets; b++)
	{
		for (u32 i = 0; i < s_leaderboard_list->buckets[b].num_leaderboards; i++)
		{
			if (s_leaderboard_list->buckets[b].leaderboards[i]->id == id)
			{
				// No row was pressed, so there is no scroll position to save; the way back leads
				// to the top of the list.
				s_list_scroll_y = 0.0f;
				OpenLeaderboard(s_leaderboard_list->buckets[b].leaderboards[i]);
				return;
			}
		}
	}
}
