/*
 * Runs one overlay pass per call: the shared measures are computed once from the global scale, the
 * settings and the window size, then the elements are drawn in a fixed order. A single vertical
 * cursor starts at the margin and goes by reference through the indicators and then the
 * performance lines, so the order of those two decides what stacks below what. The placement
 * functions at the end are plain arithmetic on their arguments and read no settings or shared
 * state.
 */
#include "ImGuiOverlays.h"
#include "UIEntries.h"
#include "ImGuiAdapter.h"
#include "ImGuiManager.h"

#include "wexlo/GS/GSConfig.h"
#include "wexlo/Host.h"
#include "wexlo/GS/GSVMQueries.h"
#include "wexlo/config/Host.h"

#include <cmath>

ImGuiOverlays::Metrics ImGuiOverlays::ComputeMetrics()
{
	const float scale = ImGuiManager::GetGlobalScale();
	Metrics m;
	m.margin = std::ceil(scale * GSConfig.OsdMargin);
	// Rounded up to whole pixels: at scale 1.5 the spacing is 7.5, so 8, and the shadow offset
	// becomes 2.
	m.spacing = std::ceil(scale * 5.0f);
	m.shadow_offset = std::ceil(scale);
	m.text_size = ImGuiManager::GetFontSizeStandard();
	// Needs text_size from the line above, so the order of these two matters.
	m.line_height = std::ceil(m.text_size * ImGuiAdapter::GetLineHeightFactor(ImGuiManager::GetOSDFont()));
	m.display_width = ImGuiManager::GetWindowWidth();
	m.display_height = ImGuiManager::GetWindowHeight();
	return m;
}

void ImGuiOverlays::DrawShadowedText(ImDrawList* dl, const Metrics& m, ImVec2 pos, u32 color, std::string_view text, bool bold,
	ImFont* font, float size, u32 shadow_color)
{
	if (!font)
		font = ImGuiManager::GetOSDFont();
	if (size <= 0.0f)
		size = m.text_size;
	// Comes after both defaults, because the lookup needs the final font and size.
	font = ImGuiAdapter::GetFontForSize(font, size);
	const char* begin = text.data();
	// A string_view need not end in a null, so the end is passed explicitly.
	const char* end = text.data() + text.size();
	dl->AddText(font, size, ImVec2(pos.x + m.shadow_offset, pos.y + m.shadow_offset), shadow_color, begin, end);
	dl->AddText(font, size, pos, color, begin, end);
	if (bold && GSConfig.OsdBoldText)
	{
		// This ImGui puts text on whole pixels, which would lay the copy over the text: the copy is
		// drawn there and its vertices then moved by the offset.
		const int first = dl->VtxBuffer.Size;
		dl->AddText(font, size, pos, color, begin, end);
		// Starting at the count taken before the copy leaves the shadow and the first drawing
		// where they are.
		for (int i = first; i < dl->VtxBuffer.Size; i++)
			dl->VtxBuffer[i].pos.x += BOLD_OFFSET;
	}
}

std::string_view ImGuiOverlays::Translate(std::string_view text)
{
	return Host::TranslateToStringView("ImGuiOverlays", text);
}

void ImGuiManager::RenderOverlays()
{
	const ImGuiOverlays::Metrics m = ImGuiOverlays::ComputeMetrics();
	float y = m.margin;
	ImGuiOverlays::DrawIndicators(m, y);
	// Unlike the settings and inputs, this is not held back by an active full-screen UI window,
	// only by a pause.
	if (GSConfig.OsdPerformancePos != static_cast<u8>(OsdOverlayPos::None) && !GSGetVMQueries().is_paused())
		ImGuiOverlays::DrawPerformanceOverlay(m, y);
	if (GSConfig.OsdShowSettings && !FullscreenUI::HasActiveWindow())
		ImGuiOverlays::DrawSettingsOverlay(m);
	// The notice tests its switch itself: a frame without it restarts its fade-in.
	ImGuiOverlays::DrawShaderCompileNotice(m);
	if (GSConfig.OsdShowInputs && !FullscreenUI::HasActiveWindow())
		ImGuiOverlays::DrawInputsOverlay(m);
	ImGuiOverlays::DrawSaveStateSelector();
}

ImVec2 CalculateOSDPosition(OsdOverlayPos position, float margin, const ImVec2& size, float width, float height)
{
	const float left = margin;
	const float centre_x = (width - size.x) / 2.0f;
	// With width 1920, margin 10 and a box 200 wide, left is 10, centre 860 and right 1710.
	// Nothing is clamped, so a box wider than the area gets a negative centre.
	const float right = width - margin - size.x;
	const float top = margin;
	const float middle_y = (height - size.y) / 2.0f;
	const float bottom = height - margin - size.y;
	switch (position)
	{
		case OsdOverlayPos::TopLeft: return ImVec2(left, top);
		case OsdOverlayPos::TopCenter: return ImVec2(centre_x, top);
		case OsdOverlayPos::TopRight: return ImVec2(right, top);
		case OsdOverlayPos::CenterLeft: return ImVec2(left, middle_y);
		case OsdOverlayPos::Center: return ImVec2(centre_x, middle_y);
		case OsdOverlayPos::CenterRight: return ImVec2(right, middle_y);
		case OsdOverlayPos::BottomLeft: return ImVec2(left, bottom);
		case OsdOverlayPos::BottomCenter: return ImVec2(centre_x, bottom);
		case OsdOverlayPos::BottomRight: return ImVec2(right, bottom);
		default: return ImVec2(0.0f, 0.0f);
	}
}

ImVec2 CalculatePerformanceOverlayTextPosition(
	OsdOverlayPos position, float margin, const ImVec2& text_size, float width, float y)
{
	// A negative margin still insets the line here, whereas CalculateOSDPosition uses its sign as
	// given.
	const float m = std::fabs(margin);
	switch (position)
	{
		// Only the column counts; the row comes from y.
		case OsdOverlayPos::TopLeft:
		case OsdOverlayPos::CenterLeft:
		case OsdOverlayPos::BottomLeft: return ImVec2(m, y);
		case OsdOverlayPos::TopCenter:
		case OsdOverlayPos::Center:
		case OsdOverlayPos::BottomCenter: return ImVec2((width - text_size.x) / 2.0f, y);
		default: return ImVec2(width - text_size.x - m, y);
	}
}
