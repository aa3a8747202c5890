// The kit's menu rows, toggles, headings, floating buttons, navigation bar and horizontal menu, with
// the one highlight frame that slides between the rows navigation focuses.
#include "ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiAdapter.h"

#include "wexlo/GS/GSTexture.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
	using namespace ImGuiFullscreen;

	// Multiplies the alpha of the fill colour only; the pulsing border carries its own alpha.
	constexpr float HOVER_ALPHA = 0.7f;
	constexpr float HIGHLIGHT_SLIDE_SECONDS = 0.5f;
	constexpr float TOGGLE_SLIDE_SECONDS = 0.08f;

	// One animated corner of the shared highlight frame. The frame needs two of them, minimum and
	// maximum, and each runs its own slide, so the frame can change size as well as place on its
	// way. While the corner rests, current equals target exactly, and AtTarget relies on that
	// equality. The non-zero default duration keeps Ease from dividing by zero before a first
	// Retarget sets it.
	struct Corner
	{
		ImVec2 current, start, target;
		float elapsed = 0.0f;
		float duration = 1.0f;
	};
	Corner s_highlight_min;
	Corner s_highlight_max;

	// Borrowed, not owned: nothing here deletes it. Null means that no rows are recorded and no
	// presses are fed in.
	MenuRowRecorder* s_recorder = nullptr;

	float Ease(float elapsed, float duration)
	{
		// An exponential ease-out. A quarter of the way through it gives 1 - 0.25 + 0.05 = 0.8,
		// and halfway 0.9875. The added 0.05 makes the curve really reach 1, at about 0.54 of the
		// duration, so a 0.5 s slide is over after roughly 0.27 s. It also means that the first
		// step already covers at least 5% of the way.
		return std::min(1.0f - std::exp2(-8.0f * elapsed / duration) + 0.05f, 1.0f);
	}

	float Towards(float start, float target, float t)
	{
		// The result never leaves the span between start and target. std::clamp needs its lower
		// bound first, so the bounds swap when the corner moves left or up.
		const float v = start + (target - start) * t;
		return start <= target ? std::clamp(v, start, target) : std::clamp(v, target, start);
	}

	void Advance(Corner& c)
	{
		// Adds the whole frame's time on each call, so a second call in the same frame without a
		// reset of elapsed would make the slide run too fast.
		c.elapsed += ImGui::GetIO().DeltaTime;
		const float t = Ease(c.elapsed, c.duration);
		c.current = ImVec2(Towards(c.start.x, c.target.x, t), Towards(c.start.y, c.target.y, t));
	}

	bool AtTarget(const Corner& c)
	{
		return c.current.x == c.target.x && c.current.y == c.target.y;
	}

	// DrawMenuButtonFrame calls this in each frame for the focused row, so an unchanged target has
	// to return early; otherwise elapsed would go back to zero every frame and the slide would
	// never finish.
	void Retarget(Corner& c, const ImVec2& target)
	{
		if (c.target.x == target.x && c.target.y == target.y)
			return;
		// Starts from where the corner is now, not from its old target, so a change of focus in
		// the middle of a slide bends the movement without a visible jump.
		c.start = c.current;
		c.target = target;
		c.elapsed = 0.0f;
		c.duration = HIGHLIGHT_SLIDE_SECONDS;
		// Takes the first step at once, so the frame starts moving in the same frame in which
		// focus changed.
		Advance(c);
	}

	// Places the corner without a slide. All three points become equal, so AtTarget holds and
	// PrerenderMenuButtonBorder leaves the corner alone.
	void Jump(Corner& c, const ImVec2& to)
	{
		c.start = c.current = c.target = to;
		c.elapsed = 0.0f;
	}

	// The border's pulse: its alpha follows |sin(0.75 t) x 1.1|, at most 1.
	ImU32 PulsingBorderColour()
	{
		ImVec4 border = ImGui::GetStyle().Colors[ImGuiCol_Border];
		// The absolute value halves the sine's period, giving one pulse every pi / 0.75, about 4.2
		// s. The factor 1.1 with the cap holds the border at full alpha for about 1.1 s of each
		// pulse instead of touching it for an instant.
		border.w = std::min(std::fabs(std::sin(static_cast<float>(ImGui::GetTime()) * 0.75f) * 1.1f), 1.0f);
		return ImGui::GetColorU32(border);
	}

	// For items that work out their own box instead of going through MenuButtonFrame. Call it
	// straight after the item's ItemAdd and ButtonBehavior, because DrawMenuButtonFrame compares
	// the hovered id with that of the last item added.
	void DrawHoveredFrame(const ImRect& bb, bool held)
	{
		ImGui::PushStyleColor(ImGuiCol_Border, PulsingBorderColour());
		DrawMenuButtonFrame(bb.Min, bb.Max,
			ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered, HOVER_ALPHA), true, LayoutScale(6.0f));
		ImGui::PopStyleColor();
	}

	ImU32 ShadowColour()
	{
		return IM_COL32(0, 0, 0, 64);
	}

	// Text in a slot's font with the shadow, as RenderTextClippedWithShadow draws it.
	void SlotText(const FontSlot& font, const ImVec2& min, const ImVec2& max, const char* text, const ImVec2& align,
		const ImRect* clip, ImGuiCol colour = ImGuiCol_Text)
	{
		// RenderTextClippedWithShadow measures and draws with the current font and the current
		// text colour, so both are pushed around the call and popped in reverse order.
		PushFont(font);
		ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[colour]);
		RenderTextClippedWithShadow(min, max, text, nullptr, nullptr, align, clip);
		ImGui::PopStyleColor();
		PopFont();
	}

	// Reports a row to the recorder and lets the recorder press it. `pressed` goes both ways: it
	// comes in with the result of real input and may leave as true, which the calling row then
	// handles like a click.
	void Record(
		std::string_view id, const char* title, const char* summary, const char* value, bool enabled, bool active, bool& pressed)
	{
		if (!s_recorder)
			return;
		// A disabled row never asks for a press, so the recorder cannot trigger what the user
		// could not.
		if (enabled && s_recorder->TakePress(id))
			pressed = true;
		MenuRowRecord row;
		row.id = std::string(id);
		// The title stops where ImGui stops drawing it, while the id keeps the full string.
		// "Save##slot1" is recorded with the title "Save" and the id "Save##slot1".
		row.title = title ? std::string(title, ImGui::FindRenderedTextEnd(title)) : std::string();
		row.summary = summary ? summary : "";
		row.value = value ? value : "";
		row.enabled = enabled;
		row.active = active;
		row.pressed = pressed;
		s_recorder->rows.push_back(std::move(row));
	}

	// The summary below a row's title, wrapped at `wrap_width`, in the text colour at 0.6 of its alpha.
	void DrawSummary(const FontSlot& font, const ImRect& box, const char* summary, float wrap_width, bool single_line)
	{
		// A row too low to have any room below its title line draws no summary, even if it was
		// given one.
		if (!summary || !*summary || box.Max.y <= box.Min.y)
			return;
		ImVec4 colour = ImGui::GetStyle().Colors[ImGuiCol_Text];
		colour.w *= 0.6f;
		const ImVec4 clip(box.Min.x, box.Min.y, box.Max.x, box.Max.y);
		// A wrap width of 0 turns wrapping off, so a single-line summary runs on until the clip
		// box cuts it. The last argument is false because a summary is not an id: a "##" in it is
		// drawn as written.
		AddTextWithShadow(ImGui::GetWindowDrawList(), font, box.Min, ImGui::GetColorU32(colour), summary, nullptr,
			single_line ? 0.0f : wrap_width, &clip, ShadowColour(), false);
	}

	// The title box of a row: the content box's top to the title line and ceil(4 s) below it.
	ImRect TitleBox(const ImRect& bb, const FontSlot& font, float left, float right)
	{
		return ImRect(ImVec2(left, bb.Min.y), ImVec2(right, bb.Min.y + MenuTitleLineHeight(font) + LayoutScale(4.0f)));
	}

	// The row height a summary asks for: at least the given one, taller for a long summary.
	float GrowForSummary(const char* summary, float height, float wrap_width, const FontSlot& font, const FontSlot& summary_font)
	{
		// Without a positive wrap width the text would be measured as if unwrapped, which says
		// nothing about the height it needs.
		if (!summary || !*summary || wrap_width <= 0.0f)
			return height;
		const ImVec2 size = summary_font.first->CalcTextSizeA(summary_font.second, FLT_MAX, wrap_width, summary);
		// The parts are measured in pixels, but row heights are passed around in unscaled layout
		// units, so the sum is divided by the scale and rounded up. At scale 2, a 60 px summary
		// under a 50 px title line with an 8 px gap gives 118 / 2 = 59, so a row of height 50
		// grows to 59.
		return std::max(height, std::ceil((size.y + MenuTitleLineHeight(font) + LayoutScale(4.0f)) / g_layout_scale));
	}

	// The body of MenuButton and its kin: title (with the given right edge) and summary.
	bool TitledRow(const char* title, const char* summary, const char* value, bool enabled, float height, const FontSlot& font,
		const FontSlot& summary_font, ImGuiButtonFlags flags, float reserve_right, ImRect* out_bb, bool* out_hovered)
	{
		ImGuiWindow* window = ImGui::GetCurrentWindow();
		if (window->SkipItems)
			return false;
		const ImVec2 pad = ImGui::GetStyle().FramePadding;
		// The same width as the content box that MenuButtonFrame will hand back, less the space
		// reserved on the right. It has to be taken before that call, which moves the layout
		// cursor.
		const float summary_wrap = ImGui::GetContentRegionAvail().x - 2.0f * pad.x - reserve_right;
		// Growing comes before the frame is placed, since that height fixes the layout space, the
		// clickable area and the highlight alike.
		height = GrowForSummary(summary, height, summary_wrap, font, summary_font);

		ImRect bb;
		bool visible, hovered;
		bool pressed = MenuButtonFrame(title, enabled, height, &visible, &hovered, &bb, flags, HOVER_ALPHA);
		// Recorded before the visibility test, so rows scrolled out of view are listed as well.
		Record(title, title, summary, value, enabled, false, pressed);
		if (out_bb)
			*out_bb = bb;
		if (out_hovered)
			*out_hovered = hovered;
		if (!visible)
			return false;

		// The title box ends before the reserved space, so a long title is cut off there instead
		// of running under the value or switch that the caller draws.
		const ImRect title_box = TitleBox(bb, font, bb.Min.x, bb.Max.x - reserve_right);
		SlotText(font, title_box.Min, title_box.Max, title, ImVec2(0.0f, 0.0f), &title_box,
			enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
		DrawSummary(summary_font, ImRect(ImVec2(bb.Min.x, title_box.Max.y), ImVec2(bb.Max.x - reserve_right, bb.Max.y)), summary,
			summary_wrap, false);
		return pressed;
	}
} // namespace

