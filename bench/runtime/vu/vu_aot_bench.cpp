// Slots per second of the test corpus through generated whole programs (the lean entry: programs,
// then blocks, then the interpreter), through generated blocks, and through the interpreter alone.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

#include "tests/runtime/vu/vu_corpus.h"
#include "tests/runtime/vu/vu_machine.h"

using namespace vutest;

namespace {

// Whole programs are switched on for the process before any VU call reads the switches; only the
// lean entry looks programs up, so the other two modes are unaffected.
const bool kProgramsSwitchedOn = ::setenv("JXO_VU_PROG", "1", 1) == 0;

enum class Mode { Interpreted, Blocks, Programs };

void runCorpus(benchmark::State& state, Mode mode)
{
    const bool blocks = mode != Mode::Interpreted;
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
            if (mode != Mode::Programs ||
                !m.vu->aotLean(m.code.data(), 16384, m.data.data(), 16384, m.gs, nullptr, 0, m.itop, 100000, m.top))
                m.execute(0, 100000);
            slots += m.vu->compiledSlots + m.vu->interpretedSlots - before;
        }
    }
    if (mode == Mode::Programs) {
        std::uint64_t programs = 0;
        for (const auto& m : machines)
            programs += m->vu->progInvocations;
        if (!kProgramsSwitchedOn || programs == 0)
            state.SkipWithError("no whole program ran");
    }
    state.counters["slots/s"] = benchmark::Counter(static_cast<double>(slots), benchmark::Counter::kIsRate);
}

void BM_CorpusInterpreted(benchmark::State& state) { runCorpus(state, Mode::Interpreted); }
void BM_CorpusGeneratedBlocks(benchmark::State& state) { runCorpus(state, Mode::Blocks); }
void BM_CorpusGeneratedPrograms(benchmark::State& state) { runCorpus(state, Mode::Programs); }
BENCHMARK(BM_CorpusInterpreted);
BENCHMARK(BM_CorpusGeneratedBlocks);
BENCHMARK(BM_CorpusGeneratedPrograms);

} // namespace
