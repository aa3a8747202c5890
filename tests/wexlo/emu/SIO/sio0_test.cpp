// Serial port 0 byte by byte over the IOP harness: PS1 card and pad transfers with the acknowledge
// line that paces them, the status and control registers, the serial-port event with its interrupt
// line, and the port's state block.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/SIO/sio_fixture.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/emu/IOP/R3000A.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadBase.h"
#include "wexlo/emu/SIO/Sio.h"

#include <gmock/gmock.h>

namespace sio_test
{
	namespace
	{
		using ::testing::ElementsAreArray;
		using ::testing::HasSubstr;

		// Bit 7 of the status word. It stays set after a byte while the transfer goes on and is
		// clear after the byte that ends it.
		constexpr u32 kAck = 0x80;

		// Joins the parts in order, so that an expected answer can mix literal bytes with a
		// computed sector and checksum.
		Bytes Cat(std::initializer_list<Bytes> parts)
		{
			Bytes out;
			for (const Bytes& p : parts)
				out.insert(out.end(), p.begin(), p.end());
			return out;
		}

		struct Transcript
		{
			Bytes answers;
			// The 1-based places of the bytes after which the acknowledge line was low.
			std::vector<u32> ackOff;
		};

		class Sio0Test : public SioTest
		{
		protected:
			// The control word must be set before the first byte: with a control word of 0 the
			// port drops what is written to it.
			void SetUp() override
			{
				SioTest::SetUp();
				ASSERT_TRUE(g_Sio0.Initialize());
				g_Sio0.SetCtrl(0x0003);
			}
			// Pads go before the base fixture is torn down, since a test may have created one;
			// tests that created none pass through here too.
			void TearDown() override
			{
				Pad::Shutdown();
				SioTest::TearDown();
			}

			// Writes each byte, reads its answer, then notes whether the acknowledge bit is clear,
			// so answers[i] belongs to bytes[i] and a place in ackOff is i + 1.
			static Transcript Send(const Bytes& bytes)
			{
				Transcript t;
				for (size_t i = 0; i < bytes.size(); i++)
				{
					g_Sio0.SetTxData(bytes[i]);
					t.answers.push_back(g_Sio0.GetRxData());
					// The field is read directly because GetStat() drops the acknowledge bit as a
					// side effect.
					if (!(g_Sio0.stat & kAck))
						t.ackOff.push_back(static_cast<u32>(i + 1));
				}
				return t;
			}

			// Gives neighbouring sectors different contents, so that a read from the wrong sector
			// shows. Sector n starts with 129 * n mod 256: 0, 129, 2 and so on. Without the
			// shifted term every second sector would be the same.
			static Bytes Pattern()
			{
				Bytes b(kPs1CardBytes);
				for (size_t i = 0; i < b.size(); i++)
					b[i] = static_cast<u8>(i * 13 + (i >> 7));
				return b;
			}
		};

		TEST_F(Sio0Test, APs1CardReadAnswersTheFlagThenTheSectorAndEndsOnItsLastByte)
		{
			const Bytes card = Pattern();
			UseCard(0, "Card.mcd", card);
			OpenCards();
			g_Sio0.cardFlag = 0x08;
			// Sector 0x45 is 69, so this is the 128 bytes from offset 8832 up to 8960.
			const Bytes sector(card.begin() + 0x45 * 128, card.begin() + 0x46 * 128);
			// The checksum is the XOR of both sector number bytes and the 128 data bytes.
			u8 checksum = 0x00 ^ 0x45;
			for (u8 b : sector)
				checksum ^= b;

			// Six command bytes and 134 fillers make 140: two opening answers, eight of header,
			// 128 of data, the checksum and the closing 0x47.
			const Transcript t = Send(Cat({{0x81, 'R', 0x00, 0x00, 0x00, 0x45}, Bytes(134, 0x00)}));
			ASSERT_EQ(t.answers.size(), 140u);
			EXPECT_EQ(t.answers[1], 0x08) << "the command byte answers the card's flag";
			EXPECT_THAT(Bytes(t.answers.begin() + 2, t.answers.end()),
				ElementsAreArray(Cat({{0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x45}, sector, {checksum, 0x47}})));
			EXPECT_THAT(t.ackOff, ElementsAreArray({140u}));
			EXPECT_EQ(g_Sio0.deviceMode, 0) << "the transfer ended";
			EXPECT_EQ(g_Sio0.cardCommand, 0);
			EXPECT_EQ(g_MemoryCardProtocol.ps1Position, 2u);
		}