// Stores the pointer as it is, so the recorder must stay alive until another one or null is set.
void ImGuiFullscreen::SetMenuRowRecorder(MenuRowRecorder* recorder)
{
	s_recorder = recorder;
}

// Gives widgets that draw their own rows the same recording and press handling as the rows here.
// Call it after the row's own input handling and use `pressed` afterwards.
void ImGuiFullscreen::RecordMenuRow(
	std::string_view id, const char* title, const char* summary, const char* value, bool enabled, bool active, bool& pressed)
{
	Record(id, title, summary, value, enabled, active, pressed);
}

// Rounded up to whole pixels so that the summary starts on a pixel boundary relative to the row. A
// slot without a font counts as scale 1.
float ImGuiFullscreen::MenuTitleLineHeight(const FontSlot& font)
{
	const float scale = font.first ? font.first->Scale : 1.0f;
	return std::ceil(font.second * scale);
}

void ImGuiFullscreen::RenderTextClippedWithShadow(const ImVec2& pos_min, const ImVec2& pos_max, const char* text,
	const char* text_end, const ImVec2* text_size_if_known, const ImVec2& align, const ImRect* clip_rect)
{
	// Text after "##" is id only and is not drawn; a string that consists of nothing else draws
	// nothing at all.
	const char* end = ImGui::FindRenderedTextEnd(text, text_end);
	if (end == text)
		return;
	// Measured in the current font, so the caller must have pushed the font first; a known size
	// passed in has to belong to that same font.
	const ImVec2 size = text_size_if_known ? *text_size_if_known : ImGui::CalcTextSize(text, end, false, 0.0f);
	ImVec2 pos = pos_min;
	// The maximum keeps text that is too wide from starting left of its box, so its end is clipped
	// and not its beginning. In a box from 0 to 100 with align 1, text 60 wide starts at 40, while
	// text 140 wide would start at -40 and is held at 0.
	if (align.x > 0.0f)
		pos.x = std::max(pos.x, pos.x + (pos_max.x - pos.x - size.x) * align.x);
	if (align.y > 0.0f)
		pos.y = std::max(pos.y, pos.y + (pos_max.y - pos.y - size.y) * align.y);
	const ImVec4 clip = clip_rect ? ImVec4(clip_rect->Min.x, clip_rect->Min.y, clip_rect->Max.x, clip_rect->Max.y)
								  : ImVec4(pos_min.x, pos_min.y, pos_max.x, pos_max.y);
	ImDrawList* dl = ImGui::GetWindowDrawList();
	const float offset = LayoutScale(1.0f);
	// The shadow goes in first because a draw list paints in order; the other way round it would
	// darken the text.
	dl->AddText(
		ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(pos.x + offset, pos.y + offset), ShadowColour(), text, end, 0.0f, &clip);
	dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), pos, ImGui::GetColorU32(ImGuiCol_Text), text, end, 0.0f, &clip);
}

