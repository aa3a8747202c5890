// The interpreter's loop over assembled programs: the cost of instructions in cycles at every rate,
// the branch and jump family with delay slots, likely annulment and links, event tests at branches,
// the idle-loop skip, the boot watch, and leaving the loop by cancel and by exit.
#include "tests/wexlo/emu/EE/EEProgramHarness.h"

#include "EEPrograms.h"
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/EE/EEHostDoubles.h"
#include "wexlo/emu/EE/vtlb.h"

#include <gtest/gtest.h>

#include <string>

using namespace EETest;
namespace P = EEPrograms::branches;

namespace
{
	class EEInterpreterTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			Load(P::kCode);
		}
		void TearDown() override
		{
			R5900Internal::SetEventTestHookForTest(nullptr);
			SetEEBootQueries(nullptr);
			Cpu = nullptr;
			EmuConfig = WexloConfig();
		}

		static const R5900Internal::EventRecord& Events() { return R5900Internal::GetEventsForTest(); }
	};

	TEST_F(EEInterpreterTest, CyclesFromCostUnitsAtEveryRate)
	{
		struct Row
		{
			s8 rate;
			u32 units;
			u64 cycles;
			u32 kept;
		};
		const Row rows[] = {
			{0, 184, 23, 0},
			{0, 40, 5, 0},
			{0, 7, 1, 7},
			{3, 40, 5, 8},   // at most 40 units: the default row, keeping the rate's remainder
			{1, 160, 15, 0}, // trunc(20 / 1.3)
			{1, 41, 3, 1},
			{2, 100, 6, 4},   // 100 >> 4
			{3, 100, 3, 4},   // 100 >> 5
			{-1, 100, 21, 4}, // (7 * 100) >> 5
			{-1, 200, 31, 0}, // (5 * 200) >> 5
			{-1, 60, 9, 4},   // (5 * 60) >> 5
			{-2, 100, 21, 4}, // (7 * 100) >> 5
			{-3, 100, 28, 4}, // (9 * 100) >> 5
			{-3, 41, 11, 1},
			{4, 100, 12, 4}, // outside -99 .. 3: the default row
			{-100, 100, 12, 4},
			{100, 7, 1, 7},
		};
		for (const Row& row : rows)
		{
			EmuConfig.Speedhacks.EECycleRate = row.rate;
			cpuRegs.cycleCount = 1000;
			R5900Internal::PendingCycleUnitsForTest() = row.units;
			intUpdateCPUCycles();
			EXPECT_EQ(cpuRegs.cycleCount - 1000, row.cycles) << "rate " << int(row.rate) << " units " << row.units;
			EXPECT_EQ(R5900Internal::PendingCycleUnitsForTest(), row.kept) << "rate " << int(row.rate) << " units " << row.units;
		}
	}

	TEST_F(EEInterpreterTest, ABlockCostsDoubleUntilConfigBit18)
	{
		cpuRegs.cycleCount = 0;
		ASSERT_TRUE(RunCase(P::cost_block, P::cost_block_end));
		EXPECT_EQ(cpuRegs.cycleCount, 23u); // (8 * 9 + 11 + 9) * 2 = 184 units
		EXPECT_EQ(R5900Internal::PendingCycleUnitsForTest(), 0u);

		// Not the same target again, which would be an idle loop to skip.
		R5900Internal::LastBranchTargetForTest() = 0;
		cpuRegs.CP0[COP0Reg::Config] |= 1u << 18;
		cpuRegs.cycleCount = 0;
		ASSERT_TRUE(RunCase(P::cost_block, P::cost_block_end));
		EXPECT_EQ(cpuRegs.cycleCount, 11u); // 92 units
		EXPECT_EQ(R5900Internal::PendingCycleUnitsForTest(), 4u);
	}

	struct BranchRow
	{
		const char* name;
		u32 start, end;
		s64 a0, a1;
		bool taken;
		bool delay_runs;
		int link; // register written with the address after the delay slot, or -1
	};

	TEST_F(EEInterpreterTest, BranchFamilyTakenNotTakenLikelyAndLinks)
	{
		const BranchRow rows[] = {
			{"BEQ taken", P::br_beq, P::br_beq_end, 5, 5, true, true, -1},
			{"BEQ not taken", P::br_beq, P::br_beq_end, 5, 6, false, true, -1},
			{"BNE taken", P::br_bne, P::br_bne_end, 5, 6, true, true, -1},
			{"BNE not taken", P::br_bne, P::br_bne_end, 5, 5, false, true, -1},
			{"BLEZ taken at 0", P::br_blez, P::br_blez_end, 0, 0, true, true, -1},
			{"BLEZ not taken", P::br_blez, P::br_blez_end, 1, 0, false, true, -1},
			{"BGTZ taken", P::br_bgtz, P::br_bgtz_end, 1, 0, true, true, -1},
			{"BGTZ not taken at 0", P::br_bgtz, P::br_bgtz_end, 0, 0, false, true, -1},
			{"BLTZ taken", P::br_bltz, P::br_bltz_end, -1, 0, true, true, -1},
			{"BLTZ not taken", P::br_bltz, P::br_bltz_end, 0, 0, false, true, -1},
			{"BGEZ taken at 0", P::br_bgez, P::br_bgez_end, 0, 0, true, true, -1},
			{"BGEZ not taken", P::br_bgez, P::br_bgez_end, INT64_MIN, 0, false, true, -1},
			{"BLTZAL taken", P::br_bltzal, P::br_bltzal_end, -1, 0, true, true, 31},
			{"BLTZAL not taken still links", P::br_bltzal, P::br_bltzal_end, 1, 0, false, true, 31},
			{"BGEZAL taken", P::br_bgezal, P::br_bgezal_end, 1, 0, true, true, 31},
			{"BGEZAL not taken still links", P::br_bgezal, P::br_bgezal_end, -1, 0, false, true, 31},
			{"BEQL taken", P::br_beql, P::br_beql_end, 3, 3, true, true, -1},
			{"BEQL not taken annuls", P::br_beql, P::br_beql_end, 3, 4, false, false, -1},
			{"BNEL taken", P::br_bnel, P::br_bnel_end, 3, 4, true, true, -1},
			{"BNEL not taken annuls", P::br_bnel, P::br_bnel_end, 3, 3, false, false, -1},
			{"BLEZL taken", P::br_blezl, P::br_blezl_end, -7, 0, true, true, -1},
			{"BLEZL not taken annuls", P::br_blezl, P::br_blezl_end, 7, 0, false, false, -1},
			{"BGTZL taken", P::br_bgtzl, P::br_bgtzl_end, 7, 0, true, true, -1},
			{"BGTZL not taken annuls", P::br_bgtzl, P::br_bgtzl_end, -7, 0, false, false, -1},
			{"BLTZL taken", P::br_bltzl, P::br_bltzl_end, -7, 0, true, true, -1},
			{"BLTZL not taken annuls", P::br_bltzl, P::br_bltzl_end, 7, 0, false, false, -1},
			{"BGEZL taken", P::br_bgezl, P::br_bgezl_end, 7, 0, true, true, -1},
			{"BGEZL not taken annuls", P::br_bgezl, P::br_bgezl_end, -7, 0, false, false, -1},
			{"BLTZALL taken", P::br_bltzall, P::br_bltzall_end, -7, 0, true, true, 31},
			{"BLTZALL not taken annuls and links", P::br_bltzall, P::br_bltzall_end, 7, 0, false, false, 31},
			{"BGEZALL taken", P::br_bgezall, P::br_bgezall_end, 7, 0, true, true, 31},
			{"BGEZALL not taken annuls and links", P::br_bgezall, P::br_bgezall_end, -7, 0, false, false, 31},
			{"J", P::br_j, P::br_j_end, 0, 0, true, true, -1},
			{"JAL", P::br_jal, P::br_jal_end, 0, 0, true, true, 31},
			{"JR", P::br_jr, P::br_jr_end, P::br_jr_end, 0, true, true, -1},
			{"JALR", P::br_jalr, P::br_jalr_end, P::br_jalr_end, 0, true, true, 6},
		};
		for (const BranchRow& row : rows)
		{
			SCOPED_TRACE(row.name);
			for (int r = 1; r < 32; r++)
				SetGpr(r, 0);
			SetGpr(4, static_cast<u64>(row.a0));
			SetGpr(5, static_cast<u64>(row.a1));
			SetGpr(31, 0xDEAD);
			SetGpr(6, 0xDEAD);
			ASSERT_TRUE(RunCase(row.start, row.end));
			EXPECT_EQ(Gpr(2), row.delay_runs ? 1u : 0u);
			EXPECT_EQ(Gpr(3), row.taken ? 0u : 1u);
			if (row.link >= 0)
			{
				EXPECT_EQ(Gpr(row.link), row.start + 8);
			}
			if (row.link != 31)
			{
				EXPECT_EQ(Gpr(31), 0xDEADu);
			}
			EXPECT_EQ(cpuRegs.delaySlotActive, 0u);
		}
	}

	TEST_F(EEInterpreterTest, JalrWithRdZeroOrRdEqualToRs)
	{
		SetGpr(4, P::br_jalr_rd0_end);
		ASSERT_TRUE(RunCase(P::br_jalr_rd0, P::br_jalr_rd0_end));
		EXPECT_EQ(Gpr(0), 0u);
		EXPECT_EQ(Gpr(3), 0u);

		SetGpr(2, 0);
		SetGpr(4, P::br_jalr_same_end);
		ASSERT_TRUE(RunCase(P::br_jalr_same, P::br_jalr_same_end));
		EXPECT_EQ(Gpr(2), 1u);
		EXPECT_EQ(Gpr(3), 0u);
		EXPECT_EQ(Gpr(4), P::br_jalr_same + 8);
	}

	TEST_F(EEInterpreterTest, BeqNotTakenTestsEventsAndBlezDoesNot)
	{
		struct Row
		{
			const char* name;
			u32 start;
			s64 a0, a1;
			u32 event_tests;
		};
		const Row rows[] = {
			{"BEQ not taken", P::br_beq, 1, 2, 1},
			{"BEQ taken", P::br_beq, 1, 1, 1},
			{"BLEZ not taken", P::br_blez, 1, 0, 0},
			{"BLEZ taken", P::br_blez, 0, 0, 1},
			{"BEQL not taken", P::br_beql, 1, 2, 1},
		};
		for (const Row& row : rows)
		{
			SetGpr(4, static_cast<u64>(row.a0));
			SetGpr(5, static_cast<u64>(row.a1));
			const u64 cycles = cpuRegs.cycleCount;
			const u32 before = Events().event_tests;
			cpuRegs.pc = row.start;
			intCpu.Step();
			EXPECT_EQ(Events().event_tests - before, row.event_tests) << row.name;
			// Only a taken branch converts cycles.
			if (std::string(row.name).find("not") != std::string::npos)
			{
				EXPECT_EQ(cpuRegs.cycleCount, cycles) << row.name;
			}
		}
	}

	TEST_F(EEInterpreterTest, AnExceptionInTheDelaySlotDoesNotReachTheTarget)
	{
		SetGpr(4, 0x7FFFFFFF);
		SetGpr(5, 1);
		SetGpr(7, 0x1234);
		cpuRegs.pc = P::br_delay_exception;
		intCpu.Step();
		EXPECT_EQ(cpuRegs.pc, kGeneralVector);
		EXPECT_EQ(Gpr(7), 0x1234u);
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause], 0x80000030u);
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::EPC], P::br_delay_exception);
		EXPECT_EQ(cpuRegs.delaySlotActive, 0u);
		EXPECT_NE(R5900Internal::LastBranchTargetForTest(), P::br_delay_exception_end);
	}

	// The counter and the next event as a branch hands them to the event test.
	u64 s_cycles_at_test = 0;
	u64 s_next_at_test = 0;
	void RecordAtTest()
	{
		s_cycles_at_test = cpuRegs.cycleCount;
		s_next_at_test = cpuRegs.nextEventAt;
	}

	TEST_F(EEInterpreterTest, TheIdleLoopSkipMovesTimeToTheNextEvent)
	{
		R5900Internal::SetEventTestHookForTest(RecordAtTest);
		constexpr u32 loop = 0x81FC0;
		Poke32(loop, 0x1000FFFF); // beq zero, zero, loop
		Poke32(loop + 4, 0);
		for (const bool wait_loop : {true, false})
		{
			SCOPED_TRACE(wait_loop ? "WaitLoop on" : "WaitLoop off");
			EmuConfig.Speedhacks.WaitLoop = wait_loop;
			R5900Internal::LastBranchTargetForTest() = 0;
			cpuRegs.cycleCount = 100;
			cpuRegs.nextEventAt = 5000;
			cpuRegs.pc = loop;
			intCpu.Step(); // the first branch to the loop sets the target it compares with
			EXPECT_LT(s_cycles_at_test, 5000u);
			cpuRegs.nextEventAt = 5000;
			intCpu.Step();
			if (wait_loop)
			{
				EXPECT_GT(s_cycles_at_test, 5000u);
			}
			else
			{
				EXPECT_LT(s_cycles_at_test, 5000u);
			}
			EXPECT_EQ(s_next_at_test, 5000u);
		}

		// An event already overdue does not move the counter back: the next event becomes now.
		EmuConfig.Speedhacks.WaitLoop = true;
		cpuRegs.cycleCount = 9000;
		cpuRegs.nextEventAt = 5000;
		cpuRegs.pc = loop;
		intCpu.Step();
		EXPECT_GE(s_cycles_at_test, 9000u);
		EXPECT_GE(s_next_at_test, 9000u);
	}

	// ---- the loop ------------------------------------------------------------------------------

	// The boot queries a test answers, with the entry point and whether the executable has started.
	u32 s_entry = 0;
	bool s_booted = false;
	bool s_fast_boot = false;
	u32 s_entry_reached = 0;
	const EEBootQueries kQueries = {
		[] { return s_booted; },
		[] { return s_entry; },
		[] { return s_fast_boot; },
		[]
		{
			s_entry_reached++;
			s_booted = true;
		},
		nullptr,
		nullptr,
		nullptr,
	};

	// Leaves the loop from the event test once pc has reached `s_stop_at`.
	u32 s_stop_at = 0;
	void StopAtAddress()
	{
		if (cpuRegs.pc == s_stop_at)
			intCpu.ExitExecution();
	}

	constexpr u32 Jump(u32 target)
	{
		return (2u << 26) | ((target >> 2) & 0x03FFFFFF);
	}
	constexpr u32 Jal(u32 target)
	{
		return (3u << 26) | ((target >> 2) & 0x03FFFFFF);
	}

	TEST_F(EEInterpreterTest, TheBootWatchFindsTheLoaderAndTheEntryPoint)
	{
		struct Row
		{
			const char* name;
			u32 jal_at; // the fast-boot address holding a JAL, or 0 for none
			bool fast_boot;
			u32 exec;
			bool unidentified;
		};
		const Row rows[] = {
			{"0x825B0", 0x825B0, true, 0x822B8, false},
			{"0x82618", 0x82618, true, 0x822B8, false},
			{"0x82600", 0x82600, true, 0x822B8, false},
			{"0x82470", 0x82470, true, 0x82170, false},
			{"unidentified BIOS", 0, true, 0, true},
			{"no fast boot", 0x825B0, false, 0, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			const auto out = quorel::testing::RunWithLog(
				[&row]
				{
					ResetMachine();
					Load(P::kCode);
					// No BIOS: the loader's words are poked where it would be. 0x81FFC runs into the
					// loader's start, which calls its main at 0x82500; main jumps to the exec point found
					// for this BIOS (or straight to the entry), which jumps to the entry point.
					const u32 exec = row.exec ? row.exec : 0x82700;
					Poke32(0x81FFC, 0);
					Poke32(0x82000, Jump(0x82500));
					Poke32(0x82004, 0);
					Poke32(0x8209C, Jal(0x82500));
					if (row.jal_at)
						Poke32(row.jal_at, Jal(0x90000));
					Poke32(0x82500, Jump(exec));
					Poke32(0x82504, 0);
					Poke32(exec, Jump(P::idle_entry));
					Poke32(exec + 4, 0);
					s_entry = P::idle_entry;
					s_booted = false;
					s_fast_boot = row.fast_boot;
					s_entry_reached = 0;
					s_stop_at = P::idle_loop;
					SetEEBootQueries(&kQueries);
					R5900Internal::SetEventTestHookForTest(StopAtAddress);
					cpuRegs.pc = 0x81FFC;
					intCpu.Execute();
					const auto& ev = R5900Internal::GetEventsForTest();
					if (g_eeloadMain != 0x82500)
						return 1;
					if (g_eeloadExec != row.exec)
						return 2;
					if (ev.eeload_hooks != 1 || ev.eeload_hooks2 != (row.exec ? 1u : 0u))
						return 3;
					if (s_entry_reached != 1 || cpuRegs.pc != P::idle_loop)
						return 4;
					return 0;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			const bool logged =
				out.output.find("intExecute: Could not enable launch arguments for fast boot mode; unidentified BIOS version! "
								"Please report this to the WEXLO developers.") != std::string::npos;
			EXPECT_EQ(logged, row.unidentified) << out.output;
		}
	}

	TEST_F(EEInterpreterTest, ABootedExecutableRunsThePlainLoop)
	{
		s_booted = true;
		s_entry = 0x82000; // never compared once the executable has started
		s_entry_reached = 0;
		Poke32(0x8209C, Jal(0x82500));
		SetEEBootQueries(&kQueries);
		s_stop_at = P::cancel_loop_end;
		R5900Internal::SetEventTestHookForTest(StopAtAddress);
		cpuRegs.pc = P::cancel_loop_end;
		intCpu.Execute();
		EXPECT_EQ(s_entry_reached, 0u);
		EXPECT_EQ(g_eeloadMain, 0u);
	}

	u32 s_exits_in_handler = 0;
	u32 ExitingRead32(u32)
	{
		s_exits_in_handler++;
		intCpu.ExitExecution();
		return 0x5A5A5A5A;
	}

	TEST_F(EEInterpreterTest, CancelsResumeTheLoopAndExitsReturnFromIt)
	{
		// Five loads that miss the TLB, each cancelled from the miss handler: the loop resumes at the
		// refill vector, whose handler counts the miss in t1 and returns after the load through k0;
		// then the exit asked for inside an event test returns from the loop. Without ERET the second
		// and later misses enter with EXL set, at 0x180.
		for (const u32 vector : {0x000u, 0x180u})
		{
			Poke32(vector, 0x25290001);     // addiu t1, t1, 1
			Poke32(vector + 4, 0x03400008); // jr k0
			Poke32(vector + 8, 0);
		}
		SetGpr(26, P::cancel_loop + 4);
		SetGpr(9, 0);
		SetGpr(4, 0x30000000);
		SetGpr(5, 5);
		SetGpr(8, 0x77);
		EmuConfig.Cpu.Recompiler.EnableEE = false;
		s_stop_at = P::cancel_loop_end;
		R5900Internal::SetEventTestHookForTest(StopAtAddress);
		cpuRegs.pc = P::cancel_loop;
		intCpu.Execute();
		EXPECT_EQ(cpuRegs.pc, P::cancel_loop_end);
		EXPECT_EQ(Gpr(2), 5u);
		EXPECT_EQ(Gpr(8), 0x77u);
		EXPECT_EQ(Gpr(9), 5u);
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::BadVaddr], 0x30000000u);
		EXPECT_EQ(R5900Internal::GetEventsForTest().writebacks, 0u);

		// An exit from inside a page handler leaves at once: the load never completes.
		const vtlbHandler h =
			vtlb_RegisterHandler(nullptr, nullptr, ExitingRead32, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
		vtlb_MapHandler(h, 0x15000000, 0x1000);
		vtlb_VMap(0x15000000, 0x15000000, 0x1000);
		SetGpr(4, 0x15000000);
		SetGpr(2, 0);
		s_exits_in_handler = 0;
		EmuConfig.Cpu.Recompiler.EnableEE = true;
		cpuRegs.pc = P::cancel_loop;
		intCpu.Execute();
		EXPECT_EQ(s_exits_in_handler, 1u);
		EXPECT_EQ(cpuRegs.pc, P::cancel_loop + 4);
		EXPECT_EQ(Gpr(8), 0x77u);
		EXPECT_EQ(Gpr(2), 0u);
		// The recompiler's setting writes the cache back before leaving.
		EXPECT_EQ(R5900Internal::GetEventsForTest().writebacks, 1u);

		// A step is left the same way, and a cancel inside it abandons only that instruction: the
		// next step runs the refill handler.
		SetGpr(4, 0x30000000);
		SetGpr(9, 0);
		cpuRegs.pc = P::cancel_loop;
		intCpu.Step();
		EXPECT_EQ(cpuRegs.pc, 0x80000180u);
		EXPECT_EQ(Gpr(8), 0x77u);
		intCpu.Step();
		EXPECT_EQ(Gpr(9), 1u);
	}

	TEST_F(EEInterpreterTest, ABusErrorThatPausesLeavesTheLoopWithNothingLeftBehind)
	{
		// The exit jumps over the handler's frame while its message would be alive: under the
		// leak checker that frame must hold nothing to destroy.
		EmuConfig.Cpu.Recompiler.PauseOnTLBMiss = true;
		vtlb_VMap(0x40000000, 0x20001000, 0x1000);
		SetGpr(4, 0x40000010);
		SetGpr(5, 5);
		EEHostDoubles::Reports().clear();
		cpuRegs.pc = P::cancel_loop;
		intCpu.Execute();
		EXPECT_EQ(cpuRegs.pc, P::cancel_loop + 4);
		EXPECT_EQ(Gpr(2), 0u);
		ASSERT_EQ(EEHostDoubles::Reports().size(), 1u);
		EXPECT_EQ(EEHostDoubles::Reports()[0], "R5900 Exception: Bus Error, addr=0x20001010 [load]");
	}

	TEST_F(EEInterpreterTest, ExitAndCancelOutsideTheLoopDoNothing)
	{
		cpuRegs.pc = P::br_j;
		intCpu.ExitExecution();
		intCpu.CancelInstruction();
		intCpu.Reserve();
		intCpu.Clear(0, 16);
		cpuRegs.delaySlotActive = 1;
		intCpu.Reset();
		EXPECT_EQ(cpuRegs.delaySlotActive, 0u);
		EXPECT_EQ(cpuRegs.pc, P::br_j);
	}
} // namespace
