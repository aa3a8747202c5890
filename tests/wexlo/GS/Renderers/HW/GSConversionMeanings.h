// What each conversion of the devices means in GS terms, in one place, so that the CPU test device
// and any comparison of a real device's conversion shaders use the same arithmetic:
// - a depth texel holds the GS's 32-bit Z divided by 2^32 (a 32-bit float keeps only 24 bits of it,
//   so the test device holds depth in doubles);
// - a 32-bit colour texel is the little-endian word R | G << 8 | B << 16 | A << 24, so 24-bit depth
//   keeps the low three bytes and 16-bit depth the low two;
// - 16-bit colour is 5:5:5:1 (R in bits 0-4, G 5-9, B 10-14, A bit 15), held in an RGBA8 texel with
//   each 5-bit channel in the top bits of its byte and the alpha bit as 0x80 (GS alpha 1.0);
// - scaled alpha (render-target alpha correction) maps GS alpha 128 to 255;
// - the colour-clip target (RGBA16) holds colour values above 255 that its resolve wraps to their
//   low byte, and alpha as alpha / 255;
// - pictures that leave the GS (transparency filter) are opaque: alpha 255.
#pragma once

#include "common/Types.h"

#include <algorithm>
#include <cmath>

namespace GSConversionMeanings
{
	constexpr double Z_SCALE = 4294967296.0;

	inline u32 DepthToZ(double depth)
	{
		const double z = std::round(depth * Z_SCALE);
		return static_cast<u32>(std::clamp(z, 0.0, 4294967295.0));
	}
	inline double ZToDepth(u32 z)
	{
		return static_cast<double>(z) / Z_SCALE;
	}

	inline u32 PackRGBA(u32 r, u32 g, u32 b, u32 a)
	{
		return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16) | ((a & 0xFF) << 24);
	}

	inline u32 Colour5551ToRGBA8(u32 c16)
	{
		return PackRGBA((c16 & 0x1F) << 3, ((c16 >> 5) & 0x1F) << 3, ((c16 >> 10) & 0x1F) << 3, (c16 & 0x8000) ? 0x80 : 0);
	}
	inline u32 RGBA8ToColour5551(u32 rgba)
	{
		return ((rgba >> 3) & 0x1F) | (((rgba >> 11) & 0x1F) << 5) | (((rgba >> 19) & 0x1F) << 10) |
			((rgba & 0x80000000u) ? 0x8000 : 0);
	}

	// The colour-clip target holds each colour channel's integer value, unclamped above 255, over
	// 65535; `c` is that channel read on the 8-bit scale (value x 255 / 65535). Resolving it keeps the
	// low byte: the GS wraps colours above 255 when COLCLAMP is off.
	inline u32 ColourClipValue(double c)
	{
		return static_cast<u32>(std::lround(std::clamp(c, 0.0, 255.0) * 257.0));
	}
	inline u32 ColourClipWrap(u32 value)
	{
		return value & 0xFF;
	}

	inline u32 CorrectAlpha(u32 a)
	{
		return std::min(255u, static_cast<u32>(std::lround(a * 255.0 / 128.0)));
	}
	inline u32 DecorrectAlpha(u32 a)
	{
		return static_cast<u32>(std::lround(a * 128.0 / 255.0));
	}
} // namespace GSConversionMeanings
