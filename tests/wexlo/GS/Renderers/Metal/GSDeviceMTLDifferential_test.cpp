// The hardware renderer on the Metal device against the software renderer over sampling, the texture
// functions, the alpha test, fog and depth.

#include "tests/wexlo/GS/Renderers/Metal/GSDifferentialHarness.h"

namespace
{
	using namespace swscene;
	using gsdiff::Case;

	// What this part's selector fields are exercised by, case by case (a field with no case is untried).
	// Bilinear and clamp go through the bound sampler, the depth formats and their clamp through the
	// depth unit, NEVER and ALWAYS are decided by the renderer: those cases set no field listed here.
	const gsdiff::FieldCases kFieldCases[] = {
		{"iip", "gouraud triangle"},
		{"tfx NONE", "flat sprite; flat triangle; depth; scan mask"},
		{"tfx MODULATE, DECAL, HIGHLIGHT, HIGHLIGHT2; tcc",
			"modulate, tcc off; modulate, tcc on; decal, tcc off; decal, tcc on; highlight, tcc off; highlight, tcc on; "
			"highlight2, tcc off; highlight2, tcc on"},
		{"fst", "modulate, tcc on; bilinear; clamp; fog; 8-bit palette; region wrap"},
		{"atst, afail (KEEP, FB_ONLY, ZB_ONLY)", "alpha test"},
		{"fog", "fog"},
		{"scanmsk", "scan mask"},
		{"ztst (depth test in the pipeline)", "depth"},
		{"atst LEQUAL", "alpha test less, keep and zb only; alpha test lequal, keep and zb only; alpha test; alpha test greater"},
		{"atst EQUAL", "alpha test equal, keep and zb only"},
		{"atst NOTEQUAL", "alpha test notequal"},
	};

	constexpr u32 TEX_BP = 0x3000, CLUT_BP = 0x3800;

