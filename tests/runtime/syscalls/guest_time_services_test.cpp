// Guest-time services of the runtime that the kernel drives: guest callbacks as scheduler contexts of
// their own, the idle step and timed waits, HLE charging with its name cache and the lazy window, CD
// completion at effective VBlank starts and pad sampling from the host pads.
#include "runtime/ps2_bound_workload.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "tests/runtime/guest_threads.h"
#include "tests/runtime/guest_time_expect.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace quorel::kernel_kit;
using jxo::guest_time::context_id;
using jxo::guest_time::EventKind;
using testing::ElementsAre;

namespace {

// SetUp registers one host function under each of these addresses, so a callback entry passed as a
// plain number ends up in one of the handlers below.
constexpr std::uint32_t kSeen = 0x00310000;     // records what it sees, returns to ra
constexpr std::uint32_t kNested = 0x00310100;   // runs a CD-style callback of kSeen from inside itself
constexpr std::uint32_t kBlocking = 0x00310200; // waits on its own context, then returns
constexpr std::uint32_t kAdvance = 0x00310300;  // moves guest time on, then asks about suppression

// One record per seenHandler run. The register fields are the low 32 bits as the callback found
// them; the two flags answer for suppression mask bits 1 and 2, asked from inside the callback.
struct Seen {
    std::int32_t context;
    std::uint32_t a0, a1, a2, gp, sp, status;
    std::uint32_t suspendOfParent;
    bool alarmsSuppressed;
    bool admissionsSuppressed;
};
std::vector<Seen> s_seen; // appended only under guest execution
// Pushed to by the test thread and by spawned guest threads in turn. The baton decides who runs,
// so the sequence of strings is the sequence of hand-overs.
std::vector<std::string> s_order;
// Carries the wait from blockingHandler to the guest thread that resolves it.
std::shared_ptr<jxo::guest_time::Scheduler::Wait> s_blockedWait;
// The context whose suspend count seenHandler reads: 1 for the main context, or the outer
// callback's id while nestedHandler runs its inner one.
std::int32_t s_parent = 1;

// Guest registers are wider than the 32-bit values compared here, so this keeps only the low word.
std::uint32_t reg(const R5900Context* ctx, int r) { return static_cast<std::uint32_t>(ctx->gpr[r].low); }

// Registers 4 to 6 are the first three arguments, 28 is gp, 29 is sp and 31 is ra in the MIPS
// convention. The handler changes nothing but pc, so the record shows exactly what the runtime set
// up.
void seenHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    std::uint32_t suspend = 0;
    {
        // The count is copied out under the scheduler's mutex, and the block ends before the
        // suppression queries so that they run without this lock held.
        std::lock_guard<std::mutex> lock(runtime->scheduler.mutex);
        suspend = runtime->scheduler.contextUnlocked(s_parent).suspendCount;
    }
    s_seen.push_back({context_id, reg(ctx, 4), reg(ctx, 5), reg(ctx, 6), reg(ctx, 28), reg(ctx, 29), ctx->cop0Status,
                      suspend, runtime->gate3AdmissionSuppressedV1(1), runtime->gate3AdmissionSuppressedV1(2)});
    // Jumping to ra is how a callback reports that it has finished. A handler that leaves pc at an
    // address without a function fails instead, as FailedCallbacksGiveTheirStackBack shows.
    ctx->pc = reg(ctx, 31);
}

// The inner callback runs to its end before this handler records itself, so s_seen holds the inner
// record first and the outer one second.
void nestedHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t outer = context_id;
    // The inner seenHandler has to look at this callback's suspend count, not at the main
    // context's; the value goes back to 1 before the outer record is taken.
    s_parent = outer;
    runtime->gate3RunCallbackV1(ctx, kSeen, 0x77, 1, 0, 0, false, 2);
    s_parent = 1;
    seenHandler(rdram, ctx, runtime);
}

void blockingHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    // The wait has to be stored before parking: parking lets another guest thread run, and that
    // thread reads s_blockedWait at once.
    s_blockedWait = runtime->scheduler.wait(context_id);
    s_order.push_back("handler waits as " + std::to_string(context_id));
    jxo::guest_time::gate3Park(s_blockedWait, runtime);
    // The id is read again after the wait, so the test notices if the handler resumes under
    // another context than the one that parked.
    s_order.push_back("handler resumes as " + std::to_string(context_id));
    ctx->pc = reg(ctx, 31);
}

void advanceHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // Takes the record at the start cycle first; its alarm flag is overwritten below with the
    // answer after time has moved.
    seenHandler(rdram, ctx, runtime);
    runtime->virtualCycles += 10;
    // Adding to virtualCycles only moves the clock; this call lets the temporal owner catch up
    // before suppression is asked about again.
    runtime->gate3HardwareV1();
    s_seen.back().alarmsSuppressed = runtime->gate3AdmissionSuppressedV1(1);
}

// The test thread plays guest context 1 and holds the baton through GuestHold, so it can call
// runtime services directly as the kernel would.
class GuestTimeServices : public testing::Test {
protected:
    void SetUp() override
    {
        runtime = makeRuntime();
        registerKitFunctions(*runtime);
        runtime->registerFunction(kSeen, &seenHandler);
        runtime->registerFunction(kNested, &nestedHandler);
        runtime->registerFunction(kBlocking, &blockingHandler);
        runtime->registerFunction(kAdvance, &advanceHandler);
        rdram = runtime->memory.getRDRAM();
        // The recording variables are globals that outlive a fixture, so leftovers of an earlier
        // test or of an earlier SetUp in the same test are dropped here.
        s_seen.clear();
        s_order.clear();
        s_blockedWait.reset();
        s_parent = 1;
        hold = std::make_unique<GuestHold>(*runtime);
        ctx.cop0Status = 0x10011; // EIE, IE, KSU bits: no EXL
        // Callbacks replace the wait context while they run, and the tests check that it points at
        // ctx again afterwards.
        runtime->gate3SetWaitContextV1(&ctx);
    }
    void TearDown() override
    {
        // The hold refers to the runtime, so it goes first. This matters when a test calls
        // TearDown and SetUp itself, because SetUp destroys the old runtime by assigning a new
        // one.
        hold.reset();
        ps2_syscalls::notifyRuntimeStop();
    }

