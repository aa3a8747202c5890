// Guest functions run from the host: every way an invocation ends, its line, the stack lease and the
// cap on failure lines.
#include "runtime/syscalls/ps2_syscalls.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace quorel::kernel_kit;
using testing::HasSubstr;

namespace {

// No test registers anything at this address, so the runtime finds no function here whether it is
// the start of an invocation or the target of a jump.
constexpr std::uint32_t kUnregistered = 0x00300000;
constexpr std::uint32_t kToUnregistered = 0x00200700;
constexpr std::uint32_t kAnswerInStack = 0x00200800;

// Takes one dispatch and then fails on the next lookup. That makes it differ from starting at
// kUnregistered: here a step has run, and a failure line is expected.
void toUnregistered(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = kUnregistered; }

// Leaves its answer in its own stack frame and returns a pointer to it.
void answerInStack(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // Register 29 is the stack pointer the invocation set up. 0x10 below it still lies inside the
    // invocation's own stack block, which is what makes the answer depend on that block staying
    // allocated.
    const std::uint32_t frame = static_cast<std::uint32_t>(ctx->gpr[29].low) - 0x10;
    rdram[frame] = 0x5A;
    ctx->gpr[2].low = frame;
    // Continuing at ra is what ends the invocation as returned; the expected lines below show the
    // value it holds, 0xfff000.
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

// The test thread holds guest execution as context 1 for the whole test. `hold` keeps a reference
// to the runtime and is declared after it, so it is destroyed first; swapping the two members
// would make its destructor use a dead runtime.
class Invoke : public testing::Test {
protected:
    void SetUp() override
    {
        runtime = makeRuntime();
        registerKitFunctions(*runtime);
        runtime->registerFunction(kToUnregistered, &toUnregistered);
        runtime->registerFunction(kAnswerInStack, &answerInStack);
        rdram = runtime->memory.getRDRAM();
        hold = std::make_unique<GuestHold>(*runtime);
        // The record is one static object for the process, so counts from an earlier test would
        // otherwise show up here.
        lastKitCall() = KitCall{};
    }

    // `result` starts at a value kReturn does not produce with these arguments, so a test can tell
    // that a failed invocation left it unwritten.
    struct Outcome {
        bool returned = false;
        std::uint32_t result = 0xFFFFFFFF;
        RpcInvokeExitReason reason = kRpcInvokeReturned;
        std::string err;
    };

    // Captures standard error around this one call, so `err` holds just what the invocation
    // printed. The fixed arguments 1, 2, 3 make kReturn answer 6.
    Outcome invoke(std::uint32_t function, RpcInvokeStackLease* lease = nullptr)
    {
        Outcome o;
        testing::internal::CaptureStderr();
        o.returned = rpcInvokeFunction(rdram, &ctx, runtime.get(), function, 1, 2, 3, &o.result, lease, &o.reason);
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }

    bool blockInUse(std::uint32_t address)
    {
        // The heap's block list is read under its own mutex. The address must be the start of a
        // block; one inside it, such as the answer of kAnswerInStack, is not found.
        std::lock_guard<std::mutex> lock(runtime->heapMutex);
        return std::any_of(runtime->heapBlocks.begin(), runtime->heapBlocks.end(),
                           [&](const PS2Runtime::GuestHeapBlock& b) { return b.address == address && !b.free; });
    }

    std::unique_ptr<PS2Runtime> runtime;
    std::unique_ptr<GuestHold> hold;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;
};

TEST_F(Invoke, EachWayOutHasItsReasonAndLine)
{
    // If this value leaked through, kReturn would add it and answer 0x7D instead of 6.
    ctx.gpr[7].low = 0x77; // the RPC path passes 0 in a3
    struct Case {
        const char* what;
        std::uint32_t function;
        bool returned;
        RpcInvokeExitReason reason;
        std::string line; // "" for none
    };
    // A start address with no function prints nothing, while a jump to one does. kAlternateA
    // changes pc at each step, so it passes the same-pc check and runs to the step limit; after an
    // even number of steps, 32768, pc is back at 0x200500. kLoop stays on one pc and is stopped
    // much earlier.
    const Case cases[] = {
        {"returns at once", kReturn, true, kRpcInvokeReturned, ""},
        {"unknown function", kUnregistered, false, kRpcInvokeMissingFunction, ""},
        {"address 0", 0, false, kRpcInvokeMissingFunction, ""},
        {"jumps to 0", kJumpZero, false, kRpcInvokeNullPc,
         "[SyscallOverride:invoke-failed] func=0x200200 exitPc=0x0 ra=0xfff000 steps=1 reason=null-pc\n"},
        {"jumps nowhere", kToUnregistered, false, kRpcInvokeMissingFunction,
         "[SyscallOverride:invoke-failed] func=0x200700 exitPc=0x300000 ra=0xfff000 steps=1 "
         "reason=missing-function\n"},
        {"never returns", kAlternateA, false, kRpcInvokeStepLimit,
         "[SyscallOverride:invoke-failed] func=0x200500 exitPc=0x200500 ra=0xfff000 steps=32768 "
         "reason=step-limit\n"},
        {"loops on one pc", kLoop, false, kRpcInvokeSamePcLimit,
         "[SyscallOverride:invoke-failed] func=0x200100 exitPc=0x200100 ra=0xfff000 steps=8193 "
         "reason=same-pc-limit\n"},
    };
    for (const Case& c : cases) {
        lastKitCall() = KitCall{};
        const R5900Context before = ctx;
        const Outcome o = invoke(c.function);
        EXPECT_EQ(o.returned, c.returned) << c.what;
        EXPECT_EQ(o.reason, c.reason) << c.what;
        EXPECT_EQ(o.err, c.line) << c.what;
        EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0) << c.what; // the caller's context is never written
    }
    // The function that returned ran once with the three arguments and a3 = 0.
    lastKitCall() = KitCall{};
    const Outcome o = invoke(kReturn);
    EXPECT_EQ(o.result, 6u);
    EXPECT_EQ(lastKitCall().calls, 1);
    EXPECT_EQ(lastKitCall().args[3], 0u);
    lastKitCall() = KitCall{};
    invoke(kLoop);
    // The function's own count agrees with steps=8193 in the line above, so the dispatch that
    // reaches the limit is still run.
    EXPECT_EQ(lastKitCall().loopDispatches, 8193);
}

TEST_F(Invoke, WithoutAGuestStackNothingRuns)
{
    // A heap of 0x100 bytes cannot supply the stack block, whose size the lease test takes as
    // 0x4000. kReturn is registered, so the missing stack is the one thing that can fail.
    runtime->configureGuestHeap(0x100000, 0x100100);
    const Outcome o = invoke(kReturn);
    EXPECT_FALSE(o.returned);
    EXPECT_EQ(o.reason, kRpcInvokeNoStack);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(lastKitCall().calls, 0);
    EXPECT_EQ(o.result, 0xFFFFFFFFu);
}

TEST_F(Invoke, ALeaseKeepsAnAnswerThatLiesInTheStack)
{
    // Holds the guest pointer first and the block's address later, so that the block can still be
    // looked up after both leases are gone.
    std::uint32_t answer = 0;
    {
        RpcInvokeStackLease lease;
        const Outcome o = invoke(kAnswerInStack, &lease);
        ASSERT_TRUE(o.returned);
        answer = o.result;
        ASSERT_NE(lease.address(), 0u);
        EXPECT_GE(answer, lease.address());
        EXPECT_LT(answer, lease.address() + 0x4000);
        EXPECT_TRUE(blockInUse(lease.address()));
        EXPECT_EQ(rdram[answer], 0x5A);

        // Moving the lease moves the block; the moved-from lease frees nothing.
        RpcInvokeStackLease kept(std::move(lease));
        EXPECT_EQ(lease.address(), 0u);
        EXPECT_TRUE(blockInUse(kept.address()));
        answer = kept.address();
    }
    EXPECT_FALSE(blockInUse(answer));

    // An answer outside the stack leaves the lease empty and the block freed.
    RpcInvokeStackLease lease;
    // kReturn answers 6, which is no address in the stack block, so there is nothing for the lease
    // to keep.
    const Outcome o = invoke(kReturn, &lease);
    ASSERT_TRUE(o.returned);
    EXPECT_EQ(lease.address(), 0u);
}

TEST_F(Invoke, FailureLinesStopAfterSixtyFour)
{
    int printed = 0;
    std::string last;
    // One call more than the cap, so the last must be silent. Lines printed by other tests in this
    // process may already count towards it, hence a range for `printed` and not exactly 64.
    for (int i = 0; i < 65; ++i) {
        last = invoke(kJumpZero).err;
        printed += last.empty() ? 0 : 1;
    }
    EXPECT_LE(printed, 64);
    EXPECT_GE(printed, 1);
    EXPECT_EQ(last, "");
}

} // namespace
