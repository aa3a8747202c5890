// The frame barrier at 0x220100 against the game's routine written as translated code from its
// instructions: the same registers, memory, instruction counts and guest time; and the pin of flag A.
#include "game/frame_barrier.h"
#include "game/patches.h"
#include "runtime/ps2_memory_access.h"
#include "runtime/stubs/ps2_stubs.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/subprocess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace jxo::patches;
using quorel::kernel_kit::GuestHold;

namespace {

// Runs patch_0x220100, the frame barrier, beside translatedBarrier on one Bench and compares the
// two Outcomes with expectSame. Bench::run rebuilds the registers, the stack frame and the guest
// words before a call, so two runs with the same arguments begin alike. Separate tables check when
// a flag A pin stores and how its mode is chosen from three settings. The pin as the barrier
// itself applies it is read once per process, so FlagAPinChild runs in child processes and prints
// flag A for the parent test to match.
constexpr unsigned v0 = 2, v1 = 3, a0 = 4, a1 = 5, sp = 29, ra = 31;
constexpr std::uint32_t kCaller = 0x00123450;
constexpr std::uint32_t kStack = 0x00F00000;
constexpr std::uint32_t kGp = 0x00340000 - 0x2000; // flag A at gp - 22668 = 0x334DE4 needs gp 0x33A670
constexpr std::uint32_t kGameGp = 0x334DE4 + 22668;

// The game's barrier as the recompiler writes it, with the poll's DMA completion it gains on the host
// (the only difference when no switch is set).
void translatedBarrier(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // A call can start at the entry, just after the sceGsSyncPath call, or at the top of the poll.
    // The two later starts skip the stack push and the save of ra, so they need a frame that is
    // already in place; Bench::run builds one for them.
    switch (ctx->pc) {
    case 0x220114: goto resume;
    case 0x220120: goto poll;
    default: break;
    }
    ps2Step(runtime, ctx, 0x220100);
    ps2SetGpr32(ctx, sp, ps2Gpr32(ctx, sp) - 16);
    ps2Step(runtime, ctx, 0x220104);
    ps2SetGpr64(ctx, a0, 0);
    ps2Step(runtime, ctx, 0x220108);
    // The caller's ra has to go to the stack here, because the call below overwrites the register
    // with 0x220114. The poll loads it back from this slot.
    ps2Store64(rdram, ctx, runtime, ps2Gpr32(ctx, sp), ctx->gpr[ra].low);
    ps2BranchStep(runtime, ctx, 0x22010C);
    ps2SetGpr64(ctx, a1, 0);
    ps2DelaySlotDone(ctx);
    ps2SetGpr32(ctx, ra, 0x220114);
    // Adds the configured cost of the host call to guest time, 700 on this bench, without adding
    // to the instruction count.
    runtime->gate3ChargeNamedHleV1(ctx, "ps2_stubs::sceGsSyncPath");
    ps2_stubs::sceGsSyncPath(rdram, ctx, runtime);
resume:
    ps2Step(runtime, ctx, 0x220114);
    ps2SetGpr32(ctx, a0, 0x340000);
    ps2Step(runtime, ctx, 0x220118);
    // The poll budget. It drops by one for a poll that finds the word below 5, and the loop gives
    // up when it reaches 0.
    ps2SetGpr32(ctx, v1, 0x2000000);
    ps2Step(runtime, ctx, 0x22011C);
poll:
    // Has to come before the load: a transfer that completes here may write the barrier word, and
    // the same poll must already see the new value.
    runtime->memory.processPendingTransfers();
    ps2Step(runtime, ctx, 0x220120);
    // 0x340000 + 0x6E84 gives 0x346E84, the address of the barrier word.
    ps2SetGpr32(ctx, v0, ps2Load32(rdram, ctx, runtime, ps2Gpr32(ctx, a0) + 0x6E84));
    ps2Step(runtime, ctx, 0x220124);
    // The comparison is unsigned, so 4 gives 1 and keeps polling, while 5 and 0x80000000 both give
    // 0 and leave.
    ps2SetGpr64(ctx, v0, ctx->gpr[v0].low < 5u ? 1 : 0);
    ps2BranchStep(runtime, ctx, 0x220128);
    // This load sits in the branch's delay slot, so it runs whether or not the branch is taken.
    // Both ways out of the loop therefore reach the exit with the caller's address in ra.
    ctx->gpr[ra].low = ps2Load64(rdram, ctx, runtime, ps2Gpr32(ctx, sp));
    ps2DelaySlotDone(ctx);
    if (ctx->gpr[v0].low == 0)
        goto exit;
    ps2Step(runtime, ctx, 0x220130);
    ps2SetGpr32(ctx, v1, ps2Gpr32(ctx, v1) - 1);
    ps2BranchStep(runtime, ctx, 0x220134);
    ps2DelaySlotDone(ctx);
    // At v1 = 1 the decrement gives 0 and control falls into the exit, so a word that never
    // reaches 5 is polled as many times as v1 held at the start.
    if (static_cast<std::int64_t>(ctx->gpr[v1].low) > 0) {
        // A true result leaves the routine in the middle of the loop, with the frame still pushed.
        // The switch at the top can take the call up again at 0x220120.
        if (ps2BackEdge(runtime, ctx, 0x220120))
            return;
        goto poll;
    }
exit:
    ps2BranchStep(runtime, ctx, 0x22013C);
    ps2SetGpr32(ctx, sp, ps2Gpr32(ctx, sp) + 16);
    ps2DelaySlotDone(ctx);
    ctx->pc = ps2Gpr32(ctx, ra);
}

// What a run leaves behind, copied out so that the next run on the same bench cannot change it.
// The stack holds the 16 bytes of the barrier's frame, and polls is the number of DMA completions
// seen, which stays 0 on a bench without them.
struct Outcome {
    R5900Context ctx;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    std::vector<std::uint8_t> stack;
    std::uint32_t word = 0;
    std::uint32_t flagA = 0;
    std::uint64_t polls = 0;
};

// A runtime whose DMA layer completes a "transfer" at every poll: after `completeAfter` completions
// it moves the barrier word to 5 (never when 0).
struct Bench {
    // Must be declared before rdram, whose initializer reads this pointer.
    std::unique_ptr<PS2Runtime> runtime = quorel::kernel_kit::makeRuntime();
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    std::uint64_t completions = 0;
    std::uint64_t completeAfter = 0;

