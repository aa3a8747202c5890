// The mixer: what reaches the output and the capture areas from each core, the chain from core 0
// into core 1, clamping, the SPDIF play modes and the output position.

#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "tests/spu2/RecordingHost.h"

#include <gtest/gtest.h>

using namespace spu2test;

namespace
{

	// Every test starts from a full reset, so output positions count from 0 and g_host holds only
	// what the test itself produced.
	class Spu2Mixer : public ::testing::Test
	{
	protected:
		void SetUp() override { ResetSpu2(); }
	};

	// Writes left and right alike for both cores. The mixer works with twice the written value:
	// 0x3FFF acts as 0x7FFE and 0x2000 as 0x4000, a half.
	void MasterVolumes(u16 core0, u16 core1)
	{
		Reg(0x760, core0);
		Reg(0x762, core0);
		Reg(0x788, core1);
		Reg(0x78A, core1);
	}

	bool AllSilent(const std::vector<StereoOut32>& out)
	{
		for (const StereoOut32& s : out)
		{
			if (s.Left != 0 || s.Right != 0)
				return false;
		}
		return true;
	}

	TEST_F(Spu2Mixer, SilentAfterInitEvenWithSoundingVoices)
	{
		StartLoudVoice(0, 0, 0x3000);
		StartLoudVoice(1, 0, 0x3010);
		RunCycles(768 * 64);
		ASSERT_EQ(g_host.output.size(), 64u);
		EXPECT_TRUE(AllSilent(g_host.output));
		EXPECT_NE(static_cast<s16>(_spu2mem[Spu2Area::DirectLeft + 10]), 0) << "core 0's voice is mixed";
		// Reading 0xFFC here does not mean that core 0 is let through: below it stays unheard, and
		// the next test hears it after writing that same value itself.
		EXPECT_EQ(SPU2_FastRead(0x400 + 0x198), 0xFFC);

		// Master volumes alone do not bring core 0 through: core 1 takes it only into its reverb.
		ResetSpu2();
		StartLoudVoice(0, 0, 0x3000);
		MasterVolumes(0x3FFF, 0x3FFF);
		RunCycles(768 * 64);
		for (size_t i = 0; i < g_host.output.size(); i++)
			EXPECT_EQ(g_host.output[i].Left, 0) << i;
		EXPECT_NE(static_cast<s16>(_spu2mem[Spu2Area::OutputLeft + 10]), 0) << "core 0's own output";
	}

	TEST_F(Spu2Mixer, CoreZeroReachesTheOutputThroughCoreOnesDirectMix)
	{
		StartLoudVoice(0, 0, 0x3000);
		MasterVolumes(0x3FFF, 0x2000);
		Reg(0x400 + 0x198, 0xFFC);
		Reg(0x788 + 0x08, 0x4000); // core 1's external volume, left: half
		// The written value has its two lowest bits clear, which keeps core 0 out of core 1's
		// reverb, so the output can be predicted from the direct path alone.
		EXPECT_EQ(Cores[1].EffectRouting.ExternalL, 0);
		RunCycles(768 * 32);
		ASSERT_EQ(g_host.output.size(), 32u);
		int sounding = 0;
		for (u32 i = 0; i < 32; i++)
		{
			const s32 out0L = static_cast<s16>(_spu2mem[Spu2Area::OutputLeft + i]);
			const s32 out0R = static_cast<s16>(_spu2mem[Spu2Area::OutputRight + i]);
			// Each stage shifts on its own, so the rounding must be repeated stage by stage. A
			// core 0 sample of 20000 gives 10000 and then 5000 on the left, 19999 and then 9999 on
			// the right.
			const s32 extL = (0x4000 * out0L) >> 15;
			const s32 extR = (32767 * out0R) >> 15;
			EXPECT_EQ(g_host.output[i].Left, (extL * 0x4000) >> 15) << i;
			EXPECT_EQ(g_host.output[i].Right, (extR * 0x4000) >> 15) << i;
			sounding += out0L != 0;
		}
		// Without this the comparisons above would also pass on silence, as zero matches zero.
		EXPECT_GT(sounding, 24);
	}

	TEST_F(Spu2Mixer, VoiceSumsAreClampedInCaptureReverbAndOutput)
	{
		StartLoudVoice(0, 0, 0x3000);
		StartLoudVoice(0, 1, 0x3008);
		StartLoudVoice(0, 2, 0x3010);
		MasterVolumes(0x3FFF, 0x3FFF);
		Reg(0x764, 0); // no reverb return
		Reg(0x766, 0);
		RunCycles(768 * 8);
		const u32 p = 7;
		// Three voices of 20000 would add up to 60000, which cut to 16 bits reads as -5536;
		// clamping gives 32767 instead.
		EXPECT_EQ(_spu2mem[Spu2Area::DirectLeft + p], 0x7FFF);
		EXPECT_EQ(_spu2mem[Spu2Area::EffectRight + p], 0x7FFF);
		// The input buffer is a ring of 64 entries, so adding 63 and masking steps back to the
		// entry written last, even from position 0.
		EXPECT_EQ(Cores[0].ReverbInBuf[0][(Cores[0].ReverbBufPos + 63) & 63], 0x7FFF);
		EXPECT_EQ(static_cast<s16>(_spu2mem[Spu2Area::OutputLeft + p]), (0x7FFF * 0x7FFE) >> 15);
		// Voice 1's own capture area holds its enveloped sample, within 16 bits.
		EXPECT_GT(static_cast<s16>(_spu2mem[Spu2Area::Voice1Out + p]), 20000);
	}

