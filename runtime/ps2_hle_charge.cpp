// Guest-time charging of host work and the lazy window. A system call, a bound SDK routine or a native
// patch costs the cycles the bound workload names for it; a named routine is charged deadline by
// deadline so that everything due on the way is delivered at its own cycle. Between two deadlines,
// while nothing the temporal state depends on has changed, checkpoints, charges and plain accesses of
// a few quiet devices only move the clock (the lazy window).
#include "runtime/ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/time/ps2_guest_time.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include "runtime/switches/ps2_env.h"
#include "sound/kspu2_glue.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using jxo::guest_time::context_id;
using jxo::guest_time::quiet_generation;

// Process-wide: 0 quiet plain accesses, 1 plain accesses committed, 2 lazy charges, 3 charges committed.
std::array<std::uint64_t, 4> s_lazyWork{};

// Accepts the range from the VU0 code base up to, but not including, the VU1 code base, and the
// register blocks of the two scratchpad DMA channels. gate3PlainMmioQuietV1 lets accesses to these
// addresses skip the hardware step while the window is open.
bool isQuietDevice(std::uint32_t physical)
{
    using namespace ps2_regs;
    const auto inChannel = [physical](std::uint32_t chcr) {
        return physical >= chcr && physical < chcr + kDmaChannelBlockSize;
    };
    return (physical >= ps2_map::kVu0CodeBase && physical < ps2_map::kVu1CodeBase) || inChannel(kFromSprChcr)
           || inChannel(kToSprChcr);
}

} // namespace

// The environment is read on the first call and the result kept for the process, so later changes
// to the variables have no effect.
PS2Runtime::Gate4LazySwitchesV1 PS2Runtime::Gate4LazySwitchesV1::fromEnvironment()
{
    static const Gate4LazySwitchesV1 switches = [] {
        using jxo::env::Lookup;
        Gate4LazySwitchesV1 s;
        s.checkpoint = jxo::env::onUnlessStartsWithZero("JXO_GATE4_LAZY_CHECKPOINT", Lookup::Cached);
        s.verify = jxo::env::onWhenFirstNotZero("JXO_GATE4_LAZY_VERIFY", Lookup::Cached);
        s.stats = jxo::env::onWhenFirstNotZero("JXO_GATE4_LAZY_STATS", Lookup::Cached);
        s.hle = jxo::env::onUnlessStartsWithZero("JXO_GATE4_LAZY_HLE", Lookup::Cached);
        s.mmio = jxo::env::onUnlessStartsWithZero("JXO_GATE4_LAZY_MMIO", Lookup::Cached);
        return s;
    }();
    return switches;
}

// The mask keeps the index inside the four counters; an index of 5 reads counter 1. The counts are
// shared by all runtimes in the process.
std::uint64_t PS2Runtime::gate3LazyWorkCountV1(std::uint32_t index) { return s_lazyWork[index & 3]; }

void PS2Runtime::gate3ChargeHleV1(std::uint64_t cycles)
{
    if (!temporalOwner)
        throw std::logic_error("Gate3 HLE cost profile unbound");
    // Unsigned addition wraps, so a sum below the old value means overflow. The check comes before
    // the clock is touched.
    if (virtualCycles + cycles < virtualCycles)
        throw std::overflow_error("Gate3 HLE cycle overflow");
    virtualCycles += cycles;
    quiet_generation.fetch_add(1);
    // Brings the owner up to the new counter. At a terminal cut this throws, so code after a
    // charge may not run.
    gate3HardwareV1();
}

