// The real program, bundled by scripts/bundle: the folder the script makes and the ones it leaves
// alone; a first start without a display; and a start with an unpacked disc folder and its marker in
// place (the demo game's boot executable as the game's): the launcher shows nothing, re-executes
// the program as the game process, which draws every field with the hardware renderer on the Metal
// device and presents it, and with game.logging on the game's lines land in the run's session folder.
#include "app/launcher.h"

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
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

// What a new user meets when the install is damaged or the memory-card folder is unusable: each start
// ends non-zero with its message shown (without a display, the dialog's text on standard error).
TEST_F(BundledProgram, ADamagedInstallOrAnUnusableCardFolderEndsWithItsMessage)
{
    const fs::path app = tmp / "Quorel.app";
    const auto bundled = bundle({app.string()});
    ASSERT_EQ(bundled.exitCode, 0) << bundled.err;
    const fs::path support = tmp / "data" / "Quorel";
    const fs::path disc = support / "disc";
    const std::vector<std::uint8_t> boot = quorel::testing::readFile(QUOREL_DEMO_BOOT_ELF);
    // The disc folder as an unpacking leaves it, with the demo game's boot executable as the game's.
    const auto unpacked = [&] {
        fs::remove_all(disc);
        for (const char* name : {"IOPRP15.IMG", "MCMAN.IRX", "MCSERV.IRX", "PADMAN.IRX", "K4.ALL", "KSPU2DRV.IRX",
                                 "SIO2MAN.IRX", "SYSTEM.CNF"})
            quorel::testing::writeFile(disc / name, std::string_view(name));
        quorel::testing::writeFile(disc / "SLUS_907.31", boot);
        quorel::app::detail::writeMarker(disc);
        fs::remove_all(support / "mc");
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool readOnlyCards; // the card folder on a read-only mount (so that it holds for root as well)
        std::vector<std::string> shown;
    } cases[] = {
        {"boot executable replaced by other bytes of its size",
         [&] {
             std::vector<std::uint8_t> other = boot;
             for (std::uint8_t& b : other)
                 b = static_cast<std::uint8_t>(b ^ 0x5a);
             quorel::testing::writeFile(disc / "SLUS_907.31", other);
         },
         false,
         {"The game files are damaged\nThe game files in " + disc.string() +
              " are damaged: this is not the game ELF this build was made from.",
          "Choose your disc image again"}},
        {"boot executable deleted", [&] { fs::remove(disc / "SLUS_907.31"); }, false,
         {"The game files are damaged\nThe game files in " + disc.string() + " are damaged: SLUS_907.31 is missing.",
          "Choose your disc image again"}},
        {"card folder is a file", [&] { quorel::testing::writeFile(support / "mc", std::string_view("not a folder")); }, false,
         {"The game could not start\nThe game stopped before it showed its first picture (exit status 1):\n\n"
          "fatal: the memory-card folder " + (support / "mc").string() + " (JXO_GATE3_MC_ROOT) is not a folder"}},
        {"card folder cannot be written", [&] { fs::create_directories(support / "mc"); }, true,
         {"The game could not start\n", "fatal: the memory-card folder " + (support / "mc").string() +
                                            " (JXO_GATE3_MC_ROOT) cannot be read and written: Read-only file system"}},
    };
    quorel::testing::writeFile(support / "quorel.ini", std::string_view("[timing]\nheadless = true\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unpacked();
        c.damage();
        quorel::testing::ProcessOptions options;
        options.clearEnvironment = true;
        options.env = {{"HOME", (tmp / "home").string()}, {"XDG_DATA_HOME", (tmp / "data").string()},
                       {"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp.path().string()}};
        options.timeout = std::chrono::seconds(120);
        const std::string program = (app / "Contents" / "MacOS" / "quorel").string();
        quorel::testing::ProcessResult run;
        if (c.readOnlyCards) {
            const std::string mountReadOnly =
                "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 99; shift; exec \"$@\"";
            run = quorel::testing::runProcess("/usr/bin/unshare",
                                              {"/usr/bin/unshare", ::geteuid() == 0 ? "-m" : "-rm", "/bin/sh", "-c",
                                               mountReadOnly, "sh", (support / "mc").string(), program},
                                              options);
            if (run.exitCode == 99 || run.err.find("unshare:") != std::string::npos) {
                std::printf("[ SKIPPED  ] %s: no read-only mount can be made here: %s\n", c.name, run.err.c_str());
                continue;
            }
        } else {
            run = quorel::testing::runProcess(program, {"quorel"}, options);
        }
        ASSERT_FALSE(run.timedOut);
        EXPECT_NE(run.exitCode, 0) << run.err;
        for (const std::string& text : c.shown)
            EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("[quorel] no dialog could be shown"), std::string::npos) << run.err;
    }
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
