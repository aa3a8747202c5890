// The SIF over the machine's memory maps: chains in EE RAM started through the EE's DMA channel
// registers, IOP channels started by their CHCR writes through the IOP's store path, both
// processors' completion events, SIF0's filler words and tag room, SIF1's TTE words, stall control
// and counts, SIF2's word reads and its EE end, and the channels' save-state section.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"
#include "wexlo/SaveState.h"
#include "spu2/Host.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"
#include "wexlo/emu/SIF/Sif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace HwTest;

namespace
{
	constexpr u32 kSif0Base = 0x1000C000;
	constexpr u32 kSif1Base = 0x1000C400;
	constexpr u32 kSif2Base = 0x1000C800;
	constexpr u32 kChainMode = 1u << 2;
	constexpr u32 kTte = 1u << 6;
	constexpr u32 kIopToRam = 0x01000000; // CHCR start bit; direction bits as the IOP drivers set them
	constexpr u32 kFifoEmptyBit = 1u << 26;

	// ---- the machine ----

	std::vector<std::pair<u32, u32>> s_cleared;
	void RecordClear(u32 address, u32 words)
	{
		s_cleared.emplace_back(address, words);
	}
	void IopNothing() {}
	s32 IopNoBlock(s32 cycles)
	{
		return cycles;
	}
	IopCpuProvider s_iop = {IopNothing, IopNothing, IopNoBlock, RecordClear, IopNothing};

	void ResetSifMachine()
	{
		ResetMachine();
		SetReg(DMAC_CTRL, 1);
		psxRegs = {};
		psxCpu = &s_iop;
		s_cleared.clear();
		psxNextStartCounter = 0;
		psxNextDeltaCounter = 0x7FFFFFFF;
		PSXCLK = 36864000;
		iopEventAction = false;
		cpuRegs.cycleCount = 1000;
		EEsCycle = 0;
		EEoCycle = 1000;
		nextStartCounter = 1000;
		nextDeltaCounter = 0x7FFFFFFF;
		std::memset(iopHw, 0, sizeof(iopHw));
		// Channels 9 and 10 enabled.
		const u32 dpcr2 = (1u << 11) | (1u << 15);
		std::memcpy(&iopHw[IopDma::Dpcr2], &dpcr2, 4);
		sifReset();
		sif2 = {};
		sif1_dma_stall = 0;
	}

	u32 IopHw(u32 offset)
	{
		u32 v;
		std::memcpy(&v, &iopHw[offset], 4);
		return v;
	}
	void SetIopHw(u32 offset, u32 v)
	{
		std::memcpy(&iopHw[offset], &v, 4);
	}

	u32* IopRam(u32 address)
	{
		return reinterpret_cast<u32*>(iopMem->Main + address);
	}
	u32* EeRam(u32 address)
	{
		return reinterpret_cast<u32*>(eeMem->Main + address);
	}
	void PokeEe(u32 at, std::initializer_list<u32> words)
	{
		std::memcpy(EeRam(at), words.begin(), 4 * words.size());
	}
	void PokeIop(u32 at, std::initializer_list<u32> words)
	{
		std::memcpy(IopRam(at), words.begin(), 4 * words.size());
	}
	std::vector<u32> EeWords(u32 at, size_t n)
	{
		return std::vector<u32>(EeRam(at), EeRam(at) + n);
	}
	std::vector<u32> IopWords(u32 at, size_t n)
	{
		return std::vector<u32>(IopRam(at), IopRam(at) + n);
	}
	u32 EeTag(u32 id, u32 qwc, bool irq = false)
	{
		return (id << 28) | qwc | (irq ? 0x80000000u : 0);
	}
	// Words n, n + 1, ... marked with a block number in the upper half.
	std::vector<u32> Numbered(u32 block, u32 n)
	{
		std::vector<u32> out;
		for (u32 i = 0; i < n; i++)
			out.push_back((block << 16) | i);
		return out;
	}
	void PokeIop(u32 at, const std::vector<u32>& words)
	{
		std::memcpy(IopRam(at), words.data(), 4 * words.size());
	}
	void PokeEe(u32 at, const std::vector<u32>& words)
	{
		std::memcpy(EeRam(at), words.data(), 4 * words.size());
	}

