// The idle step: a guest thread about to block while no other context can run moves virtual time
// itself, straight to the next modelled deadline, and delivers what falls due there until some context
// is runnable again. It never sleeps in host time.
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_scheduler.h"
#include "runtime/time/ps2_guest_time.h"

#include "runtime/ps2_gate3_diag.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <stdexcept>

namespace {

using jxo::guest_time::quiet_generation;

constexpr std::uint64_t kNoDeadline = ~std::uint64_t{0};

// What a pass that found something due but could not deliver it saw.
struct IdleProgress {
    bool recorded = false;
    std::uint64_t target = 0;
    std::uint64_t now = 0;
    std::int32_t nextCallbackId = 0;
};

bool anyRunnable(jxo::guest_time::Scheduler& scheduler)
{
    std::lock_guard<std::mutex> lock(scheduler.mutex);
    return scheduler.best() != 0;
}

} // namespace

void PS2Runtime::gate3IdleV1()
{
    if (!temporalOwner)
        return;
    IdleProgress progress;
    for (;;) {
        if (anyRunnable(scheduler))
            return;
        gate3HostPauseV1(Gate3PauseSiteV1::Wait);
        gate3HardwareV1();
        R5900Context* ctx = gate3WaitContextV1();
        if (!ctx)
            throw std::out_of_range("map::at:  key not found");
        gate3ServiceAdmissionsV1(ctx);
        ps2_syscalls::gate3DeliverTemporal(memory.getRDRAM(), ctx, this);
        gate3ResolveTimedWaitsV1();
        if (anyRunnable(scheduler))
            return;

        const jxo::guest_time::TemporalOwner& owner = gate3TemporalV1();
        const std::uint64_t now = owner.now;
        const std::uint64_t target = virtualCycles;
        if (target <= now) {
            const std::uint64_t deadline = owner.NextDeadline();
            if (deadline > now) {
                if (gate3TimedWaits.empty() && owner.admissions.empty() && owner.alarms.empty()
                    && owner.dueAlarms.empty() && !ps2_syscalls::gate3HasTemporalWake(ctx, this))
                    throw std::logic_error("Gate3 all blocked: no admitted temporal wake source");
                if (deadline == kNoDeadline)
                    throw std::logic_error("Gate3 all contexts blocked without modeled deadline");
                virtualCycles = deadline;
                quiet_generation.fetch_add(1);
                progress.recorded = false;
                continue;
            }
        }
        // Hardware is behind the counter, or something is due: the next pass must make progress.
        if (progress.recorded && progress.target == target && progress.now == now
            && progress.nextCallbackId == gate3NextCallbackId)
            throw std::logic_error("Gate3 idle deadline did not advance");
        progress = {true, target, now, gate3NextCallbackId};
    }
}
