// Monotonic stopwatch, and the library's one source of "now" for measuring intervals.
#pragma once

#include "Types.h"

namespace Common
{

	class Timer
	{
	public:
		// Nanoseconds on the monotonic clock; differences of values are durations.
		using Value = u64;

		Timer();
		explicit Timer(Value value);

		static Value GetCurrentValue();
		static double ConvertValueToSeconds(Value value);
		static Value ConvertSecondsToValue(double seconds);
		static Value ConvertNanosecondsToValue(double nanoseconds);

		void Reset();
		Value GetStartValue() const { return m_tvStartValue; }

		double GetTimeSeconds() const;
		double GetTimeMilliseconds() const;
		double GetTimeNanoseconds() const;

		double GetTimeSecondsAndReset();
		double GetTimeMillisecondsAndReset();

		// Restarts the timer when at least `seconds` have passed since the start.
		bool ResetIfSecondsPassed(double seconds);

	private:
		Value m_tvStartValue;
	};

} // namespace Common
