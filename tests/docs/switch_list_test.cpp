#include "switch_scan.h"

#include "tests/support/temp_dir.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace quorel::testing;
using ::testing::HasSubstr;

namespace {

TEST(SwitchList, NamesEverySwitchTheSourcesRead)
{
    const fs::path root = QUOREL_SOURCE_DIR;
    const std::vector<SwitchRead> reads = switchReads(root);
    const std::set<std::string> listed = listedSwitches(root / "docs" / "SWITCHES.md");
    // A scan of the wrong folder or a list that no longer parses would find nothing to compare.
    ASSERT_FALSE(listed.empty()) << "no switch rows found in " << (root / "docs" / "SWITCHES.md");
    ASSERT_TRUE(
        std::any_of(reads.begin(), reads.end(), [](const SwitchRead& r) { return r.name == "JXO_GATE3_HEADLESS"; }))
        << "the scan of " << root << " found no read of JXO_GATE3_HEADLESS in runtime/main.cpp";
    const std::string report = missingSwitchReport(reads, listed);
    EXPECT_TRUE(report.empty()) << report;
}

// The scanner on a small tree: it reports an unlisted read with its place and the row to add, and
// leaves out tests, benchmarks, documentation, hidden and build folders and names inside longer text.
class SwitchScan : public TempDirTest {};

TEST_F(SwitchScan, ReportsAnUnlistedReadAndSkipsWhatIsNotProgramCode)
{
    writeFile(tmp / "runtime/unit.cpp",
              "int a = on(\"JXO_LISTED\");\n"
              "// nothing here\n"
              "int b = on(\"JXO_NEW_SWITCH\"); const char* m = \"JXO_LISTED=1 needs more\";\n");
    writeFile(tmp / "wexlo/GS/part.inl", "x(\"JXO_NEW_SWITCH\");\n");
    writeFile(tmp / "runtime/notes.txt", "\"JXO_IN_TEXT_FILE\"\n");
    for (const char* skipped : {"tests/t.cpp", "bench/b.cpp", "docs/d.cpp", ".git/g.cpp", "out/x.cpp"})
        writeFile(tmp / skipped, "f(\"JXO_SKIPPED\");\n");
    writeFile(tmp / "out/CMakeCache.txt", "");
    writeFile(tmp / "docs/SWITCHES.md", "| switch | reading |\n|---|---|\n| `JXO_LISTED` | exactly 1 |\n"
                                        "Text that names `JXO_NEW_SWITCH` outside a table row.\n");

    const std::vector<SwitchRead> reads = switchReads(tmp.path());
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].file, "runtime/unit.cpp");
    EXPECT_EQ(reads[0].line, 1);
    EXPECT_EQ(reads[1].name, "JXO_NEW_SWITCH");
    EXPECT_EQ(reads[1].line, 3);
    EXPECT_EQ(reads[2].file, "wexlo/GS/part.inl");

    const std::set<std::string> listed = listedSwitches(tmp / "docs/SWITCHES.md");
    EXPECT_EQ(listed, std::set<std::string>{"JXO_LISTED"});

    const std::string report = missingSwitchReport(reads, listed);
    EXPECT_THAT(report, HasSubstr("JXO_NEW_SWITCH, read at runtime/unit.cpp:3 wexlo/GS/part.inl:1\n"));
    EXPECT_THAT(report, HasSubstr("add to docs/SWITCHES.md:  | `JXO_NEW_SWITCH` |"));
    EXPECT_EQ(report.find("JXO_LISTED,"), std::string::npos);
    EXPECT_EQ(missingSwitchReport(reads, {"JXO_LISTED", "JXO_NEW_SWITCH"}), "");
}

} // namespace
