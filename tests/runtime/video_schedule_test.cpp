/*
 * Drives a `VideoSchedule` with GoogleTest and compares the events it hands to an `EventSink`,
 * plus its public fields, with instants worked out in whole 1/125 cycle units. The usual path is
 * to queue a field start with `Schedule`, call `AdvanceTo`, and read what `Recorder` collected;
 * delivering a field start queues that field's later events and the next field start. Settings
 * such as `terminalStarts`, `suppressed` and `policies` are written straight into the schedule, so
 * they must be in place before the call they are meant to affect. Event times keep their exact
 * fraction in `at`, while `due` is the first whole cycle not before it.
 */
#include "runtime/time/ps2_video_schedule.h"

#include <algorithm>
#include <limits>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "guest_time_expect.h"

using namespace jxo::guest_time;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Stores a copy of each event in delivery order, so tests can look at the events after the
// schedule has moved on. The sinks that also act on the schedule either derive from this or
// implement `EventSink` directly.
struct Recorder : EventSink {
    std::vector<Event> events;
    void OnVideoEvent(const Event& event) override { events.push_back(event); }
};

// The single queued event is field 1's start at cycle 0. Nothing is delivered yet: even this event
// needs an `AdvanceTo(0, ...)`, which leaves tests free to change settings first.
VideoSchedule freshSchedule()
{
    VideoSchedule schedule;
    schedule.Schedule(EventKind::FieldStart, RationalCycle{0, 0}, 1);
    return schedule;
}

// Exact instants in 1/125 cycle, derived from the scan line of 18,743.296 cycles.
constexpr std::uint64_t kLineUnits = 2'342'912;
// The multiplication comes first because 525 / 2 alone would truncate to 262. The line length is
// even, so halving the product loses nothing: 2,342,912 * 525 / 2 = 615,014,400 units, or
// 4,920,115 cycles and 25/125.
constexpr std::uint64_t kFieldUnits = kLineUnits * 525 / 2;
constexpr std::uint64_t kVSyncUnits = kLineUnits * 7 / 2;
constexpr std::uint64_t kVBlankEndUnits = kLineUnits * 45 / 2;

// Rounds up to the whole cycle at which an instant counts as reached: 0 gives 0, 1 and 125 give 1,
// 126 gives 2. One field, 615,014,400 units, gives 4,920,116.
std::uint64_t ceilUnits(std::uint64_t units) { return (units + 124) / 125; }

} // namespace

TEST(RationalCycle, DueCycleAndAddAreExactAndCheckTheirInputs)
{
    EXPECT_EQ(DueCycle({10, 0}), 10u);
    EXPECT_EQ(DueCycle({10, 1}), 11u);
    EXPECT_EQ(DueCycle({kMax, 0}), kMax);
    // The remainder may run from 0 to 124. 100 + 24 = 124 stays as it is, 100 + 25 = 125 becomes
    // one whole cycle with remainder 0, and 124 + 124 = 248 carries one and leaves 123.
    EXPECT_EQ(Add({1, 100}, {2, 24}), (RationalCycle{3, 124}));
    EXPECT_EQ(Add({1, 100}, {2, 25}), (RationalCycle{4, 0}));
    EXPECT_EQ(Add({1, 124}, {2, 124}), (RationalCycle{4, 123}));
    // A carry that lands exactly on the largest cycle is still valid; the overflow cases below go
    // one step past it.
    EXPECT_EQ(Add({kMax - 1, 100}, {0, 25}), (RationalCycle{kMax, 0}));

    // Three separate ways to overflow: rounding a fraction up beyond the last cycle, carrying out
    // of the remainder, and adding the whole parts.
    EXPECT_THROW_MESSAGE(DueCycle({kMax, 1}), std::overflow_error, "virtual EE cycle overflow");
    EXPECT_THROW_MESSAGE(Add({kMax, 100}, {0, 25}), std::overflow_error, "virtual EE cycle overflow");
    EXPECT_THROW_MESSAGE(Add({kMax, 0}, {1, 0}), std::overflow_error, "virtual EE cycle overflow");
    EXPECT_THROW_MESSAGE(DueCycle({0, 125}), std::invalid_argument, "invalid rational cycle remainder");
    EXPECT_THROW_MESSAGE(Add({0, 0}, {0, 125}), std::invalid_argument, "invalid rational cycle remainder");
}

