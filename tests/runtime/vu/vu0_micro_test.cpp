// VU0 microprograms started from EE code through the runtime: the register copies, bursts and the
// diagnostics of the first executions, the entry statistics and the white log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

#include "runtime/ps2_runtime.h"
#include "vu_machine.h"

using namespace vutest;

namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". Text without the needle gives 0.
std::size_t countOf(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// addi/mulq read I and Q, iadd the sign-extended VIs, xitop ITOP, fmand and fsand the MAC and status
// words the run started with, clip shifts the old clip word; E on slot 3, so the run ends after slot 4.
const char* const kCopyProgram = R"(
    addi.xyzw vf5, vf1, i | iadd vi3, vi1, vi2
    mulq.xyzw vf6, vf1, q | xitop vi7
    add.xyzw vf2, vf1, vf1 | fmand vi8, vi9
    clip vf2, vf4 | fsand vi1, 0xfff !e
    nop
)";

// Each test gets a fresh runtime and drives it through an R5900Context of its own. What a run read
// or wrote is checked either in that context or in the unit's state in runtime->vu0.
class Vu0Micro : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The runtime has to exist before its memory can be initialised, and the memory before
        // code can be placed in it, so these steps cannot be swapped.
        runtime.emplace();
        ASSERT_TRUE(runtime->memory.initialize(0x2000000));
        // Every slot ends a program, so any entry runs two slots.
        for (std::uint32_t a = 0; a < 4096; a += 8)
            place(runtime->memory.vu0Code(), a, assemble("nop | nop !e"));
    }
    void TearDown() override
    {
        // Destroying the runtime may print to stderr; capturing it keeps that text out of the test
        // output.
        testing::internal::CaptureStderr();
        runtime.reset();
        testing::internal::GetCapturedStderr();
    }
    void loadCopyProgram(std::uint32_t at) { place(runtime->memory.vu0Code(), at, assemble(kCopyProgram)); }
    // The values are chosen so that a register copied wrongly shows up in the result of
    // kCopyProgram: negative 16-bit VIs, a status with bits above the low twelve, and flag words
    // that are not zero.
    static void fillContext(R5900Context& ctx)
    {
        const float vf1[4] = {1, 2, -3, 4};
        std::memcpy(ctx.vu0Vf[1], vf1, sizeof vf1);
        // The w field of vf4 is the limit that clip compares x, y and z of vf2 with.
        ctx.vu0Vf[4][3] = 1.0f;
        ctx.vu0Vf[20][0] = 7.5f;
        ctx.vu0Vi[1] = 0xFFFF; // -1
        ctx.vu0Vi[2] = 3;
        // As the mask of fmand this lets the whole MAC word through, so vi8 ends up as the MAC
        // value the run started with.
        ctx.vu0Vi[9] = 0xFFFF;
        ctx.vu0Vi[12] = 0x8001;
        ctx.vu0Q = 0.5f;
        ctx.vu0P = 9.0f;
        ctx.vu0I = bits(10.0f);
        const float acc[4] = {5, 6, 7, 8};
        std::memcpy(ctx.vu0Acc, acc, sizeof acc);
        ctx.vu0Mac = 0x00F0;
        ctx.vu0Clip = 0x123456;
        // fsand with 0xfff keeps the low twelve bits: 0xF0C3 gives 0x0C3 in vi1.
        ctx.vu0Status = 0xF0C3;
        ctx.vu0Itop = 0x2A;
        ctx.vu0Top = 0x40;
    }
    // All the runs share one context, so a later run starts from the registers the earlier one
    // left there. The text of all of them comes back as one string.
    std::string runCaptured(R5900Context& ctx, std::uint32_t address, unsigned times = 1)
    {
        testing::internal::CaptureStderr();
        for (unsigned k = 0; k < times; ++k)
            runtime->executeVU0Microprogram(runtime->memory.getRDRAM(), &ctx, address);
        return testing::internal::GetCapturedStderr();
    }
    std::optional<PS2Runtime> runtime;
};

