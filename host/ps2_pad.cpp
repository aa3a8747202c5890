/*
 * Serves pad state, capabilities and rumble from one host back end, or from a fixed neutral pad
 * for tests. The back end sits in a process-wide slot behind a mutex, and each PSPadBackend copies
 * the pointer when it is built, so it must be registered before that. The environment switches are
 * read in the same constructor. Without a back end, ports read as disconnected and rumble is
 * dropped.
 */
#include "ps2_pad.h"

#include "runtime/switches/ps2_env.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

std::mutex& processMutex()
{
    static std::mutex m;
    return m;
}

// Hands out a reference to the slot itself, so callers hold processMutex() while they use it.
std::shared_ptr<HostPadBackend>& processBackend()
{
    static std::shared_ptr<HostPadBackend> backend;
    return backend;
}

const char* kindName(std::uint8_t kind)
{
    switch (kind) {
    case 1: return "gamecontroller";
    case 2: return "raylib";
    case 3: return "keyboard";
    default: return "auto";
    }
}

} // namespace

void PSPadBackend::setExternalBackendForProcess(std::shared_ptr<HostPadBackend> backend)
{
    // Declared outside the locked block so that the old back end's destructor runs unlocked; if it
    // called back into this function under the lock, it would deadlock.
    std::shared_ptr<HostPadBackend> old;
    {
        std::lock_guard<std::mutex> lock(processMutex());
        old = std::move(processBackend());
        processBackend() = std::move(backend);
    }
    // The old back end is released after the swap, outside the lock.
}

PSPadBackend::Impl::Impl()
{
    const char* kind = jxo::env::text("JXO_PAD_BACKEND");
    if (kind && *kind) {
        if (std::strcmp(kind, "auto") == 0)
            backendKind = 0;
        else if (std::strcmp(kind, "gamecontroller") == 0)
            backendKind = 1;
        else if (std::strcmp(kind, "raylib") == 0)
            backendKind = 2;
        else if (std::strcmp(kind, "keyboard") == 0)
            backendKind = 3;
        else
            std::fprintf(stderr, "[pad] unknown JXO_PAD_BACKEND=%s; using auto\n", kind);
    }

    const char* neutralText = jxo::env::text("JXO_TEST_NEUTRAL_PAD");
    // Unset, empty and "0" leave the switch off. Anything but "1" throws out of the constructor,
    // so a mistyped test setting does not fall back to real input.
    if (neutralText && *neutralText && std::strcmp(neutralText, "0") != 0) {
        if (std::strcmp(neutralText, "1") != 0) {
            std::fprintf(stderr, "[pad] invalid JXO_TEST_NEUTRAL_PAD=%s; expected 0 or 1\n", neutralText);
            throw std::invalid_argument("invalid JXO_TEST_NEUTRAL_PAD (expected 0 or 1)");
        }
        neutral = true;
    }

    if (const char* dz = jxo::env::text("JXO_PAD_DEADZONE")) {
        char* end = nullptr;
        const float value = std::strtof(dz, &end);
        // Text without a number, negative values and NaN keep the default 0; "1.5" becomes 0.95.
        if (end != dz && std::isfinite(value) && value >= 0.0f)
            deadZone = value > 0.95f ? 0.95f : value;
    }

    diagnostics = jxo::env::onWhenNotExactlyZero("JXO_PAD_DIAG");

    {
        std::lock_guard<std::mutex> lock(processMutex());
        // The shared copy keeps the back end alive even if the process slot is replaced later.
        backend = processBackend();
    }
    if (neutral)
        std::fprintf(
            stderr, "[pad] JXO_TEST_NEUTRAL_PAD=1: deterministic connected neutral pad enabled; host input disabled\n");
    if (diagnostics) {
        const char* device = jxo::env::text("JXO_PAD_DEVICE");
        std::fprintf(stderr, "[pad] backend=%s deadzone=%.3f device=%s\n", kindName(backendKind),
                     static_cast<double>(deadZone), device ? device : "<auto>");
    }
}

HostPadSnapshot PSPadBackend::Impl::getSnapshot(std::uint32_t port)
{
    if (neutral) {
        // A fresh snapshot already has centred sticks and no buttons, so port 0 only needs to be
        // marked connected and given an id.
        HostPadSnapshot s;
        if (port == 0) {
            s.connected = true;
            s.id = hostpad::packId("JXONEUTR");
        }
        return s;
    }
    return backend ? backend->snapshot(port) : HostPadSnapshot{};
}

std::uint32_t PSPadBackend::Impl::getCapabilities(std::uint32_t port) const
{
    if (neutral)
        return port == 0 ? (hostpad::kAnalogSticks | hostpad::kAnalogTriggers) : 0u;
    // The mask keeps the three byte-wide flags and drops the top byte.
    return backend ? backend->capabilities(port) & 0xFFFFFFu : 0u;
}

PSPadBackend::PSPadBackend() : m_impl(std::make_unique<Impl>()) {}
PSPadBackend::~PSPadBackend() = default;

void PSPadBackend::setRumble(int port, HostPadRumble rumble)
{
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (port < 0 || m_impl->neutral || !m_impl->backend)
        return;
    // One positive level is enough to keep going: large 0 with small 0.3 still reaches the back
    // end's setRumble.
    if (rumble.large <= 0.0f && rumble.small <= 0.0f)
        m_impl->backend->stopRumble(static_cast<std::uint32_t>(port));
    else
        m_impl->backend->setRumble(static_cast<std::uint32_t>(port), rumble);
}
