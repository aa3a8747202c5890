// Local-memory transfers: host-to-local uploads (whole or staged), local-to-host read-back through
// the FIFO and the bridge's checked and unsynchronised reads, local-to-local moves, the upload
// queue, and the flush of pending draws that a transfer overwrites or reads.
#include "GSState.h"

#include "GS.h"
#include "GSPerfMon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
	// Turns the raw register values kept in m_transfer and the upload queue back into their
	// bit-field layouts.
	template <class T>
	T FromBits(u64 v)
	{
		static_assert(sizeof(T) == 8);
		T r;
		std::memcpy(&r, &v, sizeof(r));
		return r;
	}

	// Float to int as the vector layer converts: saturating, NaN to 0.
	int SatInt(float f)
	{
		if (std::isnan(f))
			return 0;
		// As a float this literal rounds up to 2147483648, so every value that gets to the final
		// cast fits an int. A cast out of range would be undefined.
		if (f >= 2147483647.0f)
			return 0x7FFFFFFF;
		if (f <= -2147483648.0f)
			return static_cast<int>(0x80000000u);
		return static_cast<int>(f);
	}

	// Bytes a transfer of whole pixels occupies: 4-bit data packs two pixels per byte.
	u32 PixelUnitBytes(u32 trbpp)
	{
		// This is the smallest piece that FlushWrite may cut: 3 bytes for 24-bit data, 1 byte for
		// 8-bit and 4-bit data.
		return trbpp >= 8 ? trbpp / 8 : 1;
	}
} // namespace

// The value of s_n at the latest upload or move, set by Write when the first data arrives and by
// Move.
u64 GSState::s_last_transfer_draw_n = 0;

u32 GSState::TransferSize(u32 w, u32 h, u32 psm)
{
	// Rounds up to whole bytes: 3x3 pixels at 4 bits are 36 bits, so 5 bytes. The cap at the
	// buffer size is what keeps the staging copies in Write and Read inside m_transfer.buffer.
	const u64 bits = static_cast<u64>(w) * h * GSLocalMemory::m_psm[psm & 63].transferBitsPerPixel;
	return static_cast<u32>(std::min<u64>((bits + 7) / 8, TRANSFER_BUFFER_SIZE));
}

void GSState::GIFRegHandlerTRXDIR(const GIFReg* r)
{
	// Has to run before anything below. FlushWrite works from the record that is about to be
	// replaced, and on finishing it sets XDIR to 3, which would wipe out a direction stored
	// earlier.
	FlushWrite();
	m_live_env.TRXDIR = r->TRXDIR;
	const GIFRegTRXPOS& pos = m_live_env.TRXPOS;
	const GIFRegTRXREG& reg = m_live_env.TRXREG;
	switch (m_live_env.TRXDIR.XDIR)
	{
		case 0:
		case 1:
		{
			const bool write = m_live_env.TRXDIR.XDIR == 0;
			m_transfer.x = static_cast<s32>(write ? pos.DSAX : pos.SSAX);
			m_transfer.y = static_cast<s32>(write ? pos.DSAY : pos.SSAY);
			m_transfer.write = write;
			m_transfer.w = static_cast<s32>(reg.RRW);
			m_transfer.h = static_cast<s32>(reg.RRH);
			m_transfer.rect = GSVector4i(m_transfer.x, m_transfer.y, m_transfer.x + m_transfer.w, m_transfer.y + m_transfer.h);
			// A total of 0 means that the size has not been worked out yet. Write or InitReadFIFO
			// fills it in when data first moves.
			m_transfer.start = m_transfer.end = m_transfer.total = 0;
			// These copies pin the transfer to the registers as they are now, so later register
			// writes cannot redirect data already staged.
			m_transfer.blit = RegBits(m_live_env.BITBLTBUF);
			m_transfer.pos = RegBits(pos);
			m_transfer.reg = RegBits(reg);
			break;
		}
		case 2:
			// A move both reads and writes local memory, so pending draws that touch either
			// rectangle go out first. The move then completes within this call.
			CheckWriteOverlap(true, true);
			Move();
			break;
		default: break;
	}
}

void GSState::GIFRegHandlerHWREG(const GIFReg* r)
{
	// Eight bytes per write, joined to the same upload that IMAGE data feeds.
	if (m_live_env.TRXDIR.XDIR == 0)
		Write(r->U8, sizeof(GIFReg));
}

