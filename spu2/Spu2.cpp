// The library's IOP-facing SPU2 entry points: register access through the IOP's memory map, and the
// DMA channels 4 and 7 handing their transfers over.

#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "spu2/Spu2.h"

void SPU2readDMA4Mem(u16* pMem, u32 size)
{
	TimeUpdate(psxRegs.cycle);
	Cores[0].DoDMAread(pMem, size);
}

void SPU2writeDMA4Mem(u16* pMem, u32 size)
{
	TimeUpdate(psxRegs.cycle);
	Cores[0].DoDMAwrite(pMem, size);
}

void SPU2readDMA7Mem(u16* pMem, u32 size)
{
	TimeUpdate(psxRegs.cycle);
	Cores[1].DoDMAread(pMem, size);
}

void SPU2writeDMA7Mem(u16* pMem, u32 size)
{
	TimeUpdate(psxRegs.cycle);
	Cores[1].DoDMAwrite(pMem, size);
}

u16 SPU2read(u32 mem)
{
	TimeUpdate(psxRegs.cycle);
	if ((mem >> 16) == 0x1F80)
		return Cores[0].ReadRegPS1(mem);
	return SPU2_FastRead(mem);
}

void SPU2write(u32 mem, u16 value)
{
	TimeUpdate(psxRegs.cycle);
	if ((mem >> 16) == 0x1F80)
		Cores[0].WriteRegPS1(mem, value);
	else
		SPU2_FastWrite(mem, value);
}

void SPU2async()
{
	TimeUpdate(psxRegs.cycle);
}
