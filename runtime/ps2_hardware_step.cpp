// The hardware step: brings the temporal owner up to the virtual cycle counter, deadline by deadline,
// and ends a bounded run at its terminal cut.
#include "ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_scheduler.h"
#include "runtime/time/ps2_guest_time.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include "ps2_gate3_diag.h"
#include "runtime/time/ps2_owner_timeline.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <cstdio>
#include <stdexcept>

namespace {

// Clears inHardwareStep however the step ends.
class HardwareStepFlag {
public:
    // Holds a reference to the caller's flag, which must outlive this object. Clearing it in the
    // destructor also covers the exceptions thrown inside the step.
    explicit HardwareStepFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~HardwareStepFlag() { m_flag = false; }
    // A copy's destructor would clear the flag while the step is still running.
    HardwareStepFlag(const HardwareStepFlag&) = delete;
    HardwareStepFlag& operator=(const HardwareStepFlag&) = delete;

private:
    bool& m_flag;
};

} // namespace

// Samples the video registers, advances the owner to virtualCycles, then publishes CSR and
// resolves timed waits. A call made while a step is running returns at once, so code reached from
// inside the step cannot start a second one.
void PS2Runtime::gate3HardwareStepV1()
{
    using jxo::guest_time::quiet_generation;
    if (!temporalOwner || inHardwareStep)
        return;
    jxo::guest_time::TemporalOwner& owner = *temporalOwner;
    {
        const HardwareStepFlag flag(inHardwareStep);
        // Once the schedule is terminal, neither the registers are sampled nor the owner advanced.
        // The step then only puts the counter back, publishes, and goes on to the cut again.
        const bool terminalAtEntry = owner.schedule.terminal;
        if (!terminalAtEntry) {
            quiet_generation.fetch_add(1);
            owner.cachedDeadline = 0;
            if (owner.schedule.cutArmed)
                throw std::logic_error("video schedule already at terminal cut");
            // Read before HardwareTo, so the schedule advances under the video mode the guest has
            // currently set.
            const std::uint64_t* regs = memory.gsPrivilegedRegisters();
            const std::uint64_t smode1 = regs[PS2Memory::SMODE1];
            owner.schedule.suppressed = ps2_regs::smode1Sint(smode1);
            // Both conditions are needed: a nonzero CMOD field in SMODE1 and the low VFP bit in
            // SYNCV.
            owner.schedule.fieldAlternates =
                ps2_regs::smode1Cmod(smode1) != 0 && (regs[PS2Memory::SYNCV] & ps2_regs::kSyncvVfpLowBit) != 0;
        }
        const std::uint64_t target = virtualCycles;
        if (target < owner.now)
            throw std::logic_error("Gate3 time reversal");
        // These two writes close the lazy window. Its users compare quiet_generation with the
        // value stored at arming, and gate3LazyPredicateV1 accepts no cycle when cachedDeadline is
        // 0.
        quiet_generation.fetch_add(1);
        owner.cachedDeadline = 0;
        if (!terminalAtEntry)
            owner.HardwareTo(target);
        // After a cut this moves the counter back to the cut cycle.
        virtualCycles = owner.now;
        quiet_generation.fetch_add(1);
        gate3PublishCsrV1();
        gate3ResolveTimedWaitsV1();
    }
    // Tested after the block above has ended, so inHardwareStep is already clear when the cut is
    // taken.
    if (owner.schedule.terminal)
        gate3TerminalCutV1();
}

