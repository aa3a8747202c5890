// Translated code's memory access: the inline loads and stores, the runtime's load and store calls
// (scratchpad fast path, write tracing, the DMA-start diagnostic, memory faults as guest address
// errors), and the guest exception entry.
#include "runtime/machine/ps2_memory_fault.h"
#include "runtime/ps2_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class MemoryCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.memory.initialize(0x2000000));
        rdram = runtime.memory.getRDRAM();
        ctx.pc = 0x00200100;
        g_ps2PathWatchArmed = false;
        // The window the armed tests watch: the scratchpad's offsets and RDRAM up to 0x100100.
        ::setenv("JXO_PATH_WATCH", "0:100100", 1);
        testing::internal::CaptureStdout();
        g_jxoSprFastV1 = true;
    }
    void TearDown() override
    {
        traced += testing::internal::GetCapturedStdout();
        g_ps2PathWatchArmed = false;
        g_jxoSprFastV1 = true;
    }

    // What the path watch printed so far.
    std::string tracedSoFar()
    {
        traced += testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return traced;
    }

    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;
    std::string traced;
};

TEST_F(MemoryCalls, InlineAccessWrapsAtTheEndOfRdram)
{
    rdram[0x1FFFFFE] = 0x11, rdram[0x1FFFFFF] = 0x22, rdram[0] = 0x33, rdram[1] = 0x44;
    EXPECT_EQ(ps2Load32(rdram, &ctx, &runtime, 0x01FFFFFE), 0x44332211u);
    EXPECT_EQ(ps2Load32(rdram, &ctx, &runtime, 0x21FFFFFE), 0x44332211u); // mirror

    const Ps2U64x2 value = {0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
    ps2Store128(rdram, &ctx, &runtime, 0x81FFFFF8, value);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(rdram[0x1FFFFF8 + i], i);
        EXPECT_EQ(rdram[i], 8 + i);
    }
    const Ps2U64x2 back = ps2Load128(rdram, &ctx, &runtime, 0x01FFFFF8);
    EXPECT_EQ(back[0], value[0]);
    EXPECT_EQ(back[1], value[1]);

    // Inside RDRAM an access needs no alignment.
    ps2Store64(rdram, &ctx, &runtime, 0x00100003, 0x1122334455667788ull);
    EXPECT_EQ(ps2Load16(rdram, &ctx, &runtime, 0x00100003), 0x7788u);
    EXPECT_EQ(ps2Load8(rdram, &ctx, &runtime, 0xA010000A), 0x11u);

    // A special address goes to the runtime's call.
    ps2Store32(rdram, &ctx, &runtime, 0x70000010, 0xCAFEF00D);
    EXPECT_EQ(ps2Load32(rdram, &ctx, &runtime, 0x70000010), 0xCAFEF00Du);
    EXPECT_EQ(std::memcmp(runtime.memory.getScratchpad() + 0x10, "\x0D\xF0\xFE\xCA", 4), 0);
    EXPECT_EQ(tracedSoFar(), "") << "the watch is not armed";
}