void GSState::Write(const u8* mem, int len)
{
	if (m_live_env.TRXDIR.XDIR == 3)
		return;
	// A reset leaves XDIR 0 beside a kept record that may describe a read, whose position is in the
	// source rectangle: the data has nowhere to go and is dropped.
	if (!m_transfer.write)
	{
		m_live_env.TRXDIR.XDIR = 3;
		return;
	}

	// Pending draws must see memory as it was before this data, so they are flushed ahead of both
	// the direct and the staged path.
	CheckWriteOverlap(true, false);

	const GIFRegBITBLTBUF blit = FromBits<GIFRegBITBLTBUF>(m_transfer.blit);
	// An empty rectangle yields 0 again, which makes n zero below and closes the transfer.
	if (m_transfer.total == 0)
		m_transfer.total = static_cast<s32>(
			TransferSize(static_cast<u32>(m_transfer.w), static_cast<u32>(m_transfer.h), static_cast<u32>(blit.DPSM)));

	// Data beyond the end of the image is dropped. With 100 bytes still expected and 112 supplied,
	// 100 are used.
	const int n = std::min(len, m_transfer.total - m_transfer.end);
	if (n <= 0)
	{
		m_live_env.TRXDIR.XDIR = 3;
		return;
	}

	// True just for the first data of a transfer, so a staged upload is queued once however many
	// calls deliver it.
	if (m_transfer.end == 0)
	{
		const GSVector4i r = m_transfer.rect;
		s_last_transfer_draw_n = s_n;
		RecordUpload(blit, r, 0);

		if (n >= m_transfer.total)
		{
			// All of the transfer in one call: swizzled straight from the packet.
			InvalidateVideoMem(blit, r);
			const GIFRegTRXPOS pos = FromBits<GIFRegTRXPOS>(m_transfer.pos);
			const GIFRegTRXREG reg = FromBits<GIFRegTRXREG>(m_transfer.reg);
			GSLocalMemory::m_psm[blit.DPSM].writeImage(
				m_local_memory, m_transfer.x, m_transfer.y, mem, m_transfer.total, blit, pos, reg);
			// Equal positions tell a later FlushWrite that nothing is staged. Otherwise it would
			// write the buffer, which this path never filled.
			m_transfer.start = m_transfer.end = m_transfer.total;
			g_perfmon.Put(GSPerfMon::Swizzle, n);
			s_transfer_n++;
			m_live_env.TRXDIR.XDIR = 3;
			return;
		}
	}

	// The buffer is addressed by offset within the whole transfer, and end + n cannot pass total,
	// which TransferSize caps at the buffer's size.
	std::memcpy(m_transfer.buffer + m_transfer.end, mem, static_cast<size_t>(n));
	m_transfer.end += n;
	if (m_transfer.end >= m_transfer.total)
		FlushWrite();
}

void GSState::RecordUpload(const GIFRegBITBLTBUF& blit, const GSVector4i& r, s32 kind)
{
	if (!m_upload_queue.empty())
	{
		GSUploadQueue& last = m_upload_queue.back();
		// Neighbouring entries with the same destination base and kind are merged, which keeps an
		// upload sent in strips as one entry: (0,0,64,32) and (0,32,64,64) become (0,0,64,64). The
		// merged entry keeps the first one's blit and takes the newest draw number. Kind 0 is an
		// upload and 1 a move.
		if (FromBits<GIFRegBITBLTBUF>(last.blit).DBP == blit.DBP && last.kind == kind)
		{
			last.draw = s_n;
			last.rect = last.rect.runion(r);
			return;
		}
	}
	m_upload_queue.push_back({RegBits(blit), s_n, r, kind});
}

