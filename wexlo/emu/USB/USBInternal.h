// What the USB unit's own files share beyond its face header: the controller and the removal of a
// port's device.
#pragma once

#include "common/Types.h"

struct OHCIState;

namespace USB::Internal
{
	// Null while the bus is closed.
	OHCIState* GetController();
	// Takes the port's device out as closing the bus does: the controller's root port is not told.
	void RemoveDevice(u32 port);
} // namespace USB::Internal
