// Frame rate, frame times, internal frame rate, thread and GPU usage, gathered at every field end and
// read by the performance overlay.
#pragma once

#include "common/Threading.h"
#include "common/Timer.h"
#include "common/Types.h"

#include <array>

namespace PerformanceMetrics
{
	static constexpr u32 NUM_FRAME_TIME_SAMPLES = 150;
	using FrameTimeHistory = std::array<float, NUM_FRAME_TIME_SAMPLES>;

	enum class InternalFPSMethod : u8
	{
		None = 0,
		GSPrivilegedRegister = 1,
		DISPFBBlit = 2,
	};

	void Clear();
	void Reset();
	// Once per field end, on the thread driving the GS.
	void Update(bool gs_register_write, bool fb_blit, bool is_skipping_present);
	void OnGPUPresent(float gpu_time, u64 vs_invocations, u64 ps_invocations);

	void SetGSSWThreadCount(u32 count);
	void SetGSSWThread(u32 index, Threading::ThreadHandle thread);

	float GetFPS();
	float GetInternalFPS();
	InternalFPSMethod GetInternalFPSMethod();
	float GetSpeed();
	float GetAverageFrameTime();
	float GetMinimumFrameTime();
	float GetMaximumFrameTime();

	double GetCPUThreadUsage();
	double GetCPUThreadAverageTime();
	double GetGSThreadUsage();
	double GetGSThreadAverageTime();
	double GetCaptureThreadUsage();
	double GetCaptureThreadAverageTime();

	u32 GetGSSWThreadCount();
	double GetGSSWThreadUsage(u32 index);
	double GetGSSWThreadAverageTime(u32 index);

	float GetGPUUsage();
	float GetGPUAverageTime();
	double GetGPUAverageVSInvocations();
	double GetGPUAveragePSInvocations();

	const FrameTimeHistory& GetFrameTimeHistory();
	u32 GetFrameTimeHistoryPos();

	namespace Internal
	{
		// Replaces the clock of the frame and update timers (nanoseconds, as Common::Timer counts);
		// null restores the monotonic clock.
		using ClockFunction = Common::Timer::Value (*)();
		void SetClockForTest(ClockFunction clock);
	} // namespace Internal
} // namespace PerformanceMetrics