void ImGuiFullscreen::AddTextWithShadow(ImDrawList* draw_list, const FontSlot& font, const ImVec2& pos, u32 colour,
	const char* text, const char* text_end, float wrap_width, const ImVec4* clip_rect, u32 shadow_colour, bool hide_after_hash)
{
	// With hide_after_hash the text ends at "##" as a label does; without it, the text runs to
	// text_end, or to the terminating zero when that is null.
	const char* end =
		hide_after_hash ? ImGui::FindRenderedTextEnd(text, text_end) : (text_end ? text_end : text + std::strlen(text));
	ImFont* drawn = ImGuiAdapter::GetFontForSize(font.first, font.second);
	const float offset = LayoutScale(1.0f);
	draw_list->AddText(
		drawn, font.second, ImVec2(pos.x + offset, pos.y + offset), shadow_colour, text, end, wrap_width, clip_rect);
	draw_list->AddText(drawn, font.second, pos, colour, text, end, wrap_width, clip_rect);
}

void ImGuiFullscreen::BeginMenuButtons(u32 num_items, float y_align, float x_padding, float y_padding, float item_height)
{
	// Opens a column of rows. The four style variables pushed here stay in force for the rows,
	// which read their padding, rounding and border from the style, until EndMenuButtons pops the
	// same number.
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(x_padding, y_padding));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
	if (y_align != 0.0f)
	{
		// The column's height if each row has item_height; rows that grow for a long summary are
		// not counted. At scale 1, three rows of height 50 with a y padding of 10 need 3 x 70 + 20
		// = 230, so in a window 630 high a y_align of 0.5 starts them at 200.
		const float column = static_cast<float>(num_items) * (LayoutScale(item_height) + 2.0f * LayoutScale(y_padding)) +
			2.0f * LayoutScale(y_padding);
		const float window_height = ImGui::GetWindowHeight();
		// A column taller than the window keeps the cursor where it was, since a negative offset
		// would push the first rows out of reach.
		if (window_height > column)
			ImGui::SetCursorPosY(y_align * (window_height - column));
	}
	// Has to come before any row, so that the sliding frame lies beneath the texts of the rows it
	// passes.
	PrerenderMenuButtonBorder();
}

void ImGuiFullscreen::EndMenuButtons()
{
	ImGui::PopStyleVar(4);
}

// Places a full-width row, handles its input and draws its highlight. When `visible` comes back
// true, `bb` is the content box inside the padding and the caller draws into it. When it is false,
// the caller should draw nothing: `bb` is then the outer box, or untouched if the window skips its
// items.
bool ImGuiFullscreen::MenuButtonFrame(const char* str_id, bool enabled, float height, bool* visible, bool* hovered, ImRect* bb,
	ImGuiButtonFlags flags, float hover_alpha)
{
	ImGuiWindow* window = ImGui::GetCurrentWindow();
	*visible = false;
	*hovered = false;
	if (window->SkipItems)
		return false;
	const ImVec2 pad = ImGui::GetStyle().FramePadding;
	const ImVec2 pos = window->DC.CursorPos;
	const ImVec2 size(ImGui::GetContentRegionAvail().x, LayoutScale(height) + 2.0f * pad.y);
	*bb = ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
	const ImGuiID id = window->GetID(str_id);
	// Space is claimed before any clipping test, so rows out of view still count towards the
	// scroll height and the rows below them keep their places.
	ImGui::ItemSize(size);

	bool pressed = false;
	if (enabled)
	{
		if (!ImGui::ItemAdd(*bb, id))
			return false;
		*visible = true;
		bool held = false;
		// ImGui reports `hovered` for the item that navigation has focused as well as for the one
		// under the mouse, so this one flag drives the highlight for pad, keyboard and mouse.
		pressed = ImGui::ButtonBehavior(*bb, id, hovered, &held, flags);
		if (*hovered)
		{
			ImGui::PushStyleColor(ImGuiCol_Border, PulsingBorderColour());
			DrawMenuButtonFrame(bb->Min, bb->Max,
				ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered, hover_alpha), true, LayoutScale(6.0f));
			ImGui::PopStyleColor();
		}
	}
	else
	{
		// A disabled row is only tested for clipping and never added as an item, so navigation
		// skips it and it cannot be pressed.
		if (ImGui::IsClippedEx(*bb, id))
			return false;
		*visible = true;
	}
	bb->Min.x += pad.x;
	bb->Min.y += pad.y;
	bb->Max.x -= pad.x;
	bb->Max.y -= pad.y;
	return pressed;
}

// The same row for callers that want plain corners. The rectangle starts out as zero, so both
// outputs are set even when the window skips its items.
bool ImGuiFullscreen::MenuButtonFrame(const char* str_id, bool enabled, float height, bool* visible, bool* hovered, ImVec2* min,
	ImVec2* max, ImGuiButtonFlags flags, float hover_alpha)
{
	ImRect bb;
	const bool pressed = MenuButtonFrame(str_id, enabled, height, visible, hovered, &bb, flags, hover_alpha);
	*min = bb.Min;
	*max = bb.Max;
	return pressed;
}

