// Time per operation of the multimedia lane operations in their vector form, which the interpreter
// runs, against their per-lane statements, over a ring of 256 random operand pairs (the result of
// each feeds the next so that neither form is hoisted or skipped).
#include "wexlo/emu/EE/MMILanes.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
	namespace L = R5900::MMILanes;

	std::vector<GPR_reg> Ring()
	{
		std::mt19937_64 rng(0xBE7C4);
		std::vector<GPR_reg> ring(256);
		for (GPR_reg& r : ring)
		{
			r.UD[0] = rng();
			r.UD[1] = rng();
		}
		return ring;
	}

	void Run(benchmark::State& state, bool vector)
	{
		const auto ops = L::Operations();
		const L::LaneOperation& op = ops[static_cast<size_t>(state.range(0))];
		state.SetLabel(op.name);
		const L::LaneFunction f = vector ? op.vector : op.scalar;
		const std::vector<GPR_reg> ring = Ring();
		GPR_reg rd{};
		size_t i = 0;
		for (auto _ : state)
		{
			f(rd, ring[i], ring[(i + 1) & 255], 5);
			rd.UL[0] ^= ring[(i + 2) & 255].UL[0];
			benchmark::DoNotOptimize(rd);
			i = (i + 1) & 255;
		}
		state.SetItemsProcessed(state.iterations());
	}

	void Vector(benchmark::State& state)
	{
		Run(state, true);
	}
	void Scalar(benchmark::State& state)
	{
		Run(state, false);
	}

	void EveryOperation(benchmark::internal::Benchmark* b)
	{
		for (size_t i = 0; i < L::Operations().size(); i++)
			b->Arg(static_cast<int64_t>(i));
	}
} // namespace

BENCHMARK(Vector)->Apply(EveryOperation);
BENCHMARK(Scalar)->Apply(EveryOperation);
