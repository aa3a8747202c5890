// VIF1 throughput through PS2Memory::processVIF1Data: UNPACK of the common formats into VU1 data
// memory (bytes are source bytes), the skipping write and the general path, and the cost per command
// of streams of one-word commands and of one-vector UNPACKs.
#include "runtime/machine/ps2_memory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

std::uint32_t unpackCmd(std::uint32_t vl, std::uint32_t components, std::uint32_t num, std::uint32_t addr,
                        bool masked = false)
{
    return 0x60000000u | (masked ? 0x10000000u : 0) | ((components - 1) << 26) | (vl << 24) | ((num & 0xFF) << 16)
           | (addr & 0x3FF);
}

struct Stream {
    std::vector<std::uint32_t> words;
    std::uint64_t sourceBytes = 0;
    std::uint64_t commands = 0;
};

// UNPACK commands of num vectors each, cycling through VU1 data memory, about 256 KiB of source.
Stream unpackStream(std::uint32_t vl, std::uint32_t components, std::uint32_t num, bool masked = false)
{
    Stream s;
    std::mt19937 rng(7);
    const std::uint32_t elementBytes = vl == 0 ? 4 : vl == 1 ? 2 : 1;
    const std::uint32_t vectorBytes = elementBytes * components;
    std::uint32_t addr = 0;
    while (s.sourceBytes < (256u << 10)) {
        s.words.push_back(unpackCmd(vl, components, num, addr, masked));
        const std::uint32_t bytes = (num == 0 ? 256 : num) * vectorBytes;
        for (std::uint32_t i = 0; i < (bytes + 3) / 4; ++i)
            s.words.push_back(static_cast<std::uint32_t>(rng()));
        s.sourceBytes += bytes;
        ++s.commands;
        addr = (addr + 64) & 0x3FF;
    }
    return s;
}

void runStream(benchmark::State& state, const Stream& s, std::vector<std::uint32_t> prefix = {})
{
    PS2Memory memory;
    if (!memory.initialize(32u << 20)) {
        state.SkipWithError("guest memory");
        return;
    }
    if (!prefix.empty())
        memory.processVIF1Data(reinterpret_cast<const std::uint8_t*>(prefix.data()),
                               static_cast<std::uint32_t>(prefix.size() * 4));
    const auto* data = reinterpret_cast<const std::uint8_t*>(s.words.data());
    const auto size = static_cast<std::uint32_t>(s.words.size() * 4);
    for (auto _ : state) {
        memory.processVIF1Data(data, size);
        benchmark::DoNotOptimize(memory.vu1Data()[0]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.sourceBytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.commands));
}

void BM_UnpackV4_32(benchmark::State& state)
{
    runStream(state, unpackStream(0, 4, static_cast<std::uint32_t>(state.range(0))));
}
void BM_UnpackV4_8(benchmark::State& state)
{
    runStream(state, unpackStream(2, 4, static_cast<std::uint32_t>(state.range(0))));
}
void BM_UnpackV3_16(benchmark::State& state)
{
    runStream(state, unpackStream(1, 3, static_cast<std::uint32_t>(state.range(0))));
}
BENCHMARK(BM_UnpackV4_32)->Arg(64)->Arg(256);
BENCHMARK(BM_UnpackV4_8)->Arg(64)->Arg(256);
BENCHMARK(BM_UnpackV3_16)->Arg(64)->Arg(256);

// STCYCL CL 4 WL 2: the skipping write's strided destinations.
void BM_UnpackV4_32Skipping(benchmark::State& state) { runStream(state, unpackStream(0, 4, 64), {0x01000204u}); }
BENCHMARK(BM_UnpackV4_32Skipping);

// Masked V4-32 in difference mode: the general path.
void BM_UnpackV4_32GeneralMaskedMode2(benchmark::State& state)
{
    runStream(state, unpackStream(0, 4, 64, true), {0x20000000u, 0x1B1B1B1Bu, 0x05000002u});
}
BENCHMARK(BM_UnpackV4_32GeneralMaskedMode2);

// A long stream of one-word register commands; items are commands.
void BM_OneWordCommands(benchmark::State& state)
{
    Stream s;
    const std::uint32_t pattern[] = {0x00000000u, 0x01000101u, 0x05000000u, 0x04000010u,
                                     0x07001234u, 0x00000000u, 0x11000000u, 0x10000000u};
    for (int i = 0; i < 65536; ++i)
        s.words.push_back(pattern[i % 8]);
    s.commands = s.words.size();
    runStream(state, s);
}
BENCHMARK(BM_OneWordCommands);

// One-vector V4-32 UNPACKs; items are commands.
void BM_OneVectorUnpacks(benchmark::State& state)
{
    Stream s;
    for (std::uint32_t i = 0; i < 16384; ++i) {
        s.words.push_back(unpackCmd(0, 4, 1, i & 0x3FF));
        for (int w = 0; w < 4; ++w)
            s.words.push_back(i + static_cast<std::uint32_t>(w));
        s.sourceBytes += 16;
        ++s.commands;
    }
    runStream(state, s);
}
BENCHMARK(BM_OneVectorUnpacks);

} // namespace
