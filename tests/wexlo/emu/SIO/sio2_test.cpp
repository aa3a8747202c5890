// The SIO2 controller: the command queue and how a command completes, the routing by the mode byte
// with its status words, the interrupt, the DMA block padding, and the controller's state block with
// the card checksums it carries.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/SIO/sio_fixture.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/osd/HostOSD.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>

namespace sio_test
{
	namespace
	{
		using ::testing::ElementsAreArray;
		using ::testing::HasSubstr;

		// The answer where no device responds: n bytes of 0xFF.
		Bytes Ff(size_t n)
		{
			return Bytes(n, 0xFF);
		}

		class Sio2Test : public SioTest
		{
		};

		TEST_F(Sio2Test, InitialiseSetsTheRegistersAndEmptiesBothQueues)
		{
			// Both queues, some registers and one card are dirtied first, so the checks prove that
			// Initialize() sets them and does not rely on a fresh object.
			g_Sio2FifoOut.push_back(1);
			g_Sio2FifoIn.push_back(2);
			g_Sio2.send3[3] = 7;
			g_Sio2.iStat = 1;
			mcds[1][2].terminator = 0xAA;
			mcds[1][2].ejectCountdown = 9;
			ASSERT_TRUE(g_Sio2.Initialize());
			EXPECT_EQ(g_Sio2.ctrl, 0x3BCu);
			EXPECT_EQ(g_Sio2.recv1, 0x1D100u);
			EXPECT_EQ(g_Sio2.recv2, 0xFu);
			EXPECT_EQ(g_Sio2.iStat, 0u);
			EXPECT_EQ(g_Sio2.send3[3], 0u);
			EXPECT_TRUE(g_Sio2FifoIn.empty());
			EXPECT_TRUE(g_Sio2FifoOut.empty());
			EXPECT_EQ(mcds[1][2].terminator, 0x55);
			EXPECT_EQ(mcds[1][2].ejectCountdown, 0u);
			// Port and slot differ here, so swapped indices would be noticed.
			EXPECT_EQ(mcds[1][2].port, 1);
			EXPECT_EQ(mcds[1][2].slot, 2);
		}

		// What each device answers and what it leaves in the routing status, by the register path.
		TEST_F(Sio2Test, CommandsAreRoutedByTheirModeByte)
		{
			struct Case
			{
				const char* what;
				u32 port;
				Bytes command;
				// Its length need not match the command's: the 3-byte multitap command answers 6
				// bytes, the 2-byte unknown mode only 1.
				Bytes answer;
				// The two ports' values differ in bits 16 and 17: 0x1D100 for port 0, 0x2D100 for
				// port 1.
				u32 recv1;
			};
			const Case cases[] = {
				// No pad model answers yet: the port holds a pad that is not connected.
				{"pad on port 0", 0, {0x01, 0x42, 0x00}, Ff(3), 0x1D100},
				{"pad on port 1", 1, {0x01, 0x42, 0x00}, Ff(3), 0x2D100},
				{"multitap switched off", 0, {0x21, 0x12, 0x00}, Ff(6), 0x1D100},
				{"infrared", 0, {0x61, 0x00, 0x00, 0x00}, Ff(4), 0x1D100},
				{"unknown mode", 0, {0x41, 0x00}, Ff(1), 0x1D100},
				{"no card in the slot", 0, {0x81, 0x11, 0x00, 0x00}, Ff(6), 0x1D100},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.what);
				EXPECT_THAT(Command(c.port, c.command), ElementsAreArray(c.answer));
				EXPECT_EQ(g_Sio2.recv1, c.recv1);
			}
		}

		TEST_F(Sio2Test, TwoPortsAccessedInOneQueueMarkBothInTheStatus)
		{
			// Both entries belong to one queue, so the status is not started afresh between the
			// two commands.
			Queue({Entry(0, 2), Entry(1, 2)});
			WriteBytes({0x01, 0x42});
			EXPECT_EQ(g_Sio2.recv1 & 0x300, 0x100u);
			WriteBytes({0x01, 0x42});
			EXPECT_EQ(g_Sio2.recv1 & 0x300, 0x200u);
			// The mask includes bit 17, which the status for port 0 alone, 0x1D100, does not have.
			EXPECT_EQ(g_Sio2.recv1 & 0x2D000, 0x2D000u) << "the second port's device is missing";
		}

