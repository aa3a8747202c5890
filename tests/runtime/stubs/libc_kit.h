// A runtime with guest memory for the C-library routines, and calls of host routines with register
// arguments as translated code makes them.
#pragma once

#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_stubs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace quorel::libc_kit {

using Routine = void (*)(std::uint8_t*, R5900Context*, PS2Runtime*);

class GuestLibC : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.memory.initialize(0x2000000));
        rdram = runtime.memory.getRDRAM();
        scratchpad = runtime.memory.getScratchpad();
        ASSERT_EQ(ps2ScratchpadHostPtrStorage(), scratchpad);
        ctx.gpr[29].low = 0x01F00000; // sp
        ctx.gpr[31].low = 0x00123450; // ra
        ctx.pc = 0x00200000;
    }

    // Calls a routine with a0, a1, ... set (low 32 bits, as the guest passes pointers); v0's low 64
    // bits as a signed value.
    std::int64_t call(Routine routine, std::initializer_list<std::uint32_t> args)
    {
        int k = 4;
        for (std::uint32_t a : args)
            ctx.gpr[k++].low = a;
        ctx.gpr[2].low = 0xDEADBEEFCAFEF00Dull;
        ctx.gpr[2].high = 0x1234;
        routine(rdram, &ctx, &runtime);
        return static_cast<std::int64_t>(ctx.gpr[2].low);
    }

    std::uint8_t* host(std::uint32_t address) { return getMemPtr(rdram, address); }
    void put(std::uint32_t address, const std::string& bytes, bool terminate = true)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            *host(address + static_cast<std::uint32_t>(i)) = static_cast<std::uint8_t>(bytes[i]);
        if (terminate)
            *host(address + static_cast<std::uint32_t>(bytes.size())) = 0;
    }
    std::string text(std::uint32_t address) { return readPs2CStringBounded(rdram, &runtime, address, 4096); }

    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    std::uint8_t* scratchpad = nullptr;
    R5900Context ctx;
};

} // namespace quorel::libc_kit
