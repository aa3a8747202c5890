// The least forms of the devices the IOP core calls (wexlo/emu/IOP/IopDevices.h).
#include "wexlo/emu/IOP/IopDevices.h"

#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/SIO/Sio.h"

#include <cstring>

namespace
{
	IopDevicesInternal::Record s_record;
	void (*s_handler_hook)(IopEventId) = nullptr;
	int s_import_result = 0;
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
void IopDevicesInternal::SetImportResult(int result)
{
	s_import_result = result;
}

void sif0Interrupt()
{
}
void sif1Interrupt()
{
}
void sif2Interrupt()
{
}
void psxDMA11Interrupt()
{
}
void psxDMA12Interrupt()
{
}
void Sio0::Interrupt(int)
{
}

void psxRcntUpdate()
{
	s_record.rcnt_updates++;
	// No counter runs: the next counter event is parked as far ahead as the signed delta reaches.
	psxNextStartCounter = psxRegs.cycle;
	psxNextDeltaCounter = 0x7FFFFFFF;
}

void psxHwReset()
{
	s_record.hw_resets++;
	std::memset(iopHw, 0, sizeof(iopHw));
}

void psxBiosReset() {}

void psxBiosCall()
{
	s_record.bios_calls++;
	s_record.bios_call_pc = psxRegs.pc;
}

u32 R3000A::irxImportTableAddr(u32 pc)
{
	// The table's magic word sits somewhere below the stub.
	for (u32 offset = 24; offset <= 8188; offset += 4)
	{
		if (iopMemRead32(pc - offset) == 0x41E00000)
			return pc - offset;
	}
	return 0;
}

int R3000A::irxImportExec(u32 importTable, u16 index)
{
	s_record.import_calls++;
	s_record.import_table = importTable;
	s_record.import_index = index;
	if (s_import_result)
		psxRegs.pc = psxRegs.GPR[31];
	return s_import_result;
}