// Makes a row the goal of the shared highlight and draws the frame if nothing has drawn it yet in
// this frame. A row focused by navigation moves the animated corners; a row under the mouse gets
// its frame directly at its own box and leaves the corners alone.
void ImGuiFullscreen::DrawMenuButtonFrame(const ImVec2& p_min, const ImVec2& p_max, u32 fill_colour, bool border, float rounding)
{
	const ImGuiContext& g = *GImGui;
	MenuHighlightFlags& flags = GetMenuHighlightFlags();
	const bool mouse_hovers = g.HoveredId != 0 && g.HoveredId == g.LastItemData.ID;
	const bool highlight = !g.NavDisableHighlight && !mouse_hovers;
	if (highlight)
	{
		// If the highlight was on a row in the last frame, it slides over from there. After a
		// break, such as a spell of mouse use, it appears at the row at once, since the stored
		// corners may belong to a place long left.
		if (flags.target_set_last_frame)
		{
			Retarget(s_highlight_min, p_min);
			Retarget(s_highlight_max, p_max);
		}
		else
		{
			Jump(s_highlight_min, p_min);
			Jump(s_highlight_max, p_max);
		}
		flags.target_set_this_frame = true;
	}
	// Comes after the targets are updated on purpose: even when PrerenderMenuButtonBorder has
	// already drawn the frame, the new target must be stored so that the next frame moves towards
	// it.
	if (flags.drawn_this_frame)
		return;
	ImGui::RenderFrame(
		highlight ? s_highlight_min.current : p_min, highlight ? s_highlight_max.current : p_max, fill_colour, border, rounding);
	flags.drawn_this_frame = true;
}

// Moves the highlight one step and draws it ahead of the rows. It works with the targets left by
// the previous frame, as this frame's focused row is not known yet.
void ImGuiFullscreen::PrerenderMenuButtonBorder()
{
	MenuHighlightFlags& flags = GetMenuHighlightFlags();
	// Without a target from the last frame there is nothing to continue; the first focused row
	// then draws the frame itself through DrawMenuButtonFrame.
	if (!flags.target_set_last_frame)
		return;
	if (!AtTarget(s_highlight_min))
		Advance(s_highlight_min);
	if (!AtTarget(s_highlight_max))
		Advance(s_highlight_max);
	ImGui::PushStyleColor(ImGuiCol_Border, PulsingBorderColour());
	ImGui::RenderFrame(s_highlight_min.current, s_highlight_max.current, ImGui::GetColorU32(ImGuiCol_ButtonHovered, HOVER_ALPHA),
		true, LayoutScale(6.0f));
	ImGui::PopStyleColor();
	// Keeps DrawMenuButtonFrame from drawing a second frame over this one, on top of texts already
	// drawn.
	flags.drawn_this_frame = true;
}

bool ImGuiFullscreen::MenuButton(
	const char* title, const char* summary, bool enabled, float height, const FontSlot& font, const FontSlot& summary_font)
{
	return TitledRow(title, summary, nullptr, enabled, height, font, summary_font, 0, 0.0f, nullptr, nullptr);
}

