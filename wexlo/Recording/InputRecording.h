// Input recording as the overlay sees it: whether a recording runs, and the status texts it hands to
// the GS thread. Nothing in this library records or replays pad input, so no recording ever becomes
// active; the status it would report is kept all the same, for the texts' sake.
#pragma once

#include "common/SmallString.h"
#include "common/Types.h"

#include <string>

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

// Whether a recording records or replays, and the switch between the two. With nothing recorded or
// replayed here there is no queue of deferred switches and no frame to present again: a switch
// takes effect at once.
class InputRecordingControls
{
public:
	bool isRecording() const { return m_state == 0; }
	bool isReplaying() const { return m_state == 1; }
	// While replaying switches to recording, else to replaying.
	void toggleRecordMode() { m_state = isReplaying() ? 0 : 1; }

private:
	u32 m_state = 1; // 0 recording, 1 replaying
};

class InputRecording
{
public:
	InputRecordingControls& getControls() { return m_controls; }

	// What a recording reports of itself: its file, whether it records (else replays), the frame it
	// is at of its length, the emulated frame count and how often it was undone.
	struct Status
	{
		std::string file_name;
		bool recording = false;
		u32 frame = 0;
		u32 total_frames = 0;
		u32 emulated_frame = 0;
		u32 undo_count = 0;
		// Recorded or replayed now; nothing here starts a recording, so only a test sets it.
		bool active = false;
	};

	// True while a recording is being recorded or replayed.
	bool isActive() const { return m_status.active; }
	// Ends the recording, and lets it follow a VM reset (nothing to follow with no recording made
	// here).
	void stop() { m_status.active = false; }
	void handleReset() {}
	// Lets the recording follow a loaded state (nothing to follow with no recording made here).
	void handleLoadingSavestate() {}
	// A recording's per-frame work on the CPU thread: its queued record and control requests, its
	// frame counter, and the pads' data it records or replays. Nothing is recorded or replayed here,
	// so there is no queue and no pad data to handle.
	void processRecordQueue() {}
	void processControlQueue() {}
	void incFrameCounter() {}
	void handleExceededFrameCounter() {}
	void handleControllerDataUpdate() {}

	// Formats "Input Recording Active: {}", "Frame: {}/{} ({})" and "Undo Count: {}" from the status
	// and runs a job on the GS thread that stores them, with the mode, in g_InputRecordingData.
	void InformGSThread();

	const Status& GetStatus() const { return m_status; }
	// Test seam: the status a recording would hold.
	void SetStatusForTest(const Status& status) { m_status = status; }

private:
	InputRecordingControls m_controls;
	Status m_status;
};

extern InputRecording g_InputRecording;
