// The IPU routines: the register and FIFO sequence of initialisation as guest memory's I/O hooks see
// it, the title's optional set-up routine inside guest execution, and a table read that fails.
#include "tests/runtime/stubs/gs_sdk_kit.h"

#include "runtime/ps2_scheduler.h"

#include <stdexcept>
#include <tuple>
#include <vector>

using namespace quorel::gs_sdk_kit;
namespace stubs = ps2_stubs;

namespace {

constexpr std::uint32_t kCmd = 0x10002000, kCtrl = 0x10002010, kFifo = 0x10007010;

struct Access {
    std::uint32_t address, width;
    std::uint64_t value;
    bool operator==(const Access& o) const
    {
        return std::tie(address, width, value) == std::tie(o.address, o.width, o.value);
    }
};
std::ostream& operator<<(std::ostream& out, const Access& a)
{
    return out << std::hex << "{0x" << a.address << ", " << std::dec << a.width << ", 0x" << std::hex << a.value << "}";
}

class Ipu : public SdkRoutines {
protected:
    void SetUp() override
    {
        SdkRoutines::SetUp();
        // Distinct table quadwords at 0x1721E0..0x17224F.
        for (std::uint32_t q = 0; q < 7; ++q)
            for (std::uint32_t b = 0; b < 16; ++b)
                rdram[0x1721E0 + 16 * q + b] = static_cast<std::uint8_t>(0x10 * (q + 1) + b);
        PS2Memory::MmioWriteHook next = runtime->memory.mmioWriteHook;
        // The hook serves the I/O registers itself, so each access shows once, as the routine made it.
        runtime->memory.mmioWriteHook = [this, next](std::uint32_t address, std::uint32_t width, std::uint64_t value) {
            if ((address >> 16) == 0x1000) {
                writes.push_back({address, width, value});
                return true;
            }
            return next ? next(address, width, value) : false;
        };
    }
    std::uint64_t lane(std::uint32_t address) { return word64(address); }
    void expectFifo(std::vector<Access>& out, std::uint32_t source)
    {
        out.push_back({kFifo, 8, source ? lane(source) : 0});
        out.push_back({kFifo + 8, 8, source ? lane(source + 8) : 0});
    }
    std::vector<Access> expectedSequence(std::uint32_t failing = 0)
    {
        std::vector<Access> out = {{kCtrl, 4, 0x40000000}, {kCmd, 4, 0}};
        for (std::uint32_t source :
             {0x1721E0u, 0x1721F0u, 0x172200u, 0x172210u, 0x172220u, 0x172220u, 0x172220u, 0x172220u})
            expectFifo(out, source == failing ? 0 : source);
        out.push_back({kCmd, 4, 0x50000000});
        out.push_back({kCmd, 4, 0x58000000});
        expectFifo(out, 0x172230);
        expectFifo(out, 0x172240);
        for (std::uint64_t v : {0x60000000ull, 0x90000000ull})
            out.push_back({kCmd, 4, v});
        out.push_back({kCtrl, 4, 0x40000000});
        out.push_back({kCmd, 4, 0});
        return out;
    }

    std::vector<Access> writes;
};

struct SetupSeen {
    int calls = 0;
    std::uint64_t a0low = 0, a0high = 0;
    std::uint32_t depth = 0;
    bool fail = false;
};
SetupSeen g_setup;

void titleSetup(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    ++g_setup.calls;
    g_setup.a0low = ctx->gpr[4].low;
    g_setup.a0high = ctx->gpr[4].high;
    g_setup.depth = runtime->guestExecutionDepth();
    if (g_setup.fail)
        throw std::runtime_error("setup failed");
}

TEST_F(Ipu, InitWithoutASetupRoutineWritesOnlyTheRegisterSequence)
{
    ASSERT_FALSE(runtime->hasFunction(0x126428));
    EXPECT_EQ(call(stubs::sceIpuInit, {}), 0);
    EXPECT_EQ(writes, expectedSequence());
    // The four quadwords before the matrix commands are all the one at 0x172220.
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(writes[2 + 2 * i].value, lane(0x172220)) << i;
}

TEST_F(Ipu, TheTitlesSetupRoutineRunsFirstInsideGuestExecution)
{
    g_setup = {};
    runtime->registerFunction(0x126428, titleSetup);
    // A live scheduler context for this thread, as a guest thread has when it calls the routine.
    const std::int32_t previousContext = jxo::guest_time::context_id;
    jxo::guest_time::context_id = 1;
    bool live = false;
    {
        std::lock_guard<std::mutex> lock(runtime->scheduler.mutex);
        const auto found = runtime->scheduler.contexts.find(1);
        live = found != runtime->scheduler.contexts.end() && found->second.live;
    }
    if (!live)
        runtime->scheduler.start(1, 0);
    ctx.gpr[4].high = 0x77;
    ASSERT_EQ(runtime->guestExecutionDepth(), 0u);
    EXPECT_EQ(call(stubs::sceIpuInit, {}), 0);
    EXPECT_EQ(g_setup.calls, 1);
    EXPECT_EQ(g_setup.a0low, 1u);
    EXPECT_EQ(g_setup.a0high, 0u);
    EXPECT_GE(g_setup.depth, 1u);
    EXPECT_EQ(runtime->guestExecutionDepth(), 0u);
    EXPECT_EQ(writes, expectedSequence());

    // A routine that throws leaves guest execution and the exception reaches the caller.
    g_setup = {};
    g_setup.fail = true;
    writes.clear();
    EXPECT_THROW(call(stubs::sceIpuInit, {}), std::runtime_error);
    EXPECT_EQ(runtime->guestExecutionDepth(), 0u);
    EXPECT_TRUE(writes.empty());
    jxo::guest_time::context_id = previousContext;
}

TEST_F(Ipu, AFailingTableReadRaisesAnAddressErrorAndPushesZero)
{
    PS2Memory::MmioReadHook next = runtime->memory.mmioReadHook;
    runtime->memory.mmioReadHook = [next](std::uint32_t address, std::uint32_t width, std::uint64_t& value) {
        if (address == 0x172200)
            throw std::runtime_error("unreadable table");
        return next ? next(address, width, value) : false;
    };
    ctx.cop0Cause = 0;
    EXPECT_EQ(call(stubs::sceIpuInit, {}), 0);
    EXPECT_EQ((ctx.cop0Cause >> 2) & 0x1Fu, 4u);
    EXPECT_EQ(writes, expectedSequence(0x172200));
}

TEST_F(Ipu, TheOtherRoutinesOnlyReportSuccess)
{
    int reads = 0;
    PS2Memory::MmioReadHook next = runtime->memory.mmioReadHook;
    runtime->memory.mmioReadHook = [&reads, next](std::uint32_t address, std::uint32_t width, std::uint64_t& value) {
        ++reads;
        return next ? next(address, width, value) : false;
    };
    for (Routine routine : {stubs::sceIpuSync, stubs::sceIpuRestartDMA, stubs::sceIpuStopDMA})
        EXPECT_EQ(call(routine, {0x10002000, 1}), 0);
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(writes.empty());
    runtime->memory.mmioReadHook = next;
}

} // namespace
