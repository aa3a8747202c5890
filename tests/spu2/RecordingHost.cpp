/*
 * Gives the sound core a host that counts interrupts and keeps output samples in g_host, where the
 * tests read them. ResetSpu2 must run first, as it initialises both cores and registers the
 * callbacks defined at the end. RunCycles then drives the core, which calls back into those
 * functions as samples and interrupts occur. The build switch decides whether the console-side
 * memory and registers are defined here or taken from the IOP's headers.
 */
#include "tests/spu2/RecordingHost.h"

#include "spu2/Host.h"

#include <cstring>

// The test host's entries, which it hands the core on every reset.
void spu2Irq();
void spu2DMA4Irq();
void spu2DMA7Irq();
void spu2Output(StereoOut32 out);

#ifdef QUOREL_SPU2_MAIN_BUILD
psxRegisters psxRegs;
psxCounter psxCounters[8];
u64 psxNextStartCounter;
s32 psxNextDeltaCounter;
u8 jxo_spu2_iopRam[0x200000];
u8 jxo_spu2_iopHw[0x10000];
#else
// The library's build takes the IOP's register record, counter records and memory names from the
// IOP's headers.
namespace
{
	u8 s_iopRam[Ps2MemSize::IopRam];
	IopVM_MemoryAllocMess s_iopMem{s_iopRam};
} // namespace
#endif

namespace spu2test
{

	HostRecord g_host;

	u8* IopRam()
	{
#ifdef QUOREL_SPU2_MAIN_BUILD
		return jxo_spu2_iopRam;
#else
		return s_iopRam;
#endif
	}

	// With memory false, sound RAM, the decoded block cache and IOP RAM keep their contents while
	// everything else restarts.
	void ResetSpu2(bool memory)
	{
		if (memory)
		{
			std::memset(_spu2mem, 0, sizeof(_spu2mem));
			std::memset(pcm_cache_data, 0, sizeof(pcm_cache_data));
			std::memset(IopRam(), 0, 0x200000);
		}
#ifndef QUOREL_SPU2_MAIN_BUILD
		iopMem = &s_iopMem;
#endif
		std::memset(spu2regs, 0, sizeof(spu2regs));
		std::memset(static_cast<void*>(Cores), 0, sizeof(Cores));
		std::memset(Spu2Iop::Hw(), 0, 0x10000);
		Spdif = {};
		OutPos = InputPos = 0;
		Cycles = 0;
		PlayMode = 0;
		lClocks = 0;
		has_to_call_irq_dma[0] = has_to_call_irq_dma[1] = false;
		psxRegs = {};
		std::memset(psxCounters, 0, sizeof(psxCounters));
		psxNextStartCounter = 0;
		psxNextDeltaCounter = 0;
		spu2Mix = isa_native::spu2Mix;
		ReverbDownsample = isa_native::ReverbDownsample;
		ReverbUpsample = isa_native::ReverbUpsample;
		// Init must follow the clearing above, which would otherwise wipe the defaults it sets.
		Cores[0].Init(0);
		Cores[1].Init(1);
		SPU2SetHost({spu2Irq, spu2DMA4Irq, spu2DMA7Irq, spu2Output});
		// Cleared last, so nothing recorded during the reset reaches a test.
		g_host = {};
	}

	void StartLoudVoice(int core, int voice, u32 start, u16 pitch)
	{
		// With shift 0 and filter 0, a nibble of 7 decodes to 7 << 12 = 28672, close to the 16-bit
		// peak.
		int loud[28];
		for (int& n : loud)
			n = 7;
		WriteBlock(start, 0, 0, 0x07, loud); // loop start, end and repeat: the block plays forever
		const V_Voice v = Cores[core].Voices[voice];
		v.StartAddr = start;
		v.Pitch = pitch;
		StartVoices(core, 1u << voice);
		v.ADSR.Reg = 0x1F00u << 16; // sustain, increasing, slowest rate: the level holds
		v.ADSR.UpdateCache();
		v.ADSR.Phase = V_ADSR::PHASE_SUSTAIN;
		v.ADSR.Value = 0x7FFF;
		v.Volume.Left.RegSet(0x3FFF);
		v.Volume.Right.RegSet(0x3FFF);
	}

	// The core yields one sample per 768 cycles.
	void RunCycles(u64 cycles)
	{
		psxRegs.cycle += cycles;
		TimeUpdate(psxRegs.cycle);
	}

	// Packs four nibbles per word, lowest first: 1, 2, 3, 4 become 0x4321. Masking lets negative
	// nibbles through, -1 as 0xF. The decoded block cache is not touched, so write a block before
	// it is first played.
	void WriteBlock(u32 word, int shift, int filter, int flags, const int (&nibbles)[28])
	{
		_spu2mem[word] = static_cast<u16>((shift & 0xF) | ((filter & 0xF) << 4) | ((flags & 0xFF) << 8));
		for (int w = 0; w < 7; w++)
		{
			u16 v = 0;
			for (int k = 0; k < 4; k++)
				v |= static_cast<u16>((nibbles[w * 4 + k] & 0xF) << (k * 4));
			_spu2mem[word + 1 + w] = v;
		}
	}

} // namespace spu2test

void spu2Irq()
{
	spu2test::g_host.irqs++;
	// OR keeps the interrupt bits that are already pending.
	Spu2Iop::HwWrite32(Spu2Iop::IntcStat, Spu2Iop::HwRead32(Spu2Iop::IntcStat) | 0x200);
}

void spu2DMA4Irq()
{
	spu2test::g_host.dma4Irqs++;
	SPU2interruptDMA4();
}

void spu2DMA7Irq()
{
	spu2test::g_host.dma7Irqs++;
	SPU2interruptDMA7();
}

void spu2Output(StereoOut32 out)
{
	spu2test::g_host.output.push_back(out);
}
