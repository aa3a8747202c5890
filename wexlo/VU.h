// The VU0 and VU1 memories the save states store. The VU interpreters are not part of this library
// yet: the memories are plain blocks (wexlo/MachineMemory.cpp).
#pragma once

#include "common/Types.h"

struct VURegs
{
	u8* Mem; // data memory
	u8* Micro; // micro memory
	u32 MemSize;
	u32 MicroSize;
};

// VU0 (4 KiB data, 4 KiB micro memory) and VU1 (16 KiB each).
extern VURegs vuRegs[2];
