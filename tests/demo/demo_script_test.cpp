// scripts/demo as a user runs it, on what the build made: the run ends with its temporal cut, the
// frames land in the folder named, and the script touches no file there that is not one of its frames.
#include "tests/support/build_paths.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "common/Fnv1a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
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
    EXPECT_NE(run.err.find("demo: drawn by the hardware renderer (Metal) on the Metal device ("), std::string::npos)
        << run.err;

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

    // The run's folder goes with the script, and nothing else is left in the temporary folder; with
    // --keep the folder and its log stay, and the script says where.
    const auto leftInTmp = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp.path()))
            if (e.path() != out && e.path() != tmp / "home" && e.path() != tmp / "data")
                names.push_back(e.path().filename().string());
        return names;
    };
    EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
    const auto kept = quorel::testing::runProgram(
        "/bin/bash", {QUOREL_DEMO_SCRIPT, "--fields", "2", "--every", "2", "--out", out.string(), "--keep"}, options);
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    const std::vector<std::string> left = leftInTmp();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("quorel-demo.", 0), 0u) << left[0];
    EXPECT_TRUE(fs::is_regular_file(tmp / left[0] / "stderr.txt"));
    EXPECT_NE(kept.err.find("the whole log is " + (tmp / left[0] / "stderr.txt").string()), std::string::npos)
        << kept.err;
}

// Every file and folder below `root`, by its path from there.
std::vector<std::string> tree(const fs::path& root)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

// As a new user runs it, with a home and a temporary folder of their own and no XDG folder named:
// the run leaves both as they were, the library's data folder and the drivers' caches included.
TEST_F(DemoScript, LeavesTheHomeAndTemporaryFoldersAsTheyWere)
{
    const fs::path home = tmp / "home", temporary = tmp / "temporary", out = tmp / "frames";
    quorel::testing::writeFile(home / ".profile", std::string_view("# mine\n"));
    fs::create_directories(temporary);
    const std::vector<std::string> homeBefore = tree(home);
    quorel::testing::ProcessOptions options;
    options.clearEnvironment = true;
    options.env = {{"QUOREL_BUILD_DIR", quorel::testing::buildDir().string()},
                   {"QUOREL_DEMO_NO_BUILD", "1"},
                   {"PATH", "/usr/bin:/bin"},
                   {"HOME", home.string()},
                   {"TMPDIR", temporary.string()}};
    options.timeout = std::chrono::seconds(120);
    const auto run = quorel::testing::runProgram(
        "/bin/bash", {QUOREL_DEMO_SCRIPT, "--fields", "4", "--every", "2", "--out", out.string()}, options);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(out / "t4-f4-p4.png"));
    EXPECT_EQ(tree(home), homeBefore);
    EXPECT_EQ(tree(temporary), std::vector<std::string>{});
}

// --renderer chooses the renderer the product draws with, the hardware one by default; each names
// itself and the device in the script's log, and two runs of one renderer write the same frames.
TEST_F(DemoScript, TheRendererOptionChoosesTheRendererAndRunsRepeatTheirFrames)
{
    quorel::testing::ProcessOptions options;
    options.env = {{"QUOREL_BUILD_DIR", quorel::testing::buildDir().string()},
                   {"QUOREL_DEMO_NO_BUILD", "1"},
                   {"HOME", (tmp / "home").string()},
                   {"XDG_DATA_HOME", (tmp / "data").string()},
                   {"TMPDIR", tmp.path().string()}};
    options.timeout = std::chrono::seconds(120);
    const auto runDemo = [&](const std::vector<std::string>& renderer, const fs::path& out) {
        std::vector<std::string> args = {QUOREL_DEMO_SCRIPT, "--fields", "6", "--every", "3", "--out", out.string()};
        args.insert(args.end(), renderer.begin(), renderer.end());
        return quorel::testing::runProgram("/bin/bash", args, options);
    };
    struct Case {
        std::vector<std::string> option;
        const char* line;
    };
    const Case cases[] = {
        {{}, "demo: drawn by the hardware renderer (Metal) on the Metal device ("},
        {{"--renderer", "hw"}, "demo: drawn by the hardware renderer (Metal) on the Metal device ("},
        {{"--renderer", "sw"}, "demo: drawn by the software renderer (Software) on the Metal device ("},
    };
    std::map<std::string, std::vector<std::uint8_t>> firstFrames;
    for (const Case& c : cases) {
        const std::string name = c.option.empty() ? "default" : c.option[1];
        SCOPED_TRACE(name);
        const fs::path out = tmp / name;
        const auto run = runDemo(c.option, out);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("demo: 2 frames"), std::string::npos) << run.err;
        firstFrames[name] = quorel::testing::readFile(out / "t6-f6-p6.png");
        EXPECT_FALSE(firstFrames[name].empty());
    }
    EXPECT_EQ(firstFrames["default"], firstFrames["hw"]) << "two runs of the hardware renderer wrote different frames";

    const auto unknown = runDemo({"--renderer", "gl"}, tmp / "gl");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("usage: scripts/demo [--renderer hw|sw]"), std::string::npos) << unknown.err;
}

