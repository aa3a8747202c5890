// Instructions per second of the IOP interpreter over a machine reset, on a loop that stores through
// the RAM mirror (five instructions per pass: a store, two adds, the taken branch and its delay
// slot, the tests' loop body without its end), against an indirect call of a small function
// through a table, measured in the same run. Each figure is the time per item: an instruction, or a
// call.
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
	constexpr u32 kBase = 0x00010000;

	constexpr u32 I(u32 op, u32 rs, u32 rt, u32 imm)
	{
		return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
	}

	// t0 = 0x00200100 (a mirror of RAM offset 0x100), then forever: store t2 at t0, t2 += 0x11,
	// t1 -= 1, branch back with an add to t0 of 0 in the delay slot, so that every pass stores
	// through the mirror.
	const u32 kLoop[] = {
		I(15, 0, 8, 0x0020),              // lui t0, 0x20
		I(13, 8, 8, 0x0100),              // ori t0, t0, 0x100
		I(9, 0, 10, 0x11),                // addiu t2, zero, 0x11
		I(43, 8, 10, 0),                  // sw t2, 0(t0)
		I(9, 10, 10, 0x11),               // addiu t2, t2, 0x11
		I(9, 9, 9, 0xFFFF),               // addiu t1, t1, -1
		I(4, 0, 0, static_cast<u32>(-4)), // b back to the store
		I(9, 8, 8, 0),                    // addiu t0, t0, 0
	};
	constexpr u64 kPerPass = 5;

	void Setup()
	{
		EmuConfig = WexloConfig();
		memSetExtraMemMode(false);
		SysMemory::Reset();
		psxReset();
		psxNextStartCounter = 0;
		psxNextDeltaCounter = 0x7FFFFFFF;
		std::memcpy(iopMem->Main + kBase, kLoop, sizeof(kLoop));
		psxRegs.pc = kBase;
		psxCpu = &psxInt;
	}

	void BM_IopInterpreterLoop(benchmark::State& state)
	{
		Setup();
		// A pass is a block: 5 instructions at 8 EE cycles.
		constexpr s32 kPasses = 10000;
		for (auto _ : state)
			benchmark::DoNotOptimize(psxInt.ExecuteBlock(kPasses * kPerPass * 8));
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPasses * kPerPass);
	}
	BENCHMARK(BM_IopInterpreterLoop);

	u32 s_sink = 0;
	void Add1()
	{
		s_sink += 1;
	}
	void Add2()
	{
		s_sink += 2;
	}
	void (*const s_table[2])() = {Add1, Add2};

	void BM_IndirectCall(benchmark::State& state)
	{
		u32 i = 0;
		for (auto _ : state)
		{
			for (int n = 0; n < 1000; n++)
				s_table[(i++ >> 3) & 1]();
			benchmark::ClobberMemory();
		}
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
	}
	BENCHMARK(BM_IndirectCall);
} // namespace