// Does not return normally: the report is made once, guarded by cutReported, but each call that
// gets to the end freezes the scheduler and throws TemporalCut to unwind the caller.
void PS2Runtime::gate3TerminalCutV1()
{
    if (!cutReported) {
        gate4StartClockV1().Cut();
        jxo::gate4::ownerTimeline().Write();
        // The five miss counts stand in the order of the reasons that gate3LazyStatV1 assigns.
        std::fprintf(
            stderr, "[gate4-quiet] fast=%llu full=%llu lazy_arms=%llu miss=%llu,%llu,%llu,%llu,%llu\n",
            static_cast<unsigned long long>(gate3Quiet.quickCount),
            static_cast<unsigned long long>(gate3Quiet.fullCount), static_cast<unsigned long long>(gate3LazyArms),
            static_cast<unsigned long long>(gate3LazyMisses[0]), static_cast<unsigned long long>(gate3LazyMisses[1]),
            static_cast<unsigned long long>(gate3LazyMisses[2]), static_cast<unsigned long long>(gate3LazyMisses[3]),
            static_cast<unsigned long long>(gate3LazyMisses[4]));
        // The fence and the pending readback come before the snapshot below, so CSR is read after
        // them.
        gate4FenceV1();

        jxo::guest_time::TemporalOwner& owner = *temporalOwner;
        const R5900Context* waitContext = gate3WaitContextV1();
        gate3Cut.cycle = owner.now;
        gate3Cut.effectiveStarts = owner.schedule.effectiveStarts;
        gate3Cut.gsServices = gate3FieldCounter;
        gate3Cut.csr = memory.gsPrivilegedRegisters()[PS2Memory::CSR];
        gate3Cut.intcStat = owner.intcStat;
        gate3Cut.intcMask = owner.intcMask;
        // There may be no waiting context at the cut; the recorded pc is then 0.
        gate3Cut.pc = waitContext ? waitContext->pc : 0;
        gate3Cut.contextId = jxo::guest_time::context_id;
        jxo::guest_time::quiet_generation.fetch_add(1);
        owner.cachedDeadline = 0;
        gate3CutTimers = owner.timers;
        cutReported = true;
        std::fprintf(
            stderr,
            "[gate3-cut] cycle=%llu starts=%llu gs_services=%llu csr=0x%llx intc_stat=0x%x intc_mask=0x%x "
            "pc=0x%x context=%d\n",
            static_cast<unsigned long long>(gate3Cut.cycle), static_cast<unsigned long long>(gate3Cut.effectiveStarts),
            static_cast<unsigned long long>(gate3Cut.gsServices), static_cast<unsigned long long>(gate3Cut.csr),
            gate3Cut.intcStat, gate3Cut.intcMask, gate3Cut.pc, gate3Cut.contextId);

        Gate3DiagV1& diag = gate3DiagV1();
        // Written only when a semantic trace is open. The timers are read at owner.now, so their
        // values belong to the cut cycle.
        if (std::FILE* trace = diag.semanticTrace) {
            std::fprintf(trace, "X cyc=%llu starts=%llu gs=%llu csr=%llx stat=%x mask=%x pc=%x ctx=%d next=%llu",
                         static_cast<unsigned long long>(gate3Cut.cycle),
                         static_cast<unsigned long long>(gate3Cut.effectiveStarts),
                         static_cast<unsigned long long>(gate3Cut.gsServices),
                         static_cast<unsigned long long>(gate3Cut.csr), gate3Cut.intcStat, gate3Cut.intcMask,
                         gate3Cut.pc, gate3Cut.contextId, static_cast<unsigned long long>(owner.NextDeadline()));
            using Register = jxo::guest_time::EeTimers::Register;
            for (std::uint32_t t = 0; t < 4; ++t) {
                // Timers 0 and 1 are the ones with a hold register; 2 and 3 print 0 in that column
                // to keep the format uniform.
                const std::uint32_t hold = t < 2 ? owner.timers.read_at(owner.now, t, Register::Hold) : 0;
                std::fprintf(trace, " t%u=%x/%x/%x/%x", t, owner.timers.read_at(owner.now, t, Register::Count),
                             owner.timers.read_at(owner.now, t, Register::Mode),
                             owner.timers.read_at(owner.now, t, Register::Comp), hold);
            }
            std::fprintf(
                trace, " tail_chk=%llu tail_pc=%016llx tail_rd=%llu tail_rdh=%016llx tail_wr=%llu\n",
                static_cast<unsigned long long>(diag.checkCount), static_cast<unsigned long long>(diag.checkHash),
                static_cast<unsigned long long>(diag.servedReadCount), static_cast<unsigned long long>(diag.readHash),
                static_cast<unsigned long long>(diag.servedWriteCount));
            std::fflush(trace);
        }
        gate3PrintHostPauseReportV1(diag, stderr);
    }
    // Outside the cutReported test, so a context that arrives at the cut later is stopped as well.
    scheduler.freeze();
    throw jxo::guest_time::TemporalCut();
}

// Rebuilds the timing bits of CSR from the schedule and raises the GS cause if an unmasked
// interrupt is pending. gate3HardwareStepV1 calls it after moving the owner, so the guest sees the
// state of the new cycle.
void PS2Runtime::gate3PublishCsrV1()
{
    std::uint64_t* regs = memory.gsPrivilegedRegisters();
    const std::uint64_t imr = regs[PS2Memory::IMR];
    // A guest that unmasked a GS interrupt depending on GS progress sees what the owner has done.
    if (vu1gsMode == 3 && (imr & 0x1700) != 0x1700) {
        ++ownerFences;
        gsBackend.ownerFence();
        publishPendingReadback();
    }
    jxo::gate4::ownerCsrPublish(imr);
    jxo::guest_time::quiet_generation.fetch_add(1);
    jxo::guest_time::TemporalOwner& owner = gate3TemporalV1();
    std::uint64_t& csr = regs[PS2Memory::CSR];
    // Replaces the timing bits alone; the other CSR bits keep their values.
    csr = (csr & ~ps2_regs::kCsrTimingBits) | (owner.schedule.field ? ps2_regs::kCsrField : 0)
          | (owner.schedule.vsyncPending ? ps2_regs::kCsrVsint : 0);
    // A set mask bit blocks its cause, so the mask is shifted down onto the CSR bits and inverted.
    // Bit 0 of intcStat is only set here, not cleared when the condition is false.
    if ((csr & ~(imr >> ps2_regs::kImrMaskShift) & ps2_regs::kCsrInterrupts) != 0) {
        jxo::guest_time::quiet_generation.fetch_add(1);
        owner.intcStat |= 1;
    }
    // Packs the field into bit 0 and the start count above it: field 1 with 5 starts gives 1 | 10
    // = 11.
    ps2_syscalls::gate3VisibleState = std::uint64_t{owner.schedule.field} | (owner.schedule.effectiveStarts << 1);
}

// Mode 0 has nothing to wait for. In mode 3 the backend is fenced before the readback is
// published; other modes just publish it.
void PS2Runtime::gate4FenceV1()
{
    if (vu1gsMode == 0)
        return;
    if (vu1gsMode == 3) {
        ++ownerFences;
        gsBackend.ownerFence();
    }
    publishPendingReadback();
}
