// Built with -frounding-math and without contraction: the translated paths run under a rounding-mode
// guard, and no float operation may be folded or moved across it.
#include "game/patch_fixes.h"

#include "game/guest_trace.h"
#include "game/patch_charges.h"
#include "game/patch_slots.h"
#include "platform/fp_control.h"
#include "runtime/ps2_memory_access.h"
#include "runtime/ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/time/ps2_guest_time.h"
#include "runtime/stubs/jxo_hle.h"
#include "runtime/stubs/ps2_stubs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace jxo::patches {
namespace {

// The whole text must match, case included, and an unset variable is false: "raw" passes, "RAW" or
// "raw " does not.
bool exactly(const char* name, const char* wanted)
{
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, wanted) == 0;
}

// Without a runtime the charge is skipped and the patch still does its work.
void charge(PS2Runtime* runtime, R5900Context* ctx, const char* name)
{
    if (runtime)
        runtime->gate3ChargeNamedHleV1(ctx, name);
}

// Guest code addresses are 32 bits wide, so the upper half is dropped: 0xFFFFFFFF80001000 gives
// 0x80001000.
std::uint32_t ra32(const R5900Context* ctx) { return static_cast<std::uint32_t>(ctx->gpr[31].low); }
void returnToRa(R5900Context* ctx) { ctx->pc = ra32(ctx); }

bool applyRaw()
{
    static const bool on = exactly("JXO_VU0_APPLY", "raw");
    return on;
}

bool outerGenerated()
{
    static const bool on = exactly("JXO_VU0_OUTER", "generated");
    return on;
}

bool pmodeCircuit1()
{
    static const bool on = jxo::env::isFirstNotZero(std::getenv("JXO_GS_PMODE_CRT1"));
    return on;
}

// Runs the translated routine at `Address` (kept in its slot) when there is one, under round toward
// zero when asked; false when there is none, so the caller takes its host path instead.
template <std::uint32_t Address>
bool runTranslated(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool towardZero)
{
    // Registration fills the slot before it puts the replacement in, so this is the function that
    // was there earlier, not the caller itself.
    const TranslatedFunction translated = Slot<Address>::function;
    if (!translated)
        return false;
    if (towardZero) {
        // The guard lives until the end of this block, so the call must stay inside the braces.
        const jxo::platform::RoundTowardZeroScope guard;
        translated(rdram, ctx, runtime);
    } else {
        translated(rdram, ctx, runtime);
    }
    return true;
}

// The host path of a VU0 library routine: its charge, then the host routine (which returns to ra).
void hostPath(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const char* name, TranslatedFunction host)
{
    charge(runtime, ctx, name);
    host(rdram, ctx, runtime);
}

// Cost and routine are chosen together, so neither ABI runs at the other's price. A string literal
// cannot be a template argument, so the names come in as the patchcharge arrays.
template <TranslatedFunction Soft, const char* SoftName, TranslatedFunction Float, const char* FloatName>
void softDoubleShim(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (libmFloatAbi()) {
        charge(runtime, ctx, FloatName);
        Float(rdram, ctx, runtime);
    } else {
        charge(runtime, ctx, SoftName);
        Soft(rdram, ctx, runtime);
    }
    returnToRa(ctx);
}

// There is no host path here, so the result is dropped. With an empty slot nothing runs and pc
// stays put; registration therefore has to go through wrapExisting.
template <std::uint32_t Address>
void rtzWrapper(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    runTranslated<Address>(rdram, ctx, runtime, true);
}

void gsSetupThenDisplayMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const char* name,
                            TranslatedFunction routine)
{
    charge(runtime, ctx, name);
    routine(rdram, ctx, runtime);
    // The write follows the routine so that its value is the one that stays, whatever the routine
    // put there. 0x66 has bit 1 set and bit 0 clear, 0x8001 the reverse.
    if (runtime)
        runtime->memory.writeIORegister(0x12000000u, pmodeCircuit1() ? kPmodeCircuit1 : kPmodeCircuit2);
    returnToRa(ctx);
}

// The routine names of the generated list, each looked up once.
constexpr char kMul[] = "mul";
constexpr char kInvers[] = "invers";
constexpr char kTrans[] = "trans";
constexpr char kRot[] = "rot";
constexpr char kNormallight[] = "normallight";
constexpr char kLightcolor[] = "lightcolor";

