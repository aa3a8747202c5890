// The slot numbering, the forced ejection and its countdown, the busy window after a card write and
// the long-time notice.
#include "tests/wexlo/emu/SIO/sio_fixture.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/osd/HostOSD.h"

#include <gmock/gmock.h>

namespace sio_test
{
	namespace
	{
		using ::testing::HasSubstr;

		class SioBookkeepingTest : public SioTest
		{
		};

		TEST_F(SioBookkeepingTest, SlotNumbersAndPortSlotPairsMapBothWays)
		{
			// The index is the slot number: 0 and 1 are the first slots of the two ports, 2 to 4
			// the further slots of port 0 and 5 to 7 those of port 1. So number 6 is port 1, slot
			// 2.
			const std::pair<u32, u32> pairs[8] = {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3}};
			for (u32 n = 0; n < 8; n++)
			{
				SCOPED_TRACE(n);
				EXPECT_EQ(sioConvertPadToPortAndSlot(n), pairs[n]);
				EXPECT_EQ(FileMcd_ConvertToSlot(pairs[n].first, pairs[n].second), n);
				EXPECT_EQ(sioPadIsMultitapSlot(n), n > 1);
			}
		}

		TEST_F(SioBookkeepingTest, AnEjectRunsSixtyFramesAndIsNotRestarted)
		{
			// The notice asserted below depends on this slot being enabled; the next test shows a
			// disabled slot returning without one.
			EmuConfig.Mcd[6].Enabled = true; // port 1, slot 2
			AutoEject::Set(1, 2);
			EXPECT_EQ(mcds[1][2].ejectCountdown, 60u);
			EXPECT_EQ(mcds[1][2].terminator, 0x66);
			for (int i = 0; i < 10; i++)
				AutoEject::CountDownTicks();
			// Ten ticks have brought the count from 60 to 50. A second request must leave it
			// there, otherwise repeated requests could keep the card out indefinitely.
			AutoEject::Set(1, 2);
			EXPECT_EQ(mcds[1][2].ejectCountdown, 50u);
			// These 49 ticks leave the count at 1, so no message may be out yet; the single tick
			// after them reaches zero and posts it.
			for (int i = 0; i < 49; i++)
				AutoEject::CountDownTicks();
			EXPECT_TRUE(Host::GetOSDMessages().empty());
			AutoEject::CountDownTicks();
			EXPECT_EQ(mcds[1][2].ejectCountdown, 0u);
			const auto messages = Host::GetOSDMessages();
			ASSERT_EQ(messages.size(), 1u);
			EXPECT_EQ(messages[0].key, "AutoEjectAllSet");
			EXPECT_THAT(messages[0].text, HasSubstr("Memory Cards reinserted."));
		}

		TEST_F(SioBookkeepingTest, ACardOfADisabledSlotComesBackSilently)
		{
			// Port 0, slot 1 is slot number 2, which SetUp left disabled.
			AutoEject::Set(0, 1);
			for (int i = 0; i < 60; i++)
				AutoEject::CountDownTicks();
			EXPECT_EQ(mcds[0][1].ejectCountdown, 0u);
			EXPECT_TRUE(Host::GetOSDMessages().empty());
			AutoEject::SetAll();
			AutoEject::ClearAll();
			for (auto& port : mcds)
				for (McdSlotState& card : port)
					EXPECT_EQ(card.ejectCountdown, 0u);
		}

		TEST_F(SioBookkeepingTest, BusyLastsExactlyThreeHundredFrames)
		{
			g_FrameCount = 1234;
			MemcardBusy::SetBusy();
			EXPECT_EQ(sioLastFrameMcdBusy, 1234u);
			// One tick short of the full window, to pin the exact frame on which busy ends.
			for (int i = 0; i < 299; i++)
				MemcardBusy::Decrement();
			EXPECT_TRUE(MemcardBusy::IsBusy());
			MemcardBusy::Decrement();
			EXPECT_FALSE(MemcardBusy::IsBusy());
			MemcardBusy::Decrement();
			EXPECT_FALSE(MemcardBusy::IsBusy()) << "the count stops at zero";
			MemcardBusy::SetBusy();
			MemcardBusy::ClearBusy();
			EXPECT_FALSE(MemcardBusy::IsBusy());
			EXPECT_EQ(sioLastFrameMcdBusy, 0u);
		}

		TEST_F(SioBookkeepingTest, TheLongTimeNoticeAfter432000FramesWithoutAWrite)
		{
			struct Case
			{
				u64 frame;
				u32 last_write;
				bool notice;
			};
			// The limit is exclusive and measured from the last write: 532001 - 100000 = 432001
			// gives the notice, while frame 500000 is only 400000 frames after its write and gives
			// none.
			const Case cases[] = {
				{432000, 0, false},
				{432001, 0, true},
				{500000, 100000, false},
				{532001, 100000, true},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.frame);
				Host::ClearOSDMessages();
				// SetBusy records the current frame as the last write, so the counter stands at
				// last_write for that call and moves to the tested frame afterwards.
				g_FrameCount = c.last_write;
				MemcardBusy::SetBusy();
				g_FrameCount = c.frame;
				MemcardBusy::CheckSaveStateDependency();
				const auto messages = Host::GetOSDMessages();
				ASSERT_EQ(messages.size(), c.notice ? 1u : 0u);
				if (c.notice)
				{
					EXPECT_EQ(messages[0].key, "MemcardBusy");
					EXPECT_THAT(messages[0].text, HasSubstr("hasn't saved to your memory card in a long time."));
				}
			}
		}

		TEST_F(SioBookkeepingTest, AGameChangeEjectsNoFileCard)
		{
			UseCard(0, "Card.ps2");
			OpenCards();
			sioSetGameSerial("ABCD-12345");
			for (auto& port : mcds)
				for (McdSlotState& card : port)
					EXPECT_EQ(card.ejectCountdown, 0u) << "only folder cards re-index";
		}
	} // namespace
} // namespace sio_test
