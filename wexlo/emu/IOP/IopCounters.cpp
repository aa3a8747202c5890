// The IOP root counters, their blank edges, the SPU2, DEV9 and USB ticks and their save-state section.
#include "wexlo/emu/IOP/IopCounters.h"

#include "common/Console.h"
#include "spu2/Spu2.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"
#include "wexlo/emu/USB/USB.h"

#include <cstring>

u8 hBlanking;
u8 vBlanking;

namespace
{
	namespace Mode
	{
		constexpr u32 GateEnable = 1u << 0;
		constexpr u32 ResetOnTarget = 1u << 3;
		constexpr u32 IrqOnTarget = 1u << 4;
		constexpr u32 IrqOnOverflow = 1u << 5;
		constexpr u32 Repeat = 1u << 6;
		constexpr u32 Toggle = 1u << 7;
		constexpr u32 ExternalClock = 1u << 8;
		constexpr u32 Prescale8 = 1u << 9;
		constexpr u32 IrqRequest = 1u << 10; // active low: set means no request
		constexpr u32 TargetReached = 1u << 11;
		constexpr u32 OverflowReached = 1u << 12;
		constexpr u32 Stopped = 1u << 15;
		constexpr u32 Reached = TargetReached | OverflowReached;
		constexpr u32 IrqEnables = IrqOnTarget | IrqOnOverflow;

		u32 Gate(u32 mode)
		{
			return (mode >> 1) & 3;
		}
	} // namespace Mode

	constexpr u64 kTargetOff = psxRcntTargetOff;
	constexpr u32 kSpu2Tick = 768;
	constexpr int kCounters = 6;

	bool Wide(int n)
	{
		return n >= 3;
	}
	// The largest count, and the count at which the next overflow is due.
	u64 Max(int n)
	{
		return Wide(n) ? 0xFFFFFFFFull : 0xFFFFull;
	}
	u64 Limit(int n)
	{
		return Max(n) + 1;
	}

	// Whole start cycles: for a power-of-two rate this drops the cycles below one period.
	u64 Aligned(u64 cycle, u32 rate)
	{
		return cycle & (0 - static_cast<u64>(rate));
	}

	// Whether the gate lets counter n count now.
	bool GateLets(int n)
	{
		const u32 mode = psxCounters[n].mode;
		if (!(mode & Mode::GateEnable))
			return true;
		const u32 gate = Mode::Gate(mode);
		// Counters without a gate signal count only in gate modes 1 and 3.
		if (n == 2 || n == 4 || n == 5)
			return gate & 1;
		const u8 signal = n == 0 ? hBlanking : vBlanking;
		switch (gate)
		{
			case 0: return signal == 0;
			case 2: return signal != 0;
			default: return true;
		}
	}

	bool CountsByTime(int n)
	{
		const psxCounter& c = psxCounters[n];
		return !(c.mode & Mode::Stopped) && c.rate != psxRcntCountsHBlanks && GateLets(n);
	}

	// In pulse mode (repeat without toggle) a request lasts until the counter is next looked at.
	void EndPulse(psxCounter& c)
	{
		if (c.repeatLatch == 1 && c.toggleLatch == 0)
			c.mode |= Mode::IrqRequest;
	}

	// The whole rate periods since the start cycle, truncated to 32 bits as the counter hardware
	// keeps them.
	u32 ElapsedPeriods(const psxCounter& c)
	{
		return static_cast<u32>((psxRegs.cycle - c.startCycle) / c.rate);
	}

	// Moves the start cycle past whole periods when counting by time, to now otherwise; the periods
	// are returned for the caller to count or drop.
	u32 AdvanceStart(int n)
	{
		psxCounter& c = psxCounters[n];
		if (!CountsByTime(n))
		{
			c.startCycle = psxRegs.cycle;
			return 0;
		}
		const u32 e = ElapsedPeriods(c);
		if (e != 0)
			c.startCycle = Aligned(c.startCycle + static_cast<u32>(c.rate * e), c.rate);
		return e;
	}

	void Sync(int n)
	{
		psxCounter& c = psxCounters[n];
		EndPulse(c);
		if (CountsByTime(n))
		{
			c.count += AdvanceStart(n);
			return;
		}
		// Gated in mode 2 outside its blank, the counter holds 0.
		if ((c.mode & 7) == 5)
			c.count = 0;
		c.startCycle = psxRegs.cycle;
	}

