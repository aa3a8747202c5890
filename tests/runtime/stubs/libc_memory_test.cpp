// The guest C library's memory and string routines: chunked block routines, byte-wise routines,
// string routines with their failure lines, the size clamp, the bulk-write trace, and strings that run
// to the very end of RDRAM or the scratchpad without a terminator.
#include "tests/runtime/stubs/libc_kit.h"

#include "runtime/ps2_path_watch.h"
#include "runtime/stubs/ps2_libc.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <vector>

using namespace quorel::libc_kit;
using testing::HasSubstr;
namespace stubs = ps2_stubs;

namespace {

using MemoryRoutines = GuestLibC;

TEST_F(MemoryRoutines, BlockRoutinesWrapAtTheEndOfRdram)
{
    for (std::uint32_t i = 0; i < 0x20; ++i)
        rdram[0x1000 + i] = static_cast<std::uint8_t>(i + 1);
    EXPECT_EQ(call(stubs::memcpy, {0x01FFFFF0, 0x1000, 0x20}), 0x01FFFFF0);
    EXPECT_EQ(ctx.gpr[2].high, 0u); // a0 copied whole
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(rdram[0x1FFFFF0 + i], i + 1);
        EXPECT_EQ(rdram[i], i + 17);
    }
    // A scratchpad range that runs past its end continues at the next address's translation, 0x70004000
    // (RDRAM offset 0).
    call(stubs::memset, {0x70003FFC, 0x1AB, 8});
    EXPECT_EQ(std::vector<std::uint8_t>(scratchpad + 0x3FFC, scratchpad + 0x4000), std::vector<std::uint8_t>(4, 0xAB));
    EXPECT_EQ(std::vector<std::uint8_t>(rdram, rdram + 4), std::vector<std::uint8_t>(4, 0xAB));
    EXPECT_EQ(rdram[4], 21);
    call(stubs::memclr, {0x1FFFFFE, 4});
    EXPECT_EQ(rdram[0x1FFFFFF], 0);
    EXPECT_EQ(rdram[1], 0);
    EXPECT_EQ(rdram[2], 0xAB);
}

