// The EE's floating-point unit over assembled programs: results and FCR31 bit for bit for every
// arithmetic operation with the unit's conditioning of zeros, denormals, infinities, NaNs and the
// largest values; the single rounding of the accumulating multiply-adds against the two roundings
// of MADD.S and MSUB.S; the moves, the control registers, loads and stores, and the branches on the
// condition bit.
#include "tests/wexlo/emu/EE/EEProgramHarness.h"

#include "EEPrograms.h"
#include "tests/common/log_capture.h"
#include "platform/fp_control.h"

#include <gtest/gtest.h>

#include <string>

using namespace EETest;
namespace P = EEPrograms::fpu;

namespace
{
	// Patterns.
	constexpr u32 kZero = 0x00000000, kNegZero = 0x80000000;
	// The negative constants here are the positive ones with bit 31 set, so a row can check the
	// sign apart from the magnitude. Pattern 1 is the smallest denormal, 2^-149, which a
	// conditioned operand turns into a zero of the same sign.
	constexpr u32 kDenormal = 0x00000001, kNegDenormal = 0x80000001;
	constexpr u32 kInf = 0x7F800000, kNegInf = 0xFF800000;
	constexpr u32 kNaN = 0x7FC00000, kNegNaN = 0xFFC00000;
	// The largest finite value is the pattern just below infinity: 0x7F800000 - 1. Conditioning
	// replaces infinities and NaNs with it, keeping the sign.
	constexpr u32 kMax = 0x7F7FFFFF, kNegMax = 0xFF7FFFFF;
	constexpr u32 kOne = 0x3F800000, kNegOne = 0xBF800000;
	constexpr u32 kTwo = 0x40000000, kNegTwo = 0xC0000000;
	constexpr u32 kThree = 0x40400000, kFour = 0x40800000, kNegFour = 0xC0800000;
	constexpr u32 kHalf = 0x3F000000, kQuarter = 0x3E800000;
	// 1e-30 and 1e-10 are both normal numbers, but their product, 1e-40, lies below the smallest
	// normal (about 1.18e-38) and above zero. That makes it an underflow of the result rather than
	// of an operand.
	constexpr u32 k1em30 = 0x0DA24260, k1em10 = 0x2EDBE6FF;

	// FCR31 bits.
	constexpr u32 SU = 0x8, SO = 0x10, SD = 0x20, SI = 0x40;
	// The first four report on the latest operation and may be cleared by the next. Their S
	// counterparts above are sticky: an ADD that raises nothing drops O and U but leaves SO and
	// SU. C is the bit that comparisons write and the BC1 branches read.
	constexpr u32 U = 0x4000, O = 0x8000, D = 0x10000, I = 0x20000, C = 0x800000;

	// Selects the register RunRows reads the result from. Acc also makes it check that fd was left
	// alone.
	enum class Dest
	{
		Fd,
		Acc,
	};

	// Rows are filled by position, so the order of the fields is part of the tables below: a new
	// field in the middle would shift the values of every row.
	struct Row
	{
		const char* name;
		// Guest addresses of the assembled case; end is also where the pc must stand after the
		// run. The FPU macro supplies both.
		u32 start, end;
		u32 fs, ft, acc, fcr31_before;
		Dest dest;
		// Both are compared as whole words, so a stray flag or a wrong sign of zero fails the row.
		u32 result, fcr31_after;
	};

	class EEFpuTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			Load(P::kCode);
		}
		void TearDown() override
		{
			// Cpu and EmuConfig outlive the fixture, so a setting changed by one test, such as the
			// clamping options, would otherwise reach the next.
			Cpu = nullptr;
			EmuConfig = WexloConfig();
		}

		// Runs each row on freshly cleared registers, so rows don't depend on their order. A wrong
		// result or flag word is reported and the loop goes on; a run that fails or stops at the
		// wrong pc ends the table, because the registers then say nothing about the operation.
		static void RunRows(std::initializer_list<Row> rows)
		{
			for (const Row& r : rows)
			{
				SCOPED_TRACE(r.name);
				cop1Regs = {};
				// A marker for fd. Accumulator rows check that it survives, and comparison rows
				// name it as their expected result, which shows that a comparison writes no
				// register.
				cop1Regs.FPR[2] = 0xDEADBEEF;
				cop1Regs.FPR[4] = r.fs;
				cop1Regs.FPR[5] = r.ft;
				// SQRT.S's operand register as the cross tools encode it.
				cop1Regs.FPR[0] = r.ft;
				cop1Regs.ACC = r.acc;
				// Seeded after the clear above, so that a row can show which flags the operation
				// drops and which it leaves.
				cop1Regs.FCR[31] = r.fcr31_before;
				ASSERT_TRUE(RunCase(r.start, r.end));
				ASSERT_EQ(cpuRegs.pc, r.end);
				const u32 got = r.dest == Dest::Fd ? cop1Regs.FPR[2] : cop1Regs.ACC;
				EXPECT_EQ(got, r.result) << std::hex << "result 0x" << got;
				EXPECT_EQ(cop1Regs.FCR[31], r.fcr31_after) << std::hex << "FCR31 0x" << cop1Regs.FCR[31];
				if (r.dest == Dest::Acc)
				{
					EXPECT_EQ(cop1Regs.FPR[2], 0xDEADBEEFu) << "fd written by an accumulator operation";
				}
			}
		}
	};

