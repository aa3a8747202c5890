// The native car block loop against a reference of the translated loop: random chunks and budgets bit
// for bit, the reasons it takes nothing, the registers it leaves per kind, a synthetic native caller
// on a real guest clock, the verify mode and the exit report.
#include "game/car_engine.h"
#include "game/native_hot.h"
#include "runtime/ps2_path_watch.h"
#include "runtime/ps2_translated_code.h"
#include "tests/game/car_fixture.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/subprocess.h"
#include "common/Fnv1a.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <limits>
#include <cstring>
#include <optional>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace car_fixture;

namespace {

// Size of the scratchpad. Every buffer handed to the engine as one has this length, so
// whole-vector comparisons also catch stray writes far from the records.
constexpr std::uint32_t kSprBytes = 0x4000;

// The counters are process-wide and only grow, so a test reads them before its work and checks the
// difference, never the absolute value.
std::uint64_t stat(unsigned i) { return jxo_car::g_stats[i]; }

// Compares bits, not values: two NaNs with the same bits are equal, while 0.0 and -0.0 differ.
bool sameBytes(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

// The first differing byte of two contexts, for the failure message.
std::string contextDifference(const R5900Context& a, const R5900Context& b)
{
    // The gpr number in the message holds only for offsets below 0x200, the 32 registers of 16
    // bytes at the start of the context. Byte 0x91, for example, is 145 / 16 = gpr 9.
    const auto* x = reinterpret_cast<const std::uint8_t*>(&a);
    const auto* y = reinterpret_cast<const std::uint8_t*>(&b);
    for (std::size_t i = 0; i < sizeof a; ++i)
        if (x[i] != y[i])
            return "context byte " + std::to_string(i) + " (gpr " + std::to_string(i / 16) + ")";
    return "none";
}

// A runtime with the game data and the microprograms, and the switches the engine needs.
struct Engine {
    // The switch set here is a global and stays on after the fixture is gone. The pending
    // expectation is global too, so it is dropped at both ends: one left by an earlier case would
    // be checked against a machine it does not belong to.
    Engine(bool nearEmpty = false) : runtime(quorel::kernel_kit::makeRuntime())
    {
        installGameData(runtime->memory.getRDRAM());
        loadMicroprograms(*runtime, nearEmpty);
        jxo_car::kEnabled = true;
        jxo_car::g_expect.pending = false;
    }
    ~Engine() { jxo_car::g_expect.pending = false; }
    std::unique_ptr<PS2Runtime> runtime;
    std::uint8_t* rdram() { return runtime->memory.getRDRAM(); }
};

// What one call of the engine left, and what the reference left for the same records.
struct Outcome {
    // The reference fills in only the cycles and the end flag here. The other fields start as
    // copies of the inputs, so the caller's originals stay available for checking that nothing
    // changed.
    jxo_car::Result result;
    R5900Context ctx;
    std::vector<std::uint8_t> scratchpad;
    VU1State vu0;
};

// Runs the engine once on copies, with the guest clock at 1000. VU0 state lives in the runtime
// rather than in the arguments, so it is installed before the call and copied out after it. It
// also stays in the runtime, where a later case can pick it up as its start.
Outcome runEngine(Engine& e, const R5900Context& ctx, const std::vector<std::uint8_t>& spr, const VU1State& vu0,
                  std::uint64_t budget, std::uint8_t* scratchpadOverride = nullptr, bool nullScratchpad = false)
{
    Outcome o{{}, ctx, spr, vu0};
    e.runtime->vu0.state = vu0;
    std::uint8_t* p = nullScratchpad ? nullptr : (scratchpadOverride ? scratchpadOverride : o.scratchpad.data());
    o.result = jxo_car::blockLoopRun(e.rdram(), &o.ctx, e.runtime.get(), p, 1000, budget);
    o.vu0 = e.runtime->vu0.state;
    return o;
}

// Replays exactly `records` iterations and does not stop by itself at the end record, so the count
// must come from a plan or from the chunk. The end flag kept is that of the last iteration.
Outcome runReference(Engine& e, const R5900Context& ctx, const std::vector<std::uint8_t>& spr, const VU1State& vu0,
                     std::uint32_t records)
{
    Outcome o{{}, ctx, spr, vu0};
    e.runtime->vu0.state = vu0;
    // The machine holds pointers into the outcome, so the iterations write straight into what is
    // returned.
    const Machine m{e.rdram(), o.scratchpad.data(), &o.ctx, e.runtime.get()};
    for (std::uint32_t i = 0; i < records; ++i) {
        bool end = false;
        o.result.cycles += referenceIteration(m, end);
        o.result.reachesEnd = end;
    }
    o.vu0 = e.runtime->vu0.state;
    return o;
}

TEST(CarEngine, RandomChunksAndBudgetsMatchTheReferenceBitForBit)
{
    // One runtime serves all 600 cases, and VU0 state runs on from case to case, so later cases
    // start from states that earlier microprogram runs left.
    Engine e;
    std::mt19937 rng(20261227);
    // Tallies of what the random cases covered. The minimums at the end of the test fail if the
    // generator drifts and a branch is no longer exercised.
    struct Seen {
        int whole = 0, prefix = 0, window = 0, refused = 0, kind8 = 0;
    } seen;
    ::testing::internal::CaptureStderr(); // the VU0 path's first-run lines
    for (int n = 0; n < 600; ++n) {
        std::vector<std::uint8_t> spr(kSprBytes);
        const Chunk chunk = makeChunk(rng, spr.data(), Layout::Random);
        R5900Context ctx;
        prepareContext(rng, ctx, chunk);
        const VU1State vu0 = e.runtime->vu0.state;
        // All five budgets are computed in every case although one is used, so the random sequence
        // does not depend on which was picked. They cover nothing, a cut at any point, one cycle
        // short of the end, an exact fit and no limit.
        const std::uint64_t budgets[] = {0, std::uniform_int_distribution<std::uint64_t>(1, chunk.cycles)(rng),
                                         chunk.cycles - 1, chunk.cycles, ~std::uint64_t{0}};
        const std::uint64_t budget = budgets[n % 5];
        SCOPED_TRACE(std::string(chunk.layout) + ", case " + std::to_string(n) + ", budget " + std::to_string(budget));

        const std::uint64_t shapeMisses = stat(jxo_car::kShapeMisses);
        const std::uint64_t windowMisses = stat(jxo_car::kWindowMisses);
        const Outcome engine = runEngine(e, ctx, spr, vu0, budget);
        // A chunk the engine must refuse gets an empty plan, so a refusal by shape and a budget
        // too small for the first record share the branch below.
        const ReferencePlan plan =
            chunk.valid ? referencePlan(spr.data(), chunk.recordOffset, budget) : ReferencePlan{};
        // Taking nothing must leave no trace: context and scratchpad stay as they were, and
        // exactly one counter moves by one, the shape counter for an invalid chunk or the window
        // counter for a valid one without room.
        if (!chunk.valid || plan.records == 0) {
            EXPECT_EQ(engine.result.cycles, 0u);
            EXPECT_FALSE(engine.result.reachesEnd);
            EXPECT_TRUE(sameBytes(&engine.ctx, &ctx, sizeof ctx)) << contextDifference(engine.ctx, ctx);
            EXPECT_TRUE(engine.scratchpad == spr);
            EXPECT_EQ(stat(jxo_car::kShapeMisses) - shapeMisses, chunk.valid ? 0u : 1u);
            EXPECT_EQ(stat(jxo_car::kWindowMisses) - windowMisses, chunk.valid ? 1u : 0u);
            ++(chunk.valid ? seen.window : seen.refused);
            continue;
        }
        // Starts from the same saved inputs as the engine. The VU0 state the engine left in the
        // runtime is overwritten first, so the order of the two runs does not matter for it.
        const Outcome reference = runReference(e, ctx, spr, vu0, plan.records);
        ++(plan.reachesEnd ? seen.whole : seen.prefix);
        EXPECT_EQ(engine.result.cycles, plan.cycles);
        // Checking the reference against the plan as well ties the plan's cycle sums to what the
        // iterations really cost. Without it, a wrong plan would look like an engine fault.
        EXPECT_EQ(reference.result.cycles, plan.cycles);
        EXPECT_EQ(engine.result.reachesEnd, plan.reachesEnd);
        EXPECT_TRUE(sameBytes(&engine.ctx, &reference.ctx, sizeof ctx)) << contextDifference(engine.ctx, reference.ctx);
        for (std::uint32_t i = 0; i < kSprBytes; ++i)
            if (engine.scratchpad[i] != reference.scratchpad[i]) {
                ADD_FAILURE() << "scratchpad 0x" << std::hex << i;
                break;
            }
        // VU0 state is compared only when the plan holds vertices; for other plans the test makes
        // no claim about it.
        if (plan.vertices != 0) {
            EXPECT_TRUE(sameBytes(&engine.vu0, &reference.vu0, sizeof(VU1State))) << "VU0 state";
        }
        // Stops at the first failing case, so its trace is not buried under hundreds of follow-on
        // failures.
        if (HasFailure())
            break;
        // Walks the records taken to count those of kind 8. A record is a 16-byte header, with the
        // count in the low 15 bits of its first halfword and the kind in byte 15, then the
        // payload, rounded up to 16 bytes. Kind 1 with 2 vertices takes 16 + 20 = 36 bytes, so the
        // next record lies 48 further on. Kinds above 16 have no payload.
        for (std::uint32_t r = chunk.recordOffset, i = 0; i < plan.records; ++i) {
            seen.kind8 += spr[r + 15] == 8;
            const std::uint32_t count = (spr[r] | (spr[r + 1] << 8)) & 0x7FFF;
            const std::uint32_t kind = spr[r + 15];
            const std::uint32_t sizes[17] = {16, 10, 16, 14, 16, 18, 16, 18, 16, 16, 10, 10, 10, 10, 10, 10, 10};
            r = (r + 16 + (kind <= 16 ? sizes[kind] * count : 0) + 15) & ~15u;
        }
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_GT(seen.whole, 100);
    EXPECT_GT(seen.prefix, 100);
    EXPECT_GT(seen.window, 10);
    EXPECT_GT(seen.refused, 50);
    EXPECT_GT(seen.kind8, 20) << "kind 8's product is the float work the rounding guard covers";
}

// Layouts at the edges of what the engine takes.
TEST(CarEngine, LayoutsAtTheEdges)
{
    Engine e;
    std::mt19937 rng(7);
    struct Case {
        Layout layout;
        bool taken;
    };
    ::testing::internal::CaptureStderr();
    // Each layout is paired with whether the engine must take it. Five random chunks per layout
    // keep a pass from resting on one lucky arrangement.
    for (const Case& c :
         {Case{Layout::LookAheadEdge, true}, Case{Layout::LookAheadPast, false}, Case{Layout::MaxRecords, true},
          Case{Layout::TooManyRecords, false}, Case{Layout::NoEnd, false}, Case{Layout::ZeroCount, false},
          Case{Layout::OverlapAfter, false}, Case{Layout::OverlapBefore, false}, Case{Layout::OutputBefore, true}}) {
        for (int n = 0; n < 5; ++n) {
            std::vector<std::uint8_t> spr(kSprBytes);
            const Chunk chunk = makeChunk(rng, spr.data(), c.layout);
            SCOPED_TRACE(chunk.layout);
            R5900Context ctx;
            prepareContext(rng, ctx, chunk);
            // With no limit on the budget, a result of 0 cycles can only come from the layout and
            // not from a missing window.
            const Outcome engine = runEngine(e, ctx, spr, e.runtime->vu0.state, ~std::uint64_t{0});
            EXPECT_EQ(engine.result.cycles, c.taken ? chunk.cycles : 0u);
            EXPECT_EQ(engine.result.reachesEnd, c.taken);
            if (c.taken) {
                const Outcome reference = runReference(e, ctx, spr, engine.vu0, chunk.records);
                EXPECT_TRUE(sameBytes(&engine.ctx, &reference.ctx, sizeof ctx))
                    << contextDifference(engine.ctx, reference.ctx);
                EXPECT_TRUE(engine.scratchpad == reference.scratchpad);
            }
        }
    }
    ::testing::internal::GetCapturedStderr();
}

// A chunk written by hand: kind 1 with 2 vertices (101 cycles), kind 0 with one quadword (42), kind 6
// with one vertex (111) and an end record of kind 200 (19).
struct HandChunk {
    std::vector<std::uint8_t> spr = std::vector<std::uint8_t>(kSprBytes);
    R5900Context ctx;
    // Records begin at 0x100 and output at 0x800, so the two areas of this small chunk stay well
    // apart.
    static constexpr std::uint32_t kRecords = 0x100;
    static constexpr std::uint32_t kOutput = 0x800;
    // Summed per record because the tests use the partial sums: 101 after one record, 143 after
    // two and 254 after three, with the end record completing 273.
    static constexpr std::uint64_t kCycles = 101 + 42 + 111 + 19;
    HandChunk()
    {
        // The fixed seed makes every HandChunk identical, so expected numbers hold across tests.
        // The random fill also gives the bytes around the records known non-trivial contents, in
        // which a stray write would show.
        std::mt19937 rng(3);
        for (std::uint8_t& b : spr)
            b = static_cast<std::uint8_t>(rng());
        std::uint32_t at = kRecords;
        // Each triple is kind, count and payload bytes. With the rounding to 16 the headers land
        // at 0x100, 0x130, 0x150 and 0x170: the first takes 16 + 20 = 36 bytes and so moves on by
        // 48.
        for (const auto [kind, count, payload] :
             {std::array<std::uint32_t, 3>{1, 2, 20}, {0, 1, 16}, {6, 1, 16}, {200, 0, 0}}) {
            spr[at] = static_cast<std::uint8_t>(count);
            // The top bit of the count halfword marks the end record. The count of 0 beside it is
            // accepted there, since the chunk as a whole is taken.
            spr[at + 1] = kind == 200 ? 0x80 : 0;
            spr[at + 15] = static_cast<std::uint8_t>(kind);
            at = (at + 16 + payload + 15) & ~15u;
        }
        Chunk c;
        c.recordOffset = kRecords;
        c.outputOffset = kOutput;
        prepareContext(rng, ctx, c);
    }
};

TEST(CarEngine, WhatTakesNothingAndWhy)
{
    // Names the counter that has to move: none for a chunk taken, the shape counter or the window
    // counter otherwise.
    enum Outcome_ { kTaken, kShape, kWindow };
    struct Case {
        const char* label;
        std::function<void(Engine&, HandChunk&)> change;
        std::uint64_t budget;
        Outcome_ outcome;
        std::uint64_t cycles;
        bool nullScratchpad = false;
    };
    // Sets the low half of a register to a sign-extended 32-bit value, as the R5900 holds 32-bit
    // results: 0x80001000 becomes 0xFFFFFFFF80001000. A zero-extended value would test a register
    // state that 32-bit code does not produce.
    const auto reg = [](unsigned r, std::uint32_t v) {
        return [r, v](Engine&, HandChunk& h) {
            h.ctx.gpr[r].low = static_cast<std::uint64_t>(static_cast<std::int32_t>(v));
        };
    };
    // Flips one bit in the kind's entry of the handler table in guest memory, four bytes per kind,
    // so for kind 6 the word at 0x31E948 changes. The damage ends with the case, as each case has
    // its own runtime.
    const auto handler = [](std::uint32_t kind) {
        return [kind](Engine& e, HandChunk&) { e.rdram()[0x31E930 + 4 * kind] ^= 4; };
    };
    // A refusal by shape is given an unlimited budget, so that the window cannot be its cause. Of
    // the prefixes, 143 is exactly 101 + 42 and takes two records, while 100 is one short of the
    // first. Register 13 is the record pointer and register 6 the output pointer. Kind 3 does not
    // occur in the chunk, so changing its handler must not matter.
    const std::vector<Case> cases = {
        {"the whole chunk", {}, HandChunk::kCycles, kTaken, HandChunk::kCycles},
        {"budget 0", {}, 0, kWindow, 0},
        {"a budget below the first record", {}, 100, kWindow, 0},
        {"a prefix of two records", {}, 143, kTaken, 143},
        {"a prefix never holds the end record", {}, HandChunk::kCycles - 1, kTaken, 101 + 42 + 111},
        {"a changed handler of a used kind", handler(6), ~0ull, kShape, 0},
        {"a changed handler of an unused kind", handler(3), ~0ull, kTaken, HandChunk::kCycles},
        {"output past 0x3FF0", reg(6, 0x70003F00), ~0ull, kShape, 0},
        {"record offset below 64", reg(13, 0x70000030), ~0ull, kShape, 0},
        {"output offset not a multiple of 16", reg(6, 0x70000808), ~0ull, kShape, 0},
        {"output offset outside the scratchpad", reg(6, 0x70004000), ~0ull, kShape, 0},
        {"s0 not the scratchpad", reg(16, 0x70000010), ~0ull, kShape, 0},
        {"s3 with bit 31", reg(19, 0x80001000), ~0ull, kShape, 0},
        {"t6 with bit 30", reg(14, 0x40001000), ~0ull, kShape, 0},
        {"an armed path watch", [](Engine&, HandChunk&) { g_ps2PathWatchArmed = true; }, ~0ull, kShape, 0},
        {"the scratchpad fast path off", [](Engine&, HandChunk&) { jxo_native::kSprFast = false; }, ~0ull, kShape, 0},
        {"no scratchpad", {}, ~0ull, kShape, 0, true},
    };
    // Both switches are globals that some cases change. They are saved here and put back right
    // after each engine call, so that later tests see what the process started with.
    const bool watch = g_ps2PathWatchArmed;
    const bool sprFast = jxo_native::kSprFast;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Engine e;
        HandChunk h;
        // Forced to the values under which the engine may run, before the case's own change.
        // Otherwise a setting of the process could cause the refusal the case expects for another
        // reason.
        g_ps2PathWatchArmed = false;
        jxo_native::kSprFast = true;
        if (c.change)
            c.change(e, h);
        const std::uint64_t shapeMisses = stat(jxo_car::kShapeMisses);
        const std::uint64_t windowMisses = stat(jxo_car::kWindowMisses);
        const Outcome o = runEngine(e, h.ctx, h.spr, e.runtime->vu0.state, c.budget, nullptr, c.nullScratchpad);
        g_ps2PathWatchArmed = watch;
        jxo_native::kSprFast = sprFast;
        EXPECT_EQ(o.result.cycles, c.cycles);
        // The end is reached exactly when the whole chunk was paid for; the longest prefix stops
        // at 254 of 273 cycles.
        EXPECT_EQ(o.result.reachesEnd, c.cycles == HandChunk::kCycles);
        EXPECT_EQ(stat(jxo_car::kShapeMisses) - shapeMisses, c.outcome == kShape ? 1u : 0u);
        EXPECT_EQ(stat(jxo_car::kWindowMisses) - windowMisses, c.outcome == kWindow ? 1u : 0u);
        if (c.outcome != kTaken) {
            EXPECT_TRUE(sameBytes(&o.ctx, &h.ctx, sizeof h.ctx)) << contextDifference(o.ctx, h.ctx);
            EXPECT_TRUE(o.scratchpad == h.spr);
        }
    }
}

// One record of each kind with two vertices: HI and LO are written by kinds 6 to 9 only, and the t3
// that kinds 1 to 3 load (and the constant of kinds 10 to 16) is what the next vertex's S0 carries.
TEST(CarEngine, RegistersEachKindLeaves)
{
    Engine e;
    ::testing::internal::CaptureStderr();
    // Kinds 0 and 17 lie on either side of the kinds that stage vertices and check that their
    // neighbours' register writes do not leak into them.
    for (std::uint32_t kind = 0; kind <= 17; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        std::vector<std::uint8_t> spr(kSprBytes);
        std::mt19937 rng(kind);
        for (std::uint8_t& b : spr)
            b = static_cast<std::uint8_t>(rng());
        // The single record has count 2 and the end bit, so it is a complete chunk by itself and
        // the state left is that of this kind alone.
        constexpr std::uint32_t kAt = 0x200;
        spr[kAt] = 2;
        spr[kAt + 1] = 0x80;
        spr[kAt + 15] = static_cast<std::uint8_t>(kind);
        Chunk c;
        c.recordOffset = kAt;
        c.outputOffset = 0x1000;
        R5900Context ctx;
        prepareContext(rng, ctx, c);
        // The w word of S0, at scratchpad bytes 12 to 15, is saved before the run, since kinds
        // without staging must leave it alone.
        const std::uint32_t stagedW =
            static_cast<std::uint32_t>(spr[12] | (spr[13] << 8) | (spr[14] << 16) | (spr[15] << 24));
        const Outcome o = runEngine(e, ctx, spr, e.runtime->vu0.state, ~0ull);
        // If the engine took nothing, the checks for untouched registers would pass without
        // proving anything, so the test stops here.
        ASSERT_NE(o.result.cycles, 0u);
        const bool twoPackets = kind >= 6 && kind <= 9;
        EXPECT_EQ(o.ctx.hi, twoPackets ? 0 : ctx.hi);
        EXPECT_EQ(o.ctx.lo, twoPackets ? 96 : ctx.lo);
        std::uint32_t s0w;
        std::memcpy(&s0w, o.scratchpad.data() + 12, 4);
        // S0 of the look-ahead after the second vertex carries t3 as the second vertex left it.
        const std::uint32_t second = kAt + 16 + (kind == 1 ? 10 : kind == 2 ? 16 : 14);
        if (kind == 1 || kind == 3)
            EXPECT_EQ(s0w, spr[second + 9]);
        else if (kind == 2)
            EXPECT_EQ(s0w, spr[second + 15]);
        else if (kind >= 10 && kind <= 16)
            EXPECT_EQ(s0w, 0x3F800000u + kind) << "the kind's constant";
        else if (kind >= 4 && kind <= 9)
            EXPECT_EQ(s0w, static_cast<std::uint32_t>(ctx.gpr[11].low));
        else
            EXPECT_EQ(s0w, stagedW) << "no staging";
        if (kind >= 10 && kind <= 16)
            EXPECT_TRUE(sameBytes(&o.ctx.gpr[11], e.rdram() + 0x1DE64A0 + 16 * kind, 16)) << "t3 = the kind's constant";
        else
            EXPECT_EQ(o.ctx.gpr[11].high, ctx.gpr[11].high) << "t3 keeps its upper half";
        // A copy of VF31 replaces all 128 bits of t0, while loading the kind number touches only
        // the low 64. Checking the upper half tells the two apart.
        if (kind >= 1 && kind <= 16)
            EXPECT_TRUE(sameBytes(&o.ctx.gpr[8], o.ctx.vu0Vf[31], 16)) << "t0 = VF31";
        else
            EXPECT_EQ(o.ctx.gpr[8].high, ctx.gpr[8].high) << "t0 = kind keeps the upper half";
    }
    ::testing::internal::GetCapturedStderr();
}

// Kind 8 sets VF5.w to VF0.w x VF5.x before its vertices: toward zero, and with the EE float clamp
// (when on) non-finite operands count as the largest finite float of their sign.
TEST(CarEngine, KindEightScalesVf5W)
{
    constexpr float kMax = std::numeric_limits<float>::max();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float vf0w, vf5x, clamped, unclamped;
    };
    // In the last case the exact product lies halfway between two floats, 0x1.800002p0 and
    // 0x1.800004p0. Round to nearest, ties to even, would give the second; rounding toward zero
    // gives the first, with or without the clamp.
    const Case cases[] = {
        {1.5f, kInf, kMax, kInf},
        {-kInf, 2.0f, -kMax, -kInf},
        {1.5f, 0x1.000002p0f, 0x1.800002p0f, 0x1.800002p0f}, // 1.5 + 1.5 ulp: nearest would go up
    };
    Engine e(true); // microprograms that leave VF5 alone
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.vf0w) + " x " + std::to_string(c.vf5x));
        std::vector<std::uint8_t> spr(kSprBytes);
        constexpr std::uint32_t kAt = 0x200;
        spr[kAt] = 1;
        spr[kAt + 1] = 0x80;
        spr[kAt + 15] = 8;
        Chunk chunk;
        chunk.recordOffset = kAt;
        chunk.outputOffset = 0x1000;
        std::mt19937 rng(8);
        R5900Context ctx;
        prepareContext(rng, ctx, chunk);
        // Set after prepareContext, which fills the context. VF0.w normally reads 1, so another
        // value is put there to show that it really enters the product.
        ctx.vu0Vf[0][3] = c.vf0w;
        ctx.vu0Vf[5][0] = c.vf5x;
        const Outcome o = runEngine(e, ctx, spr, e.runtime->vu0.state, ~0ull);
        ASSERT_NE(o.result.cycles, 0u);
        // The clamp is a setting of the process and is followed rather than forced, so the test
        // holds in either configuration.
        const float expected = g_ps2EeFpClamp ? c.clamped : c.unclamped;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(o.ctx.vu0Vf[5][3]), std::bit_cast<std::uint32_t>(expected));
    }
    ::testing::internal::GetCapturedStderr();
}

