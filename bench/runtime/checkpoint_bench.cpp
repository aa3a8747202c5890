// Guest instructions through the checkpoint: a hand-written translated loop that passes the checkpoint
// before every instruction, inside a lazy window armed by hand (the inline fast path alone), inside
// the window as full checkpoints arm it between deadlines (HBlank edges and video events), and with
// the window off, so that every checkpoint takes the slow path's quick temporal case (and the full
// step at each deadline). Items are guest instructions. Also a named charge inside the window and the
// idle step carrying guest time through whole fields. And the armed window against an indirect call,
// the two timed side by side.
#include <benchmark/benchmark.h>

#include "runtime/ps2_runtime.h"
#include "runtime/ps2_translated_code.h"
#include "tests/support/runtime_time_step.h"

#include <chrono>
#include <memory>

namespace {

constexpr std::uint32_t kBase = 0x00100000;
constexpr int kBlock = 16;

// Sixteen instructions of a translated loop body: pc, checkpoint, one cycle each, and a little work.
// Straight-line code, as the recompiler emits a guest function's instructions one after the other.
void loopBody(R5900Context* ctx, PS2Runtime* runtime)
{
#pragma GCC unroll 16
    for (int i = 0; i < kBlock; ++i) {
        ps2Step(runtime, ctx, kBase + 4 * static_cast<std::uint32_t>(i));
        ps2SetGpr64(ctx, 2, ctx->gpr[2].low + 1);
    }
}

std::unique_ptr<PS2Runtime> guestRuntime()
{
    jxo::guest_time::context_id = 1;
    auto runtime = std::make_unique<PS2Runtime>();
    runtime->memory.initialize(0x2000000);
    runtime->memory.gsPrivilegedRegisters()[PS2Memory::IMR] = 0xFF00;
    runtime->temporalOwner = std::make_unique<jxo::guest_time::TemporalOwner>(jxo::guest_time::TemporalProfile{});
    runtime->gate3Seams.hardware = &quorel::testing::stepGuestTime;
    return runtime;
}

void BM_CheckpointLazyWindow(benchmark::State& state)
{
    auto runtime = guestRuntime();
    PS2Runtime::GuestExecutionScope scope(runtime.get());
    R5900Context ctx;
    // Armed as the lazy unit arms it between two deadlines; the window here never ends.
    runtime->lazy.context = &ctx;
    runtime->lazy.until = ~std::uint64_t{0};
    runtime->lazy.deadline = runtime->lazy.until;
    runtime->lazy.status = ctx.cop0Status;
    runtime->lazy.now = &runtime->temporalOwner->now;
    runtime->lazy.generation = jxo::guest_time::quiet_generation.load();
    for (auto _ : state) {
        loopBody(&ctx, runtime.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["ns_per_insn"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CheckpointArmedByFullCheckpoints(benchmark::State& state)
{
    auto runtime = guestRuntime();
    PS2Runtime::GuestExecutionScope scope(runtime.get());
    R5900Context ctx;
    for (auto _ : state) {
        loopBody(&ctx, runtime.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["ns_per_insn"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["arms"] = static_cast<double>(runtime->gate3LazyArms);
    state.counters["full_steps"] = static_cast<double>(runtime->gate3Quiet.fullCount);
}

__attribute__((noinline)) void callee(R5900Context* ctx) { ctx->gpr[2].low += 1; }
void (*volatile s_callee)(R5900Context*) = &callee;

// The window as full checkpoints arm it and an indirect call, in alternate passes of a few microseconds
// each, so that both see the same state of the host: on the shared machine separate benchmarks seconds
// apart can run at rates twice apart. Each side runs one untimed pass before its timed one.
void BM_CheckpointOverIndirectCall(benchmark::State& state)
{
    constexpr int kBodies = 64;
    constexpr int kCalls = kBodies * kBlock;
    auto runtime = guestRuntime();
    PS2Runtime::GuestExecutionScope scope(runtime.get());
    R5900Context ctx;
    R5900Context calleeCtx;
    const auto checkpoints = [&] {
        for (int b = 0; b < kBodies; ++b) {
            loopBody(&ctx, runtime.get());
            benchmark::ClobberMemory();
        }
    };
    const auto calls = [&] {
        for (int c = 0; c < kCalls; ++c) {
            s_callee(&calleeCtx);
            benchmark::ClobberMemory();
        }
    };
    using Clock = std::chrono::steady_clock;
    Clock::duration checkpointTime{}, callTime{};
    for (auto _ : state) {
        checkpoints();
        const Clock::time_point t0 = Clock::now();
        checkpoints();
        const Clock::time_point t1 = Clock::now();
        calls();
        const Clock::time_point t2 = Clock::now();
        calls();
        const Clock::time_point t3 = Clock::now();
        checkpointTime += t1 - t0;
        callTime += t3 - t2;
    }
    const double n = static_cast<double>(state.iterations()) * kCalls;
    const double perInsn = std::chrono::duration<double, std::nano>(checkpointTime).count() / n;
    const double perCall = std::chrono::duration<double, std::nano>(callTime).count() / n;
    state.counters["ns_per_insn"] = perInsn;
    state.counters["ns_per_call"] = perCall;
    state.counters["ratio"] = perInsn / perCall;
    state.counters["full_steps"] = static_cast<double>(runtime->gate3Quiet.fullCount);
}

// A bound routine's named charge after every sixteen instructions; items are charges.
void BM_NamedChargeInsideTheWindow(benchmark::State& state)
{
    auto runtime = guestRuntime();
    runtime->boundWorkload.emplace();
    runtime->boundWorkload->hleCosts["ps2_stubs::benchRoutine"] = 8;
    PS2Runtime::GuestExecutionScope scope(runtime.get());
    R5900Context ctx;
    const std::uint64_t lazyBefore = PS2Runtime::gate3LazyWorkCountV1(2);
    for (auto _ : state) {
        loopBody(&ctx, runtime.get());
        runtime->gate3ChargeNamedHleV1(&ctx, "ps2_stubs::benchRoutine");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["lazy_share"] =
        static_cast<double>(PS2Runtime::gate3LazyWorkCountV1(2) - lazyBefore) / static_cast<double>(state.iterations());
}

// The only guest context waits for the next VBlank start each time; items are fields.
void BM_IdleFieldsEveryContextBlocked(benchmark::State& state)
{
    auto runtime = guestRuntime();
    runtime->gate3Seams.hardware = nullptr; // the real hardware step
    PS2Runtime::GuestExecutionScope scope(runtime.get());
    R5900Context ctx;
    runtime->gate3SetWaitContextV1(&ctx);
    jxo::guest_time::TemporalOwner* owner = runtime->temporalOwner.get();
    for (auto _ : state) {
        owner->intcStat &= ~0x4u;
        const auto wait = runtime->scheduler.wait(1);
        runtime->gate3AddTimedWaitV1(wait, [owner] { return (owner->intcStat & 0x4u) != 0; });
        runtime->gate3IdleV1();
        if (!wait->done.load())
            state.SkipWithError("the wait was not resolved");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fields_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CheckpointQuickCase(benchmark::State& state)
{
    auto runtime = guestRuntime();
    runtime->lazySwitches.checkpoint = false;
    PS2Runtime::GuestExecutionScope scope(runtime.get());
    R5900Context ctx;
    for (auto _ : state) {
        loopBody(&ctx, runtime.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["ns_per_insn"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["full_steps"] = static_cast<double>(runtime->gate3Quiet.fullCount);
    state.counters["quick"] = static_cast<double>(runtime->gate3Quiet.quickCount);
}

} // namespace

BENCHMARK(BM_CheckpointLazyWindow);
BENCHMARK(BM_CheckpointArmedByFullCheckpoints);
BENCHMARK(BM_NamedChargeInsideTheWindow);
BENCHMARK(BM_IdleFieldsEveryContextBlocked)->UseRealTime();
BENCHMARK(BM_CheckpointQuickCase);
BENCHMARK(BM_CheckpointOverIndirectCall);
