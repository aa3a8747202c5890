// A line's first pixel lies up to half a pixel before its first vertex along the major axis and takes
// the values interpolated there: texture coordinates and a Gouraud colour outside the range of the
// line's vertices. A y-major line drawn upwards from a row's centre keeps that first pixel.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

namespace
{
	using namespace primdiff;

	u32 Texel(const std::vector<u8>& mem, int u, int v)
	{
		u32 t;
		std::memcpy(&t, &mem[static_cast<size_t>(GSLocalMemory::PixelAddress32(u, v, kTexBp, 1)) * 4], 4);
		return t;
	}

	DrawCase Line(u32 seed, Vertex a, Vertex b)
	{
		DrawCase c;
		c.seed = seed;
		c.type = 1;
		c.v[0] = a;
		c.v[1] = b;
		return c;
	}

	struct Form
	{
		const char* what;
		DrawCase draw;
		int x, y;         // the first pixel
		int u, v;         // the texel it reads
		bool keeps_frame; // the pixel fails the alpha test
		u32 alpha;        // the pixel's alpha when drawn
	};

	// The texel a pixel reads is the texel of the coordinate there, wrapped, though the vertices' own
	// coordinates keep to other columns; and a Gouraud colour there saturates at the byte's ends.
	TEST(GSPrimitiveLines, TheFirstPixelTakesTheValuesBeforeTheFirstVertex)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		// From (31.125, 40.25) to (45, 26.875), x-major: the first pixel is column 31, 1/8 pixel
		// before the vertex, where U = 15.9375 + 1/8 x 7.9375 / 13.875 = 16.009 wraps to texel 0; the
		// vertices' U runs from 8 to 15.94, within the other block of the texture's columns.
		const Vertex a{0x1F2, 0x284, 0x4071D23E, 0xFF, 0x18}, b{0x2D0, 0x1AE, 0x4071D23E, 0x80, 0x18};
		DrawCase fst = Line(2963, a, b);
		fst.tme = true;
		fst.tfx = 1; // DECAL: the texel's colour, the vertex's alpha
		fst.tw = 4;
		fst.th = 3;
		DrawCase st = fst;
		st.fst = false;
		st.v[0].s = 0xFF / 256.0f, st.v[1].s = 0x80 / 256.0f;
		st.v[0].t = st.v[1].t = 0x18 / 128.0f;
		// From (4.875, 53.75) up to (5.125, 52.375), y-major: the first pixel is row 54, 0.18 of the
		// line before the vertex, where the alpha rising from 0 to 60 is -11. HIGHLIGHT2 with a
		// vertex colour of 128 gives the texel plus that alpha: the texel itself once the alpha
		// saturates at 0.
		DrawCase highlight = Line(183, {0x4E, 0x35C, 0x00808080, 0x38, 0x58}, {0x52, 0x346, 0x3C808080, 0x38, 0x58});
		highlight.iip = true;
		highlight.tme = true;
		highlight.tfx = 3;
		highlight.tw = 5;
		highlight.th = 4;
		// The same line untextured with the alpha rising from 10 to 70 and the test GEQUAL 10: every
		// vertex passes, the first pixel's alpha (-0.9) fails and keeps the frame.
		DrawCase tested = Line(183, {0x4E, 0x35C, 0x0A808080}, {0x52, 0x346, 0x46808080});
		tested.iip = true;
		tested.ate = true;
		tested.atst = 5; // GEQUAL
		tested.aref = 10;
		const Form forms[] = {
			{"fixed-point U past the texture's right edge", fst, 31, 40, 0, 1, false, 0x40},
			{"S/T past the texture's right edge", st, 31, 40, 0, 1, false, 0x40},
			{"HIGHLIGHT2 with the Gouraud alpha below 0", highlight, 5, 54, 3, 5, false, 0},
			{"the Gouraud alpha below the vertices' fails the alpha test", tested, 5, 54, 0, 0, true, 0},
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
			const Form& f = forms[i];
			SCOPED_TRACE(testing::Message() << f.what << "\n" << Describe(f.draw));
			FillMemory(mem, f.draw.seed);
			const u32 want = f.keeps_frame ? Pixel(mem, f.x, f.y, 0) : (Texel(mem, f.u, f.v) & 0xFFFFFF) | (f.alpha << 24);
			EXPECT_EQ(Pixel(sw[i], f.x, f.y, 0), want) << "the software renderer";
			EXPECT_EQ(Pixel(hw[i], f.x, f.y, 0), want) << "the hardware renderer";
			const Verdict v = Judge(f.draw, hw[i], sw[i]);
			EXPECT_NE(v.outcome, Outcome::Differs) << v.pixels << " pixels differ, first at " << v.x << "," << v.y
												   << ": hardware " << std::hex << v.hw << ", software " << v.sw;
		}
	}
	// The GPU leaves out the first pixel of a y-major line drawn upwards from a vertex on a row's
	// centre, which the GS draws. These lines pass so near a half at some row that the draw moved one
	// sub-pixel step straight down would change that row's pixel, so the step must be taken otherwise;
	// every other pixel is the software renderer's too.
	TEST(GSPrimitiveLines, ALineDrawnUpwardsFromARowsCentreKeepsItsFirstPixel)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		constexpr u32 kColour = 0x40C08020;
		struct Upward
		{
			Vertex a, b;
			int x, y; // the first pixel
		};
		const Upward lines[] = {
			{{699, 912, kColour}, {264, 249, kColour}, 44, 57}, // up and left
			{{421, 576, kColour}, {574, 366, kColour}, 26, 36}, // up and right
			{{855, 944, kColour}, {635, 278, kColour}, 53, 59},
			{{346, 592, kColour}, {624, 194, kColour}, 22, 37},
		};
		std::vector<DrawCase> cases;
		for (const Upward& l : lines)
			cases.push_back(Line(12, l.a, l.b));
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		for (size_t i = 0; i < cases.size(); i++)
		{
			SCOPED_TRACE(Describe(cases[i]));
			EXPECT_EQ(Pixel(sw[i], lines[i].x, lines[i].y, 0), kColour) << "the software renderer";
			EXPECT_EQ(Pixel(hw[i], lines[i].x, lines[i].y, 0), kColour) << "the hardware renderer";
			int differ = 0;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
				{
					const u32 h = Pixel(hw[i], x, y, 0), s = Pixel(sw[i], x, y, 0);
					if (h != s && differ++ == 0)
						ADD_FAILURE() << "first pixel that differs at " << x << "," << y << ": hardware " << std::hex << h
									  << ", software " << s;
				}
			EXPECT_EQ(differ, 0);
		}
	}

	// A line's depth at each pixel is the one interpolated there along its major axis, though the
	// draw is moved by a sub-pixel step to keep a first pixel or settle a tied end: the step moves
	// where the GPU interpolates, by the step's share of the depth's difference over the line. The
	// device interpolates depth in float, up to 2 steps from the GS's on these 24-bit depths.
	TEST(GSPrimitiveLines, ALineMovedToKeepAPixelKeepsItsDepth)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const auto line = [](Vertex a, Vertex b)
		{
			DrawCase c = Line(300, a, b);
			c.iip = true;
			c.zpsm = 1; // PSMZ24, written
			c.zmsk = false;
			return c;
		};
		struct Moved
		{
			const char* what;
			DrawCase draw;
		};
		const Moved forms[] = {
			// (53.625, 39) up to (47.5, 28.8125): a step along y keeps the first pixel; 1/256 of a row
			// is 982 of the depth's steps.
			{"upwards from a row's centre",
				line({0x35A, 0x270, 0x40C08020, 0, 0, 0, 0, 1, 0x6BC147}, {0x2F8, 0x1CD, 0x60C08020, 0, 0, 0, 0, 1, 0x92D3F0})},
			// The step that keeps the start and settles the end is one up, the depth falling.
			{"upwards from a row's centre to an end on the diamond's edge",
				line({566, 1008, 0x40C08020, 0, 0, 0, 0, 1, 0xF00000}, {854, 238, 0x60C08020, 0, 0, 0, 0, 1, 0x100000})},
		};
		std::vector<DrawCase> cases;
		for (const Moved& f : forms)
			cases.push_back(f.draw);
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		std::vector<u8> before(GSLocalMemory::m_vmsize);
		for (size_t i = 0; i < cases.size(); i++)
		{
			SCOPED_TRACE(testing::Message() << forms[i].what << "\n" << Describe(cases[i]));
			FillMemory(before, cases[i].seed);
			int drawn = 0, wrong = 0;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
				{
					const bool by_sw = Pixel(sw[i], x, y, 0) != Pixel(before, x, y, 0);
					EXPECT_EQ(Pixel(hw[i], x, y, 0) != Pixel(before, x, y, 0), by_sw) << "coverage at " << x << "," << y;
					if (!by_sw)
						continue;
					drawn++;
					const s64 h = place::DepthAt(hw[i], x, y, 1) & 0xFFFFFF, s = place::DepthAt(sw[i], x, y, 1) & 0xFFFFFF;
					if (std::abs(h - s) > 2 && wrong++ == 0)
						ADD_FAILURE() << "depth at " << x << "," << y << ": hardware " << std::hex << h << ", software " << s;
				}
			EXPECT_GT(drawn, 10);
			EXPECT_EQ(wrong, 0);
		}
	}
} // namespace
