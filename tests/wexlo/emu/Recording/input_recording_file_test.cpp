// The input recording file: where each frame's records lie, the record of a live pad and its way back
// into a pad, the header's counters, the refusal of files that are not recordings, and the
// controller-information log line.
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"

#include "common/Error.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/Recording/InputRecordingFile.h"
#include "wexlo/emu/Recording/PadData.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadDualshock2.h"

#include <gmock/gmock.h>

#include <numeric>

namespace
{
	using quorel::testing::readFile;
	using quorel::testing::writeFile;
	using ::testing::ElementsAre;
	using ::testing::ElementsAreArray;
	using ::testing::HasSubstr;
	using Bytes = std::vector<u8>;
	using DS2 = PadDualshock2;

	// Writes recordings through InputRecordingFile and checks them against the raw bytes on disk,
	// and passes pad state from a live pad to a record and back. The fixture gives ports 0 and 1 a
	// DualShock 2 each, because a PadData built from port and slot alone reads the live pad; they
	// are shut down after each test. A file is a 570-byte header followed by 36 bytes a frame, 18
	// for each port, with no index, so every position follows from frame and port. Native polls a
	// pad the way a console would, which shows what a game would receive.
	class InputRecordingFileTest : public quorel::testing::TempDirTest
	{
	protected:
		void SetUp() override
		{
			Pad::Internal::CreatePad(0, Pad::ControllerType::DualShock2);
			Pad::Internal::CreatePad(1, Pad::ControllerType::DualShock2);
		}
		void TearDown() override { Pad::Shutdown(); }

		std::string Path(const char* name) const { return (tmp / name).string(); }

		// Eighteen consecutive values, so a record that is shifted or cut cannot compare equal.
		static PadData::Record Counting(u8 first)
		{
			PadData::Record r;
			std::iota(r.begin(), r.end(), first);
			return r;
		}

		// 0x43 with 1 enters configuration mode, 0x4F selects the reply bytes, and 0x43 with 0
		// leaves the mode again; the order matters because 0x4F belongs to configuration mode. The
		// mask FF FF 03 has 18 bits set, one for each reply byte, so the poll is 2 + 18 = 20 bytes
		// long.
		static Bytes Native(PadBase* pad)
		{
			for (const Bytes& t : {Bytes{0x43, 0x00, 0x01}, Bytes{0x4F, 0x00, 0xFF, 0xFF, 0x03}, Bytes{0x43, 0x00, 0x00}})
				Transfer(pad, t);
			Bytes poll(20, 0x00);
			poll[0] = 0x42;
			return Transfer(pad, poll);
		}

		// Sends one byte and keeps one reply byte at a time, so the reply is as long as the
		// command and lines up with it.
		static Bytes Transfer(PadBase* pad, const Bytes& in)
		{
			Bytes out;
			pad->SoftReset();
			for (const u8 b : in)
				out.push_back(pad->SendCommandByte(b));
			return out;
		}
	};

	TEST_F(InputRecordingFileTest, RecordsLieAtTheirFramesAndPorts)
	{
		InputRecordingFile file;
		Error error;
		ASSERT_TRUE(file.openNew(Path("a.p2m2"), InputRecordingFile::POWER_ON, "me", "game", &error)) << error.GetDescription();
		EXPECT_TRUE(file.writePadData(0, PadData(1, 0, Counting(100))));
		EXPECT_TRUE(file.writePadData(2, PadData(0, 0, Counting(200))));

		// The records are flushed as they are written: the bytes are in the file while it is open.
		const Bytes bytes = readFile(Path("a.p2m2"));
		// Frame 0, port 1 starts at 570 + 18 = 588 and frame 2, port 0 at 570 + 2 * 36 = 642,
		// where the file ends after 18 more bytes. What was skipped, here port 0 of frame 0, reads
		// as zeros.
		ASSERT_EQ(bytes.size(), 642u + 18u);
		EXPECT_THAT(Bytes(bytes.begin() + 588, bytes.begin() + 606), ElementsAreArray(Counting(100)));
		EXPECT_THAT(Bytes(bytes.begin() + 642, bytes.end()), ElementsAreArray(Counting(200)));
		EXPECT_THAT(Bytes(bytes.begin() + 570, bytes.begin() + 588), ElementsAreArray(Bytes(18, 0)))
			<< "frame 0, port 0 never written";

		const std::optional<PadData> back = file.readPadData(0, 1, 0);
		ASSERT_TRUE(back.has_value());
		EXPECT_THAT(back->GetRecord(), ElementsAreArray(Counting(100)));
		EXPECT_EQ(back->padIndex, 1);
		EXPECT_FALSE(file.readPadData(2, 1, 0).has_value()) << "past the end of the file";
		// In 32 bits 570 + 0xFFFFFFFF * 36 would wrap to 534, inside the header, and the read
		// would succeed. The offset must be computed in a wider type.
		EXPECT_FALSE(file.readPadData(0xFFFFFFFFu, 0, 0).has_value());
	}

