// Guest callbacks run from the host: interrupt and alarm handlers, the CD callback and the sound
// driver's callbacks run synchronously on the host thread that found them due, each as a scheduler
// context of its own (priority -1, ids from -2 down) that takes the baton from the interrupted context
// and gives it back when the handler returns to address 0. Also the timed waits that guest time
// resolves.
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_scheduler.h"
#include "runtime/time/ps2_guest_time.h"

#include "runtime/ps2_gate3_diag.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

using jxo::guest_time::context_id;
using jxo::guest_time::quiet_generation;

constexpr std::uint32_t kCallbackStackSize = 0x4000;

// The callback's guest stack, handed back to the guest heap however the call ends.
class StackLease {
public:
    StackLease(PS2Runtime& runtime, std::uint32_t size) : m_runtime(runtime), m_address(runtime.guestMalloc(size, 16))
    {
    }
    ~StackLease()
    {
        if (m_address != 0)
            m_runtime.guestFree(m_address);
    }
    StackLease(const StackLease&) = delete;
    StackLease& operator=(const StackLease&) = delete;
    std::uint32_t address() const { return m_address; }

private:
    PS2Runtime& m_runtime;
    std::uint32_t m_address;
};

void bumpScheduler(jxo::guest_time::Scheduler& scheduler)
{
    scheduler.generation.fetch_add(1, std::memory_order_release);
    quiet_generation.fetch_add(1);
}

// An exception that leaves the handler (a failure, a thread exit at a stop, the terminal cut) ends the
// run. The callback's context goes with it and the baton goes back to the interrupted context, which
// the exception unwinds next: a callback context left behind would be the best context after the stop
// (priority -1), designated to take the baton that no thread ever asks for again, and every other guest
// thread would wait for it instead of unwinding. A wait the handler left open completes as a stop's.
void abandonCallbackContext(jxo::guest_time::Scheduler& scheduler, std::int32_t id, std::int32_t parentId)
{
    std::lock_guard<std::mutex> lock(scheduler.mutex);
    bumpScheduler(scheduler);
    const auto self = scheduler.contexts.find(id);
    if (self != scheduler.contexts.end()) {
        if (const auto& wait = self->second.wait; wait && !wait->done.load(std::memory_order_acquire)) {
            wait->result = jxo::guest_time::Scheduler::kStopResult;
            wait->done.store(true, std::memory_order_seq_cst);
        }
        scheduler.contexts.erase(self);
    }
    if (const auto parent = scheduler.contexts.find(parentId);
        parent != scheduler.contexts.end() && parent->second.suspendCount != 0)
        --parent->second.suspendCount;
    if (scheduler.owner == id)
        scheduler.owner = scheduler.free ? (scheduler.frozen ? 0 : scheduler.best()) : parentId;
    scheduler.changed.notify_all();
}

} // namespace

