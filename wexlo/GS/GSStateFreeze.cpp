// Saving the observable GS state into a freeze buffer and rebuilding it from one, in the current
// layout and every older one that is still read.
#include "GSState.h"

#include "GSPerfMon.h"
#include "common/Console.h"

#include <cstring>

namespace
{
	class Writer
	{
	public:
		explicit Writer(u8* p)
			: m_p(p)
		{
		}
		template <class T>
		void Put(const T& v)
		{
			std::memcpy(m_p, &v, sizeof(T));
			m_p += sizeof(T);
		}
		void Bytes(const void* src, size_t n)
		{
			std::memcpy(m_p, src, n);
			m_p += n;
		}
		void Zeros(size_t n)
		{
			std::memset(m_p, 0, n);
			m_p += n;
		}

	private:
		u8* m_p;
	};

	class Reader
	{
	public:
		explicit Reader(const u8* p)
			: m_p(p)
		{
		}
		template <class T>
		void Get(T& v)
		{
			std::memcpy(static_cast<void*>(&v), m_p, sizeof(T));
			m_p += sizeof(T);
		}
		template <class T>
		T Get()
		{
			T v;
			Get(v);
			return v;
		}
		void Bytes(void* dst, size_t n)
		{
			std::memcpy(dst, m_p, n);
			m_p += n;
		}
		void Skip(size_t n) { m_p += n; }
		const u8* Here() const { return m_p; }

	private:
		const u8* m_p;
	};

	// The transfer fields of the current layout, read ahead of the load so that a damaged record
	// refuses the load before anything changes.
	struct SavedTransfer
	{
		s32 x, y, w, h;
		u64 blit, pos, reg;
		s32 rect[4];
		s32 total, start, end;
		u8 write;
	};

	constexpr size_t kRegsBytes = 15 * 8;
	constexpr size_t kContextBytes = 12 * 8;
	constexpr size_t kVertexBytes = 32;
	constexpr size_t kReservedBytes = 8;
	constexpr size_t kTransferV9Bytes = 4 * 4 + 3 * 8 + 16 + 3 * 4 + 1;
	constexpr size_t kPathBytes = 20;
} // namespace

int GSState::FreezeSize(u32 version)
{
	size_t size =
		4 + kRegsBytes + 2 * kContextBytes + kVertexBytes + kReservedBytes + 8 + GSLocalMemory::m_vmsize + 4 * kPathBytes + 4;
	if (version >= 9)
		return static_cast<int>(size + kTransferV9Bytes - 8);
	if (version <= 6)
		size += 8 + 2 * 8;
	if (version <= 4)
		size += 2 * 28;
	return static_cast<int>(size);
}

