#include "wexlo/Recording/InputRecording.h"

#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>

void InputRecording::InformGSThread()
{
	// The texts are made here, on the recording's thread, so the GS thread's job only copies them.
	InputRecordingUI::InputRecordingData data;
	data.is_recording = m_status.recording;
	data.file_line = fmt::format("Input Recording Active: {}", m_status.file_name);
	data.frame_line = fmt::format("Frame: {}/{} ({})", m_status.frame, m_status.total_frames, m_status.emulated_frame);
	data.undo_line = fmt::format("Undo Count: {}", m_status.undo_count);
	ZADA::RunOnGSThread([data]() {
		g_InputRecordingData.is_recording = data.is_recording;
		g_InputRecordingData.file_line = data.file_line;
		g_InputRecordingData.frame_line = data.frame_line;
		g_InputRecordingData.undo_line = data.undo_line;
	});
}
