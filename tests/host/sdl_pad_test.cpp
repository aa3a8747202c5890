// Host pads against real SDL: controllers are SDL virtual joysticks with a game-controller mapping,
// rumble is what their Rumble callback sees, and the keyboard map reads a state the test sets.
#include "host/ps2_pad.h"
#include "host/sdl_pad_backend.h"

#include "app/menu.h"
#include "tests/support/virtual_pad.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace jxo::host;
using ::testing::HasSubstr;

namespace {

using quorel::testing::VirtualPad;

// Gives every virtual pad the same standard mapping, so SDL opens it as a game controller and
// tests differ only by the name, which the port log lines print.
VirtualPad::Desc padNamed(const char* name)
{
    VirtualPad::Desc desc;
    desc.name = name;
    desc.mapping = VirtualPad::kStandardMapping;
    return desc;
}

// Builds the event by hand so a test can pass it straight to the backend, without SDL's event
// queue. SDL gives `which` two meanings: a device index for an added controller, an instance id
// for a removed one, so callers must pass the kind that fits the type.
SDL_Event deviceEvent(Uint32 type, Sint32 which)
{
    SDL_Event e{};
    e.type = type;
    e.cdevice.which = which;
    return e;
}

// Runs a backend on state the test owns: the clock, the key array, the menu and the virtual pads.
// A test changes that state, then calls refreshAndRead to see what the game would get. Pads
// plugged before make() are found without any event; one plugged later needs an added event passed
// to the backend.
class SdlPadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
        // The test's window never has the keyboard focus, without which SDL drops joystick input.
        ::setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        // A failed assertion here skips the test body, but TearDown still runs, so TearDown must
        // cope with a window that was never created.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        window = SDL_CreateWindow("pads", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        menu = std::make_shared<quorel::menu::Menu>(std::filesystem::path(), std::filesystem::path());
        // With a ready menu, Escape is not reported as Circle; the keyboard test clears this flag
        // to get the other case.
        menu->ready = true;
    }
    void TearDown() override
    {
        // The order matters: the backend uses the window and the pads' SDL devices, so it is
        // released first, and SDL_Quit comes last because the pads and the window still need SDL
        // while they are destroyed.
        backend.reset();
        pads.clear();
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }

    // Replaces any earlier backend while pads, clock and keys keep their state, so one test can go
    // on under other options. Without a window the backend has no keyboard to fall back on.
    SdlHostPadBackend& make(SdlHostPadBackend::Options options = {}, bool withWindow = true)
    {
        backend = std::make_shared<SdlHostPadBackend>(
            withWindow ? window : nullptr, menu, std::move(options), [this] { return nowNs; },
            [this](int* count) {
                *count = SDL_NUM_SCANCODES;
                // Hands out the fixture's own array, not a copy, so a key a test writes later is
                // seen at the next read.
                return keys;
            });
        return *backend;
    }
    // The returned reference stays valid when more pads are plugged, because the vector holds
    // pointers and only those move when it grows. It ends with TearDown.
    VirtualPad& plug(const char* name = "Virtual Test Pad")
    {
        pads.push_back(std::make_unique<VirtualPad>(padNamed(name)));
        return *pads.back();
    }
    // The order is needed: a virtual pad's new buttons and axes reach SDL only at the joystick
    // update, the backend picks them up in refresh, and the snapshot then shows them.
    HostPadSnapshot refreshAndRead(std::uint32_t port)
    {
        SDL_JoystickUpdate();
        backend->refresh();
        return backend->snapshot(port);
    }

    SDL_Window* window = nullptr;
    std::shared_ptr<quorel::menu::Menu> menu;
    std::shared_ptr<SdlHostPadBackend> backend;
    std::vector<std::unique_ptr<VirtualPad>> pads;
    // Nanoseconds, moved only by the tests, so timed behaviour needs no waiting. The start value
    // of one second shows up as ns=1000000000 in the expected rumble log.
    std::int64_t nowNs = 1'000'000'000;
    // Indexed by SDL scancode; nonzero means held.
    Uint8 keys[SDL_NUM_SCANCODES] = {};
};

