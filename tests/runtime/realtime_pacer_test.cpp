// The real-time pacer on an injected clock: configuration, fast-forward, waits and lateness,
// re-anchoring, and the display lock's engage and release.
#include "runtime/ps2_realtime_pacer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Host time in nanoseconds as the pacer sees it. It moves only when a test or one of the fakes
// below moves it, so every wait can be checked to the nanosecond.
std::int64_t s_now = 0;
// Counts sleeping but not spinning, which lets a test tell the two parts of a wait apart.
std::int64_t s_slept = 0;

std::int64_t fakeClock() { return s_now; }
void fakeSleep(std::int64_t ns)
{
    if (ns > 0) {
        s_now += ns;
        s_slept += ns;
    }
}
// Takes an absolute deadline, unlike fakeSleep, which takes a duration. A deadline already passed
// leaves the clock alone, so time never runs backwards.
void fakeSpin(std::int64_t deadline)
{
    if (s_now < deadline)
        s_now = deadline;
}

constexpr std::int64_t kStart = 16'683'333; // one start at 60000/1001

class Pacer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment belongs to the whole process, so a value set by an earlier test or case
        // would otherwise still be read here.
        for (const char* name : {"JXO_GATE3_REALTIME", "JXO_GATE3_FAST_FORWARD", "JXO_GATE3_REALTIME_CATCHUP_MS",
                                 "JXO_GATE3_REALTIME_SPIN_MS", "JXO_DISPLAY_LOCK"})
            ::unsetenv(name);
        s_now = 1'000'000'000;
        s_slept = 0;
        pacer.clock = &fakeClock;
        pacer.sleepFor = &fakeSleep;
        pacer.spinUntil = &fakeSpin;
    }
    // Returns what Configure printed. If Configure throws, the capture stays open and the caller
    // must end it, because GoogleTest allows only one stderr capture at a time.
    std::string configure()
    {
        ::testing::internal::CaptureStderr();
        pacer.Configure();
        return ::testing::internal::GetCapturedStderr();
    }
    Gate3RealtimePacerV1 pacer;
};

TEST_F(Pacer, ConfigurationValues)
{
    struct Case {
        const char* name;
        const char* value;
        const char* error; // null: accepted
        const char* line;  // expected in the start-up lines, if any
        bool enabled;
    };
    // Anything but a plain "1" leaves pacing off without an error, while bad numbers throw. The
    // fast-forward values cover trailing text, a sign and a leading space, which the C number
    // parsers would let through. A catch-up of 0 is accepted but reported as 16 ms.
    const Case cases[] = {
        {"JXO_GATE3_REALTIME", "true", nullptr, nullptr, false},
        {"JXO_GATE3_REALTIME", "1 ", nullptr, nullptr, false},
        {"JXO_GATE3_REALTIME", "1", nullptr, "catch-up 100 ms, spin 0 ms", true},
        {"JXO_GATE3_REALTIME_CATCHUP_MS", "0", nullptr, "catch-up 16 ms", true},
        {"JXO_GATE3_REALTIME_CATCHUP_MS", "1001", "JXO_GATE3_REALTIME_CATCHUP_MS must be 0..1000", nullptr, true},
        {"JXO_GATE3_REALTIME_CATCHUP_MS", "-1", "JXO_GATE3_REALTIME_CATCHUP_MS must be 0..1000", nullptr, true},
        {"JXO_GATE3_REALTIME_SPIN_MS", "18", "JXO_GATE3_REALTIME_SPIN_MS must be 0..17", nullptr, true},
        {"JXO_GATE3_FAST_FORWARD", "12x", "JXO_GATE3_FAST_FORWARD must be a start count", nullptr, true},
        {"JXO_GATE3_FAST_FORWARD", " -5", "JXO_GATE3_FAST_FORWARD must be a start count", nullptr, true},
        {"JXO_GATE3_FAST_FORWARD", " 5", "JXO_GATE3_FAST_FORWARD must be a start count", nullptr, true},
        {"JXO_GATE3_FAST_FORWARD", "300", nullptr, "[gate3] fast-forward: unpaced until start 300\n", true},
        {"JXO_DISPLAY_LOCK", "1", nullptr, "caps the game at 60.18 starts per host second", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // GoogleTest runs SetUp once per test, not per case. Without this call the rejected 1001
        // would still be set and make the later cases throw. The pacer object itself is shared by
        // all cases.
        SetUp();
        // The other variables are tried with pacing on; the cases for this one must keep their own
        // value.
        if (std::string(c.name) != "JXO_GATE3_REALTIME")
            ::setenv("JXO_GATE3_REALTIME", "1", 1);
        ::setenv(c.name, c.value, 1);
        if (c.error != nullptr) {
            try {
                configure();
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                ::testing::internal::GetCapturedStderr();
                EXPECT_STREQ(e.what(), c.error);
            }
            continue;
        }
        const std::string printed = configure();
        EXPECT_EQ(pacer.enabled, c.enabled);
        if (c.line != nullptr) {
            EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        }
        if (!c.enabled) {
            EXPECT_EQ(printed, "");
        }
    }
}

TEST_F(Pacer, FastForwardThenAnchorThenWait)
{
    ::setenv("JXO_GATE3_REALTIME", "1", 1);
    ::setenv("JXO_GATE3_FAST_FORWARD", "300", 1);
    configure();
    ::testing::internal::CaptureStderr();
    // The clock stands still throughout, so any wait during fast-forward would show up in the
    // sleep total checked below.
    for (int i = 0; i < 300; ++i)
        pacer.Pace();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "[gate3] fast-forward reached start 300; pacing from here\n");
    EXPECT_FALSE(pacer.anchored);
    pacer.Pace(); // 301 anchors
    EXPECT_TRUE(pacer.anchored);
    EXPECT_EQ(pacer.waits, 0u);
    EXPECT_EQ(s_slept, 0);
    pacer.Pace(); // 302 is early by a whole start
    EXPECT_EQ(pacer.waits, 1u);
    EXPECT_EQ(s_slept, kStart);
}

