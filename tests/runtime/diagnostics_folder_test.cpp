// The per-user diagnostics folder for dumps under fixed names: where it is, and that neither a link
// nor a folder open to others can redirect a dump.
#include "platform/diagnostics_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using quorel::testing::readFile;
using quorel::testing::TempDirTest;
using quorel::testing::writeFile;

namespace {

// Checks where per-user dumps are written and what the writer refuses. SetUp points TMPDIR at the
// test's own temporary directory, so the expected folder, quorel- plus the user id, lies inside it
// and the real one is never touched. The tests then call diagnosticsFolder and
// writeDiagnosticsFile and inspect the result on disk. TearDown puts the caller's TMPDIR back.
class DiagnosticsFolder : public TempDirTest {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        folder = tmp / ("quorel-" + std::to_string(::getuid()));
    }
    void TearDown() override
    {
        // An optional tells a TMPDIR that was unset from one set to an empty string, so each is
        // restored as it was.
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    fs::path folder;

private:
    std::optional<std::string> m_old;
};

TEST_F(DiagnosticsFolder, WritesDumpsIntoAPrivateFolderOfTheUser)
{
    EXPECT_EQ(jxo::platform::diagnosticsFolder(), folder.string());
    struct stat st {};
    // Nothing in this test creates the folder, so stat succeeds only if the call above made it.
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string first = "first";
    ASSERT_TRUE(jxo::platform::writeDiagnosticsFile("dump.bin", first.data(), first.size()));
    const std::string second = "second dump";
    // The same name again: the 11 bytes of the second dump must replace the 5 of the first, not
    // follow them.
    ASSERT_TRUE(jxo::platform::writeDiagnosticsFile("dump.bin", second.data(), second.size()));
    const auto bytes = readFile(folder / "dump.bin");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), second);
    EXPECT_FALSE(fs::exists(folder / "dump.bin.partial"));
}

TEST_F(DiagnosticsFolder, LinksNeverRedirectADump)
{
    const fs::path elsewhere = tmp / "elsewhere";
    fs::create_directory(elsewhere);
    writeFile(elsewhere / "victim", std::string_view("keep"));

    // The folder itself is a link: refused.
    fs::create_directory_symlink(elsewhere, folder);
    std::string error;
    EXPECT_FALSE(jxo::platform::writeDiagnosticsFile("dump.bin", "x", 1, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(jxo::platform::diagnosticsFolder(), "");
    EXPECT_FALSE(fs::exists(elsewhere / "dump.bin"));
    // Removes the link itself, not its target, so the victim file survives for the second half.
    fs::remove(folder);

    // Links planted at the dump's names inside the folder are replaced, not followed.
    ASSERT_NE(jxo::platform::diagnosticsFolder(), "");
    // The folder has to be a real directory by now, which the diagnosticsFolder call above
    // ensures. Both the final name and the temporary one lead to the victim, so following either
    // would overwrite "keep".
    fs::create_symlink(elsewhere / "victim", folder / "dump.bin");
    fs::create_symlink(elsewhere / "victim", folder / "dump.bin.partial");
    EXPECT_TRUE(jxo::platform::writeDiagnosticsFile("dump.bin", "new", 3));
    EXPECT_FALSE(fs::is_symlink(folder / "dump.bin"));
    const auto victim = readFile(elsewhere / "victim");
    EXPECT_EQ(std::string(victim.begin(), victim.end()), "keep");
}

TEST_F(DiagnosticsFolder, RefusesAFolderOpenToOthersAndNamesWithSeparators)
{
    // The mode is set with a separate chmod because create_directory's result depends on the
    // process's umask.
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    EXPECT_FALSE(jxo::platform::writeDiagnosticsFile("dump.bin", "x", 1));
    ::chmod(folder.c_str(), 0700);
    EXPECT_FALSE(jxo::platform::writeDiagnosticsFile("../dump.bin", "x", 1));
    EXPECT_FALSE(jxo::platform::writeDiagnosticsFile("..", "x", 1));
    // A plain name in the same folder at 0700 succeeds, so the refusals above came from the mode
    // and the names.
    EXPECT_TRUE(jxo::platform::writeDiagnosticsFile("dump.bin", "x", 1));
}

} // namespace
