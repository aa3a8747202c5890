/*
 * Turns SDL controller and keyboard input into per-port pad snapshots and carries rumble levels
 * back to the controllers. The main work is in refresh(): it retries opens, moves a lone
 * controller from port 1 to port 0, sends pending rumble, then rebuilds both snapshots, with the
 * keyboard on port 0 when no controller is there. snapshot(), capabilities() and setRumble() work
 * on the stored slots under m_lock, so a caller sees the state of the last refresh. Methods ending
 * in Locked expect m_lock to be held already; the mutex is not recursive.
 */
#include "sdl_pad_backend.h"

#include "app/menu.h"
#include "runtime/switches/ps2_env.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace jxo::host {
namespace {

// A controller that failed to open is left alone for five seconds; without the pause refresh()
// would try it, and log the failure, on each event pump.
constexpr std::int64_t kFailedOpenRetryNs = 5'000'000'000;
// Must stay below the 65535 ms duration given to SDL_GameControllerRumble in sendRumbleLocked():
// renewing after 60000 ms leaves about 5.5 seconds of margin, so a steady level does not run out
// between refreshes.
constexpr std::int64_t kRumbleRearmNs = 60'000'000'000;
constexpr unsigned kRumbleLogLimit = 4000;

// Shared by the whole process, so the log limit covers both ports together. Relaxed order is
// enough because the count guards no other data.
std::atomic<unsigned> s_rumbleLines{0};

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// NaN becomes 0 first, since std::clamp would pass it through and rounding it to an integer has no
// useful result. 0.5 gives 32767.5, which rounds to 32768; 1.0 and above give 65535.
std::uint16_t motorLevel(float strength)
{
    const float clamped = std::clamp(std::isnan(strength) ? 0.0f : strength, 0.0f, 1.0f);
    return static_cast<std::uint16_t>(std::lround(static_cast<double>(clamped) * 65535.0));
}

float axis(SDL_GameController* c, SDL_GameControllerAxis a)
{
    // SDL axes run from -32768 to 32767, so the lowest value divides to slightly below -1 and
    // needs the clamp.
    return std::clamp(static_cast<float>(SDL_GameControllerGetAxis(c, a)) / 32767.0f, -1.0f, 1.0f);
}

// Several keys may name the same button; refresh() ORs the rows, so Up and W together still give
// one kUp.
struct KeyBinding {
    SDL_Scancode key;
    std::uint32_t button;
};

// Escape is Circle only while the menu cannot take it (handled apart).
constexpr KeyBinding kKeyboardMap[] = {
    {SDL_SCANCODE_UP, hostpad::kUp},       {SDL_SCANCODE_W, hostpad::kUp},
    {SDL_SCANCODE_DOWN, hostpad::kDown},   {SDL_SCANCODE_S, hostpad::kDown},
    {SDL_SCANCODE_LEFT, hostpad::kLeft},   {SDL_SCANCODE_A, hostpad::kLeft},
    {SDL_SCANCODE_RIGHT, hostpad::kRight}, {SDL_SCANCODE_D, hostpad::kRight},
    {SDL_SCANCODE_SPACE, hostpad::kCross}, {SDL_SCANCODE_BACKSPACE, hostpad::kCircle},
    {SDL_SCANCODE_C, hostpad::kCircle},    {SDL_SCANCODE_KP_0, hostpad::kSquare},
    {SDL_SCANCODE_Z, hostpad::kSquare},    {SDL_SCANCODE_KP_1, hostpad::kTriangle},
    {SDL_SCANCODE_X, hostpad::kTriangle},  {SDL_SCANCODE_Q, hostpad::kL1},
    {SDL_SCANCODE_E, hostpad::kR1},        {SDL_SCANCODE_LSHIFT, hostpad::kL2},
    {SDL_SCANCODE_RSHIFT, hostpad::kR2},   {SDL_SCANCODE_RETURN, hostpad::kStart},
    {SDL_SCANCODE_TAB, hostpad::kSelect},
};

struct ButtonBinding {
    SDL_GameControllerButton button;
    std::uint32_t ps2;
};

// kL2 and kR2 have no row because SDL reports the triggers as axes; controllerStateLocked() sets
// those two bits from the axis values.
constexpr ButtonBinding kControllerMap[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, hostpad::kUp},      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, hostpad::kDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, hostpad::kLeft},  {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, hostpad::kRight},
    {SDL_CONTROLLER_BUTTON_A, hostpad::kCross},         {SDL_CONTROLLER_BUTTON_B, hostpad::kCircle},
    {SDL_CONTROLLER_BUTTON_X, hostpad::kSquare},        {SDL_CONTROLLER_BUTTON_Y, hostpad::kTriangle},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, hostpad::kL1}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, hostpad::kR1},
    {SDL_CONTROLLER_BUTTON_BACK, hostpad::kSelect},     {SDL_CONTROLLER_BUTTON_START, hostpad::kStart},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, hostpad::kL3},    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, hostpad::kR3},
};

