// The hardware renderer on the Metal device against the software renderer over sampling, the texture
// functions, the alpha test, fog and depth.

#include "tests/wexlo/GS/Renderers/Metal/GSDifferentialHarness.h"

namespace
{
	using namespace swscene;
	using gsdiff::Case;

	// What this part's selector fields are exercised by, case by case (a field with no case is untried).
	// Repeat (the default wrap of every sprite here, which runs over its texture twice), bilinear and
	// clamp go through the bound sampler, the depth formats and their clamp through the
	// depth unit, NEVER and ALWAYS are decided by the renderer, and 16-bit texels from the host are
	// expanded with TEXA by the texture cache: those cases set no field listed here.
	const gsdiff::FieldCases kFieldCases[] = {
		{"iip", "gouraud triangle"}, {"tfx NONE", "flat sprite; flat triangle; depth; scan mask"},
		{"tfx MODULATE, DECAL, HIGHLIGHT, HIGHLIGHT2; tcc",
			"modulate, tcc off; modulate, tcc on; decal, tcc off; decal, tcc on; highlight, tcc off; highlight, tcc on; "
			"highlight2, tcc off; highlight2, tcc on"},
		{"fst", "modulate, tcc on; modulate, texel for pixel; bilinear; clamp; fog; 8-bit palette; region wrap"},
		{"atst (the fail actions KEEP, FB_ONLY and ZB_ONLY are the renderer's passes, not afail)", "alpha test"}, {"fog", "fog"},
		{"scanmsk", "scan mask"}, {"ztst (depth test in the pipeline)", "depth"},
		{"atst LEQUAL", "alpha test less, keep and zb only; alpha test lequal, keep and zb only; alpha test; alpha test greater"},
		{"atst EQUAL", "alpha test equal, keep and zb only"}, {"atst NOTEQUAL", "alpha test notequal"},
		{"fst off (S/Q, T/Q)", "mipmap nearest, level from q; mipmap linear between levels, level from q"},
		{"pal_fmt (texture 2)",
			"8-bit palette of 32-bit entries; 8-bit palette of 16-bit entries; 4-bit palette of 32-bit entries; 4-bit palette of 16-bit entries"},
		// (At a fixed level the renderer binds only the levels from K on, so the shader's level matters
		// less there; at the last level, not at all. A fixed level between two binds both.)
		{"manual_lod",
			"mipmap nearest, level from q; mipmap linear between levels, level from q; mipmap nearest, fixed level; "
			"mipmap linear between levels, fixed level 0.5; mipmap nearest, fixed level 1, region repeat of no run; "
			"mipmap linear between levels, fixed level 1.5, region repeat of no run"},
		{"manual_lod with ltf (bilinear levels blended in the shader)",
			"mipmap bilinear, linear between levels, fixed level 0.5; mipmap bilinear, linear between levels, level from q; "
			"mipmap bilinear, linear between levels, fixed level 1.5; "
			"mipmap bilinear, linear between levels, fixed level 1.5, region repeat of a run"},
		{"aem_fmt 16-bit, rta_source_correction", "texa 16-bit target; texa 16-bit target, aem"},
		{"aem_fmt 24-bit", "texa 24-bit target; texa 24-bit target, aem"},
		{"aem", "texa 16-bit target, aem; texa 24-bit target, aem"},
		{"region_rect", "texa 16-bit target; texa 24-bit target; region clamp and region repeat of a target"},
		{"wms, wmt REGION_CLAMP", "region clamp and region repeat of a target"},
		{"wms, wmt REGION_REPEAT",
			"region clamp and region repeat of a target; region repeat, mask 0; region repeat, sparse masks; "
			"mipmap linear between levels, fixed level 1.5, region repeat of no run"},
		{"adjs, adjt", "region wrap; mipmap bilinear, fixed level 1, region repeat of a run"}, {"zclamp", "zclamp"},
		{"zfloor", "zclamp; depth z16 as a texture"}, {"ltf (filtering in the shader)", "8-bit palette, bilinear"},
		{"depth_fmt 32-bit, 16-bit", "depth z32 as a texture; depth z16 as a texture"}, {"tcoffsethack", "texel offset option"},
		{"automatic_lod", "textured triangle; textured triangle, forced trilinear"},
		{"sw_aniso", "textured triangle, anisotropic filtering"},
		{"aa1 (edge coverage from the vertex functions' edge bands)", "aa1 triangles; aa1 lines"},
		// (point_sampler stays 0: it needs a capability no device here has.)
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
	// Texel for pixel, the GS coordinate of every pixel is a whole texel: the edge between two
	// texels, which the interpolation must not fall short of. Sprites of sizes and places where it did
	// on a target of the whole frame (its size sets the scale of the host's coordinates).
	void TexelForPixel(gstest::Gif& g)
	{
		Sprite(g, 0, 0, 640, 448, Rgba(30, 30, 30, 0x80));
		Texture(g, 0, 0);
		const float rects[][4] = {{0, 0, 16, 16}, {19, 2, 34, 26}, {40, 4, 56, 20}};
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 100, 160, 0x80));
		for (const auto& r : rects)
		{
			g.ad(GIF_A_D_REG_UV, Uv(0, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(r[0], r[1]));
			g.ad(GIF_A_D_REG_UV, Uv(r[2] - r[0], r[3] - r[1]));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(r[2], r[3]));
		}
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
		// ZB_ONLY. (RGB_ONLY, and FB_ONLY under every method, are compared through the whole draw
		// by the fail-action table of GSDeviceMTLDifferentialAlpha_test.cpp.)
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