	void StartEe(u32 base, u32 chcr, u32 madr, u32 qwc, u32 tadr = 0)
	{
		Write32(base + 0x10, madr);
		Write32(base + 0x20, qwc);
		Write32(base + 0x30, tadr);
		Write32(base, chcr | CHCR_STR);
	}

	// The IOP channel's registers, then its start through the IOP's own store path.
	void StartIop(int channel, u32 madr, u32 tadr, u32 bcr = 0)
	{
		SetIopHw(IopDma::Madr(channel), madr);
		SetIopHw(IopDma::Bcr(channel), bcr);
		SetIopHw(IopDma::Tadr(channel), tadr);
		iopMemWrite32(0x1F800000 + IopDma::Chcr(channel), kIopToRam);
	}

	bool EePending(EE_EventType n)
	{
		return cpuRegs.pendingEvents & (1u << n);
	}
	bool IopPending(IopEventId id)
	{
		return psxRegs.eventMask & IopEventBit(id);
	}
	s32 IopDelay(IopEventId id)
	{
		return psxRegs.eventDelay[static_cast<u32>(id)];
	}

	// Runs the EE's event test at the due time of event n.
	void RunEe(EE_EventType n)
	{
		ASSERT_TRUE(EePending(n)) << n;
		cpuRegs.cycleCount = cpuRegs.eventStart[n] + static_cast<u64>(cpuRegs.eventDelay[n]);
		_cpuEventTest_Shared();
	}

	// Runs the IOP's event test at the due time of an IOP event.
	void RunIop(IopEventId id)
	{
		ASSERT_TRUE(IopPending(id));
		const u32 n = static_cast<u32>(id);
		psxRegs.cycle = psxRegs.eventStart[n] + static_cast<u64>(psxRegs.eventDelay[n]);
		iopEventTest();
	}

	// The ring's own bookkeeping agrees with itself.
	void ExpectRingConsistent(const sifChannelState& s)
	{
		EXPECT_GE(s.fifoCount, 0);
		EXPECT_LE(s.fifoCount, 128);
		EXPECT_EQ((s.fifoReadPos + s.fifoCount) % 128, s.fifoWritePos);
	}

	class SifTest : public testing::Test
	{
	protected:
		void SetUp() override { ResetSifMachine(); }
		void TearDown() override { psxCpu = nullptr; }
	};

	// ---- SIF1 ----

	TEST_F(SifTest, Sif1CarriesAnEeChainIntoIopRamAtTheIopTagsAddressesInEitherStartOrder)
	{
		for (const bool ee_first : {true, false})
		{
			SCOPED_TRACE(ee_first ? "EE first" : "IOP first");
			ResetSifMachine();
			// CNT with 3 quadwords: an IOP tag for 8 words at 0x4000, and the 8 words.
			PokeEe(0x10000, {EeTag(TAG_CNT, 3), 0, 0, 0});
			PokeEe(0x10010, {0x4000, 8, 0, 0});
			PokeEe(0x10020, Numbered(1, 8));
			// END with 3 quadwords: the last IOP block, 8 words at 0x6000.
			PokeEe(0x10040, {EeTag(TAG_END, 3), 0, 0, 0});
			PokeEe(0x10050, {0x80006000u, 8, 0, 0});
			PokeEe(0x10060, Numbered(2, 8));

			if (ee_first)
			{
				StartEe(kSif1Base, kChainMode, 0, 0, 0x10000);
				EXPECT_EQ(sif1.fifoCount, 24) << "the EE side filled the FIFO and ended";
				StartIop(10, 0, 0);
			}
			else
			{
				StartIop(10, 0, 0);
				EXPECT_EQ(sif1.fifoCount, 0);
				StartEe(kSif1Base, kChainMode, 0, 0, 0x10000);
			}

			EXPECT_EQ(IopWords(0x4000, 8), Numbered(1, 8));
			EXPECT_EQ(IopWords(0x6000, 8), Numbered(2, 8));
			EXPECT_EQ(s_cleared, (std::vector<std::pair<u32, u32>>{{0x4000, 8}, {0x6000, 8}}));
			EXPECT_EQ(sif1.fifoCount, 0);
			EXPECT_EQ(sif1.eeBusy, 0);
			EXPECT_EQ(sif1.iopBusy, 0);
			EXPECT_EQ(Reg(0x1000F240) & ((1u << 6) | (1u << 14)), 0u);

			// EE: 2 cycles per quadword (6 moved), then the channel ends with its interrupt.
			ASSERT_TRUE(EePending(DMAC_SIF1));
			EXPECT_EQ(cpuRegs.eventDelay[DMAC_SIF1], 12);
			EXPECT_TRUE(dmacCh(DMAC_CH_SIF1).str());
			RunEe(DMAC_SIF1);
			EXPECT_FALSE(dmacCh(DMAC_CH_SIF1).str());
			EXPECT_EQ(Reg(DMAC_STAT) & (1u << 6), 1u << 6);

			// IOP: a cycle per quadword written (4), then channel 10 ends with DICR2 flag 27 and the DMA
			// line.
			ASSERT_TRUE(IopPending(IopEventId::Sif1));
			EXPECT_EQ(IopDelay(IopEventId::Sif1), 4);
			EXPECT_NE(IopHw(IopDma::Chcr(10)) & IopDma::Busy, 0u);
			RunIop(IopEventId::Sif1);
			EXPECT_EQ(IopHw(IopDma::Chcr(10)) & IopDma::Busy, 0u);
			EXPECT_NE(IopHw(IopIntc::DICR2) & (1u << 27), 0u);
			EXPECT_NE(IopHw(IopIntc::I_STAT) & (1u << IopIntc::DmaLine), 0u);
		}
	}