bool hasRumble(SDL_GameController* c) { return c && SDL_GameControllerHasRumble(c) == SDL_TRUE; }

} // namespace

SdlHostPadBackend::Options SdlHostPadBackend::optionsFromEnvironment()
{
    Options o;
    o.analog = jxo::env::onUnlessExactlyZero("JXO_PAD_ANALOG");
    o.rumble = jxo::env::onUnlessExactlyZero("JXO_PAD_RUMBLE");
    if (const char* device = jxo::env::nonEmptyOrNull("JXO_PAD_DEVICE")) {
        o.deviceFilter = device;
        // Lowered here because matchesDeviceFilterLocked() lowers the controller's name before it
        // searches; a capital left in the filter would never match.
        for (char& c : o.deviceFilter)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    o.diagnostics = jxo::env::onWhenNotExactlyZero("JXO_PAD_DIAG");
    if (const char* fixture = jxo::env::nonEmptyOrNull("JXO_M2P_INPUT_FIXTURE")) {
        char word[16] = {};
        unsigned long long delay = 0, hold = 0;
        char extra = 0;
        // The trailing %c catches leftover text: start:2000:100 fills three fields and passes,
        // start:2000:100x fills four and is refused. %llu accepts a minus sign and wraps the
        // value, so -1 becomes a huge number and fails the upper limits.
        const int fields = std::sscanf(fixture, "%15[^:]:%llu:%llu%c", word, &delay, &hold, &extra);
        if (fields != 3 || delay > 600000 || hold < 1 || hold > 10000) {
            std::fprintf(stderr,
                         "[m2p-input-fixture] invalid JXO_M2P_INPUT_FIXTURE=%s; expected "
                         "<start|return|up|down|left|right>:<delay-ms 0..600000>:<hold-ms 1..10000>\n",
                         fixture);
            throw std::invalid_argument("invalid JXO_M2P_INPUT_FIXTURE");
        }
        std::uint16_t mask = 0;
        if (std::strcmp(word, "start") == 0 || std::strcmp(word, "return") == 0)
            mask = hostpad::kStart;
        else if (std::strcmp(word, "up") == 0)
            mask = hostpad::kUp;
        else if (std::strcmp(word, "right") == 0)
            mask = hostpad::kRight;
        else if (std::strcmp(word, "down") == 0)
            mask = hostpad::kDown;
        else if (std::strcmp(word, "left") == 0)
            mask = hostpad::kLeft;
        else {
            std::fprintf(stderr, "[m2p-input-fixture] unsupported button %s\n", word);
            throw std::invalid_argument("invalid JXO_M2P_INPUT_FIXTURE button");
        }
        o.fixture = true;
        o.fixtureMask = mask;
        o.fixtureDelayMs = delay;
        o.fixtureHoldMs = hold;
        std::fprintf(stderr,
                     "[m2p-input-fixture] test-only pad fixture enabled: mask=0x%04x neutral=%lldms press=%lldms then "
                     "neutral\n",
                     mask, static_cast<long long>(delay), static_cast<long long>(hold));
    }
    return o;
}

SdlHostPadBackend::SdlHostPadBackend(SDL_Window* window, std::shared_ptr<quorel::menu::Menu> menu, Options options,
                                     Clock clock, KeyboardState keyboard)
    : m_window(window), m_menu(std::move(menu)), m_options(std::move(options)),
      m_clock(clock ? std::move(clock) : Clock(&steadyNs)),
      m_keyboard(keyboard ? std::move(keyboard) : KeyboardState([](int* n) { return SDL_GetKeyboardState(n); }))
{
    // The fixture's delay is counted from here. m_clock is callable by now, since an empty Clock
    // was replaced with steadyNs in the initializer list.
    m_startNs = m_clock();
}

SdlHostPadBackend::~SdlHostPadBackend()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (Slot& slot : m_slots) {
        if (slot.controller) {
            // The motors are stopped before the close, because the handle cannot be used to stop
            // them afterwards.
            if (slot.large || slot.small)
                SDL_GameControllerRumble(slot.controller, 0, 0, 0);
            SDL_GameControllerClose(slot.controller);
        }
        slot = Slot{};
    }
}

