// The IOP processor's reset, exception entry, event scheduler and interrupt test, and the interrupt
// controller's DMA lines, with the event test's record of which events were delivered.
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include <vector>

using namespace IopTest;

namespace
{
	constexpr u32 kStatus = IopCop0::Status;
	constexpr u32 kCause = IopCop0::Cause;
	constexpr u32 kEpc = IopCop0::EPC;

	// Copies the delivered events in order, so one comparison checks which fired, how often and in
	// what sequence. The copy stops at 64 entries even when the count has gone higher.
	std::vector<IopEventId> Handled()
	{
		const auto& r = IopDevicesInternal::Get();
		return std::vector<IopEventId>(r.handled, r.handled + std::min<u32>(r.handled_count, 64));
	}

	// The registers, clock and flags under test are globals, so whatever a test changes outlives
	// it unless the fixture puts it back.
	class IopCore : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			eeEventTestIsActive = false;
			cpuRegs.cycleCount = 10000;
			// The EE's next event starts 65536 cycles away, so a request to come back sooner shows
			// as a smaller distance.
			cpuRegs.nextEventAt = cpuRegs.cycleCount + 0x10000;
		}
		void TearDown() override
		{
			// The hook outlives the test that installed it, so it is removed here even if a loop
			// was left early.
			IopDevicesInternal::SetHandlerHook(nullptr);
			eeEventTestIsActive = false;
			PSXCLK = 36864000;
		}
	};

	TEST_F(IopCore, ResetStartsAtTheRomWithBevSetAndClearsEverythingElse)
	{
		// Garbage goes in first, so each zero checked below is one that the reset wrote and not
		// one left over from SetUp.
		std::memset(&psxRegs, 0xA5, sizeof(psxRegs));
		std::memset(iopHw, 0x5A, sizeof(iopHw));
		PSXCLK = 33868800;
		psxReset();
		EXPECT_EQ(psxRegs.pc, 0xBFC00000u);
		EXPECT_EQ(psxRegs.CP0[kStatus], 0x00400000u);
		EXPECT_EQ(psxRegs.CP0[IopCop0::PRid], 0x1Fu);
		EXPECT_EQ(psxRegs.eeCycleBudget, -1);
		EXPECT_EQ(psxRegs.nextEventCycle, 4u);
		EXPECT_EQ(psxRegs.cycle, 0u);
		EXPECT_EQ(psxRegs.eventMask, 0u);
		EXPECT_EQ(psxRegs.GPR[31], 0u);
		EXPECT_EQ(psxRegs.eventDelay[31], 0);
		EXPECT_EQ(Hw32(IopIntc::I_STAT), 0u) << "the hardware registers are reset too";
		EXPECT_EQ(PSXCLK, 36864000u);
		// This comes after the register checks because exception entry overwrites pc, EPC, Cause
		// and Status. It relies on the Status value the reset has just left.
		psxException(0x20, 0);
		EXPECT_EQ(psxRegs.pc, 0xBFC00180u) << "BEV chooses the ROM's vector";
	}

	TEST_F(IopCore, ExceptionEntrySetsCauseEpcAndPushesTheModeStack)
	{
		struct Row
		{
			const char* name;
			u32 status, cause, code, in_slot;
			u32 pc, epc, new_cause, new_status;
		};
		// Status: the low four bits move up two and the two above them are lost, so 0x0D (001101)
		// becomes 0x34 (110100), and 0xFF3F keeps 0xFF00 and gains 0xF << 2 = 0x3C. Cause: 0x37C
		// without its code field 0x7C is 0x300, and code 0x20 makes it 0x320. In a delay slot EPC
		// is 0x1000 - 4 = 0xFFC and bit 31 of Cause is set.
		const Row rows[] = {
			{"BEV: ROM vector", 0x00400000, 0, 0x20, 0, 0xBFC00180, 0x1000, 0x20, 0x00400000},
			{"no BEV: RAM vector", 0, 0, 0x24, 0, 0x80000080, 0x1000, 0x24, 0},
			{"in a delay slot: EPC at the branch, BD", 0, 0, 0x20, 1, 0x80000080, 0xFFC, 0x80000020, 0},
			{"the code field replaced, the rest kept", 0, 0x0000037C, 0x20, 0, 0x80000080, 0x1000, 0x320, 0},
			{"interrupt and mode bits move up two", 0x0000000D, 0, 0, 0, 0x80000080, 0x1000, 0, 0x34},
			{"the oldest level drops out", 0x0000FF3F, 0, 0, 0, 0x80000080, 0x1000, 0, 0x0000FF3C},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			psxRegs.CP0[kStatus] = row.status;
			psxRegs.CP0[kCause] = row.cause;
			psxRegs.pc = 0x1000;
			psxException(row.code, row.in_slot);
			EXPECT_EQ(psxRegs.pc, row.pc);
			EXPECT_EQ(psxRegs.CP0[kEpc], row.epc);
			EXPECT_EQ(psxRegs.CP0[kCause], row.new_cause);
			EXPECT_EQ(psxRegs.CP0[kStatus], row.new_status);
		}
	}

	TEST_F(IopCore, DueEventsFireInTheFixedOrderNotByNumberOrSchedule)
	{
		// Scheduled from the highest number down, all due at once.
		for (int n = 12; n >= 0; n--)
			PSX_INT(static_cast<IopEventId>(n), 0);
		iopEventTest();
		using E = IopEventId;
		// All thirteen events are listed once and the whole vector is compared, so a missing,
		// repeated or misplaced delivery fails.
		EXPECT_EQ(Handled(),
			(std::vector<E>{E::Sif0, E::Sif1, E::Sif2, E::Sio0, E::CdvdSectorReady, E::CdvdRead, E::CdvdAction, E::Dma11,
				E::Dma12, E::Cdr, E::CdrRead, E::Dev9, E::Usb}));
		// Every due bit is cleared before its handler runs; the drive's buffering step may schedule itself
		// again, and the serial port's event always does.
		EXPECT_EQ(psxRegs.eventMask & ~(IopEventBit(E::CdvdSectorReady) | IopEventBit(E::Sio0)), 0u);
	}

	TEST_F(IopCore, HandlersThatScheduleSeeTheMaskReadAgain)
	{
		using E = IopEventId;
		struct Row
		{
			const char* name;
			E first;
			// A plain function pointer, so the lambdas in the table cannot capture anything.
			void (*hook)(E);
			// What the pass that runs the hook delivers, then what a second pass at the same
			// cycle, without the hook, still finds pending.
			std::vector<E> first_test, second_test;
		};
		const Row rows[] = {
			{"a rare event scheduled by an early handler fires in the same pass", E::Sif0,
				[](E e)
				{
					// The check on the event keeps the hook from scheduling Usb again when Usb
					// itself is delivered, which would leave one over for the second test.
					if (e == E::Sif0)
						PSX_INT(E::Usb, 0);
				},
				{E::Sif0, E::Usb}, {}},
			{"an event behind in the order waits for the next test", E::Sio0,
				[](E e)
				{
					// Sif1 comes before Sio0 in the fixed order, so the pass has already gone by
					// it when this sets its bit.
					if (e == E::Sio0)
						PSX_INT(E::Sif1, 0);
				},
				{E::Sio0}, {E::Sif1}},
			{"a handler that reschedules itself fires once per test", E::Sif2,
				[](E e)
				{
					// The due bit is cleared before the handler runs, so the bit set here survives
					// the pass and is delivered by the next one.
					if (e == E::Sif2)
						PSX_INT(E::Sif2, 0);
				},
				{E::Sif2}, {E::Sif2}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			// Drops what an earlier row left pending, such as the serial port's event, which
			// schedules itself again.
			psxRegs.eventMask = 0;
			IopDevicesInternal::Clear();
			IopDevicesInternal::SetHandlerHook(row.hook);
			PSX_INT(row.first, 0);
			iopEventTest();
			EXPECT_EQ(Handled(), row.first_test);
			IopDevicesInternal::Clear();
			// Without the hook, the second pass delivers only what the first one left; the
			// self-scheduling row would otherwise go on renewing its event.
			IopDevicesInternal::SetHandlerHook(nullptr);
			iopEventTest();
			EXPECT_EQ(Handled(), row.second_test);
		}
	}

	TEST_F(IopCore, EventsNotDueBringTheNextTestForwardAndCancelledOnesNeverFire)
	{
		psxRegs.cycle = 1000;
		iopEventTest();
		EXPECT_EQ(psxRegs.nextEventCycle, 1384u) << "no event test is left more than 384 cycles away";

		// Events whose handlers, with no channel or drive busy, schedule no events of their own.
		PSX_INT(IopEventId::Dma11, 50);
		// The event was scheduled at 1000 for 50 cycles later. At 1049 it is one cycle short, and
		// the next test is set to 1050 instead of 1049 + 384 = 1433.
		psxRegs.cycle += 49;
		iopEventTest();
		EXPECT_TRUE(Handled().empty());
		EXPECT_EQ(psxRegs.nextEventCycle, 1050u);
		// An event is due at exactly its cycle, not one past it.
		psxRegs.cycle += 1;
		iopEventTest();
		EXPECT_EQ(Handled(), (std::vector<IopEventId>{IopEventId::Dma11}));

		// A negative delay is due at once; a pending event its owner clears is never delivered.
		IopDevicesInternal::Clear();
		PSX_INT(IopEventId::Cdr, -5);
		PSX_INT(IopEventId::Sif1, 0);
		// Clearing the mask bit is enough to cancel. Cdr, due in the same pass, shows that the
		// pass did run.
		psxRegs.eventMask &= ~IopEventBit(IopEventId::Sif1);
		iopEventTest();
		EXPECT_EQ(Handled(), (std::vector<IopEventId>{IopEventId::Cdr}));
	}

	TEST_F(IopCore, AnEventTestTakesAnUnmaskedInterruptByTheNumericStatusTest)
	{
		struct Row
		{
			const char* name;
			u32 status, ctrl;
			bool taken;
		};
		// Status is compared with 0x401 as a number. 0x0600 is larger, so it is taken although bit
		// 0 is clear, while 0x0400 and 0x0001 each fall short.
		const Row rows[] = {
			{"IEc and IM line", 0x0401, 1, true},
			{"IEc clear", 0x0400, 1, false},
			{"bits 9 and 10 reach 0x401 as a number", 0x0600, 1, true},
			{"IEc alone", 0x0001, 1, false},
			{"the controller disabled", 0x0401, 0, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			psxReset();
			SetHw32(IopIntc::I_STAT, 1u << 3);
			SetHw32(IopIntc::I_MASK, 1u << 3);
			SetHw32(IopIntc::I_CTRL, row.ctrl);
			// Written after psxReset, which sets BEV. No row has that bit, so a taken interrupt
			// goes to the RAM vector 0x80000080.
			psxRegs.CP0[kStatus] = row.status;
			// The code field starts as all ones, so a Cause of 0 afterwards shows that the
			// interrupt's code 0 replaced it.
			psxRegs.CP0[kCause] = 0x7C;
			psxRegs.pc = 0x2000;
			iopEventAction = false;
			iopEventTest();
			if (row.taken)
			{
				EXPECT_EQ(psxRegs.pc, 0x80000080u);
				EXPECT_EQ(psxRegs.CP0[kEpc], 0x2000u);
				EXPECT_EQ(psxRegs.CP0[kCause], 0u);
				// 0x0401 becomes 0x0404, since bit 0 moves to bit 2; 0x0600 has no low bits to
				// move and stays as it is.
				EXPECT_EQ(psxRegs.CP0[kStatus], (row.status & ~0x3Fu) | ((row.status & 0xF) << 2));
				EXPECT_TRUE(iopEventAction);
			}
			else
			{
				EXPECT_EQ(psxRegs.pc, 0x2000u);
				EXPECT_EQ(psxRegs.CP0[kStatus], row.status);
				EXPECT_FALSE(iopEventAction);
			}
		}
	}

	TEST_F(IopCore, RemainingCyclesIsTheDelayPlusTheCyclesElapsed)
	{
		EXPECT_EQ(psxRemainingCycles(IopEventId::CdvdSectorReady), 0);
		psxRegs.cycle = 500;
		PSX_INT(IopEventId::CdvdSectorReady, 100);
		psxRegs.cycle += 30;
		EXPECT_EQ(psxRemainingCycles(IopEventId::CdvdSectorReady), 130);
	}

	TEST_F(IopCore, SchedulingAsksTheEeBackBeforeTheEventInBothClockModes)
	{
		// The markers are outside the useful results: a negative ee_next means the EE's next event
		// must not move, and an iop_next of 0 means that the IOP's next test lands at the delay.
		struct Row
		{
			const char* name;
			u32 clock;
			s32 budget, delay;
			s64 ee_next;                  // from cycleCount; -1: left alone
			s64 iop_next_before = 100000; // from cycle
			s64 iop_next = 0;             // from cycle; 0: the delay
		};
		// A delay of 100 is 800 EE cycles, and a budget of 300 leaves 500 to ask for. In
		// PlayStation mode the ratio is about 8.7075, so 100 gives 870.7 and 10000 gives 87074.8,
		// both cut to whole cycles. In the overdue rows 50 cycles make 400, more than either
		// budget, so it is the overdue test and not the budget that leaves the EE alone.
		const Row rows[] = {
			{"8 EE cycles per IOP cycle", 36864000, 0, 100, 800},
			{"the budget already lent counts", 36864000, 300, 100, 500},
			{"a budget that covers it leaves the EE alone", 36864000, 900, 100, -1},
			{"PlayStation mode: 294912000 / 33868800 in single precision", 33868800, 0, 100, 870},
			{"PlayStation mode, a long delay", 33868800, 0, 10000, 87074},
			// The unsigned distance to a test already overdue is as far as it goes: nothing is asked of
			// the EE, and no conversion or difference leaves its range on the way.
			{"a next test already overdue, during a run", 36864000, 100, 50, -1, -10, -10},
			{"a next test already overdue, after a run", 36864000, -14, 50, -1, -10, -10},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			psxReset();
			// The clock and the budget must be set after psxReset, which puts the clock back to
			// 36864000 and the budget to -1.
			PSXCLK = row.clock;
			psxRegs.cycle = 5000;
			// A negative offset wraps when cast, and the unsigned sum wraps back: 5000 with -10
			// gives 4990. The signed cast in the check below turns the distance into -10 again.
			psxRegs.nextEventCycle = psxRegs.cycle + static_cast<u64>(row.iop_next_before);
			psxRegs.eeCycleBudget = row.budget;
			// Farther off than the longest request in the table, 87074 cycles, so each request has
			// to bring it forward.
			cpuRegs.nextEventAt = cpuRegs.cycleCount + 0x1000000;
			PSX_INT(IopEventId::Sif1, row.delay);
			EXPECT_EQ(static_cast<s64>(psxRegs.nextEventCycle - psxRegs.cycle), row.iop_next != 0 ? row.iop_next : row.delay);
			const s64 next = static_cast<s64>(cpuRegs.nextEventAt - cpuRegs.cycleCount);
			EXPECT_EQ(next, row.ee_next < 0 ? 0x1000000 : row.ee_next);
		}
	}

	TEST_F(IopCore, ARaisedInterruptBringsTheNextTestCloseOnlyWhenTheControllerLetsItThrough)
	{
		struct Row
		{
			const char* name;
			u32 ctrl;
			bool ee_test_active, iop_test_active;
			bool action;
			u64 ee_next;                   // from cycleCount
			s64 iop_next_before, iop_next; // from cycle
		};
		// While the EE runs, its next event comes to 16 cycles away; inside its event test, the
		// IOP's next test comes to 2 cycles away instead. Inside the IOP's own test neither moves.
		// An overdue test stays at -40, since moving it to 2 would delay it.
		const Row rows[] = {
			{"I_CTRL 0: nothing", 0, false, false, false, 0x10000, 300, 300},
			{"raised while the EE runs", 1, false, false, true, 16, 300, 300},
			{"raised in the EE's event test", 1, true, false, false, 0x10000, 300, 2},
			{"raised in the IOP's own event test", 1, true, true, false, 0x10000, 300, 300},
			{"raised when the next test is already overdue", 1, true, false, false, 0x10000, -40, -40},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			SetHw32(IopIntc::I_CTRL, row.ctrl);
			SetHw32(IopIntc::I_MASK, 1u << 9);
			SetHw32(IopIntc::I_STAT, 0);
			iopEventAction = false;
			cpuRegs.nextEventAt = cpuRegs.cycleCount + 0x10000;
			psxRegs.cycle = 1000;
			psxRegs.nextEventCycle = psxRegs.cycle + static_cast<u64>(row.iop_next_before);
			eeEventTestIsActive = row.ee_test_active;
			iopEventTestIsActive = row.iop_test_active;
			iopIntcIrq(9);
			eeEventTestIsActive = false;
			// TearDown puts back only the EE's flag, so this one has to be cleared here or it
			// would carry over into later tests.
			iopEventTestIsActive = false;
			// The request is recorded in each row, even with I_CTRL at 0; only the hurry to
			// deliver it depends on the rest.
			EXPECT_EQ(Hw32(IopIntc::I_STAT), 1u << 9);
			EXPECT_EQ(iopEventAction, row.action);
			EXPECT_EQ(cpuRegs.nextEventAt - cpuRegs.cycleCount, row.ee_next);
			EXPECT_EQ(static_cast<s64>(psxRegs.nextEventCycle - psxRegs.cycle), row.iop_next);
		}
	}

	TEST_F(IopCore, TransferEndsSetTheirFlagsAndRaiseTheDmaLine)
	{
		struct Row
		{
			const char* name;
			u32 reg;
			u32 before;
			void (*end)();
			u32 after;
			bool line;
		};
		// Channel n has its enable at bit 16 + n and its flag at bit 24 + n; bit 23 is the master
		// enable and bit 31 the summary. For channel 4, enable 0x00100000 gains flag 0x10000000,
		// and bit 31 joins only when bit 23 is set, though the line rises either way. Argument 33
		// ends no channel but looks at the flags already there: 0x02820000 holds channel 1's flag
		// and enable, so bit 31 is added.
		const Row rows[] = {
			{"channel 4 enabled", IopIntc::DICR, 0x00100000, [] { psxDmaInterrupt(4); }, 0x10100000, true},
			{"channel 4 enabled with the master enable", IopIntc::DICR, 0x00900000, [] { psxDmaInterrupt(4); }, 0x90900000, true},
			{"channel 4 disabled", IopIntc::DICR, 0, [] { psxDmaInterrupt(4); }, 0, false},
			{"SIF index 2 whatever its enable", IopIntc::DICR2, 0, [] { psxDmaInterrupt2(2); }, 0x04000000, true},
			{"index 0 disabled", IopIntc::DICR2, 0, [] { psxDmaInterrupt2(0); }, 0, false},
			{"re-evaluation finds an enabled flag", IopIntc::DICR, 0x02820000, [] { psxDmaInterrupt(33); }, 0x82820000, true},
			{"re-evaluation ignores channel 6", IopIntc::DICR, 0x40C00000, [] { psxDmaInterrupt(33); }, 0x40C00000, false},
			{"re-evaluation of a SIF flag alone", IopIntc::DICR2, 0x08800000, [] { psxDmaInterrupt2(33); }, 0x88800000, true},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			// I_STAT and both DMA registers are cleared for each row, so a flag left by the
			// previous one cannot raise the line.
			SetHw32(IopIntc::I_STAT, 0);
			SetHw32(IopIntc::DICR, 0);
			SetHw32(IopIntc::DICR2, 0);
			SetHw32(row.reg, row.before);
			row.end();
			EXPECT_EQ(Hw32(row.reg), row.after);
			EXPECT_EQ(Hw32(IopIntc::I_STAT), row.line ? 1u << IopIntc::DmaLine : 0u);
		}
	}
} // namespace
