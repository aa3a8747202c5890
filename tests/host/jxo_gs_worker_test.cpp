/*
 * Exercises a worker that runs submitted jobs one at a time, in sequence order, on a thread of its
 * own, under limits on queued bytes, units and jobs. Tests hold that thread with a Gate, watch the
 * worker's counters until another thread is known to be blocked, and only then open the gate, so
 * the outcome does not hang on timing. Failures are compared by exception type and message through
 * errorOf. A Watchdog, declared ahead of the Worker it guards, is destroyed after it and so bounds
 * the worker's destructor as well.
 */
#include "host/jxo_gs_worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using jxo::gs::Worker;
using namespace std::chrono_literals;

namespace {

// Ends the test process if a test outlives its bound, so a lost wake-up fails instead of hanging.
class Watchdog {
public:
    // The thread starts in the initializer list and uses the mutex, the condition variable and the
    // flag at once, so those members have to be constructed before it.
    explicit Watchdog(std::chrono::seconds bound)
        : m_thread([this, bound] {
              std::unique_lock lock(m_mutex);
              // Returns the predicate's value, so spurious wake-ups do not count and false means
              // the bound passed with the test still running.
              if (!m_cv.wait_for(lock, bound, [this] { return m_done; })) {
                  std::fprintf(stderr, "worker test exceeded its time bound\n");
                  std::abort();
              }
          })
    {
    }
    // Sets the flag under the lock, so the notification cannot slip in between the thread's check
    // and its sleep, then joins because destroying a joinable thread would terminate the process.
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    // Keep this last: members are built in declaration order, and the thread uses all of those
    // above.
    std::thread m_thread;
};

// Holds jobs on the worker thread until the test opens it.
class Gate {
public:
    // There is no way to close it again, so a pass() that comes after open() returns at once.
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(m_mutex);
        // The predicate is checked before sleeping, so it does not matter which of open() and
        // pass() comes first.
        m_cv.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Limits with wait measuring off; the test that needs it on sets `measureWaits` afterwards.
Worker::Limits limits(std::uint64_t bytes, std::uint64_t units, std::uint64_t jobs)
{
    return Worker::Limits{bytes, units, jobs, false, "test-worker"};
}

// 16 MiB, 2 units and 4096 jobs, for tests that do not need tighter limits.
const Worker::Limits kSystemLimits{16u << 20, 2, 4096, false, "jxo-gs-owner"};

// Runs the action and turns its outcome into text, so a single EXPECT_EQ covers both type and
// message. A derived type counts as a match: with std::logic_error, an std::invalid_argument is
// accepted too. Other standard exceptions come back with a prefix that makes the comparison fail,
// and no exception gives "(no error)".
template <class Exception>
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception type: ") + e.what();
    }
    return "(no error)";
}

// Polls without a limit of its own; the Watchdog ends the test if the condition never comes true.
void waitUntil(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::sleep_for(1ms);
}

} // namespace

TEST(GsWorker, RunsJobsInSequenceOrderOnItsOwnThread)
{
    Watchdog dog(60s);
    Worker worker(kSystemLimits);
    EXPECT_EQ(Worker::tCurrent(), nullptr);
    worker.wait(0); // nothing submitted yet: complete at once

    // These are written by jobs without a lock. One thread runs all the jobs, and the test reads
    // the results only after wait(last).
    std::vector<int> order;
    std::thread::id ran;
    Worker* current = nullptr;
    std::uint64_t last = 0;
    for (int i = 0; i < 200; ++i) {
        // Job i carries i bytes and i % 2 units, so the 200 jobs add up to the 100 units checked
        // below.
        const std::uint64_t sequence = worker.submit(
            [&, i] {
                order.push_back(i);
                ran = std::this_thread::get_id();
                current = Worker::tCurrent();
            },
            static_cast<std::uint64_t>(i), i % 2);
        // Sequences start at 1 and have no gaps, which leaves 0 free to mean "nothing submitted".
        EXPECT_EQ(sequence, last + 1);
        last = sequence;
    }
    worker.wait(last);

    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_NE(ran, std::this_thread::get_id());
    EXPECT_EQ(current, &worker);
    const Worker::Counters c = worker.counters();
    EXPECT_EQ(c.submitted, 200u);
    EXPECT_EQ(c.completed, 200u);
    EXPECT_EQ(c.totalUnits, 100u);
    EXPECT_EQ(c.completedUnits, 100u);
    EXPECT_EQ(c.queuedBytes + c.queuedUnits + c.queuedJobs, 0u);
    EXPECT_FALSE(c.failed);

    // 200 is the last sequence given out, so 201 is refused instead of waiting for a job that may
    // never come.
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { worker.wait(201); }), "GS worker fence was never submitted");
}

