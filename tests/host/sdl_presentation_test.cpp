// The SDL window on SDL's offscreen driver: creation, the surface, full screen, the pointer, the
// in-game menu's input routing and requests, and the overlay registration with the test bridge.
#include "host/sdl_presentation.h"

#include "app/menu.h"
#include "tests/support/build_paths.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

using namespace jxo::host;
using quorel::menu::Input;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace quorel::menu {

// Lives in quorel::menu so that argument-dependent lookup finds it when std::vector<Input> values
// are compared inside gtest. The float coordinates are compared exactly, so expected values should
// be ones a float holds exactly, such as 0.5 or -2.0.
bool operator==(const Input& a, const Input& b)
{
    return a.kind == b.kind && a.code == b.code && a.down == b.down && a.x == b.x && a.y == b.y;
}

// gtest finds this by the same lookup and uses it for failure messages; a wrong input then reads
// as {kind,code,down,x,y} instead of raw bytes.
void PrintTo(const Input& i, std::ostream* os)
{
    *os << "{" << i.kind << "," << i.code << "," << i.down << "," << i.x << "," << i.y << "}";
}

} // namespace quorel::menu

namespace {

// Builds the kind 0 input that key, button and stick events are expected to produce. The position
// has to be zero because operator== compares it too.
Input key(std::uint32_t code, bool down) { return Input{0, code, down, 0, 0}; }

// Queues a made-up key event. SDL_PushEvent copies the event, and nothing reacts to it until the
// next pump(), so several pushes before one pump are handled in the order they were pushed.
void pushKey(SDL_Scancode code, bool down, bool repeat = false, Uint16 mod = 0)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    // A held key reaches SDL programs as further key-down events with this flag set, so a test can
    // tell a new press from a held one.
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

// Takes the stick position as -1 to 1 and scales it to SDL's signed 16-bit range: 0.6 becomes
// 19660 after truncation. Values outside -1 to 1 would not fit the Sint16. No controller with the
// id `which` has to be attached, since the event is placed straight into the queue.
void pushAxis(SDL_JoystickID which, SDL_GameControllerAxis axis, float value)
{
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = which;
    e.caxis.axis = static_cast<Uint8>(axis);
    e.caxis.value = static_cast<Sint16>(value * 32767.0f);
    SDL_PushEvent(&e);
}

void pushButton(SDL_JoystickID which, SDL_GameControllerButton button, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = which;
    e.cbutton.button = static_cast<Uint8>(button);
    SDL_PushEvent(&e);
}

// Shared setup for the window tests: a fixed environment, a clock that moves only when a test
// moves it, and helpers that hand back what was written to stderr. The constructor of
// `presentation` has already run when SetUp starts, so the variables set there act from create()
// onwards.
class PresentationTest : public quorel::testing::TempDirTest {
protected:
    void SetUp() override
    {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        // Some tests set these variables and leave them set, as the 640x480 window size below
        // shows, and the calling shell may define them too. Clearing them before each test keeps
        // the result independent of test order.
        for (const char* name : {"JXO_WINDOW_SIZE", "JXO_WINDOW_FULLSCREEN", "JXO_WEXLO_GS_ASPECT", "JXO_QUOREL_CHILD",
                                 "JXO_QUOREL_INI", "JXO_TEST_SDL_LIFECYCLE", "JXO_M2P_INPUT_FIXTURE"})
            ::unsetenv(name);
    }
    // Uses a non-fatal check and returns the result, so the caller decides with ASSERT_TRUE
    // whether the test can go on. The captured text is stored in createOutput for tests that look
    // at the start-up messages.
    bool create()
    {
        std::string error;
        ::testing::internal::CaptureStderr();
        // gtest allows one stderr capture at a time, so create() and pump() must not be called
        // while a test holds a capture of its own.
        const bool ok = presentation.create("Quorel | test", &error);
        createOutput = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // Runs exactly one round of event handling and returns its stderr text. An empty string
    // therefore means that this round said nothing, which several tests check to prove that a
    // message isn't repeated.
    std::string pump()
    {
        ::testing::internal::CaptureStderr();
        presentation.pumpEvents();
        return ::testing::internal::GetCapturedStderr();
    }
    // Asks SDL instead of the presentation, so the tests compare against the real window state.
    // SDL's desktop full-screen flag contains the SDL_WINDOW_FULLSCREEN bit, so the mask covers
    // both kinds of full screen.
    bool fullscreen() const { return (SDL_GetWindowFlags(presentation.window()) & SDL_WINDOW_FULLSCREEN) != 0; }

    // Fake time in nanoseconds, starting at 5 s. It is declared before `presentation` because
    // members are initialised in that order and the clock lambda reads it.
    std::int64_t nowNs = 5'000'000'000;
    // The lambda captures the fixture and reads nowNs on each call, so a test that changes nowNs
    // moves the time seen by the next pump().
    SdlPresentation presentation{[this] { return nowNs; }};
    std::string createOutput;
};

// Checks the start-up window size as a plain function of the two settings and the usable desktop
// area, with no window involved.
TEST(WindowSize, Table)
{
    // `size` and `aspect` stand for the two settings, null meaning unset; `bounds` says whether
    // the usable area is known; `w` and `h` are the expected result, and `warns` whether the size
    // text is reported as invalid.
    struct Case {
        const char* size;
        const char* aspect;
        bool bounds;
        int usableW, usableH;
        int w, h;
        bool warns;
    };
    // Widths follow from the height and the aspect. At height 840, 4:3 gives 1120, 16:9 gives
    // 1493.3 cut to 1493, and 16:10 gives 1344; at 1120, 21:9 gives 2613. An unlisted aspect such
    // as 5:4 counts as 4:3. An unknown or zero-height area gives 1280x960, a 1000-wide one limits
    // the width to 1000, and a very small one still gives 640x480.
    const Case cases[] = {
        {"320x224", nullptr, true, 1920, 1055, 320, 224, false},
        {"16384x16384", nullptr, true, 1920, 1055, 16384, 16384, false},
        {"319x224", nullptr, true, 1920, 1055, 1120, 840, true},
        {"1280x720p", nullptr, true, 1920, 1055, 1120, 840, true},
        {"1280", nullptr, true, 1920, 1055, 1120, 840, true},
        {"", nullptr, true, 1920, 1055, 1120, 840, false},
        {nullptr, nullptr, false, 0, 0, 1280, 960, false},
        {nullptr, nullptr, true, 1920, 0, 1280, 960, false},
        {nullptr, "16:9", true, 1920, 1055, 1493, 840, false},
        {nullptr, "16:10", true, 1920, 1055, 1344, 840, false},
        {nullptr, "21:9", true, 3440, 1400, 2613, 1120, false},
        {nullptr, "5:4", true, 1920, 1055, 1120, 840, false},
        {nullptr, nullptr, true, 1000, 1055, 1000, 744, false},
        {nullptr, nullptr, true, 500, 400, 640, 480, false},
    };
    for (const Case& c : cases) {
        // Names the row in any failure. The null checks are needed because a std::string can't be
        // built from a null pointer.
        SCOPED_TRACE(std::string(c.size ? c.size : "(unset)") + " " + (c.aspect ? c.aspect : ""));
        ::testing::internal::CaptureStderr();
        const WindowSize size = windowSizeFor(c.size, c.aspect, c.bounds, c.usableW, c.usableH);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(size.width, c.w);
        EXPECT_EQ(size.height, c.h);
        // Only rows that warn read c.size here, and those all have one. The comparison is exact,
        // so a row that should be silent fails on any output; an empty size counts as unset and
        // doesn't warn.
        const std::string warning =
            c.warns ? std::string("[sdl] ignoring invalid JXO_WINDOW_SIZE=") + c.size + " (want WxH)\n" : std::string();
        EXPECT_EQ(err, warning);
    }
}

// Follows one presentation through its whole life: before creation, with a window, with an
// unusable drawable, after a quit event and after destroy().
TEST_F(PresentationTest, CreateReportsTheWindowAndItsSurface)
{
    jxo::gsbackend::NativeSurface surface;
    EXPECT_FALSE(presentation.currentSurface(&surface)) << "empty presentation";
    // The close callback answers true when there is no window to keep running for, both for an
    // empty presentation and for a null one. It turns false once the window exists.
    EXPECT_TRUE(SdlPresentation::closeCallback(&presentation));
    EXPECT_TRUE(SdlPresentation::closeCallback(nullptr));

    ::setenv("JXO_WINDOW_SIZE", "640x480", 1);
    ASSERT_TRUE(create());
    EXPECT_THAT(createOutput, HasSubstr("[sdl-pad] analog=1 rumble=1\n"));
    EXPECT_THAT(createOutput, HasSubstr("[sdl] window 640x480 (F11 or Cmd+Ctrl+F toggles fullscreen)\n"));
    EXPECT_FALSE(SdlPresentation::closeCallback(&presentation));
    // The static callback receives the presentation as its argument and must give the same kind of
    // answer as currentSurface().
    ASSERT_TRUE(SdlPresentation::surfaceCallback(&presentation, &surface));
    EXPECT_EQ(surface.kind, 1u);
    EXPECT_NE(surface.view, nullptr);
    EXPECT_NE(surface.layer, nullptr);
    // The surface is measured in pixels. At the scale of 1 expected on this driver it equals the
    // 640x480 window size.
    EXPECT_EQ(surface.pixelWidth, 640u);
    EXPECT_EQ(surface.pixelHeight, 480u);
    EXPECT_FLOAT_EQ(surface.scale, 1.0f);
    EXPECT_TRUE(surface.valid);
    EXPECT_FALSE(presentation.currentSurface(nullptr));
    EXPECT_TRUE(presentation.padBackend() != nullptr);
    ASSERT_TRUE(presentation.menu() != nullptr);
    EXPECT_FALSE(presentation.menu()->hasSettingsPath());

    // A minimised window whose drawable reads 0 gives no surface.
    presentation.setDrawableSizeSource([](SDL_Window*, int* w, int* h) {
        *w = 0;
        *h = 448;
    });
    // The height is still 448 here, so a single zero dimension is enough to refuse the surface.
    // Handing over an empty function then brings back the normal size query.
    EXPECT_FALSE(presentation.currentSurface(&surface));
    presentation.setDrawableSizeSource({});
    EXPECT_TRUE(presentation.currentSurface(&surface));

    // Pushing the quit event changes nothing by itself; the close callback reports it after pump()
    // has taken it from the queue. The window stays until destroy(), which also drops the surface
    // and the pad back end.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    pump();
    EXPECT_TRUE(SdlPresentation::closeCallback(&presentation));
    presentation.destroy();
    EXPECT_FALSE(presentation.currentSurface(&surface));
    EXPECT_TRUE(presentation.padBackend() == nullptr);
}

TEST_F(PresentationTest, F11TogglesFullScreenAndTheStillPointerHidesThere)
{
    ASSERT_TRUE(create());
    EXPECT_FALSE(fullscreen());
    EXPECT_EQ(pump(), "") << "the pointer stays visible in a window";

    // One pump is enough for both messages: the toggle is handled, and as no mouse motion has been
    // seen yet the pointer counts as still and hides at once.
    pushKey(SDL_SCANCODE_F11, true);
    std::string out = pump();
    EXPECT_TRUE(fullscreen());
    EXPECT_THAT(out, HasSubstr("[sdl] fullscreen=1\n"));
    EXPECT_THAT(out, HasSubstr("[sdl] pointer hidden (full screen, mouse still)\n"));
    EXPECT_TRUE(presentation.pointerHidden());
    EXPECT_TRUE(presentation.menu()->fullscreen());
    // The third argument marks this as a repeat. If repeats toggled, holding F11 would flip the
    // window back and forth.
    pushKey(SDL_SCANCODE_F11, true, true);
    pump();
    EXPECT_TRUE(fullscreen()) << "a held F11 does nothing more";

    // Pointer activity shows it; it hides again once it is 2 s old.
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    SDL_PushEvent(&motion);
    EXPECT_THAT(pump(), HasSubstr("[sdl] pointer shown\n"));
    // Stops one nanosecond short of 2 s after the motion, so the pointer must still be visible.
    // The next step brings the age to exactly 2,000,000,000 ns, which is already enough to hide
    // it.
    nowNs += 1'999'999'999;
    pump();
    EXPECT_FALSE(presentation.pointerHidden());
    nowNs += 1;
    pump();
    EXPECT_TRUE(presentation.pointerHidden());
    // Not while the menu is open.
    auto menu = presentation.menu();
    // No bridge is loaded in this test, so nothing registers the menu. It has to be marked ready
    // by hand, because open() does nothing before that.
    menu->ready = true;
    menu->open();
    pump();
    EXPECT_FALSE(presentation.pointerHidden());
    // The clock hasn't moved since the pointer was hidden, so its last activity is still 2 s old
    // and closing the menu hides it again in the very next pump.
    menu->close();
    pump();
    EXPECT_TRUE(presentation.pointerHidden());

    // Cmd+Ctrl+F leaves SDL's full screen; a second F11 would too.
    pushKey(SDL_SCANCODE_F, true, false, KMOD_LCTRL | KMOD_LGUI);
    out = pump();
    EXPECT_FALSE(fullscreen());
    EXPECT_THAT(out, HasSubstr("[sdl] fullscreen=0\n"));
    EXPECT_FALSE(presentation.pointerHidden());
    pushKey(SDL_SCANCODE_F11, true);
    pump();
    pushKey(SDL_SCANCODE_F11, true);
    pump();
    EXPECT_FALSE(fullscreen());
}

// Goes through the ways an event can reach the menu: ignored while closed, opening or closing it,
// or turned into an Input with a fixed code. Each takeInputs() empties the queue, so each block
// starts from nothing.
TEST_F(PresentationTest, MenuRoutingOfKeysPointerAndControllers)
{
    ASSERT_TRUE(create());
    auto menu = presentation.menu();
    menu->ready = true;

    // Closed: keys reach nobody here (the game reads them through the pad back end).
    pushKey(SDL_SCANCODE_W, true);
    pushButton(0, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    pump();
    EXPECT_FALSE(menu->isOpen.load());
    EXPECT_TRUE(menu->takeInputs().empty());

    // Escape opens it with the pointer position first; then Escape posts 12.
    pushKey(SDL_SCANCODE_ESCAPE, true);
    EXPECT_THAT(pump(), HasSubstr("[quorel-menu] open\n"));
    ASSERT_TRUE(menu->isOpen.load());
    // A single entry shows two things: the pointer position is posted on opening, and the Escape
    // that opened the menu isn't also posted as a press of code 12.
    std::vector<Input> inputs = menu->takeInputs();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].kind, 1u);

