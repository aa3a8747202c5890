// The register-usage records of the accumulator, conversion and clip operations and of the operations
// behind LowerOP: one row per instruction, each filled through the unit's record tables on a
// sentinel-filled record so that only the fields it describes change, on both units alike; the
// layout of the FD, LowerOP and T3 tables; and the step loop's handling of the records that matter
// to it (MOVE without a destination, ILWR's latency, empty T3 slots).
#include "tests/support/vu_asm/vu_asm.h"
#include "tests/support/vu_registers_fixture.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <utility>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{
	// The masks follow the bit order of a word's dest field, x in bit 3 down to w in bit 0, so X |
	// Y | Z is the 0xE that the OPMULA and CLIP rows spell out.
	constexpr u8 X = 8, Y = 4, Z = 2, W = 1, XYZW = 15;
	// The VI fields of a record hold one bit per register. Bits 0-15 are the integer registers
	// that Vi() yields and these flags start at bit 16, so both kinds can be OR-ed into one value.
	// kVf0 reports a read of VF00 there too, although VF00 is no integer register.
	constexpr u32 kStatus = 1u << 16, kClip = 1u << 18, kAcc = 1u << 19, kR = 1u << 20, kI = 1u << 21, kQ = 1u << 22,
				  kP = 1u << 23, kVf0 = 1u << 24;
	// No row expects this byte: the masks are at most 0xF or exactly 0xFF and the cycle counts
	// stop at 54. A field that still holds it was therefore not written.
	constexpr u8 kSentinel = 0x5A;
	// r has to stay within 0 to 15, because Vi(16) would already be kStatus.
	u32 Vi(int r)
	{
		return 1u << r;
	}

	// An upper word of the FD tables, a lower word of the T3 tables (place = (bits 10-6) << 2 | bits
	// 1-0) and one of LowerOP's own entries (bits 5-0 = funct).
	u32 Up(u32 place, u32 dest, u32 fs, u32 ft)
	{
		// The 0x3C sets bits 5-2, so the first-level lookup lands on entries 60-63, and place & 3
		// picks one of them and with it the FD table. Place 31, CLIP, gives slot 7 of table 3: 7
		// << 6 | 0x3F = 0x1FF in the low bits.
		return dest << 21 | ft << 16 | fs << 11 | (place >> 2) << 6 | 0x3C | (place & 3);
	}
	u32 T3(u32 place, u32 dest, u32 ft, u32 fs)
	{
		// Bit 31 alone makes word >> 25 equal 64, the first-level entry that leads to LowerOP, and
		// dest ends at bit 24 so it cannot disturb that index. The parameters are ft before fs,
		// the reverse of Up().
		return 0x80000000u | Up(place, dest, fs, ft);
	}
	u32 Op(u32 funct, u32 it, u32 is, u32 id)
	{
		// For IADDI the id field carries the five-bit immediate instead of a register, which is
		// why its row passes 0x1F there and expects the result in it.
		return 0x80000000u | it << 16 | is << 11 | id << 6 | funct;
	}
	// dest of a single-component operation: fsf in bits 22-21, ftf in 24-23.
	u32 Fsf(u32 c)
	{
		// Components are numbered from x = 0 to w = 3, while the reported masks run the other way,
		// as 8 >> c. Fsf(2) is thus expected as Z, which is 2, and Fsf(0) as X, which is 8.
		return c;
	}
	u32 FsfFtf(u32 fsf, u32 ftf)
	{
		// FsfFtf(1, 2) is 2 << 2 | 1 = 9, and the DIV row that uses it expects Y of fs and Z of
		// ft.
		return ftf << 2 | fsf;
	}

	// An empty member is a demand, not a gap: Check() then requires the field to keep the
	// sentinel. A row with {} therefore states that nothing in the record was written.
	struct Want
	{
		std::optional<u8> pipe, vf_write, vf_write_mask, vf_read0, vf_read0_mask, vf_read1, vf_read1_mask;
		std::optional<u32> vi_write, vi_read;
		std::optional<s32> cycles;
	};

	struct Row
	{
		const char* what;
		bool upper;
		u32 word;
		Want want;
	};

	// Through the first-level record table, as the step loop reaches it.
	_VURegsNum Describe(int unit, const Row& row)
	{
		_VURegsNum r;
		// The fill covers every byte of the object, padding included, because the test compares
		// the records of the two units with memcmp.
		std::memset(static_cast<void*>(&r), kSentinel, sizeof(r));
		const u32 word = row.word;
		vuRegs[unit].code = word;
		vuRegs[1 - unit].code = ~word; // each unit reads its own word
		// The record functions receive only the record, so they take the instruction from their
		// unit's code, which must be set before this call. Upper words are looked up by their low
		// six bits, lower words by their top seven, and any further table is reached through the
		// dispatcher found there.
		if (row.upper)
			(unit == 0 ? VU0regs_UPPER_OPCODE : VU1regs_UPPER_OPCODE)[word & 0x3F](&r);
		else
			(unit == 0 ? VU0regs_LOWER_OPCODE : VU1regs_LOWER_OPCODE)[word >> 25](&r);
		return r;
	}

	// Repeats the sentinel over the width of T, so a u8 field is compared with 0x5A and a 32-bit
	// one with 0x5A5A5A5A.
	template <typename T>
	T Untouched()
	{
		T v;
		std::memset(&v, kSentinel, sizeof(v));
		return v;
	}

	// The checks are EXPECTs, so one wrong field does not hide the others, and the row's name
	// comes from the caller's SCOPED_TRACE.
	void Check(const _VURegsNum& r, const Want& w)
	{
		EXPECT_EQ(r.pipe, w.pipe.value_or(Untouched<u8>())) << "pipe";
		EXPECT_EQ(r.VFwrite, w.vf_write.value_or(Untouched<u8>())) << "VF written";
		EXPECT_EQ(r.VFwxyzw, w.vf_write_mask.value_or(Untouched<u8>())) << "its components";
		EXPECT_EQ(r.VFread0, w.vf_read0.value_or(Untouched<u8>())) << "first VF read";
		EXPECT_EQ(r.VFr0xyzw, w.vf_read0_mask.value_or(Untouched<u8>())) << "its components";
		EXPECT_EQ(r.VFread1, w.vf_read1.value_or(Untouched<u8>())) << "second VF read";
		EXPECT_EQ(r.VFr1xyzw, w.vf_read1_mask.value_or(Untouched<u8>())) << "its components";
		EXPECT_EQ(r.VIwrite, w.vi_write.value_or(Untouched<u32>())) << std::hex << "VI written 0x" << r.VIwrite;
		EXPECT_EQ(r.VIread, w.vi_read.value_or(Untouched<u32>())) << std::hex << "VI read 0x" << r.VIread;
		EXPECT_EQ(r.cycles, w.cycles.value_or(Untouched<s32>())) << "cycles";
	}

	// Shorthands for the rows: F(pipe, written/mask, read0/mask, read1/mask, vi written, vi read, cycles).
	using O8 = std::optional<u8>;
	using O32 = std::optional<u32>;
	// In a row this stands for a field the instruction must leave alone, which is different from
	// 0: NOP writes 0 to its register numbers but must not touch the masks beside them.
	constexpr std::nullopt_t _ = std::nullopt;
	// The pipe and the three VF register numbers are plain values, so a row built here always
	// requires them to be written. Only the masks, the VI sets and the cycles can be left out, and
	// cycles is left out by default.
	Want F(u8 pipe, u8 vfw, O8 vfwm, u8 r0, O8 r0m, u8 r1, O8 r1m, O32 viw, O32 vir, std::optional<s32> cycles = _)
	{
		return {pipe, vfw, vfwm, r0, r0m, r1, r1m, viw, vir, cycles};
	}

	TEST(VURecordTables, EachInstructionDescribesOnlyItsFieldsOnBothUnits)
	{
		// Consecutive places walk the four tables at one slot, so place & 3 is also the broadcast
		// component: ADDAz at place 2 reads Z of ft. An ADDA, SUBA or MULA form with a partial
		// dest also reads ACC, since the components it skips keep their old values, while the
		// MADDA and MSUBA forms read it for any dest. MR32 reads each component's neighbour: a
		// dest of y and w (0101) needs z and x (1010).
		const Row rows[] = {
			// ---- upper: the accumulator forms; fs 2, ft 3 unless a row is about VF00 ----
			{"ADDAx, full dest: no ACC read", true, Up(0, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 3, X, kAcc, 0u)},
			{"ADDAy, partial dest, fs VF00", true, Up(1, X, 0, 3), F(1, 0, X, 0, X, 3, Y, kAcc, kAcc | kVf0)},
			{"ADDAz, ft VF00", true, Up(2, XYZW, 2, 0), F(1, 0, XYZW, 2, XYZW, 0, Z, kAcc, kVf0)},
			{"ADDAw", true, Up(3, Y | Z, 2, 3), F(1, 0, Y | Z, 2, Y | Z, 3, W, kAcc, kAcc)},
			{"SUBAx, ft VF00", true, Up(4, XYZW, 2, 0), F(1, 0, XYZW, 2, XYZW, 0, X, kAcc, kVf0)},
			{"SUBAy", true, Up(5, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 3, Y, kAcc, 0u)},
			{"SUBAz, partial", true, Up(6, W, 2, 3), F(1, 0, W, 2, W, 3, Z, kAcc, kAcc)},
			{"SUBAw, fs VF00", true, Up(7, XYZW, 0, 3), F(1, 0, XYZW, 0, XYZW, 3, W, kAcc, kVf0)},
			{"MADDAx: ACC always", true, Up(8, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 3, X, kAcc, kAcc)},
			{"MADDAy, ft VF00", true, Up(9, XYZW, 2, 0), F(1, 0, XYZW, 2, XYZW, 0, Y, kAcc, kAcc | kVf0)},
			{"MADDAz", true, Up(10, X, 2, 3), F(1, 0, X, 2, X, 3, Z, kAcc, kAcc)},
			{"MADDAw, fs VF00", true, Up(11, XYZW, 0, 3), F(1, 0, XYZW, 0, XYZW, 3, W, kAcc, kAcc | kVf0)},
			{"MSUBAx", true, Up(12, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 3, X, kAcc, kAcc)},
			{"MSUBAy, ft VF00", true, Up(13, Z, 2, 0), F(1, 0, Z, 2, Z, 0, Y, kAcc, kAcc | kVf0)},
			{"MSUBAz", true, Up(14, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 3, Z, kAcc, kAcc)},
			{"MSUBAw", true, Up(15, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 3, W, kAcc, kAcc)},
			{"MULAx, ft VF00 is not marked", true, Up(24, XYZW, 2, 0), F(1, 0, XYZW, 2, XYZW, 0, X, kAcc, 0u)},
			{"MULAy, fs VF00", true, Up(25, XYZW, 0, 3), F(1, 0, XYZW, 0, XYZW, 3, Y, kAcc, kVf0)},
			{"MULAz, partial", true, Up(26, X | Y, 2, 3), F(1, 0, X | Y, 2, X | Y, 3, Z, kAcc, kAcc)},
			{"MULAw", true, Up(27, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 3, W, kAcc, 0u)},
			{"MULAq", true, Up(28, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 0, _, kAcc, kQ)},
			{"MULAi, partial, fs VF00", true, Up(30, X, 0, 3), F(1, 0, X, 0, X, 0, _, kAcc, kI | kAcc | kVf0)},
			{"ADDAq, ft field ignored", true, Up(32, XYZW, 2, 0), F(1, 0, XYZW, 2, XYZW, 0, _, kAcc, kQ)},
			{"MADDAq", true, Up(33, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 0, _, kAcc, kQ | kAcc)},
			{"ADDAi, partial", true, Up(34, Y, 2, 3), F(1, 0, Y, 2, Y, 0, _, kAcc, kI | kAcc)},
			{"MADDAi, fs VF00", true, Up(35, XYZW, 0, 3), F(1, 0, XYZW, 0, XYZW, 0, _, kAcc, kI | kAcc | kVf0)},
			{"SUBAq", true, Up(36, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 0, _, kAcc, kQ)},
			{"MSUBAq", true, Up(37, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 0, _, kAcc, kQ | kAcc)},
			{"SUBAi", true, Up(38, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 0, _, kAcc, kI)},
			{"MSUBAi", true, Up(39, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 0, _, kAcc, kI | kAcc)},
			{"ADDA, partial, ft VF00", true, Up(40, X | W, 2, 0), F(1, 0, X | W, 2, X | W, 0, X | W, kAcc, kAcc | kVf0)},
			{"MADDA", true, Up(41, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 3, XYZW, kAcc, kAcc)},
			{"MULA, ft VF00 marked", true, Up(42, XYZW, 2, 0), F(1, 0, XYZW, 2, XYZW, 0, XYZW, kAcc, kVf0)},
			{"SUBA", true, Up(44, XYZW, 2, 3), F(1, 0, XYZW, 2, XYZW, 3, XYZW, kAcc, 0u)},
			{"MSUBA, fs VF00", true, Up(45, Y, 0, 3), F(1, 0, Y, 0, Y, 3, Y, kAcc, kAcc | kVf0)},
			{"OPMULA ignores dest", true, Up(46, 0, 2, 3), F(1, 0, 0xE, 2, 0xE, 3, 0xE, kAcc, kAcc)},
			// ---- upper: conversions, ABS, CLIP, NOP ----
			{"ITOF0, fs VF00", true, Up(16, X, 0, 3), F(1, 3, X, 0, X, 0, 0xFF, 0u, kVf0)},
			{"ITOF4", true, Up(17, XYZW, 2, 3), F(1, 3, XYZW, 2, XYZW, 0, 0xFF, 0u, 0u)},
			{"ITOF12", true, Up(18, XYZW, 2, 3), F(1, 3, XYZW, 2, XYZW, 0, 0xFF, 0u, 0u)},
			{"ITOF15", true, Up(19, XYZW, 2, 3), F(1, 3, XYZW, 2, XYZW, 0, 0xFF, 0u, 0u)},
			{"FTOI0", true, Up(20, XYZW, 2, 3), F(1, 3, XYZW, 2, XYZW, 0, 0xFF, 0u, 0u)},
			{"FTOI4, ft 0: VF00 not marked", true, Up(21, Z, 0, 0), F(1, 0, Z, 0, Z, 0, 0xFF, 0u, 0u)},
			{"FTOI12", true, Up(22, XYZW, 2, 3), F(1, 3, XYZW, 2, XYZW, 0, 0xFF, 0u, 0u)},
			{"FTOI15", true, Up(23, XYZW, 2, 3), F(1, 3, XYZW, 2, XYZW, 0, 0xFF, 0u, 0u)},
			{"ABS, fs VF00", true, Up(29, Y | W, 0, 3), F(1, 3, Y | W, 0, Y | W, 0, 0xFF, 0u, kVf0)},
			{"CLIP, ft VF00", true, Up(31, XYZW, 2, 0), F(1, 0, _, 2, 0xE, 0, W, kClip, kClip | kVf0)},
			{"NOP", true, Up(47, XYZW, 2, 3), F(0, 0, _, 0, _, 0, _, 0u, 0u)},
			// ---- lower: LowerOP's integer arithmetic (it 1, is 2, id 3) ----
			{"IADD", false, Op(48, 1, 2, 3), F(4, 0, _, 0, _, 0, _, Vi(3), Vi(1) | Vi(2), 0)},
			{"ISUB", false, Op(49, 1, 2, 3), F(4, 0, _, 0, _, 0, _, Vi(3), Vi(1) | Vi(2), 0)},
			{"IADDI", false, Op(50, 1, 2, 0x1F), F(4, 0, _, 0, _, 0, _, Vi(1), Vi(2), 0)},
			{"IAND", false, Op(52, 1, 2, 3), F(4, 0, _, 0, _, 0, _, Vi(3), Vi(1) | Vi(2), 0)},
			{"IOR, vi00 reported too", false, Op(53, 0, 0, 0), F(4, 0, _, 0, _, 0, _, Vi(0), Vi(0), 0)},
			// ---- lower: the T3 tables (ft/it 3, fs/is 2 unless a row is about VF00) ----
			{"MOVE", false, T3(48, X | Z, 3, 2), F(1, 3, X | Z, 2, X | Z, 0, 0, 0u, 0u)},
			{"MOVE from VF00", false, T3(48, XYZW, 3, 0), F(1, 3, XYZW, 0, XYZW, 0, 0, 0u, kVf0)},
			{"MOVE to VF00: no pipeline", false, T3(48, XYZW, 0, 0), F(0, 0, XYZW, 0, XYZW, 0, 0, 0u, 0u)},
			{"MR32 x reads y", false, T3(49, X, 3, 2), F(1, 3, X, 2, Y, 0, 0xFF, 0u, 0u)},
			{"MR32 w reads x, from VF00", false, T3(49, W | Y, 3, 0), F(1, 3, W | Y, 0, X | Z, 0, 0xFF, 0u, kVf0)},
			{"LQI", false, T3(52, XYZW, 3, 2), F(1, 3, XYZW, 0, _, 0, _, Vi(2), Vi(2))},
			{"SQI", false, T3(53, Y, 3, 2), F(1, 0, _, 2, Y, 0, _, Vi(3), Vi(3))},
			{"LQD", false, T3(54, Z, 3, 2), F(1, 3, Z, 0, _, 0, _, Vi(2), Vi(2))},
			{"SQD from VF00 is not marked", false, T3(55, XYZW, 3, 0), F(1, 0, _, 0, XYZW, 0, _, Vi(3), Vi(3))},
			{"DIV", false, T3(56, FsfFtf(1, 2), 3, 2), F(2, 0, _, 2, Y, 3, Z, kQ, 0u, 7)},
			{"DIV with fs VF00", false, T3(56, FsfFtf(0, 3), 3, 0), F(2, 0, _, 0, X, 3, W, kQ, kVf0, 7)},
			{"SQRT reads no fs", false, T3(57, FsfFtf(2, 1), 3, 0), F(2, 0, _, 0, 0, 3, Y, kQ, 0u, 7)},
			{"SQRT with ft VF00", false, T3(57, FsfFtf(0, 0), 0, 2), F(2, 0, _, 0, 0, 0, X, kQ, kVf0, 7)},
			{"RSQRT", false, T3(58, FsfFtf(3, 0), 3, 2), F(2, 0, _, 2, W, 3, X, kQ, 0u, 13)},
			{"WAITQ", false, T3(59, XYZW, 3, 2), F(2, 0, _, 0, _, 0, _, 0u, 0u)},
			{"MTIR", false, T3(60, Fsf(2), 3, 2), F(1, 0, _, 2, Z, 0, _, Vi(3), 0u)},
			{"MTIR from VF00", false, T3(60, Fsf(0), 3, 0), F(1, 0, _, 0, X, 0, _, Vi(3), kVf0)},
			{"MFIR", false, T3(61, X | W, 3, 2), F(1, 3, X | W, 0, _, 0, _, 0u, Vi(2))},
			{"ILWR: 4 cycles", false, T3(62, XYZW, 3, 2), F(4, 0, _, 0, _, 0, _, Vi(3), Vi(2), 4)},
			{"ISWR leaves cycles", false, T3(63, XYZW, 3, 2), F(4, 0, _, 0, _, 0, _, 0u, Vi(2) | Vi(3))},
			{"RNEXT", false, T3(64, XYZW, 3, 2), F(1, 3, XYZW, 0, _, 0, _, kR, kR)},
			{"RGET", false, T3(65, Y, 3, 2), F(1, 3, Y, 0, _, 0, _, 0u, kR)},
			{"RINIT", false, T3(66, Fsf(1), 3, 2), F(1, 0, _, 2, Y, 0, _, kR, 0u)},
			{"RXOR from VF00", false, T3(67, Fsf(3), 3, 0), F(1, 0, _, 0, W, 0, _, kR, kR | kVf0)},
			{"MFP", false, T3(100, XYZW, 3, 2), F(1, 3, XYZW, 0, _, 0, _, 0u, kP)},
			{"XTOP", false, T3(104, XYZW, 3, 2), F(4, 0, _, 0, _, 0, _, Vi(3), 0u, 0)},
			{"XITOP", false, T3(105, XYZW, 3, 2), F(4, 0, _, 0, _, 0, _, Vi(3), 0u, 0)},
			{"XGKICK", false, T3(108, XYZW, 3, 2), F(6, 0, _, 0, _, 0, _, 0u, Vi(2))},
			{"ESADD", false, T3(112, X | Y | Z, 3, 2), F(3, 0, _, 2, X | Y | Z, 0, _, kP, 0u, 11)},
			{"ERSADD", false, T3(113, X | Y | Z, 3, 2), F(3, 0, _, 2, X | Y | Z, 0, _, kP, 0u, 18)},
			{"ELENG", false, T3(114, X | Y | Z, 3, 0), F(3, 0, _, 0, X | Y | Z, 0, _, kP, kVf0, 18)},
			{"ERLENG", false, T3(115, X | Y | Z, 3, 2), F(3, 0, _, 2, X | Y | Z, 0, _, kP, 0u, 24)},
			{"EATANxy", false, T3(116, X | Y, 3, 2), F(3, 0, _, 2, X | Y, 0, _, kP, 0u, 54)},
			{"EATANxz", false, T3(117, X | Z, 3, 2), F(3, 0, _, 2, X | Z, 0, _, kP, 0u, 54)},
			{"ESUM", false, T3(118, XYZW, 3, 2), F(3, 0, _, 2, XYZW, 0, _, kP, 0u, 12)},
			{"ESQRT", false, T3(120, Fsf(1), 3, 2), F(3, 0, _, 2, Y, 0, _, kP, 0u, 12)},
			{"ERSQRT", false, T3(121, Fsf(2), 3, 2), F(3, 0, _, 2, Z, 0, _, kP, 0u, 18)},
			{"ERCPR, fs VF00", false, T3(122, Fsf(3), 3, 0), F(3, 0, _, 0, W, 0, _, kP, kVf0, 12)},
			{"WAITP", false, T3(123, XYZW, 3, 2), F(3, 0, _, 0, _, 0, _, 0u, 0u, 0)},
			{"ESIN", false, T3(124, Fsf(0), 3, 2), F(3, 0, _, 2, X, 0, _, kP, 0u, 29)},
			{"EATAN", false, T3(125, Fsf(1), 3, 2), F(3, 0, _, 2, Y, 0, _, kP, 0u, 54)},
			{"EEXP", false, T3(126, Fsf(2), 3, 2), F(3, 0, _, 2, Z, 0, _, kP, 0u, 44)},
			// ---- T3 slots without an instruction leave the record as the loop prepared it ----
			{"T3_00 slot 0", false, T3(0, XYZW, 3, 2), {}},
			{"T3_11 slot 29", false, T3(119, XYZW, 3, 2), {}},
			{"T3_11 slot 31", false, T3(127, XYZW, 3, 2), {}},
			{"FD_11 slot 10", true, Up(43, XYZW, 2, 3), {}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			const _VURegsNum vu0 = Describe(0, row);
			Check(vu0, row.want);
			const _VURegsNum vu1 = Describe(1, row);
			// Only VU0's record is checked against the row. The byte comparison then covers VU1,
			// including any member that Check() does not look at.
			EXPECT_EQ(std::memcmp(&vu0, &vu1, sizeof(vu0)), 0) << "VU1's record is VU0's";
		}
	}
} // namespace

