// The IOP processor state, its reset and exception entry, and the scheduler of its device events.
#include "wexlo/emu/IOP/R3000A.h"

#include "spu2/Host.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/SIF/Sif.h"
#include "wexlo/emu/SIO/Sio.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

bool iopEventAction = false;
bool iopEventTestIsActive = false;
bool iopIsDelaySlot = false;
u32 PSXCLK = 36864000;

namespace
{
	constexpr u32 kStatusBEV = 1u << 22;
	constexpr u32 kCauseBD = 1u << 31;
	// No event test is left further away than this.
	constexpr u32 kMaxEventDistance = 384;
	// The events tested only when one of them is pending.
	constexpr u32 kRareEvents = 0x19B2;

	u32& Cop0(int reg)
	{
		return psxRegs.CP0[reg];
	}

	u32 HwWord(u32 offset)
	{
		u32 v;
		std::memcpy(&v, &iopHw[offset], 4);
		return v;
	}

	s32 Since(u64 start)
	{
		return static_cast<s32>(static_cast<u32>(psxRegs.cycle - start));
	}

	u32 ExceptionVector()
	{
		return (Cop0(IopCop0::Status) & kStatusBEV) ? 0xBFC00180u : 0x80000080u;
	}

	// The interrupt-enable and kernel-mode bits move one level up their three-level stack.
	void PushStatusStack()
	{
		u32& status = Cop0(IopCop0::Status);
		status = (status & ~0x3Fu) | ((status & 0xF) << 2);
	}

	bool InterruptPending()
	{
		return HwWord(IopIntc::I_CTRL) != 0 && (HwWord(IopIntc::I_STAT) & HwWord(IopIntc::I_MASK)) != 0;
	}

	void RunHandler(IopEventId id)
	{
		// Every delivery is noted for the tests, whichever unit handles it.
		IopDevicesInternal::Handled(id);
		switch (id)
		{
			case IopEventId::Sif2: sif2Interrupt(); break;
			case IopEventId::CdvdAction: cdvdActionInterrupt(); break;
			case IopEventId::Sif0: sif0Interrupt(); break;
			case IopEventId::Sif1: sif1Interrupt(); break;
			case IopEventId::Dma11: psxDMA11Interrupt(); break;
			case IopEventId::Dma12: psxDMA12Interrupt(); break;
			case IopEventId::Sio0: g_Sio0.Interrupt(0); break;
			case IopEventId::Cdr: cdrInterrupt(); break;
			case IopEventId::CdrRead: cdrReadInterrupt(); break;
			case IopEventId::CdvdRead: cdvdReadInterrupt(); break;
			case IopEventId::CdvdSectorReady: cdvdSectorReady(); break;
			case IopEventId::Dev9: dev9Interrupt(); break;
			case IopEventId::Usb: usbInterrupt(); break;
		}
	}

	// Delivers the event when it is due (its bit cleared first, so that its handler may schedule it
	// again), or brings the next test forward to when it will be.
	void TestEvent(IopEventId id)
	{
		const u32 n = static_cast<u32>(id);
		if (!(psxRegs.eventMask & (1u << n)))
			return;
		if (Since(psxRegs.eventStart[n]) >= psxRegs.eventDelay[n])
		{
			psxRegs.eventMask &= ~(1u << n);
			RunHandler(id);
		}
		else if (psxRegs.eventDelay[n] < static_cast<s32>(static_cast<u32>(psxRegs.nextEventCycle - psxRegs.eventStart[n])))
		{
			psxRegs.nextEventCycle = psxRegs.eventStart[n] + static_cast<u64>(static_cast<s64>(psxRegs.eventDelay[n]));
		}
	}

	void TestCounters()
	{
		if (Since(psxNextStartCounter) >= psxNextDeltaCounter)
		{
			psxRcntUpdate();
			iopEventAction = true;
		}
		else if (psxNextDeltaCounter < static_cast<s32>(static_cast<u32>(psxRegs.nextEventCycle - psxNextStartCounter)))
		{
			psxRegs.nextEventCycle = psxNextStartCounter + static_cast<u64>(static_cast<s64>(psxNextDeltaCounter));
		}
	}

	void TestEvents()
	{
		iopEventTestIsActive = true;
		// Each test re-reads the mask, so an event an earlier handler scheduled is seen when its turn
		// is still ahead.
		for (const IopEventId id : {IopEventId::Sif0, IopEventId::Sif1, IopEventId::Sif2, IopEventId::Sio0,
				 IopEventId::CdvdSectorReady, IopEventId::CdvdRead})
			TestEvent(id);
		if (psxRegs.eventMask & kRareEvents)
		{
			for (const IopEventId id : {IopEventId::CdvdAction, IopEventId::Dma11, IopEventId::Dma12, IopEventId::Cdr,
					 IopEventId::CdrRead, IopEventId::Dev9, IopEventId::Usb})
				TestEvent(id);
		}
		iopEventTestIsActive = false;
	}

