/*
 * Drives a recording or a replay one input poll at a time: queued stops and mode switches run
 * first, the frame counter moves on, then the live pads are stored at that frame or the stored
 * ones are put over them. Requests made while the machine runs are queued so that they take effect
 * between frames. Resets and loaded states set the counter by comparing a frame count with the
 * frame the recording began at. The file has to be open before Begin, which builds the status
 * texts from it.
 */
#include "wexlo/emu/Recording/InputRecording.h"

#include "common/Error.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/osd/HostOSD.h"

#include <fmt/format.h>

namespace
{
	constexpr const char* ICON_RECORDING = "\u21D4";

	bool NeverPaused()
	{
		return false;
	}

	void NoPause(bool) {}

	void NoPresent() {}

	// Without a VM there is no GS thread to hand the status to: it is stored at once.
	void RunNow(std::function<void()> job)
	{
		job();
	}

	constexpr InputRec::VMServices kDefaultServices = {NeverPaused, NoPause, NoPresent, RunNow};
	// The pointer is kept, not a copy, so an installed table has to outlive its use here.
	const InputRec::VMServices* s_services = &kDefaultServices;

	std::string Translated(const char* context, const char* text)
	{
		return std::string(Host::TranslateToStringView(context, text));
	}

	void RunQueue(std::deque<std::function<void()>>& queue)
	{
		while (!queue.empty())
		{
			// The action is moved out and popped before it runs, so it may push to or clear the
			// queue without destroying itself. Whatever it pushes runs in this same loop.
			std::function<void()> action = std::move(queue.front());
			queue.pop_front();
			action();
		}
	}
} // namespace

void InputRec::SetVMServices(const VMServices* services)
{
	s_services = services ? services : &kDefaultServices;
}

const InputRec::VMServices& InputRec::VM()
{
	return *s_services;
}

void InputRec::log(std::string_view message, float seconds)
{
	if (message.empty())
		return;
	consoleLog(message);
	Host::AddIconOSDMessage("input_rec_log", ICON_RECORDING, message, seconds);
}

void InputRec::consoleLog(std::string_view message)
{
	if (message.empty() || !ConsoleLogging.recordingConsole.Enabled)
		return;
	ConsoleLogging.recordingConsole.Write(fmt::format("[REC]: {}\n", message));
}

void InputRecordingControls::setRecordMode(bool deferred)
{
	SwitchMode(RECORD, deferred);
}

void InputRecordingControls::setReplayMode(bool deferred)
{
	SwitchMode(REPLAY, deferred);
}

void InputRecordingControls::toggleRecordMode()
{
	if (isReplaying())
		setRecordMode(true);
	else
		setReplayMode(true);
}

void InputRecordingControls::SwitchMode(u32 mode, bool deferred)
{
	// A switch in the middle of a running frame would split the frame between two modes.
	if (deferred && !InputRec::VM().is_paused())
	{
		// The queued switch does not present; processControlQueue presents once after the whole
		// queue has run.
		controlQueue.push_back([this, mode] { ApplyMode(mode, false); });
		return;
	}
	ApplyMode(mode, true);
}

void InputRecordingControls::ApplyMode(u32 mode, bool present)
{
	state = mode;
	InputRec::log(Translated("InputRecordingControls", mode == RECORD ? "Record Mode Enabled" : "Replay Mode Enabled"), 5.0f);
	// A paused picture shows the change only when presented again.
	if (present)
		InputRec::VM().present_current_frame();
}

void InputRecordingControls::processControlQueue()
{
	if (controlQueue.empty())
		return;
	RunQueue(controlQueue);
	InputRec::VM().present_current_frame();
}

void InputRecording::Begin(u32 type, u32 mode)
{
	// A switch, a stop or an undo asked for before this recording began belongs to none: a toggle
	// pressed with no recording open would turn a replay into a recording over the file at its first
	// poll, and a load at the end of the last recording would count an undo in this one.
	controls.controlQueue.clear();
	recordQueue.clear();
	undoPending = false;
	recordingType = type;
	startingFrame = static_cast<u32>(g_FrameCount);
	frameCounter = 0;
	startPointSeen = false;
	active.store(true, std::memory_order_relaxed);
	controls.state = mode;
	InformGSThread();
}

