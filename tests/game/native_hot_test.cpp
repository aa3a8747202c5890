// Natively compiled hot functions: hand-written native twins that keep the clock protocol against
// translated-style twins (checkpoint and counters per instruction) on a real runtime; registration of
// the table's rows; the first-call code check; the exit report.
#include "game/native_hot.h"
#include "game/car_engine.h"
#include "game/patch_slots.h"
#include "game/patches.h"
#include "game/widescreen.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_memory_access.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/subprocess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <cstring>
#include <vector>

using jxo_native::Entry;

namespace {

// Made-up guest addresses. No guest code is placed there: the twins are called directly and use
// kLoop only to name the instruction they charge.
constexpr std::uint32_t kLoop = 0x00250000;
// Held in gpr 31 before a twin runs, so a return through jr ra must leave pc at this value.
constexpr std::uint32_t kRa = 0x00123450;
// The low 14 bits are the offset into the 16 KiB scratchpad: 0x70000010 & 0x3FFF = 0x10. The tests
// use that offset to reach the same word from the host side.
constexpr std::uint32_t kScratchWord = 0x70000010;

std::uint32_t r32(const R5900Context* ctx, unsigned i) { return static_cast<std::uint32_t>(ctx->gpr[i].low); }

// What the twins do at the loop's end.
enum class Tail { Return, Break, Overflow, Syscall };
// Both twins read this, so it must be set before a run and stay the same for the pair being
// compared.
Tail s_tail = Tail::Return;
// Iterations count from 1, which is why 0 never matches.
std::uint32_t s_bumpAt = 0; // iteration at which another thread changes guest time (0: never)

// The guest loop, a0 times:        L+0  addiu v0, v0, 3     L+4  xor t2, t2, v0
//   L+8  lw t0, 0(a1) (scratchpad, through the runtime)     L+12 addu t2, t2, t0
//   L+16 addiu a0, a0, -1           L+20 bne a0, zero, L    L+24 nop
// then at L+28 the tail: jr ra (+ nop), break, add v0, v0, t1 (overflowing), or syscall.
void body(R5900Context* ctx, std::uint32_t iteration, int step)
{
    // Steps are instruction indexes, so step n is the instruction at L+4n. Step 2, the load, has
    // no case because it enters the runtime: each twin does it itself between steps 1 and 3, with
    // its own clock handling.
    switch (step) {
    case 0: ps2SetGpr32(ctx, 2, r32(ctx, 2) + 3); break;
    case 1:
        ps2SetGpr32(ctx, 10, r32(ctx, 10) ^ r32(ctx, 2));
        // The change falls before the load of the same iteration in both twins, so both meet the
        // new generation at the same guest instruction.
        if (iteration == s_bumpAt)
            jxo::guest_time::quiet_generation.fetch_add(1);
        break;
    case 3: ps2SetGpr32(ctx, 10, r32(ctx, 10) + r32(ctx, 8)); break;
    case 4: ps2SetGpr32(ctx, 4, r32(ctx, 4) - 1); break;
    }
}

// Reference side of the comparison: every instruction passes through the runtime's step helpers
// before its effect is applied.
void translatedTwin(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    for (std::uint32_t iteration = 1;; ++iteration) {
        for (int step = 0; step < 5; ++step) {
            ps2Step(runtime, ctx, kLoop + 4 * step);
            if (step == 2)
                ps2SetGpr32(ctx, 8, ps2Load32(rdram, ctx, runtime, r32(ctx, 5)));
            body(ctx, iteration, step);
        }
        // The branch and the nop in its delay slot count as two instructions, which with the five
        // steps above makes 7 per iteration.
        ps2BranchStep(runtime, ctx, kLoop + 20);
        ps2DelaySlotDone(ctx);
        // Tested after step 4 has decremented a0, so the body runs at least once. A start value of
        // 0 would wrap to 0xFFFFFFFF and keep the loop going for 2^32 iterations.
        if (r32(ctx, 4) == 0)
            break;
    }
    // The return tail counts two instructions, jr and its delay slot; the three others count one.
    switch (s_tail) {
    case Tail::Return:
        ps2BranchStep(runtime, ctx, kLoop + 28);
        ps2DelaySlotDone(ctx);
        ctx->pc = r32(ctx, 31);
        return;
    case Tail::Break:
        ps2Step(runtime, ctx, kLoop + 28);
        runtime->handleBreak(rdram, ctx);
        return;
    case Tail::Overflow:
        ps2Step(runtime, ctx, kLoop + 28);
        // The add itself is not computed. The exception is signalled directly, so v0 keeps its old
        // value as it does on a trapping add.
        PS2Runtime::SignalException(ctx, PS2Exception::Overflow);
        return;
    case Tail::Syscall:
        ps2Step(runtime, ctx, kLoop + 28);
        runtime->handleSyscall(rdram, ctx, 0);
        // No guest code follows the syscall here, so pc is moved to the return address by hand,
        // after the handler is done with the context.
        ctx->pc = r32(ctx, 31);
        return;
    }
}

// The same guest code as a native function: one block check per block, one increment per instruction,
// the runtime entered only through the clock.
void nativeTwin(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // The clock keeps its counts locally and writes them back when it goes out of scope, so every
    // return in the switch below leaves the runtime and the context up to date.
    PS2HotClock clock(runtime, ctx);
    for (std::uint32_t iteration = 1;; ++iteration) {
        // One check for the whole block, made before its instructions are counted, so it sees the
        // clock value at which the block's first instruction starts.
        clock.block(kLoop);
        body(ctx, iteration, 0);
        body(ctx, iteration, 1);
        clock.insns(3); // the load is the third instruction: counted before the runtime sees it
        // Native code does not move pc with each instruction. It is set here so that the runtime
        // sees the address of the load, as it does in the translated twin.
        ctx->pc = kLoop + 8;
        // The pair around a runtime call hands the counters over and takes them back. Without the
        // first the runtime would work with an old time; without the second the local clock would
        // miss whatever the call added.
        clock.beforeCall();
        ps2SetGpr32(ctx, 8, ps2Load32(rdram, ctx, runtime, r32(ctx, 5)));
        clock.afterCall();
        body(ctx, iteration, 3);
        body(ctx, iteration, 4);
        // addu, addiu, bne and the delay slot's nop. With the 3 counted before the load this gives
        // the same 7 per iteration as the translated twin.
        clock.insns(4);
        if (r32(ctx, 4) == 0)
            break;
    }
    // The tail starts a new block, since it is reached by falling through the branch.
    clock.block(kLoop + 28);
    switch (s_tail) {
    case Tail::Return:
        clock.insns(2);
        ctx->pc = r32(ctx, 31);
        return;
    case Tail::Break:
        clock.insns(1);
        // No beforeCall is needed for brk and signal: they are the clock's own operations and
        // write the local counts back themselves.
        clock.brk(rdram, ctx);
        return;
    case Tail::Overflow:
        clock.insns(1);
        clock.signal(ctx, PS2Exception::Overflow);
        return;
    case Tail::Syscall:
        clock.insns(1);
        // The syscall handler is called directly on the runtime, so here the hand-over has to be
        // written out.
        clock.beforeCall();
        runtime->handleSyscall(rdram, ctx, 0);
        clock.afterCall();
        ctx->pc = r32(ctx, 31);
        return;
    }
}

// What must agree between the twins, except arms, which just shows that the run was long enough to
// mean something.
struct TwinResult {
    std::uint64_t cycles = 0;
    // The time last stored in the runtime's published cell. It can lag behind cycles, because it
    // moves at checkpoints and not with each instruction.
    std::uint64_t published = 0;
    std::uint64_t arms = 0;
    R5900Context ctx;
};

// Each twin gets a fresh runtime and the same registers and scratchpad word, so a difference in
// the results can come only from the twin.
TwinResult runTwin(TranslatedFunction twin, std::uint32_t iterations)
{
    auto runtime = quorel::kernel_kit::makeRuntime();
    quorel::kernel_kit::GuestHold hold(*runtime);
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    std::uint8_t* scratchpad = ps2ScratchpadHostPtrStorage();
    EXPECT_NE(scratchpad, nullptr);
    // EXPECT_NE does not stop the function, so the null case still has to be kept away from the
    // copy.
    if (scratchpad) {
        const std::uint32_t value = 0x01020304;
        std::memcpy(scratchpad + (kScratchWord & 0x3FFF), &value, 4);
    }
    TwinResult r;
    r.ctx.gpr[4].low = iterations;
    r.ctx.gpr[5].low = kScratchWord;
    // t1 for the overflow tail's add: after 20000 iterations v0 is 60000, and 60000 + 0x7FFFFFFF
    // does not fit a signed 32-bit register.
    r.ctx.gpr[9].low = 0x7FFFFFFF;
    r.ctx.gpr[3].low = 47; // the syscall's number
    r.ctx.gpr[31].low = kRa;
    r.ctx.pc = kLoop;
    // Taken just before the twin runs, so windows armed during setup are not counted as the
    // twin's.
    const std::uint64_t arms = runtime->gate3LazyArms;
    twin(rdram, &r.ctx, runtime.get());
    r.cycles = runtime->virtualCycles;
    r.published = runtime->lazy.now ? *runtime->lazy.now : 0;
    r.arms = runtime->gate3LazyArms - arms;
    return r;
}

// Runs both twins for each way of leaving the loop and compares clocks, exception registers and
// the full register file.
TEST(NativeClock, NativeAndTranslatedTwinsLeaveTheSameMachine)
{
    struct Case {
        const char* label;
        Tail tail;
        std::uint32_t bumpAt;
    };
    // The bump at iteration 7000 lands in the middle of the loop, far from its start and end. In
    // the syscall case it comes at iteration 3, near the start.
    for (const Case& c :
         {Case{"return", Tail::Return, 0}, Case{"generation change", Tail::Return, 7000}, Case{"break", Tail::Break, 0},
          Case{"overflow", Tail::Overflow, 0}, Case{"syscall", Tail::Syscall, 3}}) {
        SCOPED_TRACE(c.label);
        s_tail = c.tail;
        s_bumpAt = c.bumpAt;
        const TwinResult t = runTwin(&translatedTwin, 20000);
        const TwinResult n = runTwin(&nativeTwin, 20000);
        // If one window covered the whole loop, the twins would agree without the deadline path
        // having been tried.
        EXPECT_GT(t.arms, 3u) << "the loop must cross deadlines";
        EXPECT_GT(n.arms, 3u);
        EXPECT_EQ(n.cycles, t.cycles);
        EXPECT_EQ(n.ctx.insnCount, t.ctx.insnCount);
        EXPECT_EQ(n.published, t.published);
        EXPECT_EQ(n.ctx.pc, t.ctx.pc);
        EXPECT_EQ(n.ctx.cop0Epc, t.ctx.cop0Epc);
        EXPECT_EQ(n.ctx.cop0Cause, t.ctx.cop0Cause);
        for (unsigned i = 0; i < 32; ++i) {
            EXPECT_EQ(n.ctx.gpr[i].low, t.ctx.gpr[i].low) << "gpr " << i;
            EXPECT_EQ(n.ctx.gpr[i].high, t.ctx.gpr[i].high) << "gpr " << i;
        }
        // An absolute count, so the twins cannot agree on a wrong number: 20000 * 7 = 140000, plus
        // 2 for jr and its nop or 1 for the other tails.
        EXPECT_EQ(t.ctx.insnCount, 20000u * 7 + (c.tail == Tail::Return ? 2 : 1));
    }
    // These are shared by the whole process, so they go back to their defaults for whatever runs
    // next.
    s_tail = Tail::Return;
    s_bumpAt = 0;
}

// A loop that wakes a better guest thread every 1024 iterations; the woken thread runs its own
// translated code (crossing its own deadlines), bumps the scratchpad word the loop loads and sleeps
// again. s0 counts down, s1 is the other thread, a1 the scratchpad word.
//   L+0  addiu v0, v0, 3    L+4  xor t2, t2, v0    L+8  lw t0, 0(a1)    L+12 addu t2, t2, t0
//   L+16 addiu s0, s0, -1   L+20 andi t1, s0, 1023 L+24 bne t1, zero, L+44 (+ nop)
//   L+32 addiu a0, s1, 0    L+36 addiu v1, zero, 51 L+40 syscall (WakeupThread)
//   L+44 bne s0, zero, L (+ nop)                   L+52 jr ra (+ nop)
constexpr std::uint32_t kOtherWork = 30000;

// The register work is shared by both wake twins and split around the load and the syscall, so the
// twins differ just in how they charge time and enter the runtime.
void wakeLoopHead(R5900Context* ctx)
{
    ps2SetGpr32(ctx, 2, r32(ctx, 2) + 3);
    ps2SetGpr32(ctx, 10, r32(ctx, 10) ^ r32(ctx, 2));
}
void wakeLoopTail(R5900Context* ctx)
{
    ps2SetGpr32(ctx, 10, r32(ctx, 10) + r32(ctx, 8));
    ps2SetGpr32(ctx, 16, r32(ctx, 16) - 1);
    // Computed from the decremented s0, so it is zero when s0 reaches a multiple of 1024. From
    // 10240 the first wake-up comes at 9216 and the last at 0, which makes ten.
    ps2SetGpr32(ctx, 9, r32(ctx, 16) & 1023);
}
// a0 receives the other thread's id and v1 the system call's number. Both must be set before the
// handler reads the context.
void wakeLoopCall(R5900Context* ctx)
{
    ps2SetGpr32(ctx, 4, r32(ctx, 17));
    ps2SetGpr32(ctx, 3, 51);
}

// An iteration without a wake-up counts 10 instructions: 3 up to the load, 3 after it and two
// branches with their delay slots. A wake-up adds 3.
void translatedWakeTwin(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    for (;;) {
        ps2Step(runtime, ctx, kLoop);
        ps2Step(runtime, ctx, kLoop + 4);
        wakeLoopHead(ctx);
        ps2Step(runtime, ctx, kLoop + 8);
        ps2SetGpr32(ctx, 8, ps2Load32(rdram, ctx, runtime, r32(ctx, 5)));
        // The three instructions are charged one by one before their register effects are applied
        // together. None of them touches memory.
        for (std::uint32_t pc = kLoop + 12; pc <= kLoop + 20; pc += 4)
            ps2Step(runtime, ctx, pc);
        wakeLoopTail(ctx);
        ps2BranchStep(runtime, ctx, kLoop + 24);
        ps2DelaySlotDone(ctx);
        if (r32(ctx, 9) == 0) {
            ps2Step(runtime, ctx, kLoop + 32);
            ps2Step(runtime, ctx, kLoop + 36);
            wakeLoopCall(ctx);
            ps2Step(runtime, ctx, kLoop + 40);
            // The woken thread is the better one, so it runs until it sleeps again before this
            // thread goes on with its loop.
            runtime->handleSyscall(rdram, ctx, 0);
        }
        ps2BranchStep(runtime, ctx, kLoop + 44);
        ps2DelaySlotDone(ctx);
        if (r32(ctx, 16) == 0)
            break;
    }
    ps2BranchStep(runtime, ctx, kLoop + 52);
    ps2DelaySlotDone(ctx);
    ctx->pc = r32(ctx, 31);
}

// Same loop with a block check wherever the guest code can branch to or fall into: the loop head,
// the wake-up path, the join after it and the return.
void nativeWakeTwin(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    PS2HotClock clock(runtime, ctx);
    for (;;) {
        clock.block(kLoop);
        wakeLoopHead(ctx);
        clock.insns(3);
        ctx->pc = kLoop + 8;
        clock.beforeCall();
        ps2SetGpr32(ctx, 8, ps2Load32(rdram, ctx, runtime, r32(ctx, 5)));
        clock.afterCall();
        wakeLoopTail(ctx);
        // addu, addiu, andi, bne and its nop. They are counted whether or not the branch is taken,
        // since the delay slot runs either way.
        clock.insns(5);
        if (r32(ctx, 9) == 0) {
            clock.block(kLoop + 32);
            wakeLoopCall(ctx);
            clock.insns(3);
            ctx->pc = kLoop + 40;
            clock.beforeCall();
            runtime->handleSyscall(rdram, ctx, 0);
            // The other thread has by now moved the shared clock by tens of thousands of cycles.
            // Going on with the counts from before the call would lose them.
            clock.afterCall();
        }
        // Both paths meet here, so the block is checked again even when the wake-up was skipped.
        clock.block(kLoop + 44);
        clock.insns(2);
        if (r32(ctx, 16) == 0)
            break;
    }
    clock.block(kLoop + 52);
    clock.insns(2);
    ctx->pc = r32(ctx, 31);
}

// Holds the main thread's end state and what the other thread recorded. The other thread's fields
// are overwritten at each wake-up, so they end with the values of the last one.
struct SwitchResult {
    TwinResult main;
    std::uint64_t arms = 0;
    std::uint32_t wakes = 0;
    std::uint64_t otherInsns = 0;
    std::uint64_t otherV0 = 0;
};

// Sets up two guest threads on a fresh runtime and runs the twin as the main one, with the script
// below as the thread it wakes.
SwitchResult runWakeTwin(TranslatedFunction twin, std::uint32_t iterations)
{
    using namespace quorel::kernel_kit;
    auto runtime = makeRuntime();
    registerKitFunctions(*runtime);
    SwitchResult r;
    // The script writes into r by reference and does not return by itself, so it has to store its
    // results inside the loop.
    script(1) = [&r](std::uint8_t* rdram, R5900Context* c, PS2Runtime* rt) {
        for (;;) {
            // Sleeping comes first, so starting the thread does no work and wakes counts real
            // wake-ups.
            kernel(rdram, c, rt, 50); // SleepThread
            ++r.wakes;
            for (std::uint32_t i = 0; i < kOtherWork; ++i) {
                ps2Step(rt, c, 0x00260000 + 4 * (i & 7));
                // The value depends on the number and order of the steps, so a skipped or repeated
                // step or a register lost in a switch would show in v0.
                ps2SetGpr32(c, 2, r32(c, 2) * 5 + i);
            }
            std::uint8_t* scratchpad = ps2ScratchpadHostPtrStorage();
            std::uint32_t word;
            std::memcpy(&word, scratchpad + (kScratchWord & 0x3FFF), 4);
            // The main loop loads this word, so its t2 depends on which iteration each switch fell
            // in. A switch at another place would change the result.
            word = word * 3 + r.wakes;
            std::memcpy(scratchpad + (kScratchWord & 0x3FFF), &word, 4);
            // Stored before the loop goes back to sleep, as the thread may not be woken again.
            r.otherInsns = c->insnCount;
            r.otherV0 = c->gpr[2].low;
        }
    };
    const std::string err = runMain(*runtime, [&](std::uint8_t* rdram, R5900Context* c, PS2Runtime* rt) {
        EXPECT_EQ(kernel(rdram, c, rt, 41, 0, 30), 0); // the main thread below the one it wakes
        const std::int32_t other = createThread(rdram, c, rt, 10);
        EXPECT_EQ(kernel(rdram, c, rt, 34, static_cast<std::uint32_t>(other), 1), 0); // runs up to its sleep
        const std::uint32_t value = 0x01020304;
        // Written after the other thread has started and gone to sleep, so the main loop starts
        // from a known word.
        std::memcpy(ps2ScratchpadHostPtrStorage() + (kScratchWord & 0x3FFF), &value, 4);
        c->gpr[16].low = iterations;
        c->gpr[17].low = static_cast<std::uint32_t>(other);
        c->gpr[5].low = kScratchWord;
        c->gpr[31].low = kRa;
        const std::uint64_t arms = rt->gate3LazyArms;
        // The context has already been through the setup calls. Subtracting this start value
        // leaves the twin's own instructions.
        const std::uint64_t insns = c->insnCount;
        twin(rdram, c, rt);
        r.arms = rt->gate3LazyArms - arms;
        r.main.cycles = rt->virtualCycles;
        r.main.published = rt->lazy.now ? *rt->lazy.now : 0;
        // Copied while the guest thread is still running, because the comparison happens after the
        // run has ended.
        r.main.ctx = *c;
        r.main.ctx.insnCount -= insns;
    });
    EXPECT_THAT(err, testing::Not(testing::HasSubstr("failed"))) << err;
    return r;
}

TEST(NativeClock, TwinsCrossingSwitchesBetweenGuestThreadsLeaveTheSameMachine)
{
    constexpr std::uint32_t kIterations = 10240;
    const SwitchResult t = runWakeTwin(&translatedWakeTwin, kIterations);
    const SwitchResult n = runWakeTwin(&nativeWakeTwin, kIterations);
    EXPECT_EQ(t.wakes, kIterations / 1024) << "every wake-up switches to the other thread";
    EXPECT_EQ(n.wakes, t.wakes);
    // Again a guard against an empty comparison: the loop must have gone through several windows.
    EXPECT_GT(t.arms, 3u);
    EXPECT_EQ(n.main.cycles, t.main.cycles);
    EXPECT_EQ(t.main.cycles - n.otherInsns, t.main.ctx.insnCount)
        << "the guest's cycles are both threads' instructions";
    EXPECT_EQ(n.main.ctx.insnCount, t.main.ctx.insnCount);
    // 10240 * 10 + 10 * 3 + 2 = 102432: the iterations, the three instructions of each of the ten
    // wake-ups, and the return with its delay slot.
    EXPECT_EQ(t.main.ctx.insnCount, kIterations * 10 + (kIterations / 1024) * 3 + 2);
    EXPECT_EQ(n.otherInsns, t.otherInsns);
    EXPECT_EQ(n.otherV0, t.otherV0);
    EXPECT_EQ(n.main.published, t.main.published);
    EXPECT_EQ(n.main.ctx.pc, kRa);
    EXPECT_EQ(t.main.ctx.pc, kRa);
    for (unsigned i = 0; i < 32; ++i) {
        EXPECT_EQ(n.main.ctx.gpr[i].low, t.main.ctx.gpr[i].low) << "gpr " << i;
        EXPECT_EQ(n.main.ctx.gpr[i].high, t.main.ctx.gpr[i].high) << "gpr " << i;
    }
}

// Inside an armed window the native function never enters the runtime: the runtime here has no
// temporal owner and no memory, so any checkpoint or charge would fail.
void nativeInside(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    // The window is taken from the runtime's lazy fields, which the caller must have filled in for
    // this very context.
    PS2HotClock clock(runtime, ctx);
    for (std::uint32_t i = 0; i < 1000; ++i) {
        clock.block(kLoop + 8 * (i & 7));
        ps2SetGpr32(ctx, 2, r32(ctx, 2) + i);
        clock.insns(3);
    }
}

// Fills in an armed window by hand, then checks the written-back counts against exact numbers.
TEST(NativeClock, InsideTheWindowNoRuntimeCallAndExactCounters)
{
    auto runtime = std::make_unique<PS2Runtime>();
    R5900Context ctx;
    ctx.insnCount = 10;
    jxo::guest_time::CycleCell now;
    runtime->virtualCycles = 5000;
    runtime->lazy.context = &ctx;
    // The 1000 blocks of 3 instructions take the clock from 5000 to 8000, so a limit of 8001 keeps
    // every block check inside the window.
    runtime->lazy.until = 5000 + 3000 + 1;
    // Read at run time and not fixed, because other tests in this process raise the generation.
    runtime->lazy.generation = jxo::guest_time::quiet_generation.load();
    runtime->lazy.now = &now;
    nativeInside(nullptr, &ctx, runtime.get());
    EXPECT_EQ(runtime->virtualCycles, 8000u);
    EXPECT_EQ(ctx.insnCount, 3010u);
    // The last block is checked after 999 * 3 instructions, at 5000 + 2997 = 7997. Its own three
    // are counted after that check.
    EXPECT_EQ(now, 7997u) << "the last block's checkpoint";
    EXPECT_EQ(runtime->gate3LazyArms, 0u);
}

// An exception out of native code (or out of a runtime call it made) leaves the counters written back.
TEST(NativeClock, AnExceptionPassingThroughWritesBack)
{
    for (const bool inCall : {false, true}) {
        SCOPED_TRACE(inCall ? "thrown by a runtime call" : "thrown by the native code");
        auto runtime = std::make_unique<PS2Runtime>();
        R5900Context ctx;
        jxo::guest_time::CycleCell now;
        runtime->virtualCycles = 100;
        runtime->lazy.context = &ctx;
        runtime->lazy.until = 1000;
        runtime->lazy.generation = jxo::guest_time::quiet_generation.load();
        runtime->lazy.now = &now;
        // The clock is declared inside the statement, so unwinding destroys it, and thereby writes
        // it back, before the checks below. With inCall set, the counts were already handed over
        // and must not be added a second time.
        EXPECT_THROW(
            {
                PS2HotClock clock(runtime.get(), &ctx);
                clock.block(kLoop);
                clock.insns(4);
                clock.block(kLoop + 16);
                clock.insns(3);
                if (inCall)
                    clock.beforeCall();
                throw std::runtime_error("guest failure");
            },
            std::runtime_error);
        // 100 + 4 + 3 = 107. The published time stays at 104, the value at the second block check,
        // since no checkpoint follows the last three instructions.
        EXPECT_EQ(runtime->virtualCycles, 107u);
        EXPECT_EQ(ctx.insnCount, 7u);
        EXPECT_EQ(now, 104u);
    }
}

// Native code hands its local clock to the slow paths as it stands: each one writes it back (runtime
// counter, instruction counter, the last fast-path checkpoint published) before it enters the runtime,
// and returns the clock taken from the runtime again.
TEST(NativeClock, TheSlowPathsWriteTheLocalClockBackBeforeTheRuntimeSeesIt)
{
    using jxo_native::Clock;
    struct Case {
        const char* label;
        // Gives three functions with different parameters one shape. The lambdas capture nothing,
        // so they convert to plain function pointers.
        Clock::State (*call)(PS2Runtime*, R5900Context*, std::uint8_t*, Clock::State);
        bool checkpoint; // the runtime's checkpoint runs: it publishes its own time and arms a window
    };
    const Case cases[] = {
        {"checkpoint",
         [](PS2Runtime* rt, R5900Context* c, std::uint8_t*, Clock::State s) { return Clock::slow(rt, c, s); }, true},
        {"overflow",
         [](PS2Runtime* rt, R5900Context* c, std::uint8_t*, Clock::State s) {
             return Clock::signalSlow(rt, c, c, PS2Exception::Overflow, s);
         },
         false},
        {"break",
         [](PS2Runtime* rt, R5900Context* c, std::uint8_t* rdram, Clock::State s) {
             return Clock::brkSlow(rt, c, rdram, c, s);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto runtime = quorel::kernel_kit::makeRuntime();
        quorel::kernel_kit::GuestHold hold(*runtime);
        R5900Context ctx;
        ctx.pc = kLoop;
        ctx.insnCount = 1000;
        jxo::guest_time::CycleCell slot;
        // Gives the runtime a cell to publish into that the test can read afterwards.
        runtime->lazy.now = &slot;
        const std::uint64_t counter = runtime->virtualCycles;
        Clock::State s;
        // synced is the value last shared with the runtime, so cycles - synced is what still has
        // to be written back: 37 here, to be added to both the runtime's counter and the
        // instruction counter.
        s.cycles = s.synced = counter;
        s.cycles += 37;
        // A checkpoint passed at 30 of the 37 cycles and not yet published, which pending marks.
        s.checkpointValue = counter + 30;
        s.pending = true;
        // Deliberately wrong, like the generation below: if a slow path returned the state it was
        // given, these values would show up in the result.
        s.deadline = ~std::uint64_t{0};
        s.generation = jxo::guest_time::quiet_generation.load() + 5;
        const Clock::State after = c.call(runtime.get(), &ctx, runtime->memory.getRDRAM(), s);
        // A lower bound, because the runtime path may move its own clock further. The instruction
        // count on the next line must be exact.
        EXPECT_GE(runtime->virtualCycles, counter + 37);
        EXPECT_EQ(ctx.insnCount, 1000u + 37);
        EXPECT_EQ(after.cycles, runtime->virtualCycles) << "the clock is the runtime's again";
        EXPECT_EQ(after.synced, after.cycles);
        EXPECT_FALSE(after.pending);
        EXPECT_EQ(after.generation, jxo::guest_time::quiet_generation.load());
        if (!c.checkpoint) {
            EXPECT_EQ(after.deadline, 0u) << "no window is armed for this context";
            EXPECT_EQ(slot, counter + 30) << "the last checkpoint passed on the fast path is published";
        } else {
            // Asserted, because the deadline checks that follow mean nothing if the window belongs
            // to another context.
            ASSERT_EQ(runtime->lazy.context, &ctx) << "the checkpoint arms a window for the running context";
            EXPECT_EQ(after.deadline, runtime->lazy.until);
            EXPECT_GT(after.deadline, after.cycles);
        }
    }
}

// Rows handed in: translated and native functions that record which one ran.
int s_translatedRuns[jxo_native::kRowCount];
// Counted per row, so a test can tell which of a row's two functions ran.
int s_nativeRuns[jxo_native::kRowCount];
// One instance per row gives each its own address and counter. The tests compare function
// pointers, and a guest function has no parameter that could carry its row.
template <unsigned N>
void translatedRow(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    ++s_translatedRuns[N];
    ctx->pc = r32(ctx, 31);
}
template <unsigned N>
void nativeRow(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    ++s_nativeRuns[N];
    ctx->pc = r32(ctx, 31);
}
// Expands to one entry per row in order, so an entry's index is its row number. The entries have
// no generation words, so the first-call check has nothing to compare and accepts the native
// function.
template <unsigned... N>
std::vector<Entry> makeRows(std::integer_sequence<unsigned, N...>)
{
    return {Entry{jxo_native::rowAddress(N), nullptr, &translatedRow<N>, &nativeRow<N>, nullptr, 0}...};
}
// Also clears the run counters, so it must be called before the calls a test wants to count.
std::vector<Entry> testRows()
{
    std::memset(s_translatedRuns, 0, sizeof s_translatedRuns);
    std::memset(s_nativeRuns, 0, sizeof s_nativeRuns);
    return makeRows(std::make_integer_sequence<unsigned, jxo_native::kRowCount>{});
}

// Stands for some other function already registered at a row's address. It just returns to the
// guest caller.
void diagnostic(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = r32(ctx, 31); }

// Sets a variable for the length of a scope; a null value makes sure it is unset. The name is kept
// as a pointer, so it must outlive the object, as a string literal does.
struct Env {
    Env(const char* name, const char* value) : m_name(name)
    {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Unsets the variable whatever it held before.
    ~Env() { ::unsetenv(m_name); }
    const char* m_name;
};

// Covers the row limit taken from the environment, rows whose address is already held by another
// function, and the exact text printed.
TEST(NativeRegistration, RowCountsDiagnosticsAndTheLines)
{
    struct Case {
        const char* label;
        const char* count;
        std::uint32_t diagnosticAt;
        unsigned registered;
        std::vector<unsigned> rowsIn;
    };
    // The builder's state is fixed outside this test, so the expected text follows the flags.
    const char* builder = jxo_car::kEnabled ? (jxo_car::kVerify ? "verify" : "on") : "off (JXO_KV4_NATIVE_BUILDER=0)";
    // Counts above the table's size are cut to its 29 rows. A diagnostic at a row's address costs
    // that one row, which leaves 28.
    for (const Case& c : {Case{"count unset", nullptr, 0, 29, {0, 5, 28}}, Case{"count 0", "0", 0, 0, {}},
                          Case{"count 5", "5", 0, 5, {0, 4}}, Case{"count 99", "99", 0, 29, {28}},
                          Case{"diagnostic at 0x22D390", nullptr, 0x22D390, 28, {0}},
                          Case{"diagnostic at 0x22D810", nullptr, 0x22D810, 28, {0}}}) {
        SCOPED_TRACE(c.label);
        Env count("JXO_KV4_NATIVE_COUNT", c.count);
        const std::vector<Entry> rows = testRows();
        auto runtime = quorel::kernel_kit::makeRuntime();
        // The translated functions must be there first: a row is taken over when its address still
        // holds its own translated function.
        for (const Entry& e : rows)
            runtime->registerFunction(e.address, e.translated);
        if (c.diagnosticAt)
            runtime->registerFunction(c.diagnosticAt, &diagnostic);
        ::testing::internal::CaptureStderr();
        jxo_native::registerAll(*runtime, rows.data(), static_cast<unsigned>(rows.size()));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[kv4-native] native hot functions: " + std::to_string(c.registered)
                      + " of 29 registered, 0 more behind a widescreen wrapper\n[kv4-car] native vertex block loop "
                        "(func_222EB8): "
                      + builder + "\n");
        unsigned installed = 0;
        // Counts the thunks really installed, so the printed number is checked against the
        // function table.
        for (unsigned i = 0; i < jxo_native::kRowCount; ++i)
            installed += runtime->lookupFunction(rows[i].address) == jxo_native::thunkOf(i);
        EXPECT_EQ(installed, c.registered);
        for (const unsigned row : c.rowsIn)
            EXPECT_EQ(runtime->lookupFunction(rows[row].address), jxo_native::thunkOf(row)) << row;
        if (c.diagnosticAt) {
            EXPECT_EQ(runtime->lookupFunction(c.diagnosticAt), &diagnostic);
        }
        // A limit of 5 takes rows 0 to 4, so row 5 is the first one to keep its translated
        // function.
        if (c.count && std::string(c.count) == "5") {
            EXPECT_EQ(runtime->lookupFunction(rows[5].address), rows[5].translated);
        }
    }
}

TEST(NativeRegistration, BehindTheWidescreenReader)
{
    Env widescreen("JXO_KV4_WIDESCREEN", "16:9");
    Env intro("JXO_KV4_WIDESCREEN_INTRO", "gameplay");
    const std::vector<Entry> rows = testRows();
    auto runtime = quorel::kernel_kit::makeRuntime();
    for (const Entry& e : rows)
        runtime->registerFunction(e.address, e.translated);
    // Fillers for further guest addresses, registered before the patches are. hasFunction keeps
    // them from replacing a row's translated function.
    for (const std::uint32_t a :
         {0x226EB0u, 0x220E10u, 0x21BF08u, 0x21B408u, 0x21B098u, 0x222620u, 0x2423E0u, 0x29F990u, 0x2AAA60u})
        if (!runtime->hasFunction(a))
            runtime->registerFunction(a, &diagnostic);
    ::testing::internal::CaptureStderr();
    // The patches go first, so row 5's address already holds the wrapper when the rows are
    // registered. The thunk then has to go into the wrapper's slot, not over the wrapper.
    registerPatches(runtime.get(), {});
    jxo_native::registerAll(*runtime, rows.data(), static_cast<unsigned>(rows.size()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, testing::HasSubstr("[kv4-native] native hot functions: 28 of 29 registered, 1 more behind a "
                                        "widescreen wrapper\n"));
    ASSERT_EQ(jxo_native::rowAddress(5), 0x2A2EF0u);
    EXPECT_EQ(runtime->lookupFunction(0x2A2EF0), &jxo::patches::patch_ws_reader<7>);
    EXPECT_EQ(jxo::patches::Slot<0x2A2EF0>::function, jxo_native::thunkOf(5));
    auto ctx = std::make_unique<R5900Context>();
    ctx->gpr[31].low = kRa;
    quorel::kernel_kit::GuestHold hold(*runtime);
    // The call counters belong to the process, so the test compares differences.
    const std::uint64_t calls = jxo_native::g_calls[5];
    // Calls through the address as the guest would: the wrapper runs, then the function in its
    // slot, which is now the native one.
    runtime->lookupFunction(0x2A2EF0)(runtime->memory.getRDRAM(), ctx.get(), runtime.get());
    EXPECT_EQ(s_nativeRuns[5], 1);
    EXPECT_EQ(jxo_native::g_calls[5] - calls, 1u);
}

TEST(NativeFirstCall, TheCodeCheckDecidesOnceAtTheFirstCall)
{
    auto runtime = quorel::kernel_kit::makeRuntime();
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    std::vector<Entry> rows = testRows();
    const std::uint32_t base = jxo_native::rowAddress(3);
    std::vector<jxo_native::GenerationWord> words;
    // Writes the same 16 words to guest memory and to the list, so the check passes until a byte
    // is changed.
    for (std::uint32_t i = 0; i < 16; ++i) {
        words.push_back({base + 4 * i, 0x24420000u + i});
        std::memcpy(rdram + base + 4 * i, &words.back().word, 4);
    }
    // Both rows point into the vector's storage, so it must outlive their first calls and not grow
    // from here on.
    rows[3].words = rows[4].words = words.data();
    rows[3].wordCount = rows[4].wordCount = words.size();
    rows[4].address = jxo_native::rowAddress(4);
    for (const Entry& e : rows)
        runtime->registerFunction(e.address, e.translated);
    ::testing::internal::CaptureStderr();
    jxo_native::registerAll(*runtime, rows.data(), static_cast<unsigned>(rows.size()));
    ::testing::internal::GetCapturedStderr();
    // Changed after registration and before the first call, which shows that the check reads guest
    // memory at the call. The byte belongs to word 9 of 16, so the check must go past the first
    // word.
    rdram[base + 4 * 9] ^= 1; // row 4 checks the same words: its first call sees the change
    R5900Context ctx;
    ctx.gpr[31].low = kRa;
    const auto call = [&](unsigned row) { runtime->lookupFunction(rows[row].address)(rdram, &ctx, runtime.get()); };
    // The counters are the process's: what this test adds to them.
    const std::uint64_t fallbacks = jxo_native::g_fallbacks;
    const std::uint64_t calls = jxo_native::g_calls[3];

    ::testing::internal::CaptureStderr();
    // Two calls but one line of output and one fallback: the outcome is kept, not worked out
    // again.
    call(4);
    call(4);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[kv4-native] sub_0020E300_0x20e300: guest code differs from its generation words; original kept\n");
    EXPECT_EQ(s_translatedRuns[4], 2);
    EXPECT_EQ(s_nativeRuns[4], 0);
    EXPECT_EQ(jxo_native::g_fallbacks - fallbacks, 1u);
    // The words match again, yet row 4 stays with its translated function.
    rdram[base + 4 * 9] ^= 1;
    call(4);
    EXPECT_EQ(s_translatedRuns[4], 3) << "decided at the first call";
    // Row 3 is called for the first time with the words restored, so it settles on the native
    // function and keeps it through the change that follows.
    call(3);
    rdram[base] ^= 0x80;
    call(3);
    EXPECT_EQ(s_nativeRuns[3], 2) << "a later change of guest code changes nothing";
    EXPECT_EQ(jxo_native::g_calls[3] - calls, 2u);
}

TEST(NativeFirstCall, WordsMatchAddressRule)
{
    std::vector<std::uint8_t> rdram(0x2000000);
    // A reference to the process-wide pointer, so assigning it below changes which scratchpad the
    // check reads.
    std::uint8_t*& scratchpad = ps2ScratchpadHostPtrStorage();
    std::uint8_t* const previous = scratchpad;
    std::vector<std::uint8_t> spr(0x4000);
    const std::uint32_t code = 0x03E00008;
    std::memcpy(rdram.data() + 0x1000, &code, 4);
    std::memcpy(rdram.data(), &code, 4);
    // Offset 0x20 serves both 0x70000020 and 0xF0000020, which must lead to the same word.
    std::memcpy(spr.data() + 0x20, &code, 4);
    struct Case {
        const char* label;
        std::uint32_t address;
        bool withScratchpad;
        bool nullRdram;
        bool match;
    };
    // A missing memory block counts as a mismatch and is not read. Address 0x1004 fails for a
    // different reason: the buffer is zero there.
    for (const Case& c :
         {Case{"RDRAM", 0x1000, true, false, true}, Case{"kseg0 alias", 0x80001000, true, false, true},
          Case{"bit 30 maps to offset 0", 0x40001000, true, false, true},
          Case{"scratchpad", 0x70000020, true, false, true}, Case{"scratchpad, bit 31", 0xF0000020, true, false, true},
          Case{"scratchpad missing", 0x70000020, false, false, false}, Case{"null rdram", 0x1000, true, true, false},
          Case{"other word", 0x1004, true, false, false}}) {
        SCOPED_TRACE(c.label);
        scratchpad = c.withScratchpad ? spr.data() : nullptr;
        const jxo_native::GenerationWord word{c.address, code};
        Entry e{0x1000, "row", nullptr, nullptr, &word, 1};
        EXPECT_EQ(jxo_native::wordsMatch(c.nullRdram ? nullptr : rdram.data(), e), c.match);
    }
    // The pointer must not be left on spr, which is freed when the test ends.
    scratchpad = previous;
    Entry none;
    EXPECT_TRUE(jxo_native::wordsMatch(nullptr, none)) << "no generation words";
}

// Runs in a child process started by the next test, because the report is printed at process exit.
// Being disabled keeps it out of normal runs.
TEST(NativeChild, DISABLED_Report)
{
    std::vector<Entry> rows = testRows();
    auto runtime = quorel::kernel_kit::makeRuntime();
    for (const Entry& e : rows)
        runtime->registerFunction(e.address, e.translated);
    jxo_native::registerAll(*runtime, rows.data(), static_cast<unsigned>(rows.size()));
    R5900Context ctx;
    ctx.gpr[31].low = kRa;
    // Three calls of row 1, the number the parent expects in the report.
    for (int i = 0; i < 3; ++i)
        runtime->lookupFunction(rows[1].address)(runtime->memory.getRDRAM(), &ctx, runtime.get());
}

TEST(NativeRegistration, TheBuilderLineAndTheExitReport)
{
    struct Case {
        std::optional<std::string> builder;
        std::optional<std::string> verify;
        const char* line;
        const char* verifyPart;
    };
    // With the builder off and verify on, the start line says off, but the report still has the
    // verify counts.
    for (const Case& c : {Case{std::nullopt, std::nullopt, "on", ""},
                          Case{"0", "1", "off (JXO_KV4_NATIVE_BUILDER=0)", " verify: comparisons=0 mismatches=0"},
                          Case{"1", "1", "verify", " verify: comparisons=0 mismatches=0"}}) {
        quorel::testing::ProcessOptions options;
        options.env = {{"JXO_KV4_NATIVE_BUILDER", c.builder}, {"JXO_KV4_NATIVE_BUILDER_VERIFY", c.verify}};
        // Starts this same test binary again, with a filter that selects just the disabled test.
        const auto result = quorel::testing::runProcess(
            "/proc/self/exe",
            {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=NativeChild.DISABLED_Report"}, options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_THAT(result.err, testing::HasSubstr(std::string("[kv4-car] native vertex block loop (func_222EB8): ")
                                                   + c.line + "\n"));
        // Built as one string, so the report's parts must follow each other in this order with
        // nothing in between.
        std::string calls = "[kv4-native] calls:";
        for (unsigned i = 0; i < jxo_native::kRowCount; ++i)
            calls += " " + std::string(jxo_native::rowName(i)) + "=" + (i == 1 ? "3" : "0");
        calls +=
            " fallbacks=0\n[kv4-car] builder: native chunk ends=0 block runs=0 blocks=0 vertices=0, nothing taken: "
            "window=0 shape=0";
        calls += c.verifyPart;
        calls += "\n[gate4-lazy] plain bus accesses (VU0 memory, scratchpad DMA): ";
        EXPECT_THAT(result.err, testing::HasSubstr(calls));
        // The names above come from rowName and would agree with any name the table gave. These
        // two are written out, so a wrong name or order is noticed.
        EXPECT_THAT(result.err, testing::HasSubstr("sub_00222EB8_0x222eb8=0 sub_00223F18_0x223f18=3"));
    }
}

} // namespace
