// Doubles of what the common hotkeys drive beyond the VM manager's record and transitions: the host's
// full-screen and mouse-lock state and its shutdown request, the full-screen UI's windows and
// save-state reports, the save-state selector, the sound output's volume and mute, the memory-card
// swap, the limiter switch and the patch reload. Each call goes into the ordered log of VMDoubles.h.
#pragma once

#include "common/Types.h"

namespace vm_test
{
	// The sound output as SPU2's host layer keeps it: without a stream nothing changes, and an unmute
	// is refused while the settings keep the output muted.
	struct SoundScript
	{
		bool stream = true;
		bool settings_muted = false;
		bool muted = false;
		u32 volume = 100;
	};
	inline SoundScript g_sound;
	inline bool g_host_fullscreen = false;
} // namespace vm_test
