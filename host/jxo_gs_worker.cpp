/*
 * Runs queued jobs on one thread, with a single mutex guarding the queue, the counters, the owner
 * id and the first failure. submit blocks while the limits leave no room, then appends an entry;
 * run takes entries from the front, executes them unlocked and returns their share of the limits.
 * Three condition variables separate the sleepers: the thread waiting for work, submitters waiting
 * for space and waiters watching progress. A failure ends the loop, drops what is queued and wakes
 * them all.
 */
#include "jxo_gs_worker.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace jxo::gs {
namespace {

constexpr const char* kOwnerMisuse = "GS worker cannot submit/wait/stop from its owner";

std::uint64_t steadyNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

// One slot per thread, so it needs no lock; run fills it on entry and clears it on exit.
Worker*& Worker::tCurrent()
{
    thread_local Worker* current = nullptr;
    return current;
}

Worker::Worker(Limits limits, Runner runner, Job exitTask)
    : m_limits(limits), m_runner(std::move(runner)), m_exitTask(std::move(exitTask))
{
    // With a zero job limit every submit would wait forever. Throwing before the thread starts
    // leaves nothing to join.
    if (m_limits.maxBytes == 0 || m_limits.maxUnits == 0 || m_limits.maxJobs == 0)
        throw std::invalid_argument("GS worker capacities must be positive");
    m_thread = std::thread([this] { run(); });
}

Worker::~Worker()
{
    // stop re-raises a stored job failure, and an exception leaving a destructor would terminate
    // the process.
    try {
        stop();
    } catch (...) {
    }
}

// Caller holds the state lock. The owner would otherwise wait for itself: for room only it can
// free, a job only it can run, or its own end.
void Worker::refuseOwnerUnlocked() const
{
    if (m_ownerId == std::this_thread::get_id())
        throw std::logic_error(kOwnerMisuse);
}

void Worker::checkAccepting() const
{
    // Tested first because fail also clears accepting; callers then get the original exception,
    // not the plain stopped error.
    if (m_firstFailure)
        std::rethrow_exception(m_firstFailure);
    if (!m_state.accepting)
        throw std::runtime_error("GS worker stopped");
}

std::uint64_t Worker::submit(Job job, std::uint64_t bytes, std::uint64_t units)
{
    if (!job)
        throw std::invalid_argument("GS worker empty command");
    // Such a job would not fit even into an empty queue, so waiting for room would never end.
    if (bytes > m_limits.maxBytes || units > m_limits.maxUnits)
        throw std::length_error("GS worker command exceeds capacity");

    std::unique_lock lock(m_mutex);
    refuseOwnerUnlocked();
    checkAccepting();

    const auto noRoom = [&] {
        // Subtracting from the limit avoids the overflow that adding could cause; the queued
        // amounts never exceed their limits. With a limit of 100 and 90 queued, 10 more bytes fit
        // and 11 must wait. A running job still counts as queued.
        return m_limits.maxBytes - m_state.queuedBytes < bytes || m_limits.maxUnits - m_state.queuedUnits < units
               || m_state.queuedJobs >= m_limits.maxJobs;
    };
    if (!m_state.failed && m_state.accepting && noRoom()) {
        // Counted once per blocked submit, however often the loop below wakes.
        ++m_state.stalls;
        const std::uint64_t start = m_limits.measureWaits ? steadyNs() : 0;
        while (!m_state.failed && m_state.accepting && noRoom())
            m_space.wait(lock);
        if (m_limits.measureWaits)
            m_state.stallNs += steadyNs() - start;
    }
    // Waiting released the lock, so a stop or a failure may have come in meanwhile.
    checkAccepting();

    // Numbered and queued under the same lock, so queue order and sequence order agree.
    const std::uint64_t sequence = m_state.submitted + 1;
    m_queue.push_back(Entry{sequence, bytes, units, std::move(job)});
    m_state.submitted = sequence;
    m_state.totalUnits += units;
    m_state.queuedBytes += bytes;
    m_state.queuedUnits += units;
    m_state.queuedJobs += 1;
    m_state.hwmBytes = std::max(m_state.hwmBytes, m_state.queuedBytes);
    m_state.hwmUnits = std::max(m_state.hwmUnits, m_state.queuedUnits);
    m_state.hwmJobs = std::max(m_state.hwmJobs, m_state.queuedJobs);
    lock.unlock();
    m_work.notify_one();
    return sequence;
}

void Worker::wait(std::uint64_t sequence)
{
    std::unique_lock lock(m_mutex);
    refuseOwnerUnlocked();
    if (sequence > m_state.submitted)
        throw std::invalid_argument("GS worker fence was never submitted");
    // Comes before the completion test: after a failure, even a wait for a job that finished
    // earlier throws.
    if (m_firstFailure)
        std::rethrow_exception(m_firstFailure);
    if (m_state.completed >= sequence)
        return;
    ++m_state.waits;
    const std::uint64_t start = m_limits.measureWaits ? steadyNs() : 0;
    // The failure is part of the condition because a dropped job's sequence is never completed.
    m_progress.wait(lock, [&] { return m_state.completed >= sequence || m_firstFailure; });
    if (m_limits.measureWaits)
        m_state.waitNs += steadyNs() - start;
    if (m_firstFailure)
        std::rethrow_exception(m_firstFailure);
}

void Worker::stopAccepting()
{
    {
        std::lock_guard lock(m_mutex);
        m_state.accepting = false;
    }
    m_work.notify_all();
    m_space.notify_all();
    m_progress.notify_all();
}

void Worker::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // Checked in its own scope, since stopAccepting locks the same mutex.
        refuseOwnerUnlocked();
    }
    stopAccepting();
    // Concurrent stop calls queue up here; the later one finds the thread already joined. The
    // state lock is not held while joining because run needs it to finish.
    std::lock_guard join(m_joinMutex);
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    if (m_firstFailure)
        std::rethrow_exception(m_firstFailure);
}