bool InputRecording::create(
	const std::string& filename, bool fromSaveState, std::string_view author, std::string_view game, Error* error)
{
	// Checked before openNew, which closes whatever file is open and would cut off the running
	// recording.
	if (isActive())
	{
		Error::SetStringView(error, "An input recording is already active.");
		return false;
	}
	const InputRecordingFile::RecordingType type =
		fromSaveState ? InputRecordingFile::FROM_SAVESTATE : InputRecordingFile::POWER_ON;
	if (!file.openNew(filename, type, author, game, error))
		return false;
	Begin(type, InputRecordingControls::RECORD);
	return true;
}

bool InputRecording::play(const std::string& filename, Error* error)
{
	if (isActive())
	{
		Error::SetStringView(error, "An input recording is already active.");
		return false;
	}
	if (!file.openExisting(filename, error))
		return false;
	// The type comes from the file, so a recording made from a saved state still waits for a load
	// to fix its starting frame.
	Begin(file.getRecordingType(), InputRecordingControls::REPLAY);
	return true;
}

void InputRecording::stop()
{
	if (InputRec::VM().is_paused())
		closeActiveFile();
	else
		recordQueue.push_back([this] { closeActiveFile(); });
}

void InputRecording::processRecordQueue()
{
	RunQueue(recordQueue);
}

void InputRecording::closeActiveFile()
{
	// Two stops asked for before one poll queue two closes; the second finds nothing active and
	// ends here.
	if (!isActive())
		return;
	if (!file.close())
	{
		InputRec::log(Translated("InputRecording", "Unable to stop input recording"), 15.0f);
		return;
	}
	active.store(false, std::memory_order_relaxed);
	InputRec::log(Translated("InputRecording", "Input recording stopped"), 15.0f);
	InputRec::VM().present_current_frame();
}

void InputRecording::handleControllerDataUpdate()
{
	for (int port = 0; port < 2; port++)
	{
		// Built from the live pad. Recording stores it as it is; a successful replay swaps it for
		// the stored data, so the log shows what was put on the pad.
		PadData data(port, 0);
		if (isActive() && controls.isRecording())
		{
			if (!file.writePadData(frameCounter, data))
				InputRec::consoleLog(fmt::format("Failed to write input data at [{}:{}:{}]", frameCounter, port, 0));
		}
		else if (isActive() && controls.isReplaying())
		{
			if (std::optional<PadData> replayed = file.readPadData(frameCounter, port, 0))
			{
				replayed->OverrideActualController();
				data = *replayed;
			}
			else
			{
				// The live pad keeps its own state.
				InputRec::consoleLog(fmt::format("Failed to read input data at [{}:{}:{}]", frameCounter, port, 0));
			}
		}
		data.LogPadData();
	}
}

void InputRecording::incFrameCounter()
{
	if (!isActive())
		return;
	// One more step would wrap the counter to 0 and send the next writes over the first frames.
	if (frameCounter == 0xFFFFFFFFu)
	{
		InputRec::log(Translated("InputRecording",
						  "Congratulations, you've been playing for far too long and thus have reached the limit of "
						  "input recording! Stopping recording now..."),
			20.0f);
		stop();
		return;
	}

	frameCounter++;
	if (controls.isReplaying())
	{
		InformGSThread();
		// With 100 frames in the file, the step from 99 to 100 pauses the machine, and
		// handleExceededFrameCounter then turns the replay into a recording.
		if (frameCounter == file.getTotalFrames())
		{
			InputRec::VM().set_paused(true);
			undoPending = false;
		}
	}
	else
	{
		frameTally++;
		file.setTotalFrames(frameCounter);
		// A loaded state counts as an undo only once a frame is recorded after it; several loads
		// before that frame count once.
		if (undoPending)
		{
			file.incrementUndoCount();
			undoPending = false;
		}
		InformGSThread();
	}
}

