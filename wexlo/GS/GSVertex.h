// The vertex record the GS assembles primitives from, and the vertex and index buffers of a batch.
#pragma once

#include "common/Types.h"
#include "GSVector.h"

struct alignas(32) GSVertex
{
	union
	{
		struct
		{
			struct
			{
				float S, T;
			} ST;
			struct
			{
				u8 R, G, B, A;
				float Q;
			} RGBAQ;
		};
		__m128i m0;
	};
	union
	{
		struct
		{
			struct
			{
				u16 X, Y;
				u32 Z;
			} XYZ;
			struct
			{
				u16 U, V;
			} UV;
			u32 FOG;
		};
		__m128i m1;
	};
};
static_assert(sizeof(GSVertex) == 32);

struct GSVertexBuffer
{
	GSVertex* buff;
	// Working space of the same capacity for coordinate rewrites; not kept when the arrays grow.
	GSVertex* scratch;
	u32 head, tail, next;
	// Ring of the last four stored positions {x, y, x, y}, offset by the context's XY offset.
	u32 xy_tail;
	GSVector4i xy[4];
	GSVector4i xy_head;
};

struct GSIndexBuffer
{
	u16* buff;
	u32 tail;
};
