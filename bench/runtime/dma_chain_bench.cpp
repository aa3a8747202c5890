// Source-chain walks of a DMA channel start with every start diagnostic off: a 106-tag chain of CNT,
// REF and CALL/RET tags with small payloads, walked over a 32 MiB RDRAM image.
#include "runtime/machine/ps2_dma_start.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace jxo::dma;

struct Chain {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(32u << 20);
    std::vector<std::uint8_t> spr = std::vector<std::uint8_t>(0x4000);
    DmaAreas areas;

    void tag(std::uint32_t address, std::uint32_t id, std::uint32_t qwc, std::uint32_t addr = 0)
    {
        const std::uint64_t low = qwc | (std::uint64_t{id} << 28) | (std::uint64_t{addr} << 32);
        std::memcpy(rdram.data() + address, &low, 8);
    }

    Chain()
    {
        areas.rdram = rdram.data();
        areas.rdramSize = static_cast<std::uint32_t>(rdram.size());
        areas.scratchpad = spr.data();
        areas.scratchpadSize = static_cast<std::uint32_t>(spr.size());
        areas.translate = [](std::uint32_t address) -> std::uint32_t {
            return inScratchpadWindow(address) ? address & 0x3FFF : address & 0x1FFFFFFF;
        };
        // A subroutine at 0x80000: CNT 4, RET.
        tag(0x80000, 1, 4);
        tag(0x80050, 6, 0);
        std::uint32_t at = 0x10000;
        for (int k = 0; k < 21; ++k) {
            tag(at, 1, 4); // CNT
            at += 16 + 64;
            tag(at, 3, 8, 0x100000 + 128 * k); // REF
            at += 16;
            tag(at, 5, 0, 0x80000); // CALL
            at += 16;
        }
        tag(at, 7, 0);
    }
};

void BM_ChainWalkDiagnosticsOff(benchmark::State& state)
{
    Chain chain;
    std::uint64_t tags = 0;
    for (auto _ : state) {
        const ChainWalk walk = walkSourceChain(chain.areas, ChainRegisters{0x10000, 0, 0, 0}, false, false);
        tags += walk.tags;
        benchmark::DoNotOptimize(walk.payload.data());
    }
    state.counters["tags/s"] = benchmark::Counter(static_cast<double>(tags), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChainWalkDiagnosticsOff);

} // namespace
