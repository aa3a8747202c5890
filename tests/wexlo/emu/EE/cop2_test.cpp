// COP2 from assembled EE programs: the VF loads and stores, the moves with VU0's VF and control
// registers and their per-register rules, the catch-up of a running VU0 program before each of them,
// the interlocks and the EE cycle they leave, the start of VU1 through CMSAR1, the COP2 branches and
// micro calls through the decode, and the unknown entries of the COP2 tables.
#include "tests/wexlo/emu/EE/EEProgramHarness.h"

#include "EEPrograms.h"
#include "tests/common/log_capture.h"
#include "tests/support/vu_registers_fixture.h"
#include "wexlo/emu/EE/VU.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

using namespace EETest;
namespace P = EEPrograms::cop2;

namespace
{
	using Quad = std::array<u32, 4>;

	// A micro-memory pair is two 32-bit words, lower instruction first and upper second. The E and
	// M flags sit in the upper word, so PlaceProgram ORs them into the upper no-op and leaves the
	// lower one alone.
	constexpr u32 kLowerNop = 0x8000033C;
	constexpr u32 kUpperNop = 0x000002FF;
	constexpr u32 kEBit = 1u << 30;
	constexpr u32 kMBit = 1u << 29;
	// The EE cycle at which the fixture starts its programs. Later numbers build on it: 300 pairs
	// started here end at 1300.
	constexpr u64 kStart = 1000;

	// VPU-STAT lives in VU0's register file and holds the status of both units, so tests also use
	// this reference to seed or read VU1's bits.
	u32& VpuStat()
	{
		return vuRegs[0].VI[VUReg::VPU_STAT].UL;
	}
	u32& Vi0(int slot)
	{
		return vuRegs[0].VI[slot].UL;
	}
	// Both units are looked up in the same VU0 register, which is why `unit` picks a mask and not
	// an entry of vuRegs.
	bool Running(int unit)
	{
		return VpuStat() & (unit == 0 ? VUStat::VU0_RUNNING : VUStat::VU1_RUNNING);
	}

	Quad Vf0(int r)
	{
		Quad q;
		std::memcpy(q.data(), vuRegs[0].VF[r].UL, 16);
		return q;
	}
	void SetVf0(int r, const Quad& q)
	{
		std::memcpy(vuRegs[0].VF[r].UL, q.data(), 16);
	}
	Quad Gpr128(int r)
	{
		Quad q;
		std::memcpy(q.data(), cpuRegs.GPR[r].UL, 16);
		return q;
	}
	void SetGpr128(int r, const Quad& q)
	{
		std::memcpy(cpuRegs.GPR[r].UL, q.data(), 16);
	}
	// `at` is a plain byte offset into main memory with no address translation. The tests use
	// kData both here and as a register's base address, so the two have to name the same bytes.
	Quad Ram(u32 at)
	{
		Quad q;
		std::memcpy(q.data(), eeMem->Main + at, 16);
		return q;
	}
	void SetRam(u32 at, const Quad& q)
	{
		std::memcpy(eeMem->Main + at, q.data(), 16);
	}

	// All eight words of the two patterns differ, so a swapped, dropped or half-copied word shows
	// up in a comparison.
	constexpr Quad kPatternA = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
	constexpr Quad kPatternB = {0xA1A1A1A1, 0xB2B2B2B2, 0xC3C3C3C3, 0xD4D4D4D4};

	// A program of no-op pairs from `from`, with the E bit at `end` (so `end - from + 2` pairs run,
	// one cycle each) and the M bit at `m` (none for 0).
	void PlaceProgram(int unit, u32 from, u32 end, u32 m = 0)
	{
		// The loop goes one past `end` because the pair after the E bit still runs as its delay
		// slot. With from 0 and end 100 it writes pairs 0 to 101, which is 102 pairs.
		for (u32 pair = from; pair <= end + 1; pair++)
		{
			const u32 upper = kUpperNop | (pair == end ? kEBit : 0) | (m != 0 && pair == m ? kMBit : 0);
			const u32 slot[2] = {kLowerNop, upper};
			// Addresses here count pairs, eight bytes each, so pair 0x20 lies at byte 0x100 of
			// micro memory.
			std::memcpy(vuRegs[unit].microMem + pair * 8, slot, 8);
		}
	}

