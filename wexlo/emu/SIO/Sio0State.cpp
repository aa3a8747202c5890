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
	// Read into a copy: a block cut short leaves the port as it was, not half loaded.
	Sio0 s = *this;
	sw.Do(&s.txData);
	sw.Do(&s.rxData);
	sw.Do(&s.stat);
	sw.Do(&s.mode);
	sw.Do(&s.ctrl);
	sw.Do(&s.baud);
	sw.Do(&s.cardFlag);
	sw.Do(&s.transferStage);
	sw.Do(&s.deviceMode);
	sw.Do(&s.cardCommand);
	sw.Do(&s.reserved1);
	sw.Do(&s.reserved2);
	sw.Do(&s.port);
	sw.Do(&s.slot);
	if (sw.HasError())
		return false;
	if (sw.IsReading())
		*this = s;
	return true;
}
