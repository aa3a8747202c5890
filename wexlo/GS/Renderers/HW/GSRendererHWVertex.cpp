// The per-draw steps that decide how the batch's vertices reach the GPU (topology, shader expansion,
// the position transform) and the rewrites that reshape a batch in place: sprites into triangles,
// line indices into corner ids, merged and replaced sprites, texel rounding and page offsets.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "common/Console.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSVertex.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	// The vertex shader addresses an expanded line's corners as vertex * 4 + corner in a 16-bit index.
	constexpr u32 MAX_LINE_EXPAND_VERTICES = 0x4000;

	constexpr u32 PSMCT32 = 0x00;
	constexpr u32 PSMCT24 = 0x01;

	constexpr u32 EQ_COLOUR = 0xFFFFu;
	constexpr u32 EQ_Z = 1u << 18;
	constexpr u32 EQ_FOG = 1u << 19;
	constexpr u32 EQ_Q = 1u << 22;

	int RoundUp(int v, int m)
	{
		return (v + m - 1) / m * m;
	}

	u16 Fixed(float pixels, u32 offset)
	{
		return static_cast<u16>(static_cast<int>(pixels * 16.0f + static_cast<float>(offset)));
	}

	// Texel extents of STQ draws sent with Q 0 overflow to infinity: they are held far beyond any
	// texture size (and sixteen times them still fits an int); a NaN extent counts as none.
	int TexelExtent(float texels)
	{
		constexpr float limit = static_cast<float>(1 << 26);
		if (!(texels == texels))
			return 0;
		return static_cast<int>(std::clamp(texels, -limit, limit));
	}
} // namespace

// ---- input assembly ----

void GSRendererHW::SetupIA(float target_scale, float sx, float sy, bool req_vert_backup, bool no_aa1_expand)
{
	GSVertexBuffer& vb = *m_active_vertices;
	GSIndexBuffer& ib = *m_active_indices;
	const GIFRegPRIM& prim = *m_active_prim;
	const GSDeviceFeatures& features = g_gs_device->Features();

	m_conf.vs.expand = static_cast<u8>(GSHWDrawConfig::VSExpand::None);
	m_conf.vs.point_size = 0;
	m_conf.line_expand = false;

	if (GSConfig.UserHacks_ForceEvenSpritePosition && !m_packed_uv_seen && m_uses_texture && prim.FST &&
		m_texture_shuffle.type == 0)
	{
		for (u32 i = 0; i < vb.tail; i++)
		{
			u32 uv;
			std::memcpy(&uv, &vb.buff[i].UV, sizeof(uv));
			uv &= 0x3FEF3FEFu;
			std::memcpy(&vb.buff[i].UV, &uv, sizeof(uv));
		}
	}

	const bool aa1_expand = !no_aa1_expand && features.hw_aa1 && prim.AA1;
	const bool unscale = !GSConfig.UserHacks_Disable_Safe_Features && target_scale != 1.0f;
	const GSVector2 expand_size(16.0f * sx, 16.0f * sy);

	switch (m_vertex_trace.m_primclass)
	{
		case GS_POINT_CLASS:
			m_conf.topology = GSHWDrawConfig::Topology::Point;
			m_conf.indices_per_primitive = 1;
			if (!unscale || features.hw_point_expand)
			{
				m_conf.vs.point_size = 1;
				m_conf.cb_vs.point_size = GSVector2(target_scale, target_scale);
			}
			else if (features.vs_expand)
			{
				// Six vertex ids per point, expanded in the shader; no index array.
				m_conf.vs.expand = static_cast<u8>(GSHWDrawConfig::VSExpand::Point);
				m_conf.cb_vs.point_size = expand_size;
				m_conf.topology = GSHWDrawConfig::Topology::Triangle;
				m_conf.vertices = vb.buff;
				m_conf.vertex_count = vb.tail;
				m_conf.indices = nullptr;
				m_conf.index_count = 6 * ib.tail;
				m_conf.indices_per_primitive = 6;
				return;
			}
			break;

		case GS_LINE_CLASS:
		{
			m_conf.topology = GSHWDrawConfig::Topology::Line;
			m_conf.indices_per_primitive = 2;
			// Corner ids of more vertices than that would not fit the 16-bit index.
			const bool can_expand = vb.tail <= MAX_LINE_EXPAND_VERTICES;
			if (aa1_expand && can_expand)
			{
				m_conf.vs.expand = static_cast<u8>(GSHWDrawConfig::VSExpand::LineAA1);
				m_conf.cb_vs.point_size = expand_size;
				const float w = 1.0f / target_scale;
				const bool native = target_scale == 1.0f;
				m_conf.cb_vs.line_aa1_width = native ? 1.0f : w + 0.5f;
				m_conf.cb_ps.LineCovScale = GSVector4(native ? 1.0f : (w + 0.5f) / (2.0f * w));
				m_conf.topology = GSHWDrawConfig::Topology::Triangle;
				m_conf.indices_per_primitive = 6;
				ExpandLineIndices();
			}
			else if (!unscale)
			{
			}
			else if (features.hw_line_expand)
			{
				m_conf.line_expand = true;
			}
			else if (features.vs_expand && can_expand)
			{
				m_conf.vs.expand = static_cast<u8>(GSHWDrawConfig::VSExpand::Line);
				m_conf.cb_vs.point_size = expand_size;
				m_conf.topology = GSHWDrawConfig::Topology::Triangle;
				m_conf.indices_per_primitive = 6;
				ExpandLineIndices();
			}
			break;
		}

		case GS_TRIANGLE_CLASS:
			if (aa1_expand)
			{
				m_conf.vs.expand = static_cast<u8>(GSHWDrawConfig::VSExpand::TriangleAA1);
				m_conf.cb_vs.point_size = expand_size;
			}
			m_conf.topology = GSHWDrawConfig::Topology::Triangle;
			m_conf.indices_per_primitive = 3;
			if (m_vertex_trace.m_precise_stq && (m_vertex_trace.m_eq & 0x00F00000u) && vb.tail > 0)
			{
				// Coordinates too large for the GPU's interpolation are brought to Q = 1 scale.
				const float q = vb.buff[0].RGBAQ.Q;
				for (u32 i = 0; i < vb.tail; i++)
				{
					GSVertex& v = vb.buff[i];
					v.ST.S /= q;
					v.ST.T /= q;
					v.RGBAQ.Q /= q;
				}
			}
			break;

		case GS_SPRITE_CLASS:
			if (features.vs_expand && !m_vertex_trace.m_precise_stq)
			{
				m_conf.topology = GSHWDrawConfig::Topology::Triangle;
				m_conf.vs.expand = static_cast<u8>(GSHWDrawConfig::VSExpand::Sprite);
				m_conf.indices_per_primitive = 6;
				break;
			}
			Lines2Sprites();
			m_conf.topology = GSHWDrawConfig::Topology::Triangle;
			m_conf.indices_per_primitive = 6;
			break;

		default: break;
	}

	if (req_vert_backup)
	{
		std::memcpy(static_cast<void*>(m_renderer_vertices), vb.buff, static_cast<size_t>(vb.tail) * sizeof(GSVertex));
		std::memcpy(m_renderer_indices, ib.buff, static_cast<size_t>(ib.tail) * sizeof(u16));
		m_conf.vertices = m_renderer_vertices;
		m_conf.indices = m_renderer_indices;
	}
	else
	{
		m_conf.vertices = vb.buff;
		m_conf.indices = ib.buff;
	}
	m_conf.vertex_count = vb.tail;
	m_conf.index_count = ib.tail;
	if (m_conf.vs.Expand() == GSHWDrawConfig::VSExpand::Sprite)
		m_conf.index_count = 3 * ib.tail;
}

