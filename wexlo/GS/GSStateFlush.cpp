// Ending batches: the flush reasons, the primitive flush that hands a batch to the renderer, the
// draw-change and vertex-overlap tests of the vertex kick, and the draw buffers.
#include "GSState.h"

#include "GS.h"
#include "GSUtil.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

const char* GSState::GetFlushReasonString(GSFlushReason reason)
{
	switch (reason)
	{
		case FLUSH_RESET: return "RESET";
		case FLUSH_CONTEXT_CHANGE: return "CONTEXT CHANGE";
		case FLUSH_CLUT_CHANGE: return "CLUT CHANGE (RELOAD REQ)";
		case FLUSH_GS_TRANSFER: return "GS TRANSFER";
		case FLUSH_UPLOAD_TEXTURE: return "GS UPLOAD OVERWRITES CURRENT TEXTURE OR CLUT";
		case FLUSH_UPLOAD_FRAME: return "GS UPLOAD OVERWRITES CURRENT FRAME BUFFER";
		case FLUSH_UPLOAD_ZBUFFER: return "GS UPLOAD OVERWRITES CURRENT ZBUFFER";
		case FLUSH_LOCAL_TO_LOCAL: return "GS LOCAL TO LOCAL OVERWRITES CURRENT TEXTURE OR CLUT";
		case FLUSH_DOWNLOAD_FIFO: return "DOWNLOAD FIFO";
		case FLUSH_SAVESTATE: return "SAVESTATE";
		case FLUSH_LOAD_SAVESTATE: return "LOAD SAVESTATE";
		case FLUSH_AUTOFLUSH: return "AUTOFLUSH OVERLAP DETECTED";
		case FLUSH_VSYNC: return "VSYNC";
		case FLUSH_GS_REOPEN: return "GS REOPEN";
		case FLUSH_VERTEX_COUNT: return "VERTEX COUNT";
		default: return "UNKNOWN";
	}
}

void GSState::Flush(GSFlushReason reason)
{
	m_draw_buffers[m_draw_buffer_idx].dirty_regs = m_dirty_regs;
	m_draw_buffers[m_draw_buffer_idx].draw_rect = m_batch_rect;
	FlushWrite();
	FlushBuffers(false, true, reason);
	ResetDrawBufferIdx();
}

bool GSState::DrawWritesClut(int d)
{
	const GSDrawingEnvironment& env = d == m_draw_buffer_idx ? m_draw_env : m_draw_buffers[d].env;
	const GSDrawingContext& ctx = env.CTXT[env.PRIM.CTXT];
	const u32 draw_type = static_cast<u32>(m_draw_env.PRIM.PRIM);
	const GSVertexBuffer& vb = m_vertex_buffers[d];
	const GSIndexBuffer& ib = m_index_buffers[d];

	if (ib.tail == 0 && vb.tail != VerticesPerPrimLessOne(draw_type))
		return false;
	if (env.PRIM.TME && GSLocalMemory::m_psm[ctx.TEX0.PSM].paletteSize != 0)
		return false;
	if ((RegBits(ctx.TEST) & 0x300F) == 0x2001)
		return false;
	const GSLocalMemory::GSPsmEntry& fpsm = GSLocalMemory::m_psm[ctx.FRAME.PSM];
	if ((fpsm.frameMask & ~static_cast<u32>(ctx.FRAME.FBMSK)) == 0)
		return false;
	GSClut& clut = m_local_memory.m_clutCache;
	if (GSLocalMemory::m_psm[clut.GetCLUTCPSM()].bitsPerPixel != fpsm.bitsPerPixel)
		return false;

	const u32 bp = static_cast<u32>(ctx.FRAME.FBP) * 32;
	const u32 bw = static_cast<u32>(ctx.FRAME.FBW);
	const u32 start = fpsm.swizzle.bn(m_batch_rect.x, m_batch_rect.y, bp, bw);
	u32 end = start;
	if (!(draw_type == GS_POINTLIST && ib.tail < 2))
		end = fpsm.swizzle.bn(m_batch_rect.z - 1, m_batch_rect.w - 1, bp, bw);
	return clut.InvalidateRange(start, end, true);
}