    // A snapshot to compare before and after a call: equal views mean that no context was added or
    // lost, the baton is with the same owner and main is suspended as often as before.
    struct SchedulerView {
        std::vector<std::int32_t> ids;
        std::int32_t owner;
        std::uint32_t suspendOfMain;
        bool operator==(const SchedulerView&) const = default;
    };
    SchedulerView schedulerView()
    {
        // The whole view is taken under one lock, so ids, owner and suspend count belong to the
        // same moment.
        std::lock_guard<std::mutex> lock(runtime->scheduler.mutex);
        SchedulerView view{{}, runtime->scheduler.owner, runtime->scheduler.contextUnlocked(1).suspendCount};
        for (const auto& [id, context] : runtime->scheduler.contexts)
            view.ids.push_back(id);
        return view;
    }
    // Lists only the blocks in use. Free space that was split or merged does not count as a
    // difference, but a callback stack that was not released does.
    std::vector<std::uint32_t> liveHeapBlocks()
    {
        std::vector<std::uint32_t> blocks;
        std::lock_guard<std::mutex> lock(runtime->heapMutex);
        for (const auto& block : runtime->heapBlocks)
            if (!block.free)
                blocks.push_back(block.address);
        return blocks;
    }

    std::unique_ptr<PS2Runtime> runtime;
    std::uint8_t* rdram = nullptr;
    // Declared after runtime, so it is also destroyed before it.
    std::unique_ptr<GuestHold> hold;
    R5900Context ctx;
};

// ---- Guest callbacks ----

TEST_F(GuestTimeServices, CallbacksRunAsContextsOfTheirOwnAndLeaveNothingBehind)
{
    const SchedulerView before = schedulerView();
    const std::vector<std::uint32_t> heapBefore = liveHeapBlocks();

    // After the entry come gp, the three arguments, the interrupt flag and the suppression mask.
    // This call is a plain callback; the next one sets the interrupt flag.
    runtime->gate3RunCallbackV1(&ctx, kSeen, 0x1234, 7, 8, 9, false, 0);
    runtime->gate3RunCallbackV1(&ctx, kSeen, 0x1234, 0, 0, 0, true, 0);

    ASSERT_EQ(s_seen.size(), 2u);
    // The first callback of a fresh runtime gets -2 and each further one counts down by one, which
    // keeps callback ids apart from the positive ids of guest threads.
    EXPECT_EQ(s_seen[0].context, -2);
    EXPECT_EQ(s_seen[1].context, -3) << "ids count down and are never reused";
    EXPECT_EQ(s_seen[0].a0, 7u);
    EXPECT_EQ(s_seen[0].a1, 8u);
    EXPECT_EQ(s_seen[0].a2, 9u);
    EXPECT_EQ(s_seen[0].gp, 0x1234u);
    // The stack pointer has to be a multiple of 16, which the low four bits show.
    EXPECT_EQ(s_seen[0].sp & 0xFu, 0u);
    EXPECT_EQ(s_seen[0].suspendOfParent, 1u) << "the interrupted context is suspended while the callback runs";
    EXPECT_EQ(s_seen[0].status, 0x10011u) << "the parent's Status";
    // EXL is bit 1 of Status, so 0x10011 becomes 0x10013.
    EXPECT_EQ(s_seen[1].status, 0x10013u) << "plus EXL for an interrupt";

    EXPECT_EQ(schedulerView(), before);
    EXPECT_TRUE(runtime->gate3CallbackAdmissions.empty());
    EXPECT_EQ(liveHeapBlocks(), heapBefore) << "the stack went back to the guest heap";
    EXPECT_EQ(runtime->gate3WaitContextV1(), &ctx);
    EXPECT_EQ(context_id, 1);
}

TEST_F(GuestTimeServices, AMissingCallbackTargetFailsBeforeAnythingChanges)
{
    const SchedulerView before = schedulerView();
    const std::vector<std::uint32_t> heapBefore = liveHeapBlocks();
    // Nothing is registered at 0x00EE0000. The target is looked up before an id, a context or a
    // stack is taken, so there is nothing to undo when it is missing.
    EXPECT_THROW_MESSAGE(runtime->gate3RunCallbackV1(&ctx, 0x00EE0000, 0, 0, 0, 0, false, 0), std::runtime_error,
                         "Gate3 missing admitted callback target");
    EXPECT_EQ(runtime->gate3NextCallbackId, -2) << "no id used";
    EXPECT_EQ(schedulerView(), before);
    EXPECT_EQ(liveHeapBlocks(), heapBefore) << "no stack allocated";
}

