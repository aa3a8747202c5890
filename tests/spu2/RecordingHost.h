// A test host for the SPU2 core: the IOP-side names the core uses, with every interrupt request and
// output sample recorded, and a reset that brings the core to its power-on state.
#pragma once

#include "spu2/Defs.h"

#include <vector>

namespace spu2test {

struct HostRecord {
    int irqs = 0;            // spu2Irq calls
    int dma4Irqs = 0;        // spu2DMA4Irq calls
    int dma7Irqs = 0;        // spu2DMA7Irq calls
    std::vector<StereoOut32> output;
};

extern HostRecord g_host;

// Clears sound RAM, the register store, the decoded-block cache, every global and the record, then
// initialises both cores.
void ResetSpu2();

// Writes one 16-byte ADPCM block at a word address: header (shift, filter, flags) and 28 nibbles.
void WriteBlock(u32 word, int shift, int filter, int flags, const int (&nibbles)[28]);

// Core register write at a byte offset of the register file.
inline void Reg(u32 offset, u16 value)
{
    SPU2_FastWrite(0x1F900000u | offset, value);
}

} // namespace spu2test
