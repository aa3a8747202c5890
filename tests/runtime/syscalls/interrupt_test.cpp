// Interrupt and DMA handlers, alarms and the stop: handler order and masks, handler stacks, reports,
// nested dispatch, INTC and alarm delivery with the policies resolved, the refusals with them
// unresolved, callback retirement and the kernel's stop notification.
#include "runtime/stubs/ps2_stubs.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace quorel::kernel_kit;
using namespace ps2_kernel;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

constexpr std::int32_t kAddIntc = 16, kAddDmac = 18, kRemoveDmac = 19, kDisableDmac = 23, kEnableDmac = 22;
constexpr std::int32_t kEnableIntc = 20, kDisableDmacHandler = 95, kEnableDmacHandler = 94;

struct Ran {
    std::uint32_t handler;
    std::uint32_t a0, a1, a2;
    std::uint32_t sp;
    std::int32_t context;
};
std::vector<Ran> s_ran; // appended only under guest execution

template <std::uint32_t Address>
void recordingHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    s_ran.push_back({Address, static_cast<std::uint32_t>(ctx->gpr[4].low), static_cast<std::uint32_t>(ctx->gpr[5].low),
                     static_cast<std::uint32_t>(ctx->gpr[6].low), static_cast<std::uint32_t>(ctx->gpr[29].low),
                     g_currentThreadId});
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

void throwingHandler(std::uint8_t*, R5900Context*, PS2Runtime*) { throw std::runtime_error("handler failed"); }

// Dispatches cause 5 again from inside a handler, as a SIF DMA routine does.
void nestingHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    recordingHandler<0x00300300>(rdram, ctx, runtime);
    if (s_ran.size() == 1)
        ps2_syscalls::dispatchDmacHandlersForCause(rdram, runtime, 5);
}

// Passes a full checkpoint, as translated code does when something is due.
void checkpointingHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    runtime->gate3FullTemporalV1(ctx);
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

constexpr std::uint32_t kH1 = 0x00300000, kH2 = 0x00300100, kH3 = 0x00300200, kNest = 0x00300300,
                        kThrowing = 0x00300400, kCheckpointing = 0x00300500;

class Interrupts : public testing::Test {
protected:
    void SetUp() override
    {
        runtime = makeRuntime();
        registerKitFunctions(*runtime);
        runtime->registerFunction(kH1, &recordingHandler<kH1>);
        runtime->registerFunction(kH2, &recordingHandler<kH2>);
        runtime->registerFunction(kH3, &recordingHandler<kH3>);
        runtime->registerFunction(kNest, &nestingHandler);
        runtime->registerFunction(kThrowing, &throwingHandler);
        runtime->registerFunction(kCheckpointing, &checkpointingHandler);
        rdram = runtime->memory.getRDRAM();
        ps2_syscalls::notifyRuntimeStop(); // empty lists, masks back to all enabled
        s_ran.clear();
        hold = std::make_unique<GuestHold>(*runtime);
    }
    void TearDown() override { ps2_syscalls::notifyRuntimeStop(); }

    std::int32_t call(std::int32_t number, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                      std::uint32_t a3 = 0)
    {
        ctx.gpr[6].low = a2;
        ctx.gpr[7].low = a3;
        return kernel(rdram, &ctx, runtime.get(), number, a0, a1);
    }

    std::vector<std::uint32_t> dispatched(std::uint32_t cause)
    {
        s_ran.clear();
        ps2_syscalls::dispatchDmacHandlersForCause(rdram, runtime.get(), cause);
        std::vector<std::uint32_t> handlers;
        for (const Ran& r : s_ran)
            handlers.push_back(r.handler);
        return handlers;
    }

    std::unique_ptr<PS2Runtime> runtime;
    std::unique_ptr<GuestHold> hold;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;
};

