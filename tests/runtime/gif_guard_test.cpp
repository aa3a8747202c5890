// The GIF guard ring: where a packet's tags land, the reports and their caps, the ring's order, the
// mapped test and the dump when the process dies of a fatal signal.
#include "runtime/switches/ps2_gif_guard.h"
#include "tests/support/subprocess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace jxo::gifguard;
using ::testing::HasSubstr;

// Puts NLOOP in the low 15 bits, EOP in bit 15, FLG from bit 58 and NREG in the top four. nloop is
// not masked, so it must stay below 0x8000 or it would spill into EOP; an nreg of 16 wraps to 0.
std::uint64_t tag(std::uint32_t nloop, std::uint32_t nreg, std::uint32_t flg, bool eop = true)
{
    return nloop | (eop ? 1ull << 15 : 0) | (std::uint64_t{flg} << 58) | (std::uint64_t{nreg & 0xF} << 60);
}

// A packet of `bytes` bytes with the given tag words at the given byte offsets.
std::vector<std::uint8_t> packet(std::uint32_t bytes,
                                 std::initializer_list<std::pair<std::uint32_t, std::uint64_t>> tags)
{
    // Bytes not covered by a tag word stay zero. Each offset must leave room for 8 bytes, as
    // nothing checks it here.
    std::vector<std::uint8_t> p(bytes);
    for (const auto& [offset, word] : tags)
        std::memcpy(p.data() + offset, &word, 8);
    return p;
}