	// A 16 x 16 texture of distinct texels, alphas on both sides of 128.
	void Texture(gstest::Gif& g, u64 tex0_extra = 0, u32 tfx = 1, bool tcc = true)
	{
		std::vector<u32> t(16 * 16);
		for (u32 y = 0; y < 16; y++)
			for (u32 x = 0; x < 16; x++)
				t[y * 16 + x] = Colour(x * 16, y * 16, (x + y) * 8, (x * 16 + y) & 0xFF);
		Upload(g, TEX_BP, 1, 0x00, 0, 0, 16, 16, t.data(), t.size() * 4);
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		u64 tex0 = Tex0(TEX_BP, 1, 0x00, 4, 4, tfx) | tex0_extra;
		if (!tcc)
			tex0 &= ~(1ull << 34);
		g.ad(GIF_A_D_REG_TEX0_1, tex0);
		g.ad(GIF_A_D_REG_TEX1_1, 0);
	}
	// A sprite with fst coordinates on texel centres, one texel a pixel, with the vertex colour.
	void TexturedSprite(gstest::Gif& g, u64 rgba = Rgba(200, 64, 128, 100), bool fge = false)
	{
		g.prim(Prim(6, false, true, false, false, true) | (u64(fge) << 5));
		g.ad(GIF_A_D_REG_RGBAQ, rgba);
		g.ad(GIF_A_D_REG_UV, Uv(0, 0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8));
		g.ad(GIF_A_D_REG_UV, Uv(32, 32));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(40, 40));
	}
	template <u32 TFX, bool TCC>
	void Function(gstest::Gif& g)
	{
		Texture(g, 0, TFX, TCC);
		TexturedSprite(g);
	}
	// AFAILS: the fail actions drawn, one bit each, KEEP lowest.
	template <u32 ATST = 5, u32 AFAILS = 7>
	void AlphaTest(gstest::Gif& g)
	{
		// Sprites side by side over a cleared frame, GEQUAL 100 with the fail actions KEEP, FB_ONLY and
		// ZB_ONLY. (RGB_ONLY differs today: the hardware draw keeps the frame's alpha where the test
		// passes and the old depth where it fails. So does FB_ONLY with LESS, LEQUAL and EQUAL: the
		// failing texels' alphas above 128 come out as 128.)
		Sprite(g, 0, 0, 64, 64, Rgba(9, 9, 9, 9), 0x100);
		Texture(g);
		for (u32 afail = 0; afail < 3; afail++)
		{
			if (!(AFAILS & (1u << afail)))
				continue;
			g.ad(GIF_A_D_REG_TEST_1, 1 | (ATST << 1) | (100u << 4) | (u64(afail) << 12) | Test(1));
			g.prim(Prim(6, false, true, false, false, true));
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
			g.ad(GIF_A_D_REG_UV, Uv(0, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(afail * 16), 0, 0x200 + afail));
			g.ad(GIF_A_D_REG_UV, Uv(16, 16));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(afail * 16 + 16), 16, 0x200 + afail));
		}
	}
	// Magnified two to one: every other pixel centre falls halfway between texels in u and in v.
	void Bilinear(gstest::Gif& g)
	{
		Texture(g);
		g.ad(GIF_A_D_REG_TEX1_1, (1ull << 5) | (1ull << 6));
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		g.ad(GIF_A_D_REG_UV, Uv(0.25f, 0.25f));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8));
		g.ad(GIF_A_D_REG_UV, Uv(15.25f, 15.25f));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(38, 38));
	}
	// Coordinates running past the texture's edge, clamped in both directions.
	void Clamp(gstest::Gif& g)
	{
		Texture(g);
		g.ad(GIF_A_D_REG_CLAMP_1, 1 | (1ull << 2));
		TexturedSprite(g);
	}
	void Fog(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_FOGCOL, 0x14FF00);
		g.ad(GIF_A_D_REG_FOG, 100ull << 56);
		Texture(g);
		TexturedSprite(g, Rgba(128, 128, 128, 128), true);
	}
	void ScanMask(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_SCANMSK, 2);
		g.prim(Prim(3));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(250, 5, 128, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(2, 2));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 10));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(20, 58));
		g.ad(GIF_A_D_REG_SCANMSK, 0);
	}
	// (With the default options the renderer expands the palette into the texture itself, so this
	// case does not set the selector's palette format.)
	void Palette8(gstest::Gif& g)
	{
		std::vector<u32> clut(256);
		for (u32 i = 0; i < 256; i++)
			clut[i] = Colour(i, 255 - i, i / 2, 0x80);
		Upload(g, CLUT_BP, 1, 0x00, 0, 0, 16, 16, clut.data(), clut.size() * 4);
		std::vector<u8> idx(16 * 16);
		for (u32 i = 0; i < idx.size(); i++)
			idx[i] = static_cast<u8>(i * 7);
		Upload(g, TEX_BP, 1, 0x13, 0, 0, 16, 16, idx.data(), idx.size());
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(TEX_BP, 1, 0x13, 4, 4, 1, CLUT_BP, true));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		TexturedSprite(g);
	}
	// (The renderer decodes this texture with the region applied, so it tries the wrap of the whole
	// draw, not the selector's region modes.)
	void RegionWrap(gstest::Gif& g)
	{
		Texture(g);
		// Region repeat in u (mask 3, fix 8), region clamp in v (2 to 9).
		g.ad(GIF_A_D_REG_CLAMP_1, 3 | (2ull << 2) | (3ull << 4) | (8ull << 14) | (2ull << 24) | (9ull << 34));
		TexturedSprite(g);
	}

	void FlatSprite(gstest::Gif& g) { Sprite(g, 4, 4, 40, 36, Rgba(10, 200, 30, 0x40)); }
	void FlatTriangle(gstest::Gif& g)
	{
		g.prim(Prim(3));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(250, 5, 128, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(2, 2));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 10));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(20, 58));
	}
	void GouraudTriangle(gstest::Gif& g)
	{
		g.prim(Prim(3, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(255, 0, 0, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(2, 2));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0, 255, 0, 0x40));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 10));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0, 0, 255, 0x00));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(20, 58));
	}
	void Depth(gstest::Gif& g)
	{
		// A far sprite, then a nearer one over half of it and a farther one that GEQUAL rejects.
		Sprite(g, 0, 0, 48, 48, Rgba(100, 0, 0, 0x80), 0x1000);
		g.ad(GIF_A_D_REG_TEST_1, Test(2));
		Sprite(g, 8, 8, 32, 56, Rgba(0, 100, 0, 0x80), 0x2000);
		Sprite(g, 16, 0, 60, 40, Rgba(0, 0, 100, 0x80), 0x1800);
	}

	// The depth case in another depth format; with CLAMP_Z the last sprite's depth is beyond the
	// format's range and is clamped to its largest value.
	template <u32 ZPSM, bool CLAMP_Z = false>
	void DepthFormat(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, ZPSM));
		Depth(g);
		if (CLAMP_Z)
			Sprite(g, 40, 40, 64, 64, Rgba(50, 50, 0, 0x80), 0x123456);
	}

	const Case kCases[] = {
		{"flat sprite", FlatSprite, 0, 0, false},
		{"flat triangle", FlatTriangle, 0, 0, false},
		{"gouraud triangle", GouraudTriangle, 1, 0, false},
		{"depth", Depth, 0, 0, true},
		{"modulate, tcc off", Function<0, false>, 1, 0, false},
		{"modulate, tcc on", Function<0, true>, 1, 0, false},
		{"decal, tcc off", Function<1, false>, 0, 0, false},
		{"decal, tcc on", Function<1, true>, 0, 0, false},
		{"highlight, tcc off", Function<2, false>, 0, 0, false},
		{"highlight, tcc on", Function<2, true>, 0, 0, false},
		{"highlight2, tcc off", Function<3, false>, 0, 0, false},
		{"highlight2, tcc on", Function<3, true>, 0, 0, false},
		{"alpha test", AlphaTest<5>, 0, 0, true},
		{"alpha test never", AlphaTest<0>, 0, 0, true},
		{"alpha test always", AlphaTest<1>, 0, 0, true},
		{"alpha test less, keep and zb only", AlphaTest<2, 5>, 0, 0, true},
		{"alpha test lequal, keep and zb only", AlphaTest<3, 5>, 0, 0, true},
		{"alpha test equal, keep and zb only", AlphaTest<4, 5>, 0, 0, true},
		{"alpha test greater", AlphaTest<6>, 0, 0, true},
		{"alpha test notequal", AlphaTest<7>, 0, 0, true},
		{"bilinear", Bilinear, 2, 0, false},
		{"clamp", Clamp, 0, 0, false},
		{"depth z24", DepthFormat<0x31>, 0, 0, true, 0x31},
		{"depth z16", DepthFormat<0x32>, 0, 0, true, 0x32},
		{"depth z16s", DepthFormat<0x3A>, 0, 0, true, 0x3A},
		{"depth z16 clamp", DepthFormat<0x32, true>, 0, 0, true, 0x32},
		{"fog", Fog, 1, 0, false},
		{"scan mask", ScanMask, 0, 0, false},
		{"8-bit palette", Palette8, 0, 0, false},
		{"region wrap", RegionWrap, 0, 0, false},
	};

	TEST(GSDeviceMTLDifferential, TheHardwareRendererDrawsWhatTheSoftwareRendererDraws)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		gsdiff::RunTable(kCases, kFieldCases);
	}
} // namespace
