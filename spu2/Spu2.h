// The library's SPU2 entry points for the IOP: register access (0x1F900000 onward, and the first
// PlayStation's window at 0x1F801C00) and DMA on channels 4 (core 0) and 7 (core 1), sizes in 16-bit
// words, pointers into IOP memory. Each first brings the SPU2 up to the current IOP cycle. The host
// layer the virtual machine drives is spu2/host/Spu2Host.h.
#pragma once

#include "common/Types.h"

void SPU2readDMA4Mem(u16* pMem, u32 size);
void SPU2writeDMA4Mem(u16* pMem, u32 size);
void SPU2readDMA7Mem(u16* pMem, u32 size);
void SPU2writeDMA7Mem(u16* pMem, u32 size);

u16 SPU2read(u32 mem);
void SPU2write(u32 mem, u16 value);
// Brings the SPU2 up to the current IOP cycle: the IOP scheduler's callback for its slot 6.
void SPU2async();
// The IOP cycle up to which the SPU2 has mixed, in whole 768-cycle samples.
extern u64 lClocks;
// The core's status at the end of its DMA on channel 4 (core 0) or 7 (core 1).
void SPU2interruptDMA4();
void SPU2interruptDMA7();
