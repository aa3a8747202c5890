// The drawable surface as the window layer reports it to the bridge driver above it.
#pragma once

#include <cstdint>

namespace jxo::gsbackend {

struct NativeSurface {
    std::uint32_t kind = 0; // 1 = a view with a Metal layer; 2 to 4 pass through; others are sent as 0
    void* view = nullptr;
    void* layer = nullptr;
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    float scale = 1.0f;
    bool valid = false; // prepared by the window layer on the main thread
};

} // namespace jxo::gsbackend
