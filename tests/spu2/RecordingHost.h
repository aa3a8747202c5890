// A test host for the SPU2 core: the IOP-side names the core uses, with every interrupt request and
// output sample recorded, and a reset that brings the core to its power-on state.
#pragma once

#include "spu2/Defs.h"

#include <vector>

namespace spu2test
{

	struct HostRecord
	{
		int irqs = 0;     // spu2Irq calls
		int dma4Irqs = 0; // spu2DMA4Irq calls
		int dma7Irqs = 0; // spu2DMA7Irq calls
		std::vector<StereoOut32> output;
	};

	extern HostRecord g_host;

	// Clears the register store, every global and the record and initialises both cores; with memory,
	// also sound RAM, the decoded-block cache and IOP RAM (which the library build's host provides).
	void ResetSpu2(bool memory = true);

	// The IOP RAM image DMA pointers point into (2 MiB).
	u8* IopRam();

	// A looping block of full-scale samples at `start`, played by the voice at a held full level with
	// both volumes at 0x3FFF, keyed on now.
	void StartLoudVoice(int core, int voice, u32 start, u16 pitch = 0x1000);

	// Advances the IOP cycle counter by `cycles` and runs the SPU2 up to it.
	void RunCycles(u64 cycles);

	// Writes one 16-byte ADPCM block at a word address: header (shift, filter, flags) and 28 nibbles.
	void WriteBlock(u32 word, int shift, int filter, int flags, const int (&nibbles)[28]);

	// Core register write at a byte offset of the register file.
	inline void Reg(u32 offset, u16 value)
	{
		SPU2_FastWrite(0x1F900000u | offset, value);
	}

} // namespace spu2test
