// Questions the draw asks about itself and about the draw that follows: the following draw's
// registers are already in the environment when a batch is flushed, so the renderer can recognise a
// run of page-by-page draws before it draws the first one.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "wexlo/GS/GSUtil.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>

namespace
{
	constexpr u32 PSMT8 = 0x13;

	// ALPHA selectors: A, B and D pick Cs, Cd or zero; C picks As, Ad or FIX.
	constexpr u32 BLEND_CS = 0, BLEND_CD = 1, BLEND_ZERO = 2;
	constexpr u32 BLEND_AS = 0, BLEND_AD = 1, BLEND_FIX = 2;
	constexpr u32 ATST_NEVER = 0, ATST_ALWAYS = 1;
	constexpr u32 AFAIL_FB_ONLY = 1, AFAIL_ZB_ONLY = 2;
	constexpr u32 ZTST_NEVER = 0, ZTST_ALWAYS = 1, ZTST_GEQUAL = 2;
	constexpr u32 EQ_COLOUR = 0xFFFFu, EQ_Z = 1u << 18, EQ_FOG = 1u << 19;

	// Only the low four bits of the format count: 0x31 gives the 24-bit limit, while 2 and 0x3A
	// both fall to the 16-bit default.
	u32 DepthMax(u32 zpsm)
	{
		switch (zpsm & 0xF)
		{
			case 0: return 0xFFFFFFFFu;
			case 1: return 0x00FFFFFFu;
			default: return 0x0000FFFFu;
		}
	}

	// Gives a register as one 64-bit value, so two of them can be XORed and fields dropped with a
	// mask. The copy goes through memcpy because reading the object through a u64 pointer would
	// break aliasing rules; a type of another size does not compile.
	template <class T>
	u64 Bits(const T& r)
	{
		static_assert(sizeof(T) == 8);
		u64 v;
		std::memcpy(&v, &r, sizeof(v));
		return v;
	}

	// Fields in which two consecutive draws of one run may differ, or, for ZMSK, the one field of
	// ZBUF that the shuffle comparison looks at.
	constexpr u64 TEX0_TBP0 = 0x3FFFull;
	constexpr u64 FRAME_FBP = 0x1FFull;
	constexpr u64 ZBUF_ZMSK = 1ull << 32;
	constexpr u64 ZBUF_ZBP = 0x1FFull;
} // namespace

// Returns null when the context index is neither 0 nor 1, so each caller tests the result before
// reading it. The registers are live guest state, not the draw's adjusted copy.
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
	// XOR leaves a 1 in each bit that differs, and the inverted masks forgive the two base
	// addresses, since a run moves them from draw to draw. Of ZBUF only ZMSK must agree. TEX1 is
	// taken from the active context, the rest from the draw's copy.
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
	// TBP0 counts blocks and FBP counts pages of 32 blocks, so both sides must move by exactly one
	// page: a texture going from 0x1000 to 0x1020 goes with a frame going from 0x80 to 0x81.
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
	// A single sprite of at most 8 x 8 pixels is refused here, before the vertex test below, which
	// an 8-pixel-wide sprite could otherwise pass.
	if (vb.tail <= 2 && dx <= 8.0f && dy <= 8.0f)
		return false;
	if (dx > 64.0f)
		return false;
	if (dy > 64.0f)
	{
		// A tall strip only when it reads a texture twice as wide in whole pages.
		const GSVector4i r(static_cast<int>(vt.m_min.p.x), static_cast<int>(vt.m_min.p.y), static_cast<int>(vt.m_max.p.x),
			static_cast<int>(vt.m_max.p.y));
		if (m_draw_ctx.TEX0.TBW != 2 * m_draw_ctx.FRAME.FBW ||
			!GSLocalMemory::IsPageAligned(static_cast<u32>(m_draw_ctx.FRAME.PSM), r))
			return false;
	}
	const GSVertex* v = vb.buff;
	// Vertex positions have four fraction bits, so 32 to 47 means a height from 2 to just under 3
	// pixels, and 128 to 143 a width from 8 to just under 9. Only the first two vertices are
	// measured; the drawing offset cancels out in the difference.
	const int ady = std::abs(static_cast<int>(v[1].XYZ.Y) - static_cast<int>(v[0].XYZ.Y));
	const int adx = std::abs(static_cast<int>(v[1].XYZ.X) - static_cast<int>(v[0].XYZ.X));
	const GIFRegCLAMP& c = m_draw_ctx.CLAMP;
	// Bit 1 of a wrap mode is set for both region modes, 2 and 3, so either of them on either axis
	// is enough.
	return (ady >= 32 && ady <= 47) || (adx >= 128 && adx <= 143) || (c.WMS & 2) || (c.WMT & 2);
}

