// Puts the machine where its counters time a video mode: the mode, and the GS registers' interlace
// set-up (SMODE1's CMOD and SYNCV bit 0), as the BIOS's CRT set-up leaves them. At the default
// settings interlaced NTSC runs at 59.94 Hz and PAL at 50 Hz; the unset mode runs at 60 Hz.
#pragma once

#include "wexlo/emu/EE/Gs.h"

namespace EETest
{
	inline void SetVideoMode(GS_VideoMode mode, bool interlaced = true)
	{
		gsVideoMode = mode;
		gsRegs().SMODE1 = interlaced ? (2ull << 13) : 0;
		gsRegs().SYNCV = interlaced ? 1 : 0;
	}

	inline void ClearVideoMode()
	{
		SetVideoMode(GS_VideoMode::Uninitialized, false);
	}
} // namespace EETest
