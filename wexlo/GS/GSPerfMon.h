// Per-frame counters of the GS (primitives, draws, read-backs, swizzling ...) and their averages over
// the last update period.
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
		// Hardware renderers.
		TextureCopies,
		TextureUploads,
		Barriers,
		RenderPasses,
		// Hardware renderers, draws through raster-order views.
		TextureCopiesROV,
		DrawCallsROV,
		BarriersROV,
		// Software renderer.
		Fillrate = 6,
		SyncPoint = 7,
		CounterLast = 13,
	};

	GSPerfMon();

	void Reset();
	void Put(counter_t c, double val = 1.0) { m_counters[c] += val; }
	double GetCounter(counter_t c) const { return m_counters[c]; }
	// The counter's average per frame over the last update period.
	double Get(counter_t c) const { return m_stats[c]; }
	u32 GetFrame() const { return m_frame; }
	void SetFrame(u32 frame) { m_frame = frame; }
	// Display frame-buffer blits seen this frame, for the internal frame rate; taking them resets the count.
	void CountDisplayBlit() { m_display_blits++; }
	u32 TakeDisplayBlits()
	{
		const u32 n = m_display_blits;
		m_display_blits = 0;
		return n;
	}
	// Every ended frame counts; only frames that were not skipped enter the averages.
	void EndFrame(bool skipped);
	// Averages the period's counters over its frames (when there were any) and clears the counters.
	void Update();
	// One line "name: value" per counter (13 for a hardware renderer, 8 for software); false when the
	// file cannot be written.
	bool Dump(const char* filename, bool hw);

	// Counter-wise difference of the counters; everything else is zero.
	GSPerfMon operator-(const GSPerfMon& other) const;

protected:
	double m_counters[CounterLast];
	double m_stats[CounterLast];
	u32 m_frame;
	u64 m_reserved;
	u32 m_count;
	u32 m_display_blits = 0;
};

extern GSPerfMon g_perfmon;
