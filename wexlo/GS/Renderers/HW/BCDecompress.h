// Decoders of single blocks of the block-compressed texture formats BC1, BC2, BC3 and BC7 into RGBA8
// texels (red in the lowest byte). Compressed replacement images are uploaded as they are; these
// decoders only serve to find their alpha range. Each call decodes one block into caller memory.
#pragma once

#include "common/Types.h"

// One 8-byte BC1 block into the 4 x 4 texels whose top-left texel is at image + x * 4 + y * stride.
void DecompressBlockBC1(u32 x, u32 y, u32 stride, const u8* block, u8* image);
// One 16-byte BC2 or BC3 block, placed as DecompressBlockBC1 places it.
void DecompressBlockBC2(u32 x, u32 y, u32 stride, const u8* block, u8* image);
void DecompressBlockBC3(u32 x, u32 y, u32 stride, const u8* block, u8* image);
// The colour half shared by the three: `out` is the top-left texel, texel i takes alpha[i]. BC1
// blocks whose first endpoint is not above the second use the three-colour palette with opaque black.
void DecompressBlockBC1Internal(
	const u8* colour_block, u8* out, u32 stride, const u8* alpha, bool three_colour_mode_allowed = true);

namespace bc7decomp
{

	struct color_rgba
	{
		u8 r, g, b, a;
	};

	// One 16-byte BC7 block into sixteen texels in row order. A block without a mode (first byte 0)
	// gives sixteen zero texels and false.
	bool unpack_bc7(const void* block, color_rgba* texels);

} // namespace bc7decomp
