// One queued draw as the rasteriser sees it: the vertices and indices, the bounds, the draw
// constants and the functions chosen for it.
#pragma once

#include "GSScanlineEnvironment.h"

namespace isa_native
{
	class alignas(32) GSRasterizerData
	{
	public:
		GSVector4i clipRect;
		// The batch's pixel bounds, right and bottom exclusive, not clipped to clipRect.
		GSVector4i bounds;
		u32 primitiveClass = 7;
		// The ring-heap block holding the vertices and indices; freed by the destructor.
		void* block = nullptr;
		GSVertexSW* vertexArray = nullptr;
		u32 vertexCount = 0;
		u16* indexArray = nullptr;
		u32 indexCount = 0;
		u64 frameNumber = 0;
		u64 startTicks = 0;
		u32 pixelCount = 0;
		u32 serial;
		u8 scanMask = 0;

		GSScanlineConstants constants;
		SetupPrimFunction setupPrim = nullptr;
		DrawScanlineFunction drawScanline = nullptr;
		DrawScanlineFunction drawEdge = nullptr;

		static u32 s_counter;

		GSRasterizerData();
		virtual ~GSRasterizerData();
		GSRasterizerData(const GSRasterizerData&) = delete;
		GSRasterizerData& operator=(const GSRasterizerData&) = delete;

		// Frees a vertex and index block the way the destructor does.
		static void FreeBlock(void* block);
	};
} // namespace isa_native

using isa_native::GSRasterizerData;
