// The alpha test's fail actions that still write the frame, FB_ONLY and RGB_ONLY, through the whole
// hardware draw on the Metal device against the software renderer, for every test method: the
// colour, alpha and depth each pixel keeps, exactly.

#include "tests/wexlo/GS/Renderers/Metal/GSDifferentialHarness.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
	using namespace gsdiff;

	constexpr u32 TEX_BP = 0x3000;
	constexpr u32 AREF = 100;
	constexpr u32 FB_ONLY = 1, RGB_ONLY = 3;

	// Over a frame of alpha 9 at depth 0x100, a 16 x 16 texture decalled one texel a pixel, its
	// alphas running over 0 to 255 (AREF itself among them), depth-tested ALWAYS so that every pixel
	// has its depth to write or keep. The first frame draw covers what it draws, so the renderer
	// may keep the target's low alpha doubled; the texture's alphas above 128 must still arrive.
	template <u32 ATST, u32 AFAIL>
	void FailAction(gstest::Gif& g)
	{
		Sprite(g, 0, 0, 64, 64, Rgba(9, 9, 9, 9), 0x100);
		std::vector<u32> t(16 * 16);
		for (u32 y = 0; y < 16; y++)
			for (u32 x = 0; x < 16; x++)
				t[y * 16 + x] = Colour(x * 16, y * 16, (x + y) * 8, (x * 16 + y) & 0xFF);
		Upload(g, TEX_BP, 1, 0x00, 0, 0, 16, 16, t.data(), t.size() * 4);
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(TEX_BP, 1, 0x00, 4, 4, 1));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.ad(GIF_A_D_REG_TEST_1, 1 | (ATST << 1) | (AREF << 4) | (u64(AFAIL) << 12) | Test(1));
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		g.ad(GIF_A_D_REG_UV, Uv(0, 0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8, 0x200));
		g.ad(GIF_A_D_REG_UV, Uv(16, 16));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(24, 24, 0x200));
	}

	const Case kCases[] = {
		{"fb only, never", FailAction<0, FB_ONLY>, 0, 0, true},
		{"fb only, always", FailAction<1, FB_ONLY>, 0, 0, true},
		{"fb only, less", FailAction<2, FB_ONLY>, 0, 0, true},
		{"fb only, lequal", FailAction<3, FB_ONLY>, 0, 0, true},
		{"fb only, equal", FailAction<4, FB_ONLY>, 0, 0, true},
		{"fb only, gequal", FailAction<5, FB_ONLY>, 0, 0, true},
		{"fb only, greater", FailAction<6, FB_ONLY>, 0, 0, true},
		{"fb only, notequal", FailAction<7, FB_ONLY>, 0, 0, true},
		{"rgb only, never", FailAction<0, RGB_ONLY>, 0, 0, true},
		{"rgb only, always", FailAction<1, RGB_ONLY>, 0, 0, true},
		{"rgb only, less", FailAction<2, RGB_ONLY>, 0, 0, true},
		{"rgb only, lequal", FailAction<3, RGB_ONLY>, 0, 0, true},
		{"rgb only, equal", FailAction<4, RGB_ONLY>, 0, 0, true},
		{"rgb only, gequal", FailAction<5, RGB_ONLY>, 0, 0, true},
		{"rgb only, greater", FailAction<6, RGB_ONLY>, 0, 0, true},
		{"rgb only, notequal", FailAction<7, RGB_ONLY>, 0, 0, true},
	};

	// On this device FB_ONLY with depth goes in two passes (colour from every pixel, depth from the
	// passing ones by the second pass's test), RGB_ONLY in one pass whose second colour output
	// carries the test's outcome to the blend, with a depth pass after it; NEVER and ALWAYS are
	// decided by the renderer and set no test field.
	const FieldCases kFieldCases[] = {
		{"atst LEQUAL (from LESS and LEQUAL)", "fb only, less; fb only, lequal; rgb only, less; rgb only, lequal"},
		{"atst GEQUAL (from GEQUAL and GREATER)", "fb only, gequal; fb only, greater; rgb only, gequal; rgb only, greater"},
		{"atst EQUAL", "fb only, equal; rgb only, equal"},
		{"atst NOTEQUAL", "fb only, notequal; rgb only, notequal"},
		{"afail RGB_ONLY_DSB with the second colour output",
			"rgb only, less; rgb only, lequal; rgb only, equal; rgb only, gequal; rgb only, greater; rgb only, notequal"},
		{"the depth pass of the passing pixels (a second pass)",
			"fb only, less; fb only, lequal; fb only, equal; fb only, gequal; fb only, greater; fb only, notequal; rgb only, less; "
			"rgb only, lequal; rgb only, equal; rgb only, gequal; rgb only, greater; rgb only, notequal"},
	};

	TEST(GSDeviceMTLDifferentialAlpha, FailActionsThatWriteTheFrameKeepWhatTheSoftwareRendererKeeps)
	{
		if (!MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		RunTable(kCases, kFieldCases);
	}
} // namespace
