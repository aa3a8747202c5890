// Questions the renderers ask of the current draw: quad and gap shape, texel range, alpha range,
// alpha-test folding and opacity.
#include "GSState.h"

#include "GS.h"
#include "common/Console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
	// Indexed by the equality mask of a triangle's first vertex against the other two.
	constexpr u8 triangle_comparison_lut[16] = {0, 2, 21, 2, 6, 2, 16, 16, 13, 8, 13, 8, 6, 8, 16, 8};
	// A table value packs three things. Shifted right by two it picks a row here, giving the
	// right-angle corner and the vertex level with it. Shifted right by three it gives the vertex
	// above or below that corner. The low two bits say whether the second and third vertices must
	// still share X (1) or Y (2). Mask 2, where only the first two Ys match, gives 21: row 5, so
	// corner 1 and level vertex 0, then vertex 2, and X must match between vertices 1 and 2.
	constexpr u8 triangle_order_lut[6][2] = {{1, 2}, {2, 1}, {0, 2}, {2, 0}, {0, 1}, {1, 0}};

	// Packs both 16-bit coordinates into one word, so a single integer comparison tests whether
	// two vertices share a position. Depth, colour and texture coordinates play no part.
	u32 XY(const GSVertex& v)
	{
		return static_cast<u32>(v.XYZ.X) | (static_cast<u32>(v.XYZ.Y) << 16);
	}

	// Converting a float outside the int range is undefined in C++, so the extremes are caught
	// first. The constant 2147483647.0f rounds up to 2^31 as a float, and that value must already
	// saturate, hence the inclusive comparison. NaN becomes 0.
	int SatInt(float f)
	{
		if (std::isnan(f))
			return 0;
		if (f >= 2147483647.0f)
			return std::numeric_limits<int>::max();
		if (f <= -2147483648.0f)
			return std::numeric_limits<int>::min();
		return static_cast<int>(f);
	}

	int Floor(float f)
	{
		return SatInt(std::floor(f));
	}

	// Bits 0 and 1 tell whether a and b share X and Y, bits 2 and 3 the same for a and c. A result
	// of 0 means no axis-aligned edge leaves a, which callers must reject before the table lookup,
	// since entry 0 describes no valid triangle.
	u32 EqMask(const GSVertex& a, const GSVertex& b, const GSVertex& c)
	{
		return (a.XYZ.X == b.XYZ.X ? 1u : 0u) | (a.XYZ.Y == b.XYZ.Y ? 2u : 0u) | (a.XYZ.X == c.XYZ.X ? 4u : 0u) |
			(a.XYZ.Y == c.XYZ.Y ? 8u : 0u);
	}
} // namespace

// Finds the range that (coord & mask) | fix can take for coordinates min to max, with out_max
// exclusive, and returns whether the masking may change a coordinate. With mask 15 and fix 0,
// coordinates 14 to 17 give 0 to 16 and true, while 2 to 5 give 2 to 6 and false.
bool UsesRegionRepeat(int fix, int mask, int min, int max, int* out_min, int* out_max)
{
	// A range that crosses zero has no common high bits to reason from, so the widest result the
	// mask and fix allow is reported.
	if ((min ^ max) < 0)
	{
		*out_min = fix;
		*out_max = (mask | fix) + 1;
		return true;
	}
	// __builtin_clz is undefined for zero, so each use below tests its argument first.
	auto highest = [](u32 v) { return 31 - __builtin_clz(v); };
	const u32 diff = static_cast<u32>(min ^ max);
	// Covers the highest bit in which min and max differ and every bit below it. The bits above
	// are the same for all coordinates in the range.
	const u32 varying = diff == 0 ? 0 : (highest(diff) == 31 ? 0xFFFFFFFFu : (2u << highest(diff)) - 1);
	const u32 keep = static_cast<u32>(fix) | ~static_cast<u32>(mask);
	// These are bits that the mask drops or the fix forces, clear in min yet able to vary. When
	// the range counts up into such a bit the lower bits restart at zero, and the result does not
	// show the carry, so the minimum must clear them. For 14 to 17 with mask 15 that is bit 4,
	// which turns 14 into 0.
	const u32 lowbits = varying & keep & ~static_cast<u32>(min);
	const u32 low_mask = lowbits ? (0xFFFFFFFFu << highest(lowbits)) : 0xFFFFFFFFu;
	// The mirror case: just before max gained this hidden bit, the lower bits were all ones, so
	// the maximum is filled with ones below it. For 14 to 17 with mask 15, 17 becomes 31 and then
	// 15 after masking.
	const u32 highbits = varying & keep & static_cast<u32>(max);
	const u32 high_fill = highbits ? (static_cast<u32>(max) | ((1u << highest(highbits)) - 1)) : static_cast<u32>(max);
	*out_min = static_cast<int>((static_cast<u32>(min) & static_cast<u32>(mask) & low_mask) | static_cast<u32>(fix));
	*out_max = static_cast<int>(((high_fill & static_cast<u32>(mask)) | static_cast<u32>(fix)) + 1);
	const u32 base = static_cast<u32>(min) & ~varying;
	return ((base | static_cast<u32>(fix)) != base) || (((varying | static_cast<u32>(min)) & ~static_cast<u32>(mask | fix)) != 0);
}

// ---------------------------------------------------------------------------------------------------
// Shape

template <bool spaced>
bool GSState::TrianglesAreQuadsImpl()
{
	// Six indices may form a quad of any shape as long as the two triangles lie on opposite sides
	// of a shared edge. Longer lists are stricter: each six must be an axis-aligned rectangle that
	// touches the one before it. An empty list counts as quads.
	const GSVertex* v = m_active_vertices->buff;
	const u16* idx = m_active_indices->buff;
	const u32 count = m_active_indices->tail;
	if (count % 6 != 0)
		return false;
	if (count == 0)
		return true;
	if (count == 6)
	{
		const u32 t1[3] = {idx[0], idx[1], idx[2]};
		const u32 t2[3] = {idx[3], idx[4], idx[5]};
		for (int e = 0; e < 3; e++)
		{
			const u32 p = XY(v[t1[e]]), q = XY(v[t1[(e + 1) % 3]]);
			for (int f = 0; f < 3; f++)
			{
				// The shared edge may run in either direction in the second triangle, so both
				// pairings are tried. The first matching edge settles the answer.
				const u32 a = XY(v[t2[f]]), b = XY(v[t2[(f + 1) % 3]]);
				if (!((a == p && b == q) || (a == q && b == p)))
					continue;
				const GSVertex& P = v[t1[e]];
				const GSVertex& Q = v[t1[(e + 1) % 3]];
				const GSVertex& R = v[t1[(e + 2) % 3]];
				const GSVertex& S = v[t2[(f + 2) % 3]];
				// The sign of the cross product tells which side of the shared edge P-Q a vertex
				// lies on. The quad is accepted when the two remaining vertices get different
				// signs; a vertex exactly on the line gives zero and counts with the positive
				// side.
				auto side = [&](const GSVertex& r)
				{
					const s32 dx = static_cast<s32>(static_cast<u32>(r.XYZ.X) - P.XYZ.X);
					const s32 dy = static_cast<s32>(static_cast<u32>(r.XYZ.Y) - P.XYZ.Y);
					const s32 ex = static_cast<s32>(static_cast<u32>(Q.XYZ.X) - P.XYZ.X);
					const s32 ey = static_cast<s32>(static_cast<u32>(Q.XYZ.Y) - P.XYZ.Y);
					return static_cast<s32>(
						static_cast<u32>(dx) * static_cast<u32>(ey) - static_cast<u32>(dy) * static_cast<u32>(ex));
				};
				return (side(R) < 0) != (side(S) < 0);
			}
		}
		return false;
	}

	GSVector4i prev = GSVector4i::zero();
	for (u32 i = 0; i < count; i += 6)
	{
		const GSVertex* t1[3] = {&v[idx[i]], &v[idx[i + 1]], &v[idx[i + 2]]};
		const GSVertex* t2[3] = {&v[idx[i + 3]], &v[idx[i + 4]], &v[idx[i + 5]]};
		const u32 m1 = EqMask(*t1[0], *t1[1], *t1[2]);
		const u32 m2 = EqMask(*t2[0], *t2[1], *t2[2]);
		if (m1 == 0 || m2 == 0)
			return false;
		const u32 e1 = triangle_comparison_lut[m1], e2 = triangle_comparison_lut[m2];
		auto bc_ok = [](u32 e, const GSVertex& b, const GSVertex& c)
		{ return (!(e & 1) || b.XYZ.X == c.XYZ.X) && (!(e & 2) || b.XYZ.Y == c.XYZ.Y); };
		// The mask compares vertices only with the first one, so when the right angle sits at the
		// second or third vertex, its other leg still has to be checked here.
		if (!bc_ok(e1, *t1[1], *t1[2]) || !bc_ok(e2, *t2[1], *t2[2]))
			return false;
		const u32 c1 = triangle_order_lut[e1 >> 2][0], h1 = triangle_order_lut[e1 >> 2][1];
		const u32 c2 = triangle_order_lut[e2 >> 2][0], h2 = triangle_order_lut[e2 >> 2][1];
		// In a rectangle split along its diagonal, the vertex level with one triangle's corner is
		// the vertex above or below the other's. Corner (0,0) with (16,0) and (0,16) therefore
		// needs a partner with corner (16,16) that uses the same two points in swapped roles.
		if (XY(*t1[e1 >> 3]) != XY(*t2[h2]) || XY(*t1[h1]) != XY(*t2[e2 >> 3]))
			return false;
		const GSVertex& a = *t1[c1];
		const GSVertex& b = *t2[c2];
		const GSVector4i r(std::min<int>(a.XYZ.X, b.XYZ.X), std::min<int>(a.XYZ.Y, b.XYZ.Y), std::max<int>(a.XYZ.X, b.XYZ.X),
			std::max<int>(a.XYZ.Y, b.XYZ.Y));
		if (i != 0)
		{
			GSVector4i c = r;
			// Moves the rectangle left by 128 sixteenths, or 8 pixels, before the touch test. A
			// quad spanning X 256 to 384 then counts as touching one that spans 0 to 128. The
			// unshifted rectangle is what gets stored in prev.
			if constexpr (spaced)
				c = c.sub32(GSVector4i(128, 0, 128, 0));
			// The spans across the join must match exactly, and exactly one pair of edges may
			// touch. Comparison is only with the preceding rectangle, so a grid that jumps back to
			// its left side for a second row is refused.
			const bool horizontal = c.y == prev.y && c.w == prev.w && ((c.x == prev.z) != (c.z == prev.x));
			const bool vertical = c.x == prev.x && c.z == prev.z && ((c.y == prev.w) != (c.w == prev.y));
			if (!horizontal && !vertical)
				return false;
		}
		prev = r;
	}
	return true;
}

