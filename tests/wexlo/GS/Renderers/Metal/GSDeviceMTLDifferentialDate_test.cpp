// The hardware renderer on the Metal device against the software renderer for the frame side of the
// pixel pipeline: the destination alpha test by every method the renderer picks (stencil, stencil
// written once, primitive IDs, the shader's own read behind a barrier), with DATM 0 and 1 and on a
// target whose alpha is kept doubled; partial frame masks; a draw that samples its own target; a
// depth-only draw; texture shuffles and channel shuffles. All exact.

#include "tests/wexlo/GS/Renderers/Metal/GSDifferentialHarness.h"

namespace
{
	using namespace swscene;
	using gsdiff::Case;

	constexpr u64 TEST_DATE = 1ull << 14, TEST_DATM = 1ull << 15;

	// Columns of eight pixels over the compared area, their alphas alternately below and above 128,
	// each 8 x 8 square a colour of its own. `doubled`: alphas 0x20 and 0x80, every square one colour.
	constexpr u32 kR = 200, kG = 64, kB = 128;
	void AlphaColumns(gstest::Gif& g, bool doubled = false)
	{
		for (u32 j = 0; j < 8; j++)
			for (u32 i = 0; i < 8; i++)
			{
				const u32 a = (i & 1) ? (doubled ? 0x80 : 0xA0 + j) : 0x20 + (doubled ? 0 : j);
				const u64 rgba = doubled ? Rgba(kR, kG, kB, a) : Rgba(i * 31, j * 29 + 7, (i ^ j) * 17, a);
				Sprite(g, static_cast<float>(8 * i), static_cast<float>(8 * j), static_cast<float>(8 * i + 8),
					static_cast<float>(8 * j + 8), rgba);
			}
	}

