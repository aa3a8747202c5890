// The throttle on the real clock: 600 frames at 60 Hz with no emulation work between them, as an idle
// CPU thread would pace them. Each frame's lateness is the time from its deadline to the throttle's
// return; the CPU time is the thread's own over the whole run, against the run's wall time.
#include "common/HostSys.h"
#include "wexlo/VMManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
	u64 ThreadCpuNanoseconds()
	{
		timespec ts;
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
		return static_cast<u64>(ts.tv_sec) * 1'000'000'000u + static_cast<u64>(ts.tv_nsec);
	}

	void BM_Throttle600FramesAt60Hz(benchmark::State& state)
	{
		constexpr int kFrames = 600;
		const double ns_per_tick = 1e9 / static_cast<double>(GetTickFrequency());
		std::vector<double> lateness_us;
		lateness_us.reserve(kFrames);
		double cpu_share = 0.0;

		for (auto _ : state)
		{
			lateness_us.clear();
			VMManager::Internal::StoreFramePacing({1.0f, false, false, false, static_cast<s64>(GetTickFrequency() / 60)});
			VMManager::Internal::ResetFrameDeadline();
			const u64 wall_start = GetCPUTicks();
			const u64 cpu_start = ThreadCpuNanoseconds();
			for (int frame = 0; frame < kFrames; frame++)
			{
				VMManager::Internal::Throttle();
				const u64 now = GetCPUTicks();
				lateness_us.push_back(static_cast<double>(now - VMManager::Internal::GetLastFrameTicks()) * ns_per_tick / 1000.0);
			}
			const double cpu_ns = static_cast<double>(ThreadCpuNanoseconds() - cpu_start);
			const double wall_ns = static_cast<double>(GetCPUTicks() - wall_start) * ns_per_tick;
			cpu_share = cpu_ns / wall_ns;
		}

		std::sort(lateness_us.begin(), lateness_us.end());
		state.counters["late_median_us"] = lateness_us[lateness_us.size() / 2];
		state.counters["late_p99_us"] = lateness_us[(lateness_us.size() * 99) / 100];
		state.counters["late_max_us"] = lateness_us.back();
		state.counters["cpu_percent_of_core"] = cpu_share * 100.0;
	}
	BENCHMARK(BM_Throttle600FramesAt60Hz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
