// Host threads that run as guest contexts of one runtime, for scheduler scenarios: each thread enters
// guest execution for its whole life, runs its body, and ends its context (dormant) as a guest thread
// does. The holder sequence is recorded only by the thread holding the baton, so it needs no lock of
// its own: the scheduler's mutex orders every hand-over.
#pragma once

#include "runtime/ps2_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quorel::testing {

class GuestThreads {
public:
    explicit GuestThreads(PS2Runtime& runtime) : m_runtime(runtime) {}
    ~GuestThreads() { joinAll(); }

    // The body runs holding guest execution at depth 1; a ThreadExit out of it is recorded as "x<id>".
    void spawn(std::int32_t id, std::function<void()> body)
    {
        m_threads.emplace_back([this, id, body = std::move(body)] {
            jxo::guest_time::context_id = id;
            try {
                PS2Runtime::GuestExecutionScope scope(&m_runtime);
                try {
                    body();
                } catch (const jxo::guest_time::ThreadExit&) {
                    record("x" + std::to_string(id));
                }
                m_runtime.scheduler.beginExit(id);
                m_runtime.scheduler.dormant(id);
            } catch (const std::exception& e) {
                m_failures.fetch_add(1);
                std::fprintf(stderr, "guest thread %d failed: %s\n", id, e.what());
            }
            m_finished.fetch_add(1);
        });
    }

    // Only the baton holder calls this.
    void record(const std::string& entry) { m_sequence.push_back(entry); }
    void record(std::int32_t id) { record(std::to_string(id)); }

    // Joins within a bound. A scenario that hangs is stopped, reported, and, if even the stop does
    // not free it, ends the test process rather than the test run.
    void joinAll()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_finished.load() < m_threads.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (m_finished.load() < m_threads.size()) {
            ADD_FAILURE() << "guest threads did not finish; stopping the scheduler";
            m_runtime.scheduler.stop(-418);
            const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (m_finished.load() < m_threads.size() && std::chrono::steady_clock::now() < grace)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (m_finished.load() < m_threads.size()) {
                std::fprintf(stderr, "guest threads hang even after a stop\n");
                std::abort();
            }
        }
        for (std::thread& thread : m_threads)
            if (thread.joinable())
                thread.join();
        m_threads.clear();
        m_finished.store(0);
    }

    // Valid after joinAll.
    const std::vector<std::string>& sequence() const { return m_sequence; }
    int failures() const { return m_failures.load(); }

private:
    PS2Runtime& m_runtime;
    std::vector<std::thread> m_threads;
    std::vector<std::string> m_sequence;
    std::atomic<std::size_t> m_finished{0};
    std::atomic<int> m_failures{0};
};

// Waits, within a bound, until the predicate holds under the scheduler's mutex.
inline bool waitForScheduler(jxo::guest_time::Scheduler& scheduler, const std::function<bool()>& predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(scheduler.mutex);
            if (predicate())
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace quorel::testing
