// The root counters, the sync machines and the video timing.
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/CountersInternal.h"

#include "common/Console.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VideoModeTable.h"
#include "wexlo/emu/IOP/IopCounters.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Keeps the four root counters and the hsync and vsync machines in step with cpuRegs.cycleCount.
// Counting is lazy: a counter holds its count as of start_cycle, and CatchUp adds the whole ticks
// since then when it is read, written or updated. rcntUpdate steps a sync machine whose phase has
// run out, which raises interrupts, works the gates and clocks the counters that count blanks; it
// then checks the other counters. RescheduleNow ends each update by working out when the next
// event is due. The save state moves the same globals through a fixed byte block and reschedules
// after a load.
RootCounter counters[4];
SyncCounter hsyncCounter;
SyncCounter vsyncCounter;
VideoTiming video_timing;
u64 g_FrameCount = 0;
// These two belong together: the next counter event is due nextDeltaCounter cycles after
// nextStartCounter, so a delta means nothing without the start it was measured from.
s32 nextDeltaCounter = 0;
u64 nextStartCounter = 0;

using namespace VideoModeTable;

namespace
{
	constexpr u32 kIntcVBlankStart = 2;
	constexpr u32 kIntcVBlankEnd = 3;
	constexpr u32 kIntcTimer0 = 9;

	const EEGsFrameTasks* s_gs_frame_tasks = nullptr;

	u64 Now()
	{
		return cpuRegs.cycleCount;
	}

	// Rates are powers of two but for the scanline rate (and whatever a state brought): rounding a
	// start down to the rate keeps counts on whole bus-clock ticks. A rate of 0 never advances.
	u64 Aligned(u64 cycle, u32 rate)
	{
		// For a power of two, 0 - rate is a mask that clears the bits below it: cycle 1300 at rate
		// 512 becomes 1024.
		return rate ? cycle & (0 - static_cast<u64>(rate)) : cycle;
	}

	u32 ClockSource(const RootCounter& c)
	{
		return c.mode & RcntMode::ClockSource;
	}

	u32 RateOf(u32 mode)
	{
		switch (mode & RcntMode::ClockSource)
		{
			case 0: return 2;
			case 1: return 32;
			case 2: return 512;
			default: return video_timing.line_visible + video_timing.line_blank;
		}
	}

	bool Sint()
	{
		return (gsRegs().SMODE1 & SMODE1_SINT) != 0;
	}

	bool CountsNow(const RootCounter& c)
	{
		if (!(c.mode & RcntMode::CountEnable))
			return false;
		// Only gate mode 0 holds the count during the blank. The other modes let the counter run
		// on, and GateActions resets it at the edges.
		if (!(c.mode & RcntMode::GateEnable) || RcntMode::GateModeOf(c.mode) != 0)
			return true;
		const SyncCounter& blank = (c.mode & RcntMode::GateVsync) ? vsyncCounter : hsyncCounter;
		return blank.phase == SYNC_RENDER;
	}

	// Turns elapsed cycles into counts and keeps the remainder for next time. At rate 32 with
	// start_cycle 64 and the clock at 170, n is 3, start_cycle moves to 160 and the 10 cycles left
	// over go towards the next count. A counter clocked by the blanks takes no counts here, since
	// HBlankStart adds them.
	void CatchUp(RootCounter& c)
	{
		if (ClockSource(c) == RcntMode::ClockHBlank)
		{
			c.start_cycle = Now();
			return;
		}
		if (c.rate == 0)
			return;
		const u64 n = (Now() - c.start_cycle) / c.rate;
		c.start_cycle = Aligned(c.start_cycle + c.rate * n, c.rate);
		// start_cycle has moved on even for a stopped or gated counter, so the time it stood still
		// is dropped and not added when it starts again.
		if (CountsNow(c))
			c.count += static_cast<u32>(n);
	}

	void Raise(const RootCounter& c)
	{
		hwIntcIrq(static_cast<int>(c.intc_bit));
	}

