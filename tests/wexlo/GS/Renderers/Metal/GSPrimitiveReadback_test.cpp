// Draws whose last column or row lies a fraction past a pixel: the local memory read back from the
// hardware renderer holds every pixel the GPU drew, as the software renderer's does.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

namespace
{
	using namespace primdiff;

	constexpr u32 kColour = 0x40C08020;

	u16 Fixed(float v)
	{
		return static_cast<u16>(v * 16.0f);
	}

	DrawCase Flat(u32 type, std::initializer_list<std::pair<float, float>> points)
	{
		DrawCase c;
		c.seed = 7;
		c.type = type;
		int i = 0;
		for (auto [x, y] : points)
		{
			c.v[i].x = Fixed(x);
			c.v[i].y = Fixed(y);
			c.v[i].rgba = kColour;
			i++;
		}
		return c;
	}

	struct Expected
	{
		const char* what;
		DrawCase draw;
		int x, y; // a pixel the draw covers
	};

	TEST(GSPrimitiveReadback, EveryPixelTheDrawCoversIsReadBack)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		std::vector<Expected> table = {
			{"sprite ending 1/16 past column 54", Flat(6, {{49.625f, 10}, {54.0625f, 20}}), 54, 15},
			{"sprite ending 1/16 past row 20", Flat(6, {{10, 12.5f}, {20, 20.0625f}}), 15, 20},
			{"point at y 54.375", Flat(0, {{20, 54.375f}}), 20, 54},
			{"triangle whose right corner lies 1/16 past column 40", Flat(3, {{10, 10}, {40.0625f, 10}, {40.0625f, 30}}), 40, 20},
		};
		for (int k = 2; k <= 7; k++)
		{
			const float f = static_cast<float>(k) / 16.0f;
			table.push_back({"point with a fraction on x", Flat(0, {{30 + f, 40}}), 30, 40});
			table.push_back({"point with a fraction on y", Flat(0, {{12, 33 + f}}), 12, 33});
		}
		std::vector<DrawCase> cases;
		for (const Expected& e : table)
			cases.push_back(e.draw);
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		for (size_t i = 0; i < table.size(); i++)
		{
			const Expected& e = table[i];
			SCOPED_TRACE(testing::Message() << e.what << " (" << e.draw.v[0].x / 16.0f << "," << e.draw.v[0].y / 16.0f << ")");
			EXPECT_EQ(Pixel(sw[i], e.x, e.y, 0), kColour) << "the software renderer does not cover the pixel the case is about";
			EXPECT_EQ(Pixel(hw[i], e.x, e.y, 0), kColour);
			const Verdict v = Judge(e.draw, hw[i], sw[i]);
			EXPECT_EQ(v.outcome, Outcome::Exact) << v.pixels << " pixels differ, first at " << v.x << "," << v.y << ": hardware "
												 << std::hex << v.hw << ", software " << v.sw;
		}
	}
} // namespace