bool GSRendererHW::DetermineVSConfig(const GSTextureCache::Target* rt, float rt_scale, const GSVector2i& scaled_size,
	const GSVector2i& unscaled_size, float& sx, float& sy)
{
	const GIFRegPRIM& prim = *m_active_prim;
	const GSDrawingContext& ctx = *m_active_context;
	m_conf.vs.tme = m_uses_texture;
	m_conf.vs.fst = prim.FST;

	const u8 hpo = GSConfig.UserHacks_HalfPixelOffset;
	const GSVector2 ssize(static_cast<float>(scaled_size.x), static_cast<float>(scaled_size.y));
	const GSVector2 usize(static_cast<float>(unscaled_size.x), static_cast<float>(unscaled_size.y));
	GSVector2 scale, o;
	if (rt_scale > 1.0f && (hpo <= 3 || m_texture_shuffle.type != 0))
	{
		scale = GSVector2(2.0f * rt_scale) / (GSVector2(16.0f) * ssize);
		const float mod = rt ? static_cast<float>(rt->m_mod_xy_offset) : GetModXYOffset();
		o = GSVector2(-1.0f) / ssize * GSVector2(std::max(mod, 1.0f));
	}
	else
	{
		scale = GSVector2(2.0f) / (GSVector2(16.0f) * usize);
		o = GSVector2(-1.0f) / usize;
		if (hpo == 5)
		{
			o = GSVector2(-1.0f) / (usize * GSVector2(rt_scale));
			const GSVertex* v = m_active_vertices->buff;
			if (rt_scale > 1.0f && m_uses_texture && prim.FST && m_vertex_trace.m_primclass == GS_SPRITE_CLASS &&
				m_active_vertices->tail >= 2)
			{
				// A sprite edge at least half a pixel in is widened so that the upscaled edge texels land.
				const int fx = (static_cast<int>(v[1].XYZ.X) - static_cast<int>(ctx.XYOFFSET.OFX)) & 0xFF;
				const int fy = (static_cast<int>(v[1].XYZ.Y) - static_cast<int>(ctx.XYOFFSET.OFY)) & 0xFF;
				if (fx & 8)
					o.x *= 1.0f + rt_scale * static_cast<float>(16 - (fx & 15)) * 0.125f;
				if (fy & 8)
					o.y *= 1.0f + rt_scale * static_cast<float>(16 - (fy & 15)) * 0.125f;
			}
		}
	}
	const GSVector2 xyof(static_cast<float>(ctx.XYOFFSET.OFX), static_cast<float>(ctx.XYOFFSET.OFY));
	m_conf.cb_vs.vertex_scale = scale;
	m_conf.cb_vs.vertex_offset = o + xyof * scale + GSVector2(1.0f);
	// The GS draws a point on its nearest pixel with a half rounded up, where the GPU's point square
	// takes the pixel before it (its top-left rule). Half a coordinate step (1/32 pixel) right and down
	// moves an exact half onto the GS's side and no other position across a pixel edge.
	if (m_vertex_trace.m_primclass == GS_POINT_CLASS)
		m_conf.cb_vs.vertex_offset -= scale * GSVector2(0.5f);
	if (m_vertex_trace.m_primclass == GS_LINE_CLASS)
	{
		const GSVector2 nudge = LineTieNudge();
		m_conf.cb_vs.vertex_offset -= scale * nudge;
		KeepLineDepthOnItsPixels(nudge);
	}
	sx = scale.x;
	sy = scale.y;

	const bool flat = IsFlatShaded();
	m_conf.vs.iip = !flat;
	m_conf.vs.jxo_snap = m_jxo_texel_quads;
	if (m_jxo_texel_quads)
	{
		m_conf.cb_vs.point_size = ssize * GSVector2(0.5f);
		m_conf.cb_vs.line_aa1_width = -1.0f;
	}
	else if (m_conf.cb_vs.line_aa1_width < 0.0f)
	{
		m_conf.cb_vs.line_aa1_width = 0.0f;
	}
	return flat;
}

namespace
{
	s64 FloorDiv(s64 n, s64 d)
	{
		return n / d - ((n % d != 0) && ((n < 0) != (d < 0)));
	}

	struct LineStep
	{
		bool moves = false;    // a pixel centre along the major axis is nearer another pixel once moved
		bool tie = false;      // the line passes exactly halfway between two pixel centres
		bool tie_kept = false; // ... and the step leaves it there, on the GPU's side of the tie
		bool nears = false;    // the step takes a pixel centre nearer a tie, to within 1/512 pixel of it
	};

	// A line from (x0, y0) to (x1, y1) moved by (nx, ny), all in 1/256 pixel: the GPU takes the pixel
	// nearest the moved line at each pixel centre along the major axis, the GS the one nearest the line.
	LineStep StepOnLine(s64 x0, s64 y0, s64 x1, s64 y1, s64 nx, s64 ny)
	{
		LineStep r;
		const bool x_major = std::abs(x1 - x0) >= std::abs(y1 - y0);
		s64 major = x_major ? x0 : y0, minor = x_major ? y0 : x0;
		s64 d_major = (x_major ? x1 : y1) - major, d_minor = (x_major ? y1 : x1) - minor;
		if (d_major == 0)
			return r;
		if (d_major < 0)
		{
			major += d_major;
			minor += d_minor;
			d_major = -d_major;
			d_minor = -d_minor;
		}
		// At the centre of column (or row) a the line's minor coordinate plus half a pixel is
		// n / d_major in 1/256 pixel; the step adds k to n.
		const s64 k = (x_major ? ny : nx) * d_major - (x_major ? nx : ny) * d_minor;
		const s64 pixel = 256 * d_major;
		for (s64 a = FloorDiv(major + 128, 256), last = FloorDiv(major + d_major + 128, 256); a <= last; a++)
		{
			const s64 n = minor * d_major + (256 * a - major) * d_minor + 128 * d_major;
			r.moves |= FloorDiv(n, pixel) != FloorDiv(n + k, pixel);
			r.tie |= n % pixel == 0;
			r.tie_kept |= n % pixel == 0 && k == 0;
			// The GPU places a moved line's corners on its grid, up to 1/512 pixel (d_major / 2 here)
			// from the exact line.
			const s64 in_cell = n - FloorDiv(n, pixel) * pixel;
			const s64 before = std::min(in_cell, pixel - in_cell), after = std::min(in_cell + k, pixel - in_cell - k);
			r.nears |= after < before && after <= d_major / 2;
			if (r.moves)
				break;
		}
		return r;
	}
} // namespace

