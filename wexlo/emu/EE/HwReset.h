// The EE hardware's reset at every virtual-machine reset: the register memory, the serial port,
// the enable registers and the resets of the units behind the pages, in the hardware's order.
#pragma once

#include "common/Types.h"

// The IOP's clock in Hz: 36,864,000, and 33,868,800 once the IOP runs in PlayStation mode.
extern u32 PSXCLK;

void hwReset();