bool SdlHostPadBackend::menuOpen() const { return m_menu && m_menu->isOpen.load(std::memory_order_acquire); }

bool SdlHostPadBackend::menuAvailable() const { return m_menu && m_menu->ready.load(std::memory_order_acquire); }

HostPadSnapshot SdlHostPadBackend::snapshot(std::uint32_t port)
{
    if (port > 1)
        return {};
    std::lock_guard<std::mutex> lock(m_lock);
    Slot& slot = m_slots[port];
    // A removal is reported as one empty snapshot even if another controller has taken the port
    // since, so a reader that polls slowly still sees the disconnect. That read uses up the flag.
    if (slot.disconnectPending) {
        slot.disconnectPending = false;
        return {};
    }
    return slot.snapshot;
}

std::uint32_t SdlHostPadBackend::capabilities(std::uint32_t port) const
{
    if (port > 1)
        return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    const Slot& slot = m_slots[port];
    // One flag per byte: a controller with analog and rumble gives 0x010101, the keyboard with
    // analog on gives 0x000001.
    return static_cast<std::uint32_t>(slot.analog) | static_cast<std::uint32_t>(slot.analogTriggers) << 8
           | static_cast<std::uint32_t>(slot.rumbleCap) << 16;
}

void SdlHostPadBackend::rumbleLog(const char* source, std::uint32_t port, const Slot& slot)
{
    if (s_rumbleLines.fetch_add(1, std::memory_order_relaxed) >= kRumbleLogLimit)
        return;
    std::fprintf(stderr, "[rumble] %s ns=%lld large=%u small=%u%s\n", source, static_cast<long long>(m_clock()),
                 slot.large, slot.small, port == 1 ? " port=1" : "");
}

// Stores the levels and marks them dirty; the next refresh() hands them to SDL, so the caller's
// thread makes no SDL rumble call here. Levels belong to the port, not to the controller, and are
// kept while the port is empty, so a controller that arrives later takes up the current level.
void SdlHostPadBackend::setRumble(std::uint32_t port, HostPadRumble rumble)
{
    if (port > 1 || !m_options.rumble)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    Slot& slot = m_slots[port];
    const std::uint16_t large = motorLevel(rumble.large);
    const std::uint16_t small = motorLevel(rumble.small);
    // Compared after conversion to 16 bits, so a change too small to alter the motor level is
    // neither logged nor sent again.
    if (large == slot.large && small == slot.small)
        return;
    slot.large = large;
    slot.small = small;
    rumbleLog("guest", port, slot);
    slot.rumbleDirty = true;
}

void SdlHostPadBackend::stopRumble(std::uint32_t port) { setRumble(port, {0, 0}); }

bool SdlHostPadBackend::matchesDeviceFilterLocked(int index) const
{
    if (m_options.deviceFilter.empty())
        return true;
    const char* name = SDL_GameControllerNameForIndex(index);
    if (!name)
        return false;
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(m_options.deviceFilter) != std::string::npos;
}

// Tells, without opening anything, whether a device could still take a port; refresh() asks this
// before it moves port 1's controller down. A failed index lookup gives id -1, which equals the
// mark of a free port, so the first test refuses it while a port is free.
bool SdlHostPadBackend::eligibleLocked(int index) const
{
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    if (id == m_portIds[0] || id == m_portIds[1])
        return false;
    for (std::uint32_t i = 0; i < m_failedCount; ++i)
        if (m_failed[i].id == id)
            return false;
    return SDL_IsGameController(index) == SDL_TRUE && matchesDeviceFilterLocked(index);
}

