// SPU2 timing: catching up to an IOP cycle sample by sample, key on/off at sample ticks, the DMA
// countdowns that pace transfers, and the scheduler callback they ask for.

#include "spu2/Defs.h"
#include "spu2/Host.h"

#include <algorithm>

namespace
{
	constexpr u32 CyclesPerSample = 768;               // 36.864 MHz / 48 kHz
	constexpr u32 MaxCatchUp = 4800 * CyclesPerSample; // 100 ms

	void DmaIrq(int core)
	{
		if (core == 0)
			Spu2Iop::Dma4Irq();
		else
			Spu2Iop::Dma7Irq();
	}

	void RunDmaCountdown(int c)
	{
		V_Core& core = Cores[c];
		if (core.DmaCountdown < 1)
			return;
		const u64 now = psxRegs.cycle;
		const u64 elapsed = now - core.DmaLastCycle;
		if (elapsed == 0)
			return;
		const s32 e = static_cast<s32>(std::min<u64>(elapsed, static_cast<u64>(core.DmaCountdown)));
		core.DmaCountdown -= e;
		core.DmaLastCycle = now;
		if (!core.AdmaActive)
			Spu2Iop::HwWrite32(Spu2Iop::Madr(c), Spu2Iop::HwRead32(Spu2Iop::Madr(c)) + (static_cast<u32>(e) >> 1));

		if (core.DmaCountdown > 0)
		{
			CounterUpdate(static_cast<u32>(core.DmaCountdown));
			return;
		}

		// The interrupt a transfer deferred is raised when its countdown ends.
		for (int k = 0; k < 2; k++)
		{
			if (!has_to_call_irq_dma[k])
				continue;
			has_to_call_irq_dma[k] = false;
			const u16 bit = static_cast<u16>(4u << k);
			if (!(Spdif.Info & bit) && Cores[k].IrqEnable)
			{
				Spdif.Info |= bit;
				Spu2Iop::Irq();
			}
		}
		if (!(core.AdmaControl & (1u << c)) && core.DmaWordsLeft != 0)
		{
			if (core.DmaIsRead)
				core.FinishDMAread();
			else
				core.FinishDMAwrite();
		}
		if (core.DmaCountdown <= 0)
		{
			Spu2Iop::HwWrite32(Spu2Iop::Madr(c), Spu2Iop::HwRead32(Spu2Iop::Tadr(c)));
			DmaIrq(c);
		}
	}
} // namespace

void (*spu2Mix)() = isa_native::spu2Mix;
s16 (*ReverbDownsample)(V_Core& core, bool right) = isa_native::ReverbDownsample;
StereoOut32 (*ReverbUpsample)(V_Core& core) = isa_native::ReverbUpsample;

void CounterUpdate(u32 cycles)
{
	const u64 now = psxRegs.cycle;
	psxCounter& slot = psxCounters[6];
	const u64 due = slot.startCycle + static_cast<u64>(static_cast<s64>(slot.deltaCycles));
	if (due - now <= cycles)
		return;
	slot.startCycle = now;
	slot.deltaCycles = static_cast<s32>(cycles);
	psxNextDeltaCounter += static_cast<s32>(psxNextStartCounter - now);
	psxNextStartCounter = now;
	if (static_cast<s32>(cycles) < psxNextDeltaCounter)
		psxNextDeltaCounter = static_cast<s32>(cycles);
}

void TimeUpdate(u64 cycle)
{
	u32 d = static_cast<u32>(cycle) - static_cast<u32>(lClocks);
	// A counter a few cycles behind is a read of the clock racing the last update: nothing to do.
	if (d >= 0xFFFFFFF2u)
		return;
	if (d > MaxCatchUp)
	{
		lClocks = cycle - MaxCatchUp;
		d = MaxCatchUp;
	}
	while (d >= CyclesPerSample)
	{
		lClocks += CyclesPerSample;
		Cycles++;
		for (int c = 0; c < 2; c++)
		{
			V_Core& core = Cores[c];
			if (core.KeyOffPending)
			{
				StopVoices(c, core.KeyOffPending);
				core.KeyOffPending = 0;
			}
			if (core.KeyOnPending)
			{
				core.Regs.ENDX &= ~core.KeyOnPending;
				StartVoices(c, core.KeyOnPending);
				core.KeyOnPending = 0;
			}
		}
		spu2Mix();
		d -= CyclesPerSample;
	}
	RunDmaCountdown(0);
	RunDmaCountdown(1);
}
