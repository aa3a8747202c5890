/*
 * Checks that GuestRtc turns a start epoch, a zone in minutes and a cycle count into local seconds
 * and a packed BCD clock. Fixed cases pin the byte layout, the zone shift and the rounding by
 * hand. A seeded random sweep then compares Read with the host's gmtime_r, packed by
 * expectedClock, and the last test covers the limits of the 64-bit seconds and of the zone.
 */
#include "runtime/time/ps2_ee_timers.h"

#include <ctime>
#include <limits>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "guest_time_expect.h"

using namespace jxo::guest_time;

namespace {

constexpr std::uint64_t kCyclesPerSecond = 294'912'000;

// Holds for 0 to 99: 59 becomes 5 << 4 | 9 = 0x59.
std::uint64_t bcd(int value) { return static_cast<std::uint64_t>((value / 10) << 4 | (value % 10)); }

// The packed clock as the C library's UTC conversion sees the same local second.
std::uint64_t expectedClock(std::int64_t localSeconds)
{
    const std::time_t t = static_cast<std::time_t>(localSeconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) {
        ADD_FAILURE() << "gmtime_r failed for " << localSeconds;
        return 0;
    }
    // tm_year counts from 1900, and tm_mon below counts from 0, hence the + 1 there. The double
    // remainder keeps the two-digit year in 0 to 99 even for a negative year: -1 gives 99.
    const int year = tm.tm_year + 1900;
    return bcd(tm.tm_sec) << 8 | bcd(tm.tm_min) << 16 | bcd(tm.tm_hour) << 24 | bcd(tm.tm_mday) << 40
           | bcd(tm.tm_mon + 1) << 48 | bcd(((year % 100) + 100) % 100) << 56;
}

} // namespace

TEST(GuestRtc, ReadsTheUnixEpochAndTheTimeOfDay)
{
    const GuestRtc rtc(0, 0);
    EXPECT_EQ(rtc.Read(0), 0x7001010000000000u); // bytes 00 00 00 00 00 01 01 70
    // 3,661 seconds is 01:01:01, so seconds, minutes and hours each read 1 from bytes 1 to 3.
    const std::uint64_t packed = rtc.Read(kCyclesPerSecond * 3'661);
    EXPECT_EQ((packed >> 8) & 0xFF, 0x01u);
    EXPECT_EQ((packed >> 16) & 0xFF, 0x01u);
    EXPECT_EQ((packed >> 24) & 0xFF, 0x01u);
    EXPECT_EQ(rtc.Read(kCyclesPerSecond - 1), 0x7001010000000000u); // whole seconds, rounded down
}

TEST(GuestRtc, ZoneOffsetMovesTheLocalDate)
{
    // 2023-06-30 15:00:00 UTC; nine hours east it is midnight of July 1st.
    const std::int64_t epoch = 1'688'137'200;
    const GuestRtc east(epoch, 540);
    EXPECT_EQ(east.LocalSeconds(0), epoch + 9 * 3600);
    EXPECT_EQ(east.Read(0), 0x2307010000000000u);
    EXPECT_EQ(east.Read(kCyclesPerSecond * 3'600 - 1), 0x2307010000595900u); // 00:59:59
    const GuestRtc utc(epoch, 0);
    // 32,399 seconds is one short of nine hours, so 15:00:00 becomes 23:59:59 and the date must
    // not roll over.
    EXPECT_EQ(utc.Read(kCyclesPerSecond * 32'399), 0x2306300023595900u); // 23:59:59 the day before
    const GuestRtc west(epoch, -1'439);
    EXPECT_EQ(west.Read(0), 0x2306290015010000u); // 15:00 minus 23:59
}

TEST(GuestRtc, AgreesWithTheCLibraryOverManyInstants)
{
    // The fixed seed repeats the same instants on each run, so a reported failure can be
    // reproduced.
    std::mt19937_64 random(2024);
    for (int i = 0; i < 20'000; ++i) {
        // Epochs from 1800 to 2300, cycles up to about 40 days, and both signs of zone.
        const std::int64_t epoch = static_cast<std::int64_t>(random() % 15'778'800'000ull) - 5'364'662'400ll;
        // The remainder is 0 to 2,878, which gives -1,439 to 1,439 minutes, the whole accepted
        // range.
        const std::int32_t zone = static_cast<std::int32_t>(random() % 2'879) - 1'439;
        const std::uint64_t cycle = random() % (kCyclesPerSecond * 86'400 * 40);
        const GuestRtc rtc(epoch, zone);
        const std::int64_t local = epoch + static_cast<std::int64_t>(cycle / kCyclesPerSecond) + zone * 60;
        ASSERT_EQ(rtc.LocalSeconds(cycle), local);
        ASSERT_EQ(rtc.Read(cycle), expectedClock(local)) << "epoch " << epoch << " zone " << zone << " cycle " << cycle;
    }
    // Leap days and century boundaries.
    for (const std::int64_t local :
         {951'782'400ll, 951'868'799ll, 4'107'542'400ll, -2'203'891'200ll, -1ll, 946'684'799ll, 946'684'800ll}) {
        // The list holds both ends of 2000-02-29, March 1st of 2100 and 1900 (neither a leap
        // year), the second before the epoch, and both sides of the turn to 2000.
        EXPECT_EQ(GuestRtc(local, 0).Read(0), expectedClock(local)) << local;
    }
}

TEST(GuestRtc, RejectsTimesOutsideTheRange)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_THROW_MESSAGE(GuestRtc(kMax, 0).LocalSeconds(kCyclesPerSecond), std::out_of_range,
                         "guest RTC time is outside the representable range");
    // The zone alone overflows here: 60 seconds are added where only 10 are left.
    EXPECT_THROW_MESSAGE(GuestRtc(kMax - 10, 1).LocalSeconds(0), std::out_of_range,
                         "guest RTC time is outside the representable range");
    EXPECT_THROW_MESSAGE(GuestRtc(std::numeric_limits<std::int64_t>::min(), -1).Read(0), std::out_of_range,
                         "guest RTC time is outside the representable range");
    // The sum lands exactly on the maximum, which is still accepted.
    EXPECT_EQ(GuestRtc(kMax - 60, 1).LocalSeconds(0), kMax);
    // 1,440 minutes is 24:00, one past the limit, and the constructor itself throws.
    EXPECT_THROW_MESSAGE(GuestRtc(0, 1'440), std::invalid_argument, "timezone offset must be within \u00b123:59");
    EXPECT_THROW_MESSAGE(GuestRtc(0, -1'440), std::invalid_argument, "timezone offset must be within \u00b123:59");
}
