/*
 * Checks EeTimers, four counters that wrap at 65536, count a divided bus clock or HBlank starts,
 * can be gated by a blanking signal, and raise compare and overflow interrupts. The earlier tests
 * pin down cycle numbers worked out by hand, often by setting timer fields directly. The last two
 * use ReferenceTimers, a slow model that ticks one count at a time. The random test applies the
 * same operation to both models, then compares outcome, state and next deadline. Time may not run
 * backwards, and a raised interrupt stays in pendingIrq until the caller zeroes it; until then no
 * call may move past that cycle.
 */
#include "runtime/time/ps2_ee_timers.h"

#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "guest_time_expect.h"

using namespace jxo::guest_time;
using Edge = EeTimers::Edge;
using Register = EeTimers::Register;

namespace {

// The clock choice sits in the lowest two bits, so the value needs no shift. In the reference
// model 0, 1 and 2 tick every 2, 32 and 512 cycles, and 3 ticks on HBlank starts instead.
constexpr std::uint16_t CLKS(std::uint16_t v) { return v; }
// Ties the counter to a blanking signal. With GATS clear that signal is HBlank, with GATS set it
// is VBlank.
constexpr std::uint16_t GATE = 1 << 2;
constexpr std::uint16_t GATS = 1 << 3;
// Expects 0 to 3; a 4 would spill into ZRET (4 << 4 is 1 << 6). In the reference model 0 holds the
// counter while the signal is high, 1 zeroes it on the rising edge, 2 on the falling edge and 3 on
// both.
constexpr std::uint16_t GATM(std::uint16_t v) { return static_cast<std::uint16_t>(v << 4); }
constexpr std::uint16_t ZRET = 1 << 6;
constexpr std::uint16_t CUE = 1 << 7;
constexpr std::uint16_t CMPE = 1 << 8;
constexpr std::uint16_t OVFE = 1 << 9;
// EQUF and OVFF are latches: while one is set its interrupt cannot be raised again, and writing a
// 1 to the bit clears it.
constexpr std::uint16_t EQUF = 1 << 10;
constexpr std::uint16_t OVFF = 1 << 11;

// Sets the fields directly rather than through write_at, so pastCompare, the count and the cycle
// keep their defaults and tests can set up states of their own on top.
EeTimers withTimer0(std::uint16_t mode, std::uint16_t comp)
{
    EeTimers timers;
    timers.timers[0].mode = mode;
    timers.timers[0].comp = comp;
    return timers;
}

// A brute-force model of the four timers: every tick is one increment followed by the compare
// and overflow checks, and a deadline is found by ticking a copy until something is raised.
class ReferenceTimers {
public:
    // The defaults must agree with those of a fresh EeTimers, because the random test starts both
    // models from their defaults and compares every field after each step. The field order matters
    // too: one test fills this struct by position.
    struct Timer {
        // Wider than 16 bits because a gate edge can leave the counter at 65536, counted but not
        // yet wrapped.
        std::uint32_t count = 0;
        std::uint16_t mode = 0;
        std::uint16_t comp = 0xFFFF;
        std::uint16_t hold = 0;
        // Set once the compare has been taken in the current wrap, so that the counts above comp
        // do not raise it again. Wrapping clears it, and with zero return a taken compare never
        // sets it.
        bool pastCompare = false;
    };

    std::array<Timer, 4> t{};
    // Ticks up to and including this cycle have been counted; the next one counted lies strictly
    // after it.
    std::uint64_t cycle = 0;
    std::uint32_t pending = 0;
    bool hblank = false;
    bool vblank = false;

    static unsigned clks(const Timer& x) { return x.mode & 3; }
    static unsigned gatm(const Timer& x) { return (x.mode >> 4) & 3; }
    static bool bit(const Timer& x, std::uint16_t b) { return (x.mode & b) != 0; }
    // Log2 of the cycles per tick: 1, 5 and 9 give 2, 32 and 512. Clock 3 also lands on 9, but the
    // callers first rule it out with timeCounted.
    static unsigned shift(const Timer& x) { return clks(x) == 0 ? 1 : clks(x) == 1 ? 5 : 9; }
    // Timer 0 gives 0x200, timer 1 gives 0x400, and so on up to 0x1000 for timer 3. Compare and
    // overflow share the bit, so only the mode flags tell them apart.
    static std::uint32_t irq(int n) { return 1u << (9 + n); }

    // The gate decides from the current level, so during an edge the answer still reflects the
    // time before it until the level is updated. The HBlank clock never counts under an HBlank
    // gate, whatever the gate mode.
    bool counting(const Timer& x) const
    {
        if (!bit(x, CUE)) {
            return false;
        }
        if (!bit(x, GATE)) {
            return true;
        }
        if (!bit(x, GATS)) {
            return clks(x) != 3 && !(gatm(x) == 0 && hblank);
        }
        return !(gatm(x) == 0 && vblank);
    }
    // The timers whose ticks follow from the cycle number alone. HBlank-clocked ones are left out
    // and move only in edge().
    bool timeCounted(const Timer& x) const { return counting(x) && clks(x) != 3; }

    // Raises only if the interrupt is armed and its flag is still clear, and sets the flag in the
    // same step. Clearing the pending bit alone therefore does not let the compare raise again.
    static void raiseCompare(Timer& x, int n, std::uint32_t& pendingBits)
    {
        if (bit(x, CMPE) && !bit(x, EQUF)) {
            x.mode |= EQUF;
            pendingBits |= irq(n);
        }
    }
    static void raiseOverflow(Timer& x, int n, std::uint32_t& pendingBits)
    {
        if (bit(x, OVFE) && !bit(x, OVFF)) {
            x.mode |= OVFF;
            pendingBits |= irq(n);
        }
    }

