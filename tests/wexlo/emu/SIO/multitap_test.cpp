// The multitaps through the SIO2 controller: the support check and the slot selects with their
// answers, the routing of later pad and card commands to the chosen slot, a port without a multitap,
// and the records' state blocks with a hostile slot.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/SIO/sio_fixture.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Sio.h"

#include <gmock/gmock.h>

namespace sio_test
{
	namespace
	{
		using ::testing::ElementsAreArray;
		using ::testing::HasSubstr;

		// Sends multitap commands through the SIO2 controller with Command and compares the answer
		// bytes, the recv1 bits and the slots held in g_MultitapArr, which has one record per
		// port. Select builds a request and Selected the answer to a granted one, so a test can
		// choose a slot and then send a pad or card command on the same port to see who replies.
		// The port's multitap flag in EmuConfig has to be on before the first command. SaveBoth
		// and LoadBoth pass the two records through one stream in the same order, so each block
		// falls in its own half.
		const Bytes kSupported = {0xFF, 0x80, 0x5A, 0x04, 0x00, 0x5A};
		// The last byte is the card's terminator, 0x55 until command 0x27 changes it.
		const Bytes kProbeAnswer = {0x00, 0x00, 0x2B, 0x55};

		// Mode 0x21 chooses the pad slot and 0x22 the card slot. Eight bytes go out and seven come
		// back.
		Bytes Select(u8 mode, u8 slot)
		{
			return {0x21, mode, slot, 0x00, 0x00, 0x00, 0x00, 0x00};
		}

		// A granted select echoes the slot and ends in 0x5A. A refused one has 0xFF and 0x66 in
		// those two places.
		Bytes Selected(u8 slot)
		{
			return {0xFF, 0x80, 0x5A, 0x00, 0x00, slot, 0x5A};
		}

		class MultitapTest : public SioTest
		{
		protected:
			// Pads made by a test, such as number 5 below, must not stay for the next one.
			void TearDown() override
			{
				Pad::Shutdown();
				SioTest::TearDown();
			}
		};

		TEST_F(MultitapTest, AnEnabledMultitapAnswersAndSelects)
		{
			EmuConfig.Pad.MultitapPort1 = true;
			struct Case
			{
				const char* what;
				Bytes command;
				Bytes answer;
				u8 padSlot, memcardSlot;
			};
			// The rows run in order on the same records, so the expected slots build up: card slot
			// 2 is still chosen after pad slot 3 is selected, and the refused and unknown requests
			// leave 3 and 2 in place.
			const Case cases[] = {
				{"support check", {0x21, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00}, kSupported, 0, 0},
				{"second support check", {0x21, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00}, kSupported, 0, 0},
				{"card slot 2", Select(0x22, 2), Selected(2), 0, 2},
				{"pad slot 3", Select(0x21, 3), Selected(3), 3, 2},
				{"card slot 4 refused", Select(0x22, 4), {0xFF, 0x80, 0x5A, 0x00, 0x00, 0xFF, 0x66}, 3, 2},
				{"pad slot 0xFF refused", Select(0x21, 0xFF), {0xFF, 0x80, 0x5A, 0x00, 0x00, 0xFF, 0x66}, 3, 2},
				{"unknown mode", {0x21, 0x30, 0x01}, {}, 3, 2},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.what);
				EXPECT_THAT(Command(0, c.command), ElementsAreArray(c.answer));
				EXPECT_EQ(g_Sio2.recv1 & 0xF000, 0x1000u) << "the multitap is present";
				EXPECT_EQ(g_MultitapArr[0].GetPadSlot(), c.padSlot);
				EXPECT_EQ(g_MultitapArr[0].GetMemcardSlot(), c.memcardSlot);
			}
			EXPECT_EQ(g_MultitapArr[1].GetPadSlot(), 0);
			EXPECT_EQ(g_MultitapArr[1].GetMemcardSlot(), 0);
		}

		TEST_F(MultitapTest, APortWithoutAMultitapAnswersOnlyFfAndKeepsItsSlots)
		{
			EmuConfig.Pad.MultitapPort1 = true; // the other port's
			// Slots other than 0 and 3 are set first, so both a reset and a wrongly accepted
			// select of slot 3 would show.
			g_MultitapArr[1] = {1, 2};
			EXPECT_THAT(Command(1, {0x21, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00}), ElementsAreArray(Bytes(6, 0xFF)));
			EXPECT_THAT(Command(1, Select(0x21, 3)), ElementsAreArray(Bytes(7, 0xFF)));
			EXPECT_THAT(Command(1, Select(0x22, 3)), ElementsAreArray(Bytes(7, 0xFF)));
			// Bits 12, 14, 15 and 16 must all be set; bit 13 is not looked at.
			EXPECT_EQ(g_Sio2.recv1 & 0x1D000, 0x1D000u) << "the multitap is missing";
			EXPECT_EQ(g_MultitapArr[1].GetPadSlot(), 1);
			EXPECT_EQ(g_MultitapArr[1].GetMemcardSlot(), 2);
		}

