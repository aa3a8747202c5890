// The built-in GS's rasteriser: points, lines, triangles and sprites into local memory with texture
// sampling through colour tables, the alpha and depth tests, blending, FBA and the frame and depth
// masks. Primitives are either drawn at once or queued as self-contained tile commands and drawn by
// horizontal strips, in parallel where the batch allows it; both give the same pixels.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class GS;
struct GSVertex;
struct GSTex0Reg;
struct GSTileCmd;

using GSClutTable = std::array<std::uint32_t, 256>;

// The probes of the built-in GS (each off unless its switch is on; they never change what is drawn).
struct GSProbeSwitches {
    bool pixel = false;     // any of the pipeline probes below
    bool stencil = false;   // JXO_STENCIL_PROBE
    bool stencilAt = false; // JXO_STENCIL_PROBE_AT "x,y", with the stencil probe
    int stencilX = 0, stencilY = 0;
    bool blend = false; // JXO_BLEND_PROBE
    bool trace = false; // JXO_PIXEL_TRACE "x,y"
    int traceX = 0, traceY = 0;
    bool atlas = false;     // JXO_ATLAS_PROBE
    bool whiteDraw = false; // JXO_WHITE_DRAW_DIAG
    bool clut = false;      // JXO_CLUT_PROBE
    static GSProbeSwitches fromEnvironment();
};

// The switches the rasteriser reads: the environment's when it is built; tests may change them.
struct GSRasterizerSwitches {
    bool tiled = true;               // off when JXO_NO_TILE is present (any value, even empty)
    bool clutCache = false;          // JXO_GS_CLUT_CACHE
    bool legacySpriteCenter = false; // JXO_GS_LEGACY_SPRITE_CENTER
    bool noTexClamp = false;         // JXO_NO_TEX_CLAMP
    bool preciseHazard = false;      // JXO_TILE_PRECISE_HAZARD
    bool bypass = false;             // JXO_TILE_RASTER_BYPASS
    bool workersSwitchOne = false;   // JXO_TILE_WORKERS is exactly "1": no strip workers
    bool rasterMT = false;           // JXO_RASTER_MT set at all: large primitives split by rows
    bool asyncRaster = false;        // JXO_ASYNC_RASTER: a frame worker draws each finished frame (tiled mode)
    bool asyncDiag = false;          // JXO_ASYNC_RASTER_DIAG set at all: dispatch lines and game-thread times
    unsigned hardwareThreads = 0;    // 0: what the machine reports
    GSProbeSwitches probes;
    static GSRasterizerSwitches fromEnvironment();
};

// Strip workers for a machine with `hardwareThreads`: 0 when the switch is exactly "1", else
// min(max(threads, 2), 9) - 2; threads are started only with more than 2 hardware threads.
int tileWorkerCount(unsigned hardwareThreads, bool workersSwitchOne);

// The pages (8 KiB, numbers modulo 512) one tile command writes and reads by the precise estimate:
// frame and depth rows down to the scissor bottom, the texture's extent and, for indexed textures,
// the colour table's.
struct TileCmdFootprintPrecise {
    std::bitset<512> writes, reads;
};
// Fills `footprint` for `cmd`; true when the estimate had to over-mark, that is when one of its
// extents reaches all 512 pages, so the sets tell that command's pages from no other.
bool computeCmdFootprintPrecise(const GSTileCmd& cmd, TileCmdFootprintPrecise& footprint);

// Runs rows [first, end) of one primitive on the process-wide row pool and returns true, or returns
// false (row splitting off, inside a serial replay, or no workers) so that the caller draws them. The
// pool is built at the first split with the caller's hardware thread count.
bool rasterTryParallelRows(const GSRasterizerSwitches& switches, int first, int end,
                           const std::function<void(int, int)>& rows);
// Row splits so far (tests and diagnostics).
std::uint64_t rasterRowSplits();

