// What the shared forms of the micro-mode upper operations get right only on some inputs: the
// fixed-point conversion truncating under every rounding mode, and the operand rule applied to the
// accumulator of the multiply-adds and to every operand of OPMULA. Both units run each case.
#include "tests/wexlo/emu/EE/VUMacroSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace
{
	using namespace VUMacroSupport;
	using Vec = std::array<u32, 4>;
	using Handler = void (*)();

	constexpr u32 X = 8, Y = 4, Z = 2, W = 1;
	constexpr u32 kOne = 0x3F800000, kTwo = 0x40000000, kInf = 0x7F800000, kMax = 0x7F7FFFFF;

	// The upper word of an FD-table member at `place` ((bits 10-6) << 2 | bits 1-0).
	u32 Word(u32 place, u32 dest, u32 fs, u32 ft)
	{
		return S2(place, dest, fs, ft) & 0x01FFFFFF;
	}

	// rounding: the configuration's field (0 nearest, 3 toward zero, 1 and 2 the directed modes).
	void Execute(int unit, Handler h, u32 code, u32 rounding, bool flush, bool overflow)
	{
		EmuConfig.Cpu.Recompiler.vu0Overflow = overflow;
		EmuConfig.Cpu.Recompiler.vu1Overflow = overflow;
		FPControlRegister reg{0};
		reg.SetRoundMode(rounding);
		reg.SetFlushToZero(flush);
		vuRegs[unit].code = code;
		const jxo::platform::FpControlScope fp(VUFpControlWord(reg));
		h();
	}

	Vec Get(const VECTOR& v)
	{
		Vec q;
		std::memcpy(q.data(), v.UL, 16);
		return q;
	}
	void Set(VECTOR& v, const Vec& q)
	{
		std::memcpy(v.UL, q.data(), 16);
	}

	class VUMicroOperandRulesTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			HwTest::ResetMachine();
			Fresh();
		}
		void TearDown() override
		{
			EmuConfig.Cpu.Recompiler.vu0Overflow = true;
			EmuConfig.Cpu.Recompiler.vu1Overflow = true;
		}
	};

	// The rounding mode decides how ITOF rounds, never how FTOI cuts: fractions go toward zero.
	TEST_F(VUMicroOperandRulesTest, FtoiTruncatesUnderEveryRoundingMode)
	{
		struct Case
		{
			const char* op;
			Handler unit[2];
			u32 place;
			Vec in, out;
		};
		const Case cases[] = {
			// 1.5, -1.5, 2.75, -0.75
			{"FTOI0", {VU0MI_FTOI0, VU1MI_FTOI0}, 20, {0x3FC00000, 0xBFC00000, 0x40300000, 0xBF400000}, {1, 0xFFFFFFFF, 2, 0}},
			// 1.5/16, -1.5/16, 2.75/16, 0.75/16
			{"FTOI4", {VU0MI_FTOI4, VU1MI_FTOI4}, 21, {0x3DC00000, 0xBDC00000, 0x3E300000, 0x3D400000}, {1, 0xFFFFFFFF, 2, 0}},
			// 1.5/4096, -2.75/4096
			{"FTOI12", {VU0MI_FTOI12, VU1MI_FTOI12}, 22, {0x39C00000, 0xBA300000, 0, 0}, {1, 0xFFFFFFFE, 0, 0}},
			// 1.5/32768, -0.75/32768
			{"FTOI15", {VU0MI_FTOI15, VU1MI_FTOI15}, 23, {0x38400000, 0xB7C00000, 0, 0}, {1, 0, 0, 0}},
		};
		for (const Case& c : cases)
			for (u32 rounding = 0; rounding < 4; rounding++)
				for (int unit = 0; unit < 2; unit++)
				{
					SCOPED_TRACE(testing::Message() << c.op << " on VU" << unit << " rounding field " << rounding);
					Fresh();
					VURegs& vu = vuRegs[unit];
					Set(vu.VF[1], c.in);
					Execute(unit, c.unit[unit], Word(c.place, X | Y | Z | W, 1, 2), rounding, true, true);
					EXPECT_EQ(Get(vu.VF[2]), c.out);
				}
	}

	// The accumulator read by MADDA and MSUBA is an operand like the others: clamped when infinite,
	// a signed zero when denormal.
	TEST_F(VUMicroOperandRulesTest, MultiplyAddsConditionTheAccumulator)
	{
		struct Case
		{
			const char* what;
			Handler unit[2];
			u32 place;
			bool flush, overflow;
			u32 acc_x, fs_x, ft_x;
			u32 want_acc_x, want_mac;
		};
		const Case cases[] = {
			// The largest finite value plus one is itself toward zero: no overflow flag.
			{"MADDAx of an infinite ACC under the clamp", {VU0MI_MADDAx, VU1MI_MADDAx}, 8, true, true, kInf, kOne, kOne, kMax, 0},
			{"MSUBA of a negative infinite ACC under the clamp", {VU0MI_MSUBA, VU1MI_MSUBA}, 45, true, true, 0xFF800000, kOne,
				kOne, 0xFF7FFFFF, 0x0080},
			// Without flush to zero a denormal ACC would still underflow the sum; as a zero it does not.
			{"MADDA of a denormal ACC without flush to zero", {VU0MI_MADDA, VU1MI_MADDA}, 41, false, true, 0x00000001, 0, kOne, 0,
				0x0008},
			{"MSUBAx of a negative denormal ACC without flush to zero", {VU0MI_MSUBAx, VU1MI_MSUBAx}, 12, false, false,
				0x80000005, 0, kOne, 0x80000000, 0x0088},
		};
		for (const Case& c : cases)
			for (int unit = 0; unit < 2; unit++)
			{
				SCOPED_TRACE(testing::Message() << c.what << " on VU" << unit);
				Fresh();
				VURegs& vu = vuRegs[unit];
				vu.ACC.UL[0] = c.acc_x;
				vu.VF[1].UL[0] = c.fs_x;
				vu.VF[2].UL[0] = c.ft_x;
				vu.mac = 0xFFFF;
				Execute(unit, c.unit[unit], Word(c.place, X, 1, 2), 3, c.flush, c.overflow);
				EXPECT_EQ(vu.ACC.UL[0], c.want_acc_x);
				EXPECT_EQ(vu.mac, c.want_mac);
			}
	}

	// OPMULA's six operands follow the rule too: an infinite fs.y is the largest finite value, so
	// twice it stays finite toward zero, and a denormal fs.z is a zero however large its factor.
	TEST_F(VUMicroOperandRulesTest, OpmulaConditionsItsOperands)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(testing::Message() << "VU" << unit);
			Fresh();
			VURegs& vu = vuRegs[unit];
			Set(vu.VF[1], {kOne, kInf, 0x00400000, 0});
			Set(vu.VF[2], {0x71800000 /* 2^100 */, kOne, kTwo, 0});
			Set(vu.ACC, {0, 0, 0, 0x12345678});
			vu.mac = 0x1111;
			Execute(unit, unit == 0 ? VU0MI_OPMULA : VU1MI_OPMULA, Word(46, 0, 1, 2), 3, false, true);
			EXPECT_EQ(Get(vu.ACC), (Vec{kMax, 0, kOne, 0x12345678}));
			EXPECT_EQ(vu.mac, 0x1111u | 0x0004u) << "only y's zero bit is new; w keeps its bits";
			EXPECT_EQ(vu.status, 0xFu);
		}
	}
} // namespace
