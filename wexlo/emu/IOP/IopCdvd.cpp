// The least forms of what the IOP calls of the PlayStation CD-ROM controller: its registers read 0
// and take nothing, its event handlers and reset do nothing. The CDVD drive's handlers and registers
// are the drive's own (wexlo/emu/CDVD).
#include "wexlo/emu/IOP/IopDevices.h"

using IopDevicesInternal::Called;

void cdrInterrupt()
{
}
void cdrReadInterrupt()
{
}
void cdrReset()
{
	Called("cdrReset");
}

u8 cdrRead0()
{
	Called("cdrRead0");
	return 0;
}
u8 cdrRead1()
{
	Called("cdrRead1");
	return 0;
}
u8 cdrRead2()
{
	Called("cdrRead2");
	return 0;
}
u8 cdrRead3()
{
	Called("cdrRead3");
	return 0;
}
void cdrWrite0(u8 value)
{
	Called("cdrWrite0", value);
}
void cdrWrite1(u8 value)
{
	Called("cdrWrite1", value);
}
void cdrWrite2(u8 value)
{
	Called("cdrWrite2", value);
}
void cdrWrite3(u8 value)
{
	Called("cdrWrite3", value);
}