TEST_F(MemoryCalls, ScratchpadAccessesAreTheSameWithAndWithoutTheFastPath)
{
    int hookReads = 0, hookWrites = 0;
    runtime.memory.mmioReadHook = [&](std::uint32_t, std::uint32_t, std::uint64_t&) { return ++hookReads, false; };
    runtime.memory.mmioWriteHook = [&](std::uint32_t, std::uint32_t, std::uint64_t) { return ++hookWrites, false; };
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast);
        g_jxoSprFastV1 = fast;
        hookReads = hookWrites = 0;
        std::memset(runtime.memory.getScratchpad(), 0, 0x100);
        runtime.Store8(rdram, &ctx, 0x70000001, 0xA1);
        runtime.Store16(rdram, &ctx, 0x70000002, 0xB2B3);
        runtime.Store32(rdram, &ctx, 0x70000004, 0xC4C5C6C7);
        runtime.Store64(rdram, &ctx, 0x70000008, 0xD8D9DADBDCDDDEDFull);
        runtime.Store128(rdram, &ctx, 0x70003FF0, Ps2U64x2{1, 2});
        EXPECT_EQ(runtime.Load8(rdram, &ctx, 0x70000001), 0xA1u);
        EXPECT_EQ(runtime.Load16(rdram, &ctx, 0x70000002), 0xB2B3u);
        EXPECT_EQ(runtime.Load32(rdram, &ctx, 0x70000000), 0xB2B3A100u);
        EXPECT_EQ(runtime.Load64(rdram, &ctx, 0x70000008), 0xD8D9DADBDCDDDEDFull);
        EXPECT_EQ(runtime.Load128(rdram, &ctx, 0x70003FF0)[1], 2u);
        EXPECT_EQ(runtime.Load32(rdram, &ctx, 0xF0000004), 0xC4C5C6C7u); // the other window, never fast
        // An unserved 128-bit access offers only its first lane to the hook.
        EXPECT_EQ(hookWrites, fast ? 0 : 5);
        EXPECT_EQ(hookReads, fast ? 1 : 6);
        EXPECT_EQ(ctx.cop0Cause, 0u);
    }
}

TEST_F(MemoryCalls, ArmedWriteTracingTracesAndStoresThroughGuestMemory)
{
    int hookWrites = 0;
    runtime.memory.mmioWriteHook = [&](std::uint32_t, std::uint32_t, std::uint64_t) { return ++hookWrites, false; };
    g_ps2PathWatchArmed = true;
    runtime.Store8(rdram, &ctx, 0x70000020, 0x5A);
    runtime.Store128(rdram, &ctx, 0x70000030, Ps2U64x2{0x1111, 0x2222});
    ps2Store16(rdram, &ctx, &runtime, 0x00100000, 0xBEEF); // the inline path traces too
    const std::string out = tracedSoFar();
    EXPECT_THAT(out, ::testing::HasSubstr("[watch:path-write] #1 op=WRITE8 addr=0x20 size=0x1 pc=0x200100 "));
    EXPECT_THAT(out, ::testing::HasSubstr(" vLo=0x5a buf="));
    EXPECT_THAT(out, ::testing::HasSubstr("[watch:path-write] #2 op=WRITE128 addr=0x30 size=0x10 "));
    EXPECT_THAT(out, ::testing::HasSubstr(" vLo=0x1111 vHi=0x2222 buf="));
    EXPECT_THAT(out, ::testing::HasSubstr("[watch:path-write] #3 op=WRITE16 addr=0x100000 size=0x2 "));
    EXPECT_EQ(hookWrites, 2); // RDRAM stores never reach guest memory's routines
    EXPECT_EQ(runtime.memory.getScratchpad()[0x20], 0x5A);
    EXPECT_EQ(rdram[0x100001], 0xBE);
}

TEST_F(MemoryCalls, MemoryFaultsBecomeGuestAddressErrors)
{
    struct Case {
        const char* what;
        std::function<std::uint64_t(PS2Runtime&, std::uint8_t*, R5900Context*)> access;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"unaligned scratchpad Load32", [](auto& rt, auto* m, auto* c) { return rt.Load32(m, c, 0x70000002); }, 4},
        {"unaligned Load64", [](auto& rt, auto* m, auto* c) { return rt.Load64(m, c, 0x70000004); }, 4},
        {"TLB miss Load8", [](auto& rt, auto* m, auto* c) { return rt.Load8(m, c, 0xC0000000); }, 4},
        {"unaligned Store16", [](auto& rt, auto* m, auto* c) { return rt.Store16(m, c, 0x70000011, 0xFFFF), 0ull; }, 5},
        {"unaligned Store128",
         [](auto& rt, auto* m, auto* c) {
             return rt.Store128(m, c, 0x70000018, Ps2U64x2{~0ull, ~0ull}), 0ull;
         },
         5},
        {"TLB miss Store32", [](auto& rt, auto* m, auto* c) { return rt.Store32(m, c, 0xD0000000, 1), 0ull; }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        R5900Context context;
        context.pc = 0x00200100;
        context.cop0Cause = 0x8000047C; // an older code and BD
        std::memset(runtime.memory.getScratchpad(), 0x77, 0x40);
        EXPECT_EQ(c.access(runtime, rdram, &context), 0u);
        EXPECT_EQ(context.cop0Cause, 0x00000400u | (c.code << 2));
        EXPECT_EQ(context.cop0Epc, 0x00200100u);
        EXPECT_EQ(context.cop0Status, 2u);
        EXPECT_EQ(context.pc, 0x80000080u);
        EXPECT_EQ(runtime.memory.getScratchpad()[0x11], 0x77); // nothing stored
        EXPECT_EQ(runtime.memory.getScratchpad()[0x18], 0x77);
    }

    // Without a register file there is nowhere to record the exception, so the fault reaches the caller.
    EXPECT_THROW(runtime.Load32(rdram, nullptr, 0x70000002), jxo::GuestMemoryFault);
}

