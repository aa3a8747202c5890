// The first half of the lower operations on programs of the test assembler: the data-address rule
// with VU0's window onto VU1's registers and both wraps, the integer hold that a branch in the next
// pair reads, the branches with a branch in a delay slot and the links, the flags through the
// pipeline, the read-after-write rule inside a pair, and a VU0 loop whose result and cycle count
// follow from the pipeline model. The flag tests and branch conditions on single instruction words,
// dispatched through the lower tables.
#include "tests/support/vu_asm/vu_asm.h"
#include "tests/support/vu_registers_fixture.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <string>

namespace
{
	using Quad = std::array<u32, 4>;

	// One status register serves both units: it is read from unit 0's set even when the running
	// bit being tested is VU1's.
	u32& VpuStat()
	{
		return vuRegs[0].VI[VUReg::VPU_STAT].UL;
	}

	// Copies the raw 16 bytes, so a comparison of two quads is exact to the bit: 0.0 and -0.0
	// differ, and a NaN pattern equals itself.
	Quad Vf(int unit, int r)
	{
		Quad q;
		std::memcpy(q.data(), vuRegs[unit].VF[r].UL, 16);
		return q;
	}
	void SetVf(int unit, int r, const Quad& q)
	{
		std::memcpy(vuRegs[unit].VF[r].UL, q.data(), 16);
	}
	// Indexes the unit's own memory directly, with no wrap, no bounds check and no window. The
	// caller must stay inside it: below 0x100 quadwords for VU0, below 0x400 for VU1.
	Quad Data(int unit, u32 qw)
	{
		Quad q;
		std::memcpy(q.data(), vuRegs[unit].dataMem + qw * 16, 16);
		return q;
	}
	void SetData(int unit, u32 qw, const Quad& q)
	{
		std::memcpy(vuRegs[unit].dataMem + qw * 16, q.data(), 16);
	}
	// Gives the whole 32-bit word, so a test can seed and check the half above the 16-bit value.
	// Also used with the VUReg indexes for the flag registers and TPC.
	u32& Vi(int unit, int r)
	{
		return vuRegs[unit].VI[r].UL;
	}
	u32 F(float f)
	{
		return std::bit_cast<u32>(f);
	}
	Quad Floats(float x, float y, float z, float w)
	{
		return {F(x), F(y), F(z), F(w)};
	}

	// The four words differ within each pattern and between the two, so a swapped, missing or
	// extra component shows in the comparison.
	constexpr Quad kPatternA = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
	constexpr Quad kPatternB = {0xA1A1A1A1, 0xB2B2B2B2, 0xC3C3C3C3, 0xD4D4D4D4};

	class VULowerTest : public testing::Test
	{
	protected:
		// The tests also call this by hand between table rows and between timed runs, because
		// gtest calls it once per TEST_F. It must therefore stay safe to repeat without a TearDown
		// in between.
		void SetUp() override
		{
			HwTest::ResetMachine();
			quorel::testing::StartVuInterpreters();
			// Run subtracts the same 1000 from the unit's cycle counter, so the two numbers have
			// to change together.
			cpuRegs.cycleCount = 1000;
		}
		void TearDown() override { CpuVU0 = CpuVU1 = nullptr; }

		// Runs the program from pair 0 to its end; the cycles it took, its flush included.
		static u64 Run(int unit, const std::string& program)
		{
			vutest::place(vuRegs[unit].microMem, 0, vutest::assemble(program));
			if (unit == 0)
			{
				// The finish call comes before the running bit is checked and the cycle counter is
				// read, so both describe the completed run.
				vu0ExecMicro(0);
				vu0Finish();
			}
			else
			{
				vu1ExecMicro(0);
				vu1Finish(false);
			}
			// An EXPECT, not an ASSERT: a program that is still running is reported, and the
			// case's check still runs afterwards.
			EXPECT_EQ(VpuStat() & (unit == 0 ? VUStat::VU0_RUNNING : VUStat::VU1_RUNNING), 0u) << "the program ended";
			return vuRegs[unit].cycle - 1000;
		}
	};