// Moves on by one character after each match, so overlapping matches count too.
std::size_t countOf(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST(GifGuardLand, TagsWalkToTheEndOfThePacket)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Land land;
    };
    // A tag takes 16 bytes and its data follows. PACKED 2 x 1 needs 16 + 32 = 48 bytes, so 32 is
    // short. REGLIST entries are 8 bytes: three are padded to four, giving 16 + 32 = 48. An
    // all-zero tag has no data, so 48 zero bytes are three tags that end exactly. Sizes that are
    // not a multiple of 16 are unwalkable, even where the first tag would fit.
    const Case cases[] = {
        {"PACKED 1 x 1 in 32", packet(32, {{0, tag(1, 1, 0)}}), kExact},
        {"PACKED 2 x 1 in 32", packet(32, {{0, tag(2, 1, 0)}}), kShort},
        {"REGLIST 3 x 1 pads to 4 entries", packet(48, {{0, tag(3, 1, 1)}}), kExact},
        {"REGLIST 3 x 1 in 32", packet(32, {{0, tag(3, 1, 1)}}), kShort},
        {"IMAGE 2 in 48", packet(48, {{0, tag(2, 1, 2)}}), kExact},
        {"NREG 0 is 16", packet(16 + 256, {{0, tag(1, 0, 0)}}), kExact},
        {"walks past EOP", packet(64, {{0, tag(1, 1, 0, true)}, {32, tag(1, 1, 0, true)}}), kExact},
        {"a second tag runs over", packet(48, {{0, tag(1, 1, 0)}, {32, tag(1, 1, 0)}}), kShort},
        {"empty tags", packet(48, {}), kExact},
        {"24 bytes", packet(24, {{0, tag(0, 1, 0)}}), kUnwalkable},
        {"8 bytes", packet(8, {}), kUnwalkable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(landOf(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), c.land) << c.what;
    EXPECT_EQ(landOf(nullptr, 32), kUnwalkable);
}

TEST(GifGuard, OffRecordsNothingAndInstallsNoHandler)
{
    ::unsetenv("JXO_GIF_GUARD");
    // The handler in place before (the default one, or a sanitizer's in such a build) stays.
    struct sigaction before {};
    // With a null new action, sigaction only reads the current one.
    sigaction(SIGSEGV, nullptr, &before);
    // Short on purpose: with the guard on, this packet would be reported.
    const auto p = packet(32, {{0, tag(2, 1, 0)}});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(checkSpan("drain", 3, p.data(), 32));
    // A null span passes while the guard is off; with it on, the same call returns false.
    EXPECT_TRUE(checkSpan("seam", 3, nullptr, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ringPosition(), 0u);
    struct sigaction current {};
    sigaction(SIGSEGV, nullptr, &current);
    EXPECT_EQ(current.sa_handler, before.sa_handler);
#if !defined(QUOREL_SANITIZED_BUILD)
    EXPECT_EQ(current.sa_handler, SIG_DFL);
#endif
}

class GifGuardOn : public ::testing::Test {
protected:
    // Sets the variable but does not clear the ring. The tests below expect numbering from 0, so
    // each needs a process in which no packet has been recorded yet.
    void SetUp() override { ::setenv("JXO_GIF_GUARD", "1", 1); }
};

TEST_F(GifGuardOn, AShortPacketIsReportedWithItsTagsAndTheRing)
{
    const auto exact = packet(32, {{0, tag(1, 1, 0)}});
    const auto shortOne = packet(32, {{0, tag(2, 1, 0)}});
    const auto odd = packet(24, {});
    testing::internal::CaptureStderr();
    // The return value tells whether the span is mapped, not whether its tags fit, so all three
    // calls return true although only the first packet lands exactly.
    EXPECT_TRUE(checkSpan("drain", 1, exact.data(), 32));
    EXPECT_TRUE(checkSpan("drain", 2, odd.data(), 24)) << "unwalkable, not short";
    EXPECT_TRUE(checkSpan("seam", 3, shortOne.data(), 32)) << "mapped";
    const std::string out = testing::internal::GetCapturedStderr();
    char head[160];
    std::snprintf(head, sizeof head, "[gif:guard] NON-SELF-CONTAINED packet at seam: path=3 ptr=%p bytes=32\n",
                  static_cast<const void*>(shortOne.data()));
    // A find that may only match at position 0 is a prefix test, so it also shows that the exact
    // and the unwalkable packet printed nothing before this report.
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    // The tag ends at 16 and two loops of one register take 32 bytes, so the next tag would start
    // at 48, past the limit of 32.
    EXPECT_THAT(out, HasSubstr("[gif:guard]   tag[0] off=0 nloop=2 nreg=1 flg=0 eop=1 payload=32 next=48 limit=32  <-- "
                               "OVERRUNS PACKET\n[gif:guard] ---- ring dump (seam) ----\n"));
    // The letter after the number gives the place of the check: d for drain, s for seam.
    EXPECT_THAT(out, HasSubstr(" seq=0 d path=1 "));
    EXPECT_THAT(out, HasSubstr(" bytes=32 mapped=1 nloop=1 flg=0 nreg=1 land=exact\n"));
    EXPECT_THAT(out, HasSubstr(" seq=1 d path=2 "));
    // The first tag is decoded even in a packet that cannot be walked; its NREG of 0 is shown as
    // 16.
    EXPECT_THAT(out, HasSubstr(" bytes=24 mapped=1 nloop=0 flg=0 nreg=16 land=unwalkable\n"));
    EXPECT_THAT(out, HasSubstr(" seq=2 s path=3 "));
    EXPECT_THAT(out, HasSubstr(" land=SHORT\n[gif:guard] ---- end ----\n"));
    EXPECT_EQ(countOf(out, "NON-SELF-CONTAINED"), 1u);
    struct sigaction current {};
    sigaction(SIGSEGV, nullptr, &current);
    EXPECT_EQ(current.sa_handler, &onFatalSignal);
}

TEST_F(GifGuardOn, UnmappedAndShortReportsStopAtTheirCaps)
{
    // A freed buffer: a page mapped and given back.
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // Unmapping makes the address unreadable at once, whereas freed heap memory usually stays
    // mapped and would not show the difference.
    ASSERT_EQ(::munmap(page, 4096), 0);
    EXPECT_FALSE(mapped(page, 16));
    EXPECT_FALSE(mapped(nullptr, 0));
    const auto shortOne = packet(32, {{0, tag(2, 1, 0)}});
    EXPECT_TRUE(mapped(shortOne.data(), 32));

    testing::internal::CaptureStderr();
    // Five unmapped spans in all, this null one and four of the page, against a cap of four
    // reports. Coming first, the null one is sure to be among those printed.
    EXPECT_FALSE(checkSpan("seam", 1, nullptr, 0));
    for (int k = 0; k < 4; ++k)
        EXPECT_FALSE(checkSpan("seam", 1, page, 4096)); // the first tag is not read from it
    // Nine short packets against a cap of eight reports, counted apart from the unmapped ones.
    for (int k = 0; k < 9; ++k)
        checkSpan("drain", 3, shortOne.data(), 32);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(out, "[gif:guard] UNMAPPED GIF PACKET at seam: path=1 ptr="), 4u);
    EXPECT_THAT(out,
                HasSubstr("[gif:guard] UNMAPPED GIF PACKET at seam: path=1 ptr=(nil) bytes=0\n[gif:guard] the buffer "
                          "handed across the seam was already freed\n"));
    EXPECT_EQ(countOf(out, "NON-SELF-CONTAINED"), 8u);
    // 1 + 4 + 9 = 14: the caps limit the printing, not the recording. Entry 13 is the ninth short
    // packet, which got no report.
    EXPECT_EQ(ringPosition(), 14u) << "every packet is recorded";
    EXPECT_EQ(ringEntry(13).land, kShort);
}

TEST_F(GifGuardOn, TheRingKeepsTheLast64OldestFirst)
{
    const auto p = packet(32, {{0, tag(1, 1, 0)}});
    // Numbers 0 to 69 are recorded and the last 64 stay, so 6 is the oldest. Even numbers come
    // from drain and odd ones from seam, hence "6 d" and "69 s" below.
    for (std::uint32_t k = 0; k < 70; ++k)
        checkSpan(k % 2 ? "seam" : "drain", 1, p.data(), 32);
    testing::internal::CaptureStderr();
    dumpRing("test");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(out, "[gif:guard]   seq="), 64u);
    // The space after the number keeps this from matching seq=50 to seq=59.
    EXPECT_EQ(out.find("seq=5 "), std::string::npos);
    const std::size_t first = out.find("[gif:guard]   seq=6 d ");
    const std::size_t last = out.find("[gif:guard]   seq=69 s ");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_LT(first, out.find("seq=7 "));
    EXPECT_LT(out.find("seq=68 "), last);
    EXPECT_EQ(out.rfind("[gif:guard] ---- ring dump (test) ----\n", 0), 0u);
}

