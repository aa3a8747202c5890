// Where the patches' own guest accesses land, and that none leaves RDRAM or the scratchpad.
#include "game/patch_memory.h"

#include "runtime/ps2_runtime.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gtest/gtest.h>

namespace {

TEST(PatchMemory, TheFastAddressRuleAndItsWrap)
{
    auto runtime = quorel::kernel_kit::makeRuntime();
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    std::uint8_t* scratchpad = ps2ScratchpadHostPtrStorage();
    ASSERT_NE(scratchpad, nullptr);

    struct Case {
        std::uint32_t address;
        std::uint8_t* base;
        std::uint32_t offset;
    };
    for (const Case& c :
         {Case{0x00123456, rdram, 0x123456}, Case{0x80123456, rdram, 0x123456}, Case{0x1FFFFFF0, rdram, 0x1FFFFF0},
          Case{0x70001230, scratchpad, 0x1230}, Case{0xF0001230, scratchpad, 0x1230}, Case{0x40001000, rdram, 0},
          Case{0xC0001000, rdram, 0}, Case{0x22345678, rdram, 0x0345678}}) {
        const jxo::patchmem::Place p = jxo::patchmem::place(rdram, c.address);
        EXPECT_EQ(p.base, c.base) << std::hex << c.address;
        EXPECT_EQ(p.offset, c.offset) << std::hex << c.address;
    }

    // A word at the last two bytes of RDRAM wraps to its start; one at the scratchpad's end to its start.
    rdram[0] = rdram[1] = 0;
    EXPECT_TRUE(jxo::patchmem::write<std::uint32_t>(rdram, 0x01FFFFFE, 0xAABBCCDD));
    EXPECT_EQ(rdram[0x1FFFFFE], 0xDD);
    EXPECT_EQ(rdram[0x1FFFFFF], 0xCC);
    EXPECT_EQ(rdram[0], 0xBB);
    EXPECT_EQ(rdram[1], 0xAA);
    EXPECT_EQ(jxo::patchmem::read<std::uint32_t>(rdram, 0x81FFFFFE), 0xAABBCCDDu);
    EXPECT_TRUE(jxo::patchmem::write<std::uint32_t>(rdram, 0x70003FFF, 0x11223344));
    EXPECT_EQ(scratchpad[0x3FFF], 0x44);
    EXPECT_EQ(scratchpad[0], 0x33);
    EXPECT_EQ(jxo::patchmem::read<std::uint32_t>(rdram, 0x70003FFF), 0x11223344u);

    // Without a published scratchpad nothing is read or written there.
    std::uint8_t*& storage = ps2ScratchpadHostPtrStorage();
    std::uint8_t* const saved = storage;
    storage = nullptr;
    EXPECT_FALSE(jxo::patchmem::write<std::uint32_t>(rdram, 0x70000000, 1));
    EXPECT_EQ(jxo::patchmem::read<std::uint32_t>(rdram, 0x70000000), 0u);
    storage = saved;
}

} // namespace