namespace
{
	// ---- the table layout -------------------------------------------------------------------------

	struct Leaf
	{
		// Both arrays are indexed by unit, 0 for VU0 and 1 for VU1.
		const char* name;
		VUOp op[2];
		VURegsOp record[2];
	};
// One name yields the printable string, both operations and both records, so an entry of the
// layouts below cannot pair an operation with another instruction's record by a slip in typing.
#define LEAF(name)                                                                                                               \
	Leaf                                                                                                                         \
	{                                                                                                                            \
#name, {VU0MI_##name, VU1MI_##name },                                                                                    \
		{                                                                                                                        \
			VU0regsMI_##name, VU1regsMI_##name                                                                                   \
		}                                                                                                                        \
	}

	// The same position as a place number of the rows above, split in two: place = slot * 4 +
	// table. CLIP at {3, 7} is place 31.
	struct Placed
	{
		u32 table; // bits 1-0 of the word: FD_00 ... FD_11, T3_00 ... T3_11
		u32 slot;  // bits 10-6
		Leaf leaf;
	};

	// As the instruction set lays them out, row by row.
	const Placed kFdLayout[] = {
		{0, 0, LEAF(ADDAx)},
		{1, 0, LEAF(ADDAy)},
		{2, 0, LEAF(ADDAz)},
		{3, 0, LEAF(ADDAw)},
		{0, 1, LEAF(SUBAx)},
		{1, 1, LEAF(SUBAy)},
		{2, 1, LEAF(SUBAz)},
		{3, 1, LEAF(SUBAw)},
		{0, 2, LEAF(MADDAx)},
		{1, 2, LEAF(MADDAy)},
		{2, 2, LEAF(MADDAz)},
		{3, 2, LEAF(MADDAw)},
		{0, 3, LEAF(MSUBAx)},
		{1, 3, LEAF(MSUBAy)},
		{2, 3, LEAF(MSUBAz)},
		{3, 3, LEAF(MSUBAw)},
		{0, 4, LEAF(ITOF0)},
		{1, 4, LEAF(ITOF4)},
		{2, 4, LEAF(ITOF12)},
		{3, 4, LEAF(ITOF15)},
		{0, 5, LEAF(FTOI0)},
		{1, 5, LEAF(FTOI4)},
		{2, 5, LEAF(FTOI12)},
		{3, 5, LEAF(FTOI15)},
		{0, 6, LEAF(MULAx)},
		{1, 6, LEAF(MULAy)},
		{2, 6, LEAF(MULAz)},
		{3, 6, LEAF(MULAw)},
		{0, 7, LEAF(MULAq)},
		{1, 7, LEAF(ABS)},
		{2, 7, LEAF(MULAi)},
		{3, 7, LEAF(CLIP)},
		{0, 8, LEAF(ADDAq)},
		{1, 8, LEAF(MADDAq)},
		{2, 8, LEAF(ADDAi)},
		{3, 8, LEAF(MADDAi)},
		{0, 9, LEAF(SUBAq)},
		{1, 9, LEAF(MSUBAq)},
		{2, 9, LEAF(SUBAi)},
		{3, 9, LEAF(MSUBAi)},
		{0, 10, LEAF(ADDA)},
		{1, 10, LEAF(MADDA)},
		{2, 10, LEAF(MULA)},
		{0, 11, LEAF(SUBA)},
		{1, 11, LEAF(MSUBA)},
		{2, 11, LEAF(OPMULA)},
		{3, 11, LEAF(NOP)},
	};
	// Slots that are absent here are expected to be unknown, so an instruction added to the T3
	// tables needs an entry here as well. Table 3 has none at slots 29 and 31, the places 119 and
	// 127 that the rows above expect to leave the record alone.
	const Placed kT3Layout[] = {
		{0, 12, LEAF(MOVE)},
		{0, 13, LEAF(LQI)},
		{0, 14, LEAF(DIV)},
		{0, 15, LEAF(MTIR)},
		{0, 16, LEAF(RNEXT)},
		{0, 25, LEAF(MFP)},
		{0, 26, LEAF(XTOP)},
		{0, 27, LEAF(XGKICK)},
		{0, 28, LEAF(ESADD)},
		{0, 29, LEAF(EATANxy)},
		{0, 30, LEAF(ESQRT)},
		{0, 31, LEAF(ESIN)},
		{1, 12, LEAF(MR32)},
		{1, 13, LEAF(SQI)},
		{1, 14, LEAF(SQRT)},
		{1, 15, LEAF(MFIR)},
		{1, 16, LEAF(RGET)},
		{1, 26, LEAF(XITOP)},
		{1, 28, LEAF(ERSADD)},
		{1, 29, LEAF(EATANxz)},
		{1, 30, LEAF(ERSQRT)},
		{1, 31, LEAF(EATAN)},
		{2, 13, LEAF(LQD)},
		{2, 14, LEAF(RSQRT)},
		{2, 15, LEAF(ILWR)},
		{2, 16, LEAF(RINIT)},
		{2, 28, LEAF(ELENG)},
		{2, 29, LEAF(ESUM)},
		{2, 30, LEAF(ERCPR)},
		{2, 31, LEAF(EEXP)},
		{3, 13, LEAF(SQD)},
		{3, 14, LEAF(WAITQ)},
		{3, 15, LEAF(ISWR)},
		{3, 16, LEAF(RXOR)},
		{3, 28, LEAF(ERLENG)},
		{3, 30, LEAF(WAITP)},
	};
	// Keyed by funct, the low six bits of the word. Only these five entries of the LowerOP table
	// are compared by this test; it makes no claim about the remaining ones.
	const std::pair<u32, Leaf> kLowerOpLayout[] = {
		{48, LEAF(IADD)},
		{49, LEAF(ISUB)},
		{50, LEAF(IADDI)},
		{52, LEAF(IAND)},
		{53, LEAF(IOR)},
	};
#undef LEAF

