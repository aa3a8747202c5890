// Present pacing: the grid, the late and re-anchor rules, the start line, the exit summary and the
// trace.

#include "wexlo/GS/Renderers/Metal/JxoPresentPacer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

JxoPresentPacer& JxoPresentPacer::Get()
{
	static JxoPresentPacer pacer;
	return pacer;
}

void JxoPresentPacer::Configure()
{
	if (configured)
		return;
	configured = true;
	// Only a leading '0' turns pacing off; an unset or empty variable keeps the default.
	if (const char* v = std::getenv("JXO_WEXLO_GS_PRESENT_PACING"); v && v[0] == '0')
		enabled = false;
	if (const char* v = std::getenv("JXO_WEXLO_GS_PRESENT_MARGIN_US"); v && *v)
		margin = std::strtod(v, nullptr) * 0.000001;
	if (const char* v = std::getenv("JXO_WEXLO_GS_PRESENT_CREEP_US"); v && *v)
		creep = std::strtod(v, nullptr) * 0.000001;
	if (const char* v = std::getenv("JXO_WEXLO_GS_PRESENT_TRACE"); v && *v)
	{
		trace_path = v;
		// Zero-filled, allocated once, never freed (see the header).
		trace_call = new double[TRACE_CAPACITY]();
		trace_target = new double[TRACE_CAPACITY]();
		trace_presented = new std::atomic<double>[TRACE_CAPACITY]();
	}
	std::fprintf(stderr, "[wexlo-gs-bridge] present pacing=%d margin_us=%.0f trace=%s\n", enabled ? 1 : 0, margin * 1000000.0,
		trace_path.empty() ? "off" : trace_path.c_str());
	if (this == &Get())
	{
		static const bool registered = []
		{
			// Registered after the pacer is built, so it runs before the pacer's destructor, while
			// trace_path is still valid.
			std::atexit([] { Get().WriteSummary(); });
			return true;
		}();
		(void)registered;
	}
}

// With last_target 1.000, a call at 1.010 asks for 1.012 but gets the slot less the creep,
// 1.016681. A call at 1.016 asks for 1.018, past the slot, and counts as late. A gap over two
// periods either way counts as a re-anchor and keeps now + margin.
double JxoPresentPacer::Plan(double now, bool fifo)
{
	double target = 0;
	if (fifo && enabled)
	{
		target = now + margin;
		if (anchored)
		{
			const double expected = last_target + FRAME_PERIOD;
			if (expected > target + REANCHOR_WINDOW || target > expected + REANCHOR_WINDOW)
				reanchors++;
			else if (target > expected)
				late++;
			else
				target = std::max(now + margin, expected - creep);
		}
		// Late and re-anchored targets also become the base of the next slot, so the grid moves
		// with them.
		anchored = true;
		last_target = target;
	}
	presents++;
	return target;
}

void JxoPresentPacer::Present(MTLCommandBuffer* cmdbuf, CAMetalDrawable* drawable, bool fifo)
{
	Configure();
	const double now = clock();
	// Read before Plan, which increments presents; afterwards it would name the next slot.
	const u64 i = presents;
	const double target = Plan(now, fifo);
	if (trace_call && i < TRACE_CAPACITY)
	{
		trace_call[i] = now;
		trace_target[i] = target;
		trace_presented[i].store(0, std::memory_order_relaxed);
		std::atomic<double>* slot = &trace_presented[i];
		// The slot is cleared before the handler exists, so the clear can't wipe a presented time;
		// a slot still at 0 never received one.
		drawable->addPresentedHandler([slot](CAMetalDrawable* d) { slot->store(d->presentedTime(), std::memory_order_relaxed); });
	}
	if (target > 0)
		cmdbuf->presentDrawable(drawable, target);
	else
		cmdbuf->presentDrawable(drawable);
}

void JxoPresentPacer::WriteSummary() const
{
	std::fprintf(stderr, "[wexlo-gs-bridge] present pacing presents=%llu late=%llu reanchors=%llu\n",
		static_cast<unsigned long long>(presents), static_cast<unsigned long long>(late),
		static_cast<unsigned long long>(reanchors));
	if (!trace_call)
		return;
	std::FILE* f = std::fopen(trace_path.c_str(), "w");
	if (!f)
		return;
	// Presents past the first 1048576 are counted but have no trace entry.
	const u64 n = std::min<u64>(presents, TRACE_CAPACITY);
	for (u64 i = 0; i < n; i++)
		std::fprintf(f, "%.6f %.6f %.6f\n", trace_call[i], trace_target[i], trace_presented[i].load(std::memory_order_relaxed));
	std::fclose(f);
}
