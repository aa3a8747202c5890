// The EE's event test: the fixed scan order of the pending events and its repeat, the interrupt and
// timer exceptions it raises, the IOP's run and pacing, the VUs' catch-up, and the reset around it.
#include "tests/wexlo/emu/EE/EEProgramHarness.h"

#include "spu2/Host.h"
#include "tests/common/log_capture.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/EE/HwReset.h"
#include "wexlo/emu/EE/Spr.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/Processors.h"
#include "wexlo/emu/SaveStateComponents.h"
#include "wexlo/emu/SIF/Sif.h"
#include "tests/support/vu_provider_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace EETest;

namespace
{
	void SetHw(u32 addr, u32 value)
	{
		std::memcpy(&eeHw[addr & 0xFFFF], &value, 4);
	}

	u32& VpuStat()
	{
		return vuRegs[0].VI[VUReg::VPU_STAT].UL;
	}

	// The VIF units' events show where they ran by the micro programs they start: each VIF DMA event
	// finds its transfer at its end with a program queued and starts it, and the VU drivers below
	// note what was pending then. A VU driver may also act as a handler's hook (`on_start`, and
	// `on_execute` for the VU waits' catch-up).
	struct ProgramStart
	{
		u32 unit;
		u32 pending; // the VIF events still pending
		u32 dmac_stat;
		u32 vpu_stat;
		u32 vif_stat[2];
		u32 executes; // the unit's driver ran this often before
	};
	std::vector<ProgramStart> s_starts;
	u32 s_executes[2];
	void (*s_on_start)(u32 unit) = nullptr;
	void (*s_on_execute)(u32 unit) = nullptr;

	constexpr u32 kVifEvents =
		(1u << DMAC_VIF0) | (1u << DMAC_VIF1) | (1u << DMAC_MFIFO_VIF) | (1u << VIF_VU0_FINISH) | (1u << VIF_VU1_FINISH);

	class ProbeVU final : public quorel::testing::VUProviderDouble
	{
	public:
		using VUProviderDouble::VUProviderDouble;
		void SetStartPC(u32) override
		{
			s_starts.push_back({unitIndex, cpuRegs.pendingEvents & kVifEvents, HwRead32At(DMAC_STAT), VpuStat(),
				{HwRead32At(VIF0_STAT), HwRead32At(VIF1_STAT)}, s_executes[unitIndex]});
			if (s_on_start)
				s_on_start(unitIndex);
		}
		// A program ends as soon as it runs.
		void Execute(u32 cycles) override
		{
			s_executes[unitIndex]++;
			vuRegs[unitIndex].cycle += cycles;
			VpuStat() &= unitIndex ? ~VUStat::VU1_RUNNING : ~VUStat::VU0_RUNNING;
			if (s_on_execute)
				s_on_execute(unitIndex);
		}
	};
	ProbeVU s_probe_vu0(0), s_probe_vu1(1);

	// A unit's DMA transfer at its end with a program queued, and a VU wait with nothing to wait for:
	// VIF_STAT.VEW shows whether the wait's event ran.
	void ArmVif(int unit)
	{
		vifStruct& vif = unit ? vif1 : vif0;
		dmacCh(unit ? DMAC_CH_VIF1 : DMAC_CH_VIF0).chcr = CHCR_STR | (unit ? 1u : 0u);
		vif.dmaDone = 1;
		vif.dmaFlags = 0;
		vif.queuedProgram = 1;
		vif.queuedStart = unit ? 0x20 : 0x10;
		const u32 stat = unit ? VIF1_STAT : VIF0_STAT;
		HwWrite32At(stat, HwRead32At(stat) | VIF_STAT_VEW);
	}
	bool VewSet(const ProgramStart& s, int unit)
	{
		return s.vif_stat[unit] & VIF_STAT_VEW;
	}

	// The IOP provider the tests drive: records the budgets it is given and answers what the test
	// set.
	std::vector<s32> s_iop_budgets;
	s32 s_iop_result = 0;
	s32 RecordingExecuteBlock(s32 cycles)
	{
		s_iop_budgets.push_back(cycles);
		return s_iop_result;
	}
	void IopNothing() {}
	void IopClear(u32, u32) {}
	IopCpuProvider s_recording_iop = {IopNothing, IopNothing, RecordingExecuteBlock, IopClear, IopNothing};