bool ImGuiFullscreen::MenuButtonWithoutSummary(
	const char* title, bool enabled, float height, const FontSlot& font, const ImVec2& text_align)
{
	ImRect bb;
	bool visible, hovered;
	bool pressed = MenuButtonFrame(title, enabled, height, &visible, &hovered, &bb, 0, HOVER_ALPHA);
	Record(title, title, nullptr, nullptr, enabled, false, pressed);
	if (!visible)
		return false;
	const ImRect title_box = TitleBox(bb, font, bb.Min.x, bb.Max.x);
	SlotText(font, title_box.Min, title_box.Max, title, text_align, &title_box, enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
	return pressed;
}

bool ImGuiFullscreen::MenuButtonWithValue(const char* title, const char* summary, const char* value, bool enabled, float height,
	const FontSlot& font, const FontSlot& summary_font)
{
	// Measured in the current font, before the title's font is pushed.
	const float value_width = ImGui::CalcTextSize(value).x;
	ImRect bb;
	bool hovered;
	// The value's width is passed as the space to reserve, so title and summary both end before
	// it.
	const bool pressed = TitledRow(title, summary, value, enabled, height, font, summary_font, 0, value_width, &bb, &hovered);
	// The rectangle stays at zero if TitledRow returned before placing the row, and then there is
	// no place to draw the value. Otherwise it sits at the right edge, centred over the row's
	// whole height and not just the title line.
	if (bb.Max.x > bb.Min.x && !ImGui::GetCurrentWindow()->SkipItems)
		SlotText(font, bb.Min, bb.Max, value, ImVec2(1.0f, 0.5f), &bb, enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
	return pressed;
}

bool ImGuiFullscreen::MenuImageButton(const char* title, const char* summary, ImTextureID texture, const ImVec2& image_size,
	bool enabled, float height, const ImVec2& uv0, const ImVec2& uv1, const FontSlot& font, const FontSlot& summary_font)
{
	ImRect bb;
	bool visible, hovered;
	bool pressed = MenuButtonFrame(title, enabled, height, &visible, &hovered, &bb, 0, HOVER_ALPHA);
	Record(title, title, summary, nullptr, enabled, false, pressed);
	if (!visible)
		return false;
	// The image size is used in pixels, without layout scaling, and does not make the row taller,
	// so the caller must pick a size that fits the height. A disabled row tints its image with the
	// disabled text colour.
	ImGui::GetWindowDrawList()->AddImage(texture, bb.Min, ImVec2(bb.Min.x + image_size.x, bb.Min.y + image_size.y), uv0, uv1,
		enabled ? IM_COL32(255, 255, 255, 255) : ImGui::GetColorU32(ImGuiCol_TextDisabled));
	const float left = bb.Min.x + image_size.x + LayoutScale(15.0f);
	const ImRect title_box = TitleBox(bb, font, left, bb.Max.x);
	SlotText(font, title_box.Min, title_box.Max, title, ImVec2(0.0f, 0.0f), &title_box,
		enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
	// The summary stays on one line here and is clipped at the row's edge, because this row does
	// not grow for it.
	DrawSummary(summary_font, ImRect(ImVec2(left, title_box.Max.y), bb.Max), summary, 0.0f, true);
	return pressed;
}

bool ImGuiFullscreen::ActiveButton(const char* title, bool is_active, bool enabled, float height, const FontSlot& font)
{
	return ActiveButtonWithRightText(title, nullptr, is_active, enabled, height, font);
}

bool ImGuiFullscreen::ActiveButtonWithRightText(
	const char* title, const char* right_title, bool is_active, bool enabled, float height, const FontSlot& font)
{
	ImGuiWindow* window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return false;
	// The fill has to be drawn before MenuButtonFrame, both because that call moves the cursor
	// this box is computed from and because the row's text must end up above it. The box repeats
	// that function's size calculation, so the two must change together.
	if (is_active)
	{
		const ImVec2 pos = window->DC.CursorPos;
		const ImVec2 pad = ImGui::GetStyle().FramePadding;
		const float border = ImGui::GetStyle().FrameBorderSize;
		const ImVec2 max(pos.x + ImGui::GetContentRegionAvail().x, pos.y + LayoutScale(height) + 2.0f * pad.y);
		ImVec4 colour = UIPrimaryColor;
		colour.w *= ImGui::GetStyle().Alpha;
		// Drawn inset by the border's width, which leaves the outer edge free for the highlight's
		// border.
		window->DrawList->AddRectFilled(ImVec2(pos.x + border, pos.y + border), ImVec2(max.x - border, max.y - border),
			ImGui::GetColorU32(colour), LayoutScale(6.0f));
	}
	ImRect bb;
	bool visible, hovered;
	bool pressed = MenuButtonFrame(title, enabled, height, &visible, &hovered, &bb, 0, HOVER_ALPHA);
	Record(title, title, nullptr, right_title, enabled, is_active, pressed);
	if (!visible)
		return false;
	const ImRect title_box = TitleBox(bb, font, bb.Min.x, bb.Max.x);
	SlotText(font, title_box.Min, title_box.Max, title, ImVec2(0.0f, 0.0f), &title_box,
		enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
	// Shares the title's box and is aligned to its right edge; no space is set aside for it.
	if (right_title && *right_title)
		SlotText(font, title_box.Min, title_box.Max, right_title, ImVec2(1.0f, 0.0f), &title_box,
			enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
	return pressed;
}

namespace
{
	// The switch's knob position between 0 and 1 after a change from `from` to `to`, over 0.08 s of the
	// item's active time; the resting position when the item is not the last one activated.
	float KnobPosition(ImGuiID id, float from, float to)
	{
		const ImGuiContext& g = *GImGui;
		// ImGui keeps the last activated id and goes on counting its timer after the button is
		// released, so the slide finishes even after a short tap. Activating another item moves
		// the knob straight to its resting place.
		if (g.LastActiveId != id)
			return to;
		// For example, 0.04 s after switching on, t is 0.5 and the knob is halfway between 0 and
		// 1.
		const float t = std::clamp(g.LastActiveIdTimer / TOGGLE_SLIDE_SECONDS, 0.0f, 1.0f);
		return from + (to - from) * t;
	}

	ImVec4 Lerp(const ImVec4& a, const ImVec4& b, float t)
	{
		return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
	}

	void DrawSwitch(const ImRect& bb, float t, const ImVec4& track, ImU32 knob)
	{
		const float width = LayoutScale(50.0f);
		const float height = LayoutScale(25.0f);
		const ImVec2 pos(bb.Max.x - width, bb.Min.y + (bb.GetHeight() - height) * 0.5f);
		ImDrawList* dl = ImGui::GetWindowDrawList();
		dl->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + height), ImGui::GetColorU32(track), height * 0.5f);
		// The knob's centre stays half a height away from each end of the track. At scale 1 it
		// lies at 12.5, 25 and 37.5 of the 50 units for t at 0, 0.5 and 1, with a radius of 11
		// that leaves a thin rim of track around it.
		dl->AddCircleFilled(
			ImVec2(pos.x + height * 0.5f + (width - height) * t, pos.y + height * 0.5f), height * 0.5f - 1.5f, knob, 32);
	}

	// A row with a switch at its right edge.
	bool SwitchRow(const char* title, const char* summary, bool enabled, float height, const FontSlot& font,
		const FontSlot& summary_font, const char* value, ImRect* bb, bool* hovered)
	{
		// Reacts when the button goes down, not on release. That is also when ImGui restarts the
		// activation timer KnobPosition reads, so the value changes and the knob starts to move
		// together. The reserved width is the 50-unit switch plus a gap of 8.
		return TitledRow(title, summary, value, enabled, height, font, summary_font, ImGuiButtonFlags_PressedOnClick,
			LayoutScale(50.0f) + LayoutScale(8.0f), bb, hovered);
	}
} // namespace

bool ImGuiFullscreen::ToggleButton(const char* title, const char* summary, bool* v, bool enabled, float height,
	const FontSlot& font, const FontSlot& summary_font)
{
	ImGuiWindow* window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return false;
	ImRect bb;
	bool hovered = false;
	// The recorder sees the value from before the press, because the flip happens only once this
	// returns.
	const bool pressed = SwitchRow(title, summary, enabled, height, font, summary_font, *v ? "on" : "off", &bb, &hovered);
	if (pressed)
		*v = !*v;
	if (bb.Max.x <= bb.Min.x)
		return pressed;
	const ImGuiID id = window->GetID(title);
	// The value has already been flipped here, so the knob comes from the opposite end and heads
	// for the end that matches the new value.
	const float t = KnobPosition(id, *v ? 0.0f : 1.0f, *v ? 1.0f : 0.0f);
	if (enabled)
	{
		const ImVec4 off(140 / 255.0f, 140 / 255.0f, 140 / 255.0f, 1.0f);
		DrawSwitch(bb, t, Lerp(off, UISecondaryStrongColor, t), IM_COL32(255, 255, 255, 255));
	}
	else
	{
		DrawSwitch(bb, t, UIDisabledColor, IM_COL32(200, 200, 200, 200));
	}
	return pressed;
}

bool ImGuiFullscreen::ThreeWayToggleButton(const char* title, const char* summary, std::optional<bool>* v, bool enabled,
	float height, const FontSlot& font, const FontSlot& summary_font)
{
	ImGuiWindow* window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return false;
	ImRect bb;
	bool hovered = false;
	const bool pressed = SwitchRow(
		title, summary, enabled, height, font, summary_font, !v->has_value() ? "unset" : (**v ? "on" : "off"), &bb, &hovered);
	// Each press steps through unset, on, off and back to unset.
	if (pressed)
	{
		if (!v->has_value())
			*v = true;
		else if (**v)
			*v = false;
		else
			v->reset();
	}
	if (bb.Max.x <= bb.Min.x)
		return pressed;

	// Where the knob came from for the value it has now: unset from false, true from unset, false from true.
	const ImGuiID id = window->GetID(title);
	float from, to;
	if (!v->has_value())
		from = 0.0f, to = 0.5f;
	else if (**v)
		from = 0.5f, to = 1.0f;
	else
		from = 1.0f, to = 0.0f;
	// At rest the knob stands at 0 for off, 0.5 for unset and 1 for on. The step from on to off
	// crosses the whole track in the same 0.08 s that the other two steps take for half of it.
	const float t = KnobPosition(id, from, to);
	ImVec4 track;
	if (!enabled)
		track = ImVec4(117 / 255.0f, 117 / 255.0f, 117 / 255.0f, 1.0f);
	else if (!v->has_value())
		track = hovered ? ImVec4(158 / 255.0f, 158 / 255.0f, 158 / 255.0f, 1.0f)
						: ImVec4(117 / 255.0f, 117 / 255.0f, 117 / 255.0f, 1.0f);
	else
		track = Lerp(hovered ? ImVec4(240 / 255.0f, 81 / 255.0f, 0.0f, 1.0f) : ImVec4(196 / 255.0f, 81 / 255.0f, 0.0f, 1.0f),
			UISecondaryStrongColor, t);
	DrawSwitch(bb, t, track, IM_COL32(255, 255, 255, 255));
	return pressed;
}

void ImGuiFullscreen::MenuHeading(const char* title, bool draw_line)
{
	ImRect bb;
	bool visible, hovered;
	// Passing false for enabled keeps the heading out of navigation and makes it deaf to clicks,
	// which is why its result is ignored.
	MenuButtonFrame(title, false, MENU_BUTTON_HEIGHT_NO_SUMMARY, &visible, &hovered, &bb);
	if (!visible)
		return;
	SlotText(g_large_font, bb.Min, bb.Max, title, ImVec2(0.0f, 0.0f), &bb, ImGuiCol_TextDisabled);
	if (draw_line)
	{
		// The line sits 5 layout units below the text, measured from the font size;
		// MenuHeadingButton uses the same distance, so both kinds of heading line up.
		const float y = bb.Min.y + g_large_font.second + LayoutScale(5.0f);
		ImGui::GetWindowDrawList()->AddLine(
			ImVec2(bb.Min.x, y), ImVec2(bb.Max.x, y), ImGui::GetColorU32(ImGuiCol_TextDisabled), LayoutScale(1.0f));
	}
}

bool ImGuiFullscreen::MenuHeadingButton(const char* title, const char* value, bool enabled, bool draw_line)
{
	ImRect bb;
	bool visible, hovered;
	bool pressed = MenuButtonFrame(title, enabled, MENU_BUTTON_HEIGHT_NO_SUMMARY, &visible, &hovered, &bb, 0, HOVER_ALPHA);
	Record(title, title, nullptr, value, enabled, false, pressed);
	if (!visible)
		return false;
	const ImGuiCol colour = enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled;
	SlotText(g_large_font, bb.Min, bb.Max, title, ImVec2(0.0f, 0.0f), &bb, colour);
	if (value)
		SlotText(g_large_font, bb.Min, bb.Max, value, ImVec2(1.0f, 0.0f), &bb, colour);
	if (draw_line)
	{
		const float y = bb.Min.y + g_large_font.second + LayoutScale(5.0f);
		ImGui::GetWindowDrawList()->AddLine(
			ImVec2(bb.Min.x, y), ImVec2(bb.Max.x, y), ImGui::GetColorU32(colour), LayoutScale(1.0f));
	}
	return pressed;
}

// Draws a button at a fixed place in the window, independent of the layout cursor and of
// scrolling. Position and size are taken in pixels without layout scaling, and a negative width or
// height means to fit the text plus padding.
bool ImGuiFullscreen::FloatingButton(const char* text, float x, float y, float width, float height, float anchor_x,
	float anchor_y, bool enabled, const FontSlot& font, ImVec2* out_position, bool repeat_button)
{
	ImGuiWindow* window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return false;
	const ImVec2 pad = ImGui::GetStyle().FramePadding;
	const ImVec2 text_size = font.first->CalcTextSizeA(font.second, FLT_MAX, 0.0f, text, ImGui::FindRenderedTextEnd(text));
	if (width < 0.0f)
		width = text_size.x + 2.0f * pad.x;
	if (height < 0.0f)
		height = text_size.y + 2.0f * pad.y;
	// Only these four anchor values are recognised; any other makes v a plain offset from the
	// window's top left. With v 300, a button 200 wide and a window 1000 wide, the anchors -1,
	// -0.5, 0.5 and 1 put the left edge at 100, 200, 100 and 500, and 0 puts it at 300. For the
	// two positive anchors, a larger v moves the button towards the left or top.
	const auto place = [](float v, float size, float anchor, float extent)
	{
		if (anchor == -1.0f)
			return v - size;
		if (anchor == -0.5f)
			return v - size / 2.0f;
		if (anchor == 0.5f)
			return extent / 2.0f - size / 2.0f - v;
		if (anchor == 1.0f)
			return extent - size - v;
		return v;
	};
	const ImVec2 window_size = ImGui::GetWindowSize();
	const ImVec2 pos(
		window->Pos.x + place(x, width, anchor_x, window_size.x), window->Pos.y + place(y, height, anchor_y, window_size.y));
	// Written before the clipping test, so the caller gets the position of a button that is not
	// visible too; it stays untouched only when the window skips its items.
	if (out_position)
		*out_position = pos;
	const ImRect bb(pos, ImVec2(pos.x + width, pos.y + height));
	const ImGuiID id = window->GetID(text);
	bool pressed = false;
	if (enabled)
	{
		if (!ImGui::ItemAdd(bb, id))
			return false;
		ImGui::PushItemFlag(ImGuiItemFlags_ButtonRepeat, repeat_button);
		bool hovered = false, held = false;
		pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
		ImGui::PopItemFlag();
		if (hovered)
			DrawHoveredFrame(bb, held);
	}
	else if (ImGui::IsClippedEx(bb, id))
	{
		return false;
	}
	// Reached only by buttons that are not clipped, so unlike the menu rows a floating button out
	// of view is not recorded.
	Record(text, text, nullptr, nullptr, enabled, false, pressed);
	const ImRect content(ImVec2(bb.Min.x + pad.x, bb.Min.y + pad.y), ImVec2(bb.Max.x - pad.x, bb.Max.y - pad.y));
	SlotText(font, content.Min, content.Max, text, ImVec2(0.0f, 0.0f), &content, enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
	return pressed;
}

// Sets the style for items placed side by side and must be paired with EndNavBar, which takes the
// colours and the four style variables off again.
void ImGuiFullscreen::BeginNavBar(float x_padding, float y_padding)
{
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(x_padding, y_padding));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(LayoutScale(1.0f), 0.0f));
	PushPrimaryColor();
}

void ImGuiFullscreen::EndNavBar()
{
	PopPrimaryColor();
	ImGui::PopStyleVar(4);
}

void ImGuiFullscreen::NavTitle(const char* title, float height, const FontSlot& font)
{
	ImGuiWindow* window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return;
	const ImVec2 pad = ImGui::GetStyle().FramePadding;
	const ImVec2 text_size = font.first->CalcTextSizeA(font.second, FLT_MAX, 0.0f, title, ImGui::FindRenderedTextEnd(title));
	const ImVec2 pos = window->DC.CursorPos;
	const ImVec2 size(text_size.x, LayoutScale(height) + 2.0f * pad.y);
	const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
	ImGui::ItemSize(size);
	if (ImGui::ItemAdd(bb, window->GetID(title)))
	{
		const ImRect text_box(ImVec2(bb.Min.x, bb.Min.y + pad.y), ImVec2(bb.Max.x, bb.Max.y - pad.y));
		SlotText(font, text_box.Min, text_box.Max, title, ImVec2(0.0f, 0.0f), &text_box);
	}
	// Stays outside the visibility test, so the next item continues on the same line even if the
	// title was clipped.
	ImGui::SameLine();
}

void ImGuiFullscreen::RightAlignNavButtons(u32 num_items, float item_width, float item_height)
{
	static_cast<void>(item_height);
	const ImGuiStyle& style = ImGui::GetStyle();
	const float content_right = ImGui::GetWindowContentRegionMax().x;
	// Mirrors the width NavItem gives a button, so item_width is the width without padding. At
	// scale 1 with padding 10, border 1, spacing 1 and width 35, each item takes 57; three of them
	// with the content's right edge at 1000 start at 1000 - 171 - 10 = 819.
	const float per_item = 2.0f * style.FramePadding.x + style.FrameBorderSize + style.ItemSpacing.x + LayoutScale(item_width);
	ImGui::SetCursorPosX(content_right - static_cast<float>(num_items) * per_item - style.FramePadding.x);
}

namespace
{
	// A navigation button or tab: out of keyboard and pad navigation and of default focus, and its
	// behaviour takes no navigation focus.
	bool NavItem(const char* title, bool is_active, bool enabled, float width, float height, const FontSlot& font, bool tab,
		const ImVec4* background)
	{
		ImGuiWindow* window = ImGui::GetCurrentWindow();
		if (window->SkipItems)
			return false;
		const ImVec2 pad = ImGui::GetStyle().FramePadding;
		const ImVec2 text_size = font.first->CalcTextSizeA(font.second, FLT_MAX, 0.0f, title, ImGui::FindRenderedTextEnd(title));
		// A negative width fits the text. A button then adds padding on both axes, while a tab
		// uses the given size as its whole box.
		ImVec2 size(width < 0.0f ? text_size.x : LayoutScale(width), LayoutScale(height));
		if (!tab)
			size = ImVec2(size.x + 2.0f * pad.x, size.y + 2.0f * pad.y);
		const ImVec2 pos = window->DC.CursorPos;
		const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
		const ImGuiID id = window->GetID(title);
		ImGui::ItemSize(size);

		bool pressed = false;
		bool hovered = false;
		// The flags must be in place before ItemAdd, which reads them when it registers the item.
		// They are popped at once so that they do not reach the items that follow.
		ImGui::PushItemFlag(ImGuiItemFlags_NoNav | ImGuiItemFlags_NoNavDefaultFocus, true);
		const bool added = ImGui::ItemAdd(bb, id);
		ImGui::PopItemFlag();
		if (!added)
		{
			// Space was already claimed above, so a clipped item also has to continue the line, or
			// the next one would drop below the bar.
			ImGui::SameLine();
			return false;
		}
		if (enabled)
		{
			bool held = false;
			// A click on the bar leaves navigation focus where it was, so the highlight does not
			// lose its row in the menu.
			pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_NoNavFocus);
			if (hovered)
				DrawHoveredFrame(bb, held);
		}
		// A hovered tab shows the highlight frame instead of its background, which would otherwise
		// be painted over it. An inactive tab has half the background's alpha.
		if (tab && !hovered && background)
		{
			ImVec4 colour = *background;
			if (!is_active)
				colour.w *= 0.5f;
			ImGui::RenderFrame(bb.Min, bb.Max, ImGui::GetColorU32(colour), false, LayoutScale(6.0f));
		}
		Record(title, title, nullptr, nullptr, enabled, is_active, pressed);

		const ImGuiCol colour = enabled ? (is_active ? ImGuiCol_Text : ImGuiCol_TextDisabled) : ImGuiCol_ButtonHovered;
		const ImRect text_box =
			tab ? bb : ImRect(ImVec2(bb.Min.x + pad.x, bb.Min.y + pad.y), ImVec2(bb.Max.x - pad.x, bb.Max.y - pad.y));
		SlotText(font, text_box.Min, text_box.Max, title, tab ? ImVec2(0.5f, 0.5f) : ImVec2(0.0f, 0.0f), &text_box, colour);
		ImGui::SameLine();
		return pressed;
	}
} // namespace

bool ImGuiFullscreen::NavButton(const char* title, bool is_active, bool enabled, float width, float height, const FontSlot& font)
{
	return NavItem(title, is_active, enabled, width, height, font, false, nullptr);
}

bool ImGuiFullscreen::NavTab(
	const char* title, bool is_active, bool enabled, float width, float height, const ImVec4& background, const FontSlot& font)
{
	return NavItem(title, is_active, enabled, width, height, font, true, &background);
}

// Opens a borderless window at a pixel position and size and centres a row of num_items tiles in
// it. EndHorizontalMenu must follow whether this returns true or false, because the window and the
// pushed styles are left open in both cases.
bool ImGuiFullscreen::BeginHorizontalMenu(const char* name, const ImVec2& position, const ImVec2& size, u32 num_items)
{
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(30.0f, 30.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScale(6.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(LayoutScale(30.0f), 0.0f));
	ImGui::SetNextWindowPos(position);
	ImGui::SetNextWindowSize(size);
	ImGui::PushStyleColor(ImGuiCol_WindowBg, UIBackgroundColor);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
	const bool open = ImGui::Begin(name, nullptr,
		ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
			ImGuiWindowFlags_NoBringToFrontOnFocus);
	if (!open)
		return false;
	// The last tile has no gap after it, so one gap is taken off. At scale 1, four tiles make 4 x
	// 280 - 30 = 1090, and a 1920 by 1080 window starts them at x 415 and y 380. The 250 by 320
	// tile size and the 30-unit gap must match HorizontalMenuItem and the item spacing pushed
	// above.
	const float row = static_cast<float>(num_items) * (LayoutScale(250.0f) + LayoutScale(30.0f)) - LayoutScale(30.0f);
	ImGui::SetCursorPos(ImVec2((size.x - row) / 2.0f, (size.y - LayoutScale(320.0f)) / 2.0f));
	PrerenderMenuButtonBorder();
	return true;
}

void ImGuiFullscreen::EndHorizontalMenu()
{
	// The two counts together undo the seven style variables pushed by BeginHorizontalMenu; the
	// stack pops by number, so a variable added there needs one more here.
	ImGui::PopStyleVar(4);
	ImGui::End();
	ImGui::PopStyleVar(3);
	ImGui::PopStyleColor(1);
}

// Draws one tile with an icon, a title and an optional description below each other, each centred,
// and returns whether it was pressed. Tiles are always enabled, and one that is clipped is neither
// drawn nor recorded.
bool ImGuiFullscreen::HorizontalMenuItem(
	GSTexture* icon, const ImVec2& uv0, const ImVec2& uv1, const char* title, const char* description)
{
	ImGuiWindow* window = ImGui::GetCurrentWindow();
	if (window->SkipItems)
		return false;
	const ImVec2 pad = ImGui::GetStyle().FramePadding;
	const ImVec2 pos = window->DC.CursorPos;
	const ImVec2 size = LayoutScale(250.0f, 320.0f);
	const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
	const ImGuiID id = window->GetID(title);
	ImGui::ItemSize(size);
	bool pressed = false;
	if (ImGui::ItemAdd(bb, id))
	{
		bool hovered = false, held = false;
		pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
		if (hovered)
			DrawHoveredFrame(bb, held);
		Record(title, title, description, nullptr, true, false, pressed);

		const ImRect inner(ImVec2(bb.Min.x + pad.x, bb.Min.y + pad.y), ImVec2(bb.Max.x - pad.x, bb.Max.y - pad.y));
		const float icon_size = LayoutScale(150.0f);
		const ImVec2 icon_pos(inner.Min.x + (inner.GetWidth() - icon_size) / 2.0f, inner.Min.y);
		// A missing icon leaves its space empty, so titles stay level across the tiles.
		if (icon)
			window->DrawList->AddImage(
				icon->GetNativeHandle(), icon_pos, ImVec2(icon_pos.x + icon_size, icon_pos.y + icon_size), uv0, uv1);

		ImDrawList* dl = window->DrawList;
		const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
		float y = icon_pos.y + icon_size + LayoutScale(10.0f);
		// Measured with the same wrap width that is used for drawing, so a title that breaks into
		// two lines pushes the description down by its real height. Wrapped text is centred as a
		// block, by its widest line.
		const ImVec2 title_size = g_large_font.first->CalcTextSizeA(g_large_font.second, FLT_MAX, inner.GetWidth(), title);
		AddTextWithShadow(dl, g_large_font, ImVec2(inner.Min.x + (inner.GetWidth() - title_size.x) / 2.0f, y), colour, title,
			nullptr, inner.GetWidth());
		y += title_size.y + LayoutScale(10.0f);
		if (description && *description)
		{
			const ImVec2 desc_size =
				g_medium_font.first->CalcTextSizeA(g_medium_font.second, FLT_MAX, inner.GetWidth(), description);
			AddTextWithShadow(dl, g_medium_font, ImVec2(inner.Min.x + (inner.GetWidth() - desc_size.x) / 2.0f, y), colour,
				description, nullptr, inner.GetWidth());
		}
	}
	ImGui::SameLine();
	return pressed;
}

bool ImGuiFullscreen::HorizontalMenuSvgItem(const char* svg_path, const char* title, const char* description, SvgScaling mode)
{
	const float icon_size = LayoutScale(150.0f);
	GSTexture* icon = GetCachedSvgTexture(svg_path, ImVec2(icon_size, icon_size), mode);
	// The texture may be larger than the size asked for, so only that part of it, counted from the
	// top left, is shown: a 150 px icon in a 160 px texture ends at 0.9375. If no texture came
	// back, the coordinates do not matter, as HorizontalMenuItem then draws no image.
	const ImVec2 uv1 = icon
		? ImVec2(icon_size / static_cast<float>(icon->GetWidth()), icon_size / static_cast<float>(icon->GetHeight()))
		: ImVec2(1.0f, 1.0f);
	return HorizontalMenuItem(icon, ImVec2(0.0f, 0.0f), uv1, title, description);
}
