// Serial port 0's record, its event and its save-state block. Kept apart from the register
// operations, so that a program may stand in for those and still save and load the port.
#include "wexlo/emu/SIO/Sio.h"

#include "common/Console.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/emu/IOP/R3000A.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"

Sio0 g_Sio0;

namespace
{
	constexpr int SIO0_IRQ_LINE = 7;
} // namespace

void Sio0::SoftReset()
{
	transferStage = 0;
	deviceMode = 0;
	cardCommand = 0;
	reserved1 = false;
	g_MemoryCardProtocol.ResetPS1State();
}

void Sio0::ScheduleEvent()
{
	if (!(psxRegs.eventMask & IopEventBit(IopEventId::Sio0)))
		PSX_INT(IopEventId::Sio0, static_cast<s32>(PSXCLK / 250000));
}

void Sio0::Interrupt(int what)
{
	switch (what)
	{
		case SIO0_TEST_EVENT: iopIntcIrq(SIO0_IRQ_LINE); break;
		case SIO0_STAT_READ: stat &= ~STAT_ACK; break;
		case SIO0_TX_DATA_WRITE: break;
		default: Console.Error("%s(%d) Invalid parameter", "Interrupt", what); break;
	}
	ScheduleEvent();
}

bool Sio0::DoState(StateWrapper& sw)
{
	if (!sw.DoMarker("Sio0"))
		return false;
	sw.Do(&txData);
	sw.Do(&rxData);
	sw.Do(&stat);
	sw.Do(&mode);
	sw.Do(&ctrl);
	sw.Do(&baud);
	sw.Do(&cardFlag);
	sw.Do(&transferStage);
	sw.Do(&deviceMode);
	sw.Do(&cardCommand);
	sw.Do(&reserved1);
	sw.Do(&reserved2);
	sw.Do(&port);
	sw.Do(&slot);
	return !sw.HasError();
}