bool GSRendererHW::IsDiscardingDstColor()
{
	const GSDrawingContext& ctx = *m_active_context;
	const GIFRegALPHA& A = ctx.ALPHA;
	if (m_active_prim->ABE && !IsOpaque())
	{
		// The blend is (A - B) * C + D. With A, B and D all zero, or with a FIX of 0 and D zero,
		// the result is 0 whatever the frame held.
		const bool no_dst = (A.A == BLEND_ZERO && A.B == BLEND_ZERO && A.D == BLEND_ZERO) ||
			(A.C == BLEND_FIX && A.FIX == 0 && A.D == BLEND_ZERO);
		if (!no_dst)
			return false;
	}
	const GIFRegTEST& T = m_draw_ctx.TEST;
	// Each of these can leave old pixels in place or read them: skipped lines, the destination
	// alpha test, and an alpha test whose failing pixels do not reach the frame. AFAIL_FB_ONLY is
	// let through because failing pixels still write colour.
	if ((m_active_env->SCANMSK.MSK & 2) || T.DATE || (T.ATE && T.ATST != ATST_ALWAYS && T.AFAIL != AFAIL_FB_ONLY))
		return false;
	return (GSLocalMemory::m_psm[m_draw_ctx.FRAME.PSM].frameMask & static_cast<u32>(m_draw_ctx.FRAME.FBMSK)) == 0;
}

bool GSRendererHW::NextDrawColClip() const
{
	// Without a context change the answer is false at once. COLCLAMP and PRIM are read from the
	// live environment, so they describe the following draw and not this one.
	if (m_flush_reason != FLUSH_CONTEXT_CHANGE || m_live_env.COLCLAMP.CLAMP || !m_live_env.PRIM.ABE)
		return false;
	const GSDrawingContext* next = GetNextDrawContext();
	if (!next || Bits(next->FRAME) != Bits(m_active_context->FRAME))
		return false;
	// A following draw that samples the very frame it writes is excluded; FBP is multiplied by 32
	// to compare it with a block address.
	return !m_live_env.PRIM.TME || static_cast<u32>(next->TEX0.TBP0) != static_cast<u32>(next->FRAME.FBP) * 32;
}

bool GSRendererHW::IsSinglePageDraw() const
{
	const GSVector2i& pgs = GSLocalMemory::m_psm[m_draw_ctx.FRAME.PSM].pageSize;
	// Only the size is compared, not the alignment: with pages 64 pixels wide, a draw from x 32 to
	// 96 passes although it touches two pages.
	return m_draw_rect.width() <= pgs.x && m_draw_rect.height() <= pgs.y;
}

// ---- buffer rewrites ----

void GSRendererHW::SetNewFRAME(u32 bp, u32 bw, u32 psm)
{
	// The base comes in blocks and is stored in pages, so the division drops any remainder below
	// 32 blocks. The offset object is rebuilt from the same three values to stay in step with the
	// register.
	m_draw_ctx.FRAME.FBP = bp / 32;
	m_draw_ctx.FRAME.FBW = bw;
	m_draw_ctx.FRAME.PSM = psm;
	m_active_context->fb_offset = GSLocalMemory::GetOffset(bp, bw, psm);
}

// The depth buffer has no width of its own and takes the current FBW, so SetNewFRAME must run
// first when both change.
void GSRendererHW::SetNewZBUF(u32 bp, u32 psm)
{
	m_draw_ctx.ZBUF.ZBP = bp / 32;
	m_draw_ctx.ZBUF.PSM = psm;
	m_active_context->zb_offset = GSLocalMemory::GetOffset(bp, static_cast<u32>(m_draw_ctx.FRAME.FBW), psm);
}

