/*
 * Exercises the object that merges the sources of guest time: video schedule, HBlank edges,
 * timers, alarms and admitted actions. NextDeadline reports the earliest cycle at which one of
 * them is due, while AdvanceTo hands video events to the owner, which updates interrupt bits,
 * timers and the sink. A new owner still holds the field start of cycle 0, so many tests first
 * call AdvanceTo(0, owner) to get it out of the way. Kernel-style calls such as AddAlarm, Admit
 * and Program also zero cachedDeadline and raise the global quiet_generation, so tests compare
 * that counter with an earlier reading instead of a fixed number.
 */
#include "runtime/time/ps2_temporal_owner.h"

#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "guest_time_expect.h"
#include "tests/support/guest_time_step.h"

using namespace jxo::guest_time;
using quorel::testing::stepOwnerTo;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Bits 13 and 14 hold 2 here, the value Program accepts as NTSC; the refusal cases below change
// just these two bits. Bit 17 is clear, so this value does not suppress video events.
constexpr std::uint64_t kSmode1 = 0x740814504;
constexpr std::uint64_t kSmode2 = 3;
constexpr std::uint64_t kSyncv = 0x00C7800601A01801;

// Leaves terminalStarts at its default, which means no cut. The interrupt and clock values are
// non-zero so that a field the constructor failed to copy would show up.
TemporalProfile hblankProfile()
{
    TemporalProfile profile;
    profile.intcStat = 0x10;
    profile.intcMask = 0x0C;
    profile.rtcEpochSeconds = 1'000;
    profile.rtcZoneMinutes = -300;
    return profile;
}

} // namespace