	TEST_F(SifTest, Sif1TteWordsGoIntoTheFifoBeforeEachTagsData)
	{
		// The tag's words 2 and 3 reach the IOP first: here they are the IOP tag's first two words.
		PokeEe(0x10000, {EeTag(TAG_END, 2), 0, 0x80005000u, 4});
		PokeEe(0x10010, {0xAAAA, 0xBBBB, 0x1111, 0x2222});
		PokeEe(0x10020, {0x3333, 0x4444, 0x5555, 0x6666});
		StartEe(kSif1Base, kChainMode | kTte, 0, 0, 0x10000);
		EXPECT_EQ(sif1.fifoCount, 10);
		StartIop(10, 0, 0);
		EXPECT_EQ(IopWords(0x5000, 4), (std::vector<u32>{0x1111, 0x2222, 0x3333, 0x4444}));
		EXPECT_EQ(sif1.fifoCount, 2) << "the block's last two words stay behind the 4 the IOP took";
		EXPECT_EQ(sif1.iopBusy, 0);
	}

	TEST_F(SifTest, ASif1TteTagWithoutRoomForItsWordsWaitsAndEveryWordArrivesInOrder)
	{
		std::vector<u32> stream = Numbered(15, 127);
		sif1.Write(stream.data(), 127);
		PokeEe(0x10000, {EeTag(TAG_END, 1), 0, 0xAAAA, 0xBBBB});
		PokeEe(0x10010, Numbered(16, 4));
		StartEe(kSif1Base, kChainMode | kTte, 0, 0, 0x10000);
		EXPECT_EQ(sif1.fifoCount, 127) << "the TTE words would overwrite an unread word";
		EXPECT_EQ(dmacCh(DMAC_CH_SIF1).tadr, 0x10000u);
		ExpectRingConsistent(sif1);

		// The reader makes room a quadword at a time; the loop goes on each time it is run.
		std::vector<u32> received(4);
		sif1.Read(received.data(), 4);
		SIF1Dma();
		EXPECT_EQ(sif1.fifoCount, 125) << "the TTE words went in, the data waits for room";
		received.resize(8);
		sif1.Read(received.data() + 4, 4);
		SIF1Dma();
		EXPECT_EQ(sif1.fifoCount, 125);
		EXPECT_EQ(sif1.eeBusy, 0);
		received.resize(133);
		sif1.Read(received.data() + 8, 125);
		stream.insert(stream.end(), {0xAAAA, 0xBBBB});
		const std::vector<u32> data = Numbered(16, 4);
		stream.insert(stream.end(), data.begin(), data.end());
		EXPECT_EQ(received, stream);
		ExpectRingConsistent(sif1);
	}

