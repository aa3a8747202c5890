/*
 * Runs the guest's end-of-frame wait on the host, keeping its progress in guest registers and on
 * the guest stack so that one call can stop and another carry on. ctx->pc picks the starting
 * point: the whole routine, the part after the GS sync, or the poll loop alone. Ahead of the loop,
 * a scene section runs the diagnostics and may store 2 into flag A, depending on the pin mode and
 * the script position.
 */
#include "game/frame_barrier.h"

#include "game/guest_trace.h"
#include "game/patch_charges.h"
#include "game/patch_memory.h"
#include "game/scene_diagnostics.h"
#include "runtime/ps2_memory_access.h"
#include "runtime/ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/stubs/ps2_stubs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jxo::patches {
namespace {

constexpr unsigned v0 = 2, v1 = 3, a0 = 4, a1 = 5, gp = 28, sp = 29, ra = 31;
constexpr std::uint32_t kScenePhase = 0x334E94;
constexpr std::uint32_t kFlagAFromGp = 22668;

FlagAPin pinMode()
{
    // The first call parses the environment and prints its messages; later calls reuse the result,
    // so changing the variables afterwards has no effect.
    static const FlagAPin mode = [] {
        std::string lines;
        const FlagAPin m = flagAPinFrom(std::getenv("JXO_FLAG_A_PIN"), std::getenv("JXO_GIRL_QUEUE_FIX"),
                                        std::getenv("JXO_DISABLE_60FPS"), lines);
        std::fputs(lines.c_str(), stderr);
        return m;
    }();
    return mode;
}

void addImmediate(R5900Context* ctx, unsigned rt, unsigned rs, std::int32_t immediate)
{
    ps2SetGpr32(ctx, rt, ps2Gpr32(ctx, rs) + static_cast<std::uint32_t>(immediate));
}

// The once-per-frame scene section: the developer tools, then the pin.
void sceneSection(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const FlagAPin mode = pinMode();
    const SceneMoment moment = readSceneMoment(rdram, ctx, runtime);
    const bool stores = flagAPinStores(mode, moment.phase, moment.script, moment.step);
    // This comes before the pin's store, and the last argument tells the diagnostics whether the
    // pin leaves flag A alone this frame.
    sceneDiagnostics(rdram, ctx, runtime, moment, !stores);
    if (stores) {
        guesttrace::flagWrite(rdram, ctx, kBarrierEntry, 2);
        ps2Store32(rdram, ctx, runtime, ps2Gpr32(ctx, gp) - kFlagAFromGp, 2u);
    }
}

} // namespace

const char* flagAPinName(FlagAPin mode)
{
    switch (mode) {
    case FlagAPin::Boot: return "boot";
    case FlagAPin::A2: return "a2";
    case FlagAPin::Early: return "early";
    case FlagAPin::All: return "all";
    case FlagAPin::None: break;
    }
    return "none";
}

// A non-empty `pin` settles the mode alone, an unknown name giving None. Otherwise disable60fps
// wins over girlQueueFix because it is tested last, and its mere presence counts, even as an empty
// string.
FlagAPin flagAPinFrom(const char* pin, const char* girlQueueFix, const char* disable60fps, std::string& lines)
{
    char line[160];
    if (pin && *pin) {
        for (const FlagAPin mode : {FlagAPin::None, FlagAPin::Boot, FlagAPin::A2, FlagAPin::Early, FlagAPin::All})
            if (std::strcmp(pin, flagAPinName(mode)) == 0)
                return mode;
        std::snprintf(line, sizeof line, "[flag-a] unknown JXO_FLAG_A_PIN=%s; using 'none'\n", pin);
        lines += line;
        return FlagAPin::None;
    }
    FlagAPin mode = FlagAPin::None;
    if (girlQueueFix && *girlQueueFix) {
        // Only the first character counts: 0 gives All, 2 gives Early and everything else A2.
        mode = girlQueueFix[0] == '0' ? FlagAPin::All : girlQueueFix[0] == '2' ? FlagAPin::Early : FlagAPin::A2;
        std::snprintf(line, sizeof line, "[flag-a] JXO_GIRL_QUEUE_FIX=%s is deprecated; use JXO_FLAG_A_PIN=%s\n",
                      girlQueueFix, flagAPinName(mode));
        lines += line;
    }
    if (disable60fps) {
        mode = FlagAPin::Boot;
        lines += "[flag-a] JXO_DISABLE_60FPS is deprecated (and was never a frame-rate control); use "
                 "JXO_FLAG_A_PIN=boot\n";
    }
    return mode;
}

