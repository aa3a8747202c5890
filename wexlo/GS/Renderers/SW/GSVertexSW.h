// The software renderer's vertex: a batch's GS vertices converted to floats once per draw, in the
// form the rasteriser and the scanline set-up interpolate.
#pragma once

#include "wexlo/GS/GSDrawingContext.h"
#include "wexlo/GS/GSVector.h"
#include "wexlo/GS/GSVertex.h"

#include <cstddef>

struct alignas(16) GSVertexSW
{
	// x, y in pixels relative to the drawing offset; then the depth as a double (points, lines,
	// triangles) or, for sprites, the depth as a float and fog x 128.
	GSVector4 position;
	// Never written by the conversion; span records keep their pixel count, left x and row here.
	GSVector4 span;
	// s, t (texels x 65536), q; then fog x 128, or for sprites the depth clamped to the depth
	// format as a raw 32-bit integer.
	GSVector4 texCoord;
	// r, g, b, a, each the 8-bit value x 128.
	GSVector4 colour;

	using ConvertFunction = void (*)(const GSDrawingContext* context, GSVertexSW* dst, const GSVertex* src, u32 count);

	// [primitive class][PRIM.TME][PRIM.FST][divide by Q]
	static ConvertFunction s_cvb[4][2][2][2];

	// Fills s_cvb; filling it again changes nothing.
	static void InitStatic();
};

static_assert(sizeof(GSVertexSW) == 64);
static_assert(alignof(GSVertexSW) == 16);
static_assert(offsetof(GSVertexSW, position) == 0);
static_assert(offsetof(GSVertexSW, span) == 16);
static_assert(offsetof(GSVertexSW, texCoord) == 32);
static_assert(offsetof(GSVertexSW, colour) == 48);

namespace isa_native
{
	// Converts `count` vertices; a count that is negative read as signed converts nothing.
	template <u32 primClass, u32 textured, u32 fixedPointUV, u32 divideByQ>
	void ConvertVertexBuffer(const GSDrawingContext* context, GSVertexSW* dst, const GSVertex* src, u32 count);
} // namespace isa_native