	// Expects a count already brought up to date. Each interrupt fires only while its flag in the
	// mode is clear, so a flag the guest has not cleared holds back further interrupts of that
	// kind.
	void CheckOverflowAndTarget(RootCounter& c)
	{
		if (c.count > 0xFFFF)
		{
			if ((c.mode & RcntMode::OverflowInterrupt) && !(c.mode & RcntMode::OverflowFlag))
			{
				c.mode |= RcntMode::OverflowFlag;
				Raise(c);
			}
			// The wrap keeps the excess and takes the passed mark off the target, so the target
			// can match again in the new round. With target 0x100, a count of 0x10005 becomes 5
			// and returns below; 0x10180 becomes 0x180 and goes on to the target check at once.
			c.count -= 0x10000;
			c.target &= 0xFFFF;
			if (c.count < c.target)
				return;
		}
		if (c.count >= c.target)
		{
			if ((c.mode & RcntMode::CompareInterrupt) && !(c.mode & RcntMode::EqualFlag))
			{
				c.mode |= RcntMode::EqualFlag;
				Raise(c);
			}
			// With zero return the excess over the target is kept: target 100 and count 103 leave
			// 3. Otherwise the mark lifts the target out of the count's reach until a wrap, a
			// reset or a write strips it, so one pass over the target gives one match.
			if (c.mode & RcntMode::ZeroReturn)
				c.count -= c.target;
			else
				c.target |= TARGET_PASSED;
		}
	}

	void ResetAt(RootCounter& c, u64 start)
	{
		c.count = 0;
		c.target &= 0xFFFF;
		c.start_cycle = Aligned(start, c.rate);
	}

	// The blank's gate actions for the counters gated by it; `start` is the sync machine's new start.
	void GateActions(bool vertical, bool blank_start, u64 start)
	{
		for (RootCounter& c : counters)
		{
			if (!(c.mode & RcntMode::GateEnable) || ((c.mode & RcntMode::GateVsync) != 0) != vertical)
				continue;
			const u32 gate = RcntMode::GateModeOf(c.mode);
			if (gate == 0)
			{
				// The blank is not marked active yet: what ran up to its start still counts.
				if (blank_start && ClockSource(c) != RcntMode::ClockHBlank && (c.mode & RcntMode::CountEnable))
					CatchUp(c);
				// Counting restarts from the edge itself, so the cycles spent in the blank are
				// never turned into counts.
				c.start_cycle = Aligned(start, c.rate);
			}
			else if (gate == 3 || gate == (blank_start ? 1u : 2u))
			{
				ResetAt(c, start);
			}
		}
	}

	// ---- scheduling ------------------------------------------------------------------------------

	s32 Remaining(const SyncCounter& s)
	{
		// The subtraction wraps in 32 bits and is read as signed, so an overdue phase comes out
		// negative: start 1000, length 200 and nextStartCounter 1250 give -50.
		return static_cast<s32>(static_cast<u32>(s.start_cycle + s.phase_length - nextStartCounter));
	}

	// Brings nextDeltaCounter forward to the counter's overflow or target point. A write's
	// reschedule stores the already-past case without telling the event test.
	void ScheduleCounter(const RootCounter& c, bool from_write)
	{
		if (!CountsNow(c) || ClockSource(c) == RcntMode::ClockHBlank || !(c.mode & RcntMode::Scheduled) || c.rate == 0)
			return;
		// A passed target is too large to trip this test, so it catches an overflow or match that
		// is due but not yet handled, and asks for an event 4 cycles on.
		if (c.count > 0x10000 || c.count > c.target)
		{
			nextDeltaCounter = 4;
			return;
		}
		auto bring_forward = [&](u32 counts)
		{
			// The distance runs from nextStartCounter and not from the present cycle, because
			// nextDeltaCounter is counted from there too. With start_cycle and nextStartCounter
			// both 1000, rate 2 and count 0xFFF0, the overflow is 16 counts away and delta is 32.
			const s64 delta = static_cast<s64>(c.start_cycle + static_cast<u64>(c.rate) * counts - nextStartCounter);
			if (delta < nextDeltaCounter)
			{
				nextDeltaCounter = static_cast<s32>(std::max<s64>(delta, INT32_MIN));
				if (!from_write)
					cpuSetNextEvent(nextStartCounter, nextDeltaCounter);
			}
		};
		bring_forward(0x10000 - c.count);
		if (!(c.target & TARGET_PASSED))
			bring_forward(c.target - c.count);
	}

