// The library's SPU2 host layer: the SPU2's mode and the capture switch.

#include "spu2/Spu2.h"

namespace
{
	bool s_ps1_mode = false;
	bool s_capture_active = false;
} // namespace

bool SPU2::IsRunningPSXMode()
{
	return s_ps1_mode;
}

u32 SPU2::GetConsoleSampleRate()
{
	return s_ps1_mode ? 44100 : 48000;
}

void SPU2::SetAudioCaptureActive(bool active)
{
	s_capture_active = active;
}
