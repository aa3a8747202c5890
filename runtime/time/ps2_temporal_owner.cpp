/*
 * Steps guest time from one hardware deadline to the next and applies what falls on each cycle in
 * a fixed order. NextDeadline takes the minimum over HBlank, video events, timers, alarms and
 * admissions; HardwareTo jumps there, lets the schedule call back into OnVideoEvent, then handles
 * HBlank edges, timers, alarms and admissions. Interrupts gather in intcStat and expired alarms in
 * dueAlarms. Program, AddAlarm, CancelAlarm and Admit change what is pending, so they bump the
 * quiet generation and zero cachedDeadline to mark earlier deadlines as stale.
 */
#include "ps2_temporal_owner.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace jxo::guest_time {

// Constant initialisation means the counter is usable even from static constructors that run
// before this file's own.
constinit QuietGeneration quiet_generation;

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

void bumpQuietGeneration() { quiet_generation.fetch_add(1); }

bool isNtscInterlaced(std::uint64_t smode1, std::uint64_t smode2)
{
    return ps2_regs::smode1Cmod(smode1) == ps2_regs::kSmode1CmodNtsc && (smode2 & ps2_regs::kSmode2Int) != 0;
}

} // namespace

TemporalOwner::TemporalOwner(const TemporalProfile& profile)
    : initialIntcStat(profile.intcStat), initialIntcMask(profile.intcMask), alarmTickCycles(profile.alarmTickCycles),
      rtcEpochSeconds(profile.rtcEpochSeconds), rtcZoneMinutes(profile.rtcZoneMinutes),
      alarmsCountHblank(profile.alarmsCountHblank), boundTerminalStarts(profile.terminalStarts),
      intcStat(profile.intcStat), intcMask(profile.intcMask)
{
    // A GS reset restarts field parity and clears suppression and the VSync status; programming
    // from a progressive mode (or in full) starts on the odd field; reprogramming NTSC interlaced
    // keeps everything. No policy re-phases the field.
    ActionPolicy& reset = schedule.policies[static_cast<std::size_t>(Action::GsReset)];
    reset.fieldAction = 1;
    reset.suppressAction = 1;
    reset.statusAction = 1;
    schedule.policies[static_cast<std::size_t>(Action::ProgramFromProgressive)].fieldAction = 2;
    schedule.policies[static_cast<std::size_t>(Action::ProgramFull)].fieldAction = 2;
    for (const ActionPolicy& policy : schedule.policies) {
        ValidatePolicy(policy);
    }
    if (boundTerminalStarts != VideoSchedule::kNoTerminal && boundTerminalStarts <= schedule.effectiveStarts) {
        throw std::invalid_argument("Gate3 terminal start count must be positive");
    }
    // Both the first field start and the first HBlank start (nextHblank is 0) lie at cycle 0, so a
    // first HardwareTo call meets them in one step.
    schedule.Schedule(EventKind::FieldStart, RationalCycle{0, 0}, 1);
    schedule.terminalStarts = boundTerminalStarts;
}

// Rounds only the result, never nextHblank, so fractions do not pile up. From 0, the HBlank ends
// at 3058.35 cycles (3059 here) and the next starts at 18743.30 (18744); the one after starts at
// 37486.59, giving 37487 where adding rounded lines would give 37488.
std::uint64_t TemporalOwner::HblankDeadline() const
{
    constexpr unsigned __int128 kRoundUp = kHblankUnitsPerCycle - 1;
    const unsigned __int128 sum = nextHblank + kRoundUp;
    // The quotient fits in 64 bits only while the sum stays below 125 x 2^88.
    if (sum < nextHblank || ((static_cast<std::uint64_t>(sum >> 64)) >> 24) >= 125) {
        throw std::overflow_error("Gate3 HBlank deadline");
    }
    return static_cast<std::uint64_t>(sum / kHblankUnitsPerCycle);
}

std::uint64_t TemporalOwner::NextDeadline() const
{
    std::uint64_t deadline = HblankDeadline();
    // Once the schedule is cut or about to be, its queued events no longer count as work.
    if (!schedule.terminal && !schedule.cutArmed && !schedule.events.empty()) {
        deadline = std::min(deadline, schedule.events.front().due);
    }
    if (const std::optional<std::uint64_t> timerDeadline = timers.next_irq_deadline()) {
        deadline = std::min(deadline, *timerDeadline);
    }
    // Alarms that count HBlank starts hold all ones here and so never lower the minimum; the
    // HBlank deadline covers them.
    for (const auto& [id, alarm] : alarms) {
        deadline = std::min(deadline, alarm.deadline);
    }
    if (!admissions.empty()) {
        deadline = std::min(deadline, admissions.front().time);
    }
    return deadline;
}

