// SIF DMA into the IOP heap: one sceSifSetDma of 32 records of 4 KiB each into one heap block.
// Bytes are the bytes the records move.
#include <benchmark/benchmark.h>

#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_iop_heap.h"
#include "runtime/stubs/ps2_stubs.h"

#include <cstring>
#include <memory>

namespace {

// Builds a table of transfer records in guest memory, passes the whole table to sceSifSetDma at
// each pass, and afterwards reads the heap back to confirm that the data arrived. Failures are
// only counted inside the loop and reported once it ends.
constexpr std::uint32_t kRecords = 0x00100000;
constexpr std::uint32_t kSource = 0x00200000;
constexpr std::uint32_t kRecordCount = 32;
constexpr std::uint32_t kRecordSize = 4096;

void BM_SifSetDmaIntoTheIopHeap(benchmark::State& state)
{
    jxo::guest_time::context_id = 1;
    auto runtime = std::make_unique<PS2Runtime>();
    runtime->memory.initialize(0x2000000);
    std::uint8_t* const rdram = runtime->memory.getRDRAM();
    ps2_stubs::resetSifState();
    const std::uint32_t block = ps2_stubs::allocateSifHeapBlock(kRecordCount * kRecordSize);
    // The pattern makes the last byte 255 * 13 modulo 256 = 243, so a block left at zero cannot
    // pass the final comparison.
    for (std::uint32_t i = 0; i < kRecordCount * kRecordSize; ++i)
        rdram[kSource + i] = static_cast<std::uint8_t>(i * 13);
    for (std::uint32_t n = 0; n < kRecordCount; ++n) {
        // Source, destination, size and attributes, 16 bytes per record. Record 1 moves 4096 bytes
        // from 0x00201000 to block + 0x1000, so together the records fill the block without gaps.
        const std::uint32_t record[4] = {kSource + n * kRecordSize, block + n * kRecordSize, kRecordSize, 0};
        std::memcpy(rdram + kRecords + 16 * n, record, sizeof record);
    }
    R5900Context ctx;
    std::int64_t failed = 0;
    for (auto _ : state) {
        ctx.gpr[4].low = kRecords;
        ctx.gpr[5].low = kRecordCount;
        ps2_stubs::sceSifSetDma(rdram, &ctx, runtime.get());
        failed += ctx.gpr[2].low == 0;
    }
    std::uint8_t last = 0;
    ps2_stubs::readIopHeapBytes(block + kRecordCount * kRecordSize - 1, &last, 1);
    if (block == 0 || failed != 0 || last != rdram[kSource + kRecordCount * kRecordSize - 1])
        state.SkipWithError("the DMA did not reach the heap block");
    state.SetBytesProcessed(state.iterations() * kRecordCount * kRecordSize);
}
BENCHMARK(BM_SifSetDmaIntoTheIopHeap);

} // namespace
