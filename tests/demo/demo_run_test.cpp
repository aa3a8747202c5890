// The demo game end to end: the game process, run headless on the demo's boot executable with a bound
// workload, from a package whose bridge records every call and from the product's own package with the
// bridge library. Its cut, the recorded submits and vsyncs, that the record and the memory digests are
// the same over runs and VU1-to-GS modes, and the product's presentation verdict.
#include "demo/demo_program.h"
#include "tests/support/build_paths.h"
#include "tests/support/hle_costs.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "common/Fnv1a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quorel::testing::ProcessOptions;
using quorel::testing::ProcessResult;

namespace {

std::string workload(std::uint64_t terminalStarts)
{
    const std::vector<std::string> lines = {
        "jxo-gate3-bound-workload 1",
        "manifest_sha256 " + std::string(64, '0'),
        "intc_stat 0",
        "intc_mask 0",
        "alarm_unit hsync",
        "rtc_epoch 1000000000",
        "rtc_offset_minutes 0",
        "cd_policy deterministic-next-start",
        "cd_wait_budget_ms 1000",
        "terminal_starts " + std::to_string(terminalStarts),
        "pad_initial 0 1 0 0 0 0 0 0 0 0 0 0 0 0.25",
        "pad_initial 1 0 0 0 0 0 0 0 0 0 0 0 0 0.25",
    };
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    text += quorel::testing::hleCostLines();
    return text + "end " + std::to_string(lines.size() + quorel::testing::hleCostLineCount()) + "\n";
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The submits and vsyncs of a record, without the thread ids.
std::vector<std::string> gsCalls(const std::string& record)
{
    std::vector<std::string> calls;
    std::istringstream in(record);
    std::string line;
    const std::regex tid(" tid=[0-9]+");
    while (std::getline(in, line))
        if (line.rfind("submit ", 0) == 0 || line.rfind("vsync ", 0) == 0)
            calls.push_back(std::regex_replace(line, tid, ""));
    return calls;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        for (std::size_t at = line.find(prefix); at != std::string::npos; at = std::string::npos)
            out.push_back(line.substr(at));
    return out;
}

// A captured frame: the PPM file's pixels as RGB.
struct Frame {
    std::uint32_t width = 0, height = 0;
    std::string rgb;

    std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const
    {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                static_cast<unsigned char>(rgb[i + 2])};
    }
};

Frame readFrame(const fs::path& path)
{
    const std::string ppm = readText(path);
    std::istringstream in(ppm);
    std::string magic;
    unsigned maxval = 0;
    Frame f;
    in >> magic >> f.width >> f.height >> maxval;
    in.get();
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    if (magic == "P6" && maxval == 255 && ppm.size() == start + std::size_t{f.width} * f.height * 3)
        f.rgb = ppm.substr(start);
    else
        f.width = f.height = 0;
    return f;
}

std::array<int, 3> rgbOf(std::uint32_t colour)
{
    return {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
            static_cast<int>((colour >> 16) & 0xFF)};
}

// The Gouraud colour of triangle (a, b, c) at point (x, y), or nothing outside it.
std::optional<std::array<double, 3>> gouraudAt(const jxo::demo::StripVertex& a, const jxo::demo::StripVertex& b,
                                               const jxo::demo::StripVertex& c, double x, double y, double offset)
{
    const double ax = a.x + offset, ay = a.y, bx = b.x + offset, by = b.y, cx = c.x + offset, cy = c.y;
    const double d = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy);
    const double wa = ((by - cy) * (x - cx) + (cx - bx) * (y - cy)) / d;
    const double wb = ((cy - ay) * (x - cx) + (ax - cx) * (y - cy)) / d;
    const double wc = 1 - wa - wb;
    if (wa < 0 || wb < 0 || wc < 0)
        return std::nullopt;
    const auto ca = rgbOf(a.colour), cb = rgbOf(b.colour), cc = rgbOf(c.colour);
    std::array<double, 3> out{};
    for (int k = 0; k < 3; ++k)
        out[k] = wa * ca[k] + wb * cb[k] + wc * cc[k];
    return out;
}

// The strip's Gouraud colour at the pixel centre (x + 0.5, y + 0.5) in a frame whose strip lies `offset`
// pixels to the right, from the triangle of the strip that holds the point.
std::array<double, 3> stripColourAt(double x, double y, std::uint32_t offset)
{
    using jxo::demo::kStrip;
    for (std::size_t t = 0; t + 2 < kStrip.size(); ++t)
        if (const auto colour = gouraudAt(kStrip[t], kStrip[t + 1], kStrip[t + 2], x, y, offset))
            return *colour;
    return {-1000, -1000, -1000};
}

// FNV-1a over a file's bytes.
std::uint64_t digestOf(const fs::path& path) { return Fnv1a::Hash64(readText(path)); }

// Every channel of `got` within `tolerance` of `expected`.
void expectNear(const std::array<int, 3>& got, const std::array<double, 3>& expected, double tolerance,
                const std::string& what)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], expected[k], tolerance) << what << " channel " << k;
}

