// The IPU's colour conversion and packing. Plain integer code: the compiler vectorises the row
// loops, and every result is the integer rule's own.
#include "wexlo/emu/IPU/yuv2rgb.h"

#include <algorithm>

namespace
{
	// Turns a decoded macroblock into RGB32 and from there into 16-bit pixels and 4-bit indexes.
	// The stages are linked by the alpha byte: ipu_yuv2rgb sets 0x80, ipu_csc_alpha may make it
	// 0x40, and ipu_dither turns exactly 0x40 into bit 15, so alpha has to be settled before
	// packing. ipu_csc_alpha compares the colour bytes as they stand, so running it after
	// ipu_csc_sign gives other results.
	constexpr s8 kDither[4][4] = {
		{-4, 0, -3, 1},
		{2, -2, 3, -1},
		{-3, 1, -4, 0},
		{3, -1, 2, -2},
	};

	inline u8 Clamp8(s32 v)
	{
		return static_cast<u8>(std::clamp(v, 0, 255));
	}
} // namespace

void ipu_yuv2rgb(const macroblock_8& in, macroblock_rgb32& out)
{
	for (int r = 0; r < 16; r++)
	{
		const u8* cb_row = in.Cb[r >> 1];
		const u8* cr_row = in.Cr[r >> 1];
		for (int c = 0; c < 16; c++)
		{
			const s32 y = std::max(static_cast<s32>(in.Y[r][c]) - 16, 0);
			const s32 cb = static_cast<s32>(cb_row[c >> 1]) - 128;
			const s32 cr = static_cast<s32>(cr_row[c >> 1]) - 128;
			// The factors yield twice the final value, and the + 1 and >> 1 below round it. Y =
			// 235 with neutral chroma: 219 * 596 >> 8 = 509, then 510 >> 1 = 255.
			const s32 luma = (y * 596) >> 8;
			const s32 rc = (cr * 816) >> 8;
			// The two shifts round down separately: cr = -1, cb = -2 gives 1 + 1 = 2, where one
			// shift of the sum would give 3.
			const s32 gc = ((cr * -416) >> 8) + ((cb * -200) >> 8);
			const s32 bc = (cb * 1032) >> 8;
			rgb32& px = out.c[r][c];
			px.r = Clamp8((luma + rc + 1) >> 1);
			px.g = Clamp8((luma + gc + 1) >> 1);
			px.b = Clamp8((luma + bc + 1) >> 1);
			px.a = 0x80;
		}
	}
}

void isa_native::yuv2rgb_neon()
{
	ipu_yuv2rgb(decoder.mb8, decoder.rgb32);
}

void isa_native::ipu_dither(const macroblock_rgb32& in, macroblock_rgb16& out, int dte)
{
	for (int i = 0; i < 16; i++)
	{
		for (int j = 0; j < 16; j++)
		{
			const rgb32& px = in.c[i][j];
			u32 r = px.r, g = px.g, b = px.b;
			if (dte)
			{
				// Without the clamp, 254 + 3 = 257 would shift to 32 and spill into the next
				// field.
				const s32 d = kDither[i & 3][j & 3];
				r = Clamp8(static_cast<s32>(r) + d);
				g = Clamp8(static_cast<s32>(g) + d);
				b = Clamp8(static_cast<s32>(b) + d);
			}
			out.c[i][j] = static_cast<u16>((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10) | (px.a == 0x40 ? 0x8000 : 0));
		}
	}
}

void ipu_csc_alpha(macroblock_rgb32& mb, u16 thresh0, u16 thresh1)
{
	if (thresh0 == 0 && thresh1 == 0)
		return;
	for (auto& row : mb.c)
	{
		for (rgb32& px : row)
		{
			// The largest channel lies below a threshold exactly when all three do.
			const u16 top = std::max({px.r, px.g, px.b});
			if (top < thresh0)
				px = {0, 0, 0, 0};
			else if (top < thresh1)
				px.a = 0x40;
		}
	}
}

void ipu_csc_sign(macroblock_rgb32& mb)
{
	for (auto& row : mb.c)
	{
		for (rgb32& px : row)
		{
			px.r ^= 0x80;
			px.g ^= 0x80;
			px.b ^= 0x80;
		}
	}
}

void ipu_vq(const macroblock_rgb16& in, const u16 (&clut)[16], u8 (&indx4)[16 * 8])
{
	s32 er[16], eg[16], eb[16];
	for (int e = 0; e < 16; e++)
	{
		er[e] = clut[e] & 0x1f;
		eg[e] = (clut[e] >> 5) & 0x1f;
		eb[e] = (clut[e] >> 10) & 0x1f;
	}
	auto nearest = [&](u16 px)
	{
		const s32 r = px & 0x1f, g = (px >> 5) & 0x1f, b = (px >> 10) & 0x1f;
		int best = 0;
		// Above the largest possible distance, 3 * 31 * 31 = 2883, so entry 0 is always accepted
		// first.
		s32 best_distance = 0x7fffffff;
		for (int e = 0; e < 16; e++)
		{
			const s32 dr = er[e] - r, dg = eg[e] - g, db = eb[e] - b;
			const s32 distance = dr * dr + dg * dg + db * db;
			if (distance < best_distance)
			{
				best_distance = distance;
				best = e;
			}
		}
		return static_cast<u8>(best);
	};
	for (int i = 0; i < 16; i++)
	{
		for (int j = 0; j < 8; j++)
			indx4[i * 8 + j] = static_cast<u8>((nearest(in.c[i][2 * j + 1]) << 4) | nearest(in.c[i][2 * j]));
	}
}
