// The built-in software GS: takes the GIF packets when no bridge is active, keeps the GS register
// file, assembles primitives from vertex writes and moves pixels into, inside and out of its local
// memory.
#pragma once

#include "host/gs/gs_mem.h"
#include "host/gs/ps2_gs_rasterizer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct GifPacketDiagnostic;
class GSPacketDiag;

namespace ps2_diag {
// The game's car slot and demo phase (guest words 0x00334E98 and 0x00334E94), refreshed before each
// GIF packet while the car GIF or VU1 diagnostics are on; read by the packet diagnostics.
extern std::int32_t g_carSlot;    // initially -1
extern std::uint32_t g_demoPhase; // initially 0xFFFFFFFF
} // namespace ps2_diag

struct GSTex0Reg {
    std::uint32_t TBP0 = 0;
    std::uint8_t TBW = 0, PSM = 0, TW = 0, TH = 0, TCC = 0, TFX = 0;
    std::uint32_t CBP = 0;
    std::uint8_t CPSM = 0, CSM = 0, CSA = 0, CLD = 0;
};

// One drawing context (index 0 for the registers with the suffix _1, 1 for _2).
struct GSContext {
    // FRAME: FBP in 8 KiB pages, FBW in 64-pixel units, PSM, FBMSK.
    std::uint32_t FBP = 0;
    std::uint32_t FBW = 0;
    std::uint32_t PSM = 0;
    std::uint32_t FBMSK = 0;
    // SCISSOR: inclusive pixel bounds.
    std::uint32_t SCAX0 = 0;
    std::uint32_t SCAX1 = 0;
    std::uint32_t SCAY0 = 0;
    std::uint32_t SCAY1 = 0;
    // FBA, raw.
    std::uint32_t FBA = 0;
    GSTex0Reg tex0;
    std::shared_ptr<const GSClutTable> clut; // latched colour table, empty until latched
    std::uint16_t ofx = 0, ofy = 0;
    std::uint32_t zbp = 0;
    std::uint8_t zpsm = 0, zmsk = 0;
    std::uint64_t tex1 = 0, clamp = 0, alpha = 0, test = 0, miptbp1 = 0, miptbp2 = 0;
};

struct GSFrameReg {
    std::uint32_t FBP = 0, FBW = 0, PSM = 0, FBMSK = 0;
};

struct GSVertex {
    float x = 0, y = 0; // pixels, not yet offset
    double z = 0;
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    float q = 1.0f, s = 0, t = 0;
    std::uint16_t u = 0, v = 0;
    std::uint8_t fog = 0;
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
    // Interprets one GIF packet of `path`; `vu1Pc` is the XGKICK's program counter for PATH1.
    void processGIFPacket(std::uint8_t path, const std::uint8_t* data, std::uint32_t size, std::uint32_t vu1Pc,
                          const GifPacketDiagnostic* diagnostic);
    // Writes one GS register; the caller holds `mutex`.
    void writeRegisterUnlocked(std::uint8_t address, std::uint64_t value);
    // Queues the vertex just written and draws a completed primitive when `draw` is set.
    void vertexKick(bool draw);
    // Host-to-local image data of the active transfer.
    void processImageData(const std::uint8_t* data, std::uint32_t size);
    void performLocalToLocalTransfer();
    void performLocalToHostToBuffer();
    // Copies up to `maximum` bytes of the local-to-host buffer; returns the count copied.
    std::uint32_t consumeLocalToHostBytes(std::uint8_t* destination, std::uint32_t maximum);

    // Converts a frame buffer of local memory into a 640 x 512 RGBA host image (its top-left
    // width x height); false without local memory or for a format other than CT32, CT24, CT16, CT16S.
    bool copyFrameToHostRgbaUnlocked(const GSFrameReg& frame, std::uint32_t width, std::uint32_t height,
                                     std::vector<std::uint8_t>& out);
    // The capture at a PATH3 FRAME_2 write that moves the frame to another buffer.
    void captureFrameClearPresentationUnlocked(const GSFrameReg& newFrame, const GSFrameReg& oldFrame);
    // The guest frame number (0 without a bound visible-state word).
    std::uint64_t guestFrame() const { return visibleState ? visibleState->load() >> 1 : 0; }

    std::uint32_t ReadVram(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,
                           std::uint32_t y) const;
    void WriteVram(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y,
                   std::uint32_t value);