void GSState::FlushWrite()
{
	// The record may describe a read, whose start and end count bytes going the other way.
	if (!m_transfer.write)
		return;
	// The saved copies describe where the data goes, whatever the registers say now.
	const GIFRegBITBLTBUF blit = FromBits<GIFRegBITBLTBUF>(m_transfer.blit);
	const u32 trbpp = GSLocalMemory::m_psm[blit.DPSM].transferBitsPerPixel;
	// Bytes staged but not yet written. For 24-bit data with start 0 and end 16, the remainder is
	// 1, so 15 bytes are written and the last waits at offset 15 for the rest of its pixel.
	int n = m_transfer.end - m_transfer.start;
	// Only whole pixels are written; a pixel cut by the staging stays staged with its tail.
	if (m_transfer.end < m_transfer.total)
		n -= n % static_cast<int>(PixelUnitBytes(trbpp));
	if (n < 1)
		return;

	GSVector4i r = m_transfer.rect;
	if (m_transfer.end < m_transfer.total && GSIsHardwareRenderer())
	{
		// A partial write invalidates the rows that the written bytes reach.
		const u32 p = trbpp / 4;
		const u32 width = static_cast<u32>(r.z - r.x);
		if (p != 0 && width != 0)
		{
			// Positions are counted in half bytes so that 4-bit pixels come out whole. For 32-bit
			// data 64 pixels wide, with start 256 and n 512, p is 8, first is 64 / 64 = 1, last_px
			// is 192 and rows is 3, so the bytes cover rows 1 and 2.
			const u32 first = static_cast<u32>(2ull * static_cast<u32>(m_transfer.start) / p) / width;
			const u32 last_px = static_cast<u32>((2ull * static_cast<u32>(m_transfer.start + n) + p - 1) / p);
			const u32 rows = (last_px + width - 1) / width;
			r.y = m_transfer.rect.y + static_cast<int>(first);
			r.w = std::max(m_transfer.rect.y + static_cast<int>(rows), GSLocalMemory::m_psm[blit.DPSM].blockSize.y);
			r.w = std::max(r.w, r.y + 1);
			// RecordUpload ran when the transfer began, so the rows reached since then are added
			// to its entry here.
			if (!m_upload_queue.empty() && FromBits<GIFRegBITBLTBUF>(m_upload_queue.back().blit).DBP == blit.DBP)
				m_upload_queue.back().rect = m_upload_queue.back().rect.runion(r);
		}
	}

	// Invalidation comes before the memory changes, the same order as in Write's direct path.
	InvalidateVideoMem(blit, r);
	const GIFRegTRXPOS pos = FromBits<GIFRegTRXPOS>(m_transfer.pos);
	const GIFRegTRXREG reg = FromBits<GIFRegTRXREG>(m_transfer.reg);
	GSLocalMemory::m_psm[blit.DPSM].writeImage(
		m_local_memory, m_transfer.x, m_transfer.y, m_transfer.buffer + m_transfer.start, n, blit, pos, reg);
	// Only start moves; the buffer is not compacted, so end and the offsets used by Write stay
	// valid.
	m_transfer.start += n;
	g_perfmon.Put(GSPerfMon::Swizzle, n);
	s_transfer_n++;
	if (m_transfer.start >= m_transfer.total)
		m_live_env.TRXDIR.XDIR = 3;
}