    explicit Bench(bool withCompletions = true)
    {
        runtime->lazySwitches.hle = false;
        // A fixed cost makes the cycles predictable: a run from the entry that leaves at its first
        // poll takes 14 instructions and so 714 cycles.
        runtime->boundWorkload->hleCosts["ps2_stubs::sceGsSyncPath"] = 700;
        // No guest handler acknowledges the GS interrupts here, so a pending one would send every
        // checkpoint down the full temporal step; masked, the checkpoints take the lazy window and a
        // run of 0x2000000 polls takes seconds. Both routines run on the same bench.
        runtime->memory.gsPrivilegedRegisters()[PS2Memory::IMR] = 0xFF00;
        if (!withCompletions)
            return;
        // The callback captures this, so a Bench must stay where it was constructed for as long as
        // its runtime can complete transfers.
        runtime->memory.setOwnerStreamV1({[this](std::function<void()>, std::uint64_t, std::uint64_t, bool) {
                                              ++completions;
                                              // The count includes completions that happen before
                                              // the first poll, so the number to ask for depends
                                              // on the entry used.
                                              if (completeAfter != 0 && completions == completeAfter)
                                                  std::memcpy(rdram + kBarrierWord, "\5\0\0\0", 4);
                                              // Arms the next completion. Without it the callback
                                              // would run once and later polls would find nothing
                                              // pending.
                                              runtime->memory.drainPending = true;
                                          },
                                          [] {}});
        runtime->memory.drainPending = true;
    }

