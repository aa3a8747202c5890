// Timing and DMA: catching up to an IOP cycle, key on/off at sample ticks, paced DMA chunks with
// their countdown and interrupts, the wrap at the end of sound RAM and of IOP RAM, and auto-DMA
// input.

#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "tests/spu2/RecordingHost.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace spu2test;

namespace
{

	// Runs DMA transfers and key events on both cores and checks sound RAM, IOP RAM, the cores'
	// counters and the interrupts counted in g_host. Source and ExpectSoundRam share one pattern,
	// seed plus 7 per word, so a misplaced word shows up by its value. Time moves only through
	// RunCycles and TimeUpdate, at 768 cycles a sample and 24 cycles a transferred word, which is
	// where most expected numbers come from. Addresses and IRQA have to be set before a transfer
	// starts, and loops reset the state for each case.
	class Spu2Dma : public ::testing::Test
	{
	protected:
		void SetUp() override { ResetSpu2(); }
	};

	// Fills IOP RAM at a byte offset with `words` recognisable words (wrapping at its end) and points
	// the core's channel there.
	u16* Source(int core, u32 madr, u32 words, u16 seed = 0x100)
	{
		u8* ram = IopRam();
		for (u32 i = 0; i < words; i++)
		{
			const u16 w = static_cast<u16>(seed + i * 7);
			const u32 at = (madr + i * 2) & 0x1FFFFF;
			ram[at] = static_cast<u8>(w);
			// The high byte is masked on its own, so a word at an odd address can have its low
			// byte at the end of IOP RAM and its high byte at offset 0.
			ram[(at + 1) & 0x1FFFFF] = static_cast<u8>(w >> 8);
		}
		Spu2Iop::HwWrite32(Spu2Iop::Madr(core), madr);
		// The pointer is not wrapped: it can be followed only up to the end of IOP RAM, while the
		// pattern goes on at the start.
		return reinterpret_cast<u16*>(ram + madr);
	}

	// Addresses are in words and wrap after 0xFFFFF. A mismatch ends only this helper, not the
	// calling test. To check a later part of a transfer, pass the seed of its first word, such as
	// 0x100 + 256 * 7 for word 256.
	void ExpectSoundRam(u32 word, u32 words, u16 seed = 0x100)
	{
		for (u32 i = 0; i < words; i++)
			ASSERT_EQ(_spu2mem[(word + i) & 0xFFFFF], static_cast<u16>(seed + i * 7)) << "word " << i;
	}

	TEST_F(Spu2Dma, TimeUpdateCatchesUpSampleBySampleWithinLimits)
	{
		struct Case
		{
			const char* what;
			s64 delta; // from lClocks
			size_t samples;
		};
		// 768 * 3 + 100 cycles give 3 samples, and the odd 100 make none. Up to 14 cycles behind
		// nothing happens; from 15 on, the jump is handled like one far ahead, with 4800 samples
		// at most.
		const Case cases[] = {
			{"three samples and a part", 768 * 3 + 100, 3},
			{"less than a sample", 767, 0},
			{"ten cycles behind", -10, 0},
			{"fourteen cycles behind", -14, 0},
			{"fifteen cycles behind", -15, 4800},
			{"far ahead", 768 * 100000, 4800},
		};
		for (const Case& k : cases)
		{
			ResetSpu2();
			// Starting well above zero leaves room for the targets that lie behind the clock.
			lClocks = 1000000;
			const u64 target = static_cast<u64>(static_cast<s64>(lClocks) + k.delta);
			TimeUpdate(target);
			EXPECT_EQ(g_host.output.size(), k.samples) << k.what;
			// At the limit the clock lands on the target although fewer samples were made: 100000
			// were due in the last case and 4800 were played.
			if (k.samples == 4800)
			{
				EXPECT_EQ(lClocks, target) << k.what;
			}
			EXPECT_EQ(Cycles, k.samples) << k.what;
		}
	}

	TEST_F(Spu2Dma, KeyOnAndOffTakeEffectAtTheNextSampleTick)
	{
		Cores[1].Voices[3].StartAddr = 0x3000;
		Reg(0x400 + 3 * 16 + 8, 0x001F); // a release too slow to end within the test
		// With the bits of all 24 voices set, the key-on can be seen to clear just bit 3, leaving
		// 0xFFFFF7.
		Cores[1].Regs.ENDX = 0xFFFFFF;
		Reg(0x400 + 0x1A0, 0x0008);
		EXPECT_EQ(Cores[1].Voices[3].ADSR.Phase, 0);
		// 700 and 68 cycles add up to one sample of 768, so the key-on must still be waiting after
		// the first part.
		RunCycles(700);
		EXPECT_EQ(Cores[1].Voices[3].ADSR.Phase, 0);
		RunCycles(68);
		EXPECT_EQ(Cores[1].KeyOnPending, 0u);
		EXPECT_EQ(Cores[1].Regs.ENDX, 0xFFFFF7u);
		EXPECT_NE(Cores[1].Voices[3].ADSR.Phase, 0);
		Reg(0x400 + 0x1A4, 0x0008);
		RunCycles(768);
		EXPECT_EQ(Cores[1].Voices[3].ADSR.Phase, V_ADSR::PHASE_RELEASE);
	}