	// Compares all 128 positions of a table group with its layout, in the operation tables and the
	// record tables alike. A position the layout does not list must hold the unit's unknown
	// operation and unknown record, so an extra instruction fails just as a missing one does.
	template <typename Table>
	void CheckLayout(const char* what, const Table* const ops[4], const std::array<VURegsOp, 32>* const records[4],
		const Placed* layout, size_t n, int unit)
	{
		const VUOp unknown = unit == 0 ? VU0unknown : VU1unknown;
		const VURegsOp regs_unknown = unit == 0 ? VU0regsunknown : VU1regsunknown;
		for (u32 table = 0; table < 4; table++)
		{
			for (u32 slot = 0; slot < 32; slot++)
			{
				// When nothing matches, p is layout + n, one past the last entry. It must not be
				// dereferenced, hence the test in each expression below.
				const Placed* p =
					std::find_if(layout, layout + n, [&](const Placed& e) { return e.table == table && e.slot == slot; });
				SCOPED_TRACE(testing::Message()
					<< what << " table " << table << " slot " << slot << ' ' << (p != layout + n ? p->leaf.name : "(none)"));
				EXPECT_EQ((*ops[table])[slot], p != layout + n ? p->leaf.op[unit] : unknown);
				EXPECT_EQ((*records[table])[slot], p != layout + n ? p->leaf.record[unit] : regs_unknown);
			}
		}
	}

