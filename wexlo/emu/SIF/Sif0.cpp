// SIF0, IOP to EE: the IOP side walks IOP tags at channel 9's TADR and fills the FIFO, padding each
// block to whole quadwords; the EE side reads its destination tags and data out of the FIFO.
#include "common/Console.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/R3000A.h"
#include "wexlo/emu/SIF/Sif.h"
#include "wexlo/emu/SIF/SifInternal.h"

#include <algorithm>

using namespace SifInternal;

namespace
{
	constexpr int kIopChannel = 9;
	constexpr s32 kTagWords = 4;
	// The IOP tags one pass reads at most. Both sides run within one call, so a chain that never ends
	// on either side (a guest's tags, empty or not, walking round IOP RAM) must give the machine back:
	// the pass stops between two blocks and the IOP side's event carries on from there.
	constexpr int kTagsPerPass = 4096;

	// The words after a block whose count is not a multiple of 4 copy the words at the same places
	// of the quadword before them, so that the EE side always receives whole quadwords.
	bool WriteFiller(sifChannelState& s)
	{
		if (s.iopWordsLeft != 0)
			return false;
		if (s.iopFillWords <= 0)
		{
			s.iopFillWords = 0;
			return false;
		}
		const s32 fill = s.iopFillWords;
		if (s.Free() < fill)
			return false;
		const s32 from = (s.fifoWritePos + fill - 8) & (sifChannelState::kFifoWords - 1);
		for (s32 i = 0; i < 4; i++)
			s.fifoSpare[i] = s.fifoData[(from + i) & (sifChannelState::kFifoWords - 1)];
		const s32 before_wrap = sifChannelState::kFifoWords - s.fifoWritePos;
		if (fill <= before_wrap)
			s.Write(&s.fifoSpare[4 - fill], fill);
		else
		{
			s.Write(&s.fifoSpare[4 - before_wrap], before_wrap);
			s.Write(&s.fifoSpare[before_wrap], fill - before_wrap);
		}
		s.iopFillWords = 0;
		return true;
	}

	void EndIopSide(sifChannelState& s)
	{
		s.iopTag[0] = 0;
		s.iopEnd = s.iopBusy = 0;
		if (s.iopCycles == 0)
		{
			Console.Warning("SIF0 IOP: cycles = 0");
			s.iopCycles = 1;
		}
		else if (s.iopCycles > 1000)
			s.iopCycles >>= 1;
		PSX_INT(IopEventId::Sif0, s.iopCycles);
	}

	// A tag puts its 4 EE-tag words into the FIFO: without room for them it waits for the EE side.
	bool ReadIopTag(sifChannelState& s)
	{
		if (s.Free() < kTagWords)
			return false;
		const u32 tadr = IopTadr(kIopChannel);
		ReadIopRam(tadr, s.iopTag);
		IopRamToFifo(s, tadr + 8, kTagWords);
		SetIopTadr(kIopChannel, tadr + 16);
		SetIopMadr(kIopChannel, s.iopTag[0] & 0xFFFFFF);
		if (s.iopTag[1] > 0xFFFFF)
			Console.Warning("SIF0 Overrun %x", s.iopTag[1]);
		s.iopFillWords = static_cast<s32>((0u - s.iopTag[1]) & 3);
		s.iopWordsLeft = static_cast<s32>(s.iopTag[1] & 0xFFFFF);
		if (s.iopTag[0] & 0xC0000000u)
			s.iopEnd = 1;
		return true;
	}

	bool IopSide(sifChannelState& s, int& tags)
	{
		if (s.fifoCount >= sifChannelState::kFifoWords)
		{
			if (!s.iopEnd || s.iopWordsLeft != 0)
				return false;
			EndIopSide(s);
			return true;
		}
		if (s.iopWordsLeft > 0)
		{
			const s32 n = std::min(s.Free(), s.iopWordsLeft);
			const u32 madr = IopMadr(kIopChannel);
			IopRamToFifo(s, madr, n);
			SetIopMadr(kIopChannel, madr + 4 * static_cast<u32>(n));
			s.iopCycles += n;
			s.iopWordsLeft -= n;
			return true;
		}
		if (s.iopEnd)
		{
			EndIopSide(s);
			return true;
		}
		if (!ReadIopTag(s))
			return false;
		tags++;
		return true;
	}

