// Guest threads on real host threads under the baton: creation records and ids, the order in which
// threads get the baton, sleep and wake-up, suspension, status, termination, the ends of a thread
// and the runtime's stop with threads in every kind of wait. Every scenario is a whole bounded run.
#include "runtime/syscalls/ps2_syscalls.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace quorel::kernel_kit;
using namespace ps2_kernel;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// System call numbers as `kernel` takes them. The negative numbers near the end of the file are
// the forms used from a handler.
constexpr std::int32_t kCreateThread = 32, kStartThread = 34, kExitDeleteThread = 36, kTerminateThread = 37;
constexpr std::int32_t kDeleteThread = 33, kChangePriority = 41, kRotate = 43, kReleaseWait = 45;
constexpr std::int32_t kReferStatus = 48, kSleep = 50, kWakeup = 51, kCancelWakeup = 53, kSuspend = 55, kResume = 57;
// Guest address where `statusOf` has the status record written and `statusWord` reads it back. A
// test that places its own data must stay clear of the 48 bytes from here.
constexpr std::uint32_t kStatusRecord = 0x000A0000;

using Seq = std::vector<std::string>;

// The bodies given to `script(n)` and `run` execute as guest threads, and a thread started with
// argument n runs script n. The main thread has id 1, so the first thread created gets id 2.
// Scripts capture locals of the test by reference, which works because `run` returns after the
// whole run.
class Threads : public testing::Test {
protected:
    void SetUp() override
    {
        runtime = makeRuntime();
        // The kit's entries belong to one runtime, so a test that replaces `runtime` has to
        // register them again before its next run.
        registerKitFunctions(*runtime);
        rdram = runtime->memory.getRDRAM();
    }

    // Runs a whole run whose main function is `body`; the run's standard error comes back.
    std::string run(GuestBody body) { return runMain(*runtime, std::move(body)); }

    // Id 0 asks about the calling thread. A refused call gives -1, which is no thread status, and
    // leaves the previous record in guest memory.
    std::int32_t statusOf(std::uint8_t* r, R5900Context* c, PS2Runtime* rt, std::int32_t id)
    {
        if (kernel(r, c, rt, kReferStatus, static_cast<std::uint32_t>(id), kStatusRecord) != 0)
            return -1;
        std::int32_t status = 0;
        std::memcpy(&status, r + kStatusRecord, 4);
        return status;
    }

    // Reads the record left by the latest successful status call, so `statusOf` has to come first.
    // The words used here are 6, the current priority, and 9, the kind of wait.
    std::uint32_t statusWord(int index) const
    {
        std::uint32_t word = 0;
        std::memcpy(&word, rdram + kStatusRecord + 4 * index, 4);
        return word;
    }

    // The address must be the exact start of a block. A block that is marked free and one that is
    // no longer listed both count as not in use.
    bool blockInUse(std::uint32_t address)
    {
        std::lock_guard<std::mutex> lock(runtime->heapMutex);
        return std::any_of(runtime->heapBlocks.begin(), runtime->heapBlocks.end(),
                           [&](const PS2Runtime::GuestHeapBlock& b) { return b.address == address && !b.free; });
    }

    // To be called once the run is over: no guest thread may still be counted as active, and no
    // host thread may be left to join.
    void expectCleanEnd()
    {
        EXPECT_EQ(g_activeThreads.load(), 0);
        std::lock_guard<std::mutex> lock(g_host_thread_mutex);
        for (const auto& [id, thread] : g_hostThreads)
            EXPECT_FALSE(thread.joinable()) << id;
    }

    // The recorded failure of the run, "" when it ended without one.
    std::string detail()
    {
        // Relies on the order of TerminalKind: the kinds after StopRequested are failures, and a
        // plain end or a requested stop gives the empty string.
        const auto outcome = jxo::guestoutcome::snapshot(*runtime->terminalOutcome);
        return outcome.kind > jxo::guestoutcome::TerminalKind::StopRequested ? outcome.detail : "";
    }

    std::unique_ptr<PS2Runtime> runtime;
    std::uint8_t* rdram = nullptr;
    Seq seq; // appended only by the holder of the baton
};

TEST_F(Threads, TheBatonGoesByPriorityThenArrivalTheSameEveryTime)
{
    // Per round: A (20), B (10), C (10) started by the main thread (0), which then sleeps. B and C
    // rotate their level once each; A wakes the main thread, which terminates A and deletes all three.
    script(1) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        seq.push_back("A1");
        // Priority 0 names the caller's own level. A is alone on level 20, so it keeps the baton
        // and A2 follows at once.
        kernel(r, c, rt, kRotate, 0);
        seq.push_back("A2");
        // Makes the main thread ready without handing over the baton: A3 is logged before M-woken,
        // and the main thread gets its turn when A sleeps.
        kernel(r, c, rt, kWakeup, 1);
        seq.push_back("A3");
        kernel(r, c, rt, kSleep);
        seq.push_back("A-never");
    };
    script(2) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        // B and C share one body, and the start argument in a0 tells them apart: 2 is B, 3 is C.
        const std::string name = c->gpr[4].low == 2 ? "B" : "C";
        seq.push_back(name + "1");
        // Puts the caller behind the other thread of level 10. B1 is therefore followed by C1, and
        // C's own rotation brings B back for B2.
        kernel(r, c, rt, kRotate, 0);
        seq.push_back(name + "2");
    };
    script(3) = script(2);
    // 200 rounds create 600 threads, while there are 254 ids (2 to 255), so the loop also depends
    // on deleted ids being given out again.
    constexpr int kRounds = 200;
    run([&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        for (int round = 0; round < kRounds; ++round) {
            const std::int32_t a = createThread(r, c, rt, 20);
            const std::int32_t b = createThread(r, c, rt, 10);
            const std::int32_t cc = createThread(r, c, rt, 10);
            kernel(r, c, rt, kStartThread, a, 1);
            kernel(r, c, rt, kStartThread, b, 2);
            kernel(r, c, rt, kStartThread, cc, 3);
            seq.push_back("M-sleep");
            kernel(r, c, rt, kSleep);
            seq.push_back("M-woken");
            // A is asleep here. It has to be ended before it can be deleted, whereas B and C have
            // already returned from their entries.
            EXPECT_EQ(kernel(r, c, rt, kTerminateThread, a), 0);
            for (std::int32_t id : {a, b, cc})
                EXPECT_EQ(kernel(r, c, rt, kDeleteThread, id), 0);
        }
    });
    const Seq round = {"M-sleep", "B1", "C1", "B2", "C2", "A1", "A2", "A3", "M-woken"};
    // Stops the test on a wrong length, since the comparison below would otherwise read past the
    // end of `seq`.
    ASSERT_EQ(seq.size(), round.size() * kRounds);
    for (int i = 0; i < kRounds; ++i)
        ASSERT_TRUE(std::equal(round.begin(), round.end(), seq.begin() + i * round.size())) << "round " << i;
    EXPECT_EQ(detail(), "");
    expectCleanEnd();
}