TEST_F(MemoryRoutines, SizeClampWarnsSixteenTimesPerName)
{
    testing::internal::CaptureStderr();
    rdram[0x1FFFFFF] = 1;
    EXPECT_EQ(call(stubs::memset, {0x0, 0x5A, 0x3000000}), 0);
    EXPECT_EQ(rdram[0], 0x5A);
    EXPECT_EQ(rdram[0x1FFFFFF], 0x5A);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[memset] size clamp from 0x3000000 to 0x2000000\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(ps2_libc::sanitizeMemTransferSize(0x2000000, "repeat"), 0x2000000u); // exactly 32 MiB passes
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(ps2_libc::sanitizeMemTransferSize(0x2000001, "repeat"), 0x2000000u);
    ps2_libc::sanitizeMemTransferSize(0xFFFFFFFF, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    std::string expected;
    for (int i = 0; i < 16; ++i)
        expected += "[repeat] size clamp from 0x2000001 to 0x2000000\n";
    EXPECT_EQ(err, expected + "[memop] size clamp from 0xffffffff to 0x2000000\n");
}

TEST_F(MemoryRoutines, ByteWiseRoutines)
{
    // memmove against the host routine, overlapping both ways.
    for (const auto& [dst, src] : {std::pair<std::uint32_t, std::uint32_t>{0x2004, 0x2000}, {0x2000, 0x2004}}) {
        std::vector<std::uint8_t> expected(64);
        for (std::uint32_t i = 0; i < 64; ++i)
            expected[i] = rdram[0x2000 + i] = static_cast<std::uint8_t>(i * 7);
        std::memmove(expected.data() + (dst - 0x2000), expected.data() + (src - 0x2000), 40);
        EXPECT_EQ(call(stubs::memmove, {dst, src, 40}), dst);
        EXPECT_EQ(std::vector<std::uint8_t>(rdram + 0x2000, rdram + 0x2040), expected) << std::hex << dst;
    }

    put(0x3000, "abc");
    put(0x3010, "abd");
    EXPECT_EQ(call(stubs::memcmp, {0x3000, 0x3010, 3}), -1);
    EXPECT_EQ(call(stubs::memcmp, {0x3000, 0x3010, 2}), 0);
    EXPECT_EQ(call(stubs::memcmp, {0x3010, 0x3000, 3}), 1);

    put(0x1000, "abcdXfg");
    EXPECT_EQ(call(stubs::memchr, {0x20001000, 'X', 16}), 0x20001004);
    EXPECT_EQ(call(stubs::memchr, {0x20001000, 0x100 | 'X', 4}), 0); // only the low byte counts, not found
    EXPECT_EQ(call(stubs::memchr, {0x20001000, 'X', 0}), 0);
    EXPECT_EQ(call(stubs::strchr, {0x20001000, 'X'}), 0x1004); // an RDRAM offset, not the caller's segment
    EXPECT_EQ(call(stubs::strchr, {0x1000, 0}), 0x1007);       // the terminator
    put(0x80100000, "no match here");
    EXPECT_EQ(call(stubs::memchr, {0x80100000, 'z', 13}), static_cast<std::int32_t>(0)); // sign-extended path
    put(0x80100000, "z");
    EXPECT_EQ(static_cast<std::uint64_t>(call(stubs::memchr, {0x80100000, 'z', 1})), 0xFFFFFFFF80100000ull);

    put(0x70000200, "spr!");
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(stubs::strchr, {0x70000200, '!'}), 0);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Warning: hostPtrToPs2Addr failed - host pointer "));

    // mbtowc_r: count, the stored wide character, the terminator.
    put(0x4000, "A");
    std::memset(rdram + 0x4100, 0xEE, 4);
    EXPECT_EQ(call(stubs::mbtowc_r, {0, 0x4100, 0x4000, 0}), 0);
    EXPECT_EQ(rdram[0x4100], 0xEE);
    EXPECT_EQ(call(stubs::mbtowc_r, {0, 0x4100, 0x4000, 1}), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(rdram + 0x4100, rdram + 0x4104), (std::vector<std::uint8_t>{0x41, 0, 0, 0}));
    EXPECT_EQ(call(stubs::mbtowc_r, {0, 0x4100, 0x4001, 1}), 0);
    EXPECT_EQ(rdram[0x4100], 0);
    EXPECT_EQ(call(stubs::mbtowc_r, {0, 0, 0x4000, 1}), 1); // no destination
    EXPECT_EQ(call(stubs::mbtowc_r, {0, 0x4100, 0, 1}), 0);
}

TEST_F(MemoryRoutines, StringRoutines)
{
    put(0x1000, "Hello");
    put(0x1100, "world");
    EXPECT_EQ(call(stubs::strlen, {0x1000}), 5);
    EXPECT_EQ(call(stubs::strcpy, {0x2000, 0x1000}), 0x2000);
    EXPECT_EQ(text(0x2000), "Hello");
    EXPECT_EQ(call(stubs::strcat, {0x2000, 0x1100}), 0x2000);
    EXPECT_EQ(text(0x2000), "Helloworld");
    call(stubs::strncat, {0x2000, 0x1000, 2});
    EXPECT_EQ(text(0x2000), "HelloworldHe");
    std::memset(rdram + 0x3000, 'z', 16);
    call(stubs::strncpy, {0x3000, 0x1000, 8});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram + 0x3000), 9), std::string("Hello\0\0\0z", 9));
    EXPECT_EQ(call(stubs::strcmp, {0x1000, 0x1100}), 'H' - 'w');
    EXPECT_EQ(call(stubs::strncmp, {0x2000, 0x1000, 5}), 0);
    EXPECT_GT(call(stubs::strncmp, {0x2000, 0x1000, 6}), 0);
    EXPECT_EQ(call(stubs::strrchr, {0x2000, 'e'}), 0x200B);
    EXPECT_EQ(call(stubs::strstr, {0x2000, 0x1100}), 0x2005);
    EXPECT_EQ(call(stubs::strstr, {0x1100, 0x1000}), 0);

    put(0x1200, "ABC");
    put(0x1210, "abcd");
    put(0x1220, "abc");
    EXPECT_EQ(call(stubs::strcasecmp, {0x1200, 0x1210}), -1);
    EXPECT_EQ(call(stubs::strcasecmp, {0x1220, 0x1200}), 0);
    EXPECT_EQ(call(stubs::strcasecmp, {0x1210, 0}), 4); // address 0 reads as ""
}

