// The EE's register files, its event scheduling, the event test, and the exception entry with the
// TLB-refill forms.
#include "wexlo/emu/EE/R5900.h"

#include "common/Console.h"
#include "spu2/Host.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/COP0.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/SIF/Sif.h"
#include "wexlo/emu/EE/HwReset.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/Spr.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/IPU/IPUdma.h"
#include "wexlo/emu/Processors.h"

#include <cmath>
#include <cstring>

alignas(64) cpuRegistersPack _cpuRegistersPack;

bool eeEventTestIsActive = false;
s32 eeRunInterruptScan = 0;
s32 EEsCycle = 0;
u64 EEoCycle = 0;

namespace
{
	R5900Internal::EventRecord s_events;
	void (*s_event_test_hook)() = nullptr;
	const EEBootQueries* s_boot_queries = nullptr;

	constexpr u32 kStatusEXL = 1u << 1;
	constexpr u32 kStatusERL = 1u << 2;
	constexpr u32 kStatusBEV = 1u << 22;
	constexpr u32 kStatusDEV = 1u << 23;
	constexpr u32 kCauseBD = 1u << 31;

	u32& Cop0(int reg)
	{
		return cpuRegs.CP0[reg];
	}

	// The vector offset of a level-2 exception; false for a reset request, which has none.
	bool Level2Offset(u32 code, u32& offset)
	{
		const u32 level = code & 0x38000;
		if (level <= 0x8000)
			return false;
		if (level == 0x10000)
		{
			offset = 0x80;
		}
		else if (level == 0x18000)
		{
			offset = 0x100;
		}
		else
		{
			Console.Error("Unknown Level 2 Exception!! Cause %x", code);
			offset = 0;
		}
		return true;
	}

	u32 Level1Offset(u32 code)
	{
		const u32 exc_code = (code >> 2) & 0x1F;
		if (exc_code == 2 || exc_code == 3)
			return 0; // TLB refill
		if (exc_code == 0)
			return 0x200; // interrupt
		return 0x180;
	}

	// A short event or an interrupt the guest takes must not wait for the IOP's run to end: what is
	// left of its budget is moved to its cut-short total, so that it returns at once.
	void CutIopBudget()
	{
		if (psxRegs.eeCycleBudget > 0)
		{
			psxRegs.breakCycles += psxRegs.eeCycleBudget;
			psxRegs.eeCycleBudget = 0;
		}
	}
} // namespace

// ---- scheduling --------------------------------------------------------------------------------

void cpuSetNextEvent(u64 start, s32 delta)
{
	// Signed 32-bit, so that a counter past the next event still brings it forward.
	if (delta < static_cast<s32>(static_cast<u32>(cpuRegs.nextEventAt) - static_cast<u32>(start)))
		cpuRegs.nextEventAt = start + static_cast<u64>(static_cast<s64>(delta));
}

void cpuSetNextEventDelta(s32 delta)
{
	cpuSetNextEvent(cpuRegs.cycleCount, delta);
}

bool cpuTestCycle(u64 start, s32 delta)
{
	return static_cast<s32>(cpuRegs.cycleCount - start) >= delta;
}

void cpuSetEvent()
{
	cpuRegs.nextEventAt = cpuRegs.cycleCount;
}

void CPU_INT(EE_EventType n, s32 cycles)
{
	const u32 bit = 1u << n;
	if (cycles < 4 && !(cpuRegs.dmaStallMask & bit) && eeRunInterruptScan != 0)
	{
		eeRunInterruptScan = 2;
		cpuRegs.pendingEvents |= bit;
		cpuRegs.eventStart[n] = cpuRegs.cycleCount;
		cpuRegs.eventDelay[n] = 0;
		return;
	}
	const s32 delay = (EmuConfig.Gamefixes.EETimingHack && n < 17) ? 8 : cycles;
	cpuRegs.pendingEvents |= bit;
	cpuRegs.eventStart[n] = cpuRegs.cycleCount;
	cpuRegs.eventDelay[n] = delay;
	if (delay <= 28)
		CutIopBudget();
	cpuSetNextEvent(cpuRegs.cycleCount, delay);
}