	TEST_F(InputRecordingFileTest, ALivePadAtRestAndItsRecordBack)
	{
		// The two button bytes are active low, so 0xFF means nothing held. The sticks rest at 0x7F
		// and the twelve pressures at 0.
		EXPECT_THAT(
			PadData(0, 0).GetRecord(), ElementsAre(0xFF, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));

		// Cross held, L1 held lightly, Start and R3, the sticks pushed: the record carries each in its
		// place, the pressures whether or not pressed.
		PadBase* pad = Pad::GetPad(0);
		// The first pair is the left stick, yet the record puts the right stick first, so 0x30,
		// 0x40 come before 0x10, 0x20.
		pad->SetRawAnalogs({0x10, 0x20}, {0x30, 0x40});
		pad->SetRawPressureButton(DS2::PAD_CROSS, {true, 0xC0});
		pad->SetRawPressureButton(DS2::PAD_L1, {true, 0x22});
		pad->SetRawPressureButton(DS2::PAD_SQUARE, {false, 0x05});
		pad->Set(DS2::PAD_START, 1.0f);
		pad->Set(DS2::PAD_R3, 1.0f);
		const PadData live(0, 0);
		// Start and R3 clear bits 3 and 2 of the first byte, 0xFF - 0x0C = 0xF3; cross and L1
		// clear bits 6 and 2 of the second, 0xFF - 0x44 = 0xBB. Square keeps its bit set although
		// its pressure of 5 is recorded.
		EXPECT_THAT(
			live.GetRecord(), ElementsAre(0xF3, 0xBB, 0x30, 0x40, 0x10, 0x20, 0, 0, 0, 0, 0, 0, 0xC0, 0x05, 0x22, 0, 0, 0));
		EXPECT_TRUE(live.cross.pressed);
		EXPECT_FALSE(live.square.pressed);
		EXPECT_TRUE(live.start);
		EXPECT_TRUE(live.r3);
		EXPECT_FALSE(live.l3);

		// The record pushed into the pad of port 2 makes it answer as the first one does.
		live.OverrideActualController();
		// Builds the data for port 1 from the record bytes alone, so decoding is tested as well as
		// the push into the pad.
		PadData(1, 0, live.GetRecord()).OverrideActualController();
		EXPECT_EQ(Native(Pad::GetPad(1)), Native(Pad::GetPad(0)));
		// Square was recorded with pressure 5 but is not pressed, and the poll answers 0 for it.
		EXPECT_THAT(Native(Pad::GetPad(1)),
			ElementsAre(0x79, 0x5A, 0xF3, 0xBB, 0x30, 0x40, 0x10, 0x20, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0x22, 0, 0, 0));
	}

