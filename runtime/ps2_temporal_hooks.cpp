// The temporal register hooks: in deterministic mode the EE timers, INTC_STAT and INTC_MASK live in the
// temporal owner, and CSR, SMODE1 and SIGLBLID accesses drive the video schedule and the owner stream.
// Every access first brings the hardware up to the current virtual cycle.
#include "ps2_temporal_hooks.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include "ps2_gate3_diag.h"
#include "runtime/time/ps2_owner_timeline.h"
#include "ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/time/ps2_guest_time.h"
#include "common/Fnv1a.h"

#include <cstdio>
#include <stdexcept>

namespace ps2_temporal_hooks {

namespace {

using ps2_regs::kIntcMask;
using ps2_regs::kIntcStat;
using ps2_regs::kTimerBase;
using ps2_regs::kTimerLast;
// Both ends belong to the window: the range test in decode compares with <= against kGsEnd.
constexpr std::uint32_t kGsBase = ps2_map::kGsPrivilegedBase;
constexpr std::uint32_t kGsEnd = ps2_map::kGsPrivilegedLast;
constexpr std::uint32_t kSmode1 = ps2_regs::kGsSmode1;
constexpr std::uint32_t kCsr = ps2_regs::kGsCsr;
constexpr std::uint32_t kSiglblid = ps2_regs::kGsSiglblid;

} // namespace

// The order of the tests matters. Scratchpad is settled first and leaves physical at 0, the GS
// window is matched on the address as given, and only what is left goes through translateAddress,
// so a GS access never depends on translation.
Decoded decode(const PS2Memory& memory, std::uint32_t address)
{
    Decoded decoded;
    if (ps2_map::inScratchpadWindow(address)) {
        decoded.scratchpad = true;
        return decoded;
    }
    if (address >= kGsBase && address <= kGsEnd) {
        decoded.physical = address;
        // CSR and SIGLBLID match over all eight of their bytes, so an access to CSR + 4 still
        // counts as CSR. SMODE1 matches only at its first byte, and any other GS address keeps
        // Target::None.
        if ((address & ~7u) == kCsr)
            decoded.target = Target::Csr;
        else if ((address & ~7u) == kSiglblid)
            decoded.target = Target::Siglblid;
        else if (address == kSmode1)
            decoded.target = Target::Smode1;
        return decoded;
    }
    decoded.physical = memory.translateAddress(address);
    const std::uint32_t word = decoded.physical & ~3u;
    // Registers sit at 16-byte steps and only the first word of a step counts. On the EE map
    // 0x10000810 has offset 0x810, which gives timer 1 and register 1 (MODE), while 0x10000814
    // matches nothing.
    if (word >= kTimerBase && word <= kTimerLast && (word & 0xF) == 0) {
        const std::uint32_t offset = word - kTimerBase;
        const std::uint32_t timer = offset / ps2_regs::kTimerStride;
        const std::uint32_t reg = (offset % ps2_regs::kTimerStride) / ps2_regs::kTimerRegisterStride;
        // T2 and T3 have no HOLD.
        if (reg <= ps2_regs::kTimerComp / ps2_regs::kTimerRegisterStride
            || (reg == ps2_regs::kTimerHold / ps2_regs::kTimerRegisterStride && timer <= 1)) {
            decoded.target = Target::Timer;
            decoded.timer = timer;
            decoded.reg = reg;
        }
    } else if (word == kIntcStat) {
        decoded.target = Target::IntcStat;
    } else if (word == kIntcMask) {
        decoded.target = Target::IntcMask;
    }
    return decoded;
}

} // namespace ps2_temporal_hooks

namespace {

using ps2_temporal_hooks::Target;
using Register = jxo::guest_time::EeTimers::Register;

// The bits an access of this many bytes covers: 2 gives 0xFFFF. Size 8 needs its own case because
// shifting a 64-bit value by 64 is undefined.
std::uint64_t sizeMask(std::uint32_t size)
{
    return size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (size * 8)) - 1;
}

// Marks the time state as changed. Armed checkpoint windows lose their deadline and the local
// clocks of hot functions see a different generation, so both take the slow path next time. The
// write hook calls it ahead of every change to the owner.
void bump() { jxo::guest_time::quiet_generation.fetch_add(1); }

// Depends on order as well as on values. The shift by 29 feeds high bits back into the low ones,
// which a multiplication alone never does.
void foldReadHash(std::uint64_t& h, std::uint64_t x)
{
    h = Fnv1a::Step64(h, x);
    h ^= h >> 29;
}

// Callers run this before they touch the schedule, so a throw leaves its fields as they were.
void refuseAtCut(const jxo::guest_time::VideoSchedule& schedule)
{
    if (schedule.cutArmed || schedule.terminal)
        throw std::logic_error("video schedule already at terminal cut");
}

} // namespace