void CPU_SET_DMASTALL(EE_EventType n, bool set)
{
	if (set)
		cpuRegs.dmaStallMask |= 1u << n;
	else
		cpuRegs.dmaStallMask &= ~(1u << n);
}

void cpuClearInt(u32 n)
{
	cpuRegs.pendingEvents &= ~(1u << n);
	cpuRegs.dmaStallMask &= ~(1u << n);
}

s32 cpuGetCycles(s32 n)
{
	if (n == 20)
		return 1;
	const s32 left = static_cast<s32>(
		static_cast<u32>(cpuRegs.eventStart[n]) + static_cast<u32>(cpuRegs.eventDelay[n]) - static_cast<u32>(cpuRegs.cycleCount));
	return left < 1 ? 1 : left;
}

// ---- exceptions --------------------------------------------------------------------------------

void cpuException(u32 code, u32 bd)
{
	cpuRegs.delaySlotActive = 0;
	Cop0(COP0Reg::Cause) = code & 0xFFFF;
	const u32 status = Cop0(COP0Reg::Status);
	bool high_base;
	u32 offset;
	if (status & kStatusERL)
	{
		Console.Error("*WEXLO* FIX ME: Level 2 cpuException");
		if (!Level2Offset(code, offset))
		{
			cpuRegs.pc = 0xBFC00000;
			Console.Warning("Reset request");
			return;
		}
		high_base = status & kStatusDEV;
	}
	else
	{
		offset = Level1Offset(code);
		high_base = status & kStatusBEV;
	}

	if (status & kStatusEXL)
	{
		offset = 0x180;
		if (status & kStatusERL)
			Console.Warning("cpuException: Status.EXL = 1 cause %x", code);
	}
	else
	{
		Cop0(COP0Reg::Status) = status | kStatusEXL;
		if (bd)
		{
			Console.Warning("branch delay!!");
			Cop0(COP0Reg::EPC) = cpuRegs.pc - 4;
			Cop0(COP0Reg::Cause) |= kCauseBD;
		}
		else
		{
			Cop0(COP0Reg::EPC) = cpuRegs.pc;
			Cop0(COP0Reg::Cause) &= ~kCauseBD;
		}
	}
	cpuRegs.pc = (high_base ? 0xBFC00200u : 0x80000000u) + offset;
}

void cpuTlbMiss(u32 addr, u32 bd, u32 code)
{
	if (Cpu != &intCpu)
		Console.Error("cpuTlbMiss pc:%x, cycl:%llx, addr: %x, status=%x, code=%x", cpuRegs.pc,
			static_cast<unsigned long long>(cpuRegs.cycleCount), addr, Cop0(COP0Reg::Status), code);
	Cop0(COP0Reg::BadVaddr) = addr;
	Cop0(COP0Reg::Context) = (Cop0(COP0Reg::Context) & ~0x007FFFF0u) | (((addr >> 13) << 4) & 0x007FFFF0u);
	Cop0(COP0Reg::EntryHi) = (addr & ~0x1FFFu) | (Cop0(COP0Reg::EntryHi) & 0x1FFFu);
	cpuRegs.pc -= 4;
	cpuException(code, bd);
}

void cpuTlbMissR(u32 addr, u32 bd)
{
	cpuTlbMiss(addr, bd, 0x08);
}
void cpuTlbMissW(u32 addr, u32 bd)
{
	cpuTlbMiss(addr, bd, 0x0C);
}

namespace
{
	u32 HwWord(u32 addr)
	{
		u32 v;
		std::memcpy(&v, &eeHw[addr & 0xFFFF], sizeof(v));
		return v;
	}

