// The build scripts' choice of how many jobs to run: from "-j N" among the arguments, else from
// QUOREL_JOBS, else one per core, with every other argument passed on in its order; the style check;
// and the folders every test program runs in.
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(BuildScripts, JobsComeFromTheArgumentsOrQuorelJobs)
{
    const std::string cores = [] {
        const auto r = quorel::testing::runProgram("/usr/bin/nproc", {});
        return r.out.substr(0, r.out.find('\n'));
    }();
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> env;
        int status;
        std::string out; // the jobs, then each passed-on argument in brackets
    } cases[] = {
        {{}, std::nullopt, 0, cores},
        {{}, "3", 0, "3"},
        {{"-j", "2", "-DQUOREL_SANITIZE=thread"}, "3", 0, "2 [-DQUOREL_SANITIZE=thread]"},
        {{"-DA=1", "-j4", "-DB=a b"}, std::nullopt, 0, "4 [-DA=1] [-DB=a b]"},
        {{"--jobs", "5", "-G", "Ninja"}, std::nullopt, 0, "5 [-G] [Ninja]"},
        {{"--jobs=6"}, std::nullopt, 0, "6"},
        {{"-j", "0"}, std::nullopt, 2, ""},
        {{"-j", "many"}, std::nullopt, 2, ""},
        {{"-j"}, std::nullopt, 2, ""},
        {{}, "-1", 2, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{
            "-c",
            "source \"$0\"; quorel_jobs \"$@\"; printf '%s' \"$quorel_jobs\"; "
            "for a in \"${quorel_rest[@]+\"${quorel_rest[@]}\"}\"; do printf ' [%s]' \"$a\"; done",
            std::string(QUOREL_SOURCE_DIR) + "/scripts/jobs.sh"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        quorel::testing::ProcessOptions options;
        options.env["QUOREL_JOBS"] = c.env;
        const auto r = quorel::testing::runProgram("/bin/bash", argv, options);
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        EXPECT_EQ(r.exitCode, c.status) << label << r.err;
        if (c.status == 0)
            EXPECT_EQ(r.out, c.out) << label;
        else
            EXPECT_NE(r.err.find("jobs"), std::string::npos) << label << r.err;
    }
}

// The style check takes each file's style from the .clang-format above it (a library folder's link
// to wexlo's included), names every file that differs and changes nothing; the formatter then makes
// the same tree pass.
TEST(BuildScripts, TheStyleCheckNamesEachFileThatDiffersFromItsSide)
{
    namespace fs = std::filesystem;
    const fs::path source = QUOREL_SOURCE_DIR;
    const fs::path tree = fs::path(std::getenv("TMPDIR")) / "style-tree";
    fs::remove_all(tree);
    for (const char* folder : {"runtime", "wexlo", "common"})
        fs::create_directories(tree / folder);
    fs::copy_file(source / ".clang-format", tree / ".clang-format");
    fs::copy_file(source / "wexlo/.clang-format", tree / "wexlo/.clang-format");
    fs::create_symlink("../wexlo/.clang-format", tree / "common/.clang-format");
    const auto write = [&](const char* name, const std::string& text) { std::ofstream(tree / name) << text; };
    // The same function in each side's style, then each in the other side's.
    const std::string game = "int f(int a)\n{\n    if (a)\n        return a + 1;\n    return a;\n}\n";
    const std::string library = "int f(int a)\n{\n\tif (a)\n\t\treturn a + 1;\n\treturn a;\n}\n";
    write("runtime/good.cpp", game);
    write("runtime/tabs.cpp", library);
    write("wexlo/good.cpp", library);
    write("common/spaces.h", game);

    const std::string script = (source / "scripts/format").string();
    const auto check = [&] {
        return quorel::testing::runProgram("/bin/bash", {script, "--check", "--root", tree.string()});
    };
    const auto before = check();
    EXPECT_EQ(before.exitCode, 1) << before.err;
    for (const char* name : {"runtime/tabs.cpp", "common/spaces.h"})
        EXPECT_NE(before.err.find("format: " + std::string(name) + " differs"), std::string::npos) << name << "\n"
                                                                                                   << before.err;
    for (const char* name : {"runtime/good.cpp", "wexlo/good.cpp"})
        EXPECT_EQ(before.err.find(name), std::string::npos) << name << "\n" << before.err;
    std::ifstream unchanged(tree / "runtime/tabs.cpp");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(unchanged), {}), library);

    const auto applied = quorel::testing::runProgram("/bin/bash", {script, "--root", tree.string()});
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    const auto after = check();
    EXPECT_EQ(after.exitCode, 0) << after.err;
    std::ifstream reformatted(tree / "common/spaces.h");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reformatted), {}), library);
}

// A test program's home, XDG and temporary folders are fresh ones of its own, side by side in one
// folder that no other program shares.
TEST(TestFolders, HomeXdgAndTmpdirAreTheProgramsOwn)
{
    const char* root = std::getenv("QUOREL_TEST_FOLDERS");
    ASSERT_NE(root, nullptr);
    EXPECT_NE(std::string(root).find("/quorel-test-home-"), std::string::npos) << root;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(std::filesystem::path(value).parent_path(), std::filesystem::path(root)) << name;
        EXPECT_TRUE(std::filesystem::is_directory(value)) << name;
    }
    EXPECT_EQ(std::filesystem::status(std::getenv("XDG_RUNTIME_DIR")).permissions(), std::filesystem::perms::owner_all);
}

} // namespace
