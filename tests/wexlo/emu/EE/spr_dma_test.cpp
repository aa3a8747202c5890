// Scratchpad DMA (channels 8 and 9) started through its registers and stepped by the EE's event test:
// the burst split at the scratchpad's end, the chain with its tags copied in, interleave blocks and
// skips, the VU memories a transfer touches, the MFIFO ring channel 8 fills while the GIF drains it,
// transfers whose memory does not translate, and the "SPRdma" section.
#include "tests/common/log_capture.h"
#include "common/Console.h"
#include "tests/wexlo/GS/GifStream.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/Spr.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/mtgs/ZADA.h"
#include "tests/support/vu_provider_double.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace
{
	using HwTest::Reg;
	using HwTest::ResetMachine;
	using HwTest::SetReg;
	using HwTest::Write32;
	using testing::ElementsAre;

	constexpr u32 kSpr0 = 0x1000D000, kSpr1 = 0x1000D400;
	constexpr u32 kChcr = 0x00, kMadr = 0x10, kQwc = 0x20, kTadr = 0x30, kSadr = 0x80;
	constexpr u32 kChain = 1u << 2, kInterleave = 2u << 2, kTte = 1u << 6;
	constexpr u32 kData = 0x00020000, kList = 0x00010000;

	bool Pending(EE_EventType n)
	{
		return cpuRegs.pendingEvents & (1u << n);
	}
	s32 Delay(EE_EventType n)
	{
		return cpuRegs.eventDelay[n];
	}

	// Quadword `i` of a block: its four words name it.
	u128 Numbered(u32 tag, u32 i)
	{
		return HwTest::Quad(tag, i, ~i, tag ^ i);
	}
	void PutQw(u8* at, const u128& q)
	{
		std::memcpy(at, &q, 16);
	}
	u128 GetQw(const u8* at)
	{
		u128 q;
		std::memcpy(&q, at, 16);
		return q;
	}
	bool Same(const u128& a, const u128& b)
	{
		return std::memcmp(&a, &b, 16) == 0;
	}
	u8* Ram(u32 at)
	{
		return eeMem->Main + at;
	}
	u8* Scratch(u32 at)
	{
		return eeMem->Scratch + at;
	}

	void PutTag(u8* at, u32 id, u32 qwc, u32 addr, bool irq = false)
	{
		const u32 words[4] = {(id << 28) | qwc | (irq ? 0x80000000u : 0), addr, 0xCAFE0000u | id, 0};
		std::memcpy(at, words, 16);
	}

	// Runs the event test at each due time of the listed events until none of them is pending.
	void RunEvents(std::initializer_list<EE_EventType> events)
	{
		for (int round = 0; round < 1000; round++)
		{
			u64 due = ~0ull;
			for (const EE_EventType n : events)
			{
				if (Pending(n))
					due = std::min(due, cpuRegs.eventStart[n] + static_cast<u64>(cpuRegs.eventDelay[n]));
			}
			if (due == ~0ull)
				return;
			cpuRegs.cycleCount = std::max(cpuRegs.cycleCount, due);
			_cpuEventTest_Shared();
		}
		ADD_FAILURE() << "the events keep rescheduling";
	}

	class SprDmaTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			SetReg(DMAC_CTRL, DMAC_CTRL_DMAE);
			spr0_done = spr1_done = false;
		}
	};

	TEST_F(SprDmaTest, ANormalTransferStopsEachBurstAtTheScratchpadsEnd)
	{
		for (u32 i = 0; i < 1024; i++)
			PutQw(Scratch(i * 16), Numbered(1, i));
		Write32(kSpr0 + kMadr, kData);
		Write32(kSpr0 + kSadr, 0);
		Write32(kSpr0 + kQwc, 1100);
		Write32(kSpr0 + kChcr, CHCR_STR);
		DMACh& ch = dmacCh(DMAC_CH_FROM_SPR);
		EXPECT_EQ(ch.qwc, 76u) << "the first burst ends at the scratchpad's end";
		EXPECT_EQ(ch.madr, kData + 1024 * 16);
		EXPECT_EQ(ch.sadr, 0u) << "and wraps to its start";
		EXPECT_EQ(Delay(DMAC_FROM_SPR), 2048);

		_cpuEventTest_Shared();
		EXPECT_EQ(ch.qwc, 76u) << "not due yet";
		cpuRegs.cycleCount += 2048;
		_cpuEventTest_Shared();
		EXPECT_EQ(ch.qwc, 0u);
		EXPECT_EQ(Delay(DMAC_FROM_SPR), 152);
		EXPECT_TRUE(ch.str());
		RunEvents({DMAC_FROM_SPR});
		EXPECT_FALSE(ch.str());
		EXPECT_EQ(Reg(DMAC_STAT) & (1u << DMAC_CH_FROM_SPR), 1u << DMAC_CH_FROM_SPR);
		for (u32 i = 0; i < 1100; i++)
			ASSERT_TRUE(Same(GetQw(Ram(kData + i * 16)), Numbered(1, i % 1024))) << i;
		EXPECT_EQ(ch.madr, kData + 1100 * 16);
	}

	TEST_F(SprDmaTest, StallSourceChannel8PublishesItsAddress)
	{
		// DMAC_CTRL bits 4-5 = 2: STADR follows channel 8's MADR, keeping its own bit 31.
		SetReg(DMAC_CTRL, DMAC_CTRL_DMAE | (2u << 4));
		SetReg(DMAC_STADR, 0x80000000u);
		Write32(kSpr0 + kMadr, kData);
		Write32(kSpr0 + kQwc, 4);
		Write32(kSpr0 + kChcr, CHCR_STR);
		EXPECT_EQ(Reg(DMAC_STADR), 0x80000000u | (kData + 64));

		// Another stall source leaves it alone.
		SetReg(DMAC_CTRL, DMAC_CTRL_DMAE | (1u << 4));
		RunEvents({DMAC_FROM_SPR});
		Write32(kSpr0 + kMadr, kData + 0x1000);
		Write32(kSpr0 + kQwc, 4);
		Write32(kSpr0 + kChcr, CHCR_STR);
		EXPECT_EQ(Reg(DMAC_STADR), 0x80000000u | (kData + 64));
	}

	TEST_F(SprDmaTest, AChainIntoTheScratchpadWritesEachTagBeforeItsData)
	{
		for (const bool tte : {true, false})
		{
			SCOPED_TRACE(tte);
			ResetMachine();
			SetReg(DMAC_CTRL, DMAC_CTRL_DMAE);
			// CNT with two quadwords behind it, REF to one elsewhere, END with one.
			PutTag(Ram(kList), TAG_CNT, 2, 0);
			PutQw(Ram(kList + 16), Numbered(2, 0));
			PutQw(Ram(kList + 32), Numbered(2, 1));
			PutTag(Ram(kList + 48), TAG_REF, 1, kData);
			PutQw(Ram(kData), Numbered(3, 0));
			PutTag(Ram(kList + 64), TAG_END, 1, 0);
			PutQw(Ram(kList + 80), Numbered(4, 0));
			std::memset(eeMem->Scratch, 0, Ps2MemSize::Scratch);
			Write32(kSpr1 + kTadr, kList);
			Write32(kSpr1 + kSadr, 0x100);
			Write32(kSpr1 + kQwc, 0);
			Write32(kSpr1 + kChcr, CHCR_STR | kChain | (tte ? kTte : 0));
			RunEvents({DMAC_TO_SPR});
			EXPECT_FALSE(dmacCh(DMAC_CH_TO_SPR).str());
			EXPECT_EQ(Reg(DMAC_STAT) & (1u << DMAC_CH_TO_SPR), 1u << DMAC_CH_TO_SPR);

			std::vector<u128> expected;
			auto tag_at = [](u32 at) { return GetQw(Ram(at)); };
			if (tte)
				expected.push_back(tag_at(kList));
			expected.push_back(Numbered(2, 0));
			expected.push_back(Numbered(2, 1));
			if (tte)
				expected.push_back(tag_at(kList + 48));
			expected.push_back(Numbered(3, 0));
			if (tte)
				expected.push_back(tag_at(kList + 64));
			expected.push_back(Numbered(4, 0));
			for (size_t i = 0; i < expected.size(); i++)
				EXPECT_TRUE(Same(GetQw(Scratch(0x100 + i * 16)), expected[i])) << i;
			EXPECT_EQ(dmacCh(DMAC_CH_TO_SPR).sadr, 0x100 + expected.size() * 16);
			EXPECT_TRUE(Same(GetQw(Scratch(0x100 + expected.size() * 16)), {})) << "nothing beyond";
		}
	}

	// Chains of empty tags that never end: channel 8 over a scratchpad of zeros, channel 9 on a
	// NEXT tag that names itself. One event test must come back, with the channel still running and
	// its next step waiting for the EE's clock.
	TEST_F(SprDmaTest, AnEndlessChainOfEmptyTagsLetsTheEventTestReturn)
	{
		for (const bool to_scratchpad : {false, true})
		{
			SCOPED_TRACE(to_scratchpad);
			const auto child = quorel::testing::RunWithLog(
				[to_scratchpad]
				{
					ResetMachine();
					SetReg(DMAC_CTRL, DMAC_CTRL_DMAE);
					std::memset(eeMem->Scratch, 0, Ps2MemSize::Scratch);
					const EE_EventType event = to_scratchpad ? DMAC_TO_SPR : DMAC_FROM_SPR;
					if (to_scratchpad)
					{
						PutTag(Ram(kList), TAG_NEXT, 0, kList);
						Write32(kSpr1 + kTadr, kList);
						Write32(kSpr1 + kQwc, 0);
						Write32(kSpr1 + kChcr, CHCR_STR | kChain);
					}
					else
					{
						Write32(kSpr0 + kMadr, kData);
						Write32(kSpr0 + kSadr, 0);
						Write32(kSpr0 + kQwc, 0);
						Write32(kSpr0 + kChcr, CHCR_STR | kChain);
					}
					cpuRegs.cycleCount += 10;
					_cpuEventTest_Shared();
					const DMACh& ch = dmacCh(to_scratchpad ? DMAC_CH_TO_SPR : DMAC_CH_FROM_SPR);
					Console.WriteLn("running %d pending %d delay %d", ch.str() ? 1 : 0, Pending(event) ? 1 : 0, Delay(event));
					return 0;
				},
				20);
			EXPECT_EQ(child.exitCode, 0) << child.output;
			EXPECT_THAT(child.output, testing::HasSubstr("running 1 pending 1 delay 4"));
		}
	}

	TEST_F(SprDmaTest, InterleaveMovesBlocksAndSkipsMemoryBetweenThem)
	{
		// Transfer count 2, skip count 3, seven quadwords: blocks of 2, 2, 2 and 1.
		struct Row
		{
			const char* what;
			u32 base;
		};
		for (const Row& row : {Row{"to memory", kSpr0}, Row{"to the scratchpad", kSpr1}})
		{
			SCOPED_TRACE(row.what);
			ResetMachine();
			SetReg(DMAC_CTRL, DMAC_CTRL_DMAE);
			SetReg(DMAC_SQWC, (2u << 16) | 3u);
			const bool to_memory = row.base == kSpr0;
			for (u32 i = 0; i < 32; i++)
				PutQw(Ram(kData + i * 16), to_memory ? Numbered(9, i) : Numbered(5, i));
			std::memset(eeMem->Scratch, 0, Ps2MemSize::Scratch);
			// The scratchpad side starts four quadwords before its end and wraps.
			for (u32 i = 0; i < 7; i++)
				PutQw(Scratch((0x3FC0 + i * 16) & 0x3FF0), to_memory ? Numbered(6, i) : u128{});
			Write32(row.base + kMadr, kData);
			Write32(row.base + kSadr, 0x3FC0);
			Write32(row.base + kQwc, 7);
			Write32(row.base + kChcr, CHCR_STR | kInterleave);
			const EE_EventType event = to_memory ? DMAC_FROM_SPR : DMAC_TO_SPR;
			EXPECT_EQ(Delay(event), 14) << "scheduled for the whole transfer";
			DMACh& ch = dmacCh(to_memory ? DMAC_CH_FROM_SPR : DMAC_CH_TO_SPR);
			EXPECT_EQ(ch.qwc, 0u);
			EXPECT_EQ(ch.madr, kData + (3 * (2 + 3) + (1 + 3)) * 16) << "each block and its skip";
			EXPECT_EQ(ch.sadr, (0x3FC0 + 7 * 16) & 0x3FF0);

			// Memory quadwords 0 1 | 5 6 | 10 11 | 15 took part, in that order.
			const u32 touched[7] = {0, 1, 5, 6, 10, 11, 15};
			for (u32 i = 0; i < 7; i++)
			{
				const u128 mem = GetQw(Ram(kData + touched[i] * 16));
				const u128 spr = GetQw(Scratch((0x3FC0 + i * 16) & 0x3FF0));
				if (to_memory)
					EXPECT_TRUE(Same(mem, Numbered(6, i))) << i;
				else
					EXPECT_TRUE(Same(spr, Numbered(5, touched[i]))) << i;
			}
			if (to_memory)
			{
				for (const u32 skipped : {2u, 3u, 4u, 7u, 8u, 9u, 12u, 13u, 14u, 16u})
					EXPECT_TRUE(Same(GetQw(Ram(kData + skipped * 16)), Numbered(9, skipped))) << skipped;
			}
			RunEvents({event});
			EXPECT_FALSE(ch.str());
			EXPECT_EQ(Reg(DMAC_STAT), 1u << (to_memory ? DMAC_CH_FROM_SPR : DMAC_CH_TO_SPR));
		}
	}

	// VU providers that record what the scratchpad channels ask of them.
	// A run of VU0 as long as the EE waits for it (3,000,000 cycles) ends the program.
	struct RecordingVU final : quorel::testing::VUProviderDouble
	{
		using VUProviderDouble::VUProviderDouble;
		std::vector<std::string> calls;
		void Execute(u32 cycles) override
		{
			calls.push_back("execute " + std::to_string(cycles));
			if (unitIndex == 0 && cycles == 3000000)
				vuRegs[0].VI[VUReg::VPU_STAT].UL &= ~VUStat::VU0_RUNNING;
		}
		void Clear(u32 addr, u32 size) override
		{
			char text[48];
			std::snprintf(text, sizeof(text), "clear %x %x", addr, size);
			calls.emplace_back(text);
		}
	};

	TEST_F(SprDmaTest, TouchingVuMemoryLetsTheUnitsCatchUpAndDropsTheirCode)
	{
		RecordingVU vu0(0), vu1(1);
		BaseVUmicroCPU* const was0 = CpuVU0;
		BaseVUmicroCPU* const was1 = CpuVU1;
		CpuVU0 = &vu0;
		CpuVU1 = &vu1;
		struct Row
		{
			u32 madr, qwc;
			bool write;
			u32 vpu_stat;
			std::vector<std::string> vu0, vu1;
			const char* warning;
		};
		// VU0's cycle trails VU1's by 32: a VU0 that runs catches up by that much once VU1 has run.
		const Row rows[] = {
			{0x11008100, 2, true, 0x101, {"execute 32"}, {"execute 3000000", "clear 100 20"}, nullptr},
			{0x1100C100, 2, true, 0x100, {}, {"execute 3000000"}, nullptr},
			{0x11008100, 2, false, 0, {}, {}, nullptr},
			{0x11000FF0, 2, true, 0x1, {"execute 3000000", "clear ff0 20"}, {},
				"Warning! SPR0 Crossing in to VU0 Micro Mirror address! Start MADR = 11000ff0, End MADR = 11001010"},
			{0x11004FF0, 2, false, 0, {}, {},
				"Warning! SPR1 Crossing in to VU0 Mem Mirror address! Start MADR = 11004ff0, End MADR = 11005010"},
			{0x11004100, 2, true, 0, {}, {}, nullptr},
			{0x10FFFFF0, 2, true, 0x101, {}, {}, nullptr},
			{0x11010000, 2, true, 0x101, {}, {}, nullptr},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << std::hex << row.madr << " write " << row.write);
			vu0.calls.clear();
			vu1.calls.clear();
			vuRegs[0].VI[VUReg::VPU_STAT].UL = row.vpu_stat;
			vuRegs[1].cycle = 0x123456789ull;
			vuRegs[0].cycle = 0x123456789ull - 32;
			cpuRegs.cycleCount = row.madr < 0x11008000 ? vuRegs[0].cycle : 5;
			TestClearVUs(row.madr, row.qwc, row.write);
			EXPECT_EQ(vu0.calls, row.vu0);
			EXPECT_EQ(vu1.calls, row.vu1);
			const bool vu1_ran = row.madr >= 0x11008000 && row.madr < 0x11010000 && (row.vpu_stat & 0x100);
			if (row.madr >= 0x11008000)
			{
				EXPECT_EQ(cpuRegs.cycleCount, vu1_ran ? 0x123456789ull : 5u) << "the EE takes VU1's cycle";
			}
			const auto logged = quorel::testing::RunWithLog(
				[&]
				{
					vuRegs[0].VI[VUReg::VPU_STAT].UL = row.vpu_stat;
					TestClearVUs(row.madr, row.qwc, row.write);
					return 0;
				});
			if (row.warning)
				EXPECT_THAT(logged.output, testing::HasSubstr(row.warning));
			else
				EXPECT_THAT(logged.output, testing::Not(testing::HasSubstr("Crossing")));
		}
		vuRegs[0].VI[VUReg::VPU_STAT].UL = 0;
		CpuVU0 = was0;
		CpuVU1 = was1;
	}

	TEST_F(SprDmaTest, AChannel9TransferFromVuMemoryWrapsInItsMirror)
	{
		// VU0's data memory is 4 KiB mirrored through 0x11004000 .. 0x11007FFF: a burst that crosses
		// the mirror's edge reads the memory's start again.
		for (u32 i = 0; i < 256; i++)
			PutQw(vuRegs[0].dataMem + i * 16, Numbered(7, i));
		Write32(kSpr1 + kMadr, 0x11004FE0);
		Write32(kSpr1 + kQwc, 4);
		Write32(kSpr1 + kChcr, CHCR_STR);
		const u32 expected[4] = {254, 255, 0, 1};
		for (u32 i = 0; i < 4; i++)
			EXPECT_TRUE(Same(GetQw(Scratch(i * 16)), Numbered(7, expected[i]))) << i;
	}

	// ---- the MFIFO ring ---------------------------------------------------------------------------

	using Packet = std::tuple<u32, u32, int>; // offset, size, path
	std::vector<Packet> s_packets;
	void RecordPacket(u32 offset, u32 size, GIF_PATH path)
	{
		s_packets.emplace_back(offset, size, static_cast<int>(path));
	}

	TEST_F(SprDmaTest, Channel8FillsTheRingTheGifDrainsAndWakesItWhenItRanDry)
	{
		// A ring of four quadwords; the GIF drains it as a chain.
		constexpr u32 kRing = 0x00040000, kMask = 0x30;
		std::memset(g_RealGSMem, 0, sizeof(g_RealGSMem));
		s_packets.clear();
		ZADA::Internal::SetPathPacketHook(RecordPacket);
		SetReg(DMAC_CTRL, DMAC_CTRL_DMAE | (MFD_GIF << 2));
		SetReg(DMAC_RBOR, kRing);
		SetReg(DMAC_RBSR, kMask);
		Write32(kSpr0 + kMadr, kRing);
		Write32(0x1000A030, kRing);
		Write32(0x1000A020, 0);
		Write32(0x1000A000, CHCR_STR | kChain);
		RunEvents({DMAC_GIF, DMAC_MFIFO_GIF});
		EXPECT_EQ(gif.ring_state, 0x10u) << "the empty ring holds the drain";
		EXPECT_EQ(Reg(DMAC_STAT) & DMAC_STAT_MEIS, DMAC_STAT_MEIS);

		// Channel 8 moves `qwc` scratchpad quadwords from SADR 0 into the ring at its MADR.
		auto feed = [](std::initializer_list<Quad> qws)
		{
			u32 i = 0;
			for (const Quad& q : qws)
				std::memcpy(Scratch(i++ * 16), &q, 16);
			Write32(kSpr0 + kSadr, 0);
			Write32(kSpr0 + kQwc, static_cast<u32>(qws.size()));
			Write32(kSpr0 + kChcr, CHCR_STR);
			RunEvents({DMAC_FROM_SPR, DMAC_GIF, DMAC_MFIFO_GIF});
		};
		auto cnt = [](u32 qwc) { return Quad{(static_cast<u64>(TAG_CNT) << 28) | qwc, 0}; };

		// A CNT tag and a one-quadword image packet fill ring slots 0-2.
		feed({cnt(2), Tag({.nloop = 1, .flg = 2, .eop = true}), Quad{0x11, 0}});
		EXPECT_THAT(s_packets, ElementsAre(Packet{0, 32, 2}));
		EXPECT_EQ(dmacCh(DMAC_CH_FROM_SPR).madr, kRing + 0x30);
		EXPECT_EQ(gif.ring_state, 0x10u) << "dry again";
		EXPECT_TRUE(dmacCh(DMAC_CH_GIF).str());

		// The next tag lands in slot 3 and its packet wraps to slots 0 and 1.
		feed({cnt(2), Tag({.nloop = 1, .flg = 2, .eop = true}), Quad{0x22, 0}});
		EXPECT_EQ(dmacCh(DMAC_CH_FROM_SPR).madr, kRing + 0x20) << "MADR wrapped at the ring's end";
		EXPECT_THAT(s_packets, ElementsAre(Packet{0, 32, 2}, Packet{32, 32, 2}));
		u64 word;
		std::memcpy(&word, gifUnit.gifPath[GIF_PATH_3].bytes + 32 + 16, 8);
		EXPECT_EQ(word, 0x22u) << "the wrapped packet's data";

		// An END tag finishes the drain.
		feed({Quad{static_cast<u64>(TAG_END) << 28, 0}});
		EXPECT_FALSE(dmacCh(DMAC_CH_GIF).str());
		EXPECT_FALSE(dmacCh(DMAC_CH_FROM_SPR).str());
		EXPECT_EQ(Reg(DMAC_STAT) & 0x104u, 0x104u) << "both channels' interrupts";
		ZADA::Internal::SetPathPacketHook(nullptr);
	}

	// ---- untranslatable memory ----------------------------------------------------------------------

	TEST_F(SprDmaTest, MemoryThatDoesNotTranslateEndsTheTransferAsABusError)
	{
		// 0x11010000 and above translate to nothing; VU1's data memory ends just below.
		constexpr u32 kVu1DataEnd = 0x11010000;
		struct Row
		{
			const char* what;
			u32 base, mode, madr, qwc, sqwc;
			u32 copied; // quadwords that went through before the error
		};
		const Row rows[] = {
			{"channel 8 burst", kSpr0, 0, kVu1DataEnd, 2, 0, 0},
			{"channel 8 burst across the end", kSpr0, 0, kVu1DataEnd - 16, 2, 0, 0},
			{"channel 9 burst across the end", kSpr1, 0, kVu1DataEnd - 16, 2, 0, 0},
			{"channel 8 second interleave block", kSpr0, kInterleave, kVu1DataEnd - 32, 4, 2u << 16, 2},
			{"channel 9 second interleave block", kSpr1, kInterleave, kVu1DataEnd - 32, 4, 2u << 16, 2},
			{"channel 8 block across the end", kSpr0, kInterleave, kVu1DataEnd - 16, 2, 0, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			ResetMachine();
			SetReg(DMAC_CTRL, DMAC_CTRL_DMAE);
			SetReg(DMAC_SQWC, row.sqwc);
			const bool to_memory = row.base == kSpr0;
			const u32 channel = to_memory ? DMAC_CH_FROM_SPR : DMAC_CH_TO_SPR;
			for (u32 i = 0; i < 8; i++)
			{
				PutQw(Scratch(i * 16), to_memory ? Numbered(8, i) : u128{});
				PutQw(vuRegs[1].dataMem + 0x3FC0 + (i % 4) * 16, to_memory ? u128{} : Numbered(8, i % 4));
			}
			Write32(row.base + kMadr, row.madr);
			Write32(row.base + kQwc, row.qwc);
			Write32(row.base + kChcr, CHCR_STR | row.mode);
			EXPECT_FALSE(dmacCh(channel).str());
			EXPECT_EQ(Reg(DMAC_STAT), DMAC_STAT_BEIS | (1u << channel));
			EXPECT_FALSE(Pending(static_cast<EE_EventType>(channel))) << "no event follows the error";
			// The blocks before the failing one went through; nothing of the failing one did.
			for (u32 i = 0; i < 4; i++)
			{
				const u32 vu_off = (row.madr - 0x1100C000) + i * 16;
				const bool copied = i < row.copied;
				if (to_memory)
				{
					if (vu_off < 0x4000)
					{
						EXPECT_TRUE(Same(GetQw(vuRegs[1].dataMem + vu_off), copied ? Numbered(8, i) : u128{})) << i;
					}
				}
				else
				{
					EXPECT_TRUE(Same(GetQw(Scratch(i * 16)), copied ? Numbered(8, (vu_off & 0x3F) / 16) : u128{})) << i;
				}
			}
			RunEvents({static_cast<EE_EventType>(channel)});
			EXPECT_EQ(Reg(DMAC_STAT), DMAC_STAT_BEIS | (1u << channel)) << "and no completion later";
		}
	}

	// ---- the section ------------------------------------------------------------------------------

	TEST_F(SprDmaTest, TheSectionHoldsBothFlagsAndTheKeptWord)
	{
		spr0_done = false;
		spr1_done = true;
		spr_kept_word = 0x01020304u;
		std::vector<u8> bytes;
		memSavingState save(bytes);
		ASSERT_TRUE(save.sprFreeze());
		ASSERT_EQ(save.GetCurrentPos(), 32 + 6);
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "SPRdma");
		EXPECT_THAT(std::vector<u8>(bytes.begin() + 32, bytes.end()), ElementsAre(0, 1, 4, 3, 2, 1));

		spr1_done = false;
		spr_kept_word = 0;
		memLoadingState load(bytes);
		ASSERT_TRUE(load.sprFreeze());
		EXPECT_FALSE(spr0_done);
		EXPECT_TRUE(spr1_done);
		EXPECT_EQ(spr_kept_word, 0x01020304u);

		// A section cut short fails and changes nothing.
		bytes[32] = 1;
		bytes.resize(32 + 3);
		memLoadingState short_load(bytes);
		EXPECT_FALSE(short_load.sprFreeze());
		EXPECT_FALSE(spr0_done);
		EXPECT_TRUE(spr1_done);
	}
} // namespace