TEST_F(SdlPadTest, ControllerMapAndAHeldButtonThroughTheMenu)
{
    VirtualPad& pad = plug();
    make();
    HostPadSnapshot s = refreshAndRead(0);
    ASSERT_TRUE(s.connected);
    // A controller's snapshot id is its SDL instance id, which lets a test tell which of two pads
    // a port is reading.
    EXPECT_EQ(s.id, static_cast<std::uint64_t>(pad.id));
    EXPECT_EQ(backend->capabilities(0), hostpad::kAnalogSticks | hostpad::kAnalogTriggers | hostpad::kRumble);

    struct Case {
        SDL_GameControllerButton button;
        std::uint32_t ps2;
    };
    for (const Case& c :
         {Case{SDL_CONTROLLER_BUTTON_A, hostpad::kCross}, Case{SDL_CONTROLLER_BUTTON_B, hostpad::kCircle},
          Case{SDL_CONTROLLER_BUTTON_X, hostpad::kSquare}, Case{SDL_CONTROLLER_BUTTON_Y, hostpad::kTriangle},
          Case{SDL_CONTROLLER_BUTTON_BACK, hostpad::kSelect}, Case{SDL_CONTROLLER_BUTTON_START, hostpad::kStart},
          Case{SDL_CONTROLLER_BUTTON_LEFTSTICK, hostpad::kL3}, Case{SDL_CONTROLLER_BUTTON_RIGHTSTICK, hostpad::kR3},
          Case{SDL_CONTROLLER_BUTTON_LEFTSHOULDER, hostpad::kL1},
          Case{SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, hostpad::kR1}, Case{SDL_CONTROLLER_BUTTON_DPAD_UP, hostpad::kUp},
          Case{SDL_CONTROLLER_BUTTON_DPAD_DOWN, hostpad::kDown}, Case{SDL_CONTROLLER_BUTTON_DPAD_LEFT, hostpad::kLeft},
          Case{SDL_CONTROLLER_BUTTON_DPAD_RIGHT, hostpad::kRight}}) {
        pad.button(c.button, true);
        // Compares the whole mask, so a button that also set a second bit would fail. That works
        // only because each button is released before the next one is pressed.
        EXPECT_EQ(refreshAndRead(0).buttons, c.ps2) << c.button;
        pad.button(c.button, false);
    }
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    // SDL's Y axis is negative upwards, so the sign is flipped. The result must be 1.0 even though
    // 32768 / 32767 is slightly more.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0); // half way
    s = refreshAndRead(0);
    EXPECT_FLOAT_EQ(s.leftX, 1.0f);
    EXPECT_FLOAT_EQ(s.leftY, 1.0f) << "Y is positive upwards";
    EXPECT_NEAR(s.l2, 0.5f, 0.001f);
    // A half-pulled trigger gives both an analog level and the digital L2 bit.
    EXPECT_EQ(s.buttons, hostpad::kL2);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    // A trigger rests at the bottom of its raw range, not at 0; left at 0 it would keep reporting
    // L2 in the checks below.
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);

    // Cross held while the menu is open and as it closes stays unreported until released and pressed
    // again; a stick held to one side reads 0 until it comes back to rest.
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    menu->open();
    s = refreshAndRead(0);
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.buttons, 0u) << "nothing reaches the game while the menu is open";
    menu->close();
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
    s = refreshAndRead(0);
    EXPECT_EQ(s.buttons, 0u);
    // 20000 / 32767 is about 0.61, well off centre, so the stick is still held back after the menu
    // has closed.
    EXPECT_EQ(s.leftX, 0.0f);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 7000); // 0.21: at rest
    s = refreshAndRead(0);
    // Once released, the stick reports its plain value, 7000 / 32767 or about 0.214, with no dead
    // zone taken off. Stick and buttons are released separately: Cross is still blocked here.
    EXPECT_NEAR(s.leftX, 7000 / 32767.0f, 1e-6);
    EXPECT_EQ(s.buttons, 0u) << "Cross is still held from before";
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    // This read is a needed step: without an update between them, the release and the new press
    // would merge and SDL would never show Cross as up.
    EXPECT_EQ(refreshAndRead(0).buttons, 0u);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(refreshAndRead(0).buttons, hostpad::kCross);
}

