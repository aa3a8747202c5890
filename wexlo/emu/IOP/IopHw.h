// The IOP register pages' shared pieces: the DMA interrupt registers' write rules that the page-1
// handlers apply (wexlo/emu/IOP/IopIrq.cpp) and the IOP console port's line assembler
// (wexlo/emu/IOP/IopHwPages.cpp).
#pragma once

#include "common/Types.h"

namespace IopIntc
{
	// `reg` is DICR or DICR2. A 32-bit write of the whole register; a 16-bit write of its low half;
	// a 16- or 32-bit write of its high half (at reg + 2).
	void WriteDicr(u32 reg, u32 value);
	void WriteDicrLow(u32 reg, u16 value);
	void WriteDicrHigh(u32 reg, u32 value);
} // namespace IopIntc

namespace IopConsole
{
	// One byte the IOP wrote to its console port, while the IOP console source is enabled.
	void PutByte(u8 value);
} // namespace IopConsole