// Each name makes its own instance with its own static, so the list is searched once per routine
// and not on every matrix call.
template <const char* Name>
bool generatedOnce()
{
    static const bool on = vu0Generated(Name);
    return on;
}

} // namespace

int p7MulImplFrom(const char* value)
{
    if (value && std::strcmp(value, "rtz") == 0)
        return 1;
    if (value && std::strcmp(value, "generated") == 0)
        return 2;
    return 0;
}

bool vu0GeneratedIn(const char* list, std::string_view name)
{
    if (!list || !*list)
        return false;
    const std::string_view text(list);
    // "all" counts only as the whole text; in "mul,all" it is an ordinary entry.
    if (text == "all")
        return true;
    std::size_t start = 0;
    // For "mul,rot" the entries start at 0 and 4, then start becomes 8, past the size of 7, and
    // the loop ends. After a trailing comma start equals the size, which substr still accepts.
    // Blanks are kept, so "mul, rot" does not name rot.
    while (start <= text.size()) {
        // Past the last comma find gives npos; the cap keeps comma + 1 from wrapping to 0 and
        // searching for ever.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (text.substr(start, comma - start) == name)
            return true;
        start = comma + 1;
    }
    return false;
}

bool libmFloatAbi()
{
    // Either variable moves all four maths shims to the float routines; the ATAN2 one is not
    // limited to atan2.
    static const bool on = exactly("JXO_LIBM_ABI", "float") || exactly("JXO_LIBM_ATAN2_ABI", "float");
    return on;
}

int p7MulImpl()
{
    static const int mode = p7MulImplFrom(std::getenv("JXO_P7_MUL_IMPL"));
    return mode;
}

bool p7RotGenerated()
{
    static const bool on = exactly("JXO_P7_ROT_IMPL", "generated");
    return on;
}

bool vu0NormalizeStub()
{
    static const bool on = exactly("JXO_VU0_NORMALIZE", "stub");
    return on;
}

bool vu0Generated(std::string_view name)
{
    // The text is copied because the pointer from getenv may go stale when the environment
    // changes. Unset becomes empty, which names no routine.
    static const std::string list = [] {
        const char* value = std::getenv("JXO_VU0_MATRIX_GENERATED");
        return std::string(value ? value : "");
    }();
    return vu0GeneratedIn(list.c_str(), name);
}

void libmAtan2Shim(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    softDoubleShim<&jxo_hle::atan2_soft_double_stub, patchcharge::kAtan2Soft, &ps2_stubs::atan2,
                   patchcharge::kAtan2Float>(rdram, ctx, runtime);
}
void libmPowShim(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    softDoubleShim<&jxo_hle::pow_soft_double_stub, patchcharge::kPowSoft, &ps2_stubs::pow, patchcharge::kPowFloat>(
        rdram, ctx, runtime);
}
void libmAtanShim(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    softDoubleShim<&jxo_hle::atan_soft_double_stub, patchcharge::kAtanSoft, &ps2_stubs::atan, patchcharge::kAtanFloat>(
        rdram, ctx, runtime);
}
void libmFabsShim(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    softDoubleShim<&jxo_hle::fabs_soft_double_stub, patchcharge::kFabsSoft, &ps2_stubs::fabs, patchcharge::kFabsFloat>(
        rdram, ctx, runtime);
}

// Non-finite inputs take the clamped host product, uncharged: the translated apply would carry the
// infinities into the game's matrices.
void patch_0x2ca220(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // With "raw" the operands are not scanned, so non-finite values reach the translated routine.
    // An empty slot ends in the clamped product even for finite input.
    if ((applyRaw() || !jxo_hle::vu0ApplyMatrixHasNonFinite(rdram, ctx))
        && runTranslated<0x2CA220>(rdram, ctx, runtime, false))
        return;
    jxo_hle::vu0ApplyMatrixClamped(rdram, ctx, runtime);
}

void patch_0x2ca298(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // The translated outer product keeps the current rounding mode, while mul, invers, trans and
    // rot ask for round toward zero.
    if (outerGenerated() && runTranslated<0x2CA298>(rdram, ctx, runtime, false))
        return;
    hostPath(rdram, ctx, runtime, patchcharge::kOuterProduct, &jxo_hle::vu0OuterProduct);
}

