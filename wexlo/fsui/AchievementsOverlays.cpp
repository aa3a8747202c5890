// The achievements indicators over the running game: badges of challenges under way, the progress of
// the achievement being measured and the leaderboard trackers, grouped at one corner or edge of the
// display, fading in and out; and the pause menu's panel of active challenges. Drawn on the GS thread
// inside the full-screen UI's frame, on the background draw list, with the module's lock held.
#include "wexlo/achievements/Achievements.h"
#include "wexlo/achievements/AchievementsState.h"

#include "common/Console.h"
#include "wexlo/GS/GSTexture.h"
#include "wexlo/config/Host.h"
#include "ImGuiFullscreen.h"
#include "wexlo/rc_client/rc_client.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>

namespace
{
	using namespace Achievements::Internal;
	using ImGuiFullscreen::LayoutScale;

	constexpr const char* kStopwatchIcon = "\uF2F2";

	template <typename Item>
	float Opacity(const Item& item)
	{
		const float t = static_cast<float>(SecondsSince(item.time));
		return item.active ? std::min(t / 0.1f, 1.0f) : 1.0f - std::min(t / 0.5f, 1.0f);
	}

	template <typename Item>
	bool FadedOut(const Item& item, float opacity)
	{
		return !item.active && opacity <= 0.01f;
	}

	// The badge's texture once it has been loaded; nothing while the kit still answers its placeholder.
	GSTexture* LoadedTexture(const std::string& path)
	{
		if (path.empty())
			return nullptr;
		GSTexture* texture = ImGuiFullscreen::GetCachedTextureAsync(path);
		return texture && texture != ImGuiFullscreen::GetPlaceholderTexture().get() ? texture : nullptr;
	}

