// The full-screen widget kit's layout and font scale, its fonts and the reported pad layout; its
// textures are in ImGuiFullscreenTextures.h.
#pragma once

#include "wexlo/ImGui/ImGuiFullscreenTextures.h"
#include "wexlo/Input/InputManager.h"

struct ImFont;

namespace ImGuiFullscreen
{
	// Layout scale = display width / 1280 when width / height <= 16/9, else height / 720 (each
	// dimension at least 1), with the paddings that centre the layout. True when it changed.
	bool UpdateLayoutScale();
	// Standard size = the overlay's standard font size; medium ceil(14 x layout scale), large
	// ceil(22 x layout scale).
	void UpdateFontScale();
	void SetFont(ImFont* font);
	void ReportGamepadLayout(InputLayout layout);

	float GetLayoutScale();
	float GetLayoutPaddingLeft();
	float GetLayoutPaddingTop();
	float GetStandardFontSize();
	float GetMediumFontSize();
	float GetLargeFontSize();
	ImFont* GetStandardFont();
	ImFont* GetMediumFont();
	ImFont* GetLargeFont();
	InputLayout GetGamepadLayout();
} // namespace ImGuiFullscreen
