// Allocation and free of small ring-heap blocks, as the software renderer makes them per draw.
#include "wexlo/GS/GSRingHeap.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

	void BM_RingHeapAllocFree(benchmark::State& state)
	{
		GSRingHeap heap;
		const size_t size = static_cast<size_t>(state.range(0));
		for (auto _ : state)
		{
			void* block = heap.alloc(size, 32);
			benchmark::DoNotOptimize(block);
			GSRingHeap::free(block);
		}
	}
	BENCHMARK(BM_RingHeapAllocFree)->Arg(64)->Arg(1024)->Arg(16384);

	// 64 blocks live at a time, freed in order: the ring turns over its quarters.
	void BM_RingHeapRing(benchmark::State& state)
	{
		GSRingHeap heap;
		std::vector<void*> live(64, nullptr);
		size_t i = 0;
		for (auto _ : state)
		{
			GSRingHeap::free(live[i]);
			live[i] = heap.alloc(256, 32);
			benchmark::DoNotOptimize(live[i]);
			i = (i + 1) & 63;
		}
		for (void* block : live)
			GSRingHeap::free(block);
	}
	BENCHMARK(BM_RingHeapRing);

} // namespace