		TEST_F(MultitapTest, LaterCommandsReachTheSelectedSlot)
		{
			EmuConfig.Pad.MultitapPort1 = true;
			EmuConfig.Pad.MultitapPort2 = true;
			// Port 1's third card (slot number 3) and port 2's second pad (slot number 5).
			UseCard(FileMcd_ConvertToSlot(0, 2), "Tap.ps2", Bytes(kCardBytes, 0xFF));
			OpenCards();
			Pad::Internal::CreatePad(5, Pad::ControllerType::DualShock2);

			EXPECT_THAT(Command(0, {0x81, 0x11, 0x00, 0x00}), ElementsAreArray(Bytes(6, 0xFF))) << "slot 0 holds no card";
			EXPECT_THAT(Command(0, Select(0x22, 2)), ElementsAreArray(Selected(2)));
			EXPECT_THAT(Command(0, {0x81, 0x11, 0x00, 0x00}), ElementsAreArray(kProbeAnswer));
			EXPECT_EQ(mcd, &mcds[0][2]);
			EXPECT_THAT(Command(0, {0x81, 0x27, 0xAB, 0x00, 0x00}), ElementsAreArray({0x00, 0x00, 0x00, 0x2B, 0xAB}));
			EXPECT_EQ(mcds[0][2].terminator, 0xAB);
			EXPECT_EQ(mcds[0][0].terminator, 0x55);

			// Port 2 still has pad slot 0 selected, where this test made no pad, so the same poll
			// is answered only after slot 1 is chosen.
			EXPECT_THAT(Command(1, {0x01, 0x42, 0x00, 0x00, 0x00}), ElementsAreArray(Bytes(5, 0xFF)));
			EXPECT_THAT(Command(1, Select(0x21, 1)), ElementsAreArray(Selected(1)));
			EXPECT_THAT(Command(1, {0x01, 0x42, 0x00, 0x00, 0x00}), ElementsAreArray({0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
		}

		Bytes SaveBoth()
		{
			StateWrapper::VectorMemoryStream stream(32);
			StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
			EXPECT_TRUE(g_MultitapArr[0].DoState(sw));
			EXPECT_TRUE(g_MultitapArr[1].DoState(sw));
			return stream.GetBuffer();
		}

		bool LoadBoth(const Bytes& bytes)
		{
			StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
			// A refused first record ends the load before the second is read.
			return g_MultitapArr[0].DoState(sw) && g_MultitapArr[1].DoState(sw);
		}

		TEST_F(MultitapTest, BothBlocksRoundTripAndAHostileSlotIsRefused)
		{
			g_MultitapArr[0] = {1, 2};
			g_MultitapArr[1] = {3, 0};
			const Bytes block = SaveBoth();
			// Default records make sure that the values checked next come from the block.
			g_MultitapArr[0] = g_MultitapArr[1] = MultitapProtocol();
			ASSERT_TRUE(LoadBoth(block));
			EXPECT_EQ(g_MultitapArr[0].padSlot, 1);
			EXPECT_EQ(g_MultitapArr[0].memcardSlot, 2);
			EXPECT_EQ(g_MultitapArr[1].padSlot, 3);
			EXPECT_EQ(g_MultitapArr[1].memcardSlot, 0);

			// Each block ends with its two slot bytes.
			for (const size_t at : {block.size() / 2 - 2, block.size() / 2 - 1, block.size() - 2, block.size() - 1})
			{
				SCOPED_TRACE(at);
				Bytes hostile = block;
				// 0xC8 is 200, far beyond the slots 0 to 3.
				hostile[at] = 0xC8;
				g_MultitapArr[0] = {3, 3};
				g_MultitapArr[1] = {2, 1};
				const auto child = quorel::testing::RunWithLog([&] { return LoadBoth(hostile) ? 1 : 0; });
				EXPECT_EQ(child.exitCode, 0) << child.output;
				EXPECT_THAT(child.output, HasSubstr("Multitap: refusing a saved slot"));
				ASSERT_FALSE(LoadBoth(hostile));
				const MultitapProtocol& bad = g_MultitapArr[at < block.size() / 2 ? 0 : 1];
				// Both slots must keep their values even when one byte is bad: with a bad card
				// byte in the first record, its valid pad byte 1 is not taken either and 3 stays.
				const MultitapProtocol kept = at < block.size() / 2 ? MultitapProtocol{3, 3} : MultitapProtocol{2, 1};
				EXPECT_EQ(bad.padSlot, kept.padSlot);
				EXPECT_EQ(bad.memcardSlot, kept.memcardSlot);
			}

			// A block cut between its two slot bytes keeps both: the pad byte read before the end is
			// not taken unchecked.
			Bytes cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(block.size() / 2 - 1));
			cut.back() = 0xC8;
			g_MultitapArr[0] = {3, 3};
			EXPECT_FALSE(LoadBoth(cut));
			EXPECT_EQ(g_MultitapArr[0].padSlot, 3);
			EXPECT_EQ(g_MultitapArr[0].memcardSlot, 3);
		}
	} // namespace
} // namespace sio_test
