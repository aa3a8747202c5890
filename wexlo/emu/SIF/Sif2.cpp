// SIF2, IOP to EE on the PlayStation graphics path: the IOP side moves blocks without tags, sized
// by channel 2's BCR; the EE drains the FIFO through channel 7 or a word at a time through its
// register at 0x1000F3E0.
#include "common/Console.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/R3000A.h"
#include "wexlo/emu/SIF/Sif.h"
#include "wexlo/emu/SIF/SifInternal.h"

#include <algorithm>
#include <limits>

using namespace SifInternal;

namespace
{
	constexpr int kIopChannel = 2;
	// The IOP register image word whose bit 26 tells that the SIF2 FIFO is empty.
	constexpr u32 kIopStatusWord = 0xF300;
	constexpr u32 kFifoEmpty = 1u << 26;

	void EndIopSide(sifChannelState& s)
	{
		s.iopTag[0] = 0;
		s.iopBusy = 0;
		if (s.iopCycles == 0)
		{
			Console.Warning("SIF2 IOP: cycles = 0");
			s.iopCycles = 1;
		}
		PSX_INT(IopEventId::Sif2, s.iopCycles);
	}

	void StartIopBlock(sifChannelState& s)
	{
		if (IopChcr(kIopChannel) & (1u << 10))
			Console.Warning("First bit %x", s.iopTag[0]);
		s.iopTag[1] = static_cast<u32>(static_cast<s32>(s.iopTag[0]) >> 24);
		// Both halves of BCR can reach 0xFFFF: a product past the signed count is held at its top.
		const u32 bcr = IopBcr(kIopChannel);
		const u64 words = static_cast<u64>(bcr & 0xFFFF) * (bcr >> 16);
		s.iopWordsLeft = static_cast<s32>(std::min<u64>(words, std::numeric_limits<s32>::max()));
		s.iopEnd = 1;
		Console.Warning("SIF2 IOP Tag: madr=%lx, counter=%lx (%08X_%08X)", static_cast<unsigned long>(IopMadr(kIopChannel)),
			static_cast<unsigned long>(s.iopWordsLeft), static_cast<u32>(static_cast<s32>(s.iopTag[0]) >> 24), s.iopTag[0]);
	}

	bool IopSide(sifChannelState& s)
	{
		if (s.Free() == 0)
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
			s.iopCycles += n / 4;
			s.iopWordsLeft -= n;
			if (s.iopWordsLeft == 0)
				SetIopMadr(kIopChannel, s.iopTag[0] & 0xFFFFFF);
			if (s.fifoCount > 0)
				SetIopHwWord(kIopStatusWord, IopHwWord(kIopStatusWord) & ~kFifoEmpty);
			return true;
		}
		if (s.iopEnd)
		{
			EndIopSide(s);
			return true;
		}
		StartIopBlock(s);
		return true;
	}

	bool EeSide(sifChannelState& s)
	{
		DMACh& ch = dmacCh(DMAC_CH_SIF2);
		// As on SIF0, a normal-mode transfer whose count ran out ends whatever the FIFO holds.
		if (s.fifoCount <= 3 && !(ch.qwc == 0 && (s.eeEnd || ch.mod() == 0)))
			return false;
		if (!ch.str())
		{
			s.eeEnd = s.eeBusy = 0;
			return true;
		}
		bool changed = false;
		if (ch.qwc == 0)
		{
			if (ch.mod() == 0 || s.eeEnd)
			{
				s.eeEnd = s.eeBusy = 0;
				s.eeCycles = std::max(s.eeCycles, 1);
				CPU_INT(DMAC_SIF2, 2 * s.eeCycles);
				return true;
			}
			Console.Warning("SIF2 EE Chain?!");
			ProcessEETag(s, ch);
			changed = true;
		}
		const s32 n = std::min(s.fifoCount / 4, static_cast<s32>(ch.qwc));
		if (n == 0)
			return changed;
		const u32 start = ch.madr;
		if (!FifoToEe(s, ch, DMAC_CH_SIF2, n))
			Console.Warning("Write Fifo to EE: ptag == NULL");
		const s32 moved = static_cast<s32>((ch.madr - start) >> 4);
		s.eeCycles += moved;
		ch.qwc -= static_cast<u32>(moved);
		return true;
	}

	void Sif2Loop()
	{
		sifChannelState& s = sif2;
		for (bool changed = true; changed;)
		{
			changed = false;
			if (s.iopBusy)
				changed |= IopSide(s);
			if (s.eeBusy)
				changed |= EeSide(s);
		}
		ClearSbus(SbusSif2Busy | SbusSif2Start);
	}

	void RunSif2()
	{
		sif2.eeCycles = 0;
		sif2.iopCycles = 0;
		Sif2Loop();
	}
} // namespace

void dmaSIF2()
{
	Console.Warning("SIF2 EE CHCR %x", dmacCh(DMAC_CH_SIF2).chcr);
	SetSbus(SbusSif2Start);
	sif2.eeBusy = 1;
	RunSif2();
}

void sif2Interrupt()
{
	if (sif2.iopEnd && sif2.iopWordsLeft <= 0)
	{
		EndIopChannel(kIopChannel);
		psxDmaInterrupt2(2);
		return;
	}
	RunSif2();
}

u32 ReadFifoSingleWord()
{
	sifChannelState& s = sif2;
	const s32 held = s.fifoCount;
	// An empty FIFO has no word to give: the register keeps the last one and nothing is counted.
	if (held > 0)
	{
		u32 word;
		s.Read(&word, 1);
		HwWrite32At(PGIF_SIF2_WORDS, word);
		if (s.fifoCount == 0)
			SetIopHwWord(kIopStatusWord, IopHwWord(kIopStatusWord) | kFifoEmpty);
	}
	if (held <= 9 && s.iopBusy)
		RunSif2();
	return 1;
}