TEST(GsWorker, InvokeReturnsTheResultFromTheWorkerThread)
{
    Watchdog dog(60s);
    Worker worker(kSystemLimits);
    const std::thread::id caller = std::this_thread::get_id();
    auto owned = std::make_unique<int>(41); // a move-only callable
    // Gives 42 only when run off the caller's thread; on the caller's own thread it would give -1.
    const int result = worker.invoke(
        [p = std::move(owned), caller] { return std::this_thread::get_id() != caller ? *p + 1 : -1; }, 0, 0);
    EXPECT_EQ(result, 42);

    bool ran = false;
    worker.invoke([&] { ran = true; }, 8, 1);
    EXPECT_TRUE(ran);

    // An exception thrown by the callable reaches the caller of invoke with its type and message
    // intact.
    EXPECT_EQ(errorOf<std::runtime_error>(
                  [&] { worker.invoke([]() -> int { throw std::runtime_error("bad call"); }, 0, 0); }),
              "bad call");
}

TEST(GsWorker, RefusesBadConfigurationsAndCommands)
{
    // Each set has one capacity at zero, so every limit is shown to be checked by itself.
    for (const Worker::Limits& bad : {limits(0, 2, 4096), limits(16, 0, 4096), limits(16, 2, 0)})
        EXPECT_EQ(errorOf<std::invalid_argument>([&] { Worker w(bad); }), "GS worker capacities must be positive");

    Watchdog dog(60s);
    Worker worker(limits(64, 2, 4));
    // These three are refused in the calling thread, before anything is queued. A command of 65
    // bytes could never fit under a limit of 64, so it throws instead of blocking for ever.
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { worker.submit(Worker::Job{}, 0, 0); }), "GS worker empty command");
    EXPECT_EQ(errorOf<std::length_error>([&] { worker.submit([] {}, 65, 0); }), "GS worker command exceeds capacity");
    EXPECT_EQ(errorOf<std::length_error>([&] { worker.submit([] {}, 0, 3); }), "GS worker command exceeds capacity");
    // Exactly at the limits is fine.
    worker.wait(worker.submit([] {}, 64, 2));
    // Refused commands are not counted and use up no sequence; only the one at the limits was
    // submitted.
    EXPECT_EQ(worker.counters().submitted, 1u);
}

struct PressureCase {
    const char* name;
    Worker::Limits limits;
    std::uint64_t heldBytes, heldUnits; // of the job that holds the worker
    int fillers;                        // further queued jobs, 0 bytes and 0 units
    // The submit that must not fit while the first job is held.
    std::uint64_t blockedBytes, blockedUnits;
};

