// The VIF units' services the VM manager calls and the registers the VU1 thread takes over. The VIF
// units are not part of this library yet: resetting does nothing (wexlo/emu/MachineUnits.cpp), and the
// registers are plain records (wexlo/emu/EE/MachineMemory.cpp).
#pragma once

#include "common/Types.h"

// A VIF unit's state, as far as this library has it: the four row registers, then the four column
// registers.
struct vifStruct
{
	u32 MaskRow[4];
	u32 MaskCol[4];
};
extern vifStruct vif0, vif1;

// Resets the unpack state of VIF unit 0 or 1.
void dVifReset(int unit);
