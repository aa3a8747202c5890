// Kernel hand-offs between guest threads: two guest threads, each on its own host thread, pass the
// baton back and forth through the syscall entry. Items are hand-offs (one guest thread waking the
// other and going to sleep until it is woken in turn).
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
    return runtime;
}

std::int32_t createThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t words[7] = {0, kPingPong, 0, 0x4000, 0, 10, 0};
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

} // namespace