void GSState::FlushDraw(GSFlushReason reason)
{
	FlushWrite();

	if (m_active_indices->tail == 0)
	{
		m_flush_reason = FLUSH_UNKNOWN;
		return;
	}

	if (reason == FLUSH_VSYNC)
	{
		// A batch that no enabled display shows stays pending.
		const GSDrawingContext& ctx = m_draw_env.CTXT[m_draw_env.PRIM.CTXT];
		const u32 bp = static_cast<u32>(ctx.FRAME.FBP) * 32;
		const u32 bw = static_cast<u32>(ctx.FRAME.FBW);
		const u32 psm = static_cast<u32>(ctx.FRAME.PSM);
		const u32 start = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, m_batch_rect);
		const u32 end = GSLocalMemory::GetEndBlockAddress(bp, bw, psm, m_batch_rect);
		bool shown = false;
		for (const GSPCRTCDisplay& d : m_pcrtc.display)
		{
			if (!d.enabled)
				continue;
			const u32 dbp = static_cast<u32>(d.fbp) * 32;
			const u32 ds = GSLocalMemory::GetStartBlockAddress(dbp, static_cast<u32>(d.fbw), static_cast<u32>(d.psm), d.framebufferRect);
			const u32 de = GSLocalMemory::GetEndBlockAddress(dbp, static_cast<u32>(d.fbw), static_cast<u32>(d.psm), d.framebufferRect);
			if (ds <= end && de >= start)
				shown = true;
		}
		if (!shown)
			return;
	}

	m_flush_reason = reason;

	GSClut& clut = m_local_memory.m_clutCache;
	if (!(clut.IsInvalid() & 2))
	{
		for (int d = 0; d < m_draw_buffer_count; d++)
		{
			if (DrawWritesClut(d))
				break;
		}
	}

	m_active_env = &m_draw_env;
	m_active_prim = &m_draw_env.PRIM;
	UpdateContext();

	FlushPrim();

	m_active_env = &m_live_env;
	m_active_prim = &m_live_env.PRIM;
	UpdateContext();

	m_dirty_regs = 0;
	m_batch_context = -1;
	m_batch_rect = GSVector4i::zero();
	m_flush_reason = FLUSH_UNKNOWN;
}

namespace
{
	u32 Bits(float f) { return std::bit_cast<u32>(f); }
	float Float(u32 u) { return std::bit_cast<float>(u); }

	// Clears the mantissa bits of a texture coordinate that a Q of larger exponent cannot resolve.
	u32 TruncateCoordinate(u32 c, u32 eq)
	{
		const int ec = static_cast<int>((c >> 23) & 0xFF);
		const int shift = std::min(std::max(static_cast<int>(eq) - ec, 0), 14);
		return c & (0xFFFFFE00u << shift);
	}
} // namespace