// Chunks through the synthetic native function at 0x222EB8 on a runtime's guest clock, with the
// engine and without it: the same machine, cycle for cycle.
struct ClockRun {
    // The guest clock at the end of the run.
    std::uint64_t cycles = 0;
    // The time at which the runtime's lazy clock pointer points, or 0 when there is no such
    // pointer.
    std::uint64_t published = 0;
    // How often the lazy deadline was armed during the run, which shows that chunks really crossed
    // deadlines.
    std::uint64_t arms = 0;
    R5900Context ctx;
    std::vector<std::uint8_t> scratchpad;
    VU1State vu0;
    // After each chunk: the context, scratchpad, VU0 state and guest cycles, hashed.
    std::vector<std::uint64_t> afterChunk;
};

// Takes the previous hash as its start value, so several memory areas chain into one hash.
std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t n) { return Fnv1a::Hash64(data, n, h); }

// Drives both modes from the same seed, so they get the same chunks as long as their machines
// agree. The records are built in the runtime's own scratchpad and state carries on from chunk to
// chunk, so an early error spreads instead of vanishing.
ClockRun runChunks(bool engine, int chunks, std::uint32_t seed)
{
    Engine e;
    quorel::kernel_kit::GuestHold hold(*e.runtime);
    std::mt19937 rng(seed);
    std::uint8_t* spr = e.runtime->memory.getScratchpad();
    ClockRun r;
    Chunk chunk = makeChunk(rng, spr, Layout::OutputAfter);
    prepareContext(rng, r.ctx, chunk);
    const std::uint64_t arms = e.runtime->gate3LazyArms;
    for (int n = 0; n < chunks; ++n) {
        if (n != 0) {
            // A new chunk, and only the loop's pointers set again.
            std::vector<std::uint8_t> keep(spr, spr + 64);
            // Half the chunks have their output after the records, four in ten before them, and
            // one in ten has too many records. The engine refuses the last sort, so a native run
            // also has to hand over to the translated loop and back.
            const int p = static_cast<int>(rng() % 10);
            chunk = makeChunk(rng, spr,
                              p < 5   ? Layout::OutputAfter
                              : p < 9 ? Layout::OutputBefore
                                      : Layout::TooManyRecords);
            // The first 64 bytes, where S0 is staged, are put back after the new chunk is written,
            // so what the previous chunk left there still counts.
            std::memcpy(spr, keep.data(), 64);
            r.ctx.gpr[13].low = static_cast<std::uint64_t>(static_cast<std::int32_t>(kSpr + chunk.recordOffset));
            r.ctx.gpr[6].low = static_cast<std::uint64_t>(static_cast<std::int32_t>(kSpr + chunk.outputOffset));
        }
        // Both modes enter through the same caller and differ only in this flag, so whatever the
        // caller does itself is common to the two runs.
        rowZero(e.rdram(), &r.ctx, e.runtime.get(), engine);
        std::uint64_t h = fnv(Fnv1a::kOffset64, &r.ctx, sizeof r.ctx);
        h = fnv(h, spr, kSprBytes);
        h = fnv(h, &e.runtime->vu0.state, sizeof(VU1State));
        // The clock is part of the hash, so a chunk with the right data but the wrong cost is also
        // caught, at the chunk where it happens.
        h = fnv(h, &e.runtime->virtualCycles, sizeof e.runtime->virtualCycles);
        r.afterChunk.push_back(h);
    }
    r.cycles = e.runtime->virtualCycles;
    r.published = e.runtime->lazy.now ? *e.runtime->lazy.now : 0;
    r.arms = e.runtime->gate3LazyArms - arms;
    r.scratchpad.assign(spr, spr + kSprBytes);
    r.vu0 = e.runtime->vu0.state;
    return r;
}

