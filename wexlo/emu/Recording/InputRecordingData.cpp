// The recording and the overlay's copy of its texts, apart from the hand-over to the GS thread; the
// status overlay below this library reads them through the query installed here.
#include "wexlo/emu/Recording/InputRecording.h"

#include "wexlo/ImGui/ImGuiOverlays.h"

InputRecordingUI::InputRecordingData g_InputRecordingData;
InputRecording g_InputRecording;

namespace
{
	bool QueryInputRecordingLines(ImGuiOverlays::InputRecordingLines* lines)
	{
		if (!g_InputRecording.isActive())
			return false;
		lines->is_recording = g_InputRecordingData.is_recording;
		lines->file_line = g_InputRecordingData.file_line.view();
		lines->frame_line = g_InputRecordingData.frame_line.view();
		lines->undo_line = g_InputRecordingData.undo_line.view();
		return true;
	}

	[[maybe_unused]] const bool s_overlay_query_installed =
		(ImGuiOverlays::SetInputRecordingQuery(&QueryInputRecordingLines), true);
} // namespace