TEST_F(MemoryRoutines, StringFailureLinesWithoutAScratchpad)
{
    put(0x1000, "x");
    ps2ScratchpadHostPtrStorage() = nullptr;
    struct Case {
        Routine routine;
        std::uint32_t a0, a1;
        std::int64_t v0;
        const char* line;
    };
    const Case cases[] = {
        {stubs::strcpy, 0x70000000, 0x1000, 0x70000000,
         "strcpy error: Invalid address provided. Dest: 0x70000000 (host ptr valid: 0), Src: 0x1000 (host ptr valid: 1)"},
        {stubs::strncpy, 0x1000, 0x70000010, 0x1000,
         "strncpy error: Invalid address provided. Dest: 0x1000 (host ptr valid: 1), Src: 0x70000010 (host ptr valid: 0)"},
        {stubs::strcat, 0x1000, 0xF0000000, 0x1000,
         "strcat error: Invalid address provided. Dest: 0x1000 (host ptr valid: 1), Src: 0xf0000000 (host ptr valid: 0)"},
        {stubs::strcmp, 0x1000, 0x70000000, -1,
         "strcmp error: Invalid address provided. Str1: 0x1000 (host ptr valid: 1), Str2: 0x70000000 (host ptr valid: 0)"},
        {stubs::strncmp, 0x70000000, 0x70000000, 1,
         "strncmp error: Invalid address provided. Str1: 0x70000000 (host ptr valid: 0), Str2: 0x70000000 (host ptr valid: 0)"},
        {stubs::strstr, 0x70000000, 0x1000, 0,
         "strstr error: Invalid address provided. Haystack: 0x70000000 (host ptr valid: 0), Needle: 0x1000 (host ptr valid: 1)"},
        {stubs::strlen, 0x70000004, 0, 0, "strlen error: Invalid address provided: 0x70000004"},
        {stubs::strrchr, 0x70000004, 'x', 0, "strrchr error: Invalid address provided: 0x70000004"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(c.routine, {c.a0, c.a1, 4}), c.v0) << c.line;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.line) + "\n");
    }
    EXPECT_EQ(text(0x1000), "x");
    // The block routines stop silently.
    testing::internal::CaptureStderr();
    call(stubs::memset, {0x70000000, 1, 4});
    EXPECT_EQ(call(stubs::memcmp, {0x1000, 0x70000000, 4}), 1);
    EXPECT_EQ(call(stubs::mbtowc_r, {0, 0x1000, 0x70000000, 1}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ps2ScratchpadHostPtrStorage() = scratchpad;
}

// Strings without a terminator before the end of their buffer end there; nothing reads or writes past
// the buffer (run under AddressSanitizer to see it).
TEST_F(MemoryRoutines, UnterminatedStringsEndAtTheEndOfTheirBuffer)
{
    for (const std::uint32_t end : {0x02000000u, 0x70004000u}) {
        const std::uint32_t s = end - 16;
        std::memset(host(s), 'x', 16);
        SCOPED_TRACE(testing::Message() << std::hex << end);
        EXPECT_EQ(call(stubs::strlen, {s}), 16);
        EXPECT_EQ(call(stubs::strcpy, {0x5000, s}), 0x5000);
        EXPECT_EQ(text(0x5000), std::string(16, 'x'));
        EXPECT_EQ(call(stubs::strcmp, {s, 0x5000}), 0);
        EXPECT_EQ(call(stubs::strncmp, {s, 0x5000, 100}), 0);
        EXPECT_EQ(call(stubs::strchr, {s, 0}), 0); // no terminator inside the buffer
        EXPECT_EQ(call(stubs::strstr, {0x5000, s}), 0x5000);
        if (end == 0x02000000u) {
            EXPECT_EQ(call(stubs::strrchr, {s, 'x'}), 0x1FFFFFF);
            EXPECT_EQ(call(stubs::strstr, {s, 0x5000}), 0x1FFFFF0);
        }
        // strcasecmp ends there too, whatever the start of main memory (the next guest address) holds.
        rdram[0] = 0;
        EXPECT_EQ(call(stubs::strcasecmp, {s, 0x5000}), 0);
        rdram[0] = 'x';
        EXPECT_EQ(call(stubs::strcasecmp, {s, 0x5000}), 0);

        // Copies and appends into the last bytes stop at the end of the buffer.
        rdram[0] = 0x77;
        call(stubs::strcpy, {end - 4, 0x5000});
        EXPECT_EQ(std::string(reinterpret_cast<char*>(host(end - 4)), 4), "xxxx");
        call(stubs::strncpy, {end - 8, 0x5000, 100});
        EXPECT_EQ(std::string(reinterpret_cast<char*>(host(end - 8)), 8), "xxxxxxxx");
        put(end - 8, "ab");
        call(stubs::strcat, {end - 8, 0x5000});
        EXPECT_EQ(std::string(reinterpret_cast<char*>(host(end - 8)), 8), "abxxxxxx");
        call(stubs::strcat, {end - 8, 0x5000}); // no terminator left: nothing to append to
        call(stubs::strncat, {end - 8, 0x5000, 100});
        EXPECT_EQ(std::string(reinterpret_cast<char*>(host(end - 8)), 8), "abxxxxxx");
        EXPECT_EQ(rdram[0], 0x77); // nothing spilled to the start of RDRAM
        std::memset(host(s), 'x', 16);
    }
}

TEST_F(MemoryRoutines, WriteTraceInsideAndOutsideTheWatchWindow)
{
    const std::uint32_t base = ps2PathWatchWindowBase() & 0x1FFFFFF; // no JXO_PATH_WATCH: the default window
    ASSERT_EQ(base, 0x1EFFFA0u);
    ASSERT_EQ(ps2PathWatchWindowBytes(), 512u);
    rdram[base] = 0x3C;
    ctx.gpr[31].low = 0x2C1234;
    g_ps2PathWatchArmed = true;
    g_ps2PathWatchLogCount = 0;

    testing::internal::CaptureStdout();
    call(stubs::memset, {0x1000, 0, 64});          // outside
    call(stubs::memset, {0x81EFFF90, 0x3C, 0x10}); // ends just before the window
    call(stubs::memset, {base + 0x1FF, 0x11, 4});  // its last byte
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[watch:path-range] #1 op=memset addr=0x1f0019f size=0x4 pc=0x200000 ra=0x2c1234 sp=0x1f00000 "
                   "firstByte=3c buf=3c.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0\n");

    g_ps2PathWatchLogCount = 4095;
    testing::internal::CaptureStdout();
    put(0x1000, "abc");
    call(stubs::strcpy, {base, 0x1000});
    call(stubs::strcpy, {base, 0x1000}); // the 4097th line is not written
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[watch:path-range] #4096 op=strcpy addr=0x1efffa0 size=0x4 "
                                                      "pc=0x200000 ra=0x2c1234 sp=0x1f00000 firstByte=61 "
                                                      "buf=61.62.63.0.0.0.0.0.0.0.0.0.0.0.0.0\n");
    EXPECT_EQ(g_ps2PathWatchLogCount.load(), 4097u);

    g_ps2PathWatchArmed = false;
    g_ps2PathWatchLogCount = 0;
    testing::internal::CaptureStdout();
    call(stubs::memset, {base, 0, 4});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