// Finds the first chunk after which the hashes differ, then compares the final states in detail.
// State carries over, so later hashes would only repeat the first difference.
void expectSameMachine(const ClockRun& a, const ClockRun& b)
{
    ASSERT_EQ(a.afterChunk.size(), b.afterChunk.size());
    for (std::size_t i = 0; i < a.afterChunk.size(); ++i)
        if (a.afterChunk[i] != b.afterChunk[i]) {
            ADD_FAILURE() << "the machines part after chunk " << i;
            break;
        }
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.ctx.insnCount, b.ctx.insnCount);
    EXPECT_EQ(a.published, b.published);
    EXPECT_TRUE(sameBytes(&a.ctx, &b.ctx, sizeof a.ctx)) << contextDifference(a.ctx, b.ctx);
    EXPECT_TRUE(a.scratchpad == b.scratchpad);
    EXPECT_TRUE(sameBytes(&a.vu0, &b.vu0, sizeof(VU1State)));
}

TEST(CarEngineCaller, TheNativeCallerWithTheEngineLeavesWhatTheTranslatedLoopLeaves)
{
    const std::uint64_t runs = stat(jxo_car::kBlockRuns);
    const std::uint64_t ends = stat(jxo_car::kChunkEnds);
    const std::uint64_t misses = stat(jxo_car::kShapeMisses);
    const ClockRun native = runChunks(true, 150, 11);
    // A block run that is not a chunk end means the engine stopped at a deadline. Without a few of
    // these, resuming in the middle of a chunk would go untested.
    EXPECT_GT(stat(jxo_car::kBlockRuns) - runs, 3u) << "deadlines cut chunks";
    EXPECT_GT(stat(jxo_car::kChunkEnds) - ends, 50u);
    EXPECT_GT(stat(jxo_car::kShapeMisses) - misses, 3u);
    const ClockRun translated = runChunks(false, 150, 11);
    EXPECT_GT(translated.arms, 3u) << "the chunks cross deadlines";
    expectSameMachine(native, translated);
}

