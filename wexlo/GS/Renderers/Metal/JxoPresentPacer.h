// Present pacing on a host layer with FIFO: each drawable is shown at a planned time on the grid of
// NTSC field pairs (1001/60000 s), a little after the call, so that frames leave at an even rhythm;
// counters printed at exit and an optional trace of every present.
#pragma once

#include "platform/metal/QuartzCore.h"

#include "common/Types.h"

#include <atomic>
#include <string>

class JxoPresentPacer
{
public:
	// One frame of the grid, and how far a present may fall off it before the grid restarts.
	static constexpr double FRAME_PERIOD = 0.016683333333333335;
	static constexpr double REANCHOR_WINDOW = 2 * FRAME_PERIOD;
	static constexpr size_t TRACE_CAPACITY = size_t(1) << 20;

	// The process's pacer, made on first use; its summary and trace are written at exit.
	static JxoPresentPacer& Get();

	JxoPresentPacer() = default;
	JxoPresentPacer(const JxoPresentPacer&) = delete;
	JxoPresentPacer& operator=(const JxoPresentPacer&) = delete;

	// Reads the switches and writes the start line (first call only); the process's pacer also
	// registers its exit summary.
	void Configure();
	// Presents `drawable` from `cmdbuf`, at its grid slot when paced (`fifo` and pacing on).
	void Present(MTLCommandBuffer* cmdbuf, CAMetalDrawable* drawable, bool fifo);
	// The target time of a present called at `now` (0: at once), counting it; what Present uses.
	double Plan(double now, bool fifo);
	// The exit summary line, and the trace file when one was asked for.
	void WriteSummary() const;

	// Host seconds; CACurrentMediaTime unless a test sets its own clock.
	double (*clock)() = &CACurrentMediaTime;

	bool configured = false;
	bool enabled = true;
	bool anchored = false;
	double margin = 0.002;
	double creep = 0.000002;
	double last_target = 0;
	u64 presents = 0;
	u64 late = 0;
	u64 reanchors = 0;
	std::string trace_path;
	// Call, target and presented times per present. Presented handlers write the presented times
	// from the layer's present thread up to the end of the process, also while the exit summary reads
	// them: those are atomics, and none of the arrays is ever freed (not even by the process pacer's
	// destructor at exit).
	double* trace_call = nullptr;
	double* trace_target = nullptr;
	std::atomic<double>* trace_presented = nullptr;
};
