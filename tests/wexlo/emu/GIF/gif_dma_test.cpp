// GIF DMA (channel 2) started through its registers and stepped by the EE's event test: chains in
// EE RAM become path-3 packets in order, the burst sizes and their cycles, the pause, the disabled
// controller, the stall against STADR, the masked path filling the GIF FIFO, the MFIFO drain of a
// ring that runs dry and resumes, and the "GIFdma" section.
#include "tests/wexlo/GS/GifStream.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/mtgs/ZADA.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

namespace
{
	using HwTest::Reg;
	using HwTest::ResetMachine;
	using HwTest::SetReg;
	using HwTest::Write32;
	using Packet = std::tuple<u32, u32, int>; // offset, size, path
	using testing::ElementsAre;

	std::vector<Packet> s_packets;
	void Record(u32 offset, u32 size, GIF_PATH path)
	{
		s_packets.emplace_back(offset, size, static_cast<int>(path));
	}

	constexpr u32 kChcr = 0x1000A000, kMadr = 0x1000A010, kQwc = 0x1000A020, kTadr = 0x1000A030;
	constexpr u32 kChainMode = 1u << 2;
	constexpr u32 kChain = 0x00010000, kData = 0x00020000, kSub = 0x00030000;

	bool Pending(EE_EventType n)
	{
		return cpuRegs.pendingEvents & (1u << n);
	}
	bool Stalled(EE_EventType n)
	{
		return cpuRegs.dmaStallMask & (1u << n);
	}

	void Poke(u32 at, const GifStream& s)
	{
		std::memcpy(eeMem->Main + at, s.data(), s.size() * 16);
	}
	void PokeTag(u32 at, u32 id, u32 qwc, u32 addr, bool irq = false)
	{
		const u32 words[4] = {(id << 28) | qwc | (irq ? 0x80000000u : 0), addr, 0, 0};
		std::memcpy(eeMem->Main + at, words, 16);
	}
	// An image packet of `data` quadwords (data + 1 in all), its data numbered from `first`.
	GifStream Image(u32 data, u64 first = 0)
	{
		GifStream s = {Tag({.nloop = data, .flg = 2, .eop = true})};
		for (u32 i = 0; i < data; i++)
			s.push_back({first + i, 0});
		return s;
	}

	// Runs the event test at each due time of the GIF's events until none is pending.
	void RunGifEvents()
	{
		for (int round = 0; round < 1000; round++)
		{
			u64 due = ~0ull;
			for (const EE_EventType n : {DMAC_GIF, DMAC_MFIFO_GIF})
			{
				if (Pending(n))
					due = std::min(due, cpuRegs.eventStart[n] + static_cast<u64>(cpuRegs.eventDelay[n]));
			}
			if (due == ~0ull)
				return;
			cpuRegs.cycleCount = std::max(cpuRegs.cycleCount, due);
			_cpuEventTest_Shared();
		}
		ADD_FAILURE() << "the GIF's events keep rescheduling";
	}

