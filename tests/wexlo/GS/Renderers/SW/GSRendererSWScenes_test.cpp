// The software renderer end to end: GIF streams through GSgifTransfer, the field end and the display
// read-back, with 0, 1 and 4 rasteriser workers.
#include "SwScene.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace swscene;
using gstest::Gif;

namespace
{
	u32 Pixel32(const std::vector<u8>& mem, int x, int y, u32 bp = 0, u32 bw = 10)
	{
		u32 v;
		std::memcpy(&v, &mem[static_cast<size_t>(GSLocalMemory::PixelAddress32(x, y, bp, bw)) * 4], 4);
		return v;
	}

	u32 Depth32(const std::vector<u8>& mem, int x, int y)
	{
		u32 v;
		std::memcpy(&v, &mem[static_cast<size_t>(GSLocalMemory::PixelAddress32Z(x, y, 150 * 32, 10)) * 4], 4);
		return v;
	}

	// Palette entry i of the paletted scene and the 8-bit index of texel (x, y): 4x4 blocks of one index.
	constexpr u32 PaletteEntry(u32 i)
	{
		return Colour(i, 255 - i, (i * 3) & 255, 0x80);
	}
	constexpr u8 TexelIndex(int x, int y)
	{
		return static_cast<u8>((x / 4) + 8 * (y / 4));
	}

	// The scenes of the main road, one stream: a clear, Gouraud triangles with depth, a paletted
	// textured strip, alpha-blended sprites, render-to-texture sampled by a later draw, an AA line, and
	// a transfer into a page a queued draw reads.
	Gif MainRoad()
	{
		Gif g = SceneSetup();
		// Clear: colour and depth 0.
		Sprite(g, 0, 0, 640, 448, Rgba(0x10, 0x20, 0x40, 0x80));

		// Gouraud triangle at depth 2000, then a flat yellow one behind it at 1500 (GEQUAL).
		g.ad(GIF_A_D_REG_TEST_1, Test(2));
		g.prim(Prim(3, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(255, 0, 0, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(100, 100, 2000));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0, 255, 0, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(300, 100, 2000));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0, 0, 255, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(100, 300, 2000));
		g.prim(Prim(3));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(255, 255, 0, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(80, 80, 1500));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(400, 80, 1500));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(80, 400, 1500));
		g.ad(GIF_A_D_REG_TEST_1, Test(1));

		// Paletted 8-bit texture (32x32 at block 0x3000) with a 256-entry 32-bit palette at 0x3800,
		// drawn by a triangle strip at (200, 200), one texel per pixel.
		// An 8-bit palette is stored with bits 3 and 4 of the index swapped.
		std::vector<u32> clut(256);
		for (u32 p = 0; p < 256; p++)
			clut[p] = PaletteEntry((p & ~0x18u) | ((p & 0x08) << 1) | ((p & 0x10) >> 1));
		Upload(g, 0x3800, 1, 0x00, 0, 0, 16, 16, clut.data(), clut.size() * 4);
		std::vector<u8> tex(32 * 32);
		for (int y = 0; y < 32; y++)
			for (int x = 0; x < 32; x++)
				tex[static_cast<size_t>(y) * 32 + x] = TexelIndex(x, y);
		Upload(g, 0x3000, 1, 0x13, 0, 0, 32, 32, tex.data(), tex.size());
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x3000, 1, 0x13, 5, 5, 1, 0x3800, true));
		g.prim(Prim(4, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x80, 0x80, 0x80, 0x80));
		const float strip[4][2] = {{0, 0}, {32, 0}, {0, 32}, {32, 32}};
		for (const auto& p : strip)
		{
			g.ad(GIF_A_D_REG_UV, Uv(p[0], p[1]));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(200 + p[0], 200 + p[1]));
		}

		// Two half-transparent sprites (Cs - Cd) x As + Cd overlapping by 20 pixels.
		g.ad(GIF_A_D_REG_ALPHA_1, 0x44);
		Sprite(g, 400, 300, 440, 340, Rgba(200, 100, 0, 0x40), 0, true);
		Sprite(g, 420, 300, 460, 340, Rgba(200, 100, 0, 0x40), 0, true);

		// Render to texture: a 64x64 target at page 200, two colours, sampled onto the frame at (500, 20).
		g.ad(GIF_A_D_REG_FRAME_1, Frame(200, 1));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		g.ad(GIF_A_D_REG_TEST_1, 0);
		Sprite(g, 0, 0, 64, 64, Rgba(1, 2, 3, 0x80));
		Sprite(g, 32, 0, 64, 64, Rgba(9, 8, 7, 0x80));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(200 * 32, 1, 0x00, 6, 6));
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_UV, Uv(0, 0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(500, 20));
		g.ad(GIF_A_D_REG_UV, Uv(64, 64));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(564, 84));

		// An anti-aliased white line.
		g.prim(Prim(1, false, false, true, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(255, 255, 255, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(20, 400));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(300, 430));

		// A 32x32 texture at 0x3400 drawn, replaced by a transfer, drawn again beside it.
		std::vector<u32> first(32 * 32, Colour(0x30, 0x60, 0x90, 0x80)), second(32 * 32, Colour(0x11, 0x22, 0x33, 0x80));
		Upload(g, 0x3400, 1, 0x00, 0, 0, 32, 32, first.data(), first.size() * 4);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x3400, 1, 0x00, 5, 5));
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_UV, Uv(0, 0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(20, 200));
		g.ad(GIF_A_D_REG_UV, Uv(32, 32));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(52, 232));
		Upload(g, 0x3400, 1, 0x00, 0, 0, 32, 32, second.data(), second.size() * 4);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x3400, 1, 0x00, 5, 5));
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_UV, Uv(0, 0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 200));
		g.ad(GIF_A_D_REG_UV, Uv(32, 32));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(92, 232));
		return g;
	}

	struct Result
	{
		std::vector<u8> memory;
		std::vector<u32> output;
		int width = 0, height = 0;
	};

	Result RunMainRoad(int threads, const std::string& png = std::string())
	{
		FrontRun run(threads);
		EXPECT_TRUE(run.opened);
		FrontRun::Send(MainRoad());
		Result r;
		GSTextureCPU* t = nullptr;
		r.output = run.Field(0, &t);
		r.width = run.width;
		r.height = run.height;
		r.memory = run.Memory();
		if (t && !png.empty())
		{
			EXPECT_TRUE(t->Save(png));
		}
		return r;
	}
} // namespace

