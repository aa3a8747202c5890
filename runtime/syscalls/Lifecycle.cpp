// The kernel's part in the end of a run: the stop notification that returns every kernel table to its
// start state and marks every thread to end, the disposal of the guest threads' host threads, and the
// main guest thread finishing when the game thread's dispatch loop ends.
#include "runtime/syscalls/ps2_syscalls.h"

#include "runtime/ps2_runtime.h"
#include "runtime/ps2_scheduler.h"
#include "runtime/time/ps2_guest_time.h"

namespace ps2_syscalls {

void notifyRuntimeStop()
{
    {
        std::lock_guard<std::mutex> lock(interrupt_state::g_irq_handler_mutex);
        g_intcHandlers.clear();
        g_dmacHandlers.clear();
        interrupt_state::g_enabled_intc_mask = 0xFFFFFFFFu;
        interrupt_state::g_enabled_dmac_mask = 0xFFFFFFFFu;
    }
    {
        std::lock_guard<std::mutex> lock(interrupt_state::g_vsync_flag_mutex);
        interrupt_state::g_vsync_registration = 0;
        interrupt_state::g_vsync_tick_counter = 0;
    }
    std::vector<std::shared_ptr<ThreadInfo>> threads;
    {
        std::lock_guard<std::mutex> lock(g_thread_map_mutex);
        for (const auto& [id, info] : g_threads)
            if (info)
                threads.push_back(info);
        g_threads.clear();
        g_nextThreadId = 2;
    }
    // A host thread that runs a guest context keeps its id: it must leave guest execution as the
    // context it holds.
    if (g_currentThreadId == 0)
        g_currentThreadId = 1;
    for (const auto& info : threads) {
        std::lock_guard<std::mutex> lock(info->mutex);
        info->terminateRequested.store(1, std::memory_order_seq_cst);
    }
    {
        std::lock_guard<std::mutex> lock(g_sema_map_mutex);
        g_semas.clear();
        g_nextSemaId = 1;
    }
    {
        std::lock_guard<std::mutex> lock(g_event_flag_map_mutex);
        g_eventFlags.clear();
        g_nextEventFlagId = 1;
    }
    {
        std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
        g_syscall_overrides.clear();
    }
}

void joinAllGuestHostThreads()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_host_thread_mutex);
        for (auto it = g_hostThreads.begin(); it != g_hostThreads.end();) {
            if (it->second.get_id() == std::this_thread::get_id()) {
                ++it;
                continue;
            }
            threads.push_back(std::move(it->second));
            it = g_hostThreads.erase(it);
        }
    }
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
}

void detachAllGuestHostThreads()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_host_thread_mutex);
        for (auto& [id, thread] : g_hostThreads)
            threads.push_back(std::move(thread));
        g_hostThreads.clear();
    }
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.detach();
}

void gate3CompleteMainThread(std::uint8_t*, R5900Context*, PS2Runtime* runtime,
                             const std::shared_ptr<ThreadInfo>& mainThread)
{
    runtime->scheduler.beginExit(1);
    if (mainThread) {
        std::vector<std::shared_ptr<jxo::guest_time::Scheduler::Wait>> waiters;
        {
            std::lock_guard<std::mutex> lock(mainThread->mutex);
            mainThread->started = 0;
            mainThread->status = ps2_kernel::kThreadDormant;
            mainThread->waitType = 0;
            mainThread->waitId = 0;
            mainThread->wakeupCount = 0;
            mainThread->suspendCount = 0;
            waiters.swap(mainThread->exitWaiters);
        }
        for (const auto& wait : waiters)
            jxo::guest_time::gate3Resolve(wait, runtime, 0, 0);
    }
    runtime->scheduler.dormant(1);
}

} // namespace ps2_syscalls
