// Rasteriser throughput: large bilinear triangles through the single rasteriser and the worker
// lists, and what the producer pays to queue a small draw.
#include "wexlo/GS/Renderers/SW/GSRasterizer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
	constexpr u64 kBilinear = 0x000D10193FCE8064ull; // perspective bilinear palette, depth, fog

	// Scene owns the memory, indices, palette and heap that the draws from Make point into, so it
	// has to outlive them. Both benchmarks declare it before the rasteriser list, which is
	// therefore destroyed first.
	struct Scene
	{
		std::unique_ptr<GSLocalMemory> mem = std::make_unique<GSLocalMemory>();
		std::vector<u8> indices = std::vector<u8>(64 * 64);
		u32 palette[256];
		GSPixelOffset4* po;
		GSRingHeap heap;
		std::vector<GSVertexSW> quad;

		Scene()
		{
			std::mt19937 rng(3);
			for (auto& i : indices)
				i = static_cast<u8>(rng());
			for (auto& p : palette)
				p = rng();
			GIFRegFRAME FRAME = {};
			GIFRegZBUF ZBUF = {};
			FRAME.FBW = 10;
			ZBUF.ZBP = 256;
			ZBUF.PSM = 0x31;
			po = mem->GetPixelOffset4(FRAME, ZBUF);
			// Two triangles share the diagonal from (256, 0) to (0, 256) and together cover a 256
			// x 256 square.
			const float xy[6][2] = {{0, 0}, {256, 0}, {0, 256}, {256, 0}, {256, 256}, {0, 256}};
			for (const auto& p : xy)
			{
				GSVertexSW v;
				std::memset(static_cast<void*>(&v), 0, sizeof(v));
				v.position.x = p[0];
				v.position.y = p[1];
				// The double fills the upper eight bytes of the vector, the place of z and w, and
				// leaves x and y alone.
				v.position.F64[1] = 1000.0;
				// Texture coordinates are scaled by 65536: x = 256 gives 64 * 65536, so the 64 x
				// 64 texture spans the square once, at four pixels a texel.
				v.texCoord = GSVector4(p[0] / 4.0f * 65536, p[1] / 4.0f * 65536, 1.0f, 64.0f * 128);
				v.colour = GSVector4(128.0f * 128);
				quad.push_back(v);
			}
		}

		GSRingHeap::SharedPtr<GSRasterizerData> Make(const GSVertexSW* v, u32 count, u32 cls, GSVector4i bounds, u64 key)
		{
			auto d = heap.make_shared<GSRasterizerData>();
			GSScanlineConstants& g = d->constants;
			g.selector = GSScanlineSelector(key);
			g.localMemory = mem->vm8();
			g.rowOffsets = po->rowAddress;
			g.columnOffsets = po->columnOffset;
			for (auto& l : g.textureLevels)
				l = indices.data();
			g.palette = palette;
			// 63 is the 64-texel size less one, which keeps a coordinate inside the index array.
			g.wrapMin = GSVector4i::broadcast16(63);
			g.wrapMax = GSVector4i::zero();
			g.wrapRepeat = GSVector4i::xffffffff();
			g.depthMask = GSVector4i(static_cast<int>(0xFF000000u));
			d->primitiveClass = cls;
			// Only the pointer is stored, so the caller's vertices must stay alive until the draw
			// has been rasterised.
			d->vertexArray = const_cast<GSVertexSW*>(v);
			d->vertexCount = count;
			d->clipRect = GSVector4i(0, 0, 640, 512);
			d->bounds = bounds;
			return d;
		}
	};

	void BM_BilinearQuads(benchmark::State& state)
	{
		Scene s;
		auto front = GSRasterizerList::Create(static_cast<int>(state.range(0)));
		for (auto _ : state)
		{
			for (int i = 0; i < 16; i++)
				front->Queue(s.Make(s.quad.data(), 6, 2, GSVector4i(0, 0, 257, 257), kBilinear));
			// The wait is inside the timed loop, so an iteration includes the drawing as well as
			// the queueing.
			front->Sync();
		}
		state.SetItemsProcessed(state.iterations() * 16 * 256 * 256);
	}

	void BM_ProducerSmallDraw(benchmark::State& state)
	{
		Scene s;
		auto front = GSRasterizerList::Create(8);
		// A local copy that queued draws point at; the Sync after the loop has to finish them
		// before it goes out of scope.
		GSVertexSW pt = s.quad[0];
		pt.position.x = 1.0f;
		pt.position.y = 1.0f;
		int n = 0;
		for (auto _ : state)
		{
			front->Queue(s.Make(&pt, 1, 0, GSVector4i(1, 1, 2, 2), 0x000010013FC0404Cull));
			// Draining every 4096 draws bounds the backlog, and the pause keeps that wait out of
			// the producer's figure.
			if (++n == 4096)
			{
				state.PauseTiming();
				front->Sync();
				n = 0;
				state.ResumeTiming();
			}
		}
		front->Sync();
	}
} // namespace

// The argument is the one handed to GSRasterizerList::Create. Wall time is used because CPU time
// of the calling thread would miss work done on others.
BENCHMARK(BM_BilinearQuads)->Arg(0)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProducerSmallDraw);
