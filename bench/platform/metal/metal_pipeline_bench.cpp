// The Metal stand-in's share of a new pipeline variant: the hardware draws' fragment function
// specialised for one draw's constants before the driver compiles it. Three draws: untextured
// Gouraud; textured, modulated and filtered; textured with a blend, the alpha test, fog and dither.
#include "platform/metal/vulkan/metallib_format.h"
#include "platform/metal/vulkan/pipeline_store.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace {

std::vector<uint32_t> hardwareDrawFragment()
{
    std::ifstream in(METAL_STANDIN_LIBRARY, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    const auto functions = jxo::mtl::lib::read(bytes, &error);
    if (functions) {
        for (const auto& f : *functions) {
            if (f.name == "ps_main")
                return f.spirv;
        }
    }
    return {};
}

// (constant id, value) of each draw; the others keep their defaults.
const std::vector<std::pair<uint32_t, uint32_t>> kDraws[] = {
    {{8, 1}, {22, 4}},
    {{7, 1}, {8, 1}, {22, 0}, {23, 1}, {24, 1}, {25, 1}, {28, 1}},
    {{7, 1}, {17, 1}, {19, 4}, {20, 1}, {22, 2}, {23, 1}, {37, 0}, {38, 1}, {39, 0}, {40, 1}, {54, 1}, {67, 1}},
};

void BM_SpecialiseHardwareDrawFragment(benchmark::State& state)
{
    static const std::vector<uint32_t> words = hardwareDrawFragment();
    if (words.empty()) {
        state.SkipWithError("no ps_main in the stand-in's library");
        return;
    }
    const auto& draw = kDraws[state.range(0)];
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    for (const auto& [id, value] : draw) {
        entries.push_back({id, uint32_t(data.size() * 4), 4});
        data.push_back(value);
    }
    const VkSpecializationInfo spec{uint32_t(entries.size()), entries.data(), data.size() * 4, data.data()};
    size_t out = 0;
    for (auto _ : state) {
        std::string error;
        const auto made = jxo::mtl::specialiseSpirv(words, spec, &error);
        if (!made) {
            state.SkipWithError(error.c_str());
            return;
        }
        out = made->size();
        benchmark::DoNotOptimize(made->data());
    }
    state.counters["words_in"] = double(words.size());
    state.counters["words_out"] = double(out);
}
BENCHMARK(BM_SpecialiseHardwareDrawFragment)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