TEST(SwScenes, MainRoadIsTheSameWithEveryWorkerCountAndMatchesHandValues)
{
	// A fresh folder: a picture left by an earlier run would pass the check below.
	const quorel::testing::TempDir tmp;
	const std::string dir = tmp.path().string();
	const Result base = RunMainRoad(0, dir + "/sw_main_road.bmp");
	ASSERT_EQ(base.width, 640);
	ASSERT_EQ(base.height, 448);
	ASSERT_EQ(base.output.size(), 640u * 448u);
	EXPECT_TRUE(std::filesystem::exists(dir + "/sw_main_road.png"));

	const auto& m = base.memory;
	const auto out = [&](int x, int y) { return base.output[static_cast<size_t>(y) * 640 + x]; };
	const u32 clear = Colour(0x10, 0x20, 0x40, 0x80);
	struct Sample
	{
		const char* what;
		int x, y;
		u32 expected;
	} samples[] = {
		{"clear", 5, 5, clear},
		{"flat triangle behind the Gouraud one, outside it", 350, 90, Colour(255, 255, 0, 0x80)},
		{"palette texel (1, 0)", 200 + 4 + 2, 200 + 2, PaletteEntry(TexelIndex(6, 2))},
		{"palette texel (5, 6)", 200 + 20 + 1, 200 + 24 + 3, PaletteEntry(TexelIndex(21, 27))},
		{"one blended sprite", 405, 310, Colour(108, 66, 32, 0x40)},
		{"two blended sprites", 430, 310, Colour(154, 83, 16, 0x40)},
		{"render target, first colour", 510, 30, Colour(1, 2, 3, 0x80)},
		{"render target, second colour", 550, 30, Colour(9, 8, 7, 0x80)},
		{"texture before the transfer", 30, 210, Colour(0x30, 0x60, 0x90, 0x80)},
		{"texture after the transfer", 70, 210, Colour(0x11, 0x22, 0x33, 0x80)},
	};
	for (const Sample& s : samples)
	{
		EXPECT_EQ(Pixel32(m, s.x, s.y), s.expected) << s.what;
		EXPECT_EQ(out(s.x, s.y), s.expected) << s.what << " in the output";
	}
	// Gouraud interior near the red corner: red dominates; depth stayed 2000 where the far one lost.
	const u32 g = Pixel32(m, 105, 105);
	EXPECT_GT(g & 0xFF, (g >> 8) & 0xFF);
	EXPECT_GT(g & 0xFF, (g >> 16) & 0xFF);
	EXPECT_NE(Pixel32(m, 150, 150), Colour(255, 255, 0, 0x80));
	EXPECT_EQ(Depth32(m, 150, 150), 2000u);
	EXPECT_EQ(Depth32(m, 350, 90), 1500u);
	EXPECT_EQ(Depth32(m, 5, 440), 0u);
	// The AA line passes through (160, 415); the far corner is untouched.
	EXPECT_NE(Pixel32(m, 160, 415), clear);
	EXPECT_EQ(Pixel32(m, 160, 440), clear);
	// The output is the frame as stored.
	for (int y = 0; y < 448; y += 7)
		for (int x = 0; x < 640; x += 5)
			ASSERT_EQ(out(x, y), Pixel32(m, x, y)) << x << "," << y;

	for (int threads : {1, 4})
	{
		const Result r = RunMainRoad(threads);
		EXPECT_TRUE(r.memory == base.memory) << threads << " workers: local memory differs";
		EXPECT_TRUE(r.output == base.output) << threads << " workers: output differs";
	}
}