	TEST_F(Spu2Dma, AWriteMovesInPacedChunksAndInterruptsAfterTheLast)
	{
		V_Core& c = Cores[0];
		psxCounters[6].startCycle = 0; // the scheduler's next SPU2 callback is far off
		psxCounters[6].deltaCycles = 0x7FFFFFFF;
		psxNextDeltaCounter = 0x7FFFFFFF;
		c.TSA = 0x5000;
		u16* src = Source(0, 0x1000, 1000);
		c.DoDMAwrite(src, 1000);
		// The first chunk is copied within the call. 297 is 256 plus 1000 / 24 rounded down, and
		// its countdown is 297 * 24 = 7128 cycles.
		EXPECT_EQ(c.DmaWordsLeft, 1000u - 297);
		EXPECT_EQ(c.DmaCountdown, 7128);
		EXPECT_EQ(c.TSA, 0x5000u + 297);
		EXPECT_EQ(c.Regs.STATX & 0x480, 0x400);
		EXPECT_EQ(Spu2Iop::HwRead32(Spu2Iop::Dma4Tadr), 0x1000u + 2000);
		EXPECT_EQ(psxCounters[6].deltaCycles, 7128) << "the scheduler is asked back for the chunk's end";
		EXPECT_EQ(psxNextDeltaCounter, 7128);
		ExpectSoundRam(0x5000, 297);
		EXPECT_EQ(_spu2mem[0x5000 + 297], 0);

		// The same sum gives the later chunks: 703 words left make 256 + 29 = 285, 418 make 256 +
		// 17 = 273, and the last 145 go at once.
		const u32 chunks[] = {285, 273, 145};
		u32 moved = 297;
		for (const u32 n : chunks)
		{
			// Stopping one cycle short and then adding one pins the chunk to the exact end of the
			// countdown.
			RunCycles(static_cast<u64>(c.DmaCountdown) - 1);
			EXPECT_EQ(c.DmaWordsLeft, 1000u - moved) << "not before the countdown ends";
			RunCycles(1);
			moved += n;
			EXPECT_EQ(c.DmaWordsLeft, 1000u - moved);
			EXPECT_EQ(c.DmaCountdown, static_cast<s32>(n * 24));
			EXPECT_EQ(g_host.dma4Irqs, 0);
		}
		ExpectSoundRam(0x5000, 1000);
		// The last words are in place already, but the interrupt waits until their own countdown
		// has run out.
		RunCycles(145 * 24);
		EXPECT_EQ(g_host.dma4Irqs, 1);
		EXPECT_EQ(Spu2Iop::HwRead32(Spu2Iop::Dma4Madr), 0x1000u + 2000);
		EXPECT_EQ(c.TSA, 0x5000u + 1000);
		EXPECT_EQ(c.Regs.STATX & 0x400, 0);
		RunCycles(10000);
		EXPECT_EQ(g_host.dma4Irqs, 1);
	}

	TEST_F(Spu2Dma, WritesWrapAtTheEndOfSoundRamOnlyWhenTheyPassIt)
	{
		struct Case
		{
			u32 words;
			u32 tsaAfter;
		};
		// 256 words end exactly at the last word, so word 0 must keep its marker. Of 300 words the
		// first chunk takes 256 + 12 = 268, so 12 spill over to words 0 to 11 and the marker in
		// word 12 survives.
		const Case cases[] = {{256, 0x00000}, {300, 0x0000C}};
		for (const Case& k : cases)
		{
			ResetSpu2();
			V_Core& c = Cores[1];
			c.TSA = 0xFFF00;
			_spu2mem[0] = 0xAAAA;
			_spu2mem[12] = 0xBBBB;
			c.DoDMAwrite(Source(1, 0x40000, k.words), k.words);
			EXPECT_EQ(c.TSA, k.tsaAfter) << k.words;
			ExpectSoundRam(0xFFF00, 256 + k.tsaAfter);
			EXPECT_EQ(_spu2mem[k.tsaAfter], k.tsaAfter == 0 ? 0xAAAA : 0xBBBB) << k.words;
		}
	}