// Expands to two arguments, the start and end of a case: FPU(add) gives P::fpu_add,
// P::fpu_add_end. It therefore fills two fields of a Row, or both parameters of RunCase.
#define FPU(op) P::fpu_##op, P::fpu_##op##_end

	// O and U judge the result, not the operands. 1 + infinity becomes 1 + max, which rounds back
	// to max without overflowing, so no flag is set, while max + max does overflow. Likewise a
	// denormal operand is flushed silently, but 1e-30 * 1e-10 raises U and SU.
	TEST_F(EEFpuTest, AddSubtractMultiplyConditionAndTest)
	{
		RunRows({
			{"ADD max + max saturates with O and SO", FPU(add), kMax, kMax, 0, 0, Dest::Fd, kMax, O | SO},
			{"ADD of infinity takes max, clears O and U", FPU(add), kOne, kInf, 0, O | U, Dest::Fd, kMax, 0},
			{"ADD of a denormal takes zero", FPU(add), kOne, kDenormal, 0, 0, Dest::Fd, kOne, 0},
			{"ADD of -denormal and -0 keeps the sign of zero", FPU(add), kNegDenormal, kNegZero, 0, 0, Dest::Fd, kNegZero, 0},
			{"ADD of -denormal and +0", FPU(add), kNegDenormal, kZero, 0, 0, Dest::Fd, kZero, 0},
			{"ADD of NaN takes max", FPU(add), kNaN, kOne, 0, 0, Dest::Fd, kMax, 0},
			{"ADD of -NaN takes -max", FPU(add), kNegOne, kNegNaN, 0, 0, Dest::Fd, kNegMax, 0},
			{"ADD of -infinity takes -max", FPU(add), kNegInf, kOne, 0, 0, Dest::Fd, kNegMax, 0},
			{"ADD keeps the sticky bits", FPU(add), kOne, kOne, 0, SO | SU, Dest::Fd, kTwo, SO | SU},
			{"SUB -max - max saturates to -max", FPU(sub), kNegMax, kMax, 0, 0, Dest::Fd, kNegMax, O | SO},
			{"SUB", FPU(sub), kThree, kOne, 0, 0, Dest::Fd, kTwo, 0},
			{"SUB of -max and -infinity gives zero", FPU(sub), kNegMax, kNegInf, 0, 0, Dest::Fd, kZero, 0},
			{"MUL to a denormal flushes with U and SU, clears O", FPU(mul), k1em30, k1em10, 0, O, Dest::Fd, kZero, U | SU},
			{"MUL of a denormal product keeps its sign", FPU(mul), k1em30 | 0x80000000, k1em10, 0, 0, Dest::Fd, kNegZero, U | SU},
			{"MUL of -denormal takes -0", FPU(mul), kNegDenormal, kTwo, 0, 0, Dest::Fd, kNegZero, 0},
			{"MUL max * 2 saturates", FPU(mul), kMax, kTwo, 0, 0, Dest::Fd, kMax, O | SO},
			{"MUL infinity * 0 is 0, not NaN", FPU(mul), kInf, kZero, 0, 0, Dest::Fd, kZero, 0},
			{"MUL -max * max saturates to -max", FPU(mul), kNegMax, kMax, 0, 0, Dest::Fd, kNegMax, O | SO},
			{"ADDA", FPU(adda), kMax, kMax, 0, 0, Dest::Acc, kMax, O | SO},
			{"SUBA", FPU(suba), kOne, kThree, 0, 0, Dest::Acc, kNegTwo, 0},
			{"MULA", FPU(mula), kTwo, kThree, 0, 0, Dest::Acc, 0x40C00000, 0},
			{"MULA to a denormal", FPU(mula), k1em30, k1em10, kOne, 0, Dest::Acc, kZero, U | SU},
		});
	}

	// With 2, 3 and an accumulator of 1, the add forms give 1 + 6 = 7 and the subtract forms 1 - 6
	// = -5. An accumulator of -infinity tells the pairs apart: MADD computes -max + 6, which
	// rounds to -max with no flag, while MADDA gets -infinity and saturates it to -max with O and
	// SO.
	TEST_F(EEFpuTest, MultiplyAddConditioning)
	{
		RunRows({
			{"MADD", FPU(madd), kTwo, kThree, kOne, 0, Dest::Fd, 0x40E00000, 0},
			{"MSUB", FPU(msub), kTwo, kThree, kOne, 0, Dest::Fd, 0xC0A00000, 0},
			// The product saturates without a flag; only the sum's test sets O.
			{"MADD of an infinite product and an infinite ACC", FPU(madd), kMax, kMax, kInf, 0, Dest::Fd, kMax, O | SO},
			// ACC infinity is conditioned to max for MADD, taken as it stands by MADDA.
			{"MADD conditions ACC", FPU(madd), kTwo, kThree, kNegInf, 0, Dest::Fd, kNegMax, 0},
			{"MADDA takes ACC unconditioned", FPU(madda), kTwo, kThree, kNegInf, 0, Dest::Acc, kNegMax, O | SO},
			{"MADDA leaves a NaN ACC a NaN", FPU(madda), kTwo, kThree, kNaN, 0, Dest::Acc, kNaN, 0},
			{"MADD with a NaN ACC takes max", FPU(madd), kTwo, kThree, kNaN, 0, Dest::Fd, kMax, 0},
			{"MADD flushes a denormal product without U", FPU(madd), k1em30, k1em10, kOne, 0, Dest::Fd, kOne, 0},
			{"MADDA", FPU(madda), kTwo, kThree, kOne, 0, Dest::Acc, 0x40E00000, 0},
			{"MSUBA", FPU(msuba), kTwo, kThree, kOne, 0, Dest::Acc, 0xC0A00000, 0},
			{"MSUBA of operands conditioned", FPU(msuba), kInf, kZero, kOne, 0, Dest::Acc, kOne, 0},
		});
	}

	// The clamping settings and the multiply game fix belong to the recompilers: the interpreter
	// conditions the same way under any of them.
	TEST_F(EEFpuTest, ConditioningIgnoresTheClampingSettings)
	{
		// Set after SetUp and put back by TearDown. The rows take one case of each kind of
		// conditioning: overflow, infinity, denormal and NaN operands, a NaN accumulator and a
		// zero divisor. The NaN row does raise O, since -NaN becomes -max and -max * 2 overflows.
		EmuConfig.Cpu.Recompiler.fpuOverflow = false;
		EmuConfig.Cpu.Recompiler.fpuExtraOverflow = true;
		EmuConfig.Cpu.Recompiler.fpuFullMode = true;
		EmuConfig.Gamefixes.FpuMulHack = true;
		RunRows({
			{"ADD max + max", FPU(add), kMax, kMax, 0, 0, Dest::Fd, kMax, O | SO},
			{"ADD of infinity", FPU(add), kOne, kInf, 0, 0, Dest::Fd, kMax, 0},
			{"MUL of a denormal", FPU(mul), kDenormal, kMax, 0, 0, Dest::Fd, kZero, 0},
			{"MUL infinity * 0", FPU(mul), kInf, kZero, 0, 0, Dest::Fd, kZero, 0},
			{"MUL of NaN", FPU(mul), kNegNaN, kTwo, 0, 0, Dest::Fd, kNegMax, O | SO},
			{"MADD of NaN ACC", FPU(madd), kTwo, kThree, kNaN, 0, Dest::Fd, kMax, 0},
			{"DIV by a denormal", FPU(div), kOne, kDenormal, 0, 0, Dest::Fd, kMax, D | SD},
		});
	}

	// Operands whose exact product needs more than 24 bits: MADD.S and MSUB.S round it before the
	// sum, MADDA.S and MSUBA.S round once. A build that fuses the former (or splits the latter) fails.
	TEST_F(EEFpuTest, AccumulatingFormsRoundOnceTheOthersTwice)
	{
		// The exact square is 1 + 2^-22 + 2^-46. Taking away the rounded square leaves 2^-46
		// (0x28800000) when fused and zero when rounded first. The second pair multiplies to 1 +
		// 2^-21 + 3 * 2^-46; after the 1 cancels, the tail is three quarters of a unit in the last
		// place, so the fused result rounds up to 0x35000001, while the separate product has
		// already lost it and gives 0x35000000.
		constexpr u32 kOnePlusUlp = 0x3F800001, kOnePlus3Ulp = 0x3F800003;
		constexpr u32 kRoundedSquare = 0x3F800002; // (1 + 2^-23)^2 rounded: 1 + 2^-22
		RunRows({
			{"MADDA fused", FPU(madda), kOnePlusUlp, kOnePlusUlp, kRoundedSquare | 0x80000000, 0, Dest::Acc, 0x28800000, 0},
			{"MADD separate", FPU(madd), kOnePlusUlp, kOnePlusUlp, kRoundedSquare | 0x80000000, 0, Dest::Fd, kZero, 0},
			{"MSUBA fused", FPU(msuba), kOnePlusUlp, kOnePlusUlp, kRoundedSquare, 0, Dest::Acc, 0xA8800000, 0},
			{"MSUB separate", FPU(msub), kOnePlusUlp, kOnePlusUlp, kRoundedSquare, 0, Dest::Fd, kZero, 0},
			{"MADDA fused, rounding up", FPU(madda), kOnePlusUlp, kOnePlus3Ulp, kNegOne, 0, Dest::Acc, 0x35000001, 0},
			{"MADD separate, rounding down", FPU(madd), kOnePlusUlp, kOnePlus3Ulp, kNegOne, 0, Dest::Fd, 0x35000000, 0},
			{"MSUBA fused, rounding up", FPU(msuba), kOnePlusUlp, kOnePlus3Ulp, kOne, 0, Dest::Acc, 0xB5000001, 0},
			{"MSUB separate, rounding down", FPU(msub), kOnePlusUlp, kOnePlus3Ulp, kOne, 0, Dest::Fd, 0xB5000000, 0},
		});
	}

	TEST_F(EEFpuTest, DivideAndSquareRootFlags)
	{
		RunRows({
			{"DIV 1 / 0", FPU(div), kOne, kZero, 0, 0, Dest::Fd, kMax, D | SD},
			{"DIV -1 / 0", FPU(div), kNegOne, kZero, 0, 0, Dest::Fd, kNegMax, D | SD},
			{"DIV 0 / 0", FPU(div), kZero, kZero, 0, 0, Dest::Fd, kMax, I | SI},
			{"DIV 0 / -0 takes the sign of both", FPU(div), kZero, kNegZero, 0, 0, Dest::Fd, kNegMax, I | SI},
			{"DIV 1 / -denormal divides by zero", FPU(div), kOne, kNegDenormal, 0, 0, Dest::Fd, kNegMax, D | SD},
			{"DIV denormal / 0 is 0 / 0", FPU(div), kDenormal, kZero, 0, 0, Dest::Fd, kMax, I | SI},
			{"DIV 1 / infinity flushes a denormal quotient", FPU(div), kOne, kInf, 0, 0, Dest::Fd, kZero, 0},
			{"DIV -1 / infinity keeps the sign", FPU(div), kNegOne, kInf, 0, 0, Dest::Fd, kNegZero, 0},
			{"DIV infinity / 2", FPU(div), kInf, kTwo, 0, 0, Dest::Fd, 0x7EFFFFFF, 0},
			{"DIV max / 0.5 saturates without a flag", FPU(div), kMax, kHalf, 0, 0, Dest::Fd, kMax, 0},
			{"DIV NaN / -1", FPU(div), kNaN, kNegOne, 0, 0, Dest::Fd, kNegMax, 0},
			{"DIV keeps every flag it does not set", FPU(div), 0x40C00000, kThree, 0, O | U | D | I | C, Dest::Fd, kTwo,
				O | U | D | I | C},
			{"SQRT of -4 is 2 with I and SI", FPU(sqrt), 0, kNegFour, 0, 0, Dest::Fd, kTwo, I | SI},
			{"SQRT of -0 is -0 and clears D and I", FPU(sqrt), 0, kNegZero, 0, D | I | SD | SI, Dest::Fd, kNegZero, SD | SI},
			{"SQRT of a -denormal is -0", FPU(sqrt), 0, kNegDenormal, 0, 0, Dest::Fd, kNegZero, 0},
			{"SQRT of 4", FPU(sqrt), 0, kFour, 0, D, Dest::Fd, kTwo, 0},
			{"SQRT of infinity is the root of max", FPU(sqrt), 0, kInf, 0, 0, Dest::Fd, 0x5F7FFFFF, 0},
			{"SQRT of -NaN", FPU(sqrt), 0, kNegNaN, 0, 0, Dest::Fd, 0x5F7FFFFF, I | SI},
			{"RSQRT 1 by 0", FPU(rsqrt), kOne, kZero, 0, 0, Dest::Fd, kMax, D | SD},
			{"RSQRT by -0 keeps its sign", FPU(rsqrt), kOne, kNegZero, 0, I, Dest::Fd, kNegMax, D | SD},
			{"RSQRT 1 by 4", FPU(rsqrt), kOne, kFour, 0, D | I, Dest::Fd, kHalf, 0},
			{"RSQRT by -4 uses 4 and sets I", FPU(rsqrt), kOne, kNegFour, 0, 0, Dest::Fd, kHalf, I | SI},
			{"RSQRT of infinity by 0.25 saturates without a flag", FPU(rsqrt), kInf, kQuarter, 0, 0, Dest::Fd, kMax, 0},
			{"RSQRT of a denormal is 0", FPU(rsqrt), kDenormal, kFour, 0, 0, Dest::Fd, kZero, 0},
			{"RSQRT of -1 by infinity", FPU(rsqrt), kNegOne, kInf, 0, 0, Dest::Fd, 0x9F800001, 0},
		});
	}

	// None of these condition their operands, so infinities, NaNs and denormals pass through
	// unchanged. MAX and MIN order the raw patterns, with the order reversed when both are
	// negative: -2 (0xC0000000) has a larger pattern than -1 (0xBF800000) yet is the smaller
	// value. All but MOV clear O and U.
	TEST_F(EEFpuTest, BitPatternOperations)
	{
		RunRows({
			{"ABS of -infinity is not conditioned", FPU(abs), kNegInf, 0, 0, O | U | SO, Dest::Fd, kInf, SO},
			{"ABS of -NaN", FPU(abs), kNegNaN, 0, 0, 0, Dest::Fd, kNaN, 0},
			{"NEG of NaN", FPU(neg), kNaN, 0, 0, O, Dest::Fd, kNegNaN, 0},
			{"NEG of 0", FPU(neg), kZero, 0, 0, 0, Dest::Fd, kNegZero, 0},
			{"MOV copies bits and flags stay", FPU(mov), kNegDenormal, 0, 0, O | U, Dest::Fd, kNegDenormal, O | U},
			{"MAX of -1 and -2", FPU(max), kNegOne, kNegTwo, 0, 0, Dest::Fd, kNegOne, 0},
			{"MAX of -2 and -1", FPU(max), kNegTwo, kNegOne, 0, O | U, Dest::Fd, kNegOne, 0},
			{"MAX of +0 and -0", FPU(max), kZero, kNegZero, 0, 0, Dest::Fd, kZero, 0},
			{"MAX of -0 and +0", FPU(max), kNegZero, kZero, 0, 0, Dest::Fd, kZero, 0},
			{"MAX of NaN and 1 compares patterns", FPU(max), kOne, kNaN, 0, 0, Dest::Fd, kNaN, 0},
			{"MAX of -1 and 1", FPU(max), kNegOne, kOne, 0, 0, Dest::Fd, kOne, 0},
			{"MIN of +0 and -0", FPU(min), kZero, kNegZero, 0, 0, Dest::Fd, kNegZero, 0},
			{"MIN of -0 and +0", FPU(min), kNegZero, kZero, 0, O, Dest::Fd, kNegZero, 0},
			{"MIN of -1 and -2", FPU(min), kNegOne, kNegTwo, 0, 0, Dest::Fd, kNegTwo, 0},
			{"MIN of -infinity and -max", FPU(min), kNegMax, kNegInf, 0, 0, Dest::Fd, kNegInf, 0},
		});
	}

	// Conditioning makes unlike patterns equal: infinity compares equal to max, and -denormal
	// equal to +0. It also gives NaN an order, so -NaN counts as -max and is less than -1. O, U
	// and the sticky bits must come through untouched.
	TEST_F(EEFpuTest, ComparisonsConditionTheirOperandsAndSetOnlyC)
	{
		RunRows({
			{"C.F clears C", FPU(c_f), kOne, kOne, 0, C | O | SO, Dest::Fd, 0xDEADBEEF, O | SO},
			{"C.EQ of infinity and max", FPU(c_eq), kInf, kMax, 0, O | U, Dest::Fd, 0xDEADBEEF, C | O | U},
			{"C.EQ of +0 and -denormal", FPU(c_eq), kZero, kNegDenormal, 0, 0, Dest::Fd, 0xDEADBEEF, C},
			{"C.EQ of 1 and 2 clears C", FPU(c_eq), kOne, kTwo, 0, C, Dest::Fd, 0xDEADBEEF, 0},
			{"C.LT of 1 and 2", FPU(c_lt), kOne, kTwo, 0, 0, Dest::Fd, 0xDEADBEEF, C},
			{"C.LT of 2 and 1 clears C", FPU(c_lt), kTwo, kOne, 0, C, Dest::Fd, 0xDEADBEEF, 0},
			{"C.LT of -NaN and -1", FPU(c_lt), kNegNaN, kNegOne, 0, 0, Dest::Fd, 0xDEADBEEF, C},
			{"C.LT of -0 and +0 is false", FPU(c_lt), kNegZero, kZero, 0, 0, Dest::Fd, 0xDEADBEEF, 0},
			{"C.LE of 2 and 2", FPU(c_le), kTwo, kTwo, 0, 0, Dest::Fd, 0xDEADBEEF, C},
			{"C.LE of 2 and 1 clears C", FPU(c_le), kTwo, kOne, 0, C, Dest::Fd, 0xDEADBEEF, 0},
		});
	}

	// To float, the value rounds to nearest, ties to even: 2^24 + 1 becomes 2^24. To integer, it
	// truncates, and anything out of range saturates by sign, NaN included. The limits are tested
	// from both sides: 0x4EFFFFFF is 2^31 - 128 and converts exactly to 0x7FFFFF80, while 2^31
	// itself saturates.
	TEST_F(EEFpuTest, Conversions)
	{
		RunRows({
			{"CVT.S of -3", FPU(cvt_s), 0xFFFFFFFD, 0, 0, 0, Dest::Fd, 0xC0400000, 0},
			{"CVT.S rounds 2^31 - 1 to nearest", FPU(cvt_s), 0x7FFFFFFF, 0, 0, 0, Dest::Fd, 0x4F000000, 0},
			{"CVT.S rounds 2^24 + 1 to even", FPU(cvt_s), 0x01000001, 0, 0, 0, Dest::Fd, 0x4B800000, 0},
			{"CVT.W of 3.0e9 saturates", FPU(cvt_w), 0x4F32D05E, 0, 0, 0, Dest::Fd, 0x7FFFFFFF, 0},
			{"CVT.W of -3.0e9 saturates", FPU(cvt_w), 0xCF32D05E, 0, 0, 0, Dest::Fd, 0x80000000, 0},
			{"CVT.W of -3.7 truncates", FPU(cvt_w), 0xC06CCCCD, 0, 0, 0, Dest::Fd, 0xFFFFFFFD, 0},
			{"CVT.W of infinity", FPU(cvt_w), kInf, 0, 0, 0, Dest::Fd, 0x7FFFFFFF, 0},
			{"CVT.W of -infinity", FPU(cvt_w), kNegInf, 0, 0, 0, Dest::Fd, 0x80000000, 0},
			{"CVT.W of NaN", FPU(cvt_w), kNaN, 0, 0, 0, Dest::Fd, 0x7FFFFFFF, 0},
			{"CVT.W of 2^31", FPU(cvt_w), 0x4F000000, 0, 0, 0, Dest::Fd, 0x7FFFFFFF, 0},
			{"CVT.W of the largest value below 2^31", FPU(cvt_w), 0x4EFFFFFF, 0, 0, 0, Dest::Fd, 0x7FFFFF80, 0},
			{"CVT.W of -2^31", FPU(cvt_w), 0xCF000000, 0, 0, 0, Dest::Fd, 0x80000000, 0},
			{"CVT.W of a denormal", FPU(cvt_w), kNegDenormal, 0, 0, 0, Dest::Fd, 0, 0},
		});
	}

	// The VM leaves the EE thread on the round-mode settings' word (round toward zero, flush to zero,
	// denormals as zero by default). The unit still rounds to nearest and sees its own underflows,
	// and the thread gets its word back after each operation.
	TEST_F(EEFpuTest, TheThreadsControlWordDoesNotReachTheUnit)
	{
		namespace fp = jxo::platform;
		// Each row would come out differently under this word. Chopped, 1 / 3 ends in AA instead
		// of AB, and 2^31 - 1 converts to 0x4EFFFFFF. With flush to zero, 1e-30 * 1e-10 would
		// already be zero before the unit could see a denormal and raise U.
		const fp::FpControlWord chop =
			fp::fpWithRounding(fp::kFpControlDefault, fp::FpRounding::TowardZero) | fp::kFpFlushToZero | fp::kFpDenormalsAreZero;
		const fp::FpControlScope thread(chop);
		constexpr u32 kHalfUlpAndABit = 0x33800001; // 2^-24 + 2^-47: 1 + this rounds up to nearest
		RunRows({
			{"ADD rounds to nearest", FPU(add), kOne, kHalfUlpAndABit, 0, 0, Dest::Fd, 0x3F800001, 0},
			{"MUL underflow still raises U", FPU(mul), k1em30, k1em10, 0, 0, Dest::Fd, kZero, U | SU},
			{"MULA underflow still raises U", FPU(mula), k1em30, k1em10, 0, 0, Dest::Acc, kZero, U | SU},
			{"MADD separate, rounding down", FPU(madd), 0x3F800001, 0x3F800003, kNegOne, 0, Dest::Fd, 0x35000000, 0},
			{"MADDA fused, rounding up", FPU(madda), 0x3F800001, 0x3F800003, kNegOne, 0, Dest::Acc, 0x35000001, 0},
			{"DIV of 1 by 3 rounds up", FPU(div), kOne, kThree, 0, 0, Dest::Fd, 0x3EAAAAAB, 0},
			{"CVT.S rounds 2^31 - 1 up", FPU(cvt_s), 0x7FFFFFFF, 0, 0, 0, Dest::Fd, 0x4F000000, 0},
		});
		// Read while the scope is still open, so the expected value is the word set above, not the
		// one the test started with.
		EXPECT_EQ(fp::readFpControl(), chop);
	}

	// SQRT.S reads ft, not fs: a word with both fields set, as the processor's manuals encode it.
	TEST_F(EEFpuTest, SquareRootReadsFt)
	{
		// The fields, from the left: the single-precision COP1 opcode, ft = 5, fs = 4, fd = 2 and
		// function 4. RunRows can't tell the operand fields apart for SQRT.S, because it puts the
		// same value in f0 and f5.
		constexpr u32 kSqrtF2FromF5 = 0x46000000 | (5 << 16) | (4 << 11) | (2 << 6) | 0x04;
		Poke32(kData, kSqrtF2FromF5);
		// The two candidates have different roots, so the result names the register that was read:
		// 4 from f4, 2 from f5.
		cop1Regs.FPR[4] = 0x41800000; // 16
		cop1Regs.FPR[5] = kFour;
		// The instruction was written into data memory, so the run covers just that one word.
		ASSERT_TRUE(RunCase(kData, kData + 4));
		EXPECT_EQ(cop1Regs.FPR[2], kTwo);
	}

	// The cases share one machine state: FCR0 as set for the CFC1 case is what the CTC1 case later
	// expects to find unchanged.
	TEST_F(EEFpuTest, MovesAndControlRegisters)
	{
		cop1Regs.FPR[4] = 0x80000000;
		ASSERT_TRUE(RunCase(FPU(mfc1)));
		// MFC1 sign-extends the 32-bit pattern into the 64-bit register.
		EXPECT_EQ(Gpr(2), 0xFFFFFFFF80000000ull);

		// The upper half is filled with other digits to show that MTC1 takes only the low word.
		SetGpr(4, 0x1234567889ABCDEFull);
		ASSERT_TRUE(RunCase(FPU(mtc1)));
		EXPECT_EQ(cop1Regs.FPR[4], 0x89ABCDEFu);

		// The stored FCR0 is not what CFC1 answers.
		cop1Regs.FCR[0] = 0x2E30;
		// A nonzero value here, and 77 in r6 below, make the zero expected in r6 meaningful: it
		// can be neither the stored register nor a leftover.
		cop1Regs.FCR[5] = 0x5555;
		cop1Regs.FCR[31] = 0x80000001;
		SetGpr(6, 77);
		ASSERT_TRUE(RunCase(FPU(cfc1)));
		EXPECT_EQ(Gpr(2), 0x2E00u);
		EXPECT_EQ(Gpr(3), 0xFFFFFFFF80000001ull);
		EXPECT_EQ(Gpr(6), 0u);
		EXPECT_EQ(Gpr(0), 0u);

		// Only FCR31 takes writes.
		SetGpr(4, 0xAAAA);
		// The low word goes into FCR31 whole, with no mask on the bits that have no flag meaning
		// here.
		SetGpr(5, 0xFFFFFFFF01000001ull);
		ASSERT_TRUE(RunCase(FPU(ctc1)));
		EXPECT_EQ(cop1Regs.FCR[0], 0x2E30u);
		EXPECT_EQ(cop1Regs.FCR[7], 0u);
		EXPECT_EQ(cop1Regs.FCR[31], 0x01000001u);
	}

	TEST_F(EEFpuTest, AlignedLoadAndStore)
	{
		Poke32(kData, 0x3FC00000);
		SetGpr(4, kData);
		ASSERT_TRUE(RunCase(FPU(lwc1)));
		EXPECT_EQ(cop1Regs.FPR[5], 0x3FC00000u);

		// A new pattern, so the store can't pass on the value just loaded. It is compared as bits,
		// since SWC1 does no conditioning.
		cop1Regs.FPR[5] = 0xCAFEF00D;
		SetGpr(4, kData + 8);
		ASSERT_TRUE(RunCase(FPU(swc1)));
		EXPECT_EQ(Peek32(kData + 8), 0xCAFEF00Du);
	}

	TEST_F(EEFpuTest, UnalignedLoadAndStoreAreLoggedAndSkipped)
	{
		// The lambda reports by return code: 1 for the load, 2 for the store's run, 3 for changed
		// memory, 4 for a raised exception. The output is then searched for one message from each
		// opcode.
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				ResetMachine();
				Load(P::kCode);
				Poke32(kData, 0x11111111);
				Poke32(kData + 4, 0x22222222);
				cop1Regs.FPR[5] = 0x33333333;
				// Two bytes past a word boundary, an access would straddle the words at kData and
				// kData + 4. Both are therefore primed with known patterns and both are checked
				// after the store.
				SetGpr(4, kData + 2);
				// The pc at the end of the case shows that execution went on past the bad access,
				// and the old f5 that nothing was loaded.
				if (!RunCase(FPU(lwc1)) || cpuRegs.pc != P::fpu_lwc1_end || cop1Regs.FPR[5] != 0x33333333)
					return 1;
				if (!RunCase(FPU(swc1)) || cpuRegs.pc != P::fpu_swc1_end)
					return 2;
				if (Peek32(kData) != 0x11111111 || Peek32(kData + 4) != 0x22222222)
					return 3;
				// No exception was raised.
				return cpuRegs.CP0[COP0Reg::Cause] == 0 ? 0 : 4;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("FPU (LWC1 Opcode): Invalid Unaligned Memory Address"), std::string::npos) << out.output;
		EXPECT_NE(out.output.find("FPU (SWC1 Opcode): Invalid Unaligned Memory Address"), std::string::npos) << out.output;
	}

	// Each program leaves its trace in two registers: r2 becomes 1 if the delay slot ran, and r3
	// becomes 1 if execution fell through past it. Both are zeroed before each run.
	TEST_F(EEFpuTest, BranchesOnTheConditionBit)
	{
		struct Branch
		{
			const char* name;
			u32 start, end, target;
			bool c;
			// These differ only for the likely forms: BC1TL and BC1FL cancel the slot when not
			// taken, whereas BC1T and BC1F always run it.
			bool taken, delay_slot_runs;
		};
		const Branch rows[] = {
			{"BC1T taken", P::fpu_bc1t, P::fpu_bc1t_end, P::fpu_bc1t_target, true, true, true},
			{"BC1T not taken runs the slot as the next instruction", P::fpu_bc1t, P::fpu_bc1t_end, P::fpu_bc1t_target, false,
				false, true},
			{"BC1F taken", P::fpu_bc1f, P::fpu_bc1f_end, P::fpu_bc1f_target, false, true, true},
			{"BC1F not taken", P::fpu_bc1f, P::fpu_bc1f_end, P::fpu_bc1f_target, true, false, true},
			{"BC1TL taken", P::fpu_bc1tl, P::fpu_bc1tl_end, P::fpu_bc1tl_target, true, true, true},
			{"BC1TL with C clear skips its delay slot", P::fpu_bc1tl, P::fpu_bc1tl_end, P::fpu_bc1tl_target, false, false, false},
			{"BC1FL taken", P::fpu_bc1fl, P::fpu_bc1fl_end, P::fpu_bc1fl_target, false, true, true},
			{"BC1FL with C set skips its delay slot", P::fpu_bc1fl, P::fpu_bc1fl_end, P::fpu_bc1fl_target, true, false, false},
		};
		for (const Branch& b : rows)
		{
			SCOPED_TRACE(b.name);
			SetGpr(2, 0);
			SetGpr(3, 0);
			SetGpr(6, 0);
			cop1Regs.FCR[31] = b.c ? C : 0;
			// Cleared for each row, so that the count checked below belongs to this one branch.
			R5900Internal::ClearEventsForTest();
			// A taken branch is run to its target and any other to the end of the case. A branch
			// that goes the wrong way is then caught by the pc, by r3 or by the run itself.
			ASSERT_TRUE(RunCase(b.start, b.taken ? b.target : b.end));
			EXPECT_EQ(Gpr(2), b.delay_slot_runs ? 1u : 0u);
			if (b.taken)
			{
				EXPECT_EQ(cpuRegs.pc, b.target);
				EXPECT_EQ(Gpr(3), 0u);
				// A taken branch goes through the shared branch, with its event test.
				EXPECT_EQ(R5900Internal::GetEventsForTest().event_tests, 1u);
			}
			else
			{
				EXPECT_EQ(cpuRegs.pc, b.end);
				EXPECT_EQ(Gpr(3), 1u);
				// Unlike BEQ, a COP1 branch not taken tests no events.
				EXPECT_EQ(R5900Internal::GetEventsForTest().event_tests, 0u);
			}
		}
	}

	// Through memory, the accumulator, the condition bit and a branch in one run.
	TEST_F(EEFpuTest, AProgramThroughMemory)
	{
		// The operands lie at kData and the result is stored two words further on. The accumulator
		// must hold the product, 3 * 2 = 6, and the stored word is 12.
		Poke32(kData, kThree);
		Poke32(kData + 4, kTwo);
		SetGpr(4, kData);
		// r2 has to start at zero, because a nonzero value at the end is read as a branch that was
		// not taken.
		SetGpr(2, 0);
		ASSERT_TRUE(RunCase(P::fpu_program, P::fpu_program_end));
		EXPECT_EQ(cop1Regs.ACC, 0x40C00000u);      // 6
		EXPECT_EQ(Peek32(kData + 8), 0x41400000u); // 12
		EXPECT_EQ(cop1Regs.FCR[31] & C, C);
		EXPECT_EQ(Gpr(2), 0u) << "the branch on C was not taken";
	}
} // namespace
