// The destination alpha test over a 32-bit frame whose alpha bits vary pixel by pixel, the frame's
// picture coming from local memory or from a GIF image transfer: the hardware renderer leaves in local
// memory what the software renderer does.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

namespace
{
	using namespace primdiff;

	TEST(GSPrimitiveDestinationAlpha, ASpriteOverVaryingAlphaBitsWritesThePixelsThatPass)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		constexpr u32 kColour = 0x30A05010;
		std::vector<DrawCase> cases;
		for (const bool uploaded : {false, true})
			for (const bool datm : {false, true})
			{
				DrawCase c;
				c.seed = 11;
				c.type = 6;
				c.uploaded = uploaded;
				c.date = true;
				c.datm = datm;
				c.v[0].x = c.v[0].y = 0;
				c.v[1].x = c.v[1].y = 64 * 16;
				c.v[0].rgba = c.v[1].rgba = kColour;
				cases.push_back(c);
			}
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		for (size_t i = 0; i < cases.size(); i++)
		{
			const DrawCase& c = cases[i];
			SCOPED_TRACE(testing::Message() << (c.uploaded ? "uploaded" : "preloaded") << " frame, DATM " << c.datm);
			int written = 0;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
					written += Pixel(sw[i], x, y, 0) == kColour;
			// The random alpha bits pass about half of the pixels.
			EXPECT_GT(written, W * H / 4);
			EXPECT_LT(written, W * H * 3 / 4);
			const Verdict v = Judge(c, hw[i], sw[i]);
			EXPECT_EQ(v.outcome, Outcome::Exact) << v.pixels << " pixels differ, first at " << v.x << "," << v.y << ": hardware "
												 << std::hex << v.hw << ", software " << v.sw;
		}
	}
} // namespace
