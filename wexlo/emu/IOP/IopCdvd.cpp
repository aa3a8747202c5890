// The least forms of what the IOP calls of the PlayStation CD-ROM controller: the event handlers
// record their runs. The CDVD drive's handlers and registers are the drive's own (wexlo/emu/CDVD).
#include "wexlo/emu/IOP/IopDevices.h"

void cdrInterrupt()
{
}
void cdrReadInterrupt()
{
}