TEST(TemporalOwner, StartsFromTheBoundProfile)
{
    TemporalProfile profile = hblankProfile();
    profile.terminalStarts = 3;
    const TemporalOwner owner(profile);
    EXPECT_EQ(owner.initialIntcStat, 0x10u);
    EXPECT_EQ(owner.intcStat, 0x10u);
    EXPECT_EQ(owner.intcMask, 0x0Cu);
    EXPECT_EQ(owner.rtcEpochSeconds, 1'000);
    EXPECT_EQ(owner.rtcZoneMinutes, -300);
    EXPECT_EQ(owner.boundTerminalStarts, 3u);
    EXPECT_EQ(owner.schedule.terminalStarts, 3u);
    ASSERT_EQ(owner.schedule.events.size(), 1u);
    EXPECT_EQ(owner.schedule.events.front().kind, EventKind::FieldStart);
    // The first field start is queued at cycle 0 but not delivered by the constructor, which is
    // why NextDeadline is 0 below.
    EXPECT_EQ(owner.schedule.events.front().due, 0u);
    EXPECT_EQ(owner.schedule.events.front().fieldIdentity, 1u);
    for (const auto& timer : owner.timers.timers) {
        EXPECT_EQ(timer.comp, 0xFFFF);
    }
    EXPECT_EQ(owner.NextDeadline(), 0u);

    EXPECT_EQ(TemporalOwner(hblankProfile()).schedule.terminalStarts, VideoSchedule::kNoTerminal);
    // Zero is refused and not read as "no limit"; a schedule without a limit is expressed by
    // kNoTerminal.
    profile.terminalStarts = 0;
    EXPECT_THROW_MESSAGE(TemporalOwner{profile}, std::invalid_argument, "Gate3 terminal start count must be positive");
}

// Each case arranges the sources so that one of them is the earliest, then checks that
// NextDeadline picks it. Every expected value is an absolute cycle, not a distance from now.
TEST(TemporalOwner, NextDeadlineTakesTheEarliestSource)
{
    const struct {
        const char* name;
        std::function<void(TemporalOwner&)> setup;
        std::uint64_t expected;
    } cases[] = {
        {"HBlank end after the first start",
         [](TemporalOwner& o) {
             // Delivers the events of cycle 0; left in the queue, they would make the answer 0
             // whatever else is set up. The HBlank boundary is 3,058.35 cycles and is rounded up
             // to 3,059, so it is never reported early.
             o.schedule.AdvanceTo(0, o);
             o.nextHblank = kHblankPhaseUnits;
         },
         3'059},
        {"video event before the HBlank boundary",
         [](TemporalOwner& o) {
             o.schedule.AdvanceTo(0, o);
             // nextHblank is kept in fractions of a cycle, so a whole cycle number has to be
             // multiplied by kHblankUnitsPerCycle. At 70,000 it lies behind the video event at
             // 65,602.
             o.nextHblank = std::uint64_t{70'000} * kHblankUnitsPerCycle;
         },
         65'602},
        {"a cut schedule is no source",
         [](TemporalOwner& o) {
             // The limit must be in place before cycle 0 is delivered, because that first field
             // start is the one that reaches it. The video event at 65,602 then no longer counts
             // and HBlank at 70,000 wins.
             o.schedule.terminalStarts = 1;
             o.schedule.AdvanceTo(0, o);
             o.nextHblank = std::uint64_t{70'000} * kHblankUnitsPerCycle;
         },
         70'000},
        {"timer compare",
         [](TemporalOwner& o) {
             o.schedule.AdvanceTo(0, o);
             o.nextHblank = kHblankPhaseUnits;
             o.timers.timers[2].mode = EeTimers::kModeCue | EeTimers::kModeCmpe;
             // With no clock-select bits in the mode, the timer takes two cycles per count, so a
             // compare value of 100 is reached at cycle 200.
             o.timers.timers[2].comp = 100;
         },
         200},
        {"pending timer interrupt",
         [](TemporalOwner& o) {
             o.schedule.AdvanceTo(0, o);
             o.nextHblank = kHblankPhaseUnits;
             // An interrupt that is already pending is due at once, so the deadline is the cycle
             // the timers have reached, 1,500, and not a future compare.
             o.timers.advance_to(1'500);
             o.timers.pendingIrq = 1u << 9;
         },
         1'500},
        {"deadline alarm",
         [](TemporalOwner& o) {
             o.schedule.AdvanceTo(0, o);
             o.nextHblank = kHblankPhaseUnits;
             o.alarmsCountHblank = false;
             o.alarmTickCycles = 1'000;
             o.now = 50;
             o.AddAlarm(2, 0, 0, 0);
             // Zero ticks count as one: 50 + 1 * 1,000 = 1,050. The alarm added before it is due
             // at 50 + 2 * 1,000 = 2,050, so the order of adding does not decide.
             o.AddAlarm(0, 0, 0, 0);
         },
         1'050},
        {"HBlank-counting alarms carry no deadline",
         [](TemporalOwner& o) {
             o.schedule.AdvanceTo(0, o);
             o.nextHblank = kHblankPhaseUnits;
             // Such an alarm waits for a number of HBlank starts, so only the HBlank boundary
             // itself limits how far time may run.
             o.AddAlarm(1, 0, 0, 0);
         },
         3'059},
        {"first admission",
         [](TemporalOwner& o) {
             o.schedule.AdvanceTo(0, o);
             o.nextHblank = kHblankPhaseUnits;
             o.Admit({3'000, 2, [] {}});
             // Admitted second but due first: the deadline follows the time, not the order of
             // admission or the identity.
             o.Admit({2'000, 9, [] {}});
         },
         2'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporalOwner owner(hblankProfile());
        c.setup(owner);
        EXPECT_EQ(owner.NextDeadline(), c.expected);
    }
}

// Walks through two whole fields and collects each HBlank edge. Boundaries are rounded up one by
// one from an exact fractional position, so rounding errors must not add up over the 525 lines.
TEST(TemporalOwner, HBlankBoundariesStayExactAndWithinOnePhase)
{
    TemporalOwner owner(hblankProfile());
    std::vector<std::uint64_t> boundaries;
    const std::uint64_t twoFields = DueCycle(Add(kFieldLength, kFieldLength));
    // The step of 997 cycles is shorter than either HBlank phase, so no step can jump over two
    // edges. It does not divide the two fields evenly, hence the extra step after the loop.
    for (std::uint64_t target = 0; target <= twoFields; target += 997) {
        stepOwnerTo(owner, target, &boundaries);
        // Between steps nothing is ever further away than the longer phase, rounded up.
        EXPECT_LE(owner.NextDeadline() - owner.now, 15'685u) << "at " << owner.now;
    }
    stepOwnerTo(owner, twoFields, &boundaries);

    ASSERT_GE(boundaries.size(), 3u);
    EXPECT_EQ(boundaries[0], 0u);
    EXPECT_EQ(boundaries[1], 3'059u);  // 3,058.3465859375
    EXPECT_EQ(boundaries[2], 18'744u); // one line, 18,743.296
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
        // The longer phase is 18,743.296 - 3,058.347 = 15,684.949 cycles, so two rounded
        // boundaries are at most 15,685 apart.
        EXPECT_LE(boundaries[i] - boundaries[i - 1], 15'685u);
    }
    // 525 lines are exactly two fields: the HBlank start and the third field start coincide.
    ASSERT_EQ(boundaries.size(), 2u * 525 + 1);
    EXPECT_EQ(boundaries.back(), twoFields);
    // The last edge was an HBlank start, so the next one to come is an end.
    EXPECT_FALSE(owner.hblankRising);
    EXPECT_EQ(owner.schedule.fieldIdentity, 3u);
}

// nextHblank is 128 bits wide, while deadlines are 64-bit cycles. The conversion must throw when
// the rounded-up cycle does not fit, as a truncated value would look like a deadline in the past.
TEST(TemporalOwner, HBlankDeadlineRefusesWhatDoesNotFitInSixtyFourBits)
{
    TemporalOwner owner(hblankProfile());
    owner.nextHblank = static_cast<unsigned __int128>(kMax) * kHblankUnitsPerCycle;
    EXPECT_EQ(owner.HblankDeadline(), kMax);
    // One unit past kMax whole cycles rounds up to kMax + 1, the smallest value that no longer
    // fits.
    owner.nextHblank += 1;
    EXPECT_THROW_MESSAGE(owner.HblankDeadline(), std::overflow_error, "Gate3 HBlank deadline");
    EXPECT_THROW_MESSAGE(owner.NextDeadline(), std::overflow_error, "Gate3 HBlank deadline");
    // With all 128 bits set, rounding up by adding before dividing would wrap to a small number;
    // this input must throw as well.
    owner.nextHblank = ~static_cast<unsigned __int128>(0);
    EXPECT_THROW_MESSAGE(owner.HblankDeadline(), std::overflow_error, "Gate3 HBlank deadline");
}

// Follows one owner through two fields. AdvanceTo calls back into the owner for each event, which
// sets interrupt bits, moves the timers and then shows in the sink's record.
TEST(TemporalOwner, VideoEventsRaiseInterruptsGateTimersAndReachTheSink)
{
    TemporalOwner owner(hblankProfile());
    // Clears the 0x10 from the profile so that the checks below can compare the whole register.
    owner.intcStat = 0;
    std::vector<EventKind> seen;
    owner.videoSink = [&](const Event& event) { seen.push_back(event.kind); };
    // Zeroed at every VBlank start.
    owner.timers.timers[0].mode = EeTimers::kModeCue | EeTimers::kModeGate | EeTimers::kModeGats | (1 << 4);

    const std::uint64_t before = quiet_generation.load();
    owner.schedule.AdvanceTo(0, owner);
    EXPECT_EQ(owner.intcStat, 1u << 2);
    EXPECT_TRUE(owner.vblankSeen);
    EXPECT_EQ(owner.lastVBlankStart, 0u);
    EXPECT_TRUE(owner.timers.vblankLevel);
    EXPECT_GT(quiet_generation.load(), before);

    // The end of VBlank adds bit 3 and leaves bit 2 set, since bits stay until something clears
    // them. The timers are brought to the cycle of the event, so the gate changes at the right
    // count.
    owner.schedule.AdvanceTo(421'725, owner);
    EXPECT_EQ(owner.intcStat, (1u << 2) | (1u << 3));
    EXPECT_FALSE(owner.timers.vblankLevel);
    EXPECT_EQ(owner.timers.cycle, 421'725u);

    owner.intcStat = 0;
    owner.timers.advance_to(4'000'000);
    // The count must be above zero here, or the zero after the next VBlank start would prove
    // nothing.
    EXPECT_GT(owner.timers.timers[0].count, 0u);
    owner.schedule.AdvanceTo(4'920'116, owner);
    EXPECT_EQ(owner.timers.timers[0].count, 0u);
    EXPECT_EQ(owner.lastVBlankStart, 4'920'116u);

    // Suppressed transitions only reach the sink.
    owner.intcStat = 0;
    // Set after the second field has begun, so just the rest of that field is affected: its last
    // two events arrive as the Suppressed kinds and raise no interrupt.
    owner.schedule.suppressed = true;
    owner.schedule.AdvanceTo(5'400'000, owner);
    EXPECT_EQ(owner.intcStat, 0u);
    const std::vector<EventKind> expected = {
        EventKind::FieldStart, EventKind::VBlankStart, EventKind::GsVSync,           EventKind::VBlankEnd,
        EventKind::FieldStart, EventKind::VBlankStart, EventKind::GsVSyncSuppressed, EventKind::VBlankEndSuppressed,
    };
    EXPECT_EQ(seen, expected);
}

// Program checks the route before it stores anything. A refused mode therefore leaves the
// registers, the field and the schedule as they were.
TEST(TemporalOwner, ProgramRoutesOnlyNtscInterlaced)
{
    TemporalOwner owner(hblankProfile());
    owner.schedule.AdvanceTo(0, owner);
    // Forced to false so that a reset to field 1 can be seen; the same is done before the last
    // call.
    owner.schedule.field = false;

    // After construction the previous mode is NTSC interlaced: nothing changes.
    owner.cachedDeadline = 77;
    owner.Program(kSmode1, kSmode2, kSyncv, false);
    EXPECT_FALSE(owner.schedule.field);
    EXPECT_EQ(owner.cachedDeadline, 0u);

    const struct {
        const char* name;
        std::uint64_t smode1, smode2, syncv;
    } refused[] = {
        {"SMODE2 without interlace", kSmode1, 2, kSyncv},
        {"SYNCV bit 0 clear", kSmode1, kSmode2, kSyncv & ~1ull},
        {"PAL", (kSmode1 & ~(3ull << 13)) | (3ull << 13), kSmode2, kSyncv},
        {"no video clock", kSmode1 & ~(3ull << 13), kSmode2, kSyncv},
    };
    // Each row spoils one register and keeps the other two valid, so the refusal can come from
    // that register alone.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW_MESSAGE(owner.Program(c.smode1, c.smode2, c.syncv, false), std::runtime_error,
                             "Gate3 unbound video route: requires a distinct explicit profile");
        EXPECT_EQ(owner.smode2, kSmode2);
        EXPECT_FALSE(owner.schedule.field);
    }

    owner.Program(kSmode1, kSmode2, kSyncv, true); // full: field 1
    EXPECT_TRUE(owner.schedule.field);

    owner.schedule.field = false;
    owner.smode2 = 2; // as if the last mode was progressive
    // Going from a non-interlaced to an interlaced mode restarts at field 1 even though the last
    // argument is false. Bit 17 of SMODE1 turns on suppression.
    owner.Program(kSmode1 | (1ull << 17), kSmode2, kSyncv, false);
    EXPECT_TRUE(owner.schedule.field);
    EXPECT_TRUE(owner.schedule.suppressed);
    EXPECT_EQ(owner.smode1, kSmode1 | (1ull << 17));
    EXPECT_EQ(owner.smode2, kSmode2);
    EXPECT_EQ(owner.syncv, kSyncv);
}

// Events up to the owner's current cycle belong to the old mode, so Program must deliver them
// before it changes the schedule.
TEST(TemporalOwner, ProgramDeliversTheVideoEventsUpToNowFirst)
{
    TemporalOwner owner(hblankProfile());
    owner.intcStat = 0;
    owner.schedule.fieldAlternates = false;
    std::vector<std::uint64_t> dues;
    owner.videoSink = [&](const Event& event) { dues.push_back(event.due); };
    owner.now = 70'000;
    owner.Program(kSmode1, kSmode2, kSyncv, false);
    EXPECT_EQ(owner.schedule.now, 70'000u);
    // The field start and VBlank start at cycle 0, then the GS event at 65,602. VBlank end at
    // 421,725 lies beyond 70,000 and stays queued.
    EXPECT_EQ(dues, (std::vector<std::uint64_t>{0, 0, 65'602}));
    EXPECT_EQ(owner.intcStat, 1u << 2);
    EXPECT_TRUE(owner.schedule.fieldAlternates);

    TemporalProfile bounded = hblankProfile();
    bounded.terminalStarts = 1;
    TemporalOwner cut(bounded);
    // Delivering the first start uses up the limit of 1, so the advance inside Program throws.
    cut.schedule.AdvanceTo(0, cut);
    EXPECT_THROW_MESSAGE(cut.Program(kSmode1, kSmode2, kSyncv, false), std::logic_error,
                         "video schedule already at terminal cut");
}

// Covers both ways an alarm can wait. Counting HBlank starts uses countdown and parks deadline at
// kMax; a tick length in cycles uses deadline and leaves countdown at 0.
TEST(TemporalOwner, AlarmsCountHBlankStartsOrCarryADeadline)
{
    TemporalOwner owner(hblankProfile());
    const std::uint64_t before = quiet_generation.load();
    owner.cachedDeadline = 5;
    const std::int32_t first = owner.AddAlarm(0, 0x100, 0x200, 0x300);
    EXPECT_EQ(owner.cachedDeadline, 0u);
    EXPECT_GT(quiet_generation.load(), before);
    const std::int32_t second = owner.AddAlarm(7, 0x110, 0, 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    const TemporalOwner::Alarm& alarm = owner.alarms.at(first);
    EXPECT_EQ(alarm.deadline, kMax);
    // A request for 0 ticks becomes a countdown of 1, so the alarm fires at the next HBlank start;
    // ticks still reads 0.
    EXPECT_EQ(alarm.countdown, 1u);
    EXPECT_EQ(alarm.ticks, 0u);
    EXPECT_EQ(alarm.handler, 0x100u);
    EXPECT_EQ(alarm.arg, 0x200u);
    EXPECT_EQ(alarm.gp, 0x300u);
    EXPECT_EQ(owner.alarms.at(second).countdown, 7u);
    EXPECT_LT(alarm.sequence, owner.alarms.at(second).sequence);

    EXPECT_TRUE(owner.CancelAlarm(first));
    EXPECT_EQ(owner.AddAlarm(1, 0, 0, 0), 3); // ids never come back

    owner.alarmsCountHblank = false;
    // Without HBlank counting a tick needs a length in cycles. An owner that was never given one
    // is refused just like one set to 0.
    EXPECT_THROW_MESSAGE(owner.AddAlarm(1, 0, 0, 0), std::logic_error, "Gate3 alarm tick profile is unbound");
    owner.alarmTickCycles = 0;
    EXPECT_THROW_MESSAGE(owner.AddAlarm(1, 0, 0, 0), std::logic_error, "Gate3 alarm tick profile is unbound");
    owner.alarmTickCycles = kMax / 2;
    owner.now = 10;
    // Three ticks overflow in the multiplication. Two ticks give kMax - 1, which still fits, and
    // overflow only when now = 10 is added, so both steps need a check.
    EXPECT_THROW_MESSAGE(owner.AddAlarm(3, 0, 0, 0), std::overflow_error, "Gate3 alarm deadline");
    EXPECT_THROW_MESSAGE(owner.AddAlarm(2, 0, 0, 0), std::overflow_error, "Gate3 alarm deadline");
    EXPECT_EQ(owner.alarms.size(), 2u);
    owner.alarmTickCycles = 1'000;
    const std::int32_t timed = owner.AddAlarm(4, 0, 0, 0);
    EXPECT_EQ(timed, 4); // failed additions used no id
    // Counted from the current cycle: 10 + 4 * 1,000.
    EXPECT_EQ(owner.alarms.at(timed).deadline, 4'010u);
    EXPECT_EQ(owner.alarms.at(timed).countdown, 0u);
}

// Inserting under an id that is taken keeps the old entry, yet AddAlarm still returns that id.
TEST(TemporalOwner, AnAlarmIdAlreadyPresentLeavesTheMapUnchanged)
{
    TemporalOwner owner(hblankProfile());
    TemporalOwner::Alarm existing;
    existing.handler = 0xAAAA;
    existing.countdown = 9;
    owner.alarms.emplace(1, existing);

    EXPECT_EQ(owner.AddAlarm(5, 0xBBBB, 0, 0), 1);
    ASSERT_EQ(owner.alarms.size(), 1u);
    EXPECT_EQ(owner.alarms.at(1).handler, 0xAAAAu);
    EXPECT_EQ(owner.alarms.at(1).countdown, 9u);
    // The id and the sequence number are used up all the same.
    EXPECT_EQ(owner.nextAlarmId, 2u);
    EXPECT_EQ(owner.alarmSequence, 1u);
    EXPECT_EQ(owner.AddAlarm(5, 0xCCCC, 0, 0), 2);
    EXPECT_EQ(owner.alarms.at(2).sequence, 2u);
}

// Lists how far each call raises quiet_generation and whether it drops the cached deadline.
// Refused alarms and admissions count too, because the change is announced before the arguments
// are checked; a refused video route is stopped earlier and announces nothing.
TEST(TemporalOwner, KernelServiceChangesBumpTheQuietGenerationAndStaleTheCachedDeadline)
{
    TemporalProfile bounded = hblankProfile();
    bounded.terminalStarts = 1;
    const auto nothing = [](TemporalOwner&) {};
    const struct {
        const char* name;
        TemporalProfile profile;
        std::function<void(TemporalOwner&)> setup;
        std::function<void(TemporalOwner&)> call;
        std::uint64_t bumps;
        bool stales;
    } cases[] = {
        {"alarm added", hblankProfile(), nothing, [](TemporalOwner& o) { o.AddAlarm(3, 0, 0, 0); }, 1, true},
        {"alarm refused", hblankProfile(), [](TemporalOwner& o) { o.alarmsCountHblank = false; },
         [](TemporalOwner& o) { EXPECT_THROW(o.AddAlarm(3, 0, 0, 0), std::logic_error); }, 1, true},
        {"alarm cancelled", hblankProfile(), [](TemporalOwner& o) { o.AddAlarm(3, 0, 0, 0); },
         [](TemporalOwner& o) { EXPECT_TRUE(o.CancelAlarm(1)); }, 1, true},
        {"unknown alarm cancelled", hblankProfile(), nothing, [](TemporalOwner& o) { EXPECT_FALSE(o.CancelAlarm(42)); },
         1, true},
        {"admitted", hblankProfile(), nothing,
         [](TemporalOwner& o) {
             o.Admit({10, 1, [] {}});
         },
         1, true},
        {"late admission refused", hblankProfile(), [](TemporalOwner& o) { o.now = 20; },
         [](TemporalOwner& o) {
             EXPECT_THROW(o.Admit({10, 1, [] {}}), std::logic_error);
         },
         1, true},
        {"duplicate admission refused", hblankProfile(),
         [](TemporalOwner& o) {
             o.Admit({10, 1, [] {}});
         },
         [](TemporalOwner& o) {
             // Another time does not help: the identity alone makes it a duplicate.
             EXPECT_THROW(o.Admit({30, 1, [] {}}), std::logic_error);
         },
         1, true},
        {"programmed", hblankProfile(), nothing, [](TemporalOwner& o) { o.Program(kSmode1, kSmode2, kSyncv, false); },
         2, true},
        {"programmed after the cut", bounded, nothing,
         [](TemporalOwner& o) { EXPECT_THROW(o.Program(kSmode1, kSmode2, kSyncv, false), std::logic_error); }, 2, true},
        {"unbound video route refused", hblankProfile(), nothing,
         [](TemporalOwner& o) { EXPECT_THROW(o.Program(kSmode1, 2, kSyncv, false), std::runtime_error); }, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporalOwner owner(c.profile);
        owner.schedule.AdvanceTo(0, owner); // cycle 0's events, so that Program delivers none
        c.setup(owner);
        // Set after setup, since setup may itself add an alarm or admission and zero the cache.
        // The counter is read at this point for the same reason.
        owner.cachedDeadline = 77;
        const std::uint64_t before = quiet_generation.load();
        c.call(owner);
        EXPECT_EQ(quiet_generation.load() - before, c.bumps);
        EXPECT_EQ(owner.cachedDeadline, c.stales ? 0u : 77u);
    }
}

// An alarm lives in the alarms map while it waits and in dueAlarms once expired, so CancelAlarm
// has to look in both.
TEST(TemporalOwner, CancelAlarmRemovesPendingAndExpiredAlarms)
{
    TemporalOwner owner(hblankProfile());
    const std::int32_t a = owner.AddAlarm(1, 0xA, 0, 0);
    const std::int32_t b = owner.AddAlarm(1, 0xB, 0, 0);
    const std::int32_t c = owner.AddAlarm(1, 0xC, 0, 0);
    // Expired, awaiting delivery, as the hardware step leaves them.
    for (const std::int32_t id : {a, b, c}) {
        // The copy must be made before the erase on the next line destroys the entry.
        owner.dueAlarms.emplace_back(id, owner.alarms.at(id));
        owner.alarms.erase(id);
    }
    // A second entry with the same id: cancelling has to remove both and keep a and c in their
    // order.
    owner.dueAlarms.emplace_back(b, owner.dueAlarms[1].second);

    EXPECT_TRUE(owner.CancelAlarm(b));
    ASSERT_EQ(owner.dueAlarms.size(), 2u);
    EXPECT_EQ(owner.dueAlarms[0].first, a);
    EXPECT_EQ(owner.dueAlarms[1].first, c);
    EXPECT_FALSE(owner.CancelAlarm(b));
    EXPECT_FALSE(owner.CancelAlarm(99));

    const std::int32_t d = owner.AddAlarm(1, 0xD, 0, 0);
    EXPECT_TRUE(owner.CancelAlarm(d));
    EXPECT_TRUE(owner.alarms.empty());
}

// The list stays sorted as entries are inserted. Actions are run by hand here, so nothing leaves
// the list and the entry for cycle 100 is still at the front when now is 200.
TEST(TemporalOwner, AdmissionsAreOrderedByTimeThenIdentity)
{
    TemporalOwner owner(hblankProfile());
    std::vector<int> ran;
    owner.Admit({500, 7, [&] { ran.push_back(7); }});
    owner.Admit({100, 9, [&] { ran.push_back(9); }});
    owner.Admit({500, 3, [&] { ran.push_back(3); }});
    owner.Admit({500, 5, [&] { ran.push_back(5); }});
    for (const auto& admission : owner.admissions) {
        admission.action();
    }
    EXPECT_EQ(ran, (std::vector<int>{9, 3, 5, 7}));

    EXPECT_THROW_MESSAGE(owner.Admit({600, 5, [] {}}), std::logic_error, "Gate3 duplicate admission identity");
    owner.now = 200;
    EXPECT_THROW_MESSAGE(owner.Admit({199, 11, [] {}}), std::logic_error, "Gate3 late admission");
    // A time equal to now is still accepted; only earlier ones are late. With the two refused
    // entries left out, the list holds 4 + 1 = 5.
    owner.Admit({200, 11, [] {}});
    EXPECT_EQ(owner.admissions.size(), 5u);
    EXPECT_EQ(owner.admissions.front().time, 100u);
    EXPECT_EQ(owner.admissions[1].identity, 11u);
}
