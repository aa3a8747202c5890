/*
 * Plugs a virtual joystick into SDL, drives its buttons, axes and hats, and records the rumble and
 * LED requests that come back. The constructor attaches the device, adds a mapping under its GUID
 * if one is given, then opens it; the setters work through that open handle. SDL's callbacks hold
 * the object's address, so the object has to stay in place while it is plugged.
 */
#include "tests/support/virtual_pad.h"

#include <stdexcept>

namespace quorel::testing {

namespace {

std::runtime_error sdlFailure(const char* what)
{
    return std::runtime_error(std::string(what) + ": " + SDL_GetError());
}

} // namespace

VirtualPad::VirtualPad()
    : VirtualPad([] {
          // Desc leaves mapping null by default, so the default pad fills it in here before
          // delegating.
          Desc desc;
          desc.mapping = kStandardMapping;
          return desc;
      }())
{
}

VirtualPad::VirtualPad(const Desc& desc) : m_callbackResult(desc.callbackResult)
{
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = static_cast<Uint16>(desc.type);
    d.naxes = static_cast<Uint16>(desc.axes);
    d.nbuttons = static_cast<Uint16>(desc.buttons);
    d.nhats = static_cast<Uint16>(desc.hats);
    d.vendor_id = desc.vendor;
    d.product_id = desc.product;
    d.name = desc.name;
    d.userdata = this;
    // d starts zeroed, so without this the callback stays null and SDL sees a pad that cannot
    // rumble.
    if (desc.rumble) {
        d.Rumble = [](void* user, Uint16 low, Uint16 high) {
            auto* pad = static_cast<VirtualPad*>(user);
            pad->rumbles.push_back({low, high});
            return pad->m_callbackResult;
        };
    }
    if (desc.led) {
        d.SetLED = [](void* user, Uint8 r, Uint8 g, Uint8 b) {
            auto* pad = static_cast<VirtualPad*>(user);
            pad->leds.push_back({r, g, b});
            return pad->m_callbackResult;
        };
    }
    // The result is a device index, which can shift as devices come and go; the instance ID kept
    // below does not.
    const int index = SDL_JoystickAttachVirtualEx(&d);
    if (index < 0)
        throw sdlFailure("virtual joystick");
    char text[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), text, sizeof text);
    m_guid = text;
    if (desc.mapping) {
        const std::string mapping = m_guid + "," + desc.name + "," + desc.mapping;
        if (SDL_GameControllerAddMapping(mapping.c_str()) < 0)
            throw sdlFailure("mapping");
    }
    // The pad keeps its joystick open to set its state; SDL counts the opens of a device, so a reader
    // that opens it as well gets the same joystick.
    joystick = SDL_JoystickOpen(index);
    if (!joystick)
        throw sdlFailure("open");
    id = SDL_JoystickInstanceID(joystick);
    // An axis left at 0 would read as a half-pulled trigger.
    if (desc.type == SDL_JOYSTICK_TYPE_GAMECONTROLLER && desc.axes >= 6) {
        // The triggers' joystick axes span the full range; -32768 is a released trigger.
        axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    }
}

VirtualPad::~VirtualPad() { unplug(); }

void VirtualPad::button(int b, bool down) { SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0); }

void VirtualPad::axis(int a, Sint16 v) { SDL_JoystickSetVirtualAxis(joystick, a, v); }

void VirtualPad::hat(int h, Uint8 value) { SDL_JoystickSetVirtualHat(joystick, h, value); }

void VirtualPad::setPlayerIndex(int player) { SDL_JoystickSetPlayerIndex(joystick, player); }

int VirtualPad::deviceIndex() const
{
    if (id < 0)
        return -1;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id)
            return i;
    return -1;
}

void VirtualPad::unplug()
{
    if (!joystick)
        return;
    // Looked up first, because deviceIndex() needs the id that is cleared below.
    const int index = deviceIndex();
    SDL_JoystickClose(joystick);
    joystick = nullptr;
    id = -1;
    if (index >= 0)
        SDL_JoystickDetachVirtual(index);
}

void VirtualPad::abandon()
{
    // With the handle null, the later unplug() from the destructor returns at once and makes no
    // SDL call.
    joystick = nullptr;
    id = -1;
}

} // namespace quorel::testing
