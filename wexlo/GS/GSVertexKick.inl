// The vertex kick: stores the decoded vertex registers into the current vertex buffer and, once a
// primitive of the type is complete, culls it against the scissor, indexes it and grows the
// batch's draw rectangle. Included by GSState.cpp, where the handler tables instantiate it.
#pragma once

#include "GSState.h"
#include "GSStateAutoFlush.inl"

// Position writes: the start-of-kick test, the register decoding, then the vertex kick
// (GSVertexKick.inl). adc 1 instances (XYZF3, XYZ3) store the vertex and never draw.
template <u32 adc>
bool GSState::KickGuard(bool adc_bit) const
{
	const bool class_changed =
		PrimClassOf(static_cast<u32>(m_draw_env.PRIM.PRIM)) != PrimClassOf(static_cast<u32>(m_live_env.PRIM.PRIM));
	const bool xyoffset = (m_dirty_regs >> DIRTY_REG_XYOFFSET) & 1;
	if constexpr (adc == 0)
		return !adc_bit || class_changed || xyoffset;
	else
		return class_changed ? m_dirty_regs != 0 : xyoffset;
}

template <u32 prim, u32 adc, bool auto_flush>
void GSState::GIFPackedRegHandlerXYZF2(const GIFPackedReg* r)
{
	const bool adc_bit = r->XYZF2.ADC;
	if (KickGuard<adc>(adc_bit))
		TestStartOfKick();
	m_vertex_regs.XYZ.X = static_cast<u16>(r->XYZF2.X);
	m_vertex_regs.XYZ.Y = static_cast<u16>(r->XYZF2.Y);
	m_vertex_regs.XYZ.Z = r->XYZF2.Z;
	m_vertex_regs.FOG = r->XYZF2.F;
	if constexpr (prim == GS_INVALID)
		m_active_vertices->tail = m_active_vertices->head;
	else
		VertexKick<prim, auto_flush && adc == 0>(adc != 0 || adc_bit);
}

template <u32 prim, u32 adc, bool auto_flush>
void GSState::GIFPackedRegHandlerXYZ2(const GIFPackedReg* r)
{
	const bool adc_bit = r->XYZ2.ADC;
	if (KickGuard<adc>(adc_bit))
		TestStartOfKick();
	m_vertex_regs.XYZ.X = static_cast<u16>(r->XYZ2.X);
	m_vertex_regs.XYZ.Y = static_cast<u16>(r->XYZ2.Y);
	m_vertex_regs.XYZ.Z = r->XYZ2.Z;
	if constexpr (prim == GS_INVALID)
		m_active_vertices->tail = m_active_vertices->head;
	else
		VertexKick<prim, auto_flush && adc == 0>(adc != 0 || adc_bit);
}

template <u32 prim, u32 adc, bool auto_flush>
void GSState::GIFRegHandlerXYZF2(const GIFReg* r)
{
	if (adc == 0 || KickGuard<adc>(false))
		TestStartOfKick();
	m_vertex_regs.XYZ.X = r->XYZF.X;
	m_vertex_regs.XYZ.Y = r->XYZF.Y;
	m_vertex_regs.XYZ.Z = r->XYZF.Z;
	m_vertex_regs.FOG = r->XYZF.F;
	if constexpr (prim == GS_INVALID)
		m_active_vertices->tail = m_active_vertices->head;
	else
		VertexKick<prim, auto_flush && adc == 0>(adc != 0);
}

template <u32 prim, u32 adc, bool auto_flush>
void GSState::GIFRegHandlerXYZ2(const GIFReg* r)
{
	if (adc == 0 || KickGuard<adc>(false))
		TestStartOfKick();
	m_vertex_regs.XYZ.X = r->XYZ.X;
	m_vertex_regs.XYZ.Y = r->XYZ.Y;
	m_vertex_regs.XYZ.Z = r->XYZ.Z;
	if constexpr (prim == GS_INVALID)
		m_active_vertices->tail = m_active_vertices->head;
	else
		VertexKick<prim, auto_flush && adc == 0>(adc != 0);
}

