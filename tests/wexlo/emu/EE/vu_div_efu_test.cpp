// The micro-mode divide unit and elementary-function unit of both units: their edge cases as one
// table, each row with its unit, floating-point mode and overflow setting and the complete effect on
// both register files; the E operations against a second evaluation of their formulas; and the VU0
// and VU1 members against each other on mirrored random records.
#include "tests/wexlo/emu/EE/VUMacroSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace
{
	using namespace VUMacroSupport;
	using Vec = std::array<u32, 4>;
	using Handler = void (*)();

	// These are raw bit patterns rather than floats, so comparisons can tell +0 from -0 and one
	// NaN from another, which a floating-point compare would not.
	constexpr u32 kOne = 0x3F800000, kMinusOne = 0xBF800000, kTwo = 0x40000000, kFour = 0x40800000;
	constexpr u32 kInf = 0x7F800000, kMax = 0x7F7FFFFF, kNegZero = 0x80000000, kNaN = 0x7FC00000;

	struct Member
	{
		const char* name;
		// Indexed by unit number: entry 0 is the VU0 handler and entry 1 its VU1 twin.
		Handler unit[2];
		bool efu; // the result goes to the pending P, else to the pending Q (or nowhere: the waits)
	};

// One name yields the string used for lookup and both handler symbols, so the two can't drift
// apart. The expansion ends with its own comma, which is why the entries in the table below have
// none between them.
#define VU_MEMBER(name, efu) {#name, {VU0MI_##name, VU1MI_##name}, efu},
	const Member kMembers[] = {VU_MEMBER(DIV, false) VU_MEMBER(SQRT, false) VU_MEMBER(RSQRT, false) VU_MEMBER(WAITQ, false)
			VU_MEMBER(ESADD, true) VU_MEMBER(ERSADD, true) VU_MEMBER(ELENG, true) VU_MEMBER(ERLENG, true) VU_MEMBER(EATAN, true)
				VU_MEMBER(EATANxy, true) VU_MEMBER(EATANxz, true) VU_MEMBER(ESQRT, true) VU_MEMBER(ERSQRT, true) VU_MEMBER(
					ESIN, true) VU_MEMBER(ERCPR, true) VU_MEMBER(EEXP, true) VU_MEMBER(ESUM, true) VU_MEMBER(WAITP, true)};
#undef VU_MEMBER

	// Looks a member up by its exact name. A misspelled name in a row is recorded as a test
	// failure, and the first entry is returned so that the caller still has a valid reference and
	// the remaining rows run.
	const Member& Find(std::string_view name)
	{
		for (const Member& m : kMembers)
			if (name == m.name)
				return m;
		ADD_FAILURE() << "no member " << name;
		return kMembers[0];
	}

	// A lower word with fs, ft and the lane selectors fsf (bits 21-22) and ftf (bits 23-24); the
	// opcode bits select the member in the tables and the member itself does not read them.
	u32 Word(u32 fs, u32 ft, u32 fsf, u32 ftf)
	{
		// No field is masked, so a register number above 31 or a selector above 3 would spill into
		// its neighbour. Word(1, 2, 1, 3) gives 0x81A20BBC: 3 << 23, 1 << 21, 2 << 16 and 1 << 11
		// over the base.
		return 0x800003BC | ftf << 23 | fsf << 21 | ft << 16 | fs << 11;
	}

	// Each setting below names just the fields it changes; the others keep the default member
	// values of Setting. A change to those defaults therefore changes the meaning of most rows in
	// the table.
	const Setting kDefault = {};
	const Setting kNearest = {.rounding = 0, .flush = false};
	const Setting kNearestNoClamp = {.rounding = 0, .flush = false, .vu0_overflow = false, .vu1_overflow = false};
	const Setting kNoClamp = {.vu0_overflow = false, .vu1_overflow = false};
	const Setting kNoFlush = {.flush = false};

	class VUDivEfuTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			HwTest::ResetMachine();
			Fresh();
		}
		// Puts the default setting back, so that one a test ended with does not carry over into
		// the next test.
		void TearDown() override { kDefault.Apply(); }
	};

	// ---- edge cases -----------------------------------------------------------------------------

	// fs is VF1 and ft VF2. Every row starts with Q, P, the pending Q and P, VI 16 and the working
	// status holding patterns; only the pending result and, for the divide unit, bits 4 and 5 of
	// the working status may change.
	struct Row
	{
		const char* what;
		int unit;
		// Part of the expectation, since the same operands can give different results: 2^100 /
		// 2^-100 is the largest value toward zero, but infinity to nearest with both overflow
		// switches off.
		Setting setting;
		const char* op;
		Vec fs;
		Vec ft;
		// Lane numbers from 0 for x to 3 for w. The rows vary them and put the operand in the
		// chosen lane, so a member reading a fixed lane fails.
		u32 fsf, ftf;
		// For WAITQ and WAITP this is kPendingBefore, because nothing may be written.
		u32 result; // the pending Q or P
		u32 status; // the working status afterwards
		// Starting with bits 0 to 5 set shows which bits get cleared: DIV 1/1 turns 0x3F into
		// 0x0F. Rows that must show a bit being set start with it clear, such as DIV 1/-0, where
		// 0x1A becomes 0x2A: bit 4 goes, bit 5 comes, and bits 1 and 3 stay.
		u32 status_before = 0x3F;
	};

	// The visible Q, the visible P and the pending results hold different patterns, so a result
	// written to the visible register instead of the pending one shows up as a difference.
	constexpr u32 kQBefore = 0x12345678, kPBefore = 0x23456789, kStatusRegBefore = 0xFFF;
	constexpr u32 kPendingBefore = 0x3456789A;

	TEST_F(VUDivEfuTest, EdgeCases)
	{
		// The overflow rows divide 2^100 by 2^-100 (0x71800000 by 0x0D800000), far past the single
		// range. The underflow rows divide 2^-120 by 2^10, and the quotient 2^-130 would be a
		// denormal. In both groups bits 4 and 5 end up clear, since neither operand is zero.
		const Row rows[] = {
			{"DIV 1/+0: the largest value and divide by zero", 0, kDefault, "DIV", {kOne, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, kMax,
				0x2F},
			{"DIV -1/+0 on VU1", 1, kDefault, "DIV", {0, kMinusOne, 0, 0}, {0, 0, 0, 0}, 1, 3, 0xFF7FFFFF, 0x20, 0},
			{"DIV 1/-0", 0, kNearest, "DIV", {0, 0, kOne, 0}, {0, kNegZero, 0, 0}, 2, 1, 0xFF7FFFFF, 0x2A, 0x1A},
			{"DIV 0/0: only the invalid bit, the sign from the words", 1, kDefault, "DIV", {kNegZero, 0, 0, 0}, {0, 0, 0, 0}, 0,
				0, 0xFF7FFFFF, 0x10, 0x20},
			{"DIV +0/+0", 0, kDefault, "DIV", {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, kMax, 0x10, 0},
			{"DIV of a denormal denominator is a division by zero", 0, kNoFlush, "DIV", {kOne, 0, 0, 0}, {0x00000001, 0, 0, 0}, 0,
				0, kMax, 0x20, 0},
			{"DIV underflowing to a denormal gives a signed zero", 1, kNearest, "DIV", {0x83800000, 0, 0, 0},
				{0x44800000, 0, 0, 0}, 0, 0, kNegZero, 0, 0x30},
			{"DIV underflowing under flush to zero", 0, kDefault, "DIV", {0x03800000, 0, 0, 0}, {0x44800000, 0, 0, 0}, 0, 0, 0,
				0xF},
			{"DIV overflowing to nearest with vu0Overflow off gives -infinity", 0, kNearestNoClamp, "DIV", {0xF1800000, 0, 0, 0},
				{0x0D800000, 0, 0, 0}, 0, 0, 0xFF800000, 0xF},
			{"DIV overflowing to nearest with vu0Overflow on, on VU1 too", 1, kNearest, "DIV", {0x71800000, 0, 0, 0},
				{0x0D800000, 0, 0, 0}, 0, 0, kMax, 0xF},
			{"DIV overflowing toward zero stops at the largest value", 0, kNoClamp, "DIV", {0x71800000, 0, 0, 0},
				{0x0D800000, 0, 0, 0}, 0, 0, kMax, 0xF},
			{"DIV 1/1 clears both bits", 1, kDefault, "DIV", {kOne, 0, 0, 0}, {kOne, 0, 0, 0}, 0, 0, kOne, 0xF},
			{"DIV 10/3 is one rounding of the quotient, toward zero", 0, kDefault, "DIV", {0x41200000, 0, 0, 0},
				{0, 0, 0, 0x40400000}, 0, 3, 0x40555555, 0xF},
			{"RSQRT 1/5 rounds the root, then the quotient", 1, kDefault, "RSQRT", {0, kOne, 0, 0}, {0x40A00000, 0, 0, 0}, 1, 0,
				0x3EE4F92F, 0xF},
			{"SQRT of -4 is 2 and invalid", 0, kDefault, "SQRT", {}, {0, 0, 0xC0800000, 0}, 0, 2, kTwo, 0x1F},
			{"SQRT of -0 is +0 and valid", 1, kNearest, "SQRT", {}, {kNegZero, 0, 0, 0}, 0, 0, 0, 0xF},
			{"RSQRT 0/0: a signed zero and both bits", 0, kDefault, "RSQRT", {kNegZero, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, kNegZero,
				0x3F, 0xF},
			{"RSQRT 1/0 of different signs", 1, kDefault, "RSQRT", {kOne, 0, 0, 0}, {kNegZero, 0, 0, 0}, 0, 0, 0xFF7FFFFF, 0x20,
				0},
			{"RSQRT 1/(-4): 0.5 and invalid", 0, kDefault, "RSQRT", {0, 0, 0, kOne}, {0, 0xC0800000, 0, 0}, 3, 1, 0x3F000000,
				0x1F, 0x2F},
			{"WAITQ changes nothing", 0, kDefault, "WAITQ", {kOne, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, kPendingBefore, 0x3F},
			{"ERSQRT of -0 is -0", 1, kDefault, "ERSQRT", {kNegZero, 0, 0, 0}, {}, 0, 0, kNegZero, 0x3F},
			{"ERSQRT of 4 is 0.5", 0, kNearest, "ERSQRT", {0, kFour, 0, 0}, {}, 1, 0, 0x3F000000, 0x3F},
			{"ESQRT of -2 is -2", 0, kDefault, "ESQRT", {0xC0000000, 0, 0, 0}, {}, 0, 0, 0xC0000000, 0x3F},
			{"ERCPR of 0 is 0", 1, kDefault, "ERCPR", {0, 0, 0, 0}, {}, 0, 0, 0, 0x3F},
			{"ERCPR of 4 is 0.25", 0, kDefault, "ERCPR", {0, 0, kFour, 0}, {}, 2, 0, 0x3E800000, 0x3F},
			{"ELENG of squares that overflow to nearest is +infinity, not clamped", 0, kNearest, "ELENG", {0x71800000, 0, 0, 0},
				{}, 0, 0, kInf, 0x3F},
			{"ESADD of squares that overflow to nearest is +infinity too", 1, kNearest, "ESADD", {0, 0, 0xF1800000, 0}, {}, 0, 0,
				kInf, 0x3F},
			{"ELENG of (1, 2, 2) is 3", 0, kDefault, "ELENG", {kOne, kTwo, kTwo, 0}, {}, 0, 0, 0x40400000, 0x3F},
			{"ERLENG of 0 is +0", 1, kDefault, "ERLENG", {0, kNegZero, 0, kOne}, {}, 0, 0, 0, 0x3F},
			{"ESUM adds all four lanes", 0, kDefault, "ESUM", {kOne, kTwo, kFour, kMinusOne}, {}, 0, 0, 0x40C00000, 0x3F},
			{"EATANxy with x = 0 is +0 whatever y is", 0, kDefault, "EATANxy", {0, kNaN, 0, 0}, {}, 0, 0, 0, 0x3F},
			{"EATANxy with a denormal x without flush to zero", 1, kNoFlush, "EATANxy", {0x80000001, kOne, 0, 0}, {}, 0, 0, 0,
				0x3F},
			{"EATANxz with x = -0", 0, kNearest, "EATANxz", {kNegZero, 0, kInf, 0}, {}, 0, 0, 0, 0x3F},
			{"EATAN of 0 is pi/4", 1, kDefault, "EATAN", {0, 0, 0, 0}, {}, 3, 0, 0x3F490FDB, 0x3F},
			{"ESIN of 0 is 0", 0, kDefault, "ESIN", {0, 0, 0, 0}, {}, 0, 0, 0, 0x3F},
			{"EEXP of 0 is 1", 1, kNearest, "EEXP", {0, 0, 0, 0}, {}, 0, 0, kOne, 0x3F},
			// The polynomials' own results go through the operand rule. Toward zero with flush to zero
			// nothing reaches infinity or a denormal, so these rows round to nearest.
			{"EATAN of 1e10 overflows to -infinity and clamps", 0, kNearest, "EATAN", {0x501502F9, 0, 0, 0}, {}, 0, 0, 0xFF7FFFFF,
				0x3F},
			{"EATAN of 1e10 stays -infinity with vu0Overflow off", 1, kNearestNoClamp, "EATAN", {0, 0x501502F9, 0, 0}, {}, 1, 0,
				0xFF800000, 0x3F},
			{"EATANxy of a ratio that overflows clamps", 1, kNearest, "EATANxy", {kOne, 0xD01502F9, 0, 0}, {}, 0, 0, kMax, 0x3F},
			{"ESIN of 1e10 overflows to +infinity and clamps", 1, kNearest, "ESIN", {0, 0, 0x501502F9, 0}, {}, 2, 0, kMax, 0x3F},
			// pow(g, 4) is clamped before the reciprocal, which itself is not: 1/FLT_MAX stays a denormal.
			{"EEXP of 1e10: the reciprocal of the clamped fourth power", 0, kNearest, "EEXP", {0, 0, 0, 0x501502F9}, {}, 3, 0,
				0x00200000, 0x3F},
			{"WAITP changes nothing", 1, kDefault, "WAITP", {kOne, 0, 0, 0}, {}, 0, 0, kPendingBefore, 0x3F},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << "VU" << row.unit << ": " << row.what);
			// Every row starts from a fresh machine, so no row depends on the order of the table.
			Fresh();
			const Member& m = Find(row.op);
			VURegs& vu = vuRegs[row.unit];
			std::memcpy(vu.VF[1].UL, row.fs.data(), 16);
			std::memcpy(vu.VF[2].UL, row.ft.data(), 16);
			vu.VI[VUReg::Q].UL = kQBefore;
			vu.VI[VUReg::P].UL = kPBefore;
			vu.VI[VUReg::STATUS].UL = kStatusRegBefore;
			vu.qResult.UL = kPendingBefore;
			vu.pResult.UL = kPendingBefore;
			vu.status = row.status_before;
			const u32 code = Word(1, 2, row.fsf, row.ftf);
			// The word is stored before either snapshot is taken, so the starting state and the
			// expected state both hold it.
			vu.code = code;
			// The expected state is made by editing the live machine: save it, write in the result
			// and the status, save again as the expectation, then go back. Whatever the row does
			// not name is thereby expected to stay as it was.
			const State before = State::Take();
			(m.efu ? vu.pResult : vu.qResult).UL = row.result;
			vu.status = row.status;
			const State want = State::Take();
			// Without this step the member would start with its own answer already in place, and
			// one that did nothing would pass.
			before.Restore();
			Execute(row.unit, m.unit[row.unit], code, row.setting);
			const std::string diff = Differences(State::Take(), want);
			EXPECT_TRUE(diff.empty()) << diff;
		}
	}

	// ---- a second evaluation of the E operations --------------------------------------------------

	// The operand rule under the clamp, bit by bit.
	float Rule(u32 v)
	{
		// The eight exponent bits decide the case: all ones covers infinities and NaNs, and zero
		// covers zeros and denormals. The sign always survives, so 0xFFC00000 becomes 0xFF7FFFFF
		// and 0x80000001 becomes 0x80000000.
		const u32 exponent = (v >> 23) & 0xFF;
		if (exponent == 0xFF)
			v = (v & 0x80000000) | 0x7F7FFFFF;
		else if (exponent == 0)
			v &= 0x80000000;
		return std::bit_cast<float>(v);
	}
	// For computed values: the same rule, applied to the bits of a result.
	float Rule(float f)
	{
		return Rule(std::bit_cast<u32>(f));
	}

	// The coefficients as the singles they are.
	constexpr float kAtanCoefficients[] = {-0.33329856395721436f, 0.19946536421775818f, -0.13085336983203888f,
		0.0964200422167778f, -0.055909886956214905f, 0.021861229091882706f, -0.004054057877510786f};
	// In order, the factors of t^3, t^5, t^7 and t^9; the factor of t itself is 1.
	constexpr float kSinCoefficients[] = {
		-0.16666656732559204f, 0.008333025500178337f, -0.00019807413627859205f, 2.601886990305502e-6f};
	// Entry 0 belongs to t^2 and entries 1 to 4 to t^3 to t^6, which is where the index k - 2 in
	// PolyExp comes from.
	constexpr float kExpCoefficients[] = {
		0.03125758469104767f, 0.002591371303424239f, 0.00017156200192403048f, 5.430199962574989e-6f, 6.906000180606497e-7f};

	// Sums odd powers from u to u^15 in double, narrows the sum to single and only then adds the
	// constant. Each narrowing rounds, so regrouping the steps could change the last bit, and the
	// test compares bits.
	float PolyAtan(float u)
	{
		// The first product is rounded to single before it is widened; computing it in double
		// would give a different starting value.
		double sum = static_cast<double>(u * 0.99999934f);
		int k = 3;
		for (float c : kAtanCoefficients)
		{
			sum = std::fma(std::pow(static_cast<double>(u), k), static_cast<double>(c), sum);
			k += 2;
		}
		return Rule(static_cast<float>(sum) + std::bit_cast<float>(0x3F490FDBu));
	}

	// Same scheme as PolyAtan, but the linear term is t unchanged and no constant is added, so an
	// argument of 0 gives 0.
	float PolySin(float t)
	{
		double sum = t;
		int k = 3;
		for (float c : kSinCoefficients)
		{
			sum = std::fma(std::pow(static_cast<double>(t), k), static_cast<double>(c), sum);
			k += 2;
		}
		return Rule(static_cast<float>(sum));
	}

	// Returns the reciprocal of the fourth power of a polynomial g. For t = 0, g is 1, its fourth
	// power is 1 and the result is 1.
	float PolyExp(float t)
	{
		const double td = t;
		// The linear term is fused in single precision, while the higher terms are fused in
		// double.
		double sum = std::fmaf(t, 0.24999869f, 1.0f);
		sum = std::fma(td * td, static_cast<double>(kExpCoefficients[0]), sum);
		for (int k = 3; k <= 6; k++)
			sum = std::fma(std::pow(td, k), static_cast<double>(kExpCoefficients[k - 2]), sum);
		const float g = static_cast<float>(sum);
		// The clamp applies to the fourth power and not to the quotient. With an infinite power
		// the quotient would be 0; with the clamped one it is about 2^-128, which the edge case
		// table expects as 0x00200000.
		const float fourth = Rule(static_cast<float>(std::pow(static_cast<double>(g), 4.0)));
		return 1.0f / fourth;
	}

	// P of an E operation on the lanes of fs and the selected lane, under the default mode.
	u32 Reference(std::string_view op, const Vec& raw, u32 fsf)
	{
		const float x = Rule(raw[0]), y = Rule(raw[1]), z = Rule(raw[2]), w = Rule(raw[3]), t = Rule(raw[fsf]);
		// The order of the fused steps matters for the last bit: y * y is rounded by itself, then
		// x * x and z * z are fused in.
		const float yx = std::fmaf(x, x, y * y), sadd = std::fmaf(z, z, yx);
		float p;
		if (op == "ESADD")
			p = sadd;
		else if (op == "ERSADD")
			p = sadd == 0.0f ? sadd : 1.0f / sadd;
		else if (op == "ELENG")
			p = sadd < 0.0f ? sadd : std::sqrt(sadd);
		else if (op == "ERLENG")
		{
			// ERLENG nests the other way round: here x * x is the product rounded by itself, so
			// the shared sadd can't be used.
			const float s = std::fmaf(z, z, std::fmaf(y, y, x * x));
			// The negated comparison also lets a NaN through unchanged, which s < 0 would not.
			// Zero is handled apart so that it gives 0 and not 1/0.
			p = !(s >= 0.0f) ? s : s == 0.0f ? std::sqrt(s) : 1.0f / std::sqrt(s);
		}
		else if (op == "ESUM")
			p = x + y + z + w;
		else if (op == "ESQRT")
			p = t < 0.0f ? t : std::sqrt(t);
		else if (op == "ERSQRT")
			p = !(t >= 0.0f) ? t : t == 0.0f ? std::sqrt(t) : 1.0f / std::sqrt(t);
		else if (op == "ERCPR")
			p = t == 0.0f ? t : 1.0f / t;
		else if (op == "EATAN")
			p = PolyAtan(t);
		else if (op == "EATANxy")
			p = (raw[0] & 0x7F800000) == 0 ? 0.0f : PolyAtan(y / x);
		else if (op == "EATANxz")
			p = (raw[0] & 0x7F800000) == 0 ? 0.0f : PolyAtan(z / x);
		else if (op == "ESIN")
			p = PolySin(t);
		else
			p = PolyExp(t);
		// Returned as bits, so the caller's comparison also checks the sign of a zero.
		return std::bit_cast<u32>(p);
	}

	// Ordinary values of every size, small arguments where the polynomials are meant to be used,
	// and the special patterns: zeros, denormals, the largest values, infinities and NaNs.
	u32 Draw(std::mt19937& rng)
	{
		// Of the twelve equally likely cases, five are special patterns, one takes any normal
		// exponent, and the remaining six take exponents 110 to 129, that is magnitudes from 2^-17
		// to just under 8.
		const u32 sign = rng() & 0x80000000;
		const u32 mantissa = rng() & 0x7FFFFF;
		switch (rng() % 12)
		{
			case 0: return sign;
			// The low bit is forced on, so the mantissa can't be 0 and the value is a denormal,
			// not a zero.
			case 1: return sign | mantissa | 1;
			case 2: return sign | 0x7F800000;
			case 3: return sign | 0x7FC00000 | mantissa;
			case 4: return sign | 0x7F7FFFFF;
			// The exponent runs from 1 to 254, which leaves out the denormals and the infinities
			// drawn above.
			case 5: return sign | (1 + rng() % 254) << 23 | mantissa;
			default: return sign | (110 + rng() % 20) << 23 | mantissa;
		}
	}

	TEST_F(VUDivEfuTest, ElementaryOperationsMatchASecondEvaluationOfTheirFormulas)
	{
		// A fixed seed makes a failing trial repeat on the next run.
		std::mt19937 rng(0x212);
		const Vec specials[] = {{0, kNegZero, 1, 0x80000001}, {kMax, 0xFF7FFFFF, kInf, 0xFF800000},
			{kNaN, 0xFFC00000, 0x007FFFFF, kOne}, {0x3F000000, 0xBF000000, 0x3E800000, 0x40490FDB}};
		for (const Member& m : kMembers)
		{
			// The divide unit has no formula in Reference, and WAITP produces no value.
			if (!m.efu || std::string_view(m.name) == "WAITP")
				continue;
			for (int unit = 0; unit < 2; unit++)
			{
				for (int trial = 0; trial < 400; trial++)
				{
					Vec raw;
					if (trial < 16)
						raw = specials[trial % 4];
					else
						for (u32& v : raw)
							v = Draw(rng);
					// The first 16 trials pair each special vector with each lane selector: trial
					// 6 takes vector 2 and selector 1. The other 384 draw both at random.
					const u32 fsf = trial < 16 ? trial / 4 : rng() % 4;
					Fresh();
					std::memcpy(vuRegs[unit].VF[5].UL, raw.data(), 16);
					Execute(unit, m.unit[unit], Word(5, 0, fsf, 0), kDefault);
					u32 want;
					{
						// The reference must round and flush as the member does, so it runs under
						// the same control word. The braces end that mode before the test
						// framework formats anything.
						const jxo::platform::FpControlScope fp(kDefault.ControlWord());
						want = Reference(m.name, raw, fsf);
					}
					EXPECT_EQ(vuRegs[unit].pResult.UL, want)
						<< "VU" << unit << ' ' << m.name << " fsf " << fsf << std::hex << " of 0x" << raw[0] << " 0x" << raw[1]
						<< " 0x" << raw[2] << " 0x" << raw[3];
				}
			}
		}
	}

	// ---- twins ------------------------------------------------------------------------------------

	TEST_F(VUDivEfuTest, TwinsOnMirroredRecordsLeaveIdenticalRecords)
	{
		std::mt19937 rng(0x2120);
		// The comparison and the copy stop at the memory pointers. Copying past this point would
		// leave VU1 pointing at VU0's memory.
		const size_t end = offsetof(VURegs, dataMem);
		for (const Member& m : kMembers)
		{
			for (int trial = 0; trial < 64; trial++)
			{
				Fresh();
				VURegs& vu0 = vuRegs[0];
				// VF0 is skipped and keeps the value it has after Fresh.
				for (int r = 1; r < 32; r++)
					for (u32& v : vu0.VF[r].UL)
						v = Draw(rng);
				for (REG_VI& vi : vu0.VI)
					vi.UL = Draw(rng);
				vu0.status = rng() & 0xFFF;
				vu0.qResult.UL = rng();
				vu0.pResult.UL = rng();
				// The mask covers bits 0 to 10 and 25 to 30, which Word's four fields don't use.
				// Random bits there check that the members really ignore the opcode.
				const u32 code = Word(rng() % 32, rng() % 32, rng() % 4, rng() % 4) | (rng() & 0x7E0007FF);
				vu0.code = code;
				std::memcpy(static_cast<void*>(&vuRegs[1]), &vuRegs[0], end);
				// The two overflow switches are drawn independently, so twins that obeyed
				// different switches would part on an overflowing result.
				const Setting s = {.rounding = static_cast<u32>(rng() % 4),
					.flush = (rng() & 1) != 0,
					.vu0_overflow = (rng() & 1) != 0,
					.vu1_overflow = (rng() & 1) != 0};
				SCOPED_TRACE(testing::Message() << m.name << " code 0x" << std::hex << code << " rounding " << s.rounding
												<< " flush " << s.flush << " vu0Overflow " << s.vu0_overflow);
				Execute(0, m.unit[0], code, s);
				Execute(1, m.unit[1], code, s);
				const State after = State::Take();
				// VU1's record starts one sizeof(VURegs) into the saved bytes.
				EXPECT_EQ(std::memcmp(after.regs.data(), after.regs.data() + sizeof(VURegs), end), 0);
			}
		}
	}
} // namespace
