#include "runtime/ps2_temporal_hooks.h"

#include "runtime/ps2_runtime.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "guest_time_expect.h"

using jxo::guest_time::EeTimers;
using jxo::guest_time::TemporalOwner;
using ps2_temporal_hooks::Target;

namespace {

class TemporalHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.memory.initialize(0x2000000));
        runtime.temporalOwner = std::make_unique<TemporalOwner>(jxo::guest_time::TemporalProfile{});
        runtime.gate3InstallRegisterHooksV1();
    }

    TemporalOwner& owner() { return *runtime.temporalOwner; }
    EeTimers::Timer& timer(std::size_t n) { return owner().timers.timers[n]; }

    PS2Runtime runtime;
    PS2Memory& memory = runtime.memory;
};

TEST_F(TemporalHooks, AddressesDecodeAsGuestMemoryRoutesThem)
{
    const struct {
        std::uint32_t address;
        bool scratchpad;
        Target target;
        std::uint32_t timer;
        std::uint32_t reg;
    } cases[] = {
        {0x10000000, false, Target::Timer, 0, 0},
        {0xB0000010, false, Target::Timer, 0, 1}, // uncached kernel segment
        {0x90000823, false, Target::Timer, 1, 2}, // a byte lane of T1 COMP
        {0x10000830, false, Target::Timer, 1, 3},
        {0x10001830, false, Target::None, 0, 0}, // T3 has no HOLD
        {0x10001030, false, Target::None, 0, 0}, // nor has T2
        {0x10000004, false, Target::None, 0, 0}, // outside the register's first word
        {0x10000040, false, Target::None, 0, 0},
        {0x1000F000, false, Target::IntcStat, 0, 0},
        {0xB000F012, false, Target::IntcMask, 0, 0},
        {0x12001000, false, Target::Csr, 0, 0},
        {0x12001006, false, Target::Csr, 0, 0},
        {0x12000010, false, Target::Smode1, 0, 0},
        {0x12000014, false, Target::None, 0, 0},
        {0x12001080, false, Target::Siglblid, 0, 0},
        // What clearing the top three bits would wrongly take for registers.
        {0xF0000000, true, Target::None, 0, 0},  // scratchpad window
        {0x70000010, true, Target::None, 0, 0},  // scratchpad
        {0x30000000, false, Target::None, 0, 0}, // RDRAM mirror
        {0x3000F000, false, Target::None, 0, 0},
        {0xB2001000, false, Target::None, 0, 0}, // guest memory reaches the GS block only directly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const ps2_temporal_hooks::Decoded d = ps2_temporal_hooks::decode(memory, c.address);
        EXPECT_EQ(d.scratchpad, c.scratchpad);
        EXPECT_EQ(d.target, c.target);
        if (c.target == Target::Timer) {
            EXPECT_EQ(d.timer, c.timer);
            EXPECT_EQ(d.reg, c.reg);
        }
    }
}

