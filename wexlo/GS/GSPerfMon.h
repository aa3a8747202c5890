// Per-frame counters of the GS (primitives, draws, read-backs, swizzling ...) and their averages.
#pragma once

#include "common/Types.h"

class GSPerfMon
{
public:
	enum counter_t
	{
		Prim,
		Draw,
		DrawCalls,
		Readbacks,
		Swizzle,
		Unswizzle,
		// Renderer-specific counters follow.
		CounterLast = 13,
	};

	GSPerfMon();

	void Reset();
	void Put(counter_t c, double val = 1.0) { m_counters[c] += val; }
	double GetCounter(counter_t c) const { return m_counters[c]; }
	u32 GetFrame() const { return m_frame; }
	void EndFrame() { m_frame++; }
	void SetFrame(u32 frame) { m_frame = frame; }

	// Counter-wise difference of the counters; everything else is zero.
	GSPerfMon operator-(const GSPerfMon& other) const;

protected:
	double m_counters[CounterLast];
	double m_stats[CounterLast];
	u32 m_frame;
	u64 m_reserved;
	u32 m_count;
};

extern GSPerfMon g_perfmon;