// Looks for a plausible width in the next draw first, then, unless only_next is set, in the
// texture cache and last in the display size. Only a width of at least 2 is accepted; on false the
// frame passed in is left unchanged.
bool GSRendererHW::TryToResolveSinglePageFramebuffer(GIFRegFRAME& frame, bool only_next)
{
	const u32 base = static_cast<u32>(frame.FBP) * 32;
	u32 w = static_cast<u32>(frame.FBW);
	u32 f = static_cast<u32>(frame.PSM);
	if (const GSDrawingContext* next = GetNextDrawContext())
	{
		if (next->FRAME.FBW != frame.FBW)
		{
			if (next->FRAME.FBP == frame.FBP)
			{
				w = static_cast<u32>(next->FRAME.FBW);
				f = static_cast<u32>(next->FRAME.PSM);
			}
			else if (base == static_cast<u32>(next->ZBUF.ZBP) * 32)
			{
				// Here the next draw uses this memory as its depth buffer, which shares the
				// frame's width, so the width is taken but the format is kept.
				w = static_cast<u32>(next->FRAME.FBW);
			}
		}
		if (w < 2 && static_cast<u32>(next->TEX0.TBP0) == base && static_cast<u32>(next->TEX0.TBW) != w)
		{
			w = static_cast<u32>(next->TEX0.TBW);
			f = static_cast<u32>(next->TEX0.PSM);
		}
	}
	if (!only_next && w < 2)
	{
		const GSTextureCache::Target* t = g_texture_cache->GetTargetWithSharedBits(base, f);
		if (!t)
			t = g_texture_cache->GetTargetWithSharedBits(base, f ^ 0x30);
		if (t)
		{
			// The target must extend to the end of the cleared pages before its width is believed:
			// 16 pages from block 0x1000 need a last block of at least 0x11FF. A target that is
			// only one page wide may still supply the format.
			const bool reaches = t->UnwrappedLastBlock() + 1 >= base + m_split_clear_pages * 32;
			if (reaches && t->m_TEX0.TBW > 1)
				w = static_cast<u32>(t->m_TEX0.TBW);
			if (t->m_TEX0.TBW <= 1 || reaches)
				f = static_cast<u32>(t->m_TEX0.PSM);
		}
		if (w < 2)
		{
			// As wide as the display shows, or as wide as the cleared pages are when they are taller.
			const GSVector2T<int> res = m_pcrtc.GetResolution();
			if (res.y > 0)
			{
				const int n = (GSLocalMemory::m_psm[f & 63].bitsPerPixel == 32 && m_pcrtc.GetFramebufferBitDepth() == 16) ? 2 : 1;
				const int tall = static_cast<int>(m_split_clear_pages) * GSLocalMemory::m_psm[f & 63].pageSize.y;
				// Rounds up how many screen-high columns the cleared pages fill, each 64 pixels
				// wide. 140 pages of 32 lines are 4480 lines; at 640 x 448 that is 10 columns, or
				// 640 pixels, hence a width of 10. With n at 2 it is 20.
				const int pixels = std::max(n * ((tall + res.y - 1) / res.y) * 64, res.x);
				w = static_cast<u32>((pixels + 63) / 64);
			}
		}
	}
	if (w < 2)
		return false;
	// FBW is a six-bit field, so a larger width would be cut to its low bits.
	frame.FBW = std::min<u32>(w, 63);
	frame.PSM = f;
	return true;
}

// ---- split clears ----

