// CD reads of LBN ranges from the files of the CD file map and from a configured image, into guest
// memory and the IOP heap, as guest time sees them.
#include "runtime/ps2_gate3_diag.h"
#include "runtime/stubs/ps2_cd.h"
#include "runtime/stubs/ps2_iop_heap.h"
#include "runtime/stubs/ps2_stubs.h"
#include "sound/kspu2_glue.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <regex>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorel::kernel_kit;
using namespace ps2_stubs;
using quorel::testing::TempDir;
using quorel::testing::writeFile;

namespace {

// Guest address of the read destinations. It lies above the chain table at 0x00300000, so the 65
// sectors the chain test addresses from here cannot overwrite the table.
constexpr std::uint32_t kBuffer = 0x00400000;

// Runs CD routines against a real runtime and compares guest memory, return values and the
// semantic trace. The CD map, the error flag, the read position and the I/O paths are
// process-wide, so SetUp puts them back to a known state before each test. A test supplies its
// data through mapFile or by setting cdImagePath, issues requests through call, and reads back
// what guest time logged through recorded.
class CdRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime = makeRuntime();
        registerKitFunctions(*runtime);
        rdram = runtime->memory.getRDRAM();
        hold = std::make_unique<GuestHold>(*runtime);
        runtime->boundWorkload->cdPolicy = Gate3GuestWorkloadV1::kCdDeterministicNextStart;
        // Stands in for waiting on host data. It counts the waits and lets a test change the host
        // files meanwhile, so a test can tell an immediate failure from one that waited.
        runtime->boundWorkload->hostCdWait = [this] {
            ++waits;
            if (onWait)
                onWait();
        };
        PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
        // Without an image only mapped files can supply sectors; tests that need an image set the
        // path afterwards.
        paths.cdImagePath.clear();
        paths.cdRoot = tmp.path().string();
        PS2Runtime::setIoPaths(paths);
        g_cdFiles.clear();
        g_cdError = false;
        g_cdReadPos = 0;
        resetSifState();
        trace = std::tmpfile();
        gate3DiagV1().semanticTrace = trace;
        runtime->gate3CdDigest = true;
        // Requests are then made with start 1 already in effect, which is why the completions the
        // tests look at carry the suffix @2.
        toStart(1);
    }
    void TearDown() override
    {
        // The global pointer is cleared before the file is closed, so that nothing can log to a
        // closed stream.
        gate3DiagV1().semanticTrace = nullptr;
        std::fclose(trace);
        g_gate8AudioHooksV1.onIopWrite = nullptr;
        // The hold was made from the runtime, so it is released while the runtime still exists.
        hold.reset();
    }
    // Moves guest time to the n-th effective start by jumping virtualCycles from deadline to
    // deadline and letting the hardware step process each one. If n has been reached already, only
    // the first hardware step runs.
    void toStart(std::uint64_t n)
    {
        jxo::guest_time::TemporalOwner& owner = *runtime->temporalOwner;
        runtime->gate3HardwareV1();
        while (owner.schedule.effectiveStarts < n) {
            runtime->virtualCycles = owner.NextDeadline();
            runtime->gate3HardwareV1();
        }
    }
    // A file of the map, as the CD file search enters one.
    void mapFile(const std::string& key, const std::string& bytes, std::uint32_t firstLbn)
    {
        const fs::path host = tmp / key;
        writeFile(host, bytes);
        // Rounds up to whole sectors: 5000 bytes give (5000 + 2047) / 2048 = 3. An empty file
        // still occupies one sector.
        const std::uint32_t sectors = bytes.empty() ? 1 : static_cast<std::uint32_t>((bytes.size() + 2047) / 2048);
        g_cdFiles[key] = {host.string(), static_cast<std::uint32_t>(bytes.size()), firstLbn, sectors};
    }
    // Sets only the low halves of a0 to a2 and returns the full low 64 bits of v0, so tests can
    // see sign extension as well as the 32-bit value.
    std::int64_t call(void (*routine)(std::uint8_t*, R5900Context*, PS2Runtime*), std::uint32_t a0,
                      std::uint32_t a1 = 0, std::uint32_t a2 = 0)
    {
        ctx.gpr[4].low = a0;
        ctx.gpr[5].low = a1;
        ctx.gpr[6].low = a2;
        routine(rdram, &ctx, runtime.get());
        EXPECT_EQ(ctx.gpr[2].high, 0u);
        return static_cast<std::int64_t>(ctx.gpr[2].low);
    }
    // The requests guest time recorded, one line each: "routine lbn sectors iop ok bytes digest".
    std::vector<std::string> recorded()
    {
        // The runtime writes to this same stream, so pending output is flushed before reading from
        // the start.
        std::fflush(trace);
        std::rewind(trace);
        std::vector<std::string> lines;
        char line[512];
        // The digest has to be present for a line to match, but it is left out of the returned
        // text, so expectations need no digest values.
        const std::regex pattern(
            "D (\\S+) lbn=(\\d+) sectors=(\\d+) iop=(\\d) ok=(\\d) bytes=(\\d+) digest=([0-9a-f]+)");
        while (std::fgets(line, sizeof line, trace)) {
            std::cmatch m;
            if (std::regex_search(line, m, pattern))
                lines.push_back(m.str(1) + " " + m.str(2) + " " + m.str(3) + " " + m.str(4) + " " + m.str(5) + " "
                                + m.str(6));
        }
        // Returns to the end so that later records are appended. C also requires a repositioning
        // between reading and writing on an update stream.
        std::fseek(trace, 0, SEEK_END);
        return lines;
    }

    TempDir tmp;
    std::unique_ptr<PS2Runtime> runtime;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx{};
    std::unique_ptr<GuestHold> hold;
    std::FILE* trace = nullptr;
    int waits = 0;
    std::function<void()> onWait;
};

