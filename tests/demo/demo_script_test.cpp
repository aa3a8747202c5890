// scripts/demo as a user runs it, on what the build made: the run ends with its temporal cut, the
// frames land in the folder named, and the script touches no file there that is not one of its frames.
#include "tests/support/build_paths.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using quorel::testing::TempDirTest;

namespace {

std::string readText(const fs::path& path)
{
    const auto bytes = quorel::testing::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

using DemoScript = TempDirTest;

TEST_F(DemoScript, WritesItsFramesAndLeavesTheOtherFilesOfTheFolderAlone)
{
    const fs::path out = tmp / "pictures";
    const std::string ppm = std::string("P6\n1 1\n255\n", 11) + std::string("\x10\x20\x30", 3);
    quorel::testing::writeFile(out / "holiday.png", std::string_view("a picture of mine"));
    quorel::testing::writeFile(out / "scan.ppm", std::string_view(ppm));
    quorel::testing::writeFile(out / "scan.png", std::string_view("another picture of mine"));
    quorel::testing::writeFile(out / "t1-f1-p1.png", std::string_view("a frame of an earlier run"));

    quorel::testing::ProcessOptions options;
    options.env = {{"QUOREL_BUILD_DIR", quorel::testing::buildDir().string()},
                   {"QUOREL_DEMO_NO_BUILD", "1"},
                   {"HOME", (tmp / "home").string()},
                   {"XDG_DATA_HOME", (tmp / "data").string()},
                   {"TMPDIR", tmp.path().string()}};
    options.timeout = std::chrono::seconds(120);
    const auto run = quorel::testing::runProgram(
        "/bin/bash", {QUOREL_DEMO_SCRIPT, "--fields", "4", "--every", "2", "--out", out.string()}, options);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("[gate3] terminal outcome=temporal-cut effective_starts=5"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("demo: 2 frames"), std::string::npos) << run.err;

    EXPECT_TRUE(fs::exists(out / "t2-f2-p2.png"));
    EXPECT_TRUE(fs::exists(out / "t4-f4-p4.png"));
    EXPECT_FALSE(fs::exists(out / "t2-f2-p2.ppm")) << "the capture is converted";
    EXPECT_FALSE(fs::exists(out / "t1-f1-p1.png")) << "frames of an earlier run go";
    ASSERT_TRUE(fs::exists(out / "holiday.png"));
    EXPECT_EQ(readText(out / "holiday.png"), "a picture of mine");
    ASSERT_TRUE(fs::exists(out / "scan.ppm"));
    EXPECT_EQ(readText(out / "scan.ppm"), ppm);
    ASSERT_TRUE(fs::exists(out / "scan.png"));
    EXPECT_EQ(readText(out / "scan.png"), "another picture of mine");
}

} // namespace
