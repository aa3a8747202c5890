/*
 * Collects frame, present, GPU and thread-time measurements and turns them, about twice a second,
 * into the figures the getters return. Update is called once per frame and adds to counters and
 * accumulators; once half a second has passed it computes the averages, rates and usages, clears
 * the counts and tells the host. OnGPUPresent feeds GPU totals into the same period. Reset starts
 * a new period and takes new baselines for the thread clocks, and Clear also zeroes the published
 * figures. The getters return the last finished period, except for the frame-time history, which
 * grows with each present.
 */
#include "PerformanceMetrics.h"

#include "common/HostSys.h"
#include "wexlo/config/Config.h"
#include "wexlo/Host.h"

#include <algorithm>
#include <vector>

namespace
{
	// One software-rendering thread: last_cpu_time is the baseline for the next delta, usage a
	// percentage of the period, and time the milliseconds per frame.
	struct GSSWThreadStats
	{
		Threading::ThreadHandle handle;
		u64 last_cpu_time = 0;
		double usage = 0.0;
		double time = 0.0;
	};
	// The three 8-byte numbers take 24 bytes, so this holds only while a thread handle takes 8.
	static_assert(sizeof(GSSWThreadStats) == 32);

	constexpr double UPDATE_INTERVAL_SECONDS = 0.5;

	// Null selects the real timer.
	PerformanceMetrics::Internal::ClockFunction s_clock = nullptr;

	Common::Timer::Value Now()
	{
		return s_clock ? s_clock() : Common::Timer::GetCurrentValue();
	}

	double SecondsSince(Common::Timer::Value start)
	{
		return Common::Timer::ConvertValueToSeconds(Now() - start);
	}

	// Counts of the running period, zeroed by Reset and at the end of each report in Update.
	u32 s_frames_since_last_update = 0;
	u32 s_presents_since_last_update = 0;
	u32 s_gs_privileged_register_writes_since_last_update = 0;
	u32 s_gs_framebuffer_blits_since_last_update = 0;

	Common::Timer::Value s_frame_timer_start = Common::Timer::GetCurrentValue();
	Common::Timer::Value s_update_timer_start = s_frame_timer_start;

	// Frame times of the running period in milliseconds. A minimum of 0 means that no sample has
	// been taken yet.
	float s_minimum_frame_time_accumulator = 0.0f;
	float s_maximum_frame_time_accumulator = 0.0f;
	float s_average_frame_time_accumulator = 0.0f;

	PerformanceMetrics::FrameTimeHistory s_frame_time_history{};
	// The slot the next present writes. Once the ring has filled, it is also the oldest sample.
	u32 s_frame_time_history_pos = 0;

	float s_fps = 0.0f;
	float s_internal_fps = 0.0f;
	PerformanceMetrics::InternalFPSMethod s_internal_fps_method = PerformanceMetrics::InternalFPSMethod::None;
	float s_average_frame_time = 0.0f;
	float s_minimum_frame_time = 0.0f;
	float s_maximum_frame_time = 0.0f;

	// The emulated processor's thread. The library runs the guest's GS work on the thread that drives
	// it, so the thread current at a reset stands for it.
	Threading::ThreadHandle s_cpu_thread_handle;
	u64 s_last_cpu_time = 0;
	double s_cpu_thread_usage = 0.0;
	double s_cpu_thread_time = 0.0;

	u64 s_last_gs_time = 0;
	double s_gs_thread_usage = 0.0;
	double s_gs_thread_time = 0.0;

	// The video capture's encoder thread, while a capture runs.
	u64 s_last_capture_time = 0;
	double s_capture_thread_usage = 0.0;
	double s_capture_thread_time = 0.0;

	std::vector<GSSWThreadStats> s_gs_sw_threads;

	u64 s_last_ticks = GetCPUTicks();

	// GPU totals since the last report, the time in milliseconds. They are divided by the number
	// of presents, not of frames.
	float s_accumulated_gpu_time = 0.0f;
	u64 s_accumulated_vs_invocations = 0;
	u64 s_accumulated_ps_invocations = 0;
	float s_gpu_usage = 0.0f;
	float s_gpu_average_time = 0.0f;
	double s_average_vs_invocations = 0.0;
	double s_average_ps_invocations = 0.0;

	// False when no query is installed or the query reports no encoder; the handle is used only
	// after true.
	bool CaptureEncoderThread(Threading::ThreadHandle* encoder)
	{
		const PerformanceMetrics::CaptureThreadQuery query =
			PerformanceMetrics::Internal::s_capture_thread_query.load(std::memory_order_acquire);
		return query && query(encoder);
	}
} // namespace

