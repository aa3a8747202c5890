/*
 * These tests drive PS2Memory's register interface one hardware block at a time: DMA, IPU, SIF,
 * timers, VIF1 and the GS privileged registers. A value goes in through writeIORegister and is
 * then checked from several sides: what readIORegister returns, what the raw ioRegisters map
 * holds, and what a side record such as vif1Registers or the GS image holds. These views differ on
 * purpose, since a register may mask, clear or recompute bits on the way in or out. Counters for
 * DMA starts, VIF writes and GS writes show which accesses had an effect beyond storage.
 */
#include "runtime/machine/ps2_io_registers.h"
#include "runtime/machine/ps2_memory.h"

#include <cstdint>
#include <stdexcept>

#include <gtest/gtest.h>

#include "guest_time_expect.h"

using namespace ps2_io;

namespace {

// GoogleTest builds a new fixture object for each test, so the counters can be compared with
// absolute numbers such as 1u instead of differences.
class IoRegisters : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp skips the test body, so no test touches memory that was not
    // initialised.
    void SetUp() override { ASSERT_TRUE(memory.initialize(0x2000000)); }

    PS2Memory memory;
};

TEST_F(IoRegisters, ChannelControlReadsIdleAndStartsOnlyWhenEnabled)
{
    // Bit 8 (0x100) is the start bit, STR. The write counts one start, and the first read drops
    // the bit: 0x185 becomes 0x085. The map check below shows that the read also stored the
    // cleared value back.
    EXPECT_TRUE(memory.writeIORegister(0x10009000, 0x00000185));
    EXPECT_EQ(memory.dmaStartCount.load(), 1u); // D_CTRL never written
    EXPECT_EQ(memory.readIORegister(0x10009000), 0x00000085u);
    EXPECT_EQ(memory.readIORegister(0x10009000), 0x00000085u);
    EXPECT_EQ(memory.ioRegisters.at(0x10009000), 0x00000085u);

    // An explicit 0 turns the controller off, so 0x104 is stored with STR set but the start count
    // stays at 1.
    memory.writeIORegister(kDmaCtrl, 0);
    memory.writeIORegister(0x1000A000, 0x00000104);
    EXPECT_EQ(memory.dmaStartCount.load(), 1u);
    EXPECT_EQ(memory.ioRegisters.at(0x1000A000), 0x00000104u); // STR stays until the next read
    EXPECT_EQ(memory.readIORegister(0x1000A000), 0x00000004u);
    EXPECT_EQ(memory.readIORegister(kDmaCtrl), 0u);

    // With bit 0 of D_CTRL set again, the 0x100 written to the channel control counts as start 2.
    // The same 0x100 in the address register next to it starts nothing and keeps bit 8 when read.
    memory.writeIORegister(kDmaCtrl, 1);
    memory.writeIORegister(0x1000A000, 0x00000100);
    memory.writeIORegister(0x1000A010, 0x00000100); // MADR, not a channel control
    EXPECT_EQ(memory.dmaStartCount.load(), 2u);
    EXPECT_EQ(memory.readIORegister(0x1000A010), 0x00000100u);
}

TEST_F(IoRegisters, ControllerControlKeepsEveryBitItWasWritten)
{
    // D_CTRL has no start bit: bit 8 is the low bit of the release-cycle field, and writing it starts
    // no transfer.
    const std::uint64_t starts = memory.dmaStartCount.load();
    // All three values have bit 8 set. Each is read twice because a channel control would lose
    // that bit on its first read, and D_CTRL must not.
    for (const std::uint32_t value : {0x00000503u, 0x00000101u, 0x000007FFu}) {
        memory.writeIORegister(kDmaCtrl, value);
        EXPECT_EQ(memory.readIORegister(kDmaCtrl), value) << std::hex << value;
        EXPECT_EQ(memory.readIORegister(kDmaCtrl), value) << std::hex << value;
    }
    EXPECT_EQ(memory.dmaStartCount.load(), starts);
}

