// Frame-rate and frame-time figures on a clock the test moves by hand.
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/config/Config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace
{

	// Clock ticks, one nanosecond each. It is global because the clock is installed as a plain
	// function pointer, which cannot carry a capture.
	Common::Timer::Value g_now = 0;

	Common::Timer::Value FakeClock()
	{
		return g_now;
	}

	void Advance(double milliseconds)
	{
		// Turns milliseconds into ticks: 7.0 becomes 7,000,000.
		g_now += static_cast<Common::Timer::Value>(milliseconds * 1e6);
	}

	class PerformanceMetricsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			g_now = 1'000'000'000;
			// The clock is installed before Clear, since the tests count on their first interval
			// being measured from this g_now.
			PerformanceMetrics::Internal::SetClockForTest(&FakeClock);
			// The setting is global, and the last row of the method test leaves it on; without
			// this line it would reach whichever test runs next.
			EmuConfig.Gamefixes.BlitInternalFPSHack = false;
			PerformanceMetrics::Clear();
		}
		// Takes the fake clock out again so that tests outside this fixture are not left on a time
		// that stands still.
		void TearDown() override { PerformanceMetrics::Internal::SetClockForTest(nullptr); }

		// `count` field ends `ms` apart, each presented.
		static void Fields(int count, double ms, bool register_write = false, bool blit = false)
		{
			for (int i = 0; i < count; i++)
			{
				// Time moves before the update, so each field is measured as ms long, the first
				// one included.
				Advance(ms);
				PerformanceMetrics::Update(register_write, blit, false);
			}
		}
	};

	TEST_F(PerformanceMetricsTest, HistoryWrapsAfterItsLastEntry)
	{
		// The history has 150 entries. These 149 fill 0 to 148; the next goes into 149 and brings
		// the position back to 0.
		Fields(149, 1.0);
		EXPECT_EQ(PerformanceMetrics::GetFrameTimeHistoryPos(), 149u);
		Advance(7.0);
		PerformanceMetrics::Update(false, false, false);
		EXPECT_EQ(PerformanceMetrics::GetFrameTimeHistoryPos(), 0u);
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetFrameTimeHistory()[149], 7.0f);
		Advance(3.0);
		PerformanceMetrics::Update(false, false, false);
		EXPECT_EQ(PerformanceMetrics::GetFrameTimeHistoryPos(), 1u);
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetFrameTimeHistory()[0], 3.0f);
		// Still 1.0 from the first round: wrapping overwrites one entry at a time and does not
		// clear the rest.
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetFrameTimeHistory()[1], 1.0f);

		// A skipped present counts the field but leaves the history alone.
		Advance(5.0);
		PerformanceMetrics::Update(false, false, true);
		EXPECT_EQ(PerformanceMetrics::GetFrameTimeHistoryPos(), 1u);
	}

	// Figures are published when the time gathered reaches 500 ms. 24 fields of 20 ms make 480, so
	// the getters still give their cleared values, though the history already moves with each
	// field.
	TEST_F(PerformanceMetricsTest, FiguresChangeOnlyOncePerHalfSecond)
	{
		// 24 fields 20 ms apart stay under the period: nothing is published yet.
		Fields(24, 20.0, true);
		EXPECT_EQ(PerformanceMetrics::GetFPS(), 0.0f);
		EXPECT_EQ(PerformanceMetrics::GetAverageFrameTime(), 0.0f);
		EXPECT_EQ(PerformanceMetrics::GetInternalFPSMethod(), PerformanceMetrics::InternalFPSMethod::None);
		EXPECT_EQ(PerformanceMetrics::GetFrameTimeHistoryPos(), 24u);

		// The 25th, a longer one, reaches 0.5 s.
		Advance(30.0);
		PerformanceMetrics::Update(true, false, false);
		// The real length of the period is used, not the nominal half second: 480 + 30 = 510 ms,
		// so 25 fields give about 49.02.
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetFPS(), 25.0f / 0.51f);
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetMinimumFrameTime(), 20.0f);
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetMaximumFrameTime(), 30.0f);
		EXPECT_NEAR(PerformanceMetrics::GetAverageFrameTime(), 510.0f / 25.0f, 1e-4);
		EXPECT_EQ(PerformanceMetrics::GetInternalFPSMethod(), PerformanceMetrics::InternalFPSMethod::GSPrivilegedRegister);
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetInternalFPS(), 25.0f / 0.51f);
		// Against the nominal frame rate the VM manager answers; without one there is no speed.
		EXPECT_EQ(PerformanceMetrics::GetSpeed(), 0.0f);
		// Speed is a percentage of this rate: 49.02 / 50 * 100 is about 98.04. The query outlives
		// the test, so it is removed again below.
		PerformanceMetrics::SetFrameRateQuery([] { return 50.0f; });
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetSpeed(), PerformanceMetrics::GetFPS() / 50.0f * 100.0f);
		PerformanceMetrics::SetFrameRateQuery(nullptr);

		// The next period starts empty: a close field changes nothing, and its minimum is its own.
		Fields(1, 40.0);
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetFPS(), 25.0f / 0.51f);
		Fields(1, 500.0);
		// The new period holds 40 and 500 ms, 540 in all. A minimum of 20 here would mean the
		// previous period's extremes had been kept.
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetMinimumFrameTime(), 40.0f);
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetMaximumFrameTime(), 500.0f);
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetFPS(), 2.0f / 0.54f);
	}

	TEST_F(PerformanceMetricsTest, InternalFrameRateMethod)
	{
		struct Case
		{
			bool register_write;
			bool blit;
			bool blit_hack;
			PerformanceMetrics::InternalFPSMethod method;
			float fps; // over 10 fields in 0.5 s
		};
		using M = PerformanceMetrics::InternalFPSMethod;
		// A register write takes precedence over a blit. With the hack on, register writes are
		// ignored altogether, so a row with those alone finds no method.
		const Case cases[] = {
			{false, false, false, M::None, 0.0f},
			{false, false, true, M::None, 0.0f},
			{true, false, false, M::GSPrivilegedRegister, 20.0f},
			{false, true, false, M::DISPFBBlit, 20.0f},
			{true, true, false, M::GSPrivilegedRegister, 20.0f},
			{true, true, true, M::DISPFBBlit, 20.0f},
			{true, false, true, M::None, 0.0f},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.register_write << c.blit << c.blit_hack);
			EmuConfig.Gamefixes.BlitInternalFPSHack = c.blit_hack;
			// Clears the method found by the previous row. Ten fields of 50 ms then reach the
			// period exactly on the last one, giving 10 / 0.5 = 20.
			PerformanceMetrics::Clear();
			Fields(10, 50.0, c.register_write, c.blit);
			EXPECT_EQ(PerformanceMetrics::GetInternalFPSMethod(), c.method);
			EXPECT_FLOAT_EQ(PerformanceMetrics::GetInternalFPS(), c.fps);
			EXPECT_FLOAT_EQ(PerformanceMetrics::GetFPS(), 20.0f);
		}
	}

	TEST_F(PerformanceMetricsTest, GpuTimesAndSkippedPeriods)
	{
		// Four fields of 125 ms fill one period. GPU time adds up to 4 * 2.5 = 10 ms, while the
		// averages divide by the four presents.
		for (int i = 0; i < 4; i++)
		{
			PerformanceMetrics::OnGPUPresent(2.5f, 100, 1000);
			Fields(1, 125.0);
		}
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetGPUAverageTime(), 2.5f);
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetGPUUsage(), 2.0f); // 10 ms of GPU time in 500 ms
		EXPECT_DOUBLE_EQ(PerformanceMetrics::GetGPUAverageVSInvocations(), 100.0);
		EXPECT_DOUBLE_EQ(PerformanceMetrics::GetGPUAveragePSInvocations(), 1000.0);

		// A period of skipped presents only: rates are counted, per-present averages are zero, not NaN.
		PerformanceMetrics::OnGPUPresent(1.0f, 5, 5);
		for (int i = 0; i < 5; i++)
		{
			Advance(100.0);
			PerformanceMetrics::Update(false, false, true);
		}
		// Five fields in 500 ms count towards the rate even though none was presented, which
		// leaves the averages with a divisor of zero.
		EXPECT_FLOAT_EQ(PerformanceMetrics::GetFPS(), 10.0f);
		EXPECT_EQ(PerformanceMetrics::GetAverageFrameTime(), 0.0f);
		EXPECT_EQ(PerformanceMetrics::GetGPUAverageTime(), 0.0f);
		EXPECT_EQ(PerformanceMetrics::GetGPUAverageVSInvocations(), 0.0);
		EXPECT_FALSE(std::isnan(PerformanceMetrics::GetGPUUsage()));
	}

	TEST_F(PerformanceMetricsTest, SoftwareRasteriserThreads)
	{
		PerformanceMetrics::SetGSSWThreadCount(2);
		EXPECT_EQ(PerformanceMetrics::GetGSSWThreadCount(), 2u);
		PerformanceMetrics::SetGSSWThread(0, Threading::ThreadHandle::GetForCallingThread());
		// Index 5 is outside the two entries and must be ignored rather than written.
		PerformanceMetrics::SetGSSWThread(5, Threading::ThreadHandle::GetForCallingThread()); // no such entry
		// Comes after the handles are set and before the busy loop, so that the time burned below
		// falls inside the measured period.
		PerformanceMetrics::Reset();

		// Burn some processor time on this thread, which stands for worker 0.
		const Threading::ThreadHandle self = Threading::ThreadHandle::GetForCallingThread();
		const u64 start = self.GetCPUTime();
		// Volatile keeps the compiler from dropping the additions.
		volatile u64 sink = 0;
		while (self.GetCPUTime() - start < 5000)
			sink = sink + 1;

		// One field longer than the period publishes at once, so the averages are over a single
		// field and the 5000 units burned show as at least 5.0.
		Fields(1, 600.0);
		EXPECT_GT(PerformanceMetrics::GetGSSWThreadUsage(0), 0.0);
		EXPECT_GE(PerformanceMetrics::GetGSSWThreadAverageTime(0), 5.0);
		// Worker 1 exists but was given no handle, and 7 is beyond the count; both must read as
		// zero.
		EXPECT_EQ(PerformanceMetrics::GetGSSWThreadUsage(1), 0.0);
		EXPECT_EQ(PerformanceMetrics::GetGSSWThreadUsage(7), 0.0);
		EXPECT_GE(PerformanceMetrics::GetGSThreadAverageTime(), 5.0);

		// The count and handles are global, so they are dropped here for the tests that follow.
		PerformanceMetrics::SetGSSWThreadCount(0);
		EXPECT_EQ(PerformanceMetrics::GetGSSWThreadCount(), 0u);
	}

} // namespace