TEST_F(Threads, WaitersAreReleasedByPriorityThenWaitOrderAtTheTimeOfRelease)
{
    jxo::guest_time::Scheduler& scheduler = runtime->scheduler;
    // No guest runs in this test: three owners are entered in the scheduler by hand, 10 with
    // priority 30, and 11 and 12 with priority 10.
    for (auto [id, priority] : {std::pair{10, 30}, {11, 10}, {12, 10}})
        scheduler.start(id, priority);
    // Builds a waiter by hand from its two sort keys: the owner, whose priority is looked up in
    // the scheduler, and the sequence number that stands for the order of arrival.
    auto waitOf = [](std::int32_t owner, std::uint64_t sequence) {
        auto w = std::make_shared<jxo::guest_time::Scheduler::Wait>();
        w->context = owner;
        w->sequence = sequence;
        return Gate3ObjectWait{w, 0, 0};
    };
    std::vector<Gate3ObjectWait> waiters = {waitOf(10, 1), waitOf(12, 2), waitOf(13, 3), waitOf(11, 4)};
    waiters[2].wait->done = true; // resolved already: pruned, so its unknown owner is never compared
    auto owners = [&waiters] {
        std::vector<std::int32_t> ids;
        for (const auto& w : waiters)
            ids.push_back(w.wait->context);
        return ids;
    };
    // 12 and 11 share priority 10 and are ordered by sequence, 2 before 4. Thread 10 waited first
    // but has priority 30, so it comes last.
    ps2_syscalls::gate3Sort(waiters, runtime.get());
    EXPECT_THAT(owners(), ElementsAre(12, 11, 10));

    // Thread 10 gets a more urgent priority while it waits.
    {
        // The system call works on a thread record as well as on the scheduler: an id without one
        // is answered as unknown and a dormant one is refused. This record is therefore given a
        // waiting status. The lock ends with the block, before the call.
        std::lock_guard<std::mutex> lock(g_thread_map_mutex);
        g_threads[10] = std::make_shared<ThreadInfo>();
        g_threads[10]->status = kThreadWait;
        g_threads[10]->currentPriority = 30;
    }
    R5900Context ctx;
    ctx.gpr[4].low = 10;
    ctx.gpr[5].low = 5;
    ps2_syscalls::ChangeThreadPriority(rdram, &ctx, runtime.get());
    EXPECT_EQ(ctx.gpr[2].low, 0u);
    // The order is worked out afresh from the priorities of this moment: thread 10 now has 5 and
    // moves to the front, though its wait itself was not touched.
    ps2_syscalls::gate3Sort(waiters, runtime.get());
    EXPECT_THAT(owners(), ElementsAre(10, 12, 11));
}

TEST_F(Threads, BankedWakeUpsPassSleepsAndCancelingThemMakesTheNextSleepBlock)
{
    script(1) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        // Both sleeps return at once, because the main thread sent two wake-ups while this thread
        // was ready but had not yet run.
        EXPECT_EQ(kernel(r, c, rt, kSleep), 0);
        EXPECT_EQ(kernel(r, c, rt, kSleep), 0);
        seq.push_back("T-passed-two");
        kernel(r, c, rt, kWakeup, 1);
        EXPECT_EQ(kernel(r, c, rt, kSleep), 0); // blocks until the main thread wakes it
        seq.push_back("T-woken");
        kernel(r, c, rt, kWakeup, 1);
        EXPECT_EQ(kernel(r, c, rt, kSleep), 0); // the banked wake-ups were cancelled: blocks
        seq.push_back("T-end");
    };
    run([&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        const std::int32_t t = createThread(r, c, rt, 10);
        // A wake-up is not banked for a thread that has not been started; it is refused.
        EXPECT_EQ(kernel(r, c, rt, kWakeup, t), kErrorDormant);
        kernel(r, c, rt, kStartThread, t, 1);
        EXPECT_EQ(kernel(r, c, rt, kWakeup, t), 0);
        EXPECT_EQ(kernel(r, c, rt, kWakeup, t), 0);
        // Neither 0 nor the caller's own id can be woken: a running thread cannot bank a wake-up
        // for itself this way.
        EXPECT_EQ(kernel(r, c, rt, kWakeup, 0), kErrorIllegalThread);
        EXPECT_EQ(kernel(r, c, rt, kWakeup, 1), kErrorIllegalThread);
        EXPECT_EQ(kernel(r, c, rt, kWakeup, 77), kErrorUnknownThread);
        // Gives up the baton. The thread uses its two banked wake-ups, wakes the main thread and
        // blocks in its third sleep, which the status then shows.
        kernel(r, c, rt, kSleep);
        seq.push_back("M-1");
        EXPECT_EQ(statusOf(r, c, rt, t), kThreadWait);
        EXPECT_EQ(statusWord(9), static_cast<std::uint32_t>(kWaitSleep));
        kernel(r, c, rt, kWakeup, t); // ends the sleep
        kernel(r, c, rt, kWakeup, t); // banked twice while it is ready
        kernel(r, c, rt, kWakeup, t);
        // Three wake-ups were sent, but the first was spent on ending the sleep, so two are
        // cancelled. The second call finds none left.
        EXPECT_EQ(kernel(r, c, rt, kCancelWakeup, t), 2);
        EXPECT_EQ(kernel(r, c, rt, kCancelWakeup, t), 0);
        // With the bank empty, the thread logs T-woken, wakes the main thread and blocks again. A
        // leftover wake-up would let it run on to T-end before M-2.
        kernel(r, c, rt, kSleep);
        seq.push_back("M-2");
        EXPECT_EQ(statusOf(r, c, rt, t), kThreadWait);
        kernel(r, c, rt, kWakeup, t);
        kernel(r, c, rt, kChangePriority, 0, 127); // now the thread runs first
        kernel(r, c, rt, kRotate, 127);
        seq.push_back("M-3");
        EXPECT_EQ(statusOf(r, c, rt, t), kThreadDormant);
    });
    EXPECT_THAT(seq, ElementsAre("T-passed-two", "M-1", "T-woken", "M-2", "T-end", "M-3"));
    EXPECT_EQ(detail(), "");
}