void GSState::FlushPrim()
{
	GSIndexBuffer& ib = *m_active_indices;
	if (ib.tail == 0)
		return;

	if (m_active_prim->TME)
		m_texflush_pending = false;

	s_n++;

	// The vertices of an unfinished primitive are carried over into the emptied batch.
	GSVertexBuffer& vb = *m_active_vertices;
	alignas(32) GSVertex carried[2];
	u32 ncarried = 0;
	const u32 live_type = static_cast<u32>(m_live_env.PRIM.PRIM);
	const u32 head = vb.head, tail = vb.tail;
	if (tail > head)
	{
		switch (live_type)
		{
			case GS_LINELIST:
			case GS_LINESTRIP:
			case GS_SPRITE:
				carried[0] = vb.buff[tail - 1];
				ncarried = 1;
				break;
			case GS_TRIANGLELIST:
			case GS_TRIANGLESTRIP:
				ncarried = std::min(tail - head, 2u);
				for (u32 k = 0; k < ncarried; k++)
					carried[k] = vb.buff[tail - ncarried + k];
				break;
			case GS_TRIANGLEFAN:
				carried[0] = vb.buff[head];
				ncarried = 1;
				if (tail - 1 > head)
				{
					carried[1] = vb.buff[tail - 1];
					ncarried = 2;
				}
				break;
			default:
				break;
		}
	}

	m_live_env.CTXT[m_active_prim->CTXT].UpdateScissor();

	const u32 type = static_cast<u32>(m_active_prim->PRIM);
	m_vertex_trace.Update(vb.buff, ib.buff, static_cast<int>(vb.tail), static_cast<int>(ib.tail), PrimClassOf(type));

	if (m_active_prim->TME && !m_active_prim->FST &&
		(type == GS_SPRITE || (m_vertex_trace.m_eq & (1u << 18))))
	{
		// Texture coordinates keep only the precision the hardware's division gives them.
		const bool sprite = type == GS_SPRITE;
		const float tw = static_cast<float>(1u << m_active_context->TEX0.TW);
		const float th = static_cast<float>(1u << m_active_context->TEX0.TH);
		float min_s = m_vertex_trace.m_min.t.x;
		float min_t = m_vertex_trace.m_min.t.y;
		for (int i = static_cast<int>(ib.tail) - 1; i >= 0; i--)
		{
			GSVertex& v = vb.buff[ib.buff[i]];
			const bool replaced = sprite && (i & 1) == 0;
			if (replaced)
				v.RGBAQ.Q = vb.buff[ib.buff[i + 1]].RGBAQ.Q;
			u32 q = Bits(v.RGBAQ.Q);
			const u32 eq = (q >> 23) & 0xFF;
			const float s = Float(TruncateCoordinate(Bits(v.ST.S), eq));
			const float t = Float(TruncateCoordinate(Bits(v.ST.T), eq));
			if (!replaced)
				q &= 0xFFFFFF00u;
			v.ST.S = s;
			v.ST.T = t;
			v.RGBAQ.Q = Float(q);
			const float qf = Float(q);
			const float us = s / qf * tw;
			const float ut = t / qf * th;
			if (us < min_s)
				min_s = us;
			if (ut < min_t)
				min_t = ut;
		}
		m_vertex_trace.m_min.t.x = min_s;
		m_vertex_trace.m_min.t.y = min_t;
	}

	const u32 test = static_cast<u32>(RegBits(m_active_context->TEST));
	m_quads_checked = false;
	m_spaced_quads_checked = false;
	m_drawlist.clear();
	m_drawlist_bbox.clear();

	if ((test & 0x70000) != 0x10000)
		Draw();

	g_perfmon.Put(GSPerfMon::Draw, 1);
	g_perfmon.Put(GSPerfMon::Prim, static_cast<double>(ib.tail / VerticesPerPrim(type)));

	ib.tail = 0;
	vb.head = 0;
	if (ncarried != 0)
	{
		for (u32 k = 0; k < ncarried; k++)
			vb.buff[k] = carried[k];
		vb.tail = ncarried;
		vb.next = vb.next >= head ? vb.next - head : 0;
		if (live_type == GS_TRIANGLEFAN)
		{
			for (u32 k = 0; k < ncarried; k++)
			{
				const GSVector4i p = GSVector4i(carried[k].XYZ.X, carried[k].XYZ.Y, carried[k].XYZ.X, carried[k].XYZ.Y).sub32(m_xy_offset);
				vb.xy[k] = p;
			}
			vb.xy_tail = ncarried;
		}
	}
	else
	{
		vb.tail = 0;
		vb.next = 0;
	}
}

void GSState::FlushBuffers(bool onlyFirst, bool keepReason, GSFlushReason reason)
{
	static_cast<void>(onlyFirst);
	FlushDraw((keepReason || reason == FLUSH_VSYNC) ? reason : FLUSH_CONTEXT_CHANGE);
}

void GSState::ResetDrawBufferIdx()
{
	m_draw_buffer_count = 1;
	m_draw_buffer_idx = 0;
	m_active_vertices = &m_vertex_buffers[0];
	m_active_indices = &m_index_buffers[0];
	if (m_active_indices->tail != 0)
	{
		m_dirty_regs = m_draw_buffers[0].dirty_regs;
		m_batch_rect = m_draw_buffers[0].draw_rect;
	}
	else
	{
		m_batch_context = -1;
		m_dirty_regs = 0;
	}
}

bool GSState::CanBufferNewDraw()
{
	return false;
}

void GSState::PushBuffer()
{
}

bool GSState::TestDrawChanged()
{
	const GSDrawingEnvironment& E = m_draw_env;
	const GSDrawingContext& C = E.CTXT[E.PRIM.CTXT];
	const GSDrawingEnvironment& L = m_live_env;
	auto has = [&](u32 bits) { return (m_dirty_regs & bits) != 0; };
	auto bit = [](int b) { return 1u << b; };

	if (has(bit(DIRTY_REG_PRIM)))
	{
		if (PrimClassOf(static_cast<u32>(E.PRIM.PRIM)) != PrimClassOf(static_cast<u32>(L.PRIM.PRIM)) ||
			((RegBits(E.PRIM) ^ RegBits(L.PRIM)) & 0x7F8))
			return true;
		m_dirty_regs &= ~bit(DIRTY_REG_PRIM);
		if (m_dirty_regs == 0)
			return false;
	}
	if (has(bit(DIRTY_REG_DTHE) | bit(DIRTY_REG_SCANMSK) | bit(DIRTY_REG_SCISSOR) | bit(DIRTY_REG_TEST) | bit(DIRTY_REG_XYOFFSET)))
		return true;
	if (has(bit(DIRTY_REG_DIMX)) && E.DTHE.DTHE)
		return true;
	if (has(bit(DIRTY_REG_ALPHA) | bit(DIRTY_REG_PABE)) && E.PRIM.ABE)
		return true;
	if (has(bit(DIRTY_REG_FOGCOL)) && E.PRIM.FGE)
		return true;
	const u64 test = RegBits(C.TEST);
	if (has(bit(DIRTY_REG_COLCLAMP) | bit(DIRTY_REG_FBA) | bit(DIRTY_REG_FRAME)) && (test & 0x500F) != 1)
		return true;
	if (has(bit(DIRTY_REG_ZBUF)) && !((test & 0xF) == 1 && (test & 0x3000) != 0x2000))
		return true;
	if (E.PRIM.TME)
	{
		if (has(bit(DIRTY_REG_CLAMP) | bit(DIRTY_REG_TEX0) | bit(DIRTY_REG_TEX1) | bit(DIRTY_REG_TEXA)))
			return true;
		if (has(bit(DIRTY_REG_MIPTBP1) | bit(DIRTY_REG_MIPTBP2)) && C.TEX1.MXL != 0)
			return true;
	}
	m_dirty_regs = 0;
	return false;
}