int GSState::Freeze(freezeData* fd, bool sizeonly)
{
	if (sizeonly)
	{
		fd->size = FREEZE_SIZE;
		return 0;
	}
	if (!fd->data || fd->size < FREEZE_SIZE)
		return -1;

	m_draw_buffers[m_draw_buffer_idx].dirty_regs = m_dirty_regs;
	m_draw_buffers[m_draw_buffer_idx].draw_rect = m_batch_rect;
	FlushWrite();
	FlushBuffers(false, true, FLUSH_SAVESTATE);
	ResetDrawBufferIdx();
	// A renderer that draws on threads of its own may still be writing local memory, and one that
	// draws on the GPU holds drawing that local memory does not have yet: the state saved is what
	// the program would read.
	JxoSyncRasterizer();
	ReadbackTextureCache();

	Writer w(fd->data);
	w.Put<u32>(FREEZE_VERSION);
	const GSDrawingEnvironment& e = m_live_env;
	for (u64 v : {RegBits(e.PRIM), RegBits(e.PRMODECONT), RegBits(e.TEXCLUT), RegBits(e.SCANMSK), RegBits(e.TEXA),
			 RegBits(e.FOGCOL), RegBits(e.DIMX), RegBits(e.DTHE), RegBits(e.COLCLAMP), RegBits(e.PABE), RegBits(e.BITBLTBUF),
			 RegBits(e.TRXDIR), RegBits(e.TRXPOS), RegBits(e.TRXREG), RegBits(e.TRXREG)})
		w.Put(v);
	for (const GSDrawingContext& c : e.CTXT)
	{
		for (u64 v :
			{RegBits(c.XYOFFSET), RegBits(c.TEX0), RegBits(c.TEX1), RegBits(c.CLAMP), RegBits(c.MIPTBP1), RegBits(c.MIPTBP2),
				RegBits(c.SCISSOR), RegBits(c.ALPHA), RegBits(c.TEST), RegBits(c.FBA), RegBits(c.FRAME), RegBits(c.ZBUF)})
			w.Put(v);
	}
	w.Put(m_vertex_regs.RGBAQ);
	w.Put(m_vertex_regs.ST);
	w.Put(m_vertex_regs.UV);
	w.Put(m_vertex_regs.FOG);
	w.Put(m_vertex_regs.XYZ);
	// Reserved: written as zeros so that nothing of the caller's memory ends up in save files.
	w.Zeros(kReservedBytes);

	const GSTransferRecord& t = m_transfer;
	w.Put(t.x);
	w.Put(t.y);
	w.Put(t.w);
	w.Put(t.h);
	w.Put(t.blit);
	w.Put(t.pos);
	w.Put(t.reg);
	for (int k = 0; k < 4; k++)
		w.Put<s32>(t.rect.I32[k]);
	w.Put(t.total);
	w.Put(t.start);
	w.Put(t.end);
	w.Put<u8>(t.write ? 1 : 0);

	w.Bytes(m_local_memory.vm8(), GSLocalMemory::m_vmsize);

	for (GIFPathState& p : m_gif_paths)
	{
		p.tag.NLOOP = p.nloop & 0x7FFF;
		p.tag.NREG = p.nreg & 0xF;
		u64 regs = 0;
		for (u32 k = 0; k < 16; k++)
			regs |= static_cast<u64>(p.regs[k] & 0xF) << (4 * k);
		w.Put(p.tag);
		w.Put(regs);
		w.Put(p.reg);
	}
	w.Put(m_packed_q);
	return 0;
}

