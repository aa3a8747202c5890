// SIF1, EE to IOP: the EE side walks a source chain on channel 6 into the FIFO, held by the DMA
// controller's stall control where it asks; the IOP side reads IOP tags out of the FIFO and writes
// each block into IOP RAM at channel 10's MADR.
#include "common/Console.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"
#include "wexlo/emu/SIF/Sif.h"
#include "wexlo/emu/SIF/SifInternal.h"

#include <algorithm>
#include <cstring>

using namespace SifInternal;

namespace
{
	constexpr int kIopChannel = 10;
	constexpr s32 kTteWords = 2;
	// A pass does the whole transfer at once. A guest chain can be endless (a NEXT tag that names
	// itself, or IOP tags without an end bit fed by an endless EE chain); no transfer the memories can
	// hold takes this many steps, so a pass that reaches it gives up and leaves the channel running, as
	// the hardware would keep it, instead of never returning.
	constexpr u32 kMaxStepsPerPass = 1u << 22;

	// The quadwords the EE side would move next: as many as the FIFO has room for.
	s32 NextMove(const sifChannelState& s, const DMACh& ch)
	{
		return std::min(s.Free() / 4, static_cast<s32>(ch.qwc));
	}

	void EndEeSide(sifChannelState& s)
	{
		s.eeEnd = s.eeBusy = 0;
		s.eeCycles = std::max(s.eeCycles, 1);
		CPU_SET_DMASTALL(DMAC_SIF1, false);
		CPU_INT(DMAC_SIF1, 2 * s.eeCycles);
	}

	bool MoveData(sifChannelState& s, DMACh& ch)
	{
		const s32 n = NextMove(s, ch);
		if (ch.mod() == 0 && dmacSTD() == StdSif1 && ch.madr + 16 * static_cast<u32>(n) > StallAddress())
		{
			hwDmacIrq(13);
			sif1_dma_stall = 1;
			CPU_SET_DMASTALL(DMAC_SIF1, true);
			return true;
		}
		if (n == 0)
			return false;
		const u32 start = ch.madr;
		if (!EeToFifo(s, ch, DMAC_CH_SIF1, n))
			Console.Warning("Write EE to Fifo: ptag == NULL");
		const s32 moved = static_cast<s32>((ch.madr - start) >> 4);
		hwDmacSrcTadrInc(ch);
		s.eeCycles += moved;
		ch.qwc -= static_cast<u32>(moved);
		return true;
	}

	// With TTE a tag also puts its words 2 and 3 into the FIFO: without room for them the tag waits
	// for the IOP side.
	bool ReadEeTag(sifChannelState& s, DMACh& ch)
	{
		const bool tte = ch.chcr & CHCR_TTE;
		if (tte && s.Free() < kTteWords)
			return false;
		const tDMA_TAG* const tag = ch.DMAtransfer(ch.tadr, DMAC_CH_SIF1);
		if (!tag)
		{
			Console.Error("Sif1 ProcessEETag: ptag = NULL");
			return true;
		}
		if (tte)
		{
			Console.WriteLn("SIF1 TTE");
			s.Write(reinterpret_cast<const u8*>(tag) + 8, kTteWords);
		}
		const tDMA_TAG loaded = *tag;
		ch.madr = loaded.addr;
		s.eeEnd = hwDmacSrcChain(ch, static_cast<int>(loaded.ID()));
		if (TagInterruptEnds(ch, loaded))
			s.eeEnd = 1;
		return true;
	}

	bool EeSide(sifChannelState& s)
	{
		DMACh& ch = dmacCh(DMAC_CH_SIF1);
		if (s.Free() == 0 && (!s.eeEnd || ch.qwc > 0))
			return false;
		if (!ch.str())
		{
			s.eeEnd = s.eeBusy = 0;
			return true;
		}
		if (ch.qwc > 0)
			return MoveData(s, ch);
		if (ch.mod() == 0 || s.eeEnd)
		{
			EndEeSide(s);
			return true;
		}
		return ReadEeTag(s, ch);
	}

	void EndIopSide(sifChannelState& s)
	{
		s.iopTag[0] = 0;
		s.iopEnd = s.iopBusy = 0;
		if (s.iopCycles == 0)
		{
			Console.Warning("SIF1 IOP: cycles = 0");
			s.iopCycles = 1;
		}
		PSX_INT(IopEventId::Sif1, s.iopCycles);
	}

	void ReadIopTag(sifChannelState& s)
	{
		s.Read(s.iopTag, 4);
		SetIopMadr(kIopChannel, s.iopTag[0] & 0xFFFFFF);
		if (s.iopTag[1] > 0xFFFFC)
			Console.Warning("SIF1 Overrun %x", s.iopTag[1]);
		s.iopWordsLeft = static_cast<s32>(s.iopTag[1] & 0xFFFFC);
		if (s.iopTag[0] & 0xC0000000u)
			s.iopEnd = 1;
	}

	bool IopSide(sifChannelState& s)
	{
		if (s.fifoCount < 4 && !(s.iopEnd && s.iopWordsLeft == 0))
			return false;
		bool changed = false;
		if (s.iopWordsLeft > 0)
		{
			const s32 n = std::min(s.fifoCount, s.iopWordsLeft);
			const u32 madr = IopMadr(kIopChannel);
			FifoToIopRam(s, madr, n);
			if (psxCpu)
				psxCpu->Clear(madr & (Ps2MemSize::ExposedIopRam - 1), static_cast<u32>(n));
			SetIopMadr(kIopChannel, madr + 4 * static_cast<u32>(n));
			s.iopCycles += n / 4;
			s.iopWordsLeft -= n;
			changed = true;
			if (s.iopWordsLeft > 0)
				return true;
		}
		if (s.iopEnd)
		{
			EndIopSide(s);
			return true;
		}
		if (s.fifoCount >= 4)
		{
			ReadIopTag(s);
			return true;
		}
		return changed;
	}
} // namespace

void SIF1Dma()
{
	sifChannelState& s = sif1;
	if (sif1_dma_stall)
	{
		const DMACh& ch = dmacCh(DMAC_CH_SIF1);
		if (StallAddress() < ch.madr + 16 * static_cast<u32>(NextMove(s, ch)))
			return;
	}
	sif1_dma_stall = 0;
	s.eeCycles = 0;
	s.iopCycles = 0;
	u32 steps = 0;
	for (bool changed = true; changed; steps++)
	{
		if (steps == kMaxStepsPerPass)
		{
			Console.Error("SIF1: the transfer does not end (an endless chain?); the channel is left running");
			return;
		}
		changed = false;
		if (s.eeBusy && !sif1_dma_stall)
			changed |= EeSide(s);
		if (s.iopBusy)
			changed |= IopSide(s);
	}
	ClearSbus(SbusSif1Busy | SbusSif1Start);
}

void dmaSIF1()
{
	SetSbus(SbusSif1Start);
	sifChannelState& s = sif1;
	s.eeBusy = 1;
	CPU_SET_DMASTALL(DMAC_SIF1, false);
	s.eeEnd = 0;
	const DMACh& ch = dmacCh(DMAC_CH_SIF1);
	if (ch.mod() == 1 && ch.qwc > 0)
	{
		const u32 id = (ch.chcr >> 28) & 7;
		if (id == TAG_REFE || id == TAG_END || ((ch.chcr & 0x80000000u) && (ch.chcr & CHCR_TIE)))
			s.eeEnd = 1;
	}
	SIF1Dma();
}

void sif1Interrupt()
{
	EndIopChannel(kIopChannel);
	psxDmaInterrupt2(3);
}
