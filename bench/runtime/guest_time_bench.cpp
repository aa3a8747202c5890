// Cost of the questions the hardware step asks of guest time on every pass: the next deadline,
// and moving the timers across one scan line.
#include <benchmark/benchmark.h>

#include "runtime/time/ps2_guest_time.h"

using namespace jxo::guest_time;

namespace {

constexpr std::uint64_t kLine = 18'744; // one scan line, rounded up

TemporalProfile profile()
{
    TemporalProfile p;
    p.intcMask = 0x1E0C;
    return p;
}

// Timers as a game typically leaves them: a bus-clocked counter with compare and overflow, one
// divided clock, one HBlank-clocked counter and one gated by VBlank.
void configureTimers(EeTimers& timers)
{
    timers.timers[0].mode =
        EeTimers::kModeCue | EeTimers::kModeCmpe | EeTimers::kModeOvfe | EeTimers::kModeEquf | EeTimers::kModeOvff;
    timers.timers[0].comp = 4'000;
    timers.timers[1].mode = 1 | EeTimers::kModeCue | EeTimers::kModeZret;
    timers.timers[1].comp = 900;
    timers.timers[2].mode = 3 | EeTimers::kModeCue;
    timers.timers[3].mode = 2 | EeTimers::kModeCue | EeTimers::kModeGate | EeTimers::kModeGats | (1 << 4);
}

} // namespace

static void BM_NextDeadline(benchmark::State& state)
{
    TemporalOwner owner(profile());
    owner.schedule.AdvanceTo(100'000, owner);
    owner.now = 100'000;
    owner.nextHblank = static_cast<unsigned __int128>(100'500) * kHblankUnitsPerCycle;
    configureTimers(owner.timers);
    owner.timers.timers[0].mode &= ~EeTimers::kModeEquf; // one armed compare
    for (int i = 0; i < 4; ++i) {
        owner.AddAlarm(static_cast<std::uint16_t>(10 + i), 0x1000, 0, 0);
    }
    owner.Admit({5'000'000, 1, [] {}});
    for (auto _ : state) {
        benchmark::DoNotOptimize(owner.NextDeadline());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NextDeadline);

static void BM_TimersAdvanceOneLine(benchmark::State& state)
{
    EeTimers timers;
    configureTimers(timers);
    std::uint64_t cycle = 0;
    for (auto _ : state) {
        cycle += kLine;
        timers.advance_to(cycle);
        benchmark::DoNotOptimize(timers.timers[0].count);
    }
}
BENCHMARK(BM_TimersAdvanceOneLine);

// One scan line as the hardware step sees it: HBlank start, HBlank end, then on to the next start.
static void BM_TimersHBlankLine(benchmark::State& state)
{
    EeTimers timers;
    configureTimers(timers);
    std::uint64_t cycle = 0;
    for (auto _ : state) {
        timers.apply_edge(cycle, EeTimers::Edge::HBlankStart, true);
        timers.apply_edge(cycle + 3'059, EeTimers::Edge::HBlankEnd, true);
        cycle += kLine;
        benchmark::DoNotOptimize(timers.timers[2].count);
    }
}
BENCHMARK(BM_TimersHBlankLine);