// The switch is not deferred, so handleControllerDataUpdate in the same poll already writes its
// frame instead of reading past the last one.
void InputRecording::handleExceededFrameCounter()
{
	// A replay that reaches its end goes on as a recording.
	if (controls.isReplaying() && frameCounter >= file.getTotalFrames())
		controls.setRecordMode(false);
}

// The first reset only marks the starting point. A later one passes frame 0, which leaves the
// counter at 0 whatever the starting frame is, and asks for replay mode if the recording was in
// record mode.
void InputRecording::handleReset()
{
	if (startPointSeen)
		adjustFrameCounterOnReRecord(0);
	startPointSeen = true;
}

void InputRecording::handleLoadingSavestate()
{
	const u32 frame = static_cast<u32>(g_FrameCount);
	if (recordingType == InputRecordingFile::FROM_SAVESTATE && !startPointSeen)
	{
		// The load that begins the recording.
		InputRec::consoleLog(fmt::format("Internal Starting Frame: {}", frame));
		// If the state was saved at frame 5000, that becomes frame 0 of the recording; a state of
		// frame 5300 loaded later then gives a counter of 300.
		startingFrame = frame;
		InformGSThread();
		startPointSeen = true;
		return;
	}
	adjustFrameCounterOnReRecord(frame);
	undoPending = true;
}

void InputRecording::adjustFrameCounterOnReRecord(u32 frameCount)
{
	const u32 total = file.getTotalFrames();
	// With a start of 1000 and a total of 500, frame 1500 is still accepted and 1501 is not. The
	// sum is taken in 64 bits because two large 32-bit values would wrap to a small one.
	if (static_cast<u64>(frameCount) > static_cast<u64>(startingFrame) + total)
	{
		InputRec::consoleLog(
			"Warning, you've loaded WEXLO emulation to a point after the end of the original recording. This should be avoided.");
		InputRec::consoleLog("Save state's framecount has been ignored, using the max length of the recording instead.");
		frameCounter = total;
		if (controls.isReplaying())
			controls.setRecordMode(true);
		return;
	}
	// Tested before the subtraction further down, which would wrap for an earlier frame: 900 -
	// 1000 is a huge unsigned number.
	if (frameCount < startingFrame)
	{
		InputRec::consoleLog(
			"Warning, you've loaded WEXLO emulation to a point before the start of the original recording. This should be avoided.");
		InputRec::consoleLog("Save state's framecount has been ignored, starting from the beginning in replay mode.");
		frameCounter = 0;
		if (controls.isRecording())
			controls.setReplayMode(true);
		return;
	}

	// Frame 0 gets this far only when the starting frame is 0 too.
	if (frameCount == 0 && controls.isRecording())
		controls.setReplayMode(true);
	frameCounter = frameCount - startingFrame;
	frameTally--;
	// The recording is cut at the loaded frame and goes on from there.
	file.setTotalFrames(frameCounter);
	InformGSThread();
}

void InputRecording::InformGSThread()
{
	// The texts are made here, on the recording's thread, so the GS thread's job only copies them.
	InputRecordingUI::InputRecordingData data;
	data.is_recording = controls.isRecording();
	data.file_line = fmt::format(
		fmt::runtime(Host::TranslateToStringView("InputRecording", "Input Recording Active: {}")), file.getFilename());
	data.frame_line = fmt::format(fmt::runtime(Host::TranslateToStringView("InputRecording", "Frame: {}/{} ({})")), frameCounter,
		file.getTotalFrames(), frameTally);
	data.undo_line =
		fmt::format(fmt::runtime(Host::TranslateToStringView("InputRecording", "Undo Count: {}")), file.getUndoCount());
	// The texts are captured by value, since the job may run after this method has returned.
	InputRec::VM().run_on_gs_thread(
		[data]()
		{
			g_InputRecordingData.is_recording = data.is_recording;
			g_InputRecordingData.file_line = data.file_line;
			g_InputRecordingData.frame_line = data.frame_line;
			g_InputRecordingData.undo_line = data.undo_line;
		});
}
