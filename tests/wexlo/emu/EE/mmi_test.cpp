// The EE's multimedia instructions over assembled programs: the edge cases of saturation, absolute
// value, comparison, shift amounts, colour packing and the funnel shift; the HI/LO formats; the rd = 0
// rule; the parallel multiply, multiply-add and divide family on all 128 bits of HI and LO, with
// PMADDW's lane-0 adjustment.
#include "tests/wexlo/emu/EE/EEProgramHarness.h"

#include "EEPrograms.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

using namespace EETest;
namespace P = EEPrograms::mmi;

namespace
{
	// A 128-bit value as doublewords 0 and 1.
	struct Q
	{
		u64 d0, d1;
		bool operator==(const Q&) const = default;
	};

	// Words are given lowest first and any left out are zero: W(1, 2, 3, 4) has d0 =
	// 0x0000000200000001 and d1 = 0x0000000400000003.
	constexpr Q W(u32 w0, u32 w1 = 0, u32 w2 = 0, u32 w3 = 0)
	{
		return {w0 | (static_cast<u64>(w1) << 32), w2 | (static_cast<u64>(w3) << 32)};
	}

	// Each half goes through u16 so that a negative lo cannot spread its sign bits over the upper
	// half: H2(7, -8) is 0xFFF80007 and H2(-1, 0) is 0x0000FFFF.
	constexpr u32 H2(s32 lo, s32 hi)
	{
		return static_cast<u16>(lo) | (static_cast<u32>(static_cast<u16>(hi)) << 16);
	}
	constexpr Q H(s32 h0, s32 h1, s32 h2, s32 h3, s32 h4, s32 h5, s32 h6, s32 h7)
	{
		return W(H2(h0, h1), H2(h2, h3), H2(h4, h5), H2(h6, h7));
	}

	Q Get(const GPR_reg& r)
	{
		return {r.UD[0], r.UD[1]};
	}
	void Set(GPR_reg& r, const Q& q)
	{
		r.UD[0] = q.d0;
		r.UD[1] = q.d1;
	}

	// Lets a failed EXPECT_EQ print both registers in hex, high doubleword first, so the text
	// reads as one 128-bit number. It takes 33 characters and the terminator, which fits the
	// buffer.
	std::ostream& operator<<(std::ostream& os, const Q& q)
	{
		char text[40];
		std::snprintf(
			text, sizeof(text), "%016llx:%016llx", static_cast<unsigned long long>(q.d1), static_cast<unsigned long long>(q.d0));
		return os << text;
	}

	// The two doublewords of each value differ, so a result that swaps halves, or writes one where
	// it should keep it, does not pass as unchanged.
	constexpr Q kRdBefore = {0x5A5A5A5A5A5A5A5Aull, 0xA5A5A5A5A5A5A5A5ull};
	constexpr Q kHiBefore = {0x1111111122222222ull, 0x3333333344444444ull};
	constexpr Q kLoBefore = {0x5555555566666666ull, 0x7777777788888888ull};

	// Rows are filled by position, and the MMI macro supplies start and end together. A row that
	// expects a new rd therefore has to spell out sa, hi and lo first, even when they are the
	// defaults.
	struct Row
	{
		const char* name;
		u32 start, end;
		Q rs, rt;
		u32 sa = 0;
		Q hi = kHiBefore, lo = kLoBefore;
		// Expected; none means unchanged.
		std::optional<Q> rd = std::nullopt, hi_after = std::nullopt, lo_after = std::nullopt;
	};

