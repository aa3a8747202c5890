// The Ethernet controller answering as absent: its registers read 0, writes and channel-8 transfers
// do nothing, and it never raises an interrupt.
#include "wexlo/emu/DEV9/DEV9.h"

u8 smap_read8(u32)
{
	return 0;
}

u16 smap_read16(u32)
{
	return 0;
}

u32 smap_read32(u32)
{
	return 0;
}

void smap_write8(u32, u8) {}
void smap_write16(u32, u16) {}
void smap_write32(u32, u32) {}
void smap_readDMA8Mem(u32*, int) {}
void smap_writeDMA8Mem(u32*, int) {}
void smap_async(u32) {}