	TEST_F(InputRecordingFileTest, HeaderCountersAndTexts)
	{
		InputRecordingFile file;
		// The 300 letters exceed the 255 bytes of the game field, so the text has to be cut.
		ASSERT_TRUE(file.openNew(Path("b.p2m2"), InputRecordingFile::FROM_SAVESTATE, "author", std::string(300, 'g'), nullptr));
		file.setTotalFrames(0x01020304);
		file.incrementUndoCount();
		file.incrementUndoCount();
		EXPECT_TRUE(file.close());
		EXPECT_FALSE(file.close());
		EXPECT_TRUE(file.getFilename().empty());

		const Bytes bytes = readFile(Path("b.p2m2"));
		ASSERT_EQ(bytes.size(), 570u);
		EXPECT_EQ(bytes[0], 1);
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[1])), "WEXLO");
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[51])), "author");
		EXPECT_EQ(bytes[306], 'g');
		EXPECT_EQ(bytes[560], 'g') << "the game's text fills its 255 bytes";
		// The game's text runs up to byte 560 with no terminator and the frame count begins at
		// 561, so a reader must stop at the field's size. The counters are little-endian, followed
		// by the type byte at 569.
		EXPECT_THAT(Bytes(bytes.begin() + 561, bytes.end()), ElementsAre(4, 3, 2, 1, 2, 0, 0, 0, 1));

		InputRecordingFile again;
		ASSERT_TRUE(again.openExisting(Path("b.p2m2"), nullptr));
		EXPECT_EQ(again.getFilename(), Path("b.p2m2"));
		EXPECT_EQ(again.getTotalFrames(), 0x01020304u);
		EXPECT_EQ(again.getUndoCount(), 2u);
		EXPECT_EQ(again.getRecordingType(), InputRecordingFile::FROM_SAVESTATE);
		EXPECT_EQ(again.getEmulatorVersion(), "WEXLO");
		EXPECT_EQ(again.getAuthor(), "author");
		EXPECT_EQ(again.getGameName(), std::string(255, 'g'));
	}

	TEST_F(InputRecordingFileTest, AClosedFileDoesNothingButCount)
	{
		InputRecordingFile file;
		EXPECT_FALSE(file.writePadData(0, PadData(0, 0)));
		EXPECT_FALSE(file.readPadData(0, 0, 0).has_value());
		// Without an open file the frame total is refused, whereas the undo count below still goes
		// up.
		file.setTotalFrames(10);
		EXPECT_EQ(file.getTotalFrames(), 0u);
		file.incrementUndoCount();
		EXPECT_EQ(file.getUndoCount(), 1u) << "the count in memory only";
		EXPECT_FALSE(file.close());
	}

	TEST_F(InputRecordingFileTest, FilesThatAreNotRecordingsAreRefused)
	{
		// The smallest file that opens: version 1, empty texts, no frames and type 0. Each bad
		// case below departs from it in one way.
		Bytes good(570, 0);
		good[0] = 1;
		Bytes other_version = good;
		other_version[0] = 2;
		Bytes unknown_type = good;
		unknown_type[569] = 7;
		const struct
		{
			const char* name;
			Bytes bytes;
			const char* message;
		} cases[] = {
			{"other-version", other_version, "has version 2; only version 1 can be read"},
			{"short", Bytes(good.begin(), good.end() - 1), "is shorter than its 570-byte header"},
			{"empty", {}, "is shorter than its 570-byte header"},
			{"unknown-type", unknown_type, "unknown recording type 7"},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			writeFile(tmp / c.name, c.bytes);
			InputRecordingFile file;
			Error error;
			EXPECT_FALSE(file.openExisting(Path(c.name), &error));
			EXPECT_THAT(error.GetDescription(), HasSubstr(c.message));
			EXPECT_FALSE(file.isOpen());
			// Refusing a file must not truncate it or rewrite its header, as it may belong to
			// something else.
			EXPECT_THAT(readFile(tmp / c.name), ElementsAreArray(c.bytes)) << "the file is left as it was";
		}

		InputRecordingFile file;
		Error error;
		EXPECT_FALSE(file.openExisting(Path("missing"), &error));
		EXPECT_FALSE(error.GetDescription().empty());

		writeFile(tmp / "good", good);
		// The object has just failed to open a missing file and must still be usable for the next
		// one.
		EXPECT_TRUE(file.openExisting(Path("good"), nullptr));
		EXPECT_FALSE(file.readPadData(0, 0, 0).has_value()) << "no frames yet";
	}

	TEST_F(InputRecordingFileTest, TheControllerInfoChannelLogsThePad)
	{
		PadData data(0, 0);
		data.cross = {true, 200};
		data.up = {true, 17};
		data.square = {false, 90};
		data.select = data.l3 = true;
		data.leftAnalog = {1, 2};
		data.rightAnalog = {3, 4};

		// The log is captured around the call, and the channel is switched on inside the lambda so
		// that the line can appear at all.
		const quorel::testing::ChildOutput on = quorel::testing::RunWithLog(
			[&]
			{
				ConsoleLogging.controlInfo.Enabled = true;
				data.LogPadData();
				return 0;
			});
		EXPECT_THAT(on.output, HasSubstr("[PAD 0:0]"));
		// Pressed buttons with a pressure show it, and Select and L3 appear by name alone. Square
		// has a pressure of 90 but is not pressed, so it is left out.
		EXPECT_THAT(on.output, HasSubstr("[Buttons]:  Cross:200 D-Up:17 Select L3"));
		EXPECT_THAT(on.output, HasSubstr("[Analogs]: Left: [1, 2] | Right: [3, 4]"));

		// The same data with the channel off, so the missing line can only be due to the switch.
		const quorel::testing::ChildOutput off = quorel::testing::RunWithLog(
			[&]
			{
				ConsoleLogging.controlInfo.Enabled = false;
				data.LogPadData();
				return 0;
			});
		EXPECT_THAT(off.output, ::testing::Not(HasSubstr("[PAD")));
	}
} // namespace
