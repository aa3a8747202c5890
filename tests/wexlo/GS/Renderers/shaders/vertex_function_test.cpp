// The hardware-draw vertex functions against the reference mapping: every one of the 28 functions the
// device creates, drawn with a table of GS vertices and cb_vs values, hands on at the pixel centres
// the position (coverage and interpolation), depth, texture coordinates, colour and fog that the
// renderer's vertex mapping gives; flat shading takes the provoking vertex the renderer expects, and
// snapping changes only the positions of vertices off the pixel grid.
#include "vertex_kit.h"

using namespace vertex_kit;

namespace
{

	constexpr float kW = 32, kH = 32;
	constexpr float kOfx = 16 * 100, kOfy = 16 * 200; // the GS offset of the draws

	u16 gx(float px)
	{
		return u16(kOfx + px * 16);
	}
	u16 gy(float py)
	{
		return u16(kOfy + py * 16);
	}

	// Three vertices with everything different, on 1/16-pixel positions off the pixel centres.
	std::vector<GSVertex> triangleVertices()
	{
		return {
			vertex(gx(2.3125f), gy(1.6875f), 0x40000000u, {10, 20, 30, 40}, 0.125f, 0.25f, 1.0f, 16 * 3, 16 * 5, 17),
			vertex(gx(28.5625f), gy(4.0625f), 0x80000000u, {250, 128, 0, 128}, 0.75f, 0.375f, 2.0f, 16 * 40, 16 * 7, 200),
			vertex(gx(9.1875f), gy(29.4375f), 0xF0000000u, {0, 64, 255, 255}, 0.5f, 0.875f, 0.5f, 16 * 11, 16 * 30, 90),
		};
	}

	struct Case
	{
		Scene scene;
		std::vector<RefTriangle> reference;
		// Pixels outside the reference that the draw may cover too (the AA1 bands), else none.
		std::function<bool(double, double)> mayCover = [](double, double) { return false; };
	};

	Mapped withColour(Mapped m, const Mapped& from, bool flatToo)
	{
		for (int i = 0; i < 4; ++i)
		{
			m.v[4 + i] = from.v[4 + i];
			if (flatToo)
				m.v[8 + i] = from.v[8 + i];
		}
		return m;
	}

	Mapped moved(Mapped m, double dx, double dy)
	{
		m.x += dx;
		m.y += dy;
		return m;
	}

