// Guest execution: the scheduler baton and the runtime's guest-execution mutex taken together, with a
// per-thread, per-runtime depth so that only the outermost entry waits for the baton. Also the park of
// a waiting guest thread and the resolution of waits with the kernel's bookkeeping, which hand guest
// execution back and forth through these scopes.
#include "ps2_runtime.h"
#include "runtime/ps2_execution_scope.h"
#include "runtime/ps2_scheduler.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <map>
#include <stdexcept>

namespace {

// Both maps live and die with the thread; a thread that never runs guest code never builds them.
struct ThreadGuestState {
    // Holds entries for runtimes that this thread has entered; a missing entry means depth 0.
    std::map<PS2Runtime*, std::uint32_t> guestExecutionDepths;
    std::map<PS2Runtime*, R5900Context*> gate3WaitContexts;
};

ThreadGuestState& threadGuestState()
{
    thread_local ThreadGuestState state;
    return state;
}

thread_local std::uint32_t g_backEdgeYieldSuppressionDepth = 0;

} // namespace

// The baton is taken before the mutex, and only at depth 0, while the mutex is locked once per
// level, so it has to be recursive. The depth rises only after both are held.
void PS2Runtime::enterGuestExecution()
{
    std::uint32_t& depth = threadGuestState().guestExecutionDepths[this];
    if (depth == 0)
        scheduler.enter(jxo::guest_time::context_id);
    guestMutex.lock();
    ++depth;
}

void PS2Runtime::leaveGuestExecution()
{
    auto& depths = threadGuestState().guestExecutionDepths;
    auto it = depths.find(this);
    // A leave without a matching enter changes nothing.
    if (it == depths.end() || it->second == 0)
        return;
    --it->second;
    // Undoes the entry in reverse: the mutex is unlocked before the baton is released, so the next
    // holder of the baton does not find this level still locked.
    guestMutex.unlock();
    if (it->second == 0) {
        depths.erase(it);
        scheduler.release(jxo::guest_time::context_id);
    }
}

// Gives up every level at once and returns how many there were, so that the caller can enter as
// often again. At depth 3 it unlocks the mutex three times but releases the baton once. Unlike
// leaveGuestExecution, it throws when the thread holds nothing.
std::uint32_t PS2Runtime::releaseGuestExecution()
{
    auto& depths = threadGuestState().guestExecutionDepths;
    auto it = depths.find(this);
    if (it == depths.end() || it->second == 0)
        throw std::logic_error("Gate3 park without guest ownership");
    const std::uint32_t depth = it->second;
    for (std::uint32_t i = 0; i < depth; ++i)
        guestMutex.unlock();
    depths.erase(it);
    scheduler.release(jxo::guest_time::context_id);
    return depth;
}

std::uint32_t PS2Runtime::guestExecutionDepth() const
{
    const auto& depths = threadGuestState().guestExecutionDepths;
    auto it = depths.find(const_cast<PS2Runtime*>(this));
    return it == depths.end() ? 0 : it->second;
}

PS2GuestExecutionScope::PS2GuestExecutionScope(PS2Runtime* runtime) : m_runtime(runtime)
{
    if (m_runtime)
        m_runtime->enterGuestExecution();
}

PS2GuestExecutionScope::~PS2GuestExecutionScope()
{
    if (m_runtime)
        m_runtime->leaveGuestExecution();
}

PS2GuestExecutionReleaseScope::PS2GuestExecutionReleaseScope(PS2Runtime* runtime) : m_runtime(runtime)
{
    if (m_runtime)
        m_releasedDepth = m_runtime->releaseGuestExecution();
}

PS2GuestExecutionReleaseScope::~PS2GuestExecutionReleaseScope()
{
    if (!m_runtime)
        return;
    // The first pass waits for the baton and the others only add mutex levels, which restores the
    // earlier depth.
    for (std::uint32_t i = 0; i < m_releasedDepth; ++i)
        m_runtime->enterGuestExecution();
}

PS2BackEdgeYieldSuppressionScope::PS2BackEdgeYieldSuppressionScope() { ++g_backEdgeYieldSuppressionDepth; }

PS2BackEdgeYieldSuppressionScope::~PS2BackEdgeYieldSuppressionScope()
{
    if (g_backEdgeYieldSuppressionDepth != 0)
        --g_backEdgeYieldSuppressionDepth;
}

// Recording a context also disarms gate3Quiet and advances quiet_generation, even if the context
// is the same as before.
void PS2Runtime::gate3SetWaitContextV1(R5900Context* ctx)
{
    gate3Quiet.armed = false;
    jxo::guest_time::quiet_generation.fetch_add(1);
    threadGuestState().gate3WaitContexts[this] = ctx;
}

// Sees only what the calling thread has set for this runtime, and gives null if it has set
// nothing.
R5900Context* PS2Runtime::gate3WaitContextV1() const
{
    const auto& contexts = threadGuestState().gate3WaitContexts;
    auto it = contexts.find(const_cast<PS2Runtime*>(this));
    return it == contexts.end() ? nullptr : it->second;
}

namespace jxo::guest_time {

void gate3Resolve(const std::shared_ptr<Scheduler::Wait>& wait, PS2Runtime* runtime, std::int32_t result,
                  std::uint32_t detail)
{
    // Only a resolution that the scheduler accepts may touch the thread's bookkeeping; a refused
    // one leaves it alone.
    if (!runtime->scheduler.resolve(wait, result, detail))
        return;
    if (const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(wait->context)) {
        std::lock_guard<std::mutex> lock(info->mutex);
        info->waitType = 0;
        info->waitId = 0;
        // A thread suspended while it waited goes to 8 and not to 2; gate3Park sets 1 when the
        // thread runs again.
        info->status = info->suspendCount != 0 ? 8 : 2;
    }
}

// Blocks the calling thread, which must hold guest execution, until the wait is done. It returns
// with the same depth held, or throws ThreadExit if the scheduler has stopped or the thread is to
// end.
void gate3Park(const std::shared_ptr<Scheduler::Wait>& wait, PS2Runtime* runtime)
{
    runtime->gate3IdleV1();
    {
        // Declaration order matters: guest execution is handed back before the scheduler mutex is
        // taken, and on leaving the block the mutex is unlocked before the thread queues for guest
        // execution again.
        PS2Runtime::GuestExecutionReleaseScope released(runtime);
        std::unique_lock<std::mutex> lock(runtime->scheduler.mutex);
        // The predicate is tested before sleeping, so a wait resolved before this point returns at
        // once.
        runtime->scheduler.changed.wait(lock, [&] { return wait->done.load(std::memory_order_acquire); });
    }
    const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(context_id);
    if (info) {
        std::lock_guard<std::mutex> lock(info->mutex);
        info->status = 1;
        info->waitType = 0;
        info->waitId = 0;
    }
    bool terminate = false;
    {
        // The info lock has been dropped by now, so the two mutexes are not held together here.
        std::lock_guard<std::mutex> lock(runtime->scheduler.mutex);
        if (runtime->scheduler.stopped)
            throw ThreadExit();
        terminate = runtime->scheduler.contextUnlocked(context_id).terminateRequested;
    }
    // A request to end the thread can come from the scheduler's context or from the thread's own
    // record, and either one is enough.
    if (terminate || (info && info->terminateRequested.load() != 0))
        throw ThreadExit();
}

} // namespace jxo::guest_time
