// VU0's macro operations as the EE executes them through its COP2 decode: the edge cases of every
// operation as one table, each row with its floating-point mode and the complete effect it has on
// both register files and VU0 data memory; and every position of both macro tables.
#include "tests/wexlo/emu/EE/VUMacroSupport.h"

#include "wexlo/emu/EE/VUmacro.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
	using namespace VUMacroSupport;

	// Field masks as the instruction's destination bits hold them, x in the highest, so field c is
	// `8u >> c`: c = 2 gives 2, which is Z.
	constexpr u32 X = 8, Y = 4, Z = 2, W = 1, XYZW = 15;
	constexpr u32 kOne = 0x3F800000, kMinusOne = 0xBF800000, kTwo = 0x40000000, kThree = 0x40400000;
	constexpr u32 kInf = 0x7F800000, kMax = 0x7F7FFFFF, kNegZero = 0x80000000;
	// 1 + 2^-12: its square is 1 + 2^-11 + 2^-24, a tie between two singles.
	constexpr u32 kOnePlus = 0x3F800800;

	// The modes of the rows.
	const Mode kNearest = {0};
	// The second member is the overflow clamp, vu0Overflow. With it off an infinite result is
	// stored as infinity instead of kMax.
	const Mode kNearestNoClamp = {0, false};
	// The rounding field sits in bits 22-23. Here 1 is toward +infinity and 2 toward -infinity;
	// MXCSR numbers these two the other way round.
	const Mode kUp = {u64{1} << 22};
	const Mode kDown = {u64{2} << 22};
	const Mode kTowardZero = {u64{3} << 22};
	// The default "FPU" entry of the configuration, which the EE thread runs under.
	const Mode kDefault = {WexloConfig::CpuOptions().FPU.bitmask};
	// The third member turns on the add/sub fix, under which VADDi drops an operand whose exponent
	// is too far below the other's.
	const Mode kDefaultHack = {WexloConfig::CpuOptions().FPU.bitmask, true, true};

	// One piece of state, as an input or as an expected result.
	enum class At
	{
		Vf, // index = register, the fields in `mask`
		Acc,
		Vi,     // the whole 32-bit word of slot `index`
		Fmac,   // v[0] = MAC flags (working and vi "MACflag"), v[1] = vi "Status", working status = its bits 0-3
		Divide, // v[0] = Q (and the pending Q), v[1] = vi "Status", v[2] = working status
		StatusWord,
		Clip,  // working and vi "ClipFlag"
		Mem0,  // index = quadword of VU0 data memory
		Vu1Vf, // index = VU1's VF register
		Hold,  // v = countdown, register, value of the integer-register save record
	};
	// `at` decides what `index` and `v` mean. Inputs and expected results share this type, so both
	// are written by Apply and an expected state is built in the same way as a starting one.
	struct Item
	{
		At at;
		u32 index;
		std::array<u32, 4> v;
		// Only the kinds that go through Put look at the mask; the others write whole words
		// whatever it holds.
		u32 mask = XYZW;
	};

	Item Vf(u32 r, u32 x, u32 y, u32 z, u32 w)
	{
		return {At::Vf, r, {x, y, z, w}};
	}
	Item VfX(u32 r, u32 x)
	{
		return {At::Vf, r, {x, 0, 0, 0}, X};
	}
	// c counts from 0 for x, so VfField(2, 1, v) touches vf02.y alone, with the mask 8 >> 1 = 4.
	Item VfField(u32 r, int c, u32 v)
	{
		Item i{At::Vf, r, {}, 8u >> c};
		i.v[c] = v;
		return i;
	}
	Item Acc(u32 x, u32 y, u32 z, u32 w)
	{
		return {At::Acc, 0, {x, y, z, w}};
	}
	Item AccX(u32 x)
	{
		return {At::Acc, 0, {x, 0, 0, 0}, X};
	}
	Item Vi(u32 slot, u32 v)
	{
		return {At::Vi, slot, {v}};
	}
	// The working status follows from the second argument: Fmac(0x0049, 0x0C3) leaves 0x3 in it,
	// the zero and sign bits without their sticky copies in bits 6 and 7.
	Item Fmac(u32 mac, u32 status)
	{
		return {At::Fmac, 0, {mac, status}};
	}
	// Here the working status needs its own argument, since it also holds the division bits 4 and
	// 5, which an Fmac item would cut off: 0x4D3 in vi "Status" goes with 0x13 in the working
	// word.
	Item Divide(u32 q, u32 status, u32 status_word)
	{
		return {At::Divide, 0, {q, status, status_word}};
	}
	// Sets the working status and leaves vi "Status" alone. An Fmac or Divide item later in the
	// same list would overwrite it.
	Item StatusWord(u32 v)
	{
		return {At::StatusWord, 0, {v}};
	}
	Item Clip(u32 v)
	{
		return {At::Clip, 0, {v}};
	}
	Item Mem0(u32 quad, u32 x, u32 y, u32 z, u32 w)
	{
		return {At::Mem0, quad, {x, y, z, w}};
	}
	Item Vu1Vf(u32 r, u32 x, u32 y, u32 z, u32 w)
	{
		return {At::Vu1Vf, r, {x, y, z, w}};
	}
	Item Hold(u32 steps, u32 reg, u32 value)
	{
		return {At::Hold, 0, {steps, reg, value}};
	}

	// Lane 0 is x and belongs to mask bit 8. Lanes outside the mask keep their value, which lets
	// an expected result name only the fields an operation writes.
	void Put(u32* lanes, const Item& item)
	{
		for (int c = 0; c < 4; c++)
			if (item.mask & (8u >> c))
				lanes[c] = item.v[c];
	}

	// Writes one item into the live machine. Items take effect in list order, so a later one wins
	// where two overlap, as Fmac and Vi(VUReg::STATUS, ...) do.
	void Apply(const Item& item)
	{
		VURegs& vu = vuRegs[0];
		switch (item.at)
		{
			case At::Vf: Put(vu.VF[item.index].UL, item); break;
			case At::Acc: Put(vu.ACC.UL, item); break;
			case At::Vi: vu.VI[item.index].UL = item.v[0]; break;
			case At::Fmac:
				// The flags exist twice, as a working copy and as the integer register that
				// programs read. Both have to be set, or a comparison would see a stale copy.
				vu.mac = item.v[0];
				vu.VI[VUReg::MAC].UL = item.v[0];
				vu.VI[VUReg::STATUS].UL = item.v[1];
				vu.status = item.v[1] & 0xF;
				break;
			case At::Divide:
				// The pending quotient and the visible Q get the same value, so no row expects a
				// division still in flight.
				vu.qResult.UL = item.v[0];
				vu.VI[VUReg::Q].UL = item.v[0];
				vu.VI[VUReg::STATUS].UL = item.v[1];
				vu.status = item.v[2];
				break;
			case At::StatusWord: vu.status = item.v[0]; break;
			case At::Clip:
				vu.clip = item.v[0];
				vu.VI[VUReg::CLIP].UL = item.v[0];
				break;
			// The index counts quadwords of 16 bytes: item 255 starts at byte 4080, the last
			// quadword of the 4096 bytes.
			case At::Mem0: Put(reinterpret_cast<u32*>(vu.dataMem + item.index * 16), item); break;
			case At::Vu1Vf: Put(vuRegs[1].VF[item.index].UL, item); break;
			case At::Hold:
				vu.viHoldSteps = static_cast<u8>(item.v[0]);
				vu.viHeldReg = item.v[1];
				vu.viHeldValue = item.v[2];
				break;
		}
	}

	class VUMacroTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			HwTest::ResetMachine();
			Fresh();
		}
	};

	// One case: `words` run in order on the state that `in` describes, under `mode`.
	struct Row
	{
		const char* what;
		std::vector<u32> words;
		Mode mode;
		// `out` is applied on top of `in`, so it needs only the differences. An empty list claims
		// that the operation has no effect at all.
		std::vector<Item> in, out;
	};

	// The rows start from cleared registers (VF00 = 0, 0, 0, 1.0) and zero memory; `out` lists
	// everything the words change, and nothing else may change.
	void RunRows(const std::vector<Row>& rows)
	{
		for (const Row& row : rows)
		{
			// Puts the row's description into each failure message, as all rows share the same
			// expectations below.
			SCOPED_TRACE(row.what);
			Fresh();
			// The rounding and flush modes take effect only later, through the control scope
			// around the issued words.
			ApplyMode(row.mode);
			for (const Item& item : row.in)
				Apply(item);
			// The starting point of every pass and the base of the expected state. It must be
			// taken after the inputs and before the expected items.
			const State before = State::Take();
			for (const Item& item : row.out)
				Apply(item);
			// Issuing a word leaves it in VU0's `code`, so the last word is part of the expected
			// state even where a row lists no effect. `words` must therefore not be empty.
			vuRegs[0].code = row.words.back();
			const State want = State::Take();
			before.Restore();
			// With flush to zero the rows also hold without denormals-are-zero: the operations turn
			// denormal operands into zeros themselves.
			const u64 word = VUFpControlWord(FPControlRegister{row.mode.fpcr});
			std::vector<u64> control_words = {word};
			if (word & jxo::platform::kFpFlushToZero)
				control_words.push_back(word & ~jxo::platform::kFpDenormalsAreZero);
			for (u64 control : control_words)
			{
				SCOPED_TRACE(testing::Message() << "MXCSR 0x" << std::hex << control);
				// Each control word needs the same start: without this the second pass would run
				// on the results of the first.
				before.Restore();
				{
					// The scope ends before the comparison, so only the issued words run under the
					// row's control word.
					const jxo::platform::FpControlScope fp(control);
					for (u32 w : row.words)
					{
						Issue(w);
						// Checked after each word, so that in a row of several words the failure
						// points at the first operation that disturbed the rounding or flush bits.
						EXPECT_EQ(jxo::platform::readFpControl(), control) << "the operation changed the control word";
					}
				}
				// Compares the complete state, so a stray write to a register or to memory that
				// the row doesn't mention fails as well.
				const std::string diff = Differences(State::Take(), want);
				EXPECT_TRUE(diff.empty()) << diff;
			}
		}
	}

	// The configuration's images as the host's control word: the directed modes exchanged, flush to
	// zero as both FTZ and DAZ.
	TEST_F(VUMacroTest, ControlRegisterImagesBecomeMxcsrWords)
	{
		// 0x1F80 masks all exceptions and rounds to nearest. Field 1 adds 0x4000 (toward
		// +infinity) and gives 0x5F80; field 2 adds 0x2000 (toward -infinity) and gives 0x3F80;
		// field 3 adds both. Flush to zero adds 0x8000 and 0x0040: 0x9FC0. The default image has
		// field 3 and flush, 0x1F80 + 0x6000 + 0x8040 = 0xFFC0.
		const struct
		{
			u64 fpcr;
			u64 mxcsr;
		} cases[] = {
			{0, 0x1F80},
			{u64{1} << 22, 0x5F80},
			{u64{2} << 22, 0x3F80},
			{u64{3} << 22, 0x7F80},
			{kFz, 0x9FC0},
			{WexloConfig::CpuOptions().FPU.bitmask, 0xFFC0},
		};
		for (const auto& c : cases)
			EXPECT_EQ(VUFpControlWord(FPControlRegister{c.fpcr}), c.mxcsr) << std::hex << c.fpcr;
	}

	// Four different patterns, one per field, so that a swapped, lost or wrongly kept field shows
	// in the result.
	constexpr u32 kP1 = 0x11111111, kP2 = 0x22222222, kP3 = 0x33333333, kP4 = 0x44444444;

	// MACflag has four bits per condition, x highest: zero in bits 0-3, sign in 4-7, underflow in
	// 8-11, overflow in 12-15. Status sums them up in bits 0-3 and collects them in the sticky
	// bits 6-9. In the first row x is 0 (0x0008), y is -2 (0x0040) and w is 0 (0x0001), together
	// 0x0049; Status gets zero and sign, 0x003, plus their sticky bits 0x0C0.
	TEST_F(VUMacroTest, ArithmeticEdgeCases)
	{
		// Their product, 2^-130, is below the smallest normal single, 2^-126. With flush to zero
		// the host returns a plain 0, so just the zero bit is set; without it a denormal arrives,
		// which sets underflow too and is stored as 0.
		const u32 two_to_minus_100 = 0x0D800000, two_to_minus_30 = 0x30800000;
		// Toward zero, 1 - 2^-30 is cut to the single below 1, so the fix is visible only because
		// it drops the small operand. At 2^-24 the operand is still kept, and 1 - 2^-24 is exactly
		// that single.
		const u32 minus_two_to_minus_30 = 0xB0800000, minus_two_to_minus_24 = 0xB3800000;
		const u32 below_one = 0x3F7FFFFF;
		// The multiply-add rows tell one rounding from two. (1 + 2^-12)^2 is a tie that a separate
		// multiplication rounds to even, losing 2^-24; then -1 + the product would be 0x3A000000
		// and not 0x3A000400. In the VMAXx row the old ft.x is 2, so y becomes max(1, 2) = 2;
		// reading x again after it was written as 7 would give 7. The VOPMSUB row starts with
		// 0x1111, the w bits, and adds the x sign and the y and z zeros: 0x1197.
		const std::vector<Row> rows = {
			{"VADD with fd 0 leaves VF00 and still sets MACflag and Status", {S1(40, XYZW, 0, 1, 2)}, kNearest,
				{Vf(1, kOne, kMinusOne, kTwo, kNegZero), Vf(2, kMinusOne, kMinusOne, kOne, 0)}, {Fmac(0x0049, 0x0C3)}},
			{"VADD.x of 1 and -1 is +0: the x zero bit, no sign bit, unselected fields cleared", {S1(40, X, 3, 1, 2)}, kNearest,
				{VfX(1, kOne), VfX(2, kMinusOne), Fmac(0xFFFF, 0)}, {VfX(3, 0), Fmac(0x0008, 0x041)}},
			{"toward -infinity 1 + -1 is -0 (the image's directed modes are exchanged in MXCSR)", {S1(40, X, 3, 1, 2)}, kDown,
				{VfX(1, kOne), VfX(2, kMinusOne)}, {VfX(3, kNegZero), Fmac(0x0088, 0x0C3)}},
			{"-0 + -0 is -0 with the zero and the sign bit", {S1(40, X, 3, 1, 2)}, kNearest, {VfX(1, kNegZero), VfX(2, kNegZero)},
				{VfX(3, kNegZero), Fmac(0x0088, 0x0C3)}},
			{"+infinity + 1 under vu0Overflow: the largest finite value, no flag, sticky bits kept", {S1(40, X, 3, 1, 2)},
				kNearest, {VfX(1, kInf), VfX(2, kOne), Fmac(0, 0x3C0)}, {VfX(3, kMax), Fmac(0, 0x3C0)}},
			{"+infinity + 1 without vu0Overflow: infinity stored, the x overflow bit", {S1(40, X, 3, 1, 2)}, kNearestNoClamp,
				{VfX(1, kInf), VfX(2, kOne)}, {VfX(3, kInf), Fmac(0x8000, 0x208)}},
			{"a denormal operand is a zero of its sign: 0x00000001 + 0 = +0", {S1(40, X, 3, 1, 2)}, kNearest, {VfX(1, 1)},
				{VfX(3, 0), Fmac(0x0008, 0x041)}},
			{"VMUL 2^-100 * 2^-30 under the default mode flushes: the zero bit only", {S1(42, X, 3, 1, 2)}, kDefault,
				{VfX(1, two_to_minus_100), VfX(2, two_to_minus_30)}, {VfX(3, 0), Fmac(0x0008, 0x041)}},
			{"VMUL 2^-100 * 2^-30 without flush to zero: underflow and zero, a zero stored", {S1(42, X, 3, 1, 2)}, kTowardZero,
				{VfX(1, two_to_minus_100), VfX(2, two_to_minus_30)}, {VfX(3, 0), Fmac(0x0808, 0x145)}},
			{"VMUL of the largest value by 2 to nearest overflows and stores the largest value", {S1(42, X, 3, 1, 2)}, kNearest,
				{VfX(1, kMax), VfX(2, kTwo)}, {VfX(3, kMax), Fmac(0x8000, 0x208)}},
			{"VMUL of the largest value by 2 in the default mode stays finite: no flag", {S1(42, X, 3, 1, 2)}, kDefault,
				{VfX(1, kMax), VfX(2, kTwo), Fmac(0, 0x100)}, {VfX(3, kMax), Fmac(0, 0x100)}},
			{"VADDi 1 + -2^-30 with the add/sub fix (exponents 30 apart) is 1", {S1(34, X, 3, 1, 0)}, kDefaultHack,
				{VfX(1, kOne), Vi(VUReg::I, minus_two_to_minus_30)}, {VfX(3, kOne)}},
			{"VADDi 1 + -2^-30 without the fix is the single below 1", {S1(34, X, 3, 1, 0)}, kDefault,
				{VfX(1, kOne), Vi(VUReg::I, minus_two_to_minus_30)}, {VfX(3, below_one)}},
			{"VADDi 1 + -2^-24 with the fix (exactly 24 apart) is the single below 1", {S1(34, X, 3, 1, 0)}, kDefaultHack,
				{VfX(1, kOne), Vi(VUReg::I, minus_two_to_minus_24)}, {VfX(3, below_one)}},
			{"VADDi 1 + -2^-24 without the fix", {S1(34, X, 3, 1, 0)}, kDefault,
				{VfX(1, kOne), Vi(VUReg::I, minus_two_to_minus_24)}, {VfX(3, below_one)}},
			{"VADDAi does not consult the fix", {S2(34, X, 1, 0)}, kDefaultHack,
				{VfX(1, kOne), Vi(VUReg::I, minus_two_to_minus_30)}, {AccX(below_one)}},
			{"VMADD rounds once: -1 + (1 + 2^-12)^2 = 2^-11 + 2^-24", {S1(41, X, 3, 1, 2)}, kNearest,
				{AccX(kMinusOne), VfX(1, kOnePlus), VfX(2, kOnePlus)}, {VfX(3, 0x3A000400)}},
			{"VMSUBAx rounds once: 1 - (1 + 2^-12)^2", {S2(12, X, 1, 2)}, kNearest,
				{AccX(kOne), VfX(1, kOnePlus), VfX(2, kOnePlus)}, {AccX(0xBA000400), Fmac(0x0080, 0x082)}},
			{"VOPMSUB rounds once, ignores the mask and keeps w and the w MAC bits", {S1(46, 0, 3, 1, 2)}, kNearest,
				{AccX(kOne), Vf(1, 0, kOnePlus, 0, 0), Vf(2, 0, 0, kOnePlus, 0), Vf(3, kP1, kP2, kP3, kP4), Fmac(0x1111, 0)},
				{Vf(3, 0xBA000400, 0, 0, kP4), Fmac(0x1197, 0x3CF)}},
			{"VMAX: +0 over -0, -1 over -2; no flag touched", {S1(43, XYZW, 3, 1, 2)}, kNearest,
				{Vf(1, 0, kMinusOne, kNegZero, kTwo), Vf(2, kNegZero, 0xC0000000, 0, kOne), Fmac(0x1234, 0x567)},
				{Vf(3, 0, kMinusOne, 0, kTwo)}},
			{"VMINI: -0 under +0, -2 under -1", {S1(47, XYZW, 3, 1, 2)}, kNearest,
				{Vf(1, 0, kMinusOne, kNegZero, kTwo), Vf(2, kNegZero, 0xC0000000, 0, kOne)},
				{Vf(3, kNegZero, 0xC0000000, kNegZero, kOne)}},
			{"VMAXx with fd = ft compares every field with the old ft.x", {S1(16, XYZW, 2, 1, 2)}, kNearest,
				{Vf(1, 0x40E00000, kOne, kThree, 0x40B00000), Vf(2, kTwo, kThree, 0x40800000, 0x40A00000)},
				{Vf(2, 0x40E00000, kTwo, kThree, 0x40B00000)}},
			{"VMAXi with fd 0 does nothing at all", {S1(29, XYZW, 0, 1, 0)}, kNearest, {VfX(1, kOne), Vi(VUReg::I, kTwo)}, {}},
			{"VOPMULA with mask 0 writes ACC.xyz, keeps ACC.w and the w MAC bits", {S2(46, 0, 1, 2)}, kNearest,
				{Vf(1, kOne, kTwo, kThree, 0), Vf(2, 0x40800000, 0x40A00000, 0x40C00000, 0), Acc(0, 0, 0, 0x12345678),
					Fmac(0xFFFF, 0)},
				{Acc(0x41400000, 0x41400000, 0x40A00000, 0x12345678), Fmac(0x1111, 0x3CF)}},
			{"an FMAC operation after a division clears Status bits 4 and 5 and keeps 10 and 11", {S1(40, X, 3, 1, 2)}, kNearest,
				{VfX(1, kOne), VfX(2, kOne), Vi(VUReg::STATUS, 0xCF0), StatusWord(0x30)}, {VfX(3, kTwo), Fmac(0, 0xCC0)}},
			{"VABS with ft 0 changes nothing", {S2(29, XYZW, 1, 0)}, kNearest, {Vf(1, kNegZero, kMinusOne, 0, 0)}, {}},
			{"VABS clears only the sign bits of the selected fields", {S2(29, X | Y, 1, 3)}, kNearest,
				{Vf(1, kNegZero, 0xFF800001, kMinusOne, kMinusOne), Vf(3, kP1, kP2, kP3, kP4)}, {Vf(3, 0, 0x7F800001, kP3, kP4)}},
			{"VNOP copies the word and does nothing else", {S2(47, XYZW, 1, 2)}, kNearest, {}, {}},
		};
		// Rows that list no Fmac item check the flags too: they must still hold what the inputs
		// gave them.
		RunRows(rows);
	}
	// For DIV, SQRT and RSQRT the destination bits choose single fields: the low two pick fs, the
	// next two ft. So 0 | 1 << 2 is fs.x by ft.y. Invalid sets Status bit 4 and its sticky bit 10,
	// division by zero bits 5 and 11: 0x0C3 becomes 0x4D3 after an invalid one, with the FMAC bits
	// kept.
	TEST_F(VUMacroTest, ConversionClipDivideIntegerMemoryAndREdgeCases)
	{
		const u32 minus_four = 0xC0800000, half = 0x3F000000;
		// CLIPw shifts the history left by six and keeps 24 bits: 0xABCDEF becomes 0xF37BC0, plus
		// bit 0 for +x. IADDI's 0b10000 is -16, so 5 gives 0xFFF5 in the low half. Quadword
		// addresses wrap at 256, while 0x400 and up reach VU1's registers in these rows. RNEXT
		// shifts the 23-bit mantissa left and feeds bit 0 with bit 4 XOR bit 22: 0x10 gives 0x21.
		const std::vector<Row> rows = {
			{"FTOI0 at 2^31 - 128, 2^31, -2^31 and +infinity", {S2(20, XYZW, 1, 3)}, kDefault,
				{Vf(1, 0x4EFFFFFF, 0x4F000000, 0xCF000000, kInf)}, {Vf(3, 0x7FFFFF80, 0x7FFFFFFF, 0x80000000, 0x7FFFFFFF)}},
			{"FTOI0 of NaN patterns by their sign, of -2^31 + 128 and of a denormal", {S2(20, XYZW, 1, 3)}, kDefault,
				{Vf(1, 0xFFC00000, 0x7FC00000, 0xCEFFFFFF, 0x80000001)}, {Vf(3, 0x80000000, 0x7FFFFFFF, 0x80000080, 0)}},
			{"FTOI4 of 1.5, -1.03 (toward zero) and 2^27 (saturates)", {S2(21, X | Y | Z, 1, 3)}, kNearest,
				{Vf(1, 0x3FC00000, 0xBF83D70A, 0x4D000000, kOne), Vf(3, kP1, kP2, kP3, kP4)},
				{Vf(3, 0x18, 0xFFFFFFF0, 0x7FFFFFFF, kP4)}},
			{"FTOI12 of -0.5 and 2^19; FTOI15 of 1.0", {S2(22, X | Y, 1, 3), S2(23, W, 1, 3)}, kDefault,
				{Vf(1, 0xBF000000, 0x49000000, 0, kOne)}, {Vf(3, 0xFFFFF800, 0x7FFFFFFF, 0, 0x8000)}},
			{"ITOF0 of 16777219 toward zero is 16777218", {S2(16, X, 1, 3)}, kDefault, {VfX(1, 16777219)}, {VfX(3, 0x4B800001)}},
			{"ITOF0 of 16777219 to nearest is 16777220", {S2(16, X, 1, 3)}, kNearest, {VfX(1, 16777219)}, {VfX(3, 0x4B800002)}},
			{"ITOF0 toward +infinity rounds 16777219 up and -16777219 up", {S2(16, X | Y, 1, 3)}, kUp,
				{Vf(1, 16777219, static_cast<u32>(-16777219), 0, 0)}, {Vf(3, 0x4B800002, 0xCB800001, 0, 0)}},
			{"ITOF15 of 32768 is 1.0, ITOF4 of -24 is -1.5, ITOF12 of 4096 is 1.0",
				{S2(19, X, 1, 3), S2(17, Y, 1, 3), S2(18, Z, 1, 3)}, kDefault, {Vf(1, 32768, static_cast<u32>(-24), 4096, 0)},
				{Vf(3, kOne, 0xBFC00000, kOne, 0)}},
			{"ITOF with ft 0 does nothing", {S2(16, XYZW, 1, 0)}, kDefault, {Vf(1, 1, 2, 3, 4)}, {}},
			{"CLIPw against w = 0: 1.0 sets bit 0, -0 and a denormal nothing; the history moves up", {S2(31, XYZW, 1, 2)},
				kDefault, {Vf(1, kOne, kNegZero, 1, 0), Vf(2, kP1, kP2, kP3, 0), Clip(0xABCDEF)}, {Clip(0xF37BC1)}},
			{"CLIPw against |w| = 2: +3 sets bit 0, -3 sets bit 3, 2 is not beyond", {S2(31, 0, 1, 2)}, kDefault,
				{Vf(1, kThree, 0xC0400000, kTwo, 0), Vf(2, 0, 0, 0, 0xC0000000)}, {Clip(0x000009)}},
			{"DIV -0 ... 0 / -0: invalid, bits 4 and 10, Q the largest value with the XOR of the signs",
				{S2(56, 0 | 1 << 2, 1, 2)}, kDefault,
				{VfX(1, 0), VfField(2, 1, kNegZero), Vi(VUReg::STATUS, 0x0C3), StatusWord(0x3)},
				{Divide(0xFF7FFFFF, 0x4D3, 0x13)}},
			{"DIV of a denormal by +0 is 0 / 0 with equal signs", {S2(56, 2 | 3 << 2, 1, 2)}, kDefault,
				{VfField(1, 2, 1), VfField(2, 3, 0)}, {Divide(kMax, 0x410, 0x10)}},
			{"DIV 1 / 0: divide by zero, bits 5 and 11", {S2(56, 0, 1, 2)}, kDefault, {VfX(1, kOne)},
				{Divide(kMax, 0x820, 0x20)}},
			{"DIV 1 / 1 after a division by zero clears bits 4, 5, 10 and 11", {S2(56, 0, 1, 2)}, kDefault,
				{VfX(1, kOne), VfX(2, kOne), Vi(VUReg::STATUS, 0xCF3), StatusWord(0x33)}, {Divide(kOne, 0x0C3, 0x03)}},
			{"DIV overflowing to nearest is clamped under vu0Overflow", {S2(56, 0, 1, 2)}, kNearest,
				{VfX(1, 0x7F000000), VfX(2, 0x3A800000)}, {Divide(kMax, 0, 0)}},
			{"DIV overflowing to nearest without vu0Overflow is infinity", {S2(56, 0, 1, 2)}, kNearestNoClamp,
				{VfX(1, 0x7F000000), VfX(2, 0x3A800000)}, {Divide(kInf, 0, 0)}},
			{"DIV with a denormal quotient gives a zero of its sign", {S2(56, 0, 1, 2)}, kNearest,
				{VfX(1, 0x80800000), VfX(2, 0x44800000)}, {Divide(kNegZero, 0, 0)}},
			{"RSQRT -0 / sqrt(0): a signed zero, bits 4, 5, 10 and 11", {S2(58, 0, 1, 2)}, kDefault, {VfX(1, kNegZero)},
				{Divide(kNegZero, 0xC30, 0x30)}},
			{"RSQRT 1 / sqrt(|-4|) = 0.5 with the invalid bits", {S2(58, 0, 1, 2)}, kDefault, {VfX(1, kOne), VfX(2, minus_four)},
				{Divide(half, 0x410, 0x10)}},
			{"RSQRT -1 / sqrt(+0): the largest negative value, divide by zero", {S2(58, 0, 1, 2)}, kDefault, {VfX(1, kMinusOne)},
				{Divide(0xFF7FFFFF, 0x820, 0x20)}},
			{"SQRT of -4 is 2 with bits 4 and 10", {S2(57, 1 << 2, 0, 2)}, kDefault, {VfField(2, 1, minus_four)},
				{Divide(kTwo, 0x410, 0x10)}},
			{"SQRT of -0 is +0 and valid", {S2(57, 0, 0, 2)}, kDefault, {VfX(2, kNegZero), Vi(VUReg::STATUS, 0xC30)},
				{Divide(0, 0, 0)}},
			{"WAITQ copies the word and does nothing else", {S2(59, XYZW, 1, 2)}, kDefault, {}, {}},
			{"IADDI with imm5 0b10000 subtracts 16, keeps the slot's upper half, saves vi02", {S1(50, 0, 16, 1, 2)}, kDefault,
				{Vi(1, 5), Vi(2, 0xABCD1234)}, {Vi(2, 0xABCDFFF5), Hold(2, 2, 0x1234)}},
			{"IADD of 0x7fff and 1 is 0x8000", {S1(48, 0, 3, 1, 2)}, kDefault, {Vi(1, 0x7FFF), Vi(2, 1)},
				{Vi(3, 0x8000), Hold(2, 3, 0)}},
			{"IADD with id 0 changes nothing, the save record included", {S1(48, 0, 0, 1, 2)}, kDefault,
				{Vi(1, 5), Vi(2, 6), Hold(1, 7, 0x55)}, {}},
			{"ISUB, IAND and IOR wrap in 16 bits", {S1(49, 0, 4, 1, 2), S1(52, 0, 5, 1, 2), S1(53, 0, 6, 1, 2)}, kDefault,
				{Vi(1, 0x00F0), Vi(2, 0x0F30)}, {Vi(4, 0xF1C0), Vi(5, 0x0030), Vi(6, 0x0FF0), Hold(2, 6, 0)}},
			{"two IADDs to vi03 keep the value from before the first", {S1(48, 0, 3, 1, 2), S1(48, 0, 3, 3, 2)}, kDefault,
				{Vi(1, 1), Vi(2, 2), Vi(3, 0x77)}, {Vi(3, 5), Hold(2, 3, 0x77)}},
			{"a write to vi04 between them replaces the saved register",
				{S1(48, 0, 3, 1, 2), S1(48, 0, 4, 1, 2), S1(48, 0, 3, 3, 2)}, kDefault,
				{Vi(1, 1), Vi(2, 2), Vi(3, 0x77), Vi(4, 0x44)}, {Vi(3, 5), Vi(4, 3), Hold(2, 3, 3)}},
			{"MTIR takes the low half of fs.z", {S2(60, 2, 1, 2)}, kDefault, {Vf(1, 0, 0, 0x12345678, 0), Vi(2, 0xFFFF0001)},
				{Vi(2, 0xFFFF5678), Hold(2, 2, 1)}},
			{"MFIR sign-extends vi02 into the selected fields", {S2(61, X | Y | W, 2, 3)}, kDefault,
				{Vi(2, 0x12348001), Vf(3, kP1, kP2, kP3, kP4)}, {Vf(3, 0xFFFF8001, 0xFFFF8001, kP3, 0xFFFF8001)}},
			{"MOVE copies the selected fields; to vf00 nothing", {S2(48, X | W, 1, 3), S2(48, XYZW, 1, 0)}, kDefault,
				{Vf(1, kP1, kP2, kP3, kP4)}, {Vf(3, kP1, 0, 0, kP4)}},
			{"MR32 with ft = fs rotates (a, b, c, d) into (b, c, d, a)", {S2(49, XYZW, 1, 1)}, kDefault,
				{Vf(1, kP1, kP2, kP3, kP4)}, {Vf(1, kP2, kP3, kP4, kP1)}},
			{"LQI at 256 reads quadword 0 and leaves 257", {S2(52, XYZW, 1, 3)}, kDefault,
				{Vi(1, 256), Mem0(0, kP1, kP2, kP3, kP4), Mem0(16, 1, 2, 3, 4)},
				{Vf(3, kP1, kP2, kP3, kP4), Vi(1, 257), Hold(2, 1, 256)}},
			{"LQD from 1 reads quadword 0 and leaves 0", {S2(54, X | W, 1, 3)}, kDefault,
				{Vi(1, 1), Mem0(0, kP1, kP2, kP3, kP4), Mem0(1, 1, 2, 3, 4)}, {Vf(3, kP1, 0, 0, kP4), Vi(1, 0), Hold(2, 1, 1)}},
			{"LQI at 0x405 reads VU1's vf05", {S2(52, XYZW, 1, 3)}, kDefault,
				{Vi(1, 0x405), Vu1Vf(5, kP1, kP2, kP3, kP4), Mem0(5, 1, 2, 3, 4)},
				{Vf(3, kP1, kP2, kP3, kP4), Vi(1, 0x406), Hold(2, 1, 0x405)}},
			{"LQI with is 0 reads quadword 0 and never changes vi00", {S2(52, XYZW, 0, 3)}, kDefault,
				{Mem0(0, kP1, kP2, kP3, kP4)}, {Vf(3, kP1, kP2, kP3, kP4), Hold(2, 0, 0)}},
			{"LQI with ft 0 still steps the address", {S2(52, XYZW, 1, 0)}, kDefault, {Vi(1, 7)}, {Vi(1, 8), Hold(2, 1, 7)}},
			{"SQD with it 0 stores at quadword 0 and never changes vi00", {S2(55, XYZW, 4, 0)}, kDefault,
				{Vf(4, kP1, kP2, kP3, kP4)}, {Mem0(0, kP1, kP2, kP3, kP4), Hold(2, 0, 0)}},
			{"SQD from 0x100 stores the selected fields at quadword 255", {S2(55, Y | Z, 4, 2)}, kDefault,
				{Vf(4, kP1, kP2, kP3, kP4), Vi(2, 0x100)}, {Mem0(255, 0, kP2, kP3, 0), Vi(2, 0xFF), Hold(2, 2, 0x100)}},
			{"SQI at 0x405 writes VU1's vf05, vf00 as the source", {S2(53, XYZW, 0, 2)}, kDefault, {Vi(2, 0x405)},
				{Vu1Vf(5, 0, 0, 0, kOne), Vi(2, 0x406), Hold(2, 2, 0x405)}},
			{"ILWR with x and z selected leaves the low half of the z word; no save record", {S2(62, X | Z, 1, 2)}, kDefault,
				{Vi(1, 0x103), Vi(2, 0xDEAD0000), Mem0(3, 0x11112222, 0x33334444, 0x5555AAAA, 0x77778888)}, {Vi(2, 0xDEADAAAA)}},
			{"ISWR stores vi02 zero-extended into the selected words", {S2(63, Y | W, 1, 2)}, kDefault,
				{Vi(1, 0x107), Vi(2, 0xDEADBEEF), Mem0(7, kP1, kP2, kP3, kP4)}, {Mem0(7, kP1, 0xBEEF, kP3, 0xBEEF)}},
			{"RINIT from 0xffffffff gives 0x3fffffff", {S2(66, 1, 1, 0)}, kDefault, {VfField(1, 1, 0xFFFFFFFF)},
				{Vi(VUReg::R, 0x3FFFFFFF)}},
			{"RXOR mixes the mantissa only", {S2(67, 0, 1, 0)}, kDefault, {VfX(1, 0xFFFF0000), Vi(VUReg::R, 0x3F812345)},
				{Vi(VUReg::R, 0x3FFE2345)}},
			{"RNEXT from mantissa bit 4 gives bits 5 and 0, stored in the selected fields", {S2(64, X | Z, 0, 3)}, kDefault,
				{Vi(VUReg::R, 0x3F800010)}, {Vi(VUReg::R, 0x3F800021), Vf(3, 0x3F800021, 0, 0x3F800021, 0)}},
			{"RNEXT: bit 22 drops out and feeds bit 0, which then moves up", {S2(64, X, 0, 3), S2(64, Y, 0, 3)}, kDefault,
				{Vi(VUReg::R, 0x3FC00000)}, {Vi(VUReg::R, 0x3F800002), Vf(3, 0x3F800001, 0x3F800002, 0, 0)}},
			{"RNEXT with bits 4 and 22 both set feeds a 0", {S2(64, W, 0, 3)}, kDefault, {Vi(VUReg::R, 0x3FC00010)},
				{Vi(VUReg::R, 0x3F800020), VfField(3, 3, 0x3F800020)}},
			{"RNEXT with ft 0 leaves R; RGET copies it", {S2(64, XYZW, 0, 0), S2(65, Y, 0, 3)}, kDefault,
				{Vi(VUReg::R, 0x3F812345)}, {VfField(3, 1, 0x3F812345)}},
		};
		// Rows of several words are compared only after the last one. Their Hold item is therefore
		// the record left by the final write: after ISUB, IAND and IOR it names vi06 and its old
		// value 0, not vi04 or vi05.
		RunRows(rows);
	}
	// ---- dispatch ---------------------------------------------------------------------------------

	using Handler = void (*)();

	// The positions of both tables as the COP2 decode numbers them.
	struct Slot
	{
		// For the first table this is the low six bits of the word; for the second it is bits 10-6
		// times four plus bits 1-0.
		u32 position;
		Handler op;
	};
	// The gaps are deliberate: 51, 54, 55, 58 and 59 are expected to do nothing, and 56 and 57 are
	// left out by the test. Adding an operation to the decode means adding it here, or its
	// position fails as one that must have no effect.
	const Slot kTable1[] = {{0, VADDx}, {1, VADDy}, {2, VADDz}, {3, VADDw}, {4, VSUBx}, {5, VSUBy}, {6, VSUBz}, {7, VSUBw},
		{8, VMADDx}, {9, VMADDy}, {10, VMADDz}, {11, VMADDw}, {12, VMSUBx}, {13, VMSUBy}, {14, VMSUBz}, {15, VMSUBw}, {16, VMAXx},
		{17, VMAXy}, {18, VMAXz}, {19, VMAXw}, {20, VMINIx}, {21, VMINIy}, {22, VMINIz}, {23, VMINIw}, {24, VMULx}, {25, VMULy},
		{26, VMULz}, {27, VMULw}, {28, VMULq}, {29, VMAXi}, {30, VMULi}, {31, VMINIi}, {32, VADDq}, {33, VMADDq}, {34, VADDi},
		{35, VMADDi}, {36, VSUBq}, {37, VMSUBq}, {38, VSUBi}, {39, VMSUBi}, {40, VADD}, {41, VMADD}, {42, VMUL}, {43, VMAX},
		{44, VSUB}, {45, VMSUB}, {46, VOPMSUB}, {47, VMINI}, {48, VIADD}, {49, VISUB}, {50, VIADDI}, {52, VIAND}, {53, VIOR}};
	// Positions 43, 50, 51 and everything from 68 to 127 are missing and so are tested as having
	// no effect.
	const Slot kTable2[] = {{0, VADDAx}, {1, VADDAy}, {2, VADDAz}, {3, VADDAw}, {4, VSUBAx}, {5, VSUBAy}, {6, VSUBAz},
		{7, VSUBAw}, {8, VMADDAx}, {9, VMADDAy}, {10, VMADDAz}, {11, VMADDAw}, {12, VMSUBAx}, {13, VMSUBAy}, {14, VMSUBAz},
		{15, VMSUBAw}, {16, VITOF0}, {17, VITOF4}, {18, VITOF12}, {19, VITOF15}, {20, VFTOI0}, {21, VFTOI4}, {22, VFTOI12},
		{23, VFTOI15}, {24, VMULAx}, {25, VMULAy}, {26, VMULAz}, {27, VMULAw}, {28, VMULAq}, {29, VABS}, {30, VMULAi},
		{31, VCLIPw}, {32, VADDAq}, {33, VMADDAq}, {34, VADDAi}, {35, VMADDAi}, {36, VSUBAq}, {37, VMSUBAq}, {38, VSUBAi},
		{39, VMSUBAi}, {40, VADDA}, {41, VMADDA}, {42, VMULA}, {44, VSUBA}, {45, VMSUBA}, {46, VOPMULA}, {47, VNOP}, {48, VMOVE},
		{49, VMR32}, {52, VLQI}, {53, VSQI}, {54, VLQD}, {55, VSQD}, {56, VDIV}, {57, VSQRT}, {58, VRSQRT}, {59, VWAITQ},
		{60, VMTIR}, {61, VMFIR}, {62, VILWR}, {63, VISWR}, {64, VRNEXT}, {65, VRGET}, {66, VRINIT}, {67, VRXOR}};

	// Registers and memory full of varied values, VU0 idle.
	void Scramble(std::mt19937& rng)
	{
		// Gives both units a base pattern first; the loops below replace only part of it, and VF00
		// keeps what the pattern sets.
		quorel::testing::PatternVuRegisters(rng() & 0xFF);
		for (VURegs& vu : vuRegs)
		{
			// About half the words are raw random bits, which can be NaN, infinite or denormal.
			// The rest get an exponent from 1 to 254 and are thus normal numbers, so that ordinary
			// arithmetic is covered as well.
			for (int r = 1; r < 32; r++)
				for (u32& w : vu.VF[r].UL)
					w = rng() & 1 ? rng() : (rng() & 0x80000000) | ((1 + rng() % 254) << 23) | (rng() & 0x7FFFFF);
			// Whole 32-bit words are random, upper halves included, so an operation that should
			// keep or ignore the upper half is caught if it doesn't.
			for (int r = 0; r < 24; r++)
				vu.VI[r].UL = rng();
		}
		for (u32 i = 0; i < 4096; i++)
			vuRegs[0].dataMem[i] = static_cast<u8>(rng());
		// Has to follow the loop above, which fills these slots with random bits: a random
		// VPU_STAT could show a unit as running, and vi00 must read as 0.
		vuRegs[0].VI[VUReg::VPU_STAT].UL = 0;
		vuRegs[0].VI[0].UL = 0;
	}

	// Every assigned position does what its operation does, called directly, on the same state; the
	// others change nothing, VU0's copy of the word included. Each position runs with several words,
	// its other bits random.
	TEST_F(VUMacroTest, EveryPositionOfBothTablesReachesItsOperation)
	{
		// The fixed seed makes each run use the same words and states, so a failing word can be
		// reproduced.
		std::mt19937 rng(0xC0F2);
		// Covers the whole test, so the direct call and the issued word compute under the same
		// rounding and flush modes.
		const jxo::platform::FpControlScope fp(VUFpControlWord(FPControlRegister{kDefault.fpcr}));
		// Runs one word twice from the same state, first by calling the operation directly and
		// then through the decode, and expects equal results. This proves the dispatch only; what
		// the operations compute is the subject of the rows above.
		auto check = [&](u32 word, Handler op)
		{
			SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << word);
			// The clamp and the add/sub fix vary at random. Both runs see the same settings, and
			// the braces fix the order of the two draws, so the sequence stays reproducible.
			ApplyMode({kDefault.fpcr, static_cast<bool>(rng() & 1), static_cast<bool>(rng() & 1)});
			Scramble(rng);
			const State before = State::Take();
			// Without an operation the expected state is the untouched starting state.
			if (op != nullptr)
			{
				// The operation takes its word from here when called directly, so it must be set
				// before the call.
				cpuRegs.opcodeWord = word;
				op();
			}
			const State want = State::Take();
			// Undoes the direct call; otherwise the issued word would start from its result, and
			// an address step, for example, would count twice.
			before.Restore();
			Issue(word);
			const std::string diff = Differences(State::Take(), want);
			EXPECT_TRUE(diff.empty()) << diff;
		};
		// Low six bits of 60 to 63 lead into the second table, so the first one ends at 59.
		for (u32 position = 0; position < 60; position++)
		{
			Handler op = nullptr;
			// A position that is not in the list leaves `op` null, which makes the check demand
			// that nothing changes.
			for (const Slot& s : kTable1)
				if (s.position == position)
					op = s.op;
			if (position == 56 || position == 57)
				continue; // the micro-program calls, which start VU0
			// 0x4A000000 marks a COP2 macro operation. The random part covers bits 6-24, registers
			// and destination mask, and leaves the position in bits 0-5 alone.
			for (int trial = 0; trial < 4; trial++)
				check(0x4A000000 | (rng() & 0x01FFFFC0) | position, op);
		}
		// Seven bits of position give 128 places, far more than are assigned.
		for (u32 position = 0; position < 128; position++)
		{
			Handler op = nullptr;
			for (const Slot& s : kTable2)
				if (s.position == position)
					op = s.op;
			// The position takes up bits 0-10 here, so only bits 11-24 may be random; a wider mask
			// would move the word to another operation.
			for (int trial = 0; trial < 4; trial++)
				check(S2(position, 0, 0, 0) | (rng() & 0x01FFF800), op);
		}
	}
} // namespace