// None stores in no phase, Boot only in phase 0, All in every phase. A2 and Early leave flag A
// alone at phase 2, script 1, step 2, and Early also in every phase above 2: at phase 3, A2 gives
// true and Early false.
bool flagAPinStores(FlagAPin mode, std::uint32_t phase, std::uint32_t script, std::uint32_t step)
{
    if (mode == FlagAPin::None)
        return false;
    if (phase == 0)
        return true;
    if (mode == FlagAPin::Boot)
        return false;
    const bool preserve = (phase == 2 && mode != FlagAPin::All && script == 1 && step == 2)
                          || (phase > 2 && mode != FlagAPin::A2 && mode != FlagAPin::All);
    return !preserve;
}

// Instruction by instruction as the translated barrier runs it, so that registers, memory, the
// instruction counters and guest time come out the same.
void patch_0x220100(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t entry = ctx->pc;
    const bool statistics = frameBarrierStatisticsOn();
    if (entry != kBarrierResume && entry != kBarrierPoll) {
        ps2Step(runtime, ctx, 0x220100); // addiu sp, sp, -16
        addImmediate(ctx, sp, sp, -16);
        ps2Step(runtime, ctx, 0x220104); // move a0, zero
        ps2SetGpr64(ctx, a0, 0);
        ps2Step(runtime, ctx, 0x220108); // sd ra, 0(sp)
        ps2Store64(rdram, ctx, runtime, ps2Gpr32(ctx, sp), ctx->gpr[ra].low);
        ps2BranchStep(runtime, ctx, 0x22010C); // jal sceGsSyncPath
        ps2SetGpr64(ctx, a1, 0);               // move a1, zero (delay slot)
        ps2DelaySlotDone(ctx);
        // The caller's return address is already on the guest stack, so ra can take the jal's own.
        // A call entering at that address skips the prologue and the sync.
        ps2SetGpr32(ctx, ra, kBarrierResume);
        runtime->gate3ChargeNamedHleV1(ctx, patchcharge::kSyncPath);
        ps2_stubs::sceGsSyncPath(rdram, ctx, runtime);
        if (statistics)
            frameBarrierEntry(patchmem::read<std::uint32_t>(rdram, kBarrierWord));
    }
    if (entry != kBarrierPoll) {
        sceneSection(rdram, ctx, runtime);
        ps2Step(runtime, ctx, 0x220114); // lui a0, 0x34
        ps2SetGpr32(ctx, a0, 0x340000);
        ps2Step(runtime, ctx, 0x220118); // lui v1, 0x200
        ps2SetGpr32(ctx, v1, kBarrierPolls);
        ps2Step(runtime, ctx, 0x22011C); // nop
    }
    std::uint32_t reads = 0;
    for (;;) {
        ++reads;
        runtime->memory.processPendingTransfers();
        ps2Step(runtime, ctx, 0x220120); // lw v0, 0x6e84(a0)
        ps2SetGpr32(ctx, v0, ps2Load32(rdram, ctx, runtime, ps2Gpr32(ctx, a0) + 0x6E84));
        ps2Step(runtime, ctx, 0x220124); // sltiu v0, v0, 5
        // Gives 1 for barrier values 0 to 4, which keeps the loop polling, and 0 from 5 upwards,
        // which ends it.
        ps2SetGpr64(ctx, v0, ctx->gpr[v0].low < 5 ? 1 : 0);
        ps2BranchStep(runtime, ctx, 0x220128);                                // beq v0, zero, exit
        // The delay slot runs on both outcomes of the branch, so jr ra below finds the caller's
        // address however the loop ends.
        ctx->gpr[ra].low = ps2Load64(rdram, ctx, runtime, ps2Gpr32(ctx, sp)); // ld ra, 0(sp) (delay slot)
        ps2DelaySlotDone(ctx);
        if (ctx->gpr[v0].low == 0)
            break;
        ps2Step(runtime, ctx, 0x220130); // addiu v1, v1, -1
        addImmediate(ctx, v1, v1, -1);
        ps2BranchStep(runtime, ctx, 0x220134); // bgtz v1, poll
        ps2DelaySlotDone(ctx);                 // nop (delay slot)
        // The counter starts at 0x2000000, so the loop gives up after 33,554,432 loads without a
        // value of 5 or more.
        if (static_cast<std::int64_t>(ctx->gpr[v1].low) < 1)
            break;
        // Leaves without the epilogue: sp still points at the saved ra, and a0 and v1 hold the
        // word's base and the remaining polls, which the re-entry at kBarrierPoll needs.
        if (ps2BackEdge(runtime, ctx, kBarrierPoll))
            return;
    }
    // A frame ends here; a call that resumed the poll loop after a preemption is not a new frame.
    if (statistics && entry != kBarrierPoll)
        frameBarrierFrame(reads - 1, patchmem::read<std::uint32_t>(rdram, kScenePhase));
    ps2BranchStep(runtime, ctx, 0x22013C); // jr ra
    addImmediate(ctx, sp, sp, 16);         // addiu sp, sp, 16 (delay slot)
    ps2DelaySlotDone(ctx);
    ctx->pc = ps2Gpr32(ctx, ra);
}

} // namespace jxo::patches
