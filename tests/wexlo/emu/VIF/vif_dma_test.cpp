// The VIF DMA channels through the EE's DMA controller: chains of every tag kind with and without the
// tags' upper halves, the steps' cycles, the waits for the VU and the GIF, the command interrupts and
// their halt, the MFIFO ring with its wrap and its empty state, and VIF1's read-back.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"
#include "tests/wexlo/emu/VIF/VifTestSupport.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace HwTest;

namespace
{
	using namespace VifTest;

	RecordingVU s_vu0(0), s_vu1(1);

	class VifDmaTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			SetReg(DMAC_CTRL, DMAC_CTRL_DMAE);
			CpuVU0 = &s_vu0;
			CpuVU1 = &s_vu1;
			s_vu0.Forget();
			s_vu1.Forget();
			vu1Thread.Reset();
			g_vif0Cycles = g_vif1Cycles = 0;
		}
		void TearDown() override
		{
			vu1Thread.Reset();
			CpuVU0 = CpuVU1 = nullptr;
		}
	};

	// ---- chains ---------------------------------------------------------------------------------

	// cnt, next, ref, refs, call, ret, end: every block's words go on into one open MPG, so that the
	// micro memory shows what the unit saw, upper halves of tags included.
	struct Chain
	{
		Words seen; // the words after the MPG command, in order
		u32 madr, tadr;
	};

	Chain BuildChain(bool tte, bool refe)
	{
		Chain c;
		u32 marker = 0x100;
		auto block = [&](u32 at, bool first)
		{
			Words w;
			for (int i = 0; i < 4; i++)
				w.push_back(marker++);
			if (first)
				w[0] = Code(0x4A, 0, 64); // MPG of 128 words at 0
			Put(at, w);
			c.seen.insert(c.seen.end(), w.begin() + (first ? 1 : 0), w.end());
		};
		auto tag = [&](u32 at, u32 id, u32 addr, bool first)
		{
			const u32 hi0 = first ? 0 : 0xA000 + at, hi1 = first ? 0 : 0xB000 + at; // the first tag's half: two NOPs
			Put(at, TagWords(id, 1, addr, hi0, hi1));
			if (tte && !first)
				c.seen.insert(c.seen.end(), {hi0, hi1});
		};
		if (refe)
		{
			tag(0x1000, TAG_REFE, 0x2000, true);
			block(0x2000, true);
			c.madr = 0x2010;
			c.tadr = 0x1010;
			return c;
		}
		tag(0x1000, TAG_CNT, 0, true);
		block(0x1010, true);
		tag(0x1020, TAG_NEXT, 0x1100, false);
		block(0x1030, false);
		tag(0x1100, TAG_REF, 0x2000, false);
		block(0x2000, false);
		tag(0x1110, TAG_REFS, 0x2010, false);
		block(0x2010, false);
		tag(0x1120, TAG_CALL, 0x1200, false);
		block(0x1130, false);
		tag(0x1200, TAG_RET, 0, false);
		block(0x1210, false);
		tag(0x1140, TAG_END, 0, false);
		block(0x1150, false);
		c.madr = 0x1160;
		c.tadr = 0x1140;
		return c;
	}

	TEST_F(VifDmaTest, ChainsOfEveryTagKindReachTheInterpreterAndEndWithTheChannelInterrupt)
	{
		struct Row
		{
			int unit;
			bool tte;
			bool refe;
		};
		for (const Row row : {Row{0, false, false}, Row{0, true, false}, Row{1, false, false}, Row{1, true, false},
				 Row{0, false, true}, Row{1, true, true}})
		{
			SCOPED_TRACE(testing::Message() << "VIF" << row.unit << (row.tte ? " TTE" : "") << (row.refe ? " refe" : ""));
			SetUp();
			const Chain chain = BuildChain(row.tte, row.refe);
			Channel(row.unit).tadr = 0x1000;
			Write32(Chcr(row.unit), CHCR_STR | kChain | (row.tte ? kTte : 0) | (row.unit ? kDir : 0));
			const std::vector<Step> steps = RunEvents();

			const u32 event = row.unit ? DMAC_VIF1 : DMAC_VIF0;
			// The start, then per tag a read (1, and 2 more for its upper half) and its block (2).
			std::vector<Step> expected = {{event, 4}};
			const size_t blocks = row.refe ? 1 : 7;
			for (size_t i = 0; i < blocks; i++)
			{
				expected.push_back({event, row.tte ? 3 : 1});
				expected.push_back({event, 2});
			}
			EXPECT_EQ(steps, expected);

			const u32* micro = reinterpret_cast<const u32*>(vuRegs[row.unit].microMem);
			EXPECT_EQ(Words(micro, micro + chain.seen.size()), chain.seen);
			const DMACh& ch = Channel(row.unit);
			EXPECT_EQ(ch.madr, chain.madr);
			EXPECT_EQ(ch.tadr, chain.tadr);
			EXPECT_EQ(ch.qwc, 0u);
			EXPECT_FALSE(ch.str());
			EXPECT_TRUE(Reg(DMAC_STAT) & (1u << row.unit)) << "the channel interrupt";
			EXPECT_EQ(VifStatOf(row.unit) & VifStat::FQC1, 0u);
		}
	}

	TEST_F(VifDmaTest, AStallInsideATagsUpperHalfReadsTheTagAgainAndResumesAtItsWord)
	{
		// The first tag's upper half is a NOP and a FLUSHE, which waits while VU0 runs.
		Put(0x1000, TagWords(TAG_END, 1, 0, Code(0x00), Code(0x10)));
		Put(0x1010, {Code(0x07, 0x77), 0, 0, 0});
		VpuStat() |= VUStat::VU0_RUNNING;
		vuRegs[0].cycle = ~0ull >> 1; // far ahead of the EE: the catch-up has nothing to run
		Channel(0).tadr = 0x1000;
		Write32(Chcr(0), CHCR_STR | kChain | kTte);
		RunEvents(3);
		EXPECT_EQ(vif0.resumeWord, 3u);
		EXPECT_EQ(vif0.resumeWordValid, 1u);
		EXPECT_EQ(Channel(0).qwc, 0u) << "the tag is read again";
		EXPECT_EQ(Channel(0).tadr, 0x1000u);
		EXPECT_TRUE(cpuRegs.pendingEvents & (1u << VIF_VU0_FINISH));
		EXPECT_EQ(vifRegRead(0, VifReg::MARK), 0u);

		VpuStat() = 0;
		RunEvents();
		EXPECT_EQ(vifRegRead(0, VifReg::MARK), 0x77u) << "the block after the tag went through";
		EXPECT_FALSE(Channel(0).str());
		EXPECT_EQ(vif0.waitForVu, 0u);
		EXPECT_FALSE(VifStatOf(0) & VifStat::VEW);
	}

	// ---- stalls -------------------------------------------------------------------------------

	TEST_F(VifDmaTest, MscalWhileVu1RunsWaitsThroughItsFinishEventUntilItStops)
	{
		EmuConfig.Speedhacks.vu1Instant = false;
		Put(0x1000, {Code(0x14, 5), Code(0x00), Code(0x00), Code(0x00)});
		VpuStat() |= VUStat::VU1_RUNNING;
		vuRegs[1].cycle = ~0ull >> 1;
		Channel(1).madr = 0x1000;
		Channel(1).qwc = 1;
		Write32(Chcr(1), CHCR_STR | kDir);
		const std::vector<Step> waiting = RunEvents(5);
		EXPECT_EQ(waiting,
			(std::vector<Step>{
				{DMAC_VIF1, 4}, {DMAC_VIF1, 1}, {VIF_VU1_FINISH, 16}, {VIF_VU1_FINISH, 128}, {VIF_VU1_FINISH, 128}}));
		EXPECT_TRUE(VifStatOf(1) & VifStat::VEW);
		EXPECT_TRUE(s_vu1.starts.empty());

		VpuStat() = 0;
		RunEvents();
		EXPECT_EQ(s_vu1.starts, (std::vector<u32>{5 * 8}));
		EXPECT_FALSE(VifStatOf(1) & VifStat::VEW);
		EXPECT_FALSE(Channel(1).str());
	}

	// The FIFO windows with the channel stopped: a command that waits keeps the rest of its quadword
	// and what is written behind it; the VU's finish event ends the wait and the words go on in order.
	TEST_F(VifDmaTest, AFifoQuadwordThatWaitsKeepsItsOtherWordsUntilTheVuStops)
	{
		EmuConfig.Speedhacks.vu1Instant = false;
		for (const int unit : {0, 1})
		{
			SCOPED_TRACE(testing::Message() << "VIF" << unit);
			SetUp();
			const u32 running = unit ? VUStat::VU1_RUNNING : VUStat::VU0_RUNNING;
			RecordingVU& vu = unit ? s_vu1 : s_vu0;
			auto write = [&](const Words& w) { WriteFifo(unit, w); };
			VpuStat() |= running;
			vuRegs[unit].cycle = ~0ull >> 1;
			write({Code(0x10), Code(0x14, 5), Code(0x07, 0x1234), Code(0x00)}); // FLUSHE, MSCAL, MARK, NOP
			write({Code(0x14, 9), Code(0x07, 0x5678), Code(0x00), Code(0x00)}); // MSCAL, MARK
			EXPECT_TRUE(vu.starts.empty());
			EXPECT_EQ(vifRegRead(unit, VifReg::MARK), 0u);
			EXPECT_TRUE(cpuRegs.pendingEvents & (1u << (unit ? VIF_VU1_FINISH : VIF_VU0_FINISH)))
				<< "the wait ends through the finish event";
			RunEvents(3);
			EXPECT_TRUE(vu.starts.empty()) << "the VU still runs";

			VpuStat() &= ~running;
			RunEvents(1);
			EXPECT_EQ(vu.starts, (std::vector<u32>{5 * 8})) << "MSCAL takes its own word as the address";
			EXPECT_EQ(vifRegRead(unit, VifReg::MARK), 0x1234u);
			ASSERT_TRUE(VpuStat() & running) << "the started program runs";
			EXPECT_EQ(GetVif(unit).command, 0x14u) << "the second MSCAL waits for it in turn";

			// A quadword written meanwhile goes behind the held words.
			write({Code(0x07, 0x9ABC), Code(0x00), Code(0x00), Code(0x00)});
			EXPECT_EQ(vifRegRead(unit, VifReg::MARK), 0x1234u);
			VpuStat() &= ~running;
			RunEvents();
			EXPECT_EQ(vu.starts, (std::vector<u32>{5 * 8, 9 * 8}));
			EXPECT_EQ(vifRegRead(unit, VifReg::MARK), 0x9ABCu) << "both marks behind it, in order";
			EXPECT_EQ(GetVif(unit).command, 0u);
			EXPECT_FALSE(GetVif(unit).resumeWordValid);
		}
	}

	TEST_F(VifDmaTest, DirectWordsTheGifCannotTakeThroughTheFifoAreSentLater)
	{
		auto write = [](const Words& w) { WriteFifo(1, w); };
		const Gif_Path& path2 = gifUnit.gifPath[GIF_PATH_2];
		SetReg(GIF_STAT, 1u << GIF_STAT_APATH_SHIFT);                  // path 1 holds the bus
		write({Code(0x00), Code(0x50, 1), 0x11111111, 0x22222222});    // NOP, DIRECT of one quadword
		write({0x33333333, 0x44444444, Code(0x07, 0x77), Code(0x00)}); // ..., MARK
		EXPECT_EQ(path2.fill, 0u);
		EXPECT_TRUE(VifStatOf(1) & VifStat::VGW);

		SetReg(GIF_STAT, 0);
		write({Code(0x00), Code(0x00), Code(0x00), Code(0x00)});
		ASSERT_EQ(path2.fill, 16u);
		u32 sent[4];
		std::memcpy(sent, path2.bytes, 16);
		EXPECT_EQ(Words(sent, sent + 4), (Words{0x11111111, 0x22222222, 0x33333333, 0x44444444}));
		EXPECT_EQ(vifRegRead(1, VifReg::MARK), 0x77u);
	}

	// With the channel stopped no DMA step raises a command's interrupt: the FIFO feed does as the
	// packet ends, and a unit that halts on it holds what is written until FBRST.STC.
	TEST_F(VifDmaTest, AnInterruptBitThroughTheFifoRaisesTheLineAndHoldsTheRestUntilStallCancel)
	{
		struct Row
		{
			const char* what;
			int unit;
			u32 cmd;
			bool hack;
			bool halts;
			bool vis;
		};
		const Row rows[] = {
			{"VIF0 STCYCL", 0, 0x01, false, true, true},
			{"VIF1 STCYCL", 1, 0x01, false, true, true},
			{"VIF1 STCYCL with the stall fix", 1, 0x01, true, false, true},
			{"VIF1 MARK", 1, 0x07, false, false, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			EmuConfig.Gamefixes.VIF1StallHack = row.hack;
			WriteFifo(row.unit, {Code(0x80 | row.cmd, 0x0101), Code(0x05, 3), 0, 0});
			const u32 stat = VifStatOf(row.unit);
			EXPECT_TRUE(Reg(INTC_STAT) & (1u << (row.unit ? 5 : 4)));
			EXPECT_TRUE(stat & VifStat::INT);
			EXPECT_EQ((stat & VifStat::VIS) != 0, row.vis);
			EXPECT_EQ(GetVif(row.unit).irqPending, 0u);
			WriteFifo(row.unit, {Code(0x07, 0x4242), 0, 0, 0});
			if (!row.halts)
			{
				EXPECT_EQ(vifRegRead(row.unit, VifReg::MODE), 3u);
				EXPECT_EQ(vifRegRead(row.unit, VifReg::MARK), 0x4242u);
				continue;
			}
			EXPECT_EQ(stat & VifStat::VPS, 2u);
			EXPECT_EQ(vifRegRead(row.unit, VifReg::MODE), 0u) << "the command behind the interrupt waits";
			EXPECT_EQ(vifRegRead(row.unit, VifReg::MARK), 0u) << "and so does the quadword written behind it";
			Write32(vifBase(row.unit) + VifReg::FBRST, VifFbrst::STC);
			EXPECT_EQ(vifRegRead(row.unit, VifReg::MODE), 3u);
			EXPECT_EQ(vifRegRead(row.unit, VifReg::MARK), 0x4242u);
			EXPECT_FALSE(VifStatOf(row.unit) & (VifStat::HALTED | VifStat::INT));
			EXPECT_EQ(g_vifFifo[row.unit].qwc, 0u);
		}
	}

	TEST_F(VifDmaTest, Vif1WaitsForTheGifAndGoesOnWhenThePathsAreFree)
	{
		struct Row
		{
			const char* what;
			Words block;
			u32 busy_apath;
		};
		const Row rows[] = {
			{"FLUSHA with path 3 busy", {Code(0x13), Code(0x07, 0x55), 0, 0}, 3},
			{"DIRECT while path 1 has the bus", {Code(0x50, 1), 0, 0, 0, 0, Code(0x07, 0x55), 0, 0}, 1},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			Put(0x1000, row.block);
			SetReg(GIF_STAT, row.busy_apath << GIF_STAT_APATH_SHIFT);
			Channel(1).madr = 0x1000;
			Channel(1).qwc = static_cast<u32>(row.block.size() / 4);
			Write32(Chcr(1), CHCR_STR | kDir);
			RunEvents(4);
			EXPECT_TRUE(VifStatOf(1) & VifStat::VGW);
			EXPECT_EQ(vifRegRead(1, VifReg::MARK), 0u);
			EXPECT_TRUE(Channel(1).str());

			SetReg(GIF_STAT, 0);
			CPU_INT(DMAC_VIF1, 1); // as the GIF does when the path frees
			RunEvents();
			EXPECT_EQ(vifRegRead(1, VifReg::MARK), 0x55u);
			EXPECT_FALSE(VifStatOf(1) & VifStat::VGW);
			EXPECT_FALSE(Channel(1).str());
		}
		EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].fill, 16u) << "the DIRECT data went to path 2 once the bus was free";
	}

	TEST_F(VifDmaTest, AnInterruptBitRaisesTheUnitsLineAndHaltsUntilStallCancel)
	{
		struct Row
		{
			const char* what;
			int unit;
			u32 cmd;
			bool hack;
			bool halts;
			bool vis;
		};
		const Row rows[] = {
			{"VIF0 STCYCL", 0, 0x01, false, true, true},
			{"VIF1 STCYCL", 1, 0x01, false, true, true},
			{"VIF1 STCYCL with the stall fix", 1, 0x01, true, false, true},
			{"VIF1 MARK", 1, 0x07, false, false, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			EmuConfig.Gamefixes.VIF1StallHack = row.hack;
			Put(0x1000, {Code(0x80 | row.cmd, 0x0101), Code(0x05, 3), 0, 0});
			Channel(row.unit).madr = 0x1000;
			Channel(row.unit).qwc = 1;
			Write32(Chcr(row.unit), CHCR_STR | (row.unit ? kDir : 0));
			RunEvents();
			const u32 stat = VifStatOf(row.unit);
			EXPECT_TRUE(Reg(INTC_STAT) & (1u << (row.unit ? 5 : 4)));
			EXPECT_TRUE(stat & VifStat::INT);
			EXPECT_EQ((stat & VifStat::VIS) != 0, row.vis);
			EXPECT_EQ(Channel(row.unit).str(), row.halts);
			if (!row.halts)
			{
				EXPECT_EQ(vifRegRead(row.unit, VifReg::MODE), 3u);
				continue;
			}
			EXPECT_EQ(stat & VifStat::VPS, 2u);
			EXPECT_EQ(vifRegRead(row.unit, VifReg::MODE), 0u);
			Write32(vifBase(row.unit) + VifReg::FBRST, VifFbrst::STC);
			RunEvents();
			EXPECT_EQ(vifRegRead(row.unit, VifReg::MODE), 3u) << "the rest of the block after STC";
			EXPECT_FALSE(Channel(row.unit).str());
			EXPECT_FALSE(VifStatOf(row.unit) & (VifStat::HALTED | VifStat::INT));
		}
	}

	// The interrupt of a block's last command still raises the line, but with nothing left to send the
	// transfer ends instead of halting.
	TEST_F(VifDmaTest, AnInterruptOnABlocksLastCommandEndsTheTransfer)
	{
		for (int unit : {0, 1})
		{
			SCOPED_TRACE(testing::Message() << "VIF" << unit);
			SetUp();
			Put(0x1000, {Code(0x00), Code(0x00), Code(0x00), Code(0x81, 0x0101)});
			Channel(unit).madr = 0x1000;
			Channel(unit).qwc = 1;
			Write32(Chcr(unit), CHCR_STR | (unit ? kDir : 0));
			RunEvents();
			EXPECT_TRUE(Reg(INTC_STAT) & (1u << (unit ? 5 : 4)));
			EXPECT_TRUE(VifStatOf(unit) & VifStat::VIS);
			EXPECT_NE(VifStatOf(unit) & VifStat::VPS, 2u);
			EXPECT_FALSE(Channel(unit).str());
			EXPECT_TRUE(Reg(DMAC_STAT) & (1u << unit)) << "the channel interrupt";
		}
	}

	// DIRECT that path 2 may not take yet is tried again 128 cycles later, as a normal transfer and as
	// the MFIFO drain.
	TEST_F(VifDmaTest, ABlockedDirectIsRetriedAfter128Cycles)
	{
		const Words block = {Code(0x50, 1), 0, 0, 0, 0, Code(0x07, 0x55), 0, 0};
		for (bool mfifo : {false, true})
		{
			SCOPED_TRACE(mfifo ? "MFIFO" : "normal");
			SetUp();
			SetReg(GIF_STAT, 1u << GIF_STAT_APATH_SHIFT); // path 1 has the bus
			if (mfifo)
			{
				SetReg(DMAC_CTRL, DMAC_CTRL_DMAE | (MFD_VIF1 << 2));
				SetReg(DMAC_RBOR, 0x10000);
				SetReg(DMAC_RBSR, 0xFF0);
				Put(0x10000, TagWords(TAG_CNT, 2, 0));
				Put(0x10010, block);
				dmacCh(DMAC_CH_FROM_SPR).madr = 0x10030;
				Channel(1).tadr = 0x10000;
				Write32(Chcr(1), CHCR_STR | kChain | kDir);
			}
			else
			{
				Put(0x1000, block);
				Channel(1).madr = 0x1000;
				Channel(1).qwc = 2;
				Write32(Chcr(1), CHCR_STR | kDir);
			}
			const std::vector<Step> steps = RunEvents(4);
			EXPECT_EQ(steps.back(), (Step{mfifo ? DMAC_MFIFO_VIF : DMAC_VIF1, 128}));
			EXPECT_EQ(vifRegRead(1, VifReg::MARK), 0u);
			EXPECT_TRUE(Channel(1).str());
		}
	}

	// A block that runs past the end of the scratchpad or of main RAM goes on where dmaGetAddr puts
	// the next address: the scratchpad's start, the zero area past RAM. Nothing of the memories
	// beside them (the ROM behind the scratchpad, RAM beyond the exposed 32 MiB) reaches the unit.
	TEST_F(VifDmaTest, ABlockPastTheEndOfItsMemoryGoesOnWhereTheNextAddressResolves)
	{
		struct Row
		{
			const char* what;
			int unit;
			u32 madr;
			u8* first;  // where the block's first quadword lies
			u8* second; // where its second one is read, null for the zero area
			u8* beside; // the host memory right after the first quadword
		};
		SetUp();
		const Row rows[] = {
			{"VIF1 at the scratchpad's end", 1, 0x80003FF0, eeMem->Scratch + 0x3FF0, eeMem->Scratch, eeMem->ROM},
			{"VIF0 at the scratchpad's end", 0, 0x80003FF0, eeMem->Scratch + 0x3FF0, eeMem->Scratch, eeMem->ROM},
			{"VIF1 at the end of RAM", 1, Ps2MemSize::ExposedRam - 16, eeMem->Main + Ps2MemSize::ExposedRam - 16, nullptr,
				eeMem->Main + Ps2MemSize::ExposedRam},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			// An upload of six words over both quadwords, then a MARK.
			const Words first = {Code(0x4A, 0, 3), 1, 2, 3};
			const Words second = {4, 5, 6, Code(0x07, 0x77)};
			const Words bad = {0xBAD0, 0xBAD1, 0xBAD2, 0xBAD3};
			std::memcpy(row.beside, bad.data(), 16);
			std::memcpy(row.first, first.data(), 16);
			if (row.second)
				std::memcpy(row.second, second.data(), 16);
			Channel(row.unit).madr = row.madr;
			Channel(row.unit).qwc = 2;
			Write32(Chcr(row.unit), CHCR_STR | (row.unit ? kDir : 0));
			RunEvents();
			const u32* micro = reinterpret_cast<const u32*>(vuRegs[row.unit].microMem);
			EXPECT_EQ(Words(micro, micro + 6), row.second ? (Words{1, 2, 3, 4, 5, 6}) : (Words{1, 2, 3, 0, 0, 0}));
			EXPECT_EQ(vifRegRead(row.unit, VifReg::MARK), row.second ? 0x77u : 0u);
			EXPECT_EQ(Channel(row.unit).madr, row.madr + 32);
			EXPECT_EQ(Channel(row.unit).qwc, 0u);
			EXPECT_FALSE(Channel(row.unit).str());
		}
	}

	// Stall control names only chain transfers' refs tags: a normal VIF1 transfer under it says so
	// once and runs as it would without.
	TEST_F(VifDmaTest, StallControlOnANormalVif1TransferIsReportedOnceAndItRunsNormally)
	{
		constexpr const char* kLine = "DMA Stall Control on VIF1 normal not implemented";
		struct Row
		{
			const char* what;
			u32 std_channel;
			u32 chcr;
			size_t lines;
		};
		const Row rows[] = {
			{"normal with VIF1 as the stall drain", 1, kDir, 1},
			{"normal with another stall drain", 2, kDir, 0},
			{"chain with VIF1 as the stall drain", 1, kDir | kChain, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			const auto out = quorel::testing::RunWithLog(
				[&]
				{
					SetUp();
					SetReg(DMAC_CTRL, DMAC_CTRL_DMAE | (row.std_channel << 6));
					SetReg(DMAC_STADR, 0x1000); // behind the block: a stall would hold it
					Put(0x2000, {Code(0x07, 0x66), Code(0x05, 2), 0, 0});
					Put(0x1800, TagWords(TAG_END, 1, 0));
					Put(0x1810, {Code(0x07, 0x66), Code(0x05, 2), 0, 0});
					Channel(1).madr = row.chcr & kChain ? 0 : 0x2000;
					Channel(1).tadr = 0x1800;
					Channel(1).qwc = row.chcr & kChain ? 0 : 1;
					Write32(Chcr(1), CHCR_STR | row.chcr);
					RunEvents();
					const bool ran = vifRegRead(1, VifReg::MARK) == 0x66 && vifRegRead(1, VifReg::MODE) == 2 &&
						!Channel(1).str() && (Reg(DMAC_STAT) & (1u << DMAC_CH_VIF1));
					return ran ? 0 : 1;
				});
			EXPECT_EQ(out.exitCode, 0) << "the transfer ran to its end\n" << out.output;
			size_t lines = 0;
			for (size_t at = out.output.find(kLine); at != std::string::npos; at = out.output.find(kLine, at + 1))
				lines++;
			EXPECT_EQ(lines, row.lines) << out.output;
		}
	}

	// Stall control on a chain: a refs block that would pass the address the stall source has reached
	// raises the stall interrupt and waits, its tag unread; other tags, another stall drain or a block
	// ending at that address go on.
	TEST_F(VifDmaTest, ARefsBlockPastTheStallAddressWaitsWithTheStallInterrupt)
	{
		constexpr u32 kSis = 1u << 13;
		struct Row
		{
			const char* what;
			u32 id;
			u32 std_channel;
			u32 stadr;
			bool stalls;
		};
		const Row rows[] = {
			{"refs past the stall address", TAG_REFS, 1, 0x2008, true},
			{"refs ending at the stall address", TAG_REFS, 1, 0x2010, false},
			{"ref past the stall address", TAG_REF, 1, 0x2008, false},
			{"refs with another stall drain", TAG_REFS, 2, 0x2008, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			SetReg(DMAC_CTRL, DMAC_CTRL_DMAE | (row.std_channel << 6));
			SetReg(DMAC_STADR, row.stadr);
			Put(0x1000, TagWords(row.id, 1, 0x2000));
			Put(0x1010, TagWords(TAG_END, 0, 0));
			Put(0x2000, {Code(0x07, 0x66), 0, 0, 0});
			Channel(1).tadr = 0x1000;
			Write32(Chcr(1), CHCR_STR | kChain | kDir);
			RunEvents(4);
			EXPECT_EQ((Reg(DMAC_STAT) & kSis) != 0, row.stalls);
			EXPECT_EQ(vifRegRead(1, VifReg::MARK), row.stalls ? 0u : 0x66u);
			EXPECT_EQ(Channel(1).str(), row.stalls);
			if (!row.stalls)
				continue;
			EXPECT_EQ(Channel(1).tadr, 0x1000u) << "the tag is read again";
			EXPECT_TRUE(cpuRegs.dmaStallMask & (1u << DMAC_VIF1));

			SetReg(DMAC_STADR, 0x2010); // the stall source moved on
			RunEvents();
			EXPECT_EQ(vifRegRead(1, VifReg::MARK), 0x66u);
			EXPECT_FALSE(Channel(1).str());
			EXPECT_TRUE(Reg(DMAC_STAT) & (1u << DMAC_CH_VIF1));
		}
	}

	// ---- MFIFO ----------------------------------------------------------------------------------

	constexpr u32 kRing = 0x10000;
	constexpr u32 kRingMask = 0xFF0; // 4 KiB

	void SetUpRing(u32 base = kRing)
	{
		SetReg(DMAC_CTRL, DMAC_CTRL_DMAE | (MFD_VIF1 << 2));
		SetReg(DMAC_RBOR, base);
		SetReg(DMAC_RBSR, kRingMask);
	}

	TEST_F(VifDmaTest, MfifoDataCrossingTheRingsEndComesInTwoPartsTheSecondFromTheRingsStart)
	{
		SetUpRing();
		// A cnt tag in the ring's last quadword but one: its three quadwords pass the end.
		Put(kRing + 0xFE0, TagWords(TAG_CNT, 3, 0));
		Put(kRing + 0xFF0, {Code(0x4A, 0, 8), 1, 2, 3});
		Put(kRing, {4, 5, 6, 7, 8, 9, 10, 11});
		Put(kRing + 0x1000, {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD}); // past the ring: never read
		dmacCh(DMAC_CH_FROM_SPR).madr = kRing + 0x20;          // the fill pointer
		Channel(1).tadr = kRing + 0xFE0;
		Write32(Chcr(1), CHCR_STR | kChain | kDir);
		RunEvents(4);
		const u32* micro = reinterpret_cast<const u32*>(vuRegs[1].microMem);
		EXPECT_EQ(Words(micro, micro + 11), (Words{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
		EXPECT_EQ(Channel(1).madr, kRing + 0x20);
		EXPECT_EQ(Channel(1).tadr, kRing + 0x20);
		EXPECT_EQ(Channel(1).qwc, 0u);

		// The ring ran dry: the drain says so and waits.
		RunEvents(4);
		EXPECT_TRUE(vif1.dmaFlags & 0x10);
		EXPECT_TRUE(Reg(DMAC_STAT) & DMAC_STAT_MEIS);
		EXPECT_FALSE(cpuRegs.pendingEvents & (1u << DMAC_MFIFO_VIF));
		EXPECT_TRUE(Channel(1).str());

		// Refilled with an end tag: the scratchpad channel's resume lets it finish.
		Put(kRing + 0x20, TagWords(TAG_END, 0, 0));
		dmacCh(DMAC_CH_FROM_SPR).madr = kRing + 0x30;
		hwMFIFOResume();
		RunEvents();
		EXPECT_FALSE(Channel(1).str());
		EXPECT_TRUE(Reg(DMAC_STAT) & (1u << DMAC_CH_VIF1));
		EXPECT_FALSE(vif1.dmaFlags & 0x10);
	}

	// A tag in the ring's last quadword: the data that follows it lies at the ring's start, not in the
	// memory past the ring.
	TEST_F(VifDmaTest, DataAfterATagInTheRingsLastQuadwordComesFromTheRingsStart)
	{
		SetUpRing();
		Put(kRing + 0xFF0, TagWords(TAG_CNT, 1, 0));
		Put(kRing, {Code(0x07, 0x44), Code(0x05, 1), 0, 0});
		Put(kRing + 0x1000, {Code(0x07, 0xBAD), Code(0x05, 2), 0, 0}); // past the ring
		dmacCh(DMAC_CH_FROM_SPR).madr = kRing + 0x10;                  // the fill pointer, wrapped past the tag's data
		Channel(1).tadr = kRing + 0xFF0;
		Write32(Chcr(1), CHCR_STR | kChain | kDir);
		// The start, the tag with its block (2), the empty ring (4), then the wait for the refill.
		EXPECT_EQ(RunEvents(), (std::vector<Step>{{DMAC_VIF1, 4}, {DMAC_MFIFO_VIF, 2}, {DMAC_MFIFO_VIF, 4}}));
		EXPECT_TRUE(vif1.dmaFlags & 0x10);
		EXPECT_EQ(vifRegRead(1, VifReg::MARK), 0x44u);
		EXPECT_EQ(vifRegRead(1, VifReg::MODE), 1u);
		EXPECT_EQ(Channel(1).madr, kRing + 0x10);
		EXPECT_EQ(Channel(1).tadr, kRing + 0x10);
		EXPECT_EQ(Channel(1).qwc, 0u);
	}

	// With the fill pointer wrapped back to the ring's start, everything up to the ring's end is there:
	// the block goes in one step.
	TEST_F(VifDmaTest, ABlockUpToTheRingsEndGoesInOneStepWhenTheFillPointerHasWrapped)
	{
		SetUpRing();
		Put(kRing + 0xFD0, TagWords(TAG_CNT, 2, 0));
		Put(kRing + 0xFE0, {Code(0x00), Code(0x00), Code(0x00), Code(0x00)});
		Put(kRing + 0xFF0, {Code(0x07, 0x33), Code(0x00), Code(0x00), Code(0x00)});
		dmacCh(DMAC_CH_FROM_SPR).madr = kRing;
		Channel(1).tadr = kRing + 0xFD0;
		Write32(Chcr(1), CHCR_STR | kChain | kDir);
		RunEvents(1);
		EXPECT_EQ(vifRegRead(1, VifReg::MARK), 0x33u);
		EXPECT_EQ(Channel(1).qwc, 0u);
		EXPECT_EQ(Channel(1).madr, kRing);
	}

	TEST_F(VifDmaTest, ARingTagThatIsNotMemoryIsABusErrorAndReadsNothing)
	{
		constexpr u32 kNotMemory = 0x10008000; // the DMA controller's own registers
		SetUpRing(kNotMemory);
		dmacCh(DMAC_CH_FROM_SPR).madr = kNotMemory + 0x20;
		Channel(1).tadr = kNotMemory;
		Channel(1).qwc = 0;
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				Write32(0x10009000, CHCR_STR | kChain | kDir);
				RunEvents(3);
				return 0;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("Vif1 Tag BUSERR"), std::string::npos) << out.output;

		Write32(Chcr(1), CHCR_STR | kChain | kDir);
		RunEvents(3);
		EXPECT_TRUE(Reg(DMAC_STAT) & DMAC_STAT_BEIS);
		EXPECT_EQ(Channel(1).qwc, 0u);
		EXPECT_FALSE(vif1.dmaFlags & 1) << "no data follows a tag that was not read";
	}

	// A tag that is not memory is a bus error that stops the channel, in a chain and in the ring: a
	// step that read it again at once would hold the EE's event loop for good.
	TEST_F(VifDmaTest, ATagThatIsNotMemoryStopsTheChannel)
	{
		constexpr u32 kNotMemory = 0x10008000; // the DMA controller's own registers
		struct Row
		{
			const char* what;
			int unit;
			bool mfifo;
		};
		for (const Row row : {Row{"VIF0 chain", 0, false}, Row{"VIF1 chain", 1, false}, Row{"VIF1 MFIFO", 1, true}})
		{
			SCOPED_TRACE(row.what);
			SetUp();
			if (row.mfifo)
			{
				SetUpRing(kNotMemory);
				dmacCh(DMAC_CH_FROM_SPR).madr = kNotMemory + 0x20;
			}
			Channel(row.unit).tadr = kNotMemory;
			Write32(Chcr(row.unit), CHCR_STR | kChain | (row.unit ? kDir : 0));
			const u32 event = row.unit ? DMAC_VIF1 : DMAC_VIF0;
			EXPECT_EQ(RunEvents(8), (std::vector<Step>{{event, 4}})) << "the tag is read once";
			EXPECT_TRUE(Reg(DMAC_STAT) & DMAC_STAT_BEIS);
			EXPECT_FALSE(Channel(row.unit).str());
			EXPECT_FALSE(cpuRegs.dmaStallMask & ((1u << event) | (1u << DMAC_MFIFO_VIF)));
		}
	}

	// ---- VIF1 to memory -------------------------------------------------------------------------

	// Stands in for the GS thread's download: byte n of the download is n * 7 + 1, over every read.
	u32 s_download_pos = 0;
	void PatternDownload(u8* mem, u32 qwc)
	{
		for (u32 i = 0; i < qwc * 16; i++)
			mem[i] = static_cast<u8>((s_download_pos++) * 7 + 1);
	}
	std::vector<u8> Pattern(u32 from, u32 bytes)
	{
		std::vector<u8> out(bytes);
		for (u32 i = 0; i < bytes; i++)
			out[i] = static_cast<u8>((from + i) * 7 + 1);
		return out;
	}

	class VifReadBackTest : public VifDmaTest
	{
	protected:
		void SetUp() override
		{
			VifDmaTest::SetUp();
			s_download_pos = 0;
			ZADA::Internal::SetFIFOReadHook(PatternDownload);
		}
		void TearDown() override
		{
			ZADA::Internal::SetFIFOReadHook(nullptr);
			VifDmaTest::TearDown();
		}
	};

	TEST_F(VifReadBackTest, AReadBackTakesWhatTheGsDownloadHoldsAndCountsTheRestInFqc)
	{
		struct Row
		{
			u32 qwc, download;
			u32 qwc_after, download_after, fqc_after;
		};
		for (const Row row : {Row{8, 20, 0, 12, 12}, Row{8, 40, 0, 32, 16}, Row{8, 5, 3, 0, 0}})
		{
			SCOPED_TRACE(testing::Message() << "QWC " << row.qwc << " download " << row.download);
			SetUp();
			std::memset(eeMem->Main + 0x3000, 0xEE, 16 * (row.qwc + 1));
			vif1.gsDownloadQwc = row.download;
			SetReg(VIF1_STAT, VifStat::FDR);
			Channel(1).madr = 0x3000;
			Channel(1).qwc = row.qwc;
			Write32(Chcr(1), CHCR_STR); // DIR 0: VIF1 to memory
			EXPECT_EQ(vif1.dmaMode, 0u);
			RunEvents(2);
			const u32 moved = std::min(row.qwc, row.download);
			EXPECT_EQ(Channel(1).qwc, row.qwc_after);
			EXPECT_EQ(vif1.gsDownloadQwc, row.download_after);
			EXPECT_EQ((VifStatOf(1) & VifStat::FQC1) >> VifStat::FQC_SHIFT, row.fqc_after);
			EXPECT_EQ(Channel(1).madr, 0x3000 + 16 * moved);
			EXPECT_EQ(std::vector<u8>(eeMem->Main + 0x3000, eeMem->Main + 0x3000 + 16 * moved), Pattern(0, 16 * moved));
			EXPECT_EQ(eeMem->Main[0x3000 + 16 * moved], 0xEE) << "nothing past the quadwords read";
		}
	}

	// A read-back step costs 2 cycles a quadword; the end of the transfer frees the GIF's output path
	// once no more than 16 quadwords of the download are left.
	TEST_F(VifReadBackTest, AReadBackCostsTwoCyclesAQuadwordAndItsEndFreesTheOutputPath)
	{
		struct Row
		{
			u32 download;
			s32 cycles;
			bool oph_after;
		};
		for (const Row row : {Row{20, 16, false}, Row{40, 16, true}, Row{5, 10, false}})
		{
			SCOPED_TRACE(testing::Message() << "download " << row.download);
			SetUp();
			vif1.gsDownloadQwc = row.download;
			SetReg(GIF_STAT, GIF_STAT_OPH);
			SetReg(VIF1_STAT, VifStat::FDR);
			Channel(1).madr = 0x3000;
			Channel(1).qwc = 8;
			Write32(Chcr(1), CHCR_STR);
			EXPECT_EQ(RunEvents(), (std::vector<Step>{{DMAC_VIF1, 4}, {DMAC_VIF1, row.cycles}}));
			EXPECT_FALSE(Channel(1).str());
			EXPECT_EQ((Reg(GIF_STAT) & GIF_STAT_OPH) != 0, row.oph_after);
		}
	}

	// The download goes on where the next address resolves, never into the memory beside the block.
	TEST_F(VifReadBackTest, AReadBackPastTheEndOfItsMemoryGoesOnWhereTheNextAddressResolves)
	{
		struct Row
		{
			const char* what;
			u32 madr;
			u8* first;
			u8* second;
			u8* beside;
		};
		SetUp();
		const Row rows[] = {
			{"the scratchpad's end", 0x80003FF0, eeMem->Scratch + 0x3FF0, eeMem->Scratch, eeMem->ROM},
			{"the end of RAM", Ps2MemSize::ExposedRam - 16, eeMem->Main + Ps2MemSize::ExposedRam - 16, eeMem->ZeroWrite,
				eeMem->Main + Ps2MemSize::ExposedRam},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			std::memset(row.beside, 0xEE, 16);
			vif1.gsDownloadQwc = 20;
			SetReg(VIF1_STAT, VifStat::FDR);
			Channel(1).madr = row.madr;
			Channel(1).qwc = 2;
			Write32(Chcr(1), CHCR_STR);
			RunEvents(2);
			EXPECT_EQ(std::vector<u8>(row.first, row.first + 16), Pattern(0, 16));
			EXPECT_EQ(std::vector<u8>(row.second, row.second + 16), Pattern(16, 16));
			EXPECT_EQ(std::vector<u8>(row.beside, row.beside + 16), std::vector<u8>(16, 0xEE));
			EXPECT_EQ(vif1.gsDownloadQwc, 18u);
			EXPECT_EQ(Channel(1).madr, row.madr + 32);
		}
	}
} // namespace
