// The game's unpacker on one 8 MiB stream of record-like data (about 3:1): the reference that plays the
// game's routine byte by byte through guest memory, the host decode by the direct path and by the
// byte-wise decoder, and the whole unpack call decoding itself against the call that takes a result
// decoded ahead on a worker. Bytes are output bytes.
#include <benchmark/benchmark.h>

#include "game/fast_unpack.h"
#include "game/patch_slots.h"
#include "game/unpack_ahead.h"
#include "runtime/ps2_runtime.h"
#include "tests/game/unpack_fixture.h"
#include "tests/support/runtime_time_step.h"

#include <memory>
#include <random>

namespace {

using namespace jxo::patches;
using namespace quorel::unpack_fixture;

constexpr std::uint32_t kGp = 0x01F80000;
constexpr std::uint32_t kSp = 0x01F70000;
constexpr std::uint32_t kInput = 0x01000000;
constexpr std::uint32_t kOutput = 0x00100000;
constexpr std::uint32_t kLowOutput = 0x800; // below the distance window: the byte-wise decoder

struct Bench {
    Bench()
    {
        jxo::guest_time::context_id = 1;
        runtime = std::make_unique<PS2Runtime>();
        runtime->memory.initialize(0x2000000);
        runtime->memory.gsPrivilegedRegisters()[PS2Memory::IMR] = 0xFF00;
        runtime->temporalOwner = std::make_unique<jxo::guest_time::TemporalOwner>(jxo::guest_time::TemporalProfile{});
        runtime->gate3Seams.hardware = &quorel::testing::stepGuestTime;
        rdram = runtime->memory.getRDRAM();
        std::mt19937 rng(7);
        stream = encode(12, dataLikeItems(rng, 12, 8u << 20));
        std::copy(stream.stream.begin(), stream.stream.end(), rdram + kInput);
        Slot<kFastUnpackEntry>::function = &referenceUnpack;
        Slot<kCdReadEntry>::function = &read;
        fastUnpackModeState() = 1;
    }
    R5900Context call(std::uint32_t output) const
    {
        for (const std::uint32_t d : kUnpackWordDistance)
            setStateWord(rdram, kGp, d, 0);
        R5900Context ctx;
        ctx.gpr[4].low = kInput;
        ctx.gpr[5].low = output;
        ctx.gpr[7].low = stream.unpacked;
        ctx.gpr[8].low = stream.packed + 10;
        ctx.gpr[28].low = kGp;
        ctx.gpr[29].low = kSp;
        ctx.gpr[31].low = 0x100;
        return ctx;
    }
    // The disc read: the data is already in place.
    static void read(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
    {
        ctx->gpr[2].low = 1;
        ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
    }
    void finish(benchmark::State& state) const
    {
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * stream.unpacked);
        state.counters["ratio"] = static_cast<double>(stream.unpacked) / stream.packed;
    }
    std::unique_ptr<PS2Runtime> runtime;
    std::uint8_t* rdram = nullptr;
    Encoded stream;
};

Bench& bench()
{
    static Bench s_bench;
    return s_bench;
}

void BM_ReferenceDecoder(benchmark::State& state)
{
    Bench& b = bench();
    for (auto _ : state) {
        R5900Context ctx = b.call(kOutput);
        referenceUnpack(b.rdram, &ctx, b.runtime.get());
        benchmark::DoNotOptimize(ctx.gpr[2].low);
    }
    b.finish(state);
}

void decode(benchmark::State& state, std::uint32_t output)
{
    Bench& b = bench();
    JxoUnpackResult result;
    for (auto _ : state) {
        const R5900Context ctx = b.call(output);
        jxoUnpack(b.rdram, &ctx, result);
        benchmark::DoNotOptimize(result.data);
    }
    if (result.size < b.stream.unpacked)
        state.SkipWithError("the decode did not reach the stream's end");
    b.finish(state);
}
void BM_DirectDecode(benchmark::State& state) { decode(state, kOutput); }
void BM_BytewiseDecode(benchmark::State& state) { decode(state, kLowOutput); }

void BM_UnpackCallDecoding(benchmark::State& state)
{
    Bench& b = bench();
    PS2Runtime::GuestExecutionScope scope(b.runtime.get());
    for (auto _ : state) {
        R5900Context ctx = b.call(kOutput);
        patch_0x221d68_fast_unpack(b.rdram, &ctx, b.runtime.get());
    }
    b.finish(state);
}

// The read before each call starts the decode ahead; the wait for it is outside the timing, as the
// game's own work between read and unpack covers it.
void BM_UnpackCallTakingAhead(benchmark::State& state)
{
    Bench& b = bench();
    PS2Runtime::GuestExecutionScope scope(b.runtime.get());
    const std::uint64_t hits = fastUnpackCounters().aheadHits;
    for (auto _ : state) {
        state.PauseTiming();
        R5900Context read;
        read.gpr[5].low = (b.stream.packed + 10 + 2047) / 2048;
        read.gpr[6].low = kInput;
        read.gpr[31].low = 0x100;
        patch_0x2c7780_unpack_ahead(b.rdram, &read, b.runtime.get());
        unpackAheadDrain(60000);
        R5900Context ctx = b.call(kOutput);
        state.ResumeTiming();
        patch_0x221d68_fast_unpack(b.rdram, &ctx, b.runtime.get());
    }
    if (fastUnpackCounters().aheadHits - hits != static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("a call did not take the result decoded ahead");
    b.finish(state);
}

BENCHMARK(BM_ReferenceDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytewiseDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackCallDecoding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackCallTakingAhead)->Unit(benchmark::kMillisecond);

} // namespace