    // The wrap is handled before the compare and clears pastCompare, so one tick can do both: with
    // comp 0, the tick from 65535 raises the overflow, brings the count to 0 and then meets the
    // compare.
    static void tick(Timer& x, int n, std::uint32_t& pendingBits)
    {
        x.count += 1;
        if (x.count >= 65536) {
            raiseOverflow(x, n, pendingBits);
            x.count -= 65536;
            x.pastCompare = false;
        }
        if (!x.pastCompare && x.count >= x.comp) {
            raiseCompare(x, n, pendingBits);
            // At comp 100 the hundredth tick leaves the count at 0. With comp 0 nothing is
            // subtracted and pastCompare stays false, so the compare is met again on the next
            // tick.
            if (bit(x, ZRET)) {
                x.count -= x.comp;
            } else {
                x.pastCompare = true;
            }
        }
    }

    // The checks of tick() without the increment, for a counter that a gate edge moved without
    // checking. After a wrap it goes on to the compare, since the count that remains may already
    // be at or past comp. It takes one compare at most: count 5 with comp 2 and zero return
    // becomes 3 and stays there until the next call.
    static void settleOne(Timer& x, int n, std::uint32_t& pendingBits)
    {
        if (x.count > 65535) {
            raiseOverflow(x, n, pendingBits);
            x.count -= 65536;
            x.pastCompare = false;
        } else if (x.pastCompare) {
            return;
        }
        if (x.count >= x.comp) {
            raiseCompare(x, n, pendingBits);
            if (bit(x, ZRET)) {
                x.count -= x.comp;
            } else {
                x.pastCompare = true;
            }
        }
    }

    // Held or stopped timers are skipped on purpose. A counter that a gate has just frozen at its
    // compare value or wrap stays unchecked until it counts again.
    void settle()
    {
        for (int n = 0; n < 4; ++n) {
            if (timeCounted(t[n])) {
                settleOne(t[n], n, pending);
            }
        }
    }

    // Any raise comes within two wraps of the counter.
    static constexpr std::uint64_t kReach = 2 * 65536 + 2;

    // The first cycle at which an advance raises something. An advance to a cycle j ticks ahead
    // runs j ticks on the counter as it stands (settled or not) and then settles, so each timer
    // is ticked one at a time from its present state, and after each tick count a copy is settled.
    std::optional<std::uint64_t> deadline() const
    {
        // An uncollected interrupt makes the current cycle the deadline, which refuses any advance
        // beyond it but still allows calls at this same cycle.
        if (pending != 0) {
            return cycle;
        }
        std::optional<std::uint64_t> best;
        for (int n = 0; n < 4; ++n) {
            if (!timeCounted(t[n])) {
                continue;
            }
            // Ticks run on copies, so asking for the deadline changes neither the timers nor the
            // pending bits.
            Timer x = t[n];
            std::uint32_t raised = 0;
            for (std::uint64_t j = 0; j <= kReach; ++j) {
                if (j > 0) {
                    tick(x, n, raised);
                }
                // Only a throwaway copy is settled; x itself must stay unsettled. Settling x
                // between ticks would model many short advances instead of one long one, and the
                // two can differ: a held count of 65535 with comp 65535 and unarmed zero return
                // overflows on the next tick, but settling first takes it back to 0.
                Timer settled = x;
                settleOne(settled, n, raised);
                if (raised != 0) {
                    // Ticks fall on multiples of the period, not at offsets from the current
                    // cycle. From cycle 45 with shift 5, the first tick is at (1 + 1) << 5 = 64.
                    // With no tick needed, settling alone raises and the answer is the current
                    // cycle.
                    const std::uint64_t at = j == 0 ? cycle : ((cycle >> shift(x)) + j) << shift(x);
                    if (!best || at < *best) {
                        best = at;
                    }
                    break;
                }
            }
        }
        return best;
    }

    // A counting timer that the next advance would change without a tick: left at its wrap, or
    // at or past its compare value with no compare taken in this wrap.
    bool unsettled() const
    {
        for (const Timer& x : t) {
            // Compare value 0 is left out because every count is at or past it. With zero return
            // pastCompare would never become true, and such a timer would be reported as unsettled
            // forever.
            if (timeCounted(x) && x.comp != 0 && (x.count > 65535 || (!x.pastCompare && x.count >= x.comp))) {
                return true;
            }
        }
        return false;
    }

    // The brute-force deadline is costly; the driver computes it once per step.
    std::optional<std::uint64_t> knownDeadline;

    // Throws the way the model under test must; nothing changes before the checks pass.
    void check(std::uint64_t target) const
    {
        if (target < cycle) {
            throw std::invalid_argument("backwards");
        }
        // Reaching the deadline is allowed, as that is where the interrupt is raised; only a
        // target beyond it is refused.
        if (const auto d = knownDeadline; d && *d < target) {
            throw std::logic_error("deadline");
        }
    }

    // Runs the ticks after the current cycle up to and including the target. The edge number is 0
    // and 1 for HBlank start and end, 2 and 3 for VBlank start and end, and -1 for a plain
    // advance. Levels are not touched here, so the whole stretch counts under the gate as it was
    // before the edge.
    void ticksUpTo(std::uint64_t target, bool edgeActive, int edge)
    {
        const bool rising = edge == 0 || edge == 2;
        const bool vblankEdge = edge >= 2;
        for (int n = 0; n < 4; ++n) {
            Timer& x = t[n];
            if (!timeCounted(x)) {
                continue;
            }
            const std::uint64_t period = std::uint64_t{1} << shift(x);
            const bool gated = bit(x, GATE) && bit(x, GATS) == vblankEdge;
            // Whether this edge does something to the gated counter: a rising edge starts the hold
            // of mode 0 or zeroes in modes 1 and 3, a falling edge zeroes in modes 2 and 3.
            const bool acts = rising ? gatm(x) != 2 : gatm(x) >= 2;
            // Starts at the first multiple of the period strictly after the current cycle, since a
            // tick on that cycle was counted earlier. From 40 with a period of 32 that is 64.
            for (std::uint64_t at = (cycle / period + 1) * period; at <= target; at += period) {
                if (edge >= 0 && edgeActive && gated && acts && at == target) {
                    // Checking here would raise an interrupt from a count that the edge is about
                    // to zero. For a hold, it leaves the count at its compare value or at 65536,
                    // which is how a counter becomes unsettled.
                    x.count += 1; // counted before the edge, checked after it
                } else {
                    tick(x, n, pending);
                }
            }
        }
        cycle = target;
    }

