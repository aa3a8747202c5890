// The IOP's FireWire controller (0x1F808400 to 0x1F808550, 32-bit accesses). FWopen and FWclose are
// declared with the VM's services (wexlo/emu/IOP/IOP.h), FWread32 and FWwrite32 with the IOP's
// devices (wexlo/emu/IOP/IopDevices.h).
#pragma once

#include "common/Types.h"

namespace IopFireWire
{
	inline constexpr u32 kImageSize = 0x10000;
	// The register image, a word per 4 bytes of the address's low 16 bits; null while the device is closed.
	extern u32* image;
	extern u8 phy[16];
} // namespace IopFireWire

// A PHY register read into the PHY access word; raises line 24 when the mask enables it.
void PHYRead();

// The PHY register byte `index` (0 to 15), for the debugger and tests.
u8 FWphyRegister(int index);