// A clip result is six bits, a plus and a minus bit for x, y and z from bit 0 up. Here +x is 1, +y
// is 4 and -z is 32, together 0x25. The older results move up by six and the mask drops what
// leaves the 24 bits: 0x123456 becomes 0x8D15A5.
std::uint32_t clipAfter(std::uint32_t clip)
{
    return ((clip << 6) | 0x25u) & 0xFFFFFFu;
} // +x, +y, -z of (2, 4, -6) against 1

} // namespace

TEST_F(Vu0Micro, ARunCopiesTheRegistersInAndOut)
{
    loadCopyProgram(0x100);
    R5900Context ctx;
    fillContext(ctx);
    ctx.vu0Cmsar0 = 0x77;
    runCaptured(ctx, 0x100);

    const float vf2[4] = {2, 4, -6, 8}, vf5[4] = {11, 12, 7, 14}, vf6[4] = {0.5f, 1, -1.5f, 2};
    EXPECT_EQ(std::memcmp(ctx.vu0Vf[2], vf2, 16), 0);
    EXPECT_EQ(std::memcmp(ctx.vu0Vf[5], vf5, 16), 0) << "I copied in";
    EXPECT_EQ(std::memcmp(ctx.vu0Vf[6], vf6, 16), 0) << "Q copied in";
    EXPECT_EQ(ctx.vu0Vf[20][0], 7.5f);
    EXPECT_EQ(ctx.vu0Vi[3], 2u) << "-1 + 3";
    EXPECT_EQ(ctx.vu0Vi[7], 0x2Au) << "ITOP passed to the run";
    EXPECT_EQ(ctx.vu0Vi[8], 0x00F0u) << "MAC copied in";
    EXPECT_EQ(ctx.vu0Vi[1], 0xC3u) << "status copied in";
    EXPECT_EQ(ctx.vu0Vi[12], 0x8001u) << "low 16 bits out";
    // The context holds the VI as 16 bits and the unit as a signed number: 0x8001 is 32769 - 65536
    // = -32767. Both forms are checked, since the way out cuts the sign extension off again.
    EXPECT_EQ(runtime->vu0.state.vi[12], -32767) << "sign-extended in";
    EXPECT_EQ(ctx.vu0P, 9.0f);
    EXPECT_EQ(ctx.vu0Acc[3], 8.0f);
    EXPECT_EQ(ctx.vu0Clip, clipAfter(0x123456));
    EXPECT_EQ(ctx.vu0ClipAtStart, 0x123456u);
    EXPECT_EQ(ctx.vu0Mac, runtime->vu0.state.mac);
    EXPECT_EQ(ctx.vu0Status, runtime->vu0.state.status & 0xFFFFu);
    // TPC counts slots, not bytes. The entry 0x100 is slot 32, the run takes slots 32 to 36, and
    // 37 is the next one.
    EXPECT_EQ(ctx.vu0Tpc, 0x100u / 8 + 5) << "the slot after the delay slot";
    EXPECT_EQ(ctx.vu0Cmsar0, 0x77u);
}