// Byte i is seed + 7 * i, reduced to 8 bits: seed 3 starts 3, 10, 17.
std::string pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

TEST_F(CdRead, ReadsSectorsOfAMappedFileAndCompletesAtTheNextStart)
{
    // 5000 bytes are two full sectors and 904 bytes of a third, so LBNs 4096 to 4098 belong to the
    // file.
    const std::string file = pattern(5000, 3);
    mapFile("data/a.bin", file, 4096);
    EXPECT_EQ(call(&sceCdRead, 4096, 2, kBuffer), 1);
    EXPECT_EQ(std::memcmp(rdram + kBuffer, file.data(), 4096), 0);
    EXPECT_EQ(g_cdReadPos, 4098u);
    // The last sector: 904 bytes of the file, then zeros.
    std::memset(rdram + kBuffer, 0xEE, 2048);
    EXPECT_EQ(call(&sceCdRead, 4098, 1, kBuffer), 1);
    EXPECT_EQ(std::memcmp(rdram + kBuffer, file.data() + 4096, 904), 0);
    EXPECT_TRUE(std::all_of(rdram + kBuffer + 904, rdram + kBuffer + 2048, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(call(&sceCdGetError, 0), 0);
    // The byte count covers delivered sectors, not file bytes: the padded last sector counts as
    // 2048.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"sceCdRead 4096 2 0 1 4096", "sceCdRead 4098 1 0 1 2048"}));
    // Two reads within the same start leave a single completion entry.
    ASSERT_EQ(runtime->gate3CdReady.size(), 1u);
    EXPECT_EQ(runtime->gate3CdReady[0].name, "sceCdRead@2");
    EXPECT_EQ(call(&sceCdSync, 0), 0);
    EXPECT_EQ(call(&sceCdSyncS, 0), 0);
}

TEST_F(CdRead, RequestSizesAndDestinations)
{
    mapFile("e", "", 4096); // an empty file has one sector of zeros
    std::memset(rdram + kBuffer, 0xEE, 2048);
    EXPECT_EQ(call(&sceCdRead, 4096, 1, kBuffer), 1);
    EXPECT_TRUE(std::all_of(rdram + kBuffer, rdram + kBuffer + 2048, [](std::uint8_t b) { return b == 0; }));

    EXPECT_EQ(call(&sceCdRead, 5000, 0, kBuffer), 1); // 0 sectors: nothing read, nothing written
    // Even an empty request moves the read position, here to 5000 + 0.
    EXPECT_EQ(g_cdReadPos, 5000u);

    // A sparse image of exactly 32 MiB: 16384 sectors fill RDRAM from 0; one more is refused.
    const fs::path image = tmp / "disc.iso";
    {
        std::ofstream(image).close();
    }
    fs::resize_file(image, 0x2000000);
    PS2Runtime::getIoPaths().cdImagePath = image.string();
    // Marks the last byte of RDRAM: the full-size read must reach it and clear it, and the refused
    // reads further down must leave it alone.
    rdram[0x1FFFFFF] = 0x77;
    EXPECT_EQ(call(&sceCdRead, 0, 16384, 0), 1);
    EXPECT_EQ(rdram[0x1FFFFFF], 0);
    rdram[0x1FFFFFF] = 0x77;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call(&sceCdRead, 0, 16385, 0), 0);
    EXPECT_EQ(call(&sceCdGetError, 0), -1);
    // 0x01FFF800 leaves room for exactly one sector. The marker lies in that sector, so it also
    // shows that the part that would fit is not written.
    EXPECT_EQ(call(&sceCdRead, 0, 2, 0x01FFF800), 0); // runs past the end of RDRAM
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rdram[0x1FFFFFF], 0x77);
    // Refused requests are recorded too, with ok=0 and 0 bytes.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"sceCdRead 4096 1 0 1 2048", "sceCdRead 5000 0 0 1 0",
                                                    "sceCdRead 0 16384 0 1 33554432", "sceCdRead 0 16385 0 0 0",
                                                    "sceCdRead 0 2 0 0 0"}));
}