TEST(VideoSchedule, EmitsEveryFieldEventAtItsExactCycleForManyFields)
{
    constexpr std::uint64_t kFields = 400;
    VideoSchedule schedule = freshSchedule();
    Recorder sink;

    // Irregular steps, some landing on a due cycle, some just short of one.
    std::mt19937_64 random(7);
    std::uint64_t target = 0;
    // One cycle short of the start of field 401, which is due at 246,005,760,000 / 125 =
    // 1,968,046,080. Stopping there makes the total exactly four events for each of the 400
    // fields.
    const std::uint64_t end = ceilUnits(kFieldUnits * kFields) - 1;
    while (target < end) {
        EXPECT_FALSE(schedule.AdvanceTo(target, sink));
        EXPECT_EQ(schedule.now, target);
        if (!schedule.events.empty() && random() % 3 == 0) {
            // Aims either at the due cycle of the next event or one cycle before it, the two
            // places where an off-by-one in delivery would show. After an advance the queued
            // events are due later than `now`, so subtracting one cannot move the target back.
            target = std::min(end, schedule.events.front().due - (random() % 2));
            target = std::max(target, schedule.now);
        } else {
            // Steps reach up to 899,999 cycles, more than the 421,725 from a field's start to its
            // VBlank end, so a single advance may have to deliver several events.
            target = std::min(end, target + random() % 900'000);
        }
    }
    EXPECT_FALSE(schedule.AdvanceTo(end, sink));

    ASSERT_EQ(sink.events.size(), kFields * 4);
    // Mirrors the schedule's own field flag, which starts as true here. It flips at each VSync
    // before the comparison, because the VSync event already carries the new value: field 1 shows
    // true, true, false, false.
    bool field = true;
    for (std::uint64_t k = 0; k < kFields; ++k) {
        const std::uint64_t start = kFieldUnits * k;
        const struct {
            EventKind kind;
            std::uint64_t units;
        } expected[4] = {
            {EventKind::FieldStart, start},
            {EventKind::VBlankStart, start},
            {EventKind::GsVSync, start + kVSyncUnits},
            {EventKind::VBlankEnd, start + kVBlankEndUnits},
        };
        for (int i = 0; i < 4; ++i) {
            const Event& event = sink.events[k * 4 + i];
            SCOPED_TRACE(testing::Message() << "field " << k << " event " << i);
            EXPECT_EQ(event.kind, expected[i].kind);
            EXPECT_EQ(event.at.whole, expected[i].units / 125);
            EXPECT_EQ(event.at.remainder, expected[i].units % 125);
            EXPECT_EQ(event.due, ceilUnits(expected[i].units));
            EXPECT_EQ(event.fieldIdentity, k + 1);
            // The field start still reports the previous count; the VBlank start raises it before
            // it is delivered. For k = 0 the four events carry 0, 1, 1, 1.
            EXPECT_EQ(event.effectiveStarts, i == 0 ? k : k + 1);
            if (expected[i].kind == EventKind::GsVSync) {
                field = !field;
            }
            EXPECT_EQ(event.field, field);
        }
    }
    EXPECT_EQ(schedule.effectiveStarts, kFields);
    EXPECT_EQ(schedule.fieldIdentity, kFields);
}

TEST(VideoSchedule, FieldStartsCarryTheFifthCycleExactly)
{
    VideoSchedule schedule = freshSchedule();
    Recorder sink;
    // The due cycle of the tenth field start, so that start is included and the eleventh is not.
    schedule.AdvanceTo(44'281'037, sink);
    std::vector<Event> starts;
    for (const Event& event : sink.events) {
        if (event.kind == EventKind::FieldStart) {
            starts.push_back(event);
        }
    }
    ASSERT_EQ(starts.size(), 10u);
    const struct {
        std::size_t index;
        std::uint64_t whole;
        std::uint64_t remainder;
        std::uint64_t due;
    } cases[] = {
        {0, 0, 0, 0},
        {1, 4'920'115, 25, 4'920'116},
        {5, 24'600'576, 0, 24'600'576},
        {9, 44'281'036, 100, 44'281'037},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(starts[c.index].at.whole, c.whole) << c.index;
        EXPECT_EQ(starts[c.index].at.remainder, c.remainder) << c.index;
        EXPECT_EQ(starts[c.index].due, c.due) << c.index;
    }
    // The first field's other events.
    ASSERT_GE(sink.events.size(), 4u);
    EXPECT_EQ(sink.events[1].kind, EventKind::VBlankStart);
    EXPECT_EQ(sink.events[1].due, 0u);
    // 8,200,192 / 125 = 65,601.536 and 52,715,520 / 125 = 421,724.16, both rounded up.
    EXPECT_EQ(sink.events[2].due, 65'602u);
    EXPECT_EQ(sink.events[3].due, 421'725u);
}

TEST(VideoSchedule, AdvanceToNowIsANoOpAndTimeCannotGoBack)
{
    VideoSchedule schedule = freshSchedule();
    Recorder sink;
    schedule.AdvanceTo(100'000, sink);
    const std::size_t delivered = sink.events.size();
    const std::size_t queued = schedule.events.size();

    EXPECT_FALSE(schedule.AdvanceTo(100'000, sink));
    EXPECT_EQ(schedule.now, 100'000u);
    EXPECT_EQ(sink.events.size(), delivered);
    EXPECT_EQ(schedule.events.size(), queued);

    EXPECT_THROW_MESSAGE(schedule.AdvanceTo(99'999, sink), std::invalid_argument,
                         "virtual EE time cannot move backwards");
    // The refused call must not touch the clock, so the schedule can still be advanced from the
    // same cycle.
    EXPECT_EQ(schedule.now, 100'000u);
}

TEST(VideoSchedule, SuppressedTransitionsAreReportedButChangeNothing)
{
    VideoSchedule schedule = freshSchedule();
    Recorder first;
    schedule.AdvanceTo(0, first); // first field start and its VBlank start
    // Set by hand to false so that the one effective VSync still to come turns it to true, which
    // the check after the advance can tell apart from no flip.
    schedule.field = false;

    // A sink that suppresses output as soon as the next field starts: that field's VBlank start
    // is already queued and comes out suppressed; later fields queue none.
    struct Suppressor : Recorder {
        VideoSchedule* schedule = nullptr;
        void OnVideoEvent(const Event& event) override
        {
            Recorder::OnVideoEvent(event);
            if (event.kind == EventKind::FieldStart) {
                schedule->suppressed = true;
            }
        }
    } sink;
    sink.schedule = &schedule;
    // Three rounded-up field lengths are 14,760,348 cycles, slightly past the fourth field start
    // at 14,760,346. The last event is therefore a field start, with its followers still queued.
    schedule.AdvanceTo(DueCycle(kFieldLength) * 3, sink);

    std::vector<EventKind> kinds;
    for (const Event& event : sink.events) {
        kinds.push_back(event.kind);
    }
    const std::vector<EventKind> expected = {
        EventKind::GsVSync,
        EventKind::VBlankEnd, // still effective
        EventKind::FieldStart,
        EventKind::VBlankStartSuppressed,
        EventKind::GsVSyncSuppressed,
        EventKind::VBlankEndSuppressed,
        EventKind::FieldStart,
        EventKind::GsVSyncSuppressed,
        EventKind::VBlankEndSuppressed,
        EventKind::FieldStart,
    };
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(schedule.effectiveStarts, 1u);
    EXPECT_TRUE(schedule.field); // flipped once, by the effective VSync of the first field
    EXPECT_TRUE(schedule.vsyncPending);

    // Both flags are cleared so that a suppressed VSync touching either would show. The next
    // stretch holds three of them, an odd number, so wrongly applied flips could not cancel out.
    schedule.field = false;
    schedule.vsyncPending = false;
    schedule.AdvanceTo(DueCycle(kFieldLength) * 6, sink);
    EXPECT_FALSE(schedule.field);
    EXPECT_FALSE(schedule.vsyncPending);
    EXPECT_EQ(schedule.effectiveStarts, 1u);
    EXPECT_EQ(schedule.fieldIdentity, 7u); // field starts continue
    // The one effective VBlank start went to `first`, so the events in this sink, from both
    // advances, carry the same count.
    for (const Event& event : sink.events) {
        EXPECT_EQ(event.effectiveStarts, 1u);
    }
}

TEST(VideoSchedule, WithoutFieldAlternationEveryVSyncSetsFieldOne)
{
    VideoSchedule schedule = freshSchedule();
    schedule.fieldAlternates = false;
    // Starting from false shows that the first VSync writes the flag rather than leaving it alone;
    // the following ones staying true shows that it is not flipped.
    schedule.field = false;
    Recorder sink;
    schedule.AdvanceTo(DueCycle(kFieldLength) * 5, sink);
    int vsyncs = 0;
    for (const Event& event : sink.events) {
        if (event.kind == EventKind::GsVSync) {
            ++vsyncs;
            EXPECT_TRUE(event.field);
        }
    }
    EXPECT_EQ(vsyncs, 5);
    EXPECT_TRUE(schedule.field);
}

TEST(VideoSchedule, TerminalCutStopsAtTheCountedVBlankStart)
{
    const struct {
        std::uint64_t terminalStarts;
        // Counting begins at 1 with the VBlank start at cycle 0, so the nth one falls after n - 1
        // fields: the second at 4,920,116 and the sixth after five fields, exactly 24,600,576.
        std::uint64_t cutCycle;
    } cases[] = {{1, 0}, {2, 4'920'116}, {6, 24'600'576}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.terminalStarts);
        VideoSchedule schedule = freshSchedule();
        schedule.terminalStarts = c.terminalStarts;
        Recorder sink;
        EXPECT_TRUE(schedule.AdvanceTo(c.cutCycle + 10'000'000, sink));
        EXPECT_TRUE(schedule.cutArmed);
        EXPECT_TRUE(schedule.terminal);
        EXPECT_EQ(schedule.cutCycle, c.cutCycle);
        // The clock stops at the cut even though the requested target was 10,000,000 cycles
        // further on. A return value of true tells the caller that the target was not reached.
        EXPECT_EQ(schedule.now, c.cutCycle);
        EXPECT_EQ(schedule.effectiveStarts, c.terminalStarts);
        ASSERT_FALSE(sink.events.empty());
        EXPECT_EQ(sink.events.back().kind, EventKind::VBlankStart);
        EXPECT_EQ(sink.events.back().due, c.cutCycle);
        EXPECT_FALSE(schedule.events.empty()); // the rest of the field stays queued

        const std::size_t delivered = sink.events.size();
        // Once terminal, a further advance reports true again but delivers nothing and leaves the
        // clock where it is.
        EXPECT_TRUE(schedule.AdvanceTo(c.cutCycle + 20'000'000, sink));
        EXPECT_EQ(sink.events.size(), delivered);
        EXPECT_EQ(schedule.now, c.cutCycle);
        for (std::uint32_t action = 0; action < 4; ++action) {
            EXPECT_THROW_MESSAGE(schedule.ApplyAction(static_cast<Action>(action)), std::logic_error,
                                 "video schedule already at terminal cut");
        }
    }
}

TEST(VideoSchedule, ActionsAreRefusedOnceTheCutIsArmed)
{
    // A sink that looks at the schedule right after the cut is armed sees it armed but not yet
    // terminal, and already refused; the call itself ends terminal.
    struct Probe : EventSink {
        VideoSchedule* schedule = nullptr;
        bool refused = false;
        void OnVideoEvent(const Event& event) override
        {
            // The order inside the schedule matters here: the cut is armed before the VBlank start
            // is delivered, and `terminal` is set only after the sink returns. A sink can thus run
            // in a state where the cut is decided but the advance has not finished.
            if (event.kind == EventKind::VBlankStart && schedule->cutArmed && !schedule->terminal) {
                try {
                    schedule->ApplyAction(Action::ProgramFull);
                } catch (const std::logic_error&) {
                    refused = true;
                }
            }
        }
    } probe;
    VideoSchedule schedule = freshSchedule();
    schedule.terminalStarts = 1;
    probe.schedule = &schedule;
    EXPECT_TRUE(schedule.AdvanceTo(5, probe));
    EXPECT_TRUE(probe.refused);
    EXPECT_TRUE(schedule.terminal);
}

TEST(VideoSchedule, ActionsApplyTheirPolicy)
{
    VideoSchedule schedule = freshSchedule();
    Recorder sink;
    schedule.AdvanceTo(70'000, sink); // past the first VSync: field 0, status pending
    ASSERT_FALSE(schedule.field);
    ASSERT_TRUE(schedule.vsyncPending);

    // Actions select a policy by their number, 0 for `GsReset` through 3 for `ProgramFull`. A
    // value of 0 keeps the current state. Here 2 in the second place turns suppression on and the
    // two ones clear the pending status; 2 and 1 in the first two places below leave the field
    // true and suppression off.
    schedule.policies[0] = ActionPolicy{1, 2, 1, 1, 0, {}};
    schedule.policies[1] = ActionPolicy{2, 1, 0, 0, 0, {}};
    const ActionPolicy& applied = schedule.ApplyAction(Action::GsReset);
    // `ApplyAction` returns a reference to the entry inside the schedule, not a copy, so it must
    // not be used after the schedule is gone.
    EXPECT_EQ(&applied, &schedule.policies[0]);
    EXPECT_FALSE(schedule.field);
    EXPECT_TRUE(schedule.suppressed);
    EXPECT_FALSE(schedule.vsyncPending);

    schedule.ApplyAction(Action::ProgramFromProgressive);
    EXPECT_TRUE(schedule.field);
    EXPECT_FALSE(schedule.suppressed);

    const std::size_t queued = schedule.events.size();
    schedule.ApplyAction(Action::ProgramFromInterlaced); // all "keep"
    EXPECT_TRUE(schedule.field);
    EXPECT_EQ(schedule.events.size(), queued);

    EXPECT_THROW_MESSAGE(schedule.ApplyAction(static_cast<Action>(4)), std::invalid_argument, "unknown video action");
}

TEST(VideoSchedule, RephasingDropsTheQueueAndStartsTheNextFieldAfterTheDelay)
{
    VideoSchedule schedule = freshSchedule();
    Recorder sink;
    schedule.AdvanceTo(100'000, sink);
    // At cycle 100,000 the VBlank end of field 1 and the start of field 2 are still waiting; the
    // rephasing has to remove both.
    ASSERT_GT(schedule.events.size(), 1u);
    // The fifth value, 1, asks for a new phase, and the last pair is the delay counted from `now`:
    // 100,000 plus 1,000 and 50/125 gives the start at {101,000, 50}, due at 101,001.
    schedule.policies[3] = ActionPolicy{0, 0, 0, 0, 1, {1'000, 50}};

    schedule.ApplyAction(Action::ProgramFull);
    ASSERT_EQ(schedule.events.size(), 1u);
    EXPECT_EQ(schedule.events.front().kind, EventKind::FieldStart);
    EXPECT_EQ(schedule.events.front().at, (RationalCycle{101'000, 50}));
    // The dropped field start already had identity 2. Its replacement takes the same number, since
    // identities follow the fields that have started and not those that were queued.
    EXPECT_EQ(schedule.events.front().fieldIdentity, 2u);

    sink.events.clear();
    schedule.AdvanceTo(101'001, sink);
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].kind, EventKind::FieldStart);
    EXPECT_EQ(sink.events[0].due, 101'001u);
    EXPECT_EQ(sink.events[1].kind, EventKind::VBlankStart);
    EXPECT_EQ(schedule.fieldIdentity, 2u);
    // The new field keeps the exact field rhythm from its own start.
    EXPECT_EQ(schedule.events.front().kind, EventKind::GsVSync);
    // The offset is added to the exact start, not to its rounded due cycle 101,001, so the delay's
    // fraction carries through the field.
    EXPECT_EQ(schedule.events.front().at, Add({101'000, 50}, kGsVSyncOffset));
}

TEST(VideoSchedule, EventsAtOneInstantRunByRankThenByQueueOrder)
{
    // Kinds without follow-up events, queued in a shuffled order at a few close instants.
    std::mt19937_64 random(11);
    // The first three distinct instants all round up to cycle 50, so ordering by `due` alone would
    // mix them; the exact time must separate 49 1/125, 49 124/125 and 50. With four distinct
    // instants and three kinds there are 12 combinations for 24 events, which guarantees full ties
    // that queue order must settle.
    const RationalCycle instants[] = {{50, 0}, {49, 1}, {49, 124}, {50, 0}, {51, 0}};
    const EventKind kinds[] = {EventKind::VBlankEnd, EventKind::GsVSync, EventKind::VBlankStart};
    struct Queued {
        EventKind kind;
        RationalCycle at;
        std::uint64_t order;
    };
    for (int round = 0; round < 20; ++round) {
        VideoSchedule schedule;
        std::vector<Queued> queued;
        for (std::uint64_t i = 0; i < 24; ++i) {
            const Queued q{kinds[random() % 3], instants[random() % 5], i};
            queued.push_back(q);
            schedule.Schedule(q.kind, q.at, q.order); // the identity carries the queue order
        }
        Recorder sink;
        schedule.AdvanceTo(100, sink);
        ASSERT_EQ(sink.events.size(), queued.size());
        auto rank = [](EventKind kind) {
            return kind == EventKind::VBlankStart ? 1 : kind == EventKind::GsVSync ? 2 : 3;
        };
        for (std::size_t i = 1; i < sink.events.size(); ++i) {
            const Event& a = sink.events[i - 1];
            const Event& b = sink.events[i];
            const auto keyA = std::make_tuple(a.due, a.at.whole, a.at.remainder, rank(a.kind), a.fieldIdentity);
            const auto keyB = std::make_tuple(b.due, b.at.whole, b.at.remainder, rank(b.kind), b.fieldIdentity);
            // Strictly less, because the identity differs for each queued event and no two keys
            // can be equal.
            EXPECT_LT(keyA, keyB) << "round " << round << " position " << i;
        }
    }

    // A field start precedes the VBlank start at its instant even when queued after it.
    VideoSchedule schedule;
    // Keeps the field start from queuing a VBlank start of its own, so that the one queued by hand
    // is the only one at cycle 0.
    schedule.vblankAtFieldStart = false;
    schedule.Schedule(EventKind::VBlankStart, {0, 0}, 1);
    schedule.Schedule(EventKind::FieldStart, {0, 0}, 1);
    Recorder sink;
    schedule.AdvanceTo(0, sink);
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].kind, EventKind::FieldStart);
    EXPECT_EQ(sink.events[1].kind, EventKind::VBlankStart);
}

TEST(VideoSchedule, OrderingRejectsUnknownKindsOnlyWhenItComparesThem)
{
    using Scheduled = VideoSchedule::ScheduledEvent;
    // The values are kind, exact time, due cycle, field identity and sequence number. `Later(a,
    // b)` is true when `a` must run after `b`.
    const Scheduled bad{static_cast<EventKind>(7), {5, 0}, 5, 1, 1};
    const Scheduled sameInstant{EventKind::GsVSync, {5, 0}, 5, 1, 2};
    const Scheduled later{EventKind::GsVSync, {6, 0}, 6, 1, 3};
    EXPECT_THROW_MESSAGE(VideoSchedule::Later(bad, sameInstant), std::invalid_argument, "unknown video event kind");
    // The times already differ, so the kind is not looked at and the unknown one goes unnoticed.
    // It is refused only when the instants are equal and the rank has to decide.
    EXPECT_TRUE(VideoSchedule::Later(later, bad));
    EXPECT_TRUE(VideoSchedule::Later(Scheduled{EventKind::GsVSync, {5, 1}, 6, 1, 1}, sameInstant));
    // Same instant and same kind, so the sequence decides: 2 was queued before 9 and is not later.
    EXPECT_FALSE(VideoSchedule::Later(sameInstant, Scheduled{EventKind::GsVSync, {5, 0}, 5, 1, 9}));
}

TEST(VideoSchedule, FailuresLeaveTheScheduleAsItWas)
{
    Recorder sink;
    // Sequence numbers are unique within a schedule, so comparing them position by position shows
    // that the same entries are held in the same internal order. The `ASSERT_EQ` leaves only this
    // lambda on failure, which keeps the loop from indexing past a shorter queue.
    auto expectUnchanged = [](const VideoSchedule& before, const VideoSchedule& after) {
        EXPECT_EQ(before.now, after.now);
        EXPECT_EQ(before.eventSequence, after.eventSequence);
        EXPECT_EQ(before.effectiveStarts, after.effectiveStarts);
        EXPECT_EQ(before.fieldIdentity, after.fieldIdentity);
        ASSERT_EQ(before.events.size(), after.events.size());
        for (std::size_t i = 0; i < before.events.size(); ++i) {
            EXPECT_EQ(before.events[i].sequence, after.events[i].sequence);
        }
    };

    {
        VideoSchedule schedule;
        // The event itself has a valid identity; the failure comes from numbering the next field,
        // which the field start must queue. The clock must therefore stay at 0, not move to 10.
        schedule.Schedule(EventKind::FieldStart, {10, 0}, kMax);
        const VideoSchedule before = schedule;
        EXPECT_THROW_MESSAGE(schedule.AdvanceTo(20, sink), std::overflow_error, "scheduled field identity overflow");
        expectUnchanged(before, schedule);
    }
    {
        VideoSchedule schedule = freshSchedule();
        // The four are the VBlank start, the VSync, the VBlank end and the next field start. Only
        // two numbers remain, so the failure comes partway through queuing, and the entries
        // already made must be undone.
        schedule.eventSequence = kMax - 2; // a field start needs four sequence numbers
        const VideoSchedule before = schedule;
        EXPECT_THROW_MESSAGE(schedule.AdvanceTo(0, sink), std::overflow_error, "video event sequence overflow");
        expectUnchanged(before, schedule);
        schedule.eventSequence = kMax;
        EXPECT_THROW_MESSAGE(schedule.Schedule(EventKind::GsVSync, {1, 0}, 1), std::overflow_error,
                             "video event sequence overflow");
    }
    {
        VideoSchedule schedule;
        schedule.Schedule(EventKind::VBlankStart, {3, 0}, 1);
        schedule.effectiveStarts = kMax;
        const VideoSchedule before = schedule;
        EXPECT_THROW_MESSAGE(schedule.AdvanceTo(5, sink), std::overflow_error, "effective VBlank generation overflow");
        expectUnchanged(before, schedule);
    }
    for (EventKind kind :
         {EventKind::VBlankStartSuppressed, EventKind::GsVSyncSuppressed, EventKind::VBlankEndSuppressed}) {
        VideoSchedule schedule;
        // Suppressed kinds exist only as delivered results, chosen when an effective kind comes up
        // while output is suppressed. `Schedule` accepts them, and the refusal comes when
        // `AdvanceTo` reaches the entry.
        schedule.Schedule(kind, {3, 0}, 1);
        const VideoSchedule before = schedule;
        EXPECT_THROW_MESSAGE(schedule.AdvanceTo(5, sink), std::logic_error, "suppressed transition cannot be queued");
        expectUnchanged(before, schedule);
    }
    {
        // Queuing the field's VSync compares it with an unknown kind at the same instant.
        VideoSchedule schedule;
        schedule.suppressed = true;
        schedule.Schedule(EventKind::FieldStart, {10, 0}, 5);
        schedule.Schedule(static_cast<EventKind>(7), Add({10, 0}, kGsVSyncOffset), 1);
        const VideoSchedule before = schedule;
        EXPECT_THROW_MESSAGE(schedule.AdvanceTo(20, sink), std::invalid_argument, "unknown video event kind");
        expectUnchanged(before, schedule);
        EXPECT_EQ(schedule.events.front().kind, EventKind::FieldStart);
    }
    {
        VideoSchedule schedule;
        // The start fits, but its VSync about 65,602 cycles later does not. Advancing to the
        // largest cycle is not itself an error.
        schedule.Schedule(EventKind::FieldStart, {kMax - 100, 0}, 1);
        const VideoSchedule before = schedule;
        EXPECT_THROW_MESSAGE(schedule.AdvanceTo(kMax, sink), std::overflow_error, "virtual EE cycle overflow");
        expectUnchanged(before, schedule);
    }
    {
        VideoSchedule schedule = freshSchedule();
        // The new phase needs the next field identity, which does not exist after the largest
        // value. The policy also asks for a field change, and `expectUnchanged` does not compare
        // `field`, so it is checked separately below.
        schedule.policies[2] = ActionPolicy{2, 0, 0, 0, 1, {0, 0}};
        schedule.fieldIdentity = kMax;
        schedule.field = false;
        const VideoSchedule before = schedule;
        EXPECT_THROW_MESSAGE(schedule.ApplyAction(Action::ProgramFromInterlaced), std::overflow_error,
                             "scheduled field identity overflow");
        expectUnchanged(before, schedule);
        EXPECT_FALSE(schedule.field);
    }
    // The sink is shared by the blocks above, so its being empty shows that no failing event was
    // delivered before its error was raised.
    EXPECT_TRUE(sink.events.empty());
}

TEST(VideoSchedule, AFailureKeepsWhatWasDeliveredBeforeIt)
{
    // Events delivered before the failing one stay delivered; the failing event stays at the
    // front and fails again at the next advance.
    VideoSchedule schedule;
    schedule.suppressed = true; // so that the field's VSync is compared with the unknown kind
    schedule.Schedule(EventKind::VBlankEnd, {5, 0}, 4);
    schedule.Schedule(EventKind::FieldStart, {10, 0}, 5);
    schedule.Schedule(static_cast<EventKind>(7), Add({10, 0}, kGsVSyncOffset), 1);
    Recorder sink;
    // The sink is not cleared between attempts. A count that stays at 1 shows that the second try
    // neither repeats the delivered event nor lets the failing one through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW_MESSAGE(schedule.AdvanceTo(20, sink), std::invalid_argument, "unknown video event kind");
        ASSERT_EQ(sink.events.size(), 1u);
        EXPECT_EQ(sink.events[0].kind, EventKind::VBlankEndSuppressed);
        // The clock rests at the last delivered event, not at the failing event's cycle 10 or the
        // target 20, so a retry begins from a consistent point.
        EXPECT_EQ(schedule.now, 5u);
        EXPECT_EQ(schedule.fieldIdentity, 0u);
        // Three calls to `Schedule` used numbers 1 to 3. Any number taken while trying to queue
        // the field's followers has been given back.
        EXPECT_EQ(schedule.eventSequence, 3u);
        ASSERT_EQ(schedule.events.size(), 2u);
        EXPECT_EQ(schedule.events.front().kind, EventKind::FieldStart);
        EXPECT_EQ(schedule.events.front().sequence, 2u);
    }
}

TEST(VideoSchedule, ValidatePolicyChecksEachRangeInOrder)
{
    const struct {
        ActionPolicy policy;
        const char* message; // nullptr: valid
    } cases[] = {
        {ActionPolicy{2, 2, 1, 1, 1, {5, 124}}, nullptr},
        {ActionPolicy{9, 0, 0, 0, 0, {0, 125}}, "invalid action policy remainder"},
        {ActionPolicy{3, 0, 9, 0, 0, {}}, "unknown field action policy"},
        {ActionPolicy{0, 3, 0, 0, 0, {}}, "unknown field action policy"},
        {ActionPolicy{0, 0, 2, 0, 9, {}}, "unknown status action policy"},
        {ActionPolicy{0, 0, 0, 2, 0, {}}, "unknown status action policy"},
        {ActionPolicy{0, 0, 0, 0, 2, {}}, "unknown phase action policy"},
    };
    for (const auto& c : cases) {
        if (c.message == nullptr) {
            EXPECT_NO_THROW(ValidatePolicy(c.policy));
        } else {
            EXPECT_THROW_MESSAGE(ValidatePolicy(c.policy), std::invalid_argument, c.message);
        }
    }
}