// A line that starts or ends on the edge of a pixel's diamond (|fx| + |fy| of a half pixel), or that
// passes exactly halfway between two pixel centres, lies on a tie of the line rule: the GS takes the
// side of the larger minor coordinate, as if the line lay a hair further along that axis, and the GPU
// breaks the tie its own way. A step of the GPU's sub-pixel grid (1/256 pixel; a smaller one is lost)
// that takes the end, or the line, off the tie to the GS's side settles it. The GPU also leaves out
// the first pixel of a y-major line drawn upwards from a pixel row's centre, which the GS draws: a
// step off the row keeps it. A step moves every pixel of the line whose minor coordinate lies within
// a few 1/256 of a half across it, so it is made only for the draws that need it, only where every
// line of the draw asks for the same one, and only where it moves no pixel of any line off the one
// nearest it. In 1/16 pixel units, as vertex_scale takes them.
GSVector2 GSRendererHW::LineTieNudge() const
{
	constexpr float kStep = 16.0f / 256.0f;
	const GSVertex* v = m_active_vertices->buff;
	const u16* idx = m_active_indices->buff;
	const u32 count = m_active_indices->tail;
	const int ofx = static_cast<int>(m_active_context->XYOFFSET.OFX), ofy = static_cast<int>(m_active_context->XYOFFSET.OFY);
	// A vertex's offset from its nearest pixel centre in 1/16 pixel (-8 to 7: a half rounds up).
	const auto offset = [](int p, int of)
	{
		const int f = (p - of) & 15;
		return f >= 8 ? f - 16 : f;
	};
	const auto on_diamond_edge = [&](const GSVertex& p)
	{ return std::abs(offset(p.XYZ.X, ofx)) + std::abs(offset(p.XYZ.Y, ofy)) == 8; };
	bool x_major = false, y_major = false, y_major_down = false, edge_end = false, row_start = false;
	for (u32 i = 0; i + 1 < count; i += 2)
	{
		const GSVertex& a = v[idx[i]];
		const GSVertex& b = v[idx[i + 1]];
		const int dx = static_cast<int>(b.XYZ.X) - static_cast<int>(a.XYZ.X);
		const int dy = static_cast<int>(b.XYZ.Y) - static_cast<int>(a.XYZ.Y);
		if (std::abs(dx) >= std::abs(dy))
			x_major = true;
		else
		{
			y_major = true;
			y_major_down |= dy > 0;
		}
		if (x_major && y_major)
			return GSVector2(0.0f, 0.0f);
		edge_end |= on_diamond_edge(a) || on_diamond_edge(b);
		row_start |= offset(a.XYZ.Y, ofy) == 0;
	}
	const auto at = [](u16 p, int of) { return 16 * (static_cast<s64>(p) - of); };
	const auto step_on = [&](u32 i, int nx, int ny)
	{
		const GSVertex& a = v[idx[i]];
		const GSVertex& b = v[idx[i + 1]];
		return StepOnLine(at(a.XYZ.X, ofx), at(a.XYZ.Y, ofy), at(b.XYZ.X, ofx), at(b.XYZ.Y, ofy), nx, ny);
	};
	// A line passing exactly halfway between two pixel centres is on the same tie along its length.
	bool mid_tie = false;
	for (u32 i = 0; !edge_end && !mid_tie && i + 1 < count; i += 2)
		mid_tie = step_on(i, 0, 0).tie;
	const int minor = edge_end || mid_tie ? 1 : 0;
	const bool keep_start = y_major && !y_major_down && row_start;
	int nx = 0, ny = 0;
	if (x_major)
		ny = minor;
	else if (y_major)
	{
		nx = minor;
		ny = keep_start ? 1 : 0;
	}
	if (nx == 0 && ny == 0)
		return GSVector2(0.0f, 0.0f);
	// An end on a diamond's edge moved by (sx, sy) 1/256 pixel lies inside or outside the diamond as
	// the GS takes it: as moved a hair along the minor axis, outside unless its minor offset is below 0.
	const auto end_settled = [&](const GSVertex& p, int sx, int sy)
	{
		if (!on_diamond_edge(p))
			return true;
		const int fx = offset(p.XYZ.X, ofx), fy = offset(p.XYZ.Y, ofy);
		const int moved = std::abs(16 * fx + sx) + std::abs(16 * fy + sy);
		const bool outside = (x_major ? fy : fx) >= 0;
		return outside ? moved > 128 : moved < 128;
	};
	const auto serves = [&](int sx, int sy, bool keep_clear = false)
	{
		if (keep_start && sy == 0)
			return false;
		for (u32 i = 0; i + 1 < count; i += 2)
		{
			const LineStep r = step_on(i, sx, sy);
			if (r.moves || r.tie_kept || (keep_clear && r.nears) || !end_settled(v[idx[i]], sx, sy) ||
				!end_settled(v[idx[i + 1]], sx, sy))
				return false;
		}
		return true;
	};
	if (serves(nx, ny))
		return GSVector2(nx * kStep, ny * kStep);
	// Where the straight step moves a pixel, or leaves an end on its diamond's edge, a step of up to
	// three 1/256 across the lines may serve. Starts and ends off a tie lie a sixteenth or more from
	// the edges of their diamonds, which such a step does not reach. A start kept off a row's centre is
	// tried below the row first (towards the lines' own slope), then above it. The GPU interpolates
	// along the major axis from where the line is drawn, so a step along that axis moves where every
	// pixel reads its texture: none is taken beyond the one a row's start needs.
	if (keep_start && minor == 0)
	{
		for (int sy = 1; sy <= 3; sy++)
			for (int sx = 1; sx <= sy; sx++)
				for (const int s : {sx, -sx})
					if (serves(s, sy))
						return GSVector2(s * kStep, sy * kStep);
	}
	const int alongs[] = {keep_start ? 1 : 0, -1};
	for (int a = 0; a < (keep_start ? 2 : 1); a++)
		for (const int across : {0, 1, -1, 2, -2, 3, -3})
		{
			const int along = alongs[a];
			const int sx = x_major ? along : across, sy = x_major ? across : along;
			if ((sx != 0 || sy != 0) && serves(sx, sy, true))
				return GSVector2(sx * kStep, sy * kStep);
		}
	return GSVector2(0.0f, 0.0f);
}