namespace {

// The read hook after its prologue; false when the address is not one it serves.
bool serveRead(PS2Runtime& runtime, const ps2_temporal_hooks::Decoded& d, std::uint32_t size, std::uint64_t& value)
{
    PS2Memory& memory = runtime.memory;
    // The sequence is fixed: barrier, fence, publication of CSR, and only then the load from the
    // register array, which would otherwise return the value from before the publication.
    if (d.target == Target::Csr) {
        jxo::gate4::ownerBarrier(jxo::gate4::BarrierKind::CsrRead);
        runtime.gate4FenceV1();
        runtime.gate3PublishCsrV1();
        // Selects the byte lanes of the 64-bit register: a 4-byte read at CSR + 4 shifts by 32 and
        // returns the upper half.
        value = (memory.gsPrivilegedRegisters()[PS2Memory::CSR] >> ((d.physical & 7) * 8)) & sizeMask(size);
        return true;
    }
    // SIGLBLID only needs the synchronisation. It then reaches the default case below and returns
    // false, so the value does not come from here.
    if (d.target == Target::Siglblid) {
        jxo::gate4::ownerBarrier(jxo::gate4::BarrierKind::SiglblidRead);
        runtime.gate4FenceV1();
    }
    jxo::guest_time::TemporalOwner& owner = runtime.gate3TemporalV1();
    const unsigned shift = (d.physical & 3) * 8;
    switch (d.target) {
    case Target::Timer:
        value = (std::uint64_t{owner.timers.read_at(owner.now, d.timer, static_cast<Register>(d.reg))} >> shift)
                & sizeMask(size);
        return true;
    case Target::IntcStat: value = (std::uint64_t{owner.intcStat} >> shift) & sizeMask(size); return true;
    case Target::IntcMask: value = (std::uint64_t{owner.intcMask} >> shift) & sizeMask(size); return true;
    default: return false;
    }
}

// The semantic trace's line for a write that a hook saw.
void traceWrite(PS2Runtime& runtime, std::uint32_t physical, std::uint32_t size, std::uint64_t value)
{
    Gate3DiagV1& diag = gate3DiagV1();
    if (!diag.semanticTrace)
        return;
    // Counted only while a trace is open, like the reads in gate3MmioReadV1.
    ++diag.servedWriteCount;
    const R5900Context* waitContext = runtime.gate3WaitContextV1();
    std::fprintf(diag.semanticTrace, "W a=%x w=%u v=%llx cyc=%llu ctx=%d pc=%x\n", physical, size,
                 static_cast<unsigned long long>(value),
                 static_cast<unsigned long long>(runtime.temporalOwner ? runtime.temporalOwner->now : 0),
                 jxo::guest_time::context_id, waitContext ? waitContext->pc : 0);
}

} // namespace

// True means value holds the result; false means the hook did not serve the read. The first exit
// comes before the hardware update, so scratchpad and quiet accesses leave the temporal state
// alone.
bool PS2Runtime::gate3MmioReadV1(std::uint32_t address, std::uint32_t size, std::uint64_t& value)
{
    const ps2_temporal_hooks::Decoded d = ps2_temporal_hooks::decode(memory, address);
    if (d.scratchpad || gate3PlainMmioQuietV1(d.physical))
        return false;
    gate3HardwareV1();
    if (!serveRead(*this, d, size, value))
        return false;
    Gate3DiagV1& diag = gate3DiagV1();
    if (diag.semanticTrace) {
        ++diag.servedReadCount;
        // Size fits in the low byte with the address above it: 4 bytes at 0x10000000 fold as
        // 0x1000000004. With the value and the time folded too, the same read at another cycle
        // changes the hash.
        foldReadHash(diag.readHash, size | (std::uint64_t{d.physical} << 8));
        foldReadHash(diag.readHash, value);
        foldReadHash(diag.readHash, gate3TemporalV1().now);
    }
    return true;
}

