// The register-usage records: the fields each family and instruction reports on both units, the
// record tables walked beside the opcode tables, and a unit's step timing and flags following the
// records of its upper operations.
#include "tests/support/vu_asm/vu_asm.h"
#include "tests/support/vu_registers_fixture.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{
	// These are u32 for building words, yet they may initialise the u8 members of Expected inside
	// braces, because they are constants whose values fit.
	constexpr u32 X = 8, Y = 4, Z = 2, W = 1, XYZW = 15;
	constexpr u32 kVf00Marker = 1u << 24;
	// Bits of the VI sets above the sixteen integer registers, which rows write as 1u << n.
	constexpr u32 kAcc = 1u << 19, kI = 1u << 21, kQ = 1u << 22, kStatus = 1u << 16, kMac = 1u << 17, kClip = 1u << 18;
	// Repeated over a 32-bit count this is a negative number, so it cannot be mistaken for the 0
	// or 4 cycles that rows expect.
	constexpr u8 kSentinel = 0xA5;

	// For the first-level operations, whose low six bits are the opcode itself. The MULx row gives
	// 0xE << 21 | 2 << 16 | 1 << 11 | 3 << 6 | 0x18 = 0x01C208D8.
	u32 Upper(u32 opcode, u32 dest, u32 fd, u32 fs, u32 ft)
	{
		return opcode | fd << 6 | fs << 11 | ft << 16 | dest << 21;
	}
	// A lower word: `t` goes to bits 20-16 (ft or it), `s` to bits 15-11 (fs or is).
	u32 Lower(u32 opcode, u32 dest, u32 t, u32 s)
	{
		return opcode << 25 | dest << 21 | t << 16 | s << 11;
	}

	// Except for cycles, every member names a value the record must hold. A mask is compared only
	// when its register number is not 0, so the masks beside a 0 are placeholders.
	struct Expected
	{
		u8 pipe;
		u8 written, written_mask;
		u8 read0, read0_mask;
		u8 read1, read1_mask;
		u32 vi_written, vi_read;
		std::optional<s32> cycles; // nullopt: the record leaves the count alone
	};

	struct Row
	{
		const char* what;
		u32 code;
		// Either both are set or both are null, as Fill() looks at vu0 alone to decide for the two
		// units.
		VURegsOp vu0, vu1; // null: through the upper record table
		Expected want;
	};

	_VURegsNum Fill(int unit, const Row& row)
	{
		_VURegsNum r;
		std::memset(static_cast<void*>(&r), kSentinel, sizeof(r));
		// The record functions are given no instruction word, so they find it here; it has to be
		// in place before the call.
		vuRegs[unit].code = row.code;
		// A row with functions calls them directly and says nothing about where they sit in the
		// lower table. VU_CHECK_LOWER, at the end of the tree test, covers that.
		if (row.vu0)
			(unit == 0 ? row.vu0 : row.vu1)(&r);
		else
			(unit == 0 ? VU0regs_UPPER_OPCODE : VU1regs_UPPER_OPCODE)[row.code & 0x3F](&r);
		return r;
	}

