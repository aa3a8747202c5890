// The EE's exception entry for translated code: guest exceptions, breakpoints and system calls.
#include "ps2_runtime.h"

#include "runtime/syscalls/ps2_syscalls.h"

#include <stdexcept>
#include <string>

void PS2Runtime::SignalException(R5900Context* ctx, PS2Exception kind)
{
    ps2SignalException(ctx, static_cast<std::uint32_t>(kind));
}

void PS2Runtime::handleBreak(std::uint8_t*, R5900Context* ctx) { SignalException(ctx, PS2Exception::Breakpoint); }

// Charges the call's cost first and dispatches it afterwards.
void PS2Runtime::handleSyscall(std::uint8_t* rdram, R5900Context* ctx, std::uint32_t code)
{
    if (ctx->inDelaySlot == 1)
        throw std::runtime_error(
            "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic basic "
            "block model and is structurally unsupported by the emulator.");
    // A zero code means that the guest passed the number in v1: 60 there is charged as
    // "syscall:60". A negative v1 becomes a large unsigned number, misses the cache and is charged
    // by name.
    const std::uint32_t number = code != 0 ? code : static_cast<std::uint32_t>(ctx->gpr[3].low);
    // The charge name is made only where the cost is looked up by name: a cached number needs none.
    const auto chargeName = [number] { return "syscall:" + std::to_string(number); };

    if (number < syscallCostCache.size() && boundWorkload) {
        // The slot keeps a pointer into the bound workload's cost table, filled on first use, so
        // it is good only as long as that table's entry lives.
        const std::uint64_t*& cached = syscallCostCache[number];
        if (!cached) {
            const std::string name = chargeName();
            const auto found = boundWorkload->hleCosts.find(name);
            if (found == boundWorkload->hleCosts.end())
                throw std::logic_error("Gate3 HLE cost unbound: " + name);
            cached = &found->second;
        }
        const std::uint64_t cost = *cached;
        // When the lazy charge is declined, the checkpoint comes before the direct charge, and it
        // runs even for a cost of zero.
        if (!gate3LazyChargeV1(ctx, cost)) {
            gate3TemporalCheckpointV1(ctx);
            if (cost != 0)
                gate3ChargeHleV1(cost);
        }
    } else {
        gate3ChargeNamedHleV1(ctx, chargeName().c_str());
    }

    // The fallback gets the original code, so a number taken from v1 reaches it as 0.
    if (!ps2_syscalls::dispatchNumericSyscall(number, rdram, ctx, this))
        ps2_syscalls::TODO(rdram, ctx, this, code);
}
