// The EE memory services the VM manager calls. The EE core is not part of this library yet: they do
// nothing (wexlo/MachineUnits.cpp).
#pragma once

// Clears the tracking of host pages that hold translated code.
void mmap_ResetBlockTracking();
// Switches main memory between 32 MiB and the extended 128 MiB.
void memSetExtraMemMode(bool mode);
// Rebinds the memory handlers that depend on the game's fixes.
void memBindConditionalHandlers();
// Resets the EE and shuts the virtual TLB down.
void cpuReset();
void vtlb_Shutdown();

namespace SysMemory
{
	void Reset();
}
