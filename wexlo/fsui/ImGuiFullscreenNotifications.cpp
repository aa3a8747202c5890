// The kit's passive texts over every screen: the stack of notification boxes, the toast line and the
// footer strip of button hints, all drawn on the foreground draw list by EndLayout.
#include "ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiAdapter.h"

#include "common/SmallString.h"
#include "common/Timer.h"
#include "wexlo/GS/GSTexture.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace
{
	using namespace ImGuiFullscreen;

	// One box of the stack. start_time drives the fades and the expiry, while move_time, target_y
	// and last_y drive the slide, so refreshing a box's text does not disturb its movement.
	struct Notification
	{
		std::string key;
		std::string title;
		std::string text;
		std::string badge_path;
		u64 start_time = 0;
		u64 move_time = 0;
		float duration = 0.0f;
		// Negative means not placed yet: DrawNotifications then puts the box straight at its
		// target instead of sliding it in.
		float target_y = -1.0f;
		float last_y = -1.0f;
	};

	std::vector<Notification> s_notifications;
	float s_notification_horizontal = 0.0f;
	float s_notification_vertical = 0.15f;
	// Its sign picks the side a box grows to and its value multiplies the step between boxes, so 1
	// stacks downwards and -1 upwards without changing the spacing.
	float s_notification_direction = 1.0f;

	std::string s_toast_title;
	std::string s_toast_message;
	u64 s_toast_start_time = 0;
	float s_toast_duration = 0.0f;

	SmallStackString<256> s_footer_text;
	SmallStackString<256> s_last_footer_text;
	// Seconds left of the cross-fade from s_last_footer_text to s_footer_text; zero means none is
	// running.
	float s_footer_fade_timer = 0.0f;
	// The text is copied but the icon is kept as a pointer, so it must stay valid until
	// DrawFullscreenFooter has used it.
	std::vector<std::pair<const char*, std::string>> s_footer_hints;

	constexpr float FOOTER_FADE_SECONDS = 0.15f;

	TimerFunction s_timer = nullptr;

	u64 Now()
	{
		return s_timer ? s_timer() : Common::Timer::GetCurrentValue();
	}

	// The values are unsigned, so a start later than now would wrap to a huge age; it counts as
	// zero instead.
	float SecondsSince(u64 then, u64 now)
	{
		return now > then ? static_cast<float>(Common::Timer::ConvertValueToSeconds(now - then)) : 0.0f;
	}

	ImU32 Alpha(u8 r, u8 g, u8 b, u32 a)
	{
		return IM_COL32(r, g, b, std::min<u32>(a, 255));
	}

	ImU32 WithAlpha(ImVec4 colour, float alpha)
	{
		colour.w = alpha;
		return ImGui::ColorConvertFloat4ToU32(colour);
	}

	ImVec2 Measure(const FontSlot& font, const char* text, float wrap)
	{
		return font.first->CalcTextSizeA(font.second, FLT_MAX, wrap, text);
	}

	void Text(
		ImDrawList* dl, const FontSlot& font, const ImVec2& pos, ImU32 colour, ImU32 shadow, const std::string& text, float wrap)
	{
		AddTextWithShadow(dl, font, pos, colour, text.c_str(), text.c_str() + text.size(), wrap, nullptr, shadow, false);
	}

	// The gap goes in only when dest already holds something, so the same code starts a line or
	// extends one.
	void Append(SmallStringBase& dest, std::span<const std::pair<const char*, std::string_view>> items)
	{
		for (const auto& [icon, text] : items)
		{
			if (!dest.empty())
				dest.append("    ");
			dest.append(icon);
			dest.append(' ');
			dest.append(text);
		}
	}
} // namespace

// The function must count in Common::Timer's units, since ages go through its conversions. Null
// brings back the real clock.
void ImGuiFullscreen::SetTimerForTest(TimerFunction now)
{
	s_timer = now;
}

// A non-empty key that is already on screen updates that box in place, keeping its spot in the
// stack; an empty key adds a new box without a search.
void ImGuiFullscreen::AddNotification(
	std::string key, float duration, std::string title, std::string text, std::string badge_path)
{
	const u64 now = Now();
	if (!key.empty())
	{
		for (Notification& n : s_notifications)
		{
			if (n.key != key)
				continue;
			n.duration = duration;
			n.title = std::move(title);
			n.text = std::move(text);
			n.badge_path = std::move(badge_path);
			const u64 age = now > n.start_time ? now - n.start_time : 0;
			// The lifetime starts over but the fade-in does not: a box 3 s old restarts at age 0.2
			// s, already opaque, and one 0.1 s old keeps its 0.1 s and goes on fading in.
			n.start_time = now - std::min(age, Common::Timer::ConvertSecondsToValue(0.2));
			return;
		}
	}
	Notification n;
	n.key = std::move(key);
	n.title = std::move(title);
	n.text = std::move(text);
	n.badge_path = std::move(badge_path);
	n.duration = duration;
	n.start_time = n.move_time = now;
	s_notifications.push_back(std::move(n));
}