void patch_0x2ca2e0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // The routine may change ra, and the trace at the end must know who called.
    const std::uint32_t raAtEntry = ra32(ctx);
    if (ctx->pc == 0x2CA2E0)
        guesttrace::normalize(rdram, ctx, "in");
    // The value "stub" picks the function kept in the slot; by default the host routine runs.
    if (!(vu0NormalizeStub() && runTranslated<0x2CA2E0>(rdram, ctx, runtime, false)))
        hostPath(rdram, ctx, runtime, patchcharge::kNormalize, &jxo_hle::vu0Normalize);
    // Clearing bit 4 lets one comparison cover two return addresses, 0x2CA88C and 0x2CA89C.
    if ((raAtEntry & ~0x10u) == 0x2CA88C)
        guesttrace::normalize(rdram, ctx, "out");
}

void patch_0x2ca250(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t raAtEntry = ra32(ctx);
    if (ctx->pc == 0x2CA250)
        guesttrace::mulMatrix(rdram, ctx, "in");
    const int mode = p7MulImpl();
    // Either mul in the list or mode 2 asks for the translated product. Mode 1 only chooses
    // between the host products, so it has no effect once the translated one runs; mode 2 with an
    // empty slot ends in vu0MulMatrix.
    if (!((generatedOnce<kMul>() || mode == 2) && runTranslated<0x2CA250>(rdram, ctx, runtime, true)))
        hostPath(rdram, ctx, runtime, patchcharge::kMulMatrix,
                 mode == 1 ? &jxo_hle::vu0MulMatrixRtz : &jxo_hle::vu0MulMatrix);
    // ra at entry says who called, and pc shows that the routine has returned there; a run that
    // stopped part way logs no result.
    if (raAtEntry == 0x23E80C && ctx->pc == 0x23E80C)
        guesttrace::mulMatrix(rdram, ctx, "out");
}

void patch_0x2ca360(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t raAtEntry = ra32(ctx);
    if (ctx->pc == 0x2CA360)
        guesttrace::inversMatrix(rdram, ctx, "in");
    if (!(generatedOnce<kInvers>() && runTranslated<0x2CA360>(rdram, ctx, runtime, true)))
        hostPath(rdram, ctx, runtime, patchcharge::kInversMatrix, &jxo_hle::vu0InversMatrix);
    if (raAtEntry == 0x2CA8C8 && ctx->pc == 0x2CA8C8)
        guesttrace::inversMatrix(rdram, ctx, "out");
}

void patch_0x2ca498(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (!(generatedOnce<kTrans>() && runTranslated<0x2CA498>(rdram, ctx, runtime, true)))
        hostPath(rdram, ctx, runtime, patchcharge::kTransMatrix, &jxo_hle::vu0TransMatrix);
}

void patch_0x2ca7c0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (ctx->pc == 0x2CA7C0)
        guesttrace::rotMatrix(rdram, ctx);
    // Either switch alone is enough, and both lead to the same call under round toward zero.
    if (!((p7RotGenerated() || generatedOnce<kRot>()) && runTranslated<0x2CA7C0>(rdram, ctx, runtime, true)))
        hostPath(rdram, ctx, runtime, patchcharge::kRotMatrix, &jxo_hle::vu0RotMatrix);
}

void patch_0x2ca8e8(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (!(generatedOnce<kNormallight>() && runTranslated<0x2CA8E8>(rdram, ctx, runtime, true)))
        hostPath(rdram, ctx, runtime, patchcharge::kNormalLightMatrix, &jxo_hle::vu0NormalLightMatrix);
}

void patch_0x2ca9a0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (!(generatedOnce<kLightcolor>() && runTranslated<0x2CA9A0>(rdram, ctx, runtime, true)))
        hostPath(rdram, ctx, runtime, patchcharge::kLightColorMatrix, &jxo_hle::vu0LightColorMatrix);
}

void vu0RtzCamera(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    rtzWrapper<0x2CA838>(rdram, ctx, runtime);
}
void vu0RtzViewScreen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    rtzWrapper<0x2CAA08>(rdram, ctx, runtime);
}
void vu0RtzDropShadow(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    rtzWrapper<0x2CAB10>(rdram, ctx, runtime);
}

