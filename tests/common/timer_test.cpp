/*
 * Checks the timer's unit conversions, elapsed times and resets without sleeping. StartedAgo moves
 * the start time into the past, so several seconds seem to have passed at once, and the checks use
 * bounds because the real clock keeps running.
 */
#include "common/Timer.h"

#include <gtest/gtest.h>

using Common::Timer;

namespace
{
	// A timer started `seconds` ago, without waiting.
	Timer StartedAgo(double seconds)
	{
		return Timer(Timer::GetCurrentValue() - Timer::ConvertSecondsToValue(seconds));
	}
} // namespace

TEST(Timer, Conversions)
{
	// Clock values count nanoseconds, so 1.5 seconds is 1500000000.
	EXPECT_EQ(Timer::ConvertSecondsToValue(1.5), 1500000000u);
	EXPECT_DOUBLE_EQ(Timer::ConvertValueToSeconds(1500000000u), 1.5);
	EXPECT_EQ(Timer::ConvertSecondsToValue(0.0000000019), 1u); // truncated, not rounded
	EXPECT_EQ(Timer::ConvertNanosecondsToValue(1.9), 1u);
	// The result is above the signed 32-bit range and must not be cut.
	EXPECT_EQ(Timer::ConvertNanosecondsToValue(2.5e9), 2500000000u);
}

TEST(Timer, ElapsedTimeInEachUnit)
{
	const Timer timer = StartedAgo(2.0);
	EXPECT_GE(timer.GetTimeSeconds(), 2.0);
	EXPECT_GE(timer.GetTimeMilliseconds(), 2000.0);
	EXPECT_GE(timer.GetTimeNanoseconds(), 2e9);
}

TEST(Timer, ReadAndResetUsesOneClockReading)
{
	Timer timer = StartedAgo(5.0);
	EXPECT_GE(timer.GetTimeSecondsAndReset(), 5.0);
	// The first read restarted the timer, so this one measures only the moment since then.
	EXPECT_LT(timer.GetTimeSecondsAndReset(), 1.0);

	Timer ms = StartedAgo(3.0);
	EXPECT_GE(ms.GetTimeMillisecondsAndReset(), 3000.0);
	EXPECT_LT(ms.GetTimeMillisecondsAndReset(), 1000.0);

	Timer reset = StartedAgo(4.0);
	reset.Reset();
	EXPECT_LT(reset.GetTimeSeconds(), 1.0);
}

TEST(Timer, ResetIfSecondsPassed)
{
	Timer zero;
	// A limit of zero must count as passed even if the clock has not advanced.
	EXPECT_TRUE(zero.ResetIfSecondsPassed(0.0));

	Timer passed = StartedAgo(2.0);
	EXPECT_TRUE(passed.ResetIfSecondsPassed(1.0));
	EXPECT_LT(passed.GetTimeSeconds(), 1.0);

	Timer waiting = StartedAgo(10.0);
	EXPECT_FALSE(waiting.ResetIfSecondsPassed(100.0));
	EXPECT_GE(waiting.GetTimeSeconds(), 10.0); // start left alone
}
