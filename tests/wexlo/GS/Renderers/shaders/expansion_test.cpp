// What the expanding vertex function covers at native scale (points, sprites, lines at scale 2, AA1
// lines and triangles), the provoking vertex of flat primitives, and what snapping changes.
#include "vertex_kit.h"

#include <algorithm>
#include <set>

using namespace vertex_kit;

namespace
{

	constexpr NSUInteger kSize = 32;
	constexpr float kOf = 16 * 64; // the GS offset of the draws, both axes

	u16 at(float px)
	{
		return u16(kOf + px * 16);
	}

	using Pixels = std::set<std::pair<NSUInteger, NSUInteger>>;

	Pixels coveredPixels(const Readback& r)
	{
		Pixels out;
		for (NSUInteger y = 0; y < r.height; ++y)
			for (NSUInteger x = 0; x < r.width; ++x)
				if (r.covered(x, y))
					out.insert({x, y});
		return out;
	}

	Pixels rectangle(NSUInteger x0, NSUInteger y0, NSUInteger x1, NSUInteger y1)
	{
		Pixels out;
		for (NSUInteger y = y0; y < y1; ++y)
			for (NSUInteger x = x0; x < x1; ++x)
				out.insert({x, y});
		return out;
	}

	class Expansion : public VertexFunctionTest
	{
	};

	TEST_F(Expansion, PointCoversItsPointSizeSquare)
	{
		for (float size : {1.0f, 3.0f, 5.0f})
		{
			SCOPED_TRACE("point size " + std::to_string(size));
			Scene s;
			s.function = functionIndex(Point, false, true);
			s.cb = constants(kSize, kSize, 1.0f, kOf, kOf);
			s.cb.point_size = GSVector2(size * s.cb.point_size.x, size * s.cb.point_size.y);
			s.vertices = {vertex(at(4), at(6), 0, {1, 2, 3, 4}), vertex(at(20), at(25), 0, {5, 6, 7, 8})};
			s.indices = {0, 1};
			const Readback r = render(s);
			const NSUInteger h = NSUInteger(size) / 2;
			Pixels want = rectangle(4 - h, 6 - h, 4 + h + 1, 6 + h + 1);
			want.merge(rectangle(20 - h, 25 - h, 20 + h + 1, 25 + h + 1));
			EXPECT_EQ(coveredPixels(r), want);
			EXPECT_EQ(r.value(4, 4, 6), 1.0f);
			EXPECT_EQ(r.value(11, 20, 25), 8.0f);
		}
	}

	// With snapping on, points still draw where they are: the renderer fills point_size with the point's
	// own size after it has set the snap mark, so a point's position is never snapped.
	TEST_F(Expansion, SnapLeavesPointsInPlace)
	{
		for (u32 k : {functionIndex(None, false, true, true), functionIndex(Point, false, true)})
		{
			SCOPED_TRACE("function " + std::to_string(k));
			Scene s;
			s.function = k;
			s.cb = constants(kSize, kSize, 1.0f, kOf, kOf);
			if (k == functionIndex(None, false, true, true))
				s.cb.point_size = GSVector2(1.0f, 1.0f); // target pixels of a hardware point
			s.vertices = {vertex(at(4), at(6), 0, {1, 2, 3, 4}), vertex(at(20), at(25), 0, {5, 6, 7, 8})};
			s.indices = {0, 1};
			Scene snapped = s;
			snapped.cb.line_aa1_width = -1.0f;
			const Readback r = render(snapped);
			Pixels want = rectangle(4, 6, 5, 7);
			want.merge(rectangle(20, 25, 21, 26));
			EXPECT_EQ(coveredPixels(r), want);
		}
	}

	// A sprite covers exactly [x0, x1) x [y0, y1); its first pixel has the first vertex's texture
	// coordinate, and the coordinates step evenly to the other corner, also when they run backwards.
	TEST_F(Expansion, SpriteCoversItsRectangleWithItsCornerCoordinates)
	{
		for (bool fst : {true, false})
		{
			SCOPED_TRACE(fst ? "UV" : "ST");
			Scene s;
			s.function = functionIndex(Sprite, fst, false);
			s.cb = constants(kSize, kSize, 1.0f, kOf, kOf);
			s.vertices = {
				vertex(at(3), at(5), 0x10000000u, {0, 0, 0, 0}, 0.25f, 0.5f, 1.0f, 16 * 8, 16 * 4),
				vertex(at(19), at(13), 0x20000000u, {9, 9, 9, 9}, 0.75f, 0.0f, 1.0f, 16 * 24, 16 * 0, 77),
			};
			s.indices = {0, 1};
			const Readback r = render(s);
			EXPECT_EQ(coveredPixels(r), rectangle(3, 5, 19, 13));
			const float u0 = fst ? 8.0f / 64 : 0.25f, u1 = fst ? 24.0f / 64 : 0.75f;
			const float v0 = fst ? 4.0f / 32 : 0.5f, v1 = 0.0f;
			EXPECT_FLOAT_EQ(r.value(0, 3, 5), u0);
			EXPECT_FLOAT_EQ(r.value(1, 3, 5), v0);
			EXPECT_NEAR(r.value(0, 18, 12), u0 + (u1 - u0) * 15 / 16, 1e-6);
			EXPECT_NEAR(r.value(1, 18, 12), v0 + (v1 - v0) * 7 / 8, 1e-6);
			EXPECT_EQ(r.value(12, 10, 10), 77.0f / 255.0f);
			EXPECT_EQ(r.z(10, 10), 0x20000000u * 0x1p-32f);
		}
	}

