/*
 * Measures elapsed time as the unsigned difference between a fresh monotonic nanosecond reading
 * and the stored start, converting to floating point only after the subtraction.
 */
#include "Timer.h"

#include <ctime>

namespace Common
{

	Timer::Timer()
		: m_tvStartValue(GetCurrentValue())
	{
	}

	Timer::Timer(Value value)
		: m_tvStartValue(value)
	{
	}

	Timer::Value Timer::GetCurrentValue()
	{
		timespec ts;
		clock_gettime(CLOCK_MONOTONIC, &ts);
		// Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
		return static_cast<Value>(ts.tv_sec) * 1000000000ULL + static_cast<Value>(ts.tv_nsec);
	}

	double Timer::ConvertValueToSeconds(Value value)
	{
		return static_cast<double>(value) / 1e9;
	}

	Timer::Value Timer::ConvertSecondsToValue(double seconds)
	{
		// Truncates towards zero, so fractions of a nanosecond are lost; `seconds` must not be
		// negative.
		return static_cast<Value>(seconds * 1e9);
	}

	Timer::Value Timer::ConvertNanosecondsToValue(double nanoseconds)
	{
		return static_cast<Value>(nanoseconds);
	}

	void Timer::Reset()
	{
		m_tvStartValue = GetCurrentValue();
	}

	double Timer::GetTimeSeconds() const
	{
		return static_cast<double>(GetCurrentValue() - m_tvStartValue) / 1e9;
	}

	double Timer::GetTimeMilliseconds() const
	{
		return static_cast<double>(GetCurrentValue() - m_tvStartValue) / 1e6;
	}

	double Timer::GetTimeNanoseconds() const
	{
		return static_cast<double>(GetCurrentValue() - m_tvStartValue);
	}

	double Timer::GetTimeSecondsAndReset()
	{
		// One reading serves as both the end of this interval and the start of the next, so no
		// time falls between them.
		const Value now = GetCurrentValue();
		const double result = static_cast<double>(now - m_tvStartValue) / 1e9;
		m_tvStartValue = now;
		return result;
	}

	double Timer::GetTimeMillisecondsAndReset()
	{
		const Value now = GetCurrentValue();
		const double result = static_cast<double>(now - m_tvStartValue) / 1e6;
		m_tvStartValue = now;
		return result;
	}

	bool Timer::ResetIfSecondsPassed(double seconds)
	{
		const Value now = GetCurrentValue();
		const double elapsed = static_cast<double>(now - m_tvStartValue) / 1e9;
		if (elapsed < seconds)
			return false;
		// Restarts from now, so any overshoot is dropped: with 1 s asked and 1.3 s elapsed, the
		// next period still lasts a full second.
		m_tvStartValue = now;
		return true;
	}

} // namespace Common