TEST_F(Threads, StatusFollowsSuspensionWaitsAndReleases)
{
    // Starts at a value that is neither success nor the expected error, so a sleep that did not
    // return would be noticed.
    std::int32_t sleepResult = 1;
    script(1) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        kernel(r, c, rt, kWakeup, 1);
        sleepResult = kernel(r, c, rt, kSleep);
        seq.push_back("T-released");
        kernel(r, c, rt, kWakeup, 1);
    };
    // The states are collected as pairs and compared in one go at the end, so a mismatch prints
    // the whole history.
    std::vector<std::pair<std::string, std::int32_t>> seen;
    run([&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        const std::int32_t t = createThread(r, c, rt, 10);
        const std::int32_t idle = createThread(r, c, rt, 90);
        seen.emplace_back("created", statusOf(r, c, rt, idle));
        // Id 0 is the running main thread itself, hence status 1.
        seen.emplace_back("self", statusOf(r, c, rt, 0));
        kernel(r, c, rt, kStartThread, t, 1);
        kernel(r, c, rt, kStartThread, idle, 2);
        seen.emplace_back("ready", statusOf(r, c, rt, t));
        // This thread is ready, not waiting, so suspension gives plain 8 and resuming it makes it
        // ready again. Suspension is not counted twice: the second resume is refused.
        EXPECT_EQ(kernel(r, c, rt, kSuspend, idle), 0);
        seen.emplace_back("suspended", statusOf(r, c, rt, idle));
        EXPECT_EQ(kernel(r, c, rt, kResume, idle), 0);
        EXPECT_EQ(kernel(r, c, rt, kResume, idle), kErrorNotSuspended);
        kernel(r, c, rt, kSleep); // the thread wakes us and sleeps
        seen.emplace_back("waiting", statusOf(r, c, rt, t));
        // Suspending a waiting thread adds to its state: 4 for the wait and 8 for the suspension
        // make 12.
        EXPECT_EQ(kernel(r, c, rt, kSuspend, t), 0);
        seen.emplace_back("waiting+suspended", statusOf(r, c, rt, t));
        {
            const auto info = lookupThreadInfo(t);
            // The record is read under its own mutex, and the scope ends before the next kernel
            // call so that the call is free to take it.
            std::lock_guard<std::mutex> lock(info->mutex);
            EXPECT_EQ(info->status, kThreadWaitSuspend);
        }
        // Ends the wait but not the suspension: 12 becomes 8, and a second release finds no wait.
        // The thread can run only after the resume below.
        EXPECT_EQ(kernel(r, c, rt, kReleaseWait, t), 0);
        seen.emplace_back("released, suspended", statusOf(r, c, rt, t));
        EXPECT_EQ(kernel(r, c, rt, kReleaseWait, t), kErrorNotWaiting);
        EXPECT_EQ(kernel(r, c, rt, kResume, t), 0);
        seen.emplace_back("resumed", statusOf(r, c, rt, t));
        EXPECT_EQ(kernel(r, c, rt, kChangePriority, t, 128), kErrorIllegalPriority);
        // Priority 0 is accepted and means no change; 128 is one above the highest allowed.
        EXPECT_EQ(kernel(r, c, rt, kChangePriority, t, 0), 0); // keeps 10
        EXPECT_EQ(kernel(r, c, rt, kChangePriority, idle + 1, 5), kErrorUnknownThread);
        EXPECT_EQ(kernel(r, c, rt, kRotate, 128), kErrorIllegalPriority);
        EXPECT_EQ(kernel(r, c, rt, kRotate, 0xFFFFFFFF), kErrorIllegalPriority);
        EXPECT_EQ(kernel(r, c, rt, kReleaseWait, 0), kErrorIllegalThread);
        // The main thread drops below the others and rotates its level, which lets the released
        // thread run to its end before the next line.
        kernel(r, c, rt, kChangePriority, 0, 127); // the thread sees its released sleep and ends
        kernel(r, c, rt, kRotate, 127);
        seen.emplace_back("ended", statusOf(r, c, rt, t));
        EXPECT_EQ(kernel(r, c, rt, kResume, t), kErrorDormant);
        EXPECT_EQ(kernel(r, c, rt, kSuspend, t), kErrorDormant);
        EXPECT_EQ(kernel(r, c, rt, kChangePriority, t, 3), kErrorDormant);
        EXPECT_EQ(kernel(r, c, rt, kTerminateThread, t), kErrorDormant);
        // Reads the record fetched for "ended" just above. The refused change to 3 came after it,
        // and the accepted change to 0 had left 10 in place.
        EXPECT_EQ(statusWord(6), 10u); // the current priority was kept
    });
    const std::vector<std::pair<std::string, std::int32_t>> want = {{"created", 16},
                                                                    {"self", 1},
                                                                    {"ready", 2},
                                                                    {"suspended", 8},
                                                                    {"waiting", 4},
                                                                    {"waiting+suspended", 12},
                                                                    {"released, suspended", 8},
                                                                    {"resumed", 2},
                                                                    {"ended", 16}};
    EXPECT_EQ(seen, want);
    // A sleep broken by ReleaseWait returns an error to the sleeper instead of the 0 of a normal
    // wake-up.
    EXPECT_EQ(sleepResult, kErrorReleaseWait);
    EXPECT_THAT(seq, ElementsAre("T-released"));
    EXPECT_EQ(detail(), "");
}