// Start times already stored come from the previous clock, so a Reset should follow a switch
// before intervals are measured again.
void PerformanceMetrics::Internal::SetClockForTest(ClockFunction clock)
{
	s_clock = clock;
}

// The software threads keep their handles and their number; only their figures go to zero.
void PerformanceMetrics::Clear()
{
	Reset();

	s_fps = 0.0f;
	s_internal_fps = 0.0f;
	s_internal_fps_method = InternalFPSMethod::None;
	s_average_frame_time = 0.0f;
	s_minimum_frame_time = 0.0f;
	s_maximum_frame_time = 0.0f;
	s_minimum_frame_time_accumulator = 0.0f;
	s_maximum_frame_time_accumulator = 0.0f;
	s_average_frame_time_accumulator = 0.0f;

	s_cpu_thread_usage = 0.0;
	s_cpu_thread_time = 0.0;
	s_gs_thread_usage = 0.0;
	s_gs_thread_time = 0.0;
	s_capture_thread_usage = 0.0;
	s_capture_thread_time = 0.0;
	for (GSSWThreadStats& thread : s_gs_sw_threads)
	{
		thread.usage = 0.0;
		thread.time = 0.0;
	}

	s_accumulated_gpu_time = 0.0f;
	s_accumulated_vs_invocations = 0;
	s_accumulated_ps_invocations = 0;
	s_gpu_usage = 0.0f;
	s_gpu_average_time = 0.0f;
	s_average_vs_invocations = 0.0;
	s_average_ps_invocations = 0.0;

	s_frame_time_history.fill(0.0f);
	s_frame_time_history_pos = 0;
}

// Leaves the published figures as they are, so the getters still show the last report until the
// next one.
void PerformanceMetrics::Reset()
{
	s_frames_since_last_update = 0;
	s_presents_since_last_update = 0;
	s_gs_privileged_register_writes_since_last_update = 0;
	s_gs_framebuffer_blits_since_last_update = 0;

	const Common::Timer::Value now = Now();
	s_frame_timer_start = now;
	s_update_timer_start = now;

	s_cpu_thread_handle = Threading::ThreadHandle::GetForCallingThread();
	s_last_cpu_time = s_cpu_thread_handle.GetCPUTime();
	// Update measures its own caller against this baseline, so the first delta makes sense only
	// when Reset and Update run on the same thread.
	s_last_gs_time = Threading::ThreadHandle::GetForCallingThread().GetCPUTime();
	Threading::ThreadHandle encoder;
	s_last_capture_time = CaptureEncoderThread(&encoder) ? encoder.GetCPUTime() : 0;
	for (GSSWThreadStats& thread : s_gs_sw_threads)
		thread.last_cpu_time = thread.handle.GetCPUTime();
	s_last_ticks = GetCPUTicks();
}