// Boxes on screen slide to a new vertical place, because their targets change, but jump to a new
// horizontal one, which is worked out afresh in each draw.
void ImGuiFullscreen::SetNotificationPosition(float horizontal, float vertical, float direction)
{
	s_notification_horizontal = horizontal;
	s_notification_vertical = vertical;
	s_notification_direction = direction;
}

void ImGuiFullscreen::ClearNotifications()
{
	s_notifications.clear();
}

void ImGuiFullscreen::ShowToast(std::string title, std::string message, float duration)
{
	s_toast_title = std::move(title);
	s_toast_message = std::move(message);
	s_toast_start_time = Now();
	s_toast_duration = duration;
}

// An expired toast still shows up here until DrawToast runs and clears it.
ImGuiFullscreen::ToastContent ImGuiFullscreen::GetToastForTest()
{
	return {s_toast_title, s_toast_message, s_toast_duration};
}

void ImGuiFullscreen::SetFullscreenFooterText(std::string_view text)
{
	s_footer_text.assign(text);
}

void ImGuiFullscreen::SetFullscreenFooterText(std::span<const std::pair<const char*, std::string_view>> items)
{
	s_footer_text.clear();
	Append(s_footer_text, items);
}

void ImGuiFullscreen::AppendToFullscreenFooterText(std::span<const std::pair<const char*, std::string_view>> items)
{
	Append(s_footer_text, items);
}

void ImGuiFullscreen::CreateFooterTextString(
	SmallStringBase& dest, std::span<const std::pair<const char*, std::string_view>> items)
{
	dest.clear();
	Append(dest, items);
}

// Hints wait in their own list, so setting the footer text later in the frame does not wipe them;
// DrawFullscreenFooter appends them.
void ImGuiFullscreen::QueueFooterHint(std::span<const std::pair<const char*, std::string_view>> items)
{
	for (const auto& [icon, text] : items)
		s_footer_hints.emplace_back(icon, std::string(text));
}

// Keeping the previous text lets the next one cross-fade from it. Dropping it too makes the next
// text appear at full strength at once.
void ImGuiFullscreen::ClearFooterText(bool previous_too)
{
	s_footer_text.clear();
	if (previous_too)
	{
		s_last_footer_text.clear();
		s_footer_fade_timer = 0.0f;
	}
}

std::string_view ImGuiFullscreen::GetFullscreenFooterText()
{
	return s_footer_text.view();
}

void ImGuiFullscreen::DrawFullscreenFooter()
{
	// The hints become part of s_footer_text, so they stay there until the text is set or cleared
	// again.
	for (const auto& [icon, text] : s_footer_hints)
	{
		const std::pair<const char*, std::string_view> item(icon, text);
		Append(s_footer_text, std::span(&item, 1));
	}
	s_footer_hints.clear();
	if (s_footer_text.empty())
	{
		s_last_footer_text.clear();
		return;
	}

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	ImDrawList* dl = ImGui::GetForegroundDrawList();
	dl->AddRectFilled(ImVec2(0.0f, display.y - LayoutScale(34.0f)), display, ImGui::GetColorU32(UIPrimaryColor));

	const float margin = LayoutScale(10.0f);
	const auto draw = [&](const SmallStringBase& text, float fade)
	{
		const char* begin = text.c_str();
		const ImVec2 size = g_medium_font.first->CalcTextSizeA(
			g_medium_font.second, display.x - 2.0f * margin, 0.0f, begin, begin + text.length());
		// Right-aligned, two margins from the edge: at scale 1 on a 1280 wide display, a text 200
		// wide starts at 1280 - 20 - 200 = 1060.
		const ImVec2 pos(display.x - 2.0f * margin - size.x, display.y - g_medium_font.second - margin);
		AddTextWithShadow(dl, g_medium_font, pos, WithAlpha(UIPrimaryTextColor, fade), begin, begin + text.length(), 0.0f,
			nullptr, IM_COL32(0, 0, 0, static_cast<u32>(fade * 64.0f)), false);
	};

	// With nothing to fade from, the text counts as its own predecessor and is drawn at full
	// strength.
	if (s_last_footer_text.empty())
		s_last_footer_text.assign(s_footer_text.view());
	if (s_last_footer_text.view() == s_footer_text.view())
	{
		draw(s_footer_text, 1.0f);
		return;
	}
	// A zero timer with differing texts means the change was just noticed. This frame still shows
	// the old text in full; the countdown begins with the next.
	if (s_footer_fade_timer == 0.0f)
	{
		s_footer_fade_timer = FOOTER_FADE_SECONDS;
	}
	else
	{
		s_footer_fade_timer = std::max(s_footer_fade_timer - ImGui::GetIO().DeltaTime, 0.0f);
		// The new text must become the last one here, or the next frame would find a difference
		// with a zero timer and start the fade again.
		if (s_footer_fade_timer == 0.0f)
			s_last_footer_text.assign(s_footer_text.view());
	}
	// With 0.05 s left f is 1/3, so the old text is drawn at a third of its strength and the new
	// one at two thirds.
	const float f = s_footer_fade_timer / FOOTER_FADE_SECONDS;
	if (f > 0.0f)
		draw(s_last_footer_text, f);
	if (f < 1.0f)
		draw(s_footer_text, 1.0f - f);
}