TEST_F(CdRead, AnImageCountsOnlyWholeSectors)
{
    // 5096 bytes hold two whole sectors, LBNs 0 and 1; the remaining 1000 bytes do not count.
    const std::string bytes = pattern(2048 * 2 + 1000, 9);
    const fs::path image = tmp / "partial.iso";
    writeFile(image, bytes);
    PS2Runtime::getIoPaths().cdImagePath = image.string();
    std::uint64_t sectors = 0;
    ASSERT_TRUE(tryGetCdImageTotalSectors(sectors));
    EXPECT_EQ(sectors, 2u);
    EXPECT_EQ(call(&sceCdRead, 1, 1, kBuffer), 1);
    EXPECT_EQ(std::memcmp(rdram + kBuffer, bytes.data() + 2048, 2048), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call(&sceCdRead, 2, 1, kBuffer), 0); // the partial last sector is not on the disc
    EXPECT_EQ(call(&sceCdRead, 1, 2, kBuffer), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(waits, 0);
}

TEST_F(CdRead, ArgumentsInAnotherOrderAndUnresolvedRequests)
{
    const std::string file = pattern(5000, 1);
    mapFile("data/a.bin", file, 4096);
    // Buffer in a0 and LBN in a2: the first other order reads it.
    EXPECT_EQ(call(&sceCdRead, kBuffer, 1, 4097), 1);
    EXPECT_EQ(std::memcmp(rdram + kBuffer, file.data() + 2048, 2048), 0);
    EXPECT_EQ(g_cdReadPos, 4098u);

    // a0 inside a mapped file: no other order is tried, and the unresolved line names the call.
    ctx.pc = 0x1234;
    ctx.gpr[31].low = 0x5678;
    ::testing::internal::CaptureStderr();
    // The file ends at LBN 4098, so four sectors from 4096 need one more than it has.
    EXPECT_EQ(call(&sceCdRead, 4096, 4, kBuffer), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[sceCdRead] unresolved request pc=0x1234 ra=0x5678 a0=0x1000 a1=0x4 a2=0x400000\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(waits, 0); // the range runs past the file: nothing to wait for

    // Nothing mapped there and no image.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call(&sceCdRead, 0x9000, 3, kBuffer), 0);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("sceCdRead unresolved LBN 0x9000 sectors=3 (no mapped file and no configured CD image)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(call(&sceCdGetError, 0), -1);
    // A successful read clears the error left by the failed one.
    EXPECT_EQ(call(&sceCdRead, 4096, 1, kBuffer), 1);
    EXPECT_EQ(call(&sceCdGetError, 0), 0);
    const std::vector<std::string> lines = recorded();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "sceCdRead 4097 1 0 1 2048");
    EXPECT_EQ(lines[1], "sceCdRead 4096 4 0 0 0");
    EXPECT_EQ(lines[2], "sceCdRead 36864 3 0 0 0");
}

// The map entry stays while the host file is moved away. The wait hook moves it back, so the read
// must try again after one wait and then succeed.
TEST_F(CdRead, MissingHostDataOfAMappedRangeIsWaitedFor)
{
    const std::string file = pattern(4096, 5);
    mapFile("late.bin", file, 4096);
    const fs::path host = tmp / "late.bin";
    fs::rename(host, tmp / "late.tmp");
    onWait = [&] { fs::rename(tmp / "late.tmp", host); };
    EXPECT_EQ(call(&sceCdRead, 4096, 2, kBuffer), 1);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(std::memcmp(rdram + kBuffer, file.data(), 4096), 0);
}

TEST_F(CdRead, RangesNoSourceHoldsWholeFailWithoutWaiting)
{
    // Two files as the search places them (one free LBN between), a 4-sector image and a sparse one of
    // 8192 sectors. A range that leaves the source its first LBN is read from can never be delivered,
    // however long one waits.
    mapFile("a.bin", pattern(4096, 1), 4096);
    // a.bin holds LBNs 4096 and 4097 and b.bin holds 4099 and 4100, which leaves 4098 without a
    // file.
    mapFile("b.bin", pattern(4096, 2), 4099);
    const fs::path small = tmp / "small.iso";
    writeFile(small, pattern(4 * 2048, 3));
    const fs::path large = tmp / "large.iso";
    {
        std::ofstream(large).close();
    }
    fs::resize_file(large, 8192ull * 2048);
    // Turns an endless wait into an exception, so a regression fails the test instead of hanging
    // it.
    onWait = [&] {
        if (waits > 3)
            throw std::runtime_error("still waiting");
    };
    struct Case {
        std::uint32_t lbn;
        std::uint32_t sectors;
        fs::path image;
    };
    // In the third case the image holds LBNs 0 to 3 while the range runs from 2 to 4096. In the
    // fourth, LBN 4097 belongs to a.bin, so the image may not fill in the sectors after it.
    const Case cases[] = {
        {4097, 3, {}},                      // from a.bin into b.bin
        {4096, 5, {}},    {2, 4095, small}, // from the image into a.bin
        {4097, 3, large},                   // from a.bin on, all of it inside the image: the file is the source
        {9000, 0, {}},                      // no source at all
        {9000, 0, small},
    };
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.lbn) + "+" + std::to_string(c.sectors) + " " + c.image.string();
        PS2Runtime::getIoPaths().cdImagePath = c.image.string();
        waits = 0;
        // Cleared for each case, so the flag checked below was set by this read.
        g_cdError = false;
        const std::uint64_t length = static_cast<std::uint64_t>(c.sectors) * 2048;
        // The extra byte gives the zero-sector cases a valid pointer and guards the byte just past
        // the range in the others.
        std::vector<std::uint8_t> destination(static_cast<std::size_t>(length) + 1, 0xEE);
        bool read = false;
        bool gaveUpWaiting = false;
        try {
            // Calls the host reader directly, so the guest routine's attempts at other argument
            // orders play no part.
            read = gate3ReadCdHost(c.lbn, c.sectors, destination.data(), length, runtime.get(), "sceCdRead");
        } catch (const std::runtime_error&) {
            gaveUpWaiting = true;
        }
        EXPECT_FALSE(read) << what;
        EXPECT_FALSE(gaveUpWaiting) << what;
        EXPECT_EQ(waits, 0) << what;
        EXPECT_TRUE(g_cdError) << what;
        EXPECT_TRUE(std::all_of(destination.begin(), destination.end(), [](std::uint8_t b) { return b == 0xEE; }))
            << what;
    }
    ::testing::internal::GetCapturedStderr();
    PS2Runtime::getIoPaths().cdImagePath.clear();
    EXPECT_EQ(call(&sceCdRead, 4097, 3, kBuffer), 0);
    EXPECT_EQ(waits, 0);
}

