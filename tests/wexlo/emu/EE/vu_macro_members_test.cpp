// VU0's macro operations through the EE's COP2 decode, member by member: that every member of the
// FMAC, MAX and MINI families takes its own operand, formula and destination; and the rules a single
// member can break on its own: operands read before any field is written, the accumulator's
// conversion, the add/sub fix in VADDi only, truncation of FTOI in every rounding mode, and the
// addresses that reach VU1's integer and control registers.
#include "tests/support/vu_registers_fixture.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "platform/fp_control.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/R5900OpcodeImpl.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace
{
	constexpr u32 X = 8, Y = 4, Z = 2, W = 1, XYZW = 15;
	constexpr u32 kOne = 0x3F800000, kInf = 0x7F800000, kMax = 0x7F7FFFFF;

	u32 S1(u32 funct, u32 dest, u32 fd, u32 fs, u32 ft)
	{
		return 0x4A000000 | dest << 21 | ft << 16 | fs << 11 | fd << 6 | funct;
	}
	u32 S2(u32 position, u32 dest, u32 fs, u32 ft)
	{
		return 0x4A000000 | dest << 21 | ft << 16 | fs << 11 | (position >> 2) << 6 | 0x3C | (position & 3);
	}

	void SetVf(VECTOR& v, float x, float y, float z, float w)
	{
		v.F[0] = x;
		v.F[1] = y;
		v.F[2] = z;
		v.F[3] = w;
	}

	void Issue(u32 word)
	{
		cpuRegs.opcodeWord = word;
		R5900::Interpreter::OpcodeImpl::COP2();
	}

	// Image of a configuration control register: rounding in bits 22-23 (0 nearest, 1 toward
	// +infinity, 2 toward -infinity, 3 toward zero), flush to zero in bit 24.
	u64 Fpcr(u32 rounding, bool flush = false)
	{
		return u64{rounding} << 22 | (flush ? u64{1} << 24 : 0);
	}

	class VUMacroMembersTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			HwTest::ResetMachine();
			quorel::testing::StartVuInterpreters();
		}
	};

	enum class Family
	{
		Add,
		Sub,
		Mul,
		Madd,
		Msub,
		Max,
		Mini,
	};
	enum class Source
	{
		X,
		Y,
		Z,
		W,
		I,
		Q,
		Vector,
	};

	struct Member
	{
		u32 position;
		Family family;
		Source source;
		bool accumulator; // the second table's ...A forms
	};

	// Positions of the families: the broadcast x form, then q, i and the vector form (none where a
	// family lacks it). The accumulator forms sit at the same positions of the second table.
	struct FamilyPositions
	{
		Family family;
		u32 broadcast, q, i, vector;
		bool has_accumulator_form;
	};
	constexpr u32 kNone = ~0u;
	constexpr FamilyPositions kFamilies[] = {
		{Family::Add, 0, 32, 34, 40, true},
		{Family::Sub, 4, 36, 38, 44, true},
		{Family::Madd, 8, 33, 35, 41, true},
		{Family::Msub, 12, 37, 39, 45, true},
		{Family::Max, 16, kNone, 29, 43, false},
		{Family::Mini, 20, kNone, 31, 47, false},
		{Family::Mul, 24, 28, 30, 42, true},
	};

	std::vector<Member> Members()
	{
		std::vector<Member> out;
		for (const FamilyPositions& f : kFamilies)
		{
			for (bool acc : {false, true})
			{
				if (acc && !f.has_accumulator_form)
					continue;
				for (u32 c = 0; c < 4; c++)
					out.push_back({f.broadcast + c, f.family, static_cast<Source>(c), acc});
				if (f.q != kNone)
					out.push_back({f.q, f.family, Source::Q, acc});
				out.push_back({f.i, f.family, Source::I, acc});
				out.push_back({f.vector, f.family, Source::Vector, acc});
			}
		}
		return out;
	}

	// Small integers, so every sum, difference and product is exact and each source and formula
	// gives its own results. For MINI fs is below the operands in some fields and above in others.
	constexpr float kFs[4] = {3, 50, 7, 110};
	constexpr float kFt[4] = {13, 17, 19, 23};
	constexpr float kAcc[4] = {100, 200, 300, 400};
	constexpr float kI = 29, kQ = 31;

	float Operand(Source s, int c)
	{
		switch (s)
		{
			case Source::I: return kI;
			case Source::Q: return kQ;
			case Source::Vector: return kFt[c];
			default: return kFt[static_cast<int>(s)];
		}
	}

	float Expected(Family f, float a, float b, float acc)
	{
		switch (f)
		{
			case Family::Add: return a + b;
			case Family::Sub: return a - b;
			case Family::Mul: return a * b;
			case Family::Madd: return acc + a * b;
			case Family::Msub: return acc - a * b;
			case Family::Max: return std::max(a, b);
			case Family::Mini: return std::min(a, b);
		}
		return 0;
	}

	// Each member, with fields y and w selected: the destination's selected fields hold its
	// formula on fs and its own operand, the unselected ones and the other destination keep their
	// values; an FMAC member publishes the sign bits of its results, MAX and MINI no flags.
	TEST_F(VUMacroMembersTest, EveryArithmeticMemberTakesItsOperandFormulaAndDestination)
	{
		const jxo::platform::FpControlScope fp(VUFpControlWord(FPControlRegister{Fpcr(3, true)}));
		constexpr u32 kMark[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
		constexpr u32 kMacMark = 0x0F0F, kStatusMark = 0x0C5;
		for (const Member& m : Members())
		{
			SCOPED_TRACE(testing::Message() << (m.accumulator ? "second" : "first") << " table, position " << m.position);
			quorel::testing::ClearVuRegisters();
			VURegs& vu = vuRegs[0];
			SetVf(vu.VF[1], kFs[0], kFs[1], kFs[2], kFs[3]);
			SetVf(vu.VF[2], kFt[0], kFt[1], kFt[2], kFt[3]);
			SetVf(vu.ACC, kAcc[0], kAcc[1], kAcc[2], kAcc[3]);
			std::memcpy(vu.VF[3].UL, kMark, sizeof(kMark));
			vu.VI[VUReg::I].F = kI;
			vu.VI[VUReg::Q].F = kQ;
			vu.mac = vu.VI[VUReg::MAC].UL = kMacMark;
			vu.VI[VUReg::STATUS].UL = kStatusMark;
			const VECTOR acc_before = vu.ACC;

			Issue(m.accumulator ? S2(m.position, Y | W, 1, 2) : S1(m.position, Y | W, 3, 1, 2));

			const VECTOR& dst = m.accumulator ? vu.ACC : vu.VF[3];
			u32 signs = 0;
			for (int c = 0; c < 4; c++)
			{
				SCOPED_TRACE(testing::Message() << "field "
												<< "xyzw"[c]);
				if (c == 1 || c == 3)
				{
					const float want = Expected(m.family, kFs[c], Operand(m.source, c), kAcc[c]);
					EXPECT_EQ(dst.F[c], want);
					if (want < 0)
						signs |= 0x80u >> c;
				}
				else
				{
					EXPECT_EQ(dst.UL[c], m.accumulator ? acc_before.UL[c] : kMark[c]);
				}
			}
			if (m.accumulator)
				EXPECT_EQ(0, std::memcmp(vu.VF[3].UL, kMark, sizeof(kMark))) << "an accumulator form wrote fd";
			else
				EXPECT_EQ(0, std::memcmp(vu.ACC.UL, acc_before.UL, 16)) << "a form with fd wrote ACC";
			if (m.family == Family::Max || m.family == Family::Mini)
			{
				EXPECT_EQ(vu.VI[VUReg::MAC].UL, kMacMark);
				EXPECT_EQ(vu.VI[VUReg::STATUS].UL, kStatusMark);
			}
			else
			{
				EXPECT_EQ(vu.VI[VUReg::MAC].UL, signs);
				const u32 s = signs ? 2u : 0u;
				EXPECT_EQ(vu.VI[VUReg::STATUS].UL, (kStatusMark & 0xFC0) | s << 6 | s);
			}
		}
	}

	// A broadcast operand is the old ft field even when fd is ft; OPMSUB reads all six operands
	// before it writes fd, whether fd is fs or ft.
	TEST_F(VUMacroMembersTest, OperandsAreReadBeforeAnyFieldIsWritten)
	{
		const jxo::platform::FpControlScope fp(VUFpControlWord(FPControlRegister{Fpcr(3, true)}));
		VURegs& vu = vuRegs[0];
		struct Case
		{
			const char* what;
			u32 word, fd;
			float want[4];
		};
		const Case cases[] = {
			{"VADDx with fd = ft", S1(0, XYZW, 2, 1, 2), 2, {11, 21, 31, 41}},
			{"VMULw with fd = ft", S1(27, XYZW, 2, 1, 2), 2, {40, 80, 120, 160}},
			{"VOPMSUB with fd = fs", S1(46, XYZW, 1, 1, 2), 1, {100 - 20 * 3, 200 - 30 * 1, 300 - 10 * 2, 40}},
			{"VOPMSUB with fd = ft", S1(46, XYZW, 2, 1, 2), 2, {100 - 20 * 3, 200 - 30 * 1, 300 - 10 * 2, 4}},
		};
		for (const Case& k : cases)
		{
			SCOPED_TRACE(k.what);
			quorel::testing::ClearVuRegisters();
			SetVf(vu.VF[1], 10, 20, 30, 40);
			SetVf(vu.VF[2], 1, 2, 3, 4);
			SetVf(vu.ACC, 100, 200, 300, 400);
			Issue(k.word);
			for (int c = 0; c < 4; c++)
				EXPECT_EQ(vu.VF[k.fd].F[c], k.want[c]) << "field "
													   << "xyzw"[c];
		}
	}

	// ACC goes through the operand conversion like fs and ft: an infinity is the largest finite
	// value under vu0Overflow, a denormal is a zero of its sign.
	TEST_F(VUMacroMembersTest, AccumulatorOperandIsConverted)
	{
		VURegs& vu = vuRegs[0];
		struct Case
		{
			const char* what;
			u32 acc, fs;
			bool clamp;
			u32 want, mac;
		};
		const Case cases[] = {
			{"+infinity + 1 * 1 under vu0Overflow", kInf, kOne, true, kMax, 0},
			{"+infinity + 1 * 1 without vu0Overflow", kInf, kOne, false, kInf, 0x8000},
			{"denormal + 0 * 1 is +0 and only zero", 0x00000001, 0, true, 0, 0x0008},
			{"-denormal + 0 * 1 is +0 to nearest", 0x80000001, 0, true, 0, 0x0008},
		};
		// Nearest without flush to zero, so only the conversion can turn a denormal into a zero.
		const jxo::platform::FpControlScope fp(VUFpControlWord(FPControlRegister{Fpcr(0)}));
		for (const Case& k : cases)
		{
			SCOPED_TRACE(k.what);
			quorel::testing::ClearVuRegisters();
			EmuConfig.Cpu.Recompiler.vu0Overflow = k.clamp;
			vu.ACC.UL[0] = k.acc;
			vu.VF[1].UL[0] = k.fs;
			vu.VF[2].UL[0] = kOne;
			Issue(S1(41, X, 3, 1, 2)); // VMADD
			EXPECT_EQ(vu.VF[3].UL[0], k.want);
			EXPECT_EQ(vu.VI[VUReg::MAC].UL, k.mac);
		}
	}

	// Only VADDi treats an operand 25 or more binades away as a zero under the add/sub fix: the
	// subtraction, the Q and broadcast additions and the multiply-add by I keep the plain rule.
	TEST_F(VUMacroMembersTest, OnlyVaddiConsultsTheAddSubFix)
	{
		const jxo::platform::FpControlScope fp(VUFpControlWord(FPControlRegister{Fpcr(3, true)}));
		EmuConfig.Gamefixes.VuAddSubHack = true;
		constexpr u32 kTwoToMinus30 = 0x30800000, kMinusTwoToMinus30 = 0xB0800000, kBelowOne = 0x3F7FFFFF;
		VURegs& vu = vuRegs[0];
		struct Case
		{
			const char* what;
			u32 word, i, want;
		};
		const Case cases[] = {
			{"VADDi", S1(34, X, 3, 1, 2), kMinusTwoToMinus30, kOne},
			{"VSUBi", S1(38, X, 3, 1, 2), kTwoToMinus30, kBelowOne},
			{"VADDq", S1(32, X, 3, 1, 2), kMinusTwoToMinus30, kBelowOne},
			{"VADDx", S1(0, X, 3, 1, 2), kMinusTwoToMinus30, kBelowOne},
			{"VADD", S1(40, X, 3, 1, 2), kMinusTwoToMinus30, kBelowOne},
		};
		for (const Case& k : cases)
		{
			SCOPED_TRACE(k.what);
			quorel::testing::ClearVuRegisters();
			vu.VF[1].UL[0] = kOne;
			vu.VF[2].UL[0] = kMinusTwoToMinus30;
			vu.VI[VUReg::I].UL = k.i;
			vu.VI[VUReg::Q].UL = kMinusTwoToMinus30;
			Issue(k.word);
			EXPECT_EQ(vu.VF[3].UL[0], k.want);
		}
	}

	// FTOI truncates toward zero whatever the host rounding: the conversion is not the rounding one.
	TEST_F(VUMacroMembersTest, FtoiTruncatesInEveryRoundingMode)
	{
		VURegs& vu = vuRegs[0];
		for (u32 rounding = 0; rounding < 4; rounding++)
		{
			SCOPED_TRACE(testing::Message() << "rounding field " << rounding);
			const jxo::platform::FpControlScope fp(VUFpControlWord(FPControlRegister{Fpcr(rounding)}));
			quorel::testing::ClearVuRegisters();
			SetVf(vu.VF[1], 1.75f, -1.75f, std::bit_cast<float>(0x3F7FFFFFu), -2.75f);
			Issue(S2(20, XYZW, 1, 3)); // FTOI0
			EXPECT_EQ(vu.VF[3].SL[0], 1);
			EXPECT_EQ(vu.VF[3].SL[1], -1);
			EXPECT_EQ(vu.VF[3].SL[2], 0);
			EXPECT_EQ(vu.VF[3].SL[3], -2);
			Issue(S2(21, Z, 1, 4)); // FTOI4: 16 * (1 - 2^-24) is just below 16
			EXPECT_EQ(vu.VF[4].SL[2], 15);
		}
	}

	// Address bit 10 opens VU1's whole register record: quadwords 32-63 are its VI slots, the
	// other upper bits are ignored and the address register wraps in 16 bits.
	TEST_F(VUMacroMembersTest, AddressesWithBit10ReachVu1IntegerAndControlRegisters)
	{
		VURegs& vu0 = vuRegs[0];
		VURegs& vu1 = vuRegs[1];
		for (int r = 0; r < 32; r++)
			vu1.VI[r].UL = 0xA0000000u | static_cast<u32>(r);

		vu0.VI[1].US[0] = 0x7E5; // quadword 37: VU1's vi05
		Issue(S2(52, X, 1, 3));  // LQI
		EXPECT_EQ(vu0.VF[3].UL[0], 0xA0000005u);
		EXPECT_EQ(vu0.VI[1].US[0], 0x7E6);

		vu0.VI[1].US[0] = 0xFFFF; // quadword 63: VU1's slot 31, then the register wraps to 0
		Issue(S2(52, X, 1, 4));   // LQI
		EXPECT_EQ(vu0.VF[4].UL[0], 0xA000001Fu);
		EXPECT_EQ(vu0.VI[1].US[0], 0);

		vu0.VI[2].US[0] = 0x430; // quadword 48: VU1's "Status"
		vu0.VI[3].US[0] = 0xBEEF;
		Issue(S2(63, X, 2, 3)); // ISWR
		EXPECT_EQ(vu1.VI[VUReg::STATUS].UL, 0xBEEFu);
		EXPECT_EQ(vu0.dataMem[48 * 16], 0) << "VU0's memory took the store";

		vu0.VI[4].US[0] = 0x425; // VU1's vi05 again
		Issue(S2(62, X, 4, 5));  // ILWR
		EXPECT_EQ(vu0.VI[5].US[0], 0x0005);
	}
} // namespace
