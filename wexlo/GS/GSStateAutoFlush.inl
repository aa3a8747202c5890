// The automatic flush: a primitive that samples what the pending batch has drawn (its texture is the
// frame or the depth buffer) ends the batch first. Included by GSVertexKick.inl.
#pragma once

#include "GSState.h"
#include "GSUtil.h"

#include <cmath>
#include <limits>

namespace autoflush
{
	// Float to int as the vector layer converts: saturating, NaN to 0.
	inline int SatInt(float f)
	{
		if (std::isnan(f))
			return 0;
		if (f >= 2147483647.0f)
			return std::numeric_limits<int>::max();
		if (f <= -2147483648.0f)
			return std::numeric_limits<int>::min();
		return static_cast<int>(f);
	}

	inline int RoundAway(float f)
	{
		return SatInt(std::round(f));
	}

	// A limited to B, as rectangles of (x0, y0, x1, y1).
	inline GSVector4i Limit(const GSVector4i& a, const GSVector4i& b)
	{
		return a.sat_i32(b.xyxy(), b.zwzw());
	}

	inline bool Meets(const GSVector4i& a, const GSVector4i& b)
	{
		return !Limit(a, b).rempty();
	}

	// [least, greatest] of up to three points, raised by one on an axis of zero extent.
	inline GSVector4i Bounds(const GSVector2i* p, u32 n)
	{
		int x0 = p[0].x, y0 = p[0].y, x1 = p[0].x, y1 = p[0].y;
		for (u32 k = 1; k < n; k++)
		{
			x0 = std::min(x0, p[k].x);
			y0 = std::min(y0, p[k].y);
			x1 = std::max(x1, p[k].x);
			y1 = std::max(y1, p[k].y);
		}
		if (x1 == x0)
			x1++;
		if (y1 == y0)
			y1++;
		return GSVector4i(x0, y0, x1, y1);
	}
} // namespace autoflush