TEST_F(Interrupts, DmacHandlersRunInHeadAndTailOrderWithMasksAndRemoval)
{
    const std::int32_t tail1 = call(kAddDmac, 5, kH1, 1, 0x11);
    const std::int32_t head = call(kAddDmac, 5, kH2, 0, 0x22);
    const std::int32_t tail2 = call(kAddDmac, 5, kH3, 1, 0x33);
    EXPECT_THAT(std::vector<std::int32_t>({tail1, head, tail2}), ElementsAre(1, 2, 3));
    EXPECT_THAT(dispatched(5), ElementsAre(kH2, kH1, kH3));
    EXPECT_EQ(s_ran[0].a0, 5u);
    EXPECT_EQ(s_ran[0].a1, 0x22u);

    // A second head handler runs before the first; an unregistered address is skipped.
    call(kAddDmac, 5, 0x00370000, 0, 0);
    call(kAddDmac, 5, kH1, 0, 0x44);
    EXPECT_THAT(dispatched(5), ElementsAre(kH1, kH2, kH1, kH3));

    // A disabled handler is skipped and comes back at its place; the wrong cause removes nothing.
    EXPECT_EQ(call(kDisableDmacHandler, 99, head), 0);
    EXPECT_THAT(dispatched(5), ElementsAre(kH1, kH1, kH3));
    call(kEnableDmacHandler, 0, head);
    EXPECT_EQ(call(kRemoveDmac, 6, tail1), 0);
    EXPECT_THAT(dispatched(5), ElementsAre(kH1, kH2, kH1, kH3));
    EXPECT_EQ(call(kRemoveDmac, 5, tail1), 0);
    EXPECT_THAT(dispatched(5), ElementsAre(kH1, kH2, kH3));

    // A masked cause runs nothing; a cause above 31 is never masked.
    call(kDisableDmac, 5);
    EXPECT_THAT(dispatched(5), ElementsAre());
    call(kEnableDmac, 5);
    EXPECT_THAT(dispatched(5), ElementsAre(kH1, kH2, kH3));
    call(kAddDmac, 40, kH2, 1, 0);
    call(kDisableDmac, 40);
    EXPECT_THAT(dispatched(40), ElementsAre(kH2));

    // Equal orders (as a snapshot import may leave them) run by id.
    {
        std::lock_guard<std::mutex> lock(ps2_syscalls::interrupt_state::g_irq_handler_mutex);
        ps2_syscalls::g_dmacHandlers.clear();
        ps2_syscalls::g_dmacHandlers[9] = IrqHandlerInfo{9, 7, kH3, 0, 0, 0, true, 50};
        ps2_syscalls::g_dmacHandlers[4] = IrqHandlerInfo{4, 7, kH1, 0, 0, 0, true, 50};
        ps2_syscalls::g_dmacHandlers[6] = IrqHandlerInfo{6, 7, kH2, 0, 0, 0, true, 50};
    }
    EXPECT_THAT(dispatched(7), ElementsAre(kH1, kH2, kH3));
}

TEST_F(Interrupts, HandlerIdsGoRoundPastIdsStillInUse)
{
    auto setNextId = [](std::int32_t id) {
        std::lock_guard<std::mutex> lock(ps2_syscalls::interrupt_state::g_irq_handler_mutex);
        ps2_syscalls::g_nextDmacHandlerId = id;
    };
    setNextId(1);
    ASSERT_EQ(call(kAddDmac, 5, kH1, 1, 0x11), 1);
    setNextId(0x7FFFFFFF);
    EXPECT_EQ(call(kAddDmac, 5, kH2, 1, 0x22), 0x7FFFFFFF);
    // After the last id the counter starts again at 1 and passes over the live handler there.
    const std::int32_t wrapped = call(kAddDmac, 5, kH3, 1, 0x33);
    EXPECT_EQ(wrapped, 2);
    EXPECT_THAT(dispatched(5), ElementsAre(kH1, kH2, kH3));
    EXPECT_EQ(s_ran[0].a1, 0x11u); // the first handler was not replaced
    // The new id can be removed.
    call(kRemoveDmac, 5, static_cast<std::uint32_t>(wrapped));
    EXPECT_THAT(dispatched(5), ElementsAre(kH1, kH2));
}