	ImU32 White(float opacity)
	{
		return ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, opacity));
	}

	ImVec2 TextSize(const ImGuiFullscreen::FontSlot& font, std::string_view text)
	{
		return font.first->CalcTextSizeA(font.second, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
	}

	// Where the groups start: a corner, the middle of an edge, or the centre; anything past 8 is the
	// bottom right.
	ImVec2 Anchor(u8 position, const ImVec2& display, float pad)
	{
		const float x[3] = {pad, display.x * 0.5f, display.x - pad};
		const float y[3] = {pad, display.y * 0.5f, display.y - pad};
		const u8 cell = position <= 8 ? position : 8;
		return ImVec2(x[cell % 3], y[cell / 3]);
	}

	// The top left corner of a box of the size at the anchor: boxes grow away from the edge they sit on.
	ImVec2 Place(u8 position, const ImVec2& anchor, float width, float height)
	{
		const u8 column = position <= 8 ? position % 3 : 2;
		const u8 row = position <= 8 ? position / 3 : 2;
		return ImVec2(anchor.x - width * 0.5f * column, anchor.y - height * 0.5f * row);
	}

	// The way the next group goes from this one: down from the top, sideways from the middle of the
	// side edges, up from the centre and the bottom.
	ImVec2 NextGroupDirection(u8 position)
	{
		switch (position)
		{
			case 0:
			case 1:
			case 2: return ImVec2(0.0f, 1.0f);
			case 3: return ImVec2(1.0f, 0.0f);
			case 5: return ImVec2(-1.0f, 0.0f);
			default: return ImVec2(0.0f, -1.0f);
		}
	}

	void DrawBox(ImDrawList* dl, const ImVec2& min, const ImVec2& max, float opacity)
	{
		const float rounding = LayoutScale(1.0f);
		dl->AddRectFilled(min, max, ImGui::GetColorU32(ImVec4(0.13f, 0.13f, 0.13f, opacity * 0.5f)), rounding);
		dl->AddRect(min, max, ImGui::GetColorU32(ImVec4(0.8f, 0.8f, 0.8f, opacity)), rounding, 0, 1.0f);
	}

	// The challenge badges in a row. A badge not loaded yet takes no place; the next group goes past
	// the whole row where the row runs towards it.
	void DrawChallenges(ImDrawList* dl, u8 position, ImVec2& anchor, float pad, float size)
	{
		const bool leftwards = position == 2 || position == 5 || position >= 8;
		ImVec2 pos = Place(position, anchor, size, size);
		u32 drawn = 0;
		for (auto it = s_challenge_indicators.begin(); it != s_challenge_indicators.end();)
		{
			const float opacity = Opacity(*it);
			if (FadedOut(*it, opacity))
			{
				DevCon.WriteLn("Achievements: Remove challenge indicator");
				it = s_challenge_indicators.erase(it);
				continue;
			}
			if (GSTexture* badge = LoadedTexture(it->badge_path))
			{
				dl->AddImage(badge->GetNativeHandle(), pos, ImVec2(pos.x + size, pos.y + size), ImVec2(0.0f, 0.0f),
					ImVec2(1.0f, 1.0f), White(opacity));
				pos.x += leftwards ? -(size + pad) : (size + pad);
				drawn++;
			}
			++it;
		}

		const ImVec2 direction = NextGroupDirection(position);
		const float across = direction.x != 0.0f ? static_cast<float>(std::max<u32>(drawn, 1)) : 1.0f;
		anchor.x += (size + pad) * direction.x * across;
		anchor.y += (size + pad) * direction.y;
	}

	void DrawProgress(ImDrawList* dl, u8 position, ImVec2& anchor, float pad, float size)
	{
		Achievements::AchievementProgressIndicator& indicator = *s_progress_indicator;
		const float opacity = Opacity(indicator);
		if (FadedOut(indicator, opacity))
		{
			DevCon.WriteLn("Achievements: Remove progress indicator");
			s_progress_indicator.reset();
			return;
		}
		GSTexture* badge = LoadedTexture(indicator.badge_path);
		if (!badge)
			return;

		const std::string_view text = indicator.achievement ? indicator.achievement->measured_progress : "";
		const ImVec2 text_size = TextSize(ImGuiFullscreen::g_medium_font, text);
		const float width = size + text_size.x + 3.0f * pad;
		const float height = size + 2.0f * pad;
		const ImVec2 min = Place(position, anchor, width, height);
		const ImVec2 max(min.x + width, min.y + height);
		DrawBox(dl, min, max, opacity);
		const ImVec2 badge_min(min.x + pad, min.y + pad);
		dl->AddImage(badge->GetNativeHandle(), badge_min, ImVec2(badge_min.x + size, badge_min.y + size), ImVec2(0.0f, 0.0f),
			ImVec2(1.0f, 1.0f), White(opacity));
		dl->AddText(ImGuiFullscreen::g_medium_font.first, ImGuiFullscreen::g_medium_font.second,
			ImVec2(min.x + 2.0f * pad + size, min.y + (height - text_size.y) * 0.5f), White(opacity), text.data(),
			text.data() + text.size());

		const ImVec2 direction = NextGroupDirection(position);
		anchor.x += (pad + width) * direction.x;
		anchor.y += (pad + height) * direction.y;
	}

	// Each box is as wide as the stopwatch and one zero per character, so that a running time does
	// not make it shake.
	void DrawTrackers(ImDrawList* dl, u8 position, ImVec2& anchor, float pad)
	{
		const ImGuiFullscreen::FontSlot& font = ImGuiFullscreen::g_medium_font;
		const ImVec2 direction = NextGroupDirection(position);
		for (auto it = s_tracker_indicators.begin(); it != s_tracker_indicators.end();)
		{
			const float opacity = Opacity(*it);
			if (FadedOut(*it, opacity))
			{
				DevCon.WriteLn("Achievements: Remove tracker indicator");
				it = s_tracker_indicators.erase(it);
				continue;
			}

			std::string measure = kStopwatchIcon;
			for (const char ch : it->text)
			{
				if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80)
					measure.push_back('0');
			}
			const ImVec2 measured = TextSize(font, measure);
			const float width = measured.x + 2.0f * pad;
			const float height = measured.y + 2.0f * pad;
			const ImVec2 min = Place(position, anchor, width, height);
			const ImVec2 max(min.x + width, min.y + height);
			DrawBox(dl, min, max, opacity);
			const ImVec2 text_size = TextSize(font, it->text);
			dl->AddText(font.first, font.second, ImVec2(max.x - pad - text_size.x, min.y + pad), White(opacity), it->text.c_str(),
				it->text.c_str() + it->text.size());
			dl->AddText(font.first, font.second, ImVec2(min.x + pad, min.y + pad), White(opacity), kStopwatchIcon);

			anchor.x += (pad + width) * direction.x;
			anchor.y += (pad + height) * direction.y;
			++it;
		}
	}

	// The longest start of the text that fits the width with "..." after it; the whole text when it
	// fits as it is. Cut only between characters.
	std::string FitToWidth(const ImGuiFullscreen::FontSlot& font, std::string_view text, float width)
	{
		if (TextSize(font, text).x <= width)
			return std::string(text);
		size_t end = text.size();
		while (end > 0)
		{
			do
				end--;
			while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
			std::string cut = std::string(text.substr(0, end)) + "...";
			if (TextSize(font, cut).x <= width)
				return cut;
		}
		return "...";
	}
} // namespace