// A submit that does not fit blocks until the oldest work completes, then goes through.
TEST(GsWorker, BlocksSubmittersAtEachLimitUntilRoomIsFreed)
{
    // How each case goes over by the smallest step: 1 held unit + 2 makes 3 against 2; 1000 held
    // bytes + 25 makes 1025 against 1024; the held job + 4095 fillers makes 4096, so one more is
    // too many. A running job still counts against the limits until it completes.
    const PressureCase cases[] = {
        {"units: 2 units wait for every queued unit", limits(1024, 2, 4096), 0, 1, 0, 0, 2},
        {"bytes: the room left under the byte limit", limits(1024, 2, 4096), 1000, 0, 0, 25, 0},
        {"jobs: the 4097th queued job", kSystemLimits, 0, 0, 4095, 0, 0},
    };
    for (const PressureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog dog(60s);
        Worker worker(c.limits);
        Gate gate;
        // Occupies the worker's thread, so nothing queued behind it can finish and free room.
        worker.submit([&] { gate.pass(); }, c.heldBytes, c.heldUnits);
        for (int i = 0; i < c.fillers; ++i)
            worker.submit([] {}, 0, 0);

        std::atomic<std::uint64_t> sequence{0};
        std::thread submitter([&] { sequence = worker.submit([] {}, c.blockedBytes, c.blockedUnits); });
        // The stall count shows that the submitter has reached the blocking path, which a plain
        // sleep could not prove.
        waitUntil([&] { return worker.counters().stalls == 1; });
        // The holding job is still running, so the submitter cannot have got through.
        EXPECT_EQ(sequence.load(), 0u);
        gate.open();
        submitter.join();
        // The held job is 1 and the fillers follow, so the blocked job gets fillers + 2: 2 in the
        // first two cases and 4097 in the last.
        EXPECT_EQ(sequence.load(), static_cast<std::uint64_t>(c.fillers) + 2);
        worker.wait(sequence);
        const Worker::Counters counters = worker.counters();
        // The marks would show it if the blocked job had been let in above a limit, even briefly.
        EXPECT_LE(counters.hwmBytes, c.limits.maxBytes);
        EXPECT_LE(counters.hwmUnits, c.limits.maxUnits);
        EXPECT_LE(counters.hwmJobs, c.limits.maxJobs);
        EXPECT_EQ(counters.stalls, 1u);
    }
}

TEST(GsWorker, FirstFailureDropsQueuedJobsAndReachesEveryCaller)
{
    Watchdog dog(60s);
    // Declared before the worker because its exit task writes to them by reference when the
    // worker's thread ends.
    std::thread::id exitThread;
    Worker* exitCurrent = nullptr;
    Worker* self = nullptr;
    Worker worker(kSystemLimits, {}, [&] {
        exitThread = std::this_thread::get_id();
        exitCurrent = Worker::tCurrent();
    });
    self = &worker;

    Gate gate;
    std::atomic<int> ranBehind{0};
    const std::uint64_t ok = worker.submit([] {}, 0, 0);
    worker.submit(
        [&] {
            gate.pass();
            throw std::runtime_error("owner job failed");
        },
        0, 0);
    // Ends up as the sequence of the last of five jobs queued behind the failing one, none of
    // which may run.
    std::uint64_t behind = 0;
    for (int i = 0; i < 5; ++i)
        behind = worker.submit([&] { ++ranBehind; }, 0, 0);

    std::string waiterSaw;
    std::thread waiter([&] { waiterSaw = errorOf<std::runtime_error>([&] { worker.wait(behind); }); });
    // Opens the gate only once the waiter is blocked, so the failure has to wake a sleeping thread
    // and not just be found on entry.
    waitUntil([&] { return worker.counters().waits == 1; });
    gate.open();
    waiter.join();

    EXPECT_EQ(waiterSaw, "owner job failed");
    EXPECT_EQ(errorOf<std::runtime_error>([&] { worker.wait(ok); }), "owner job failed")
        << "a stored failure is re-raised even for a completed job";
    EXPECT_EQ(errorOf<std::runtime_error>([&] { worker.submit([] {}, 0, 0); }), "owner job failed");
    EXPECT_EQ(errorOf<std::runtime_error>([&] { worker.stop(); }), "owner job failed");
    EXPECT_EQ(errorOf<std::runtime_error>([&] { worker.stop(); }), "owner job failed") << "a second stop re-raises";

    EXPECT_EQ(ranBehind.load(), 0);
    const Worker::Counters c = worker.counters();
    EXPECT_TRUE(c.failed);
    EXPECT_TRUE(c.exited);
    // Neither the job that threw nor the dropped ones count as completed, so the count stays at
    // the one job that succeeded.
    EXPECT_EQ(c.completed, ok);
    EXPECT_EQ(c.queuedJobs, 0u);
    EXPECT_NE(exitThread, std::this_thread::get_id());
    // While the exit task runs, `tCurrent()` still names this worker.
    EXPECT_EQ(exitCurrent, self);
}

