// What a guest-side GS call pays to run on the GS owner thread: one submit and the wait for it.
#include "host/jxo_gs_worker.h"

#include <benchmark/benchmark.h>

using jxo::gs::Worker;

namespace {
const Worker::Limits kOwnerLimits{16u << 20, 2, 4096, false, "jxo-gs-owner"};
}

// A blocking round trip: the caller waits for each job before submitting the next.
static void BM_SubmitWaitRoundTrip(benchmark::State& state)
{
    Worker worker(kOwnerLimits);
    int counter = 0;
    for (auto _ : state)
        worker.wait(worker.submit([&counter] { ++counter; }, 64, 0));
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubmitWaitRoundTrip)->UseRealTime();

// The same through invoke, which also carries a result back.
static void BM_InvokeRoundTrip(benchmark::State& state)
{
    Worker worker(kOwnerLimits);
    int counter = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(worker.invoke([&counter] { return ++counter; }, 0, 0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InvokeRoundTrip)->UseRealTime();

// Jobs posted without waiting, fenced once per batch: the cost per job when the queue stays busy.
static void BM_SubmitBatchThenWait(benchmark::State& state)
{
    Worker worker(kOwnerLimits);
    const auto batch = state.range(0);
    int counter = 0;
    for (auto _ : state) {
        std::uint64_t last = 0;
        for (std::int64_t i = 0; i < batch; ++i)
            last = worker.submit([&counter] { ++counter; }, 64, 0);
        worker.wait(last);
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SubmitBatchThenWait)->Arg(64)->Arg(1024)->UseRealTime();
