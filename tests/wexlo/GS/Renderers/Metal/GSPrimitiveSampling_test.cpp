// Texture reads of single primitives: a point-sampled pixel reads the texel holding the coordinate
// interpolated there, cut down to a whole texel (a coordinate a hair short of a texel's edge stays in
// the texel before); a bilinear one weighs its four texels in sixteenths, as the GS does.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

namespace
{
	using namespace primdiff;

	// Floor of a / b for b > 0.
	s64 FloorDiv(s64 a, s64 b)
	{
		return a >= 0 ? a / b : -((-a + b - 1) / b);
	}

	// A vertex's coordinate on one axis in 1/65536 texel: 10.4 with FST, else the case's S or T (the
	// stream's S/Q or T/Q) times the texture's size, which the cases below choose to be a whole number
	// of those steps.
	s64 Coordinate(const DrawCase& c, const Vertex& v, int axis)
	{
		if (c.fst)
			return s64{axis == 0 ? v.u : v.v} << 12;
		const double t = std::ldexp(static_cast<double>(axis == 0 ? v.s : v.t), (axis == 0 ? c.tw : c.th) + 16);
		EXPECT_EQ(t, std::floor(t)) << "a coordinate finer than the test's steps";
		return static_cast<s64>(t);
	}

	// The whole texel of the coordinate interpolated at pixel p along one axis of a sprite, exact.
	int ExactSpriteTexel(const DrawCase& c, int p, int axis)
	{
		const Vertex& a = c.v[0];
		const Vertex& b = c.v[1];
		const s64 p0 = axis == 0 ? a.x : a.y, p1 = axis == 0 ? b.x : b.y;
		const s64 c0 = Coordinate(c, a, axis), c1 = Coordinate(c, b, axis);
		s64 steps = c0 * (p1 - p0) + (16 * p - p0) * (c1 - c0);
		s64 per_texel = 65536 * (p1 - p0);
		if (per_texel < 0)
			steps = -steps, per_texel = -per_texel;
		return static_cast<int>(FloorDiv(steps, per_texel));
	}

	// A decal sprite of a 32-bit texture without its alpha: each covered pixel holds its texel's colour
	// and the vertex's alpha.
	DrawCase DecalSprite(Vertex a, Vertex b)
	{
		DrawCase c;
		c.seed = 16;
		c.type = 6;
		c.tme = true;
		c.tpsm = 0;
		c.tw = 4;
		c.th = 6;
		c.tfx = 1;
		a.rgba = b.rgba = 0x4DCFF032;
		c.v[0] = a;
		c.v[1] = b;
		return c;
	}

	// The same with a texture of 2^tw x 2^th texels.
	DrawCase Sized(DrawCase c, u32 tw, u32 th)
	{
		c.tw = tw;
		c.th = th;
		return c;
	}

	// The same with S and T given as the bits of their floats (for Q 1; a form may scale them by its Q).
	struct StqCorner
	{
		u16 x, y;
		u32 s, t;
	};
	DrawCase StqSprite(u32 seed, u32 tw, u32 th, StqCorner a, StqCorner b)
	{
		DrawCase c = DecalSprite({a.x, a.y, 0, 0, 0}, {b.x, b.y, 0, 0, 0});
		c.seed = seed;
		c.tw = tw;
		c.th = th;
		c.fst = false;
		std::memcpy(&c.v[0].s, &a.s, 4);
		std::memcpy(&c.v[0].t, &a.t, 4);
		std::memcpy(&c.v[1].s, &b.s, 4);
		std::memcpy(&c.v[1].t, &b.t, 4);
		return c;
	}

	struct Form
	{
		const char* what;
		DrawCase draw;
		float q = 1.0f; // every vertex's Q, its S and T scaled by it so that S/Q and T/Q stay the case's
	};