// The two variants are cached separately, and once a flag is set the answer is returned without
// looking at the buffers again. The flag must therefore be cleared whenever the draw's vertices or
// indices change. GetPrimitiveOverlapDrawlistImpl also reads the unspaced pair directly, without
// calling this method.
bool GSState::TrianglesAreQuads(bool spaced)
{
	bool& checked = spaced ? m_spaced_quads_checked : m_quads_checked;
	bool& result = spaced ? m_spaced_quads_result : m_quads_result;
	if (checked)
		return result;
	checked = true;
	result = spaced ? TrianglesAreQuadsImpl<true>() : TrianglesAreQuadsImpl<false>();
	return result;
}

// Uses the first sprite as a template and tries three layouts: full-width sprites stacked
// downwards, full-height sprites side by side, and columns of page-high sprites. Vertices are read
// in buffer order as pairs, and fewer than two give false.
bool GSState::SpriteDrawWithoutGaps()
{
	const GSVertex* v = m_active_vertices->buff;
	const u32 n = m_active_vertices->next;
	if (n < 2)
		return false;
	const int dx = static_cast<int>(v[1].XYZ.X) - static_cast<int>(v[0].XYZ.X);
	const int dy = static_cast<int>(v[1].XYZ.Y) - static_cast<int>(v[0].XYZ.Y);
	// Positions are in sixteenths of a pixel, so this tolerance accepts a mismatch of less than
	// one whole pixel.
	auto close = [](int d) { return d >= -15 && d <= 15; };
	const int ofx = static_cast<int>(m_active_context->XYOFFSET.OFX);
	const int ofy = static_cast<int>(m_active_context->XYOFFSET.OFY);
	auto X = [&](u32 i) { return static_cast<int>(v[i].XYZ.X); };
	auto Y = [&](u32 i) { return static_cast<int>(v[i].XYZ.Y); };

	// Adding 8 before the shift rounds to the nearest pixel: a width of 1020 sixteenths becomes
	// 1028 >> 4 = 64. A match with the right edge of the unclipped draw means each sprite only has
	// to continue from the bottom of the one before it.
	if (((dx + 8) >> 4) == m_draw_rect_unclipped.z)
	{
		for (u32 i = 2; i + 1 < n; i += 2)
		{
			if (!close((Y(i + 1) - Y(i)) - dy) || !close(Y(i) - Y(i - 1)))
				return false;
		}
		return true;
	}
	if (((dy + 8) >> 4) == m_draw_rect_unclipped.w)
	{
		int prev_x = X(0);
		for (u32 i = 2; i + 1 < n; i += 2)
		{
			if (X(i) < prev_x)
			{
				if (!close((X(i + 1) - X(i)) - (prev_x - ofx)) || !close(X(i) - ofx))
					return false;
			}
			else
			{
				// The last sprite is excused from the height comparison, so a final one of another
				// height does not fail the whole layout.
				if (i + 2 < n && !close((Y(i + 1) - Y(i)) - dy))
					return false;
				if (!close(X(i) - X(i - 1)))
					return false;
			}
			prev_x = X(i);
		}
		return true;
	}
	if (((dy + 8) >> 4) != GSLocalMemory::m_psm[m_active_context->FRAME.PSM].pageSize.y)
		return false;
	// This layout is compared exactly. Within a column, each sprite starts at the previous bottom
	// and keeps its right edge; a new column starts at the window offset's Y with its left edge on
	// the previous right edge.
	int prev_bottom = std::max(Y(0), Y(1));
	int prev_right = std::max(X(0), X(1));
	for (u32 i = 2; i + 1 < n; i += 2)
	{
		if (Y(i + 1) - Y(i) != dy)
			return false;
		const int top = std::min(Y(i), Y(i + 1));
		if (top == prev_bottom)
		{
			if (X(i + 1) - X(i) != dx || std::max(X(i), X(i + 1)) != prev_right)
				return false;
		}
		else if (top != ofy || std::min(X(i), X(i + 1)) != prev_right)
		{
			return false;
		}
		prev_bottom = std::max(Y(i), Y(i + 1));
		prev_right = std::max(X(i), X(i + 1));
	}
	// Exact edges also show that the sprites do not overlap, so that answer is stored as a side
	// effect. The two layouts above leave it alone, because their tolerance lets neighbours
	// overlap by a fraction of a pixel.
	m_prim_overlap = PRIM_OVERLAP_NO;
	return true;
}

// Sets m_primitive_cover, which GetTextureMinMax reads to decide whether scissored pixels may
// shrink the texel range, so this has to run first. CoverFull requires the draw rectangle to start
// at the origin; gapless sprites elsewhere get CoverSpritesWithoutGaps.
void GSState::CalculatePrimitiveCoversWithoutGaps()
{
	const bool origin = m_draw_rect.x == 0 && m_draw_rect.y == 0;
	PrimitiveCover cover = origin ? CoverFull : CoverGaps;
	const u32 count = m_active_indices->tail;
	switch (m_vertex_trace.m_primclass)
	{
		case GS_SPRITE_CLASS:
			if (origin && count == 2)
				break;
			if (SpriteDrawWithoutGaps())
				cover = cover == CoverGaps ? CoverSpritesWithoutGaps : CoverFull;
			else
				cover = CoverGaps;
			break;
		case GS_TRIANGLE_CLASS:
			if (count == 6 || (count % 6 == 0 && origin))
			{
				// For six indices away from the origin the cover is CoverGaps whatever this
				// returns, but the call still fills the cached quad answer that the overlap walk
				// looks at.
				if (!TrianglesAreQuads(false))
					cover = CoverGaps;
			}
			else
			{
				cover = CoverGaps;
			}
			break;
		case GS_POINT_CLASS:
			if (m_active_vertices->next > 1)
				cover = CoverGaps;
			break;
		default: cover = CoverGaps; break;
	}
	m_primitive_cover = cover;
}

// Gives two opposite corners of the quad made by the first six indices, or a sprite's two
// vertices. The corners come in draw order, not sorted, and remain untouched when the result is
// false. Later quads in the same draw are not examined.
bool GSState::GetQuadCorners(const GSVertex* vertices, const u16* indices, GSVertex& corner0, GSVertex& corner1) const
{
	const GS_PRIM_CLASS cls = m_vertex_trace.m_primclass;
	if (cls == GS_SPRITE_CLASS)
	{
		corner0 = vertices[indices[0]];
		corner1 = vertices[indices[1]];
		return true;
	}
	if (cls != GS_TRIANGLE_CLASS || m_active_indices->tail < 6)
		return false;
	const int mode = !m_active_prim->TME ? 0 : m_active_prim->FST ? 1 : 2;
	// Two vertices are level only if the texture coordinate of that axis matches as well as the
	// position. A quad whose texture is rotated or skewed is thereby refused, since two corners
	// could not describe its mapping.
	auto eqx = [&](const GSVertex& a, const GSVertex& b)
	{ return a.XYZ.X == b.XYZ.X && (mode == 0 || (mode == 1 ? a.UV.U == b.UV.U : a.ST.S == b.ST.S)); };
	auto eqy = [&](const GSVertex& a, const GSVertex& b)
	{ return a.XYZ.Y == b.XYZ.Y && (mode == 0 || (mode == 1 ? a.UV.V == b.UV.V : a.ST.T == b.ST.T)); };
	auto same = [&](const GSVertex& a, const GSVertex& b)
	{
		return XY(a) == XY(b) &&
			(mode == 0 || (mode == 1 ? (a.UV.U == b.UV.U && a.UV.V == b.UV.V) : (a.ST.S == b.ST.S && a.ST.T == b.ST.T)));
	};
	const GSVertex* t1[3] = {&vertices[indices[0]], &vertices[indices[1]], &vertices[indices[2]]};
	const GSVertex* t2[3] = {&vertices[indices[3]], &vertices[indices[4]], &vertices[indices[5]]};
	auto mask = [&](const GSVertex* const* t)
	{
		return (eqx(*t[0], *t[1]) ? 1u : 0u) | (eqy(*t[0], *t[1]) ? 2u : 0u) | (eqx(*t[0], *t[2]) ? 4u : 0u) |
			(eqy(*t[0], *t[2]) ? 8u : 0u);
	};
	const u32 m1 = mask(t1), m2 = mask(t2);
	if (m1 == 0 || m2 == 0)
		return false;
	const u32 e1 = triangle_comparison_lut[m1], e2 = triangle_comparison_lut[m2];
	if (((e1 & 1) && !eqx(*t1[1], *t1[2])) || ((e1 & 2) && !eqy(*t1[1], *t1[2])))
		return false;
	if (((e2 & 1) && !eqx(*t2[1], *t2[2])) || ((e2 & 2) && !eqy(*t2[1], *t2[2])))
		return false;
	const u32 c1 = triangle_order_lut[e1 >> 2][0], h1 = triangle_order_lut[e1 >> 2][1];
	const u32 c2 = triangle_order_lut[e2 >> 2][0], h2 = triangle_order_lut[e2 >> 2][1];
	if (!same(*t1[e1 >> 3], *t2[h2]) || !same(*t1[h1], *t2[e2 >> 3]))
		return false;
	corner0 = *t1[c1];
	corner1 = *t2[c2];
	return true;
}

