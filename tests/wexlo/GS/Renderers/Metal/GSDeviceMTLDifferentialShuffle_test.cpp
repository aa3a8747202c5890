// The hardware renderer on the Metal device against the software renderer for channel shuffles that
// cover one page of a frame and read a buffer of their own: the shuffle's channel lands on that page
// only, each pixel from the texels of the pixel at the same place of the buffer read, and the frame's
// other pages keep what they had. Exact.

#include "tests/wexlo/GS/Renderers/Metal/GSDifferentialHarness.h"

namespace
{
	using namespace swscene;
	using gsdiff::Case;

	constexpr u32 SOURCE_FBP = 404, CLUT_BP = 408 * 32;

	// The frame: 8 x 8 squares of their own colours and alphas over the compared area.
	void FrameSquares(gstest::Gif& g)
	{
		for (u32 j = 0; j < 8; j++)
			for (u32 i = 0; i < 8; i++)
				Sprite(g, static_cast<float>(8 * i), static_cast<float>(8 * j), static_cast<float>(8 * i + 8),
					static_cast<float>(8 * j + 8), Rgba(i * 31, j * 29 + 7, (i ^ j) * 17, 0x20 + 8 * i + j));
	}

	// A 64 x 32 picture of its own (one page, FBW 1) at SOURCE_FBP: 8 x 2 squares, no two alike in
	// any byte of a row.
	void SourcePage(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_FRAME_1, Frame(SOURCE_FBP, 1));
		for (u32 j = 0; j < 16; j++)
			for (u32 i = 0; i < 8; i++)
				Sprite(g, static_cast<float>(8 * i), static_cast<float>(2 * j), static_cast<float>(8 * i + 8),
					static_cast<float>(2 * j + 2), Rgba(i * 31 + j, j * 7 + i, 255 - j * 5 - i, (i * 32 + j * 3) & 0xFF));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
	}

	// The picture's red bytes into the alpha of the frame's page at (X, Y), as guests move one
	// channel: the picture read as 8-bit texels (TBW 2), each 8 x 2 block of the page from the 8 x 2
	// texels that hold its pixels' red bytes (rotated by four columns in every other row pair, which
	// region repeat undoes), through a palette whose alpha is the index, FBMSK 0x00FFFFFF.
	template <u32 X, u32 Y>
	void PageShuffle(gstest::Gif& g)
	{
		FrameSquares(g);
		SourcePage(g);
		std::vector<u32> clut(256);
		for (u32 k = 0; k < 256; k++)
			clut[k] = Colour(k, 255 - k, k / 2, k);
		Upload(g, CLUT_BP, 1, 0x00, 0, 0, 16, 16, clut.data(), clut.size() * 4);
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, 0x00FFFFFFu));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(SOURCE_FBP * 32, 2, 0x13, 10, 10, 1, CLUT_BP, true));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.ad(GIF_A_D_REG_CLAMP_1, 3 | (0x3F7ull << 4));
		g.prim(Prim(6, false, true, false, false, true));
		for (u32 row = 0; row < 16; row++)
			for (u32 i = 0; i < 8; i++)
			{
				const float u = static_cast<float>(16 * i + ((row & 1) ? 4 : 0)), v = static_cast<float>(4 * row);
				const float x = static_cast<float>(X + 8 * i), y = static_cast<float>(Y + 2 * row);
				g.ad(GIF_A_D_REG_UV, Uv(u, v));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(x, y));
				g.ad(GIF_A_D_REG_UV, Uv(u + 8, v + 2));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(x + 8, y + 2));
			}
	}

	void TextureInsideTargets(WexloConfig::GSOptions& o)
	{
		o.UserHacks_TextureInsideRt = 1;
	}

	const Case kCases[] = {
		{"page shuffle onto the frame's second page row", PageShuffle<0, 32>, 0, 0, false},
		{"page shuffle onto the frame's second page row, texture inside targets", PageShuffle<0, 32>, 0, 0, false, 0x30,
			TextureInsideTargets},
	};

	const gsdiff::FieldCases kFieldCases[] = {
		{"channel 1 (red) of a page-sized shuffle",
			"page shuffle onto the frame's second page row; page shuffle onto the frame's second page row, texture inside targets"},
	};

	TEST(GSDifferentialShuffle, APageShuffleFromABufferOfItsOwnWritesThatPageOnly)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		gsdiff::RunTable(kCases, kFieldCases);
	}
} // namespace
