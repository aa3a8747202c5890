// The IPU's DMA channels and their EE events.
#include "wexlo/emu/IPU/IPUdma.h"

#include "common/Console.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IPU/IPU.h"

#include <algorithm>

namespace
{
	constexpr u32 CHCR_TTE = 1u << 6;
	constexpr u32 CHCR_TIE = 1u << 7;
	constexpr u32 CHCR_TAG_IRQ = 1u << 31;
	constexpr u32 kCyclesPerQuadword = 2;

	DMACh& ipu0ch()
	{
		return dmacCh(DMAC_CH_FROM_IPU);
	}
	DMACh& ipu1ch()
	{
		return dmacCh(DMAC_CH_TO_IPU);
	}

	void IntUnlessPending(EE_EventType n, u32 cycles)
	{
		if (!(cpuRegs.pendingEvents & (1u << n)))
			CPU_INT(n, static_cast<s32>(cycles));
	}

	void Park()
	{
		cpuRegs.eventDelay[DMAC_TO_IPU] = IPU1_PARKED;
		CPU_SET_DMASTALL(DMAC_TO_IPU, true);
	}

	// The DMA controller's stall source is the from-IPU channel: its address follows MADR.
	void UpdateStallAddress(u32 madr)
	{
		if (((HwRead32At(DMAC_CTRL) >> 4) & 3) != 3)
			return;
		HwWrite32At(DMAC_STADR, (HwRead32At(DMAC_STADR) & 0x80000000u) | (madr & 0x7fffffffu));
	}

	// How many of `qwc` quadwords from `madr` lie in the block dmaGetAddr gives for it: main RAM ends
	// and the scratchpad's address wraps where the host block ends; the zero areas take anything.
	u32 QuadwordsInBlock(u32 madr, u32 qwc)
	{
		const u32 a = madr & 0x1FFFFFF0u;
		if (!(madr & 0x80000000u) && a < Ps2MemSize::ExposedRam)
			return std::min(qwc, (Ps2MemSize::ExposedRam - a) / 16);
		if (madr & 0x90000000u)
			return std::min(qwc, (Ps2MemSize::Scratch - (madr & 0x3FF0)) / 16);
		return qwc;
	}

	// Reads the next tag of the chain; false when the tag address maps to nothing (the transfer
	// reports the bus error).
	bool ReadTag(DMACh& ch)
	{
		if (IPU1Status.dma_finished)
			DevCon.Warning("IPU1 DMA Somehow reading tag when finished??");
		const tDMA_TAG* tag = reinterpret_cast<const tDMA_TAG*>(dmaGetAddr(ch.tadr, false));
		if (!ch.transfer("IPU1", tag))
			return false;
		ch.madr = tag->addr;
		if (ch.chcr & CHCR_TTE)
			DevCon.Warning("TTE?");
		IPU1Status.dma_finished = hwDmacSrcChain(ch, static_cast<int>(tag->ID()));
		if ((ch.chcr & CHCR_TIE) && tag->IRQ())
			IPU1Status.dma_finished = true;
		if (ch.qwc)
			IPU1Status.in_progress = true;
		return true;
	}

	// Moves what the input FIFO has room for from MADR; the count moved.
	u32 MoveTagData(DMACh& ch)
	{
		const u8* src = dmaGetAddr(ch.madr, false);
		if (!src)
		{
			Console.Error("ipu1dma NULL!");
			return 0;
		}
		const int moved =
			ipu_fifo.in.write(reinterpret_cast<const u32*>(src), static_cast<int>(QuadwordsInBlock(ch.madr, ch.qwc)));
		ch.madr += 16 * moved;
		ch.qwc -= moved;
		hwDmacSrcTadrInc(ch);
		if (ch.qwc == 0)
			IPU1Status.in_progress = false;
		return static_cast<u32>(moved);
	}
} // namespace

// ---- to-IPU -------------------------------------------------------------------------------------

void dmaIPU1()
{
	DMACh& ch = ipu1ch();
	CPU_SET_DMASTALL(DMAC_TO_IPU, false);
	if (ch.mod() == 1)
	{
		if (ch.qwc == 0)
		{
			IPU1Status.in_progress = false;
			IPU1Status.dma_finished = false;
		}
		else
		{
			const u32 id = (ch.chcr >> 28) & 7;
			IPU1Status.in_progress = true;
			IPU1Status.dma_finished = id == TAG_REFE || id == TAG_END || ((ch.chcr & CHCR_TIE) && (ch.chcr & CHCR_TAG_IRQ));
		}
	}
	else
	{
		IPU1Status.in_progress = true;
		IPU1Status.dma_finished = true;
	}
	IPU1dma();
}