	Case caseFor(u32 k)
	{
		Case c;
		const bool fst = k & kFst, iip = k & kIip, ps = k & kPointSize;
		const Expand expand = Expand(k >> 3);
		Scene& s = c.scene;
		s.function = k;
		s.cb = constants(kW, kH, 1.0f, kOfx, kOfy);
		s.cb.texture_offset = fst ? GSVector2(8.0f, -4.0f) : GSVector2(0.03125f, -0.0625f);
		s.cb.max_depth = 0xC0000000u; // the third vertex's Z is clamped
		auto ref = [&](const GSVertex& g) { return map(g, s.cb, fst, kW, kH); };
		switch (expand)
		{
			case None:
				if (!ps)
				{
					s.vertices = triangleVertices();
					s.indices = {0, 1, 2};
					// The first vertex provokes.
					c.reference.push_back({ref(s.vertices[0]), ref(s.vertices[1]), ref(s.vertices[2])});
				}
				else
				{
					s.cb.point_size = GSVector2(3.0f, 3.0f); // target pixels of a hardware point
					s.vertices = triangleVertices();
					s.indices = {0, 1, 2};
					for (const GSVertex& g : s.vertices)
					{
						const Mapped m = ref(g);
						c.reference.push_back({moved(m, -1.5, -1.5), moved(m, 1.5, -1.5), moved(m, -1.5, 1.5)});
						c.reference.push_back({moved(m, 1.5, -1.5), moved(m, -1.5, 1.5), moved(m, 1.5, 1.5)});
					}
				}
				break;
			case Point:
			{
				s.cb.point_size = GSVector2(3 * s.cb.point_size.x, 3 * s.cb.point_size.y); // three native pixels
				s.vertices = triangleVertices();
				s.indices = {0, 1, 2};
				for (const GSVertex& g : s.vertices)
				{
					const Mapped m = ref(g);
					c.reference.push_back({moved(m, -1.5, -1.5), moved(m, 1.5, -1.5), moved(m, -1.5, 1.5)});
					c.reference.push_back({moved(m, 1.5, -1.5), moved(m, -1.5, 1.5), moved(m, 1.5, 1.5)});
				}
				break;
			}
			case Sprite:
			{
				s.vertices = {
					vertex(gx(1.1875f), gy(2.3125f), 0x20000000u, {1, 2, 3, 4}, 0.0f, 0.125f, 2.0f, 16 * 2, 16 * 3, 5),
					vertex(
						gx(13.8125f), gy(20.5625f), 0x30000000u, {200, 100, 50, 25}, 0.5f, 0.625f, 2.0f, 16 * 30, 16 * 20, 250),
					vertex(gx(28.4375f), gy(30.6875f), 0x50000000u, {9, 8, 7, 6}, 0.75f, 0.5f, 4.0f, 16 * 60, 16 * 2, 33),
					vertex(gx(17.0625f), gy(22.9375f), 0x60000000u, {90, 80, 70, 60}, 0.25f, 0.25f, 4.0f, 16 * 10, 16 * 25, 66),
				};
				s.indices = {0, 1, 2, 3};
				for (int q = 0; q < 2; ++q)
				{
					const Mapped a = ref(s.vertices[2 * q]), b = ref(s.vertices[2 * q + 1]);
					// The corners of a sprite as the renderer makes quads of them: x and U (S) from the
					// second vertex at the right, y and V (T) at the bottom; the rest the second vertex's.
					auto corner = [&](bool right, bool bottom)
					{
						Mapped m = b;
						m.x = right ? b.x : a.x;
						m.y = bottom ? b.y : a.y;
						m.v[0] = right ? b.v[0] : a.v[0];
						m.v[1] = bottom ? b.v[1] : a.v[1];
						return m;
					};
					c.reference.push_back({corner(false, false), corner(true, false), corner(false, true)});
					c.reference.push_back({corner(true, false), corner(false, true), corner(true, true)});
				}
				break;
			}
			case Line:
			case LineAA1:
			{
				// Lines are expanded at scale 2 (one native pixel is two target pixels); AA1 lines have the
				// width the renderer gives them.
				const float scale = expand == Line ? 2.0f : 1.0f;
				s.cb = constants(kW, kH, scale, kOfx, kOfy);
				s.cb.texture_offset = fst ? GSVector2(8.0f, -4.0f) : GSVector2(0.03125f, -0.0625f);
				s.cb.line_aa1_width = expand == LineAA1 ? 3.5f : 0.0f;
				const float native = 1.0f / scale;
				s.vertices = {
					vertex(gx(1.3125f * native), gy(3.6875f * native), 0x20000000u, {10, 20, 30, 40}, 0.0f, 0.125f, 2.0f, 16 * 2,
						16 * 3, 5),
					vertex(gx(29.5625f * native), gy(26.1875f * native), 0x60000000u, {210, 120, 60, 30}, 0.5f, 0.625f, 1.0f,
						16 * 30, 16 * 20, 250),
					vertex(gx(4.1875f * native), gy(28.5625f * native), 0x30000000u, {5, 6, 7, 8}, 0.25f, 0.75f, 1.0f, 16 * 9,
						16 * 1, 40),
				};
				s.indices = {0, 1, 1, 2}; // a strip: the second line starts where the first ends
				const double half = 0.5 * (expand == LineAA1 ? 3.5 : 1.0) * scale;
				for (int l = 0; l < 2; ++l)
				{
					const Mapped a = ref(s.vertices[l]), b = ref(s.vertices[l + 1]);
					const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
					double nx = -dy / len * half, ny = dx / len * half;
					// AA1 lines: the band reaches the line's width along the minor axis to each side, and
					// starts and ends half a major step early, its values carried along the line.
					const double k = -0.5 / std::max(std::fabs(dx), std::fabs(dy));
					if (expand == LineAA1)
					{
						const bool xmajor = std::fabs(dx) >= std::fabs(dy);
						nx = xmajor ? 0.0 : 3.5;
						ny = xmajor ? 3.5 : 0.0;
					}
					auto shifted = [&](Mapped m)
					{
						if (expand != LineAA1)
							return m;
						m.x += dx * k;
						m.y += dy * k;
						m.z += float((b.z - a.z) * k);
						for (int i = 0; i < 14; ++i)
							m.v[i] += float((b.v[i] - a.v[i]) * k);
						return m;
					};
					auto corner = [&](const Mapped& vertex, double side)
					{
						const Mapped at = shifted(vertex);
						Mapped m = withColour(moved(at, side * nx, side * ny), b, true);
						if (iip)
							m = withColour(m, at, false);
						m.v[13] = expand == LineAA1 ? float(side) : 0.0f;
						return m;
					};
					c.reference.push_back({corner(a, -1), corner(a, 1), corner(b, -1)});
					c.reference.push_back({corner(a, 1), corner(b, -1), corner(b, 1)});
				}
				break;
			}
			case TriangleAA1:
			{
				s.vertices = triangleVertices();
				s.indices = {0, 1, 2};
				const Mapped a = ref(s.vertices[0]), b = ref(s.vertices[1]), t = ref(s.vertices[2]);
				// The inner triangle; the provoking vertex is the third, and a flat triangle's
				// interpolated colour is its colour too.
				auto corner = [&](Mapped m)
				{
					for (int i = 0; i < 4; ++i)
					{
						m.v[8 + i] = t.v[4 + i];
						if (!iip)
							m.v[4 + i] = t.v[4 + i];
					}
					return m;
				};
				c.reference.push_back({corner(a), corner(b), corner(t)});
				const RefTriangle inner = {a, b, t};
				c.mayCover = [inner](double px, double py)
				{
					const Mapped* v[3] = {&inner.a, &inner.b, &inner.c};
					for (int i = 0; i < 3; ++i)
					{
						const Mapped& p = *v[i];
						const Mapped& q = *v[(i + 1) % 3];
						const double len = std::hypot(q.x - p.x, q.y - p.y);
						const double along = ((q.x - p.x) * (px - p.x) + (q.y - p.y) * (py - p.y)) / (len * len);
						const double d = std::fabs((q.x - p.x) * (py - p.y) - (q.y - p.y) * (px - p.x)) / len;
						if (d <= 1.01 && along > -0.05 && along < 1.05)
							return true;
						if (std::hypot(px - p.x, py - p.y) <= 1.01)
							return true;
					}
					return false;
				};
				break;
			}
		}
		return c;
	}

	class VertexFunctions : public VertexFunctionTest
	{
	};

	TEST_F(VertexFunctions, EveryFunctionHandsOnTheMappedValues)
	{
		for (u32 k : allFunctionIndices())
		{
			SCOPED_TRACE("function " + std::to_string(k));
			Case c = caseFor(k);
			const Readback got = render(c.scene);
			ASSERT_EQ(got.depth.size(), c.scene.width * c.scene.height);
			const size_t checked = compareToReference(got, c.reference, c.mayCover);
			EXPECT_GT(checked, 20u);
		}
	}

} // namespace