		TEST_F(Sio2Test, AnEntryOfLengthZeroEndsTheTransferUntilTheQueueRestarts)
		{
			UseCard(0, "Card.ps2");
			OpenCards();
			// A single entry is queued, so the one after it has length zero.
			Queue({Entry(0, 4)});
			WriteBytes({0x81, 0x11, 0x00, 0x00});
			// Draining here matters: the next check for an empty queue must see only what the
			// second command answers.
			EXPECT_THAT(Drain(), ElementsAreArray({0x00, 0x00, 0x2B, 0x55}));
			WriteBytes({0x81, 0x11, 0x00, 0x00});
			EXPECT_TRUE(g_Sio2FifoOut.empty());
			EXPECT_TRUE(g_Sio2.queueComplete);
			// Queueing again restarts the controller, and the same probe is answered as before.
			EXPECT_THAT(Command(0, {0x81, 0x11, 0x00, 0x00}), ElementsAreArray({0x00, 0x00, 0x2B, 0x55}));
		}

		TEST_F(Sio2Test, TheSeventeenthCommandIsDroppedWithAWarning)
		{
			const auto child = quorel::testing::RunWithLog(
				[this]
				{
					// Sixteen entries fill the queue. Each 2-byte command answers 2 bytes and
					// nothing is drained, so 32 bytes must be waiting both before and after the
					// extra command.
					std::vector<u32> entries(16, Entry(0, 2));
					Queue(entries);
					for (int i = 0; i < 16; i++)
						WriteBytes({0x01, 0x42});
					const size_t answered = g_Sio2FifoOut.size();
					WriteBytes({0x01, 0x42});
					return answered == 32 && g_Sio2FifoOut.size() == 32 ? 0 : 1;
				});
			EXPECT_EQ(child.exitCode, 0) << child.output;
			EXPECT_THAT(child.output, HasSubstr("Write(01) Received data after exhausting all queue entries!"));
		}