	// At scale 2 a line is a band one native pixel (two target pixels) wide around it, from its first
	// vertex to its second: horizontal and vertical bands are exact (their long edges lie on pixel
	// centres, which the top-left rule gives to the top and left), a diagonal one holds every centre
	// inside the band and none outside it.
	TEST_F(Expansion, LineAtScaleTwoCoversTheBandOfItsWidth)
	{
		struct LineCase
		{
			const char* name;
			float x0, y0, x1, y1;
		};
		for (const LineCase& l :
			{LineCase{"horizontal", 2, 6, 13, 6}, LineCase{"vertical", 9, 1, 9, 14}, LineCase{"diagonal", 1, 2, 14, 12}})
		{
			SCOPED_TRACE(l.name);
			Scene s;
			s.function = functionIndex(Line, false, true);
			s.cb = constants(kSize, kSize, 2.0f, kOf, kOf);
			s.vertices = {vertex(at(l.x0), at(l.y0), 0, {10, 0, 0, 0}), vertex(at(l.x1), at(l.y1), 0, {20, 0, 0, 0})};
			s.indices = {0, 1};
			const Readback r = render(s);
			const double ax = 2 * l.x0 + 0.5, ay = 2 * l.y0 + 0.5, bx = 2 * l.x1 + 0.5, by = 2 * l.y1 + 0.5;
			const double len = std::hypot(bx - ax, by - ay);
			Pixels want, unsure;
			for (NSUInteger y = 0; y < kSize; ++y)
			{
				for (NSUInteger x = 0; x < kSize; ++x)
				{
					const double px = x + 0.5 - ax, py = y + 0.5 - ay;
					const double along = (px * (bx - ax) + py * (by - ay)) / len;
					const double across = (py * (bx - ax) - px * (by - ay)) / len;
					// Ties on the band's edges: the top-left rule of the rasteriser.
					const bool inAlong = along > 0 || (along == 0 && (bx > ax || (bx == ax && by > ay)));
					const bool inAcross = std::fabs(across) < 1 ||
						(std::fabs(across) == 1 && (by == ay ? across * (bx - ax) < 0 : across * (by - ay) > 0));
					const bool nearCap =
						(std::fabs(along) < 1e-3 && along != 0) || (std::fabs(along - len) < 1e-3 && along != len);
					if ((std::fabs(std::fabs(across) - 1) < 1e-3 && std::fabs(across) != 1) || nearCap)
						unsure.insert({x, y});
					else if (inAlong && along < len && inAcross)
						want.insert({x, y});
				}
			}
			Pixels got = coveredPixels(r);
			for (const auto& p : unsure)
				got.erase(p);
			EXPECT_EQ(got, want);
			EXPECT_GT(want.size(), 2 * size_t(len) - 4);
		}
	}

	// An AA1 line at native scale is the band of cb_vs's width to each side along its minor axis, with
	// the coverage parameter running across it from -1 to 1; it starts and ends half a pixel early.
	TEST_F(Expansion, Aa1LineBandHasItsWidthAndCoverageAcross)
	{
		for (float width : {1.25f, 3.25f})
		{
			SCOPED_TRACE("width " + std::to_string(width));
			Scene s;
			s.function = functionIndex(LineAA1, false, true);
			s.cb = constants(kSize, kSize, 1.0f, kOf, kOf);
			s.cb.line_aa1_width = width;
			s.vertices = {vertex(at(3.25f), at(10), 0, {0, 0, 0, 0}), vertex(at(25.25f), at(10), 0, {0, 0, 0, 0})};
			s.indices = {0, 1};
			const Readback r = render(s);
			const NSUInteger h = NSUInteger(width);
			EXPECT_EQ(coveredPixels(r), rectangle(3, 10 - h, 25, 10 + h + 1));
			EXPECT_NEAR(r.value(13, 12, 10), 0.0f, 1e-6);
			EXPECT_NEAR(std::fabs(r.value(13, 12, 9)), 1.0f / width, 1e-5);
		}
	}

