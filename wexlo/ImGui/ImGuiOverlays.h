// The overlays drawn over the game's picture while a virtual machine runs: the frame of the pass, the
// metrics and text conventions its elements share, and the placement of boxes and lines.
#pragma once

#include "common/Types.h"

#include <imgui.h>

#include <string_view>

// A position of an on-screen element: none, or the top, middle and bottom rows times the left,
// centre and right columns.
enum class OsdOverlayPos : u8
{
	None = 0,
	TopLeft,
	TopCenter,
	TopRight,
	CenterLeft,
	Center,
	CenterRight,
	BottomLeft,
	BottomCenter,
	BottomRight,
};

namespace ImGuiManager
{
	// Draws the overlays into the current frame (GS thread, fonts built).
	void RenderOverlays();
} // namespace ImGuiManager

// The top-left corner of a box of `size` placed at `position` in a width x height area, `margin` from
// its edges; (0, 0) for no position.
ImVec2 CalculateOSDPosition(OsdOverlayPos position, float margin, const ImVec2& size, float width, float height);
// The left end of a performance line at height y: |margin| from the left or right edge, or centred;
// at the right edge for no position.
ImVec2 CalculatePerformanceOverlayTextPosition(OsdOverlayPos position, float margin, const ImVec2& text_size, float width, float y);

namespace ImGuiOverlays
{
	inline constexpr u32 SHADOW_COLOR = 0x64000000u;
	inline constexpr u32 WHITE_COLOR = 0xFFFFFFFFu;
	// The horizontal offset of a bold text's second drawing.
	inline constexpr float BOLD_OFFSET = 0.6f;

	// What every element of one pass measures by, from the global scale and the settings.
	struct Metrics
	{
		float margin;
		float spacing;
		float shadow_offset;
		float text_size;
		float line_height;
		float display_width;
		float display_height;
	};
	Metrics ComputeMetrics();

	// Text with its shadow (shadow first, offset by the shadow offset), in the OSD font at the text
	// size unless a font and size are given; with `bold` and the bold setting on, drawn once more
	// 0.6 px to the right.
	void DrawShadowedText(ImDrawList* dl, const Metrics& m, ImVec2 pos, u32 color, std::string_view text, bool bold,
		ImFont* font = nullptr, float size = 0.0f);

	// A user-read sentence of the overlays through the translation lookup.
	std::string_view Translate(std::string_view text);
} // namespace ImGuiOverlays
