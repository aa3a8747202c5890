// Guest execution scopes: nesting per thread and runtime, the baton taken only at the outermost level,
// the release scope that hands the whole nesting to another guest thread and takes it back.
#include "guest_threads.h"
#include "runtime/ps2_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using quorel::testing::GuestThreads;

namespace {

// Whether another thread could lock the guest-execution mutex now.
bool mutexFreeForOthers(PS2Runtime& runtime)
{
    bool free = false;
    std::thread other([&] {
        if (runtime.guestMutex.try_lock()) {
            free = true;
            runtime.guestMutex.unlock();
        }
    });
    other.join();
    return free;
}

bool batonFree(PS2Runtime& runtime)
{
    std::lock_guard<std::mutex> lock(runtime.scheduler.mutex);
    return runtime.scheduler.free;
}

class ExecutionScope : public ::testing::Test {
protected:
    void SetUp() override { jxo::guest_time::context_id = 1; }
    void TearDown() override { jxo::guest_time::context_id = 0; }
    PS2Runtime runtime;
};

TEST_F(ExecutionScope, NestedEntriesTakeTheBatonOnceAndTheMutexEachTime)
{
    const std::uint64_t before = runtime.scheduler.generation.load();
    runtime.enterGuestExecution();
    const std::uint64_t afterFirst = runtime.scheduler.generation.load();
    runtime.enterGuestExecution();
    runtime.enterGuestExecution();
    EXPECT_EQ(afterFirst, before + 1);
    EXPECT_EQ(runtime.scheduler.generation.load(), afterFirst) << "only the outermost entry waits for the baton";
    EXPECT_EQ(runtime.guestExecutionDepth(), 3u);
    EXPECT_FALSE(batonFree(runtime));

    runtime.leaveGuestExecution();
    runtime.leaveGuestExecution();
    EXPECT_FALSE(batonFree(runtime));
    EXPECT_FALSE(mutexFreeForOthers(runtime));
    runtime.leaveGuestExecution();
    EXPECT_TRUE(batonFree(runtime));
    EXPECT_TRUE(mutexFreeForOthers(runtime));
    EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
}

TEST_F(ExecutionScope, ReleaseScopeHandsBackTheWholeNestingAndRestoresIt)
{
    PS2Runtime::GuestExecutionScope outer(&runtime);
    PS2Runtime::GuestExecutionScope call(&runtime);
    {
        PS2Runtime::GuestExecutionReleaseScope released(&runtime);
        EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
        EXPECT_TRUE(batonFree(runtime));
        EXPECT_TRUE(mutexFreeForOthers(runtime));
    }
    EXPECT_EQ(runtime.guestExecutionDepth(), 2u);
    EXPECT_FALSE(batonFree(runtime));
    EXPECT_FALSE(mutexFreeForOthers(runtime));
}

TEST_F(ExecutionScope, LeavingWithoutEnteringDoesNothingAndReleasingFails)
{
    runtime.leaveGuestExecution();
    EXPECT_TRUE(batonFree(runtime));
    try {
        PS2Runtime::GuestExecutionReleaseScope released(&runtime);
        ADD_FAILURE() << "released guest execution that was never taken";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Gate3 park without guest ownership");
    }
    EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
}

TEST_F(ExecutionScope, NullRuntimeScopesDoNothing)
{
    {
        PS2Runtime::GuestExecutionScope scope(nullptr);
        PS2Runtime::GuestExecutionReleaseScope released(nullptr);
    }
    EXPECT_TRUE(batonFree(runtime));
    EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
}

TEST_F(ExecutionScope, DepthsOfTwoRuntimesAreIndependent)
{
    PS2Runtime second;
    PS2Runtime::GuestExecutionScope a(&runtime);
    PS2Runtime::GuestExecutionScope b(&second);
    PS2Runtime::GuestExecutionScope c(&second);
    EXPECT_EQ(runtime.guestExecutionDepth(), 1u);
    EXPECT_EQ(second.guestExecutionDepth(), 2u);
}

TEST_F(ExecutionScope, AFailedBatonWaitLeavesNothingTaken)
{
    jxo::guest_time::context_id = 7; // no such context
    EXPECT_THROW(runtime.enterGuestExecution(), std::out_of_range);
    EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
    EXPECT_TRUE(mutexFreeForOthers(runtime));
}

// Guest execution is given back mutex first, baton second: when handing the baton back fails (here
// because the thread's context id no longer names the holder), the mutex is free already.
TEST_F(ExecutionScope, AFailedBatonHandBackComesAfterTheMutexIsGivenBack)
{
    runtime.scheduler.start(2, 10);
    for (const bool wholeNesting : {false, true}) {
        SCOPED_TRACE(wholeNesting ? "release" : "leave");
        runtime.enterGuestExecution();
        runtime.enterGuestExecution();
        jxo::guest_time::context_id = 2;
        if (wholeNesting) {
            EXPECT_THROW(runtime.releaseGuestExecution(), std::logic_error);
        } else {
            runtime.leaveGuestExecution();
            EXPECT_THROW(runtime.leaveGuestExecution(), std::logic_error);
        }
        jxo::guest_time::context_id = 1;
        EXPECT_EQ(runtime.guestExecutionDepth(), 0u);
        EXPECT_TRUE(mutexFreeForOthers(runtime));
        runtime.scheduler.release(1); // what the failed hand-back left undone
    }
}

// The park of a guest thread whose wait is done already: the idle step runs first, still inside guest
// execution; afterwards the thread has its nesting back and goes on unless the run stops or its
// context must end.
// The park hands the whole nesting back while it waits and takes it again to the same depth, whether
// the thread goes on or must end.
TEST(ExecutionScopePark, GoOnOrEndWithTheNestingRestored)
{
    using jxo::guest_time::Scheduler;
    struct Case {
        const char* name;
        std::function<void(Scheduler&, const std::shared_ptr<Scheduler::Wait>&)> settle;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"resolved", [](Scheduler& s, const auto& wait) { s.resolve(wait, 3, 0); }, false},
        {"terminated", [](Scheduler& s, const auto&) { s.terminate(1, -5); }, true},
        {"stopped, exit path begun",
         [](Scheduler& s, const auto&) {
             s.stop(-418);
             s.beginExit(1);
         },
         true},
    };
    jxo::guest_time::context_id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PS2Runtime runtime;
        PS2Runtime::GuestExecutionScope outer(&runtime);
        PS2Runtime::GuestExecutionScope call(&runtime);
        const auto wait = runtime.scheduler.wait(1);
        c.settle(runtime.scheduler, wait);
        bool ended = false;
        try {
            jxo::guest_time::gate3Park(wait, &runtime);
        } catch (const jxo::guest_time::ThreadExit&) {
            ended = true;
        }
        EXPECT_EQ(ended, c.ends);
        EXPECT_EQ(runtime.guestExecutionDepth(), 2u);
    }
    jxo::guest_time::context_id = 0;
}

