// Ten seconds of output from a fixed script of register writes and DMA, hashed: a guard against
// unintended changes of the mixed result. A deliberate change of the core's output updates the hash.

#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "tests/spu2/RecordingHost.h"
#include "common/Fnv1a.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace spu2test;

namespace
{

	// A sample of `blocks` ADPCM blocks made by a fixed generator, looping from its first block.
	void WriteSample(u8* at, int blocks, u32 seed)
	{
		u32 x = seed;
		for (int b = 0; b < blocks; b++)
		{
			u16 block[8];
			int flags = b == 0 ? 0x04 : 0;
			if (b == blocks - 1)
				flags |= 0x03;
			block[0] = static_cast<u16>((2 + b % 9) | ((b % 5) << 4) | (flags << 8));
			for (int w = 1; w < 8; w++)
			{
				x = x * 1664525u + 1013904223u;
				block[w] = static_cast<u16>(x >> 16);
			}
			std::copy(reinterpret_cast<u8*>(block), reinterpret_cast<u8*>(block) + 16, at + 16 * b);
		}
	}

	void DmaSample(int core, u32 spuWord, u32 madr, int blocks, u32 seed)
	{
		WriteSample(IopRam() + madr, blocks, seed);
		Spu2Iop::HwWrite32(Spu2Iop::Madr(core), madr);
		const u32 base = 0x400 * static_cast<u32>(core);
		Reg(base + 0x1A8, static_cast<u16>(spuWord >> 16));
		Reg(base + 0x1AA, static_cast<u16>(spuWord));
		Cores[core].DoDMAwrite(reinterpret_cast<u16*>(IopRam() + madr), static_cast<u32>(blocks) * 8);
		while (Cores[core].DmaCountdown > 0)
			RunCycles(static_cast<u64>(Cores[core].DmaCountdown));
	}

	void Voice(int core, int v, u32 start, u16 pitch, u16 adsr1, u16 adsr2, u16 voll, u16 volr)
	{
		const u32 base = 0x400 * static_cast<u32>(core);
		Reg(base + v * 16 + 0x0, voll);
		Reg(base + v * 16 + 0x2, volr);
		Reg(base + v * 16 + 0x4, pitch);
		Reg(base + v * 16 + 0x6, adsr1);
		Reg(base + v * 16 + 0x8, adsr2);
		Reg(base + 0x1C0 + v * 12 + 0, static_cast<u16>(start >> 16));
		Reg(base + 0x1C0 + v * 12 + 2, static_cast<u16>(start));
	}

	void Reverb(int core, u32 start)
	{
		const u32 base = 0x400 * static_cast<u32>(core);
		Reg(base + 0x2E0, static_cast<u16>(start >> 16));
		Reg(base + 0x2E2, static_cast<u16>(start));
		Reg(base + 0x33C, static_cast<u16>(start >> 16));
		const u16 offsets[22] = {0x00E3, 0x00A9, 0x1FC0, 0x1A00, 0x1D40, 0x1780, 0x1A00, 0x1480, 0x1EC0, 0x1980, 0x1B40, 0x1640,
			0x1800, 0x1300, 0x1580, 0x1000, 0x1BC0, 0x1700, 0x0E20, 0x0960, 0x0AE0, 0x0640};
		for (int i = 0; i < 22; i++)
		{
			Reg(base + 0x2E4 + 4 * i, 0);
			Reg(base + 0x2E6 + 4 * i, static_cast<u16>(offsets[i] * 4));
		}
		const u32 ext = 0x760 + 0x28 * static_cast<u32>(core);
		const u16 coefs[10] = {0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0x5F80, 0x4000, 0x3000, 0x7FFF, 0x7FFF};
		for (int i = 0; i < 10; i++)
			Reg(ext + 0x14 + 2 * i, coefs[i]);
		Reg(ext + 0x04, 0x3000);
		Reg(ext + 0x06, 0x3000);
	}

