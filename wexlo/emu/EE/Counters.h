// The EE counters' video timing as the VM manager and the overlays read it. The EE core is not part of
// this library yet: the video mode stays the initial, unset one, whose names a test may replace.
#pragma once

#include "common/Types.h"

#include <atomic>

// Recomputes the vertical-sync timing from the frame-rate settings (with `reset`, from the start of
// a field). The EE counters are not part of this library yet: there is no timing to recompute
// (wexlo/emu/EE/MachineMemory.cpp).
void UpdateVSyncRate(bool reset);

// The emulator's frame count. The EE counters are not part of this library yet: nothing advances it
// (wexlo/emu/EE/MachineMemory.cpp).
extern u64 g_FrameCount;

namespace CountersInternal
{
	inline std::atomic<double> s_vertical_frequency{60.0};
	inline std::atomic<const char*> s_video_mode_name{"Unknown"};
	inline std::atomic<const char*> s_interlace_mode_name{"Progressive"};
} // namespace CountersInternal

// The emulated video mode's vertical frequency in Hz; 60 for the unset mode.
inline double GetVerticalFrequency()
{
	return CountersInternal::s_vertical_frequency.load(std::memory_order_acquire);
}

// Test seam: the vertical frequency a video mode would run at (60 restores the unset mode's).
inline void SetVerticalFrequencyForTest(double hz)
{
	CountersInternal::s_vertical_frequency.store(hz, std::memory_order_release);
}

// The name of the emulated video mode ("NTSC", "PAL", ... or "Unknown") and of its scan
// ("Progressive", "Interlaced (Field)" or "Interlaced (Frame)").
inline const char* ReportVideoMode()
{
	return CountersInternal::s_video_mode_name.load(std::memory_order_acquire);
}

inline const char* ReportInterlaceMode()
{
	return CountersInternal::s_interlace_mode_name.load(std::memory_order_acquire);
}

// Test seam: the names the two reports give (static texts; null restores the unset mode's).
inline void SetReportedVideoModeForTest(const char* video_mode, const char* interlace_mode)
{
	CountersInternal::s_video_mode_name.store(video_mode ? video_mode : "Unknown", std::memory_order_release);
	CountersInternal::s_interlace_mode_name.store(interlace_mode ? interlace_mode : "Progressive", std::memory_order_release);
}
