// The launch-configuration tool: argument vectors against its exact output and exit status.
#include "app/settings.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace s = quorel::settings;
using quorel::testing::TempDirTest;

namespace {

// Keeps the two streams apart, so a case can demand that a refusal writes its message to standard
// error and leaves standard output empty.
struct ToolResult {
    int status;
    std::string out;
    std::string err;
};

// Runs the tool inside the test process. The arguments come by value because the tool takes
// writable char pointers, and these must point at strings this function owns for the whole call.
// An empty defaults path stands for a program that hands in no defaults file.
ToolResult runTool(std::vector<std::string> args, const fs::path& defaults = {})
{
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not grow or be reordered after this
    // loop; a reallocation would leave argv dangling.
    for (std::string& a : args)
        argv.push_back(a.data());
    // As with main, argv ends in a null pointer that argc does not count: three arguments give
    // argc 3 and four pointers.
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = s::launchEnvMain(static_cast<int>(args.size()), argv.data(), defaults);
    // Both captures have to end on every run, since GoogleTest allows one open capture per stream
    // and aborts when a second is started.
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {status, out, err};
}

// The thirteen configuration lines, with the values that differ from an empty settings file.
std::string configLines(const std::string& runtime = "", const std::string& workload = "", const std::string& elf = "",
                        const std::string& scale = "4", const std::string& developer = "false")
{
    // The order and the final newline are part of the expected text. Keys without a parameter are
    // fixed here, so a case that changes one of them, such as headless or render_mode, has to
    // spell out all thirteen lines itself.
    return "runtime=" + runtime + "\nworkload=" + workload + "\nreplay=\nelf=" + elf
           + "\nheadless=false\nunpaced=false\ninline=false\nfrom=\nrender_mode=full\nscale=" + scale
           + "\ncar_lod=4\ndraw_distance=0\ndeveloper=" + developer + "\n";
}

// Sets or removes one variable for a scope and puts the old state back afterwards.
class EnvSet {
public:
    // The name is kept as a pointer and read again in the destructor, so it must outlive the
    // object; the callers here pass string literals.
    EnvSet(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied before set() runs, because setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        set(value);
    }
    // A variable that did not exist before is removed again, not left behind as an empty one.
    ~EnvSet() { set(m_old ? m_old->c_str() : nullptr); }
    // Null removes the variable and "" sets it to an empty value, two states the tool is expected
    // to tell apart. It may be called repeatedly: the value to restore stays the one found at
    // construction.
    void set(const char* value)
    {
        if (value)
            ::setenv(m_name, value, 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Matches a whole line. With a newline on both sides "TMPDIR=" is not found in "TMPDIR=/tmp", and
// the newline put before the text lets its first line match too. A last line without a newline
// does not count.
bool hasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Each test runs inside its own temporary folder, so arguments and expected messages can use bare
// names such as "empty.ini".
class LaunchTool : public TempDirTest {
protected:
    void SetUp() override
    {
        // A value of this variable on the test machine must not reach the tool. The optional lets
        // the override begin here, and it ends when the fixture is destroyed.
        m_deck.emplace("JXO_STEAM_DECK", nullptr);
        m_cwd = fs::current_path();
        fs::current_path(tmp.path());
        // Read back from the system instead of taken from tmp: if the temporary path leads through
        // a symbolic link, the two can differ, and the expected absolute paths are built from this
        // one.
        cwd = fs::current_path().string();
        quorel::testing::writeFile(tmp / "empty.ini", std::string_view(""));
        quorel::testing::writeFile(tmp / "paths.ini",
                                   std::string_view("; where things are\n[paths]\nworkload = w/bound.txt\n"
                                                    "runtime = rt/lib\n"));
        // Its first issue is on line 12.
        std::string bad = "# comment\n[display]\n";
        for (int i = 3; i <= 11; ++i)
            bad += "; filler\n";
        bad += "ratio = 5:9\n";
        quorel::testing::writeFile(tmp / "bad.ini", bad);
        quorel::testing::writeFile(tmp / "defaults.ini", std::string_view("[rendering]\nscale = 2\n"));
    }
    // The working folder belongs to the whole process, so without this later tests would start in
    // this test's folder.
    void TearDown() override { fs::current_path(m_cwd); }

    std::string cwd;

private:
    fs::path m_cwd;
    std::optional<EnvSet> m_deck;
};

// Each row is a full argument vector with its exact status and both outputs. Rows are independent,
// as every run reads the same unchanged files and passes its own options.
TEST_F(LaunchTool, GoldenTable)
{
    const std::string usage =
        "usage: --print-launch-env|--print-launch-config INI [--set SECTION.KEY=VALUE] [--root DIR] "
        "[--workload-bound FILE] [--memory-card DIR] [--session DIR] [--libraries DIR] [--replay] [--developer] "
        "[--menu-ini] [--defaults FILE]\n";
    const std::string cfg = "--print-launch-config";
    // The reasons come from the settings table itself, so rewording one there does not break these
    // rows; the file name, the line number and the layout around them stay fixed.
    const std::string ratioIssue = "bad.ini: line 12: " + s::messageFor(*s::find("display", "ratio")) + "\n";
    const std::string casMessage = s::messageFor(*s::find("rendering", "cas")) + "\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"q"}, 2, "", usage},
        {{"q", cfg}, 2, "", usage},
        {{"q", cfg, "empty.ini"}, 0, configLines(), ""},
        {{"q", "--print-launch-other", "empty.ini"}, 0, configLines(), ""},
        {{"q", cfg, "missing.ini"}, 0, configLines(), ""}, // a missing file is an empty one
        {{"q", cfg, "."}, 2, "", ".: cannot be read\n"},
        {{"q", cfg, "bad.ini"}, 2, "", ratioIssue},
        {{"q", cfg, "empty.ini", "--developer"}, 0, configLines("", "", "", "4", "true"), ""},
        // Tool options.
        {{"q", cfg, "empty.ini", "--bogus"}, 2, "", "unknown or incomplete option '--bogus'\n"},
        {{"q", cfg, "empty.ini", "--root"}, 2, "", "unknown or incomplete option '--root'\n"},
        {{"q", cfg, "empty.ini", "--defaults"}, 2, "", "unknown or incomplete option '--defaults'\n"},
        {{"q", cfg, "empty.ini", "--set"}, 2, "", "--set needs SECTION.KEY=VALUE\n"},
        {{"q", cfg, "empty.ini", "--set", "rendering=2"}, 2, "", "--set needs SECTION.KEY=VALUE\n"},
        {{"q", cfg, "empty.ini", "--set", "rendering.scale"}, 2, "", "--set needs SECTION.KEY=VALUE\n"},
        {{"q", cfg, "empty.ini", "--set", "a=b.c"}, 2, "", "unknown setting 'a=b.c'\n"},
        {{"q", cfg, "empty.ini", "--set", "rendering.scale=3", "--set", "rendering.scale=2"},
         0,
         configLines("", "", "", "2"),
         ""},
        {{"q", cfg, "empty.ini", "--set", "paths.elf=a/b=c.elf"}, 0, configLines("", "", cwd + "/a/b=c.elf"), ""},
        // Game flags.
        {{"q", cfg, "empty.ini", "--flags", "--scale"}, 2, "", "option --scale needs a value\n"},
        {{"q", cfg, "empty.ini", "--flags", "--bogus"},
         2,
         "",
         "unknown option '--bogus' (./run.sh --help lists the options)\n"},
        {{"q", cfg, "empty.ini", "--flags", "game.elf", "--widescreen", "other.elf"},
         2,
         "",
         "only one ELF path may be given (got 'game.elf' and 'other.elf')\n"},
        {{"q", cfg, "empty.ini", "--flags", "--unpaced", "--from", "1000"},
         2,
         "",
         "--from needs real-time pacing (it fast-forwards to that start, then paces); drop --unpaced.\n"},
        {{"q", cfg, "empty.ini", "--flags", "--cas", "--fxaa"}, 2, "", casMessage},
        {{"q", cfg, "empty.ini", "--set", "rendering.scale=2", "--flags", "--scale", "3", "--config", "x.ini", "-h",
          "--help", "sub/../g.elf"},
         0,
         configLines("", "", cwd + "/g.elf", "3"),
         ""},
        {{"q", cfg, "empty.ini", "--flags", "--headless", "--inline", "--from", "9", "--render-mode", "field"},
         0,
         "runtime=\nworkload=\nreplay=\nelf=\nheadless=true\nunpaced=false\ninline=true\nfrom=9\n"
         "render_mode=field\nscale=4\ncar_lod=4\ndraw_distance=0\ndeveloper=false\n",
         ""},
        // The root applies to stored relative paths only; runtime is printed as stored; command-line
        // paths are already absolute.
        {{"q", cfg, "paths.ini", "--root", "/base"}, 0, configLines("rt/lib", "/base/w/bound.txt"), ""},
        {{"q", cfg, "paths.ini", "--root", "/base", "--flags", "--workload", "mine.txt", "--runtime", "rel"},
         0,
         configLines("rel", cwd + "/mine.txt"),
         ""},
        {{"q", cfg, "paths.ini"}, 0, configLines("rt/lib", "w/bound.txt"), ""},
        // The defaults file, and an empty --defaults that turns it off.
        {{"q", cfg, "empty.ini", "--defaults", "defaults.ini"}, 0, configLines("", "", "", "2"), ""},
        {{"q", cfg, "empty.ini", "--defaults", "."}, 2, "", ".: cannot be read\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        // Quotes around each argument keep empty ones and ones with spaces visible in the trace of
        // a failed row.
        for (const std::string& a : c.args)
            line += "'" + a + "' ";
        SCOPED_TRACE(line);
        const ToolResult r = runTool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // The defaults handed in by the program, and the same turned off.
    EXPECT_EQ(runTool({"q", cfg, "empty.ini"}, tmp / "defaults.ini").out, configLines("", "", "", "2"));
    // An empty --defaults beats the file the program handed in: scale is 4 again, where that file
    // alone gives 2.
    EXPECT_EQ(runTool({"q", cfg, "empty.ini", "--defaults", ""}, tmp / "defaults.ini").out, configLines());
}

TEST_F(LaunchTool, EnvironmentMode)
{
    const std::string env = "--print-launch-env";
    // HOME and TMPDIR show up in the output, so both are pinned. TMPDIR starts out absent, which
    // has to give /tmp, and is set to an empty value further down.
    EnvSet home("HOME", "/home/tester");
    EnvSet tmpDir("TMPDIR", nullptr);

    ToolResult r = runTool({"q", env, "empty.ini", "--set", "display.ratio=4:3", "--flags", "--widescreen"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The flag's override comes after the --set one.
    EXPECT_TRUE(hasLine(r.out, "JXO_KV4_WIDESCREEN=16:9")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "HOME=/home/tester")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "TMPDIR=/tmp")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "JXO_GATE3_LIVE_PAD=1")) << r.out;
    // Only --menu-ini adds this row, so the first run must not contain the name at all; the second
    // run passes the option and expects the row.
    EXPECT_EQ(r.out.find("JXO_QUOREL_INI="), std::string::npos) << r.out;

    tmpDir.set("");
    r = runTool({"q", env, "empty.ini", "--set", "display.ratio=4:3", "--menu-ini", "--replay", "--memory-card",
                 "/cards", "--session", "/s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(hasLine(r.out, "JXO_KV4_WIDESCREEN=16:9")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "TMPDIR=")) << r.out; // set but empty stays empty
    EXPECT_TRUE(hasLine(r.out, "JXO_QUOREL_INI=empty.ini")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "JXO_GATE3_MC_ROOT=/cards")) << r.out;
    // Without live pad input nothing records or reads the pad.
    EXPECT_EQ(r.out.find("JXO_GATE3_RECORD_PAD="), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("JXO_GATE3_LIVE_PAD="), std::string::npos) << r.out;
    // --root means nothing here, and a refusal prints nothing on standard output.
    r = runTool({"q", env, "bad.ini", "--root", "/x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

// A script that stores the tool's output must not take a failed write for a good one.
TEST_F(LaunchTool, AFailedWriteOfTheOutputIsARefusal)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    for (const char* mode : {"--print-launch-env", "--print-launch-config"}) {
        // Text still waiting in the parent's buffers would be copied by fork and could be written
        // a second time by the child.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must leave through _exit on both paths. Returning would run the remaining
        // tests twice, and a normal exit would run handlers that belong to the parent.
        if (child == 0) {
            const int full = ::open("/dev/full", O_WRONLY);
            const int err = ::open((tmp / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // 99 is a status the tool is not expected to give, so a set-up that fails in the child
            // turns into a failed comparison and not into a false pass.
            if (full < 0 || err < 0 || ::dup2(full, 1) < 0 || ::dup2(err, 2) < 0)
                ::_exit(99);
            std::string args[] = {"q", mode, "empty.ini"};
            char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
            ::_exit(s::launchEnvMain(3, argv, {}));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // The output is small enough to sit in a stdio buffer, so the tool sees the failed write
        // only if it flushes before it returns; _exit does not flush for it.
        EXPECT_EQ(WEXITSTATUS(status), 2) << mode;
        std::ifstream in(tmp / "err");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "standard output: cannot be written\n") << mode;
    }
}

} // namespace
