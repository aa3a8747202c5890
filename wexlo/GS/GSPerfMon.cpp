#include "GSPerfMon.h"

GSPerfMon g_perfmon;

GSPerfMon::GSPerfMon()
{
	Reset();
}

void GSPerfMon::Reset()
{
	for (int i = 0; i < CounterLast; i++)
	{
		m_counters[i] = 0.0;
		m_stats[i] = 0.0;
	}
	m_frame = 0;
	m_reserved = 0;
	m_count = 0;
}

GSPerfMon GSPerfMon::operator-(const GSPerfMon& other) const
{
	GSPerfMon diff;
	for (int i = 0; i < CounterLast; i++)
		diff.m_counters[i] = m_counters[i] - other.m_counters[i];
	return diff;
}