// A burst is one begin, any number of runs and one end. The runs work on the unit's own state, so
// registers changed between them are seen by the next run without passing through the context.
TEST_F(Vu0Micro, BurstsCopyOnceAndKeepTheClipOfTheLastRun)
{
    loadCopyProgram(0);
    R5900Context ctx;
    fillContext(ctx);
    ASSERT_TRUE(runtime->vu0BurstAvailableV1());

    // Begin: VI sign-extended, status zero-extended.
    VU1State& state = runtime->vu0BurstBeginV1(&ctx);
    EXPECT_EQ(state.vi[1], -1);
    EXPECT_EQ(state.status, 0xF0C3u);

    // Begin and end without a run: only VF goes back.
    state.vf[3].x = 42.0f;
    state.vi[5] = 9;
    state.clip = 1;
    // The snapshot is taken before the end call. Patching in the one changed VF and comparing all
    // bytes shows that the edits to vi5 and clip were dropped and nothing else in the context
    // moved.
    R5900Context before = ctx;
    runtime->vu0BurstEndV1(&ctx);
    EXPECT_EQ(ctx.vu0Vf[3][0], 42.0f);
    before.vu0Vf[3][0] = 42.0f;
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);

    // Two runs: ClipAtStart is the clip before the second; a VI written past 16 bits is normalised.
    fillContext(ctx);
    runtime->vu0BurstBeginV1(&ctx);
    runtime->vu0BurstRunV1(&ctx, 0);
    const std::uint32_t clipBetween = runtime->vu0.state.clip;
    EXPECT_EQ(clipBetween, clipAfter(0x123456));
    runtime->vu0.state.vi[2] = 0x10005; // 5 in its low 16 bits
    runtime->vu0BurstRunV1(&ctx, 0);
    runtime->vu0BurstEndV1(&ctx);
    EXPECT_EQ(runtime->vu0BurstRunCount, 2u);
    EXPECT_EQ(ctx.vu0ClipAtStart, clipBetween);
    EXPECT_EQ(ctx.vu0Clip, clipAfter(clipBetween));
    // The first run leaves status & 0xfff = 0xC3 in vi1, and the second adds vi2 to it: 0xC3 + 5 =
    // 0xC8.
    EXPECT_EQ(ctx.vu0Vi[3], 0xC3u + 5) << "the first run's vi1 + 5";
    EXPECT_EQ(ctx.vu0Tpc, 5u);
}

// Executions are counted per entry address, so the second case prints again although the first has
// already gone silent.
TEST_F(Vu0Micro, OnlyTheFirstThreeExecutionsOfAnEntryPrint)
{
    struct Case {
        std::uint32_t address;
        const char* executeLine;
        const char* regLine;
    };
    const Case cases[] = {
        {0x10, "[vu0:execute] address=010 ", "[vu0:reg] entry=010 "},
        {0x1001, "[vu0:execute] address=1001 ", "[vu0:reg] entry=1001 "}, // not a slot: the map, nothing runs
    };
    for (const Case& c : cases) {
        R5900Context ctx;
        ctx.vu0Vf[28][1] = 2.5f;
        const std::string first = runCaptured(ctx, c.address);
        EXPECT_EQ(countOf(first, c.executeLine), 1u) << c.address;
        EXPECT_NE(first.find(std::string(c.regLine) + "in vf28=0,2.5,0,0\n"), std::string::npos) << first;
        EXPECT_NE(first.find(std::string(c.regLine) + "out vf31=0,0,0,0\n"), std::string::npos) << first;
        // These are executions two to four. Two of them still print, each with three "in" and
        // three "out" register lines, which makes the 2 and the two 6s below.
        const std::string rest = runCaptured(ctx, c.address, 3);
        EXPECT_EQ(countOf(rest, c.executeLine), 2u) << rest;
        EXPECT_EQ(countOf(rest, std::string(c.regLine) + "in "), 6u) << rest;
        EXPECT_EQ(countOf(rest, std::string(c.regLine) + "out "), 6u) << rest;
        // Entry 0x10 is slot 2 and runs two slots, so TPC is 4. Entry 0x1001 gives 0x1001 / 8 =
        // 512 with nothing added, because no slot ran.
        EXPECT_EQ(ctx.vu0Tpc, c.address / 8 + (c.address % 8 == 0 ? 2 : 0));
        EXPECT_EQ(runCaptured(ctx, c.address, 5), "") << "silent from the fourth execution";
    }
}

TEST_F(Vu0Micro, TheExecuteLineDigestsTheMicroMemory)
{
    // The end slots placed by SetUp would count as nonzero bytes, so the memory is cleared first.
    // The two bytes set next include the very last one, which a digest that stopped short would
    // miss.
    std::memset(runtime->memory.vu0Code(), 0, 4096);
    runtime->memory.vu0Code()[7] = 0x80;
    runtime->memory.vu0Code()[4095] = 1;
    const std::uint64_t fnv = jxo::vu::fnv1a64(runtime->memory.vu0Code(), 4096);
    char expected[96];
    std::snprintf(expected, sizeof expected, "[vu0:execute] address=000 code-nonzero=2 code-fnv1a64=%016llx\n",
                  static_cast<unsigned long long>(fnv));
    R5900Context ctx;
    const std::string out = runCaptured(ctx, 0);
    // Searching backwards from position 0 can match only at the start, so the digest line has to
    // be the first thing printed.
    EXPECT_EQ(out.rfind(expected, 0), 0u) << out;
}

