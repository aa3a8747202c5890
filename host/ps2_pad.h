// Host pads: the interface of a host pad back end, and the PS2 pad model over the process's one.
#pragma once

#include <cstdint>
#include <memory>

struct HostPadSnapshot {
    std::uint8_t connected = 0;
    std::uint64_t deviceIdentity = 0;
    std::uint32_t buttons = 0;
    float leftStickX = 0, leftStickY = 0;
    float rightStickX = 0, rightStickY = 0;
    float l2Analog = 0, r2Analog = 0;
};

struct HostPadRumble {
    std::uint8_t small = 0;
    std::uint8_t large = 0;
};

class HostPadBackend {
public:
    virtual ~HostPadBackend() = default;
    virtual HostPadSnapshot snapshot(std::uint32_t port) = 0;
    // Bits 0 analog sticks, 8 pressure-sensitive buttons, 16 actuators.
    virtual std::uint32_t capabilities(std::uint32_t port) = 0;
    virtual void setRumble(std::uint32_t, HostPadRumble) {}
    virtual void stopRumble(std::uint32_t) {}
};

class PSPadBackend {
public:
    PSPadBackend();
    ~PSPadBackend();
    PSPadBackend(const PSPadBackend&) = delete;
    PSPadBackend& operator=(const PSPadBackend&) = delete;

    // Sets the process-wide host pad back end (an empty pointer removes it).
    static void setExternalBackendForProcess(std::shared_ptr<HostPadBackend> backend);
    // The process-wide host pad back end, empty when none is set.
    static std::shared_ptr<HostPadBackend> externalBackendForProcess();

    class Impl {
    public:
        HostPadSnapshot getSnapshot(std::uint32_t port);
        std::uint32_t getCapabilities(std::uint32_t port);
        // The stick dead zone (JXO_PAD_DEADZONE).
        float deadZone = 0.0f;
    };

    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};