		// Transfers the port refuses after one or two bytes: the byte that ends them and what it answers.
		TEST_F(Sio0Test, RefusedTransfersEndOnTheirRefusingByte)
		{
			struct Case
			{
				const char* what;
				const char* card; // the card file in slot 1, or none
				// Size of the 0xFF-filled image; unused when there is no card.
				u32 cardBytes;
				Bytes bytes;
				Bytes answers;
			};
			const Case cases[] = {
				{"read of a PS2 card", "Card.ps2", kCardBytes, {0x81, 'R'}, {0x00, 0x00}},
				{"write of a PS2 card", "Card.ps2", kCardBytes, {0x81, 'W'}, {0x00, 0x00}},
				{"read with no card", nullptr, 0, {0x81, 'R'}, {0x00, 0x00}},
				{"unknown card command", "Card.mcd", kPs1CardBytes, {0x81, 'Q'}, {0x00, 0x00}},
				{"no device", nullptr, 0, {0x42, 0x00}, {0x00, 0xFF}},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.what);
				// The slot is emptied for each case, or "read with no card" would find the card of
				// the case before it.
				CloseCards();
				EmuConfig.Mcd[0] = {"", false, MemoryCardType_Empty};
				if (c.card)
				{
					UseCard(0, c.card, Bytes(c.cardBytes, 0xFF));
					OpenCards();
				}
				// Starts each case from the same receive register, whatever answer the previous
				// one left there.
				g_Sio0.rxData = 0;
				const Transcript t = Send(c.bytes);
				EXPECT_THAT(t.answers, ElementsAreArray(c.answers));
				// The first byte is acknowledged even when it is 0x42, which no device takes; the
				// refusal shows on the second.
				EXPECT_THAT(t.ackOff, ElementsAreArray({2u}));
				EXPECT_EQ(g_Sio0.deviceMode, 0);
				EXPECT_EQ(g_Sio0.cardCommand, 0);
				// The next byte starts a transfer afresh.
				g_Sio0.SetTxData(0x81);
				EXPECT_EQ(g_Sio0.deviceMode, 0x81);
				// Writing 0 ends the transfer just begun, and 0x0003 lets the port take bytes
				// again for the next case.
				g_Sio0.SetCtrl(0);
				g_Sio0.SetCtrl(0x0003);
			}
		}

		TEST_F(Sio0Test, ADualShock2PollReleasesTheAcknowledgeOnItsLastByte)
		{
			Pad::Internal::CreatePad(0, Pad::ControllerType::DualShock2);
			const Transcript t = Send({0x01, 0x42, 0x00, 0x00, 0x00});
			// The answer to the first byte is not checked. 0x41 and 0x5A head the rest, and two
			// bytes of 0xFF follow because no button is pressed.
			EXPECT_THAT(Bytes(t.answers.begin() + 1, t.answers.end()), ElementsAreArray({0x41, 0x5A, 0xFF, 0xFF}));
			EXPECT_THAT(t.ackOff, ElementsAreArray({5u}));
			EXPECT_EQ(g_Sio0.deviceMode, 0);

			// Port 2 reaches the second port's pad, which is not connected.
			g_Sio0.SetCtrl(0x2003);
			const Transcript other = Send({0x01, 0x42});
			EXPECT_EQ(other.answers[1], 0xFF);
		}

		TEST_F(Sio0Test, StatusReadsDropTheAcknowledgeAfterTheFirst)
		{
			g_Sio0.SetTxData(0x01);
			// The read itself clears the acknowledge bit, so the order of these two calls is the
			// test.
			const u32 first = g_Sio0.GetStat();
			const u32 second = g_Sio0.GetStat();
			EXPECT_EQ(first & kAck, kAck);
			EXPECT_EQ(second & kAck, 0u);
			EXPECT_EQ(first & 0x7, 0x7u) << "a write sets the transmit and receive bits";
			g_Sio0.GetRxData();
			// Reading the data clears bit 1 alone: 7 becomes 5.
			EXPECT_EQ(g_Sio0.stat & 0x7, 0x5u) << "a read leaves transmit ready and done";
		}

		TEST_F(Sio0Test, ControlSelectsThePortAcknowledgesErrorsAndResets)
		{
			// Bit 13 selects the second port; the low bits are those SetUp() writes.
			g_Sio0.SetCtrl(0x2003);
			EXPECT_EQ(g_Sio0.port, 1);
			EXPECT_EQ(g_Sio0.GetCtrl(), 0x2003);

			g_Sio0.stat = 0x2FF;
			// Bit 4 acknowledges errors, which clears status bits 9 and 3: 0x2FF becomes 0x0F7.
			// Bit 13 is clear, so the first port is selected again.
			g_Sio0.SetCtrl(0x0011);
			EXPECT_EQ(g_Sio0.port, 0);
			EXPECT_EQ(g_Sio0.stat, 0x0F7u) << "interrupt request and parity error cleared";

			g_Sio0.SetTxData(0x81);
			g_Sio0.SetMode(0x000D);
			g_Sio0.SetBaud(0x0088);
			// Bit 6 resets the port. Mode and baud rate were given non-zero values first to show
			// which of them survives.
			g_Sio0.SetCtrl(0x0040);
			EXPECT_EQ(g_Sio0.stat, 0u);
			EXPECT_EQ(g_Sio0.GetMode(), 0);
			EXPECT_EQ(g_Sio0.GetCtrl(), 0);
			EXPECT_EQ(g_Sio0.GetBaud(), 0x0088) << "the baud rate stays";
			EXPECT_EQ(g_Sio0.deviceMode, 0);

			// The reset left the control word at 0, so it has to be set again before a byte is
			// accepted.
			g_Sio0.SetCtrl(0x0003);
			g_Sio0.SetTxData(0x81);
			g_Sio0.SetCtrl(0);
			EXPECT_EQ(g_Sio0.deviceMode, 0) << "a control word of 0 ends the transfer";
		}