	TEST(Spu2Golden, TenSecondsOfAFixedScriptHashToTheirKnownValue)
	{
		ResetSpu2();
		for (u32 i = 0; i < 8; i++)
		{
			_spu2mem[0x2800 + i] = 0x0707;
			_spu2mem[0xE870 + i] = 0x0707;
		}
		DmaSample(0, 0x3000, 0x10000, 96, 1);
		DmaSample(0, 0x3400, 0x11000, 40, 2);
		DmaSample(1, 0x5000, 0x20000, 128, 3);
		DmaSample(1, 0x5800, 0x21000, 24, 4);

		for (int c = 0; c < 2; c++)
		{
			const u32 base = 0x400 * static_cast<u32>(c);
			Reg(0x760 + 0x28 * c, 0x3FFF);
			Reg(0x762 + 0x28 * c, 0x3FFF);
			Reverb(c, c == 0 ? 0xE0000 : 0xF0000);
			Reg(base + 0x19A, 0x80 | (0x20 << 8)); // effects on, a mid noise clock
			for (int v = 0; v < 8; v++)
			{
				const u32 start = (c == 0 ? 0x3000 : 0x5000) + (v % 2 ? 0x400 + (c ? 0x400 : 0) : 0);
				const u16 pitch = static_cast<u16>(0x0800 + 0x0300 * v + 0x100 * c);
				const u16 sweep = v == 5 ? static_cast<u16>(0xC000 | (14 << 2)) : static_cast<u16>(0x1800 + 0x200 * v);
				Voice(c, v, start, pitch, static_cast<u16>(0x00FF - 0x10 * v), static_cast<u16>(0x1FC0 + v), sweep,
					static_cast<u16>(0x3FFF - 0x300 * v));
			}
		}
		Reg(0x400 + 0x198, 0xFFC);
		Reg(0x180, 0x0008);         // voice 3 of core 0 follows voice 2
		Reg(0x400 + 0x184, 0x0080); // voice 7 of core 1 plays noise
		Reg(0x1A0, 0x00FF);
		Reg(0x400 + 0x1A0, 0x00FF);

		g_host.output.clear(); // the samples that passed while the DMA ran
		const u64 perStep = 768 * 1000;
		for (int step = 0; step < 480; step++)
		{
			if (step == 120)
			{
				Reg(0x1A4, 0x00F0);
				Reg(0x400 + 0x1A4, 0x000F);
			}
			if (step == 250)
			{
				Reg(0x1A0, 0x00F0);
				Reg(0x400 + 0x1A0, 0x000F);
			}
			if (step == 350)
				Reg(0x400 + 3 * 16 + 4, 0x1800);
			RunCycles(perStep);
		}
		ASSERT_EQ(g_host.output.size(), 480000u);

		u64 hash = Fnv1a::kOffset64;
		size_t sounding = 0;
		for (const StereoOut32& s : g_host.output)
		{
			const u32 l = static_cast<u32>(std::clamp(s.Left, -32768, 32767)) & 0xFFFF;
			const u32 r = static_cast<u32>(std::clamp(s.Right, -32768, 32767)) & 0xFFFF;
			hash = Fnv1a::Step64(hash, (l << 16) | r);
			sounding += (l | r) != 0;
		}
		EXPECT_GT(sounding, 400000u) << "the script is heard";
		EXPECT_EQ(hash, 0xD6046FF24A507290ull) << std::hex << hash;
	}

