// The scratchpad's two DMA channels: channel 8 from the scratchpad to memory (it also feeds the MFIFO
// ring a drain channel empties) and channel 9 from memory to the scratchpad, each in normal, chain
// and interleave mode, with the VU memories they may touch kept in step with the units.
#pragma once

#include "common/Types.h"

// The channels' start entries and their events 8 and 9.
void dmaSPR0();
void dmaSPR1();
void SPRFROMinterrupt();
void SPRTOinterrupt();

// One burst of a channel: the quadwords moved, 0 with nothing to move, -1 when the memory address
// does not translate (the transfer then ended as a bus error).
s32 _SPR0chain();
s32 _SPR1chain();
// A whole interleave transfer; false when a block's address did not translate.
bool _SPR0interleave();
bool _SPR1interleave();
void _dmaSPR1();

// Before a transfer touches `qwc` quadwords of VU memory at `madr` (0x11000000 .. 0x1100FFFF): a
// running unit catches up first, and a write into micro memory makes its provider forget the code
// there.
void TestClearVUs(u32 madr, u32 qwc, bool isWrite);

// The channel has no further tag to fetch and ends when its QWC reaches 0.
extern bool spr0_done;
extern bool spr1_done;
// A word the "SPRdma" section keeps for its format; nothing here reads it.
extern u32 spr_kept_word;