TEST_F(MemoryCalls, OtherFailuresInsideAnAccessReachTheCaller)
{
    int which = 0;
    runtime.memory.mmioReadHook = [&](std::uint32_t, std::uint32_t, std::uint64_t&) -> bool {
        if (which == 0)
            throw jxo::guest_time::TemporalCut();
        if (which == 1)
            throw std::logic_error("protocol broken");
        throw std::runtime_error("bridge failed");
    };
    runtime.memory.mmioWriteHook = [&](std::uint32_t, std::uint32_t, std::uint64_t) -> bool {
        throw jxo::guest_time::ThreadExit();
    };
    EXPECT_THROW(runtime.Load32(rdram, &ctx, 0x10000000), jxo::guest_time::TemporalCut);
    which = 1;
    EXPECT_THROW(runtime.Load64(rdram, &ctx, 0x10000000), std::logic_error);
    which = 2;
    EXPECT_THROW(runtime.Load128(rdram, &ctx, 0x10000000), std::runtime_error);
    EXPECT_THROW(runtime.Store32(rdram, &ctx, 0x10000000, 1), jxo::guest_time::ThreadExit);
    EXPECT_EQ(ctx.pc, 0x00200100u);
    EXPECT_EQ(ctx.cop0Cause, 0u);
    EXPECT_EQ(ctx.cop0Status, 0u);

    // A hook that raises a memory fault itself is a guest address error like any other.
    runtime.memory.mmioReadHook = [](std::uint32_t, std::uint32_t, std::uint64_t&) -> bool {
        throw jxo::GuestMemoryFault("hooked fault");
    };
    EXPECT_EQ(runtime.Load32(rdram, &ctx, 0x10000000), 0u);
    EXPECT_EQ(ctx.cop0Cause, 4u << 2);
}

