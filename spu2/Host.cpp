// The host table the core calls through, and its registration.

#include "spu2/Host.h"

namespace
{
	void NoEntry() {}
	void NoOutput(StereoOut32) {}
} // namespace

#ifdef QUOREL_SPU2_MAIN_BUILD
Spu2HostTable Spu2Iop::s_host = {NoEntry, NoEntry, NoEntry, NoOutput};
#else
Spu2HostTable Spu2Iop::s_host = {spu2Irq, spu2DMA4Irq, spu2DMA7Irq, NoOutput};
#endif

void SPU2SetHost(const Spu2HostTable& host)
{
	Spu2Iop::s_host = {
		host.Irq ? host.Irq : NoEntry,
		host.Dma4Irq ? host.Dma4Irq : NoEntry,
		host.Dma7Irq ? host.Dma7Irq : NoEntry,
		host.Output ? host.Output : NoOutput,
	};
}