	class GifDmaTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			std::memset(g_RealGSMem, 0, sizeof(g_RealGSMem));
			SetReg(DMAC_CTRL, DMAC_CTRL_DMAE);
			s_packets.clear();
			ZADA::Internal::SetPathPacketHook(Record);
		}
		void TearDown() override { ZADA::Internal::SetPathPacketHook(nullptr); }
	};

	TEST_F(GifDmaTest, AChainInRamBecomesThePacketsInOrder)
	{
		// CNT (one packet behind it), REF to a second, CALL into a subroutine whose RET carries a
		// third, then END with the last behind it.
		u32 at = kChain;
		PokeTag(at, TAG_CNT, 2, 0);
		Poke(at + 16, Image(1, 10));
		at += 48;
		PokeTag(at, TAG_REF, 3, kData);
		Poke(kData, Image(2, 20));
		at += 16;
		PokeTag(at, TAG_CALL, 1, kSub);
		Poke(at + 16, Image(0));
		at += 32;
		PokeTag(kSub, TAG_RET, 2, 0);
		Poke(kSub + 16, Image(1, 30));
		PokeTag(at, TAG_END, 1, 0);
		Poke(at + 16, Image(0));

		Write32(kTadr, kChain);
		Write32(kQwc, 0);
		Write32(kChcr, CHCR_STR | kChainMode);
		RunGifEvents();
		EXPECT_THAT(s_packets,
			ElementsAre(Packet{0, 32, 2}, Packet{32, 48, 2}, Packet{80, 16, 2}, Packet{96, 32, 2}, Packet{128, 16, 2}));
		EXPECT_FALSE(dmacCh(DMAC_CH_GIF).str());
		EXPECT_EQ(Reg(DMAC_STAT) & (1u << DMAC_CH_GIF), 1u << DMAC_CH_GIF);
		u64 word;
		std::memcpy(&word, gifUnit.gifPath[GIF_PATH_3].bytes + 96 + 16, 8);
		EXPECT_EQ(word, 30u) << "the subroutine's packet came from its RET tag";
		EXPECT_EQ(Reg(GIF_STAT) & GIF_STAT_APATH, 0u) << "path 3 let go of the bus at the end";
	}

	// A chain of tags that move nothing can be endless (a NEXT that names itself): a step gives up
	// after a bound and leaves the channel running on its event, so the EE goes on and can stop it;
	// a long run of empty tags still reaches the data behind it.
	TEST_F(GifDmaTest, AnEndlessChainOfEmptyTagsLeavesTheChannelRunningOnItsEvent)
	{
		const auto endless = quorel::testing::RunWithLog(
			[]
			{
				PokeTag(kChain, TAG_NEXT, 0, kChain);
				Write32(kTadr, kChain);
				Write32(kQwc, 0);
				Write32(kChcr, CHCR_STR | kChainMode);
				return dmacCh(DMAC_CH_GIF).str() && Pending(DMAC_GIF) ? 0 : 1;
			},
			20);
		EXPECT_EQ(endless.exitCode, 0) << endless.output;

		constexpr u32 kEmpty = 20000;
		for (u32 i = 0; i < kEmpty; i++)
			PokeTag(kChain + 16 * i, TAG_NEXT, 0, kChain + 16 * (i + 1));
		PokeTag(kChain + 16 * kEmpty, TAG_END, 2, 0);
		Poke(kChain + 16 * kEmpty + 16, Image(1, 3));
		Write32(kTadr, kChain);
		Write32(kQwc, 0);
		Write32(kChcr, CHCR_STR | kChainMode);
		RunGifEvents();
		EXPECT_THAT(s_packets, ElementsAre(Packet{0, 32, 2}));
		EXPECT_FALSE(dmacCh(DMAC_CH_GIF).str());
	}

	TEST_F(GifDmaTest, ANormalTransferOfTwentyQuadwordsSendsTwelveFirst)
	{
		Poke(kData, Image(19));
		Write32(kMadr, kData);
		Write32(kQwc, 20);
		Write32(kChcr, CHCR_STR);
		EXPECT_EQ(dmacCh(DMAC_CH_GIF).qwc, 8u);
		EXPECT_EQ(dmacCh(DMAC_CH_GIF).madr, kData + 12 * 16);
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_GIF], 24);
		EXPECT_TRUE(s_packets.empty());
		RunGifEvents();
		EXPECT_THAT(s_packets, ElementsAre(Packet{0, 320, 2}));
		EXPECT_FALSE(dmacCh(DMAC_CH_GIF).str());
	}

	// A block that runs past the end of the scratchpad, of RAM or of the zero area goes on where the
	// address resolves after it (the scratchpad's start, the zero area, the scratchpad window at
	// 0x10000000), never into the host memory behind the block; the same for a normal transfer and for
	// a block the MFIFO drain reads outside its ring.
	TEST_F(GifDmaTest, ABlockAtTheEndOfAMemoryGoesOnWhereItsAddressResolves)
	{
		struct Row
		{
			const char* what;
			u32 madr;
			u8* first;
			u64 second;
			u8* beside;
		};
		const Row rows[] = {
			{"the scratchpad's end", 0x80003FF0, eeMem->Scratch + 0x3FF0, 0x5C5C, eeMem->ROM},
			{"the end of RAM", Ps2MemSize::ExposedRam - 16, eeMem->Main + Ps2MemSize::ExposedRam - 16, 0,
				eeMem->Main + Ps2MemSize::ExposedRam},
			{"the zero area's end", 0x0FFFFFF0, eeMem->ZeroRead, 0x5C5C, eeMem->ZeroRead + 16},
		};
		constexpr u32 kRing = 0x00040000;
		for (const bool mfifo : {false, true})
		{
			for (const Row& row : rows)
			{
				SCOPED_TRACE(testing::Message() << row.what << (mfifo ? ", MFIFO drain" : ", normal transfer"));
				SetUp();
				const GifStream image = Image(1, 0x5C5C);
				const u64 bad[2] = {0xBADBADBADull, 0xBADBADBADull};
				std::memcpy(row.beside, bad, 16);
				std::memcpy(row.first, image.data(), 16);
				std::memcpy(eeMem->Scratch, image.data() + 1, 16);
				if (mfifo)
				{
					SetReg(DMAC_CTRL, DMAC_CTRL_DMAE | (MFD_GIF << 2));
					SetReg(DMAC_RBOR, kRing);
					SetReg(DMAC_RBSR, 0x3FF0);
					PokeTag(kRing, TAG_REF, 2, row.madr);
					PokeTag(kRing + 16, TAG_END, 0, 0);
					dmacCh(DMAC_CH_FROM_SPR).madr = kRing + 32; // the ring's fill point
					Write32(kTadr, kRing);
					Write32(kQwc, 0);
					Write32(kChcr, CHCR_STR | kChainMode);
				}
				else
				{
					Write32(kMadr, row.madr);
					Write32(kQwc, 2);
					Write32(kChcr, CHCR_STR);
				}
				RunGifEvents();
				ASSERT_THAT(s_packets, ElementsAre(Packet{0, 32, 2}));
				u64 word;
				std::memcpy(&word, gifUnit.gifPath[GIF_PATH_3].bytes + 16, 8);
				EXPECT_EQ(word, row.second);
				if (!mfifo)
				{
					EXPECT_EQ(dmacCh(DMAC_CH_GIF).madr, row.madr + 32);
				}
				EXPECT_FALSE(dmacCh(DMAC_CH_GIF).str());
				std::memset(eeMem->ZeroRead, 0, 32);
				TearDown();
			}
		}
	}

	TEST_F(GifDmaTest, APauseAndADisabledControllerRetryLater)
	{
		Poke(kData, Image(1));
		SetReg(GIF_CTRL, 8);
		SetReg(GIF_STAT, GIF_STAT_PSE);
		Write32(kMadr, kData);
		Write32(kQwc, 2);
		const auto paused = quorel::testing::RunWithLog(
			[]
			{
				Write32(kChcr, CHCR_STR);
				return cpuRegs.eventDelay[DMAC_GIF];
			});
		EXPECT_EQ(paused.exitCode, 16);
		EXPECT_NE(paused.output.find("Gif dma paused by PSE bit."), std::string::npos) << paused.output;
		Write32(kChcr, CHCR_STR); // the log ran in a child: again here
		EXPECT_TRUE(Stalled(DMAC_GIF));
		EXPECT_EQ(dmacCh(DMAC_CH_GIF).qwc, 2u);

		// The event test runs no DMA event while the controller is off; the channel's own event
		// still checks (as the busy-channel game fix calls it).
		SetReg(GIF_CTRL, 0);
		SetReg(GIF_STAT, 0);
		SetReg(DMAC_CTRL, 0);
		cpuClearInt(DMAC_GIF);
		const auto masked = quorel::testing::RunWithLog(
			[]
			{
				gifInterrupt();
				return cpuRegs.eventDelay[DMAC_GIF];
			});
		EXPECT_EQ(masked.exitCode, 64);
		EXPECT_NE(masked.output.find("gs dma masked, re-scheduling..."), std::string::npos) << masked.output;
		gifInterrupt();
		EXPECT_TRUE(Stalled(DMAC_GIF));
		EXPECT_TRUE(s_packets.empty());

		SetReg(DMAC_CTRL, DMAC_CTRL_DMAE);
		RunGifEvents();
		EXPECT_THAT(s_packets, ElementsAre(Packet{0, 32, 2}));
	}

	TEST_F(GifDmaTest, ARefsTagBeyondTheStallAddressWaitsForIt)
	{
		SetReg(DMAC_CTRL, DMAC_CTRL_DMAE | (2u << 6)); // GIF drains the stall
		SetReg(DMAC_STADR, kData + 16);
		PokeTag(kChain, TAG_REFS, 3, kData);
		Poke(kData, Image(2));
		PokeTag(kChain + 16, TAG_END, 0, 0);
		Write32(kTadr, kChain);
		Write32(kQwc, 0);
		Write32(kChcr, CHCR_STR | kChainMode);
		EXPECT_EQ(dmacCh(DMAC_CH_GIF).tadr, kChain) << "the tag is read again later";
		EXPECT_EQ(dmacCh(DMAC_CH_GIF).qwc, 0u);
		EXPECT_EQ(Reg(DMAC_STAT) & (1u << 13), 1u << 13);
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_GIF], 128);

		// The stall address falls behind MADR: the retry stalls again at once.
		SetReg(DMAC_STADR, kData - 16);
		cpuRegs.cycleCount += 128;
		_cpuEventTest_Shared();
		EXPECT_TRUE(s_packets.empty());
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_GIF], 4);
		EXPECT_TRUE(Stalled(DMAC_GIF));

		SetReg(DMAC_STADR, kData + 48);
		RunGifEvents();
		EXPECT_THAT(s_packets, ElementsAre(Packet{0, 48, 2}));
		EXPECT_FALSE(dmacCh(DMAC_CH_GIF).str());
	}

	TEST_F(GifDmaTest, AMaskedPathThreeFillsTheFifoAndUnmaskingRestartsTheChannel)
	{
		EmuConfig.Gamefixes.GIFFIFOHack = true;
		Write32(GIF_MODE, 1);
		Poke(kData, Image(19));
		Write32(kMadr, kData);
		Write32(kQwc, 20);
		Write32(kChcr, CHCR_STR);
		RunGifEvents();
		EXPECT_EQ(gif_fifo.fill_qw, 16u) << "the FIFO holds at most 16 quadwords";
		EXPECT_EQ(dmacCh(DMAC_CH_GIF).qwc, 4u);
		EXPECT_FALSE(Pending(DMAC_GIF)) << "the channel waits for the mask";
		EXPECT_TRUE(s_packets.empty());

		const auto out = quorel::testing::RunWithLog(
			[]
			{
				Write32(GIF_MODE, 0);
				return cpuRegs.eventDelay[DMAC_GIF];
			});
		EXPECT_EQ(out.exitCode, 8);
		EXPECT_NE(out.output.find("GIF Mode cancelling P3 Disable"), std::string::npos) << out.output;
		Write32(GIF_MODE, 0);
		RunGifEvents();
		EXPECT_THAT(s_packets, ElementsAre(Packet{0, 320, 2}));
		EXPECT_EQ(gif_fifo.fill_qw, 0u);
		EXPECT_FALSE(dmacCh(DMAC_CH_GIF).str());
	}

	TEST_F(GifDmaTest, TheMfifoDrainWaitsOnAnEmptyRingAndResumesWithNewData)
	{
		constexpr u32 kRing = 0x00040000, kMask = 0x3FF0;
		SetReg(DMAC_CTRL, DMAC_CTRL_DMAE | (MFD_GIF << 2));
		SetReg(DMAC_RBOR, kRing);
		SetReg(DMAC_RBSR, kMask);
		DMACh& spr = dmacCh(DMAC_CH_FROM_SPR);
		spr.madr = kRing; // the ring's fill point
		Write32(kTadr, kRing);
		Write32(kQwc, 0);
		Write32(kChcr, CHCR_STR | kChainMode);
		RunGifEvents();
		EXPECT_EQ(gif.ring_state, 0x10u);
		EXPECT_EQ(Reg(DMAC_STAT) & DMAC_STAT_MEIS, DMAC_STAT_MEIS) << "the empty ring was reported";
		EXPECT_TRUE(dmacCh(DMAC_CH_GIF).str());

		// The scratchpad channel adds a CNT tag with a packet behind it.
		PokeTag(kRing, TAG_CNT, 2, 0);
		Poke(kRing + 16, Image(1, 5));
		spr.madr = kRing + 48;
		cpuRegs.eventDelay[DMAC_FROM_SPR] = 10;
		hwMFIFOResume();
		EXPECT_TRUE(Pending(DMAC_MFIFO_GIF));
		RunGifEvents();
		EXPECT_THAT(s_packets, ElementsAre(Packet{0, 32, 2}));
		EXPECT_EQ(gif.ring_state, 0x10u) << "dry again after the packet";
		EXPECT_EQ(dmacCh(DMAC_CH_GIF).tadr, kRing + 48);

		// Then the END tag: the channel finishes.
		PokeTag(kRing + 48, TAG_END, 0, 0);
		spr.madr = kRing + 64;
		hwMFIFOResume();
		RunGifEvents();
		EXPECT_FALSE(dmacCh(DMAC_CH_GIF).str());
		EXPECT_EQ(gif.ring_state, 0u);
		EXPECT_EQ(Reg(DMAC_STAT) & (1u << DMAC_CH_GIF), 1u << DMAC_CH_GIF);
	}

	// A ring as wide as the address space takes in VU0's data memory, whose 4 KiB repeat four times in
	// its window: a piece of ring data that crosses a page is read page by page as the memory map
	// places it, not on past the 4 KiB block the first page names.
	TEST_F(GifDmaTest, RingDataIsReadOnlyAsFarAsTheMemoryMapKeepsItContiguous)
	{
		constexpr u32 kChainAt = 0x00040000, kVu0PageEnd = 0x11004FF0;
		SetReg(DMAC_CTRL, DMAC_CTRL_DMAE | (MFD_GIF << 2));
		SetReg(DMAC_RBOR, 0);
		SetReg(DMAC_RBSR, 0x1FFFFFF0);
		u8* const vu0 = vuRegs[0].dataMem;
		std::memset(vuRegs[0].microMem, 0xCC, vuRegs[0].MicroSize);
		const GifStream packet = Image(3, 40);
		std::memcpy(vu0 + 0xFF0, &packet[0], 16); // the tag on the page's last quadword
		std::memcpy(vu0, &packet[1], 3 * 16);     // its data on the next page, which shows the block again
		PokeTag(kChainAt, TAG_REF, 4, kVu0PageEnd);
		PokeTag(kChainAt + 16, TAG_END, 0, 0);
		dmacCh(DMAC_CH_FROM_SPR).madr = 0x11005100; // the ring's fill point, past the data
		Write32(kTadr, kChainAt);
		Write32(kQwc, 0);
		Write32(kChcr, CHCR_STR | kChainMode);
		RunGifEvents();
		EXPECT_THAT(s_packets, ElementsAre(Packet{0, 64, 2}));
		EXPECT_EQ(std::memcmp(gifUnit.gifPath[GIF_PATH_3].bytes, packet.data(), 64), 0) << "the data came from the mirror";
		EXPECT_FALSE(dmacCh(DMAC_CH_GIF).str());
	}

	TEST_F(GifDmaTest, TheSectionHoldsTheChannelStateAndTheFifo)
	{
		gif = {0x10, 1, {}, 24, 8, 6, {1, 2, 3, 4, 5, 6, 7, 8}};
		const u32 words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
		gif_fifo.write_fifo(words, 2);
		std::vector<u8> bytes;
		memSavingState save(bytes);
		ASSERT_TRUE(save.gifDmaFreeze());
		ASSERT_EQ(save.GetCurrentPos(), 32 + 28 + 260);
		EXPECT_EQ(bytes[32 + 28 - 1], 8u) << "the trailing bytes are kept";
		u32 fill;
		std::memcpy(&fill, &bytes[32 + 28 + 256], 4);
		EXPECT_EQ(fill, 2u);

		gif = {};
		gif_fifo.init();
		memLoadingState load(bytes);
		ASSERT_TRUE(load.gifDmaFreeze());
		EXPECT_EQ(gif.held_cycles, 8u);
		EXPECT_EQ(gif.reserved[7], 8u);
		EXPECT_EQ(gif_fifo.fill_qw, 2u);
		EXPECT_EQ(gif_fifo.data[5], 6u);

		// A FIFO count above 16 would index past the FIFO.
		std::vector<u8> bad = bytes;
		const u32 hostile = 17;
		std::memcpy(&bad[32 + 28 + 256], &hostile, 4);
		memLoadingState refused(bad);
		EXPECT_FALSE(refused.gifDmaFreeze());
		EXPECT_LE(gif_fifo.fill_qw, 16u);
	}
} // namespace
