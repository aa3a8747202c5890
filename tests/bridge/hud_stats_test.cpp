// The HUD statistics observer on synthetic GIF packets, against its file format.
#include "bridge/HudStatsV1.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

	struct Q
	{
		u64 lo, hi;
	};

	Q Tag(u32 nloop, u32 flg, u32 nreg, u64 regs, int prim = -1)
	{
		u64 lo = (nloop & 0x7fff) | (u64(flg & 3) << 58) | (u64(nreg & 0xf) << 60);
		if (prim >= 0)
			lo |= (1ull << 46) | (u64(prim & 0x7ff) << 47);
		return {lo, regs};
	}

	Q AD(u32 addr, u64 data)
	{
		return {data, addr};
	}

	// Screen pixels from the GS centre as 12.4 coordinates.
	u64 X(int pixels)
	{
		return static_cast<u64>((2048 + pixels) * 16);
	}

	// A vertex value in register form.
	u64 Xyz(int x, int y, u32 z)
	{
		return X(x) | (X(y) << 16) | (u64(z) << 32);
	}

	u64 Bits(float f)
	{
		return std::bit_cast<u32>(f);
	}

	void Send(HudStatsV1& stats, u32 path, const std::vector<Q>& q)
	{
		stats.Observe(path, reinterpret_cast<const u8*>(q.data()), static_cast<u32>(q.size() * 16));
	}

	std::string ReadFile(const std::filesystem::path& path)
	{
		std::ifstream in(path);
		std::stringstream s;
		s << in.rdbuf();
		return s.str();
	}

	TEST(HudStats, GoldenFile)
	{
		quorel::testing::TempDir dir;
		const auto file = dir.path() / "hud.txt";
		{
			HudStatsV1 stats(std::fopen(file.c_str(), "w"), 1);
			ASSERT_TRUE(stats.Enabled());

			// Field 0. Path 2: an empty tag, then a PACKED sprite tag of two loops whose second loop comes
			// in the path's next packet.
			Send(stats, 2,
				{Tag(0, 0, 1, 0), Tag(2, 0, 2, 0x53, 0x156), {0x100 | (0x80ull << 32), 0}, {X(10) | (X(20) << 32), 0xFFFFFF}});
			// Path 3 in between: a REGLIST tag of three registers; the last qword's high half lies past
			// the tag and is not a vertex.
			Send(stats, 3, {Tag(1, 1, 3, 0x550), {0x003, Xyz(-100, 0, 1)}, {Xyz(50, 0, 5), Xyz(1000, 0, 5)}});
			Send(stats, 2, {{0x200, 0}, {X(30) | (X(20) << 32), 7}});
			// Fewer than 16 bytes is nothing.
			stats.Observe(2, reinterpret_cast<const u8*>("short"), 5);
			stats.FieldEnd();

			// Field 1, the chosen one: an STQ triangle strip vertex with fog and an XYOFFSET write on
			// path 2; a UV sprite through A+D on path 3.
			Send(stats, 2,
				{Tag(1, 0, 3, 0xE42, 0x014), {Bits(0.5f) | (Bits(0.25f) << 32), Bits(2.0f)},
					{X(5) | (X(6) << 32), 0x123456ull << 4}, AD(0x18, 0x01230045)});
			const std::vector<Q> sprite = {Tag(1, 0, 3, 0xEEE), AD(0x00, 0x116),
				AD(0x03, 0x0123 | (0x0045ull << 16) | (0x0777ull << 32)), AD(0x05, Xyz(-7, -8, 9))};
			Send(stats, 3, sprite);
			stats.FieldEnd();

			// Field 2: counted only.
			Send(stats, 3, sprite);
			stats.FieldEnd();
			EXPECT_EQ(stats.FieldCounter(), 3u);
		}
		EXPECT_EQ(ReadFile(file),
			"# field path prim count textured minx maxx (pixels from GS x=2048)\n"
			"0 2 6 2 2 10 30\n"
			"0 3 3 2 0 -100 50\n"
			"Q path=2 prim=0x014 x=32848 y=32864 s=0.5 t=0.25 q=2\n"
			"r path=2 reg=0x18 val=0x0000000001230045\n"
			"S path=3 prim=0x116 kind=2 x=32656 y=32640 u=291 v=69|1911\n"
			"1 2 4 1 1 5 5\n"
			"1 3 6 1 1 -7 -7\n"
			"T 3 path=2 prim=0x014 type=4 tme=1 fst=0 abe=0 n=1 x=5..5 y=6..6 z=1193046..1193046\n"
			"R path=2 reg=0x18 val=0x0000000001230045 lo=69 hi=291\n"
			"T 2 path=3 prim=0x116 type=6 tme=1 fst=1 abe=0 n=1 x=-7..-7 y=-8..-8 z=9..9\n"
			"2 3 6 1 1 -7 -7\n");
	}

	// Without a chosen field only the per-field histograms are written; without a file nothing is kept.
	TEST(HudStats, NoChosenFieldAndDisabled)
	{
		quorel::testing::TempDir dir;
		const auto file = dir.path() / "hud.txt";
		const std::vector<Q> sprite = {
			Tag(1, 0, 3, 0xEEE),
			AD(0x00, 0x116),
			AD(0x03, 0x10),
			AD(0x05, Xyz(1, 2, 3)),
		};
		{
			HudStatsV1 stats(std::fopen(file.c_str(), "w"), -1);
			Send(stats, 3, sprite);
			Send(stats, 1, {Tag(1, 0, 1, 0xE), AD(0x18, 5)});
			stats.FieldEnd();
		}
		EXPECT_EQ(ReadFile(file), "# field path prim count textured minx maxx (pixels from GS x=2048)\n0 3 6 1 1 1 1\n");

		HudStatsV1 off(nullptr, 0);
		Send(off, 3, sprite);
		off.FieldEnd();
		EXPECT_FALSE(off.Enabled());
		EXPECT_EQ(off.FieldCounter(), 0u);
	}

} // namespace
