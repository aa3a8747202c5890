// The EE hardware reset and the switch to PlayStation mode.

#include "wexlo/emu/EE/HwReset.h"

#include "spu2/host/Spu2Host.h"


void hwReset()
{
	SPU2::Reset(false);
}

void hwWrite32(u32 mem, u32 value)
{
	if (mem == 0x1000F240 && (value & (1u << 19)))
	{
		PSXCLK = 33868800;
		SPU2::Reset(true);
	}
}
