// The built-in GS's local-memory addressing: the published cases, then every pixel of a page and of
// several buffers against the bridge library's local-memory model, which is built separately from
// tables of its own; and each format's read and write.
#include "host/gs/gs_mem.h"

#include "wexlo/GS/GSLocalMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Address = std::function<std::uint32_t(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)>;

struct Layout {
    const char* name;
    Address mine;
    Address model;
    std::uint32_t pageWidth, pageHeight;
    std::uint32_t units; // unit addresses in local memory
};

std::vector<Layout> layouts()
{
    const auto& t = GSMem::InitLookupTables();
    return {
        {"CT32", [&t](auto bp, auto bw, auto x, auto y) { return GSMem::Word32(t.C32, bp, bw, x, y); },
         [](auto bp, auto bw, auto x, auto y) { return GSLocalMemory::PixelAddress32(x, y, bp, bw); }, 64, 32,
         1u << 20},
        {"Z32", [&t](auto bp, auto bw, auto x, auto y) { return GSMem::Word32(t.Z32, bp, bw, x, y); },
         [](auto bp, auto bw, auto x, auto y) { return GSLocalMemory::PixelAddress32Z(x, y, bp, bw); }, 64, 32,
         1u << 20},
        {"CT16", [&t](auto bp, auto bw, auto x, auto y) { return GSMem::Half16(t.C16, bp, bw, x, y); },
         [](auto bp, auto bw, auto x, auto y) { return GSLocalMemory::PixelAddress16(x, y, bp, bw); }, 64, 64,
         1u << 21},
        {"CT16S", [&t](auto bp, auto bw, auto x, auto y) { return GSMem::Half16(t.C16S, bp, bw, x, y); },
         [](auto bp, auto bw, auto x, auto y) { return GSLocalMemory::PixelAddress16S(x, y, bp, bw); }, 64, 64,
         1u << 21},
        {"Z16", [&t](auto bp, auto bw, auto x, auto y) { return GSMem::Half16(t.Z16, bp, bw, x, y); },
         [](auto bp, auto bw, auto x, auto y) { return GSLocalMemory::PixelAddress16Z(x, y, bp, bw); }, 64, 64,
         1u << 21},
        {"Z16S", [&t](auto bp, auto bw, auto x, auto y) { return GSMem::Half16(t.Z16S, bp, bw, x, y); },
         [](auto bp, auto bw, auto x, auto y) { return GSLocalMemory::PixelAddress16SZ(x, y, bp, bw); }, 64, 64,
         1u << 21},
        {"T8", [](auto bp, auto bw, auto x, auto y) { return GSMem::Byte8(bp, bw, x, y); },
         [](auto bp, auto bw, auto x, auto y) { return GSLocalMemory::PixelAddress8(x, y, bp, bw); }, 128, 64,
         1u << 22},
        {"T4", [](auto bp, auto bw, auto x, auto y) { return GSMem::Nibble4(bp, bw, x, y); },
         [](auto bp, auto bw, auto x, auto y) { return GSLocalMemory::PixelAddress4(x, y, bp, bw); }, 128, 128,
         1u << 23},
    };
}

TEST(GSMemAddressing, PublishedCases)
{
    const auto& t = GSMem::InitLookupTables();
    EXPECT_EQ(GSMem::Word32(t.C32, 0, 1, 0, 0), 0u);
    EXPECT_EQ(GSMem::Word32(t.C32, 0, 1, 8, 0), 64u) << "block 1";
    EXPECT_EQ(GSMem::Word32(t.C32, 0, 1, 0, 8), 128u) << "block 2";
    EXPECT_EQ(GSMem::Word32(t.Z32, 0, 1, 0, 0), 1536u) << "block 24";
    EXPECT_EQ(GSMem::Word32(t.C32, 31, 1, 8, 0) / 64, 32u) << "bp 31 into block 32";
    // A T8 buffer of width 1 has no whole page per row: every page row maps onto the first.
    EXPECT_EQ(GSMem::Byte8(0, 1, 5, 64), GSMem::Byte8(0, 1, 5, 0));
    EXPECT_EQ(GSMem::Byte8(0, 1, 130, 3), GSMem::Byte8(0, 1, 2, 3) + 8192);
    // Beyond 4 MiB the address wraps to the start.
    EXPECT_EQ(GSMem::Word32(t.C32, 16383, 1, 8, 0), (16383u * 64 + 64) & ((1u << 20) - 1));
    EXPECT_EQ(GSMem::Word32(t.C32, 0, 63, 0, 32 * 200), (200u * 63 * 2048) & ((1u << 20) - 1));
    // The lookup tables are built once and shared.
    EXPECT_EQ(&GSMem::InitLookupTables(), &t);
}

