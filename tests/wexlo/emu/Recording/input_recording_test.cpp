// Recording and replay as the VM's input poll drives them, over a VM of the tests' own (a pause flag,
// the pause requests and presentations it received, a GS-thread runner that runs the job at once):
// a recorded run replayed into the pads, loads and resets inside a recording, the mode switch while
// running and while paused, stopping, the two message outlets, and the "InputRecording" section.
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"

#include "common/Error.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/Recording/InputRecording.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadDualshock2.h"
#include "wexlo/osd/HostOSD.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
	using quorel::testing::readFile;
	using quorel::testing::writeFile;
	using ::testing::HasSubstr;
	using ::testing::Not;
	using Bytes = std::vector<u8>;
	using DS2 = PadDualshock2;

	// State that the service callbacks read and write for the recorder. A pause request is only
	// noted in pauseRequests and leaves paused alone, so a test runs on after a request and sets
	// paused itself to pick the immediate or the queued path.
	struct FakeVM
	{
		bool paused = false;
		std::vector<bool> pauseRequests;
		int presents = 0;
		int gsJobs = 0;
	};
	FakeVM s_vm;

	// The lambdas reach s_vm as a global because they capture nothing. Running the GS job before
	// returning means the overlay lines in g_InputRecordingData are current as soon as a recorder
	// call is back, so tests can read them without waiting.
	const InputRec::VMServices kFakeServices = {
		[] { return s_vm.paused; },
		[](bool paused) { s_vm.pauseRequests.push_back(paused); },
		[] { s_vm.presents++; },
		[](std::function<void()> job)
		{
			s_vm.gsJobs++;
			job();
		},
	};

	// Gives each test two resting pads, an empty message list and a known frame count. The
	// recorder and the services are globals, so anything a test leaves behind has to be undone
	// here.
	class InputRecordingTest : public quorel::testing::TempDirTest
	{
	protected:
		void SetUp() override
		{
			s_vm = {};
			InputRec::SetVMServices(&kFakeServices);
			// Recordings made by Record() start here unless a test sets another count, so a load
			// at g_FrameCount 1020 means frame 20 of the recording.
			g_FrameCount = 1000;
			PlugPads();
			Host::ClearOSDMessages();
		}
		void TearDown() override
		{
			// With the VM paused, stop() takes effect at once. The two queues are then run to use
			// up requests a test left waiting, and the services are detached only after that
			// because these steps still use them.
			s_vm.paused = true;
			g_InputRecording.stop();
			g_InputRecording.processRecordQueue();
			g_InputRecording.getControls().processControlQueue();
			InputRec::SetVMServices(nullptr);
			Pad::Shutdown();
			Host::ClearOSDMessages();
		}

		std::string Path(const char* name) const { return (tmp / name).string(); }

		// Two DualShock 2 pads in native mode, at rest.
		static void PlugPads()
		{
			for (u32 i = 0; i < 2; i++)
			{
				PadBase* pad = Pad::Internal::CreatePad(i, Pad::ControllerType::DualShock2);
				// Enter config mode, choose the response bytes, leave config mode. The order
				// matters, since a DualShock 2 takes 0x4F only in config mode. The mask 0xFF,
				// 0xFF, 0x03 has 18 bits set, one for each data byte of the answer.
				for (const Bytes& t : {Bytes{0x43, 0x00, 0x01}, Bytes{0x4F, 0x00, 0xFF, 0xFF, 0x03}, Bytes{0x43, 0x00, 0x00}})
					Transfer(pad, t);
			}
		}

		// Sends one whole command and returns one answer byte per byte sent, so positions in the
		// result match positions in the command. The soft reset makes the pad take the first byte
		// as a new command.
		static Bytes Transfer(PadBase* pad, const Bytes& in)
		{
			Bytes out;
			pad->SoftReset();
			for (const u8 b : in)
				out.push_back(pad->SendCommandByte(b));
			return out;
		}

		// What the game reads of both pads in the frame after a poll.
		static Bytes Answers()
		{
			// The command, one more byte and 18 data bytes make 20 per pad. The result is 40
			// bytes, with pad 0 first.
			Bytes poll(20, 0x00);
			poll[0] = 0x42;
			Bytes both = Transfer(Pad::GetPad(0), poll);
			const Bytes second = Transfer(Pad::GetPad(1), poll);
			both.insert(both.end(), second.begin(), second.end());
			return both;
		}

		// The VM's input poll with recording tools on, and the frame it ends.
		static void Poll()
		{
			// Activity is tested once, before the queues run. When a queued stop closes the
			// recording, the remaining calls of this block and the data update below still run on
			// the closed recorder, and must not add a frame.
			if (g_InputRecording.isActive())
			{
				g_InputRecording.processRecordQueue();
				g_InputRecording.getControls().processControlQueue();
				g_InputRecording.incFrameCounter();
				g_InputRecording.handleExceededFrameCounter();
			}
			g_InputRecording.handleControllerDataUpdate();
			// Advances with or without a recording. It comes last so that the whole poll sees the
			// count of the frame it belongs to.
			g_FrameCount++;
		}

		// Host input of frame i: buttons held for stretches, the sticks turning, a trigger ramping.
		static void Script(u32 i)
		{
			// Every input depends on i alone, so a run can be repeated exactly. Cross, for
			// example, is up for frames 0 to 6 and down for 7 to 13.
			Pad::SetControllerState(0, DS2::PAD_CROSS, (i / 7) % 2 ? 1.0f : 0.0f);
			Pad::SetControllerState(0, DS2::PAD_L_RIGHT, (i % 20) / 20.0f);
			Pad::SetControllerState(0, DS2::PAD_START, i % 33 == 5 ? 1.0f : 0.0f);
			Pad::SetControllerState(1, DS2::PAD_R2, (i % 10) / 10.0f);
			Pad::SetControllerState(1, DS2::PAD_UP, i % 3 == 0 ? 0.5f : 0.0f);
			Pad::SetControllerState(1, DS2::PAD_R_DOWN, i > 50 ? 1.0f : 0.0f);
		}

		// Returns the texts on screen in order and checks the key and icon of each on the way. The
		// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
		static std::vector<std::string> Messages()
		{
			std::vector<std::string> texts;
			for (const Host::OSDMessage& m : Host::GetOSDMessages())
			{
				EXPECT_EQ(m.key, "input_rec_log");
				EXPECT_EQ(m.icon, "\u21D4");
				texts.push_back(m.text);
			}
			return texts;
		}

		// A recording of n frames from frame 1000 on, left recording.
		void Record(const char* name, u32 n)
		{
			Error error;
			// A failed ASSERT leaves this helper only; the calling test carries on with no
			// recording open.
			ASSERT_TRUE(g_InputRecording.create(Path(name), false, "tester", "game", &error)) << error.GetDescription();
			for (u32 i = 0; i < n; i++)
				Poll();
		}
	};

	TEST_F(InputRecordingTest, ARecordedRunReplaysIntoThePads)
	{
		Error error;
		ASSERT_TRUE(g_InputRecording.create(Path("run.p2m2"), false, "tester", "game", &error)) << error.GetDescription();
		EXPECT_TRUE(g_InputRecording.getControls().isRecording());
		EXPECT_TRUE(g_InputRecordingData.is_recording);
		EXPECT_EQ(g_InputRecordingData.file_line.view(), "Input Recording Active: " + Path("run.p2m2"));
		std::vector<Bytes> recorded;
		for (u32 i = 0; i < 100; i++)
		{
			Script(i);
			Poll();
			recorded.push_back(Answers());
		}
		EXPECT_EQ(g_InputRecording.getFile().getTotalFrames(), 100u);
		// Frame 60 has the same values as frame 0 for five of the six inputs and differs only in
		// PAD_R_DOWN, which is on after frame 50. Without that input the count would be 2.
		EXPECT_EQ(std::count(recorded.begin(), recorded.end(), recorded[0]), 1) << "the script changes the answers";
		s_vm.paused = true;
		g_InputRecording.stop();
		EXPECT_FALSE(g_InputRecording.isActive()) << "stopped at once while paused";
		s_vm.paused = false;

		// Fresh pads, and no Script() call in the loop below, so the matching answers must come
		// from the file and not from input left on the pads.
		PlugPads();
		const u32 tally = g_InputRecording.getFrameTally();
		ASSERT_TRUE(g_InputRecording.play(Path("run.p2m2"), &error)) << error.GetDescription();
		EXPECT_TRUE(g_InputRecording.getControls().isReplaying());
		Host::ClearOSDMessages();
		// One short of the 100 recorded frames, because the poll that reaches frame 100 also
		// changes mode and is checked separately below.
		for (u32 i = 0; i < 99; i++)
		{
			Poll();
			ASSERT_EQ(Answers(), recorded[i]) << "frame " << i + 1;
		}
		EXPECT_EQ(g_InputRecordingData.frame_line.view(), fmt::format("Frame: 99/100 ({})", tally));
		EXPECT_FALSE(g_InputRecordingData.is_recording);
		EXPECT_TRUE(s_vm.pauseRequests.empty());
		EXPECT_TRUE(Messages().empty());

		// The poll that reaches the end asks for a pause and goes on recording at once.
		const int presents = s_vm.presents;
		Poll();
		EXPECT_EQ(s_vm.pauseRequests, std::vector<bool>{true});
		EXPECT_TRUE(g_InputRecording.getControls().isRecording());
		EXPECT_EQ(Messages(), std::vector<std::string>{"Record Mode Enabled"});
		EXPECT_EQ(s_vm.presents, presents + 1);
		EXPECT_GT(s_vm.gsJobs, 100) << "every frame's status went through the GS-thread runner";
	}

	TEST_F(InputRecordingTest, ALoadTenFramesBackCutsTheRecordingAndCountsAnUndo)
	{
		Record("load.p2m2", 30);
		const u32 tally = g_InputRecording.getFrameTally();
		EXPECT_EQ(g_InputRecording.getFrameCounter(), 30u);

		// 1020 less the starting frame 1000 gives frame 20, so the last 10 of the 30 frames are
		// dropped.
		g_FrameCount = 1020; // the loaded state's frame
		g_InputRecording.handleLoadingSavestate();
		EXPECT_EQ(g_InputRecording.getFrameCounter(), 20u);
		EXPECT_EQ(g_InputRecording.getFile().getTotalFrames(), 20u);
		EXPECT_EQ(g_InputRecording.getFrameTally(), tally - 1);
		EXPECT_EQ(g_InputRecording.getFile().getUndoCount(), 0u) << "counted with the next recorded frame";
		EXPECT_EQ(g_InputRecordingData.frame_line.view(), fmt::format("Frame: 20/20 ({})", tally - 1));

		Poll();
		EXPECT_EQ(g_InputRecording.getFrameCounter(), 21u);
		EXPECT_EQ(g_InputRecording.getFrameTally(), tally);
		EXPECT_EQ(g_InputRecordingData.undo_line.view(), "Undo Count: 1");
		Poll();
		EXPECT_EQ(g_InputRecordingData.undo_line.view(), "Undo Count: 1") << "one undo per load";
		EXPECT_TRUE(g_InputRecording.getControls().isRecording());

		// The file is read while the recording is still open, so the header must be kept up to
		// date as frames are added.
		const Bytes bytes = readFile(tmp / "load.p2m2");
		// 20 frames kept by the load plus two polls. The header checks here look at the lowest
		// byte of each count, which is enough for such small values.
		EXPECT_EQ(bytes[561], 22) << "total frames in the header";
		EXPECT_EQ(bytes[565], 1) << "undo count in the header";
	}

	TEST_F(InputRecordingTest, LoadsOutsideTheRecordingAreClamped)
	{
		// Before the start while recording: from the beginning, in replay mode (deferred while running).
		Record("before.p2m2", 5);
		const quorel::testing::ChildOutput before = quorel::testing::RunWithLog(
			[&]
			{
				ConsoleLogging.recordingConsole.Enabled = true;
				// 100 frames before the recording's start at 1000. The job returns the frame
				// counter as its exit code, so exit code 0 below means frame 0.
				g_FrameCount = 900;
				g_InputRecording.handleLoadingSavestate();
				return static_cast<int>(g_InputRecording.getFrameCounter());
			});
		EXPECT_EQ(before.exitCode, 0);
		EXPECT_THAT(before.output,
			HasSubstr("[REC]: Warning, you've loaded WEXLO emulation to a point before the start of the original "
					  "recording. This should be avoided."));
		EXPECT_THAT(before.output,
			HasSubstr("[REC]: Save state's framecount has been ignored, starting from the beginning in replay mode."));

		// The job above ran in a child process, which leaves this process's recorder untouched.
		// The load is therefore repeated here to check its effect on the state.
		g_FrameCount = 900;
		g_InputRecording.handleLoadingSavestate();
		EXPECT_EQ(g_InputRecording.getFrameCounter(), 0u);
		EXPECT_EQ(g_InputRecording.getFile().getTotalFrames(), 5u) << "nothing is cut";
		EXPECT_TRUE(g_InputRecording.getControls().isRecording()) << "the switch waits for the next poll";
		Poll();
		EXPECT_TRUE(g_InputRecording.getControls().isReplaying());
		EXPECT_EQ(Messages(), std::vector<std::string>{"Replay Mode Enabled"});

		// After the end while replaying: the end of the recording, recording on.
		Host::ClearOSDMessages();
		s_vm.paused = true;
		// The recording covers 1000 to 1005, so this lies far past its end and the counter is held
		// at 5.
		g_FrameCount = 5000;
		const quorel::testing::ChildOutput after = quorel::testing::RunWithLog(
			[&]
			{
				ConsoleLogging.recordingConsole.Enabled = true;
				g_InputRecording.adjustFrameCounterOnReRecord(5000);
				return 0;
			});
		EXPECT_THAT(after.output, HasSubstr("to a point after the end of the original recording"));
		EXPECT_THAT(after.output, HasSubstr("using the max length of the recording instead."));
		g_InputRecording.handleLoadingSavestate();
		EXPECT_EQ(g_InputRecording.getFrameCounter(), 5u);
		EXPECT_TRUE(g_InputRecording.getControls().isRecording()) << "at once while paused";
		EXPECT_EQ(Messages(), std::vector<std::string>{"Record Mode Enabled"});
	}

	TEST_F(InputRecordingTest, ResetsAndTheStartOfARecordingFromAState)
	{
		// The first reset is the recording's start; a later one goes back to frame 0 of it.
		g_FrameCount = 0;
		Record("reset.p2m2", 10);
		// Counter and frames stay at 10, because this reset is taken as the recording's own start
		// and is used up by it.
		g_InputRecording.handleReset();
		EXPECT_EQ(g_InputRecording.getFrameCounter(), 10u);
		// Paused, so that the change to replay made by the next reset can be seen without a poll.
		s_vm.paused = true;
		g_InputRecording.handleReset();
		EXPECT_EQ(g_InputRecording.getFrameCounter(), 0u);
		EXPECT_EQ(g_InputRecording.getFile().getTotalFrames(), 0u);
		EXPECT_TRUE(g_InputRecording.getControls().isReplaying()) << "a reset to frame 0 replays";
		g_InputRecording.stop();

		// A recording from a state begins at the next load, which counts no undo.
		g_FrameCount = 500;
		// The true argument makes the recording wait for a state. The starting frame 500 is
		// provisional until the load below replaces it with 700.
		ASSERT_TRUE(g_InputRecording.create(Path("state.p2m2"), true, "", "", nullptr));
		EXPECT_EQ(g_InputRecording.getStartingFrame(), 500u);
		g_FrameCount = 700;
		g_InputRecording.handleLoadingSavestate();
		EXPECT_EQ(g_InputRecording.getStartingFrame(), 700u);
		EXPECT_EQ(g_InputRecording.getFrameCounter(), 0u);
		s_vm.paused = false;
		Poll();
		Poll();
		EXPECT_EQ(g_InputRecording.getFile().getUndoCount(), 0u);
		// 701 less the new start 700 is frame 1 of the two recorded. Unlike the load that began
		// the recording, this one owes an undo, which the next poll counts.
		g_FrameCount = 701;
		g_InputRecording.handleLoadingSavestate();
		EXPECT_EQ(g_InputRecording.getFrameCounter(), 1u);
		Poll();
		EXPECT_EQ(g_InputRecording.getFile().getUndoCount(), 1u);
		EXPECT_EQ(readFile(tmp / "state.p2m2")[569], 1) << "the recording type in the header";
	}

	TEST_F(InputRecordingTest, TheToggleWaitsForThePollWhileRunning)
	{
		Record("toggle.p2m2", 10);
		// Pausing around stop() closes the recording at once. While it was still active, another
		// one could not be started.
		s_vm.paused = true;
		g_InputRecording.stop();
		s_vm.paused = false;
		ASSERT_TRUE(g_InputRecording.play(Path("toggle.p2m2"), nullptr));
		Poll();
		Poll();
		Host::ClearOSDMessages();

		const int presents = s_vm.presents;
		g_InputRecording.getControls().toggleRecordMode();
		EXPECT_TRUE(g_InputRecording.getControls().isReplaying());
		EXPECT_TRUE(Messages().empty());
		Poll();
		EXPECT_TRUE(g_InputRecording.getControls().isRecording());
		EXPECT_EQ(Messages(), std::vector<std::string>{"Record Mode Enabled"});
		EXPECT_EQ(s_vm.presents, presents + 1) << "presented once, after the queue";

		Host::ClearOSDMessages();
		s_vm.paused = true;
		g_InputRecording.getControls().toggleRecordMode();
		EXPECT_TRUE(g_InputRecording.getControls().isReplaying());
		EXPECT_EQ(Messages(), std::vector<std::string>{"Replay Mode Enabled"});
		// While paused the toggle presents by itself, since no poll is running to do it.
		EXPECT_EQ(s_vm.presents, presents + 2);
	}

	// A recording starts clean of what was asked before it: a toggle pressed with no recording open,
	// or an undo owed by the last recording's final load.
	TEST_F(InputRecordingTest, WhatWasAskedBeforeARecordingBeganIsNotCarriedIntoIt)
	{
		Record("replay.p2m2", 5);
		s_vm.paused = true;
		g_InputRecording.stop();
		ASSERT_TRUE(g_InputRecording.play(Path("replay.p2m2"), nullptr));
		// Leaves the recorder in replay mode with no recording open, the state in which a toggle
		// would ask for recording.
		g_InputRecording.stop();
		s_vm.paused = false;
		const Bytes recorded = readFile(tmp / "replay.p2m2");

		// Replaying when stopped: the toggle asks for recording, and waits for a poll that never comes.
		g_InputRecording.getControls().toggleRecordMode();
		ASSERT_TRUE(g_InputRecording.play(Path("replay.p2m2"), nullptr));
		// These polls would carry out the toggle if play() had kept it, and would then write into
		// the file compared below.
		Poll();
		Poll();
		EXPECT_TRUE(g_InputRecording.getControls().isReplaying());
		EXPECT_EQ(g_InputRecording.getFile().getTotalFrames(), 5u);
		EXPECT_EQ(readFile(tmp / "replay.p2m2"), recorded) << "a replay leaves its file alone";
		s_vm.paused = true;
		g_InputRecording.stop();
		s_vm.paused = false;

		Record("first.p2m2", 5);
		// Goes back to frame 3 of 5. The undo this owes would be counted with the next recorded
		// frame, but the recording is stopped before one comes.
		g_FrameCount -= 2;
		g_InputRecording.handleLoadingSavestate();
		s_vm.paused = true;
		g_InputRecording.stop();
		s_vm.paused = false;
		// Two frames are enough for a leftover undo to show up in the count.
		Record("second.p2m2", 2);
		EXPECT_EQ(g_InputRecording.getFile().getUndoCount(), 0u);
		EXPECT_EQ(readFile(tmp / "second.p2m2")[565], 0) << "undo count in the header";
	}

	TEST_F(InputRecordingTest, StoppingWhileRunningWaitsForThePoll)
	{
		Record("stop.p2m2", 3);
		g_InputRecording.stop();
		EXPECT_TRUE(g_InputRecording.isActive());
		Poll();
		EXPECT_FALSE(g_InputRecording.isActive());
		EXPECT_EQ(Messages(), std::vector<std::string>{"Input recording stopped"});
		EXPECT_TRUE(g_InputRecording.getFile().getFilename().empty());
		EXPECT_EQ(g_InputRecording.getFile().getTotalFrames(), 3u) << "the poll that stops records no frame";

		// Starting while a recording runs is refused; a file that is no recording does not start one.
		Record("first.p2m2", 1);
		Error error;
		EXPECT_FALSE(g_InputRecording.create(Path("second.p2m2"), false, "", "", &error));
		EXPECT_THAT(error.GetDescription(), HasSubstr("already active"));
		s_vm.paused = true;
		g_InputRecording.stop();
		// 100 bytes of value 1, shorter than the header, whose fields reach at least offset 569.
		writeFile(tmp / "bad.p2m2", Bytes(100, 1));
		EXPECT_FALSE(g_InputRecording.play(Path("bad.p2m2"), &error));
		EXPECT_FALSE(g_InputRecording.isActive());
	}

	TEST_F(InputRecordingTest, AReplayReadPastTheFileLeavesTheLivePad)
	{
		Record("short.p2m2", 3);
		s_vm.paused = true;
		g_InputRecording.stop();
		// The header claims 50 frames; the file holds 3.
		Bytes bytes = readFile(tmp / "short.p2m2");
		// Changes the lowest byte of the frame total from 3 to 50, so the fourth poll counts as
		// inside the recording although the file has no data for it.
		bytes[561] = 50;
		writeFile(tmp / "short.p2m2", bytes);
		s_vm.paused = false;

		ASSERT_TRUE(g_InputRecording.play(Path("short.p2m2"), nullptr));
		for (int i = 0; i < 3; i++)
			Poll();
		// Set after the file's last frame has been replayed, so no recorded data can overwrite it.
		Pad::SetControllerState(0, DS2::PAD_CIRCLE, 1.0f);
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[]
			{
				ConsoleLogging.recordingConsole.Enabled = true;
				Poll();
				return 0;
			});
		EXPECT_THAT(out.output, HasSubstr("[REC]: Failed to read input data at [4:0:0]"));
		EXPECT_THAT(out.output, HasSubstr("[REC]: Failed to read input data at [4:1:0]"));
		// The fourth poll again, this time in the test's own process, so that its pads can be read
		// afterwards.
		Poll();
		// Button bits are active low, so a pressed button reads 0. Index 3 is pad 0's second
		// button byte, as its answer comes first.
		EXPECT_EQ(Answers()[3] & (1u << 5), 0u) << "Circle, pressed on the live pad, stays pressed";
	}

	TEST_F(InputRecordingTest, MessagesShowWithTheLogChannelOff)
	{
		const quorel::testing::ChildOutput off = quorel::testing::RunWithLog(
			[]
			{
				ConsoleLogging.recordingConsole.Enabled = false;
				InputRec::log("shown", 5.0f);
				InputRec::consoleLog("console only");
				InputRec::log("", 5.0f);
				const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
				// The job reports through its exit code, 0 for exactly the one expected message,
				// because its message list cannot be read from outside.
				return messages.size() == 1 && messages[0].text == "shown" && messages[0].duration == 5.0f ? 0 : 1;
			});
		EXPECT_EQ(off.exitCode, 0) << "one message on screen";
		EXPECT_THAT(off.output, Not(HasSubstr("[REC]")));

		const quorel::testing::ChildOutput on = quorel::testing::RunWithLog(
			[]
			{
				ConsoleLogging.recordingConsole.Enabled = true;
				InputRec::log("shown", 5.0f);
				InputRec::consoleLog("console only");
				return static_cast<int>(Host::GetOSDMessages().size());
			});
		EXPECT_EQ(on.exitCode, 1) << "the console message stays off the screen";
		EXPECT_THAT(on.output, HasSubstr("[REC]: shown"));
		EXPECT_THAT(on.output, HasSubstr("[REC]: console only"));
	}

	TEST(InputRecordingState, TheSectionHoldsTheFrameCount)
	{
		// Four different bytes, so a wrong byte order or a partly stored count would be noticed.
		g_FrameCount = 0x1234567;
		std::vector<u8> saved;
		{
			// The inner scope ends the saving state before its buffer is examined.
			memSavingState state(saved);
			ASSERT_TRUE(state.InputRecordingFreeze());
		}
		ASSERT_GE(saved.size(), 4u);
		EXPECT_EQ(Bytes(saved.end() - 4, saved.end()), (Bytes{0x67, 0x45, 0x23, 0x01}));
		EXPECT_NE(std::string(saved.begin(), saved.end()).find("InputRecording"), std::string::npos);

		g_FrameCount = 5;
		{
			memLoadingState state(saved);
			ASSERT_TRUE(state.InputRecordingFreeze());
		}
		EXPECT_EQ(g_FrameCount, 0x1234567u);

		// Removes half of the 4-byte count but keeps everything before it, so the load gets as far
		// as the count and fails there.
		std::vector<u8> cut(saved.begin(), saved.end() - 2);
		g_FrameCount = 5;
		{
			memLoadingState state(cut);
			EXPECT_FALSE(state.InputRecordingFreeze());
		}
		// Still 5, so the two bytes that were present have not been stored as part of a count.
		EXPECT_EQ(g_FrameCount, 5u) << "a cut section leaves the count";
	}
} // namespace