// The scene's later elements in a frame that the program drew with the given AFAIL mode, from the
// demo's inputs and the GS's rules for each.
void checkScene(const Frame& f, std::uint32_t afail)
{
    using namespace jxo::demo;
    const auto clear = rgbOf(kClearColour);

    // The 32-bit target shown 1:1: its clear colour where the triangle is not, the triangle's Gouraud
    // colour inside it, taken where the GS samples a pixel: at its integer coordinates.
    EXPECT_EQ(f.at(kTargetShownX, kTargetShownY), rgbOf(kTargetClear));
    EXPECT_EQ(f.at(kTargetShownX + kTargetWidth - 1, kTargetShownY + kTargetHeight - 1), rgbOf(kTargetClear));
    EXPECT_EQ(f.at(kTargetShownX + kTargetWidth, kTargetShownY), clear);
    for (const auto& [x, y] : {std::pair{20u, 8u}, std::pair{40u, 8u}, std::pair{26u, 22u}}) {
        const auto expected = gouraudAt(kTargetTriangle[0], kTargetTriangle[1], kTargetTriangle[2], x, y, 0);
        ASSERT_TRUE(expected.has_value());
        expectNear(f.at(kTargetShownX + x, kTargetShownY + y), *expected, 1.0,
                   "target pixel " + std::to_string(x) + "," + std::to_string(y));
    }

    // The 16-bit target shown 1:1, every pixel: the last sprite over a point wins, colours exact.
    std::size_t wrong16 = 0;
    for (std::uint32_t y = 0; y < kTarget16Size; ++y)
        for (std::uint32_t x = 0; x < kTarget16Size; ++x) {
            std::uint32_t c = kTarget16Clear;
            for (const auto& [r, colour] : kTarget16Sprites)
                if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1)
                    c = colour;
            wrong16 += f.at(kTarget16ShownX + x, kTarget16ShownY + y) != rgbOf(c);
        }
    EXPECT_EQ(wrong16, 0u) << "pixels of the 16-bit target shown wrong";

    // The trilinear quad inside each quadrant: halfway between the two levels' flat colours.
    for (std::uint32_t q = 0; q < 4; ++q) {
        const auto c0 = rgbOf(kMip0Quadrants[q]), c1 = rgbOf(kMip1Quadrants[q]);
        const std::uint32_t x = kMipX0 + 8 + (q & 1) * kMipSize / 2, y = kMipY0 + 8 + (q >> 1) * kMipSize / 2;
        expectNear(f.at(x, y), {(c0[0] + c1[0]) / 2.0, (c0[1] + c1[1]) / 2.0, (c0[2] + c1[2]) / 2.0}, 1.0,
                   "trilinear quadrant " + std::to_string(q));
    }

    // The fogged sprite: (C x F + FOGCOL x (255 - F)) >> 8.
    const auto c = rgbOf(kFogColour), fc = rgbOf(kFogCol);
    std::array<double, 3> fogged{};
    for (int k = 0; k < 3; ++k)
        fogged[k] =
            static_cast<double>((c[k] * static_cast<int>(kFogF) + fc[k] * (255 - static_cast<int>(kFogF))) >> 8);
    expectNear(f.at(kFog.x0, kFog.y0), fogged, 1.0, "fog");
    expectNear(f.at(kFog.x1 - 1, kFog.y1 - 1), fogged, 1.0, "fog");

    // The alpha-tested sprite and the destination alpha test over its right half. Top left (alpha 0xE0)
    // and bottom right (0xFF) pass; top right (0xA0) and bottom left (0x60) fail. A failing pixel keeps
    // the frame under KEEP and ZB_ONLY; FB_ONLY writes it whole; RGB_ONLY writes its colour and keeps the
    // frame's alpha (0). The DATE sprite then lands where the frame's alpha has bit 7 clear.
    const bool writesColour = afail == 1 || afail == 3;
    const bool writesAlpha = afail == 1;
    const auto quadrant = [&](std::uint32_t q) {
        return f.at(kAlphaX0 + 16 + (q & 1) * 32, kAlphaY0 + 16 + (q >> 1) * 32);
    };
    const auto date = rgbOf(kDateColour);
    EXPECT_EQ(quadrant(0), rgbOf(kMip0Quadrants[0])) << "passes";
    EXPECT_EQ(quadrant(3), rgbOf(kMip0Quadrants[3])) << "passes, alpha bit 7 set: no DATE sprite";
    EXPECT_EQ(quadrant(2), writesColour ? rgbOf(kMip0Quadrants[2]) : clear) << "fails, no DATE sprite over it";
    EXPECT_EQ(quadrant(1), writesAlpha ? rgbOf(kMip0Quadrants[1]) : date)
        << "fails; the DATE sprite lands unless alpha 0xA0 was written";
    EXPECT_EQ(f.at(kDate.x0 - 1, kDate.y0 + 8), rgbOf(kMip0Quadrants[0])) << "the DATE sprite's left edge";

    // The local-to-local move: a copy of its source, pixel for pixel.
    std::size_t moved = 0;
    for (std::uint32_t y = 0; y < kMoveSource.y1 - kMoveSource.y0; ++y)
        for (std::uint32_t x = 0; x < kMoveSource.x1 - kMoveSource.x0; ++x)
            moved += f.at(kMoveX + x, kMoveY + y) != f.at(kMoveSource.x0 + x, kMoveSource.y0 + y);
    EXPECT_EQ(moved, 0u) << "pixels of the move differ from its source";
    EXPECT_EQ(f.at(kMoveX, kMoveY), rgbOf(paletteColour(texelIndex(0, 0))));

    // The channel shuffle: the red byte of the target pixel at the same place, moved into the frame's
    // alpha through the CLUT and shown by the sprite blended with it.
    std::size_t shuffled = 0;
    const auto show = rgbOf(kShuffleShowColour);
    for (std::uint32_t y = 0; y < kTargetHeight; ++y)
        for (std::uint32_t x = 0; x < kTargetWidth; ++x) {
            const int alpha = static_cast<int>(
                shuffleClutColour(static_cast<std::uint32_t>(f.at(kTargetShownX + x, kTargetShownY + y)[0])) >> 24);
            std::array<int, 3> expected{};
            for (int k = 0; k < 3; ++k)
                expected[k] = std::min(255, (show[k] * alpha) >> 7);
            if (f.at(kShuffleX + x, kShuffleY + y) != expected && shuffled++ == 0)
                ADD_FAILURE() << "first shuffled pixel wrong at " << x << "," << y;
        }
    EXPECT_EQ(shuffled, 0u) << "pixels of the channel shuffle wrong";
}