// Expands to two initialisers, filling vu0 and vu1 of a Row at once.
#define LOWER(name) VU0regsMI_##name, VU1regsMI_##name

	TEST(VURecords, EachFamilyAndInstructionReportsWhatItReadsAndWrites)
	{
		const std::nullopt_t none = std::nullopt;
		// A broadcast source is component opcode & 3, reported as 8 >> that: 0x18 gives X, 0x16
		// gives Z, 0x0B gives W. Several rows put numbers into fields the instruction does not
		// use, such as the 1 and 2 of B or the 3 of IBLTZ, to show that they are not reported.
		// FCEQ, FCAND and FCOR report vi01 although their t field is 0.
		const Row rows[] = {
			{"MULx vf3.xyz, vf1, vf2x", Upper(0x18, X | Y | Z, 3, 1, 2), nullptr, nullptr, {1, 3, 0xE, 1, 0xE, 2, X, 0, 0, none}},
			{"MINIz: the broadcast mask", Upper(0x16, Y | W, 4, 5, 6), nullptr, nullptr,
				{1, 4, Y | W, 5, Y | W, 6, Z, 0, 0, none}},
			{"MADDw: the accumulator", Upper(0x0B, X, 3, 1, 2), nullptr, nullptr, {1, 3, X, 1, X, 2, W, 0, kAcc, none}},
			{"ADDq: Q and no second source", Upper(0x20, XYZW, 3, 1, 2), nullptr, nullptr,
				{1, 3, XYZW, 1, XYZW, 0, 0, 0, kQ, none}},
			{"MADDq: Q and the accumulator", Upper(0x21, XYZW, 3, 1, 2), nullptr, nullptr,
				{1, 3, XYZW, 1, XYZW, 0, 0, 0, kQ | kAcc, none}},
			{"MAXi: I", Upper(0x1D, Z, 3, 1, 2), nullptr, nullptr, {1, 3, Z, 1, Z, 0, 0, 0, kI, none}},
			{"MSUBi: I and the accumulator", Upper(0x27, Z, 3, 1, 2), nullptr, nullptr,
				{1, 3, Z, 1, Z, 0, 0, 0, kI | kAcc, none}},
			{"SUB: ft with the destination mask", Upper(0x2C, Y | W, 3, 1, 2), nullptr, nullptr,
				{1, 3, Y | W, 1, Y | W, 2, Y | W, 0, 0, none}},
			{"MSUB: the accumulator", Upper(0x2D, X, 3, 1, 2), nullptr, nullptr, {1, 3, X, 1, X, 2, X, 0, kAcc, none}},
			{"OPMSUB: xyz whatever the mask", Upper(0x2E, X, 3, 1, 2), nullptr, nullptr,
				{1, 3, 0xE, 1, 0xE, 2, 0xE, 0, kAcc, none}},
			{"ADD to VF00 reports nothing written", Upper(0x28, XYZW, 0, 1, 2), nullptr, nullptr,
				{1, 0, 0, 1, XYZW, 2, XYZW, 0, 0, none}},
			{"LQ.xw vf5, (vi4)", Lower(0, X | W, 5, 4), LOWER(LQ), {1, 5, X | W, 0, 0, 0, 0, 0, 1u << 4, none}},
			{"SQ.yz vf6, (vi7)", Lower(1, Y | Z, 7, 6), LOWER(SQ), {1, 0, 0, 6, Y | Z, 0, 0, 0, 1u << 7, none}},
			{"ILW to vi00 still reports vi00 and 4 cycles", Lower(4, X, 0, 2), LOWER(ILW),
				{4, 0, 0, 0, 0, 0, 0, 1u << 0, 1u << 2, 4}},
			{"ISW", Lower(5, X, 3, 2), LOWER(ISW), {4, 0, 0, 0, 0, 0, 0, 0, 1u << 2 | 1u << 3, 0}},
			{"IADDIU to vi00", Lower(8, 0, 0, 5), LOWER(IADDIU), {4, 0, 0, 0, 0, 0, 0, 1u << 0, 1u << 5, 0}},
			{"ISUBIU", Lower(9, 0, 9, 1), LOWER(ISUBIU), {4, 0, 0, 0, 0, 0, 0, 1u << 9, 1u << 1, 0}},
			{"FCEQ", Lower(16, 0, 0, 0), LOWER(FCEQ), {1, 0, 0, 0, 0, 0, 0, 1u << 1, kClip, none}},
			{"FCAND", Lower(18, 0, 0, 0), LOWER(FCAND), {1, 0, 0, 0, 0, 0, 0, 1u << 1, kClip, none}},
			{"FCOR", Lower(19, 0, 0, 0), LOWER(FCOR), {1, 0, 0, 0, 0, 0, 0, 1u << 1, kClip, none}},
			{"FCSET", Lower(17, 0, 0, 0), LOWER(FCSET), {1, 0, 0, 0, 0, 0, 0, kClip, 0, none}},
			{"FSEQ", Lower(20, 0, 2, 0), LOWER(FSEQ), {1, 0, 0, 0, 0, 0, 0, 1u << 2, kStatus, none}},
			{"FSAND", Lower(22, 0, 2, 0), LOWER(FSAND), {1, 0, 0, 0, 0, 0, 0, 1u << 2, kStatus, none}},
			{"FSOR", Lower(23, 0, 2, 0), LOWER(FSOR), {1, 0, 0, 0, 0, 0, 0, 1u << 2, kStatus, none}},
			{"FSSET", Lower(21, 0, 0, 0), LOWER(FSSET), {1, 0, 0, 0, 0, 0, 0, kStatus, 0, none}},
			{"FMEQ", Lower(24, 0, 3, 4), LOWER(FMEQ), {1, 0, 0, 0, 0, 0, 0, 1u << 3, 1u << 4 | kMac, none}},
			{"FMAND", Lower(26, 0, 3, 4), LOWER(FMAND), {1, 0, 0, 0, 0, 0, 0, 1u << 3, 1u << 4 | kMac, none}},
			{"FMOR", Lower(27, 0, 3, 4), LOWER(FMOR), {1, 0, 0, 0, 0, 0, 0, 1u << 3, 1u << 4 | kMac, none}},
			{"FCGET", Lower(28, 0, 5, 0), LOWER(FCGET), {1, 0, 0, 0, 0, 0, 0, 1u << 5, kClip, none}},
			{"B", Lower(32, 0, 1, 2), LOWER(B), {5, 0, 0, 0, 0, 0, 0, 0, 0, none}},
			{"BAL", Lower(33, 0, 6, 2), LOWER(BAL), {5, 0, 0, 0, 0, 0, 0, 1u << 6, 0, none}},
			{"JR", Lower(36, 0, 1, 7), LOWER(JR), {5, 0, 0, 0, 0, 0, 0, 0, 1u << 7, none}},
			{"JALR", Lower(37, 0, 1, 2), LOWER(JALR), {5, 0, 0, 0, 0, 0, 0, 1u << 1, 1u << 2, none}},
			{"IBEQ", Lower(40, 0, 3, 4), LOWER(IBEQ), {5, 0, 0, 0, 0, 0, 0, 0, 1u << 3 | 1u << 4, none}},
			{"IBNE", Lower(41, 0, 3, 4), LOWER(IBNE), {5, 0, 0, 0, 0, 0, 0, 0, 1u << 3 | 1u << 4, none}},
			{"IBLTZ", Lower(44, 0, 3, 5), LOWER(IBLTZ), {5, 0, 0, 0, 0, 0, 0, 0, 1u << 5, none}},
			{"IBGTZ", Lower(45, 0, 3, 5), LOWER(IBGTZ), {5, 0, 0, 0, 0, 0, 0, 0, 1u << 5, none}},
			{"IBLEZ", Lower(46, 0, 3, 5), LOWER(IBLEZ), {5, 0, 0, 0, 0, 0, 0, 0, 1u << 5, none}},
			{"IBGEZ", Lower(47, 0, 3, 5), LOWER(IBGEZ), {5, 0, 0, 0, 0, 0, 0, 0, 1u << 5, none}},
		};
		for (const Row& row : rows)
		{
			for (int unit = 0; unit < 2; unit++)
			{
				SCOPED_TRACE(testing::Message() << "VU" << unit << ": " << row.what);
				const _VURegsNum r = Fill(unit, row);
				const Expected& e = row.want;
				EXPECT_EQ(r.pipe, e.pipe);
				EXPECT_EQ(r.VFwrite, e.written);
				// With register 0 the row makes no statement about the mask, so whatever the
				// record holds there is accepted.
				if (e.written)
				{
					EXPECT_EQ(r.VFwxyzw, e.written_mask);
				}
				EXPECT_EQ(r.VFread0, e.read0);
				if (e.read0)
				{
					EXPECT_EQ(r.VFr0xyzw, e.read0_mask);
				}
				EXPECT_EQ(r.VFread1, e.read1);
				if (e.read1)
				{
					EXPECT_EQ(r.VFr1xyzw, e.read1_mask);
				}
				EXPECT_EQ(r.VIwrite, e.vi_written);
				// The VF00 marker is removed before comparing, so the rows list only the real
				// integer and special registers.
				EXPECT_EQ(r.VIread & ~kVf00Marker, e.vi_read);
				s32 untouched;
				std::memset(&untouched, kSentinel, sizeof(untouched));
				// nullopt requires the sentinel to survive, while 0 requires the record to write a
				// zero: LQ must leave the count alone, ISW must clear it.
				EXPECT_EQ(r.cycles, e.cycles.value_or(untouched));
			}
		}
	}

	// ---- the table trees ------------------------------------------------------------------------

	// A second-level dispatcher with its table and their record twins.
	struct Dispatcher
	{
		// op and regs are the functions as they stand in a parent table; ops and records are the
		// tables they lead to, size entries each. The pointers own nothing and refer to the global
		// tables.
		VUOp op;
		VURegsOp regs;
		const VUOp* ops;
		const VURegsOp* records;
		size_t size;
	};

	// N is deduced from both arrays, so an operation table and a record table of different lengths
	// do not compile.
	template <size_t N>
	Dispatcher D(VUOp op, VURegsOp regs, const std::array<VUOp, N>& ops, const std::array<VURegsOp, N>& records)
	{
		return {op, regs, ops.data(), records.data(), N};
	}

	// Each unit has functions of its own, so a walk must be given the list of its own unit. A
	// dispatcher absent from the list would be counted as an ordinary instruction, and the table
	// behind it would not be visited.
	std::vector<Dispatcher> Dispatchers(int unit)
	{
		if (unit == 0)
			return {D(VU0_UPPER_FD_00, VU0regs_UPPER_FD_00, VU0_UPPER_FD_00_TABLE, VU0regs_UPPER_FD_00_TABLE),
				D(VU0_UPPER_FD_01, VU0regs_UPPER_FD_01, VU0_UPPER_FD_01_TABLE, VU0regs_UPPER_FD_01_TABLE),
				D(VU0_UPPER_FD_10, VU0regs_UPPER_FD_10, VU0_UPPER_FD_10_TABLE, VU0regs_UPPER_FD_10_TABLE),
				D(VU0_UPPER_FD_11, VU0regs_UPPER_FD_11, VU0_UPPER_FD_11_TABLE, VU0regs_UPPER_FD_11_TABLE),
				D(VU0LowerOP, VU0regsLowerOP, VU0LowerOP_TABLE, VU0regsLowerOP_TABLE),
				D(VU0LowerOP_T3_00, VU0regsLowerOP_T3_00, VU0LowerOP_T3_00_TABLE, VU0regsLowerOP_T3_00_TABLE),
				D(VU0LowerOP_T3_01, VU0regsLowerOP_T3_01, VU0LowerOP_T3_01_TABLE, VU0regsLowerOP_T3_01_TABLE),
				D(VU0LowerOP_T3_10, VU0regsLowerOP_T3_10, VU0LowerOP_T3_10_TABLE, VU0regsLowerOP_T3_10_TABLE),
				D(VU0LowerOP_T3_11, VU0regsLowerOP_T3_11, VU0LowerOP_T3_11_TABLE, VU0regsLowerOP_T3_11_TABLE)};
		return {D(VU1_UPPER_FD_00, VU1regs_UPPER_FD_00, VU1_UPPER_FD_00_TABLE, VU1regs_UPPER_FD_00_TABLE),
			D(VU1_UPPER_FD_01, VU1regs_UPPER_FD_01, VU1_UPPER_FD_01_TABLE, VU1regs_UPPER_FD_01_TABLE),
			D(VU1_UPPER_FD_10, VU1regs_UPPER_FD_10, VU1_UPPER_FD_10_TABLE, VU1regs_UPPER_FD_10_TABLE),
			D(VU1_UPPER_FD_11, VU1regs_UPPER_FD_11, VU1_UPPER_FD_11_TABLE, VU1regs_UPPER_FD_11_TABLE),
			D(VU1LowerOP, VU1regsLowerOP, VU1LowerOP_TABLE, VU1regsLowerOP_TABLE),
			D(VU1LowerOP_T3_00, VU1regsLowerOP_T3_00, VU1LowerOP_T3_00_TABLE, VU1regsLowerOP_T3_00_TABLE),
			D(VU1LowerOP_T3_01, VU1regsLowerOP_T3_01, VU1LowerOP_T3_01_TABLE, VU1regsLowerOP_T3_01_TABLE),
			D(VU1LowerOP_T3_10, VU1regsLowerOP_T3_10, VU1LowerOP_T3_10_TABLE, VU1regsLowerOP_T3_10_TABLE),
			D(VU1LowerOP_T3_11, VU1regsLowerOP_T3_11, VU1LowerOP_T3_11_TABLE, VU1regsLowerOP_T3_11_TABLE)};
	}

	// Walks the opcode tree and the record tree side by side.
	struct TreeWalk
	{
		std::vector<Dispatcher> dispatchers;
		VUOp unknown;
		VURegsOp regs_unknown;
		// Paths of indices from the root, such as lower.64.60.12 for MOVE: the first-level entry,
		// the funct, then the slot.
		std::vector<std::string> mismatched;
		std::vector<std::string> known; // the leaves that are not the unknown operation

		// Descends through a dispatcher and records a path only at a leaf, so dispatchers are not
		// part of the count. The recursion ends because no table contains the dispatcher that
		// leads to it.
		void Level(const std::string& path, const VUOp* ops, const VURegsOp* records, size_t size)
		{
			for (size_t i = 0; i < size; i++)
			{
				const std::string at = path + "." + std::to_string(i);
				const auto by_op =
					std::find_if(dispatchers.begin(), dispatchers.end(), [&](const Dispatcher& d) { return d.op == ops[i]; });
				const auto by_record = std::find_if(
					dispatchers.begin(), dispatchers.end(), [&](const Dispatcher& d) { return d.regs == records[i]; });
				// The two iterators are equal when both sides hold the same dispatcher, or when
				// neither holds one and both are end(). After this check by_op stands for both
				// sides.
				if (by_op != by_record)
				{
					mismatched.push_back(at + " (a dispatcher on one side only)");
					continue;
				}
				if (by_op != dispatchers.end())
				{
					Level(at, by_op->ops, by_op->records, by_op->size);
					continue;
				}
				// True when exactly one of the two sides is unknown. Two known entries pass even
				// if they belong to different instructions; the macro checks after the walk
				// compare the identities.
				if ((ops[i] == unknown) != (records[i] == regs_unknown))
					mismatched.push_back(at);
				if (ops[i] != unknown)
					known.push_back(at);
			}
		}
	};

	TEST(VURecords, TheRecordTreesHaveTheUnknownRecordExactlyWhereTheOpcodeTreesHaveTheUnknownOperation)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(testing::Message() << "VU" << unit);
			TreeWalk walk{
				Dispatchers(unit), unit == 0 ? VU0unknown : VU1unknown, unit == 0 ? VU0regsunknown : VU1regsunknown, {}, {}};
			if (unit == 0)
			{
				// The sizes follow from the index: six opcode bits for the upper table, seven for
				// the lower one.
				walk.Level("upper", VU0_UPPER_OPCODE.data(), VU0regs_UPPER_OPCODE.data(), 64);
				walk.Level("lower", VU0_LOWER_OPCODE.data(), VU0regs_LOWER_OPCODE.data(), 128);
			}
			else
			{
				walk.Level("upper", VU1_UPPER_OPCODE.data(), VU1regs_UPPER_OPCODE.data(), 64);
				walk.Level("lower", VU1_LOWER_OPCODE.data(), VU1regs_LOWER_OPCODE.data(), 128);
			}
			// The message is evaluated only when the expectation fails, so front() is not called
			// on an empty list.
			EXPECT_TRUE(walk.mismatched.empty()) << walk.mismatched.front();
			// The 48 FMAC operations, the 46 accumulator, conversion and clip operations, the NOP, the 28
			// lower operations LQ ... IBGEZ and the 41 of LowerOP and the T3 tables, on both units.
			EXPECT_EQ(walk.known.size(), 164u);
		}
		// Each FMAC operation has its own record beside it.