	class EEMmiTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			Load(P::kCode);
		}
		// Cpu and EmuConfig are globals, so they are put back here to keep one test's setup from
		// reaching the next.
		void TearDown() override
		{
			Cpu = nullptr;
			EmuConfig = WexloConfig();
		}

		// The assembled programs must take rs from GPR 4 and rt from GPR 5 and put rd in GPR 2,
		// unless the case is about rd = 0. Each row sets every register it depends on, so rows do
		// not rely on their order. A failed ASSERT leaves this function and skips the remaining
		// rows, while a failed EXPECT lets them run.
		static void RunRows(std::initializer_list<Row> rows)
		{
			for (const Row& r : rows)
			{
				SCOPED_TRACE(r.name);
				Set(cpuRegs.GPR[2], kRdBefore);
				Set(cpuRegs.GPR[4], r.rs);
				Set(cpuRegs.GPR[5], r.rt);
				Set(cpuRegs.HI, r.hi);
				Set(cpuRegs.LO, r.lo);
				cpuRegs.SA = r.sa;
				ASSERT_TRUE(RunCase(r.start, r.end));
				ASSERT_EQ(cpuRegs.pc, r.end);
				EXPECT_EQ(Get(cpuRegs.GPR[2]), r.rd.value_or(kRdBefore)) << "rd";
				// Unchanged means equal to the row's own input, which need not be kHiBefore; the
				// same goes for LO below.
				EXPECT_EQ(Get(cpuRegs.HI), r.hi_after.value_or(r.hi)) << "HI";
				EXPECT_EQ(Get(cpuRegs.LO), r.lo_after.value_or(r.lo)) << "LO";
				// This is what catches a write to register 0 in the rd = 0 rows. The parentheses
				// keep the comma inside the braces from splitting the macro's arguments.
				EXPECT_EQ(Get(cpuRegs.GPR[0]), (Q{0, 0})) << "GPR 0";
			}
		}

		// A word the cross tools do not name, run from the data area.
		static void RunWord(u32 word)
		{
			Poke32(kData, word);
			ASSERT_TRUE(RunCase(kData, kData + 4));
		}
	};

