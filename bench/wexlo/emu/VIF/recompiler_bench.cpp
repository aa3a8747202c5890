// The VIF unpack recompiler. BM_CacheHit: the dispatcher's work on a cached unpack (key, chain walk,
// range check) up to the routine's call, with the routine first and fourth in its chain, against an
// indirect call in the same run. BM_EmittedBytes: the code emitted per vector for every format,
// plain, masked (a field of each kind per vector) and in MODE 1, at NUM 16 and 256, in the counter
// "bytes_per_vector" (the routine's return and row set-up included). The routines are not run here:
// off arm64 they would run in the simulator, whose speed says nothing of theirs.
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"
#include "wexlo/emu/VIF/Vif_UnpackNEON.h"

#include <benchmark/benchmark.h>

namespace
{
	void Shape(u32 cmd, u32 num, u32 mode, u32 mask)
	{
		vifRegWrite(1, VifReg::CYCLE, 0x0101);
		vifRegWrite(1, VifReg::MODE, mode);
		vifRegWrite(1, VifReg::MASK, mask);
		vifRegWrite(1, VifReg::NUM, num);
		vif1.command = cmd;
		vif1.unpackUnsigned = 0;
		vif1.dataStartWord = 4;
		vif1.payloadAddr = 0;
	}

	void Machine()
	{
		SysMemory::Reset();
		vif1Reset();
	}

	void BM_CacheHit(benchmark::State& state)
	{
		Machine();
		const int position = static_cast<int>(state.range(0));
		// Routines for one hash key that differ only in MODE; the one looked up is the last.
		for (int mode = 0; mode < position; mode++)
		{
			Shape(0x6C, 16, static_cast<u32>(mode), 0);
			benchmark::DoNotOptimize(dVifRoutine<1>(false));
		}
		for (auto _ : state)
			benchmark::DoNotOptimize(dVifRoutine<1>(false));
	}

	[[gnu::noinline]] const nVifBlock* IndirectTarget(bool isFill)
	{
		static nVifBlock block{};
		benchmark::DoNotOptimize(isFill);
		return &block;
	}

	void BM_IndirectCall(benchmark::State& state)
	{
		const nVifBlock* (*volatile target)(bool) = IndirectTarget;
		for (auto _ : state)
			benchmark::DoNotOptimize(target(false));
	}

	void BM_EmittedBytes(benchmark::State& state)
	{
		Machine();
		const u32 fmt = static_cast<u32>(state.range(0));
		const u32 variant = static_cast<u32>(state.range(1)); // 0 plain, 1 masked, 2 MODE 1
		const u32 num = static_cast<u32>(state.range(2));
		const u32 cmd = 0x60 | fmt | (variant == 1 ? 0x10 : 0);
		const u32 mask = variant == 1 ? 0xE4E4E4E4 : 0;
		size_t bytes = 0;
		for (auto _ : state)
		{
			state.PauseTiming();
			dVifReset(1);
			Shape(cmd, num, variant == 2 ? 1 : 0, mask);
			u8* const start = nVif[1].codeWritePtr;
			state.ResumeTiming();
			benchmark::DoNotOptimize(dVifRoutine<1>(false));
			bytes = static_cast<size_t>(nVif[1].codeWritePtr - start);
		}
		state.counters["bytes_per_vector"] = static_cast<double>(bytes) / num;
		state.counters["bytes"] = static_cast<double>(bytes);
	}

	void EmittedBytesArgs(benchmark::internal::Benchmark* b)
	{
		for (int fmt : {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15})
			for (int variant : {0, 1, 2})
				for (int num : {16, 256})
					b->Args({fmt, variant, num});
		b->ArgNames({"fmt", "variant", "num"});
	}
} // namespace

BENCHMARK(BM_CacheHit)->Arg(1)->Arg(4);
BENCHMARK(BM_IndirectCall);
BENCHMARK(BM_EmittedBytes)->Apply(EmittedBytesArgs)->Iterations(3);
