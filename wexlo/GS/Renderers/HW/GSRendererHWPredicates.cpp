// Questions the draw asks about itself and about the draw that follows: the following draw's
// registers are already in the environment when a batch is flushed, so the renderer can recognise a
// run of page-by-page draws before it draws the first one.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include <cstdlib>
#include <cstring>

namespace
{
	constexpr u32 PSMT8 = 0x13;

	template <class T>
	u64 Bits(const T& r)
	{
		static_assert(sizeof(T) == 8);
		u64 v;
		std::memcpy(&v, &r, sizeof(v));
		return v;
	}

	constexpr u64 TEX0_TBP0 = 0x3FFFull;
	constexpr u64 FRAME_FBP = 0x1FFull;
	constexpr u64 ZBUF_ZMSK = 1ull << 32;
} // namespace

const GSDrawingContext* GSRendererHW::GetNextDrawContext() const
{
	// A context switch flushes with the new context already selected; otherwise the batch's own
	// context is the one its successor writes into.
	const int i = m_flush_reason == FLUSH_CONTEXT_CHANGE ? static_cast<int>(m_live_env.PRIM.CTXT) : m_batch_context;
	if (i < 0 || i > 1)
		return nullptr;
	return &m_live_env.CTXT[i];
}

bool GSRendererHW::NextDrawMatchesShuffle() const
{
	const GSDrawingContext* next = GetNextDrawContext();
	if (!next)
		return false;
	const DrawContextCopy& cur = m_draw_ctx;
	return ((Bits(next->TEX0) ^ Bits(cur.TEX0)) & ~TEX0_TBP0) == 0 && Bits(next->TEX1) == Bits(m_active_context->TEX1) &&
		   Bits(next->CLAMP) == Bits(cur.CLAMP) && Bits(next->TEST) == Bits(cur.TEST) &&
		   ((Bits(next->FRAME) ^ Bits(cur.FRAME)) & ~FRAME_FBP) == 0 && ((Bits(next->ZBUF) ^ Bits(cur.ZBUF)) & ZBUF_ZMSK) == 0;
}

bool GSRendererHW::IsPageCopy() const
{
	if (!m_active_prim->TME)
		return false;
	const GSDrawingContext* next = GetNextDrawContext();
	if (!next)
		return false;
	return static_cast<u32>(next->TEX0.TBP0) == static_cast<u32>(m_draw_ctx.TEX0.TBP0) + 32 &&
		   static_cast<u32>(next->FRAME.FBP) == static_cast<u32>(m_draw_ctx.FRAME.FBP) + 1 && NextDrawMatchesShuffle();
}

bool GSRendererHW::IsPossibleChannelShuffle() const
{
	const GSVertexTrace& vt = m_vertex_trace;
	if (!m_active_prim->TME || m_draw_ctx.TEX0.PSM != PSMT8 || vt.m_primclass != GS_SPRITE_CLASS)
		return false;
	const GSVertexBuffer& vb = *m_active_vertices;
	if (vb.tail < 2)
		return false;
	const float dx = vt.m_max.p.x - vt.m_min.p.x;
	const float dy = vt.m_max.p.y - vt.m_min.p.y;
	if (vb.tail <= 2 && dx <= 8.0f && dy <= 8.0f)
		return false;
	if (dx > 64.0f)
		return false;
	if (dy > 64.0f)
	{
		// A tall strip only when it reads a texture twice as wide in whole pages.
		const GSVector4i r(static_cast<int>(vt.m_min.p.x), static_cast<int>(vt.m_min.p.y), static_cast<int>(vt.m_max.p.x),
			static_cast<int>(vt.m_max.p.y));
		if (m_draw_ctx.TEX0.TBW != 2 * m_draw_ctx.FRAME.FBW || !GSLocalMemory::IsPageAligned(static_cast<u32>(m_draw_ctx.FRAME.PSM), r))
			return false;
	}
	const GSVertex* v = vb.buff;
	const int ady = std::abs(static_cast<int>(v[1].XYZ.Y) - static_cast<int>(v[0].XYZ.Y));
	const int adx = std::abs(static_cast<int>(v[1].XYZ.X) - static_cast<int>(v[0].XYZ.X));
	const GIFRegCLAMP& c = m_draw_ctx.CLAMP;
	return (ady >= 32 && ady <= 47) || (adx >= 128 && adx <= 143) || (c.WMS & 2) || (c.WMT & 2);
}

bool GSRendererHW::IsDiscardingDstColor()
{
	const GSDrawingContext& ctx = *m_active_context;
	const GIFRegALPHA& A = ctx.ALPHA;
	if (m_active_prim->ABE && !IsOpaque())
	{
		const bool no_dst = (A.A == 2 && A.B == 2 && A.D == 2) || (A.C == 2 && A.FIX == 0 && A.D == 2);
		if (!no_dst)
			return false;
	}
	const GIFRegTEST& T = m_draw_ctx.TEST;
	if ((m_active_env->SCANMSK.MSK & 2) || T.DATE || (T.ATE && T.AFAIL != 1))
		return false;
	return (GSLocalMemory::m_psm[m_draw_ctx.FRAME.PSM].frameMask & static_cast<u32>(m_draw_ctx.FRAME.FBMSK)) == 0;
}
