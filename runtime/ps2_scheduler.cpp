/*
 * Passes one run token among guest contexts, each bound to a host thread by its first enter. A
 * context is started, gets the token in enter and gives it back in release; wait only marks it
 * blocked, so it must release before another can run and enter again once resolved. The owner is
 * chosen anew only while the token is free. The mutex guards this state, and best and the Unlocked
 * helpers expect the caller to hold it.
 */
#include "ps2_scheduler.h"

#include <stdexcept>

namespace jxo::guest_time {

namespace {

// The text of the standard library that the system was first built with; callers match on it.
[[noreturn]] void unknownContext() { throw std::out_of_range("map::at:  key not found"); }

} // namespace

// Uses find rather than at, so an unknown id throws the fixed text above and not the library's own
// wording.
Scheduler::Context& Scheduler::contextUnlocked(std::int32_t id)
{
    auto it = contexts.find(id);
    if (it == contexts.end())
        unknownContext();
    return it->second;
}

const Scheduler::Context& Scheduler::contextUnlocked(std::int32_t id) const
{
    auto it = contexts.find(id);
    if (it == contexts.end())
        unknownContext();
    return it->second;
}

void Scheduler::bumpUnlocked()
{
    generation.fetch_add(1, std::memory_order_release);
    quiet_generation.fetch_add(1, std::memory_order_relaxed);
}

// While the token is held the owner stays put, even if a better context turns up. All waiters
// share one condition variable and test their own id, so waking just one could wake the wrong
// thread.
void Scheduler::redesignateUnlocked()
{
    if (free)
        owner = frozen ? 0 : best();
    changed.notify_all();
}

void Scheduler::completeWaitUnlocked(Wait& w, std::int32_t result)
{
    // The result must be written before done, so that a thread that sees done set also sees the
    // result.
    w.result = result;
    w.done.store(true, std::memory_order_seq_cst);
}

// The lowest priority number wins and the lowest sequence breaks ties: of (5, seq 9), (3, seq 8)
// and (3, seq 7) the last is chosen. Returns 0 when nothing is runnable, so 0 stands for no owner.
std::int32_t Scheduler::best() const
{
    std::int32_t chosen = 0;
    const Context* kept = nullptr;
    for (const auto& [id, context] : contexts) {
        if (!context.runnable())
            continue;
        if (!kept || context.priority < kept->priority
            || (context.priority == kept->priority && context.sequence < kept->sequence)) {
            kept = &context;
            chosen = id;
        }
    }
    return chosen;
}

bool Scheduler::start(std::int32_t id, std::int32_t priority)
{
    std::lock_guard<std::mutex> lock(mutex);
    bumpUnlocked();
    if (stopped)
        return false;
    auto it = contexts.find(id);
    if (it != contexts.end() && it->second.live)
        throw std::logic_error("Gate3 duplicate live context");
    Context context;
    context.priority = priority;
    context.sequence = ++sequenceCounter;
    context.live = true;
    // Overwrites a dormant entry in place, which also drops its old host thread binding.
    contexts[id] = std::move(context);
    redesignateUnlocked();
    return true;
}

void Scheduler::enter(std::int32_t id)
{
    std::unique_lock<std::mutex> lock(mutex);
    bumpUnlocked();
    Context& context = contextUnlocked(id);
    const std::thread::id self = std::this_thread::get_id();
    if (context.hostThread != std::thread::id{} && context.hostThread != self)
        throw std::logic_error("Gate3 unregistered host guest entry");
    context.hostThread = self;
    // The map never drops entries, so the reference stays valid across waits.
    changed.wait(lock, [&] { return !frozen && owner == id && context.runnable(); });
    free = false;
}

void Scheduler::release(std::int32_t id)
{
    std::lock_guard<std::mutex> lock(mutex);
    bumpUnlocked();
    if (id != owner)
        throw std::logic_error("Gate3 release by non-owner");
    free = true;
    redesignateUnlocked();
}

// Returns true when the caller should give way, but moves no token itself. With priority 5 at
// sequence 3, a peer at 4 and the counter at 9, rotating 5 moves the caller to 10, so the peer is
// chosen and the result is true. Without a rotation of its own level, only a strictly lower
// priority number displaces the caller.
bool Scheduler::checkpoint(std::int32_t id, std::int32_t rotatePriority)
{
    std::lock_guard<std::mutex> lock(mutex);
    Context& caller = contextUnlocked(id);
    if (rotatePriority >= 0) {
        bumpUnlocked();
        if (caller.priority == rotatePriority) {
            caller.sequence = ++sequenceCounter;
        } else {
            Context* first = nullptr;
            for (auto& [otherId, other] : contexts) {
                if (other.runnable() && other.priority == rotatePriority
                    && (!first || other.sequence < first->sequence))
                    first = &other;
            }
            if (first)
                first->sequence = ++sequenceCounter;
        }
    } else if (caller.priority == rotatePriority) {
        caller.sequence = ++sequenceCounter;
    }

    const std::int32_t chosen = best();
    if (frozen || !caller.runnable())
        return true;
    if (chosen == 0 || chosen == id)
        return false;
    if (rotatePriority == caller.priority)
        return true;
    return contexts.at(chosen).priority < caller.priority;
}

std::shared_ptr<Scheduler::Wait> Scheduler::wait(std::int32_t id)
{
    std::lock_guard<std::mutex> lock(mutex);
    bumpUnlocked();
    Context& context = contextUnlocked(id);
    if (id != owner || context.wait)
        throw std::logic_error("Gate3 nested wait");
    auto w = std::make_shared<Wait>();
    w->context = id;
    w->sequence = ++sequenceCounter;
    context.wait = w;
    context.blocked = true;
    // After a stop the wait comes back already completed, so the context does not block on
    // something that may never be resolved.
    if (stopped) {
        completeWaitUnlocked(*w, kStopResult);
        context.wait.reset();
        context.blocked = false;
    }
    return w;
}

// The first completion wins; a null or finished wait gives false. The woken context gets a new
// sequence and so queues behind its equals.
bool Scheduler::resolve(const std::shared_ptr<Wait>& w, std::int32_t result, std::uint32_t detail)
{
    std::lock_guard<std::mutex> lock(mutex);
    bumpUnlocked();
    if (!w || w->done.load(std::memory_order_acquire))
        return false;
    Context& context = contextUnlocked(w->context);
    if (context.wait != w)
        throw std::logic_error("Gate3 stale wait");
    w->detail = detail;
    completeWaitUnlocked(*w, result);
    context.wait.reset();
    context.blocked = false;
    context.sequence = ++sequenceCounter;
    redesignateUnlocked();
    return true;
}

bool Scheduler::cancel(std::int32_t id, std::int32_t result)
{
    std::shared_ptr<Wait> current;
    {
        // The lock is dropped before resolve, which takes the same non-recursive mutex. If another
        // thread completes the wait in between, resolve returns false.
        std::lock_guard<std::mutex> lock(mutex);
        current = contextUnlocked(id).wait;
    }
    return resolve(current, result, 0);
}

void Scheduler::terminate(std::int32_t id, std::int32_t result)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        bumpUnlocked();
        // Set before the cancel, so the flag is already there when the context wakes.
        contextUnlocked(id).terminateRequested = true;
    }
    cancel(id, result);
    std::lock_guard<std::mutex> lock(mutex);
    redesignateUnlocked();
}

