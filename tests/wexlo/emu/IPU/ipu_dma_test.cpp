// The IPU's DMA channels over chains and buffers in EE RAM, started through the channel registers
// and stepped by the EE's event test: the to-IPU channel parking on a full FIFO and resuming when
// the reader runs low, its tag costs and its end; the from-IPU channel draining the output FIFO
// into RAM, its start with QWC 0x10000, and a destination that maps to nothing.
#include "tests/wexlo/emu/IPU/IpuTestSupport.h"

#include <gtest/gtest.h>

using namespace HwTest;
using namespace IpuTest;

namespace
{
	constexpr u32 kChain = 0x00010000;
	constexpr u32 kData = 0x00020000;
	constexpr u32 kOut = 0x00030000;

	class IpuDmaTest : public testing::Test
	{
	protected:
		void SetUp() override { ResetIpuMachine(); }
	};

	void StartToIpu(u32 tadr)
	{
		Write32(kToIpuTadr, tadr);
		Write32(kToIpuQwc, 0);
		Write32(kToIpuChcr, CHCR_STR | kChainMode);
	}

	TEST_F(IpuDmaTest, AChainParksOnAFullFifoResumesWhenTheReaderRunsLowAndEndsWithItsInterrupt)
	{
		// CNT with 10 quadwords of data behind it, REF to 3 more elsewhere, END with 2 behind it.
		u32 n = 0;
		PokeTag(kChain, TAG_CNT, 10, 0);
		for (u32 i = 0; i < 10; i++)
			PokeQuad(kChain + 16 + 16 * i, Numbered(n++));
		PokeTag(kChain + 176, TAG_REF, 3, kData);
		for (u32 i = 0; i < 3; i++)
			PokeQuad(kData + 16 * i, Numbered(n++));
		PokeTag(kChain + 192, TAG_END, 2, 0);
		for (u32 i = 0; i < 2; i++)
			PokeQuad(kChain + 208 + 16 * i, Numbered(n++));

		StartToIpu(kChain);
		// Nothing asked for data yet: the channel parks at once.
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_TO_IPU], IPU1_PARKED);
		EXPECT_TRUE(Stalled(DMAC_TO_IPU));
		EXPECT_FALSE(Pending(DMAC_TO_IPU));

		// The reader finds the FIFO empty: the channel is woken, fills the FIFO and parks again.
		u32 word = 0;
		EXPECT_FALSE(g_BP.Peek(32, word));
		EXPECT_TRUE(Pending(DMAC_TO_IPU));
		_cpuEventTest_Shared();
		EXPECT_EQ(g_BP.IFC, 8u);
		EXPECT_EQ(dmacCh(DMAC_CH_TO_IPU).qwc, 2u);
		EXPECT_EQ(dmacCh(DMAC_CH_TO_IPU).madr, kChain + 16 + 8 * 16);
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_TO_IPU], IPU1_PARKED);
		EXPECT_TRUE(Stalled(DMAC_TO_IPU));
		EXPECT_FALSE(Pending(DMAC_TO_IPU));
		EXPECT_FALSE(IPUCoreStatus.waiting_on_input) << "the data's arrival resumes the worker";
		EXPECT_TRUE(Pending(IPU_PROCESS));
		EXPECT_EQ(cpuRegs.eventDelay[IPU_PROCESS], 8 * 2);

		// The reader drains the stream: every word arrives once, in order.
		std::vector<u32> words;
		for (int round = 0; round < 100 && dmacCh(DMAC_CH_TO_IPU).str(); round++)
		{
			while (g_BP.Peek(32, word))
			{
				words.push_back(word);
				g_BP.Advance(32);
			}
			RunIpuEvents();
		}
		while (g_BP.Peek(32, word))
		{
			words.push_back(word);
			g_BP.Advance(32);
		}
		ASSERT_EQ(words.size(), 4u * n);
		for (u32 i = 0; i < words.size(); i++)
		{
			// Each little-endian word reads back big-endian from the bit stream.
			ASSERT_EQ(words[i], __builtin_bswap32(i)) << i;
		}
		EXPECT_FALSE(dmacCh(DMAC_CH_TO_IPU).str());
		EXPECT_EQ(Reg(DMAC_STAT) & (1u << DMAC_CH_TO_IPU), 1u << DMAC_CH_TO_IPU);
		EXPECT_FALSE(Stalled(DMAC_TO_IPU));
		EXPECT_EQ(dmacCh(DMAC_CH_TO_IPU).tadr, kChain + 192) << "an END tag leaves TADR at itself";
	}

	TEST_F(IpuDmaTest, AnEmptyTagThatIsNotTheLastReadsTheNextTenCyclesLater)
	{
		PokeTag(kChain, TAG_NEXT, 0, kChain + 0x100);
		PokeTag(kChain + 0x100, TAG_END, 1, 0);
		PokeQuad(kChain + 0x110, Numbered(7));
		ipu_fifo.in.clear(); // asks for data
		StartToIpu(kChain);
		EXPECT_TRUE(Pending(DMAC_TO_IPU));
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_TO_IPU], (4 + 1) * 2);
		EXPECT_EQ(dmacCh(DMAC_CH_TO_IPU).tadr, kChain + 0x100);
		EXPECT_EQ(g_BP.IFC, 0u);
		// The END tag's quadword: moved and finished, the end follows after (max(1, 4) + 1) * 2.
		cpuRegs.cycleCount += 10;
		_cpuEventTest_Shared();
		EXPECT_EQ(g_BP.IFC, 1u);
		EXPECT_TRUE(Pending(DMAC_TO_IPU));
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_TO_IPU], 10);
		RunIpuEvents();
		EXPECT_FALSE(dmacCh(DMAC_CH_TO_IPU).str());
		EXPECT_NE(Reg(DMAC_STAT) & (1u << DMAC_CH_TO_IPU), 0u);
	}

	TEST_F(IpuDmaTest, AStartReadsTheTagStateFromTheChannel)
	{
		// MOD 1 with QWC left: the kept tag ID (and TIE with the tag's IRQ bit) tell whether the
		// chain is finished; other modes move one block and end.
		struct Row
		{
			const char* what;
			u32 chcr_extra;
			u32 qwc;
			bool in_progress, finished;
		};
		const Row rows[] = {
			{"chain, QWC 0", kChainMode, 0, false, false},
			{"chain, CNT", kChainMode | (TAG_CNT << 28), 2, true, false},
			{"chain, REFE", kChainMode | (TAG_REFE << 28), 2, true, true},
			{"chain, END", kChainMode | (TAG_END << 28), 2, true, true},
			{"chain, CNT with TIE and IRQ", kChainMode | (TAG_CNT << 28) | 0x80000080u, 2, true, true},
			{"chain, CNT with IRQ only", kChainMode | (TAG_CNT << 28) | 0x80000000u, 2, true, false},
			{"normal", 0, 2, true, true},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			ResetIpuMachine();
			DMACh& ch = dmacCh(DMAC_CH_TO_IPU);
			ch.qwc = row.qwc;
			ch.madr = kData;
			ch.chcr = CHCR_STR | row.chcr_extra;
			IPUCoreStatus.data_requested = false; // parks before moving anything
			dmaIPU1();
			EXPECT_EQ(IPU1Status.in_progress, row.in_progress);
			EXPECT_EQ(IPU1Status.dma_finished, row.finished);
		}
		// A stopped channel, or one in interleave mode, only marks its event stalled.
		ResetIpuMachine();
		dmacCh(DMAC_CH_TO_IPU).chcr = CHCR_STR | (2u << 2);
		IPUCoreStatus.data_requested = true;
		IPU1dma();
		EXPECT_TRUE(Stalled(DMAC_TO_IPU));
		EXPECT_FALSE(Pending(DMAC_TO_IPU));
		EXPECT_EQ(g_BP.IFC, 0u);
	}

	TEST_F(IpuDmaTest, TheFromIpuChannelDrainsOutputWritesIntoRamAndEndsAtQwcZero)
	{
		Write32(kFromIpuMadr, kOut);
		Write32(kFromIpuQwc, 12);
		Write32(kFromIpuChcr, CHCR_STR);
		EXPECT_TRUE(Stalled(DMAC_FROM_IPU)) << "waits for output";
		EXPECT_TRUE(dmacCh(DMAC_CH_FROM_IPU).str());

		std::vector<u128> quads;
		for (u32 i = 0; i < 16; i++)
			quads.push_back(Numbered(i));
		EXPECT_EQ(ipu_fifo.out.write(reinterpret_cast<const u32*>(quads.data()), 8), 8u);
		EXPECT_TRUE(Pending(DMAC_FROM_IPU));
		RunIpuEvents();
		EXPECT_EQ(ipuRegs().ctrl.OFC(), 0u);
		EXPECT_EQ(dmacCh(DMAC_CH_FROM_IPU).qwc, 4u);
		EXPECT_EQ(dmacCh(DMAC_CH_FROM_IPU).madr, kOut + 8 * 16);
		EXPECT_TRUE(dmacCh(DMAC_CH_FROM_IPU).str());

		// A worker waiting for output room is resumed once the output moved.
		ipuRegs().ctrl.setBUSY(true);
		IPUCoreStatus.waiting_on_output = true;
		EXPECT_EQ(ipu_fifo.out.write(reinterpret_cast<const u32*>(&quads[8]), 6), 6u);
		cpuRegs.cycleCount += 1;
		_cpuEventTest_Shared();
		EXPECT_FALSE(IPUCoreStatus.waiting_on_output);
		EXPECT_TRUE(Pending(IPU_PROCESS));
		EXPECT_EQ(cpuRegs.eventDelay[IPU_PROCESS], 4 * 2);
		EXPECT_EQ(dmacCh(DMAC_CH_FROM_IPU).qwc, 0u);
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_FROM_IPU], 4 * 2) << "the end follows the last move";
		RunIpuEvents();
		EXPECT_FALSE(dmacCh(DMAC_CH_FROM_IPU).str());
		EXPECT_NE(Reg(DMAC_STAT) & (1u << DMAC_CH_FROM_IPU), 0u);
		EXPECT_FALSE(Stalled(DMAC_FROM_IPU));
		EXPECT_EQ(ipuRegs().ctrl.OFC(), 2u) << "what the channel did not ask for stays";
		for (u32 i = 0; i < 12; i++)
		{
			u128 got;
			std::memcpy(&got, eeMem->Main + kOut + 16 * i, 16);
			ASSERT_EQ(Word(got, 0), i * 4) << i;
			ASSERT_EQ(Word(got, 3), i * 4 + 3) << i;
		}
		u128 after;
		std::memcpy(&after, eeMem->Main + kOut + 16 * 12, 16);
		EXPECT_EQ(after.lo | after.hi, 0u);
	}

	TEST_F(IpuDmaTest, AStartWithQwc0x10000AndNoOutputEndsAtOnce)
	{
		Write32(kFromIpuQwc, 0);
		Write32(kFromIpuChcr, CHCR_STR); // normal mode: the controller makes QWC 0x10000
		EXPECT_FALSE(dmacCh(DMAC_CH_FROM_IPU).str());
		EXPECT_EQ(dmacCh(DMAC_CH_FROM_IPU).qwc, 0u);
		EXPECT_NE(Reg(DMAC_STAT) & (1u << DMAC_CH_FROM_IPU), 0u);
	}

	TEST_F(IpuDmaTest, TheStallAddressFollowsTheFromIpuChannelWhenItIsTheStallSource)
	{
		SetReg(DMAC_CTRL, 1 | (3u << 4));
		SetReg(DMAC_STADR, 0x80000000u);
		std::vector<u128> quads(3, Numbered(1));
		ipu_fifo.out.write(reinterpret_cast<const u32*>(quads.data()), 3);
		Write32(kFromIpuMadr, kOut);
		Write32(kFromIpuQwc, 5);
		Write32(kFromIpuChcr, CHCR_STR);
		EXPECT_EQ(Reg(DMAC_STADR), 0x80000000u | (kOut + 3 * 16));
	}

	TEST_F(IpuDmaTest, ADestinationThatMapsToNothingWritesNothingAndStopsTheChannel)
	{
		std::vector<u128> quads(2, Numbered(5));
		ipu_fifo.out.write(reinterpret_cast<const u32*>(quads.data()), 2);
		const std::vector<u8> hw_before(eeHw, eeHw + sizeof(eeHw));
		Write32(kFromIpuMadr, 0x10008000); // the VIF0 channel's registers: no DMA target
		Write32(kFromIpuQwc, 2);
		Write32(kFromIpuChcr, CHCR_STR);
		EXPECT_FALSE(dmacCh(DMAC_CH_FROM_IPU).str());
		EXPECT_EQ(Reg(DMAC_STAT) & ((1u << DMAC_CH_FROM_IPU) | DMAC_STAT_BEIS), (1u << DMAC_CH_FROM_IPU) | DMAC_STAT_BEIS);
		EXPECT_EQ(ipuRegs().ctrl.OFC(), 2u);
		EXPECT_EQ(ipu_fifo.out.read_pos, 0);
		EXPECT_EQ(dmacCh(DMAC_CH_FROM_IPU).qwc, 2u);
		EXPECT_EQ(dmacCh(DMAC_CH_FROM_IPU).madr, 0x10008000u);
		EXPECT_TRUE(std::equal(hw_before.begin() + 0x8000, hw_before.begin() + 0x8100, eeHw + 0x8000));
		EXPECT_FALSE(Pending(DMAC_FROM_IPU));
	}

	TEST_F(IpuDmaTest, AScratchpadSourceWrapsAtItsEnd)
	{
		// Three quadwords from the last one of the scratchpad: one from the end, two from its start.
		const u128 last = Numbered(1), first = Numbered(2), second = Numbered(3);
		std::memcpy(eeMem->Scratch + 0x3FF0, &last, 16);
		std::memcpy(eeMem->Scratch, &first, 16);
		std::memcpy(eeMem->Scratch + 16, &second, 16);
		PokeTag(kChain, TAG_REFE, 3, 0x80003FF0u);
		ipu_fifo.in.clear();
		StartToIpu(kChain);
		RunIpuEvents();
		EXPECT_EQ(g_BP.IFC, 1u) << "the first step stops at the end of the block";
		u128 q;
		ASSERT_EQ(ipu_fifo.in.read(&q), 1);
		EXPECT_EQ(Word(q, 0), 4u);
		RunIpuEvents();
		ASSERT_EQ(g_BP.IFC, 2u);
		ipu_fifo.in.read(&q);
		EXPECT_EQ(Word(q, 0), 8u);
		ipu_fifo.in.read(&q);
		EXPECT_EQ(Word(q, 0), 12u);
		RunIpuEvents();
		EXPECT_FALSE(dmacCh(DMAC_CH_TO_IPU).str());
	}
} // namespace
