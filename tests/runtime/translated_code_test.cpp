// The register file, the EE arithmetic results that translated code relies on, and hand-written
// translated functions that follow the calling scheme, dispatched through the function table.
#include "runtime/ps2_dispatch_history.h"
#include "runtime/ps2_runtime.h"
#include "tests/runtime/dispatch_history_switch.h"
#include "tests/support/subprocess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }
float fromBits(std::uint32_t value) { return std::bit_cast<float>(value); }

// Runs `body` on a thread of its own, so that the per-thread dispatch history and miss counters start
// empty, and gives up after ten seconds.
template <typename Body>
void onFreshThread(Body body)
{
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        thread.detach();
        FAIL() << "the guest code did not finish";
    }
    thread.join();
    done.get();
}

TEST(R5900ContextImage, FreshContextIsZeroExceptQRandomAndPrid)
{
    const R5900Context context;
    std::uint8_t expected[sizeof(R5900Context)] = {};
    const std::uint32_t one = 0x3F800000, random = 47, prid = 0x2E20;
    std::memcpy(expected + 1120, &one, 4);
    std::memcpy(expected + 1280, &random, 4);
    std::memcpy(expected + 1332, &prid, 4);
    EXPECT_EQ(std::memcmp(&context, expected, sizeof expected), 0);

    // A copy of the image carries every byte, reserved slots included.
    R5900Context marked;
    marked.reserved1380[5] = 0x5A;
    marked.fcr31 = 0x800000;
    R5900Context copy;
    std::memcpy(&copy, &marked, sizeof copy);
    EXPECT_EQ(copy.reserved1380[5], 0x5A);
    EXPECT_EQ(copy.fcr31, 0x800000u);
}

TEST(FpuDivS, EdgeCasesBitForBit)
{
    const float denormal = fromBits(0x00000001);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float a, b;
        std::uint32_t fcrBefore, quotient, fcrAfter;
    } cases[] = {
        {0.0f, 0.0f, 0, 0x7F7FFFFF, 0x20040},     // 0/0: I and SI
        {-0.0f, 0.0f, 0, 0xFF7FFFFF, 0x20040},    // the sign is sign(a) XOR sign(b)
        {-1.0f, 0.0f, 0, 0xFF7FFFFF, 0x10020},    // -1/0: D and SD
        {1.0f, denormal, 0, 0x7F7FFFFF, 0x10020}, // a denormal divisor is zero
        {1.0f, -denormal, 0, 0xFF7FFFFF, 0x10020},
        {inf, 2.0f, 0, 0x7EFFFFFF, 0},    // inf counts as the largest float
        {1.0f, inf, 0, 0x00000000, 0},    // so does an infinite divisor; 2.9e-39 flushes
        {3e-38f, 4.0f, 0, 0x00000000, 0}, // 7.5e-39 is denormal: +0
        {-3e-38f, 4.0f, 0, 0x80000000, 0},
        {1e30f, 1e-30f, 0, 0x7F7FFFFF, 0},  // overflow saturates without a flag
        {denormal, 2.0f, 0, 0x00000000, 0}, // a denormal dividend is zero
        {7.0f, 2.0f, 0, bits(3.5f), 0},
        {0.0f, 0.0f, 0x00810020, 0x7F7FFFFF, 0x00830060}, // flags already set stay set
    };
    for (const Case& c : cases) {
        std::uint32_t fcr31 = c.fcrBefore;
        const float q = ps2FpuDivS(c.a, c.b, fcr31);
        EXPECT_EQ(bits(q), c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ(fcr31, c.fcrAfter) << c.a << " / " << c.b;
    }
    std::uint32_t fcr31 = 0;
    EXPECT_EQ(ps2FpuDivS(fromBits(0x7F800000), 2.0f, fcr31), 1.7014117e38f);
}

TEST(IntegerDivision, EeResults)
{
    const std::uint64_t minus1 = ~std::uint64_t{0};
    const std::uint64_t intMin = 0xFFFFFFFF80000000ull;
    struct Case {
        std::int32_t dividend, divisor;
        std::uint64_t lo, hi;
    } cases[] = {
        {7, 2, 3, 1},
        {-7, 2, std::uint64_t(-3), std::uint64_t(-1)},
        {5, 0, minus1, 5},
        {0, 0, minus1, 0},
        {-5, 0, 1, std::uint64_t(-5)},
        {INT32_MIN, -1, intMin, 0},
        {INT32_MIN, 0, 1, intMin},
    };
    for (const Case& c : cases) {
        const Ps2DivResult r = ps2DivW(c.dividend, c.divisor);
        EXPECT_EQ(r.lo, c.lo) << c.dividend << " / " << c.divisor;
        EXPECT_EQ(r.hi, c.hi) << c.dividend << " / " << c.divisor;
    }
}