// The GPU interpolates a line's attributes along its major axis from where it is drawn, so a line
// moved by a step along that axis takes, at each pixel, the values of a point the step away: depth
// by the step's share of its difference over the line (a thousand steps of a 24-bit depth on a short,
// steep line). Each line's depth moves with it by that share, rounded,
// where no vertex is shared by lines that would move it by different amounts. Colours, fog and
// texture coordinates move by less than a step of theirs on all but the shortest lines.
void GSRendererHW::KeepLineDepthOnItsPixels(const GSVector2& nudge)
{
	// The nudge in 1/256 pixel.
	const int sx = static_cast<int>(std::lround(nudge.x * 16.0f)), sy = static_cast<int>(std::lround(nudge.y * 16.0f));
	if (sx == 0 && sy == 0)
		return;
	GSVertex* v = m_active_vertices->buff;
	const u16* idx = m_active_indices->buff;
	const u32 count = m_active_indices->tail & ~1u;
	std::vector<s64> shift(m_active_vertices->tail, 0);
	std::vector<u8> seen(m_active_vertices->tail, 0);
	for (u32 i = 0; i < count; i += 2)
	{
		const GSVertex& a = v[idx[i]];
		const GSVertex& b = v[idx[i + 1]];
		const s64 dx = static_cast<s64>(b.XYZ.X) - a.XYZ.X, dy = static_cast<s64>(b.XYZ.Y) - a.XYZ.Y;
		const bool x_major = std::abs(dx) >= std::abs(dy);
		const s64 d = x_major ? dx : dy, n = x_major ? sx : sy;
		if (d == 0)
			continue;
		// The difference over the line times n / (16 d), rounded to the nearest step.
		const s64 num = (static_cast<s64>(b.XYZ.Z) - static_cast<s64>(a.XYZ.Z)) * n, den = 16 * d;
		const s64 dz = (num >= 0) == (den > 0) ? (std::abs(num) + std::abs(den) / 2) / std::abs(den)
											   : -((std::abs(num) + std::abs(den) / 2) / std::abs(den));
		for (const u16 k : {idx[i], idx[i + 1]})
		{
			if (seen[k] && shift[k] != dz)
				return;
			seen[k] = 1;
			shift[k] = dz;
		}
	}
	for (u32 k = 0; k < m_active_vertices->tail; k++)
		if (seen[k] && shift[k] != 0)
			v[k].XYZ.Z = static_cast<u32>(std::clamp<s64>(static_cast<s64>(v[k].XYZ.Z) + shift[k], 0, 0xFFFFFFFFll));
}

void GSRendererHW::HandleFlatShadedVertices()
{
	const GS_PRIM_CLASS cls = m_vertex_trace.m_primclass;
	GSVertexBuffer& vb = *m_active_vertices;
	GSIndexBuffer& ib = *m_active_indices;
	const u32 count = ib.tail;
	if (m_conf.vs.iip || cls == GS_POINT_CLASS || cls == GS_SPRITE_CLASS || cls == GS_INVALID_CLASS || count == 0)
		return;
	if (g_gs_device->Features().provoking_vertex_last && !IsCoverageAlphaSupported())
		return;
	// Positions past 65536 cannot be indexed in 16 bits.
	if (count > 0x10000)
		return;

	const u32 n = cls == GS_LINE_CLASS ? 2 : 3;
	const u32 prims = count / n;
	const u16* idx = ib.buff;
	const auto colour = [](const GSVertex& v)
	{
		u32 c;
		std::memcpy(&c, &v.RGBAQ, sizeof(c));
		return c;
	};
	u32 first = prims;
	for (u32 p = 0; p < prims && first == prims; p++)
	{
		const u32 last = colour(vb.buff[idx[p * n + n - 1]]);
		for (u32 k = 0; k + 1 < n; k++)
		{
			if (colour(vb.buff[idx[p * n + k]]) != last)
			{
				first = p;
				break;
			}
		}
	}
	if (first == prims)
		return;

	// Every primitive needs vertices of its own: de-index the batch into the spare array.
	while (m_vertex_limit + 3 < count)
		GrowVertexBuffer();
	u16* out_idx = ib.buff;
	for (u32 i = count; i-- > 0;)
	{
		vb.scratch[i] = vb.buff[out_idx[i]];
		out_idx[i] = static_cast<u16>(i);
	}
	std::swap(vb.buff, vb.scratch);
	vb.head = vb.tail = vb.next = count;
	for (u32 p = 0; p < prims; p++)
	{
		GSVertex* v = &vb.buff[p * n];
		for (u32 k = 0; k + 1 < n; k++)
			std::memcpy(&v[k].RGBAQ, &v[n - 1].RGBAQ, 4);
	}
}

template <bool linear>
void GSRendererHW::RoundSpriteOffset()
{
	GSVertexBuffer& vb = *m_active_vertices;
	const GSDrawingContext& ctx = *m_active_context;
	const int ofx = static_cast<int>(ctx.XYOFFSET.OFX);
	const int ofy = static_cast<int>(ctx.XYOFFSET.OFY);
	const bool u_only = g_jxo_fixes.round_sprite_u_only;
	const u32 count = vb.tail & ~1u;

	for (u32 i = 0; i < count; i += 2)
	{
		GSVertex& p0 = vb.buff[i];
		GSVertex& p1 = vb.buff[i + 1];
		const int X0 = p0.XYZ.X, X1 = p1.XYZ.X, Y0 = p0.XYZ.Y, Y1 = p1.XYZ.Y;
		const int U0 = p0.UV.U, U1 = p1.UV.U, V0 = p0.UV.V, V1 = p1.UV.V;
		// Textures read much further than the sprite is tall keep their rows (the V rule of the port).
		const bool v_doubled = u_only && std::abs(V1 - V0) > std::abs(Y1 - Y0) + 8;

		if constexpr (linear)
		{
			if (U0 < U1 && U1 - U0 <= (X1 - X0) + 32)
				p1.UV.U = static_cast<u16>(U1 - 8);
			if (V0 < V1 && V1 - V0 <= (Y1 - Y0) + 32 && !v_doubled)
				p1.UV.V = static_cast<u16>(V1 - 8);
		}
		else
		{
			if (m_jxo_texel_quads)
			{
				const u64 key = static_cast<u64>(X0) | (static_cast<u64>(X1) << 16) | (static_cast<u64>(U0) << 32) |
					(static_cast<u64>(U1) << 48);
				if (GSJxoIsAlignedSprite(key))
					continue;
			}
			const int snap = m_jxo_texel_quads ? 1 : 0;
			const auto round = [snap](float a_first, float a_last, int t0, int t1, u16& out0, u16& out1)
			{
				const int first =
					static_cast<int>((1.0f - a_first) * static_cast<float>(t0) + a_first * static_cast<float>(t1)) & 0xFFF0;
				const int last =
					static_cast<int>((1.0f - a_last) * static_cast<float>(t0) + a_last * static_cast<float>(t1)) & 0xFFF0;
				if (last < first)
				{
					out0 = static_cast<u16>(first + 15 + snap);
					out1 = static_cast<u16>(last);
				}
				else
				{
					out0 = static_cast<u16>(first);
					out1 = static_cast<u16>(last + 16);
				}
			};
			// A sprite without extent on an axis has no texel to interpolate towards there.
			const int lx = X1 - X0;
			if (lx != 0)
			{
				const float a_last = static_cast<float>(((X1 - ofx - 1) & ~15) - (X0 - ofx)) / static_cast<float>(lx);
				const float a_first = static_cast<float>((ofx - X0) & 15) / static_cast<float>(lx);
				round(a_first, a_last, U0, U1, p0.UV.U, p1.UV.U);
			}
			const int ly = Y1 - Y0;
			if (ly != 0)
			{
				float a_last, a_first;
				if (v_doubled)
				{
					const int y0 = 2 * (Y0 - ofy);
					a_last = static_cast<float>((((Y1 - ofy) * 2 - 1) & ~15) - y0) / static_cast<float>(2 * ly);
					a_first = static_cast<float>(((y0 + 15) & ~15) - y0) / static_cast<float>(2 * ly);
				}
				else
				{
					a_last = static_cast<float>(((Y1 - ofy - 1) & ~15) - (Y0 - ofy)) / static_cast<float>(ly);
					a_first = static_cast<float>((ofy - Y0) & 15) / static_cast<float>(ly);
				}
				round(a_first, a_last, V0, V1, p0.UV.V, p1.UV.V);
			}
		}
	}
}