TEST_F(SdlPadTest, UnpluggingPortZeroMovesPortOneOnceItReadDisconnected)
{
    VirtualPad& first = plug("First Pad");
    VirtualPad& second = plug("Second Pad");
    make();
    ASSERT_EQ(refreshAndRead(0).id, static_cast<std::uint64_t>(first.id));
    // Needs no second refresh, since one refresh serves both ports.
    ASSERT_EQ(backend->snapshot(1).id, static_cast<std::uint64_t>(second.id));

    // Copied before unplugging, so the event carries the id the pad had while it was attached.
    const SDL_JoystickID gone = first.id;
    first.unplug();
    ::testing::internal::CaptureStderr();
    backend->handleDeviceEvent(deviceEvent(SDL_CONTROLLERDEVICEREMOVED, gone));
    // Read before any refresh: port 0 must show a gap even though the second pad is available, so
    // the game sees one controller leave before another takes its place.
    EXPECT_FALSE(backend->snapshot(0).connected) << "one disconnected snapshot";
    SDL_JoystickUpdate();
    backend->refresh();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("[sdl-pad] port=0 controller=Second Pad (was port 1) analog=1 rumble=1\n"));
    EXPECT_EQ(backend->snapshot(0).id, static_cast<std::uint64_t>(second.id));
    // The second pad moves rather than being listed twice, which leaves port 1 empty.
    EXPECT_FALSE(backend->snapshot(1).connected);
    second.button(SDL_CONTROLLER_BUTTON_Y, true);
    EXPECT_EQ(refreshAndRead(0).buttons, hostpad::kTriangle);
}

// The game thread may read a port several times between the removal and the next refresh: after the
// one disconnected snapshot the removed controller's last state (its held buttons) must not come back.
TEST_F(SdlPadTest, ARemovedControllerIsNotReadAgainBeforeTheNextRefresh)
{
    VirtualPad& pad = plug();
    // No window, so the keyboard cannot take over port 0 and hide a stale controller state.
    make({}, false);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_EQ(refreshAndRead(0).buttons, hostpad::kCross);

    const SDL_JoystickID gone = pad.id;
    pad.unplug();
    backend->handleDeviceEvent(deviceEvent(SDL_CONTROLLERDEVICEREMOVED, gone));
    for (int read = 0; read < 3; ++read) {
        const HostPadSnapshot s = backend->snapshot(0);
        EXPECT_FALSE(s.connected) << "read " << read;
        EXPECT_EQ(s.buttons, 0u) << "read " << read;
    }
    EXPECT_EQ(backend->capabilities(0), 0u);
    SDL_JoystickUpdate();
    backend->refresh();
    EXPECT_FALSE(backend->snapshot(0).connected) << "no window, no other controller";
}

