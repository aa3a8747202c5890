// Ending batches: the flush reasons, the primitive flush that hands a batch to the renderer, the
// draw-change and vertex-overlap tests of the vertex kick, and the draw buffers.
#include "GSState.h"

#include "GS.h"
#include "GSUtil.h"
#include "common/Console.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

// Collects primitives into as many as three draw buffers and decides when they go to the renderer.
// TestStartOfKick asks TestDrawChanged whether the changed registers matter to the pending batch;
// if they do, CanBufferNewDraw continues in a buffer whose state matches, opens another through
// PushBuffer, or returns false so that all are flushed. FlushBuffers replays the buffers in index
// order through FlushDraw and FlushPrim, after which ResetDrawBufferIdx must run to compact them.
// The dirty bits and rectangle of the current batch live in members, so they have to be stored in
// its record before any flush.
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
	// With two or more buffers FlushBuffers reloads these two values from each record, so the
	// current batch's record must be brought up to date first.
	m_draw_buffers[m_draw_buffer_idx].dirty_regs = m_dirty_regs;
	m_draw_buffers[m_draw_buffer_idx].draw_rect = m_batch_rect;
	FlushWrite();
	FlushBuffers(false, true, reason);
	ResetDrawBufferIdx();
}

// Tests buffer d's state for anything that rules out a colour write, then invalidates the palette
// cache over the blocks written. FlushDraw stops at the first buffer for which this returns true.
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
	// Alpha test on, mode NEVER, failing pixels update depth only: no colour reaches memory, so no
	// palette can be overwritten.
	if ((RegBits(ctx.TEST) & 0x300F) == 0x2001)
		return false;
	const GSLocalMemory::GSPsmEntry& fpsm = GSLocalMemory::m_psm[ctx.FRAME.PSM];
	// FBMSK covers every bit that the frame format stores, so the draw leaves the frame unchanged.
	if ((fpsm.frameMask & ~static_cast<u32>(ctx.FRAME.FBMSK)) == 0)
		return false;
	GSClut& clut = m_local_memory.m_clutCache;
	if (GSLocalMemory::m_psm[clut.GetCLUTCPSM()].bitsPerPixel != fpsm.bitsPerPixel)
		return false;

	// FBP counts pages and block addresses count blocks, 32 to a page: FBP 70 starts at block
	// 2240.
	const u32 bp = static_cast<u32>(ctx.FRAME.FBP) * 32;
	const u32 bw = static_cast<u32>(ctx.FRAME.FBW);
	const u32 start = fpsm.swizzle.bn(m_batch_rect.x, m_batch_rect.y, bp, bw);
	u32 end = start;
	// The right and bottom edges of the rectangle are exclusive, hence the minus one for the last
	// pixel. A lone point keeps end equal to start.
	if (!(draw_type == GS_POINTLIST && ib.tail < 2))
		end = fpsm.swizzle.bn(m_batch_rect.z - 1, m_batch_rect.w - 1, bp, bw);
	return clut.InvalidateRange(start, end, true);
}