template void GSRendererHW::RoundSpriteOffset<false>();
template void GSRendererHW::RoundSpriteOffset<true>();

void GSRendererHW::OffsetDraw(s32 fbp_offset, s32 zbp_offset, s32 xoffset, s32 yoffset)
{
	m_draw_ctx.FRAME.FBP = static_cast<u32>(static_cast<s32>(m_draw_ctx.FRAME.FBP) + fbp_offset) & 0x1FF;
	m_draw_ctx.ZBUF.ZBP = static_cast<u32>(static_cast<s32>(m_draw_ctx.ZBUF.ZBP) + zbp_offset) & 0x1FF;
	GSVertexBuffer& vb = *m_active_vertices;
	const int dx = 16 * xoffset, dy = 16 * yoffset;
	for (u32 i = 0; i < vb.tail; i++)
	{
		vb.buff[i].XYZ.X = static_cast<u16>(vb.buff[i].XYZ.X + dx);
		vb.buff[i].XYZ.Y = static_cast<u16>(vb.buff[i].XYZ.Y + dy);
	}
	const GSVector4 d(static_cast<float>(xoffset), static_cast<float>(yoffset), 0.0f, 0.0f);
	m_vertex_trace.m_min.p = m_vertex_trace.m_min.p + d;
	m_vertex_trace.m_max.p = m_vertex_trace.m_max.p + d;
	m_draw_rect = m_draw_rect.add32(GSVector4i(xoffset, yoffset, xoffset, yoffset));
}

int GSRendererHW::IsScalingDraw(const GSTextureCache::Source* src, bool no_gaps)
{
	if (GSConfig.UserHacks_native_scaling == 0)
		return 0;
	const GSVertexTrace& vt = m_vertex_trace;
	const GSDrawingContext& ctx = *m_active_context;
	const GIFRegPRIM& prim = *m_active_prim;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GSVertex* v = m_active_vertices->buff;
	const u32 icount = m_active_indices->tail;
	const bool sprite = vt.m_primclass == GS_SPRITE_CLASS;

	const int draw_x = static_cast<int>(vt.m_max.p.x - vt.m_min.p.x);
	const int draw_y = static_cast<int>(vt.m_max.p.y - vt.m_min.p.y);
	const int tex_x = TexelExtent(vt.m_max.t.x - vt.m_min.t.x);
	const int tex_y = TexelExtent(vt.m_max.t.y - vt.m_min.t.y);
	if (draw_x == 0 || draw_y == 0 || tex_x == 0 || tex_y == 0)
		return 0;
	const int t = std::min(1 << TEX0.TW, tex_x);
	const int u = std::min(1 << TEX0.TH, tex_y);
	const bool one_to_one = std::abs(draw_x - t) <= 1 && std::abs(draw_y - u) <= 1;

	const GSTextureCache::Target* origin = src ? src->m_origin_target : nullptr;
	if (!src)
		return -1;
	if (!origin && (one_to_one || (sprite && icount == 2)))
		return -1;
	if (origin && one_to_one && (GSConfig.UserHacks_native_scaling > 2 || origin->m_native_while_upscaling))
		return -1;

	const bool mmag =
		ctx.TEX1.MMAG != 0 || (m_prev_draw_linear_sample && m_prev_draw_sample_tbp == static_cast<u32>(FRAME.FBP) * 32);
	const bool mmin = ctx.TEX1.MMIN == 1 || ctx.TEX1.MMIN >= 4;
	if (!prim.TME || !mmag || vt.m_primclass <= GS_LINE_CLASS || vt.m_primclass == GS_INVALID_CLASS ||
		static_cast<u32>(FRAME.FBP) * 32 == static_cast<u32>(TEX0.TBP0) || IsMipMapActive() ||
		GSLocalMemory::m_psm[TEX0.PSM].bitsPerPixel <= 8)
		return 0;

	bool downscale = TEX0.TBW >= FRAME.FBW && 0.75f * static_cast<float>(t) >= static_cast<float>(draw_x) &&
		0.75f * static_cast<float>(u) >= static_cast<float>(draw_y);
	if (downscale)
	{
		if (draw_x >= m_pcrtc.GetResolution().x)
			return 0;
		if (!mmin && origin && !origin->m_native_while_upscaling && GSConfig.UserHacks_native_scaling < 3)
		{
			GSVector2i valid(origin->m_valid_rect.width(), origin->m_valid_rect.height());
			if (src->m_region.HasX() || src->m_region.HasY())
				valid = src->m_region.GetSize(valid.x, valid.y);
			if (t < valid.x / 2 && u < valid.y / 2)
				return 0;
		}
	}
	bool upscale = FRAME.FBW >= TEX0.TBW &&
		(static_cast<float>(draw_x) / static_cast<float>(t) >= 4.0f ||
			static_cast<float>(draw_y) / static_cast<float>(u) >= 4.0f);
	if (!no_gaps && (downscale || upscale) && !(sprite && SpriteDrawWithoutGaps()))
		downscale = upscale = false;
	const bool opaque = IsOpaque();
	if (upscale && !opaque)
		return 2;
	if (downscale && (IsDiscardingDstColor() || (prim.ABE && ctx.ALPHA.C == 2 && ctx.ALPHA.FIX == 255)))
		return upscale ? 2 : 1;
	if (downscale || upscale)
		return 0;

	// Several full-size sprites stretching a small texture: a blur or bloom pass drawn upscaled.
	if (!sprite || icount < 3 || opaque || one_to_one)
		return 0;
	const auto step_of = [&](const GSVertex& a, const GSVertex& b)
	{
		if (prim.FST)
			return GSVector2i(std::abs(static_cast<int>(b.UV.U) - static_cast<int>(a.UV.U)),
				std::abs(static_cast<int>(b.UV.V) - static_cast<int>(a.UV.V)));
		return GSVector2i(TexelExtent(std::fabs(b.ST.S - a.ST.S) * static_cast<float>(1 << TEX0.TW)) * 16,
			TexelExtent(std::fabs(b.ST.T - a.ST.T) * static_cast<float>(1 << TEX0.TH)) * 16);
	};
	const auto size_of = [](const GSVertex& a, const GSVertex& b)
	{
		return GSVector2i(std::abs(static_cast<int>(b.XYZ.X) - static_cast<int>(a.XYZ.X)),
			std::abs(static_cast<int>(b.XYZ.Y) - static_cast<int>(a.XYZ.Y)));
	};
	const auto covers = [&](const GSVector2i& size)
	{ return std::abs(size.x / 16 - draw_x) <= 4 && std::abs(size.y / 16 - draw_y) <= 4; };
	const u16* idx = m_active_indices->buff;
	const GSVector2i step = step_of(v[idx[0]], v[idx[1]]);
	const GSVector2i size = size_of(v[idx[0]], v[idx[1]]);
	if (step.x >= size.x || step.y >= size.y || !covers(size))
		return 0;
	for (u32 i = 2; i + 1 < icount; i += 2)
	{
		const GSVector2i s = size_of(v[idx[i]], v[idx[i + 1]]);
		const GSVector2i st = step_of(v[idx[i]], v[idx[i + 1]]);
		if (s.x != size.x || s.y != size.y || st.x != step.x || st.y != step.y || !covers(s))
			return 0;
	}
	return 2;
}

