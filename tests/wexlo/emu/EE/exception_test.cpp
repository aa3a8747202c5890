// The EE's exception entry at every level and base, the TLB-refill forms over assembled programs,
// event scheduling and the register values of a reset.
#include "tests/wexlo/emu/EE/EEProgramHarness.h"

#include "EEPrograms.h"
#include "tests/common/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace EETest;

namespace
{
	// BEV moves the ordinary vectors from 0x80000000 up to 0xBFC00200 and above. DEV does the same
	// for level 2 entries, which ignore BEV. EXL and ERL give the level the guest is already in
	// when the exception arrives.
	constexpr u32 BEV = 1u << 22, DEV = 1u << 23, EXL = 1u << 1, ERL = 1u << 2;
	constexpr u32 kPc = 0x00100010;
	// Differs from both kPc and kPc - 4, so an EPC that was left alone can't pass for one that was
	// written.
	constexpr u32 kOldEpc = 0x1234;

	class EEExceptionTest : public testing::Test
	{
	protected:
		void SetUp() override { ResetMachine(); }
		void TearDown() override
		{
			Cpu = nullptr;
			// EmuConfig is global. A test here turns EETimingHack on, and if it stayed on, later
			// tests would see their event delays cut to 8.
			EmuConfig = WexloConfig();
		}
	};

