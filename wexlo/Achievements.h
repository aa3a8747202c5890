// The achievements client as the VM manager tells it of the VM's life. No client exists in this
// library yet, so there is nothing to tell.
#pragma once

namespace Achievements
{
	// The VM was paused or resumed.
	void OnVMPaused(bool paused);
} // namespace Achievements
