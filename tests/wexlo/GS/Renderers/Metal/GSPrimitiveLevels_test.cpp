// Single primitives on the hardware renderer (Metal device) and on the software renderer, each checked
// against the GS: a sprite reading one mip level above the first wraps or clamps its coordinates at
// that level's size, and a depth beyond the depth format's range is written as the format's largest
// value.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

#include <cstdio>

namespace
{
	using namespace primdiff;

	constexpr u32 kColour = 0x40C08020;
	constexpr u32 SPRITE = 6, TRIANGLE = 3;
	constexpr u32 ALWAYS = 1, GEQUAL = 2;
	constexpr u32 REPEAT = 0, CLAMP = 1, REGION_CLAMP = 2, REGION_REPEAT = 3;
	constexpr u32 PSMZ24 = 0x31, PSMZ16 = 0x32, PSMZ16S = 0x3A;

	// Local memory after each stream, drawn by one renderer over the random memory of its seed.
	std::vector<std::vector<u8>> RunWhole(GSRendererType type, const std::vector<std::pair<u32, gstest::Gif>>& items)
	{
		using Item = std::pair<u32, gstest::Gif>;
		return RunStreamsWhole(
			type, items, [](const Item& i) { return i.first; }, [](const Item& i) -> const gstest::Gif& { return i.second; });
	}

	u32 Word32(const std::vector<u8>& mem, u32 address)
	{
		u32 v;
		std::memcpy(&v, &mem[static_cast<size_t>(address & 0xFFFFF) * 4], 4);
		return v;
	}

	// The word at a word address of the random memory of a seed.
	u32 RandomWord(u32 seed, u32 address)
	{
		return static_cast<u32>(MemoryWord(seed, address / 2) >> (32 * (address & 1)));
	}

	// ---- a sprite at one mip level ----

	// A 64 x 64 PSMCT32 texture at block 0x800, its levels 1 to 6 after it (one 16 KiB step each),
	// every level one page wide.
	constexpr u32 kTexSizeLog2 = 6;
	u32 LevelBase(int level)
	{
		return kTexBp + 0x40 * static_cast<u32>(level);
	}

	// The sprite covers pixels 4 to 35 on both axes; its coordinate starts at 83.5 texels of level 0
	// and steps 4 a pixel, so at levels 1 to 3 it runs past the level's size (and level 1's past 64),
	// and every pixel's coordinate lies well inside a texel of the level.
	constexpr int kFirst = 4, kPixels = 32;
	constexpr double kStart = 83.5, kStep = 4.0;

	struct LevelCase
	{
		int level; // the level read: LCM with K = level
		u32 wrap;  // WMS and WMT
		bool fst;  // UV, else S and T with Q 1
		u32 seed;
		bool linear = false;   // MMIN LINEAR_MIPMAP_NEAREST, else NEAREST_MIPMAP_NEAREST
		u32 lo = 0, hi = 0;    // MINU and MAXU, MINV and MAXV (region modes)
		double start = kStart; // the coordinate at the first pixel, in texels of level 0
		u32 mxl = 3;
		bool blend = false; // MMIN NEAREST_MIPMAP_LINEAR (LINEAR_MIPMAP_LINEAR) with K half a level past the level
		// Without LCM: the level of detail (log2(1 / Q) << L) + K of the sprite's Q (S and T only).
		bool lcm = true;
		float q = 1.0f;
		u32 l = 0, k = 0;
	};

	// TEX1.K of a case: the level (and a half, blending) with LCM.
	u32 CaseK(const LevelCase& c)
	{
		return c.lcm ? static_cast<u32>(c.level * 16 + (c.blend ? 8 : 0)) : c.k;
	}