	TEST_F(SifTest, Sif1IopCountsAreCutToWholeQuadwords)
	{
		struct Row
		{
			u32 count;
			bool overrun;
		};
		for (const Row row : {Row{6, false}, Row{0x100004, true}})
		{
			SCOPED_TRACE(row.count);
			const auto out = quorel::testing::RunWithLog(
				[&]
				{
					ResetSifMachine();
					PokeEe(0x20000, {0x80007000u, row.count, 0, 0});
					PokeEe(0x20010, Numbered(3, 8));
					std::memset(IopRam(0x7000), 0xEE, 32);
					StartIop(10, 0, 0);
					StartEe(kSif1Base, 0, 0x20000, 3);
					const bool four = IopWords(0x7000, 4) == Numbered(3, 4) && *IopRam(0x7010) == 0xEEEEEEEEu;
					return four && sif1.fifoCount == 4 && sif1.iopBusy == 0 ? 0 : 1;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			EXPECT_EQ(out.output.find("SIF1 Overrun 100004") != std::string::npos, row.overrun) << out.output;
		}
	}

	// A chain of tags that move nothing can be endless (a NEXT that names itself); the pass gives up
	// after a bound and leaves the channel running, as the hardware would, instead of never returning.
	// A long chain of empty tags still delivers its data.
	TEST_F(SifTest, Sif1GivesUpOnAnEmptyChainThatNeverEndsAndLeavesTheChannelRunning)
	{
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				PokeEe(0x1000, {EeTag(TAG_NEXT, 0), 0x1000, 0, 0});
				StartEe(kSif1Base, kChainMode, 0, 0, 0x1000);
				const bool running = (dmacCh(DMAC_CH_SIF1).chcr & CHCR_STR) && sif1.eeBusy == 1 && !EePending(DMAC_SIF1);
				return running ? 0 : 1;
			},
			20);
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("SIF1: the transfer does not end"), std::string::npos) << child.output;

