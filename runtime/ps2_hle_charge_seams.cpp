// Guest-time charging of host work, until the charging unit (with its name cache, lazy window and
// deadline-by-deadline charge of routine names) is part of the build. What is here keeps guest time
// consistent without it: the lazy window is never armed, and a charge moves the virtual clock and lets
// the hardware step deliver what fell due.
#include "ps2_runtime.h"

#include <cstring>
#include <stdexcept>
#include <string>

bool PS2Runtime::gate3LazyChargeV1(R5900Context*, std::uint64_t) { return false; }

void PS2Runtime::gate3ChargeHleV1(std::uint64_t cycles)
{
    if (!temporalOwner)
        throw std::logic_error("Gate3 HLE cost profile unbound");
    if (virtualCycles + cycles < virtualCycles)
        throw std::overflow_error("Gate3 HLE cycle overflow");
    virtualCycles += cycles;
    jxo::guest_time::quiet_generation.fetch_add(1);
    gate3HardwareV1();
}

void PS2Runtime::gate3ChargeNamedHleV1(R5900Context* ctx, const char* name)
{
    if (!name || !ctx || !boundWorkload)
        throw std::logic_error("Gate3 HLE workload unbound");
    const auto found = boundWorkload->hleCosts.find(name);
    if (found == boundWorkload->hleCosts.end())
        throw std::logic_error(std::string("Gate3 HLE cost unbound: ") + name);
    const std::uint64_t cost = found->second;
    if (gate3LazyChargeV1(ctx, cost))
        return;
    gate3TemporalCheckpointV1(ctx);
    if (std::strncmp(name, "syscall:", 8) != 0)
        throw std::logic_error(std::string("Gate3 named HLE charge of ") + name + " needs the charging unit");
    if (cost != 0)
        gate3ChargeHleV1(cost);
}