	class EECop2Test : public testing::Test
	{
	protected:
		// The table tests call this again for each row, so whatever a row relies on has to be set
		// here or in the row itself.
		void SetUp() override
		{
			ResetMachine();
			Load(P::kCode);
			quorel::testing::StartVuInterpreters();
			cpuRegs.cycleCount = kStart;
			// GPR 4 is the base address of the load and store programs. A test that needs another
			// address overwrites it after this.
			SetGpr(4, kData);
		}
		// Clears both interpreter pointers, so a later test has to install its own before it runs
		// VU code.
		void TearDown() override { CpuVU0 = CpuVU1 = nullptr; }

		// A VU0 program of `pairs` pairs started at the EE's cycle; its first slice of 16 has run.
		static void StartVu0(u32 pairs, u32 m = 0)
		{
			// PlaceProgram wants the index of the E-bit pair, which is the last but one: 300 pairs
			// put it at 298, with 299 as the delay slot. `pairs` must be at least 2, or the
			// unsigned subtraction wraps.
			PlaceProgram(0, 0, pairs - 2, m);
			vu0ExecMicro(0);
		}
	};

	TEST_F(EECop2Test, QuadwordLoadsAndStoresOfVfRegisters)
	{
		SetRam(kData + 0x10, kPatternA);
		ASSERT_TRUE(RunCase(P::c2_lqc2, P::c2_lqc2_end));
		EXPECT_EQ(Vf0(1), kPatternA) << "offset 0x18 names the quadword at 0x10";

		// The quadword in RAM is non-constant on purpose: if the load reached VF00, the pattern
		// would replace its fixed 0, 0, 0, 1.0.
		SetRam(kData, kPatternB);
		ASSERT_TRUE(RunCase(P::c2_lqc2_vf0, P::c2_lqc2_vf0_end));
		EXPECT_EQ(Vf0(0), (Quad{0, 0, 0, 0x3F800000})) << "VF00 keeps its constant";

		SetVf0(2, kPatternB);
		ASSERT_TRUE(RunCase(P::c2_sqc2, P::c2_sqc2_end));
		EXPECT_EQ(Ram(kData + 0x20), (Quad{0, 0, 0, 0x3F800000})) << "VF00 is stored too";
		EXPECT_EQ(Ram(kData + 0x30), kPatternB);

		// 0x18 before the end of RAM: the load stays inside its quadword, the last one.
		SetRam(0x01FFFFF0, kPatternA);
		// The offset 0x18 gives 0x01FFFFF8, and dropping the low four bits gives 0x01FFFFF0, the
		// last quadword below 32 MB. Sixteen bytes from the unaligned address would run past the
		// end.
		SetGpr(4, 0x01FFFFE0);
		ASSERT_TRUE(RunCase(P::c2_lqc2, P::c2_lqc2_end));
		EXPECT_EQ(Vf0(1), kPatternA);
	}

