/*
 * Converts remembered writes from the pixel layout they were made in to that of the target about
 * to use them. A rectangle is first scaled by the ratio of block sizes, then optionally widened to
 * whole blocks, and the list methods finally clamp it. This order matters, because widening can
 * push an edge past the target.
 */
#include "wexlo/GS/Renderers/HW/GSDirtyRect.h"

#include "wexlo/GS/GSLocalMemory.h"

#include <algorithm>
#include <climits>

namespace
{
	// Block sizes are powers of two, so the mask arithmetic of ralign serves.
	GSVector4i AlignOut(const GSVector4i& r, const GSVector2i& bs)
	{
		return r.ralign<Align_Outside>(bs);
	}

	GSVector4i Convert(const GSVector4i& r, u32 from_psm, u32 to_psm)
	{
		if (from_psm == to_psm)
			return r;
		const GSVector2i src = GSLocalMemory::m_psm[from_psm & 63].blockSize;
		const GSVector2i dst = GSLocalMemory::m_psm[to_psm & 63].blockSize;
		// Multiplying before dividing keeps the ratio in integers: going from 8 x 8 to 16 x 8
		// blocks doubles x and leaves y.
		return GSVector4i(r.x * dst.x / src.x, r.y * dst.y / src.y, r.z * dst.x / src.x, r.w * dst.y / src.y);
	}
} // namespace

GSVector4i GSDirtyRect::GetDirtyRect(GIFRegTEX0 TEX0, bool align) const
{
	const GSVector4i r = Convert(rect, psm, static_cast<u32>(TEX0.PSM));
	return align ? AlignOut(r, GSLocalMemory::m_psm[psm & 63].blockSize) : r;
}

GSVector4i GSDirtyRectList::GetTotalRect(GIFRegTEX0 TEX0, GSVector2i size) const
{
	if (empty())
		return GSVector4i(0, 0, 0, 0);
	// An inverted start, so the first union takes over the entry's left and top. It is no real
	// rectangle, hence the early return for an empty list.
	GSVector4i total(INT_MAX, INT_MAX, 0, 0);
	for (const GSDirtyRect& d : *this)
		total = total.runion(d.GetDirtyRect(TEX0, true));
	total = AlignOut(total, GSLocalMemory::m_psm[TEX0.PSM].blockSize);
	return GSVector4i(std::clamp(total.x, 0, size.x), std::clamp(total.y, 0, size.y), std::clamp(total.z, 0, size.x),
		std::clamp(total.w, 0, size.y));
}

GSVector4i GSDirtyRectList::GetDirtyRect(size_t index, GIFRegTEX0 TEX0, const GSVector4i& clamp, bool align) const
{
	const GSDirtyRect& d = (*this)[index];
	GSVector4i r = d.GetDirtyRect(TEX0, align);
	if (align)
		r = AlignOut(r, GSLocalMemory::m_psm[TEX0.PSM].blockSize);
	// min/max rather than std::clamp: an inverted clamp rectangle must not be undefined behaviour.
	const auto fit = [](int v, int lo, int hi) { return std::min(std::max(v, lo), hi); };
	return GSVector4i(
		fit(r.x, clamp.x, clamp.z), fit(r.y, clamp.y, clamp.w), fit(r.z, clamp.x, clamp.z), fit(r.w, clamp.y, clamp.w));
}

u32 GSDirtyRectList::GetDirtyChannels() const
{
	// Stays 0 for an empty list.
	u32 channels = 0;
	for (const GSDirtyRect& d : *this)
		channels |= d.channels;
	return channels;
}
