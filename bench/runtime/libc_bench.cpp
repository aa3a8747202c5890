// The guest C library's block and string routines on guest memory against the host's own calls on
// host buffers, in bytes per second.
#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_stubs.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Times the guest library's routines the way translated code reaches them, with arguments in the
// register file and data in RDRAM, and pairs each with the host's call on ordinary vectors of the
// same size. All guest benchmarks share one runtime and one register file, so each must set up the
// registers and memory it relies on.
struct Guest {
    PS2Runtime runtime;
    R5900Context ctx;
    std::uint8_t* rdram = nullptr;
    Guest()
    {
        runtime.memory.initialize(0x2000000);
        rdram = runtime.memory.getRDRAM();
    }
    void args(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2)
    {
        ctx.gpr[4].low = a0;
        ctx.gpr[5].low = a1;
        ctx.gpr[6].low = a2;
    }
};

Guest& guest()
{
    // Built at the first call and kept until exit, so the setup of the 32 MiB image stays outside
    // the timed loops and RDRAM keeps its contents from one benchmark to the next.
    static Guest g;
    return g;
}

void BM_GuestMemcpy(benchmark::State& state)
{
    Guest& g = guest();
    const auto size = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        // The registers are loaded again at each pass, so nothing a call leaves in them reaches
        // the next one. At the largest size the target ends at 0x00500000, well below the source.
        g.args(0x00400000, 0x00800000, size);
        ps2_stubs::memcpy(g.rdram, &g.ctx, &g.runtime);
        benchmark::DoNotOptimize(g.rdram[0x00400000]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

void BM_HostMemcpy(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> from(size, 1), to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        // Together with the escaped pointer above, this makes the compiler assume the copy is
        // read; otherwise it could drop the memcpy as dead.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_GuestMemset(benchmark::State& state)
{
    Guest& g = guest();
    const auto size = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        g.args(0x00400000, 0x5A, size);
        ps2_stubs::memset(g.rdram, &g.ctx, &g.runtime);
        benchmark::DoNotOptimize(g.rdram[0x00400000]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

void BM_HostMemset(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> to(size);
    for (auto _ : state) {
        std::memset(to.data(), 0x5A, size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_GuestStrlen(benchmark::State& state)
{
    Guest& g = guest();
    const auto size = static_cast<std::uint32_t>(state.range(0));
    // The fill runs at each entry because the runs share RDRAM: the 64-byte run leaves a
    // terminator at offset 64, which would cut the 4096-byte run short.
    std::memset(g.rdram + 0x00C00000, 'a', size);
    g.rdram[0x00C00000 + size] = 0;
    for (auto _ : state) {
        g.args(0x00C00000, 0, 0);
        ps2_stubs::strlen(g.rdram, &g.ctx, &g.runtime);
        benchmark::DoNotOptimize(g.ctx.gpr[2].low);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

void BM_HostStrlen(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<char> text(size + 1, 'a');
    text[size] = 0;
    for (auto _ : state) {
        // Lets the text escape first, so the compiler can neither work out the length from the
        // known fill nor move strlen out of the loop.
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(std::strlen(text.data()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

} // namespace

BENCHMARK(BM_GuestMemcpy)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_HostMemcpy)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_GuestMemset)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_HostMemset)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_GuestStrlen)->Arg(64)->Arg(4096);
BENCHMARK(BM_HostStrlen)->Arg(64)->Arg(4096);