TEST_F(SdlPadTest, KeyboardDrivesPortZeroOnlyWithoutAController)
{
    make();
    keys[SDL_SCANCODE_SPACE] = 1;
    keys[SDL_SCANCODE_LSHIFT] = 1;
    HostPadSnapshot s = refreshAndRead(0);
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.id, hostpad::packId("keyboard"));
    EXPECT_EQ(s.buttons, hostpad::kCross | hostpad::kL2);
    // A key has no travel, so Left Shift gives a full L2 level along with the button bit. The
    // capabilities below still list only the sticks, not analog triggers.
    EXPECT_EQ(s.l2, 1.0f);
    EXPECT_EQ(backend->capabilities(0), hostpad::kAnalogSticks);
    keys[SDL_SCANCODE_LSHIFT] = 0;

    struct Key {
        SDL_Scancode key;
        std::uint32_t ps2;
    };
    for (const Key& k :
         {Key{SDL_SCANCODE_W, hostpad::kUp}, Key{SDL_SCANCODE_DOWN, hostpad::kDown},
          Key{SDL_SCANCODE_A, hostpad::kLeft}, Key{SDL_SCANCODE_D, hostpad::kRight},
          Key{SDL_SCANCODE_C, hostpad::kCircle}, Key{SDL_SCANCODE_BACKSPACE, hostpad::kCircle},
          Key{SDL_SCANCODE_Z, hostpad::kSquare}, Key{SDL_SCANCODE_KP_0, hostpad::kSquare},
          Key{SDL_SCANCODE_X, hostpad::kTriangle}, Key{SDL_SCANCODE_KP_1, hostpad::kTriangle},
          Key{SDL_SCANCODE_Q, hostpad::kL1}, Key{SDL_SCANCODE_E, hostpad::kR1}, Key{SDL_SCANCODE_RSHIFT, hostpad::kR2},
          Key{SDL_SCANCODE_RETURN, hostpad::kStart}, Key{SDL_SCANCODE_TAB, hostpad::kSelect}}) {
        // Space is still down from the check above and would add Cross to every expected mask.
        keys[SDL_SCANCODE_SPACE] = 0;
        keys[k.key] = 1;
        EXPECT_EQ(refreshAndRead(0).buttons, k.ps2) << k.key;
        keys[k.key] = 0;
    }

    // Escape is Circle only while the menu is unavailable.
    keys[SDL_SCANCODE_ESCAPE] = 1;
    EXPECT_EQ(refreshAndRead(0).buttons, 0u);
    menu->ready = false;
    EXPECT_EQ(refreshAndRead(0).buttons, hostpad::kCircle);
    keys[SDL_SCANCODE_ESCAPE] = 0;

    // A controller in port 0 suppresses the keyboard; removed, the keyboard is back.
    keys[SDL_SCANCODE_SPACE] = 1;
    VirtualPad& pad = plug();
    // An added event takes the device index, unlike the removed event below, which takes the
    // instance id.
    backend->handleDeviceEvent(deviceEvent(SDL_CONTROLLERDEVICEADDED, pad.deviceIndex()));
    s = refreshAndRead(0);
    EXPECT_EQ(s.id, static_cast<std::uint64_t>(pad.id));
    // Space is still held, so an empty mask shows the keyboard is ignored, not merged with the
    // controller.
    EXPECT_EQ(s.buttons, 0u);
    const SDL_JoystickID id = pad.id;
    pad.unplug();
    backend->handleDeviceEvent(deviceEvent(SDL_CONTROLLERDEVICEREMOVED, id));
    EXPECT_FALSE(backend->snapshot(0).connected);
    s = refreshAndRead(0);
    EXPECT_EQ(s.id, hostpad::packId("keyboard"));
    // Space was held through the whole handover and counts at once; unlike after closing the menu,
    // no release is needed first.
    EXPECT_EQ(s.buttons, hostpad::kCross);

    // Without a window there is no keyboard.
    make({}, false);
    EXPECT_FALSE(refreshAndRead(0).connected);
}