#define VU_CHECK_RECORD(opcode, name)                                                                                            \
	EXPECT_EQ(VU0regs_UPPER_OPCODE[opcode], VU0regsMI_##name) << #name;                                                          \
	EXPECT_EQ(VU1regs_UPPER_OPCODE[opcode], VU1regsMI_##name) << #name;
		// Swapped records of two known instructions would pass the walk, so each opcode is
		// compared with its function by name. The operation lists expand the macro once for each
		// opcode and name.
		VU_UPPER_FD_OPS(VU_CHECK_RECORD)
#undef VU_CHECK_RECORD
#define VU_CHECK_LOWER(opcode, name)                                                                                             \
	EXPECT_EQ(VU0_LOWER_OPCODE[opcode], VU0MI_##name) << #name;                                                                  \
	EXPECT_EQ(VU1_LOWER_OPCODE[opcode], VU1MI_##name) << #name;                                                                  \
	EXPECT_EQ(VU0regs_LOWER_OPCODE[opcode], VU0regsMI_##name) << #name;                                                          \
	EXPECT_EQ(VU1regs_LOWER_OPCODE[opcode], VU1regsMI_##name) << #name;
		VU_LOWER_FIRST_HALF_OPS(VU_CHECK_LOWER)
#undef VU_CHECK_LOWER
	}

	// ---- the step loop reads the records ---------------------------------------------------------

	class VURecordsInTheStepLoop : public testing::Test
	{
	protected:
		void SetUp() override
		{
			HwTest::ResetMachine();
			quorel::testing::StartVuInterpreters();
			// RunVu1() subtracts the same 1000 from VU1's cycle, so the two numbers have to change
			// together.
			cpuRegs.cycleCount = 1000;
		}
		void TearDown() override { CpuVU0 = CpuVU1 = nullptr; }

		// Cycles VU1 took for the program, to the end of its flush.
		u64 RunVu1(const std::string& program)
		{
			// A test calls this several times, and each program must start from a fresh machine
			// for the cycle counts to be comparable.
			SetUp();
			vutest::place(vuRegs[1].microMem, 0, vutest::assemble(program));
			vu1ExecMicro(0);
			// VU1's running bit lives in VU0's VPU_STAT register. It must be clear here, as the
			// count below is meaningful only for a finished program.
			EXPECT_EQ(vuRegs[0].VI[VUReg::VPU_STAT].UL & VUStat::VU1_RUNNING, 0u);
			return vuRegs[1].cycle - 1000;
		}
	};

	TEST_F(VURecordsInTheStepLoop, AReaderOfAnFmacResultWaitsForItsComponentsOnly)
	{
		// The programs have the same length and the same ending, so their start and flush costs
		// cancel out. The second pair normally starts one cycle after the first; waiting for vf1x
		// moves it to the fourth, a difference of 4 - 1 = 3. Reading y of the same register does
		// not wait.
		const u64 reads_x = RunVu1("add.x vf1, vf2, vf3\nadd.x vf4, vf1, vf2\nnop !e\nnop");
		const u64 reads_y = RunVu1("add.x vf1, vf2, vf3\nadd.y vf4, vf1, vf2\nnop !e\nnop");
		const u64 reads_vf00 = RunVu1("add.x vf0, vf2, vf3\nadd.x vf4, vf0, vf2\nnop !e\nnop");
		EXPECT_EQ(reads_x - reads_y, 3u) << "the second pair starts four cycles after the first";
		EXPECT_EQ(reads_vf00, reads_y) << "VF00 is never waited for";
	}

	TEST_F(VURecordsInTheStepLoop, FmacFlagsAreCommittedThroughThePipeline)
	{
		// The program is two pairs long, shorter than the four-cycle latency, so the flags reach
		// MAC and STATUS through the flush at its end. The returned cycle count is not needed
		// here.
		RunVu1("sub.xyzw vf1, vf2, vf2 !e\nnop");
		EXPECT_EQ(vuRegs[1].VI[VUReg::MAC].UL, 0x000Fu) << "four zero results";
		EXPECT_EQ(vuRegs[1].VI[VUReg::STATUS].UL, 0x041u) << "zero and its sticky bit";
	}
} // namespace
