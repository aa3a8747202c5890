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
#include <iterator>
#include <unistd.h>

using namespace metal_test;
using jxo::platform::objc::send;

namespace {

class MetalWindowTest : public MetalTest {};

// Runs in a child under the virtual X server (the parent test below starts it).
TEST_F(MetalWindowTest, DISABLED_WindowShowsThePresentedColour)
{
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
    // The screen catches up with a present within a bounded number of tries.
    auto expectWindow = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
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

TEST(MetalWindow, SdlWindowUnderAVirtualXServer)
{
    if (!std::filesystem::exists("/usr/bin/xvfb-run") || !std::filesystem::exists("/usr/bin/xwd"))
        GTEST_SKIP() << "no virtual X server or screenshot tool installed";
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    if (!device)
        GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
    device->release();
    quorel::testing::ProcessOptions options;
    options.env["SDL_VIDEODRIVER"] = "x11";
    options.env["JXO_MTL_VALIDATION"] = "1";
    options.env["DISPLAY"] = std::nullopt;
    options.timeout = std::chrono::milliseconds(120000);
    // The X client libraries unlock their display lock on other threads than they took it, which the
    // thread checker reports as misuse; races it still reports.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    options.env["TSAN_OPTIONS"] = std::string(tsan ? tsan : "") + ":report_mutex_bugs=0";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const auto r = quorel::testing::runProgram(
        "/usr/bin/xvfb-run", {"-a", "-s", "-screen 0 320x240x24", self, "--gtest_also_run_disabled_tests",
                              "--gtest_filter=MetalWindowTest.DISABLED_WindowShowsThePresentedColour"},
        options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("metal: validation"), std::string::npos) << r.err;
}

} // namespace
