// What the CDVD drive and the PlayStation CD-ROM controller reach of the IOP: its event scheduler and
// interrupt lines, DMA channel 3's registers in the hardware image, and copies into IOP RAM that wrap
// inside it as the channel's masked address does.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <algorithm>
#include <cstring>

// DMA channel 3 (CD-ROM and CDVD) in iopHw: address, block size (words) and count, control word.
inline constexpr u32 IOP_DMA3_MADR = 0x10B0;
inline constexpr u32 IOP_DMA3_BCR = 0x10B4;
inline constexpr u32 IOP_DMA3_CHCR = 0x10B8;
inline constexpr u32 IOP_DMA_BUSY = 0x01000000;

inline u32 iopHwWord(u32 offset)
{
	u32 value;
	std::memcpy(&value, &iopHw[offset], sizeof(value));
	return value;
}

inline void iopHwSetWord(u32 offset, u32 value)
{
	std::memcpy(&iopHw[offset], &value, sizeof(value));
}

inline u32 iopDma3Madr()
{
	return iopHwWord(IOP_DMA3_MADR);
}
inline void iopDma3SetMadr(u32 value)
{
	iopHwSetWord(IOP_DMA3_MADR, value);
}
inline u32 iopDma3Chcr()
{
	return iopHwWord(IOP_DMA3_CHCR);
}
inline void iopDma3SetChcr(u32 value)
{
	iopHwSetWord(IOP_DMA3_CHCR, value);
}
inline u32 iopDma3BlockWords()
{
	return iopHwWord(IOP_DMA3_BCR) & 0xFFFF;
}
inline u32 iopDma3BlockCount()
{
	return iopHwWord(IOP_DMA3_BCR) >> 16;
}
inline void iopDma3SetBlockCount(u32 count)
{
	iopHwSetWord(IOP_DMA3_BCR, (iopHwWord(IOP_DMA3_BCR) & 0xFFFF) | (count << 16));
}

inline u32 iopRamSize()
{
	return Ps2MemSize::ExposedIopRam;
}

// Calls `piece(offset, chunk, done)` over `size` bytes of IOP RAM from `address` masked to its size,
// continuing at its start past its end.
template <typename Piece>
inline void iopForRamRange(u32 address, u32 size, Piece piece)
{
	u32 offset = address & (iopRamSize() - 1);
	u32 done = 0;
	while (done < size)
	{
		const u32 chunk = std::min(size - done, iopRamSize() - offset);
		piece(offset, chunk, done);
		done += chunk;
		offset = 0;
	}
}

// `size` bytes into IOP RAM at `address` masked to its size, continuing at its start past its end.
inline void iopCopyToRam(u32 address, const u8* src, u32 size)
{
	if (!iopMem || !iopMem->Main)
		return;
	iopForRamRange(
		address, size, [&](u32 offset, u32 chunk, u32 done) { std::memcpy(iopMem->Main + offset, src + done, chunk); });
}

inline void iopFillRam(u32 address, u8 value, u32 size)
{
	if (!iopMem || !iopMem->Main)
		return;
	iopForRamRange(address, size, [&](u32 offset, u32 chunk, u32) { std::memset(iopMem->Main + offset, value, chunk); });
}

// Tells the IOP processor that `size` bytes of RAM from `address` (wrapping as above) changed.
inline void iopClearRange(u32 address, u32 size)
{
	if (!psxCpu)
		return;
	iopForRamRange(address, size, [](u32 offset, u32 chunk, u32) { psxCpu->Clear(offset, (chunk + 3) / 4); });
}
