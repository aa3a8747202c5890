// DMA between IOP memory and sound RAM: ordinary transfers moved in paced chunks, and the auto-DMA
// sound-data input stream that fills the cores' input buffers.
//
// A transfer's pointer is the caller's or the IOP RAM base plus the masked channel address. A
// pointer into IOP RAM walks it as the IOP's address mask does, wrapping at its end, so a transfer
// near the end of IOP RAM never runs past it; any other pointer is the caller's own buffer, which
// holds the transfer's words.

#include "spu2/Defs.h"
#include "spu2/Host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
	constexpr u32 CyclesPerWord = 24;

	// The transfer's memory as bytes: inside IOP RAM, or the caller's buffer.
	struct IopSpan
	{
		u8* ram;    // IOP RAM base, or null for a caller's buffer
		u32 offset; // byte offset into IOP RAM
		u8* direct; // the caller's buffer
	};

	IopSpan SpanOf(u16* p)
	{
		u8* const base = Spu2Iop::RamBase();
		u8* const bytes = reinterpret_cast<u8*>(p);
		if (base && bytes >= base && bytes < base + Spu2Iop::RamSize())
			return {base, static_cast<u32>(bytes - base), nullptr};
		return {nullptr, 0, bytes};
	}

	// Copies between sound RAM (at word `spu`, which the caller keeps inside it) and the transfer's
	// memory `words` words past p.
	void CopyIop(u16* p, u32 skipWords, u16* spu, u32 words, bool toSpu)
	{
		if (!p || words == 0)
			return;
		const IopSpan span = SpanOf(p);
		u8* const spuBytes = reinterpret_cast<u8*>(spu);
		const u32 bytes = words * 2;
		if (!span.ram)
		{
			u8* const at = span.direct + static_cast<size_t>(skipWords) * 2;
			if (toSpu)
				std::memcpy(spuBytes, at, bytes);
			else
				std::memcpy(at, spuBytes, bytes);
			return;
		}
		const u32 mask = Spu2Iop::RamSize() - 1;
		u32 done = 0;
		u32 at = (span.offset + skipWords * 2) & mask;
		while (done < bytes)
		{
			const u32 piece = std::min(bytes - done, Spu2Iop::RamSize() - at);
			if (toSpu)
				std::memcpy(spuBytes + done, span.ram + at, piece);
			else
				std::memcpy(span.ram + at, spuBytes + done, piece);
			done += piece;
			at = (at + piece) & mask;
		}
	}

	// The pointer `words` words further on, wrapped inside IOP RAM.
	u16* AdvanceIop(u16* p, u32 words)
	{
		if (!p)
			return p;
		const IopSpan span = SpanOf(p);
		if (!span.ram)
			return p + words;
		return reinterpret_cast<u16*>(span.ram + ((span.offset + words * 2) & (Spu2Iop::RamSize() - 1)));
	}

	// The channel's memory address in IOP RAM; null when there is no IOP RAM.
	u16* ChannelPointer(int core)
	{
		u8* const base = Spu2Iop::RamBase();
		if (!base)
			return nullptr;
		const u32 madr = Spu2Iop::HwRead32(Spu2Iop::Madr(core));
		return reinterpret_cast<u16*>(base + (madr & (Spu2Iop::RamSize() - 1)));
	}

	void InvalidateCache(u32 from, u32 to)
	{
		for (u32 block = from >> 3; block < ((to + 7) >> 3); block++)
			pcm_cache_data[block].Validated = false;
	}

	void SetTransferEnd(int core, u32 words)
	{
		Spu2Iop::HwWrite32(Spu2Iop::Tadr(core), Spu2Iop::HwRead32(Spu2Iop::Madr(core)) + words * 2);
	}

	// The IRQA hits of a chunk that covered [start, end) of sound RAM, wrapped or not; the interrupt
	// follows at the end of the countdown. A hit on the chunk's first word does not count.
	void TestChunkIrq(u32 start, u32 end, bool wrapped)
	{
		for (int k = 0; k < 2; k++)
		{
			const V_Core& c = Cores[k];
			if (!c.IrqEnable)
				continue;
			if (wrapped ? (c.IRQA > start || c.IRQA < end) : (c.IRQA > start && c.IRQA < end))
				SetIrqCallDMA(k);
		}
	}

	// Moves one chunk of n words starting at TransferAddr: returns the words of the last copy and
	// leaves TransferAddr and TSA at the chunk's end.
	template <bool Write>
	void MoveChunk(V_Core& core, u16*& ptr, u32 n)
	{
		const u32 start = core.TransferAddr;
		const u32 end = start + n;
		const u32 end1 = std::min(end, SPU2_RAM_WORDS);
		if constexpr (Write)
			InvalidateCache(start, end1);
		CopyIop(ptr, 0, GetMemPtr(start), end1 - start, Write);
		u32 last = end1 - start;
		u32 finalEnd = end1;
		if (end > SPU2_RAM_WORDS)
		{
			ptr = AdvanceIop(ptr, last);
			core.DmaWordsLeft -= last;
			core.TransferAddr = 0;
			const u32 rest = end - SPU2_RAM_WORDS;
			if constexpr (Write)
				InvalidateCache(0, rest);
			CopyIop(ptr, 0, GetMemPtr(0), rest, Write);
			finalEnd = end & SPU2_ADDR_MASK;
			TestChunkIrq(start, finalEnd, true);
			last = rest;
		}
		else
		{
			TestChunkIrq(start, end1, false);
		}
		ptr = AdvanceIop(ptr, last);
		core.DmaWordsLeft -= last;
		core.TransferAddr = core.TSA = finalEnd & SPU2_ADDR_MASK;
	}
} // namespace

