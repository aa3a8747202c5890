// The second half of the lower operations on single instruction words, dispatched through the
// units' lower tables: the edge cases of both units'
// address maps, the integer arithmetic with its save record, the moves, R, the VIF's double-buffer
// registers and the GIF kick; VU0 and VU1 twins on mirrored random records; VU0's handlers against
// the EE's macro operations on the same random inputs; and a second kick while a transfer runs.
#include "tests/support/vu_registers_fixture.h"
#include "tests/wexlo/GS/GifStream.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "platform/fp_control.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/R5900OpcodeImpl.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	using Lanes = std::array<u32, 4>;
	// Lane bits of the four-bit dest field, x highest; X | Z is 10 and selects lanes 0 and 2.
	constexpr u32 X = 8, Y = 4, Z = 2, W = 1, XYZW = 15;

	// An operation and where the lower word's opcode puts it. `second` positions are those of the T3
	// tables (bits 10-6 and 1-0), the others bits 5-0 of LowerOP; the macro operation, where there is
	// one, has the same low 25 bits after the COP2 prefix.
	struct Op
	{
		const char* name;
		bool second;
		// For the T3 tables this number is split: its low two bits go to bits 1-0 and the rest to
		// bits 10-6, as Body does.
		u32 position;
		bool macro;
	};

#define VU_TEST_OP(name, second, position, macro)                                                                                \
	{                                                                                                                            \
#name, second, position, macro                                                                                           \
	}
	// The position also seeds the random tests below, so renumbering an entry changes the records
	// they draw for it.
	const Op kOps[] = {
		VU_TEST_OP(IADD, false, 48, true),
		VU_TEST_OP(ISUB, false, 49, true),
		VU_TEST_OP(IADDI, false, 50, true),
		VU_TEST_OP(IAND, false, 52, true),
		VU_TEST_OP(IOR, false, 53, true),
		VU_TEST_OP(MOVE, true, 48, true),
		VU_TEST_OP(MR32, true, 49, true),
		VU_TEST_OP(LQI, true, 52, true),
		VU_TEST_OP(SQI, true, 53, true),
		VU_TEST_OP(LQD, true, 54, true),
		VU_TEST_OP(SQD, true, 55, true),
		VU_TEST_OP(MTIR, true, 60, true),
		VU_TEST_OP(MFIR, true, 61, true),
		VU_TEST_OP(ILWR, true, 62, true),
		VU_TEST_OP(ISWR, true, 63, true),
		VU_TEST_OP(RNEXT, true, 64, true),
		VU_TEST_OP(RGET, true, 65, true),
		VU_TEST_OP(RINIT, true, 66, true),
		VU_TEST_OP(RXOR, true, 67, true),
		VU_TEST_OP(MFP, true, 100, false),
		VU_TEST_OP(XTOP, true, 104, false),
		VU_TEST_OP(XITOP, true, 105, false),
		VU_TEST_OP(XGKICK, true, 108, false),
	};
