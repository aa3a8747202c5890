// Where the walk of a line starts, and the trace bounds of a line draw widened to what its first
// pixels take.
#pragma once

#include "common/Types.h"

#include <cmath>

class GSVertexTrace;
struct GSVertex;
class GSDrawingContext;
struct GIFRegPRIM;

namespace gsline
{
	// The nearest pixel of a coordinate, a half rounded up.
	inline int Nearest(float u)
	{
		return static_cast<int>(std::floor(u + 0.5f));
	}

	// A line's end at (x, y), walked with sign `s_major` along its major axis, lies past its nearest
	// sample point and outside that point's diamond; a point on the diamond's border counts as outside
	// when its minor offset is not negative.
	inline bool PastDiamond(float x, float y, bool x_major, int s_major)
	{
		const float fx = x - static_cast<float>(Nearest(x));
		const float fy = y - static_cast<float>(Nearest(y));
		const float o = std::fabs(fx) + std::fabs(fy);
		const float f_major = x_major ? fx : fy, f_minor = x_major ? fy : fx;
		return static_cast<float>(s_major) * f_major > 0.0f && (o > 0.5f || (o == 0.5f && f_minor >= 0.0f));
	}

	// The major coordinate of a line's first pixel, which starts at (x, y).
	inline int FirstMajor(float x, float y, bool x_major, int s_major)
	{
		return Nearest(x_major ? x : y) + (PastDiamond(x, y, x_major, s_major) ? s_major : 0);
	}

	// The first pixel of a line may lie up to half a pixel before its first vertex along the major axis,
	// and takes the values interpolated there, outside the range of the line's vertices. Widens the
	// trace's texture-coordinate bounds (with PRIM.TME) and, for Gouraud lines, its colour bounds to
	// those values, so that the texels a renderer loads and the alpha range it judges from the bounds
	// include them. A first pixel whose Q reaches 0 or below makes the coordinate bounds unbounded.
	void WidenTraceToLineStarts(GSVertexTrace& vt, const GSVertex* vertices, const u16* indices, u32 index_count,
		const GSDrawingContext& ctx, const GIFRegPRIM& prim);
} // namespace gsline