void GSState::CheckWriteOverlap(bool write_side, bool read_side)
{
	// Callers pass (true, false) for an upload, (true, true) for a move and (false, true) for a
	// read-back. Each non-empty draw buffer is tested for a texture, frame or depth area that
	// meets the transfer, and a hit flushes the pending draws.
	const GIFRegBITBLTBUF& blit = m_live_env.BITBLTBUF;
	const GIFRegTRXPOS& pos = m_live_env.TRXPOS;
	const GIFRegTRXREG& reg = m_live_env.TRXREG;
	const int w = static_cast<int>(reg.RRW), h = static_cast<int>(reg.RRH);
	const GSVector4i dst(
		static_cast<int>(pos.DSAX), static_cast<int>(pos.DSAY), static_cast<int>(pos.DSAX) + w, static_cast<int>(pos.DSAY) + h);
	const GSVector4i src(
		static_cast<int>(pos.SSAX), static_cast<int>(pos.SSAY), static_cast<int>(pos.SSAX) + w, static_cast<int>(pos.SSAY) + h);
	const u32 dbp = static_cast<u32>(blit.DBP), dbw = static_cast<u32>(blit.DBW), dpsm = static_cast<u32>(blit.DPSM);
	const u32 sbp = static_cast<u32>(blit.SBP), sbw = static_cast<u32>(blit.SBW), spsm = static_cast<u32>(blit.SPSM);
	// The reason names the kind of transfer, and for an upload also the kind of buffer it met.
	const GSFlushReason frame_reason = write_side ? (read_side ? FLUSH_LOCAL_TO_LOCAL : FLUSH_UPLOAD_FRAME) : FLUSH_DOWNLOAD_FIFO;
	const GSFlushReason depth_reason =
		write_side ? (read_side ? FLUSH_LOCAL_TO_LOCAL : FLUSH_UPLOAD_ZBUFFER) : FLUSH_DOWNLOAD_FIFO;

	auto flush = [&](GSFlushReason reason)
	{
		// While a buffer is being filled, its dirty bits and rectangle live in members. They are
		// stored in its slot before the flush, and staged upload bytes are written out before the
		// draws.
		m_draw_buffers[m_draw_buffer_idx].dirty_regs = m_dirty_regs;
		m_draw_buffers[m_draw_buffer_idx].draw_rect = m_batch_rect;
		FlushWrite();
		FlushBuffers(false, true, reason);
		ResetDrawBufferIdx();
	};
	// A buffer at (bp, bw, psm) drawn over `rect` meets the transfer's destination or source.
	auto meets = [&](u32 bp, u32 bw, u32 psm, const GSVector4i& rect)
	{
		// An equal base counts as a meeting without a rectangle test, so it can flush where the
		// areas do not actually touch.
		if (write_side && (bp == dbp || GSLocalMemory::HasOverlap(dbp, dbw, dpsm, dst, bp, bw, psm, rect)))
			return true;
		if (read_side && (bp == sbp || GSLocalMemory::HasOverlap(sbp, sbw, spsm, src, bp, bw, psm, rect)))
			return true;
		return false;
	};

	for (int i = 0; i < m_draw_buffer_count; i++)
	{
		if (m_index_buffers[i].tail == 0)
			continue;
		// The buffer being filled has its environment, context and rectangle in live members; the
		// others use what was saved in their slots.
		const bool current = i == m_draw_buffer_idx;
		const GSDrawingEnvironment& env = current ? m_draw_env : m_draw_buffers[i].env;
		const int ctxt_no = current ? m_batch_context : m_draw_buffers[i].ctxt;
		const GSVector4i draw_rect = current ? m_batch_rect : m_draw_buffers[i].draw_rect;
		const GSDrawingContext& ctx = env.CTXT[ctxt_no & 1];

		// A transfer that just reads memory cannot change texels, so textures matter on the write
		// side alone.
		if (write_side && env.PRIM.TME)
		{
			const GIFRegTEX0& TEX0 = ctx.TEX0;
			const GIFRegCLAMP& CLAMP = ctx.CLAMP;
			// Gives the texel span a wrap mode can reach. Repeat and clamp use the full size;
			// region clamp runs from min to max. In region repeat, min is a mask and max the fixed
			// bits: min 15 and max 32 give 32 to 47.
			auto range = [](u32 wm, u32 size, u32 minv, u32 maxv, int& lo, int& hi)
			{
				if (wm <= 1)
				{
					lo = 0;
					hi = 1 << size;
				}
				else if (wm == 2)
				{
					lo = static_cast<int>(minv);
					hi = static_cast<int>(maxv);
				}
				else
				{
					lo = static_cast<int>(maxv);
					hi = static_cast<int>(maxv | minv);
				}
			};
			GSVector4i T;
			range(static_cast<u32>(CLAMP.WMS), static_cast<u32>(TEX0.TW), static_cast<u32>(CLAMP.MINU),
				static_cast<u32>(CLAMP.MAXU), T.x, T.z);
			range(static_cast<u32>(CLAMP.WMT), static_cast<u32>(TEX0.TH), static_cast<u32>(CLAMP.MINV),
				static_cast<u32>(CLAMP.MAXV), T.y, T.w);

			// Walking every index is costly, so it is kept for frames one page wide whose texture
			// span is wider than its buffer. With TBW 1 and TW 8, 256 texels exceed 64.
			if (ctx.FRAME.FBW == 1 && static_cast<u32>(T.z - T.x) > static_cast<u32>(TEX0.TBW) * 64)
			{
				// Narrow to the texels the batch's vertices reach.
				const GSVertexBuffer& vb = m_vertex_buffers[i];
				const GSIndexBuffer& ib = m_index_buffers[i];
				const float tw = static_cast<float>(1 << TEX0.TW), th = static_cast<float>(1 << TEX0.TH);
				// The bounds start reversed so that the first vertex sets both ends.
				int umin = 0x7FFFFFFF, umax = static_cast<int>(0x80000000u), vmin = umin, vmax = umax;
				for (u32 k = 0; k < ib.tail; k++)
				{
					const GSVertex& v = vb.buff[ib.buff[k]];
					int u, vv;
					if (m_active_prim->FST)
					{
						// Fixed-point UV drops its four fraction bits. In the other branch S / Q
						// is capped at 1.0 and scaled by the texture size: 0.5 on a 256-texel
						// width gives 128. SatInt absorbs a NaN or an infinity from the division.
						u = v.UV.U >> 4;
						vv = v.UV.V >> 4;
					}
					else
					{
						u = SatInt(std::round(std::min(v.ST.S / v.RGBAQ.Q, 1.0f) * tw));
						vv = SatInt(std::round(std::min(v.ST.T / v.RGBAQ.Q, 1.0f) * th));
					}
					umin = std::min(umin, u);
					umax = std::max(umax, u);
					vmin = std::min(vmin, vv);
					vmax = std::max(vmax, vv);
				}
				// std::clamp requires its low bound not to exceed its high one, which the reversed
				// starting values would violate.
				if (ib.tail != 0)
				{
					T.x = std::clamp(T.x, umin, umax);
					T.z = std::clamp(T.z, umin, umax);
					T.y = std::clamp(T.y, vmin, vmax);
					T.w = std::clamp(T.w, vmin, vmax);
				}
			}

			bool hit = GSLocalMemory::HasOverlap(
				dbp, dbw, dpsm, dst, static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW), static_cast<u32>(TEX0.PSM), T);
			const u32 mxl = static_cast<u32>(ctx.TEX1.MXL), mmin = static_cast<u32>(ctx.TEX1.MMIN);
			// Smaller levels are sampled just with a mipmapping filter, MMIN 2 to 5, and are
			// looked at when the base level did not already hit.
			if (!hit && mxl >= 1 && mxl <= 6 && mmin >= 2 && mmin <= 5)
			{
				const u64 m1 = RegBits(ctx.MIPTBP1), m2 = RegBits(ctx.MIPTBP2);
				for (u32 level = mxl; level >= 1 && !hit; level--)
				{
					// Each register holds three levels of 20 bits: a 14-bit base, then a 6-bit
					// width. Level 5 comes from MIPTBP2 with shift 20, so its base is in bits
					// 20-33 and its width in bits 34-39. The texel rectangle is halved once per
					// level.
					const u64 m = level <= 3 ? m1 : m2;
					const u32 shift = ((level - 1) % 3) * 20;
					const u32 tbp = static_cast<u32>((m >> shift) & 0x3FFF);
					const u32 tbw = static_cast<u32>((m >> (shift + 14)) & 0x3F);
					hit = GSLocalMemory::HasOverlap(
						dbp, dbw, dpsm, dst, tbp, tbw, static_cast<u32>(TEX0.PSM), T.sra32(static_cast<int>(level)));
				}
			}
			if (hit)
			{
				flush(FLUSH_UPLOAD_TEXTURE);
				continue;
			}
		}

		const u64 test = RegBits(ctx.TEST);
		// The low four bits are the alpha-test enable and its function; the value 1 means enabled
		// with NEVER, so every pixel fails and AFAIL decides what is still written. Values 0 and 2
		// leave the frame alone, and 2 alone still writes depth.
		const bool ate_never = (test & 0xF) == 1;
		const u32 afail = static_cast<u32>(ctx.TEST.AFAIL);
		const bool never_writes_frame = ate_never && (afail == 0 || afail == 2);
		// FBP counts pages of 32 blocks, while the transfer's bases count blocks: FBP 10 is block
		// 320.
		const u32 fbp = static_cast<u32>(ctx.FRAME.FBP) * 32, fbw = static_cast<u32>(ctx.FRAME.FBW);
		// The frame matters when the destination alpha test reads it, or when at least one bit
		// that the format stores is not masked off by FBMSK.
		const bool frame_matters = ctx.TEST.DATE ||
			(!never_writes_frame && (GSLocalMemory::m_psm[ctx.FRAME.PSM].frameMask & ~static_cast<u32>(ctx.FRAME.FBMSK)) != 0);
		if (frame_matters && meets(fbp, fbw, static_cast<u32>(ctx.FRAME.PSM), draw_rect))
		{
			flush(frame_reason);
			continue;
		}

		// Depth is read by the GEQUAL and GREATER tests. ALWAYS and NEVER do not depend on the
		// stored value.
		const bool zread = ctx.TEST.ZTE && (ctx.TEST.ZTST == 2 || ctx.TEST.ZTST == 3);
		const bool zwrite = !ctx.ZBUF.ZMSK && !(ate_never && afail != 2);
		// The depth buffer has no width field of its own and shares the frame's.
		if ((zread || zwrite) && meets(static_cast<u32>(ctx.ZBUF.ZBP) * 32, fbw, static_cast<u32>(ctx.ZBUF.PSM), draw_rect))
			flush(depth_reason);
	}

	if (write_side)
	{
		const u32 start = GSLocalMemory::GetStartBlockAddress(dbp, dbw, dpsm, dst);
		// The end is carried to the next page boundary: block 0x45 becomes 0x60. Palettes cached
		// from the overwritten range must be loaded again.
		const u32 end = (GSLocalMemory::GetEndBlockAddress(dbp, dbw, dpsm, dst) & ~0x1Fu) + 32;
		m_local_memory.m_clutCache.InvalidateRange(start, end, false);
	}
}

