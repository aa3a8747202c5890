// The checkpoint: the inline fast path of the lazy window, the quick temporal case against the full
// temporal step (same events at the same cycles), what keeps the quiet snapshot unarmed, and the
// scheduler checkpoint with its cache.
#include "guest_threads.h"
#include "runtime/ps2_gate3_diag.h"
#include "runtime/hardware/ps2_ee_registers.h"
#include "runtime/ps2_runtime.h"

#include "tests/support/runtime_time_step.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using jxo::guest_time::EventKind;
using jxo::guest_time::TemporalOwner;
using quorel::testing::GuestThreads;

namespace {

class Checkpoint : public ::testing::Test {
protected:
    void SetUp() override
    {
        jxo::guest_time::context_id = 1;
        ASSERT_TRUE(runtime.memory.initialize(0x2000000));
        runtime.temporalOwner = std::make_unique<TemporalOwner>(jxo::guest_time::TemporalProfile{});
        runtime.gate3Seams.hardware = &quorel::testing::stepGuestTime;
        // These cases are about the slow path; the lazy window would take their checkpoints.
        runtime.lazySwitches.checkpoint = false;
        runtime.enterGuestExecution();
    }
    void TearDown() override
    {
        runtime.leaveGuestExecution();
        jxo::guest_time::context_id = 0;
    }

    // A translated loop of n instructions, in the calling scheme: pc, checkpoint, one cycle each.
    void translatedLoop(std::uint32_t n, const std::function<void(std::uint32_t)>& beforeEach = {})
    {
        for (std::uint32_t i = 0; i < n; ++i) {
            if (beforeEach)
                beforeEach(i);
            ps2Step(&runtime, &context, 0x100000 + 4 * (i % 16));
        }
    }

