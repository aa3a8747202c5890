// The colour a pixel is written with: the dither, then COLCLAMP's wrap or clamp of each channel to
// its byte, then the 16-bit frame's five bits a channel.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

namespace
{
	using namespace primdiff;

	// An unblended flat sprite on a 16-bit frame, every dither entry the same, with a channel at each
	// end of the byte that the dither takes out of it: wrapped, 0xFE + 3 is 1 and 0 - 4 is 252;
	// clamped, 255 and 0. The two channels in the middle show the dither itself.
	TEST(GSPrimitiveColour, ADitheredChannelOutOfItsByteWrapsOrClampsAsCOLCLAMPSays)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		constexpr u64 kPlus3 = 0x3333333333333333ull, kMinus4 = 0x4444444444444444ull;
		struct Form
		{
			const char* what;
			u64 dimx;
			bool colclamp;
			u32 rgba; // the vertex colour
			u32 want; // the pixel, widened to 8 bits a channel
		};
		// G 0x7F and B 0x80 become 0x82 and 0x83 (+3), or 0x7B and 0x7C (-4).
		const Form forms[] = {
			{"R 0xFE + 3, wrapped", kPlus3, false, 0x80807FFE, 0x80808000},
			{"R 0xFE + 3, clamped", kPlus3, true, 0x80807FFE, 0x808080F8},
			{"R 0 - 4, wrapped", kMinus4, false, 0x80807F00, 0x807878F8},
			{"R 0 - 4, clamped", kMinus4, true, 0x80807F00, 0x80787800},
		};
		std::vector<DrawCase> cases;
		for (const Form& f : forms)
		{
			DrawCase c;
			c.seed = 119;
			c.type = 6;
			c.fpsm = 2;
			c.dthe = true;
			c.dimx = f.dimx;
			c.colclamp = f.colclamp;
			c.v[0].x = c.v[0].y = 8 * 16;
			c.v[1].x = c.v[1].y = 40 * 16;
			c.v[0].rgba = c.v[1].rgba = f.rgba;
			cases.push_back(c);
		}
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		for (size_t i = 0; i < cases.size(); i++)
		{
			SCOPED_TRACE(testing::Message() << forms[i].what << "\n" << Describe(cases[i]));
			EXPECT_EQ(Pixel(sw[i], 20, 20, 2), forms[i].want) << "the software renderer";
			EXPECT_EQ(Pixel(hw[i], 20, 20, 2), forms[i].want) << "the hardware renderer";
			const Verdict v = Judge(cases[i], hw[i], sw[i]);
			EXPECT_EQ(v.outcome, Outcome::Exact) << v.pixels << " pixels differ, first at " << v.x << "," << v.y << ": hardware "
												 << std::hex << v.hw << ", software " << v.sw;
		}
	}
} // namespace