// ---------------------------------------------------------------------------------------------------
// Read-back

void GSState::InitReadFIFO(u8* mem, int qwc)
{
	static_cast<void>(mem);
	// A total other than 0 means that the image is already staged, so later calls for the same
	// transfer do not read it again. The caller's memory is not filled here; Read does that from
	// the staging buffer.
	if (qwc < 1 || m_transfer.total != 0 || m_live_env.TRXDIR.XDIR == 3)
		return;

	// Draws still pending on the source area have to land before the image is taken.
	CheckWriteOverlap(false, true);

	const GIFRegBITBLTBUF& blit = m_live_env.BITBLTBUF;
	const GIFRegTRXPOS& pos = m_live_env.TRXPOS;
	const GIFRegTRXREG& reg = m_live_env.TRXREG;
	if (m_transfer.total == 0)
		m_transfer.total =
			static_cast<s32>(TransferSize(static_cast<u32>(reg.RRW), static_cast<u32>(reg.RRH), static_cast<u32>(blit.SPSM)));
	if (m_transfer.end >= m_transfer.total)
		return;

	const GSVector4i r(static_cast<int>(pos.SSAX), static_cast<int>(pos.SSAY), static_cast<int>(pos.SSAX + reg.RRW),
		static_cast<int>(pos.SSAY + reg.RRH));
	if (m_transfer.x == r.x && m_transfer.y == r.y)
		InvalidateLocalMem(blit, r, false);

	// The whole image is staged at once, whatever qwc asks for, and Read hands it out in pieces.
	GSLocalMemory::m_readImageX(m_local_memory, m_transfer.x, m_transfer.y, m_transfer.buffer, m_transfer.total, blit, pos, reg);
}