	gstest::Gif LevelStream(const LevelCase& c)
	{
		gstest::Gif g;
		g.ad(GIF_A_D_REG_PRMODECONT, 1);
		g.ad(GIF_A_D_REG_SCISSOR_1, (u64(W - 1) << 16) | (u64(H - 1) << 48));
		g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, kFrameBw));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(kZbp, 0x30, true));
		g.ad(GIF_A_D_REG_TEST_1, Test(ALWAYS));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(kTexBp, 1, 0, kTexSizeLog2, kTexSizeLog2) & ~(1ull << 34)); // DECAL, no texture alpha
		// MMIN NEAREST_MIPMAP_NEAREST (or MMAG LINEAR, MMIN LINEAR_MIPMAP_NEAREST); blending the next
		// level, MMIN one above.
		const u64 filter = (c.linear ? (1u << 5) | (4u << 6) : (2u << 6)) + (c.blend ? 1u << 6 : 0u);
		g.ad(GIF_A_D_REG_TEX1_1, u64(c.lcm) | (c.mxl << 2) | filter | (u64(c.l) << 19) | (u64(CaseK(c) & 0xFFF) << 32));
		g.ad(GIF_A_D_REG_MIPTBP1_1,
			u64(LevelBase(1)) | (1ull << 14) | (u64(LevelBase(2)) << 20) | (1ull << 34) | (u64(LevelBase(3)) << 40) |
				(1ull << 54));
		g.ad(GIF_A_D_REG_MIPTBP2_1,
			u64(LevelBase(4)) | (1ull << 14) | (u64(LevelBase(5)) << 20) | (1ull << 34) | (u64(LevelBase(6)) << 40) |
				(1ull << 54));
		g.ad(GIF_A_D_REG_CLAMP_1,
			u64(c.wrap) | (u64(c.wrap) << 2) | (u64(c.lo) << 4) | (u64(c.hi) << 14) | (u64(c.lo) << 24) | (u64(c.hi) << 34));
		g.ad(GIF_A_D_REG_PRIM, Prim(SPRITE, false, true, false, false, c.fst));
		for (const double p : {0.0, 1.0})
		{
			const double uv = c.start + p * kStep * kPixels;
			u32 qbits;
			std::memcpy(&qbits, &c.q, 4);
			g.ad(GIF_A_D_REG_RGBAQ, u64(kColour) | (u64(qbits) << 32));
			if (c.fst)
			{
				const u64 t = static_cast<u64>(uv * 16.0);
				g.ad(GIF_A_D_REG_UV, t | (t << 16));
			}
			else
			{
				const float s = static_cast<float>(uv / (1 << kTexSizeLog2)) * c.q;
				u32 bits;
				std::memcpy(&bits, &s, 4);
				g.ad(GIF_A_D_REG_ST, u64(bits) | (u64(bits) << 32));
			}
			const u64 xy = static_cast<u64>((kFirst + p * kPixels) * 16.0);
			g.ad(GIF_A_D_REG_XYZ2, xy | (xy << 16));
		}
		return g;
	}

	// The texel a pixel reads at the case's level: its coordinate's texel there, repeated or clamped at
	// the level's size.
	int LevelTexel(const LevelCase& c, int p)
	{
		const int size = 1 << (kTexSizeLog2 - c.level);
		const int i = static_cast<int>(std::floor((c.start + kStep * (p - kFirst)) / (1 << c.level)));
		return c.wrap == REPEAT ? (i & (size - 1)) : std::clamp(i, 0, size - 1);
	}

	// Both renderers read the texel the GS reads at the chosen level, wrapped or clamped at the level's
	// size, though the coordinate runs within (or past) level 0's 64 texels.
	TEST(GSPrimitiveLevels, ALevelAboveTheFirstWrapsAndClampsAtItsOwnSize)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		std::vector<LevelCase> cases;
		u32 seed = 1209;
		for (const int level : {1, 2, 3})
			for (const u32 wrap : {REPEAT, CLAMP})
				cases.push_back({level, wrap, true, seed++});
		cases.push_back({2, REPEAT, false, seed++});
		std::vector<std::pair<u32, gstest::Gif>> items;
		for (const LevelCase& c : cases)
			items.emplace_back(c.seed, LevelStream(c));
		const long messages_before = MTLValidationMessageCount();
		const auto hw = RunWhole(GSRendererType::Metal, items);
		const auto sw = RunWhole(GSRendererType::SW, items);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
		for (size_t k = 0; k < cases.size(); k++)
		{
			const LevelCase& c = cases[k];
			char what[96];
			std::snprintf(
				what, sizeof(what), "level %d, %s, %s", c.level, c.wrap == REPEAT ? "REPEAT" : "CLAMP", c.fst ? "UV" : "S and T");
			SCOPED_TRACE(what);
			int sw_wrong = 0, hw_wrong = 0;
			for (int y = kFirst; y < kFirst + kPixels; y++)
				for (int x = kFirst; x < kFirst + kPixels; x++)
				{
					const u32 texel = RandomWord(
						c.seed, GSLocalMemory::PixelAddress32(LevelTexel(c, x), LevelTexel(c, y), LevelBase(c.level), 1));
					const u32 want = (texel & 0xFFFFFFu) | (kColour & 0xFF000000u);
					const u32 a = GSLocalMemory::PixelAddress32(x, y, 0, kFrameBw);
					if (Word32(sw[k], a) != want && sw_wrong++ < 3)
						ADD_FAILURE() << "software renderer at " << x << "," << y << ": " << std::hex << Word32(sw[k], a)
									  << ", the GS " << want;
					if (Word32(hw[k], a) != want && hw_wrong++ < 3)
						ADD_FAILURE() << "hardware renderer at " << x << "," << y << ": " << std::hex << Word32(hw[k], a)
									  << ", the GS " << want;
				}
			EXPECT_EQ(sw_wrong, 0) << "pixels of the software renderer unlike the GS";
			EXPECT_EQ(hw_wrong, 0) << "pixels of the hardware renderer unlike the GS";
		}
	}

	// ---- a region wrap mode at one mip level; a level of detail from Q ----

	// The texel a wrap mode makes of texel i of a level. The region's bounds at a level are level 0's
	// (held inside the texture) shifted right by the level.
	int WrapTexel(const LevelCase& c, int i, int level)
	{
		const u32 last = (1u << kTexSizeLog2) - 1;
		const int size = 1 << (kTexSizeLog2 - level);
		if (c.wrap == REPEAT)
			return i & (size - 1);
		if (c.wrap == CLAMP)
			return std::clamp(i, 0, size - 1);
		// The GS raises a coordinate below MINU to it, then lowers one above MAXU to that: a minimum
		// above the maximum clamps every coordinate to the maximum.
		if (c.wrap == REGION_CLAMP)
			return std::min(
				std::max(i, static_cast<int>(std::min(c.lo, last) >> level)), static_cast<int>(std::min(c.hi, last) >> level));
		return (i & static_cast<int>((c.lo & last) >> level)) | static_cast<int>((c.hi & last) >> level);
	}

	// The GS's level of detail in 1/65536 level, held to 0 .. MXL: K with LCM, else
	// (log2(1 / Q) << L) + K with the GS's log2 of Q, its exponent plus a polynomial in its mantissa,
	// in floats.
	int GsLod(const LevelCase& c)
	{
		const int top = static_cast<int>(c.mxl) << 16;
		const int k = static_cast<int>(CaseK(c) << 20) >> 8;
		if (c.lcm)
			return std::clamp(k, 0, top);
		u32 bits;
		std::memcpy(&bits, &c.q, 4);
		const float e = static_cast<float>((bits >> 23) & 0xFF) - 127.0f;
		u32 mbits = (bits & 0x7FFFFF) | 0x3F800000;
		float m;
		std::memcpy(&m, &mbits, 4);
		const float log2q = (m - 1.0f) * ((m * 0.204446f + -1.0491306f) * m + 2.2833028f) + e;
		const float lod = static_cast<float>(-(65536 << c.l)) * log2q + static_cast<float>(k);
		return static_cast<int>(std::max(std::min(lod, static_cast<float>(top)), 0.0f));
	}

	// The colour (without alpha) the GS reads from a level at a coordinate in 1/65536 texel of that
	// level: bilinear takes half a texel off and weighs the four texels in sixteenths, rounding every
	// step down.
	u32 LevelColour(const LevelCase& c, int level, const s64 (&coordinate)[2])
	{
		int texel[2], weight[2];
		for (int axis = 0; axis < 2; axis++)
		{
			const s64 u = coordinate[axis] - (c.linear ? 32768 : 0);
			texel[axis] = static_cast<int>(u >> 16);
			weight[axis] = c.linear ? static_cast<int>((u >> 12) & 15) : 0;
		}
		const auto read = [&](int du, int dv)
		{
			const int u = WrapTexel(c, texel[0] + du, level), v = WrapTexel(c, texel[1] + dv, level);
			return RandomWord(c.seed, GSLocalMemory::PixelAddress32(u, v, LevelBase(level), 1));
		};
		const u32 t00 = read(0, 0), t10 = read(1, 0), t01 = read(0, 1), t11 = read(1, 1);
		u32 out = 0;
		for (int shift = 0; shift < 24; shift += 8)
		{
			const auto ch = [&](u32 t) { return static_cast<int>((t >> shift) & 0xFF); };
			const auto lerp = [](int a, int b, int w) { return a + (((b - a) * w) >> 4); };
			const int top = lerp(ch(t00), ch(t10), weight[0]), bottom = lerp(ch(t01), ch(t11), weight[0]);
			out |= static_cast<u32>(lerp(top, bottom, weight[1])) << shift;
		}
		return out;
	}

	// The colour the GS draws at pixel (x, y): the coordinate shifted to the level of detail's level
	// (the nearest one, or the one below it when blending); blending, the next level read at half that
	// coordinate and mixed in by the level of detail's fraction in 1/32768 steps.
	u32 ModelColour(const LevelCase& c, int x, int y)
	{
		const int lod = GsLod(c);
		const int level = c.blend ? lod >> 16 : (lod + 32768) >> 16;
		const int fraction = c.blend ? lod & 0xFFFF : 0;
		s64 at[2], next[2];
		for (int axis = 0; axis < 2; axis++)
		{
			at[axis] = static_cast<s64>((c.start + kStep * ((axis == 0 ? x : y) - kFirst)) * 65536.0) >> level;
			next[axis] = at[axis] >> 1;
		}
		const u32 c0 = LevelColour(c, level, at);
		if (fraction == 0)
			return c0;
		const u32 c1 = LevelColour(c, level + 1, next);
		u32 out = 0;
		for (int shift = 0; shift < 24; shift += 8)
		{
			const int a = static_cast<int>((c0 >> shift) & 0xFF), b = static_cast<int>((c1 >> shift) & 0xFF);
			out |= static_cast<u32>(a + ((2 * (b - a) * (fraction >> 1)) >> 16)) << shift;
		}
		return out;
	}

	// Both renderers draw each case as the GS does, pixel for pixel.
	void ExpectTheGS(const std::vector<LevelCase>& cases, const char* (*describe)(const LevelCase&, char*, size_t))
	{
		std::vector<std::pair<u32, gstest::Gif>> items;
		for (const LevelCase& c : cases)
			items.emplace_back(c.seed, LevelStream(c));
		const long messages_before = MTLValidationMessageCount();
		const auto hw = RunWhole(GSRendererType::Metal, items);
		const auto sw = RunWhole(GSRendererType::SW, items);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
		for (size_t k = 0; k < cases.size(); k++)
		{
			const LevelCase& c = cases[k];
			char what[128];
			SCOPED_TRACE(describe(c, what, sizeof(what)));
			int sw_wrong = 0, hw_wrong = 0;
			for (int y = kFirst; y < kFirst + kPixels; y++)
				for (int x = kFirst; x < kFirst + kPixels; x++)
				{
					const u32 want = ModelColour(c, x, y) | (kColour & 0xFF000000u);
					const u32 a = GSLocalMemory::PixelAddress32(x, y, 0, kFrameBw);
					if (Word32(sw[k], a) != want && sw_wrong++ < 3)
						ADD_FAILURE() << "software renderer at " << x << "," << y << ": " << std::hex << Word32(sw[k], a)
									  << ", the GS " << want;
					if (Word32(hw[k], a) != want && hw_wrong++ < 3)
						ADD_FAILURE() << "hardware renderer at " << x << "," << y << ": " << std::hex << Word32(hw[k], a)
									  << ", the GS " << want;
				}
			EXPECT_EQ(sw_wrong, 0) << "pixels of the software renderer unlike the GS";
			EXPECT_EQ(hw_wrong, 0) << "pixels of the hardware renderer unlike the GS";
		}
	}

	// Region clamp and region repeat at levels 1 to 3, point sampled and bilinear, alone and blended
	// with the next level: both renderers read the texels the GS reads there, the coordinate running
	// from below the region to past it.
	TEST(GSPrimitiveLevels, ARegionWrapModeAtALevelTakesTheRegionShiftedToTheLevel)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		std::vector<LevelCase> cases;
		u32 seed = 3301;
		for (const u32 wrap : {REGION_CLAMP, REGION_REPEAT})
			for (const int level : {1, 2, 3})
				for (const bool linear : {false, true})
					for (const bool blend : {false, true})
					{
						// Clamp to 20..44; repeat with the mask 0x1B and the fixed bits 0x20. Neither
						// bound is a multiple of the levels' steps.
						LevelCase c{level, wrap, true, seed++, linear};
						c.lo = wrap == REGION_CLAMP ? 21 : 0x1B;
						c.hi = wrap == REGION_CLAMP ? 44 : 0x20;
						c.start = 8.5;
						c.mxl = 4;
						c.blend = blend;
						cases.push_back(c);
					}
		cases.push_back({2, REGION_CLAMP, false, seed++, true, 21, 44, 8.5, 4, true});
		// MINU and MINV above MAXU and MAXV.
		for (const int level : {0, 1})
			cases.push_back({level, REGION_CLAMP, true, seed++, false, 44, 21, 8.5, 4});
		ExpectTheGS(cases,
			[](const LevelCase& c, char* what, size_t size) -> const char*
			{
				std::snprintf(what, size, "level %d, %s, %s%s, %s", c.level,
					c.wrap == REGION_CLAMP ? "REGION_CLAMP" : "REGION_REPEAT", c.linear ? "bilinear" : "nearest",
					c.blend ? " with the next level" : "", c.fst ? "UV" : "S and T");
				return what;
			});
	}

	// A level of detail from Q blends two levels by its fraction, which L multiplies: the GS's log2 of
	// Q lies up to 0.003 from the true one, which 2^L = 8 makes a fraction 0.02 off. Q 0.875 lies where
	// the two are far apart (a level of detail of 1.559 against 1.541); MMIN NEAREST_MIPMAP_LINEAR and
	// LINEAR_MIPMAP_LINEAR, L 3 and 2.
	TEST(GSPrimitiveLevels, ALevelOfDetailFromQTakesTheGSsLog2OfQ)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		std::vector<LevelCase> cases;
		u32 seed = 3351;
		for (const u32 l : {3u, 2u})
			for (const bool linear : {false, true})
			{
				LevelCase c{0, REPEAT, false, seed++, linear};
				c.mxl = 4, c.blend = true, c.lcm = false, c.q = 0.875f, c.l = l;
				// L 2: K 0.75 brings the level of detail (1.14) off a whole level.
				c.k = l == 2 ? 12 : 0;
				cases.push_back(c);
			}
		ExpectTheGS(cases,
			[](const LevelCase& c, char* what, size_t size) -> const char*
			{
				std::snprintf(
					what, size, "Q %g, L %u, K %u, %s between levels", c.q, c.l, c.k, c.linear ? "bilinear" : "nearest");
				return what;
			});
	}

	// A level of detail from Q that lies a sixteenth or less below a half level takes the nearest
	// level, the one below: a sprite of constant Q (S and T), nearest levels, at 1.4375 and 2.4375
	// (K, Q 1) and at 2.478 (K 2.0625, Q 0.75).
	TEST(GSPrimitiveLevels, ALevelOfDetailJustBelowAHalfLevelTakesTheLevelBelow)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		std::vector<LevelCase> cases;
		u32 seed = 3361;
		for (const u32 wrap : {REPEAT, CLAMP})
			for (const u32 k : {23u, 39u})
			{
				LevelCase c{0, wrap, false, seed++};
				c.mxl = 4, c.lcm = false, c.k = k;
				cases.push_back(c);
			}
		LevelCase q{0, REPEAT, false, seed++};
		q.mxl = 4, q.lcm = false, q.k = 33, q.q = 0.75f;
		cases.push_back(q);
		ExpectTheGS(cases,
			[](const LevelCase& c, char* what, size_t size) -> const char*
			{
				std::snprintf(what, size, "%s, K %u, Q %g (GS level of detail %.5f)", c.wrap == REPEAT ? "REPEAT" : "CLAMP", c.k,
					c.q, GsLod(c) / 65536.0);
				return what;
			});
	}

	// ---- a depth beyond the depth format's range ----

	struct RangeCase
	{
		u32 type;
		u32 zpsm;
		u32 ztst;
		u32 z[3]; // every vertex's Z, each beyond the format's range
		u32 seed;
	};

	u32 FormatMax(u32 zpsm)
	{
		return zpsm == PSMZ24 ? 0xFFFFFFu : 0xFFFFu;
	}

	// The depth buffer's value at a pixel before the draw (an image transfer writes it): random, within
	// the format's range.
	u32 DepthBefore(const RangeCase& c, int x, int y)
	{
		return static_cast<u32>(MixAt(c.seed, static_cast<size_t>(y) * W + x)) & FormatMax(c.zpsm);
	}

	void RangeVertex(gstest::Gif& g, float x, float y, u32 z)
	{
		g.ad(GIF_A_D_REG_RGBAQ, u64(kColour) | (u64(0x3F800000u) << 32));
		g.ad(GIF_A_D_REG_XYZ2, u64(static_cast<u32>(x * 16.0f)) | (u64(static_cast<u32>(y * 16.0f)) << 16) | (u64(z) << 32));
	}

	gstest::Gif RangeStream(const RangeCase& c)
	{
		gstest::Gif g;
		const int bytes = c.zpsm == PSMZ24 ? 3 : 2;
		std::vector<u8> pixels(static_cast<size_t>(W) * H * bytes);
		for (int y = 0; y < H; y++)
			for (int x = 0; x < W; x++)
			{
				const u32 v = DepthBefore(c, x, y);
				std::memcpy(&pixels[(static_cast<size_t>(y) * W + x) * bytes], &v, bytes);
			}
		Upload(g, kZbp * 32, 1, c.zpsm, 0, 0, W, H, pixels.data(), pixels.size());
		g.ad(GIF_A_D_REG_PRMODECONT, 1);
		g.ad(GIF_A_D_REG_SCISSOR_1, (u64(W - 1) << 16) | (u64(H - 1) << 48));
		g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, kFrameBw));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(kZbp, c.zpsm, false));
		g.ad(GIF_A_D_REG_TEST_1, Test(c.ztst));
		g.ad(GIF_A_D_REG_PRIM, Prim(c.type));
		if (c.type == SPRITE)
		{
			RangeVertex(g, 3.0f, 3.0f, c.z[0]);
			RangeVertex(g, 61.0f, 61.0f, c.z[0]);
		}
		else
		{
			RangeVertex(g, 2.5f, 2.25f, c.z[0]);
			RangeVertex(g, 61.75f, 5.5f, c.z[1]);
			RangeVertex(g, 6.25f, 61.5f, c.z[2]);
		}
		return g;
	}

	u32 DepthWord(const std::vector<u8>& mem, int x, int y, u32 zpsm)
	{
		if (zpsm == PSMZ24)
			return Word32(mem, GSLocalMemory::PixelAddress32Z(x, y, kZbp * 32, 1));
		const u32 a = zpsm == PSMZ16 ? GSLocalMemory::PixelAddress16Z(x, y, kZbp * 32, 1)
									 : GSLocalMemory::PixelAddress16SZ(x, y, kZbp * 32, 1);
		u16 v;
		std::memcpy(&v, &mem[static_cast<size_t>(a & 0x1FFFFF) * 2], 2);
		return v;
	}

	// A sprite (one Z for the primitive) and a triangle (three Zs, interpolated) whose depth lies beyond
	// a 24- or 16-bit format write the format's largest value, under ZTST ALWAYS as under GEQUAL; a
	// 24-bit word keeps its top byte. Both renderers against the GS, word for word.
	TEST(GSPrimitiveLevels, ADepthBeyondItsFormatIsWrittenAsTheFormatsLargest)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		std::vector<RangeCase> cases;
		u32 seed = 528;
		for (const u32 zpsm : {PSMZ24, PSMZ16, PSMZ16S})
			for (const u32 type : {SPRITE, TRIANGLE})
				for (const u32 ztst : {ALWAYS, GEQUAL})
				{
					RangeCase c{type, zpsm, ztst, {0x7C5D003F, 0x02000000, 0x0123ABCD}, seed++};
					if (zpsm != PSMZ24)
						c.z[0] = 0x00515B3D, c.z[1] = 0x00020000;
					cases.push_back(c);
				}
		std::vector<std::pair<u32, gstest::Gif>> items;
		for (const RangeCase& c : cases)
			items.emplace_back(c.seed, RangeStream(c));
		const long messages_before = MTLValidationMessageCount();
		const auto hw = RunWhole(GSRendererType::Metal, items);
		const auto sw = RunWhole(GSRendererType::SW, items);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
		for (size_t k = 0; k < cases.size(); k++)
		{
			const RangeCase& c = cases[k];
			char what[96];
			std::snprintf(what, sizeof(what), "%s, format %x, ZTST %u", c.type == SPRITE ? "sprite" : "triangle", c.zpsm, c.ztst);
			SCOPED_TRACE(what);
			const u32 mask = FormatMax(c.zpsm);
			int covered = 0, sw_wrong = 0, hw_wrong = 0;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
				{
					// Covered: the software renderer wrote the frame there (the test passes everywhere).
					const u32 a = GSLocalMemory::PixelAddress32(x, y, 0, kFrameBw);
					const bool in = Word32(sw[k], a) == kColour && RandomWord(c.seed, a) != kColour;
					covered += in;
					const u32 want = in ? mask : DepthBefore(c, x, y);
					const u32 got_sw = DepthWord(sw[k], x, y, c.zpsm), got_hw = DepthWord(hw[k], x, y, c.zpsm);
					if ((got_sw & mask) != want && sw_wrong++ < 3)
						ADD_FAILURE() << "software renderer at " << x << "," << y << ": " << std::hex << got_sw << ", the GS "
									  << want;
					// The whole word: a 24-bit one keeps its top byte, as the software renderer does.
					if (((got_hw & mask) != want || got_hw != got_sw) && hw_wrong++ < 3)
						ADD_FAILURE() << "hardware renderer at " << x << "," << y << ": " << std::hex << got_hw << ", the GS "
									  << want << ", software renderer " << got_sw;
					if (in && Word32(hw[k], a) != kColour && hw_wrong++ < 3)
						ADD_FAILURE() << "hardware renderer left the frame at " << x << "," << y;
				}
			EXPECT_GT(covered, 1000) << "the primitive covers too little to show anything";
			EXPECT_EQ(sw_wrong, 0) << "pixels of the software renderer unlike the GS";
			EXPECT_EQ(hw_wrong, 0) << "pixels of the hardware renderer unlike the GS";
		}
	}
} // namespace
