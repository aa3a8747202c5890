// The fast-memory mirror's entry points for the VM manager: the rebuild after a settings change, the
// release at shutdown and the forgetting of write-protected RAM blocks. Apart from the mirror itself,
// so that a program may stand in for these three alone.
#include "wexlo/emu/EE/vtlbInternal.h"

#include "common/Console.h"
#include "wexlo/emu/EE/Memory.h"

#include <cstring>

void vtlb_ResetFastmem()
{
	DevCon.WriteLn("Resetting fastmem mappings...");
	vtlb_private::RebuildFastmem();
}

void vtlb_Shutdown()
{
	vtlb_private::ReleaseFastmem();
}

void mmap_ResetBlockTracking()
{
	std::memset(m_PageProtectInfo, 0, sizeof(m_PageProtectInfo));
	if (eeMem)
		HostSys::MemProtect(eeMem->Main, Ps2MemSize::ExposedRam, PageProtectionMode().Read().Write());
	vtlb_UpdateFastmemProtection(0, Ps2MemSize::ExposedRam, PageProtectionMode().Read().Write());
}