	// One row of the program table. Each program line is a pair, written "upper | lower"; !e marks
	// the end, and the pair after it still runs. The callbacks capture nothing and work on the
	// global register sets.
	struct ProgramCase
	{
		const char* what;
		int unit;
		const char* program;
		std::function<void()> before;
		std::function<void()> check;
	};

	TEST_F(VULowerTest, ProgramsOfTheFirstHalfOfTheLowerOperations)
	{
		const ProgramCase cases[] = {
			// ---- data addresses ----
			{"VU0 LQ from quadword 0x402 reads VU1's VF02", 0, "nop | lq.xyzw vf1, 0(vi1)\nnop !e\nnop",
				[]
				{
					// The window starts at quadword 0x400 with the VF registers, so 0x402 is slot
					// 2.
					Vi(0, 1) = 0x402;
					SetVf(1, 2, kPatternA);
				},
				[] { EXPECT_EQ(Vf(0, 1), kPatternA); }},
			{"VU0 LQ from quadword 0x420 reads VU1's vi00 slot", 0, "nop | lq.xyzw vf1, 0(vi1)\nnop !e\nnop",
				[]
				{
					// 0x420 is 0x20 past the start of the window: the 32 VF slots come first, then
					// the VI slots.
					Vi(0, 1) = 0x420;
					std::memcpy(&vuRegs[1].VI[0], kPatternB.data(), 16);
				},
				[] { EXPECT_EQ(Vf(0, 1), kPatternB); }},
			{"VU0 SQ to quadword 0x41F writes VU1's VF31", 0, "nop | sq.xyzw vf1, 0(vi1)\nnop !e\nnop",
				[]
				{
					Vi(0, 1) = 0x41F;
					SetVf(0, 1, kPatternA);
				},
				[]
				{
					EXPECT_EQ(Vf(1, 31), kPatternA);
					// A plain wrap at 0x100 quadwords would have stored to 0x41F & 0xFF = 0x1F, so
					// that quadword has to stay zero.
					EXPECT_EQ(Data(0, 0x1F), (Quad{})) << "not VU0's own memory";
				}},
			{"VU0 LQ from quadword 0x100 reads quadword 0", 0, "nop | lq.xyzw vf1, 0(vi1)\nnop !e\nnop",
				[]
				{
					// Bit 0x400 is clear, so the window is not selected and the address wraps:
					// 0x100 & 0xFF = 0.
					Vi(0, 1) = 0x100;
					SetData(0, 0, kPatternA);
				},
				[] { EXPECT_EQ(Vf(0, 1), kPatternA); }},
			{"VU1 LQ from quadword 0x400 reads quadword 0", 1, "nop | lq.xyzw vf1, 0(vi1)\nnop !e\nnop",
				[]
				{
					// The address that opens the window on VU0 is an ordinary one here and wraps
					// at VU1's 0x400 quadwords.
					Vi(1, 1) = 0x400;
					SetData(1, 0, kPatternA);
				},
				[] { EXPECT_EQ(Vf(1, 1), kPatternA); }},
			{"VU1 imm11 -1 from vi00 reads quadword 0x3FF", 1, "nop | lq.xyzw vf1, -1(vi0)\nnop !e\nnop",
				[] { SetData(1, 0x3FF, kPatternA); }, [] { EXPECT_EQ(Vf(1, 1), kPatternA); }},
			{"VU0 imm11 -1 from vi00 reaches VU1's VI slot 31", 0, "nop | lq.xyzw vf1, -1(vi0)\nnop !e\nnop",
				[]
				{
					// A decoy: a plain wrap of -1 would load this quadword. The window applies
					// instead, and the low six bits of -1 are 0x3F = 32 + 31, the last VI slot.
					SetData(0, 0xFF, kPatternA);
					std::memcpy(&vuRegs[1].VI[31], kPatternB.data(), 16);
				},
				[] { EXPECT_EQ(Vf(0, 1), kPatternB); }},
			{"LQ and SQ touch only the selected components; LQ to VF00 loads nothing", 1,
				"nop | lq.xz vf1, 3(vi0)\nnop | lq.xyzw vf0, 3(vi0)\nnop | sq.yw vf2, 4(vi0)\nnop !e\nnop",
				[]
				{
					SetData(1, 3, kPatternA);
					SetVf(1, 1, kPatternB);
					SetVf(1, 2, kPatternB);
				},
				[]
				{
					// x and z come from the load, while y and w keep what VF01 held before.
					EXPECT_EQ(Vf(1, 1), (Quad{0x11111111, 0xB2B2B2B2, 0x33333333, 0xD4D4D4D4}));
					// VF00 keeps its constant (0, 0, 0, 1.0); 0x3F800000 is 1.0f.
					EXPECT_EQ(Vf(1, 0), (Quad{0, 0, 0, 0x3F800000}));
					EXPECT_EQ(Data(1, 4), (Quad{0, 0xB2B2B2B2, 0, 0xD4D4D4D4}));
				}},
			{"LQ, SQ and ILW take their base from is, it and is, and name VF registers with five bits", 1,
				"nop | lq.xyzw vf17, 2(vi4)\nnop | sq.xyzw vf18, 3(vi4)\nnop | ilw.y vi3, 4(vi4)\nnop !e\nnop",
				[]
				{
					// Every other field's register points somewhere else.
					Vi(1, 1) = 0x20;
					Vi(1, 2) = 0x30;
					Vi(1, 3) = 0x40;
					// The right base puts the three accesses at 0x12, 0x13 and 0x14; a base taken
					// from vi01, vi02 or vi03 would miss the seeded quadwords.
					Vi(1, 4) = 0x10;
					SetData(1, 0x12, kPatternA);
					SetVf(1, 18, kPatternB);
					SetData(1, 0x14, {0, 0x12345678, 0, 0});
				},
				[]
				{
					EXPECT_EQ(Vf(1, 17), kPatternA);
					// 17 without its top bit is 1, so a four-bit register field would have loaded
					// VF01 instead.
					EXPECT_EQ(Vf(1, 1), (Quad{}));
					EXPECT_EQ(Data(1, 0x13), kPatternB);
					EXPECT_EQ(Vi(1, 3), 0x5678u);
				}},
			{"ILW with dest xw loads the w word's low half into the low half of the register", 1,
				"nop | ilw.xw vi2, 0(vi0)\nnop !e\nnop",
				[]
				{
					// Each word has a different low half, so the result names the word that was
					// used: 0x0001 would mean x, 0x4444 means w.
					SetData(1, 0, {0x11110001, 0x2222, 0x3333, 0x55554444});
					// The preset upper half must survive, which shows that the load writes 16 bits
					// and not the whole word.
					Vi(1, 2) = 0xABCD0000;
				},
				[] { EXPECT_EQ(Vi(1, 2), 0xABCD4444u); }},
			{"ISW stores the register zero-extended into the selected words", 1, "nop | isw.yz vi3, 1(vi2)\nnop !e\nnop",
				[]
				{
					Vi(1, 2) = 4;
					// Storing all 32 bits and sign-extending the low half would both give
					// 0xFFFFBEEF; zero extension alone gives 0xBEEF.
					Vi(1, 3) = 0xFFFFBEEF;
					SetData(1, 5, kPatternA);
				},
				[] {
					EXPECT_EQ(Data(1, 5), (Quad{0x11111111, 0xBEEF, 0xBEEF, 0x44444444}));
				}},

			// ---- the integer hold ----
			{"IADDIU then IBEQ in the next pair: the branch compares the old value", 1,
				"nop | iaddiu vi5, vi5, 1\nnop | ibeq vi5, vi0, taken\nnop\nnop | iaddiu vi6, vi0, 1 !e\nnop\n"
				"taken: nop | iaddiu vi6, vi0, 2 !e\nnop",
				[] {},
				[]
				{
					// vi06 tells which path ran: 2 at the taken label, 1 on the fall-through.
					EXPECT_EQ(Vi(1, 6), 2u) << "taken on the old 0";
					// The addition itself is not delayed; the register already holds 1 while the
					// branch still compares the held 0.
					EXPECT_EQ(Vi(1, 5), 1u);
				}},
			{"IADDIU then IBEQ two pairs later: the branch sees the new value", 1,
				"nop | iaddiu vi5, vi5, 1\nnop\nnop | ibeq vi5, vi0, taken\nnop\nnop | iaddiu vi6, vi0, 1 !e\nnop\n"
				"taken: nop | iaddiu vi6, vi0, 2 !e\nnop",
				[] {}, [] { EXPECT_EQ(Vi(1, 6), 1u) << "not taken on the new 1"; }},
			{"IADDIU to another register in the next pair moves the hold to that register", 1,
				"nop | iaddiu vi5, vi5, 1\nnop | iaddiu vi6, vi6, 1\nnop | ibeq vi6, vi0, taken\nnop\n"
				"nop | iaddiu vi7, vi0, 1 !e\nnop\ntaken: nop | iaddiu vi7, vi0, 2 !e\nnop",
				[] {}, [] { EXPECT_EQ(Vi(1, 7), 2u) << "taken on vi06's old 0"; }},
			{"Two IADDIU in a row: the hold keeps the value from before the first", 1,
				"nop | iaddiu vi5, vi5, 1\nnop | iaddiu vi5, vi5, 1\nnop | ibeq vi5, vi0, taken\nnop\n"
				"nop | iaddiu vi6, vi0, 1 !e\nnop\ntaken: nop | iaddiu vi6, vi0, 2 !e\nnop",
				[] {},
				[]
				{
					// Had the second write restarted the hold, the branch would have compared 1
					// with 0, fallen through and left 1 here.
					EXPECT_EQ(Vi(1, 6), 2u);
					EXPECT_EQ(Vi(1, 5), 2u);
				}},

			// ---- branches ----
			{"B in the delay slot of a taken B: the first target for one pair, then the second", 1,
				"nop | b first\nnop | b second\nnop | iaddiu vi1, vi0, 1\nfirst: nop | iaddiu vi2, vi0, 1\n"
				"nop | iaddiu vi3, vi0, 1\nsecond: nop | iaddiu vi4, vi0, 1 !e\nnop",
				[] {},
				[]
				{
					// The pairs run in the order 0, 1, 3, 5, 6: pair 3, at the first target, acts
					// as the second branch's delay slot, so pairs 2 and 4 are skipped.
					EXPECT_EQ(Vi(1, 1), 0u);
					EXPECT_EQ(Vi(1, 2), 1u);
					EXPECT_EQ(Vi(1, 3), 0u);
					EXPECT_EQ(Vi(1, 4), 1u);
				}},
			{"BAL links the pair after its delay slot; BAL with vi00 branches without writing it", 1,
				"nop | bal vi15, one\nnop\nnop | iaddiu vi1, vi0, 1\none: nop | bal vi0, two\nnop\n"
				"nop | iaddiu vi1, vi0, 1\ntwo: nop | iaddiu vi2, vi0, 1 !e\nnop",
				[] {},
				[]
				{
					// The link counts pairs, not bytes: the BAL is pair 0, its delay slot pair 1,
					// so the link is 2.
					EXPECT_EQ(Vi(1, 15), 2u);
					EXPECT_EQ(Vi(1, 0), 0u);
					EXPECT_EQ(Vi(1, 1), 0u);
					EXPECT_EQ(Vi(1, 2), 1u);
				}},
			{"BAL in a taken branch's delay slot links the pair after the first target", 1,
				"nop | b first\nnop | bal vi7, second\nnop\nfirst: nop\nnop\nsecond: nop !e\nnop", [] {},
				[] { EXPECT_EQ(Vi(1, 7), 4u); }},
			{"JALR vi03, vi03 jumps to the old vi03 and then writes the link", 1,
				"nop | jalr vi3, vi3\nnop\nnop | iaddiu vi5, vi0, 1\nnop\nnop | iaddiu vi6, vi0, 1 !e\nnop", [] { Vi(1, 3) = 4; },
				[]
				{
					// Had the link been written before the target was read, the jump would have
					// gone to pair 2 and set vi05.
					EXPECT_EQ(Vi(1, 5), 0u);
					EXPECT_EQ(Vi(1, 6), 1u);
					EXPECT_EQ(Vi(1, 3), 2u);
				}},
			{"JR jumps to the register's pair", 0,
				"nop | jr vi2\nnop\nnop | iaddiu vi5, vi0, 1\nnop | iaddiu vi6, vi0, 1 !e\nnop", [] { Vi(0, 2) = 3; },
				[]
				{
					EXPECT_EQ(Vi(0, 5), 0u);
					EXPECT_EQ(Vi(0, 6), 1u);
				}},

			// ---- flags ----
			{"FCEQ after FCSET compares the committed clip flag, which takes FCSET's value later", 0,
				"nop | fcset 0x123456\nnop | fceq vi1, 0x000abc\nnop !e\nnop", [] { Vi(0, VUReg::CLIP) = 0x000ABC; },
				[]
				{
					// FCSET issued one pair earlier, but its value is still in the pipeline. FCEQ
					// therefore compares 0x000ABC and hits; reading 0x123456 would have given 0.
					EXPECT_EQ(Vi(0, 1), 1u);
					EXPECT_EQ(Vi(0, VUReg::CLIP), 0x123456u);
				}},
			{"FSSET 0 clears the sticky bits of the working status and keeps its low six", 0, "nop | fsset 0\nnop !e\nnop",
				[] { Vi(0, VUReg::STATUS) = 0xFFF; },
				[]
				{
					// The upper six bits take the zeros of the immediate and the lower six stay:
					// 0xFFF becomes 0x03F.
					EXPECT_EQ(vuRegs[0].status, 0x03Fu);
					EXPECT_EQ(Vi(0, VUReg::STATUS), 0x03Fu) << "committed through the pipeline, invalid and divide kept";
				}},

			// ---- the read-after-write rule inside a pair ----
			{"An upper ADD of VF05 beside a lower SQ of VF05: the old value is stored, VF05 ends with the sum", 1,
				"add.xyzw vf5, vf1, vf2 | sq.xyzw vf5, 0(vi0)\nnop !e\nnop",
				[]
				{
					SetVf(1, 1, Floats(1, 1, 1, 1));
					SetVf(1, 2, Floats(2, 2, 2, 2));
					// 7 is neither an operand nor the sum, so the stored quadword shows whether
					// the SQ read VF05 before or after the ADD's result of 3.
					SetVf(1, 5, Floats(7, 7, 7, 7));
				},
				[]
				{
					EXPECT_EQ(Data(1, 0), Floats(7, 7, 7, 7));
					EXPECT_EQ(Vf(1, 5), Floats(3, 3, 3, 3));
				}},
			{"An upper and a lower writing VF05: only the upper result remains", 1,
				"add.xyzw vf5, vf1, vf2 | lq.xyzw vf5, 0(vi0)\nnop !e\nnop",
				[]
				{
					SetVf(1, 1, Floats(1, 1, 1, 1));
					SetVf(1, 2, Floats(2, 2, 2, 2));
					// A 9 left in any component of VF05 would mean that the load had been written
					// after or beside the ADD.
					SetData(1, 0, Floats(9, 9, 9, 9));
				},
				[] { EXPECT_EQ(Vf(1, 5), Floats(3, 3, 3, 3)); }},
		};
		for (const ProgramCase& c : cases)
		{
			SCOPED_TRACE(c.what);
			// Clears what the previous program left, such as a vi06 that would pass for this
			// program's result. It has to precede before(), or the reset would wipe the seeded
			// values.
			SetUp();
			c.before();
			Run(c.unit, c.program);
			c.check();
		}
	}