bool GSRendererHW::CheckNextDrawForSplitClear(const GSVector4i& r, u32* pages) const
{
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GIFRegZBUF& ZBUF = m_draw_ctx.ZBUF;
	const u32 bp = static_cast<u32>(FRAME.FBP) * 32;
	const u32 fbw = static_cast<u32>(FRAME.FBW);
	const u32 end = GSLocalMemory::GetEndBlockAddress(bp, fbw, static_cast<u32>(FRAME.PSM), r);
	// The end is the last block, inclusive, and may have wrapped past 0x4000. From 0 to 0x1FF
	// gives (511 + 32) / 32 = 16 pages; from 0x3FE0 to 0x1F gives 2. This is stored before any
	// early return, because ContinueSplitClear needs the count of the last slice too.
	if (pages)
		*pages = ((end < bp ? end + 0x4000 : end) - bp + 32) / 32;

	const GSDrawingContext* next = GetNextDrawContext();
	if (!next || !(m_dirty_regs & (1u << DIRTY_REG_FRAME)))
		return false;
	// The slice must fill the whole buffer width, with a width of 0 taken as 64 pixels, and the
	// next frame must start at the block right after it, modulo 0x4000.
	if (r.width() != static_cast<int>(std::max(fbw, 1u)) * 64 || static_cast<u32>(next->FRAME.FBP) * 32 != ((end + 1) & 0x3FFF))
		return false;
	// The next slice is compared with this batch's registers as the guest wrote them: the draw's own
	// copy has already folded TEST (alpha test dropped, depth test ALWAYS), FBMSK and ZMSK, which the
	// next context never has.
	const GSDrawingContext& ctx = *m_active_context;
	if (Bits(next->TEX0) != Bits(m_draw_ctx.TEX0) || Bits(next->TEX1) != Bits(ctx.TEX1) ||
		Bits(next->CLAMP) != Bits(m_draw_ctx.CLAMP) || Bits(next->TEST) != Bits(ctx.TEST) ||
		((Bits(next->FRAME) ^ Bits(ctx.FRAME)) & ~FRAME_FBP) != 0 || ((Bits(next->ZBUF) ^ Bits(ctx.ZBUF)) & ~ZBUF_ZBP) != 0)
		return false;
	// When depth is not written, or shares the frame's base, the frame check is enough. Otherwise
	// the depth buffer must also advance to just behind its own slice.
	if (ZBUF.ZMSK || ZBUF.ZBP == FRAME.FBP)
		return true;
	const u32 zend = GSLocalMemory::GetEndBlockAddress(static_cast<u32>(ZBUF.ZBP) * 32, fbw, static_cast<u32>(ZBUF.PSM), r);
	return static_cast<u32>(next->ZBUF.ZBP) * 32 == ((zend + 1) & 0x3FFF);
}

// Returns 0 when the draw is no constant clear, 1 when the vertex colour reaches the frame as it
// is, and 2 when the draw qualifies but blending or FBMSK still alters the result.
int GSRendererHW::IsConstantDirectWriteMemClear()
{
	const GSVertexTrace& vt = m_vertex_trace;
	const u32 icount = m_active_indices->tail;
	const bool quads =
		vt.m_primclass == GS_SPRITE_CLASS || (vt.m_primclass == GS_TRIANGLE_CLASS && icount % 6 == 0 && TrianglesAreQuads(false));
	if (!quads || icount == 0)
		return 0;
	const GIFRegPRIM& prim = *m_active_prim;
	const GIFRegTEST& T = m_draw_ctx.TEST;
	if (prim.TME || (m_active_env->SCANMSK.MSK & 2) || T.DATE || (T.ATE && T.ATST != ATST_ALWAYS) ||
		(T.ZTE && T.ZTST != ZTST_ALWAYS))
		return 0;
	// A batch of just two vertices may differ in these values, because a sprite takes them from
	// its second vertex.
	if ((vt.m_eq & (EQ_COLOUR | EQ_Z | EQ_FOG)) != (EQ_COLOUR | EQ_Z | EQ_FOG) && m_active_vertices->tail != 2)
		return 0;
	if (prim.FGE && vt.m_min.p.w != 255.0f)
		return 0;
	if (prim.ABE)
	{
		const GIFRegALPHA& A = m_active_context->ALPHA;
		// These equations reduce to the source colour. The last one is (Cs - B) * 128 / 128 + B:
		// with Cs 200 and B 50 it gives 150 + 50 = 200.
		const bool leaves_cs = (A.A == A.B && A.D == BLEND_CS) || (A.C == BLEND_FIX && A.FIX == 0 && A.D == BLEND_CS) ||
			(A.A == BLEND_CS && A.C == BLEND_FIX && A.FIX == 128 && A.B == A.D);
		if (!leaves_cs)
			return 2;
	}
	const u32 fmask = GSLocalMemory::m_psm[m_draw_ctx.FRAME.PSM].frameMask;
	return (static_cast<u32>(m_draw_ctx.FRAME.FBMSK) & fmask) ? 2 : 1;
}