	void TakeInterrupt()
	{
		Cop0(IopCop0::EPC) = psxRegs.pc;
		psxRegs.pc = ExceptionVector();
		PushStatusStack();
		Cop0(IopCop0::Cause) &= ~0x7Fu;
		iopEventAction = true;
	}
} // namespace

void psxReset()
{
	std::memset(&psxRegs, 0, sizeof(psxRegs));
	psxRegs.pc = 0xBFC00000;
	Cop0(IopCop0::Status) = 0x00400000;
	Cop0(IopCop0::PRid) = 0x1F;
	psxRegs.eeCycleBudget = -1;
	psxRegs.nextEventCycle = 4;
	psxHwReset();
	PSXCLK = 36864000;
	R3000A::ioman::reset();
	psxBiosReset();
	// The SPU2's interrupt requests reach this IOP from now on; its output stays the host layer's.
	SPU2SetHost({spu2Irq, spu2DMA4Irq, spu2DMA7Irq, Spu2Iop::s_host.Output});
}

void psxException(u32 code, u32 inDelaySlot)
{
	u32& cause = Cop0(IopCop0::Cause);
	cause = (cause & ~0x7Fu) | code;
	if (inDelaySlot)
	{
		cause |= kCauseBD;
		Cop0(IopCop0::EPC) = psxRegs.pc - 4;
	}
	else
	{
		Cop0(IopCop0::EPC) = psxRegs.pc;
	}
	psxRegs.pc = ExceptionVector();
	PushStatusStack();
}

void psxSetNextBranch(u64 start, s32 delta)
{
	if (delta < static_cast<s32>(static_cast<u32>(psxRegs.nextEventCycle - start)))
		psxRegs.nextEventCycle = start + static_cast<u64>(static_cast<s64>(delta));
}

void psxSetNextBranchDelta(s32 delta)
{
	psxSetNextBranch(psxRegs.cycle, delta);
}

s32 psxRemainingCycles(IopEventId id)
{
	const u32 n = static_cast<u32>(id);
	if (!(psxRegs.eventMask & (1u << n)))
		return 0;
	// The sum, as the drive code that asks expects it, not the cycles still to go.
	return psxRegs.eventDelay[n] + Since(psxRegs.eventStart[n]);
}

void PSX_INT(IopEventId id, s32 delay)
{
	const u32 n = static_cast<u32>(id);
	psxRegs.eventMask |= 1u << n;
	psxRegs.eventStart[n] = psxRegs.cycle;
	psxRegs.eventDelay[n] = delay;
	psxSetNextBranchDelta(delay);

	const float multiplier = 294912000.0f / static_cast<float>(PSXCLK);
	const float ee_cycles = static_cast<float>(psxRegs.nextEventCycle - psxRegs.cycle) * multiplier;
	// A next test already overdue is nearly 2^64 cycles away as an unsigned distance: it saturates
	// instead of converting out of range, and the difference to the budget is taken in 64 bits.
	const s32 ee_delta = ee_cycles < 2147483648.0f ? static_cast<s32>(ee_cycles) : INT32_MAX;
	const s64 ahead = static_cast<s64>(ee_delta) - psxRegs.eeCycleBudget;
	if (ahead > 0)
		cpuSetNextEventDelta(static_cast<s32>(std::min<s64>(ahead, INT32_MAX)));
}

void iopEventTest()
{
	psxRegs.nextEventCycle = psxRegs.cycle + kMaxEventDistance;
	TestCounters();
	if (psxRegs.eventMask)
		TestEvents();
	// Compared as a number: with the interrupt enable clear, bits 9 and 10 still reach 0x401.
	if (InterruptPending() && (Cop0(IopCop0::Status) & 0xFE01) >= 0x401)
		TakeInterrupt();
}

void iopTestIntc()
{
	if (!InterruptPending())
		return;
	if (!eeEventTestIsActive)
	{
		// Raised while the EE runs: the EE comes back soon and runs the IOP, which takes it.
		cpuSetNextEventDelta(16);
		iopEventAction = true;
	}
	else if (!iopEventTestIsActive && static_cast<s32>(static_cast<u32>(psxRegs.nextEventCycle - psxRegs.cycle)) > 2)
	{
		// A test already due stays due: only one further off is brought closer.
		psxRegs.nextEventCycle = psxRegs.cycle + 2;
	}
}