void GSState::Read(u8* mem, int len)
{
	// A total of 0 means that InitReadFIFO has not staged an image, so there is nothing to copy.
	if (len < 1 || m_transfer.total == 0 || m_live_env.TRXDIR.XDIR == 3)
		return;

	CheckWriteOverlap(false, true);
	if (m_transfer.total == 0)
	{
		const GIFRegTRXREG& reg = m_live_env.TRXREG;
		m_transfer.total = static_cast<s32>(
			TransferSize(static_cast<u32>(reg.RRW), static_cast<u32>(reg.RRH), static_cast<u32>(m_live_env.BITBLTBUF.SPSM)));
	}

	// A request past the end is cut short, and the rest of the caller's memory is left as it was.
	const int n = std::min(len, m_transfer.total - m_transfer.end);
	if (n < 1)
		return;
	std::memcpy(mem, m_transfer.buffer + m_transfer.end, static_cast<size_t>(n));
	m_transfer.end += n;
	// Handing out the last byte closes the transfer.
	if (m_transfer.end >= m_transfer.total)
		m_live_env.TRXDIR.XDIR = 3;
}

void GSState::ReadFIFO(u8* mem, int qwc)
{
	// The count is in quadwords of 16 bytes.
	Read(mem, qwc * 16);
	if (m_gs_dump)
		m_gs_dump->ReadFIFO(static_cast<u32>(qwc));
}

bool GSState::JxoReadLocalMemoryChecked(u8* mem, u32 len, GIFRegBITBLTBUF BITBLTBUF, GIFRegTRXPOS TRXPOS, GIFRegTRXREG TRXREG)
{
	if (!mem || len == 0)
		return false;
	// A host-bound transfer must already be active: this function continues it and does not start
	// one.
	if (m_live_env.TRXDIR.XDIR != 1 || m_transfer.write)
		return false;

	// The masks keep the defined fields, so differences in unused register bits do not cause a
	// refusal.
	constexpr u64 blit_mask = 0x3F3F3FFF3F3F3FFFull;
	constexpr u64 pos_mask = 0x1FFF07FF07FF07FFull;
	constexpr u64 reg_mask = 0x00000FFF00000FFFull;
	const u64 b = RegBits(BITBLTBUF) & blit_mask, p = RegBits(TRXPOS) & pos_mask, g = RegBits(TRXREG) & reg_mask;
	if (b != (m_transfer.blit & blit_mask) || p != (m_transfer.pos & pos_mask) || g != (m_transfer.reg & reg_mask))
		return false;
	// The live registers have to agree as well as the saved record, because InitReadFIFO takes its
	// parameters from them.
	if (b != (RegBits(m_live_env.BITBLTBUF) & blit_mask) || p != (RegBits(m_live_env.TRXPOS) & pos_mask) ||
		g != (RegBits(m_live_env.TRXREG) & reg_mask))
		return false;

	const u32 spsm = static_cast<u32>(BITBLTBUF.SPSM);
	const u32 trbpp = GSLocalMemory::m_psm[spsm].transferBitsPerPixel;
	if (spsm == 0x14 || TRXREG.RRW == 0 || TRXREG.RRH == 0 || trbpp == 0)
		return false;
	const u64 bits = static_cast<u64>(TRXREG.RRW) * TRXREG.RRH * trbpp;
	// 0x2000000 bits are 4 MiB, the size of GS local memory.
	if (bits < 1 || bits > 0x2000000)
		return false;
	const s64 size = static_cast<s64>((bits + 7) / 8);

	s64 offset;
	if (m_transfer.total != 0)
	{
		// For a read already staged, the total must equal the size worked out here and the
		// position must lie inside the image. A total capped by TransferSize would not match and
		// is refused.
		if (m_transfer.total != size || m_transfer.start != 0 || m_transfer.end < 0 || m_transfer.end >= m_transfer.total)
			return false;
		offset = m_transfer.end;
	}
	else
	{
		// For a read not yet staged, the record must still stand at its origin with nothing
		// consumed.
		if (m_transfer.start != 0 || m_transfer.end != 0 || m_transfer.w != static_cast<s32>(TRXREG.RRW) ||
			m_transfer.h != static_cast<s32>(TRXREG.RRH) || m_transfer.x != static_cast<s32>(TRXPOS.SSAX) ||
			m_transfer.y != static_cast<s32>(TRXPOS.SSAY))
			return false;
		offset = 0;
	}

	if (size - offset < static_cast<s64>(len))
		return false;
	// The FIFO moves whole quadwords, so an odd length is accepted just for the final piece. With
	// size 40 and offset 32, a length of 8 asks for one quadword and Read cuts it to 8 bytes;
	// earlier in the image it would have copied 16.
	if (len % 16 != 0 && size - offset != static_cast<s64>(len))
		return false;

	const int qwc = static_cast<int>((len + 15) / 16);
	InitReadFIFO(mem, qwc);
	ReadFIFO(mem, qwc);

	// Success is judged by the result: the position moved by exactly len, and the transfer closed
	// if that was the last piece or stayed open if it was not.
	if (m_transfer.end != offset + static_cast<s64>(len))
		return false;
	if (offset + static_cast<s64>(len) == size)
		return m_live_env.TRXDIR.XDIR == 3;
	return m_live_env.TRXDIR.XDIR == 1;
}

