// The EE memories and memory services the VM manager and the save states use. The EE core is not part
// of this library yet: the memories are plain blocks (wexlo/emu/EE/MachineMemory.cpp) and the services do
// nothing (wexlo/emu/MachineUnits.cpp, wexlo/emu/EE/MachineMemory.cpp).
#pragma once

#include "common/Types.h"

namespace Ps2MemSize
{
	inline constexpr u32 MainRam = 0x2000000; // 32 MiB
	inline constexpr u32 ExtraRam = 0x8000000; // 128 MiB, the extended memory mode
	inline constexpr u32 Scratch = 0x4000;
	inline constexpr u32 Hardware = 0x10000;
	// The main memory the machine exposes: 32 MiB, or 128 MiB in the extended mode.
	extern u32 ExposedRam;
} // namespace Ps2MemSize

// Main memory with room for the extended mode, then the scratchpad (at offset 0x8000000).
struct EEVM_MemoryAllocMess
{
	u8 Main[Ps2MemSize::ExtraRam];
	u8 Scratch[Ps2MemSize::Scratch];
};
extern EEVM_MemoryAllocMess* eeMem;
// The EE's hardware registers.
extern u8 eeHw[Ps2MemSize::Hardware];

// The interrupt controller's status register INTC_STAT (0x1000F000) and two of its interrupts.
inline constexpr u32 INTC_STAT = 0x1000F000;
inline constexpr int INTC_GS = 0;
inline constexpr int INTC_VU1 = 7;
// Raises INTC interrupt `n`: its bit of INTC_STAT in eeHw is set. No EE core runs here to take it.
void hwIntcIrq(int n);
// The GS interrupt.
void gsIrq();

// Clears the tracking of host pages that hold translated code.
void mmap_ResetBlockTracking();
// Switches main memory between 32 MiB and the extended 128 MiB.
void memSetExtraMemMode(bool mode);
// Rebinds the memory handlers that depend on the game's fixes.
void memBindConditionalHandlers();
// Resets the EE and shuts the virtual TLB down.
void cpuReset();
void vtlb_Shutdown();

// One TLB entry (16 bytes of `tlb`) mapped into or out of the EE's virtual memory map.
void MapTLB(const u8 (&entry)[16], int index);
void UnmapTLB(const u8 (&entry)[16], int index);
// Preloads the TLB entries one game's fix needs.
void GoemonPreloadTlb();
// Resets the EE's cache model.
void resetCache();

namespace SysMemory
{
	void Reset();
}
