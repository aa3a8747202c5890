// The EE's integer operations over assembled programs: arithmetic with its overflow exceptions, the
// defined divisions, the multiply pipelines, loads and stores with their alignment rules and merges,
// traps, system call and break, the shift-amount moves, the reserved encodings, and the counter loads
// that test events.
#include "tests/wexlo/emu/EE/EEProgramHarness.h"

#include "EEPrograms.h"
#include "tests/common/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace EETest;
namespace P = EEPrograms::integer;

namespace
{
	// Pseudo register numbers for the checks.
	constexpr int HI = 32, LO = 33, HI1 = 34, LO1 = 35, SA = 36;

	// Runs short assembled programs on the EE interpreter and compares registers, memory, CP0
	// state and log output with expected values. The fixture resets the machine and loads the
	// program image. In the table test each Case passes through Prepare, which sets the registers,
	// then RunCase, which executes the program, and Reg, which reads the results. Tests that look
	// at the log set the machine up again inside RunWithLog and report through an exit code which
	// check failed. One test pokes its own instruction words and steps through them.
	u64 Reg(int r)
	{
		switch (r)
		{
			case HI: return cpuRegs.HI.UD[0];
			case LO: return cpuRegs.LO.UD[0];
			// Pipeline 1 has no storage of its own: HI1 and LO1 are the upper doublewords of the
			// 128-bit HI and LO.
			case HI1: return cpuRegs.HI.UD[1];
			case LO1: return cpuRegs.LO.UD[1];
			case SA: return cpuRegs.SA;
			default: return Gpr(r);
		}
	}

	// One register expected after the run. A number below 32 is a general register; from 32 on it
	// is one of the pseudo numbers that Reg maps to HI, LO, their upper halves or SA.
	struct Check
	{
		int reg;
		u64 value;
	};

	// One run of a program with its arguments and results. Several rows can share a program and
	// differ only in arguments, as the overflowing and in-range ADD rows do.
	struct Case
	{
		const char* name;
		// Guest addresses. Without an exception pc must stop at end; with one, EPC must equal
		// start, so the raising instruction has to be the first of its program.
		u32 start, end;
		u64 a0, a1, a2, a3;
		std::vector<Check> checks;
		// Compared with the whole Cause register, where the exception code sits two bits up:
		// overflow is 12, so 12 << 2 = 0x30, and a trap is 13, so 0x34.
		u32 exception; // the code raised, or 0
	};

	// All eight bytes differ, so a partial merge shows which bytes of the old register were kept.
	constexpr u64 kSentinel = 0x1122334455667788ull;
	// A Cause no exception writes.
	constexpr u32 kNoCause = 0xFFFF0000u;
	// Gives the 64-bit form in which the EE keeps a 32-bit result: S32(-5) is 0xFFFFFFFFFFFFFFFB.
	constexpr u64 S32(s32 v)
	{
		return static_cast<u64>(static_cast<s64>(v));
	}