// The pc stays: while the guest sits here, every dispatch of it costs the named time once.
void patch_0x2000c0(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    charge(runtime, ctx, patchcharge::kIdle2000c0);
}

// The guest gets 1 in v0 (gpr 2), and the word at gp (gpr 28) minus 0x5628 is set to 1 as well.
void patch_0x294460(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    charge(runtime, ctx, patchcharge::kFlag294460);
    ctx->gpr[2].low = 1;
    ps2Store32(rdram, ctx, runtime, static_cast<std::uint32_t>(ctx->gpr[28].low) - 0x5628u, 1u);
    returnToRa(ctx);
}

void patch_0x2c5ac0(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    charge(runtime, ctx, patchcharge::kSpu2Remote);
    jxo_hle::spu2Remote_hle(rdram, ctx, runtime);
}

// The caller at 0x298EE0 polls until the routine has something; while it gets nothing, guest time
// moves on to the next deadline (at most 4096 cycles at a time) instead of one poll per step.
void patch_0x298f28(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const TranslatedFunction replaced = Slot<0x298F28>::function;
    if (!replaced)
        return;
    // With pc past the entry the routine is being resumed, so it passes straight through and no
    // waiting time is added.
    if (ctx->pc != 0x298F28) {
        replaced(rdram, ctx, runtime);
        return;
    }
    const std::uint32_t raAtEntry = ra32(ctx);
    replaced(rdram, ctx, runtime);
    // Time moves on only after an empty poll by the known caller: pc is back there or still at the
    // entry, and the low word of v0 is 0. Otherwise the guest has something to do and must not be
    // delayed.
    if (!runtime || raAtEntry != 0x298EE0 || (ctx->pc != 0x298F28 && ctx->pc != 0x298EE0)
        || static_cast<std::uint32_t>(ctx->gpr[2].low) != 0)
        return;
    // The checkpoint comes first, so now and the deadline are both read from the state it leaves.
    runtime->gate3TemporalCheckpointV1(ctx);
    jxo::guest_time::TemporalOwner& owner = runtime->gate3TemporalV1();
    if (owner.schedule.terminal)
        return;
    const std::uint64_t now = owner.now;
    const std::uint64_t deadline = owner.NextDeadline();
    // At now 1000, a deadline of 1500 charges 500 cycles and one of 9000 charges 4096. The first
    // test keeps the unsigned difference from wrapping; an all-ones deadline adds no time.
    if (deadline > now && deadline != ~0ull)
        runtime->gate3ChargeHleV1(std::min<std::uint64_t>(deadline - now, 4096));
}

void patch_0x21fdd8(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    charge(runtime, ctx, patchcharge::kConstant21fdd8);
    ctx->gpr[2].low = 0x10000;
    returnToRa(ctx);
}

void patch_0x2c3000(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    gsSetupThenDisplayMode(rdram, ctx, runtime, patchcharge::kResetGraph, &ps2_stubs::sceGsResetGraph);
}

void patch_0x2c33b8(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    gsSetupThenDisplayMode(rdram, ctx, runtime, patchcharge::kPutDispEnv, &ps2_stubs::sceGsPutDispEnv);
}

// Runs the routine at 0x2A07C8 to its end as one call: it returns to a sentinel instead of the real
// caller, which the pc then gets back.
void patch_0x29a508(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    charge(runtime, ctx, patchcharge::kCall29a508);
    // Saved before the sentinel overwrites ra.
    const std::uint32_t caller = ra32(ctx);
    if (runtime && runtime->hasFunction(0x2A07C8)) {
        const TranslatedFunction routine = runtime->lookupFunction(0x2A07C8);
        ctx->gpr[31].low = kChainSentinel;
        ctx->pc = 0x2A07C8;
        // A call may come back with pc short of the sentinel; the routine is then called again
        // from there. Its return through ra sets pc to 0xFFF000 and ends the loop, and the bound
        // stops one that never gets there.
        for (std::uint32_t calls = 0; calls < kChainCallBound && ctx->pc != kChainSentinel; ++calls)
            routine(rdram, ctx, runtime);
    }
    ctx->pc = caller;
}

} // namespace jxo::patches
