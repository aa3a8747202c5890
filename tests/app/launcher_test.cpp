// The launcher: its small operations, the settings loading and repair, and whole starts of the
// launcher program from a temporary application folder with scripted dialogs.
#include "app/launcher.h"
#include "platform/sanitized_build.h"

#include "scripted_dialogs.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace app = quorel::app;
namespace settings = quorel::settings;
using quorel::testing::TempDirTest;
namespace scripted = quorel::testing::scripted;

namespace {

// Both paths are string macros supplied by the build: the folder with the small test disc images
// and the defaults file that is copied into the application folder.
const fs::path kFixtures = QUOREL_DISC_FIXTURES;
const fs::path kDefaults = QUOREL_DEFAULT_INI;

// Gives the file's bytes unchanged, so comparisons also cover line ends and a missing final
// newline.
std::string readText(const fs::path& path)
{
    const auto bytes = quorel::testing::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Covers the small pure helpers, which need neither a folder nor a dialog.
TEST(Launcher, LastWinsEnvOrBundleAndWelcome)
{
    using V = std::vector<std::string>;
    // A repeated name keeps the place of its first entry and takes the value of its last: A=3
    // comes out ahead of B=2.
    EXPECT_EQ(app::detail::lastWins({"A=1", "B=2", "A=3"}), (V{"A=3", "B=2"}));
    // The name ends at the first equals sign, so Y gets the value "2=3". An entry without one,
    // like X, is a name of its own and is folded in the same way.
    EXPECT_EQ(app::detail::lastWins({"X", "Y=1", "X", "Z=", "Y=2=3"}), (V{"X", "Y=2=3", "Z="}));
    EXPECT_EQ(app::detail::lastWins({}), V{});

    ::setenv("QUOREL_TEST_ENV_OR", "", 1);
    // A variable that is set but empty counts as absent, so the fallback is returned.
    EXPECT_EQ(app::envOr("QUOREL_TEST_ENV_OR", "fallback"), "fallback");
    ::setenv("QUOREL_TEST_ENV_OR", "v", 1);
    EXPECT_EQ(app::envOr("QUOREL_TEST_ENV_OR", "fallback"), "v");
    ::unsetenv("QUOREL_TEST_ENV_OR");
    EXPECT_EQ(app::envOr("QUOREL_TEST_ENV_OR", "fallback"), "fallback");

    // The shape NAME.app/Contents/MacOS/FILE is matched with exact case. The names in front of
    // .app and of the program are free; a path of any other shape gives an empty path.
    struct Case {
        const char* exe;
        const char* contents;
    } cases[] = {{"/A/Quorel.app/Contents/MacOS/quorel", "/A/Quorel.app/Contents"},
                 {"/A/x.app/Contents/MacOS/other", "/A/x.app/Contents"},
                 {"/A/Quorel.app/Contents/macos/quorel", ""},
                 {"/A/Quorel.app/contents/MacOS/quorel", ""},
                 {"/A/Quorel.App/Contents/MacOS/quorel", ""},
                 {"/A/Quorel/Contents/MacOS/quorel", ""},
                 {"/build/bin/quorel", ""},
                 {"quorel", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(app::bundleContents(c.exe), fs::path(c.contents)) << c.exe;

    // Sizes are shown in units of 1,000,000 bytes and rounded up: 1000000 bytes are 1 MB, one byte
    // more makes 2 MB, and 0 stays 0.
    const fs::path disc = "/home/u/.local/share/Quorel/disc";
    EXPECT_NE(app::detail::welcomeText(1000000, disc).find("(about 1 MB) into /home/u/.local/share/Quorel/disc. "),
              std::string::npos);
    EXPECT_NE(app::detail::welcomeText(1000001, disc).find("(about 2 MB)"), std::string::npos);
    EXPECT_NE(app::detail::welcomeText(0, disc).find("(about 0 MB)"), std::string::npos);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with these words.
    EXPECT_EQ(
        app::detail::welcomeText(5, disc).rfind("Quorel needs your own copy of Velvet Circuit (USA, SLUS-90731)", 0),
        0u);
    EXPECT_EQ(app::detail::welcomeText(5, disc).find("Application Support"), std::string::npos);
    // A build without the disc's table names no size and says that no image can pass.
    const std::string noTable = app::detail::welcomeText(std::nullopt, disc);
    EXPECT_EQ(noTable.find(" MB)"), std::string::npos) << noTable;
    EXPECT_NE(noTable.find("cannot accept any disc image"), std::string::npos) << noTable;

    // The shape is that of 20260101T000000Z: eight date digits, the T at index 8, six time digits
    // and the Z at index 15, 16 characters in all.
    const std::string ts = app::detail::timestamp();
    ASSERT_EQ(ts.size(), 16u);
    EXPECT_EQ(ts[8], 'T');
    EXPECT_EQ(ts[15], 'Z');
}

// A desktop session's environment: its display, sound and locale variables reach the game process,
// after the base entries and before the settings' rows; everything else of it stays behind.
TEST(Launcher, ChildEnvironmentKeepsTheSessionsDisplaySoundAndLocale)
{
    // Laid out like environ, with a closing null. Near misses stand among the real names: LANGUAGE
    // beside LANG, DISPLAY_NUMBER beside DISPLAY, SDLX without the underscore, LC_ with nothing
    // after it, and a DISPLAY entry that has no equals sign.
    const char* const desktop[] = {"SHELL=/bin/bash",
                                   "DISPLAY=:0",
                                   "LD_LIBRARY_PATH=/elsewhere/lib",
                                   "WAYLAND_DISPLAY=wayland-0",
                                   "XDG_RUNTIME_DIR=/run/user/1000",
                                   "XDG_DATA_HOME=/home/u/data",
                                   "XAUTHORITY=/run/user/1000/.mutter-Xwaylandauth",
                                   "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
                                   "PULSE_SERVER=unix:/run/user/1000/pulse/native",
                                   "LANG=de_DE.UTF-8",
                                   "LANGUAGE=de:en",
                                   "LC_ALL=",
                                   "LC_TIME=en_GB.UTF-8",
                                   "LC_=x",
                                   "SDL_AUDIODRIVER=pulseaudio",
                                   "SDL_VIDEODRIVER=wayland",
                                   "SDLX=1",
                                   "DISPLAY_NUMBER=7",
                                   "JXO_GATE3_HEADLESS=1",
                                   "HOME=/home/other",
                                   "DISPLAY",
                                   "LSAN_OPTIONS=suppressions=/s/lsan.supp",
                                   "ASAN_OPTIONSX=1",
                                   nullptr};
    using V = std::vector<std::string>;
    // The order is that of the session itself. LC_ALL stays although its value is empty, so
    // presence decides here and not content.
    const V session{"DISPLAY=:0",
                    "WAYLAND_DISPLAY=wayland-0",
                    "XDG_RUNTIME_DIR=/run/user/1000",
                    "XAUTHORITY=/run/user/1000/.mutter-Xwaylandauth",
                    "PULSE_SERVER=unix:/run/user/1000/pulse/native",
                    "LANG=de_DE.UTF-8",
                    "LC_ALL=",
                    "LC_TIME=en_GB.UTF-8",
                    "SDL_AUDIODRIVER=pulseaudio",
                    "SDL_VIDEODRIVER=wayland"};
    V passed = session;
#if defined(QUOREL_SANITIZED_BUILD)
    passed.push_back("LSAN_OPTIONS=suppressions=/s/lsan.supp"); // only in a sanitized build
#endif
    EXPECT_EQ(app::detail::sessionVariables(desktop), passed);
    // A null environment is accepted and yields no entries.
    EXPECT_EQ(app::detail::sessionVariables(nullptr), V{});

    const settings::IniDocument document = settings::IniDocument::parse("[display]\nwindow = 1280x720\n");
    settings::LaunchPaths paths;
    paths.boundWorkload = "/A.app/Contents/Resources/workload/bound-workload.txt";
    paths.memoryCardRoot = "/s/mc";
    paths.libraryFolder = "/A.app/Contents/Frameworks";
    paths.home = "/home/u";
    paths.path = "/usr/bin:/bin";
    paths.tmpDir = "/tmp";
    // The same generated rows go into the call and into the expected list, so this part checks
    // where childEnvironment places things and not what the settings produce.
    const V generated = settings::environment(document, paths);
    const V env = app::detail::childEnvironment(generated, desktop, "/data/Quorel/quorel.ini", "/data/Quorel");
    // The first seven generated rows are the base entries. The check on the last of them makes a
    // row added to or taken from that group fail here, where the cause is plain, before the long
    // comparison does. The fixture below counts on the same seven.
    V expected(generated.begin(), generated.begin() + 7);
    ASSERT_EQ(expected.back(), "JXO_GATE3_MC_PERSISTENT=1");
    expected.insert(expected.end(), passed.begin(), passed.end());
    // The library's data folder is the one the support folder lies in, not the session's.
    expected.push_back("XDG_DATA_HOME=/data");
    // The whole order is then: seven base rows, the session's variables, XDG_DATA_HOME, the
    // remaining settings rows, and the three JXO_QUOREL rows. The data folder /data is the parent
    // of the support folder /data/Quorel.
    expected.insert(expected.end(), generated.begin() + 7, generated.end());
    for (const char* e :
         {"JXO_QUOREL_CHILD=1", "JXO_QUOREL_INI=/data/Quorel/quorel.ini", "JXO_QUOREL_SUPPORT=/data/Quorel"})
        expected.push_back(e);
    EXPECT_EQ(env, expected);
    // The launcher's own values, never the session's, for what the game process is handed.
    EXPECT_EQ(env[0], "HOME=/home/u");
    // The desktop's /elsewhere/lib must not survive: the program has to load the libraries from
    // its own folder.
    EXPECT_EQ(std::count(env.begin(), env.end(), "LD_LIBRARY_PATH=/A.app/Contents/Frameworks"), 1);
}

// The folder is chosen in a fixed order: an absolute folder handed in, then an absolute
// XDG_DATA_HOME, then HOME, then the home folder in the password database. Null in a row means
// unset, and an empty value is passed over in the same way.
TEST(Launcher, SupportFolderNeverFallsBackToASharedFolder)
{
    // The test changes three variables of its own process. Their old values are copied first, with
    // an empty optional for one that was not set.
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    } saved[] = {{"JXO_QUOREL_SUPPORT", {}}, {"XDG_DATA_HOME", {}}, {"HOME", {}}};
    for (Saved& s : saved)
        if (const char* v = std::getenv(s.name))
            s.value = v;
    const auto set = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    // getpwuid returns storage that a later call may overwrite, so the path is built from it
    // before supportFolder runs.
    struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const fs::path fromPasswd = fs::path(entry->pw_dir) / ".local" / "share" / "Quorel";
    struct Case {
        const char* handed;
        const char* xdg;
        const char* home;
        fs::path folder;
    } cases[] = {
        {nullptr, "/x/data", "/h", "/x/data/Quorel"},
        {nullptr, "rel/data", "/h", "/h/.local/share/Quorel"}, // a relative data folder is not used
        {nullptr, "", "/h", "/h/.local/share/Quorel"},
        {nullptr, nullptr, nullptr, fromPasswd}, // HOME unset: the password database, not /tmp
        {nullptr, nullptr, "", fromPasswd},
        {"/given/Quorel", "/x/data", "/h", "/given/Quorel"}, // a restart keeps its first folder
        {"given", "/x/data", "/h", "/x/data/Quorel"},
    };
    for (const Case& c : cases) {
        set("JXO_QUOREL_SUPPORT", c.handed);
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        // A check that does not end the test, so a failed row still reaches the loop that restores
        // the variables.
        EXPECT_EQ(app::detail::supportFolder(), c.folder)
            << (c.handed ? c.handed : "-") << " " << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
    for (const Saved& s : saved)
        set(s.name, s.value ? s.value->c_str() : nullptr);
}

using Marker = TempDirTest;

// The marker holds one "NAME SIZE" line per disc file, and a disc counts as ready only with
// exactly nine lines that all match the folder. The test writes a true marker first and then tries
// altered ones against the same files.
TEST_F(Marker, WrittenAndAccepted)
{
    // The files F0 to F8 get sizes of 0 to 80 bytes in steps of ten, so an empty file is among
    // them and no two sizes are equal.
    const fs::path disc = tmp / "disc";
    for (int i = 0; i < 9; ++i)
        quorel::testing::writeFile(disc / ("F" + std::to_string(i)),
                                   std::string(static_cast<std::size_t>(i * 10), 'x'));
    // A leftover with the .quorel prefix must not be listed; it would become a tenth line and the
    // disc would be refused.
    quorel::testing::writeFile(disc / ".quorel-K4.ALL.part", std::string_view("left over"));
    // A link that loops is no regular file: it is left out, and the listing goes on past it.
    fs::create_symlink("loop", disc / "loop");
    app::detail::writeMarker(disc);
    const std::string marker = readText(disc / ".quorel-disc-verified");
    EXPECT_EQ(std::count(marker.begin(), marker.end(), '\n'), 9);
    EXPECT_EQ(readText(disc / ".quorel-disc-verified").find(".quorel"), std::string::npos);
    EXPECT_TRUE(app::detail::discReady(disc));

    // A resized file, a missing one, eight or ten pairs, a name leaving the folder: refused.
    struct Case {
        const char* name;
        std::string marker;
        bool ready;
    };
    // The same text a true marker would hold, built by hand: "F0 0", "F1 10" and so on to "F8 80".
    std::string nine;
    for (int i = 0; i < 9; ++i)
        nine += "F" + std::to_string(i) + " " + std::to_string(i * 10) + "\n";
    // Cutting at the last "F8" leaves eight good lines, so most rows differ from the good marker
    // in their ninth line alone. The "ten" row repeats a true line, which leaves the count as the
    // reason, and "../disc/F8" leads to a real file of 80 bytes, which leaves only the name.
    const Case cases[] = {
        {"nine", nine, true},
        {"eight", nine.substr(0, nine.rfind("F8")), false},
        {"ten", nine + "F0 0\n", false},
        {"resized", nine.substr(0, nine.rfind("F8")) + "F8 81\n", false},
        {"missing", nine.substr(0, nine.rfind("F8")) + "G8 80\n", false},
        {"outside", nine.substr(0, nine.rfind("F8")) + "../disc/F8 80\n", false},
        {"not a number", nine.substr(0, nine.rfind("F8")) + "F8 x\n", false},
    };
    for (const Case& c : cases) {
        quorel::testing::writeFile(disc / ".quorel-disc-verified", std::string_view(c.marker));
        EXPECT_EQ(app::detail::discReady(disc), c.ready) << c.name;
    }
    // A folder that does not exist is simply not ready; no exception is expected.
    EXPECT_FALSE(app::detail::discReady(tmp / "nowhere"));

    // A tenth file when the marker is written makes the next start set the disc up again.
    quorel::testing::writeFile(disc / "extra", std::string_view("e"));
    // The marker now lists ten files, and the reader accepts nine only. Writing it does not fail;
    // the refusal comes at the next check.
    app::detail::writeMarker(disc);
    EXPECT_FALSE(app::detail::discReady(disc));
}

// Both calls ask for the same path, as two runs of one process within a second would. The second
// gets the suffix -2, so an earlier run's folder is never shared, and the missing parent folder is
// made on the way.
TEST_F(Marker, FreshFoldersNeverReuseOne)
{
    const fs::path a = app::detail::createFreshFolder(tmp / "sessions" / "20260101T000000Z-7");
    const fs::path b = app::detail::createFreshFolder(tmp / "sessions" / "20260101T000000Z-7");
    EXPECT_EQ(a.filename(), "20260101T000000Z-7");
    EXPECT_EQ(b.filename(), "20260101T000000Z-7-2");
}

using Settings = TempDirTest;

// The steps build on each other: they share one settings path and one .bad copy, so each step
// writes or removes the file it needs before it calls loadSettings.
TEST_F(Settings, LoadingEveryBranch)
{
    const fs::path ini = tmp / "support" / "quorel.ini";
    const fs::path defaults = tmp / "quorel-default.ini";
    quorel::testing::writeFile(defaults, std::string_view("[display]\nratio = 21:9\nhud = fixed\n"));

    // First start: the defaults are copied into place, no dialog.
    scripted::clear();
    // The support folder does not exist yet, so this call has to create it before it can copy the
    // defaults.
    auto doc = app::loadSettings(ini, defaults);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(scripted::calls().empty());
    EXPECT_EQ(readText(ini), "[display]\nratio = 21:9\nhud = fixed\n");

    // A user file lacking two keys the defaults hold: both added.
    quorel::testing::writeFile(ini, std::string_view("[rendering]\nscale = 2\n"));
    ::testing::internal::CaptureStderr();
    // The user's file sets rendering.scale only. Each key taken from the defaults is reported on
    // standard error, in the order of the defaults file.
    doc = app::loadSettings(ini, defaults);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(doc);
    EXPECT_EQ(err, "[quorel] settings: display.ratio = 21:9 (app default; not in the settings file)\n"
                   "[quorel] settings: display.hud = fixed (app default; not in the settings file)\n");
    EXPECT_EQ(doc->get("display", "ratio"), "21:9");

    // A problem on line 2: reset (the broken copy kept, a second reset replaces it), then Quit.
    quorel::testing::writeFile(ini, std::string_view("[display]\nratio = 5:4\n"));
    // Forgets the dialogs recorded so far, so the count below covers this call alone.
    scripted::clear();
    // The number is the index of the button pressed. Here 0 is "Reset to defaults" and 1 is
    // "Quit", as the recorded button list confirms.
    scripted::setScript({"alert 0"});
    doc = app::loadSettings(ini, defaults);
    ASSERT_TRUE(doc);
    ASSERT_EQ(scripted::calls().size(), 1u);
    EXPECT_EQ(scripted::calls()[0].title, "The settings file has a problem");
    EXPECT_EQ(scripted::calls()[0].text, "quorel.ini line 2: ratio must be 4:3, 16:9, 16:10 or 21:9\n\nReset it to the "
                                         "defaults? The old file is kept next to it as a .bad copy.");
    EXPECT_EQ(scripted::calls()[0].buttons, (std::vector<std::string>{"Reset to defaults", "Quit"}));
    EXPECT_EQ(scripted::calls()[0].style, 0);
    // The copy holds the user's text as it was before the reset, not the defaults that replaced
    // it.
    EXPECT_EQ(readText(tmp / "support" / "quorel.ini.bad"), "[display]\nratio = 5:4\n");
    quorel::testing::writeFile(ini, std::string_view("[display]\nhud = none\n"));
    scripted::setScript({"alert 0"});
    ASSERT_TRUE(app::loadSettings(ini, defaults));
    // One .bad copy is kept: the newer broken file has replaced the one with ratio = 5:4.
    EXPECT_EQ(readText(tmp / "support" / "quorel.ini.bad"), "[display]\nhud = none\n");
    quorel::testing::writeFile(ini, std::string_view("odd line\n"));
    scripted::setScript({"alert 1"});
    // Quit gives no document, which tells the caller not to go on to the game.
    EXPECT_FALSE(app::loadSettings(ini, defaults));

    // Unreadable: a critical alert naming the path.
    fs::remove(ini);
    // A folder in the file's place cannot be read as a file by any user, root included, which
    // removing the read permission would not ensure.
    fs::create_directory(ini);
    scripted::clear();
    scripted::setScript({"alert 0"});
    EXPECT_FALSE(app::loadSettings(ini, defaults));
    ASSERT_EQ(scripted::calls().size(), 1u);
    EXPECT_EQ(scripted::calls()[0].title, "Quorel");
    EXPECT_EQ(scripted::calls()[0].text, "The settings file can't be read:\n" + ini.string());
    EXPECT_EQ(scripted::calls()[0].style, 2);
    // The folder has to go, or the next step could not write a file under that name.
    fs::remove(ini);

    // A defaults file that cannot be read: a reset leaves no settings file, the launch goes on empty.
    quorel::testing::writeFile(ini, std::string_view("bad line\n"));
    scripted::setScript({"alert 0"});
    // With no defaults to copy, the reset still moves the broken file away. An empty document
    // comes back, so a missing defaults file does not stop the start.
    doc = app::loadSettings(ini, tmp / "no-defaults.ini");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->lines.empty());
    EXPECT_FALSE(fs::exists(ini));

    // A defaults file that fails too: the dialog comes back after each reset, and the broken copy
    // stays the user's file, not a copy of the defaults.
    const fs::path badDefaults = tmp / "bad-defaults.ini";
    quorel::testing::writeFile(badDefaults, std::string_view("[display]\nratio = 3:1\n"));
    quorel::testing::writeFile(ini, std::string_view("[display]\nratio = 5:4\n"));
    scripted::clear();
    // Three answers for three dialogs: the user's ratio 5:4 fails and is reset, the copied 3:1
    // fails and is reset, and the third time Quit is pressed. If the second reset also replaced
    // the .bad copy, it would hold 3:1 and the user's own text would be lost.
    scripted::setScript({"alert 0", "alert 0", "alert 1"});
    EXPECT_FALSE(app::loadSettings(ini, badDefaults));
    EXPECT_EQ(scripted::calls().size(), 3u);
    EXPECT_EQ(readText(tmp / "support" / "quorel.ini.bad"), "[display]\nratio = 5:4\n");
}

// ---- Whole starts ------------------------------------------------------------------------------

class Start : public TempDirTest {
protected:
    // Builds a complete application folder around a copy of the launcher program. It must be a
    // copy inside this shape, because the launcher finds its Contents folder from the path of its
    // own executable.
    void SetUp() override
    {
        contents = tmp / "Quorel.app" / "Contents";
        fs::create_directories(contents / "MacOS");
        fs::create_directories(contents / "Frameworks");
        fs::copy_file(QUOREL_LAUNCHER_PROGRAM, contents / "MacOS" / "quorel");
        fs::permissions(contents / "MacOS" / "quorel", fs::perms::owner_all);
        fs::create_directories(contents / "Resources" / "workload");
        fs::copy_file(kDefaults, contents / "Resources" / "quorel-default.ini");
        quorel::testing::writeFile(contents / "Resources" / "workload" / "bound-workload.txt", std::string_view("w\n"));
        // The launcher derives this folder from XDG_DATA_HOME, which start() sets to tmp/data. It
        // is not made here, so a first start has to create it.
        support = tmp / "data" / "Quorel";
    }

    // Runs the launcher once to its end with one scripted dialog answer per line. The instance
    // prefix gives each of two simultaneous runs its own script and dialog log, while both use the
    // same support folder.
    quorel::testing::ProcessResult start(const std::vector<std::string>& script,
                                         const std::vector<std::string>& args = {},
                                         const std::map<std::string, std::string>& extraEnv = {},
                                         const std::string& instance = "")
    {
        std::string text;
        for (const auto& line : script)
            text += line + "\n";
        quorel::testing::writeFile(tmp / (instance + "script.txt"), std::string_view(text));
        // Without this a run that shows no dialog would appear to have shown those of the run
        // before.
        fs::remove(tmp / (instance + "dialogs.log"));
        quorel::testing::ProcessOptions options;
        // Starting from an empty environment keeps the test machine's display, sound and locale
        // variables out of the game process, whose environment is compared row by row.
        options.clearEnvironment = true;
        options.env = {{"HOME", (tmp / "home").string()},
                       {"XDG_DATA_HOME", (tmp / "data").string()},
                       {"PATH", "/usr/bin:/bin"},
                       {"TMPDIR", tmp.path().string()},
                       {"QUOREL_TEST_SCRIPT", (tmp / (instance + "script.txt")).string()},
                       {"QUOREL_TEST_LOG", (tmp / (instance + "dialogs.log")).string()}};
        // A name already in the list is overwritten, so a test can replace a standard value as
        // well as add one.
        for (const auto& [name, value] : extraEnv)
            options.env[name] = value;
        options.timeout = std::chrono::seconds(120);
        std::vector<std::string> argv{"quorel"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The wrapper's own arguments come first and the launcher's path last, for the wrapper to
        // run. The args parameter is not passed on in this form.
        if (!wrapper.empty()) {
            std::vector<std::string> wrapped = wrapper;
            wrapped.push_back((contents / "MacOS" / "quorel").string());
            return quorel::testing::runProcess(wrapper[0], wrapped, options);
        }
        return quorel::testing::runProcess((contents / "MacOS" / "quorel").string(), argv, options);
    }

    // The dialogs as recorded, whole lines.
    std::vector<std::string> dialogLines()
    {
        // Reads the log of a run without an instance prefix. If no log was written, the list is
        // empty.
        std::vector<std::string> out;
        std::ifstream in(tmp / "dialogs.log");
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    // Cuts each line at its second tab, which leaves the kind and the title: "alert\tWelcome to
    // Quorel\t..." becomes "alert\tWelcome to Quorel". Tests that only follow the order of dialogs
    // need not repeat their texts.
    std::vector<std::string> dialogs(const std::string& instance = "")
    {
        std::vector<std::string> out;
        std::ifstream in(tmp / (instance + "dialogs.log"));
        for (std::string line; std::getline(in, line);)
            out.push_back(line.substr(0, line.find('\t', line.find('\t') + 1)));
        return out;
    }

    // The game process's arguments and environment, as it wrote them.
    std::pair<std::vector<std::string>, std::vector<std::string>> dump()
    {
        // Every game process overwrites the dump, so this is the latest one's. Tests that want to
        // prove that no game ran remove the file first and look for it afterwards.
        std::vector<std::string> args, env;
        std::ifstream in(support / "child-dump.txt");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("arg ", 0) == 0)
                args.push_back(line.substr(4));
            else if (line.rfind("env ", 0) == 0)
                env.push_back(line.substr(4));
        }
        return {args, env};
    }

    // Builds the expected rows from the same settings functions the launcher can use, so what it
    // checks is which paths and settings are put into them. The settings file must already exist
    // and be valid, as the result of load is used without a check. An empty session path stands
    // for a run with logging off.
    std::vector<std::string> expectedEnvironment(const fs::path& session = {})
    {
        const auto document = app::detail::effectiveSettings(*settings::IniDocument::load(support / "quorel.ini"),
                                                             contents / "Resources" / "quorel-default.ini");
        settings::LaunchPaths paths;
        paths.boundWorkload = contents / "Resources" / "workload" / "bound-workload.txt";
        paths.memoryCardRoot = support / "mc";
        paths.sessionFolder = session;
        paths.libraryFolder = contents / "Frameworks";
        paths.home = (tmp / "home").string();
        paths.path = "/usr/bin:/bin";
        paths.tmpDir = tmp.path().string();
        auto env = settings::environment(document, paths);
        // The library's data folder beside the support folder, after the base entries.
        env.insert(env.begin() + 7, "XDG_DATA_HOME=" + support.parent_path().string());
        env.push_back("JXO_QUOREL_CHILD=1");
        env.push_back("JXO_QUOREL_INI=" + (support / "quorel.ini").string());
        env.push_back("JXO_QUOREL_SUPPORT=" + support.string());
        // Duplicates are folded before the descriptor row is added, so that row stays last. A test
        // that adds a late row has to insert it in front of this one.
        env = app::detail::lastWins(env);
        env.push_back("JXO_QUOREL_READY_FD=3");
        return env;
    }

    fs::path contents;
    // Outlives the single starts of a test: a second start finds the disc, the settings and the
    // marker the first one left.
    fs::path support;
    // A program and its arguments that run the launcher (given last) in their place.
    std::vector<std::string> wrapper;
};

// A settings problem in a support folder that cannot be written (a read-only mount, so that it holds
// for root as well): one message that says so with only Quit to press, and the file as it was.
TEST_F(Start, AProblemInAReadOnlySettingsFolderIsToldOnceAndLosesNothing)
{
    // An ordinary first start prepares the disc and the settings, so the only trouble left for the
    // second start is the one made below.
    auto r = start({"alert 0", "choose " + (kFixtures / "mode1-cdzl.chd").string(), "progress run"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string broken = "[display]\nratio = 5:4\n";
    quorel::testing::writeFile(support / "quorel.ini", std::string_view(broken));
    fs::remove(support / "child-dump.txt");

    // Binds the folder onto itself and makes that mount read-only. The shell's $1 is the support
    // folder; after the shift, "$@" is the launcher, which exec puts in the shell's place. Status
    // 99 marks a mount that could not be made.
    const std::string mountReadOnly =
        "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 99; shift; exec \"$@\"";
    // unshare gives the command its own mount namespace, so the read-only mount is not seen
    // outside it. Without root, -r adds a user namespace in which the caller counts as root, which
    // mounting needs.
    wrapper = {"/usr/bin/unshare", ::geteuid() == 0 ? "-m" : "-rm", "/bin/sh", "-c", mountReadOnly, "sh",
               support.string()};
    // A second answer is ready although one dialog is expected: should the launcher ask again in a
    // loop, the count below shows it.
    r = start({"alert 0", "alert 0"});
    if (r.exitCode == 99 || (r.exitCode != 1 && r.err.find("unshare") != std::string::npos))
        GTEST_SKIP() << "no read-only mount can be made here: " << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::vector<std::string> shown = dialogLines();
    ASSERT_EQ(shown.size(), 1u) << r.err;
    EXPECT_EQ(shown[0].rfind("alert\tThe settings file has a problem\tquorel.ini line 2: ", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("can't be written (Read-only file system), so the file can't be reset"), std::string::npos)
        << shown[0];
    EXPECT_NE(shown[0].find("\tQuit\t0\t0"), std::string::npos) << shown[0]; // Quit alone, as a warning
    // Neither the file nor a .bad copy may have changed, and no game process may have been started
    // with settings the user was not able to repair.
    EXPECT_EQ(readText(support / "quorel.ini"), broken);
    EXPECT_FALSE(fs::exists(support / "quorel.ini.bad"));
    EXPECT_FALSE(fs::exists(support / "child-dump.txt"));
}

// A dialog that could not be shown answers nothing: the launcher says so and stops with status 1,
// and nothing is changed for the user.
TEST_F(Start, ADialogThatCannotBeShownStopsTheLauncher)
{
    // The script's -1 plays a dialog that fails to open. It must not be taken for a button,
    // neither for the welcome's first one nor for Reset further down.
    auto r = start({"alert -1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("[quorel] no dialog could be shown"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(support / "disc" / ".quorel-disc-verified"));

    // A proper first start, so that the next failure meets the settings dialog and not the
    // welcome.
    r = start({"alert 0", "choose " + (kFixtures / "mode1-cdzl.chd").string(), "progress run"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    quorel::testing::writeFile(support / "quorel.ini", std::string_view("[display]\nratio = 5:4\n"));
    fs::remove(support / "child-dump.txt");
    r = start({"alert -1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readText(support / "quorel.ini"), "[display]\nratio = 5:4\n");
    EXPECT_FALSE(fs::exists(support / "quorel.ini.bad"));
    EXPECT_FALSE(fs::exists(support / "child-dump.txt"));
}

// Follows one support folder through a first start, a quiet second one, a start from a desktop
// session, and a broken settings file that is first reset and then left.
TEST_F(Start, FirstStartUnpacksMarksAndBecomesTheGameProcess)
{
    ::testing::internal::CaptureStderr();
    auto r = start({"alert 0", "choose " + (kFixtures / "mode1-cdzl.chd").string(), "progress run"});
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(dialogs(),
              (std::vector<std::string>{"alert\tWelcome to Quorel",
                                        "choose\tChoose your Velvet Circuit (USA) disc image (CHD, CUE, BIN or ISO)",
                                        "progress\tQuorel"}));
    EXPECT_TRUE(app::detail::discReady(support / "disc"));
    const auto [args, env] = dump();
    // The game process gets the resolved path of the executable, so the expected one is made
    // canonical too, in case the temporary folder lies behind a symbolic link.
    const fs::path exe = fs::canonical(contents / "MacOS" / "quorel");
    EXPECT_EQ(args, (std::vector<std::string>{exe.string(), (support / "disc" / "SLUS_907.31").string()}));
    // The environment must match row for row, order included, with no session folder because
    // logging is off by default.
    EXPECT_EQ(env, expectedEnvironment());
    EXPECT_FALSE(fs::exists(support / "sessions")); // logging is off
    EXPECT_TRUE(fs::is_directory(support / "mc"));

    // The second start shows no dialog.
    fs::remove(support / "child-dump.txt");
    // An empty script: the marker written by the first start is enough, and nothing has to be
    // asked.
    r = start({});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(dialogs().empty());
    EXPECT_EQ(dump().second, expectedEnvironment());

    // Started from a desktop session, the game process gets its display and sound, and nothing else.
    r = start({}, {}, {{"DISPLAY", ":7"}, {"SDL_AUDIODRIVER", "disk"}, {"SSH_AUTH_SOCK", "/run/agent"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> withSession = expectedEnvironment();
    // Offset 7 is the end of the base entries, so the two session variables come before
    // XDG_DATA_HOME. SSH_AUTH_SOCK was set as well and must not appear.
    withSession.insert(withSession.begin() + 7, {"DISPLAY=:7", "SDL_AUDIODRIVER=disk"});
    // The disk sound driver's file goes into the run's folder.
    withSession.insert(withSession.end() - 1, "SDL_DISKAUDIOFILE=" + (support / "sdlaudio.raw").string());
    EXPECT_EQ(dump().second, withSession);

    // A broken settings file: Reset keeps a .bad copy and the game starts; Quit ends with 1.
    quorel::testing::writeFile(support / "quorel.ini", std::string_view("[display]\nratio = 5:4\n"));
    r = start({"alert 0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readText(support / "quorel.ini.bad"), "[display]\nratio = 5:4\n");
    EXPECT_EQ(dialogs(), std::vector<std::string>{"alert\tThe settings file has a problem"});
    quorel::testing::writeFile(support / "quorel.ini", std::string_view("[display]\nratio = 5:4\n"));
    // Quit here gives status 1, because the settings stay broken. Quitting the welcome is an
    // ordinary end with status 0.
    r = start({"alert 1"});
    EXPECT_EQ(r.exitCode, 1);
}

// Two things make the launcher step aside: the child variable being present, whatever its value,
// and a first argument that begins with "--print-launch-". The same option in second place does
// not count.
TEST_F(Start, TheLauncherStepsAsideForTheGameProcessAndTheLaunchTool)
{
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        bool launcherRuns;
    };
    const Case cases[] = {
        {{}, {{"JXO_QUOREL_CHILD", ""}}, false}, // present, even empty
        {{}, {{"JXO_QUOREL_CHILD", "0"}}, false},
        {{"--print-launch-env"}, {}, false},
        {{"--print-launch-config", "x.ini"}, {}, false},
        {{"--print-launch-"}, {}, false},
        {{"--print-launch"}, {}, true}, // 14 characters: the launcher runs (and is told to quit)
        {{"x", "--print-launch-env"}, {}, true},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        for (const auto& [name, value] : c.env)
            label += name + "='" + value + "'";
        // Every run gets the answer Quit, so a launcher that does run ends at its welcome dialog
        // with status 0. The program that takes over also ends with 0, so only the dialogs and the
        // output tell the two apart.
        const auto r = start({"alert 1"}, c.args, c.env);
        EXPECT_EQ(r.exitCode, 0) << label << r.err;
        if (c.launcherRuns) {
            EXPECT_EQ(dialogs(), std::vector<std::string>{"alert\tWelcome to Quorel"}) << label;
            EXPECT_EQ(r.out.find("game process: out"), std::string::npos) << label;
        } else {
            EXPECT_TRUE(dialogs().empty()) << label;
            EXPECT_NE(r.out.find("game process: out"), std::string::npos) << label;
        }
        // No support folder is handed over in these runs, so the program prints its dump to
        // standard output and leaves no file.
        EXPECT_FALSE(fs::exists(support / "child-dump.txt")) << label;
    }
}

// Going back is always to the welcome: after a cancelled unpacking, after a refused image and
// after a closed chooser. Quitting there is status 0, not an error.
TEST_F(Start, CancelThenQuitLeavesNoMarker)
{
    const auto r = start({"alert 0", "choose " + (kFixtures / "disc.iso").string(), "progress cancel", "alert 1"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(dialogs(),
              (std::vector<std::string>{"alert\tWelcome to Quorel",
                                        "choose\tChoose your Velvet Circuit (USA) disc image (CHD, CUE, BIN or ISO)",
                                        "progress\tQuorel", "alert\tWelcome to Quorel"}));
    EXPECT_FALSE(fs::exists(support / "disc" / ".quorel-disc-verified"));
    EXPECT_FALSE(fs::exists(support / "child-dump.txt"));
    // The disc folder may or may not exist after a cancel, but if it does it must be empty: no
    // finished files and no partial ones.
    std::vector<std::string> left;
    if (fs::exists(support / "disc"))
        for (const auto& e : fs::directory_iterator(support / "disc"))
            left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty());

    // A wrong image, closing the chooser, then a good image.
    quorel::testing::writeFile(tmp / "not-a-disc.iso", std::string(40 * 2048, '\0'));
    // The answers in turn: welcome, a file of forty zeroed 2048-byte blocks, the refusal, welcome,
    // a chooser closed without a file, welcome, a good image, unpacking. That makes the eight
    // dialogs counted below, with the refusal at index 2.
    const auto again = start({"alert 0", "choose " + (tmp / "not-a-disc.iso").string(), "alert 0", "alert 0", "choose ",
                              "alert 0", "choose " + (kFixtures / "mode1.cue").string(), "progress run"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const auto log = dialogs();
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[2], "alert\tThis disc image can't be used");
    EXPECT_TRUE(app::detail::discReady(support / "disc"));
}

TEST_F(Start, ASecondStartWaitsWhileTheFirstSetsUpTheDisc)
{
    // Both start at once and the welcome dialog stays open for a while: only one of them sets up the
    // disc, the other shows nothing and starts the game from what the first unpacked.
    const std::vector<std::string> script = {"alert 0 after 1500", "choose " + (kFixtures / "disc.iso").string(),
                                             "progress run"};
    // The async policy forces a thread for each start; the default policy might run them one after
    // the other, and nothing would have to wait.
    auto first = std::async(std::launch::async, [&] { return start(script, {}, {}, "a-"); });
    auto second = std::async(std::launch::async, [&] { return start(script, {}, {}, "b-"); });
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const std::vector<std::string> setUp = {
        "alert\tWelcome to Quorel", "choose\tChoose your Velvet Circuit (USA) disc image (CHD, CUE, BIN or ISO)",
        "progress\tQuorel"};
    const auto logA = dialogs("a-");
    const auto logB = dialogs("b-");
    // Either start may win, so both orders pass, but one log must hold the entire set-up and the
    // other must be empty. Dialogs split between the two would fail.
    EXPECT_TRUE((logA == setUp && logB.empty()) || (logB == setUp && logA.empty()))
        << "a: " << logA.size() << " dialogs, b: " << logB.size() << "\n"
        << readText(tmp / "a-dialogs.log") << "\n"
        << readText(tmp / "b-dialogs.log");
    EXPECT_TRUE(app::detail::discReady(support / "disc"));
}

TEST_F(Start, LoggedRunsKeepTheirLogsAcrossASameSecondRestart)
{
    // Unpacked and marked by a first start, then logging on.
    ASSERT_EQ(start({"alert 0", "choose " + (kFixtures / "disc.iso").string(), "progress run"}).exitCode, 0);
    // Replaces the whole settings file; keys not named here are filled in from the application's
    // defaults when it is loaded.
    quorel::testing::writeFile(support / "quorel.ini", std::string_view("[game]\nlogging = true\n"));
    // The game process restarts itself once, as the in-game menu does (same process id).
    quorel::testing::writeFile(support / "restart-once", std::string_view(""));
    // One start makes two runs. Their folder names can agree in time and process id, and then the
    // second run needs a suffixed folder to keep the first run's logs.
    const auto r = start({});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<fs::path> sessions;
    for (const auto& e : fs::directory_iterator(support / "sessions"))
        sessions.push_back(e.path());
    ASSERT_EQ(sessions.size(), 2u);
    // Name order is run order here: a later time sorts after an earlier one, and the suffixed name
    // sorts after the plain name it extends. The last folder therefore belongs to the restarted
    // run.
    std::sort(sessions.begin(), sessions.end());
    for (const fs::path& s : sessions) {
        SCOPED_TRACE(s.filename().string());
        // Exactly one line, so neither run has written into the other's log.
        EXPECT_EQ(readText(s / "stdout.log"), "game process: out\n");
        EXPECT_NE(readText(s / "stderr.log").find("game process: err\n"), std::string::npos);
        EXPECT_TRUE(fs::is_directory(s / "mc-start"));
    }
    // The dump was written again by the restarted process, so it has to name the second session's
    // folder.
    EXPECT_EQ(dump().second, expectedEnvironment(sessions.back()));
}

// A game process that fails before its first frame is reported in a dialog with the line that says
// why, and the launcher ends with its status; one that fails later is not (its window was seen). A
// boot executable that is missing or not the game's (status 3) is a damaged disc folder: the dialog
// says so, and choosing the image again unpacks it anew and starts the game.
TEST_F(Start, AGameThatFailsBeforeItsFirstFrameIsReported)
{
    ASSERT_EQ(start({"alert 0", "choose " + (kFixtures / "disc.iso").string(), "progress run"}).exitCode, 0);
    // An ordinary line printed before the reason. The dialog has to pass over it and still find
    // the line that explains the failure.
    const std::string identity = "[jxo-product] JXO commit=abc source-clean=yes\n";
    struct Case {
        const char* name;
        std::string fails; // the game-fails file
        std::vector<std::string> script;
        int exitCode;
        // An empty list means that no dialog may appear. In the texts a line break is a backslash
        // and an n, as the dialog log keeps each dialog on one line.
        std::vector<std::string> shown; // title, then texts the dialog holds
    } cases[] = {
        {"card folder",
         "1\n" + identity + "[jxo-product] fatal: the memory-card folder /x (JXO_GATE3_MC_ROOT) is not a folder\n",
         {"alert 0"},
         1,
         {"The game could not start",
          "(exit status 1):\\n\\nfatal: the memory-card folder /x (JXO_GATE3_MC_ROOT) is not a folder",
          "set logging = true in the [game] section of " + (support / "quorel.ini").string()}},
        {"no error line", "1\nlast words\n", {"alert 0"}, 1, {"The game could not start", "\\n\\nlast words\\n\\n"}},
        {"after its first frame", "1 after-frame\n[jxo-product] fatal: lost the device\n", {}, 1, {}},
        {"damaged, quit",
         "3\n" + identity + "[jxo-product] this is not the game ELF this build was made from.\n  file: x\n",
         {"alert 1"},
         3,
         {"The game files are damaged",
          "The game files in " + (support / "disc").string()
              + " are damaged: this is not the game ELF this build was made from.",
          "Choose your disc image again"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The game process deletes this file when it reads it, so each case writes it anew and no
        // failure carries over into the next start.
        quorel::testing::writeFile(support / "game-fails", std::string_view(c.fails));
        const auto r = start(c.script);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        const std::vector<std::string> lines = dialogLines();
        if (c.shown.empty()) {
            EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines[0]);
            // Leaves out the check for the launcher's message on standard error, which belongs to
            // early failures only.
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind("alert\t" + c.shown[0] + "\t", 0), 0u) << lines[0];
        // Index 0 is the title, checked above at the start of the line; the others may stand
        // anywhere in the text.
        for (std::size_t i = 1; i < c.shown.size(); ++i)
            EXPECT_NE(lines[0].find(c.shown[i]), std::string::npos) << lines[0];
        EXPECT_NE(r.err.find("[quorel] the game process ended before its first frame"), std::string::npos) << r.err;
    }

    // Damaged, then the image chosen again: unpacked anew, and the game starts from it.
    quorel::testing::writeFile(support / "game-fails", std::string_view("3\n[jxo-product] cannot open the game ELF\n"));
    fs::remove(support / "child-dump.txt");
    // The failing process has used up game-fails, so the game started after the new unpacking ends
    // with status 0, and that becomes the launcher's status.
    const auto again = start({"alert 0", "choose " + (kFixtures / "mode1.cue").string(), "progress run"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(dialogs(),
              (std::vector<std::string>{"alert\tThe game files are damaged",
                                        "choose\tChoose your Velvet Circuit (USA) disc image (CHD, CUE, BIN or ISO)",
                                        "progress\tQuorel"}));
    EXPECT_TRUE(fs::exists(support / "child-dump.txt"));

    // With logging on, the dialog names the session's log, which holds the whole standard error.
    quorel::testing::writeFile(support / "quorel.ini", std::string_view("[game]\nlogging = true\n"));
    // The reason is the middle line. The dialog must show "fatal: two" without its tag, while the
    // log keeps all three lines.
    quorel::testing::writeFile(support / "game-fails", std::string_view("1\n[x] one\n[x] fatal: two\n[x] three\n"));
    const auto logged = start({"alert 0"});
    EXPECT_EQ(logged.exitCode, 1);
    std::vector<fs::path> sessions;
    for (const auto& e : fs::directory_iterator(support / "sessions"))
        sessions.push_back(e.path());
    // The earlier starts in this test ran with logging off and left no session folder, so the only
    // one is from this run.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(readText(sessions[0] / "stderr.log"), "game process: err\n[x] one\n[x] fatal: two\n[x] three\n");
    const std::vector<std::string> lines = dialogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\\n\\nfatal: two\\n\\nThe game's whole log: " + (sessions[0] / "stderr.log").string()),
              std::string::npos)
        << lines[0];
}

// A disc folder whose files no longer match its marker is named as damaged, not welcomed again.
TEST_F(Start, ADamagedDiscFolderIsNamedAsDamaged)
{
    ASSERT_EQ(start({"alert 0", "choose " + (kFixtures / "disc.iso").string(), "progress run"}).exitCode, 0);
    // An empty text means there is no damage to report.
    EXPECT_EQ(app::detail::discDamage(support / "disc"), "");
    fs::remove(support / "disc" / "SLUS_907.31");
    EXPECT_EQ(app::detail::discDamage(support / "disc"),
              "The game files in " + (support / "disc").string() + " are damaged: SLUS_907.31 is missing.");
    const auto r = start({"alert 1"});
    // The damage is noticed before any game process runs, so Quit gives 0 here. In the test above
    // the game had already failed, and its status 3 was kept.
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> lines = dialogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("alert\tThe game files are damaged\tThe game files in " + (support / "disc").string()
                                 + " are damaged: SLUS_907.31 is missing.\\n\\nChoose your disc image again",
                             0),
              0u)
        << lines[0];
    // The file is back but has 5 bytes where the marker recorded 300000, so the message names a
    // change of size and not a missing file.
    quorel::testing::writeFile(support / "disc" / "SLUS_907.31", std::string_view("short"));
    EXPECT_NE(app::detail::discDamage(support / "disc").find("SLUS_907.31 has changed (5 bytes, not 300000)"),
              std::string::npos);
    // Never unpacked: no damage to tell, the welcome is shown.
    EXPECT_EQ(app::detail::discDamage(tmp / "nowhere"), "");
}

// The first line that reads like a failure wins, whatever its case: "Runtime ERROR here" is taken
// before the later "fatal". If no line does, the last one that is not blank is used, so
// "one\ntwo\r\n" gives "two" without its carriage return. A tag in brackets is removed only when a
// space follows it.
TEST(FirstErrorLine, TakesTheFirstLineThatSaysWhy)
{
    struct Case {
        const char* log;
        const char* line;
    } cases[] = {
        {"", ""},
        {"\n  \n", ""},
        {"[a] starting\n[a] fatal: boom\n[b] error: later\n", "fatal: boom"},
        {"[jxo-product] cannot open the game ELF: /d/SLUS_907.31\n", "cannot open the game ELF: /d/SLUS_907.31"},
        {"one\ntwo\r\n", "two"},
        {"[gate3] no display: set DISPLAY\n", "no display: set DISPLAY"},
        {"[x]no space after the tag failed\n", "[x]no space after the tag failed"},
        {"Runtime ERROR here\nfatal\n", "Runtime ERROR here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::detail::firstErrorLine(c.log), c.line) << c.log;
}

} // namespace