	// Lowers the next counter event to `distance` counts ahead of counter n.
	void ScheduleIn(int n, u64 distance)
	{
		const psxCounter& c = psxCounters[n];
		const s64 d = static_cast<s64>(distance * c.rate) - static_cast<s64>(static_cast<u32>(psxRegs.cycle - c.startCycle)) +
			static_cast<s64>(psxRegs.cycle - psxNextStartCounter);
		if (d < psxNextDeltaCounter)
		{
			psxNextDeltaCounter = static_cast<s32>(d);
			psxSetNextBranch(psxNextStartCounter, psxNextDeltaCounter);
		}
	}

	void Schedule(int n)
	{
		if (!CountsByTime(n))
			return;
		const psxCounter& c = psxCounters[n];
		if (c.count > Limit(n) || c.count > c.target)
		{
			psxNextDeltaCounter = 4;
			return;
		}
		ScheduleIn(n, Limit(n) - c.count);
		if (c.target & kTargetOff)
			return;
		ScheduleIn(n, c.target - c.count);
	}

	// The interrupt of a target or overflow hit; `reached` is that event's flag, not yet set.
	void Fire(int n, u32 reached)
	{
		psxCounter& c = psxCounters[n];
		if (c.mode & Mode::IrqRequest)
		{
			if (!(c.mode & reached) || c.repeatLatch == 1)
			{
				u32 stat;
				std::memcpy(&stat, &iopHw[IopIntc::I_STAT], 4);
				stat |= c.interrupt;
				std::memcpy(&iopHw[IopIntc::I_STAT], &stat, 4);
				iopTestIntc();
			}
			if (c.toggleLatch == 1)
				c.mode ^= Mode::IrqRequest;
			else if (c.repeatLatch == 1)
				c.mode &= ~Mode::IrqRequest;
			return;
		}
		if (c.repeatLatch == 1)
		{
			if (c.toggleLatch == 1)
				c.mode ^= Mode::IrqRequest;
			else
				c.mode &= ~Mode::IrqRequest;
		}
	}

	void TestOverflowAndTarget(int n)
	{
		psxCounter& c = psxCounters[n];
		if (c.count > Max(n))
		{
			if (c.mode & Mode::IrqOnOverflow)
				Fire(n, Mode::OverflowReached);
			c.mode |= Mode::OverflowReached;
			c.count -= Limit(n);
			// Cutting the target re-arms one that was passed before the overflow.
			c.target &= Max(n);
		}
		if (c.count >= c.target)
		{
			if (c.mode & Mode::IrqOnTarget)
				Fire(n, Mode::TargetReached);
			c.mode |= Mode::TargetReached;
			if (c.mode & Mode::ResetOnTarget)
				c.count -= c.target;
			else
				c.target |= kTargetOff;
		}
	}

	void WriteCount(int n, u64 value)
	{
		psxCounter& c = psxCounters[n];
		Sync(n);
		c.count = value;
		c.target &= Max(n);
		if (c.target < c.count)
			c.target |= kTargetOff;
		Schedule(n);
	}

	void WriteTarget(int n, u64 value)
	{
		psxCounter& c = psxCounters[n];
		c.target = value & Max(n);
		Sync(n);
		if (c.target <= c.count)
			c.target |= kTargetOff;
		Schedule(n);
	}

	u32 ModeRate(int n, u32 mode)
	{
		switch (n)
		{
			case 0:
				if (!(mode & Mode::ExternalClock))
					return 1;
				Console.Warning("PSX Pixel clock set to time 0, sync may be incorrect");
				return 3;
			case 1:
			case 3: return (mode & Mode::ExternalClock) ? psxRcntCountsHBlanks : 1;
			case 2: return (mode & Mode::Prescale8) ? 8 : 1;
			default:
			{
				constexpr u32 prescale[4] = {1, 8, 16, 256};
				return prescale[(mode >> 13) & 3];
			}
		}
	}

	void WriteMode(int n, u32 value)
	{
		psxCounter& c = psxCounters[n];
		const u32 old = c.mode;
		c.mode = (value & 0x63FF) | (old & 0x1C00);
		const u8 repeat = (value & Mode::Repeat) ? 1 : 0;
		const u8 toggle = (value & Mode::Toggle) ? 1 : 0;
		if (!((old & Mode::Reached) && (old & Mode::IrqEnables)))
		{
			c.mode = (c.mode & ~Mode::Reached) | Mode::IrqRequest;
			c.repeatLatch = repeat;
			c.toggleLatch = toggle;
		}
		else if (repeat != c.repeatLatch || toggle != c.toggleLatch)
		{
			// A pending reached interrupt keeps the latches it was raised with.
			DevCon.Warning("Write to psxCounter[%d] mode old repeat %d new %d old toggle %d new %d", n, c.repeatLatch, repeat,
				c.toggleLatch, toggle);
		}
		c.rate = ModeRate(n, c.mode);
		// Counters gated in mode 2 or 3 wait for their gate before counting.
		if ((n == 0 || n == 1 || n == 3) && (c.mode & 5) == 5)
			c.mode |= Mode::Stopped;
		c.startCycle = Aligned(psxRegs.cycle, c.rate);
		c.count = 0;
		c.target &= Max(n);
		Schedule(n);
	}