// Nine entries run, 0x200 to 0x240. The ninth gets no column of its own but still counts in the
// total: 1992 + 7 + 1 = 2000.
TEST_F(Vu0Micro, EntryStatisticsKeepEightEntriesAndTheTotal)
{
    setSwitch("JXO_VU0_DIAG", "1");
    EXPECT_FALSE(runtime->vu0BurstAvailableV1());
    R5900Context ctx;
    std::string out;
    for (std::uint32_t e = 0; e < 9; ++e)
        out += runCaptured(ctx, 0x200 + 8 * e);
    // Nine runs are done, and 1990 more bring the total to 1999, one short of the report. The next
    // run triggers it.
    out += runCaptured(ctx, 0x200, 2000 - 9 - 1);
    EXPECT_EQ(countOf(out, "[vu0:diag]"), 0u);
    out = runCaptured(ctx, 0x200);
    EXPECT_NE(out.find("[vu0:diag] total=2000 200=1992 208=1 210=1 218=1 220=1 228=1 230=1 238=1\n"), std::string::npos)
        << out;
}

TEST_F(Vu0Micro, TheWhiteLogFollowsSixtyRunsOfItsRoutineAndWritesTheMemoriesOnce)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folderTemplate[] = "/tmp/vu0white-XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::filesystem::path folder = folderTemplate;
    setSwitch("JXO_VU0_WHITE_DIAG", folder.c_str());
    EXPECT_FALSE(runtime->vu0BurstAvailableV1());
    runtime->memory.vu0Data()[3] = 0x11;

    R5900Context ctx;
    ctx.pc = 0x100000; // elsewhere: not logged
    EXPECT_EQ(countOf(runCaptured(ctx, 0x300), "[vu0white:"), 0u);

    // The sum is 0x223E97, the site printed in the log lines. The run logged here is number 0, so
    // the one from elsewhere used up no number.
    ctx.pc = 0x222EB8 + 4063;
    ctx.gpr[31].low = 0x12345678;
    ctx.vu0Vi[2] = 0xBEEF;
    ctx.vu0Vf[27][0] = 1.0f;
    const std::string first = runCaptured(ctx, 0x308);
    EXPECT_NE(first.find("[vu0white:0] datamem nonzero=1 fnv="), std::string::npos) << first;
    EXPECT_NE(first.find(" vi1=0000 vi2=beef vi3=0000\n"), std::string::npos) << first;
    EXPECT_NE(first.find("[vu0white:0] in  site=223e97 entry=308 ra=12345678 vf12=00000000,00000000,00000000,00000000 "
                         "vf27=3f800000,"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("[vu0white:0] out site=223e97"), std::string::npos) << first;
    EXPECT_EQ(countOf(first, " vf26="), 2u) << "all 19 registers, in and out";
    EXPECT_EQ(std::filesystem::file_size(folder / "vu0_code.bin"), 4096u);
    EXPECT_EQ(std::filesystem::file_size(folder / "vu0_data.bin"), 4096u);
    // The files are deleted so that the check after the next runs can tell a second write from the
    // first one's leftovers.
    std::filesystem::remove(folder / "vu0_code.bin");
    std::filesystem::remove(folder / "vu0_data.bin");

    // Run 0 is already logged, so of these sixty runs the numbers 1 to 59 appear and the last one
    // stays silent.
    const std::string rest = runCaptured(ctx, 0x308, 60);
    EXPECT_EQ(countOf(rest, "] datamem "), 59u);
    EXPECT_NE(rest.find("[vu0white:59] out "), std::string::npos);
    EXPECT_EQ(rest.find("[vu0white:60]"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "vu0_code.bin")) << "written once per process";
    std::filesystem::remove_all(folder);
}
