// The deterministic run's diagnostics record: parsing of its three variables, host-pause counting,
// the cut's report lines, the semantic trace file and the retried one-time set-up.
#include "runtime/ps2_gate3_diag.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using quorel::testing::readFile;
using quorel::testing::TempDirTest;

// Prints into a memory stream so that the report can be compared as a string; a record with
// nothing to print gives an empty one.
std::string report(const Gate3DiagV1& record)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    gate3PrintHostPauseReportV1(record, out);
    // Closing comes before the string is built, because open_memstream only brings text and size
    // up to date on a flush or close. The buffer outlives the stream and has to be freed here.
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(Gate3Diag, HostPauseValues)
{
    // A null error marks a value that must be accepted; with an error set, the three numbers are
    // not looked at.
    struct Case {
        const char* value;
        std::uint32_t sites;
        std::uint64_t every, us;
        const char* error;
    };
    // Each site name sets one bit, counted from vblank at bit 0 to io at bit 6. So "field,io" is
    // 0x02 + 0x40 = 0x42, wait alone is 0x08 and all seven names give 0x7F.
    const Case cases[] = {
        {"field,io:1:500", 0x42, 1, 500, nullptr},
        {"vblank,field,backend,wait,callback,syncv,io:3:7", 0x7F, 3, 7, nullptr},
        {"wait:2x:9:12", 0x08, 2, 9, nullptr}, // each number as far as its digits go
        {"field:1", 0, 0, 0, "JXO_GATE3_HOST_PAUSE: <sites>:<every>:<us>"},
        {"field", 0, 0, 0, "JXO_GATE3_HOST_PAUSE: <sites>:<every>:<us>"},
        {"VBLANK:1:1", 0, 0, 0, "JXO_GATE3_HOST_PAUSE: unknown site VBLANK"},
        {"feild:1:1", 0, 0, 0, "JXO_GATE3_HOST_PAUSE: unknown site feild"},
        {":1:1", 0, 0, 0, "JXO_GATE3_HOST_PAUSE: unknown site "},
        {"field,,io:1:1", 0, 0, 0, "JXO_GATE3_HOST_PAUSE: unknown site "},
        {"field:0:5", 0, 0, 0, "JXO_GATE3_HOST_PAUSE: every and us must be positive"},
        {"field:5:", 0, 0, 0, "JXO_GATE3_HOST_PAUSE: every and us must be positive"},
        {"field:-1:5", 0, 0, 0, "JXO_GATE3_HOST_PAUSE: every and us must be positive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.error) {
            try {
                gate3BuildDiagV1(nullptr, c.value, nullptr);
                // Reached only if the call did not throw. The failure is not fatal, so the
                // remaining rows still run.
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            continue;
        }
        const Gate3DiagV1 record = gate3BuildDiagV1(nullptr, c.value, nullptr);
        EXPECT_EQ(record.pauseSites, c.sites);
        EXPECT_EQ(record.pauseEvery, c.every);
        EXPECT_EQ(record.pauseMicroseconds, c.us);
    }
}

TEST(Gate3Diag, UnsetValuesLeaveTheInitialRecord)
{
    // Empty strings count as unset, just like null: no trace file is opened and no site is active.
    const Gate3DiagV1 record = gate3BuildDiagV1("", "", nullptr);
    EXPECT_EQ(record.semanticTrace, nullptr);
    EXPECT_EQ(record.pauseSites, 0u);
    EXPECT_EQ(record.cdMisses, 0u);
    EXPECT_EQ(record.checkHash, 0x9E3779B97F4A7C15ull);
    EXPECT_EQ(record.readHash, 0x9E3779B97F4A7C15ull);
    EXPECT_EQ(report(record), "");
    EXPECT_EQ(gate3BuildDiagV1(nullptr, nullptr, "12abc").cdMisses, 12u);
}

TEST(Gate3Diag, EveryNthHitOfAnActiveSitePauses)
{
    // Sites field and io, a pause on every third hit, 1 microsecond each; the last argument sets
    // the CD miss count to 2.
    Gate3DiagV1 record = gate3BuildDiagV1(nullptr, "field,io:3:1", "2");
    for (int i = 0; i < 9; ++i) {
        gate3HostPauseV1(record, Gate3PauseSiteV1::Field);
        // The count steps up on hits 3, 6 and 9: i = 1 gives 2 / 3 = 0, i = 2 gives 3 / 3 = 1, i =
        // 8 gives 9 / 3 = 3.
        EXPECT_EQ(record.pauses[1], static_cast<std::uint64_t>((i + 1) / 3));
        gate3HostPauseV1(record, Gate3PauseSiteV1::VBlank); // not listed
    }
    // One hit is short of the interval of three, so io reports a hit but no pause.
    gate3HostPauseV1(record, Gate3PauseSiteV1::Io);
    EXPECT_EQ(record.hits[1], 9u);
    // A site outside the mask is not even counted, which also keeps it out of the report.
    EXPECT_EQ(record.hits[0], 0u);
    EXPECT_EQ(record.pauses[0], 0u);
    record.cdMissWaits = 4;
    EXPECT_EQ(report(record), "[gate3-pause] site=field hits=9 pauses=3 us=1\n"
                              "[gate3-pause] site=io hits=1 pauses=0 us=1\n"
                              "[gate3-pause] cd-miss waits=4\n");
}

class Gate3DiagTrace : public TempDirTest {};

TEST_F(Gate3DiagTrace, TheTraceFileIsTruncatedAndBuffered)
{
    const auto path = tmp / "semantic.txt";
    quorel::testing::writeFile(path, "old contents\n");
    Gate3DiagV1 record = gate3BuildDiagV1(path.c_str(), nullptr, nullptr);
    ASSERT_NE(record.semanticTrace, nullptr);
    // Opening alone already empties the file, before any event is written.
    EXPECT_TRUE(readFile(path).empty());
    std::fputs("event 1\n", record.semanticTrace);
    EXPECT_TRUE(readFile(path).empty()); // still in the buffer
    gate3CloseSemanticTraceV1(record);
    const auto bytes = readFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "event 1\n");

    try {
        // The parent directory does not exist, so the file cannot be created and the set-up has to
        // throw.
        gate3BuildDiagV1((tmp / "missing" / "semantic.txt").c_str(), nullptr, nullptr);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Gate3 semantic trace: cannot open output");
    }
}

