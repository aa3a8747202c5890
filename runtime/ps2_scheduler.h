// The guest-execution baton: exactly one guest context runs guest code at a time, chosen the way the
// console's kernel chooses. Also the process-wide change counter of guest time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "ps2_quiet_generation.h"

namespace jxo::guest_time {

// The scheduler context of the calling host thread (1 on the game thread; 0 is never a context).
inline thread_local std::int32_t context_id = 0;

class Scheduler {
public:
    struct Context {
        std::int32_t priority = 0;
        std::uint64_t sequence = 0;
        bool live = false;
    };

    // Registers or revives a context; false once the scheduler is stopped.
    bool start(std::int32_t id, std::int32_t priority);
    // The runtime is stopping: every waiting context is released with `result`.
    void stop(std::int32_t result);

    bool stopped() const;
    std::int32_t stopResult() const;
    // True when `id` is a registered, live context.
    bool hasLiveContext(std::int32_t id) const;

    std::atomic<std::uint64_t> generation{0};

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::int32_t, Context> m_contexts;
    std::uint64_t m_sequenceCounter = 0;
    bool m_stopped = false;
    std::int32_t m_stopResult = 0;
};

} // namespace jxo::guest_time