	TEST(VURecordTables, EverySlotHoldsTheOperationAndRecordTheInstructionSetPlacesThere)
	{
		// Indexed by unit, then by bits 1-0 of the word. The order 00, 01, 10, 11 has to be kept,
		// since CheckLayout() compares the index with Placed::table.
		const std::array<VUOp, 32>* const fd[2][4] = {
			{&VU0_UPPER_FD_00_TABLE, &VU0_UPPER_FD_01_TABLE, &VU0_UPPER_FD_10_TABLE, &VU0_UPPER_FD_11_TABLE},
			{&VU1_UPPER_FD_00_TABLE, &VU1_UPPER_FD_01_TABLE, &VU1_UPPER_FD_10_TABLE, &VU1_UPPER_FD_11_TABLE}};
		const std::array<VURegsOp, 32>* const fd_records[2][4] = {
			{&VU0regs_UPPER_FD_00_TABLE, &VU0regs_UPPER_FD_01_TABLE, &VU0regs_UPPER_FD_10_TABLE, &VU0regs_UPPER_FD_11_TABLE},
			{&VU1regs_UPPER_FD_00_TABLE, &VU1regs_UPPER_FD_01_TABLE, &VU1regs_UPPER_FD_10_TABLE, &VU1regs_UPPER_FD_11_TABLE}};
		const std::array<VUOp, 32>* const t3[2][4] = {
			{&VU0LowerOP_T3_00_TABLE, &VU0LowerOP_T3_01_TABLE, &VU0LowerOP_T3_10_TABLE, &VU0LowerOP_T3_11_TABLE},
			{&VU1LowerOP_T3_00_TABLE, &VU1LowerOP_T3_01_TABLE, &VU1LowerOP_T3_10_TABLE, &VU1LowerOP_T3_11_TABLE}};
		const std::array<VURegsOp, 32>* const t3_records[2][4] = {
			{&VU0regsLowerOP_T3_00_TABLE, &VU0regsLowerOP_T3_01_TABLE, &VU0regsLowerOP_T3_10_TABLE, &VU0regsLowerOP_T3_11_TABLE},
			{&VU1regsLowerOP_T3_00_TABLE, &VU1regsLowerOP_T3_01_TABLE, &VU1regsLowerOP_T3_10_TABLE, &VU1regsLowerOP_T3_11_TABLE}};
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(testing::Message() << "VU" << unit);
			CheckLayout("FD", fd[unit], fd_records[unit], kFdLayout, std::size(kFdLayout), unit);
			CheckLayout("T3", t3[unit], t3_records[unit], kT3Layout, std::size(kT3Layout), unit);
			const auto& lower_op = unit == 0 ? VU0LowerOP_TABLE : VU1LowerOP_TABLE;
			const auto& lower_op_records = unit == 0 ? VU0regsLowerOP_TABLE : VU1regsLowerOP_TABLE;
			for (const auto& [funct, leaf] : kLowerOpLayout)
			{
				SCOPED_TRACE(leaf.name);
				EXPECT_EQ(lower_op[funct], leaf.op[unit]);
				EXPECT_EQ(lower_op_records[funct], leaf.record[unit]);
			}
		}
	}
} // namespace

