/*
 * Fits a 1280 x 720 layout canvas onto the display and keeps the resulting scale, centring
 * padding, font sizes and fonts in file-level statics that the getters hand out. UpdateLayoutScale
 * has to run before UpdateFontScale, which multiplies the medium and large sizes by the scale it
 * left behind. The last reported gamepad layout is kept here as well.
 */
#include "ImGuiFullscreen.h"
#include "FullscreenUI.h"
#include "ImGuiManager.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace
{
	float s_layout_scale = 1.0f;
	float s_layout_padding_left = 0.0f;
	float s_layout_padding_top = 0.0f;
	float s_standard_font_size = 0.0f;
	float s_medium_font_size = 0.0f;
	float s_large_font_size = 0.0f;
	ImFont* s_standard_font = nullptr;
	ImFont* s_medium_font = nullptr;
	ImFont* s_large_font = nullptr;
	InputLayout s_gamepad_layout = InputLayout::Unknown;

	constexpr float LAYOUT_SCREEN_WIDTH = 1280.0f;
	constexpr float LAYOUT_SCREEN_HEIGHT = 720.0f;
} // namespace

bool ImGuiFullscreen::UpdateLayoutScale()
{
	const float old_scale = s_layout_scale;
	const float old_left = s_layout_padding_left;
	const float old_top = s_layout_padding_top;
	const ImVec2 display = ImGui::GetCurrentContext() ? ImGui::GetIO().DisplaySize : ImVec2(0.0f, 0.0f);
	// With no context the size is 0 x 0; the floor of 1 keeps the division by height defined and
	// the scale above zero.
	const float width = std::max(display.x, 1.0f);
	const float height = std::max(display.y, 1.0f);
	// A display no wider than 16:9 is limited by its width and gets equal bars above and below:
	// 1280 x 1024 gives scale 1 and top padding (1024 - 720) / 2 = 152. A wider one is limited by
	// its height: 2560 x 1080 gives scale 1.5 and left padding (2560 - 1920) / 2 = 320.
	if (width / height <= LAYOUT_SCREEN_WIDTH / LAYOUT_SCREEN_HEIGHT)
	{
		s_layout_scale = width / LAYOUT_SCREEN_WIDTH;
		s_layout_padding_left = 0.0f;
		s_layout_padding_top = (height - LAYOUT_SCREEN_HEIGHT * s_layout_scale) * 0.5f;
	}
	else
	{
		s_layout_scale = height / LAYOUT_SCREEN_HEIGHT;
		s_layout_padding_left = (width - LAYOUT_SCREEN_WIDTH * s_layout_scale) * 0.5f;
		s_layout_padding_top = 0.0f;
	}
	// Exact comparison is enough, since an unchanged display size repeats the same arithmetic. A
	// change of padding alone also counts.
	return s_layout_scale != old_scale || s_layout_padding_left != old_left || s_layout_padding_top != old_top;
}

void ImGuiFullscreen::UpdateFontScale()
{
	s_standard_font_size = ImGuiManager::GetFontSizeStandard();
	s_medium_font_size = std::ceil(14.0f * s_layout_scale);
	s_large_font_size = std::ceil(22.0f * s_layout_scale);
}

void ImGuiFullscreen::SetFont(ImFont* font)
{
	s_standard_font = s_medium_font = s_large_font = font;
}

void ImGuiFullscreen::ReportGamepadLayout(InputLayout layout)
{
	if (s_gamepad_layout == layout)
		return;
	s_gamepad_layout = layout;
	// The full-screen interface would redraw its button prompts; it is never up in this library.
	if (FullscreenUI::IsInitialized())
		FullscreenUI::ReloadSvgResources();
}

float ImGuiFullscreen::GetLayoutScale() { return s_layout_scale; }
float ImGuiFullscreen::GetLayoutPaddingLeft() { return s_layout_padding_left; }
float ImGuiFullscreen::GetLayoutPaddingTop() { return s_layout_padding_top; }
float ImGuiFullscreen::GetStandardFontSize() { return s_standard_font_size; }
float ImGuiFullscreen::GetMediumFontSize() { return s_medium_font_size; }
float ImGuiFullscreen::GetLargeFontSize() { return s_large_font_size; }
ImFont* ImGuiFullscreen::GetStandardFont() { return s_standard_font; }
ImFont* ImGuiFullscreen::GetMediumFont() { return s_medium_font; }
ImFont* ImGuiFullscreen::GetLargeFont() { return s_large_font; }
InputLayout ImGuiFullscreen::GetGamepadLayout() { return s_gamepad_layout; }
