// The demo game shown in its window: the product run with the SDL window under a virtual X server of
// the test's own, the screen photographed while the game runs, and each photograph of the window
// against the frames the run presented (its captures, one whole cycle of the scene). At the default
// window size of two screens and at the frame's own size, where the photographs are also the frames
// of a headless run of the same workload.
#include "demo/demo_program.h"
#include "tests/support/build_paths.h"
#include "tests/demo/demo_workload.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_screen.h"
#include "tests/support/x_screenshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using quorel::testing::RgbImage;

namespace {

// The scene repeats every 64 fields (the strip's offset, the AFAIL mode and the drawn buffer), so
// the captures of one cycle hold every picture the window can show after the first field.
constexpr std::uint32_t kCycle = 64;
static_assert(jxo::demo::stripOffset(7) == jxo::demo::stripOffset(7 + kCycle) && kCycle % 4 == 0);
constexpr std::uint32_t kFirstCaptured = 65;
constexpr std::uint32_t kFields = 400;
constexpr int kTolerance = 2;

using quorel::testing::VirtualScreen;

struct WindowPlace {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the game's window lies on the screen, from the window tree; nothing before it is mapped.
std::optional<WindowPlace> gameWindow(const std::string& display)
{
    const auto r = quorel::testing::runProgram("/usr/bin/xwininfo", {"-display", display, "-root", "-tree"});
    if (r.exitCode != 0)
        return std::nullopt;
    // 0x200002 "Quorel | demo_boot.elf": ("quorel" "quorel")  640x448+192+160  +192+160
    static const std::regex line(R"(demo_boot\.elf.*\s(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+))");
    std::smatch m;
    if (!std::regex_search(r.out, m, line))
        return std::nullopt;
    return WindowPlace{std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2])};
}

RgbImage crop(const RgbImage& screen, const WindowPlace& w)
{
    RgbImage out;
    if (w.x < 0 || w.y < 0 || uint32_t(w.x + w.width) > screen.width || uint32_t(w.y + w.height) > screen.height)
        return out;
    out.width = uint32_t(w.width);
    out.height = uint32_t(w.height);
    for (uint32_t y = 0; y < out.height; ++y) {
        const uint8_t* row = screen.at(uint32_t(w.x), uint32_t(w.y) + y);
        out.rgb.insert(out.rgb.end(), row, row + size_t(out.width) * 3);
    }
    return out;
}

bool oneColour(const RgbImage& image)
{
    for (size_t i = 3; i < image.rgb.size(); i += 3)
        if (image.rgb[i] != image.rgb[0] || image.rgb[i + 1] != image.rgb[1] || image.rgb[i + 2] != image.rgb[2])
            return false;
    return true;
}

// A capture's pixels, empty unless it is a binary PPM of the given size.
std::string capturePixels(const fs::path& path, uint32_t width, uint32_t height)
{
    std::ifstream in(path, std::ios::binary);
    const std::string ppm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    if (ppm.size() != header.size() + size_t(width) * height * 3 || ppm.compare(0, header.size(), header) != 0)
        return {};
    return ppm.substr(header.size());
}

// The largest channel difference, stopping once it is beyond the tolerance.
int difference(const RgbImage& shot, const std::string& capture)
{
    int d = 0;
    for (size_t i = 0; i < shot.rgb.size() && d <= kTolerance; ++i)
        d = std::max(d, std::abs(int(shot.rgb[i]) - int(static_cast<unsigned char>(capture[i]))));
    return d;
}

struct WindowCase {
    const char* name;
    const char* screen;     // the virtual screen's geometry
    const char* windowSize; // JXO_WINDOW_SIZE, or nothing for the size the product picks
    int width, height;      // the window's size
};

