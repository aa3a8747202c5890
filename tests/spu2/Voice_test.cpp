// The voice step: ADPCM decoding against a decoder written from the format, the decoded-block
// cache, loop flags, voices that walk while off, pitch limits and modulation, interpolation and
// routing of the voice's output.

#include "spu2/Defs.h"
#include "tests/spu2/RecordingHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace spu2test;

namespace
{

	// Steps single voices and compares each sample, address and counter with values worked out
	// independently. ResetSpu2 clears the global state before each test; a test then puts a voice
	// into a known state, either directly through Prime or through the key-on path with KeyOnLoud,
	// and calls Step once per sample. Blocks are written straight into sound RAM, and results are
	// read from the returned sums, the voice's own fields, sound RAM and the recording host. The
	// expected values come from ModelDecode, from hand computation, or from the same arithmetic
	// written with floor on doubles.
	class Spu2Voices : public ::testing::Test
	{
	protected:
		void SetUp() override { ResetSpu2(); }
	};

	// Points an active voice at the first sample word of a block, as a key on would, with the given
	// prediction state and an envelope that holds its level.
	void Prime(const V_Voice v, u32 block, s32 hist1 = 0, s32 hist2 = 0)
	{
		// Word 0 of a block is its header, so playing begins at word 1.
		v.NextAddr = block | 1;
		// Makes the next step look the block up again instead of using samples it already points
		// at.
		v.DecodedBlock = nullptr;
		v.Hist1 = hist1;
		v.Hist2 = hist2;
		// An empty ring forces the step to fetch samples, and so to decode.
		v.RingWrite = v.RingRead = 0;
		v.ADSR.Reg = 0x1F00u << 16; // sustain, increasing, slowest rate
		// The phase records are derived from Reg, so this has to follow the write to it.
		v.ADSR.UpdateCache();
		v.ADSR.Phase = V_ADSR::PHASE_SUSTAIN;
		v.ADSR.Value = 0x7FFF;
	}

	VoiceMixSums Step(int core, int voice)
	{
		// Starts from zero, so the result is the contribution of this one voice to one sample.
		VoiceMixSums sums{};
		StepVoice(core, voice, sums);
		return sums;
	}