bool Scheduler::precedes(const std::shared_ptr<Wait>& a, const std::shared_ptr<Wait>& b)
{
    std::lock_guard<std::mutex> lock(mutex);
    const Context& ca = contextUnlocked(a->context);
    const Context& cb = contextUnlocked(b->context);
    // Ties go by when the waits began, not by the contexts' own sequences. Both pointers must be
    // non-null.
    if (ca.priority == cb.priority)
        return a->sequence < b->sequence;
    return ca.priority < cb.priority;
}

void Scheduler::beginExit(std::int32_t id)
{
    std::lock_guard<std::mutex> lock(mutex);
    bumpUnlocked();
    Context& context = contextUnlocked(id);
    context.terminateRequested = false;
    context.suspendCount = 0;
}

void Scheduler::dormant(std::int32_t id)
{
    std::lock_guard<std::mutex> lock(mutex);
    bumpUnlocked();
    Context& context = contextUnlocked(id);
    if (context.wait)
        throw std::logic_error("Gate3 dormant with pending wait");
    // The entry stays in the map, so references held in enter remain valid and start can reuse the
    // id.
    context.live = false;
}

void Scheduler::resume(std::int32_t id)
{
    std::lock_guard<std::mutex> lock(mutex);
    bumpUnlocked();
    Context& context = contextUnlocked(id);
    if (context.suspendCount == 0)
        throw std::logic_error("Gate3 resume non-suspended context");
    --context.suspendCount;
    // Only the last resume requeues: a count of 2 drops to 1 with the sequence unchanged. A
    // context still blocked gets its new sequence from resolve.
    if (context.suspendCount == 0 && !context.blocked)
        context.sequence = ++sequenceCounter;
    redesignateUnlocked();
}

void Scheduler::freeze()
{
    std::lock_guard<std::mutex> lock(mutex);
    bumpUnlocked();
    // A running context keeps the token until it releases; checkpoint now returns true, and enter
    // lets nobody through.
    frozen = true;
}

void Scheduler::stop(std::int32_t result)
{
    std::lock_guard<std::mutex> lock(mutex);
    bumpUnlocked();
    // Must be cleared before the final redesignation, which would otherwise pick owner 0 and leave
    // every context waiting.
    frozen = false;
    stopped = true;
    for (auto& [id, context] : contexts) {
        if (!context.live)
            continue;
        context.terminateRequested = true;
        context.suspendCount = 0;
        if (context.wait) {
            completeWaitUnlocked(*context.wait, result);
            context.wait.reset();
            context.blocked = false;
            context.sequence = ++sequenceCounter;
        }
    }
    redesignateUnlocked();
}

} // namespace jxo::guest_time
