// The IOP's end of a DMA channel-8 transfer, as the adapter signals it. The IOP's DMA channels are
// not part of this library yet; this is the channel-8 end they give.
#include "wexlo/emu/DEV9/DEV9.h"

#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <cstring>

namespace
{
	constexpr u32 kDma8Chcr = 0x1518;
	constexpr u32 kBusy = 0x01000000;
	// Channel 8 is the second of the DMA interrupt register 2.
	constexpr int kDicr2Index = 1;
} // namespace

void psxDMA8Interrupt()
{
	u32 chcr;
	std::memcpy(&chcr, &iopHw[kDma8Chcr], 4);
	if (!(chcr & kBusy))
		return;
	chcr &= ~kBusy;
	std::memcpy(&iopHw[kDma8Chcr], &chcr, 4);
	psxDmaInterrupt2(kDicr2Index);
}