TEST_F(Pacer, LatenessAndReanchoring)
{
    ::setenv("JXO_GATE3_REALTIME", "1", 1);
    configure();
    pacer.Pace(); // anchor
    const std::int64_t anchor = pacer.anchor;
    s_now = anchor + kStart; // exactly the first deadline (truncated): late by 0
    pacer.Pace();
    EXPECT_EQ(pacer.late, 1u);
    EXPECT_EQ(pacer.waits, 0u);
    // The next deadline is one start ahead, so this start is about 483 ms late.
    s_now += 500'000'000; // a stall beyond the 100 ms catch-up limit
    pacer.Pace();
    EXPECT_EQ(pacer.reanchors, 1u);
    EXPECT_EQ(pacer.anchor, s_now);
    pacer.Pace(); // measured from the new anchor: early
    EXPECT_EQ(pacer.waits, 1u);
    // Re-anchoring restarts the count: this is the first start after the new anchor, not the third
    // after the old one.
    EXPECT_EQ(pacer.index, 1u);
}

TEST_F(Pacer, DisplayLockReleasesAfterTwoQuietWindowsAndEngagesAgain)
{
    ::setenv("JXO_GATE3_REALTIME", "1", 1);
    ::setenv("JXO_DISPLAY_LOCK", "1", 1);
    configure();
    EXPECT_TRUE(pacer.lockHeld);
    pacer.Pace(); // anchor three lock periods in the past; not counted in a window
    std::uint64_t lateInFirstWindow = 0;
    // Two windows of 240 starts; index 239 closes the first. With the anchor three periods back,
    // the first three deadlines are 2, 1 and 0 periods late, and 0 counts as late. The fourth is
    // early.
    for (int start = 0; start < 480; ++start) {
        pacer.Pace();
        if (start == 239)
            lateInFirstWindow = pacer.late;
    }
    EXPECT_EQ(lateInFirstWindow, 3u) << "only the backlog of three periods is late";
    EXPECT_FALSE(pacer.lockHeld);
    EXPECT_EQ(pacer.released, 1u);
    EXPECT_EQ(pacer.period, Gate3RealtimePacerV1::kPeriod);
    ::testing::internal::CaptureStderr();
    pacer.Report();
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        report.find(
            "[gate3] display lock: tried 1, released 1 (nothing held the game), at the game's own rate at exit\n"),
        std::string::npos)
        << report;

    // Roughly 183 ms past the next deadline, against the default limit of 100 ms. That one late
    // start is enough to engage the lock again.
    s_now += 200'000'000; // later than the catch-up limit
    pacer.Pace();
    EXPECT_TRUE(pacer.lockHeld);
    EXPECT_EQ(pacer.tried, 2u);
}

TEST_F(Pacer, SpinWaitsTheLastPartOfTheWait)
{
    ::setenv("JXO_GATE3_REALTIME", "1", 1);
    ::setenv("JXO_GATE3_REALTIME_SPIN_MS", "5", 1);
    configure();
    pacer.Pace();
    const std::int64_t anchor = pacer.anchor;
    pacer.Pace();
    // 16,683,333 less 5,000,000 leaves 11,683,333 ns of sleep; the anchoring start adds none.
    EXPECT_EQ(s_slept, kStart - 5'000'000) << "slept to the deadline less the spin";
    EXPECT_EQ(s_now, anchor + kStart) << "then spun to the deadline";
}

} // namespace