void GSState::FlushDraw(GSFlushReason reason)
{
	FlushWrite();

	// Nothing to draw: the dirty bits, batch context and rectangle stay as they were, and vertices
	// of an unfinished primitive remain in the buffer.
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
			const u32 ds =
				GSLocalMemory::GetStartBlockAddress(dbp, static_cast<u32>(d.fbw), static_cast<u32>(d.psm), d.framebufferRect);
			const u32 de =
				GSLocalMemory::GetEndBlockAddress(dbp, static_cast<u32>(d.fbw), static_cast<u32>(d.psm), d.framebufferRect);
			// Both block ranges include their ends, so sharing a single block is enough: a batch
			// over 100 to 163 and a display over 163 to 200 count as overlapping.
			if (ds <= end && de >= start)
				shown = true;
		}
		// The index count is still nonzero on this path, which is how ResetDrawBufferIdx knows to
		// keep the buffer and reload its dirty bits and rectangle.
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

	// The registers may have moved on since the batch was collected, so the active pointers turn
	// to the batch's own environment while it is drawn. They must return to the live one
	// afterwards, with UpdateContext after each change because m_active_context depends on them.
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
	u32 Bits(float f)
	{
		return std::bit_cast<u32>(f);
	}
	float Float(u32 u)
	{
		return std::bit_cast<float>(u);
	}

	// Clears the mantissa bits of a texture coordinate that a Q of larger exponent cannot resolve.
	u32 TruncateCoordinate(u32 c, u32 eq)
	{
		const int ec = static_cast<int>((c >> 23) & 0xFF);
		// At least the low 9 mantissa bits go, plus one for each step by which Q's exponent is
		// larger. A difference of 3 clears 12 bits; the cap of 14 clears all 23 and leaves sign
		// and exponent intact.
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
	// Two is the most an unfinished primitive can need. They are copied out before drawing because
	// the texture coordinate pass below rewrites vertices in place, and a carried vertex may also
	// belong to a finished primitive.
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
			// A fan needs its first vertex, found at head, and its latest one; those in between
			// are already used up. When only the first has arrived, one vertex is carried.
			case GS_TRIANGLEFAN:
				carried[0] = vb.buff[head];
				ncarried = 1;
				if (tail - 1 > head)
				{
					carried[1] = vb.buff[tail - 1];
					ncarried = 2;
				}
				break;
			default: break;
		}
	}

	m_live_env.CTXT[m_active_prim->CTXT].UpdateScissor();

	const u32 type = static_cast<u32>(m_active_prim->PRIM);
	m_vertex_trace.Update(vb.buff, ib.buff, static_cast<int>(vb.tail), static_cast<int>(ib.tail), PrimClassOf(type));

	if (m_active_prim->TME && !m_active_prim->FST && (type == GS_SPRITE || (m_vertex_trace.m_eq & (1u << 18))))
	{
		// Texture coordinates keep only the precision the hardware's division gives them.
		const bool sprite = type == GS_SPRITE;
		const float tw = static_cast<float>(1u << m_active_context->TEX0.TW);
		const float th = static_cast<float>(1u << m_active_context->TEX0.TH);
		float min_s = m_vertex_trace.m_min.t.x;
		float min_t = m_vertex_trace.m_min.t.y;
		// The walk runs backwards so that the second vertex of a sprite is done before the first,
		// which then takes over its Q with the low 8 bits already cleared. Going forwards would
		// hand over the untrimmed value.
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
			// The traced minimum is only ever lowered, so it still covers every value that Update
			// found as well as the trimmed ones.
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

	// Depth test enabled with mode NEVER: no pixel can pass, so Draw is left out. The draw is
	// still counted and the batch emptied as usual.
	const bool skipped = (test & 0x70000) == 0x10000;
	const bool dump = GSConfig.ShouldDump(s_n, static_cast<int>(g_perfmon.GetFrame()));
	if (dump)
	{
		if (GSConfig.SaveInfo)
			DumpDrawInfo(!skipped, !skipped, true);
		if (GSConfig.SaveTransferImages)
			DumpTransferImages();
	}

	if (!skipped)
		Draw();

	g_perfmon.Put(GSPerfMon::Draw, 1);
	g_perfmon.Put(GSPerfMon::Prim, static_cast<double>(ib.tail / VerticesPerPrim(type)));

	if (dump && GSConfig.SaveDrawStats)
	{
		m_draw_perfmon = g_perfmon - m_draw_perfmon;
		m_draw_perfmon.Dump(
			GetDrawDumpPath("%05lld_draw_stats.txt", static_cast<long long>(s_n)).c_str(), GSIsHardwareRenderer());
		m_draw_perfmon = g_perfmon;
	}

	ib.tail = 0;
	vb.head = 0;
	if (ncarried != 0)
	{
		for (u32 k = 0; k < ncarried; k++)
			vb.buff[k] = carried[k];
		vb.tail = ncarried;
		// The carried vertices now start at index 0, so next is rebased by the old head: head 6
		// and next 7 become 0 and 1. A next that lies before head becomes 0.
		vb.next = vb.next >= head ? vb.next - head : 0;
		if (live_type == GS_TRIANGLEFAN)
		{
			// A fan's first vertex may be long gone from the four-entry position ring, so the
			// positions are computed again from the carried vertices, relative to the drawing
			// offset.
			for (u32 k = 0; k < ncarried; k++)
			{
				const GSVector4i p =
					GSVector4i(carried[k].XYZ.X, carried[k].XYZ.Y, carried[k].XYZ.X, carried[k].XYZ.Y).sub32(m_xy_offset);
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

namespace
{
	// The environment registers PRIM through PABE and a context's twelve registers.
	constexpr size_t kEnvRegBytes = offsetof(GSDrawingEnvironment, BITBLTBUF);
	constexpr size_t kCtxRegBytes = offsetof(GSDrawingContext, pixel_scissor);
	static_assert(kEnvRegBytes == 11 * 8);
	static_assert(kCtxRegBytes == 12 * 8);

	template <class T>
	void Zero(T& v)
	{
		std::memset(static_cast<void*>(&v), 0, sizeof(T));
	}

	// Copies only raw registers. The transfer registers from BITBLTBUF on, and the values each
	// context derives from pixel_scissor on, keep what dst had.
	void CopyRegisters(GSDrawingEnvironment& dst, const GSDrawingEnvironment& src)
	{
		std::memcpy(static_cast<void*>(&dst), &src, kEnvRegBytes);
		for (int c = 0; c < 2; c++)
			std::memcpy(static_cast<void*>(&dst.CTXT[c]), &src.CTXT[c], kCtxRegBytes);
	}
} // namespace

void GSState::LoadDrawEnv(const GSDrawBuffer& rec)
{
	CopyRegisters(m_draw_env, rec.env);
	// The batch's own context is then copied whole, derived values included, since it is the one
	// drawn with. The mask keeps the index at 0 or 1; a stored -1 gives 1.
	const int c = rec.ctxt & 1;
	m_draw_env.CTXT[c] = rec.env.CTXT[c];
}

void GSState::SelectDrawBuffer(int i)
{
	m_draw_buffer_idx = i;
	m_active_vertices = &m_vertex_buffers[i];
	m_active_indices = &m_index_buffers[i];
}

void GSState::FlushBuffers(bool onlyFirst, bool keepReason, GSFlushReason reason)
{
	if (m_draw_buffer_count < 2)
	{
		// FLUSH_VSYNC is passed on even when the caller does not ask to keep its reason, because
		// FlushDraw's display test depends on it.
		FlushDraw((keepReason || reason == FLUSH_VSYNC) ? reason : FLUSH_CONTEXT_CHANGE);
		return;
	}

	const int s = m_draw_buffer_idx;
	m_saved_env = m_live_env;
	const int count = m_draw_buffer_count;
	for (int i = 0; i < count; i++)
	{
		SelectDrawBuffer(i);
		const GSDrawBuffer& rec = m_draw_buffers[i];
		m_dirty_regs = rec.dirty_regs;
		m_batch_context = rec.ctxt;
		m_batch_rect = rec.draw_rect;
		LoadDrawEnv(rec);
		// Each batch is drawn with the following batch's state as the live state.
		if (i != count - 1)
			CopyRegisters(m_live_env, m_draw_buffers[i + 1].env);
		else
			m_live_env = m_saved_env;
		// Only the buffer that was current reports the caller's reason. With three buffers, the
		// last one current and an autoflush, the first two report CONTEXT CHANGE and the third
		// AUTOFLUSH.
		FlushDraw((keepReason && (reason == FLUSH_VSYNC || i == s)) ? reason : FLUSH_CONTEXT_CHANGE);
		if (onlyFirst)
		{
			m_live_env = m_saved_env;
			break;
		}
	}
	m_active_env = &m_live_env;
	m_active_prim = &m_live_env.PRIM;
	UpdateContext();
	// The selection and draw environment are put back, but not the dirty bits or rectangle: those
	// are settled by the ResetDrawBufferIdx call that follows every use of this method.
	SelectDrawBuffer(s);
	LoadDrawEnv(m_draw_buffers[s]);
}

void GSState::ResetDrawBufferIdx()
{
	if (!GSConfig.UserHacks_DrawBuffering || m_draw_buffer_count < 2)
	{
		m_draw_buffer_count = 1;
		m_draw_buffer_idx = 0;
	}
	else
	{
		// Moves the buffers that still hold indices, and the current one even when empty, down
		// over the gaps without changing their order. If buffer 0 of three was drawn and buffer 2
		// is current, 1 becomes 0, 2 becomes 1, the count is 2 and the current index 1.
		int w = 0;
		int current = 0;
		for (int j = 0; j < m_draw_buffer_count; j++)
		{
			const bool is_current = j == m_draw_buffer_idx;
			const bool kept = m_index_buffers[j].tail != 0 || is_current;
			if (is_current && m_index_buffers[j].tail == 0)
				m_draw_buffers[j].draw_rect = GSVector4i::zero();
			if (kept)
			{
				if (j != w)
				{
					// The arrays share one capacity, so moving a buffer down swaps their storage.
					std::swap(m_vertex_buffers[w], m_vertex_buffers[j]);
					std::swap(m_index_buffers[w], m_index_buffers[j]);
					m_draw_buffers[w] = m_draw_buffers[j];
					if (m_vertex_buffers[w].tail == 0)
						m_vertex_buffers[w].xy_tail = 0;
					// After the swap, slot j holds the storage of the slot that was filled, so its
					// counters and record are cleared for later use.
					ClearDrawBuffer(j);
				}
				if (is_current)
					current = w;
				w++;
			}
			else
			{
				ClearDrawBuffer(j);
			}
		}
		m_draw_buffer_count = std::max(w, 1);
		m_draw_buffer_idx = w == 0 ? 0 : current;
	}

	// The active pointers may refer to a slot whose contents have just moved, so they are set
	// again even if the index is unchanged.
	SelectDrawBuffer(m_draw_buffer_idx);
	if (m_active_indices->tail != 0)
	{
		m_dirty_regs = m_draw_buffers[m_draw_buffer_idx].dirty_regs;
		m_batch_rect = m_draw_buffers[m_draw_buffer_idx].draw_rect;
	}
	else
	{
		m_batch_context = -1;
		m_dirty_regs = 0;
	}
}

void GSState::ClearDrawBuffer(int j)
{
	m_index_buffers[j].tail = 0;
	GSVertexBuffer& vb = m_vertex_buffers[j];
	vb.head = vb.tail = vb.next = vb.xy_tail = 0;
	Zero(m_draw_buffers[j]);
}

void GSState::SwitchToDrawBuffer(int i)
{
	const int o = m_draw_buffer_idx;
	GSVertexBuffer& vo = m_vertex_buffers[o];
	GSVertexBuffer& vi = m_vertex_buffers[i];
	const GSIndexBuffer& ii = m_index_buffers[i];
	SelectDrawBuffer(i);

	// New vertices go just past the highest one the last two indices use: indices ending in 6, 7
	// give d = 8. Anything beyond is a leftover of an unfinished primitive and gets overwritten.
	u32 d = 0;
	if (ii.tail == 1)
		d = ii.buff[0] + 1u;
	else if (ii.tail >= 2)
		d = std::max(ii.buff[ii.tail - 1], ii.buff[ii.tail - 2]) + 1u;
	vi.head = vi.tail = vi.next = d;

	u32 n = vo.tail - vo.head;
	// The unfinished primitive follows the switch only if both buffers have the same primitive
	// type; otherwise it is dropped.
	if (n > 0 && m_draw_buffers[o].env.PRIM.PRIM == m_draw_buffers[i].env.PRIM.PRIM)
	{
		std::memcpy(static_cast<void*>(vi.buff + d), vo.buff + vo.head, n * sizeof(GSVertex));
		vi.tail += n;
	}
	else
	{
		n = 0;
	}
	m_draw_buffer_fresh = vi.tail == vi.head;

	GSDrawBuffer& rec = m_draw_buffers[i];
	m_batch_context = rec.ctxt;
	m_batch_rect = rec.draw_rect;
	rec.dirty_regs = 0;
	LoadDrawEnv(rec);
	UpdateContext();

	if (n > 0)
	{
		// The positions sit in a ring of four, so the last n entries are found by counting back
		// from the tail: with a tail of 6 and n = 2 they are slots 0 and 1.
		for (u32 k = 0; k < n; k++)
			vi.xy[(vi.xy_tail + k) & 3] = vo.xy[(vo.xy_tail - n + k) & 3];
		vi.xy_tail += n;
		vi.xy_head = vo.xy_head;
	}
	else
	{
		vi.xy_tail = 0;
	}
}

// Returns true when the new draw has a buffer to go to, already selected; false tells
// TestStartOfKick to flush everything. Even a false result may come after some buffers were
// flushed and moved. Primitives added to an earlier buffer are drawn ahead of later ones, so the
// conditions limit when that reordering is allowed.
bool GSState::CanBufferNewDraw()
{
	if (!GSConfig.UserHacks_DrawBuffering)
		return false;

	const GSDrawingEnvironment& L = m_live_env;
	const GSDrawingContext& CL = L.CTXT[L.PRIM.CTXT];
	const u32 alpha = m_vertex_regs.RGBAQ.A;
	{
		const GSDrawBuffer& R0 = m_draw_buffers[0];
		const GSDrawingContext& C0 = R0.env.CTXT[R0.env.PRIM.CTXT];
		if (C0.ZBUF.ZMSK || CL.FRAME.FBP != C0.FRAME.FBP || CL.ZBUF.ZBP != C0.ZBUF.ZBP)
			return false;
		if (R0.env.PRIM.TME && C0.TEX0.TFX >= 2)
			return false;
		// With TCC at 0 the vertex supplies the alpha, and 128 stands for 1.0. Any other value
		// would make the blended result depend on drawing order.
		if (R0.env.PRIM.TME && R0.env.PRIM.ABE && C0.TEX0.TCC == 0 && alpha != 128)
			return false;
		if (!(C0.TEST.AFAIL & 1) && C0.TEST.ATE && C0.TEST.ATST != 0 && C0.TEST.ATST != 1 && C0.TEST.AREF != 0)
			return false;
		if (R0.env.PRIM.ABE && C0.ALPHA.C == 1)
			return false;
	}

	for (int i = 0; i < m_draw_buffer_count; i++)
	{
		const GSDrawBuffer& Ri = m_draw_buffers[i];
		const GSDrawingContext& Ci = Ri.env.CTXT[Ri.env.PRIM.CTXT];
		if (Ri.env.PRIM.CTXT != L.PRIM.CTXT)
			continue;
		// Covers PRIM through PABE in one comparison. The context registers are checked one by one
		// below, so that a field the draw does not use cannot prevent a match.
		if (std::memcmp(&Ri.env, &L, kEnvRegBytes) != 0)
			continue;
		if (m_index_buffers[i].tail > m_index_buffers[0].tail)
			return false;
		if (RegBits(Ci.SCISSOR) != RegBits(CL.SCISSOR))
			continue;
		if (L.PRIM.TME)
		{
			// The low 37 bits run from TBP0 through TFX. Indexed formats, whose low three PSM bits
			// exceed 2, also compare CPSM and CSA.
			u64 tex0_mask = 0x1FFFFFFFFFull;
			if ((CL.TEX0.PSM & 7) > 2)
				tex0_mask |= (0xFull << 51) | (0x1Full << 56);
			if ((RegBits(Ci.TEX0) ^ RegBits(CL.TEX0)) & tex0_mask)
				continue;
			// The wrap modes are always compared, but the 20 bits of limits for each axis count
			// only in the region modes, 2 and 3.
			u64 clamp_mask = 0xF;
			if (Ci.CLAMP.WMS >= 2)
				clamp_mask |= 0xFFFFFull << 4;
			if (Ci.CLAMP.WMT >= 2)
				clamp_mask |= 0xFFFFFull << 24;
			if ((RegBits(Ci.CLAMP) ^ RegBits(CL.CLAMP)) & clamp_mask)
				continue;
			if (GSLocalMemory::m_psm[CL.TEX0.PSM].transferBitsPerPixel != 32 && RegBits(Ri.env.TEXA) != RegBits(L.TEXA))
				continue;
			const u64 t1i = RegBits(Ci.TEX1), t1l = RegBits(CL.TEX1);
			if (static_cast<u32>(t1i) != static_cast<u32>(t1l))
				continue;
			// The upper half of TEX1 and the mip addresses matter only when there are mip levels,
			// and MIPTBP2 only from level 4 up, as in GetTex0Layer.
			if (CL.TEX1.MXL != 0)
			{
				if ((t1i >> 32) != (t1l >> 32) || RegBits(Ci.MIPTBP1) != RegBits(CL.MIPTBP1))
					continue;
				if (CL.TEX1.MXL >= 4 && RegBits(Ci.MIPTBP2) != RegBits(CL.MIPTBP2))
					continue;
			}
		}
		if (RegBits(Ci.FRAME) != RegBits(CL.FRAME) || RegBits(Ci.XYOFFSET) != RegBits(CL.XYOFFSET) ||
			RegBits(Ci.ZBUF) != RegBits(CL.ZBUF))
			continue;
		if (Ri.env.PRIM.ABE && RegBits(Ci.ALPHA) != RegBits(CL.ALPHA))
			continue;
		if (Ci.FBA.FBA != CL.FBA.FBA || static_cast<u32>(RegBits(Ci.TEST)) != static_cast<u32>(RegBits(CL.TEST)))
			continue;

		if (i == m_draw_buffer_idx)
		{
			// The registers changed and then came back to what this batch uses, so it simply goes
			// on.
			m_dirty_regs = 0;
			return true;
		}
		if (i == (m_draw_buffer_idx + 1) % m_draw_buffer_count)
		{
			SwitchToDrawBuffer(i);
			m_dirty_regs = 0;
			return true;
		}
		// Past this test there are three buffers with the third current and the second matching:
		// with fewer buffers, or another current one, the match would be the current or the next
		// buffer.
		if (i != 1)
			return false;

		const GSVector4i r0 = m_draw_buffers[0].draw_rect;
		const GSVector4i r1 = m_draw_buffers[1].draw_rect;
		if (r1.eq(r0))
			return false;
		FlushWrite();
		const GSVector4i c = r1.sat_i32(r0.xyxy(), r0.zwzw());
		// Buffers 0 and 1 cover separate areas, so only 0 is drawn. Compaction makes the match
		// buffer 0 and the current one buffer 1, and the search restarts: buffer 0 is now next in
		// the cycle, (1 + 1) % 2, and is switched to.
		if (c.rempty())
		{
			FlushBuffers(true, false, FLUSH_CONTEXT_CHANGE);
			ResetDrawBufferIdx();
			i = -1;
			continue;
		}
		FlushBuffers(false, false, FLUSH_CONTEXT_CHANGE);
		ResetDrawBufferIdx();
		break;
	}

	if (m_draw_buffer_count > 2)
		return false;

	// Fetched anew, since a flush above may have moved another record into slot 0.
	const GSDrawBuffer& R0 = m_draw_buffers[0];
	const GSDrawingContext& C0 = R0.env.CTXT[R0.env.PRIM.CTXT];
	if (L.PRIM.PRIM != R0.env.PRIM.PRIM || PrimClassOf(static_cast<u32>(L.PRIM.PRIM)) != GS_TRIANGLE_CLASS)
		return false;
	if (m_draw_buffer_count >= 2 && m_draw_buffer_idx != m_draw_buffer_count - 1)
		return false;
	if (L.PRIM.TME && R0.env.PRIM.TME && CL.TEX0.TBP0 == C0.TEX0.TBP0)
		return false;
	if (!L.PRIM.ABE)
		return false;
	// Only a draw with the depth test on and mode GEQUAL may open a new buffer.
	if ((RegBits(CL.TEST) & 0x70000) != 0x50000)
		return false;
	const GIFRegALPHA& A = CL.ALPHA;
	// This is the usual source-over blend. A vertex alpha above 120 of 128 is almost opaque and is
	// turned away, as are the blends below that yield the source colour unchanged or use a fixed
	// factor above 120.
	if ((RegBits(A) & 0xFF) == 0x44)
	{
		if (CL.TEX0.TFX != 0 || alpha > 120)
			return false;
	}
	else if ((A.A == A.B && A.D == 0) || (A.A != A.B && A.C == 2 && A.D == 0 && A.FIX == 0) || (A.C == 2 && A.FIX > 120))
	{
		return false;
	}

	PushBuffer();
	return true;
}

void GSState::PushBuffer()
{
	if (m_draw_buffer_count >= 3)
	{
		FlushBuffers(false, false, FLUSH_CONTEXT_CHANGE);
		ResetDrawBufferIdx();
		return;
	}

	const int j = m_draw_buffer_count;
	// The old index is taken before SelectDrawBuffer changes it, as the unfinished vertices still
	// have to be copied from there.
	const int o = m_draw_buffer_idx;
	GSVertexBuffer& vo = m_vertex_buffers[o];
	GSVertexBuffer& vj = m_vertex_buffers[j];
	SelectDrawBuffer(j);
	vj.tail = 0;

	const u32 n = vo.tail - vo.head;
	if (n > 0 && m_draw_buffers[o].env.PRIM.PRIM == m_live_env.PRIM.PRIM)
	{
		std::memcpy(static_cast<void*>(vj.buff), vo.buff + vo.head, n * sizeof(GSVertex));
		vj.head = 0;
		vj.tail = n;
		vj.next = 0;
		for (u32 k = 0; k < n; k++)
			vj.xy[k] = vo.xy[(vo.xy_tail - n + k) & 3];
		vj.xy_tail += n;
		vj.xy_head = vo.xy_head;
	}
	else
	{
		vj.head = vj.tail = vj.next = vj.xy_tail = 0;
	}

	m_batch_rect = GSVector4i::zero();
	m_dirty_regs = 0;
	m_draw_buffer_count = j + 1;
	m_draw_buffer_fresh = true;
}

// Tells whether any changed register affects the pending batch, judged by the batch's own enable
// bits. A false result also clears the dirty bits, so that irrelevant changes are not examined
// again at the next kick.
bool GSState::TestDrawChanged()
{
	const GSDrawingEnvironment& E = m_draw_env;
	const GSDrawingContext& C = E.CTXT[E.PRIM.CTXT];
	const GSDrawingEnvironment& L = m_live_env;
	auto has = [&](u32 bits) { return (m_dirty_regs & bits) != 0; };
	auto bit = [](int b) { return 1u << b; };

	if (has(bit(DIRTY_REG_PRIM)))
	{
		// A new primitive type within the same class, such as a triangle strip after a list, can
		// share the batch. Any change in the attribute bits 3 to 10 cannot.
		if (PrimClassOf(static_cast<u32>(E.PRIM.PRIM)) != PrimClassOf(static_cast<u32>(L.PRIM.PRIM)) ||
			((RegBits(E.PRIM) ^ RegBits(L.PRIM)) & 0x7F8))
			return true;
		m_dirty_regs &= ~bit(DIRTY_REG_PRIM);
		if (m_dirty_regs == 0)
			return false;
	}
	if (has(bit(DIRTY_REG_DTHE) | bit(DIRTY_REG_SCANMSK) | bit(DIRTY_REG_SCISSOR) | bit(DIRTY_REG_TEST) |
			bit(DIRTY_REG_XYOFFSET)))
		return true;
	if (has(bit(DIRTY_REG_DIMX)) && E.DTHE.DTHE)
		return true;
	if (has(bit(DIRTY_REG_ALPHA) | bit(DIRTY_REG_PABE)) && E.PRIM.ABE)
		return true;
	if (has(bit(DIRTY_REG_FOGCOL)) && E.PRIM.FGE)
		return true;
	const u64 test = RegBits(C.TEST);
	// The masked value is 1 when the alpha test always fails, failure keeps the frame, and the
	// destination alpha test is off. Frame settings then have no effect.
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

// Checks the first full primitive after a buffer change; n counts the vertex still in
// m_vertex_regs, so a triangle has two in the buffer. Until then it returns false and leaves the
// flag set, and afterwards the flag is cleared, making this a single test per change.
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
	auto pos = [&](const GSVertex& v)
	{ return GSVector4i(static_cast<int>(v.XYZ.X) - ofx, static_cast<int>(v.XYZ.Y) - ofy, 0, 0); };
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
		// Exactly n - 1 shared positions mean that the primitive continues the previous one, as
		// two triangles with a common edge do, so it is not treated as an overlap.
		if (matches == n - 1)
			return false;
	}

	const GSVector4i& ps = m_active_context->pixel_scissor;
	// Positions carry 4 fraction bits: X 0x8010 with offset 0x8000 leaves 16, which is pixel 1.
	// The result is clamped to the scissor before the rectangles are compared.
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
	// An empty batch needs no test, as there is nothing collected under the old registers.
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

GIFRegTEX0 GSState::GetTex0Layer(u32 lod) const
{
	GIFRegTEX0 TEX0 = m_active_context->TEX0;
	if (lod == 0)
		return TEX0;
	if (lod <= 6)
	{
		const u64 m = lod <= 3 ? RegBits(m_active_context->MIPTBP1) : RegBits(m_active_context->MIPTBP2);
		// Each register packs three levels of 20 bits, address and width in the same order as the
		// low bits of TEX0. Level 5 is the second field of MIPTBP2: (5 - 1) % 3 = 1, a shift of
		// 20.
		const u64 field = (m >> (((lod - 1) % 3) * 20)) & 0xFFFFF;
		const u64 v = (RegBits(TEX0) & ~0xFFFFFull) | field;
		std::memcpy(&TEX0, &v, sizeof(v));
	}
	else
	{
		Console.Error("GS: Invalid guest lod setting. Please report: %s", "https://quorel.invalid/issues");
	}
	// TW and TH are base-2 logarithms, so each level subtracts one: a TW of 8, 256 texels, becomes
	// 5, or 32 texels, at level 3. They stop at 0, one texel. A level above 6 is reduced too but
	// keeps the base address.
	TEX0.TH = TEX0.TH > lod ? TEX0.TH - lod : 0;
	TEX0.TW = TEX0.TW > lod ? TEX0.TW - lod : 0;
	return TEX0;
}