namespace
{
	// ---- the step loop on the records ------------------------------------------------------------

	TEST(VURecordTables, MoveWithoutADestinationEntersNoFmacResult)
	{
		HwTest::ResetMachine();
		quorel::testing::StartVuInterpreters();
		struct Case
		{
			const char* pair;
			u32 fmac_entries;
		};
		// The pairs differ only in their destination. A MOVE to VF00 reports pipe 0 in its record,
		// as its row above expects, and so must not occupy the FMAC pipeline.
		const Case cases[] = {{"nop | move.xyzw vf2, vf1", 1}, {"nop | move.xyzw vf0, vf1", 0}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.pair);
			// The first case ends with an entry in the pipeline and the second expects none, so
			// each needs its own start.
			quorel::testing::StartVuInterpreters();
			vutest::place(vuRegs[1].microMem, 0, vutest::assemble(c.pair));
			// A single step keeps the entry visible; running on would let the result retire and
			// the count drop.
			vu1Exec(&vuRegs[1]);
			EXPECT_EQ(vuRegs[1].fmacPipe.count, c.fmac_entries);
		}
		// These pointers are global and would otherwise carry over into the next test.
		CpuVU0 = CpuVU1 = nullptr;
	}
} // namespace

namespace
{
	// ---- the divide and elementary-function latencies through the step loop ------------------------