	// Three indices make one non-indexed draw of 39 vertices: the triangle (coverage parameter 0) and a
	// band of one pixel along each edge's minor axis outside it (the parameter the centre's distance
	// from the edge along that axis), nothing beyond.
	TEST_F(Expansion, Aa1TriangleCoversTheTriangleAndItsEdgeBands)
	{
		Scene s;
		s.function = functionIndex(TriangleAA1, true, true);
		s.cb = constants(kSize, kSize, 1.0f, kOf, kOf);
		s.vertices = {
			vertex(at(5.25f), at(4.5f), 0, {10, 20, 30, 40}, 0, 0, 1, 0, 0),
			vertex(at(26.75f), at(9.25f), 0, {20, 30, 40, 50}, 0, 0, 1, 16 * 40, 0),
			vertex(at(11.5f), at(26.125f), 0, {30, 40, 50, 60}, 0, 0, 1, 0, 16 * 30),
		};
		s.indices = {0, 1, 2};
		const Readback r = render(s);
		const Mapped v[3] = {map(s.vertices[0], s.cb, true, kSize, kSize), map(s.vertices[1], s.cb, true, kSize, kSize),
			map(s.vertices[2], s.cb, true, kSize, kSize)};
		size_t inner = 0, band = 0;
		for (NSUInteger y = 0; y < kSize; ++y)
		{
			for (NSUInteger x = 0; x < kSize; ++x)
			{
				const double px = x + 0.5, py = y + 0.5;
				// Signed distances to the three edge lines (positive outside), where along each edge the
				// centre projects, and its distance from the triangle.
				double d[3], along[3], dminor[3], onMajor[3], fromTriangle = 1e9;
				int outsideEdges = 0;
				for (int e = 0; e < 3; ++e)
				{
					const Mapped &a = v[e], &b = v[(e + 1) % 3], &c = v[(e + 2) % 3];
					const double len = std::hypot(b.x - a.x, b.y - a.y);
					d[e] = ((b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x)) / len;
					if (((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / len > 0)
						d[e] = -d[e];
					along[e] = ((b.x - a.x) * (px - a.x) + (b.y - a.y) * (py - a.y)) / (len * len);
					// Along the minor axis: the distance grows by len / major per unit of d, and the band
					// spans the edge's extent on the major axis.
					const bool xmajor = std::fabs(b.x - a.x) >= std::fabs(b.y - a.y);
					const double major = xmajor ? b.x - a.x : b.y - a.y;
					dminor[e] = d[e] * len / std::fabs(major);
					onMajor[e] = ((xmajor ? px - a.x : py - a.y)) / major;
					const double t = std::clamp(along[e], 0.0, 1.0);
					fromTriangle = std::min(fromTriangle, std::hypot(px - (a.x + t * (b.x - a.x)), py - (a.y + t * (b.y - a.y))));
					outsideEdges += d[e] > 0;
				}
				const double outside = std::max({d[0], d[1], d[2]});
				for (int e = 0; e < 3; ++e)
				{
					if (outsideEdges == 1 && dminor[e] > 0.001 && dminor[e] < 0.999 && onMajor[e] > 0.001 && onMajor[e] < 0.999)
					{
						EXPECT_TRUE(r.covered(x, y)) << x << "," << y;
						EXPECT_NEAR(r.value(13, x, y), dminor[e], 1e-4) << x << "," << y;
						++band;
					}
				}
				if (outside < -0.001)
				{
					EXPECT_TRUE(r.covered(x, y)) << x << "," << y;
					EXPECT_EQ(r.value(13, x, y), 0.0f) << x << "," << y;
					++inner;
				}
				else if (outside > 0 && fromTriangle > 1.001)
				{
					EXPECT_FALSE(r.covered(x, y)) << x << "," << y;
				}
			}
		}
		EXPECT_GT(inner, 150u);
		EXPECT_GT(band, 40u);
	}

	// Flat primitives show the colour of the vertex the renderer makes provoking: the first of a plain
	// triangle (this device does not take the last), the second of a line, the third of an AA1 triangle.
	TEST_F(Expansion, FlatShadingTakesTheProvokingVertex)
	{
		const std::vector<GSVertex> quad = {vertex(at(2), at(2), 0, {10, 11, 12, 13}), vertex(at(28), at(3), 0, {20, 21, 22, 23}),
			vertex(at(3), at(29), 0, {30, 31, 32, 33}), vertex(at(29), at(28), 0, {40, 41, 42, 43})};
		{
			SCOPED_TRACE("triangles");
			Scene s;
			s.function = functionIndex(None, false, false);
			s.cb = constants(kSize, kSize, 1.0f, kOf, kOf);
			s.vertices = quad;
			s.indices = {0, 1, 2, 2, 1, 3};
			const Readback r = render(s);
			EXPECT_EQ(r.value(8, 5, 5), 10.0f); // first triangle: vertex 0
			EXPECT_EQ(r.value(11, 5, 5), 13.0f);
			EXPECT_EQ(r.value(8, 26, 26), 30.0f); // second triangle: vertex 2
		}
		{
			SCOPED_TRACE("AA1 triangles");
			Scene s;
			s.function = functionIndex(TriangleAA1, false, false);
			s.cb = constants(kSize, kSize, 1.0f, kOf, kOf);
			s.vertices = quad;
			s.indices = {0, 1, 2, 2, 1, 3};
			const Readback r = render(s);
			for (int i : {4, 8})
				EXPECT_EQ(r.value(i, 5, 5), 30.0f) << i;
			for (int i : {4, 8})
				EXPECT_EQ(r.value(i, 26, 26), 40.0f) << i;
		}
		{
			SCOPED_TRACE("lines");
			Scene s;
			s.function = functionIndex(Line, false, false);
			s.cb = constants(kSize, kSize, 2.0f, kOf, kOf);
			s.vertices = {vertex(at(1), at(2), 0, {1, 2, 3, 4}), vertex(at(14), at(2), 0, {5, 6, 7, 8})};
			s.indices = {0, 1};
			const Readback r = render(s);
			for (int i : {4, 8})
				EXPECT_EQ(r.value(i, 4, 4), 5.0f) << i;
		}
	}

	// Snapping moves a vertex to the nearest target pixel centre and changes nothing else: on-grid
	// vertices draw the same with and without it, and off-grid ones draw as the reference with their
	// snapped positions.
	TEST_F(Expansion, SnapChangesOnlyOffGridPositions)
	{
		for (u32 k : {functionIndex(None, true, true), functionIndex(Sprite, true, false)})
		{
			SCOPED_TRACE("function " + std::to_string(k));
			const bool sprite = (k >> 3) == Sprite;
			Scene s;
			s.function = k;
			s.cb = constants(kSize, kSize, 1.0f, kOf, kOf);
			s.vertices = {
				vertex(at(3), at(4), 0x40000000u, {10, 20, 30, 40}, 0, 0, 1, 16 * 2, 16 * 3, 50),
				vertex(at(27), at(22), 0x80000000u, {50, 60, 70, 80}, 0, 0, 1, 16 * 40, 16 * 20, 60),
				vertex(at(6), at(29), 0x60000000u, {90, 100, 110, 120}, 0, 0, 1, 16 * 5, 16 * 31, 70),
			};
			s.indices = sprite ? std::vector<u16>{0, 1} : std::vector<u16>{0, 1, 2};
			Scene snapped = s;
			snapped.cb.point_size = GSVector2(kSize * 0.5f, kSize * 0.5f);
			snapped.cb.line_aa1_width = -1.0f;
			const Readback plain = render(s), onGrid = render(snapped);
			for (int v = 0; v < 14; ++v)
				EXPECT_EQ(plain.values[v], onGrid.values[v]) << v;
			EXPECT_EQ(plain.depth, onGrid.depth);

			// Off the grid: 5/16 and 11/16 of a pixel.
			for (GSVertex& g : snapped.vertices)
			{
				g.XYZ.X += 5;
				g.XYZ.Y += 11;
			}
			const Readback off = render(snapped);
			std::vector<Mapped> m;
			for (const GSVertex& g : snapped.vertices)
				m.push_back(map(g, snapped.cb, true, kSize, kSize, true));
			EXPECT_EQ(m[0].x, 3.5);
			EXPECT_EQ(m[0].y, 5.5);
			std::vector<RefTriangle> ref;
			if (sprite)
			{
				auto corner = [&](bool right, bool bottom)
				{
					Mapped c = m[1];
					c.x = right ? m[1].x : m[0].x;
					c.y = bottom ? m[1].y : m[0].y;
					c.v[0] = right ? m[1].v[0] : m[0].v[0];
					c.v[1] = bottom ? m[1].v[1] : m[0].v[1];
					return c;
				};
				ref = {{corner(false, false), corner(true, false), corner(false, true)},
					{corner(true, false), corner(false, true), corner(true, true)}};
			}
			else
			{
				ref = {{m[0], m[1], m[2]}};
			}
			EXPECT_GT(compareToReference(off, ref), 100u);
		}
	}

} // namespace