TEST_F(Threads, CreationRecordsPrioritiesAndIds)
{
    // No run takes place in this test. The kernel calls are made directly from the test's own
    // thread while `hold` exists.
    GuestHold hold(*runtime);
    R5900Context ctx;
    struct Case {
        std::uint32_t word4, word5;
        std::uint32_t gp;
        std::int32_t priority;
    };
    // Words 4 and 5 hold gp and priority in either order, told apart by size: a value up to 0x400
    // can be a priority. (0x40, 0x300000) and the reverse both give gp 0x300000 and priority 64.
    // Priorities are then limited to 1 to 127, so 0 becomes 1 and 300 becomes 127. With 0x401
    // neither word is small enough, so word 4 is gp and word 5 is a priority cut to 127.
    for (const Case& c : {Case{0x40, 0x00300000, 0x00300000, 64}, Case{0x00300000, 0x40, 0x00300000, 64},
                          Case{0x80100000, 0, 0x80100000, 1}, Case{0x1000, 300, 0x1000, 127},
                          Case{0x400, 0x00300000, 0x00300000, 127}, Case{0x401, 0x00300000, 0x401, 127}}) {
        // Seven words make the 28-byte record: attribute, entry, stack, stack size, the two words
        // under test, and option.
        const std::uint32_t words[7] = {0x11, kScriptEntry, 0x400000, 0x1000, c.word4, c.word5, 0x77};
        std::memcpy(rdram + 0x90000, words, sizeof words);
        const std::int32_t id = kernel(rdram, &ctx, runtime.get(), kCreateThread, 0x90000);
        ASSERT_GE(id, 2);
        const auto info = lookupThreadInfo(id);
        EXPECT_EQ(info->gp, c.gp) << std::hex << c.word4 << " " << c.word5;
        EXPECT_EQ(info->currentPriority, c.priority) << std::hex << c.word4 << " " << c.word5;
        EXPECT_EQ(info->initPriority, c.priority);
        EXPECT_EQ(info->attr, 0x11u);
        EXPECT_EQ(info->option, 0x77u);
        EXPECT_EQ(info->status, kThreadDormant);
    }

    // Records that cannot be read.
    testing::internal::CaptureStderr();
    // Address 0 has its own message. The scratchpad case is the same overrun as in RDRAM:
    // 0x70003FF0 + 28 ends at 0x7000400C, past 0x70004000.
    EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), kCreateThread, 0), -1);
    EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), kCreateThread, 0x1FFFFF0), -1); // 28 bytes do not fit
    EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), kCreateThread, 0x70003FF0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CreateThread error: null ThreadParam pointer\n"
                                                      "CreateThread error: invalid ThreadParam address 0x1fffff0\n"
                                                      "CreateThread error: invalid ThreadParam address 0x70003ff0\n");

    // Ids 2 to 255, then none; a deleted id comes back next time round.
    resetKernelTables();
    for (std::int32_t want = 2; want <= 255; ++want)
        ASSERT_EQ(createThread(rdram, &ctx, runtime.get(), 10), want);
    EXPECT_EQ(createThread(rdram, &ctx, runtime.get(), 10), -1);
    EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), kDeleteThread, 100), 0);
    EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), kDeleteThread, 100), kErrorUnknownThread);
    EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), kDeleteThread, 0), kErrorIllegalThread);
    // 100 is the one free id. The search has to go round past 255 and skip the ids in use to find
    // it, and the next creation fails again.
    EXPECT_EQ(createThread(rdram, &ctx, runtime.get(), 10), 100);
    EXPECT_EQ(createThread(rdram, &ctx, runtime.get(), 10), -1);

    // Starting: ids that cannot be started.
    testing::internal::CaptureStderr();
    EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), kStartThread, 0), kErrorIllegalThread);
    EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), kStartThread, 300), kErrorUnknownThread);
    // The text contains one line: id 0 is refused silently, and just the unknown id is reported.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "StartThread error: unknown thread id 300\n");
}

TEST_F(Threads, AStatusRecordThatDoesNotFitIsNotWritten)
{
    GuestHold hold(*runtime);
    R5900Context ctx;
    resetKernelTables();
    const std::int32_t id = createThread(rdram, &ctx, runtime.get(), 10);
    ASSERT_GE(id, 2);
    std::uint8_t* const scratchpad = ps2ScratchpadHostPtrStorage();
    ASSERT_NE(scratchpad, nullptr);
    // Guard bytes fill the last 64 bytes of both buffers, so a record written in part before the
    // refusal would show up.
    std::memset(rdram + 0x1FFFFC0, 0xAB, 0x40);
    std::memset(scratchpad + 0x3FC0, 0xAB, 0x40);
    // 48 bytes that would run past the end of RDRAM or of the scratchpad: refused, nothing written.
    for (const std::uint32_t address : {0x1FFFFD4u, 0x1FFFFFCu, 0x70003FD4u})
        EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), kReferStatus, static_cast<std::uint32_t>(id), address), -1)
            << std::hex << address;
    // Each refused address overruns its buffer: 0x1FFFFD4 + 0x30 is 0x2000004, four bytes too far,
    // and 0x70003FD4 overruns the scratchpad by the same four. The scan must come before the valid
    // writes below, which change these bytes.
    for (std::uint32_t at = 0x1FFFFC0; at < 0x2000000; ++at)
        ASSERT_EQ(rdram[at], 0xAB) << std::hex << at;
    for (std::uint32_t at = 0x3FC0; at < 0x4000; ++at)
        ASSERT_EQ(scratchpad[at], 0xAB) << std::hex << at;
    // The last whole records of both, and address 0, are written.
    for (const std::uint32_t address : {0x1FFFFD0u, 0x70003FD0u, 0u})
        EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), kReferStatus, static_cast<std::uint32_t>(id), address), 0)
            << std::hex << address;
    std::uint32_t entry = 0;
    // Word 1 of the record that ends exactly at 0x2000000, which shows that the record was really
    // filled in and not just accepted.
    std::memcpy(&entry, rdram + 0x1FFFFD4, 4);
    EXPECT_EQ(entry, lookupThreadInfo(id)->entry);
    EXPECT_EQ(kernel(rdram, &ctx, runtime.get(), kReferStatus, 300, kStatusRecord), kErrorUnknownThread);
}

