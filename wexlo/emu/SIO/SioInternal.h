// What the serial ports' own files share and nothing else uses.
#pragma once

#include "common/Types.h"

#include <atomic>

namespace SioInternal
{
	// Frames the cards still count as busy after a write; the VM manager's thread reads it.
	extern std::atomic<s32> s_current_busy_ticks;
} // namespace SioInternal
