// A GS routine reached through the SDK binding as translated code reaches it: charged, run, back at ra.
#include "game/patches.h"
#include "runtime/stubs/ps2_stubs.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quorel::kernel_kit;

namespace {

// Binds a guest address to a routine by name, then calls it through the runtime's function lookup,
// so the cost accounting and the return are exercised along with the register writes.
TEST(GsBinding, ABoundDisplayRoutineIsChargedRunsAndReturnsToRa)
{
    constexpr std::uint32_t kPutDispEnv = 0x002C33B8;
    constexpr std::uint32_t kRecord = 0x00090000;
    constexpr std::uint32_t kCaller = 0x00123450;
    auto runtime = makeRuntime();
    static const JxoStubBindRow rows[] = {{kPutDispEnv, "sceGsPutDispEnv"}};
    registerStubBindings(runtime.get(), rows);
    ASSERT_NE(findBoundStub(kPutDispEnv), nullptr);
    EXPECT_EQ(findBoundStub(kPutDispEnv)->routine, &ps2_stubs::sceGsPutDispEnv);

    GuestHold hold(*runtime);
    R5900Context ctx;
    runtime->lazySwitches.hle = false;
    runtime->gate3SetWaitContextV1(&ctx);
    // The cost is keyed by the qualified routine name, not by the guest address.
    runtime->boundWorkload->hleCosts["ps2_stubs::sceGsPutDispEnv"] = 1234;
    // The first word must arrive in PMODE and the third in DISPFB2, as checked at the end.
    const std::uint64_t env[5] = {0x8001, 3, 0x2A00, 0x1BF27F0000027Cull, 0x102030};
    std::memcpy(runtime->memory.getRDRAM() + kRecord, env, sizeof env);
    ctx.gpr[4].low = kRecord;
    ctx.gpr[31].low = kCaller;
    // A nonzero start value shows that the 0 below was written by the call.
    ctx.gpr[2].low = 77;
    ctx.pc = kPutDispEnv;
    // Taken just before the call so the difference is exactly the 1234 charged.
    const std::uint64_t before = runtime->virtualCycles;
    runtime->lookupFunction(kPutDispEnv)(runtime->memory.getRDRAM(), &ctx, runtime.get());
    EXPECT_EQ(runtime->virtualCycles, before + 1234);
    EXPECT_EQ(ctx.gpr[2].low, 0u);
    EXPECT_EQ(ctx.pc, kCaller);
    EXPECT_EQ(runtime->memory.gsPrivilegedRegisters()[PS2Memory::DISPFB2], 0x2A00u);
    EXPECT_EQ(runtime->memory.gsPrivilegedRegisters()[PS2Memory::PMODE], 0x8001u);
}

} // namespace