TEST(CarVerify, ACorrectEngineMatchesTheTranslatedLoopEveryTime)
{
    const std::uint64_t comparisons = stat(jxo_car::kComparisons);
    const std::uint64_t mismatches = stat(jxo_car::kMismatches);
    const std::uint64_t blocks = stat(jxo_car::kBlocks);
    // The plain run comes first, while verification is off, and gives the machine that the
    // verified run must reproduce.
    const ClockRun translated = runChunks(false, 60, 5);
    jxo_car::kVerify = true;
    const ClockRun verified = runChunks(true, 60, 5);
    jxo_car::kVerify = false;
    EXPECT_GT(stat(jxo_car::kComparisons) - comparisons, 40u);
    EXPECT_EQ(stat(jxo_car::kMismatches), mismatches);
    // Under verification the engine only predicts and the translated loop does the work, so the
    // counter of blocks taken must stand still although comparisons are made.
    EXPECT_EQ(stat(jxo_car::kBlocks), blocks) << "verify runs nothing for real";
    expectSameMachine(verified, translated);
}

// A verification taken by hand: the engine's snapshot at the loop head, the translated loop's records
// for real, then the chunk end.
struct Verification {
    Engine e;
    HandChunk h;
    std::uint8_t* spr = nullptr;
    // Points into the two members above and into the runtime's scratchpad, so a Verification must
    // stay where it was built.
    Machine m;
    explicit Verification(std::uint64_t budget)
    {
        jxo_car::kVerify = true;
        spr = e.runtime->memory.getScratchpad();
        std::memcpy(spr, h.spr.data(), kSprBytes);
        m = Machine{e.rdram(), spr, &h.ctx, e.runtime.get()};
        // The clock starts at 5000, and the checks later add the cycles of the records run. The
        // call must return 0 cycles: any more would make the caller skip work that has not been
        // done.
        const jxo_car::Result r = jxo_car::blockLoopRun(e.rdram(), &h.ctx, e.runtime.get(), spr, 5000, budget);
        EXPECT_EQ(r.cycles, 0u) << "verify leaves the work to the translated loop";
        EXPECT_TRUE(jxo_car::g_expect.pending);
    }
    ~Verification() { jxo_car::kVerify = false; }
    // Advances the real machine by n records and returns their cost, which the caller needs for
    // the clock at the next check.
    std::uint64_t records(int n)
    {
        std::uint64_t cycles = 0;
        for (int i = 0; i < n; ++i) {
            bool end = false;
            cycles += referenceIteration(m, end);
        }
        return cycles;
    }
};

