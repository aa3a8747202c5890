// Counts shader and pipeline compilations and their summed time in bursts, so that the overlays can
// show for a moment that the renderer has just compiled and how long it took. Shared by every device.
#pragma once

#include "common/Timer.h"
#include "common/Types.h"

#include <atomic>

class GSShaderCompileIndicator
{
public:
	// Compilations in the current burst and their summed duration in nanoseconds.
	static std::atomic<u32> s_count;
	static std::atomic<u64> s_time_ns;
	// Timer value at which the last compilation ended; 0 before the first one. Written by every thread
	// that compiles (a device's draw thread and its ahead-of-time pipeline workers).
	static std::atomic<Common::Timer::Value> s_last_time;

	// How long a burst stays recent after its last compilation, in timer ticks.
	static Common::Timer::Value GetRecentCompileHold();

	// One compilation that began at `start` and ended at `end` (timer values): a start at least the
	// hold time after the previous end begins a new burst.
	static void RecordCompilation(Common::Timer::Value start, Common::Timer::Value end);

	// Placed around one compiling call; records one compilation when destroyed, whatever the call's
	// outcome.
	class CompileTimer
	{
	public:
		CompileTimer() = default;
		~CompileTimer();
		CompileTimer(const CompileTimer&) = delete;
		CompileTimer& operator=(const CompileTimer&) = delete;

	private:
		Common::Timer m_timer;
	};
};