	// The ADPCM format, decoded from its bytes with floor division.
	void ModelDecode(const u16* block, s32 hist1, s32 hist2, s32 (&out)[28])
	{
		static const int factors[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
		// Bytes lie low half first in each 16-bit word: byte 3 is the high half of word 1.
		const auto byteAt = [block](int k) { return (block[k / 2] >> (8 * (k % 2))) & 0xFF; };
		const int shift = byteAt(0) & 0xF;
		const int filter = byteAt(0) >> 4;
		// Filters 5 to 15 have no entry in the table and predict nothing.
		const int f0 = filter < 5 ? factors[filter][0] : 0;
		const int f1 = filter < 5 ? factors[filter][1] : 0;
		for (int i = 0; i < 28; i++)
		{
			const int b = byteAt(2 + i / 2);
			// The low nibble of a byte comes first.
			const int nibble = (i % 2 == 0) ? (b & 0xF) : (b >> 4);
			const int n = nibble >= 8 ? nibble - 16 : nibble;
			// Shift 12 gives the nibble itself and shift 0 gives 4096 times it. Floor matters for
			// negative values: -1 at shift 13 is -0.5 and becomes -1, as an arithmetic right shift
			// would give.
			const double scaled = std::floor(n * 4096.0 / std::ldexp(1.0, shift));
			// Adding 32 before dividing by 64 rounds to nearest. The doubles hold these products
			// exactly.
			const double predicted = std::floor((static_cast<double>(hist1) * f0 + static_cast<double>(hist2) * f1 + 32) / 64.0);
			const s32 s = static_cast<s32>(std::clamp(scaled + predicted, -32768.0, 32767.0));
			out[i] = s;
			// The clamped sample, not the raw sum, feeds the next prediction, and the older value
			// has to be moved first.
			hist2 = hist1;
			hist1 = s;
		}
	}

	TEST_F(Spu2Voices, AdpcmDecodingAgreesWithTheFormatForEveryShiftAndFilter)
	{
		std::mt19937 rng(1234);
		std::uniform_int_distribution<int> nib(0, 15);
		std::uniform_int_distribution<int> hist(-32768, 32767);
		const V_Voice v = Cores[0].Voices[0];
		u32 block = 0x3000;
		for (int shift = 0; shift < 16; shift++)
		{
			for (int filter = 0; filter < 16; filter++)
			{
				// Each trial takes a new block, so no decode is served from the cache. 16 * 16 * 6
				// trials of 8 words fill 0x3000 words, from 0x3000 up to 0x6000.
				for (int trial = 0; trial < 6; trial++, block += 8)
				{
					int nibbles[28];
					for (int& n : nibbles)
						n = nib(rng);
					if (trial == 0)
						std::fill(std::begin(nibbles), std::end(nibbles), 7); // drives the predictors to clamp
					// Nibble 8 is -8, the most negative, and together with a history near the
					// lower limit it drives towards the other clamp.
					if (trial == 1)
						std::fill(std::begin(nibbles), std::end(nibbles), 8);
					WriteBlock(block, shift, filter, 0, nibbles);
					const s32 h1 = trial < 2 ? (trial == 0 ? 32767 : -32768) : hist(rng);
					const s32 h2 = trial < 2 ? (trial == 0 ? 32000 : -32000) : hist(rng);
					s32 want[28];
					ModelDecode(&_spu2mem[block], h1, h2, want);
					Prime(v, block, h1, h2);
					Step(0, 0);
					ASSERT_NE(v.DecodedBlock, nullptr);
					for (int i = 0; i < 28; i++)
						ASSERT_EQ(v.DecodedBlock[i], want[i]) << "shift " << shift << " filter " << filter << " sample " << i;
					// A single step has already left the last two samples of the block in the
					// history, so the block is decoded whole when it is entered.
					EXPECT_EQ(v.Hist1, want[27]);
					EXPECT_EQ(v.Hist2, want[26]);
				}
			}
		}
	}

	TEST_F(Spu2Voices, HandMadeBlocksDecodeToHandComputedSamples)
	{
		// Shift 8, filter 1 (prediction 60/64 of the last sample).
		const int a[28] = {1, 2, 0xF, 7, 8, 0, 0};
		// Each nibble counts 16 here. Nibble 1 gives 16; 2 gives 32 + floor((16 * 60 + 32) / 64) =
		// 32 + 15 = 47; 0xF gives -16 + 44 = 28; 7 gives 112 + 26 = 138; and 8 gives -128 + 129 =
		// 1.
		WriteBlock(0x3000, 8, 1, 0, a);
		// Shift 0, filter 4: a full-scale nibble saturates by the second sample.
		const int b[28] = {7, 7, 7};
		// The first sample is 7 * 4096 = 28672. The second adds a prediction of 54656 to another
		// 28672 and is clamped to 32767.
		WriteBlock(0x3008, 0, 4, 0, b);
		// Shifts past 12 leave at most the top bits of a nibble.
		const int c[28] = {7, 8, 0xF, 1};
		// Shift 15 divides a nibble by 8 and shift 13 by 2, rounding down: 7 gives 0 and 3, -8
		// gives -1 and -4, and -1 gives -1 in both.
		WriteBlock(0x3010, 15, 0, 0, c);
		WriteBlock(0x3018, 13, 0, 0, c);

		struct Case
		{
			u32 block;
			std::vector<s16> first;
		};
		const Case cases[] = {
			{0x3000, {16, 47, 28, 138, 1, 1, 1}},
			{0x3008, {28672, 32767, 32767}},
			{0x3010, {0, -1, -1, 0}},
			{0x3018, {3, -4, -1, 0}},
		};
		const V_Voice v = Cores[0].Voices[0];
		for (const Case& k : cases)
		{
			Prime(v, k.block);
			Step(0, 0);
			for (size_t i = 0; i < k.first.size(); i++)
				EXPECT_EQ(v.DecodedBlock[i], k.first[i]) << std::hex << k.block << " sample " << i;
		}
	}

	TEST_F(Spu2Voices, DecodedBlocksAreReusedOnlyAboveTheMixAreasAndWithTheirHistory)
	{
		struct Case
		{
			const char* what;
			u32 block;
			bool reused; // a second decode with the same history sees stale samples
		};
		// The pair 0x27F8 and 0x2800 pins the boundary from both sides: decodes below it are not
		// kept, because those areas are rewritten while playing.
		const Case cases[] = {
			{"first cached block", 0x2800, true},
			{"sample data", 0x7FFF8, true},
			{"last block of the rewritten areas", 0x27F8, false},
			{"voice capture area", 0x0400, false},
		};
		const V_Voice v = Cores[0].Voices[5];
		for (const Case& k : cases)
		{
			ResetSpu2();
			const int one[28] = {1};
			const int two[28] = {2};
			// With shift 12 and no history, the first sample equals the first nibble.
			WriteBlock(k.block, 12, 1, 0, one);
			Prime(v, k.block);
			Step(0, 5);
			ASSERT_EQ(v.DecodedBlock[0], 1) << k.what;
			WriteBlock(k.block, 12, 1, 0, two); // behind the cache's back
			Prime(v, k.block);
			Step(0, 5);
			// A stale 1 proves that the cached samples were used, a 2 that the block was decoded
			// again.
			EXPECT_EQ(v.DecodedBlock[0], k.reused ? 1 : 2) << k.what;
			if (k.reused)
			{
				// A reused block must still leave its last two samples as history, or the block
				// after it would decode wrongly.
				EXPECT_EQ(v.Hist1, v.DecodedBlock[27]) << k.what;
				EXPECT_EQ(v.Hist2, v.DecodedBlock[26]) << k.what;
				// Another history is another decode.
				Prime(v, k.block, 64, 0);
				Step(0, 5);
				// A history of 64 under filter 1 predicts floor((64 * 60 + 32) / 64) = 60, added
				// to the nibble 2 that is now in memory.
				EXPECT_EQ(v.DecodedBlock[0], 2 + 60) << k.what;
			}
		}
	}

	TEST_F(Spu2Voices, DataPortWriteIntoACachedBlockForcesANewDecode)
	{
		const int one[28] = {1};
		WriteBlock(0x4000, 12, 0, 0, one);
		const V_Voice v = Cores[1].Voices[0];
		Prime(v, 0x4000);
		Step(1, 0);
		ASSERT_EQ(v.DecodedBlock[0], 1);
		// The write goes through core 0 while the voice plays on core 1: both share sound RAM, so
		// the cached decode must be dropped whichever core wrote. 0x4001 is the word after the
		// header, which stays as it was.
		Reg(0x1A8, 0x0000);
		Reg(0x1AA, 0x4001);
		Reg(0x1AC, 0x0003); // first sample nibble 3
		Prime(v, 0x4000);
		Step(1, 0);
		EXPECT_EQ(v.DecodedBlock[0], 3);
	}

	// Keys a voice on at a start address with a level that sounds at once.
	void KeyOnLoud(int core, int voice, u32 start, u16 pitch)
	{
		const V_Voice v = Cores[core].Voices[voice];
		v.StartAddr = start;
		v.Pitch = pitch;
		// The key on resets the voice and puts the envelope into its attack, so the sustain phase
		// and level below have to be set after it.
		StartVoices(core, 1u << voice);
		v.ADSR.Reg = 0x1F00u << 16;
		v.ADSR.UpdateCache();
		v.ADSR.Phase = V_ADSR::PHASE_SUSTAIN;
		v.ADSR.Value = 0x7FFF;
		v.Volume.Left.RegSet(0x3FFF);
		v.Volume.Right.RegSet(0x3FFF);
	}

	TEST_F(Spu2Voices, LoopFlagsAtTheEndOfABlock)
	{
		struct Case
		{
			const char* what;
			int flags;
			bool endFlag;
			bool playing;
			u32 next; // NextAddr after the block
		};
		// Bit 0 marks the end of the loop and bit 1 lets the voice play on after the jump. The
		// next addresses are one past a header: 0x6001 for the loop address 0x6000, 0x3009 for the
		// block that follows.
		const Case cases[] = {
			{"loop end: jump and stop", 0x01, true, false, 0x6001},
			{"loop end and repeat: jump and play", 0x03, true, true, 0x6001},
			{"no flags: next block", 0x00, false, true, 0x3009},
		};
		const int loud[28] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
		for (const Case& k : cases)
		{
			ResetSpu2();
			WriteBlock(0x3000, 0, 0, k.flags, loud);
			WriteBlock(0x3008, 0, 0, 0, loud);
			Cores[0].Regs.ENDX = 0;
			// At almost four samples a step, the 28 samples of the block are used up within a few
			// steps.
			KeyOnLoud(0, 4, 0x3000, 0x3FFF);
			// The loop address, high half then low, is written after the key on, because a key on
			// lets loop start flags move it again.
			Reg(0x1C0 + 4 * 12 + 4, 0x0000);
			Reg(0x1C0 + 4 * 12 + 6, 0x6000);
			const V_Voice v = Cores[0].Voices[4];
			VoiceMixSums last{};
			int steps = 0;
			bool soundedBefore = false;
			// The limit of 64 ends the loop if the voice never leaves the block.
			while ((v.NextAddr & ~7u) == 0x3000 && steps < 64)
			{
				last = Step(0, 4);
				// Counts only steps that end inside the block, so that the silence asked of the
				// stopping step stands against sound before it.
				if ((v.NextAddr & ~7u) == 0x3000 && last.DirectL != 0)
					soundedBefore = true;
				steps++;
			}
			EXPECT_TRUE(soundedBefore) << k.what;
			EXPECT_EQ(v.NextAddr, k.next) << k.what;
			EXPECT_EQ((Cores[0].Regs.ENDX >> 4) & 1, k.endFlag ? 1u : 0u) << k.what;
			EXPECT_EQ(v.ADSR.Phase != 0, k.playing) << k.what;
			if (!k.playing)
			{
				EXPECT_EQ(last.DirectL, 0) << k.what << ": the stopping step is silent";
				EXPECT_EQ(v.ADSR.Value, 0) << k.what;
			}
			// The pointer belonged to the block just left; the next one has to be looked up
			// afresh.
			EXPECT_EQ(v.DecodedBlock, nullptr) << k.what;
		}
	}

	TEST_F(Spu2Voices, LoopStartFlagsMoveTheLoopAddressOnlyUntilLsaxIsWritten)
	{
		const int quiet[28] = {};
		WriteBlock(0x3000, 0, 0, 0x04, quiet);
		const V_Voice v = Cores[0].Voices[0];
		KeyOnLoud(0, 0, 0x3000, 0x1000);
		Step(0, 0);
		// Entering a block with flag 4 makes that block's address the loop address.
		EXPECT_EQ(v.LoopAddr, 0x3000u);

		KeyOnLoud(0, 0, 0x3000, 0x1000);
		// Writing the register locks the loop address, so the same flag in the same block no
		// longer moves it.
		Reg(0x1C4, 0x0000);
		Reg(0x1C6, 0x5000);
		Step(0, 0);
		EXPECT_EQ(v.LoopAddr, 0x5000u);

		KeyOnLoud(0, 0, 0x3000, 0x1000); // a new key on frees it again
		Step(0, 0);
		EXPECT_EQ(v.LoopAddr, 0x3000u);
	}

	TEST_F(Spu2Voices, AnOffVoiceKeepsWalkingAndRaisingInterrupts)
	{
		const int loud[28] = {7, 7, 7, 7};
		WriteBlock(0x3000, 0, 0, 0x01, loud);
		const V_Voice v = Cores[1].Voices[1];
		// No key on here: the reset leaves the envelope stopped, and only the address and pitch
		// are set.
		v.NextAddr = 0x3001;
		v.LoopAddr = 0x3800;
		v.Pitch = 0x3FFF;
		v.EnvOut = 1234;
		Cores[1].Regs.ENDX = 0;
		Reg(0x19A, 0x0040); // core 0 watches the block's fifth word
		Cores[0].IRQA = 0x3005;
		OutPos = 9;
		// Starts non-zero, at the word that core 1's voice 1 writes for output position 9, so that
		// the zero found later must have been written.
		_spu2mem[0x0C00 + 9] = 0x5555;
		int steps = 0;
		VoiceMixSums total{};
		while (v.NextAddr < 0x3800 && steps < 64)
		{
			const VoiceMixSums s = Step(1, 1);
			// Collected with OR, so positive and negative samples cannot cancel out.
			total.DirectL |= s.DirectL;
			steps++;
		}
		EXPECT_EQ(v.ADSR.Phase, 0);
		EXPECT_EQ(v.NextAddr, 0x3801u);
		EXPECT_EQ(v.DecodedBlock, nullptr) << "an off voice decodes nothing";
		// The write position counts the 28 samples of the block although none were decoded.
		EXPECT_EQ(v.RingWrite, 28u);
		EXPECT_EQ((Cores[1].Regs.ENDX >> 1) & 1, 1u);
		// Passing the watched word once raises a single interrupt. It belongs to core 0, which
		// watches, although the voice that passes runs on core 1.
		EXPECT_EQ(g_host.irqs, 1);
		EXPECT_EQ(Spdif.Info, 0x0004);
		EXPECT_EQ(total.DirectL, 0);
		EXPECT_EQ(v.EnvOut, 1234) << "an off voice keeps its last output";
		EXPECT_EQ(_spu2mem[0x0C00 + 9], 0) << "its capture area gets silence";

		// The block header is tested as well.
		ResetSpu2();
		Reg(0x400 + 0x19A, 0x0040);
		Cores[1].IRQA = 0x3000;
		Cores[0].Voices[2].NextAddr = 0x3001;
		Step(0, 2);
		EXPECT_EQ(g_host.irqs, 1);
		// Bit 3 reports core 1 where bit 2 above reported core 0.
		EXPECT_EQ(Spdif.Info, 0x0008);
	}

	TEST_F(Spu2Voices, PitchesAboveTheLimitPlayAtTheLimit)
	{
		const u16 pitches[] = {0x3FFF, 0x4000, 0xFFFF};
		for (int i = 0; i < 3; i++)
			Cores[0].Voices[i].Pitch = pitches[i];
		for (int n = 0; n < 100; n++)
		{
			for (int i = 0; i < 3; i++)
				Step(0, i);
		}
		for (int i = 1; i < 3; i++)
		{
			EXPECT_EQ(Cores[0].Voices[i].PitchCounter, Cores[0].Voices[0].PitchCounter) << pitches[i];
			EXPECT_EQ(Cores[0].Voices[i].RingRead, Cores[0].Voices[0].RingRead) << pitches[i];
		}
		// 12 bits of the pitch are the fraction: 100 * 16383 / 4096 is 399.97, so 399 whole
		// samples are consumed and the rest stays in PitchCounter.
		EXPECT_EQ(Cores[0].Voices[0].RingRead, (100u * 0x3FFF) >> 12);
	}

	TEST_F(Spu2Voices, PitchModulationByThePreviousVoice)
	{
		struct Case
		{
			s32 previousOut;
			u16 pitch;
			u32 effective;
		};
		// The effective pitch is pitch * (0x8000 + previous output) >> 15: 0x1000 * 0xC000 >> 15 =
		// 0x1800. With 0x3000 and 0x7FFF the result is 0x5FFF, cut to 0x3FFF. 0xFFFF * 0xFFFF is
		// 0xFFFE0001, negative as a signed 32-bit number, and ends as 0.
		const Case cases[] = {
			{0x4000, 0x1000, 0x1800},
			{-0x8000, 0x1000, 0},
			{0, 0x2000, 0x2000},
			{0x7FFF, 0x3000, 0x3FFF}, // limited
			{0x7FFF, 0xFFFF, 0},      // the 32-bit product wraps negative
			{-0x4000, 0x3000, 0x1800},
		};
		for (const Case& k : cases)
		{
			ResetSpu2();
			const V_Voice v0 = Cores[1].Voices[0];
			const V_Voice v1 = Cores[1].Voices[1];
			v0.EnvOut = k.previousOut; // voice 0 is off and keeps this
			v0.Pitch = 0x1000;
			v0.PitchMod = 1;
			v1.PitchMod = 1;
			v1.Pitch = k.pitch;
			// Voice 0 goes first, as voice 1 takes its modulation from the output voice 0 holds.
			Step(1, 0);
			Step(1, 1);
			// From zero, one step leaves the whole samples in RingRead and the fraction in
			// PitchCounter; joined, they are the pitch that was applied.
			EXPECT_EQ((v1.RingRead << 12) | v1.PitchCounter, k.effective) << k.previousOut << " " << k.pitch;
			EXPECT_EQ((v0.RingRead << 12) | v0.PitchCounter, 0x1000u) << "voice 0 is never modulated";
		}
	}

	TEST_F(Spu2Voices, GaussianRowsFromTheHardwareTable)
	{
		// Row 255 is row 0 reversed. Row 128 lies half way, where the two inner samples weigh
		// almost the same.
		EXPECT_EQ(interpTable[0], (std::array<s16, 4>{4807, 22963, 4871, -1}));
		EXPECT_EQ(interpTable[128], (std::array<s16, 4>{412, 15855, 15948, 424}));
		EXPECT_EQ(interpTable[255], (std::array<s16, 4>{-1, 4871, 22963, 4807}));
	}

	TEST_F(Spu2Voices, OutputIsInterpolatedEnvelopedScaledAndRouted)
	{
		const V_Voice v = Cores[1].Voices[1];
		v.ADSR.Reg = 0x1F00u << 16;
		v.ADSR.UpdateCache();
		v.ADSR.Phase = V_ADSR::PHASE_SUSTAIN;
		v.ADSR.Value = 0x6000;
		const s32 ring[4] = {1000, -2000, 3000, 4000};
		v.RingRead = 30;
		// Starting at 30 makes the four samples lie in slots 30, 31, 0 and 1, across the end of
		// the ring.
		for (int k = 0; k < 4; k++)
			v.SampleRing[(30 + k) & 31] = ring[k];
		v.RingWrite = 30 + 16;  // nothing is consumed this step
		v.PitchCounter = 0x805; // row 128
		// Volume registers hold half the level: 0x3000 acts as 0x6000, and 0x7000 acts as -0x2000.
		Reg(0x400 + 16, 0x3000);
		Reg(0x400 + 16 + 2, 0x7000);
		// Bit 1 stands for voice 1. It goes to the left direct and left effect sums but to neither
		// right one, so the right sums must stay 0 despite a right volume.
		Reg(0x400 + 0x188, 0x0002);
		Reg(0x400 + 0x190, 0x0000);
		Reg(0x400 + 0x18C, 0x0002);
		Reg(0x400 + 0x194, 0x0000);
		OutPos = 37;

		const int row[4] = {412, 15855, 15948, 424};
		s32 sample = 0;
		// Each product is rounded down before the sum: 12 - 968 + 1460 + 51 = 555. The envelope at
		// three quarters gives 416, and the left volume at three quarters gives 312.
		for (int k = 0; k < 4; k++)
			sample += static_cast<s32>(std::floor(ring[k] * row[k] / 32768.0));
		const s32 env = static_cast<s32>(std::floor(0x6000 * sample / 32768.0));
		const s32 left = static_cast<s32>(std::floor(0x6000 * env / 32768.0));

		const VoiceMixSums s = Step(1, 1);
		EXPECT_EQ(v.EnvOut, env);
		EXPECT_EQ(s.DirectL, left);
		EXPECT_EQ(s.EffectL, left);
		EXPECT_EQ(s.DirectR, 0);
		EXPECT_EQ(s.EffectR, 0);
		// The capture area receives the sample after the envelope but before the volume.
		EXPECT_EQ(static_cast<s16>(_spu2mem[0x0C00 + 37]), env);

		// With noise selected the sample is the core's noise value.
		Cores[1].NoiseValue = 0x12348000;
		// Only the low 16 bits of the noise value count, taken as signed: 0x8000 is -32768.
		v.NoiseOn = 1;
		v.RingWrite = v.RingRead + 16;
		Reg(0x400 + 0x190, 0x0002);
		const VoiceMixSums n = Step(1, 1);
		const s32 noiseEnv = static_cast<s32>(std::floor(0x6000 * -32768 / 32768.0));
		EXPECT_EQ(v.EnvOut, noiseEnv);
		// Two negative factors give a positive sample: -0x2000 * -24576 / 32768 = 6144.
		EXPECT_EQ(n.DirectR, static_cast<s32>(std::floor(-0x2000 * noiseEnv / 32768.0)));
	}

	// The ring is read and filled four slots at a time; every starting slot, the four that wrap past its
	// end included, gives the same samples.
	TEST_F(Spu2Voices, TheSampleRingIsReadAndFilledAlikeFromEverySlot)
	{
		const int nibbles[28] = {7, 8, 3, 0xC, 5, 1, 0xA, 6};
		WriteBlock(0x3000, 2, 0, 0, nibbles);
		// Matches the pitch counter set below: 0x5A0 without its low four bits is row 0x5A.
		const std::array<s16, 4>& row = interpTable[0x5A];
		const V_Voice v = Cores[0].Voices[0];
		for (u32 at = 0; at < 64; at++)
		{
			SCOPED_TRACE(at);
			Prime(v, 0x3000);
			for (int k = 0; k < 32; k++)
				v.SampleRing[k] = (k * 2459) % 65536 - 32768;
			// Set after Prime, which puts both ring positions back to 0.
			v.RingRead = at;
			v.RingWrite = at + 16; // nothing is consumed this step
			v.PitchCounter = 0x5A0;
			s32 sample = 0;
			for (u32 k = 0; k < 4; k++)
				sample += static_cast<s32>(std::floor(v.SampleRing[(at + k) & 31] * row[k] / 32768.0));
			Step(0, 0);
			EXPECT_EQ(v.EnvOut, static_cast<s32>(std::floor(0x7FFF * sample / 32768.0)));

			// A thawed state may leave the write index at any slot.
			Prime(v, 0x3000);
			// Equal positions mean an empty ring, so this step has to write into it, starting at
			// slot 'at'.
			v.RingRead = v.RingWrite = at;
			Step(0, 0);
			ASSERT_NE(v.DecodedBlock, nullptr);
			for (u32 k = 0; k < 4; k++)
				EXPECT_EQ(v.SampleRing[(at + k) & 31], v.DecodedBlock[k]) << "slot " << k;
			// The position itself is not wrapped at 32; only the slot index is masked.
			EXPECT_EQ(v.RingWrite, at + 4);
		}
	}

	TEST_F(Spu2Voices, KeyOnResetsTheVoiceAndKeyOffReleasesIt)
	{
		const V_Voice v = Cores[0].Voices[9];
		// The fields below get leftovers of an earlier note, so that each zero after the key on
		// must come from the reset.
		v.StartAddr = 0x3000;
		v.LoopLocked = 1;
		v.Hist1 = 5;
		v.PitchCounter = 77;
		v.RingWrite = 40;
		StartVoices(0, 1u << 9);
		EXPECT_EQ(v.ADSR.Phase, V_ADSR::PHASE_ATTACK);
		EXPECT_EQ(v.NextAddr, 0x3001u);
		EXPECT_EQ(v.LoopLocked, 0);
		EXPECT_EQ(v.Hist1, 0);
		EXPECT_EQ(v.PitchCounter, 0u);
		EXPECT_EQ(v.RingWrite, 0u);
		// A counter left from the attack would shift the first release step, so the key off has to
		// clear it.
		v.ADSR.Counter = 99;
		StopVoices(0, 1u << 9);
		EXPECT_EQ(v.ADSR.Phase, V_ADSR::PHASE_RELEASE);
		EXPECT_EQ(v.ADSR.Counter, 0u);
		StopVoices(0, 1u << 8); // an off voice stays off
		EXPECT_EQ(Cores[0].Voices[8].ADSR.Phase, 0);

		// A start address inside a block is reported and marked above the 20 bits.
		v.StartAddr = 0x3004;
		::testing::internal::CaptureStderr();
		StartVoices(0, 1u << 9);
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_EQ(err, " *** Misaligned StartA 03004!\n");
		// Bit 20 is set on top of the address. The next address carries it too, with bit 0 added
		// to step past the header position: 0x103005.
		EXPECT_EQ(v.StartAddr, 0x103004u);
		EXPECT_EQ(v.NextAddr, 0x103005u);
	}

} // namespace
