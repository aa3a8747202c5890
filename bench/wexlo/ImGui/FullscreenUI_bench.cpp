// The full-screen interface's per-frame entry while the interface is not initialised, as every
// presented frame of the product calls it, beside an indirect call of an empty function.
#include "wexlo/fsui/FullscreenUI.h"

#include <benchmark/benchmark.h>

namespace
{
	[[gnu::noinline]] void EmptyFunction()
	{
		benchmark::ClobberMemory();
	}

	void BM_FullscreenUIRenderUninitialised(benchmark::State& state)
	{
		for (auto _ : state)
		{
			FullscreenUI::Render();
			benchmark::ClobberMemory();
		}
	}
	BENCHMARK(BM_FullscreenUIRenderUninitialised);

	void BM_IndirectCallOfAnEmptyFunction(benchmark::State& state)
	{
		void (*volatile function)() = &EmptyFunction;
		for (auto _ : state)
		{
			function();
			benchmark::ClobberMemory();
		}
	}
	BENCHMARK(BM_IndirectCallOfAnEmptyFunction);
} // namespace