class DemoRun : public quorel::testing::TempDirTest {
protected:
    struct Run {
        ProcessResult result;
        std::string record;
    };

    enum class Bridge { Recording, Library };

    Run run(std::uint64_t terminalStarts, std::map<std::string, std::optional<std::string>> extra = {},
            Bridge bridge = Bridge::Recording, std::optional<ProcessOptions::SignalOnError> signal = std::nullopt)
    {
        const fs::path work = tmp / ("run" + std::to_string(++m_runs));
        fs::create_directories(work / "mc");
        {
            std::ofstream out(work / "demo.workload");
            out << workload(terminalStarts);
        }
        ProcessOptions options;
        options.env = {
            {"JXO_GATE3_HEADLESS", "1"},
            {"JXO_GATE3_MC_ROOT", (work / "mc").string()},
            {"JXO_GATE3_BOUND_WORKLOAD", (work / "demo.workload").string()},
            {"JXO_TEST_BRIDGE_LOG", (work / "record.txt").string()},
            {"JXO_TEST_BRIDGE_QUIET", "1"},
            // The presented picture fills the 640 x 448 surface, the frame's own size.
            {"JXO_WEXLO_GS_ASPECT", "stretch"},
            // The library keeps its data folder under the user's home.
            {"HOME", work.string()},
            {"XDG_DATA_HOME", (work / "data").string()},
        };
        for (auto& [name, value] : extra)
            options.env[name] = value;
        options.timeout = std::chrono::seconds(120);
        options.signalOnError = signal;
        const fs::path program = bridge == Bridge::Library
                                     ? quorel::testing::quorelProgram()
                                     : quorel::testing::buildDir() / "test-packages" / "demo" / "bin" / "quorel";
        const fs::path elf = quorel::testing::buildDir() / "demo" / "demo_boot.elf";
        Run r;
        r.result = quorel::testing::runProgram(program.string(), {elf.string()}, options);
        r.record = readText(work / "record.txt");
        return r;
    }

    // A product run of `fields` fields that captures the listed fields into a folder of its own;
    // the frames by field, empty when the run failed.
    std::map<std::uint64_t, fs::path> frames(std::uint64_t fields, const std::vector<std::uint64_t>& ticks,
                                             std::map<std::string, std::optional<std::string>> extra = {})
    {
        const fs::path out = tmp / ("frames" + std::to_string(m_runs + 1));
        fs::create_directories(out);
        std::string list;
        for (const std::uint64_t t : ticks)
            list += (list.empty() ? "" : ",") + std::to_string(t);
        extra["JXO_PRESENT_DUMP"] = out.string();
        extra["JXO_PRESENT_DUMP_TICKS"] = list;
        const Run r = run(fields + 1, extra, Bridge::Library);
        EXPECT_EQ(r.result.exitCode, 0) << r.result.err;
        std::map<std::uint64_t, fs::path> byField;
        if (r.result.exitCode != 0)
            return byField;
        for (const std::uint64_t t : ticks) {
            const fs::path file =
                out / ("t" + std::to_string(t) + "-f" + std::to_string(t) + "-p" + std::to_string(t) + ".ppm");
            EXPECT_TRUE(fs::exists(file)) << file;
            byField[t] = file;
        }
        return byField;
    }

private:
    int m_runs = 0;
};