TEST_F(CdRead, ReadsIntoTheIopHeapStayInsideOneBlock)
{
    const std::string file = pattern(8192, 2);
    mapFile("iop.bin", file, 4096);
    const std::uint32_t a = allocateSifHeapBlock(2048);
    const std::uint32_t b = allocateSifHeapBlock(2048);
    // The blocks must touch: the two-sector read below then covers allocated memory throughout and
    // can be refused only for crossing from one block into the next.
    ASSERT_EQ(b, a + 2048);
    // Static, because the hook is a lambda without captures and could not reach an ordinary local.
    static int hookCalls;
    hookCalls = 0;
    g_gate8AudioHooksV1.onIopWrite = [](std::uint32_t, const std::uint8_t*, std::uint64_t) { ++hookCalls; };
    // The destination carries an extra high address bit, yet the data must arrive in the block at
    // b.
    EXPECT_EQ(call(&sceCdReadIOPm, 4097, 1, b | 0x40000000u), 1);
    std::vector<std::uint8_t> back(2048);
    ASSERT_TRUE(readIopHeapBytes(b, back.data(), 2048));
    EXPECT_EQ(std::memcmp(back.data(), file.data() + 2048, 2048), 0);
    EXPECT_EQ(hookCalls, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call(&sceCdReadIOPm, 4096, 2, a), 0);          // two blocks, one range
    EXPECT_EQ(call(&sceCdReadIOPm, 4096, 1, 0x01E00000), 0); // no block there
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(call(&sceCdGetError, 0), -1);
    // Still zero, so the refused two-block read did not fill the first block before failing.
    ASSERT_TRUE(readIopHeapBytes(a, back.data(), 2048));
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](std::uint8_t v) { return v == 0; }));
    EXPECT_EQ(recorded().front(), "sceCdReadIOPm 4097 1 1 1 2048");
    EXPECT_EQ(runtime->gate3CdReady.size(), 1u);
}

