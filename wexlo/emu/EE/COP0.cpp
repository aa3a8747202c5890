// The EE's performance counters and the Status write that COP0's moves and the event test share.
#include "wexlo/emu/EE/COP0.h"

#include "wexlo/emu/EE/R5900.h"

using namespace COP0Bits;

namespace
{
	// The events either counter counts: 1, 2, 3 and 12 .. 15.
	constexpr u32 kCountedEvents = 0xF00E;

	u32& Perf(int reg)
	{
		return cpuRegs.perfCounters[reg];
	}

	u32 Event0(u32 pccr)
	{
		return (pccr >> 5) & 0x1F;
	}
	u32 Event1(u32 pccr)
	{
		return (pccr >> 15) & 0x1F;
	}
	bool Counted(u32 event)
	{
		return event <= 15 && ((kCountedEvents >> event) & 1);
	}

	// The cycles since a counter's stamp; an update in the stamp's own cycle, or the next, still counts
	// one.
	u32 PerfDelta(int counter)
	{
		const u32 d = static_cast<u32>(cpuRegs.cycleCount) - static_cast<u32>(cpuRegs.lastPerfAt[counter]);
		return d <= 1 ? 1 : d;
	}

	void StampPerf()
	{
		cpuRegs.lastPerfAt[0] = cpuRegs.cycleCount;
		cpuRegs.lastPerfAt[1] = cpuRegs.cycleCount;
	}
} // namespace

void COP0_UpdatePCCR()
{
	const u32 status = cpuRegs.CP0[COP0Reg::Status];
	const u32 pccr = Perf(COP0Perf::PCCR);
	if ((status & StatusERL) || !(pccr & PCCR_CTE))
	{
		StampPerf();
		return;
	}
	const u32 ksu = (status & StatusKSU) >> StatusKSUShift;
	const u32 exl = (status & StatusEXL) >> 1;
	if ((pccr & ((4u << ksu) | (exl << 1))) && Counted(Event0(pccr)))
		Perf(COP0Perf::PCR0) += PerfDelta(0);
	if ((pccr & ((0x1000u << ksu) | (exl << 11))) && Counted(Event1(pccr)))
		Perf(COP0Perf::PCR1) += PerfDelta(1);
	StampPerf();
}

void WriteCP0Status(u32 value)
{
	COP0_UpdatePCCR();
	cpuRegs.CP0[COP0Reg::Status] = value;
	cpuSetNextEventDelta(4);
}
