// The built-in GS's local-memory paths: host-to-local uploads (MB/s of host data) for CT32 and T4,
// and pixel reads through the PSM tables.
#include "host/gs/gs_mem.h"
#include "host/gs/ps2_gs_gpu.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Each iteration sets up one host-to-local transfer with four register writes and then pushes a
// whole 512 x 256 image through it, so the rate includes the set-up.
void upload(benchmark::State& state, std::uint32_t psm, std::uint32_t bitsPerPixel)
{
    std::vector<std::uint8_t> memory(GSMem::kLocalMemoryBytes, 0);
    GS gs;
    gs.localMemory = memory.data();
    gs.localMemorySize = GSMem::kLocalMemoryBytes;
    gs.reset();
    const std::uint32_t w = 512, h = 256;
    // A T4 pixel is half a byte, so the bits are multiplied out before the division by 8: 524288
    // bytes for CT32, 65536 for T4.
    std::vector<std::uint8_t> data(std::size_t(w) * h * bitsPerPixel / 8);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 31);
    std::lock_guard<std::recursive_mutex> lock(gs.mutex);
    for (auto _ : state) {
        // The destination format starts at bit 56 and the buffer width at bit 48, in units of 64
        // pixels: 8 gives 512, the width of the image.
        gs.writeRegisterUnlocked(0x50, (std::uint64_t(psm) << 56) | (std::uint64_t(8) << 48));
        gs.writeRegisterUnlocked(0x51, 0);
        gs.writeRegisterUnlocked(0x52, std::uint64_t(w) | (std::uint64_t(h) << 32));
        // This write starts the transfer with the rectangle set above, so it comes last and is
        // repeated for each image.
        gs.writeRegisterUnlocked(0x53, 0);
        gs.processImageData(data.data(), static_cast<std::uint32_t>(data.size()));
    }
    benchmark::DoNotOptimize(memory.data());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

void BM_UploadCT32(benchmark::State& state) { upload(state, 0x00, 32); }
void BM_UploadT4(benchmark::State& state) { upload(state, 0x14, 4); }

void BM_ReadPixels(benchmark::State& state)
{
    std::vector<std::uint8_t> memory(GSMem::kLocalMemoryBytes, 1);
    GS gs;
    gs.localMemory = memory.data();
    const std::uint32_t psm = static_cast<std::uint32_t>(state.range(0));
    std::uint32_t sum = 0;
    for (auto _ : state) {
        for (std::uint32_t y = 0; y < 64; ++y)
            for (std::uint32_t x = 0; x < 256; ++x)
                sum += gs.ReadVram(psm, 64, 4, x, y);
    }
    // Using the sum keeps the compiler from dropping the reads.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 64 * 256);
}

} // namespace

BENCHMARK(BM_UploadCT32);
BENCHMARK(BM_UploadT4);
BENCHMARK(BM_ReadPixels)->Arg(0x00)->Arg(0x02)->Arg(0x13)->Arg(0x14)->Arg(0x30);