u32 GSRendererHW::GetConstantDirectWriteMemClearColor() const
{
	// The vertex that supplies the flat colour: the second of a sprite, the third of a triangle.
	const u32 at = m_vertex_trace.m_primclass == GS_SPRITE_CLASS ? 1 : 2;
	const GSVertex& v = m_active_vertices->buff[m_active_indices->buff[at]];
	u32 c;
	std::memcpy(&c, &v.RGBAQ, sizeof(c));
	if (m_active_prim->ABE)
	{
		const GIFRegALPHA& A = m_active_context->ALPHA;
		if (A.D == BLEND_ZERO && ((A.A == BLEND_ZERO && A.B == BLEND_ZERO) || (A.C == BLEND_FIX && A.FIX == 0)))
			c &= 0xFF000000u;
	}
	const u32 psm = static_cast<u32>(m_draw_ctx.FRAME.PSM);
	if (GSLocalMemory::m_psm[psm].transferBitsPerPixel == 24)
		return c & 0x00FFFFFFu;
	c |= static_cast<u32>(m_active_context->FBA.FBA) << 31;
	// A 16-bit pixel keeps five bits per colour and one of alpha, so 0x7F123456 becomes
	// 0x00103050. FBA is merged first so that its bit survives the mask.
	if (GSLocalMemory::m_psm[psm].bitsPerPixel == 16)
		c &= 0x80F8F8F8u;
	return c;
}

bool GSRendererHW::IsStartingSplitClear()
{
	const GSVertexTrace& vt = m_vertex_trace;
	if ((vt.m_eq & EQ_COLOUR) != EQ_COLOUR || (!(vt.m_eq & EQ_Z) && !m_draw_ctx.ZBUF.ZMSK) || m_primitive_cover != CoverFull ||
		m_active_context->FRAME.FBW > 1 || m_draw_rect.height() < 1024)
		return false;
	u32 pages = 0;
	if (!CheckNextDrawForSplitClear(m_draw_rect, &pages))
		return false;
	// Remembers where the run began; ContinueSplitClear adds pages to it, and FinishSplitClear
	// draws the whole area and resets the state.
	m_split_clear_start = m_draw_ctx.FRAME;
	m_split_clear_start_Z = m_draw_ctx.ZBUF;
	m_split_clear_pages = pages;
	m_split_clear_color = GetConstantDirectWriteMemClearColor();
	if (IsDiscardingDstColor())
	{
		const u32 bp = static_cast<u32>(m_draw_ctx.FRAME.FBP) * 32;
		const u32 psm = static_cast<u32>(m_draw_ctx.FRAME.PSM), fbmsk = static_cast<u32>(m_draw_ctx.FRAME.FBMSK);
		g_texture_cache->InvalidateVideoMemType(GSTextureCache::ColorTarget, bp, psm, fbmsk, false);
		g_texture_cache->InvalidateVideoMemType(GSTextureCache::DepthTarget, bp, psm, fbmsk, false);
	}
	return true;
}

bool GSRendererHW::ContinueSplitClear()
{
	const GSVertexTrace& vt = m_vertex_trace;
	if (IsConstantDirectWriteMemClear() == 0 || (vt.m_eq & EQ_COLOUR) != EQ_COLOUR ||
		(!(vt.m_eq & EQ_Z) && !m_draw_ctx.ZBUF.ZMSK) || m_primitive_cover != CoverFull)
		return false;
	if (IsDiscardingDstColor())
	{
		const u32 bp = static_cast<u32>(m_draw_ctx.FRAME.FBP) * 32;
		const u32 psm = static_cast<u32>(m_draw_ctx.FRAME.PSM), fbmsk = static_cast<u32>(m_draw_ctx.FRAME.FBMSK);
		g_texture_cache->InvalidateVideoMemType(GSTextureCache::ColorTarget, bp, psm, fbmsk, false);
		g_texture_cache->InvalidateVideoMemType(GSTextureCache::DepthTarget, bp, psm, fbmsk, false);
	}
	u32 pages = 0;
	const bool continues = CheckNextDrawForSplitClear(m_draw_rect, &pages);
	// The pages are added even if no further slice follows, so a false result has two meanings: a
	// refused draw leaves the count as it was, while the last slice has already been counted.
	m_split_clear_pages += pages;
	return continues;
}

