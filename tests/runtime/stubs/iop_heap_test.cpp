// The IOP heap: first-fit blocks in the 5 MiB window, reservations, hooked and unhooked writes and the
// guest routines over them.
#include "runtime/stubs/ps2_iop_heap.h"
#include "runtime/stubs/ps2_stubs.h"
#include "sound/kspu2_glue.h"
#include "tests/runtime/stubs/card_guest.h"

#include <gtest/gtest.h>

using namespace ps2_stubs;
using namespace quorel::card_test;

namespace {

class IopHeap : public ::testing::Test {
protected:
    // The allocation table is global, so every test starts from an empty heap whatever ran before
    // it.
    void SetUp() override { resetSifState(); }
    void TearDown() override
    {
        // The hook is global as well; left in place, it would be called by the writes of later
        // tests.
        g_gate8AudioHooksV1.onIopWrite = nullptr;
        resetSifState();
    }
};

TEST_F(IopHeap, AllocatesFirstFitInSixtyFourByteSteps)
{
    EXPECT_EQ(allocateSifHeapBlock(0), 0u);
    EXPECT_EQ(allocateSifHeapBlock(kIopHeapSize + 1), 0u);
    EXPECT_TRUE(g_sifHeapAllocations.empty());
    const std::uint32_t a = allocateSifHeapBlock(1);
    const std::uint32_t b = allocateSifHeapBlock(64);
    EXPECT_EQ(a, kIopHeapBase);
    EXPECT_EQ(b, kIopHeapBase + 64);
    EXPECT_TRUE(freeSifHeapBlock(a));
    EXPECT_EQ(allocateSifHeapBlock(128), b + 64); // the gap A left is too small
    EXPECT_EQ(allocateSifHeapBlock(64), a);       // and refilled by a block that fits
    EXPECT_FALSE(freeSifHeapBlock(b + 8));        // inside a block but not its start
    EXPECT_EQ(g_sifHeapAllocations.count(b), 1u);

    resetSifState();
    // The whole window is a valid size, one byte more was refused above. Once it's taken, even a
    // single byte finds no room.
    EXPECT_EQ(allocateSifHeapBlock(kIopHeapSize), kIopHeapBase);
    EXPECT_EQ(allocateSifHeapBlock(1), 0u);
}

TEST_F(IopHeap, NewBlocksReadAsZero)
{
    const std::uint32_t a = allocateSifHeapBlock(64);
    const std::uint8_t data[64] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(writeIopHeapBytes(a, data, 64));
    ASSERT_TRUE(freeSifHeapBlock(a));
    ASSERT_EQ(allocateSifHeapBlock(64), a);
    std::uint8_t back[64];
    // A nonzero fill, so that the zeros below must come from the heap and not from the local
    // buffer.
    std::memset(back, 0xEE, sizeof back);
    ASSERT_TRUE(readIopHeapBytes(a, back, 64));
    for (std::uint8_t byte : back)
        EXPECT_EQ(byte, 0);
}

TEST_F(IopHeap, WritesStayInsideOneBlock)
{
    const std::uint32_t a = allocateSifHeapBlock(64);
    const std::uint32_t b = allocateSifHeapBlock(64);
    ASSERT_EQ(b, a + 64);
    const std::uint8_t data[16] = {0xAA};
    // The range ends at a + 72. The next block is allocated too, but a write may not span two
    // blocks.
    EXPECT_FALSE(writeIopHeapBytes(a + 56, data, 16)); // runs into the next block
    EXPECT_TRUE(writeIopHeapBytes(a + 48, data, 16));
    EXPECT_TRUE(writeIopHeapBytes(b + 64, data, 0)); // empty range at a block's end
    EXPECT_FALSE(writeIopHeapBytes(b + 65, data, 0));
    EXPECT_FALSE(writeIopHeapBytes(a, nullptr, 4));
    // Start plus length wraps to 0 in 32 bits; the write must still be refused.
    EXPECT_FALSE(writeIopHeapBytes(0xFFFFFFF0u, data, 16));
    EXPECT_FALSE(readIopHeapBytes(a + 56, nullptr, 16));

    // Heap and guest RDRAM at the same addresses are different memories.
    CardGuest guest;
    guest.memory[kIopHeapBase] = 0x11;
    std::uint8_t first = 0xFF;
    ASSERT_TRUE(readIopHeapBytes(a, &first, 1));
    EXPECT_EQ(first, 0);
    const std::uint8_t mark = 0x99;
    ASSERT_TRUE(writeIopHeapBytes(a, &mark, 1));
    EXPECT_EQ(guest.memory[kIopHeapBase], 0x11);
}

struct HookCall {
    std::uint32_t address = 0;
    std::uint64_t length = 0;
    std::uint32_t allocated = 0;
    int calls = 0;
};
// The hook is a plain function pointer and can't capture anything, so its results go through this
// global, which the test clears first.
HookCall s_hook;

void allocatingHook(std::uint32_t address, const std::uint8_t*, std::uint64_t length)
{
    s_hook.address = address;
    s_hook.length = length;
    s_hook.allocated = allocateSifHeapBlock(64); // the heap lock is not held here
    ++s_hook.calls;
}

TEST_F(IopHeap, HookedWritesTellTheSoundDriverAfterTheBytesAreIn)
{
    g_gate8AudioHooksV1.onIopWrite = &allocatingHook;
    s_hook = {};
    const std::uint32_t a = allocateSifHeapBlock(128);
    const std::uint8_t data[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    ASSERT_TRUE(writeIopHeapBytes(a + 8, data, 8));
    EXPECT_EQ(s_hook.calls, 1);
    EXPECT_EQ(s_hook.address, a + 8);
    EXPECT_EQ(s_hook.length, 8u);
    // The hook's own allocation succeeded in the middle of the write and got the first free
    // address behind the 128-byte block.
    EXPECT_EQ(s_hook.allocated, a + 128);
    ASSERT_TRUE(gate8WriteIopHeapNoHookV1(a, data, 8));
    EXPECT_FALSE(writeIopHeapBytes(a + 124, data, 8));
    EXPECT_EQ(s_hook.calls, 1); // neither the unhooked nor the refused write
}

TEST_F(IopHeap, ReservationsOfTheSoundDriver)
{
    EXPECT_FALSE(gate8ReserveIopHeapV1(kIopHeapBase - 64, 64));
    EXPECT_FALSE(gate8ReserveIopHeapV1(0x01EE0000, 0));
    // The window ends at 0x01F00000, so 0x20000 bytes from here fit exactly and one more does not.
    EXPECT_FALSE(gate8ReserveIopHeapV1(0x01EE0000, 0x20001));
    EXPECT_FALSE(gate8ReserveIopHeapV1(0x01EE0000, 0xFFFFFFFFu));           // wraps in 32 bits
    EXPECT_FALSE(gate8ReserveIopHeapV1(0x01EF0000, 0xFFF10000u + 0x10000)); // ends "at" 0x01F00000 + 4 GiB
    EXPECT_TRUE(g_sifHeapAllocations.empty());
    ASSERT_TRUE(gate8ReserveIopHeapV1(0x01EE0000, 0x20000));
    EXPECT_FALSE(gate8ReserveIopHeapV1(0x01EFFFF0, 16)); // overlaps
    // 0x01A00000 + 0x4E0000 = 0x01EE0000: the block fills everything up to the reservation, which
    // the allocator treats like any other block.
    EXPECT_EQ(allocateSifHeapBlock(0x4E0000), kIopHeapBase);
    EXPECT_EQ(allocateSifHeapBlock(64), 0u); // nothing fits below the reservation any more

    CardGuest guest;
    EXPECT_EQ(guest.call(&sceSifInitIopHeap, {}), 0); // removes the reservation too
    EXPECT_TRUE(g_sifHeapAllocations.empty());
    // Succeeds only because the init call dropped the earlier reservation of the same range.
    EXPECT_TRUE(gate8ReserveIopHeapV1(0x01EE0000, 0x20000));
}

TEST_F(IopHeap, GuestRoutines)
{
    CardGuest guest;
    const std::int32_t a = guest.call(&sceSifAllocIopHeap, {100});
    EXPECT_EQ(a, static_cast<std::int32_t>(kIopHeapBase));
    const std::int32_t b = guest.call(&sceSifAllocSysMemory, {0, 64, 0x01C00000});
    // 100 bytes were rounded up to 128, so the next block starts there. The address passed as
    // third argument has no effect on the placement.
    EXPECT_EQ(b, static_cast<std::int32_t>(kIopHeapBase + 128));
    // The refused call leaves the block allocated, as its release by the proper start address
    // below shows.
    EXPECT_EQ(guest.call(&sceSifFreeIopHeap, {static_cast<std::uint32_t>(a + 4)}), -1);
    EXPECT_EQ(guest.call(&sceSifFreeSysMemory, {static_cast<std::uint32_t>(b)}), 0);
    EXPECT_EQ(guest.call(&sceSifFreeIopHeap, {static_cast<std::uint32_t>(a)}), 0);
    EXPECT_EQ(guest.call(&sceSifAllocIopHeap, {0}), 0);
    EXPECT_EQ(guest.call(&sceSifLoadIopHeap, {}), 0);
    EXPECT_EQ(guest.ctx.gpr[2].high, 0u);
    EXPECT_TRUE(inIopHeapWindow(0x01A00000));
    // Bit 30 of the address is ignored, so this is the window's last byte, 0x01EFFFFF. Bit 31 is
    // not ignored, and the window's end is exclusive.
    EXPECT_TRUE(inIopHeapWindow(0x41EFFFFF));
    EXPECT_FALSE(inIopHeapWindow(0x81A00000));
    EXPECT_FALSE(inIopHeapWindow(0x01F00000));
}

} // namespace
