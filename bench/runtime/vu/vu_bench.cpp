// Slots per second of the VU interpreter. The upper path in use follows JXO_VU_FASTPATH (run once as
// is and once with JXO_VU_FASTPATH=0 for the reference path).
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>

#include "tests/runtime/vu/vu_machine.h"

using namespace vutest;

namespace {

// Random upper operations over every listed row, lower halves empty, finite operands.
void fillUpperStream(VuMachine& m, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::pair<bool, unsigned>> rows;
    for (unsigned k = 0; k < 64; ++k)
        if (jxo::vu::detail::kUpper[k].kind != 0)
            rows.emplace_back(false, k);
    for (unsigned k = 0; k < 128; ++k)
        if (jxo::vu::detail::kUpperSpecial[k].kind != 0)
            rows.emplace_back(true, k);
    std::vector<Slot> slots(2048);
    for (Slot& s : slots) {
        const auto [special, index] = rows[rng() % rows.size()];
        std::uint32_t upper = ((rng() % 16) << 21) | ((rng() % 32) << 16) | ((rng() % 32) << 11);
        upper |= special ? (((index >> 2) << 6) | 0x3C | (index & 3)) : (((rng() % 32) << 6) | index);
        s = Slot{0x8000033Cu, upper};
    }
    place(m.code.data(), 0, slots);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    for (unsigned r = 1; r < 32; ++r)
        m.setVf(r, value(rng), value(rng), value(rng), value(rng));
}

const char* upperPathLabel() { return jxo::vu::settings().fastPath ? "fast path" : "reference path"; }

void BM_UpperOnlySlots(benchmark::State& state)
{
    VuMachine m;
    fillUpperStream(m, 7);
    const VU1State start = m.vu->state;
    std::uint64_t slots = 0;
    for (auto _ : state) {
        m.vu->state = start;
        m.execute(0, 2048);
        slots += 2048;
        benchmark::DoNotOptimize(m.vu->state.vf[5]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(slots));
    state.counters["slots/s"] = benchmark::Counter(static_cast<double>(slots), benchmark::Counter::kIsRate);
    state.SetLabel(upperPathLabel());
}
BENCHMARK(BM_UpperOnlySlots);

} // namespace

namespace {
void BM_UniformAddSlots(benchmark::State& state)
{
    VuMachine m;
    std::string text;
    for (int k = 0; k < 2048; ++k)
        text += "add.xyzw vf" + std::to_string(1 + k % 30) + ", vf" + std::to_string(2 + k % 29) + ", vf3\n";
    m.load(text);
    std::uint64_t slots = 0;
    for (auto _ : state) {
        m.execute(0, 2048);
        slots += 2048;
    }
    state.counters["slots/s"] = benchmark::Counter(static_cast<double>(slots), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UniformAddSlots);
} // namespace
