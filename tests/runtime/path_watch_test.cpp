// The guest write path watch: the window's text, the line of one watched store, the log cap and the
// writer histogram with its dump.
#include "runtime/ps2_path_watch.h"
#include "runtime/ps2_r5900_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Both numbers are read as hexadecimal, with or without a 0x prefix and in either letter case. The
// size is optional.
TEST(PathWatchWindow, TextGivesBaseAndSize)
{
    struct Case {
        const char* text;
        std::uint32_t base;
        std::uint32_t bytes;
    };
    // "1F00000:10" gives 0x10 = 16 bytes, not ten. A missing size and a size of 0 both fall back
    // to 512, so a window is never empty in these rows, and a blank before the colon is accepted.
    const Case cases[] = {
        {"1F00000", 0x1F00000, 512},   {"1F00000:10", 0x1F00000, 16},  {"1F00000:0", 0x1F00000, 512}, {"0", 0, 512},
        {"0x203010:0x4", 0x203010, 4}, {"1f00000 :20", 0x1F00000, 32},
    };
    for (const Case& c : cases) {
        const Ps2PathWatchWindow w = ps2PathWatchParseWindow(c.text);
        EXPECT_EQ(w.base, c.base) << c.text;
        EXPECT_EQ(w.bytes, c.bytes) << c.text;
    }
}

// Arming looks only at whether there is text. "0" is not an off switch: it names a window at base
// 0, as in the table above. Empty and unset both leave the watch off.
TEST(PathWatchWindow, AnyNonEmptyTextArms)
{
    ::setenv("JXO_PATH_WATCH", "0", 1);
    EXPECT_TRUE(ps2PathWatchArmedFromEnvironment());
    ::setenv("JXO_PATH_WATCH", "", 1);
    EXPECT_FALSE(ps2PathWatchArmedFromEnvironment());
    ::unsetenv("JXO_PATH_WATCH");
    EXPECT_FALSE(ps2PathWatchArmedFromEnvironment());
}

// A 32 MiB guest memory watched at 0x1F00000 for 16 bytes (read once, at the first trace).
class PathWatch : public ::testing::Test {
protected:
    // The armed flag and the line count are globals shared by the tests, so they are set again
    // here instead of relying on what an earlier test left behind.
    void SetUp() override
    {
        ::setenv("JXO_PATH_WATCH", "1F00000:10", 1);
        // The trailing () zero-fills the array, so a window byte that a test does not plant prints
        // as 0 in the buf= list.
        rdram.reset(new std::uint8_t[0x2000000]());
        g_ps2PathWatchArmed = true;
        // Numbering starts from this count: at 0, the first traced store prints as #1.
        g_ps2PathWatchLogCount = 0;
        // The registers get distinct values so that a swapped field shows in the text: 31 is
        // printed as ra, 29 as sp, 17 as s1 and 19 as s3.
        ctx.pc = 0x123450;
        ctx.gpr[31].low = 0x2000AC;
        ctx.gpr[29].low = 0x1FFF00;
        ctx.gpr[17].low = 0x11;
        ctx.gpr[19].low = 0x33;
        // The trace fetches its phase= value from guest memory at 0x334E94, so the word has to be
        // planted there, not in the context.
        const std::uint32_t phase = 0x27;
        std::memcpy(rdram.get() + 0x334E94, &phase, 4);
    }
    void TearDown() override { g_ps2PathWatchArmed = false; }
    // Hands a store to the trace and returns what it printed. Nothing here writes the value into
    // rdram, so the window keeps its planted bytes from call to call.
    std::string store(std::uint32_t address, std::uint32_t size, std::uint64_t low, std::uint64_t high = 0)
    {
        static const char* const ops[] = {"WRITE8", "WRITE16", "WRITE32", "WRITE64", "WRITE128"};
        // Any size other than 1, 2, 4 or 8 is named WRITE128, so pass 16 for the wide case.
        const char* op = ops[size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : size == 8 ? 3 : 4];
        testing::internal::CaptureStdout();
        ps2TraceGuestWriteArmed(rdram.get(), address, size, low, high, op, &ctx);
        return testing::internal::GetCapturedStdout();
    }
    std::unique_ptr<std::uint8_t[]> rdram;
    R5900Context ctx;
};

