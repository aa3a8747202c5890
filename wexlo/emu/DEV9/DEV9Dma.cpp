// The adapter's side of IOP DMA channel 8 in its least form: no adapter, so nothing moves and no
// transfer ends.
#include "wexlo/emu/DEV9/DEV9.h"

void DEV9readDMA8Mem(u32*, int)
{
}

void DEV9writeDMA8Mem(u32*, int)
{
}
