// The render mode the bridge driver chose, shared with the GS recorders of the host layer (the driver,
// or a scripted stand-in of it, sets it; the recorders below the driver read it).
#pragma once

#include <atomic>
#include <cstdint>

namespace jxo::gs {
extern std::atomic<std::uint32_t> g_captureRenderMode;
} // namespace jxo::gs
