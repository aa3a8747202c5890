// The EE memory services the VM manager calls. The EE core is not part of this library yet: they do
// nothing but keep the size of main memory (wexlo/MachineUnits.cpp).
#pragma once

#include "common/Types.h"

// The EE memory block: main memory at its start, the 16 KiB scratchpad 128 MiB (0x8000000 bytes) after
// it. Null while no VM's memory is reserved; the EE core points it at its block.
extern u8* eeMem;
inline constexpr u32 EE_SCRATCHPAD_OFFSET = 0x8000000;
inline constexpr u32 EE_SCRATCHPAD_SIZE = 0x4000;

namespace Ps2MemSize
{
	// The main memory the guest sees: 32 MiB, or 128 MiB in the extra-memory mode.
	extern u32 ExposedRam;
} // namespace Ps2MemSize

// Clears the tracking of host pages that hold translated code.
void mmap_ResetBlockTracking();
// Switches main memory between 32 MiB and the extended 128 MiB (Ps2MemSize::ExposedRam).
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
