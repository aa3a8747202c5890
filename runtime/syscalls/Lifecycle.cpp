// The kernel's part in the end of a run: the main guest thread finishing when the game thread's
// dispatch loop ends.
#include "runtime/syscalls/ps2_syscalls.h"

#include "runtime/ps2_runtime.h"

namespace ps2_syscalls {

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