TEST(FpClamp, SwitchReadingAndClampedValues)
{
    EXPECT_TRUE(ps2EeFpClampFromEnv(nullptr));
    EXPECT_TRUE(ps2EeFpClampFromEnv(""));
    EXPECT_FALSE(ps2EeFpClampFromEnv("0"));
    EXPECT_TRUE(ps2EeFpClampFromEnv("00"));
    EXPECT_TRUE(ps2EeFpClampFromEnv("0x"));
    EXPECT_TRUE(ps2EeFpClampFromEnv("1"));

    struct Case {
        std::uint32_t in, out;
    } cases[] = {
        {0x7F800000, 0x7F7FFFFF}, {0xFF800000, 0xFF7FFFFF}, {0x7FC00000, 0x7F7FFFFF},
        {0xFFC00001, 0xFF7FFFFF}, {0x3F800000, 0x3F800000}, {0x00000001, 0x00000001},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bits(ps2ClampFloatAlways(fromBits(c.in))), c.out) << std::hex << c.in;
    EXPECT_EQ(ps2FpuSqrtS(-4.0f), 2.0f);
}

// The process-wide flag follows JXO_EE_FPCLAMP in a process of its own.
TEST(FpClampChild, DISABLED_Print)
{
    std::printf("clamp=%d inf->%08x\n", g_ps2EeFpClamp ? 1 : 0, bits(ps2ClampFloat(fromBits(0x7F800000))));
}

