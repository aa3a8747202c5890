// Throughput of the GIF packet walker by data mode, whole packets against packets cut into pieces.
#include "wexlo/GS/GSRenderer.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
	// Draws do nothing and there is no output, so the time measured is that of the packet walk and
	// the register handling.
	class NullRenderer final : public GSRenderer
	{
	public:
		void Draw() override {}
		bool IsCoverageAlphaSupported() override { return false; }
		GSTexture* GetOutput(int, float&, int&) override { return nullptr; }
	};

	// NLOOP takes the low 15 bits, FLG starts at bit 58 and NREG at bit 60, with the register list
	// in the upper 64 bits. FLG is not masked, so a value above 3 would spill into NREG. An NREG
	// of 16 is stored as 0, which GIF tags read as 16.
	GSVector4i Tag(u32 nloop, u32 flg, u32 nreg, u64 regs)
	{
		const u64 lo = (nloop & 0x7fff) | (u64(flg) << 58) | (u64(nreg & 0xf) << 60);
		return GSVector4i::loadq(static_cast<s64>(lo)).upl64(GSVector4i::loadq(static_cast<s64>(regs)));
	}

	// One packet: a tag of `loops` loops over `regs`, with data drawn for each register.
	std::vector<GSVector4i> Packet(u32 flg, u32 nreg, u64 regs, u32 loops, u32 qwords_per_loop)
	{
		// A fixed seed gives the same packet in every run.
		std::mt19937 rng(1);
		std::vector<GSVector4i> p;
		p.push_back(Tag(loops, flg, nreg, regs));
		for (u32 i = 0; i < loops * qwords_per_loop; i++)
		{
			GSVector4i q(static_cast<int>(rng() & 0x00ff00ff), static_cast<int>(rng() & 0x3fff3fff), static_cast<int>(rng()),
				static_cast<int>(rng() & 0xff));
			// For address+data the third word names the target register. Left random, it would
			// write to arbitrary registers.
			if (regs == 0xe)
				q.U32[2] = GIF_A_D_REG_RGBAQ + (rng() % 3); // RGBAQ, ST, UV
			p.push_back(q);
		}
		return p;
	}

	void Run(benchmark::State& state, const std::vector<GSVector4i>& packet, u32 piece)
	{
		NullRenderer gs;
		const GSVector4i prim = Tag(1, 0, 1, 0xe);
		const GSVector4i prim_data(GS_TRIANGLELIST, 0, GIF_A_D_REG_PRIM, 0);
		const GSVector4i setup[2] = {prim, prim_data};
		// Sets the primitive type once, untimed: one tag and one address+data quadword.
		gs.Transfer(reinterpret_cast<const u8*>(setup), 2);
		const u32 total = static_cast<u32>(packet.size());
		for (auto _ : state)
		{
			// The piece must not be zero, or the loop never advances. A piece larger than the
			// packet sends it in one call.
			for (u32 at = 0; at < total; at += piece)
				gs.Transfer(reinterpret_cast<const u8*>(packet.data() + at), std::min(piece, total - at));
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total * 16);
	}

	void BM_AddressData(benchmark::State& state)
	{
		Run(state, Packet(0, 1, 0xe, 4096, 1), static_cast<u32>(state.range(0)));
	}
	void BM_StRgbaXyzf2Triples(benchmark::State& state)
	{
		// Descriptors are read from the lowest nibble up: 0x412 is ST (2), RGBAQ (1), then XYZF2
		// (4).
		Run(state, Packet(0, 3, 0x412, 2048, 3), static_cast<u32>(state.range(0)));
	}
	void BM_GeneralPacked(benchmark::State& state)
	{
		Run(state, Packet(0, 4, 0xa312, 1024, 4), static_cast<u32>(state.range(0)));
	}
	void BM_RegList(benchmark::State& state)
	{
		// REGLIST data is 64 bits per register, so four registers fill two quadwords, where the
		// packed mode needs four.
		Run(state, Packet(1, 4, 0xa312, 2048, 2), static_cast<u32>(state.range(0)));
	}
} // namespace

// Argument: quadwords per Transfer call (a large value sends the packet whole).
BENCHMARK(BM_AddressData)->Arg(1 << 20)->Arg(1);
BENCHMARK(BM_StRgbaXyzf2Triples)->Arg(1 << 20)->Arg(1);
BENCHMARK(BM_GeneralPacked)->Arg(1 << 20);
BENCHMARK(BM_RegList)->Arg(1 << 20);