		TEST_F(Sio2Test, ADmaBlockCompletesACommandAndPadsTheAnswerToWholeBlocks)
		{
			UseCard(0, "Card.ps2");
			OpenCards();
			struct Case
			{
				const char* what;
				Bytes block;
				Bytes answer;
			};
			const Case cases[] = {
				// A 5-byte pad command does not complete by its length: the 8-byte block completes it.
				{"pad", {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, Ff(8)},
				{"card probe", {0x81, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
					{0x00, 0x00, 0x2B, 0x55, 0x00, 0x00, 0x00, 0x00}},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.what);
				// The entry says 5 bytes but the DMA block holds 8. With a block size set, the
				// command completes at the end of the block.
				Queue({Entry(0, 5)});
				g_Sio2.dmaBlockBytes = 8;
				// Sends just the five bytes of the entry's length, which must leave the command
				// open.
				WriteBytes(Bytes(c.block.begin(), c.block.begin() + 5));
				EXPECT_TRUE(g_Sio2FifoOut.empty()) << "the command's own length does not complete it";
				// The same through the channels: one block of two words in, two words out.
				Queue({Entry(0, 5)});
				std::copy(c.block.begin(), c.block.end(), iop.Ram() + 0x1000);
				// The block count is in the upper half of the word and the words per block in the
				// lower: 1 * 2 words is 8 bytes.
				Dma11(0x1000, (1u << 16) | 2);
				ASSERT_EQ(g_Sio2FifoOut.size(), 8u);
				Dma12(0x2000, (1u << 16) | 2);
				// The card's four answer bytes are followed by four zeros to fill the block.
				EXPECT_THAT(Bytes(iop.Ram() + 0x2000, iop.Ram() + 0x2008), ElementsAreArray(c.answer));
			}
		}

		// A guest's block count and size reach 4 GiB words; the channels move what the unit takes and
		// holds, end as any transfer does, and say so once.
		TEST_F(Sio2Test, OversizedDmaTransfersMoveWhatTheUnitTakesOrHoldsAndWarnOnce)
		{
			struct Case
			{
				const char* what;
				std::vector<u32> entries;
				u32 taken; // bytes the unit takes of the 0xFFFF blocks of one word
			};
			// Sixteen commands of 4 bytes use 64 bytes. With a first entry of length zero, the
			// unit takes the one byte that meets it and then stops.
			const Case cases[] = {
				{"all sixteen entries used", std::vector<u32>(16, Entry(0, 4)), 64},
				{"an entry of length zero ends the queue", {Entry(0, 0)}, 1},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.what);
				const auto child = quorel::testing::RunWithLog(
					[&]
					{
						// Lays out sixteen 4-byte pad commands one after another, enough for the
						// longer case.
						for (u32 at = 0x1000; at < 0x1000 + 64; at += 4)
							std::copy_n(Bytes{0x01, 0x42, 0x00, 0x00}.begin(), 4, iop.Ram() + at);
						Queue(c.entries);
						iop.ClearRecords();
						const u32 in_bytes = 0xFFFF * 4;
						Dma11(0x1000, 0xFFFF0001);
						// The address register moves on by the whole size asked for, 262140 bytes,
						// not just by the bytes taken. The delay below also counts the full size.
						if (quorel::testing::IopFake::Madr(11) != 0x1000 + in_bytes)
							return 1;
						if (iop.DueAt(IopEventId::Dma11) != iop.Cycle() + in_bytes / 16)
							return 2;
						// Copied before the second transfer, which empties the queue.
						const Bytes answer(g_Sio2FifoOut.begin(), g_Sio2FifoOut.end());
						// 0xFFFF blocks of 0xFFFF words: 2^34 bytes asked for, a delay past 2^31 cycles.
						Dma12(0x2000, 0xFFFFFFFF);
						if (!g_Sio2FifoOut.empty() || !std::equal(answer.begin(), answer.end(), iop.Ram() + 0x2000))
							return 3;
						// The byte after the answer must be untouched: memory is written only as
						// far as the unit had data.
						if (iop.Ram()[0x2000 + answer.size()] != 0)
							return 4;
						// The sum wraps in 32 bits: 4 * 0xFFFE0001 leaves 0xFFF80004, so the
						// register ends at 0xFFF82004.
						if (quorel::testing::IopFake::Madr(12) != 0x2000u + 4u * 0xFFFE0001u)
							return 5;
						// The delay is held at the largest signed 32-bit value.
						if (iop.DueAt(IopEventId::Dma12) != iop.Cycle() + 0x7FFFFFFF)
							return 6;
						return 0;
					});
				ASSERT_EQ(child.exitCode, 0) << child.output;
				const std::string took = "the unit took " + std::to_string(c.taken) + " of 262140 bytes";
				EXPECT_THAT(child.output, HasSubstr(took));
				EXPECT_THAT(child.output, HasSubstr(" of 17179344900 bytes; the rest is not written"));
				// The channels stop by themselves, so the warnings for single refused or missing
				// bytes must not appear.
				EXPECT_THAT(child.output, ::testing::Not(HasSubstr("exhausting all queue entries")));
				EXPECT_THAT(child.output, ::testing::Not(HasSubstr("underflow")));
			}
		}

		TEST_F(Sio2Test, ReadingWithNothingQueuedAnswersFfAndWarns)
		{
			const auto child = quorel::testing::RunWithLog([] { return g_Sio2.Read() == 0xFF ? 0 : 1; });
			EXPECT_EQ(child.exitCode, 0) << child.output;
			EXPECT_THAT(child.output, HasSubstr("Read() g_Sio2FifoOut underflow! Returning 0xff."));
		}

