// Vertices per second through the GIF packet walker and the vertex kick: STQ, RGBA, XYZF2 triples
// forming triangle strips and sprites, drawn into the recording renderer.
#include "tests/wexlo/GS/RecordingRenderer.h"
#include "tests/wexlo/GS/GifStream.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
	// Drawing set-up: a 640x448 scissor at offset 0 in context 1, then PRIM.
	GifStream Setup(u32 prim)
	{
		GifStream s;
		s.push_back(Tag({.nloop = 3, .flg = 0, .nreg = 1, .regs = 0xe}));
		s.push_back(AD(GIF_A_D_REG_SCISSOR_1, (639ull << 16) | (447ull << 48)));
		s.push_back(AD(GIF_A_D_REG_XYOFFSET_1, 0));
		s.push_back(AD(GIF_A_D_REG_PRIM, prim | (1u << 4))); // textured, STQ
		return s;
	}

	// One packet of `verts` triples. Strips zig-zag along a row; sprites tile the screen.
	GifStream Triples(u32 verts, bool sprites)
	{
		GifStream s;
		s.push_back(
			Tag({.nloop = verts, .flg = 0, .nreg = 3, .regs = RegList({GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2}), .eop = true}));
		for (u32 i = 0; i < verts; i++)
		{
			u32 x, y;
			if (sprites)
			{
				const u32 n = i / 2;
				x = (n * 8) % 632 + (i & 1) * 8;
				y = ((n * 8) / 632 * 8) % 440 + (i & 1) * 8;
			}
			else
			{
				x = (i * 4) % 636;
				y = 100 + (i & 1) * 16;
			}
			const u32 one = 0x3f800000u;
			s.push_back({static_cast<u64>(one) | (static_cast<u64>(one) << 32), one}); // S, T, Q
			s.push_back({0x80ull | (0x40ull << 32), 0x20ull | (0x80ull << 32)});       // R, G, B, A
			s.push_back({static_cast<u64>(x << 4) | (static_cast<u64>(y << 4) << 32), 0x100ull << 4});
		}
		return s;
	}

	void Run(benchmark::State& state, u32 prim, bool sprites)
	{
		RecordingRenderer gs;
		gs.record_draws = false;
		const auto setup = Aligned(Setup(prim));
		gs.Transfer(reinterpret_cast<const u8*>(setup.data()), static_cast<u32>(setup.size()));
		const u32 verts = 3000;
		const auto packet = Aligned(Triples(verts, sprites));
		for (auto _ : state)
		{
			gs.Transfer(reinterpret_cast<const u8*>(packet.data()), static_cast<u32>(packet.size()));
			gs.Flush(GSState::FLUSH_RESET);
		}
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * verts);
		state.counters["draws"] = static_cast<double>(gs.draws);
	}

	void BM_TriangleStripTriples(benchmark::State& state)
	{
		Run(state, GS_TRIANGLESTRIP, false);
	}
	void BM_SpriteTriples(benchmark::State& state)
	{
		Run(state, GS_SPRITE, true);
	}
} // namespace

BENCHMARK(BM_TriangleStripTriples);
BENCHMARK(BM_SpriteTriples);