// ---- vertex rewrites ----

void GSRendererHW::Lines2Sprites()
{
	GSVertexBuffer& vb = *m_active_vertices;
	const u32 count = vb.tail;
	while (m_vertex_limit + 3 < count * 2)
		GrowVertexBuffer();
	if (count < 2)
		return;

	const GIFRegPRIM& prim = *m_active_prim;
	const bool perspective = prim.TME && !prim.FST && m_vertex_trace.m_precise_stq;
	const u32 sprites = count / 2;
	GSVertex* v = vb.buff;
	u16* idx = m_active_indices->buff;

	// From the last sprite down, so that the four new vertices never land on a pair not yet read.
	for (u32 k = sprites; k-- > 0;)
	{
		GSVertex a = v[2 * k];
		GSVertex b = v[2 * k + 1];
		if (perspective)
		{
			const float q = b.RGBAQ.Q;
			a.ST.S /= q;
			a.ST.T /= q;
			b.ST.S /= q;
			b.ST.T /= q;
			b.RGBAQ.Q = 1.0f;
		}
		a.RGBAQ = b.RGBAQ;
		a.XYZ.Z = b.XYZ.Z;
		a.FOG = b.FOG;

		GSVertex* out = &v[4 * k];
		out[0] = a;
		out[1] = a;
		out[1].XYZ.X = b.XYZ.X;
		out[1].UV.U = b.UV.U;
		out[1].ST.S = b.ST.S;
		out[2] = a;
		out[2].XYZ.Y = b.XYZ.Y;
		out[2].UV.V = b.UV.V;
		out[2].ST.T = b.ST.T;
		out[3] = b;

		const u16 base = static_cast<u16>(4 * k);
		u16* o = &idx[6 * k];
		o[0] = base;
		o[1] = static_cast<u16>(base + 1);
		o[2] = static_cast<u16>(base + 2);
		o[3] = static_cast<u16>(base + 1);
		o[4] = static_cast<u16>(base + 2);
		o[5] = static_cast<u16>(base + 3);
	}
	vb.head = vb.tail = vb.next = 4 * sprites;
	m_active_indices->tail = 6 * sprites;
}

void GSRendererHW::ExpandLineIndices()
{
	GSIndexBuffer& ib = *m_active_indices;
	const u32 n = ib.tail & ~1u;
	const u32 rounded = (n + 7) & ~7u;
	// Groups of eight run past the count; the buffer holds six indices per vertex of capacity.
	while ((m_vertex_limit + 3) * 6 < rounded * 3)
		GrowVertexBuffer();
	u16* idx = ib.buff;
	for (u32 g = rounded; g > 0;)
	{
		g -= 8;
		u16 src[8] = {};
		const u32 have = std::min<u32>(8, n - g);
		std::memcpy(src, idx + g, have * sizeof(u16));
		u16* out = idx + g * 3;
		for (u32 k = 0; k < have; k += 2)
		{
			const u16 a = static_cast<u16>(src[k] * 4), b = static_cast<u16>(src[k + 1] * 4);
			u16* o = out + k * 3;
			o[0] = a;
			o[1] = static_cast<u16>(a + 1);
			o[2] = static_cast<u16>(b + 2);
			o[3] = static_cast<u16>(a + 1);
			o[4] = static_cast<u16>(b + 2);
			o[5] = static_cast<u16>(b + 3);
		}
	}
	ib.tail = n * 3;
}