void GSRendererHW::FinishSplitClear()
{
	GIFRegFRAME start = m_split_clear_start;
	// The page count must still be set here, as the search for a width reads it. If no width is
	// found, the starting one stays in use.
	if (start.FBW < 2 && m_split_clear_pages > 15)
		TryToResolveSinglePageFramebuffer(start, false);
	SetNewFRAME(static_cast<u32>(start.FBP) * 32, static_cast<u32>(start.FBW), static_cast<u32>(start.PSM));
	SetNewZBUF(static_cast<u32>(m_split_clear_start_Z.ZBP) * 32, static_cast<u32>(m_split_clear_start_Z.PSM));

	const u32 fbw = static_cast<u32>(start.FBW);
	const GSVector4i rect = GetDrawRectForPages(fbw, static_cast<u32>(start.PSM), m_split_clear_pages);
	// Texel coordinates equal to the positions: 1 x 1 as the texture size keeps them as they are for ST.
	ReplaceVerticesWithSprite(rect, rect, GSVector2i(1, 1), rect);

	m_split_clear_start = {};
	m_split_clear_start_Z = {};
	m_split_clear_pages = 0;
	m_split_clear_color = 0;
}

// ---- predicates on the current draw ----

int GSRendererHW::GetAlphaMax()
{
	if (!m_vertex_trace.m_alpha.valid)
		CalcAlphaMinMax(0, 500);
	return m_vertex_trace.m_alpha.max;
}

bool GSRendererHW::IsRTWritten()
{
	const GIFRegTEST& T = m_draw_ctx.TEST;
	if (T.ATE && T.ATST == ATST_NEVER && T.AFAIL == AFAIL_ZB_ONLY)
		return false;
	const u32 c = GSLocalMemory::m_psm[m_draw_ctx.FRAME.PSM].frameMask & ~static_cast<u32>(m_draw_ctx.FRAME.FBMSK);
	// Blending changes only the colour channels, so one writable alpha bit already means a write,
	// whatever the equation.
	if (c & 0xFF000000u)
		return true;
	if (c == 0)
		return false;
	const GIFRegALPHA& A = m_active_context->ALPHA;
	// Under PABE the pixels below 128 are written unblended, whatever the equation leaves.
	if (!m_active_prim->ABE || A.D != BLEND_CD || HasUnblendedPixels())
		return true;
	if (A.A == A.B)
		return false;
	// D is the destination here, so the frame stays as it was exactly when the product is zero.
	// Destination alpha is not known in advance and counts as a write.
	switch (A.C)
	{
		case BLEND_AD: return true;
		case BLEND_FIX: return A.FIX != 0;
		case BLEND_AS: return GetAlphaMax() != 0;
		default: return false;
	}
}

// True means that the outcome does not depend on the stored depth, not that pixels pass: NEVER
// gives true as well. GEQUAL qualifies only for a constant Z at the top of the format, such as
// 0xFFFF in 16 bits; 0xFFFE does not.
bool GSRendererHW::IsDepthAlwaysPassing()
{
	const GIFRegTEST& T = m_draw_ctx.TEST;
	if (!T.ZTE || T.ZTST == ZTST_NEVER || T.ZTST == ZTST_ALWAYS)
		return true;
	if (T.ZTST != ZTST_GEQUAL || !(m_vertex_trace.m_eq & EQ_Z) || m_active_indices->tail == 0)
		return false;
	const u32 at = m_vertex_trace.m_primclass == GS_SPRITE_CLASS && m_active_indices->tail > 1 ? 1 : 0;
	const u32 z = m_active_vertices->buff[m_active_indices->buff[at]].XYZ.Z;
	return z >= DepthMax(static_cast<u32>(m_draw_ctx.ZBUF.PSM));
}

namespace
{
	// Whether FBMSK leaves any colour (RGB) bit of the format written; 16-bit formats do not store
	// the low three bits of each channel.
	bool WritesColour(const GIFRegFRAME& FRAME)
	{
		const u32 psm = static_cast<u32>(FRAME.PSM);
		u32 mask = static_cast<u32>(FRAME.FBMSK);
		// With FBMSK 0x00F8F8F8 the five stored bits of each channel are masked, and adding the
		// low three makes the answer false.
		if (GSLocalMemory::m_psm[psm].bitsPerPixel == 16)
			mask |= 0x00070707u;
		return (GSLocalMemory::m_psm[psm].frameMask & 0x00FFFFFFu & ~mask) != 0;
	}
} // namespace

