// The in-game menu as the game process runs it: SDL key events go through the window layer's routing
// into the menu, the bridge loaded from the product's package draws it with its own UI table at each
// field end (headless presentation into the window's view and layer), and the settings file on disk
// takes the change.
#include "app/menu.h"
#include "host/driver/jxo_gs_backend.h"
#include "host/sdl_presentation.h"

#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using ::testing::HasSubstr;

void pushKey(SDL_Scancode code, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

class MenuWindowTest : public quorel::testing::TempDirTest {
protected:
    void SetUp() override
    {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // The bridge keeps its data folder under HOME.
        ::setenv("HOME", tmp.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
        ini = tmp / "quorel.ini";
        ::setenv("JXO_QUOREL_INI", ini.c_str(), 1);
        for (const char* name :
             {"JXO_QUOREL_CHILD", "JXO_WINDOW_SIZE", "JXO_WINDOW_FULLSCREEN", "JXO_WEXLO_GS_RENDERER", "JXO_GS_BACKEND",
              "JXO_GS_EXECUTION", "JXO_GS_RENDER_MODE", "JXO_TEST_SDL_LIFECYCLE"})
            ::unsetenv(name);
    }
    void TearDown() override
    {
        backend.shutdown();
        presentation.destroy();
        ::unsetenv("JXO_QUOREL_INI");
    }
    // One turn of the game loop: the window's events, then a field end in the bridge.
    void field()
    {
        ::testing::internal::CaptureStderr();
        presentation.pumpEvents();
        std::string error;
        ++fieldNumber;
        const bool ok = backend.vsync(registers, fieldNumber, fieldNumber & 1, &error);
        log += ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << error;
    }
    // A key pressed in one field and released in the next.
    void tap(SDL_Scancode code)
    {
        pushKey(code, true);
        field();
        pushKey(code, false);
        field();
    }
    std::string fileText()
    {
        const auto bytes = quorel::testing::readFile(ini);
        return std::string(bytes.begin(), bytes.end());
    }

    std::filesystem::path ini;
    std::int64_t nowNs = 1'000'000'000;
    jxo::host::SdlPresentation presentation{[this] { return nowNs; }};
    jxo::gsbackend::Backend backend;
    std::uint64_t registers[19] = {};
    std::uint64_t fieldNumber = 0;
    std::string log;
};

TEST_F(MenuWindowTest, KeyEventsOpenToggleAndCloseTheMenuDrawnByTheBridge)
{
    // The bridge draws headless and needs no GPU; the window needs SDL's offscreen video driver.
    bool offscreen = false;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i)
        offscreen = offscreen || std::string_view(SDL_GetVideoDriver(i)) == "offscreen";
    if (!offscreen)
        GTEST_SKIP() << "this SDL build has no offscreen video driver, so no window without a display";
    quorel::testing::writeFile(ini, std::string_view("; mine\n[display]\ninteger_scaling = false\n"));

    std::string error;
    ::testing::internal::CaptureStderr();
    const bool created = presentation.create("Quorel | menu", &error);
    log += ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(created) << error;
    jxo::gsbackend::InitializeOptions options;
    ASSERT_TRUE(presentation.currentSurface(&options.surface));
    options.width = options.surface.pixelWidth;
    options.height = options.surface.pixelHeight;
    options.rendererKind = 2;
    options.presentationMode = 1;
    ::testing::internal::CaptureStderr();
    const bool initialized = backend.initialize(options, &error);
    log += ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(initialized) << error << "\n" << log;

    // The window layer finds the bridge's overlay registration in the loaded library.
    field();
    ASSERT_THAT(log, HasSubstr("[wexlo-gs-bridge] host overlay registered\n"));
    ASSERT_THAT(
        log, HasSubstr("[quorel-menu] in-game menu ready (Esc or F1; settings saved to the launch's settings file)\n"));
    const auto menu = presentation.menu();

    pushKey(SDL_SCANCODE_ESCAPE, true);
    field();
    pushKey(SDL_SCANCODE_ESCAPE, false);
    field();
    ASSERT_TRUE(menu->isOpen.load()) << log;
    EXPECT_GE(menu->framesSeen(), 2u) << "the bridge calls the menu at each field end";

    // Down from Resume through Widescreen, HUD, Picture fit and Fullscreen to Integer scaling; Space
    // toggles it.
    for (int i = 0; i < 5; ++i)
        tap(SDL_SCANCODE_DOWN);
    EXPECT_EQ(fileText(), "; mine\n[display]\ninteger_scaling = false\n") << "moving changes nothing";
    tap(SDL_SCANCODE_SPACE);
    EXPECT_EQ(fileText(), "; mine\n[display]\ninteger_scaling = true\n") << log;
    EXPECT_EQ(menu->currentValue("display", "integer_scaling"), "true");

    // The activated checkbox lets go one field later; then Escape closes the menu.
    field();
    tap(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu->isOpen.load()) << log;
    EXPECT_THAT(log, HasSubstr("[quorel-menu] closed\n"));
    EXPECT_EQ(fileText(), "; mine\n[display]\ninteger_scaling = true\n");

    // Keys typed fast or while the machine is busy act as when typed slowly: Right moves from Resume to
    // Quit, Space quits, whether each key is pressed and released within one frame (taps that the UI,
    // reading key states once a frame, would not see) or in frames of their own.
    for (const bool withinOneFrame : {true, false}) {
        SCOPED_TRACE(withinOneFrame ? "taps within one frame" : "taps over frames");
        menu->quitRequested.store(false);
        pushKey(SDL_SCANCODE_ESCAPE, true);
        pushKey(SDL_SCANCODE_ESCAPE, false);
        if (withinOneFrame) {
            for (const SDL_Scancode code : {SDL_SCANCODE_RIGHT, SDL_SCANCODE_SPACE}) {
                pushKey(code, true);
                pushKey(code, false);
            }
        } else {
            tap(SDL_SCANCODE_RIGHT);
            tap(SDL_SCANCODE_SPACE);
        }
        for (int i = 0; i < 8 && !menu->quitRequested.load(); ++i)
            field();
        EXPECT_TRUE(menu->quitRequested.load()) << log;
        EXPECT_TRUE(menu->isOpen.load()) << "Space pressed Resume instead of Quit\n" << log;
        menu->close();
        field();
    }
}

} // namespace
