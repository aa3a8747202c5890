// Point-sampled sprites read, at every pixel, the texel holding the coordinate interpolated there,
// cut down to a whole texel: a coordinate a hair short of a texel's edge stays in the texel before.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

namespace
{
	using namespace primdiff;

	// Floor of a / b for b > 0.
	s64 FloorDiv(s64 a, s64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

	// The whole texel of the coordinate interpolated at pixel p between two vertices (12.4 positions,
	// 10.4 coordinates), exact.
	int ExactTexel(int p, int x0, int x1, int u0, int u1)
	{
		s64 sixteenths = static_cast<s64>(u0) * (x1 - x0) + static_cast<s64>(16 * p - x0) * (u1 - u0);
		s64 per_texel = static_cast<s64>(16) * (x1 - x0);
		if (per_texel < 0)
			sixteenths = -sixteenths, per_texel = -per_texel;
		return static_cast<int>(FloorDiv(sixteenths, per_texel));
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

	TEST(GSPrimitiveSampling, PointSampledSpritesReadTheTexelOfTheExactCoordinate)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		struct Form
		{
			const char* what;
			DrawCase draw;
		};
		const Form forms[] = {
			// Row 48 interpolates V to 1727.986 sixteenths: 1/1100 of a texel short of texel 108.
			{"drawn right to left and bottom to top, V short of a texel on a row",
				DecalSprite({0x171, 0x373, 0, 0xC2, 0x791}, {0x86, 0x3D, 0, 0x116, 0x1BB})},
			// U steps 991/992 of a texel a pixel: pixel 1 + k falls k/992 of a texel short of texel k.
			{"U short of a texel on the first columns", DecalSprite({16, 8 * 16, 0, 0, 0}, {1008, 40 * 16, 0, 991, 32 * 16})},
			// Texel for pixel: every pixel centre lies on a texel's edge and takes the texel after it.
			{"a texel a pixel", DecalSprite({8 * 16, 8 * 16, 0, 0, 0}, {40 * 16, 40 * 16, 0, 32 * 16, 32 * 16})},
		};
		std::vector<DrawCase> cases;
		for (const Form& f : forms)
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
			const Vertex& a = c.v[0];
			const Vertex& b = c.v[1];
			const int left = (std::min(a.x, b.x) + 15) / 16, right = (std::max(a.x, b.x) + 15) / 16;
			const int top = (std::min(a.y, b.y) + 15) / 16, bottom = (std::max(a.y, b.y) + 15) / 16;
			int wrong_hw = 0, wrong_sw = 0;
			for (int y = top; y < bottom; y++)
				for (int x = left; x < right; x++)
				{
					const int u = ExactTexel(x, a.x, b.x, a.u, b.u) & ((1 << c.tw) - 1);
					const int v = ExactTexel(y, a.y, b.y, a.v, b.v) & ((1 << c.th) - 1);
					u32 texel;
					std::memcpy(&texel, &mem[static_cast<size_t>(GSLocalMemory::PixelAddress32(u, v, kTexBp, 1)) * 4], 4);
					const u32 want = (texel & 0xFFFFFF) | (a.rgba & 0xFF000000u);
					if (Pixel(hw[i], x, y, 0) != want && wrong_hw++ == 0)
						ADD_FAILURE() << "hardware renderer at " << x << "," << y << " (texel " << u << "," << v << "): " << std::hex
									  << Pixel(hw[i], x, y, 0) << ", not " << want;
					if (Pixel(sw[i], x, y, 0) != want && wrong_sw++ == 0)
						ADD_FAILURE() << "software renderer at " << x << "," << y << " (texel " << u << "," << v << "): " << std::hex
									  << Pixel(sw[i], x, y, 0) << ", not " << want;
				}
			EXPECT_EQ(wrong_hw, 0);
			EXPECT_EQ(wrong_sw, 0);
			const Verdict verdict = Judge(c, hw[i], sw[i]);
			EXPECT_EQ(verdict.outcome, Outcome::Exact) << verdict.pixels << " pixels differ, first at " << verdict.x << "," << verdict.y;
		}
	}
} // namespace