		TEST_F(Sio2Test, TheTransferDoneInterruptIsRaisedOnceUntilItsStatusIsCleared)
		{
			// The second write comes while the status is still set, so the two together raise the
			// line once.
			g_Sio2.SetCtrl(0x3BD);
			g_Sio2.SetCtrl(0x3BD);
			iop.Poll();
			EXPECT_EQ(iop.Raises(17), 1u);
			EXPECT_EQ(g_Sio2.iStat, 1u);
			g_Sio2.iStat &= ~1u; // the IOP's write-to-clear of the status
			// Clearing the status is not enough to raise the line again; bit 0 has to be written
			// once more.
			g_Sio2.SetCtrl(0x3BC);
			iop.Poll();
			EXPECT_EQ(iop.Raises(17), 1u) << "bit 0 clear raises nothing";
			g_Sio2.SetCtrl(0x3BD);
			iop.Poll();
			EXPECT_EQ(iop.Raises(17), 2u);
		}

		TEST_F(Sio2Test, ACardBeingEjectedAnswersFfToEveryByte)
		{
			UseCard(0, "Card.ps2");
			OpenCards();
			AutoEject::Set(0, 0);
			// Four bytes of 0xFF, one for each byte sent, where an inserted card would answer
			// 0x00, 0x00, 0x2B, 0x55.
			EXPECT_THAT(Command(0, {0x81, 0x11, 0x00, 0x00}), ElementsAreArray(Ff(4)));
			EXPECT_EQ(g_Sio2.recv1, 0x1D100u);
		}

		// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
		// function that returns one.
		Bytes SaveSio2()
		{
			StateWrapper::VectorMemoryStream stream(256);
			StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
			EXPECT_TRUE(g_Sio2.DoState(sw));
			return stream.GetBuffer();
		}

		// Hands back the result of DoState() without checking it, since some tests need the load
		// to fail.
		bool LoadSio2(const Bytes& bytes)
		{
			StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
			return g_Sio2.DoState(sw);
		}

		TEST_F(Sio2Test, TheStateBlockRestoresTheControllerAndBothQueues)
		{
			UseCard(0, "Card.ps2");
			OpenCards();
			Queue({Entry(0, 4), Entry(0, 9)});
			// The first four bytes complete the first command and leave its answer waiting; the
			// other three open the 9-byte second one. Both queues thus have contents to save.
			WriteBytes({0x81, 0x11, 0x00, 0x00, 0x81, 0x21, 0x05});
			g_Sio2.send1[2] = 0x1234;
			g_Sio2.unknown2 = 0x77;
			g_Sio2.dmaBlockBytes = 0; // kept as set
			sioLastFrameMcdBusy = 321;
			const Sio2 before = g_Sio2;
			const std::deque<u8> in = g_Sio2FifoIn, out = g_Sio2FifoOut;
			const Bytes saved = SaveSio2();

			g_Sio2 = Sio2();
			// Stale bytes show that loading replaces the input queue and does not append to it.
			g_Sio2FifoIn = {9, 9};
			g_Sio2FifoOut.clear();
			sioLastFrameMcdBusy = 0;
			ASSERT_TRUE(LoadSio2(saved));
			EXPECT_EQ(std::memcmp(g_Sio2.send3, before.send3, sizeof(before.send3)), 0);
			EXPECT_EQ(g_Sio2.send1[2], 0x1234u);
			EXPECT_EQ(g_Sio2.unknown2, 0x77u);
			EXPECT_EQ(g_Sio2.recv1, before.recv1);
			EXPECT_EQ(g_Sio2.entryIndex, before.entryIndex);
			EXPECT_EQ(g_Sio2.entryRead, before.entryRead);
			EXPECT_EQ(g_Sio2.transferLength, before.transferLength);
			EXPECT_EQ(g_Sio2FifoIn, in);
			EXPECT_EQ(g_Sio2FifoOut, out);
			EXPECT_EQ(sioLastFrameMcdBusy, 321u);
			for (auto& port : mcds)
				for (McdSlotState& card : port)
					EXPECT_EQ(card.ejectCountdown, 0u) << "the same cards are inserted";
			// The rest of the interrupted command still completes where it was.
			WriteBytes({0x00, 0x00, 0x00, 0x05, 0x00, 0x00});
			// The command carried sector number 5, low byte first, and its XOR checksum 5. The
			// offset is 5 * 528 = 2640 bytes, as each page has 512 data bytes and 16 spare.
			EXPECT_EQ(mcds[0][0].byteOffset, 5u * 528u);
		}