int GSState::Defrost(const freezeData* fd)
{
	if (!fd || !fd->data || fd->size == 0)
		return -1;
	if (fd->size < 4)
		return -1;
	u32 version;
	std::memcpy(&version, fd->data, sizeof(version));
	if (fd->size < FreezeSize(version))
		return -1;
	if (version > static_cast<u32>(FREEZE_VERSION))
	{
		Console.Error("GS: Savestate version is incompatible.  Load aborted.");
		return -1;
	}

	// Where the parts of this version lie.
	const size_t regs_extra = version <= 6 ? 8 : 0;
	const size_t ctx_gap = version <= 6 ? 8 : 0;
	const size_t ctx_tail = version <= 4 ? 28 : 0;
	const size_t transfer_at =
		4 + kRegsBytes + regs_extra + 2 * (kContextBytes + ctx_gap + ctx_tail) + kVertexBytes + kReservedBytes;

	SavedTransfer st = {};
	{
		Reader r(fd->data + transfer_at);
		r.Get(st.x);
		r.Get(st.y);
		if (version >= 9)
		{
			r.Get(st.w);
			r.Get(st.h);
			r.Get(st.blit);
			r.Get(st.pos);
			r.Get(st.reg);
			for (s32& v : st.rect)
				r.Get(v);
			r.Get(st.total);
			r.Get(st.start);
			r.Get(st.end);
			r.Get(st.write);
			// These fields drive the staging buffer and the writers: a damaged record is refused.
			const bool sizes_ok =
				st.start >= 0 && st.start <= st.end && st.end <= st.total && st.total <= static_cast<s32>(TRANSFER_BUFFER_SIZE);
			// Positions and sizes within what the registers can hold (11-bit positions, 12-bit sizes).
			constexpr s32 far = 2047 + 4095;
			// The corners come from the buffer: their difference is taken in 64 bits, where it cannot wrap.
			const bool rect_ok = st.w >= 0 && st.h >= 0 && static_cast<s64>(st.rect[2]) - st.rect[0] == st.w &&
				static_cast<s64>(st.rect[3]) - st.rect[1] == st.h && st.rect[0] >= 0 && st.rect[1] >= 0 && st.rect[2] <= far &&
				st.rect[3] <= far;
			// An upload's position is the writer's, within its rectangle; a read's follows the
			// registers at the time of the read and is only bounded.
			const bool pos_ok = st.write ? (st.x >= st.rect[0] && st.x <= st.rect[2] && st.y >= st.rect[1] && st.y <= st.rect[3])
										 : (st.x >= 0 && st.x <= far && st.y >= 0 && st.y <= far);
			// An upload's rectangle is the one its register copies give: the writers place the data
			// by those copies and the position alone, and a position outside their rows reads
			// before the data.
			const s32 dsax = static_cast<s32>((st.pos >> 32) & 0x7FF), dsay = static_cast<s32>((st.pos >> 48) & 0x7FF);
			const s32 rrw = static_cast<s32>(st.reg & 0xFFF), rrh = static_cast<s32>((st.reg >> 32) & 0xFFF);
			const bool copies_ok = !st.write || (st.rect[0] == dsax && st.rect[1] == dsay && st.w == rrw && st.h == rrh);
			if (!sizes_ok || !rect_ok || !pos_ok || !copies_ok || st.write > 1)
			{
				Console.Error("GS: Savestate transfer record is damaged.  Load aborted.");
				return -1;
			}
		}
	}

	m_draw_buffers[m_draw_buffer_idx].dirty_regs = m_dirty_regs;
	m_draw_buffers[m_draw_buffer_idx].draw_rect = m_batch_rect;
	FlushWrite();
	FlushBuffers(false, true, FLUSH_LOAD_SAVESTATE);
	ResetDrawBufferIdx();
	// Draws still running on the renderer's threads would write over the loaded local memory.
	JxoSyncRasterizer();
	Reset(true);

	Reader r(fd->data + 4);
	GSDrawingEnvironment& e = m_live_env;
	r.Get(e.PRIM);
	r.Skip(regs_extra);
	r.Get(e.PRMODECONT);
	r.Get(e.TEXCLUT);
	r.Get(e.SCANMSK);
	r.Get(e.TEXA);
	r.Get(e.FOGCOL);
	r.Get(e.DIMX);
	r.Get(e.DTHE);
	r.Get(e.COLCLAMP);
	r.Get(e.PABE);
	r.Get(e.BITBLTBUF);
	r.Get(e.TRXDIR);
	r.Get(e.TRXPOS);
	r.Skip(8);
	r.Get(e.TRXREG);
	for (GSDrawingContext& c : e.CTXT)
	{
		const u64 ofs = r.Get<u64>() & 0x0000FFFF0000FFFFull;
		std::memcpy(&c.XYOFFSET, &ofs, sizeof(ofs));
		r.Get(c.TEX0);
		r.Get(c.TEX1);
		r.Skip(ctx_gap);
		r.Get(c.CLAMP);
		r.Get(c.MIPTBP1);
		r.Get(c.MIPTBP2);
		r.Get(c.SCISSOR);
		r.Get(c.ALPHA);
		r.Get(c.TEST);
		r.Get(c.FBA);
		r.Get(c.FRAME);
		r.Get(c.ZBUF);
		r.Skip(ctx_tail);
	}
	r.Get(m_vertex_regs.RGBAQ);
	r.Get(m_vertex_regs.ST);
	r.Get(m_vertex_regs.UV);
	r.Get(m_vertex_regs.FOG);
	r.Get(m_vertex_regs.XYZ);
	r.Skip(kReservedBytes);

	GSTransferRecord& t = m_transfer;
	t.x = st.x;
	t.y = st.y;
	if (version >= 9)
	{
		r.Skip(kTransferV9Bytes);
		t.w = st.w;
		t.h = st.h;
		t.blit = st.blit;
		t.pos = st.pos;
		t.reg = st.reg;
		t.rect = GSVector4i(st.rect[0], st.rect[1], st.rect[2], st.rect[3]);
		t.total = st.total;
		t.start = st.start;
		t.end = st.end;
		t.write = st.write != 0;
	}
	else
	{
		r.Skip(8);
		t.w = static_cast<s32>(e.TRXREG.RRW);
		t.h = static_cast<s32>(e.TRXREG.RRH);
		t.blit = RegBits(e.BITBLTBUF);
		t.pos = RegBits(e.TRXPOS);
		t.reg = RegBits(e.TRXREG);
		const int dx = static_cast<int>(e.TRXPOS.DSAX), dy = static_cast<int>(e.TRXPOS.DSAY);
		t.rect = GSVector4i(dx, dy, dx + t.w, dy + t.h);
		t.total = t.start = t.end = 0;
		t.write = true;
		// The older layouts kept only the position, which a finished read leaves anywhere: an
		// upload rebuilt from the registers starts at its own corner when the position is not
		// within its rectangle.
		if (t.x < t.rect.x || t.x > t.rect.z || t.y < t.rect.y || t.y > t.rect.w)
		{
			t.x = dx;
			t.y = dy;
		}
	}

	r.Bytes(m_local_memory.vm8(), GSLocalMemory::m_vmsize);
	// The reset emptied what the renderer kept of the old memory; every buffer holds its picture in
	// the loaded one.
	LocalMemoryRestored();

	// A read-back in progress hands out the rest of its image after the load: the staging is not
	// in the layout, so the image is read again from the restored memory.
	if (!t.write && t.total > 0 && t.end < t.total)
	{
		GIFRegBITBLTBUF blit;
		GIFRegTRXPOS pos;
		GIFRegTRXREG reg;
		std::memcpy(&blit, &t.blit, sizeof(blit));
		std::memcpy(&pos, &t.pos, sizeof(pos));
		std::memcpy(&reg, &t.reg, sizeof(reg));
		int x = static_cast<int>(pos.SSAX), y = static_cast<int>(pos.SSAY);
		GSLocalMemory::m_readImageX(m_local_memory, x, y, t.buffer, t.total, blit, pos, reg);
	}

	for (GIFPathState& p : m_gif_paths)
	{
		GIFPathState::Tag tag;
		r.Get(tag);
		const u64 regs = r.Get<u64>();
		const u32 reg = r.Get<u32>();
		std::memset(&p, 0, sizeof(p));
		p.tag = tag;
		if (tag.NLOOP != 0)
		{
			SetUpPath(p, regs);
		}
		else
		{
			// An idle path keeps its last register list too, so that it saves to the same bytes;
			// the next tag replaces it anyway.
			p.nreg = tag.NREG ? tag.NREG : 16;
			for (u32 k = 0; k < 16; k++)
				p.regs[k] = k < p.nreg ? static_cast<u8>((regs >> (4 * k)) & 0xF) : 0;
			p.reg = reg;
		}
	}
	r.Get(m_packed_q);

	// Everything derived from the registers, as the handlers would have left it.
	m_draw_env = m_live_env;
	m_active_env = &m_live_env;
	m_active_prim = &m_live_env.PRIM;
	UpdateContext();
	UpdateVertexKick();
	for (GSDrawingContext& c : m_live_env.CTXT)
	{
		c.UpdateScissor();
		const u32 fbw = static_cast<u32>(c.FRAME.FBW);
		c.fb_offset = GSLocalMemory::GetOffset(static_cast<u32>(c.FRAME.FBP) * 32, fbw, static_cast<u32>(c.FRAME.PSM));
		c.zb_offset = GSLocalMemory::GetOffset(static_cast<u32>(c.ZBUF.ZBP) * 32, fbw, static_cast<u32>(c.ZBUF.PSM));
		c.fzb_offset = m_local_memory.GetPixelOffset4(c.FRAME, c.ZBUF);
	}
	m_draw_env = m_live_env;
	UpdateContext();
	m_local_memory.m_clutCache.Reset();
	GIFRegTEX0 tex0 = m_active_context->TEX0;
	if (m_active_prim->CTXT)
		ApplyTEX0<1>(tex0);
	else
		ApplyTEX0<0>(tex0);
	g_perfmon.SetFrame(0);
	ResetPCRTC();
	return 0;
}