// Looks up the cost, tries the lazy window, and otherwise charges for real: a name starting with
// "syscall:" in one step, other names one deadline at a time.
void PS2Runtime::gate3ChargeNamedHleV1(R5900Context* ctx, const char* name)
{
    if (!name || !ctx || !boundWorkload)
        throw std::logic_error("Gate3 HLE workload unbound");
    // One of 64 slots, picked by the address of the name: 0x1000 maps to slot 0, 0x1004 to slot 1,
    // and addresses 256 bytes apart share a slot.
    Gate3HleNameSlotV1& slot = gate3HleNameCache[(reinterpret_cast<std::uintptr_t>(name) >> 2) & 63];
    // The pointer alone is not enough, since the same address may later hold different text; the
    // stored key is compared too.
    if (slot.name != name || !slot.entry || slot.entry->first != name) {
        const auto found = boundWorkload->hleCosts.find(name);
        if (found == boundWorkload->hleCosts.end())
            throw std::logic_error(std::string("Gate3 HLE cost unbound: ") + name);
        slot.name = name;
        slot.entry = &*found;
    }
    std::uint64_t cost = slot.entry->second;
    if (gate3LazyChargeV1(ctx, cost))
        return;
    gate3TemporalCheckpointV1(ctx);
    if (std::strncmp(name, "syscall:", 8) == 0) {
        if (cost != 0)
            gate3ChargeHleV1(cost);
        return;
    }
    // With now at 1000, a deadline at 1300 and a cost of 500, the first round charges 300 and runs
    // a checkpoint; the remaining 200 are charged against whatever deadline comes next. The
    // deadline is fetched again in each round because the checkpoint may change it.
    while (cost != 0) {
        jxo::guest_time::TemporalOwner& owner = gate3TemporalV1();
        const std::uint64_t now = owner.now;
        if (now + cost < now)
            throw std::overflow_error("Gate3 named HLE cycle overflow");
        const std::uint64_t deadline = owner.NextDeadline();
        if (now < deadline) {
            const std::uint64_t step = std::min(deadline - now, cost);
            gate3ChargeHleV1(step);
            gate3TemporalCheckpointV1(ctx);
            cost -= step;
        } else {
            // Something is already due, so no cost is charged in this round. If the checkpoint
            // leaves the deadline in place, the throw prevents an endless loop.
            gate3TemporalCheckpointV1(ctx);
            if (owner.now >= owner.NextDeadline())
                throw std::logic_error("Gate3 named HLE deadline did not advance");
        }
    }
}

// Compares the live state with the snapshot in gate3Quiet and changes nothing. A single difference
// in context, Status, waits, GS registers or interrupt state is enough to refuse.
bool PS2Runtime::gate3LazyPredicateV1(R5900Context* ctx, std::int32_t contextId, std::uint64_t cycles)
{
    const Gate3QuietSnapshotV1& quiet = gate3Quiet;
    if (!quiet.armed || quiet.quietTrace)
        return false;
    if (ctx != quiet.context || contextId != quiet.contextId || ctx->cop0Status != quiet.status)
        return false;
    if (!gate3TimedWaits.empty() || gate3CdReady.size() != quiet.cdReadyBytes)
        return false;
    const jxo::guest_time::TemporalOwner* owner = temporalOwner.get();
    if (!owner)
        return false;
    const std::uint64_t* regs = memory.gsPrivilegedRegisters();
    if (regs[PS2Memory::SMODE1] != quiet.smode1 || regs[PS2Memory::SYNCV] != quiet.syncv
        || regs[PS2Memory::CSR] != quiet.csr || regs[PS2Memory::IMR] != quiet.imr || owner->intcStat != quiet.intcStat
        || owner->intcMask != quiet.intcMask)
        return false;
    // The accepted range is half open: with now at 1000 and a deadline of 1300, cycle 1299 passes
    // and 1300 does not, because something is due there.
    if (cycles < owner->now || cycles >= owner->cachedDeadline)
        return false;
    // The scheduler must not have changed since its choice of context was cached; otherwise
    // another context might have to run.
    return contextId == cachedContextId && cachedGeneration == scheduler.generation.load(std::memory_order_acquire);
}

void PS2Runtime::gate3ArmLazyV1(R5900Context* ctx)
{
    // Closed first, so that each early return below leaves no window from an earlier arming.
    lazy.deadline = 0;
    lazy.context = nullptr;
    lazy.stats = lazySwitches.stats ? 1 : 0;
    if (!lazySwitches.checkpoint || !temporalOwner)
        return;
    // Read before the predicate runs. If the generation moves during the check, the stored value
    // is already out of date and later comparisons reject the window.
    const std::uint64_t generation = quiet_generation.load();
    if (!gate3LazyPredicateV1(ctx, context_id, virtualCycles))
        return;
    lazy.status = ctx->cop0Status;
    lazy.generation = generation;
    // Points into the temporal owner, so a lazy charge can move the owner's time without running
    // the hardware step.
    lazy.now = &temporalOwner->now;
    lazy.verify = lazySwitches.verify ? 1 : 0;
    ++gate3LazyArms;
    // Set even when lazy.deadline stays 0, so the lazy charge and the quiet device test can still
    // use the window while a cause is pending.
    lazy.until = temporalOwner->cachedDeadline;
    lazy.context = ctx;
    // A pending cause is delivered as soon as Status lets it in: while one is, every checkpoint
    // compares Status on the slow path.
    if (!lazy.verify && (temporalOwner->intcStat & temporalOwner->intcMask) == 0)
        lazy.deadline = lazy.until;
}

