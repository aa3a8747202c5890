// Slots per second of the test corpus through generated whole programs (the lean entry: programs,
// then blocks, then the interpreter), through generated blocks, and through the interpreter alone;
// and generated programs against the interpreter and against the blocks measured side by side. Each
// call starts from the same registers, set outside the timed part.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tests/runtime/vu/vu_corpus.h"
#include "tests/runtime/vu/vu_machine.h"

using namespace vutest;

namespace {

// Whole programs are switched on for the process before any VU call reads the switches; only the
// lean entry looks programs up, so the other two modes are unaffected.
const bool kProgramsSwitchedOn = ::setenv("JXO_VU_PROG", "1", 1) == 0;

enum class Mode { Interpreted, Blocks, Programs };

// One machine per corpus program, set up once, with the registers each call starts from.
struct Corpus {
    Mode mode;
    std::vector<std::unique_ptr<VuMachine>> machines;
    std::vector<VU1State> starts;

    explicit Corpus(Mode m) : mode(m)
    {
        for (const CorpusProgram& p : corpus()) {
            auto vm = std::make_unique<VuMachine>();
            place(vm->code.data(), 0, p.slots);
            corpusSetup(p.seed, vm->vu->state, vm->data.data(), 16384);
            std::fflush(stderr);
            vm->vu->aotEnsure();
            if (mode == Mode::Interpreted)
                vm->vu->aotEnabled = 0;
            starts.push_back(vm->vu->state);
            machines.push_back(std::move(vm));
        }
    }

    // Only the registers start afresh: the programs keep to their own part of data memory, so each
    // call does the same work again. Outside the timed passes: it is the benchmark's work, not the
    // system's.
    void reset()
    {
        for (std::size_t k = 0; k < machines.size(); ++k)
            machines[k]->vu->state = starts[k];
    }

    // Every program once from the registers reset() left; returns the slots run.
    std::uint64_t pass()
    {
        std::uint64_t slots = 0;
        for (std::size_t k = 0; k < machines.size(); ++k) {
            VuMachine& m = *machines[k];
            const std::uint64_t before = m.vu->compiledSlots + m.vu->interpretedSlots;
            if (mode != Mode::Programs
                || !m.vu->aotLean(m.code.data(), 16384, m.data.data(), 16384, m.gs, nullptr, 0, m.itop, 100000, m.top))
                m.execute(0, 100000);
            slots += m.vu->compiledSlots + m.vu->interpretedSlots - before;
        }
        return slots;
    }

    bool programsRan() const
    {
        std::uint64_t programs = 0;
        for (const auto& m : machines)
            programs += m->vu->progInvocations;
        return kProgramsSwitchedOn && programs != 0;
    }
};

using Clock = std::chrono::steady_clock;

// Timed by hand, so that the reset between passes stays out of the figure.
void runCorpus(benchmark::State& state, Mode mode)
{
    Corpus c(mode);
    std::uint64_t slots = 0;
    Clock::duration time{};
    for (auto _ : state) {
        c.reset();
        const Clock::time_point t0 = Clock::now();
        slots += c.pass();
        const Clock::duration pass = Clock::now() - t0;
        time += pass;
        state.SetIterationTime(std::chrono::duration<double>(pass).count());
    }
    if (mode == Mode::Programs && !c.programsRan())
        state.SkipWithError("no whole program ran");
    state.counters["slots/s"] = static_cast<double>(slots) / std::chrono::duration<double>(time).count();
}

// Generated programs against the interpreter or the generated blocks in alternate passes of a few
// microseconds each, so that both see the same state of the host: the ratio of the two rates holds
// from run to run where separate benchmarks, seconds apart, can land in different phases of a shared
// machine. The first pass after a switch finds the caches and branch history filled by the other side
// and runs slower for it, the short pass of the programs by the larger share; so each side runs one
// untimed pass before its timed one, and every timed pass follows one of its own kind, as in the
// separate benchmarks. On a loaded machine a pass that was preempted or shared its core counts in the
// sums; "best ratio" compares the fastest pass of each side, which such passes do not reach.
void programsOver(benchmark::State& state, Mode baseline, const char* baselineName)
{
    Corpus other(baseline);
    Corpus programs(Mode::Programs);
    Clock::duration otherTime{}, programsTime{};
    std::uint64_t otherSlots = 0, programsSlots = 0;
    double otherBest = 0, programsBest = 0; // slots per second of the fastest pass
    for (auto _ : state) {
        other.reset();
        other.pass();
        other.reset();
        const Clock::time_point t0 = Clock::now();
        const std::uint64_t otherPass = other.pass();
        const Clock::time_point t1 = Clock::now();
        programs.reset();
        programs.pass();
        programs.reset();
        const Clock::time_point t2 = Clock::now();
        const std::uint64_t programsPass = programs.pass();
        const Clock::time_point t3 = Clock::now();
        otherSlots += otherPass;
        programsSlots += programsPass;
        otherTime += t1 - t0;
        programsTime += t3 - t2;
        otherBest =
            std::max(otherBest, static_cast<double>(otherPass) / std::chrono::duration<double>(t1 - t0).count());
        programsBest =
            std::max(programsBest, static_cast<double>(programsPass) / std::chrono::duration<double>(t3 - t2).count());
    }
    if (!programs.programsRan()) {
        state.SkipWithError("no whole program ran");
        return;
    }
    const double otherRate = static_cast<double>(otherSlots) / std::chrono::duration<double>(otherTime).count();
    const double programsRate =
        static_cast<double>(programsSlots) / std::chrono::duration<double>(programsTime).count();
    state.counters[baselineName] = otherRate;
    state.counters["programs/s"] = programsRate;
    state.counters["ratio"] = programsRate / otherRate;
    state.counters["best ratio"] = programsBest / otherBest;
}

void BM_CorpusProgramsOverInterpreted(benchmark::State& state)
{
    programsOver(state, Mode::Interpreted, "interpreted/s");
}
void BM_CorpusProgramsOverBlocks(benchmark::State& state) { programsOver(state, Mode::Blocks, "blocks/s"); }

void BM_CorpusInterpreted(benchmark::State& state) { runCorpus(state, Mode::Interpreted); }
void BM_CorpusGeneratedBlocks(benchmark::State& state) { runCorpus(state, Mode::Blocks); }
void BM_CorpusGeneratedPrograms(benchmark::State& state) { runCorpus(state, Mode::Programs); }
BENCHMARK(BM_CorpusInterpreted)->UseManualTime();
BENCHMARK(BM_CorpusGeneratedBlocks)->UseManualTime();
BENCHMARK(BM_CorpusGeneratedPrograms)->UseManualTime();
BENCHMARK(BM_CorpusProgramsOverInterpreted);
BENCHMARK(BM_CorpusProgramsOverBlocks);

} // namespace
