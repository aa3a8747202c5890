// The recording and the overlay's copy of its texts, apart from the hand-over to the GS thread, so
// that the overlay reads them without linking the GS thread's queue.
#include "wexlo/Recording/InputRecording.h"

InputRecordingUI::InputRecordingData g_InputRecordingData;
InputRecording g_InputRecording;