    // Several keys share a code, for example A and Left both give 2. Escape is in the table as
    // well: with the menu open it posts 12 and doesn't close the menu.
    const std::pair<SDL_Scancode, std::uint32_t> keys[] = {
        {SDL_SCANCODE_TAB, 1},       {SDL_SCANCODE_A, 2},        {SDL_SCANCODE_LEFT, 2},
        {SDL_SCANCODE_D, 3},         {SDL_SCANCODE_RIGHT, 3},    {SDL_SCANCODE_W, 4},
        {SDL_SCANCODE_UP, 4},        {SDL_SCANCODE_S, 5},        {SDL_SCANCODE_DOWN, 5},
        {SDL_SCANCODE_PAGEUP, 6},    {SDL_SCANCODE_PAGEDOWN, 7}, {SDL_SCANCODE_HOME, 8},
        {SDL_SCANCODE_END, 9},       {SDL_SCANCODE_SPACE, 10},   {SDL_SCANCODE_RETURN, 11},
        {SDL_SCANCODE_KP_ENTER, 11}, {SDL_SCANCODE_ESCAPE, 12},  {SDL_SCANCODE_BACKSPACE, 12},
        {SDL_SCANCODE_LSHIFT, 13},   {SDL_SCANCODE_RSHIFT, 13},
    };
    // Grows in the same order as the events are pushed. The final comparison covers the whole
    // list, so a missing, extra or misplaced input fails the test.
    std::vector<Input> expected;
    for (const auto& [scancode, code] : keys) {
        pushKey(scancode, true);
        pushKey(scancode, true, true); // a repeat posts nothing
        pushKey(scancode, false);
        expected.push_back(key(code, true));
        expected.push_back(key(code, false));
    }
    pushKey(SDL_SCANCODE_Q, true); // not in the table
    const std::pair<SDL_GameControllerButton, std::uint32_t> buttons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 14},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 15},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 16},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 17},
        {SDL_CONTROLLER_BUTTON_A, 18},
        {SDL_CONTROLLER_BUTTON_B, 19},
        {SDL_CONTROLLER_BUTTON_X, 20},
        {SDL_CONTROLLER_BUTTON_Y, 21},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 22},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 23},
    };
    // Id 7 belongs to no controller seen earlier, which shows that button presses are taken from
    // any id, unlike the stick, which needs a record of its own.
    for (const auto& [button, code] : buttons) {
        pushButton(7, button, true);
        pushButton(7, button, false);
        expected.push_back(key(code, true));
        expected.push_back(key(code, false));
    }
    pushButton(7, SDL_CONTROLLER_BUTTON_START, true); // not in the table
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    // The menu's button codes don't follow SDL's numbers: left, middle and right are 1, 2 and 3 in
    // SDL but 0, 2 and 1 here. The event is reused between pushes, which works because SDL copies
    // it.
    for (const auto& [button, code] :
         {std::pair<Uint8, std::uint32_t>{SDL_BUTTON_LEFT, 0}, {SDL_BUTTON_MIDDLE, 2}, {SDL_BUTTON_RIGHT, 1}}) {
        e.button.button = button;
        SDL_PushEvent(&e);
        expected.push_back(Input{2, code, true, 0, 0});
    }
    e.button.button = SDL_BUTTON_X1;
    SDL_PushEvent(&e);
    // Only the precise fields are filled, so the expected values must come from them and not from
    // the whole-step ones. The flipped direction reverses both signs: 0.5 becomes -0.5 and -2
    // becomes 2.
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.preciseX = 0.5f;
    wheel.wheel.preciseY = -2.0f;
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    SDL_PushEvent(&wheel);
    expected.push_back(Input{3, 0, false, -0.5f, 2.0f});
    // One pump handles the whole batch. It yields 64 inputs, 40 from keys, 20 from buttons, 3 from
    // the mouse and 1 from the wheel, well under the 256 the menu's queue holds.
    pump();
    EXPECT_EQ(menu->takeInputs(), expected);

    // F1 closes and opens; Guide toggles too; their releases do nothing.
    pushKey(SDL_SCANCODE_F1, true);
    // Pushed before the same pump as the press: if the release toggled too, the menu would end up
    // open again.
    pushKey(SDL_SCANCODE_F1, false);
    EXPECT_THAT(pump(), HasSubstr("[quorel-menu] closed\n"));
    EXPECT_FALSE(menu->isOpen.load());
    pushButton(3, SDL_CONTROLLER_BUTTON_GUIDE, true);
    pushButton(3, SDL_CONTROLLER_BUTTON_GUIDE, false);
    pump();
    EXPECT_TRUE(menu->isOpen.load());
    // Throws away what opening the menu posted, so that the stick checks below compare against an
    // empty start.
    menu->takeInputs();

    // The left stick with hysteresis: 0.45 nothing, 0.6 press, 0.35 kept, 0.25 released.
    for (float v : {0.45f, 0.6f, 0.35f, 0.25f})
        pushAxis(1, SDL_CONTROLLER_AXIS_LEFTX, v);
    // Negative Y is up, so this posts 14, the same code as the D-pad's up button. It stays
    // pressed, as no return to the centre follows.
    pushAxis(1, SDL_CONTROLLER_AXIS_LEFTY, -0.7f);
    pushAxis(1, SDL_CONTROLLER_AXIS_RIGHTX, 0.9f); // other axes are not navigation
    pump();
    EXPECT_EQ(menu->takeInputs(), (std::vector<Input>{key(17, true), key(17, false), key(14, true)}));

    // Two controllers own both records; a third one's stick is ignored. Unplugging releases.
    pushAxis(2, SDL_CONTROLLER_AXIS_LEFTX, 0.8f);
    // Controller 1 took the first record in the stick check above and controller 2 has just taken
    // the second, so this push finds none free and posts nothing.
    pushAxis(3, SDL_CONTROLLER_AXIS_LEFTX, -0.8f);
    SDL_Event removed{};
    removed.type = SDL_CONTROLLERDEVICEREMOVED;
    // For a removal SDL gives the controller's instance id, the same number the axis events carry,
    // so 2 names the stick that is still held. Its release, code 17, has to be posted or the menu
    // would keep moving right.
    removed.cdevice.which = 2;
    SDL_PushEvent(&removed);
    pump();
    EXPECT_EQ(menu->takeInputs(), (std::vector<Input>{key(17, true), key(17, false)}));
    pushAxis(3, SDL_CONTROLLER_AXIS_LEFTX, -0.8f);
    pump();
    EXPECT_EQ(menu->takeInputs(), (std::vector<Input>{key(16, true)})) << "the freed record takes the third one";
}

