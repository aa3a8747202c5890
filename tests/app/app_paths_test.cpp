// The launch queries of the game process, restart and reveal.
#include "app/app_paths.h"

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
namespace app = quorel::app;
using quorel::testing::TempDirTest;

namespace {

const std::string kProbe = QUOREL_APP_PATHS_PROBE;

// Sets or removes one variable for a scope and puts the old state back afterwards.
class EnvSet {
public:
    EnvSet(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvSet()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(AppPaths, FoldersFromTheEnvironment)
{
    struct Case {
        std::optional<std::string> child, ini, mc, pad;
        bool inApp;
        const char *iniPath, *saves, *logs;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, "", "", ""},
        {"", "", "", "", true, "", "", ""},
        {"1", "/s/quorel.ini", "/s/mc", "/s/logs/2026/pad.jsonl", true, "/s/quorel.ini", "/s/mc", "/s/logs/2026"},
        {"0", "rel.ini", "mc", "pad.jsonl", true, "rel.ini", "mc", ""}, // no folder part: no logs folder
        {std::nullopt, std::nullopt, std::nullopt, "/pad.jsonl", false, "", "", "/"},
    };
    for (const Case& c : cases) {
        EnvSet child("JXO_QUOREL_CHILD", c.child), ini("JXO_QUOREL_INI", c.ini), mc("JXO_GATE3_MC_ROOT", c.mc),
            pad("JXO_GATE3_RECORD_PAD", c.pad);
        SCOPED_TRACE(c.pad.value_or("(unset)"));
        EXPECT_EQ(app::inApp(), c.inApp);
        EXPECT_EQ(app::canRestart(), c.inApp);
        EXPECT_EQ(app::iniPath(), fs::path(c.iniPath));
        EXPECT_EQ(app::savesFolder(), fs::path(c.saves));
        EXPECT_EQ(app::logsFolder(), fs::path(c.logs));
    }
}

TEST(AppPaths, RestartOutsideALaunchReturnsAtOnce)
{
    EnvSet child("JXO_QUOREL_CHILD", std::nullopt);
    app::restart();
    EXPECT_FALSE(app::canRestart());
    // The same from a program of its own, so that a wrongly working restart cannot replace the tests.
    quorel::testing::ProcessOptions options;
    options.env = {{"JXO_QUOREL_CHILD", std::nullopt}};
    const auto r = quorel::testing::runProgram(kProbe, {"restart"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "returned\n");
}

TEST(AppPaths, RestartDropsOnlyTheChildMarker)
{
    quorel::testing::ProcessOptions options;
    options.clearEnvironment = true;
    options.env = {{"JXO_QUOREL_CHILD", "1"}, {"JXO_QUOREL_CHILDREN", "kept"}, {"A", "x=y"}};
    const auto r = quorel::testing::runProgram(kProbe, {"--some", "argument"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The new process has only its own name as argument and every variable but the marker.
    EXPECT_NE(r.out.find("argc 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("env JXO_QUOREL_CHILDREN=kept\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("env A=x=y\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("env JXO_QUOREL_CHILD="), std::string::npos) << r.out;
}

class DefaultIni : public TempDirTest {
protected:
    std::string run(const fs::path& folder)
    {
        fs::create_directories(folder);
        const fs::path copy = folder / "quorel";
        fs::copy_file(kProbe, copy, fs::copy_options::overwrite_existing);
        const auto r = quorel::testing::runProgram(copy.string(), {"default-ini"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
};

TEST_F(DefaultIni, FoundOnlyAsARegularFileInsideABundle)
{
    const fs::path contents = tmp / "Q.app" / "Contents";
    const fs::path resources = contents / "Resources";
    const fs::path expected = fs::canonical(tmp.path()) / "Q.app/Contents/Resources/quorel-default.ini";

    // Outside a bundle: empty even with the file beside the program.
    quorel::testing::writeFile(tmp / "plain" / "Resources" / "quorel-default.ini", std::string_view("[a]\n"));
    EXPECT_EQ(run(tmp / "plain"), "\n");
    // A bundle without the file, and with a folder of that name.
    EXPECT_EQ(run(contents / "MacOS"), "\n");
    fs::create_directories(resources / "quorel-default.ini");
    EXPECT_EQ(run(contents / "MacOS"), "\n");
    // A link to a regular file counts; the file itself does.
    fs::remove(resources / "quorel-default.ini");
    quorel::testing::writeFile(tmp / "elsewhere.ini", std::string_view("[a]\n"));
    fs::create_symlink(tmp / "elsewhere.ini", resources / "quorel-default.ini");
    EXPECT_EQ(run(contents / "MacOS"), expected.string() + "\n");
    fs::remove(resources / "quorel-default.ini");
    quorel::testing::writeFile(resources / "quorel-default.ini", std::string_view("[a]\n"));
    EXPECT_EQ(run(contents / "MacOS"), expected.string() + "\n");
    // A dangling link does not.
    fs::remove(resources / "quorel-default.ini");
    fs::create_symlink(tmp / "missing.ini", resources / "quorel-default.ini");
    EXPECT_EQ(run(contents / "MacOS"), "\n");
}

// reveal starts "xdg-open" from PATH: a stand-in there records its arguments.
class Reveal : public TempDirTest {
protected:
    void SetUp() override
    {
        const fs::path script = tmp / "bin" / "xdg-open";
        quorel::testing::writeFile(script, "#!/bin/sh\nprintf '%s|%s' \"${JXO_QUOREL_CHILD-unset}\" "
                                           "\"${JXO_QUOREL_CHILDREN-unset}\" > '"
                                               + (tmp / "env").string() + "'\nprintf '%s|' \"$#\" \"$@\" >> '"
                                               + (tmp / "calls").string() + ".part'\nmv '" + (tmp / "calls").string()
                                               + ".part' '" + (tmp / "calls").string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        m_path.emplace("PATH", (tmp / "bin").string() + ":/usr/bin:/bin");
    }
    // What the stand-in recorded, once it has run (within a bound), or empty.
    std::string calls(std::chrono::milliseconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(tmp / "calls")) {
                std::ifstream in(tmp / "calls");
                return std::string(std::istreambuf_iterator<char>(in), {});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

private:
    std::optional<EnvSet> m_path;
};

TEST_F(Reveal, EmptyPathStartsNothing)
{
    app::reveal({});
    EXPECT_EQ(calls(std::chrono::milliseconds(500)), "");
}

TEST_F(Reveal, OpensTheContainingFolderAsAnAbsolutePath)
{
    const fs::path cwd = fs::current_path();
    fs::create_directories(tmp / "-saves");
    fs::current_path(tmp.path());
    app::reveal("-saves/mc/");
    fs::current_path(cwd);
    EXPECT_EQ(calls(std::chrono::seconds(20)), "1|" + (fs::canonical(tmp.path()) / "-saves").string() + "|");
}

// A program started from the file manager must not pass for the game process and skip the launcher.
TEST_F(Reveal, TheFileManagerGetsNoChildMarker)
{
    EnvSet child("JXO_QUOREL_CHILD", "1");
    EnvSet children("JXO_QUOREL_CHILDREN", "2");
    app::reveal("/some/where");
    ASSERT_EQ(calls(std::chrono::seconds(20)), "1|/some|");
    std::ifstream in(tmp / "env");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "unset|2");
}

TEST_F(Reveal, AMissingProgramIsSilent)
{
    EnvSet path("PATH", (tmp / "empty").string());
    app::reveal("/some/where");
    EXPECT_EQ(calls(std::chrono::milliseconds(200)), "");
}

} // namespace