	// The start of a counter's gate signal's blank (counter 0: horizontal, 1 and 3: vertical).
	void GateBlankStart(int n)
	{
		psxCounter& c = psxCounters[n];
		if (!(c.mode & Mode::GateEnable))
			return;
		switch (Mode::Gate(c.mode))
		{
			case 0:
				EndPulse(c);
				c.count += AdvanceStart(n);
				c.count &= Max(n);
				c.startCycle = Aligned(psxRegs.cycle, c.rate);
				break;
			case 2:
				EndPulse(c);
				AdvanceStart(n);
				c.count = 0;
				c.target &= ~kTargetOff;
				c.mode &= ~Mode::Stopped;
				break;
			default: break;
		}
	}

	void GateBlankEnd(int n)
	{
		psxCounter& c = psxCounters[n];
		if (!(c.mode & Mode::GateEnable))
			return;
		switch (Mode::Gate(c.mode))
		{
			case 0: c.startCycle = Aligned(psxRegs.cycle, c.rate); break;
			case 1:
			case 2:
				EndPulse(c);
				AdvanceStart(n);
				c.count = 0;
				c.target &= ~kTargetOff;
				break;
			case 3:
				if (c.mode & Mode::Stopped)
				{
					c.startCycle = Aligned(psxRegs.cycle, c.rate);
					c.mode &= ~Mode::Stopped;
				}
				break;
		}
	}

	void Spu2Tick()
	{
		psxCounter& spu = psxCounters[psxRcntSpu2];
		spu.startCycle = psxRegs.cycle - ((psxRegs.cycle - lClocks) % kSpu2Tick);
		spu.deltaCycles = kSpu2Tick;
		// The SPU2 may bring the record forward to the end of a DMA transfer it paces.
		SPU2async();
		psxNextDeltaCounter = spu.deltaCycles;
	}

	void UsbTick()
	{
		psxCounter& usb = psxCounters[psxRcntUsb];
		const u64 elapsed = psxRegs.cycle - usb.startCycle;
		s64 next = usb.deltaCycles;
		if (elapsed >= static_cast<u64>(static_cast<s64>(usb.deltaCycles)))
		{
			USBasync(static_cast<u32>(elapsed));
			usb.startCycle += usb.rate * (elapsed / usb.rate);
			usb.deltaCycles = static_cast<s32>(usb.rate);
		}
		else
		{
			next = usb.deltaCycles - static_cast<s64>(elapsed);
		}
		if (next < psxNextDeltaCounter)
			psxNextDeltaCounter = static_cast<s32>(next);
	}

	// Every rate a counter record can be given; a state file naming another is not ours.
	bool KnownRate(u32 rate)
	{
		switch (rate)
		{
			case 1:
			case 3:
			case 8:
			case 16:
			case 256:
			case psxRcntCountsHBlanks:
			case kSpu2Tick:
			// The USB tick's millisecond at either IOP clock: a state saved in PlayStation mode may
			// be loaded before that mode's clock is set again.
			case 36864000 / 1000:
			case 33868800 / 1000: return true;
			default: return rate == PSXCLK / 1000;
		}
	}
} // namespace

void psxRcntInit()
{
	std::memcpy(psxCounters, psxRcntResetState, sizeof(psxCounters));
	psxCounter& usb = psxCounters[psxRcntUsb];
	usb.rate = PSXCLK / 1000;
	usb.deltaCycles = static_cast<s32>(usb.rate);
	for (psxCounter& c : psxCounters)
		c.startCycle = psxRegs.cycle;
	psxNextDeltaCounter = 1;
	psxNextStartCounter = psxRegs.cycle;
}

u16 psxRcntRcount16(int n)
{
	Sync(n);
	return static_cast<u16>(psxCounters[n].count);
}

u32 psxRcntRcount32(int n)
{
	Sync(n);
	return static_cast<u32>(psxCounters[n].count);
}

void psxRcntWcount16(int n, u16 value)
{
	WriteCount(n, value);
}

void psxRcntWcount32(int n, u32 value)
{
	WriteCount(n, value);
}