	// VU1 from pair 0, one step per pair; the lower halves, upper NOPs where not given.
	class VULatencyTest : public testing::Test
	{
	protected:
		// Tests that try several programs call this again before each one, so that every program
		// starts from the same registers and empty pipelines.
		void SetUp() override
		{
			HwTest::ResetMachine();
			quorel::testing::StartVuInterpreters();
			VURegs& vu = vuRegs[1];
			// vf1x / vf2x is 9 / 3 = 3, a quotient that is exact in a float. vf3z serves both as
			// the argument of the sine and as the zero divisor.
			vu.VF[1].F[0] = 9.0f;
			vu.VF[2].F[0] = 3.0f;
			vu.VF[3].F[2] = 0.0f;
			// Q and P start with values that none of the programs computes, so reading too early
			// shows as 1.0 or 5.0.
			vu.VI[VUReg::Q].F = 1.0f;
			vu.VI[VUReg::P].F = 5.0f;
		}
		void TearDown() override { CpuVU0 = CpuVU1 = nullptr; }

		// Every string becomes one line and so one pair, placed from address 0. Pair i is
		// therefore run by step i + 1.
		static void Load(const std::vector<std::string>& pairs)
		{
			std::string text;
			for (const std::string& p : pairs)
				text += p + "\n";
			vutest::place(vuRegs[1].microMem, 0, vutest::assemble(text));
		}
		// Single steps leave unfinished results in their pipelines, which lets a test look at the
		// registers between issue and retirement.
		static void Step(size_t n)
		{
			for (size_t i = 0; i < n; i++)
				vu1Exec(&vuRegs[1]);
		}
		// `first`, `n - 1` lower NOPs, then `last`.
		static std::vector<std::string> Gap(const std::string& first, size_t n, const std::string& last)
		{
			std::vector<std::string> pairs{first};
			// The resize counts `first`, so `last` ends up at index n: with 7 there are six NOPs
			// between them, with 1 there are none. n must be at least 1, as 0 would drop `first`.
			pairs.resize(n, "nop");
			pairs.push_back(last);
			return pairs;
		}
	};

