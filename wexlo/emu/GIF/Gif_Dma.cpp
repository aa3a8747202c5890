// GIF DMA (channel 2): normal and chain transfers into path 3 or the GIF FIFO, the stall drain, the
// channel's events, its MFIFO drain of the ring the scratchpad channel fills, and its save-state
// section "GIFdma".
#include "wexlo/emu/GIF/Gif_Unit.h"

#include "common/Console.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/vtlb.h"

#include <algorithm>

namespace
{
	constexpr u32 kGifCtrlPse = 1u << 3;
	constexpr u32 kChcrTie = 1u << 7;
	constexpr u32 kDmacStatSis = 13; // stall interrupt

	DMACh& Ch()
	{
		return dmacCh(DMAC_CH_GIF);
	}
	bool Paused()
	{
		return (HwRead32At(GIF_CTRL) & kGifCtrlPse) != 0;
	}
	// DMAC_CTRL bits 6-7 name the stall-drain channel; 2 is the GIF.
	bool GifDrainsStall()
	{
		return ((HwRead32At(DMAC_CTRL) >> 6) & 3) == 2;
	}
	u32 StallAddress()
	{
		return HwRead32At(DMAC_STADR) & 0x7FFFFFFFu;
	}
	bool TieIrq(const DMACh& ch, const tDMA_TAG& tag)
	{
		return (ch.chcr & kChcrTie) && tag.IRQ();
	}
	// A guest chain of tags that move nothing can be endless (a NEXT that names itself). A step reads
	// at most this many and goes on at its next event, so that the EE keeps running and can stop it.
	constexpr u32 kMaxEmptyTagsPerStep = 4096;

	void Stall(EE_EventType n)
	{
		CPU_SET_DMASTALL(n, true);
	}

	u32 RingBase()
	{
		return HwRead32At(DMAC_RBOR) & 0x7FFFFFFFu;
	}
	u32 RingMask()
	{
		return HwRead32At(DMAC_RBSR) & 0x7FFFFFFFu;
	}
	u32 RingWrap(u32 addr)
	{
		return RingBase() + (addr & RingMask());
	}
	bool InRing(u32 addr)
	{
		const u32 base = RingBase();
		return addr >= base && addr < base + RingMask() + 16;
	}
	// Bytes from `from` up to the ring's fill point (the scratchpad channel's MADR), around the ring.
	u32 RingBytesTo(u32 from)
	{
		const u32 fill = dmacCh(DMAC_CH_FROM_SPR).madr;
		return (fill - from) & RingMask();
	}

	u32 BurstSize(u32 qwc)
	{
		if (!(HwRead32At(GIF_STAT) & GIF_STAT_IMT))
			return qwc > 8 ? qwc - 8 : qwc;
		return qwc <= 64 ? std::min<u32>(qwc, 8) : static_cast<u32>(qwc * 0.5);
	}
} // namespace

u32 WRITERING_DMA(const u32* data, u32 qwc)
{
	const u32 burst = BurstSize(qwc);
	const bool fifo = EmuConfig.Gamefixes.GIFFIFOHack && (!gifUnit.CanDoPath3() || burst < 8 || gif_fifo.fill_qw);
	u32 consumed = 0;
	if (fifo)
	{
		consumed = static_cast<u32>(gif_fifo.write_fifo(data, static_cast<int>(qwc)));
	}
	else if (gifUnit.CanDoPath3())
	{
		gifUnit.last_kind = GIF_KIND_DMA;
		gifUnit.gifPath[GIF_PATH_3].CopyGSPacketData(reinterpret_cast<const u8*>(data), burst * 16);
		const u32 back = std::min(gifUnit.Execute(true, false), burst * 16) / 16;
		consumed = burst - back;
	}
	else if (!gifUnit.Path3Masked() || gifUnit.gifPath[GIF_PATH_3].MidPacket())
	{
		HwWrite32At(GIF_STAT, HwRead32At(GIF_STAT) | GIF_STAT_P3Q);
	}
	DMACh& ch = Ch();
	if (ch.str())
	{
		ch.madr += consumed * 16;
		ch.qwc -= consumed;
		hwDmacSrcTadrInc(ch);
	}
	else
	{
		Console.Error("incGifAddr() Error!");
	}
	return consumed;
}