TEST_F(IoRegisters, OnlyAWriteOfTheControllerCanDisableChannels)
{
    // Reading D_CTRL stores its value back, but a controller never written still starts channels.
    EXPECT_EQ(memory.readIORegister(kDmaCtrl), 0u);
    memory.writeIORegister(0x10009000, 0x00000185);
    EXPECT_EQ(memory.dmaStartCount.load(), 1u);

    // Re-initialising forgets the write that disabled it.
    memory.writeIORegister(kDmaCtrl, 0);
    ASSERT_TRUE(memory.initialize(0x2000000));
    memory.writeIORegister(0x10009000, 0x00000185);
    EXPECT_EQ(memory.dmaStartCount.load(), 1u);
}

TEST_F(IoRegisters, IpuControlResetsAndNeverReadsBusy)
{
    // Non-zero values are planted first so that the later zeros can come from the reset alone. The
    // word at 0x10002008 reads 0 even right after 44 was written.
    memory.writeIORegister(kIpuCmd, 11);
    memory.writeIORegister(kIpuBp, 22);
    memory.writeIORegister(kIpuTop, 33);
    memory.writeIORegister(0x10002008, 44);
    EXPECT_EQ(memory.readIORegister(kIpuCmd), 11u);
    EXPECT_EQ(memory.readIORegister(0x10002008), 0u);

    // Bit 31 is the busy flag and is dropped, so 0x80000005 reads as 5. Bit 30, the reset bit, is
    // clear here.
    EXPECT_TRUE(memory.writeIORegister(kIpuCtrl, 0x80000005));
    EXPECT_EQ(memory.readIORegister(kIpuCtrl), 5u);
    EXPECT_EQ(memory.readIORegister(kIpuBp), 22u); // no reset without RST

    // Bits 31 and 30 together: the reset empties the command, BP and TOP registers, while the
    // control register itself still reads back bit 30.
    memory.writeIORegister(kIpuCtrl, 0xC0000000);
    EXPECT_EQ(memory.readIORegister(kIpuCmd), 0u);
    EXPECT_EQ(memory.readIORegister(kIpuBp), 0u);
    EXPECT_EQ(memory.readIORegister(kIpuTop), 0u);
    EXPECT_EQ(memory.readIORegister(kIpuCtrl), 0x40000000u);
}

TEST_F(IoRegisters, DmaStatusClearsStatusTogglesMaskAndSummarises)
{
    // A one written to a low status bit clears it, a one written to a mask bit (16 and up) flips
    // it, and bit 31 is set when a channel is both pending and unmasked. In the second row
    // 0x00020000 flips mask 1, giving 0x00030001; channel 0 is pending and unmasked, so the result
    // is 0x80030001. In the last row bits 16 to 25 flip to one, while bits 10 to 15 and 26 to 30
    // stay.
    const struct {
        std::uint32_t old;
        std::uint32_t written;
        std::uint32_t expected;
    } cases[] = {
        {0x00010001, 0x00000001, 0x00010000},
        {0x00010001, 0x00020000, 0x80030001}, // mask 1 on; channel 0 still pending and enabled
        {0x00020001, 0x00000000, 0x00020001}, // channel 0 pending but masked off: no summary
        {0x80010001, 0x00010000, 0x00000001}, // the summary is recomputed, not kept
        {0x7C00FC00, 0xFFFFFFFF, 0x7FFFFC00}, // reserved bits keep their value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // The old value goes straight into the map, because a normal write would be taken as clear
        // and toggle requests.
        memory.ioRegisters[kDmaStat] = c.old;
        EXPECT_TRUE(memory.writeIORegister(kDmaStat, c.written));
        EXPECT_EQ(memory.readIORegister(kDmaStat), c.expected);
    }
}

