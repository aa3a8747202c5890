// The "InputRecording" section of every save state: the emulator's frame count, which a recording
// compares with its own frames when a state is loaded in the middle of it. A unit of its own, so that
// the save-state freeze does not bring the recording controller along.
#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/Counters.h"

bool SaveStateBase::InputRecordingFreeze()
{
	if (!FreezeTag("InputRecording"))
		return false;
	u32 frame = static_cast<u32>(g_FrameCount);
	Freeze(frame);
	if (IsLoading() && IsOkay())
		g_FrameCount = frame;
	return IsOkay();
}