// Turns two opposite corners into a pixel rectangle and its texel window. Points and lines leave
// both outputs untouched, and an untextured draw leaves window untouched, so callers must not read
// it then.
void GSState::GetQuadBBoxWindow(const GSVertex& a, const GSVertex& b, GSVector4& bbox, GSVector4& window, bool keep_order) const
{
	const GS_PRIM_CLASS cls = m_vertex_trace.m_primclass;
	if (cls != GS_SPRITE_CLASS && cls != GS_TRIANGLE_CLASS)
		return;
	const float ofx = static_cast<float>(m_active_context->XYOFFSET.OFX),
				ofy = static_cast<float>(m_active_context->XYOFFSET.OFY);
	const float ax = (static_cast<float>(a.XYZ.X) - ofx) / 16.0f, ay = (static_cast<float>(a.XYZ.Y) - ofy) / 16.0f;
	const float bx = (static_cast<float>(b.XYZ.X) - ofx) / 16.0f, by = (static_cast<float>(b.XYZ.Y) - ofy) / 16.0f;
	if (!m_active_prim->TME)
	{
		bbox = GSVector4(std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by));
		return;
	}
	float au, av, bu, bv;
	if (m_active_prim->FST)
	{
		au = a.UV.U / 16.0f;
		av = a.UV.V / 16.0f;
		bu = b.UV.U / 16.0f;
		bv = b.UV.V / 16.0f;
	}
	else
	{
		const float tw = static_cast<float>(1 << m_active_context->TEX0.TW),
					th = static_cast<float>(1 << m_active_context->TEX0.TH);
		// A sprite takes Q from its second vertex for both corners, while triangle corners each
		// use their own.
		const float qa = cls == GS_SPRITE_CLASS ? b.RGBAQ.Q : a.RGBAQ.Q;
		au = a.ST.S / qa * tw;
		av = a.ST.T / qa * th;
		bu = b.ST.S / b.RGBAQ.Q * tw;
		bv = b.ST.T / b.RGBAQ.Q * th;
	}
	// Without keep_order, positions and texels are sorted independently and mirroring is lost.
	// With it, texels swap only along with their positions: X 100 to 0 with U 0 to 100 becomes X 0
	// to 100 with U 100 to 0, so a window running backwards means a mirrored texture.
	if (!keep_order)
	{
		bbox = GSVector4(std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by));
		window = GSVector4(std::min(au, bu), std::min(av, bv), std::max(au, bu), std::max(av, bv));
		return;
	}
	bbox = GSVector4(ax, ay, bx, by);
	window = GSVector4(au, av, bu, bv);
	if (ax > bx)
	{
		bbox = GSVector4(bbox.z, bbox.y, bbox.x, bbox.w);
		window = GSVector4(window.z, window.y, window.x, window.w);
	}
	if (ay > by)
	{
		bbox = GSVector4(bbox.x, bbox.w, bbox.z, bbox.y);
		window = GSVector4(window.x, window.w, window.z, window.y);
	}
}

// Shrinks the rectangle from its edges to the first and last pixels it covers, moving the texel
// window along its gradient by the same amount. X 0.5 to 8 with U 0 to 7.5 becomes X 1 to 7 with U
// 0.5 to 6.5. The width and height must not be zero, because the gradients divide by them.
void GSState::GetQuadRasterizedPoints(GSVector4& bbox, GSVector4& window, bool restore_order) const
{
	// Reversed input is sorted first, since rounding the low edge up and the high edge down is
	// right only for ascending edges. The flags let the original direction be put back at the end.
	const bool rx = bbox.x > bbox.z, ry = bbox.y > bbox.w;
	if (rx)
	{
		bbox = GSVector4(bbox.z, bbox.y, bbox.x, bbox.w);
		window = GSVector4(window.z, window.y, window.x, window.w);
	}
	if (ry)
	{
		bbox = GSVector4(bbox.x, bbox.w, bbox.z, bbox.y);
		window = GSVector4(window.x, window.w, window.z, window.y);
	}
	const float gx = (window.z - window.x) / (bbox.z - bbox.x);
	const float gy = (window.w - window.y) / (bbox.w - bbox.y);
	// The high edge is exclusive: a right edge of exactly 8 ends at pixel 7, while 8.5 ends at
	// pixel 8.
	auto high = [](float f) { return f == std::floor(f) ? f - 1.0f : std::floor(f); };
	const GSVector4 nb(std::ceil(bbox.x), std::ceil(bbox.y), high(bbox.z), high(bbox.w));
	window = GSVector4(window.x + gx * (nb.x - bbox.x), window.y + gy * (nb.y - bbox.y), window.z + gx * (nb.z - bbox.z),
		window.w + gy * (nb.w - bbox.w));
	bbox = nb;
	if (restore_order)
	{
		if (rx)
		{
			bbox = GSVector4(bbox.z, bbox.y, bbox.x, bbox.w);
			window = GSVector4(window.z, window.y, window.x, window.w);
		}
		if (ry)
		{
			bbox = GSVector4(bbox.x, bbox.w, bbox.z, bbox.y);
			window = GSVector4(window.x, window.w, window.z, window.y);
		}
	}
}

// A cheap hint from the first two vertices, so at least two must be present. Any one sign is
// enough: a height from 32 to 47 sixteenths, a width from 128 to 143, or a wrap mode of 2 or 3 on
// either axis.
bool GSState::EarlyDetectShuffleShape() const
{
	const GSVertex* v = m_active_vertices->buff;
	const int dy = std::abs(static_cast<int>(v[1].XYZ.Y) - static_cast<int>(v[0].XYZ.Y));
	const int dx = std::abs(static_cast<int>(v[1].XYZ.X) - static_cast<int>(v[0].XYZ.X));
	const GIFRegCLAMP& c = m_active_context->CLAMP;
	return (dy & 0xFFF0) == 0x20 || (dx & 0x7FFFFFF0) == 0x80 || (c.WMS & 2) || (c.WMT & 2);
}

// ---------------------------------------------------------------------------------------------------
// Texture range and alpha