bool GSState::CheckOverlapVerts(u32 n)
{
	if (!m_draw_buffer_fresh)
		return false;
	const GSVertexBuffer& vb = *m_active_vertices;
	const u32 h = vb.head, t = vb.tail;
	if (t - h + 1 != n)
		return false;
	m_draw_buffer_fresh = false;
	if (m_draw_buffer_count < 2)
		return false;

	const int ofx = static_cast<int>(m_active_context->XYOFFSET.OFX);
	const int ofy = static_cast<int>(m_active_context->XYOFFSET.OFY);
	auto pos = [&](const GSVertex& v) { return GSVector4i(static_cast<int>(v.XYZ.X) - ofx, static_cast<int>(v.XYZ.Y) - ofy, 0, 0); };
	GSVector4i P[3];
	P[0] = pos(m_vertex_regs);
	const bool fan = m_live_env.PRIM.PRIM == GS_TRIANGLEFAN;
	for (u32 k = 1; k < n; k++)
		P[k] = pos((fan && k == n - 1) ? vb.buff[h] : vb.buff[t - k]);
	GSVector4i B(P[0].x, P[0].y, P[0].x, P[0].y);
	for (u32 k = 1; k < n; k++)
		B = GSVector4i(std::min(B.x, P[k].x), std::min(B.y, P[k].y), std::max(B.z, P[k].x), std::max(B.w, P[k].y));

	const GSIndexBuffer& ib = *m_active_indices;
	if (ib.tail >= n)
	{
		u32 matches = 0;
		for (u32 a = 0; a < n; a++)
		{
			const GSVector4i q = pos(vb.buff[ib.buff[ib.tail - n + a]]);
			for (u32 b = 0; b < n; b++)
				matches += (q.x == P[b].x && q.y == P[b].y) ? 1 : 0;
		}
		if (matches == n - 1)
			return false;
	}

	const GSVector4i& ps = m_active_context->pixel_scissor;
	const GSVector4i r = B.sra32(4).sat_i32(ps.xyxy(), ps.zwzw());
	const GSVector4i D = m_draw_buffers[m_draw_buffer_idx].draw_rect;
	if (r.x >= D.x && r.x <= D.z && r.z >= D.x && r.z <= D.z && r.y >= D.y && r.y <= D.w && r.w >= D.y && r.w <= D.w)
		return true;
	if (m_draw_buffer_idx >= m_draw_buffer_count - 1)
		return false;
	const GSDrawBuffer& N = m_draw_buffers[m_draw_buffer_idx + 1];
	const GIFRegTEST& T = N.env.CTXT[N.env.PRIM.CTXT].TEST;
	if (!T.ATE || T.ATST < 2)
		return false;
	const GSVector4i c = r.sat_i32(N.draw_rect.xyxy(), N.draw_rect.zwzw());
	return c.z > c.x && c.w > c.y;
}

void GSState::TestStartOfKick()
{
	if (m_dirty_regs && m_active_indices->tail > 0 && TestDrawChanged())
	{
		m_draw_buffers[m_draw_buffer_idx].dirty_regs = m_dirty_regs;
		m_draw_buffers[m_draw_buffer_idx].draw_rect = m_batch_rect;
		if (!CanBufferNewDraw())
		{
			FlushBuffers(false, false, FLUSH_CONTEXT_CHANGE);
			ResetDrawBufferIdx();
		}
	}
}