// Later failures (the exit task's, one recorded from outside) never replace the first one, and a
// fence that was never submitted is refused as such even on a failed worker.
TEST(GsWorker, KeepsTheFirstFailureAndStillRefusesUnsubmittedFences)
{
    Watchdog dog(60s);
    std::atomic<bool> exitRan{false};
    Worker worker(kSystemLimits, {}, [&] {
        exitRan = true;
        throw std::runtime_error("exit task failed");
    });
    const std::uint64_t failing = worker.submit([] { throw std::runtime_error("job failed"); }, 0, 0);
    EXPECT_EQ(errorOf<std::runtime_error>([&] { worker.wait(failing); }), "job failed");
    // The check for an unknown fence comes ahead of the stored failure; otherwise this would
    // report "job failed".
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { worker.wait(failing + 1); }), "GS worker fence was never submitted");

    EXPECT_EQ(errorOf<std::runtime_error>([&] { worker.stop(); }), "job failed");
    // The exit task runs even after a job has failed, and its own exception is not the one that
    // stop() raises.
    EXPECT_TRUE(exitRan.load());
    worker.fail(std::make_exception_ptr(std::runtime_error("recorded later")));
    EXPECT_EQ(errorOf<std::runtime_error>([&] { worker.submit([] {}, 0, 0); }), "job failed");
    EXPECT_EQ(errorOf<std::runtime_error>([&] { worker.wait(failing); }), "job failed");
    EXPECT_EQ(errorOf<std::runtime_error>([&] { worker.stop(); }), "job failed");
}

// The marks are the largest amounts ever queued at once, and they stay after the queue empties.
TEST(GsWorker, KeepsTheHighWaterMarksOfTheQueue)
{
    Watchdog dog(60s);
    Worker worker(limits(1024, 2, 16));
    Gate gate;
    // The gate keeps this job in the queue's totals while the next two arrive: 100 + 200 + 300 =
    // 600 bytes, 1 + 0 + 1 = 2 units, 3 jobs.
    worker.submit([&] { gate.pass(); }, 100, 1);
    worker.submit([] {}, 200, 0);
    const std::uint64_t last = worker.submit([] {}, 300, 1);
    Worker::Counters c = worker.counters();
    EXPECT_EQ(c.hwmBytes, 600u);
    EXPECT_EQ(c.hwmUnits, 2u);
    EXPECT_EQ(c.hwmJobs, 3u);

    gate.open();
    worker.wait(last);
    // A smaller load on an empty queue must neither lower the marks nor add to them.
    worker.wait(worker.submit([] {}, 10, 1));
    c = worker.counters();
    EXPECT_EQ(c.queuedBytes + c.queuedUnits + c.queuedJobs, 0u);
    EXPECT_EQ(c.hwmBytes, 600u);
    EXPECT_EQ(c.hwmUnits, 2u);
    EXPECT_EQ(c.hwmJobs, 3u);
}

TEST(GsWorker, StopDrainsTheQueueAndRefusesLaterWork)
{
    Watchdog dog(60s);
    Worker worker(kSystemLimits);
    Gate gate;
    std::atomic<int> ran{0};
    worker.submit([&] { gate.pass(); }, 0, 0);
    for (int i = 0; i < 50; ++i)
        worker.submit([&] { ++ran; }, 0, 0);

    // stop() blocks until the queue has drained, and the gate is still shut, so it needs a thread
    // of its own.
    std::thread stopper([&] { worker.stop(); });
    // Submitting earlier could succeed; once `accepting` is false the refusal is certain, though
    // the old jobs have yet to run.
    waitUntil([&] { return !worker.counters().accepting; });
    EXPECT_EQ(errorOf<std::runtime_error>([&] { worker.submit([] {}, 0, 0); }), "GS worker stopped");
    gate.open();
    stopper.join();

    EXPECT_EQ(ran.load(), 50);
    const Worker::Counters c = worker.counters();
    // The gated job plus the 50 behind it. All of them were accepted before the stop, so all of
    // them run.
    EXPECT_EQ(c.completed, 51u);
    EXPECT_TRUE(c.exited);
    EXPECT_FALSE(c.failed);
    EXPECT_NO_THROW(worker.stop());
    // Waiting for a completed fence still returns normally after a stop.
    worker.wait(51);
}

