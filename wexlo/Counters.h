// The EE counters' video timing as the VM manager reads it. The EE core is not part of this library
// yet: the video mode stays the initial, unset one.
#pragma once

// The emulated video mode's vertical frequency in Hz; 60 for the unset mode.
inline double GetVerticalFrequency()
{
	return 60.0;
}
