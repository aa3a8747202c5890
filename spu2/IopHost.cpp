// The SPU2's requests to the library's IOP: its interrupt line and the ends of its DMA transfers, the
// core's entries until a host registers its own (spu2/Host.h), through the entries the IOP registers.
// The IOP state the core reads is the IOP's (wexlo/emu/IOP); the IOP scheduler slot the core lowers is
// kept here. The output stage is the host layer's (spu2/host/Spu2Output.cpp).

#include "spu2/Host.h"

psxCounter psxCounters[8];
u64 psxNextStartCounter;
s32 psxNextDeltaCounter;

namespace
{
	inline constexpr int kSpu2Line = 9;

	void NoLine(int) {}
	Spu2IopEntries s_iop = {NoLine, NoLine, NoLine};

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

void SPU2SetIopEntries(const Spu2IopEntries& entries)
{
	s_iop = {
		entries.RaiseLine ? entries.RaiseLine : NoLine,
		entries.DmaInterrupt ? entries.DmaInterrupt : NoLine,
		entries.DmaInterrupt2 ? entries.DmaInterrupt2 : NoLine,
	};
}

void spu2Irq()
{
	s_iop.RaiseLine(kSpu2Line);
}

void spu2DMA4Irq()
{
	SPU2interruptDMA4();
	if (EndChannel(Spu2Iop::Dma4Chcr))
		s_iop.DmaInterrupt(4);
}

void spu2DMA7Irq()
{
	SPU2interruptDMA7();
	if (EndChannel(Spu2Iop::Dma7Chcr))
		s_iop.DmaInterrupt2(0);
}
