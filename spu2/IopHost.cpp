// The IOP-side names the library's SPU2 uses, in the least form that serves the core while the
// library has no IOP of its own: a cycle counter and scheduler slot that only the core moves, the
// hardware register image, and interrupt requests that mark the image, which are the core's entries
// until a host registers its own (spu2/Host.h). The output stage is the host layer's
// (spu2/host/Spu2Output.cpp).

#include "spu2/Host.h"

psxRegisters psxRegs;
psxCounter psxCounters[8];
u64 psxNextStartCounter;
s32 psxNextDeltaCounter;
IopVM_MemoryAllocMess* iopMem;
u8 iopHw[0x10000];

namespace
{
	// The interrupt controller's test and the DMA interrupt lines: with no IOP processor there is
	// nothing to interrupt.
	void iopTestIntc()
	{
	}

	void psxDmaInterrupt(int)
	{
	}

	void psxDmaInterrupt2(int)
	{
	}

	// Clears the busy bit of a channel's control word; true when it was set.
	bool EndChannel(u32 chcr)
	{
		const u32 control = Spu2Iop::HwRead32(chcr);
		if (!(control & 0x01000000))
			return false;
		Spu2Iop::HwWrite32(chcr, control & ~0x01000000u);
		return true;
	}
} // namespace

void spu2Irq()
{
	Spu2Iop::HwWrite32(Spu2Iop::IntcStat, Spu2Iop::HwRead32(Spu2Iop::IntcStat) | 0x200);
	iopTestIntc();
}

void spu2DMA4Irq()
{
	SPU2interruptDMA4();
	if (EndChannel(Spu2Iop::Dma4Chcr))
		psxDmaInterrupt(4);
}

void spu2DMA7Irq()
{
	SPU2interruptDMA7();
	if (EndChannel(Spu2Iop::Dma7Chcr))
		psxDmaInterrupt2(0);
}
