// How the GS output reaches the screen: the host side's presentation settings that the runtime hands to
// the bridge driver when it binds the GS.
#pragma once

#include "host/driver/jxo_gs_backend.h"

#include <cstdint>

// The first five members are the bridge driver's initialisation options, in the same order.
struct PS2HostPresentationConfig {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rendererKind = 0;
    std::uint32_t presentationMode = 0;
    jxo::gsbackend::NativeSurface surface;
    void* user = nullptr;
    void (*pump)(void* user) = nullptr;
    bool (*closeRequested)(void* user) = nullptr;
    bool (*surfaceProvider)(void* user, jxo::gsbackend::NativeSurface* surface) = nullptr;
};