// An engine perturbed in one part of what it left: the mismatch line names that part alone, with its
// first differing byte (generated: what the translated loop left; native: what the engine left).
TEST(CarVerify, AnEnginePerturbedInOnePartGivesTheMismatchLine)
{
    struct Case {
        const char* label;
        // Perturbs the expectation, returns the part's detail line for the translated loop's byte.
        std::function<std::string(Verification&)> perturb;
        const char* equal; // ctx, vu0, scratchpad, clock
        std::uint64_t nativeClock;
    };
    // Damages the stored expectation, not the machine, and builds the line the report should
    // print. It must run after the records, because it reads the byte the translated loop left.
    const auto flip = [](std::uint8_t* expected, const std::uint8_t* generated, std::size_t at, std::uint8_t bit,
                         const char* format) {
        expected[at] ^= bit;
        char line[128];
        std::snprintf(line, sizeof line, format, at, generated[at], expected[at]);
        return std::string(line);
    };
    const std::vector<Case> cases = {
        {"t1",
         [&](Verification& v) {
             // Offset 0x91 is 16 x 9 + 1, the second byte of gpr 9, which is t1.
             return flip(reinterpret_cast<std::uint8_t*>(&jxo_car::g_expect.context),
                         reinterpret_cast<const std::uint8_t*>(&v.h.ctx), 0x91, 1,
                         "[kv4-car]   context byte 0x%zx (gpr 9 if < 0x200): generated %02x native %02x\n");
         },
         "ctx=0 vu0=1 scratchpad=1 clock=1", 5000 + HandChunk::kCycles},
        {"VF12.x",
         [&](Verification& v) {
             // Offset 16 x 12 + 1 = 0xC1 is the second byte of VF12, inside its x lane.
             return flip(reinterpret_cast<std::uint8_t*>(&jxo_car::g_expect.vu0),
                         reinterpret_cast<const std::uint8_t*>(&v.e.runtime->vu0.state), 16 * 12 + 1, 0x10,
                         "[kv4-car]   VU0 state byte 0x%zx: generated %02x native %02x\n");
         },
         "ctx=1 vu0=0 scratchpad=1 clock=1", 5000 + HandChunk::kCycles},
        {"an output byte",
         [&](Verification& v) {
             return flip(jxo_car::g_expect.scratchpad, v.spr, HandChunk::kOutput + 0x23, 0x80,
                         "[kv4-car]   scratchpad 0x%zx: generated %02x native %02x\n");
         },
         "ctx=1 vu0=1 scratchpad=0 clock=1", 5000 + HandChunk::kCycles},
        {"the clock",
         [](Verification&) {
             // The clock has no detail line, as the headline already prints both values: 5274
             // native against 5273 generated.
             ++jxo_car::g_expect.clock;
             return std::string();
         },
         "ctx=1 vu0=1 scratchpad=1 clock=0", 5000 + HandChunk::kCycles + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Verification v(~0ull);
        EXPECT_EQ(jxo_car::g_expect.blocksLeft, 0u) << "the plan reaches the end";
        EXPECT_EQ(jxo_car::g_expect.clock, 5000 + HandChunk::kCycles);
        EXPECT_TRUE(jxo_car::g_expect.compareVu0);
        // All four records, the end record included. The expectation describes the machine after
        // the whole chunk and can be compared only there.
        const std::uint64_t cycles = v.records(4);
        ASSERT_EQ(cycles, HandChunk::kCycles);
        const std::string detail = c.perturb(v);
        // Mismatches are numbered across the whole process, so the expected number follows from
        // the counter and not from the case.
        const std::uint64_t n = stat(jxo_car::kMismatches) + 1;
        ::testing::internal::CaptureStderr();
        jxo_car::blockLoopCheckPending(&v.h.ctx, v.e.runtime.get(), v.spr, 5000 + cycles);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kv4-car] VERIFY MISMATCH #" + std::to_string(n) + " "
                                                                + c.equal + " (native " + std::to_string(c.nativeClock)
                                                                + ", generated " + std::to_string(5000 + cycles) + ")\n"
                                                                + detail);
        EXPECT_EQ(stat(jxo_car::kMismatches), n);
        EXPECT_FALSE(jxo_car::g_expect.pending);
    }
}

