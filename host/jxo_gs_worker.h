// A single-thread job queue that owns one host thread: the GS owner thread of the bridge driver and
// the VU1 split worker. Jobs run strictly in submission order; submitters get a sequence number to
// wait on, queued work is bounded by bytes, units and jobs, and the first job failure is carried
// back to every later submitter and waiter.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace jxo::gs {

class Worker {
public:
    struct Limits {
        std::uint64_t maxBytes = 0;
        std::uint64_t maxUnits = 0;
        std::uint64_t maxJobs = 0;
        // Sum the time submitters spend blocked by back-pressure and waiters spend in wait.
        bool measureWaits = false;
        const char* label = "";
    };

    using Job = std::function<void()>;
    // Runs a job on the worker's thread in place of calling it directly.
    using Runner = std::function<void(Job&)>;

    struct Entry {
        std::uint64_t sequence = 0;
        std::uint64_t bytes = 0;
        std::uint64_t units = 0;
        Job job;
    };

    // The counters and flags, read together under the state lock.
    struct Counters {
        std::uint64_t submitted = 0;
        std::uint64_t completed = 0;
        std::uint64_t totalUnits = 0;
        std::uint64_t completedUnits = 0;
        std::uint64_t queuedBytes = 0;
        std::uint64_t queuedUnits = 0;
        std::uint64_t queuedJobs = 0;
        std::uint64_t hwmBytes = 0;
        std::uint64_t hwmUnits = 0;
        std::uint64_t hwmJobs = 0;
        std::uint64_t stalls = 0;
        std::uint64_t waits = 0;
        std::uint64_t stallNs = 0;
        std::uint64_t waitNs = 0;
        bool failed = false;
        bool accepting = true;
        bool exited = false;
    };

    Worker(Limits limits, Runner runner = {}, Job exitTask = {});
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Queues a job and returns its sequence (the first job gets 1).
    std::uint64_t submit(Job job, std::uint64_t bytes, std::uint64_t units);
    // Returns once the job with this sequence has completed; sequence 0 is always complete.
    void wait(std::uint64_t sequence);

    // Runs a callable on the worker's thread and returns its result to the caller.
    template <class F>
    std::invoke_result_t<F&> invoke(F&& callable, std::uint64_t bytes, std::uint64_t units);

    // Stops accepting, lets the queue drain, joins the thread and re-raises a stored failure.
    void stop();
    // Stops accepting and wakes everyone, without joining: the queue drains and the thread
    // runs its exit task while the caller keeps servicing whatever the exit task depends on.
    void stopAccepting();

    // Records a job failure: the first one wins; queued jobs are dropped unrun.
    void fail(std::exception_ptr failure);

    Counters counters() const;
    const Limits& limits() const { return m_limits; }
    const char* label() const { return m_limits.label; }

    // The worker whose thread is the calling thread, or null.
    static Worker*& tCurrent();

private:
    void run();
    void runJob(Job& job);
    // Caller holds the state lock.
    void checkAccepting() const;
    void refuseOwnerUnlocked() const;

    Limits m_limits;
    Runner m_runner;
    Job m_exitTask;

    mutable std::mutex m_mutex;
    std::mutex m_joinMutex;
    std::condition_variable m_work;
    std::condition_variable m_space;
    std::condition_variable m_progress;

    std::deque<Entry> m_queue;
    Counters m_state;
    std::exception_ptr m_firstFailure;
    std::thread::id m_ownerId;
    std::thread m_thread;
};

template <class F>
std::invoke_result_t<F&> Worker::invoke(F&& callable, std::uint64_t bytes, std::uint64_t units)
{
    using Result = std::invoke_result_t<F&>;
    using Callable = std::decay_t<F>;
    // std::function needs a copyable target; the callable itself may be move-only.
    auto stored = std::make_shared<Callable>(std::forward<F>(callable));
    if constexpr (std::is_void_v<Result>) {
        wait(submit([stored] { (*stored)(); }, bytes, units));
    } else {
        auto result = std::make_shared<std::optional<Result>>();
        wait(submit([stored, result] { result->emplace((*stored)()); }, bytes, units));
        return std::move(**result);
    }
}

} // namespace jxo::gs