TEST_F(Threads, StacksEntriesRestartsAndTheEndsOfAThread)
{
    std::vector<std::uint32_t> sps;
    script(1) = [&](std::uint8_t*, R5900Context* c, PS2Runtime*) {
        // Records the sp each start begins with. The four starts of this script run one after
        // another, so the order of `sps` is the order in which they were started.
        sps.push_back(static_cast<std::uint32_t>(c->gpr[29].low));
        seq.push_back("T-a0=" + std::to_string(c->gpr[4].low) + " gp=" + std::to_string(c->gpr[28].low));
    };
    script(2) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        seq.push_back("self-terminate");
        // Id 0 ends the caller. The call does not return, which the "never" after it would reveal.
        kernel(r, c, rt, kTerminateThread, 0);
        seq.push_back("never");
    };
    // The same body under a second number, so that the restarted thread logs a0=7 and shows that
    // it received the new argument, not the old one.
    script(7) = script(1);
    script(3) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        seq.push_back("exit-delete");
        kernel(r, c, rt, kExitDeleteThread);
        seq.push_back("never");
    };
    script(4) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        kernel(r, c, rt, kWakeup, 1);
        kernel(r, c, rt, kSleep);
        seq.push_back("never");
    };
    std::uint32_t ownStack = 0;
    run([&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        // Known values for the main thread's gp and sp. The first appears in the threads' log as
        // 20480, and the second becomes the sp of the thread created without a stack.
        c->gpr[28].low = 0x5000;
        c->gpr[29].low = 0x1FFF000;
        // A heap stack; the thread returns from its entry and is started again.
        const std::int32_t heap = createThread(r, c, rt, 10, 0, 0x4000);
        EXPECT_EQ(kernel(r, c, rt, kStartThread, heap, 1), 0);
        // The thread is ready but has not run yet; starting needs a dormant thread.
        EXPECT_EQ(kernel(r, c, rt, kStartThread, heap, 1), kErrorNotDormant);
        kernel(r, c, rt, kChangePriority, 0, 50); // the thread runs to its end
        // The main thread now has priority 50, and a rotation of its level lets the threads at 10
        // run first. The later rotations in this body do the same for the threads started just
        // before them.
        kernel(r, c, rt, kRotate, 50);
        ownStack = lookupThreadInfo(heap)->stack;
        EXPECT_EQ(kernel(r, c, rt, kStartThread, heap, 7), 0);
        kernel(r, c, rt, kRotate, 50);
        // Ending a thread does not free its heap stack. The restart uses the same block, which is
        // why sps[1] equals sps[0].
        EXPECT_EQ(lookupThreadInfo(heap)->stack, ownStack);
        // An explicit stack of size 0 is 2048 bytes; a thread without one takes the caller's sp.
        const std::int32_t fixed = createThread(r, c, rt, 10, 0x00400000, 0);
        const std::int32_t none = createThread(r, c, rt, 10, 0, 0);
        kernel(r, c, rt, kStartThread, fixed, 1);
        kernel(r, c, rt, kStartThread, none, 1);
        kernel(r, c, rt, kRotate, 50);
        EXPECT_EQ(lookupThreadInfo(fixed)->stackSize, 2048);
        // Ending itself: TerminateThread(0) and ExitDeleteThread (which frees its heap stack).
        const std::int32_t self = createThread(r, c, rt, 10);
        kernel(r, c, rt, kStartThread, self, 2);
        kernel(r, c, rt, kRotate, 50);
        // TerminateThread leaves the record in place as dormant, whereas ExitDeleteThread below
        // removes it, so the lookup there gives null.
        EXPECT_EQ(statusOf(r, c, rt, self), kThreadDormant);
        const std::int32_t gone = createThread(r, c, rt, 10);
        kernel(r, c, rt, kStartThread, gone, 3);
        kernel(r, c, rt, kRotate, 50);
        EXPECT_EQ(lookupThreadInfo(gone), nullptr);
        // A sleeper terminated from outside: 0 only once it has ended.
        const std::int32_t sleeper = createThread(r, c, rt, 10);
        kernel(r, c, rt, kStartThread, sleeper, 4);
        kernel(r, c, rt, kSleep);
        EXPECT_EQ(statusOf(r, c, rt, sleeper), kThreadWait);
        // The caller waits until the sleeper's thread has really ended, so the status and the
        // `started` flag can be checked on the very next lines.
        EXPECT_EQ(kernel(r, c, rt, kTerminateThread, sleeper), 0);
        EXPECT_EQ(statusOf(r, c, rt, sleeper), kThreadDormant);
        EXPECT_EQ(lookupThreadInfo(sleeper)->started, 0);
        EXPECT_EQ(kernel(r, c, rt, kTerminateThread, 200), kErrorUnknownThread);
        EXPECT_EQ(kernel(r, c, rt, kDeleteThread, heap), 0);
    });
    // Stops the test here if a start is missing, because the lines below index the vector.
    ASSERT_EQ(sps.size(), 4u);
    // A stack is used from its end: base plus size, rounded down to 16 bytes. For the explicit
    // stack that is 0x400000 + 2048 = 0x400800.
    EXPECT_EQ(sps[0], (ownStack + 0x4000) & ~15u);
    EXPECT_EQ(sps[1], sps[0]);
    EXPECT_EQ(sps[2], 0x00400000u + 2048);
    EXPECT_EQ(sps[3], 0x1FFF000u);
    EXPECT_THAT(seq, ElementsAre("T-a0=1 gp=20480", "T-a0=7 gp=20480", "T-a0=1 gp=20480", "T-a0=1 gp=20480",
                                 "self-terminate", "exit-delete"));
    EXPECT_FALSE(blockInUse(ownStack)); // given back by DeleteThread
    EXPECT_EQ(detail(), "");
    expectCleanEnd();
}

