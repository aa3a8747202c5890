// The first PlayStation's register window on core 0: address mapping, translated registers, the
// data port with its repeated interrupt request, and the raw store behind every write.

#include "spu2/Defs.h"
#include "tests/spu2/RecordingHost.h"

#include <gtest/gtest.h>

using namespace spu2test;

namespace
{

	class Spu2Ps1 : public ::testing::Test
	{
	protected:
		void SetUp() override { ResetSpu2(); }
		// Stays valid across resets, because ResetSpu2 clears and initialises the Cores array in
		// place.
		V_Core& c = Cores[0];
		void W(u32 a, u16 v) { c.WriteRegPS1(0x1F800000u | a, v); }
		u16 R(u32 a) { return c.ReadRegPS1(0x1F800000u | a); }
	};

	TEST_F(Spu2Ps1, AddressesMapIntoSoundRamAndReadBackInTheirOwnUnits)
	{
		struct Case
		{
			u32 reg;
			u16 value;
			u32 word;
		};
		// Registers count in units of four words, and values above 0x1FF land in the upper part of
		// sound RAM: 0x200 * 4 + 0xC0000 = 0xC0800, while 0x1FF * 4 = 0x7FC gets no offset.
		const Case cases[] = {{0x1C06, 0x200, 0xC0800}, {0x1C06, 0x1FF, 0x7FC}, {0x1C06, 0xFFFF, 0xFFFFC}, {0x1C06, 0, 0}};
		for (const Case& k : cases)
		{
			W(k.reg, k.value);
			EXPECT_EQ(c.Voices[0].StartAddr, k.word) << std::hex << k.value;
			EXPECT_EQ(R(k.reg), k.value) << std::hex << k.value;
		}
		W(0x1D76, 0x0300); // voice 23's start
		EXPECT_EQ(c.Voices[23].StartAddr, 0xC0C00u);
		W(0x1C1E, 0x0010); // voice 1's loop address, not locked
		EXPECT_EQ(c.Voices[1].LoopAddr, 0x40u);
		EXPECT_EQ(c.Voices[1].LoopLocked, 0);
		W(0x1DA4, 0x0201);
		EXPECT_EQ(c.IRQA, 0xC0804u);
		EXPECT_EQ(R(0x1DA4), 0x0201);
		W(0x1DA2, 0x0100);
		EXPECT_EQ(c.EffectsStart, 0x400u);
	}

	TEST_F(Spu2Ps1, VoiceRegistersTranslateToCoreZerosVoices)
	{
		W(0x1C24, 0x1234); // voice 2 pitch
		EXPECT_EQ(c.Voices[2].Pitch, 0x1234);
		W(0x1C35, 0x0FFF); // an odd offset acts as the even one below it
		EXPECT_EQ(c.Voices[3].Pitch, 0x0FFF);
		W(0x1C28, 0x80FF);
		W(0x1C2A, 0x1FC0);
		// The two 16-bit writes form one record, the first in the low half. Bit 15 of the first,
		// set in 0x80FF, selects the exponential attack.
		EXPECT_EQ(c.Voices[2].ADSR.Reg, 0x1FC080FFu);
		EXPECT_EQ(c.Voices[2].ADSR.PhaseRecord(V_ADSR::PHASE_ATTACK).Exponential, 1) << "the envelope cache follows";
		W(0x1C2C, 0x4000);
		EXPECT_EQ(c.Voices[2].ADSR.Value, 0x4000);
		W(0x1C20, 0x3000);
		// Volume is held at twice the written value, yet the register reads back as written,
		// unlike the master volume in the next test.
		EXPECT_EQ(c.Voices[2].Volume.Left.Value, 0x6000);
		EXPECT_EQ(R(0x1C20), 0x3000);
		// 0x3FFF is the pitch a reset leaves, so the write of 0x1234 went to core 0 alone.
		EXPECT_EQ(Cores[1].Voices[2].Pitch, 0x3FFF) << "core 1 is never reached";
	}

