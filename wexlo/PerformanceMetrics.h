// Frame rate, frame times, internal frame rate, thread and GPU usage, gathered at every field end and
// read by the performance overlay.
#pragma once

#include "common/Threading.h"
#include "common/Timer.h"
#include "common/Types.h"

#include <array>
#include <atomic>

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

	// The video capture's encoder thread, for its usage figures: the query answers whether a capture
	// runs and, while one does, gives the encoder thread's handle. The capture installs it when it
	// first begins; until then nothing is capturing.
	// Inline, so that a program with the capture but not the metrics links without them.
	using CaptureThreadQuery = bool (*)(Threading::ThreadHandle* encoder);
	namespace Internal
	{
		inline std::atomic<CaptureThreadQuery> s_capture_thread_query{nullptr};
	}
	inline void SetCaptureThreadQuery(CaptureThreadQuery query)
	{
		Internal::s_capture_thread_query.store(query, std::memory_order_release);
	}

	// The guest's nominal frame rate that the speed is measured against: the VM manager, above this
	// library, installs its GetFrameRate where it is linked; without it there is no rate and the speed
	// reads 0. Inline, so that the VM manager installs it without linking the metrics.
	using FrameRateQuery = float (*)();
	namespace Internal
	{
		inline std::atomic<FrameRateQuery> s_frame_rate_query{nullptr};
	}
	inline void SetFrameRateQuery(FrameRateQuery query)
	{
		Internal::s_frame_rate_query.store(query, std::memory_order_release);
	}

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
