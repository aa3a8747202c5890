// The guest trace in a process of its own (its output and window are chosen once per process): the
// line of each kind, the phase window, the sequence numbers per kind and word lists at the end of RDRAM.
#include "game/guest_trace.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Checks the text of the guest trace by having a child process emit a known set of records and
// comparing its output with lines built by hand. The disabled test GuestTraceChild fills guest
// memory and calls the trace functions once per scene phase, while expectedLines spells out what
// phases 4 and 7 must give. The parent test runs that child several times with different
// environments to cover the output choice and the phase window. A last test calls wordList
// directly at the edge of guest memory.
void put(std::vector<std::uint8_t>& rdram, std::uint32_t address, std::uint32_t value)
{
    std::memcpy(rdram.data() + address, &value, 4);
}

TEST(GuestTraceChild, DISABLED_Records)
{
    std::vector<std::uint8_t> rdram(0x2000000);
    R5900Context ctx;
    // Distinct values make a swapped register visible in the output: a2 prints as 106, a3 as 107
    // and t8 as 118.
    for (unsigned r = 0; r < 32; ++r)
        ctx.gpr[r].low = 0x100 + r;
    ctx.gpr[4].low = 0x1000;
    ctx.gpr[5].low = 0x1FFFFF8; // 8 bytes below the end
    ctx.gpr[31].low = 0x23E80C;
    put(rdram, 0x1000, 0xA0);
    put(rdram, 0x1FFFFF8, 0x11);
    put(rdram, 0x1FFFFFC, 0x22);
    put(rdram, jxo::guesttrace::kScriptCursor, 0x2000);
    put(rdram, 0x2000, 9);
    put(rdram, 0x2004, 3);
    put(rdram, jxo::guesttrace::kFlagA, 2);
    put(rdram, jxo::guesttrace::kSelector, 0xCAFE);
    // Gives the second matrix base a non-zero first word, so its place among the three printed
    // bases is checked.
    put(rdram, jxo::guesttrace::kMulBases[1], 0x3F800000);
    // Phases 4 and 7 are the two ends of the default window, and 3 and 8 lie just outside it.
    for (const std::uint32_t phase : {3u, 4u, 7u, 8u}) {
        put(rdram, jxo::guesttrace::kScenePhase, phase);
        jxo::guesttrace::normalize(rdram.data(), &ctx, "in");
        jxo::guesttrace::normalize(rdram.data(), &ctx, "out");
        jxo::guesttrace::mulMatrix(rdram.data(), &ctx, "in");
        jxo::guesttrace::inversMatrix(rdram.data(), &ctx, "in");
        jxo::guesttrace::inversMatrix(rdram.data(), &ctx, "out");
        jxo::guesttrace::rotMatrix(rdram.data(), &ctx);
        // The old value in the record comes from memory, and the call does not store the new one:
        // phases 4 and 7 both expect old=2.
        jxo::guesttrace::flagWrite(rdram.data(), &ctx, 0x220130, 5);
    }
    put(rdram, jxo::guesttrace::kScriptCursor, 0x2002); // not a multiple of 4: no script
    jxo::guesttrace::rotMatrix(rdram.data(), &ctx);
    // Without a context no record is written; the count of 22 lines in the parent test relies on
    // this.
    jxo::guesttrace::rotMatrix(rdram.data(), nullptr);
}

std::string zeros(unsigned n)
{
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s += i ? "/00000000" : "00000000";
    return s;
}

// Builds the expected lines in the order the child emits them, seven per phase, plus the closing
// rotate record.
std::vector<std::string> expectedLines()
{
    const std::string regs = "ra=0023e80c a0=00001000 a1=01fffff8";
    const std::string mul =
        "base01de0e30=" + zeros(16) + " base01de0ce0=3f800000/" + zeros(15) + " base01de0d20=" + zeros(16) + " ";
    std::vector<std::string> lines;
    // The starting sequence number goes with the kinds that log both an in and an out edge: they
    // use 1 and 2 in phase 4, then 3 and 4 in phase 7. Kinds with one record per phase use 1 and
    // 2. Phase 3 takes no numbers, since it is outside the window.
    for (const auto& [seq, phase] : {std::pair<int, int>{1, 4}, {3, 7}}) {
        const std::string p = std::to_string(phase);
        const std::string s1 = std::to_string(seq), s2 = std::to_string(seq + 1);
        const std::string common = " phase=" + p + " script=9 step=3 ";
        lines.push_back("kind=normalize seq=" + s1 + " edge=in" + common + regs
                        + " src=00000011/00000022/ffffffff/ffffffff");
        lines.push_back("kind=normalize seq=" + s2 + " edge=out" + common + regs
                        + " out=000000a0/00000000/00000000/00000000");
        lines.push_back("kind=mulmatrix seq=" + std::to_string(phase == 4 ? 1 : 2) + " edge=in" + common + regs
                        + " a2=00000106 " + mul);
        lines.push_back("kind=inversmatrix seq=" + s1 + " edge=in" + common + regs + " src=00000011/00000022/"
                        + "ffffffff/ffffffff/ffffffff/ffffffff/ffffffff/ffffffff/ffffffff/ffffffff/ffffffff/ffffffff/"
                          "ffffffff/ffffffff/ffffffff/ffffffff predst=000000a0/"
                        + zeros(15));
        lines.push_back("kind=inversmatrix seq=" + s2 + " edge=out" + common + regs + " dst01e24e80=" + zeros(16));
        lines.push_back("kind=rotmatrix seq=" + std::to_string(phase == 4 ? 1 : 2) + common + regs + " a2=00000106");
        lines.push_back("kind=flag_write seq=" + std::to_string(phase == 4 ? 1 : 2) + " pc=00220130" + common
                        + "old=2 new=5 selector=0000cafe a0=00001000 a1=01fffff8 a2=00000106 a3=00000107 t8=00000118 "
                          "ra=0023e80c vsyncs=0");
    }
    lines.push_back("kind=rotmatrix seq=3 phase=8 script=4294967295 step=4294967295 " + regs + " a2=00000106");
    return lines;
}