	TEST_F(Spu2Dma, AnIrqaInsideATransferInterruptsAtTheCountdownsEnd)
	{
		struct Case
		{
			const char* what;
			u32 irqa;
			int irqs;
		};
		// The watched range leaves out the first word and includes the last: for 100 words from
		// 0x5000 it is 0x5001 to 0x5063.
		const Case cases[] = {
			{"inside", 0x5000 + 10, 1},
			{"first word", 0x5000, 0},
			{"last word", 0x5000 + 99, 1},
			{"just past", 0x5000 + 100, 0},
		};
		for (const Case& k : cases)
		{
			ResetSpu2();
			Reg(0x19A, 0x0040);
			V_Core& c = Cores[0];
			c.IRQA = k.irqa;
			c.TSA = 0x5000;
			c.DoDMAwrite(Source(0, 0, 100), 100);
			EXPECT_EQ(g_host.irqs, 0) << k.what << ": not during the copy";
			RunCycles(100 * 24);
			EXPECT_EQ(g_host.irqs, k.irqs) << k.what;
		}

		// A chunk that wraps watches both of its parts.
		ResetSpu2();
		Reg(0x400 + 0x19A, 0x0040);
		Cores[1].IRQA = 0x5;
		// 16 words fit before the end and 16 go to the start, so address 5 lies in the second
		// part. The watching core is not the one that transfers.
		Cores[0].TSA = 0xFFFF0;
		Cores[0].DoDMAwrite(Source(0, 0, 32), 32);
		RunCycles(32 * 24);
		EXPECT_EQ(g_host.irqs, 1);
		EXPECT_EQ(Spdif.Info, 0x0008);
	}

	TEST_F(Spu2Dma, WritesInvalidateTheDecodedBlocksTheyTouch)
	{
		const int one[28] = {1};
		WriteBlock(0x5000, 12, 0, 0, one);
		// The voice is a handle on the core's own data: assigning through this const object
		// changes what StepVoice sees.
		const V_Voice v = Cores[0].Voices[0];
		v.NextAddr = 0x5001;
		v.ADSR.Phase = V_ADSR::PHASE_ATTACK;
		VoiceMixSums sums{};
		StepVoice(0, 0, sums);
		ASSERT_TRUE(pcm_cache_data[0x5000 >> 3].Validated);
		// 17 words from 0x4FF0 end with 0x5000, so touching a single word of the block must be
		// enough. The transfer runs on the other core, as both share sound RAM and the cache.
		Cores[1].TSA = 0x4FF0;
		Cores[1].DoDMAwrite(Source(1, 0, 17), 17);
		EXPECT_FALSE(pcm_cache_data[0x5000 >> 3].Validated);
	}

	TEST_F(Spu2Dma, AReadMovesWhenItsCountdownEnds)
	{
		V_Core& c = Cores[0];
		for (u32 i = 0; i < 100; i++)
			_spu2mem[0x7000 + i] = static_cast<u16>(0x100 + i * 7);
		c.TSA = 0x7000;
		Spu2Iop::HwWrite32(Spu2Iop::Madr(0), 0x2000);
		u16* dst = reinterpret_cast<u16*>(IopRam() + 0x2000);
		c.DoDMAread(dst, 100);
		// A read works the other way round from a write: it waits 100 * 24 cycles first and copies
		// then. A further 24 cycles pass before the interrupt.
		EXPECT_EQ(c.DmaCountdown, 2400);
		EXPECT_EQ(dst[0], 0);
		RunCycles(2400);
		for (u32 i = 0; i < 100; i++)
			ASSERT_EQ(dst[i], static_cast<u16>(0x100 + i * 7)) << i;
		EXPECT_EQ(c.DmaCountdown, 24);
		EXPECT_EQ(g_host.dma4Irqs, 0);
		RunCycles(24);
		EXPECT_EQ(g_host.dma4Irqs, 1);
		EXPECT_EQ(c.TSA, 0x7000u + 100);
	}