bool GSRendererHW::IsUsingCsInBlend()
{
	if (!m_active_prim->ABE || !WritesColour(m_draw_ctx.FRAME))
		return false;
	const GIFRegALPHA& A = m_active_context->ALPHA;
	// When the product is zero only D is left, so the source colour matters only if D selects it:
	// (Cs - Cd) * 0 + Cd does not use it.
	const bool vanishes = A.A == A.B || (A.C == BLEND_FIX && A.FIX == 0) || (A.C == BLEND_AS && GetAlphaMax() == 0);
	if (A.A != BLEND_CS && A.B != BLEND_CS)
		return A.D == BLEND_CS;
	return !vanishes || A.D == BLEND_CS;
}

// Under PABE a pixel whose alpha is below 128 is written unblended, whatever the blend gives.
bool GSRendererHW::HasUnblendedPixels()
{
	if (!m_active_env->PABE.PABE)
		return false;
	if (!m_vertex_trace.m_alpha.valid)
		CalcAlphaMinMax(0, 500);
	return m_vertex_trace.m_alpha.min < 128;
}

bool GSRendererHW::IsUsingAsInBlend()
{
	if (!m_active_prim->ABE || !WritesColour(m_draw_ctx.FRAME))
		return false;
	const GIFRegALPHA& A = m_active_context->ALPHA;
	return A.C == BLEND_AS && A.A != A.B && GetAlphaMax() != 0;
}

bool GSRendererHW::ChannelsSharedTEX0FRAME()
{
	// A draw that writes no colour can still read the frame through the destination alpha test.
	if (!m_draw_ctx.TEST.DATE && !IsRTWritten())
		return false;
	return (GSUtil::GetChannelMask(static_cast<u32>(m_draw_ctx.FRAME.PSM), static_cast<u32>(m_draw_ctx.FRAME.FBMSK)) &
			   GSUtil::GetChannelMask(static_cast<u32>(m_draw_ctx.TEX0.PSM))) != 0;
}

bool GSRendererHW::IsTBPFrameOrZ(u32 tbp, bool no_depth)
{
	const DrawContextCopy& c = m_draw_ctx;
	const u32 tex = GSUtil::GetChannelMask(static_cast<u32>(c.TEX0.PSM));
	const bool frame = tbp == static_cast<u32>(c.FRAME.FBP) * 32 && (GSUtil::GetChannelMask(static_cast<u32>(c.FRAME.PSM)) & tex);
	const bool depth = tbp == static_cast<u32>(c.ZBUF.ZBP) * 32 && (GSUtil::GetChannelMask(static_cast<u32>(c.ZBUF.PSM)) & tex);
	if (!frame && !depth)
		return false;

	const bool colour = c.TEST.DATE || IsRTWritten();
	const bool z_written = !c.ZBUF.ZMSK && c.TEST.ZTE;
	bool always = c.TEST.ZTST == ZTST_NEVER || c.TEST.ZTST == ZTST_ALWAYS;
	if (!always && c.TEST.ZTST == ZTST_GEQUAL && (m_vertex_trace.m_eq & EQ_Z) && m_active_indices->tail > 0)
		always = m_active_vertices->buff[m_active_indices->buff[0]].XYZ.Z >= DepthMax(static_cast<u32>(c.ZBUF.PSM));
	// Depth is neither written nor compared with stored values, so only the frame can clash with
	// the texture.
	if (!z_written && always)
		return frame && colour;

	const u32 fmask = GSLocalMemory::m_psm[c.FRAME.PSM].frameMask;
	const bool same = c.FRAME.FBP == c.ZBUF.ZBP;
	// Depth counts when it alone is written, or when colour goes to another base. With both on one
	// base it counts only if depth is not written, the draw is textured, or FBMSK hides part of
	// the frame; otherwise the frame term alone decides.
	const bool depth_counts = (z_written && !colour) || (colour && !same) ||
		(colour && same && (!z_written || m_active_prim->TME || (static_cast<u32>(c.FRAME.FBMSK) & fmask) || !c.TEST.ZTE));
	return (depth && depth_counts && !no_depth) || (frame && colour);
}
