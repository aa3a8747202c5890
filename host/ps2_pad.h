// Host pads: the interface of a host pad back end with its records, and the PS2 pad source over the
// process's one back end.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

// One port as the host sees it; all zero means disconnected.
struct HostPadSnapshot {
    bool connected = false;
    // The controller's instance id, or eight ASCII characters packed first-in-most-significant-byte
    // ("keyboard", "m2pfixtr", "JXONEUTR").
    std::uint64_t id = 0;
    // PS2 digital buttons, a set bit meaning pressed.
    std::uint32_t buttons = 0;
    float leftX = 0, leftY = 0; // -1..1, X to the right, Y upwards
    float rightX = 0, rightY = 0;
    float l2 = 0, r2 = 0; // 0..1
};

namespace hostpad {

enum Button : std::uint32_t {
    kSelect = 0x0001,
    kL3 = 0x0002,
    kR3 = 0x0004,
    kStart = 0x0008,
    kUp = 0x0010,
    kRight = 0x0020,
    kDown = 0x0040,
    kLeft = 0x0080,
    kL2 = 0x0100,
    kR2 = 0x0200,
    kL1 = 0x0400,
    kR1 = 0x0800,
    kTriangle = 0x1000,
    kCircle = 0x2000,
    kCross = 0x4000,
    kSquare = 0x8000,
};

// Capabilities: three byte-wide flags.
constexpr std::uint32_t kAnalogSticks = 1u << 0;
constexpr std::uint32_t kAnalogTriggers = 1u << 8;
constexpr std::uint32_t kRumble = 1u << 16;

// Eight ASCII characters as an id, the first in the most significant byte.
constexpr std::uint64_t packId(const char (&text)[9])
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | static_cast<std::uint8_t>(text[i]);
    return v;
}

} // namespace hostpad

// The two motor strengths, 0 to 1.
struct HostPadRumble {
    float large = 0;
    float small = 0;
};

class HostPadBackend {
public:
    virtual ~HostPadBackend() = default;
    virtual HostPadSnapshot snapshot(std::uint32_t port) = 0;
    virtual std::uint32_t capabilities(std::uint32_t port) const = 0;
    virtual void setRumble(std::uint32_t, HostPadRumble) {}
    virtual void stopRumble(std::uint32_t) {}
};

class PSPadBackend {
public:
    PSPadBackend();
    ~PSPadBackend();
    PSPadBackend(const PSPadBackend&) = delete;
    PSPadBackend& operator=(const PSPadBackend&) = delete;

    // Replaces the process-wide host pad back end (an empty pointer removes it). A PSPadBackend built
    // earlier keeps the one it copied.
    static void setExternalBackendForProcess(std::shared_ptr<HostPadBackend> backend);

    // Sends the game's motor levels to the host; both levels 0 or less stop the motors.
    void setRumble(int port, HostPadRumble rumble);

    class Impl {
    public:
        Impl();
        HostPadSnapshot getSnapshot(std::uint32_t port);
        std::uint32_t getCapabilities(std::uint32_t port) const;

        // 0 auto, 1 gamecontroller, 2 raylib, 3 keyboard (reported only).
        std::uint8_t backendKind = 0;
        bool neutral = false;
        // The stick dead zone (JXO_PAD_DEADZONE), 0 to 0.95; applied by the pad routines.
        float deadZone = 0.0f;
        bool diagnostics = false;
        std::mutex selection;
        std::shared_ptr<HostPadBackend> backend;
    };

    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};
