// Reads the overlay's text back from an ImGui draw list: each glyph is one quad whose first vertex
// holds the glyph's top-left texture coordinates, so a quad is matched to the glyph of the OSD font
// at the text size with the same coordinates. Spaces draw no quad; a glyph outside ASCII reads as
// "<XXXX>" (its code point in hexadecimal), one not found as "?".
#pragma once

#include "wexlo/ImGui/ImGuiAdapter.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include <fmt/format.h>
#include <imgui.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace overlay_test
{

	struct GlyphRun
	{
		u32 colour;
		std::string text;
		float x;      // the first glyph's left edge
		float line_y; // the top of its line (the first glyph's top less the glyph's offset)
	};

	// Consecutive glyph quads of one colour, in drawing order; `icons` are the code points beyond ASCII
	// to look for, `base` the font drawn with (the OSD font when null).
	inline std::vector<GlyphRun> GlyphRuns(
		const ImDrawList* dl, std::initializer_list<ImWchar> icons = {}, ImFont* base = nullptr)
	{
		const float size = ImGuiManager::GetFontSizeStandard();
		ImFont* font = ImGuiAdapter::GetFontForSize(base ? base : ImGuiManager::GetOSDFont(), size);
		std::vector<ImWchar> candidates;
		for (ImWchar c = '!'; c <= '~'; c++)
			candidates.push_back(c);
		candidates.insert(candidates.end(), icons.begin(), icons.end());
		std::vector<GlyphRun> runs;
		for (int i = 0; i + 3 < dl->VtxBuffer.Size; i += 4)
		{
			const ImDrawVert& v = dl->VtxBuffer[i];
			std::string c = "?";
			float y0 = 0.0f;
			for (const ImWchar g : candidates)
			{
				const ImFontGlyph* glyph = font->FindGlyphNoFallback(g);
				if (glyph && glyph->U0 == v.uv.x && glyph->V0 == v.uv.y)
				{
					c = g < 0x80 ? std::string(1, static_cast<char>(g)) : fmt::format("<{:04X}>", static_cast<unsigned>(g));
					y0 = glyph->Y0 * size / font->FontSize;
					break;
				}
			}
			if (runs.empty() || runs.back().colour != v.col)
				runs.push_back({v.col, std::string(), v.pos.x, v.pos.y - y0});
			runs.back().text += c;
		}
		return runs;
	}

} // namespace overlay_test
