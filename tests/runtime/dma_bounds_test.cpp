// What one guest store to a DMA register may cost the host: a runaway source chain stops at the
// payload cap with bounded time and memory, and the channel registers keep only their fields' widths.
#include "runtime/machine/ps2_dma_start.h"
#include "runtime/machine/ps2_memory.h"
#include "tests/support/subprocess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <vector>

namespace {

using ::testing::HasSubstr;

constexpr std::uint32_t kGif = 0x1000A000;
constexpr std::uint32_t kVif1 = 0x10009000;
constexpr std::uint32_t kFromSpr = 0x1000D000;
constexpr std::uint32_t kToSpr = 0x1000D400;
constexpr std::uint32_t kChain = 0x104; // STR with MOD 1

// The child's peak resident size stays below this; a sanitizer's shadow memory and its bookkeeping
// of freed blocks add their share.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kPeakLimitKib = 1024L * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr long kPeakLimitKib = 1024L * 1024;
#else
constexpr long kPeakLimitKib = 400L * 1024;
#endif
#else
constexpr long kPeakLimitKib = 400L * 1024;
#endif

// A NEXT tag at `at` that points at itself and carries 0xFFFF quadwords (1 MiB) each time round.
void writeSelfLoop(PS2Memory& memory, std::uint32_t at)
{
    const std::uint64_t tag = 0xFFFFu | (std::uint64_t{2} << 28) | (std::uint64_t{at} << 32);
    std::memcpy(memory.getRDRAM() + at, &tag, sizeof tag);
}

// Run as a child: two runaway chains started by guest stores on the GIF channel. Prints the bytes
// delivered and the process's peak resident size.
TEST(DmaBoundsChild, DISABLED_RunawayChains)
{
    PS2Memory memory;
    ASSERT_TRUE(memory.initialize(32u << 20));
    GifArbiter arbiter;
    std::uint64_t gifBytes = 0;
    arbiter.sink = [&](GifPathId, const std::uint8_t*, std::uint32_t size, std::uint32_t, const GifPacketDiagnostic*) {
        gifBytes += size;
    };
    memory.gifArbiter = &arbiter;
    writeSelfLoop(memory, 0x1000);
    memory.writeIORegister(kGif + 0x30, 0x1000);
    memory.writeIORegister(kGif, kChain);
    const std::uint32_t gifTadr = memory.readIORegister(kGif + 0x30);
    memory.writeIORegister(kGif, kChain);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("gif=%llu tadr=0x%x peak-kib=%ld\n", static_cast<unsigned long long>(gifBytes), gifTadr,
                usage.ru_maxrss);
}

TEST(DmaBounds, ARunawayChainStopsAtThePayloadCapInBoundedTimeAndMemory)
{
    quorel::testing::ProcessOptions options;
    options.timeout = std::chrono::seconds(120); // a loaded machine; unbounded, this took seconds and 4 GiB
    const auto started = std::chrono::steady_clock::now();
    const auto result = quorel::testing::runProcess(
        "/proc/self/exe",
        {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=DmaBoundsChild.DISABLED_RunawayChains"}, options);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;

    unsigned long long gif = 0;
    unsigned tadr = 0;
    long peakKib = 0;
    const auto line = result.out.find("gif=");
    ASSERT_NE(line, std::string::npos) << result.out;
    ASSERT_EQ(std::sscanf(result.out.c_str() + line, "gif=%llu tadr=0x%x peak-kib=%ld", &gif, &tadr, &peakKib), 3);
    // Each start delivers 32 whole 1 MiB payloads; the 33rd tag is where its walk stopped.
    EXPECT_EQ(gif, 2 * 32ull * 0xFFFF * 16);
    EXPECT_EQ(tadr, 0x1000u);
    // Guest memory (32 MiB and the rest of the machine), the payload and its delivery: far below the
    // gigabytes an unbounded walk collects.
    EXPECT_LT(peakKib, kPeakLimitKib) << "peak resident size " << peakKib << " KiB";
    EXPECT_LT(elapsed, std::chrono::seconds(60));
    // Reported once for the process, by the first channel that hit the cap.
    EXPECT_THAT(
        result.err,
        HasSubstr(
            "[dma] kick-gif: source chain stopped at the payload cap of 33554432 bytes after 32 tags (TADR=0x00001000)"));
    EXPECT_EQ(result.err.find("[dma]"), result.err.rfind("[dma]")) << result.err;
}

// With TTE each tag also brings its upper 8 bytes, and they count against the cap.
TEST(DmaBounds, TagBytesCountAgainstThePayloadCap)
{
    std::vector<std::uint8_t> rdram(32u << 20);
    const std::uint64_t tag = 0xFFFFu | (std::uint64_t{2} << 28) | (std::uint64_t{0x1000} << 32);
    std::memcpy(rdram.data() + 0x1000, &tag, sizeof tag);
    jxo::dma::DmaAreas areas;
    areas.rdram = rdram.data();
    areas.rdramSize = static_cast<std::uint32_t>(rdram.size());
    areas.translate = [](std::uint32_t address) { return address & 0x1FFFFFFF; };
    const jxo::dma::ChainWalk walk = jxo::dma::walkSourceChain(areas, {0x1000, 0, 0, 0}, true, false);
    EXPECT_EQ(walk.stop, jxo::dma::ChainStop::PayloadCap);
    EXPECT_STREQ(jxo::dma::chainStopName(walk.stop), "payload-cap");
    EXPECT_EQ(walk.tags, 32u);
    EXPECT_EQ(walk.payload.size(), 32u * (0xFFFF * 16 + 8));
    EXPECT_LE(walk.payload.size(), jxo::dma::kMaxChainPayloadBytes);
    EXPECT_EQ(walk.registers.tadr, 0x1000u);
}

// Stores keep only the bits a field has: QWC 16, SADR 14, CHCR without its unused bits; the address
// registers keep all 32. A fromSPR start with every QWC bit stored moves 0xFFFF quadwords, not 2^32.
TEST(DmaBounds, ChannelRegistersKeepTheirFieldWidths)
{
    PS2Memory memory;
    ASSERT_TRUE(memory.initialize(32u << 20));
    struct Case {
        std::uint32_t address;
        std::uint32_t stored;
        std::uint32_t readBack;
    };
    const Case cases[] = {
        {kGif + 0x20, 0xFFFFFFFFu, 0xFFFFu},     {kVif1 + 0x20, 0x12345678u, 0x5678u},
        {kToSpr + 0x80, 0xFFFFFFFFu, 0x3FFFu},   {kGif + 0x10, 0xFFFFFFF0u, 0xFFFFFFF0u},
        {kGif + 0x30, 0x80001230u, 0x80001230u}, {kGif, 0xFFFFFEFFu, 0xFFFF00FDu}, // STR clear, so nothing starts
    };
    for (const Case& c : cases) {
        memory.writeIORegister(c.address, c.stored);
        EXPECT_EQ(memory.readIORegister(c.address), c.readBack) << std::hex << c.address;
    }

    memory.writeIORegister(kFromSpr + 0x10, 0x00100000);
    memory.writeIORegister(kFromSpr + 0x20, 0xFFFFFFFFu);
    memory.writeIORegister(kFromSpr + 0x80, 0);
    const auto started = std::chrono::steady_clock::now();
    memory.writeIORegister(kFromSpr, 0x100);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(memory.readIORegister(kFromSpr + 0x10), 0x00100000u + 0xFFFFu * 16);
    EXPECT_EQ(memory.readIORegister(kFromSpr + 0x20), 0u);
    EXPECT_EQ(memory.readIORegister(kFromSpr + 0x80), (0xFFFFu * 16) & 0x3FFFu);
}

} // namespace
