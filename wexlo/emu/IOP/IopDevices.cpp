// The least forms of the devices the IOP core calls (wexlo/emu/IOP/IopDevices.h).
#include "wexlo/emu/IOP/IopDevices.h"

#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/SIO/Sio.h"


namespace
{
	IopDevicesInternal::Record s_record;
	void (*s_handler_hook)(IopEventId) = nullptr;
} // namespace

void IopDevicesInternal::Handled(IopEventId event)
{
	if (s_record.handled_count < std::size(s_record.handled))
		s_record.handled[s_record.handled_count] = event;
	s_record.handled_count++;
	if (s_handler_hook)
		s_handler_hook(event);
}

void IopDevicesInternal::CdvdRead(u8 reg)
{
	s_record.cdvd_reads++;
	s_record.cdvd_last_reg = reg;
}

const IopDevicesInternal::Record& IopDevicesInternal::Get()
{
	return s_record;
}
void IopDevicesInternal::Clear()
{
	s_record = {};
}
void IopDevicesInternal::SetHandlerHook(void (*hook)(IopEventId))
{
	s_handler_hook = hook;
}

void Sio0::Interrupt(int)
{
}

void IopDevicesInternal::Called(const char* name, u32 a, u32 b)
{
	if (s_record.call_count < std::size(s_record.calls))
		s_record.calls[s_record.call_count] = {name, a, b};
	s_record.call_count++;
}

using IopDevicesInternal::Called;

// ---- PlayStation GPU bridge and MDEC ----

u32 psxGPUr(u32 address)
{
	Called("psxGPUr", address);
	return 0;
}
void psxGPUw(u32 address, u32 value)
{
	Called("psxGPUw", address, value);
}
u32 psxDma2GpuR(u32 address)
{
	Called("psxDma2GpuR", address);
	return 0;
}
void psxDma2GpuW(u32 address, u32 value)
{
	Called("psxDma2GpuW", address, value);
}
void mdecInit()
{
	Called("mdecInit");
}
u32 mdecRead0()
{
	Called("mdecRead0");
	return 0;
}
u32 mdecRead1()
{
	Called("mdecRead1");
	return 0;
}
void mdecWrite0(u32 value)
{
	Called("mdecWrite0", value);
}
void mdecWrite1(u32 value)
{
	Called("mdecWrite1", value);
}
void psxDma0(u32 madr, u32, u32 chcr)
{
	Called("psxDma0", madr, chcr);
}
void psxDma1(u32 madr, u32, u32 chcr)
{
	Called("psxDma1", madr, chcr);
}

// ---- FireWire ----

u32 FWread32(u32 address)
{
	Called("FWread32", address);
	return 0;
}
void FWwrite32(u32 address, u32 value)
{
	Called("FWwrite32", address, value);
}

void psxBiosReset() {}

void psxBiosCall()
{
	s_record.bios_calls++;
	s_record.bios_call_pc = psxRegs.pc;
}