// Works from event.due rather than now, because Program may deliver overdue events late. The
// interrupt bit and the timer edge are in place before videoSink runs, so the sink sees the
// updated state.
void TemporalOwner::OnVideoEvent(const Event& event)
{
    if (event.kind == EventKind::VBlankStart) {
        lastVBlankStart = event.due;
        vblankSeen = true;
        bumpQuietGeneration();
        cachedDeadline = 0;
        intcStat |= 1u << 2;
        timers.apply_edge(event.due, EeTimers::Edge::VBlankStart, true);
    } else if (event.kind == EventKind::VBlankEnd) {
        bumpQuietGeneration();
        cachedDeadline = 0;
        intcStat |= 1u << 3;
        timers.apply_edge(event.due, EeTimers::Edge::VBlankEnd, true);
    }
    if (videoSink) {
        videoSink(event);
    }
}

void TemporalOwner::Program(std::uint64_t newSmode1, std::uint64_t newSmode2, std::uint64_t newSyncv, bool full)
{
    // Rejected modes throw before anything is changed.
    if (!isNtscInterlaced(newSmode1, newSmode2) || (newSyncv & 1) == 0) {
        throw std::runtime_error("Gate3 unbound video route: requires a distinct explicit profile");
    }
    bumpQuietGeneration();
    cachedDeadline = 0;
    // Events already due must run under the old mode before the new one is applied. This catch-up
    // can itself reach the terminal cut, which is why that check comes after it.
    if (schedule.now < now) {
        schedule.AdvanceTo(now, *this);
    }

    // The choice depends on the mode being left, so smode1 and smode2 must not be overwritten
    // until the action is picked. A full programming wins over either old mode.
    Action action = Action::ProgramFromProgressive;
    if (full) {
        action = Action::ProgramFull;
    } else if (isNtscInterlaced(smode1, smode2)) {
        action = Action::ProgramFromInterlaced;
    }

    bumpQuietGeneration();
    cachedDeadline = 0;
    if (schedule.terminal || schedule.cutArmed) {
        throw std::logic_error("video schedule already at terminal cut");
    }
    // HardwareTo reads this flag at each HBlank: while it is set, alarm countdowns stand still and
    // timers get their edges marked inactive.
    schedule.suppressed = ps2_regs::smode1Sint(newSmode1);
    schedule.fieldAlternates = true;
    schedule.ApplyAction(action);
    smode1 = newSmode1;
    smode2 = newSmode2;
    syncv = newSyncv;
}

std::int32_t TemporalOwner::AddAlarm(std::uint16_t ticks, std::uint32_t handler, std::uint32_t arg, std::uint32_t gp)
{
    bumpQuietGeneration();
    cachedDeadline = 0;
    // Zero ticks wait as long as one, though alarm.ticks keeps the value passed in.
    const std::uint64_t n = std::max<std::uint64_t>(ticks, 1);

    Alarm alarm;
    alarm.handler = handler;
    alarm.arg = arg;
    alarm.gp = gp;
    alarm.ticks = ticks;
    if (alarmsCountHblank) {
        alarm.deadline = kMaxU64;
        alarm.countdown = static_cast<std::uint32_t>(n);
    } else {
        if (!alarmTickCycles || *alarmTickCycles == 0) {
            throw std::logic_error("Gate3 alarm tick profile is unbound");
        }
        // With 3 ticks of 100 cycles at cycle 1000 the deadline is 1300. Overflow throws before an
        // id or sequence number is used up.
        std::uint64_t span = 0;
        if (__builtin_mul_overflow(n, *alarmTickCycles, &span)
            || __builtin_add_overflow(now.value, span, &alarm.deadline)) {
            throw std::overflow_error("Gate3 alarm deadline");
        }
        alarm.countdown = 0;
    }

    const auto id = static_cast<std::int32_t>(nextAlarmId);
    ++nextAlarmId;
    // Alarms that expire on the same cycle are queued in this order, that is, in order of
    // creation.
    alarm.sequence = ++alarmSequence;
    alarms.emplace(id, alarm);
    return id;
}

// An alarm may have expired and still sit in dueAlarms, so both places are searched and a hit in
// either returns true. The stable partition keeps the remaining due alarms in expiry order.
bool TemporalOwner::CancelAlarm(std::int32_t id)
{
    bumpQuietGeneration();
    cachedDeadline = 0;
    const bool pending = alarms.erase(id) != 0;
    const auto firstRemoved = std::stable_partition(dueAlarms.begin(), dueAlarms.end(),
                                                    [id](const auto& entry) { return entry.first != id; });
    const bool expired = firstRemoved != dueAlarms.end();
    dueAlarms.erase(firstRemoved, dueAlarms.end());
    return pending || expired;
}