	TEST_F(VULowerTest, AnLqDestinationStallsTheNextReaderUntilFourCyclesAfterTheLoad)
	{
		SetData(1, 0, Floats(5, 5, 5, 5));
		const u64 dependent = Run(1, "nop | lq.x vf1, 0(vi0)\nadd.x vf2, vf1, vf1\nnop !e\nnop");
		EXPECT_EQ(Vf(1, 2)[0], F(10.0f));
		// Restarts the clock at 1000 for the next run. The data is not seeded again, because the
		// timing does not depend on the loaded value.
		SetUp();
		const u64 independent = Run(1, "nop | lq.x vf1, 0(vi0)\nadd.x vf2, vf3, vf3\nnop !e\nnop");
		SetUp();
		// Reads y of VF01 while the load writes x: stalls are tracked per component, so this
		// reader must not wait.
		const u64 other_component = Run(1, "nop | lq.x vf1, 0(vi0)\nadd.y vf2, vf1, vf1\nnop !e\nnop");
		EXPECT_EQ(dependent - independent, 3u) << "the reader issues four cycles after the LQ instead of one";
		EXPECT_EQ(other_component, independent);
	}

	TEST_F(VULowerTest, AVu0LoopGivesItsVectorInTheCyclesThePipelineModelGives)
	{
		SetData(0, 0, Floats(1, 2, 3, 4));
		SetData(0, 1, Floats(2, 2, 2, 2));
		// Worked out by hand from the model, the run starting at cycle 1000:
		//  pairs 0-2 issue at 1001, 1002, 1003 (the loads enter the FMAC pipeline);
		//  loop pass 1: the ADD waits for VF01 (issued 1002) until 1006; the IBNE at 1007 reads the
		//  held vi01 (3, from before the ISUBIU of the pair before) and is taken; the MADD in its
		//  delay slot waits for VF03 until 1010;
		//  passes 2-4: ADD 1011/1016/1021 without waiting, IBNE 1012/1017/1022 seeing the held 2, 1
		//  and 0 (the last falls through), MADD waiting until 1015/1020/1025;
		//  the SQ of VF04 waits until 1029, its delay slot runs at 1030 and the flush waits for the
		//  SQ's entry: 1033.
		const u64 cycles = Run(0,
			"nop | iaddiu vi1, vi0, 3\n"
			"nop | lq.xyzw vf1, 0(vi0)\n"
			"nop | lq.xyzw vf2, 1(vi0)\n"
			"loop: add.xyzw vf3, vf3, vf1 | isubiu vi1, vi1, 1\n"
			"nop | ibne vi1, vi0, loop\n"
			"madd.xyzw vf4, vf3, vf2\n"
			"nop | sq.xyzw vf4, 2(vi0) !e\n"
			"nop");
		// The reset leaves VF03 and the accumulator at zero, and MADD writes VF04 without changing
		// the accumulator. The last pass alone therefore decides the result: x is (4 x 1) x 2 = 8.
		EXPECT_EQ(Data(0, 2), Floats(8, 16, 24, 32)) << "four passes: VF03 = 4 x VF01, VF04 = VF03 x VF02";
		// Four subtractions from 3 give -1, kept as 16 bits with a clear upper half. The fourth
		// happens because the branch tests the count from before it.
		EXPECT_EQ(Vi(0, 1), 0xFFFFu);
		EXPECT_EQ(cycles, 33u);
	}

