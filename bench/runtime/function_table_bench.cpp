// Cost of finding and calling translated functions through the function table (functions spread over
// 16 MiB, and over a contiguous 2 MiB text, each beside an indirect call timed in the same passes), and
// of 32-bit guest loads and stores on the inline RDRAM path next to the same accesses through guest
// memory's routines.
#include <benchmark/benchmark.h>

#include "runtime/ps2_runtime.h"

#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kFunctions = 4096;
constexpr std::uint32_t kSpread = 0x1000000; // a game-sized spread
constexpr std::uint32_t kText = 0x200000;    // an executable's text

void registerSpread(PS2Runtime& runtime, std::uint32_t base, TranslatedFunction function,
                    std::vector<std::uint32_t>& out, std::uint32_t spread = kSpread)
{
    // Spread over many pages, as a game's code is.
    for (std::uint32_t i = 0; i < kFunctions; ++i) {
        const std::uint32_t address = base + ((i * 2654435761u) % spread & ~3u);
        runtime.registerFunction(address, function);
        out.push_back(address);
    }
}

void nothing(std::uint8_t*, R5900Context*, PS2Runtime*) {}

void lookup(benchmark::State& state, std::uint32_t base)
{
    auto runtime = std::make_unique<PS2Runtime>();
    std::vector<std::uint32_t> addresses;
    registerSpread(*runtime, base, &nothing, addresses);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runtime->lookupFunction(addresses[i]));
        i = (i + 1) % addresses.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LookupPageTable(benchmark::State& state) { lookup(state, 0x00100000); }
void BM_LookupMap(benchmark::State& state) { lookup(state, 0x80100000); }
BENCHMARK(BM_LookupPageTable);
BENCHMARK(BM_LookupMap);

__attribute__((noinline)) void callee(R5900Context* ctx) { ctx->gpr[2].low += 1; }
void (*volatile s_callee)(R5900Context*) = &callee;

// Lookups through the page table over the given spread and indirect calls, in alternate passes of a
// few microseconds each, so that both see the same state of the shared machine; each side runs one
// untimed pass before its timed one. Reports both costs and their ratio.
void lookupOverIndirectCall(benchmark::State& state, std::uint32_t spread)
{
    auto runtime = std::make_unique<PS2Runtime>();
    std::vector<std::uint32_t> addresses;
    registerSpread(*runtime, 0x00100000, &nothing, addresses, spread);
    R5900Context ctx;
    const auto lookups = [&] {
        for (std::uint32_t address : addresses)
            benchmark::DoNotOptimize(runtime->lookupFunction(address));
    };
    const auto calls = [&] {
        for (std::size_t c = 0; c < addresses.size(); ++c) {
            s_callee(&ctx);
            benchmark::ClobberMemory();
        }
    };
    using Clock = std::chrono::steady_clock;
    Clock::duration lookupTime{}, callTime{};
    for (auto _ : state) {
        lookups();
        const Clock::time_point t0 = Clock::now();
        lookups();
        const Clock::time_point t1 = Clock::now();
        calls();
        const Clock::time_point t2 = Clock::now();
        calls();
        const Clock::time_point t3 = Clock::now();
        lookupTime += t1 - t0;
        callTime += t3 - t2;
    }
    const double n = static_cast<double>(state.iterations()) * static_cast<double>(addresses.size());
    const double perLookup = std::chrono::duration<double, std::nano>(lookupTime).count() / n;
    const double perCall = std::chrono::duration<double, std::nano>(callTime).count() / n;
    state.counters["ns_per_lookup"] = perLookup;
    state.counters["ns_per_call"] = perCall;
    state.counters["ratio"] = perLookup / perCall;
}
void BM_LookupOverIndirectCallSpread(benchmark::State& state) { lookupOverIndirectCall(state, kSpread); }
void BM_LookupOverIndirectCallText(benchmark::State& state) { lookupOverIndirectCall(state, kText); }
BENCHMARK(BM_LookupOverIndirectCallSpread);
BENCHMARK(BM_LookupOverIndirectCallText);

