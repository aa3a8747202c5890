// The SPU2 benchmarks' load.

#include "bench/spu2/Setup.h"

#include "spu2/Defs.h"

#include <cstring>

namespace spu2bench
{

	namespace
	{

		// The start address counts 16-bit words, so a 16-byte ADPCM block advances it by 8. With a
		// single block, that block carries both the start and the end flags.
		void WriteLoopingSample(u32 start, int blocks)
		{
			for (int b = 0; b < blocks; b++)
			{
				u16* block = GetMemPtr(start + 8 * b);
				int flags = 0;
				if (b == 0)
					flags |= 0x04; // loop start
				if (b == blocks - 1)
					flags |= 0x03; // loop end, repeat
				// The header byte sits in the low half and the flags in the high half. Block 0
				// gives 0x04 | 0x10 | 0x400 = 0x0414.
				block[0] = static_cast<u16>((4 + b % 6) | ((1 + b % 4) << 4) | (flags << 8));
				for (int w = 1; w < 8; w++)
					block[w] = static_cast<u16>(0x9E37 * (b * 8 + w) + 0x79B9);
			}
		}

	} // namespace

	void SetUpVoices()
	{
		std::memset(_spu2mem, 0, sizeof(_spu2mem));
		// The decoded-sample cache is cleared with the memory, or blocks decoded for an earlier
		// benchmark could stand in for the new ones.
		std::memset(pcm_cache_data, 0, sizeof(pcm_cache_data));
		Cores[0].Init(0);
		Cores[1].Init(1);
		for (int c = 0; c < 2; c++)
		{
			for (int v = 0; v < 24; v++)
			{
				// Each voice owns 0x400 words, while its longest sample takes 20 * 8 = 160. The
				// last voice, 23 of core 1, starts at 0x1BC00.
				const u32 start = 0x10000 + 0x400 * (c * 24 + v);
				// Lengths of 16 to 20 blocks keep the voices from all reaching their loop ends
				// together.
				WriteLoopingSample(start, 16 + v % 5);
				const u32 base = 0x400 * c;
				SPU2_FastWrite(base + v * 16 + 0x0, 0xC000 | (20 << 2)); // exponential sweep up
				SPU2_FastWrite(base + v * 16 + 0x2, 0xA000 | (24 << 2)); // linear sweep down
				SPU2_FastWrite(base + v * 16 + 0x4, static_cast<u16>(0x0C00 + 0x80 * v));
				SPU2_FastWrite(base + v * 16 + 0x6, 0x8000 | (30 << 10) | (0xF << 4) | 0xA); // slow exponential attack
				SPU2_FastWrite(base + v * 16 + 0x8, (1 << 14) | (20 << 8) | 0x10);
				SPU2_FastWrite(base + 0x1C0 + v * 12 + 0, static_cast<u16>(start >> 16));
				SPU2_FastWrite(base + 0x1C0 + v * 12 + 2, static_cast<u16>(start));
			}
			// Keyed on last, when the start addresses, pitches and envelopes of all 24 voices are
			// written.
			StartVoices(c, 0xFFFFFF);
		}
	}

	// Call it after SetUpVoices, which clears the sound memory and initialises both cores again.
	void SetUpReverb()
	{
		for (int c = 0; c < 2; c++)
		{
			const u32 base = 0x400 * static_cast<u32>(c);
			// Each core gets its own work area, well above the samples, so the reverb's writes do
			// not overwrite ADPCM data.
			const u32 start = c == 0 ? 0xE0000 : 0xF0000;
			SPU2_FastWrite(base + 0x2E0, static_cast<u16>(start >> 16));
			SPU2_FastWrite(base + 0x2E2, 0);
			SPU2_FastWrite(base + 0x33C, static_cast<u16>(start >> 16));
			// The last of the 22 registers is 0x2E6 + 84 = 0x33A, just below the end address at
			// 0x33C. Its value is 0x400 + 0x2A0 * 21 = 0x3B20.
			for (int i = 0; i < 22; i++)
				SPU2_FastWrite(base + 0x2E6 + 4 * i, static_cast<u16>(0x400 + 0x2A0 * i));
			const u32 ext = 0x760 + 0x28 * static_cast<u32>(c);
			for (int i = 0; i < 10; i++)
				SPU2_FastWrite(ext + 0x14 + 2 * i, static_cast<u16>(0x3000 + 0x700 * i));
			SPU2_FastWrite(ext + 0x00, 0x3FFF);
			SPU2_FastWrite(ext + 0x02, 0x3FFF);
			SPU2_FastWrite(ext + 0x04, 0x2000);
			SPU2_FastWrite(ext + 0x06, 0x2000);
			SPU2_FastWrite(base + 0x19A, 0x0080); // effects on
		}
		SPU2_FastWrite(0x400 + 0x198, 0xFFC);
	}

} // namespace spu2bench