// The switch is read once per process, so each setting runs in a child of its own.
TEST(DmaKickDiagnostic, PrintsALineBeforeEachChannelStartAndNeverReadsTimers)
{
    const auto scenario = [](const char* value) {
        if (value)
            ::setenv("JXO_DMA_KICK_PC", value, 1);
        else
            ::unsetenv("JXO_DMA_KICK_PC");
        PS2Runtime runtime;
        if (!runtime.memory.initialize(0x2000000))
            std::exit(2);
        std::uint8_t* rdram = runtime.memory.getRDRAM();
        const std::uint32_t state = 3, mask = 0x40;
        std::memcpy(rdram + 0x346E84, &state, 4);
        std::memcpy(rdram + 0x346E80, &mask, 4);
        runtime.memory.mmioWriteHook = [](std::uint32_t address, std::uint32_t, std::uint64_t) {
            std::fprintf(stderr, "write %08x\n", address);
            return true;
        };
        runtime.memory.ioRegisters[0x10008010] = 0x00123400; // VIF0 MADR
        runtime.memory.ioRegisters[0x10008030] = 0x00ABCD00; // VIF0 TADR
        R5900Context ctx;
        ctx.pc = 0x00123450;
        ctx.gpr[31].low = 0xFFFFFFFF80001234ull;
        // Timer counters with bit 8 set: the words at +0x10 and +0x30 are timer registers, which
        // guest memory refuses to read outside the guest-time hooks.
        runtime.Store32(rdram, &ctx, 0x10000000, 0x100);
        runtime.Store32(rdram, &ctx, 0x10001000, 0x100);
        runtime.Store32(rdram, &ctx, 0x10008000, 0x185);
        runtime.Store32(rdram, &ctx, 0x1000A000, 0x101);
        runtime.Store32(rdram, &ctx, 0x1000A000, 0x001); // no STR
        runtime.Store32(rdram, &ctx, 0x1000B000, 0x100); // not a channel page
        std::exit(0);
    };
    const char* kick =
        "^write 10000000\nwrite 10001000\n"
        "\\[dma-kick\\] chcr=10008000 val=00000185 guest-pc=00123450 ra=80001234 state=3 mask=64 madr=00123400 "
        "tadr=00abcd00\nwrite 10008000\n"
        "\\[dma-kick\\] chcr=1000a000 val=00000101 guest-pc=00123450 ra=80001234 state=3 mask=64 madr=00000000 "
        "tadr=00000000\nwrite 1000a000\nwrite 1000a000\nwrite 1000b000\n$";
    const char* quiet =
        "^write 10000000\nwrite 10001000\nwrite 10008000\nwrite 1000a000\nwrite 1000a000\nwrite 1000b000\n$";
    EXPECT_EXIT(scenario("1"), ::testing::ExitedWithCode(0), kick);
    EXPECT_EXIT(scenario("00"), ::testing::ExitedWithCode(0), kick);
    EXPECT_EXIT(scenario("0"), ::testing::ExitedWithCode(0), quiet);
    EXPECT_EXIT(scenario(""), ::testing::ExitedWithCode(0), quiet);
    EXPECT_EXIT(scenario(nullptr), ::testing::ExitedWithCode(0), quiet);
}