void psxRcntWmode16(int n, u32 value)
{
	WriteMode(n, value);
}

void psxRcntWmode32(int n, u32 value)
{
	WriteMode(n, value);
}

void psxRcntWtarget16(int n, u32 value)
{
	WriteTarget(n, value);
}

void psxRcntWtarget32(int n, u32 value)
{
	WriteTarget(n, value);
}

void psxRcntSetNewIntrMode(int n)
{
	psxCounter& c = psxCounters[n];
	c.mode = (c.mode & ~Mode::Reached) | Mode::IrqRequest;
	c.repeatLatch = (c.mode & Mode::Repeat) ? 1 : 0;
	c.toggleLatch = (c.mode & Mode::Toggle) ? 1 : 0;
}

void psxRcntUpdate()
{
	psxNextDeltaCounter = 0x7FFFFFFF;
	psxNextStartCounter = psxRegs.cycle;
	for (int n = 0; n < kCounters; n++)
	{
		Sync(n);
		if (CountsByTime(n))
			TestOverflowAndTarget(n);
	}
	Spu2Tick();
	DEV9async(1);
	UsbTick();
	for (int n = 0; n < kCounters; n++)
		Schedule(n);
}

void psxHBlankStart()
{
	for (const int n : {1, 3})
	{
		psxCounter& c = psxCounters[n];
		if (c.rate == psxRcntCountsHBlanks && !(c.mode & Mode::Stopped) && GateLets(n))
		{
			c.count++;
			TestOverflowAndTarget(n);
		}
	}
	GateBlankStart(0);
	hBlanking = 1;
	Schedule(0);
}

void psxHBlankEnd()
{
	GateBlankEnd(0);
	hBlanking = 0;
	Schedule(0);
}

void psxVBlankStart()
{
	cdvdVsync();
	iopIntcIrq(0);
	GateBlankStart(1);
	GateBlankStart(3);
	vBlanking = 1;
	Schedule(1);
	Schedule(3);
}

void psxVBlankEnd()
{
	iopIntcIrq(11);
	GateBlankEnd(1);
	GateBlankEnd(3);
	vBlanking = 0;
	Schedule(1);
	Schedule(3);
}

bool SaveStateBase::psxRcntFreeze()
{
	if (!FreezeTag("iopCounters"))
		return false;
	// A load goes through copies, so that a section that fails changes nothing.
	psxCounter counters[8];
	s32 delta = psxNextDeltaCounter;
	u64 start = psxNextStartCounter;
	u8 hblank = hBlanking;
	u8 vblank = vBlanking;
	std::memcpy(counters, psxCounters, sizeof(counters));
	FreezeMem(counters, static_cast<int>(sizeof(counters)));
	Freeze(delta);
	Freeze(start);
	Freeze(hblank);
	Freeze(vblank);
	if (!IsOkay())
		return false;
	if (IsSaving())
		return true;
	// Each rate divides elapsed cycles: one no counter is ever given is a corrupt file.
	for (int n = 0; n < 8; n++)
	{
		if (!KnownRate(counters[n].rate))
		{
			Console.Error(
				"Savestate data corruption detected in the IOP counters (counter %d with rate %u)", n, counters[n].rate);
			m_error = true;
			return false;
		}
	}
	// A read between an overflow and its event leaves the count past the width, but by less than one
	// more wrap, which the next event takes off. A count beyond that no counter can hold; taken as it
	// stands it would fire the counter event every few cycles for as long as the count is too large.
	for (int n = 0; n < kCounters; n++)
	{
		if (counters[n].count >= 2 * Limit(n))
		{
			Console.Error("Savestate data corruption detected in the IOP counters (counter %d with count 0x%llx)", n,
				static_cast<unsigned long long>(counters[n].count));
			m_error = true;
			return false;
		}
	}
	// Counts are measured from a start cycle the clock has reached; with one still ahead of it a read
	// would add a period count wrapped from below zero.
	for (int n = 0; n < kCounters; n++)
	{
		if (counters[n].startCycle > psxRegs.cycle)
		{
			Console.Error("Savestate data corruption detected in the IOP counters (counter %d starts at %llu, after %llu)", n,
				static_cast<unsigned long long>(counters[n].startCycle), static_cast<unsigned long long>(psxRegs.cycle));
			m_error = true;
			return false;
		}
	}
	std::memcpy(psxCounters, counters, sizeof(counters));
	psxNextDeltaCounter = delta;
	psxNextStartCounter = start;
	hBlanking = hblank;
	vBlanking = vblank;
	psxRcntUpdate();
	return true;
}