	TEST_F(Spu2Ps1, CoreRegistersTranslateToCoreZero)
	{
		W(0x1D98, 0x0005);
		for (int v = 0; v < 3; v++)
		{
			// Routing switches are stored as masks, -1 for on and 0 for off. 0x0005 has bits 0 and
			// 2 set, so voice 1 is the one left out.
			const s32 on = (v == 1) ? 0 : -1;
			EXPECT_EQ(c.VoiceRouting[v].EffectL, on) << v;
			EXPECT_EQ(c.VoiceRouting[v].EffectR, on) << v;
		}
		EXPECT_EQ(R(0x1D98), 0x0005);
		W(0x1D9A, 0x0001);
		EXPECT_EQ(c.Regs.VMIXER >> 16, 1u);
		W(0x1D88, 0x00F0);
		W(0x1D8A, 0x0001);
		// Two writes cover the 24 voices: 0x00F0 picks voices 4 to 7 and bit 0 of the second picks
		// voice 16.
		EXPECT_EQ(c.KeyOnPending, 0x100F0u);
		EXPECT_EQ(R(0x1D88), 0);
		W(0x1D90, 0x0003);
		// Voice 0 has no voice before it to be modulated by, so its bit is ignored.
		EXPECT_EQ(c.Voices[0].PitchMod, 0);
		EXPECT_EQ(c.Voices[1].PitchMod, 1);
		W(0x1D80, 0x2000);
		EXPECT_EQ(R(0x1D80), 0x4000) << "master volume reads its current level";
		W(0x1D84, 0x8000);
		EXPECT_EQ(c.EffectsVolume.Left, -0x8000);
		W(0x1DAA, 0x00C0);
		EXPECT_EQ(c.IrqEnable, 1);
		EXPECT_EQ(c.EffectsEnable, 1);
		c.Regs.ENDX = 0xABCDEF;
		EXPECT_EQ(R(0x1D9C), 0xCDEF);
		EXPECT_EQ(R(0x1D9E), 0x00AB);
		W(0x1D9C, 0);
		EXPECT_EQ(c.Regs.ENDX, 0xABCDEFu) << "no effect";
		W(0x1DAC, 0x0004);
		EXPECT_EQ(c.Ps1TransferControl, 0x0004);
		EXPECT_EQ(R(0x1DAE), c.Regs.STATX);
	}

	TEST_F(Spu2Ps1, ReverbRegistersStoreTranslatedAndReadRaw)
	{
		W(0x1DC0, 0x0012);
		EXPECT_EQ(c.Reverb.FB_SRC_A, 0x48u);
		EXPECT_EQ(R(0x1DC0), 0x0012);
		W(0x1DF0, 0x0100);
		W(0x1DF2, 0x0200);
		// Work area addresses are scaled by four but get no upper offset: 0x0200 becomes 0x800
		// here, where a voice start would become 0xC0800.
		EXPECT_EQ(c.Reverb.IIR_SRC_B1, 0x400u);
		EXPECT_EQ(c.Reverb.IIR_SRC_B0, 0x800u);
		W(0x1DFE, 0xFFFF);
		EXPECT_EQ(c.Reverb.IN_COEF_R, -1);
		W(0x1DB0, 0x7777); // nothing answers here but the raw store
		EXPECT_EQ(R(0x1DB0), 0x7777);
		EXPECT_EQ(spu2regs[0x1DC0 >> 1], 0x0012);
	}

	TEST_F(Spu2Ps1, DataPortRaisesTheInterruptAgainWhileItIsRaised)
	{
		W(0x1DAA, 0x0040);
		W(0x1DA4, 0x0010); // IRQA 0x40
		W(0x1DA6, 0x000F); // TSA 0x3C: below IRQA
		W(0x1DA8, 0x1111);
		EXPECT_EQ(g_host.irqs, 0);
		W(0x1DA6, 0x0010);
		W(0x1DA8, 0x2222);
		// The write that hits IRQA counts twice, once for raising the interrupt and once for the
		// repeat request. The next write goes to 0x41, past IRQA, and still adds one because the
		// interrupt is pending.
		EXPECT_EQ(g_host.irqs, 2) << "raised, and requested once more";
		EXPECT_EQ(Spdif.Info, 0x0004);
		W(0x1DA8, 0x3333);
		EXPECT_EQ(g_host.irqs, 3) << "already raised: requested again";
		EXPECT_EQ(_spu2mem[0x40], 0x2222);
		EXPECT_EQ(_spu2mem[0x41], 0x3333);
		EXPECT_EQ(c.TSA, 0x42u);

		W(0x1DA6, 0x0010);
		EXPECT_EQ(R(0x1DA8), 0x2222);
		EXPECT_EQ(R(0x1DA8), 0x3333);
		EXPECT_EQ(c.TSA, 0x42u);
	}

	TEST_F(Spu2Ps1, DataPortWritesInvalidateDecodedBlocks)
	{
		// One cache entry covers a block of eight words, hence the shift by 3.
		pcm_cache_data[0xC3000 >> 3].Validated = true;
		W(0x1DA6, 0x0C00); // above 0x1FF: the upper part of sound RAM, 0xC3000
		W(0x1DA8, 0x0001);
		EXPECT_FALSE(pcm_cache_data[0xC3000 >> 3].Validated);
		EXPECT_EQ(_spu2mem[0xC3000], 0x0001);
	}

} // namespace
