/*
 * Groups compilations into bursts: the destructor of CompileTimer hands its start and end to
 * RecordCompilation, which updates the shared atomic totals.
 */
#include "GSShaderCompileIndicator.h"

std::atomic<u32> GSShaderCompileIndicator::s_count{0};
std::atomic<u64> GSShaderCompileIndicator::s_time_ns{0};
std::atomic<Common::Timer::Value> GSShaderCompileIndicator::s_last_time{0};

Common::Timer::Value GSShaderCompileIndicator::GetRecentCompileHold()
{
	static const Common::Timer::Value hold = Common::Timer::ConvertNanosecondsToValue(1.5e9);
	return hold;
}

void GSShaderCompileIndicator::RecordCompilation(Common::Timer::Value start, Common::Timer::Value end)
{
	// Ticks are nanoseconds.
	const double elapsed_ns = static_cast<double>(end - start);
	const Common::Timer::Value last = s_last_time.load();
	// With the last end at 10.0 s, a start at 11.6 s clears the totals and one at 11.2 s adds to
	// them; a compilation that began before the last end also adds.
	if (last != 0 && start > last && (start - last) >= GetRecentCompileHold())
	{
		s_count.store(0);
		s_time_ns.store(0);
	}
	s_count.fetch_add(1);
	s_time_ns.fetch_add(static_cast<u64>(elapsed_ns));
	s_last_time.store(end);
}

GSShaderCompileIndicator::CompileTimer::~CompileTimer()
{
	RecordCompilation(m_timer.GetStartValue(), Common::Timer::GetCurrentValue());
}