void GSRendererHW::MergeSprite(const GSTextureCache::Source* tex)
{
	const GSVertexTrace& vt = m_vertex_trace;
	const GIFRegPRIM& prim = *m_active_prim;
	if (!GSConfig.UserHacks_merge_pp_sprite || !CanUpscale() || !tex || !tex->m_made_from_target ||
		vt.m_primclass != GS_SPRITE_CLASS || !prim.FST)
		return;
	const u32 psm = static_cast<u32>(tex->m_TEX0.PSM);
	if (psm != PSMCT32 && psm != PSMCT24)
		return;
	if ((vt.m_eq & (EQ_COLOUR | EQ_Z | EQ_FOG)) != (EQ_COLOUR | EQ_Z | EQ_FOG))
		return;

	GSVertexBuffer& vb = *m_active_vertices;
	GSVertex* v = vb.buff;
	const u32 count = vb.tail & ~1u;
	if (count < 2)
		return;

	const int w = v[1].XYZ.X - v[0].XYZ.X, tw = v[1].UV.U - v[0].UV.U;
	const int h = v[1].XYZ.Y - v[0].XYZ.Y, th = v[1].UV.V - v[0].UV.V;
	bool same_width = true, same_height = true;
	for (u32 i = 2; i < count && (same_width || same_height); i += 2)
	{
		same_width = same_width && v[i + 1].XYZ.X - v[i].XYZ.X == w && v[i + 1].UV.U - v[i].UV.U == tw;
		same_height = same_height && v[i + 1].XYZ.Y - v[i].XYZ.Y == h && v[i + 1].UV.V - v[i].UV.V == th;
	}
	if (!same_width && !same_height)
		return;

	const GSDrawingContext& ctx = *m_active_context;
	const u16 x0 = Fixed(vt.m_min.p.x, ctx.XYOFFSET.OFX), x1 = Fixed(vt.m_max.p.x, ctx.XYOFFSET.OFX);
	const u16 y0 = Fixed(vt.m_min.p.y, ctx.XYOFFSET.OFY), y1 = Fixed(vt.m_max.p.y, ctx.XYOFFSET.OFY);
	const u16 u0 = static_cast<u16>(static_cast<int>(vt.m_min.t.x * 16.0f)),
			  u1 = static_cast<u16>(static_cast<int>(vt.m_max.t.x * 16.0f));
	const u16 v0 = static_cast<u16>(static_cast<int>(vt.m_min.t.y * 16.0f)),
			  v1 = static_cast<u16>(static_cast<int>(vt.m_max.t.y * 16.0f));
	const auto full_x = [&](GSVertex* p) { p[0].XYZ.X = x0, p[1].XYZ.X = x1, p[0].UV.U = u0, p[1].UV.U = u1; };
	const auto full_y = [&](GSVertex* p) { p[0].XYZ.Y = y0, p[1].XYZ.Y = y1, p[0].UV.V = v0, p[1].UV.V = v1; };

	u32 out = 2;
	if (same_width && same_height)
	{
		full_x(v);
		full_y(v);
	}
	else
	{
		// One column (or row) of sprites is kept per distinct left edge (or top edge), each stretched over the whole batch.
		for (u32 i = 2; i < count; i += 2)
		{
			if (same_height ? v[i].XYZ.X == v[0].XYZ.X : v[i].XYZ.Y == v[0].XYZ.Y)
				continue;
			v[out] = v[i];
			v[out + 1] = v[i + 1];
			if (same_height)
				full_y(&v[out]);
			else
				full_x(&v[out]);
			out += 2;
		}
		if (same_height)
			full_y(v);
		else
			full_x(v);
	}
	vb.head = vb.tail = vb.next = out;
	m_active_indices->tail = out;
	for (u32 i = 0; i < out; i++)
		m_active_indices->buff[i] = static_cast<u16>(i);
}

void GSRendererHW::ReplaceVerticesWithSprite(
	const GSVector4i& rect, const GSVector4i& tex_rect, const GSVector2i& tex_size, const GSVector4i& scissor)
{
	GSVertexBuffer& vb = *m_active_vertices;
	GSVertex* v = vb.buff;
	GSDrawingContext& ctx = *m_active_context;
	const u32 ofx = ctx.XYOFFSET.OFX, ofy = ctx.XYOFFSET.OFY;

	v[0].XYZ.Z = v[1].XYZ.Z;
	std::memcpy(&v[0].RGBAQ, &v[1].RGBAQ, 4);
	v[0].FOG = v[1].FOG;
	v[0].XYZ.X = static_cast<u16>(ofx + 16 * rect.x);
	v[0].XYZ.Y = static_cast<u16>(ofy + 16 * rect.y);
	v[1].XYZ.X = static_cast<u16>(ofx + 16 * rect.z);
	v[1].XYZ.Y = static_cast<u16>(ofy + 16 * rect.w);
	if (m_active_prim->FST)
	{
		v[0].UV.U = static_cast<u16>(16 * tex_rect.x);
		v[0].UV.V = static_cast<u16>(16 * tex_rect.y);
		v[1].UV.U = static_cast<u16>(16 * tex_rect.z);
		v[1].UV.V = static_cast<u16>(16 * tex_rect.w);
	}
	else
	{
		// Q 1 on both corners, so that the coordinates read exactly the texel rectangle.
		const float w = static_cast<float>(std::max(tex_size.x, 1)), h = static_cast<float>(std::max(tex_size.y, 1));
		v[0].ST.S = static_cast<float>(tex_rect.x) / w;
		v[0].ST.T = static_cast<float>(tex_rect.y) / h;
		v[1].ST.S = static_cast<float>(tex_rect.z) / w;
		v[1].ST.T = static_cast<float>(tex_rect.w) / h;
		v[0].RGBAQ.Q = 1.0f;
		v[1].RGBAQ.Q = 1.0f;
	}

	GSVertexTrace& vt = m_vertex_trace;
	const float z = static_cast<float>(v[1].XYZ.Z);
	vt.m_min.p = GSVector4(static_cast<float>(rect.x), static_cast<float>(rect.y), z, vt.m_min.p.w);
	vt.m_max.p = GSVector4(static_cast<float>(rect.z), static_cast<float>(rect.w), z, vt.m_max.p.w);
	vt.m_min.t = GSVector4(static_cast<float>(tex_rect.x), static_cast<float>(tex_rect.y), vt.m_min.t.z, vt.m_min.t.w);
	vt.m_max.t = GSVector4(static_cast<float>(tex_rect.z), static_cast<float>(tex_rect.w), vt.m_max.t.z, vt.m_max.t.w);
	const GSVector4i c(v[1].RGBAQ.R, v[1].RGBAQ.G, v[1].RGBAQ.B, v[1].RGBAQ.A);
	vt.m_min.c = c;
	vt.m_max.c = c;
	vt.m_eq |= EQ_COLOUR | EQ_Z | EQ_FOG;
	vt.m_primclass = GS_SPRITE_CLASS;

	vb.head = vb.tail = vb.next = 2;
	// The sprite is vertices 0 and 1, whatever the batch's first indices were.
	m_active_indices->buff[0] = 0;
	m_active_indices->buff[1] = 1;
	m_active_indices->tail = 2;
	m_draw_rect = rect;
	ctx.pixel_scissor = scissor;
	m_drawlist.clear();
	m_prim_overlap = PRIM_OVERLAP_NO;
}

void GSRendererHW::ReplaceVerticesWithSprite(const GSVector4i& rect, const GSVector2i& tex_size)
{
	ReplaceVerticesWithSprite(rect, rect, tex_size, rect);
}

GSVector4i GSRendererHW::GetDrawRectForPages(u32 bw, u32 psm, u32 pages)
{
	const GSVector2i& pgs = GSLocalMemory::m_psm[psm & 63].pageSize;
	return GSVector4i(0, 0, pgs.x * static_cast<int>(bw), pgs.y * static_cast<int>(pages / std::max(bw, 1u)));
}

GSVector2 GSRendererHW::RealignTargetTextureCoordinate(const GSTextureCache::Source* tex)
{
	const float m = GetUpscaleMultiplier();
	if (m_native_scaling_mode != 0)
		return GSVector2(8.0f - 8.0f / m);
	const u8 hpo = GSConfig.UserHacks_HalfPixelOffset;
	if ((hpo != 2 && hpo != 3) || m == 1.0f || m_native_scaling_source || !tex || tex->m_scale == 1.0f ||
		m_texture_shuffle.type != 0)
		return GSVector2(0.0f);

	const GSVertex* v = m_active_vertices->buff;
	const GSVertexTrace& vt = m_vertex_trace;
	if (m_active_prim->FST)
	{
		const int u0 = v[0].UV.U;
		const bool nearest = !vt.m_filter.linear;
		const float s = tex->m_scale;
		if (u0 == 8 && nearest)
			return GSVector2(hpo == 3 ? 8.0f : 8.0f - 8.0f / s);
		if (!nearest && u0 == 16)
			return GSVector2(hpo == 3 ? 16.0f : 16.0f - 16.0f / s);
		return GSVector2(vt.m_min.p.x == -0.5f ? 8.0f : 0.0f);
	}
	if (vt.m_eq & EQ_Q)
	{
		const float q = v[0].RGBAQ.Q;
		return GSVector2(
			q * 0.5f / static_cast<float>(1 << m_draw_ctx.TEX0.TW), q * 0.5f / static_cast<float>(1 << m_draw_ctx.TEX0.TH));
	}
	return GSVector2(0.0f);
}

