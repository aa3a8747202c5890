// The vertex trace's batch walk for the common walkers; per_vertex is the time per traced vertex
// (printed with the n suffix).
#include "wexlo/GS/GSState.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace
{
	// Draw does nothing, since the benchmark calls the trace directly and has nothing to render.
	class BenchState final : public GSState
	{
	public:
		void Draw() override {}
		void Use(u32 prim, bool iip, bool tme, bool fst)
		{
			m_live_env.PRIM = {};
			m_live_env.PRIM.PRIM = prim;
			m_live_env.PRIM.IIP = iip;
			m_live_env.PRIM.TME = tme;
			m_live_env.PRIM.FST = fst;
			// TW and TH are base-2 logarithms, so 8 and 8 give a 256x256 texture.
			m_live_env.CTXT[0].TEX0.TW = 8;
			m_live_env.CTXT[0].TEX0.TH = 8;
			// Both pointers aim into this object, so the registers set above stay in force for as
			// long as it lives.
			m_active_prim = &m_live_env.PRIM;
			m_active_context = &m_live_env.CTXT[0];
		}
		GSVertexTrace& Trace() { return m_vertex_trace; }
	};

	// Divisible by 3 and by 2, so the batch holds whole primitives: 1000 triangles, 1500 sprites
	// or 3000 points.
	constexpr int kVertices = 3000;

	void Walk(benchmark::State& state, u32 prim, GS_PRIM_CLASS primclass, bool iip, bool tme, bool fst)
	{
		auto gs = std::make_unique<BenchState>();
		gs->Use(prim, iip, tme, fst);
		// The fixed seed gives each capture the same vertices, so their times compare.
		std::mt19937 rng(5);
		auto* v = static_cast<GSVertex*>(::operator new(sizeof(GSVertex) * kVertices, std::align_val_t(32)));
		for (int i = 0; i < kVertices; i++)
		{
			// Clears the fields that the loop leaves unset, such as G and B; operator new returns
			// raw memory.
			std::memset(static_cast<void*>(&v[i]), 0, sizeof(GSVertex));
			v[i].ST.S = static_cast<float>(rng() % 1000) / 100.0f;
			v[i].ST.T = static_cast<float>(rng() % 1000) / 100.0f;
			v[i].RGBAQ.R = static_cast<u8>(rng());
			v[i].RGBAQ.A = static_cast<u8>(rng());
			// Q runs from 0.5 to 2.48 and is never zero, so S/Q and T/Q stay finite.
			v[i].RGBAQ.Q = 0.5f + static_cast<float>(rng() % 100) / 50.0f;
			v[i].XYZ.X = static_cast<u16>(rng());
			v[i].XYZ.Y = static_cast<u16>(rng());
			v[i].XYZ.Z = rng();
			v[i].UV.U = static_cast<u16>(rng() & 0x3FFF);
			v[i].UV.V = static_cast<u16>(rng() & 0x3FFF);
		}
		std::vector<u16> idx(kVertices);
		for (int i = 0; i < kVertices; i++)
			idx[i] = static_cast<u16>(i);

		GSVertexTrace& vt = gs->Trace();
		for (auto _ : state)
		{
			vt.Update(v, idx.data(), kVertices, kVertices, primclass);
			benchmark::DoNotOptimize(vt.m_min);
			benchmark::ClobberMemory();
		}
		// The rate is vertices times iterations over time, then inverted to seconds per vertex: a
		// 6 us iteration gives 6 us / 3000 = 2n.
		state.counters["per_vertex"] = benchmark::Counter(
			static_cast<double>(kVertices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
		::operator delete(v, std::align_val_t(32));
	}
} // namespace

BENCHMARK_CAPTURE(Walk, triangles_gouraud_stq, GS_TRIANGLELIST, GS_TRIANGLE_CLASS, true, true, false);
BENCHMARK_CAPTURE(Walk, triangles_flat_stq, GS_TRIANGLELIST, GS_TRIANGLE_CLASS, false, true, false);
BENCHMARK_CAPTURE(Walk, triangles_gouraud_untextured, GS_TRIANGLELIST, GS_TRIANGLE_CLASS, true, false, false);
// The last flag is FST: true takes the UV fields, false takes STQ.
BENCHMARK_CAPTURE(Walk, sprites_uv, GS_SPRITE, GS_SPRITE_CLASS, false, true, true);
BENCHMARK_CAPTURE(Walk, sprites_stq, GS_SPRITE, GS_SPRITE_CLASS, false, true, false);
BENCHMARK_CAPTURE(Walk, points_stq, GS_POINTLIST, GS_POINT_CLASS, false, true, false);
