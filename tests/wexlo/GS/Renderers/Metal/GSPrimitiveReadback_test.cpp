// Draws whose last column or row lies a fraction past a pixel, and draws into a frame a GIF image
// transfer wrote: the local memory read back from the hardware renderer holds every pixel the GPU
// drew and, around them, what was there before, as the software renderer's does.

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

	// A primitive drawn into a frame written by an image transfer: the read-back holds what it drew
	// and leaves every pixel outside it as the transfer wrote it, in each frame format, textured from
	// memory or not.
	TEST(GSPrimitiveReadback, PixelsOutsideADrawIntoAnUploadedFrameKeepTheUpload)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		struct Row
		{
			const char* what;
			DrawCase draw;
		};
		std::vector<Row> rows;
		for (const u32 fpsm : {0u, 1u, 2u})
		{
			DrawCase c = Flat(6, {{20.5f, 24}, {30, 33.25f}});
			c.uploaded = true;
			c.fpsm = fpsm;
			rows.push_back({"a flat sprite", c});
			c = Flat(3, {{8, 40}, {40.0625f, 44}, {12, 60}});
			c.uploaded = true;
			c.fpsm = fpsm;
			rows.push_back({"a flat triangle", c});
		}
		// A 16-bit 8 x 8 texture read from memory, repeated over a 14 x 53 sprite on a 16-bit frame.
		DrawCase t;
		t.seed = 69;
		t.type = 6;
		t.uploaded = true;
		t.fpsm = 2;
		t.tme = true;
		t.tpsm = 2;
		t.tw = 3;
		t.th = 3;
		t.tfx = 1;
		t.aem = true;
		t.ta0 = 0x48;
		t.ta1 = 0xFF;
		t.v[0] = {0x2D0, 0x3F0, 0x215A5A96, 0x341, 0x71};
		t.v[1] = {0x3B0, 0xA0, 0x215A5A96, 0x227, 0xA0};
		rows.push_back({"a 16-bit texture on a 16-bit frame", t});
		t.fpsm = 0;
		t.tpsm = 0;
		rows.push_back({"a 32-bit texture on a 32-bit frame", t});

		std::vector<DrawCase> cases;
		for (const Row& r : rows)
			cases.push_back(r.draw);
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		for (size_t i = 0; i < rows.size(); i++)
		{
			const DrawCase& c = rows[i].draw;
			SCOPED_TRACE(testing::Message() << rows[i].what << ", frame format " << c.fpsm << "\n" << Describe(c));
			// Outside the primitive's bounds (a pixel of margin for its edges) both hold the upload.
			int lo_x = W, lo_y = H, hi_x = 0, hi_y = 0;
			for (int k = 0; k < Vertices(c.type); k++)
			{
				lo_x = std::min(lo_x, c.v[k].x / 16 - 1);
				lo_y = std::min(lo_y, c.v[k].y / 16 - 1);
				hi_x = std::max(hi_x, c.v[k].x / 16 + 1);
				hi_y = std::max(hi_y, c.v[k].y / 16 + 1);
			}
			const std::vector<u8> upload = UploadedPixels(c);
			const size_t bpp = c.fpsm == 2 ? 2 : c.fpsm == 1 ? 3 : 4;
			int changed_hw = 0, changed_sw = 0;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
				{
					if (x >= lo_x && x <= hi_x && y >= lo_y && y <= hi_y)
						continue;
					u32 word = 0;
					std::memcpy(&word, &upload[(static_cast<size_t>(y) * W + x) * bpp], bpp);
					const u32 mask = c.fpsm == 1 ? 0xFFFFFFu : 0xFFFFFFFFu;
					const auto stored = [&](const std::vector<u8>& frame)
					{
						if (c.fpsm == 2)
						{
							u16 v;
							std::memcpy(&v, &frame[static_cast<size_t>(GSLocalMemory::PixelAddress16(x, y, 0, kFrameBw)) * 2], 2);
							return u32{v};
						}
						return Pixel(frame, x, y, 0) & mask;
					};
					const u32 expected = word & mask;
					if (stored(hw[i]) != expected && changed_hw++ == 0)
						ADD_FAILURE() << "hardware renderer at " << x << "," << y << ": " << std::hex << stored(hw[i]) << ", not "
									  << expected;
					if (stored(sw[i]) != expected && changed_sw++ == 0)
						ADD_FAILURE() << "software renderer at " << x << "," << y << ": " << std::hex << stored(sw[i]) << ", not "
									  << expected;
				}
			EXPECT_EQ(changed_hw, 0);
			EXPECT_EQ(changed_sw, 0);
			const Verdict v = Judge(c, hw[i], sw[i]);
			EXPECT_EQ(v.outcome, Outcome::Exact) << v.pixels << " pixels differ, first at " << v.x << "," << v.y << ": hardware "
												 << std::hex << v.hw << ", software " << v.sw;
		}
	}
} // namespace
