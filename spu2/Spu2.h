// The library's SPU2 entry points for the IOP: DMA on channels 4 (core 0) and 7 (core 1), sizes in
// 16-bit words, pointers into IOP memory.
#pragma once

#include "common/Types.h"

void SPU2readDMA4Mem(u16* pMem, u32 size);
void SPU2writeDMA4Mem(u16* pMem, u32 size);
void SPU2readDMA7Mem(u16* pMem, u32 size);
void SPU2writeDMA7Mem(u16* pMem, u32 size);
