// Areas of a target whose contents live only in GS memory: each write is remembered in the layout it
// was made in, so that the upload before the target's next use can convert it.
#pragma once

#include "common/Types.h"
#include "wexlo/GS/GSVector.h"

#include <vector>

struct GSDirtyRect
{
	GSVector4i rect;
	u32 psm;
	u32 bw;
	// Channels the write touched: r = 1, g = 2, b = 4, a = 8.
	u32 channels;
	// Stretched with linear filtering when uploaded into an upscaled target.
	bool linear;
};

// Oldest first.
class GSDirtyRectList : public std::vector<GSDirtyRect>
{
};
