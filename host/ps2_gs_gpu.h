// The built-in software GS: draws the GIF packets when no bridge is active.
#pragma once

#include <cstdint>
#include <mutex>

struct GifPacketDiagnostic;

namespace ps2_diag {
// The game's car slot and demo phase (guest words 0x00334E98 and 0x00334E94), refreshed before each
// GIF packet while the car GIF or VU1 diagnostics are on; read by the packet diagnostics.
extern std::int32_t g_carSlot;   // initially -1
extern std::uint32_t g_demoPhase; // initially 0xFFFFFFFF
} // namespace ps2_diag

class GS {
public:
    GS();
    ~GS();
    GS(const GS&) = delete;
    GS& operator=(const GS&) = delete;

    // Returns the GS to its power-on state over the local memory and register images set below.
    void reset();
    // Interprets one GIF packet of `path` (1 to 3); `vu1Pc` is the XGKICK's program counter for PATH1.
    void processGIFPacket(std::uint8_t path, const std::uint8_t* data, std::uint32_t size, std::uint32_t vu1Pc,
                          const GifPacketDiagnostic* diagnostic);

    // The GS local-memory image (4 MiB) and the 19 privileged-register images, owned by guest memory.
    std::uint8_t* localMemory = nullptr;
    std::uint32_t localMemorySize = 0;
    std::uint64_t* privilegedRegisters = nullptr;

    std::recursive_mutex mutex;
    // Present when the guest clears a frame (JXO_PRESENT_AT_FRAME_CLEAR), and a clear waiting for it.
    bool presentAtFrameClear = false;
    bool pendingFrameClearPresent = false;
};
