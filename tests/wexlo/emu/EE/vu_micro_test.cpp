// The vector units driven as the EE and the VIF drive them: program starts with their masks, the
// slot bits E, M, D and T, the run loops with their cycle accounting and floating-point setting,
// the resets, and the "vuMicroRegs" section with its refused ring indexes and a transfer in flight.
#include "tests/support/vu_asm/vu_asm.h"
#include "tests/support/vu_registers_fixture.h"
#include "tests/wexlo/GS/GifStream.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "platform/fp_control.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/mtgs/ZADA.h"

#include <gmock/gmock.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
	using HwTest::Reg;
	using HwTest::SetReg;

	// VU1's status bits are kept in VU0's register file, so tests of either unit go through
	// vuRegs[0]. The reference lets a test start or stop a unit by writing the word directly.
	u32& VpuStat()
	{
		return vuRegs[0].VI[VUReg::VPU_STAT].UL;
	}
	// Like VPU_STAT, one word in VU0's registers serves both units: the enables for VU0's and
	// VU1's D and T stops sit side by side in it.
	u32& Fbrst()
	{
		return vuRegs[0].VI[VUReg::FBRST].UL;
	}
	// TPC counts instruction pairs, not bytes, while startPc holds bytes: pair 0x145 is startPc
	// 0xA28.
	u32 Tpc(int unit)
	{
		return vuRegs[unit].VI[VUReg::TPC].UL;
	}

	// A pair is 8 bytes, an upper and a lower slot, so the pair index is scaled to a byte offset.
	// The caller keeps the program inside the unit's micro memory.
	void Place(int unit, u32 pair, const std::string& program)
	{
		vutest::place(vuRegs[unit].microMem, pair * 8, vutest::assemble(program));
	}

	// Writes a GIF stream into VU1 data memory at `addr`.
	void PlaceGif(u32 addr, const GifStream& s)
	{
		// Each stream element is one 16-byte quadword. The address is in bytes, unlike the
		// quadword address that a program hands to XGKICK.
		std::memcpy(vuRegs[1].dataMem + addr, s.data(), s.size() * 16);
	}

	// Builds one complete packet in IMAGE mode (flg 2): a tag and then data_qw quadwords, so
	// ImagePacket(2) is 48 bytes. The end-of-packet bit makes it finish without a second tag.
	GifStream ImagePacket(u32 data_qw)
	{
		GifStream s = {Tag({.nloop = data_qw, .flg = 2, .eop = true})};
		for (u32 i = 0; i < data_qw; i++)
			s.push_back({0x1111111111111111ull * (i + 1), ~0ull});
		return s;
	}

	// Several table tests call SetUp again for each row, so it has to bring the machine back from
	// whatever the row before left, not just from a fresh start.
	class VUMicroTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			HwTest::ResetMachine();
			quorel::testing::StartVuInterpreters();
			// A non-zero EE clock leaves room for a unit to lag behind it, as the 1000 - 100 row
			// of the catch-up test needs.
			cpuRegs.cycleCount = 1000;
		}
		void TearDown() override
		{
			CpuVU0 = CpuVU1 = nullptr;
			// The hooks installed here write to statics and one throws, so a hook left in place
			// would act on the packets of later tests.
			ZADA::Internal::SetPathPacketHook(nullptr);
		}
	};

	// VU0 keeps 9 bits of the pair address and VU1 keeps 11, so 0x345 becomes 0x145 and 0x1234
	// becomes 0x234. The address 0xFFFFFFFF is not masked: it means to carry on from the current
	// TPC.
	TEST_F(VUMicroTest, ProgramsStartAtTheirMaskedAddressOrAtTpc)
	{
		struct Row
		{
			int unit;
			u32 address;
			u32 tpc_before;
			u32 start;
		};
		const Row rows[] = {
			{0, 0x345, 0, 0x145},
			{0, 0xFFFFFFFF, 0x077, 0x077},
			{1, 0x1234, 0, 0x234},
			{1, 0xFFFFFFFF, 0x5A0, 0x5A0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << "VU" << row.unit << " at " << std::hex << row.address);
			// For the rows with a real address TPC starts at 0, so ending at start + 2 shows that
			// the address was used and not the old TPC.
			vuRegs[row.unit].VI[VUReg::TPC].UL = row.tpc_before;
			Place(row.unit, row.start, "nop !e\nnop");
			if (row.unit == 0)
				vu0ExecMicro(row.address);
			else
				vu1ExecMicro(row.address);
			EXPECT_EQ(vuRegs[row.unit].startPc, row.start * 8);
			EXPECT_EQ(Tpc(row.unit), row.start + 2) << "the E pair and its delay slot ran, then the unit stopped";
			EXPECT_EQ(VpuStat() & (row.unit ? VUStat::VU1_RUNNING : VUStat::VU0_RUNNING), 0u);
		}
	}

	// Starts the unit by hand and not through vu1ExecMicro, which would run the program to its
	// end, so that each Execute(1) can be seen to run a single pair.
	TEST_F(VUMicroTest, AVu1ProgramEndsAfterTheDelaySlotOfItsEBit)
	{
		// VEW marks a VIF1 that waits for the VU program to end. Bit 0 is set beside it to show
		// that only the wait bit is taken away.
		SetReg(VIF1_STAT, VIF_STAT_VEW | 1);
		Place(1, 0, "nop\nnop !e\nnop\nnop");
		vuRegs[1].VI[VUReg::TPC].UL = 0;
		VpuStat() |= VUStat::VU1_RUNNING;
		vuRegs[1].cycle = cpuRegs.cycleCount;
		// Step 1 runs pair 0 and step 2 runs pair 1 with the E bit. The unit must still count as
		// running then, because the delay slot in pair 2 is owed.
		for (int step = 1; step <= 2; step++)
		{
			CpuIntVU1.Execute(1);
			EXPECT_NE(VpuStat() & VUStat::VU1_RUNNING, 0u) << step;
		}
		CpuIntVU1.Execute(1);
		EXPECT_EQ(Tpc(1), 3u);
		EXPECT_EQ(VpuStat() & VUStat::VU1_RUNNING, 0u);
		EXPECT_EQ(Reg(VIF1_STAT), 1u) << "VEW cleared, the rest kept";
		CpuIntVU1.Execute(16);
		EXPECT_EQ(Tpc(1), 3u) << "a stopped unit runs nothing";
	}

	// A D or T stop has no delay slot: it ends at pair 1, right after the pair that holds the bit.
	// Where the bit is not enabled, the program runs on to the E bit in pair 3 and its slot in
	// pair 4, which leaves TPC at 5.
	TEST_F(VUMicroTest, DAndTBitsStopOnlyWhenEnabledAndWinOverAnEBit)
	{
		struct Row
		{
			const char* what;
			int unit;
			const char* program;
			u32 fbrst;
			u32 stat_bit; // 0: no stop
			u32 end_pair;
		};
		const Row rows[] = {
			{"VU1 D enabled", 1, "nop !d\nnop\nnop\nnop !e\nnop", VUStat::FBRST_DE1, VUStat::VU1_DBIT, 1},
			{"VU1 T enabled", 1, "nop !t\nnop\nnop\nnop !e\nnop", VUStat::FBRST_TE1, VUStat::VU1_TBIT, 1},
			{"VU1 D with only T enabled", 1, "nop !d\nnop\nnop\nnop !e\nnop", VUStat::FBRST_TE1, 0, 5},
			{"VU1 E and D enabled", 1, "nop !e !d\nnop\nnop", VUStat::FBRST_DE1, VUStat::VU1_DBIT, 1},
			{"VU0 D enabled", 0, "nop !d\nnop\nnop\nnop !e\nnop", VUStat::FBRST_DE0, VUStat::VU0_DBIT, 1},
			{"VU0 T with VU1's enable", 0, "nop !t\nnop\nnop\nnop !e\nnop", VUStat::FBRST_TE1, 0, 5},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			// Stop bits and interrupt bits would otherwise stay set from one row to the next and
			// hide a row that raises nothing.
			SetUp();
			Fbrst() = row.fbrst;
			Place(row.unit, 0, row.program);
			if (row.unit == 0)
				vu0ExecMicro(0);
			else
				vu1ExecMicro(0);
			EXPECT_EQ(Tpc(row.unit), row.end_pair);
			// 0x101 covers the running bits of both units. With those masked off, the stop bit
			// must be the sole bit left, so a stop booked on the wrong unit fails too.
			EXPECT_EQ(VpuStat() & ~0x101u, row.stat_bit);
			// Bit 6 is VU0's interrupt line. An enabled stop raises the unit's line; a row that
			// ends by its E bit must leave it clear.
			const u32 line = 1u << (row.unit == 0 ? 6 : INTC_VU1);
			EXPECT_EQ(Reg(INTC_STAT) & line, row.stat_bit ? line : 0u);
		}
	}

	// A call with a budget of zero still does its bookkeeping: it drops the M flag and works out
	// how far the unit is from the EE, without moving TPC or the unit's clock.
	TEST_F(VUMicroTest, ExecuteOfNoCyclesRunsNothingButClearsTheMBitAndSetsAheadCycles)
	{
		Place(0, 0, "nop !m\nnop\nnop !e\nnop");
		vu0ExecMicro(0);
		EXPECT_EQ(Tpc(0), 1u) << "the M bit paused the run after its pair";
		// Bit 1 of flags records that an M bit ended the run early. The unit itself is still
		// running, which is why a later Execute can go on from pair 1.
		EXPECT_EQ(vuRegs[0].flags & 2, 2u);
		const u64 cycle = vuRegs[0].cycle;
		cpuRegs.cycleCount = cycle + 40;
		CpuIntVU0.Execute(0);
		EXPECT_EQ(Tpc(0), 1u);
		EXPECT_EQ(vuRegs[0].cycle, cycle);
		EXPECT_EQ(vuRegs[0].flags & 2, 0u);
		// The value is signed and counts one cycle past the unit's clock: (cycle + 1) - (cycle +
		// 40) = -39. A negative result means that the unit is behind the EE.
		EXPECT_EQ(vuRegs[0].aheadCycles, -39);
		// The rest of the program is pair 1, the E pair 2 and its slot 3, so the run stops at TPC
		// 4 long before the 100 cycles are used up.
		CpuIntVU0.Execute(100);
		EXPECT_EQ(Tpc(0), 4u);
		EXPECT_EQ(VpuStat() & VUStat::VU0_RUNNING, 0u);
	}

	// The fraction is dropped after scaling: 16 / 3 gives 5 and 16 * 1.3333333 gives 21. Positive
	// rates shorten the run and negative ones lengthen it; VUSyncHack cancels only the positive
	// ones, so -3 still doubles 16 to 32.
	TEST_F(VUMicroTest, Vu0sCycleRateScalingTakesTheSmallerFactorForShortRuns)
	{
		struct Row
		{
			s8 rate;
			bool sync_hack;
			u32 cycles;
			u64 advance;
		};
		const Row rows[] = {
			{3, false, 2, 1},  // 2 / 1.8
			{3, false, 16, 5}, // 16 / 3
			{3, true, 16, 16}, // the game fix turns positive rates off
			{-3, true, 16, 32},
			{-1, false, 16, 21}, // 16 * 1.3333333
			{0, false, 16, 16},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << "rate " << int(row.rate) << " over " << row.cycles);
			SetUp();
			EmuConfig.Speedhacks.EECycleRate = row.rate;
			EmuConfig.Gamefixes.VUSyncHack = row.sync_hack;
			VpuStat() = VUStat::VU0_RUNNING;
			// The budget is measured by the movement of the unit's own clock, so its starting
			// value does not matter as long as it is remembered.
			const u64 start = vuRegs[0].cycle = 500;
			CpuIntVU0.Execute(row.cycles);
			EXPECT_EQ(vuRegs[0].cycle - start, row.advance);
		}
	}

	// The lag behind the EE's 1000 cycles sets the budget: 100 behind runs 100, while 3 behind is
	// rounded up to 16 and overshoots. A unit that is level or ahead runs nothing, unless the
	// start-up flag asks for a first slice of 16.
	TEST_F(VUMicroTest, ExecuteBlockCatchesUpInSlicesOfAtLeastSixteen)
	{
		struct Row
		{
			u64 vu_cycle;
			bool start_up;
			u64 advance;
		};
		const Row rows[] = {
			{1000 - 100, false, 100},
			{1000 - 3, false, 16},
			{1000, false, 0},
			{1000 + 50, false, 0}, // ahead of the EE
			{1000, true, 16},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << row.vu_cycle << (row.start_up ? " start-up" : ""));
			VpuStat() = VUStat::VU1_RUNNING;
			// Each row starts again at pair 0, since the loop does not go through SetUp.
			vuRegs[1].VI[VUReg::TPC].UL = 0;
			vuRegs[1].cycle = row.vu_cycle;
			CpuVU1->ExecuteBlock(row.start_up);
			EXPECT_EQ(vuRegs[1].cycle - row.vu_cycle, row.advance);
		}
		VpuStat() = 0;
		vuRegs[1].cycle = 0;
		CpuVU1->ExecuteBlock(false);
		EXPECT_EQ(vuRegs[1].cycle, 0u) << "a stopped unit does not catch up";
	}

	// No program is placed, so the run meets no E bit and ends by the cycle limit alone. The
	// lambda reports through its return value, which arrives as exitCode, with 0 meaning that both
	// conditions held.
	TEST_F(VUMicroTest, AVu1ProgramThatNeverEndsIsForcedToStop)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				CpuVU0 = &CpuIntVU0;
				CpuVU1 = &CpuIntVU1;
				VpuStat() = VUStat::VU1_RUNNING;
				// Both clocks start level, so one number checks both: the unit has used 3000000
				// cycles and vu1Finish(true) has charged the same amount to the EE.
				const u64 before = vuRegs[1].cycle = cpuRegs.cycleCount;
				vu1Finish(true);
				const bool stopped = !(VpuStat() & VUStat::VU1_RUNNING);
				const bool ran = vuRegs[1].cycle - before == 3000000 && cpuRegs.cycleCount == before + 3000000;
				return stopped && ran ? 0 : 1;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_THAT(out.output, testing::HasSubstr("Force Stopping VU1, ran for too long"));
	}

	TEST_F(VUMicroTest, TheRunLoopsLoadTheUnitsRoundingAndPutTheHostsBackEvenWhenAStepThrows)
	{
		using namespace jxo::platform;
		// Chop and flush-to-zero both differ from the host setting chosen below, so a run loop
		// that loads nothing is noticed.
		EmuConfig.Cpu.VU1.SetRoundMode(FPControlRegister::ChopZero);
		EmuConfig.Cpu.VU1.SetFlushToZero(true);
		// Static because the hook is a lambda without captures, which can reach only variables of
		// static storage.
		static FpControlWord s_inside;
		// The GIF hands the kicked packet over while the unit runs: that is where this throws.
		ZADA::Internal::SetPathPacketHook(
			[](u32, u32, GIF_PATH)
			{
				s_inside = readFpControl();
				throw std::runtime_error("from inside a run");
			});
		PlaceGif(0, ImagePacket(1));
		// vi0 reads as zero, so the kick takes its packet from address 0, where PlaceGif has just
		// put it.
		Place(1, 0, "nop | xgkick vi0\nnop !e\nnop");
		// Rounding toward plus infinity is neither the default nor the unit's mode. A loop that
		// put back the default, and not what it found, would fail the comparison with before.
		const FpControlScope outer(fpWithRounding(kFpControlDefault, FpRounding::TowardPlusInfinity));
		const FpControlWord before = readFpControl();
		EXPECT_THROW(vu1ExecMicro(0), std::runtime_error);
		EXPECT_EQ(fpRounding(s_inside), FpRounding::TowardZero);
		EXPECT_TRUE(fpFlushToZero(s_inside));
		EXPECT_EQ(readFpControl(), before);

		// The same check on the ordinary way out: this program kicks nothing and returns by its E
		// bit.
		ZADA::Internal::SetPathPacketHook(nullptr);
		Place(1, 0, "nop\nnop !e\nnop");
		vu1ExecMicro(0);
		EXPECT_EQ(readFpControl(), before);
	}

	// VPU_STAT and FBRST are split by byte, the low one for VU0 and the high one for VU1. Setting
	// every bit first shows which half each reset clears. In VIFn_STAT only bit 2, the VEW wait,
	// goes: 0xF becomes 0xB.
	TEST_F(VUMicroTest, ResetsClearTheirUnitsBitsAndTheRegisterResetKeepsTheRest)
	{
		VpuStat() = 0xFFFF;
		Fbrst() = 0xFFFF;
		SetReg(VIF0_STAT, 0xF);
		SetReg(VIF1_STAT, 0xF);
		vu0ResetRegs();
		EXPECT_EQ(VpuStat(), 0xFF00u);
		EXPECT_EQ(Fbrst(), 0xFF00u);
		EXPECT_EQ(Reg(VIF0_STAT), 0xBu);
		EXPECT_EQ(Reg(VIF1_STAT), 0xFu);
		vu1ResetRegs();
		EXPECT_EQ(VpuStat(), 0u);
		EXPECT_EQ(Fbrst(), 0u);
		EXPECT_EQ(Reg(VIF1_STAT), 0xBu);
		VpuStat() = 0xFFFF;
		// Clears VU1's byte of VPU_STAT and leaves VU0's, so 0xFFFF becomes 0xFF.
		MTVUInterrupt();
		EXPECT_EQ(VpuStat(), 0xFFu);

		quorel::testing::PatternVuRegisters(9);
		// A full copy taken before the reset, because the pattern is the only record of what the
		// untouched fields held.
		const VURegs kept = vuRegs[1];
		vuMemReset();
		for (const VURegs& vu : vuRegs)
		{
			// VF00 is the constant (0, 0, 0, 1), so its w must come back as 1.0f, whose bits are
			// 0x3F800000, when the other registers go to zero.
			EXPECT_EQ(vu.VF[0].UL[3], 0x3F800000u);
			EXPECT_EQ(vu.VF[0].UL[0] | vu.VF[5].UL[2] | vu.VI[7].UL | vu.VI[VUReg::Q].UL | vu.ACC.UL[1], 0u);
		}
		EXPECT_EQ(vuRegs[1].qResult.UL, kept.qResult.UL);
		EXPECT_EQ(vuRegs[1].startPc, kept.startPc);
		EXPECT_EQ(std::memcmp(&vuRegs[1].fmacPipe, &kept.fmacPipe, sizeof(kept.fmacPipe)), 0);
		EXPECT_EQ(std::memcmp(&vuRegs[1].divPipe, &kept.divPipe, sizeof(kept.divPipe)), 0);

		// A driver reset empties the FMAC and integer rings and nothing else.
		CpuIntVU1.Reset();
		EXPECT_EQ(vuRegs[1].fmacPipe.count | vuRegs[1].fmacPipe.head | vuRegs[1].ialuPipe.tail, 0u);
		EXPECT_EQ(vuRegs[1].divPipe.enable, kept.divPipe.enable);
	}

	// ---- save state ---------------------------------------------------------------------------------

	std::vector<u8> SaveVu()
	{
		std::vector<u8> out;
		memSavingState state(out);
		// EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot be
		// used in a function that returns one.
		EXPECT_TRUE(state.vuMicroFreeze());
		return out;
	}

	// Hands back the loader's verdict without checking it, because the refusal test expects false.
	// The bytes come in as a copy, so the caller's vector can be compared again afterwards.
	bool LoadVu(std::vector<u8> bytes)
	{
		memLoadingState state(bytes);
		return state.vuMicroFreeze();
	}

	TEST_F(VUMicroTest, TheSectionHoldsVu0sThirtyFiveItemsThenVu1sFortyThree)
	{
		// The tag's own size is measured and not written down, which leaves the offsets below
		// relative to the first item of VU0.
		std::vector<u8> tag_only;
		{
			memSavingState state(tag_only);
			ASSERT_TRUE(state.FreezeTag("vuMicroRegs"));
		}
		quorel::testing::PatternVuRegisters(3);
		const std::vector<u8> bytes = SaveVu();
		// VU1's list is 48 bytes longer than VU0's; 16 of them are pResult, which is why its cycle
		// field sits at 1072 and VU0's at 1056.
		ASSERT_EQ(bytes.size(), tag_only.size() + 1570 + 1618);
		const u8* vu0 = bytes.data() + tag_only.size();
		const u8* vu1 = vu0 + 1570;
		// Spot checks along both lists: ACC first, VI after VF, VU1's pResult and kick fields, the rings last.
		EXPECT_EQ(std::memcmp(vu0, &vuRegs[0].ACC, 16), 0);
		// ACC takes 16 bytes and the 32 VF registers 512, so VI starts at 528. Its own 512 bytes
		// end at 1040.
		EXPECT_EQ(std::memcmp(vu0 + 16 + 512, vuRegs[0].VI, 512), 0);
		EXPECT_EQ(std::memcmp(vu0 + 1056, &vuRegs[0].cycle, 8), 0) << "VU0 has no pResult";
		EXPECT_EQ(std::memcmp(vu1 + 1056, &vuRegs[1].pResult, 16), 0);
		EXPECT_EQ(std::memcmp(vu1 + 1072, &vuRegs[1].cycle, 8), 0);
		EXPECT_EQ(vu1[1104], vuRegs[1].delaySlotBranch);
		// The items are packed without padding, so this 4-byte field starts at an odd offset and
		// is compared bytewise, not read through a pointer.
		EXPECT_EQ(std::memcmp(vu1 + 1185, &vuRegs[1].kickAddr, 4), 0);
		EXPECT_EQ(std::memcmp(vu1 + 1197, &vuRegs[1].kickLastCycle, 8), 0);
		// The integer ring ends the list: 96 bytes of entries, then 12 bytes of indexes with count
		// as the last word, 108 in all.
		EXPECT_EQ(std::memcmp(vu1 + 1618 - 108, &vuRegs[1].ialuPipe, 96), 0);
		EXPECT_EQ(std::memcmp(vu1 + 1618 - 4, &vuRegs[1].ialuPipe.count, 4), 0);
		EXPECT_EQ(std::memcmp(vu0 + 1570 - 4, &vuRegs[0].ialuPipe.count, 4), 0);

		const VURegs before[2] = {vuRegs[0], vuRegs[1]};
		// The registers are emptied first, so that the second save can match only if the load
		// restored every saved item.
		quorel::testing::ClearVuRegisters();
		ASSERT_TRUE(LoadVu(bytes));
		EXPECT_EQ(SaveVu(), bytes);
		EXPECT_EQ(vuRegs[1].dataMem, before[1].dataMem) << "the memory pointers are not part of the section";
	}

	// The rings have four slots, so head and tail run from 0 to 3 and count from 0 to 4. Kick
	// positions must be whole quadwords inside VU1's 0x4000 bytes: 0x208 is inside but not a
	// multiple of 16. An unchecked value would index past the arrays on the next step.
	TEST_F(VUMicroTest, RingIndexesAndKickPositionsPastTheirMemoryAreRefusedAndChangeNothing)
	{
		struct Row
		{
			const char* what;
			int unit;
			size_t field;
			u32 value;
		};
		const Row rows[] = {
			{"VU0 FMAC head 4", 0, offsetof(VURegs, fmacPipe.head), 4},
			{"VU1 FMAC tail 7", 1, offsetof(VURegs, fmacPipe.tail), 7},
			{"VU1 FMAC count 5", 1, offsetof(VURegs, fmacPipe.count), 5},
			{"VU0 integer head 0x80000000", 0, offsetof(VURegs, ialuPipe.head), 0x80000000},
			{"VU1 integer count 5", 1, offsetof(VURegs, ialuPipe.count), 5},
			{"VU1 kick address past the memory", 1, offsetof(VURegs, kickAddr), 0x4000},
			{"VU1 kick address off a quadword", 1, offsetof(VURegs, kickAddr), 0x208},
			{"VU1 kick end past the memory", 1, offsetof(VURegs, kickBytesToEnd), 0x4010},
			{"VU1 kick left with a part quadword", 1, offsetof(VURegs, kickRemaining), 0x28},
			{"VU1 kick left past a packet size", 1, offsetof(VURegs, kickRemaining), 0x10000},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			quorel::testing::PatternVuRegisters(1);
			// The row names a byte offset into VURegs, which lets one loop damage any 32-bit
			// field. The damage is done in the live registers and then saved, so the rest of the
			// section stays well formed.
			std::memcpy(reinterpret_cast<u8*>(&vuRegs[row.unit]) + row.field, &row.value, 4);
			const std::vector<u8> bad = SaveVu();
			// The live state gets a different pattern from the damaged one. A load that copied
			// some items before refusing would show up as a difference from kept.
			quorel::testing::PatternVuRegisters(2);
			const std::vector<u8> kept = SaveVu();
			const auto out = quorel::testing::RunWithLog(
				[&]
				{
					const bool loaded = LoadVu(bad);
					return !loaded && SaveVu() == kept ? 0 : 1;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			EXPECT_THAT(out.output, testing::HasSubstr("Savestate data corruption detected in VU"));
		}
		// The largest indexes a ring has are accepted.
		quorel::testing::PatternVuRegisters(1);
		// A full ring has head equal to tail, as an empty one does; only count tells them apart,
		// which is why 4 is a valid count but not a valid index.
		vuRegs[1].fmacPipe.head = vuRegs[1].fmacPipe.tail = 3;
		vuRegs[1].fmacPipe.count = 4;
		EXPECT_TRUE(LoadVu(SaveVu()));
	}

	// At namespace scope because the hook that fills it has no captures. Each test that uses it
	// must clear it first.
	std::vector<std::pair<u32, int>> s_sent; // size, path

	// Saves after one of three quadwords has left, wipes the registers and loads them back. The 16
	// bytes already in path 1 belong to gifUnit, which neither the wipe nor the section touches,
	// so the rest must join them into one packet of 48 bytes.
	TEST_F(VUMicroTest, AStateSavedMidKickResumesTheTransfer)
	{
		s_sent.clear();
		ZADA::Internal::SetPathPacketHook(
			[](u32, u32 size, GIF_PATH path) { s_sent.emplace_back(size, static_cast<int>(path)); });
		PlaceGif(0x200, ImagePacket(2));
		// XGKICK takes a quadword address: 0x20 * 16 is the 0x200 where the packet lies.
		vuRegs[1].VI[3].UL = 0x20;
		Place(1, 0, "nop | xgkick vi3\nnop\nnop\nnop\nnop !e\nnop");
		VpuStat() = VUStat::VU1_RUNNING;
		vuRegs[1].cycle = cpuRegs.cycleCount;
		CpuIntVU1.Execute(3);
		ASSERT_EQ(gifUnit.gifPath[GIF_PATH_1].fill, 16u) << "one quadword earned by the third step";
		ASSERT_EQ(vuRegs[1].kickActive, 1u);
		ASSERT_NE(VpuStat() & VUStat::VU1_XGKICK, 0u);
		const std::vector<u8> saved = SaveVu();

		quorel::testing::ClearVuRegisters();
		// The running and kick bits of VPU_STAT come back with this load too, as they live in
		// VU0's VI. Without them the unit would stay stopped and the kick unfinished.
		ASSERT_TRUE(LoadVu(saved));
		EXPECT_EQ(vuRegs[1].kickActive, 1u);
		// One quadword on from 0x200, with 48 - 16 = 32 bytes still to go.
		EXPECT_EQ(vuRegs[1].kickAddr, 0x210u);
		EXPECT_EQ(vuRegs[1].kickRemaining, 32u);
		EXPECT_TRUE(s_sent.empty());
		CpuIntVU1.Execute(100);
		EXPECT_EQ(s_sent, (std::vector<std::pair<u32, int>>{{48, GIF_PATH_1}})) << "the rest followed after the load";
		EXPECT_EQ(vuRegs[1].kickActive, 0u);
		EXPECT_EQ(VpuStat() & (VUStat::VU1_XGKICK | VUStat::VU1_RUNNING), 0u);
	}
} // namespace