	void RescheduleNow()
	{
		// Must come first: Remaining and ScheduleCounter both measure from nextStartCounter.
		nextStartCounter = Now();
		nextDeltaCounter = std::min(Remaining(hsyncCounter), Remaining(vsyncCounter));
		for (const RootCounter& c : counters)
			ScheduleCounter(c, false);
		// An overdue phase gives a negative distance; 0 makes the event due at once, which lets a
		// late sync machine catch up one phase per update.
		nextDeltaCounter = std::max(nextDeltaCounter, 0);
		cpuSetNextEvent(nextStartCounter, nextDeltaCounter);
	}

	// ---- the frame tasks -------------------------------------------------------------------------

	// Without the VM manager's hooks nothing is paced or polled, and execution is never interrupted.
	constexpr EEFrameHooks kNoFrameHooks = {};
	// Without the GS registers' unit there is no GS thread to hand a field to.
	constexpr EEGsFrameTasks kNoGsFrameTasks = {};

	const EEFrameHooks& Hooks()
	{
		const EEFrameHooks* hooks = CountersInternal::FrameHooks();
		return hooks ? *hooks : kNoFrameHooks;
	}

	const EEGsFrameTasks& GsTasks()
	{
		return s_gs_frame_tasks ? *s_gs_frame_tasks : kNoGsFrameTasks;
	}

	bool ExecutionInterrupted()
	{
		return Hooks().is_execution_interrupted && Hooks().is_execution_interrupted();
	}

	void Call(void (*hook)())
	{
		if (hook)
			hook();
	}

	void FrameTasks()
	{
		Call(GsTasks().fmv_switch);
		Call(Hooks().vsync_on_cpu_thread);
		// Asked after the vsync hook, so that a stop requested by then is not held up by the frame
		// pacing.
		if (!ExecutionInterrupted())
			Call(Hooks().throttle);
		Call(GsTasks().post_vsync_start);
		Call(Hooks().poll_input_on_cpu_thread);
		AutoEject::CountDownTicks();
		MemcardBusy::Decrement();
	}

	// ---- the sync machines ----------------------------------------------------------------------

	void VBlankStart(bool sint)
	{
		// Advances by the nominal length and not to the present cycle, so an event handled late
		// does not push later fields back. The other phase changes that move a start do the same.
		vsyncCounter.start_cycle += video_timing.field_visible;
		vsyncCounter.phase_length = video_timing.flip_delay;
		FrameTasks();
		if (!sint)
		{
			hwIntcIrq(kIntcVBlankStart);
			// Has to run while the phase is still SYNC_RENDER: CatchUp asks CountsNow, which would
			// refuse the last visible cycles once the blank was marked.
			GateActions(true, true, vsyncCounter.start_cycle);
			psxVBlankStart();
		}
		if (ExecutionInterrupted() && Cpu)
			Cpu->ExitExecution();
		vsyncCounter.phase = SYNC_GSBLANK;
		hsyncCounter.phase_length += video_timing.line_error;
	}

	void GsBlankEnd(bool sint)
	{
		if (!sint)
		{
			GSPrivRegSet& regs = gsRegs();
			if (IsInterlaced())
				regs.CSR ^= CSR_FIELD;
			else
				regs.CSR |= CSR_FIELD;
			// The flag stays set until something clears it, and no new interrupt is raised
			// meanwhile. The mask holds back the interrupt but not the flag.
			if (!(regs.CSR & CSR_VSINT))
			{
				regs.CSR |= CSR_VSINT;
				if (!(regs.IMR & IMR_VSMSK))
					gsIrq();
			}
		}
		vsyncCounter.phase = SYNC_BLANK;
		// start_cycle is still the start of the blank, so this length replaces the flip delay and
		// does not follow it. With a delay of 100 and a blank of 1000, the blank ends 900 cycles
		// after this phase change.
		vsyncCounter.phase_length = video_timing.field_blank;
	}

