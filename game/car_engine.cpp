#include "game/car_engine.h"

#include "game/patch_switches.h"
#include "runtime/ps2_runtime.h"
#include "runtime/switches/ps2_env.h"

#include <cstdio>
#include <cstdlib>

namespace jxo_car {

bool kEnabled = jxo::env::onUnlessStartsWithZero("JXO_KV4_NATIVE_BUILDER");
bool kVerify = jxo::patches::switchOn(std::getenv("JXO_KV4_NATIVE_BUILDER_VERIFY"));
std::uint64_t g_stats[kStatCount] = {};

void reportAtExit()
{
    const auto n = [](unsigned i) { return static_cast<unsigned long long>(g_stats[i]); };
    std::fprintf(stderr,
                 "[kv4-car] builder: native chunk ends=%llu block runs=%llu blocks=%llu vertices=%llu, nothing taken: "
                 "window=%llu shape=%llu",
                 n(kChunkEnds), n(kBlockRuns), n(kBlocks), n(kVertices), n(kWindowMisses), n(kShapeMisses));
    if (kVerify)
        std::fprintf(stderr, " verify: comparisons=%llu mismatches=%llu", n(kComparisons), n(kMismatches));
    std::fprintf(stderr, "\n");
    const auto w = [](std::uint32_t i) { return static_cast<unsigned long long>(PS2Runtime::gate3LazyWorkCountV1(i)); };
    std::fprintf(stderr,
                 "[gate4-lazy] plain bus accesses (VU0 memory, scratchpad DMA): %llu inside the window, %llu committed; "
                 "HLE charges: %llu inside the window, %llu committed\n",
                 w(0), w(1), w(2), w(3));
}

} // namespace jxo_car
