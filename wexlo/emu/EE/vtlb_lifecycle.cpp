// The fast-memory mirror's entry points for the VM manager: the rebuild after a settings change and
// the release at shutdown. Apart from the mirror itself, so that a program may stand in for them.
#include "wexlo/emu/EE/vtlbInternal.h"

#include "common/Console.h"
#include "wexlo/emu/EE/Memory.h"

void vtlb_ResetFastmem()
{
	DevCon.WriteLn("Resetting fastmem mappings...");
	vtlb_private::RebuildFastmem();
}

void vtlb_Shutdown()
{
	vtlb_private::ReleaseFastmem();
}
