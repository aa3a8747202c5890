// Single primitives on coordinates where the GPU's own rule for which pixel a primitive covers differs
// from the GS's: the hardware renderer must still cover the pixels the software renderer covers.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
	using namespace primdiff;

	constexpr u32 kColour = 0x40C08020;

	DrawCase Point(u16 x, u16 y)
	{
		DrawCase c;
		c.seed = 11;
		c.type = 0;
		c.v[0].x = x;
		c.v[0].y = y;
		c.v[0].rgba = kColour;
		return c;
	}

	// Coordinates in whole pixels plus sixteenths.
	DrawCase Line(u16 x0, u16 y0, u16 x1, u16 y1)
	{
		DrawCase c;
		c.seed = 12;
		c.type = 1;
		c.v[0].x = x0;
		c.v[0].y = y0;
		c.v[1].x = x1;
		c.v[1].y = y1;
		c.v[0].rgba = c.v[1].rgba = kColour;
		return c;
	}

	struct Case
	{
		const char* what;
		DrawCase draw;
		int x, y;             // the pixel the GS draws
		u32 colour = kColour; // what it holds after the draw
	};

	void ExpectSameAsSoftware(const std::vector<Case>& table)
	{
		std::vector<DrawCase> cases;
		for (const Case& e : table)
			cases.push_back(e.draw);
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		for (size_t i = 0; i < table.size(); i++)
		{
			const Case& e = table[i];
			SCOPED_TRACE(testing::Message() << e.what << "\n" << Describe(e.draw));
			EXPECT_EQ(Pixel(sw[i], e.x, e.y, e.draw.fpsm), e.colour)
				<< "the software renderer does not draw the pixel the case is about";
			EXPECT_EQ(Pixel(hw[i], e.x, e.y, e.draw.fpsm), e.colour);
			const Verdict v = Judge(e.draw, hw[i], sw[i]);
			EXPECT_EQ(v.outcome, Outcome::Exact) << v.pixels << " pixels differ, first at " << v.x << "," << v.y << ": hardware "
												 << std::hex << v.hw << ", software " << v.sw;
		}
	}

	TEST(GSPrimitiveRasterisation, PointsOnAHalfPixelTakeTheNextPixel)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		// 12.4 coordinates: 8/16 is the half; 7/16 and 9/16 lie either side of it.
		const std::vector<Case> table = {
			{"half on x", Point(37 * 16 + 8, 52 * 16 + 10), 38, 53},
			{"half on y", Point(20 * 16, 30 * 16 + 8), 20, 31},
			{"half on both", Point(5 * 16 + 8, 5 * 16 + 8), 6, 6},
			{"half on both at the last pixel", Point(62 * 16 + 8, 62 * 16 + 8), 63, 63},
			{"just below the half", Point(40 * 16 + 7, 10 * 16 + 7), 40, 10},
			{"just above the half", Point(41 * 16 + 9, 12 * 16 + 9), 42, 13},
			{"whole pixel", Point(44 * 16, 14 * 16), 44, 14},
		};
		ExpectSameAsSoftware(table);
	}

	// The GS walks a line one pixel per step along its major axis, the pixel nearest the line on the
	// other; its ends are taken by the diamond test. A one-pixel-wide rectangle also covers the pixel
	// beside it wherever the line passes between two centres. (Where the line passes exactly halfway
	// between them the two rules may break the tie differently: none of these lines does.)
	TEST(GSPrimitiveRasterisation, LinesDrawOnePixelPerStepAlongTheirMajorAxis)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const std::vector<Case> table = {
			{"horizontal, end pixel left out", Line(10 * 16, 20 * 16, 14 * 16, 20 * 16), 13, 20},
			{"horizontal drawn backwards", Line(14 * 16, 22 * 16, 10 * 16, 22 * 16), 11, 22},
			{"start past its pixel's diamond", Line(10 * 16 + 5, 24 * 16 + 5, 14 * 16, 24 * 16 + 5), 11, 24},
			{"diagonal off the pixel centres", Line(20 * 16 + 5, 40 * 16, 32 * 16 + 5, 52 * 16), 25, 45},
			{"steep off the pixel centres", Line(40 * 16 + 6, 30 * 16, 48 * 16 + 6, 40 * 16), 40, 30},
			{"diagonal up and left", Line(60 * 16, 60 * 16, 48 * 16, 48 * 16), 55, 55},
			{"off the grid", Line(3 * 16 + 3, 50 * 16 + 10, 30 * 16 + 13, 57 * 16 + 2), 20, 55},
		};
		ExpectSameAsSoftware(table);
	}

	// The ends the two rules decide differently: an end on the edge of a pixel's diamond (|fx| + |fy|
	// half a pixel) counts as inside the diamond when its minor coordinate lies below the centre's, and
	// a y-major line drawn upwards from a row's centre keeps its first pixel.
	TEST(GSPrimitiveRasterisation, LineEndsOnADiamondsEdgeOrARowCentreAsTheGSTakesThem)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		// Drawn upwards from a start on the edge (outside the frame), DECAL: at (49, 48) V is 9.02, and
		// a step along the line to settle the start would read the row of texels above.
		DrawCase textured = Line(607, 1049, 808, 735);
		textured.tme = true;
		textured.tfx = 1;
		textured.tw = 5;
		textured.v[0].u = 176, textured.v[0].v = 863;
		textured.v[1].u = 76, textured.v[1].v = 60;
		const std::vector<Case> table = {
			{"x-major, start on the edge above the centre's row", Line(10 * 16 + 4, 20 * 16 - 4, 20 * 16, 23 * 16), 10, 20},
			{"x-major, end on the edge above the centre's row (left out)", Line(10 * 16, 30 * 16, 20 * 16 + 4, 33 * 16 - 4), 19,
				32},
			{"x-major backwards, start on the edge", Line(40 * 16 - 6, 10 * 16 - 2, 30 * 16, 13 * 16), 40, 10},
			{"y-major, end on the edge left of the centre (left out)", Line(58 * 16, 3 * 16 + 1, 48 * 16 + 10, 60 * 16 + 2), 58,
				3},
			{"y-major upwards from a row's centre", Line(20 * 16, 30 * 16, 29 * 16, 5 * 16), 20, 30},
			{"y-major upwards from a row, off the column's centre", Line(44 * 16 + 8, 50 * 16, 47 * 16, 40 * 16), 45, 50},
			// The step down that keeps the start takes the end inside its diamond, and the step right that
			// would take it out again moves a pixel; a step up keeps the start and takes the end out.
			{"y-major upwards from a row's centre to an end on the edge", Line(566, 63 * 16, 854, 238), 35, 63},
			{"y-major upwards from a start on the edge, textured", textured, 49, 48,
				(place::TexelColour(textured, 5, 9) & 0xFFFFFF) | (kColour & 0xFF000000)},
		};
		ExpectSameAsSoftware(table);
	}

	// A line through the point halfway between two pixel centres takes the one of larger minor
	// coordinate there, as at a tied end; these lines pass through such points at every other step.
	TEST(GSPrimitiveRasterisation, LinesHalfwayBetweenTwoPixelCentresTakeTheLargerMinorCoordinate)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const std::vector<Case> table = {
			{"x-major, rising", Line(10 * 16, 40 * 16, 40 * 16, 25 * 16), 11, 40},
			{"x-major, drawn leftwards", Line(50 * 16, 10 * 16, 30 * 16, 20 * 16), 49, 11},
			{"y-major, downwards", Line(20 * 16, 10 * 16, 30 * 16, 30 * 16), 21, 11},
			{"y-major, upwards and left", Line(30 * 16, 50 * 16, 20 * 16, 10 * 16), 30, 48},
		};
		ExpectSameAsSoftware(table);
	}

	// A draw of several lines (a line list), each line in 12.4 coordinates.
	struct LineDraw
	{
		const char* what;
		std::vector<std::array<u16, 4>> lines;
		// The pixels at an end on a tie (the diamond's edge, or a row's centre at the start of a
		// y-major line drawn upwards), which the GPU may take its own way when the draw cannot be
		// moved onto the GS's side of the tie without moving another pixel.
		std::vector<std::pair<int, int>> tie_ends;
		int x, y; // a pixel the GS draws whose line passes less than 1/256 pixel short of a half
	};

	// A line draw's packet: the first line's case, then the further lines' ends.
	gstest::Gif LineDrawStream(const LineDraw& d)
	{
		const auto& first = d.lines.front();
		gstest::Gif g = Stream(Line(first[0], first[1], first[2], first[3]));
		for (size_t i = 1; i < d.lines.size(); i++)
			for (int end = 0; end < 2; end++)
			{
				g.ad(GIF_A_D_REG_RGBAQ, u64(kColour) | (u64(0x3F800000u) << 32));
				g.ad(GIF_A_D_REG_XYZF2, u64(d.lines[i][2 * end]) | (u64(d.lines[i][2 * end + 1]) << 16) | (u64(0x100) << 32));
			}
		return g;
	}

	std::vector<std::vector<u8>> RunLineDraws(GSRendererType type, const std::vector<LineDraw>& draws)
	{
		const auto seed_of = [](const LineDraw& d)
		{
			const auto& first = d.lines.front();
			return Line(first[0], first[1], first[2], first[3]).seed;
		};
		return RunStreams(type, draws, seed_of, LineDrawStream);
	}

	// The GPU takes the pixel nearest the line it is given along the minor axis, as the GS does, so a
	// draw moved a sub-pixel step to put a tied end on the GS's side also moves every pixel whose line
	// passes within that step of a half: on lines with no tie of their own (another line of the draw
	// asked for the step) and along a tied line. Such a draw takes another step that moves none (and
	// takes no pixel nearer a half than the GPU's own placing of the line), or keeps its lines where
	// they are.
	TEST(GSPrimitiveRasterisation, AStepForALineEndsTieMovesNoOtherPixel)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const std::vector<LineDraw> table = {
			{"x-major, start on the diamond's edge", {{89, 609, 816, 196}}, {{6, 38}}, 40, 18},
			{"y-major, end on the diamond's edge", {{366, 85, 555, 851}}, {{35, 53}}, 26, 20},
			{"y-major upwards from a row's centre", {{618, 672, 157, 168}}, {{39, 42}}, 19, 20},
			{"x-major line beside one whose start is on the diamond's edge", {{177, 199, 911, 140}, {74, 660, 665, 576}},
				{{11, 12}}, 24, 38},
			{"y-major line beside one whose start is on the diamond's edge", {{170, 62, 355, 848}, {813, 220, 802, 716}},
				{{11, 4}}, 50, 28},
			{"upward y-major line beside one drawn upwards from a row's centre", {{419, 656, 309, 81}, {604, 683, 877, 196}},
				{{26, 41}}, 41, 36},
		};
		const auto hw = RunLineDraws(GSRendererType::Metal, table);
		const auto sw = RunLineDraws(GSRendererType::SW, table);
		ASSERT_EQ(hw.size(), table.size());
		ASSERT_EQ(sw.size(), table.size());
		for (size_t i = 0; i < table.size(); i++)
		{
			const LineDraw& d = table[i];
			SCOPED_TRACE(d.what);
			EXPECT_EQ(Pixel(sw[i], d.x, d.y, 0), kColour) << "the software renderer does not draw the pixel the case is about";
			EXPECT_EQ(Pixel(hw[i], d.x, d.y, 0), kColour);
			int differ = 0;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
				{
					if (std::find(d.tie_ends.begin(), d.tie_ends.end(), std::make_pair(x, y)) != d.tie_ends.end())
						continue;
					const u32 a = Pixel(hw[i], x, y, 0), b = Pixel(sw[i], x, y, 0);
					if (a != b && differ++ == 0)
						ADD_FAILURE() << "first pixel that differs at " << x << "," << y << ": hardware " << std::hex << a
									  << ", software " << b;
				}
			EXPECT_EQ(differ, 0) << "pixels differ off the tied ends";
		}
	}

	// A 16-bit texture read from GS memory is no 16-bit view of a 32-bit surface: the 16-bit frame it
	// is drawn into keeps its full height (it was cut to the texture's 8 rows, and the read-back wrote
	// zero over the rest of the sprite).
	TEST(GSPrimitiveRasterisation, ASixteenBitTextureFromMemoryOnASixteenBitFrame)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		DrawCase c;
		c.seed = 69;
		c.type = 6;
		c.fpsm = 2;
		c.tme = true;
		c.tpsm = 2;
		c.tw = 3;
		c.th = 3;
		c.tfx = 1;
		c.aem = true;
		c.ta0 = 0x48;
		c.ta1 = 0xFF;
		c.v[0] = {0x2D0, 0x3F0, 0x215A5A96, 0x341, 0x71};
		c.v[1] = {0x3B0, 0xA0, 0x215A5A96, 0x227, 0xA0};
		const auto hw = primdiff::Run(GSRendererType::Metal, {c});
		const auto sw = primdiff::Run(GSRendererType::SW, {c});
		ASSERT_EQ(hw.size(), 1u);
		ASSERT_EQ(sw.size(), 1u);
		const Verdict v = Judge(c, hw[0], sw[0]);
		EXPECT_EQ(v.outcome, Outcome::Exact) << v.pixels << " pixels differ, first at " << v.x << "," << v.y << ": hardware "
											 << std::hex << v.hw << ", software " << v.sw << "\n"
											 << Describe(c);
	}
} // namespace
