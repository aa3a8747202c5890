// The render mode the bridge driver chose, shared with the GS recorders of the host layer (the
// driver, or a scripted stand-in of it, sets it).
#include "host/jxo_gs_render_mode.h"

namespace jxo::gs {
std::atomic<std::uint32_t> g_captureRenderMode{0};
} // namespace jxo::gs