// Runs of ST, RGBAQ, XYZ triples; `size` counts quadwords. The state test runs once per run; a
// flush inside the run does not end it.
// The triangle-strip run without the automatic flush, the per-vertex work of the general kick with
// the vertex, index and rectangle state held in locals. It leaves to the general kick: the first
// primitive of a batch (the environment is taken then), draw buffering and the 24-bit depth limit.
// Everything it changes is written back before it calls out (growth, the vertex-count flush) and
// when it returns, so the state is the same as after the general kick.
inline const GIFPackedReg* GSState::KickStripRun(const GIFPackedReg* r, const GIFPackedReg* const end, const int uv, u32& q_out)
{
	u32 q = q_out;
	constexpr u32 limit = 65532;
	const GSVector4i bytes =
		GSVector4i(0x0C080400, static_cast<int>(0x80808080), static_cast<int>(0x80808080), static_cast<int>(0x80808080));
	GSVertexBuffer& vb = *m_active_vertices;
	GSIndexBuffer& ib = *m_active_indices;
	const GSVector4i xy_offset = m_xy_offset;
	const GSVector4i sc = m_active_context->subpixel_scissor;
	const GSVector4i ps = m_active_context->pixel_scissor;
	const GSVector4i sc_lo = sc.xyxy(), sc_hi = sc.zwzw();
	const GSVector4i ps_lo = ps.xyxy(), ps_hi = ps.zwzw();
	const bool native = m_native_resolution;
	const bool aa1 = m_active_prim->AA1 && IsCoverageAlphaSupported();
	GSVertex* buff = vb.buff;
	u16* ibuff = ib.buff;
	u32 vertex_limit = m_vertex_limit;
	u32 head = vb.head, tail = vb.tail, next = vb.next, xy_tail = vb.xy_tail, itail = ib.tail;
	GSVector4i rect = m_batch_rect;
	GSVector4i p1 = vb.xy[(xy_tail - 1) & 3];
	GSVector4i p2 = vb.xy[(xy_tail - 2) & 3];

	// The vertex registers hold the last vertex of the run; they are written with the rest.
	GSVector4i last0 = GSVector4i::load<true>(&m_vertex_regs.m0), last1 = GSVector4i::load<true>(&m_vertex_regs.m1);
	auto write_back = [&]()
	{
		GSVector4i::store<true>(&m_vertex_regs.m0, last0);
		GSVector4i::store<true>(&m_vertex_regs.m1, last1);
		q_out = q;
		vb.head = head;
		vb.tail = tail;
		vb.next = next;
		vb.xy_tail = xy_tail;
		ib.tail = itail;
		m_batch_rect = rect;
	};
	auto grow = [&]()
	{
		write_back();
		GrowVertexBuffer();
		buff = vb.buff;
		ibuff = ib.buff;
		vertex_limit = m_vertex_limit;
	};

	for (; r + 3 <= end;)
	{
		q = r[0].U32[2];
		const GSVector4i st = GSVector4i::loadl(&r[0]);
		const GSVector4i rgba = GSVector4i::load<true>(&r[1]).shuffle8(bytes);
		const GSVector4i v0 = st.upl64(rgba.upl32(GSVector4i::load(static_cast<int>(q ? q : 0x00800000u))));
		const u32 xy32 = (r[2].U32[0] & 0xFFFF) | (r[2].U32[1] << 16);
		const GSVector4i v1(static_cast<int>(xy32), static_cast<int>((static_cast<u32>(r[2].U32[2]) >> 4) & 0xFFFFFF), uv,
			static_cast<int>((r[2].U32[3] >> 4) & 0xFF));
		const bool skip = (r[2].U32[3] >> 15) & 1;
		r += 3;
		last0 = v0;
		last1 = v1;
		GSVector4i::store<true>(&buff[tail].m0, v0);
		GSVector4i::store<true>(&buff[tail].m1, v1);

		const GSVector4i p0 = v1.xxxx().u16to32().sub32(xy_offset);
		vb.xy[xy_tail & 3] = p0;
		xy_tail++;
		tail++;
		const GSVector4i q1 = p1, q2 = p2;
		p2 = p1;
		p1 = p0;
		if (tail - head < 3)
			continue;

		GSVector4i bounds = p0.min_i32(q1).min_i32(q2).blend32<0xc>(p0.max_i32(q1).max_i32(q2));
		if (native)
			bounds = bounds.add32(GSVector4i(15, 15, -1, -1)).andnot(GSVector4i(15)).add32(GSVector4i(0, 0, 1, 1));
		else
			bounds = bounds.add32((bounds & GSVector4i(15)).eq32(GSVector4i::zero()) & GSVector4i(0, 0, -1, -1));
		if (aa1)
			bounds = bounds.add32(GSVector4i(-16, -16, 16, 16));
		const GSVector4i e = p0.eq64(q1) | q1.eq64(q2) | p0.eq64(q2);
		const GSVector4i s = bounds.add32(GSVector4i(0, 0, 1, 1)).sat_i32(sc_lo, sc_hi);
		if (skip || (e.mask() & 0xFF) ||
			bounds.zwzw().blend32<0xc>(s).gt32(bounds.xyxy().blend32<0xc>(s.xyxy())).mask() != 0xFFFF)
		{
			head++;
			if (tail >= vertex_limit)
				grow();
			continue;
		}

		if (tail >= vertex_limit)
			grow();
		if (next < head)
		{
			for (u32 k = 0; k < 3; k++)
			{
				GSVector4i::store<true>(&buff[next + k].m0, GSVector4i::load<true>(&buff[head + k].m0));
				GSVector4i::store<true>(&buff[next + k].m1, GSVector4i::load<true>(&buff[head + k].m1));
			}
			head = next;
			tail = next + 3;
		}
		u16* const idx = ibuff + itail;
		idx[0] = static_cast<u16>(head);
		idx[1] = static_cast<u16>(head + 1);
		idx[2] = static_cast<u16>(head + 2);
		next = head + 3;
		head++;
		itail += 3;
		rect = bounds.sra32(4).add32(GSVector4i(0, 0, 1, 1)).runion(rect).sat_i32(ps_lo, ps_hi);

		if (tail >= limit)
		{
			write_back();
			m_draw_buffers[m_draw_buffer_idx].dirty_regs = m_dirty_regs;
			m_draw_buffers[m_draw_buffer_idx].draw_rect = m_batch_rect;
			FlushWrite();
			FlushBuffers(false, true, FLUSH_VERTEX_COUNT);
			ResetDrawBufferIdx();
			return r;
		}
	}
	write_back();
	return r;
}