TEST(FpClamp, ProcessFlagFollowsEnvironment)
{
    for (const auto& [value, expected] : {std::pair<const char*, const char*>{"0", "clamp=0 inf->7f800000"},
                                          {"1", "clamp=1 inf->7f7fffff"},
                                          {nullptr, "clamp=1 inf->7f7fffff"}}) {
        quorel::testing::ProcessOptions options;
        options.env["JXO_EE_FPCLAMP"] = value ? std::optional<std::string>(value) : std::nullopt;
        const auto result = quorel::testing::runProcess(
            "/proc/self/exe",
            {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=FpClampChild.DISABLED_Print"}, options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_THAT(result.out, testing::HasSubstr(expected)) << (value ? value : "(unset)");
    }
}

// A small guest program, written the way the recompiler writes translated code.
constexpr std::uint32_t kMain = 0x00100000;     // in the page table
constexpr std::uint32_t kSub = 0x80200000;      // outside it: served by the map
constexpr std::uint32_t kHost = 0x00300000;     // a host routine that leaves pc alone
constexpr std::uint32_t kRedirect = 0x00300100; // a callee that sends the guest elsewhere
constexpr std::uint32_t kElsewhere = 0x00400000;
constexpr std::uint32_t kExit = 0x00100800;
constexpr unsigned v0 = 2, v1 = 3, a0 = 4, s0 = 16, t9 = 25, ra = 31;

std::uint32_t s_hostBranchPc = 0;
int s_hostDelaySlot = -1;

void guestSub(std::uint8_t*, R5900Context* ctx, PS2Runtime* rt)
{
    ps2Step(rt, ctx, kSub); // addu v1, a0, a0
    ps2SetGpr32(ctx, v1, ps2Gpr32(ctx, a0) * 2);
    ps2BranchStep(rt, ctx, kSub + 4); // jr ra; nop
    ps2DelaySlotDone(ctx);
    ps2ReturnToRa(ctx);
}

void hostRoutine(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    s_hostBranchPc = ctx->branchPc;
    s_hostDelaySlot = ctx->inDelaySlot;
    ps2SetGpr32(ctx, v0, ps2Gpr32(ctx, a0) * 3);
}

void guestMain(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt)
{
    ps2Step(rt, ctx, kMain); // or s0, ra, zero
    ps2SetGpr64(ctx, s0, ctx->gpr[ra].low);

    ps2BranchStep(rt, ctx, kMain + 0x04); // jal kSub; addiu a0, zero, 7
    ps2SetGpr32(ctx, a0, 7);
    ps2DelaySlotDone(ctx);
    if (!ps2CallFixed(rdram, ctx, rt, kSub, kMain + 0x0C, &guestSub))
        return;

    ps2BranchStep(rt, ctx, kMain + 0x0C); // jal kHost; nop
    ps2DelaySlotDone(ctx);
    if (!ps2CallFixed(rdram, ctx, rt, kHost, kMain + 0x14, nullptr))
        return;

    ps2BranchStep(rt, ctx, kMain + 0x14); // jalr t9 (t9 = 0); nop
    ps2DelaySlotDone(ctx);
    if (!ps2CallRegister(rdram, ctx, rt, ps2Gpr32(ctx, t9), ra, kMain + 0x1C))
        return;

    ps2Step(rt, ctx, kMain + 0x1C); // addu v0, v0, v1
    ps2SetGpr32(ctx, v0, ps2Gpr32(ctx, v0) + ps2Gpr32(ctx, v1));

    ps2BranchStep(rt, ctx, kMain + 0x20); // jr s0; addiu v1, zero, -1
    ps2SetGpr32(ctx, v1, 0xFFFFFFFF);
    ps2DelaySlotDone(ctx);
    ctx->pc = ps2Gpr32(ctx, s0);
}

void redirectingCallee(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = kElsewhere; }

void callsRedirectingCallee(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt)
{
    ps2BranchStep(rt, ctx, kMain + 0x100); // jal kRedirect; nop
    ps2DelaySlotDone(ctx);
    if (!ps2CallFixed(rdram, ctx, rt, kRedirect, kMain + 0x108, &redirectingCallee))
        return;
    ps2Step(rt, ctx, kMain + 0x108); // never reached
    ps2SetGpr32(ctx, v0, 0xBAD);
}

TEST(CallingScheme, HandWrittenFunctionsDispatchThroughPageTableAndMap)
{
    const DispatchHistorySwitch recording(true);
    auto runtime = std::make_unique<PS2Runtime>();
    runtime->registerFunction(kMain, &guestMain);
    runtime->registerFunction(kSub, &guestSub);
    runtime->registerFunction(kHost, &hostRoutine);
    ASSERT_NE(runtime->functionSpans[kMain >> PS2Runtime::kFunctionSpanShift], 0u);
    ASSERT_EQ(runtime->functionSpans[(kSub & 0x1FFFFFF) >> PS2Runtime::kFunctionSpanShift], 0u);

    R5900Context& ctx = runtime->mainContext;
    ctx.pc = kMain;
    ctx.gpr[ra].low = kExit;
    ctx.gpr[v1].high = 0xAAAA5555AAAA5555ull;
    std::string history;
    onFreshThread([&] {
        // Translated code runs holding guest execution as the main guest context.
        jxo::guest_time::context_id = 1;
        PS2Runtime::GuestExecutionScope scope(runtime.get());
        runtime->lookupFunction(ctx.pc)(nullptr, &ctx, runtime.get());
        history = formatDispatchHistory();
    });

    EXPECT_EQ(ctx.pc, kExit);
    EXPECT_EQ(ctx.gpr[v0].low, 7u * 3 + 14);
    EXPECT_EQ(ctx.gpr[v1].low, ~std::uint64_t{0});
    EXPECT_EQ(ctx.gpr[v1].high, 0xAAAA5555AAAA5555ull) << "a 32-bit result keeps the high half";
    EXPECT_EQ(ctx.gpr[ra].low, kMain + 0x1C) << "jalr links even when it skips the call";
    EXPECT_EQ(ctx.insnCount, 13u);
    EXPECT_EQ(runtime->virtualCycles, 13u);
    EXPECT_EQ(ctx.branchPc, kMain + 0x20);
    EXPECT_EQ(ctx.inDelaySlot, 0);
    EXPECT_EQ(s_hostBranchPc, kMain + 0x0C);
    EXPECT_EQ(s_hostDelaySlot, 0);
    // The jalr through zero never reached the table.
    EXPECT_EQ(history, "0x100000 -> 0x80200000 -> 0x300000");
}

TEST(CallingScheme, RedirectedCalleeMakesCallerReturnAtOnce)
{
    auto runtime = std::make_unique<PS2Runtime>();
    R5900Context ctx;
    onFreshThread([&] {
        jxo::guest_time::context_id = 1;
        PS2Runtime::GuestExecutionScope scope(runtime.get());
        callsRedirectingCallee(nullptr, &ctx, runtime.get());
    });
    EXPECT_EQ(ctx.pc, kElsewhere);
    EXPECT_EQ(ctx.gpr[v0].low, 0u);
    EXPECT_EQ(ctx.insnCount, 2u);
    EXPECT_EQ(ctx.gpr[ra].low, kMain + 0x108);
}

// Runtime calls made from a delay slot see it: the exception names the branch and carries BD, and a
// system call there is refused. The same calls after an ordinary step name their own instruction.
constexpr std::uint32_t kTrap = 0x00100200;

void breakInDelaySlot(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt)
{
    ps2BranchStep(rt, ctx, kTrap); // beq zero, zero, +0x10; break
    rt->handleBreak(rdram, ctx);
    ps2DelaySlotDone(ctx);
}

void overflowInDelaySlot(std::uint8_t*, R5900Context* ctx, PS2Runtime* rt)
{
    ps2BranchStep(rt, ctx, kTrap); // beq zero, zero, +0x10; addi (overflows)
    PS2Runtime::SignalException(ctx, PS2Exception::Overflow);
    ps2DelaySlotDone(ctx);
}

void syscallInDelaySlot(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt)
{
    ps2BranchStep(rt, ctx, kTrap); // beq zero, zero, +0x10; syscall
    rt->handleSyscall(rdram, ctx, 0);
    ps2DelaySlotDone(ctx);
}

void breakAfterStep(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt)
{
    ps2Step(rt, ctx, kTrap + 4); // break
    rt->handleBreak(rdram, ctx);
}

void syscallAfterStep(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt)
{
    ps2Step(rt, ctx, kTrap + 4); // syscall
    rt->handleSyscall(rdram, ctx, 0);
}

TEST(CallingScheme, RuntimeCallsFromADelaySlotSeeIt)
{
    struct Case {
        const char* what;
        TranslatedFunction code;
        std::uint32_t epc, cause; // both 0 when the call raised instead
        const char* raised;
    };
    const Case cases[] = {
        {"break in a delay slot", &breakInDelaySlot, kTrap, 0x80000024, ""},
        {"overflow in a delay slot", &overflowInDelaySlot, kTrap, 0x80000030, ""},
        {"break after a step", &breakAfterStep, kTrap + 4, 0x00000024, ""},
        {"syscall in a delay slot", &syscallInDelaySlot, 0, 0,
         "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic basic block model and is "
         "structurally unsupported by the emulator."},
        // Outside a delay slot the call goes on to its charge, which has no workload to charge here.
        {"syscall after a step", &syscallAfterStep, 0, 0, "Gate3 HLE workload unbound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto runtime = std::make_unique<PS2Runtime>();
        R5900Context ctx;
        ctx.gpr[v1].low = 0x3C;
        std::string raised;
        onFreshThread([&] {
            jxo::guest_time::context_id = 1;
            PS2Runtime::GuestExecutionScope scope(runtime.get());
            try {
                c.code(nullptr, &ctx, runtime.get());
            } catch (const std::exception& e) {
                raised = e.what();
            }
        });
        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(ctx.cop0Epc, c.epc);
        EXPECT_EQ(ctx.cop0Cause, c.cause);
        EXPECT_EQ(ctx.cop0Status, c.cause ? 2u : 0u);
    }
}

// The local clock of a hot function: inside an armed window each block is one compare, nothing is
// written to the runtime until a call or the exit, and then the runtime's counter, the context's
// instruction counter and the publication slot (the last block's checkpoint) are exact.
TEST(HotClock, ArmedWindowRunsLocallyAndWritesBack)
{
    auto runtime = std::make_unique<PS2Runtime>();
    R5900Context ctx;
    ctx.cop0Status = 0x11;
    ctx.insnCount = 500;
    jxo::guest_time::CycleCell ownerNow;
    runtime->virtualCycles = 1000;
    runtime->lazy.context = &ctx;
    runtime->lazy.until = 1100;
    runtime->lazy.status = 0x11;
    runtime->lazy.generation = jxo::guest_time::quiet_generation.load();
    runtime->lazy.now = &ownerNow;
    {
        PS2HotClock clock(runtime.get(), &ctx);
        EXPECT_EQ(clock.state().deadline, 1100u);
        for (std::uint32_t i = 0; i < 10; ++i) {
            clock.block(0x1000 + 16 * i);
            clock.insns(4);
        }
        EXPECT_EQ(runtime->virtualCycles, 1000u) << "nothing is written back between calls";
        EXPECT_EQ(ownerNow, 0u);
        EXPECT_EQ(ctx.pc, 0x1090u);
        clock.beforeCall();
        EXPECT_EQ(runtime->virtualCycles, 1040u);
        EXPECT_EQ(ownerNow, 1036u);
        runtime->virtualCycles += 5; // a host charge made by the callee
        clock.afterCall();
        for (int i = 0; i < 2; ++i) {
            clock.block(0x2000);
            clock.insns(5);
        }
    }
    EXPECT_EQ(runtime->virtualCycles, 1055u);
    EXPECT_EQ(ownerNow, 1050u);
    EXPECT_EQ(ctx.insnCount, 550u) << "host charges are cycles, not instructions";
}

TEST(HotClock, LeavesTheWindowWhenAnythingDiffers)
{
    auto runtime = std::make_unique<PS2Runtime>();
    R5900Context ctx, other;
    runtime->lazy.until = 1000;
    runtime->lazy.generation = jxo::guest_time::quiet_generation.load();
    runtime->lazy.context = &other;
    EXPECT_EQ(PS2HotClock(runtime.get(), &ctx).state().deadline, 0u) << "armed for another context";
    runtime->lazy.context = &ctx;
    ctx.cop0Status = 1;
    EXPECT_EQ(PS2HotClock(runtime.get(), &ctx).state().deadline, 0u) << "Status changed since arming";
    ctx.cop0Status = 0;
    runtime->lazy.verify = 1;
    EXPECT_EQ(PS2HotClock(runtime.get(), &ctx).state().deadline, 0u) << "verify is on";
    runtime->lazy.verify = 0;
    runtime->lazy.generation -= 1;
    EXPECT_EQ(PS2HotClock(runtime.get(), &ctx).state().deadline, 0u) << "guest time changed since arming";
    runtime->lazy.generation += 1;
    EXPECT_EQ(PS2HotClock(runtime.get(), &ctx).state().deadline, 1000u);
}

TEST(InlineRdram, SpecialAddressesAndWrapAtTheEnd)
{
    for (std::uint32_t a : {0x00100000u, 0x80100000u, 0xA0100000u, 0x20100000u, 0x30100000u, 0x90100000u, 0x02100000u})
        EXPECT_FALSE(PS2RuntimeBase::isSpecialAddress(a)) << std::hex << a;
    for (std::uint32_t a : {0x70000000u, 0x10003000u, 0x11004000u, 0x12001000u, 0x1FC00000u, 0xBFC00100u, 0x9000F000u,
                            0xC0000000u, 0xB2000000u})
        EXPECT_TRUE(PS2RuntimeBase::isSpecialAddress(a)) << std::hex << a;

    std::vector<std::uint8_t> rdram(0x2000000);
    for (std::uint32_t i = 0; i < 8; ++i) {
        rdram[i] = static_cast<std::uint8_t>(0x10 + i);
        rdram[0x1FFFFF8 + i] = static_cast<std::uint8_t>(0xF8 + i);
    }
    EXPECT_EQ(ps2ReadRdram<std::uint32_t>(rdram.data(), 0x01FFFFFE), 0x1110FFFEu);
    EXPECT_EQ(ps2ReadRdram<std::uint32_t>(rdram.data(), 0x21FFFFFE), 0x1110FFFEu);
    EXPECT_EQ(ps2ReadRdram<std::uint32_t>(rdram.data(), 0x00000001), 0x14131211u) << "any alignment";
    ps2WriteRdram<unsigned __int128>(rdram.data(), 0x81FFFFF8,
                                     (static_cast<unsigned __int128>(0x0807060504030201ull) << 64) | 0xA0);
    EXPECT_EQ(rdram[0x1FFFFF8], 0xA0);
    EXPECT_EQ(rdram[0x1FFFFFF], 0x00);
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(rdram[i], i + 1) << "the last 8 bytes wrap to offsets 0 to 7";
}

TEST(RuntimeBase, RuntimePointerIsItsBasePointer)
{
    auto runtime = std::make_unique<PS2Runtime>();
    EXPECT_EQ(static_cast<PS2RuntimeBase*>(runtime.get()), ps2RuntimeBase(runtime.get()));
}

} // namespace
