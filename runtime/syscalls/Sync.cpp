// Kernel waits on guest time: a blocking service marks its thread waiting, lists the wait with its
// object, gives the baton away and sleeps until a releaser, a callback or the stop resolves the wait.
// The waiters of one object are released in scheduler order.
#include "runtime/syscalls/ps2_syscalls.h"

#include "runtime/ps2_runtime.h"

#include <algorithm>

namespace ps2_syscalls {

using namespace ps2_kernel;

std::shared_ptr<jxo::guest_time::Scheduler::Wait> gate3Wait(R5900Context* ctx, PS2Runtime* runtime,
                                                              std::int32_t waitType, std::int32_t waitId)
{
    const std::shared_ptr<ThreadInfo> info = ensureCurrentThreadInfo(ctx);
    if (info->terminateRequested.load() != 0)
        throw jxo::guest_time::ThreadExit();
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        info->waitType = waitType;
        info->waitId = waitId;
        info->status = info->suspendCount != 0 ? kThreadWaitSuspend : kThreadWait;
    }
    runtime->gate3SetWaitContextV1(ctx);
    return runtime->scheduler.wait(g_currentThreadId);
}

void gate3Prune(std::vector<Gate3ObjectWait>& waiters)
{
    std::erase_if(waiters, [](const Gate3ObjectWait& w) { return !w.wait || w.wait->done.load(); });
}

void gate3Sort(std::vector<Gate3ObjectWait>& waiters, PS2Runtime* runtime)
{
    gate3Prune(waiters);
    std::stable_sort(waiters.begin(), waiters.end(), [runtime](const Gate3ObjectWait& a, const Gate3ObjectWait& b) {
        return runtime->scheduler.precedes(a.wait, b.wait);
    });
}

namespace {

template <typename Info>
void pruneObject(std::unordered_map<std::int32_t, std::shared_ptr<Info>>& table, std::mutex& tableMutex,
                 std::int32_t id)
{
    std::shared_ptr<Info> object;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        const auto found = table.find(id);
        if (found != table.end())
            object = found->second;
    }
    if (!object)
        return;
    std::lock_guard<std::mutex> lock(object->mutex);
    gate3Prune(object->waiters);
    object->waitThreads = static_cast<std::int32_t>(object->waiters.size());
}

} // namespace

void gate3Cancel(std::int32_t threadId, PS2Runtime* runtime, bool terminate)
{
    std::int32_t waitType = 0;
    std::int32_t waitId = 0;
    if (const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(threadId)) {
        std::lock_guard<std::mutex> lock(info->mutex);
        waitType = info->waitType;
        waitId = info->waitId;
    }
    if (terminate)
        runtime->scheduler.terminate(threadId, kErrorReleaseWait);
    else
        runtime->scheduler.cancel(threadId, kErrorReleaseWait);
    if (waitType == kWaitEventFlag)
        pruneObject(g_eventFlags, g_event_flag_map_mutex, waitId);
    else if (waitType == kWaitSema)
        pruneObject(g_semas, g_sema_map_mutex, waitId);
    if (const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(threadId)) {
        std::lock_guard<std::mutex> lock(info->mutex);
        info->waitType = 0;
        info->waitId = 0;
        info->status = !terminate && info->suspendCount != 0 ? kThreadSuspend : kThreadReady;
    }
}

} // namespace ps2_syscalls
