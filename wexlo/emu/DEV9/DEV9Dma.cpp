// IOP DMA channel 8's entry points into the adapter: the Ethernet controller's transfers, or a
// transfer through the DMA FIFO that the pump moves as far as it can and leaves pending.
#include "wexlo/emu/DEV9/DEV9.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/IOP/IopDma.h"

#include <algorithm>

namespace
{
	bool Enabled()
	{
		return EmuConfig.DEV9.EthEnable || EmuConfig.DEV9.HddEnable;
	}

	void StartTransfer(u32* mem, int bytes)
	{
		dev9.dma8Memory = mem;
		dev9.dma8Position = 0;
		dev9.dma8Size = std::max(bytes, 0);
		DEV9runFIFO();
	}
} // namespace

void DEV9readDMA8Mem(u32* mem, int size)
{
	if (!Enabled())
		return;
	const int bytes = size / 2;
	DevCon.WriteLn("DEV9: *DEV9readDMA8Mem: size %x", bytes);
	if (dev9.dmaCtrl & 1)
	{
		smap_readDMA8Mem(mem, bytes);
		psxDMA8Interrupt();
		return;
	}
	if (dev9.xfrCtrl & 1)
		return;
	StartTransfer(mem, bytes);
}

void DEV9writeDMA8Mem(u32* mem, int size)
{
	if (!Enabled())
		return;
	const int bytes = size / 2;
	DevCon.WriteLn("DEV9: *DEV9writeDMA8Mem: size %x", bytes);
	if (dev9.dmaCtrl & 1)
	{
		smap_writeDMA8Mem(mem, bytes);
		psxDMA8Interrupt();
		return;
	}
	if (!(dev9.xfrCtrl & 1))
		return;
	StartTransfer(mem, bytes);
}
