#include "game/patches.h"

#include "runtime/ps2_runtime.h"
#include "runtime/stubs/jxo_hle.h"
#include "runtime/stubs/ps2_stubs.h"
#include "sound/kspu2_glue.h"

#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

struct NamedRoutine {
    std::string_view name;
    TranslatedFunction routine;
};

// Every host routine that an SDK name resolves to, sorted by name for the lookup.
constexpr auto kResolvableRoutines = [] {
    std::array routines = {
#define PS2_STUB(name) NamedRoutine{#name, &ps2_stubs::name},
#include "runtime/stubs/ps2_stubs_routines.inc"
#undef PS2_STUB
    };
    std::sort(routines.begin(), routines.end(),
              [](const NamedRoutine& a, const NamedRoutine& b) { return a.name < b.name; });
    return routines;
}();

// The host routine of exactly this name (same bytes, case-sensitive), or null.
TranslatedFunction jxoResolveStub(std::string_view name)
{
    const auto found = std::lower_bound(kResolvableRoutines.begin(), kResolvableRoutines.end(), name,
                                        [](const NamedRoutine& r, std::string_view n) { return r.name < n; });
    return found != kResolvableRoutines.end() && found->name == name ? found->routine : nullptr;
}

std::unordered_map<std::uint32_t, JxoBoundStub>& boundStubs()
{
    static std::unordered_map<std::uint32_t, JxoBoundStub> s_boundStubs;
    return s_boundStubs;
}

// The charge names, made once per bound name and kept for the process (the charge caches them by the
// text's address).
const char* chargeNameOf(const char* name)
{
    static std::unordered_map<std::string_view, const std::string*> byName;
    static std::deque<std::string> texts;
    const auto found = byName.find(name);
    if (found != byName.end())
        return found->second->c_str();
    const std::string& text = texts.emplace_back(std::string("ps2_stubs::") + name);
    byName.emplace(name, &text);
    return text.c_str();
}

// Charges the bound routine's cost under its name, calls it, and returns to the caller unless the
// routine moved pc itself. The VSync wait is charged after it has run.
void jxoStubTrampoline(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t pc = ctx->pc;
    const auto found = boundStubs().find(pc);
    if (found != boundStubs().end() && found->second.routine) {
        const JxoBoundStub& stub = found->second;
        if (std::string_view(stub.name) == "sceGsSyncV") {
            stub.routine(rdram, ctx, runtime);
            runtime->gate3ChargeNamedHleV1(ctx, stub.chargeName);
        } else {
            runtime->gate3ChargeNamedHleV1(ctx, stub.chargeName);
            stub.routine(rdram, ctx, runtime);
        }
    }
    if (ctx->pc == pc)
        ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

} // namespace

void registerStubBindings(PS2Runtime* runtime, std::span<const JxoStubBindRow> rows)
{
    for (const JxoStubBindRow& row : rows) {
        if (runtime->hasFunction(row.address))
            continue;
        const TranslatedFunction routine = jxoResolveStub(row.name ? std::string_view(row.name) : std::string_view());
        if (!routine)
            continue;
        boundStubs()[row.address] = JxoBoundStub{routine, row.name, chargeNameOf(row.name)};
        runtime->registerFunction(row.address, &jxoStubTrampoline);
    }
}

const JxoBoundStub* findBoundStub(std::uint32_t address)
{
    const auto found = boundStubs().find(address);
    return found == boundStubs().end() ? nullptr : &found->second;
}

// The game's remote-SPU2 routine: replaced by its host routine only when no host sound driver takes the
// game's sound calls; with the sound glue linked the game's own routine stays.
void registerPatches(PS2Runtime* runtime)
{
    if (!g_gate8AudioHooksV1.onSifCallRpc)
        runtime->registerFunction(kRemoteSpu2Routine, &jxo_hle::spu2Remote_hle);
    registerStubBindings(runtime, stubBindRows());
}