TEST_F(SdlPadTest, RumbleLevelsRearmAndTheMenu)
{
    VirtualPad& pad = plug();
    make();
    refreshAndRead(0);
    // Drops any rumble calls made while the controller was being set up, so the counts below start
    // from zero.
    pad.rumbles.clear();
    ::testing::internal::CaptureStderr();
    // 0.5 × 65535 is 32767.5, sent as 32768; 1.5 is over the top and is cut to 65535. The repeated
    // call and the second refresh must not cause another send.
    backend->setRumble(0, {0.5f, 1.5f});
    backend->setRumble(0, {0.5f, 1.5f});
    SDL_JoystickUpdate();
    backend->refresh();
    backend->refresh();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[rumble] guest ns=1000000000 large=32768 small=65535\n"));
    EXPECT_THAT(err, HasSubstr("[rumble] sdl ns=1000000000 large=32768 small=65535\n"));
    ASSERT_EQ(pad.rumbles.size(), 1u) << "sent once";
    EXPECT_EQ(pad.rumbles[0], (VirtualPad::Rumble{32768, 65535}));

    // A level kept for 60 s is sent again (SDL itself only renews the motors' time for equal levels).
    nowNs += 59'999'999'999;
    ::testing::internal::CaptureStderr();
    backend->refresh();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Completes exactly 60 s since the send: 1,000,000,000 + 59,999,999,999 + 1 = 61,000,000,000.
    // One nanosecond earlier nothing was logged, so the limit itself already counts.
    nowNs += 1;
    ::testing::internal::CaptureStderr();
    backend->refresh();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[rumble] sdl-rearm ns=61000000000 large=32768 small=65535\n");

    menu->open();
    backend->refresh();
    backend->refresh();
    // Two, not three: the re-arm above sent equal levels, which SDL does not pass on to the pad,
    // so only the log shows it.
    ASSERT_EQ(pad.rumbles.size(), 2u) << "silenced once";
    EXPECT_EQ(pad.rumbles[1], (VirtualPad::Rumble{0, 0}));
    menu->close();
    backend->refresh();
    ASSERT_EQ(pad.rumbles.size(), 3u);
    EXPECT_EQ(pad.rumbles[2], (VirtualPad::Rumble{32768, 65535})) << "resumed at the stored level";

    backend->stopRumble(0);
    backend->refresh();
    EXPECT_EQ(pad.rumbles.back(), (VirtualPad::Rumble{0, 0}));

    // Rumble off: no levels are stored and no capability is reported.
    SdlHostPadBackend::Options off;
    off.rumble = false;
    make(off);
    refreshAndRead(0);
    // Counted after the old backend is gone and the new one has refreshed, so rumble calls made
    // during that change are not blamed on setRumble.
    const std::size_t before = pad.rumbles.size();
    backend->setRumble(0, {1, 1});
    backend->refresh();
    EXPECT_EQ(pad.rumbles.size(), before);
    EXPECT_EQ(backend->capabilities(0) & hostpad::kRumble, 0u);
}

TEST_F(SdlPadTest, InputFixture)
{
    ::setenv("JXO_M2P_INPUT_FIXTURE", "start:1000:200", 1);
    ::testing::internal::CaptureStderr();
    const SdlHostPadBackend::Options options = SdlHostPadBackend::optionsFromEnvironment();
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "[m2p-input-fixture] test-only pad fixture enabled: mask=0x0008 neutral=1000ms press=200ms then neutral\n");
    make(options);
    const std::int64_t start = nowNs;
    // The press covers 1000 ms up to but not including 1200 ms, counted from when the backend was
    // made. No pad is plugged in: the fixture alone keeps port 0 connected, also while neutral.
    for (const auto& [ms, pressed] :
         {std::pair<int, bool>{0, false}, {999, false}, {1000, true}, {1199, true}, {1200, false}}) {
        nowNs = start + std::int64_t(ms) * 1000000;
        const HostPadSnapshot s = refreshAndRead(0);
        EXPECT_TRUE(s.connected);
        EXPECT_EQ(s.id, hostpad::packId("m2pfixtr"));
        EXPECT_EQ(s.buttons, pressed ? hostpad::kStart : 0u) << ms << " ms";
    }
    EXPECT_EQ(backend->capabilities(0), hostpad::kAnalogSticks);

    // In turn: a missing press time, a neutral time too long, a press of zero, a press too long,
    // trailing text after the number, and a button name that is not accepted, which has its own
    // message.
    for (const auto& [text, message] :
         {std::pair<const char*, const char*>{"start:1000", "invalid JXO_M2P_INPUT_FIXTURE"},
          {"start:600001:10", "invalid JXO_M2P_INPUT_FIXTURE"},
          {"start:0:0", "invalid JXO_M2P_INPUT_FIXTURE"},
          {"start:0:10001", "invalid JXO_M2P_INPUT_FIXTURE"},
          {"start:0:10x", "invalid JXO_M2P_INPUT_FIXTURE"},
          {"cross:0:10", "invalid JXO_M2P_INPUT_FIXTURE button"}}) {
        ::setenv("JXO_M2P_INPUT_FIXTURE", text, 1);
        ::testing::internal::CaptureStderr();
        try {
            SdlHostPadBackend::optionsFromEnvironment();
            ADD_FAILURE() << text << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), message) << text;
        }
        ::testing::internal::GetCapturedStderr();
    }
    ::unsetenv("JXO_M2P_INPUT_FIXTURE");
}

