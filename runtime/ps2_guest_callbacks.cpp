// Guest callbacks run from the host on guest time (alarm callbacks and interrupt handlers) and timed
// waits. A callback runs nested on the host thread that delivers it, inside that thread's guest
// execution and under its scheduler context.
#include "runtime/ps2_runtime.h"

#include <stdexcept>
#include <vector>

namespace {

struct ActiveCallback {
    std::uint32_t flags = 0;
    std::uint64_t started = 0;
};

thread_local std::vector<ActiveCallback> t_activeCallbacks;

constexpr std::uint32_t kCallbackStackSize = 0x4000;

} // namespace

void PS2Runtime::gate3RunCallbackV1(R5900Context* ctx, std::uint32_t entry, std::uint32_t gp, std::uint32_t a0,
                                    std::uint32_t a1, std::uint32_t a2, bool irq, std::uint32_t flags)
{
    if (!hasFunction(entry))
        throw std::runtime_error("Gate3 missing admitted callback target");
    const std::uint32_t stack = guestMalloc(kCallbackStackSize, 16);
    if (stack == 0)
        throw std::runtime_error("Gate3 callback stack unavailable");
    struct Cleanup {
        PS2Runtime* runtime;
        std::uint32_t stack;
        ~Cleanup()
        {
            t_activeCallbacks.pop_back();
            runtime->guestFree(stack);
        }
    };
    t_activeCallbacks.push_back({flags, temporalOwner ? temporalOwner->now : virtualCycles});
    Cleanup cleanup{this, stack};

    auto set = [](R5900Context& c, int reg, std::uint32_t value) {
        c.gpr[reg].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
    };
    R5900Context callback;
    set(callback, 29, stack + 0x3FF0);
    set(callback, 28, gp);
    set(callback, 4, a0);
    set(callback, 5, a1);
    set(callback, 6, a2);
    callback.pc = entry;
    callback.cop0Status = (ctx ? ctx->cop0Status : 0) | (irq ? 2u : 0u);
    while (callback.pc != 0 && !stopFlag.load() && hasFunction(callback.pc)) {
        const TranslatedFunction function = lookupFunction(callback.pc);
        GuestExecutionScope scope(this);
        function(memory.getRDRAM(), &callback, this);
    }
}

bool PS2Runtime::gate3AdmissionSuppressedV1(std::uint32_t flags)
{
    if (t_activeCallbacks.empty())
        return false;
    const ActiveCallback& active = t_activeCallbacks.back();
    const std::uint64_t now = temporalOwner ? temporalOwner->now : virtualCycles;
    return (active.flags & flags) != 0 && active.started == now;
}

void PS2Runtime::gate3AddTimedWaitV1(const std::shared_ptr<jxo::guest_time::Scheduler::Wait>& wait,
                                     std::function<bool()> ready)
{
    gate3TimedWaits.push_back({wait, std::move(ready)});
    jxo::guest_time::quiet_generation.fetch_add(1);
}
