// Random single primitives on the hardware renderer against the software renderer, compared in local
// memory. The hardware renderer still differs on a share of them (lines, where the GPU's line rule
// picks other pixels; textured draws that take a neighbouring texel or filter beyond the tolerance; a
// few triangle edges), so the test is not part of the suite yet: run it with
// --gtest_also_run_disabled_tests; JXO_GS_PRIMITIVE_DIFF_CASES and JXO_GS_PRIMITIVE_DIFF_SEED choose
// how many cases and from which seed.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

#include <cstdlib>
#include <map>

namespace
{
	using namespace primdiff;

	u32 Below(u64& s, u32 n) { return static_cast<u32>(Mix(s) % n); }
	bool Chance(u64& s, u32 percent) { return Below(s, 100) < percent; }

	DrawCase Generate(u32 seed)
	{
		u64 s = seed;
		DrawCase c;
		c.seed = seed;
		const u32 types[] = {0, 1, 3, 6};
		const u32 pick = Below(s, 100);
		c.type = types[pick < 15 ? 0 : pick < 35 ? 1 : pick < 65 ? 2 : 3];
		c.iip = Chance(s, 50);
		const u32 f = Below(s, 10);
		c.fpsm = f < 5 ? 0 : f < 7 ? 1 : 2;
		if (Chance(s, 20))
			c.fbmsk = Chance(s, 50) ? static_cast<u32>(Mix(s)) : (Chance(s, 50) ? 0xFF000000u : 0x00FFFF00u);
		c.uploaded = Chance(s, 30);
		c.tme = Chance(s, 50);
		if (c.tme)
		{
			c.tpsm = (const u32[]){0, 1, 2}[Below(s, 3)];
			c.tw = 3 + Below(s, 4);
			c.th = 3 + Below(s, 4);
			c.tfx = Below(s, 4);
			c.tcc = Chance(s, 50);
			c.linear = Chance(s, 25);
			c.fst = Chance(s, 70);
			c.wms = Below(s, 4);
			c.wmt = Below(s, 4);
			const u32 tw = 1u << c.tw, th = 1u << c.th;
			if (c.wms >= 2)
			{
				c.minu = Below(s, tw);
				c.maxu = c.wms == 2 ? c.minu + Below(s, tw - c.minu) : Below(s, tw);
			}
			if (c.wmt >= 2)
			{
				c.minv = Below(s, th);
				c.maxv = c.wmt == 2 ? c.minv + Below(s, th - c.minv) : Below(s, th);
			}
			c.ta0 = Below(s, 256);
			c.ta1 = Below(s, 256);
			c.aem = Chance(s, 30);
		}
		if (Chance(s, 35))
		{
			c.abe = true;
			c.alpha = Below(s, 3) | (Below(s, 3) << 2) | (Below(s, 3) << 4) | (Below(s, 3) << 6);
			c.fix = Below(s, 256);
			c.pabe = Chance(s, 30);
		}
		c.fba = Chance(s, 10);
		if (Chance(s, 15))
		{
			c.dthe = true;
			c.dimx = Mix(s) & 0x7777777777777777ull;
		}
		if (Chance(s, 20))
		{
			c.fge = true;
			c.fogcol = static_cast<u32>(Mix(s)) & 0xFFFFFF;
		}
		if (Chance(s, 25))
		{
			c.ate = true;
			c.atst = Below(s, 8);
			c.aref = Below(s, 256);
			c.afail = Below(s, 4);
		}
		if (Chance(s, 20))
		{
			c.date = true;
			c.datm = Chance(s, 50);
		}
		for (Vertex& v : c.v)
		{
			v.x = static_cast<u16>(Below(s, 66 * 16));
			v.y = static_cast<u16>(Below(s, 66 * 16));
			v.rgba = static_cast<u32>(Mix(s));
			if (Chance(s, 60))
				v.rgba = (v.rgba & 0xFFFFFF) | (Below(s, 0x81) << 24);
			v.u = static_cast<u16>(Below(s, (2u << c.tw) * 16));
			v.v = static_cast<u16>(Below(s, (2u << c.th) * 16));
			v.s = static_cast<float>(Below(s, 1537)) / 1024.0f;
			v.t = static_cast<float>(Below(s, 1537)) / 1024.0f;
			v.fog = static_cast<u8>(Below(s, 256));
		}
		return c;
	}

	u32 EnvNumber(const char* name, u32 fallback)
	{
		const char* v = std::getenv(name);
		return v && *v ? static_cast<u32>(std::strtoul(v, nullptr, 10)) : fallback;
	}

	// What a minimised case is made of, as the line that groups it with others.
	std::string Kind(const DrawCase& c)
	{
		const char* types[] = {"point", "line", "?", "triangle", "?", "?", "sprite"};
		std::string k = types[c.type];
		const char* fpsm[] = {" ct32", " ct24", " ct16"};
		k += fpsm[c.fpsm];
		const std::pair<bool, const char*> flags[] = {{c.uploaded, " uploaded"}, {c.iip, " gouraud"}, {c.tme, " textured"},
			{c.tme && c.linear, " bilinear"}, {c.abe, " blend"}, {c.pabe, " pabe"}, {c.fge, " fog"}, {c.dthe, " dither"}, {c.fba, " fba"},
			{c.ate, " alpha-test"}, {c.date, c.datm ? " date-datm1" : " date-datm0"}, {c.fbmsk != 0, " fbmsk"}};
		for (const auto& [on, name] : flags)
			if (on)
				k += name;
		return k;
	}