void Worker::fail(std::exception_ptr failure)
{
    // Lives outside the lock scope: a capture's destructor may call back into this worker, which
    // would deadlock on a held mutex.
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (!m_firstFailure)
            m_firstFailure = std::move(failure);
        m_state.failed = true;
        m_state.accepting = false;
        m_state.queuedBytes = 0;
        m_state.queuedUnits = 0;
        m_state.queuedJobs = 0;
        dropped.swap(m_queue);
    }
    // The dropped jobs' captures are released here, outside the lock, without running them.
    dropped.clear();
    m_work.notify_all();
    m_space.notify_all();
    m_progress.notify_all();
}

Worker::Counters Worker::counters() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void Worker::runJob(Job& job)
{
    if (m_runner)
        m_runner(job);
    else
        job();
}

void Worker::run()
{
    try {
        {
            std::lock_guard lock(m_mutex);
            m_ownerId = std::this_thread::get_id();
        }
        tCurrent() = this;
        for (;;) {
            Entry entry;
            {
                std::unique_lock lock(m_mutex);
                // The queue is tested before accepting, so jobs accepted before a stop still run.
                while (m_queue.empty()) {
                    if (!m_state.accepting)
                        break;
                    m_work.wait(lock);
                }
                if (m_queue.empty())
                    break;
                entry = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Runs without the lock, so submitters can keep queueing and the job itself may read
            // the counters.
            runJob(entry.job);
            // Release what the job captured before anyone learns that it finished.
            entry.job = nullptr;
            {
                std::lock_guard lock(m_mutex);
                // One thread takes entries in order, so the latest sequence stands for every
                // earlier one too.
                m_state.completed = entry.sequence;
                m_state.completedUnits += entry.units;
                // A failure recorded from outside while this job ran has already zeroed these.
                m_state.queuedBytes -= std::min(m_state.queuedBytes, entry.bytes);
                m_state.queuedUnits -= std::min(m_state.queuedUnits, entry.units);
                m_state.queuedJobs -= std::min<std::uint64_t>(m_state.queuedJobs, 1);
            }
            // Wakes all submitters, as a small job may fit where a larger one still does not.
            m_space.notify_all();
            m_progress.notify_all();
        }
    } catch (...) {
        // The job that threw is not counted as completed, and the loop is not entered again.
        fail(std::current_exception());
    }

    // Runs after a failure as well as after a normal drain; its own exception is kept only if none
    // was stored before.
    if (m_exitTask) {
        try {
            runJob(m_exitTask);
        } catch (...) {
            fail(std::current_exception());
        }
    }

    {
        std::lock_guard lock(m_mutex);
        m_state.exited = true;
        // The system hands this thread's id to a later thread once it has ended; that thread is
        // not the owner.
        m_ownerId = std::thread::id();
    }
    m_work.notify_all();
    m_space.notify_all();
    m_progress.notify_all();
    tCurrent() = nullptr;
}

} // namespace jxo::gs