// Devices are told apart by instance id, since SDL's device index shifts as controllers come and
// go. The cheap tests come before the open, so refresh() can call this for the whole device list
// on each pump.
void SdlHostPadBackend::maybeOpenControllerLocked(int index)
{
    if (m_portIds[0] >= 0 && m_portIds[1] >= 0)
        return;
    if (SDL_IsGameController(index) != SDL_TRUE || !matchesDeviceFilterLocked(index))
        return;
    const SDL_JoystickID deviceId = SDL_JoystickGetDeviceInstanceID(index);
    if (deviceId == m_portIds[0] || deviceId == m_portIds[1])
        return;
    for (std::uint32_t i = 0; i < m_failedCount; ++i)
        if (m_failed[i].id == deviceId)
            return;
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    if (!controller) {
        std::fprintf(stderr, "[sdl-pad] cannot open controller %d: %s\n", index, SDL_GetError());
        // With an entry here the device waits for kFailedOpenRetryNs or for a hot-plug event
        // before the next try.
        if (m_failedCount < 8)
            m_failed[m_failedCount++] = {deviceId, m_clock()};
        return;
    }
    // The id is read again from the opened controller, because m_portIds and removal events go by
    // what was really opened. If it is invalid or already in a port, this open is undone.
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    int port = m_portIds[0] < 0 ? 0 : (m_portIds[1] < 0 ? 1 : -1);
    if (id < 0 || id == m_portIds[0] || id == m_portIds[1] || port < 0) {
        SDL_GameControllerClose(controller);
        return;
    }
    m_portIds[port] = id;
    m_slots[port].controller = controller;
    m_slots[port].id = id;
    const char* name = SDL_GameControllerName(controller);
    std::fprintf(stderr, "[sdl-pad] port=%d controller=%s analog=%d rumble=%d\n", port, name ? name : "<unnamed>",
                 m_options.analog ? 1 : 0, m_options.rumble && hasRumble(controller) ? 1 : 0);
    if (m_options.diagnostics)
        std::fprintf(stderr, "[sdl-pad] selected port=%d id=%llu name=%s\n", port, static_cast<unsigned long long>(id),
                     name ? name : "<unnamed>");
}

// Empties a port but leaves large and small as they are: they are the level asked for on that
// port, and rumbleDirty makes sendRumbleLocked() pass them to the next controller there.
void SdlHostPadBackend::freePortLocked(int port)
{
    Slot& slot = m_slots[port];
    m_portIds[port] = -1;
    if (slot.controller && (slot.large || slot.small))
        SDL_GameControllerRumble(slot.controller, 0, 0, 0);
    slot.rumbleDirty = slot.large || slot.small;
    if (slot.controller)
        SDL_GameControllerClose(slot.controller);
    slot.controller = nullptr;
    slot.id = 0;
    // Until the next refresh the port reads as empty, not as the removed controller's last state.
    slot.snapshot = HostPadSnapshot{};
    slot.analog = slot.analogTriggers = slot.rumbleCap = 0;
    slot.disconnectPending = true;
}

void SdlHostPadBackend::handleDeviceEvent(const SDL_Event& event)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (event.type == SDL_CONTROLLERDEVICEADDED) {
        // A hot-plug event clears the failed list, so a device that would not open a moment ago
        // may be tried again at once.
        m_failedCount = 0;
        maybeOpenControllerLocked(event.cdevice.which);
    } else if (event.type == SDL_CONTROLLERDEVICEREMOVED) {
        m_failedCount = 0;
        // For a removal SDL puts the instance id in which, while for an added controller it is a
        // device index; hence the open by index above and the comparison with m_portIds here.
        const std::int64_t id = event.cdevice.which;
        for (int port = 0; port < 2; ++port)
            if (id >= 0 && m_portIds[port] == id)
                freePortLocked(port);
    }
}