	void VBlankEnd(bool sint)
	{
		vsyncCounter.start_cycle += video_timing.field_blank;
		vsyncCounter.phase_length = video_timing.field_visible;
		g_FrameCount++;
		if (!sint)
		{
			hwIntcIrq(kIntcVBlankEnd);
			psxVBlankEnd();
			GateActions(true, false, vsyncCounter.start_cycle);
		}
		vsyncCounter.phase = SYNC_RENDER;
	}

	bool HBlankClocked(const RootCounter& c)
	{
		if (!(c.mode & RcntMode::CountEnable) || ClockSource(c) != RcntMode::ClockHBlank)
			return false;
		if (!(c.mode & RcntMode::GateEnable))
			return true;
		// A horizontal gate holds the count for the whole blank it counts.
		return (c.mode & RcntMode::GateVsync) && (RcntMode::GateModeOf(c.mode) != 0 || vsyncCounter.phase == SYNC_RENDER);
	}

	void HBlankStart(bool sint)
	{
		hsyncCounter.start_cycle += video_timing.line_visible;
		hsyncCounter.phase_length = video_timing.line_blank;
		if (!sint)
		{
			GSPrivRegSet& regs = gsRegs();
			if (!(regs.CSR & CSR_HSINT))
			{
				regs.CSR |= CSR_HSINT;
				if (!(regs.IMR & IMR_HSMSK))
					gsIrq();
			}
			for (RootCounter& c : counters)
			{
				if (HBlankClocked(c))
				{
					// These counters are checked at each step, which is why ScheduleCounter and
					// the loop in rcntUpdate pass them over.
					c.count++;
					CheckOverflowAndTarget(c);
				}
			}
			GateActions(false, true, hsyncCounter.start_cycle);
			psxHBlankStart();
		}
		hsyncCounter.phase = SYNC_BLANK;
	}

	void HBlankEnd(bool sint)
	{
		hsyncCounter.start_cycle += video_timing.line_blank;
		hsyncCounter.phase_length = video_timing.line_visible;
		if (!sint)
		{
			GateActions(false, false, hsyncCounter.start_cycle);
			psxHBlankEnd();
		}
		hsyncCounter.phase = SYNC_RENDER;
	}

	// ---- registers -------------------------------------------------------------------------------

	u16 Stored16(u32 mem)
	{
		u16 v;
		std::memcpy(&v, &eeHw[(mem & 0xFFFF) & ~1u], sizeof(v));
		return v;
	}

	// The counter a register address of pages 0 and 1 belongs to, and the register's offset in it.
	int CounterOf(u32 mem)
	{
		// Bits 11 and 12 pick the counter: offset 0x1810 gives 3.
		return static_cast<int>((mem >> 11) & 3);
	}
	u32 RegisterOf(u32 mem)
	{
		return mem & (RCNT_STRIDE - 4);
	}
	bool HasHold(int index)
	{
		return index < 2;
	}

	void WriteCount(RootCounter& c, u32 value)
	{
		// Moves the start over the whole ticks already elapsed without counting them, because the
		// written value replaces them. The part of a tick in progress is kept.
		if (ClockSource(c) == RcntMode::ClockHBlank)
			c.start_cycle = Now();
		else if (c.rate)
			c.start_cycle = Aligned(c.start_cycle + c.rate * ((Now() - c.start_cycle) / c.rate), c.rate);
		c.count = value & 0xFFFF;
		c.target &= 0xFFFF;
		// Equality counts as passed too: writing a count equal to the target causes no match until
		// the counter has wrapped.
		if (c.count >= c.target)
			c.target |= TARGET_PASSED;
	}

	void WriteMode(RootCounter& c, u32 value)
	{
		// The time up to now must be counted under the old clock and gate before both are
		// replaced.
		CatchUp(c);
		// The two flags are cleared by writing 1 to them: a flag survives only if it was set and
		// its bit in the value is 0. The low ten bits are simply replaced.
		c.mode = (value & 0x3FF) | (c.mode & ~value & (RcntMode::EqualFlag | RcntMode::OverflowFlag));
		c.rate = RateOf(c.mode);
		c.start_cycle = Aligned(Now(), c.rate);
	}

