// The demo game drawn by the hardware renderer and by the software renderer: two product runs of the
// whole demo, headless, each capturing every presented field; each hardware frame against the software
// frame of the same field. Where both must be exact (the clear, the flat and nearest-sampled sprites,
// the trilinear quad, the 16-bit target, the move) the pixels are identical; where the GS interpolates
// or filters otherwise (the Gouraud strip and target, the shuffle of the Gouraud target's red bytes)
// each channel lies within kTolerance. Known differences, each with its cause, are reported and not
// counted. A field that differs elsewhere writes its difference picture beside the test log and names
// its first differing pixel.
#include "tests/demo/demo_compare.h"
#include "demo/demo_program.h"
#include "tests/support/build_paths.h"
#include "tests/demo/demo_workload.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace jxo::demo;
using namespace jxo::demo::check;

namespace {

// Fields 1 to kFields: both frame buffers, every AFAIL mode several times.
constexpr std::uint32_t kFields = 24;

// The scene's pieces in the frame that field f shows (drawn by field f - 2).
std::vector<Region> regions(std::uint32_t field) { return sceneRegions(field >= 2 ? stripOffset(field - 2) : 0); }

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A captured frame's RGB bytes (640 x 448), empty when the file is not such a frame.
std::string framePixels(const fs::path& path)
{
    const std::string ppm = readFile(path);
    const std::string header = "P6\n" + std::to_string(kFrameWidth) + " " + std::to_string(kFrameHeight) + "\n255\n";
    if (ppm.size() != header.size() + std::size_t{kFrameWidth} * kFrameHeight * 3
        || ppm.compare(0, header.size(), header) != 0)
        return {};
    return ppm.substr(header.size());
}

struct DemoRun {
    quorel::testing::ProcessResult result;
    std::map<std::uint32_t, std::string> frames; // by field
};

// A product run of kFields fields with the given renderer switches, capturing every field.
DemoRun run(const fs::path& work, const std::map<std::string, std::optional<std::string>>& renderer)
{
    fs::create_directories(work / "mc");
    fs::create_directories(work / "frames");
    std::ofstream(work / "demo.workload") << jxo::demo::check::demoWorkload(kFields + 1);
    std::string ticks;
    for (std::uint32_t f = 1; f <= kFields; ++f)
        ticks += (f == 1 ? "" : ",") + std::to_string(f);
    quorel::testing::ProcessOptions options;
    options.env = {{"JXO_GATE3_HEADLESS", "1"},
                   {"JXO_GATE3_MC_ROOT", (work / "mc").string()},
                   {"JXO_GATE3_BOUND_WORKLOAD", (work / "demo.workload").string()},
                   {"JXO_PRESENT_DUMP", (work / "frames").string()},
                   {"JXO_PRESENT_DUMP_TICKS", ticks},
                   {"HOME", work.string()},
                   {"XDG_DATA_HOME", (work / "data").string()},
                   // The frame fills the presented picture 1:1, as the GS shows it.
                   {"JXO_WEXLO_GS_ASPECT", "stretch"}};
    for (const auto& [name, value] : renderer)
        options.env[name] = value;
    options.timeout = std::chrono::seconds(300);
    DemoRun r;
    r.result =
        quorel::testing::runProgram(quorel::testing::quorelProgram().string(),
                                    {(quorel::testing::buildDir() / "demo" / "demo_boot.elf").string()}, options);
    for (std::uint32_t f = 1; f <= kFields; ++f) {
        const std::string n = std::to_string(f);
        r.frames[f] = framePixels(work / "frames" / ("t" + n + "-f" + n + "-p" + n + ".ppm"));
    }
    return r;
}

TEST(DemoCrossRendererRuns, EveryPresentedHardwareFrameIsTheSoftwareRenderersFrame)
{
    quorel::testing::TempDir work;
    const DemoRun hw = run(work / "hardware", {{"JXO_WEXLO_GS_RENDERER", "metal"}});
    const DemoRun sw = run(work / "software", {{"JXO_WEXLO_GS_RENDERER", "software"}});
    ASSERT_EQ(hw.result.exitCode, 0) << hw.result.err;
    ASSERT_EQ(sw.result.exitCode, 0) << sw.result.err;
    EXPECT_NE(hw.result.err.find("[jxo-product] actual renderer=WEXLO hardware GS backend=Metal "), std::string::npos)
        << hw.result.err;
    EXPECT_NE(sw.result.err.find("[jxo-product] actual renderer=WEXLO software GS backend=Metal "), std::string::npos)
        << sw.result.err;

    std::map<std::string, int> largest; // by region, over all fields
    bool changes = false;
    for (std::uint32_t f = 1; f <= kFields; ++f) {
        SCOPED_TRACE("field " + std::to_string(f));
        const std::string& h = hw.frames.at(f);
        const std::string& s = sw.frames.at(f);
        ASSERT_FALSE(h.empty()) << "no hardware frame";
        ASSERT_FALSE(s.empty()) << "no software frame";
        changes |= f > 1 && s != sw.frames.at(f - 1);
        expectFieldWithinBounds(f, h, s, regions(f), "demo-product-runs", largest);
    }
    EXPECT_TRUE(changes) << "the software frames never change: the comparison shows nothing";
    printLargest(largest);
}

} // namespace