    PS2Runtime runtime;
    R5900Context context;
    // Every slow path takes the quick case or the full temporal step.
    std::uint64_t slowPaths() const { return runtime.gate3Quiet.quickCount + runtime.gate3Quiet.fullCount; }
};

struct Seen {
    EventKind kind;
    std::uint64_t due;
    std::uint64_t cycle; // the cycle counter when the checkpoint delivered it
    bool operator==(const Seen&) const = default;
};

// The full temporal step at every checkpoint, the quick case between deadlines and the lazy window see
// the same video events, at the same cycles, in the same order, and leave guest time in the same state.
TEST_F(Checkpoint, QuickCaseAndFullStepAgree)
{
    constexpr std::uint32_t kInstructions = 1'200'000; // past the first VBlank end
    struct Result {
        std::vector<Seen> events;
        std::uint32_t intcStat;
        std::uint64_t now;
        std::uint64_t cycles;
        std::uint64_t quick;
        std::uint64_t full;
        std::uint64_t arms;
    };
    enum class Mode { Full, Quick, Lazy };
    auto runOnce = [](Mode mode) {
        PS2Runtime runtime;
        runtime.lazySwitches.checkpoint = mode == Mode::Lazy;
        const bool forceFull = mode == Mode::Full;
        jxo::guest_time::context_id = 1;
        EXPECT_TRUE(runtime.memory.initialize(0x2000000));
        runtime.temporalOwner = std::make_unique<TemporalOwner>(jxo::guest_time::TemporalProfile{});
        runtime.gate3Seams.hardware = &quorel::testing::stepGuestTime;
        // The GS interrupt mask as reset leaves it: every CSR event masked.
        runtime.memory.gsPrivilegedRegisters()[PS2Memory::IMR] = 0xFF00;
        Result result{};
        runtime.temporalOwner->videoSink = [&](const jxo::guest_time::Event& event) {
            result.events.push_back({event.kind, event.due, runtime.virtualCycles});
        };
        PS2Runtime::GuestExecutionScope scope(&runtime);
        R5900Context context;
        for (std::uint32_t i = 0; i < kInstructions; ++i) {
            if (forceFull)
                runtime.gate3Quiet.armed = false;
            ps2Step(&runtime, &context, 0x100000 + 4 * (i % 16));
        }
        result.intcStat = runtime.temporalOwner->intcStat;
        result.now = runtime.temporalOwner->now;
        result.cycles = runtime.virtualCycles;
        result.quick = runtime.gate3Quiet.quickCount;
        result.full = runtime.gate3Quiet.fullCount;
        result.arms = runtime.gate3LazyArms;
        return result;
    };
    const Result quick = runOnce(Mode::Quick);
    const Result full = runOnce(Mode::Full);
    const Result lazy = runOnce(Mode::Lazy);

    ASSERT_GE(quick.events.size(), 4u);
    EXPECT_EQ(quick.events, full.events);
    EXPECT_EQ(quick.intcStat, full.intcStat);
    EXPECT_EQ(quick.intcStat & 0xC, 0xCu) << "VBlank start and end were raised";
    EXPECT_EQ(quick.now, full.now);
    EXPECT_EQ(quick.cycles, full.cycles);
    for (const Seen& seen : quick.events)
        EXPECT_EQ(seen.cycle, seen.due) << "an event is delivered by the checkpoint of its own cycle";
    EXPECT_EQ(full.full, kInstructions);
    EXPECT_EQ(full.quick, 0u);
    // The quick case serves the checkpoints between deadlines; only deadlines take the full step.
    EXPECT_EQ(quick.quick + quick.full, kInstructions);
    EXPECT_LT(quick.full, kInstructions / 100);

    EXPECT_EQ(lazy.events, full.events);
    EXPECT_EQ(lazy.intcStat, full.intcStat);
    EXPECT_EQ(lazy.now, full.now);
    EXPECT_EQ(lazy.cycles, full.cycles);
    EXPECT_EQ(quick.arms, 0u);
    // The window is armed after the full steps at deadlines and takes nearly every other checkpoint.
    EXPECT_GT(lazy.arms, 0u);
    EXPECT_LT(lazy.quick + lazy.full, kInstructions / 100);
}

TEST_F(Checkpoint, QuickCaseIsLeftWhenWhatItCoversChanges)
{
    struct Case {
        const char* name;
        std::function<void(PS2Runtime&, R5900Context&)> change;
    };
    const std::vector<Case> cases = {
        {"GS IMR", [](PS2Runtime& rt, R5900Context&) { rt.memory.gsPrivilegedRegisters()[PS2Memory::IMR] ^= 0x100; }},
        {"GS SMODE1", [](PS2Runtime& rt, R5900Context&) { rt.memory.gsPrivilegedRegisters()[PS2Memory::SMODE1] ^= 1; }},
        {"COP0 Status", [](PS2Runtime&, R5900Context& ctx) { ctx.cop0Status ^= 1; }},
        {"INTC mask", [](PS2Runtime& rt, R5900Context&) { rt.temporalOwner->intcMask ^= 0x200; }},
        {"CD completion",
         [](PS2Runtime& rt, R5900Context&) {
             rt.gate3CdReady.push_back({"cd@9", 9, 0, 0});
         }},
        // The full step resolves and drops the empty wait, so the case does not outlive its checkpoint.
        {"timed wait", [](PS2Runtime& rt, R5900Context&) { rt.gate3TimedWaits.push_back({}); }},
        {"owner's time ahead of the counter",
         [](PS2Runtime& rt, R5900Context&) { rt.temporalOwner->now = rt.virtualCycles + 1; }},
        {"another thread's context id, same register file",
         [](PS2Runtime& rt, R5900Context&) {
             rt.scheduler.start(2, 0);
             jxo::guest_time::context_id = 2;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        translatedLoop(2);
        const std::uint64_t quick = runtime.gate3Quiet.quickCount;
        const std::uint64_t full = runtime.gate3Quiet.fullCount;
        translatedLoop(1);
        EXPECT_EQ(runtime.gate3Quiet.quickCount, quick + 1) << "two checkpoints with nothing due: the second is quick";
        c.change(runtime, context);
        translatedLoop(1);
        EXPECT_EQ(runtime.gate3Quiet.fullCount, full + 1);
        runtime.gate3CdReady.clear();
        jxo::guest_time::context_id = 1;
    }
}

TEST_F(Checkpoint, PendingUnmaskedInterruptKeepsTheSnapshotUnarmed)
{
    context.cop0Status = (1u << 16) | (1u << 10) | 1u; // EIE, IM bit 10, IE
    runtime.temporalOwner->intcMask = 1u << 2;
    runtime.temporalOwner->intcStat = 1u << 2;
    translatedLoop(5);
    EXPECT_EQ(runtime.gate3Quiet.quickCount, 0u);
    EXPECT_EQ(runtime.gate3Quiet.fullCount, 5u);
    // Masked again, or with interrupts off, the machine is quiet.
    context.cop0Status |= 1u << 1; // EXL
    translatedLoop(5);
    EXPECT_GT(runtime.gate3Quiet.quickCount, 0u);
}

TEST_F(Checkpoint, UnmaskedCsrEventKeepsTheSnapshotUnarmed)
{
    translatedLoop(1);
    runtime.memory.gsPrivilegedRegisters()[PS2Memory::CSR] |= 1; // SIGNAL, unmasked
    translatedLoop(4);
    EXPECT_EQ(runtime.gate3Quiet.quickCount, 0u);
    runtime.memory.gsPrivilegedRegisters()[PS2Memory::IMR] |= 1u << 8; // masked
    translatedLoop(4);
    EXPECT_GT(runtime.gate3Quiet.quickCount, 0u);
}

// A machine at reset with every GS interrupt masked, its time driven by the hardware step's stand-in.
std::unique_ptr<PS2Runtime> quietMachine()
{
    auto runtime = std::make_unique<PS2Runtime>();
    EXPECT_TRUE(runtime->memory.initialize(0x2000000));
    runtime->memory.gsPrivilegedRegisters()[PS2Memory::IMR] = 0xFF00;
    runtime->temporalOwner = std::make_unique<TemporalOwner>(jxo::guest_time::TemporalProfile{});
    runtime->gate3Seams.hardware = &quorel::testing::stepGuestTime;
    return runtime;
}

// What the hardware step leaves behind decides whether the full step arms the snapshot.
TEST(CheckpointSnapshot, ArmsOnlyWhenNothingIsPending)
{
    constexpr std::uint32_t kAlarmHandler = 0x00100800;
    constexpr std::uint32_t kEie = 1u << 16, kIe = 1u << 0, kIm10 = 1u << 10, kErl = 1u << 2;
    using Change = std::function<void(PS2Runtime&, R5900Context&)>;
    // An INTC interrupt raised and unmasked, with the given COP0 Status.
    auto intcPending = [](std::uint32_t status) -> Change {
        return [status](PS2Runtime& rt, R5900Context& ctx) {
            ctx.cop0Status = status;
            rt.temporalOwner->intcStat = 1u << 9;
            rt.temporalOwner->intcMask = 1u << 9;
        };
    };
    auto cdCompletion = [](std::uint64_t startsAhead, std::uint64_t cursor) -> Change {
        return [=](PS2Runtime& rt, R5900Context&) {
            rt.gate3CdReady.push_back({"cd", rt.temporalOwner->schedule.effectiveStarts + startsAhead, 0, 0});
            rt.gate3CdReadyCursor = cursor;
        };
    };
    struct Case {
        const char* name;
        Change change;
        bool armed;
    };
    const std::vector<Case> cases = {
        {"nothing pending", {}, true},
        {"inside a hardware step", [](PS2Runtime& rt, R5900Context&) { rt.inHardwareStep = true; }, false},
        {"terminal schedule", [](PS2Runtime& rt, R5900Context&) { rt.temporalOwner->schedule.terminal = true; }, false},
        {"an open timed wait",
         [](PS2Runtime& rt, R5900Context&) {
             rt.gate3TimedWaits.push_back({std::make_shared<jxo::guest_time::Scheduler::Wait>(), [] { return false; }});
         },
         false},
        // A due alarm is delivered (its callback runs) before the snapshot is considered.
        {"an alarm due",
         [](PS2Runtime& rt, R5900Context&) {
             jxo::guest_time::TemporalOwner::Alarm alarm;
             alarm.handler = kAlarmHandler;
             rt.temporalOwner->dueAlarms.push_back({1, alarm});
         },
         true},
        {"a CD completion due now", cdCompletion(0, 0), false},
        {"a CD completion due at the next start", cdCompletion(1, 0), true},
        {"a due CD completion behind the cursor", cdCompletion(0, 1), true},
        {"CSR FIELD unlike the schedule's field",
         [](PS2Runtime& rt, R5900Context&) { rt.memory.gsPrivilegedRegisters()[PS2Memory::CSR] ^= 1u << 13; }, false},
        // IMR masks VSINT as an event, so only the comparison with the schedule can refuse.
        {"CSR VSINT unlike the schedule's vsyncPending",
         [](PS2Runtime& rt, R5900Context&) { rt.memory.gsPrivilegedRegisters()[PS2Memory::CSR] ^= 1u << 3; }, false},
        {"CSR FIELD and VSINT set as the schedule has them",
         [](PS2Runtime& rt, R5900Context&) {
             rt.temporalOwner->schedule.field = true;
             rt.temporalOwner->schedule.vsyncPending = true;
             rt.memory.gsPrivilegedRegisters()[PS2Memory::CSR] |= (1u << 13) | (1u << 3);
         },
         true},
        {"INTC pending, interrupts enabled", intcPending(kEie | kIe | kIm10), false},
        {"INTC pending, interrupt mask bit 10 clear", intcPending(kEie | kIe), true},
        {"INTC pending, EIE clear", intcPending(kIe | kIm10), true},
        {"INTC pending, IE clear", intcPending(kEie | kIm10), true},
        {"INTC pending, ERL set", intcPending(kEie | kIe | kIm10 | kErl), true},
    };
    jxo::guest_time::context_id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto runtime = quietMachine();
        runtime->registerFunction(kAlarmHandler, [](std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = 0; });
        R5900Context context;
        // Once: the alarm's callback passes checkpoints of its own, which must not raise it again.
        bool changed = false;
        runtime->gate3Seams.hardware = [&](PS2Runtime& rt) {
            quorel::testing::stepGuestTime(rt);
            if (c.change && !changed)
                c.change(rt, context);
            changed = true;
        };
        runtime->virtualCycles = 100;
        PS2Runtime::GuestExecutionScope scope(runtime.get());
        runtime->gate3FullTemporalV1(&context);
        EXPECT_EQ(runtime->gate3Quiet.armed, c.armed);
    }
    jxo::guest_time::context_id = 0;
}

// The checkpoint of translated code ends the calling thread when the scheduler stops or its context
// must end; the scheduler cache answers only for the context and the scheduler state it was filled
// with.
TEST(CheckpointScheduler, WhatEndsTheCallingThread)
{
    using Change = std::function<void(PS2Runtime&)>;
    struct Case {
        const char* name;
        Change beforeCacheFill;
        Change afterCacheFill;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"nothing changed", {}, {}, false},
        {"a stop", {}, [](PS2Runtime& rt) { rt.scheduler.stop(-418); }, true},
        {"a stop once the exit path has begun",
         {},
         [](PS2Runtime& rt) {
             rt.scheduler.stop(-418);
             rt.scheduler.beginExit(1);
         },
         true},
        {"a termination request", {}, [](PS2Runtime& rt) { rt.scheduler.terminate(1, -1); }, true},
        {"an exit path begun after a termination request",
         {},
         [](PS2Runtime& rt) {
             rt.scheduler.terminate(1, -1);
             rt.scheduler.beginExit(1);
         },
         false},
        {"the thread's id becomes that of a context told to end",
         [](PS2Runtime& rt) {
             rt.scheduler.start(2, 0);
             rt.scheduler.terminate(2, -1);
         },
         [](PS2Runtime&) { jxo::guest_time::context_id = 2; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jxo::guest_time::context_id = 1;
        auto runtime = quietMachine();
        R5900Context context;
        PS2Runtime::GuestExecutionScope scope(runtime.get());
        if (c.beforeCacheFill)
            c.beforeCacheFill(*runtime);
        runtime->gate3CheckpointAllV1(&context);
        ASSERT_EQ(runtime->cachedContextId, 1);
        if (c.afterCacheFill)
            c.afterCacheFill(*runtime);
        bool ended = false;
        try {
            runtime->gate3CheckpointAllV1(&context);
        } catch (const jxo::guest_time::ThreadExit&) {
            ended = true;
        }
        EXPECT_EQ(ended, c.ends);
        jxo::guest_time::context_id = 1;
    }
    jxo::guest_time::context_id = 0;
}

// The inline fast path: one compare of the counter with the deadline, and a store of the counter into
// the owner's time when it holds. Every bump of the quiet generation lowers the deadline, also one on
// another thread. With the deadline withheld (an INTC cause pending) the slow path makes the window's
// own tests, the context and COP0 Status among them, and publishes without a temporal step when they
// hold.
TEST_F(Checkpoint, FastPathOfTheLazyWindow)
{
    R5900Context other;
    struct Case {
        const char* name;
        std::function<void(PS2Runtime&, R5900Context&)> change;
        bool published; // no temporal step, the counter in the owner's time
    };
    const auto withheld = [](PS2Runtime& rt, R5900Context&) { rt.lazy.deadline = 0; };
    const std::vector<Case> cases = {
        {"armed and below until", [](PS2Runtime&, R5900Context&) {}, true},
        {"counter at until", [](PS2Runtime& rt, R5900Context&) { rt.virtualCycles = rt.lazy.until; }, false},
        {"quiet generation moved", [](PS2Runtime&, R5900Context&) { jxo::guest_time::quiet_generation.fetch_add(1); },
         false},
        {"quiet generation moved by another thread",
         [](PS2Runtime&, R5900Context&) { std::thread([] { jxo::guest_time::quiet_generation.fetch_add(1); }).join(); },
         false},
        // Nothing pending: no Status can make anything due before the deadline.
        {"COP0 Status changed, nothing pending", [](PS2Runtime&, R5900Context& ctx) { ctx.cop0Status |= 1; }, true},
        {"deadline withheld", withheld, true},
        {"deadline withheld, COP0 Status changed",
         [&](PS2Runtime& rt, R5900Context& ctx) {
             withheld(rt, ctx);
             ctx.cop0Status |= 1;
         },
         false},
        {"deadline withheld, counter at until",
         [&](PS2Runtime& rt, R5900Context& ctx) {
             withheld(rt, ctx);
             rt.virtualCycles = rt.lazy.until;
         },
         false},
        {"deadline withheld, window of another context",
         [&](PS2Runtime& rt, R5900Context& ctx) {
             withheld(rt, ctx);
             rt.lazy.context = &other;
         },
         false},
    };
    std::uint64_t start = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case later than the last: a temporal step may have moved guest time on.
        start = std::max<std::uint64_t>(start, runtime.temporalOwner->now) + 1000;
        context.cop0Status = 0x10;
        runtime.temporalOwner->now = start;
        runtime.lazy.context = &context;
        runtime.lazy.until = start + 500;
        runtime.lazy.status = 0x10;
        runtime.lazy.now = &runtime.temporalOwner->now;
        runtime.lazy.verify = 0;
        runtime.virtualCycles = start + 499;
        runtime.lazy.generation = jxo::guest_time::quiet_generation.load();
        jxo::guest_time::quiet_generation.arm(&runtime.lazy.deadline, runtime.lazy.until, runtime.lazy.generation);
        ASSERT_EQ(runtime.lazy.deadline, runtime.lazy.until);
        c.change(runtime, context);
        const std::uint64_t slow = slowPaths();
        const std::uint64_t cycles = runtime.virtualCycles;
        ps2RuntimeBase(&runtime)->gate3CheckpointV1(&context);
        EXPECT_EQ(slowPaths() == slow, c.published);
        if (c.published) {
            EXPECT_EQ(runtime.temporalOwner->now, cycles);
        }
    }
}

void firstStepOfACallback(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime);
const R5900Context* s_windowAfterTheCallbacksFirstStep = nullptr;

// What changes the running context, the quiet generation or what the window was armed on lowers the
// deadline of a window that full checkpoints armed, so that the next checkpoint takes the slow path.
TEST_F(Checkpoint, WritersOfWhatTheWindowCoversLowerItsDeadline)
{
    constexpr std::uint32_t kCallback = 0x00200000;
    runtime.registerFunction(kCallback, &firstStepOfACallback);
    runtime.lazySwitches.checkpoint = true;
    runtime.memory.gsPrivilegedRegisters()[PS2Memory::IMR] = 0xFF00;
    runtime.gate3InstallRegisterHooksV1();
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    const std::vector<Case> cases = {
        {"a scheduler operation on another host thread",
         [&] {
             std::thread([&] {
                 runtime.scheduler.start(9, 0);
                 runtime.scheduler.dormant(9);
             }).join();
         }},
        {"a GS privileged register write", [&] { runtime.memory.write64(0x12001010, 0xFF00); }},
        {"an INTC mask write", [&] { runtime.memory.write32(ps2_regs::kIntcMask, 0); }},
        {"an alarm set and cancelled",
         [&] { runtime.temporalOwner->CancelAlarm(runtime.temporalOwner->AddAlarm(1000, kCallback, 0, 0)); }},
        {"a timed wait", [&] { runtime.gate3AddTimedWaitV1(runtime.scheduler.wait(1), [] { return true; }); }},
        {"the wait context", [&] { runtime.gate3SetWaitContextV1(&context); }},
        {"a guest callback run on this thread",
         [&] { runtime.gate3RunCallbackV1(&context, kCallback, 0, 0, 0, 0, false, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        translatedLoop(3);
        ASSERT_EQ(runtime.lazy.context, &context);
        ASSERT_EQ(runtime.lazy.deadline, runtime.lazy.until);
        c.write();
        EXPECT_EQ(runtime.lazy.deadline, 0u);
        const std::uint64_t slow = slowPaths();
        translatedLoop(1);
        EXPECT_EQ(slowPaths(), slow + 1);
    }
    // The callback's own first checkpoint did not pass inside the window armed for its parent.
    ASSERT_NE(s_windowAfterTheCallbacksFirstStep, nullptr);
    EXPECT_NE(s_windowAfterTheCallbacksFirstStep, &context);
}

void firstStepOfACallback(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    ps2Step(runtime, ctx, ctx->pc);
    s_windowAfterTheCallbacksFirstStep = runtime->lazy.context;
    ctx->pc = 0;
}

// The arming against bumps: a bump between the arming's snapshot and its publication, a bump after it,
// and the arming of another cell (another runtime's window), which bumps no longer reach, all leave 0.
TEST(CheckpointDeadline, ArmingAndBumpsLeaveNoStaleDeadline)
{
    jxo::guest_time::QuietGeneration generation;
    std::uint64_t cell = 0;
    std::uint64_t otherCell = 0;

    generation.arm(&cell, 100, generation.load());
    EXPECT_EQ(cell, 100u);
    generation.fetch_add(1, std::memory_order_relaxed);
    EXPECT_EQ(cell, 0u) << "a bump after the arming";

    const std::uint64_t snapshot = generation.load();
    generation.fetch_add(1);
    generation.arm(&cell, 200, snapshot);
    EXPECT_EQ(cell, 0u) << "a bump between snapshot and arming";

    generation.arm(&cell, 300, generation.load());
    generation.arm(&otherCell, 400, generation.load());
    EXPECT_EQ(cell, 0u) << "the first window once another one is armed";
    EXPECT_EQ(otherCell, 400u);
}

// A runtime that goes away takes its deadline out of the bumps' reach: a bump after its destruction
// writes nothing into the memory it left.
TEST(CheckpointDeadline, ADestroyedRuntimesDeadlineIsNotWritten)
{
    constexpr std::align_val_t kAlign{alignof(PS2Runtime)};
    auto* raw = static_cast<unsigned char*>(::operator new(sizeof(PS2Runtime), kAlign));
    auto* runtime = new (raw) PS2Runtime();
    const std::size_t offset = reinterpret_cast<unsigned char*>(&runtime->lazy.deadline) - raw;
    jxo::guest_time::quiet_generation.arm(&runtime->lazy.deadline, 100, jxo::guest_time::quiet_generation.load());
    runtime->~PS2Runtime();
    std::memset(raw, 0xAB, sizeof(PS2Runtime));
    jxo::guest_time::quiet_generation.fetch_add(1);
    const bool untouched = std::all_of(raw + offset, raw + offset + 8, [](unsigned char b) { return b == 0xAB; });
    ::operator delete(raw, kAlign);
    EXPECT_TRUE(untouched);
}

// The arming withholds the deadline while an INTC cause is pending, so that the ei that lets it in
// sends the next checkpoint to the full step, which delivers it; with nothing pending the deadline is
// the window's end.
TEST_F(Checkpoint, ArmingWithholdsTheDeadlineWhileACauseIsPending)
{
    constexpr std::uint32_t kEie = 1u << 16, kIe = 1u << 0, kIm10 = 1u << 10;
    runtime.lazySwitches.checkpoint = true;
    runtime.memory.gsPrivilegedRegisters()[PS2Memory::IMR] = 0xFF00;
    context.cop0Status = kEie | kIm10; // IE clear: the cause waits
    translatedLoop(3);
    ASSERT_EQ(runtime.lazy.context, &context);
    EXPECT_EQ(runtime.lazy.deadline, runtime.lazy.until) << "nothing pending";

    runtime.temporalOwner->intcMask = 1u << 2;
    runtime.temporalOwner->intcStat = 1u << 2;
    jxo::guest_time::quiet_generation.fetch_add(1); // as the INTC register hooks do
    translatedLoop(3);
    ASSERT_EQ(runtime.lazy.context, &context);
    EXPECT_EQ(runtime.lazy.deadline, 0u) << "a cause pending";
    const std::uint64_t slow = slowPaths();
    translatedLoop(3);
    EXPECT_EQ(slowPaths(), slow) << "the window still serves the checkpoints, out of line";

    context.cop0Status |= kIe; // ei
    const std::uint64_t full = runtime.gate3Quiet.fullCount;
    translatedLoop(1);
    EXPECT_EQ(runtime.gate3Quiet.fullCount, full + 1);
    EXPECT_EQ(runtime.lazy.context, nullptr) << "interrupts pending and enabled: no window";
}

TEST_F(Checkpoint, VerifyModeSendsArmedCheckpointsToTheSlowPathAndStillPublishes)
{
    // A full checkpoint arms the window with verify on; the next checkpoint inside it is verified on
    // the slow path, publishes, and runs no temporal step.
    runtime.lazySwitches.checkpoint = true;
    runtime.lazySwitches.verify = true;
    runtime.virtualCycles = 1000;
    ps2RuntimeBase(&runtime)->gate3CheckpointV1(&context);
    ASSERT_EQ(runtime.lazy.context, &context);
    ASSERT_EQ(runtime.lazy.verify, 1);
    ASSERT_GT(runtime.lazy.until, 1234u);
    runtime.virtualCycles = 1234;
    const std::uint64_t slow = slowPaths();
    const std::uint64_t arms = runtime.gate3LazyArms;
    ps2RuntimeBase(&runtime)->gate3CheckpointV1(&context);
    EXPECT_EQ(runtime.temporalOwner->now, 1234u);
    EXPECT_EQ(slowPaths(), slow) << "a verified lazy step runs no temporal step";
    EXPECT_EQ(runtime.gate3LazyArms, arms) << "and does not arm again";
}

TEST_F(Checkpoint, SchedulerCheckpointAfterStopEndsTheThread)
{
    runtime.gate3CheckpointSchedulerV1(-1);
    EXPECT_EQ(runtime.cachedContextId, 1);
    runtime.scheduler.stop(-418);
    EXPECT_THROW(runtime.gate3CheckpointSchedulerV1(-1), jxo::guest_time::ThreadExit);
}

TEST_F(Checkpoint, RotationNeverFillsTheSchedulerCache)
{
    runtime.gate3CheckpointSchedulerV1(0);
    EXPECT_EQ(runtime.cachedContextId, 0);
    runtime.gate3CheckpointSchedulerV1(-1);
    EXPECT_EQ(runtime.cachedContextId, 1);
    EXPECT_EQ(runtime.cachedGeneration, runtime.scheduler.generation.load());
}

TEST(CheckpointThreads, BackEdgePollYieldsInsideTheCallAndAnswersFalse)
{
    for (int run = 0; run < 100; ++run) {
        PS2Runtime runtime;
        runtime.scheduler.dormant(1);
        runtime.scheduler.start(3, 5);
        {
            std::lock_guard<std::mutex> lock(runtime.scheduler.mutex);
            runtime.scheduler.contexts.at(3).suspendCount = 1;
        }
        runtime.scheduler.start(2, 10);
        GuestThreads threads(runtime);
        bool answer = true;
        threads.spawn(3, [&] { threads.record("3"); });
        threads.spawn(2, [&] {
            threads.record("2:loop");
            // A better thread becomes runnable: the next back-edge poll hands the baton over and
            // takes it back.
            runtime.scheduler.resume(3);
            answer = ps2RuntimeBase(&runtime)->shouldPreemptGuestExecution();
            threads.record("2:back");
        });
        threads.joinAll();
        ASSERT_EQ(threads.failures(), 0);
        ASSERT_EQ(threads.sequence(), (std::vector<std::string>{"2:loop", "3", "2:back"}));
        EXPECT_FALSE(answer);
    }
}

} // namespace

namespace {

// Ten checkpoints of a fresh machine, with a store into the last RDRAM word before the sixth; prints
// the quiet snapshot's counters. Run as a child with the trace switches set, since they are read once
// per process.
TEST(CheckpointTraceChild, DISABLED_TenCheckpoints)
{
    PS2Runtime runtime;
    jxo::guest_time::context_id = 1;
    ASSERT_TRUE(runtime.memory.initialize(0x2000000));
    runtime.memory.gsPrivilegedRegisters()[PS2Memory::IMR] = 0xFF00;
    runtime.temporalOwner = std::make_unique<TemporalOwner>(jxo::guest_time::TemporalProfile{});
    runtime.gate3Seams.hardware = &quorel::testing::stepGuestTime;
    runtime.lazySwitches.checkpoint = false; // the quick case is what the parent counts
    PS2Runtime::GuestExecutionScope scope(&runtime);
    R5900Context context;
    for (std::uint32_t i = 0; i < 10; ++i) {
        if (i == 5)
            runtime.memory.getRDRAM()[0x1FFFFF8] = 0xAB;
        ps2Step(&runtime, &context, 0x100000 + 4 * i);
    }
    std::printf("quick=%llu full=%llu checks=%llu\n", static_cast<unsigned long long>(runtime.gate3Quiet.quickCount),
                static_cast<unsigned long long>(runtime.gate3Quiet.fullCount),
                static_cast<unsigned long long>(gate3DiagV1().checkCount));
}

TEST(CheckpointTrace, SwitchesPrintAndKeepTheSnapshotUnarmed)
{
    struct Case {
        const char* variable;
        const char* value;
        std::vector<std::string> lines; // each must appear in standard error
        const char* absent;             // must not appear
        bool quiet;                     // the quick case served some checkpoints
    };
    const std::vector<Case> cases = {
        {"JXO_GATE3_PCHASH", "3", {}, "[gate3-pchash]", false},
        {"JXO_GATE3_PCHASH", "1:4", {"[gate3-pchash] n=4 pc=0x100010 ctx=1 cycle=3 hash="}, "n=3 ", false},
        {"JXO_GATE3_TRACE_PC",
         "0x100004:0x100008:1",
         {"[gate3-trace] pc=0x100004 ctx=1 v1=0x0 a1=0x0 a2=0x0 t4=0x0 gpr=", "[gate3-trace] pc=0x100008 "},
         "pc=0x10000c",
         false},
        {"JXO_GATE3_TRACE_PC", "0x100004:0x100008", {}, "[gate3-trace]", false},
        {"JXO_GATE3_WATCH",
         "0x1FFFFFC",
         {"[gate3-watch] addr=0x1fffff8 0000000000000000->00000000000000ab at=guest start=1 cycle=4 prev_pc=0x100010 "
          "prev_ctx=1 pc=0x100014 ctx=1 ra=0x0 sp=0x0\n"},
         "[gate3-switch]",
         false},
        {"JXO_GATE3_WATCH", "0x1FFFFFC:500", {}, "[gate3-watch]", false},
        {"JXO_GATE3_WATCH", "0x2000000", {}, "[gate3-watch]", true},
        {"JXO_GATE3_WATCH", "0x70003FFC", {}, "[gate3-watch]", false},
        {"JXO_GATE3_WATCH", "0x70004000", {}, "[gate3-watch]", true},
        // Addresses at the top of the 64-bit range (a negative number parses to one) are outside both.
        {"JXO_GATE3_WATCH", "0xFFFFFFFFFFFFFFF8", {}, "[gate3-watch]", true},
        {"JXO_GATE3_WATCH", "-8", {}, "[gate3-watch]", true},
        {"JXO_GATE3_WATCH", "0x170000000", {}, "[gate3-watch]", true},
    };
    // An open semantic trace does not keep the snapshot unarmed; its pc hash counts every checkpoint.
    {
        quorel::testing::TempDir dir;
        quorel::testing::ProcessOptions options;
        options.env["JXO_GATE3_SEMANTIC_TRACE"] = (dir / "trace.txt").string();
        const auto result = quorel::testing::runProcess(
            "/proc/self/exe",
            {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=CheckpointTraceChild.DISABLED_TenCheckpoints"},
            options);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_THAT(result.out, testing::HasSubstr(" checks=10\n"));
        EXPECT_THAT(result.out, testing::Not(testing::HasSubstr("quick=0 ")));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        quorel::testing::ProcessOptions options;
        options.env[c.variable] = c.value;
        const auto result = quorel::testing::runProcess(
            "/proc/self/exe",
            {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=CheckpointTraceChild.DISABLED_TenCheckpoints"},
            options);
        ASSERT_EQ(result.exitCode, 0) << "signal " << result.signal << "\n" << result.out << result.err;
        for (const std::string& line : c.lines)
            EXPECT_THAT(result.err, testing::HasSubstr(line));
        EXPECT_THAT(result.err, testing::Not(testing::HasSubstr(c.absent)));
        if (c.quiet) {
            EXPECT_THAT(result.out, testing::Not(testing::HasSubstr("quick=0 ")));
        } else {
            EXPECT_THAT(result.out, testing::HasSubstr("quick=0 full=10"));
        }
    }
}

} // namespace
