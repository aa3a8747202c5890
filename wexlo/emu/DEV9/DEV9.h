// The network and hard-disk adapter as the VM manager drives it. The adapter is not part of this
// library yet: each step succeeds (0) and does nothing (wexlo/emu/MachineUnits.cpp).
#pragma once

struct WexloConfig;

int DEV9init();
int DEV9open();
void DEV9close();
void DEV9shutdown();
// The adapter follows a change of its options; nothing to follow yet.
void DEV9CheckChanges(const WexloConfig& old);

#include "common/Types.h"

// The adapter's registers. No adapter is part of this library yet: reads return 0 and writes are
// dropped (wexlo/emu/DEV9/DEV9Regs.cpp).
u8 DEV9read8(u32 addr);
u16 DEV9read16(u32 addr);
u32 DEV9read32(u32 addr);
void DEV9write8(u32 addr, u8 value);
void DEV9write16(u32 addr, u16 value);
void DEV9write32(u32 addr, u32 value);
// 1 when an interrupt status bit is also enabled in the mask: never, without an adapter.
int DEV9irqHandler();
// DMA channel 8: `size` bytes between IOP RAM at `pointer` and the adapter. Without an adapter
// nothing moves (wexlo/emu/DEV9/DEV9Dma.cpp).
void DEV9readDMA8Mem(u32* pointer, int size);
void DEV9writeDMA8Mem(u32* pointer, int size);