// Expands to two arguments, the start and end of one program, so it fills two fields of a Row or
// both parameters of RunCase.
#define MMI(op) P::mmi_##op, P::mmi_##op##_end

	// Each byte holds its own index, 0x00 to 0x0F in rs and 0x10 to 0x1F in rt, so a shifted
	// result shows where each byte came from.
	constexpr Q kRs = {0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
	constexpr Q kRt = {0x1716151413121110ull, 0x1F1E1D1C1B1A1918ull};

	// Byte rows put one case in each lane: for PADDSB, 0x64 + 0x64 is 200 and clamps to 0x7F,
	// while 0x9C + 0x9C is -200 and clamps to 0x80. PMFHL.SLW reads HI.w0:LO.w0 as one signed
	// 64-bit number, so 1:0 is too large and gives 0x7FFFFFFF, while 0xFFFFFFFF:0x80000000 is
	// exactly the minimum and passes through. PLZCW counts the leading bits equal to the sign,
	// less one: 0x00010000 has 15 zeros and gives 14.
	TEST_F(EEMmiTest, EdgeCases)
	{
		// PDIVBW divides all four words by rt's lowest halfword, signed, so 0x00010000 is a
		// division by 0 and 0x7FFF0003 a division by 3. By 0, the remainder is the dividend and
		// the quotient is -1, or 1 for a negative dividend. 0x80000000 / -1 wraps to 0x80000000
		// with remainder 0. Otherwise the quotient truncates towards zero and the remainder takes
		// the dividend's sign: -7 / 3 gives -2 and -1.
		RunRows({
			{"PADDSB saturates both ways", MMI(paddsb), W(0x9C64), W(0x9C64), 0, kHiBefore, kLoBefore, W(0x807F)},
			{"PADDUB clamps at 255", MMI(paddub), W(0x01C8), W(0x0264), 0, kHiBefore, kLoBefore, W(0x03FF)},
			{"PSUBUB clamps at 0", MMI(psubub), W(0x0905), W(0x0509), 0, kHiBefore, kLoBefore, W(0x0400)},
			{"PABSH of 0x8000 is 0x7FFF", MMI(pabsh), {}, H(-32768, -1, 5, 0, 0, 0, 0, -7), 0, kHiBefore, kLoBefore,
				H(0x7FFF, 1, 5, 0, 0, 0, 0, 7)},
			{"PCGTW is signed", MMI(pcgtw), W(0xFFFFFFFF, 1), W(0, 0), 0, kHiBefore, kLoBefore, W(0, 0xFFFFFFFF)},
			{"PSLLH by 17 shifts by 1", MMI(psllh17), {}, W(0x80010003), 0, kHiBefore, kLoBefore, W(0x00020006)},
			{"PEXT5", MMI(pext5), {}, W(0x0000FFFF, 1, 0x8000, 0x7C00), 0, kHiBefore, kLoBefore,
				W(0x80F8F8F8, 8, 0x80000000, 0x00F80000)},
			{"PPAC5", MMI(ppac5), {}, W(0x80F8F8F8, 8, 0x80000000, 0x7FFFFFFF), 0, kHiBefore, kLoBefore,
				W(0x0000FFFF, 1, 0x8000, 0x7FFF)},
			{"QFSRV with SA 0 copies rt", MMI(qfsrv), kRs, kRt, 0, kHiBefore, kLoBefore, kRt},
			{"QFSRV with SA 8", MMI(qfsrv), kRs, kRt, 8, kHiBefore, kLoBefore, Q{kRt.d1, kRs.d0}},
			{"PMFHL.SLW saturates", MMI(pmfhl_slw), {}, {}, 0, W(1, 0, 0xFFFFFFFF), W(0, 0, 0x80000000),
				Q{0x7FFFFFFF, 0xFFFFFFFF80000000ull}},
			{"PMFHL.SLW below the range", MMI(pmfhl_slw), {}, {}, 0, W(0xFFFFFFFF, 0, 0), W(0x7FFFFFFF, 0, 0x7FFFFFFF),
				Q{0xFFFFFFFF80000000ull, 0x7FFFFFFF}},
			{"PMTHL.LW", MMI(pmthl_lw), W(1, 2, 3, 4), {}, 0, kHiBefore, kLoBefore, std::nullopt, W(2, 0x11111111, 4, 0x33333333),
				W(1, 0x55555555, 3, 0x77777777)},
			{"PMULTH with rd 0 still writes HI and LO", MMI(pmulth_rd0), H(1, 2, 3, 4, 5, 6, 7, -8),
				H(10, 20, 30, 40, 50, 60, 70, 80), 0, kHiBefore, kLoBefore, std::nullopt, W(90, 160, 490, static_cast<u32>(-640)),
				W(10, 40, 250, 360)},
			{"PADDW with rd 0 changes nothing", MMI(paddw_rd0), W(1, 2, 3, 4), W(5, 6, 7, 8)},
			{"PDIVBW by 0", MMI(pdivbw), W(5, static_cast<u32>(-5), 0x80000000, 0), W(0x00010000), 0, kHiBefore, kLoBefore,
				std::nullopt, W(5, static_cast<u32>(-5), 0x80000000, 0), W(0xFFFFFFFF, 1, 1, 0xFFFFFFFF)},
			{"PDIVBW by -1", MMI(pdivbw), W(0x80000000, 7, static_cast<u32>(-7), 0), W(0xFFFF), 0, kHiBefore, kLoBefore,
				std::nullopt, W(0, 0, 0, 0), W(0x80000000, static_cast<u32>(-7), 7, 0)},
			{"PDIVBW truncates", MMI(pdivbw), W(static_cast<u32>(-7), 7, 100, static_cast<u32>(-100)), W(0x7FFF0003), 0,
				kHiBefore, kLoBefore, std::nullopt, W(static_cast<u32>(-1), 1, 1, static_cast<u32>(-1)),
				W(static_cast<u32>(-2), 2, 33, static_cast<u32>(-33))},
			{"PLZCW of 0 and 0x00010000 keeps rd's upper half", MMI(plzcw), W(0, 0x00010000, 9, 9), {}, 0, kHiBefore, kLoBefore,
				Q{31 | (14ull << 32), kRdBefore.d1}},
			{"PLZCW of -1 and 1", MMI(plzcw), W(0xFFFFFFFF, 1), {}, 0, kHiBefore, kLoBefore, Q{31 | (30ull << 32), kRdBefore.d1}},
		});
	}

	TEST_F(EEMmiTest, HiLoFormats)
	{
		// The words sit on or just past the signed halfword limits for PMFHL.SH: 0x00008000 clamps
		// to 0x7FFF and 0xFFFF7FFF, which is -32769, to -32768, while 0x7FFF and -32768 pass as
		// they are. PMFHL.LH just takes the low halves of the same words.
		const Q hi = W(0x12345678, 0x80000000, 0x00007FFF, 0xFFFF8000);
		const Q lo = W(0x00008000, 0xFFFF7FFF, 0x00001234, 0xFFFFFFFE);
		RunRows({
			{"PMFHL.LW", MMI(pmfhl_lw), {}, {}, 0, hi, lo, W(0x00008000, 0x12345678, 0x00001234, 0x00007FFF)},
			{"PMFHL.UW", MMI(pmfhl_uw), {}, {}, 0, hi, lo, W(0xFFFF7FFF, 0x80000000, 0xFFFFFFFE, 0xFFFF8000)},
			{"PMFHL.LH", MMI(pmfhl_lh), {}, {}, 0, hi, lo, H(0x8000, 0x7FFF, 0x5678, 0, 0x1234, 0xFFFE, 0x7FFF, 0x8000)},
			{"PMFHL.SH", MMI(pmfhl_sh), {}, {}, 0, hi, lo, H(0x7FFF, -32768, 0x7FFF, -32768, 0x1234, -2, 0x7FFF, -32768)},
			{"PMFHI", MMI(pmfhi), {}, {}, 0, hi, lo, hi},
			{"PMFLO", MMI(pmflo), {}, {}, 0, hi, lo, lo},
			{"PMTHI", MMI(pmthi), kRs, {}, 0, hi, lo, std::nullopt, kRs},
			{"PMTLO", MMI(pmtlo), kRs, {}, 0, hi, lo, std::nullopt, std::nullopt, kRs},
		});
	}

	// Formats the cross tools do not name change nothing.
	TEST_F(EEMmiTest, OtherFormatsDoNothing)
	{
		// The format number goes in bits 6 to 10; rd is register 2 here, and rs is register 4 in
		// the word below.
		constexpr u32 kPmfhlFormat5 = 0x70000030 | (2 << 11) | (5 << 6);
		constexpr u32 kPmthlFormat1 = 0x70000031 | (4 << 21) | (1 << 6);
		Set(cpuRegs.GPR[2], kRdBefore);
		Set(cpuRegs.GPR[4], kRs);
		Set(cpuRegs.HI, kHiBefore);
		Set(cpuRegs.LO, kLoBefore);
		RunWord(kPmfhlFormat5);
		EXPECT_EQ(Get(cpuRegs.GPR[2]), kRdBefore);
		RunWord(kPmthlFormat1);
		// HI and LO are compared after both words have run, so these checks cover the first one
		// too.
		EXPECT_EQ(Get(cpuRegs.HI), kHiBefore);
		EXPECT_EQ(Get(cpuRegs.LO), kLoBefore);
	}

	TEST_F(EEMmiTest, MultiplyAndDivideUseBothPipelines)
	{
		// The eight products are 10, 40, 90, 160, 250, 360, 490 and -640. LO takes products 0, 1,
		// 4 and 5, HI takes 2, 3, 6 and 7, and rd the even ones. PHMADH adds neighbours, 10 + 40 =
		// 50, and leaves the odd product 40 in the word above. PHMSBH subtracts the even from the
		// odd, 40 - 10 = 30, and leaves the complement ~40 there.
		const Q halves_rs = H(1, 2, 3, 4, 5, 6, 7, -8);
		const Q halves_rt = H(10, 20, 30, 40, 50, 60, 70, 80);
		const Q acc_lo = W(100, 200, 300, 400);
		const Q acc_hi = W(1000, 2000, 3000, 4000);
		auto neg = [](s32 v) { return static_cast<u32>(v); };
		RunRows({
			{"PMULTW", MMI(pmultw), W(neg(-3), 0, 0x7FFFFFFF), W(0x40000000, 0, 2), 0, kHiBefore, kLoBefore,
				Q{0xFFFFFFFF40000000ull, 0xFFFFFFFEull}, Q{~0ull, 0}, Q{0x40000000, 0xFFFFFFFFFFFFFFFEull}},
			{"PMULTUW sign-extends HI and LO", MMI(pmultuw), W(0xFFFFFFFF, 0, 3), W(0xFFFFFFFF, 0, 4), 0, kHiBefore, kLoBefore,
				Q{0xFFFFFFFE00000001ull, 12}, Q{0xFFFFFFFFFFFFFFFEull, 0}, Q{1, 12}},
			{"PMADDUW", MMI(pmadduw), W(2, 0, 1), W(3, 0, 1), 0, W(1, 0, 0xFFFFFFFF), W(0xFFFFFFFF, 0, 0xFFFFFFFF),
				Q{0x200000005ull, 0}, Q{2, 0}, Q{5, 0}},
			{"PMULTH", MMI(pmulth), halves_rs, halves_rt, 0, kHiBefore, kLoBefore, W(10, 90, 250, 490),
				W(90, 160, 490, neg(-640)), W(10, 40, 250, 360)},
			{"PMADDH", MMI(pmaddh), halves_rs, halves_rt, 0, acc_hi, acc_lo, W(110, 1090, 550, 3490), W(1090, 2160, 3490, 3360),
				W(110, 240, 550, 760)},
			{"PMSUBH", MMI(pmsubh), halves_rs, halves_rt, 0, acc_hi, acc_lo, W(90, 910, 50, 2510), W(910, 1840, 2510, 4640),
				W(90, 160, 50, 40)},
			{"PHMADH", MMI(phmadh), halves_rs, halves_rt, 0, kHiBefore, kLoBefore, W(50, 250, 610, neg(-150)),
				W(250, 160, neg(-150), neg(-640)), W(50, 40, 610, 360)},
			{"PHMSBH", MMI(phmsbh), halves_rs, halves_rt, 0, kHiBefore, kLoBefore, W(30, 70, 110, neg(-1130)),
				W(70, ~160u, neg(-1130), 639), W(30, ~40u, 110, ~360u)},
			{"PHMADH wraps", MMI(phmadh), H(-32768, -32768, 0, 0, 0, 0, 0, 0), H(-32768, -32768, 0, 0, 0, 0, 0, 0), 0, kHiBefore,
				kLoBefore, W(0x80000000, 0, 0, 0), W(0, 0, 0, 0), W(0x80000000, 0x40000000, 0, 0)},
			{"PDIVW", MMI(pdivw), W(0x80000000, 0, neg(-5)), W(0xFFFFFFFF, 0, 0), 0, kHiBefore, kLoBefore, std::nullopt,
				Q{0, 0xFFFFFFFFFFFFFFFBull}, Q{0xFFFFFFFF80000000ull, 1}},
			{"PDIVW by 0 of a positive dividend", MMI(pdivw), W(9, 0, neg(-9)), W(0, 0, 2), 0, kHiBefore, kLoBefore, std::nullopt,
				Q{9, ~0ull}, Q{~0ull, 0xFFFFFFFFFFFFFFFCull}},
			{"PDIVUW", MMI(pdivuw), W(7, 0, 0xFFFFFFFF), W(0, 0, 2), 0, kHiBefore, kLoBefore, std::nullopt, Q{7, 1},
				Q{~0ull, 0x7FFFFFFF}},
		});
	}

	// Lane 0 of PMADDW takes 0x70000000 more in its dividend when rt.w0 is one of four values and
	// differs from rs.w0; lane 2 and PMSUBW never do. Both lanes get the same operands here, so where
	// they differ the adjustment shows.
	TEST_F(EEMmiTest, MultiplyAccumulateWordsAndTheLaneZeroAdjustment)
	{
		// lo_after and hi_after hold lane 0 then lane 2, each a sign-extended word; rd interleaves
		// them as LO, HI, LO, HI. In the first case HI is -1 and the product 0: lane 2 keeps -1,
		// but lane 0, raised by 0x70000000, truncates to 0.
		struct Case
		{
			bool add;
			u32 rs, rt, hi;
			Q lo_after, hi_after;
			u32 rd[4];
		};
		const Case cases[] = {
			{true, 0x5, 0x0, 0xFFFFFFFF, {0x1, 0x1}, {0x0, 0xFFFFFFFFFFFFFFFF}, {0x1, 0x0, 0x1, 0xFFFFFFFF}},
			{true, 0x5, 0x7FFFFFFF, 0x7FFFFFFF, {0x7FFFFFFC, 0x7FFFFFFC}, {0xFFFFFFFF80000002, 0xFFFFFFFF80000001},
				{0x7FFFFFFC, 0x80000002, 0x7FFFFFFC, 0x80000001}},
			{true, 0x5, 0x80000000, 0x7FFFFFFF, {0xFFFFFFFF80000001, 0xFFFFFFFF80000001}, {0x7FFFFFFD, 0x7FFFFFFC},
				{0x80000001, 0x7FFFFFFD, 0x80000001, 0x7FFFFFFC}},
			{true, 0x5, 0xFFFFFFFF, 0x3, {0xFFFFFFFFFFFFFFFC, 0xFFFFFFFFFFFFFFFC}, {0x3, 0x2},
				{0xFFFFFFFC, 0x3, 0xFFFFFFFC, 0x2}},
			// rt.w0 = rs.w0: no adjustment, though this dividend would show one.
			{true, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, {0x2, 0x2}, {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
				{0x2, 0xFFFFFFFF, 0x2, 0xFFFFFFFF}},
			{false, 0x5, 0x0, 0xFFFFFFFF, {0x1, 0x1}, {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
				{0x1, 0xFFFFFFFF, 0x1, 0xFFFFFFFF}},
			{false, 0x5, 0x7FFFFFFF, 0x7FFFFFFF, {0xFFFFFFFF80000006, 0xFFFFFFFF80000006}, {0x7FFFFFFD, 0x7FFFFFFD},
				{0x80000006, 0x7FFFFFFD, 0x80000006, 0x7FFFFFFD}},
			{false, 0x5, 0x80000000, 0x7FFFFFFF, {0x80000001, 0x80000001}, {0xFFFFFFFF80000002, 0xFFFFFFFF80000002},
				{0x80000001, 0x80000002, 0x80000001, 0x80000002}},
			{false, 0x5, 0xFFFFFFFF, 0x3, {0x6, 0x6}, {0x3, 0x3}, {0x6, 0x3, 0x6, 0x3}},
			{false, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, {0x0, 0x0}, {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
				{0x0, 0xFFFFFFFF, 0x0, 0xFFFFFFFF}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << (c.add ? "PMADDW" : "PMSUBW") << " rs 0x" << std::hex << c.rs << " rt 0x" << c.rt
											<< " hi 0x" << c.hi);
			Set(cpuRegs.GPR[4], W(c.rs, 0, c.rs));
			Set(cpuRegs.GPR[5], W(c.rt, 0, c.rt));
			// The filler in the odd words must be gone afterwards, since sign extension overwrites
			// them.
			Set(cpuRegs.HI, W(c.hi, 0xEEEEEEEE, c.hi, 0xEEEEEEEE));
			Set(cpuRegs.LO, W(1, 0xEEEEEEEE, 1, 0xEEEEEEEE));
			if (c.add)
				ASSERT_TRUE(RunCase(MMI(pmaddw)));
			else
				ASSERT_TRUE(RunCase(MMI(pmsubw)));
			EXPECT_EQ(Get(cpuRegs.LO), c.lo_after);
			EXPECT_EQ(Get(cpuRegs.HI), c.hi_after);
			EXPECT_EQ(Get(cpuRegs.GPR[2]), W(c.rd[0], c.rd[1], c.rd[2], c.rd[3]));
		}
	}

	// rd is GPR 4, the first source, so each sum must still use the value the register held before
	// the write.
	TEST_F(EEMmiTest, DestinationMayBeASource)
	{
		Set(cpuRegs.GPR[4], W(1, 2, 3, 4));
		Set(cpuRegs.GPR[5], W(10, 20, 30, 40));
		ASSERT_TRUE(RunCase(MMI(paddw_alias)));
		EXPECT_EQ(Get(cpuRegs.GPR[4]), W(11, 22, 33, 44));
	}

	// MTSAB's byte count drives the funnel shift; the pack, multiply and move take it from there.
	TEST_F(EEMmiTest, AProgramThroughTheShiftAmount)
	{
		SetGpr(6, 4);
		Set(cpuRegs.GPR[4], W(0xA0, 0xA1, 0xA2, 0xA3));
		Set(cpuRegs.GPR[5], W(2, 0xB1, 3, 0xB3));
		ASSERT_TRUE(RunCase(P::mmi_program, P::mmi_program_end));
		EXPECT_EQ(cpuRegs.SA, 4u);
		// rs : rt shifted right by four bytes.
		EXPECT_EQ(Get(cpuRegs.GPR[2]), W(0xB1, 3, 0xB3, 0xA0));
		// Words 0 and 2 of it, twice.
		EXPECT_EQ(Get(cpuRegs.GPR[3]), W(0xB1, 0xB3, 0xB1, 0xB3));
		// Only words 0 and 2 of GPR 3 are multiplied, and both are 0xB1. The product, 31329, fits
		// in the low word, so the odd words of GPR 8 are zero.
		EXPECT_EQ(Get(cpuRegs.GPR[7]), (Q{0xB1ull * 0xB1, 0xB1ull * 0xB1}));
		EXPECT_EQ(Get(cpuRegs.GPR[8]), W(0xB1 * 0xB1, 0, 0xB1 * 0xB1, 0));
	}
} // namespace
