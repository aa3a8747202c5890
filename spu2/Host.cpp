// The host table the core calls through, and its registration.

#include "spu2/Host.h"

namespace
{
	void NoEntry() {}
	void NoOutput(StereoOut32) {}
} // namespace

Spu2HostTable Spu2Iop::s_host = {NoEntry, NoEntry, NoEntry, NoOutput};

void SPU2SetHost(const Spu2HostTable& host)
{
	Spu2Iop::s_host = {
		host.Irq ? host.Irq : NoEntry,
		host.Dma4Irq ? host.Dma4Irq : NoEntry,
		host.Dma7Irq ? host.Dma7Irq : NoEntry,
		host.Output ? host.Output : NoOutput,
	};
}

void SPU2SetOutput(void (*output)(StereoOut32 out))
{
	Spu2Iop::s_host.Output = output ? output : NoOutput;
}
