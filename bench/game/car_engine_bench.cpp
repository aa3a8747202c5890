// The native car block loop against the translated loop it replaces, over the same chunk: the engine
// with one call per chunk, and the reference of the translated loop with a checkpoint, a cycle and an
// instruction count per guest instruction each record stands for, inside a window armed by hand. Items
// are vertices. The microprograms are near-empty (their cost is not the engine's) or the tests' small
// programs.
#include <benchmark/benchmark.h>

#include "game/car_engine.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_translated_code.h"
#include "tests/game/car_fixture.h"

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace car_fixture;

struct Setup {
    explicit Setup(bool nearEmpty)
    {
        runtime = std::make_unique<PS2Runtime>();
        if (!runtime->memory.initialize(0x2000000))
            std::abort();
        installGameData(runtime->memory.getRDRAM());
        loadMicroprograms(*runtime, nearEmpty);
        spr = runtime->memory.getScratchpad();
        // A chunk of at least 40 vertices that the engine takes whole.
        std::mt19937 rng(42);
        for (;;) {
            chunk = makeChunk(rng, spr, Layout::OutputAfter);
            prepareContext(rng, start, chunk);
            plan = referencePlan(spr, chunk.recordOffset, ~0ull);
            if (plan.vertices >= 40 && plan.reachesEnd)
                break;
        }
        input.assign(spr, spr + 0x4000);
        jxo_car::kEnabled = true;
        jxo_car::kVerify = false;
        runtime->lazy.until = ~std::uint64_t{0};
        runtime->lazy.now = &now;
        runtime->lazy.generation = jxo::guest_time::quiet_generation.load();
    }
    void arm(R5900Context& ctx)
    {
        runtime->lazy.context = &ctx;
        runtime->lazy.status = ctx.cop0Status;
    }
    std::unique_ptr<PS2Runtime> runtime;
    std::uint8_t* spr = nullptr;
    Chunk chunk;
    ReferencePlan plan;
    R5900Context start;
    std::vector<std::uint8_t> input;
    jxo::guest_time::CycleCell now;
};

void engine(benchmark::State& state, bool nearEmpty)
{
    Setup s(nearEmpty);
    R5900Context ctx;
    std::uint64_t clock = 0;
    for (auto _ : state) {
        ctx = s.start;
        const jxo_car::Result r =
            jxo_car::blockLoopRun(s.runtime->memory.getRDRAM(), &ctx, s.runtime.get(), s.spr, clock, ~0ull);
        if (r.cycles != s.plan.cycles)
            state.SkipWithError("the engine did not take the chunk");
        clock += r.cycles;
        benchmark::DoNotOptimize(ctx);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * s.plan.vertices);
    state.counters["guest_cycles_per_chunk"] = static_cast<double>(s.plan.cycles);
}

void translated(benchmark::State& state, bool nearEmpty)
{
    Setup s(nearEmpty);
    R5900Context ctx;
    PS2Runtime* runtime = s.runtime.get();
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    const Machine m{rdram, s.spr, &ctx, runtime};
    for (auto _ : state) {
        ctx = s.start;
        s.arm(ctx);
        for (std::uint32_t i = 0; i < s.plan.records; ++i) {
            bool end = false;
            const std::uint64_t cost = referenceIteration(m, end);
            for (std::uint64_t k = 0; k + 2 < cost; ++k)
                ps2Step(runtime, &ctx, jxo_car::kLoopHead + 4 * static_cast<std::uint32_t>(k & 63));
            ps2BranchStep(runtime, &ctx, jxo_car::kBranchPc);
            ps2DelaySlotDone(&ctx);
        }
        benchmark::DoNotOptimize(ctx);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * s.plan.vertices);
}

// The floor both loops stand on: the chunk's VU0 runs alone, one burst run per vertex.
void vu0RunsAlone(benchmark::State& state, bool nearEmpty)
{
    Setup s(nearEmpty);
    R5900Context ctx = s.start;
    s.runtime->vu0BurstBeginV1(&ctx);
    for (auto _ : state)
        for (std::uint32_t v = 0; v < s.plan.vertices; ++v)
            s.runtime->vu0BurstRunV1(&ctx, 16 * (v % 5));
    s.runtime->vu0BurstEndV1(&ctx);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * s.plan.vertices);
}

BENCHMARK_CAPTURE(vu0RunsAlone, near_empty_microprogram, true);
BENCHMARK_CAPTURE(engine, near_empty_microprogram, true);
BENCHMARK_CAPTURE(translated, near_empty_microprogram, true);
BENCHMARK_CAPTURE(engine, synthetic_microprograms, false);
BENCHMARK_CAPTURE(translated, synthetic_microprograms, false);

} // namespace
