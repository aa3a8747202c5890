// The guest address map: where each window lands, the alignment and TLB errors, accesses that run past
// the end of a buffer, the GS privileged registers, the I/O merge rules, the VU store path and the hooks.
#include "runtime/machine/ps2_memory.h"
#include "runtime/time/ps2_quiet_generation.h"
#include "tests/support/subprocess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

using u128 = unsigned __int128;

// Copying with memcpy works at any offset, aligned or not, and uses the host's byte order.
void put32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }
std::uint32_t get32(const std::uint8_t* at)
{
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// Starts each test with its own 32 MiB guest memory. The fatal check in SetUp keeps the test body
// from running if initialization fails. The object is held by pointer so that a test can destroy
// it early.
class GuestMemory : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(memory->initialize(0x2000000)); }
    std::unique_ptr<PS2Memory> memory = std::make_unique<PS2Memory>();
};

// Covers three moments: the defaults after the first initialize, the state after a second one, and
// the scratchpad pointer once the object is gone.
TEST_F(GuestMemory, InitializeSetsDefaultsAndPublishesScratchpad)
{
    const std::uint64_t* gs = memory->gsPrivilegedRegisters();
    EXPECT_EQ(gs[PS2Memory::DISPLAY1], 0x001BF27F00000000ull);
    EXPECT_EQ(gs[PS2Memory::DISPLAY2], 0x001BF27F00000000ull);
    EXPECT_EQ(gs[PS2Memory::DISPFB1], 0x1400u);
    EXPECT_EQ(gs[PS2Memory::DISPFB2], 0x1400u);
    EXPECT_EQ(gs[PS2Memory::CSR], 0u);
    ASSERT_EQ(memory->tlb().size(), 48u);
    for (const auto& entry : memory->tlb())
        EXPECT_EQ(entry.valid, 0);
    // The scratchpad address is also published through a global, which must point at this object's
    // buffer while it lives.
    EXPECT_EQ(ps2ScratchpadHostPtrStorage(), memory->getScratchpad());

    // A second initialize rebuilds the contents.
    memory->write32(0x100000, 7);
    // These planted values must all be gone after the second initialize: the register map is
    // emptied, not just zeroed, and the TLB entry becomes invalid again.
    memory->ioRegisters[0x10003000] = 1;
    memory->tlb()[3].valid = 1;
    // The counters are global and are not reset with the object, so the checks compare against
    // values taken just before.
    const std::uint32_t vu0Gen = g_jxoVuCodeGen[0].load(), vu1Gen = g_jxoVuCodeGen[1].load();
    const std::uint64_t quiet = jxo::guest_time::quiet_generation.load();
    ASSERT_TRUE(memory->initialize(0x2000000));
    EXPECT_EQ(memory->read32(0x100000), 0u);
    EXPECT_TRUE(memory->ioRegisters.empty());
    EXPECT_EQ(memory->tlb()[3].valid, 0);
    // Cached microprograms and guest-time snapshots taken before are stale now.
    EXPECT_EQ(g_jxoVuCodeGen[0].load(), vu0Gen + 1);
    EXPECT_EQ(g_jxoVuCodeGen[1].load(), vu1Gen + 1);
    EXPECT_EQ(jxo::guest_time::quiet_generation.load(), quiet + 1);

    // Destroying the memory must withdraw the published pointer, or it would point at freed
    // storage.
    memory.reset();
    EXPECT_EQ(ps2ScratchpadHostPtrStorage(), nullptr);
}

