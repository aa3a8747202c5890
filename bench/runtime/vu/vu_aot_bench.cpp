// Slots per second of the test corpus through generated blocks and through the interpreter alone.
#include <benchmark/benchmark.h>
#include <cstdio>

#include "tests/runtime/vu/vu_corpus.h"
#include "tests/runtime/vu/vu_machine.h"

using namespace vutest;

namespace {

void runCorpus(benchmark::State& state, bool blocks)
{
    std::vector<std::unique_ptr<VuMachine>> machines;
    std::vector<VU1State> starts;
    std::vector<std::vector<std::uint8_t>> data;
    for (const CorpusProgram& p : corpus()) {
        auto m = std::make_unique<VuMachine>();
        place(m->code.data(), 0, p.slots);
        corpusSetup(p.seed, m->vu->state, m->data.data(), 16384);
        std::fflush(stderr);
        m->vu->aotEnsure();
        if (!blocks)
            m->vu->aotEnabled = 0;
        starts.push_back(m->vu->state);
        data.push_back(m->data);
        machines.push_back(std::move(m));
    }
    std::uint64_t slots = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < machines.size(); ++k) {
            VuMachine& m = *machines[k];
            // Only the registers start afresh: the programs keep to their own part of data memory, so
            // each call does the same work again.
            m.vu->state = starts[k];
            const std::uint64_t before = m.vu->compiledSlots + m.vu->interpretedSlots;
            m.execute(0, 100000);
            slots += m.vu->compiledSlots + m.vu->interpretedSlots - before;
        }
    }
    state.counters["slots/s"] = benchmark::Counter(static_cast<double>(slots), benchmark::Counter::kIsRate);
}

void BM_CorpusInterpreted(benchmark::State& state) { runCorpus(state, false); }
void BM_CorpusGeneratedBlocks(benchmark::State& state) { runCorpus(state, true); }
BENCHMARK(BM_CorpusInterpreted);
BENCHMARK(BM_CorpusGeneratedBlocks);

} // namespace