// ---------------------------------------------------------------------------------------------
// The PS2 pad source

class RecordingPad final : public HostPadBackend {
public:
    explicit RecordingPad(std::uint32_t b) : buttons(b) {}
    HostPadSnapshot snapshot(std::uint32_t port) override
    {
        ++reads;
        HostPadSnapshot s;
        s.connected = port == 0;
        s.buttons = port == 0 ? buttons : 0;
        return s;
    }
    // The top byte is set on purpose, so the test can see that PSPadBackend cuts the mask to 24
    // bits: 0xFF010101 becomes 0x010101.
    std::uint32_t capabilities(std::uint32_t) const override { return 0xFF010101u; }
    // Keeps only the large motor's level; the small one is not recorded.
    void setRumble(std::uint32_t port, HostPadRumble r) override { rumbles.push_back({port, r.large}); }
    void stopRumble(std::uint32_t port) override { stops.push_back(port); }
    std::uint32_t buttons;
    int reads = 0;
    std::vector<std::pair<std::uint32_t, float>> rumbles;
    std::vector<std::uint32_t> stops;
};

using Vars = std::vector<std::pair<const char*, const char*>>;

// Sets the pad variables for one block. PSPadBackend reads them when it is constructed, so the
// scope must be declared before the pad. All four are cleared first, so settings from the
// surrounding shell cannot change a result; the destructor clears them again and does not restore
// earlier values.
struct EnvScope {
    explicit EnvScope(const Vars& vars)
    {
        for (const char* name : {"JXO_TEST_NEUTRAL_PAD", "JXO_PAD_DEADZONE", "JXO_PAD_BACKEND", "JXO_PAD_DIAG"})
            ::unsetenv(name);
        for (const auto& [name, value] : vars)
            ::setenv(name, value, 1);
    }
    ~EnvScope()
    {
        for (const char* name : {"JXO_TEST_NEUTRAL_PAD", "JXO_PAD_DEADZONE", "JXO_PAD_BACKEND", "JXO_PAD_DIAG"})
            ::unsetenv(name);
    }
};

