// The SDL host pad back end: up to two SDL game controllers in ports 0 and 1, the keyboard for port 0
// without a controller, the in-game menu's hold on input, rumble, hot-plug, and a test-only timed
// button press on port 0.
#pragma once

#include "host/ps2_pad.h"

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quorel::menu {
class Menu;
}

namespace jxo::host {

class SdlHostPadBackend final : public HostPadBackend {
public:
    struct Options {
        bool analog = true;
        bool rumble = true;
        std::string deviceFilter; // lower case; empty accepts every controller
        bool diagnostics = false;
        // Test fixture: port 0 presses `fixtureMask` from `fixtureDelayMs` for `fixtureHoldMs`.
        bool fixture = false;
        std::uint16_t fixtureMask = 0;
        std::uint64_t fixtureDelayMs = 0;
        std::uint64_t fixtureHoldMs = 0;
    };
    // Steady-clock nanoseconds; replaceable in tests.
    using Clock = std::function<std::int64_t()>;
    // The keyboard's state as SDL_GetKeyboardState gives it; replaceable in tests, since pushed key
    // events never reach SDL's own keyboard state.
    using KeyboardState = std::function<const Uint8*(int*)>;

    SdlHostPadBackend(SDL_Window* window, std::shared_ptr<quorel::menu::Menu> menu, Options options, Clock clock = {},
                      KeyboardState keyboard = {});
    ~SdlHostPadBackend() override;

    HostPadSnapshot snapshot(std::uint32_t port) override;
    std::uint32_t capabilities(std::uint32_t port) const override;
    void setRumble(std::uint32_t port, HostPadRumble rumble) override;
    void stopRumble(std::uint32_t port) override;

    // Once per event pump, on the main thread.
    void refresh();
    // Controller hot-plug events from the event pump.
    void handleDeviceEvent(const SDL_Event& event);

    // The options from the environment (JXO_PAD_ANALOG, JXO_PAD_RUMBLE, JXO_PAD_DEVICE, JXO_PAD_DIAG,
    // JXO_M2P_INPUT_FIXTURE); an invalid fixture throws std::invalid_argument.
    static Options optionsFromEnvironment();

    std::mutex& lock() { return m_lock; }

private:
    struct Slot {
        SDL_GameController* controller = nullptr;
        std::int64_t id = 0;
        HostPadSnapshot snapshot;
        std::uint8_t analog = 0, analogTriggers = 0, rumbleCap = 0;
        std::uint16_t large = 0, small = 0;
        bool rumbleDirty = false;
        bool menuSilenced = false;
        std::int64_t lastRumbleNs = 0;
        bool disconnectPending = false;
        bool menuLatch = false;
        std::uint32_t heldMask = 0;
        bool waitNeutral = false;
    };
    struct FailedOpen {
        SDL_JoystickID id = -1;
        std::int64_t atNs = 0;
    };

    void maybeOpenControllerLocked(int index);
    bool matchesDeviceFilterLocked(int index) const;
    bool eligibleLocked(int index) const;
    HostPadSnapshot controllerStateLocked(const Slot& slot) const;
    void applyMenuLatch(Slot& slot, HostPadSnapshot& state, bool controller);
    void sendRumbleLocked(std::uint32_t port, Slot& slot);
    void rumbleLog(const char* source, std::uint32_t port, const Slot& slot);
    void freePortLocked(int port);
    bool menuOpen() const;
    bool menuAvailable() const;

    SDL_Window* m_window;
    std::shared_ptr<quorel::menu::Menu> m_menu;
    Options m_options;
    Clock m_clock;
    KeyboardState m_keyboard;
    mutable std::mutex m_lock;
    Slot m_slots[2];
    std::int64_t m_portIds[2] = {-1, -1};
    FailedOpen m_failed[8];
    std::uint32_t m_failedCount = 0;
    std::uint32_t m_keyboardMask = 0;
    std::int64_t m_startNs = 0;
};

} // namespace jxo::host
