// The game process as a whole: arguments, the boot executable check, the start-up block and the
// environment checks before the runtime starts, run as a subprocess of the built program.
#include "tests/support/build_paths.h"
#include "app/disc.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace quorel::testing;
using testing::HasSubstr;
using testing::Not;

namespace {

// The build generates this executable, and its hash is the one the program under test accepts, so
// the tests need no real game file.
std::filesystem::path demoBootElf() { return buildDir() / "demo" / "demo_boot.elf"; }

// Uses the hash class from app/disc.h and returns it in the text form the program prints, so
// results can be pasted straight into expected messages.
std::string sha256Of(const std::vector<std::uint8_t>& bytes)
{
    quorel::disc::detail::Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    return sha.finishHex();
}

// std::getline drops the newline, so a text that ends in one gives no empty last entry, and an
// empty text gives an empty list.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The length must match exactly and upper-case digits are refused. The callers pass 40, the length
// of a full git SHA-1 name.
bool isHex(const std::string& s, std::size_t n)
{
    return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The words of `line` after `prefix` as KEY=VALUE pairs (values without blanks).
std::map<std::string, std::string> fields(const std::string& line, const std::string& prefix)
{
    // A line without the prefix gives an empty map. The callers then look up a missing key, get an
    // empty string and fail their check with the line printed, so no separate guard is needed.
    std::map<std::string, std::string> out;
    if (line.rfind(prefix, 0) != 0)
        return out;
    std::istringstream in(line.substr(prefix.size()));
    for (std::string word; in >> word;) {
        // The split is at the first '=', so a value may contain more of them. A word without '='
        // is skipped, and a repeated key keeps its last value.
        const auto eq = word.find('=');
        if (eq != std::string::npos)
            out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return out;
}

// The line that starts with `prefix`, or empty.
std::string lineStartingWith(const std::string& text, const std::string& prefix)
{
    // The first match wins, so a prefix must be long enough to name one kind of line:
    // "[jxo-product] launch " with its trailing blank, for instance.
    for (const std::string& line : lines(text))
        if (line.rfind(prefix, 0) == 0)
            return line;
    return {};
}

// An entry in `env` with a value sets that variable for the child, and std::nullopt takes it away,
// which is how tests hide the display or the card root of the calling environment.
ProcessResult runQuorel(const std::vector<std::string>& args,
                        std::map<std::string, std::optional<std::string>> env = {})
{
    ProcessOptions options;
    options.env = std::move(env);
    return runProgram(quorelProgram().string(), args, options);
}

// A headless run of the demo executable with a memory-card root that the test makes.
class HeadlessRun : public TempDirTest {
protected:
    // Entries in `extra` are assigned after the defaults and so replace them, including with
    // std::nullopt. The cards folder is only named here, not created; a test that needs it, or
    // files in it, makes it.
    std::map<std::string, std::optional<std::string>> env(std::map<std::string, std::optional<std::string>> extra = {})
    {
        std::map<std::string, std::optional<std::string>> vars{{"JXO_GATE3_HEADLESS", "1"},
                                                               {"JXO_GATE3_MC_ROOT", (tmp / "cards").string()}};
        for (auto& [k, v] : extra)
            vars[k] = v;
        return vars;
    }
};

TEST(GameProcessCommandLine, NoArgumentPrintsUsageAndExits2)
{
    const std::string program = quorelProgram().string();
    const ProcessResult r = runProgram(program, {});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 2);
    // The whole of stderr is compared, so any start-up line printed before the argument check
    // would fail the test.
    EXPECT_EQ(r.err, "usage: " + program + " <user-owned-boot-elf>\n");
    EXPECT_EQ(r.out, "");
}

TEST(GameProcessCommandLine, UsageNamesTheProgramAsInvoked)
{
    // runProcess takes the complete argument vector, with the program's own name as its first
    // entry, while runProgram supplies that name itself. That lets this test start the program
    // under a name that differs from its path.
    const ProcessResult r = runProcess(quorelProgram().string(), {"some/other/name"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "usage: some/other/name <user-owned-boot-elf>\n");
}

TEST(GameProcessCommandLine, TwoArgumentsPrintUsageAndExit2)
{
    const std::string program = quorelProgram().string();
    // The first argument is a valid boot executable, so the refusal can come from the argument
    // count alone.
    const ProcessResult r = runProgram(program, {demoBootElf().string(), "extra"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "usage: " + program + " <user-owned-boot-elf>\n");
}

TEST(GameProcessCommandLine, LaunchToolArgumentRunsTheToolAndVerifiesNothing)
{
    // The rows cover a missing file argument, a setting name the tool does not know, and a
    // settings file that the test never creates. The last still succeeds and prints a
    // configuration.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"--print-launch-env"}, 2, "usage: --print-launch-env|--print-launch-config INI"},
        {{"--print-launch-config", "x.ini", "--set", "a.b=1"}, 2, "unknown setting 'a.b'\n"},
        {{"--print-launch-config", "missing-settings.ini"}, 0, ""},
    };
    for (const Case& c : cases) {
        const ProcessResult r = runQuorel(c.args);
        EXPECT_EQ(r.exitCode, c.status) << c.args[0] << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err));
        // The start-up lines carry this tag, so its absence shows that the tool ran instead of the
        // game start and that no executable was checked.
        EXPECT_THAT(r.err, Not(HasSubstr("[jxo-product]")));
        // The newline in front of render_mode ties the match to the start of a line. When the tool
        // fails it must leave stdout empty, so that a caller reading it never takes in half a
        // configuration.
        if (c.status == 0)
            EXPECT_THAT(r.out, HasSubstr("\nrender_mode="));
        else
            EXPECT_EQ(r.out, "");
    }
}

TEST_F(TempDirTest, MissingBootExecutableExits3)
{
    // The file has the expected name but does not exist, so the message has to give the full path
    // that was tried.
    const auto missing = tmp / "SLUS_907.31";
    const ProcessResult r = runQuorel({missing.string()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(lineStartingWith(r.err, "[jxo-product] cannot open"),
              "[jxo-product] cannot open the game ELF: " + missing.string());
    EXPECT_THAT(r.err, Not(HasSubstr("verified")));
}

TEST_F(TempDirTest, UnreadableBootExecutableExits3)
{
    // On Linux a folder can be opened for reading and fails at the first read. That reaches the
    // read error, a different message from the one for a file that cannot be opened, with the same
    // exit status 3.
    std::filesystem::create_directories(tmp / "folder.elf");
    const ProcessResult r = runQuorel({(tmp / "folder.elf").string()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_THAT(r.err,
                HasSubstr("[jxo-product] error while reading the game ELF: " + (tmp / "folder.elf").string() + "\n"));
}

TEST_F(TempDirTest, BootExecutableOneByteOffExits3WithTheFourLineReport)
{
    std::vector<std::uint8_t> bytes = readFile(demoBootElf());
    const std::string expected = sha256Of(bytes);
    // Flipping one bit in the middle keeps the size and, with the name chosen below, the file name
    // right, so the hash alone can tell the file apart.
    bytes[bytes.size() / 2] ^= 0x01;
    const auto path = tmp / "SLUS_907.31";
    writeFile(path, bytes);
    const ProcessResult r = runQuorel({path.string()});
    EXPECT_EQ(r.exitCode, 3);
    // The report is matched as one block, with line order and column spacing. The first hash is
    // that of the changed bytes and the second that of the untouched executable, which the program
    // carries as its expected value.
    const std::string report =
        "[jxo-product] this is not the game ELF this build was made from.\n"
        "  file:     "
        + path.string()
        + "\n"
          "  SHA-256:  "
        + sha256Of(bytes)
        + "\n"
          "  expected: "
        + expected
        + "  (SLUS_907.31, Velvet Circuit, USA, SLUS-90731)\n"
          "The recompiled game code only works with an unmodified SLUS_907.31 from your own copy of that disc.\n";
    EXPECT_THAT(r.err, HasSubstr(report));
    // The refusal has to come before any window or graphics set-up.
    EXPECT_THAT(r.err, Not(HasSubstr("SDL Metal host")));
}

TEST_F(TempDirTest, RelativeBootPathIsMadeAbsolute)
{
    ProcessOptions options;
    // The child starts inside the temporary folder, so "missing.elf" must come back in the message
    // as that folder's full path plus the name.
    options.workingDirectory = tmp.path().string();
    const ProcessResult r = runProgram(quorelProgram().string(), {"missing.elf"}, options);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_THAT(r.err, HasSubstr("cannot open the game ELF: " + (tmp / "missing.elf").string() + "\n"));
}

TEST(GameProcessStartup, GeneratedBootExecutableIsVerified)
{
    const ProcessResult r = runQuorel({demoBootElf().string()});
    // The exit status is left out here because what follows the check depends on whether the
    // calling environment has a display.
    EXPECT_THAT(r.err, HasSubstr("[jxo-product] game ELF verified sha256=" + sha256Of(readFile(demoBootElf())) + "\n"));
}

TEST(GameProcessStartup, IdentityBlockComesFirst)
{
    const ProcessResult r = runQuorel({demoBootElf().string()});
    const std::vector<std::string> l = lines(r.err);
    // The nine lines are indexed directly below, so a shorter output has to end the test at this
    // point.
    ASSERT_GE(l.size(), 9u);
    // `fields` returns a map that is read with operator[], which inserts missing keys; that is why
    // the variable is not const.
    auto jxo = fields(l[0], "[jxo-product] JXO ");
    EXPECT_TRUE(isHex(jxo["commit"], 40)) << l[0];
    EXPECT_TRUE(jxo["source-clean"] == "yes" || jxo["source-clean"] == "no") << l[0];
    // These words stand between the tag and the first KEY=VALUE pair, so they belong to the
    // prefix. The assertion on the next line stops the test if they change, before the three
    // hashes are looked up.
    const std::string ombrive = "[jxo-product] Ombrive identity=JXO d52-compatible Ombrive producer v2 ";
    ASSERT_EQ(l[1].rfind(ombrive, 0), 0u) << l[1];
    auto recompiler = fields(l[1], ombrive);
    EXPECT_TRUE(isHex(recompiler["commit"], 40)) << l[1];
    EXPECT_TRUE(isHex(recompiler["tree"], 40)) << l[1];
    EXPECT_TRUE(isHex(recompiler["upstream-base"], 40)) << l[1];
    auto wexlo = fields(l[2], "[jxo-product] WEXLO ");
    EXPECT_TRUE(isHex(wexlo["commit"], 40)) << l[2];
    EXPECT_EQ(l[3], "[jxo-product] bridge ABI=5");
    // This line tells what was asked for. The renderer that was really opened is reported later
    // under "actual renderer", which the bridge test checks.
    EXPECT_EQ(l[4], "[jxo-product] requested renderer=WEXLO hardware GS backend=Metal presentation=direct GPU");
    EXPECT_EQ(l[5], "[jxo-product] continuous CPU readback=disabled");
    EXPECT_EQ(l[6], "[jxo-product] diagnostic capture=available");
    EXPECT_EQ(l[7], "[jxo-product] F7/P3 linked=no");
    EXPECT_EQ(l[8].rfind("[jxo-product] launch ratio=", 0), 0u) << l[8];
}

// "source-clean" as the build finds it: a checkout without changes is clean; a changed or an added
// file, or sources outside git, are not; a value given to the build stands; and an unchanged value
// leaves the generated source as it was, so nothing is rebuilt.
TEST_F(TempDirTest, SourceCleanFollowsTheCheckout)
{
    // The generated file lies outside the checkout; inside it, it would count as an added file and
    // turn the answer to "no".
    const std::filesystem::path repo = tmp / "checkout";
    const std::filesystem::path out = tmp / "state.cpp";
    // The identity is passed with -c so that the commit works on a machine without git settings.
    // These options have to stand before the subcommand, so `args` is appended after them.
    const auto git = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"-C", repo.string(), "-c", "user.name=t", "-c", "user.email=t@t"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram("/usr/bin/git", argv).exitCode;
    };
    // Runs the build's own script through cmake -P and cuts the answer out of the generated
    // source. The -D definitions come before -P because cmake needs them set before it runs the
    // script.
    const auto state = [&](const std::filesystem::path& source, const std::string& forced = "") {
        const ProcessResult r =
            runProgram("/usr/bin/cmake", {"-DGIT=/usr/bin/git", "-DSOURCE=" + source.string(), "-DFORCED=" + forced,
                                          "-DOUT=" + out.string(), "-P", QUOREL_SOURCE_STATE_SCRIPT});
        // EXPECT is used because the ASSERT macros return void and do not compile inside a lambda
        // that returns a value.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::vector<std::uint8_t> bytes = readFile(out);
        const std::string text(bytes.begin(), bytes.end());
        const std::string key = "kSourceClean[] = \"";
        const auto at = text.find(key);
        // A "?" equals neither "yes" nor "no", so a generated file without the constant fails
        // whichever comparison the caller makes.
        if (at == std::string::npos)
            return std::string("?");
        const auto start = at + key.size();
        // Takes the text up to the closing quote: kSourceClean[] = "yes" gives yes.
        return text.substr(start, text.find('"', start) - start);
    };
    // The files are written before git runs because git -C needs the folder to exist already.
    writeFile(repo / "a.cpp", std::string_view("int a;\n"));
    writeFile(repo / ".gitignore", std::string_view("/build/\n"));
    ASSERT_EQ(git({"init", "-q"}), 0);
    ASSERT_EQ(git({"add", "."}), 0);
    ASSERT_EQ(git({"commit", "-qm", "one"}), 0);
    // This object file appears after the commit, but .gitignore covers /build/, so the checkout
    // must still count as clean.
    writeFile(repo / "build" / "obj.o", std::string_view("ignored"));

    EXPECT_EQ(state(repo), "yes");
    const auto written = std::filesystem::last_write_time(out);
    // Setting the time back an hour makes a rewrite visible even when both runs fall within one
    // tick of the file system's clock.
    std::filesystem::last_write_time(out, written - std::chrono::hours(1));
    EXPECT_EQ(state(repo), "yes");
    EXPECT_EQ(std::filesystem::last_write_time(out), written - std::chrono::hours(1)) << "rewritten unchanged";

    writeFile(repo / "a.cpp", std::string_view("int a = 1;\n"));
    EXPECT_EQ(state(repo), "no");
    // Restores the edited file so that the next "no" can come from the untracked file alone.
    ASSERT_EQ(git({"checkout", "-q", "a.cpp"}), 0);
    writeFile(repo / "new.cpp", std::string_view("int b;\n"));
    EXPECT_EQ(state(repo), "no");
    std::filesystem::remove(repo / "new.cpp");
    EXPECT_EQ(state(repo), "yes");
    // A forced value wins in both directions: "no" over a clean checkout here, and "yes" over a
    // folder that is not a checkout two lines below.
    EXPECT_EQ(state(repo, "no"), "no");
    EXPECT_EQ(state(tmp / "not-a-checkout"), "no");
    EXPECT_EQ(state(tmp / "not-a-checkout", "yes"), "yes");
}

TEST(GameProcessStartup, LaunchEchoDefaults)
{
    const ProcessResult r = runQuorel({demoBootElf().string()});
    // The complete line is compared, so it fixes the default of every setting shown as well as
    // their order. A new field in the echo has to be added here and in the next test.
    EXPECT_EQ(lineStartingWith(r.err, "[jxo-product] launch "),
              "[jxo-product] launch ratio=4:3 hud=stretch render=full scale=4 aa1=1 fxaa=0 cas=0 aniso=0 "
              "texture-filter=ps2 sprite-filter=even mipmap=1 analog=1 rumble=1 car-lod=1 draw-distance=0 "
              "fast-unpack=0 native-code=0 paced=0 inline=1 headless=0 fullscreen=0 present-pacing=1");
}

TEST(GameProcessStartup, LaunchEchoSetValues)
{
    // Apart from plain overrides, this list holds near-miss spellings. "false" leaves rumble on,
    // "00" leaves mipmap on, and "yes" and "true" leave native code and headless off.
    const ProcessResult r = runQuorel({demoBootElf().string()}, {{"JXO_KV4_WIDESCREEN", "16:9"},
                                                                 {"JXO_WEXLO_GS_HUD_SCALE", "1.5"},
                                                                 {"JXO_WEXLO_GS_HUD_MODE", "race"},
                                                                 {"JXO_GS_RENDER_MODE", "field"},
                                                                 {"JXO_WEXLO_GS_FULL_SCALE", "2x"},
                                                                 {"JXO_WEXLO_GS_FULL_HWAA1", "0"},
                                                                 {"JXO_WEXLO_GS_FXAA", "1"},
                                                                 {"JXO_WEXLO_GS_CAS", "40"},
                                                                 {"JXO_WEXLO_GS_ANISO", "16"},
                                                                 {"JXO_WEXLO_GS_TEXTURE_FILTER", "bilinear"},
                                                                 {"JXO_WEXLO_GS_SPRITE_FILTER", ""},
                                                                 {"JXO_WEXLO_GS_FULL_HWMIPMAP", "00"},
                                                                 {"JXO_PAD_ANALOG", "0"},
                                                                 {"JXO_PAD_RUMBLE", "false"},
                                                                 {"JXO_KV4_CAR_LOD", "3"},
                                                                 {"JXO_KV4_DRAW_DISTANCE", "7"},
                                                                 {"JXO_KV4_FAST_UNPACK", "1"},
                                                                 {"JXO_KV4_NATIVE_HOT", "yes"},
                                                                 {"JXO_GATE3_REALTIME", "0"},
                                                                 {"JXO_VU1GS_EXECUTION", "owner-async"},
                                                                 {"JXO_GATE3_HEADLESS", "true"},
                                                                 {"JXO_WINDOW_FULLSCREEN", "1"},
                                                                 {"JXO_WEXLO_GS_PRESENT_PACING", "0"}});
    // Some values are translated on the way: "2x" becomes scale=2 and "owner-async" becomes
    // inline=0. Setting JXO_GATE3_REALTIME to "0" gives paced=1, whereas the defaults test, which
    // does not set it, expects paced=0.
    EXPECT_EQ(lineStartingWith(r.err, "[jxo-product] launch "),
              "[jxo-product] launch ratio=16:9 hud=race render=field scale=2 aa1=0 fxaa=1 cas=40 aniso=16 "
              "texture-filter=bilinear sprite-filter=even mipmap=1 analog=0 rumble=1 car-lod=3 draw-distance=7 "
              "fast-unpack=1 native-code=0 paced=1 inline=0 headless=0 fullscreen=1 present-pacing=0");
}

TEST(GameProcessStartup, HudScaleWithoutRaceModeIsFixed)
{
    // The HUD has three outcomes across these tests: stretch with neither variable set, fixed with
    // a scale alone, and race when the mode asks for it.
    const ProcessResult r = runQuorel({demoBootElf().string()}, {{"JXO_WEXLO_GS_HUD_SCALE", "2"}});
    EXPECT_THAT(lineStartingWith(r.err, "[jxo-product] launch "), HasSubstr(" hud=fixed "));
}

TEST(GameProcessStartup, HeadlessTrueIsNotHeadless)
{
    // The offscreen SDL driver lets the window step succeed on a machine without a display, so the
    // window line proves that "true" was not taken as headless.
    const ProcessResult r =
        runQuorel({demoBootElf().string()}, {{"JXO_GATE3_HEADLESS", "true"}, {"SDL_VIDEODRIVER", "offscreen"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("[sdl] window "));
    EXPECT_THAT(r.err, Not(HasSubstr("[gate3] headless presentation")));
}

// A windowed run opens its SDL window (on the offscreen driver here) and goes past the window step.
TEST(GameProcessStartup, WindowedRunOpensItsWindow)
{
    const ProcessResult r = runQuorel({demoBootElf().string()}, {{"SDL_VIDEODRIVER", "offscreen"}});
    // Other tests end with status 1 at quite different points, so the status does not show how far
    // the run came; the messages below do.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("[sdl] window "));
    EXPECT_THAT(r.err, HasSubstr("[jxo-product] input/event owner=SDL "));
    EXPECT_THAT(r.err, Not(HasSubstr("[jxo-product] SDL Metal host initialization failed: ")));
}

// Without a display a windowed run stops at the window step with one line saying what to do, instead
// of running on in a window that no one sees.
TEST(GameProcessStartup, WindowedRunWithoutADisplayRefuses)
{
    // The video driver is removed along with both display variables, since a driver such as
    // offscreen would open a window without any display.
    const ProcessResult r =
        runQuorel({demoBootElf().string()},
                  {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("[jxo-product] SDL Metal host initialization failed: no display: set DISPLAY (or "
                                 "WAYLAND_DISPLAY), or JXO_GATE3_HEADLESS=1 for a run without a window\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("[sdl] window ")));
}

TEST_F(HeadlessRun, HeadlessPresentationIsDetached)
{
    const ProcessResult r = runQuorel({demoBootElf().string()}, env());
    EXPECT_THAT(r.err, HasSubstr("[gate3] headless presentation: detached NSView/CAMetalLayer, no window\n"));
    const std::string owner = lineStartingWith(r.err, "[jxo-product] input/event owner=SDL ");
    const std::string suffix = " (keyboard and GameController APIs)";
    // lineStartingWith returns an empty string when the line is missing. Stopping here keeps the
    // unsigned subtraction on the next line from wrapping around.
    ASSERT_GT(owner.size(), suffix.size()) << r.err;
    EXPECT_EQ(owner.substr(owner.size() - suffix.size()), suffix);
    // The version is what remains between the fixed prefix and the suffix. It must be digits and
    // exactly two dots, such as 1.2.3, so the test does not depend on a particular SDL release.
    const std::string version =
        owner.substr(std::string("[jxo-product] input/event owner=SDL ").size(),
                     owner.size() - suffix.size() - std::string("[jxo-product] input/event owner=SDL ").size());
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
    EXPECT_THAT(lineStartingWith(r.err, "[jxo-product] launch "), HasSubstr(" headless=1 "));
}

TEST_F(HeadlessRun, MissingMemoryCardRootIsFatal)
{
    // std::nullopt replaces the fixture's default, so the child runs with the variable absent, not
    // merely empty; the next test covers the empty value.
    const ProcessResult r = runQuorel({demoBootElf().string()}, env({{"JXO_GATE3_MC_ROOT", std::nullopt}}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("[jxo-product] fatal: Gate3 candidate requires JXO_GATE3_MC_ROOT\n"));
}

TEST_F(HeadlessRun, EmptyMemoryCardRootIsFatal)
{
    const ProcessResult r = runQuorel({demoBootElf().string()}, env({{"JXO_GATE3_MC_ROOT", ""}}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("[jxo-product] fatal: Gate3 candidate requires JXO_GATE3_MC_ROOT\n"));
}

TEST_F(HeadlessRun, NonEmptyMemoryCardRootNeedsPersistentStorage)
{
    // One file two levels down is enough to make the root count as not empty.
    writeFile(tmp / "cards" / "mc0" / "entries.txt", "x");
    const ProcessResult r = runQuorel({demoBootElf().string()}, env());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err,
                HasSubstr("[jxo-product] fatal: Gate3 fresh_zeroed storage requires an empty JXO_GATE3_MC_ROOT\n"));
    // The specific message must stand alone, without a general initialisation failure beside it.
    EXPECT_THAT(r.err, Not(HasSubstr("Failed to initialize")));
}

TEST_F(HeadlessRun, PersistentStorageAcceptsANonEmptyRoot)
{
    writeFile(tmp / "cards" / "mc0" / "entries.txt", "x");
    // The same card contents as in the test before, so the persistent switch is the one difference
    // that lets the run get further.
    const ProcessResult r = runQuorel({demoBootElf().string()}, env({{"JXO_GATE3_MC_PERSISTENT", "1"}}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, Not(HasSubstr("fresh_zeroed")));
    // Past the card check the run goes on to the bound workload, which these runs do not name.
    EXPECT_THAT(r.err, HasSubstr("[jxo-product] fatal: Gate3 candidate requires JXO_GATE3_BOUND_WORKLOAD\n"));
}

TEST_F(HeadlessRun, PersistentMustBeExactlyOne)
{
    writeFile(tmp / "cards" / "mc0" / "entries.txt", "x");
    // "true" has to give the same refusal as leaving the variable out; only "1" turns persistence
    // on in these tests.
    const ProcessResult r = runQuorel({demoBootElf().string()}, env({{"JXO_GATE3_MC_PERSISTENT", "true"}}));
    EXPECT_THAT(r.err, HasSubstr("fresh_zeroed storage requires an empty JXO_GATE3_MC_ROOT"));
}

TEST_F(HeadlessRun, EmptyExistingMemoryCardRootIsAccepted)
{
    // The folder exists but is empty. The bridge test below never creates it and reaches the same
    // workload message, so both states pass the card check.
    std::filesystem::create_directories(tmp / "cards");
    const ProcessResult r = runQuorel({demoBootElf().string()}, env());
    EXPECT_THAT(r.err, Not(HasSubstr("fresh_zeroed")));
    EXPECT_THAT(r.err, HasSubstr("[jxo-product] fatal: Gate3 candidate requires JXO_GATE3_BOUND_WORKLOAD\n"));
}

// The driver binds the packaged bridge and opens it headless on the Metal stand-in; the run then
// stops at the bound workload, which these runs do not name.
TEST_F(HeadlessRun, RuntimeInitializationBindsTheBridge)
{
    const ProcessResult r = runQuorel({demoBootElf().string()}, env());
    EXPECT_EQ(r.exitCode, 1);
    // The bridge reports the renderer it created and the program then states the one in use; the
    // fatal line that follows shows that start-up went on after both.
    EXPECT_THAT(r.err, HasSubstr("[wexlo-gs-bridge] instantiated renderer=Metal hardware=yes backend=Metal\n"));
    EXPECT_THAT(r.err,
                HasSubstr("[jxo-product] actual renderer=WEXLO hardware GS backend=Metal presentation=direct GPU\n"));
    EXPECT_THAT(r.err, HasSubstr("[jxo-product] fatal: Gate3 candidate requires JXO_GATE3_BOUND_WORKLOAD\n"));
}

TEST_F(HeadlessRun, MissingPlatformSymbolsAreReported)
{
    // The options are built by hand because runQuorel always starts the normal program, while this
    // test needs the variant built without the platform exports.
    ProcessOptions options;
    options.env = env();
    const ProcessResult r = runProgram((buildDir() / "tests-bin" / "quorel_without_platform_exports").string(),
                                       {demoBootElf().string()}, options);
    EXPECT_EQ(r.exitCode, 1);
    // The "headless:" part of the message shows that the failure comes from the windowless path
    // chosen by the fixture's environment, not from a missing display.
    EXPECT_THAT(r.err, HasSubstr("[jxo-product] SDL Metal host initialization failed: headless: "
                                 "Objective-C/AppKit/QuartzCore/CoreFoundation symbols unavailable\n"));
}

} // namespace
