// Per-pixel alpha blending: a pixel whose source alpha is below 128 is written unblended, so a blend
// that would only give back the frame's colour still draws those pixels.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveBatch.h"

namespace
{
	using namespace primdiff;

	TEST(GSPrimitivePabe, ABlendThatKeepsTheFrameStillWritesTheUnblendedPixels)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		constexpr u32 kColour = 0x40A05010; // alpha 0x40: below 128, not blended
		struct Form
		{
			const char* what;
			u32 fpsm, fbmsk, alpha;
			bool textured = false; // decal: the pixels take the texels' colours
		};
		const Form forms[] = {
			{"24-bit frame, (Cs - Cs) x As + Cd", 1, 0, 0x00 | (0 << 2) | (0 << 4) | (1 << 6)},
			{"32-bit frame with alpha masked, (Cs - Cs) x As + Cd", 0, 0xFF000000u, 0x00 | (0 << 2) | (0 << 4) | (1 << 6)},
			{"24-bit frame, (Cs - Cd) x FIX 0 + Cd", 1, 0, 0x00 | (1 << 2) | (2 << 4) | (1 << 6)},
			{"24-bit frame, decal texture, (Cd - Cd) x Ad + Cd", 1, 0, 0x01 | (1 << 2) | (1 << 4) | (1 << 6), true},
		};
		std::vector<DrawCase> cases;
		for (const Form& f : forms)
		{
			DrawCase c;
			c.seed = 13;
			c.type = 6;
			c.fpsm = f.fpsm;
			c.fbmsk = f.fbmsk;
			c.abe = true;
			c.pabe = true;
			c.alpha = f.alpha;
			c.fix = 0;
			c.v[0].x = c.v[0].y = 8 * 16;
			c.v[1].x = c.v[1].y = 40 * 16;
			c.v[0].rgba = c.v[1].rgba = kColour;
			if (f.textured)
			{
				c.tme = true;
				c.tw = c.th = 3;
				c.tfx = 1;
			}
			cases.push_back(c);
		}
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		for (size_t i = 0; i < cases.size(); i++)
		{
			SCOPED_TRACE(forms[i].what);
			if (!forms[i].textured)
				EXPECT_EQ(Pixel(sw[i], 20, 20, cases[i].fpsm) & 0xFFFFFF, kColour & 0xFFFFFF)
					<< "the software renderer left the pixel";
			else
			{
				std::vector<u8> before(GSLocalMemory::m_vmsize);
				FillMemory(before, cases[i].seed);
				EXPECT_NE(Pixel(sw[i], 20, 20, cases[i].fpsm) & 0xFFFFFF, Pixel(before, 20, 20, cases[i].fpsm) & 0xFFFFFF)
					<< "the software renderer left the pixel";
			}
			const Verdict v = Judge(cases[i], hw[i], sw[i]);
			EXPECT_EQ(v.outcome, Outcome::Exact) << v.pixels << " pixels differ, first at " << v.x << "," << v.y << ": hardware "
												 << std::hex << v.hw << ", software " << v.sw;
		}
	}
	// A blend that leaves Cs out, (Cs - Cs) x Ad + 0, still needs the texture: the pixels it does not
	// blend take their colour from it.
	TEST(GSPrimitivePabe, AnUnblendedPixelTakesItsTexelWhereTheBlendLeavesCsOut)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		DrawCase c;
		c.seed = 415;
		c.type = 6;
		c.tme = true;
		c.tw = c.th = 3;
		c.tfx = 1; // decal: the texel's colour, the vertex's alpha
		c.abe = true;
		c.pabe = true;
		c.alpha = 0 | (0 << 2) | (1 << 4) | (2 << 6);
		c.v[0] = {0x410, 0x50, 0x40C9DB50, 0x7C, 0x12};
		c.v[1] = {0x290, 0x30, 0x40C9DB50, 0xE3, 0x95};
		const auto hw = primdiff::Run(GSRendererType::Metal, std::vector<DrawCase>{c});
		const auto sw = primdiff::Run(GSRendererType::SW, std::vector<DrawCase>{c});
		ASSERT_EQ(hw.size(), 1u);
		ASSERT_EQ(sw.size(), 1u);
		SCOPED_TRACE(Describe(c));
		EXPECT_NE(Pixel(sw[0], 50, 4, 0), c.v[0].rgba) << "the software renderer wrote the vertex colour, not a texel";
		const Verdict v = Judge(c, hw[0], sw[0]);
		EXPECT_EQ(v.outcome, Outcome::Exact) << v.pixels << " pixels differ, first at " << v.x << "," << v.y << ": hardware "
											 << std::hex << v.hw << ", software " << v.sw;
	}
	// (Cs - Cs) x As + Cd keeps the frame's colour, but only where the pixel is blended: along a line
	// whose alpha falls from 0xB4 to 0x38, the pixels below 128 take the line's colour.
	TEST(GSPrimitivePabe, AnEquationThatKeepsCdStillWritesCsBelow128)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		DrawCase c;
		c.seed = 106;
		c.type = 1;
		c.iip = true;
		c.abe = true;
		c.pabe = true;
		c.alpha = 1 | (1 << 2) | (0 << 4) | (1 << 6);
		c.v[0].x = 27 * 16;
		c.v[0].y = 26 * 16;
		c.v[0].rgba = 0xB49041A0;
		c.v[1].x = 53 * 16;
		c.v[1].y = 39 * 16;
		c.v[1].rgba = 0x38C4A73A;
		const auto hw = primdiff::Run(GSRendererType::Metal, std::vector<DrawCase>{c});
		const auto sw = primdiff::Run(GSRendererType::SW, std::vector<DrawCase>{c});
		ASSERT_EQ(hw.size(), 1u);
		ASSERT_EQ(sw.size(), 1u);
		SCOPED_TRACE(Describe(c));
		std::vector<u8> before(GSLocalMemory::m_vmsize);
		FillMemory(before, c.seed);
		// Pixel 45,35 lies past the middle of the line: its alpha is below 128.
		EXPECT_NE(Pixel(sw[0], 45, 35, 0) & 0xFFFFFF, Pixel(before, 45, 35, 0) & 0xFFFFFF)
			<< "the software renderer kept the frame's colour";
		const Verdict v = Judge(c, hw[0], sw[0]);
		EXPECT_NE(v.outcome, Outcome::Differs) << v.pixels << " pixels differ, first at " << v.x << "," << v.y << ": hardware "
											   << std::hex << v.hw << ", software " << v.sw;
	}
	// Texels whose alpha lies on both sides of 128 (decal with the texture's alpha): an equation that
	// keeps Cd keeps it only on the pixels at 128 or above, under either COLCLAMP, with a constant or
	// the frame's alpha as its coefficient, and where a second sprite overlaps the first.
	TEST(GSPrimitivePabe, AnEquationThatKeepsCdWritesTheTexelsBelow128)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		struct Form
		{
			const char* what;
			u32 alpha, fpsm;
			bool colclamp, overlapped;
		};
		const Form forms[] = {
			{"(Cs - Cs) x As + Cd, overlapping sprites, COLCLAMP 0", 0x00 | (0 << 2) | (0 << 4) | (1 << 6), 0, false, true},
			{"(Cs - Cs) x As + Cd, overlapping sprites on a 24-bit frame", 0x00 | (0 << 2) | (0 << 4) | (1 << 6), 1, true, true},
			{"(Cs - Cd) x FIX 0 + Cd", 0x00 | (1 << 2) | (2 << 4) | (1 << 6), 0, true, false},
			{"(Cd - Cd) x Ad + Cd on a 16-bit frame", 0x01 | (1 << 2) | (1 << 4) | (1 << 6), 2, true, false},
		};
		constexpr u32 kColour = 0x4DCFF032;
		std::vector<Batch> batches;
		for (const Form& f : forms)
		{
			Batch b;
			DrawCase& c = b.draw;
			c.seed = 131;
			c.type = 6;
			c.tme = true;
			c.tw = c.th = 4;
			c.tfx = 1;
			c.tcc = true;
			c.abe = true;
			c.pabe = true;
			c.alpha = f.alpha;
			c.fpsm = f.fpsm;
			c.colclamp = f.colclamp;
			c.v[0] = {8 * 16, 8 * 16, kColour, 0, 0};
			c.v[1] = {40 * 16, 40 * 16, kColour, 32 * 16, 32 * 16};
			if (f.overlapped)
				b.more = {{24 * 16, 24 * 16, kColour, 0, 0}, {56 * 16, 56 * 16, kColour, 32 * 16, 32 * 16}};
			batches.push_back(b);
		}
		const auto hw = primdiff::Run(GSRendererType::Metal, batches);
		const auto sw = primdiff::Run(GSRendererType::SW, batches);
		ASSERT_EQ(hw.size(), batches.size());
		ASSERT_EQ(sw.size(), batches.size());
		std::vector<u8> before(GSLocalMemory::m_vmsize);
		FillMemory(before, 131);
		for (size_t i = 0; i < batches.size(); i++)
		{
			const DrawCase& c = batches[i].draw;
			SCOPED_TRACE(forms[i].what);
			int written = 0;
			for (int y = 8; y < 40; y++)
				for (int x = 8; x < 40; x++)
					written += (Pixel(sw[i], x, y, c.fpsm) & 0xFFFFFF) != (Pixel(before, x, y, c.fpsm) & 0xFFFFFF);
			EXPECT_GT(written, 200) << "the software renderer wrote too few texels for the case to show anything";
			const Verdict v = Judge(c, hw[i], sw[i]);
			EXPECT_EQ(v.outcome, Outcome::Exact) << v.pixels << " pixels differ, first at " << v.x << "," << v.y << ": hardware "
												 << std::hex << v.hw << ", software " << v.sw;
		}
	}
	// An alpha test whose failing pixels write RGB only: those with a texel alpha of 128 or more are
	// still blended, (Cd - 0) x FIX + 0, and the others take the texel; the frame keeps its alpha on
	// them. A texel a pixel of random texels puts alphas on every side of AREF and of 128.
	TEST(GSPrimitivePabe, PixelsThatFailAnRgbOnlyAlphaTestAreBlendedFrom128)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		constexpr u32 kAref = 29, kFix = 0xBA;
		DrawCase c;
		c.seed = 111;
		c.type = 6;
		c.tme = true;
		c.tw = c.th = 5;
		c.tfx = 1;
		c.tcc = true;
		c.abe = true;
		c.pabe = true;
		c.alpha = 1 | (2 << 2) | (2 << 4) | (2 << 6);
		c.fix = kFix;
		c.ate = true;
		c.atst = 2; // LESS
		c.aref = kAref;
		c.afail = 3; // RGB_ONLY
		c.v[0] = {8 * 16, 8 * 16, 0x0475FF43, 0, 0};
		c.v[1] = {40 * 16, 40 * 16, 0x0475FF43, 32 * 16, 32 * 16};
		const auto hw = primdiff::Run(GSRendererType::Metal, std::vector<DrawCase>{c});
		const auto sw = primdiff::Run(GSRendererType::SW, std::vector<DrawCase>{c});
		ASSERT_EQ(hw.size(), 1u);
		ASSERT_EQ(sw.size(), 1u);
		std::vector<u8> before(GSLocalMemory::m_vmsize);
		FillMemory(before, c.seed);
		int blended = 0, wrong_hw = 0, wrong_sw = 0;
		for (int y = 8; y < 40; y++)
			for (int x = 8; x < 40; x++)
			{
				u32 texel;
				std::memcpy(&texel, &before[static_cast<size_t>(GSLocalMemory::PixelAddress32(x - 8, y - 8, kTexBp, 1)) * 4], 4);
				const u32 frame = Pixel(before, x, y, 0), as = texel >> 24;
				u32 want = texel;
				if (as >= 128)
				{
					want = 0;
					for (int ch = 0; ch < 3; ch++)
						want |= ((((frame >> (8 * ch)) & 0xFF) * kFix >> 7) & 0xFF) << (8 * ch); // COLCLAMP 0 wraps
					blended++;
				}
				if (as >= kAref)
					want = (want & 0xFFFFFF) | (frame & 0xFF000000u);
				if (Pixel(hw[0], x, y, 0) != want && wrong_hw++ == 0)
					ADD_FAILURE() << "hardware renderer at " << x << "," << y << " (texel " << std::hex << texel
								  << "): " << Pixel(hw[0], x, y, 0) << ", not " << want;
				if (Pixel(sw[0], x, y, 0) != want && wrong_sw++ == 0)
					ADD_FAILURE() << "software renderer at " << x << "," << y << " (texel " << std::hex << texel
								  << "): " << Pixel(sw[0], x, y, 0) << ", not " << want;
			}
		EXPECT_GT(blended, 300) << "half of the random texels' alphas reach 128";
		EXPECT_EQ(wrong_hw, 0);
		EXPECT_EQ(wrong_sw, 0);
	}
} // namespace