GSState::TextureRange GSState::GetTextureMinMax(GIFRegTEX0 TEX0, GIFRegCLAMP CLAMP, bool linear, bool clamp_to_size)
{
	// T is the outer limit of the result and R the range being narrowed. R starts as what the wrap
	// mode can reach, is tightened with the texel range from the vertex trace, and is finally
	// forced to hold at least one texel inside T. The high sides are exclusive.
	const int tw = static_cast<int>(TEX0.TW), th = static_cast<int>(TEX0.TH);
	const int w = 1 << tw, h = 1 << th;
	GSVector4i T(0, 0, w, h);
	GSVector4i R = T;
	const int minu = static_cast<int>(CLAMP.MINU), maxu = static_cast<int>(CLAMP.MAXU);
	const int minv = static_cast<int>(CLAMP.MINV), maxv = static_cast<int>(CLAMP.MAXV);
	// A region clamp whose minimum lies above its maximum clamps every coordinate to the maximum: its
	// range is that one texel, not a rectangle turned inside out (which fetches nothing the draw reads).
	if (CLAMP.WMS == 2)
	{
		R.x = std::min(minu, maxu);
		R.z = maxu + 1;
	}
	else if (CLAMP.WMS == 3)
	{
		// In region repeat the max field holds the fixed bits and the min field the mask. The
		// fixed bits alone are the lowest reachable texel, and mask and fixed bits together the
		// highest.
		R.x = maxu;
		R.z = (maxu | minu) + 1;
	}
	if (CLAMP.WMT == 2)
	{
		R.y = std::min(minv, maxv);
		R.w = maxv + 1;
	}
	else if (CLAMP.WMT == 3)
	{
		R.y = maxv;
		R.w = (maxv | minv) + 1;
	}
	// Either the region is cut to the texture's nominal size, or T grows so that a region reaching
	// past that size survives the final clamp.
	if (clamp_to_size)
		R = R.sat_i32(GSVector4i(0, 0, 0, 0), GSVector4i(w, h, w, h));
	else
		T = GSVector4i(std::min(0, R.x), std::min(0, R.y), std::max(w, R.z), std::max(h, R.w));

	TextureRange out;
	out.border_flags = 0;
	const GSVertexTrace& vt = m_vertex_trace;
	constexpr float big = std::numeric_limits<float>::max();
	// Coordinates at the float limits say nothing useful about the range, so the wrap mode's whole
	// region is kept and all four border flags are raised.
	const bool unusable = vt.m_max.t.x >= big || vt.m_min.t.x <= -big || vt.m_max.t.y >= big || vt.m_min.t.y <= -big;
	if (!unusable)
	{
		float st[4] = {vt.m_min.t.x, vt.m_min.t.y, vt.m_max.t.x, vt.m_max.t.y};
		// Linear filtering blends texels up to half a texel either side of the coordinate. When
		// the size is not enforced, a minimum inside the first texel is held at 0, so 0.25 gives 0
		// and not -0.25.
		if (linear)
		{
			st[0] -= 0.5f;
			st[1] -= 0.5f;
			st[2] += 0.5f;
			st[3] += 0.5f;
			if (!clamp_to_size)
			{
				if (std::floor(vt.m_min.t.x) == 0.0f)
					st[0] = std::max(st[0], 0.0f);
				if (std::floor(vt.m_min.t.y) == 0.0f)
					st[1] = std::max(st[1], 0.0f);
			}
		}
		// Texels stepped per pixel along each axis. The divisor is at least 1, so a draw with no
		// extent does not divide by zero.
		const float gx = (vt.m_max.t.x - vt.m_min.t.x) / std::max(1.0f, vt.m_max.p.x - vt.m_min.p.x);
		const float gy = (vt.m_max.t.y - vt.m_min.t.y) / std::max(1.0f, vt.m_max.p.y - vt.m_min.p.y);
		const GS_PRIM_CLASS cls = vt.m_primclass;

		// Cutting texels in proportion to scissored pixels holds only if position and texel
		// advance together across the whole draw. Hence gapless sprites, or triangles forming
		// quads at exactly one texel per pixel.
		if (m_primitive_cover != CoverGaps &&
			(cls == GS_SPRITE_CLASS || (cls == GS_TRIANGLE_CLASS && gx == 1.0f && gy == 1.0f && TrianglesAreQuads(false))))
		{
			const GSVector4i P(SatInt(std::ceil(vt.m_min.p.x)), SatInt(std::ceil(vt.m_min.p.y)), SatInt(std::floor(vt.m_max.p.x)),
				SatInt(std::floor(vt.m_max.p.y)));
			const GSVector4i& sc = m_active_context->pixel_scissor;
			const GSVector4i C = P.sat_i32(sc.xyxy(), sc.zwzw());
			if (!C.eq(P) && m_active_indices->tail >= 2)
			{
				const GSVertex* vb = m_active_vertices->buff;
				const u16* ib = m_active_indices->buff;
				const GSVertex& V0 = vb[ib[0]];
				const GSVertex& V1 = vb[ib[1]];
				const bool tri = cls == GS_TRIANGLE_CLASS && m_active_indices->tail >= 3;
				const GSVertex& V2 = tri ? vb[ib[2]] : V1;
				for (int axis = 0; axis < 2; axis++)
				{
					bool tex_rises, pos_rises;
					if (m_active_prim->FST)
					{
						const u32 a = axis ? V0.UV.V : V0.UV.U, b = axis ? V1.UV.V : V1.UV.U, c = axis ? V2.UV.V : V2.UV.U;
						tex_rises = a < b || (tri && a < c);
					}
					else
					{
						const float a = (axis ? V0.ST.T : V0.ST.S) / V0.RGBAQ.Q;
						const float b = (axis ? V1.ST.T : V1.ST.S) / V0.RGBAQ.Q;
						const float c = (axis ? V2.ST.T : V2.ST.S) / V2.RGBAQ.Q;
						tex_rises = a < b || (tri && a < c);
					}
					{
						const u32 a = axis ? V0.XYZ.Y : V0.XYZ.X, b = axis ? V1.XYZ.Y : V1.XYZ.X, c = axis ? V2.XYZ.Y : V2.XYZ.X;
						pos_rises = a < b || (tri && a < c);
					}
					// When texels fall as positions rise, pixels cut from the low side remove
					// texels from the high side. At one texel per pixel with 16 pixels cut on the
					// left, texels 0 to 64 become 16 to 64, or 0 to 48 if mirrored.
					const bool inverted = tex_rises != pos_rises;
					const int cut_low = axis ? C.y - P.y : C.x - P.x;
					const int cut_high = axis ? P.w - C.w : P.z - C.z;
					const float g = axis ? gy : gx;
					float lo = st[axis], hi = st[axis + 2];
					if (!inverted)
					{
						if (cut_low > 0)
							lo = st[axis] + std::floor(g * static_cast<float>(cut_low));
						if (cut_high > 0)
							hi = st[axis + 2] - std::floor(g * static_cast<float>(cut_high));
					}
					else
					{
						if (cut_low > 0)
							hi = st[axis + 2] - std::floor(g * static_cast<float>(cut_low));
						if (cut_high > 0)
							lo = st[axis] + std::floor(g * static_cast<float>(cut_high));
					}
					const u32 wm = axis ? static_cast<u32>(CLAMP.WMT) : static_cast<u32>(CLAMP.WMS);
					const int size = axis ? th : tw;
					// Clamped axes can take the trimmed range directly. A repeating axis takes it
					// only if both ends fall in the same repeat: for a 256-texel texture, 260 and
					// 499 are both in repeat 1. Region repeat keeps the untrimmed range.
					bool take = wm == 1 || wm == 2;
					if (wm == 0)
						take = ((static_cast<u32>(SatInt(lo)) ^ static_cast<u32>(SatInt(hi - 1.0f))) >> size) == 0;
					if (take)
					{
						st[axis] = lo;
						st[axis + 2] = hi;
					}
				}
			}
		}

		const GSVector4i S(Floor(st[0]), Floor(st[1]), Floor(st[2]), Floor(st[3]));
		// Bits 1, 2, 4 and 8 mark samples that reach past the left, top, right and bottom of the
		// region. They are computed before R is narrowed, as afterwards R would follow the
		// samples.
		out.border_flags = (S.x < R.x ? 1 : 0) | (S.y < R.y ? 2 : 0) | (S.z >= R.z ? 4 : 0) | (S.w >= R.w ? 8 : 0);

		// Decides whether the texel at the upper coordinate belongs in the exclusive range. In the
		// hardware renderer, a 1:1 draw with a whole right edge needs none: 64 pixels over texels
		// 0 to 64 read 0 to 63. A fractional edge or magnification adds one, and any case outside
		// this rule also adds one.
		auto extra = [&](float g, float maxp)
		{
			if (GSIsHardwareRenderer() && (cls == GS_TRIANGLE_CLASS || cls == GS_SPRITE_CLASS) && !(g < 1.0f))
			{
				if (g > 1.0f || std::isnan(g))
					return 0;
				return maxp != std::floor(maxp) ? 1 : 0;
			}
			return 1;
		};
		const int ex = extra(gx, vt.m_max.p.x), ey = extra(gy, vt.m_max.p.y);

		auto axis_fit = [&](u32 wm, int& rlo, int& rhi, int slo, int shi, int size, int fix, int mask, int ex_, u8 flags)
		{
			if (wm == 1 || wm == 2)
			{
				// Clamping may only narrow the range and must leave a texel in it. When the
				// samples start beyond the region, the low side stops at the region's last texel.
				if (rlo < slo)
					rlo = std::min(rhi - 1, slo);
				if (rhi > shi + 1)
					rhi = std::max(shi, rlo) + ex_;
			}
			else if (wm == 3)
			{
				int omin, omax;
				if (UsesRegionRepeat(fix, mask, slo, shi, &omin, &omax) || fix >= size)
					out.border_flags |= flags;
				rlo = omin;
				rhi = omax;
			}
			else if (((static_cast<u32>(slo) ^ static_cast<u32>(shi)) >> size) == 0)
			{
				const int wmask = (1 << size) - 1;
				rlo = std::max(rlo, slo & wmask);
				rhi = std::min((shi & wmask) + ex_, rhi);
			}
		};
		axis_fit(static_cast<u32>(CLAMP.WMS), R.x, R.z, S.x, S.z, tw, maxu, minu, ex, 1 | 4);
		axis_fit(static_cast<u32>(CLAMP.WMT), R.y, R.w, S.y, S.w, th, maxv, minv, ey, 2 | 8);
	}
	else
	{
		out.border_flags = 15;
	}

	R = R.sat_i32(T.xyxy(), T.zwzw());
	// Callers get a rectangle with width and height even if the clamp emptied it. Growth goes
	// upwards while there is room; with both sides at T's end of 256, the low side steps back to
	// 255.
	if (R.x >= R.z)
	{
		if (R.x < T.z)
			R.z = R.x + 1;
		else
			R.x = R.z - 1;
	}
	if (R.y >= R.w)
	{
		if (R.y < T.w)
			R.w = R.y + 1;
		else
			R.y = R.w - 1;
	}
	out.rect = R.sat_i32(T.xyxy(), T.zwzw());
	return out;
}

bool GSState::IsCoverageAlpha()
{
	const GS_PRIM_CLASS cls = m_vertex_trace.m_primclass;
	return m_active_prim->AA1 && (cls == GS_LINE_CLASS || cls == GS_TRIANGLE_CLASS);
}

// With antialiasing on, blending off and no coverage support in the renderer, alpha is taken as a
// constant 128. CalcAlphaMinMax relies on this.
bool GSState::IsCoverageAlphaFixedOne()
{
	return IsCoverageAlpha() && !m_active_prim->ABE && !IsCoverageAlphaSupported();
}

// Computes the range of source alpha after texturing. A tex_max of 500 or more means the texture's
// alpha is unknown and is derived from its format; smaller values are taken as a known range. The
// default 0 to 255 does not replace a range that is already valid.
void GSState::CalcAlphaMinMax(int tex_min, int tex_max)
{
	GSVertexTrace::VertexAlpha& a = m_vertex_trace.m_alpha;
	if (tex_min == 0 && tex_max == 255 && a.valid)
		return;
	const int tmax_in = std::min(tex_max, 255);
	int lo, hi;
	if (IsCoverageAlphaFixedOne())
	{
		lo = hi = 128;
	}
	else
	{
		const int vmin = static_cast<int>(m_vertex_trace.m_min.c.U32[3]);
		const int vmax = static_cast<int>(m_vertex_trace.m_max.c.U32[3]);
		const GIFRegTEX0& TEX0 = m_active_context->TEX0;
		if (!m_active_prim->TME || !TEX0.TCC)
		{
			lo = vmin;
			hi = vmax;
		}
		else
		{
			int tmin = tex_min, tmax = tmax_in;
			const GIFRegTEXA& TEXA = m_active_env->TEXA;
			const bool unknown = tex_max >= 500;
			switch (GSLocalMemory::m_psm[TEX0.PSM].colorClass)
			{
				case 0: break;
				case 1:
					if (unknown)
					{
						// With AEM set, a texel can come out with alpha 0 instead of TA0, so the
						// low end must include 0.
						tmin = TEXA.AEM ? 0 : static_cast<int>(TEXA.TA0);
						tmax = static_cast<int>(TEXA.TA0);
					}
					break;
				case 2:
					if (unknown)
					{
						tmin = TEXA.AEM ? 0 : std::min<int>(TEXA.TA0, TEXA.TA1);
						tmax = std::max<int>(TEXA.TA0, TEXA.TA1);
					}
					break;
				default:
					if (unknown)
						m_local_memory.m_clutCache.GetAlphaMinMax32(tmin, tmax);
					break;
			}
			switch (TEX0.TFX)
			{
				case 0:
					// Modulation treats 128 as one: 128 times 128 shifted by 7 is 128 again, while
					// 255 times 255 gives 508 and is capped at 255.
					lo = std::min((vmin * tmin) >> 7, 255);
					hi = std::min((vmax * tmax) >> 7, 255);
					break;
				case 2:
					lo = std::min(vmin + tmin, 255);
					hi = std::min(vmax + tmax, 255);
					break;
				default:
					lo = tmin;
					hi = tmax;
					break;
			}
		}
	}
	// The base range leaves out antialiasing coverage, while min and max take it in below.
	// TryAlphaTest needs both, because colour and depth are decided from different ranges.
	a.min = a.base_min = lo;
	a.max = a.base_max = hi;
	a.valid = true;
	if (IsCoverageAlphaSupported())
	{
		if (!m_active_prim->ABE)
		{
			// Without blending, coverage itself becomes the alpha, so it can be anything from 0 at
			// an edge to 128 for a fully covered pixel. The base range holds just the fully
			// covered value.
			a.min = 0;
			a.max = 128;
			a.base_min = a.base_max = 128;
		}
		else if (a.min <= 128 && 128 <= a.max)
		{
			a.min = 0;
		}
	}
}