    // Settles even when the target is the current cycle, so a call that covers no ticks can still
    // raise an interrupt from an unsettled counter.
    void advance(std::uint64_t target)
    {
        check(target);
        ticksUpTo(target, false, -1);
        settle();
    }

    // The order is fixed: ticks under the old level, the HBlank count, the resets, the new level,
    // then settling. Because settling sees the new level, a rising edge leaves a freshly held
    // counter unchecked, while a falling edge checks one that it releases.
    void edge(std::uint64_t target, int e, bool active)
    {
        check(target);
        const bool rising = e == 0 || e == 2;
        const bool vblankEdge = e >= 2;
        ticksUpTo(target, active, e);
        // An inactive edge still runs the ticks and changes the level, but it neither clocks the
        // HBlank counters nor zeroes gated ones.
        if (active) {
            if (e == 0) {
                for (int n = 0; n < 4; ++n) {
                    Timer& x = t[n];
                    if (clks(x) == 3 && bit(x, CUE) && (!bit(x, GATE) || (bit(x, GATS) && (gatm(x) != 0 || !vblank)))) {
                        tick(x, n, pending);
                    }
                }
            }
            // Neither CUE nor the clock choice is looked at, so a stopped timer is zeroed too.
            // Clearing pastCompare lets the compare be met again on the way up.
            for (Timer& x : t) {
                if (bit(x, GATE) && bit(x, GATS) == vblankEdge
                    && (rising ? (gatm(x) == 1 || gatm(x) == 3) : (gatm(x) == 2 || gatm(x) == 3))) {
                    x.count = 0;
                    x.pastCompare = false;
                }
            }
        }
        (vblankEdge ? vblank : hblank) = rising;
        settle();
    }

    // Time is brought up to the target first, so ticks before the write count under the old
    // register values. If the advance is refused, the register is not written.
    void write(std::uint64_t target, int n, Register reg, std::uint32_t value)
    {
        advance(target);
        Timer& x = t[n];
        const auto v = static_cast<std::uint16_t>(value);
        switch (reg) {
        case Register::Count:
            x.count = v;
            // A count written at or past comp is taken as already compared, so the write itself
            // raises nothing. Writing comp applies the same rule to the present count.
            x.pastCompare = x.count >= x.comp;
            break;
        // The low ten bits are replaced, while the two flags survive unless the value has a 1
        // there. With both flags set, writing 0x880 keeps EQUF, clears OVFF and leaves 0x480.
        // pastCompare is not touched, so a new mode can arm or release an unsettled counter.
        case Register::Mode: x.mode = static_cast<std::uint16_t>((v & 0x3FF) | (x.mode & 0xC00 & ~v)); break;
        case Register::Comp:
            x.comp = v;
            x.pastCompare = x.count >= x.comp;
            break;
        case Register::Hold: x.hold = v; break;
        }
    }
};

// Compares the raw fields, including counts of 65536 and pastCompare, so a difference shows at the
// step that causes it rather than when it later reaches an interrupt.
void expectSame(const EeTimers& model, const ReferenceTimers& reference)
{
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(testing::Message() << "T" << n);
        EXPECT_EQ(model.timers[n].count, reference.t[n].count);
        EXPECT_EQ(model.timers[n].mode, reference.t[n].mode);
        EXPECT_EQ(model.timers[n].comp, reference.t[n].comp);
        EXPECT_EQ(model.timers[n].hold, reference.t[n].hold);
        EXPECT_EQ(model.timers[n].pastCompare, reference.t[n].pastCompare);
    }
    EXPECT_EQ(model.cycle, reference.cycle);
    EXPECT_EQ(model.pendingIrq, reference.pending);
    EXPECT_EQ(model.hblankLevel, reference.hblank);
    EXPECT_EQ(model.vblankLevel, reference.vblank);
}

enum class Outcome { Done, Backwards, Deadline, Other };

// Turns exceptions into values so that both models' refusals can be compared. invalid_argument
// derives from logic_error and must be caught first, or a backwards move would be reported as
// Deadline. Other logic errors, such as out_of_range, also come out as Deadline.
template <class F>
Outcome outcomeOf(F&& f)
{
    try {
        f();
        return Outcome::Done;
    } catch (const std::invalid_argument&) {
        return Outcome::Backwards;
    } catch (const std::logic_error&) {
        return Outcome::Deadline;
    } catch (...) {
        return Outcome::Other;
    }
}

} // namespace

