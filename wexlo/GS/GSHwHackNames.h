// The names under which the game database selects a per-game fix, in the order of the fix tables
// (GSHwHack); a name's position is the fix's identifier. Kept apart from the tables so that the GS
// front end can resolve a name without the hardware renderer.
#pragma once

#include <array>
#include <string_view>

namespace GSHwHackNames
{
	inline constexpr std::array<std::string_view, 21> skip_count = {
		"GSC_PageShufflePair",
		"GSC_SkipT8Overlay",
		"GSC_SkipT8HStrip",
		"GSC_CpuRenderFixedPages",
		"GSC_CpuRenderNarrowTargets",
		"GSC_CollapseToFirstSprite",
		"GSC_AlphaShuffle16",
		"GSC_SkipListedBuffersA",
		"GSC_SkipListedBuffersB",
		"GSC_RegionClampWidth63",
		"GSC_CpuRenderPaletteSky",
		"GSC_WidenSpriteRow",
		"GSC_SkipDepthPost",
		"GSC_PaletteChannelSplit",
		"GSC_ShiftHalfDepthCopy",
		"GSC_ClearDepthAhead",
		"GSC_WidenToTenPages",
		"GSC_HalfPixelSpriteFix",
		"GSC_DepthToAlphaPalette",
		"GSC_DownscaleChain",
		"GSC_SkipZ24Copy",
	};
	inline constexpr std::array<std::string_view, 6> before_draw = {
		"OI_PointsToMemory",
		"OI_CpuSmallSprites",
		"OI_ClearFixedBuffers",
		"OI_Stretch16BitCopy",
		"OI_ClearDepthOnFill",
		"OI_PointsOrCpuSprites",
	};
	inline constexpr std::array<std::string_view, 2> move_handler = {
		"MV_ColourToDepthStretch",
		"MV_DepthToAlphaPalette",
	};

	// The position of the name that equals name exactly (case and length included), or -1.
	template <size_t N>
	constexpr int Find(const std::array<std::string_view, N>& names, std::string_view name)
	{
		for (size_t i = 0; i < N; i++)
		{
			if (names[i] == name)
				return static_cast<int>(i);
		}
		return -1;
	}
} // namespace GSHwHackNames