TEST_F(GuestTimeServices, SuppressionInheritsWithinTheStartCycleOnly)
{
    // A CD-style callback (mask 2) from inside an alarm-style one (mask 1) at the same cycle carries
    // both bits; the outer callback is the parent and is suspended meanwhile.
    runtime->gate3RunCallbackV1(&ctx, kNested, 0x55, 0, 0, 0, false, 1);
    ASSERT_EQ(s_seen.size(), 2u);
    // The outer callback took -2 and the inner one -3, and the inner one finished first, so it is
    // record 0.
    EXPECT_EQ(s_seen[0].context, -3);
    EXPECT_EQ(s_seen[0].suspendOfParent, 1u) << "the outer callback is the nested one's parent";
    EXPECT_TRUE(s_seen[0].alarmsSuppressed);
    EXPECT_TRUE(s_seen[0].admissionsSuppressed);
    EXPECT_EQ(s_seen[1].context, -2);
    EXPECT_TRUE(s_seen[1].alarmsSuppressed);
    // The inner callback's mask bit 2 does not stay behind on its parent: after the nested call
    // the outer one again has only its own bit 1.
    EXPECT_FALSE(s_seen[1].admissionsSuppressed);

    // Once guest time has moved on, alarms may be delivered into the running handler again.
    runtime->gate3RunCallbackV1(&ctx, kAdvance, 0, 0, 0, 0, false, 1);
    ASSERT_EQ(s_seen.size(), 3u);
    // This is the answer after ten cycles, which advanceHandler wrote over the one taken at the
    // start cycle.
    EXPECT_FALSE(s_seen[2].alarmsSuppressed);
    EXPECT_FALSE(runtime->gate3AdmissionSuppressedV1(3)) << "the main context is no callback";
}

// A handler that leaves guest control at an address without translated code ends the call with an
// exception; the guest stack still goes back to the heap, and the callback's context is gone with the
// baton back at the interrupted context, which the exception unwinds next. A caller that does not hold
// the baton for its context is refused before the scheduler changes.
TEST_F(GuestTimeServices, FailedCallbacksGiveTheirStackBack)
{
    constexpr std::uint32_t kLost = 0x00310400;
    // The handler runs and then leaves pc at an unregistered address instead of at ra, so the
    // failure comes after the stack and the context were created.
    runtime->registerFunction(kLost, [](std::uint8_t*, R5900Context* c, PS2Runtime*) { c->pc = 0x00EE0000; });
    const std::vector<std::uint32_t> heapBefore = liveHeapBlocks();
    const SchedulerView before = schedulerView();
    // Unlike a missing target, this error has to undo real changes; the checks that follow go
    // through heap, scheduler, context id, wait context and admissions one by one.
    EXPECT_THROW_MESSAGE(runtime->gate3RunCallbackV1(&ctx, kLost, 0, 0, 0, 0, false, 0), std::runtime_error,
                         "Gate3 callback missing continuation");
    EXPECT_EQ(liveHeapBlocks(), heapBefore);
    EXPECT_EQ(schedulerView(), before);
    EXPECT_EQ(context_id, 1);
    EXPECT_EQ(runtime->gate3WaitContextV1(), &ctx);
    EXPECT_TRUE(runtime->gate3CallbackAdmissions.empty());

    context_id = 7; // this thread claims a context that does not hold the baton
    EXPECT_THROW_MESSAGE(runtime->gate3RunCallbackV1(&ctx, kSeen, 0, 0, 0, 0, false, 0), std::logic_error,
                         "Gate3 invalid callback ownership");
    // The claim is taken back before the state is compared, so the rest of the test runs as
    // context 1 again.
    context_id = 1;
    // An empty list proves that the refusal came before the handler was entered.
    EXPECT_TRUE(s_seen.empty());
    EXPECT_EQ(schedulerView(), before);
    EXPECT_EQ(liveHeapBlocks(), heapBefore);
}

// A handler that blocks hands the baton to a guest thread and gets it back when the thread resolves
// its wait; the interrupted context stays suspended throughout.
TEST_F(GuestTimeServices, ABlockingHandlerResumesThroughTheBaton)
{
    // The rounds share one runtime, with thread ids 2 to 21 and a new callback id each time, so
    // state left over from one hand-over would disturb the next.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        s_order.clear();
        const std::int32_t thread = 2 + round;
        // The context has to exist in the scheduler before a host thread is spawned to run as it.
        runtime->scheduler.start(thread, 10);
        quorel::testing::GuestThreads threads(*runtime);
        threads.spawn(thread, [&, thread] {
            s_order.push_back("thread " + std::to_string(thread) + " runs");
            // The wait is already set here: context 1 keeps the baton until the handler parks, and
            // the handler stores the wait before that.
            jxo::guest_time::gate3Resolve(s_blockedWait, runtime.get(), 0, 0);
        });
        // Read before the call, because the call uses this id up.
        const std::int32_t expected = runtime->gate3NextCallbackId;
        runtime->gate3RunCallbackV1(&ctx, kBlocking, 0, 0, 0, 0, false, 0);
        // The thread is joined before its failure count and s_order are read, so nothing can still
        // be writing to them.
        threads.joinAll();
        EXPECT_EQ(threads.failures(), 0);
        EXPECT_THAT(s_order, ElementsAre("handler waits as " + std::to_string(expected),
                                         "thread " + std::to_string(thread) + " runs",
                                         "handler resumes as " + std::to_string(expected)));
        EXPECT_EQ(schedulerView().owner, 1);
        EXPECT_EQ(context_id, 1);
    }
}

// ---- Idle and timed waits ----

struct SinkSeen {
    EventKind kind;
    std::uint64_t due;
    // The clock while the sink ran. It equals due only if time had been moved exactly to the event
    // and not past it.
    std::uint64_t cycles;
};