// One step of the channel.
void GIFdma()
{
	DMACh& ch = Ch();
	if (ch.qwc == 0 && gif.chain_done)
	{
		gif.held_cycles = 0;
		GifScheduleEvent(16);
		return;
	}
	gif.burst_cycles = gif.held_cycles;
	if (Paused())
	{
		Console.WriteLn("Gif dma paused by PSE bit.");
		GifScheduleEvent(16);
		Stall(DMAC_GIF);
		return;
	}
	if (GifDrainsStall() && gif.held_cycles)
	{
		if (StallAddress() < ch.madr + ch.qwc * 16)
		{
			GifScheduleEvent(4);
			Stall(DMAC_GIF);
			gif.burst_cycles = 0;
			return;
		}
		gif.held_cycles = 0;
		ch.qwc = 0;
	}
	if (ch.mod() == 1 && ch.qwc == 0 && !gif.chain_done)
	{
		u32 tags = 0;
		do
		{
			if (tags++ == kMaxEmptyTagsPerStep)
			{
				GifScheduleEvent(static_cast<s32>(gif.burst_cycles));
				GifUpdateStallFlag();
				return;
			}
			tDMA_TAG* const tag = ch.DMAtransfer(ch.tadr, DMAC_CH_GIF);
			if (!ch.transfer("Gif", tag))
				return;
			ch.madr = tag->addr;
			gif.burst_cycles += 2;
			gif.chain_done = hwDmacSrcChainWithStack(ch, static_cast<int>(tag->ID()));
			if (tag->ID() == TAG_REFS && GifDrainsStall() && ch.madr + ch.qwc * 16 > StallAddress())
			{
				gif.held_cycles = gif.burst_cycles;
				ch.tadr -= 16;
				ch.qwc = 0;
				hwDmacIrq(kDmacStatSis);
				GifScheduleEvent(128);
				return;
			}
			if (TieIrq(ch, *tag))
				gif.chain_done = 1;
		} while (ch.qwc == 0 && !gif.chain_done);
	}
	else if (ch.mod() == 0 && GifDrainsStall())
	{
		Console.Warning("GIF DMA Stall in Normal mode not implemented - Report which game to WEXLO Team");
	}
	if (ch.qwc)
	{
		u32 bytes;
		const u8* const src = dmaGetAddr(ch.madr, false, bytes);
		if (!src)
		{
			Console.Error("Hackfix - NULL GIFchain");
			ch.madr += ch.qwc * 16;
			ch.qwc = 0;
		}
		else
		{
			// No further than the host block holds: the rest resolves its address again next time.
			const u32 consumed = WRITERING_DMA(reinterpret_cast<const u32*>(src), std::min(ch.qwc, bytes / 16));
			// A burst that found no room still costs the time of four quadwords before the retry.
			gif.burst_cycles += consumed ? consumed * 2 : 8;
		}
	}
	const bool fifo_waits = gifUnit.Path3Masked() && !gifUnit.gifPath[GIF_PATH_3].MidPacket() && gif_fifo.fill_qw == 16;
	if (!fifo_waits)
		GifScheduleEvent(static_cast<s32>(std::max<u32>(gif.burst_cycles, 2)));
	GifUpdateStallFlag();
}

void dmaGIF()
{
	DMACh& ch = Ch();
	gif.chain_done = 0;
	CPU_SET_DMASTALL(DMAC_GIF, false);
	if (ch.mod() == 0)
		gif.chain_done = 1;
	else if (ch.mod() == 1 && ch.qwc)
	{
		tDMA_TAG last;
		last._u32 = ch.chcr;
		last.addr = 0;
		if (last.ID() == TAG_REFE || last.ID() == TAG_END || TieIrq(ch, last))
			gif.chain_done = 1;
	}
	gifInterrupt();
}

namespace
{
	// The queued-SIGNAL and FIFO part of both events; true when the step ends there.
	bool SignalAndFifo(EE_EventType n)
	{
		if (gifUnit.held_signal.held)
		{
			GifScheduleEvent(128);
			Stall(n);
			if (gif_fifo.fill_qw == 16)
				return true;
		}
		if (gif_fifo.fill_qw)
		{
			const int drained = gif_fifo.read_fifo();
			if (drained)
				GifScheduleEvent(2 * drained);
			CheckPaths();
			if (drained || (gif_fifo.fill_qw == 16 && !gifUnit.CanDoPath3()))
			{
				GifUpdateStallFlag();
				return true;
			}
		}
		return false;
	}