class GSRasterizer {
public:
    using Observer = std::function<void(const GS& gs, std::uint8_t type, const GSVertex* vertices, int count)>;

    GSRasterizer();
    ~GSRasterizer();
    GSRasterizer(const GSRasterizer&) = delete;
    GSRasterizer& operator=(const GSRasterizer&) = delete;

    // Entry from the vertex kick: queues the primitive in tiled mode, else draws it at once by type.
    void drawPrimitive(GS& gs, std::uint8_t type, const GSVertex* vertices, int count);

    static void drawPoint(GS& gs);
    static void drawLine(GS& gs);
    static void drawTriangle(GS& gs);
    static void drawSprite(GS& gs);
    // The rows y0..y1 of a triangle or sprite whose box spans x0..x1: split across the row pool when the
    // box has more than 15 rows and at least 4,096 pixels, else drawn here.
    static void drawRows(GS& gs, int x0, int x1, int y0, int y1, const std::function<void(int, int)>& rows);
    // Draws by PRIM type (point, line, triangle, sprite; type 7 nothing).
    static void drawByType(GS& gs);
    // The per-pixel pipeline of the context PRIM.CTXT selects.
    static void writePixel(GS& gs, int x, int y, std::uint32_t z, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                           std::uint8_t a);
    // One texel of the selected context's texture (nearest or bilinear by TEX1), as RGBA.
    static std::uint32_t sampleTexture(GS& gs, float s, float t, float q, std::uint16_t u, std::uint16_t v);
    // The 256 colours the uncached lookup gives now for the register.
    static std::shared_ptr<const GSClutTable> buildClutTable(GS& gs, const GSTex0Reg& tex0);
    // The TEX0/TEX2 latch of the colour-table cache (by CLD) for context 0 or 1. Queued drawing is
    // completed first, so the table is read after every primitive submitted before it.
    static void latchClut(GS& gs, int context);

    // Tiled mode: the snapshot of the primitive just completed goes to the queue.
    void captureTile(GS& gs);
    // Draws the commands in order (strips or, with a hazard, a serial replay) and clears them.
    void flushTileCmds(GS& gs, std::vector<GSTileCmd>& cmds);
    // Draws the queue now (before a transfer, a frame-clear capture or at a new guest frame); in
    // asynchronous mode after the frame worker has finished what it was handed.
    void flushQueued(GS& gs);
    // Asynchronous frames (tiled mode with the switch on).
    bool asyncFrames() const { return switches.asyncRaster && switches.tiled; }
    // Hands the queue to the frame worker once it is idle; the packet thread goes on with an empty queue.
    void dispatchAsyncFrame(GS& gs);
    // Returns when the frame worker has drawn everything it was handed (at once without a worker).
    void waitAsyncIdle();
    // The flush at the first packet of a new guest frame: a dispatch in asynchronous mode.
    void flushAtNewFrame(GS& gs);

    GSRasterizerSwitches switches;
    std::uint64_t primitives = 0;
    Observer observer;

    // The queue the packet thread fills in tiled mode.
    std::vector<GSTileCmd> queue;

    // What the flushes did (tests and diagnostics).
    std::uint64_t serialReplays = 0;
    std::uint64_t stripFlushes = 0;
    std::uint64_t bypassedFlushes = 0;
    std::vector<std::pair<int, int>> lastStrips; // rows [first, last] of each strip of the last strip flush
    int lastWorkers = 0;
    std::uint64_t asyncDispatches = 0;

private:
    struct StripPool;
    struct FrameWorker;
    void ensureStrips(GS& gs, int count);
    void runStrips(int workers, const std::function<void(int)>& job);

    std::vector<std::unique_ptr<GS>> m_strips;
    std::unique_ptr<StripPool> m_pool;
    int m_poolWorkers = -1;
    // Declared last: it stops and joins before the strips and the pool it draws with go.
    std::unique_ptr<FrameWorker> m_frameWorker;
};