	// Flat triangles that overlap one another across the area, their alphas alternately below and
	// above 128 (all below with `alpha_low`), so that a pixel one of them closes stays closed for the
	// later ones.
	void OverlappingTriangles(gstest::Gif& g, int count, bool alpha_low)
	{
		g.prim(Prim(3));
		for (int k = 0; k < count; k++)
		{
			const float x = static_cast<float>((k * 13) % 40), y = static_cast<float>((k * 7) % 36);
			const u32 a = alpha_low ? 0x10 + k : ((k & 1) ? 0xC0 + k : 0x10 + k);
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(255 - 17 * k, 40 + 13 * k, 90 + 11 * k, a));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(x, y));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(x + 30, y + 4));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(x + 6, y + 28));
		}
	}

	u64 DateTest(bool datm)
	{
		return Test(1) | TEST_DATE | (datm ? TEST_DATM : 0);
	}

	// One sprite: its pixels never overlap, so the shader reads the target's alpha behind one barrier.
	template <bool DATM>
	void DateBarrier(gstest::Gif& g)
	{
		AlphaColumns(g);
		g.ad(GIF_A_D_REG_TEST_1, DateTest(DATM));
		Sprite(g, 4, 4, 60, 60, Rgba(250, 120, 3, 0x50));
	}

	// Many overlapping triangles of mixed alphas: primitive-ID tracking.
	template <bool DATM>
	void DatePrimitiveIds(gstest::Gif& g)
	{
		AlphaColumns(g);
		g.ad(GIF_A_D_REG_TEST_1, DateTest(DATM));
		OverlappingTriangles(g, 12, false);
	}

	// Overlapping triangles under a frame mask over alpha bit 7: the stencil, and the shader keeps
	// the masked bit.
	template <bool DATM>
	void DateStencil(gstest::Gif& g)
	{
		AlphaColumns(g);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, 0x80000000u));
		g.ad(GIF_A_D_REG_TEST_1, DateTest(DATM));
		OverlappingTriangles(g, 4, false);
	}

	// Overlapping triangles whose alpha always fails DATM 1 once written: each pixel passes at most
	// once, so the stencil is written once.
	void DateStencilOne(gstest::Gif& g)
	{
		AlphaColumns(g);
		g.ad(GIF_A_D_REG_TEST_1, DateTest(true));
		OverlappingTriangles(g, 4, true);
	}

	// A blend by the target's alpha on a target whose alphas are at most 128 keeps them doubled;
	// the destination test then reads the doubled form. Target and draw are one colour, so the
	// blend leaves it and the alpha shows where the test passed.
	// (STENCIL: a few overlapping triangles under a frame mask over alpha bit 7.)
	template <bool DATM, bool PRIMITIVE_IDS, bool STENCIL = false>
	void DateDoubledAlpha(gstest::Gif& g)
	{
		AlphaColumns(g, true);
		g.ad(GIF_A_D_REG_ALPHA_1, 0x54); // (Cs - Cd) * Ad + Cd
		g.ad(GIF_A_D_REG_TEST_1, DateTest(DATM));
		if (STENCIL)
			g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, 0x80000000u));
		if (PRIMITIVE_IDS || STENCIL)
		{
			g.prim(Prim(3, false, false, true));
			for (int k = 0; k < (STENCIL ? 4 : 12); k++)
			{
				const float x = static_cast<float>((k * 13) % 40), y = static_cast<float>((k * 7) % 36);
				g.ad(GIF_A_D_REG_RGBAQ, Rgba(kR, kG, kB, (k & 1) ? 0x80 : 0x10 + k));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(x, y));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(x + 30, y + 4));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(x + 6, y + 28));
			}
		}
		else
			Sprite(g, 4, 4, 60, 60, Rgba(kR, kG, kB, 0x40), 0, true);
	}

	// A mask over part of every channel: the shader keeps the masked bits of the target.
	void FrameMask(gstest::Gif& g)
	{
		AlphaColumns(g);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, 0x3C0FF00Fu));
		Sprite(g, 4, 4, 60, 60, Rgba(0xA5, 0x5A, 0xC3, 0x99));
	}

	// The 32-bit frame viewed as 16-bit pixels, each 16-bit column 8 to 15 of a group of sixteen
	// drawn from the column eight to its left: the high half of every 32-bit pixel (B, A) takes its
	// low half (R, G). TA1 = 0x80 keeps the alpha bit as it is.
	void TextureShuffleAcross(gstest::Gif& g)
	{
		AlphaColumns(g);
		g.ad(GIF_A_D_REG_TEXA, 0x80ull << 32);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0x02));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(0, 10, 0x02, 10, 10, 1));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.prim(Prim(6, false, true, false, false, true));
		for (int k = 0; k < 4; k++)
		{
			const float x = static_cast<float>(16 * k);
			g.ad(GIF_A_D_REG_UV, Uv(x, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(x + 8, 0));
			g.ad(GIF_A_D_REG_UV, Uv(x + 8, 128));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(x + 16, 128));
		}
	}

	// A sprite that reads the frame under it, texel for pixel, and halves it: the shader reads the
	// target itself.
	void TextureIsFrame(gstest::Gif& g)
	{
		AlphaColumns(g);
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(0, 10, 0x00, 10, 10, 0));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(64, 128, 96, 128));
		g.ad(GIF_A_D_REG_UV, Uv(4, 4));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(4, 4));
		g.ad(GIF_A_D_REG_UV, Uv(60, 60));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 60));
	}

	// Depth written with every colour bit masked: a pass without colour.
	void DepthOnly(gstest::Gif& g)
	{
		AlphaColumns(g);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, 0xFFFFFFFFu));
		g.ad(GIF_A_D_REG_TEST_1, Test(2));
		Sprite(g, 0, 0, 64, 64, Rgba(1, 2, 3, 4), 0x1000);
		Sprite(g, 8, 8, 40, 56, Rgba(1, 2, 3, 4), 0x3000);
		Sprite(g, 20, 0, 60, 30, Rgba(1, 2, 3, 4), 0x2000);
	}

	constexpr u32 SOURCE_FBP = 20, CLUT_BP = 0x3800;

	// A 32-bit picture at SOURCE_FBP of 8 x 2 squares, no two alike in any byte of a row.
	void ShuffleSource(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_FRAME_1, Frame(SOURCE_FBP, 10));
		for (u32 j = 0; j < 32; j++)
			for (u32 i = 0; i < 8; i++)
				Sprite(g, static_cast<float>(8 * i), static_cast<float>(2 * j), static_cast<float>(8 * i + 8),
					static_cast<float>(2 * j + 2), Rgba(i * 31 + j, j * 7 + i, 255 - j * 5 - i, (i * 32 + j * 3) & 0xFF));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
	}

	// A channel shuffle as guests draw it: the picture read as 8-bit texels, each 8 x 2 block of the
	// frame from the 8 x 2 texels that hold one byte of the block's pixels (rotated by four columns
	// in every other row pair, which region repeat undoes), through a palette whose alpha is the
	// index, into the frame's alpha.
	template <u32 CHANNEL>
	void ChannelShuffle(gstest::Gif& g)
	{
		AlphaColumns(g);
		ShuffleSource(g);
		std::vector<u32> clut(256);
		for (u32 k = 0; k < 256; k++)
			clut[k] = Colour(k, 255 - k, k / 2, k);
		Upload(g, CLUT_BP, 1, 0x00, 0, 0, 16, 16, clut.data(), clut.size() * 4);
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, 0x00FFFFFFu));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(SOURCE_FBP * 32, 20, 0x13, 10, 10, 1, CLUT_BP, true));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		const u32 base = (CHANNEL & 2) ? 8 : 0, row = (CHANNEL & 1) ? 2 : 0;
		// Region repeat in u: the mask clears bit 3, the fix sets it for blue and alpha.
		g.ad(GIF_A_D_REG_CLAMP_1, 3 | (0x3F7ull << 4) | (u64(base) << 14));
		g.prim(Prim(6, false, true, false, false, true));
		for (u32 c = 0; c < 32; c++)
			for (u32 i = 0; i < 8; i++)
			{
				// Red and blue are in order in even row pairs, green and alpha in odd ones.
				const bool rotated = ((c & 1) != 0) != ((CHANNEL & 1) != 0);
				const float u = static_cast<float>(16 * i + (rotated ? 4 : 0)), v = static_cast<float>(4 * c + row);
				g.ad(GIF_A_D_REG_UV, Uv(u, v));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(8 * i), static_cast<float>(2 * c)));
				g.ad(GIF_A_D_REG_UV, Uv(u + 8, v + 2));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(8 * i + 8), static_cast<float>(2 * c + 2)));
			}
	}

	// A channel shuffle that reads a 16-bit depth buffer: the depth buffer at page 150 (two pages of
	// it; the compared depth is the first) read as 8-bit texels through the palette, each 8 x 2 block
	// of the 32-bit frame from the texels that hold one byte of the words of the depth buffer's block
	// at the same place, into blue (FBMSK leaves blue written) or alpha. A word holds two 16-bit
	// depths, of other rows and columns of the depth buffer than the word's own. The frame's other
	// bytes and the depth buffer stay as they were.
	template <u32 CHANNEL, u32 FBMSK>
	void DepthChannelShuffle(gstest::Gif& g)
	{
		AlphaColumns(g);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, 0xFFFFFFFFu));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x32));
		for (u32 j = 0; j < 32; j++)
			for (u32 i = 0; i < 8; i++)
				Sprite(g, static_cast<float>(8 * i), static_cast<float>(4 * j), static_cast<float>(8 * i + 8),
					static_cast<float>(4 * j + 4), Rgba(0, 0, 0, 0),
					((i * 0x2B1Du) ^ (j * 0x0F37u) ^ (i * j * 0x0101u)) & 0xFFFFu);
		std::vector<u32> clut(256);
		for (u32 k = 0; k < 256; k++)
			clut[k] = Colour(k, 255 - k, (k * 7) & 0xFF, (k * 3) & 0xFF);
		Upload(g, CLUT_BP, 1, 0x00, 0, 0, 16, 16, clut.data(), clut.size() * 4);
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, FBMSK));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0x30, true));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(150 * 32, 20, 0x13, 10, 10, 1, CLUT_BP, true));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		const u32 base = (CHANNEL & 2) ? 8 : 0, row = (CHANNEL & 1) ? 2 : 0;
		g.ad(GIF_A_D_REG_CLAMP_1, 3 | (0x3F7ull << 4) | (u64(base) << 14));
		g.prim(Prim(6, false, true, false, false, true));
		for (u32 c = 0; c < 32; c++)
			for (u32 i = 0; i < 8; i++)
			{
				const bool rotated = ((c & 1) != 0) != ((CHANNEL & 1) != 0);
				const float u = static_cast<float>(16 * i + (rotated ? 4 : 0)), v = static_cast<float>(4 * c + row);
				g.ad(GIF_A_D_REG_UV, Uv(u, v));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(8 * i), static_cast<float>(2 * c)));
				g.ad(GIF_A_D_REG_UV, Uv(u + 8, v + 2));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(8 * i + 8), static_cast<float>(2 * c + 2)));
			}
		g.ad(GIF_A_D_REG_CLAMP_1, 0);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x32, true));
	}

	// The 32-bit picture at SOURCE_FBP copied 16 bits at a time onto the frame, both viewed as 16-bit
	// pixels, under a mask over the low two stored bits of red (bits 0 and 1 of the R and B bytes of
	// each 32-bit pixel keep the frame's).
	void TextureShuffleStraightMasked(gstest::Gif& g)
	{
		AlphaColumns(g);
		ShuffleSource(g);
		g.ad(GIF_A_D_REG_TEXA, 0x80ull << 32);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0x02, 0x1Fu));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(SOURCE_FBP * 32, 10, 0x02, 10, 10, 1));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.prim(Prim(6, false, true, false, false, true));
		for (int k = 0; k < 4; k++)
		{
			const float x = static_cast<float>(16 * k);
			g.ad(GIF_A_D_REG_UV, Uv(x, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(x, 0));
			g.ad(GIF_A_D_REG_UV, Uv(x + 16, 128));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(x + 16, 128));
		}
	}

	// A 16-bit picture drawn at PICTURE16_FBP (past the frame and depth), 64 x 128 in 4 x 4 squares, copied 16 bits at a time onto
	// the frame viewed as 16-bit pixels, pixel (x, y) to pixel (x, y), under the same mask as above.
	// The two 16-bit pixels of one 32-bit pixel of the frame lie in other rows and columns of the
	// picture than its own: a 16-bit page orders its blocks otherwise than a 32-bit one.
	constexpr u32 PICTURE16_FBP = 300;
	void TextureShuffleReal16(gstest::Gif& g)
	{
		AlphaColumns(g);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(PICTURE16_FBP, 10, 0x02));
		for (u32 j = 0; j < 32; j++)
			for (u32 i = 0; i < 16; i++)
				Sprite(g, static_cast<float>(4 * i), static_cast<float>(4 * j), static_cast<float>(4 * i + 4),
					static_cast<float>(4 * j + 4),
					Rgba((i * 40 + j * 24) & 0xF8, (i * 88 + j * 16) & 0xF8, (j * 56 + i * 8) & 0xF8, ((i ^ j) & 1) ? 0x80 : 0));
		g.ad(GIF_A_D_REG_TEXA, 0x80ull << 32);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0x02, 0x1Fu));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(PICTURE16_FBP * 32, 10, 0x02, 6, 7, 1));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.prim(Prim(6, false, true, false, false, true));
		for (int k = 0; k < 4; k++)
		{
			const float x = static_cast<float>(16 * k);
			g.ad(GIF_A_D_REG_UV, Uv(x, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(x, 0));
			g.ad(GIF_A_D_REG_UV, Uv(x + 16, 128));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(x + 16, 128));
		}
	}

	// The across shuffle under the destination alpha test: the low halves it writes are 16-bit
	// pixels whose alpha bit is bit 7 of green.
	template <bool DATM>
	void TextureShuffleDate(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_TEST_1, Test(1));
		for (u32 j = 0; j < 8; j++)
			for (u32 i = 0; i < 8; i++)
				Sprite(g, static_cast<float>(8 * i), static_cast<float>(8 * j), static_cast<float>(8 * i + 8),
					static_cast<float>(8 * j + 8),
					Rgba(i * 31, ((i + j) & 1) ? 0x90 + j : 0x10 + i, (i ^ j) * 17, 0x40 + 16 * j));
		g.ad(GIF_A_D_REG_TEXA, 0x80ull << 32);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0x02));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		g.ad(GIF_A_D_REG_TEST_1, Test(1) | TEST_DATE | (DATM ? TEST_DATM : 0));
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(0, 10, 0x02, 10, 10, 1));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.prim(Prim(6, false, true, false, false, true));
		for (int k = 0; k < 4; k++)
		{
			const float x = static_cast<float>(16 * k);
			g.ad(GIF_A_D_REG_UV, Uv(x + 8, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(x, 0));
			g.ad(GIF_A_D_REG_UV, Uv(x + 16, 128));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(x + 8, 128));
		}
	}

	const Case kCases[] = {
		{"texture is the frame", TextureIsFrame, 0, 0, false},
		{"depth only", DepthOnly, 0, 0, true},
		{"texture shuffle straight, masked", TextureShuffleStraightMasked, 0, 0, false},
		{"texture shuffle from a 16-bit picture", TextureShuffleReal16, 0, 0, false},
		{"texture shuffle under date 0", TextureShuffleDate<false>, 0, 0, false},
		{"texture shuffle under date 1", TextureShuffleDate<true>, 0, 0, false},
		{"channel shuffle red", ChannelShuffle<0>, 0, 0, false},
		{"channel shuffle green", ChannelShuffle<1>, 0, 0, false},
		{"channel shuffle blue", ChannelShuffle<2>, 0, 0, false},
		{"channel shuffle alpha", ChannelShuffle<3>, 0, 0, false},
		{"depth channel shuffle into blue", DepthChannelShuffle<2, 0xFF00FFFFu>, 0, 0, true, 0x32},
		{"depth channel shuffle into alpha", DepthChannelShuffle<1, 0x00FFFFFFu>, 0, 0, true, 0x32},
		{"date barrier datm 0", DateBarrier<false>, 0, 0, false},
		{"date barrier datm 1", DateBarrier<true>, 0, 0, false},
		{"date primitive ids datm 0", DatePrimitiveIds<false>, 0, 0, false},
		{"date primitive ids datm 1", DatePrimitiveIds<true>, 0, 0, false},
		{"date stencil datm 0", DateStencil<false>, 0, 0, false},
		{"date stencil datm 1", DateStencil<true>, 0, 0, false},
		{"date stencil once", DateStencilOne, 0, 0, false},
		{"date doubled alpha datm 0", DateDoubledAlpha<false, false>, 0, 0, false},
		{"date doubled alpha datm 1", DateDoubledAlpha<true, false>, 0, 0, false},
		{"date doubled alpha primitive ids", DateDoubledAlpha<true, true>, 0, 0, false},
		// The masked writes may leave alphas above 128 (0x80 kept, 0x10 written): the target does not
		// stay doubled.
		{"date stencil, masked alpha over a doubled target datm 0", DateDoubledAlpha<false, false, true>, 0, 0, false},
		{"date stencil, masked alpha over a doubled target datm 1", DateDoubledAlpha<true, false, true>, 0, 0, false},
		{"frame mask", FrameMask, 0, 0, false},
		{"texture shuffle across", TextureShuffleAcross, 0, 0, false},
	};

	// Which of this table's selector fields and device paths each case exercises.
	const gsdiff::FieldCases kFieldCases[] = {
		{"date 5, 6 (the target's alpha read behind a barrier)",
			"date barrier datm 0; date barrier datm 1; date stencil once; texture shuffle under date 0; texture shuffle under date 1"},
		{"write_rg", "texture shuffle under date 0; texture shuffle under date 1"},
		{"tex_is_fb", "texture is the frame"},
		{"no_color", "depth only"},
		{"date 1, 2, 3 and the primitive-ID target (texture 4)",
			"date primitive ids datm 0; date primitive ids datm 1; date doubled alpha primitive ids"},
		{"destination alpha Stencil",
			"date stencil datm 0; date stencil datm 1; date stencil, masked alpha over a doubled target datm 0; "
			"date stencil, masked alpha over a doubled target datm 1"},
		{"destination alpha StencilOne", "date stencil once"},
		{"datm with RTA correction; rta_correction",
			"date doubled alpha datm 0; date doubled alpha datm 1; date doubled alpha primitive ids"},
		{"fbmask (texture 3)", "frame mask; date stencil datm 0; date stencil datm 1; texture shuffle straight, masked"},
		{"real16src", "texture shuffle from a 16-bit picture"},
		{"shuffle, shuffle_across, process_rg, process_ba",
			"texture shuffle across; texture shuffle straight, masked; texture shuffle under date 0"},
		{"urban_chaos_hle", "depth channel shuffle into blue"},
		{"vespary_hle", "depth channel shuffle into alpha"},
		{"channel 1 to 4 with the palette (texture 2)",
			"channel shuffle red; channel shuffle green; channel shuffle blue; channel shuffle alpha"},
	};

	TEST(GSDeviceMTLDifferentialDate, TheFrameSideMatchesTheSoftwareRendererExactly)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		gsdiff::RunTable(kCases, kFieldCases);
	}
} // namespace