    // Calls one routine from a fully prepared state. The runtime is shared between runs, so
    // whatever a run can alter and a test compares is either reset here or measured as a
    // difference.
    Outcome run(TranslatedFunction function, std::uint32_t entry, std::uint32_t word, std::uint64_t after)
    {
        GuestHold hold(*runtime);
        R5900Context ctx;
        // Gives both 64-bit halves of the registers distinct values, so a routine that disturbs
        // the wrong register or an upper half shows up in the comparison. Register 0 is left out
        // because it reads as zero on this processor.
        for (unsigned r = 1; r < 32; ++r)
            ctx.gpr[r] = {0x1000u * r, 0xF00u + r};
        ctx.gpr[sp].low = kStack;
        ctx.gpr[28].low = kGameGp;
        ctx.gpr[ra].low = kCaller;
        if (entry != kBarrierEntry) { // a resumed call: the frame and the registers the first part set
            ctx.gpr[sp].low = kStack - 16;
            std::memcpy(rdram + kStack - 16, &ctx.gpr[ra].low, 8);
            ctx.gpr[a0].low = 0x340000;
            ctx.gpr[v1].low = 0x2000000;
        }
        ctx.pc = entry;
        std::memcpy(rdram + kBarrierWord, &word, 4);
        std::memset(rdram + 0x334DE4, 0, 4);
        // From the entry the frame is cleared, so its bytes do not depend on the previous run. For
        // a resumed call the length is 0, since clearing would wipe the return address just stored
        // there.
        std::memset(rdram + kStack - 16, 0, entry == kBarrierEntry ? 16 : 0);
        completions = 0;
        completeAfter = after;
        runtime->memory.drainPending = true;
        runtime->gate3SetWaitContextV1(&ctx);
        // Guest time keeps growing across runs, so the cost of this one is a difference. The
        // instruction count needs no such baseline, as it lives in the fresh context.
        const std::uint64_t cycles = runtime->virtualCycles;
        function(rdram, &ctx, runtime.get());
        Outcome o;
        o.ctx = ctx;
        o.cycles = runtime->virtualCycles - cycles;
        o.instructions = ctx.insnCount;
        o.stack.assign(rdram + kStack - 16, rdram + kStack);
        std::memcpy(&o.word, rdram + kBarrierWord, 4);
        std::memcpy(&o.flagA, rdram + 0x334DE4, 4);
        o.polls = completions;
        return o;
    }
};

void expectSame(const Outcome& mine, const Outcome& game)
{
    // Compares the whole register array, upper halves included, and so also the scratch values
    // left in v0, v1, a0 and a1.
    EXPECT_EQ(std::memcmp(mine.ctx.gpr, game.ctx.gpr, sizeof mine.ctx.gpr), 0);
    EXPECT_EQ(mine.ctx.pc, game.ctx.pc);
    EXPECT_EQ(mine.ctx.inDelaySlot, game.ctx.inDelaySlot);
    EXPECT_EQ(mine.ctx.branchPc, game.ctx.branchPc);
    EXPECT_EQ(mine.cycles, game.cycles);
    EXPECT_EQ(mine.instructions, game.instructions);
    EXPECT_EQ(mine.stack, game.stack);
    EXPECT_EQ(mine.word, game.word);
    // The translated routine never writes flag A and the bench clears it, so the patch must leave
    // it at 0 here.
    EXPECT_EQ(mine.flagA, game.flagA);
    EXPECT_EQ(mine.polls, game.polls);
}

TEST(FrameBarrier, RunsTheGameInstructionsWithDmaCompletedBeforeEveryPoll)
{
    Bench bench;
    // The fourth poll needs completeAfter 5 because one completion is spent before the first poll
    // when starting at the entry. A start at the poll spends none, so there the third completion
    // belongs to the third poll.
    struct Case {
        const char* label;
        std::uint32_t entry;
        std::uint32_t word;
        std::uint64_t completeAfter;
        std::uint64_t instructions;
    };
    // Entry: 3 + 2 (the call), 3 set-up, 7 per poll that goes on, 4 for the one that leaves, 2 to return.
    for (const Case& c : {Case{"already 5", kBarrierEntry, 5, 0, 5 + 3 + 4 + 2},
                          Case{"above 5", kBarrierEntry, 0x80000000u, 0, 5 + 3 + 4 + 2},
                          Case{"moved to 5 at the fourth poll", kBarrierEntry, 2, 5, 5 + 3 + 3 * 7 + 4 + 2},
                          Case{"resumed after the call", kBarrierResume, 5, 0, 3 + 4 + 2},
                          Case{"resumed at the poll, moved at the third", kBarrierPoll, 1, 3, 2 * 7 + 4 + 2}}) {
        SCOPED_TRACE(c.label);
        const Outcome game = bench.run(&translatedBarrier, c.entry, c.word, c.completeAfter);
        const Outcome mine = bench.run(&patch_0x220100, c.entry, c.word, c.completeAfter);
        expectSame(mine, game);
        EXPECT_EQ(mine.instructions, c.instructions);
        EXPECT_EQ(mine.ctx.pc, kCaller);
        EXPECT_EQ(mine.ctx.gpr[sp].low, kStack);
        // One cycle per instruction, plus the charged call, which the resumed entries skip.
        EXPECT_EQ(mine.cycles, c.instructions + (c.entry == kBarrierEntry ? 700 : 0));
    }
}

TEST(FrameBarrier, AWordStuckBelowFivePollsExactlyItsBound)
{
    Bench bench(false);
    const Outcome game = bench.run(&translatedBarrier, kBarrierPoll, 4, 0);
    const Outcome mine = bench.run(&patch_0x220100, kBarrierPoll, 4, 0);
    expectSame(mine, game);
    // The last poll also costs 7, since it runs the decrement and the untaken branch before
    // falling into the two instructions of the return.
    EXPECT_EQ(mine.instructions, 7ull * kBarrierPolls + 2);
    EXPECT_EQ(mine.ctx.gpr[v1].low, 0u);
    // A 1 here shows that the loop ended because its budget ran out; leaving on the word would
    // have left 0.
    EXPECT_EQ(mine.ctx.gpr[v0].low, 1u);
    EXPECT_EQ(mine.ctx.pc, kCaller);
}

TEST(FlagAPin, ModesPhasesAndScriptRecords)
{
    struct Case {
        FlagAPin mode;
        std::uint32_t phase, script, step;
        bool stores;
    };
    // Stands for a script or step that could not be read, as when there is no script record.
    const std::uint32_t none = 0xFFFFFFFFu;
    for (const Case& c : {
             Case{FlagAPin::None, 0, none, none, false},
             Case{FlagAPin::None, 3, none, none, false},
             Case{FlagAPin::Boot, 0, none, none, true},
             Case{FlagAPin::Boot, 1, none, none, false},
             Case{FlagAPin::Boot, 3, none, none, false},
             Case{FlagAPin::A2, 1, 0, 0, true},
             Case{FlagAPin::A2, 2, 1, 2, false},
             Case{FlagAPin::A2, 2, 1, 3, true},
             Case{FlagAPin::A2, 3, none, none, true},
             Case{FlagAPin::Early, 2, 1, 2, false},
             Case{FlagAPin::Early, 2, 0, 2, true},
             Case{FlagAPin::Early, 3, none, none, false},
             Case{FlagAPin::Early, 0, none, none, true},
             Case{FlagAPin::All, 2, 1, 2, true},
             Case{FlagAPin::All, 9, none, none, true},
         })
        EXPECT_EQ(flagAPinStores(c.mode, c.phase, c.script, c.step), c.stores)
            << flagAPinName(c.mode) << " phase " << c.phase << " " << c.script << "/" << c.step;

    // An explicit pin wins over both older variables and silences their messages, as the row with
    // early, 0 and 1 shows. An unknown pin name falls back to None and reports itself.
    struct Reading {
        const char* pin;
        const char* girlQueueFix;
        const char* disable60fps;
        FlagAPin mode;
        const char* line;
    };
    for (const Reading& r : {
             Reading{nullptr, nullptr, nullptr, FlagAPin::None, ""},
             Reading{"early", "0", "1", FlagAPin::Early, ""},
             Reading{"sometimes", nullptr, nullptr, FlagAPin::None,
                     "[flag-a] unknown JXO_FLAG_A_PIN=sometimes; using 'none'\n"},
             Reading{"", "0", nullptr, FlagAPin::All,
                     "[flag-a] JXO_GIRL_QUEUE_FIX=0 is deprecated; use JXO_FLAG_A_PIN=all\n"},
             Reading{nullptr, "2", nullptr, FlagAPin::Early,
                     "[flag-a] JXO_GIRL_QUEUE_FIX=2 is deprecated; use JXO_FLAG_A_PIN=early\n"},
             Reading{nullptr, "yes", nullptr, FlagAPin::A2,
                     "[flag-a] JXO_GIRL_QUEUE_FIX=yes is deprecated; use JXO_FLAG_A_PIN=a2\n"},
             Reading{nullptr, nullptr, "", FlagAPin::Boot,
                     "[flag-a] JXO_DISABLE_60FPS is deprecated (and was never a frame-rate control); use "
                     "JXO_FLAG_A_PIN=boot\n"},
         }) {
        std::string lines;
        EXPECT_EQ(flagAPinFrom(r.pin, r.girlQueueFix, r.disable60fps, lines), r.mode) << (r.pin ? r.pin : "-");
        EXPECT_EQ(lines, r.line);
    }
}

// The pin in a process of its own (read once): the phase and the script record from the environment.
TEST(FlagAPinChild, DISABLED_Barrier)
{
    Bench bench;
    const auto word = [](const char* name) {
        return static_cast<std::uint32_t>(std::strtoul(std::getenv(name), nullptr, 0));
    };
    // The script number is fixed at 1, so the parent varies only the phase, the step and the
    // cursor.
    std::uint32_t values[3] = {word("QUOREL_PHASE"), 1, word("QUOREL_STEP")};
    std::memcpy(bench.rdram + 0x334E94, &values[0], 4);
    const std::uint32_t cursor = word("QUOREL_CURSOR");
    std::memcpy(bench.rdram + 0x3348AC, &cursor, 4);
    // Copies two words at once, the script to 0x5000 and the step to 0x5004. A cursor of 0x5000
    // finds this record; the parent also tries 0x5001 and 0, which do not.
    std::memcpy(bench.rdram + 0x5000, &values[1], 8);
    // The word is already 5, so both calls leave at their first poll, and run clears flag A before
    // each of them.
    for (const std::uint32_t entry : {kBarrierEntry, kBarrierPoll}) {
        const Outcome o = bench.run(&patch_0x220100, entry, 5, 0);
        std::printf("entry=%06x flagA=%u\n", entry, o.flagA);
    }
}

TEST(FlagAPin, TheBarrierStoresAfterItsTraceRecordAndNotOnAResumedPoll)
{
    struct Case {
        const char* pin;
        const char* phase;
        const char* cursor;
        const char* step;
        const char* stored;
    };
    for (const Case& c :
         {Case{"early", "3", "0x5000", "2", "entry=220100 flagA=0"},
          Case{"a2", "3", "0x5000", "2", "entry=220100 flagA=2"},
          Case{"a2", "2", "0x5000", "2", "entry=220100 flagA=0"},
          Case{"a2", "2", "0x5001", "2", "entry=220100 flagA=2"}, Case{"a2", "2", "0", "2", "entry=220100 flagA=2"},
          Case{"all", "2", "0x5000", "2", "entry=220100 flagA=2"}, Case{"boot", "0", "0", "0", "entry=220100 flagA=2"},
          Case{"boot", "1", "0", "0", "entry=220100 flagA=0"}}) {
        quorel::testing::ProcessOptions options;
        // The trace goes to standard error, and the lowered minimum phase lets records from phases
        // 0 to 3 through.
        options.env = {{"JXO_FLAG_A_PIN", c.pin}, {"QUOREL_PHASE", c.phase}, {"QUOREL_CURSOR", c.cursor},
                       {"QUOREL_STEP", c.step},   {"JXO_GUEST_TRACE", "1"},  {"JXO_GUEST_TRACE_PHASE_MIN", "0"}};
        // Runs this same test binary again, limited to the one disabled test, so the child reads
        // its settings afresh.
        const auto result = quorel::testing::runProcess(
            "/proc/self/exe",
            {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=FlagAPinChild.DISABLED_Barrier"}, options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string tag = std::string(c.pin) + " phase " + c.phase + " cursor " + c.cursor;
        EXPECT_THAT(result.out, testing::HasSubstr(std::string(c.stored) + "\n")) << tag;
        // A resumed poll runs no scene section: flag A stays as the run left it (cleared by the bench).
        EXPECT_THAT(result.out, testing::HasSubstr("entry=220120 flagA=0\n")) << tag;
        const bool stored = std::string(c.stored).back() == '2';
        // A flag_write record must appear exactly when a store is expected, carrying the entry
        // address as its pc.
        EXPECT_EQ(result.err.find("kind=flag_write seq=1 pc=00220100 phase=" + std::string(c.phase))
                      != std::string::npos,
                  stored)
            << tag << "\n"
            << result.err;
        // The child makes two calls, so a second record would mean that the resumed one had stored
        // as well.
        EXPECT_EQ(result.err.find("seq=2"), std::string::npos) << tag;
    }
}

} // namespace