TEST(PSPadBackendTest, NeutralSwitchAndDeadZone)
{
    for (const char* off : {"0", ""}) {
        EnvScope env(Vars{{"JXO_TEST_NEUTRAL_PAD", off}});
        PSPadBackend pad;
        EXPECT_FALSE(pad.impl().neutral) << off;
    }
    {
        EnvScope env(Vars{{"JXO_TEST_NEUTRAL_PAD", "true"}});
        ::testing::internal::CaptureStderr();
        try {
            PSPadBackend pad;
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid JXO_TEST_NEUTRAL_PAD (expected 0 or 1)");
        }
        // Compares the whole output, so the constructor must log this one line and nothing else
        // before it throws.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[pad] invalid JXO_TEST_NEUTRAL_PAD=true; expected 0 or 1\n");
    }
    // Finite numbers are clamped, 0.99 to 0.95 and -0.1 to 0. Text that is no number, and also inf
    // and nan, gives 0; inf is not clamped to the upper limit.
    for (const auto& [text, expected] : {std::pair<const char*, float>{"0.99", 0.95f},
                                         {"-0.1", 0.0f},
                                         {"abc", 0.0f},
                                         {"0.3", 0.3f},
                                         {"inf", 0.0f},
                                         {"nan", 0.0f}}) {
        EnvScope env(Vars{{"JXO_PAD_DEADZONE", text}});
        PSPadBackend pad;
        EXPECT_FLOAT_EQ(pad.impl().deadZone, expected) << text;
    }
    {
        // An unknown backend name is only logged and replaced by auto, while a bad neutral switch
        // stops construction.
        EnvScope env(Vars{{"JXO_PAD_BACKEND", "joystick"}, {"JXO_PAD_DIAG", "1"}, {"JXO_PAD_DEADZONE", "0.25"}});
        ::testing::internal::CaptureStderr();
        PSPadBackend pad;
        EXPECT_THAT(
            ::testing::internal::GetCapturedStderr(),
            HasSubstr("[pad] unknown JXO_PAD_BACKEND=joystick; using auto\n[pad] backend=auto deadzone=0.250 "));
    }
}

TEST(PSPadBackendTest, KeepsTheBackendItCopiedAndForwardsRumble)
{
    EnvScope env(Vars{});
    auto first = std::make_shared<RecordingPad>(hostpad::kCross);
    // The slot is shared by the whole process, and a pad takes its copy when constructed.
    // Replacing the slot therefore affects only pads made afterwards.
    PSPadBackend::setExternalBackendForProcess(first);
    PSPadBackend pad;
    PSPadBackend::setExternalBackendForProcess(std::make_shared<RecordingPad>(hostpad::kStart));
    EXPECT_EQ(pad.impl().getSnapshot(0).buttons, hostpad::kCross) << "the copy taken at construction";
    EXPECT_EQ(pad.impl().getCapabilities(0), 0x010101u) << "limited to 24 bits";
    pad.setRumble(0, {0.5f, 0});
    // Both levels zero become a stopRumble call, so this shows up in stops and not in rumbles. The
    // negative port on the next line reaches neither list.
    pad.setRumble(1, {0, 0});
    pad.setRumble(-1, {1, 1});
    ASSERT_EQ(first->rumbles.size(), 1u);
    EXPECT_EQ(first->rumbles[0].second, 0.5f);
    EXPECT_EQ(first->stops, std::vector<std::uint32_t>{1});
    PSPadBackend::setExternalBackendForProcess({});

    // Made with the slot empty: the pad must still work and report a disconnected port.
    PSPadBackend none;
    EXPECT_FALSE(none.impl().getSnapshot(0).connected);

    // Neutral: port 0 connected at rest, the host back end never asked, rumble dropped.
    EnvScope neutralEnv(Vars{{"JXO_TEST_NEUTRAL_PAD", "1"}});
    auto host = std::make_shared<RecordingPad>(hostpad::kCross);
    PSPadBackend::setExternalBackendForProcess(host);
    ::testing::internal::CaptureStderr();
    PSPadBackend neutral;
    ::testing::internal::GetCapturedStderr();
    const HostPadSnapshot s = neutral.impl().getSnapshot(0);
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.id, hostpad::packId("JXONEUTR"));
    EXPECT_EQ(s.buttons, 0u);
    EXPECT_FALSE(neutral.impl().getSnapshot(1).connected);
    // Rumble is left out of the neutral pad's capabilities, in line with dropping the rumble
    // calls.
    EXPECT_EQ(neutral.impl().getCapabilities(0), hostpad::kAnalogSticks | hostpad::kAnalogTriggers);
    neutral.setRumble(0, {1, 1});
    EXPECT_EQ(host->reads, 0);
    EXPECT_TRUE(host->rumbles.empty());
    // Empties the slot again, since it would otherwise outlive this test and hand the recording
    // pad to the next PSPadBackend made in this process.
    PSPadBackend::setExternalBackendForProcess({});
}

} // namespace