void IPU1dma()
{
	DMACh& ch = ipu1ch();
	if (!ch.str() || ch.mod() == 2)
	{
		DevCon.Warning("IPU1 running when IPU1 DMA disabled! CHCR %x QWC %x", ch.chcr, ch.qwc);
		CPU_SET_DMASTALL(DMAC_TO_IPU, true);
		return;
	}
	if (!IPUCoreStatus.data_requested)
	{
		Park();
		if (IPUCoreStatus.waiting_on_input)
		{
			IPUCoreStatus.waiting_on_input = false;
			IntUnlessPending(IPU_PROCESS, 8);
		}
		return;
	}

	u32 tag = 0;
	if (!IPU1Status.in_progress)
	{
		if (!ReadTag(ch))
			return;
		tag = 1;
	}
	const u32 moved = IPU1Status.in_progress ? MoveTagData(ch) : 0;

	u32 cost;
	if (moved == 0 || (IPU1Status.dma_finished && !IPU1Status.in_progress))
	{
		cost = std::max(moved, 4u) + tag;
		IntUnlessPending(DMAC_TO_IPU, cost * kCyclesPerQuadword);
	}
	else
	{
		// More to come: the channel waits until the input FIFO asks.
		Park();
		cost = moved;
	}
	if (IPUCoreStatus.waiting_on_input && g_BP.IFC >= 1)
	{
		IPUCoreStatus.waiting_on_input = false;
		IntUnlessPending(IPU_PROCESS, cost * kCyclesPerQuadword);
	}
}

void ipu1Interrupt()
{
	if (IPU1Status.dma_finished && !IPU1Status.in_progress)
	{
		ipu1ch().chcr &= ~CHCR_STR;
		hwDmacIrq(DMAC_CH_TO_IPU);
		CPU_SET_DMASTALL(DMAC_TO_IPU, false);
		return;
	}
	IPU1dma();
}

// ---- from-IPU -----------------------------------------------------------------------------------

void dmaIPU0()
{
	DMACh& ch = ipu0ch();
	UpdateStallAddress(ch.madr);
	CPU_SET_DMASTALL(DMAC_FROM_IPU, false);
	IPU0dma();
	if (ch.qwc == 0x10000)
	{
		ch.qwc = 0;
		ch.chcr &= ~CHCR_STR;
		hwDmacIrq(DMAC_CH_FROM_IPU);
	}
}

void IPU0dma()
{
	DMACh& ch = ipu0ch();
	const u32 ofc = ipuRegs().ctrl.OFC();
	if (ofc == 0)
	{
		if (IPUCoreStatus.waiting_on_output)
		{
			IPUCoreStatus.waiting_on_output = false;
			IPUProcessInterrupt();
		}
		CPU_SET_DMASTALL(DMAC_FROM_IPU, true);
		return;
	}
	if (!ch.str() || (cpuRegs.pendingEvents & (1u << DMAC_FROM_IPU)) || ch.qwc == 0)
	{
		DevCon.Warning("How??");
		if (IPUCoreStatus.waiting_on_output)
		{
			IPUCoreStatus.waiting_on_output = false;
			IntUnlessPending(IPU_PROCESS, ofc * kCyclesPerQuadword);
		}
		return;
	}

	// An address that maps to nothing is a bus error that stops the channel; nothing is written.
	u8* const dst = ch.getAddr(ch.madr, DMAC_CH_FROM_IPU, true);
	if (!dst)
		return;
	const u32 n = QuadwordsInBlock(ch.madr, std::min(ofc, ch.qwc));
	ipu_fifo.out.read(dst, n);
	ch.madr += 16 * n;
	ch.qwc -= n;
	UpdateStallAddress(ch.madr);
	if (ch.qwc == 0)
		CPU_INT(DMAC_FROM_IPU, static_cast<s32>(n * kCyclesPerQuadword));
	CPU_SET_DMASTALL(DMAC_FROM_IPU, true);
	if (ipuRegs().ctrl.BUSY() && IPUCoreStatus.waiting_on_output)
	{
		IPUCoreStatus.waiting_on_output = false;
		IntUnlessPending(IPU_PROCESS, n * kCyclesPerQuadword);
	}
}

void ipu0Interrupt()
{
	DMACh& ch = ipu0ch();
	if (ch.qwc != 0)
	{
		IPU0dma();
		return;
	}
	ch.chcr &= ~CHCR_STR;
	hwDmacIrq(DMAC_CH_FROM_IPU);
	CPU_SET_DMASTALL(DMAC_FROM_IPU, false);
}