// Keeps the trace records and drops the test framework's own output, which can share the stream.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("kind=", 0) == 0)
            lines.push_back(line);
    return lines;
}

// The output and window are fixed at first use, so a new set of options needs a new process.
quorel::testing::ProcessResult runChild(quorel::testing::ProcessOptions options)
{
    return quorel::testing::runProcess(
        "/proc/self/exe",
        {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=GuestTraceChild.DISABLED_Records"}, options);
}

TEST(GuestTrace, RecordsInsideThePhaseWindowGoToTheChosenOutput)
{
    // "1": standard error, default window 4 to 7; phase 8 then opens with a wider window.
    quorel::testing::ProcessOptions options;
    options.env["JXO_GUEST_TRACE"] = "1";
    auto result = runChild(options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> expected = expectedLines();
    // The closing record is written in phase 8, above the default window, so this run must not
    // show it.
    expected.pop_back();
    EXPECT_EQ(splitLines(result.err), expected);
    EXPECT_THAT(result.out, testing::Not(testing::HasSubstr("kind=")));

    // "10": a file named 10; the window set to 4..8 lets the last phase through.
    quorel::testing::TempDir dir;
    // The trace name is relative, so the child has to start in the temporary directory for the
    // file to land there.
    options.workingDirectory = dir.path().string();
    // Begins with the character that selects standard error, so it also shows that the whole value
    // is compared and not its first character.
    options.env["JXO_GUEST_TRACE"] = "10";
    // Written in hexadecimal to cover that form of number as well.
    options.env["JXO_GUEST_TRACE_PHASE_MAX"] = "0x8";
    result = runChild(options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.err, testing::Not(testing::HasSubstr("kind=")));
    std::ifstream file(dir / "10");
    std::stringstream text;
    text << file.rdbuf();
    std::vector<std::string> lines = splitLines(text.str());
    // Phase 8 records sit between the phase-7 ones and the closing rotate record: keep the phase-4 and
    // phase-7 lines and the last one.
    ASSERT_EQ(lines.size(), 22u) << text.str();
    // Phase 8 comes after these 14 lines, so widening the window changes neither their text nor
    // their numbers.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 14),
              std::vector<std::string>(expected.begin(), expected.end()));
    // The sequence number is 4 because phase 8 now has a rotate record of its own, the third,
    // before this one.
    EXPECT_EQ(lines.back(), "kind=rotmatrix seq=4 phase=8 script=4294967295 step=4294967295 ra=0023e80c a0=00001000 "
                            "a1=01fffff8 a2=00000106");

    // Off, and an output that cannot be opened.
    options.env["JXO_GUEST_TRACE"] = "0";
    result = runChild(options);
    EXPECT_EQ(splitLines(result.err).size() + splitLines(result.out).size(), 0u);
    options.env["JXO_GUEST_TRACE"] = (dir / "missing" / "trace").string();
    result = runChild(options);
    EXPECT_THAT(result.err,
                testing::HasSubstr("[guest-trace] cannot open " + (dir / "missing" / "trace").string() + "\n"));
    // A trace that cannot open its file does not fall back to standard error.
    EXPECT_EQ(splitLines(result.err).size(), 0u);
}

TEST(GuestTrace, WordListsReadPastTheEndAsAllOnes)
{
    std::vector<std::uint8_t> rdram(0x2000000);
    put(rdram, 0x1FFFFF8, 0x11);
    put(rdram, 0x1FFFFFC, 0x22);
    EXPECT_EQ(jxo::guesttrace::wordList(rdram.data(), 0x1FFFFF8, 4), "00000011/00000022/ffffffff/ffffffff");
    // The high address bit is dropped, so this names the same two words as 0x1FFFFF8.
    EXPECT_EQ(jxo::guesttrace::wordList(rdram.data(), 0x81FFFFF8, 2), "00000011/00000022");
    // Only two bytes remain before the end at 0x2000000, so the word does not fit and is replaced
    // as a whole.
    EXPECT_EQ(jxo::guesttrace::wordList(rdram.data(), 0x1FFFFFE, 1), "ffffffff");
}

} // namespace