	// Twenty seconds of a random stream of register writes against 48 voices, both reverbs with work
	// areas of changing size, pitch modulation, noise and IRQ addresses inside the playing samples,
	// hashed with the interrupts it raised: a guard that a faster voice step, reverb or output stage
	// gives the same samples in the same order.
	TEST(Spu2Golden, TwentySecondsOfARandomVoiceStreamHashToTheirKnownValue)
	{
		ResetSpu2();
		u32 x = 0x2545F491u;
		const auto next = [&x]
		{
			x = x * 1664525u + 1013904223u;
			return x >> 8;
		};
		const u32 starts[4] = {0x3000, 0x3400, 0x5000, 0x5800};
		DmaSample(0, starts[0], 0x10000, 96, 11);
		DmaSample(0, starts[1], 0x11000, 40, 12);
		DmaSample(1, starts[2], 0x20000, 128, 13);
		DmaSample(1, starts[3], 0x21000, 24, 14);
		for (int c = 0; c < 2; c++)
		{
			const u32 base = 0x400 * static_cast<u32>(c);
			Reg(0x760 + 0x28 * c, 0x3FFF);
			Reg(0x762 + 0x28 * c, 0x3FFF);
			Reverb(c, c == 0 ? 0xE0000 : 0xF0000);
			Reg(base + 0x198, 0xFFC);
			for (u32 r = 0x188; r < 0x198; r += 2)
				Reg(base + r, static_cast<u16>(next()));
			for (int v = 0; v < 24; v++)
				Voice(c, v, starts[next() % 4] + 8 * (next() % 16), static_cast<u16>(next() & 0x3FFF), static_cast<u16>(next()),
					static_cast<u16>(next()), static_cast<u16>(next() & 0x7FFF), static_cast<u16>(next() & 0x7FFF));
		}
		g_host.output.clear();
		g_host.irqs = 0;

		// 4000 steps of 240 samples.
		for (int step = 0; step < 4000; step++)
		{
			const u32 c = next() & 1;
			const u32 base = 0x400 * c;
			switch (next() % 10)
			{
				case 0: // a voice's volume, pitch or envelope
					Reg(base + 16 * (next() % 24) + 2 * (next() % 5), static_cast<u16>(next()));
					break;
				case 1:
				{ // a voice's start address
					const u32 a = starts[next() % 4] + 8 * (next() % 16);
					const u32 v = next() % 24;
					Reg(base + 0x1C0 + 12 * v, static_cast<u16>(a >> 16));
					Reg(base + 0x1C2 + 12 * v, static_cast<u16>(a));
					break;
				}
				case 2:
				case 3: // key on
					Reg(base + 0x1A0 + 2 * (next() & 1), static_cast<u16>(next()));
					break;
				case 4: // key off
					Reg(base + 0x1A4 + 2 * (next() & 1), static_cast<u16>(next()));
					break;
				case 5: // pitch modulation and noise
					Reg(base + 0x180 + 4 * (next() & 1), static_cast<u16>(next() & 0xFFFE));
					break;
				case 6:
				{ // an IRQ address inside a sample, the interrupt on or off, effects on, a noise clock
					const u32 a = starts[next() % 4] + (next() % 0x400);
					Reg(base + 0x19C, static_cast<u16>(a >> 16));
					Reg(base + 0x19E, static_cast<u16>(a));
					Reg(base + 0x19A, static_cast<u16>(0x80 | ((next() & 1) << 6) | ((next() & 0x3F) << 8)));
					break;
				}
				case 7: // the end of the reverb work area
					Reg(base + 0x33C, static_cast<u16>((c == 0 ? 0xE : 0xF) + (next() % 2)));
					break;
				default: break;
			}
			RunCycles(768 * 240);
		}
		ASSERT_EQ(g_host.output.size(), 960000u);

		u64 hash = Fnv1a::kOffset64;
		size_t sounding = 0;
		for (const StereoOut32& s : g_host.output)
		{
			const u32 l = static_cast<u32>(std::clamp(s.Left, -32768, 32767)) & 0xFFFF;
			const u32 r = static_cast<u32>(std::clamp(s.Right, -32768, 32767)) & 0xFFFF;
			hash = Fnv1a::Step64(hash, (l << 16) | r);
			sounding += (l | r) != 0;
		}
		EXPECT_GT(sounding, 480000u) << "the stream is heard";
		EXPECT_GT(g_host.irqs, 0) << "the stream raises interrupts";
		EXPECT_EQ(hash, 0x69055F93F9E8A94Full) << std::hex << hash;
	}

} // namespace