TEST_F(GuestTimeServices, IdleWalksTheDeadlinesUntilATimedWaitHolds)
{
    jxo::guest_time::TemporalOwner& owner = *runtime->temporalOwner;
    std::vector<SinkSeen> events;
    owner.videoSink = [&](const jxo::guest_time::Event& event) {
        events.push_back({event.kind, event.due, runtime->virtualCycles});
    };
    runtime->gate3HardwareV1(); // the events of cycle 0, the first start among them
    events.clear();
    // The predicate waits for this bit, which a VBlank start raises. The start at cycle 0 has
    // already set it, so without the clearing the wait would hold at once and idle would walk
    // nowhere.
    owner.intcStat &= ~0x4u;
    const auto wait = runtime->scheduler.wait(1);
    int predicateCalls = 0;
    runtime->gate3AddTimedWaitV1(wait, [&] {
        ++predicateCalls;
        return (owner.intcStat & 0x4u) != 0;
    });

    // Returns only because a timed wait was resolved; the clock moves inside this call, from
    // deadline to deadline.
    runtime->gate3IdleV1();

    EXPECT_TRUE(wait->done.load());
    // A timed wait whose predicate holds is resolved with result 0.
    EXPECT_EQ(wait->result, 0);
    EXPECT_TRUE(runtime->gate3TimedWaits.empty());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, EventKind::VBlankStart) << "idle stops at the start that the wait is for";
    for (const SinkSeen& seen : events)
        EXPECT_EQ(seen.cycles, seen.due) << "each event is delivered at its own cycle";
    EXPECT_EQ(runtime->virtualCycles, events.back().due);
    EXPECT_EQ(owner.now, events.back().due);
    // A field later, after a few passes per deadline (525 HBlank edges and the video events), not
    // millions of cycle steps.
    EXPECT_GT(runtime->virtualCycles, 4'000'000u);
    // 525 edges at about 9,400 cycles each make about 4.9 million cycles. One predicate call or a
    // few per edge fall between these bounds, while a walk cycle by cycle would call it millions
    // of times.
    EXPECT_GT(predicateCalls, 500);
    EXPECT_LT(predicateCalls, 5000);
    std::lock_guard<std::mutex> lock(runtime->scheduler.mutex);
    // Context 1 is the best candidate again, so the resolved wait really made it runnable.
    EXPECT_EQ(runtime->scheduler.best(), 1);
}

TEST_F(GuestTimeServices, IdleFailsWhenTheRunCouldNeverWake)
{
    // Each case changes a fresh runtime so that idle runs into a different one of its failure
    // checks.
    struct Case {
        const char* name;
        std::function<void(PS2Runtime&)> setUp;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"interrupts disabled, no alarm, no timed wait", [](PS2Runtime&) {},
         "Gate3 all blocked: no admitted temporal wake source"},
        {"nothing scheduled at all",
         [](PS2Runtime& rt) {
             jxo::guest_time::TemporalOwner& owner = *rt.temporalOwner;
             // Without video events, and with the next HBlank put at the largest 64-bit cycle, no
             // deadline is left. That edge is counted in finer units than cycles, so the product
             // needs 128 bits.
             owner.schedule.events.clear();
             owner.nextHblank =
                 static_cast<unsigned __int128>(~std::uint64_t{0}) * jxo::guest_time::kHblankUnitsPerCycle;
             // The alarm gets idle past the check for a wake source, which the first case fails.
             // Its deadline is the largest value, so it offers no time to move to.
             jxo::guest_time::TemporalOwner::Alarm alarm;
             alarm.deadline = ~std::uint64_t{0};
             owner.alarms[1] = alarm;
         },
         "Gate3 all contexts blocked without modeled deadline"},
        {"a hardware step that does not move time",
         [](PS2Runtime& rt) {
             // With the hardware step replaced by an empty function the owner's time stays 100
             // cycles behind the clock; idle has to notice that instead of looping forever.
             rt.gate3Seams.hardware = [](PS2Runtime&) {};
             rt.virtualCycles = rt.temporalOwner->now + 100;
         },
         "Gate3 idle deadline did not advance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has already run SetUp once, so every round first tears down and then builds
        // anew; the last round is torn down by the fixture itself.
        TearDown();
        SetUp();
        // Set after SetUp, which puts an interrupt-enabling Status into ctx.
        ctx.cop0Status = 0; // interrupts off
        c.setUp(*runtime);
        const auto wait = runtime->scheduler.wait(1);
        EXPECT_THROW_MESSAGE(runtime->gate3IdleV1(), std::logic_error, c.message);
        // Idle threw with context 1 still waiting, so the wait is resolved by hand before the
        // runtime is torn down.
        runtime->scheduler.resolve(wait, 0, 0);
    }
}

TEST_F(GuestTimeServices, AWaitResolvedElsewhereIsDroppedWithoutItsPredicate)
{
    const auto wait = runtime->scheduler.wait(1);
    int calls = 0;
    // The predicate counts and then answers false, so a single consultation would show in calls.
    runtime->gate3AddTimedWaitV1(wait, [&] { return ++calls, false; });
    runtime->scheduler.resolve(wait, 5, 0);
    runtime->gate3ResolveTimedWaitsV1();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(runtime->gate3TimedWaits.empty());
    // The value of whoever resolved the wait stays; the timed-wait pass does not replace it with
    // its own 0.
    EXPECT_EQ(wait->result, 5);
}

// ---- HLE charging ----

// The first effective VBlank start of the default video timing.
std::uint64_t firstVBlankStart()
{
    // A runtime of its own finds the cycle, so the clock of the runtime under test is not moved.
    PS2Runtime probe;
    probe.memory.initialize(0x2000000);
    probe.temporalOwner = std::make_unique<jxo::guest_time::TemporalOwner>(jxo::guest_time::TemporalProfile{});
    std::uint64_t due = 0;
    probe.temporalOwner->videoSink = [&](const jxo::guest_time::Event& event) {
        // Zero stands for nothing found yet. A start due at cycle 0 therefore leaves the search
        // open, and the result is the first start after it.
        if (event.kind == EventKind::VBlankStart && due == 0)
            due = event.due;
    };
    // Ten million cycles cover two fields of about 4.9 million each, so a single hardware call
    // passes at least one later start.
    probe.virtualCycles = 10'000'000;
    probe.gate3HardwareV1();
    return due;
}