	// Palettes, read through the palette texture (paltex): 8-bit (PSMT8) and 4-bit (PSMT4) indices,
	// entries of 32 (PSMCT32) or 16 (PSMCT16) bits.
	template <bool FOUR_BIT, bool ENTRIES16>
	void Palette(gstest::Gif& g)
	{
		const u32 entries = FOUR_BIT ? 16 : 256;
		const u32 cw = FOUR_BIT ? 8 : 16, ch = FOUR_BIT ? 2 : 16;
		if (ENTRIES16)
		{
			std::vector<u16> clut(entries);
			for (u32 i = 0; i < entries; i++)
				clut[i] = static_cast<u16>(
					(i * 0x1F / (entries - 1)) | (((entries - 1 - i) & 0x1F) << 5) | ((i * 7 & 0x1F) << 10) | ((i & 1) << 15));
			Upload(g, CLUT_BP, 1, 0x02, 0, 0, cw, ch, clut.data(), clut.size() * 2);
		}
		else
		{
			std::vector<u32> clut(entries);
			for (u32 i = 0; i < entries; i++)
				clut[i] = Colour(i * 255 / (entries - 1), 255 - i * 255 / (entries - 1), (i * 37) & 0xFF, (i * 5) & 0xFF);
			Upload(g, CLUT_BP, 1, 0x00, 0, 0, cw, ch, clut.data(), clut.size() * 4);
		}
		const u32 psm = FOUR_BIT ? 0x14 : 0x13;
		if (FOUR_BIT)
		{
			std::vector<u8> idx(16 * 16 / 2);
			for (u32 i = 0; i < idx.size(); i++)
				idx[i] = static_cast<u8>(((i * 3) & 0xF) | (((i * 5 + 7) & 0xF) << 4));
			Upload(g, TEX_BP, 1, psm, 0, 0, 16, 16, idx.data(), idx.size());
		}
		else
		{
			std::vector<u8> idx(16 * 16);
			for (u32 i = 0; i < idx.size(); i++)
				idx[i] = static_cast<u8>(i * 7);
			Upload(g, TEX_BP, 1, psm, 0, 0, 16, 16, idx.data(), idx.size());
		}
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		// 16-bit entries take their alpha from TEXA: 0x30 where the A bit is clear, 0xD0 where set.
		g.ad(GIF_A_D_REG_TEXA, 0x30 | (0xD0ull << 32));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(TEX_BP, 1, psm, 4, 4, 1, CLUT_BP, true) | (u64(ENTRIES16 ? 0x02 : 0x00) << 51));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		TexturedSprite(g);
	}
	void PaletteTexture(WexloConfig::GSOptions& o)
	{
		o.paltex = true;
	}

	// Levels 0 to 2 of a 16 x 16 texture, each level its own blue; MXL 2.
	void MipTexture(gstest::Gif& g, u64 tex1)
	{
		for (u32 level = 0; level < 3; level++)
		{
			const u32 size = 16 >> level;
			std::vector<u32> t(size * size);
			for (u32 y = 0; y < size; y++)
				for (u32 x = 0; x < size; x++)
					t[y * size + x] = Colour(x * (16 << level), y * (16 << level), 40 + level * 100, 0x80);
			Upload(g, TEX_BP + level * 0x20, 1, 0x00, 0, 0, size, size, t.data(), t.size() * 4);
		}
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_MIPTBP1_1, u64(TEX_BP + 0x20) | (1ull << 14) | (u64(TEX_BP + 0x40) << 20) | (1ull << 34));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(TEX_BP, 1, 0x00, 4, 4, 1));
		g.ad(GIF_A_D_REG_TEX1_1, (2ull << 2) | tex1);
	}
	constexpr u64 Tex1(u32 mmin, bool lcm = false, u32 k16 = 0)
	{
		return u64(lcm) | (u64(mmin) << 6) | (u64(k16 & 0xFFF) << 32);
	}
	// A 32 x 32 sprite over the whole texture in S and T with the given Q (the level of detail is
	// log2(1 / Q) with L = 0 and K = 0).
	void StqSprite(gstest::Gif& g, float q)
	{
		g.prim(Prim(6, false, true, false, false, false));
		auto st = [&](float s, float t)
		{
			u32 sb, tb;
			const float sq = s * q, tq = t * q;
			std::memcpy(&sb, &sq, 4);
			std::memcpy(&tb, &tq, 4);
			g.ad(GIF_A_D_REG_ST, sb | (u64(tb) << 32));
			u32 qb;
			std::memcpy(&qb, &q, 4);
			g.ad(GIF_A_D_REG_RGBAQ, 0x80808080ull | (u64(qb) << 32));
		};
		st(0, 0);
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8));
		st(1, 1);
		g.ad(GIF_A_D_REG_XYZ2, Xyz(40, 40));
	}
	// Nearest level (MMIN 2) or linear between levels (MMIN 3) at the level Q gives.
	template <u32 MMIN, int Q_MILLI>
	void MipFromQ(gstest::Gif& g)
	{
		MipTexture(g, Tex1(MMIN));
		StqSprite(g, static_cast<float>(Q_MILLI) / 1000.0f);
	}
	// The level fixed by K (sixteenths), from fst coordinates.
	template <u32 MMIN, u32 K16>
	void MipFixed(gstest::Gif& g)
	{
		MipTexture(g, Tex1(MMIN, true, K16));
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		g.ad(GIF_A_D_REG_UV, Uv(0, 0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8));
		g.ad(GIF_A_D_REG_UV, Uv(16, 16));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(40, 40));
	}

	// MipFixed with region repeat on both axes, mask MSK and fix FIX (in texels of level 0).
	template <u32 MMIN, u32 K16, u32 MSK, u32 FIX>
	void MipFixedRegion(gstest::Gif& g)
	{
		MipTexture(g, Tex1(MMIN, true, K16));
		g.ad(GIF_A_D_REG_CLAMP_1, 3 | (3 << 2) | (u64(MSK) << 4) | (u64(FIX) << 14) | (u64(MSK) << 24) | (u64(FIX) << 34));
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		g.ad(GIF_A_D_REG_UV, Uv(0, 0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8));
		g.ad(GIF_A_D_REG_UV, Uv(16, 16));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(40, 40));
	}

	// A texture drawn first into a buffer of its own (page 300, 64 wide) in the given format, then
	// read back as the texture of a sprite: the renderer samples its own target.
	constexpr u32 TARGET_PAGE = 300;
	void TargetTexture(gstest::Gif& g, u32 psm)
	{
		g.ad(GIF_A_D_REG_FRAME_1, Frame(TARGET_PAGE, 1, psm));
		Texture(g);
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		g.ad(GIF_A_D_REG_UV, Uv(0, 0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(0, 0));
		g.ad(GIF_A_D_REG_UV, Uv(16, 16));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(16, 16));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(TARGET_PAGE * 32, 1, psm, 4, 4, 1));
	}
	// 24- and 16-bit texels get their alpha from TEXA (TA0 0x40 for 24-bit texels and clear A bits,
	// TA1 0xC0 for set ones); with AEM black texels get none.
	template <u32 PSM, bool AEM, bool FROM_TARGET>
	void Texa(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_TEXA, 0x40 | (u64(AEM) << 15) | (0xC0ull << 32));
		if (FROM_TARGET)
		{
			TargetTexture(g, PSM);
		}
		else
		{
			std::vector<u16> t(16 * 16);
			for (u32 i = 0; i < t.size(); i++)
				t[i] = static_cast<u16>(i % 3 == 0 ? (i & 0x80) << 8 : (i * 0x9E37) & 0xFFFF);
			Upload(g, TEX_BP, 1, PSM, 0, 0, 16, 16, t.data(), t.size() * 2);
			g.ad(GIF_A_D_REG_TEXFLUSH, 0);
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(TEX_BP, 1, PSM, 4, 4, 1));
		}
		TexturedSprite(g);
	}
	// Region clamp in u (texels 3 to 10) and region repeat in v (mask 3, fix 4) of a texture the
	// renderer samples from its own target, so the shader does the wrap.
	void TargetRegion(gstest::Gif& g)
	{
		TargetTexture(g, 0x00);
		g.ad(GIF_A_D_REG_CLAMP_1, 2 | (3ull << 2) | (3ull << 4) | (10ull << 14) | (3ull << 24) | (4ull << 34));
		TexturedSprite(g);
	}
	// Region repeat whose fixed part is the whole coordinate (mask 0): every texel of the row or
	// column is the same; the renderer keeps the mode for the shader.
	void RegionRepeatFixed(gstest::Gif& g)
	{
		Texture(g);
		g.ad(GIF_A_D_REG_CLAMP_1, 3 | (3ull << 2) | (0ull << 4) | (5ull << 14) | (0ull << 24) | (9ull << 34));
		TexturedSprite(g);
	}
	// Region repeat whose texels are not one run: in u mask 5 with fix 8 reads texels 8, 9, 12 and 13;
	// in v mask 7 with fix 2 (a fix bit inside the mask) reads 2, 3, 6 and 7.
	void RegionRepeatSparse(gstest::Gif& g)
	{
		Texture(g);
		g.ad(GIF_A_D_REG_CLAMP_1, 3 | (3ull << 2) | (5ull << 4) | (8ull << 14) | (7ull << 24) | (2ull << 34));
		TexturedSprite(g);
	}
	// A 40 x 40 sprite over UV 0 to 40 of the 16 x 16 texture, repeated: every pixel's UV is a whole
	// texel, the edge the host's interpolation must not fall short of.
	void RepeatedSprite(gstest::Gif& g)
	{
		Texture(g, 0, 1);
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		g.ad(GIF_A_D_REG_UV, Uv(0, 0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8));
		g.ad(GIF_A_D_REG_UV, Uv(40, 40));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(48, 48));
	}
	// A triangle of about 32 x 32 pixels, a texel a pixel at texel centres (UV n + 1/2 at pixel n),
	// drawn with the sampler choosing its own level. Its long edge passes between pixel centres.
	void TexturedTriangle(gstest::Gif& g)
	{
		Texture(g, 0, 1);
		g.prim(Prim(3, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		g.ad(GIF_A_D_REG_UV, Uv(0.5f, 0.5f));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8));
		g.ad(GIF_A_D_REG_UV, Uv(32.75f, 0.5f));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(40.25f, 8));
		g.ad(GIF_A_D_REG_UV, Uv(0.5f, 32.75f));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 40.25f));
	}
	void Anisotropic(WexloConfig::GSOptions& o)
	{
		o.MaxAnisotropy = 16;
	}
	void ForcedTrilinear(WexloConfig::GSOptions& o)
	{
		o.TriFilter = 2;
	}
	// The texture offset option moves every coordinate by -0.25 texel: the hardware renderer's
	// sprite at UV 16.125 + n reads what the software renderer's at 15.875 + n does.
	void TexelOffset(WexloConfig::GSOptions& o)
	{
		o.UserHacks_TCOffsetX = 250;
		o.UserHacks_TCOffsetY = 250;
	}
	template <int U16>
	void OffsetSprite(gstest::Gif& g)
	{
		Texture(g, 0, 1);
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		g.ad(GIF_A_D_REG_UV, Uv(U16 / 16.0f, U16 / 16.0f));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8));
		g.ad(GIF_A_D_REG_UV, Uv(U16 / 16.0f + 32, U16 / 16.0f + 32));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(40, 40));
	}
	// AA1 primitives (with the hardware renderer's AA1 option) over a grey frame. Blended as
	// (Cs - Cd) x FIX + Cd with FIX 128 they draw their colour whatever the coverage, which the frame's
	// alpha keeps: coverage is compared exactly, apart from the blend's rounding. Depth is masked.
	constexpr u32 AA1_R = 250, AA1_G = 200, AA1_B = 20;
	constexpr float kAa1Triangles[2][3][2] = {
		{{2.25f, 2.5f}, {60.5f, 12.125f}, {20.75f, 58.0625f}}, {{40, 40}, {62, 30}, {56, 62}}};
	constexpr float kAa1Lines[5][2][2] = {
		{{4, 4}, {60, 20.5f}}, {{10.25f, 60}, {20, 6}}, {{30, 30}, {60, 60}}, {{4, 50.5f}, {60, 52}}, {{62, 2}, {40, 12.75f}}};
	void HwAa1(WexloConfig::GSOptions& o)
	{
		o.HWAA1 = true;
	}
	template <size_t N, size_t K>
	void Aa1Primitives(gstest::Gif& g, u32 prim, const float (&vertices)[N][K][2])
	{
		Sprite(g, 0, 0, 64, 64, Rgba(40, 40, 40, 0x80));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		g.ad(GIF_A_D_REG_ALPHA_1, 0x64 | (128ull << 32));
		g.prim(Prim(prim, false, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(AA1_R, AA1_G, AA1_B, 0x80));
		for (const auto& p : vertices)
			for (const auto& v : p)
				g.ad(GIF_A_D_REG_XYZ2, Xyz(v[0], v[1]));
	}
	void Aa1Triangles(gstest::Gif& g)
	{
		Aa1Primitives(g, 3, kAa1Triangles);
	}
	void Aa1Lines(gstest::Gif& g)
	{
		Aa1Primitives(g, 1, kAa1Lines);
	}
	// The 8-bit palette magnified and filtered: the shader filters between looked-up entries.
	void PaletteBilinear(gstest::Gif& g)
	{
		Palette<false, false>(g);
		g.ad(GIF_A_D_REG_TEX1_1, (1ull << 5) | (1ull << 6));
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		g.ad(GIF_A_D_REG_UV, Uv(0.25f, 0.25f));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8));
		g.ad(GIF_A_D_REG_UV, Uv(15.25f, 15.25f));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(38, 38));
	}
	// Depth drawn, then its buffer read as a texture in the depth format (Z as colour bytes).
	template <u32 ZPSM>
	void DepthAsTexture(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, ZPSM));
		if (ZPSM == 0x30)
		{
			// Depths a float depth buffer holds exactly, one a quarter.
			const u32 z[4] = {0x12345600, 0x9ABCDE00, 0x00FF0000, 0x7F7F7F00};
			for (u32 q = 0; q < 4; q++)
				Sprite(g, static_cast<float>((q & 1) * 24), static_cast<float>((q >> 1) * 24),
					static_cast<float>((q & 1) * 24 + 24), static_cast<float>((q >> 1) * 24 + 24), Rgba(20, 200, 90, 0x80), z[q]);
		}
		else
		{
			g.prim(Prim(3));
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(20, 200, 90, 0x80));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(0, 0, 0x1234));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(64, 0, 0x9ABC));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(0, 64, 0x00FF));
		}
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, ZPSM, true));
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(150 * 32, 10, ZPSM, 6, 6, 1));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		TexturedSprite(g);
	}

	// A triangle of a 16-bit depth buffer whose depth runs past the format's largest value: the
	// shader clamps what it writes.
	void ZClampTriangle(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x32));
		g.ad(GIF_A_D_REG_TEST_1, Test(2));
		g.prim(Prim(3));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(20, 200, 90, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(2, 2, 0x8000));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 6, 0x30000));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(10, 60, 0x24000));
	}

	void FlatSprite(gstest::Gif& g)
	{
		Sprite(g, 4, 4, 40, 36, Rgba(10, 200, 30, 0x40));
	}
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
		{"modulate, texel for pixel", TexelForPixel, 1, 0, false},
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
		{"8-bit palette of 32-bit entries", Palette<false, false>, 0, 0, false, 0x30, PaletteTexture},
		{"8-bit palette of 16-bit entries", Palette<false, true>, 0, 0, false, 0x30, PaletteTexture},
		{"4-bit palette of 32-bit entries", Palette<true, false>, 0, 0, false, 0x30, PaletteTexture},
		{"4-bit palette of 16-bit entries", Palette<true, true>, 0, 0, false, 0x30, PaletteTexture},
		{"mipmap nearest, level from q", MipFromQ<2, 500>, 2, 0, false},
		{"mipmap linear between levels, level from q", MipFromQ<3, 841>, 2, 0, false},
		{"mipmap nearest, fixed level", MipFixed<2, 16>, 2, 0, false},
		{"mipmap nearest, fixed level 2", MipFixed<2, 32>, 2, 0, false},
		{"mipmap linear between levels, fixed level 0.5", MipFixed<3, 8>, 2, 0, false},
		{"mipmap bilinear, linear between levels, fixed level 0.5", MipFixed<5, 8>, 2, 0, false},
		{"mipmap bilinear, linear between levels, level from q", MipFromQ<5, 841>, 2, 0, false},
		// From level 1 on: the bound texture starts there. Mask 5 with fix 8 is no run (the shader wraps
		// the whole texture), mask 7 a run (the source holds the run alone).
		{"mipmap bilinear, linear between levels, fixed level 1.5", MipFixed<5, 24>, 2, 0, false},
		{"mipmap nearest, fixed level 1, region repeat of no run", MipFixedRegion<2, 16, 5, 8>, 2, 0, false},
		{"mipmap linear between levels, fixed level 1.5, region repeat of no run", MipFixedRegion<3, 24, 5, 8>, 2, 0, false},
		{"mipmap bilinear, fixed level 1, region repeat of a run", MipFixedRegion<4, 16, 7, 0>, 2, 0, false},
		{"mipmap bilinear, linear between levels, fixed level 1.5, region repeat of a run", MipFixedRegion<5, 24, 7, 0>, 2, 0,
			false},
		{"texa 16-bit", Texa<0x02, false, false>, 0, 0, false},
		{"texa 16-bit, aem", Texa<0x02, true, false>, 0, 0, false},
		{"texa 16-bit target", Texa<0x02, false, true>, 0, 0, false},
		{"texa 16-bit target, aem", Texa<0x02, true, true>, 0, 0, false},
		{"texa 24-bit target", Texa<0x01, false, true>, 0, 0, false},
		{"texa 24-bit target, aem", Texa<0x01, true, true>, 0, 0, false},
		{"region clamp and region repeat of a target", TargetRegion, 0, 0, false},
		{"region repeat, mask 0", RegionRepeatFixed, 0, 0, false},
		{"region repeat, sparse masks", RegionRepeatSparse, 0, 0, false},
		{"40 x 40 sprite over uv 0 to 40, repeat", RepeatedSprite, 0, 0, false},
		{"textured triangle", TexturedTriangle, 0, 0, false},
		{"textured triangle, anisotropic filtering", TexturedTriangle, 0, 0, false, 0x30, Anisotropic},
		{"textured triangle, forced trilinear", TexturedTriangle, 2, 0, false, 0x30, ForcedTrilinear},
		// The software renderer measures an AA1 edge's coverage along its minor axis from an error
		// term kept in 1/(512 x length) steps; the pixel function from the interpolated distance. The
		// 16-bit coverage taken down to 7 bits then differs by one step where the distance falls on
		// a step (6 edge pixels of the triangles, 5 across the lines). Where an edge or line passes
		// through a pixel centre, the two draw the pixel of no coverage on different sides, and at a
		// vertex one draws a corner pixel the other does not (4 of each). The kinds are checked pixel
		// by pixel below.
		{"aa1 triangles", Aa1Triangles, 0, 10, false, 0x30, HwAa1},
		{"aa1 lines", Aa1Lines, 0, 9, false, 0x30, HwAa1},
		{"texel offset option", OffsetSprite<258>, 0, 0, false, 0x30, TexelOffset, 0, OffsetSprite<254>},
		{"zclamp", ZClampTriangle, 0, 0, true, 0x32},
		{"8-bit palette, bilinear", PaletteBilinear, 2, 0, false, 0x30, PaletteTexture},
		{"depth z32 as a texture", DepthAsTexture<0x30>, 0, 0, false},
		{"depth z16 as a texture", DepthAsTexture<0x32>, 0, 0, false},
	};

	TEST(GSDeviceMTLDifferential, TheHardwareRendererDrawsWhatTheSoftwareRendererDraws)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		gsdiff::RunTable(kCases, kFieldCases);
	}

	// Where the AA1 rows differ, they differ only in the ways the table allows them: a pixel both draw
	// has coverage one step apart; a pixel one of them alone draws has no coverage, or lies at a
	// vertex (within a pixel of it).
	TEST(GSDeviceMTLDifferential, AA1EdgesDifferOnlyByACoverageStepOrAPixelOfNoCoverage)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		std::vector<std::pair<float, float>> vertices;
		for (const auto& t : kAa1Triangles)
			for (const auto& v : t)
				vertices.emplace_back(v[0], v[1]);
		for (const auto& l : kAa1Lines)
			for (const auto& v : l)
				vertices.emplace_back(v[0], v[1]);
		const WexloConfig::GSOptions saved = GSConfig;
		for (const Case& c : kCases)
		{
			if (c.stream != Aa1Triangles && c.stream != Aa1Lines)
				continue;
			SCOPED_TRACE(c.what);
			const std::vector<u8> hw = gsdiff::Draw(c, GSRendererType::Metal, gsdiff::MakeHW);
			const std::vector<u8> sw = gsdiff::Draw(c, GSRendererType::SW, gsdiff::MakeSW);
			ASSERT_FALSE(hw.empty());
			ASSERT_FALSE(sw.empty());
			int edge_pixels = 0;
			for (int y = 0; y < gsdiff::H; y++)
			{
				for (int x = 0; x < gsdiff::W; x++)
				{
					const u32 a = gsdiff::FrameAt(hw, x, y), b = gsdiff::FrameAt(sw, x, y);
					const auto drawn = [](u32 p) { return (p & 0xFFFFFF) == Colour(AA1_R, AA1_G, AA1_B, 0); };
					edge_pixels += drawn(b) && (b >> 24) < 128;
					if (a == b)
						continue;
					if (drawn(a) && drawn(b))
					{
						EXPECT_LE(std::abs(static_cast<int>(a >> 24) - static_cast<int>(b >> 24)), 1)
							<< "pixel " << x << "," << y << ": hardware " << std::hex << a << ", software " << b;
						continue;
					}
					const u32 alone = drawn(a) ? a : b;
					const bool at_vertex = std::any_of(vertices.begin(), vertices.end(),
						[&](const auto& v) { return std::fabs(v.first - x) <= 1.0f && std::fabs(v.second - y) <= 1.0f; });
					EXPECT_TRUE(drawn(alone) && ((alone >> 24) == 0 || at_vertex))
						<< "pixel " << x << "," << y << ": hardware " << std::hex << a << ", software " << b;
				}
			}
			// The edges were drawn with partial coverage: the comparison above saw them.
			EXPECT_GT(edge_pixels, 100);
		}
		GSConfig = saved;
	}
} // namespace