TEST_F(DemoRun, FourStartsCutAfterThreeFieldsEachAfterItsPackets)
{
    const Run r = run(4);
    ASSERT_FALSE(r.result.timedOut);
    EXPECT_EQ(r.result.exitCode, 0) << r.result.err;
    EXPECT_NE(r.result.err.find("[gate3] terminal outcome=temporal-cut effective_starts=4\n"), std::string::npos)
        << r.result.err;
    EXPECT_NE(r.result.err.find("[gate3-cut] cycle=14760346 starts=4 gs_services=3 "), std::string::npos)
        << r.result.err;

    const std::vector<std::string> calls = gsCalls(r.record);
    std::vector<std::string> vsyncs;
    std::size_t packetsBefore = 0;
    std::uint64_t expectedField = 1;
    for (const std::string& call : calls) {
        if (call.rfind("submit ", 0) == 0) {
            ++packetsBefore;
            continue;
        }
        SCOPED_TRACE(call);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(call, m, std::regex("field=([0-9]+) parity=([0-9]) regs=(.*)")));
        EXPECT_EQ(std::stoull(m[1]), expectedField);
        std::vector<std::string> regs;
        std::stringstream list(m[3].str());
        for (std::string v; std::getline(list, v, ',');)
            regs.push_back(v);
        ASSERT_EQ(regs.size(), 19u);
        const std::uint64_t csr = std::stoull(regs[15], nullptr, 16);
        EXPECT_EQ((csr >> 13) & 1, std::stoull(m[2])) << "CSR FIELD is the parity";
        EXPECT_EQ(std::stoull(m[2]), (expectedField - 1) & 1);
        EXPECT_EQ(packetsBefore, expectedField == 1 ? 3u : 2u)
            << "the field's PATH2 and PATH3 packets came first, in field 1 after the texture upload";
        packetsBefore = 0;
        ++expectedField;
    }
    EXPECT_EQ(expectedField, 4u) << "three vsyncs";
}

TEST_F(DemoRun, RecordAndDigestsAreTheSameOverRunsAndModes)
{
    struct Mode {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
    };
    const std::vector<Mode> modes = {
        {"inline again", {}},
        {"stream-inline", {{"JXO_VU1GS_EXECUTION", "stream-inline"}}},
        {"inline, worker", {{"JXO_VU1GS_EXECUTION", "inline"}, {"JXO_GS_EXECUTION", "worker-sync"}}},
        {"stream-inline, worker", {{"JXO_VU1GS_EXECUTION", "stream-inline"}, {"JXO_GS_EXECUTION", "worker-sync"}}},
        {"owner-sync", {{"JXO_VU1GS_EXECUTION", "owner-sync"}, {"JXO_GS_EXECUTION", "worker-sync"}}},
        {"owner-async", {{"JXO_VU1GS_EXECUTION", "owner-async"}, {"JXO_GS_EXECUTION", "worker-sync"}}},
        {"owner-async, stress",
         {{"JXO_VU1GS_EXECUTION", "owner-async"}, {"JXO_GS_EXECUTION", "worker-sync"}, {"JXO_VU1GS_STRESS", "7"}}},
    };
    const Run reference = run(4, {{"JXO_GATE3_OBSERVE_DIGEST", "1"}});
    ASSERT_EQ(reference.result.exitCode, 0) << reference.result.err;
    const std::vector<std::string> calls = gsCalls(reference.record);
    const std::vector<std::string> digests = linesWith(reference.result.err, "[gate3-digest]");
    ASSERT_EQ(digests.size(), 4u);
    ASSERT_EQ(calls.size(), 10u) << "three fields: 3 + 2 + 2 packets and 3 vsyncs";
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        auto env = mode.env;
        env["JXO_GATE3_OBSERVE_DIGEST"] = "1";
        const Run r = run(4, env);
        EXPECT_EQ(r.result.exitCode, 0) << r.result.err;
        EXPECT_EQ(gsCalls(r.record), calls);
        EXPECT_EQ(linesWith(r.result.err, "[gate3-digest]"), digests);
    }
}

// The lazy window only skips work whose outcome it has shown to be unchanged: off, on (the default)
// and on with every lazy checkpoint verified, the run sends the same GS calls and ends with the same
// cut and memory digests.
TEST_F(DemoRun, TheLazyWindowChangesNothingTheRunShows)
{
    auto arms = [](const std::string& err) {
        std::smatch m;
        return std::regex_search(err, m, std::regex("\\[gate4-quiet\\] .* lazy_arms=([0-9]+) ")) ? std::stoull(m[1])
                                                                                                 : ~0ull;
    };
    const Run off = run(8, {{"JXO_GATE3_OBSERVE_DIGEST", "1"}, {"JXO_GATE4_LAZY_CHECKPOINT", "0"}});
    ASSERT_EQ(off.result.exitCode, 0) << off.result.err;
    EXPECT_EQ(arms(off.result.err), 0u);
    const std::vector<std::string> calls = gsCalls(off.record);
    const std::vector<std::string> cut = linesWith(off.result.err, "[gate3-cut]");
    const std::vector<std::string> digests = linesWith(off.result.err, "[gate3-digest]");
    ASSERT_EQ(cut.size(), 1u);
    ASSERT_EQ(digests.size(), 8u);
    for (const char* verify : {"", "1"}) {
        SCOPED_TRACE(*verify ? "verified" : "default");
        std::map<std::string, std::optional<std::string>> env = {{"JXO_GATE3_OBSERVE_DIGEST", "1"}};
        if (*verify)
            env["JXO_GATE4_LAZY_VERIFY"] = verify;
        const Run r = run(8, env);
        ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
        EXPECT_EQ(r.result.err.find("VERIFY FAILED"), std::string::npos);
        EXPECT_GT(arms(r.result.err), 0u);
        EXPECT_EQ(gsCalls(r.record), calls);
        EXPECT_EQ(linesWith(r.result.err, "[gate3-cut]"), cut);
        EXPECT_EQ(linesWith(r.result.err, "[gate3-digest]"), digests);
    }
}