void TemporalOwner::Admit(Admission admission)
{
    bumpQuietGeneration();
    cachedDeadline = 0;
    // A time equal to now is accepted; the next HardwareTo call runs it.
    if (admission.time < now) {
        throw std::logic_error("Gate3 late admission");
    }
    // Identities break ties between equal times, so two pending admissions may not share one. An
    // identity is free again once its admission has left the list.
    for (const Admission& pending : admissions) {
        if (pending.identity == admission.identity) {
            throw std::logic_error("Gate3 duplicate admission identity");
        }
    }
    auto before = [](const Admission& a, const Admission& b) {
        return a.time != b.time ? a.time < b.time : a.identity < b.identity;
    };
    admissions.insert(std::upper_bound(admissions.begin(), admissions.end(), admission, before), std::move(admission));
}

// Moves timer interrupts into the same bits of intcStat, 9 to 12 for the four timers. Bits are
// only set here, and pendingIrq is cleared so that each request is passed on once.
void TemporalOwner::collectTimerInterrupts()
{
    for (std::uint32_t bit = 9; bit <= 12; ++bit) {
        if ((timers.pendingIrq >> bit) & 1) {
            bumpQuietGeneration();
            intcStat |= 1u << bit;
        }
    }
    timers.pendingIrq = 0;
}

// The target must not lie before now, since it is assigned to now at the end. Work due exactly at
// target is included.
void TemporalOwner::HardwareTo(std::uint64_t target)
{
    std::vector<std::pair<std::int32_t, Alarm>> expired;
    for (;;) {
        const std::uint64_t d = NextDeadline();
        if (d > target) {
            break;
        }
        // Must be taken before nextHblank moves on below, and HBlank may share the cycle with
        // other work.
        const bool hblankDue = d == HblankDeadline();
        now = d;
        schedule.AdvanceTo(d, *this);

        expired.clear();
        if (hblankDue) {
            const bool active = !schedule.suppressed;
            if (hblankRising) {
                if (active) {
                    for (auto it = alarms.begin(); it != alarms.end();) {
                        Alarm& alarm = it->second;
                        // An alarm added with 2 ticks goes from 2 to 1 at the first active HBlank
                        // start and expires at the second. Zero marks a cycle-based alarm, which
                        // the later loop on deadline picks up.
                        if (alarm.countdown != 0 && --alarm.countdown == 0) {
                            alarm.deadline = d;
                            expired.emplace_back(it->first, alarm);
                            it = alarms.erase(it);
                        } else {
                            ++it;
                        }
                    }
                }
                timers.apply_edge(d, EeTimers::Edge::HBlankStart, active);
                nextHblank += kHblankPhaseUnits;
            } else {
                timers.apply_edge(d, EeTimers::Edge::HBlankEnd, active);
                nextHblank += kActivePhaseUnits;
            }
            hblankRising = !hblankRising;
        }

        timers.advance_to(d);
        collectTimerInterrupts();

        for (auto it = alarms.begin(); it != alarms.end();) {
            if (it->second.deadline == d) {
                expired.emplace_back(it->first, it->second);
                it = alarms.erase(it);
            } else {
                ++it;
            }
        }
        if (!expired.empty()) {
            // Countdown and cycle-based expiries were collected by separate loops, so sorting
            // restores creation order within this cycle.
            std::sort(expired.begin(), expired.end(),
                      [](const auto& a, const auto& b) { return a.second.sequence < b.second.sequence; });
            dueAlarms.insert(dueAlarms.end(), expired.begin(), expired.end());
        }

        if (schedule.terminal) {
            return;
        }
        // Admissions run last, when the hardware state for cycle d is settled. Each is moved out
        // and erased before its action runs, because the action may call Admit and change the
        // vector; one admitted for this same cycle still runs in this loop.
        while (!admissions.empty() && admissions.front().time == d) {
            Admission admission = std::move(admissions.front());
            admissions.erase(admissions.begin());
            if (!admission.action) {
                throw std::bad_function_call();
            }
            admission.action();
        }
        // An action may itself have ended the schedule.
        if (schedule.terminal) {
            return;
        }
    }

    // No deadline is left up to target, so the remaining stretch is crossed in one move.
    now = target;
    timers.advance_to(target);
    collectTimerInterrupts();
    schedule.AdvanceTo(target, *this);
    // The deadline is cached only after timers and schedule have reached target; after a cut it
    // stays 0, meaning stale. The bump that follows also lowers any armed checkpoint deadline.
    cachedDeadline = schedule.terminal ? 0 : NextDeadline();
    bumpQuietGeneration();
}

} // namespace jxo::guest_time
