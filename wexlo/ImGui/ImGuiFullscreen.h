// The full-screen widget kit's layout and font scale, its fonts, the reported pad layout and the
// textures it loads from the resources folder.
#pragma once

#include "wexlo/Input/InputManager.h"

#include <memory>
#include <string_view>

struct ImFont;
class GSTexture;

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

	// An image of the resources folder as a device texture, shared while anyone holds it; null when it
	// cannot be read or there is no device.
	std::shared_ptr<GSTexture> LoadTexture(std::string_view path);
} // namespace ImGuiFullscreen