TEST(GsWorker, TheOwnerCannotSubmitWaitOrStopItself)
{
    Watchdog dog(60s);
    Worker worker(kSystemLimits);
    // From the owner's thread, waiting or stopping would wait for the very job that is making the
    // call.
    const std::function<void()> misuse[] = {
        [&] { worker.submit([] {}, 0, 0); },
        [&] { worker.wait(0); },
        [&] { worker.stop(); },
    };
    for (const auto& action : misuse) {
        std::string seen;
        // errorOf catches the exception inside the job, so the worker does not take it as a failed
        // job.
        worker.invoke([&] { seen = errorOf<std::logic_error>(action); }, 0, 0);
        EXPECT_EQ(seen, "GS worker cannot submit/wait/stop from its owner");
    }
    // The refused stop must have changed nothing: the worker still takes work.
    EXPECT_TRUE(worker.counters().accepting);
}

// Once the worker's thread has ended, the system may give its id to a new thread (glibc does so
// at once); that thread is an ordinary caller, not the owner.
TEST(GsWorker, ALaterThreadWithTheEndedOwnersIdIsNotTheOwner)
{
    Watchdog dog(60s);
    // Shown in the failure message only. Reuse of ids is up to the system, so the test does not
    // demand it.
    int reused = 0;
    for (int round = 0; round < 5; ++round) {
        Worker worker(kSystemLimits);
        const std::thread::id owner = worker.invoke([] { return std::this_thread::get_id(); }, 0, 0);
        worker.stop();
        std::string stopSaw, waitSaw, submitSaw;
        std::thread later([&] {
            reused += std::this_thread::get_id() == owner;
            stopSaw = errorOf<std::logic_error>([&] { worker.stop(); });
            waitSaw = errorOf<std::logic_error>([&] { worker.wait(0); });
            // Refused because the worker has stopped, a runtime_error, and not as a call from the
            // owner, which would be a logic_error.
            submitSaw = errorOf<std::runtime_error>([&] { worker.submit([] {}, 0, 0); });
        });
        later.join();
        EXPECT_EQ(stopSaw, "(no error)") << "round " << round << ", ids reused so far " << reused;
        EXPECT_EQ(waitSaw, "(no error)") << "round " << round;
        EXPECT_EQ(submitSaw, "GS worker stopped") << "round " << round;
    }
}

// The bridge driver runs every job and the exit task inside the library's own wrapper.
TEST(GsWorker, RunsJobsAndTheExitTaskThroughTheRunner)
{
    Watchdog dog(60s);
    // Each thread has its own copy, so a job sees true only if the runner set it on the same
    // thread around that job.
    thread_local bool insideRunner = false;
    std::atomic<int> wrapped{0};
    bool exitWrapped = false;
    {
        // The inner scope destroys the worker, which makes its exit task run before `exitWrapped`
        // is read.
        Worker worker(
            kSystemLimits,
            [&](Worker::Job& job) {
                insideRunner = true;
                ++wrapped;
                job();
                insideRunner = false;
            },
            [&] { exitWrapped = insideRunner; });
        bool jobWrapped = false;
        worker.invoke([&] { jobWrapped = insideRunner; }, 0, 0);
        EXPECT_TRUE(jobWrapped);
    }
    EXPECT_TRUE(exitWrapped);
    // One call for the invoked job and one for the exit task.
    EXPECT_EQ(wrapped.load(), 2);

    // An exception from the runner itself counts as the worker's failure and reaches the caller of
    // invoke like one from a job.
    Worker failing(kSystemLimits, [](Worker::Job&) { throw std::runtime_error("runner failed"); });
    EXPECT_EQ(errorOf<std::runtime_error>([&] { failing.invoke([] {}, 0, 0); }), "runner failed");
}