TEST_F(Interrupts, AnIdCounterBelowOneFromASnapshotStartsAgainAtOne)
{
    // A snapshot's counters are taken as they are; the ids handed out after it still start at 1, pass
    // over the restored handler there and can be removed.
    for (const std::int32_t restored : {0, -7, INT32_MIN}) {
        SCOPED_TRACE(restored);
        ps2_syscalls::importIrqHandlerState({{1, 1, 5, kH1, 0x11, 0, 0, 1, 1001}},
                                            {0xFFFFFFFFu, 0xFFFFFFFFu, 1, restored, 0, 1000, 0, 1001});
        const std::int32_t id = call(kAddDmac, 5, kH2, 1, 0x22);
        EXPECT_EQ(id, 2);
        EXPECT_THAT(dispatched(5), ElementsAre(kH1, kH2));
        call(kRemoveDmac, 5, static_cast<std::uint32_t>(id));
        EXPECT_THAT(dispatched(5), ElementsAre(kH1));
    }
}

TEST_F(Interrupts, HandlerStacksAreCarvedOncePerThreadAndNestingDepth)
{
    call(kAddDmac, 5, kNest, 1, 0);
    dispatched(5);
    ASSERT_EQ(s_ran.size(), 2u); // the outer run and the one it dispatched
    EXPECT_EQ(s_ran[0].sp, 0x01FFFFF0u);
    EXPECT_EQ(s_ran[1].sp, 0x01FFFFF0u - 0x4000); // its own stack, not the outer frame's
    EXPECT_EQ(runtime->upperHeapTop, 0x02000000u - 0x8000);
    dispatched(5);
    EXPECT_EQ(s_ran[0].sp, 0x01FFFFF0u);
    EXPECT_EQ(s_ran[1].sp, 0x01FFFFF0u - 0x4000);
    EXPECT_EQ(runtime->upperHeapTop, 0x02000000u - 0x8000); // reused

    // Another host thread carves its own.
    std::uint32_t otherSp = 0;
    std::thread other([&] {
        std::vector<Ran> saved;
        saved.swap(s_ran);
        s_ran.resize(1); // a nesting handler dispatches again only as the first run
        ps2_syscalls::dispatchDmacHandlersForCause(rdram, runtime.get(), 5);
        otherSp = s_ran[1].sp;
        s_ran.swap(saved);
    });
    other.join();
    EXPECT_EQ(otherSp, 0x01FFFFF0u - 0x8000);
}