TEST(GuestExceptions, SignalExceptionRecordsTheExceptionAndMovesToItsVector)
{
    struct Case {
        const char* what;
        PS2Exception kind;
        bool delaySlot;
        std::uint32_t status, cause;
        std::uint32_t epc, wantCause, wantStatus, wantPc;
    };
    const Case cases[] = {
        {"overflow in a delay slot, EXL already set", PS2Exception::Overflow, true, 0x70030C13, 0x8000047C, 0x00201000,
         0x80000430, 0x70030C13, 0x80000080},
        {"address error with BEV", PS2Exception::AddressErrorLoad, false, 0x00400000, 0x80000000, 0x00201004,
         0x00000010, 0x00400002, 0xBFC00200},
        {"TLB miss on load", PS2Exception::TlbLoad, false, 0, 0xFFFFFFFF, 0x00201004, 0x7FFFFF8B, 2, 0x80000000},
        {"TLB miss with BEV", PS2Exception::TlbLoad, true, 0x00400000, 0, 0x00201000, 0x80000008, 0x00400002,
         0xBFC00200},
        {"address error on store", PS2Exception::AddressErrorStore, false, 0x11, 0x300, 0x00201004, 0x314, 0x13,
         0x80000080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        R5900Context ctx;
        ctx.pc = 0x00201004;
        ctx.branchPc = 0x00201000;
        ctx.inDelaySlot = c.delaySlot ? 1 : 0;
        ctx.cop0Status = c.status;
        ctx.cop0Cause = c.cause;
        PS2Runtime::SignalException(&ctx, c.kind);
        EXPECT_EQ(ctx.cop0Epc, c.epc);
        EXPECT_EQ(ctx.cop0Cause, c.wantCause);
        EXPECT_EQ(ctx.cop0Status, c.wantStatus);
        EXPECT_EQ(ctx.pc, c.wantPc);
        EXPECT_EQ(ctx.inDelaySlot, 0);
    }
}

TEST(GuestExceptions, BreakIsABreakpointException)
{
    PS2Runtime runtime;
    R5900Context ctx;
    ctx.pc = 0x00300000;
    ctx.branchPc = 0x002FFFFC;
    ctx.inDelaySlot = 1;
    runtime.handleBreak(nullptr, &ctx);
    EXPECT_EQ(ctx.cop0Cause, 0x80000024u);
    EXPECT_EQ(ctx.cop0Epc, 0x002FFFFCu);
    EXPECT_EQ(ctx.cop0Status, 2u);
    EXPECT_EQ(ctx.pc, 0x80000080u);
    EXPECT_EQ(ctx.inDelaySlot, 0);
}

// What a system call raised; "" when it returned.
std::string raisedBy(PS2Runtime& runtime, R5900Context& ctx, std::uint32_t code)
{
    try {
        runtime.handleSyscall(nullptr, &ctx, code);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(SystemCalls, TheNumberSelectsTheBoundCostWhichIsChargedBeforeTheKernelRuns)
{
    PS2Runtime runtime;
    R5900Context ctx;
    ctx.gpr[3].low = 0x3C;
    // No guest time is bound here, so a non-zero charge is refused after the cost is found; a zero
    // cost reaches the kernel services, whose unknown-syscall reporter answers 0 and returns.
    const std::string unboundProfile = "Gate3 HLE cost profile unbound";
    const std::string noKernel = "";

    EXPECT_EQ(raisedBy(runtime, ctx, 0), "Gate3 HLE workload unbound"); // no workload: charged by name
    runtime.boundWorkload.emplace();
    auto& costs = runtime.boundWorkload->hleCosts;
    costs = {{"syscall:60", 5}, {"syscall:7", 0}, {"syscall:600", 0}, {"syscall:601", 9}};

    EXPECT_EQ(raisedBy(runtime, ctx, 0), unboundProfile); // v1 = 0x3C is system call 60
    EXPECT_EQ(runtime.syscallCostCache[60], &costs.at("syscall:60"));
    EXPECT_EQ(raisedBy(runtime, ctx, 7), noKernel); // the code wins over v1
    EXPECT_EQ(runtime.syscallCostCache[7], &costs.at("syscall:7"));
    costs.at("syscall:60") = 0; // the cache refers to the map's entry
    EXPECT_EQ(raisedBy(runtime, ctx, 0), noKernel);

    ctx.gpr[3].low = 0xFFFFFFFF0000003Dull; // only the low word counts: 61, which has no cost
    EXPECT_EQ(raisedBy(runtime, ctx, 0), "Gate3 HLE cost unbound: syscall:61");
    EXPECT_EQ(runtime.syscallCostCache[61], nullptr);

    // From 512 on the cost is looked up by name on every call.
    EXPECT_EQ(raisedBy(runtime, ctx, 600), noKernel);
    EXPECT_EQ(raisedBy(runtime, ctx, 601), unboundProfile);
    EXPECT_EQ(raisedBy(runtime, ctx, 602), "Gate3 HLE cost unbound: syscall:602");
    EXPECT_EQ(runtime.virtualCycles, 0u);
}

TEST(SystemCalls, ASystemCallInADelaySlotIsRefusedBeforeAnything)
{
    PS2Runtime runtime;
    runtime.boundWorkload.emplace();
    R5900Context ctx;
    ctx.inDelaySlot = 1;
    ctx.gpr[3].low = 60;
    try {
        runtime.handleSyscall(nullptr, &ctx, 0);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic basic block "
                     "model and is structurally unsupported by the emulator.");
    }
    // The cost would be unbound, so reaching the lookup would have raised a logic error instead.
    EXPECT_EQ(runtime.syscallCostCache[60], nullptr);
    EXPECT_EQ(ctx.inDelaySlot, 1);
}

} // namespace