// Plants a different word in each buffer directly, then reads it back through the guest addresses,
// so a window that lands on the wrong buffer returns a recognizable value.
TEST_F(GuestMemory, EveryWindowReadsItsStorage)
{
    std::uint8_t* rdram = memory->getRDRAM();
    put32(rdram + 0x100000, 0x11111111);
    put32(rdram + 0x000000, 0x22222222);
    // 0x3FFC is the last word of the 16 KiB scratchpad; the row for 0x70004000, one word further,
    // expects 0.
    put32(memory->getScratchpad() + 0x3FFC, 0x33333333);
    put32(memory->getScratchpad() + 0x0000, 0x34343434);
    put32(memory->vu0Code() + 0x10, 0x44444444);
    put32(memory->vu0Data() + 0xFFC, 0x55555555);
    put32(memory->vu1Code(), 0x66666666);
    put32(memory->vu1Data(), 0x77777777);
    // The two halves differ, so reads at 0x12001000 and 0x12001004 show which half each one takes.
    memory->gsPrivilegedRegisters()[PS2Memory::CSR] = 0xAAAAAAAA0000000Full;

    // RAM wraps in the 0x20000000 and 0x30000000 windows: 0x22000000 loses its window bits, leaves
    // 0x2000000, and lands on offset 0 of a 32 MiB memory. The plain address 0x02000000 does not
    // wrap and reads 0. GS registers are not reachable through 0xB2001000 or 0x92001000, which
    // also read 0.
    struct Case {
        std::uint32_t address, expected;
    } cases[] = {
        {0x00100000, 0x11111111}, {0x20100000, 0x11111111}, {0x30100000, 0x11111111}, {0x80100000, 0x11111111},
        {0xA0100000, 0x11111111}, {0x22000000, 0x22222222}, {0x3E000000, 0x22222222}, {0x70003FFC, 0x33333333},
        {0xF0003FFC, 0x33333333}, {0x70000000, 0x34343434}, {0x70004000, 0},          {0x11000010, 0x44444444},
        {0x91000010, 0x44444444}, {0xB1004FFC, 0x55555555}, {0x11008000, 0},          {0x1100C000, 0},
        {0x02000000, 0},          {0x40000000, 0},          {0x1FC00000, 0},          {0x12001000, 0x0000000F},
        {0x12001004, 0xAAAAAAAA}, {0x12001008, 0},          {0xB2001000, 0},          {0x92001000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(memory->read32(c.address), c.expected) << std::hex << c.address;

    EXPECT_EQ(memory->read64(0x12001000), 0xAAAAAAAA0000000Full);
    EXPECT_EQ(memory->read64(0x12001008), 0u);
    EXPECT_EQ(memory->read16(0x12001000), 0u) << "only 32- and 64-bit accesses reach the GS block";
    EXPECT_EQ(memory->read8(0x11008000), 0u);
    EXPECT_EQ(memory->read64(0x11008000), 0u);
    EXPECT_EQ(memory->read8(0x70003FFF), 0x33u);
    // Offset 0xFFC is the top word of the 16 bytes at 0xFF0, so it comes back in bits 127 to 96.
    EXPECT_EQ(memory->read128(0x11004FF0) >> 96, 0x55555555u);
    EXPECT_EQ(memory->read64(0x11000010), 0x44444444u);
}

// The reverse of the read test: stores go through guest addresses and are checked in the buffers
// themselves.
TEST_F(GuestMemory, EveryWindowWritesItsStorage)
{
    memory->write32(0xA0100010, 1);
    memory->write32(0x22000020, 2);
    // Both words become 3, the low one at offset 8 and the high one at 12.
    memory->write64(0xF0000008, 0x0300000003ull);
    // The low half lands at offset 16 and the high half at 24.
    memory->write128(0x70000010, (static_cast<u128>(5) << 64) | 4);
    memory->write16(0x91000002, 6);
    memory->write8(0x11004003, 7);
    memory->write32(0x02000000, 9); // nothing there
    memory->write32(0x40000000, 9);
    memory->write32(0xB2001000, 9); // the GS block answers only at its untranslated address
    EXPECT_EQ(get32(memory->getRDRAM() + 0x100010), 1u);
    EXPECT_EQ(get32(memory->getRDRAM() + 0x20), 2u);
    EXPECT_EQ(get32(memory->getScratchpad() + 8), 3u);
    EXPECT_EQ(get32(memory->getScratchpad() + 12), 3u);
    EXPECT_EQ(get32(memory->getScratchpad() + 16), 4u);
    EXPECT_EQ(get32(memory->getScratchpad() + 24), 5u);
    // The 16-bit store of 6 at offset 2 fills the upper half of the word, giving 0x00060000.
    EXPECT_EQ(get32(memory->vu0Code()), 0x60000u);
    EXPECT_EQ(memory->vu0Data()[3], 7u);
    // Still 0, because the store at 0xB2001000 had no effect.
    EXPECT_EQ(memory->gsPrivilegedRegisters()[PS2Memory::CSR], 0u);
}

// The message a call throws, or "" when it throws nothing.
std::string failure(const std::function<void()>& access)
{
    // Only std::runtime_error is turned into text. Another type, such as the std::logic_error used
    // for hook errors, passes through and fails the test.
    try {
        access();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// A failing access must leave memory as it was. The messages give the guest address as the caller
// passed it, such as 0x80100002, not the translated one.
TEST_F(GuestMemory, AlignmentAndTlbErrorsTouchNothing)
{
    PS2Memory& m = *memory;
    std::uint8_t* rdram = m.getRDRAM();
    // The alignment check also covers the GS block, as 0x12001002 shows. No TLB entry is valid
    // here, so mapped addresses miss, including 0xF0004000 just past the scratchpad window. Byte
    // accesses have no alignment to break.
    struct Case {
        std::function<void()> access;
        const char* message;
    } cases[] = {
        {[&] { m.read16(0x00100001); }, "Unaligned 16-bit read at address: 0x100001"},
        {[&] { m.read32(0x00100002); }, "Unaligned 32-bit read at address: 0x100002"},
        {[&] { m.read64(0x00100004); }, "Unaligned 64-bit read at address: 0x100004"},
        {[&] { m.read128(0x00100008); }, "Unaligned 128-bit read at address: 0x100008"},
        {[&] { m.write16(0x00100001, 1); }, "Unaligned 16-bit write at address: 0x100001"},
        {[&] { m.write32(0x80100002, 1); }, "Unaligned 32-bit write at address: 0x80100002"},
        {[&] { m.write64(0x00100004, 1); }, "Unaligned 64-bit write at address: 0x100004"},
        {[&] { m.write128(0x00100008, 1); }, "Unaligned 128-bit write at address: 0x100008"},
        {[&] { m.read32(0x12001002); }, "Unaligned 32-bit read at address: 0x12001002"},
        {[&] { m.read32(0xC0001000); }, "TLB miss for address: 0xc0001000"},
        {[&] { m.write8(0xE0000000, 1); }, "TLB miss for address: 0xe0000000"},
        {[&] { m.read8(0xF0004000); }, "TLB miss for address: 0xf0004000"},
        {[&] { m.read8(0x00100001); }, ""},
        {[&] { m.write8(0x00100001, 0xEE); }, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.access), c.message);
    // 0xEE went to byte 1 of the word; the refused stores of 1 left no trace in it.
    EXPECT_EQ(get32(rdram + 0x100000), 0x0000EE00u) << "only the byte store landed";
}

TEST_F(GuestMemory, ValidTlbEntryMapsItsPage)
{
    put32(memory->getRDRAM() + 0x106008, 0xCAFE);
    // A slot other than the first shows that the lookup does not stop at entry 0.
    auto& entry = memory->tlb()[7];
    // Mask 0x6000 leaves bits 13 and 14 out of the comparison, so the entry matches from
    // 0xC0000000 to 0xC0007FFF. Those bits join the offset and are combined with the frame by OR:
    // 0x104000 | 0x6008 = 0x106008, where adding would give 0x10A008. Address 0xC0008000 differs
    // in bit 15 and misses.
    entry = {0xC0004000, 0x104, 0x6000, 1}; // PageMask bits 13-14 widen the match beyond 4 KiB
    EXPECT_EQ(memory->translateAddress(0xC0006008), 0x106008u);
    EXPECT_EQ(memory->read32(0xC0006008), 0xCAFEu);
    EXPECT_EQ(memory->translateAddress(0xC0000010), 0x104010u);
    EXPECT_EQ(failure([&] { memory->read32(0xC0008000); }), "TLB miss for address: 0xc0008000");
}

// An access that straddles the end of a buffer fails whole and never reaches past it.
TEST(GuestMemoryBounds, StraddlingAccessesFailAsOutOfBounds)
{
    PS2Memory m;
    // The odd size leaves two bytes after 0x1004, so a properly aligned 32-bit access there
    // crosses the end. With a size that is a multiple of 16, no aligned access could straddle it.
    ASSERT_TRUE(m.initialize(0x1006));
    std::uint8_t* rdram = m.getRDRAM();
    put32(rdram + 0x1000, 0x01020304);
    // The text names the access width and the original guest address, as in 0x21001004. The last
    // row, a 16-bit read at 0x1004, uses exactly the final two bytes and succeeds.
    struct Case {
        std::function<void()> access;
        const char* message;
    } cases[] = {
        {[&] { m.read32(0x1004); }, "read32 rdram out-of-bounds at address: 0x1004"},
        {[&] { m.read64(0x81000); }, "read64 rdram out-of-bounds at address: 0x81000"},
        {[&] { m.read64(0x1000); }, "read64 rdram out-of-bounds at address: 0x1000"},
        {[&] { m.read128(0x1000); }, "read128 rdram out-of-bounds at address: 0x1000"},
        {[&] { m.read16(0x1006); }, "read16 rdram out-of-bounds at address: 0x1006"},
        {[&] { m.read8(0x1006); }, "read8 rdram out-of-bounds at address: 0x1006"},
        {[&] { m.write32(0x21001004, 7); }, "write32 rdram out-of-bounds at address: 0x21001004"},
        {[&] { m.write64(0x1000, 7); }, "write64 rdram out-of-bounds at address: 0x1000"},
        {[&] { m.write128(0x1000, 7); }, "write128 rdram out-of-bounds at address: 0x1000"},
        {[&] { m.write16(0x1FFFFFE, 7); }, "write16 rdram out-of-bounds at address: 0x1fffffe"},
        {[&] { m.read16(0x1004); }, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.access), c.message);
    // The 64- and 128-bit stores at 0x1000 started inside the buffer; the word is unchanged, so
    // they did not write the part that would fit.
    EXPECT_EQ(get32(rdram + 0x1000), 0x01020304u);
}

// In CSR, writing 1 to bit 0 or 1 clears it and writing 0 keeps it, while the other bits take the
// written value. The steps build on each other, so their order matters.
TEST_F(GuestMemory, GsCsrWriteOneToClear)
{
    std::uint64_t* gs = memory->gsPrivilegedRegisters();
    gs[PS2Memory::CSR] = 0x1234567800000003ull;
    memory->write32(0x12001000, 0xF0001);
    EXPECT_EQ(gs[PS2Memory::CSR], 0x12345678000F0002ull) << "bit 0 cleared, bit 1 kept, bits 31-2 written";
    // The upper half has no clear-on-write bits: it is replaced, and the lower half stays.
    memory->write32(0x12001004, 0xCAFEBABE);
    EXPECT_EQ(gs[PS2Memory::CSR], 0xCAFEBABE000F0002ull);
    // The low word 2 clears bit 1 and puts zeros in bits 31-2; the high word becomes 1.
    memory->write64(0x12001000, 0x0000000100000002ull);
    EXPECT_EQ(gs[PS2Memory::CSR], 0x0000000100000000ull);
    memory->write64(0x12001008, 5); // names no register
    // Stores of 8 and 16 bits are ignored by this block, so DISPFB1 keeps its default.
    memory->write8(0x12000070, 0xFF);
    memory->write16(0x12000070, 0xFFFF);
    EXPECT_EQ(gs[PS2Memory::DISPFB1], 0x1400u);
    // A 32-bit store at offset 4 replaces only the upper half of the 64-bit register.
    memory->write32(0x12000074, 0x77);
    EXPECT_EQ(gs[PS2Memory::DISPFB1], 0x0000007700001400ull);
    memory->write128(0x12001080, (static_cast<u128>(0x99) << 64) | 0x1234);
    EXPECT_EQ(gs[PS2Memory::SIGLBLID], 0x1234u) << "the high half went to 0x12001088, which is no register";

    // The 32-bit read and the 64-bit write each add one. The 16-bit read is not served by the
    // block and adds nothing.
    const std::uint64_t before = jxo::guest_time::quiet_generation.load();
    memory->read32(0x12001000);
    memory->write64(0x12000000, 1);
    memory->read16(0x12001000);
    EXPECT_EQ(jxo::guest_time::quiet_generation.load(), before + 2) << "only accesses the block serves count";
}

// Registers are kept as 32-bit words under their aligned physical address. Narrow stores are
// merged into that word, wide ones are split over several.
TEST_F(GuestMemory, IoRegisterMergesAndSplits)
{
    memory->ioRegisters[0x1000F000] = 0x11112222;
    // Offset 2 selects the upper half: 0x11112222 becomes 0xABCD2222.
    memory->write16(0x1000F002, 0xABCD);
    EXPECT_EQ(memory->ioRegisters[0x1000F000], 0xABCD2222u);
    // The uncached address 0xB000F001 reaches the same register, and offset 1 replaces only bits
    // 15 to 8.
    memory->write8(0xB000F001, 0x5A);
    EXPECT_EQ(memory->ioRegisters[0x1000F000], 0xABCD5A22u);
    memory->write8(0x1000E003, 0x80);
    EXPECT_EQ(memory->ioRegisters[0x1000E000], 0x80000000u) << "an absent register merges into 0";
    EXPECT_EQ(memory->read8(0x1000F001), 0x5Au);
    EXPECT_EQ(memory->read16(0x1000F002), 0xABCDu);
    EXPECT_EQ(memory->read32(0xB000F000), 0xABCD5A22u);

    // One 128-bit store fills four registers, lowest word first, at steps of four bytes.
    memory->write128(0x10005000, (static_cast<u128>(0x4444444433333333ull) << 64) | 0x2222222211111111ull);
    EXPECT_EQ(memory->ioRegisters[0x10005000], 0x11111111u);
    EXPECT_EQ(memory->ioRegisters[0x10005004], 0x22222222u);
    EXPECT_EQ(memory->ioRegisters[0x10005008], 0x33333333u);
    EXPECT_EQ(memory->ioRegisters[0x1000500C], 0x44444444u);
    EXPECT_EQ(memory->read64(0x10005008), 0x4444444433333333ull);
    EXPECT_EQ(memory->read64(0xB0005000), 0x2222222211111111ull);
    // A 128-bit read does not gather the four words back; it returns 0 even though they are
    // stored.
    EXPECT_EQ(memory->read128(0x10005000), 0u);
}

// A 64-bit read at 0x1000xxxx takes the stored words as they are; through the uncached window it reads
// two registers with the register file's rules. The rows run in order.
TEST_F(GuestMemory, Read64OfIoRegistersTakesTheStoredWords)
{
    // 0x185 has bit 8, STR, set; without it the value is 0x85.
    memory->ioRegisters[0x10009000] = 0x185; // VIF1 CHCR with STR
    memory->ioRegisters[0x1000F230] = 0x1234;
    // A read through 0xB0009000 changes the stored word, which is why 0x10009000 gives 0x185
    // before that row and 0x85 after it. The two reads before it show that the plain path leaves
    // STR alone.
    struct Case {
        std::uint32_t address;
        std::uint64_t expected;
    } cases[] = {
        {0x1000F230, 0x1234},                      // not the SIF constant
        {0x1000F240, 0},                           // never written
        {0xB000F240, 0xF0000002},                  // the SIF constant
        {0x10009000, 0x185},                       // STR kept, and the stored value too
        {0x10009000, 0x185},      {0x10000000, 0}, // a timer word is no error here
        {0xB0009000, 0x85},                        // reading the CHCR clears STR
        {0x10009000, 0x85},
    };
    for (const Case& c : cases)
        EXPECT_EQ(memory->read64(c.address), c.expected) << std::hex << c.address;
    // The plain address 0x10000000 gave 0 in the table; the uncached path applies the register
    // rules and throws when no hook serves the timer.
    EXPECT_THROW(memory->read64(0xB0000000), std::logic_error) << "timers belong to the guest-time hooks";
}

// The code generation tells users of cached microprograms that VU code memory was written, so only
// stores to code areas move it; data stores do not.
TEST_F(GuestMemory, VuStoresCountCodeChangesAndFenceFirst)
{
    // The deltas depend on the width. In VU1 code a 64-bit store counts twice and 8- and 16-bit
    // ones not at all; in VU0 code a 64-bit store does not count.
    struct Case {
        std::function<void()> store;
        int vu0Delta, vu1Delta;
    } cases[] = {
        {[&] { memory->write8(0x11000000, 1); }, 1, 0},   {[&] { memory->write16(0x11000002, 1); }, 1, 0},
        {[&] { memory->write32(0x11000004, 1); }, 1, 0},  {[&] { memory->write64(0x11000008, 1); }, 0, 0},
        {[&] { memory->write128(0x11000010, 1); }, 1, 0}, {[&] { memory->write32(0x11004000, 1); }, 0, 0},
        {[&] { memory->write8(0x11008000, 1); }, 0, 0},   {[&] { memory->write16(0x11008002, 1); }, 0, 0},
        {[&] { memory->write32(0x11008004, 1); }, 0, 1},  {[&] { memory->write64(0x11008008, 1); }, 0, 2},
        {[&] { memory->write128(0x11008010, 1); }, 0, 1}, {[&] { memory->write32(0x1100C000, 1); }, 0, 0},
    };
    for (const Case& c : cases) {
        // The counters run on across the whole process, so each row measures the difference around
        // its own store.
        const std::uint32_t vu0 = g_jxoVuCodeGen[0].load(), vu1 = g_jxoVuCodeGen[1].load();
        c.store();
        EXPECT_EQ(g_jxoVuCodeGen[0].load() - vu0, static_cast<std::uint32_t>(c.vu0Delta));
        EXPECT_EQ(g_jxoVuCodeGen[1].load() - vu1, static_cast<std::uint32_t>(c.vu1Delta));
    }
    EXPECT_EQ(memory->vu1Code()[0], 0) << "8-bit stores into VU1 memory are dropped";
    EXPECT_EQ(get32(memory->vu1Code() + 4), 1u);
    EXPECT_EQ(get32(memory->vu1Code() + 0x10), 1u);
    EXPECT_EQ(get32(memory->vu1Data()), 1u);
    // The 64-bit store reached VU0 code memory even though it did not move the counter.
    EXPECT_EQ(get32(memory->vu0Code() + 8), 1u);

    // With an owner stream, the fence runs before the store lands.
    std::vector<std::uint32_t> seenByFence;
    // The first callable does nothing. The second is the fence, which records the target word at
    // the moment it runs.
    memory->setOwnerStreamV1({[](std::function<void()>, std::uint64_t, std::uint64_t, bool) {},
                              [&] { seenByFence.push_back(get32(memory->vu1Data() + 0x20)); }});
    memory->write32(0x1100C020, 0xAB);
    memory->write32(0x11004020, 0xAB);
    // One entry holding 0 proves two things: the fence saw the word before 0xAB was written, and
    // the store to VU0 data did not call it.
    EXPECT_EQ(seenByFence, std::vector<std::uint32_t>{0u});
    EXPECT_EQ(get32(memory->vu1Data() + 0x20), 0xABu);
}

// Does nothing in a normal run because of the DISABLED_ prefix. The test below starts it in a
// child process, where the environment can differ and the store count begins at zero.
TEST(VuWritesChild, DISABLED_StoreWithSwitch)
{
    PS2Memory memory;
    ASSERT_TRUE(memory.initialize(0x2000000));
    // The diagnostic prints this guest word as phase=12.
    put32(memory.getRDRAM() + 0x334E94, 12);
    const std::uint32_t gen = g_jxoVuCodeGen[1].load();
    memory.write32(0x11008000, 0x1234);
    memory.write32(0x11004000, 0x1234);
    // The parent looks for this text on the child's stdout. The generation is given as a
    // difference so that initialize does not count in it.
    std::printf("vu1=%x gen=%u\n", get32(memory.vu1Code()), g_jxoVuCodeGen[1].load() - gen);
    // The last word of each area, then enough stores for the diagnostic's sampling to show.
    memory.write128(0x11004FF0, 1);
    memory.write32(0x1100BFFC, 1);
    memory.write32(0x1100C000, 1);
    memory.write128(0x1100FFF0, 1);
    // Six stores precede the loop, so n equals the store's number in the diagnostic. Ending at
    // 100001 goes one past the sampled store and shows that its successor is not noted.
    for (std::uint32_t n = 7; n <= 100001; ++n)
        memory.write32(0x1100C004, n);
}

// JXO_EE_VU_WRITES=0 keeps VU1 memory unchanged, but the store is still noted by the diagnostic.
TEST(VuWrites, SwitchAndDiagnosticInTheirOwnProcess)
{
    // Only the exact text "0" turns the stores off; "00" and an unset variable leave them on.
    struct Case {
        const char* writes;
        const char* output;
    } cases[] = {{"0", "vu1=0 gen=0"}, {"00", "vu1=1234 gen=1"}, {nullptr, "vu1=1234 gen=1"}};
    // The first 24 stores are noted, then every 100,000th.
    std::string noted = "[vu-mem] n=1 VU1code addr=11008000 w=32 phase=12\n"
                        "[vu-mem] n=2 VU0data addr=11004000 w=32 phase=12\n"
                        "[vu-mem] n=3 VU0data addr=11004ff0 w=128 phase=12\n"
                        "[vu-mem] n=4 VU1code addr=1100bffc w=32 phase=12\n"
                        "[vu-mem] n=5 VU1data addr=1100c000 w=32 phase=12\n"
                        "[vu-mem] n=6 VU1data addr=1100fff0 w=128 phase=12\n";
    // Stores 7 to 24 are all to 0x1100C004, so their lines differ only in the number.
    for (int n = 7; n <= 24; ++n)
        noted += "[vu-mem] n=" + std::to_string(n) + " VU1data addr=1100c004 w=32 phase=12\n";
    noted += "[vu-mem] n=100000 VU1data addr=1100c004 w=32 phase=12\n";
    for (const Case& c : cases) {
        quorel::testing::ProcessOptions options;
        // The null row becomes an empty optional, since building a std::string from a null pointer
        // is undefined.
        options.env["JXO_EE_VU_WRITES"] = c.writes ? std::optional<std::string>(c.writes) : std::nullopt;
        options.env["JXO_VU_MEM_DIAG"] = "1";
        // Runs the current test binary again, with the filter narrowed to the one child test.
        const auto result = quorel::testing::runProcess(
            "/proc/self/exe",
            {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=VuWritesChild.DISABLED_StoreWithSwitch"},
            options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_THAT(result.out, HasSubstr(c.output));
        std::string diagnostic;
        // Other stderr output is filtered out, but every diagnostic line is kept, so an extra or
        // missing note fails the exact comparison below.
        std::istringstream lines(result.err);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("[vu-mem]"))
                diagnostic += line + "\n";
        EXPECT_EQ(diagnostic, noted);
    }
}

// A hook is asked before the alignment check and before any storage. Returning true means it
// served the access; returning false lets the normal path go on.
TEST_F(GuestMemory, HooksComeFirst)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
    bool serveSecondLane = true;
    memory->mmioReadHook = [&](std::uint32_t address, std::uint32_t width, std::uint64_t& value) {
        reads.emplace_back(address, width);
        if (address >= 0x10000000 && address < 0x10001000) {
            // Lets the test refuse just the upper half of a 128-bit read at 0x10000800.
            if (address == 0x10000808 && !serveSecondLane)
                return false;
            // The sum is 32-bit and wraps: 0xF00D0000 + 0x10000002 gives 0x000D0002. The expected
            // values below are computed the same way.
            value = 0xF00D0000u + address;
            return true;
        }
        return false;
    };
    EXPECT_EQ(memory->read32(0x10000002), 0xF00D0000u + 0x10000002) << "an unaligned access the hook serves";
    EXPECT_EQ(memory->read8(0x10000010), static_cast<std::uint8_t>(0xF00D0000u + 0x10000010)) << "the low 8 bits";
    // The read is served as two 64-bit lanes, the hook being asked for 0x10000800 and 0x10000808
    // and the second answer forming the upper half.
    EXPECT_EQ(memory->read128(0x10000800),
              (static_cast<u128>(0xF00D0000u + 0x10000808) << 64) | (0xF00D0000u + 0x10000800));
    serveSecondLane = false;
    // With only one lane served, the read throws instead of mixing hook data with stored data.
    EXPECT_THROW(memory->read128(0x10000800), std::logic_error);
    reads.clear();
    memory->read16(0x00100000);
    // The hook is also offered plain RAM reads, once each, with the width in bytes.
    EXPECT_EQ(reads, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x00100000, 2}}));

    std::vector<std::pair<std::uint32_t, std::uint64_t>> writes;
    memory->mmioWriteHook = [&](std::uint32_t address, std::uint32_t, std::uint64_t value) {
        if (address == 0x10000000)
            writes.emplace_back(address, value);
        return address == 0x10000000;
    };
    memory->write16(0x10000000, 0xBEEF);
    EXPECT_EQ(writes, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{0x10000000, 0xBEEF}}));
    // A store taken by the hook must not reach the register map as well.
    EXPECT_TRUE(memory->ioRegisters.empty());
    // The hook accepts 0x10000000 but not 0x10000008, so the store would be only half served and
    // is an error.
    EXPECT_THROW(memory->write128(0x10000000, 1), std::logic_error);
}

} // namespace
