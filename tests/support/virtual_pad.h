// A controller for tests that read pads through SDL2: an SDL virtual joystick with the vendor and
// product numbers, axes, buttons and hats it is given, optionally a game-controller mapping added for
// it, and what SDL sends it back (rumble, LED colours) recorded. SDL's joystick subsystem must be
// running while one is plugged.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorel::testing {

class VirtualPad {
public:
    // SDL's game-controller layout on 15 buttons and 6 axes (a:b0 ... dpright:b14, leftx:a0 ...
    // righttrigger:a5).
    static constexpr const char* kStandardMapping =
        "a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,leftshoulder:b9,"
        "rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,"
        "lefttrigger:a4,righttrigger:a5,";

    struct Desc {
        const char* name = "Virtual Test Pad";
        // SDL_JOYSTICK_TYPE_GAMECONTROLLER: SDL maps it by itself; any other type stays a raw joystick
        // unless a mapping names it.
        SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        int axes = 6;
        int buttons = 15;
        int hats = 0;
        bool rumble = true;     // has a Rumble callback
        bool led = false;       // has a SetLED callback
        int callbackResult = 0; // what the callbacks answer SDL (0 success, -1 failure)
        // Added for the pad's GUID when set (the part after "GUID,name,").
        const char* mapping = nullptr;
    };

    // Throws std::runtime_error when SDL refuses.
    VirtualPad();
    explicit VirtualPad(const Desc& desc);
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    void button(int b, bool down);
    void axis(int a, Sint16 v);
    void hat(int h, Uint8 value);
    // SDL's player index for the pad (-1: none).
    void setPlayerIndex(int player);
    // -1 once unplugged.
    int deviceIndex() const;
    const std::string& guid() const { return m_guid; }
    void unplug();
    // SDL's joystick subsystem was shut down: the pad went with it, and nothing is left to close.
    void abandon();

    struct Rumble {
        Uint16 low, high;
        bool operator==(const Rumble& o) const { return low == o.low && high == o.high; }
    };
    struct Colour {
        Uint8 r, g, b;
        bool operator==(const Colour& o) const { return r == o.r && g == o.g && b == o.b; }
    };
    std::vector<Rumble> rumbles;
    std::vector<Colour> leds;
    SDL_Joystick* joystick = nullptr;
    SDL_JoystickID id = -1;

private:
    int m_callbackResult = 0;
    std::string m_guid;
};

} // namespace quorel::testing
