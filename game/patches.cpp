#include "game/patches.h"

#include "game/call_counters.h"
#include "game/car_lod.h"
#include "game/car_ztie.h"
#include "game/fast_unpack.h"
#include "game/frame_barrier.h"
#include "game/girl_diagnostics.h"
#include "game/native_hot.h"
#include "game/visibility.h"
#include "game/widescreen.h"
#include "game/patch_fixes.h"
#include "game/patch_slots.h"
#include "game/patch_switches.h"
#include "game/unpack_ahead.h"
#include "runtime/switches/ps2_env.h"

#include "runtime/ps2_runtime.h"
#include "runtime/stubs/jxo_hle.h"
#include "runtime/stubs/ps2_stubs.h"
#include "sound/kspu2_glue.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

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

const TranslatedFunction* jxo::patches::replacedSlot(std::uint32_t address)
{
    using jxo::patches::Slot;
    static constexpr std::pair<std::uint32_t, const TranslatedFunction*> kSlots[] = {
        {0x298F28, &Slot<0x298F28>::function}, {0x2CA220, &Slot<0x2CA220>::function},
        {0x2CA298, &Slot<0x2CA298>::function}, {0x2CA2E0, &Slot<0x2CA2E0>::function},
        {0x2CA250, &Slot<0x2CA250>::function}, {0x2CA360, &Slot<0x2CA360>::function},
        {0x2CA498, &Slot<0x2CA498>::function}, {0x2CA7C0, &Slot<0x2CA7C0>::function},
        {0x2CA8E8, &Slot<0x2CA8E8>::function}, {0x2CA9A0, &Slot<0x2CA9A0>::function},
        {0x2CA838, &Slot<0x2CA838>::function}, {0x2CAA08, &Slot<0x2CAA08>::function},
        {0x2CAB10, &Slot<0x2CAB10>::function}, {0x226EB0, &Slot<0x226EB0>::function},
        {0x217628, &Slot<0x217628>::function}, {0x21E658, &Slot<0x21E658>::function},
        {0x220768, &Slot<0x220768>::function}, {0x221D68, &Slot<0x221D68>::function},
        {0x2C7780, &Slot<0x2C7780>::function}, {0x222D98, &Slot<0x222D98>::function},
        {0x222AD0, &Slot<0x222AD0>::function}, {0x222D60, &Slot<0x222D60>::function},
        {0x21D0B0, &Slot<0x21D0B0>::function}, {0x207438, &Slot<0x207438>::function},
    };
    for (const auto& [slotAddress, slot] : kSlots)
        if (slotAddress == address)
            return slot;
    return nullptr;
}

namespace {

using namespace jxo::patches;

// A replacement that keeps what was at its address, registered over it.
template <std::uint32_t Address>
void wrap(PS2Runtime* runtime, TranslatedFunction replacement)
{
    takeSlot<Address>(runtime);
    runtime->registerFunction(Address, replacement);
}

// A replacement that needs the function it wraps: nothing is registered over an empty address.
template <std::uint32_t Address>
void wrapExisting(PS2Runtime* runtime, TranslatedFunction replacement)
{
    if (takeSlot<Address>(runtime))
        runtime->registerFunction(Address, replacement);
}

void registerWhereEmpty(PS2Runtime* runtime, std::uint32_t address, TranslatedFunction replacement)
{
    if (!runtime->hasFunction(address))
        runtime->registerFunction(address, replacement);
}

} // namespace

// The order of the steps is part of the behaviour: the last registration for an address wins, and a
// later step wraps what an earlier one left.
void registerPatches(PS2Runtime* runtime) { registerPatches(runtime, stubBindRows()); }

void registerPatches(PS2Runtime* runtime, std::span<const JxoStubBindRow> rows)
{
    // CD request digests for the semantic trace, whatever the variable's text.
    runtime->gate3CdDigest = jxo::env::nonEmptyOrNull("JXO_GATE3_SEMANTIC_TRACE") != nullptr;

    registerWhereEmpty(runtime, 0x2000C0, &patch_0x2000c0);
    registerWhereEmpty(runtime, 0x294460, &patch_0x294460);
    // With the host sound driver's hooks the game's own remote call stays: the driver answers it.
    if (!g_gate8AudioHooksV1.onSifCallRpc)
        runtime->registerFunction(kRemoteSpu2Routine, &patch_0x2c5ac0);
    wrapExisting<0x298F28>(runtime, &patch_0x298f28);

    runtime->registerFunction(0x2CB4C8, &libmAtan2Shim);
    runtime->registerFunction(0x2CB730, &libmPowShim);
    runtime->registerFunction(0x2CE618, &libmAtanShim);
    runtime->registerFunction(0x2CEA28, &libmFabsShim);

    wrap<0x2CA220>(runtime, &patch_0x2ca220);
    wrap<0x2CA298>(runtime, &patch_0x2ca298);
    wrap<0x2CA2E0>(runtime, &patch_0x2ca2e0);
    wrap<0x2CA250>(runtime, &patch_0x2ca250);
    wrap<0x2CA360>(runtime, &patch_0x2ca360);
    wrap<0x2CA498>(runtime, &patch_0x2ca498);
    wrap<0x2CA7C0>(runtime, &patch_0x2ca7c0);
    wrap<0x2CA8E8>(runtime, &patch_0x2ca8e8);
    wrap<0x2CA9A0>(runtime, &patch_0x2ca9a0);

    if (switchOn(std::getenv("JXO_VU0_RTZ"))) {
        wrapExisting<0x2CA838>(runtime, &vu0RtzCamera);
        wrapExisting<0x2CAA08>(runtime, &vu0RtzViewScreen);
        wrapExisting<0x2CAB10>(runtime, &vu0RtzDropShadow);
    }

    runtime->registerFunction(0x21FDD8, &patch_0x21fdd8);
    runtime->registerFunction(0x2C3000, &patch_0x2c3000);
    runtime->registerFunction(0x2C33B8, &patch_0x2c33b8);
    runtime->registerFunction(kBarrierEntry, &patch_0x220100);

    registerGirlDiagnostics(runtime);

    runtime->registerFunction(0x29A508, &patch_0x29a508);

    registerCarLod(runtime);
    registerCarZtie(runtime);
    registerVisibility(runtime);

    registerWidescreen(runtime);

    registerFastUnpack(runtime);

    if (switchOn(std::getenv("JXO_KV4_NATIVE_HOT")))
        jxo_native::registerAll(*runtime);

    registerEulerLog(runtime);
    registerFnHits(runtime);

    registerStubBindings(runtime, rows);
    // The disc read the unpack-ahead hooks is bound only now.
    registerUnpackAhead(runtime);
}