	void WriteTarget(RootCounter& c, u32 value)
	{
		c.target = value & 0xFFFF;
		// The comparison needs the present count. A target of 50 written at count 80 is marked as
		// passed and first matches after the wrap.
		CatchUp(c);
		if (c.count >= c.target)
			c.target |= TARGET_PASSED;
	}
} // namespace

void CountersInternal::Reschedule()
{
	RescheduleNow();
}

void CountersInternal::FrameRateChanged()
{
	Call(Hooks().frame_rate_changed);
}
void SetEEGsFrameTasks(const EEGsFrameTasks* tasks)
{
	// Only the pointer is kept, so the table must outlive its use here. Null goes back to the
	// empty table, whose hooks are skipped.
	s_gs_frame_tasks = tasks;
}

void rcntInit()
{
	g_FrameCount = 0;
	std::memset(counters, 0, sizeof(counters));
	for (int i = 0; i < 4; i++)
	{
		counters[i].target = 0xFFFF;
		counters[i].rate = 2;
		counters[i].intc_bit = kIntcTimer0 + i;
	}
	video_timing = {};
	gsVideoMode = GS_VideoMode::Uninitialized;
	const EEBootQueries* boot = GetEEBootQueries();
	gsIsInterlaced = boot && boot->fast_boot_in_progress && boot->fast_boot_in_progress();
	// Comes before the sync machines are set up, since they take their first lengths from
	// video_timing as the hook leaves it.
	Call(GsTasks().reset);

	hsyncCounter = {SYNC_RENDER, Now(), video_timing.line_visible};
	vsyncCounter = {SYNC_RENDER, Now(), video_timing.field_visible};
	for (RootCounter& c : counters)
	{
		c.count = 0;
		c.start_cycle = Now();
	}
	RescheduleNow();
}

void rcntUpdate()
{
	// While this is set the phases and the frame count still advance, but the blank interrupts,
	// the gate actions and the IOP's blank calls are left out.
	const bool sint = Sint();
	if (cpuTestCycle(vsyncCounter.start_cycle, static_cast<s32>(vsyncCounter.phase_length)))
	{
		if (vsyncCounter.phase == SYNC_GSBLANK)
			GsBlankEnd(sint);
		else if (vsyncCounter.phase == SYNC_BLANK)
			VBlankEnd(sint);
		else
			VBlankStart(sint);
	}
	if (cpuTestCycle(hsyncCounter.start_cycle, static_cast<s32>(hsyncCounter.phase_length)))
	{
		if (hsyncCounter.phase == SYNC_BLANK)
			HBlankEnd(sint);
		else
			HBlankStart(sint);
	}
	for (RootCounter& c : counters)
	{
		if (ClockSource(c) == RcntMode::ClockHBlank)
		{
			c.start_cycle = Now();
			continue;
		}
		CatchUp(c);
		if (CountsNow(c))
			CheckOverflowAndTarget(c);
	}
	RescheduleNow();
}

u32 rcntRcount(int index)
{
	RootCounter& c = counters[index & 3];
	CatchUp(c);
	// The count may stand above 0xFFFF until the next update wraps it; rcntRead32 cuts it to 16
	// bits, so 0x10003 reads as 3.
	return c.count;
}

template <u32 page>
u16 rcntRead32(u32 mem)
{
	const int index = CounterOf(mem);
	switch (RegisterOf(mem))
	{
		case RCNT_COUNT: return static_cast<u16>(rcntRcount(index));
		case RCNT_MODE: return static_cast<u16>(counters[index].mode);
		case RCNT_TARGET: return static_cast<u16>(counters[index].target);
		case RCNT_HOLD:
			if (HasHold(index))
				return static_cast<u16>(counters[index].hold);
			break;
		default: break;
	}
	return Stored16(mem);
}

// Returns true only when no counter field took the value: an unknown register, or the hold
// register of counters 2 and 3. A hold write returns early because it moves no overflow or target
// point.
template <u32 page>
bool rcntWrite32(u32 mem, u32& value)
{
	const int index = CounterOf(mem);
	RootCounter& c = counters[index];
	switch (RegisterOf(mem))
	{
		case RCNT_COUNT: WriteCount(c, value); break;
		case RCNT_MODE: WriteMode(c, value); break;
		case RCNT_TARGET: WriteTarget(c, value); break;
		case RCNT_HOLD:
			if (!HasHold(index))
				return true;
			c.hold = value;
			return false;
		default: return true;
	}
	ScheduleCounter(c, true);
	return false;
}