TEST_F(GuestTimeServices, NamedChargesStepThroughEveryDeadline)
{
    const std::uint64_t vblank = firstVBlankStart();
    // Guards the subtraction below, which would wrap for an earlier start.
    ASSERT_GT(vblank, 60'000u);
    // Without the lazy shortcut the charge has to take the full route through the deadlines, which
    // is what this test measures.
    runtime->lazySwitches.hle = false;
    runtime->boundWorkload->hleCosts["ps2_stubs::longRoutine"] = 100'000;
    std::vector<SinkSeen> events;
    runtime->temporalOwner->videoSink = [&](const jxo::guest_time::Event& event) {
        events.push_back({event.kind, event.due, runtime->virtualCycles});
    };
    // The clock stands 60,000 cycles before the start and the charge is 100,000, so the start
    // falls inside the charge and 40,000 cycles remain after it.
    runtime->virtualCycles = vblank - 60'000;
    runtime->gate3HardwareV1();
    // Events delivered by the jump above saw the clock already at its target and not at their own
    // cycle, so they are thrown away.
    events.clear();

    // A checkpoint counts as full or as quick depending on what is due, so only the sum tells how
    // many there were.
    const std::uint64_t full = runtime->gate3Quiet.fullCount + runtime->gate3Quiet.quickCount;
    runtime->gate3ChargeNamedHleV1(&ctx, "ps2_stubs::longRoutine");
    EXPECT_EQ(runtime->virtualCycles, vblank + 40'000);
    EXPECT_EQ(runtime->temporalOwner->now, vblank + 40'000);
    bool sawStart = false;
    for (const SinkSeen& seen : events) {
        EXPECT_EQ(seen.cycles, seen.due) << "the sink runs inside the charge at the event's own cycle";
        sawStart = sawStart || (seen.kind == EventKind::VBlankStart && seen.due == vblank);
    }
    EXPECT_TRUE(sawStart);
    // A checkpoint before the charge and one after each step: HBlank edges of about 9,400 cycles.
    EXPECT_GE(runtime->gate3Quiet.fullCount + runtime->gate3Quiet.quickCount - full, 10u);

    // A system call's charge of 0 cycles passes a checkpoint and moves no time.
    const std::uint64_t before = runtime->virtualCycles;
    const std::uint64_t checks = runtime->gate3Quiet.fullCount + runtime->gate3Quiet.quickCount;
    runtime->gate3ChargeNamedHleV1(&ctx, "syscall:5");
    EXPECT_EQ(runtime->virtualCycles, before);
    // Exactly one more checkpoint: even a free call gives pending work its chance to run.
    EXPECT_EQ(runtime->gate3Quiet.fullCount + runtime->gate3Quiet.quickCount, checks + 1);
}

TEST_F(GuestTimeServices, TheNameCacheAnswersOnlyForTheTextItWasFilledWith)
{
    runtime->lazySwitches.hle = false;
    runtime->boundWorkload->hleCosts["ps2_stubs::sameName"] = 3;
    runtime->boundWorkload->hleCosts["ps2_stubs::elseName"] = 500;
    // Two copies of one name 256 bytes apart share a cache slot.
    alignas(256) static char texts[512];
    // The texts are equal but their addresses differ, so a lookup of one pointer displaces the
    // other in the shared slot.
    std::strcpy(texts, "ps2_stubs::sameName");
    std::strcpy(texts + 256, "ps2_stubs::sameName");
    // The charge is the only thing that moves the clock here, so the difference is the cost that
    // was applied.
    auto charged = [&](const char* name) {
        const std::uint64_t before = runtime->virtualCycles;
        runtime->gate3ChargeNamedHleV1(&ctx, name);
        return runtime->virtualCycles - before;
    };
    EXPECT_EQ(charged(texts), 3u);
    EXPECT_EQ(charged(texts + 256), 3u);
    // Going back to the first copy after the second took the slot has to find the cost again.
    EXPECT_EQ(charged(texts), 3u);
    // The slot's pointer now names other text: the cost follows the text.
    std::strcpy(texts, "ps2_stubs::elseName");
    // The previous charge left this very pointer in the slot with cost 3. Comparing pointers alone
    // would answer 3 again; 500 shows that the text is compared too.
    EXPECT_EQ(charged(texts), 500u);

    // A name without a cost is an error and not a free call, and the message carries the name so
    // that the missing entry can be found.
    EXPECT_THROW_MESSAGE(runtime->gate3ChargeNamedHleV1(&ctx, "ps2_stubs::notBound"), std::logic_error,
                         "Gate3 HLE cost unbound: ps2_stubs::notBound");
    EXPECT_THROW_MESSAGE(runtime->gate3ChargeNamedHleV1(&ctx, nullptr), std::logic_error, "Gate3 HLE workload unbound");
}

TEST_F(GuestTimeServices, ChargesThatWouldCarryFail)
{
    runtime->lazySwitches.hle = false;
    runtime->boundWorkload->hleCosts["ps2_stubs::forever"] = ~std::uint64_t{0};
    // The clock has to be above zero for the sum to carry: 1000 plus the largest 64-bit value
    // would wrap to 999.
    runtime->virtualCycles = 1000;
    runtime->gate3HardwareV1();
    EXPECT_THROW_MESSAGE(runtime->gate3ChargeNamedHleV1(&ctx, "ps2_stubs::forever"), std::overflow_error,
                         "Gate3 named HLE cycle overflow");
    const std::uint64_t before = runtime->virtualCycles;
    EXPECT_THROW_MESSAGE(runtime->gate3ChargeHleV1(~std::uint64_t{0}), std::overflow_error, "Gate3 HLE cycle overflow");
    // The plain charge is checked before it is applied, so a refused one leaves the clock where it
    // was.
    EXPECT_EQ(runtime->virtualCycles, before);
}

// Inside the lazy window a named charge and a scratchpad-DMA register access only move the clock;
// with verify on neither is taken.
TEST_F(GuestTimeServices, TheLazyWindowTakesChargesAndQuietAccessesUnlessVerifying)
{
    runtime->boundWorkload->hleCosts["ps2_stubs::cheap"] = 20;
    // The register load below goes through these hooks, so they have to be installed before the
    // loop.
    runtime->gate3InstallRegisterHooksV1();
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verify" : "plain");
        runtime->lazySwitches.verify = verify;
        // The next checkpoint takes the slow path and arms afresh.
        jxo::guest_time::quiet_generation.fetch_add(1);
        ps2Step(runtime.get(), &ctx, 0x00100000);
        ps2Step(runtime.get(), &ctx, 0x00100004);
        ASSERT_EQ(runtime->lazy.context, &ctx) << "a full checkpoint armed the window";
        // The work counters are static and keep counting across runtimes, so only differences are
        // compared. Index 2 counts named charges taken by the window and index 0 quiet register
        // accesses.
        const std::uint64_t charges = PS2Runtime::gate3LazyWorkCountV1(2);
        const std::uint64_t quiet = PS2Runtime::gate3LazyWorkCountV1(0);
        const std::uint64_t full = runtime->gate3Quiet.fullCount;
        const std::uint64_t before = runtime->virtualCycles;
        runtime->gate3ChargeNamedHleV1(&ctx, "ps2_stubs::cheap");
        runtime->Load32(rdram, &ctx, 0x1000D000);
        // Both ways must give the same guest time: 20 cycles for the charge and none for the load.
        EXPECT_EQ(runtime->virtualCycles, before + 20);
        EXPECT_EQ(PS2Runtime::gate3LazyWorkCountV1(2) - charges, verify ? 0u : 1u);
        EXPECT_EQ(PS2Runtime::gate3LazyWorkCountV1(0) - quiet, verify ? 0u : 1u);
        // With verify on the work goes the full way, so the count of full checkpoints is fixed
        // only for the plain run.
        if (!verify) {
            EXPECT_EQ(runtime->gate3Quiet.fullCount, full) << "no temporal step inside the window";
        }
    }
}

// Why a checkpoint missed the window: disarmed, another register file, the window's end reached, the
// quiet generation moved (Status unchanged), or Status changed. Status counts only while an INTC cause
// is pending (masked by Status here): otherwise no change of it can make anything due, and the window's
// deadline goes on serving the checkpoints.
TEST_F(GuestTimeServices, MissStatisticsNameWhyTheWindowWasMissed)
{
    // Only the address of this register file matters; the window is made to name it instead of
    // ctx.
    R5900Context other;
    struct Case {
        const char* name;
        std::function<void(PS2Runtime&, R5900Context&)> change;
        bool causePending;
        // Index into gate3LazyMisses of the one counter that the change has to raise.
        std::size_t counter;
    };
    const std::vector<Case> cases = {
        // As a failed arming leaves the window.
        {"disarmed",
         [](PS2Runtime& rt, R5900Context&) {
             rt.lazy.context = nullptr;
             rt.lazy.deadline = 0;
         },
         false, 0},
        // Armed for another register file, then the switch to this one, which bumps.
        {"another register file",
         [&](PS2Runtime& rt, R5900Context&) {
             rt.lazy.context = &other;
             jxo::guest_time::quiet_generation.fetch_add(1);
         },
         false, 1},
        {"at the window's end", [](PS2Runtime& rt, R5900Context&) { rt.virtualCycles = rt.lazy.until; }, false, 2},
        {"Status changed", [](PS2Runtime&, R5900Context& c) { c.cop0Status ^= 1; }, true, 3},
        {"quiet generation moved", [](PS2Runtime&, R5900Context&) { jxo::guest_time::quiet_generation.fetch_add(1); },
         false, 4},
    };
    runtime->lazySwitches.stats = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ctx is shared by all cases and one of them flips a Status bit, so each case sets it
        // again.
        ctx.cop0Status = 0x10011; // interrupt mask bit 10 clear: a pending cause waits
        // A cause is pending when the same bit is set in mask and status register; both are
        // written each time so that no case inherits the previous one's cause.
        runtime->temporalOwner->intcMask = c.causePending ? 1u << 2 : 0;
        runtime->temporalOwner->intcStat = c.causePending ? 1u << 2 : 0;
        jxo::guest_time::quiet_generation.fetch_add(1); // arms afresh
        ps2Step(runtime.get(), &ctx, 0x00100000);
        // Without an armed window every case would count as disarmed, so the test stops here if
        // arming failed.
        ASSERT_EQ(runtime->lazy.context, &ctx);
        const auto before = runtime->gate3LazyMisses;
        c.change(*runtime, ctx);
        ps2RuntimeBase(runtime.get())->gate3CheckpointV1(&ctx);
        // Every counter is compared and not just the expected one: a miss must be counted once,
        // under a single reason, even where a change touches two things, as in the second case.
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(runtime->gate3LazyMisses[i] - before[i], i == c.counter ? 1u : 0u) << i;
    }
    // Nothing pending, a change of Status is no miss.
    ctx.cop0Status = 0x10011;
    runtime->temporalOwner->intcMask = 0;
    runtime->temporalOwner->intcStat = 0;
    jxo::guest_time::quiet_generation.fetch_add(1);
    ps2Step(runtime.get(), &ctx, 0x00100000);
    ASSERT_EQ(runtime->lazy.context, &ctx);
    const auto before = runtime->gate3LazyMisses;
    // The same flip as in the Status case above, this time without a pending cause.
    ctx.cop0Status ^= 1;
    ps2RuntimeBase(runtime.get())->gate3CheckpointV1(&ctx);
    EXPECT_EQ(runtime->gate3LazyMisses, before);
}

// ---- CD completion ----

class CdCompletion : public GuestTimeServices {
protected:
    void SetUp() override
    {
        GuestTimeServices::SetUp();
        runtime->boundWorkload->cdPolicy = Gate3GuestWorkloadV1::kCdDeterministicNextStart;
        // The callback is an entry and its gp; seenHandler records the gp, which shows that the
        // pair was used.
        runtime->gate3CdCallback = {kSeen, 0x4242};
        // Every test begins at effective start 1, so a read made right away is due at start 2.
        toStart(1);
    }
    // Moves guest time deadline by deadline to the given effective VBlank start.
    void toStart(std::uint64_t n)
    {
        jxo::guest_time::TemporalOwner& owner = *runtime->temporalOwner;
        // The owner has to catch up with the clock first, or NextDeadline could name a moment that
        // has already passed.
        runtime->gate3HardwareV1();
        while (owner.schedule.effectiveStarts < n) {
            // Moving only to the next deadline keeps the walk from jumping over the wanted start.
            // If start n has been reached already, the loop does not run.
            runtime->virtualCycles = owner.NextDeadline();
            runtime->gate3HardwareV1();
        }
    }
    void read(const char* routine, bool ok = true) { runtime->gate3RecordCdReadV1(routine, 16, 1, false, ok, payload); }
    // 2048 bytes are the data of one CD sector; the fill value has no meaning.
    std::vector<std::uint8_t> payload = std::vector<std::uint8_t>(2048, 0x5A);
};

TEST_F(CdCompletion, ReadsOfOneFieldCompleteTogetherAtTheNextStart)
{
    read("sceCdRead");
    read("sceCdReadIOPm");
    // The second read joins the entry of the first, which keeps the first routine's name with the
    // due start after the @.
    ASSERT_EQ(runtime->gate3CdReady.size(), 1u);
    EXPECT_EQ(runtime->gate3CdReady[0].name, "sceCdRead@2");
    EXPECT_EQ(runtime->gate3CdReady[0].dueStart, 2u);

    runtime->gate3ServiceAdmissionsV1(&ctx);
    EXPECT_TRUE(s_seen.empty()) << "not due at start 1";
    toStart(2);
    runtime->gate3ServiceAdmissionsV1(&ctx);
    // The repeated call at the same start must not deliver the callback again.
    runtime->gate3ServiceAdmissionsV1(&ctx);
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(s_seen[0].a0, 1u);
    EXPECT_EQ(s_seen[0].a1, 0u);
    EXPECT_EQ(s_seen[0].gp, 0x4242u);
    EXPECT_TRUE(s_seen[0].admissionsSuppressed) << "no CD callback inside another one in the same cycle";
    // A delivered entry stays in the list and only the cursor moves past it, which is why the next
    // read makes the size 2.
    EXPECT_EQ(runtime->gate3CdReadyCursor, 1u);

    // Another read after the service asks for the following start.
    read("sceCdRead");
    ASSERT_EQ(runtime->gate3CdReady.size(), 2u);
    // Start 2 is the current one, so a new read is due at 3 even though the earlier read was
    // completed at 2.
    EXPECT_EQ(runtime->gate3CdReady[1].dueStart, 3u);
}

TEST_F(CdCompletion, WhatSchedulesNoCallbackAndAMissedStart)
{
    read("sceCdRead", false);
    read("sceCdStRead");
    EXPECT_TRUE(runtime->gate3CdReady.empty()) << "a failed read and a streaming read schedule nothing";

    read("sceCdRead");
    toStart(3);
    // The read was due at start 2 and the clock is at start 3. The service reports this instead of
    // delivering late, and the handler is not run.
    EXPECT_THROW_MESSAGE(runtime->gate3ServiceAdmissionsV1(&ctx), std::logic_error, "Gate3 CD callback VBlank missed");
    EXPECT_TRUE(s_seen.empty());

    runtime->temporalOwner->schedule.terminal = true;
    EXPECT_THROW_MESSAGE(read("sceCdRead"), std::logic_error, "Gate3 CD request after cut");
    // The schedule is still terminal here, so the message also shows that the missing workload is
    // checked before the cut.
    runtime->boundWorkload.reset();
    EXPECT_THROW_MESSAGE(read("sceCdRead"), std::logic_error, "Gate3 CD request unbound");
    EXPECT_THROW_MESSAGE(runtime->gate3CdRouteCompletedV1("sceCdReadChain", true), std::logic_error,
                         "Gate3 CD completion workload unbound");
}

TEST_F(CdCompletion, HostWaitsNeverMoveGuestTime)
{
    EXPECT_THROW_MESSAGE(runtime->gate3WaitCdHostV1(), std::logic_error,
                         "Gate3 missing host CD data; wait provider unbound");
    // This provider breaks the rule on purpose by moving guest time one cycle; the wait compares
    // the time before and after the call.
    runtime->boundWorkload->hostCdWait = [this] { runtime->temporalOwner->now += 1; };
    EXPECT_THROW_MESSAGE(runtime->gate3WaitCdHostV1(), std::logic_error, "Gate3 host CD wait advanced guest time");

    // The budget: 5 ms per wait, then the provider refuses.
    runtime->boundWorkload->hostCdWait = gate3HostCdWaitProviderV1(10);
    const std::uint64_t now = runtime->temporalOwner->now;
    runtime->gate3WaitCdHostV1();
    runtime->gate3WaitCdHostV1();
    EXPECT_THROW_MESSAGE(runtime->gate3WaitCdHostV1(), std::runtime_error, "Gate3 CD host data wait budget exhausted");
    EXPECT_EQ(runtime->temporalOwner->now, now);
    // The two calls differ only in the last flag, so that flag alone decides the answer here.
    EXPECT_TRUE(runtime->gate3ShouldWaitCdHostV1("sceCdRead", 16, 1, true));
    EXPECT_FALSE(runtime->gate3ShouldWaitCdHostV1("sceCdRead", 16, 1, false));
}

// ---- Pads ----

class ScriptedPads : public HostPadBackend {
public:
    // Masking with 1 keeps any port number inside the two-element array.
    HostPadSnapshot snapshot(std::uint32_t port) override { return pads[port & 1]; }
    std::uint32_t capabilities(std::uint32_t port) const override { return port == 0 ? 0x101u : 0u; }
    // Public and changed by the test between samples, which stands for a player moving the
    // controls.
    HostPadSnapshot pads[2];
};

std::vector<std::string> lines(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(GuestTimePads, LivePadsRecordEveryChangedSampleAtTheStarts)
{
    // Shared with the runtime, so changes made here after its creation show up in later samples.
    auto pads = std::make_shared<ScriptedPads>();
    pads->pads[0].connected = true;
    pads->pads[0].id = 0x4A584F4E45555452ull;
    pads->pads[0].buttons = 0x4000;
    // The backend is set for the whole process, so it is in place only while the runtime is made.
    // That runtime goes on reading these pads, and later tests do not get them.
    PSPadBackend::setExternalBackendForProcess(pads);
    auto runtime = makeRuntime();
    PSPadBackend::setExternalBackendForProcess(nullptr);
    runtime->pad.impl().deadZone = 0.25f;
    quorel::testing::TempDir dir;
    runtime->gate3PadFeed.configured = true;
    runtime->gate3PadFeed.live = true;
    runtime->gate3PadFeed.recordPath = (dir / "pads.jsonl").string();
    // The event is built by hand: due becomes the recorded cycle and effectiveStarts the recorded
    // start, without any guest time passing.
    jxo::guest_time::Event start;
    start.kind = EventKind::VBlankStart;
    start.due = 5000;
    start.effectiveStarts = 1;
    runtime->gate3SamplePadsV1(start);
    start.due = 9000;
    start.effectiveStarts = 2;
    // Samples are compared with the last ones, so this start writes no line and uses no sequence
    // number; the next line has number 3.
    runtime->gate3SamplePadsV1(start); // nothing changed
    // Far below the dead zone of 0.25 and still recorded as a change, so the recording holds the
    // raw stick value and the dead zone only as a field beside it.
    pads->pads[0].leftX = 1e-6f;
    start.due = 13000;
    start.effectiveStarts = 3;
    runtime->gate3SamplePadsV1(start);

    // The first start writes both ports, even the unconnected one, while start 3 writes only the
    // port that changed. The runtime is still alive, so the lines must reach the file as they are
    // sampled.
    EXPECT_THAT(
        lines(dir / "pads.jsonl"),
        ElementsAre(
            "{\"cycle\":5000,\"sequence\":1,\"port\":0,\"sample\":\"1 4a584f4e45555452 4000 0 0 0 0 0 0 1 1 "
            "0 0.25\",\"start\":1}",
            "{\"cycle\":5000,\"sequence\":2,\"port\":1,\"sample\":\"0 0 0 0 0 0 0 0 0 0 0 0 0.25\",\"start\":1}",
            "{\"cycle\":13000,\"sequence\":3,\"port\":0,\"sample\":\"1 4a584f4e45555452 4000 9.99999997e-07 0 "
            "0 0 0 0 1 1 0 0.25\",\"start\":3}"));
    const Gate3PadSampleV1 sample = runtime->gate3PadSampleV1(0);
    // Exact equality holds because the sample carries the float itself; the recorded text uses
    // nine significant digits, enough to read the same float back.
    EXPECT_EQ(sample.leftX, 1e-6f);
    EXPECT_EQ(sample.buttons, 0x4000u);
    EXPECT_EQ(sample.analogAvailable, 1);
    EXPECT_EQ(sample.pressureAvailable, 1);
    EXPECT_EQ(sample.actuatorsAvailable, 0);
    // Only ports 0 and 1 have samples; a number on either side of that range throws.
    for (const int port : {2, -1})
        EXPECT_THROW_MESSAGE(runtime->gate3PadSampleV1(port), std::logic_error, "Gate3 pad admission unbound");

    // A workload with timed pad samples cannot be recorded over.
    runtime->boundWorkload->padAdmissions.push_back({});
    EXPECT_THROW_MESSAGE(runtime->gate3SamplePadsV1(start), std::logic_error,
                         "Gate3 pad recording needs a workload without pad admissions");
}

TEST(GuestTimePads, AnUnopenableRecordingFailsAtTheFirstStart)
{
    auto runtime = makeRuntime();
    runtime->gate3PadFeed.configured = true;
    // Setting the path opens nothing. The file is opened at the first sampled start, and opening
    // it does not create the missing folder, so the error appears there.
    runtime->gate3PadFeed.recordPath = "/nonexistent-folder/pads.jsonl";
    jxo::guest_time::Event start;
    start.kind = EventKind::VBlankStart;
    EXPECT_THROW_MESSAGE(runtime->gate3SamplePadsV1(start), std::runtime_error,
                         "Gate3 pad recording: cannot open output");
}

} // namespace
