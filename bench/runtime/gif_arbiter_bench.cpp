// Throughput of the GIF path arbiter for steady mixed traffic, and the heap allocations it makes per
// packet once its buffers have warmed up.
#include "runtime/machine/ps2_gif_arbiter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {
// Replaces the program's plain operator new and delete so that each call to new adds one to a
// shared counter, then reads that counter before and after batches of arbiter traffic. Four
// untimed batches run first, so the growth of the arbiter's buffers is reported apart from what
// the timed loop allocates. The counter covers the whole process, so an allocation made elsewhere
// between two readings is counted too.
std::atomic<std::uint64_t> g_allocations{0};
}

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Blocks come from malloc above, so both forms of delete must end in free.
__attribute__((noinline)) static void releaseBlock(void* p) noexcept { std::free(p); }
void operator delete(void* p) noexcept { releaseBlock(p); }
void operator delete(void* p, std::size_t) noexcept { releaseBlock(p); }

namespace {

// One batch as a frame of a game might produce it: XGKICK packets, a few DIRECT packets and PATH3
// uploads of varied sizes, drained together.
void BM_GifArbiterSteadyTraffic(benchmark::State& state)
{
    const std::size_t packetsPerBatch = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> bytes(4096, 0);
    const std::uint64_t imageTag = (2ull << 58) | 1u;
    std::memcpy(bytes.data(), &imageTag, sizeof imageTag);

    GifArbiter arbiter;
    std::uint64_t delivered = 0;
    arbiter.sink = [&](GifPathId, const std::uint8_t* data, std::uint32_t size, std::uint32_t,
                       const GifPacketDiagnostic*) { delivered += size + data[0]; };
    auto batch = [&] {
        for (std::size_t i = 0; i < packetsPerBatch; ++i) {
            // Cycles through paths 1, 2, 3 as i grows: i = 2 gives 14 % 3 = 2, hence path 3.
            const GifPathId path = static_cast<GifPathId>(1 + (i * 7) % 3);
            // Sizes are whole 16-byte units from 16 to 1536, within the 4096-byte buffer; i = 8
            // gives 104 % 96 = 8, hence 144 bytes.
            const std::uint32_t size = static_cast<std::uint32_t>(16 * (1 + (i * 13) % 96));
            arbiter.submit(path, bytes.data(), size, (i % 5) == 0, static_cast<std::uint32_t>(i), nullptr);
        }
        arbiter.drain();
    };
    const std::uint64_t beforeWarmUp = g_allocations.load();
    for (int warm = 0; warm < 4; ++warm)
        batch();
    const std::uint64_t warmUpAllocations = g_allocations.load() - beforeWarmUp;

    const std::uint64_t before = g_allocations.load();
    std::uint64_t packets = 0;
    for (auto _ : state) {
        batch();
        packets += packetsPerBatch;
    }
    const std::uint64_t allocations = g_allocations.load() - before;
    benchmark::DoNotOptimize(delivered);
    state.SetItemsProcessed(static_cast<std::int64_t>(packets));
    state.counters["allocs_per_packet"] =
        benchmark::Counter(packets ? static_cast<double>(allocations) / static_cast<double>(packets) : 0.0);
    state.counters["warmup_allocs"] = benchmark::Counter(static_cast<double>(warmUpAllocations));
    state.counters["allocs_total"] = benchmark::Counter(static_cast<double>(allocations));
}
BENCHMARK(BM_GifArbiterSteadyTraffic)->Arg(16)->Arg(128)->Arg(256);

} // namespace
