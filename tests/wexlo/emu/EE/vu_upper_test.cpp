// The upper FMAC operations on both units, reached through the upper tables: the edge cases of
// operand conditioning, masks, destinations and fused arithmetic as one table, and every member
// against a scalar reference on random operands under both rounding modes and every mask.
#include "tests/support/vu_registers_fixture.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "platform/fp_control.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
	using jxo::platform::FpRounding;
	using Vec = std::array<u32, 4>;

	// The bits run from X at 8 down to W at 1, so lane c of a vector is selected by 8 >> c, which
	// is how Reference tests the mask.
	constexpr u32 X = 8, Y = 4, Z = 2, W = 1, XYZW = 15;
	constexpr u32 kOne = 0x3F800000, kTwo = 0x40000000, kInf = 0x7F800000, kMax = 0x7F7FFFFF;

	// The fields are ORed in without masking, so registers must stay below 32 and dest below 16 or
	// they spill into their neighbours. Upper(0x28, X, 3, 1, 2) is 0x28 | 0xC0 | 0x800 | 0x20000 |
	// 0x1000000 = 0x010208E8. For opcodes 0x3C to 0x3F the fd argument serves as the index into a
	// second table.
	u32 Upper(u32 opcode, u32 dest, u32 fd, u32 fs, u32 ft)
	{
		return opcode | fd << 6 | fs << 11 | ft << 16 | dest << 21;
	}

	// The handlers take no arguments, so the word has to be in the unit's code field before the
	// call; its low six bits pick the table entry. Settings and host rounding are left to the
	// caller.
	void Execute(int unit, u32 code)
	{
		vuRegs[unit].code = code;
		(unit == 0 ? VU0_UPPER_OPCODE : VU1_UPPER_OPCODE)[code & 0x3F]();
	}

	void SetVec(VECTOR& v, const Vec& value)
	{
		std::memcpy(v.UL, value.data(), 16);
	}
	Vec GetVec(const VECTOR& v)
	{
		Vec out;
		std::memcpy(out.data(), v.UL, 16);
		return out;
	}

	// Both register files and RDzero, byte for byte.
	struct State
	{
		// The records are copied raw, pointers included. The memory behind those pointers is not
		// part of the snapshot, so Restore does not undo a write to it.
		u8 bytes[2 * sizeof(VURegs) + sizeof(VECTOR)];

		static State Take()
		{
			State s;
			std::memcpy(s.bytes, vuRegs, sizeof(vuRegs));
			std::memcpy(s.bytes + sizeof(vuRegs), &RDzero, sizeof(VECTOR));
			return s;
		}
		void Restore() const
		{
			std::memcpy(vuRegs, bytes, sizeof(vuRegs));
			std::memcpy(&RDzero, bytes + sizeof(vuRegs), sizeof(VECTOR));
		}
		// Comparing bytes rather than floats tells +0 from -0 and lets a NaN equal itself when its
		// bits agree.
		bool operator==(const State& other) const { return std::memcmp(bytes, other.bytes, sizeof(bytes)) == 0; }
	};

	struct Settings
	{
		bool vu0_overflow = true;
		bool vu1_overflow = true;
		bool add_sub_hack = false;
		FpRounding rounding = FpRounding::Nearest;

		// Sets only the global configuration. The rounding field has no effect until the caller
		// opens an FpControlScope with Word().
		void Apply() const
		{
			EmuConfig.Cpu.Recompiler.vu0Overflow = vu0_overflow;
			EmuConfig.Cpu.Recompiler.vu1Overflow = vu1_overflow;
			EmuConfig.Gamefixes.VuAddSubHack = add_sub_hack;
		}
		jxo::platform::FpControlWord Word() const
		{
			return jxo::platform::fpWithRounding(jxo::platform::kFpControlDefault, rounding);
		}
	};

	class VUUpperTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			HwTest::ResetMachine();
			quorel::testing::ClearVuRegisters();
			vuMemReset();
		}
	};

	// ---- edge cases -----------------------------------------------------------------------------

	// Sources are vf1 (fs) and vf2 (ft); the destination is vf3 unless the row names another.
	struct Row
	{
		const char* what;
		u32 code;
		Vec fs, ft, acc = {};
		u32 i = 0, q = 0;
		// Has no default, so each row must name its register; 0 selects RDzero for both the check
		// and the rebuilt expected state.
		u32 out_reg; // the register that holds `out` afterwards; 0 = RDzero
		Vec out;
		u32 mac, status;
		Settings settings = {};
		int unit = -1; // -1: both units
	};

	// Each lane has its own pattern, so a lane that was written by mistake or swapped with another
	// shows up in the result.
	constexpr Vec kDestBefore = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
	// With all these bits set beforehand, an expected 0 proves that the operation cleared them.
	// Rows expecting status 0 therefore also show that the status is rebuilt, not ORed into the
	// old value.
	constexpr u32 kMacBefore = 0xFFFF, kStatusBefore = 0xFFF;

	TEST_F(VUUpperTest, EdgeCasesOnBothUnits)
	{
		const Settings no_clamp = {.vu0_overflow = false, .vu1_overflow = false};
		// The fix rows use 1.0 (exponent 127) and 0xB3400000, which is -1.5 * 2^-25 (exponent
		// 102), a gap of exactly 25. The true sum lies three quarters of a step below 1.0, so
		// without the fix both rounding modes give 0x3F7FFFFF, and with it the sum stays 1.0.
		// 0xB3C00000 has a gap of 24 and must give the same sum with and without the fix.
		const Settings hack = {.add_sub_hack = true};
		const Settings hack_rz = {.add_sub_hack = true, .rounding = FpRounding::TowardZero};
		const Settings rz = {.rounding = FpRounding::TowardZero};
		// 1, 2, 3 and 4. In the OPMSUB row, with ft = 5, 6, 7 and ACC = 10, 20, 30, this gives x =
		// 10 - 2*7 = -4, y = 20 - 3*5 = 5 and z = 30 - 1*6 = 24. The MAC word 0x1191 is the sign
		// of x (0x0080) plus the four old w bits (0x1111).
		const Vec k1234 = {kOne, kTwo, 0x40400000, 0x40800000};
		// In the expected MAC words each group of four bits runs x, y, z, w from the top: zero
		// flags in bits 0-3, signs in 4-7, overflows in 12-15. The status gathers them, so 0x0088,
		// a negative zero in x, goes with 0x3. In the MSUBx row the exact product is 1 + 2^-24 -
		// 2^-47; rounding it before the subtraction would give 0 instead of 0xB37FFFFE.
		const Row rows[] = {
			{"an empty mask writes nothing and clears all sixteen MAC bits", Upper(0x28, 0, 3, 1, 2), k1234, k1234, {}, 0, 0, 3,
				kDestBefore, 0, 0},
			{"fd 0 goes to RDzero with the flags of any other destination", Upper(0x28, XYZW, 0, 1, 2),
				{kOne, kTwo, 0xC0400000, 0}, {kOne, 0xC0000000, 0x40400000, 0x3F000000}, {}, 0, 0, 0, {kTwo, 0, 0, 0x3F000000},
				0x0006, 0x1},
			{"ADDx with fd = ft adds the x word from before the operation to y", Upper(0x00, X | Y, 2, 1, 2),
				{kOne, kTwo, kOne, kOne}, {0x41200000, 0x41A00000, 0x41F00000, 0x42200000}, {}, 0, 0, 2,
				{0x41300000, 0x41400000, 0x41F00000, 0x42200000}, 0, 0},
			{"+infinity is the largest finite value while vu0Overflow is on, on VU1 too", Upper(0x00, X, 3, 1, 2),
				{kInf, 0, 0, 0}, {kOne, 0, 0, 0}, {}, 0, 0, 3, {kMax, 0x22222222, 0x33333333, 0x44444444}, 0, 0,
				{.vu0_overflow = true, .vu1_overflow = false}},
			{"with vu0Overflow off VU0 adds +infinity and keeps it", Upper(0x00, X, 3, 1, 2), {kInf, 0, 0, 0}, {kOne, 0, 0, 0},
				{}, 0, 0, 3, {kInf, 0x22222222, 0x33333333, 0x44444444}, 0x8000, 0x8,
				{.vu0_overflow = false, .vu1_overflow = true}, 0},
			{"with vu0Overflow off VU1 adds +infinity and clamps only the result by vu1Overflow", Upper(0x00, X, 3, 1, 2),
				{kInf, 0, 0, 0}, {kOne, 0, 0, 0}, {}, 0, 0, 3, {kMax, 0x22222222, 0x33333333, 0x44444444}, 0x8000, 0x8,
				{.vu0_overflow = false, .vu1_overflow = true}, 1},
			{"NaNs are the largest finite values of their sign", Upper(0x2C, X | Y, 3, 1, 2), {0x7FC00000, 0xFFC00000, 0, 0},
				{kMax, 0xFF7FFFFF, 0, 0}, {}, 0, 0, 3, {0, 0, 0x33333333, 0x44444444}, 0x000C, 0x1},
			{"a denormal source is a zero of its sign whatever the settings", Upper(0x18, X, 3, 1, 2), {0x80000001, 0, 0, 0},
				{kTwo, 0, 0, 0}, {}, 0, 0, 3, {0x80000000, 0x22222222, 0x33333333, 0x44444444}, 0x0088, 0x3, no_clamp},
			{"MSUBx rounds once", Upper(0x0C, X, 3, 1, 2), {0x3F800001, 0, 0, 0}, {0x3F7FFFFF, 0, 0, 0}, {kOne, 0, 0, 0}, 0, 0, 3,
				{0xB37FFFFE, 0x22222222, 0x33333333, 0x44444444}, 0x0080, 0x2},
			{"MAX orders -0 below +0, -1 above -2 and a NaN above +infinity", Upper(0x2B, XYZW, 3, 1, 2),
				{0, 0x80000000, 0xBF800000, 0x7FC00000}, {0x80000000, 0, 0xC0000000, kInf}, {}, 0, 0, 3,
				{0, 0, 0xBF800000, 0x7FC00000}, kMacBefore, kStatusBefore},
			{"MINI takes -0, -2 and +infinity", Upper(0x2F, XYZW, 3, 1, 2), {0, 0x80000000, 0xBF800000, 0x7FC00000},
				{0x80000000, 0, 0xC0000000, kInf}, {}, 0, 0, 3, {0x80000000, 0x80000000, 0xC0000000, kInf}, kMacBefore,
				kStatusBefore},
			{"MAXy puts a negative NaN below -infinity and -0 above it", Upper(0x11, XYZW, 3, 1, 2),
				{kOne, 0xFFC00000, 0x80000000, 0x40400000}, {0, 0xFF800000, 0, 0}, {}, 0, 0, 3,
				{kOne, 0xFF800000, 0x80000000, 0x40400000}, kMacBefore, kStatusBefore},
			{"MAXi neither flushes nor conditions", Upper(0x1D, X | W, 3, 1, 2), {0, 0, 0, 0x7FC00001}, {}, {}, 1, 0, 3,
				{1, 0x22222222, 0x33333333, 0x7FC00001}, kMacBefore, kStatusBefore},
			{"MINIi with a denormal I keeps +0", Upper(0x1F, X, 3, 1, 2), {0, 0, 0, 0}, {}, {}, 1, 0, 3,
				{0, 0x22222222, 0x33333333, 0x44444444}, kMacBefore, kStatusBefore},
			{"OPMSUB ignores its mask and leaves w and its MAC bits alone", Upper(0x2E, 0, 3, 1, 2), k1234,
				{0x40A00000, 0x40C00000, 0x40E00000, 0x41000000}, {0x41200000, 0x41A00000, 0x41F00000, 0x42200000}, 0, 0, 3,
				{0xC0800000, 0x40A00000, 0x41C00000, 0x44444444}, 0x1191, 0xF},
			{"ADDi under the add/sub fix: I 25 binades below is a zero", Upper(0x22, X, 3, 1, 2), {kOne, 0, 0, 0}, {}, {},
				0xB3400000, 0, 3, {kOne, 0x22222222, 0x33333333, 0x44444444}, 0, 0, hack},
			{"ADDi under the fix rounding toward zero", Upper(0x22, X, 3, 1, 2), {kOne, 0, 0, 0}, {}, {}, 0xB3400000, 0, 3,
				{kOne, 0x22222222, 0x33333333, 0x44444444}, 0, 0, hack_rz},
			{"ADDi without the fix, nearest", Upper(0x22, X, 3, 1, 2), {kOne, 0, 0, 0}, {}, {}, 0xB3400000, 0, 3,
				{0x3F7FFFFF, 0x22222222, 0x33333333, 0x44444444}, 0, 0},
			{"ADDi without the fix, toward zero", Upper(0x22, X, 3, 1, 2), {kOne, 0, 0, 0}, {}, {}, 0xB3400000, 0, 3,
				{0x3F7FFFFF, 0x22222222, 0x33333333, 0x44444444}, 0, 0, rz},
			{"ADDi with a gap of 24 under the fix", Upper(0x22, X, 3, 1, 2), {kOne, 0, 0, 0}, {}, {}, 0xB3C00000, 0, 3,
				{0x3F7FFFFE, 0x22222222, 0x33333333, 0x44444444}, 0, 0, hack},
			{"ADDi with a gap of 24 without the fix", Upper(0x22, X, 3, 1, 2), {kOne, 0, 0, 0}, {}, {}, 0xB3C00000, 0, 3,
				{0x3F7FFFFE, 0x22222222, 0x33333333, 0x44444444}, 0, 0},
			{"ADDi under the fix: fs 25 binades below is a zero", Upper(0x22, X, 3, 1, 2), {0xB3400000, 0, 0, 0}, {}, {}, kOne, 0,
				3, {kOne, 0x22222222, 0x33333333, 0x44444444}, 0, 0, hack},
			{"SUBi ignores the fix", Upper(0x26, X, 3, 1, 2), {kOne, 0, 0, 0}, {}, {}, 0x33400000, 0, 3,
				{0x3F7FFFFF, 0x22222222, 0x33333333, 0x44444444}, 0, 0, hack},
			{"MADDi ignores the fix", Upper(0x23, X, 3, 1, 2), {kOne, 0, 0, 0}, {}, {kOne, 0, 0, 0}, 0xB3400000, 0, 3,
				{0x3F7FFFFF, 0x22222222, 0x33333333, 0x44444444}, 0, 0, hack},
			{"ADDq ignores the fix", Upper(0x20, X, 3, 1, 2), {kOne, 0, 0, 0}, {}, {}, 0, 0xB3400000, 3,
				{0x3F7FFFFF, 0x22222222, 0x33333333, 0x44444444}, 0, 0, hack},
			{"ADD ignores the fix", Upper(0x28, X, 3, 1, 2), {kOne, 0, 0, 0}, {0xB3400000, 0, 0, 0}, {}, 0, 0, 3,
				{0x3F7FFFFF, 0x22222222, 0x33333333, 0x44444444}, 0, 0, hack},
		};
		for (const Row& row : rows)
		{
			for (int unit = 0; unit < 2; unit++)
			{
				if (row.unit >= 0 && row.unit != unit)
					continue;
				SCOPED_TRACE(testing::Message() << "VU" << unit << ": " << row.what);
				// Both units are reset for every row and unit, so no row depends on the ones
				// before it.
				quorel::testing::ClearVuRegisters();
				vuMemReset();
				VURegs& vu = vuRegs[unit];
				SetVec(vu.VF[1], row.fs);
				SetVec(vu.VF[2], row.ft);
				SetVec(vu.VF[3], kDestBefore);
				SetVec(vu.ACC, row.acc);
				vu.VI[VUReg::I].UL = row.i;
				vu.VI[VUReg::Q].UL = row.q;
				vu.mac = kMacBefore;
				vu.status = kStatusBefore;
				// RDzero starts with a visible pattern, so a stray write to it is caught, as is a
				// missing one when fd is 0.
				SetVec(RDzero, kDestBefore);
				row.settings.Apply();
				// Must follow all the inputs and precede Execute, because the expected state is
				// built from this snapshot.
				const State before = State::Take();
				{
					// The scope covers the operation alone, so the checks below run under the
					// host's previous rounding mode.
					const jxo::platform::FpControlScope fp(row.settings.Word());
					Execute(unit, row.code);
				}
				// These three checks give readable values on failure; the byte comparison at the
				// end only says that something differs.
				EXPECT_EQ(GetVec(row.out_reg == 0 ? RDzero : vu.VF[row.out_reg]), row.out);
				EXPECT_EQ(vu.mac, row.mac);
				EXPECT_EQ(vu.status, row.status);
				// Nothing else changed: not VF00, not the other unit.
				const State actual = State::Take();
				// The live records are rewound and given just the permitted changes: the
				// destination, both flag words and the code that Execute stored. Anything else the
				// handler touched makes the final comparison fail.
				before.Restore();
				SetVec(row.out_reg == 0 ? RDzero : vu.VF[row.out_reg], row.out);
				vu.mac = row.mac;
				vu.status = row.status;
				vu.code = row.code;
				EXPECT_TRUE(actual == State::Take());
			}
		}
	}

	TEST_F(VUUpperTest, MaxAndMiniWithFdZeroAndTheUnusedEntriesChangeNothing)
	{
		std::vector<u32> codes;
		for (u32 op : {0x10u, 0x17u, 0x1Du, 0x1Fu, 0x2Bu, 0x2Fu})
			codes.push_back(Upper(op, XYZW, 0, 1, 2));
		// These use fd 3, an ordinary register, so a write would not be hidden by the special
		// handling of fd 0.
		for (u32 op = 0x30; op <= 0x3B; op++)
			codes.push_back(Upper(op, XYZW, 3, 1, 2));
		// In these four opcodes bits 6-10 select the entry, so the loop variable goes in as fd.
		// Indices 12 to 31 over four tables add 80 codes.
		for (u32 table = 0x3C; table <= 0x3F; table++)
			for (u32 index = 12; index < 32; index++)
				codes.push_back(Upper(table, XYZW, index, 1, 2));
		codes.push_back(Upper(0x3F, XYZW, 10, 1, 2));
		for (int unit = 0; unit < 2; unit++)
		{
			// Filled once per unit, since no code in the list may change anything; each comparison
			// still uses its own snapshot.
			quorel::testing::PatternVuRegisters(5);
			SetVec(RDzero, kDestBefore);
			for (u32 code : codes)
			{
				SCOPED_TRACE(testing::Message() << "VU" << unit << " code 0x" << std::hex << code);
				// Stored ahead of the snapshot because Execute writes the same field; otherwise
				// every comparison would fail on the code alone.
				vuRegs[unit].code = code;
				const State before = State::Take();
				Execute(unit, code);
				EXPECT_TRUE(State::Take() == before);
			}
		}
	}

	// ---- the scalar reference -------------------------------------------------------------------

	enum class Kind
	{
		Add,
		Sub,
		Mul,
		Madd,
		Msub,
		Max,
		Mini,
		OpMsub,
	};
	// Values above 3 cannot be mistaken for a broadcast component. kFull pairs each lane of fs
	// with the same lane of ft.
	constexpr int kQ = 5, kI = 6, kFull = 4; // other operands: the broadcast component 0-3

	struct Member
	{
		u32 opcode;
		Kind kind;
		int operand;
	};

	std::vector<Member> Members()
	{
		std::vector<Member> out;
		const Kind broadcast[] = {Kind::Add, Kind::Sub, Kind::Madd, Kind::Msub, Kind::Max, Kind::Mini, Kind::Mul};
		// The first 28 opcodes hold the kind in the upper bits and the component in the lower two:
		// 0x1A gives 0x1A >> 2 = 6, Mul, and 0x1A & 3 = 2, the z word. The order of this array
		// must follow that numbering.
		for (u32 op = 0; op < 0x1C; op++)
			out.push_back({op, broadcast[op >> 2], static_cast<int>(op & 3)});
		const Member rest[] = {{0x1C, Kind::Mul, kQ}, {0x1D, Kind::Max, kI}, {0x1E, Kind::Mul, kI}, {0x1F, Kind::Mini, kI},
			{0x20, Kind::Add, kQ}, {0x21, Kind::Madd, kQ}, {0x22, Kind::Add, kI}, {0x23, Kind::Madd, kI}, {0x24, Kind::Sub, kQ},
			{0x25, Kind::Msub, kQ}, {0x26, Kind::Sub, kI}, {0x27, Kind::Msub, kI}, {0x28, Kind::Add, kFull},
			{0x29, Kind::Madd, kFull}, {0x2A, Kind::Mul, kFull}, {0x2B, Kind::Max, kFull}, {0x2C, Kind::Sub, kFull},
			{0x2D, Kind::Msub, kFull}, {0x2E, Kind::OpMsub, kFull}, {0x2F, Kind::Mini, kFull}};
		out.insert(out.end(), std::begin(rest), std::end(rest));
		return out;
	}

	float F(u32 v)
	{
		return std::bit_cast<float>(v);
	}

	// Exponent 255 covers infinities and NaNs alike, so with clamp 0xFFC00000 becomes 0xFF7FFFFF.
	// Denormals lose their mantissa even without clamp: 0x80000001 becomes 0x80000000. The clamp
	// argument follows vu0Overflow for both units.
	float Conditioned(u32 v, bool clamp)
	{
		if ((v & 0x7F800000) == 0x7F800000)
			return clamp ? F((v & 0x80000000) | 0x7F7FFFFF) : F(v);
		if ((v & 0x7F800000) == 0)
			return F(v & 0x80000000);
		return F(v);
	}

	// Each update function sets its lane's MAC bits and returns the word to store, which can
	// differ from the float passed in. The emulator supplies them, so the reference takes their
	// flags as given; the edge-case table checks flags against literal numbers.
	u32 (*const kUpdate[4])(VURegs*, float) = {VU_MACx_UPDATE, VU_MACy_UPDATE, VU_MACz_UPDATE, VU_MACw_UPDATE};
	void (*const kClear[4])(VURegs*) = {VU_MACx_CLEAR, VU_MACy_CLEAR, VU_MACz_CLEAR, VU_MACw_CLEAR};

	// What the member does, from the sources as they were before it, through the flag services.
	void Reference(int unit, const Member& m, u32 code, bool clamp, bool hack)
	{
		VURegs& vu = vuRegs[unit];
		const u32 fd = (code >> 6) & 31, mask = (code >> 21) & 15;
		// Taken by value, because fd may be the same register as fs or ft. With a reference, ADDx
		// with fd = ft would add the new x to y, giving 2 + 11 = 13 where the edge-case row wants
		// 2 + 10 = 12.
		const VECTOR fs = vu.VF[(code >> 11) & 31], ft = vu.VF[(code >> 16) & 31], acc = vu.ACC;
		const u32 q = vu.VI[VUReg::Q].UL, i = vu.VI[VUReg::I].UL;
		// Returns raw bits, so MAX and MINI can compare them unconditioned and the add/sub fix can
		// read their exponents.
		auto second = [&](int c) {
			return m.operand == kQ ? q : m.operand == kI ? i : m.operand == kFull ? ft.UL[c] : ft.UL[m.operand];
		};
		if (m.kind == Kind::Max || m.kind == Kind::Mini)
		{
			if (fd == 0)
				return;
			for (int c = 0; c < 4; c++)
			{
				if (!(mask & (8 >> c)))
					continue;
				const s32 a = fs.SL[c], b = static_cast<s32>(second(c));
				const bool both_negative = a < 0 && b < 0;
				// Float bits compared as signed integers order correctly unless both are negative,
				// where the order reverses. For MAX of -1.0 (0xBF800000) and -2.0 (0xC0000000) the
				// larger integer is -2.0, so the smaller one is taken, giving -1.0.
				const bool take_larger = (m.kind == Kind::Max) != both_negative;
				vu.VF[fd].SL[c] = take_larger ? std::max(a, b) : std::min(a, b);
			}
			return;
		}
		VECTOR& dst = fd == 0 ? RDzero : vu.VF[fd];
		if (m.kind == Kind::OpMsub)
		{
			// Lane indices of the cross product: x uses fs.y * ft.z, y uses fs.z * ft.x and z uses
			// fs.x * ft.y, each subtracted from ACC. The mask is not consulted, and w keeps its
			// value and its MAC bits.
			const int first[3] = {1, 2, 0}, other[3] = {2, 0, 1};
			for (int c = 0; c < 3; c++)
				dst.UL[c] = kUpdate[c](&vu,
					std::fmaf(-Conditioned(fs.UL[first[c]], clamp), Conditioned(ft.UL[other[c]], clamp),
						Conditioned(acc.UL[c], clamp)));
			VU_STAT_UPDATE(&vu);
			return;
		}
		for (int c = 0; c < 4; c++)
		{
			if (!(mask & (8 >> c)))
			{
				kClear[c](&vu);
				continue;
			}
			u32 araw = fs.UL[c], braw = second(c);
			if (hack && m.opcode == 0x22)
			{
				// Works on the raw exponents, before conditioning. For 1.0 and 0xB3400000 d is 127
				// - 102 = 25, so the second operand shrinks to a zero that keeps its sign.
				const int d = static_cast<int>((araw >> 23) & 0xFF) - static_cast<int>((braw >> 23) & 0xFF);
				if (d >= 25)
					braw &= 0x80000000;
				if (d <= -25)
					araw &= 0x80000000;
			}
			const float a = Conditioned(araw, clamp), b = Conditioned(braw, clamp), acc_c = Conditioned(acc.UL[c], clamp);
			float r = 0;
			switch (m.kind)
			{
				case Kind::Add: r = a + b; break;
				case Kind::Sub: r = a - b; break;
				case Kind::Mul: r = a * b; break;
				// A fused operation rounds once, in the host's current mode, so the caller's
				// FpControlScope must still be open. A separate multiply and add would round twice
				// and miss the expected low bits.
				case Kind::Madd: r = std::fmaf(a, b, acc_c); break;
				case Kind::Msub: r = std::fmaf(-a, b, acc_c); break;
				default: break;
			}
			dst.UL[c] = kUpdate[c](&vu, r);
		}
		// Comes after all four lanes, since the status summarises the finished MAC word, cleared
		// lanes included.
		VU_STAT_UPDATE(&vu);
	}

	// Zeros, denormals, infinities, NaNs, the largest finite values and ordinary values near 1 and
	// near the top of the range. Which NaN the host returns when NaNs meet unclamped is the host's
	// choice (the compiler may swap the operands of an addition), so NaNs are drawn only where
	// they are conditioned away.
	u32 Draw(std::mt19937& rng, bool nans)
	{
		const u32 sign = rng() & 0x80000000;
		const u32 mantissa = rng() & 0x7FFFFF;
		// OR-ing in 1 keeps the mantissa nonzero, so case 1 is never a zero and case 3 never an
		// infinity when NaNs are wanted. The random exponents stop at 254. The default case takes
		// two draws in nine, with exponents 100 to 153, close enough together for gaps on both
		// sides of the fix's limit of 25.
		switch (rng() % 9)
		{
			case 0: return sign;
			case 1: return sign | mantissa | 1;
			case 2: return sign | 0x7F800000;
			case 3: return nans ? sign | 0x7F800000 | mantissa | 1 : sign | 0x7F800000;
			case 4: return sign | 0x7F7FFFFF;
			case 5: return sign | (0xF0 + rng() % 15) << 23 | mantissa;
			case 6: return sign | (1 + rng() % 254) << 23 | mantissa;
			default: return sign | (100 + rng() % 54) << 23 | mantissa;
		}
	}

	TEST_F(VUUpperTest, EveryMemberMatchesTheScalarReference)
	{
		// The fixed seed makes failures repeatable, but adding or removing any draw changes all
		// the operands after it.
		std::mt19937 rng(0x5EED220);
		const std::vector<Member> members = Members();
		int compared = 0, differing = 0;
		for (int unit = 0; unit < 2; unit++)
		{
			for (FpRounding rounding : {FpRounding::Nearest, FpRounding::TowardZero})
			{
				// Held open over both Execute and Reference, so the two round alike.
				const jxo::platform::FpControlScope fp(jxo::platform::fpWithRounding(jxo::platform::kFpControlDefault, rounding));
				for (const Member& m : members)
				{
					for (u32 mask = 0; mask < 16; mask++)
					{
						for (int trial = 0; trial < 6; trial++)
						{
							VURegs& vu = vuRegs[unit];
							// Drawn before the operands because Draw needs clamp to decide whether
							// NaNs are allowed.
							const bool clamp = rng() & 1, hack = rng() & 1;
							for (int r = 1; r < 32; r++)
								for (u32& w : vu.VF[r].UL)
									w = Draw(rng, clamp);
							for (u32& w : vu.ACC.UL)
								w = Draw(rng, clamp);
							vu.VI[VUReg::I].UL = Draw(rng, clamp);
							vu.VI[VUReg::Q].UL = Draw(rng, clamp);
							vu.mac = rng() & 0xFFFF;
							vu.status = rng() & 0xFFF;
							// Small register numbers, so fd often equals fs or ft or is 0.
							const u32 code = Upper(m.opcode, mask, rng() % 4, rng() % 4, rng() % 4);
							EmuConfig.Cpu.Recompiler.vu0Overflow = clamp;
							// Reference is not told this setting; a result clamp can reach its
							// values only through the kUpdate functions.
							EmuConfig.Cpu.Recompiler.vu1Overflow = rng() & 1;
							EmuConfig.Gamefixes.VuAddSubHack = hack;

							const State before = State::Take();
							Execute(unit, code);
							const State actual = State::Take();
							// Both sides must start from identical records, so the emulator's
							// result is saved first and then undone. The code is stored by hand
							// because Reference, unlike Execute, does not set it.
							before.Restore();
							vuRegs[unit].code = code;
							Reference(unit, m, code, clamp, hack);
							compared++;
							if (!(State::Take() == actual))
							{
								// The increment runs for every mismatch, so the final count is
								// complete while only the first five are printed in detail.
								if (differing++ < 5)
								{
									// At this point the live record holds the reference's result,
									// and the emulator's exists only in the snapshot.
									const VURegs& want = vuRegs[unit];
									VURegs got;
									std::memcpy(&got, actual.bytes + unit * sizeof(VURegs), sizeof(VURegs));
									const u32 fd = (code >> 6) & 31;
									const VECTOR& w = fd ? want.VF[fd] : RDzero;
									VECTOR g;
									std::memcpy(&g,
										fd ? &got.VF[fd] : reinterpret_cast<const VECTOR*>(actual.bytes + sizeof(vuRegs)), 16);
									ADD_FAILURE() << "VU" << unit << " code 0x" << std::hex << code << " rounding "
												  << static_cast<int>(rounding) << " clamp " << clamp << " fix " << hack << " fd "
												  << g.UL[0] << ' ' << g.UL[1] << ' ' << g.UL[2] << ' ' << g.UL[3] << " want "
												  << w.UL[0] << ' ' << w.UL[1] << ' ' << w.UL[2] << ' ' << w.UL[3] << " mac "
												  << got.mac << " want " << want.mac;
								}
							}
							// Leaves the emulator's result in place, not the reference's, so
							// whatever the next trial does not redraw, such as RDzero, carries
							// over from the code under test.
							actual.Restore();
						}
					}
				}
			}
		}
		EXPECT_EQ(differing, 0) << "of " << compared;
	}
} // namespace