template <u32 prim, bool auto_flush>
void GSState::GIFPackedRegHandlerSTQRGBAXYZF2(const GIFPackedReg* r, u32 size)
{
	TestStartOfKick();
	const GSVector4i bytes =
		GSVector4i(0x0C080400, static_cast<int>(0x80808080), static_cast<int>(0x80808080), static_cast<int>(0x80808080));
	const GIFPackedReg* const end = r + size;
	int uv;
	std::memcpy(&uv, &m_vertex_regs.UV, sizeof(uv));
	u32 q = 0;
	bool any = false;
	[[maybe_unused]] bool strip_run = false;
	if constexpr (prim == GS_TRIANGLESTRIP && !auto_flush)
	{
		strip_run = !GSConfig.UserHacks_DrawBuffering && !m_scissor_empty &&
			!(GSConfig.UserHacks_Limit24BitDepth != 0 && GSIsHardwareRenderer() &&
				GSLocalMemory::m_psm[m_active_context->ZBUF.PSM].bitsPerPixel == 32);
	}
	for (; r + 3 <= end; r += 3)
	{
		if constexpr (prim == GS_TRIANGLESTRIP && !auto_flush)
		{
			if (strip_run && m_active_indices->tail != 0)
			{
				r = KickStripRun(r, end, uv, q);
				any = true;
				if (r + 3 > end)
					break;
			}
		}
		q = r[0].U32[2];
		const GSVector4i st = GSVector4i::loadl(&r[0]);
		const GSVector4i rgba = GSVector4i::load<true>(&r[1]).shuffle8(bytes);
		const GSVector4i v0 = st.upl64(rgba.upl32(GSVector4i::load(static_cast<int>(q ? q : 0x00800000u))));
		const u32 xy = (r[2].U32[0] & 0xFFFF) | (r[2].U32[1] << 16);
		const GSVector4i v1(static_cast<int>(xy), static_cast<int>((static_cast<u32>(r[2].U32[2]) >> 4) & 0xFFFFFF), uv,
			static_cast<int>((r[2].U32[3] >> 4) & 0xFF));
		GSVector4i::store<true>(&m_vertex_regs.m0, v0);
		GSVector4i::store<true>(&m_vertex_regs.m1, v1);
		any = true;
		if constexpr (prim == GS_INVALID)
			m_active_vertices->tail = m_active_vertices->head;
		else
			VertexKick<prim, auto_flush>(v0, v1, (r[2].U32[3] >> 15) & 1);
	}
	if (any)
		std::memcpy(&m_packed_q, &q, sizeof(q));
}

