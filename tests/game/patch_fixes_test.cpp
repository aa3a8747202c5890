// The numeric and small fixes: which path each takes under its switches, what it charges, the rounding
// it runs the translated routines under, and the polling and chaining replacements.
#include "game/patch_charges.h"
#include "game/patch_fixes.h"
#include "game/patch_slots.h"
#include "game/patches.h"
#include "platform/fp_control.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/subprocess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace jxo::patches;
using quorel::kernel_kit::GuestHold;

namespace {

// Checks the small replacement routines by calling them through the function table and reading
// what they leave: routines that ran, charge, pc, registers and memory. Fixture binds a different
// cost to each charge name, so its call() can turn the cycles one call took back into a name. The
// translated routines have to be registered before registerPatches, which then installs the
// replacements over them. Where a switch is read once per process, the test starts this binary
// again per case and compares the line that FixChild prints. The remaining tests call the
// replacements in process and look at the guest state directly.
constexpr std::uint32_t kCaller = 0x00123450;
constexpr std::uint32_t kDestination = 0x00100200; // a0
constexpr std::uint32_t kSourceA = 0x00100000;     // a1
constexpr std::uint32_t kSourceB = 0x00100100;     // a2
constexpr std::uint32_t kResultBits = 0x00100300;  // where the translated multiply leaves 1/3

// Shared by the translatedAt instances: hex addresses in the order they ran, joined by commas.
// Fixture::call empties it before the call, so it covers one call.
std::string s_hits;

// The fixture game's translated routine at A: records that it ran and returns.
template <std::uint32_t A>
void translatedAt(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    // A comma, at most eight hex digits and the terminator take 10 bytes, so 16 hold any 32-bit
    // address without truncation.
    char tag[16];
    std::snprintf(tag, sizeof tag, "%s%x", s_hits.empty() ? "" : ",", A);
    s_hits += tag;
    // Returns as a guest jr ra would: the next pc is the low 32 bits of gpr 31.
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

// The translated multiply: its float work under whatever rounding it is called with.
void translatedMultiply(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // The operands are volatile so that the division happens at run time. A folded constant would
    // be rounded at compile time and would not show the mode the caller set.
    volatile float one = 1.0f;
    volatile float three = 3.0f;
    const float third = one / three;
    // The raw bits go to guest memory because the rounding shows in the last bit: 1/3 is 3eaaaaaa
    // toward zero and 3eaaaaab to nearest.
    std::memcpy(rdram + kResultBits, &third, 4);
    translatedAt<0x2CA250>(rdram, ctx, runtime);
}

// Call before registerPatches, so that the replacements find a routine to stand in front of.
// 0x2CA250 gets the version that calculates, since its rounding is checked too.
void registerFixtureGame(PS2Runtime& runtime)
{
    runtime.registerFunction(0x2CA220, &translatedAt<0x2CA220>);
    runtime.registerFunction(0x2CA298, &translatedAt<0x2CA298>);
    runtime.registerFunction(0x2CA2E0, &translatedAt<0x2CA2E0>);
    runtime.registerFunction(0x2CA250, &translatedMultiply);
    runtime.registerFunction(0x2CA360, &translatedAt<0x2CA360>);
    runtime.registerFunction(0x2CA498, &translatedAt<0x2CA498>);
    runtime.registerFunction(0x2CA7C0, &translatedAt<0x2CA7C0>);
    runtime.registerFunction(0x2CA8E8, &translatedAt<0x2CA8E8>);
    runtime.registerFunction(0x2CA9A0, &translatedAt<0x2CA9A0>);
    runtime.registerFunction(0x2CA838, &translatedAt<0x2CA838>);
}

// Every name of the patch table gets its own cost, so one charge tells its name by the cycles it took.
void bindDistinctCosts(PS2Runtime& runtime)
{
    // Costs start above zero because zero cycles means that nothing was charged. The first name
    // costs 1000, the second 2000 and so on.
    std::uint64_t cost = 1000;
    for (const char* name : jxo::patchcharge::kAll) {
        runtime.boundWorkload->hleCosts[name] = cost;
        cost += 1000;
    }
}

// Inverse of bindDistinctCosts, which must have run on this runtime: at() throws for a name
// without a cost. The match is exact, so it names a call that charged one name once; 1500 cycles
// would come back as "cycles:1500" and show up in the failure text.
std::string nameCharged(PS2Runtime& runtime, std::uint64_t cycles)
{
    if (cycles == 0)
        return "none";
    for (const char* name : jxo::patchcharge::kAll)
        if (runtime.boundWorkload->hleCosts.at(name) == cycles)
            return name;
    return "cycles:" + std::to_string(cycles);
}

void writeMatrix(std::uint8_t* rdram, std::uint32_t address, float diagonal)
{
    // Sixteen consecutive floats, 64 bytes in all, so the matrix at kSourceA ends well before
    // kSourceB, 0x100 further on.
    for (int i = 0; i < 16; ++i) {
        // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix; the other twelve elements are
        // 0.25.
        const float v = (i % 5 == 0) ? diagonal : 0.25f;
        std::memcpy(rdram + address + 4 * i, &v, 4);
    }
}

// A runtime with distinct costs and a context whose argument registers already point at two
// matrices. The member order matters: rdram is initialised from runtime, so runtime must be
// declared first.
struct Fixture {
    std::unique_ptr<PS2Runtime> runtime = quorel::kernel_kit::makeRuntime();
    R5900Context ctx;
    std::uint8_t* rdram = runtime->memory.getRDRAM();

    Fixture()
    {
        runtime->lazySwitches.hle = false;
        bindDistinctCosts(*runtime);
        writeMatrix(rdram, kSourceA, 2.0f);
        writeMatrix(rdram, kSourceB, 3.0f);
        // gpr 4 to 6 are a0 to a2 and gpr 31 is ra. A test that changes one of them keeps the
        // change for its later calls, as call() does not set them again.
        ctx.gpr[4].low = kDestination;
        ctx.gpr[5].low = kSourceA;
        ctx.gpr[6].low = kSourceB;
        ctx.gpr[31].low = kCaller;
        ctx.fpr[12] = 0.5f;
        ctx.fpr[14] = 2.0f;
    }

    // Calls what is registered at the address as a jal from kCaller would; the name it charged.
    std::string call(std::uint32_t address)
    {
        runtime->gate3SetWaitContextV1(&ctx);
        // A replacement may look at the pc it was entered with, or leave it alone as 0x2000C0
        // does, so it has to hold the called address first.
        ctx.pc = address;
        s_hits.clear();
        // The cycle count runs on from call to call, hence the difference rather than the value
        // itself.
        const std::uint64_t before = runtime->virtualCycles;
        // The lookup happens at call time, so this reaches whatever registration left at the
        // address, be it a replacement or the translated routine.
        runtime->lookupFunction(address)(rdram, &ctx, runtime.get());
        return nameCharged(*runtime, runtime->virtualCycles - before);
    }
};

// One call in a process of its own, since the switches are read once per process: the address in
// QUOREL_FIX_ADDRESS, an infinity in the first matrix with QUOREL_FIX_INFINITY.
TEST(FixChild, DISABLED_Call)
{
    Fixture f;
    GuestHold hold(*f.runtime);
    // Before registerPatches, or the paths that run the translated routine would have nothing to
    // run.
    registerFixtureGame(*f.runtime);
    registerPatches(f.runtime.get(), {});
    if (std::getenv("QUOREL_FIX_INFINITY")) {
        const float inf = std::numeric_limits<float>::infinity();
        // Byte offset 4 is the second element, which the fixture set to 0.25. One non-finite
        // element is enough to change the path of 0x2CA220.
        std::memcpy(f.rdram + kSourceA + 4, &inf, 4);
    }
    // The variable must be set, as its value goes straight to strtoul. Base 16 reads "2ca250"
    // without a prefix.
    const std::uint32_t address =
        static_cast<std::uint32_t>(std::strtoul(std::getenv("QUOREL_FIX_ADDRESS"), nullptr, 16));
    const std::string charged = f.call(address);
    // Read whichever routine ran, but it tells something only after translatedMultiply has stored
    // its quotient there.
    std::uint32_t third = 0;
    std::memcpy(&third, f.rdram + kResultBits, 4);
    // The parent test matches substrings of this line, so the order and spelling of the fields are
    // part of its expectations.
    std::printf("hits=%s charged=%s pc=%08x third=%08x\n", s_hits.empty() ? "none" : s_hits.c_str(), charged.c_str(),
                f.ctx.pc, third);
}

// A row's expected text is the start of the child's line and stops after the last field that
// matters to it. Rows that end at "charged=none", for instance, leave pc and third unchecked.
TEST(NumericFixes, EachSwitchSelectsItsPathAndCharge)
{
    struct Case {
        std::map<std::string, std::optional<std::string>> env;
        const char* address;
        const char* expected;
    };
    using Env = std::map<std::string, std::optional<std::string>>;
    const Env none;
    const Env floatAbi = {{"JXO_LIBM_ATAN2_ABI", "float"}};
    const Env mulRot = {{"JXO_VU0_MATRIX_GENERATED", "mul,rot"}};
    // The list is split at commas and the blank is kept, so the second entry reads " rot". The
    // multiply goes to its translated routine while 0x2CA7C0 stays replaced.
    const Env mulBlankRot = {{"JXO_VU0_MATRIX_GENERATED", "mul, rot"}};
    // "all" does not reach 0x2CA2E0 and 0x2CA298, as two rows below show. Those follow
    // JXO_VU0_NORMALIZE and JXO_VU0_OUTER.
    const Env all = {{"JXO_VU0_MATRIX_GENERATED", "all"}};
    // The rows with third=3eaaaaaa show more than the choice of routine: the translated multiply
    // is run rounding toward zero, since nearest would print 3eaaaaab. In the last three rows
    // 0x2CA220 runs its translated routine for finite input, returns without running or charging
    // it when an element is infinite, and runs it again under JXO_VU0_APPLY=raw.
    const std::vector<Case> cases = {
        {none, "2cb4c8", "hits=none charged=jxo_hle::atan2_soft_double_stub pc=00123450"},
        {none, "2cea28", "hits=none charged=jxo_hle::fabs_soft_double_stub pc=00123450"},
        {floatAbi, "2cb4c8", "hits=none charged=ps2_stubs::atan2 pc=00123450"},
        {floatAbi, "2cb730", "hits=none charged=ps2_stubs::pow pc=00123450"},
        {floatAbi, "2ce618", "hits=none charged=ps2_stubs::atan pc=00123450"},
        {floatAbi, "2cea28", "hits=none charged=ps2_stubs::fabs pc=00123450"},
        {{{"JXO_LIBM_ABI", "float"}}, "2cb730", "hits=none charged=ps2_stubs::pow pc=00123450"},
        {none, "2ca250", "hits=none charged=patch:0x2ca250 pc=00123450"},
        {mulRot, "2ca250", "hits=2ca250 charged=none pc=00123450 third=3eaaaaaa"},
        {mulRot, "2ca7c0", "hits=2ca7c0 charged=none pc=00123450"},
        {mulRot, "2ca360", "hits=none charged=patch:0x2ca360 pc=00123450"},
        {mulBlankRot, "2ca250", "hits=2ca250 charged=none"},
        {mulBlankRot, "2ca7c0", "hits=none charged=patch:0x2ca7c0"},
        {all, "2ca360", "hits=2ca360 charged=none"},
        {all, "2ca498", "hits=2ca498 charged=none"},
        {all, "2ca8e8", "hits=2ca8e8 charged=none"},
        {all, "2ca9a0", "hits=2ca9a0 charged=none"},
        {all, "2ca2e0", "hits=none charged=patch:0x2ca2e0"},
        {all, "2ca298", "hits=none charged=patch:0x2ca298"},
        {{{"JXO_P7_MUL_IMPL", "hle"}}, "2ca250", "hits=none charged=patch:0x2ca250"},
        {{{"JXO_P7_MUL_IMPL", "generated"}}, "2ca250", "hits=2ca250 charged=none pc=00123450 third=3eaaaaaa"},
        {{{"JXO_P7_ROT_IMPL", "generated"}}, "2ca7c0", "hits=2ca7c0 charged=none"},
        {{{"JXO_VU0_NORMALIZE", "stub"}}, "2ca2e0", "hits=2ca2e0 charged=none"},
        {{{"JXO_VU0_OUTER", "generated"}}, "2ca298", "hits=2ca298 charged=none"},
        {none, "2ca220", "hits=2ca220 charged=none"},
        {{{"QUOREL_FIX_INFINITY", "1"}}, "2ca220", "hits=none charged=none pc=00123450"},
        {{{"QUOREL_FIX_INFINITY", "1"}, {"JXO_VU0_APPLY", "raw"}}, "2ca220", "hits=2ca220 charged=none"},
    };
    for (const Case& c : cases) {
        quorel::testing::ProcessOptions options;
        options.env = c.env;
        // Added to a copy of the row's environment, so the shared maps such as mulRot stay as they
        // are for later rows.
        options.env["QUOREL_FIX_ADDRESS"] = c.address;
        // /proc/self/exe is this test binary. The child test has the DISABLED_ prefix, so it runs
        // here only because the flag asks for disabled tests and the filter picks it.
        const auto result = quorel::testing::runProcess(
            "/proc/self/exe", {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=FixChild.DISABLED_Call"},
            options);
        // A child that failed has no useful line to compare, so the loop stops and shows its error
        // output.
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_THAT(result.out, testing::HasSubstr(c.expected))
            << c.address << " " << (c.env.empty() ? "" : c.env.begin()->first);
    }
}

TEST(NumericFixes, SwitchReadingsOfTheMultiplyAndTheGeneratedList)
{
    // The reading is exact and case-sensitive: "rtz" gives 1, "generated" gives 2, and an unset,
    // empty or unknown value such as "RTZ" gives 0.
    for (const auto& [value, mode] :
         {std::pair<const char*, int>{nullptr, 0}, {"hle", 0}, {"RTZ", 0}, {"rtz", 1}, {"generated", 2}, {"", 0}})
        EXPECT_EQ(p7MulImplFrom(value), mode) << (value ? value : "(unset)");
    EXPECT_TRUE(vu0GeneratedIn("mul,rot", "rot"));
    // Entries are compared whole and untrimmed. " rot" is therefore found by asking for " rot" but
    // not for "rot", and "multiply" does not count as "mul".
    EXPECT_FALSE(vu0GeneratedIn("mul, rot", "rot"));
    EXPECT_TRUE(vu0GeneratedIn("mul, rot", " rot"));
    EXPECT_TRUE(vu0GeneratedIn("all", "lightcolor"));
    EXPECT_FALSE(vu0GeneratedIn("", "mul"));
    EXPECT_FALSE(vu0GeneratedIn("multiply", "mul"));
    // The empty entry before the comma does not end the search.
    EXPECT_TRUE(vu0GeneratedIn(",invers", "invers"));
}

TEST(NumericFixes, TheRoundTowardZeroWrapperRestoresTheModeAlsoWhenTheRoutineThrows)
{
    auto runtime = quorel::kernel_kit::makeRuntime();
    // Static because the lambda below must convert to a plain function pointer and so cannot
    // capture.
    static std::uint32_t s_thirdInside = 0;
    static jxo::platform::FpRounding s_modeInside = jxo::platform::FpRounding::Nearest;
    const TranslatedFunction camera = [](std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
        volatile float one = 1.0f;
        volatile float three = 3.0f;
        s_thirdInside = std::bit_cast<std::uint32_t>(static_cast<float>(one / three));
        s_modeInside = jxo::platform::fpRounding(jxo::platform::readFpControl());
        // a0 = 1 asks for the exception, which leaves the routine past its normal return, so the
        // wrapper has to restore the mode during unwinding.
        if (ctx->gpr[4].low == 1)
            throw std::runtime_error("guest thread exit");
        ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
    };
    runtime->registerFunction(0x2CA838, camera);
    ::setenv("JXO_VU0_RTZ", "1", 1);
    // The wrapper is chosen during this call, so the switch can be cleared right after it and does
    // not reach later tests; the table entry stays.
    registerPatches(runtime.get(), {});
    ::unsetenv("JXO_VU0_RTZ");
    ASSERT_EQ(runtime->lookupFunction(0x2CA838), &vu0RtzCamera);

    // Starting from a second mode tells restoring the caller's mode apart from merely setting
    // nearest again.
    for (const jxo::platform::FpRounding start :
         {jxo::platform::FpRounding::Nearest, jxo::platform::FpRounding::TowardPlusInfinity}) {
        // The flush-to-zero bit is added so that the comparison of the whole word also covers a
        // bit outside the rounding field.
        const jxo::platform::FpControlWord before =
            jxo::platform::fpWithRounding(jxo::platform::kFpControlDefault, start) | jxo::platform::kFpFlushToZero;
        jxo::platform::writeFpControl(before);
        R5900Context ctx;
        ctx.gpr[31].low = kCaller;
        ctx.gpr[4].low = 0;
        runtime->lookupFunction(0x2CA838)(runtime->memory.getRDRAM(), &ctx, runtime.get());
        EXPECT_EQ(s_thirdInside, 0x3EAAAAAAu) << "toward zero, not nearest (3eaaaaab)";
        EXPECT_EQ(s_modeInside, jxo::platform::FpRounding::TowardZero);
        EXPECT_EQ(jxo::platform::readFpControl(), before);
        EXPECT_EQ(ctx.pc, kCaller);

        ctx.gpr[4].low = 1;
        EXPECT_THROW(runtime->lookupFunction(0x2CA838)(runtime->memory.getRDRAM(), &ctx, runtime.get()),
                     std::runtime_error);
        // Same word as before the call, although the routine left by an exception and the lines
        // after the call inside the wrapper were skipped.
        EXPECT_EQ(jxo::platform::readFpControl(), before);
    }
    // The control word outlives the test in this thread; without the reset, later tests would run
    // with flush to zero and upward rounding.
    jxo::platform::resetFpControl();
}

TEST(SmallFixes, FlagConstantAndIdleReplacements)
{
    Fixture f;
    GuestHold hold(*f.runtime);
    // No translated routine is registered here, so the replacements that yield to an existing one
    // are installed too.
    registerPatches(f.runtime.get(), {});

    // 0x294460: v0 = 1 (upper half kept), the word 1 at gp - 0x5628, back at ra.
    constexpr std::uint32_t kGp = 0x00380000;
    f.ctx.gpr[28].low = kGp;
    f.ctx.gpr[2].high = 0xABCD;
    // The 0xEE fill makes a partial store visible: the word at 0x0037A9D8 reads 1 only if all four
    // bytes were written.
    std::memset(f.rdram + kGp - 0x5628, 0xEE, 4);
    EXPECT_EQ(f.call(0x294460), "patch:0x294460");
    EXPECT_EQ(f.ctx.gpr[2].low, 1u);
    EXPECT_EQ(f.ctx.gpr[2].high, 0xABCDu);
    std::uint32_t word = 0;
    std::memcpy(&word, f.rdram + kGp - 0x5628, 4);
    EXPECT_EQ(word, 1u);
    EXPECT_EQ(f.ctx.pc, kCaller);

    // A store at the last two bytes of RDRAM wraps to its start.
    f.ctx.gpr[28].low = 0x01FFFFFEu + 0x5628u;
    // gp was chosen so that gp - 0x5628 is 0x01FFFFFE. The little-endian word 1 is 01 00 00 00:
    // its first two bytes end RDRAM and the other two land at offsets 0 and 1.
    std::memset(f.rdram + 0x1FFFFFE, 0xEE, 2);
    std::memset(f.rdram, 0xEE, 2);
    f.call(0x294460);
    EXPECT_EQ(f.rdram[0x1FFFFFE], 1u);
    EXPECT_EQ(f.rdram[0x1FFFFFF], 0u);
    EXPECT_EQ(f.rdram[0], 0u);
    EXPECT_EQ(f.rdram[1], 0u);

    EXPECT_EQ(f.call(0x21FDD8), "patch:0x21fdd8");
    EXPECT_EQ(f.ctx.gpr[2].low, 0x10000u);
    EXPECT_EQ(f.ctx.pc, kCaller);

    // 0x2000C0 charges and stays where it is.
    EXPECT_EQ(f.call(0x2000C0), "patch:0x2000c0");
    // call() stored this address before the call, so an unchanged pc means the routine did not
    // return to ra.
    EXPECT_EQ(f.ctx.pc, 0x2000C0u);

    // The GS set-up routines end with the display mode.
    f.runtime->memory.gsPrivilegedRegisters()[PS2Memory::PMODE] = 0;
    // PMODE was zeroed just before, so the value read next was written by this call.
    EXPECT_EQ(f.call(0x2C33B8), "ps2_stubs::sceGsPutDispEnv");
    EXPECT_EQ(f.runtime->memory.gsPrivilegedRegisters()[PS2Memory::PMODE], kPmodeCircuit2);
    EXPECT_EQ(f.ctx.pc, kCaller);
}

TEST(SmallFixes, TheChainCallRunsToItsSentinelWithinItsBound)
{
    Fixture f;
    GuestHold hold(*f.runtime);
    static std::uint32_t s_calls = 0;
    static std::uint32_t s_finishAfter = 0;
    // Plays the routine that 0x29A508 drives. It goes back to ra on call number s_finishAfter and
    // otherwise stops at another pc, so the driver must call again.
    f.runtime->registerFunction(0x2A07C8, [](std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
        ++s_calls;
        if (s_calls == s_finishAfter)
            ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
        else
            ctx->pc = 0x2A0800; // a loop head to resume at
    });
    registerPatches(f.runtime.get(), {});

    struct Case {
        std::uint32_t finishAfter;
        std::uint32_t calls;
    };
    // With 3 the third call reaches the sentinel and the loop ends. With 0 the count, already 1 at
    // the first comparison, does not match, so the bound ends the loop.
    for (const Case& c : {Case{3, 3}, Case{0, kChainCallBound}}) {
        s_calls = 0;
        s_finishAfter = c.finishAfter;
        // Set again in each round, because the previous one left the sentinel in the low half of
        // ra.
        f.ctx.gpr[31].low = kCaller;
        f.ctx.gpr[31].high = 0x77;
        EXPECT_EQ(f.call(0x29A508), "patch:0x29a508");
        EXPECT_EQ(s_calls, c.calls);
        // pc is back at the caller although ra now holds the sentinel, so the replacement returns
        // by the ra it was entered with.
        EXPECT_EQ(f.ctx.pc, kCaller);
        EXPECT_EQ(f.ctx.gpr[31].low, kChainSentinel);
        EXPECT_EQ(f.ctx.gpr[31].high, 0x77u);
    }

    // Without the routine it only charges and returns.
    auto bare = quorel::kernel_kit::makeRuntime();
    // A second runtime is needed because the first already has 0x2A07C8 registered. Its set-up
    // repeats what Fixture does for the cost reading.
    bare->lazySwitches.hle = false;
    bindDistinctCosts(*bare);
    registerPatches(bare.get(), {});
    R5900Context ctx;
    ctx.gpr[31].low = kCaller;
    ctx.pc = 0x29A508;
    GuestHold bareHold(*bare);
    bare->gate3SetWaitContextV1(&ctx);
    const std::uint64_t before = bare->virtualCycles;
    bare->lookupFunction(0x29A508)(bare->memory.getRDRAM(), &ctx, bare.get());
    EXPECT_EQ(nameCharged(*bare, bare->virtualCycles - before), "patch:0x29a508");
    EXPECT_EQ(ctx.pc, kCaller);
    // With no routine to call, ra keeps the caller's address and the sentinel is not left in it.
    EXPECT_EQ(ctx.gpr[31].low, kCaller);
}

TEST(SmallFixes, APollThatGotNothingSkipsToTheNextDeadline)
{
    Fixture f;
    GuestHold hold(*f.runtime);
    static std::uint32_t s_result = 0;
    // Plays the poll: the result goes to v0, where zero means that it got nothing.
    f.runtime->registerFunction(0x298F28, [](std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
        ctx->gpr[2].low = s_result;
        ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
    });
    registerPatches(f.runtime.get(), {});
    jxo::guest_time::TemporalOwner& owner = f.runtime->gate3TemporalV1();

    // Cycles the skip charged: the call's cycles less the ones the poll itself moved the clock by.
    const auto skipped = [&](std::uint32_t ra, std::uint32_t result, std::uint32_t entryPc) {
        s_result = result;
        f.ctx.gpr[31].low = ra;
        f.runtime->gate3SetWaitContextV1(&f.ctx);
        f.runtime->gate3TemporalCheckpointV1(&f.ctx);
        // Taken before the call, since the skip itself moves the clock toward the deadline.
        const std::uint64_t room = owner.NextDeadline() - owner.now;
        f.ctx.pc = entryPc;
        const std::uint64_t before = f.runtime->virtualCycles;
        f.runtime->lookupFunction(0x298F28)(f.rdram, &f.ctx, f.runtime.get());
        // A skip goes up to the next deadline but no further than 4096 cycles: a room of 300 gives
        // 300, a room of 10000 gives 4096.
        return std::pair<std::uint64_t, std::uint64_t>{f.runtime->virtualCycles - before,
                                                       std::min<std::uint64_t>(room, 4096)};
    };
    {
        // The skip needs all three: this return address, a zero result and entry at 0x298F28. The
        // three calls after this block change one of them at a time.
        const auto [charged, expected] = skipped(0x298EE0, 0, 0x298F28);
        EXPECT_EQ(charged, expected);
        // Rules out a room of zero, with which the equality above would hold without any skip.
        EXPECT_GT(charged, 0u);
    }
    EXPECT_EQ(skipped(0x298EE0, 1, 0x298F28).first, 0u) << "the poll got something";
    EXPECT_EQ(skipped(0x298EF0, 0, 0x298F28).first, 0u) << "another caller";
    EXPECT_EQ(skipped(0x298EE0, 0, 0x298F2C).first, 0u) << "entered elsewhere";
    EXPECT_EQ(f.ctx.pc, 0x298EE0u);

    // Once the schedule stands at its terminal cut the skip charges nothing.
    owner.schedule.terminal = true;
    // The return address, result and entry pc are those of the call that did skip, so the terminal
    // flag accounts for the difference.
    const std::uint64_t atCut = f.runtime->virtualCycles;
    s_result = 0;
    f.ctx.gpr[31].low = 0x298EE0;
    f.ctx.pc = 0x298F28;
    f.runtime->lookupFunction(0x298F28)(f.rdram, &f.ctx, f.runtime.get());
    EXPECT_EQ(f.runtime->virtualCycles, atCut);
}

} // namespace