TEST_F(IoRegisters, SifConstantsAndPlainStorage)
{
    // The three values written differ from what comes back: the first and third registers answer
    // constants, and the second returns the written 2 with the top four bits set.
    memory.writeIORegister(0x1000F230, 1);
    memory.writeIORegister(0x1000F240, 2);
    memory.writeIORegister(0x1000F250, 3);
    EXPECT_EQ(memory.readIORegister(0x1000F230), 0x00060000u);
    EXPECT_EQ(memory.readIORegister(0x1000F240), 0xF0000002u);
    EXPECT_EQ(memory.readIORegister(0x1000F250), 0u);

    // `known` is the expected return value of writeIORegister. A false result does not mean the
    // value was dropped: the loop finds 0x1234 in the map for both kinds.
    const struct {
        std::uint32_t address;
        bool known;
    } stores[] = {
        {0x10006000, false},                                         // GIF FIFO
        {0x10003000, false},                                         // GIF registers
        {0x1000F000, false},                                         // INTC outside the hooks
        {0x10000004, true},                                          // timer block, no timer register
        {0x10000100, false}, {0x10000200, true}, {0x10003800, true}, // VIF0
    };
    for (const auto& s : stores) {
        SCOPED_TRACE(s.address);
        EXPECT_EQ(memory.writeIORegister(s.address, 0x1234), s.known);
        EXPECT_EQ(memory.ioRegisters.at(s.address), 0x1234u);
    }
    EXPECT_EQ(memory.readIORegister(0x10006000), 0x1234u);
    EXPECT_EQ(memory.readIORegister(0x10000004), 0x1234u);
    EXPECT_EQ(memory.readIORegister(0x10000200), 0u); // always reads 0
    EXPECT_EQ(memory.readIORegister(0x10007000), 0u);
    EXPECT_EQ(memory.ioRegisters.count(0x10007000), 0u); // a read creates no entry
    // Of all the writes in this test, just the one to 0x10003800 counts as a VIF write.
    EXPECT_EQ(memory.vifWriteCount.load(), 1u);
}

TEST_F(IoRegisters, TimerAccessesThatEscapedTheHooksAreErrors)
{
    // The registers are called directly here, so no hook takes the access first and both
    // directions must throw.
    for (const std::uint32_t address : {0x10000000u, 0x10000010u, 0x10000830u, 0x10001830u, 0x10001820u}) {
        SCOPED_TRACE(address);
        EXPECT_THROW_MESSAGE(memory.readIORegister(address), std::logic_error,
                             "EE timer read escaped Gate-3 MMIO hook");
        EXPECT_THROW_MESSAGE(memory.writeIORegister(address, 7), std::logic_error,
                             "EE timer write escaped Gate-3 MMIO hook");
        // The 7 is in the map although the write threw, so the store comes before the check.
        EXPECT_EQ(memory.ioRegisters.at(address), 7u);
    }
    EXPECT_FALSE(isTimerRegister(0x10000040));
    EXPECT_FALSE(isTimerRegister(0x10000008));
}