	void Finish()
	{
		DMACh& ch = Ch();
		ch.chcr &= ~CHCR_STR;
		GifUpdateFifoCount();
		hwDmacIrq(DMAC_CH_GIF);
		if (gif_fifo.fill_qw)
			GifScheduleEvent(16);
	}
} // namespace

void gifInterrupt()
{
	DMACh& ch = Ch();
	GifReleasePath3();
	const Gif_Path& path3 = gifUnit.gifPath[GIF_PATH_3];
	if (path3.pstate == GIF_PATH_IDLE && (HwRead32At(VIF1_STAT) & VIF1_STAT_VGW))
	{
		if (!((cpuRegs.pendingEvents >> DMAC_VIF1) & 1))
			CPU_INT(DMAC_VIF1, 1);
		if (!gifUnit.Path3Masked() || path3.MidPacket() || ch.qwc == 0)
			GifScheduleEvent(16);
		GifUpdateStallFlag();
		return;
	}
	if (dmacMFD() == MFD_GIF)
	{
		gifMFIFOInterrupt();
		return;
	}
	if (SignalAndFifo(DMAC_GIF))
		return;
	if (!ch.str())
		return;
	if (ch.qwc == 0 && gif.chain_done)
	{
		gif.burst_cycles = 0;
		Finish();
	}
	else if (HwRead32At(DMAC_CTRL) & DMAC_CTRL_DMAE)
	{
		GIFdma();
	}
	else
	{
		Console.WriteLn("gs dma masked, re-scheduling...");
		GifScheduleEvent(64);
		Stall(DMAC_GIF);
	}
}

// ---- MFIFO ---------------------------------------------------------------------------------------

namespace
{
	// The quadwords from `addr` on, up to `qwc`, whose host bytes follow one another: the memory map
	// can show a small block several times over (VU0's data memory), and a read runs on from the
	// first page's host address only as far as the following pages continue it.
	u32 HostRun(u32 addr, u32 qwc)
	{
		const u8* const first = vtlb_GetPhyPtr(addr);
		if (!first)
			return 0;
		const u32 wanted = qwc * 16;
		u32 bytes = vtlb_private::VTLB_PAGE_SIZE - (addr & vtlb_private::VTLB_PAGE_MASK);
		while (bytes < wanted && vtlb_GetPhyPtr(addr + bytes) == first + bytes)
			bytes += vtlb_private::VTLB_PAGE_SIZE;
		return std::min(qwc, bytes / 16);
	}

	// Sends `qwc` quadwords of the ring from MADR on, wrapping at its end; the ring counts as empty
	// when less than a quadword lies up to its fill point.
	void SendFromRing()
	{
		DMACh& ch = Ch();
		const u32 avail = RingBytesTo(ch.madr) / 16;
		if (avail == 0)
		{
			gif.ring_state = 0x10;
			gif.ring_cycles += 4;
			return;
		}
		const u32 n = std::min<u32>(ch.qwc, avail);
		const u32 to_end = (RingBase() + RingMask() + 16 - ch.madr) / 16;
		const u32 first = std::min(n, to_end);
		// A piece that stops short of the ring's end goes on at the next step.
		const u32 piece = HostRun(ch.madr, first);
		u32 sent = 0;
		if (piece)
			sent = WRITERING_DMA(reinterpret_cast<const u32*>(vtlb_GetPhyPtr(ch.madr)), piece);
		if (piece == first && sent == first && n > first)
		{
			ch.madr = RingBase();
			if (const u32 rest = HostRun(ch.madr, n - first))
				sent += WRITERING_DMA(reinterpret_cast<const u32*>(vtlb_GetPhyPtr(ch.madr)), rest);
		}
		gif.ring_cycles += sent * 2;
		ch.madr = RingWrap(ch.madr);
		ch.tadr = RingWrap(ch.tadr);
	}
} // namespace

