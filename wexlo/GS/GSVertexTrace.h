// The summary of the batch being flushed: position bounds, colour, texture-coordinate and fog
// ranges, which of them are constant, and the texture-filter decision. The renderers and the draw
// analyses read it instead of walking the vertices again.
#pragma once

#include "GSRegs.h"
#include "common/Types.h"
#include "GSVector.h"

class GSState;
class GSVertexTrace;

namespace isa_native
{
	void GSVertexTracePopulateFunctions(GSVertexTrace& vt);
	struct GSVertexTraceFMM;
} // namespace isa_native

class alignas(32) GSVertexTrace
{
public:
	using FindMinMaxPtr = void (*)(GSVertexTrace& vt, const void* vertices, const u16* indices, int count);

	struct Vertex
	{
		GSVector4i c; // R, G, B, A, each 0-255
		GSVector4 p;  // x, y in pixels after the XY offset; z; fog
		GSVector4 t;  // s, t in texels and q, q; or u, v in texels and the raw U, V
	};

	struct VertexAlpha
	{
		int min, max;
		int base_min, base_max;
		bool valid;
	};

	struct FilterBits
	{
		u8 mmag : 1;
		u8 mmin : 1;
		u8 linear : 1;
		u8 opt_linear : 1;
		u8 other : 4;
	};

	explicit GSVertexTrace(const GSState* state);

	// Traces one batch; an empty index list leaves everything as it was.
	void Update(const void* vertices, const u16* indices, int vertexCount, int indexCount, GS_PRIM_CLASS primclass);

	// The log2 approximation the level-of-detail range is computed with.
	static float ApproxLog2(float v);

	bool m_precise_stq;
	const GSState* m_state;
	FindMinMaxPtr m_find_min_max[2][2][2][2][4];
	GS_PRIM_CLASS m_primclass;
	Vertex m_min;
	Vertex m_max;
	VertexAlpha m_alpha;
	// Bits 0-15: one per colour byte; 16-19: x, y, z, f; 20-23: s, t, q, q.
	u32 m_eq;
	// STQ batches: one bit per byte of the texture lanes that saw a NaN (bit 2 always clear).
	u32 m_nan_lanes;
	FilterBits m_filter;
	GSVector2 m_lod;
};