// Timer and INTC writes end here with true, as the owner holds those registers. CSR, SMODE1 and
// SIGLBLID writes act on the owner or the fences and still return false, so that guest memory
// stores them too.
bool PS2Runtime::gate3MmioWriteV1(std::uint32_t address, std::uint32_t size, std::uint64_t value)
{
    const ps2_temporal_hooks::Decoded d = ps2_temporal_hooks::decode(memory, address);
    if (d.scratchpad || gate3PlainMmioQuietV1(d.physical))
        return false;
    gate3HardwareV1();

    std::uint64_t* regs = memory.gsPrivilegedRegisters();
    // The fence runs before the fresh flag drops; the CSR branch below keeps the same order.
    if (d.target == Target::Siglblid && vu1gsMode != 0) {
        gate4FenceV1();
        siglblidFresh = false;
    }
    if (d.target == Target::Csr) {
        if (vu1gsMode != 0) {
            gate4FenceV1();
            csrFresh = false;
        }
        traceWrite(*this, d.physical, size, value);
        // Moves the written bytes to their place in the 64-bit register, so narrow writes hit the
        // right bits: byte 0x02 at CSR + 1 becomes 0x200, the RESET bit.
        const std::uint64_t shifted = value << ((d.physical & 7) * 8);
        if (shifted & ps2_regs::kCsrReset) {
            jxo::guest_time::TemporalOwner& owner = gate3TemporalV1();
            bump();
            owner.cachedDeadline = 0;
            // A schedule that lags behind is first run up to the present, so the reset acts on the
            // state of this cycle and not on an older one.
            if (owner.schedule.now < owner.now)
                owner.schedule.AdvanceTo(owner.now, owner);
            const jxo::guest_time::ActionPolicy& policy = owner.schedule.ApplyAction(jxo::guest_time::Action::GsReset);
            if (policy.statusAction2 == 1) {
                bump();
                owner.intcStat = 0;
            }
            regs[PS2Memory::SMODE1] = 0;
            regs[PS2Memory::SMODE2] = 0;
            regs[PS2Memory::SYNCV] = 0;
            regs[PS2Memory::IMR] = ps2_regs::kImrAllMasked;
        }
        // Tested separately from the reset, so a value with both bits set resets first and then
        // acknowledges the pending vsync.
        if (shifted & ps2_regs::kCsrVsint) {
            jxo::guest_time::TemporalOwner& owner = gate3TemporalV1();
            bump();
            owner.cachedDeadline = 0;
            refuseAtCut(owner.schedule);
            owner.schedule.vsyncPending = false;
        }
        // Guest memory still performs its own CSR write.
        return false;
    }

    jxo::guest_time::TemporalOwner& owner = gate3TemporalV1();
    if (d.target == Target::Smode1) {
        bump();
        // The cached deadline is zeroed wherever a write touches the schedule or the timers. The
        // two INTC cases below leave it and only bump.
        owner.cachedDeadline = 0;
        refuseAtCut(owner.schedule);
        owner.schedule.suppressed = ps2_regs::smode1Sint(value);
        return false;
    }
    const unsigned shift = (d.physical & 3) * 8;
    const auto shifted = static_cast<std::uint32_t>(value << shift);
    switch (d.target) {
    case Target::Timer: {
        const auto reg = static_cast<Register>(d.reg);
        std::uint32_t v = shifted & 0xFFFF;
        // A narrow write keeps the other bytes as they read at this cycle: 0x12 written to byte 1
        // of a count of 0x3456 gives 0x1256. MODE is not merged, and its unwritten bytes arrive as
        // zero.
        if (reg != Register::Mode && size < 4) {
            const std::uint32_t mask = static_cast<std::uint32_t>(sizeMask(size) << shift);
            v = (owner.timers.read_at(owner.now, d.timer, reg) & ~mask) | (v & mask);
        }
        bump();
        owner.cachedDeadline = 0;
        owner.timers.write_at(owner.now, d.timer, reg, v);
        // Bits 9 to 12 are the INTC causes of timers 0 to 3. Interrupts left pending by the timer
        // unit move into INTC_STAT here, and the set is cleared afterwards so that none is raised
        // twice.
        for (std::uint32_t bit = 9; bit <= 12; ++bit) {
            if ((owner.timers.pendingIrq >> bit) & 1) {
                bump();
                owner.intcStat |= 1u << bit;
            }
        }
        owner.timers.pendingIrq = 0;
        traceWrite(*this, d.physical, size, value);
        return true;
    }
    case Target::IntcMask:
        bump();
        // Writing a one flips a mask bit: 0x0004 with 0x000C written becomes 0x0008.
        owner.intcMask ^= shifted & 0xFFFF;
        traceWrite(*this, d.physical, size, value);
        return true;
    case Target::IntcStat:
        bump();
        // Writing a one clears a cause and a zero keeps it: 0x0204 with 0x0200 written leaves
        // 0x0004.
        owner.intcStat &= ~shifted;
        traceWrite(*this, d.physical, size, value);
        return true;
    default: return false;
    }
}

// Both hooks capture this runtime by pointer, so it must stay at its address while they are
// installed.
void PS2Runtime::gate3InstallRegisterHooksV1()
{
    memory.mmioReadHook = [this](std::uint32_t address, std::uint32_t size, std::uint64_t& value) {
        return gate3MmioReadV1(address, size, value);
    };
    memory.mmioWriteHook = [this](std::uint32_t address, std::uint32_t size, std::uint64_t value) {
        return gate3MmioWriteV1(address, size, value);
    };
}