	TEST_F(Spu2Dma, TransfersAtTheEndOfIopRamWrapToItsStart)
	{
		// The channel address leaves 100 bytes before the end of IOP RAM for a 1,000-word transfer.
		const u32 madr = 0x200000 - 100;
		V_Core& c = Cores[0];
		c.TSA = 0x8000;
		c.DoDMAwrite(Source(0, madr, 1000), 1000);
		// The bound keeps a countdown that does not end from hanging the test; 1000 words need
		// four chunks.
		for (int n = 0; n < 8 && c.DmaCountdown > 0; n++)
			RunCycles(static_cast<u64>(c.DmaCountdown));
		ExpectSoundRam(0x8000, 1000);

		ResetSpu2();
		for (u32 i = 0; i < 1000; i++)
			_spu2mem[0x9000 + i] = static_cast<u16>(0x100 + i * 7);
		Cores[1].TSA = 0x9000;
		Spu2Iop::HwWrite32(Spu2Iop::Madr(1), madr + 1); // an odd address splits a word at the end
		Cores[1].DoDMAread(reinterpret_cast<u16*>(IopRam() + madr + 1), 1000);
		for (int n = 0; n < 8 && Cores[1].DmaWordsLeft > 0; n++)
			RunCycles(static_cast<u64>(Cores[1].DmaCountdown));
		const u8* ram = IopRam();
		for (u32 i = 0; i < 1000; i++)
		{
			// From madr + 1 there are 99 bytes left, so word 49 is split between the last byte and
			// offset 0. Reading byte by byte with both offsets masked follows that split.
			const u32 at = (madr + 1 + i * 2) & 0x1FFFFF;
			const u16 got = static_cast<u16>(ram[at] | (ram[(at + 1) & 0x1FFFFF] << 8));
			ASSERT_EQ(got, static_cast<u16>(0x100 + i * 7)) << i;
		}
	}

	TEST_F(Spu2Dma, WithoutIopRamOnlyTheCountersMove)
	{
		iopMem = nullptr;
		V_Core& c = Cores[0];
		c.TSA = 0x5000;
		c.DmaWritePtr = nullptr;
		c.DmaWordsLeft = 600;
		c.FinishDMAwrite();
		// 600 words left give a chunk of 256 + 25 = 281, counted off although nothing is copied.
		EXPECT_EQ(c.DmaWordsLeft, 600u - 281);
		EXPECT_EQ(_spu2mem[0x5000], 0);
	}

	TEST_F(Spu2Dma, AutoDmaFillsTheInputHalvesAheadOfTheReadPosition)
	{
		V_Core& c = Cores[0];
		Reg(0x1B0, 0x0001);
		c.DoDMAwrite(Source(0, 0x4000, 1024), 1024);
		EXPECT_EQ(c.AdmaActive, 1);
		EXPECT_EQ(c.AdmaFillPos, 0xFFFF);
		EXPECT_EQ(c.AdmaWordsLeft, 512u);
		// 512 of the 1024 words are taken at once, 256 for each of the two buffers, so the second
		// buffer starts with source word 256.
		ExpectSoundRam(0x2100, 256);
		ExpectSoundRam(0x2300, 256, static_cast<u16>(0x100 + 256 * 7));
		EXPECT_EQ(_spu2mem[0x2000], 0) << "the first halves wait for the read position";

		RunCycles(768); // read position 0 fills the second halves again from the 512 words left
		EXPECT_EQ(c.AdmaWordsLeft, 0u);
		ExpectSoundRam(0x2100, 256, static_cast<u16>(0x100 + 512 * 7));
		ExpectSoundRam(0x2300, 256, static_cast<u16>(0x100 + 768 * 7));
		EXPECT_EQ(c.AdmaFillPos, 0xFFFF);
		EXPECT_EQ(g_host.dma4Irqs, 0);

		RunCycles(768 * 200);
		EXPECT_EQ(g_host.dma4Irqs, 1) << "the last report completes the channel's transfer";
		EXPECT_EQ(c.AdmaControl & 0xFFFC, 0xFFFC) << "the input ran out";
	}

	TEST_F(Spu2Dma, AdmasZeroEndsAutoDma)
	{
		V_Core& c = Cores[1];
		Reg(0x400 + 0x1B0, 0x0002);
		c.DoDMAwrite(Source(1, 0x4000, 512), 512);
		ASSERT_EQ(c.AdmaActive, 1);
		// Without data in the buffer beforehand, the zeros checked below would prove nothing.
		ASSERT_NE(_spu2mem[0x2400 + 0x100], 0);
		Reg(0x400 + 0x1B0, 0x0000);
		EXPECT_EQ(c.AdmaActive, 0);
		EXPECT_EQ(_spu2mem[0x2400 + 0x100], 0);
		EXPECT_EQ(_spu2mem[0x2600 + 0x1FF], 0);
	}

	TEST_F(Spu2Dma, AShortAutoDmaTransferIsOnlyCountedDown)
	{
		V_Core& c = Cores[0];
		Reg(0x1B0, 0x0001);
		c.DoDMAwrite(Source(0, 0x4000, 100), 100);
		// 100 words are less than the 512 of one fill, so none are queued as input; the transfer
		// just lasts 100 * 24 = 2400 cycles and interrupts.
		EXPECT_EQ(c.AdmaWordsLeft, 0u);
		EXPECT_EQ(c.DmaCountdown, 2400);
		RunCycles(2400);
		EXPECT_EQ(g_host.dma4Irqs, 1);
	}

} // namespace