void PerformanceMetrics::Update(bool gs_register_write, bool fb_blit, bool is_skipping_present)
{
	if (!is_skipping_present)
	{
		const Common::Timer::Value now = Now();
		const float frame_time = static_cast<float>(Common::Timer::ConvertValueToSeconds(now - s_frame_timer_start) * 1000.0);
		s_frame_timer_start = now;

		// Without the test for 0, the cleared accumulator would stay the minimum for good, as no
		// positive frame time is below it.
		if (s_minimum_frame_time_accumulator == 0.0f || frame_time <= s_minimum_frame_time_accumulator)
			s_minimum_frame_time_accumulator = frame_time;
		s_average_frame_time_accumulator += frame_time;
		s_maximum_frame_time_accumulator = std::max(s_maximum_frame_time_accumulator, frame_time);
		s_frame_time_history[s_frame_time_history_pos] = frame_time;
		s_frame_time_history_pos = (s_frame_time_history_pos + 1) % NUM_FRAME_TIME_SAMPLES;
		s_presents_since_last_update++;
	}

	// Frames count even when their present is skipped, so the FPS follows emulated frames while
	// the frame times follow presents.
	s_frames_since_last_update++;
	s_gs_privileged_register_writes_since_last_update += static_cast<u32>(gs_register_write);
	s_gs_framebuffer_blits_since_last_update += static_cast<u32>(fb_blit);

	const double time = SecondsSince(s_update_timer_start);
	if (time < UPDATE_INTERVAL_SECONDS)
		return;

	// A period in which every present was skipped has no frame times to average.
	const u32 presents = s_presents_since_last_update;
	s_minimum_frame_time = s_minimum_frame_time_accumulator;
	s_average_frame_time = presents ? s_average_frame_time_accumulator / static_cast<float>(presents) : 0.0f;
	s_maximum_frame_time = s_maximum_frame_time_accumulator;
	// Divides by the measured time, not the nominal interval: 30 frames in 0.5 s give 60.
	s_fps = static_cast<float>(static_cast<double>(s_frames_since_last_update) / time);
	s_average_vs_invocations = presents ? static_cast<double>(s_accumulated_vs_invocations) / presents : 0.0;
	s_average_ps_invocations = presents ? static_cast<double>(s_accumulated_ps_invocations) / presents : 0.0;
	s_gpu_average_time = presents ? s_accumulated_gpu_time / static_cast<float>(presents) : 0.0f;
	// Milliseconds over seconds times 10 is a percentage: 250 ms of GPU time in 0.5 s is 250 / 5 =
	// 50.
	s_gpu_usage = static_cast<float>(static_cast<double>(s_accumulated_gpu_time) / (time * 10.0));
	s_accumulated_gpu_time = 0.0f;
	s_accumulated_vs_invocations = 0;
	s_accumulated_ps_invocations = 0;
	s_minimum_frame_time_accumulator = 0.0f;
	s_maximum_frame_time_accumulator = 0.0f;
	s_average_frame_time_accumulator = 0.0f;
	s_update_timer_start = Now();

	// Register writes are the preferred sign of a new game frame. Blits stand in when there were
	// none, or when the game fix asks for them despite the writes.
	if (s_gs_privileged_register_writes_since_last_update == 0 || EmuConfig.Gamefixes.BlitInternalFPSHack)
	{
		if (s_gs_framebuffer_blits_since_last_update > 0)
		{
			s_internal_fps_method = InternalFPSMethod::DISPFBBlit;
			s_internal_fps = static_cast<float>(static_cast<double>(s_gs_framebuffer_blits_since_last_update) / time);
		}
		else
		{
			s_internal_fps_method = InternalFPSMethod::None;
			s_internal_fps = 0.0f;
		}
	}
	else
	{
		s_internal_fps_method = InternalFPSMethod::GSPrivilegedRegister;
		s_internal_fps = static_cast<float>(static_cast<double>(s_gs_privileged_register_writes_since_last_update) / time);
	}

	// Thread times are in thread ticks; usage compares them with the tick counter over the period.
	const u64 ticks = GetCPUTicks();
	const double delta_ticks = static_cast<double>(ticks - s_last_ticks);
	const double thread_to_ticks =
		static_cast<double>(GetTickFrequency()) / static_cast<double>(Threading::GetThreadTicksPerSecond());
	const double thread_to_ms = 1000.0 / static_cast<double>(Threading::GetThreadTicksPerSecond());
	// At least 1, since this call has already counted its own frame, so the division in measure is
	// never by zero.
	const double frames = static_cast<double>(s_frames_since_last_update);
	// Turns a thread's clock into usage and milliseconds per frame, then moves its baseline. With
	// 1,000,000 thread ticks per second, a delta of 250,000 over 0.5 s and 30 frames gives 50
	// percent and 250 / 30 = 8.33 ms.
	const auto measure = [&](u64 cpu_time, u64& last_cpu_time, double& usage, double& average_time)
	{
		// A thread time that went backwards (a handle that can no longer be read gives 0) counts nothing.
		const double delta = cpu_time > last_cpu_time ? static_cast<double>(cpu_time - last_cpu_time) : 0.0;
		usage = delta_ticks > 0.0 ? delta * thread_to_ticks / delta_ticks * 100.0 : 0.0;
		average_time = delta * thread_to_ms / frames;
		last_cpu_time = cpu_time;
	};
	measure(s_cpu_thread_handle.GetCPUTime(), s_last_cpu_time, s_cpu_thread_usage, s_cpu_thread_time);
	measure(Threading::ThreadHandle::GetForCallingThread().GetCPUTime(), s_last_gs_time, s_gs_thread_usage, s_gs_thread_time);
	if (Threading::ThreadHandle encoder; CaptureEncoderThread(&encoder))
	{
		measure(encoder.GetCPUTime(), s_last_capture_time, s_capture_thread_usage, s_capture_thread_time);
	}
	else
	{
		// A baseline of 0 makes the first report of a later encoder count all the CPU time that
		// thread has used so far.
		s_last_capture_time = 0;
		s_capture_thread_usage = 0.0;
		s_capture_thread_time = 0.0;
	}
	for (GSSWThreadStats& thread : s_gs_sw_threads)
		measure(thread.handle.GetCPUTime(), thread.last_cpu_time, thread.usage, thread.time);
	// Stores the value the usages were computed with, so the next period begins where this one
	// ended and no ticks are lost.
	s_last_ticks = ticks;

	s_frames_since_last_update = 0;
	s_presents_since_last_update = 0;
	s_gs_privileged_register_writes_since_last_update = 0;
	s_gs_framebuffer_blits_since_last_update = 0;

	// Comes last, so a host that reads the getters from here sees the finished period.
	Host::OnPerformanceMetricsUpdated();
}

