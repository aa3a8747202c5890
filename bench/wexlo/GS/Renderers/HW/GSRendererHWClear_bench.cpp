// A clear of a 640 x 448 PSMCT32 frame buffer in GS local memory (whole page rows) against memset of
// the same 1.1 MiB, and an odd rectangle that goes pixel by pixel.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace
{
	constexpr int kBytes = 640 * 448 * 4;

	void BM_ClearLocalMemoryFrame(benchmark::State& state)
	{
		auto mem = std::make_unique<GSLocalMemory>();
		const GSOffset off = GSLocalMemory::GetOffset(0, 10, 0x00);
		u32 colour = 0x80000000;
		for (auto _ : state)
		{
			GSRendererHW::ClearLocalMemoryRect(*mem, off, GSVector4i(0, 0, 640, 448), colour++, 0);
			benchmark::DoNotOptimize(mem->vm8());
			benchmark::ClobberMemory();
		}
		state.SetBytesProcessed(state.iterations() * kBytes);
	}
	BENCHMARK(BM_ClearLocalMemoryFrame);

	void BM_MemsetFrame(benchmark::State& state)
	{
		auto mem = std::make_unique<GSLocalMemory>();
		int value = 0;
		for (auto _ : state)
		{
			std::memset(mem->vm8(), value++ & 0xFF, kBytes);
			benchmark::DoNotOptimize(mem->vm8());
			benchmark::ClobberMemory();
		}
		state.SetBytesProcessed(state.iterations() * kBytes);
	}
	BENCHMARK(BM_MemsetFrame);

	void BM_ClearLocalMemoryOddRect(benchmark::State& state)
	{
		auto mem = std::make_unique<GSLocalMemory>();
		const GSOffset off = GSLocalMemory::GetOffset(0, 10, 0x00);
		for (auto _ : state)
		{
			GSRendererHW::ClearLocalMemoryRect(*mem, off, GSVector4i(3, 1, 637, 447), 0x12345678, 0);
			benchmark::ClobberMemory();
		}
		state.SetBytesProcessed(state.iterations() * 634 * 446 * 4);
	}
	BENCHMARK(BM_ClearLocalMemoryOddRect);
} // namespace
