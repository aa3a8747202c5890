// The format relation tables against the rules they encode, the alpha range and the performance monitor.
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSUtil.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace
{

	// The underlying type matches the format parameters, and the enum is unscoped so that its
	// names mix freely with the plain loop counters below.
	enum : u32
	{
		C32 = 0,
		C24 = 1,
		C16 = 2,
		C16S = 10,
		PS24 = 18,
		P8 = 19,
		P4 = 20,
		P8H = 27,
		P4HL = 36,
		P4HH = 44,
		Z32 = 48,
		Z24 = 49,
		Z16 = 50,
		Z16S = 58
	};

	bool IsValid(u32 psm)
	{
		static const std::set<u32> valid = {C32, C24, C16, C16S, PS24, P8, P4, P8H, P4HL, P4HH, Z32, Z24, Z16, Z16S};
		return valid.count(psm) != 0;
	}

	// Matches a pair in either order, so each relation is listed once and the tests demand that it
	// be symmetric.
	bool Pair(u32 a, u32 b, std::initializer_list<std::pair<u32, u32>> pairs)
	{
		for (const auto& [x, y] : pairs)
			if ((a == x && b == y) || (a == y && b == x))
				return true;
		return false;
	}

	TEST(GSUtilTables, AllPairsFollowTheRules)
	{
		// All 64 values of a six-bit format code are tried, including those that name no format.
		// Such a code is compatible only with itself, but counts as sharing bits with every other.
		for (u32 s = 0; s < 64; s++)
		{
			for (u32 d = 0; d < 64; d++)
			{
				SCOPED_TRACE(testing::Message() << s << " " << d);
				const bool compatible = s == d || Pair(s, d, {{C32, C24}, {C16, C16S}, {Z32, Z24}, {Z16, Z16S}});
				const bool same_swizzle = s == d || Pair(s, d, {{C32, C24}, {Z32, Z24}, {C32, P8H}, {C32, P4HL}, {C32, P4HH}});
				// These pairs occupy separate bits of a 32-bit word: 24-bit formats use the low
				// 24, P8H the top byte, P4HL and P4HH one nibble of it each. P8H with P4HL is
				// absent because they overlap.
				const bool disjoint =
					Pair(s, d, {{C24, P8H}, {C24, P4HL}, {C24, P4HH}, {Z24, P8H}, {Z24, P4HL}, {Z24, P4HH}, {P4HL, P4HH}});
				EXPECT_EQ(GSUtil::HasCompatibleBits(s, d), compatible);
				EXPECT_EQ(GSUtil::HasSameSwizzleBits(s, d), same_swizzle);
				EXPECT_EQ(GSUtil::HasSharedBits(s, d), !disjoint);
				// The overload that takes a prepared table for d must agree with the one that
				// looks up both formats.
				EXPECT_EQ(GSUtil::HasSharedBits(s, GSUtil::HasSharedBitsPtr(d)), !disjoint);
			}
			EXPECT_EQ(GSUtil::IsValidPSM(s), IsValid(s));
		}
		EXPECT_EQ(GSUtil::GetPreferredRenderer(), GSRendererType::Metal);
	}

	// Reference for the tested function: minimum in the low byte, maximum in the next. Starting
	// from 255 and 0 makes an empty image give 0x00FF.
	u32 ScalarAlphaRange(const std::vector<u32>& data, u32 width, u32 height, u32 stride_words)
	{
		u32 lo = 255, hi = 0;
		for (u32 y = 0; y < height; y++)
			for (u32 x = 0; x < width; x++)
			{
				const u32 a = data[y * stride_words + x] >> 24;
				lo = std::min(lo, a);
				hi = std::max(hi, a);
			}
		return lo | (hi << 8);
	}

	TEST(GSUtilTables, AlphaRange)
	{
		// The alphas are 10, 200 and 30, so the result is 0x0A with 0xC8 above it. The set colour
		// bits in the middle word must not affect it.
		const u32 three[3] = {10u << 24, 200u << 24 | 0xFFFFFF, 30u << 24};
		EXPECT_EQ(GSGetRGBA8AlphaMinMax(three, 3, 1, 12), 0xC80Au);
		EXPECT_EQ(GSGetRGBA8AlphaMinMax(three, 0, 1, 12), 0x00FFu);
		EXPECT_EQ(GSGetRGBA8AlphaMinMax(three, 3, 0, 12), 0x00FFu);

		u32 seed = 1;
		// Widths 0 to 9 include multiples of four and every remainder, so code that handles pixels
		// in groups has its leftovers tested too.
		for (u32 width = 0; width <= 9; width++)
		{
			for (u32 stride_words : {width, width + 1, width + 3})
			{
				const u32 height = 5;
				// The extra word keeps the vector from being empty when width and stride are both
				// 0.
				std::vector<u32> data(static_cast<size_t>(stride_words) * height + 1);
				for (u32& v : data)
				{
					seed = seed * 1103515245u + 12345u;
					v = seed;
				}
				// Padding words past each row get alphas outside the pixels' range: they must not count.
				for (u32 y = 0; y < height; y++)
					for (u32 x = width; x < stride_words; x++)
						data[y * stride_words + x] = (y & 1) ? 0 : 0xFF000000u;
				// Maps alpha into 20 to 219, for example 250 to 20 + 50 = 70. The padding's 0 and
				// 255 lie outside that range, so reading even one padding word changes the result.
				for (u32 y = 0; y < height; y++)
					for (u32 x = 0; x < width; x++)
						data[y * stride_words + x] = (data[y * stride_words + x] & 0x00FFFFFFu) |
							((20u + (data[y * stride_words + x] >> 24) % 200u) << 24);
				SCOPED_TRACE(testing::Message() << width << " " << stride_words);
				// The tested function takes its stride in bytes, the reference in words.
				EXPECT_EQ(GSGetRGBA8AlphaMinMax(data.data(), width, height, stride_words * 4),
					ScalarAlphaRange(data, width, height, stride_words));
			}
		}
	}

	TEST(GSUtilTables, CounterNames)
	{
		EXPECT_STREQ(GSUtil::GetPerfMonCounterName(GSPerfMon::RenderPasses, true), "RenderPasses");
		// An index without a name gives an empty string rather than null, and which indices have
		// one depends on the flag.
		EXPECT_STREQ(GSUtil::GetPerfMonCounterName(10, true), "");
		EXPECT_STREQ(GSUtil::GetPerfMonCounterName(GSPerfMon::Fillrate, false), "Fillrate");
		EXPECT_STREQ(GSUtil::GetPerfMonCounterName(GSPerfMon::SyncPoint, false), "SyncPoint");
		EXPECT_STREQ(GSUtil::GetPerfMonCounterName(8, false), "");
		EXPECT_STREQ(GSUtil::GetMMINName(6), "");
	}

	class GSPerfMonTest : public quorel::testing::TempDirTest
	{
	};

	TEST_F(GSPerfMonTest, AveragesOverFramesThatWereNotSkipped)
	{
		GSPerfMon mon;
		mon.Put(GSPerfMon::Draw, 6);
		mon.EndFrame(false);
		mon.EndFrame(true);
		mon.EndFrame(false);
		// The frame number counts skipped frames, but the average doesn't: 6 draws over the 2
		// frames that weren't skipped give 3.
		EXPECT_EQ(mon.GetFrame(), 3u);
		mon.Update();
		EXPECT_EQ(mon.Get(GSPerfMon::Draw), 3.0);
		EXPECT_EQ(mon.GetCounter(GSPerfMon::Draw), 0.0);

		// A period of skipped frames only: the averages stay, the counters are still cleared.
		mon.Put(GSPerfMon::Draw, 100);
		mon.EndFrame(true);
		mon.Update();
		EXPECT_EQ(mon.Get(GSPerfMon::Draw), 3.0);
		EXPECT_EQ(mon.GetCounter(GSPerfMon::Draw), 0.0);

		GSPerfMon a, b;
		a.Put(GSPerfMon::Prim, 5);
		b.Put(GSPerfMon::Prim, 2);
		a.EndFrame(false);
		// Subtraction works on the running counters, 5 - 2 = 3, and doesn't carry over the frame
		// that a has finished.
		const GSPerfMon diff = a - b;
		EXPECT_EQ(diff.GetCounter(GSPerfMon::Prim), 3.0);
		EXPECT_EQ(diff.GetFrame(), 0u);
	}

	TEST_F(GSPerfMonTest, DumpWritesOneLinePerCounter)
	{
		GSPerfMon mon;
		// The dump cuts the fraction off instead of rounding, so 12.9 is written as 12.
		mon.Put(GSPerfMon::Prim, 12.9);
		mon.Put(GSPerfMon::SyncPoint, 3);
		auto lines = [](const std::string& path)
		{
			std::ifstream in(path);
			std::vector<std::string> out;
			for (std::string line; std::getline(in, line);)
				out.push_back(line);
			return out;
		};
		const std::string hw = (tmp / "hw.txt").string();
		ASSERT_TRUE(mon.Dump(hw.c_str(), true));
		const auto hw_lines = lines(hw);
		ASSERT_EQ(hw_lines.size(), 13u);
		EXPECT_EQ(hw_lines[0], "Prim: 12");
		// The value was put in as SyncPoint. Both names stand for the same slot, and the flag
		// given to Dump chooses which is printed.
		EXPECT_EQ(hw_lines[7], "TextureUploads: 3");
		// A counter without a name still gets its line, so line numbers always match counter
		// indices.
		EXPECT_EQ(hw_lines[12], ": 0");

		const std::string sw = (tmp / "sw.txt").string();
		ASSERT_TRUE(mon.Dump(sw.c_str(), false));
		const auto sw_lines = lines(sw);
		ASSERT_EQ(sw_lines.size(), 8u);
		EXPECT_EQ(sw_lines[7], "SyncPoint: 3");
		// The directory doesn't exist, so the file can't be opened and Dump must report it.
		EXPECT_FALSE(mon.Dump((tmp / "missing" / "x.txt").string().c_str(), true));
	}

} // namespace