// The FNV-1a hash of a byte range, as the sound driver hashes the frames it hands out.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes, std::size_t from)
{
    return from < bytes.size() ? Fnv1a::Hash64(bytes.data() + from, bytes.size() - from) : Fnv1a::kOffset64;
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::size_t nonZeroFloats(const std::vector<std::uint8_t>& b, std::size_t from)
{
    std::size_t n = 0;
    for (std::size_t k = from; k + 4 <= b.size(); k += 4) {
        float v;
        std::memcpy(&v, b.data() + k, 4);
        n += v != 0.0f;
    }
    return n;
}

// The demo's sound scene keys a looping voice on: played through SDL's disk driver the output file
// carries sound; captured as WAV the file is valid, its frames hash to what the driver handed out, and
// the capture is the same whether the driver runs on its own thread or inline.
TEST_F(DemoScript, PlaysItsSoundScene)
{
    const auto runDemo = [&](const std::map<std::string, std::string>& env) {
        quorel::testing::ProcessOptions options;
        options.env = {{"QUOREL_BUILD_DIR", quorel::testing::buildDir().string()},
                       {"QUOREL_DEMO_NO_BUILD", "1"},
                       {"HOME", (tmp / "home").string()},
                       {"XDG_DATA_HOME", (tmp / "data").string()},
                       {"TMPDIR", tmp.path().string()}};
        for (const auto& [name, value] : env)
            options.env[name] = value;
        options.timeout = std::chrono::seconds(120);
        return quorel::testing::runProgram(
            "/bin/bash", {QUOREL_DEMO_SCRIPT, "--fields", "30", "--every", "30", "--out", (tmp / "frames").string()},
            options);
    };

    const fs::path disk = tmp / "disk.raw";
    const auto played = runDemo({{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", disk.string()}});
    ASSERT_FALSE(played.timedOut);
    ASSERT_EQ(played.exitCode, 0) << played.err;
    EXPECT_NE(played.err.find("[gate8-audio] stats mixed="), std::string::npos) << played.err;
    const std::vector<std::uint8_t> raw = quorel::testing::readFile(disk);
    EXPECT_GT(nonZeroFloats(raw, 0), 1000u) << raw.size() << " bytes on the disk device";

    std::vector<std::vector<std::uint8_t>> captures;
    for (const char* inlineDriver : {"0", "1"}) {
        const fs::path wav = tmp / (std::string("capture-") + inlineDriver + ".wav");
        const auto run = runDemo({{"SDL_AUDIODRIVER", "dummy"},
                                  {"JXO_GATE8_AUDIO_WAV", wav.string()},
                                  {"JXO_GATE8_AUDIO_INLINE", inlineDriver}});
        ASSERT_FALSE(run.timedOut);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::size_t at = run.err.find("[gate8-audio] output frames=");
        ASSERT_NE(at, std::string::npos) << run.err;
        unsigned long long frames = 0, hash = 0;
        ASSERT_EQ(std::sscanf(run.err.c_str() + at, "[gate8-audio] output frames=%llu hash=%llx", &frames, &hash), 2);
        EXPECT_NE(run.err.find("[gate8-audio] wav frames=" + std::to_string(frames) + "\n"), std::string::npos)
            << run.err;

        const std::vector<std::uint8_t> b = quorel::testing::readFile(wav);
        ASSERT_GE(b.size(), 44u);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        EXPECT_EQ(le32(b, 4), b.size() - 8);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le32(b, 16), 16u);
        EXPECT_EQ(le32(b, 20), 3u | 2u << 16); // IEEE float, 2 channels
        EXPECT_EQ(le32(b, 24), 48000u);
        EXPECT_EQ(le32(b, 28), 384000u);
        EXPECT_EQ(le32(b, 32), 8u | 32u << 16); // block align 8, 32 bits
        EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
        EXPECT_EQ(le32(b, 40), b.size() - 44);
        EXPECT_GT(frames, 10000u) << "30 fields hold about 24,000 frames";
        EXPECT_EQ(le32(b, 40), 8 * frames);
        EXPECT_EQ(fnv1a(b, 44), hash);
        EXPECT_GT(nonZeroFloats(b, 44), frames);
        captures.push_back(b);
    }
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_TRUE(captures[0] == captures[1]) << "the inline driver gives another capture";
}

} // namespace