		ResetSifMachine();
		constexpr u32 kEmpty = 1000;
		for (u32 i = 0; i < kEmpty; i++)
			PokeEe(0x10000 + 16 * i, {EeTag(TAG_NEXT, 0), 0x10000 + 16 * (i + 1), 0, 0});
		const u32 last = 0x10000 + 16 * kEmpty;
		PokeEe(last, {EeTag(TAG_END, 2), 0, 0, 0});
		PokeEe(last + 16, {0x80004000u, 4, 0, 0});
		PokeEe(last + 32, Numbered(5, 4));
		StartEe(kSif1Base, kChainMode, 0, 0, 0x10000);
		StartIop(10, 0, 0);
		EXPECT_EQ(sif1.eeBusy, 0);
		EXPECT_EQ(IopWords(0x4000, 4), Numbered(5, 4));
	}

	TEST_F(SifTest, Sif1StallControlHoldsTheEeSideUntilTheStallAddressMoves)
	{
		SetReg(DMAC_CTRL, 1 | (3u << 6));          // STD: SIF1
		SetReg(DMAC_STADR, 0x80000000u | 0x30020); // two quadwords ahead, bit 31 set
		PokeEe(0x30000, Numbered(4, 16));
		StartEe(kSif1Base, 0, 0x30000, 4);
		EXPECT_EQ(Reg(DMAC_STAT) & (1u << 13), 1u << 13);
		EXPECT_EQ(sif1_dma_stall, 1);
		EXPECT_TRUE(cpuRegs.dmaStallMask & (1u << DMAC_SIF1));
		EXPECT_EQ(sif1.fifoCount, 0);
		EXPECT_EQ(dmacCh(DMAC_CH_SIF1).madr, 0x30000u);

		// Called again with the stall address where it was: still held, and nothing raised again.
		SetReg(DMAC_STAT, 0);
		SIF1Dma();
		EXPECT_EQ(sif1_dma_stall, 1);
		EXPECT_EQ(sif1.fifoCount, 0);
		EXPECT_EQ(Reg(DMAC_STAT), 0u);

		// Once it has moved past the data the side goes on and ends.
		SetReg(DMAC_STADR, 0x80000000u | 0x30040);
		SIF1Dma();
		EXPECT_EQ(sif1_dma_stall, 0);
		EXPECT_EQ(sif1.fifoCount, 16);
		EXPECT_EQ(dmacCh(DMAC_CH_SIF1).qwc, 0u);
		EXPECT_EQ(sif1.eeBusy, 0);
		EXPECT_TRUE(EePending(DMAC_SIF1));
		EXPECT_FALSE(cpuRegs.dmaStallMask & (1u << DMAC_SIF1));
		EXPECT_EQ(Reg(DMAC_STAT) & (1u << 13), 0u);
	}

	// ---- SIF0 ----

	// An IOP tag at `tadr` for `words` words at `data`, its EE tag (16 bytes from tag + 8) sending them
	// to `ee_dest` as the chain's end.
	void PokeSif0Tag(u32 tadr, u32 data, u32 words, bool last, u32 ee_dest)
	{
		const u32 qwc = (words + 3) / 4;
		PokeIop(tadr, {data | (last ? 0x40000000u : 0), words, EeTag(TAG_END, qwc), ee_dest, 0, 0});
	}

	TEST_F(SifTest, Sif0PadsABlockToWholeQuadwordsAndEndsEachSideAfterWhatItMoved)
	{
		struct Row
		{
			u32 words;
			s32 iop_delay; // the words moved, halved once above 1000
		};
		for (const Row row : {Row{5, 5}, Row{1000, 1000}, Row{1200, 600}})
		{
			SCOPED_TRACE(row.words);
			ResetSifMachine();
			const std::vector<u32> data = Numbered(5, row.words);
			PokeIop(0x2000, data);
			PokeSif0Tag(0x1000, 0x2000, row.words, true, 0x40000);
			StartEe(kSif0Base, kChainMode, 0, 0);
			StartIop(9, 0, 0x1000);

			const u32 qwc = (row.words + 3) / 4;
			std::vector<u32> expected = data;
			if (row.words == 5) // the last 3 words copy their places of the quadword before
				expected.insert(expected.end(), {data[1], data[2], data[3]});
			EXPECT_EQ(EeWords(0x40000, 4 * qwc), expected);
			EXPECT_EQ(sif0.fifoCount, 0);
			EXPECT_EQ(IopHw(IopDma::Tadr(9)), 0x1010u);
			EXPECT_EQ(IopHw(IopDma::Madr(9)), 0x2000u + 4 * row.words);

			ASSERT_TRUE(IopPending(IopEventId::Sif0));
			EXPECT_EQ(IopDelay(IopEventId::Sif0), row.iop_delay);
			RunIop(IopEventId::Sif0);
			EXPECT_EQ(IopHw(IopDma::Chcr(9)) & IopDma::Busy, 0u);
			EXPECT_NE(IopHw(IopIntc::DICR2) & (1u << 26), 0u);

			ASSERT_TRUE(EePending(DMAC_SIF0));
			EXPECT_EQ(cpuRegs.eventDelay[DMAC_SIF0], static_cast<s32>(2 * qwc));
			RunEe(DMAC_SIF0);
			EXPECT_FALSE(dmacCh(DMAC_CH_SIF0).str());
			EXPECT_EQ(Reg(DMAC_STAT) & (1u << 5), 1u << 5);
		}
	}

	TEST_F(SifTest, Sif0OversizeAndEmptyIopCountsAreLoggedAndMended)
	{
		struct Row
		{
			u32 count;
			s32 iop_delay;
			const char* line;
		};
		const Row rows[] = {
			{0x100005, 5, "SIF0 Overrun 100005"}, // masked to 20 bits: 5 words
			{0, 1, "SIF0 IOP: cycles = 0"},       // an empty last block still ends after a cycle
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.line);
			const auto out = quorel::testing::RunWithLog(
				[&]
				{
					ResetSifMachine();
					PokeIop(0x2000, Numbered(17, 8));
					PokeIop(0x1000, {0x40002000u, row.count, EeTag(TAG_END, 2), 0x40000, 0, 0});
					StartEe(kSif0Base, kChainMode, 0, 0);
					StartIop(9, 0, 0x1000);
					const u32 words = row.count & 0xFFFFF;
					const bool moved = EeWords(0x40000, words) == Numbered(17, words);
					return moved && IopPending(IopEventId::Sif0) && IopDelay(IopEventId::Sif0) == row.iop_delay ? 0 : 1;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			EXPECT_NE(out.output.find(row.line), std::string::npos) << out.output;
		}
	}

	TEST_F(SifTest, Sif0InNormalModeEndsAtQwcZeroWithDataLeft)
	{
		PokeIop(0x2000, Numbered(6, 8));
		PokeSif0Tag(0x1000, 0x2000, 8, true, 0x40000);
		SetReg(DMAC_CTRL, 1 | (1u << 4)); // STS: SIF0, so D_STADR follows the channel's MADR
		SetReg(DMAC_STADR, 0x80000000u);
		StartEe(kSif0Base, 0, 0x50000, 1);
		StartIop(9, 0, 0x1000);
		EXPECT_EQ(Reg(DMAC_STADR), 0x80050010u) << "where the count ran out, bit 31 kept";
		// The EE side takes what it was told to, the EE tag's quadword, and ends.
		EXPECT_EQ(EeWords(0x50000, 4), (std::vector<u32>{EeTag(TAG_END, 2), 0x40000, 0, 0}));
		EXPECT_EQ(sif0.eeBusy, 0);
		EXPECT_EQ(sif0.fifoCount, 8);
		EXPECT_TRUE(EePending(DMAC_SIF0));
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_SIF0], 2);
	}

	TEST_F(SifTest, Sif0FillerThatPassesWord127WrapsAsTheRingDoes)
	{
		// The ring starts at word 118: tag at 118..121, the 5 words at 122..126, the filler at 127, 0, 1.
		sif0.fifoReadPos = sif0.fifoWritePos = 118;
		const std::vector<u32> data = Numbered(7, 5);
		PokeIop(0x2000, data);
		PokeSif0Tag(0x1000, 0x2000, 5, true, 0x40000);
		StartIop(9, 0, 0x1000);
		EXPECT_EQ(sif0.fifoCount, 12);
		EXPECT_EQ(sif0.fifoWritePos, 2);
		// Word 127 takes the spare quadword's last word, words 0 and 1 its words from 1 on.
		EXPECT_EQ(sif0.fifoData[127], data[3]);
		EXPECT_EQ(sif0.fifoData[0], data[1]);
		EXPECT_EQ(sif0.fifoData[1], data[2]);
		StartEe(kSif0Base, kChainMode, 0, 0);
		EXPECT_EQ(
			EeWords(0x40000, 8), (std::vector<u32>{data[0], data[1], data[2], data[3], data[4], data[3], data[1], data[2]}));
		ExpectRingConsistent(sif0);
	}

	TEST_F(SifTest, ASif0TagWithoutRoomForItsWordsWaitsAndEveryWordArrivesInOrder)
	{
		// 125 words of an earlier transfer are still held.
		std::vector<u32> stream = Numbered(8, 125);
		sif0.Write(stream.data(), 125);
		const std::vector<u32> block = Numbered(9, 12);
		PokeIop(0x2000, block);
		PokeSif0Tag(0x1000, 0x2000, 12, true, 0x40000);

		StartIop(9, 0, 0x1000);
		EXPECT_EQ(sif0.fifoCount, 125) << "the tag's 4 words would overwrite an unread word";
		EXPECT_EQ(IopHw(IopDma::Tadr(9)), 0x1000u);
		ExpectRingConsistent(sif0);

		// The EE drains; the tag then goes in behind the held words, and its block behind it.
		StartEe(kSif0Base, 0, 0x60000, 35);
		const u32 tag_words[4] = {EeTag(TAG_END, 3), 0x40000, 0, 0};
		stream.insert(stream.end(), tag_words, tag_words + 4);
		stream.insert(stream.end(), block.begin(), block.end());
		EXPECT_EQ(EeWords(0x60000, 140), std::vector<u32>(stream.begin(), stream.begin() + 140));
		EXPECT_EQ(sif0.fifoCount, 1);
		u32 last = 0;
		sif0.Read(&last, 1);
		EXPECT_EQ(last, stream[140]);
		EXPECT_EQ(sif0.iopBusy, 0);
		ExpectRingConsistent(sif0);
		// A normal-mode side whose count ran out ends though fewer than 4 words are held.
		EXPECT_EQ(sif0.eeBusy, 0);
		EXPECT_TRUE(EePending(DMAC_SIF0));
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_SIF0], 70);
	}

	TEST_F(SifTest, Sif0ChainsThatNeverEndGiveTheMachineBackBetweenBlocksAndGoOnAtTheIopEvent)
	{
		// Every IOP tag in RAM: no data, no end bit, its EE tag a count of no quadwords; neither side
		// ever ends on its own.
		for (u32 at = 0; at < Ps2MemSize::IopRam; at += 16)
			PokeIop(at, {0, 0, EeTag(TAG_CNT, 0), 0});
		StartEe(kSif0Base, kChainMode, 0, 0);
		StartIop(9, 0, 0x1000);
		for (const u32 tadr : {0x11000u, 0x21000u})
		{
			SCOPED_TRACE(tadr);
			EXPECT_EQ(IopHw(IopDma::Tadr(9)), tadr);
			EXPECT_EQ(sif0.iopBusy, 1);
			EXPECT_EQ(sif0.eeBusy, 1);
			EXPECT_EQ(sif0.fifoCount, 0);
			EXPECT_NE(IopHw(IopDma::Chcr(9)) & IopDma::Busy, 0u);
			EXPECT_FALSE(EePending(DMAC_SIF0));
			ASSERT_TRUE(IopPending(IopEventId::Sif0));
			EXPECT_EQ(IopDelay(IopEventId::Sif0), 1);
			RunIop(IopEventId::Sif0);
		}

		// A last block then ends both sides as in any chain, and the channel at its own event.
		const std::vector<u32> data = Numbered(3, 8);
		PokeIop(0x1F0000, data);
		PokeSif0Tag(IopHw(IopDma::Tadr(9)), 0x1F0000, 8, true, 0x40000);
		RunIop(IopEventId::Sif0);
		EXPECT_EQ(EeWords(0x40000, 8), data);
		EXPECT_EQ(sif0.iopBusy, 0);
		EXPECT_EQ(sif0.eeBusy, 0);
		ASSERT_TRUE(IopPending(IopEventId::Sif0));
		RunIop(IopEventId::Sif0);
		EXPECT_EQ(IopHw(IopDma::Chcr(9)) & IopDma::Busy, 0u);
		EXPECT_NE(IopHw(IopIntc::DICR2) & (1u << 26), 0u);
		RunEe(DMAC_SIF0);
		EXPECT_FALSE(dmacCh(DMAC_CH_SIF0).str());
		ExpectRingConsistent(sif0);
	}

	// ---- SIF2 ----

	TEST_F(SifTest, Sif2WordsAreReadOneAtATimeAndTheLastSetsTheEmptyBit)
	{
		const std::vector<u32> block = Numbered(10, 6);
		PokeIop(0x3000, block);
		SetIopHw(IopDma::Madr(2), 0x3000);
		SetIopHw(IopDma::Bcr(2), (1u << 16) | 6);
		SetIopHw(IopDma::Chcr(2), 0x01000201);
		SetIopHw(0xF300, kFifoEmptyBit);
		psxDma2(0x3000, (1u << 16) | 6, 0x01000201);
		EXPECT_EQ(sif2.iopBusy, 1);

		// The first read finds the FIFO empty: it takes nothing, and the IOP side fills it.
		SetReg(0x1000F3E0, 0x5A5A5A5A);
		EXPECT_EQ(ReadFifoSingleWord(), 1u);
		EXPECT_EQ(Reg(0x1000F3E0), 0x5A5A5A5Au);
		EXPECT_EQ(sif2.fifoCount, 6);
		EXPECT_EQ(IopHw(0xF300) & kFifoEmptyBit, 0u);

		for (u32 i = 0; i < 6; i++)
		{
			EXPECT_EQ(ReadFifoSingleWord(), 1u);
			EXPECT_EQ(Reg(0x1000F3E0), block[i]) << i;
			EXPECT_EQ((IopHw(0xF300) & kFifoEmptyBit) != 0, i == 5) << i;
		}
		ExpectRingConsistent(sif2);

		// The IOP side ended with the block: its event ends channel 2 through the SIF0 flag.
		EXPECT_EQ(sif2.iopBusy, 0);
		RunIop(IopEventId::Sif2);
		EXPECT_EQ(IopHw(IopDma::Chcr(2)) & IopDma::Busy, 0u);
		EXPECT_NE(IopHw(IopIntc::DICR2) & (1u << 26), 0u);
	}

	TEST_F(SifTest, Sif2EeSideEndsThroughItsOwnEvent)
	{
		const std::vector<u32> block = Numbered(11, 8);
		PokeIop(0x3000, block);
		SetIopHw(IopDma::Madr(2), 0x3000);
		SetIopHw(IopDma::Bcr(2), (2u << 16) | 4);
		psxDma2(0x3000, (2u << 16) | 4, 0x01000201);
		StartEe(kSif2Base, 0, 0x70000, 2);
		EXPECT_EQ(EeWords(0x70000, 8), block);
		ASSERT_TRUE(EePending(DMAC_SIF2));
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_SIF2], 4);
		RunEe(DMAC_SIF2);
		EXPECT_FALSE(dmacCh(DMAC_CH_SIF2).str());
		EXPECT_EQ(Reg(DMAC_STAT) & (1u << 7), 1u << 7);
		EXPECT_FALSE(EePending(DMAC_SIF2));
	}

	// ---- the save state ----

	std::vector<u8> SaveSection()
	{
		std::vector<u8> buffer;
		memSavingState state(buffer);
		EXPECT_TRUE(state.sifFreeze());
		return buffer;
	}

	bool LoadSection(const std::vector<u8>& bytes)
	{
		std::vector<u8> buffer(bytes);
		memLoadingState state(buffer);
		return state.sifFreeze();
	}

	std::vector<u8> Bytes(const sifChannelState& s)
	{
		const u8* p = reinterpret_cast<const u8*>(&s);
		return std::vector<u8>(p, p + sizeof(s));
	}

	TEST_F(SifTest, ASavedTransferLoadsBackAndContinuesToTheSameBytes)
	{
		// SIF1 mid-transfer: the EE side has filled the FIFO with two IOP blocks; SIF0 mid-block.
		PokeEe(0x10000, {EeTag(TAG_END, 5), 0, 0, 0});
		PokeEe(0x10010, {0x4000, 8, 0, 0});
		PokeEe(0x10020, Numbered(12, 8));
		PokeEe(0x10040, {0x80006000u, 4, 0, 0});
		PokeEe(0x10050, Numbered(13, 4));
		StartEe(kSif1Base, kChainMode, 0, 0, 0x10000);
		PokeIop(0x2000, Numbered(14, 200));
		PokeSif0Tag(0x1000, 0x2000, 200, true, 0x40000);
		StartIop(9, 0, 0x1000);
		ASSERT_EQ(sif0.fifoCount, 128);
		ASSERT_EQ(sif1.fifoCount, 20);

		const std::vector<u8> section = SaveSection();
		EXPECT_EQ(section.size(), 32u + 2 * 580u) << "the tag, then SIF0 and SIF1; SIF2 is not saved";
		const std::vector<u8> saved0 = Bytes(sif0), saved1 = Bytes(sif1);
		sifReset();
		sif2.fifoCount = 9;
		ASSERT_TRUE(LoadSection(section));
		EXPECT_EQ(Bytes(sif0), saved0);
		EXPECT_EQ(Bytes(sif1), saved1);
		EXPECT_EQ(sif2.fifoCount, 9);

		StartIop(10, 0, 0);
		EXPECT_EQ(IopWords(0x4000, 8), Numbered(12, 8));
		EXPECT_EQ(IopWords(0x6000, 4), Numbered(13, 4));
		StartEe(kSif0Base, kChainMode, 0, 0);
		EXPECT_EQ(EeWords(0x40000, 200), Numbered(14, 200));
	}

	TEST_F(SifTest, AHostileSectionFailsAndChangesNothing)
	{
		struct Row
		{
			const char* what;
			int channel;
			size_t offset;
			s32 value;
		};
		const Row rows[] = {
			{"SIF0 read position 200", 0, offsetof(sifChannelState, fifoReadPos), 200},
			{"SIF1 write position -1", 1, offsetof(sifChannelState, fifoWritePos), -1},
			{"SIF0 count 129", 0, offsetof(sifChannelState, fifoCount), 129},
			{"SIF1 count -4", 1, offsetof(sifChannelState, fifoCount), -4},
			{"SIF1 words left past 20 bits", 1, offsetof(sifChannelState, iopWordsLeft), 0x100000},
			{"SIF0 filler words 4", 0, offsetof(sifChannelState, iopFillWords), 4},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			sif0 = {};
			sif1 = {};
			std::vector<u8> section = SaveSection();
			std::memcpy(section.data() + 32 + 580 * row.channel + row.offset, &row.value, 4);
			sif0.fifoCount = 3;
			sif0.fifoWritePos = 3;
			sif1.iopWordsLeft = 17;
			const std::vector<u8> before0 = Bytes(sif0), before1 = Bytes(sif1);
			const auto out = quorel::testing::RunWithLog(
				[&]
				{
					if (LoadSection(section))
						return 1;
					return Bytes(sif0) == before0 && Bytes(sif1) == before1 ? 0 : 2;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			EXPECT_NE(out.output.find("Savestate data corruption detected in SIF"), std::string::npos) << out.output;
		}
		// The same bytes unchanged load.
		EXPECT_TRUE(LoadSection(SaveSection()));
	}
} // namespace
