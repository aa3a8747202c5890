// The HUD un-stretch rewriter on synthetic GIF packets: configuration, the narrowing formula and its
// windows, anchors, grouping across fields, full-width runs, race mode and sprite alignment.
#include "bridge/HudScaleV1.h"
#include "bridge/HudStatsV1.h"

#include "tests/support/temp_dir.h"

#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace
{

	struct Q
	{
		u64 lo, hi;
	};

	constexpr u32 kFar = 0xFFFFFF;

	Q Tag(u32 nloop, u32 nreg, u64 regs, int prim)
	{
		return {(nloop & 0x7fff) | (1ull << 46) | (u64(prim & 0x7ff) << 47) | (u64(nreg & 0xf) << 60), regs};
	}

	struct Vtx
	{
		s32 x; // sixteenths of a pixel from the centre
		s32 y = 0;
		u32 z = kFar;
		u32 u = 0;
	};

	// One PACKED tag of (UV, XYZ2) loops: every vertex carries its own UV.
	struct Packet
	{
		std::vector<Q> q;
		Packet(int prim, const std::vector<Vtx>& v)
		{
			q.push_back(Tag(static_cast<u32>(v.size()), 2, 0x53, prim));
			for (const Vtx& p : v)
			{
				q.push_back({p.u, 0});
				q.push_back({static_cast<u64>(0x8000 + p.x) | (static_cast<u64>(0x8000 + p.y) << 32), p.z});
			}
		}
		const u8* bytes() const { return reinterpret_cast<const u8*>(q.data()); }
		u32 size() const { return static_cast<u32>(q.size() * 16); }
	};

	// The X (from the centre) and U of the packet's vertex i in a transferred copy.
	s32 XOf(const u8* out, size_t i)
	{
		u16 x;
		std::memcpy(&x, out + (2 + 2 * i) * 16, 2);
		return static_cast<s32>(x) - 0x8000;
	}

	u32 UOf(const u8* out, size_t i)
	{
		u16 u;
		std::memcpy(&u, out + (1 + 2 * i) * 16, 2);
		return u & 0x3FFF;
	}

	HudScaleV1 Scaler(bool race = false, bool edges = true)
	{
		HudScaleV1::Config c;
		c.factor = 0.75f;
		c.race_mode = race;
		c.edge_anchor = edges;
		return HudScaleV1(c);
	}

	constexpr int kFlat = 0x006;     // untextured sprite
	constexpr int kUvSprite = 0x116; // textured sprite with UV

	TEST(HudScale, ConfigurationFromTheEnvironment)
	{
		struct Case
		{
			const char* scale;
			float factor;
		};
		for (const Case& c :
			{Case{nullptr, 0.0f}, Case{"1", 0.0f}, Case{"1.5", 0.0f}, Case{"0", 0.0f}, Case{"-0.5", 0.0f}, Case{"0.75", 0.75f}})
		{
			if (c.scale)
				::setenv("JXO_WEXLO_GS_HUD_SCALE", c.scale, 1);
			else
				::unsetenv("JXO_WEXLO_GS_HUD_SCALE");
			const HudScaleV1::Config config = HudScaleV1::ConfigFromEnvironment();
			EXPECT_EQ(config.factor, c.factor) << (c.scale ? c.scale : "unset");
			EXPECT_EQ(config.zmin, 0xFFFE28u);
			EXPECT_TRUE(config.edge_anchor);
			EXPECT_FALSE(config.race_mode);
		}
		::setenv("JXO_WEXLO_GS_HUD_ZMIN", "0x100", 1);
		::setenv("JXO_WEXLO_GS_HUD_ANCHOR", "center", 1);
		::setenv("JXO_WEXLO_GS_HUD_MODE", "race", 1);
		HudScaleV1::Config config = HudScaleV1::ConfigFromEnvironment();
		EXPECT_EQ(config.zmin, 0x100u);
		EXPECT_FALSE(config.edge_anchor);
		EXPECT_TRUE(config.race_mode);
		::setenv("JXO_WEXLO_GS_HUD_ZMIN", "010", 1);
		::setenv("JXO_WEXLO_GS_HUD_ANCHOR", "centre", 1);
		::setenv("JXO_WEXLO_GS_HUD_MODE", "races", 1);
		config = HudScaleV1::ConfigFromEnvironment();
		EXPECT_EQ(config.zmin, 8u) << "octal";
		EXPECT_TRUE(config.edge_anchor) << "only the exact word anchors at the centre";
		EXPECT_FALSE(config.race_mode);
		for (const char* name :
			{"JXO_WEXLO_GS_HUD_SCALE", "JXO_WEXLO_GS_HUD_ZMIN", "JXO_WEXLO_GS_HUD_ANCHOR", "JXO_WEXLO_GS_HUD_MODE"})
			::unsetenv(name);
	}

	TEST(HudScale, OffLeavesPacketsUntouched)
	{
		HudScaleV1 off(HudScaleV1::Config{});
		const Packet p(kFlat, {{4800}, {4900}});
		EXPECT_EQ(off.Apply(2, p.bytes(), p.size()), p.bytes());
		HudScaleV1 on = Scaler();
		EXPECT_EQ(on.Apply(1, p.bytes(), p.size()), p.bytes()) << "path 1 is never rewritten";
		EXPECT_EQ(on.Apply(2, p.bytes(), 0), p.bytes());
	}

	TEST(HudScale, AnchorsAndWindows)
	{
		struct Case
		{
			std::vector<Vtx> in;
			std::vector<s32> out;
		};
		const Case cases[] = {
			// Right edge: 5120 + R(0.75 * (4800 - 5120)) = 4880.
			{{{4800}, {4900}}, {4880, 4955}},
			{{{-4800}, {-4700}}, {-4880, -4805}},
			// Near the centre; halves round away from zero.
			{{{-2}, {2}, {100}}, {-2, 2, 75}},
			// Outside the position window (X 26367) and in front of the far plane: not moved.
			{{{26367 - 0x8000}, {4800}}, {26367 - 0x8000, 4880}},
			{{{4800, 0, 0xFFFE27}, {4800}}, {4800, 4880}},
		};
		for (const Case& c : cases)
		{
			HudScaleV1 scaler = Scaler();
			const Packet p(kFlat, c.in);
			const u8* out = scaler.Apply(3, p.bytes(), p.size());
			ASSERT_NE(out, p.bytes());
			for (size_t i = 0; i < c.out.size(); i++)
				EXPECT_EQ(XOf(out, i), c.out[i]) << "case " << (&c - cases) << " vertex " << i;
			EXPECT_EQ(XOf(p.bytes(), 0), c.in[0].x) << "the caller's packet is left alone";
		}

		HudScaleV1 centred = Scaler(false, false);
		const Packet p(kFlat, {{4800}, {4900}});
		EXPECT_EQ(XOf(centred.Apply(2, p.bytes(), p.size()), 0), 3600) << "anchored at the centre";
	}

	TEST(HudScale, PiecesJoinLastFieldsGroups)
	{
		HudScaleV1 scaler = Scaler();
		// Two pieces 100 sixteenths apart on the right form one group at the field's end.
		const Packet a(kFlat, {{3000}, {4900}});
		const Packet b(kFlat, {{1000}, {2900}});
		scaler.Apply(2, a.bytes(), a.size());
		scaler.Apply(2, b.bytes(), b.size());
		// The statistics file of the chosen field lists the groups, in pixels.
		quorel::testing::TempDir dir;
		const auto file = dir.path() / "hud.txt";
		{
			HudStatsV1 stats(std::fopen(file.c_str(), "w"), 0);
			scaler.FieldEnd(&stats);
		}
		std::ifstream in(file);
		std::stringstream text;
		text << in.rdbuf();
		EXPECT_EQ(text.str(),
			"# field path prim count textured minx maxx (pixels from GS x=2048)\n"
			"E x=62..306 y=0..0 anchor=right pieces=2 pin=0 layer=0\n");
		ASSERT_EQ(scaler.Groups().size(), 1u);
		EXPECT_EQ(scaler.Groups()[0].anchor, 5120);
		EXPECT_EQ(scaler.Groups()[0].boxes, 2u);

		// On its own this piece is near the centre; in the group it moves with the right edge.
		const Packet c(kFlat, {{1000}, {1200}});
		const u8* out = scaler.Apply(2, c.bytes(), c.size());
		EXPECT_EQ(XOf(out, 0), 2030);
		EXPECT_EQ(XOf(out, 1), 2180);
	}

	TEST(HudScale, FullWidthPiecesAndRuns)
	{
		// A single full-width piece without a group is not scaled.
		HudScaleV1 scaler = Scaler();
		const Packet wide(kFlat, {{-5000}, {5000}});
		const u8* out = scaler.Apply(2, wide.bytes(), wide.size());
		EXPECT_EQ(XOf(out, 0), -5000);
		EXPECT_EQ(XOf(out, 1), 5000);

		// Two unmatched pieces within 384 of each other that together span the screen: partial about the
		// centre, so only vertices strictly inside 312 pixels move.
		HudScaleV1 runs = Scaler();
		Packet two(kFlat, {{-5000}, {-100}});
		const Packet right(kFlat, {{0}, {5000}});
		two.q.insert(two.q.end(), right.q.begin(), right.q.end());
		out = runs.Apply(3, two.bytes(), two.size());
		EXPECT_EQ(XOf(out, 0), -5000);
		EXPECT_EQ(XOf(out, 1), -75);
		u16 x;
		std::memcpy(&x, out + 7 * 16, 2);
		EXPECT_EQ(x, 0x8000);
		std::memcpy(&x, out + 9 * 16, 2);
		EXPECT_EQ(x, 0x8000 + 5000);
	}

	TEST(HudScale, FullWidthRunOfTexturedSpritesIsPartialOnlyWhenMagnified)
	{
		HudScaleV1::SetSpriteCoverage(false);
		// A textured sprite from -5000 to -100 (4900 wide) beside an untextured one reaching the right edge:
		// partial about the centre when 3 x |U1 - U0| < 2 x 4900, i.e. the texture is stretched over 1.5 times.
		struct Case
		{
			u32 u1;
			bool partial;
		} cases[] = {{160, true}, {3266, true}, {3267, false}, {8000, false}};
		for (const Case& c : cases)
		{
			HudScaleV1 scaler = Scaler();
			Packet two(kUvSprite, {{-5000, 0, kFar, 0}, {-100, 0, kFar, c.u1}});
			const Packet right(kFlat, {{0}, {5000}});
			two.q.insert(two.q.end(), right.q.begin(), right.q.end());
			const u8* out = scaler.Apply(3, two.bytes(), two.size());
			EXPECT_EQ(XOf(out, 0), c.partial ? -5000 : -3750) << c.u1;
			EXPECT_EQ(XOf(out, 1), -75) << c.u1;
			// The half-texel inset belongs to whole scaling only.
			EXPECT_EQ(UOf(out, 0), c.partial ? 0u : 8u) << c.u1;
			EXPECT_EQ(UOf(out, 1), c.partial ? c.u1 : c.u1 - 8) << c.u1;
		}
	}

	TEST(HudScale, RaceModeRewritesOnlyWhileTheRaceHudIsOn)
	{
		HudScaleV1 scaler = Scaler(true);
		const Packet hud(kFlat, {{4800}, {4900}});
		EXPECT_EQ(scaler.Apply(2, hud.bytes(), hud.size()), hud.bytes()) << "race HUD not seen yet";
		const Packet race(0x2CC, {{34368 - 0x8000, 0}});
		scaler.Apply(3, race.bytes(), race.size());
		scaler.FieldEnd(nullptr);
		ASSERT_TRUE(scaler.RaceHudOn());
		EXPECT_NE(scaler.Apply(2, hud.bytes(), hud.size()), hud.bytes());

		for (int field = 1; field < 60; field++)
		{
			scaler.FieldEnd(nullptr);
			ASSERT_TRUE(scaler.RaceHudOn()) << field;
		}
		scaler.FieldEnd(nullptr);
		EXPECT_FALSE(scaler.RaceHudOn()) << "off at the 60th field in a row without it";
		EXPECT_EQ(scaler.Apply(2, hud.bytes(), hud.size()), hud.bytes());

		// Above the centre line or left of +100 pixels does not count.
		HudScaleV1 other = Scaler(true);
		const Packet high(0x2CC, {{34368 - 0x8000, -16}});
		const Packet left(0x2CC, {{34367 - 0x8000, 0}});
		other.Apply(3, high.bytes(), high.size());
		other.Apply(3, left.bytes(), left.size());
		other.FieldEnd(nullptr);
		EXPECT_FALSE(other.RaceHudOn());
	}

	TEST(HudScale, SpritesAreAlignedToWholeTexelsOrInsetByHalfATexel)
	{
		HudScaleV1::ClearCounters();
		HudScaleV1::SetSpriteCoverage(true);
		GSJxoClearAlignedSprites();

		// The magnification filter of context 1 not seen yet: counted, then inset by half a texel.
		HudScaleV1 unseen = Scaler();
		const Packet sprite(kUvSprite, {{4800, 0, kFar, 8}, {4960, 0, kFar, 168}});
		const u8* out = unseen.Apply(2, sprite.bytes(), sprite.size());
		EXPECT_EQ(HudScaleV1::FilterNotSeen(), 1u);
		EXPECT_EQ(HudScaleV1::SpritesAligned(), 0u);
		EXPECT_EQ(UOf(out, 0), 16u);
		EXPECT_EQ(UOf(out, 1), 160u);

		// Nearest filtering seen: the pair covers whole texels and the renderer learns its coordinates.
		HudScaleV1 seen = Scaler();
		std::vector<Q> tex1 = {{(1ull << 60) | 1 | (0ull << 58), 0xE}, {0, 0x14}};
		seen.Apply(2, reinterpret_cast<const u8*>(tex1.data()), 32);
		out = seen.Apply(2, sprite.bytes(), sprite.size());
		EXPECT_EQ(HudScaleV1::SpritesAligned(), 1u);
		EXPECT_EQ(UOf(out, 0), 0u);
		EXPECT_EQ(UOf(out, 1), 160u);
		EXPECT_EQ(XOf(out, 0), 4880);
		EXPECT_EQ(XOf(out, 1), 5000);
		const u64 key = u64(0x8000 + 4880) | (u64(0x8000 + 5000) << 16) | (0ull << 32) | (160ull << 48);
		EXPECT_TRUE(GSJxoIsAlignedSprite(key));

		// Without the sprite-coverage flag nothing is aligned.
		HudScaleV1::SetSpriteCoverage(false);
		HudScaleV1 plain = Scaler();
		plain.Apply(2, reinterpret_cast<const u8*>(tex1.data()), 32);
		out = plain.Apply(2, sprite.bytes(), sprite.size());
		EXPECT_EQ(HudScaleV1::SpritesAligned(), 1u);
		EXPECT_EQ(UOf(out, 0), 16u);
	}

} // namespace