TEST_F(IoRegisters, Vif1RegistersFeedTheInterpreterRecord)
{
    int fences = 0;
    PS2Memory::OwnerStreamHooksV1 hooks;
    hooks.fence = [&] { ++fences; };
    memory.setOwnerStreamV1(hooks);

    // `value` is what the guest writes and `expected` is what the record keeps after cutting it to
    // the field's width: 0x1401 in a ten-bit field leaves 0x001, and 0x400 leaves 0. The map keeps
    // the full value.
    const struct {
        std::uint32_t offset;
        std::uint32_t value;
        VifRegister field;
        std::uint32_t expected;
    } table[] = {
        {0x40, 0x12345678, kVifCycle, 0x5678},
        {0x50, 0xFF, kVifMode, 3},
        {0x60, 0x1FF, kVifNum, 0xFF},
        {0x70, 0xDEADBEEF, kVifMask, 0xDEADBEEF},
        {0x80, 0xCAFE0001, kVifCode, 0xCAFE0001},
        {0x90, 0xFFFF, kVifItop, 0x3FF},
        {0xA0, 0x1401, kVifBase, 0x001},
        {0xB0, 0x7FF, kVifOfst, 0x3FF},
        {0xC0, 0x400, kVifTops, 0},
        {0xD0, 0x123, kVifItops, 0x123},
        {0xE0, 0xFFFF, kVifTop, 0x3FF},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.offset);
        EXPECT_TRUE(memory.writeIORegister(kVif1Base + t.offset, t.value));
        EXPECT_EQ(memory.vif1Registers[t.field], t.expected);
        EXPECT_EQ(memory.ioRegisters.at(kVif1Base + t.offset), t.value);
    }
    // One fence and one VIF write for each of the eleven rows.
    EXPECT_EQ(fences, 11);
    EXPECT_EQ(memory.vifWriteCount.load(), 11u);

    // STAT, ERR and the row registers change nothing in the record.
    const auto before = memory.vif1Registers;
    memory.writeIORegister(kVif1Base, 0xFFFFFFFF);
    memory.writeIORegister(kVif1Base + 0x20, 0xFFFFFFFF);
    memory.writeIORegister(kVif1Base + 0x100, 0xFFFFFFFF);
    EXPECT_EQ(memory.vif1Registers, before);

    // STAT is set in the record directly, since a register write to it changes nothing there.
    // Writing MARK keeps 16 bits (0x12345 becomes 0x2345) and clears STAT bit 6, so 0x3FC0 becomes
    // 0x3F80. STC then clears bits 8 to 13 and leaves bit 7.
    memory.vif1Registers[kVifStat] = 0x3FC0;
    memory.writeIORegister(kVif1Base + 0x30, 0x12345);
    EXPECT_EQ(memory.vif1Registers[kVifMark], 0x2345u);
    EXPECT_EQ(memory.vif1Registers[kVifStat], 0x3F80u);
    memory.writeIORegister(kVif1Base + 0x10, 8); // STC
    EXPECT_EQ(memory.vif1Registers[kVifStat], 0x0080u);

    // Filling every word with a non-zero pattern makes a word that the reset missed show up.
    memory.vif1Registers.fill(0x55);
    memory.writeIORegister(kVif1Base + 0x10, 1); // RST
    for (const std::uint32_t word : memory.vif1Registers)
        EXPECT_EQ(word, 0u);
}

TEST_F(IoRegisters, GsPrivilegedRegistersAreSixtyFourBitImages)
{
    std::uint64_t* regs = memory.gsPrivilegedRegisters();
    // The low two bits of CSR are cleared by writing ones. The 32-bit write of 3 clears bit 1 and
    // must leave the upper word 0x12345678 alone.
    regs[PS2Memory::CSR] = 0x1234567800000002ull;
    EXPECT_TRUE(memory.writeIORegister(0x12001000, 3));
    EXPECT_EQ(regs[PS2Memory::CSR], 0x1234567800000000ull);
    regs[PS2Memory::CSR] |= 3;
    // Bit 0 is written as one and so cleared, bit 1 is written as zero and so kept, and the upper
    // half-word is stored as written.
    memory.writeIORegister(0x12001000, 0xFFFF0000 | 1);
    EXPECT_EQ(regs[PS2Memory::CSR], 0x12345678FFFF0002ull); // FINISH cleared, SIGNAL kept
    EXPECT_EQ(memory.readIORegister(0x12001004), 0x12345678u);

    // The upper half is written first to show that the two 32-bit halves land independently of
    // order.
    memory.writeIORegister(0x12000014, 0xAABBCCDD);
    memory.writeIORegister(0x12000010, 0x11223344);
    EXPECT_EQ(regs[PS2Memory::SMODE1], 0xAABBCCDD11223344ull);
    EXPECT_EQ(memory.readIORegister(0x12000014), 0xAABBCCDDu);
    // A read at byte offset 2 straddles both halves: 0xAABBCCDD11223344 shifted right by 16 bits
    // ends in 0xCCDD1122.
    EXPECT_EQ(memory.readIORegister(0x12000012), 0xCCDD1122u);
    memory.writeIORegister(0x12001080, 9);
    EXPECT_EQ(regs[PS2Memory::SIGLBLID], 9u);

    // An address that names no register stores only into the map, and still counts as a GS write.
    const auto before = memory.gsWriteCount.load();
    EXPECT_TRUE(memory.writeIORegister(0x12000F00, 5));
    EXPECT_EQ(memory.ioRegisters.at(0x12000F00), 5u);
    EXPECT_EQ(memory.readIORegister(0x12000F00), 0u);
    EXPECT_EQ(memory.gsWriteCount.load(), before + 1);
}

} // namespace