TEST_F(DemoRun, PresentLimitStopsALongRunWithItsReceipt)
{
    const Run r = run(10000, {{"JXO_TEST_PRESENT_LIMIT", "2"}});
    ASSERT_FALSE(r.result.timedOut);
    EXPECT_EQ(r.result.exitCode, 0) << r.result.err;
    EXPECT_NE(r.result.err.find("guest-terminal-outcome=controlled-stop"), std::string::npos) << r.result.err;
    EXPECT_NE(r.result.err.find("detail=explicit bounded test stop"), std::string::npos);
}

TEST_F(DemoRun, ProductPackagePresentsEveryFieldThroughTheLibrary)
{
    const Run r = run(4, {}, Bridge::Library);
    ASSERT_FALSE(r.result.timedOut);
    EXPECT_EQ(r.result.exitCode, 0) << r.result.err;
    EXPECT_NE(
        r.result.err.find("[jxo-product] actual renderer=WEXLO hardware GS backend=Metal presentation=direct GPU\n"),
        std::string::npos)
        << r.result.err;
    EXPECT_NE(r.result.err.find("[gate3] terminal outcome=temporal-cut effective_starts=4\n"), std::string::npos)
        << r.result.err;
    EXPECT_NE(r.result.err.find("[gate3-cut] cycle=14760346 starts=4 gs_services=3 "), std::string::npos);
    EXPECT_NE(r.result.err.find("[jxo-product] presentation-stats presented=3 direct-gpu=3 captures-requested=0 "
                                "captures-completed=0 sync-readbacks=0 unexpected-readbacks=0 cpu-waits=0\n"),
              std::string::npos)
        << r.result.err;
    EXPECT_EQ(r.result.err.find("[jxo-product] fatal"), std::string::npos);

    const Run limited = run(10000, {{"JXO_TEST_PRESENT_LIMIT", "2"}}, Bridge::Library);
    ASSERT_FALSE(limited.result.timedOut);
    EXPECT_EQ(limited.result.exitCode, 0) << limited.result.err;
    EXPECT_NE(limited.result.err.find("detail=explicit bounded test stop"), std::string::npos) << limited.result.err;
}

// A stop signal while the first field is drawn (the driver still compiling what the field needs and
// writing its shader cache) ends the product through its own teardown, and nothing of the library or
// its driver runs on once the library is unloaded. The signal goes at several delays after the GS's
// first packet.
TEST_F(DemoRun, AStopSignalDuringTheFirstFieldEndsTheRunThroughItsTeardown)
{
    bool stoppedBeforeAPresent = false;
    for (const int ms : {0, 30, 100, 200, 400}) {
        SCOPED_TRACE(std::to_string(ms) + " ms after the first packet");
        const Run r = run(10000, {}, Bridge::Library,
                          ProcessOptions::SignalOnError{SIGTERM, "first-submit path=", std::chrono::milliseconds(ms)});
        ASSERT_FALSE(r.result.timedOut);
        ASSERT_TRUE(r.result.signalSent) << r.result.err;
        EXPECT_EQ(r.result.signal, 0) << r.result.err;
        // A stop that is not the workload's own is no accepted outcome.
        EXPECT_EQ(r.result.exitCode, 1) << r.result.err;
        EXPECT_NE(r.result.err.find("[gate3] headless stop requested by signal 15\n"), std::string::npos)
            << r.result.err;
        // On a loaded machine the game thread can still be inside the field's pipeline compiles when
        // the shutdown's wait ends: it is then left running and the process leaves without tearing
        // down what it uses, which must not crash either.
        const bool stopped = r.result.err.find("guest-terminal-outcome=stop-requested") != std::string::npos;
        const bool leftRunning =
            r.result.err.find("guest-terminal-outcome=guest-shutdown-timeout") != std::string::npos;
        EXPECT_TRUE(stopped || leftRunning) << r.result.err;
        stoppedBeforeAPresent |= r.result.err.find("presentation-stats presented=0 ") != std::string::npos;
    }
    EXPECT_TRUE(stoppedBeforeAPresent) << "no run was stopped inside its first field";
}