TEST(CarVerify, AChunkThatEndsEarlyAndNothingNewWhilePending)
{
    Verification v(HandChunk::kCycles - 1); // all but the end record: three blocks
    // The budget of 272 leaves out the end record's 19 cycles, so the plan covers three blocks and
    // would be compared after the third.
    EXPECT_EQ(jxo_car::g_expect.blocksLeft, 3u);
    const std::uint64_t expectedClock = jxo_car::g_expect.clock;
    const std::uint64_t cycles = v.records(1);
    // The next loop head: one block fewer to go, and no new plan while one is pending.
    const jxo_car::Result r =
        jxo_car::blockLoopRun(v.e.rdram(), &v.h.ctx, v.e.runtime.get(), v.spr, 5000 + cycles, ~0ull);
    EXPECT_EQ(r.cycles, 0u);
    EXPECT_EQ(jxo_car::g_expect.blocksLeft, 2u);
    // An unlimited budget would have allowed a plan for the rest of the chunk, with a later clock.
    // The unchanged clock shows that the first plan was kept.
    EXPECT_EQ(jxo_car::g_expect.clock, expectedClock);
    const std::uint64_t n = stat(jxo_car::kMismatches) + 1;
    ::testing::internal::CaptureStderr();
    // The chunk is declared over with two blocks still to go. There is no common point at which to
    // compare states, so the early end itself is reported and the plan dropped.
    jxo_car::blockLoopCheckPending(&v.h.ctx, v.e.runtime.get(), v.spr, 5000 + cycles);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kv4-car] VERIFY MISMATCH #" + std::to_string(n)
                                                            + ": chunk ended 2 blocks before the native run's end\n");
    EXPECT_FALSE(jxo_car::g_expect.pending);
}

