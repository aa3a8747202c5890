// The built-in software GS: draws the GIF packets when no bridge is active.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

struct GifPacketDiagnostic;

namespace ps2_diag {
// The game's car slot and demo phase (guest words 0x00334E98 and 0x00334E94), refreshed before each
// GIF packet while the car GIF or VU1 diagnostics are on; read by the packet diagnostics.
extern std::int32_t g_carSlot;   // initially -1
extern std::uint32_t g_demoPhase; // initially 0xFFFFFFFF
} // namespace ps2_diag

// The frame-buffer state of one drawing context of the built-in GS.
struct GSContext {
    std::uint32_t FBP = 0;
    std::uint32_t FBW = 0;
    std::uint32_t PSM = 0;
    std::uint32_t FBMSK = 0;
    std::uint32_t SCAX0 = 0;
    std::uint32_t SCAX1 = 0;
    std::uint32_t SCAY0 = 0;
    std::uint32_t SCAY1 = 0;
    std::uint32_t FBA = 0;
};

class GS {
public:
    // Per-PSM pixel access over the local memory: (local-memory base, block pointer, buffer width, x, y)
    // and, for writes, the value. An empty entry raises std::bad_function_call.
    using PixelRead = std::function<std::uint32_t(std::uint8_t* base, std::uint32_t blockPointer,
                                                  std::uint32_t bufferWidth, std::uint32_t x, std::uint32_t y)>;
    using PixelWrite = std::function<void(std::uint8_t* base, std::uint32_t blockPointer, std::uint32_t bufferWidth,
                                          std::uint32_t x, std::uint32_t y, std::uint32_t value)>;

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
    // Indexed by PSM (0 to 63).
    std::array<PixelRead, 64> readPixel;
    std::array<PixelWrite, 64> writePixel;
    // Present when the guest clears a frame (JXO_PRESENT_AT_FRAME_CLEAR), and a clear waiting for it.
    bool presentAtFrameClear = false;
    bool pendingFrameClearPresent = false;
};