void mfifoGIFtransfer()
{
	DMACh& ch = Ch();
	gif.ring_cycles = 0;
	if (Paused())
	{
		Console.WriteLn("Gif MFIFO dma paused by PSE bit.");
		CPU_INT(DMAC_MFIFO_GIF, 16);
		Stall(DMAC_MFIFO_GIF);
		return;
	}
	if (ch.qwc == 0)
	{
		ch.tadr = RingWrap(ch.tadr);
		if (RingBytesTo(ch.tadr) < 16)
		{
			gif.ring_state = 0x10;
			GifScheduleEvent(4);
			Stall(DMAC_MFIFO_GIF);
			return;
		}
		tDMA_TAG* const tag = reinterpret_cast<tDMA_TAG*>(dmaGetAddr(ch.tadr, false));
		if (!ch.transfer("Gif MFIFO", tag))
			return;
		HwWrite32At(GIF_STAT, (HwRead32At(GIF_STAT) & ~GIF_STAT_FQC) | (std::min<u32>(ch.qwc, 16) << GIF_STAT_FQC_SHIFT));
		gif.ring_cycles += 2;
		ch.madr = tag->addr;
		const u32 id = tag->ID();
		gif.chain_done = hwDmacSrcChainWithStack(ch, static_cast<int>(id));
		if (id == TAG_REFS && GifDrainsStall())
			Console.Warning("GIF MFIFO DMA Stall not implemented - Report which game to WEXLO Team");
		if (id == TAG_CNT || id == TAG_NEXT || id == TAG_CALL || id == TAG_RET || id == TAG_END)
			ch.madr = RingWrap(ch.madr);
		if (TieIrq(ch, *tag))
			gif.chain_done = 1;
		if (ch.qwc == 0)
			gif.ring_cycles += 4;
	}
	if (ch.qwc)
	{
		if (InRing(ch.madr))
		{
			SendFromRing();
		}
		else if (u32 bytes; const u8* src = dmaGetAddr(ch.madr, false, bytes))
		{
			gif.ring_cycles += WRITERING_DMA(reinterpret_cast<const u32*>(src), std::min(ch.qwc, bytes / 16)) * 2;
		}
		else
		{
			Console.Error("Hackfix - NULL GIFchain");
			ch.madr += ch.qwc * 16;
			ch.qwc = 0;
		}
	}
	CPU_INT(DMAC_MFIFO_GIF, static_cast<s32>(std::max<u32>(gif.ring_cycles, 2)));
}

void gifMFIFOInterrupt()
{
	DMACh& ch = Ch();
	gif.ring_cycles = 0;
	if (dmacMFD() != MFD_GIF)
	{
		Console.WriteLn("GIF Leaving MFIFO - Report if any errors");
		gifInterrupt();
		return;
	}
	GifReleasePath3();
	if (SignalAndFifo(DMAC_MFIFO_GIF))
		return;
	if (!ch.str())
		return;
	const bool remains = ch.qwc || !gif.chain_done;
	if (dmacCh(DMAC_CH_FROM_SPR).madr == ch.tadr || gif.ring_state == 0x10)
	{
		// The ring ran dry: hwMFIFOResume restarts the drain once the scratchpad channel adds data.
		gif.ring_state = 0x10;
		FireMFIFOEmpty();
		if (remains)
			return;
	}
	if (remains)
	{
		mfifoGIFtransfer();
		const bool busy = !gifUnit.Path3Masked() || gifUnit.gifPath[GIF_PATH_3].MidPacket();
		CPU_SET_DMASTALL(DMAC_MFIFO_GIF, busy ? !gifUnit.CanDoPath3() : true);
		return;
	}
	gif.ring_state = 0;
	ch.chcr &= ~CHCR_STR;
	hwDmacIrq(DMAC_CH_GIF);
	CPU_SET_DMASTALL(DMAC_MFIFO_GIF, false);
	if (gif_fifo.fill_qw)
		GifScheduleEvent(16);
}

bool SaveStateBase::gifDmaFreeze()
{
	if (!FreezeTag("GIFdma"))
		return false;
	// Loaded into copies: a count past the FIFO would index beyond its data.
	GIF_DMAState state = gif;
	GIF_Fifo fifo = gif_fifo;
	Freeze(state);
	Freeze(fifo);
	if (!IsOkay())
		return false;
	if (IsLoading())
	{
		if (fifo.fill_qw > 16)
		{
			Console.Error("Savestate data corruption detected in the GIF FIFO (%u quadwords)", fifo.fill_qw);
			m_error = true;
			return false;
		}
		gif = state;
		gif_fifo = fifo;
	}
	return true;
}