template <u32 prim, bool auto_flush>
void GSState::GIFPackedRegHandlerSTQRGBAXYZ2(const GIFPackedReg* r, u32 size)
{
	TestStartOfKick();
	const GSVector4i bytes =
		GSVector4i(0x0C080400, static_cast<int>(0x80808080), static_cast<int>(0x80808080), static_cast<int>(0x80808080));
	const GIFPackedReg* const end = r + size;
	int uv;
	std::memcpy(&uv, &m_vertex_regs.UV, sizeof(uv));
	const int fog = static_cast<int>(m_vertex_regs.FOG);
	u32 q = 0;
	bool any = false;
	for (; r + 3 <= end; r += 3)
	{
		q = r[0].U32[2];
		const GSVector4i st = GSVector4i::loadl(&r[0]);
		const GSVector4i rgba = GSVector4i::load<true>(&r[1]).shuffle8(bytes);
		const GSVector4i v0 = st.upl64(rgba.upl32(GSVector4i::load(static_cast<int>(q ? q : 0x00800000u))));
		const u32 xy = (r[2].U32[0] & 0xFFFF) | (r[2].U32[1] << 16);
		const GSVector4i v1(static_cast<int>(xy), static_cast<int>(r[2].U32[2]), uv, static_cast<int>(fog));
		GSVector4i::store<true>(&m_vertex_regs.m0, v0);
		GSVector4i::store<true>(&m_vertex_regs.m1, v1);
		any = true;
		if constexpr (prim == GS_INVALID)
			m_active_vertices->tail = m_active_vertices->head;
		else
			VertexKick<prim, auto_flush>(v0, v1, (r[2].U32[3] >> 15) & 1);
	}
	if (any)
		std::memcpy(&m_packed_q, &q, sizeof(q));
}