void V_Core::DoDMAwrite(u16* source, u32 words)
{
	const u64 now = psxRegs.cycle;
	DmaWritePtr = source;
	if (words <= 1)
	{
		Regs.STATX &= static_cast<u16>(~0x80);
		DmaCountdown = CyclesPerWord;
		DmaLastCycle = now;
		return;
	}
	TransferAddr = TSA & SPU2_ADDR_MASK;
	TimeUpdate(now);
	const int core = static_cast<int>(Index);
	if (!(AdmaControl & (Index + 1)))
	{
		DmaWordsLeft = words;
		DmaIsRead = 0;
		DmaCountdown = 0;
		DmaLastCycle = now;
		Regs.STATX = static_cast<u16>((Regs.STATX & ~0x80) | 0x400);
		SetTransferEnd(core, words);
		FinishDMAwrite();
		Regs.STATX = static_cast<u16>((Regs.STATX & ~0x80) | 0x400);
		return;
	}
	AdmaProgress = 0;
	SetTransferEnd(core, words);
	if (words >= 256)
	{
		AdmaWordsLeft = words;
		if (AdmaFillPos != 0xFFFF)
			AutoDMAReadBuffer(0);
		AdmaActive = 1;
	}
	else
	{
		AdmaWordsLeft = 0;
		DmaCountdown = static_cast<s32>(words * CyclesPerWord);
		DmaLastCycle = now;
	}
}

void V_Core::DoDMAread(u16* destination, u32 words)
{
	const u64 now = psxRegs.cycle;
	TimeUpdate(now);
	DmaReadPtr = destination;
	TransferAddr = TSA & SPU2_ADDR_MASK;
	DmaIsRead = 1;
	DmaWordsLeft = words;
	DmaLastCycle = now;
	DmaCountdown = static_cast<s32>(std::min<u32>(words, 256) * CyclesPerWord);
	Regs.STATX = static_cast<u16>((Regs.STATX & ~0x80) | 0x400);
	SetTransferEnd(static_cast<int>(Index), words);
	CounterUpdate(static_cast<u32>(DmaCountdown));
}

void V_Core::FinishDMAwrite()
{
	if (!DmaWritePtr)
		DmaWritePtr = ChannelPointer(static_cast<int>(Index));
	TransferAddr &= SPU2_ADDR_MASK;
	const u32 old = DmaWordsLeft;
	DmaCountdown = static_cast<s32>(old);
	const u32 n = std::min(old, old / 24 + 256);
	MoveChunk<true>(*this, DmaWritePtr, n);
	DmaCountdown = static_cast<s32>((old - DmaWordsLeft) * CyclesPerWord);
	CounterUpdate(static_cast<u32>(DmaCountdown));
}

void V_Core::FinishDMAread()
{
	if (!DmaWritePtr)
		DmaWritePtr = ChannelPointer(static_cast<int>(Index));
	if (!DmaReadPtr)
		DmaReadPtr = ChannelPointer(static_cast<int>(Index));
	TransferAddr &= SPU2_ADDR_MASK;
	const u32 n = std::min<u32>(DmaWordsLeft, static_cast<u32>(std::abs(DmaCountdown / 24)) + 256);
	MoveChunk<false>(*this, DmaReadPtr, n);
	DmaCountdown =
		DmaWordsLeft == 0 ? static_cast<s32>(CyclesPerWord) : static_cast<s32>(std::min<u32>(DmaWordsLeft, 256) * CyclesPerWord);
}

void V_Core::AutoDMAReadBuffer(int)
{
	if (AdmaFillPos == 0xFFFF)
		return;
	AdmaControl &= 3;
	u32 size = std::min<u32>((AdmaFillPos & 0x80) ? 256 : 512, AdmaWordsLeft);
	const u32 half = static_cast<u32>(AdmaFillPos) & 0x100;
	bool left = !(AdmaFillPos & 0x80);
	if (!DmaWritePtr)
	{
		DmaWritePtr = ChannelPointer(static_cast<int>(Index));
		AdmaProgress = 0;
	}
	if (AdmaWordsLeft != 0)
	{
		while (size != 0)
		{
			// A transfer whose length is not a multiple of 256 ends in a short block: its words are
			// moved and the rest of the block is silence.
			const u32 chunk = std::min<u32>(size, 256);
			u16* const dest = GetMemPtr(Spu2Area::InputLeft + 0x400 * Index + half + (left ? 0 : 0x200));
			CopyIop(DmaWritePtr, AdmaProgress, dest, chunk, true);
			if (chunk < 256)
				std::memset(dest + chunk, 0, (256 - chunk) * sizeof(u16));
			AdmaWordsUnreported += chunk * 2;
			AdmaWordsLeft -= chunk;
			AdmaProgress += chunk;
			left = !left;
			AdmaFillPos += 0x80;
			size -= chunk;
		}
	}
	if (!(AdmaFillPos & 0x80))
		AdmaFillPos = 0xFFFF;
}
