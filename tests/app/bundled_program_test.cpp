// The real program, bundled by scripts/bundle: the folder the script makes and the ones it leaves
// alone; a first start without a display; and a start with an unpacked disc folder and its marker in
// place (the demo game's boot executable as the game's): the launcher shows nothing, re-executes
// the program as the game process, which draws every field with the hardware renderer on the Metal
// device and presents it, and with game.logging on the game's lines land in the run's session folder.
#include "app/launcher.h"

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_screen.h"
#include "tests/support/x_screenshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <unistd.h>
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
    const fs::path packaged = other / "Contents" / "Resources" / "game" / ".jxo-resource-packages" / "current"
                              / "libjxo-wexlo-gs-bridge.dylib";
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(packaged)));
    EXPECT_EQ(fs::canonical(link), fs::canonical(packaged));
    int copies = 0;
    for (const auto& e : fs::recursive_directory_iterator(other))
        copies += e.path().filename().string().rfind("libjxo-wexlo-gs-bridge", 0) == 0 && e.is_regular_file()
                  && !e.is_symlink();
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
    options.env = {{"HOME", (tmp / "home").string()},
                   {"XDG_DATA_HOME", (tmp / "data").string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"TMPDIR", tmp.path().string()}};
    const auto run = quorel::testing::runProcess((app / "Contents" / "MacOS" / "quorel").string(), {"quorel"}, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("Welcome to Quorel\nQuorel needs your own copy of Velvet Circuit"), std::string::npos)
        << run.err;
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
         {"The game files are damaged\nThe game files in " + disc.string()
              + " are damaged: this is not the game ELF this build was made from.",
          "Choose your disc image again"}},
        {"boot executable deleted",
         [&] { fs::remove(disc / "SLUS_907.31"); },
         false,
         {"The game files are damaged\nThe game files in " + disc.string() + " are damaged: SLUS_907.31 is missing.",
          "Choose your disc image again"}},
        {"card folder is a file",
         [&] { quorel::testing::writeFile(support / "mc", std::string_view("not a folder")); },
         false,
         {"The game could not start\nThe game stopped before it showed its first picture (exit status 1):\n\n"
          "fatal: the memory-card folder "
          + (support / "mc").string() + " (JXO_GATE3_MC_ROOT) is not a folder"}},
        {"card folder cannot be written",
         [&] { fs::create_directories(support / "mc"); },
         true,
         {"The game could not start\n",
          "fatal: the memory-card folder " + (support / "mc").string()
              + " (JXO_GATE3_MC_ROOT) cannot be read and written: Read-only file system"}},
    };
    quorel::testing::writeFile(support / "quorel.ini", std::string_view("[timing]\nheadless = true\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unpacked();
        c.damage();
        quorel::testing::ProcessOptions options;
        options.clearEnvironment = true;
        options.env = {{"HOME", (tmp / "home").string()},
                       {"XDG_DATA_HOME", (tmp / "data").string()},
                       {"PATH", "/usr/bin:/bin"},
                       {"TMPDIR", tmp.path().string()}};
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

// A new user's way on a desktop (a virtual screen of 1280 x 1024): the bundle's first start asks for
// the disc image, the demo game's image is chosen (in zenity's chooser, and in the window that takes a
// typed path), its files are unpacked and the game shows its picture; the menu's Quit ends it with
// status 0. The home and temporary folders are as they were: what the run keeps lies in the user's
// data folder, and the session's runtime and cache folders take the rest.
TEST_F(BundledProgram, OnADesktopTheDemoDiscReachesTheGameAndTheMenuQuits)
{
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/xwd"})
        if (!fs::exists(tool))
            GTEST_SKIP() << tool << " is not installed: no virtual screen to run the application on";
    if (std::string(QUOREL_DEMO_DISC_IMAGE).empty() || !fs::exists(QUOREL_DEMO_DISC_IMAGE))
        GTEST_SKIP() << "this build has a disc table of its own, so the demo game's disc image is not accepted";
    quorel::testing::VirtualScreen screen("1280x1024x24");
    ASSERT_FALSE(screen.display().empty()) << "the virtual X server did not start";
    const fs::path app = tmp / "Quorel.app";
    const auto bundled = bundle({app.string()});
    ASSERT_EQ(bundled.exitCode, 0) << bundled.err;
    fs::create_directories(tmp / "no-programs");

    quorel::testing::ProcessOptions x;
    x.clearEnvironment = true;
    x.env = {{"DISPLAY", screen.display()}, {"PATH", "/usr/bin:/bin"}};
    x.timeout = std::chrono::seconds(10);
    // The first visible window whose name matches, within `seconds`; empty when none came.
    const auto windowNamed = [&](const std::string& name, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            const auto found =
                quorel::testing::runProgram("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", name}, x);
            if (found.exitCode == 0 && !found.out.empty()) {
                // A window just mapped may not take keys yet.
                std::this_thread::sleep_for(std::chrono::seconds(1));
                return found.out.substr(0, found.out.find('\n'));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::string();
    };
    // A key held for a few frames, so that a window polling once a frame sees it down.
    const auto press = [&](const std::string& window, const char* key) {
        quorel::testing::runProgram("/usr/bin/xdotool", {"windowfocus", "--sync", window, "keydown", key}, x);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        quorel::testing::runProgram("/usr/bin/xdotool", {"keyup", key}, x);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    };
    const auto waitForText = [](const fs::path& file, const std::string& text, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(file) && readText(file).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    };
    const auto entries = [](const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            names.insert(fs::relative(e.path(), folder).string());
        return names;
    };

    struct Case {
        const char* name;
        std::string path; // the programs' folders: with zenity, and without any
        bool zenity;
    } cases[] = {{"zenity's chooser", "/usr/bin:/bin", true},
                 {"the typed-path window", (tmp / "no-programs").string(), false}};
    const std::string chooser = "^Choose your Velvet Circuit \\(USA\\) disc image";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.zenity && !fs::exists("/usr/bin/zenity")) {
            std::printf("[ SKIPPED  ] %s: zenity is not installed\n", c.name);
            continue;
        }
        const fs::path user = tmp / c.name;
        const fs::path home = user / "home", temporary = user / "tmp", session = user / "session";
        for (const fs::path& folder : {home, temporary, session / "data", session / "config", session / "cache"})
            fs::create_directories(folder);
        fs::create_directories(session / "runtime");
        fs::permissions(session / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        // With the game's log kept, to see it reach its first frame and the menu.
        const fs::path support = session / "data" / "Quorel";
        quorel::testing::writeFile(support / "quorel.ini", std::string_view("[game]\nlogging = true\n"));

        quorel::testing::ProcessOptions options;
        options.clearEnvironment = true;
        options.env = {{"HOME", home.string()},
                       {"TMPDIR", temporary.string()},
                       {"PATH", c.path},
                       {"DISPLAY", screen.display()},
                       {"XDG_RUNTIME_DIR", (session / "runtime").string()},
                       {"XDG_DATA_HOME", (session / "data").string()},
                       {"XDG_CONFIG_HOME", (session / "config").string()},
                       {"XDG_CACHE_HOME", (session / "cache").string()}};
        options.timeout = std::chrono::seconds(150);
        const std::string program = (app / "Contents" / "MacOS" / "quorel").string();
        auto launched =
            std::async(std::launch::async, [&] { return quorel::testing::runProcess(program, {"quorel"}, options); });

        // A step that fails ends what the run shows (the chooser, the game process, the launcher),
        // which would else wait for a key until its time is up.
        std::vector<pid_t> shown;
        const auto stop = [&](void*) {
            for (int signal : {SIGTERM, SIGKILL})
                for (auto p = shown.rbegin(); p != shown.rend(); ++p)
                    if (launched.valid()
                        && launched.wait_for(std::chrono::seconds(signal == SIGTERM ? 0 : 5))
                               != std::future_status::ready)
                        ::kill(*p, signal);
        };
        std::unique_ptr<void, decltype(stop)> stopOnFailure(&shown, stop);
        const auto ownerOf = [&](const std::string& window) {
            const auto owner = quorel::testing::runProgram("/usr/bin/xdotool", {"getwindowpid", window}, x);
            if (owner.exitCode == 0 && std::stol(owner.out) > 1)
                shown.push_back(static_cast<pid_t>(std::stol(owner.out)));
        };
        const std::string welcome = windowNamed("^Welcome to Quorel$", 30);
        ASSERT_FALSE(welcome.empty()) << "no welcome dialog";
        ownerOf(welcome);
        ASSERT_EQ(shown.size(), 1u) << "the welcome dialog names no process";
        press(welcome, "Return"); // "Choose Disc Image…"
        const std::string choose = windowNamed(chooser, 30);
        ASSERT_FALSE(choose.empty()) << "no chooser";
        if (c.zenity)
            ownerOf(choose);
        if (c.zenity)
            press(choose, "ctrl+l");
        quorel::testing::runProgram(
            "/usr/bin/xdotool", {"windowfocus", "--sync", choose, "type", "--delay", "10", QUOREL_DEMO_DISC_IMAGE}, x);
        // Return once the chooser has taken the path (zenity's completion may take the first).
        for (int i = 0; i < 10 && !windowNamed(chooser, 0).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            press(choose, "Return");
        }

        const std::string game = windowNamed("^Quorel \\| ", 60);
        ASSERT_FALSE(game.empty()) << "no game window";
        ownerOf(game);
        fs::path log;
        for (int i = 0; i < 50 && log.empty(); ++i) {
            if (fs::is_directory(support / "sessions"))
                for (const auto& e : fs::directory_iterator(support / "sessions"))
                    log = e.path() / "stderr.log";
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_FALSE(log.empty()) << "no session folder";
        ASSERT_TRUE(waitForText(log, "[quorel-menu] in-game menu ready", 60)) << readText(log);
        ASSERT_TRUE(waitForText(log, "[wexlo-gs-bridge] present pacing=", 60)) << readText(log);
        // The window shows the game's picture (the demo's coloured pieces), not an empty window; the
        // first presents may still be the clear colour alone.
        std::set<std::uint32_t> colours;
        for (int i = 0; i < 40 && colours.size() <= 16; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            quorel::testing::RgbImage shot;
            ASSERT_TRUE(quorel::testing::rootImage(&shot, screen.display()));
            colours.clear();
            for (std::uint32_t y = 0; y < shot.height; y += 4)
                for (std::uint32_t xx = 0; xx < shot.width; xx += 4) {
                    const std::uint8_t* p = shot.at(xx, y);
                    colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
                }
        }
        EXPECT_GT(colours.size(), 16u) << "the game's window shows no picture";

        // Esc opens the menu, whose first row holds Resume and Quit; Quit ends the game.
        for (int i = 0; i < 10 && !waitForText(log, "[quorel-menu] open", 1); ++i)
            press(game, "Escape");
        ASSERT_TRUE(waitForText(log, "[quorel-menu] open", 1)) << readText(log);
        press(game, "Right");
        press(game, "space");
        ASSERT_EQ(launched.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the game did not end";
        const quorel::testing::ProcessResult run = launched.get();
        const std::string err = readText(log);
        EXPECT_EQ(run.exitCode, 0) << run.err << "\n--- the game process's log ---\n" << err;
        EXPECT_NE(err.find("[quorel-menu] quit\n"), std::string::npos) << err;
        EXPECT_NE(err.find("[gate3] terminal outcome=product-user-stop"), std::string::npos) << err;
        EXPECT_EQ(run.err.find("[quorel] the game process ended before its first frame"), std::string::npos) << run.err;
        EXPECT_TRUE(quorel::app::detail::discReady(support / "disc"));
        EXPECT_TRUE(fs::is_directory(session / "data" / "WEXLO")) << "the library's data folder is the user's";

        EXPECT_EQ(entries(home), std::set<std::string>{}) << "the home folder is changed";
        EXPECT_EQ(entries(temporary), std::set<std::string>{}) << "the temporary folder is changed";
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
    quorel::testing::writeFile(support / "quorel.ini",
                               std::string_view("[game]\nlogging = true\n[timing]\nheadless = true\n"));

    quorel::testing::ProcessOptions options;
    options.clearEnvironment = true;
    options.env = {{"HOME", (tmp / "home").string()},
                   {"XDG_DATA_HOME", (tmp / "data").string()},
                   {"PATH", "/usr/bin:/bin"},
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
    EXPECT_NE(err.find("[wexlo-gs-bridge] instantiated renderer=Metal hardware=yes backend=Metal\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[wexlo-gs-bridge] device api=Metal name="), std::string::npos) << err;
    EXPECT_NE(err.find("[jxo-product] actual renderer=WEXLO hardware GS backend=Metal presentation=direct GPU\n"),
              std::string::npos);
    EXPECT_NE(err.find("[jxo-product] presentation-stats presented=30 direct-gpu=30 "), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(sessions[0] / "start-clock.txt"));
    EXPECT_TRUE(fs::is_directory(sessions[0] / "mc-start"));
    // Nothing of the game process reached the launcher's own streams.
    EXPECT_EQ(run.err.find("[jxo-product]"), std::string::npos);
}

} // namespace
