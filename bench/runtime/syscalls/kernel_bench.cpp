// Kernel hand-offs between guest threads: two guest threads, each on its own host thread, pass the
// baton back and forth through the syscall entry, by wake-up and sleep or by a semaphore each. Items
// are hand-offs (one guest thread releasing the other and waiting until it is released in turn).
// Also a DMAC completion dispatched to two handlers, and fields spent in the VSync wait while no
// other guest context can run, so that the idle step carries guest time to each VBlank start.
#include <benchmark/benchmark.h>

#include "runtime/ps2_runtime.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::uint32_t kPingPong = 0x00200000;
constexpr std::uint32_t kParam = 0x00090000;
constexpr std::int32_t kHandoffsPerRound = 20000;

std::int32_t s_handoffs = 0; // touched only by the holder of the baton

std::int32_t kernelCall(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::int32_t number,
                        std::uint32_t a0 = 0, std::uint32_t a1 = 0)
{
    ctx->gpr[3].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
    ctx->gpr[4].low = a0;
    ctx->gpr[5].low = a1;
    runtime->handleSyscall(rdram, ctx, 0);
    return static_cast<std::int32_t>(ctx->gpr[2].low);
}

// a0: the other thread. Wakes it and sleeps until the round is done, then wakes the main thread.
void pingPong(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t peer = static_cast<std::uint32_t>(ctx->gpr[4].low);
    for (;;) {
        if (++s_handoffs >= kHandoffsPerRound) {
            kernelCall(rdram, ctx, runtime, 51, 1);
            kernelCall(rdram, ctx, runtime, 50);
            continue;
        }
        kernelCall(rdram, ctx, runtime, 51, peer);
        kernelCall(rdram, ctx, runtime, 50);
    }
}

constexpr std::uint32_t kSemaPingPong = 0x00200100;
std::int32_t s_semas[2] = {};

// a0: which side (0 or 1). Signals the other side's semaphore and waits on its own.
void semaPingPong(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t side = static_cast<std::uint32_t>(ctx->gpr[4].low);
    const auto own = static_cast<std::uint32_t>(s_semas[side]);
    const auto other = static_cast<std::uint32_t>(s_semas[side ^ 1]);
    for (;;) {
        if (++s_handoffs >= kHandoffsPerRound) {
            kernelCall(rdram, ctx, runtime, 51, 1);
            kernelCall(rdram, ctx, runtime, 68, own);
            continue;
        }
        kernelCall(rdram, ctx, runtime, 66, other);
        kernelCall(rdram, ctx, runtime, 68, own);
    }
}

std::unique_ptr<PS2Runtime> kernelRuntime()
{
    jxo::guest_time::context_id = 1;
    auto runtime = std::make_unique<PS2Runtime>();
    runtime->memory.initialize(0x2000000);
    runtime->temporalOwner = std::make_unique<jxo::guest_time::TemporalOwner>(jxo::guest_time::TemporalProfile{});
    runtime->boundWorkload.emplace();
    for (int n = 0; n < 512; ++n)
        runtime->boundWorkload->hleCosts["syscall:" + std::to_string(n)] = 0;
    runtime->registerFunction(kPingPong, &pingPong);
    runtime->registerFunction(kSemaPingPong, &semaPingPong);
    return runtime;
}

std::int32_t createThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t entry = kPingPong)
{
    const std::uint32_t words[7] = {0, entry, 0, 0x4000, 0, 10, 0};
    std::memcpy(rdram + kParam, words, sizeof words);
    return kernelCall(rdram, ctx, runtime, 32, kParam);
}

