/*
 * Extends the traced bounds of texture coordinates and colour so that they cover the values at a
 * line's first pixel when that pixel lies before the first vertex. For each index pair it gets the
 * first pixel from FirstMajor, extrapolates the attributes back to it and merges them into local
 * bounds, which are stored in the trace after the loop.
 */
#include "GSLineStart.h"

#include "wexlo/GS/GSDrawingContext.h"
#include "wexlo/GS/GSVertex.h"
#include "wexlo/GS/GSVertexTrace.h"

#include <algorithm>
#include <limits>

namespace gsline
{
	void WidenTraceToLineStarts(GSVertexTrace& vt, const GSVertex* vertices, const u16* indices, u32 index_count,
		const GSDrawingContext& ctx, const GIFRegPRIM& prim)
	{
		const bool textured = prim.TME, gouraud = prim.IIP;
		if (!textured && !gouraud)
			return;
		const int ofx = static_cast<int>(ctx.XYOFFSET.OFX), ofy = static_cast<int>(ctx.XYOFFSET.OFY);
		const float tw = static_cast<float>(1u << ctx.TEX0.TW), th = static_cast<float>(1u << ctx.TEX0.TH);
		constexpr float big = std::numeric_limits<float>::max();
		float s_lo = vt.m_min.t.x, t_lo = vt.m_min.t.y, s_hi = vt.m_max.t.x, t_hi = vt.m_max.t.y;
		GSVector4i c_lo = vt.m_min.c, c_hi = vt.m_max.c;
		// An odd last index is ignored. Writing i + 1 on the left avoids the unsigned wrap that
		// index_count - 1 would have at 0.
		for (u32 i = 0; i + 1 < index_count; i += 2)
		{
			const GSVertex& a = vertices[indices[i]];
			const GSVertex& b = vertices[indices[i + 1]];
			// Positions as the software renderer converts them: whole 1/16 pixels, exact in float.
			const float x0 = static_cast<float>(static_cast<int>(a.XYZ.X) - ofx) * 0.0625f;
			const float y0 = static_cast<float>(static_cast<int>(a.XYZ.Y) - ofy) * 0.0625f;
			const float dx = static_cast<float>(static_cast<int>(b.XYZ.X) - static_cast<int>(a.XYZ.X)) * 0.0625f;
			const float dy = static_cast<float>(static_cast<int>(b.XYZ.Y) - static_cast<int>(a.XYZ.Y)) * 0.0625f;
			const bool x_major = std::fabs(dx) >= std::fabs(dy);
			const float d_major = x_major ? dx : dy;
			// Both ends coincide: there is no direction, and the division below would be by zero.
			if (d_major == 0.0f)
				continue;
			const int s_major = d_major >= 0.0f ? 1 : -1;
			const float start = x_major ? x0 : y0;
			// The part of the line from its first vertex to its first pixel; negative before the vertex.
			const float f = (static_cast<float>(FirstMajor(x0, y0, x_major, s_major)) - start) / d_major;
			// With x0 = 10.25 on a whole row and dx = 4 the first pixel is 10, so f = (10 - 10.25)
			// / 4 = -0.0625.
			if (f >= 0.0f)
				continue;
			if (textured)
			{
				float s, t;
				if (prim.FST)
				{
					s = (static_cast<float>(a.UV.U) + f * (static_cast<float>(b.UV.U) - static_cast<float>(a.UV.U))) * 0.0625f;
					t = (static_cast<float>(a.UV.V) + f * (static_cast<float>(b.UV.V) - static_cast<float>(a.UV.V))) * 0.0625f;
				}
				else
				{
					// S, T and Q are linear along the line but S / Q is not, so each is
					// extrapolated before dividing.
					const float q = a.RGBAQ.Q + f * (b.RGBAQ.Q - a.RGBAQ.Q);
					s = (a.ST.S + f * (b.ST.S - a.ST.S)) / q * tw;
					t = (a.ST.T + f * (b.ST.T - a.ST.T)) / q * th;
					// Written as a negated comparison so that a NaN in q is caught too.
					if (!(q > 0.0f) || !std::isfinite(s) || !std::isfinite(t))
						s = t = big;
				}
				if (s >= big)
				{
					s_lo = t_lo = -big;
					s_hi = t_hi = big;
				}
				else
				{
					s_lo = std::min(s_lo, s);
					s_hi = std::max(s_hi, s);
					t_lo = std::min(t_lo, t);
					t_hi = std::max(t_hi, t);
				}
			}
			if (gouraud)
			{
				const u8 ca[4] = {a.RGBAQ.R, a.RGBAQ.G, a.RGBAQ.B, a.RGBAQ.A};
				const u8 cb[4] = {b.RGBAQ.R, b.RGBAQ.G, b.RGBAQ.B, b.RGBAQ.A};
				for (int k = 0; k < 4; k++)
				{
					const float c = static_cast<float>(ca[k]) + f * (static_cast<float>(cb[k]) - static_cast<float>(ca[k]));
					// Rounding outwards keeps c inside the bounds: from 10 to 20 with f = -0.0625,
					// c is 9.375 and widens them to 9 and 10.
					const int lo = std::clamp(static_cast<int>(std::floor(c)), 0, 255);
					const int hi = std::clamp(static_cast<int>(std::ceil(c)), 0, 255);
					c_lo.I32[k] = std::min(c_lo.I32[k], lo);
					c_hi.I32[k] = std::max(c_hi.I32[k], hi);
				}
			}
		}
		if (textured)
		{
			vt.m_min.t.x = s_lo;
			vt.m_min.t.y = t_lo;
			vt.m_max.t.x = s_hi;
			vt.m_max.t.y = t_hi;
		}
		if (gouraud)
		{
			vt.m_min.c = c_lo;
			vt.m_max.c = c_hi;
		}
	}
} // namespace gsline