void ImGuiFullscreen::DrawNotifications()
{
	if (s_notifications.empty())
		return;
	const u64 now = Now();
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float m = LayoutScale(10.0f);
	const float h = s_notification_horizontal;
	const float v = s_notification_vertical;
	// Depending on h this is the boxes' left edge, right edge or centre line; the choice of x
	// further down must follow the same cases.
	const float base_x = h <= 0.0f ? m : (h >= 1.0f ? display.x - m : display.x * h);
	float y = display.y * v + (v >= 0.5f ? -m : m);
	ImDrawList* dl = ImGui::GetForegroundDrawList();

	for (auto it = s_notifications.begin(); it != s_notifications.end();)
	{
		Notification& n = *it;
		const float age = SecondsSince(n.start_time, now);
		// Expired boxes go before y advances, so those behind them get a new target and slide up
		// to close the gap.
		if (age >= n.duration)
		{
			it = s_notifications.erase(it);
			continue;
		}
		const bool badge = !n.badge_path.empty();
		const float icon = badge ? LayoutScale(48.0f) : 0.0f;
		const float gap = badge ? LayoutScale(10.0f) : 0.0f;
		const float pad_x = LayoutScale(20.0f);
		const float pad_y = LayoutScale(10.0f);
		// Keeps the whole box within 800 units: 760 are left for text without a badge, and 800 -
		// 48 - 40 - 10 = 702 with one.
		const float wrap = LayoutScale(800.0f) - icon - 2.0f * pad_x - gap;
		const ImVec2 title_size = Measure(g_large_font, n.title.c_str(), wrap);
		const ImVec2 text_size = Measure(g_medium_font, n.text.c_str(), wrap);
		const float box_w =
			std::max(2.0f * pad_x + icon + gap + std::ceil(std::max(title_size.x, text_size.x)), LayoutScale(200.0f));
		const float box_h =
			std::max(2.0f * pad_y + std::ceil(title_size.y) + LayoutScale(4.0f) + std::ceil(text_size.y), 2.0f * pad_y + icon);

		// Fades in over 0.2 s and out over the last 0.8 s. With a duration of 5 s, age 4.6 gives
		// 0.4 / 0.8 of 255, so 127.
		u32 a = 255;
		if (age < 0.2f)
			a = static_cast<u32>(age / 0.2f * 255.0f);
		else if (age > n.duration - 0.8f)
			a = static_cast<u32>(std::min((n.duration - age) / 0.8f, 1.0f) * 255.0f);

		// When stacking upwards y is the bottom edge of the box, so its height is taken off to get
		// the top.
		const float target = s_notification_direction < 0.0f ? y - box_h : y;
		float draw_y;
		// Exact comparison works because an undisturbed stack computes the same target in each
		// frame. last_y holds the slide's starting place and takes the target only once the slide
		// ends.
		if (target != n.target_y)
		{
			n.move_time = now;
			n.target_y = target;
			if (n.last_y < 0.0f)
				n.last_y = target;
			draw_y = n.last_y;
		}
		else if (n.last_y != n.target_y)
		{
			const float t = SecondsSince(n.move_time, now);
			if (t >= 0.5f)
			{
				n.move_time = now;
				n.last_y = n.target_y;
				draw_y = n.last_y;
			}
			else
			{
				// Eases out, halving the remaining distance every 1/16 s: from 172 to 272 the box
				// is at 247 after 0.125 s. At 0.5 s just 1/256 is left, so the snap above is not
				// noticeable.
				draw_y = n.last_y + (n.target_y - n.last_y) * (1.0f - std::exp2(-16.0f * t));
			}
		}
		else
		{
			draw_y = n.last_y;
		}

		const float x = h >= 1.0f ? base_x - box_w : (h > 0.0f ? base_x - box_w / 2.0f : base_x);
		const float rounding = LayoutScale(4.0f);
		const float shadow = LayoutScale(4.0f);
		dl->AddRectFilled(ImVec2(x + shadow, draw_y + shadow), ImVec2(x + shadow + box_w, draw_y + shadow + box_h),
			Alpha(20, 20, 20, a * 180 / 255), rounding);
		dl->AddRectFilled(ImVec2(x, draw_y), ImVec2(x + box_w, draw_y + box_h), Alpha(33, 33, 33, a), rounding);
		dl->AddRect(ImVec2(x, draw_y), ImVec2(x + box_w, draw_y + box_h), Alpha(72, 72, 72, a), rounding, 0, LayoutScale(1.0f));
		if (badge)
		{
			// The first use of a path loads the file right here, on the drawing thread. The cache
			// owns the texture, so the pointer is not kept; on null the badge's space stays blank.
			if (GSTexture* texture = GetCachedTexture(n.badge_path))
			{
				const ImVec2 pos(x + pad_x, draw_y + (box_h - icon) / 2.0f);
				dl->AddImage(texture->GetNativeHandle(), pos, ImVec2(pos.x + icon, pos.y + icon), ImVec2(0.0f, 0.0f),
					ImVec2(1.0f, 1.0f), Alpha(255, 255, 255, a));
			}
		}
		const ImVec2 title_pos(x + pad_x + icon + gap, draw_y + pad_y);
		Text(dl, g_large_font, title_pos, Alpha(255, 255, 255, a), Alpha(0, 0, 0, a * 64 / 255), n.title, wrap);
		Text(dl, g_medium_font, ImVec2(title_pos.x, title_pos.y + title_size.y + LayoutScale(4.0f)), Alpha(255, 255, 255, a),
			Alpha(0, 0, 0, a * 64 / 255), n.text, wrap);

		y += (box_h + LayoutScale(4.0f) + LayoutScale(10.0f)) * s_notification_direction;
		++it;
	}
}