// The frame captured after field f shows what the program drew in its field f - 2 (it flips the
// buffers by DISPFB1): every element's pixels, computed from the demo's own inputs.
TEST_F(DemoRun, FramesShowEveryElementOfTheScene)
{
    using namespace jxo::demo;
    const auto byField = frames(23, {1, 20, 21, 22, 23});
    ASSERT_EQ(byField.size(), 5u);

    const Frame first = readFrame(byField.at(1));
    ASSERT_EQ(first.width, kFrameWidth);
    ASSERT_EQ(first.height, kFrameHeight);
    EXPECT_EQ(first.at(10, 10), (std::array<int, 3>{0, 0, 0})) << "field 1 shows the buffer no field has drawn yet";

    // Fields 20 to 23 show the program's fields 18 to 21: each AFAIL mode once.
    std::set<std::uint32_t> modes;
    for (const std::uint64_t field : {20u, 21u, 22u, 23u}) {
        SCOPED_TRACE("field " + std::to_string(field));
        const Frame f = readFrame(byField.at(field));
        ASSERT_EQ(f.width, kFrameWidth);
        ASSERT_EQ(f.height, kFrameHeight);
        const std::uint32_t drawnIn = static_cast<std::uint32_t>(field - 2);
        const std::uint32_t offset = stripOffset(drawnIn);
        modes.insert(afailMode(drawnIn));
        checkScene(f, afailMode(drawnIn));

        // The clear sprite, also where the strip lay a field earlier.
        EXPECT_EQ(f.at(10, 10), rgbOf(kClearColour));
        EXPECT_EQ(f.at(639, 447), rgbOf(kClearColour));
        EXPECT_EQ(f.at(kStrip[0].x + offset - 2, 350), rgbOf(kClearColour)) << "the strip moved on";

        // The Gouraud strip, inside each of its two triangles.
        for (const auto& [x, y] :
             {std::pair{60u, 300u}, std::pair{100u, 330u}, std::pair{180u, 400u}, std::pair{150u, 410u}}) {
            const auto expected = stripColourAt(x + offset + 0.5, y + 0.5, offset);
            const auto got = f.at(x + offset, y);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], expected[k], 3.0)
                    << "strip pixel (" << x + offset << ", " << y << ") channel " << k;
        }

        // Texels through the palette, at the centre of each enlarged texel.
        for (const auto& [u, v] : {std::pair{0u, 0u}, std::pair{5u, 9u}, std::pair{31u, 31u}, std::pair{17u, 2u}}) {
            const std::uint32_t x = kTexturedX + u * kTexturedScale + kTexturedScale / 2;
            const std::uint32_t y = kTexturedY + v * kTexturedScale + kTexturedScale / 2;
            EXPECT_EQ(f.at(x, y), rgbOf(paletteColour(texelIndex(u, v)))) << "texel (" << u << ", " << v << ")";
        }

        // The blended sprite over the clear colour: (Cs - Cd) x As / 128 + Cd, clamped.
        const auto cs = rgbOf(kBlendColour), cd = rgbOf(kClearColour);
        const int as = static_cast<int>(kBlendColour >> 24);
        std::array<int, 3> blended{};
        for (int k = 0; k < 3; ++k)
            blended[k] = std::clamp((((cs[k] - cd[k]) * as) >> 7) + cd[k], 0, 255);
        EXPECT_EQ(f.at(kBlendX0, kBlendY0), blended);
        EXPECT_EQ(f.at(kBlendX1 - 1, kBlendY1 - 1), blended);
        EXPECT_EQ(f.at(kBlendX1, kBlendY0), rgbOf(kClearColour)) << "the sprite's right edge is exclusive";
    }
    EXPECT_EQ(modes.size(), 4u);
}

TEST_F(DemoRun, FrameDigestsAreTheSameOverRunsModesAndWorkers)
{
    const std::vector<std::uint64_t> ticks = {3, 6, 9, 12};
    const auto digests = [&](std::map<std::string, std::optional<std::string>> env) {
        std::vector<std::uint64_t> out;
        for (const auto& [field, file] : frames(12, ticks, std::move(env)))
            out.push_back(digestOf(file));
        return out;
    };
    const std::vector<std::uint64_t> reference = digests({{"JXO_WEXLO_GS_SW_THREADS", "0"}});
    ASSERT_EQ(reference.size(), ticks.size());
    EXPECT_EQ(std::set<std::uint64_t>(reference.begin(), reference.end()).size(), ticks.size()) << "the frames differ";

    struct Mode {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
    };
    const std::vector<Mode> modes = {
        {"inline again, 0 workers", {{"JXO_WEXLO_GS_SW_THREADS", "0"}}},
        {"inline, 1 worker", {{"JXO_WEXLO_GS_SW_THREADS", "1"}}},
        {"inline, 4 workers", {{"JXO_WEXLO_GS_SW_THREADS", "4"}}},
        {"stream-inline, 4 workers", {{"JXO_VU1GS_EXECUTION", "stream-inline"}, {"JXO_WEXLO_GS_SW_THREADS", "4"}}},
        {"owner-sync, 1 worker",
         {{"JXO_VU1GS_EXECUTION", "owner-sync"},
          {"JXO_GS_EXECUTION", "worker-sync"},
          {"JXO_WEXLO_GS_SW_THREADS", "1"}}},
        {"owner-async, 4 workers",
         {{"JXO_VU1GS_EXECUTION", "owner-async"},
          {"JXO_GS_EXECUTION", "worker-sync"},
          {"JXO_WEXLO_GS_SW_THREADS", "4"}}},
        {"owner-async, 0 workers",
         {{"JXO_VU1GS_EXECUTION", "owner-async"},
          {"JXO_GS_EXECUTION", "worker-sync"},
          {"JXO_WEXLO_GS_SW_THREADS", "0"}}},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        EXPECT_EQ(digests(mode.env), reference);
    }
}

