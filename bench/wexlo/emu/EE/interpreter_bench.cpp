// Instructions per second of the EE interpreter over a machine reset, on a loop of eight ALU
// operations, a load, a store and a taken branch with its delay slot (12 instructions per pass), and
// on a straight-line block of 1,024 ALU operations closed by a branch back; against an indirect
// call of a small function through a table, measured in the same run. Each figure is the time per
// item: an instruction, or a call.
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
	constexpr u32 kBase = 0x00100000;
	constexpr u32 kData = 0x00200000;

	constexpr u32 R(u32 funct, u32 rs, u32 rt, u32 rd, u32 sa = 0)
	{
		return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
	}
	constexpr u32 I(u32 op, u32 rs, u32 rt, u32 imm)
	{
		return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
	}
	constexpr u32 kNop = 0;
	// bne rs, zero to `target` from the branch at `at`.
	constexpr u32 BneBack(u32 rs, u32 at, u32 target)
	{
		return I(5, rs, 0, ((target - (at + 4)) >> 2) & 0xFFFF);
	}

	// The eight ALU operations of the loop: t0 .. t3 = $8 .. $11.
	const u32 kAlu[8] = {
		R(0x21, 8, 9, 8),      // addu t0, t0, t1
		R(0x23, 8, 9, 10),     // subu t2, t0, t1
		R(0x24, 8, 10, 12),    // and t4, t0, t2
		R(0x25, 12, 9, 13),    // or t5, t4, t1
		R(0x26, 13, 8, 14),    // xor t6, t5, t0
		R(0x00, 0, 14, 15, 3), // sll t7, t6, 3
		I(9, 15, 24, 7),       // addiu t8, t7, 7
		R(0x2A, 24, 8, 25),    // slt t9, t8, t0
	};

	u64 s_passes_left = 0;
	void CountPass()
	{
		if (--s_passes_left == 0)
			intCpu.ExitExecution();
	}

	void Setup(const std::vector<u32>& program)
	{
		EmuConfig = WexloConfig();
		memSetExtraMemMode(false);
		SysMemory::Reset();
		cpuRegs = {};
		cpuRegs.CP0[COP0Reg::Config] = 0x440;
		std::memcpy(eeMem->Main + kBase, program.data(), program.size() * 4);
		Cpu = &intCpu;
		R5900Internal::SetEventTestHookForTest(CountPass);
	}

	// Runs `passes` passes of the program (one event test each) and counts its instructions.
	void Run(benchmark::State& state, const std::vector<u32>& program, u64 instructions_per_pass)
	{
		Setup(program);
		constexpr u64 kPasses = 4096;
		for (auto _ : state)
		{
			cpuRegs.pc = kBase;
			cpuRegs.GPR[4].UD[0] = kData;
			cpuRegs.GPR[11].UD[0] = 1;
			s_passes_left = kPasses;
			intCpu.Execute();
		}
		benchmark::DoNotOptimize(cpuRegs.GPR[8].UD[0]);
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPasses * instructions_per_pass));
		R5900Internal::SetEventTestHookForTest(nullptr);
		Cpu = nullptr;
	}

	void BM_EELoop(benchmark::State& state)
	{
		std::vector<u32> program(kAlu, kAlu + 8);
		program.push_back(I(0x23, 4, 10, 0)); // lw t2, 0(a0)
		program.push_back(I(0x2B, 4, 10, 4)); // sw t2, 4(a0)
		program.push_back(BneBack(11, kBase + 4 * static_cast<u32>(program.size()), kBase));
		program.push_back(kNop);
		Run(state, program, program.size());
	}
	BENCHMARK(BM_EELoop)->Unit(benchmark::kMicrosecond);

	void BM_EEStraightLine(benchmark::State& state)
	{
		std::vector<u32> program;
		for (int i = 0; i < 1024; i++)
			program.push_back(kAlu[i % 8]);
		program.push_back(BneBack(11, kBase + 4 * static_cast<u32>(program.size()), kBase));
		program.push_back(kNop);
		Run(state, program, program.size());
	}
	BENCHMARK(BM_EEStraightLine)->Unit(benchmark::kMicrosecond);

	// The reference: a call through a table of function pointers the compiler cannot see through.
	u64 s_sink = 0;
	[[gnu::noinline]] void Touch0()
	{
		s_sink += 1;
	}
	[[gnu::noinline]] void Touch1()
	{
		s_sink += 3;
	}

	void BM_IndirectCall(benchmark::State& state)
	{
		void (*volatile table[2])() = {Touch0, Touch1};
		constexpr u64 kCalls = 4096;
		for (auto _ : state)
		{
			for (u64 i = 0; i < kCalls; i++)
				table[i & 1]();
		}
		benchmark::DoNotOptimize(s_sink);
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCalls));
	}
	BENCHMARK(BM_IndirectCall)->Unit(benchmark::kMicrosecond);
} // namespace