GSVector2i GSRendererHW::GetValidSize(const GSTextureCache::Source* tex, bool shuffle)
{
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const u32 fpsm = static_cast<u32>(FRAME.PSM);
	const u32 fbw = static_cast<u32>(FRAME.FBW);
	const u32 fbp = static_cast<u32>(FRAME.FBP);
	const GSVector2i& pgs = GSLocalMemory::m_psm[fpsm].pageSize;
	const GSVector4i& scissor = m_active_context->pixel_scissor;

	int height = std::min(m_draw_rect.w, scissor.w);
	if (fbw >= 2 && m_draw_rect.height() == pgs.y)
	{
		// A page row drawn at a time, page after page: the target is the whole scissor tall.
		const u32 end = GSLocalMemory::GetEndBlockAddress(fbp * 32, fbw, fpsm, m_draw_rect);
		const u32 pages = (end - fbp * 32 + 1) / 32;
		const GSDrawingContext* next = GetNextDrawContext();
		if (next && pages % fbw == 0 && static_cast<u32>(next->FRAME.FBP) == fbp + pages && !IsPossibleChannelShuffle() &&
			NextDrawMatchesShuffle())
			height = std::max(height, scissor.w);
	}
	int width = std::min(scissor.z, static_cast<int>(fbw >= 2 ? fbw : 1) * 64);

	const auto source_size = [tex]()
	{
		if (const GSTextureCache::Target* t = tex->m_origin_target)
			return GSVector2i(t->m_valid_rect.width(), t->m_valid_rect.height());
		return tex->m_unscaled_size;
	};
	if (tex && (m_channel_shuffle || IsPageCopy()))
	{
		GSVector2i size = source_size();
		if (GSLocalMemory::m_psm[tex->m_TEX0.PSM].bitsPerPixel == 8)
			size = GSVector2i(size.x / 2, size.y / 2);
		height = RoundUp(std::max(height, size.y), pgs.y);
		width = RoundUp(std::max(width, size.x), pgs.x);
	}
	height = RoundUp(height, pgs.y);
	width = RoundUp(width, pgs.x);

	if (tex && m_vertex_trace.m_primclass == GS_SPRITE_CLASS && GSLocalMemory::m_psm[fpsm].bitsPerPixel == 16 &&
		GSLocalMemory::m_psm[TEX0.PSM].bitsPerPixel == 16)
	{
		// A 16-bit view of a 32-bit surface is half as wide or half as tall in 32-bit pixels.
		bool halve = shuffle;
		if (!shuffle)
		{
			halve = tex->m_32bit_format ||
				(static_cast<u32>(TEX0.TBP0) != fbp * 32 && IsOpaque() && !(m_active_context->TEX1.MMIN & 1) &&
					FRAME.FBMSK != 0 && g_texture_cache->Has32BitTarget(fbp * 32));
		}
		if (halve)
		{
			const u32 tbw = static_cast<u32>(tex->m_made_from_target ? tex->m_origin_target_TEX0.TBW : tex->m_TEX0.TBW);
			const GSVector2i size = source_size();
			const int pages_wide = (width + pgs.x - 1) / pgs.x;
			if (static_cast<int>(tbw) == pages_wide / 2)
				width = std::min(size.x, width / 2);
			else
				height = std::min(size.y, height / 2);
		}
	}

	if (width > 2047 || height > 2047)
	{
		Console.Warning("Warning: GetValidSize out of bounds, X:%d Y:%d", width, height);
		width = std::min(width, 2047);
		height = std::min(height, 2047);
	}
	return GSVector2i(width, height);
}

GSVector2i GSRendererHW::GetTargetSize(const GSTextureCache::Source* tex, bool can_expand, bool shuffle)
{
	const GSVector2i valid = GetValidSize(tex, shuffle);
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	return g_texture_cache->GetTargetSize(
		static_cast<u32>(FRAME.FBP) * 32, static_cast<u32>(FRAME.FBW), static_cast<u32>(FRAME.PSM), valid.x, valid.y, can_expand);
}

void GSRendererHW::HandleManualDeswizzle()
{
	const GSVertexTrace& vt = m_vertex_trace;
	if (!(vt.m_eq & EQ_Z) || vt.m_primclass != GS_SPRITE_CLASS)
		return;
	const GSVector2i& pgs = GSLocalMemory::m_psm[m_draw_ctx.FRAME.PSM].pageSize;
	const GSVector2i half(pgs.x / 2, pgs.y / 2);
	const GSVertex* v = m_active_vertices->buff;
	const u16* idx = m_active_indices->buff;
	const u32 count = m_active_indices->tail & ~1u;
	if (count == 0)
		return;
	const float tw = static_cast<float>(1 << m_draw_ctx.TEX0.TW), th = static_cast<float>(1 << m_draw_ctx.TEX0.TH);
	const bool fst = m_active_prim->FST;
	for (u32 i = 0; i < count; i += 2)
	{
		const GSVertex& a = v[idx[i]];
		const GSVertex& b = v[idx[i + 1]];
		GSVector2i read;
		if (fst)
		{
			read.x = std::abs(static_cast<int>(b.UV.U) - static_cast<int>(a.UV.U)) / 16;
			read.y = std::abs(static_cast<int>(b.UV.V) - static_cast<int>(a.UV.V)) / 16;
		}
		else
		{
			read.x = TexelExtent(std::fabs(b.ST.S / b.RGBAQ.Q - a.ST.S / a.RGBAQ.Q) * tw);
			read.y = TexelExtent(std::fabs(b.ST.T / b.RGBAQ.Q - a.ST.T / a.RGBAQ.Q) * th);
		}
		if (read.x != half.x || read.y != half.y)
			return;
	}
	const GSVector4i tex_rect(static_cast<int>(vt.m_min.t.x), static_cast<int>(vt.m_min.t.y), static_cast<int>(vt.m_max.t.x),
		static_cast<int>(vt.m_max.t.y));
	ReplaceVerticesWithSprite(
		m_draw_rect, tex_rect, GSVector2i(1 << m_draw_ctx.TEX0.TW, 1 << m_draw_ctx.TEX0.TH), m_active_context->pixel_scissor);
}
