// The guest address map of the host routines and the access functions over it: translation, bounded
// strings, word reads, range writes and the way back from a host pointer.
#include "tests/runtime/stubs/libc_kit.h"

#include <gmock/gmock.h>

#include <sstream>

using namespace quorel::libc_kit;
using testing::HasSubstr;

namespace {

using GuestMemory = GuestLibC;

TEST_F(GuestMemory, AddressTable)
{
    struct Case {
        std::uint32_t address;
        bool scratch;
        std::uint32_t offset;
    };
    for (const Case& c : {Case{0x00000000, false, 0},
                          {0x20001000, false, 0x1000},
                          {0x80001000, false, 0x1000},
                          {0x02000010, false, 0x10},
                          {0x70003FFF, true, 0x3FFF},
                          {0x70004000, false, 0},
                          {0xF0000010, true, 0x10},
                          {0xC0001000, false, 0},
                          {0xBFFFFFFF, false, 0x1FFFFFF},
                          {0x40000000, false, 0}}) {
        EXPECT_EQ(getMemPtr(rdram, c.address), (c.scratch ? scratchpad : rdram) + c.offset) << std::hex << c.address;
        EXPECT_EQ(guestRoom(rdram, c.address), (c.scratch ? 0x4000u : 0x2000000u) - c.offset) << std::hex << c.address;
    }
    EXPECT_EQ(getMemPtr(nullptr, 0x1000), nullptr);

    // Before guest memory has a scratchpad, only its windows fail to translate.
    ps2ScratchpadHostPtrStorage() = nullptr;
    EXPECT_EQ(getMemPtr(rdram, 0x70000000), nullptr);
    EXPECT_EQ(getMemPtr(rdram, 0xF0003FFF), nullptr);
    EXPECT_EQ(guestRoom(rdram, 0x70000000), 0u);
    EXPECT_EQ(getMemPtr(rdram, 0x00100000), rdram + 0x100000);
    ps2ScratchpadHostPtrStorage() = scratchpad;

    *rdram = 'A';
    EXPECT_EQ(readPs2CStringBounded(rdram, &runtime, 0, 1024), ""); // address 0 is no string
}

TEST_F(GuestMemory, BoundedStringReads)
{
    put(0x1000, std::string(2000, 'q'));
    EXPECT_EQ(readPs2CStringBounded(rdram, &runtime, 0x1000, 1024), std::string(1024, 'q'));
    EXPECT_EQ(readPs2CStringBounded(rdram, &runtime, 0x1000, 4096), std::string(2000, 'q'));

    // Every address from 0xFFFFFFF0 on reaches RDRAM offset 0; the read stops at the top of the
    // address space rather than wrapping to address 0.
    rdram[0] = 'A';
    EXPECT_EQ(readPs2CStringBounded(rdram, &runtime, 0xFFFFFFF0u, 1024), std::string(16, 'A'));

    // A string without its NUL at the end of RDRAM or of the scratchpad ends there: the next address
    // maps back to the start of main memory, which holds other data.
    put(0x01FFFFF8, "zzzzzzzz", false);
    EXPECT_EQ(readPs2CStringBounded(rdram, &runtime, 0x01FFFFF8u, 1024), "zzzzzzzz");
    EXPECT_EQ(readPs2CStringBounded(rdram, &runtime, 0x81FFFFFCu, 1024), "zzzz");
    put(0x70003FFC, "ssss", false);
    EXPECT_EQ(readPs2CStringBounded(rdram, &runtime, 0x70003FFCu, 1024), "ssss");

    // Without a scratchpad buffer the bytes come from guest memory's own reads.
    put(0x70000100, "pad");
    ps2ScratchpadHostPtrStorage() = nullptr;
    EXPECT_EQ(readPs2CStringBounded(rdram, &runtime, 0x70000100, 1024), "pad");
    EXPECT_EQ(readPs2CStringBounded(rdram, nullptr, 0x70000100, 1024), "");
    EXPECT_EQ(readPs2CStringBounded(nullptr, &runtime, 0x70000100, 1024), "pad");
    ps2ScratchpadHostPtrStorage() = scratchpad;
}

TEST_F(GuestMemory, WordReads)
{
    put(0x1001, "\x11\x22\x33\x44", false);
    std::uint32_t word = 0;
    EXPECT_TRUE(tryReadWordFromGuest(rdram, &runtime, 0x1001, word));
    EXPECT_EQ(word, 0x44332211u);

    // The last bytes of a buffer: the rest of the word comes from the next guest addresses.
    put(0x1FFFFFE, "\xAA\xBB", false);
    put(0, "\xCC\xDD", false);
    EXPECT_TRUE(tryReadWordFromGuest(rdram, &runtime, 0x1FFFFFE, word));
    EXPECT_EQ(word, 0xDDCCBBAAu);
    put(0x70003FFF, "\x01", false); // then 0x70004000.. = RDRAM offset 0, 0, 0
    EXPECT_TRUE(tryReadWordFromGuest(rdram, &runtime, 0x70003FFF, word));
    EXPECT_EQ(word, 0xCCCCCC01u);

    word = 0x5A5A5A5A;
    EXPECT_FALSE(tryReadWordFromGuest(nullptr, nullptr, 0x1000, word));
    EXPECT_EQ(word, 0x5A5A5A5Au);
    ps2ScratchpadHostPtrStorage() = nullptr;
    EXPECT_FALSE(tryReadWordFromGuest(rdram, nullptr, 0x70000000, word));
    EXPECT_TRUE(tryReadWordFromGuest(rdram, &runtime, 0x70003FFF, word)); // through guest memory
    EXPECT_EQ(word, 0xCCCCCC01u);
    ps2ScratchpadHostPtrStorage() = scratchpad;
}

TEST_F(GuestMemory, RangeWrites)
{
    EXPECT_TRUE(writeGuestBytes(rdram, nullptr, 0x1000, nullptr, 4));
    EXPECT_TRUE(writeGuestBytes(rdram, nullptr, 0x1000, "x", 0));

    const std::string bytes = "0123456789";
    EXPECT_TRUE(writeGuestBytes(rdram, nullptr, 0x1FFFFFB, bytes.data(), 10)); // wraps to offset 0
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram + 0x1FFFFFB), 5), "01234");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram), 5), "56789");

    EXPECT_FALSE(writeGuestBytes(rdram, nullptr, 0xFFFFFFFCu, bytes.data(), 10)); // past the top
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram), 4), "0123");            // what came before stays

    // A scratchpad range without the scratchpad's host pointer goes through guest memory.
    ps2ScratchpadHostPtrStorage() = nullptr;
    EXPECT_FALSE(writeGuestBytes(rdram, nullptr, 0x70000010, bytes.data(), 4));
    EXPECT_TRUE(writeGuestBytes(rdram, &runtime, 0x70000010, bytes.data(), 4));
    ps2ScratchpadHostPtrStorage() = scratchpad;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x10), 4), "0123");
}

TEST_F(GuestMemory, HostPointerBackToGuestAddress)
{
    EXPECT_EQ(hostPtrToPs2Addr(rdram, rdram + 0x1FFFFFF), 0x1FFFFFFu);
    testing::internal::CaptureStderr();
    EXPECT_EQ(hostPtrToPs2Addr(rdram, rdram + 0x2000000), 0u);
    EXPECT_EQ(hostPtrToPs2Addr(rdram, scratchpad), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    std::ostringstream expected;
    expected << "Warning: hostPtrToPs2Addr failed - host pointer " << static_cast<const void*>(rdram + 0x2000000)
             << " is outside rdram range [" << static_cast<const void*>(rdram) << ", "
             << static_cast<const void*>(rdram + 0x2000000) << ")\n";
    EXPECT_THAT(err, testing::StartsWith(expected.str()));
    EXPECT_THAT(err, HasSubstr("host pointer " + [&] {
                    std::ostringstream p;
                    p << static_cast<const void*>(scratchpad);
                    return p.str();
                }()));
}

} // namespace