// A flat sprite on a 16-bit frame under DTHE: every pixel takes its own entry of the DIMX matrix
// before the colour is cut to five bits, as any other primitive does; 0 and 4 workers alike.
TEST(SwScenes, FlatSpritesOnA16BitFrameAreDithered)
{
	constexpr u64 dimx = 0x4567'0123'7654'3210ull; // every entry from -4 to 3
	const u32 r = 0x83, gr = 0x45, b = 0x1C;
	for (int threads : {0, 4})
	{
		FrontRun run(threads);
		ASSERT_TRUE(run.opened);
		Gif g = SceneSetup();
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 2));
		g.ad(GIF_A_D_REG_COLCLAMP, 1);
		g.ad(GIF_A_D_REG_DIMX, dimx);
		g.ad(GIF_A_D_REG_DTHE, 1);
		Sprite(g, 0, 0, 64, 64, Rgba(r, gr, b, 0x80));
		FrontRun::Send(g);
		const std::vector<u8> m = run.Memory();
		int wrong = 0;
		for (int y = 0; y < 64; y++)
			for (int x = 0; x < 64; x++)
			{
				const int e = static_cast<int>((dimx >> (16 * (y & 3) + 4 * (x & 3))) & 7);
				const int d = e >= 4 ? e - 8 : e;
				const auto five = [d](u32 c) { return static_cast<u32>(std::clamp(static_cast<int>(c) + d, 0, 255)) >> 3; };
				const u32 expected = five(r) | (five(gr) << 5) | (five(b) << 10) | 0x8000u;
				u16 v;
				std::memcpy(&v, &m[static_cast<size_t>(GSLocalMemory::PixelAddress16(x, y, 0, 10)) * 2], 2);
				if (v != expected && wrong++ < 4)
					ADD_FAILURE() << threads << " workers, pixel " << x << "," << y << ": " << std::hex << v << ", expected "
								  << expected;
			}
		EXPECT_EQ(wrong, 0) << threads << " workers";
	}
}
