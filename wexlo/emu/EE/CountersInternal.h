// What the counters' timing asks of the counters' event (wexlo/emu/EE/Counters.cpp).
#pragma once

struct EEFrameHooks;

namespace CountersInternal
{
	// Schedules the next counter event from now: the nearer sync phase end, overflow or target.
	void Reschedule();
	// Tells the VM manager that the timing changed.
	void FrameRateChanged();
	// The VM manager's hooks (null: none installed).
	const EEFrameHooks* FrameHooks();
} // namespace CountersInternal