	// The case's stream with Q other than 1: Q a power of two keeps S/Q and T/Q exact.
	gstest::Gif StreamWithQ(const Form& f)
	{
		gstest::Gif g;
		u32 qbits;
		std::memcpy(&qbits, &f.q, 4);
		for (auto [reg, v] : Packet(f.draw))
		{
			if (reg == GIF_A_D_REG_RGBAQ)
				v = (v & 0xFFFFFFFFull) | (u64(qbits) << 32);
			else if (reg == GIF_A_D_REG_ST)
			{
				float st[2];
				std::memcpy(st, &v, 8);
				st[0] *= f.q;
				st[1] *= f.q;
				std::memcpy(&v, st, 8);
			}
			g.ad(reg, v);
		}
		return g;
	}

	TEST(GSPrimitiveSampling, PointSampledSpritesReadTheTexelOfTheExactCoordinate)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const Form forms[] = {
			// Row 48 interpolates V to 1727.986 sixteenths: 1/1100 of a texel short of texel 108.
			{"drawn right to left and bottom to top, V short of a texel on a row",
				DecalSprite({0x171, 0x373, 0, 0xC2, 0x791}, {0x86, 0x3D, 0, 0x116, 0x1BB})},
			// U steps 991/992 of a texel a pixel: pixel 1 + k falls k/992 of a texel short of texel k.
			{"U short of a texel on the first columns", DecalSprite({16, 8 * 16, 0, 0, 0}, {1008, 40 * 16, 0, 991, 32 * 16})},
			// Texel for pixel: every pixel centre lies on a texel's edge and takes the texel after it.
			{"a texel a pixel", DecalSprite({8 * 16, 8 * 16, 0, 0, 0}, {40 * 16, 40 * 16, 0, 32 * 16, 32 * 16})},
			// U steps 105/51 of a texel a pixel from 7/16 at x = 38.8125: column 42 lies exactly on the
			// edge of texel 7 (a step truncated to 16.16 falls short of it).
			{"a column on a texel's edge with an uneven step",
				DecalSprite({0x26D, 0x2B6, 0, 0x07, 0xD8}, {0x339, 0x195, 0, 0x1AB, 0xD1})},
			// U steps 24.86 texels a pixel from 45.0 at x = 29: column 29 lies on the edge of texel 45, and
			// the host's interpolation, anchored at the target's origin, loses more than a small push.
			{"a column on a texel's edge at about 25 texels a pixel",
				Sized(DecalSprite({0x1D0, 0x40E, 0, 0x2D0, 0xD2}, {0x1EC, 0x320, 0, 0x588, 0x53D}), 6, 6)},
			// 27.5 texels a pixel, a step a float holds exactly, from U 5 at x = 33 over 5 pixels: every
			// other column lies on a texel's edge, the rest halfway between.
			{"columns on texels' edges at 27.5 texels a pixel",
				Sized(DecalSprite({0x210, 7 * 16, 0, 0x50, 0}, {0x260, 30 * 16, 0, 0x8E8, 23 * 16}), 8, 5)},
			// S from 0.7227 to 0.0254 of 64 texels over 19.125 pixels: every third column from 47
			// lies exactly on a texel's edge (U = 6, 13, 20, ...).
			{"S and T, drawn right to left, columns on texels' edges",
				StqSprite(123111, 6, 5, {0x404, 0x116, 0x3F390000, 0x3E8A0000}, {0x2D2, 0x145, 0x3CD00000, 0x3FBCE000})},
			{"S and T, drawn left to right and bottom to top",
				StqSprite(136482, 6, 6, {0x8D, 0x25A, 0x3ECE0000, 0x3F946000}, {0x3B7, 0x31C, 0x3D500000, 0x3F5FC000})},
			// The same edges with S, T and Q scaled by 64: the push past an edge is divided by Q with them, so
			// it must be Q times the step.
			{"S and T with Q 64, columns on texels' edges",
				StqSprite(123111, 6, 5, {0x404, 0x116, 0x3F390000, 0x3E8A0000}, {0x2D2, 0x145, 0x3CD00000, 0x3FBCE000}), 64.0f},
		};
		std::vector<DrawCase> cases;
		for (const Form& f : forms)
			cases.push_back(f.draw);
		const std::vector<Form> items(std::begin(forms), std::end(forms));
		const auto seed_of = [](const Form& f) { return f.draw.seed; };
		const auto hw = primdiff::RunStreams(GSRendererType::Metal, items, seed_of, StreamWithQ);
		const auto sw = primdiff::RunStreams(GSRendererType::SW, items, seed_of, StreamWithQ);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		std::vector<u8> mem(GSLocalMemory::m_vmsize);
		for (size_t i = 0; i < cases.size(); i++)
		{
			const DrawCase& c = cases[i];
			SCOPED_TRACE(testing::Message() << forms[i].what << "\n" << Describe(c));
			FillMemory(mem, c.seed);
			const Vertex& a = c.v[0];
			const Vertex& b = c.v[1];
			const int left = (std::min(a.x, b.x) + 15) / 16, right = std::min(W, (std::max(a.x, b.x) + 15) / 16);
			const int top = (std::min(a.y, b.y) + 15) / 16, bottom = std::min(H, (std::max(a.y, b.y) + 15) / 16);
			int wrong_hw = 0, wrong_sw = 0;
			for (int y = top; y < bottom; y++)
				for (int x = left; x < right; x++)
				{
					const int u = ExactSpriteTexel(c, x, 0) & ((1 << c.tw) - 1);
					const int v = ExactSpriteTexel(c, y, 1) & ((1 << c.th) - 1);
					u32 texel;
					std::memcpy(&texel, &mem[static_cast<size_t>(GSLocalMemory::PixelAddress32(u, v, kTexBp, 1)) * 4], 4);
					const u32 want = (texel & 0xFFFFFF) | (a.rgba & 0xFF000000u);
					if (Pixel(hw[i], x, y, 0) != want && wrong_hw++ == 0)
						ADD_FAILURE() << "hardware renderer at " << x << "," << y << " (texel " << u << "," << v
									  << "): " << std::hex << Pixel(hw[i], x, y, 0) << ", not " << want;
					if (Pixel(sw[i], x, y, 0) != want && wrong_sw++ == 0)
						ADD_FAILURE() << "software renderer at " << x << "," << y << " (texel " << u << "," << v
									  << "): " << std::hex << Pixel(sw[i], x, y, 0) << ", not " << want;
				}
			EXPECT_EQ(wrong_hw, 0);
			EXPECT_EQ(wrong_sw, 0);
			const Verdict verdict = Judge(c, hw[i], sw[i]);
			EXPECT_EQ(verdict.outcome, Outcome::Exact)
				<< verdict.pixels << " pixels differ, first at " << verdict.x << "," << verdict.y;
		}
	}

	// The whole texel of the coordinate interpolated at pixel (px, py) of a triangle (12.4 positions,
	// 10.4 coordinates `u` of its three vertices), exact.
	int ExactTexel(int px, int py, const Vertex (&v)[3], u16 Vertex::*u)
	{
		const s64 x0 = v[0].x, y0 = v[0].y;
		const s64 d = (v[1].x - x0) * (v[2].y - y0) - (v[2].x - x0) * (v[1].y - y0);
		const s64 n1 = (16 * px - x0) * (v[2].y - y0) - (v[2].x - x0) * (16 * py - y0);
		const s64 n2 = (v[1].x - x0) * (16 * py - y0) - (16 * px - x0) * (v[1].y - y0);
		s64 sixteenths = v[0].*u * d + n1 * (v[1].*u - v[0].*u) + n2 * (v[2].*u - v[0].*u);
		s64 per_texel = 16 * d;
		if (per_texel < 0)
			sixteenths = -sixteenths, per_texel = -per_texel;
		return static_cast<int>(FloorDiv(sixteenths, per_texel));
	}

	// A point-sampled triangle reads, at every pixel it draws, the texel of the exact coordinate: a
	// coordinate a hair short of a texel's edge stays in the texel before, one on the edge takes the
	// texel after it. The software renderer's float set-up lands a hair short of the edge at pixel
	// 20,12 of the second and reads texel 25 there, so only the hardware renderer is held to it.
	TEST(GSPrimitiveSampling, PointSampledTrianglesReadTheTexelOfTheExactCoordinate)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const auto triangle = [](u32 seed, u32 tw, u32 th, Vertex a, Vertex b, Vertex c)
		{
			DrawCase d = DecalSprite(a, b);
			d.seed = seed;
			d.type = 3;
			d.tw = tw;
			d.th = th;
			d.v[2] = c;
			d.v[2].rgba = d.v[0].rgba;
			return d;
		};
		struct Triangle
		{
			const char* what;
			DrawCase draw;
			bool software_exact;
		};
		const Triangle forms[] = {
			{"U 1/4528 of a texel short of texel 8 at pixel 45,24",
				triangle(19, 3, 4, {0xF0, 0x2D0, 0, 0x73, 0x72}, {0x360, 0xA0, 0, 0xB4, 0xD5}, {0x310, 0x1D0, 0, 0x51, 0x1CF}),
				true},
			{"U on the edge of texel 26 at pixel 20,12",
				triangle(146, 5, 6, {0x90, 0x60, 0, 0xFD, 0x722}, {0x330, 0x30, 0, 0x3BF, 0x683}, {0xB0, 0x210, 0, 0xC7, 0x510}),
				false},
		};
		std::vector<DrawCase> cases;
		for (const Triangle& f : forms)
			cases.push_back(f.draw);
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		std::vector<u8> mem(GSLocalMemory::m_vmsize);
		for (size_t i = 0; i < cases.size(); i++)
		{
			const DrawCase& c = cases[i];
			SCOPED_TRACE(testing::Message() << forms[i].what << "\n" << Describe(c));
			FillMemory(mem, c.seed);
			int drawn = 0, wrong_hw = 0, wrong_sw = 0;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
				{
					if (Pixel(sw[i], x, y, 0) == Pixel(mem, x, y, 0) && Pixel(hw[i], x, y, 0) == Pixel(mem, x, y, 0))
						continue;
					drawn++;
					const int u = ExactTexel(x, y, c.v, &Vertex::u) & ((1 << c.tw) - 1);
					const int v = ExactTexel(x, y, c.v, &Vertex::v) & ((1 << c.th) - 1);
					u32 texel;
					std::memcpy(&texel, &mem[static_cast<size_t>(GSLocalMemory::PixelAddress32(u, v, kTexBp, 1)) * 4], 4);
					const u32 want = (texel & 0xFFFFFF) | (c.v[0].rgba & 0xFF000000u);
					if (Pixel(hw[i], x, y, 0) != want && wrong_hw++ == 0)
						ADD_FAILURE() << "hardware renderer at " << x << "," << y << " (texel " << u << "," << v
									  << "): " << std::hex << Pixel(hw[i], x, y, 0) << ", not " << want;
					if (Pixel(sw[i], x, y, 0) != want && wrong_sw++ == 0 && forms[i].software_exact)
						ADD_FAILURE() << "software renderer at " << x << "," << y << " (texel " << u << "," << v
									  << "): " << std::hex << Pixel(sw[i], x, y, 0) << ", not " << want;
				}
			EXPECT_GT(drawn, 250) << "each triangle covers some 280 pixels or more";
			EXPECT_EQ(wrong_hw, 0);
			if (forms[i].software_exact)
			{
				EXPECT_EQ(wrong_sw, 0);
			}
		}
	}

	// Bilinear reads of a texture of random texels (sharp contrast everywhere): the GS's weights in
	// sixteenths, rounded down at each step, against which finer weights move a result by up to 15.
	TEST(GSPrimitiveSampling, BilinearReadsWeighTexelsInSixteenthsAsTheGSDoes)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const auto bilinear = [](DrawCase c)
		{
			c.linear = true;
			return c;
		};
		DrawCase stq = DecalSprite({0x3C0, 0xC0, 0, 0, 0}, {0x150, 0x60, 0, 0, 0});
		stq.seed = 18;
		stq.tw = 5;
		stq.th = 3;
		stq.fst = false;
		stq.v[0].s = 0.6612f, stq.v[0].t = 0.3018f;
		stq.v[1].s = 0.8789f, stq.v[1].t = 0.123f;
		const Form forms[] = {
			{"S and T, drawn right to left", bilinear(stq)},
			{"UV, magnified 3 to 1",
				bilinear(DecalSprite({4 * 16, 4 * 16, 0, 0x18, 0x28}, {52 * 16 + 5, 60 * 16 + 3, 0, 16 * 16 + 9, 19 * 16 + 3}))},
		};
		std::vector<DrawCase> cases;
		for (const Form& f : forms)
			cases.push_back(f.draw);
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		for (size_t i = 0; i < cases.size(); i++)
		{
			SCOPED_TRACE(testing::Message() << forms[i].what << "\n" << Describe(cases[i]));
			int drawn = 0, worst = 0, wx = -1, wy = -1, over = 0;
			std::vector<u8> before(GSLocalMemory::m_vmsize);
			FillMemory(before, cases[i].seed);
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
				{
					drawn += Pixel(sw[i], x, y, 0) != Pixel(before, x, y, 0);
					const int d = gsdiff::ChannelDifference(Pixel(hw[i], x, y, 0), Pixel(sw[i], x, y, 0));
					over += d > 2;
					if (d > worst)
						worst = d, wx = x, wy = y;
				}
			EXPECT_GT(drawn, 200) << "the software renderer drew too little of the case to show anything";
			EXPECT_EQ(worst, 0) << "first largest difference at " << wx << "," << wy << ", " << over << " pixels past 2";
		}
	}

	// The floor of the coordinate interpolated at pixel p along one axis of a sprite, in sixteenths of a
	// texel, exact.
	int ExactSpriteSixteenth(const DrawCase& c, int p, int axis)
	{
		const Vertex& a = c.v[0];
		const Vertex& b = c.v[1];
		const s64 p0 = axis == 0 ? a.x : a.y, p1 = axis == 0 ? b.x : b.y;
		const s64 c0 = Coordinate(c, a, axis), c1 = Coordinate(c, b, axis);
		s64 steps = c0 * (p1 - p0) + (16 * p - p0) * (c1 - c0);
		s64 per_sixteenth = 4096 * (p1 - p0);
		if (per_sixteenth < 0)
			steps = -steps, per_sixteenth = -per_sixteenth;
		return static_cast<int>(FloorDiv(steps, per_sixteenth));
	}

	// A texel's colour channels (no alpha) of the case's level 0, repeated.
	u32 TexelColour(const std::vector<u8>& mem, const DrawCase& c, int u, int v)
	{
		u32 t;
		const u32 at = GSLocalMemory::PixelAddress32(u & ((1 << c.tw) - 1), v & ((1 << c.th) - 1), kTexBp, 1);
		std::memcpy(&t, &mem[static_cast<size_t>(at) * 4], 4);
		return t & 0xFFFFFF;
	}

	// The GS's bilinear read at a coordinate in sixteenths: half a texel off, weights in sixteenths,
	// each step rounded down.
	u32 GSBilinear(const std::vector<u8>& mem, const DrawCase& c, int u16, int v16)
	{
		const int su = u16 - 8, sv = v16 - 8;
		const int i = static_cast<int>(FloorDiv(su, 16)), j = static_cast<int>(FloorDiv(sv, 16));
		const int wu = su - 16 * i, wv = sv - 16 * j;
		const auto lerp = [](int a, int b, int w) { return a + static_cast<int>(FloorDiv((b - a) * w, 16)); };
		u32 out = 0;
		for (int k = 0; k < 3; k++)
		{
			const auto ch = [&](int du, int dv)
			{ return static_cast<int>(TexelColour(mem, c, i + du, j + dv) >> (8 * k)) & 0xFF; };
			const int top = lerp(ch(0, 0), ch(1, 0), wu), bottom = lerp(ch(0, 1), ch(1, 1), wu);
			out |= static_cast<u32>(lerp(top, bottom, wv)) << (8 * k);
		}
		return out;
	}

	// Without levels (MXL 0) the GS filters by MMAG alone, whatever MMIN says; with levels the level
	// of detail chooses: MMAG at or below 0, MMIN above it. The sprite's coordinates step by half a
	// texel and three quarters of one a pixel, so that every step is exact and the bilinear weights
	// (0 or 8 sixteenths across, 0, 4, 8 or 12 down) part the filters on most pixels.
	TEST(GSPrimitiveSampling, WithoutLevelsMagnificationChoosesTheFilterAndWithThemTheLevelOfDetail)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		DrawCase sprite = DecalSprite({4 * 16, 4 * 16, 0, 8, 8}, {52 * 16, 36 * 16, 0, 8 + 24 * 16, 8 + 24 * 16});
		sprite.seed = 41;
		std::vector<DrawCase> cases;
		std::vector<bool> linear; // the filter the GS takes
		for (const bool mmag : {false, true})
			for (u32 mmin = 0; mmin < 6; mmin++)
			{
				DrawCase c = sprite;
				c.linear = mmag;
				c.mmin = mmin;
				cases.push_back(c);
				linear.push_back(mmag);
				// One level (MXL 1) at a fixed level of detail (LCM) of K = -1: magnified.
				c.mxl = 1;
				c.lcm = true;
				c.k = 0xFF0;
				cases.push_back(c);
				linear.push_back(mmag);
				// K = +0.5 reads level 0 by MMIN where MMIN has no levels of its own.
				if (mmin < 2)
				{
					c.k = 8;
					cases.push_back(c);
					linear.push_back(mmin == 1);
				}
			}
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		std::vector<u8> mem(GSLocalMemory::m_vmsize);
		FillMemory(mem, sprite.seed);
		for (size_t i = 0; i < cases.size(); i++)
		{
			const DrawCase& c = cases[i];
			SCOPED_TRACE(testing::Message() << "MMAG " << c.linear << " MMIN " << c.mmin << " MXL " << c.mxl << " K " << c.k
											<< (linear[i] ? ": bilinear" : ": nearest"));
			int wrong_hw = 0, wrong_sw = 0, parted = 0;
			for (int y = 4; y < 36; y++)
				for (int x = 4; x < 52; x++)
				{
					const int u16 = ExactSpriteSixteenth(sprite, x, 0), v16 = ExactSpriteSixteenth(sprite, y, 1);
					const u32 nearest = TexelColour(mem, sprite, u16 >> 4, v16 >> 4);
					const u32 bilinear = GSBilinear(mem, sprite, u16, v16);
					parted += nearest != bilinear;
					const u32 want = (linear[i] ? bilinear : nearest) | (sprite.v[0].rgba & 0xFF000000u);
					if (Pixel(hw[i], x, y, 0) != want && wrong_hw++ == 0)
						ADD_FAILURE() << "hardware renderer at " << x << "," << y << ": " << std::hex << Pixel(hw[i], x, y, 0)
									  << ", not " << want;
					if (Pixel(sw[i], x, y, 0) != want && wrong_sw++ == 0)
						ADD_FAILURE() << "software renderer at " << x << "," << y << ": " << std::hex << Pixel(sw[i], x, y, 0)
									  << ", not " << want;
				}
			EXPECT_GT(parted, 1000) << "the two filters must part on most of the sprite's 1536 pixels";
			EXPECT_EQ(wrong_hw, 0);
			EXPECT_EQ(wrong_sw, 0);
		}
	}
} // namespace