// Covers what the menu asks of the window through its shared fields. The presentation acts on them
// inside pumpEvents().
TEST_F(PresentationTest, MenuRequests)
{
    ASSERT_TRUE(create());
    auto menu = presentation.menu();
    menu->fullscreenRequest = 1;
    pump();
    EXPECT_TRUE(fullscreen());
    // 1 asks for full screen, 0 for a window and -1 means no request. The value goes back to -1
    // once handled, so a request isn't applied again on later pumps.
    EXPECT_EQ(menu->fullscreenRequest.load(), -1);
    menu->fullscreenRequest = 0;
    pump();
    EXPECT_FALSE(fullscreen());

    // Without the launcher's child marker a restart request is dropped and the game goes on.
    menu->restartRequested = true;
    pump();
    // The flag must be cleared even though the request is refused; no restart stays pending and
    // the window isn't asked to close.
    EXPECT_FALSE(menu->restartRequested.load());
    EXPECT_FALSE(presentation.restartPending());
    EXPECT_FALSE(presentation.closeRequested());

    menu->quitRequested = true;
    EXPECT_THAT(pump(), HasSubstr("[quorel-menu] quit\n"));
    EXPECT_TRUE(presentation.closeRequested());
}

// The bridge image is found by its file name and accepted when its registration function lives in
// that very file, here loaded through a symbolic link.
TEST_F(PresentationTest, OverlayRegistersWithTheBridgeAndDestroyClearsIt)
{
    const fs::path bridge = quorel::testing::buildDir() / "test-bridges" / "libjxo-test-gs-bridge.so";
    fs::create_directories(tmp / "link");
    const fs::path link = tmp / "link" / "libjxo-wexlo-gs-bridge.dylib";
    fs::create_symlink(bridge, link);
    // The library has to be loaded before the first pump, which is where the overlay is looked
    // for. RTLD_LOCAL keeps its symbols out of the global scope, so they must be reached through
    // the loaded library itself.
    void* handle = ::dlopen(link.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();

    ASSERT_TRUE(create());
    auto menu = presentation.menu();
    const std::string out = pump();
    EXPECT_THAT(out, HasSubstr("[wexlo-gs-bridge] host overlay registered\n"));
    EXPECT_THAT(out, HasSubstr("[quorel-menu] in-game menu ready (Esc or F1; settings not saved)\n"));
    EXPECT_TRUE(menu->ready.load());
    // Registration happens once: a second pump finds the menu ready and says nothing more.
    EXPECT_EQ(pump(), "");

    // The bridge calls the menu's frame callback at each field end.
    using CreateFn = decltype(&jxo_wexlo_gs_bridge_create);
    using VsyncFn = decltype(&jxo_wexlo_gs_bridge_vsync);
    using DestroyFn = decltype(&jxo_wexlo_gs_bridge_destroy);
    // The functions are fetched from the loaded image. The decltype aliases above use the header's
    // declarations for their types alone and don't make the test link against a bridge.
    auto createBridge = reinterpret_cast<CreateFn>(::dlsym(handle, "jxo_wexlo_gs_bridge_create"));
    auto vsync = reinterpret_cast<VsyncFn>(::dlsym(handle, "jxo_wexlo_gs_bridge_vsync"));
    auto destroyBridge = reinterpret_cast<DestroyFn>(::dlsym(handle, "jxo_wexlo_gs_bridge_destroy"));
    JxoWexloGsBridgeConfig config{};
    // The bridge compares these sizes with its own minimum and refuses a structure that is too
    // small, so both must be filled in before the call.
    config.size = sizeof config;
    JxoWexloGsBridgeCapabilities caps{};
    caps.size = sizeof caps;
    char err[512] = {};
    JxoWexloGsBridge* b = createBridge(&config, &caps, err, sizeof err);
    ASSERT_NE(b, nullptr) << err;
    JxoWexloGsPrivilegedRegisters regs{};
    ASSERT_EQ(vsync(b, &regs, 1, 0, err, sizeof err), 1) << err;
    EXPECT_EQ(menu->framesSeen(), 1u);

    ::testing::internal::CaptureStderr();
    presentation.destroy();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[wexlo-gs-bridge] host overlay cleared\n"));
    // The bridge keeps working without an overlay: the field succeeds, but the frame count stays
    // at 1.
    ASSERT_EQ(vsync(b, &regs, 2, 1, err, sizeof err), 1) << err;
    EXPECT_EQ(menu->framesSeen(), 1u) << "the callback is gone";
    // Both the bridge and the presentation's cleared registration use code inside the library, so
    // they have to be finished before dlclose.
    destroyBridge(b);
    ::dlclose(handle);
}

// An image with the bridge's name whose registration function resolves into another file (here a
// library that only depends on the bridge) leaves the menu unavailable, said once.
TEST_F(PresentationTest, OverlayInAnotherFileMeansNoMenu)
{
    fs::create_directories(tmp / "elsewhere");
    const fs::path copy = tmp / "elsewhere" / "libjxo-wexlo-gs-bridge.dylib";
    fs::copy_file(quorel::testing::buildDir() / "test-bridges" / "libjxo-overlay-shim.so", copy);
    void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    // dlsym on a handle also searches the libraries it depends on, so the name is found even
    // though the function lives in another file. The test needs exactly that situation.
    ASSERT_NE(::dlsym(handle, "jxo_wexlo_gs_bridge_set_overlay"), nullptr);

    ASSERT_TRUE(create());
    EXPECT_EQ(pump(), "[quorel-menu] bridge has no overlay support; in-game menu unavailable\n");
    // Many further pumps stay silent, so the failed lookup isn't reported again each time events
    // are handled.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(pump(), "");
    EXPECT_FALSE(presentation.menu()->ready.load());
    pushKey(SDL_SCANCODE_ESCAPE, true);
    pump();
    EXPECT_FALSE(presentation.menu()->isOpen.load()) << "the menu opens only once registered";
    presentation.destroy();
    ::dlclose(handle);
}

// The test-only lifecycle sequence drives the window through resize, full screen, minimise and hide;
// the states it checks need a window manager.
TEST_F(PresentationTest, LifecycleSequence)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as missing. X11 is preferred when both displays are
    // present.
    if ((!display || !*display) && (!wayland || !*wayland))
        GTEST_SKIP() << "the lifecycle sequence needs a window manager (no DISPLAY or WAYLAND_DISPLAY)";
    ::setenv("SDL_VIDEODRIVER", display && *display ? "x11" : "wayland", 1);
    ::setenv("JXO_TEST_SDL_LIFECYCLE", "1", 1);
    ASSERT_TRUE(create());
    EXPECT_TRUE(presentation.lifecycleTestEnabled());
    std::string error;
    // Before any step has run the sequence must count as incomplete and give its reason, so
    // success at the end can't come from a default value.
    EXPECT_FALSE(presentation.lifecycleTestComplete(&error));
    EXPECT_EQ(error, "test-only SDL lifecycle sequence did not complete");
    const std::int64_t start = nowNs;
    jxo::gsbackend::NativeSurface surface;
    // Moves the fake clock through 6.3 s in 631 steps of 10 ms. The sequence sees the full time
    // while the test sleeps about 1 ms per step, which leaves the window manager some real time to
    // act.
    for (int ms = 0; ms <= 6300; ms += 10) {
        nowNs = start + std::int64_t(ms) * 1000000;
        presentation.pumpEvents();
        // Asked for at each step as a running program would. The result isn't checked, because a
        // minimised or hidden window may have no surface to give.
        presentation.currentSurface(&surface);
        SDL_Delay(1);
    }
    EXPECT_TRUE(presentation.lifecycleTestComplete(&error)) << error;
    ::unsetenv("JXO_TEST_SDL_LIFECYCLE");
}

