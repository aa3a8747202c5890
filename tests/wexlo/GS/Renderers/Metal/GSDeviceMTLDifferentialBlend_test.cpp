// The hardware renderer on the Metal device against the software renderer for the frame write: the
// blend equation in every operand choice, fixed and high alpha, PABE, blending into 16- and 24-bit
// frames, the accumulation forms and the alpha test's second pass, colour clip with and without
// COLCLAMP, dither on 16-bit frames and FBA.

#include "tests/wexlo/GS/Renderers/Metal/GSDifferentialHarness.h"
#include "tests/wexlo/GS/Renderers/Metal/GSMixedSequence.h"

namespace
{
	using namespace gsdiff;

	// Operands of the ALPHA register.
	constexpr u32 CS = 0, CD = 1, ZERO = 2;
	constexpr u32 AS = 0, AD = 1, AF = 2;

	// A frame to blend over, four vertical bands of distinct colours whose alphas lie on both sides of
	// 128. Colours are multiples of 8 so that a 16-bit frame holds them exactly.
	void Backdrop(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_COLCLAMP, 1);
		const u64 bands[4] = {Rgba(0x40, 0x80, 0xC0, 0x20), Rgba(0xF8, 0x10, 0x68, 0x60), Rgba(0x08, 0xE0, 0x30, 0x80),
			Rgba(0x90, 0x48, 0xF0, 0xC0)};
		for (int i = 0; i < 4; i++)
			Sprite(g, static_cast<float>(i * 16), 0, static_cast<float>(i * 16 + 16), 64, bands[i]);
	}

	void Alpha(gstest::Gif& g, u32 a, u32 b, u32 c, u32 d, u32 fix = 0)
	{
		g.ad(GIF_A_D_REG_ALPHA_1, a | (b << 2) | (c << 4) | (d << 6) | (u64(fix) << 32));
	}

	// Two blended sprites in one draw, side by side: the source alpha varies across the draw unless
	// both alphas are the same.
	void BlendedSprites(gstest::Gif& g, u32 alpha0, u32 alpha1)
	{
		g.prim(Prim(6, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0xC9, 0x3B, 0x75, alpha0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(4, 4));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 30));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x5B, 0xF1, 0x1D, alpha1));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(4, 32));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 60));
	}

	// Two blended sprites in one draw that cover each other's corner: the renderer leaves the
	// equation to the host blend unit rather than read the target behind a barrier per sprite.
	void OverlappingSprites(gstest::Gif& g, u32 alpha0, u32 alpha1)
	{
		g.prim(Prim(6, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x49, 0x3B, 0x75, alpha0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(4, 4));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(40, 40));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x5B, 0x71, 0x1D, alpha1));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(24, 24));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 60));
	}
	template <u32 A, u32 B, u32 C, u32 D>
	void OverlappingEquation(gstest::Gif& g)
	{
		Backdrop(g);
		Alpha(g, A, B, C, D);
		OverlappingSprites(g, 0x30, 0x70);
	}

	// The equation with a source alpha that varies (0x30 to 0x70) or is one constant (0x50), FIX = FIX.
	template <u32 A, u32 B, u32 C, u32 D, u32 FIX = 0, u32 ALPHA0 = 0x30, u32 ALPHA1 = 0x70>
	void Equation(gstest::Gif& g)
	{
		Backdrop(g);
		Alpha(g, A, B, C, D, FIX);
		BlendedSprites(g, ALPHA0, ALPHA1);
	}

	// A Gouraud-shaded quad of two triangles: colours and alpha interpolated across it.
	void GouraudQuad(gstest::Gif& g)
	{
		g.prim(Prim(4, true, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(255, 0, 40, 0x10));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(2, 2));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0, 255, 90, 0x70));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(62, 2));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(30, 60, 255, 0x40));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(2, 62));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(200, 200, 0, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(62, 62));
	}
	void GouraudLerp(gstest::Gif& g)
	{
		Backdrop(g);
		Alpha(g, CS, CD, AS, CD);
		GouraudQuad(g);
	}

	// Pixels with alpha below 128 are written unblended.
	void Pabe(gstest::Gif& g)
	{
		Backdrop(g);
		g.ad(GIF_A_D_REG_PABE, 1);
		Alpha(g, CS, CD, AS, CD);
		BlendedSprites(g, 0x40, 0xC0);
		g.ad(GIF_A_D_REG_PABE, 0);
	}

	// The frame in another format (1 PSMCT24, 2 PSMCT16), with the backdrop and a blend over it.
	template <u32 PSM, u32 A, u32 B, u32 C, u32 D>
	void FrameFormat(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, PSM));
		Equation<A, B, C, D>(g);
	}

	// The target's alpha as the coefficient of a draw that does not write alpha.
	void LerpByAdAlphaMasked(gstest::Gif& g)
	{
		Backdrop(g);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, 0xFF000000u));
		Alpha(g, CS, CD, AD, CD);
		BlendedSprites(g, 0x30, 0x70);
	}

	// Sums above 255, wrapped (COLCLAMP 0) or clamped. With OVERLAP the two sprites of the draw cover
	// each other's corner, which the renderer cannot blend in the shader without a barrier each.
	template <bool CLAMP, bool OVERLAP>
	void ColourClip(gstest::Gif& g)
	{
		Backdrop(g);
		g.ad(GIF_A_D_REG_COLCLAMP, CLAMP ? 1 : 0);
		Alpha(g, CS, ZERO, AS, CD);
		g.prim(Prim(6, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0xE0, 0x90, 0x40, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(4, 4));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(OVERLAP ? 40 : 60, OVERLAP ? 40 : 30));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x70, 0xF0, 0xA8, 0xA0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(OVERLAP ? 24 : 4, OVERLAP ? 24 : 32));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 60));
		g.ad(GIF_A_D_REG_COLCLAMP, 1);
	}

	// DIMX with every entry from -4 to 3, row by row.
	constexpr u64 kDimx = 0x4567'0123'7654'3210ull;

	// Dither on a 16-bit frame: a flat quad of two triangles (the pattern alone), a Gouraud quad, a
	// blend, or a flat sprite.
	template <int KIND>
	void Dither(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 2));
		Backdrop(g);
		g.ad(GIF_A_D_REG_DIMX, kDimx);
		g.ad(GIF_A_D_REG_DTHE, 1);
		if (KIND == 0)
		{
			g.prim(Prim(4));
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x83, 0x45, 0x1C, 0x80));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(4, 4));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 4));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(4, 60));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 60));
		}
		else if (KIND == 1)
		{
			Alpha(g, CS, CS, AS, CS);
			GouraudQuad(g);
		}
		else if (KIND == 2)
		{
			Alpha(g, CS, CD, AS, CD);
			BlendedSprites(g, 0x30, 0x70);
		}
		else
			Sprite(g, 4, 4, 60, 60, Rgba(0x83, 0x45, 0x1C, 0x80));
		g.ad(GIF_A_D_REG_DTHE, 0);
	}

	// FBA sets alpha bit 7 of every pixel written, blended or not.
	template <u32 PSM, bool BLEND>
	void Fba(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, PSM));
		Backdrop(g);
		g.ad(GIF_A_D_REG_FBA_1, 1);
		if (BLEND)
		{
			Alpha(g, CS, CD, AS, CD);
			BlendedSprites(g, 0x30, 0x70);
		}
		else
			Sprite(g, 4, 4, 60, 60, Rgba(0x83, 0x45, 0x1C, 0x30));
		g.ad(GIF_A_D_REG_FBA_1, 0);
	}

	// A blend under an alpha test whose failing pixels still write something: GEQUAL 0x50 over the two
	// sprites' alphas 0x30 and 0x70, with depth written where the fail action allows.
	template <u32 AFAIL, u32 A, u32 B, u32 C, u32 D>
	void BlendedAlphaTest(gstest::Gif& g)
	{
		Backdrop(g);
		g.ad(GIF_A_D_REG_TEST_1, 1 | (6u << 1) | (0x50u << 4) | (u64(AFAIL) << 12) | Test(1));
		Alpha(g, A, B, C, D);
		g.prim(Prim(6, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0xC8, 0x38, 0x70, 0x30));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(4, 4, 0x300));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 30, 0x300));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x58, 0xF0, 0x18, 0x70));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(4, 32, 0x400));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 60, 0x400));
		g.ad(GIF_A_D_REG_TEST_1, Test(1));
	}

	// An anti-aliased triangle without ABE still blends, its alpha being the coverage: 128 inside, so
	// the lerp leaves Cs there whatever the vertex alpha. The frame's alpha is masked: the hardware
	// renderer, without coverage, would write the vertex alpha where the GS writes the coverage. The
	// diagonal edge's pixels, which the GS covers in part, differ.
	void CoverageAlphaWithoutAbe(gstest::Gif& g)
	{
		Backdrop(g);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, 0xFF000000u));
		Alpha(g, CS, CD, AS, CD);
		g.prim(Prim(3, false, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0xC9, 0x3B, 0x75, 0x30));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(2, 2));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(62, 2));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(2, 62));
	}

	void Maximum(WexloConfig::GSOptions& o)
	{
		o.accurate_blending_unit = 5;
	}
	void Basic(WexloConfig::GSOptions& o)
	{
		o.accurate_blending_unit = 1;
	}

	const Case kCases[] = {
		{"lerp", Equation<CS, CD, AS, CD>, 0, 0, false},
		{"lerp, constant alpha", Equation<CS, CD, AS, CD, 0, 0x50, 0x50>, 0, 0, false},
		{"lerp, alpha above 1", Equation<CS, CD, AS, CD, 0, 0x90, 0xC0>, 0, 0, false},
		// Interpolated colour and alpha each differ by up to 1 between the renderers before any blend
		// (the unblended Gouraud case of the first table shows it); the blend carries both into its
		// result, an alpha one off by up to |Cs - Cd| / 128, so up to 3 with the rounding.
		{"lerp, gouraud", GouraudLerp, 3, 0, false},
		{"lerp, gouraud, in the shader", GouraudLerp, 3, 0, false, 0x30, Maximum},
		{"lerp in the shader", Equation<CS, CD, AS, CD>, 0, 0, false, 0x30, Maximum},
		{"add", Equation<CS, ZERO, AS, CD>, 0, 0, false},
		{"subtract from cd", Equation<ZERO, CS, AS, CD>, 0, 0, false},
		{"difference", Equation<CS, CD, AS, ZERO>, 0, 0, false},
		{"inverse lerp", Equation<CD, CS, AS, CS>, 0, 0, false},
		{"inverse difference", Equation<CD, CS, AS, ZERO>, 0, 0, false},
		// At "Basic" a device without texture barriers would blend this in two passes; this device,
		// which has them, never builds a second blend pass.
		{"inverse difference by ad, basic", Equation<CD, CS, AD, ZERO>, 0, 0, false, 0x30, Basic},
		{"overshoot", Equation<CS, CD, AS, CS>, 0, 0, false},
		{"cd scaled and added", Equation<CD, ZERO, AS, CD>, 0, 0, false},
		{"cd scaled", Equation<CD, ZERO, AS, ZERO>, 0, 0, false},
		{"lerp by ad", Equation<CS, CD, AD, CD>, 0, 0, false},
		{"add by ad", Equation<CS, ZERO, AD, CD>, 0, 0, false},
		{"lerp by ad, alpha masked", LerpByAdAlphaMasked, 0, 0, false},
		// The host rounds its share (Cd x (1 - As), or Cs x Ad / 255 for the doubled source of the
		// target's plain alpha) to the nearest where the GS rounds the whole down; where the second
		// sprite adds over the first, both roundings meet.
		{"lerp, overlapping", OverlappingEquation<CS, CD, AS, CD>, 1, 0, false},
		{"add by ad, overlapping", OverlappingEquation<CS, ZERO, AD, CD>, 2, 0, false},
		{"lerp by fix", Equation<CS, CD, AF, CD, 0x50>, 0, 0, false},
		{"add by fix above 1", Equation<CS, ZERO, AF, CD, 0xA0>, 0, 0, false},
		{"inverse add by fix", Equation<CD, CS, AF, CD, 0x40>, 0, 0, false},
		{"pabe", Pabe, 0, 0, false},
		{"coverage alpha without abe", CoverageAlphaWithoutAbe, 0, 61, false},
		{"lerp, 16-bit frame", FrameFormat<2, CS, CD, AS, CD>, 0, 0, false, 0x30, nullptr, 2},
		{"lerp, 24-bit frame", FrameFormat<1, CS, CD, AS, CD>, 0, 0, false},
		// A 24-bit frame's alpha reads as 128: the lerp by it leaves Cs.
		{"lerp by ad, 24-bit frame", FrameFormat<1, CS, CD, AD, CD>, 0, 0, false},
		{"colour clip wrap", ColourClip<false, false>, 0, 0, false},
		{"colour clip wrap, overlapping", ColourClip<false, true>, 0, 0, false},
		{"colour clamp", ColourClip<true, false>, 0, 0, false},
		{"colour clamp, overlapping", ColourClip<true, true>, 0, 0, false},
		{"dither", Dither<0>, 0, 0, false, 0x30, nullptr, 2},
		// The same one-step difference of interpolated colours crosses a five-bit step here and there.
		{"dither, gouraud", Dither<1>, 8, 0, false, 0x30, nullptr, 2},
		{"dither, lerp", Dither<2>, 0, 0, false, 0x30, nullptr, 2},
		{"dither, flat sprite", Dither<3>, 0, 0, false, 0x30, nullptr, 2},
		{"fba", Fba<0, false>, 0, 0, false},
		{"fba, lerp", Fba<0, true>, 0, 0, false},
		{"fba, 16-bit frame", Fba<2, false>, 0, 0, false, 0x30, nullptr, 2},
		{"add, alpha test fb only", BlendedAlphaTest<1, CS, ZERO, AS, CD>, 0, 0, true},
		{"lerp, alpha test rgb only", BlendedAlphaTest<3, CS, CD, AS, CD>, 0, 0, true},
		{"alpha test rgb only", BlendedAlphaTest<3, CS, CS, AS, CS>, 0, 0, true},
	};

	const FieldCases kFieldCases[] = {
		{"blend_a, blend_b, blend_d: Cs, Cd, zero",
			"lerp; add; subtract from cd; difference; inverse lerp; overshoot; cd scaled"},
		{"blend_c As", "lerp; lerp, alpha above 1; add; lerp, gouraud"},
		{"blend_c Ad", "lerp by ad; add by ad; lerp by ad, alpha masked; inverse difference by ad, basic"},
		{"blend_c Af (fixed, or a constant As)", "lerp by fix; lerp, constant alpha; add by fix above 1; inverse add by fix"},
		{"blend_mix 1 (shader share Cs x C, host adds or subtracts Cd x the second output)",
			"lerp; difference; lerp by fix; lerp, overlapping"},
		{"blend_mix 1, the inverse form (Cd - Cs) x C + Cs", "inverse lerp"},
		{"blend_mix 2 (reverse subtract)", "inverse difference"},
		{"blend_hw SRC_ONE_DST_FACTOR", "cd scaled and added"},
		{"blend_hw SRC_ALPHA_DST_FACTOR", "cd scaled"},
		{"blend_hw SRC_DOUBLE", "add by ad, overlapping"},
		{"whole equation in the shader, target read behind a barrier",
			"lerp in the shader; lerp, alpha above 1; overshoot; lerp by ad; add by ad; inverse add by fix"},
		{"a_masked", "lerp by ad, alpha masked"},
		{"accumulation (host adds Cd)", "add; add by fix above 1; colour clamp; colour clamp, overlapping"},
		{"accumulation, reverse subtract; round_inv", "subtract from cd; inverse difference"},
		{"pabe", "pabe"},
		{"fixed_one_a (its alpha range is 128, so the coefficient becomes a fixed 128)", "coverage alpha without abe"},
		{"dst_fmt 16-bit", "lerp, 16-bit frame; dither; fba, 16-bit frame"},
		{"dst_fmt 24-bit", "lerp, 24-bit frame; lerp by ad, 24-bit frame"},
		{"colclip (wrap in the shader)", "colour clip wrap"},
		{"colclip_hw (the RGBA16Unorm target, resolved after the draw)", "colour clip wrap, overlapping"},
		{"dither", "dither; dither, gouraud; dither, flat sprite"},
		{"dither with dither_adjust", "dither, lerp"},
		{"fba", "fba; fba, lerp; fba, 16-bit frame"},
		{"alpha second pass after a blended main pass", "add, alpha test fb only"},
		{"afail RGB_ONLY_DSB: the second output's alpha, and the depth pass without colour",
			"alpha test rgb only; lerp, alpha test rgb only"},
	};

	TEST(GSDeviceMTLDifferentialBlend, TheHardwareRendererBlendsAsTheSoftwareRendererDoes)
	{
		if (!MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		RunTable(kCases, kFieldCases);
	}

	// Several hundred draws of mixed kinds over 64 x 64 of target A and of target B.
	void MixedDraws(gstest::Gif& g)
	{
		gsmixed::Start(g);
		gsmixed::Draws(g, 400, W, H, 24, 1, gsmixed::kComparedKinds);
	}

	// Within 2 a channel: interpolated colours differ by 1 (as in the Gouraud case), and so do the
	// host blend's shares of Cd where the renderer splits a lerp between shader and host (the host
	// rounds Cd x (1 - C) to the nearest, the GS rounds the whole down); a later blend over such a
	// pixel can carry both. Depth exactly.
	TEST(GSDeviceMTLDifferentialBlend, ASequenceOfMixedDrawsLeavesWhatTheSoftwareRendererLeaves)
	{
		if (!MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const WexloConfig::GSOptions saved = GSConfig;
		const long messages_before = MTLValidationMessageCount();
		const Case c{"mixed draws", MixedDraws, 2, 0, true};
		const std::vector<u8> hw = Draw(c, GSRendererType::Metal, MakeHW);
		const std::vector<u8> sw = Draw(c, GSRendererType::SW, MakeSW);
		ASSERT_FALSE(hw.empty());
		ASSERT_FALSE(sw.empty());
		Compare(c, hw, sw);
		int beyond = 0;
		for (int y = 0; y < 64; y++)
		{
			for (int x = 0; x < 64; x++)
			{
				const u32 a = Word(hw, GSLocalMemory::PixelAddress32(x, y, gsmixed::kTargetBFbp * 32, 1));
				const u32 b = Word(sw, GSLocalMemory::PixelAddress32(x, y, gsmixed::kTargetBFbp * 32, 1));
				if (ChannelDifference(a, b) > c.tolerance && beyond++ < 4)
					ADD_FAILURE() << "target B pixel " << x << "," << y << ": hardware " << std::hex << a << ", software " << b;
			}
		}
		EXPECT_EQ(beyond, 0) << "target B pixels beyond the tolerance";
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
		GSConfig = saved;
	}
} // namespace