template u16 rcntRead32<0x00>(u32);
template u16 rcntRead32<0x01>(u32);
template bool rcntWrite32<0x00>(u32, u32&);
template bool rcntWrite32<0x01>(u32, u32&);

// ---- save state ----------------------------------------------------------------------------------

namespace
{
	constexpr size_t kRcntStateSize = sizeof(counters) + 2 * sizeof(SyncCounter) + 4 + 8 + sizeof(VideoTiming) + 4 + 1;
	// Stops the build when a record changes size, as the block would then no longer line up with
	// stored states.
	static_assert(kRcntStateSize == 233);

	// Little-endian fields in a byte block, in the order of the state.
	struct Cursor
	{
		u8* p;
		bool saving;
		template <typename T>
		void Field(T& value)
		{
			if (saving)
				std::memcpy(p, &value, sizeof(T));
			else
				std::memcpy(&value, p, sizeof(T));
			p += sizeof(T);
		}
		void Sync(SyncCounter& s)
		{
			// Written as zeros and thrown away on loading; it only holds the place of two unused
			// words in each sync record.
			u32 reserved = 0;
			Field(s.phase);
			Field(reserved);
			Field(s.start_cycle);
			Field(s.phase_length);
			Field(reserved);
		}
	};

	// Counter by counter, then the sync machines, the next event, the timing and the mode: the
	// order is the state's, whatever the records' padding.
	void Transfer(u8* block, bool saving, RootCounter (&c)[4], SyncCounter& h, SyncCounter& v, s32& delta, u64& start,
		VideoTiming& t, u32& mode, u8& interlaced)
	{
		Cursor cur{block, saving};
		for (RootCounter& r : c)
		{
			cur.Field(r.count);
			cur.Field(r.mode);
			cur.Field(r.target);
			cur.Field(r.hold);
			cur.Field(r.rate);
			cur.Field(r.intc_bit);
			cur.Field(r.start_cycle);
		}
		cur.Sync(h);
		cur.Sync(v);
		cur.Field(delta);
		cur.Field(start);
		cur.Field(t.frame_rate);
		cur.Field(t.timed_mode);
		cur.Field(t.field_visible);
		cur.Field(t.field_blank);
		cur.Field(t.flip_delay);
		cur.Field(t.line_error);
		cur.Field(t.line_visible);
		cur.Field(t.line_blank);
		cur.Field(t.frame_lines);
		cur.Field(mode);
		cur.Field(interlaced);
	}
} // namespace

bool SaveStateBase::rcntFreeze()
{
	if (!FreezeTag("eeCounters"))
		return false;
	u8 block[kRcntStateSize] = {};
	u32 mode = static_cast<u32>(gsVideoMode);
	u8 interlaced = gsIsInterlaced ? 1 : 0;
	if (IsSaving())
		Transfer(block, true, counters, hsyncCounter, vsyncCounter, nextDeltaCounter, nextStartCounter, video_timing, mode,
			interlaced);
	FreezeMem(block, static_cast<int>(sizeof(block)));
	// A load reads into the local block first, so a failed read leaves the live counters
	// untouched.
	if (IsSaving() || !IsOkay())
		return IsOkay();

	Transfer(
		block, false, counters, hsyncCounter, vsyncCounter, nextDeltaCounter, nextStartCounter, video_timing, mode, interlaced);
	// Each counter's interrupt line is its wiring, not its state: a state cannot move it.
	for (int i = 0; i < 4; i++)
		counters[i].intc_bit = kIntcTimer0 + i;
	gsVideoMode = static_cast<GS_VideoMode>(mode);
	gsIsInterlaced = interlaced != 0;
	// Recomputes the event just loaded from the present cycle count, so cpuRegs.cycleCount must
	// already be restored by this point.
	RescheduleNow();
	return IsOkay();
}