TEST_F(Threads, ExitDeleteThreadGivesItsHeapStackBack)
{
    std::uint32_t stack = 0;
    script(1) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        // Taken from inside the thread, because its record no longer exists once ExitDeleteThread
        // has run.
        stack = lookupThreadInfo(static_cast<std::int32_t>(g_currentThreadId))->stack;
        kernel(r, c, rt, kExitDeleteThread);
    };
    bool freed = false;
    run([&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        const std::int32_t t = createThread(r, c, rt, 10, 0, 0x4000);
        kernel(r, c, rt, kStartThread, t, 1);
        kernel(r, c, rt, kChangePriority, 0, 50);
        kernel(r, c, rt, kRotate, 50);
        // Checked inside the run, before the run's own ending could free anything. Without the
        // test for 0, a script that had not run would pass, as no block in use starts there.
        freed = stack != 0 && !blockInUse(stack);
    });
    EXPECT_TRUE(freed);
}

TEST_F(Threads, UnregisteredEntriesAndTargetsEndTheRun)
{
    run([&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        const std::int32_t t = createThread(r, c, rt, 10, 0, 0x4000, 0x00370000);
        // An entry with no registered function is refused by StartThread itself, and the stop is
        // already requested when the call returns.
        EXPECT_EQ(kernel(r, c, rt, kStartThread, t, 1), -1);
        EXPECT_TRUE(rt->stopFlag.load());
    });
    auto outcome = jxo::guestoutcome::snapshot(*runtime->terminalOutcome);
    EXPECT_EQ(outcome.kind, jxo::guestoutcome::TerminalKind::RejectedWorkerDispatch);
    EXPECT_STREQ(outcome.detail, "unregistered StartThread initial entry");
    EXPECT_EQ(outcome.pc, 0x00370000u);

    runtime = makeRuntime();
    registerKitFunctions(*runtime);
    // The entry is registered, so the start succeeds. It then points pc at an address without a
    // function, and the failure comes when the thread looks for its next function.
    runtime->registerFunction(0x00210100, [](std::uint8_t*, R5900Context* c, PS2Runtime*) { c->pc = 0x00380000; });
    const std::string err = runMain(*runtime, [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        const std::int32_t t = createThread(r, c, rt, 10, 0, 0x4000, 0x00210100);
        EXPECT_EQ(kernel(r, c, rt, kStartThread, t, 1), 0);
        // Gives the baton to the new thread. Nobody wakes the main thread; its sleep ends through
        // the stop that the failure causes.
        kernel(r, c, rt, kSleep);
    });
    outcome = jxo::guestoutcome::snapshot(*runtime->terminalOutcome);
    EXPECT_EQ(outcome.kind, jxo::guestoutcome::TerminalKind::RejectedWorkerDispatch);
    EXPECT_STREQ(outcome.detail, "unregistered StartThread later dispatch target");
    // The outcome carries the address that could not be found, not the thread's entry.
    EXPECT_EQ(outcome.pc, 0x00380000u);
    EXPECT_THAT(err, HasSubstr("[StartThread] id=2 missing function for pc=0x380000\n"));
    expectCleanEnd();
}

TEST_F(Threads, AnExceptionInAGuestThreadIsTheRunsOutcome)
{
    const std::string err = run([&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        const std::int32_t t = createThread(r, c, rt, 10, 0, 0x4000, kThrow);
        kernel(r, c, rt, kStartThread, t, 1);
        // The thread runs and throws while the main thread sleeps without anyone to wake it, so
        // the run can end only because the exception stops it.
        kernel(r, c, rt, kSleep);
    });
    const auto outcome = jxo::guestoutcome::snapshot(*runtime->terminalOutcome);
    EXPECT_EQ(outcome.kind, jxo::guestoutcome::TerminalKind::WorkerGuestException);
    EXPECT_STREQ(outcome.detail, "kit guest failure");
    EXPECT_THAT(err, HasSubstr("[StartThread] id=2 exception: kit guest failure\n"));
    expectCleanEnd();
}

