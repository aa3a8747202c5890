// The EE hardware registers as far as this library has them: the hardware reset and the SBUS
// register write that restarts the IOP in PlayStation mode. The rest of the EE's hardware is not
// emulated here.
#pragma once

#include "common/Types.h"

// The IOP's clock in Hz: 36,864,000, and 33,868,800 once the IOP runs in PlayStation mode.
extern u32 PSXCLK;

// The hardware reset at every VM reset: the SPU2 starts afresh.
void hwReset();
// A 32-bit write to the EE hardware register at `mem`. Only bit 19 of the SBUS register 0x1000F240
// acts: the IOP restarts in PlayStation mode at its clock, and the SPU2 follows.
void hwWrite32(u32 mem, u32 value);
