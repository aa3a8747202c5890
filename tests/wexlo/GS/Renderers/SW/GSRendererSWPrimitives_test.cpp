// Single primitives drawn by the software renderer through the GS front into a prefilled frame and
// depth buffer, each pixel checked against the GS's own arithmetic worked out here from the draw's
// registers.
#include "SwScene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace swscene;
using gstest::Gif;

namespace
{
	constexpr u32 kDepthBp = 150 * 32;
	constexpr u32 kTexBp = 0x3000;

	u32 Word(const std::vector<u8>& mem, u32 address)
	{
		u32 v;
		std::memcpy(&v, &mem[static_cast<size_t>(address & 0xFFFFF) * 4], 4);
		return v;
	}
	u32 FrameAt(const std::vector<u8>& mem, int x, int y)
	{
		return Word(mem, GSLocalMemory::PixelAddress32(x, y, 0, 10));
	}
	u32 FloatBits(float f)
	{
		u32 b;
		std::memcpy(&b, &f, 4);
		return b;
	}
	u32 DepthAt(const std::vector<u8>& mem, int x, int y)
	{
		return Word(mem, GSLocalMemory::PixelAddress32Z(x, y, kDepthBp, 10));
	}

	// The stream's memory after it is drawn by the renderer with no worker threads.
	std::vector<u8> DrawAlone(const Gif& g)
	{
		FrontRun run(0);
		EXPECT_TRUE(run.opened);
		FrontRun::Send(g);
		return run.Memory();
	}

	// Frame and depth over the 64 x 64 corner prefilled with a colour and a depth.
	void Prefill(Gif& g, u32 colour, u32 z)
	{
		Sprite(g, 0, 0, 64, 64, Rgba(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, colour >> 24), z);
	}

	// A bilinear sprite keeps its depth word bit for bit, whatever a float would make of its pattern
	// (signalling NaNs, infinities, denormals), while its texture coordinates move half a texel: one
	// texel a pixel, each pixel is the mean of the texel under it and the one before on both axes
	// (the texture repeating, texel 15 comes before texel 0).
	TEST(SwPrimitives, ABilinearSpriteWritesItsDepthWordUnchanged)
	{
		const u32 depths[] = {0x7F812345u, 0xFF812345u, 0x7FBFFFFFu, 0x7F800000u, 0x00012345u, 0x12345678u};
		for (const u32 z : depths)
		{
			SCOPED_TRACE(testing::Message() << "Z " << std::hex << z);
			Gif g = SceneSetup();
			Prefill(g, 0x80102030u, 0x01020304u);
			// Red and green step by 8 along u and v, so that the filter's halves are whole.
			std::vector<u32> tex(16 * 16);
			for (u32 v = 0; v < 16; v++)
				for (u32 u = 0; u < 16; u++)
					tex[v * 16 + u] = Colour(8 * u, 8 * v, 0x40, 0x80);
			Upload(g, kTexBp, 1, 0x00, 0, 0, 16, 16, tex.data(), tex.size() * 4);
			g.ad(GIF_A_D_REG_TEXFLUSH, 0);
			g.ad(GIF_A_D_REG_CLAMP_1, 0); // REPEAT
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(kTexBp, 1, 0x00, 4, 4, 1));
			g.ad(GIF_A_D_REG_TEX1_1, (1ull << 5) | (1ull << 6)); // MMAG and MMIN linear
			g.prim(Prim(6, false, true, false, false, true));
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
			g.ad(GIF_A_D_REG_UV, Uv(0, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8, z));
			g.ad(GIF_A_D_REG_UV, Uv(16, 8));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(24, 16, z));
			const std::vector<u8> mem = DrawAlone(g);
			// Texel t's channel is 8 t: the mean of t - 1 and t, or of 15 and 0.
			const auto filtered = [](int t) { return t == 0 ? 60u : 8u * t - 4; };
			int wrong = 0;
			for (int y = 0; y < 24; y++)
				for (int x = 0; x < 32; x++)
				{
					const bool inside = x >= 8 && x < 24 && y >= 8 && y < 16;
					const u32 want = inside ? z : 0x01020304u, got = DepthAt(mem, x, y);
					if (got != want && wrong++ < 3)
						ADD_FAILURE() << "depth at " << x << "," << y << ": " << std::hex << got << ", want " << want;
					const u32 colour = inside ? Colour(filtered(x - 8), filtered(y - 8), 0x40, 0x80) : 0x80102030u;
					if (FrameAt(mem, x, y) != colour && wrong++ < 3)
						ADD_FAILURE() << "colour at " << x << "," << y << ": " << std::hex << FrameAt(mem, x, y) << ", want "
									  << colour;
				}
			EXPECT_EQ(wrong, 0);
		}
	}

	// An S/T/Q triangle of one depth: the GS cuts S, T and Q down to the precision its division has
	// before either renderer sees them (S and T keep the bits of 0xFFFFFE00 shifted left by Q's exponent
	// less theirs, at most 14 places more; Q keeps 0xFFFFFF00). Here the first vertex's T = 0.13145636
	// under Q = 2.26113224 loses 13 bits to 0.131347656, and at pixel (61, 95) exact perspective over the
	// sent values gives V = 18.000899 texels where the cut ones give 17.998840: the pixel reads row 17.
	// With three depths the coordinates stay whole and the pixel reads row 18; a pixel away from a row's
	// edge, (40, 80) at 18.9886 (cut: 18.9866), reads row 18 either way.
	TEST(SwPrimitives, AnStqTriangleOfOneDepthReadsTheRowOfItsCutCoordinates)
	{
		const auto row = [](u32 v) { return Colour(v, 255 - v, (v * 3) & 0xFF, 0x80); };
		for (const bool one_depth : {true, false})
		{
			SCOPED_TRACE(one_depth ? "one depth" : "three depths");
			Gif g = SceneSetup();
			std::vector<u32> tex(64 * 64);
			for (u32 v = 0; v < 64; v++)
				for (u32 u = 0; u < 64; u++)
					tex[v * 64 + u] = row(v);
			Upload(g, kTexBp, 1, 0x00, 0, 0, 64, 64, tex.data(), tex.size() * 4);
			g.ad(GIF_A_D_REG_TEXFLUSH, 0);
			g.ad(GIF_A_D_REG_CLAMP_1, 1 | (1ull << 2));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(kTexBp, 1, 0x00, 6, 6, 1));
			g.ad(GIF_A_D_REG_TEX1_1, 0);
			g.prim(Prim(3, false, true));
			const auto vertex = [&](float x, float y, float t, float q, u32 z)
			{
				g.ad(GIF_A_D_REG_ST, u64(FloatBits(t)) << 32);
				g.ad(GIF_A_D_REG_RGBAQ, 0x80808080ull | (u64(FloatBits(q)) << 32));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(x, y, one_depth ? 100 : z));
			};
			vertex(86.8125f, 120.75f, 0.13145636f, 2.26113224f, 100);
			vertex(29.5625f, 76.8125f, 0.0786116943f, 1.11213779f, 200);
			vertex(23.6875f, 45.4375f, 2.49599338f, 3.4549098f, 300);
			const std::vector<u8> mem = DrawAlone(g);
			EXPECT_EQ(FrameAt(mem, 61, 95), row(one_depth ? 17 : 18));
			EXPECT_EQ(FrameAt(mem, 40, 80), row(18));
		}
	}
} // namespace