TEST_F(PathWatch, AStoreOverlappingTheWindowPrintsItsWriter)
{
    rdram[0x1F00000] = 0x5A;
    // The store below covers 0x1EFFFFE to 0x1F00001. Its address has the top bit set but is
    // matched and printed without it. In little-endian order the bytes are DD CC BB AA, so BB
    // falls on 0x1F00000.
    rdram[0x1F00001] = 0x07;
    // Starts two bytes below the window: byte 2 of the value is the window's first byte.
    EXPECT_EQ(store(0x81EFFFFE, 4, 0xAABBCCDD),
              "[watch:path-write] #1 op=WRITE32 addr=0x1effffe size=0x4 pc=0x123450 ra=0x2000ac sp=0x1fff00 s1=0x11 "
              "s3=0x33 phase=0x27 vLo=0xaabbccdd firstByte:5a->bb buf=5a.7.0.0.0.0.0.0.0.0.0.0.0.0.0.0\n");
    // The old byte is still 5a because the trace reports the store without performing it. A new
    // byte of zero adds the (ZEROED) mark.
    EXPECT_THAT(store(0x1F00000, 1, 0), ::testing::HasSubstr(" vLo=0x0 firstByte:5a->0 (ZEROED) buf="));
    // Only a 16-byte store prints vHi. Its first byte is the lowest byte of the low half, 08.
    const std::string wide = store(0x1F00000, 16, 0x0102030405060708ull, 0x1112131415161718ull);
    EXPECT_THAT(wide, ::testing::HasSubstr(" vLo=0x102030405060708 vHi=0x1112131415161718 firstByte:5a->8 buf="));
    const std::string eight = store(0x1F00008, 8, 0x99);
    EXPECT_THAT(eight, ::testing::HasSubstr("#4 op=WRITE64 addr=0x1f00008 size=0x8 "));
    EXPECT_THAT(eight, ::testing::Not(::testing::HasSubstr("vHi"))) << "8 bytes: no high half";
    EXPECT_THAT(eight, ::testing::Not(::testing::HasSubstr("firstByte"))) << "the first byte is not written";

    ctx.pc = 0;
    // The window is half-open: 0x1EFFFFC + 4 = 0x1F00000 touches no watched byte, and neither does
    // a store at 0x1F00000 + 16.
    EXPECT_EQ(store(0x1EFFFFC, 4, 1), "") << "ends exactly at the window";
    EXPECT_EQ(store(0x1F00010, 4, 1), "") << "starts right after it";
    // Four stores were printed; the two misses did not use up a number.
    EXPECT_EQ(g_ps2PathWatchLogCount.load(), 4u);
    g_ps2PathWatchArmed = false;
    EXPECT_EQ(store(0x1F00000, 4, 1), "") << "not armed";
}

TEST_F(PathWatch, TheLogStopsAfter4096Lines)
{
    g_ps2PathWatchLogCount = 4095;
    EXPECT_THAT(store(0x1F00004, 4, 1), ::testing::StartsWith("[watch:path-write] #4096 "));
    EXPECT_EQ(store(0x1F00004, 4, 1), "");
    testing::internal::CaptureStdout();
    ps2PathWatchHistDump("off");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no histogram while it is off";
}

// With the histogram on, stores that hit the window are counted by pc and no longer printed, so
// the log count stays at 0.
TEST_F(PathWatch, TheHistogramCountsWritersAndDumpsWhatChanged)
{
    ::setenv("JXO_PATH_WATCH_HIST", "1", 1);
    EXPECT_EQ(store(0x1F00000, 4, 1), "");
    EXPECT_EQ(store(0x1F00004, 4, 1), "");
    // Two hits belong to pc 0x123450. The hits from here on belong to 0x200000, which makes two
    // writers with two stores each.
    ctx.pc = 0x200000;
    EXPECT_EQ(store(0x1F00008, 4, 1), "");
    EXPECT_EQ(store(0x1F00100, 4, 1), "") << "outside: not counted";
    EXPECT_EQ(store(0x1F00000, 4, 1, 0), "");
    EXPECT_EQ(g_ps2PathWatchLogCount.load(), 0u);

    testing::internal::CaptureStdout();
    ps2PathWatchHistDump("first");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[watch:hist] first writers=2 total=4 delta=4\n"
                                                      "  pc=00123450 delta=2 count=2\n"
                                                      "  pc=00200000 delta=2 count=2\n");
    // One more hit from pc 0x200000. Delta counts from the previous dump, so "second" shows
    // delta=1 and leaves out the writer that did not move, and "third" prints its heading alone.
    store(0x1F00000, 4, 1);
    testing::internal::CaptureStdout();
    ps2PathWatchHistDump("second");
    ps2PathWatchHistDump("third");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[watch:hist] second writers=2 total=5 delta=1\n"
                                                      "  pc=00200000 delta=1 count=3\n"
                                                      "[watch:hist] third writers=2 total=5 delta=0\n");
}

} // namespace
