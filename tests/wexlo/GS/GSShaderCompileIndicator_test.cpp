#include "wexlo/GS/GSShaderCompileIndicator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{

	using Value = Common::Timer::Value;

	constexpr Value MS = 1'000'000; // timer ticks are nanoseconds

	class ShaderCompileIndicator : public ::testing::Test
	{
	protected:
		// The state of a process that has compiled nothing yet.
		void SetUp() override
		{
			GSShaderCompileIndicator::s_count = 0;
			GSShaderCompileIndicator::s_time_ns = 0;
			GSShaderCompileIndicator::s_last_time = 0;
		}
	};

} // namespace

TEST_F(ShaderCompileIndicator, TheHoldIsOneAndAHalfSeconds)
{
	EXPECT_EQ(GSShaderCompileIndicator::GetRecentCompileHold(), 1500 * MS);
}

TEST_F(ShaderCompileIndicator, BurstsLastWhileEachCompilationStartsWithinTheHold)
{
	// Times in milliseconds on the test's clock: each compilation's start and end, and the burst's
	// count and time after it.
	const struct Step
	{
		Value start, end;
		u32 count;
		u64 time_ms;
	} steps[] = {
		{10'000, 10'020, 1, 20}, // the first compilation of the process starts a burst
		{11'420, 11'450, 2, 50}, // 1.4 s after the last end: the same burst
		{12'950, 12'960, 1, 10}, // exactly 1.5 s after: a new burst with only its own time
		{12'955, 12'975, 2, 30}, // began before the last end (another thread): always continues
		{14'474, 14'475, 3, 31}, // 1.499 s after
		{60'000, 60'004, 1, 4},  // long after
	};
	for (const Step& s : steps)
	{
		GSShaderCompileIndicator::RecordCompilation(s.start * MS, s.end * MS);
		EXPECT_EQ(GSShaderCompileIndicator::s_count.load(), s.count) << "start " << s.start;
		EXPECT_EQ(GSShaderCompileIndicator::s_time_ns.load(), s.time_ms * MS) << "start " << s.start;
		EXPECT_EQ(GSShaderCompileIndicator::s_last_time, s.end * MS);
	}
}

TEST_F(ShaderCompileIndicator, ACompileTimerRecordsItsScopeOnTheMonotonicClock)
{
	const Value before = Common::Timer::GetCurrentValue();
	{
		GSShaderCompileIndicator::CompileTimer timer;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	const Value after = Common::Timer::GetCurrentValue();
	EXPECT_EQ(GSShaderCompileIndicator::s_count.load(), 1u);
	EXPECT_GE(GSShaderCompileIndicator::s_time_ns.load(), 20 * MS);
	EXPECT_LE(GSShaderCompileIndicator::s_time_ns.load(), after - before);
	EXPECT_GE(GSShaderCompileIndicator::s_last_time, before);
	EXPECT_LE(GSShaderCompileIndicator::s_last_time, after);
}