TEST_F(DemoRun, PresentDumpWritesTheRequestedFieldsOnly)
{
    const fs::path out = tmp / "frames";
    fs::create_directories(out);
    const Run r = run(4, {{"JXO_PRESENT_DUMP", out.string()}, {"JXO_PRESENT_DUMP_TICKS", "1, 3,9"}});
    ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
    EXPECT_NE(r.result.err.find("[m1-capture] guest-tick=1 field=1 present=1 "), std::string::npos) << r.result.err;
    EXPECT_NE(r.result.err.find("captures-requested=2 captures-completed=2 sync-readbacks=2 "), std::string::npos);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"t1-f1-p1.ppm", "t3-f3-p3.ppm"})) << "field 9 is never reached";

    // The recording bridge's frame: pixel (x, y) holds (y << 16) | x, so red is x's low byte, green
    // x's high byte and blue y's low byte.
    const std::string ppm = readText(out / "t3-f3-p3.ppm");
    const std::string header = "P6\n640 448\n255\n";
    ASSERT_EQ(ppm.size(), header.size() + 640u * 448 * 3);
    EXPECT_EQ(ppm.substr(0, header.size()), header);
    const auto pixel = [&](std::size_t x, std::size_t y) { return ppm.substr(header.size() + (y * 640 + x) * 3, 3); };
    EXPECT_EQ(pixel(0, 0), std::string(3, '\0'));
    EXPECT_EQ(pixel(300, 7), std::string("\x2c\x01\x07", 3));
}

TEST_F(DemoRun, AFailedCaptureEndsTheRun)
{
    const fs::path out = tmp / "frames";
    fs::create_directories(out);
    const Run failed = run(4, {{"JXO_PRESENT_DUMP", out.string()},
                               {"JXO_PRESENT_DUMP_TICKS", "2"},
                               {"JXO_TEST_BRIDGE_FAIL", "capture:no frame today"}});
    EXPECT_EQ(failed.result.exitCode, 1);
    EXPECT_NE(failed.result.err.find(
                  "explicit direct presentation capture failed: diagnostic capture failed: no frame today"),
              std::string::npos)
        << failed.result.err;

    const Run noStats = run(4, {{"JXO_PRESENT_DUMP", out.string()},
                                {"JXO_PRESENT_DUMP_TICKS", "2"},
                                {"JXO_TEST_BRIDGE_FAIL", "get_stats:counters gone"}});
    EXPECT_EQ(noStats.result.exitCode, 1);
    EXPECT_NE(noStats.result.err.find("direct capture stats failed: presentation stats failed: counters gone"),
              std::string::npos)
        << noStats.result.err;
    EXPECT_TRUE(fs::is_empty(out)) << "nothing is captured without the counters";

    const Run missing = run(4, {{"JXO_PRESENT_DUMP", (tmp / "absent").string()}, {"JXO_PRESENT_DUMP_TICKS", "2"}});
    EXPECT_EQ(missing.result.exitCode, 1);
    EXPECT_NE(
        missing.result.err.find("cannot write explicit direct capture: " + (tmp / "absent").string() + "/t2-f2-p2.ppm"),
        std::string::npos)
        << missing.result.err;
}

} // namespace