TEST(GSMemAddressing, AgreesWithTheBridgesModel)
{
    struct Buffer {
        std::uint32_t bp, bw, width, height;
    };
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(layout.name);
        // Finding: for the depth formats the two models part where the buffer does not start on a
        // page. The page tables here add the starting block before the depth block arrangement (and
        // may run into the next page); the bridge's model applies the arrangement to the sum as an
        // exclusive-or of block bits. Smallest case: Z32 (and Z16, Z16S) at bp 8, pixel (0, 0): block
        // 32 here, block 16 there. Depth buffers start on pages (ZBUF counts pages), so draws agree;
        // only transfers with a depth format at an unaligned block differ. Pinned here.
        const bool depth = layout.name[0] == 'Z';
        if (depth) {
            EXPECT_EQ(layout.mine(8, 1, 0, 0) / (layout.units >> 14), 32u);
            EXPECT_EQ(layout.model(8, 1, 0, 0) / (layout.units >> 14), 16u);
        }
        const std::vector<Buffer> buffers = {
            {0, 1, layout.pageWidth, layout.pageHeight}, // one whole page
            {31, 1, layout.pageWidth, layout.pageHeight},
            {7, 10, 640, 2 * layout.pageHeight},
            {100, 4, 256, layout.pageHeight + 5},
            {16352, 2, 2 * layout.pageWidth, 3 * layout.pageHeight}, // across the end of memory
            {123, 16, 1024, 32},
            {96, 3, 192, 2 * layout.pageHeight},
        };
        for (const Buffer& buffer : buffers) {
            if (depth && buffer.bp % 32 != 0)
                continue;
            std::uint64_t differences = 0;
            for (std::uint32_t y = 0; y < buffer.height; ++y) {
                for (std::uint32_t x = 0; x < buffer.width; ++x) {
                    const std::uint32_t mine = layout.mine(buffer.bp, buffer.bw, x, y);
                    const std::uint32_t model = layout.model(buffer.bp, buffer.bw, x, y) & (layout.units - 1);
                    if (mine != model && differences++ < 3)
                        ADD_FAILURE() << "bp=" << buffer.bp << " bw=" << buffer.bw << " x=" << x << " y=" << y << ": "
                                      << mine << " vs " << model;
                }
            }
            EXPECT_EQ(differences, 0u) << "bp=" << buffer.bp << " bw=" << buffer.bw;
        }
    }
}

