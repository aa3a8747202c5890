// Areas of a target whose contents live only in GS memory: each write is remembered in the layout it
// was made in, so that the upload before the target's next use can convert it.
#pragma once

#include "common/Types.h"
#include "wexlo/GS/GSRegs.h"
#include "wexlo/GS/GSVector.h"

#include <vector>

struct GSDirtyRect
{
	GSVector4i rect = GSVector4i(0, 0, 0, 0);
	u32 psm = 0;
	u32 bw = 0;
	// Channels the write touched: r = 1, g = 2, b = 4, a = 8.
	u32 channels = 0;
	// Stretched with linear filtering when uploaded into an upscaled target.
	bool linear = false;

	GSDirtyRect() = default;
	GSDirtyRect(const GSVector4i& rect_, u32 psm_, u32 bw_, u32 channels_, bool linear_)
		: rect(rect_)
		, psm(psm_)
		, bw(bw_)
		, channels(channels_)
		, linear(linear_)
	{
	}

	// The rectangle in TEX0.PSM's pixels (scaled by the ratio of the two block sizes); with align,
	// widened to whole blocks of the write's own format.
	GSVector4i GetDirtyRect(GIFRegTEX0 TEX0, bool align) const;
};

// Oldest first.
class GSDirtyRectList : public std::vector<GSDirtyRect>
{
public:
	// The union of every entry in TEX0.PSM's pixels, in whole blocks, clamped to (0, 0, size);
	// (0, 0, 0, 0) for an empty list.
	GSVector4i GetTotalRect(GIFRegTEX0 TEX0, GSVector2i size) const;
	// Entry i in TEX0.PSM's pixels, with align widened to the blocks of both formats, then clamped
	// into clamp.
	GSVector4i GetDirtyRect(size_t index, GIFRegTEX0 TEX0, const GSVector4i& clamp, bool align) const;
	// Every channel some entry touched.
	u32 GetDirtyChannels() const;
};