    // 1. Pending image bytes per path (indexed by the path's value modulo 4).
    std::uint32_t pendingImageBytes[4] = {0, 0, 0, 0};
    // 2. The GS local-memory image (4 MiB) and the 19 privileged-register images, owned by guest memory.
    std::uint8_t* localMemory = nullptr;
    std::uint32_t localMemorySize = 0;
    std::uint64_t* privilegedRegisters = nullptr;
    // 3.
    std::recursive_mutex mutex;
    // 4.-8. The register file.
    GSContext ctx[2];
    struct Prim {
        std::uint8_t type = 0, iip = 0, tme = 0, fge = 0, abe = 0, aa1 = 0, fst = 0, ctxt = 0, fix = 0;
    } prim;
    std::uint32_t cbp0 = 0xFFFFFFFFu, cbp1 = 0xFFFFFFFFu;
    std::uint8_t r = 128, g = 128, b = 128, a = 128;
    float q = 1.0f, s = 0, t = 0;
    std::uint16_t u = 0, v = 0;
    std::uint8_t fog = 0;
    std::uint8_t prmodecontAC = 1, pabe = 0;
    std::uint8_t texaTA0 = 0, texaAEM = 0, texaTA1 = 0;
    std::uint8_t texclutCBW = 0, texclutCOU = 0;
    std::uint16_t texclutCOV = 0;
    std::uint32_t fogcol = 0;
    // 9. Transfers.
    struct BitBltBuf {
        std::uint32_t SBP = 0;
        std::uint8_t SBW = 0, SPSM = 0;
        std::uint32_t DBP = 0;
        std::uint8_t DBW = 0, DPSM = 0;
    } bitbltbuf;
    struct TrxPos {
        std::uint16_t SSAX = 0, SSAY = 0, DSAX = 0, DSAY = 0;
        std::uint8_t DIR = 0;
    } trxpos;
    std::uint16_t rrw = 0, rrh = 0;
    std::uint32_t trxdir = 3;
    std::uint32_t curX = 0, curY = 0, totalPixels = 0, donePixels = 0;
    // 10. The vertex queue.
    GSVertex vertices[6];
    std::int32_t vertexCount = 0;
    std::uint64_t kicks = 0;
    // 11.
    std::uint64_t lastFlushFrame = 0;
    // 12. Present when the guest clears a frame (JXO_PRESENT_AT_FRAME_CLEAR), and a clear waiting for it.
    bool presentAtFrameClear = false;
    bool pendingFrameClearPresent = false;
    // The frame-clear presentation record: the last frame the game finished, as host RGBA.
    struct FrameClearRecord {
        std::vector<std::uint8_t> image; // 640 x 512 RGBA; the frame in its top-left width x height
        std::uint32_t width = 0, height = 0;
        std::uint32_t sourceFbp = 0, sourceFbw = 0, sourcePsm = 0, sourceFbmsk = 0;
        std::uint8_t flags[3] = {0, 0, 0};
        std::uint32_t counter = 0;
        std::uint32_t nonBlackPixels = 0;
        std::uint64_t pmode = 0, smode2 = 0, display1 = 0, display2 = 0;
    } frameClear;
    // Guest time's visible-state word (frame number in bits 1 and up), bound by the runtime; without
    // it the queue is not drawn at frame changes.
    const std::atomic<std::uint64_t>* visibleState = nullptr;
    // 13. The local-to-host buffer.
    std::vector<std::uint8_t> localToHost;
    std::uint64_t localToHostRead = 0;
    // 14.
    GSRasterizer rasterizer;
    // 15. Indexed by PSM (0 to 63); filled from GSMem by the constructor.
    std::array<PixelRead, 64> readPixel;
    std::array<PixelWrite, 64> writePixel;
    // 16.
    std::uint8_t packetInProgress = 0;
    std::uint8_t currentPath = 1;

private:
    void resetUnlocked();
    void writePrim(std::uint64_t value);
    void vertexWrite(std::uint32_t x, std::uint32_t y, double z, std::uint8_t fogValue, bool draw);
    void writeTex0(int context, std::uint64_t value);
    void startTransfer(std::uint32_t xdir);
    void writeImagePixel(std::uint32_t value);

    // A pixel whose bytes straddle the end of one call of processImageData, completed by the next.
    std::uint8_t m_partial[4] = {0, 0, 0, 0};
    std::uint32_t m_partialBytes = 0;
    // The diagnostics of the packet being walked, while any is on for it.
    GSPacketDiag* m_packetDiag = nullptr;
};

// A queued primitive of the tiled mode: the register state it is drawn with, taken when it completed.
// Each context holds its own reference to the colour table latched then.
struct GSTileCmd {
    GS::Prim prim;
    GSContext ctx[2];
    std::uint8_t texaTA0 = 0, texaAEM = 0, texaTA1 = 0;
    std::uint8_t texclutCBW = 0, texclutCOU = 0;
    std::uint16_t texclutCOV = 0;
    std::uint8_t pabe = 0;
    std::uint8_t path = 1; // the GIF path it came by (for the probes)
    GSVertex vertices[3];
};

// Pixels of the top-left width x height of a 640 x 512 host image with any of R, G, B not zero.
std::uint32_t countNonBlackPixels(const std::vector<std::uint8_t>& image, std::uint32_t width, std::uint32_t height);
// The presentation audit (JXO_PRESENT_CONVERT_AUDIT) of one converted capture.
void auditPresentConvertCall(const GS& gs, const char* site, const GSFrameReg& source, std::uint32_t width,
                             std::uint32_t height, const std::vector<std::uint8_t>& image);
