#include "ps2_temporal_owner.h"

#include <functional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "guest_time_expect.h"

using namespace jxo::guest_time;

namespace {

constexpr std::uint64_t kFieldStart2 = 4'920'116; // 4,920,115 25/125 rounded up

TemporalProfile profileWithTerminal(std::uint64_t terminalStarts = VideoSchedule::kNoTerminal)
{
    TemporalProfile profile;
    profile.terminalStarts = terminalStarts;
    return profile;
}

TEST(HardwareTo, FirstCycleRunsFieldStartVBlankStartAndHBlankStart)
{
    TemporalOwner owner(profileWithTerminal());
    std::vector<EventKind> events;
    owner.videoSink = [&](const Event& event) { events.push_back(event.kind); };
    // T1 counts HBlank starts.
    owner.timers.timers[1].mode = EeTimers::kModeCue | 3;

    owner.HardwareTo(0);
    EXPECT_EQ(events, (std::vector<EventKind>{EventKind::FieldStart, EventKind::VBlankStart}));
    EXPECT_EQ(owner.intcStat & 0x4, 0x4u);
    EXPECT_EQ(owner.timers.timers[1].count, 1u);
    EXPECT_FALSE(owner.hblankRising);
    EXPECT_EQ(owner.cachedDeadline, 3'059u);
    EXPECT_EQ(owner.now, 0u);
}

TEST(HardwareTo, StopsAtTheTargetBetweenHBlankBoundaries)
{
    TemporalOwner owner(profileWithTerminal());
    owner.timers.timers[1].mode = EeTimers::kModeCue | 3;
    owner.HardwareTo(20'000);
    EXPECT_EQ(owner.now, 20'000u);
    EXPECT_EQ(owner.timers.cycle, 20'000u);
    EXPECT_EQ(owner.timers.timers[1].count, 2u); // HBlank starts at 0 and 18,744
    EXPECT_FALSE(owner.hblankRising);            // the HBlank end after 18,744 is still ahead
    EXPECT_EQ(owner.cachedDeadline, owner.HblankDeadline());
    EXPECT_EQ(owner.cachedDeadline, 21'802u);
    EXPECT_EQ(owner.schedule.now, 20'000u);
}

TEST(HardwareTo, HBlankAlarmsExpireAtTheirStartInOrderOfSetting)
{
    TemporalOwner owner(profileWithTerminal());
    owner.HardwareTo(0);
    const std::int32_t first = owner.AddAlarm(2, 0x1000, 1, 0);
    owner.HardwareTo(18'744); // one HBlank start later
    ASSERT_TRUE(owner.dueAlarms.empty());
    EXPECT_EQ(owner.alarms.at(first).countdown, 1u);
    const std::int32_t second = owner.AddAlarm(1, 0x2000, 2, 0);

    owner.HardwareTo(37'486); // the next start is at 37,486 74/125 -> 37,487
    EXPECT_TRUE(owner.dueAlarms.empty());
    owner.HardwareTo(37'487);
    ASSERT_EQ(owner.dueAlarms.size(), 2u);
    EXPECT_EQ(owner.dueAlarms[0].first, first);
    EXPECT_EQ(owner.dueAlarms[1].first, second);
    EXPECT_EQ(owner.dueAlarms[0].second.deadline, 37'487u);
    EXPECT_TRUE(owner.alarms.empty());
}

TEST(HardwareTo, CycleAlarmsAndHBlankAlarmsAtOneCycleSortBySequence)
{
    TemporalProfile profile = profileWithTerminal();
    TemporalOwner owner(profile);
    owner.HardwareTo(0);
    // A cycle alarm set first lands on the HBlank start at 18,744 together with an HBlank alarm set
    // later; the earlier-set alarm comes first although the HBlank walk finds the other one first.
    owner.alarmsCountHblank = false;
    owner.alarmTickCycles = 18'744;
    const std::int32_t byCycle = owner.AddAlarm(1, 0, 0, 0);
    owner.alarmsCountHblank = true;
    const std::int32_t byHblank = owner.AddAlarm(1, 0, 0, 0);
    owner.HardwareTo(18'744);
    ASSERT_EQ(owner.dueAlarms.size(), 2u);
    EXPECT_EQ(owner.dueAlarms[0].first, byCycle);
    EXPECT_EQ(owner.dueAlarms[1].first, byHblank);
}

TEST(HardwareTo, SuppressedOutputFreezesAlarmsAndStarts)
{
    TemporalOwner owner(profileWithTerminal());
    owner.schedule.suppressed = true;
    owner.timers.timers[1].mode = EeTimers::kModeCue | 3;
    const std::int32_t alarm = owner.AddAlarm(1, 0, 0, 0);
    owner.HardwareTo(2 * kFieldStart2);
    EXPECT_EQ(owner.schedule.effectiveStarts, 0u);
    EXPECT_EQ(owner.alarms.at(alarm).countdown, 1u);
    EXPECT_TRUE(owner.dueAlarms.empty());
    EXPECT_EQ(owner.intcStat & 0x4, 0u);
}

TEST(HardwareTo, TimerInterruptsReachIntcAtTheirCycle)
{
    TemporalOwner owner(profileWithTerminal());
    EeTimers::Timer& t0 = owner.timers.timers[0];
    t0.mode = EeTimers::kModeCue | EeTimers::kModeCmpe;
    t0.comp = 1'000;
    const std::uint64_t due = *owner.timers.next_irq_deadline();
    ASSERT_GT(due, 0u);
    owner.HardwareTo(due - 1);
    EXPECT_EQ(owner.intcStat & (1u << 9), 0u);
    owner.HardwareTo(due);
    EXPECT_EQ(owner.intcStat & (1u << 9), 1u << 9);
    EXPECT_EQ(owner.timers.pendingIrq, 0u);
}

TEST(HardwareTo, AdmissionsRunAtTheirExactCycle)
{
    TemporalOwner owner(profileWithTerminal());
    std::vector<std::uint64_t> ranAt;
    owner.Admit({5'000, 2, [&] { ranAt.push_back(owner.now); }});
    owner.Admit({5'000, 1, [&] {
                     ranAt.push_back(owner.now + 1); // identity 1 runs first
                     owner.Admit({5'000, 3, [&] { ranAt.push_back(owner.now + 2); }});
                 }});
    owner.HardwareTo(10'000);
    EXPECT_EQ(ranAt, (std::vector<std::uint64_t>{5'001, 5'000, 5'002}));
    EXPECT_TRUE(owner.admissions.empty());
    EXPECT_EQ(owner.now, 10'000u);

    owner.Admit({20'000, 4, {}});
    EXPECT_THROW(owner.HardwareTo(30'000), std::bad_function_call);
}

TEST(HardwareTo, TerminalStartStopsTheLoopAtTheCutCycle)
{
    TemporalOwner owner(profileWithTerminal(2));
    bool admitted = false;
    owner.Admit({kFieldStart2, 1, [&] { admitted = true; }});
    owner.HardwareTo(3 * kFieldStart2);
    EXPECT_TRUE(owner.schedule.terminal);
    EXPECT_EQ(owner.schedule.effectiveStarts, 2u);
    EXPECT_EQ(owner.now, kFieldStart2);
    EXPECT_FALSE(admitted); // admissions at the cut cycle are not run
}

} // namespace
