// The layer presenting into an SDL window under a virtual X server: the window shows the presented
// colour (read back with the X screenshot tool), survives a resize and closes cleanly.
#include "metal_test_support.h"

#include "platform/metal/QuartzCore.h"
#include "platform/objc/appkit_standins.h"
#include "tests/support/subprocess.h"
#include "tests/support/x_screenshot.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <iterator>
#include <unistd.h>

using namespace metal_test;
using jxo::platform::objc::send;

namespace {

class MetalWindowTest : public MetalTest {};

// Runs in a child under the virtual X server (the parent test below starts it). With
// METAL_WINDOW_SHOWN=0 the screen's windows have no format the driver presents in: the drawables are
// still presented, into the layer's last image.
TEST_F(MetalWindowTest, DISABLED_WindowShowsThePresentedColour)
{
    const char* shownText = std::getenv("METAL_WINDOW_SHOWN");
    const bool onScreen = !shownText || std::string(shownText) != "0";
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("layer", 0, 0, 64, 48, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    id view = send<id>(send<id>(objc_getClass("NSView"), "alloc"), "initWithFrame:", CGRect{{0, 0}, {64, 48}});
    send<void>(view, "setHostWindow:", static_cast<void*>(window));
    id layer = send<id>(objc_getClass("CAMetalLayer"), "layer");
    send<void>(view, "setLayer:", layer);
    send<void>(layer, "setDevice:", static_cast<id>(device));
    send<void>(layer, "setDrawableSize:", CGSize{32, 24}); // scaled up to the window

    auto presentColour = [&](MTLClearColor c) {
        void* pool = objc_autoreleasePoolPush();
        auto* d = static_cast<CAMetalDrawable*>(static_cast<NSObject*>(send<id>(layer, "nextDrawable")));
        ASSERT_NE(d, nullptr);
        std::atomic<bool> shown{false};
        d->addPresentedHandler([&](CAMetalDrawable* p) {
            EXPECT_GT(p->presentedTime(), 0.0) << "shown, not dropped";
            shown = true;
        });
        MTLCommandBuffer* cb = queue->commandBuffer();
        MTLRenderPassDescriptor* pass = MTLRenderPassDescriptor::renderPassDescriptor();
        pass->colorAttachments()[0]->setTexture(d->texture());
        pass->colorAttachments()[0]->setLoadAction(MTLLoadActionClear);
        pass->colorAttachments()[0]->setClearColor(c);
        cb->renderCommandEncoderWithDescriptor(pass)->endEncoding();
        cb->presentDrawable(d);
        cb->commit();
        objc_autoreleasePoolPop(pool);
        for (int i = 0; i < 5000 && !shown; ++i)
            SDL_Delay(1);
        ASSERT_TRUE(shown.load());
    };
    // The screen catches up with a present within a bounded number of tries; off screen, the layer's
    // last image holds the colour.
    auto expectWindow = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        if (!onScreen) {
            jxo::mtl::PresentedImage image;
            ASSERT_TRUE(jxo::mtl::copyLastPresentedImage(layer, &image));
            ASSERT_EQ(image.bgra.size(), size_t(32 * 24 * 4));
            EXPECT_EQ(int(image.bgra[2]), r);
            EXPECT_EQ(int(image.bgra[1]), g);
            EXPECT_EQ(int(image.bgra[0]), b);
            return;
        }
        uint8_t rgb[3] = {};
        bool match = false;
        for (int i = 0; i < 250 && !match; ++i) {
            SDL_PumpEvents();
            match = quorel::testing::rootPixel(x, y, rgb) && rgb[0] == r && rgb[1] == g && rgb[2] == b;
            if (!match)
                SDL_Delay(20);
        }
        EXPECT_TRUE(match) << "at " << x << "," << y << ": " << int(rgb[0]) << " " << int(rgb[1]) << " " << int(rgb[2]);
    };
    int wx = 0, wy = 0;
    presentColour({1, 0, 0, 1});
    SDL_GetWindowPosition(window, &wx, &wy);
    expectWindow(wx + 32, wy + 24, 255, 0, 0);

    SDL_SetWindowSize(window, 120, 90);
    SDL_PumpEvents();
    for (int i = 0; i < 3; ++i)
        presentColour({0, 1, 0, 1}); // the swap chain follows the window
    SDL_GetWindowPosition(window, &wx, &wy);
    expectWindow(wx + 110, wy + 80, 0, 255, 0);

    send<void>(view, "release"); // the layer goes with its view, and its swap chain with it
    SDL_DestroyWindow(window);
    SDL_Quit();
}

// Runs in a child under the virtual X server (the parent test below starts it). A GPU that stops
// behind a present into the window: the present gives up after the set-up wait (here half a second)
// and says so, the layer's teardown does not wait for the GPU either, and once the GPU runs again
// what the window used is destroyed.
TEST_F(MetalWindowTest, DISABLED_AWindowGoesOnWithoutAGpuThatStopped)
{
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("layer", 0, 0, 64, 48, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    id view = send<id>(send<id>(objc_getClass("NSView"), "alloc"), "initWithFrame:", CGRect{{0, 0}, {64, 48}});
    send<void>(view, "setHostWindow:", static_cast<void*>(window));
    id layer = send<id>(objc_getClass("CAMetalLayer"), "layer");
    send<void>(view, "setLayer:", layer);
    send<void>(layer, "setDevice:", static_cast<id>(device));
    send<void>(layer, "setDrawableSize:", CGSize{32, 24});

    // Presents a clear; `after` runs once its buffer is done, before the present thread shows it.
    auto present = [&](std::atomic<int>* shown, std::function<void()> after) {
        void* pool = objc_autoreleasePoolPush();
        auto* d = static_cast<CAMetalDrawable*>(static_cast<NSObject*>(send<id>(layer, "nextDrawable")));
        ASSERT_NE(d, nullptr);
        d->addPresentedHandler([shown](CAMetalDrawable* p) { *shown = p->presentedTime() > 0 ? 1 : 2; });
        MTLCommandBuffer* cb = queue->commandBuffer();
        MTLRenderPassDescriptor* pass = MTLRenderPassDescriptor::renderPassDescriptor();
        pass->colorAttachments()[0]->setTexture(d->texture());
        pass->colorAttachments()[0]->setLoadAction(MTLLoadActionClear);
        pass->colorAttachments()[0]->setClearColor({0, 0, 1, 1});
        cb->renderCommandEncoderWithDescriptor(pass)->endEncoding();
        if (after)
            cb->addCompletedHandler([after](MTLCommandBuffer*) { after(); });
        cb->presentDrawable(d);
        cb->commit();
        objc_autoreleasePoolPop(pool);
    };
    auto settled = [](const std::atomic<int>& shown) {
        for (int i = 0; i < 5000 && shown == 0; ++i)
            SDL_Delay(1);
        return shown.load();
    };
    std::atomic<int> first{0};
    present(&first, nullptr);
    ASSERT_EQ(settled(first), 1) << "shown in the window";

    // The stopped work is committed once the present's own buffer is done, so the present thread's
    // copy into the window queues behind it.
    MTLCommandBuffer* stuck = queue->commandBuffer();
    stuck->retain();
    jxo::mtl::stallCommandBufferForTest(stuck);
    jxo::mtl::setSetUpWaitForTest(0.5);
    testing::internal::CaptureStderr();
    std::atomic<int> second{0};
    present(&second, [stuck] { stuck->commit(); });
    const int outcome = settled(second);
    const auto at = std::chrono::steady_clock::now();
    auto teardown = std::async(std::launch::async, [&] { send<void>(view, "release"); });
    const bool tornDown = teardown.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const double teardownSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
    // The GPU runs again either way, so that a wait that hung ends and the test can too.
    jxo::mtl::releaseStalledCommandBufferForTest(stuck);
    teardown.get();
    stuck->waitUntilCompleted();
    stuck->release();
    const std::string said = testing::internal::GetCapturedStderr();
    jxo::mtl::setSetUpWaitForTest(10);
    EXPECT_EQ(outcome, 2) << "the present behind the stopped GPU was not shown, and not waited for";
    EXPECT_TRUE(tornDown) << "the layer's teardown waited as long as the GPU stood still";
    EXPECT_LT(teardownSeconds, 3.0);
    EXPECT_NE(said.find("has not run within 0.5 seconds: the GPU may have stopped"), std::string::npos) << said;
    // What the window used goes once the GPU is past it (at the next set-up, here a texture's, after a
    // buffer that ran behind it), before the window does.
    MTLCommandBuffer* behind = queue->commandBuffer();
    behind->commit();
    behind->waitUntilCompleted();
    MTLTexture* t = texture(MTLPixelFormatBGRA8Unorm, 4, 4);
    ASSERT_NE(t, nullptr);
    t->release();
    SDL_DestroyWindow(window);
    SDL_Quit();
}

// On a 24-bit screen the window shows what the layer presents. A 16-bit screen's windows have no image
// format on the software driver: the layer says once that it cannot present into the window and keeps
// presenting off screen (without that check every present found no format and was dropped in silence).
TEST(MetalWindow, SdlWindowUnderAVirtualXServer)
{
    if (!std::filesystem::exists("/usr/bin/xvfb-run") || !std::filesystem::exists("/usr/bin/xwd"))
        GTEST_SKIP() << "no virtual X server or screenshot tool installed";
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    if (!device)
        GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
    device->release();
    struct Screen {
        const char* geometry;
        bool shown;
    };
    for (const Screen& screen : {Screen{"320x240x24", true}, Screen{"320x240x16", false}}) {
        SCOPED_TRACE(screen.geometry);
        quorel::testing::ProcessOptions options;
        options.env["SDL_VIDEODRIVER"] = "x11";
        options.env["JXO_MTL_VALIDATION"] = "1";
        options.env["DISPLAY"] = std::nullopt;
        options.env["METAL_WINDOW_SHOWN"] = screen.shown ? "1" : "0";
        options.timeout = std::chrono::milliseconds(120000);
        // The X client libraries unlock their display lock on other threads than they took it, which the
        // thread checker reports as misuse; races it still reports.
        const char* tsan = std::getenv("TSAN_OPTIONS");
        options.env["TSAN_OPTIONS"] = std::string(tsan ? tsan : "") + ":report_mutex_bugs=0";
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
        // The stopped GPU's child on the screen whose windows are presented into.
        const std::string filter = screen.shown ? "MetalWindowTest.DISABLED_WindowShowsThePresentedColour:"
                                                  "MetalWindowTest.DISABLED_AWindowGoesOnWithoutAGpuThatStopped"
                                                : "MetalWindowTest.DISABLED_WindowShowsThePresentedColour";
        const auto r = quorel::testing::runProgram("/usr/bin/xvfb-run",
                                                   {"-a", "-s", std::string("-screen 0 ") + screen.geometry, self,
                                                    "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter},
                                                   options);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(screen.shown ? "[  PASSED  ] 2 tests" : "[  PASSED  ] 1 test"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.err.find("metal: validation"), std::string::npos) << r.err;
        const std::string offScreen = "cannot present into the view's window (its surface has no image format)";
        if (screen.shown)
            EXPECT_EQ(r.err.find("cannot present into the view's window"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(offScreen), std::string::npos) << r.err;
    }
}

// An XWD dump of `pixels` (0xRRGGBB, row by row) in the given layout.
struct XwdLayout {
    const char* name;
    uint32_t bpp, pitch, byteOrder, visualClass;
    uint32_t masks[3];
    bool invertedMap; // a direct-colour map that gives 255 - index
};

std::vector<uint8_t> xwdDump(const XwdLayout& l, uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels)
{
    const uint32_t ncolors = l.visualClass == 5 ? 256 : 0;
    std::vector<uint8_t> b;
    auto put32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(v >> s));
    };
    const uint32_t header[25] = {100,         7,          2,          24, width,   height,  0,
                                 l.byteOrder, 32,         0,          32, l.bpp,   l.pitch, l.visualClass,
                                 l.masks[0],  l.masks[1], l.masks[2], 8,  ncolors, ncolors, width,
                                 height,      0,          0,          0};
    for (uint32_t v : header)
        put32(v);
    for (uint32_t i = 0; i < ncolors; ++i) {
        const uint16_t c = uint16_t((l.invertedMap ? 255 - i : i) * 257);
        put32(i);
        for (int k = 0; k < 3; ++k) {
            b.push_back(uint8_t(c >> 8));
            b.push_back(uint8_t(c));
        }
        b.push_back(7);
        b.push_back(0);
    }
    const size_t start = b.size();
    b.resize(start + size_t(l.pitch) * height, 0xEE); // padding that must not be read
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t rgb = pixels[y * width + x];
            const uint32_t c[3] = {rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF};
            uint32_t v = 0;
            for (int k = 0; k < 3; ++k) {
                int shift = 0, bits = 0;
                uint32_t m = l.masks[k];
                while (!(m & 1)) {
                    m >>= 1;
                    ++shift;
                }
                while (m & 1) {
                    m >>= 1;
                    ++bits;
                }
                v |= (c[k] >> (8 - bits)) << shift;
            }
            const uint32_t n = l.bpp / 8;
            for (uint32_t i = 0; i < n; ++i)
                b[start + size_t(y) * l.pitch + size_t(x) * n + (l.byteOrder == 0 ? i : n - 1 - i)] =
                    uint8_t(v >> (8 * i));
        }
    return b;
}

// The screenshot reader takes each dump's own pixel width, row length, byte order and channel masks:
// a screen with windows of more than one visual dumps packed 24-bit pixels in rows of 32-bit length,
// which read as 4 bytes a pixel gives the picture three quarters wide.
TEST(XwdDump, EveryLayoutReadsAsThePicture)
{
    constexpr uint32_t w = 5, h = 3;
    std::vector<uint32_t> pixels;
    for (uint32_t i = 0; i < w * h; ++i)
        pixels.push_back(0x102030u * (i + 1) ^ (i & 1 ? 0xFF00FFu : 0x00FF00u));
    const XwdLayout layouts[] = {
        {"32-bit pixels, depth 24", 32, w * 4, 0, 4, {0xFF0000, 0xFF00, 0xFF}, false},
        {"packed 24-bit pixels in 32-bit rows", 24, w * 4, 0, 5, {0xFF0000, 0xFF00, 0xFF}, false},
        {"packed 24-bit pixels, most significant byte first, odd row length",
         24,
         w * 3 + 1,
         1,
         4,
         {0xFF0000, 0xFF00, 0xFF},
         false},
        {"32-bit pixels, most significant byte first, blue high", 32, w * 4 + 8, 1, 4, {0xFF, 0xFF00, 0xFF0000}, false},
        {"16-bit pixels of 5, 6 and 5 bits", 16, w * 2 + 2, 0, 4, {0xF800, 0x07E0, 0x001F}, false},
        {"direct colour through its colour map", 32, w * 4, 0, 5, {0xFF0000, 0xFF00, 0xFF}, true},
    };
    for (const XwdLayout& l : layouts) {
        SCOPED_TRACE(l.name);
        quorel::testing::RgbImage image;
        ASSERT_TRUE(quorel::testing::parseXwd(xwdDump(l, w, h, pixels), &image));
        ASSERT_EQ(image.width, w);
        ASSERT_EQ(image.height, h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t rgb = pixels[y * w + x];
                for (int k = 0; k < 3; ++k) {
                    int want = int(rgb >> (16 - 8 * k) & 0xFF);
                    if (l.invertedMap)
                        want = 255 - want;
                    if (l.bpp == 16) { // the dump holds the top 5 or 6 bits, widened back
                        const int bits = k == 1 ? 6 : 5;
                        want = (want >> (8 - bits)) * 255 / ((1 << bits) - 1);
                    }
                    EXPECT_EQ(int(image.at(x, y)[k]), want) << "pixel " << x << "," << y << " channel " << k;
                }
            }
    }
    // What it cannot read, it refuses: a colour-mapped visual, a dump cut short.
    XwdLayout mapped = layouts[0];
    mapped.visualClass = 3;
    quorel::testing::RgbImage image;
    EXPECT_FALSE(quorel::testing::parseXwd(xwdDump(mapped, w, h, pixels), &image));
    std::vector<uint8_t> cut = xwdDump(layouts[1], w, h, pixels);
    cut.resize(cut.size() - layouts[1].pitch);
    EXPECT_FALSE(quorel::testing::parseXwd(cut, &image));
}

} // namespace