	TEST_F(VULatencyTest, AnAccumulateReadsTheOldQUntilTheDivideHasTakenSevenCycles)
	{
		for (const size_t at : {2u, 6u, 7u})
		{
			SCOPED_TRACE(at);
			SetUp();
			Load(Gap("nop | div q, vf1x, vf2x", at, "addaq.x acc, vf0, q"));
			// The last pair sits at index `at`, so it takes one step more than that to run it.
			Step(at + 1);
			// The x of VF00 is 0, so the sum is Q itself: the 1.0 of SetUp() at distances 2 and 6,
			// and 9 / 3 = 3.0 at 7.
			EXPECT_EQ(vuRegs[1].ACC.F[0], at < 7 ? 1.0f : 3.0f);
		}
	}

	TEST_F(VULatencyTest, WaitqAfterRsqrtAdvancesTheCycleByTheRemainingLatency)
	{
		Load({"nop | rsqrt q, vf1x, vf2x", "nop | waitq"});
		Step(1);
		// Read after the RSQRT has been issued, so the difference below belongs to the WAITQ step
		// alone.
		const u64 issued = vuRegs[1].cycle;
		Step(1);
		EXPECT_EQ(vuRegs[1].cycle, issued + 13);
		// std::sqrt of a float stays in single precision, which the exact comparison depends on.
		EXPECT_EQ(vuRegs[1].VI[VUReg::Q].F, 9.0f / std::sqrt(3.0f)) << "Q is visible after the wait";
	}