// The program opens its window on SDL's offscreen driver and gets past the window step (the run then
// stops where the bridge is loaded).
TEST_F(PresentationTest, TheProgramOpensItsWindow)
{
    quorel::testing::ProcessOptions options;
    // These settings go to the child process. The fixture's own presentation is never created in
    // this test.
    options.env = {{"SDL_VIDEODRIVER", "offscreen"}, {"JXO_GATE3_MC_ROOT", (tmp / "cards").string()}};
    options.timeout = std::chrono::seconds(120);
    const quorel::testing::ProcessResult r =
        quorel::testing::runProgram(quorel::testing::quorelProgram().string(),
                                    {(quorel::testing::buildDir() / "demo" / "demo_boot.elf").string()}, options);
    // The size stands between the two parts of the message, so they are checked separately and the
    // test doesn't depend on the size chosen.
    EXPECT_THAT(r.err, HasSubstr("[sdl] window "));
    EXPECT_THAT(r.err, HasSubstr(" (F11 or Cmd+Ctrl+F toggles fullscreen)\n"));
    EXPECT_THAT(r.err, HasSubstr("[jxo-product] input/event owner=SDL "));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("SDL Metal host initialization failed")));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("did not provide a drawable surface")));
}

// Tests the menu object alone, without a window or a bridge: when it accepts inputs, how its queue
// overflows and which frame callbacks it counts.
TEST(MenuTest, QueueOpenAndFrameCallback)
{
    quorel::menu::Menu menu("", "");
    menu.open();
    EXPECT_FALSE(menu.isOpen.load()) << "not available yet";
    menu.post(key(1, true));
    EXPECT_TRUE(menu.takeInputs().empty()) << "nothing is queued while closed";
    menu.ready = true;
    ::testing::internal::CaptureStderr();
    menu.open();
    menu.open();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[quorel-menu] open\n");
    // 300 posts into a queue of 256 push out the 300 - 256 = 44 oldest, codes 0 to 43, so the list
    // runs from 44 to 299.
    for (std::uint32_t i = 0; i < 300; ++i)
        menu.post(key(i, true));
    std::vector<Input> inputs = menu.takeInputs();
    // Fatal on purpose, since front() and back() on an empty vector would be undefined.
    ASSERT_EQ(inputs.size(), 256u);
    EXPECT_EQ(inputs.front().code, 44u) << "the oldest went";
    EXPECT_EQ(inputs.back().code, 299u);
    // Left in the queue so that close() has something to discard; otherwise the empty result below
    // would prove nothing.
    menu.post(key(1, true));
    ::testing::internal::CaptureStderr();
    menu.close();
    menu.close();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[quorel-menu] closed\n");
    EXPECT_TRUE(menu.takeInputs().empty());

    JxoWexloGsBridgeUi ui{};
    // One byte short of the required size. Together with the null frame and the null menu this
    // gives three calls that must be ignored, leaving the count at 0.
    ui.size = JXO_WEXLO_GS_BRIDGE_UI_SIZE - 1;
    quorel::menu::Menu::frameCallback(&menu, &ui);
    quorel::menu::Menu::frameCallback(&menu, nullptr);
    quorel::menu::Menu::frameCallback(nullptr, &ui);
    EXPECT_EQ(menu.framesSeen(), 0u);
    ui.size = JXO_WEXLO_GS_BRIDGE_UI_SIZE;
    quorel::menu::Menu::frameCallback(&menu, &ui);
    EXPECT_EQ(menu.framesSeen(), 1u);

    menu.fullscreenChanged(true, true);
    EXPECT_TRUE(menu.fullscreen());
}

} // namespace
