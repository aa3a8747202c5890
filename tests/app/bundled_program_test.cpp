// The real program, bundled by scripts/bundle: the folder the script makes and the ones it leaves
// alone; a first start without a display; and a start with an unpacked disc folder and its marker in
// place (the demo game's boot executable as the game's): the launcher shows nothing, re-executes
// the program as the game process, which draws every field with the hardware renderer on the Metal
// device and presents it, and with game.logging on the game's lines land in the run's session folder.
#include "app/launcher.h"

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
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

quorel::testing::ProcessResult bundle(const std::vector<std::string>& args)
{
    quorel::testing::ProcessOptions bundling;
    bundling.env = {{"QUOREL_BUILD_DIR", QUOREL_BUILD_DIR}, {"QUOREL_BUNDLE_NO_BUILD", "1"}};
    std::vector<std::string> argv{QUOREL_BUNDLE_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return quorel::testing::runProgram("/bin/bash", argv, bundling);
}

using BundledProgram = TempDirTest;

TEST_F(BundledProgram, TheScriptReplacesOnlyAFolderItMade)
{
    // A folder of the user's that happens to end in ".app" stays as it is, unless --force is given.
    const fs::path other = tmp / "Mine.app";
    quorel::testing::writeFile(other / "keep.txt", std::string_view("mine"));
    auto r = bundle({other.string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("was not made by scripts/bundle"), std::string::npos) << r.err;
    EXPECT_EQ(readText(other / "keep.txt"), "mine");
    quorel::testing::writeFile(tmp / "File.app", std::string_view("a file"));
    EXPECT_EQ(bundle({(tmp / "File.app").string()}).exitCode, 2);
    EXPECT_EQ(readText(tmp / "File.app"), "a file");

    r = bundle({"--force", other.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(other / "keep.txt"));
    // Its own folder it replaces without being told.
    r = bundle({other.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(other / ".quorel-bundle"));

    // The bridge library once: in the package, the libraries' folder holding a link to it.
    const fs::path link = other / "Contents" / "Frameworks" / "libjxo-wexlo-gs-bridge.so";
    const fs::path packaged =
        other / "Contents" / "Resources" / "game" / ".jxo-resource-packages" / "current" / "libjxo-wexlo-gs-bridge.dylib";
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(packaged)));
    EXPECT_EQ(fs::canonical(link), fs::canonical(packaged));
    int copies = 0;
    for (const auto& e : fs::recursive_directory_iterator(other))
        copies += e.path().filename().string().rfind("libjxo-wexlo-gs-bridge", 0) == 0 && e.is_regular_file() &&
                  !e.is_symlink();
    EXPECT_EQ(copies, 1);
}

// The first start without a display: the welcome dialog cannot be shown, the launcher says so and
// ends with a failure, and nothing is unpacked.
TEST_F(BundledProgram, WithoutADisplayTheFirstStartSaysSoAndFails)
{
    const fs::path app = tmp / "Quorel.app";
    const auto bundled = bundle({app.string()});
    ASSERT_EQ(bundled.exitCode, 0) << bundled.err;
    quorel::testing::ProcessOptions options;
    options.clearEnvironment = true;
    options.env = {{"HOME", (tmp / "home").string()}, {"XDG_DATA_HOME", (tmp / "data").string()},
                   {"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp.path().string()}};
    const auto run = quorel::testing::runProcess((app / "Contents" / "MacOS" / "quorel").string(), {"quorel"}, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("Welcome to Quorel\nQuorel needs your own copy of Velvet Circuit"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[quorel] no dialog could be shown"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(tmp / "data" / "Quorel" / "disc" / ".quorel-disc-verified"));
}

TEST_F(BundledProgram, LogsTheGameProcessIntoItsSessionFolder)
{
    const fs::path app = tmp / "Quorel.app";
    const auto bundled = bundle({app.string()});
    ASSERT_EQ(bundled.exitCode, 0) << bundled.err;

    // A short run: the game process stops by itself after 31 starts.
    const fs::path workload = app / "Contents" / "Resources" / "workload" / "bound-workload.txt";
    std::string text = readText(workload);
    std::smatch footer;
    ASSERT_TRUE(std::regex_search(text, footer, std::regex("end ([0-9]+)\n$")));
    text = footer.prefix().str() + "terminal_starts 31\nend " + std::to_string(std::stoul(footer[1].str()) + 1) + "\n";
    quorel::testing::writeFile(workload, std::string_view(text));

    const fs::path support = tmp / "data" / "Quorel";
    const fs::path disc = support / "disc";
    for (const char* name : {"IOPRP15.IMG", "MCMAN.IRX", "MCSERV.IRX", "PADMAN.IRX", "K4.ALL", "KSPU2DRV.IRX",
                             "SIO2MAN.IRX", "SYSTEM.CNF"})
        quorel::testing::writeFile(disc / name, std::string_view(name));
    fs::copy_file(QUOREL_DEMO_BOOT_ELF, disc / "SLUS_907.31");
    quorel::app::detail::writeMarker(disc);
    quorel::testing::writeFile(support / "quorel.ini", std::string_view("[game]\nlogging = true\n[timing]\nheadless = true\n"));

    quorel::testing::ProcessOptions options;
    options.clearEnvironment = true;
    options.env = {{"HOME", (tmp / "home").string()}, {"XDG_DATA_HOME", (tmp / "data").string()}, {"PATH", "/usr/bin:/bin"},
                   {"TMPDIR", tmp.path().string()}};
    options.timeout = std::chrono::seconds(240);
    const auto run = quorel::testing::runProcess((app / "Contents" / "MacOS" / "quorel").string(), {"quorel"}, options);
    ASSERT_FALSE(run.timedOut);

    std::vector<fs::path> sessions;
    for (const auto& e : fs::directory_iterator(support / "sessions"))
        sessions.push_back(e.path());
    ASSERT_EQ(sessions.size(), 1u) << run.err;
    EXPECT_TRUE(std::regex_match(sessions[0].filename().string(), std::regex("[0-9]{8}T[0-9]{6}Z-[0-9]+")));
    const std::string err = readText(sessions[0] / "stderr.log");
    EXPECT_EQ(run.exitCode, 0) << run.err << "\n--- the game process's log ---\n" << err;
    EXPECT_NE(err.find("[jxo-product] JXO commit="), std::string::npos) << err;
    EXPECT_NE(err.find("[jxo-product] game ELF verified sha256="), std::string::npos);
    EXPECT_NE(err.find("headless=1"), std::string::npos);
    EXPECT_NE(err.find("[gate3] terminal outcome=temporal-cut effective_starts=31"), std::string::npos);
    // The game process drew with the hardware renderer on the Metal device and presented every field.
    EXPECT_NE(err.find("[wexlo-gs-bridge] instantiated renderer=Metal hardware=yes backend=Metal\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[wexlo-gs-bridge] device api=Metal name="), std::string::npos) << err;
    EXPECT_NE(err.find("[jxo-product] actual renderer=WEXLO hardware GS backend=Metal presentation=direct GPU\n"), std::string::npos);
    EXPECT_NE(err.find("[jxo-product] presentation-stats presented=30 direct-gpu=30 "), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(sessions[0] / "start-clock.txt"));
    EXPECT_TRUE(fs::is_directory(sessions[0] / "mc-start"));
    // Nothing of the game process reached the launcher's own streams.
    EXPECT_EQ(run.err.find("[jxo-product]"), std::string::npos);
}

} // namespace