// Narrows the alpha range to the values that can pass the test, keeping min no greater than max.
// For a range of 0 to 128 and a reference of 64, test 2 (less) leaves 0 to 63 and test 6 (greater)
// leaves 65 to 128. If nothing in the range can pass, tests 2, 3, 5 and 6 collapse it to one end.
// The base range is not changed.
void GSState::CorrectATEAlphaMinMax(u32 atst, int aref)
{
	GSVertexTrace::VertexAlpha& a = m_vertex_trace.m_alpha;
	if (!a.valid)
		CalcAlphaMinMax(0, 500);
	switch (atst)
	{
		case 2: a.max = std::min(a.max, aref > a.min ? aref - 1 : a.min); break;
		case 3: a.max = std::min(a.max, std::max(aref, a.min)); break;
		case 4: a.min = a.max = aref; break;
		case 5: a.min = std::max(a.min, std::min(a.max, aref)); break;
		case 6: a.min = std::max(a.min, a.max > aref ? aref + 1 : a.max); break;
		default: break;
	}
}

namespace
{
	enum Outcome
	{
		Pass,
		Fail,
		Mixed
	};

	// Compares a whole alpha range with the reference. For test 5 (greater or equal) and reference
	// 128, the range 128 to 200 passes, 0 to 100 fails and 100 to 200 is mixed. Tests 0 and 1 have
	// no case here; TryAlphaTest settles them beforehand.
	Outcome Classify(u32 atst, int min, int max, int aref)
	{
		switch (atst)
		{
			case 2: return max < aref ? Pass : min >= aref ? Fail : Mixed;
			case 3: return max <= aref ? Pass : min > aref ? Fail : Mixed;
			case 4: return (min == aref && max == aref) ? Pass : (min > aref || max < aref) ? Fail : Mixed;
			case 5: return min >= aref ? Pass : max < aref ? Fail : Mixed;
			case 6: return min > aref ? Pass : max <= aref ? Fail : Mixed;
			case 7: return (min == aref && max == aref) ? Fail : (min > aref || max < aref) ? Pass : Mixed;
			default: return Mixed;
		}
	}
} // namespace

// Tries to replace the per-pixel alpha test with write masks. True means no test is needed once fm
// and zm are applied; set bits in them block writes. Both can be changed even when the result is
// false, so callers must use the updated masks either way.
bool GSState::TryAlphaTest(u32& fm, u32& zm)
{
	const GIFRegTEST& TEST = m_active_context->TEST;
	const u32 atst = static_cast<u32>(TEST.ATST);
	if (atst == 1)
		return true;
	u32 afail = static_cast<u32>(TEST.AFAIL);
	const u32 fpsm = static_cast<u32>(m_active_context->FRAME.PSM);
	// Failure mode 3 writes colour but keeps alpha, which needs a 32-bit frame. Other formats are
	// handled as mode 1, writing the frame only.
	if (afail == 3 && (fpsm & 0xF) != 0)
		afail = 1;
	const u32 fmask = GSLocalMemory::m_psm[fpsm].frameMask;
	// If the masks already block everything a failing pixel would lose, pass and fail write the
	// same data and the test can be dropped. Mode 1 loses depth, mode 2 loses the frame, and mode
	// 3 loses depth and frame alpha.
	if (afail == 1 && zm == 0xFFFFFFFFu)
		return true;
	if (afail == 2 && (fm & fmask) == fmask)
		return true;
	if (afail == 3 && zm == 0xFFFFFFFFu && (fm & fmask & 0xFF000000u) == (fmask & 0xFF000000u))
		return true;

	Outcome outcome, base;
	if (atst == 0)
	{
		outcome = base = Fail;
	}
	else
	{
		const GSVertexTrace::VertexAlpha& a = m_vertex_trace.m_alpha;
		if (!a.valid)
			CalcAlphaMinMax(0, 500);
		const int aref = static_cast<int>(TEST.AREF);
		outcome = Classify(atst, a.min, a.max, aref);
		// Colour follows the range with coverage, depth the range without it. The second lookup
		// matters when coverage alone makes the result mixed: depth can then still be masked,
		// although the colour test has to stay.
		base = outcome == Mixed ? Classify(atst, a.base_min, a.base_max, aref) : outcome;
	}
	// Applies what failing pixels may not write: mode 0 blocks frame and depth, 1 blocks depth, 2
	// blocks the frame, and the remaining one blocks depth and frame alpha. With alpha 0 to 100,
	// test 5, reference 128 and mode 1, depth is masked, fm stays and the result is true.
	switch (afail)
	{
		case 0:
			if (outcome == Fail)
				fm = 0xFFFFFFFFu;
			if (base == Fail)
				zm = 0xFFFFFFFFu;
			break;
		case 1:
			if (base == Fail)
				zm = 0xFFFFFFFFu;
			break;
		case 2:
			if (outcome == Fail)
				fm = 0xFFFFFFFFu;
			break;
		default:
			if (outcome == Fail)
				fm |= 0xFF000000u;
			if (base == Fail)
				zm = 0xFFFFFFFFu;
			break;
	}
	return outcome != Mixed;
}

// Tells whether blending leaves the source colour unchanged, so the destination need not be read.
// The blend is (A - B) * C / 128 + D, and the code looks for settings that reduce it to the
// source. A false result means only that this was not shown.
bool GSState::IsOpaque()
{
	if (m_active_prim->AA1)
		return false;
	if (!m_active_prim->ABE)
		return true;
	const GSDrawingContext& ctx = *m_active_context;
	const u32 fmask = GSLocalMemory::m_psm[ctx.FRAME.PSM].frameMask;
	// True when the mask blocks exactly the colour bits and lets alpha through. Blending works on
	// colour alone, so it then has no visible effect.
	if (((static_cast<u32>(ctx.FRAME.FBMSK) ^ 0x00FFFFFFu) & fmask) == 0)
		return true;
	const GIFRegALPHA& A = ctx.ALPHA;
	int cmin = 0, cmax = 255;
	// If A equals B the product is zero whatever C is, so its range is not worked out.
	if (A.A != A.B)
	{
		switch (A.C)
		{
			case 0:
				if (!m_vertex_trace.m_alpha.valid)
					CalcAlphaMinMax(0, 500);
				cmin = m_vertex_trace.m_alpha.min;
				cmax = m_vertex_trace.m_alpha.max;
				break;
			case 1:
				// Formats without stored alpha read back as 128, which gives the destination
				// factor a known value.
				if (ctx.FRAME.PSM == 0x01 || ctx.FRAME.PSM == 0x31)
					cmin = cmax = 128;
				break;
			case 2: cmin = cmax = static_cast<int>(A.FIX); break;
			default: break;
		}
	}
	// With the source as D and a zero product, the sum is just the source. The next test covers A
	// as source and B equal to D with a factor of 128: (Cs - Cd) * 128 / 128 + Cd is Cs.
	if (A.D == 0 && (A.A == A.B || cmax == 0))
		return true;
	if (A.A == 0 && A.B == A.D && cmin == 128 && cmax == 128)
		return true;
	return false;
}

bool GSState::IsFlatShaded()
{
	const GS_PRIM_CLASS cls = m_vertex_trace.m_primclass;
	return (m_vertex_trace.m_eq & 0xFFFF) == 0xFFFF || cls == GS_POINT_CLASS || cls == GS_SPRITE_CLASS || !m_active_prim->IIP;
}

bool GSState::IsMipMapDraw()
{
	const GIFRegTEX1& TEX1 = m_active_context->TEX1;
	return TEX1.MXL != 0 && TEX1.MMIN >= 2 && TEX1.MMIN <= 5 && m_vertex_trace.m_lod.y > 0.0f;
}

bool GSState::IsMipMapActive()
{
	return m_mipmap && IsMipMapDraw();
}

// ---------------------------------------------------------------------------------------------------
// Overlap and draw lists

namespace
{
	// Bounds a shape by its box and by its extent along both diagonals, which makes an octagon.
	// Two slanted shapes side by side can have overlapping boxes while their X+Y or X-Y ranges
	// stay apart, and those are not reported as touching.
	struct BoundingOct
	{
		GSVector4i box;  // min X, min Y, max X, max Y
		GSVector4i diag; // min X+Y, min X-Y, max X+Y, max X-Y