TEST(GsWorker, MeasuresBlockedTimeOnlyWhenAskedTo)
{
    Watchdog dog(60s);
    for (const bool measure : {false, true}) {
        // With room for one unit, the held job alone is enough to make the second submit stall.
        Worker::Limits l = limits(16, 1, 16);
        l.measureWaits = measure;
        Worker worker(l);
        Gate gate;
        const std::uint64_t held = worker.submit([&] { gate.pass(); }, 0, 1);
        std::thread submitter([&] { worker.submit([] {}, 0, 1); });
        std::thread waiter([&] { worker.wait(held); });
        // Both threads must be blocked before the pause; otherwise there might be no blocked time
        // to measure.
        waitUntil([&] {
            const auto c = worker.counters();
            return c.stalls == 1 && c.waits == 1;
        });
        // Gives the measured case a blocked time clearly above zero.
        std::this_thread::sleep_for(2ms);
        gate.open();
        submitter.join();
        waiter.join();
        const Worker::Counters c = worker.counters();
        // When measuring is off, the times must stay at exactly 0, although the stall and the wait
        // did happen.
        EXPECT_EQ(c.stallNs > 0, measure);
        EXPECT_EQ(c.waitNs > 0, measure);
    }
}

// Many producers and waiters at once; run under the thread sanitizer as well.
TEST(GsWorker, StressManySubmittersAndWaiters)
{
    Watchdog dog(120s);
    // Tight limits against jobs of up to 2047 bytes and 2 units, so that submitters collide with
    // them often.
    Worker worker(limits(4096, 2, 64));
    std::atomic<std::uint64_t> lastRun{0};
    std::atomic<bool> outOfOrder{false};
    std::atomic<std::uint64_t> executed{0};
    constexpr int kThreads = 6, kJobsEach = 2000;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Seeded with the thread's index, so each thread draws the same sizes on every run;
            // only the interleaving differs.
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < kJobsEach; ++i) {
                // The job learns its own sequence through a shared slot filled before it can run
                // past the check, so order is checked without trusting the worker's bookkeeping.
                auto slot = std::make_shared<std::atomic<std::uint64_t>>(0);
                const std::uint64_t sequence = worker.submit(
                    [&, slot] {
                        std::uint64_t mine;
                        // The worker may start the job before submit() has returned in the
                        // producer, so the job spins until its sequence arrives. 0 is never a
                        // valid sequence and so marks an empty slot.
                        while ((mine = slot->load()) == 0)
                            std::this_thread::yield();
                        if (mine != lastRun.load() + 1)
                            outOfOrder = true;
                        // Written by the worker's thread only, so the check and this store need
                        // not be one atomic step.
                        lastRun = mine;
                        ++executed;
                    },
                    random() % 2048, random() % 3);
                slot->store(sequence);
                // Picks one of the latest 16 fences at most and never goes below 1: sequence 5
                // subtracts 0 to 4, sequence 100 gives 85 to 100.
                if (random() % 8 == 0)
                    worker.wait(sequence - random() % std::min<std::uint64_t>(sequence, 16));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Drains what is still queued, so the totals below are final.
    worker.stop();

    const Worker::Counters c = worker.counters();
    EXPECT_FALSE(outOfOrder.load());
    // 6 threads with 2000 jobs each, 12000 in all.
    EXPECT_EQ(executed.load(), static_cast<std::uint64_t>(kThreads * kJobsEach));
    EXPECT_EQ(c.completed, c.submitted);
    EXPECT_EQ(c.completedUnits, c.totalUnits);
    EXPECT_LE(c.hwmBytes, 4096u);
    EXPECT_LE(c.hwmUnits, 2u);
    EXPECT_LE(c.hwmJobs, 64u);
    // Shows that the limits were really reached, without which the test would not have exercised
    // blocking.
    EXPECT_GT(c.stalls, 0u);
}