// While a guest thread sits in a release scope at depth 2, another guest thread runs; the first takes
// its nesting back afterwards.
TEST(ExecutionScopeThreads, AnotherGuestThreadRunsInsideAReleaseScope)
{
    for (int run = 0; run < 100; ++run) {
        PS2Runtime runtime;
        runtime.scheduler.dormant(1);
        runtime.scheduler.start(2, 10);
        runtime.scheduler.start(3, 20);
        GuestThreads threads(runtime);
        threads.spawn(2, [&] {
            PS2Runtime::GuestExecutionScope call(&runtime);
            threads.record("2:depth=" + std::to_string(runtime.guestExecutionDepth()));
            {
                // Blocks as a host wait would, until the other thread has run.
                auto wait = runtime.scheduler.wait(2);
                PS2Runtime::GuestExecutionReleaseScope released(&runtime);
                std::unique_lock<std::mutex> lock(runtime.scheduler.mutex);
                runtime.scheduler.changed.wait(lock, [&] { return wait->done.load(); });
            }
            threads.record("2:depth=" + std::to_string(runtime.guestExecutionDepth()));
        });
        threads.spawn(3, [&] {
            threads.record("3:depth=" + std::to_string(runtime.guestExecutionDepth()));
            runtime.scheduler.cancel(2, 0);
            threads.record("3:resolved");
        });
        threads.joinAll();
        ASSERT_EQ(threads.failures(), 0);
        ASSERT_EQ(threads.sequence(), (std::vector<std::string>{"2:depth=2", "3:depth=1", "3:resolved", "2:depth=2"}));
    }
}

} // namespace