// The process-wide record is read once, so each scenario runs in a child process of its own.
TEST(Gate3DiagProcess, AFailedSetUpIsRetriedAndASuccessfulOneIsKept)
{
    // "field:1" lacks its third part, so the first call throws. The next use reads the variables
    // again and keeps "syncv:2:1": two SyncV hits give one pause, and the later Io hit leaves no
    // line. The cd-miss line appears even with zero waits.
    EXPECT_EXIT(
        {
            ::setenv("JXO_GATE3_HOST_PAUSE", "field:1", 1);
            ::unsetenv("JXO_GATE3_SEMANTIC_TRACE");
            ::setenv("JXO_GATE3_CD_MISSES", "3", 1);
            bool threw = false;
            try {
                gate3DiagV1();
            } catch (const std::runtime_error&) {
                // A failed assertion in the child would not reach the parent, so the result
                // travels in the exit status.
                threw = true;
            }
            ::setenv("JXO_GATE3_HOST_PAUSE", "syncv:2:1", 1);
            gate3HostPauseV1(Gate3PauseSiteV1::SyncV);
            ::setenv("JXO_GATE3_HOST_PAUSE", "io:1:1", 1); // no longer read
            gate3HostPauseV1(Gate3PauseSiteV1::SyncV);
            gate3HostPauseV1(Gate3PauseSiteV1::Io);
            gate3PrintHostPauseReportV1(gate3DiagV1(), stderr);
            std::exit(threw ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^\\[gate3-pause\\] site=syncv hits=2 pauses=1 us=1\n\\[gate3-pause\\] cd-miss waits=0\n$");
}

} // namespace
