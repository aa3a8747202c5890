/*
 * Keeps four 16-bit counters as a lazily updated state: time moves in jumps, and each jump works
 * out by arithmetic which compare and overflow events it crossed. A caller asks next_irq_deadline
 * how far it may go, then moves there with advance_to, or with apply_edge when a blanking edge
 * falls on that cycle; register reads and writes advance first as well. An event sets a flag in
 * the timer's mode and a bit in pendingIrq, and while that word is nonzero the deadline is the
 * current cycle, so moving further throws until the caller clears it. The clock class holds no
 * running state and computes a packed date from a cycle number.
 */
#include "ps2_ee_timers.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "ps2_video_schedule.h"

namespace jxo::guest_time {

namespace {

constexpr std::uint64_t kWrap = 65536;

// Sources 0 to 2 divide the bus clock, while source 3 counts HBlank starts and gets its ticks from
// apply_edge alone.
std::uint32_t clockSource(const EeTimers::Timer& timer) { return timer.mode & EeTimers::kModeClks; }

std::uint32_t gateMode(const EeTimers::Timer& timer) { return (timer.mode & EeTimers::kModeGatm) >> 4; }

bool hasMode(const EeTimers::Timer& timer, std::uint16_t bit) { return (timer.mode & bit) != 0; }

// Bus-clocked timers tick when virtual time crosses a multiple of 2^shift.
unsigned tickShift(const EeTimers::Timer& timer)
{
    // Bus divisors of 2, 32 and 512. Source 3 has no entry and would index past the array, so
    // callers must filter it out first.
    static constexpr unsigned kShifts[3] = {1, 5, 9};
    return kShifts[clockSource(timer)];
}

// Counts the multiples of 2^shift in the range after from, up to and including to. With shift 5,
// going from 31 to 64 gives 2 - 0 = 2 ticks (at 32 and 64), and splitting an interval in two never
// loses or repeats a tick.
std::uint64_t timeTicks(std::uint64_t from, std::uint64_t to, unsigned shift)
{
    return (to >> shift) - (from >> shift);
}

std::uint32_t irqBit(std::uint32_t index) { return 1u << (9 + index); }

void checkIndex(std::uint32_t index, EeTimers::Register reg)
{
    if (index > 3) {
        throw std::out_of_range("EE timer index");
    }
    if (reg == EeTimers::Register::Hold && index >= 2) {
        throw std::out_of_range("EE HOLD is mapped only for T0/T1");
    }
    if (static_cast<std::uint32_t>(reg) > 3) {
        throw std::invalid_argument("EE timer register");
    }
}

} // namespace

// Tells whether the timer runs under the present blanking levels. Only gate mode 0 stops a counter
// while the level is high; the other gate modes let it run and act through the resets in
// apply_edge. A timer clocked by HBlank and also gated by HBlank never runs.
bool EeTimers::counts(const Timer& timer) const
{
    if (!hasMode(timer, kModeCue)) {
        return false;
    }
    if (hasMode(timer, kModeGate)) {
        if (!hasMode(timer, kModeGats)) {
            if (clockSource(timer) == 3) {
                return false;
            }
            if (gateMode(timer) == 0 && hblankLevel) {
                return false;
            }
        } else if (gateMode(timer) == 0 && vblankLevel) {
            return false;
        }
    }
    return true;
}

// The flag works as a latch: once set, further matches request nothing until the guest clears it
// through a MODE write.
void EeTimers::raiseCompare(std::uint32_t index)
{
    Timer& timer = timers[index];
    if (hasMode(timer, kModeCmpe) && !hasMode(timer, kModeEquf)) {
        timer.mode |= kModeEquf;
        pendingIrq |= irqBit(index);
    }
}

void EeTimers::raiseOverflow(std::uint32_t index)
{
    Timer& timer = timers[index];
    if (hasMode(timer, kModeOvfe) && !hasMode(timer, kModeOvff)) {
        timer.mode |= kModeOvff;
        pendingIrq |= irqBit(index);
    }
}

// Moves one counter by a number of its own ticks without looking at gate, enable bit or clock
// source, which the caller must have checked. It leaves cycle alone.
void EeTimers::advance_ticks(std::uint32_t index, std::uint64_t ticks)
{
    if (index > 3) {
        throw std::out_of_range("EE timer index");
    }
    Timer& timer = timers[index];
    const bool zret = hasMode(timer, kModeZret);
    std::uint64_t k = ticks;
    // Each pass moves the counter to its next event (compare, overflow) or uses up the ticks;
    // whole periods from a zero counter are consumed with one division.
    while (k > 0) {
        // Zero comp is kept out because it would be a zero divisor under ZRET. With comp 100 and
        // ZRET, 250 ticks raise the compare once and leave 50 to count; without ZRET a period is a
        // full 65536 ticks, which passes both compare and overflow and ends at zero again.
        if (timer.count == 0 && !timer.pastCompare && timer.comp != 0) {
            const std::uint64_t period = zret ? timer.comp : kWrap;
            if (k >= period) {
                raiseCompare(index);
                k %= period;
                if (!zret) {
                    raiseOverflow(index);
                }
                continue;
            }
        } else if (timer.pastCompare) {
            // After the match only the wrap can happen next, so the step runs straight to it. The
            // room is 0 when an edge tick left the counter at 65536; the wrap is then taken
            // without using a tick.
            const std::uint64_t room = timer.count >= kWrap ? 0 : kWrap - timer.count;
            const std::uint64_t step = std::min(k, room);
            timer.count += static_cast<std::uint32_t>(step);
            k -= step;
            if (timer.count >= kWrap) {
                raiseOverflow(index);
                timer.count -= kWrap;
                timer.pastCompare = false;
                // After an exact wrap the counter is 0, so this match at the wrap itself needs
                // comp to be 0.
                if (timer.count >= timer.comp) {
                    const std::uint32_t excess = timer.count - timer.comp;
                    raiseCompare(index);
                    if (zret) {
                        timer.count = excess;
                    } else {
                        timer.pastCompare = true;
                    }
                }
            }
            continue;
        }

        // A counter at or above comp whose match has not been noted takes one tick, and the check
        // below then notes it.
        const std::uint64_t distance = timer.comp > timer.count ? timer.comp - timer.count : 1;
        const std::uint64_t room = timer.count >= kWrap ? 0 : kWrap - timer.count;
        // The step may be 0 when the counter already stands at its wrap. The loop still
        // progresses, since the wrap below lowers the counter.
        const std::uint64_t step = std::min({distance, room, k});
        timer.count += static_cast<std::uint32_t>(step);
        k -= step;
        if (timer.count >= kWrap) {
            raiseOverflow(index);
            timer.count -= kWrap;
            timer.pastCompare = false;
        }
        if (timer.count < timer.comp) {
            continue;
        }
        const std::uint32_t excess = timer.count - timer.comp;
        raiseCompare(index);
        // With comp 0 the excess equals the whole count, so ZRET resets nothing and the counter
        // climbs on to its wrap.
        if (zret) {
            timer.count = excess;
            timer.pastCompare = false;
        } else {
            timer.pastCompare = true;
        }
    }
}

// Checks wrap and compare without spending a tick. This catches a counter that a bare edge tick
// moved onto its wrap or comp, and one that an edge reset to 0 while comp is 0. Stopped timers are
// skipped and keep the unchecked value until they run again.
void EeTimers::settle()
{
    for (std::uint32_t n = 0; n < 4; ++n) {
        Timer& timer = timers[n];
        if (!counts(timer) || clockSource(timer) == 3) {
            continue;
        }
        if (timer.count >= kWrap) {
            raiseOverflow(n);
            timer.count -= kWrap;
            timer.pastCompare = false;
        } else if (timer.pastCompare) {
            continue;
        }
        if (timer.count >= timer.comp) {
            raiseCompare(n);
            if (hasMode(timer, kModeZret)) {
                timer.count -= timer.comp;
            } else {
                timer.pastCompare = true;
            }
        }
    }
}

namespace {

// Ticks until an advance (tick engine, then settling) raises an armed flag of the timer; 0 when
// settling alone raises one at the current cycle, none when nothing is ever raised.
std::optional<std::uint64_t> ticksToRaise(EeTimers::Timer timer, bool compareArmed, bool overflowArmed)
{
    // The timer is a copy, so the adjustments below are a trial run. They must mirror
    // advance_ticks and settle, or advance_to would pass an interrupt or stop for none.
    const bool zret = hasMode(timer, EeTimers::kModeZret);
    // A tick taken on a gate edge can leave a stopped counter at its wrap or at its compare value
    // unchecked; once it counts again, the first advance (with or without ticks) checks it.
    if (timer.count >= kWrap) {
        if (overflowArmed) {
            return 0;
        }
        // The tick engine takes this wrap without using a tick, exactly as settling does.
        timer.count -= kWrap;
        timer.pastCompare = false;
    }
    if (!timer.pastCompare && timer.count >= timer.comp) {
        if (compareArmed) {
            return 0;
        }
        if (zret && timer.comp != 0) {
            // Ticking from here (not settling first) moves the counter to count + 1 - comp at each
            // tick until it falls below comp, where it resets before every wrap: only the very
            // first tick can reach the wrap.
            if (overflowArmed && timer.count == kWrap - 1) {
                return 1;
            }
            // The compare is not armed here and the resets come before every wrap, so no interrupt
            // will follow.
            return std::nullopt;
        }
        if (!zret) {
            timer.pastCompare = true; // what the first tick's compare match leaves
        }
    }

    // A settled counter: the closed form.
    const std::uint64_t toOverflow = kWrap - timer.count;
    std::uint64_t toCompare = 0;
    if (timer.pastCompare) {
        // The next match lies behind the wrap: with comp 100 and count 200 it takes 65336 ticks to
        // wrap and 100 more, 65436 in all.
        toCompare = timer.comp + kWrap - timer.count;
    } else if (timer.comp > timer.count) {
        toCompare = timer.comp - timer.count;
    } else {
        toCompare = 1;
    }
    // A ZRET counter below a nonzero comp returns to zero at comp and never wraps. One already
    // past comp, for instance after a COUNT write, does reach the wrap first.
    const bool resetsFirst = zret && timer.comp != 0 && timer.count < timer.comp && !timer.pastCompare;
    if (overflowArmed && !resetsFirst) {
        return compareArmed ? std::min(toOverflow, toCompare) : toOverflow;
    }
    if (compareArmed) {
        return toCompare;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> EeTimers::next_irq_deadline() const
{
    if (pendingIrq != 0) {
        return cycle;
    }
    std::optional<std::uint64_t> best;
    for (const Timer& timer : timers) {
        // HBlank-clocked timers have no deadline, because their ticks depend on edges rather than
        // on the cycle number. Their requests show up in pendingIrq after apply_edge.
        if (!counts(timer) || clockSource(timer) == 3) {
            continue;
        }
        const bool compareArmed = hasMode(timer, kModeCmpe) && !hasMode(timer, kModeEquf);
        const bool overflowArmed = hasMode(timer, kModeOvfe) && !hasMode(timer, kModeOvff);
        if (!compareArmed && !overflowArmed) {
            continue;
        }
        const std::optional<std::uint64_t> ticks = ticksToRaise(timer, compareArmed, overflowArmed);
        if (!ticks) {
            continue;
        }
        if (*ticks == 0) {
            return cycle;
        }
        const unsigned shift = tickShift(timer);
        const std::uint64_t base = cycle >> shift;
        // Compares before adding so that neither the sum nor the shift overflows; a tick beyond
        // the 64-bit cycle range counts as never reached.
        if (*ticks > (std::numeric_limits<std::uint64_t>::max() >> shift) - base) {
            continue;
        }
        // Ticks lie on multiples of 2^shift, not at a distance from the current cycle: at cycle
        // 100 with shift 5, the third tick is (3 + 3) << 5 = 192.
        const std::uint64_t at = (base + *ticks) << shift;
        if (!best || at < *best) {
            best = at;
        }
    }
    return best;
}

void EeTimers::checkAdvance(std::uint64_t target) const
{
    if (target < cycle) {
        throw std::invalid_argument("EE cycle moved backwards");
    }
    const std::optional<std::uint64_t> deadline = next_irq_deadline();
    // Landing exactly on the deadline is allowed, and that is where the interrupt gets raised. The
    // check runs before any state changes, so a throw leaves the timers as they were.
    if (deadline && *deadline < target) {
        throw std::logic_error("EE timer IRQ deadline must be serviced before advancing");
    }
}

// A target equal to the current cycle is valid: no ticks pass and only the settling runs.
void EeTimers::advance_to(std::uint64_t target)
{
    checkAdvance(target);
    for (std::uint32_t n = 0; n < 4; ++n) {
        const Timer& timer = timers[n];
        if (!counts(timer) || clockSource(timer) == 3) {
            continue;
        }
        const std::uint64_t ticks = timeTicks(cycle, target, tickShift(timer));
        if (ticks > 0) {
            advance_ticks(n, ticks);
        }
    }
    cycle = target;
    settle();
}

// The order matters: ticks up to the target are counted under the old levels, then come the HBlank
// tick and the resets, then the new level, and last the settling under that level. An edge that is
// not active moves time and the level but causes no HBlank tick and no reset.
void EeTimers::apply_edge(std::uint64_t target, Edge edge, bool active)
{
    const auto e = static_cast<std::uint32_t>(edge);
    if (e > 3) {
        throw std::invalid_argument("EE timer edge");
    }
    checkAdvance(target);
    const bool rising = e == 0 || e == 2;
    const bool vblankSource = e >= 2;
    auto matchesSource = [&](const Timer& timer) {
        return hasMode(timer, kModeGate) && hasMode(timer, kModeGats) == vblankSource;
    };

    for (std::uint32_t n = 0; n < 4; ++n) {
        Timer& timer = timers[n];
        if (!counts(timer) || clockSource(timer) == 3) {
            continue;
        }
        const unsigned shift = tickShift(timer);
        std::uint64_t ticks = timeTicks(cycle, target, shift);
        if (ticks == 0) {
            continue;
        }
        const std::uint32_t gatm = gateMode(timer);
        // A rising edge matters to gate mode 0, which stops there, and to modes 1 and 3, which
        // reset; a falling edge matters to modes 2 and 3.
        const bool edgeActs = rising ? gatm != 2 : gatm >= 2;
        // The tick that falls on the edge itself is counted before the edge takes effect; its
        // compare and overflow are checked by the settling pass.
        bool tickOnEdge = false;
        if (active && matchesSource(timer) && edgeActs && (target & ((std::uint64_t{1} << shift) - 1)) == 0) {
            tickOnEdge = true;
            --ticks;
        }
        if (ticks > 0) {
            advance_ticks(n, ticks);
        }
        if (tickOnEdge) {
            // Added bare, without compare or wrap checks, so the counter can rest at 65536 if the
            // gate closes now. If the edge resets the counter instead, a match with a nonzero comp
            // on this very tick raises nothing.
            timer.count += 1;
        }
    }
    cycle = target;

    if (active) {
        if (edge == Edge::HBlankStart) {
            for (std::uint32_t n = 0; n < 4; ++n) {
                const Timer& timer = timers[n];
                if (clockSource(timer) != 3 || !hasMode(timer, kModeCue)) {
                    continue;
                }
                const bool gated = hasMode(timer, kModeGate);
                if (!gated || (hasMode(timer, kModeGats) && (gateMode(timer) != 0 || !vblankLevel))) {
                    // Goes through the tick engine, so a match or wrap on this HBlank is raised at
                    // once.
                    advance_ticks(n, 1);
                }
            }
        }
        // Neither the enable bit nor the clock source is tested, so a stopped timer with a
        // matching gate is reset too.
        for (Timer& timer : timers) {
            if (!matchesSource(timer)) {
                continue;
            }
            const std::uint32_t gatm = gateMode(timer);
            const bool resets = rising ? (gatm == 1 || gatm == 3) : (gatm == 2 || gatm == 3);
            if (resets) {
                timer.count = 0;
                timer.pastCompare = false;
            }
        }
    }

    if (vblankSource) {
        vblankLevel = rising;
    } else {
        hblankLevel = rising;
    }
    settle();
}

std::uint32_t EeTimers::read_at(std::uint64_t target, std::uint32_t index, Register reg)
{
    checkIndex(index, reg);
    advance_to(target);
    const Timer& timer = timers[index];
    switch (reg) {
    // The counter may rest at 65536 after a gate edge, which the guest must see as 0.
    case Register::Count: return timer.count % kWrap;
    case Register::Mode: return timer.mode;
    case Register::Comp: return timer.comp;
    case Register::Hold: return timer.hold;
    }
    throw std::invalid_argument("EE timer register");
}

void EeTimers::write_at(std::uint64_t target, std::uint32_t index, Register reg, std::uint32_t value)
{
    checkIndex(index, reg);
    advance_to(target);
    Timer& timer = timers[index];
    const auto v = static_cast<std::uint16_t>(value);
    switch (reg) {
    case Register::Count:
        timer.count = v;
        // A value written at or above comp counts as already matched: writing 100 with comp 100
        // raises nothing now, and the next match comes after the wrap, 65536 ticks later.
        timer.pastCompare = timer.count >= timer.comp;
        break;
    case Register::Mode:
        // The low ten bits are replaced, while a flag survives only where the guest writes 0.
        // Writing 0x0480 over 0x0C80 clears the compare flag and keeps the overflow flag, giving
        // 0x0880. Requests already in pendingIrq stay.
        timer.mode = static_cast<std::uint16_t>((v & 0x03FF) | (timer.mode & (kModeEquf | kModeOvff) & ~v));
        break;
    case Register::Comp:
        timer.comp = v;
        timer.pastCompare = timer.count >= timer.comp;
        break;
    case Register::Hold: timer.hold = v; break;
    }
}

GuestRtc::GuestRtc(std::int64_t epoch, std::int32_t zone) : epochSeconds(epoch), zoneMinutes(zone)
{
    if (zone < -1439 || zone > 1439) {
        throw std::invalid_argument("timezone offset must be within \u00b123:59");
    }
}

std::int64_t GuestRtc::LocalSeconds(std::uint64_t cycleValue) const
{
    const auto elapsed = static_cast<std::int64_t>(cycleValue / kEeClockHz);
    std::int64_t seconds = 0;
    // Signed overflow is undefined in C++, so both additions are checked, and an unrepresentable
    // time throws instead of wrapping.
    if (__builtin_add_overflow(epochSeconds, elapsed, &seconds)
        || __builtin_add_overflow(seconds, std::int64_t{zoneMinutes} * 60, &seconds)) {
        throw std::out_of_range("guest RTC time is outside the representable range");
    }
    return seconds;
}

std::uint64_t GuestRtc::Read(std::uint64_t cycleValue) const
{
    const std::int64_t seconds = LocalSeconds(cycleValue);
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a correction: -1 second gives day
    // 0 and second -1, which becomes day -1 and second 86399.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }

    // Days since 1970-01-01 to a proleptic Gregorian date, in 400-year eras of March-based years.
    const std::int64_t z = days + 719468;
    // Subtracting 146096 makes the division round down for negative day numbers, which keeps
    // dayOfEra within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    // Takes out the leap days before dividing by 365. For 1970-01-01, dayOfEra is 135080 in era 4,
    // which gives year 369 of the era and day 306 of a year that starts in March.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February close a March-based year, so they belong to the next calendar year: 369
    // + 1600 + 1 = 1970.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    // Adds 6 for each ten so that the tens digit moves to the upper nibble: 59 + 5 * 6 = 89, which
    // is 0x59.
    auto bcd = [](std::int64_t value) { return static_cast<std::uint64_t>(value + (value / 10) * 6); };
    const std::int64_t yearInCentury = ((year % 100) + 100) % 100;
    return bcd(secondOfDay % 60) << 8 | bcd((secondOfDay / 60) % 60) << 16 | bcd(secondOfDay / 3600) << 24
           | bcd(day) << 40 | bcd(month) << 48 | bcd(yearInCentury) << 56;
}

} // namespace jxo::guest_time
