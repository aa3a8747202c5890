// The units' flag and pipeline model on hand-made usage records and cycle values: MAC classes with
// each unit's overflow clamp, the status derived from it, stalls on FMAC, the EFU and integer loads,
// retirement into the committed flags, the end-of-program flush, and VU1's XGKICK paced by the
// cycles it earns.
#include "tests/support/vu_asm/vu_asm.h"
#include "tests/support/vu_registers_fixture.h"
#include "tests/wexlo/GS/GifStream.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "platform/fp_control.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/mtgs/ZADA.h"

#include <gmock/gmock.h>

#include <bit>
#include <cstring>
#include <vector>

namespace
{
	u32& VpuStat()
	{
		return vuRegs[0].VI[VUReg::VPU_STAT].UL;
	}
	// The committed flags are the VI copies that retirement writes. The fields vu.mac, vu.status
	// and vu.clip are the working values of the pair being run, and the tests compare the two
	// sets.
	u32& Committed(VURegs& vu, int reg)
	{
		return vu.VI[reg].UL;
	}

	// Most tests here call the pipeline functions directly with no program running, so the
	// registers, rings and data memory must start at zero for the hand-set values to be the only
	// input.
	class VUPipelineTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			HwTest::ResetMachine();
			quorel::testing::ClearVuRegisters();
			for (VURegs& vu : vuRegs)
				std::memset(vu.dataMem, 0, vu.MemSize);
			CpuVU0 = &CpuIntVU0;
			CpuVU1 = &CpuIntVU1;
		}
		void TearDown() override
		{
			CpuVU0 = CpuVU1 = nullptr;
			ZADA::Internal::SetPathPacketHook(nullptr);
		}
	};

	// Each component owns one bit in each of the four MAC nibbles. For x these are bits 3, 7, 11
	// and 15, hence the mask 0x8888; for w they are bits 0, 4, 8 and 12. Overflow is flagged
	// whether or not the value is clamped.
	TEST_F(VUPipelineTest, MacUpdatesClassifyEachComponentAndClampByTheUnitsOwnSetting)
	{
		struct Row
		{
			const char* what;
			int unit;
			bool vu0_clamp, vu1_clamp;
			u32 in;
			u32 out;
			u32 mac_x;        // zero, sign, underflow, overflow of x
			bool daz = false; // the host's denormals-are-zero, as a unit's setting loads it
		};
		const Row rows[] = {
			{"-0.0 stays negative", 0, false, false, 0x80000000, 0x80000000, 0x0008 | 0x0080},
			{"a denormal becomes a signed zero", 0, false, false, 0x80000123, 0x80000000, 0x0008 | 0x0080 | 0x0800},
			{"a denormal under denormals-are-zero is a zero that keeps its bits", 1, false, false, 0x00000123, 0x00000123, 0x0008,
				true},
			{"+infinity clamped on VU1", 1, false, true, 0x7F800000, 0x7F7FFFFF, 0x8000},
			{"+infinity kept: VU1 reads its own clamp", 1, true, false, 0x7F800000, 0x7F800000, 0x8000},
			{"-NaN clamped on VU0", 0, true, false, 0xFFC00000, 0xFF7FFFFF, 0x0080 | 0x8000},
			{"a normal value", 0, true, true, 0x3F800000, 0x3F800000, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			// The two clamps are set apart from each other, so a unit that read its neighbour's
			// setting would fail one of the infinity rows.
			EmuConfig.Cpu.Recompiler.vu0Overflow = row.vu0_clamp;
			EmuConfig.Cpu.Recompiler.vu1Overflow = row.vu1_clamp;
			using namespace jxo::platform;
			const FpControlScope fp(row.daz ? (kFpControlDefault | kFpDenormalsAreZero) : kFpControlDefault);
			VURegs& vu = vuRegs[row.unit];
			vu.mac = 0xFFFF & ~0x8888u; // the other components' bits stay
			// Passing the bits through bit_cast keeps the exact pattern, such as the sign of -0.0
			// or of a NaN, which a written float constant might not give.
			EXPECT_EQ(VU_MACx_UPDATE(&vu, std::bit_cast<float>(row.in)), row.out);
			EXPECT_EQ(vu.mac & 0x8888, row.mac_x);
			EXPECT_EQ(vu.mac & ~0x8888u, 0xFFFF & ~0x8888u);
		}
		VURegs& vu = vuRegs[0];
		vu.mac = 0;
		// -1.0 in w sets its sign bit, 0x0010, and 0.0 in z its zero bit, 0x0002. The status folds
		// the components together, so a zero in one and a sign in another give 0x1 | 0x2 = 0x3.
		VU_MACw_UPDATE(&vu, -1.0f);
		VU_MACz_UPDATE(&vu, 0.0f);
		EXPECT_EQ(vu.mac, 0x0010u | 0x0002u);
		VU_STAT_UPDATE(&vu);
		EXPECT_EQ(vu.status, 0x3u);
		vu.status = 0xFFF;
		VU_MACw_CLEAR(&vu);
		VU_MACz_CLEAR(&vu);
		VU_STAT_UPDATE(&vu);
		EXPECT_EQ(vu.mac, 0u);
		EXPECT_EQ(vu.status, 0u) << "the whole working status is replaced";
	}

	// An FMAC entry in flight: `reg` written with `mask` by the upper half, issued at `issue`.
	void PushFmac(VURegs& vu, u32 reg, u32 mask, u64 issue, u32 status = 0, u32 flag_regs = 0)
	{
		FmacEntry& e = vu.fmacPipe.entries[vu.fmacPipe.tail];
		e = {};
		e.regUpper = reg;
		e.xyzwUpper = mask;
		e.sCycle = issue;
		// The result is due at issue + 4, so an entry issued at 10 retires at 14.
		e.Cycle = 4;
		e.statusflag = status;
		e.flagRegs = flag_regs;
		// The ring has four slots and the index wraps with & 3. Nothing here looks for a full
		// ring, so a caller must let entries retire before it pushes a fifth.
		vu.fmacPipe.tail = (vu.fmacPipe.tail + 1) & 3;
		vu.fmacPipe.count++;
	}

	// All three pipelines are busy in every row, so a stall shows that the record waited for its
	// own source only. From cycle 11 the FMAC result is due at 10 + 4 = 14, the divide at 10 + 7 =
	// 17 and the load at 9 + 4 = 13. The masks count too: 8 is x and 4 is y, and reading y does
	// not wait for x.
	TEST_F(VUPipelineTest, StallsWaitForTheResultsAnInstructionReads)
	{
		VURegs& vu = vuRegs[1];
		struct Row
		{
			const char* what;
			_VURegsNum rec;
			bool upper;
			u64 cycle_after;
		};
		const Row rows[] = {
			{"upper reads VF01.x written by x", {.pipe = VUPIPE_FMAC, .VFr0xyzw = 8, .VFread0 = 1}, true, 14},
			{"upper reads only VF01.y", {.pipe = VUPIPE_FMAC, .VFr0xyzw = 4, .VFread0 = 1}, true, 11},
			{"lower reads VF01.x as its second source", {.pipe = VUPIPE_FMAC, .VFr1xyzw = 8, .VFread1 = 1}, false, 14},
			{"a non-FMAC upper record waits for nothing", {.pipe = VUPIPE_NONE, .VFr0xyzw = 8, .VFread0 = 1}, true, 11},
			{"VF00 is never waited for", {.pipe = VUPIPE_FMAC, .VFr0xyzw = 8, .VFread0 = 0}, false, 11},
			{"a divide waits for the busy divide unit", {.pipe = VUPIPE_FDIV}, false, 17},
			{"a branch waits for the integer load of vi3", {.pipe = VUPIPE_BRANCH, .VIread = 1u << 3}, false, 13},
			{"a branch reading vi2 does not", {.pipe = VUPIPE_BRANCH, .VIread = 1u << 2}, false, 11},
			{"an integer instruction tests nothing", {.pipe = VUPIPE_IALU, .VIread = 1u << 3}, false, 11},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			quorel::testing::ClearVuRegisters();
			PushFmac(vu, 1, 8, 10);
			vu.divPipe.enable = 1;
			vu.divPipe.sCycle = 10;
			vu.divPipe.Cycle = 7;
			vu.ialuPipe.entries[0] = {.regs = 1u << 3, .sCycle = 9, .Cycle = 4};
			vu.ialuPipe.tail = vu.ialuPipe.count = 1;
			vu.cycle = 11;
			// The stall functions take a pointer to a record they may write, and the rows are
			// const, so each call gets a copy.
			_VURegsNum rec = row.rec;
			if (row.upper)
				_vuTestUpperStalls(&vu, &rec);
			else
				_vuTestLowerStalls(&vu, &rec);
			EXPECT_EQ(vu.cycle, row.cycle_after);
		}
	}

	// The first operation would end at 20 + 11 = 31. The second may start at 30, so the first has
	// its latency cut to 10; otherwise it would still be in the single EFU slot when the second
	// needs it.
	TEST_F(VUPipelineTest, ASecondEfuOperationStartsOneCycleEarlyAndTheFirstKeepsTheShorterLatency)
	{
		VURegs& vu = vuRegs[0];
		vu.efuPipe = {.enable = 1, .reg = {0x40000000}, .sCycle = 20, .Cycle = 11};
		vu.cycle = 22;
		_VURegsNum rec = {.pipe = VUPIPE_EFU};
		_vuTestLowerStalls(&vu, &rec);
		EXPECT_EQ(vu.cycle, 30u);
		EXPECT_EQ(vu.efuPipe.Cycle, 10u);
		// At cycle 30 the shortened operation is just due, so its value reaches P before a new
		// result can take its place.
		_vuTestPipes(&vu);
		EXPECT_EQ(vu.efuPipe.enable, 0u);
		EXPECT_EQ(Committed(vu, VUReg::P), 0x40000000u);
	}

	// Zero and sign are bits 0 and 1 of the status, and each sticky bit lies 6 places higher, so
	// 0x1 leaves 0x040 behind and 0x2 leaves 0x080. The low bits follow the latest result, while
	// the sticky ones add up.
	TEST_F(VUPipelineTest, RetirementCommitsFlagsWithStickyBitsAndFssetsRule)
	{
		VURegs& vu = vuRegs[0];
		Committed(vu, VUReg::STATUS) = 0x030; // invalid and divide-by-zero from the divide unit
		PushFmac(vu, 1, 8, 0, 0x1);           // a zero result
		PushFmac(vu, 2, 8, 1, 0x2);           // then a negative one
		vu.fmacPipe.entries[1].macflag = 0x0080;
		// The entries fall due at 0 + 4 and 1 + 4, so cycle 4 retires the first alone and cycle 5
		// the second.
		vu.cycle = 4;
		_vuTestPipes(&vu);
		EXPECT_EQ(vu.fmacPipe.count, 1u) << "the second is still in flight";
		EXPECT_EQ(Committed(vu, VUReg::STATUS), 0x030u | 0x1 | 0x040);
		vu.cycle = 5;
		_vuTestPipes(&vu);
		EXPECT_EQ(Committed(vu, VUReg::STATUS), 0x030u | 0x2 | 0x040 | 0x080) << "the zero's sticky bit stays";
		EXPECT_EQ(Committed(vu, VUReg::MAC), 0x0080u);

		// FSSET's entry replaces the sticky bits, but the committed invalid and divide bits stay.
		PushFmac(vu, 0, 0, 5, 0xFC0, VUREG_STATUS_BIT);
		vu.cycle = 9;
		_vuTestPipes(&vu);
		EXPECT_EQ(Committed(vu, VUReg::STATUS), 0xFC0u | 0x030);
		Committed(vu, VUReg::STATUS) = 0;
		PushFmac(vu, 0, 0, 9, 0x0C0, VUREG_STATUS_BIT | VUREG_CLIP_BIT);
		// PushFmac has already moved tail on. This is the fourth push, so tail has wrapped to 0,
		// and (0 - 1) & 3 gives slot 3, the one just filled.
		vu.fmacPipe.entries[(vu.fmacPipe.tail - 1) & 3].clipflag = 0xABCDEF;
		vu.cycle = 13;
		_vuTestPipes(&vu);
		EXPECT_EQ(Committed(vu, VUReg::STATUS), 0x0C0u);
		EXPECT_EQ(Committed(vu, VUReg::CLIP), 0xABCDEFu);

		// The divide unit replaces invalid and divide-by-zero and ORs their sticky bits.
		Committed(vu, VUReg::STATUS) = 0x0F0;
		// Due at 13 + 7 = 20, so cycle 19 must leave Q alone. The new 0x010 replaces the old
		// 0x030, the sticky 0x0C0 stays and 0x400 is added.
		vu.divPipe = {.enable = 1, .reg = {0x3F000000}, .sCycle = 13, .Cycle = 7, .statusflag = 0x410};
		vu.cycle = 19;
		_vuTestPipes(&vu);
		EXPECT_EQ(Committed(vu, VUReg::Q), 0u);
		vu.cycle = 20;
		_vuTestPipes(&vu);
		EXPECT_EQ(Committed(vu, VUReg::Q), 0x3F000000u);
		EXPECT_EQ(Committed(vu, VUReg::STATUS), 0x0C0u | 0x010 | 0x400);
	}

	// Both halves of a pair share one FMAC entry: their flag masks are joined and the working
	// flags are copied into it at issue. Later pairs may then change vu.mac without altering what
	// this one commits.
	TEST_F(VUPipelineTest, APairsWorkEntersThePipelinesByItsRecords)
	{
		VURegs& vu = vuRegs[0];
		vu.cycle = 50;
		vu.mac = 0x1234;
		vu.status = 0x5;
		vu.clip = 0x77;
		vu.qResult.UL = 0x41000000;
		_VURegsNum up = {.pipe = VUPIPE_FMAC, .VFwrite = 4, .VFwxyzw = 0xC, .VIwrite = VUREG_CLIP_BIT};
		_VURegsNum low = {.pipe = VUPIPE_FMAC, .VFwrite = 6, .VFwxyzw = 0x1, .VIwrite = 1u << 17};
		_vuClearFMAC(&vu);
		_vuAddUpperStalls(&vu, &up);
		_vuAddLowerStalls(&vu, &low);
		const FmacEntry& e = vu.fmacPipe.entries[0];
		EXPECT_EQ(vu.fmacPipe.count, 1u);
		EXPECT_EQ(e.regUpper, 4u);
		EXPECT_EQ(e.xyzwUpper, 0xCu);
		EXPECT_EQ(e.regLower, 6u);
		EXPECT_EQ(e.xyzwLower, 0x1u);
		EXPECT_EQ(e.flagRegs, VUREG_CLIP_BIT | (1u << 17));
		EXPECT_EQ(e.sCycle, 50u);
		EXPECT_EQ(e.Cycle, 4u);
		EXPECT_EQ(e.macflag, 0x1234u);
		EXPECT_EQ(e.clipflag, 0x77u);

		_VURegsNum div_no_q = {.pipe = VUPIPE_FDIV, .cycles = 7};
		_vuAddLowerStalls(&vu, &div_no_q);
		EXPECT_EQ(vu.divPipe.enable, 0u) << "WAITQ writes no Q";
		// The Q bit in VIwrite, not the pipe kind, is what puts a divide in flight. It takes its
		// value from qResult and its status from the working flags at this moment.
		_VURegsNum div = {.pipe = VUPIPE_FDIV, .VIwrite = VUREG_Q_BIT, .cycles = 13};
		_vuAddLowerStalls(&vu, &div);
		EXPECT_EQ(vu.divPipe.enable, 1u);
		EXPECT_EQ(vu.divPipe.reg[0], 0x41000000u);
		EXPECT_EQ(vu.divPipe.Cycle, 13u);
		EXPECT_EQ(vu.divPipe.statusflag, 0x5u);
		_VURegsNum iadd = {.pipe = VUPIPE_IALU, .VIwrite = 1u << 2, .cycles = 0};
		_vuAddLowerStalls(&vu, &iadd);
		EXPECT_EQ(vu.ialuPipe.count, 0u) << "only loads with a latency wait";
		_VURegsNum ilw = {.pipe = VUPIPE_IALU, .VIwrite = 1u << 2, .cycles = 4};
		_vuAddLowerStalls(&vu, &ilw);
		EXPECT_EQ(vu.ialuPipe.count, 1u);
		EXPECT_EQ(vu.ialuPipe.tail, 1u);
		EXPECT_EQ(vu.ialuPipe.entries[0].regs, 1u << 2);
	}

	// The entries fall due at 107 (divide), 118 (EFU), 105 (FMAC) and 106 (load), so the clock
	// moves from 102 to 118. The status gathers the divide's 0x020, the FMAC's 0x8 and its sticky
	// copy 0x200.
	TEST_F(VUPipelineTest, TheFlushCommitsEverythingAndWaitsForTheLatest)
	{
		VURegs& vu = vuRegs[1];
		vu.divPipe = {.enable = 1, .reg = {0x11}, .sCycle = 100, .Cycle = 7, .statusflag = 0x020};
		vu.efuPipe = {.enable = 1, .reg = {0x22}, .sCycle = 100, .Cycle = 18};
		PushFmac(vu, 3, 8, 101, 0x8);
		vu.fmacPipe.entries[0].macflag = 0x8000;
		vu.ialuPipe.entries[0] = {.regs = 1, .sCycle = 102, .Cycle = 4};
		vu.ialuPipe.tail = vu.ialuPipe.count = 1;
		vu.cycle = 102;
		_vuFlushAll(&vu);
		EXPECT_EQ(vu.cycle, 118u);
		EXPECT_EQ(Committed(vu, VUReg::Q), 0x11u);
		EXPECT_EQ(Committed(vu, VUReg::P), 0x22u);
		EXPECT_EQ(Committed(vu, VUReg::MAC), 0x8000u);
		EXPECT_EQ(Committed(vu, VUReg::STATUS), 0x020u | 0x8 | 0x200);
		EXPECT_EQ(vu.divPipe.enable | vu.efuPipe.enable | vu.fmacPipe.count | vu.ialuPipe.count, 0u);
	}

	// ---- XGKICK ---------------------------------------------------------------------------------

	std::vector<u32> s_sizes;

	// Runs XGKICK alone, without a program. The instruction finds its register number in vu.code,
	// so a real lower word is assembled for it, and the register gets the address in quadwords:
	// 0x3FE0 becomes 0x3FE.
	void StartKick(u32 vi, u32 addr)
	{
		VURegs& vu = vuRegs[1];
		vu.VI[vi].UL = addr / 16;
		vu.code = vutest::assembleSlot("nop | xgkick vi" + std::to_string(vi)).lower;
		VU1MI_XGKICK();
	}

	TEST_F(VUPipelineTest, AKickReachesPathOneInPiecesOfTheEarnedCyclesAndTheRestAtTheEnd)
	{
		s_sizes.clear();
		ZADA::Internal::SetPathPacketHook(
			[](u32, u32 size, GIF_PATH path)
			{
				if (path == GIF_PATH_1)
					s_sizes.push_back(size);
			});
		const GifStream packet = {Tag({.nloop = 2, .flg = 2, .eop = true}), {1, 2}, {3, 4}};
		// The tag and first data quadword fill 0x3FE0 to 0x3FFF and the last one goes to address
		// 0, which is why kickBytesToEnd is 0x20 and not the packet's 0x30.
		std::memcpy(vuRegs[1].dataMem + 0x3FE0, packet.data(), 32); // its last quadword wraps
		std::memcpy(vuRegs[1].dataMem, &packet[2], 16);
		VURegs& vu = vuRegs[1];
		vu.cycle = 40;
		StartKick(5, 0x3FE0);
		EXPECT_EQ(vu.kickActive, 1u);
		EXPECT_EQ(vu.kickBytesToEnd, 0x20u);
		EXPECT_EQ(vu.kickCycles, 1u);
		EXPECT_EQ(vu.kickLastCycle, 40u);
		EXPECT_NE(VpuStat() & VUStat::VU1_XGKICK, 0u);

		const Gif_Path& path = gifUnit.gifPath[GIF_PATH_1];
		std::vector<u32> fills;
		for (int step = 0; step < 3; step++)
		{
			vu.cycle++;
			_vuTestPipes(&vu);
			fills.push_back(path.fill);
		}
		// One cycle earned per step, two per quadword.
		EXPECT_EQ(fills, (std::vector<u32>{0, 16, 16}));
		EXPECT_EQ(gifUnit.last_kind, GIF_KIND_XGKICK);
		EXPECT_TRUE(s_sizes.empty());
		// The flush ignores the cycle budget, here 0, and sends the 32 bytes left. The hook sees
		// one packet of 48, since nothing is handed on until the packet is whole.
		_vuXGKICKTransfer(0, true);
		EXPECT_EQ(path.fill, 48u) << "the program's end sends the rest at once, across the wrap";
		EXPECT_EQ(s_sizes, (std::vector<u32>{48}));
		EXPECT_EQ(vu.kickActive, 0u);
		// 0x3FE0 + 0x30 is 0x4010, which wraps at 0x4000 to 0x10.
		EXPECT_EQ(vu.kickAddr, 0x10u);
		EXPECT_EQ(VpuStat() & VUStat::VU1_XGKICK, 0u);
	}

	// A tag with no data is the smallest whole packet, 16 bytes. Its end clears the VGW wait and
	// schedules a VIF1 DMA event 8 cycles on, while bit 0 of the status stays.
	TEST_F(VUPipelineTest, TheLastPacketWakesAVif1WaitingForTheGif)
	{
		HwTest::SetReg(VIF1_STAT, VIF1_STAT_VGW | 1);
		const GifStream packet = {Tag({.nloop = 0, .flg = 2, .eop = true})};
		std::memcpy(vuRegs[1].dataMem, packet.data(), 16);
		StartKick(1, 0);
		_vuXGKICKTransfer(0, true);
		EXPECT_EQ(HwTest::Reg(VIF1_STAT), 1u);
		EXPECT_TRUE(cpuRegs.pendingEvents & (1u << DMAC_VIF1));
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_VIF1], 8);
	}

	TEST_F(VUPipelineTest, PathOneIsQueuedUnlessItMayTakeTheBusAtOnce)
	{
		// Each of these keeps the bus from path 1, so its request stays queued.
		struct Row
		{
			const char* what;
			u32 stat;
			bool held_signal;
			s32 path3_state;
			bool queued;
		};
		const Row rows[] = {
			{"a held SIGNAL", 0, true, GIF_PATH_IDLE, true},
			{"PSE set", GIF_STAT_PSE, false, GIF_PATH_IDLE, true},
			{"path 2 active", 2u << GIF_STAT_APATH_SHIFT, false, GIF_PATH_IDLE, true},
			{"path 3 image without intermittent mode", 3u << GIF_STAT_APATH_SHIFT, false, GIF_PATH_IMAGE, true},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			const GifStream packet = {Tag({.nloop = 1, .flg = 2, .eop = true}), {1, 2}};
			std::memcpy(vuRegs[1].dataMem, packet.data(), 32);
			HwTest::SetReg(GIF_STAT, row.stat);
			gifUnit.held_signal.held = row.held_signal;
			// Path 3's state matters only together with APATH: the last row needs both the path
			// marked active and its transfer in IMAGE mode.
			gifUnit.gifPath[GIF_PATH_3].pstate = row.path3_state;
			StartKick(1, 0);
			// A single earned cycle without a flush is enough for path 1 to ask for the bus, which
			// is when P1Q is set.
			_vuXGKICKTransfer(1, false);
			EXPECT_EQ((HwTest::Reg(GIF_STAT) & GIF_STAT_P1Q) != 0, row.queued);
			// These two fields were written straight into gifUnit, so they are put back by hand
			// and the next user finds the bus free.
			gifUnit.held_signal.held = 0;
			gifUnit.gifPath[GIF_PATH_3].pstate = GIF_PATH_IDLE;
		}
	}

	TEST_F(VUPipelineTest, APacketPastVu1MemoryWarnsAndEndsTheKickUnsent)
	{
		for (const bool flush : {false, true})
		{
			SCOPED_TRACE(flush ? "flushing" : "paced");
			const auto out = quorel::testing::RunWithLog(
				[flush]
				{
					// The tag and 0x3FF data quadwords come to 1024 * 16 = 0x4000 bytes, the whole
					// of VU1's data memory. A packet of that size already counts as too large.
					const GifStream packet = {Tag({.nloop = 0x3FF, .flg = 2, .eop = true})};
					std::memcpy(vuRegs[1].dataMem, packet.data(), 16);
					StartKick(1, 0);
					_vuXGKICKTransfer(1, flush);
					// The kick must be over, or the unit would go on trying to send it, and path 1
					// must not hold even the tag.
					const bool ended = vuRegs[1].kickActive == 0 && gifUnit.gifPath[GIF_PATH_1].fill == 0;
					return ended ? 0 : 1;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			EXPECT_THAT(out.output, testing::HasSubstr("Gif Unit - GS packet size exceeded VU memory size!"));
		}
	}

	// The whole way from program to hook: four pairs are too few to earn the six cycles that three
	// quadwords cost, so the rest has to go out when the E bit ends the program.
	TEST_F(VUPipelineTest, AVu1ProgramPacesItsKickAndCompletesItAtItsEnd)
	{
		s_sizes.clear();
		ZADA::Internal::SetPathPacketHook([](u32, u32 size, GIF_PATH) { s_sizes.push_back(size); });
		const GifStream packet = {Tag({.nloop = 2, .flg = 2, .eop = true}), {1, 2}, {3, 4}};
		std::memcpy(vuRegs[1].dataMem + 0x100, packet.data(), 48);
		vuRegs[1].VI[2].UL = 0x10;
		vutest::place(vuRegs[1].microMem, 0, vutest::assemble("nop | xgkick vi2\nnop\nnop !e\nnop"));
		vu1ExecMicro(0);
		EXPECT_EQ(VpuStat() & (VUStat::VU1_RUNNING | VUStat::VU1_XGKICK), 0u);
		EXPECT_EQ(s_sizes, (std::vector<u32>{48}));
		EXPECT_EQ(vuRegs[1].kickActive, 0u);
	}
} // namespace
