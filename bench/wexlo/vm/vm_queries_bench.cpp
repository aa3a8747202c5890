// What the GS renderer, the GS thread, the sound output and the overlays pay for the VM manager's
// queries on every frame, beside the cheapest call that could stand in for one: an indirect call of
// a function returning a constant. The serial's copy counts its heap allocations per call.
#include "wexlo/VMManager.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
	std::atomic<u64> s_allocations{0};

	[[gnu::noinline]] u32 Constant()
	{
		return 7;
	}
	u32 (*volatile s_constant)() = Constant;

	void BM_IndirectConstant(benchmark::State& state)
	{
		for (auto _ : state)
			benchmark::DoNotOptimize(s_constant());
	}
	BENCHMARK(BM_IndirectConstant);

	template <auto Query>
	void BM_Query(benchmark::State& state)
	{
		for (auto _ : state)
			benchmark::DoNotOptimize(Query());
	}
	BENCHMARK(BM_Query<VMManager::GetState>)->Name("GetState");
	BENCHMARK(BM_Query<VMManager::HasValidVM>)->Name("HasValidVM");
	BENCHMARK(BM_Query<VMManager::GetCurrentCRC>)->Name("GetCurrentCRC");
	BENCHMARK(BM_Query<VMManager::GetTargetSpeed>)->Name("GetTargetSpeed");
	BENCHMARK(BM_Query<VMManager::GetFrameRate>)->Name("GetFrameRate");
	BENCHMARK(BM_Query<VMManager::IsTargetSpeedAdjustedToHost>)->Name("IsTargetSpeedAdjustedToHost");
	BENCHMARK(BM_Query<VMManager::GetLimiterMode>)->Name("GetLimiterMode");
	BENCHMARK(BM_Query<VMManager::GetEffectiveVSyncMode>)->Name("GetEffectiveVSyncMode");
	BENCHMARK(BM_Query<VMManager::ShouldAllowPresentThrottle>)->Name("ShouldAllowPresentThrottle");
	BENCHMARK(BM_Query<VMManager::GetSessionPlayedTime>)->Name("GetSessionPlayedTime");
	BENCHMARK(BM_Query<VMManager::Internal::IsExecutionInterrupted>)->Name("IsExecutionInterrupted");
	BENCHMARK(BM_Query<VMManager::Internal::IsFastBootInProgress>)->Name("IsFastBootInProgress");
	BENCHMARK(BM_Query<VMManager::Internal::HasBootedELF>)->Name("HasBootedELF");
	BENCHMARK(BM_Query<VMManager::Internal::GetCurrentELFEntryPoint>)->Name("GetCurrentELFEntryPoint");

	void BM_GetDiscSerial(benchmark::State& state)
	{
		VMManager::Internal::DiscIdentity identity;
		identity.serial = "SLUS-90731";
		VMManager::Internal::SetDiscIdentityForTest(identity);
		const u64 before = s_allocations.load();
		for (auto _ : state)
			benchmark::DoNotOptimize(VMManager::GetDiscSerial());
		state.counters["allocations_per_call"] =
			static_cast<double>(s_allocations.load() - before) / static_cast<double>(state.iterations());
	}
	BENCHMARK(BM_GetDiscSerial);
} // namespace

void* operator new(std::size_t size)
{
	s_allocations.fetch_add(1, std::memory_order_relaxed);
	if (void* p = std::malloc(size ? size : 1))
		return p;
	throw std::bad_alloc();
}

// Out of line, so that the compiler does not pair the inlined free with a new of its own view.
[[gnu::noinline]] static void ReleaseBlock(void* p) noexcept
{
	std::free(p);
}

void operator delete(void* p) noexcept
{
	ReleaseBlock(p);
}

void operator delete(void* p, std::size_t) noexcept
{
	ReleaseBlock(p);
}
