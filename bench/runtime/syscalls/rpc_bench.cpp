// The SIF RPC call with the default answer (a client bound to an id that no service answers, so the
// send buffer is echoed into the receive buffer), for small and large buffers. Items are calls.
#include <benchmark/benchmark.h>

#include "runtime/ps2_runtime.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <cstring>
#include <memory>

namespace {

constexpr std::uint32_t kClient = 0x00100000;
constexpr std::uint32_t kSend = 0x00110000;
constexpr std::uint32_t kReceive = 0x00120000;
constexpr std::uint32_t kStack = 0x000F0000;

void BM_SifCallRpcDefaultAnswer(benchmark::State& state)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    jxo::guest_time::context_id = 1;
    auto runtime = std::make_unique<PS2Runtime>();
    runtime->memory.initialize(0x2000000);
    std::uint8_t* const rdram = runtime->memory.getRDRAM();
    R5900Context ctx;
    runtime->enterGuestExecution();
    ps2_syscalls::SifInitRpc(rdram, &ctx, runtime.get());
    ctx.gpr[4].low = kClient;
    ctx.gpr[5].low = 0x80000595;
    ctx.gpr[6].low = 0;
    ps2_syscalls::SifBindRpc(rdram, &ctx, runtime.get());
    for (std::uint32_t i = 0; i < size; ++i)
        rdram[kSend + i] = static_cast<std::uint8_t>(i);
    for (auto _ : state) {
        ctx.gpr[4].low = kClient;
        ctx.gpr[5].low = 1;
        ctx.gpr[6].low = 0;
        ctx.gpr[7].low = kSend;
        ctx.gpr[8].low = size;
        ctx.gpr[9].low = kReceive;
        ctx.gpr[10].low = size;
        ctx.gpr[11].low = 0;
        ctx.gpr[29].low = kStack;
        ps2_syscalls::SifCallRpc(rdram, &ctx, runtime.get());
        benchmark::DoNotOptimize(rdram[kReceive + size - 1]);
    }
    runtime->leaveGuestExecution();
    if (ctx.gpr[2].low != 0 || std::memcmp(rdram + kSend, rdram + kReceive, size) != 0)
        state.SkipWithError("the call did not echo the send buffer");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_SifCallRpcDefaultAnswer)->Arg(64)->Arg(16384);

} // namespace
