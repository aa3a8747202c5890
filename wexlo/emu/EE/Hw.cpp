#include "wexlo/emu/EE/Hw.h"

// No EE core runs here to spin on INTC_STAT, so the hack's reads are the plain ones.
u16 hwRead16_page_0F_INTC_HACK(u32 mem)
{
	return HwInternal::Load<u16>(mem);
}

u32 hwRead32_page_0F_INTC_HACK(u32 mem)
{
	return HwInternal::Load<u32>(mem);
}