		TEST_F(Sio0Test, EachByteSchedulesTheEventWhichRaisesLine7AndComesBack)
		{
			iop.ClearRecords();
			g_Sio0.SetTxData(0x01);
			ASSERT_TRUE(iop.Pending(IopEventId::Sio0));
			const u64 due = iop.DueAt(IopEventId::Sio0);
			// The whole-number division gives 147 cycles for a byte.
			EXPECT_EQ(due, iop.Cycle() + PSXCLK / 250000);
			EXPECT_EQ(PSXCLK / 250000, 147u);

			// With 100 of the 147 cycles gone, a second byte that rescheduled the event would move
			// it to cycle 247 from the start.
			iop.RunFor(100);
			g_Sio0.SetTxData(0x42);
			EXPECT_EQ(iop.DueAt(IopEventId::Sio0), due) << "a pending event is not moved";
			EXPECT_EQ(iop.Raises(7), 0u);

			iop.RunFor(47);
			EXPECT_EQ(iop.Raises(7), 1u);
			EXPECT_TRUE(iop.Pending(IopEventId::Sio0)) << "the event schedules itself again";
			// No byte is written in between, so the second interrupt comes from the event's own
			// rescheduling.
			iop.RunFor(147);
			EXPECT_EQ(iop.Raises(7), 2u);
		}

		TEST_F(Sio0Test, BadUsesAreLoggedAndChangeNothing)
		{
			// The callback's result becomes the child's exit code, so each failed check has a
			// number of its own.
			const auto child = quorel::testing::RunWithLog(
				[this]
				{
					g_Sio0.SetCtrl(0x0000);
					iop.ClearRecords();
					g_Sio0.SetTxData(0x81);
					if (g_Sio0.deviceMode != 0 || g_Sio0.txData != 0 || iop.Pending(IopEventId::Sio0))
						return 1;
					// The status bits are set even though the byte itself is dropped.
					if ((g_Sio0.stat & 0x7) != 0x7)
						return 2;
					// An invalid parameter is logged, yet the event is still scheduled.
					g_Sio0.Interrupt(5);
					return iop.Pending(IopEventId::Sio0) ? 0 : 3;
				});
			EXPECT_EQ(child.exitCode, 0) << child.output;
			EXPECT_THAT(child.output, HasSubstr("SetTxData(81) CTRL in illegal state, exiting instantly"));
			EXPECT_THAT(child.output, HasSubstr("Interrupt(5) Invalid parameter"));
		}

		TEST_F(Sio0Test, TheStateBlockRoundTripsAMidTransferPort)
		{
			UseCard(0, "Card.mcd", Pattern());
			OpenCards();
			// Two bytes of a read leave the port in the middle of a transfer, with both device
			// mode and card command set.
			g_Sio0.SetTxData(0x81);
			g_Sio0.SetTxData('R');
			g_Sio0.SetBaud(0x88);
			g_Sio0.cardFlag = 0x08;
			const Sio0 saved = g_Sio0;

			Bytes block;
			{
				StateWrapper::VectorMemoryStream stream(64);
				StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
				ASSERT_TRUE(g_Sio0.DoState(sw));
				block = stream.GetBuffer();
			}
			// A fresh port makes sure that the values checked below come from the block. The card
			// and the protocol object are not replaced.
			g_Sio0 = Sio0();
			{
				StateWrapper::ReadOnlyMemoryStream stream(block.data(), static_cast<u32>(block.size()));
				StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
				ASSERT_TRUE(g_Sio0.DoState(sw));
			}
			EXPECT_EQ(g_Sio0.cardCommand, 'R');
			EXPECT_EQ(g_Sio0.deviceMode, 0x81);
			EXPECT_EQ(g_Sio0.stat, saved.stat);
			EXPECT_EQ(g_Sio0.ctrl, saved.ctrl);
			EXPECT_EQ(g_Sio0.baud, 0x88);
			EXPECT_EQ(g_Sio0.cardFlag, 0x08);
			// The transfer goes on where it stopped.
			g_Sio0.SetTxData(0x00);
			EXPECT_EQ(g_Sio0.GetRxData(), 0x5A);

			// A block cut short loads nothing: the port keeps every register it had.
			g_Sio0 = Sio0();
			// Differs from the 0x88 in the block, so a partial load would show.
			g_Sio0.baud = 0x11;
			{
				// Only the last byte is missing: nearly all fields could be read, but none may
				// reach the port.
				StateWrapper::ReadOnlyMemoryStream stream(block.data(), static_cast<u32>(block.size() - 1));
				StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
				EXPECT_FALSE(g_Sio0.DoState(sw));
			}
			EXPECT_EQ(g_Sio0.baud, 0x11);
			EXPECT_EQ(g_Sio0.cardCommand, 0);
			EXPECT_EQ(g_Sio0.deviceMode, 0);
			EXPECT_EQ(g_Sio0.stat, Sio0().stat);
		}
	} // namespace
} // namespace sio_test
