// How long the calibrated short spin and a tick-counter reading take on this machine.
#include "common/HostSys.h"

#include <benchmark/benchmark.h>

namespace
{

	void BM_ShortSpin(benchmark::State& state)
	{
		ShortSpin(); // calibrates outside the measurement
		for (auto _ : state)
			benchmark::DoNotOptimize(ShortSpin());
		state.counters["pause_unit_ns"] = PAUSE_TIME.load();
	}
	BENCHMARK(BM_ShortSpin);

	void BM_GetCPUTicks(benchmark::State& state)
	{
		for (auto _ : state)
			benchmark::DoNotOptimize(GetCPUTicks());
	}
	BENCHMARK(BM_GetCPUTicks);

} // namespace