	// Discarding the result must not discard the access: a shortcut that skips the read when the
	// target is VF00 would lose the exception expected here.
	TEST_F(EECop2Test, AnLqc2ToVf00AtAnUnmappedAddressStillReadsAndTakesTheRefill)
	{
		SetGpr(4, 0x30000000);
		cpuRegs.pc = P::c2_lqc2_vf0;
		// A single step is used instead of RunCase because the exception sends the EE to the
		// refill vector and the case's end address is not reached.
		intCpu.Step();
		EXPECT_EQ(cpuRegs.pc, 0x80000000u);
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::EPC], P::c2_lqc2_vf0);
		// The exception code sits in Cause from bit 2 upwards, so code 2, a TLB miss on a load or
		// fetch, reads as 2 << 2 = 8.
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause], 0x08u) << "a load's TLB refill";
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::BadVaddr], 0x30000000u);
	}

	TEST_F(EECop2Test, MovesAndControlRegisterWritesFollowEachRegistersRule)
	{
		// `before` seeds registers after the reset, the EE code between `start` and `end` runs,
		// and `check` looks at the result.
		struct Row
		{
			const char* what;
			u32 start, end;
			std::function<void()> before;
			std::function<void()> check;
		};
		const Row rows[] = {
			{"QMFC2 moves all 128 bits", P::c2_qmfc2, P::c2_qmfc2_end, [] { SetVf0(5, kPatternA); },
				[] { EXPECT_EQ(Gpr128(8), kPatternA); }},
			{"QMTC2 moves all 128 bits", P::c2_qmtc2, P::c2_qmtc2_end, [] { SetGpr128(8, kPatternB); },
				[] { EXPECT_EQ(Vf0(6), kPatternB); }},
			{"CFC2 of 0xFFF", P::c2_cfc2_status, P::c2_cfc2_status_end,
				[]
				{
					Vi0(VUReg::STATUS) = 0xFFF;
					// The pattern fills the destination first, to show that CFC2 replaces the low
					// 64 bits and leaves the upper 64 as they were.
					SetGpr128(8, kPatternA);
				},
				[] {
					EXPECT_EQ(Gpr128(8), (Quad{0xFFF, 0, 0x33333333, 0x44444444}));
				}},
			{"CFC2 of 0x80000000 extends the sign", P::c2_cfc2_i_reg, P::c2_cfc2_i_reg_end,
				[]
				{
					// With bit 31 set, the second word of the destination must become 0xFFFFFFFF.
					// The row before has it clear and gets 0.
					Vi0(VUReg::I) = 0x80000000;
					SetGpr128(8, kPatternA);
				},
				[] {
					EXPECT_EQ(Gpr128(8), (Quad{0x80000000, 0xFFFFFFFF, 0x33333333, 0x44444444}));
				}},
			{"R round trip", P::c2_r_round_trip, P::c2_r_round_trip_end,
				[]
				{
					SetGpr(8, 0xFFFFFFFF);
					SetGpr128(9, kPatternB);
				},
				[]
				{
					// R keeps 23 bits of the written word under a fixed 0x3F800000, so all ones
					// become 0x3FFFFFFF. Reading it back returns just those 23 bits, 0x007FFFFF.
					EXPECT_EQ(Vi0(VUReg::R), 0x3FFFFFFFu);
					EXPECT_EQ(Gpr128(9), (Quad{0x007FFFFF, 0, 0xC3C3C3C3, 0xD4D4D4D4}));
				}},
			{"FBRST bits 1 and 2: FBRST ends 0 and VU0's status bits are cleared", P::c2_ctc2_fbrst, P::c2_ctc2_fbrst_end,
				[]
				{
					// Bit 2 alone would be kept, as the next row shows, but bit 1 in the same
					// write resets VU0 and FBRST ends at 0. In VPU-STAT the 0x006 part goes and
					// VU1's 0x200 stays.
					SetGpr(8, 0x6);
					VpuStat() = 0x206;
				},
				[]
				{
					EXPECT_EQ(Vi0(VUReg::FBRST), 0u);
					EXPECT_EQ(VpuStat(), 0x200u);
				}},
			{"FBRST keeps bits 2, 3, 10 and 11", P::c2_ctc2_fbrst, P::c2_ctc2_fbrst_end,
				[]
				{
					// Bits 0, 1, 8 and 9 are clear, so neither unit is broken or reset. The stored
					// value is 0xFFFFFCFC & 0xC0C = 0xC0C, and VPU-STAT is untouched.
					SetGpr(8, 0xFFFFFCFC);
					VpuStat() = 0x206;
				},
				[]
				{
					EXPECT_EQ(Vi0(VUReg::FBRST), 0xC0Cu);
					EXPECT_EQ(VpuStat(), 0x206u);
				}},
			{"FBRST bit 9 resets VU1's status bits", P::c2_ctc2_fbrst, P::c2_ctc2_fbrst_end,
				[]
				{
					// The mirror of the VU0 reset: bit 9 takes VU1's 0x200 out of 0x206 and leaves
					// VU0's 0x006.
					SetGpr(8, 0x200);
					VpuStat() = 0x206;
				},
				[] { EXPECT_EQ(VpuStat(), 0x006u); }},
			{"ClipFlag sets the working and the committed clip", P::c2_ctc2_i_clip, P::c2_ctc2_i_clip_end,
				[] { SetGpr(8, 0xABCDEF); },
				[]
				{
					// The clip flags exist twice, as the field the interpreter works on and as the
					// visible register. Setting one alone would leave the two in disagreement.
					EXPECT_EQ(vuRegs[0].clip, 0xABCDEFu);
					EXPECT_EQ(Vi0(VUReg::CLIP), 0xABCDEFu);
				}},
			{"vi00, MACflag, TPC and VPU-STAT ignore writes", P::c2_ctc2_ignored, P::c2_ctc2_ignored_end,
				[]
				{
					SetGpr(8, 0x1234);
					// TPC and VPU-STAT get non-zero values that differ from 0x1234, so an ignored
					// write can be told from one that stores the word or clears the register.
					Vi0(VUReg::TPC) = 7;
					VpuStat() = 0x200;
				},
				[]
				{
					EXPECT_EQ(Vi0(0), 0u);
					EXPECT_EQ(Vi0(VUReg::MAC), 0u);
					EXPECT_EQ(Vi0(VUReg::TPC), 7u);
					EXPECT_EQ(VpuStat(), 0x200u);
				}},
			{"an integer register takes the whole word", P::c2_ctc2_vi5, P::c2_ctc2_vi5_end, [] { SetGpr(8, 0x87654321); },
				[] { EXPECT_EQ(Vi0(5), 0x87654321u); }},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			// Starts each row from a fresh machine; otherwise flags and status bits left by the
			// previous row would leak into this one's checks.
			SetUp();
			row.before();
			ASSERT_TRUE(RunCase(row.start, row.end));
			row.check();
		}
	}

	// The value 0x101 sets bit 0 for VU0 and bit 8 for VU1. Neither is among the bits FBRST keeps,
	// so the register must read 0 and the log lines are the remaining trace.
	TEST_F(EECop2Test, ForceBreakBitsOnlyLog)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				// The fixture's setup is repeated inside the closure, which builds its own machine
				// and reports through its return value, 0 for success.
				ResetMachine();
				Load(P::kCode);
				quorel::testing::ClearVuRegisters();
				CpuVU0 = &CpuIntVU0;
				CpuVU1 = &CpuIntVU1;
				SetGpr(8, 0x101);
				const bool ran = RunCase(P::c2_ctc2_fbrst, P::c2_ctc2_fbrst_end);
				return ran && Vi0(VUReg::FBRST) == 0 ? 0 : 1;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("fixme: VU0 Force Break"), std::string::npos) << out.output;
		EXPECT_NE(out.output.find("fixme: VU1 Force Break"), std::string::npos) << out.output;
	}

	// A VU0 program of 300 pairs started at cycle 1000 has run its first 16 when the EE instruction
	// comes; it ends at 1300 (the last pair issues then; no-op pairs leave nothing to flush).
	TEST_F(EECop2Test, TheCatchUpAndTheInterlocksLeaveTheEeAtVu0sTime)
	{
		// `ee_at` is the EE's cycle when the instruction runs, and `m_bit` is the pair carrying
		// the M bit, 0 for none. The last three fields are the expected state afterwards.
		struct Row
		{
			const char* what;
			u32 start, end;
			u64 ee_at;
			bool recompiler_off;
			u32 m_bit;
			u64 vu0_cycle, ee_cycle;
			bool still_running;
		};
		// Plain moves stop VU0 at the EE's 1200 with the program still running; interlocked ones
		// run it to 1300 and pull the EE along. With the M bit at pair 10, pairs 0 to 10 have run,
		// eleven cycles, hence 1011.
		const Row rows[] = {
			{"QMFC2 runs VU0 up to the EE", P::c2_qmfc2, P::c2_qmfc2_end, 1200, false, 0, 1200, 1200, true},
			{"QMFC2 with rt 0 still catches up", P::c2_qmfc2_zero, P::c2_qmfc2_zero_end, 1200, false, 0, 1200, 1200, true},
			{"LQC2 catches up", P::c2_lqc2, P::c2_lqc2_end, 1200, false, 0, 1200, 1200, true},
			{"SQC2 catches up", P::c2_sqc2, P::c2_sqc2_end, 1200, false, 0, 1200, 1200, true},
			{"QMTC2 catches up", P::c2_qmtc2, P::c2_qmtc2_end, 1200, false, 0, 1200, 1200, true},
			{"QMTC2 to VF00 still catches up", P::c2_qmtc2_vf0, P::c2_qmtc2_vf0_end, 1200, false, 0, 1200, 1200, true},
			{"CFC2 catches up", P::c2_cfc2_status, P::c2_cfc2_status_end, 1200, false, 0, 1200, 1200, true},
			{"CTC2 catches up", P::c2_ctc2_vi5, P::c2_ctc2_vi5_end, 1200, false, 0, 1200, 1200, true},
			{"QMFC2.I finishes the program and charges the EE", P::c2_qmfc2_i, P::c2_qmfc2_i_end, 1200, false, 0, 1300, 1300,
				false},
			{"QMFC2.I with rt 0 still finishes", P::c2_qmfc2_zero_i, P::c2_qmfc2_zero_i_end, 1200, false, 0, 1300, 1300, false},
			{"CFC2.I finishes", P::c2_cfc2_i_reg, P::c2_cfc2_i_reg_end, 1200, false, 0, 1300, 1300, false},
			// 400 units waiting and the instruction's own 18 make 52 cycles.
			{"with the recompiler setting off the EE's cycle is brought up to date first", P::c2_qmfc2, P::c2_qmfc2_end, 1200,
				true, 0, 1252, 1252, true},
			// The M bit at pair 10 paused the first slice at 1011, ahead of the EE at 1005.
			{"QMTC2.I to VF00 waits for the M bit VU0 reached ahead of the EE", P::c2_qmtc2_vf0_i, P::c2_qmtc2_vf0_i_end, 1005,
				false, 10, 1011, 1011, true},
			{"CTC2.I waits the same way", P::c2_ctc2_i_clip, P::c2_ctc2_i_clip_end, 1005, false, 10, 1011, 1011, true},
			{"a macro instruction waits for the program to end", P::c2_macro, P::c2_macro_end, 1200, false, 0, 1300, 1300, false},
			{"a program that ends behind the EE's time leaves the EE where it is", P::c2_macro, P::c2_macro_end, 2000, false, 0,
				1300, 2000, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			EmuConfig.Cpu.Recompiler.EnableEE = !row.recompiler_off;
			// VU0 has to start while the EE is still at cycle 1000, since it takes its start time
			// from there. Moving the EE to `ee_at` first would shift every expected cycle.
			StartVu0(300, row.m_bit);
			ASSERT_TRUE(Running(0));
			cpuRegs.cycleCount = row.ee_at;
			// Set in both cases so that units left by an earlier row cannot add cycles. In the row
			// that uses them, 418 units count as 52 whole cycles, taking the EE from 1200 to 1252.
			R5900Internal::PendingCycleUnitsForTest() = row.recompiler_off ? 400 : 0;
			const Quad vf0_before = Vf0(0);
			ASSERT_TRUE(RunCase(row.start, row.end));
			EXPECT_EQ(vuRegs[0].cycle, row.vu0_cycle);
			EXPECT_EQ(cpuRegs.cycleCount, row.ee_cycle);
			EXPECT_EQ(Running(0), row.still_running);
			// Rows that name rt 0 or VF00 still do the waiting, but neither constant register may
			// change.
			EXPECT_EQ(Gpr(0), 0u);
			EXPECT_EQ(Vf0(0), vf0_before);
		}
	}

	// The same 300-pair VU0 program beside a VU1 program that runs in slices and has reached 1016.
	// Finishing VU0 for the EE charges the EE and lets VU1 catch up with it; vu0Finish does neither.
	TEST_F(EECop2Test, FinishingVu0ChargesTheEeAndCatchesVu1UpButVu0FinishDoesNot)
	{
		struct Row
		{
			const char* what;
			std::function<void()> finish;
			u64 ee_cycle, vu1_cycle;
		};
		const Row rows[] = {
			{"QMFC2.I", [] { ASSERT_TRUE(RunCase(P::c2_qmfc2_i, P::c2_qmfc2_i_end)); }, 1300, 1300},
			{"vu0Finish", [] { vu0Finish(); }, 1200, kStart + 16},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			// VU1 must run in slices here; run to its end at once, it would have no lag to catch
			// up.
			EmuConfig.Speedhacks.vu1Instant = false;
			// These 502 pairs last until cycle 1502, so VU1 is still running when it has caught up
			// to 1300.
			PlaceProgram(1, 0, 500);
			vu1ExecMicro(0);
			ASSERT_EQ(vuRegs[1].cycle, kStart + 16);
			StartVu0(300);
			// Set after both programs have started, so that they share the start cycle 1000 and
			// the EE is then 200 cycles ahead of it.
			cpuRegs.cycleCount = 1200;
			row.finish();
			EXPECT_FALSE(Running(0));
			EXPECT_EQ(vuRegs[0].cycle, 1300u);
			EXPECT_EQ(cpuRegs.cycleCount, row.ee_cycle);
			EXPECT_TRUE(Running(1));
			EXPECT_EQ(vuRegs[1].cycle, row.vu1_cycle);
		}
	}

	TEST_F(EECop2Test, Cmsar1FinishesARunningVu1ChargingTheEeThenStartsItAgain)
	{
		EmuConfig.Speedhacks.vu1Instant = false; // VU1 runs in slices beside the EE
		PlaceProgram(1, 0, 100);                 // 102 pairs
		// The second program has 82 pairs, more than one slice of 16, so VU1 is still running when
		// the restart is checked. It starts at pair 0x200, well clear of the first program's pairs
		// 0 to 101.
		PlaceProgram(1, 0x200, 0x250);
		vu1ExecMicro(0);
		ASSERT_TRUE(Running(1));
		ASSERT_EQ(vuRegs[1].cycle, kStart + 16);
		// The upper half is filled to show that it plays no part in the start address, which comes
		// out as 0x200.
		SetGpr(8, 0xFFFF0200);
		ASSERT_TRUE(RunCase(P::c2_cmsar1, P::c2_cmsar1_end));
		EXPECT_EQ(cpuRegs.cycleCount, kStart + 86) << "the 86 cycles the old program had left";
		EXPECT_TRUE(Running(1));
		EXPECT_EQ(vuRegs[1].VI[VUReg::TPC].UL, 0x210u) << "restarted at 0x200, its first slice run";
		// The new program starts at the EE's charged cycle, 1086, not at the old 1000, and its
		// first slice takes it to 1102.
		EXPECT_EQ(vuRegs[1].cycle, kStart + 86 + 16);

		// The COP2 branches test VPU-STAT bit 8, which the running VU1 sets.
		ASSERT_TRUE(RunCase(P::c2_bc2t, P::c2_bc2t_end));
		EXPECT_EQ(Gpr(9), 1u) << "the delay slot ran";
		EXPECT_EQ(Gpr(10), 0u) << "taken";
		// The taken branch left 1 here, so it must be cleared before the likely branch can show
		// that its delay slot was skipped. GPR 10 is still 0 from the check above.
		SetGpr(9, 0);
		ASSERT_TRUE(RunCase(P::c2_bc2fl, P::c2_bc2fl_end));
		EXPECT_EQ(Gpr(9), 0u) << "not taken: the likely form skips its delay slot";
		EXPECT_EQ(Gpr(10), 1u);
	}

	TEST_F(EECop2Test, MicroCallsThroughTheDecodeStartVu0)
	{
		// With `from` equal to `end` the program is the shortest possible: the E-bit pair 0x20 and
		// its delay slot 0x21, leaving TPC at 0x22.
		PlaceProgram(0, 0x20, 0x20);
		ASSERT_TRUE(RunCase(P::c2_vcallms, P::c2_vcallms_end));
		EXPECT_EQ(vuRegs[0].VI[VUReg::TPC].UL, 0x22u) << "VCALLMS 0x100 is pair 0x20; its E pair and delay slot ran";
		EXPECT_FALSE(Running(0));

		PlaceProgram(0, 0x30, 0x30);
		// CMSAR0 holds a pair index, not a byte address: 0x30 starts at pair 0x30 and ends with
		// TPC at 0x32.
		Vi0(VUReg::CMSAR0) = 0x30;
		ASSERT_TRUE(RunCase(P::c2_vcallmsr, P::c2_vcallmsr_end));
		EXPECT_EQ(vuRegs[0].VI[VUReg::TPC].UL, 0x32u);
	}

	TEST_F(EECop2Test, AVu0ProgramThatNeverEndsStopsHoldingTheEe)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				ResetMachine();
				Load(P::kCode);
				std::memset(vuRegs[0].microMem, 0, vuRegs[0].MicroSize); // no E bit anywhere
				quorel::testing::ClearVuRegisters();
				vuMemReset();
				CpuVU0 = &CpuIntVU0;
				CpuVU1 = &CpuIntVU1;
				cpuRegs.cycleCount = kStart;
				// The first slice of 16 runs here, which is why the cycle checked below is 1000 +
				// 16 + 3000000 and not just the limit added to the start.
				vu0ExecMicro(0);
				const bool ran = RunCase(P::c2_qmfc2_i, P::c2_qmfc2_i_end);
				const bool bounded = vuRegs[0].cycle == kStart + 16 + 3000000 && cpuRegs.cycleCount == vuRegs[0].cycle;
				// Giving up on the wait is not an end of the program: VU0 must still be marked as
				// running, while the EE is charged for the full wait.
				const bool running = VpuStat() & VUStat::VU0_RUNNING;
				return ran && bounded && running ? 0 : 1;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("VU0 program still running after 3000000 cycles"), std::string::npos) << out.output;
	}

	TEST_F(EECop2Test, TheUnknownEntriesOfTheCop2TablesChangeNothing)
	{
		// The moves use GPR 8 and VF 5, the registers seeded below, so a word wrongly decoded as a
		// move would show. Special 2 indices are bits 6 to 10 times four plus the low two bits: 10
		// * 4 + 3 = 43.
		const u32 words[] = {
			0x48000000 | (8 << 16) | (5 << 11),                         // rs 0
			0x48600000 | (8 << 16) | (5 << 11),                         // rs 3
			0x48800000 | (8 << 16) | (5 << 11),                         // rs 4
			0x48E00000 | (8 << 16) | (5 << 11),                         // rs 7
			0x49200000 | (8 << 16) | (5 << 11),                         // rs 9
			0x49E00000 | (8 << 16) | (5 << 11),                         // rs 15
			0x49040010,                                                 // BC2 group, rt 4
			0x491F0010,                                                 // BC2 group, rt 31
			0x4A000033, 0x4A000036, 0x4A000037, 0x4A00003A, 0x4A00003B, // special 1: 51, 54, 55, 58, 59
			0x4A00003F | (10 << 6),                                     // special 2: 43
			0x4A00003E | (12 << 6),                                     // special 2: 50
			0x4A00003C | (17 << 6),                                     // special 2: 68
			0x4A00003F | (31 << 6),                                     // special 2: 127
		};
		for (const u32 word : words)
		{
			SCOPED_TRACE(testing::Message() << std::hex << word);
			SetUp();
			SetGpr128(8, kPatternA);
			SetVf0(5, kPatternB);
			VURegs vu0_before;
			// Snapshots are taken after the patterns are in place, so any difference afterwards
			// comes from the stepped instruction.
			std::memcpy(static_cast<void*>(&vu0_before), &vuRegs[0], sizeof(VURegs));
			GPR_reg gpr_before[32];
			std::memcpy(gpr_before, cpuRegs.GPR, sizeof(gpr_before));
			Poke32(0x00110000, word);
			Poke32(0x00110004, 0);
			cpuRegs.pc = 0x00110000;
			intCpu.Step();
			// The BC2 words carry offset 0x10, so a branch would lead to 0x00110044; plain
			// progress to the next word shows it was not taken.
			EXPECT_EQ(cpuRegs.pc, 0x00110004u) << "no branch";
			EXPECT_EQ(std::memcmp(gpr_before, cpuRegs.GPR, sizeof(gpr_before)), 0);
			// The comparison stops at dataMem, so that member and whatever follows it in VURegs
			// are not covered.
			EXPECT_EQ(std::memcmp(&vu0_before, &vuRegs[0], offsetof(VURegs, dataMem)), 0);
		}
	}
} // namespace