TEST_F(TemporalHooks, MirrorsAndScratchpadWindowsAreNotRegisters)
{
    timer(0).mode = EeTimers::kModeCue;
    owner().intcStat = 0x55;
    runtime.virtualCycles = 4'000;

    std::memcpy(memory.getScratchpad(), "\x11\x22\x33\x44", 4);
    EXPECT_EQ(memory.read32(0xF0000000), 0x44332211u);
    std::memcpy(memory.getRDRAM() + 0xF000, "\x66\x00\x00\x00", 4);
    EXPECT_EQ(memory.read32(0x3000F000), 0x66u);
    EXPECT_EQ(memory.read32(0x30000000), 0u);
    memory.write32(0x30000000, 0xABCD);
    EXPECT_EQ(memory.getRDRAM()[0], 0xCD);
    EXPECT_EQ(timer(0).count, 2'000u); // time moved, but the mirror write did not reach COUNT
    EXPECT_EQ(memory.read32(0xB2001000), 0u);

    // The real registers through a kernel segment.
    EXPECT_EQ(memory.read32(0xB0000000), 2'000u); // bus clock: one tick per two cycles
    EXPECT_EQ(memory.read32(0xB000F000), 0x55u);
}

TEST_F(TemporalHooks, TimerReadsAreServedAtTheCurrentCycle)
{
    timer(0).mode = EeTimers::kModeCue;
    timer(1).hold = 0x1234;
    timer(2).hold = 0x4321;
    runtime.virtualCycles = 1'000;
    EXPECT_EQ(memory.read32(0x10000000), 500u);
    EXPECT_EQ(owner().now, 1'000u); // the read brought time up to the counter
    EXPECT_EQ(memory.read16(0x10000000), 500u);
    EXPECT_EQ(memory.read8(0x10000001), 500u >> 8);
    EXPECT_EQ(memory.read32(0x10000010), EeTimers::kModeCue);
    EXPECT_EQ(memory.read32(0x10000830), 0x1234u);

    // Not served: the word after COUNT reaches the register file, which stores plainly; T2 HOLD
    // reaches it too, where a timer register is a protocol error.
    memory.ioRegisters[0x10000004] = 0x77;
    EXPECT_EQ(memory.read32(0x10000004), 0x77u);
    EXPECT_THROW_MESSAGE(memory.read32(0x10001030), std::logic_error, "EE timer read escaped Gate-3 MMIO hook");
}

TEST_F(TemporalHooks, TimerWritesMergeByteLanesAndClearFlags)
{
    timer(0).comp = 0x00AB;
    memory.write8(0x10000021, 0x01);
    EXPECT_EQ(timer(0).comp, 0x01ABu);
    memory.write8(0x10000020, 0xCD);
    EXPECT_EQ(timer(0).comp, 0x01CDu);
    memory.write16(0x10000830, 0xBEEF);
    EXPECT_EQ(timer(1).hold, 0xBEEFu);
    memory.write32(0x10000800, 0x12345);
    EXPECT_EQ(timer(1).count, 0x2345u);

    timer(2).mode = EeTimers::kModeEquf | EeTimers::kModeOvff | 0x0001;
    memory.write32(0x10001010, 0xF0C0 | 0x0C00 | 0x0082);
    EXPECT_EQ(timer(2).mode, 0x00C2u);
    timer(2).mode = EeTimers::kModeEquf | EeTimers::kModeOvff;
    memory.write32(0x10001010, 0x0400); // clears EQUF, keeps OVFF
    EXPECT_EQ(timer(2).mode, EeTimers::kModeOvff);
}

TEST_F(TemporalHooks, TimerWriteRaisesItsInterruptInIntc)
{
    // COUNT written equal to an enabled compare raises T3's interrupt at once.
    timer(3).mode = EeTimers::kModeCue | EeTimers::kModeCmpe;
    timer(3).comp = 0x40;
    memory.write32(0x10001800, 0x3F);
    runtime.virtualCycles = 2 * 2; // two bus ticks
    EXPECT_EQ(memory.read32(0x10001800), 0x41u);
    EXPECT_EQ(owner().intcStat & (1u << 12), 1u << 12);
}

TEST_F(TemporalHooks, IntcStatusClearsAndMaskToggles)
{
    owner().intcStat = 0x0000060C;
    memory.write32(0x1000F000, 0x00000404);
    EXPECT_EQ(owner().intcStat, 0x00000208u);
    memory.write8(0x1000F001, 0x02); // byte lane 1: clears bit 9
    EXPECT_EQ(owner().intcStat, 0x00000008u);

    owner().intcMask = 0x0004;
    memory.write32(0x1000F010, 0x200);
    EXPECT_EQ(owner().intcMask, 0x0204u);
    memory.write32(0x1000F010, 0x200);
    EXPECT_EQ(owner().intcMask, 0x0004u);
    memory.write32(0x1000F010, 0xFFFF0000); // only the low 16 bits toggle
    EXPECT_EQ(owner().intcMask, 0x0004u);
    memory.write16(0x1000F012, 0x0001); // the upper half lies beyond the mask
    EXPECT_EQ(owner().intcMask, 0x0004u);
    EXPECT_EQ(memory.read8(0x1000F010), 0x04u);
}

TEST_F(TemporalHooks, CsrVsyncAndResetWritesDriveTheSchedule)
{
    std::uint64_t* regs = memory.gsPrivilegedRegisters();
    runtime.virtualCycles = 70'000;
    runtime.gate3HardwareV1();
    ASSERT_TRUE(owner().schedule.vsyncPending);

    memory.write32(0x12001000, 0x10008);
    EXPECT_FALSE(owner().schedule.vsyncPending);
    EXPECT_EQ(regs[PS2Memory::CSR] & 0x10000, 0x10000u); // guest memory still stored the write

    regs[PS2Memory::SMODE1] = 1u << 17; // the hook's own hardware step suppresses output first
    regs[PS2Memory::SMODE2] = 3;
    regs[PS2Memory::SYNCV] = 0x77;
    regs[PS2Memory::IMR] = 0xFF00;
    memory.write64(0x12001000, 0x200);
    EXPECT_EQ(regs[PS2Memory::SMODE1], 0u);
    EXPECT_EQ(regs[PS2Memory::SMODE2], 0u);
    EXPECT_EQ(regs[PS2Memory::SYNCV], 0u);
    EXPECT_EQ(regs[PS2Memory::IMR], 0x7F00u);
    EXPECT_FALSE(owner().schedule.suppressed); // the GS reset policy clears suppression
}

TEST_F(TemporalHooks, GsResetClearsIntcStatusOnlyWhenItsPolicySaysSo)
{
    // Bits 0 and 2 are set already, so the hook's own step at this cycle adds nothing.
    owner().intcStat = 0x20D;
    memory.write32(0x12001000, 0x200);
    EXPECT_EQ(owner().intcStat, 0x20Du); // the default policy keeps the status

    owner().schedule.policies[static_cast<std::size_t>(jxo::guest_time::Action::GsReset)].statusAction2 = 1;
    memory.write32(0x12001000, 0x200);
    EXPECT_EQ(owner().intcStat, 0u);
}

TEST_F(TemporalHooks, WritesInsideAStepAreRefusedAtTheCut)
{
    // An admission or the video-event sink writes inside a hardware step, whose nested step returns
    // at once; only the hook itself can refuse there.
    const struct {
        const char* name;
        bool cutArmed;
        std::uint32_t address;
        std::uint32_t value;
    } cases[] = {
        {"VSINT, cut armed", true, 0x12001000, 0x8},       {"VSINT, terminal", false, 0x12001000, 0x8},
        {"SMODE1, cut armed", true, 0x12000010, 1u << 17}, {"SMODE1, terminal", false, 0x12000010, 1u << 17},
        {"RESET, cut armed", true, 0x12001000, 0x200},
    };
    std::uint64_t* regs = memory.gsPrivilegedRegisters();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner().schedule.cutArmed = c.cutArmed;
        owner().schedule.terminal = !c.cutArmed;
        owner().schedule.vsyncPending = true;
        owner().schedule.suppressed = false;
        regs[PS2Memory::SYNCV] = 0x77;
        runtime.inHardwareStep = true;
        EXPECT_THROW_MESSAGE(memory.write32(c.address, c.value), std::logic_error,
                             "video schedule already at terminal cut");
        runtime.inHardwareStep = false;
        EXPECT_TRUE(owner().schedule.vsyncPending);
        EXPECT_FALSE(owner().schedule.suppressed);
        EXPECT_EQ(regs[PS2Memory::SYNCV], 0x77u);
    }
}

TEST_F(TemporalHooks, CsrReadsPublishTheSchedule)
{
    std::uint64_t* regs = memory.gsPrivilegedRegisters();
    regs[PS2Memory::CSR] = 0xAB00000000000000ull;
    runtime.virtualCycles = 70'000;
    const std::uint64_t csr = memory.read64(0x12001000);
    EXPECT_EQ((csr >> 3) & 1, 1u);
    EXPECT_EQ((csr >> 13) & 1, owner().schedule.field ? 1u : 0u);
    EXPECT_EQ(csr >> 56, 0xABu);
    EXPECT_EQ(memory.read32(0x12001004), 0xAB000000u);
}

TEST_F(TemporalHooks, Smode1WritesSetSuppression)
{
    memory.write32(0x12000010, 1u << 17);
    EXPECT_TRUE(owner().schedule.suppressed);
    EXPECT_EQ(memory.gsPrivilegedRegisters()[PS2Memory::SMODE1], 1u << 17);
    memory.write32(0x12000010, 0);
    EXPECT_FALSE(owner().schedule.suppressed);
}

TEST_F(TemporalHooks, CutAndUnboundFailures)
{
    owner().schedule.cutArmed = true;
    EXPECT_THROW_MESSAGE(memory.write32(0x12001000, 0x8), std::logic_error, "video schedule already at terminal cut");
    EXPECT_THROW_MESSAGE(memory.write32(0x12000010, 0), std::logic_error, "video schedule already at terminal cut");

    PS2Runtime unbound;
    ASSERT_TRUE(unbound.memory.initialize(0x2000000));
    unbound.gate3InstallRegisterHooksV1();
    EXPECT_THROW_MESSAGE(unbound.memory.read32(0x10000000), std::logic_error, "Gate3 temporal profile unbound");
    EXPECT_THROW_MESSAGE(unbound.memory.write32(0x1000F010, 1), std::logic_error, "Gate3 temporal profile unbound");
    EXPECT_NO_THROW(unbound.memory.read32(0x70000000)); // the scratchpad never reaches the hooks' checks
}

} // namespace