TEST_F(Interrupts, TheMainStackIsSteppedOverAndAnExhaustedAreaStopsTheRun)
{
    {
        std::lock_guard<std::mutex> lock(runtime->upperHeapMutex);
        runtime->mainStackBase = 0x01FF0000;
        runtime->mainStackEnd = 0x02000000;
        runtime->mainStackRecorded = true;
    }
    call(kAddDmac, 5, kH1, 1, 0);
    dispatched(5);
    ASSERT_EQ(s_ran.size(), 1u);
    EXPECT_EQ(s_ran[0].sp, 0x01FF0000u - 16);

    auto exhausted = makeRuntime();
    exhausted->registerFunction(kH1, &recordingHandler<kH1>);
    exhausted->upperHeapFloor = 0x01FFE000; // less than one stack left
    s_ran.clear();
    testing::internal::CaptureStderr();
    ps2_syscalls::dispatchDmacHandlersForCause(exhausted->memory.getRDRAM(), exhausted.get(), 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[DMAC] async callback-stack reservation failed\n");
    EXPECT_TRUE(s_ran.empty());
    EXPECT_TRUE(exhausted->stopFlag.load());
    EXPECT_TRUE(exhausted->scheduler.stopped);
}

TEST_F(Interrupts, AHandlerPassingACheckpointLeavesTheCallersWaitContext)
{
    // The handler's context lives only while it runs; the thread that completed the DMA idles and
    // reports on its own context afterwards.
    call(kAddDmac, 5, kCheckpointing, 1, 0);
    runtime->gate3SetWaitContextV1(&ctx);
    dispatched(5);
    EXPECT_EQ(runtime->gate3WaitContextV1(), &ctx);
}

TEST_F(Interrupts, HandlerExceptionsAreReportedEightTimesAndTheNextHandlerRuns)
{
    call(kAddDmac, 5, kThrowing, 1, 0);
    call(kAddDmac, 5, kH1, 1, 0);
    int lines = 0;
    for (int i = 0; i < 10; ++i) {
        testing::internal::CaptureStderr();
        EXPECT_THAT(dispatched(5), ElementsAre(kH1));
        const std::string err = testing::internal::GetCapturedStderr();
        if (!err.empty()) {
            EXPECT_EQ(err, "[DMAC] handler 0x300400 threw exception: handler failed\n");
            ++lines;
        }
    }
    EXPECT_EQ(lines, 8);
}

TEST_F(Interrupts, DueAlarmsAndPendingIntcCausesAreDeliveredWithThePoliciesResolved)
{
    runtime->guestAlarmDispatchResolved = true;
    runtime->intcAckPolicyResolved = true;
    auto& owner = *runtime->temporalOwner;
    owner.alarmTickCycles = 1000;
    // Two alarms falling due together run in add order, in one delivery.
    for (const auto& [id, handler, arg] : {std::tuple{7, kH2, 0x70u}, std::tuple{8, kH1, 0x80u}}) {
        jxo::guest_time::TemporalOwner::Alarm alarm;
        alarm.handler = handler;
        alarm.arg = arg;
        alarm.ticks = 3;
        owner.dueAlarms.push_back({id, alarm});
    }
    // A VBlank-start handler and one of another cause.
    EXPECT_EQ(call(kAddIntc, 2, kH3, 1, 0x99), 1);
    EXPECT_EQ(call(kAddIntc, 9, kH1, 1, 0x55), 2);
    owner.intcStat = 0x4 | 0x200;
    owner.intcMask = 0;
    call(kEnableIntc, 2);
    call(kEnableIntc, 35); // out of range: no bit
    EXPECT_EQ(owner.intcMask, 0x4u);
    R5900Context thread;
    thread.cop0Status = 0x10401;
    EXPECT_TRUE(ps2_syscalls::gate3HasTemporalWake(&thread, runtime.get()));
    ps2_syscalls::gate3DeliverTemporal(rdram, &thread, runtime.get());
    ASSERT_EQ(s_ran.size(), 3u);
    EXPECT_EQ(s_ran[0].handler, kH2);
    EXPECT_EQ(s_ran[0].a0, 7u);
    EXPECT_EQ(s_ran[0].a1, 3u);
    EXPECT_EQ(s_ran[0].a2, 0x70u);
    EXPECT_EQ(s_ran[1].handler, kH1);
    EXPECT_EQ(s_ran[2].handler, kH3);
    EXPECT_EQ(s_ran[2].a0, 2u);
    EXPECT_EQ(s_ran[2].a1, 0x99u);
    EXPECT_TRUE(owner.dueAlarms.empty());
    EXPECT_EQ(owner.intcStat, 0x204u); // acknowledging stays the guest's

    // A context that cannot take the interrupt gets nothing.
    s_ran.clear();
    thread.cop0Status = 0x10403; // EXL
    EXPECT_FALSE(ps2_syscalls::gate3HasTemporalWake(&thread, runtime.get()));
    ps2_syscalls::gate3DeliverTemporal(rdram, &thread, runtime.get());
    EXPECT_TRUE(s_ran.empty());

    // SetAlarm arms on the owner; CancelAlarm removes once.
    const std::int32_t alarm = call(24, 2, kH1, 5);
    EXPECT_GT(alarm, 0);
    EXPECT_EQ(call(24, 2, 0x00370000, 5), -1); // no function at the handler
    EXPECT_EQ(call(25, static_cast<std::uint32_t>(alarm)), 0);
    EXPECT_EQ(call(25, static_cast<std::uint32_t>(alarm)), -1);
    EXPECT_EQ(call(-31, 999), -1);
}

TEST_F(Interrupts, WithThePoliciesUnresolvedNothingIsDeliveredOrRegistered)
{
    auto refusal = [&](std::int32_t number, std::uint32_t a0, std::uint32_t a1) {
        try {
            call(number, a0, a1);
        } catch (const std::logic_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const std::int32_t nextId = ps2_syscalls::g_nextIntcHandlerId;
    EXPECT_EQ(refusal(kAddIntc, 2, kH1), "Gate3 guest INTC handler: kernel acknowledge policy unresolved");
    EXPECT_EQ(refusal(24, 1, kH1), "Gate3 guest alarm: kernel dispatch eligibility policy unresolved");
    EXPECT_EQ(refusal(115, 0, 0), "Gate3 alternate SyncV syscall-73 binding unresolved");
    EXPECT_TRUE(ps2_syscalls::g_intcHandlers.empty());
    EXPECT_EQ(ps2_syscalls::g_nextIntcHandlerId, nextId);
    EXPECT_EQ(call(25, 1), -1);
    runtime->temporalOwner.reset();
    EXPECT_EQ(refusal(25, 1, 0), "Gate3 temporal profile unbound");
    EXPECT_EQ(refusal(kEnableIntc, 2, 0), "Gate3 temporal profile unbound");
}

TEST(InterruptRuns, UnresolvedPoliciesEndTheRunWithTheirTexts)
{
    for (const auto& [number, text] :
         {std::pair{24, "Gate3 guest alarm: kernel dispatch eligibility policy unresolved"},
          std::pair{16, "Gate3 guest INTC handler: kernel acknowledge policy unresolved"},
          std::pair{115, "Gate3 alternate SyncV syscall-73 binding unresolved"}}) {
        auto runtime = makeRuntime();
        registerKitFunctions(*runtime);
        runMain(*runtime,
                [n = number](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) { kernel(r, c, rt, n, 1, kReturn); });
        EXPECT_STREQ(jxo::guestoutcome::snapshot(*runtime->terminalOutcome).detail, text) << number;
    }
}

TEST_F(Interrupts, RetiringACallbackTakesItOffItsSemaphore)
{
    auto sema = std::make_shared<SemaInfo>();
    runtime->scheduler.start(-2, 0);
    auto wait = std::make_shared<jxo::guest_time::Scheduler::Wait>();
    wait->context = -2;
    {
        std::lock_guard<std::mutex> lock(runtime->scheduler.mutex);
        runtime->scheduler.contextUnlocked(-2).wait = wait;
        runtime->scheduler.contextUnlocked(-2).blocked = true;
    }
    sema->waiters.push_back({wait, 0, 0});
    sema->waitThreads = 1;
    {
        std::lock_guard<std::mutex> lock(g_sema_map_mutex);
        g_semas[3] = sema;
    }
    auto record = std::make_shared<ThreadInfo>();
    record->waitType = kWaitSema;
    record->waitId = 3;
    record->status = kThreadWait;
    {
        std::lock_guard<std::mutex> lock(g_thread_map_mutex);
        g_threads[-2] = record;
    }
    ps2_syscalls::gate3RetireCallback(-2, runtime.get());
    EXPECT_TRUE(wait->done.load());
    EXPECT_EQ(wait->result, -418);
    EXPECT_EQ(sema->waitThreads, 0);
    EXPECT_TRUE(sema->waiters.empty());
    EXPECT_EQ(record->status, kThreadReady);
    EXPECT_EQ(lookupThreadInfo(-2), nullptr);
}

TEST_F(Interrupts, TheStopNotificationReturnsTheKernelToItsStartState)
{
    const std::int32_t firstId = call(kAddDmac, 5, kH1, 1, 0);
    call(kDisableDmac, 3);
    ps2_syscalls::interrupt_state::g_vsync_registration = 0x1234;
    createThread(rdram, &ctx, runtime.get(), 10);
    const auto thread = lookupThreadInfo(2);
    call(116, 5, kH1);
    for (int repeat = 0; repeat < 2; ++repeat) {
        ps2_syscalls::notifyRuntimeStop();
        EXPECT_TRUE(ps2_syscalls::g_dmacHandlers.empty());
        EXPECT_EQ(ps2_syscalls::interrupt_state::g_enabled_dmac_mask, 0xFFFFFFFFu);
        EXPECT_EQ(ps2_syscalls::GetVSyncFlagRegistration(), 0u);
        EXPECT_EQ(lookupThreadInfo(2), nullptr);
        EXPECT_EQ(g_nextThreadId, 2);
        EXPECT_EQ(thread->terminateRequested.load(), 1);
        std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
        EXPECT_TRUE(g_syscall_overrides.empty());
    }
    // The caller runs guest context 1 here and keeps it; ids restart.
    EXPECT_EQ(g_currentThreadId, 1);
    EXPECT_EQ(call(kAddDmac, 5, kH1, 1, 0), firstId + 1); // handler ids keep counting
}

TEST(HostThreads, AJoinFromAGuestHostThreadLeavesItsOwnEntryAndADetachTakesIt)
{
    ps2_syscalls::detachAllGuestHostThreads();
    std::promise<void> entered;
    std::promise<void> joined;
    std::future<void> joinedDone = joined.get_future();
    std::atomic<bool> otherRan{false};
    {
        std::lock_guard<std::mutex> lock(g_host_thread_mutex);
        g_hostThreads[60] = std::thread([&otherRan] { otherRan = true; });
        g_hostThreads[61] = std::thread([&entered, &joined] {
            entered.get_future().wait();
            ps2_syscalls::joinAllGuestHostThreads();
            joined.set_value();
        });
    }
    entered.set_value();
    ASSERT_EQ(joinedDone.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(otherRan.load()); // joined, so it has run to its end
    {
        std::lock_guard<std::mutex> lock(g_host_thread_mutex);
        ASSERT_EQ(g_hostThreads.size(), 1u);
        EXPECT_EQ(g_hostThreads.count(61), 1u);
        EXPECT_TRUE(g_hostThreads.at(61).joinable());
    }
    ps2_syscalls::detachAllGuestHostThreads();
    std::lock_guard<std::mutex> lock(g_host_thread_mutex);
    EXPECT_TRUE(g_hostThreads.empty());
}

TEST(VSyncWait, ReturnsAtTheNextVBlankStartWithTheFieldOrOne)
{
    auto runtime = makeRuntime();
    registerKitFunctions(*runtime);
    std::vector<std::int32_t> results;
    constexpr std::uint32_t kGp = 0x00080000;
    script(1) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        c->gpr[28].low = kGp;
        for (int i = 0; i < 2; ++i) {
            ps2_stubs::sceGsSyncV(r, c, rt);
            results.push_back(static_cast<std::int32_t>(c->gpr[2].low));
        }
        kernel(r, c, rt, 51, 1);
    };
    std::vector<std::uint32_t> pendingSeen;
    runMain(*runtime, [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        auto& owner = *rt->temporalOwner;
        owner.intcStat |= 0x4; // a VBlank start already pending is not the one waited for
        const std::int32_t t = createThread(r, c, rt, 10);
        kernel(r, c, rt, 34, t, 1);
        kernel(r, c, rt, 41, 0, 50);
        kernel(r, c, rt, 43, 50); // the thread enters its wait
        pendingSeen.push_back(owner.intcStat & 0x4);
        EXPECT_EQ(lookupThreadInfo(t)->waitType, kWaitVSync);
        // The next VBlank start: field mode off, so the wait answers 1.
        owner.intcStat |= 0x4;
        rt->gate3ResolveTimedWaitsV1();
        kernel(r, c, rt, 43, 50);
        pendingSeen.push_back(owner.intcStat & 0x4); // cleared again by the wait
        // Field mode (halfword 1 at gp - 0x5C88): the field that began.
        r[kGp - 0x5C88] = 1;
        owner.schedule.field = false;
        owner.intcStat |= 0x4;
        rt->gate3ResolveTimedWaitsV1();
        kernel(r, c, rt, 43, 50);
    });
    EXPECT_THAT(results, ElementsAre(1, 0));
    EXPECT_THAT(pendingSeen, ElementsAre(0u, 0u));
    EXPECT_STREQ(jxo::guestoutcome::snapshot(*runtime->terminalOutcome).detail,
                 "runtime stopped on request (window closed, stop signal or temporal cut)");
}

} // namespace
