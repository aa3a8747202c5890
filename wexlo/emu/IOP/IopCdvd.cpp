// The least forms of what the IOP calls of the CDVD drive and the PlayStation CD-ROM controller: the
// event handlers record their runs, the registers read 0 and take no writes.
#include "wexlo/emu/IOP/IopDevices.h"

void cdvdActionInterrupt()
{
	IopDevicesInternal::Handled(IopEventId::CdvdAction);
}
void cdvdReadInterrupt()
{
	IopDevicesInternal::Handled(IopEventId::CdvdRead);
}
void cdvdSectorReady()
{
	IopDevicesInternal::Handled(IopEventId::CdvdSectorReady);
}
void cdrInterrupt()
{
	IopDevicesInternal::Handled(IopEventId::Cdr);
}
void cdrReadInterrupt()
{
	IopDevicesInternal::Handled(IopEventId::CdrRead);
}

u8 cdvdRead(u8 reg)
{
	IopDevicesInternal::CdvdRead(reg);
	return 0;
}
void cdvdWrite(u8, u8) {}