// In a child: the engine takes the hand chunk whole, a prefix of it, nothing for want of a window and
// nothing for its shape; with verify, the first two are compared instead.
TEST(CarChild, DISABLED_Report)
{
    Engine e;
    jxo_native::registerAll(*e.runtime, nullptr, 0);
    std::uint8_t* spr = e.runtime->memory.getScratchpad();
    // In order: the whole chunk (4 blocks, 3 vertices), the first two records (2 blocks, 2
    // vertices), too little for the first record, and a refusal by shape. These sums are the
    // blocks=6 and vertices=5 of the report.
    for (const std::uint64_t budget : {~0ull, 143ull, 50ull, 1ull}) {
        HandChunk h;
        std::memcpy(spr, h.spr.data(), kSprBytes);
        // The budget of 1 only marks this case: a zero s0 is not the scratchpad address, so the
        // shape is refused before the budget counts.
        if (budget == 1)
            h.ctx.gpr[16].low = 0;
        const Machine m{e.rdram(), spr, &h.ctx, e.runtime.get()};
        const jxo_car::Result r = jxo_car::blockLoopRun(e.rdram(), &h.ctx, e.runtime.get(), spr, 0, budget);
        if (!jxo_car::g_expect.pending)
            continue;
        std::uint64_t clock = r.cycles;
        bool end = false;
        // Only with verification is there still work here: the translated records run to the chunk
        // end, and the engine is called at each loop head between them, as the real loop does. The
        // budget of 0 keeps those calls from starting a new plan.
        while (!end) {
            clock += referenceIteration(m, end);
            if (!end)
                jxo_car::blockLoopRun(e.rdram(), &h.ctx, e.runtime.get(), spr, clock, 0);
        }
        jxo_car::blockLoopCheckPending(&h.ctx, e.runtime.get(), spr, clock);
    }
}

