// The EE's four root counters and the video timing that drives them: the scanline and field sync
// machines, the vertical-blank and GS interrupts they raise, the VM's per-frame tasks, and the
// timing lengths derived from the video mode and the user's frame-rate settings. Everything is
// counted in EE cycles and event driven: counts are derived from a start cycle at reads, writes and
// counter events, and only the earliest phase end, overflow or target point is scheduled.
#pragma once

#include "common/Types.h"

#include <cstddef>

// Mode register fields.
namespace RcntMode
{
	inline constexpr u32 ClockSource = 0x003; // 0 bus clock, 1 / 16, 2 / 256, 3 horizontal blank
	inline constexpr u32 GateEnable = 0x004;
	inline constexpr u32 GateVsync = 0x008; // the gate's blank: 0 horizontal, 1 vertical
	inline constexpr u32 GateMode = 0x030;
	inline constexpr u32 ZeroReturn = 0x040;
	inline constexpr u32 CountEnable = 0x080;
	inline constexpr u32 CompareInterrupt = 0x100;
	inline constexpr u32 OverflowInterrupt = 0x200;
	inline constexpr u32 EqualFlag = 0x400;
	inline constexpr u32 OverflowFlag = 0x800;
	inline constexpr u32 ClockHBlank = 3;
	// Any of these makes the counter's overflow or target point worth scheduling.
	inline constexpr u32 Scheduled = ZeroReturn | CompareInterrupt | OverflowInterrupt;
	inline constexpr u32 GateModeOf(u32 mode)
	{
		return (mode & GateMode) >> 4;
	}
} // namespace RcntMode

// Set in `target` once the count reached it: the target cannot match again until rewritten or
// until an overflow clears the mark.
inline constexpr u32 TARGET_PASSED = 0x10000000;

// Counter n's registers: 0x10000000 + n * 0x800, HOLD on counters 0 and 1 only.
inline constexpr u32 RCNT_BASE = 0x10000000;
inline constexpr u32 RCNT_STRIDE = 0x800;
inline constexpr u32 RCNT_COUNT = 0x00;
inline constexpr u32 RCNT_MODE = 0x10;
inline constexpr u32 RCNT_TARGET = 0x20;
inline constexpr u32 RCNT_HOLD = 0x30;

struct RootCounter
{
	u32 count;
	u32 mode;
	u32 target;
	u32 hold;
	u32 rate; // EE cycles per count
	u32 intc_bit;
	u64 start_cycle;
};
static_assert(sizeof(RootCounter) == 32);

// Horizontal phases: 0 render, 1 blank. Vertical phases: 0 render, 2 GS blank (up to the field
// flip), 1 blank.
struct SyncCounter
{
	u32 phase;
	u64 start_cycle;
	u32 phase_length;
};
static_assert(sizeof(SyncCounter) == 24 && offsetof(SyncCounter, start_cycle) == 8 && offsetof(SyncCounter, phase_length) == 16);

inline constexpr u32 SYNC_RENDER = 0;
inline constexpr u32 SYNC_BLANK = 1;
inline constexpr u32 SYNC_GSBLANK = 2;

struct VideoTiming
{
	double frame_rate; // frames (two fields) per second
	u32 timed_mode;
	u32 field_visible;
	u32 field_blank;
	u32 flip_delay;
	u32 line_error;
	u32 line_visible;
	u32 line_blank;
	u32 frame_lines; // scanlines, not cycles
};
static_assert(sizeof(VideoTiming) == 40);

extern RootCounter counters[4];
extern SyncCounter hsyncCounter;
extern SyncCounter vsyncCounter;
extern VideoTiming video_timing;
extern u64 g_FrameCount;
// The next counter event is due once cycleCount - nextStartCounter reaches nextDeltaCounter.
extern s32 nextDeltaCounter;
extern u64 nextStartCounter;

void rcntInit();
void rcntUpdate();
// The counter's count, brought up to date (the guest sees its low 16 bits).
u32 rcntRcount(int index);
// Pages 0 and 1: false when the address was a counter register and has been handled, true when the
// caller stores the value itself.
template <u32 page>
u16 rcntRead32(u32 mem);
template <u32 page>
bool rcntWrite32(u32 mem, u32& value);

// Recomputes the video timing and re-times the sync machines without moving their phase ends.
void UpdateVSyncRate(bool force);
// The current video mode's vertical frequency in Hz (60 for the unset mode).
double GetVerticalFrequency();
const char* ReportVideoMode();
const char* ReportInterlaceMode();

// What the frame tasks ask of the VM manager, which sits above the machine and installs it at
// start-up. Without it nothing is throttled, polled or told, and execution is never interrupted.
struct EEFrameHooks
{
	void (*vsync_on_cpu_thread)();
	bool (*is_execution_interrupted)();
	void (*throttle)();
	void (*poll_input_on_cpu_thread)();
	void (*frame_rate_changed)();
};
// The table must outlive its use; null goes back to none.
void SetEEFrameHooks(const EEFrameHooks* hooks);

// The GS side of the frame tasks: the full-motion-video switch of aspect ratio and renderer (and its
// reset to no video playing), and the field's hand-over to the GS thread. The GS registers' unit
// installs it as the program starts (wexlo/emu/EE/Gs.cpp), so that a program that links the
// counters without the GS registers links no GS thread either.
struct EEGsFrameTasks
{
	void (*fmv_switch)();
	void (*post_vsync_start)();
	void (*reset)();
};
void SetEEGsFrameTasks(const EEGsFrameTasks* tasks);
