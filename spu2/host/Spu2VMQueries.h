// What the SPU2 host layer asks of the VM manager above it: the emulation speed (the volume and the
// stream's nominal rate follow it) and whether the VM is paused. The VM manager installs its answers
// as the program starts; without them the layer sees no VM (speed 0, not adjusted to the host, not
// paused).
#pragma once

namespace SPU2
{
	struct VMQueries
	{
		float (*target_speed)();
		bool (*is_target_speed_adjusted_to_host)();
		bool (*is_paused)();
	};
	// Null goes back to the answers without a VM manager. The table must outlive its use.
	void SetVMQueries(const VMQueries* queries);
	const VMQueries& GetVMQueries();
} // namespace SPU2