TEST_F(Threads, TheStopEndsThreadsInEveryKindOfWait)
{
    // Logs that the call was left by ThreadExit and throws it on. The exception has to leave the
    // whole script, since that is how the thread is unwound.
    auto exitRecorder = [&](const std::string& name, auto&& action) {
        try {
            action();
        } catch (const jxo::guest_time::ThreadExit&) {
            seq.push_back(name + " exit");
            throw;
        }
    };
    script(1) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        try {
            kernel(r, c, rt, kSleep);
        } catch (const jxo::guest_time::ThreadExit&) {
            seq.push_back("sleeper exit");
            // The first ThreadExit was caught and not thrown on. A thread that carries on like
            // this must be thrown out again at its next blocking call, and this time the recorder
            // passes the exception on.
            exitRecorder("sleeper again", [&] { kernel(r, c, rt, kSleep); }); // a blocking call after the stop
        }
    };
    script(2) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        // Thread 5 has priority 120 and has not run, so it cannot end yet. The terminator is left
        // waiting for it.
        exitRecorder("terminator", [&] { kernel(r, c, rt, kTerminateThread, 5); });
    };
    script(3) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        kernel(r, c, rt, kWakeup, 1);
        // Id 0 suspends the caller, and nobody resumes it. The main thread was woken first, or it
        // would not get to request the stop.
        exitRecorder("suspended", [&] { kernel(r, c, rt, kSuspend, 0); });
    };
    script(4) = [&](std::uint8_t*, R5900Context*, PS2Runtime*) { seq.push_back("target ran"); };
    run([&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        for (std::uint32_t n = 1; n <= 4; ++n) {
            // The fourth thread gets priority 120 so that it stays behind the main thread and has
            // not run when the stop comes.
            const std::int32_t t = createThread(r, c, rt, n == 4 ? 120 : 10);
            // The terminator names its target as 5, so the ids have to come out as 2 to 5.
            EXPECT_EQ(t, static_cast<std::int32_t>(n + 1));
            kernel(r, c, rt, kStartThread, t, n);
        }
        kernel(r, c, rt, kSleep);
        EXPECT_EQ(statusOf(r, c, rt, 2), kThreadWait);
        EXPECT_EQ(statusOf(r, c, rt, 3), kThreadWait);
        EXPECT_EQ(statusOf(r, c, rt, 4), kThreadSuspend);
        seq.push_back("stop");
        rt->requestStop();
    });
    ASSERT_GE(seq.size(), 5u);
    EXPECT_EQ(seq[0], "stop");
    std::vector<std::string> exits(seq.begin() + 1, seq.end());
    // The stop fixes no order in which the threads leave, so the names are sorted. The exact list
    // also shows that "target ran" was not logged.
    std::sort(exits.begin(), exits.end());
    EXPECT_THAT(exits, ElementsAre("sleeper again exit", "sleeper exit", "suspended exit", "terminator exit"));
    EXPECT_EQ(detail(), "");
    expectCleanEnd();
}

// A stop requested by a host thread that runs no guest context (a window closing, a signal) while
// guest threads wait: each wait ends, every thread leaves, and the run ends without a failure.
TEST_F(Threads, AStopFromAHostThreadEndsTheWaitingThreads)
{
    // Placed 0x100 bytes after the status record, so that `statusOf` does not overwrite it.
    constexpr std::uint32_t kSemaRecord = 0x000A0100;
    // Filled in by the main thread before the waiter starts; the script reads it through a
    // reference when it runs.
    std::int32_t sema = 0;
    auto exitRecorder = [&](const std::string& name, auto&& action) {
        try {
            action();
        } catch (const jxo::guest_time::ThreadExit&) {
            seq.push_back(name + " exit");
            throw;
        }
    };
    script(1) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        exitRecorder("sema waiter", [&] { kernel(r, c, rt, 68, static_cast<std::uint32_t>(sema)); });
    };
    script(2) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        exitRecorder("sleeper", [&] { kernel(r, c, rt, kSleep); });
    };
    std::thread host;
    // Starts at -1 so that the 0 checked at the end can come only from the host thread itself.
    std::int32_t hostThreadId = -1;
    run([&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        // A maximum of 1 and an initial count of 0, so the first wait on the semaphore blocks.
        const std::uint32_t record[6] = {0, 1, 0, 0, 0, 0};
        std::memcpy(r + kSemaRecord, record, sizeof record);
        sema = kernel(r, c, rt, 64, kSemaRecord);
        for (std::uint32_t n = 1; n <= 2; ++n)
            kernel(r, c, rt, kStartThread, createThread(r, c, rt, 10), n);
        kernel(r, c, rt, kChangePriority, 0, 40); // let both reach their waits
        kernel(r, c, rt, kRotate, 40);
        EXPECT_EQ(statusOf(r, c, rt, 2), kThreadWait);
        EXPECT_EQ(statusOf(r, c, rt, 3), kThreadWait);
        // The stop is requested from a plain std::thread while one guest thread waits on a
        // semaphore, one sleeps and the main thread is running.
        host = std::thread([&] {
            hostThreadId = g_currentThreadId;
            rt->requestStop();
        });
        while (!rt->stopFlag.load())
            kernel(r, c, rt, 47); // GetThreadId: the main thread keeps running guest code
    });
    // The join comes before `hostThreadId` is read, which makes the read free of a race, and
    // before `host` is destroyed, since destroying a joinable std::thread ends the program.
    host.join();
    EXPECT_EQ(hostThreadId, 0) << "the stop came from a thread without a guest context";
    std::sort(seq.begin(), seq.end());
    EXPECT_THAT(seq, ElementsAre("sema waiter exit", "sleeper exit"));
    EXPECT_EQ(detail(), "");
    expectCleanEnd();
}

TEST_F(Threads, AParkedThreadIsRunningAgainAfterItsWaitOrEndsOnItsRecordsFlag)
{
    std::int32_t statusAfterPark = 0;
    script(1) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        kernel(r, c, rt, kWakeup, 1);
        kernel(r, c, rt, kSleep);
        // Looked at by the thread itself right after its sleep: the record must have gone from
        // waiting through ready to running by the time the kernel call returns.
        const auto info = lookupThreadInfo(g_currentThreadId);
        std::lock_guard<std::mutex> lock(info->mutex);
        statusAfterPark = info->status;
    };
    script(2) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        kernel(r, c, rt, kWakeup, 1);
        try {
            kernel(r, c, rt, kSleep);
        } catch (const jxo::guest_time::ThreadExit&) {
            seq.push_back("flagged exit");
            throw;
        }
        seq.push_back("never");
    };
    run([&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        const std::int32_t a = createThread(r, c, rt, 10);
        const std::int32_t b = createThread(r, c, rt, 10);
        kernel(r, c, rt, kStartThread, a, 1);
        kernel(r, c, rt, kSleep);
        EXPECT_EQ(lookupThreadInfo(a)->status, kThreadWait);
        kernel(r, c, rt, kWakeup, a);
        // Waking changes the record to ready at once, although the thread does not run before the
        // main thread gives up the baton below.
        EXPECT_EQ(lookupThreadInfo(a)->status, kThreadReady);
        kernel(r, c, rt, kChangePriority, 0, 50);
        kernel(r, c, rt, kRotate, 50);
        // Back to a more urgent priority than the threads at 10, undoing the 50 that was set to
        // let the first one finish.
        kernel(r, c, rt, kChangePriority, 0, 1);
        kernel(r, c, rt, kStartThread, b, 2);
        kernel(r, c, rt, kSleep);
        // TerminateThread is not called, so nothing but this flag can end the thread. It is set
        // while the thread sleeps and must be noticed when the wake-up ends its wait: the sleep
        // throws ThreadExit instead of returning 0.
        lookupThreadInfo(b)->terminateRequested.store(1); // only the record says so
        kernel(r, c, rt, kWakeup, b);
        kernel(r, c, rt, kChangePriority, 0, 50);
        kernel(r, c, rt, kRotate, 50);
        EXPECT_EQ(statusOf(r, c, rt, b), kThreadDormant);
    });
    EXPECT_EQ(statusAfterPark, kThreadRun);
    EXPECT_THAT(seq, ElementsAre("flagged exit"));
    EXPECT_EQ(detail(), "");
}

} // namespace