TEST(EeTimers, CompareInterruptFromTheBusClock)
{
    EeTimers timers = withTimer0(CLKS(0) | CUE | CMPE, 100);
    // 100 ticks of 2 cycles each; at cycle 199 only 99 of them have passed.
    EXPECT_EQ(timers.next_irq_deadline(), 200u);
    timers.advance_to(199);
    EXPECT_EQ(timers.timers[0].count, 99u);
    EXPECT_EQ(timers.timers[0].mode & EQUF, 0);
    EXPECT_EQ(timers.pendingIrq, 0u);

    timers.advance_to(200);
    EXPECT_NE(timers.timers[0].mode & EQUF, 0);
    EXPECT_EQ(timers.timers[0].count, 100u);
    EXPECT_TRUE(timers.timers[0].pastCompare);
    EXPECT_EQ(timers.pendingIrq, 0x200u);
    EXPECT_EQ(timers.next_irq_deadline(), 200u);
    // Uncollected, the interrupt blocks every advance past it and leaves the timers untouched.
    EXPECT_THROW_MESSAGE(timers.advance_to(201), std::logic_error,
                         "EE timer IRQ deadline must be serviced before advancing");
    EXPECT_EQ(timers.cycle, 200u);
    EXPECT_THROW_MESSAGE(timers.advance_to(150), std::invalid_argument, "EE cycle moved backwards");

    timers.pendingIrq = 0;
    EXPECT_EQ(timers.next_irq_deadline(), std::nullopt); // EQUF still set: compare disarmed
    timers.advance_to(1'000'000);
    // The disarmed counter runs on freely: 500,000 ticks are seven full wraps plus 41,248.
    EXPECT_EQ(timers.timers[0].count, 500'000u % 65536);
}

TEST(EeTimers, ZeroReturnRestartsTheCountAtCompare)
{
    EeTimers timers = withTimer0(CLKS(0) | CUE | CMPE | ZRET, 100);
    timers.advance_to(200);
    EXPECT_EQ(timers.timers[0].count, 0u);
    EXPECT_FALSE(timers.timers[0].pastCompare);
    EXPECT_EQ(timers.pendingIrq, 0x200u);
    timers.pendingIrq = 0;
    // Written at the current cycle so that no tick is lost. The 1 in EQUF clears the flag and arms
    // the compare again, and the next 100 ticks from 0 end at cycle 400.
    timers.write_at(200, 0, Register::Mode, CLKS(0) | CUE | CMPE | ZRET | EQUF);
    EXPECT_EQ(timers.timers[0].mode & EQUF, 0);
    EXPECT_EQ(timers.next_irq_deadline(), 400u);
}

TEST(EeTimers, DeadlineTable)
{
    // Each deadline is a tick count times the cycles per tick. From 65000, with the compare behind
    // it, the wrap is 536 ticks away, or cycle 1072. From 20 past a compare of 10, the counter
    // must first wrap: 65516 ticks to 0 and 10 more, times 32. Zero return at 10 keeps the count
    // from ever reaching the wrap, unless it starts beyond the compare with pastCompare set.
    const struct {
        const char* name;
        std::uint16_t mode;
        std::uint16_t comp;
        std::uint32_t count;
        bool pastCompare;
        std::uint64_t cycle;
        std::optional<std::uint64_t> deadline;
    } cases[] = {
        {"overflow, bus/256", CLKS(2) | CUE | OVFE, 0xFFFF, 0, false, 0, 65536ull * 512},
        {"overflow before compare", CLKS(0) | CUE | OVFE | CMPE, 0xFFFF, 65000, true, 0, 536ull * 2},
        {"compare after the wrap", CLKS(1) | CUE | CMPE, 10, 20, true, 0, (65536ull - 20 + 10) * 32},
        {"counts from a mid-tick cycle", CLKS(1) | CUE | CMPE, 10, 9, false, 40, 64},
        {"zero return never overflows", CLKS(0) | CUE | OVFE | ZRET, 10, 0, false, 0, std::nullopt},
        {"zero return past compare does", CLKS(0) | CUE | OVFE | ZRET, 10, 20, true, 0, (65536ull - 20) * 2},
        {"stopped counter", CLKS(0) | CMPE, 10, 0, false, 0, std::nullopt},
        {"HBlank clock has no time deadline", CLKS(3) | CUE | CMPE | OVFE, 1, 0, false, 0, std::nullopt},
        {"flags already raised", CLKS(0) | CUE | CMPE | OVFE | EQUF | OVFF, 10, 0, false, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EeTimers timers = withTimer0(c.mode, c.comp);
        timers.timers[0].count = c.count;
        timers.timers[0].pastCompare = c.pastCompare;
        timers.cycle = c.cycle;
        EXPECT_EQ(timers.next_irq_deadline(), c.deadline);
        if (c.deadline) {
            // One cycle before the deadline must stay quiet and the deadline itself must raise,
            // which shows the value to be neither early nor late.
            timers.advance_to(*c.deadline - 1);
            EXPECT_EQ(timers.pendingIrq, 0u);
            timers.advance_to(*c.deadline);
            EXPECT_EQ(timers.pendingIrq, 0x200u);
        }
    }
}

TEST(EeTimers, WholePeriodsFromAZeroCounterAreConsumedAtOnce)
{
    EeTimers timers = withTimer0(CLKS(0) | CUE | ZRET, 1'000);
    timers.advance_to(2'000'000); // 1,000,000 ticks
    EXPECT_EQ(timers.timers[0].count, 0u);
    EXPECT_EQ(timers.timers[0].mode & (EQUF | OVFF), 0);
    EXPECT_EQ(timers.pendingIrq, 0u);

    EeTimers armed = withTimer0(CLKS(0) | CUE | ZRET | CMPE, 1'000);
    // The first compare is due at cycle 2,000, so the long advance is refused as a whole and the
    // cycle stays at 0.
    EXPECT_THROW(armed.advance_to(2'000'000), std::logic_error);
    EXPECT_EQ(armed.cycle, 0u);
    armed.advance_to(2'000);
    EXPECT_EQ(armed.pendingIrq, 0x200u);
    armed.pendingIrq = 0;
    armed.advance_to(2'000'000); // EQUF stays set, so nothing further is due
    EXPECT_EQ(armed.timers[0].count, 0u);

    // Billions of ticks cost no more than a few.
    EeTimers wrapping = withTimer0(CLKS(0) | CUE | OVFE | OVFF | CMPE | EQUF, 7);
    wrapping.advance_to(std::uint64_t{1} << 50);
    EXPECT_EQ(wrapping.timers[0].count, ((std::uint64_t{1} << 49) % 65536));
}

TEST(EeTimers, HBlankClockCountsHBlankStarts)
{
    EeTimers timers;
    timers.timers[1].mode = CLKS(3) | CUE | CMPE;
    timers.timers[1].comp = 3;
    std::uint64_t at = 0;
    for (std::uint32_t line = 1; line <= 3; ++line) {
        // HBlank starts come from the caller, so no cycle can be named in advance even with the
        // compare armed.
        EXPECT_EQ(timers.next_irq_deadline(), std::nullopt);
        timers.apply_edge(at += 100, Edge::HBlankStart, true);
        EXPECT_EQ(timers.timers[1].count, line);
        EXPECT_EQ(timers.pendingIrq, line == 3 ? 0x400u : 0u);
        // Without this the third round would leave the interrupt pending, and the HBlank end 100
        // cycles later would be refused.
        timers.pendingIrq = 0;
        timers.apply_edge(at += 100, Edge::HBlankEnd, true);
        EXPECT_EQ(timers.timers[1].count, line);
    }
    timers.apply_edge(at += 100, Edge::HBlankStart, false); // inactive: level only
    EXPECT_EQ(timers.timers[1].count, 3u);
    EXPECT_TRUE(timers.hblankLevel);
    timers.advance_to(at + 1'000'000);
    EXPECT_EQ(timers.timers[1].count, 3u);
}

TEST(EeTimers, VBlankGate)
{
    // GATM 1 zeroes the counter at each VBlank start; GATM 0 holds it while VBlank is high.
    EeTimers timers;
    timers.timers[0].mode = CLKS(0) | CUE | GATE | GATS | GATM(1);
    timers.timers[2].mode = CLKS(0) | CUE | GATE | GATS | GATM(0);
    // Bus ticks fall on even cycles, so the odd cycle numbers keep the edges clear of any tick.
    // 500 ticks fit before 1,001, and the 2,000 up to 5,001 reach only the timer that is not held.
    timers.apply_edge(1'001, Edge::VBlankStart, true);
    EXPECT_EQ(timers.timers[0].count, 0u);
    EXPECT_EQ(timers.timers[2].count, 500u);
    timers.advance_to(5'001);
    EXPECT_EQ(timers.timers[0].count, 2'000u);
    EXPECT_EQ(timers.timers[2].count, 500u);
    timers.apply_edge(6'001, Edge::VBlankEnd, true);
    // The 1,000 ticks since VBlank ended take the held timer from 500 to 1,500, while the other
    // gains 1,000 on top of 2,500.
    timers.advance_to(8'001);
    EXPECT_EQ(timers.timers[0].count, 3'500u);
    EXPECT_EQ(timers.timers[2].count, 1'500u);
    timers.apply_edge(9'001, Edge::VBlankStart, true);
    EXPECT_EQ(timers.timers[0].count, 0u);
    EXPECT_EQ(timers.timers[2].count, 2'000u);
}

TEST(EeTimers, TheTickOnAGateEdgeCountsBeforeTheEdge)
{
    // HBlank gate, reset on the rising edge: the tick at the edge itself must not raise compare,
    // because the reset wins. Without the gate the same tick does.
    EeTimers gated = withTimer0(CLKS(0) | CUE | CMPE | GATE | GATM(1), 50);
    EeTimers plain = withTimer0(CLKS(0) | CUE | CMPE, 50);
    gated.apply_edge(100, Edge::HBlankStart, true);
    plain.apply_edge(100, Edge::HBlankStart, true);
    EXPECT_EQ(gated.timers[0].count, 0u);
    EXPECT_EQ(gated.pendingIrq, 0u);
    EXPECT_EQ(plain.timers[0].count, 50u);
    EXPECT_EQ(plain.pendingIrq, 0x200u);

    // Count while low: the tick at the rising edge is counted, and then the counter holds.
    EeTimers holding = withTimer0(CLKS(1) | CUE | GATE | GATM(0), 0xFFFF);
    // Cycle 320 is the tenth tick of the 32-cycle clock and also the edge.
    holding.apply_edge(320, Edge::HBlankStart, true);
    EXPECT_EQ(holding.timers[0].count, 10u);
    holding.advance_to(3'200);
    EXPECT_EQ(holding.timers[0].count, 10u);
}

TEST(EeTimers, ACounterLeftAtItsWrapByAGateEdgeRaisesAtTheNextAdvance)
{
    // The tick on a count-while-low gate's rising edge takes the counter to its wrap, and the
    // gate then holds it there unchecked. Ungated again by a mode write between ticks, it must
    // raise the overflow at once instead of naming a deadline behind the current cycle, which
    // would refuse every later advance.
    EeTimers timers = withTimer0(CLKS(0) | CUE | OVFE | GATE | GATM(0), 0xFFFF);
    timers.timers[0].count = 65535;
    timers.timers[0].pastCompare = true;
    timers.apply_edge(2, Edge::HBlankStart, true);
    EXPECT_EQ(timers.timers[0].count, 65536u);
    EXPECT_EQ(timers.pendingIrq, 0u);
    EXPECT_EQ(timers.next_irq_deadline(), std::nullopt); // held by the gate

    timers.write_at(3, 0, Register::Mode, CLKS(0) | CUE | OVFE);
    EXPECT_EQ(timers.next_irq_deadline(), 3u);
    timers.advance_to(3);
    EXPECT_EQ(timers.pendingIrq, 0x200u);
    EXPECT_EQ(timers.timers[0].count, 0u);
    timers.pendingIrq = 0;
    timers.advance_to(1'000);
    // The tick at cycle 2 went into the wrap, so the ticks from 4 to 1,000 remain, which are 499.
    EXPECT_EQ(timers.timers[0].count, 500u - 1);
}

TEST(EeTimers, ACounterHeldAtItsCompareValueByAGateEdgeRaisesWhenTheFirstAdvanceDoes)
{
    // The tick on a count-while-low gate's rising edge takes the counter to its compare value and
    // the gate holds it there unchecked; a mode write then lets it count again. The deadline is
    // the first cycle whose advance (ticks on the held counter, then settling) raises.
    const struct {
        const char* name;
        std::uint16_t comp;
        std::uint16_t armed;
        std::uint64_t countAt;
        std::uint64_t edgeAt;
        std::uint64_t ungateAt;
        std::uint64_t deadline;
        std::uint16_t flag;
    } cases[] = {
        // Settling alone raises the compare, so an advance to the write's own cycle does.
        {"compare armed", 10, CMPE, 18, 20, 25, 25, EQUF},
        // Without an armed compare, zero return would take the held counter back to 0, but the
        // next tick comes first and wraps it.
        {"overflow armed, zero return", 0xFFFF, ZRET | OVFE, 98, 100, 101, 102, OVFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EeTimers timers;
        timers.write_at(0, 0, Register::Comp, c.comp);
        timers.write_at(c.countAt, 0, Register::Count, c.comp - 1u);
        timers.write_at(c.countAt, 0, Register::Mode, CLKS(0) | CUE | GATE | GATM(0) | c.armed);
        timers.apply_edge(c.edgeAt, Edge::HBlankStart, true);
        EXPECT_EQ(timers.timers[0].count, c.comp);
        EXPECT_EQ(timers.next_irq_deadline(), std::nullopt); // held by the gate
        timers.write_at(c.ungateAt, 0, Register::Mode, CLKS(0) | CUE | c.armed);

        EXPECT_EQ(timers.next_irq_deadline(), c.deadline);
        if (c.deadline > c.ungateAt) {
            // A copy is needed because the short advance changes the outcome. In the zero return
            // case, stopping at 101 settles the count from 65535 back to 0, and the overflow due
            // at 102 would no longer come.
            EeTimers early = timers;
            early.advance_to(c.deadline - 1);
            EXPECT_EQ(early.pendingIrq, 0u);
        }
        EXPECT_THROW_MESSAGE(EeTimers(timers).advance_to(c.deadline + 2), std::logic_error,
                             "EE timer IRQ deadline must be serviced before advancing");
        // Goes straight from the ungating write to the deadline. In the second case the tick at
        // 102 wraps 65535 before any settling can return it to 0.
        timers.advance_to(c.deadline);
        EXPECT_EQ(timers.pendingIrq, 0x200u);
        EXPECT_EQ(timers.timers[0].mode & (EQUF | OVFF), c.flag);
    }
}

TEST(EeTimers, RegisterAccess)
{
    EeTimers timers;
    timers.write_at(10, 1, Register::Hold, 0x1234);
    EXPECT_EQ(timers.read_at(10, 1, Register::Hold), 0x1234u);
    timers.write_at(10, 0, Register::Comp, 0x10);
    timers.write_at(10, 0, Register::Count, 0x20);
    EXPECT_TRUE(timers.timers[0].pastCompare);
    timers.write_at(10, 0, Register::Comp, 0x30);
    EXPECT_FALSE(timers.timers[0].pastCompare);

    // Flags clear where a 1 is written; bits 12 to 15 never stick.
    timers.timers[3].mode = EQUF | OVFF;
    // Clears OVFF, keeps EQUF because its bit is written as 0, sets CUE and drops the top four
    // bits.
    timers.write_at(10, 3, Register::Mode, 0xF000 | OVFF | CUE);
    EXPECT_EQ(timers.timers[3].mode, EQUF | CUE);
    timers.write_at(10, 3, Register::Mode, 0x0C00);
    EXPECT_EQ(timers.timers[3].mode, 0);

    // Set directly to stand for a counter past its wrap. The timer is stopped, so nothing settles
    // it, and the read gives the count modulo 65536.
    timers.timers[2].count = 65536 + 7;
    EXPECT_EQ(timers.read_at(10, 2, Register::Count), 7u);

    EXPECT_THROW_MESSAGE(timers.read_at(10, 2, Register::Hold), std::out_of_range, "EE HOLD is mapped only for T0/T1");
    EXPECT_THROW_MESSAGE(timers.read_at(10, 3, Register::Hold), std::out_of_range, "EE HOLD is mapped only for T0/T1");
    // The four registers are 0 to 3, so a cast is the only way to ask for a fifth.
    EXPECT_THROW_MESSAGE(timers.read_at(10, 0, static_cast<Register>(4)), std::invalid_argument, "EE timer register");
    EXPECT_THROW_MESSAGE(timers.read_at(10, 4, Register::Count), std::out_of_range, "EE timer index");
    EXPECT_THROW_MESSAGE(timers.read_at(9, 0, Register::Count), std::invalid_argument, "EE cycle moved backwards");
}

// Checks on the model itself that its deadline is exact: nothing is raised before it, the
// deadline's own cycle raises, and without a deadline a long advance raises nothing.
void expectExactDeadline(const EeTimers& model)
{
    if (model.pendingIrq != 0) {
        EXPECT_EQ(model.next_irq_deadline(), model.cycle);
        return;
    }
    const std::optional<std::uint64_t> deadline = model.next_irq_deadline();
    if (!deadline) {
        EeTimers far = model;
        // Three full wraps at 512 cycles per tick, about 100 million cycles, enough for even the
        // slowest bus clock to pass its compare and its wrap.
        far.advance_to(model.cycle + ((3 * 65536ull) << 9));
        EXPECT_EQ(far.pendingIrq, 0u);
        return;
    }
    ASSERT_GE(*deadline, model.cycle);
    if (*deadline > model.cycle) {
        EeTimers now = model;
        // With the deadline still ahead, settling at the current cycle must not raise anything.
        now.advance_to(model.cycle);
        EXPECT_EQ(now.pendingIrq, 0u);
        EeTimers before = model;
        before.advance_to(*deadline - 1);
        EXPECT_EQ(before.pendingIrq, 0u);
    }
    EeTimers at = model;
    at.advance_to(*deadline);
    EXPECT_NE(at.pendingIrq, 0u);
}

TEST(EeTimers, DeadlineIsTheFirstRaisingCycleFromAnyCounterState)
{
    // Every combination of armed flags and zero return over counters around their compare value
    // and their wrap, settled or not, against the tick-by-tick model.
    const std::uint16_t comps[] = {0, 1, 2, 100, 65534, 65535};
    for (unsigned flags = 0; flags < 8; ++flags) {
        const std::uint16_t mode =
            CLKS(1) | CUE | ((flags & 1) ? ZRET : 0) | ((flags & 2) ? CMPE : 0) | ((flags & 4) ? OVFE : 0);
        for (const std::uint16_t comp : comps) {
            // For comp 2 the entry 2 * comp + 1 is 5, which zero return takes to 3, still past the
            // compare after one settling.
            const std::uint32_t counts[] = {0, 1, comp - 1u, comp, comp + 1u, 2u * comp + 1, 65534, 65535, 65536};
            for (const std::uint32_t count : counts) {
                // Drops the entries that make no sense for a given comp: 0 - 1u becomes the
                // largest 32-bit value, and twice 65534 lies beyond the wrap.
                if (count > 65536) {
                    continue;
                }
                for (const bool pastCompare : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "mode " << std::hex << mode << std::dec << " comp " << comp
                                                    << " count " << count << " past " << pastCompare);
                    EeTimers model = withTimer0(mode, comp);
                    model.timers[0].count = count;
                    model.timers[0].pastCompare = pastCompare;
                    // On the 32-cycle clock the last tick was at 32 and the next is at 64.
                    model.cycle = 45; // between two ticks
                    ReferenceTimers reference;
                    reference.t[0] = {count, mode, comp, 0, pastCompare};
                    reference.cycle = model.cycle;
                    ASSERT_EQ(model.next_irq_deadline(), reference.deadline());
                    expectExactDeadline(model);
                }
            }
        }
    }
}

TEST(EeTimers, MatchesABruteForceModelOverRandomisedUse)
{
    constexpr int kSeeds = 6;
    constexpr int kSteps = 2'500;
    std::uint64_t refusals = 0;
    std::uint64_t raised = 0;
    std::uint64_t unsettledStates = 0;

    // An operation for both models. The default is a collect at cycle 0, which the script uses as
    // a harmless filler. The script also fills the fields by position, so their order matters.
    struct Op {
        enum Kind { Advance, ApplyEdge, Write, Read, Collect } kind = Collect;
        std::uint64_t target = 0;
        int edge = 0;
        bool active = true;
        int n = 0;
        Register reg = Register::Count;
        std::uint32_t value = 0;
    };

    for (int seed = 1; seed <= kSeeds; ++seed) {
        // Seeded from the loop counter, so the seed and step named in a failure lead back to the
        // same sequence in the same build.
        std::mt19937_64 random(seed);
        auto chance = [&](unsigned percent) { return random() % 100 < percent; };
        auto pick = [&](std::uint64_t n) { return random() % n; };

        EeTimers model;
        ReferenceTimers reference;
        // Needed before the first step, because both the target choice and the reference model's
        // refusal check read it.
        reference.knownDeadline = reference.deadline();

        auto randomMode = [&]() -> std::uint32_t {
            std::uint32_t mode = static_cast<std::uint32_t>(pick(4));
            mode |= chance(50) ? GATE : 0;
            mode |= chance(50) ? GATS : 0;
            mode |= static_cast<std::uint32_t>(pick(4)) << 4;
            mode |= chance(50) ? ZRET : 0;
            // Set more often than the other bits, since a stopped counter exercises little.
            mode |= chance(85) ? CUE : 0;
            mode |= chance(60) ? CMPE : 0;
            mode |= chance(50) ? OVFE : 0;
            mode |= chance(50) ? EQUF : 0; // clears the flag
            mode |= chance(50) ? OVFF : 0;
            return mode;
        };
        auto randomValue = [&](Register reg) -> std::uint32_t {
            if (reg == Register::Mode) {
                return randomMode();
            }
            switch (pick(4)) {
            case 0: return static_cast<std::uint32_t>(pick(8)); // includes compare value 0
            case 1: return static_cast<std::uint32_t>(pick(400));
            // Values from 64936 to 65535, so that wraps come soon.
            case 2: return static_cast<std::uint32_t>(65536 - 1 - pick(600));
            default: return static_cast<std::uint32_t>(pick(65536));
            }
        };
        // Targets favour tick boundaries, the deadline itself and its neighbours.
        auto randomTarget = [&]() -> std::uint64_t {
            const std::optional<std::uint64_t> deadline = reference.knownDeadline;
            if (deadline && chance(40)) {
                const std::uint64_t d = *deadline;
                switch (pick(3)) {
                case 0: return d;
                // The guard keeps 0 - 1 from turning into a huge target. If the deadline is the
                // current cycle, this asks for a backwards move, which both models must refuse
                // alike.
                case 1: return d == 0 ? 0 : d - 1;
                // One to three cycles past the deadline, which must be refused.
                default: return d + 1 + pick(3);
                }
            }
            std::uint64_t step = chance(5) ? pick(1 << 22) : chance(30) ? pick(8) : pick(6'000);
            std::uint64_t target = reference.cycle + step;
            if (chance(40)) {
                const std::uint64_t align = std::uint64_t{1} << (chance(50) ? 1 : chance(50) ? 5 : 9);
                // Rounds up to a multiple of 2, 32 or 512, so that edges and writes often land
                // exactly on a tick.
                target = (target + align - 1) / align * align;
            }
            if (chance(2) && reference.cycle > 0) {
                target = reference.cycle - 1;
            }
            return target;
        };
        auto randomOp = [&]() -> Op {
            Op op;
            const unsigned roll = static_cast<unsigned>(pick(100));
            if (roll < 30) {
                op.kind = Op::Advance;
                op.target = randomTarget();
            } else if (roll < 60) {
                op.kind = Op::ApplyEdge;
                op.target = randomTarget();
                op.edge = static_cast<int>(pick(4));
                op.active = chance(85);
            } else if (roll < 80) {
                op.kind = Op::Write;
                op.n = static_cast<int>(pick(4));
                // HOLD, value 3, is left out for timers 2 and 3: EeTimers throws there on a read,
                // while the reference model has no such check.
                op.reg = static_cast<Register>(op.n < 2 ? pick(4) : pick(3));
                op.value = randomValue(op.reg);
                op.target = chance(70) ? reference.cycle : randomTarget();
            } else if (roll < 92) {
                op.kind = Op::Collect;
            } else {
                op.kind = Op::Read;
                op.n = static_cast<int>(pick(4));
                op.reg = static_cast<Register>(op.n < 2 ? pick(4) : pick(3));
                op.target = reference.cycle + pick(3);
            }
            return op;
        };

        // A scripted run that leaves a counter unsettled: a count-while-low gate whose rising edge
        // falls on a tick that takes the counter to its compare value or its wrap, after which the
        // gate holds it; then, often, a mode write or the falling edge lets it count again. Each
        // entry is built when it runs, from the state reached by then.
        std::deque<std::function<Op()>> script;
        // The entries outlive this call, so its locals are captured by value. What they share with
        // the test, such as the reference model and the random helpers, is captured by reference
        // and read when the entry runs.
        auto scriptUnsettledCounter = [&] {
            const int n = static_cast<int>(pick(4));
            const std::uint16_t clks = static_cast<std::uint16_t>(pick(3));
            const unsigned shift = clks == 0 ? 1 : clks == 1 ? 5 : 9;
            const std::uint16_t comp =
                static_cast<std::uint16_t>(chance(30) ? 0xFFFF : 1 + pick(chance(50) ? 8 : 65535));
            const bool atWrap = chance(35);
            const std::uint32_t count = atWrap ? 0xFFFF : comp - 1u;
            const std::uint16_t armed =
                static_cast<std::uint16_t>((chance(50) ? ZRET : 0) | (chance(60) ? CMPE : 0) | (chance(60) ? OVFE : 0));
            script.push_back([] { return Op{}; }); // collect first, so that nothing pending blocks the edge
            script.push_back([&, n, comp] { return Op{Op::Write, reference.cycle, 0, true, n, Register::Comp, comp}; });
            script.push_back(
                [&, n, count] { return Op{Op::Write, reference.cycle, 0, true, n, Register::Count, count}; });
            // Shared because the signal is chosen when the mode write runs, but the later edge
            // entries must use the same one.
            auto vblankSource = std::make_shared<bool>(false);
            script.push_back([&, n, clks, armed, vblankSource] {
                // The gate must be low for the edge tick to count: pick a low source, else lower HBlank.
                *vblankSource = reference.hblank && !reference.vblank;
                const auto mode = static_cast<std::uint32_t>(clks | CUE | GATE | (*vblankSource ? GATS : 0) | GATM(0)
                                                             | armed | EQUF | OVFF);
                return Op{Op::Write, reference.cycle, 0, true, n, Register::Mode, mode};
            });
            script.push_back([&] {
                // If both signals are high the gate was put on HBlank, so it has to be lowered
                // before it can rise. Otherwise the entry is just another collect.
                if (reference.hblank && reference.vblank) {
                    return Op{Op::ApplyEdge, reference.cycle, static_cast<int>(Edge::HBlankEnd), true};
                }
                return Op{};
            });
            script.push_back([&, shift, vblankSource] {
                const int rising = static_cast<int>(*vblankSource ? Edge::VBlankStart : Edge::HBlankStart);
                // The next tick of this timer's own clock: from cycle 45 with shift 5, that is 64.
                // The edge must fall exactly on it for the tick to be counted unchecked.
                return Op{Op::ApplyEdge, ((reference.cycle >> shift) + 1) << shift, rising, true};
            });
            switch (pick(3)) {
            case 0:
                script.push_back([&, n, clks, armed] {
                    // Either no gate or one with mode 1 to 3, none of which holds the counter, so
                    // it counts again whatever the levels are.
                    const std::uint32_t gate = chance(50) ? GATE | GATM(1 + pick(3)) | (chance(50) ? GATS : 0) : 0;
                    return Op{Op::Write,
                              reference.cycle + pick(3),
                              0,
                              true,
                              n,
                              Register::Mode,
                              static_cast<std::uint32_t>(clks | CUE | armed) | gate};
                });
                break;
            case 1:
                script.push_back([&, vblankSource] {
                    const int falling = static_cast<int>(*vblankSource ? Edge::VBlankEnd : Edge::HBlankEnd);
                    return Op{Op::ApplyEdge, reference.cycle + pick(3), falling, true};
                });
                break;
            default: break; // left held; later random operations move on from there
            }
        };

        for (int step = 0; step < kSteps; ++step) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
            // A new script starts only when the last one has run out, so that two setups do not
            // overwrite each other's timers.
            if (script.empty() && chance(8)) {
                scriptUnsettledCounter();
            }
            Op op;
            if (!script.empty()) {
                op = script.front()();
                script.pop_front();
            } else {
                op = randomOp();
            }

            Outcome expected = Outcome::Done;
            Outcome got = Outcome::Done;
            switch (op.kind) {
            case Op::Advance:
                expected = outcomeOf([&] { reference.advance(op.target); });
                got = outcomeOf([&] { model.advance_to(op.target); });
                break;
            case Op::ApplyEdge:
                expected = outcomeOf([&] { reference.edge(op.target, op.edge, op.active); });
                got = outcomeOf([&] { model.apply_edge(op.target, static_cast<Edge>(op.edge), op.active); });
                break;
            case Op::Write:
                expected = outcomeOf([&] { reference.write(op.target, op.n, op.reg, op.value); });
                got = outcomeOf([&] { model.write_at(op.target, op.n, op.reg, op.value); });
                break;
            case Op::Read: {
                std::uint32_t expectedValue = 0;
                expected = outcomeOf([&] {
                    reference.advance(op.target);
                    const ReferenceTimers::Timer& x = reference.t[op.n];
                    expectedValue = op.reg == Register::Count  ? x.count % 65536
                                    : op.reg == Register::Mode ? x.mode
                                    : op.reg == Register::Comp ? x.comp
                                                               : x.hold;
                });
                std::uint32_t value = 0;
                got = outcomeOf([&] { value = model.read_at(op.target, op.n, op.reg); });
                // The values mean something only if the read went through; a differing outcome is
                // caught by the check after the switch.
                if (got == Outcome::Done) {
                    EXPECT_EQ(value, expectedValue);
                }
                break;
            }
            // The one place where pending interrupts are cleared, in both models together. Without
            // it the first interrupt would block time for the rest of the seed.
            case Op::Collect:
                if (reference.pending != 0) {
                    ++raised;
                }
                reference.pending = 0;
                model.pendingIrq = 0;
                break;
            }
            ASSERT_EQ(got, expected);
            if (got == Outcome::Deadline) {
                ++refusals;
            }
            // Also runs after a refusal, which must have left both models unchanged.
            expectSame(model, reference);

            // The deadline from the state reached, checked against the tick-by-tick model and on
            // the model itself.
            reference.knownDeadline = reference.deadline();
            ASSERT_EQ(model.next_irq_deadline(), reference.knownDeadline);
            expectExactDeadline(model);
            if (reference.unsettled()) {
                ++unsettledStates;
            }
            // Failed EXPECT checks do not stop the test, and an ASSERT inside a helper leaves only
            // that helper. Stopping here keeps one divergence from flooding the output with its
            // after-effects.
            if (testing::Test::HasFailure()) {
                return;
            }
        }
    }
    // The run must actually have exercised interrupts, refusals and unsettled counters.
    EXPECT_GT(refusals, 50u);
    EXPECT_GT(raised, 100u);
    EXPECT_GT(unsettledStates, 100u);
}