void ImGuiFullscreen::DrawToast()
{
	if (s_toast_title.empty() && s_toast_message.empty())
		return;
	const float age = SecondsSince(s_toast_start_time, Now());
	if (age >= s_toast_duration)
	{
		s_toast_title.clear();
		s_toast_message.clear();
		s_toast_start_time = 0;
		s_toast_duration = 0.0f;
		return;
	}
	// Fades in over a quarter second and out over the last second: 0.4 at age 0.1, 0.3 with 0.3 s
	// left. A toast of 1 s peaks at 0.8, at age 0.2.
	const float o = std::min({s_toast_duration - age, 4.0f * age, 1.0f});
	const bool has_title = !s_toast_title.empty();
	const bool has_message = !s_toast_message.empty();
	const float g = (has_title && has_message) ? LayoutScale(10.0f) : 0.0f;
	const ImVec2 title_size = has_title ? Measure(g_large_font, s_toast_title.c_str(), LayoutScale(600.0f)) : ImVec2(0.0f, 0.0f);
	// The message gets what the title leaves of 600 units, but at least 100: a title of 250 leaves
	// 340, while one of 560 would leave 30 and is given 100.
	const float message_wrap = std::max(LayoutScale(600.0f) - (has_title ? title_size.x + g : 0.0f), LayoutScale(100.0f));
	const ImVec2 message_size = Measure(g_medium_font, s_toast_message.c_str(), message_wrap);

	const float p = LayoutScale(20.0f);
	const float ih = std::max(title_size.y, message_size.y);
	const float box_w = 2.0f * p + (has_title ? title_size.x + g + message_size.x : message_size.x);
	const float box_h = 2.0f * p + ih;
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	// 54 is the 34 unit footer strip plus the usual 20. Queued hints count only after
	// DrawFullscreenFooter has merged them into the text.
	const float bottom = display.y - (s_footer_text.empty() ? LayoutScale(20.0f) : LayoutScale(54.0f));
	const ImVec2 pos((display.x - box_w) / 2.0f, bottom - box_h);
	ImDrawList* dl = ImGui::GetForegroundDrawList();
	dl->AddRectFilled(pos, ImVec2(pos.x + box_w, pos.y + box_h), WithAlpha(UIPrimaryColor, o), p);
	const ImU32 colour = WithAlpha(UIPrimaryTextColor, o);
	const ImU32 shadow = IM_COL32(0, 0, 0, static_cast<u32>(o * 64.0f));
	if (has_title)
		Text(dl, g_large_font, ImVec2(pos.x + p, pos.y + p + (ih - title_size.y) / 2.0f), colour, shadow, s_toast_title,
			LayoutScale(600.0f));
	if (has_message)
		Text(dl, g_medium_font,
			ImVec2(pos.x + p + (has_title ? title_size.x + g : 0.0f), pos.y + p + (ih - message_size.y) / 2.0f), colour, shadow,
			s_toast_message, message_wrap);
}