		static BoundingOct Empty()
		{
			// Minimums start at the largest int and maximums at the smallest, so the first point
			// added sets every side.
			const GSVector4i e(std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
				std::numeric_limits<int>::min());
			return {e, e};
		}
		void Add(int x, int y)
		{
			box = GSVector4i(std::min(box.x, x), std::min(box.y, y), std::max(box.z, x), std::max(box.w, y));
			diag = GSVector4i(std::min(diag.x, x + y), std::min(diag.y, x - y), std::max(diag.z, x + y), std::max(diag.w, x - y));
		}
		void Add(const GSVertex& v) { Add(v.XYZ.X, v.XYZ.Y); }
		void Merge(const BoundingOct& o)
		{
			box = box.runion(o.box);
			diag = diag.runion(o.diag);
		}
	};

	bool Meet(const GSVector4i& run, const GSVector4i& unit)
	{
		// Clamps the run into the unit and checks that some width and height remain. Shared edges
		// do not count: a run of 0 to 16 against a unit of 16 to 32 clamps to 16 and 16. A unit
		// with no width could never meet anything, which is why the walk widens such units first.
		const GSVector4i c = run.sat_i32(unit.xyxy(), unit.zwzw());
		return c.z > c.x && c.w > c.y;
	}
	bool Meet(const BoundingOct& run, const BoundingOct& unit)
	{
		return Meet(run.box, unit.box) && Meet(run.diag, unit.diag);
	}

	// Tells which side of the line p3-p4 the point p lies on; points on the line count as the true
	// side. The 64-bit products keep 16-bit coordinate differences from overflowing.
	bool Side(const GSVertex& p, const GSVertex& p3, const GSVertex& p4)
	{
		const s64 a = (static_cast<s64>(p.XYZ.X) - p3.XYZ.X) * (static_cast<s64>(p4.XYZ.Y) - p3.XYZ.Y);
		const s64 b = (static_cast<s64>(p.XYZ.Y) - p3.XYZ.Y) * (static_cast<s64>(p4.XYZ.X) - p3.XYZ.X);
		return a >= b;
	}

	// A strip (fan = false) or fan of at least two triangles at i: its index count, 0 when none.
	u32 DetectStrip(const GSVertex* v, const u16* idx, u32 i, u32 n, bool fan, BoundingOct& oct)
	{
		if (i + 6 > n)
			return 0;
		// Looks for index lists expanded from strips, such as 0 1 2 1 2 3, or from fans, such as 0
		// 1 2 0 2 3. In both, the second triangle starts with the edge it shares with the first.
		const bool pattern =
			fan ? (idx[i] == idx[i + 3] && idx[i + 2] == idx[i + 4]) : (idx[i + 1] == idx[i + 3] && idx[i + 2] == idx[i + 4]);
		if (!pattern)
			return 0;
		BoundingOct o = BoundingOct::Empty();
		o.Add(v[idx[i]]);
		o.Add(v[idx[i + 1]]);
		o.Add(v[idx[i + 2]]);
		u32 tris = 1;
		u32 j = i;
		while (true)
		{
			const GSVertex& p3 = v[idx[j + 3]];
			const GSVertex& p4 = v[idx[j + 4]];
			const GSVertex& p5 = v[idx[j + 5]];
			const GSVertex& before = v[idx[fan ? j + 1 : j]];
			// The new vertex must lie across the shared edge from the previous triangle's
			// remaining vertex. On the same side the triangle would fold back over its neighbour,
			// so the strip ends before it.
			if (Side(p5, p3, p4) == Side(before, p3, p4))
				break;
			o.Add(p5);
			tris++;
			// The next step reads up to index j + 8, so three more indices must be present before
			// moving on.
			if (j + 9 > n)
				break;
			const bool more = fan ? (idx[j + 3] == idx[j + 6] && idx[j + 5] == idx[j + 7])
								  : (idx[j + 4] == idx[j + 6] && idx[j + 5] == idx[j + 7]);
			if (!more)
				break;
			j += 3;
		}
		if (tris < 2)
			return 0;
		oct = o;
		return tris * 3;
	}

	// Holds a strip that was found but could not be joined to the chain. The walk advances by the
	// returned count, so its next call starts exactly at this strip and need not detect it again.
	struct SavedTristrip
	{
		bool valid = false;
		u32 count = 0;
		BoundingOct oct = BoundingOct::Empty();
	};

	// Strips that lie side by side (rows of quads drawn as strips) joined into one unit: its index
	// count, 0 when no strip starts at i.
	u32 ChainStrips(const GSVertex* v, const u16* idx, u32 i, u32 n, SavedTristrip& saved, BoundingOct& oct)
	{
		auto P = [&](u32 pos) -> const GSVertex& { return v[idx[pos]]; };
		auto same = [&](u32 a, u32 b) { return XY(P(a)) == XY(P(b)); };
		auto side = [&](u32 p, u32 e0, u32 e1) { return Side(P(p), P(e0), P(e1)); };

		u32 first_count;
		BoundingOct first_oct = BoundingOct::Empty();
		if (saved.valid)
		{
			first_count = saved.count;
			first_oct = saved.oct;
			saved.valid = false;
		}
		else
		{
			first_count = DetectStrip(v, idx, i, n, false, first_oct);
			if (first_count == 0)
				return 0;
		}
		oct = first_oct;
		u32 total = first_count;
		u32 ps = i, pc = first_count;
		// Six indices are a strip of two triangles, a single quad. Chains made only of such strips
		// get an extra distance check below.
		bool orientation = false, direction = true, quads_only = first_count < 7;
		int strips = 1;
		const GSVector4i F = GSVector4i::load<true>(&P(i).m1).u16to32();
		GSVector4i D = GSVector4i::zero();

		while (ps + pc < n)
		{
			const u32 ns = ps + pc;
			BoundingOct noct = BoundingOct::Empty();
			const u32 nc = DetectStrip(v, idx, ns, n, false, noct);
			if (nc == 0)
				break;
			saved.valid = true;
			saved.count = nc;
			saved.oct = noct;

			// L and Ln are the starts of the last triangles of the previous and the new strip.
			// Their second and third vertices form each strip's end edge.
			const u32 L = ps + pc - 3, Ln = ns + nc - 3;
			bool a = false, b = false, reversed = false;
			// Same direction: first quads and last quads share an edge.
			auto first_match = [&](bool& bit)
			{
				const u32 pairs[4][2] = {{ps, ns}, {ps, ns + 1}, {ps + 1, ns}, {ps + 1, ns + 1}};
				for (const auto& pr : pairs)
				{
					if (!same(pr[0], pr[1]))
						continue;
					const u32 p = pr[0] - ps, c = pr[1] - ns;
					const u32 pe = p == 0 ? ps + 2 : ps + 5, ne = c == 0 ? ns + 2 : ns + 5;
					if (!same(pe, ne))
						return false;
					const u32 po = ps + 1 - p, no = ns + 1 - c;
					bit = side(po, ps + p, pe);
					return bit != side(no, ps + p, pe);
				}
				return false;
			};
			auto last_match = [&](bool& bit)
			{
				const u32 first[4][2] = {{L + 1, Ln + 1}, {L + 1, Ln + 2}, {L + 2, Ln + 1}, {L + 2, Ln + 2}};
				const u32 second[4][2] = {{L - 3, Ln - 3}, {L - 3, Ln}, {L, Ln - 3}, {L, Ln}};
				const u32 opp[4][2] = {{L + 2, Ln + 2}, {L + 2, Ln + 1}, {L + 1, Ln + 2}, {L + 1, Ln + 1}};
				for (int k = 0; k < 4; k++)
				{
					if (!same(first[k][0], first[k][1]))
						continue;
					if (!same(second[k][0], second[k][1]))
						return false;
					bit = side(opp[k][0], second[k][0], first[k][0]);
					return bit != side(opp[k][1], second[k][0], first[k][0]);
				}
				return false;
			};
			// Reversed: the previous first quad against the new last, and the previous last against the new first.
			auto rev_first = [&](bool& bit)
			{
				const u32 first[4][2] = {{ps, Ln + 1}, {ps, Ln + 2}, {ps + 1, Ln + 1}, {ps + 1, Ln + 2}};
				const u32 second[4][2] = {{ps + 2, Ln - 3}, {ps + 2, Ln}, {ps + 5, Ln - 3}, {ps + 5, Ln}};
				for (int k = 0; k < 4; k++)
				{
					if (!same(first[k][0], first[k][1]))
						continue;
					if (!same(second[k][0], second[k][1]))
						return false;
					const u32 po = first[k][0] == ps ? ps + 1 : ps;
					const u32 no = first[k][1] == Ln + 1 ? Ln + 2 : Ln + 1;
					bit = side(po, first[k][0], second[k][0]);
					return bit != side(no, first[k][0], second[k][0]);
				}
				return false;
			};
			auto rev_last = [&](bool& bit)
			{
				const u32 first[4][2] = {{L + 1, ns}, {L + 1, ns + 1}, {L + 2, ns}, {L + 2, ns + 1}};
				const u32 second[4][2] = {{L - 3, ns + 2}, {L - 3, ns + 5}, {L, ns + 2}, {L, ns + 5}};
				for (int k = 0; k < 4; k++)
				{
					if (!same(first[k][0], first[k][1]))
						continue;
					if (!same(second[k][0], second[k][1]))
						return false;
					const u32 po = first[k][0] == L + 1 ? L + 2 : L + 1;
					const u32 no = first[k][1] == ns ? ns + 1 : ns;
					bit = side(po, second[k][0], first[k][0]);
					return bit != side(no, second[k][0], first[k][0]);
				}
				return false;
			};

			if (!(first_match(a) && last_match(b)))
			{
				if (!(rev_first(a) && rev_last(b)))
					break;
				reversed = true;
			}
			if (strips == 1)
			{
				// The strips must join on the same side at both ends, and each later strip must
				// carry on from the side away from the one before. This keeps the chain spreading
				// in one direction instead of turning back over itself.
				if (a != b)
					break;
				orientation = a;
			}
			else if (a != orientation || b != orientation)
			{
				break;
			}
			// A strip drawn the other way round swaps left and right, so the side expected next
			// time is flipped with it.
			if (reversed)
			{
				orientation = !orientation;
				direction = !direction;
			}

			quads_only = quads_only && nc < 7;
			const GSVector4i G = GSVector4i::load<true>(&P(direction ? ns : Ln + 2).m1).u16to32();
			const GSVector4i dist = G.sub32(F).abs32();
			// From the third strip on, a chain of single quads must reach farther from its first
			// vertex than before in X or Y. Otherwise a row of quads could curl round into its own
			// start. The rejected strip stays in saved for the next call.
			if (quads_only && strips >= 2 && !(dist.x > D.x || dist.y > D.y))
				break;
			D = D.max_i32(dist);

			oct.Merge(noct);
			saved.valid = false;
			total += nc;
			ps = ns;
			pc = nc;
			strips++;
		}
		return total;
	}
} // namespace

