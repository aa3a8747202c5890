// The IPU's two DMA channels: channel 4 (to-IPU) fills the input FIFO from source-chain tags,
// channel 3 (from-IPU) empties the output FIFO into memory. Each quadword moved costs 2 EE cycles.
// The to-IPU channel parks, with 0x9999 in event 4's delay, until the input FIFO asks for data.
#pragma once

#include "common/Types.h"

// Event 4's delay while the to-IPU channel waits for the input FIFO to ask.
inline constexpr s32 IPU1_PARKED = 0x9999;

// The DMA controller's channel starts.
void dmaIPU0();
void dmaIPU1();
// One step of each channel.
void IPU0dma();
void IPU1dma();
// EE events 3 and 4.
void ipu0Interrupt();
void ipu1Interrupt();