template <u32 prim, bool auto_flush>
inline void GSState::VertexKick(GSVector4i v0, GSVector4i v1, bool skip)
{
	constexpr u32 n = VerticesPerPrim(prim);
	constexpr u32 limit = (prim <= GS_LINESTRIP) ? 16379 : (prim == GS_SPRITE) ? 32765 : 65532;

	if (GSConfig.UserHacks_DrawBuffering && CheckOverlapVerts(n))
	{
		m_draw_buffers[m_draw_buffer_idx].dirty_regs = m_dirty_regs;
		m_draw_buffers[m_draw_buffer_idx].draw_rect = m_batch_rect;
		FlushWrite();
		FlushBuffers(false, true, FLUSH_CONTEXT_CHANGE);
		ResetDrawBufferIdx();
	}

	if constexpr (auto_flush)
	{
		if (!skip)
			CheckAutoFlush<prim>();
	}

	GSVertexBuffer& vb = *m_active_vertices;
	u32 head = vb.head;
	u32 tail = vb.tail;
	const u32 next = vb.next;
	const u32 xy_tail = vb.xy_tail;

	if (GSConfig.UserHacks_Limit24BitDepth != 0 && GSIsHardwareRenderer() &&
		GSLocalMemory::m_psm[m_active_context->ZBUF.PSM].bitsPerPixel == 32)
	{
		const u32 z = m_vertex_regs.XYZ.Z;
		if (GSConfig.UserHacks_Limit24BitDepth == 1)
			m_vertex_regs.XYZ.Z = ((z >> 16) << 8) | (z & 0xFF);
		else if (GSConfig.UserHacks_Limit24BitDepth == 2)
			m_vertex_regs.XYZ.Z = z & 0xFFFFFF;
		v1 = GSVector4i::load<true>(&m_vertex_regs.m1);
	}
	GSVertex* const buff = vb.buff;
	GSVector4i::store<true>(&buff[tail].m0, v0);
	GSVector4i::store<true>(&buff[tail].m1, v1);

	const GSVector4i xy = v1.xxxx().u16to32().sub32(m_xy_offset);
	vb.xy[xy_tail & 3] = xy;
	if constexpr (prim == GS_TRIANGLEFAN)
	{
		if (tail == head)
			vb.xy_head = xy;
	}
	tail++;
	vb.tail = tail;
	vb.xy_tail = xy_tail + 1;

	if (tail - head < n)
		return;

	// The not-drawn action of the type.
	auto not_drawn = [&]()
	{
		if constexpr (prim == GS_LINESTRIP || prim == GS_TRIANGLESTRIP)
		{
			vb.head = head + 1;
			if (tail >= m_vertex_limit)
				GrowVertexBuffer();
		}
		else if constexpr (prim == GS_TRIANGLEFAN)
		{
			if (tail >= m_vertex_limit)
				GrowVertexBuffer();
		}
		else
		{
			vb.tail = head;
		}
	};

	if (skip || m_scissor_empty)
	{
		not_drawn();
		return;
	}

	// Bounds from the ring (newest first); a fan's oldest corner is its centre.
	GSVector4i pmin, pmax;
	const GSVector4i p0 = xy;
	GSVector4i p1, p2;
	if constexpr (n == 1)
	{
		pmin = pmax = p0;
	}
	else if constexpr (n == 2)
	{
		p1 = vb.xy[(xy_tail - 1) & 3];
		pmin = p0.min_i32(p1);
		pmax = p0.max_i32(p1);
	}
	else
	{
		p1 = vb.xy[(xy_tail - 1) & 3];
		if constexpr (prim == GS_TRIANGLEFAN)
			p2 = vb.xy_head;
		else
			p2 = vb.xy[(xy_tail - 2) & 3];
		pmin = p0.min_i32(p1).min_i32(p2);
		pmax = p0.max_i32(p1).max_i32(p2);
	}
	GSVector4i bounds = pmin.blend32<0xc>(pmax);
	const GSVector4i& sc = m_active_context->subpixel_scissor;

	// Non-empty rectangles: right above left and bottom above top, both tested with one compare.
	auto nonempty = [](const GSVector4i& r) { return (r.zwzw().gt32(r.xyxy()).mask() & 0xFF) == 0xFF; };
	if constexpr (prim <= GS_LINESTRIP)
	{
		const GSVector4i s = bounds.add32(GSVector4i(0, 0, 1, 1)).sat_i32(sc.xyxy(), sc.zwzw());
		if (!nonempty(s))
		{
			not_drawn();
			return;
		}
	}
	else
	{
		if (m_native_resolution)
			bounds = bounds.add32(GSVector4i(15, 15, -1, -1)).andnot(GSVector4i(15)).add32(GSVector4i(0, 0, 1, 1));
		else
			bounds = bounds.add32((bounds & GSVector4i(15)).eq32(GSVector4i::zero()) & GSVector4i(0, 0, -1, -1));
		if (m_active_prim->AA1 && IsCoverageAlphaSupported())
			bounds = bounds.add32(GSVector4i(-16, -16, 16, 16));

		if constexpr (n == 3)
		{
			// Two equal corners: compare the (x, y) halves of the three pairs at once.
			const GSVector4i e = p0.eq64(p1) | p1.eq64(p2) | p0.eq64(p2);
			if (e.mask() & 0xFF)
			{
				not_drawn();
				return;
			}
		}
		const GSVector4i s = bounds.add32(GSVector4i(0, 0, 1, 1)).sat_i32(sc.xyxy(), sc.zwzw());
		// Both rectangles in one compare: (bounds.zw > bounds.xy, s.zw > s.xy).
		if ((bounds.zwzw().blend32<0xc>(s).gt32(bounds.xyxy().blend32<0xc>(s.xyxy())).mask() != 0xFFFF))
		{
			not_drawn();
			return;
		}
	}

	GSIndexBuffer& ib = *m_active_indices;
	const u32 itail = ib.tail;
	if (itail == 0)
	{
		// The batch begins: its environment is the live one as it is now.
		const u32 ctxt = static_cast<u32>(m_live_env.PRIM.CTXT);
		std::memcpy(static_cast<void*>(&m_draw_env), &m_live_env, offsetof(GSDrawingEnvironment, BITBLTBUF));
		m_draw_env.CTXT[ctxt] = m_live_env.CTXT[ctxt];
		m_dirty_regs = 0;
		m_batch_context = static_cast<int>(ctxt);
		if (GSConfig.UserHacks_DrawBuffering)
		{
			m_draw_buffers[m_draw_buffer_idx].env = m_live_env;
			m_draw_buffers[m_draw_buffer_idx].ctxt = m_batch_context;
		}
	}

	if (tail >= m_vertex_limit)
		GrowVertexBuffer();

	u16* const idx = m_active_indices->buff + itail;
	GSVertex* const vbuf = vb.buff;
	if constexpr (prim == GS_POINTLIST)
	{
		idx[0] = static_cast<u16>(head);
		vb.head = vb.next = head + 1;
	}
	else if constexpr (prim == GS_LINELIST || prim == GS_SPRITE)
	{
		idx[0] = static_cast<u16>(head);
		idx[1] = static_cast<u16>(head + 1);
		vb.head = vb.next = head + 2;
		if constexpr (prim == GS_SPRITE)
		{
			if (!m_live_env.PRIM.FST)
				vbuf[head].RGBAQ.Q = vbuf[head + 1].RGBAQ.Q;
		}
	}
	else if constexpr (prim == GS_TRIANGLELIST)
	{
		idx[0] = static_cast<u16>(head);
		idx[1] = static_cast<u16>(head + 1);
		idx[2] = static_cast<u16>(head + 2);
		vb.head = vb.next = head + 3;
	}
	else if constexpr (prim == GS_LINESTRIP || prim == GS_TRIANGLESTRIP)
	{
		// Vertices left behind by culled primitives are closed up, so that indexed vertices stay
		// contiguous from 0.
		if (next < head)
		{
			for (u32 k = 0; k < n; k++)
			{
				GSVector4i::store<true>(&vbuf[next + k].m0, GSVector4i::load<true>(&vbuf[head + k].m0));
				GSVector4i::store<true>(&vbuf[next + k].m1, GSVector4i::load<true>(&vbuf[head + k].m1));
			}
			head = next;
			vb.tail = next + n;
		}
		idx[0] = static_cast<u16>(head);
		idx[1] = static_cast<u16>(head + 1);
		if constexpr (n == 3)
			idx[2] = static_cast<u16>(head + 2);
		vb.head = head + 1;
		vb.next = head + n;
	}
	else if constexpr (prim == GS_TRIANGLEFAN)
	{
		idx[0] = static_cast<u16>(head);
		idx[1] = static_cast<u16>(tail - 2);
		idx[2] = static_cast<u16>(tail - 1);
		vb.next = tail;
	}
	m_active_indices->tail = itail + n;

	GSVector4i r = bounds.sra32(4).add32(GSVector4i(0, 0, 1, 1));
	if (itail != 0)
		r = r.runion(m_batch_rect);
	const GSVector4i& ps = m_active_context->pixel_scissor;
	m_batch_rect = r.sat_i32(ps.xyxy(), ps.zwzw());

	if (vb.tail >= limit)
	{
		m_draw_buffers[m_draw_buffer_idx].dirty_regs = m_dirty_regs;
		m_draw_buffers[m_draw_buffer_idx].draw_rect = m_batch_rect;
		FlushWrite();
		FlushBuffers(false, true, FLUSH_VERTEX_COUNT);
		ResetDrawBufferIdx();
	}
}

template <u32 prim, bool auto_flush>
void GSState::VertexKick(bool skip)
{
	VertexKick<prim, auto_flush>(GSVector4i::load<true>(&m_vertex_regs.m0), GSVector4i::load<true>(&m_vertex_regs.m1), skip);
}
