// Input recording: the controller input of ports 1 and 2 (slot 0) recorded frame by frame into an
// input recording file, or replayed from one over the live pads, kept consistent across resets and
// loaded states (each continuation from an earlier frame counts as an undo); the record/replay mode
// and its switch; the status texts handed to the GS thread's overlay.
#pragma once

#include "wexlo/emu/Recording/InputRecordingFile.h"

#include "common/SmallString.h"
#include "common/Types.h"

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

class Error;

namespace InputRecordingUI
{
	struct InputRecordingData
	{
		bool is_recording = false; // false while replaying
		SmallStackString<64> file_line;
		SmallStackString<64> frame_line;
		SmallStackString<64> undo_line;
	};
} // namespace InputRecordingUI

// The GS thread's: written only by the jobs InformGSThread runs there, read by the overlay there.
extern InputRecordingUI::InputRecordingData g_InputRecordingData;

namespace InputRec
{
	// On the "Input Recording" log channel (when it is on) as "[REC]: message", and on screen for the
	// given seconds in every case. Nothing for an empty message.
	void log(std::string_view message, float seconds);
	// The log channel only.
	void consoleLog(std::string_view message);

	// What the recording asks of the virtual machine and the GS thread.
	struct VMServices
	{
		bool (*is_paused)();
		void (*set_paused)(bool paused);
		void (*present_current_frame)();
		void (*run_on_gs_thread)(std::function<void()> func);
	};
	// The VM manager installs its own (its pause, the GS thread's presentation and queue) as the
	// program starts. Without them the machine never counts as paused, a pause or a presentation goes
	// nowhere and the status is stored at once; null puts those back.
	void SetVMServices(const VMServices* services);
	const VMServices& VM();
} // namespace InputRec

// Whether a recording records or replays, and the switch between the two. A switch asked for while
// the machine runs waits for the next input poll; while paused it happens at once.
class InputRecordingControls
{
public:
	bool isRecording() const { return state == RECORD; }
	bool isReplaying() const { return state == REPLAY; }
	void setRecordMode(bool deferred);
	void setReplayMode(bool deferred);
	// While replaying switches to recording, else to replaying; deferred while the machine runs.
	void toggleRecordMode();
	// Runs the deferred switches in order, then presents the frame again.
	void processControlQueue();

private:
	friend class InputRecording;
	static constexpr u32 RECORD = 0;
	static constexpr u32 REPLAY = 1;

	u32 state = REPLAY;
	std::deque<std::function<void()>> controlQueue;

	void SwitchMode(u32 mode, bool deferred);
	void ApplyMode(u32 mode, bool present);
};

class InputRecording
{
public:
	InputRecordingControls& getControls() { return controls; }
	const InputRecordingFile& getFile() const { return file; }

	// Starts recording into a new file: from the next poll on, every frame's pads are written. With
	// fromSaveState, the recording begins at the state the caller loads next.
	bool create(const std::string& filename, bool fromSaveState, std::string_view author, std::string_view game, Error* error);
	// Starts replaying an existing recording over the live pads from its first frame.
	bool play(const std::string& filename, Error* error);

	bool isActive() const { return active.load(std::memory_order_relaxed); }
	// Closes the recording: at once while the machine is paused, else at the next poll.
	void stop();

	// The VM's input poll, while recording tools are on: when active, processRecordQueue, the controls'
	// queue, incFrameCounter and handleExceededFrameCounter; then, active or not, this.
	void handleControllerDataUpdate();
	void processRecordQueue();
	void incFrameCounter();
	void handleExceededFrameCounter();
	// After a reset and after loading a state, while active.
	void handleReset();
	void handleLoadingSavestate();
	// Moves the frame counter to the loaded frame (clamped to the recording) and cuts the recording
	// there.
	void adjustFrameCounterOnReRecord(u32 frameCount);
	void closeActiveFile();

	// Formats "Input Recording Active: {}", "Frame: {}/{} ({})" and "Undo Count: {}" and runs a job on
	// the GS thread that stores them, with the mode, in g_InputRecordingData.
	void InformGSThread();

	u32 getFrameCounter() const { return frameCounter; }
	u32 getFrameTally() const { return frameTally; }
	u32 getStartingFrame() const { return startingFrame; }

private:
	InputRecordingControls controls;
	InputRecordingFile file;
	u32 recordingType = InputRecordingFile::POWER_ON;
	bool startPointSeen = false;
	// Read by the overlay on the GS thread.
	std::atomic<bool> active{false};
	bool undoPending = false;
	std::deque<std::function<void()>> recordQueue;
	u32 frameCounter = 0;
	u32 frameTally = 0;
	u32 startingFrame = 0;

	void Begin(u32 type, u32 mode);
};

extern InputRecording g_InputRecording;