void BM_WakeupSleepPingPong(benchmark::State& state)
{
    auto runtime = kernelRuntime();
    std::uint8_t* const rdram = runtime->memory.getRDRAM();
    R5900Context ctx;
    runtime->enterGuestExecution();
    for (auto _ : state) {
        s_handoffs = 0;
        const std::int32_t a = createThread(rdram, &ctx, runtime.get());
        const std::int32_t b = createThread(rdram, &ctx, runtime.get());
        kernelCall(rdram, &ctx, runtime.get(), 34, static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
        kernelCall(rdram, &ctx, runtime.get(), 34, static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(a));
        kernelCall(rdram, &ctx, runtime.get(), 50); // until the round is done
        kernelCall(rdram, &ctx, runtime.get(), 37, static_cast<std::uint32_t>(a));
        kernelCall(rdram, &ctx, runtime.get(), 37, static_cast<std::uint32_t>(b));
        kernelCall(rdram, &ctx, runtime.get(), 33, static_cast<std::uint32_t>(a));
        kernelCall(rdram, &ctx, runtime.get(), 33, static_cast<std::uint32_t>(b));
    }
    runtime->leaveGuestExecution();
    ps2_syscalls::joinAllGuestHostThreads();
    state.SetItemsProcessed(state.iterations() * kHandoffsPerRound);
    state.counters["handoffs_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kHandoffsPerRound), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WakeupSleepPingPong)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SemaphorePingPong(benchmark::State& state)
{
    auto runtime = kernelRuntime();
    std::uint8_t* const rdram = runtime->memory.getRDRAM();
    R5900Context ctx;
    runtime->enterGuestExecution();
    for (auto _ : state) {
        s_handoffs = 0;
        const std::uint32_t record[6] = {0, 1, 0, 0, 0, 0};
        std::memcpy(rdram + kParam + 0x40, record, sizeof record);
        s_semas[0] = kernelCall(rdram, &ctx, runtime.get(), 64, kParam + 0x40);
        s_semas[1] = kernelCall(rdram, &ctx, runtime.get(), 64, kParam + 0x40);
        const std::int32_t a = createThread(rdram, &ctx, runtime.get(), kSemaPingPong);
        const std::int32_t b = createThread(rdram, &ctx, runtime.get(), kSemaPingPong);
        kernelCall(rdram, &ctx, runtime.get(), 34, static_cast<std::uint32_t>(a), 0);
        kernelCall(rdram, &ctx, runtime.get(), 34, static_cast<std::uint32_t>(b), 1);
        kernelCall(rdram, &ctx, runtime.get(), 50); // until the round is done
        for (const std::int32_t t : {a, b}) {
            kernelCall(rdram, &ctx, runtime.get(), 37, static_cast<std::uint32_t>(t));
            kernelCall(rdram, &ctx, runtime.get(), 33, static_cast<std::uint32_t>(t));
        }
        for (const std::int32_t s : s_semas)
            kernelCall(rdram, &ctx, runtime.get(), 65, static_cast<std::uint32_t>(s));
    }
    runtime->leaveGuestExecution();
    ps2_syscalls::joinAllGuestHostThreads();
    state.SetItemsProcessed(state.iterations() * kHandoffsPerRound);
    state.counters["handoffs_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kHandoffsPerRound), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SemaphorePingPong)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::uint32_t kDmacHandlerA = 0x00200200;
constexpr std::uint32_t kDmacHandlerB = 0x00200300;
std::uint64_t s_handlerRuns = 0;

void dmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    ++s_handlerRuns;
    ctx->gpr[2].low = 0;
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

// The system-call entry of a cheap service (GetThreadId) whose cost is already cached: the charge and
// the dispatch without any waiting. Items are calls.
void BM_SyscallEntryCachedCost(benchmark::State& state)
{
    auto runtime = kernelRuntime();
    std::uint8_t* const rdram = runtime->memory.getRDRAM();
    R5900Context ctx;
    runtime->enterGuestExecution();
    std::int64_t id = 0;
    for (auto _ : state) {
        id += kernelCall(rdram, &ctx, runtime.get(), 47);
        benchmark::DoNotOptimize(id);
    }
    runtime->leaveGuestExecution();
    if (id <= 0)
        state.SkipWithError("GetThreadId gave no thread id");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyscallEntryCachedCost);

// One GIF completion dispatched to two handlers of its cause; items are dispatches.
void BM_DmacDispatchTwoHandlers(benchmark::State& state)
{
    auto runtime = kernelRuntime();
    std::uint8_t* const rdram = runtime->memory.getRDRAM();
    runtime->registerFunction(kDmacHandlerA, &dmacHandler);
    runtime->registerFunction(kDmacHandlerB, &dmacHandler);
    ps2_syscalls::notifyRuntimeStop();
    R5900Context ctx;
    runtime->enterGuestExecution();
    for (const std::uint32_t handler : {kDmacHandlerA, kDmacHandlerB}) {
        ctx.gpr[6].low = 0; // at the tail
        ctx.gpr[7].low = 0;
        kernelCall(rdram, &ctx, runtime.get(), 18, 2, handler);
    }
    s_handlerRuns = 0;
    for (auto _ : state)
        ps2_syscalls::dispatchDmacHandlersForCause(rdram, runtime.get(), 2);
    runtime->leaveGuestExecution();
    if (s_handlerRuns != 2 * static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("the handlers did not run twice per dispatch");
    ps2_syscalls::notifyRuntimeStop();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DmacDispatchTwoHandlers);

// The only guest context waits for the next VBlank start at every iteration: the idle step moves guest
// time deadline by deadline (HBlank edges, video events) through one whole field. Items are fields.
void BM_FieldIdledInTheVSyncWait(benchmark::State& state)
{
    auto runtime = kernelRuntime();
    std::uint8_t* const rdram = runtime->memory.getRDRAM();
    R5900Context ctx;
    ctx.gpr[28].low = 0x00080000; // the game words below gp stay zero
    runtime->enterGuestExecution();
    runtime->gate3SetWaitContextV1(&ctx);
    const std::uint64_t startsBefore = runtime->temporalOwner->schedule.effectiveStarts;
    for (auto _ : state)
        ps2_syscalls::gate3SyncV(rdram, &ctx, runtime.get());
    const std::uint64_t starts = runtime->temporalOwner->schedule.effectiveStarts - startsBefore;
    runtime->leaveGuestExecution();
    if (starts < static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("fewer VBlank starts than waits");
    state.SetItemsProcessed(state.iterations());
    state.counters["fields_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FieldIdledInTheVSyncWait)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
