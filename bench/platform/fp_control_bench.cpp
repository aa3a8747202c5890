// Cost of carrying the floating-point control word around a unit of work, as the GS owner and
// the VU paths do for every job.
#include "platform/fp_control.h"

#include <benchmark/benchmark.h>

using namespace jxo::platform;

static void BM_FpControlScopeSameWord(benchmark::State& state)
{
    const FpControlWord word = readFpControl();
    for (auto _ : state) {
        FpControlScope scope(word);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FpControlScopeSameWord);

static void BM_FpControlScopeOtherWord(benchmark::State& state)
{
    const FpControlWord word = fpWithRounding(readFpControl(), FpRounding::TowardZero);
    for (auto _ : state) {
        FpControlScope scope(word);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FpControlScopeOtherWord);

static void BM_RoundTowardZeroScope(benchmark::State& state)
{
    for (auto _ : state) {
        RoundTowardZeroScope scope;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RoundTowardZeroScope);