void PS2Runtime::gate3RunCallbackV1(R5900Context* parent, std::uint32_t handler, std::uint32_t gp, std::uint32_t a0,
                                    std::uint32_t a1, std::uint32_t a2, bool interrupt, std::uint32_t suppressionMask)
{
    if (!hasFunction(handler))
        throw std::runtime_error("Gate3 missing admitted callback target");
    gate3Quiet.armed = false;
    quiet_generation.fetch_add(1);

    const std::int32_t parentId = context_id;
    const std::int32_t id = gate3NextCallbackId--;

    StackLease stack(*this, kCallbackStackSize);
    if (stack.address() == 0)
        throw std::runtime_error("Gate3 callback stack allocation");

    R5900Context callback;
    callback.cop0Status = parent->cop0Status | (interrupt ? 2u : 0u);
    ps2SetGpr32(&callback, 29, stack.address() + 0x3FF0);
    ps2SetGpr32(&callback, 28, gp);
    ps2SetGpr32(&callback, 4, a0);
    ps2SetGpr32(&callback, 5, a1);
    ps2SetGpr32(&callback, 6, a2);
    callback.pc = handler;

    const jxo::guest_time::TemporalOwner& owner = gate3TemporalV1();
    std::uint32_t mask = suppressionMask;
    if (const auto inherited = gate3CallbackAdmissions.find(parentId);
        inherited != gate3CallbackAdmissions.end() && inherited->second.startCycle == owner.now)
        mask |= inherited->second.mask;
    gate3CallbackAdmissions[id] = {mask, owner.now};

    Gate3DiagV1& diag = gate3DiagV1();
    if (diag.semanticTrace)
        std::fprintf(diag.semanticTrace, "C+ ctx=%d parent=%d handler=%x a0=%x a1=%x a2=%x irq=%d cyc=%llu\n", id,
                     parentId, handler, a0, a1, a2, interrupt ? 1 : 0, static_cast<unsigned long long>(owner.now));
    gate3HostPauseV1(diag, Gate3PauseSiteV1::Callback);

    {
        std::lock_guard<std::mutex> lock(scheduler.mutex);
        bumpScheduler(scheduler);
        if (scheduler.owner != parentId || scheduler.free || scheduler.contexts.count(id) != 0)
            throw std::logic_error("Gate3 invalid callback ownership");
        ++scheduler.contextUnlocked(parentId).suspendCount;
        jxo::guest_time::Scheduler::Context context;
        context.priority = -1;
        context.sequence = ++scheduler.sequenceCounter;
        context.live = true;
        context.hostThread = std::this_thread::get_id();
        scheduler.contexts.emplace(id, std::move(context));
        scheduler.owner = id;
    }
    context_id = id;
    quiet_generation.fetch_add(1);

    std::uint8_t* rdram = memory.getRDRAM();
    try {
        while (callback.pc != 0 && !stopFlag.load()) {
            gate3TemporalCheckpointV1(&callback);
            if (!hasFunction(callback.pc))
                throw std::runtime_error("Gate3 callback missing continuation");
            lookupFunction(callback.pc)(rdram, &callback, this);
        }
    } catch (...) {
        abandonCallbackContext(scheduler, id, parentId);
        context_id = parentId;
        quiet_generation.fetch_add(1);
        gate3CallbackAdmissions.erase(id);
        gate3SetWaitContextV1(parent);
        throw;
    }

    if (diag.semanticTrace)
        std::fprintf(diag.semanticTrace, "C- ctx=%d cyc=%llu\n", id, static_cast<unsigned long long>(owner.now));
    ps2_syscalls::gate3RetireCallback(id, this);
    {
        std::lock_guard<std::mutex> lock(scheduler.mutex);
        bumpScheduler(scheduler);
        const auto self = scheduler.contexts.find(id);
        if (scheduler.owner != id || self == scheduler.contexts.end() || self->second.wait)
            throw std::logic_error("Gate3 callback returned with live wait");
        scheduler.contexts.erase(self);
        --scheduler.contextUnlocked(parentId).suspendCount;
        scheduler.owner = parentId;
    }
    context_id = parentId;
    quiet_generation.fetch_add(1);
    gate3CallbackAdmissions.erase(id);
    gate3Quiet.armed = false;
    quiet_generation.fetch_add(1);
    gate3SetWaitContextV1(parent);
}

bool PS2Runtime::gate3AdmissionSuppressedV1(std::uint32_t mask)
{
    const auto entry = gate3CallbackAdmissions.find(context_id);
    if (entry == gate3CallbackAdmissions.end() || (entry->second.mask & mask) == 0)
        return false;
    if (entry->second.startCycle != gate3TemporalV1().now)
        return false;
    std::lock_guard<std::mutex> lock(scheduler.mutex);
    const auto context = scheduler.contexts.find(context_id);
    if (context == scheduler.contexts.end() || !context->second.live)
        return true;
    return !context->second.blocked;
}

void PS2Runtime::gate3AddTimedWaitV1(const std::shared_ptr<jxo::guest_time::Scheduler::Wait>& wait,
                                     std::function<bool()> ready)
{
    gate3Quiet.armed = false;
    quiet_generation.fetch_add(1);
    gate3TimedWaits.push_back({wait, std::move(ready)});
    quiet_generation.fetch_add(1);
}
