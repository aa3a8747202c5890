// The guest-execution baton: exactly one guest context runs guest code at a time, chosen the way the
// console's kernel chooses (best priority, first come first served among equals), plus the waits
// through which guest threads sleep on kernel objects and the two exceptions that end a guest thread
// and a bounded run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/time/ps2_quiet_generation.h"

class PS2Runtime;

namespace jxo::guest_time {

// The scheduler context of the calling host thread (1 on the game thread; 0 is never a context).
inline thread_local std::int32_t context_id = 0;

// Unwinds a guest thread that must end.
class ThreadExit : public std::exception {
public:
    const char* what() const noexcept override { return "PS2 Thread Exit"; }
};

// Unwinds the guest thread that reached the terminal cut of a bounded run.
class TemporalCut : public std::exception {
public:
    const char* what() const noexcept override { return "Gate3 terminal effective VBlank-start cut"; }
};

class Scheduler {
public:
    // The wait result of every wait that a stop releases.
    static constexpr std::int32_t kStopResult = -418;

    struct Wait {
        std::int32_t context = 0;
        std::uint64_t sequence = 0;
        std::atomic<bool> done{false};
        std::int32_t result = 0;
        std::uint32_t detail = 0;
    };

    struct Context {
        std::int32_t priority = 0;
        std::uint64_t sequence = 0;
        bool live = false;
        bool blocked = false;
        bool terminateRequested = false;
        std::uint32_t suspendCount = 0;
        std::thread::id hostThread{};
        std::shared_ptr<Wait> wait;

        bool runnable() const { return live && !blocked && (suspendCount == 0 || terminateRequested); }
    };

    // Registers or revives a context; false once the scheduler is stopped.
    bool start(std::int32_t id, std::int32_t priority);
    // Blocks the calling host thread until context `id` holds the baton.
    void enter(std::int32_t id);
    void release(std::int32_t id);
    // True when the holder should give the baton up now. A non-negative rotatePriority rotates the
    // ready queue of that priority first.
    bool checkpoint(std::int32_t id, std::int32_t rotatePriority);
    // The context that should run, or 0. The caller holds `mutex`.
    std::int32_t best() const;
    // Registers a wait for the baton holder; it stays holder until it releases guest execution.
    std::shared_ptr<Wait> wait(std::int32_t id);
    // Completes a wait; false when it is empty or complete already.
    bool resolve(const std::shared_ptr<Wait>& wait, std::int32_t result, std::uint32_t detail);
    bool cancel(std::int32_t id, std::int32_t result);
    void terminate(std::int32_t id, std::int32_t result);
    // Order of two waiters in a kernel wait queue.
    bool precedes(const std::shared_ptr<Wait>& a, const std::shared_ptr<Wait>& b);
    void beginExit(std::int32_t id);
    void dormant(std::int32_t id);
    void resume(std::int32_t id);
    // Nobody may take the baton any more; holders notice at their next checkpoint.
    void freeze();
    // The runtime is stopping: every context must end and every wait completes with `result`.
    void stop(std::int32_t result);

    // Scheduler state. Everything below `generation` is guarded by `mutex`; the kernel's thread
    // suspension changes `suspendCount` under it directly.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int32_t, Context> contexts;
    std::uint64_t sequenceCounter = 0;
    std::int32_t owner = 0;
    bool free = true;
    bool frozen = false;
    bool stopped = false;
    // Read without the lock by the checkpoint code.
    std::atomic<std::uint64_t> generation{0};

    // Caller holds `mutex`.
    Context& contextUnlocked(std::int32_t id);
    const Context& contextUnlocked(std::int32_t id) const;

private:
    void bumpUnlocked();
    void redesignateUnlocked();
    void completeWaitUnlocked(Wait& wait, std::int32_t result);
};

// Resolves a wait and updates the kernel's record of the woken thread.
void gate3Resolve(const std::shared_ptr<Scheduler::Wait>& wait, PS2Runtime* runtime, std::int32_t result,
                  std::uint32_t detail);
// The calling guest thread sleeps, without guest execution, until its wait is done; throws ThreadExit
// when the run stops or the thread must end.
void gate3Park(const std::shared_ptr<Scheduler::Wait>& wait, PS2Runtime* runtime);

} // namespace jxo::guest_time