// Records the first reason that applies: 0 no window, 1 another context, 2 time at or past the
// end, 3 Status changed, 4 none of these.
void PS2Runtime::gate3LazyStatV1(R5900Context* ctx)
{
    std::size_t reason = 3;
    if (!lazy.context)
        reason = 0;
    else if (ctx != lazy.context)
        reason = 1;
    else if (virtualCycles >= lazy.until)
        reason = 2;
    else if (ctx->cop0Status == lazy.status)
        reason = 4;
    ++gate3LazyMisses[reason];
}

// Repeats the full predicate for a given cycle and ends the process if it fails. The explicit
// flush is there because abort need not flush streams.
void PS2Runtime::gate3LazyVerifyV1(R5900Context* ctx, std::uint64_t cycles)
{
    if (gate3LazyPredicateV1(ctx, context_id, cycles))
        return;
    const jxo::guest_time::TemporalOwner* owner = temporalOwner.get();
    std::fprintf(stderr, "[gate4-lazy] VERIFY FAILED pc=0x%x context=%d cycles=%llu now=%llu until=%llu\n", ctx->pc,
                 context_id, static_cast<unsigned long long>(cycles),
                 static_cast<unsigned long long>(owner ? owner->now : 0),
                 static_cast<unsigned long long>(owner ? owner->cachedDeadline : 0));
    std::fflush(stderr);
    std::abort();
}

bool PS2Runtime::gate3LazyChargeV1(R5900Context* ctx, std::uint64_t cycles)
{
    const std::uint64_t target = virtualCycles + cycles;
    // The comparison with virtualCycles rejects a wrapped sum. A target equal to lazy.until is
    // refused too, so that the slow path delivers what is due at that cycle.
    if (lazySwitches.hle && ctx == lazy.context && ctx && target >= virtualCycles && !lazy.verify && target < lazy.until
        && quiet_generation.load() == lazy.generation && gate3Quiet.armed && gate3Quiet.context == ctx
        && gate3Quiet.contextId == context_id && ctx->cop0Status == lazy.status) {
        // Asked last, after the other conditions hold. An installed hook can still refuse, and the
        // charge then takes the full path.
        if (!g_gate8AudioHooksV1.onIdle || g_gate8AudioHooksV1.onIdle(this, target)) {
            ++s_lazyWork[2];
            // Both clocks move together, as they agree after a hardware step. The generation is
            // left alone, so the window remains open for the next charge.
            virtualCycles = target;
            *lazy.now = target;
            return true;
        }
    }
    // Counts each refusal, including those made because the switch is off.
    ++s_lazyWork[3];
    return false;
}

// Tells whether a plain device access can go ahead without committing time. It makes the same
// window checks as gate3LazyChargeV1, but at the current cycle and without moving a clock. Other
// devices, or a disabled switch, return false without being counted.
bool PS2Runtime::gate3PlainMmioQuietV1(std::uint32_t physical) const
{
    if (!lazySwitches.mmio || !isQuietDevice(physical))
        return false;
    // The null test comes first because the last condition reads Status through lazy.context.
    bool quiet = lazy.context != nullptr && !lazy.verify && virtualCycles < lazy.until
                 && quiet_generation.load() == lazy.generation && gate3Quiet.armed && gate3Quiet.context == lazy.context
                 && gate3Quiet.contextId == context_id && lazy.context->cop0Status == lazy.status;
    // The hook takes a non-const runtime, hence the cast in this const method. It is called only
    // when the window checks have passed, and its answer is final.
    if (quiet && g_gate8AudioHooksV1.onIdle)
        quiet = g_gate8AudioHooksV1.onIdle(const_cast<PS2Runtime*>(this), virtualCycles);
    ++s_lazyWork[quiet ? 0 : 1];
    return quiet;
}
