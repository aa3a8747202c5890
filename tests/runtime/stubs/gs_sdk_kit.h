// A runtime for the SDK's GS and DMA routines: guest memory, a temporal owner and the scripted bridge
// driver, active or not.
#pragma once

#include "runtime/ps2_runtime.h"
#include "runtime/time/ps2_temporal_owner.h"
#include "runtime/stubs/ps2_stubs.h"
#include "tests/runtime/fake_gs_backend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace quorel::gs_sdk_kit {

using Routine = void (*)(std::uint8_t*, R5900Context*, PS2Runtime*);

// SetUp builds a fresh runtime for each test, and call() passes arguments the way guest code does:
// registers first, then stack words. The context persists between calls within a test, so
// registers that call() does not set keep their last values.
class SdkRoutines : public ::testing::Test {
protected:
    virtual bool bridgeActive() const { return false; }

    void SetUp() override
    {
        quorel::testing::resetFakeBridgeDriver();
        // The driver is reset first and told its state before syncCoreSubsystems runs; the
        // assertion below then confirms that the runtime took it up.
        driver().activeAfterInitialize = bridgeActive();
        runtime.emplace();
        // 32 MiB of guest memory, which the stack at 0x01F00000 and the tests' addresses must stay
        // within.
        ASSERT_TRUE(runtime->memory.initialize(0x2000000));
        rdram = runtime->memory.getRDRAM();
        runtime->temporalOwner = std::make_unique<jxo::guest_time::TemporalOwner>(jxo::guest_time::TemporalProfile{});
        ::testing::internal::CaptureStderr();
        const bool synced = runtime->syncCoreSubsystems();
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(synced);
        ASSERT_EQ(runtime->activeGsBackend(), bridgeActive());
        // The display mode of a cold boot: NTSC interlaced, as the video schedule requires.
        regs()[PS2Memory::SMODE1] = 0x740814504ull;
        regs()[PS2Memory::SMODE2] = 3;
        regs()[PS2Memory::SYNCV] = 0xC7800601A01801ull;
        ctx.gpr[29].low = 0x01F00000;
        // The return address that tests compare with pc after a routine.
        ctx.gpr[31].low = 0x00123450;
    }

    // a0, a1, ... then t0.. ; the stack words from sp + 16.
    std::int64_t call(Routine routine, std::initializer_list<std::uint32_t> args,
                      std::initializer_list<std::uint32_t> stack = {})
    {
        // Clears all eight argument registers so that omitted arguments read as 0, not as
        // leftovers. At most eight may be passed.
        for (int k = 4; k < 12; ++k)
            ctx.gpr[k].low = 0;
        int k = 4;
        for (std::uint32_t a : args)
            ctx.gpr[k++].low = a;
        std::uint32_t offset = 16;
        // Clears the first four stack words for the same reason; a fifth or later word left out
        // would keep its old content.
        std::memset(rdram + 0x1F00010, 0, 16);
        for (std::uint32_t w : stack) {
            std::memcpy(rdram + 0x1F00000 + offset, &w, 4);
            offset += 4;
        }
        // A marker in v0, so a routine that sets no result is not mistaken for one returning 0.
        ctx.gpr[2].low = 0xDEADBEEFull;
        routine(rdram, &ctx, &*runtime);
        return static_cast<std::int64_t>(ctx.gpr[2].low);
    }

    std::uint64_t word64(std::uint32_t address)
    {
        std::uint64_t v;
        // Copying works at any alignment, which a pointer cast would not guarantee.
        std::memcpy(&v, rdram + address, 8);
        return v;
    }
    void setWord64(std::uint32_t address, std::uint64_t v) { std::memcpy(rdram + address, &v, 8); }
    std::uint64_t* regs() { return runtime->memory.gsPrivilegedRegisters(); }
    quorel::testing::FakeBridgeDriver& driver() { return quorel::testing::fakeBridgeDriver(); }

    // Empty until SetUp constructs it, so the driver can be prepared beforehand.
    std::optional<PS2Runtime> runtime;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx;
};

class SdkRoutinesWithBridge : public SdkRoutines {
protected:
    bool bridgeActive() const override { return true; }
};

// The 64-bit words of a packet.
inline std::vector<std::uint64_t> words(const std::vector<std::uint8_t>& bytes)
{
    // Rounds down: 20 bytes give two words and the last four bytes are dropped.
    std::vector<std::uint64_t> out(bytes.size() / 8);
    std::memcpy(out.data(), bytes.data(), out.size() * 8);
    return out;
}

} // namespace quorel::gs_sdk_kit
