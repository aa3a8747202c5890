// Parsing and describing patch text of many groups, each of a name of its own, as a large loose file
// or archive entry holds them: the time per group should not grow with the number of groups before it.
#include "common/Console.h"
#include "wexlo/patches/Patch.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace
{
	std::string ManyGroups(int groups)
	{
		std::string text;
		for (int i = 0; i < groups; i++)
			text += fmt::format("[Group {}]\npatch=1,EE,00100000,word,{:x}\n", i, i);
		return text;
	}

	void BM_ParseManyGroups(benchmark::State& state)
	{
		Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
		const std::string text = ManyGroups(static_cast<int>(state.range(0)));
		for (auto _ : state)
		{
			Patch::PatchList list;
			benchmark::DoNotOptimize(Patch::LoadPatchesFromString(&list, text));
		}
		state.SetItemsProcessed(state.iterations() * state.range(0));
	}
	BENCHMARK(BM_ParseManyGroups)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

	// The settings screens' descriptions of the same text.
	void BM_DescribeManyGroups(benchmark::State& state)
	{
		const std::string text = ManyGroups(static_cast<int>(state.range(0)));
		for (auto _ : state)
		{
			std::vector<Patch::PatchInfo> list;
			Patch::ExtractPatchInfo(&list, nullptr, text);
			benchmark::DoNotOptimize(list.data());
		}
		state.SetItemsProcessed(state.iterations() * state.range(0));
	}
	BENCHMARK(BM_DescribeManyGroups)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
} // namespace
