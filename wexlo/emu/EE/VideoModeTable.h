// The video modes' table as the counters time them: vertical frequency, scanlines per frame, line
// form and name, read from the mode in force and the GS registers' interlace set-up. Kept apart
// from the counters so that what only asks the frequency or the names links nothing of the
// machine (wexlo/emu/EE/VideoMode.cpp).
#pragma once

#include "common/Types.h"

namespace VideoModeTable
{
	u32 Mode();
	bool IsNtscLike(u32 mode);
	bool IsPalLike(u32 mode);
	// Values 1 and above 11 are unknown.
	bool IsKnown(u32 mode);
	// SMODE1's CMOD is non-zero and SYNCV bit 0 is set.
	bool IsInterlaced();
	double VerticalFrequency(u32 mode);
	u32 ScanlinesPerFrame(u32 mode);
	// A whole scanline of the field, rather than halved, and the line error taken over half the
	// frame's lines.
	bool HasFullLines(u32 mode);
	const char* ModeText(u32 mode);
} // namespace VideoModeTable
