#include "game/call_counters.h"

#include "game/patch_memory.h"
#include "game/patch_slots.h"
#include "game/patch_switches.h"
#include "runtime/ps2_runtime.h"
#include "runtime/switches/ps2_env.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace jxo::patches {

FnHits& fnHits()
{
    static FnHits hits;
    return hits;
}

void armFnHit(PS2Runtime* runtime, std::uint32_t address)
{
    FnHits& hits = fnHits();
    if (!hits.replaced.count(address)) {
        hits.replaced[address] = runtime->hasFunction(address) ? runtime->lookupFunction(address) : nullptr;
        hits.counters[address] = std::make_unique<std::atomic<std::uint64_t>>(0);
    }
    runtime->registerFunction(address, &jxoFnHitTrampoline);
}

void jxoFnHitTrampoline(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    FnHits& hits = fnHits();
    const std::uint32_t pc = ctx->pc;
    if (const auto counter = hits.counters.find(pc); counter != hits.counters.end())
        counter->second->fetch_add(1);
    const auto found = hits.replaced.find(pc);
    if (found != hits.replaced.end() && found->second) {
        found->second(rdram, ctx, runtime);
        return;
    }
    // Nothing was registered here before arming: the address goes where a miss goes, so the guest
    // does not stay at this pc.
    PS2Runtime::defaultFunction(rdram, ctx, runtime);
}

void jxoDumpFnHits(const char* label)
{
    const FnHits& hits = fnHits();
    if (hits.counters.empty())
        return;
    std::fprintf(stderr, "[fn-hits] %s:", label ? label : "");
    for (const auto& [address, count] : hits.counters)
        std::fprintf(stderr, " %08x=%llu", address, static_cast<unsigned long long>(count->load()));
    std::fprintf(stderr, "\n");
}

void registerFnHits(PS2Runtime* runtime)
{
    const std::optional<FnHitsList> list = fnHitsList(jxo::env::nonEmptyOrNull("JXO_FN_HITS"));
    if (!list)
        return;
    if (list->all) {
        std::vector<std::uint32_t> addresses;
        for (const auto& [address, function] : runtime->functionTable)
            addresses.push_back(address);
        for (const std::uint32_t address : addresses)
            armFnHit(runtime, address);
        std::fprintf(stderr, "[fn-hits] armed ALL %zu functions\n", addresses.size());
        return;
    }
    for (const std::uint32_t address : list->addresses) {
        if (address == 0)
            continue;
        const bool had = runtime->hasFunction(address);
        armFnHit(runtime, address);
        std::fprintf(stderr, "[fn-hits] armed %08x (orig=%s)\n", address, had ? "yes" : "none");
    }
}

namespace {

struct Vec4 {
    float v[4] = {};
};

Vec4 readVec4(std::uint8_t* rdram, std::uint32_t address)
{
    Vec4 out;
    if (!patchmem::readBytes(rdram, address, out.v, sizeof out.v))
        out = Vec4{};
    return out;
}

double d(float f) { return static_cast<double>(f); }

} // namespace

void patch_0x207438_euler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t a0 = static_cast<std::uint32_t>(ctx->gpr[4].low);
    const std::uint32_t a1 = static_cast<std::uint32_t>(ctx->gpr[5].low);
    const std::uint32_t a2 = static_cast<std::uint32_t>(ctx->gpr[6].low);
    bool logged = false;
    if (g_eulerBudget > 0 && patchmem::read<std::uint32_t>(rdram, kSceneSelector) == kEulerSelectorValue) {
        --g_eulerBudget;
        logged = true;
        const Vec4 x = readVec4(rdram, a0);
        const Vec4 y = readVec4(rdram, a1);
        float m[12] = {};
        if (!patchmem::readBytes(rdram, kEulerTransform, m, sizeof m))
            std::fill(std::begin(m), std::end(m), 0.0f);
        std::fprintf(stderr, "[euler] call a0=%08x a1=%08x out=%08x\n", a0, a1, a2);
        std::fprintf(stderr, "  [euler-vec] a0=%.5f,%.5f,%.5f,%.5f  a1=%.5f,%.5f,%.5f,%.5f\n", d(x.v[0]), d(x.v[1]),
                     d(x.v[2]), d(x.v[3]), d(y.v[0]), d(y.v[1]), d(y.v[2]), d(y.v[3]));
        auto dot = [&](int r, int s) {
            return m[4 * r] * m[4 * s] + m[4 * r + 1] * m[4 * s + 1] + m[4 * r + 2] * m[4 * s + 2];
        };
        std::fprintf(stderr, "  [euler-in] %s@%08x norms=%.4f,%.4f,%.4f dots=%.4f,%.4f,%.4f rows=", "xform",
                     kEulerTransform, std::sqrt(d(dot(0, 0))), std::sqrt(d(dot(1, 1))), std::sqrt(d(dot(2, 2))),
                     d(dot(0, 1)), d(dot(0, 2)), d(dot(1, 2)));
        for (int i = 0; i < 12; ++i)
            std::fprintf(stderr, "%s%.4f", i % 4 == 0 ? "|" : ",", d(m[i]));
        std::fprintf(stderr, "\n");
    }
    if (Slot<kEulerRoutine>::function)
        Slot<kEulerRoutine>::function(rdram, ctx, runtime);
    else
        PS2Runtime::defaultFunction(rdram, ctx, runtime);
    if (logged) {
        const Vec4 out = readVec4(rdram, a2);
        std::fprintf(stderr, "  [euler-out] %.6f, %.6f, %.6f, %.6f\n", d(out.v[0]), d(out.v[1]), d(out.v[2]),
                     d(out.v[3]));
    }
}

void registerEulerLog(PS2Runtime* runtime)
{
    if (!switchOn(std::getenv("JXO_P39_EULER")))
        return;
    takeSlot<kEulerRoutine>(runtime);
    runtime->registerFunction(kEulerRoutine, &patch_0x207438_euler);
}

} // namespace jxo::patches