void GSState::ReadLocalMemoryUnsync(u8* mem, int qwc, GIFRegBITBLTBUF BITBLTBUF, GIFRegTRXPOS TRXPOS, GIFRegTRXREG TRXREG)
{
	// Its own record: the image the arguments describe is read out once and handed out in pieces
	// across calls, never past its end, and without touching the guest's transfer in progress.
	const u32 size = TransferSize(static_cast<u32>(TRXREG.RRW), static_cast<u32>(TRXREG.RRH), static_cast<u32>(BITBLTBUF.SPSM));
	const u64 key[3] = {RegBits(BITBLTBUF), RegBits(TRXPOS), RegBits(TRXREG)};
	if (qwc < 1 || size == 0)
		return;
	// A different request, or one whose image is used up, reads memory afresh. For a 40-byte image
	// and two quadwords per call, the calls give 32 bytes, then 8, then start over. Pending draws
	// are not flushed first, so their output may be absent.
	if (std::memcmp(key, m_unsync_read.key, sizeof(key)) != 0 || m_unsync_read.offset >= m_unsync_read.data.size())
	{
		std::memcpy(m_unsync_read.key, key, sizeof(key));
		m_unsync_read.data.assign(size, 0);
		m_unsync_read.offset = 0;
		// Local copies serve as the read position, so the one in m_transfer is not disturbed.
		int x = static_cast<int>(TRXPOS.SSAX), y = static_cast<int>(TRXPOS.SSAY);
		GSLocalMemory::m_readImageX(
			m_local_memory, x, y, m_unsync_read.data.data(), static_cast<int>(size), BITBLTBUF, TRXPOS, TRXREG);
	}
	const size_t n = std::min(static_cast<size_t>(qwc) * 16, m_unsync_read.data.size() - m_unsync_read.offset);
	std::memcpy(mem, m_unsync_read.data.data() + m_unsync_read.offset, n);
	m_unsync_read.offset += n;
}

// ---------------------------------------------------------------------------------------------------
// Local-to-local moves