		TEST_F(Sio2Test, AStateSavedWithOtherCardsEjectsAllEight)
		{
			Bytes content(kCardBytes, 0xFF);
			UseCard(0, "Card.ps2", content);
			OpenCards();
			const Bytes saved = SaveSio2();
			CloseCards();
			// A single changed byte is enough for the card's checksum to differ from the saved
			// one.
			content[100] = 0x00;
			writeFile(CardPath("Card.ps2"), content);
			OpenCards();
			// Earlier messages are dropped so that the count of one below belongs to the load.
			Host::ClearOSDMessages();
			ASSERT_TRUE(LoadSio2(saved));
			for (auto& port : mcds)
			{
				for (McdSlotState& card : port)
				{
					// All eight slots are ejected, including the seven that this test gave no
					// card.
					EXPECT_EQ(card.ejectCountdown, 60u);
					EXPECT_EQ(card.terminator, 0x66);
				}
			}
			const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
			ASSERT_EQ(messages.size(), 1u);
			EXPECT_EQ(messages[0].key, "AutoEjectAllSet");
			EXPECT_THAT(messages[0].text, HasSubstr("Force ejecting all Memory Cards. Reinserting in 1 second."));
		}

		TEST_F(Sio2Test, ACutStateBlockFails)
		{
			const Bytes saved = SaveSio2();
			// The cuts fall inside the 8-byte marker, among the register words after it, and on
			// the very last byte.
			for (size_t cut : {size_t{3}, size_t{40}, saved.size() - 1})
			{
				SCOPED_TRACE(cut);
				EXPECT_FALSE(LoadSio2(Bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(cut))));
			}
			// Full length this time, but with a wrong character in the marker.
			Bytes wrong = saved;
			wrong[4] = 'X';
			EXPECT_FALSE(LoadSio2(wrong));
		}

		// A state from elsewhere holds a port, queue position, command length and DMA block that no
		// register or channel could set; the controller keeps them in range and answers as usual.
		TEST_F(Sio2Test, AStateCannotPutATransferOutOfRange)
		{
			g_Sio2.port = 1;
			g_Sio2.entryIndex = 3;
			Bytes saved;
			{
				StateWrapper::VectorMemoryStream stream(256);
				StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
				ASSERT_TRUE(g_Sio2.DoState(sw));
				saved = stream.GetBuffer();
			}
			// Marker (8 bytes), 33 words, port, entry read, then the four u64 fields.
			const size_t at = 8 + 33 * 4;
			saved[at] = 7;
			// Copied with memcpy because the fields are not aligned; field 1, for example, starts
			// at 150.
			auto put64 = [&](size_t field, u64 v) { std::memcpy(saved.data() + at + 2 + 8 * field, &v, 8); };
			put64(0, u64{1} << 40);
			put64(1, u64{1} << 40);
			put64(3, u64{1} << 50);
			StateWrapper::ReadOnlyMemoryStream stream(saved.data(), static_cast<u32>(saved.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
			ASSERT_TRUE(g_Sio2.DoState(sw));
			EXPECT_EQ(g_Sio2.port, 1);
			// 16 is one past the last entry, the position of a queue that is used up.
			EXPECT_EQ(g_Sio2.entryIndex, 16u);
			EXPECT_LE(g_Sio2.transferLength, 0x3FFu);
			// The largest block a channel can describe is 0xFFFF words of 4 bytes, 262140 bytes.
			EXPECT_LE(g_Sio2.dmaBlockBytes, 4u * 0xFFFF);
			EXPECT_THAT(Command(0, {0x61, 0x00}), ElementsAreArray(Ff(2)));
		}
	} // namespace
} // namespace sio_test