TEST_F(CdRead, ChainsOfReads)
{
    const std::string file = pattern(64 * 2048, 4);
    mapFile("chain.bin", file, 4096);
    constexpr std::uint32_t kTable = 0x00300000;
    // A table entry is four 32-bit words, 16 bytes: LBN, sector count, buffer and a word left at 0
    // here.
    auto entry = [&](std::uint32_t i, std::uint32_t lbn, std::uint32_t sectors, std::uint32_t buffer) {
        const std::uint32_t words[4] = {lbn, sectors, buffer, 0};
        std::memcpy(rdram + kTable + 16 * i, words, 16);
    };
    // Entry 64 wraps round to LBN 4096 and is itself readable, so only the limit of 64 entries can
    // stop the chain before it.
    for (std::uint32_t i = 0; i < 65; ++i)
        entry(i, 4096 + (i % 64), 1, kBuffer + 2048 * i);
    std::memset(rdram + kBuffer + 64 * 2048, 0xEE, 2048);
    EXPECT_EQ(call(&sceCdReadChain, kTable), 1);
    EXPECT_EQ(std::memcmp(rdram + kBuffer, file.data(), 64 * 2048), 0);
    EXPECT_EQ(rdram[kBuffer + 64 * 2048], 0xEE); // the 65th entry is not read
    EXPECT_EQ(recorded().size(), 64u);
    EXPECT_EQ(g_cdReadPos, 4096u + 64);

    // Entries 2 onwards are still valid from the first chain, so a single new record shows that
    // the zero count stopped it.
    entry(0, 4096, 1, kBuffer);
    entry(1, 4097, 0, kBuffer); // a count of 0 ends the chain
    EXPECT_EQ(call(&sceCdReadChain, kTable), 1);
    EXPECT_EQ(recorded().size(), 65u);
    // An LBN of 0xFFFFFFFF also ends the chain. As the first entry it leaves nothing to read; the
    // call still succeeds and records an empty request at LBN 0.
    entry(0, 0xFFFFFFFFu, 1, kBuffer);
    EXPECT_EQ(call(&sceCdReadChain, kTable), 1);
    EXPECT_EQ(recorded().back(), "sceCdReadChain 0 0 0 1 0");

    entry(0, 4096, 2, 0x01FFF800); // runs past the end of RDRAM
    EXPECT_EQ(call(&sceCdReadChain, kTable), 0);
    EXPECT_EQ(recorded().back(), "sceCdReadChain 4096 2 0 0 0");
    // A table whose entry does not fit in RDRAM fails without a record.
    const std::size_t before = recorded().size();
    // The 16-byte entry would end at 0x02000008, 8 bytes past RDRAM.
    EXPECT_EQ(call(&sceCdReadChain, 0x01FFFFF8), 0);
    EXPECT_EQ(recorded().size(), before);
    // A chain completes its CD route itself, once per call; its records schedule nothing.
    ASSERT_EQ(runtime->gate3CdReady.size(), 1u);
    EXPECT_EQ(runtime->gate3CdReady[0].name, "sceCdReadChain@2");
}

// Each call returns the address bound before it, and the gp of the caller is stored along with the
// new one.
TEST_F(CdRead, TheCallbackBindsOnlyWithABoundWorkload)
{
    ctx.gpr[28].low = 0x5000;
    EXPECT_EQ(call(&sceCdCallback, 0x00201000), 0);
    EXPECT_EQ(runtime->gate3CdCallback.address, 0x00201000u);
    EXPECT_EQ(runtime->gate3CdCallback.gp, 0x5000u);
    EXPECT_EQ(call(&sceCdCallback, 0x80001000), 0x00201000);
    // The old address comes back sign-extended to 64 bits, as 0xFFFFFFFF80001000.
    EXPECT_EQ(call(&sceCdCallback, 0), static_cast<std::int64_t>(static_cast<std::int32_t>(0x80001000u)));
    EXPECT_EQ(call(&sceCdInitEeCB, 0), 1);
    // Without a workload, binding must throw instead of returning a value to the guest.
    runtime->boundWorkload.reset();
    try {
        call(&sceCdCallback, 0x00202000);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Gate3 CD callback workload unbound");
    }
}

} // namespace