void GSState::Move()
{
	// Counted before the direction test, so a call that finds no active transfer still raises the
	// number.
	s_transfer_n++;
	if (m_live_env.TRXDIR.XDIR == 3)
		return;

	const GIFRegBITBLTBUF& blit = m_live_env.BITBLTBUF;
	const GIFRegTRXPOS& pos = m_live_env.TRXPOS;
	const int w = static_cast<int>(m_live_env.TRXREG.RRW), h = static_cast<int>(m_live_env.TRXREG.RRH);
	const int sx = static_cast<int>(pos.SSAX), sy = static_cast<int>(pos.SSAY);
	const int dx = static_cast<int>(pos.DSAX), dy = static_cast<int>(pos.DSAY);
	const GSVector4i src(sx, sy, sx + w, sy + h);
	const GSVector4i dst(dx, dy, dx + w, dy + h);

	InvalidateLocalMem(blit, src, false);
	InvalidateVideoMem(blit, dst);

	// Overlap is recognised just for equal base pointers with crossing rectangles. It matters
	// because pixels are copied one by one, and a wrong order would read pixels the move has
	// already replaced.
	const bool overlap = blit.SBP == blit.DBP && !src.rintersect(dst).rempty();
	// A bottom-up request is dropped when the source lies at or below an overlapping destination.
	// Moving 8 rows from 8 to 4 bottom-up would write row 11 before it is read as the source of
	// row 7. Columns follow the same rule.
	bool rows_up = pos.DIRY && !(overlap && sy >= dy);
	const bool cols_left = pos.DIRX && !(overlap && sx >= dx);

	s_last_transfer_draw_n = s_n;
	RecordUpload(blit, dst, 1);

	bool row_reverse = false;
	if (overlap && !cols_left)
	{
		const GSVector2i ps = GSLocalMemory::m_psm[blit.DPSM].pageSize;
		// A destination starting lower in the source's own page turns the copy bottom-up. With
		// 32-row pages and sy = 4, dy = 10 reverses the rows, but dy = 40 lies past the page and
		// does not. The column test below works alike.
		if (sy < dy && dy < (sy / ps.y) * ps.y + ps.y)
			rows_up = true;
		if (sx < dx && dx < (sx / ps.x) * ps.x + ps.x)
			row_reverse = true;
	}
	const bool x_reverse = cols_left || row_reverse;

	const GSLocalMemory::GSPsmEntry& spe = GSLocalMemory::m_psm[blit.SPSM];
	const GSLocalMemory::GSPsmEntry& dpe = GSLocalMemory::m_psm[blit.DPSM];
	const u32 sbp = static_cast<u32>(blit.SBP), sbw = static_cast<u32>(blit.SBW);
	const u32 dbp = static_cast<u32>(blit.DBP), dbw = static_cast<u32>(blit.DBW);
	GSLocalMemory& mem = m_local_memory;

	auto run = [&](auto&& copy)
	{
		for (int j = 0; j < h; j++)
		{
			const int yo = rows_up ? h - 1 - j : j;
			for (int i = 0; i < w; i++)
			{
				const int xo = x_reverse ? w - 1 - i : i;
				// Each side is addressed with its own format, base and width, while the offsets
				// are shared, so source and destination pixels stay paired in either direction.
				copy(spe.swizzle.pa(sx + xo, sy + yo, sbp, sbw), dpe.swizzle.pa(dx + xo, dy + yo, dbp, dbw));
			}
		}
	};

	const u32 sbits = spe.transferBitsPerPixel, dbits = dpe.transferBitsPerPixel;
	u32* const vm32 = mem.vm32();
	u16* const vm16 = mem.vm16();
	u8* const vm8 = mem.vm8();
	// The masks wrap an address past the end of local memory back to its start, one for each unit
	// size.
	constexpr u32 m32 = GSLocalMemory::m_vmsize / 4 - 1, m16 = GSLocalMemory::m_vmsize / 2 - 1, m8 = GSLocalMemory::m_vmsize - 1;
	if (sbits >= 16 && sbits == dbits)
	{
		// Formats of equal size are copied as raw units. In 24-bit formats the top byte of the
		// word is not part of the pixel and is kept: 0xBB445566 over 0xAA112233 gives 0xAA445566.
		if (sbits == 32)
			run([&](u32 s, u32 d) { vm32[d & m32] = vm32[s & m32]; });
		else if (sbits == 24)
			run([&](u32 s, u32 d) { vm32[d & m32] = (vm32[d & m32] & 0xFF000000u) | (vm32[s & m32] & 0x00FFFFFFu); });
		else
			run([&](u32 s, u32 d) { vm16[d & m16] = vm16[s & m16]; });
	}
	else if (blit.SPSM == 0x14 && blit.DPSM == 0x14)
	{
		// Addresses here count 4-bit units, two per byte, so the wrap mask covers twice the byte
		// range.
		run([&](u32 s, u32 d) { mem.WritePixel4(d & (m8 * 2 + 1), mem.ReadPixel4(s & (m8 * 2 + 1))); });
	}
	else if (blit.SPSM == 0x13 && blit.DPSM == 0x13)
	{
		run([&](u32 s, u32 d) { vm8[d & m8] = vm8[s & m8]; });
	}
	else
	{
		// Other format pairs go through per-pixel read and write functions. If either format lacks
		// its function, nothing is copied, but the transfer still ends.
		const GSLocalMemory::readPixelAddrFn rd = spe.readPixelAddr;
		const GSLocalMemory::writePixelAddrFn wr = dpe.writePixelAddr;
		if (rd && wr)
			run([&](u32 s, u32 d) { (mem.*wr)(d, (mem.*rd)(s)); });
	}

	// The move is complete, so a further Move or Write does nothing until TRXDIR is written again.
	m_live_env.TRXDIR.XDIR = 3;
}