	TEST_F(VULatencyTest, MfpSeesTheSineOnlyAfterItsTwentyNineCyclesAndWaitpWaitsForThem)
	{
		for (const size_t at : {28u, 29u})
		{
			SCOPED_TRACE(at);
			SetUp();
			Load(Gap("nop | esin p, vf3z", at, "nop | mfp.x vf4, p"));
			Step(at + 1);
			// At distance 28 the MFP still finds the 5.0 of SetUp(), one cycle later the new
			// result.
			EXPECT_EQ(vuRegs[1].VF[4].F[0], at < 29 ? 5.0f : 0.0f) << "sin(0) = 0";
		}
		// Discards what the last round of the loop left in P and in the pipelines; without it P
		// would already be 0 and the final check could not fail.
		SetUp();
		Load({"nop | esin p, vf3z", "nop | waitp", "nop | mfp.x vf4, p"});
		Step(1);
		const u64 issued = vuRegs[1].cycle;
		Step(1);
		// An operation of the elementary-function unit waits for a result in flight one cycle short.
		EXPECT_EQ(vuRegs[1].cycle, issued + 28);
		// The MFP comes directly after the wait. Getting 0.0 and not 5.0 shows that the 28 cycles,
		// together with the step to this pair, are enough.
		Step(1);
		EXPECT_EQ(vuRegs[1].VF[4].F[0], 0.0f) << "P is visible after the wait";
	}
} // namespace

namespace
{
	// The divide's invalid and divide-by-zero bits reach the status register with Q, when the result
	// retires and not before, even when the upper operation of the same pair sets the working flags.
	TEST_F(VULatencyTest, DivideBitsReachTheStatusRegisterWithQ)
	{
		struct Case
		{
			const char* pair;
			// The bit pattern of Q, so that the comparison is exact.
			u32 q;
			u32 bits;
		};
		// 9 / 0 gives the largest finite float and 0x20, divide by zero. 0 / sqrt(0) gives 0 and
		// both bits. The root of -4 is taken as that of 4, giving 2.0 (0x40000000) and 0x10,
		// invalid. 9 / 3 gives 3.0 (0x40400000) and has to clear both bits.
		const Case cases[] = {
			{"nop | div q, vf1x, vf3z", 0x7F7FFFFF, 0x20},
			{"add.x vf5, vf1, vf2 | div q, vf1x, vf3z", 0x7F7FFFFF, 0x20},
			{"add.x vf5, vf1, vf2 | rsqrt q, vf3z, vf3z", 0, 0x30},
			{"sub.x vf5, vf1, vf1 | sqrt q, vf6x", 0x40000000, 0x10},
			{"add.x vf5, vf1, vf2 | div q, vf1x, vf2x", 0x40400000, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.pair);
			SetUp();
			// Set after SetUp(), which resets the machine. Only the SQRT case reads it.
			vuRegs[1].VF[6].F[0] = -4.0f;
			// The other state of both bits, so that writing the new ones early shows.
			const u32 old_bits = c.bits ^ 0x30;
			// An expected 0x20 starts from 0x10, an expected 0 from 0x30. Both bits have to change
			// in every case, so a bit that is never written fails as surely as one written too
			// soon.
			vuRegs[1].VI[VUReg::STATUS].UL = old_bits;
			// A gap of 1 adds no NOP, so the WAITQ is the second pair. The first step issues the
			// divide, and the two later ones run the WAITQ and the pair behind it.
			Load(Gap(c.pair, 1, "nop | waitq"));
			Step(1);
			// The mask hides the flags of the ADD or SUB in the upper half, which share this
			// register.
			EXPECT_EQ(vuRegs[1].VI[VUReg::STATUS].UL & 0x30, old_bits) << "the old bits until the result retires";
			Step(2);
			EXPECT_EQ(vuRegs[1].VI[VUReg::Q].UL, c.q);
			EXPECT_EQ(vuRegs[1].VI[VUReg::STATUS].UL & 0x30, c.bits);
		}
	}
} // namespace