void Achievements::DrawGameOverlays()
{
	auto lock = GetLock();
	const WexloConfig::AchievementsOptions& options = EmuConfig.Achievements;
	if (!HasActiveGame() || (!options.Overlays && !options.LBOverlays))
		return;

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float pad = LayoutScale(10.0f);
	const float badge_size = LayoutScale(50.0f);
	const u8 position = options.OverlayPosition;
	ImVec2 anchor = Anchor(position, display, pad);
	ImDrawList* dl = ImGui::GetBackgroundDrawList();

	if (options.Overlays && !s_challenge_indicators.empty())
		DrawChallenges(dl, position, anchor, pad, badge_size);
	if (options.Overlays && s_progress_indicator)
		DrawProgress(dl, position, anchor, pad, badge_size);
	if (options.LBOverlays && !s_tracker_indicators.empty())
		DrawTrackers(dl, position, anchor, pad);
}

void Achievements::DrawPauseMenuOverlays()
{
	auto lock = GetLock();
	if (!HasActiveGame() || s_challenge_indicators.empty())
		return;

	const ImGuiFullscreen::FontSlot& medium = ImGuiFullscreen::g_medium_font;
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float pad = LayoutScale(10.0f);
	const float badge = LayoutScale(26.0f);
	const float text_width = LayoutScale(300.0f);
	const float medium_line = medium.second;
	const float large_line = ImGuiFullscreen::g_large_font.second;

	const float width = 3.0f * pad + badge + text_width;
	const float left = display.x - width - pad;
	// Below the pause menu's heading.
	const float top = pad + LayoutScale(18.0f) + large_line + 2.0f * medium_line;
	const float heading_height = 2.0f * pad + medium_line;
	const float height = heading_height + static_cast<float>(s_challenge_indicators.size()) * (badge + pad);

	ImDrawList* dl = ImGui::GetBackgroundDrawList();
	dl->AddRectFilled(ImVec2(left, top), ImVec2(left + width, top + height), IM_COL32(33, 33, 33, 200), LayoutScale(10.0f));
	const std::string heading = Host::TranslateToString("Achievements", "Active Challenge Achievements");
	dl->AddText(medium.first, medium.second, ImVec2(left + pad, top + pad), IM_COL32(255, 255, 255, 255), heading.c_str(),
		heading.c_str() + heading.size());

	ImVec2 row(left + pad, top + heading_height);
	for (const AchievementChallengeIndicator& item : s_challenge_indicators)
	{
		GSTexture* texture = LoadedTexture(item.badge_path);
		if (!texture)
			continue;
		dl->AddImage(texture->GetNativeHandle(), row, ImVec2(row.x + badge, row.y + badge));
		const std::string title = FitToWidth(
			medium, item.achievement && item.achievement->title ? item.achievement->title : "", text_width - LayoutScale(10.0f));
		dl->AddText(medium.first, medium.second, ImVec2(row.x + badge + pad, row.y + (badge - medium_line) * 0.5f),
			IM_COL32(255, 255, 255, 255), title.c_str(), title.c_str() + title.size());
		row.y += badge + pad;
	}
}