// The case by its name in the test's listing.
void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class DemoWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(DemoWindow, TheWindowShowsTheFramesTheRunPresented)
{
    const WindowCase& c = GetParam();
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xwd", "/usr/bin/xwininfo"})
        if (!fs::exists(tool))
            GTEST_SKIP() << tool << " is not installed: no virtual X server to show the window on";
    VirtualScreen screen(c.screen);
    ASSERT_FALSE(screen.display().empty()) << "the virtual X server did not start";

    quorel::testing::TempDir work;
    fs::create_directories(work / "mc");
    fs::create_directories(work / "frames");
    fs::create_directories(work / "runtime");
    fs::permissions(work / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(work / "demo.workload") << jxo::demo::check::demoWorkload(kFields + 1);
    std::string ticks;
    for (std::uint32_t f = kFirstCaptured; f < kFirstCaptured + kCycle; ++f)
        ticks += (f == kFirstCaptured ? "" : ",") + std::to_string(f);
    quorel::testing::ProcessOptions options;
    options.env = {{"JXO_GATE3_HEADLESS", "0"},
                   {"DISPLAY", screen.display()},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"SDL_VIDEODRIVER", "x11"},
                   {"JXO_WEXLO_GS_RENDERER", "metal"},
                   {"JXO_WEXLO_GS_ASPECT", "stretch"},
                   {"JXO_GATE3_MC_ROOT", (work / "mc").string()},
                   {"JXO_GATE3_BOUND_WORKLOAD", (work / "demo.workload").string()},
                   {"JXO_PRESENT_DUMP", (work / "frames").string()},
                   {"JXO_PRESENT_DUMP_TICKS", ticks},
                   {"HOME", work.path().string()},
                   {"XDG_DATA_HOME", (work / "data").string()},
                   {"XDG_RUNTIME_DIR", (work / "runtime").string()}};
    if (c.windowSize)
        options.env["JXO_WINDOW_SIZE"] = c.windowSize;
    options.timeout = std::chrono::seconds(120);

    quorel::testing::ProcessResult run;
    std::atomic<bool> ended{false};
    std::thread game([&] {
        run = quorel::testing::runProgram(quorel::testing::quorelProgram().string(),
                                          {(quorel::testing::buildDir() / "demo" / "demo_boot.elf").string()}, options);
        ended = true;
    });
    // Photographs of the window while the game runs: those that show more than one colour (not the
    // first black field, not a window not yet drawn).
    std::optional<WindowPlace> place;
    std::vector<RgbImage> shots;
    int photographs = 0;
    while (!ended && shots.size() < 16) {
        if (!place) {
            place = gameWindow(screen.display());
        } else {
            RgbImage whole;
            if (quorel::testing::rootImage(&whole, screen.display())) {
                ++photographs;
                RgbImage shot = crop(whole, *place);
                if (!shot.rgb.empty() && !oneColour(shot))
                    shots.push_back(std::move(shot));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    game.join();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_NE(run.err.find("[jxo-product] actual renderer=WEXLO hardware GS backend=Metal "), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("cannot present into the view's window"), std::string::npos) << run.err;
    ASSERT_TRUE(place) << "the game's window never appeared on " << screen.display();
    EXPECT_EQ(place->width, c.width);
    EXPECT_EQ(place->height, c.height);
    ASSERT_GE(shots.size(), 2u) << photographs << " photographs of the window, " << shots.size()
                                << " of them showing the scene";

    // Each photograph against every capture of the cycle; the captures are the presented picture at the
    // window's size.
    std::vector<int> best(shots.size(), 256);
    for (std::uint32_t f = kFirstCaptured; f < kFirstCaptured + kCycle; ++f) {
        const std::string n = std::to_string(f);
        const std::string capture = capturePixels(work / "frames" / ("t" + n + "-f" + n + "-p" + n + ".ppm"),
                                                  uint32_t(place->width), uint32_t(place->height));
        ASSERT_FALSE(capture.empty()) << "no capture of field " << f << " at the window's size";
        for (size_t i = 0; i < shots.size(); ++i)
            best[i] = std::min(best[i], difference(shots[i], capture));
    }
    for (size_t i = 0; i < shots.size(); ++i)
        EXPECT_LE(best[i], kTolerance) << "photograph " << i << " of " << shots.size() << " equals no presented frame";

    // At the frame's own size the window shows the frames of a headless run: the same workload run
    // without a window, its captures against the window run's field by field and against the
    // photographs.
    if (place->width != 640 || place->height != 448)
        return;
    fs::create_directories(work / "headless-mc");
    fs::create_directories(work / "headless-frames");
    quorel::testing::ProcessOptions headless = options;
    headless.env["JXO_GATE3_HEADLESS"] = "1";
    headless.env["DISPLAY"] = std::nullopt;
    headless.env["SDL_VIDEODRIVER"] = std::nullopt;
    headless.env["JXO_WINDOW_SIZE"] = std::nullopt;
    headless.env["JXO_GATE3_MC_ROOT"] = (work / "headless-mc").string();
    headless.env["JXO_PRESENT_DUMP"] = (work / "headless-frames").string();
    const auto alone =
        quorel::testing::runProgram(quorel::testing::quorelProgram().string(),
                                    {(quorel::testing::buildDir() / "demo" / "demo_boot.elf").string()}, headless);
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    std::vector<int> bestHeadless(shots.size(), 256);
    for (std::uint32_t f = kFirstCaptured; f < kFirstCaptured + kCycle; ++f) {
        const std::string name = "t" + std::to_string(f) + "-f" + std::to_string(f) + "-p" + std::to_string(f) + ".ppm";
        const std::string windowed = capturePixels(work / "frames" / name, 640, 448);
        const std::string frame = capturePixels(work / "headless-frames" / name, 640, 448);
        ASSERT_FALSE(frame.empty()) << "no headless capture of field " << f;
        RgbImage asShot;
        asShot.width = 640;
        asShot.height = 448;
        asShot.rgb.assign(windowed.begin(), windowed.end());
        EXPECT_LE(difference(asShot, frame), kTolerance)
            << "field " << f << ": the window run presented another frame than the headless run";
        for (size_t i = 0; i < shots.size(); ++i)
            bestHeadless[i] = std::min(bestHeadless[i], difference(shots[i], frame));
    }
    for (size_t i = 0; i < shots.size(); ++i)
        EXPECT_LE(bestHeadless[i], kTolerance)
            << "photograph " << i << " of " << shots.size() << " equals no frame of the headless run";
}

INSTANTIATE_TEST_SUITE_P(Sizes, DemoWindow,
                         ::testing::Values(WindowCase{"DefaultSize", "1280x1024x24", nullptr, 1088, 816},
                                           // rows of 810 pixels: no multiple of 4 or 8
                                           WindowCase{"DefaultSizeOnASmallerScreen", "1024x768x24", nullptr, 810, 608},
                                           WindowCase{"FrameSizeOnASmallerScreen", "1024x768x24", "640x448", 640, 448}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

} // namespace