	TEST(GSPrimitiveDifferential, DISABLED_RandomSinglePrimitivesDrawTheSameOnBothRenderers)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const u32 count = EnvNumber("JXO_GS_PRIMITIVE_DIFF_CASES", 3000);
		const u32 first = EnvNumber("JXO_GS_PRIMITIVE_DIFF_SEED", 1);
		const WexloConfig::GSOptions saved = GSConfig;
		constexpr u32 kBatch = 500;
		u32 exact = 0, within = 0;
		std::vector<DrawCase> differing;
		for (u32 start = 0; start < count; start += kBatch)
		{
			std::vector<DrawCase> cases;
			for (u32 i = start; i < std::min(count, start + kBatch); i++)
				cases.push_back(Generate(first + i));
			const auto verdicts = Compare(cases);
			ASSERT_EQ(verdicts.size(), cases.size());
			for (size_t i = 0; i < cases.size(); i++)
			{
				switch (verdicts[i].outcome)
				{
					case Outcome::Exact: exact++; break;
					case Outcome::WithinTolerance: within++; break;
					case Outcome::Differs: differing.push_back(cases[i]); break;
				}
			}
		}
		std::printf("[primdiff] %u cases from seed %u: %u exact, %u within tolerance, %zu differing\n", count, first, exact, within,
			differing.size());
		// Differing cases cut down (the first few: each costs dozens of draws), grouped by what is
		// left of them; the first of each group is printed whole.
		constexpr size_t kMinimised = 40;
		std::map<std::string, int> kinds;
		for (size_t i = 0; i < differing.size(); i++)
		{
			const DrawCase& d = differing[i];
			if (i >= kMinimised)
			{
				kinds["(not cut down) " + Kind(d)]++;
				continue;
			}
			const DrawCase m = Minimise(d);
			const std::string kind = Kind(m);
			if (kinds[kind]++ == 0)
			{
				const auto again = Compare({m});
				const Verdict v = again.empty() ? Verdict() : again[0];
				ADD_FAILURE() << "case " << d.seed << " differs (" << kind << "), " << v.pixels << " pixels, first at " << v.x << "," << v.y
							  << ": hardware " << std::hex << v.hw << ", software " << v.sw << std::dec << "; cut down to:\n"
							  << Describe(m);
			}
		}
		for (const auto& [kind, n] : kinds)
			std::printf("[primdiff] %5d %s\n", n, kind.c_str());
		GSConfig = saved;
	}
} // namespace

namespace
{
	// The tolerance under a frame mask and under the wrap: what two colours at most `tol` apart can
	// store, and no more.
	TEST(GSPrimitiveDifferential, AChannelIsWithinTheToleranceOnlyWhereColoursThatCloseStoreIt)
	{
		struct Entry
		{
			u32 hw, sw, mask;
			int tol;
			bool within;
		};
		const Entry table[] = {
			{0x7F, 0x00, 0x80, 1, true}, // 0x7F and 0x80 under bit 7 of a frame holding 0
			{0x7F, 0x10, 0x80, 1, false}, // no colour storing 0x10 there lies next to one storing 0x7F
			{0x0F, 0x10, 0x00, 1, true},
			{0x0F, 0x11, 0x00, 1, false},
			{0xF0, 0xE0, 0x0F, 1, true}, // 0xF0 next to 0xEF, whose low bits are the frame's
			{0xF0, 0xD0, 0x0F, 1, false},
			{0x20, 0x20, 0xFF, 0, true},
		};
		for (const Entry& e : table)
			EXPECT_EQ(ChannelWithin(e.hw, e.sw, e.mask, e.tol), e.within) << std::hex << e.hw << " " << e.sw << " mask " << e.mask << " tol " << std::dec << e.tol;
		// Wrapped, the byte is a ring: 0xFF lies next to 0x00, under a mask too.
		const Entry wrapped[] = {
			{0xFF, 0x00, 0x00, 1, true},
			{0xFE, 0x00, 0x00, 1, false},
			{0x7F, 0x80, 0x80, 1, true}, // 0xFF (bit 7 the frame's) next to 0x00
			{0x7F, 0x82, 0x80, 1, false},
		};
		for (const Entry& e : wrapped)
			EXPECT_EQ(ChannelWithin(e.hw, e.sw, e.mask, e.tol, true), e.within) << std::hex << e.hw << " " << e.sw << " mask " << e.mask << " tol " << std::dec << e.tol << ", wrapped";
		EXPECT_FALSE(ChannelWithin(0xFF, 0x00, 0x00, 1)) << "clamped, 0xFF is far from 0x00";
		EXPECT_FALSE(PixelWithin(0xFF102030, 0x00102030, 0, 1, true)) << "alpha does not wrap";
		EXPECT_TRUE(PixelWithin(0x807F2010, 0x80002011, 0x00800000, 1));
		EXPECT_FALSE(PixelWithin(0x807F2010, 0x80002013, 0x00800000, 1));
	}
} // namespace