template <u32 prim>
void GSState::CheckAutoFlush()
{
	using namespace autoflush;
	constexpr u32 N = VerticesPerPrim(prim);
	const GSVertexBuffer& vb = *m_active_vertices;
	const GSIndexBuffer& ib = *m_active_indices;
	const u32 icount = ib.tail;

	if (icount == 0 || vb.tail - vb.head + 1 < N)
		return;
	if constexpr (prim == GS_TRIANGLESTRIP || prim == GS_TRIANGLEFAN)
	{
		if ((icount & 1) && !m_texflush_pending)
			return;
	}
	if (!m_active_prim->TME)
		return;
	if constexpr (prim != GS_SPRITE)
	{
		if (GSConfig.UserHacks_AutoFlushLevel == 1)
			return;
	}

	const GSDrawingContext& ctx = *m_active_context;
	const GIFRegTEX0& TEX0 = ctx.TEX0;
	const GIFRegFRAME& FRAME = ctx.FRAME;
	const GSLocalMemory::GSPsmEntry& tpe = GSLocalMemory::m_psm[TEX0.PSM];
	const GSLocalMemory::GSPsmEntry& fpe = GSLocalMemory::m_psm[FRAME.PSM];
	const u32 fmask = fpe.frameMask;
	const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
	if ((GSUtil::GetChannelMask(static_cast<u32>(TEX0.PSM)) &
			GSUtil::GetChannelMask(static_cast<u32>(FRAME.PSM), fbmsk | ~fmask)) == 0)
		return;

	const int ofx = static_cast<int>(ctx.XYOFFSET.OFX), ofy = static_cast<int>(ctx.XYOFFSET.OFY);
	const bool fst = m_active_prim->FST;
	const float tw = static_cast<float>(1u << (TEX0.TW & 15)), th = static_cast<float>(1u << (TEX0.TH & 15));

	if constexpr (prim == GS_SPRITE)
	{
		if (icount >= 2)
		{
			const GSVertex& A = vb.buff[ib.buff[0]];
			const GSVertex& B = vb.buff[ib.buff[1]];
			const GSVertex& C = m_vertex_regs;
			const u32 fb = fpe.bitsPerPixel, tb = tpe.bitsPerPixel;
			// Texel position in 1/16 texel, with the Q of a chosen vertex.
			auto fixed = [&](const GSVertex& v, float q, bool u)
			{
				if (fst)
					return static_cast<int>(u ? v.UV.U : v.UV.V);
				if (q == 0.0f)
					q = std::numeric_limits<float>::min();
				return SatInt((u ? v.ST.S : v.ST.T) / q * (u ? tw : th) * 16.0f);
			};
			const int xa = A.XYZ.X, ya = A.XYZ.Y, xb = B.XYZ.X, yb = B.XYZ.Y;
			const u32 written = GSUtil::GetChannelMask(static_cast<u32>(FRAME.PSM), fbmsk);
			auto square = [&](int ua, int va, int ub, int vb2) {
				return std::abs(xb - xa) == 128 && std::abs(yb - ya) == 128 && std::abs(ub - ua) == 128 &&
					std::abs(vb2 - va) == 128;
			};
			if (fb == 32 && tb == 16)
			{
				if (written == 8)
				{
					const float q = B.RGBAQ.Q;
					const int ua = fixed(A, q, true), va = fixed(A, q, false), ub = fixed(B, q, true), vbb = fixed(B, q, false);
					if (square(ua, va, ub, vbb) && !(std::min(ua, ub) & 128))
						return;
				}
			}
			else if (fb == 16 && tb == 32)
			{
				if (written == 12)
				{
					const float q = B.RGBAQ.Q;
					const int ua = fixed(A, q, true), va = fixed(A, q, false), ub = fixed(B, q, true), vbb = fixed(B, q, false);
					if (square(ua, va, ub, vbb) && (std::min(xa - ofx, xb - ofx) & 128))
						return;
				}
			}
			else if (fb == 16 && tb == 16)
			{
				const int ua = fixed(A, A.RGBAQ.Q, true), uc = fixed(C, C.RGBAQ.Q, true);
				if (std::abs(ua - (xa - ofx)) == std::abs(uc - (static_cast<int>(C.XYZ.X) - ofx)))
					return;
			}
			else if (TEX0.PSM == 0x13)
			{
				const int w = m_batch_rect.z - m_batch_rect.x, h = m_batch_rect.w - m_batch_rect.y;
				const GSVertex& v0 = vb.buff[0];
				const GSVertex& v1 = vb.buff[1];
				const int dx = std::abs(static_cast<int>(v0.XYZ.X) - static_cast<int>(v1.XYZ.X));
				const int dy = std::abs(static_cast<int>(v0.XYZ.Y) - static_cast<int>(v1.XYZ.Y));
				const bool shape = (dy & 0xFFF0) == 0x20 || (dx & 0xFFF0) == 0x80 || ctx.CLAMP.WMS >= 2 || ctx.CLAMP.WMT >= 2;
				if (w <= 64 && h <= 64 && shape)
					return;
				if (w <= 64 && h > 64 && TEX0.TBW == 2 * FRAME.FBW &&
					GSLocalMemory::IsPageAligned(static_cast<u32>(FRAME.PSM), m_batch_rect) && shape)
					return;
			}
		}
	}

	// Which mipmap layer, if any, is the frame or the depth buffer.
	const GIFRegTEX1& TEX1 = ctx.TEX1;
	const bool mip = TEX1.MXL != 0 && TEX1.MMIN >= 2 && TEX1.MMIN <= 5;
	const int K = static_cast<int>(static_cast<s32>(static_cast<u32>(TEX1.K) << 20) >> 20);
	const int mxl = static_cast<int>(TEX1.MXL);
	int first = 0, last = 0;
	if (mip)
	{
		if (TEX1.LCM)
		{
			first = std::clamp(K >> 4, 0, mxl);
			last = std::clamp((K + 15) >> 4, 0, mxl);
		}
		else
		{
			last = mxl;
		}
	}
	const u32 fbp = static_cast<u32>(FRAME.FBP) * 32, zbp = static_cast<u32>(ctx.ZBUF.ZBP) * 32;
	int layer = -1;
	bool depth = false;
	GIFRegTEX0 T = TEX0;
	for (int n = first; n <= last; n++)
	{
		T = GetTex0Layer(static_cast<u32>(n));
		if (T.TBP0 == fbp || T.TBP0 == zbp)
		{
			layer = n;
			depth = T.TBP0 != fbp;
			break;
		}
	}
	if (layer < 0)
		return;
	const GIFRegTEST& TEST = ctx.TEST;
	if (!depth)
	{
		if ((TEST.ATE && TEST.ATST == 0 && TEST.AFAIL == 2) || (fmask & ~fbmsk) == 0)
			return;
		if (!GSUtil::HasSharedBits(fbp, static_cast<u32>(FRAME.PSM), static_cast<u32>(T.TBP0), static_cast<u32>(TEX0.PSM)))
			return;
	}
	else
	{
		if (ctx.ZBUF.ZMSK || (TEST.ATE && TEST.ATST == 0 && TEST.AFAIL != 2))
			return;
		if (!GSUtil::HasSharedBits(zbp, static_cast<u32>(ctx.ZBUF.PSM), static_cast<u32>(T.TBP0), static_cast<u32>(TEX0.PSM)))
			return;
	}
	const int n = layer;

	auto pixel = [&](const GSVertex& v)
	{ return GSVector2i((static_cast<int>(v.XYZ.X) - ofx) >> 4, (static_cast<int>(v.XYZ.Y) - ofy) >> 4); };
	auto texel = [&](const GSVertex& v, bool is_new)
	{
		if (fst)
			return GSVector2i(
				static_cast<int>((static_cast<u32>(v.UV.U) >> 4) >> n), static_cast<int>((static_cast<u32>(v.UV.V) >> 4) >> n));
		const float s = std::min(v.ST.S / v.RGBAQ.Q, 1.0f) * tw;
		const float t = std::min(v.ST.T / v.RGBAQ.Q, 1.0f) * th;
		const int is = is_new ? SatInt(s) : RoundAway(s);
		const int it = is_new ? SatInt(t) : RoundAway(t);
		return GSVector2i(is >> n, it >> n);
	};
	auto lod = [&](const GSVertex& v)
	{
		if (!fst && mip && !TEX1.LCM)
			return static_cast<float>(K) / 16.0f - std::log2(std::fabs(v.RGBAQ.Q)) * static_cast<float>(1u << TEX1.L);
		return static_cast<float>(K) / 16.0f;
	};

	// The new primitive's vertices: the new one first.
	const GSVertex* verts[3] = {&m_vertex_regs, nullptr, nullptr};
	if constexpr (N >= 2)
		verts[1] = &vb.buff[vb.tail - 1];
	if constexpr (N == 3)
		verts[2] = prim == GS_TRIANGLEFAN ? &vb.buff[vb.head] : &vb.buff[vb.tail - 2];

	GSVector2i pts[3], tex[3];
	for (u32 k = 0; k < N; k++)
	{
		pts[k] = pixel(*verts[k]);
		tex[k] = texel(*verts[k], k == 0);
	}
	const GSVector4i& scissor = ctx.pixel_scissor;
	if (!Meets(Bounds(pts, N), scissor))
		return;
	if (mip)
	{
		int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
		for (u32 k = 0; k < N; k++)
		{
			const float l = lod(*verts[k]);
			lo = std::min(lo, SatInt(std::floor(l)));
			hi = std::max(hi, SatInt(std::ceil(l)));
		}
		if (!(lo <= n && n <= hi))
			return;
	}
	GSVector4i trect = Bounds(tex, N);
	GSVector2i last_tex = texel(vb.buff[ib.buff[icount - 1]], false);

	const GIFRegCLAMP& CLAMP = ctx.CLAMP;
	auto region = [&](u32 wm, u32 minv, u32 maxv, int& a, int& b, int& l)
	{
		int lo, hi;
		if (wm == 2)
		{
			lo = static_cast<int>(minv >> n);
			hi = static_cast<int>(maxv >> n);
		}
		else if (wm == 3)
		{
			lo = static_cast<int>(maxv >> n);
			hi = static_cast<int>((minv | maxv) >> n);
		}
		else
		{
			return;
		}
		a = std::min(std::max(a, lo), hi);
		b = std::min(std::max(b, lo), hi);
		l = std::min(std::max(l, lo), hi);
	};
	region(static_cast<u32>(CLAMP.WMS), static_cast<u32>(CLAMP.MINU), static_cast<u32>(CLAMP.MAXU), trect.x, trect.z, last_tex.x);
	region(static_cast<u32>(CLAMP.WMT), static_cast<u32>(CLAMP.MINV), static_cast<u32>(CLAMP.MAXV), trect.y, trect.w, last_tex.y);

	const bool same_depth_class = tpe.isDepth == fpe.isDepth;
	if (same_depth_class && !Meets(trect, m_batch_rect))
		return;

	bool flush = false;
	if (m_texflush_pending)
	{
		flush = true;
	}
	else
	{
		const int pw = tpe.pageSize.x, ph = tpe.pageSize.y;
		if (((trect.x ^ last_tex.x) & -pw) == 0 && ((trect.y ^ last_tex.y) & -ph) == 0)
			return;

		if (tpe.bitsPerPixel == fpe.bitsPerPixel && TEX0.TBW == FRAME.FBW)
		{
			// The batch's primitives, newest first.
			if (icount < N)
				return;
			const GSVector2i half(fpe.pageSize.x / 2, fpe.pageSize.y / 2);
			for (u32 end = icount; end >= N && !flush; end -= N)
			{
				GSVector2i p[3];
				for (u32 k = 0; k < N; k++)
				{
					const u32 pos = end - N + k;
					GSVector2i q = pixel(vb.buff[ib.buff[pos]]);
					if (!same_depth_class)
					{
						if (prim == GS_SPRITE && (pos & 1))
							q = GSVector2i(((q.x - 1) ^ half.x) + 1, ((q.y - 1) ^ half.y) + 1);
						else
							q = GSVector2i(q.x ^ half.x, q.y ^ half.y);
					}
					p[k] = q;
				}
				if (Meets(Limit(trect, Bounds(p, N)), scissor))
					flush = true;
			}
		}
		else
		{
			const int fpw = fpe.pageSize.x, fph = fpe.pageSize.y;
			const int tpw = tpe.pageSize.x, tph = tpe.pageSize.y;
			const int F = static_cast<int>(FRAME.FBW) * 64 / fpw;
			const int Tw = static_cast<int>(TEX0.TBW) * 64 / tpw;
			if (F < Tw)
				flush = true;
			else if (F > Tw && trect.w / tph > 1)
				flush = true;
			else
			{
				const GSVector4i tp((trect.x & -tpw) / tpw, (trect.y & -tph) / tph, ((trect.z + tpw - 1) & -tpw) / tpw,
					((trect.w + tph - 1) & -tph) / tph);
				const GSVector4i& b = m_batch_rect;
				const GSVector4i bp(
					(b.x & -fpw) / fpw, (b.y & -fph) / fph, ((b.z + fpw - 1) & -fpw) / fpw, ((b.w + fph - 1) & -fph) / fph);
				flush = Meets(bp, tp);
			}
		}
	}

	if (flush)
		Flush(FLUSH_AUTOFLUSH);
}
