#include "ps2_gs_gpu.h"

namespace ps2_diag {
std::int32_t g_carSlot = -1;
std::uint32_t g_demoPhase = 0xFFFFFFFFu;
} // namespace ps2_diag

GS::GS() = default;
GS::~GS() = default;

// The register file, the rasteriser and the frame output of the built-in GS are not built yet: a
// reset clears only the frame-clear present and a packet is accepted without drawing.
void GS::reset()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    pendingFrameClearPresent = false;
}

void GS::processGIFPacket(std::uint8_t, const std::uint8_t*, std::uint32_t, std::uint32_t, const GifPacketDiagnostic*) {}