// The child records a short packet, then dies of SIGSEGV while another thread holds standard error's
// stdio lock: the handler prints the ring without stdio and the process still ends by the signal.
void submitShortThenCrash()
{
    ::alarm(20); // a handler that hangs ends by SIGALRM instead
    const auto p = packet(32, {{0, tag(2, 1, 0)}});
    checkSpan("drain", 3, p.data(), 32);
    std::atomic<bool> locked{false};
    // This thread takes the lock and never gives it back, so a handler that printed through stdio
    // would wait for it forever.
    std::thread holder([&] {
        ::flockfile(stderr);
        // Set only after the lock is held, so that the signal below cannot be raised too early.
        locked = true;
        ::pause();
    });
    // The thread never returns, so joining it would hang.
    holder.detach();
    while (!locked)
        std::this_thread::yield();
    std::raise(SIGSEGV);
}

TEST_F(GifGuardOn, AFatalSignalPrintsTheRingAndEndsTheProcessByIt)
{
    // The child starts a thread of its own and expects its packet as seq=0, so it runs in a
    // freshly started program and not in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The end must come from SIGSEGV itself: a normal exit from the handler, or the alarm after a
    // hang, fails the test.
    EXPECT_EXIT(submitShortThenCrash(), ::testing::KilledBySignal(SIGSEGV),
                "fatal signal 11\n\\[gif:guard\\] ---- ring dump \\(fatal-signal\\) ----\n.*seq=0 d path=3 .* "
                "land=SHORT\n\\[gif:guard\\] ---- end ----");
}

} // namespace
