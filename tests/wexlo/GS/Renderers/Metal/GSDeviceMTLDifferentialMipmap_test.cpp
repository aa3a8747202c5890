// Sprites at a fixed level of detail between two mip levels, filtered within each level and blended
// between them, drawn by the hardware renderer on the Metal device and by the software renderer, each
// checked pixel for pixel against the GS's own integer sums worked out here:
//
// - each level is read at its own texel coordinate: level l takes the pixel's U and V (in 1/16 texel
//   of level 0) shifted right by l;
// - bilinear within a level: the coordinate less half a texel, its integer part the top-left texel and
//   its four fraction bits the weight; per channel a + (((b - a) x w) >> 4), across then down;
//   nearest within a level: the texel the coordinate lies in;
// - between levels l and l + 1 with the level of detail's four fraction bits f:
//   c0 + (((c1 - c0) x f) >> 4).
// All shifts are arithmetic (rounding down).

#include "demo/demo_program.h"
#include "tests/wexlo/GS/Renderers/Metal/GSDifferentialHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
	using namespace gsdiff;

	constexpr u32 TEX_BP = 0x3000; // level l at TEX_BP + 512 l: 16 pages each

	struct Level
	{
		int w, h;
		std::vector<u32> texels; // rows of w
	};

	struct Mipmapped
	{
		const char* what;
		u32 tw, th, tbw;
		bool pattern; // every texel differs; else the demo's four flat quadrants per level
		u32 mxl;
		int k;    // TEX1.K, 1/16
		u32 mmin; // 3 nearest in a level, 5 bilinear; both blend two levels
		bool repeat;
		int u0, v0;         // sixteenths of a texel at the sprite's top-left pixel
		int du, dv;         // sixteenths a pixel
		int x0 = 0, y0 = 0; // the sprite's top-left pixel; it is 64 x 64
		// Per channel, for the hardware renderer: a draw that reads one level is filtered by the
		// sampler, whose weights are finer than sixteenths.
		int hw_tolerance = 0;
		// Above 0: the coordinates go as S and T with this Q (a fixed level must not depend on it), half
		// a sixteenth past the place the GS reads so that a float's last bits cannot move it.
		float q = 0;
		// Sixteenths the far corner falls short of 64 whole steps: a pixel then steps (64 du - short_by)
		// / 64 sixteenths, and some pixels lie a 64th of a sixteenth short of a whole one.
		int short_by = 0;
	};

	// The pixel's coordinate on an axis, in sixteenths of a level-0 texel.
	int At(int c0, int d, int short_by, int pixel)
	{
		return c0 + pixel * (W * d - short_by) / W;
	}

	std::vector<Level> Levels(const Mipmapped& m)
	{
		std::vector<Level> levels;
		for (u32 l = 0; l <= m.mxl; l++)
		{
			Level lv{1 << (m.tw - l), 1 << (m.th - l), {}};
			for (int y = 0; y < lv.h; y++)
				for (int x = 0; x < lv.w; x++)
				{
					if (!m.pattern)
					{
						lv.texels.push_back(jxo::demo::mipTexel(l, static_cast<u32>(x), static_cast<u32>(y)));
						continue;
					}
					// Neighbours far apart in every channel; alphas at or below 0x80.
					const u32 r = static_cast<u32>(x * 37 + y * 11 + static_cast<int>(l) * 90) & 0xFF;
					const u32 g = static_cast<u32>(x * 5 + y * 53 + static_cast<int>(l) * 40) & 0xFF;
					const u32 b = static_cast<u32>((x ^ y) * 23 + static_cast<int>(l) * 150) & 0xFF;
					const u32 a = 0x10 + (static_cast<u32>(x + 2 * y + static_cast<int>(l) * 7) % 0x70);
					lv.texels.push_back(Colour(r, g, b, a));
				}
			levels.push_back(std::move(lv));
		}
		return levels;
	}

	using Rgba4 = std::array<int, 4>;

	Rgba4 Channels(u32 c)
	{
		return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), int(c >> 24)};
	}

	Rgba4 Lerp(const Rgba4& a, const Rgba4& b, int w)
	{
		Rgba4 r;
		for (int i = 0; i < 4; i++)
			r[i] = a[i] + (((b[i] - a[i]) * w) >> 4);
		return r;
	}

	// One level read at (u, v), sixteenths of its own texels.
	Rgba4 SampleLevel(const Level& lv, int u, int v, bool bilinear, bool repeat)
	{
		const auto wrap = [&](int i, int n) { return repeat ? (i & (n - 1)) : std::clamp(i, 0, n - 1); };
		const auto texel = [&](int i, int j)
		{ return Channels(lv.texels[static_cast<size_t>(wrap(j, lv.h) * lv.w + wrap(i, lv.w))]); };
		if (!bilinear)
			return texel(u >> 4, v >> 4);
		const int a = u - 8, b = v - 8;
		const int i = a >> 4, j = b >> 4, uf = a & 15, vf = b & 15;
		return Lerp(Lerp(texel(i, j), texel(i + 1, j), uf), Lerp(texel(i, j + 1), texel(i + 1, j + 1), uf), vf);
	}

	// What the GS writes at a pixel whose level-0 coordinate is (u, v) in sixteenths.
	u32 Reference(const Mipmapped& m, const std::vector<Level>& levels, int u, int v)
	{
		const int lod = std::clamp(m.k, 0, static_cast<int>(m.mxl) * 16);
		const int l = lod >> 4, f = lod & 15;
		const bool bilinear = (m.mmin & 4) != 0;
		Rgba4 c = SampleLevel(levels[static_cast<size_t>(l)], u >> l, v >> l, bilinear, m.repeat);
		if (f != 0)
			c = Lerp(c, SampleLevel(levels[static_cast<size_t>(l + 1)], u >> (l + 1), v >> (l + 1), bilinear, m.repeat), f);
		return Colour(static_cast<u32>(c[0]), static_cast<u32>(c[1]), static_cast<u32>(c[2]), static_cast<u32>(c[3]));
	}

	const Mipmapped* g_case = nullptr;

	// The levels uploaded, then the case's sprite decalled over 64 x 64 pixels.
	void Stream(gstest::Gif& g)
	{
		const Mipmapped& m = *g_case;
		const std::vector<Level> levels = Levels(m);
		for (u32 l = 0; l <= m.mxl; l++)
		{
			const Level& lv = levels[l];
			Upload(g, TEX_BP + 512 * l, m.tbw, 0x00, 0, 0, static_cast<u32>(lv.w), static_cast<u32>(lv.h), lv.texels.data(),
				lv.texels.size() * 4);
		}
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		u64 miptbp1 = 0;
		for (u32 l = 1; l <= m.mxl; l++)
			miptbp1 |= (u64(TEX_BP + 512 * l) | (u64(m.tbw) << 14)) << (20 * (l - 1));
		g.ad(GIF_A_D_REG_MIPTBP1_1, miptbp1);
		g.ad(GIF_A_D_REG_CLAMP_1, m.repeat ? 0 : (1 | (1ull << 2)));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(TEX_BP, m.tbw, 0x00, m.tw, m.th, 1));
		// LCM, MXL, MMAG linear, MMIN, K.
		g.ad(GIF_A_D_REG_TEX1_1,
			1 | (u64(m.mxl) << 2) | (1ull << 5) | (u64(m.mmin) << 6) | (u64(static_cast<u32>(m.k) & 0xFFF) << 32));
		g.prim(Prim(6, false, true, false, false, m.q == 0));
		const auto corner = [&](int u, int v)
		{
			if (m.q == 0)
			{
				g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
				g.ad(GIF_A_D_REG_UV, u64(u) | (u64(v) << 16));
				return;
			}
			const float s = (static_cast<float>(u) + 0.5f) / static_cast<float>(16 << m.tw) * m.q;
			const float t = (static_cast<float>(v) + 0.5f) / static_cast<float>(16 << m.th) * m.q;
			u32 sb, tb, qb;
			std::memcpy(&sb, &s, 4);
			std::memcpy(&tb, &t, 4);
			std::memcpy(&qb, &m.q, 4);
			g.ad(GIF_A_D_REG_ST, sb | (u64(tb) << 32));
			g.ad(GIF_A_D_REG_RGBAQ, 0x80808080ull | (u64(qb) << 32));
		};
		corner(m.u0, m.v0);
		g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(m.x0), static_cast<float>(m.y0)));
		corner(m.u0 + W * m.du - m.short_by, m.v0 + H * m.dv - m.short_by);
		g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(m.x0 + W), static_cast<float>(m.y0 + H)));
		g.ad(GIF_A_D_REG_CLAMP_1, 0);
		g.ad(GIF_A_D_REG_TEX1_1, 0);
	}

	const Mipmapped kCases[] = {
		// The demo's quad: its texture, its place and mapping (half a texel a pixel), level of detail 0.5.
		{"the demo's quad", 5, 5, 1, false, 1, 8, 5, false, 0, 0, 8, 8, 20, 20},
		{"halfway, every texel different", 5, 5, 1, true, 1, 8, 5, false, 0, 0, 8, 8},
		{"halfway, away from the frame's corner", 5, 5, 1, true, 1, 8, 5, false, 0, 0, 8, 8, 37, 51},
		// Offsets that put the two levels' texel boundaries apart, odd sixteenths that halve unevenly.
		{"a quarter of the way, offset", 5, 5, 1, true, 1, 4, 5, false, 4, 12, 8, 8},
		{"13/16 of the way, odd sixteenths", 5, 5, 1, true, 1, 13, 5, false, 1, 3, 7, 9, 5, 9},
		{"between levels 1 and 2", 5, 5, 1, true, 2, 20, 5, false, 3, 5, 8, 8, 11, 3},
		// A level of detail past the last level reads that level alone.
		{"past the last level", 5, 5, 1, true, 1, 24, 5, false, 4, 4, 8, 8, 0, 0, 2},
		{"repeat, one texel a pixel", 5, 5, 1, true, 1, 8, 5, true, 16 * 16 + 4, 8, 16, 16},
		{"32 x 16 in a 128-wide buffer", 5, 4, 2, true, 1, 12, 5, false, 2, 6, 8, 4},
		{"nearest within the levels", 5, 5, 1, true, 1, 8, 3, false, 4, 4, 8, 8},
		// Steps of 509/64 sixteenths: pixel 43 lies a 64th of a sixteenth short of sixteenth 342 and reads
		// 341, whatever the interpolated coordinate's last bits.
		{"steps short of whole sixteenths", 5, 5, 1, true, 1, 8, 5, false, 0, 0, 8, 8, 0, 0, 0, 0, 3},
		// Far along a 1024-wide texture, where a float holds the coordinate with the fewest bits below a
		// sixteenth.
		{"1024 wide, far along", 10, 3, 16, true, 1, 8, 5, false, 15777, 5, 9, 1, 3, 1},
		// S, T and Q: the fixed level is K whatever Q says.
		{"S and T over a Q of 0.5", 5, 5, 1, true, 1, 8, 5, false, 4, 12, 8, 8, 9, 13, 0, 0.5f},
	};

	// The frame pixels of one renderer's memory further than `tolerance` from the GS's in a channel;
	// the first few are named.
	int Wrong(const Mipmapped& m, const std::vector<u8>& mem, const char* renderer, int tolerance)
	{
		const std::vector<Level> levels = Levels(m);
		int wrong = 0, largest = 0;
		for (int y = m.y0; y < m.y0 + H; y++)
			for (int x = m.x0; x < m.x0 + W; x++)
			{
				const int u = At(m.u0, m.du, m.short_by, x - m.x0), v = At(m.v0, m.dv, m.short_by, y - m.y0);
				const u32 want = Reference(m, levels, u, v), got = FrameAt(mem, x, y);
				if (ChannelDifference(got, want) <= tolerance)
					continue;
				largest = std::max(largest, ChannelDifference(got, want));
				if (wrong++ < 3)
					ADD_FAILURE() << renderer << " pixel " << x << "," << y << " (U " << u << ", V " << v << "): " << std::hex
								  << got << ", the GS " << want;
			}
		if (wrong)
			std::printf("%s, %s: %d pixels differ, by up to %d\n", m.what, renderer, wrong, largest);
		return wrong;
	}

	TEST(GSDeviceMTLDifferentialMipmap, BothRenderersBlendTwoLevelsAsTheGSDoes)
	{
		if (!MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const WexloConfig::GSOptions saved = GSConfig;
		const long messages_before = MTLValidationMessageCount();
		for (const Mipmapped& m : kCases)
		{
			SCOPED_TRACE(m.what);
			g_case = &m;
			const Case c{m.what, Stream, 0, 0, false};
			const std::vector<u8> hw = Draw(c, GSRendererType::Metal, MakeHW);
			const std::vector<u8> sw = Draw(c, GSRendererType::SW, MakeSW);
			ASSERT_FALSE(hw.empty());
			ASSERT_FALSE(sw.empty());
			EXPECT_EQ(Wrong(m, sw, "software", 0), 0);
			EXPECT_EQ(Wrong(m, hw, "hardware", m.hw_tolerance), 0);
		}
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
		GSConfig = saved;
	}

	// A level of detail from Q per pixel (LCM 0) that runs past the last level inside one draw: a
	// 64 x 64 quad of two triangles whose Q falls from q0 on its left edge to q1 on its right, so that
	// its left part blends the two last levels and its right part lies past MXL. Each level is one flat
	// colour, so what a pixel reads depends on its level of detail alone: past MXL the GS reads level MXL
	// and nothing else. Some channels of level MXL lie above those of the level before it and some
	// below, one a single step above.
	struct PastLastLevel
	{
		const char* what;
		u32 mxl;
		int k;    // TEX1.K, 1/16
		u32 l;    // TEX1.L
		u32 mmin; // 3 nearest in a level, 5 bilinear; both blend two levels
		float q0, q1;
	};

	const PastLastLevel kPastCases[] = {
		{"past level 1, bilinear", 1, 0, 0, 5, 1.0f, 0.125f},
		{"past level 1, nearest", 1, 0, 0, 3, 1.0f, 0.125f},
		{"past level 2, K 0.5 and L 1", 2, 8, 1, 5, 1.0f, 0.25f},
	};

	u32 FlatLevel(u32 l)
	{
		return l == 0 ? Colour(200, 30, 90, 0x30) : l == 1 ? Colour(40, 200, 91, 0x50) : Colour(120, 230, 92, 0x48);
	}

	// The GS's level of detail at an S/T/Q pixel: log2(1 / Q) x 2^L + K.
	double LevelOfDetail(const PastLastLevel& m, double q)
	{
		return -std::log2(q) * static_cast<double>(1 << m.l) + m.k / 16.0;
	}

	const PastLastLevel* g_past = nullptr;

	void PastStream(gstest::Gif& g)
	{
		const PastLastLevel& m = *g_past;
		constexpr u32 tw = 5;
		for (u32 l = 0; l <= m.mxl; l++)
		{
			const std::vector<u32> texels(static_cast<size_t>(1u << (2 * (tw - l))), FlatLevel(l));
			Upload(g, TEX_BP + 512 * l, 1, 0x00, 0, 0, 1u << (tw - l), 1u << (tw - l), texels.data(), texels.size() * 4);
		}
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		u64 miptbp1 = 0;
		for (u32 l = 1; l <= m.mxl; l++)
			miptbp1 |= (u64(TEX_BP + 512 * l) | (1ull << 14)) << (20 * (l - 1));
		g.ad(GIF_A_D_REG_MIPTBP1_1, miptbp1);
		g.ad(GIF_A_D_REG_CLAMP_1, 1 | (1ull << 2));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(TEX_BP, 1, 0x00, tw, tw, 1));
		// LCM 0, MXL, MMAG linear, MMIN, L, K.
		g.ad(GIF_A_D_REG_TEX1_1,
			(u64(m.mxl) << 2) | (1ull << 5) | (u64(m.mmin) << 6) | (u64(m.l) << 19) | (u64(static_cast<u32>(m.k) & 0xFFF) << 32));
		g.prim(Prim(4, false, true, false, false, false));
		const auto vertex = [&](int x, int y, float q)
		{
			const float s = 0.25f * q;
			u32 sb, qb;
			std::memcpy(&sb, &s, 4);
			std::memcpy(&qb, &q, 4);
			g.ad(GIF_A_D_REG_ST, sb | (u64(sb) << 32));
			g.ad(GIF_A_D_REG_RGBAQ, 0x80808080ull | (u64(qb) << 32));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(x), static_cast<float>(y)));
		};
		vertex(0, 0, m.q0);
		vertex(W, 0, m.q1);
		vertex(0, H, m.q0);
		vertex(W, H, m.q1);
		g.ad(GIF_A_D_REG_CLAMP_1, 0);
		g.ad(GIF_A_D_REG_TEX1_1, 0);
	}

	// Pixels of one renderer's frame that break the GS's rule: a pixel whose level of detail is past
	// MXL (over the whole pixel, with a margin for the renderers' log2) must be level MXL's colour
	// exactly; every other pixel must lie, channel by channel, between the colours of the two levels its
	// level of detail falls between. Gives the number of pixels of each kind through `past`.
	int PastWrong(const PastLastLevel& m, const std::vector<u8>& mem, const char* renderer, int& past)
	{
		const u32 last = FlatLevel(m.mxl);
		int wrong = 0;
		past = 0;
		for (int x = 0; x < W; x++)
		{
			// Q is linear across the quad's width; the pixel covers [x, x + 1].
			const auto q_at = [&](double px) { return m.q0 + (m.q1 - m.q0) * px / W; };
			const double lod_lo = std::min(LevelOfDetail(m, q_at(x)), LevelOfDetail(m, q_at(x + 1)));
			const double lod_hi = std::max(LevelOfDetail(m, q_at(x)), LevelOfDetail(m, q_at(x + 1)));
			const bool is_past = lod_lo > m.mxl + 0.01;
			const int l0 = std::clamp(static_cast<int>(std::floor(lod_lo - 0.01)), 0, static_cast<int>(m.mxl));
			const int l1 = std::clamp(static_cast<int>(std::ceil(lod_hi + 0.01)), 0, static_cast<int>(m.mxl));
			for (int y = 0; y < H; y++)
			{
				const u32 got = FrameAt(mem, x, y);
				bool bad;
				if (is_past)
				{
					past++;
					bad = got != last;
				}
				else
				{
					bad = false;
					for (int i = 0; i < 32; i += 8)
					{
						int lo = 255, hi = 0;
						for (int l = l0; l <= l1; l++)
						{
							lo = std::min(lo, static_cast<int>((FlatLevel(static_cast<u32>(l)) >> i) & 0xFF));
							hi = std::max(hi, static_cast<int>((FlatLevel(static_cast<u32>(l)) >> i) & 0xFF));
						}
						const int c = static_cast<int>((got >> i) & 0xFF);
						bad |= c < lo || c > hi;
					}
				}
				if (bad && wrong++ < 3)
					ADD_FAILURE() << renderer << " pixel " << x << "," << y << (is_past ? " (past MXL)" : "") << ": " << std::hex
								  << got << (is_past ? ", the GS " : ", outside the levels' colours, last level ") << last;
			}
		}
		if (wrong)
			std::printf("%s, %s: %d pixels wrong\n", m.what, renderer, wrong);
		return wrong;
	}

	TEST(GSDeviceMTLDifferentialMipmap, PerPixelLevelPastTheLastLevelReadsThatLevelAlone)
	{
		if (!MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const WexloConfig::GSOptions saved = GSConfig;
		const long messages_before = MTLValidationMessageCount();
		for (const PastLastLevel& m : kPastCases)
		{
			SCOPED_TRACE(m.what);
			g_past = &m;
			const Case c{m.what, PastStream, 0, 0, false};
			const std::vector<u8> hw = Draw(c, GSRendererType::Metal, MakeHW);
			const std::vector<u8> sw = Draw(c, GSRendererType::SW, MakeSW);
			ASSERT_FALSE(hw.empty());
			ASSERT_FALSE(sw.empty());
			int past_sw = 0, past_hw = 0;
			EXPECT_EQ(PastWrong(m, sw, "software", past_sw), 0);
			EXPECT_EQ(PastWrong(m, hw, "hardware", past_hw), 0);
			// Both parts of the quad are there: pixels past MXL and pixels before it.
			EXPECT_GT(past_sw, 0);
			EXPECT_LT(past_sw, W * H);
		}
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
		GSConfig = saved;
	}
} // namespace