#undef VU_TEST_OP

	// Reports an unknown name as a failure and returns the first entry, so that building the
	// remaining words can go on.
	const Op& Find(const std::string& name)
	{
		for (const Op& op : kOps)
			if (name == op.name)
				return op;
		ADD_FAILURE() << "no operation " << name;
		return kOps[0];
	}

	// The fields below the opcode: dest, ft/it, fs/is, and bits 10-0 (fd/id/imm5 and the opcode).
	u32 Body(const Op& op, u32 dest, u32 ft, u32 fs, u32 imm5 = 0)
	{
		// For XGKICK, position 108 gives 27 << 6 | 0x3C | 0, which is 0x6FC. These operations have
		// no room for imm5, so it is ignored for them.
		const u32 low = op.second ? (op.position >> 2) << 6 | 0x3C | (op.position & 3) : imm5 << 6 | op.position;
		return dest << 21 | ft << 16 | fs << 11 | low;
	}
	u32 MicroWord(u32 body)
	{
		// With bit 31 set and dest at most 15, the top seven bits are always 64, so every word
		// built here enters the lower table at the same slot and is told apart by its low bits.
		return 0x80000000u | body;
	}
	u32 MacroWord(u32 body)
	{
		// Keeps the 25 bits both forms share and replaces the prefix, so one body can run as a
		// micro and as a macro operation.
		return 0x4A000000u | (body & 0x01FFFFFFu);
	}

	// Word("LQI", XYZW, 2, 1) gives 0x81E20B7C. Loads have their target in ft and the address
	// register in fs; SQI and SQD have the address register in ft and the data in fs.
	u32 Word(const std::string& name, u32 dest, u32 ft, u32 fs, u32 imm5 = 0)
	{
		return MicroWord(Body(Find(name), dest, ft, fs, imm5));
	}

	// Returns a reference to the full 32-bit word, so tests can plant a pattern in the upper half
	// and check that it survives.
	u32& Vi(int unit, int r)
	{
		return vuRegs[unit].VI[r].UL;
	}
	Lanes Vf(int unit, int r)
	{
		Lanes q;
		std::memcpy(q.data(), vuRegs[unit].VF[r].UL, 16);
		return q;
	}
	void SetVf(int unit, int r, const Lanes& q)
	{
		std::memcpy(vuRegs[unit].VF[r].UL, q.data(), 16);
	}
	Lanes Data(int unit, u32 qw)
	{
		// The quadword index is not masked here: the caller must stay below 256 for VU0 and 1024
		// for VU1.
		Lanes q;
		std::memcpy(q.data(), vuRegs[unit].dataMem + qw * 16, 16);
		return q;
	}
	void SetData(int unit, u32 qw, const Lanes& q)
	{
		std::memcpy(vuRegs[unit].dataMem + qw * 16, q.data(), 16);
	}
	// Accesses all 16 bytes of a VI register's slot, of which the integer value fills just a part.
	// VU0's address map reaches the whole slot.
	Lanes ViSlot(int unit, int r)
	{
		Lanes q;
		std::memcpy(q.data(), &vuRegs[unit].VI[r], 16);
		return q;
	}
	void SetViSlot(int unit, int r, const Lanes& q)
	{
		std::memcpy(&vuRegs[unit].VI[r], q.data(), 16);
	}
	u32& VpuStat()
	{
		// Both units' status bits live in VU0's record, so VU1's kick is seen here too.
		return vuRegs[0].VI[VUReg::VPU_STAT].UL;
	}

	// Each lane has its own value, so a swapped or repeated lane can't pass unnoticed.
	constexpr Lanes kA = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
	constexpr Lanes kB = {0xA1A1A1A1, 0xB2B2B2B2, 0xC3C3C3C3, 0xD4D4D4D4};
	constexpr Lanes kC = {0x0F0E0D0C, 0x1B1A1918, 0x27262524, 0x33323130};
	constexpr Lanes kVf0 = {0, 0, 0, 0x3F800000};

	// Runs one lower word on a unit through its lower table, under that unit's floating-point control
	// word, as its run loop does.
	void RunMicro(int unit, u32 word)
	{
		// The control word is in force for this one call and is built from the unit's own
		// configuration.
		const jxo::platform::FpControlScope fp(VUFpControlWord(unit == 0 ? EmuConfig.Cpu.VU0 : EmuConfig.Cpu.VU1));
		// The handlers take their register fields from code, so it must be set before the
		// dispatch.
		vuRegs[unit].code = word;
		(unit == 0 ? VU0_LOWER_OPCODE : VU1_LOWER_OPCODE)[word >> 25]();
	}

	class VULowerIntTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			HwTest::ResetMachine();
			quorel::testing::StartVuInterpreters();
		}
		void TearDown() override
		{
			CpuVU0 = CpuVU1 = nullptr;
			// The hook is global; left installed, it would go on recording packets from later
			// tests.
			ZADA::Internal::SetPathPacketHook(nullptr);
		}
	};

	// ---- edge cases -------------------------------------------------------------------------------

	struct EdgeCase
	{
		const char* what;
		int unit;
		u32 word;
		// Runs on a freshly reset machine, just before the instruction; check runs right after it.
		std::function<void()> before;
		std::function<void()> check;
	};

	TEST_F(VULowerIntTest, EdgeCasesOnBothUnits)
	{
		const EdgeCase cases[] = {
			// ---- address maps, post-incremented ----
			{"VU0 LQI at 0x03FF loads VU0 quadword 255", 0, Word("LQI", XYZW, 2, 1),
				[]
				{
					// Bit 10 is clear, so the address is taken modulo VU0's 256 quadwords: 0x3FF
					// becomes 255.
					Vi(0, 1) = 0x03FF;
					SetData(0, 255, kA);
				},
				[]
				{
					EXPECT_EQ(Vf(0, 2), kA);
					EXPECT_EQ(Vi(0, 1), 0x0400u);
				}},
			{"VU0 LQI at 0x0400 loads VU1's VF0", 0, Word("LQI", XYZW, 2, 1),
				[]
				{
					Vi(0, 1) = 0x0400;
					SetVf(1, 0, kB);
					// A decoy: if bit 10 were dropped, the load would find kA here instead of
					// VU1's register.
					SetData(0, 0, kA);
				},
				[]
				{
					EXPECT_EQ(Vf(0, 2), kB);
					EXPECT_EQ(Vi(0, 1), 0x0401u);
				}},
			{"VU0 LQI at 0x0421 loads the slot of VU1's VI1", 0, Word("LQI", XYZW, 2, 1),
				[]
				{
					// With bit 10 set, offsets 0x00 to 0x1F are VU1's VF registers and 0x20 to
					// 0x3F its VI slots, so 0x21 is VI1.
					Vi(0, 1) = 0x0421;
					SetViSlot(1, 1, kC);
				},
				[] { EXPECT_EQ(Vf(0, 2), kC); }},
			{"VU0 LQI at 0xFFFF loads the slot of VU1's VI31 and wraps to 0", 0, Word("LQI", XYZW, 2, 1),
				[]
				{
					Vi(0, 1) = 0xFFFF;
					SetViSlot(1, 31, kC);
					// A decoy again: 0xFFFF reduced to VU0's own memory would be quadword 255.
					SetData(0, 255, kA);
				},
				[]
				{
					EXPECT_EQ(Vf(0, 2), kC);
					EXPECT_EQ(Vi(0, 1), 0u);
				}},
			{"VU0 SQI at 0x0421 writes the whole 16 bytes of VU1's VI1 slot", 0, Word("SQI", XYZW, 1, 2),
				[]
				{
					Vi(0, 1) = 0x0421;
					SetVf(0, 2, kA);
				},
				[]
				{
					EXPECT_EQ(ViSlot(1, 1), kA);
					EXPECT_EQ(Data(0, 0x21), (Lanes{})) << "not VU0's own memory";
				}},
			{"VU1 LQI at 0x0400 loads quadword 0", 1, Word("LQI", XYZW, 2, 1),
				[]
				{
					// VU1 has 1024 quadwords and no window onto other registers, so 0x400 wraps to
					// 0. Only the access wraps at that size; the register goes on to 0x401.
					Vi(1, 1) = 0x0400;
					SetData(1, 0, kA);
				},
				[]
				{
					EXPECT_EQ(Vf(1, 2), kA);
					EXPECT_EQ(Vi(1, 1), 0x0401u);
				}},
			{"VU1 LQI at 0xFFFF loads quadword 0x3FF and post-increments to 0", 1, Word("LQI", XYZW, 2, 1),
				[]
				{
					Vi(1, 1) = 0xFFFF;
					SetData(1, 0x3FF, kA);
				},
				[]
				{
					EXPECT_EQ(Vf(1, 2), kA);
					EXPECT_EQ(Vi(1, 1), 0u);
				}},
			// ---- register 0 ----
			{"LQI with ft 0 loads nothing but still increments", 1, Word("LQI", XYZW, 0, 1),
				[]
				{
					Vi(1, 1) = 7;
					SetData(1, 7, kA);
				},
				[]
				{
					EXPECT_EQ(Vf(1, 0), kVf0);
					EXPECT_EQ(Vi(1, 1), 8u);
				}},
			{"LQD with ft 0 loads nothing but still decrements", 0, Word("LQD", XYZW, 0, 1),
				[]
				{
					Vi(0, 1) = 7;
					SetData(0, 6, kA);
				},
				[]
				{
					EXPECT_EQ(Vf(0, 0), kVf0);
					EXPECT_EQ(Vi(0, 1), 6u);
				}},
			{"LQD decrements first and loads from the new address", 1, Word("LQD", X | Z, 2, 1),
				[]
				{
					Vi(1, 1) = 1;
					SetData(1, 0, kA);
					SetVf(1, 2, kB);
				},
				[]
				{
					// Unselected lanes y and w keep what the register held before the load.
					EXPECT_EQ(Vf(1, 2), (Lanes{kA[0], kB[1], kA[2], kB[3]}));
					EXPECT_EQ(Vi(1, 1), 0u);
				}},
			{"SQD with it 0 stores at address 0 without decrementing", 1, Word("SQD", XYZW, 0, 3), [] { SetVf(1, 3, kA); },
				[]
				{
					EXPECT_EQ(Data(1, 0), kA);
					// A decrement of VI0 would have sent the store to 0xFFFF, which is quadword
					// 0x3FF.
					EXPECT_EQ(Data(1, 0x3FF), (Lanes{}));
					EXPECT_EQ(Vi(1, 0), 0u);
				}},
			{"SQI with it 0 stores at address 0 and leaves VI0 at 0", 0, Word("SQI", Y | W, 0, 3), [] { SetVf(0, 3, kA); },
				[]
				{
					EXPECT_EQ(Data(0, 0), (Lanes{0, kA[1], 0, kA[3]}));
					EXPECT_EQ(Vi(0, 0), 0u);
				}},
			{"SQD stores VF0 at the decremented address", 0, Word("SQD", XYZW, 4, 0), [] { Vi(0, 4) = 0x10; },
				[]
				{
					EXPECT_EQ(Data(0, 0x0F), kVf0);
					EXPECT_EQ(Vi(0, 4), 0x0Fu);
				}},
			// ---- integer words ----
			{"ILWR with xyzw leaves the w word's low half; the slot's upper half stays", 1, Word("ILWR", XYZW, 5, 1),
				[]
				{
					Vi(1, 1) = 3;
					Vi(1, 5) = 0xBEEF0000;
					SetData(1, 3, kB);
				},
				[] { EXPECT_EQ(Vi(1, 5), 0xBEEFD4D4u); }},
			{"ILWR with x and z leaves the z word's low half", 0, Word("ILWR", X | Z, 5, 1),
				[]
				{
					Vi(0, 1) = 3;
					SetData(0, 3, kB);
				},
				[] { EXPECT_EQ(Vi(0, 5), 0xC3C3u); }},
			{"ISWR writes the value zero-extended into the selected words only", 1, Word("ISWR", X | Z, 6, 1),
				[]
				{
					Vi(1, 1) = 9;
					Vi(1, 6) = 0xFFFF8765;
					SetData(1, 9, kB);
				},
				[] {
					EXPECT_EQ(Data(1, 9), (Lanes{0x8765, kB[1], 0x8765, kB[3]}));
				}},
			// ---- integer arithmetic and the save record ----
			{"IADDI by -16 subtracts 16 and saves the target", 0, Word("IADDI", 0, 3, 2, 0x10),
				[]
				{
					// The five-bit immediate 0x10 is signed and means -16, so 20 becomes 4.
					Vi(0, 2) = 20;
					Vi(0, 3) = 77;
				},
				[]
				{
					EXPECT_EQ(Vi(0, 3), 4u);
					// The save record holds the register number, its old value and a count of
					// steps for which it stays live; a write starts that count at 2.
					EXPECT_EQ(vuRegs[0].viHoldSteps, 2u);
					EXPECT_EQ(vuRegs[0].viHeldReg, 3u);
					EXPECT_EQ(vuRegs[0].viHeldValue, 77u);
				}},
			{"IADD into VI0 changes nothing and saves nothing", 1, Word("IADD", 0, 2, 1, 0),
				[]
				{
					Vi(1, 1) = 5;
					Vi(1, 2) = 6;
				},
				[]
				{
					EXPECT_EQ(Vi(1, 0), 0u);
					EXPECT_EQ(vuRegs[1].viHoldSteps, 0u);
				}},
			{"IADD with id = is saves the old value and adds it; 16 bits wrap", 1, Word("IADD", 0, 2, 1, 1),
				[]
				{
					// 0x7FFF + 0x8001 is 0x10000, whose low 16 bits are 0. The pattern in the
					// upper half shows that the carry does not leak into it.
					Vi(1, 1) = 0xAAAA7FFF;
					Vi(1, 2) = 0x8001;
				},
				[]
				{
					EXPECT_EQ(Vi(1, 1), 0xAAAA0000u) << "only the low half is written";
					EXPECT_EQ(vuRegs[1].viHeldReg, 1u);
					EXPECT_EQ(vuRegs[1].viHeldValue, 0x7FFFu);
				}},
			{"a second write to the held register keeps the value from before the first", 0, Word("ISUB", 0, 2, 1, 3),
				[]
				{
					Vi(0, 1) = 10;
					Vi(0, 2) = 3;
					Vi(0, 3) = 50;
					// A nonzero count makes the record live, as if VI3 had just been written, with
					// 40 as the value before that write.
					vuRegs[0].viHoldSteps = 1;
					vuRegs[0].viHeldReg = 3;
					vuRegs[0].viHeldValue = 40;
				},
				[]
				{
					EXPECT_EQ(Vi(0, 3), 7u);
					EXPECT_EQ(vuRegs[0].viHeldValue, 40u);
					EXPECT_EQ(vuRegs[0].viHoldSteps, 2u);
				}},
			{"a write to another register replaces the held one", 0, Word("IOR", 0, 2, 1, 4),
				[]
				{
					Vi(0, 1) = 0x0F00;
					Vi(0, 2) = 0x00F0;
					Vi(0, 4) = 9;
					vuRegs[0].viHoldSteps = 1;
					vuRegs[0].viHeldReg = 3;
					vuRegs[0].viHeldValue = 40;
				},
				[]
				{
					EXPECT_EQ(Vi(0, 4), 0x0FF0u);
					EXPECT_EQ(vuRegs[0].viHeldReg, 4u);
					EXPECT_EQ(vuRegs[0].viHeldValue, 9u);
				}},
			{"MTIR takes the low half of the fsf word and saves", 1, Word("MTIR", 2 /* fsf z */, 7, 4),
				[]
				{
					// The two-bit fsf field occupies the low bits of dest, so passing 2 as dest
					// selects lane z.
					SetVf(1, 4, {1, 2, 0x12345678, 4});
					Vi(1, 7) = 0x0101;
				},
				[]
				{
					EXPECT_EQ(Vi(1, 7), 0x5678u);
					EXPECT_EQ(vuRegs[1].viHeldValue, 0x0101u);
				}},
			// ---- moves ----
			{"MR32 with ft = fs rotates", 0, Word("MR32", XYZW, 6, 6), [] { SetVf(0, 6, kA); },
				[] {
					// Source and target are the same register, so all lanes must be read before
					// any is written; otherwise w would receive the new x, kA[1], instead of
					// kA[0].
					EXPECT_EQ(Vf(0, 6), (Lanes{kA[1], kA[2], kA[3], kA[0]}));
				}},
			{"MFIR sign-extends into the selected lanes", 1, Word("MFIR", X | W, 6, 3),
				[]
				{
					Vi(1, 3) = 0x00008001;
					SetVf(1, 6, kA);
				},
				[] {
					EXPECT_EQ(Vf(1, 6), (Lanes{0xFFFF8001, kA[1], kA[2], 0xFFFF8001}));
				}},
			{"MFP reads the visible P, not the result in flight", 0, Word("MFP", Y | Z, 6, 0),
				[]
				{
					Vi(0, VUReg::P) = 0x40490FDB;
					vuRegs[0].pResult.UL = 0x3F800000;
				},
				[] {
					EXPECT_EQ(Vf(0, 6), (Lanes{0, 0x40490FDB, 0x40490FDB, 0}));
				}},
			// ---- R ----
			{"RNEXT with ft 0 leaves R unchanged", 1, Word("RNEXT", XYZW, 0, 0), [] { Vi(1, VUReg::R) = 0x3F800001; },
				[]
				{
					EXPECT_EQ(Vi(1, VUReg::R), 0x3F800001u);
					EXPECT_EQ(Vf(1, 0), kVf0);
				}},
			{"two RNEXTs from low bits 1 give 2 and then 4", 0, Word("RNEXT", X | Y, 3, 0),
				[]
				{
					Vi(0, VUReg::R) = 0x3F800001;
					// Calls the handler directly for the first step. This works because the loop
					// stores the word in code before it runs this setup.
					VU0MI_RNEXT();
					EXPECT_EQ(Vi(0, VUReg::R), 0x3F800002u);
				},
				[]
				{
					EXPECT_EQ(Vi(0, VUReg::R), 0x3F800004u);
					EXPECT_EQ(Vf(0, 3), (Lanes{0x3F800004, 0x3F800004, 0, 0}));
				}},
			{"RNEXT from bit 22 set and bit 4 clear shifts a 1 in at bit 0", 1, Word("RNEXT", W, 3, 0),
				[] { Vi(1, VUReg::R) = 0x3FC00000; }, [] { EXPECT_EQ(Vi(1, VUReg::R), 0x3F800001u); }},
			{"RINIT keeps the mantissa of the fsf word", 0, Word("RINIT", 3 /* fsf w */, 0, 4),
				[] {
					// All bits are set, so the result shows the split: 23 mantissa bits are kept
					// and the rest is replaced by 0x3F800000, giving 0x3FFFFFFF.
					SetVf(0, 4, {0, 0, 0, 0xFFFFFFFF});
				},
				[] { EXPECT_EQ(Vi(0, VUReg::R), 0x3FFFFFFFu); }},
			{"RXOR mixes the fsf word into the mantissa", 1, Word("RXOR", 0 /* fsf x */, 0, 4),
				[]
				{
					// 0xFF xor 0xF0 is 0x0F in the mantissa; the two top bits of the source word
					// must not reach R.
					Vi(1, VUReg::R) = 0x3F8000FF;
					SetVf(1, 4, {0xC00000F0, 0, 0, 0});
				},
				[] { EXPECT_EQ(Vi(1, VUReg::R), 0x3F80000Fu); }},
			// ---- the VIF's double-buffer registers ----
			{"VU0 XITOP copies VIF0's ITOP without masking", 0, Word("XITOP", 0, 5, 0),
				[]
				{
					// The value is wider than 16 bits, so only 0xABCD arrives in the register. The
					// other VIF holds a different value to catch a read from the wrong one.
					vifRegWrite(0, VifReg::ITOP, 0x0001ABCD);
					vifRegWrite(1, VifReg::ITOP, 0x0222);
				},
				[] { EXPECT_EQ(Vi(0, 5), 0xABCDu); }},
			{"VU1 XITOP copies VIF1's ITOP without masking", 1, Word("XITOP", 0, 5, 0),
				[]
				{
					vifRegWrite(0, VifReg::ITOP, 0x0111);
					vifRegWrite(1, VifReg::ITOP, 0x00007C01);
				},
				[] { EXPECT_EQ(Vi(1, 5), 0x7C01u); }},
			{"VU1 XTOP copies VIF1's TOP", 1, Word("XTOP", 0, 5, 0), [] { vifRegWrite(1, VifReg::TOP, 0x0345); },
				[] { EXPECT_EQ(Vi(1, 5), 0x0345u); }},
			{"VU0 XTOP does nothing", 0, Word("XTOP", 0, 5, 0),
				[]
				{
					vifRegWrite(0, VifReg::TOP, 0x0345);
					vifRegWrite(1, VifReg::TOP, 0x0345);
					Vi(0, 5) = 0x99;
				},
				[] { EXPECT_EQ(Vi(0, 5), 0x99u); }},
			// ---- the GIF kick ----
			{"XGKICK at 0x0400 starts at byte 0", 1, Word("XGKICK", 0, 0, 2),
				[]
				{
					// 0x400 wraps to quadword 0 of VU1's 1024, which leaves the full 16384 bytes
					// before the end of memory.
					Vi(1, 2) = 0x0400;
					vuRegs[1].cycle = 123;
				},
				[]
				{
					const VURegs& vu = vuRegs[1];
					EXPECT_EQ(vu.kickAddr, 0u);
					EXPECT_EQ(vu.kickBytesToEnd, 16384u);
					EXPECT_EQ(vu.kickRemaining, 0u);
					EXPECT_EQ(vu.kickLastPacket, 0u);
					EXPECT_EQ(vu.kickLastCycle, 123u);
					EXPECT_EQ(vu.kickCycles, 1u);
					EXPECT_EQ(vu.kickActive, 1u);
					EXPECT_NE(VpuStat() & VUStat::VU1_XGKICK, 0u);
				}},
			{"XGKICK at 0x03FF starts at byte 16368 with 16 bytes to the end", 1, Word("XGKICK", 0, 0, 2),
				[] { Vi(1, 2) = 0x03FF; },
				[]
				{
					// 0x3FF * 16 is 16368, one quadword short of 16384.
					EXPECT_EQ(vuRegs[1].kickAddr, 16368u);
					EXPECT_EQ(vuRegs[1].kickBytesToEnd, 16u);
				}},
			{"VU0 XGKICK does nothing", 0, Word("XGKICK", 0, 0, 2), [] { Vi(0, 2) = 0x10; },
				[]
				{
					EXPECT_EQ(vuRegs[0].kickActive | vuRegs[1].kickActive, 0u);
					EXPECT_EQ(VpuStat() & VUStat::VU1_XGKICK, 0u);
				}},
		};
		for (const EdgeCase& c : cases)
		{
			SCOPED_TRACE(c.what);
			// The framework runs the setup once per test, not once per case, so it is called again
			// here to keep a case from seeing what the one before left behind.
			SetUp();
			// Stored before the setup because a case may call a handler there itself.
			vuRegs[c.unit].code = c.word;
			c.before();
			RunMicro(c.unit, c.word);
			c.check();
		}
	}

	// ---- random records ---------------------------------------------------------------------------

	// A unit's register record without its memory pointers and the current instruction word, and
	// its first 4 KiB of data memory (all of VU0's).
	struct Snapshot
	{
		std::vector<u8> record;
		std::vector<u8> mem;
	};

	// Tells which bytes of a record take part: not the memory pointers, which differ between
	// units, not the instruction word, which the tests set differently on purpose, and nothing
	// from MemSize on.
	bool Compared(size_t at)
	{
		const bool pointers = at >= offsetof(VURegs, dataMem) && at < offsetof(VURegs, kickAddr);
		const bool code = at >= offsetof(VURegs, code) && at < offsetof(VURegs, code) + 4;
		return !pointers && !code && at < offsetof(VURegs, MemSize);
	}

	Snapshot Take(int unit)
	{
		Snapshot s;
		const u8* base = reinterpret_cast<const u8*>(&vuRegs[unit]);
		for (size_t i = 0; i < sizeof(VURegs); i++)
			if (Compared(i))
				s.record.push_back(base[i]);
		// The limit of 4096 bytes lets a VU0 snapshot be compared with one of VU1. Changes higher
		// up in VU1's memory need a check of their own.
		s.mem.assign(vuRegs[unit].dataMem, vuRegs[unit].dataMem + 4096);
		return s;
	}

	// Where two snapshots differ, by record offset or memory byte; empty when they agree.
	std::string Differences(const Snapshot& a, const Snapshot& b)
	{
		std::ostringstream o;
		// Counts the compared bytes while i counts all of them. It must advance only for compared
		// bytes, as in Take, or the two records would be read out of step; the message reports i,
		// the real offset in the structure.
		size_t k = 0;
		for (size_t i = 0; i < sizeof(VURegs); i++)
		{
			if (!Compared(i))
				continue;
			if (a.record[k] != b.record[k])
				o << " record+" << i;
			k++;
		}
		for (size_t i = 0; i < a.mem.size(); i++)
			if (a.mem[i] != b.mem[i])
				o << " mem+" << i;
		return o.str();
	}

	// Both units' registers, their memories and both VIFs' ITOP and TOP from one generator.
	struct Machine
	{
		VURegs regs[2];
		std::vector<u8> mem[2];
		u32 itop[2], top[2];

		// Saves what is needed to run two versions of an operation from the same start. The GIF
		// unit and cpuRegs are not part of it, so Restore does not undo changes there.
		static Machine Take()
		{
			Machine m;
			std::memcpy(static_cast<void*>(m.regs), vuRegs, sizeof(vuRegs));
			for (int u = 0; u < 2; u++)
			{
				m.mem[u].assign(vuRegs[u].dataMem, vuRegs[u].dataMem + vuRegs[u].MemSize);
				m.itop[u] = vifRegRead(u, VifReg::ITOP);
				m.top[u] = vifRegRead(u, VifReg::TOP);
			}
			return m;
		}
		void Restore() const
		{
			for (int u = 0; u < 2; u++)
			{
				// The copy below overwrites the whole record, pointers included, so the live
				// pointers are kept aside and put back.
				u8* const data = vuRegs[u].dataMem;
				u8* const micro = vuRegs[u].microMem;
				std::memcpy(static_cast<void*>(&vuRegs[u]), &regs[u], sizeof(VURegs));
				vuRegs[u].dataMem = data;
				vuRegs[u].microMem = micro;
				std::memcpy(data, mem[u].data(), mem[u].size());
				vifRegWrite(u, VifReg::ITOP, itop[u]);
				vifRegWrite(u, VifReg::TOP, top[u]);
			}
		}
	};

	// Random registers on one unit: VF0 and VI0 as the hardware keeps them, a save record that may
	// be live, no kick running, and neither unit shown as running a program.
	void RandomRegisters(VURegs& vu, std::mt19937& rng)
	{
		for (auto& v : vu.VF)
			for (u32& l : v.UL)
				l = rng();
		for (auto& v : vu.VI)
			for (int i = 0; i < 4; i++)
			{
				// Fills all four words of the slot, not just the integer, because VU0 can load the
				// whole slot of a VU1 register.
				const u32 r = rng();
				std::memcpy(&v.UC[4 * i], &r, 4);
			}
		for (u32& l : vu.ACC.UL)
			l = rng();
		std::memcpy(vu.VF[0].UL, kVf0.data(), 16);
		vu.VI[0] = {};
		// The kick bit is left random here; the twin test has to account for that when it compares
		// the status.
		vu.VI[VUReg::VPU_STAT].UL &= ~(VUStat::VU0_RUNNING | VUStat::VU1_RUNNING);
		vu.pResult.UL = rng();
		vu.cycle = rng();
		vu.viHoldSteps = static_cast<u8>(rng() % 3);
		vu.viHeldReg = rng() % 16;
		vu.viHeldValue = rng() & 0xFFFF;
		// A random value here would look like a transfer in progress, which the operations could
		// then try to continue.
		vu.kickActive = 0;
	}

	void RandomMemory(VURegs& vu, std::mt19937& rng)
	{
		for (u32 i = 0; i < vu.MemSize; i += 4)
		{
			const u32 v = rng();
			std::memcpy(vu.dataMem + i, &v, 4);
		}
	}

	// The address register of a memory operation, set on both units to an address that both reach
	// in their own memory (below 256, and not 0 for a decrement, which would wrap apart).
	void MirrorAddress(const Op& op, u32 body, std::mt19937& rng)
	{
		const std::string name = op.name;
		const bool from_is = name == "LQI" || name == "LQD" || name == "ILWR" || name == "ISWR";
		const bool from_it = name == "SQI" || name == "SQD";
		if (!from_is && !from_it)
			return;
		// Masked to four bits because an integer register number runs from 0 to 15, while the
		// random field has five bits.
		const u32 r = from_is ? (body >> 11) & 0xF : (body >> 16) & 0xF;
		if (r == 0)
			return;
		const bool decrement = name == "LQD" || name == "SQD";
		// Starting at 1 keeps the decremented address within 0 to 254. From 0 it would become
		// 0xFFFF, which is a register slot of VU1 for VU0 but quadword 0x3FF for VU1.
		const u32 a = decrement ? 1 + rng() % 255 : rng() % 256;
		vuRegs[0].VI[r].UL = vuRegs[1].VI[r].UL = a;
	}

	TEST_F(VULowerIntTest, TwinsLeaveMirroredRecordsIdentical)
	{
		for (const Op& op : kOps)
		{
			SCOPED_TRACE(op.name);
			const std::string name = op.name;
			// VU0 has no XTOP and no kick: its twin changes nothing at all.
			const bool vu0_idle = name == "XTOP" || name == "XGKICK";
			// Guards against an empty success: if no random word changed anything, identical
			// records would prove nothing.
			bool changed = false;
			for (u32 seed = 0; seed < 64; seed++)
			{
				SCOPED_TRACE(seed);
				quorel::testing::ClearVuRegisters();
				// Gives each operation and seed a repeatable sequence of its own.
				std::mt19937 rng(seed * 977 + op.position);
				RandomRegisters(vuRegs[0], rng);
				RandomMemory(vuRegs[1], rng);
				u8* const vu0 = reinterpret_cast<u8*>(&vuRegs[0]);
				u8* const vu1 = reinterpret_cast<u8*>(&vuRegs[1]);
				// Copies the record in two pieces around the memory pointers, so that each unit
				// keeps its own memory.
				std::memcpy(vu1, vu0, offsetof(VURegs, dataMem));
				std::memcpy(vu1 + offsetof(VURegs, kickAddr), vu0 + offsetof(VURegs, kickAddr),
					offsetof(VURegs, MemSize) - offsetof(VURegs, kickAddr));
				// VU0's whole memory equals the first 4 KiB of VU1's, which is the part Snapshot
				// compares.
				std::memcpy(vuRegs[0].dataMem, vuRegs[1].dataMem, 4096);
				const u32 itop = rng(), top = rng();
				for (int u = 0; u < 2; u++)
				{
					vifRegWrite(u, VifReg::ITOP, itop);
					vifRegWrite(u, VifReg::TOP, top);
				}
				const u32 body = Body(op, rng() & 0xF, rng() & 0x1F, rng() & 0x1F, rng() & 0x1F);
				// Must follow the copy, because it overwrites one address register on both units.
				MirrorAddress(op, body, rng);
				const u32 word = MicroWord(body);
				vuRegs[0].code = vuRegs[1].code = word;
				const Machine start = Machine::Take();
				const Snapshot before[2] = {Take(0), Take(1)};

				// Each twin reads its own unit's word: the other unit holds a decoy while it runs.
				vuRegs[1].code = ~word;
				RunMicro(0, word);
				const Snapshot vu0_after = Take(0);
				EXPECT_EQ(Differences(Take(1), before[1]), "") << "VU0's twin left VU1 alone";
				// Compares all of VU1's memory, since the snapshot sees just its first 4 KiB.
				EXPECT_TRUE(std::equal(start.mem[1].begin(), start.mem[1].end(), vuRegs[1].dataMem));
				start.Restore();

				vuRegs[0].code = ~word;
				RunMicro(1, word);
				const Snapshot vu1_after = Take(1);
				if (name == "XGKICK")
				{
					EXPECT_NE(VpuStat() & VUStat::VU1_XGKICK, 0u);
					// VU1's kick rightly sets a bit in VU0's record. Once checked, the bit goes
					// back to its starting value, so that the comparison below finds no other
					// change.
					VpuStat() = (VpuStat() & ~VUStat::VU1_XGKICK) | (start.regs[0].VI[VUReg::VPU_STAT].UL & VUStat::VU1_XGKICK);
				}
				EXPECT_EQ(Differences(Take(0), before[0]), "") << "VU1's twin left VU0 alone";
				// The mirrored addresses lie below quadword 256, so a store beyond the first 4 KiB
				// would be an error that the snapshots miss.
				EXPECT_TRUE(std::equal(start.mem[1].begin() + 4096, start.mem[1].end(), vuRegs[1].dataMem + 4096));

				if (vu0_idle)
					EXPECT_EQ(Differences(vu0_after, before[0]), "") << "word 0x" << std::hex << word;
				else
					EXPECT_EQ(Differences(vu0_after, vu1_after), "") << "word 0x" << std::hex << word;
				// Accumulates over all seeds, because a single word may well do nothing, for
				// example when its target is register 0.
				changed |= Differences(vu1_after, before[1]) != "";
			}
			EXPECT_TRUE(changed) << "the random words did something";
		}
	}

	TEST_F(VULowerIntTest, Vu0HandlersMatchTheMacroOperations)
	{
		for (const Op& op : kOps)
		{
			if (!op.macro)
				continue;
			SCOPED_TRACE(op.name);
			for (u32 seed = 0; seed < 64; seed++)
			{
				SCOPED_TRACE(seed);
				quorel::testing::ClearVuRegisters();
				// Independent random units and memories: VU0's addresses with bit 10 reach VU1's record.
				std::mt19937 rng(seed * 31 + op.position);
				// Nothing is mirrored here: both runs are on VU0, so they need just the same
				// start, and addresses may fall anywhere in its map.
				for (VURegs& vu : vuRegs)
				{
					RandomRegisters(vu, rng);
					RandomMemory(vu, rng);
				}
				const u32 body = Body(op, rng() & 0xF, rng() & 0x1F, rng() & 0x1F, rng() & 0x1F);
				const Machine start = Machine::Take();

				{
					// The macro path is called directly, so the control word that RunMicro would
					// set has to be set here.
					const jxo::platform::FpControlScope fp(VUFpControlWord(EmuConfig.Cpu.VU0));
					cpuRegs.opcodeWord = MacroWord(body);
					R5900::Interpreter::OpcodeImpl::COP2();
				}
				const Snapshot macro[2] = {Take(0), Take(1)};
				// The two forms leave different words in code, which is one reason Compared skips
				// it.
				EXPECT_EQ(vuRegs[0].code, MacroWord(body)) << "the macro operation took the EE's word";
				start.Restore();

				RunMicro(0, MicroWord(body));
				EXPECT_EQ(Differences(Take(0), macro[0]), "") << "body 0x" << std::hex << body;
				// VU1 is compared as well, because a VU0 store with bit 10 set lands in VU1's
				// registers.
				EXPECT_EQ(Differences(Take(1), macro[1]), "") << "body 0x" << std::hex << body;
			}
		}
	}

	// ---- a second kick while a transfer runs ------------------------------------------------------

	std::vector<u32> s_path1_sizes;

	void Kick(u32 vi, u32 qw)
	{
		// The kick takes its address from a VI register in quadwords, so 0x10 means byte 0x100.
		vuRegs[1].VI[vi].UL = qw;
		RunMicro(1, Word("XGKICK", 0, 0, vi));
	}

	TEST_F(VULowerIntTest, ASecondKickFirstDeliversTheRunningPacketThenSetsUpTheNewOne)
	{
		// The vector lives outside the test, so sizes from an earlier run in the same process must
		// be dropped.
		s_path1_sizes.clear();
		ZADA::Internal::SetPathPacketHook(
			[](u32, u32 size, GIF_PATH path)
			{
				if (path == GIF_PATH_1)
					s_path1_sizes.push_back(size);
			});
		// The first packet is a tag and two data quadwords, 48 bytes; the second a tag and one, 32
		// bytes. The different sizes show the order of delivery.
		const GifStream first = {Tag({.nloop = 2, .flg = 2, .eop = true}), {1, 2}, {3, 4}};
		const GifStream second = {Tag({.nloop = 1, .flg = 2, .eop = true}), {5, 6}};
		std::memcpy(vuRegs[1].dataMem + 0x100, first.data(), 48);
		std::memcpy(vuRegs[1].dataMem + 0x400, second.data(), 32);
		VURegs& vu = vuRegs[1];
		// Set before the first kick, which records the current cycle as its starting point.
		vu.cycle = 50;
		Kick(2, 0x10);
		EXPECT_NE(VpuStat() & VUStat::VU1_XGKICK, 0u) << "set by the kick";

		// Two cycles pass: part of the first packet is in path 1, the packet not complete yet.
		for (int step = 0; step < 2; step++)
		{
			vu.cycle++;
			_vuTestPipes(&vu);
		}
		// Makes sure the situation under test exists: one quadword has arrived, no packet has been
		// delivered and the transfer is still active. Without it the second kick would prove
		// nothing.
		ASSERT_EQ(gifUnit.gifPath[GIF_PATH_1].fill, 16u);
		ASSERT_TRUE(s_path1_sizes.empty());
		ASSERT_EQ(vu.kickActive, 1u);

		Kick(3, 0x40);
		EXPECT_EQ(s_path1_sizes, (std::vector<u32>{48})) << "the whole first packet went first";
		EXPECT_EQ(vu.kickActive, 1u);
		EXPECT_EQ(vu.kickAddr, 0x400u);
		// The old transfer's position is gone: the counts describe the new packet at 0x400, with
		// 0x3C00 bytes to the end of memory.
		EXPECT_EQ(vu.kickBytesToEnd, 0x4000u - 0x400u);
		EXPECT_EQ(vu.kickRemaining, 0u);
		EXPECT_EQ(vu.kickLastPacket, 0u);
		EXPECT_EQ(vu.kickCycles, 1u);
		EXPECT_EQ(vu.kickLastCycle, vu.cycle);
		EXPECT_NE(VpuStat() & VUStat::VU1_XGKICK, 0u) << "the new transfer runs";

		// Flushes the rest at once instead of stepping cycles; the second packet follows the first
		// and the kick bit clears.
		_vuXGKICKTransfer(0, true);
		EXPECT_EQ(s_path1_sizes, (std::vector<u32>{48, 32}));
		EXPECT_EQ(vu.kickActive, 0u);
		EXPECT_EQ(VpuStat() & VUStat::VU1_XGKICK, 0u) << "cleared when the last packet ended";
	}
} // namespace