	// Runs the same core 1 voice twice, first alone and then with core 0 sounding, and expects
	// identical output.
	TEST_F(Spu2Mixer, PlayModeFourSilencesWhatPassesThroughCoreZero)
	{
		std::vector<StereoOut32> alone;
		for (int withCore0 = 0; withCore0 < 2; withCore0++)
		{
			ResetSpu2();
			Reg(0x7C0, 0x0100); // SPDIF_OUT bit 8 with SPDIF_MODE bit 1 clear
			ASSERT_EQ(PlayMode, 4);
			if (withCore0)
				StartLoudVoice(0, 0, 0x3000);
			StartLoudVoice(1, 5, 0x3010, 0x0800);
			MasterVolumes(0x3FFF, 0x3FFF);
			Reg(0x400 + 0x198, 0xFFC);
			RunCycles(768 * 40);
			if (!withCore0)
			{
				// Copied now because the reset at the start of the second pass clears the record.
				alone = g_host.output;
				EXPECT_FALSE(AllSilent(alone)) << "core 1's own voice sounds";
			}
			else
			{
				ASSERT_EQ(g_host.output.size(), alone.size());
				for (size_t i = 0; i < alone.size(); i++)
				{
					EXPECT_EQ(g_host.output[i].Left, alone[i].Left) << i;
					EXPECT_EQ(g_host.output[i].Right, alone[i].Right) << i;
				}
				EXPECT_EQ(_spu2mem[Spu2Area::OutputLeft + 20], 0);
			}
		}
	}

	TEST_F(Spu2Mixer, PlayModeEightPassesCoreOnesRawInputThrough)
	{
		Reg(0x7C0, 0x0004);
		ASSERT_EQ(PlayMode, 8);
		StartLoudVoice(1, 0, 0x3000);
		MasterVolumes(0x3FFF, 0x3FFF);
		for (u32 i = 0; i < 0x200; i++)
		{
			_spu2mem[0x2400 + i] = static_cast<u16>(i);
			_spu2mem[0x2600 + i] = static_cast<u16>(0x8000 + i);
		}
		RunCycles(768 * 4);
		ASSERT_EQ(g_host.output.size(), 4u);
		for (u32 n = 0; n < 4; n++)
		{
			// Input advances two words per sample, so sample 3 reads word 7. Master volume is not
			// applied: 7 scaled by 0x7FFE would come out as 6.
			EXPECT_EQ(g_host.output[n].Left, static_cast<s32>(2 * n + 1)) << n;
			EXPECT_EQ(g_host.output[n].Right, static_cast<s16>(0x8000 + 2 * n + 1)) << n;
		}
	}

	TEST_F(Spu2Mixer, MuteSilencesCoreZeroUntilTheNextAttrWrite)
	{
		StartLoudVoice(0, 0, 0x3000);
		MasterVolumes(0x3FFF, 0x3FFF);
		Cores[0].Mute = 1;
		RunCycles(768 * 4);
		// The first run fills positions 0 to 3 and the second 4 to 7, so each check looks inside
		// its own run.
		EXPECT_EQ(_spu2mem[Spu2Area::OutputLeft + 2], 0);
		Reg(0x19A, 0x0000);
		RunCycles(768 * 4);
		EXPECT_NE(_spu2mem[Spu2Area::OutputLeft + 6], 0);
	}

	TEST_F(Spu2Mixer, OutputPositionWrapsAfterFiveHundredTwelveSamples)
	{
		RunCycles(768 * 511);
		EXPECT_EQ(OutPos, 511);
		RunCycles(768);
		EXPECT_EQ(OutPos, 0);
		EXPECT_EQ(Cycles, 512u);
		EXPECT_EQ(g_host.output.size(), 512u);
	}

	TEST_F(Spu2Mixer, CaptureWritesAndInputReadsAreWatchedByIrqa)
	{
		Reg(0x19A, 0x0040);
		Cores[0].IRQA = Spu2Area::EffectRight + 3;
		// Three samples touch positions 0 to 2; the fourth reaches the watched position 3.
		RunCycles(768 * 3);
		EXPECT_EQ(g_host.irqs, 0);
		RunCycles(768);
		EXPECT_EQ(g_host.irqs, 1);

		ResetSpu2();
		Reg(0x400 + 0x19A, 0x0040);
		Cores[1].IRQA = 0x2200 + 5; // core 0's right input buffer: its left position counts
		RunCycles(768 * 6);
		EXPECT_EQ(g_host.irqs, 1);
		// Core 1's interrupt is reported as 0x0008, where core 0's is 0x0004.
		EXPECT_EQ(Spdif.Info, 0x0008);
	}

} // namespace