// Adds to the running period; the figures change with the next report. The time is in
// milliseconds.
void PerformanceMetrics::OnGPUPresent(float gpu_time, u64 vs_invocations, u64 ps_invocations)
{
	s_accumulated_gpu_time += gpu_time;
	s_accumulated_vs_invocations += vs_invocations;
	s_accumulated_ps_invocations += ps_invocations;
}

void PerformanceMetrics::SetGSSWThreadCount(u32 count)
{
	// Clearing first drops the old handles and figures even when the count stays the same. The new
	// entries have empty handles until SetGSSWThread fills them.
	s_gs_sw_threads.clear();
	s_gs_sw_threads.resize(count);
}

void PerformanceMetrics::SetGSSWThread(u32 index, Threading::ThreadHandle thread)
{
	if (index >= s_gs_sw_threads.size())
		return;
	GSSWThreadStats& stats = s_gs_sw_threads[index];
	// Read before the move below, which hands the parameter's handle over. Starting from the
	// thread's current time keeps its earlier work out of the first delta.
	stats.last_cpu_time = thread ? thread.GetCPUTime() : 0;
	stats.handle = std::move(thread);
}

float PerformanceMetrics::GetFPS()
{
	return s_fps;
}
float PerformanceMetrics::GetInternalFPS()
{
	return s_internal_fps;
}
PerformanceMetrics::InternalFPSMethod PerformanceMetrics::GetInternalFPSMethod()
{
	return s_internal_fps_method;
}

// Percentage of the nominal frame rate: 30 FPS at a rate of 60 is 50. Without a query, or with a
// rate of 0, the result is 0.
float PerformanceMetrics::GetSpeed()
{
	const FrameRateQuery query = Internal::s_frame_rate_query.load(std::memory_order_acquire);
	const float rate = query ? query() : 0.0f;
	return rate > 0.0f ? (s_fps / rate) * 100.0f : 0.0f;
}

float PerformanceMetrics::GetAverageFrameTime()
{
	return s_average_frame_time;
}
float PerformanceMetrics::GetMinimumFrameTime()
{
	return s_minimum_frame_time;
}
float PerformanceMetrics::GetMaximumFrameTime()
{
	return s_maximum_frame_time;
}

// Usage is relative to elapsed time, so 100 is a thread that was busy for the whole period.
double PerformanceMetrics::GetCPUThreadUsage()
{
	return s_cpu_thread_usage;
}
double PerformanceMetrics::GetCPUThreadAverageTime()
{
	return s_cpu_thread_time;
}
double PerformanceMetrics::GetGSThreadUsage()
{
	return s_gs_thread_usage;
}
double PerformanceMetrics::GetGSThreadAverageTime()
{
	return s_gs_thread_time;
}
double PerformanceMetrics::GetCaptureThreadUsage()
{
	return s_capture_thread_usage;
}
double PerformanceMetrics::GetCaptureThreadAverageTime()
{
	return s_capture_thread_time;
}

u32 PerformanceMetrics::GetGSSWThreadCount()
{
	return static_cast<u32>(s_gs_sw_threads.size());
}

double PerformanceMetrics::GetGSSWThreadUsage(u32 index)
{
	return index < s_gs_sw_threads.size() ? s_gs_sw_threads[index].usage : 0.0;
}

double PerformanceMetrics::GetGSSWThreadAverageTime(u32 index)
{
	return index < s_gs_sw_threads.size() ? s_gs_sw_threads[index].time : 0.0;
}

float PerformanceMetrics::GetGPUUsage()
{
	return s_gpu_usage;
}
float PerformanceMetrics::GetGPUAverageTime()
{
	return s_gpu_average_time;
}
double PerformanceMetrics::GetGPUAverageVSInvocations()
{
	return s_average_vs_invocations;
}
double PerformanceMetrics::GetGPUAveragePSInvocations()
{
	return s_average_ps_invocations;
}

// A reference to the live ring, which later calls of Update overwrite. To read it in time order,
// start at GetFrameTimeHistoryPos and wrap around; slots not yet written hold 0.
const PerformanceMetrics::FrameTimeHistory& PerformanceMetrics::GetFrameTimeHistory()
{
	return s_frame_time_history;
}
u32 PerformanceMetrics::GetFrameTimeHistoryPos()
{
	return s_frame_time_history_pos;
}