HostPadSnapshot SdlHostPadBackend::controllerStateLocked(const Slot& slot) const
{
    HostPadSnapshot s;
    SDL_GameController* c = slot.controller;
    s.connected = true;
    s.id = static_cast<std::uint64_t>(slot.id);
    for (const ButtonBinding& b : kControllerMap)
        if (SDL_GameControllerGetButton(c, b.button))
            s.buttons |= b.ps2;
    s.leftX = axis(c, SDL_CONTROLLER_AXIS_LEFTX);
    // SDL's Y axes grow downward; the sign is turned so that up is positive in the snapshot.
    s.leftY = -axis(c, SDL_CONTROLLER_AXIS_LEFTY);
    s.rightX = axis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    s.rightY = -axis(c, SDL_CONTROLLER_AXIS_RIGHTY);
    s.l2 = std::max(0.0f, axis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    s.r2 = std::max(0.0f, axis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    // The slightest pull also counts as the digital button, so an axis value of 1 out of 32767 is
    // enough to set the bit.
    if (s.l2 > 0)
        s.buttons |= hostpad::kL2;
    if (s.r2 > 0)
        s.buttons |= hostpad::kR2;
    return s;
}

// Keeps what was held in the menu from reaching the game after it closes. refresh() sets menuLatch
// while the menu is open, so the first call after closing records the buttons still down. If Cross
// and Up are down then, both are masked; releasing Cross drops it from heldMask, and a new press
// of Cross goes through while Up stays masked.
void SdlHostPadBackend::applyMenuLatch(Slot& slot, HostPadSnapshot& state, bool controller)
{
    if (slot.menuLatch) {
        slot.menuLatch = false;
        slot.heldMask = state.buttons;
        slot.waitNeutral = true;
    }
    if (slot.heldMask) {
        slot.heldMask &= state.buttons;
        state.buttons &= ~slot.heldMask;
    }
    // Sticks and triggers have no press to wait for, so they read as zero until all six values are
    // within 0.25 of rest at the same time. The keyboard path clears waitNeutral itself in
    // refresh().
    if (controller && slot.waitNeutral) {
        const bool rest = std::fabs(state.leftX) < 0.25f && std::fabs(state.leftY) < 0.25f
                          && std::fabs(state.rightX) < 0.25f && std::fabs(state.rightY) < 0.25f && state.l2 < 0.25f
                          && state.r2 < 0.25f;
        if (rest) {
            slot.waitNeutral = false;
        } else {
            state.leftX = state.leftY = state.rightX = state.rightY = state.l2 = state.r2 = 0;
        }
    }
}

void SdlHostPadBackend::sendRumbleLocked(std::uint32_t port, Slot& slot)
{
    if (!slot.controller || !m_options.rumble)
        return;
    // The motors are stopped once when the menu opens. Levels set meanwhile stay in the slot, and
    // the dirty flag raised after closing sends the current ones again.
    if (menuOpen()) {
        if (!slot.menuSilenced) {
            SDL_GameControllerRumble(slot.controller, 0, 0, 0);
            slot.menuSilenced = true;
        }
        return;
    }
    if (slot.menuSilenced) {
        slot.menuSilenced = false;
        slot.rumbleDirty = true;
    }
    const std::int64_t now = m_clock();
    const bool level = slot.large || slot.small;
    // A steady level is renewed before its SDL duration ends; a level of zero is sent once and
    // needs no renewal.
    if (slot.rumbleDirty || (level && now - slot.lastRumbleNs >= kRumbleRearmNs)) {
        rumbleLog(slot.rumbleDirty ? "sdl" : "sdl-rearm", port, slot);
        SDL_GameControllerRumble(slot.controller, slot.large, slot.small, level ? 65535u : 0u);
        slot.lastRumbleNs = now;
        slot.rumbleDirty = false;
    }
}

void SdlHostPadBackend::refresh()
{
    std::lock_guard<std::mutex> lock(m_lock);
    const std::int64_t now = m_clock();

    // The fixture replaces live input: the early return means no controller is opened here and no
    // key is read. With a delay of 2000 and a hold of 100 the mask is down from 2000 ms up to, but
    // not including, 2100 ms.
    if (m_options.fixture) {
        const std::uint64_t elapsedMs =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, now - m_startNs)) / 1000000;
        HostPadSnapshot s;
        s.connected = true;
        s.id = hostpad::packId("m2pfixtr");
        if (elapsedMs >= m_options.fixtureDelayMs && elapsedMs < m_options.fixtureDelayMs + m_options.fixtureHoldMs)
            s.buttons = m_options.fixtureMask;
        m_slots[0].snapshot = s;
        m_slots[0].analog = 1;
        m_slots[0].analogTriggers = 0;
        m_slots[0].rumbleCap = 0;
        return;
    }

    // Expired entries are dropped by packing the others to the front; kept never passes i, so no
    // unread entry is overwritten.
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < m_failedCount; ++i)
        if (now - m_failed[i].atNs < kFailedOpenRetryNs)
            m_failed[kept++] = m_failed[i];
    m_failedCount = kept;

    const int joysticks = SDL_NumJoysticks();
    for (int i = 0; i < joysticks && (m_portIds[0] < 0 || m_portIds[1] < 0); ++i)
        maybeOpenControllerLocked(i);

    // With port 0 empty and no other device able to take it, port 1's controller moves down. Its
    // menu latch and held buttons go with it, so a button held since the menu is still masked,
    // while the rumble levels stay with their ports; the old level is stopped and port 0's own is
    // marked for sending.
    if (m_portIds[0] < 0 && m_portIds[1] >= 0) {
        bool other = false;
        for (int i = 0; i < joysticks && !other; ++i)
            other = eligibleLocked(i);
        if (!other) {
            Slot& zero = m_slots[0];
            Slot& one = m_slots[1];
            if (one.controller && (one.large || one.small))
                SDL_GameControllerRumble(one.controller, 0, 0, 0);
            zero.controller = one.controller;
            zero.id = one.id;
            zero.menuLatch = one.menuLatch;
            zero.heldMask = one.heldMask;
            zero.waitNeutral = one.waitNeutral;
            zero.rumbleDirty = zero.large || zero.small;
            zero.menuSilenced = false;
            m_portIds[0] = m_portIds[1];
            m_portIds[1] = -1;
            one.controller = nullptr;
            one.id = 0;
            one.heldMask = 0;
            one.waitNeutral = false;
            one.rumbleDirty = one.large || one.small;
            one.disconnectPending = true;
            one.menuLatch = false;
            const char* name = SDL_GameControllerName(zero.controller);
            std::fprintf(stderr, "[sdl-pad] port=0 controller=%s (was port 1) analog=%d rumble=%d\n",
                         name ? name : "<unnamed>", m_options.analog ? 1 : 0,
                         m_options.rumble && hasRumble(zero.controller) ? 1 : 0);
        }
    }

    // Runs after the ports are settled, so pending levels go to the controller that now holds each
    // port.
    for (std::uint32_t port = 0; port < 2; ++port)
        sendRumbleLocked(port, m_slots[port]);

    const bool open = menuOpen();
    auto controllerPort = [&](Slot& slot) {
        HostPadSnapshot state = controllerStateLocked(slot);
        if (open) {
            // Set on each refresh while the menu is open, so the latch is ready whenever it
            // closes. The port stays connected with its id; only the input goes neutral.
            slot.menuLatch = true;
            HostPadSnapshot quiet;
            quiet.connected = true;
            quiet.id = state.id;
            state = quiet;
        } else {
            applyMenuLatch(slot, state, true);
        }
        slot.snapshot = state;
        slot.analog = slot.analogTriggers = m_options.analog ? 1 : 0;
        slot.rumbleCap = m_options.rumble && hasRumble(slot.controller) ? 1 : 0;
    };
    auto disconnected = [](Slot& slot) {
        slot.snapshot = HostPadSnapshot{};
        slot.analog = slot.analogTriggers = slot.rumbleCap = 0;
    };

    if (m_slots[1].controller)
        controllerPort(m_slots[1]);
    else
        disconnected(m_slots[1]);

    m_keyboardMask = 0;
    if (m_window) {
        int count = 0;
        const Uint8* keys = m_keyboard(&count);
        // Scancodes at or past the count SDL reported are read as up, which keeps the index inside
        // the array.
        auto down = [&](SDL_Scancode key) { return keys && static_cast<int>(key) < count && keys[key] != 0; };
        for (const KeyBinding& k : kKeyboardMap)
            if (down(k.key))
                m_keyboardMask |= k.button;
        if (down(SDL_SCANCODE_ESCAPE) && !menuAvailable())
            m_keyboardMask |= hostpad::kCircle;
    }
    Slot& zero = m_slots[0];
    if (zero.controller) {
        controllerPort(zero);
    } else if (m_window) {
        HostPadSnapshot state;
        state.connected = true;
        state.id = hostpad::packId("keyboard");
        if (open) {
            zero.menuLatch = true;
        } else {
            state.buttons = m_keyboardMask;
            applyMenuLatch(zero, state, false);
            // Shift keys stand for the triggers, so after the menu closes l2 and r2 stay 0 until
            // both Shifts are up. The other keys are handled by heldMask and come back one by one.
            const bool shift = (m_keyboardMask & (hostpad::kL2 | hostpad::kR2)) != 0;
            if (zero.waitNeutral && !shift)
                zero.waitNeutral = false;
            if (!zero.waitNeutral) {
                state.l2 = (state.buttons & hostpad::kL2) ? 1.0f : 0.0f;
                state.r2 = (state.buttons & hostpad::kR2) ? 1.0f : 0.0f;
            }
        }
        zero.snapshot = state;
        zero.analog = m_options.analog ? 1 : 0;
        zero.analogTriggers = 0;
        zero.rumbleCap = 0;
    } else {
        disconnected(zero);
    }
}

} // namespace jxo::host
