// Vertex conversion cost per vertex for the common batch kinds.
#include "wexlo/GS/Renderers/SW/GSVertexSW.h"
#include "wexlo/GS/GSLocalMemory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
	constexpr u32 kVertices = 4096;

	// The four integers index the converter table directly, so each must be a valid index of its
	// dimension. Input is built once per call, outside the timed loop.
	void Run(benchmark::State& state, int cls, int tme, int fst, int div)
	{
		static GSLocalMemory memory; // fills the format table
		GSVertexSW::InitStatic();
		GSDrawingContext ctx;
		std::memset(static_cast<void*>(&ctx), 0, sizeof(ctx));
		// The offset equals the smallest X and Y generated below, so the difference runs from 0 to
		// 0x1FFF, or 0 to 511.9375 pixels with four fraction bits.
		ctx.XYOFFSET.OFX = 0x6000;
		ctx.XYOFFSET.OFY = 0x6000;
		// Sizes are stored as powers of two: 8 means 256 texels.
		ctx.TEX0.TW = 8;
		ctx.TEX0.TH = 8;
		ctx.ZBUF.PSM = 0x31;
		std::vector<GSVertex> src(kVertices);
		std::mt19937 rng(7);
		for (GSVertex& v : src)
		{
			std::memset(static_cast<void*>(&v), 0, sizeof(v));
			v.XYZ.X = static_cast<u16>(0x6000 + (rng() & 0x1FFF));
			v.XYZ.Y = static_cast<u16>(0x6000 + (rng() & 0x1FFF));
			v.XYZ.Z = rng();
			v.ST.S = static_cast<float>(rng() & 0xFFFF) / 65536.0f;
			v.ST.T = static_cast<float>(rng() & 0xFFFF) / 65536.0f;
			// Q runs from 0.5 to about 1.496 and is never zero, so dividing by it stays finite.
			v.RGBAQ.Q = 0.5f + static_cast<float>(rng() & 0xFF) / 256.0f;
			v.UV.U = static_cast<u16>(rng() & 0x3FFF);
			v.UV.V = static_cast<u16>(rng() & 0x3FFF);
			v.FOG = rng() & 0xFF;
		}
		std::vector<GSVertexSW> dst(kVertices);
		const auto fn = GSVertexSW::s_cvb[cls][tme][fst][div];
		for (auto _ : state)
		{
			fn(&ctx, dst.data(), src.data(), kVertices);
			// Together with the clobber this forces the stores into dst to happen in every
			// iteration.
			benchmark::DoNotOptimize(dst.data());
			benchmark::ClobberMemory();
		}
		state.SetItemsProcessed(state.iterations() * kVertices);
		// The two flags give elapsed seconds divided by vertices: 8.192 microseconds for a batch
		// of 4096 prints as 2n.
		state.counters["ns_per_vertex"] = benchmark::Counter(
			static_cast<double>(state.iterations() * kVertices), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	}

	void BM_ConvertSTQTrianglesDivided(benchmark::State& s)
	{
		Run(s, 2, 1, 0, 1);
	}
	void BM_ConvertUVSprites(benchmark::State& s)
	{
		Run(s, 3, 1, 1, 0);
	}
	void BM_ConvertUntexturedPoints(benchmark::State& s)
	{
		Run(s, 0, 0, 0, 0);
	}
} // namespace

BENCHMARK(BM_ConvertSTQTrianglesDivided);
BENCHMARK(BM_ConvertUVSprites);
BENCHMARK(BM_ConvertUntexturedPoints);
