// Diagnostics of the built-in GS outside the tile machinery: the per-packet GIF diagnostics of the
// tracked car (live counters and the traced DMA interval), and the probes of drawing kicks, palette
// latches, image uploads, the pixel pipeline and texel fetches. All are off unless their switch is
// on; they print to standard error and never change what is drawn.
#pragma once

#include <cstdint>
#include <vector>

class GS;
struct GSVertex;
struct GSContext;
struct GifPacketDiagnostic;

// JXO_CAR_GIF_DIAG, read once.
bool carGifDiagInit();

// The diagnostics of one GIF packet, alive on the stack of GS::processGIFPacket while any of them is on
// for that packet: the car's live counters (while the car slot is live) and the interval trace (when
// the packet's provenance record names a byte interval inside it).
class GSPacketDiag {
public:
    GSPacketDiag(const GS& gs, std::uint8_t path, const std::uint8_t* data, std::uint32_t size, std::uint32_t tagWord,
                 const GifPacketDiagnostic* diagnostic);
    ~GSPacketDiag();
    GSPacketDiag(const GSPacketDiag&) = delete;
    GSPacketDiag& operator=(const GSPacketDiag&) = delete;

    bool active() const { return m_live || m_trace; }

    // A GIF tag at byte `position`, after its PRIM (PRE) was applied.
    void tag(const GS& gs, std::uint32_t position, std::uint64_t lo, std::uint64_t hi);
    // The vertex write about to kick: its byte in the packet, the register descriptor it came by
    // (0xE for A+D, the REGLIST descriptor otherwise), the register it writes and its ADC bit.
    void source(std::uint32_t byte, std::uint8_t descriptor, std::uint8_t target, bool packed, bool adc);
    // A vertex kick (drawing or not) of the vertex just queued.
    void kick(const GS& gs, const GSVertex& vertex, bool draw);

private:
    bool m_live = false;  // the car's live counters
    bool m_trace = false; // the interval trace
    std::uint8_t m_path;
    std::uint32_t m_size, m_tagWord;
    std::uint64_t m_sequence = 0;
    std::uint32_t m_begin = 0, m_end = 0;
    std::uint64_t m_call = 0;
    std::uint64_t m_digest = 0;
    std::uint32_t m_phase;

    // Per-packet tallies of the interval trace.
    std::uint32_t m_tags = 0, m_kicks = 0, m_kicksIn = 0, m_drawing = 0, m_noDraw = 0;
    std::uint32_t m_adc = 0, m_descriptor = 0, m_ad = 0, m_unknown = 0;
    std::uint32_t m_covers = 0, m_suppressedCovers = 0, m_noDrawLines = 0;
    std::uint32_t m_extreme = 0, m_nonFinite = 0, m_vertices = 0;
    float m_minX = 0, m_minY = 0, m_maxX = 0, m_maxY = 0;

    // The car's counters of this packet, added to the process-wide ones at its end.
    std::uint64_t m_liveTags = 0;
    struct Pending {
        bool set = false;
        std::uint32_t byte = 0;
        std::uint8_t descriptor = 0, target = 0;
        bool packed = false, adc = false;
    } m_pending;
    std::vector<std::uint32_t> m_tagPrims; // PRIM after each tag (live counters)
    std::uint32_t m_currentTag = 0;
    struct Kick {
        std::uint32_t prim;
        float x, y;
        bool draw;
    };
    std::vector<Kick> m_liveKicks;
};

namespace gsprobe {

// JXO_WHITE_DRAW_DIAG: the first 6 drawing kicks with TME of a context whose TBP0 is 7072.
void whiteDraw(const GS& gs, const GSVertex* vertices, int count);
// JXO_CLUT_PROBE at a TEX0 write: the channel averages of the 256 words at the watched CBP.
void clutLatch(GS& gs, int context);
// JXO_CLUT_PROBE after host-to-local data of `bytes`: the transfer and the blocks of the watched tables.
void clutUpload(const GS& gs, std::uint32_t bytes);
// JXO_ATLAS_PROBE: one fetch from the atlas texture (raw index or value, converted texel).
void atlasFetch(const GSContext& c, std::uint32_t raw, std::uint32_t texel);

// The pixel-pipeline probes (JXO_STENCIL_PROBE, JXO_STENCIL_PROBE_AT, JXO_BLEND_PROBE, JXO_PIXEL_TRACE).
struct PixelFacts {
    int x, y;
    std::uint32_t z, stored; // the pixel's depth and the depth buffer's
    bool zpass;
    bool writeFrame;
    std::uint32_t dest;      // the frame's pixel before the write, as RGBA
    std::uint8_t r, g, b, a; // the source colour
    int rr, gg, bb;          // the result
    bool blended;
};
void stencil(const GS& gs, const PixelFacts& p);
void blend(const GS& gs, const PixelFacts& p);
void pixelTrace(const GS& gs, const PixelFacts& p);

} // namespace gsprobe
