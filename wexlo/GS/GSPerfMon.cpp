/*
 * Sums counters over a period and turns them into per-frame averages: EndFrame counts the frames,
 * and Update divides by that count and starts the next period, while the frame number runs on.
 */
#include "GSPerfMon.h"

#include "GSUtil.h"

#include <cstdio>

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
	// A GS opened afresh has shown nothing yet.
	m_display_blits = 0;
}

GSPerfMon GSPerfMon::operator-(const GSPerfMon& other) const
{
	GSPerfMon diff;
	for (int i = 0; i < CounterLast; i++)
		diff.m_counters[i] = m_counters[i] - other.m_counters[i];
	return diff;
}

void GSPerfMon::EndFrame(bool skipped)
{
	m_frame++;
	if (!skipped)
		m_count++;
}

void GSPerfMon::Update()
{
	// A period with no counted frame keeps the old averages and avoids a division by zero, yet its
	// counters are still cleared below.
	if (m_count > 0)
	{
		for (int i = 0; i < CounterLast; i++)
			m_stats[i] = m_counters[i] / m_count;
		m_count = 0;
	}
	for (double& counter : m_counters)
		counter = 0.0;
}

bool GSPerfMon::Dump(const char* filename, bool hw)
{
	std::FILE* fp = std::fopen(filename, "wt");
	if (!fp)
		return false;
	const int count = hw ? CounterLast : SyncPoint + 1;
	for (int i = 0; i < count; i++)
		std::fprintf(fp, "%s: %llu\n", GSUtil::GetPerfMonCounterName(i, hw), static_cast<unsigned long long>(m_counters[i]));
	std::fclose(fp);
	return true;
}