	// Between two blocks, with the block's filler written: nothing of the chain is held outside the
	// channel's registers and the ring, so the next pass goes on from here.
	bool YieldsBetweenBlocks(const sifChannelState& s, int tags)
	{
		return tags >= kTagsPerPass && s.iopBusy && !s.iopEnd && s.iopWordsLeft == 0 && s.iopFillWords == 0;
	}

	void EndEeSide(sifChannelState& s)
	{
		s.eeEnd = s.eeBusy = 0;
		s.eeCycles = std::max(s.eeCycles, 1);
		CPU_SET_DMASTALL(DMAC_SIF0, false);
		CPU_INT(DMAC_SIF0, 2 * s.eeCycles);
	}

	bool EeSide(sifChannelState& s)
	{
		DMACh& ch = dmacCh(DMAC_CH_SIF0);
		// A normal-mode transfer whose count ran out ends whatever the FIFO holds: waiting for 4 words
		// would leave the channel running until some later transfer brought them.
		if (s.fifoCount < 4 && !(ch.qwc == 0 && (s.eeEnd || ch.mod() == 0)))
			return false;
		if (!ch.str())
		{
			s.eeEnd = s.eeBusy = 0;
			return true;
		}
		if (ch.qwc == 0)
		{
			if (ch.mod() == 0 || s.eeEnd)
			{
				EndEeSide(s);
				return true;
			}
			const tDMA_TAG tag = ProcessEETag(s, ch);
			if (TagInterruptEnds(ch, tag) || tag.ID() == TAG_END)
				s.eeEnd = 1;
			if (tag.ID() == TAG_REFE && dmacSTS() == StsSif0)
				SetStallAddress(ch.madr);
			return true;
		}
		const s32 n = std::min(s.fifoCount / 4, static_cast<s32>(ch.qwc));
		const u32 start = ch.madr;
		if (!FifoToEe(s, ch, DMAC_CH_SIF0, n))
			Console.Warning("Write Fifo to EE: ptag == NULL");
		const s32 moved = static_cast<s32>((ch.madr - start) >> 4);
		s.eeCycles += moved;
		ch.qwc -= static_cast<u32>(moved);
		if (ch.qwc == 0 && dmacSTS() == StsSif0)
			SetStallAddress(ch.madr);
		return true;
	}
} // namespace

void SIF0Dma()
{
	sifChannelState& s = sif0;
	s.eeCycles = 0;
	s.iopCycles = 0;
	int tags = 0;
	for (bool changed = true; changed;)
	{
		changed = WriteFiller(s);
		if (YieldsBetweenBlocks(s, tags))
		{
			PSX_INT(IopEventId::Sif0, std::max(s.iopCycles, 1));
			break;
		}
		if (s.iopBusy)
			changed |= IopSide(s, tags);
		if (s.eeBusy)
			changed |= EeSide(s);
	}
	ClearSbus(SbusSif0Busy | SbusSif0Start);
}

void dmaSIF0()
{
	SetSbus(SbusSif0Start);
	sif0.eeEnd = 0;
	sif0.eeBusy = 1;
	CPU_SET_DMASTALL(DMAC_SIF0, false);
	SIF0Dma();
}

void sif0Interrupt()
{
	// An IOP side still busy yielded in the middle of its chain: the transfer goes on, and the
	// channel ends at the event its last block schedules.
	if (sif0.iopBusy)
	{
		SIF0Dma();
		return;
	}
	EndIopChannel(kIopChannel);
	psxDmaInterrupt2(2);
}