namespace {
// The main function returns without giving up the baton after the start, so the new thread is
// still ready at that point. What is checked is that this counts as no failure and leaves no
// thread behind; whether the script ran is left open.
TEST_F(Threads, AThreadStillReadyAtTheEndOfTheRunEndsWithIt)
{
    script(1) = [&](std::uint8_t*, R5900Context*, PS2Runtime*) { seq.push_back("ran"); };
    run([&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        kernel(r, c, rt, kStartThread, createThread(r, c, rt, 10), 1);
    });
    EXPECT_EQ(detail(), "");
    expectCleanEnd();
}
} // namespace

namespace {

// A handler that terminates the thread it runs nested in (the thread it interrupted, or the waiting
// thread whose idle delivered it): that thread cannot end before the handler returns, so the call
// answers at once and the thread ends at its next kernel call or as its wait ends.
std::int32_t g_handlerTarget = 0;
// The handler is a plain function and cannot capture, so it shares these globals with the test.
// The result starts at 1 because the expected answer is 0.
std::int32_t g_handlerResult = 1;

void terminatingHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // The target is the thread on whose host stack this handler is running. Waiting here for its
    // end would wait forever, as the end needs this function to return.
    g_handlerResult = kernel(rdram, ctx, runtime, -38, static_cast<std::uint32_t>(g_handlerTarget));
    // The main thread is asleep until this point; without the wake-up it could not go on to check
    // that the target ended.
    kernel(rdram, ctx, runtime, -52, 1); // iWakeupThread of the main thread
    ctx->pc = 0;
}

TEST_F(Threads, AHandlerTerminatingTheThreadItRunsInDoesNotWaitForIt)
{
    constexpr std::uint32_t kHandler = 0x00220000;
    // Both ways of nesting get a runtime of their own, and the shared log and result are reset, so
    // nothing carries over from the first pass.
    for (const bool fromIdle : {false, true}) {
        SCOPED_TRACE(fromIdle ? "delivered in the idle of a sleeping thread" : "run by the thread itself");
        runtime = makeRuntime();
        registerKitFunctions(*runtime);
        runtime->registerFunction(kHandler, &terminatingHandler);
        rdram = runtime->memory.getRDRAM();
        seq.clear();
        g_handlerResult = 1;
        bool armed = fromIdle;
        // Fires in the idle of the target's sleep, the first time guest time is stepped there.
        runtime->gate3Seams.hardware = [&](PS2Runtime& rt) {
            // The hook can be called while other threads hold the baton. It acts only if the
            // current thread is the target and its record says it is sleeping.
            const auto target = lookupThreadInfo(g_handlerTarget);
            if (!armed || g_currentThreadId != g_handlerTarget || !target || target->waitType != kWaitSleep)
                return;
            // Cleared before the callback, so that the hook does not start the handler a second
            // time if guest time is stepped again while it runs.
            armed = false;
            // The target is inside its sleep call, so the handler gets the runtime's wait context
            // and not the thread's own registers.
            rt.gate3RunCallbackV1(rt.gate3WaitContextV1(), kHandler, 0, 0, 0, 0, true, 0);
        };
        script(1) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
            if (!fromIdle) {
                rt->gate3RunCallbackV1(c, kHandler, 0, 0, 0, 0, true, 0);
                // Reached only if the handler came back normally: the request neither waited nor
                // unwound the thread from inside the handler. The sleep that follows is the next
                // kernel call, and there the thread ends.
                seq.push_back("handler returned");
            }
            try {
                kernel(r, c, rt, kSleep);
            } catch (const jxo::guest_time::ThreadExit&) {
                seq.push_back("thread ends");
                throw;
            }
        };
        runMain(
            *runtime,
            [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
                // The id is stored before the start, since the handler and the hook both compare
                // or use it as soon as the thread runs.
                g_handlerTarget = createThread(r, c, rt, 10);
                kernel(r, c, rt, kStartThread, g_handlerTarget, 1);
                kernel(r, c, rt, kSleep); // woken by the handler
                // The wake-up does not mean that the target has ended. The lower priority and the
                // rotation let it finish before its status is read.
                kernel(r, c, rt, kChangePriority, 0, 50);
                kernel(r, c, rt, kRotate, 50);
                EXPECT_EQ(statusOf(r, c, rt, g_handlerTarget), kThreadDormant);
            },
            std::chrono::seconds(10));
        // The request is answered with success at once, although the thread ends later. The time
        // limit passed above keeps a handler that waits for its own thread from hanging the test.
        EXPECT_EQ(g_handlerResult, 0);
        if (fromIdle)
            EXPECT_THAT(seq, ElementsAre("thread ends"));
        else
            EXPECT_THAT(seq, ElementsAre("handler returned", "thread ends"));
        EXPECT_EQ(detail(), "");
        expectCleanEnd();
    }
}

} // namespace