	// ---- single instruction words ---------------------------------------------------------------

	u32 Word(u32 opcode, u32 it, u32 is, u32 imm = 0)
	{
		// Nothing is masked, so imm must not overlap the other fields unless a row means it to. An
		// it of 0x13 sets bit 20 besides it = 3, which one row relies on.
		return opcode << 25 | it << 16 | is << 11 | imm;
	}

	TEST_F(VULowerTest, FlagTestsReadTheCommittedFlagsAndIntegerImmediatesUseTheirHighBits)
	{
		struct Row
		{
			const char* what;
			u32 code;
			// Loaded into the committed flag registers, the ones the operations are expected to
			// read.
			u32 status, mac, clip;
			u32 vi2;
			// The register to compare, not always the word's it field: the clip tests FCAND, FCOR
			// and FCEQ write vi01, as their immediate occupies the it bits.
			int written;
			u32 want;
		};
		// Immediates with split fields are built by hand. In the ISUBIU row 8 << 21 supplies
		// 0x4000 and the low bits 6, so 5 - 0x4006 = -0x4001, which is 0xBFFF in 16 bits.
		const Row rows[] = {
			{"FCAND hit", Word(18, 0, 0, 0xF00), 0, 0, 0xABC, 0, 1, 1},
			{"FCAND miss", Word(18, 0, 0, 0x003), 0, 0, 0xABC, 0, 1, 0},
			{"FCOR all ones", Word(19, 0, 0, 0xFFF), 0, 0, 0xFFF000, 0, 1, 1},
			{"FCOR one bit short", (19u << 25) | 0xFFE, 0, 0, 0xFFF000, 0, 1, 0},
			{"FCEQ differs", (16u << 25) | 0xABD, 0, 0, 0xABC, 0, 1, 0},
			{"FCGET", Word(28, 3, 0), 0, 0, 0xABCDEF, 0, 3, 0xDEF},
			{"FSEQ equal", Word(20, 3, 0, 0x0C1), 0x0C1, 0, 0, 0, 3, 1},
			{"FSEQ with imm12 bit 11 from bit 21", Word(20, 3, 0) | 1u << 21, 0x800, 0, 0, 0, 3, 1},
			{"FSEQ differs", Word(20, 3, 0, 0x0C1), 0x1C1, 0, 0, 0, 3, 0},
			{"FSAND", Word(22, 3, 0, 0x001) | 1u << 21, 0xFC3, 0, 0, 0, 3, 0x801},
			{"FSOR", Word(23, 3, 0, 0x100) | 1u << 21, 0x00F, 0, 0, 0, 3, 0x90F},
			{"FMEQ equal", Word(24, 3, 2), 0, 0x1234, 0, 0x1234, 3, 1},
			{"FMEQ differs", Word(24, 3, 2), 0, 0x1234, 0, 0x1235, 3, 0},
			{"FMAND", Word(26, 3, 2), 0, 0x00F0, 0, 0x0FF0, 3, 0x00F0},
			{"FMOR", Word(27, 3, 2), 0, 0x000F, 0, 0xF000, 3, 0xF00F},
			{"FSAND to vi00 writes nothing", Word(22, 0, 0, 0x7FF), 0xFFF, 0, 0, 0, 0, 0},
			{"ISUBIU with imm15 bits 14-11 from bits 24-21", Word(9, 3, 2, 0x006) | 8u << 21, 0, 0, 0, 5, 3, 0xBFFF},
			{"IADDIU wraps at 16 bits", Word(8, 3, 2, 1), 0, 0, 0, 0xFFFF, 3, 0},
			{"bit 20 is not part of it", Word(28, 0x13, 0), 0, 0, 0xABC, 0, 3, 0xABC},
			{"opcode 25, between FMEQ and FMAND, is unknown and writes nothing", Word(25, 3, 2), 0, 0xFFFF, 0, 0xFFFF, 3, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			VURegs& vu = vuRegs[1];
			Vi(1, VUReg::STATUS) = row.status;
			Vi(1, VUReg::MAC) = row.mac;
			Vi(1, VUReg::CLIP) = row.clip;
			vu.status = vu.mac = vu.clip = 0x5A5A; // the working flags are not what the tests read
			Vi(1, 2) = row.vi2;
			// The table functions take no argument and decode this field, so it has to be set
			// before the call.
			vu.code = row.code;
			// Through the lower table, so each row also pins its operation's opcode.
			VU1_LOWER_OPCODE[row.code >> 25]();
			EXPECT_EQ(Vi(1, row.written), row.want);
		}
	}

	TEST_F(VULowerTest, ConditionalBranchesCompareSixteenBitsAndTargetsWrapInTheUnitsMicroMemory)
	{
		struct Row
		{
			const char* what;
			int unit;
			u32 opcode;
			u32 vi1, vi2;
			u32 tpc;
			// Counted in pairs of 8 bytes from tpc, which is a byte address: 0x100 + 2 x 8 =
			// 0x110. On VU0, 0xFF8 + 8 = 0x1000 wraps to 0; VU1 wraps at 0x4000.
			s32 offset;
			bool taken;
			// Compared for taken rows only; the 0 in the others is a filler.
			u32 target;
			u32 held_reg = 0; // 0: no hold active
			u32 held_value = 0;
		};
		// In the hold rows the held value reverses or would alter the outcome: IBEQ has 5 against
		// 7 but reads the held 7 and is taken, while JR goes to 4 x 8 = 0x20 and not to 9 x 8 =
		// 0x48.
		const Row rows[] = {
			{"IBLTZ of 0x8000", 1, 44, 0x8000, 0, 0x100, 2, true, 0x110},
			{"IBLTZ of 0x7FFF", 1, 44, 0x7FFF, 0, 0x100, 2, false, 0},
			{"IBGTZ of 1", 1, 45, 1, 0, 0x100, 2, true, 0x110},
			{"IBGTZ of 0", 1, 45, 0, 0, 0x100, 2, false, 0},
			{"IBLEZ of 0", 1, 46, 0, 0, 0x100, -2, true, 0xF0},
			{"IBLEZ of 0xFFFF", 1, 46, 0xFFFF, 0, 0x100, -2, true, 0xF0},
			{"IBLEZ of 1", 1, 46, 1, 0, 0x100, -2, false, 0},
			{"IBGEZ of 0", 1, 47, 0, 0, 0x100, 1, true, 0x108},
			{"IBGEZ of 0xFFFF", 1, 47, 0xFFFF, 0, 0x100, 1, false, 0},
			{"IBEQ on the low halves", 1, 40, 0x10005, 0x20005, 0x100, 1, true, 0x108},
			{"IBNE equal", 1, 41, 7, 7, 0x100, 1, false, 0},
			{"IBNE differ", 1, 41, 7, 8, 0x100, 1, true, 0x108},
			{"VU0 target past the end wraps to 0", 0, 40, 0, 0, 0xFF8, 1, true, 0},
			{"VU0 target before 0 wraps to the end", 0, 40, 0, 0, 0, -1, true, 0xFF8},
			{"VU1 target past the end wraps to 0", 1, 40, 0, 0, 0x3FF8, 1, true, 0},
			{"VU1 target before 0 wraps to the end", 1, 40, 0, 0, 0, -1, true, 0x3FF8},
			// A hold on is: the one-register forms and IBEQ read the value from before the IADDIU.
			{"IBGTZ reads a held is", 1, 45, 1, 0, 0x100, 2, false, 0, 1, 0},
			{"IBEQ reads a held is", 1, 40, 5, 7, 0x100, 1, true, 0x108, 1, 7},
			{"a hold on another register is not read", 1, 45, 1, 0, 0x100, 2, true, 0x110, 3, 0},
			{"JR reads the register itself, not the hold", 1, 36, 4, 0, 0x100, 0, true, 0x20, 1, 9},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			VURegs& vu = vuRegs[row.unit];
			Vi(row.unit, 1) = row.vi1;
			Vi(row.unit, 2) = row.vi2;
			Vi(row.unit, VUReg::TPC) = row.tpc;
			// The hold is set up directly, since a single dispatched word has no earlier pair to
			// create it.
			vu.viHoldSteps = row.held_reg != 0 ? 1 : 0;
			vu.viHeldReg = row.held_reg;
			vu.viHeldValue = row.held_value;
			// it = vi2, is = vi1: the one-register forms read is.
			vu.code = Word(row.opcode, 2, 1, static_cast<u32>(row.offset) & 0x7FF);
			(row.unit == 0 ? VU0_LOWER_OPCODE : VU1_LOWER_OPCODE)[row.opcode]();
			// The operation arms the branch instead of jumping at once, because the delay slot
			// still has to run. A branch not taken leaves the countdown at 0.
			EXPECT_EQ(vu.branchCountdown, row.taken ? 2 : 0);
			if (row.taken)
			{
				EXPECT_EQ(vu.branchTarget, row.target);
			}
		}
	}
} // namespace