	// An interrupt the guest will take soon: the next event test within 4 cycles.
	void BringTestClose()
	{
		if (static_cast<s64>(cpuRegs.nextEventAt - cpuRegs.cycleCount) >= 5)
			cpuRegs.nextEventAt = cpuRegs.cycleCount + 4;
		if (eeEventTestIsActive)
			CutIopBudget();
	}
} // namespace

void cpuTestINTCInts()
{
	if ((Cop0(COP0Reg::Status) & 0x10407) != 0x10401)
		return;
	if (HwWord(INTC_STAT) & HwWord(INTC_MASK))
		BringTestClose();
}

void cpuTestDMACInts()
{
	if ((Cop0(COP0Reg::Status) & 0x10807) != 0x10801)
		return;
	const u32 stat = HwWord(DMAC_STAT);
	// Bit 15 counts whatever its mask says.
	if ((stat & 0xFFFF) & ((stat >> 16) | 0x8000))
		BringTestClose();
}

// ---- the event test ----------------------------------------------------------------------------

namespace
{
	using EventHandler = void (*)();
	// By event number; the events without a handler are never visited.
	constexpr EventHandler kEventHandlers[21] = {vif0Interrupt, vif1Interrupt, gifInterrupt, ipu0Interrupt, ipu1Interrupt,
		EEsif0Interrupt, EEsif1Interrupt, EEsif2Interrupt, SPRFROMinterrupt, SPRTOinterrupt, vifMFIFOInterrupt, gifMFIFOInterrupt,
		nullptr, nullptr, nullptr, nullptr, nullptr, vif0VUFinish, vif1VUFinish, ipuCMDProcess, MTVUInterrupt};
	constexpr u8 kScanFirst[] = {20, 1, 2, 5, 6, 7};
	constexpr u8 kScanSecond[] = {0, 3, 4, 19, 8, 9, 10, 11, 17, 18};
	constexpr u32 kSecondMask = 0xE0F19;
	// The events 0 .. 11 that have a handler: the only ones an instant-DMA repeat can wait for, since
	// a pending bit without a handler is never cleared by a scan.
	constexpr u32 kInstantMask = 0x0FFF;

	bool DmacRuns()
	{
		return (HwWord(DMAC_CTRL) & 1) && !(HwWord(DMAC_ENABLER) & 0x10000);
	}

	void TestEvent(u32 n, bool instant)
	{
		const u32 bit = 1u << n;
		if (!(cpuRegs.pendingEvents & bit))
			return;
		const u64 start = cpuRegs.eventStart[n];
		const s32 delay = cpuRegs.eventDelay[n];
		if (instant || static_cast<s32>(static_cast<u32>(cpuRegs.cycleCount - start)) >= delay)
		{
			cpuRegs.pendingEvents &= ~bit;
			cpuRegs.dmaStallMask &= ~bit;
			kEventHandlers[n]();
		}
		else
		{
			cpuSetNextEvent(start, delay);
		}
	}

	void ScanOnce(bool instant)
	{
		for (const u8 n : kScanFirst)
			TestEvent(n, instant);
		if (cpuRegs.pendingEvents & kSecondMask)
		{
			for (const u8 n : kScanSecond)
				TestEvent(n, instant);
		}
	}

	void ScanPendingEvents()
	{
		const bool instant = EmuConfig.Gamefixes.InstantDMAHack;
		while (DmacRuns())
		{
			do
			{
				eeRunInterruptScan = 1;
				ScanOnce(instant);
			} while (eeRunInterruptScan == 2);
			eeRunInterruptScan = 0;
			if (!instant || !(cpuRegs.pendingEvents & kInstantMask & ~cpuRegs.dmaStallMask))
				break;
		}
	}

	void RunIop()
	{
		EEsCycle += static_cast<s32>(static_cast<u32>(cpuRegs.cycleCount - EEoCycle));
		EEoCycle = cpuRegs.cycleCount;
		if (EEsCycle > 0)
			iopEventAction = true;
		if (iopEventAction)
		{
			if (psxCpu)
				EEsCycle = psxCpu->ExecuteBlock(EEsCycle);
			iopEventAction = false;
		}
		iopEventTest();
	}