	// Records the slices a unit is asked to run and runs them.
	class RecordingVU final : public quorel::testing::VUProviderDouble
	{
	public:
		using VUProviderDouble::VUProviderDouble;
		void Execute(u32 cycles) override
		{
			calls.push_back(cycles);
			vuRegs[unitIndex].cycle += cycles;
		}
		std::vector<u32> calls;
	};

	class EEEventTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			std::memset(eeHw, 0, sizeof(eeHw));
			SetHw(DMAC_CTRL, 1);
			s_starts.clear();
			s_executes[0] = s_executes[1] = 0;
			s_on_start = nullptr;
			s_on_execute = nullptr;
			CpuVU0 = &s_probe_vu0;
			CpuVU1 = &s_probe_vu1;
			s_iop_budgets.clear();
			s_iop_result = 0;
			psxRegs = {};
			// No IOP event and no IOP counter due: the IOP's event test leaves its next test 384
			// cycles away, far enough that its pacing leaves the EE's next test alone.
			psxNextStartCounter = 0;
			psxNextDeltaCounter = 0x7FFFFFFF;
			psxCpu = &s_recording_iop;
			PSXCLK = 36864000;
			EEsCycle = 0;
			EEoCycle = 0;
			iopEventAction = false;
			nextStartCounter = 0;
			nextDeltaCounter = 0x7FFFFFFF;
			cpuRegs.cycleCount = 10000;
			EEoCycle = 10000;
			cpuRegs.lastCop0CountAt = 10000;
		}
		void TearDown() override
		{
			s_on_start = nullptr;
			s_on_execute = nullptr;
			psxCpu = nullptr;
			CpuVU0 = CpuVU1 = nullptr;
			Cpu = nullptr;
			EmuConfig = WexloConfig();
		}

		// Schedules the events so that all are due by the time of the test.
		static void ScheduleDue(std::initializer_list<EE_EventType> events)
		{
			for (const EE_EventType n : events)
				CPU_INT(n, 10);
			cpuRegs.cycleCount += 100;
		}
	};

	TEST_F(EEEventTest, DueEventsRunInTheFixedOrderAndLeaveTheirBits)
	{
		// Events 1, 0 and 10 each end a transfer and start its program; VIF1's second start queues a
		// third whose transfer waits for VU1, so that event 18 starts it. Event 17 leaves only its
		// VEW. The SIF's and the scratchpad's events show where they ran by the channel interrupts
		// they raise: the SIF's after event 1, before event 0; the scratchpad's after event 0, before
		// 10. The VU1 thread's event runs first: VU1's status bits are clear when event 1 runs.
		VpuStat() = 0xFF00;
		CPU_INT(VU_MTVU_BUSY, 10);
		ArmVif(0);
		ArmVif(1);
		s_on_start = [](u32 unit)
		{
			const size_t vif1_starts =
				std::count_if(s_starts.begin(), s_starts.end(), [](const ProgramStart& p) { return p.unit == 1; });
			if (unit == 1 && vif1_starts < 3)
			{
				ArmVif(1);
				vif1.waitForVu = vif1_starts == 2;
			}
		};
		for (const EE_EventType n : {DMAC_VIF0, DMAC_VIF1, DMAC_MFIFO_VIF, VIF_VU0_FINISH, VIF_VU1_FINISH})
			CPU_INT(n, 10);
		for (const EE_EventType n : {DMAC_SIF0, DMAC_SIF1, DMAC_SIF2, DMAC_FROM_SPR, DMAC_TO_SPR})
		{
			dmacCh(n).chcr = CHCR_STR;
			CPU_INT(n, 10);
		}
		spr0_done = spr1_done = true;
		CPU_SET_DMASTALL(DMAC_VIF1, true);
		cpuRegs.cycleCount += 100;
		_cpuEventTest_Shared();
		s_on_start = nullptr;

		ASSERT_EQ(s_starts.size(), 4u);
		const u32 vu_waits = (1u << VIF_VU0_FINISH) | (1u << VIF_VU1_FINISH);
		EXPECT_EQ(s_starts[0].unit, 1u);
		EXPECT_EQ(s_starts[0].pending, (1u << DMAC_VIF0) | (1u << DMAC_MFIFO_VIF) | vu_waits) << "event 1 first";
		EXPECT_EQ(s_starts[1].unit, 0u);
		EXPECT_EQ(s_starts[1].pending, (1u << DMAC_MFIFO_VIF) | vu_waits) << "then event 0";
		EXPECT_EQ(s_starts[2].unit, 1u);
		EXPECT_EQ(s_starts[2].pending, vu_waits) << "then event 10";
		EXPECT_TRUE(VewSet(s_starts[2], 0) && VewSet(s_starts[2], 1));
		EXPECT_EQ(s_starts[3].unit, 1u);
		EXPECT_EQ(s_starts[3].pending, 0u) << "event 18 last";
		EXPECT_FALSE(VewSet(s_starts[3], 0)) << "event 17 before it";
		EXPECT_EQ(s_starts[0].executes, 0u) << "the VU1 thread's event ran before event 1: VU1 had nothing to finish";
		EXPECT_EQ(s_starts[0].dmac_stat & 0x3E0u, 0u);
		EXPECT_EQ(s_starts[1].dmac_stat & 0x3E0u, 0xE0u);
		EXPECT_EQ(s_starts[2].dmac_stat & 0x300u, 0x300u);
		for (const EE_EventType n : {DMAC_SIF0, DMAC_SIF1, DMAC_SIF2, DMAC_FROM_SPR, DMAC_TO_SPR})
			EXPECT_FALSE(dmacCh(n).str()) << n;
		EXPECT_EQ(cpuRegs.pendingEvents, 0u);
		EXPECT_EQ(cpuRegs.dmaStallMask, 0u);
		EXPECT_EQ(eeRunInterruptScan, 0);
		EXPECT_FALSE(eeEventTestIsActive);

		// Without any of the second group pending only the first is visited, and an event not due
		// yet stays and brings the next test to its time.
		s_starts.clear();
		s_executes[1] = 0;
		ArmVif(1);
		ScheduleDue({VU_MTVU_BUSY, DMAC_VIF1});
		CPU_INT(DMAC_GIF, 700);
		VpuStat() = 0x100;
		_cpuEventTest_Shared();
		ASSERT_EQ(s_starts.size(), 1u);
		EXPECT_EQ(s_starts[0].unit, 1u);
		EXPECT_EQ(s_starts[0].executes, 0u) << "the VU1 thread's event ran, then event 1 started VU1";
		EXPECT_EQ(cpuRegs.pendingEvents, 1u << 2);
		EXPECT_EQ(cpuRegs.nextEventAt, cpuRegs.eventStart[2] + 700);
	}

	TEST_F(EEEventTest, AStoppedOrSuspendedControllerDispatchesNothing)
	{
		struct Row
		{
			const char* name;
			u32 ctrl, enabler;
		};
		const Row rows[] = {{"DMAE clear", 0, 0}, {"ENABLER bit 16 set", 1, 0x10000}};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			SetHw(DMAC_CTRL, row.ctrl);
			SetHw(DMAC_ENABLER, row.enabler);
			ArmVif(1);
			ScheduleDue({VU_MTVU_BUSY, DMAC_GIF, DMAC_VIF1});
			EmuConfig.Gamefixes.InstantDMAHack = true;
			_cpuEventTest_Shared();
			EXPECT_TRUE(s_starts.empty());
			EXPECT_EQ(cpuRegs.pendingEvents, (1u << 20) | (1u << 2) | (1u << 1));
			cpuRegs.pendingEvents = 0;
		}
	}

	TEST_F(EEEventTest, AShortEventScheduledByAHandlerRepeatsTheScan)
	{
		// Event 17 catches VU0 up; the catch-up schedules event 1, which was visited already in this
		// pass.
		static s32 s_delay;
		s_on_execute = [](u32 unit)
		{
			if (unit == 0)
				CPU_INT(DMAC_VIF1, s_delay);
		};
		for (const s32 delay : {0, 3, 4})
		{
			SCOPED_TRACE(delay);
			s_delay = delay;
			s_starts.clear();
			cpuRegs.pendingEvents = 0;
			ArmVif(1);
			HwWrite32At(VIF0_STAT, VIF_STAT_VEW);
			VpuStat() = VUStat::VU0_RUNNING;
			vuRegs[0].cycle = 0;
			ScheduleDue({VIF_VU0_FINISH});
			_cpuEventTest_Shared();
			const bool repeated = delay < 4;
			EXPECT_EQ(s_starts.size(), repeated ? 1u : 0u) << "event 1 ran in a second scan";
			EXPECT_FALSE(HwRead32At(VIF0_STAT) & VIF_STAT_VEW) << "event 17 ran";
			EXPECT_EQ((cpuRegs.pendingEvents >> 1) & 1, repeated ? 0u : 1u);
			EXPECT_EQ(eeRunInterruptScan, 0);
		}
		EXPECT_EQ(R5900Internal::GetEventsForTest().event_tests, 3u);
	}

	TEST_F(EEEventTest, InstantDmaRunsEveryPendingEventAndStopsAtOnesWithoutAHandler)
	{
		// Event 10 (VIF1's step, the MFIFO drain not being VIF1's) ends its transfer, and its start
		// schedules event 1, visited before event 10: only a second scan reaches it.
		ArmVif(1);
		s_on_start = [](u32)
		{
			if (s_starts.size() == 1)
			{
				CPU_INT(DMAC_VIF1, 5000);
				ArmVif(1);
				HwWrite32At(VIF1_STAT, HwRead32At(VIF1_STAT) | VIF_STAT_VEW);
			}
		};
		CPU_INT(VU_MTVU_BUSY, 5000);
		CPU_INT(DMAC_MFIFO_VIF, 5000);
		CPU_INT(static_cast<EE_EventType>(12), 5000); // no handler clears it, and it must not hold the test
		CPU_INT(VIF_VU1_FINISH, 5000);
		_cpuEventTest_Shared();
		EXPECT_TRUE(cpuRegs.pendingEvents & (1u << 18)); // not instant without the fix
		EXPECT_TRUE(s_starts.empty());

		EmuConfig.Gamefixes.InstantDMAHack = true;
		_cpuEventTest_Shared();
		s_on_start = nullptr;
		ASSERT_EQ(s_starts.size(), 2u);
		EXPECT_EQ(s_starts[0].pending, 1u << VIF_VU1_FINISH) << "event 10 first";
		EXPECT_TRUE(VewSet(s_starts[0], 1));
		EXPECT_EQ(s_starts[1].pending, 0u) << "event 1 in the second scan";
		EXPECT_FALSE(VewSet(s_starts[1], 1)) << "after event 18";
		EXPECT_EQ(cpuRegs.pendingEvents, 1u << 12);
	}

	TEST_F(EEEventTest, PendingInterruptsAreTakenOnlyWhenTheGuestAcceptsThem)
	{
		struct Row
		{
			const char* name;
			u32 status;
			bool intc, dmac;
			u32 cause; // 0: no exception
		};
		const Row rows[] = {
			{"INTC", 0x10401, true, false, 0x400},
			{"DMAC", 0x10801, false, true, 0x800},
			{"both", 0x10C01, true, true, 0xC00},
			{"INTC masked by IM2", 0x10801, true, false, 0},
			{"without EIE", 0x00401, true, false, 0},
			{"with EXL", 0x10403, true, false, 0},
			{"with ERL", 0x10405, true, false, 0},
			{"without IE", 0x10400, true, false, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			SetHw(INTC_STAT, row.intc ? 4 : 0);
			SetHw(INTC_MASK, row.intc ? 4 : 0);
			SetHw(DMAC_STAT, row.dmac ? 0x00010001 : 0);
			cpuRegs.CP0[COP0Reg::Status] = row.status;
			cpuRegs.CP0[COP0Reg::Cause] = 0;
			cpuRegs.pc = 0x00100020;
			_cpuEventTest_Shared();
			if (row.cause)
			{
				EXPECT_EQ(cpuRegs.pc, 0x80000200u);
				EXPECT_EQ(cpuRegs.CP0[COP0Reg::EPC], 0x00100020u);
				EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause], row.cause);
			}
			else
			{
				EXPECT_EQ(cpuRegs.pc, 0x00100020u);
			}
		}
		// A DMA controller that is stopped raises no line.
		SetHw(INTC_STAT, 0);
		SetHw(DMAC_STAT, 0x00010001);
		SetHw(DMAC_CTRL, 0);
		cpuRegs.CP0[COP0Reg::Status] = 0x10801;
		cpuRegs.pc = 0x00100020;
		_cpuEventTest_Shared();
		EXPECT_EQ(cpuRegs.pc, 0x00100020u);
	}

	TEST_F(EEEventTest, TheTimerFiresInsideItsWindowWithIm7Alone)
	{
		static constexpr u32 kCompare = 50000;
		constexpr u32 kNearTop = 0xFFFFFF00;
		struct Row
		{
			const char* name;
			u32 status;
			u32 count_before;
			u32 elapsed;
			bool fires;
			u32 vector;
			u32 compare = kCompare;
		};
		const Row rows[] = {
			{"reaching Compare", 0x8000, kCompare - 10, 10, true, 0x80000200},
			{"last cycle of the window", 0x8000, kCompare + 990, 9, true, 0x80000200},
			{"past the window", 0x8000, kCompare + 990, 10, false, 0},
			{"before Compare", 0x8000, kCompare - 10, 9, false, 0},
			{"IM7 clear", 0x10001, kCompare, 0, false, 0},
			// IE, EXL and EIE are not consulted: with EXL the entry is the general vector.
			{"IM7 with EXL", 0x8002, kCompare, 0, true, 0x80000180},
			// A window that runs over the top of the count.
			{"at a Compare near the top", 0x8000, kNearTop, 0, true, 0x80000200, kNearTop},
			{"across the wrap", 0x8000, 0xFFFFFFF0, 0x20, true, 0x80000200, kNearTop},
			{"past a wrapped window", 0x8000, 0x2E0, 0x10, false, 0, kNearTop},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			cpuRegs.CP0[COP0Reg::Status] = row.status;
			cpuRegs.CP0[COP0Reg::Compare] = row.compare;
			cpuRegs.CP0[COP0Reg::Count] = row.count_before;
			cpuRegs.lastCop0CountAt = cpuRegs.cycleCount;
			cpuRegs.cycleCount += row.elapsed;
			cpuRegs.pc = 0x00100040;
			const auto out = quorel::testing::RunWithLog(
				[]
				{
					_cpuEventTest_Shared();
					return 0;
				});
			_cpuEventTest_Shared(); // the same state in this process, for its registers
			EXPECT_EQ(cpuRegs.lastCop0CountAt, cpuRegs.cycleCount);
			if (row.fires)
			{
				EXPECT_EQ(cpuRegs.pc, row.vector);
				EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause], 0x8000u);
				EXPECT_NE(out.output.find("timr intr:"), std::string::npos) << out.output;
			}
			else
			{
				EXPECT_EQ(cpuRegs.pc, 0x00100040u);
				EXPECT_EQ(out.output.find("timr intr:"), std::string::npos) << out.output;
			}
		}
	}

	TEST_F(EEEventTest, TheIopRunsForTheCyclesItIsOwed)
	{
		// An IOP event due at once that its handler schedules again: each IOP event test delivers it.
		IopDevicesInternal::Clear();
		IopDevicesInternal::SetHandlerHook([](IopEventId) { PSX_INT(IopEventId::Sif0, 0); });
		PSX_INT(IopEventId::Sif0, 0);
		cpuRegs.cycleCount += 300;
		s_iop_result = -20;
		_cpuEventTest_Shared();
		EXPECT_EQ(s_iop_budgets, (std::vector<s32>{300}));
		EXPECT_EQ(EEsCycle, -20);
		EXPECT_EQ(EEoCycle, cpuRegs.cycleCount);
		EXPECT_FALSE(iopEventAction);

		// Owed nothing: it runs only when asked to.
		cpuRegs.cycleCount += 10;
		_cpuEventTest_Shared();
		EXPECT_EQ(s_iop_budgets.size(), 1u);
		EXPECT_EQ(EEsCycle, -10);
		iopEventAction = true;
		s_iop_result = -5;
		_cpuEventTest_Shared();
		EXPECT_EQ(s_iop_budgets, (std::vector<s32>{300, -10}));
		EXPECT_EQ(EEsCycle, -5);
		IopDevicesInternal::SetHandlerHook(nullptr);
		EXPECT_EQ(IopDevicesInternal::Get().handled_count, 3u) << "the IOP's event test follows every EE event test";
	}

	TEST_F(EEEventTest, AShortEventOrATakenInterruptCutsTheIopsBudget)
	{
		struct Row
		{
			const char* name;
			s32 cycles;
			bool timing_hack;
			bool cut;
		};
		const Row rows[] = {
			{"delay 28", 28, false, true},
			{"delay 29", 29, false, false},
			{"the timing fix's 8", 5000, true, true},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			EmuConfig.Gamefixes.EETimingHack = row.timing_hack;
			psxRegs.eeCycleBudget = 120;
			psxRegs.breakCycles = 7;
			CPU_INT(DMAC_SIF0, row.cycles);
			EXPECT_EQ(psxRegs.eeCycleBudget, row.cut ? 0 : 120);
			EXPECT_EQ(psxRegs.breakCycles, row.cut ? 127 : 7);
		}
		EmuConfig.Gamefixes.EETimingHack = false;
		// Nothing to cut when the IOP is not running.
		psxRegs.eeCycleBudget = 0;
		psxRegs.breakCycles = 7;
		CPU_INT(DMAC_SIF0, 1);
		EXPECT_EQ(psxRegs.breakCycles, 7);

		// An interrupt the guest will take cuts it only from inside an event test.
		SetHw(INTC_STAT, 1);
		SetHw(INTC_MASK, 1);
		cpuRegs.CP0[COP0Reg::Status] = 0x10401;
		psxRegs.eeCycleBudget = 50;
		cpuTestINTCInts();
		EXPECT_EQ(psxRegs.eeCycleBudget, 50);
		eeEventTestIsActive = true;
		cpuTestINTCInts();
		eeEventTestIsActive = false;
		EXPECT_EQ(psxRegs.eeCycleBudget, 0);
		EXPECT_EQ(psxRegs.breakCycles, 57);
	}

	TEST_F(EEEventTest, TheNextTestFollowsTheIopAndTheCounters)
	{
		struct Row
		{
			const char* name;
			u64 iop_ahead; // IOP cycles to its next event
			s32 owed;      // what the IOP's run leaves owed
			u32 counter_delta;
			u64 next; // expected, from cycleCount
		};
		const Row rows[] = {
			{"IOP event at ratio 8", 100, 0, 0x7FFFFFFF, 800},
			{"cycles already owed count", 100, 300, 0x7FFFFFFF, 500},
			{"owed enough: at most 48 away", 10, 100, 0x7FFFFFFF, 48},
			{"the IOP event beyond the first bound", 1000, 0, 0x7FFFFFFF, 3072},
			{"the counters' event nearer", 100, 0, 30, 30},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			psxRegs.cycle = 5000;
			// An IOP event that far ahead, which the IOP's event test finds.
			psxRegs.eventMask = IopEventBit(IopEventId::Sif1);
			psxRegs.eventStart[static_cast<u32>(IopEventId::Sif1)] = 5000;
			psxRegs.eventDelay[static_cast<u32>(IopEventId::Sif1)] = static_cast<s32>(row.iop_ahead);
			s_iop_result = row.owed;
			EEsCycle = row.owed;
			EEoCycle = cpuRegs.cycleCount;
			nextStartCounter = cpuRegs.cycleCount;
			nextDeltaCounter = row.counter_delta;
			_cpuEventTest_Shared();
			EXPECT_EQ(cpuRegs.nextEventAt - cpuRegs.cycleCount, row.next);
			EXPECT_EQ(cpuRegs.lastEventAt, cpuRegs.cycleCount);
		}
	}

	TEST_F(EEEventTest, TheCountersUpdateWhenTheirEventIsDueAndBothVUsCatchUp)
	{
		RecordingVU vu0(0), vu1(1);
		CpuVU0 = &vu0;
		CpuVU1 = &vu1;
		vuRegs[0].VI[VUReg::VPU_STAT].UL = VUStat::VU0_RUNNING | VUStat::VU1_RUNNING;
		vuRegs[0].cycle = vuRegs[1].cycle = cpuRegs.cycleCount;
		nextStartCounter = cpuRegs.cycleCount;
		nextDeltaCounter = 200;
		// PCR0 counts processor cycles (event 1) in kernel mode.
		cpuRegs.CP0[COP0Reg::Status] = 0;
		cpuRegs.perfCounters[0] = 0x80000000u | 0x4 | (1u << 5);
		cpuRegs.perfCounters[1] = 0;
		cpuRegs.lastPerfAt[0] = cpuRegs.lastPerfAt[1] = cpuRegs.cycleCount;
		cpuRegs.cycleCount += 199;
		_cpuEventTest_Shared();
		EXPECT_EQ(nextDeltaCounter, 200) << "the counters' event is not due yet";
		EXPECT_EQ(cpuRegs.perfCounters[1], 0u);
		cpuRegs.cycleCount += 1;
		_cpuEventTest_Shared();
		EXPECT_EQ(nextStartCounter, cpuRegs.cycleCount) << "the counters' event ran and rescheduled from now";
		EXPECT_EQ(cpuRegs.perfCounters[1], 200u);
		// The second catch-up is one cycle behind and still runs a slice of 16.
		EXPECT_EQ(vu0.calls, (std::vector<u32>{199, 16}));
		EXPECT_EQ(vu1.calls, (std::vector<u32>{199, 16}));
		vuRegs[0].VI[VUReg::VPU_STAT].UL = 0;
	}

	TEST_F(EEEventTest, ResetClearsTheTlbAndTheStateBesideTheRegisters)
	{
		struct Queries
		{
			static bool FastBoot() { return true; }
		};
		for (const bool fast_boot : {false, true})
		{
			SCOPED_TRACE(fast_boot ? "fast boot" : "normal boot");
			static const EEBootQueries kFast = {nullptr, nullptr, Queries::FastBoot, nullptr, nullptr, nullptr, nullptr};
			SetEEBootQueries(fast_boot ? &kFast : nullptr);
			std::memset(tlb, 0xA5, sizeof(tlb));
			std::memset(&cachedTlbs, 0xA5, sizeof(cachedTlbs));
			EEsCycle = 5;
			EEoCycle = 6;
			PSXCLK = 33868800;
			psxRegs.cycle = 99;
			deci2Address = 1;
			deci2Handler = 2;
			deci2Buffer[0] = 'x';
			AllowParams1 = AllowParams2 = !fast_boot;
			ParamsRead = true;
			g_osdsys_str = 0x82000;
			psxGPUw(0x1F801810, 1);
			cpuReset();
			u8 zero_tlb[sizeof(tlb)] = {};
			EXPECT_EQ(std::memcmp(tlb, zero_tlb, sizeof(tlb)), 0);
			EXPECT_EQ(cachedTlbs.count, 0u);
			EXPECT_EQ(cachedTlbs.PageMasks[0], 0xA5A5A5A5u); // the records behind the count are dead, not cleared
			EXPECT_EQ(EEsCycle, 0);
			EXPECT_EQ(EEoCycle, 0u);
			EXPECT_EQ(PSXCLK, 36864000u);
			EXPECT_EQ(psxRegs.cycle, 0u);
			EXPECT_EQ(psxRegs.pc, 0xBFC00000u) << "the IOP restarts at its ROM";
			EXPECT_EQ(psxGPUr(0x1F801810), 0u) << "the PS1 GPU bridge is reset";
			EXPECT_EQ(deci2Address, 0u);
			EXPECT_EQ(deci2Handler, 0u);
			EXPECT_EQ(deci2Buffer[0], 0);
			EXPECT_EQ(AllowParams1, !fast_boot);
			EXPECT_EQ(AllowParams2, !fast_boot);
			EXPECT_FALSE(ParamsRead);
			EXPECT_EQ(g_osdsys_str, 0u);
			EXPECT_EQ(cpuRegs.nextEventAt, 4u);
		}
		SetEEBootQueries(nullptr);
	}
} // namespace
