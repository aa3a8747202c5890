// The VU0 and VU1 memories the save states store. The VU interpreters are not part of this library
// yet: the memories are plain blocks (wexlo/emu/EE/MachineMemory.cpp).
#pragma once

#include "common/Types.h"

struct VURegs
{
	u8* Mem; // data memory
	u8* Micro; // micro memory
	u32 MemSize;
	u32 MicroSize;
	// The register state a VU1 thread takes over from a save state: the integer registers' part
	// (8 bytes) and the floating registers' part (32 bytes).
	alignas(16) u8 VIState[8] = {};
	alignas(16) u8 VFState[32] = {};
};

// VU0 (4 KiB data, 4 KiB micro memory) and VU1 (16 KiB each).
extern VURegs vuRegs[2];

// The VPU status register, one byte per VU (VU1's second).
extern u8 vpuStat[2];
