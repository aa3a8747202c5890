// The IOP scheduler slot the library's SPU2 lowers. The IOP state the core reads is the IOP's
// (wexlo/emu/IOP), which also registers the core's interrupt requests at its reset; the output stage
// is the host layer's (spu2/host/Spu2Output.cpp).

#include "spu2/Host.h"

psxCounter psxCounters[8];
u64 psxNextStartCounter;
s32 psxNextDeltaCounter;
