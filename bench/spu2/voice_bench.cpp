// The voice step: 48 voices looping ADPCM samples with their envelopes and volume sweeps running.

#include "bench/spu2/Setup.h"
#include "spu2/Defs.h"

#include <benchmark/benchmark.h>

namespace
{

	void BM_VoiceStep(benchmark::State& state)
	{
		spu2bench::SetUpVoices();
		for (auto _ : state)
		{
			VoiceMixSums sums0{}, sums1{};
			StepCoreVoices(0, sums0);
			StepCoreVoices(1, sums1);
			benchmark::DoNotOptimize(sums0);
			benchmark::DoNotOptimize(sums1);
			OutPos = (OutPos + 1) & 0x1FF;
		}
		int sounding = 0;
		for (const V_Core& c : Cores)
			for (const V_Voice v : c.Voices)
				sounding += v.ADSR.Phase != 0;
		state.counters["voices_on"] = sounding;
		state.counters["per_voice_step"] = benchmark::Counter(
			static_cast<double>(state.iterations()) * 48, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	}
	BENCHMARK(BM_VoiceStep);

	// The same load in batches of 4 and of 8 voices (8 only where the processor has the wider lanes).
	void BM_VoiceStepLanes(benchmark::State& state)
	{
		const int lanes = static_cast<int>(state.range(0));
		spu2bench::SetUpVoices();
		for (auto _ : state)
		{
			VoiceMixSums sums0{}, sums1{};
			StepCoreVoicesBatched(0, lanes, sums0);
			StepCoreVoicesBatched(1, lanes, sums1);
			benchmark::DoNotOptimize(sums0);
			benchmark::DoNotOptimize(sums1);
			OutPos = (OutPos + 1) & 0x1FF;
		}
		state.counters["per_voice_step"] = benchmark::Counter(
			static_cast<double>(state.iterations()) * 48, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	}
	BENCHMARK(BM_VoiceStepLanes)->Arg(4)->Arg(8);

	// The same load stepped one voice after another.
	void BM_VoiceStepOneByOne(benchmark::State& state)
	{
		spu2bench::SetUpVoices();
		for (auto _ : state)
		{
			VoiceMixSums sums0{}, sums1{};
			StepCoreVoicesOneByOne(0, sums0);
			StepCoreVoicesOneByOne(1, sums1);
			benchmark::DoNotOptimize(sums0);
			benchmark::DoNotOptimize(sums1);
			OutPos = (OutPos + 1) & 0x1FF;
		}
		state.counters["per_voice_step"] = benchmark::Counter(
			static_cast<double>(state.iterations()) * 48, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	}
	BENCHMARK(BM_VoiceStepOneByOne);

} // namespace