TEST_F(DemoRun, ThePathWatchNamesTheWriterOfTheStripsFirstXWord)
{
    // The strip's first vertex X word, which the frame loop rewrites once per field.
    const std::uint32_t word = jxo::demo::kVertexAddress + 16;
    char window[32];
    std::snprintf(window, sizeof window, "%x:4", word);
    const std::string writer = "pc=0x100094 ";

    const Run lines = run(4, {{"JXO_PATH_WATCH", window}});
    ASSERT_EQ(lines.result.exitCode, 0) << lines.result.err;
    const std::vector<std::string> watched = linesWith(lines.result.out, "[watch:path-write]");
    ASSERT_EQ(watched.size(), 3u) << lines.result.out;
    for (std::size_t k = 0; k < watched.size(); ++k) {
        EXPECT_EQ(watched[k].rfind("[watch:path-write] #" + std::to_string(k + 1)
                                       + " op=WRITE32 addr=0x203010 size=0x4 " + writer,
                                   0),
                  0u)
            << watched[k];
        // The field's offset: 4 pixels more each field, in 12.4 fixed point.
        char value[32];
        std::snprintf(value, sizeof value, " vLo=0x%x ", (jxo::demo::kStrip[0].x + 4 * static_cast<unsigned>(k)) * 16);
        EXPECT_NE(watched[k].find(value), std::string::npos) << watched[k];
    }

    const Run hist = run(4, {{"JXO_PATH_WATCH", window}, {"JXO_PATH_WATCH_HIST", "1"}});
    ASSERT_EQ(hist.result.exitCode, 0) << hist.result.err;
    EXPECT_TRUE(linesWith(hist.result.out, "[watch:path-write]").empty());
    EXPECT_NE(hist.result.out.find("[watch:hist] exit writers=1 total=3 delta=3\n  pc=00100094 delta=3 count=3\n"),
              std::string::npos)
        << hist.result.out;
}

TEST_F(DemoRun, TheGifGuardFindsNothingToReportInTheDemosPackets)
{
    const Run r = run(4, {{"JXO_GIF_GUARD", "1"}});
    ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
    EXPECT_EQ(r.result.err.find("[gif:guard]"), std::string::npos) << r.result.err;
    EXPECT_FALSE(gsCalls(r.record).empty()) << "the packets went through the guard to the bridge";
}

TEST_F(DemoRun, BootDmaDiagnosticTracesEachGifChain)
{
    const Run r = run(4, {{"JXO_BOOT_DMA_DIAG", "1"}});
    ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
    const std::vector<std::string> starts = linesWith(r.result.err, "] START CHCR=");
    const std::vector<std::string> terminals = linesWith(r.result.err, "] TERMINAL reason=end ");
    ASSERT_EQ(starts.size(), 3u) << r.result.err; // one GIF chain per field
    ASSERT_EQ(terminals.size(), 3u);
    // Field 0: the two uploads' NEXT tags, then the field's packets, NEXT and END; later fields only
    // the last two.
    using namespace jxo::demo;
    const auto hex = [](std::uint32_t v, int digits) {
        char text[16];
        std::snprintf(text, sizeof text, "%0*x", digits, v);
        return std::string(text);
    };
    const std::uint32_t gifBytes = (kGifChain.size() - 1) * 16,
                        sceneBytes = static_cast<std::uint32_t>(kScene.size - 1) * 16;
    EXPECT_NE(r.result.err.find("[boot-gif-dma:0] START CHCR=00000105 TIE=0 TTE=0 MADR=00000000 QWC=00000000 TADR="
                                + hex(kUploadChainAddress, 8) + " "),
              std::string::npos);
    EXPECT_NE(r.result.err.find("[boot-gif-dma:0] TAG=" + hex(kUploadChainAddress, 8) + " space=rdram id=NEXT "),
              std::string::npos);
    EXPECT_NE(r.result.err.find("[boot-gif-dma:0] TAG=" + hex(kMipUploadAddress, 8) + " space=rdram id=NEXT "),
              std::string::npos);
    EXPECT_NE(r.result.err.find("[boot-gif-dma:0] TERMINAL reason=end tag=" + hex(kSceneChainAddress, 8) + " tags=4 "),
              std::string::npos);
    for (const char* serial : {"1", "2"}) {
        const std::string field = std::string("[boot-gif-dma:") + serial + "] ";
        const std::string next =
            field + "TAG=" + hex(kGifChainAddress, 8) + " space=rdram id=NEXT qwc=" + hex(kGifChain.size() - 1, 4)
            + " irq=0 addr=" + hex(kSceneChainAddress, 8) + " payload=rdram:guest=" + hex(kGifChainAddress + 16, 8)
            + ":phys=" + hex(kGifChainAddress + 16, 8) + "+" + std::to_string(gifBytes) + " append=[0,"
            + std::to_string(gifBytes) + ") next=" + hex(kSceneChainAddress, 8) + " asp=0->0\n";
        const std::string end = field + "TAG=" + hex(kSceneChainAddress, 8)
                                + " space=rdram id=END qwc=" + hex(kScene.size - 1, 4)
                                + " irq=0 addr=00000000 payload=rdram:guest=" + hex(kSceneChainAddress + 16, 8)
                                + ":phys=" + hex(kSceneChainAddress + 16, 8) + "+" + std::to_string(sceneBytes)
                                + " append=[" + std::to_string(gifBytes) + "," + std::to_string(gifBytes + sceneBytes)
                                + ") next=" + hex(kSceneChainAddress, 8) + " asp=0->0\n";
        EXPECT_NE(r.result.err.find(next), std::string::npos) << next;
        EXPECT_NE(r.result.err.find(end), std::string::npos) << end;
        EXPECT_NE(r.result.err.find(field + "TERMINAL reason=end tag=" + hex(kSceneChainAddress, 8)
                                    + " tags=2 bytes=" + std::to_string(gifBytes + sceneBytes) + " "),
                  std::string::npos);
    }
}