	void TestCop0Timer()
	{
		u32& count = Cop0(COP0Reg::Count);
		count += static_cast<u32>(cpuRegs.cycleCount - cpuRegs.lastCop0CountAt);
		cpuRegs.lastCop0CountAt = cpuRegs.cycleCount;
		const u32 compare = Cop0(COP0Reg::Compare);
		// IM7 alone decides, whatever IE, EXL and EIE say. The window is measured from Compare, so
		// that one within 1,000 of the top of the count still fires when the count wraps past it.
		if ((Cop0(COP0Reg::Status) & 0x8000) && count - compare < 1000)
		{
			Console.WriteLn("timr intr: %x, %x", count, compare);
			cpuException(0x8000, cpuRegs.delaySlotActive);
		}
	}

	s32 ClampToS32(float v)
	{
		if (!(v > -2147483648.0f))
			return INT32_MIN;
		if (v >= 2147483648.0f)
			return INT32_MAX;
		return static_cast<s32>(v);
	}

	// The next test comes when the IOP is owed enough cycles to reach its next event, and at most
	// 48 cycles away once it is owed that many.
	void PaceIop()
	{
		const float ratio = 294912000.0f / static_cast<float>(PSXCLK);
		const float d = ratio * static_cast<float>(static_cast<s64>(psxRegs.nextEventCycle - psxRegs.cycle));
		const s32 until = ClampToS32(d);
		if (EEsCycle < until)
			cpuSetNextEvent(cpuRegs.cycleCount, ClampToS32(d - static_cast<float>(EEsCycle)));
		else if (static_cast<s64>(cpuRegs.nextEventAt - cpuRegs.cycleCount) > 48)
			cpuRegs.nextEventAt = cpuRegs.cycleCount + 48;
	}
} // namespace

void _cpuEventTest_Shared()
{
	s_events.event_tests++;
	if (s_event_test_hook)
		s_event_test_hook();
	eeEventTestIsActive = true;
	cpuRegs.nextEventAt = cpuRegs.cycleCount + 0xC00;
	cpuRegs.lastEventAt = cpuRegs.cycleCount;

	const u32 pending = intcInterrupt() | dmacInterrupt();
	const u32 status = Cop0(COP0Reg::Status);
	if ((pending & status) && (status & 0x10007) == 0x10001)
		cpuException(pending, cpuRegs.delaySlotActive);

	RunIop();

	if (static_cast<s32>(static_cast<u32>(cpuRegs.cycleCount - nextStartCounter)) >= static_cast<s32>(nextDeltaCounter))
	{
		rcntUpdate();
		COP0_UpdatePCCR();
	}

	TestCop0Timer();

	if (cpuRegs.pendingEvents)
		ScanPendingEvents();

	if (CpuVU0)
		CpuVU0->ExecuteBlock(false);
	if (CpuVU1)
		CpuVU1->ExecuteBlock(false);

	PaceIop();
	cpuSetNextEvent(nextStartCounter, static_cast<s32>(nextDeltaCounter));
	eeEventTestIsActive = false;
}

// ---- the seams the boot watch and the tests reach ----------------------------------------------

void SetEEBootQueries(const EEBootQueries* queries)
{
	s_boot_queries = queries;
}
const EEBootQueries* GetEEBootQueries()
{
	return s_boot_queries;
}

const R5900Internal::EventRecord& R5900Internal::GetEventsForTest()
{
	return s_events;
}
void R5900Internal::ClearEventsForTest()
{
	s_events = {};
}
void R5900Internal::SetEventTestHookForTest(void (*hook)())
{
	s_event_test_hook = hook;
}
R5900Internal::EventRecord& R5900Internal::EventsForHooks()
{
	return s_events;
}