	TEST_F(EEExceptionTest, VectorsEpcAndCauseAtEveryLevelAndBase)
	{
		struct Row
		{
			const char* name;
			u32 status;
			u32 code;
			u32 bd;
			u32 pc;
			u32 epc;
			// Expected Cause bit 31. It is separate from bd because an entry with EXL already set
			// leaves the bit clear even in a delay slot.
			bool bd_bit;
			bool sets_exl;
		};
		// EXL is decided first: with it set, even a refill or a level 2 class goes to the general
		// vector, and EPC and Status stay as they were. Otherwise ERL selects the level 2 vectors
		// by class. The delay slot row gives EPC 0x00100010 - 4 = 0x0010000C and Cause 0x80000030.
		const Row rows[] = {
			{"refill", 0, 0x08, 0, 0x80000000, kPc, false, true},
			{"refill BEV", BEV, 0x0C, 0, 0xBFC00200, kPc, false, true},
			{"general", 0, 0x30, 0, 0x80000180, kPc, false, true},
			{"general BEV", BEV, 0x34, 0, 0xBFC00380, kPc, false, true},
			{"interrupt", 0, 0x400, 0, 0x80000200, kPc, false, true},
			{"interrupt BEV", BEV, 0xC00, 0, 0xBFC00400, kPc, false, true},
			{"in a delay slot", 0, 0x30, 1, 0x80000180, kPc - 4, true, true},
			{"EXL: refill at 0x180, EPC kept", EXL, 0x08, 1, 0x80000180, kOldEpc, false, false},
			{"EXL: interrupt at 0x180", EXL, 0x400, 0, 0x80000180, kOldEpc, false, false},
			{"EXL BEV", EXL | BEV, 0x30, 0, 0xBFC00380, kOldEpc, false, false},
			{"level 2 class 0x10000", ERL, 0x10000, 0, 0x80000080, kPc, false, true},
			{"level 2 class 0x10000 DEV", ERL | DEV, 0x10000, 0, 0xBFC00280, kPc, false, true},
			{"level 2 class 0x18000", ERL, 0x18000, 0, 0x80000100, kPc, false, true},
			{"level 2 class 0x18000 DEV, BEV ignored", ERL | DEV, 0x18000, 0, 0xBFC00300, kPc, false, true},
			{"level 2 BEV alone selects nothing", ERL | BEV, 0x10000, 0, 0x80000080, kPc, false, true},
			{"level 2 unknown class", ERL, 0x20000, 0, 0x80000000, kPc, false, true},
			{"level 2 with EXL", ERL | EXL, 0x10000, 0, 0x80000180, kOldEpc, false, false},
			{"reset request", ERL, 0x8000, 0, 0xBFC00000, kOldEpc, false, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			cpuRegs.pc = kPc;
			cpuRegs.delaySlotActive = row.bd;
			cpuRegs.CP0[COP0Reg::Status] = row.status;
			cpuRegs.CP0[COP0Reg::EPC] = kOldEpc;
			// Stale BD and code bits, which the entry must replace and not merge: code 0x08 has to
			// leave exactly 0x08.
			cpuRegs.CP0[COP0Reg::Cause] = 0x80000000u | 0x7C;
			cpuException(row.code, row.bd);
			EXPECT_EQ(cpuRegs.pc, row.pc);
			EXPECT_EQ(cpuRegs.CP0[COP0Reg::EPC], row.epc);
			// Only the low 16 bits of the code reach Cause, so class 0x10000 leaves 0 and class
			// 0x18000 leaves 0x8000.
			EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause], (row.code & 0xFFFF) | (row.bd_bit ? 0x80000000u : 0));
			EXPECT_EQ(cpuRegs.CP0[COP0Reg::Status], row.status | (row.sets_exl ? EXL : 0));
			EXPECT_EQ(cpuRegs.delaySlotActive, 0u);
		}
	}

	TEST_F(EEExceptionTest, TheLevelTwoAndDelaySlotLines)
	{
		struct Row
		{
			u32 status, code, bd;
			const char* line;
		};
		const Row rows[] = {
			{0, 0x34, 1, "branch delay!!"},
			{ERL, 0x10000, 0, "*WEXLO* FIX ME: Level 2 cpuException"},
			{ERL, 0x8000, 0, "Reset request"},
			{ERL, 0x20000, 0, "Unknown Level 2 Exception!! Cause 20000"},
			{ERL | EXL, 0x10000, 0, "cpuException: Status.EXL = 1 cause 10000"},
		};
		for (const Row& row : rows)
		{
			const auto out = quorel::testing::RunWithLog(
				[&row]
				{
					cpuRegs.CP0[COP0Reg::Status] = row.status;
					cpuException(row.code, row.bd);
					return 0;
				});
			EXPECT_NE(out.output.find(row.line), std::string::npos) << out.output;
		}
	}

	TEST_F(EEExceptionTest, AnOverflowInADelaySlotNamesTheBranch)
	{
		namespace P = EEPrograms::branches;
		// The lambda's result comes back as exitCode, so 1, 2 or 3 tells whether pc, EPC or Cause
		// was wrong.
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				ResetMachine();
				Load(P::kCode);
				// 0x7FFFFFFF + 1 doesn't fit in signed 32 bits, which raises the overflow, code
				// 0x30.
				SetGpr(4, 0x7FFFFFFF);
				SetGpr(5, 1);
				cpuRegs.pc = P::br_delay_exception;
				// A single step covers the branch and its delay slot, so the exception is already
				// taken when it returns, with EPC at the branch.
				intCpu.Step();
				if (cpuRegs.pc != kGeneralVector)
					return 1;
				if (cpuRegs.CP0[COP0Reg::EPC] != P::br_delay_exception)
					return 2;
				return cpuRegs.CP0[COP0Reg::Cause] == (0x80000000u | 0x30) ? 0 : 3;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("branch delay!!"), std::string::npos) << out.output;
	}

	TEST_F(EEExceptionTest, ATlbMissSetsTheRefillRegistersAndNamesTheAccess)
	{
		namespace P = EEPrograms::branches;
		Load(P::kCode);
		// The top and the low four bits are set beforehand to show that a miss replaces only the
		// page field: 0x30012344 >> 13 is 0x18009, shifted left by 4 it is 0x180090, and Context
		// becomes 0xFF98009F.
		cpuRegs.CP0[COP0Reg::Context] = 0xFF80000F;
		cpuRegs.CP0[COP0Reg::EntryHi] = 0x12345ABC;
		SetGpr(4, 0x30012344);
		SetGpr(8, 0x77);
		cpuRegs.pc = P::cancel_loop;
		intCpu.Step();
		EXPECT_EQ(cpuRegs.pc, 0x80000000u);
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::EPC], P::cancel_loop);
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause], 0x08u);
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::BadVaddr], 0x30012344u);
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::Context], 0xFF80000Fu | ((0x30012344u >> 13) << 4));
		// The page comes from the missed address and the low 13 bits from the old EntryHi,
		// 0x12345ABC & 0x1FFF = 0x1ABC, together 0x30013ABC.
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::EntryHi], 0x30012000u | 0x1ABCu);
		EXPECT_EQ(Gpr(8), 0x77u);

		// A store misses with its own code.
		cpuRegs.CP0[COP0Reg::Status] = 0;
		// The miss is raised with pc already 4 past the access, hence the EPC of 0x00100100.
		// Status had to be cleared first: the load's miss left EXL set, which would have kept the
		// old EPC.
		cpuRegs.pc = 0x00100104;
		cpuTlbMissW(0x40000000, 0);
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause], 0x0Cu);
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::EPC], 0x00100100u);
	}

	TEST_F(EEExceptionTest, EventsAreScheduledAndTheNextTestBroughtForward)
	{
		cpuRegs.cycleCount = 1000;
		cpuRegs.nextEventAt = 1000 + 5000;
		CPU_INT(DMAC_FROM_IPU, 100);
		EXPECT_EQ(cpuRegs.pendingEvents, 1u << 3);
		EXPECT_EQ(cpuRegs.eventStart[3], 1000u);
		EXPECT_EQ(cpuRegs.eventDelay[3], 100);
		EXPECT_EQ(cpuRegs.nextEventAt, 1100u);
		// A later event leaves the next test where it is.
		CPU_INT(DMAC_TO_IPU, 400);
		EXPECT_EQ(cpuRegs.nextEventAt, 1100u);
		cpuRegs.cycleCount = 1030;
		// What is left is start plus delay minus now: 1000 + 100 - 1030 = 70.
		EXPECT_EQ(cpuGetCycles(3), 70);
		cpuRegs.cycleCount = 2000;
		EXPECT_EQ(cpuGetCycles(3), 1); // overdue
		CPU_INT(VU_MTVU_BUSY, 5000);
		// This event answers 1 although its 5000 cycles have only begun.
		EXPECT_EQ(cpuGetCycles(20), 1);
		// The limit is inclusive: at cycle 2000, 1000 cycles after the start, a delay of 1000 is
		// due and one of 1001 is not.
		EXPECT_TRUE(cpuTestCycle(1000, 1000));
		EXPECT_FALSE(cpuTestCycle(1000, 1001));

		// With the timing fix events below 17 take 8 cycles.
		EmuConfig.Gamefixes.EETimingHack = true;
		CPU_INT(DMAC_SIF0, 5000);
		CPU_INT(IPU_PROCESS, 5000);
		EXPECT_EQ(cpuRegs.eventDelay[5], 8);
		EXPECT_EQ(cpuRegs.eventDelay[19], 5000);

		// A short event during a scan asks the scan to run again, unless the event is stalled.
		eeRunInterruptScan = 1;
		// A leftover value, so that the 0 checked below must have been written by the call.
		cpuRegs.eventDelay[2] = 77;
		CPU_INT(DMAC_GIF, 0);
		// 1 means a scan is running and 2 that it must repeat. The timing fix is still on, yet the
		// delay becomes 0 and not 8: the short event is handled before the fix applies.
		EXPECT_EQ(eeRunInterruptScan, 2);
		EXPECT_EQ(cpuRegs.eventDelay[2], 0);
		EXPECT_TRUE(cpuRegs.pendingEvents & (1u << 2));
		eeRunInterruptScan = 1;
		CPU_SET_DMASTALL(DMAC_VIF1, true);
		CPU_INT(DMAC_VIF1, 0);
		EXPECT_EQ(eeRunInterruptScan, 1);
		EXPECT_EQ(cpuRegs.dmaStallMask, 1u << 1);
		eeRunInterruptScan = 0;
		// Clearing an event drops its stall bit along with its pending bit.
		cpuClearInt(1);
		EXPECT_EQ(cpuRegs.dmaStallMask, 0u);
		EXPECT_FALSE(cpuRegs.pendingEvents & (1u << 1));

		// The next test is compared in signed 32 bits: an overdue one is not moved back.
		cpuRegs.cycleCount = 10000;
		cpuRegs.nextEventAt = 9000;
		cpuSetNextEventDelta(50);
		// 10050 would be later than the 9000 already set, so the overdue test keeps its time.
		EXPECT_EQ(cpuRegs.nextEventAt, 9000u);
		cpuSetEvent();
		EXPECT_EQ(cpuRegs.nextEventAt, 10000u);
	}

	TEST_F(EEExceptionTest, AnInterruptTheGuestTakesBringsTheNextTestClose)
	{
		// Copies straight into the register storage, so each row sets exact bits without going
		// through a register write.
		const auto set_hw = [](u32 addr, u32 value) { std::memcpy(&eeHw[addr & 0xFFFF], &value, 4); };
		struct Row
		{
			const char* name;
			bool dmac;
			u32 status;
			u32 stat, mask;
			bool close;
		};
		// The DMAC keeps its mask in the upper half of DMAC_STAT, so its rows leave mask at 0:
		// 0x00010001 is channel 0 raised and let through, 0x00020001 is channel 0 raised with only
		// channel 1 let through.
		const Row rows[] = {
			{"INTC taken", false, 0x10401, 1u << 2, 1u << 2, true},
			{"INTC masked", false, 0x10401, 1u << 2, 1u << 3, false},
			{"INTC with EXL", false, 0x10403, 1u << 2, 1u << 2, false},
			{"INTC without IM2", false, 0x10001, 1u << 2, 1u << 2, false},
			{"DMAC taken", true, 0x10801, 0x00010001, 0, true},
			{"DMAC masked", true, 0x10801, 0x00020001, 0, false},
			{"DMAC bit 15 whatever its mask", true, 0x10801, 0x00008000, 0, true},
			{"DMAC without EIE", true, 0x00801, 0x00010001, 0, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			cpuRegs.CP0[COP0Reg::Status] = row.status;
			set_hw(INTC_STAT, row.dmac ? 0 : row.stat);
			set_hw(INTC_MASK, row.dmac ? 0 : row.mask);
			set_hw(DMAC_STAT, row.dmac ? row.stat : 0);
			cpuRegs.cycleCount = 500;
			cpuRegs.nextEventAt = 3000;
			if (row.dmac)
				cpuTestDMACInts();
			else
				cpuTestINTCInts();
			// A line the guest will take sets the next test 4 cycles ahead, 500 + 4.
			EXPECT_EQ(cpuRegs.nextEventAt, row.close ? 504u : 3000u);
		}
		// A test already due sooner stays.
		cpuRegs.CP0[COP0Reg::Status] = 0x10401;
		set_hw(INTC_STAT, 1);
		set_hw(INTC_MASK, 1);
		cpuRegs.nextEventAt = 502;
		cpuTestINTCInts();
		EXPECT_EQ(cpuRegs.nextEventAt, 502u);

		// Raising a line asks the same, for a line the mask lets through.
		set_hw(INTC_STAT, 0);
		set_hw(INTC_MASK, 1u << INTC_VU1);
		cpuRegs.nextEventAt = 3000;
		hwIntcIrq(INTC_GS);
		EXPECT_EQ(cpuRegs.nextEventAt, 3000u);
		hwIntcIrq(INTC_VU1);
		EXPECT_EQ(cpuRegs.nextEventAt, 504u);
	}

	TEST_F(EEExceptionTest, ResetStartsAtTheBiosVector)
	{
		// The fill makes any field that the reset fails to set show up in the whole-struct
		// comparisons below.
		std::memset(&cpuRegs, 0xA5, sizeof(cpuRegs));
		std::memset(&cop1Regs, 0xA5, sizeof(cop1Regs));
		g_eeloadMain = 1;
		g_eeloadExec = 2;
		cpuReset();
		cpuRegisters expected{};
		expected.pc = 0xBFC00000;
		// Includes BEV and ERL, so the guest starts at level 2 with the ordinary vectors in ROM.
		expected.CP0[COP0Reg::Status] = 0x70400004;
		expected.CP0[COP0Reg::PRId] = 0x2E20;
		expected.CP0[COP0Reg::Config] = 0x440;
		expected.nextEventAt = 4;
		EXPECT_EQ(std::memcmp(&cpuRegs, &expected, sizeof(expected)), 0);
		fpuRegisters fpu{};
		fpu.FCR[0] = 0x2E30;
		fpu.FCR[31] = 0x01000001;
		EXPECT_EQ(std::memcmp(&cop1Regs, &fpu, sizeof(fpu)), 0);
		EXPECT_EQ(g_eeloadMain, 0u);
		EXPECT_EQ(g_eeloadExec, 0u);
	}
} // namespace
