// GIF packets per second through the bridge driver into the (recording-off) test bridge: inline on the
// calling thread, worker-sync with one owner round trip per packet, and split, where packets made on
// the VU1 split worker go to the owner in batches. Runs from the test bridge's package bin/.
#include "host/driver/jxo_gs_backend.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using namespace jxo::gsbackend;

namespace {

int g_view, g_layer;

enum class Mode { Inline, Worker, Split };

void startBackend(Backend& backend, Mode mode)
{
    ::setenv("JXO_TEST_BRIDGE_QUIET", "1", 1);
    ::unsetenv("JXO_TEST_BRIDGE_LOG");
    if (mode == Mode::Inline)
        ::unsetenv("JXO_GS_EXECUTION");
    else
        ::setenv("JXO_GS_EXECUTION", "worker-sync", 1);
    InitializeOptions o;
    o.width = 640;
    o.height = 448;
    o.rendererKind = 2;
    o.presentationMode = 1;
    o.surface = {1, &g_view, &g_layer, 640, 448, 1.0f, true};
    std::string error;
    if (!backend.initialize(o, &error))
        throw std::runtime_error(error);
    if (mode == Mode::Split && !backend.startVuSplit([](std::uint64_t, std::uint64_t) {}, &error))
        throw std::runtime_error(error);
}

void BM_Packets(benchmark::State& state, Mode mode)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint8_t> packet(size, 0x42);
    Backend backend;
    startBackend(backend, mode);
    std::string error;
    constexpr int kPerJob = 256;
    for (auto _ : state) {
        if (mode == Mode::Split) {
            backend.ownerWait(backend.ownerPost(
                [&] {
                    std::string e;
                    for (int i = 0; i < kPerJob; ++i)
                        backend.submit(3, packet.data(), size, &e);
                },
                0, 0));
        } else {
            for (int i = 0; i < kPerJob; ++i)
                if (!backend.submit(3, packet.data(), size, &error))
                    state.SkipWithError(error.c_str());
        }
    }
    state.SetItemsProcessed(state.iterations() * kPerJob);
    state.SetBytesProcessed(state.iterations() * kPerJob * static_cast<std::int64_t>(size));
    backend.shutdown();
}

} // namespace

BENCHMARK_CAPTURE(BM_Packets, inline, Mode::Inline)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK_CAPTURE(BM_Packets, worker_sync, Mode::Worker)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK_CAPTURE(BM_Packets, split, Mode::Split)->Arg(64)->Arg(4096)->UseRealTime();