	class EEIntegerTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			Load(P::kCode);
		}
		void TearDown() override
		{
			// Cpu and EmuConfig are globals, so they are put back to keep one test's settings from
			// reaching the next.
			Cpu = nullptr;
			EmuConfig = WexloConfig();
		}

		static void Prepare(const Case& c)
		{
			// Starts at 1 because $0 is fixed at zero. The arguments are written after this fill,
			// which would otherwise overwrite them.
			for (int r = 1; r < 32; r++)
				SetGpr(r, kSentinel);
			// The pipeline 1 rows rely on these zeros: they expect LO and HI still to be 0 after
			// MADD1 or DIV1.
			cpuRegs.HI = {};
			cpuRegs.LO = {};
			cpuRegs.SA = 0;
			// An exception in the previous row leaves EXL set, and with EXL set the next exception
			// would not update EPC. Clearing Status gives each row the same start.
			cpuRegs.CP0[COP0Reg::Status] = 0;
			cpuRegs.CP0[COP0Reg::Cause] = kNoCause;
			SetGpr(4, c.a0);
			SetGpr(5, c.a1);
			SetGpr(6, c.a2);
			SetGpr(7, c.a3);
			R5900Internal::ClearEventsForTest();
		}
	};

	TEST_F(EEIntegerTest, EdgeCases)
	{
		// The data the loads read: a quadword at 0x1000 and a word at kData.
		for (u32 i = 0; i < 16; i++)
			eeMem->Main[0x1000 + i] = static_cast<u8>(0xA0 + i);
		// In memory the bytes are EF CD AB 89. LWR at offset 2 therefore fetches only 0x89AB and
		// puts it in the low half of 0x55667788, giving 0x556689AB, with the upper word left as it
		// was.
		Poke32(kData, 0x89ABCDEF);

		// Some results worked out. A shift count of 65 acts as 1 in both widths, since 65 & 31 and
		// 65 & 63 are both 1. Division by zero leaves the dividend in HI and puts 1 in LO for a
		// negative dividend, -1 otherwise. MADD starts from HI:LO = -1, so adding 2 * 3 gives 5
		// and carries HI to 0. MADD1 starts from 0x7FFFFFFF, and adding 6 gives 0x80000005, which
		// is sign-extended in LO1 and rd. An overflowing row expects the sentinel in $2, because
		// the destination must not be written.
		const Case cases[] = {
			{"ADDIU wraps and sign-extends", P::int_addiu, P::int_addiu_end, 0x7FFFFFFF, 0, 0, 0, {{2, 0xFFFFFFFF80000000ull}},
				0},
			{"ADDI overflows", P::int_addi_ovf, P::int_addi_ovf_end, 0x7FFFFFFF, 0, 0, 0, {{2, kSentinel}}, 0x30},
			{"ADD overflows", P::int_add_ovf, P::int_add_ovf_end, 0x7FFFFFFF, 1, 0, 0, {{2, kSentinel}}, 0x30},
			{"ADD of negatives in range", P::int_add_ovf, P::int_add_ovf_end, S32(-5), S32(-6), 0, 0, {{2, S32(-11)}}, 0},
			{"SUB overflows", P::int_sub_ovf, P::int_sub_ovf_end, S32(INT32_MIN), 1, 0, 0, {{2, kSentinel}}, 0x30},
			{"SUB in range", P::int_sub_ovf, P::int_sub_ovf_end, S32(-1), S32(INT32_MIN), 0, 0, {{2, 0x7FFFFFFF}}, 0},
			{"DADD overflows", P::int_dadd_ovf, P::int_dadd_ovf_end, 0x7FFFFFFFFFFFFFFFull, 1, 0, 0, {{2, kSentinel}}, 0x30},
			{"DADDI overflows", P::int_daddi_ovf, P::int_daddi_ovf_end, 0x7FFFFFFFFFFFFFFFull, 0, 0, 0, {{2, kSentinel}}, 0x30},
			{"DADDI carries into bit 32", P::int_daddi_ovf, P::int_daddi_ovf_end, 0xFFFFFFFF, 0, 0, 0, {{2, 0x100000000ull}}, 0},
			{"DSUB overflows", P::int_dsub_ovf, P::int_dsub_ovf_end, 0x8000000000000000ull, 1, 0, 0, {{2, kSentinel}}, 0x30},
			{"DSUBU wraps", P::int_dsubu, P::int_dsubu_end, 0, 1, 0, 0, {{2, ~0ull}}, 0},
			{"SLT and SLTU", P::int_slt, P::int_slt_end, ~0ull, 1, 0, 0, {{2, 1}, {3, 0}}, 0},
			{"SLTIU compares with the extended immediate", P::int_sltiu, P::int_sltiu_end, 5, 0, 0, 0, {{2, 1}, {3, 0}}, 0},
			{"LUI sign-extends", P::int_lui, P::int_lui_end, 0, 0, 0, 0, {{2, 0xFFFFFFFF80010000ull}, {3, 0xFFFFFFFF8001FFFFull}},
				0},
			{"MOVZ and MOVN", P::int_movz, P::int_movz_end, 42, 0, 0, 0, {{2, 42}, {3, kSentinel}}, 0},
			{"SRA and SRL", P::int_sra, P::int_sra_end, 0x80000000, 0, 0, 0, {{2, 0xFFFFFFFFF8000000ull}, {3, 0x08000000}}, 0},
			{"variable shifts use the low bits", P::int_srlv, P::int_srlv_end, 0x8000000000000000ull | 0x80000000, 65, 0, 0,
				{{2, 0x40000000}, {3, 0xC000000040000000ull}}, 0},
			{"DSRA32 and DSLL32", P::int_dsra32, P::int_dsra32_end, 0x8000000080000001ull, 0, 0, 0,
				{{2, 0xFFFFFFFFF8000000ull}, {3, 0x0000001000000000ull}}, 0},
			{"DIV most negative by -1", P::int_div_min, P::int_div_min_end, S32(INT32_MIN), S32(-1), 0, 0,
				{{LO, 0xFFFFFFFF80000000ull}, {HI, 0}}, 0},
			{"DIV by zero", P::int_div_zero, P::int_div_zero_end, S32(-5), 0, 0, 0, {{LO, 1}, {HI, S32(-5)}}, 0},
			{"DIV positive by zero", P::int_div_zero, P::int_div_zero_end, 5, 0, 0, 0, {{LO, ~0ull}, {HI, 5}}, 0},
			{"DIV truncates", P::int_div_zero, P::int_div_zero_end, S32(-7), 2, 0, 0, {{LO, S32(-3)}, {HI, S32(-1)}}, 0},
			{"DIVU by zero", P::int_divu_zero, P::int_divu_zero_end, 7, 0, 0, 0, {{LO, ~0ull}, {HI, 7}}, 0},
			{"DIVU of a high dividend", P::int_divu_zero, P::int_divu_zero_end, 0xFFFFFFFF, 0, 0, 0, {{LO, ~0ull}, {HI, ~0ull}},
				0},
			{"MULTU", P::int_multu, P::int_multu_end, 0xFFFFFFFF, 2, 0, 0, {{LO, 0xFFFFFFFFFFFFFFFEull}, {HI, 1}}, 0},
			{"MULT copies LO into rd", P::int_mult_rd, P::int_mult_rd_end, S32(-3), 5, 0, 0,
				{{2, S32(-15)}, {LO, S32(-15)}, {HI, ~0ull}}, 0},
			{"MADD accumulates HI:LO", P::int_madd, P::int_madd_end, 2, 3, ~0ull, ~0ull, {{2, 5}, {LO, 5}, {HI, 0}}, 0},
			{"MADD1 uses pipeline 1", P::int_madd1, P::int_madd1_end, 2, 3, 0, 0x7FFFFFFF,
				{{2, 0xFFFFFFFF80000005ull}, {LO1, 0xFFFFFFFF80000005ull}, {HI1, 0}, {3, 0}, {LO, 0}, {HI, 0}}, 0},
			{"DIV1 uses pipeline 1", P::int_div1, P::int_div1_end, 17, 5, 0, 0, {{2, 3}, {3, 2}, {LO, 0}, {HI, 0}}, 0},
			{"LWR at offset 0 replaces the register", P::int_lwr0, P::int_lwr0_end, kData, 0, 0, 0, {{2, 0xFFFFFFFF89ABCDEFull}},
				0},
			{"LWR at offset 2 keeps the high word", P::int_lwr2, P::int_lwr2_end, kData, 0, 0, 0, {{2, 0x11223344556689ABull}},
				0},
			{"MTSAB", P::int_mtsab, P::int_mtsab_end, 0x13, 0, 0, 0, {{SA, 3}, {2, 3}}, 0},
			{"MTSAH", P::int_mtsah, P::int_mtsah_end, 5, 0, 0, 0, {{SA, 10}, {2, 10}}, 0},
			{"TEQ traps", P::int_teq, P::int_teq_end, 9, 9, 0, 0, {}, 0x34},
			{"TEQ does not", P::int_teq, P::int_teq_end, 9, 8, 0, 0, {}, 0},
			{"SYSCALL", P::int_syscall, P::int_syscall_end, 0, 0, 0, 0, {}, 0x20},
			{"BREAK", P::int_break, P::int_break_end, 0, 0, 0, 0, {}, 0x24},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Prepare(c);
			ASSERT_TRUE(RunCase(c.start, c.end));
			for (const Check& check : c.checks)
				EXPECT_EQ(Reg(check.reg), check.value) << "register " << check.reg;
			EXPECT_EQ(Gpr(0), 0u);
			if (c.exception)
			{
				EXPECT_EQ(cpuRegs.pc, kGeneralVector);
				EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause], c.exception);
				// pc was set back: the exception names the instruction itself.
				EXPECT_EQ(cpuRegs.CP0[COP0Reg::EPC], c.start);
			}
			else
			{
				// The untouched marker shows that no exception was raised, which a check of pc
				// alone would not prove.
				EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause], kNoCause);
				EXPECT_EQ(cpuRegs.pc, c.end);
			}
		}
	}

	TEST_F(EEIntegerTest, QuadwordLoadsAlignDownAndSpareGprZero)
	{
		for (u32 i = 0; i < 16; i++)
			eeMem->Main[0x1000 + i] = static_cast<u8>(0xA0 + i);
		SetGpr(4, 0x1000);
		ASSERT_TRUE(RunCase(P::int_lq, P::int_lq_end));
		// The byte at the lowest address, 0xA0, lands in the lowest bits, so UD[0] holds bytes 0
		// to 7 and UD[1] bytes 8 to 15.
		EXPECT_EQ(cpuRegs.GPR[2].UD[0], 0xA7A6A5A4A3A2A1A0ull);
		EXPECT_EQ(cpuRegs.GPR[2].UD[1], 0xAFAEADACABAAA9A8ull);
		// $0 is 128 bits wide like the others, so both halves have to stay zero.
		ASSERT_TRUE(RunCase(P::int_lq_zero, P::int_lq_zero_end));
		EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u);
		EXPECT_EQ(cpuRegs.GPR[0].UD[1], 0u);
	}

	TEST_F(EEIntegerTest, TheTrapLineNamesTheTrappingInstruction)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				ResetMachine();
				Load(P::kCode);
				// Equal operands make TEQ trap.
				SetGpr(4, 1);
				SetGpr(5, 1);
				return RunCase(P::int_teq, P::int_teq_end) ? 0 : 1;
			});
		EXPECT_EQ(out.exitCode, 0);
		char line[64];
		std::snprintf(line, sizeof(line), "Trap exception at 0x%08x", P::int_teq);
		EXPECT_NE(out.output.find(line), std::string::npos) << out.output;
	}

	TEST_F(EEIntegerTest, ReservedEncodingsChangeNothingAndOnlyTheMmiOneWarns)
	{
		struct Row
		{
			u32 start, end;
			const char* warning;
		};
		const Row rows[] = {
			{P::int_regimm_free, P::int_regimm_free_end, nullptr},
			{P::int_mmi_free, P::int_mmi_free_end, "Unknown MMI opcode called"},
		};
		for (const Row& row : rows)
		{
			const auto out = quorel::testing::RunWithLog(
				[&row]
				{
					ResetMachine();
					Load(P::kCode);
					// Taken before RunCase, so the copy still holds the pc from the reset.
					const cpuRegisters before = cpuRegs;
					if (!RunCase(row.start, row.end))
						return 1;
					// Only pc and the instruction word have changed.
					cpuRegisters after = cpuRegs;
					// With these two fields equalised, memcmp covers the rest of the record, the
					// cycle counter included. Exit code 1 means the run failed, 2 that some other
					// state changed.
					after.pc = before.pc;
					after.opcodeWord = before.opcodeWord;
					return std::memcmp(&after, &before, sizeof(after)) == 0 ? 0 : 2;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			if (row.warning)
			{
				EXPECT_NE(out.output.find(row.warning), std::string::npos) << out.output;
			}
			else
			{
				// Searches for the bare word, so a warning about any unknown opcode fails this
				// row, not just the MMI one.
				EXPECT_EQ(out.output.find("Unknown"), std::string::npos) << out.output;
			}
		}
	}

	TEST_F(EEIntegerTest, UnalignedAccessesLogAndSkipTheInstruction)
	{
		struct Row
		{
			u32 start, end;
			const char* kind;
		};
		const Row rows[] = {
			{P::ae_lh, P::ae_lh_end, "load"},
			{P::ae_lhu, P::ae_lhu_end, "load"},
			{P::ae_lw, P::ae_lw_end, "load"},
			{P::ae_lwu, P::ae_lwu_end, "load"},
			{P::ae_ld, P::ae_ld_end, "load"},
			{P::ae_sh, P::ae_sh_end, "store"},
			{P::ae_sw, P::ae_sw_end, "store"},
			{P::ae_sd, P::ae_sd_end, "store"},
		};
		for (const Row& row : rows)
		{
			const auto out = quorel::testing::RunWithLog(
				[&row]
				{
					ResetMachine();
					Load(P::kCode);
					// A known fill around the address shows whether a cancelled store wrote
					// anything.
					std::memset(eeMem->Main + kData, 0x5A, 16);
					SetGpr(2, kSentinel);
					// The instruction after the access must leave 7 here, so a 0 shows that
					// execution did not go on.
					SetGpr(3, 0);
					SetGpr(4, kData);
					cpuRegs.CP0[COP0Reg::Cause] = kNoCause;
					if (!RunCase(row.start, row.end))
						return 1;
					// The access is abandoned, without a guest exception, and the next instruction runs.
					if (Gpr(2) != kSentinel || Gpr(3) != 7 || cpuRegs.CP0[COP0Reg::Cause] != kNoCause)
						return 2;
					for (u32 i = 0; i < 16; i++)
					{
						if (eeMem->Main[kData + i] != 0x5A)
							return 3;
					}
					return 0;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			char line[64];
			// The logged address is the misaligned one, kData + 1, printed without leading zeros.
			std::snprintf(line, sizeof(line), "Address Error, addr=0x%x [%s]", kData + 1, row.kind);
			EXPECT_NE(out.output.find(line), std::string::npos) << out.output;
		}
	}

	TEST_F(EEIntegerTest, AnUnalignedAccessInADelaySlotLeavesNoDelaySlotBehind)
	{
		// beq $0, $0, +4; lw $2, 1($4): the cancelled load drops its branch.
		Poke32(kProgramBase, 0x10000004);
		Poke32(kProgramBase + 4, 0x8C820001);
		Poke32(kProgramBase + 8, 0x00A61020); // add $2, $5, $6
		// $5 + $6 is 0x7FFFFFFF + 1, so the ADD after the delay slot overflows.
		SetGpr(4, kData);
		SetGpr(5, 0x7FFFFFFF);
		SetGpr(6, 1);
		cpuRegs.pc = kProgramBase;
		// One step runs the branch together with its delay slot.
		intCpu.Step();
		// The taken branch would have gone to kProgramBase + 4 + 4 * 4 = kProgramBase + 0x14.
		// Execution goes on after the slot instead.
		EXPECT_EQ(cpuRegs.pc, kProgramBase + 8);
		// A flag left set would make the next exception set the branch-delay bit and move EPC back
		// by one instruction.
		EXPECT_EQ(cpuRegs.delaySlotActive, 0u);
		// The overflow that follows names its own instruction, outside any delay slot.
		intCpu.Step();
		EXPECT_EQ(cpuRegs.pc, kGeneralVector);
		// Overflow, without the branch-delay bit.
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause] & 0x8000007Cu, 0x30u);
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::EPC], kProgramBase + 8);
	}

	TEST_F(EEIntegerTest, UnalignedPairsMoveAWordOrDoublewordAtAnyAddress)
	{
		u8 pattern[32];
		// The largest value is 0x10 + 31 * 7 = 0xE9, so nothing wraps and all 32 bytes differ. A
		// byte taken from the wrong place is therefore noticed.
		for (u32 i = 0; i < 32; i++)
			pattern[i] = static_cast<u8>(0x10 + i * 7);
		// Eight offsets cover each position within a doubleword.
		for (u32 k = 0; k < 8; k++)
		{
			SCOPED_TRACE("offset " + std::to_string(k));
			std::memcpy(eeMem->Main + kData, pattern, sizeof(pattern));
			// Starting 8 bytes in leaves untouched bytes on both sides: the furthest access, a
			// doubleword at k = 7, ends at byte 22 of 32.
			const u32 at = kData + 8 + k;

			SetGpr(2, kSentinel);
			SetGpr(4, at);
			ASSERT_TRUE(RunCase(P::pair_lw, P::pair_lw_end));
			s32 word;
			std::memcpy(&word, pattern + 8 + k, 4);
			// The loaded word is sign-extended. At offset 0 it is 0x5D564F48; from offset 5 on its
			// top byte is 0x80 or more, so those rounds check the negative case.
			EXPECT_EQ(Gpr(2), S32(word));

			SetGpr(2, kSentinel);
			ASSERT_TRUE(RunCase(P::pair_ld, P::pair_ld_end));
			u64 dword;
			std::memcpy(&dword, pattern + 8 + k, 8);
			EXPECT_EQ(Gpr(2), dword);

			// Stores change exactly the bytes they name.
			u8 expected[32];
			std::memcpy(expected, pattern, sizeof(pattern));
			const u64 value = 0xF1E2D3C4B5A69788ull;
			// Copies only the low word, bytes 88 97 A6 B5, which is what a word store takes from
			// $5.
			std::memcpy(expected + 8 + k, &value, 4);
			SetGpr(5, value);
			ASSERT_TRUE(RunCase(P::pair_sw, P::pair_sw_end));
			EXPECT_EQ(std::memcmp(eeMem->Main + kData, expected, sizeof(expected)), 0);

			// The word store has changed memory, so both buffers go back to the pattern before the
			// doubleword store. $4 and $5 still hold the address and the value.
			std::memcpy(eeMem->Main + kData, pattern, sizeof(pattern));
			std::memcpy(expected, pattern, sizeof(pattern));
			std::memcpy(expected + 8 + k, &value, 8);
			ASSERT_TRUE(RunCase(P::pair_sd, P::pair_sd_end));
			EXPECT_EQ(std::memcmp(eeMem->Main + kData, expected, sizeof(expected)), 0);
		}
	}

	TEST_F(EEIntegerTest, CounterLoadsTestEventsAndDoubleLoadsDoNot)
	{
		struct Row
		{
			const char* name;
			u32 start, end;
			u32 address;
			u32 event_tests;
		};
		// The first four rows run the same LW and differ only in address, so the address alone
		// decides whether events are tested. The last row reads a counter address that does test
		// events with LW.
		const Row rows[] = {
			{"LW of counter 0", P::int_lw_counter, P::int_lw_counter_end, 0x10000000, 1},
			{"LW of counter 1's mode", P::int_lw_counter, P::int_lw_counter_end, 0x10000810, 1},
			{"LW past the counters", P::int_lw_counter, P::int_lw_counter_end, 0x10002000, 0},
			{"LW of RAM", P::int_lw_counter, P::int_lw_counter_end, kData, 0},
			{"LD of counter 0", P::int_ld_counter, P::int_ld_counter_end, 0x10000000, 0},
		};
		for (const Row& row : rows)
		{
			// Starts the count at 0, so event_tests holds this row's tests alone.
			R5900Internal::ClearEventsForTest();
			SetGpr(4, row.address);
			const u64 cycles = cpuRegs.cycleCount;
			ASSERT_TRUE(RunCase(row.start, row.end)) << row.name;
			EXPECT_EQ(R5900Internal::GetEventsForTest().event_tests, row.event_tests) << row.name;
			// The event test follows a conversion of the pending costs.
			EXPECT_EQ(cpuRegs.cycleCount > cycles, row.event_tests != 0) << row.name;
		}
	}
} // namespace
