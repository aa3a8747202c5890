// The guest-execution baton: the choice rule, yields, waits and the protocol errors on one thread, and
// multi-threaded scenarios recorded as the sequence of baton holders, each repeated many times.
#include "guest_threads.h"
#include "runtime/ps2_runtime.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using jxo::guest_time::Scheduler;
using jxo::guest_time::ThreadExit;
using quorel::testing::GuestThreads;
using quorel::testing::waitForScheduler;

namespace {

// best() is called with the mutex held by the caller. It works out who should run next, while
// ownerOf reads who has been designated; the two can differ between a wait and the release that
// follows it.
std::int32_t bestOf(Scheduler& scheduler)
{
    std::lock_guard<std::mutex> lock(scheduler.mutex);
    return scheduler.best();
}

std::int32_t ownerOf(Scheduler& scheduler)
{
    std::lock_guard<std::mutex> lock(scheduler.mutex);
    return scheduler.owner;
}

TEST(Scheduler, ExceptionTexts)
{
    EXPECT_STREQ(ThreadExit().what(), "PS2 Thread Exit");
    EXPECT_STREQ(jxo::guest_time::TemporalCut().what(), "Gate3 terminal effective VBlank-start cut");
}

// owner and free are separate: after the release the baton is free, yet context 1 is already
// designated as the next to take it. An owner of 0 means that nobody is.
TEST(Scheduler, TheOnlyContextIsDesignatedAgainAfterRelease)
{
    Scheduler scheduler;
    ASSERT_TRUE(scheduler.start(1, 0));
    scheduler.enter(1);
    EXPECT_FALSE(scheduler.free);
    scheduler.release(1);
    EXPECT_TRUE(scheduler.free);
    EXPECT_EQ(ownerOf(scheduler), 1);
    scheduler.enter(1); // returns at once
    scheduler.release(1);
}

// A lower number is a better priority. Context 4 was started last but takes the designation
// because nobody had entered yet. Blocking it changes best() at once, while owner changes only at
// the release; then 2 is ahead of 3 because it was started first.
TEST(Scheduler, BestPriorityWinsAndTheOlderOfEqualsFollowsWhenItBlocks)
{
    Scheduler scheduler;
    scheduler.start(2, 10);
    scheduler.start(3, 10);
    scheduler.start(4, 5);
    EXPECT_EQ(bestOf(scheduler), 4);
    EXPECT_EQ(ownerOf(scheduler), 4);
    scheduler.enter(4);
    auto wait = scheduler.wait(4);
    EXPECT_EQ(bestOf(scheduler), 2);
    scheduler.release(4);
    EXPECT_EQ(ownerOf(scheduler), 2);
    // Resolving queues the woken context behind nobody of its own priority, and it is better anyway.
    EXPECT_TRUE(scheduler.resolve(wait, 5, 9));
    EXPECT_EQ(ownerOf(scheduler), 4);
    EXPECT_EQ(wait->result, 5);
    EXPECT_EQ(wait->detail, 9u);
    EXPECT_TRUE(wait->done.load());
}

// checkpoint answers whether the holder should yield and applies the rotation; it does not hand
// the baton over, so context 1 stays the holder throughout the test. The second argument is the
// priority to rotate, and -1 matches no context here.
TEST(Scheduler, CheckpointYieldsToBetterPrioritiesAndRotatesEquals)
{
    Scheduler scheduler;
    scheduler.start(1, 10);
    scheduler.start(2, 10);
    scheduler.enter(1);
    // An equal priority never preempts the holder.
    EXPECT_FALSE(scheduler.checkpoint(1, -1));
    // A rotation of the holder's priority moves it behind its equal.
    EXPECT_TRUE(scheduler.checkpoint(1, 10));
    EXPECT_EQ(bestOf(scheduler), 2);
    // Rotating another priority only answers for priorities: the best is an equal, so no yield.
    EXPECT_TRUE(scheduler.start(3, 20));
    EXPECT_FALSE(scheduler.checkpoint(1, 20));
    scheduler.start(4, 5);
    EXPECT_TRUE(scheduler.checkpoint(1, -1));
}

TEST(Scheduler, CheckpointOfTheLoneHolderAndOfAFrozenScheduler)
{
    Scheduler scheduler;
    scheduler.start(1, 10);
    scheduler.enter(1);
    EXPECT_FALSE(scheduler.checkpoint(1, -1));
    EXPECT_FALSE(scheduler.checkpoint(1, 10));
    scheduler.freeze();
    // While frozen the answer is yes even without a rival, and the release then designates nobody.
    // stop lifts the freeze and designates context 1 again so that it can unwind.
    EXPECT_TRUE(scheduler.checkpoint(1, -1));
    scheduler.release(1);
    EXPECT_EQ(ownerOf(scheduler), 0);
    scheduler.stop(-418);
    EXPECT_EQ(ownerOf(scheduler), 1);
    EXPECT_FALSE(scheduler.frozen);
}

TEST(Scheduler, ResolveOnceAndStaleWaits)
{
    Scheduler scheduler;
    scheduler.start(1, 0);
    scheduler.enter(1);
    auto first = scheduler.wait(1);
    EXPECT_TRUE(scheduler.resolve(first, 1, 0));
    // sequence is the place in the queue among equals. A second resolve of the same wait must not
    // renew it, or a duplicate wake-up would send the context to the back.
    const std::uint64_t sequence = scheduler.contexts.at(1).sequence;
    EXPECT_FALSE(scheduler.resolve(first, 2, 0));
    EXPECT_EQ(first->result, 1);
    EXPECT_EQ(scheduler.contexts.at(1).sequence, sequence);
    EXPECT_FALSE(scheduler.resolve(nullptr, 0, 0));

    auto second = scheduler.wait(1);
    // This wait names the right context but is a different object from the pending one. The check
    // compares the wait itself, so a leftover handle cannot wake a context from a later wait.
    auto forged = std::make_shared<Scheduler::Wait>();
    forged->context = 1;
    try {
        scheduler.resolve(forged, 0, 0);
        ADD_FAILURE() << "a wait that is not the context's current one resolved";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Gate3 stale wait");
    }
    EXPECT_FALSE(second->done.load());
    EXPECT_TRUE(scheduler.cancel(1, -7));
    EXPECT_EQ(second->result, -7);
    EXPECT_FALSE(scheduler.cancel(1, -7));
}

TEST(Scheduler, SuspensionNeedsOneResumePerSuspend)
{
    Scheduler scheduler;
    scheduler.start(1, 10);
    scheduler.start(2, 20);
    {
        std::lock_guard<std::mutex> lock(scheduler.mutex);
        // The count is set directly under the mutex. At 2, the first resume leaves the context
        // suspended and the second frees it; a third has nothing to undo and throws.
        scheduler.contexts.at(1).suspendCount = 2;
    }
    EXPECT_EQ(bestOf(scheduler), 2);
    scheduler.resume(1);
    EXPECT_EQ(bestOf(scheduler), 2);
    scheduler.resume(1);
    EXPECT_EQ(bestOf(scheduler), 1);
    EXPECT_THROW(scheduler.resume(1), std::logic_error);
    // A context told to end runs even while suspended, so that it can unwind.
    {
        std::lock_guard<std::mutex> lock(scheduler.mutex);
        scheduler.contexts.at(1).suspendCount = 1;
    }
    scheduler.terminate(1, -1);
    EXPECT_EQ(bestOf(scheduler), 1);
    scheduler.beginExit(1);
    EXPECT_FALSE(scheduler.contexts.at(1).terminateRequested);
    EXPECT_EQ(scheduler.contexts.at(1).suspendCount, 0u);
}

// Only the holder may wait, so each context enters, waits and releases in turn, which makes w1
// older than w2. The enter calls follow the order in which the releases designate contexts;
// another order would block the single test thread.
TEST(Scheduler, WaitPrecedence)
{
    Scheduler scheduler;
    scheduler.start(1, 10);
    scheduler.start(2, 10);
    scheduler.start(3, 5);
    scheduler.enter(3);
    auto w3 = scheduler.wait(3);
    scheduler.release(3);
    scheduler.enter(1);
    auto w1 = scheduler.wait(1);
    scheduler.release(1);
    scheduler.enter(2);
    auto w2 = scheduler.wait(2);
    scheduler.release(2);
    EXPECT_TRUE(scheduler.precedes(w1, w2)); // same priority: the older wait first
    EXPECT_FALSE(scheduler.precedes(w2, w1));
    EXPECT_TRUE(scheduler.precedes(w3, w1)); // better priority first, however young
    EXPECT_FALSE(scheduler.precedes(w1, w3));
}

TEST(Scheduler, StopReleasesWaitsAndRefusesNewContexts)
{
    Scheduler scheduler;
    scheduler.start(1, 0);
    scheduler.enter(1);
    auto wait = scheduler.wait(1);
    scheduler.release(1);
    scheduler.stop(-418);
    EXPECT_TRUE(wait->done.load());
    EXPECT_EQ(wait->result, -418);
    EXPECT_TRUE(scheduler.contexts.at(1).terminateRequested);
    EXPECT_FALSE(scheduler.start(2, 0));
    // A stopped scheduler still lets a known context in, so its thread can unwind. A wait opened
    // then is complete from the start and does not mark the context as blocked, which would keep
    // it from running again.
    scheduler.enter(1);
    auto late = scheduler.wait(1);
    EXPECT_TRUE(late->done.load());
    EXPECT_EQ(late->result, -418);
    EXPECT_FALSE(scheduler.contexts.at(1).blocked);
}

// Every protocol error leaves the state as it was, apart from the generation counters.
TEST(Scheduler, ProtocolErrors)
{
    struct Case {
        const char* name;
        std::function<void(Scheduler&)> act;
        std::string message;
    };
    // Each action runs with context 1 (priority 5) holding the baton and 2 (priority 10) runnable.
    // The text for unknown ids is libc++'s wording for std::map::at, two spaces included, so those
    // rows depend on the standard library in use.
    const std::vector<Case> cases = {
        {"duplicate start", [](Scheduler& s) { s.start(1, 3); }, "Gate3 duplicate live context"},
        {"release by non-owner", [](Scheduler& s) { s.release(2); }, "Gate3 release by non-owner"},
        {"wait by non-holder", [](Scheduler& s) { s.wait(2); }, "Gate3 nested wait"},
        {"nested wait",
         [](Scheduler& s) {
             s.wait(1);
             s.wait(1);
         },
         "Gate3 nested wait"},
        {"dormant with wait",
         [](Scheduler& s) {
             s.wait(1);
             s.dormant(1);
         },
         "Gate3 dormant with pending wait"},
        {"resume", [](Scheduler& s) { s.resume(2); }, "Gate3 resume non-suspended context"},
        {"entry from another host thread",
         [](Scheduler& s) {
             // An exception leaving a std::thread would end the process, so the text is caught
             // there and thrown again on the test's thread after the join. If enter accepted the
             // foreign thread, the empty text would not match the expected one.
             std::string error;
             std::thread other([&] {
                 try {
                     s.enter(1);
                 } catch (const std::logic_error& e) {
                     error = e.what();
                 }
             });
             other.join();
             throw std::logic_error(error);
         },
         "Gate3 unregistered host guest entry"},
        {"unknown enter", [](Scheduler& s) { s.enter(9); }, "map::at:  key not found"},
        {"unknown checkpoint", [](Scheduler& s) { s.checkpoint(9, -1); }, "map::at:  key not found"},
        {"unknown terminate", [](Scheduler& s) { s.terminate(9, 0); }, "map::at:  key not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scheduler scheduler;
        scheduler.start(1, 5);
        scheduler.start(2, 10);
        scheduler.enter(1);
        try {
            c.act(scheduler);
            ADD_FAILURE() << "no error";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(e.what(), c.message);
        } catch (const std::logic_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(ownerOf(scheduler), 1);
        EXPECT_FALSE(scheduler.free);
        EXPECT_EQ(scheduler.contexts.at(1).priority, 5);
        EXPECT_TRUE(scheduler.contexts.at(2).live);
    }
}

TEST(Scheduler, EveryOperationBumpsBothCounters)
{
    Scheduler scheduler;
    const std::uint64_t quiet = jxo::guest_time::quiet_generation.load();
    scheduler.start(1, 0);
    scheduler.enter(1);
    EXPECT_EQ(scheduler.generation.load(), 2u);
    // quiet_generation is shared by the process, so only a lower bound is checked, while the
    // scheduler's own counter starts at 0 and is compared exactly.
    EXPECT_GE(jxo::guest_time::quiet_generation.load(), quiet + 2);
    // An ordinary checkpoint decides without changing anything.
    scheduler.checkpoint(1, -1);
    EXPECT_EQ(scheduler.generation.load(), 2u);
    scheduler.checkpoint(1, 0);
    EXPECT_EQ(scheduler.generation.load(), 3u);
}

// ---- Scenarios on host threads ----

class SchedulerScenario : public ::testing::Test {
protected:
    static constexpr int kRepeats = 200;

    // A fresh runtime whose main context has ended, so that only the scenario's contexts run.
    static std::unique_ptr<PS2Runtime> freshRuntime()
    {
        auto runtime = std::make_unique<PS2Runtime>();
        // The constructor starts context 1. No host thread runs it here, so if it stayed live it
        // could be designated and the baton would not be passed on.
        runtime->scheduler.dormant(1);
        return runtime;
    }

    // Runs a scenario many times; every run must give the same holder sequence.
    static void expectSequence(const std::function<void(PS2Runtime&, GuestThreads&)>& scenario,
                               const std::vector<std::string>& expected)
    {
        for (int i = 0; i < kRepeats; ++i) {
            auto runtime = freshRuntime();
            GuestThreads threads(*runtime);
            // The scenario returns while its guest threads may still run. They refer to the
            // runtime and the recorder, which live until joinAll has finished; the scenario's own
            // locals may be gone by then, so data shared between threads sits behind a shared_ptr
            // captured by value.
            scenario(*runtime, threads);
            threads.joinAll();
            // A run that hung was stopped by joinAll; the same scenario would hang again.
            ASSERT_FALSE(HasFailure()) << "run " << i;
            ASSERT_EQ(threads.failures(), 0);
            ASSERT_EQ(threads.sequence(), expected) << "run " << i;
        }
    }

    // Records three steps, each followed by an ordinary scheduler checkpoint or a rotation.
    static std::function<void()> steps(PS2Runtime& runtime, GuestThreads& threads, std::int32_t id, std::int32_t rotate)
    {
        // id and rotate are captured by value because the closure outlives this call. The entry is
        // recorded before the checkpoint, while the thread still holds the baton, so it names the
        // holder.
        return [&runtime, &threads, id, rotate] {
            for (int step = 0; step < 3; ++step) {
                threads.record(id);
                runtime.gate3CheckpointSchedulerV1(rotate);
            }
        };
    }
};

TEST_F(SchedulerScenario, BetterPriorityRunsFirstThenEqualsInArrivalOrder)
{
    expectSequence(
        [](PS2Runtime& runtime, GuestThreads& threads) {
            runtime.scheduler.start(2, 10);
            runtime.scheduler.start(3, 5);
            runtime.scheduler.start(4, 10);
            // The contexts are started before their host threads exist, and the spawn order is the
            // reverse of the start order. The result follows the starts, 2 before 4, so it is
            // start and not thread creation that queues a context.
            for (std::int32_t id : {4, 3, 2})
                threads.spawn(id, steps(runtime, threads, id, -1));
        },
        {"3", "3", "3", "2", "2", "2", "4", "4", "4"});
}

TEST_F(SchedulerScenario, EqualPrioritiesRunToCompletionWithoutRotation)
{
    expectSequence(
        [](PS2Runtime& runtime, GuestThreads& threads) {
            for (std::int32_t id : {2, 3, 4})
                runtime.scheduler.start(id, 10);
            for (std::int32_t id : {3, 4, 2})
                threads.spawn(id, steps(runtime, threads, id, -1));
        },
        {"2", "2", "2", "3", "3", "3", "4", "4", "4"});
}

TEST_F(SchedulerScenario, RotationInterleavesEqualPriorities)
{
    expectSequence(
        [](PS2Runtime& runtime, GuestThreads& threads) {
            for (std::int32_t id : {2, 3, 4})
                runtime.scheduler.start(id, 10);
            for (std::int32_t id : {4, 2, 3})
                threads.spawn(id, steps(runtime, threads, id, 10));
        },
        {"2", "3", "4", "2", "3", "4", "2", "3", "4"});
}

// Priority -1 is the guest callbacks' own: an ordinary checkpoint passes the baton between them.
TEST_F(SchedulerScenario, CallbacksOfEqualPriorityTakeTurnsAtOrdinaryCheckpoints)
{
    expectSequence(
        [](PS2Runtime& runtime, GuestThreads& threads) {
            // steps passes -1 as the rotation argument, which for contexts of priority 10 names an
            // empty level. These two have priority -1, so the same call rotates them.
            runtime.scheduler.start(-2, -1);
            runtime.scheduler.start(-3, -1);
            for (std::int32_t id : {-3, -2})
                threads.spawn(id, steps(runtime, threads, id, -1));
        },
        {"-2", "-3", "-2", "-3", "-2", "-3"});
}

TEST_F(SchedulerScenario, RotatingAnotherPriorityMovesItsFirstContextBack)
{
    expectSequence(
        [](PS2Runtime& runtime, GuestThreads& threads) {
            runtime.scheduler.start(2, 5);
            runtime.scheduler.start(3, 10);
            runtime.scheduler.start(4, 10);
            threads.spawn(2, [&runtime, &threads] {
                threads.record("2:rotate");
                // 3 moves behind 4, but the caller at priority 5 is still the best and continues,
                // so 2:done comes before 4 and 3.
                runtime.gate3CheckpointSchedulerV1(10);
                threads.record("2:done");
            });
            for (std::int32_t id : {3, 4})
                threads.spawn(id, [&threads, id] { threads.record(id); });
        },
        {"2:rotate", "2:done", "4", "3"});
}

// A context that becomes runnable again (its wait resolved, its suspension lifted, its wait released
// by a stop) queues behind the contexts of its priority that were runnable meanwhile.
TEST_F(SchedulerScenario, AWokenThreadQueuesBehindItsEquals)
{
    expectSequence(
        [](PS2Runtime& runtime, GuestThreads& threads) {
            // The outer pointer exists before the wait does: 2 fills it in while holding the baton
            // and 3 reads it only after receiving the baton, so the hand-over orders the two
            // accesses.
            auto shared = std::make_shared<std::shared_ptr<Scheduler::Wait>>();
            for (std::int32_t id : {2, 3, 4})
                runtime.scheduler.start(id, 10);
            threads.spawn(2, [&runtime, &threads, shared] {
                threads.record("2:wait");
                *shared = runtime.scheduler.wait(2);
                // Parking gives up the baton until the wait is completed, which is what lets 3
                // run. The resolve then puts 2 behind 4, and since an ordinary checkpoint does not
                // yield to an equal here, 3 finishes first.
                jxo::guest_time::gate3Park(*shared, &runtime);
                threads.record("2:woken");
            });
            threads.spawn(3, [&runtime, &threads, shared] {
                threads.record("3:resolve");
                jxo::guest_time::gate3Resolve(*shared, &runtime, 0, 0);
                runtime.gate3CheckpointSchedulerV1(-1);
                threads.record("3:done");
            });
            threads.spawn(4, [&threads] { threads.record("4"); });
        },
        {"2:wait", "3:resolve", "3:done", "4", "2:woken"});
}

TEST_F(SchedulerScenario, AResumedThreadQueuesBehindItsEquals)
{
    expectSequence(
        [](PS2Runtime& runtime, GuestThreads& threads) {
            runtime.scheduler.start(2, 10);
            {
                // The suspension is in place before 3 and 4 are started. If the resume kept its
                // old place, 2 would run right after 3; its new place is behind 4.
                std::lock_guard<std::mutex> lock(runtime.scheduler.mutex);
                runtime.scheduler.contexts.at(2).suspendCount = 1;
            }
            runtime.scheduler.start(3, 10);
            runtime.scheduler.start(4, 10);
            threads.spawn(2, [&threads] { threads.record("2"); });
            threads.spawn(3, [&runtime, &threads] {
                threads.record("3:resume");
                runtime.scheduler.resume(2);
                runtime.gate3CheckpointSchedulerV1(-1);
                threads.record("3:done");
            });
            threads.spawn(4, [&threads] { threads.record("4"); });
        },
        {"3:resume", "3:done", "4", "2"});
}

TEST_F(SchedulerScenario, AWaiterReleasedByStopQueuesBehindItsEquals)
{
    expectSequence(
        [](PS2Runtime& runtime, GuestThreads& threads) {
            auto shared = std::make_shared<std::shared_ptr<Scheduler::Wait>>();
            for (std::int32_t id : {2, 3, 4})
                runtime.scheduler.start(id, 10);
            threads.spawn(2, [&runtime, &threads, shared] {
                threads.record("2:park");
                *shared = runtime.scheduler.wait(2);
                try {
                    jxo::guest_time::gate3Park(*shared, &runtime);
                } catch (const ThreadExit&) {
                    // The wait ends with the stop result, but gate3Park reports it as ThreadExit.
                    // Throwing it on lets the thread's wrapper record x2; a swallowed exception
                    // would look like a normal end.
                    threads.record("2:result=" + std::to_string((*shared)->result));
                    throw;
                }
            });
            threads.spawn(3, [&runtime, &threads] {
                // 3 makes no checkpoint after the stop and so ends normally without an x3 entry,
                // whereas 4 unwinds at its first checkpoint. The woken 2 comes last, behind its
                // equals.
                threads.record("3:stop");
                runtime.scheduler.stop(-418);
                threads.record("3:end");
            });
            threads.spawn(4, [&runtime, &threads] {
                threads.record("4");
                runtime.gate3CheckpointSchedulerV1(-1);
            });
        },
        {"2:park", "3:stop", "3:end", "4", "x4", "2:result=-418", "x2"});
}

// Terminating a suspended context makes it runnable; with the baton free and nobody designated, it
// must be designated, or it would wait for the baton forever.
TEST_F(SchedulerScenario, ASuspendedThreadTerminatedWhileTheBatonIsFreeUnwinds)
{
    expectSequence(
        [](PS2Runtime& runtime, GuestThreads& threads) {
            runtime.scheduler.start(2, 10);
            {
                std::lock_guard<std::mutex> lock(runtime.scheduler.mutex);
                runtime.scheduler.contexts.at(2).suspendCount = 1;
            }
            runtime.scheduler.start(3, 20);
            threads.spawn(2, steps(runtime, threads, 2, -1));
            threads.spawn(3, [&threads] { threads.record("3"); });
            Scheduler& scheduler = runtime.scheduler;
            // Waits until 3 has ended and nobody is designated. Terminating earlier would let the
            // release by 3 designate context 2, and the case of a free baton with owner 0 would
            // not be reached.
            ASSERT_TRUE(waitForScheduler(
                scheduler, [&] { return scheduler.free && scheduler.owner == 0 && !scheduler.contexts.at(3).live; }));
            scheduler.terminate(2, -1);
        },
        {"3", "2", "x2"});
}

TEST_F(SchedulerScenario, AResolvedWaitOfABetterThreadPreemptsTheResolver)
{
    expectSequence(
        [](PS2Runtime& runtime, GuestThreads& threads) {
            auto shared = std::make_shared<std::shared_ptr<Scheduler::Wait>>();
            runtime.scheduler.start(2, 5);
            runtime.scheduler.start(3, 10);
            threads.spawn(2, [&runtime, &threads, shared] {
                threads.record("2:wait");
                *shared = runtime.scheduler.wait(2);
                jxo::guest_time::gate3Park(*shared, &runtime);
                threads.record("2:woken=" + std::to_string((*shared)->result));
            });
            threads.spawn(3, [&runtime, &threads, shared] {
                threads.record("3:resolve");
                // Resolving does not switch threads by itself: 3 keeps the baton until the
                // checkpoint that follows, where 2 at priority 5 takes over, and the result 7
                // reaches it through the wait.
                jxo::guest_time::gate3Resolve(*shared, &runtime, 7, 0);
                runtime.gate3CheckpointSchedulerV1(-1);
                threads.record("3:after");
            });
        },
        {"2:wait", "3:resolve", "2:woken=7", "3:after"});
}

TEST_F(SchedulerScenario, StopWakesParkedThreadsWithTheStopResult)
{
    expectSequence(
        [](PS2Runtime& runtime, GuestThreads& threads) {
            auto shared = std::make_shared<std::shared_ptr<Scheduler::Wait>>();
            runtime.scheduler.start(2, 5);
            runtime.scheduler.start(3, 10);
            threads.spawn(2, [&runtime, &threads, shared] {
                threads.record("2:park");
                *shared = runtime.scheduler.wait(2);
                try {
                    jxo::guest_time::gate3Park(*shared, &runtime);
                } catch (const ThreadExit&) {
                    threads.record("2:result=" + std::to_string((*shared)->result));
                    throw;
                }
            });
            threads.spawn(3, [&runtime, &threads] {
                threads.record("3:stop");
                runtime.requestStop();
                threads.record(runtime.scheduler.start(5, 0) ? "start" : "refused");
                runtime.gate3CheckpointSchedulerV1(-1);
                threads.record("3:not reached");
            });
        },
        // The stopping holder's checkpoint first yields to the better woken thread, then unwinds.
        {"2:park", "3:stop", "refused", "2:result=-418", "x2", "x3"});
}

TEST_F(SchedulerScenario, FreezeHoldsEveryoneUntilStop)
{
    expectSequence(
        [](PS2Runtime& runtime, GuestThreads& threads) {
            runtime.scheduler.start(2, 10);
            runtime.scheduler.start(3, 10);
            threads.spawn(2, [&runtime, &threads] {
                threads.record("2:freeze");
                runtime.scheduler.freeze();
                // Under the freeze this gives up the baton with nobody designated, so 2 stays
                // inside the call until the stop and then leaves it by ThreadExit.
                runtime.gate3CheckpointSchedulerV1(-1);
                threads.record("2:not reached");
            });
            threads.spawn(3, steps(runtime, threads, 3, -1));
            // The stop has to come after the freeze has taken hold, which shows as frozen, free
            // and owner 0 together. Then 2 runs first as the older equal, and 3, entering for the
            // first time, records once and unwinds at its first checkpoint.
            ASSERT_TRUE(waitForScheduler(runtime.scheduler, [&] {
                return runtime.scheduler.frozen && runtime.scheduler.free && runtime.scheduler.owner == 0;
            }));
            runtime.scheduler.stop(-418);
        },
        {"2:freeze", "x2", "3", "x3"});
}

} // namespace