// A translated function of one instruction that jumps on to the next registered address, as a chain
// of basic blocks reached through the dispatcher.
std::vector<std::uint32_t>* s_chain = nullptr;
std::size_t s_next = 0;

void block(std::uint8_t*, R5900Context* ctx, PS2Runtime* rt)
{
    ps2Step(rt, ctx, ctx->pc);
    s_next = (s_next + 1) % s_chain->size();
    ctx->pc = (*s_chain)[s_next];
}

void BM_DispatchPageTable(benchmark::State& state)
{
    auto runtime = std::make_unique<PS2Runtime>();
    // Translated code runs holding guest execution as a guest context.
    jxo::guest_time::context_id = 1;
    PS2Runtime::GuestExecutionScope scope(runtime.get());
    std::vector<std::uint32_t> addresses;
    registerSpread(*runtime, 0x00100000, &block, addresses);
    s_chain = &addresses;
    s_next = 0;
    R5900Context ctx;
    ctx.pc = addresses[0];
    for (auto _ : state)
        runtime->lookupFunction(ctx.pc)(nullptr, &ctx, runtime.get());
    benchmark::DoNotOptimize(ctx.insnCount);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchPageTable);

// Addresses a game touches: several segments of RDRAM, every 64th byte of a 1 MiB window.
std::vector<std::uint32_t> guestAddresses()
{
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t i = 0; i < 16384; ++i) {
        const std::uint32_t segment = (i & 3) == 0   ? 0x00000000
                                      : (i & 3) == 1 ? 0x20000000
                                      : (i & 3) == 2 ? 0x80000000
                                                     : 0xA0000000;
        addresses.push_back(segment | (0x00400000 + ((i * 64 * 7919) & 0xFFFFF & ~3u)));
    }
    return addresses;
}

void BM_InlineLoad32(benchmark::State& state)
{
    std::vector<std::uint8_t> rdram(0x2000000, 1);
    const std::vector<std::uint32_t> addresses = guestAddresses();
    std::size_t i = 0;
    std::uint32_t sum = 0;
    for (auto _ : state) {
        const std::uint32_t a = addresses[i];
        if (!PS2RuntimeBase::isSpecialAddress(a))
            sum += ps2ReadRdram<std::uint32_t>(rdram.data(), a);
        i = (i + 1) & (addresses.size() - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InlineLoad32);

void BM_InlineStore32(benchmark::State& state)
{
    std::vector<std::uint8_t> rdram(0x2000000, 1);
    const std::vector<std::uint32_t> addresses = guestAddresses();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::uint32_t a = addresses[i];
        if (!PS2RuntimeBase::isSpecialAddress(a))
            ps2WriteRdram<std::uint32_t>(rdram.data(), a, static_cast<std::uint32_t>(i));
        i = (i + 1) & (addresses.size() - 1);
    }
    benchmark::ClobberMemory();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InlineStore32);

void BM_MemoryRead32(benchmark::State& state)
{
    PS2Memory memory;
    memory.initialize(0x2000000);
    const std::vector<std::uint32_t> addresses = guestAddresses();
    std::size_t i = 0;
    std::uint32_t sum = 0;
    for (auto _ : state) {
        sum += memory.read32(addresses[i]);
        i = (i + 1) & (addresses.size() - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemoryRead32);

void BM_MemoryWrite32(benchmark::State& state)
{
    PS2Memory memory;
    memory.initialize(0x2000000);
    const std::vector<std::uint32_t> addresses = guestAddresses();
    std::size_t i = 0;
    for (auto _ : state) {
        memory.write32(addresses[i], static_cast<std::uint32_t>(i));
        i = (i + 1) & (addresses.size() - 1);
    }
    benchmark::ClobberMemory();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemoryWrite32);

} // namespace
