// The mixer: one output sample with 48 keyed looping voices and the reverb of both cores, and the
// stages it is made of, each on its own with the same load.

#include "bench/spu2/Setup.h"
#include "spu2/Defs.h"

#include <benchmark/benchmark.h>

namespace
{

	void PerSample(benchmark::State& state)
	{
		state.counters["per_sample"] = benchmark::Counter(
			static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
		// 48,000 samples are one second of output.
		state.counters["x_realtime"] =
			benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0, benchmark::Counter::kIsRate);
	}

	void BM_Mix(benchmark::State& state)
	{
		spu2bench::SetUpVoices();
		spu2bench::SetUpReverb();
		for (auto _ : state)
		{
			Cycles++;
			isa_native::spu2Mix();
		}
		PerSample(state);
	}
	BENCHMARK(BM_Mix);

	void BM_MixStageVoices(benchmark::State& state)
	{
		spu2bench::SetUpVoices();
		for (auto _ : state)
		{
			VoiceMixSums s0{}, s1{};
			StepCoreVoices(0, s0);
			StepCoreVoices(1, s1);
			benchmark::DoNotOptimize(s0);
			benchmark::DoNotOptimize(s1);
			OutPos = (OutPos + 1) & 0x1FF;
		}
		PerSample(state);
	}
	BENCHMARK(BM_MixStageVoices);

	void BM_MixStageReverb(benchmark::State& state)
	{
		spu2bench::SetUpVoices();
		spu2bench::SetUpReverb();
		s32 x = 0;
		for (auto _ : state)
		{
			Cycles++;
			x = (x + 7919) & 0x3FFF;
			benchmark::DoNotOptimize(Cores[0].DoReverb({x, -x}));
			benchmark::DoNotOptimize(Cores[1].DoReverb({-x, x}));
		}
		PerSample(state);
	}
	BENCHMARK(BM_MixStageReverb);

	void BM_MixStageInputAndNoise(benchmark::State& state)
	{
		spu2bench::SetUpVoices();
		for (auto _ : state)
		{
			benchmark::DoNotOptimize(Cores[0].ReadInput());
			benchmark::DoNotOptimize(Cores[1].ReadInput());
			isa_native::UpdateNoise(Cores[0]);
			isa_native::UpdateNoise(Cores[1]);
			OutPos = (OutPos + 1) & 0x1FF;
		}
		PerSample(state);
	}
	BENCHMARK(BM_MixStageInputAndNoise);

} // namespace