template <u32 primclass>
GSState::PRIM_OVERLAP GSState::GetPrimitiveOverlapDrawlistImpl(bool save_drawlist, bool save_bbox, float scale, u32* run_limit)
{
	// Walks the draw in order and groups primitives into runs. Each new unit (a point, line,
	// sprite, quad, strip or triangle) is tested against the bounds of the current run, and a hit
	// closes the run and starts another with that unit. Bounds can meet where the shapes do not,
	// so a reported overlap may be a false alarm.
	const GSVertex* v = m_active_vertices->buff;
	const u16* idx = m_active_indices->buff;
	const u32 n = m_active_indices->tail;
	const bool coverage = IsCoverageAlphaSupported();

	if constexpr (primclass == GS_TRIANGLE_CLASS)
	{
		// Uses the quad answer only if TrianglesAreQuads has already been asked about this draw.
		// Triangles forming touching quads make up a single run of n / 3 primitives. Coverage
		// rules this out, since antialiased edges spread beyond the triangles.
		if (m_quads_checked && m_quads_result && !coverage)
		{
			if (save_drawlist)
				m_drawlist.push_back(n / 3);
			else if (run_limit)
				*run_limit = 1;
			if (save_bbox)
			{
				const GSVertexTrace& vt = m_vertex_trace;
				// Trace positions are in pixels with the window offset already removed, so they
				// are scaled back to sixteenths and RunRect is told not to subtract it again.
				GSVector4i r(static_cast<int>(vt.m_min.p.x * 16.0f), static_cast<int>(vt.m_min.p.y * 16.0f),
					static_cast<int>(vt.m_max.p.x * 16.0f), static_cast<int>(vt.m_max.p.y * 16.0f));
				m_drawlist_bbox.push_back(RunRect(r, scale, false));
			}
			return PRIM_OVERLAP_NO;
		}
	}
	if (n == 0)
	{
		if (run_limit)
			*run_limit = 0;
		return PRIM_OVERLAP_NO;
	}

	PRIM_OVERLAP result = PRIM_OVERLAP_NO;
	SavedTristrip saved;
	BoundingOct run = BoundingOct::Empty();
	u32 run_prims = 0;
	u32 runs = 0;
	bool quads_ok = true;

	// Returns true when the walk must stop now.
	auto emit = [&](bool at_overlap)
	{
		runs++;
		if (save_drawlist)
		{
			m_drawlist.push_back(run_prims);
		}
		else if (!run_limit)
		{
			if (at_overlap)
				return true;
		}
		else if (runs >= *run_limit)
		{
			*run_limit = runs;
			result = PRIM_OVERLAP_YES;
			return true;
		}
		if (save_bbox)
			m_drawlist_bbox.push_back(RunRect(run.box, scale, true));
		return false;
	};

	u32 i = 0;
	// Points are walked through the vertex buffer itself, the other classes by index count.
	const u32 limit = primclass == GS_POINT_CLASS ? m_active_vertices->next : n;
	while (i < limit)
	{
		BoundingOct unit = BoundingOct::Empty();
		u32 step, prims;
		if constexpr (primclass == GS_POINT_CLASS)
		{
			unit.Add(v[i]);
			step = 1;
			prims = 1;
		}
		else if constexpr (primclass == GS_LINE_CLASS)
		{
			if (i + 2 > n)
				break;
			unit.Add(v[idx[i]]);
			unit.Add(v[idx[i + 1]]);
			step = 2;
			prims = 1;
		}
		else if constexpr (primclass == GS_SPRITE_CLASS)
		{
			if (i + 2 > n)
				break;
			// Sprite vertices are read by position, not through the index list, so this relies on
			// the buffer holding the pairs in draw order.
			const GSVertex& a = v[i];
			const GSVertex& b = v[i + 1];
			const int x0 = std::min<int>(a.XYZ.X, b.XYZ.X), x1 = std::max<int>(a.XYZ.X, b.XYZ.X);
			const int y0 = std::min<int>(a.XYZ.Y, b.XYZ.Y), y1 = std::max<int>(a.XYZ.Y, b.XYZ.Y);
			unit.box = GSVector4i(x0, y0, x1, y1);
			// Two opposite corners do not reach the diagonal extremes, so these come from the box:
			// the lowest X-Y is at the left edge and highest Y, the highest at the right edge and
			// lowest Y.
			unit.diag = GSVector4i(x0 + y0, x0 - y1, x1 + y1, x1 - y0);
			step = 2;
			prims = 1;
		}
		else
		{
			if (i + 3 > n)
				break;
			step = 0;
			// Strips, fans and quads are handled as one unit because their triangles are known to
			// share edges without folding over. Coverage makes neighbours touch along those edges,
			// so each triangle is then tested alone. Later attempts run only if earlier ones found
			// nothing.
			const bool plain = !coverage && !GSConfig.UseDebugBlend;
			if (plain)
			{
				step = ChainStrips(v, idx, i, n, saved, unit);
				if (step == 0)
					step = DetectStrip(v, idx, i, n, true, unit);
			}
			if (step == 0 && !coverage && quads_ok && i + 6 <= n)
			{
				const GSVertex* t1[3] = {&v[idx[i]], &v[idx[i + 1]], &v[idx[i + 2]]};
				const GSVertex* t2[3] = {&v[idx[i + 3]], &v[idx[i + 4]], &v[idx[i + 5]]};
				const u32 m1 = EqMask(*t1[0], *t1[1], *t1[2]), m2 = EqMask(*t2[0], *t2[1], *t2[2]);
				bool quad = m1 != 0 && m2 != 0;
				if (quad)
				{
					const u32 e1 = triangle_comparison_lut[m1], e2 = triangle_comparison_lut[m2];
					quad = (!(e1 & 1) || t1[1]->XYZ.X == t1[2]->XYZ.X) && (!(e1 & 2) || t1[1]->XYZ.Y == t1[2]->XYZ.Y) &&
						(!(e2 & 1) || t2[1]->XYZ.X == t2[2]->XYZ.X) && (!(e2 & 2) || t2[1]->XYZ.Y == t2[2]->XYZ.Y);
					if (quad)
					{
						const u32 c1 = triangle_order_lut[e1 >> 2][0], h1 = triangle_order_lut[e1 >> 2][1];
						const u32 c2 = triangle_order_lut[e2 >> 2][0], h2 = triangle_order_lut[e2 >> 2][1];
						quad = XY(*t1[e1 >> 3]) == XY(*t2[h2]) && XY(*t1[h1]) == XY(*t2[e2 >> 3]);
						if (quad)
						{
							unit.Add(*t1[c1]);
							unit.Add(*t2[c2]);
							step = 6;
						}
					}
				}
				// One pair that is not a quad ends the search for the rest of the draw, so a list
				// of loose triangles does not repeat the test at every step.
				if (!quad)
					quads_ok = false;
			}
			if (step == 0)
			{
				unit.Add(v[idx[i]]);
				unit.Add(v[idx[i + 1]]);
				unit.Add(v[idx[i + 2]]);
				step = 3;
			}
			prims = step / 3;
		}

		if (coverage)
		{
			unit.box = unit.box.add32(GSVector4i(-1, -1, 1, 1));
			unit.diag = unit.diag.add32(GSVector4i(-1, -1, 1, 1));
		}
		// Gives flat units one sixteenth of width, as Meet finds no overlap with an empty range.
		if (unit.box.z == unit.box.x)
			unit.box.z++;
		if (unit.box.w == unit.box.y)
			unit.box.w++;
		if (unit.diag.z == unit.diag.x)
			unit.diag.z++;
		if (unit.diag.w == unit.diag.y)
			unit.diag.w++;

		if (run_prims != 0 && Meet(run, unit))
		{
			result = PRIM_OVERLAP_YES;
			if (emit(true))
				return PRIM_OVERLAP_YES;
			run = unit;
			run_prims = prims;
		}
		else
		{
			run.Merge(unit);
			run_prims += prims;
		}
		i += step;
	}
	if (run_prims != 0 && emit(false))
		return result;
	// Hands back the number of runs found before the limit was reached, or 0 when a draw list was
	// being recorded and holds the runs itself.
	if (run_limit)
		*run_limit = save_drawlist ? 0 : runs;
	return result;
}

// Turns bounds in sixteenths into whole pixels with a margin of one pixel each way. A span of 32
// to 64 becomes 1 to 5: (32 - 16) >> 4 and (64 + 31) >> 4. Scaling rounds outwards first, so the
// result does not lose covered pixels.
GSVector4i GSState::RunRect(GSVector4i r, float scale, bool subtract_offset) const
{
	if (subtract_offset)
		r = r.sub32(m_active_context->xy_offset);
	if (scale != 1.0f)
	{
		r = GSVector4i(static_cast<int>(std::floor(static_cast<float>(r.x) * scale)),
			static_cast<int>(std::floor(static_cast<float>(r.y) * scale)),
			static_cast<int>(std::ceil(static_cast<float>(r.z) * scale)),
			static_cast<int>(std::ceil(static_cast<float>(r.w) * scale)));
	}
	return GSVector4i((r.x - 16) >> 4, (r.y - 16) >> 4, (r.z + 31) >> 4, (r.w + 31) >> 4);
}

