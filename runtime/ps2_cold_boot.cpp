// Binding the bound workload at cold boot: the guest real-time clock, the temporal owner with its
// video schedule and terminal start count, the start clock, the real-time pacer, the GS privileged
// registers at their cold-boot values, the video-event sink and register hooks, the first hardware
// step, and then the guest workload (pads, timed pad samples, HLE costs, the CD wait budget).
#include "ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_bound_workload.h"
#include "runtime/time/ps2_guest_time.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include "runtime/switches/ps2_env.h"
#include "ps2_gate3_diag.h"
#include "runtime/time/ps2_owner_timeline.h"
#include "ps2_realtime_pacer.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>

namespace {

// Both limits are included, and NaN and infinities are rejected.
bool finiteIn(float v, float low, float high) { return std::isfinite(v) && v >= low && v <= high; }

// Sticks run from -1 to 1 and triggers from 0 to 1, ends included. A dead zone may be 0 but must
// stay below 1.
bool validPadSample(const Gate3PadSampleV1& s)
{
    return finiteIn(s.leftX, -1, 1) && finiteIn(s.leftY, -1, 1) && finiteIn(s.rightX, -1, 1)
           && finiteIn(s.rightY, -1, 1) && finiteIn(s.l2, 0, 1) && finiteIn(s.r2, 0, 1) && std::isfinite(s.deadZone)
           && s.deadZone >= 0 && s.deadZone < 1;
}

} // namespace

// First half of the binding; gate3ConfigureGuestWorkloadV1 needs the owner made here. The checks
// come before the first assignment, so a second call throws without disturbing the clock or the
// owner already bound.
void PS2Runtime::gate3ConfigureTemporalV1(const jxo::guest_time::TemporalProfile& profile)
{
    if (temporalOwner || virtualCycles != 0)
        throw std::logic_error("Gate3 cold boot already advanced");
    if (guestRtc)
        throw std::logic_error("RTC profile must be bound once before guest execution");
    guestRtc = std::make_unique<jxo::guest_time::GuestRtc>(profile.rtcEpochSeconds, profile.rtcZoneMinutes);
    osdTimezoneMinutes = profile.rtcZoneMinutes;

    // The owner gets an altered copy: a tick length given in the profile is dropped and alarms
    // count HBLANKs instead. The caller's profile stays as it was.
    jxo::guest_time::TemporalProfile bound = profile;
    bound.alarmTickCycles.reset();
    bound.alarmsCountHblank = true;
    temporalOwner = std::make_unique<jxo::guest_time::TemporalOwner>(bound);

    gate4StartClockV1().Configure(jxo::env::text("JXO_GATE4_START_CLOCK"), profile.terminalStarts);
    gate3RealtimePacerV1().Configure();

    jxo::guest_time::quiet_generation.fetch_add(1);
    // Stored straight into the register array before the hooks are installed. They must be in
    // place before gate3HardwareV1 below, which is the first step to run on them.
    std::uint64_t* regs = memory.gsPrivilegedRegisters();
    regs[PS2Memory::SMODE1] = 0x740814504ull;
    regs[PS2Memory::SMODE2] = 3;
    regs[PS2Memory::SRFSH] = 8;
    regs[PS2Memory::SYNCH1] = 0x7F5B61F06F040ull;
    regs[PS2Memory::SYNCH2] = 0x33A4D8;
    regs[PS2Memory::SYNCV] = 0xC7800601A01801ull;
    regs[PS2Memory::IMR] = ps2_regs::kImrAllMasked;
    gate3PublishCsrV1();

    // Set before the first hardware step, so video events raised in that step already have a
    // receiver. The lambda holds this, which also owns the temporal owner.
    temporalOwner->videoSink = [this](const jxo::guest_time::Event& event) { gate3VideoSinkV1(event); };
    gate3InstallRegisterHooksV1();
    gate3HardwareV1();
}

// Binds once, at cycle 0 and after the temporal owner exists. Validation of all pads and
// admissions is finished before a member changes, so a rejected workload leaves the runtime
// unbound.
void PS2Runtime::gate3ConfigureGuestWorkloadV1(Gate3GuestWorkloadV1 workload)
{
    if (boundWorkload || !temporalOwner || temporalOwner->now != 0 || virtualCycles != 0)
        throw std::logic_error("Gate3 guest workload must bind once before guest execution");
    for (const Gate3PadSampleV1& sample : workload.initialPads)
        if (!validPadSample(sample))
            throw std::logic_error("Gate3 initial pad sample invalid");
    std::set<std::uint64_t> sequences;
    const Gate3PadAdmissionV1* previous = nullptr;
    for (const Gate3PadAdmissionV1& admission : workload.padAdmissions) {
        // Admissions must rise by cycle, then by sequence. (100,1), (100,2), (250,3) is accepted
        // and (100,2), (100,1) is not. (100,5), (250,5) is ordered but fails below, as a sequence
        // number may occur only once in the list.
        const bool ordered = previous == nullptr || admission.cycle > previous->cycle
                             || (admission.cycle == previous->cycle && admission.sequence > previous->sequence);
        if (admission.port > 1 || !validPadSample(admission.sample) || !ordered
            || !sequences.insert(admission.sequence).second)
            throw std::logic_error("Gate3 pad admission order or identity invalid");
        previous = &admission;
    }
    gate3Pads[0] = workload.initialPads[0];
    gate3Pads[1] = workload.initialPads[1];
    boundWorkload = std::move(workload);
    // Both caches are emptied once the new workload is in place, so lookups start afresh.
    syscallCostCache.fill(nullptr);
    gate3HleNameCache.fill({});
    // Walks the bound member, because the parameter has been moved from.
    for (const Gate3PadAdmissionV1& admission : boundWorkload->padAdmissions) {
        jxo::guest_time::TemporalOwner::Admission entry;
        entry.time = admission.cycle;
        entry.identity = admission.sequence;
        // The admission is captured by value, so the action does not depend on the loop variable,
        // which is gone by the time it runs. It replaces the whole pad sample and throws if the
        // run has already reached its cut.
        entry.action = [this, admission] {
            jxo::guest_time::TemporalOwner& owner = gate3TemporalV1();
            if (owner.schedule.terminal)
                throw std::logic_error("Gate3 pad after cut");
            gate3Pads[admission.port] = admission.sample;
            const std::string line = "P seq=" + std::to_string(admission.sequence) + " port="
                                     + std::to_string(admission.port) + " cyc=" + std::to_string(owner.now) + "\n";
            if (std::FILE* trace = gate3DiagV1().semanticTrace)
                std::fputs(line.c_str(), trace);
        };
        temporalOwner->Admit(std::move(entry));
    }
}

// The order is fixed: the workload can bind only to an owner that exists and still stands at cycle
// 0. Only the workload member is moved from, so the manifest hash is still intact for the return.
std::string PS2Runtime::gate3LoadBoundWorkloadV1(const std::string& path)
{
    Gate3BoundWorkloadFileV1 file = gate3ReadBoundWorkloadV1(path);
    gate3ConfigureTemporalV1(file.profile);
    gate3ConfigureGuestWorkloadV1(std::move(file.workload));
    return file.manifestSha256;
}

std::int32_t PS2Runtime::gate3OsdTimezoneMinutesV1() const
{
    // Tests whether an offset is bound, not whether it is zero: an offset of 0 minutes is a valid
    // answer, while asking before gate3ConfigureTemporalV1 has run throws.
    if (!osdTimezoneMinutes)
        throw std::logic_error("Gate3 OSD timezone: workload RTC offset unbound");
    return *osdTimezoneMinutes;
}
