// The micro-mode accumulator operations, ABS, the fixed-point conversions, CLIP and NOP of both units:
// their edge cases as one table, each row with its unit, floating-point mode and overflow settings and
// the complete effect on both register files; the VU0 and VU1 members against each other on mirrored
// random records; and each member against VU0's macro operation of the same word.
#include "tests/wexlo/emu/EE/VUMacroSupport.h"

#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VUmacro.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace
{
	using namespace VUMacroSupport;
	using Vec = std::array<u32, 4>;
	using Handler = void (*)();

	constexpr u32 X = 8, Y = 4, Z = 2, W = 1, XYZW = 15;
	constexpr u32 kOne = 0x3F800000, kMinusOne = 0xBF800000, kTwo = 0x40000000, kThree = 0x40400000;
	constexpr u32 kInf = 0x7F800000, kMinusInf = 0xFF800000, kMax = 0x7F7FFFFF, kNegZero = 0x80000000;
	// 1 + 2^-12: its square 1 + 2^-11 + 2^-24 is not a single, so only a fused sum keeps the 2^-24.
	constexpr u32 kOnePlus = 0x3F800800;

	// A member of both units, with its place ((bits 10-6) << 2 | bits 1-0) in the FD tables, which
	// is also its position in the second macro table.
	struct Member
	{
		const char* name;
		u32 place;
		Handler unit[2];
		Handler macro;
	};

#define VU_MEMBER(place, name) {#name, place, {VU0MI_##name, VU1MI_##name}, V##name},
	// CLIP is the macro table's CLIPw.
	void VCLIP()
	{
		VCLIPw();
	}
	const Member kMembers[] = {VU_UPPER_ACC_OPS(VU_MEMBER){"NOP", 47, {VU0MI_NOP, VU1MI_NOP}, VNOP}};
#undef VU_MEMBER

	const Member& Find(std::string_view name)
	{
		for (const Member& m : kMembers)
			if (name == m.name)
				return m;
		ADD_FAILURE() << "no member " << name;
		return kMembers[0];
	}

	// The upper word of a member; the macro word differs only in bits 25-31, which no member reads.
	u32 Word(const Member& m, u32 dest, u32 fs, u32 ft)
	{
		return S2(m.place, dest, fs, ft) & 0x01FFFFFF;
	}

	// The default of the configuration: toward zero with flush to zero, both clamps on.
	const Setting kDefault = {};
	const Setting kNearest = {.rounding = 0, .flush = false};
	const Setting kNoFlush = {.flush = false};

	class VUUpperAccTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			HwTest::ResetMachine();
			Fresh();
		}
		void TearDown() override { kDefault.Apply(); }
	};

	// ---- edge cases -----------------------------------------------------------------------------

	enum class Out
	{
		Acc,
		Ft, // VF[ft]
		None,
	};

	// fs is VF1 and ft VF2 unless the row names others; every row also starts with ACC, the MAC,
	// status and clip words, VI 18 and the pending Q holding patterns, and lists all it changes.
	struct Row
	{
		const char* what;
		int unit;
		Setting setting;
		const char* op;
		u32 dest;
		Vec fs, ft;
		Out out;
		Vec value; // of ACC or VF[ft]
		u32 mac, status;
		u32 fs_reg = 1, ft_reg = 2;
		Vec acc = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
		u32 i = 0, q = 0;
		u32 mac_before = 0xFFFF, status_before = 0x3F;
		u32 clip_before = 0, clip = 0;
	};

	constexpr u32 kPendingQ = 0x41000000; // 8.0, a DIV result not yet visible

	TEST_F(VUUpperAccTest, EdgeCases)
	{
		const Setting vu1_clamp_only = {.vu0_overflow = false, .vu1_overflow = true};
		const Setting vu0_clamp_only = {.vu0_overflow = true, .vu1_overflow = false};
		const Setting hack = {.hack = true};
		const Vec k1234 = {kOne, kTwo, kThree, 0x40800000};
		const Vec keep = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
		const Row rows[] = {
			{"ADDAx with dest 0 keeps ACC, clears all sixteen MAC bits and rebuilds the status", 0, kDefault, "ADDAx", 0, k1234,
				k1234, Out::Acc, keep, 0, 0},
			{"MULA with dest 0 on VU1 the same", 1, kNearest, "MULA", 0, k1234, k1234, Out::Acc, keep, 0, 0},
			{"MADDA rounds once: -1 + (1 + 2^-12)^2 keeps the 2^-24", 0, kDefault, "MADDAx", X, {kOnePlus, 0, 0, 0},
				{kOnePlus, 0, 0, 0}, Out::Acc, {0x3A000400, 0x22222222, 0x33333333, 0x44444444}, 0, 0, 1, 2,
				{kMinusOne, 0x22222222, 0x33333333, 0x44444444}, 0, 0, 0x0777},
			{"MADDA rounds once under round to nearest on VU1", 1, kNearest, "MADDA", X, {kOnePlus, 0, 0, 0}, {kOnePlus, 0, 0, 0},
				Out::Acc, {0x3A000400, 0x22222222, 0x33333333, 0x44444444}, 0, 0, 1, 2,
				{kMinusOne, 0x22222222, 0x33333333, 0x44444444}, 0, 0, 0},
			{"MSUBAx rounds once: 1 - (1 + 2^-12)^2", 0, kDefault, "MSUBAx", X, {kOnePlus, 0, 0, 0}, {kOnePlus, 0, 0, 0},
				Out::Acc, {0xBA000400, 0x22222222, 0x33333333, 0x44444444}, 0x0080, 0x2, 1, 2,
				{kOne, 0x22222222, 0x33333333, 0x44444444}, 0, 0, 0},
			{"ADDAq reads VI 22, not the Q a DIV still has in flight", 0, kDefault, "ADDAq", X, {kOne, 0, 0, 0}, {}, Out::Acc,
				{kThree, 0x22222222, 0x33333333, 0x44444444}, 0, 0, 1, 2, keep, 0, kTwo, 0x0777},
			{"MULAq on VU1 the same", 1, kDefault, "MULAq", X | W, {kThree, 0, 0, kMinusOne}, {}, Out::Acc,
				{0x40C00000, 0x22222222, 0x33333333, 0xC0000000}, 0x0010, 0x2, 1, 2, keep, 0, kTwo, 0},
			{"VU1 ADDAx with only vu1Overflow on adds +infinity unclamped and clamps the sum", 1, vu1_clamp_only, "ADDAx", X,
				{kOne, 0, 0, 0}, {kInf, 0, 0, 0}, Out::Acc, {kMax, 0x22222222, 0x33333333, 0x44444444}, 0x8000, 0x8, 1, 2, keep,
				0, 0, 0},
			{"VU0 ADDAx with the same settings keeps the infinity", 0, vu1_clamp_only, "ADDAx", X, {kOne, 0, 0, 0},
				{kInf, 0, 0, 0}, Out::Acc, {kInf, 0x22222222, 0x33333333, 0x44444444}, 0x8000, 0x8, 1, 2, keep, 0, 0, 0},
			{"VU1 ADDAx with only vu0Overflow on adds the largest finite value: no overflow", 1, vu0_clamp_only, "ADDAx", X,
				{kOne, 0, 0, 0}, {kInf, 0, 0, 0}, Out::Acc, {kMax, 0x22222222, 0x33333333, 0x44444444}, 0, 0, 1, 2, keep, 0, 0,
				0},
			{"a denormal operand is a zero of its sign without flush to zero", 1, kNoFlush, "ADDAw", X | Y,
				{0x00000001, 0x80000001, 0, 0}, {0, 0, 0, 0x80000000}, Out::Acc, {0, 0x80000000, 0x33333333, 0x44444444}, 0x004C,
				0x3, 1, 2, keep, 0, 0, 0x3333},
			{"ADDAi ignores the add/sub game fix", 0, hack, "ADDAi", X, {kOne, 0, 0, 0}, {}, Out::Acc,
				{0x3F7FFFFF, 0x22222222, 0x33333333, 0x44444444}, 0, 0, 1, 2, keep, 0xB0800000, 0, 0},
			{"SUBAi ignores it too", 1, hack, "SUBAi", X, {kOne, 0, 0, 0}, {}, Out::Acc,
				{0x3F7FFFFF, 0x22222222, 0x33333333, 0x44444444}, 0, 0, 1, 2, keep, 0x30800000, 0, 0},
			{"OPMULA with dest 0 writes ACC.xyz and keeps ACC.w and the w MAC bits", 0, kDefault, "OPMULA", 0, k1234,
				{0x40A00000, 0x40C00000, 0x40E00000, 0x41000000}, Out::Acc, {0x41600000, 0x41700000, 0x40C00000, 0x44444444},
				0x1111, 0xF, 1, 2, keep, 0, 0, 0xFFFF},
			{"OPMULA on VU1 flags negative products", 1, kNearest, "OPMULA", XYZW, {kOne, kMinusOne, kTwo, 0},
				{kThree, kOne, kOne, 0}, Out::Acc, {0xBF800000, 0x40C00000, 0x3F800000, 0x44444444}, 0x0080, 0x2, 1, 2, keep, 0,
				0, 0},
			{"MULA below the normal range under flush to zero: zero, not underflow", 0, kDefault, "MULAx", X,
				{0x0D800000, 0, 0, 0}, {0x30800000, 0, 0, 0}, Out::Acc, {0, 0x22222222, 0x33333333, 0x44444444}, 0x0008, 0x1, 1,
				2, keep, 0, 0, 0},
			{"the same product without flush to zero underflows", 1, kNoFlush, "MULAx", X, {0x0D800000, 0, 0, 0},
				{0x30800000, 0, 0, 0}, Out::Acc, {0, 0x22222222, 0x33333333, 0x44444444}, 0x0808, 0x5, 1, 2, keep, 0, 0, 0},
			{"ABS with ft 0 leaves VF00", 0, kDefault, "ABS", XYZW, {kMinusOne, kMinusOne, kMinusOne, kMinusOne}, {}, Out::None,
				{}, 0xFFFF, 0x3F, 1, 0},
			{"ITOF0 with ft 0 leaves VF00", 1, kDefault, "ITOF0", XYZW, {5, 6, 7, 8}, {}, Out::None, {}, 0xFFFF, 0x3F, 1, 0},
			{"FTOI0 with ft 0 leaves VF00", 0, kNearest, "FTOI0", XYZW, k1234, {}, Out::None, {}, 0xFFFF, 0x3F, 1, 0},
			{"ABS clears bit 31 of NaNs and infinities alike, and only in selected fields", 1, kDefault, "ABS", X | Y | Z,
				{kNegZero, 0xFFC00001, kMinusInf, kMinusOne}, {}, Out::Ft, {0, 0x7FC00001, kInf, 0}, 0xFFFF, 0x3F},
			{"FTOI0 of +inf, -inf, 2^31 and -1.5", 0, kDefault, "FTOI0", XYZW, {kInf, kMinusInf, 0x4F000000, 0xBFC00000}, {},
				Out::Ft, {0x7FFFFFFF, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF}, 0xFFFF, 0x3F},
			{"FTOI0 of 2^31 - 128, -2^31 and NaNs of both signs", 1, kNearest, "FTOI0", XYZW,
				{0x4EFFFFFF, 0xCF000000, 0x7FC00000, 0xFFC00000}, {}, Out::Ft, {0x7FFFFF80, 0x80000000, 0x7FFFFFFF, 0x80000000},
				0xFFFF, 0x3F},
			{"FTOI4 of 2^27 saturates, of 1.5 is 24, of -1.03 truncates to -16", 0, kDefault, "FTOI4", X | Y | Z,
				{0x4D000000, 0x3FC00000, 0xBF83D70A, 0}, {}, Out::Ft, {0x7FFFFFFF, 24, 0xFFFFFFF0, 0}, 0xFFFF, 0x3F},
			{"FTOI4 of a denormal without flush to zero is 0", 1, kNoFlush, "FTOI4", W, {0, 0, 0, 0x807FFFFF}, {}, Out::Ft,
				{0, 0, 0, 0}, 0xFFFF, 0x3F},
			{"FTOI12 of 1.0 and -0.5", 0, kDefault, "FTOI12", X | Y, {kOne, 0xBF000000, 0, 0}, {}, Out::Ft,
				{4096, 0xFFFFF800, 0, 0}, 0xFFFF, 0x3F},
			{"FTOI15 of 1.0 and of 65536", 1, kDefault, "FTOI15", X | Y, {kOne, 0x47800000, 0, 0}, {}, Out::Ft,
				{32768, 0x7FFFFFFF, 0, 0}, 0xFFFF, 0x3F},
			{"ITOF0 toward zero: 16777217 and 16777219 round down", 0, kDefault, "ITOF0", XYZW,
				{16777217, 16777219, 0xFFFFFFFF, 0x80000000}, {}, Out::Ft, {0x4B800000, 0x4B800001, kMinusOne, 0xCF000000},
				0xFFFF, 0x3F},
			{"ITOF0 to nearest: 16777217 still gives 16777216, 16777219 gives 16777220", 1, kNearest, "ITOF0", XYZW,
				{16777217, 16777219, 0xFFFFFFFF, 0x80000000}, {}, Out::Ft, {0x4B800000, 0x4B800002, kMinusOne, 0xCF000000},
				0xFFFF, 0x3F},
			{"ITOF4 of -24 is -1.5", 0, kDefault, "ITOF4", X, {0xFFFFFFE8, 0, 0, 0}, {}, Out::Ft, {0xBFC00000, 0, 0, 0}, 0xFFFF,
				0x3F},
			{"ITOF12 of 4096 is 1.0", 1, kDefault, "ITOF12", Y, {0, 4096, 0, 0}, {}, Out::Ft, {0, kOne, 0, 0}, 0xFFFF, 0x3F},
			{"ITOF15 of 32768 is 1.0", 0, kNearest, "ITOF15", Z, {0, 0, 32768, 0}, {}, Out::Ft, {0, 0, kOne, 0}, 0xFFFF, 0x3F},
			{"CLIP against w = +0 judges by the largest denormal: 2^-126 is +x, -2^-126 is -z", 0, kDefault, "CLIP", 0,
				{0x00800000, 0x807FFFFF, 0x80800000, 0}, {0, 0, 0, 0}, Out::None, {}, 0xFFFF, 0x3F, 1, 2, keep, 0, 0, 0xFFFF,
				0x3F, 0, 0x21},
			{"CLIP against w = -0 on VU1: -2^-126 is -x, -0 is nothing", 1, kNearest, "CLIP", XYZW,
				{0x80800000, kNegZero, 0x007FFFFF, 0}, {0, 0, 0, kNegZero}, Out::None, {}, 0xFFFF, 0x3F, 1, 2, keep, 0, 0, 0xFFFF,
				0x3F, 0, 0x02},
			{"CLIP against -2.0 pushes the oldest of four judgements out", 0, kDefault, "CLIP", 0, {kThree, 0xC0400000, kTwo, 0},
				{0, 0, 0, 0xC0000000}, Out::None, {}, 0xFFFF, 0x3F, 1, 2, keep, 0, 0, 0xFFFF, 0x3F, 0xFC0FC1, 0x03F049},
			{"NOP changes nothing", 1, kDefault, "NOP", XYZW, k1234, k1234, Out::None, {}, 0xFFFF, 0x3F},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << "VU" << row.unit << ": " << row.what);
			Fresh();
			const Member& m = Find(row.op);
			VURegs& vu = vuRegs[row.unit];
			std::memcpy(vu.VF[row.fs_reg].UL, row.fs.data(), 16);
			if (row.ft_reg != 0)
				std::memcpy(vu.VF[row.ft_reg].UL, row.ft.data(), 16);
			std::memcpy(vu.ACC.UL, row.acc.data(), 16);
			vu.VI[VUReg::I].UL = row.i;
			vu.VI[VUReg::Q].UL = row.q;
			vu.VI[VUReg::CLIP].UL = 0xABCDEF;
			vu.qResult.UL = kPendingQ;
			vu.divPipe.enable = 1;
			vu.divPipe.reg[0] = kPendingQ;
			vu.mac = row.mac_before;
			vu.status = row.status_before;
			vu.clip = row.clip_before;
			const u32 code = Word(m, row.dest, row.fs_reg, row.ft_reg);
			vu.code = code;
			const State before = State::Take();
			if (row.out == Out::Acc)
				std::memcpy(vu.ACC.UL, row.value.data(), 16);
			else if (row.out == Out::Ft)
				std::memcpy(vu.VF[row.ft_reg].UL, row.value.data(), 16);
			vu.mac = row.mac;
			vu.status = row.status;
			vu.clip = row.clip;
			const State want = State::Take();
			before.Restore();
			Execute(row.unit, m.unit[row.unit], code, row.setting);
			const std::string diff = Differences(State::Take(), want);
			EXPECT_TRUE(diff.empty()) << diff;
		}
	}

	TEST_F(VUUpperAccTest, FiveClipsKeepTheLastFourJudgements)
	{
		// +x, -x, +y, -y, +z against w = 1.0, one after the other on each unit.
		const Vec sources[5] = {{kTwo, 0, 0, 0}, {0xC0000000, 0, 0, 0}, {0, kTwo, 0, 0}, {0, 0xC0000000, 0, 0}, {0, 0, kTwo, 0}};
		const u32 after[5] = {0x000001, 0x000042, 0x001084, 0x042108, 0x084210};
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(testing::Message() << "VU" << unit);
			Fresh();
			VURegs& vu = vuRegs[unit];
			vu.VF[2].UL[3] = kOne;
			for (int i = 0; i < 5; i++)
			{
				std::memcpy(vu.VF[1].UL, sources[i].data(), 16);
				Execute(unit, Find("CLIP").unit[unit], Word(Find("CLIP"), 0, 1, 2), kDefault);
				EXPECT_EQ(vu.clip, after[i]) << "after CLIP " << i + 1;
			}
			EXPECT_EQ(vu.VI[VUReg::CLIP].UL, 0u) << "CLIP itself never writes VI 18";
		}
	}

	// ---- random records ---------------------------------------------------------------------------

	// Zeros, denormals, infinities, NaNs, the largest finite values, values near the top of the
	// range and near 1, and integers small and near the conversions' limits.
	u32 Draw(std::mt19937& rng)
	{
		const u32 sign = rng() & 0x80000000;
		const u32 mantissa = rng() & 0x7FFFFF;
		switch (rng() % 10)
		{
			case 0: return sign;
			case 1: return sign | mantissa | 1;
			case 2: return sign | 0x7F800000;
			case 3: return sign | 0x7F800000 | mantissa | 1;
			case 4: return sign | 0x7F7FFFFF;
			case 5: return sign | (0xF0 + rng() % 15) << 23 | mantissa;
			case 6: return sign | (1 + rng() % 254) << 23 | mantissa;
			case 7: return static_cast<u32>(static_cast<s32>(rng() % 65536) - 32768);
			case 8: return sign | (150 + rng() % 8) << 23 | mantissa;
			default: return sign | (100 + rng() % 54) << 23 | mantissa;
		}
	}

	// VF01-VF31, ACC, the VI slots and the working flags of VU0 from the generator, every word of
	// the rest of the record but the memory pointers and the kick state too.
	void RandomRecord(std::mt19937& rng)
	{
		VURegs& vu = vuRegs[0];
		for (int r = 1; r < 32; r++)
			for (u32& w : vu.VF[r].UL)
				w = Draw(rng);
		for (u32& w : vu.ACC.UL)
			w = Draw(rng);
		for (REG_VI& vi : vu.VI)
			vi.UL = Draw(rng);
		vu.mac = rng() & 0xFFFF;
		vu.status = rng() & 0xFFF;
		vu.clip = rng() & 0xFFFFFF;
	}

	Setting RandomSetting(std::mt19937& rng)
	{
		return {.rounding = static_cast<u32>(rng() % 4),
			.flush = (rng() & 1) != 0,
			.vu0_overflow = (rng() & 1) != 0,
			.vu1_overflow = (rng() & 1) != 0,
			.hack = (rng() & 1) != 0};
	}

	// The 32-bit word at `offset` of a unit's record.
	u32 RecordWord(const State& s, int unit, size_t offset)
	{
		u32 v;
		std::memcpy(&v, s.regs.data() + unit * sizeof(VURegs) + offset, 4);
		return v;
	}

	TEST_F(VUUpperAccTest, TwinsOnMirroredRecordsDifferOnlyByTheirResultClamp)
	{
		std::mt19937 rng(0x210);
		int clamp_differences = 0;
		const size_t acc = offsetof(VURegs, ACC), end = offsetof(VURegs, dataMem);
		for (const Member& m : kMembers)
		{
			for (int trial = 0; trial < 48; trial++)
			{
				Fresh();
				RandomRecord(rng);
				// Bits 25-31 of an upper word are the pair's I, E, M, D and T bits: no member reads them.
				const u32 code = Word(m, rng() & 15, rng() % 32, rng() % 32) | (rng() & 0xFE000000);
				vuRegs[0].code = code;
				std::memcpy(static_cast<void*>(&vuRegs[1]), &vuRegs[0], end);
				const Setting s = RandomSetting(rng);
				SCOPED_TRACE(testing::Message()
					<< m.name << " code 0x" << std::hex << code << " rounding " << s.rounding << " flush " << s.flush
					<< " vu0Overflow " << s.vu0_overflow << " vu1Overflow " << s.vu1_overflow);
				const State mirrored = State::Take();
				Execute(0, m.unit[0], code, s);
				const State after0 = State::Take();
				EXPECT_EQ(std::memcmp(after0.regs.data() + sizeof(VURegs), mirrored.regs.data() + sizeof(VURegs), end), 0)
					<< "VU0's member changed VU1's record";
				Execute(1, m.unit[1], code, s);
				const State after1 = State::Take();
				EXPECT_EQ(std::memcmp(after1.regs.data(), after0.regs.data(), end), 0) << "VU1's member changed VU0's record";
				for (size_t at = 0; at < end; at += 4)
				{
					const u32 a = RecordWord(after1, 0, at), b = RecordWord(after1, 1, at);
					if (a == b)
						continue;
					// Only an accumulator result of exponent 255 may differ, clamped by exactly the unit
					// whose setting is on.
					const bool in_acc = at >= acc && at < acc + 16;
					const u32 clamped = s.vu0_overflow ? a : b, raw = s.vu0_overflow ? b : a;
					const bool clamp_pair =
						s.vu0_overflow != s.vu1_overflow && (raw & kInf) == kInf && clamped == ((raw & kNegZero) | kMax);
					if (in_acc && clamp_pair)
					{
						clamp_differences++;
						continue;
					}
					ADD_FAILURE() << Name(at) << ": VU0 0x" << std::hex << a << ", VU1 0x" << b;
				}
			}
		}
		// The random records reach the one difference the units may show.
		EXPECT_GT(clamp_differences, 0);
	}

	// ---- macro against micro ----------------------------------------------------------------------

	TEST_F(VUUpperAccTest, EachMemberMatchesItsMacroOperation)
	{
		std::mt19937 rng(0x2100);
		const size_t status = offsetof(VURegs, VI) + 16 * VUReg::STATUS;
		for (const Member& m : kMembers)
		{
			for (int trial = 0; trial < 48; trial++)
			{
				Fresh();
				RandomRecord(rng);
				const u32 word = S2(m.place, rng() & 15, rng() % 32, rng() % 32);
				const Setting s = RandomSetting(rng);
				SCOPED_TRACE(testing::Message()
					<< m.name << " word 0x" << std::hex << word << " rounding " << s.rounding << " flush " << s.flush
					<< " vu0Overflow " << s.vu0_overflow << " fix " << s.hack);
				const State before = State::Take();
				s.Apply();
				cpuRegs.opcodeWord = word;
				{
					const jxo::platform::FpControlScope fp(s.ControlWord());
					m.macro();
				}
				State macro = State::Take();
				before.Restore();
				Execute(0, m.unit[0], word, s);
				State micro = State::Take();
				// Macro mode makes the flags architectural at once (VI 16 Status, 17 MACflag, 18
				// ClipFlag); in micro mode the pipeline does that later.
				for (State* st : {&macro, &micro})
					std::memset(st->regs.data() + status, 0, 3 * 16);
				const std::string diff = Differences(micro, macro);
				EXPECT_TRUE(diff.empty()) << diff;
			}
		}
	}
} // namespace