GSState::PRIM_OVERLAP GSState::GetPrimitiveOverlapDrawlist(bool save_drawlist, bool save_bbox, float scale, u32* run_limit)
{
	switch (m_vertex_trace.m_primclass)
	{
		case GS_POINT_CLASS: return GetPrimitiveOverlapDrawlistImpl<GS_POINT_CLASS>(save_drawlist, save_bbox, scale, run_limit);
		case GS_LINE_CLASS: return GetPrimitiveOverlapDrawlistImpl<GS_LINE_CLASS>(save_drawlist, save_bbox, scale, run_limit);
		case GS_TRIANGLE_CLASS:
			return GetPrimitiveOverlapDrawlistImpl<GS_TRIANGLE_CLASS>(save_drawlist, save_bbox, scale, run_limit);
		case GS_SPRITE_CLASS: return GetPrimitiveOverlapDrawlistImpl<GS_SPRITE_CLASS>(save_drawlist, save_bbox, scale, run_limit);
		default: return PRIM_OVERLAP_UNKNOWN;
	}
}

// A quick answer that does not walk triangle lists. Unless a triangle draw is a single quad
// without coverage, it is reported as unknown, which callers must not treat as free of overlap.
// Sprites go through the full walk.
GSState::PRIM_OVERLAP GSState::PrimitiveOverlap(bool save_drawlist)
{
	if (m_active_vertices->next < 4)
		return PRIM_OVERLAP_NO;
	switch (m_vertex_trace.m_primclass)
	{
		case GS_TRIANGLE_CLASS:
			if (!IsCoverageAlphaSupported())
				return (m_active_indices->tail == 6 && TrianglesAreQuads(false)) ? PRIM_OVERLAP_NO : PRIM_OVERLAP_UNKNOWN;
			return PRIM_OVERLAP_UNKNOWN;
		case GS_SPRITE_CLASS: return GetPrimitiveOverlapDrawlistImpl<GS_SPRITE_CLASS>(save_drawlist, false, 1.0f, nullptr);
		default: return PRIM_OVERLAP_UNKNOWN;
	}
}

// ---------------------------------------------------------------------------------------------------
// Large texture-coordinate rewrite

template <u32 primclass>
void GSState::RewriteVerticesIfLargeSTImpl(const GSVector4& limit, bool clamp_axes_only)
{
	if (!m_active_prim->TME || m_active_prim->FST)
		return;
	const GSDrawingContext& ctx = *m_active_context;
	const float w = static_cast<float>(1u << ctx.TEX0.TW), h = static_cast<float>(1u << ctx.TEX0.TH);
	// With clamp_axes_only, size matters only on axes that clamp, where pinning a far coordinate
	// still lands on the border texel. NaN coordinates trigger the rewrite in either case.
	const bool use_s = !clamp_axes_only || ctx.CLAMP.WMS == 1 || ctx.CLAMP.WMS == 2;
	const bool use_t = !clamp_axes_only || ctx.CLAMP.WMT == 1 || ctx.CLAMP.WMT == 2;
	GSVertexTrace& vt = m_vertex_trace;
	auto beyond = [](float v, float lim) { return std::fabs(v) >= lim; };
	const bool need = (use_s && (beyond(vt.m_min.t.x / w, limit.x) || beyond(vt.m_max.t.x / w, limit.z))) ||
		(use_t && (beyond(vt.m_min.t.y / h, limit.y) || beyond(vt.m_max.t.y / h, limit.w))) || vt.m_nan_lanes != 0;
	if (!need)
		return;
	const u32 n = m_active_indices->tail;
	// The rewrite gives each index its own vertex, and the indices are 16 bits wide, so larger
	// lists could not be numbered.
	if (n >= 65536)
	{
		Console.Warning("Large ST detected but too many vertices to rewrite safely.");
		return;
	}
	// The scratch buffer must hold one vertex per index. The buffer pointers below are fetched
	// after growing, so they do not go stale if it replaces the storage.
	while (m_vertex_limit < n)
		GrowVertexBuffer();

	constexpr u32 per = primclass == GS_POINT_CLASS ? 1 : primclass == GS_TRIANGLE_CLASS ? 3 : 2;
	GSVertexBuffer& vb = *m_active_vertices;
	u16* idx = m_active_indices->buff;
	GSVertex* out = vb.scratch;
	const float lim[2] = {limit.x, limit.y};
	for (u32 i = 0; i + per <= n; i += per)
	{
		GSVertex u[per];
		for (u32 k = 0; k < per; k++)
			u[k] = vb.buff[idx[i + k]];
		auto q_of = [&](u32 k) { return primclass == GS_SPRITE_CLASS ? u[per - 1].RGBAQ.Q : u[k].RGBAQ.Q; };
		bool rewrite[2] = {false, false};
		float pin[2] = {0.0f, 0.0f};
		for (int axis = 0; axis < 2; axis++)
		{
			float lo = std::numeric_limits<float>::quiet_NaN(), hi = lo;
			bool nan = false;
			for (u32 k = 0; k < per; k++)
			{
				const float c = (axis ? u[k].ST.T : u[k].ST.S) / q_of(k);
				if (std::isnan(c))
				{
					nan = true;
					continue;
				}
				lo = std::isnan(lo) ? c : std::min(lo, c);
				hi = std::isnan(hi) ? c : std::max(hi, c);
			}
			const bool low_out = lo <= -lim[axis], high_out = hi >= lim[axis];
			const bool taken = axis ? use_t : use_s;
			rewrite[axis] = nan || ((low_out || high_out) && taken);
			// The whole primitive gets one coordinate on a rewritten axis. With a limit of 100,
			// values of 90 to 150 are pinned to 100 and -150 to -90 to -100; values beyond both
			// ends, or a NaN, give 0.
			if (rewrite[axis])
				pin[axis] = (nan || (low_out && high_out)) ? 0.0f : high_out ? lim[axis] : -lim[axis];
		}
		// Q is shared by both axes, so it can be replaced only when neither original coordinate is
		// kept. If one axis stays, Q stays too, and multiplying the pin by it makes the later
		// division return the pin. This must happen before the multiplication.
		if (rewrite[0] && rewrite[1])
		{
			for (u32 k = 0; k < per; k++)
				u[k].RGBAQ.Q = 1.0f;
		}
		for (u32 k = 0; k < per; k++)
		{
			const float q = q_of(k);
			if (rewrite[0])
				u[k].ST.S = pin[0] * q;
			if (rewrite[1])
				u[k].ST.T = pin[1] * q;
		}
		if constexpr (primclass == GS_TRIANGLE_CLASS)
		{
			if ((rewrite[0] || rewrite[1]) && g_jxo_fixes.drop_large_st_triangles)
			{
				// Moving all three vertices to one point leaves the triangle no area, so it draws
				// nothing while vertex and index counts stay the same.
				for (u32 k = 1; k < 3; k++)
				{
					u[k].XYZ = u[0].XYZ;
					u[k].UV = u[0].UV;
					u[k].FOG = u[0].FOG;
				}
				g_jxo_fixes.dropped_large_st_triangles.fetch_add(1, std::memory_order_relaxed);
			}
		}
		for (u32 k = 0; k < per; k++)
		{
			// The primitive's indices were already read into u, so they can be overwritten in
			// place. Afterwards index i refers to vertex i.
			out[i + k] = u[k];
			idx[i + k] = static_cast<u16>(i + k);
		}
	}
	// The rewritten vertices become the live buffer and the old one serves as scratch next time.
	// The positions are set to n because there is now one vertex for each index.
	std::swap(vb.buff, vb.scratch);
	vb.head = vb.tail = vb.next = n;

	GSVector4 tmin(std::numeric_limits<float>::max()), tmax(-std::numeric_limits<float>::max());
	for (u32 i = 0; i < n; i++)
	{
		const GSVertex& v = vb.buff[i];
		// With the new numbering a sprite occupies vertices 2k and 2k + 1, so i | 1 finds the
		// second vertex, whose Q applies to both.
		const float q = primclass == GS_SPRITE_CLASS ? vb.buff[i | 1].RGBAQ.Q : v.RGBAQ.Q;
		const GSVector4 t(v.ST.S / q, v.ST.T / q, q, q);
		tmin = tmin.min(t);
		tmax = tmax.max(t);
	}
	const GSVector4 scale(w, h, 1.0f, 1.0f);
	vt.m_min.t = tmin * scale;
	vt.m_max.t = tmax * scale;
	// The trace must match the rewritten vertices, or GetTextureMinMax would work from the old
	// range. Only the four texture bits, 20 to 23, are recomputed; the remaining equality bits are
	// kept.
	u32 eq = vt.m_eq & ~(0xFu << 20);
	for (int k = 0; k < 4; k++)
		if (vt.m_min.t.F32[k] == vt.m_max.t.F32[k])
			eq |= 1u << (20 + k);
	vt.m_eq = eq;
}

void GSState::RewriteVerticesIfLargeST(const GSVector4& limit, bool clamp_axes_only)
{
	switch (m_vertex_trace.m_primclass)
	{
		case GS_POINT_CLASS: RewriteVerticesIfLargeSTImpl<GS_POINT_CLASS>(limit, clamp_axes_only); break;
		case GS_LINE_CLASS: RewriteVerticesIfLargeSTImpl<GS_LINE_CLASS>(limit, clamp_axes_only); break;
		case GS_TRIANGLE_CLASS: RewriteVerticesIfLargeSTImpl<GS_TRIANGLE_CLASS>(limit, clamp_axes_only); break;
		case GS_SPRITE_CLASS: RewriteVerticesIfLargeSTImpl<GS_SPRITE_CLASS>(limit, clamp_axes_only); break;
		default: break;
	}
}