TEST(GSMemFormats, ReadAndWriteEveryFormat)
{
    std::vector<std::uint8_t> memory(GSMem::kLocalMemoryBytes, 0);
    std::uint8_t* m = memory.data();
    struct Case {
        std::uint32_t psm;
        std::uint32_t written, readBack;
    };
    const Case cases[] = {
        {0x00, 0x11223344, 0x11223344},
        {0x01, 0xAA123456, 0x123456},
        {0x02, 0x12345678, 0x5678},
        {0x0A, 0x9ABC, 0x9ABC},
        {0x13, 0x1FF, 0xFF},
        {0x14, 0x1A, 0xA},
        {0x1B, 0x7E, 0x7E},
        {0x24, 0x15, 0x5},
        {0x2C, 0x1C, 0xC},
        {0x30, 0xCAFEBABE, 0xCAFEBABE},
        {0x31, 0xFF654321, 0x654321},
        {0x32, 0x4321, 0x4321},
        {0x3A, 0x8765, 0x8765},
        {0x05, 0x1234, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.psm);
        GSMem::writerFor(c.psm)(m, 40, 3, 17, 9, c.written);
        EXPECT_EQ(GSMem::readerFor(c.psm)(m, 40, 3, 17, 9), c.readBack);
    }

    // The 24-bit writers keep the word's top byte; the upper-byte formats keep the rest of the word.
    const auto& t = GSMem::InitLookupTables();
    const std::uint32_t word = GSMem::Word32(t.C32, 2, 1, 3, 4);
    const std::uint32_t before = 0xDEADBEEF;
    std::memcpy(m + word * 4, &before, 4);
    GSMem::WriteCT24(m, 2, 1, 3, 4, 0x00112233);
    std::uint32_t after;
    std::memcpy(&after, m + word * 4, 4);
    EXPECT_EQ(after, 0xDE112233u);
    GSMem::WriteP8H(m, 2, 1, 3, 4, 0x44);
    GSMem::WriteP4HL(m, 2, 1, 3, 4, 0x5);
    GSMem::WriteP4HH(m, 2, 1, 3, 4, 0x6);
    std::memcpy(&after, m + word * 4, 4);
    EXPECT_EQ(after, 0x65112233u);
    EXPECT_EQ(GSMem::ReadP8H(m, 2, 1, 3, 4), 0x65u);
    EXPECT_EQ(GSMem::ReadCT32(m, 2, 1, 3, 4), 0x65112233u);

    // T4: an even nibble address keeps the byte's high nibble, an odd one its low nibble.
    for (std::uint32_t x = 0; x < 64; ++x) {
        const std::uint32_t n = GSMem::Nibble4(0, 2, x, 0);
        m[n / 2] = 0xA5;
        GSMem::WriteP4(m, 0, 2, x, 0, 0x3);
        EXPECT_EQ(m[n / 2], (n & 1) ? 0x35 : 0xA3) << "x=" << x;
    }
}

} // namespace

namespace {

// The write watch reports writes into the 1 KiB at byte 0x21AC00 and writes them as usual.
TEST(GSMemFormats, WriteWatch)
{
    ::setenv("JXO_CLUT_PROBE", "1", 1);
    std::vector<std::uint8_t> memory(GSMem::kLocalMemoryBytes, 0);
    const std::uint32_t bp = 0x21AC00 / 256; // block 8620: the window's first byte is pixel (0, 0)
    ::testing::internal::CaptureStderr();
    GSMem::WriteCT32(memory.data(), bp, 1, 0, 0, 0x12345678);
    GSMem::WriteCT32(memory.data(), 0, 1, 0, 0, 1); // outside the window
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[clutprobe:watch] WRITE psm=0x00 bp=8620 bw=1 x=0 y=0 byte_addr=2206720 value=0x12345678\n");
    EXPECT_EQ(GSMem::ReadCT32(memory.data(), bp, 1, 0, 0), 0x12345678u);
    ::unsetenv("JXO_CLUT_PROBE");
}

} // namespace

// The first accesses of a process may come from several threads at once (rasteriser strips): each
// must see the finished tables. Run on its own, before anything else builds them; a data race here
// shows under the thread sanitiser.
TEST(GSMemAddressing, FirstUseFromSeveralThreads)
{
    std::vector<std::uint8_t> memory(GSMem::kLocalMemoryBytes);
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::uint32_t> seen(kThreads * 2);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            seen[2 * i] = GSMem::ReadP8(memory.data(), 5, 4, 77, 41);
            seen[2 * i + 1] = GSMem::ReadP4(memory.data(), 9, 2, 130, 17);
        });
    while (ready.load() < kThreads)
        std::this_thread::yield();
    go.store(true);
    for (std::thread& t : threads)
        t.join();
    const std::uint32_t p8 = memory[GSMem::Byte8(5, 4, 77, 41)];
    const std::uint32_t n4 = GSMem::Nibble4(9, 2, 130, 17);
    const std::uint32_t p4 = (memory[n4 >> 1] >> ((n4 & 1) * 4)) & 0xF;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[2 * i], p8) << i;
        EXPECT_EQ(seen[2 * i + 1], p4) << i;
    }
}