TEST(CarReport, TheBuilderLinesWithAndWithoutVerify)
{
    struct Case {
        std::optional<std::string> verify;
        const char* line;
    };
    // With verification the window count is 7: three loop heads with budget 0 in each of the two
    // compared chunks, plus the budget of 50. Nothing is taken for real, so the counts of work
    // stay 0.
    for (const Case& c :
         {Case{std::nullopt, "[kv4-car] builder: native chunk ends=1 block runs=1 blocks=6 vertices=5, nothing taken: "
                             "window=1 shape=1\n"},
          Case{"1", "[kv4-car] builder: native chunk ends=0 block runs=0 blocks=0 vertices=0, nothing taken: window=7 "
                    "shape=1 verify: comparisons=2 mismatches=0\n"}}) {
        quorel::testing::ProcessOptions options;
        options.env = {{"JXO_KV4_NATIVE_BUILDER_VERIFY", c.verify}};
        // Runs this same test binary again, so the child's counters start at zero and the exact
        // figures hold. The environment setting also applies from the child's start. The child
        // test is disabled by name, so an ordinary run skips it.
        const auto result = quorel::testing::runProcess(
            "/proc/self/exe", {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=CarChild.DISABLED_Report"},
            options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_THAT(result.err, testing::HasSubstr(c.line));
        // The next report line must follow directly, which shows that nothing is printed after the
        // builder line, such as verify figures when verification is off. The plain check before it
        // tells a wrong line from a wrong order.
        EXPECT_THAT(result.err, testing::HasSubstr(std::string(c.line)
                                                   + "[gate4-lazy] plain bus accesses (VU0 memory, "
                                                     "scratchpad DMA): "));
        EXPECT_THAT(result.err, testing::Not(testing::HasSubstr("MISMATCH")));
    }
}

} // namespace
