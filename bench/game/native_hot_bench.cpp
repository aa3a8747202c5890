// The native functions' clock: a loop of 8-instruction blocks as translated code runs it (checkpoint,
// cycle and instruction count per instruction) and as a native function runs it (one compare per block,
// one increment per instruction), both inside a window armed by hand, and the same native loop without
// any clock; items are guest instructions. Also the clock's slow path per call against an indirect call.
#include <benchmark/benchmark.h>

#include "runtime/ps2_runtime.h"
#include "runtime/ps2_translated_code.h"

#include <memory>

namespace {

constexpr std::uint32_t kBase = 0x00100000;
constexpr int kBlocks = 256;
constexpr int kBlock = 8;

struct Armed {
    Armed()
    {
        runtime = std::make_unique<PS2Runtime>();
        runtime->lazy.context = &ctx;
        runtime->lazy.until = ~std::uint64_t{0};
        runtime->lazy.status = ctx.cop0Status;
        runtime->lazy.now = &now;
        runtime->lazy.generation = jxo::guest_time::quiet_generation.load();
    }
    std::unique_ptr<PS2Runtime> runtime;
    R5900Context ctx;
    jxo::guest_time::CycleCell now;
};

// The block's work: eight dependent integer operations on two registers.
inline void work(R5900Context* ctx, int i)
{
    std::uint64_t& a = ctx->gpr[2].low;
    std::uint64_t& b = ctx->gpr[3].low;
    switch (i & 7) {
    case 0: a += 3; break;
    case 1: b ^= a; break;
    case 2: a = (a << 1) | (a >> 63); break;
    case 3: b += a; break;
    case 4: a -= b >> 3; break;
    case 5: b = b * 5; break;
    case 6: a ^= b; break;
    default: b += 1; break;
    }
}

void translatedLoop(R5900Context* ctx, PS2Runtime* runtime)
{
    for (int blk = 0; blk < kBlocks; ++blk)
        for (int i = 0; i < kBlock; ++i) {
            ps2Step(runtime, ctx, kBase + 4 * static_cast<std::uint32_t>(blk * kBlock + i));
            work(ctx, i);
        }
}

void nativeLoop(R5900Context* ctx, PS2Runtime* runtime)
{
    PS2HotClock clock(runtime, ctx);
    for (int blk = 0; blk < kBlocks; ++blk) {
        clock.block(kBase + 4 * static_cast<std::uint32_t>(blk * kBlock));
        for (int i = 0; i < kBlock; ++i)
            work(ctx, i);
        clock.insns(kBlock);
    }
}

void plainLoop(R5900Context* ctx, PS2Runtime*)
{
    for (int blk = 0; blk < kBlocks; ++blk) {
        ctx->pc = kBase + 4 * static_cast<std::uint32_t>(blk * kBlock);
        for (int i = 0; i < kBlock; ++i)
            work(ctx, i);
    }
}

void run(benchmark::State& state, void (*loop)(R5900Context*, PS2Runtime*))
{
    Armed a;
    for (auto _ : state) {
        loop(&a.ctx, a.runtime.get());
        benchmark::ClobberMemory();
    }
    const double insns = static_cast<double>(state.iterations()) * kBlocks * kBlock;
    state.SetItemsProcessed(static_cast<std::int64_t>(insns));
    state.counters["ns_per_insn"] =
        benchmark::Counter(insns, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_block"] =
        benchmark::Counter(insns / kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_TranslatedTwin(benchmark::State& state) { run(state, &translatedLoop); }
void BM_NativeTwin(benchmark::State& state) { run(state, &nativeLoop); }
void BM_NativeWithoutClock(benchmark::State& state) { run(state, &plainLoop); }

// The slow path inside an armed window (its checkpoint takes the inline case), per call.
void BM_ClockSlow(benchmark::State& state)
{
    Armed a;
    jxo_native::Clock::State s;
    PS2HotClock::rearm(ps2RuntimeBase(a.runtime.get()), &a.ctx, s);
    for (auto _ : state) {
        s.cycles += 1;
        s.pending = true;
        s = jxo_native::Clock::slow(a.runtime.get(), &a.ctx, s);
        benchmark::DoNotOptimize(s);
    }
}

__attribute__((noinline)) void callee(R5900Context* ctx) { ctx->gpr[2].low += 1; }
void (*volatile s_callee)(R5900Context*) = &callee;

void BM_IndirectCall(benchmark::State& state)
{
    R5900Context ctx;
    for (auto _ : state) {
        s_callee(&ctx);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_TranslatedTwin);
BENCHMARK(BM_NativeTwin);
BENCHMARK(BM_NativeWithoutClock);
BENCHMARK(BM_ClockSlow);
BENCHMARK(BM_IndirectCall);

} // namespace
