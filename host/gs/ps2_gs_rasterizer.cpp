/*
 * Turns assembled primitives into pixels in GS local memory: points, lines, triangles and sprites
 * find their pixels, look up and combine texels, and send the result through one pipeline of
 * scissor, alpha test, depth test, blending and masked writes. In tiled mode drawPrimitive copies
 * the register state and vertices into a queue, and the drawing waits for a flush. The flush
 * compares the memory pages the batch writes and reads: without overlap or mixed buffer layouts,
 * several threads each draw a horizontal strip through a GS instance of their own over the shared
 * memory; otherwise one instance replays the batch in order. With asynchronous frames a worker
 * thread draws the handed-over batch while the next is queued, so code that needs the memory up to
 * date calls flushQueued first, which waits for that worker.
 */
#include "ps2_gs_rasterizer.h"
#include "runtime/hardware/ps2_gs_registers.h"

#include "host/gs/gs_mem.h"
#include "host/gs/ps2_gs_diag.h"
#include "host/gs/ps2_gs_gpu.h"
#include "runtime/switches/ps2_env.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

namespace {

// Reads a register field: `count` bits starting at bit `lo`, moved down to bit 0. bits(0x50, 4, 3)
// gives 5. Count has to stay below 64, since a shift by the full width is undefined.
inline std::uint64_t bits(std::uint64_t v, unsigned lo, unsigned count) { return (v >> lo) & ((1ull << count) - 1); }

// Interpolation and blending can leave the byte range at both ends: -3 gives 0 and 300 gives 255,
// where a bare cast would wrap.
inline std::uint8_t clamp255(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Truncation toward zero that saturates at the ends of the int range, NaN giving 0. A plain
// conversion of a value out of range is undefined, and processors differ in what it gives (x86
// yields INT_MIN, arm64 saturates), so a texture coordinate of a huge, infinite or NaN S or T
// would pick a different texel on each; saturating keeps the pixels the same everywhere.
inline int truncToInt(float v)
{
    // NaN has to be caught first: it compares false with both limits below and would reach the
    // cast.
    if (std::isnan(v))
        return 0;
    // The limit is 2^31, which a float holds exactly; INT_MAX itself has no float of its own. The
    // next float below is 2147483520, so whatever passes this test fits the int.
    if (v >= 2147483648.0f)
        return std::numeric_limits<int>::max();
    if (v <= -2147483648.0f)
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Round to nearest, halves away from zero (saturating like truncToInt).
inline int roundHalfAway(float v) { return truncToInt(v < 0 ? std::ceil(v - 0.5f) : std::floor(v + 0.5f)); }

// Converts an interpolated depth to 32 bits, saturating at both ends. Double is needed because a
// float has 24 bits of precision and would lose the low bits of a large depth.
inline std::uint32_t truncU32(double v)
{
    // Written as a negated comparison so that NaN gives 0 along with zero and negative depths.
    if (!(v > 0))
        return 0;
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

inline bool isIndexed(std::uint32_t psm) { return ps2_gs::isIndexedPsm(psm); }
// These formats index 16 colours rather than 256, so clutLookup adds the CSA bank for them and the
// precise footprint counts 16 palette entries.
inline bool isFourBit(std::uint32_t psm)
{
    return psm == ps2_gs::kPsmt4 || psm == ps2_gs::kPsmt4hl || psm == ps2_gs::kPsmt4hh;
}
// Covers the depth formats too, because a frame buffer may be set to one. The pixel pipeline
// widens such pixels to 32 bits for its arithmetic and packs them again on writing.
inline bool is16Bit(std::uint32_t psm)
{
    return psm == ps2_gs::kPsmct16 || psm == ps2_gs::kPsmct16s || psm == ps2_gs::kPsmz16 || psm == ps2_gs::kPsmz16s;
}

// Red goes into the lowest byte and alpha into the highest, the order that channel() reads back.
// The arguments must already lie in 0 to 255; a larger or negative value would spill into its
// neighbours.
inline std::uint32_t pack(int r, int g, int b, int a)
{
    return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) | (static_cast<std::uint32_t>(b) << 16)
           | (static_cast<std::uint32_t>(a) << 24);
}

// A 16-bit colour as RGBA with the given alpha.
inline std::uint32_t expand16(std::uint32_t v, std::uint32_t alpha)
{
    // Five bits become eight by a shift, leaving the low three bits zero: 31 becomes 248, not 255.
    // The pipeline drops the same three bits when it packs a pixel, so an untouched colour
    // survives the round trip.
    return pack((v & 0x1F) << 3, ((v >> 5) & 0x1F) << 3, ((v >> 10) & 0x1F) << 3, alpha);
}

// A CT16 texel or palette entry: TA1 when bit 15 is set, else 0 for black under AEM, else TA0.
inline std::uint32_t fromCT16(const GS& gs, std::uint32_t v)
{
    std::uint32_t alpha;
    if (v & 0x8000)
        alpha = gs.texaTA1;
    else
        alpha = (gs.texaAEM && (v & 0x7FFF) == 0) ? 0 : gs.texaTA0;
    return expand16(v, alpha);
}

// A 24-bit texel carries no alpha, so the top byte is masked off and replaced: TA0 normally, 0 for
// pure black while AEM is set.
inline std::uint32_t fromCT24(const GS& gs, std::uint32_t v)
{
    const std::uint32_t rgb = v & 0xFFFFFF;
    return rgb | (static_cast<std::uint32_t>((gs.texaAEM && rgb == 0) ? 0 : gs.texaTA0) << 24);
}

// The colour-table entry for index i of the register, as the table in local memory holds it now.
std::uint32_t clutLookup(const GS& gs, const GSTex0Reg& t0, std::uint32_t i)
{
    // A 4-bit index picks one of 16 colours within the bank that CSA selects: CSA 2 with index 5
    // reads entry 37. An 8-bit index addresses the table directly.
    const std::uint32_t t = isFourBit(t0.PSM) ? t0.CSA * 16u + i : i;
    // With CSM 0 the table is stored with bits 3 and 4 of the entry number exchanged: entry 8 is
    // found at position 16 and entry 16 at position 8, while 0 to 7 and 24 to 31 stay in place.
    const std::uint32_t l = t0.CSM == 0 ? ((t & ~0x18u) | ((t & 0x08u) << 1) | ((t & 0x10u) >> 1)) : t;
    const std::uint32_t x = (l % 16) + gs.texclutCOU;
    const std::uint32_t y = gs.texclutCOV + l / 16;
    const std::uint32_t width = std::max<std::uint32_t>(gs.texclutCBW, 1);
    switch (t0.CPSM) {
    case ps2_gs::kPsmct32: return GSMem::ReadCT32(gs.localMemory, t0.CBP, width, x, y);
    case ps2_gs::kPsmct24: return fromCT24(gs, GSMem::ReadCT24(gs.localMemory, t0.CBP, width, x, y));
    case ps2_gs::kPsmct16: return fromCT16(gs, GSMem::ReadCT16(gs.localMemory, t0.CBP, width, x, y));
    case ps2_gs::kPsmct16s: return fromCT16(gs, GSMem::ReadCT16S(gs.localMemory, t0.CBP, width, x, y));
    // A palette format not handled above shows as opaque magenta (red, blue and alpha at 255),
    // which stands out on screen. fetchTexelAt returns the same colour for an unknown texture
    // format.
    default: return 0xFFFF00FFu;
    }
}

// Applies one axis of the CLAMP register to a texel coordinate, which may be negative or far
// outside the texture. `minc` and `maxc` are range limits in mode 2 but a mask and a fixed pattern
// in mode 3.
int wrapCoord(int c, int size, unsigned mode, int minc, int maxc, bool noClamp)
{
    if (noClamp)
        return std::clamp(c, 0, size - 1);
    switch (mode) {
    // The size is a power of two (1 << TW or TH), so the mask repeats the texture and works for
    // negative coordinates as well: -1 in a 64-texel texture becomes 63.
    case 0: c &= size - 1; break;
    case 1: c = std::clamp(c, 0, size - 1); break;
    case 2: c = std::clamp(c, minc, maxc); break;
    // Region repeat: `minc` keeps the low bits and `maxc` is forced on. With minc 15 and maxc 32,
    // coordinate 50 becomes (50 & 15) | 32 = 34.
    default: c = (c & minc) | maxc; break;
    }
    // The register fields are ten bits wide and the size comes from a shift, so the result is
    // finally held to 0 to 1023 whatever the mode gave.
    return std::clamp(c, 0, 1023);
}

// One texel at integer (u, v) of the selected context's texture, converted to RGBA; `raw` receives the
// value read (the index for indexed formats) when it is not null.
[[gnu::always_inline]] inline std::uint32_t fetchTexelAt(GS& gs, int u, int v, std::uint32_t* rawOut)
{
    const GSContext& c = gs.ctx[gs.prim.ctxt];
    const GSTex0Reg& t0 = c.tex0;
    const int w = 1 << t0.TW, h = 1 << t0.TH;
    const bool noClamp = gs.rasterizer.switches.noTexClamp;
    const std::uint64_t cl = c.clamp;
    // CLAMP holds the U mode in bits 0 to 1 and the V mode in bits 2 to 3, followed by four 10-bit
    // fields from bit 4 on: the U minimum and maximum, then those of V.
    u = wrapCoord(u, w, static_cast<unsigned>(bits(cl, 0, 2)), static_cast<int>(bits(cl, 4, 10)),
                  static_cast<int>(bits(cl, 14, 10)), noClamp);
    v = wrapCoord(v, h, static_cast<unsigned>(bits(cl, 2, 2)), static_cast<int>(bits(cl, 24, 10)),
                  static_cast<int>(bits(cl, 34, 10)), noClamp);
    // The reader follows the texture's format and returns the stored value unchanged: a colour for
    // direct formats, an index for palette formats. Conversion follows below, after the raw value
    // has been handed to the probe.
    const std::uint32_t raw = GSMem::readerFor(t0.PSM)(gs.localMemory, t0.TBP0, t0.TBW, static_cast<std::uint32_t>(u),
                                                       static_cast<std::uint32_t>(v));
    if (rawOut)
        *rawOut = raw;
    switch (t0.PSM) {
    case ps2_gs::kPsmct32:
    case ps2_gs::kPsmz32:
    case ps2_gs::kPsmz24: return raw;
    case ps2_gs::kPsmct24: return fromCT24(gs, raw);
    case ps2_gs::kPsmct16:
    case ps2_gs::kPsmct16s: return fromCT16(gs, raw);
    // The 16-bit depth formats do not go through TEXA: bit 15 gives alpha 0x80 or 0, as the pixel
    // pipeline does when it reads a 16-bit frame.
    case ps2_gs::kPsmz16:
    case ps2_gs::kPsmz16s: return expand16(raw, (raw & 0x8000) ? 0x80 : 0);
    case ps2_gs::kPsmt8:
    case ps2_gs::kPsmt4:
    case ps2_gs::kPsmt8h:
    case ps2_gs::kPsmt4hl:
    case ps2_gs::kPsmt4hh:
        // The latched table already has CSA, CSM, the palette format and the TEXA alpha worked
        // into its entries, so the index alone is enough; the mask keeps it inside the 256
        // entries. With the cache off, or before a first latch, the palette is read from local
        // memory for this texel.
        if (gs.rasterizer.switches.clutCache && c.clut)
            return (*c.clut)[raw & 0xFF];
        return clutLookup(gs, t0, raw);
    default: return 0xFFFF00FFu;
    }
}

// The atlas probe's fetch, out of line so that the plain fetch keeps its shape.
[[gnu::noinline, gnu::cold]] std::uint32_t probedTexel(GS& gs, int u, int v)
{
    std::uint32_t raw = 0;
    const std::uint32_t texel = fetchTexelAt(gs, u, v, &raw);
    gsprobe::atlasFetch(gs.ctx[gs.prim.ctxt], raw, texel);
    return texel;
}

std::uint32_t fetchTexel(GS& gs, int u, int v)
{
    // The switch is tested before the texture base, so drawing without the probe pays for a single
    // flag. Textures at another base take the plain fetch even while the probe is on.
    if (gs.rasterizer.switches.probes.atlas && gs.ctx[gs.prim.ctxt].tex0.TBP0 == 6784) [[unlikely]]
        return probedTexel(gs, u, v);
    return fetchTexelAt(gs, u, v, nullptr);
}

inline int channel(std::uint32_t c, int k) { return static_cast<int>((c >> (8 * k)) & 0xFF); }

// The texture function: texel and vertex colour combined by TFX; the alpha is the texture's under TCC.
inline void textureFunction(const GSTex0Reg& t0, std::uint32_t texel, int& r, int& g, int& b, int& a)
{
    // The products are shifted by 7, so a vertex colour of 128 means one: texel 200 with vertex
    // 128 stays 200, and with 255 gives 398, which is capped at 255 below.
    const int rt = channel(texel, 0), gt = channel(texel, 1), bt = channel(texel, 2), at = channel(texel, 3);
    int ro, go, bo, ao;
    switch (t0.TFX) {
    case 0:
        ro = (rt * r) >> 7;
        go = (gt * g) >> 7;
        bo = (bt * b) >> 7;
        ao = (at * a) >> 7;
        break;
    case 1:
        ro = rt;
        go = gt;
        bo = bt;
        ao = at;
        break;
    // Modes 2 and 3 add the vertex alpha to the modulated colour as a highlight. They differ in
    // the alpha produced: mode 2 adds the vertex alpha to the texel's, mode 3 takes the texel's
    // alone.
    case 2:
        ro = ((rt * r) >> 7) + a;
        go = ((gt * g) >> 7) + a;
        bo = ((bt * b) >> 7) + a;
        ao = at + a;
        break;
    default:
        ro = ((rt * r) >> 7) + a;
        go = ((gt * g) >> 7) + a;
        bo = ((bt * b) >> 7) + a;
        ao = at;
        break;
    }
    // No term can be negative, so capping at 255 is enough. The sums were finished before r, g, b
    // and a are overwritten, so each was formed from the vertex values. Without TCC the vertex
    // alpha passes through unchanged.
    r = std::min(ro, 255);
    g = std::min(go, 255);
    b = std::min(bo, 255);
    if (t0.TCC)
        a = std::min(ao, 255);
}

// The drawing offset in whole pixels, subtracted from vertex positions to get frame-buffer
// coordinates.
struct Screen {
    int ox, oy;
};
// XYOFFSET is fixed point with four fraction bits; the shift leaves whole pixels, so 27648 becomes
// 1728. The context is the one PRIM selects, the same that supplies scissor and texture.
inline Screen offsets(const GS& gs)
{
    const GSContext& c = gs.ctx[gs.prim.ctxt];
    return {c.ofx >> 4, c.ofy >> 4};
}

// A Q of zero, or one too close to it, is replaced by 1, so the S/Q and T/Q divisions do not blow
// up.
inline float safeQ(float q) { return std::fabs(q) <= 1e-8f ? 1.0f : q; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Switches

GSRasterizerSwitches GSRasterizerSwitches::fromEnvironment()
{
    using namespace jxo::env;
    GSRasterizerSwitches s;
    // Tiled drawing is the default, and a value found for JXO_NO_TILE turns it off. JXO_RASTER_MT
    // and JXO_ASYNC_RASTER_DIAG likewise go by whether a value is found, not by what it says.
    s.tiled = text("JXO_NO_TILE") == nullptr;
    s.clutCache = onWhenFirstNotZero("JXO_GS_CLUT_CACHE");
    s.legacySpriteCenter = onWhenFirstNotZero("JXO_GS_LEGACY_SPRITE_CENTER");
    s.noTexClamp = onWhenFirstNotZero("JXO_NO_TEX_CLAMP");
    s.preciseHazard = onWhenFirstNotZero("JXO_TILE_PRECISE_HAZARD");
    s.bypass = onWhenFirstNotZero("JXO_TILE_RASTER_BYPASS");
    s.workersSwitchOne = onWhenExactlyOne("JXO_TILE_WORKERS");
    s.rasterMT = text("JXO_RASTER_MT") != nullptr;
    s.asyncRaster = onWhenFirstNotZero("JXO_ASYNC_RASTER");
    s.asyncDiag = text("JXO_ASYNC_RASTER_DIAG") != nullptr;
    s.probes = GSProbeSwitches::fromEnvironment();
    return s;
}

namespace {

// A coordinate switch: "x,y" by the pattern "%d,%d"; anything else leaves its probe off.
bool readPoint(const char* name, int& x, int& y)
{
    // A half-matched text such as "10" stores x and still returns false, so callers go by the
    // result and not by the coordinates.
    const char* v = jxo::env::text(name);
    return v != nullptr && std::sscanf(v, "%d,%d", &x, &y) == 2;
}

} // namespace

GSProbeSwitches GSProbeSwitches::fromEnvironment()
{
    using namespace jxo::env;
    GSProbeSwitches p;
    p.stencil = onWhenFirstNotZero("JXO_STENCIL_PROBE");
    // The point is read only when the stencil probe itself is on; a coordinate without the probe
    // has no effect.
    p.stencilAt = p.stencil && readPoint("JXO_STENCIL_PROBE_AT", p.stencilX, p.stencilY);
    p.blend = onWhenFirstNotZero("JXO_BLEND_PROBE");
    p.trace = readPoint("JXO_PIXEL_TRACE", p.traceX, p.traceY);
    // This one flag decides whether the probed pixel pipeline is used. A new probe inside the
    // pipeline has to be added here, or it stays silent when it is the only one on. The atlas
    // probe is left out because it hooks the texel fetch instead.
    p.pixel = p.stencil || p.blend || p.trace;
    p.atlas = onWhenFirstNotZero("JXO_ATLAS_PROBE");
    p.whiteDraw = onWhenFirstNotZero("JXO_WHITE_DRAW_DIAG");
    p.clut = GSMem::probeOn();
    return p;
}

// Workers besides the calling thread, which draws a strip itself. One hardware thread is left over
// and the result stops at seven: 4 threads give 2 workers, 16 give 7, and 2, 1 or an unknown count
// of 0 give none.
int tileWorkerCount(unsigned hardwareThreads, bool workersSwitchOne)
{
    if (workersSwitchOne)
        return 0;
    const int threads = static_cast<int>(std::max(hardwareThreads, 2u));
    return std::min(threads, 9) - 2;
}

// ---------------------------------------------------------------------------------------------
// Row splitting of large triangles and sprites

namespace {

// Set while this thread replays a hazardous batch: its rows stay on this thread.
thread_local bool t_tileHazardSerialReplay = false;

// The process-wide row pool: one job at a time, the caller taking the first chunk.
struct RowPool {
    std::mutex serve; // one job at a time
    // Guards the job fields, `generation`, `done` and `stop`. `serve` is taken before it and held
    // for a whole job, while this one is held just long enough to publish or collect.
    std::mutex mutex;
    std::condition_variable wake, finished;
    // Points at the caller's function and is not owned. It stays valid because dispatch returns
    // only after the workers have reported back.
    const std::function<void(int, int)>* job = nullptr;
    int first = 0, end = 0, chunk = 0;
    // Counts the jobs published. A worker compares it with the last number it served, so a
    // spurious wake does not run a job twice and a notification sent while it was busy is not
    // lost.
    std::uint64_t generation = 0;
    int done = 0;
    bool stop = false;
    std::vector<std::thread> threads;

    explicit RowPool(int workers)
    {
        for (int i = 0; i < workers; ++i) {
            try {
                threads.emplace_back([this, i] { run(i); });
            } catch (const std::system_error&) {
                // The threads already started must be joined before the exception leaves: the
                // destructor does not run for a half-built pool, and destroying a joinable
                // std::thread ends the process.
                shutdown();
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                        "thread constructor failed");
            }
        }
    }
    ~RowPool() { shutdown(); }
    // Can be called twice: the joined threads are removed, so a second call finds nothing to join.
    // A worker that is drawing finishes its chunk before it sees `stop`.
    void shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            wake.notify_all();
        }
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
        threads.clear();
    }
    void run(int index)
    {
        std::uint64_t seen = 0;
        for (;;) {
            int a, b;
            const std::function<void(int, int)>* work;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stop || generation != seen; });
                if (stop)
                    return;
                seen = generation;
                work = job;
                // Chunk 0 belongs to the caller, so worker 0 starts at chunk 1. With 100 rows from
                // 0 and three workers the chunk is 25 rows, and worker 2 draws 75 to 99.
                a = first + (index + 1) * chunk;
                b = std::min(first + (index + 2) * chunk, end);
            }
            // Rounding the chunk up can leave the last workers without rows: 5 rows over three
            // workers give chunks of 2, and worker 2 would start at 6. It skips the work but still
            // counts as done below, because the caller waits for the full number of workers.
            if (a < b)
                (*work)(a, b);
            std::lock_guard<std::mutex> lock(mutex);
            if (++done == static_cast<int>(threads.size()))
                finished.notify_all();
        }
    }
    // Runs `work` over the rows firstRow to endRow - 1 and returns when they are finished. Callers
    // on other threads queue up on `serve`. The row function must not dispatch again, since
    // `serve` is not recursive.
    void dispatch(int firstRow, int endRow, const std::function<void(int, int)>& work)
    {
        std::lock_guard<std::mutex> one(serve);
        const int workers = static_cast<int>(threads.size());
        const int rows = endRow - firstRow;
        // Division rounded up over the workers plus the caller, so the chunks together reach the
        // last row.
        const int size = (rows + workers) / (workers + 1);
        {
            std::lock_guard<std::mutex> lock(mutex);
            job = &work;
            first = firstRow;
            end = endRow;
            chunk = size;
            done = 0;
            ++generation;
            wake.notify_all();
        }
        // The caller draws its chunk without holding the mutex, so the workers can pick up theirs
        // meanwhile.
        work(firstRow, std::min(firstRow + size, endRow));
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done == workers; });
    }
};

std::atomic<std::uint64_t> g_rowSplits{0};

} // namespace

// Offers the rows `first` to `end` - 1 to the row pool. False means that nothing was drawn and the
// caller has to run the rows itself; true means they are complete.
bool rasterTryParallelRows(const GSRasterizerSwitches& switches, int first, int end,
                           const std::function<void(int, int)>& rows)
{
    if (!switches.rasterMT || t_tileHazardSerialReplay)
        return false;
    // Both statics are fixed by the first call that gets past the switch test: the pool keeps that
    // size for the rest of the process, whatever hardwareThreads says in later calls.
    static const unsigned hardware =
        switches.hardwareThreads ? switches.hardwareThreads : std::thread::hardware_concurrency();
    // Two hardware threads or fewer, or an unknown count, give an empty pool, and the test below
    // then declines the work. JXO_TILE_WORKERS is not consulted for this pool.
    static RowPool pool(hardware > 2 ? tileWorkerCount(hardware, false) : 0);
    if (pool.threads.empty())
        return false;
    ++g_rowSplits;
    pool.dispatch(first, end, rows);
    return true;
}

std::uint64_t rasterRowSplits() { return g_rowSplits.load(); }

// The bounds are inclusive pixels, while `rows` receives a half-open range, hence y1 + 1 in both
// calls.
void GSRasterizer::drawRows(GS& gs, int x0, int x1, int y0, int y1, const std::function<void(int, int)>& rows)
{
    const long long height = y1 - y0 + 1, width = x1 - x0 + 1;
    // Waking the pool costs more than a small shape: at least 16 rows and 4096 pixels are asked
    // for. A box of 64 x 64 is just enough, while 15 rows of 640 pixels stay on this thread. The
    // 64-bit product cannot overflow for a huge box.
    if (height > 15 && height * width >= 4096 && rasterTryParallelRows(gs.rasterizer.switches, y0, y1 + 1, rows))
        return;
    rows(y0, y1 + 1);
}

// ---------------------------------------------------------------------------------------------
// Primitives

void GSRasterizer::drawPrimitive(GS& gs, std::uint8_t type, const GSVertex* vertices, int count)
{
    // The type, vertices and count passed in go to the observer alone. The drawing reads gs.prim
    // and gs.vertices, so both must still describe this primitive when the call is made.
    ++primitives;
    if (observer)
        observer(gs, type, vertices, count);
    if (!gs.localMemory)
        return;
    // Tiled mode draws nothing here; pixels appear in local memory at the next flush. Code that
    // reads local memory in between has to flush first.
    if (switches.tiled) {
        captureTile(gs);
        return;
    }
    drawByType(gs);
}

// Dispatches on the PRIM type. The tiled flush calls it directly on a strip instance, skipping the
// counter, the observer and the queue of drawPrimitive.
void GSRasterizer::drawByType(GS& gs)
{
    switch (gs.prim.type) {
    case 0: drawPoint(gs); break;
    case 1:
    case 2: drawLine(gs); break;
    // Lists, strips and fans look alike at this point, because the three corners of the current
    // triangle are in the first three vertex slots. The same holds for the two kinds of line.
    case 3:
    case 4:
    case 5: drawTriangle(gs); break;
    case 6: drawSprite(gs); break;
    default: break;
    }
}

void GSRasterizer::drawPoint(GS& gs)
{
    const GSVertex& v = gs.vertices[0];
    const Screen o = offsets(gs);
    // A point has no bounding test of its own; the scissor check of the pixel pipeline drops it
    // when it falls outside. The fraction of the depth is cut off.
    writePixel(gs, static_cast<int>(v.x) - o.ox, static_cast<int>(v.y) - o.oy, truncU32(std::trunc(v.z)), v.r, v.g, v.b,
               v.a);
}

// Steps from the first vertex to the second with an integer error term and draws both end pixels.
// From (0,0) to (3,1) the pixels are (0,0), (1,0), (2,1) and (3,1). Pixels outside the scissor are
// dropped one by one in the pipeline.
void GSRasterizer::drawLine(GS& gs)
{
    const GSVertex& v0 = gs.vertices[0];
    const GSVertex& v1 = gs.vertices[1];
    const Screen o = offsets(gs);
    int x = static_cast<int>(v0.x) - o.ox, y = static_cast<int>(v0.y) - o.oy;
    const int x1 = static_cast<int>(v1.x) - o.ox, y1 = static_cast<int>(v1.y) - o.oy;
    const int dx = std::abs(x1 - x), dy = std::abs(y1 - y);
    const int sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
    int e = dx - dy;
    // The number of steps, so t runs from 0 to exactly 1 at the last pixel. The minimum of 1 keeps
    // a line of a single pixel from dividing by zero.
    const int n = std::max(std::max(dx, dy), 1);
    const bool iip = gs.prim.iip != 0;
    for (int i = 0;; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        // Without Gouraud shading the colour is that of the last vertex. Triangles follow the same
        // rule with their third vertex and sprites with their second.
        std::uint8_t r = v1.r, g = v1.g, b = v1.b, a = v1.a;
        if (iip) {
            r = clamp255(static_cast<int>(v0.r + (v1.r - v0.r) * t));
            g = clamp255(static_cast<int>(v0.g + (v1.g - v0.g) * t));
            b = clamp255(static_cast<int>(v0.b + (v1.b - v0.b) * t));
            a = clamp255(static_cast<int>(v0.a + (v1.a - v0.a) * t));
        }
        // Depth is interpolated in double for its full 32-bit range, while the colours get by with
        // float.
        writePixel(gs, x, y, truncU32(v0.z + (v1.z - v0.z) * static_cast<double>(t)), r, g, b, a);
        if (x == x1 && y == y1)
            break;
        const int e2 = 2 * e;
        // Both tests use the error as it was before this step, so one pass can move in x and y
        // together and give a diagonal move.
        if (e2 >= -dy) {
            e -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            e += dx;
            y += sy;
        }
    }
}

namespace {

// The pixel pipeline, plain and with the pipeline probes (defined with the pipeline below). The rows
// of triangles and sprites choose one per primitive, so the plain rows carry no probe check.
void plainPixel(GS& gs, int x, int y, std::uint32_t z, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
void probedPixel(GS& gs, int x, int y, std::uint32_t z, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

// `Probed` is a type, so the choice is made at compile time. The casts expect channels already
// held to 0 to 255, which the row code ensures through clamp255 and textureFunction.
template <class Probed>
inline void rowPixel(GS& gs, int x, int y, std::uint32_t z, int r, int g, int b, int a)
{
    const auto r8 = static_cast<std::uint8_t>(r), g8 = static_cast<std::uint8_t>(g), b8 = static_cast<std::uint8_t>(b),
               a8 = static_cast<std::uint8_t>(a);
    if constexpr (Probed::value)
        probedPixel(gs, x, y, z, r8, g8, b8, a8);
    else
        plainPixel(gs, x, y, z, r8, g8, b8, a8);
}

// Draws rows y0..y1 with `rows(probed, first, end)`, the probed form while a pipeline probe is on.
template <class Rows>
inline void drawRowsProbed(GS& gs, int x0, int x1, int y0, int y1, const Rows& rows)
{
    // The true_type or false_type object passed as the first argument makes the generic row lambda
    // compile in two forms, and one test per primitive picks between them.
    if (gs.rasterizer.switches.probes.pixel) [[unlikely]]
        GSRasterizer::drawRows(gs, x0, x1, y0, y1, [&](int first, int end) { rows(std::true_type{}, first, end); });
    else
        GSRasterizer::drawRows(gs, x0, x1, y0, y1, [&](int first, int end) { rows(std::false_type{}, first, end); });
}

} // namespace

void GSRasterizer::drawTriangle(GS& gs)
{
    const GSVertex* v = gs.vertices;
    const GSContext& c = gs.ctx[gs.prim.ctxt];
    const Screen o = offsets(gs);
    const float x0 = v[0].x - o.ox, y0 = v[0].y - o.oy;
    const float x1 = v[1].x - o.ox, y1 = v[1].y - o.oy;
    const float x2 = v[2].x - o.ox, y2 = v[2].y - o.oy;

    // The bounding box is cut to the scissor before rows are formed, so the loops do not visit
    // pixels that the pipeline would drop. Both ends are inclusive.
    const int minX = std::max(static_cast<int>(std::floor(std::min({x0, x1, x2}))), static_cast<int>(c.SCAX0));
    const int maxX = std::min(static_cast<int>(std::ceil(std::max({x0, x1, x2}))), static_cast<int>(c.SCAX1));
    const int minY = std::max(static_cast<int>(std::floor(std::min({y0, y1, y2}))), static_cast<int>(c.SCAY0));
    const int maxY = std::min(static_cast<int>(std::ceil(std::max({y0, y1, y2}))), static_cast<int>(c.SCAY1));
    if (minX > maxX || minY > maxY)
        return;

    // Twice the signed area; its sign tells the winding. Both windings are drawn, so `sign`
    // cancels it in the weights. A nearly flat triangle is dropped before the division by the
    // area.
    const float area = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
    if (std::fabs(area) < 0.001f)
        return;
    const float sign = area < 0 ? -1.0f : 1.0f;
    const float inv = 1.0f / std::fabs(area);
    const bool iip = gs.prim.iip != 0, tme = gs.prim.tme != 0, fst = gs.prim.fst != 0;
    // S and T are divided by Q once per vertex; the rows therefore hand sampleTexture a q of 1,
    // and it does not divide a second time.
    float sq[3], tq[3];
    for (int k = 0; k < 3; ++k) {
        const float q = safeQ(v[k].q);
        sq[k] = v[k].s / q;
        tq[k] = v[k].t / q;
    }

    // Different threads may run this for different rows at once, so it only reads what it captures
    // and keeps its working values local.
    const auto rows = [&](auto probed, int firstRow, int endRow) {
        for (int y = firstRow; y < endRow; ++y) {
            // A pixel is tested at its centre, half a pixel in from its corner, in both
            // directions.
            const float py = static_cast<float>(y) + 0.5f;
            for (int x = minX; x <= maxX; ++x) {
                const float px = static_cast<float>(x) + 0.5f;
                // Weights of the three corners: w0 is 1 at the first vertex and 0 along the
                // opposite edge, and the three sum to 1. A negative weight means that the centre
                // lies outside that edge.
                const float w0 = sign * ((y1 - y2) * (px - x2) + (py - y2) * (x2 - x1)) * inv;
                const float w1 = sign * ((y2 - y0) * (px - x2) + (py - y2) * (x0 - x2)) * inv;
                const float w2 = 1.0f - w0 - w1;
                // The small tolerance keeps centres that lie on an edge from being lost to float
                // rounding.
                if (w0 < -0.0001f || w1 < -0.0001f || w2 < -0.0001f)
                    continue;
                int r = v[2].r, g = v[2].g, b = v[2].b, a = v[2].a;
                if (iip) {
                    r = clamp255(static_cast<int>(v[0].r * w0 + v[1].r * w1 + v[2].r * w2));
                    g = clamp255(static_cast<int>(v[0].g * w0 + v[1].g * w1 + v[2].g * w2));
                    b = clamp255(static_cast<int>(v[0].b * w0 + v[1].b * w1 + v[2].b * w2));
                    a = clamp255(static_cast<int>(v[0].a * w0 + v[1].a * w1 + v[2].a * w2));
                }
                // Adding 0.5 before the truncation rounds the depth to nearest; truncU32 then
                // catches values that the weights push past either end.
                const std::uint32_t z = truncU32(v[0].z * w0 + v[1].z * w1 + v[2].z * w2 + 0.5);
                if (tme) {
                    std::uint32_t texel;
                    if (fst) {
                        // U and V keep their four fraction bits here and are divided by 16 in
                        // sampleTexture.
                        const int uu = static_cast<int>(v[0].u * w0 + v[1].u * w1 + v[2].u * w2);
                        const int vv = static_cast<int>(v[0].v * w0 + v[1].v * w1 + v[2].v * w2);
                        texel =
                            sampleTexture(gs, 0, 0, 1, static_cast<std::uint16_t>(uu), static_cast<std::uint16_t>(vv));
                    } else {
                        texel = sampleTexture(gs, sq[0] * w0 + sq[1] * w1 + sq[2] * w2,
                                              tq[0] * w0 + tq[1] * w1 + tq[2] * w2, 1.0f, 0, 0);
                    }
                    textureFunction(c.tex0, texel, r, g, b, a);
                }
                rowPixel<decltype(probed)>(gs, x, y, z, r, g, b, a);
            }
        }
    };
    drawRowsProbed(gs, minX, maxX, minY, maxY, rows);
}

// Draws an axis-aligned rectangle from two opposite corners. Depth and colour come from the second
// vertex and are constant over the sprite; just the texture coordinates vary.
void GSRasterizer::drawSprite(GS& gs)
{
    const GSVertex& v0 = gs.vertices[0];
    const GSVertex& v1 = gs.vertices[1];
    const GSContext& c = gs.ctx[gs.prim.ctxt];
    const Screen o = offsets(gs);
    const int ax = static_cast<int>(v0.x), bx = static_cast<int>(v1.x);
    const int ay = static_cast<int>(v0.y), by = static_cast<int>(v1.y);
    // The corners may come in either order, so position and size are taken from the minimum and
    // the distance. The far edge is left out: corners at x 10 and 20 cover pixels 10 to 19.
    const int left = std::min(ax, bx) - o.ox, top = std::min(ay, by) - o.oy;
    int width = std::abs(bx - ax), height = std::abs(by - ay);
    // A sprite with both corners on one column or row still covers one pixel in that direction.
    if (width < 2)
        width = 1;
    if (height < 2)
        height = 1;
    const int x0 = std::max(left, static_cast<int>(c.SCAX0)),
              x1 = std::min(left + width - 1, static_cast<int>(c.SCAX1));
    const int y0 = std::max(top, static_cast<int>(c.SCAY0)), y1 = std::min(top + height - 1, static_cast<int>(c.SCAY1));
    if (x0 > x1 || y0 > y1)
        return;

    const std::uint32_t z = truncU32(std::trunc(v1.z));
    const bool tme = gs.prim.tme != 0, fst = gs.prim.fst != 0;
    const float tw = static_cast<float>(1 << c.tex0.TW), th = static_cast<float>(1 << c.tex0.TH);
    float s0 = 0, t0 = 0, s1 = 0, t1 = 0;
    if (tme) {
        if (fst) {
            // Both branches bring the coordinates to texels, so the row code can interpolate them
            // with one formula: UV loses its four fraction bits, and ST is divided by Q and scaled
            // by the texture size.
            s0 = static_cast<float>(v0.u >> 4);
            t0 = static_cast<float>(v0.v >> 4);
            s1 = static_cast<float>(v1.u >> 4);
            t1 = static_cast<float>(v1.v >> 4);
        } else {
            s0 = v0.s / safeQ(v0.q) * tw;
            t0 = v0.t / safeQ(v0.q) * th;
            s1 = v1.s / safeQ(v1.q) * tw;
            t1 = v1.t / safeQ(v1.q) * th;
        }
    }
    // By default the first column takes exactly the coordinate of the left edge. The legacy switch
    // moves the sampling point half a pixel to the right and down.
    const float centre = gs.rasterizer.switches.legacySpriteCenter ? 0.5f : 0.0f;
    const auto rows = [&](auto probed, int firstRow, int endRow) {
        for (int y = firstRow; y < endRow; ++y) {
            // The distance is measured from the uncut edge, not from the scissored y0, so neither
            // clipping nor a strip boundary shifts the texture. With texels 0 to 64 over 32
            // pixels, pixel 3 reads texel 6.
            const float t = t0 + (t1 - t0) * (static_cast<float>(y - top) + centre) / static_cast<float>(height);
            for (int x = x0; x <= x1; ++x) {
                int r = v1.r, g = v1.g, b = v1.b, a = v1.a;
                if (tme) {
                    const float s =
                        s0 + (s1 - s0) * (static_cast<float>(x - left) + centre) / static_cast<float>(width);
                    std::uint32_t texel;
                    if (fst) {
                        // Back to fixed point with four fraction bits, the form sampleTexture
                        // expects under FST: texel 6 becomes 96. The clamp comes before the 16-bit
                        // cast, which would wrap a negative value.
                        const int uu = std::clamp(roundHalfAway(s * 16.0f), 0, 0xFFFF);
                        const int vv = std::clamp(roundHalfAway(t * 16.0f), 0, 0xFFFF);
                        texel =
                            sampleTexture(gs, 0, 0, 1, static_cast<std::uint16_t>(uu), static_cast<std::uint16_t>(vv));
                    } else {
                        texel = sampleTexture(gs, s / tw, t / th, 1.0f, 0, 0);
                    }
                    textureFunction(c.tex0, texel, r, g, b, a);
                }
                rowPixel<decltype(probed)>(gs, x, y, z, r, g, b, a);
            }
        }
    };
    drawRowsProbed(gs, x0, x1, y0, y1, rows);
}

// ---------------------------------------------------------------------------------------------
// Texture sampling and colour tables

std::uint32_t GSRasterizer::sampleTexture(GS& gs, float s, float t, float q, std::uint16_t u, std::uint16_t v)
{
    // Samples the selected context's texture, by U and V when PRIM says FST and by S, T and Q
    // otherwise; the unused set may hold anything. The result is RGBA, with palette and TEXA
    // applied.
    const GSContext& c = gs.ctx[gs.prim.ctxt];
    const float width = static_cast<float>(1 << c.tex0.TW), height = static_cast<float>(1 << c.tex0.TH);
    const float qi = std::fabs(q) > 1e-8f ? 1.0f / q : 1.0f;
    float uc, vc;
    if (gs.prim.fst) {
        uc = static_cast<float>(u) / 16.0f;
        vc = static_cast<float>(v) / 16.0f;
    } else {
        uc = s * qi * width;
        vc = t * qi * height;
    }
    const unsigned mmag = static_cast<unsigned>(bits(c.tex1, 5, 1));
    const unsigned mmin = static_cast<unsigned>(bits(c.tex1, 6, 3));
    // No level of detail is worked out: linear filtering asked for in either TEX1 field, for
    // magnification or minification, gives bilinear sampling. Minification modes 0, 2 and 3
    // together with nearest magnification give a single texel.
    const bool bilinear = mmag != 0 || mmin == 1 || mmin >= 4;
    if (!bilinear)
        return fetchTexel(gs, truncToInt(uc), truncToInt(vc));

    // Texel centres lie at .5, so the coordinate is shifted back half a texel before it is split.
    // At 10.25 the pair is texels 9 and 10 with fraction 0.75. Floor, unlike truncation, keeps the
    // fraction in 0 to 1 for negative values: 0.25 gives texel -1, which the wrap mode then
    // places.
    const float fi = std::floor(uc - 0.5f), fj = std::floor(vc - 0.5f);
    const float fu = uc - 0.5f - fi, fv = vc - 0.5f - fj;
    const int i = truncToInt(fi), j = truncToInt(fj);
    // The right and lower neighbours saturate too: at the top of the range they are the texel itself.
    const int i1 = i == std::numeric_limits<int>::max() ? i : i + 1;
    const int j1 = j == std::numeric_limits<int>::max() ? j : j + 1;
    // The four texels are fetched as finished colours, so palette textures mix colours and not
    // index numbers. Wrapping applies to each neighbour on its own and can join opposite edges of
    // the texture.
    const std::uint32_t c00 = fetchTexel(gs, i, j), c10 = fetchTexel(gs, i1, j);
    const std::uint32_t c01 = fetchTexel(gs, i, j1), c11 = fetchTexel(gs, i1, j1);
    std::uint32_t out = 0;
    // Mixes along the row first, then between the rows, for each of the four channels, alpha
    // included. An infinite coordinate makes the fraction NaN, which the rounding turns into 0.
    for (int k = 0; k < 4; ++k) {
        const float top = channel(c00, k) + (channel(c10, k) - channel(c00, k)) * fu;
        const float bottom = channel(c01, k) + (channel(c11, k) - channel(c01, k)) * fu;
        out |= static_cast<std::uint32_t>(clamp255(roundHalfAway(top + (bottom - top) * fv))) << (8 * k);
    }
    return out;
}

// Resolves a whole palette into RGBA. The 256 entries are filled for 4-bit formats too, so a
// masked index cannot miss the table; without local memory they are 0. The table is shared as
// const and not altered after this, so contexts, queued commands and drawing threads can hold it
// without a lock.
std::shared_ptr<const GSClutTable> GSRasterizer::buildClutTable(GS& gs, const GSTex0Reg& tex0)
{
    auto table = std::make_shared<GSClutTable>();
    for (std::uint32_t i = 0; i < 256; ++i)
        (*table)[i] = gs.localMemory ? clutLookup(gs, tex0, i) : 0;
    return table;
}

// Decides by the CLD field of TEX0 whether a palette load takes place, and rebuilds the context's
// cached table if so. It works on the TEX0 already stored in the context.
void GSRasterizer::latchClut(GS& gs, int context)
{
    GSContext& c = gs.ctx[context];
    const GSTex0Reg& t0 = c.tex0;
    bool build = false;
    switch (t0.CLD) {
    // CLD 0 asks for no load; a table is built just when the context has none yet.
    case 0: build = !c.clut; break;
    case 1:
    case 6:
    case 7: build = true; break;
    // Loads 2 and 3 also remember the palette address, for the conditional loads 4 and 5 to
    // compare with.
    case 2:
        build = true;
        gs.cbp0 = t0.CBP;
        break;
    case 3:
        build = true;
        gs.cbp1 = t0.CBP;
        break;
    // Loads if the address differs from the remembered one. The remembered addresses start at
    // 0xFFFFFFFF, so the first comparison with an ordinary address finds a difference.
    case 4:
        build = t0.CBP != gs.cbp0;
        gs.cbp0 = t0.CBP;
        break;
    default:
        build = t0.CBP != gs.cbp1;
        gs.cbp1 = t0.CBP;
        break;
    }
    if (!build)
        return;
    // The table is read from local memory as it is after every primitive submitted before this write.
    gs.rasterizer.flushQueued(gs);
    // The flush has also waited for the frame worker, so no drawing started earlier is still
    // writing to the palette's memory while it is read here.
    c.clut = buildClutTable(gs, t0);
}

// ---------------------------------------------------------------------------------------------
// The pixel pipeline

namespace {

// The pipeline of one pixel; the probed form also feeds the pipeline probes (and reads the frame and
// depth values they print), drawing the same pixels.
template <bool Probe>
inline void pixelPipeline(GS& gs, int x, int y, std::uint32_t z, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                          std::uint8_t a)
{
    // The order of the stages matters: scissor, alpha test, depth test, blending, then the writes.
    // A pixel failing the depth test leaves frame and depth untouched, whereas one failing the
    // alpha test may still write a part.
    const GSContext& c = gs.ctx[gs.prim.ctxt];
    // The scissor bounds are inclusive. A strip of a tiled flush is kept to its rows by this same
    // test, since the flush narrows SCAY0 and SCAY1 in the strip's own context. Past this point
    // both coordinates are non-negative and the casts to unsigned lose nothing.
    if (x < 0 || y < 0 || x < static_cast<int>(c.SCAX0) || x > static_cast<int>(c.SCAX1)
        || y < static_cast<int>(c.SCAY0) || y > static_cast<int>(c.SCAY1))
        return;
    const std::uint32_t ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);

    bool writeFrame = true, writeZ = true, rgbOnly = false;
    const std::uint64_t test = c.test;
    if (bits(test, 0, 1)) {
        // TEST keeps the reference alpha in bits 4 to 11, the comparison in bits 1 to 3 and the
        // action on failure in bits 12 to 13. The alpha compared is the one after texturing,
        // before FBA.
        const int aref = static_cast<int>(bits(test, 4, 8));
        bool pass;
        switch (bits(test, 1, 3)) {
        case 0: pass = false; break;
        case 1: pass = true; break;
        case 2: pass = a < aref; break;
        case 3: pass = a <= aref; break;
        case 4: pass = a == aref; break;
        case 5: pass = a >= aref; break;
        case 6: pass = a > aref; break;
        default: pass = a != aref; break;
        }
        if (!pass) {
            // What a failed alpha test still writes: 0 nothing, 1 the frame alone, 2 the depth
            // alone, 3 the colour without frame alpha or depth. The surviving part must still pass
            // the depth test.
            switch (bits(test, 12, 2)) {
            case 0: return;
            case 1: writeZ = false; break;
            case 2: writeFrame = false; break;
            default:
                writeZ = false;
                rgbOnly = true;
                break;
            }
        }
    }

    // FBP counts pages of 32 blocks and the readers take a block pointer: page 70 is block 2240.
    // The depth buffer shares this width, as the context has no separate one.
    const std::uint32_t fbp = c.FBP * 32, fbw = std::max<std::uint32_t>(c.FBW, 1);
    std::uint32_t dest = 0;
    // The frame is read just when masking, an RGB-only write or blending needs the old value, or a
    // probe shows it. Otherwise dest stays 0, which does no harm in the merge below because FBMSK
    // is 0 then.
    if (Probe || c.FBMSK != 0 || rgbOnly || gs.prim.abe) {
        dest = GSMem::readerFor(c.PSM)(gs.localMemory, fbp, fbw, ux, uy);
        // A 16-bit pixel is widened to 32-bit RGBA, so blending and masking below work on one
        // layout for all frame formats.
        if (is16Bit(c.PSM))
            dest = expand16(dest, (dest & 0x8000) ? 0x80 : 0);
    }

    const unsigned ztst = static_cast<unsigned>(bits(test, 17, 2));
    [[maybe_unused]] gsprobe::PixelFacts facts;
    if constexpr (Probe) {
        // The probes see the depth test's inputs and outcome, failing pixels included. The depth buffer
        // is read only where the pipeline itself reads or writes it (elsewhere it may be another
        // buffer that other strips draw); otherwise it shows as 0.
        const std::uint32_t stored =
            (ztst >= 2 || c.zmsk == 0) ? GSMem::readerFor(c.zpsm)(gs.localMemory, c.zbp * 32, fbw, ux, uy) : 0;
        const bool zpass = ztst == 1 || (ztst >= 2 && !(ztst == 2 ? z < stored : z <= stored));
        facts = gsprobe::PixelFacts{x, y, z, stored, zpass, writeFrame && zpass, dest, r, g, b, a, r, g, b, false};
        if (gs.rasterizer.switches.probes.stencil)
            gsprobe::stencil(gs, facts);
        if (!zpass)
            return;
    } else {
        // Depth test 0 rejects each pixel and 1 accepts each; 2 and 3 compare with the stored
        // depth. With 0 or 1 the depth buffer is not read.
        if (ztst == 0)
            return;
        if (ztst >= 2) {
            const std::uint32_t stored = GSMem::readerFor(c.zpsm)(gs.localMemory, c.zbp * 32, fbw, ux, uy);
            // Larger values are nearer. Test 2 lets an equal depth pass, test 3 does not.
            if (ztst == 2 ? z < stored : z <= stored)
                return;
        }
    }

    int rr = r, gg = g, bb = b, aa = a;
    // With PABE set, blending applies only to pixels whose source alpha has its top bit on; others
    // are written as they are.
    if (gs.prim.abe && ((a & 0x80) || gs.pabe == 0)) {
        // The equation is ((A - B) * C >> 7) + D. A, B and D each pick source, destination or
        // zero; C picks source alpha, destination alpha or the fixed value. With A source 200, B
        // and D destination 100 and C 64, the result is (100 * 64 >> 7) + 100 = 150.
        const std::uint64_t al = c.alpha;
        const int cs[3] = {r, g, b};
        const int cd[3] = {channel(dest, 0), channel(dest, 1), channel(dest, 2)};
        const unsigned sa = static_cast<unsigned>(bits(al, 0, 2)), sb = static_cast<unsigned>(bits(al, 2, 2));
        const unsigned sc = static_cast<unsigned>(bits(al, 4, 2)), sd = static_cast<unsigned>(bits(al, 6, 2));
        const int fix = static_cast<int>(bits(al, 32, 8));
        const int xc = sc == 0 ? a : sc == 1 ? channel(dest, 3) : fix;
        int out[3];
        for (int k = 0; k < 3; ++k) {
            auto pick = [&](unsigned sel) { return sel == 0 ? cs[k] : sel == 1 ? cd[k] : 0; };
            out[k] = clamp255((((pick(sa) - pick(sb)) * xc) >> 7) + pick(sd));
        }
        // Blending changes the three colours only; the alpha written to the frame remains the
        // source alpha.
        rr = out[0];
        gg = out[1];
        bb = out[2];
        if constexpr (Probe)
            facts.blended = true;
    }
    // FBA forces the top alpha bit on. It is left out for 24-bit frames, which store no alpha, and
    // for an RGB-only write, whose alpha comes from the old pixel.
    if ((c.FBA & 1) && !rgbOnly && c.PSM != ps2_gs::kPsmct24)
        aa |= 0x80;

    if constexpr (Probe) {
        facts.rr = rr;
        facts.gg = gg;
        facts.bb = bb;
        if (gs.rasterizer.switches.probes.blend)
            gsprobe::blend(gs, facts);
        if (gs.rasterizer.switches.probes.trace)
            gsprobe::pixelTrace(gs, facts);
    }
    if (writeFrame) {
        std::uint32_t value = pack(rr, gg, bb, aa);
        // Bits set in FBMSK keep the old frame value. The mask is applied in the 32-bit layout,
        // before a 16-bit frame is packed, so it selects bits of the widened pixel.
        value = (value & ~c.FBMSK) | (dest & c.FBMSK);
        if (rgbOnly)
            value = (value & 0x00FFFFFFu) | (dest & 0xFF000000u);
        // Keeps the top five bits of each colour and the top alpha bit: red 255, green 0, blue 8
        // and alpha 128 pack to 0x841F.
        if (is16Bit(c.PSM))
            value = ((value & 0xFF) >> 3) | (((value >> 8) & 0xFF) >> 3) << 5 | (((value >> 16) & 0xFF) >> 3) << 10
                    | ((value >> 31) << 15);
        GSMem::writerFor(c.PSM)(gs.localMemory, fbp, fbw, ux, uy, value);
    }
    // Only pixels that passed the depth test get here, so the buffer takes the new depth unless
    // ZMSK or the alpha test's failure action holds it back.
    if (writeZ && c.zmsk == 0)
        GSMem::writerFor(c.zpsm)(gs.localMemory, c.zbp * 32, fbw, ux, uy, z);
}

[[gnu::noinline]] void plainPixel(GS& gs, int x, int y, std::uint32_t z, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                  std::uint8_t a)
{
    pixelPipeline<false>(gs, x, y, z, r, g, b, a);
}

[[gnu::noinline, gnu::cold]] void probedPixel(GS& gs, int x, int y, std::uint32_t z, std::uint8_t r, std::uint8_t g,
                                              std::uint8_t b, std::uint8_t a)
{
    pixelPipeline<true>(gs, x, y, z, r, g, b, a);
}

} // namespace

void GSRasterizer::writePixel(GS& gs, int x, int y, std::uint32_t z, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                              std::uint8_t a)
{
    // Points and lines come through here and choose the pipeline per pixel, whereas the rows of
    // triangles and sprites choose once per primitive.
    if (gs.rasterizer.switches.probes.pixel) [[unlikely]]
        probedPixel(gs, x, y, z, r, g, b, a);
    else
        plainPixel(gs, x, y, z, r, g, b, a);
}

// ---------------------------------------------------------------------------------------------
// The tile command queue

namespace {

// Local memory is 4 MiB in pages of 8 KiB. The hazard tests work on whole pages, so two buffers
// that merely share a page count as overlapping.
constexpr std::uint32_t kPages = 512;

// Storage per pixel, used to turn buffer sizes into pages. The 24-bit formats count as 32, since
// each pixel takes a full word.
std::uint32_t frameBitsPerPixel(std::uint32_t psm)
{
    if (psm == ps2_gs::kPsmt8 || psm == ps2_gs::kPsmt8h)
        return 8;
    if (isFourBit(psm))
        return 4;
    return is16Bit(psm) ? 16 : 32;
}

using PageSet = std::bitset<kPages>;

// Marks `count` pages from `first` (wrapping); false when the count had to be cut to all pages.
bool markPages(PageSet& set, std::uint32_t first, std::uint64_t count)
{
    if (count >= kPages) {
        set.set();
        return false;
    }
    // Pages past the end continue at the start of memory: four pages from 510 are 510, 511, 0 and
    // 1.
    for (std::uint64_t k = 0; k < count; ++k)
        set.set((first + k) % kPages);
    return true;
}

// Division rounded up, so a partly used page counts as a whole one: 8193 bytes take 2 pages of
// 8192.
inline std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Strips split the screen by rows, which keeps their writes apart only while every buffer written in
// the batch that shares a page has one layout. Two layouts (base, width, format) on one page can put
// rows of different strips at one address, so such a batch is drawn in order like a hazardous one.
struct WriteLayouts {
    // Marks a page to which no layout has been assigned yet.
    static constexpr std::uint64_t kNone = ~0ull;
    // The layout that first claimed each page in this batch; a second one that differs raises
    // `conflict`, which then stays set.
    std::vector<std::uint64_t> owner = std::vector<std::uint64_t>(kPages, kNone);
    bool conflict = false;

    // The pages a buffer can write: whole page rows down to the scissor's last row.
    void mark(std::uint32_t base, std::uint32_t fbw, std::uint32_t psm, std::uint32_t lastRow)
    {
        const std::uint32_t bpp = frameBitsPerPixel(psm);
        // A page holds 64 x 32 pixels at 32 bits, 64 x 64 at 16, 128 x 64 at 8 and 128 x 128 at 4.
        const std::uint64_t pageWidth = bpp >= 16 ? 64 : 128;
        const std::uint64_t pageHeight = bpp == 32 ? 32 : bpp == 4 ? 128 : 64;
        const std::uint64_t width = std::max<std::uint32_t>(fbw, 1) * 64ull;
        // Whole pages across times whole pages down. A CT32 frame with FBW 10 and last row 447
        // takes 10 x 14 = 140 pages; in a 16-bit format it takes 10 x 7 = 70. The cap stops the
        // loop once it has gone round memory.
        const std::uint64_t count =
            std::min<std::uint64_t>(ceilDiv(width, pageWidth) * ceilDiv(lastRow + 1ull, pageHeight), kPages);
        // Packs base, width and format into one number, so comparing two layouts is a single test.
        const std::uint64_t key = (std::uint64_t{base} << 32) | (std::uint64_t{fbw & 0xFFFFFF} << 8) | (psm & 0xFF);
        for (std::uint64_t k = 0; k < count; ++k) {
            std::uint64_t& page = owner[(base + k) % kPages];
            if (page == kNone)
                page = key;
            else if (page != key)
                conflict = true;
        }
    }
};

// The quick hazard estimate. The frame is taken as 16 page rows high whatever the scissor says:
// FBW 10 marks 160 pages, which is 512 rows at 32 bits. Over-marking costs speed, not correctness,
// as it merely sends more batches to the ordered replay.
void markCoarse(const GSTileCmd& cmd, PageSet& writes, PageSet& reads)
{
    const GSContext& c = cmd.ctx[cmd.prim.ctxt];
    const std::uint64_t framePages = std::max<std::uint32_t>(c.FBW, 1) * 16ull;
    markPages(writes, c.FBP, framePages);
    if (c.zmsk == 0)
        markPages(writes, c.zbp, framePages);
    if (!cmd.prim.tme)
        return;
    const GSTex0Reg& t = c.tex0;
    // A palette texture marks the whole memory as read. Since the frame always marks some pages as
    // written, one such command makes its batch hazardous under this estimate; the precise test
    // exists to tell these cases apart.
    if (isIndexed(t.PSM)) {
        reads.set();
        return;
    }
    // Takes the wider of the buffer and the texture and four bytes per texel for each direct
    // format. A 256 x 256 texture with TBW 4 gives 32 pages.
    const std::uint64_t w =
        std::max<std::uint64_t>(std::max<std::uint32_t>(t.TBW, 1) * 64ull, 1ull << std::min<int>(t.TW, 10));
    const std::uint64_t h = 1ull << std::min<int>(t.TH, 10);
    markPages(reads, t.TBP0 / 32, ceilDiv(w * h * 4, 8192));
}

} // namespace

bool computeCmdFootprintPrecise(const GSTileCmd& cmd, TileCmdFootprintPrecise& footprint)
{
    // Computes the pages from the scissor, the pixel sizes and the palette's place. The return
    // value is true when a range had to be widened to the whole memory, so false is the good
    // answer.
    footprint.writes.reset();
    footprint.reads.reset();
    const GSContext& c = cmd.ctx[cmd.prim.ctxt];
    bool exact = true;
    // Bytes down to the scissor's last row, rounded up to pages: FBW 10 in CT32 with SCAY1 447 is
    // 1146880 bytes, or 140 pages.
    const std::uint64_t wpages = std::max<std::uint64_t>(
        ceilDiv(frameBitsPerPixel(c.PSM) * std::max<std::uint32_t>(c.FBW, 1) * 64ull * (c.SCAY1 + 1ull) / 8, 8192), 1);
    exact &= markPages(footprint.writes, c.FBP, wpages);
    if (c.zmsk == 0)
        exact &= markPages(footprint.writes, c.zbp, wpages);
    if (!cmd.prim.tme)
        return !exact;
    const GSTex0Reg& t = c.tex0;
    // A TBW of 0 gives no row length, so the texture's own width stands in for it.
    const std::uint64_t width = t.TBW ? t.TBW * 64ull : 1ull << std::min<int>(t.TW, 10);
    exact &= markPages(footprint.reads, t.TBP0 / 32,
                       ceilDiv(frameBitsPerPixel(t.PSM) * width * (1ull << std::min<int>(t.TH, 10)) / 8, 8192));
    if (isIndexed(t.PSM)) {
        const std::uint64_t k = isFourBit(t.PSM) ? 16 : 256;
        // Bytes per palette entry: four for the 32-bit and 24-bit colour formats, two for the
        // others.
        const std::uint64_t e = (t.CPSM == ps2_gs::kPsmct32 || t.CPSM == ps2_gs::kPsmct24) ? 4 : 2;
        std::uint64_t bytes;
        if (t.CSM == 0) {
            // Counts from the start of the palette through the selected bank: a 4-bit texture with
            // CSA 2 and CT32 entries reaches (16 + 32) * 4 = 192 bytes.
            bytes = (k + t.CSA * 16ull) * e;
        } else {
            const std::uint64_t n = std::max<std::uint32_t>(cmd.texclutCBW, 1) * 64ull;
            // With CSM 1 the palette starts at an offset inside a buffer n pixels wide. One row is
            // added to what the entries need, because the column offset can push the last of them
            // into another row.
            bytes = (cmd.texclutCOV * n + cmd.texclutCOU + n * (1 + ceilDiv(k, n))) * e;
        }
        exact &= markPages(footprint.reads, t.CBP / 32, ceilDiv(bytes, 8192));
    }
    return !exact;
}

namespace {

// The tile diagnostics, process-wide; each is off unless its switch is on.
struct TileDiagnostics {
    const bool flushOn = jxo::env::onWhenFirstNotZero("JXO_TILE_FLUSH_DIAG");
    const bool stripOn = jxo::env::onWhenFirstNotZero("JXO_TILE_STRIP_DIAG");
    const bool footprintOn = jxo::env::onWhenFirstNotZero("JXO_TILE_FOOTPRINT_DIAG");

    // JXO_TILE_FLUSH_DIAG, reported and restarted at most once a second.
    std::mutex flushMutex;
    std::chrono::steady_clock::time_point window = std::chrono::steady_clock::now();
    std::uint64_t calls = 0, cmds = 0, maxCmds = 0, parallel = 0, serial = 0, bypass = 0;
    int maxParts = 0;
    double totalMs = 0.0, maxMs = 0.0;

    // JXO_TILE_STRIP_DIAG, reported at exit: strips below 16.
    static constexpr std::size_t kStrips = 16;
    // Atomics, because the strips of one flush add their times from different threads at once.
    std::atomic<std::uint64_t> parallelFlushes{0}, heightSum{0};
    std::array<std::atomic<std::uint64_t>, kStrips> runs{}, busyNs{};

    // Precise hazard test, reported at exit when it ran: commands of hazardous batches and those
    // whose own reads and writes meet.
    std::atomic<std::uint64_t> preciseHazardCmds{0}, selfHazardCmds{0};

    // JXO_TILE_FOOTPRINT_DIAG, reported at exit: both hazard tests over every flushed batch.
    static constexpr std::size_t kSamples = 4, kSampleLines = 12;
    // Guards the fp counters below; the per-batch analysis is done on local variables before it is
    // taken.
    std::mutex footprintMutex;
    std::uint64_t fpFlushes = 0, fpCoarseHazardous = 0, fpPreciseHazardous = 0, fpOverMarkFlushes = 0;
    std::uint64_t fpCmds = 0, fpCoarseCmds = 0, fpPreciseCmds = 0;
    std::uint64_t fpRuns = 0, fpRunCmds = 0, fpHazardRuns = 0, fpHazardRunCmds = 0;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> fpPairs; // (frame page, texture page) -> flushes
    std::vector<std::pair<std::size_t, std::vector<std::string>>> fpSamples;  // coarse hazard, precise clear

    void footprint(const std::vector<GSTileCmd>& cmds)
    {
        std::vector<TileCmdFootprintPrecise> precise(cmds.size());
        PageSet coarseWrites, coarseReads, preciseWrites, preciseReads;
        bool overMark = false;
        // Runs: a new one starts at a command that reads a page written earlier in the run or writes
        // a page read earlier in it.
        std::uint64_t runs = 0;
        PageSet runWrites, runReads;
        for (std::size_t i = 0; i < cmds.size(); ++i) {
            markCoarse(cmds[i], coarseWrites, coarseReads);
            overMark |= computeCmdFootprintPrecise(cmds[i], precise[i]);
            preciseWrites |= precise[i].writes;
            preciseReads |= precise[i].reads;
            if (i == 0 || (precise[i].reads & runWrites).any() || (precise[i].writes & runReads).any()) {
                ++runs;
                runWrites = precise[i].writes;
                runReads = precise[i].reads;
            } else {
                runWrites |= precise[i].writes;
                runReads |= precise[i].reads;
            }
        }
        const bool coarseHazard = (coarseWrites & coarseReads).any();
        const bool preciseHazard = (preciseWrites & preciseReads).any();

        std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
        if (preciseHazard) {
            // Compares each writer with each textured reader, which grows with the square of the
            // batch, so it runs just for batches the precise test calls hazardous. The set makes a
            // flush count once per page pair.
            for (std::size_t j = 0; j < cmds.size(); ++j) {
                if (!cmds[j].prim.tme)
                    continue;
                const std::uint32_t texturePage = cmds[j].ctx[cmds[j].prim.ctxt].tex0.TBP0 / 32;
                for (std::size_t i = 0; i < cmds.size(); ++i)
                    if ((precise[i].writes & precise[j].reads).any())
                        pairs.emplace(cmds[i].ctx[cmds[i].prim.ctxt].FBP, texturePage);
            }
        }
        std::vector<std::string> sample;
        // Keeps a few batches that the two tests judge differently, so the precise result can be
        // checked by hand against the register values.
        if (coarseHazard && !preciseHazard) {
            for (std::size_t i = 0; i < cmds.size() && i < kSampleLines; ++i) {
                const GSContext& c = cmds[i].ctx[cmds[i].prim.ctxt];
                const GSTex0Reg& t = c.tex0;
                char line[320];
                std::snprintf(
                    line, sizeof line,
                    "cmd[%zu] tme=%d FRAME.fbp=%u.psm=%u ZBUF.zbp=%u.zmask=%d TEX0.tbp0page=%u.psm=%u.tbw=%u.tw=%u.th=%u "
                    "CLUT.cbp=%u.cpsm=%u.csm=%u.csa=%u scissor.y=[%u,%u]",
                    i, cmds[i].prim.tme, c.FBP, c.PSM, c.zbp, c.zmsk, t.TBP0 / 32, unsigned{t.PSM}, unsigned{t.TBW},
                    unsigned{t.TW}, unsigned{t.TH}, t.CBP, unsigned{t.CPSM}, unsigned{t.CSM}, unsigned{t.CSA}, c.SCAY0,
                    c.SCAY1);
                sample.emplace_back(line);
            }
        }

        std::lock_guard<std::mutex> lock(footprintMutex);
        ++fpFlushes;
        fpCmds += cmds.size();
        fpRuns += runs;
        fpRunCmds += cmds.size();
        if (coarseHazard) {
            ++fpCoarseHazardous;
            fpCoarseCmds += cmds.size();
        }
        if (preciseHazard) {
            ++fpPreciseHazardous;
            fpPreciseCmds += cmds.size();
            fpHazardRuns += runs;
            fpHazardRunCmds += cmds.size();
        }
        fpOverMarkFlushes += overMark;
        for (const auto& pair : pairs)
            ++fpPairs[pair];
        if (!sample.empty() && fpSamples.size() < kSamples)
            fpSamples.emplace_back(cmds.size(), std::move(sample));
    }

    void footprintReport()
    {
        const auto percent = [&](std::uint64_t n) {
            return fpCmds ? 100.0 * static_cast<double>(n) / static_cast<double>(fpCmds) : 0.0;
        };
        const auto average = [](std::uint64_t cmds, std::uint64_t runs) {
            return runs ? static_cast<double>(cmds) / static_cast<double>(runs) : 0.0;
        };
        using ull = unsigned long long;
        std::fprintf(
            stderr,
            "[tile:footprint] flushes=%llu coarse_hazardous=%llu precise_hazardous=%llu over_mark_flushes=%llu\n",
            ull{fpFlushes}, ull{fpCoarseHazardous}, ull{fpPreciseHazardous}, ull{fpOverMarkFlushes});
        std::fprintf(stderr,
                     "[tile:footprint] cmd-weighted: total_cmds=%llu coarse_hazardous_cmds=%llu (%.1f%%) "
                     "precise_hazardous_cmds=%llu (%.1f%%)\n",
                     ull{fpCmds}, ull{fpCoarseCmds}, percent(fpCoarseCmds), ull{fpPreciseCmds}, percent(fpPreciseCmds));
        std::fprintf(stderr,
                     "[tile:footprint] ALL flushes (precise footprint): runs=%llu cmds=%llu avg_run_cmds=%.2f\n",
                     ull{fpRuns}, ull{fpRunCmds}, average(fpRunCmds, fpRuns));
        std::fprintf(stderr, "[tile:footprint] PRECISE-HAZARDOUS-only flushes: runs=%llu cmds=%llu avg_run_cmds=%.2f\n",
                     ull{fpHazardRuns}, ull{fpHazardRunCmds}, average(fpHazardRunCmds, fpHazardRuns));
        std::fprintf(stderr,
                     "[tile:footprint] residual hazard pairs (write_fbp_page, read_tbp0_page) -> flush_count:\n");
        for (const auto& [pair, count] : fpPairs)
            std::fprintf(stderr, "[tile:footprint]   (%u,%u) -> %llu\n", pair.first, pair.second, ull{count});
        std::fprintf(stderr, "[tile:footprint] false-negative sanity samples (coarse=hazard, precise=clear): %zu\n",
                     fpSamples.size());
        for (std::size_t k = 0; k < fpSamples.size(); ++k) {
            std::fprintf(stderr, "[tile:footprint]   sample %zu (cmds=%zu):\n", k, fpSamples[k].first);
            for (const std::string& line : fpSamples[k].second)
                std::fprintf(stderr, "[tile:footprint]     %s\n", line.c_str());
        }
    }

    enum class Kind { Parallel, Serial, Bypass };
    void flushed(Kind kind, std::size_t count, int parts, double ms)
    {
        std::lock_guard<std::mutex> lock(flushMutex);
        ++calls;
        cmds += count;
        maxCmds = std::max<std::uint64_t>(maxCmds, count);
        parallel += kind == Kind::Parallel;
        serial += kind == Kind::Serial;
        bypass += kind == Kind::Bypass;
        maxParts = std::max(maxParts, parts);
        totalMs += ms;
        maxMs = std::max(maxMs, ms);
        const auto now = std::chrono::steady_clock::now();
        // The window is looked at only when a flush arrives, so a pause in drawing delays the
        // report. Totals still open at exit are not printed.
        if (now - window < std::chrono::seconds(1))
            return;
        std::fprintf(
            stderr,
            "[tile:flush] calls=%llu cmds=%llu avg_cmds=%.1f max_cmds=%llu parallel=%llu serial=%llu bypass=%llu "
            "max_parts=%d total_ms=%.3f max_ms=%.3f\n",
            static_cast<unsigned long long>(calls), static_cast<unsigned long long>(cmds),
            calls ? static_cast<double>(cmds) / static_cast<double>(calls) : 0.0,
            static_cast<unsigned long long>(maxCmds), static_cast<unsigned long long>(parallel),
            static_cast<unsigned long long>(serial), static_cast<unsigned long long>(bypass), maxParts, totalMs, maxMs);
        window = now;
        calls = cmds = maxCmds = parallel = serial = bypass = 0;
        maxParts = 0;
        totalMs = maxMs = 0.0;
    }

    ~TileDiagnostics()
    {
        if (footprintOn)
            footprintReport();
        if (stripOn) {
            const std::uint64_t flushes = parallelFlushes.load();
            std::fprintf(stderr, "[tile:strip] parallel_flushes=%llu mean_H=%.1f\n",
                         static_cast<unsigned long long>(flushes),
                         flushes ? static_cast<double>(heightSum.load()) / static_cast<double>(flushes) : 0.0);
            // Balance is total busy time over the busiest strip. Four strips of 10 ms give 4.0; if
            // one of them takes 20 ms, it is 50 / 20 = 2.5.
            double sum = 0.0, peak = 0.0;
            for (std::size_t k = 0; k < kStrips; ++k) {
                const double ms = static_cast<double>(busyNs[k].load()) / 1e6;
                sum += ms;
                peak = std::max(peak, ms);
            }
            for (std::size_t k = 0; k < kStrips; ++k) {
                if (runs[k].load() == 0)
                    continue;
                const double ms = static_cast<double>(busyNs[k].load()) / 1e6;
                std::fprintf(stderr, "[tile:strip]   strip %2zu: runs=%llu busy=%8.1f ms  (%5.1f%% of peak)\n", k,
                             static_cast<unsigned long long>(runs[k].load()), ms, peak > 0.0 ? 100.0 * ms / peak : 0.0);
            }
            std::fprintf(stderr,
                         "[tile:strip] sum_busy=%.1f ms  peak_busy=%.1f ms  balance=%.2fx (sum/peak; equals parts when "
                         "perfectly balanced)\n",
                         sum, peak, peak > 0.0 ? sum / peak : 0.0);
        }
        const std::uint64_t hazardous = preciseHazardCmds.load();
        if (hazardous != 0) {
            const std::uint64_t self = selfHazardCmds.load();
            std::fprintf(stderr,
                         "[tile:selfhazard] cmds_in_precise_hazardous_flushes=%llu self_hazarding_cmds=%llu (%.1f%%)\n",
                         static_cast<unsigned long long>(hazardous), static_cast<unsigned long long>(self),
                         100.0 * static_cast<double>(self) / static_cast<double>(hazardous));
        }
    }
};

TileDiagnostics& tileDiagnostics()
{
    // Built at the first flush, which is when the three switches are read. As a static object it
    // is destroyed at exit, and its destructor prints the reports.
    static TileDiagnostics diagnostics;
    return diagnostics;
}

// Loads a command's register state into a strip instance.
void loadCommand(GS& strip, const GSTileCmd& cmd)
{
    // A strip instance still holds the previous command's state, so whatever the drawing code
    // reads has to be replaced here. A register newly used in drawing must be added to GSTileCmd,
    // captureTile and this function together. Copying the contexts also undoes the scissor the
    // previous command had narrowed.
    strip.prim = cmd.prim;
    strip.ctx[0] = cmd.ctx[0];
    strip.ctx[1] = cmd.ctx[1];
    strip.texaTA0 = cmd.texaTA0;
    strip.texaAEM = cmd.texaAEM;
    strip.texaTA1 = cmd.texaTA1;
    strip.texclutCBW = cmd.texclutCBW;
    strip.texclutCOU = cmd.texclutCOU;
    strip.texclutCOV = cmd.texclutCOV;
    strip.pabe = cmd.pabe;
    strip.currentPath = cmd.path;
    for (int k = 0; k < 3; ++k)
        strip.vertices[k] = cmd.vertices[k];
}

} // namespace

// Threads that run one job per strip number: the caller takes strip 0 and worker i takes strip i +
// 1. Unlike the row pool it has no lock against a second caller, so dispatches must come one at a
// time; flushQueued and dispatchAsyncFrame see to that by waiting for the frame worker first.
struct GSRasterizer::StripPool {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    const std::function<void(int)>* job = nullptr;
    std::uint64_t generation = 0;
    std::atomic<int> done{0};
    bool stop = false;
    std::vector<std::thread> threads;

    explicit StripPool(int workers)
    {
        for (int i = 0; i < workers; ++i) {
            try {
                threads.emplace_back([this, i] { run(i); });
            } catch (const std::system_error&) {
                // As in the row pool, the threads already running are joined before the exception
                // leaves the constructor.
                shutdown();
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                        "thread constructor failed");
            }
        }
    }
    ~StripPool() { shutdown(); }

    void shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
        threads.clear();
    }

    void run(int index)
    {
        std::uint64_t seen = 0;
        for (;;) {
            const std::function<void(int)>* work;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stop || generation != seen; });
                if (stop)
                    return;
                seen = generation;
                work = job;
            }
            (*work)(index + 1);
            // The count is atomic, so workers finish without queueing for the mutex. The last one
            // takes it before notifying: otherwise the wake could fall between the caller's check
            // of the count and its going to sleep, and be lost.
            if (done.fetch_add(1) + 1 == static_cast<int>(threads.size())) {
                std::lock_guard<std::mutex> lock(mutex);
                finished.notify_all();
            }
        }
    }

    void dispatch(const std::function<void(int)>& work)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            job = &work;
            // Resetting the count is possible here because the previous dispatch returned only
            // after the workers had counted themselves.
            done = 0;
            ++generation;
        }
        wake.notify_all();
        work(0);
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done.load() == static_cast<int>(threads.size()); });
    }
};

// The frame worker of asynchronous frames: one thread that draws the batch it was handed while the
// packet thread queues the next frame.
struct GSRasterizer::FrameWorker {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    // Belongs to this thread while `busy` is set and to the packet thread otherwise. The mutex
    // does not cover the drawing itself.
    std::vector<GSTileCmd> cmds;
    GSRasterizer* rasterizer = nullptr;
    GS* gs = nullptr;
    bool busy = false;
    bool stop = false;
    std::uint64_t generation = 0;
    std::thread thread;

    FrameWorker()
    {
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread constructor failed");
        }
    }
    // The batch in hand is finished first; what was never drawn is released with the vector.
    ~FrameWorker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }

    void run()
    {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stop || generation != seen; });
                if (stop)
                    return;
                seen = generation;
            }
            // Drawn without the mutex, so waitIdle and the destructor can block on it meanwhile.
            // flushTileCmds leaves the vector empty on each of its paths, which is why it can be
            // swapped for a new batch once `busy` falls.
            rasterizer->flushTileCmds(*gs, cmds);
            {
                std::lock_guard<std::mutex> lock(mutex);
                busy = false;
            }
            idle.notify_all();
        }
    }

    void waitIdle()
    {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [&] { return !busy; });
    }
};

GSRasterizer::GSRasterizer() : switches(GSRasterizerSwitches::fromEnvironment()) {}

// Defined here because StripPool and FrameWorker are complete types only in this file, and the
// owning pointers need that to delete them.
GSRasterizer::~GSRasterizer() = default;

void GSRasterizer::waitAsyncIdle()
{
    // The worker is created at the first asynchronous dispatch; before that there is nothing to
    // wait for.
    if (m_frameWorker)
        m_frameWorker->waitIdle();
}

void GSRasterizer::dispatchAsyncFrame(GS& gs)
{
    // At most one batch is in flight: if the worker is still drawing the previous one, the packet
    // thread waits here, so it cannot run further ahead.
    waitAsyncIdle();
    if (!m_frameWorker)
        m_frameWorker = std::make_unique<FrameWorker>();
    FrameWorker& worker = *m_frameWorker;
    // The worker is idle: its vector is empty and nothing else touches it.
    worker.cmds.swap(queue);
    if (switches.asyncDiag)
        std::fprintf(stderr, "[async] dispatch cmds=%zu\n", worker.cmds.size());
    ++asyncDispatches;
    {
        std::lock_guard<std::mutex> lock(worker.mutex);
        worker.rasterizer = this;
        worker.gs = &gs;
        // Set by this thread and not by the worker, so a waitIdle that follows at once blocks even
        // if the worker has not woken yet. The GS passed in has to live until the batch is drawn.
        worker.busy = true;
        ++worker.generation;
    }
    worker.wake.notify_one();
}

// Called at a frame change. Without asynchronous frames the queue is drawn before this returns;
// with them it is handed to the worker and drawing continues in the background.
void GSRasterizer::flushAtNewFrame(GS& gs)
{
    if (!asyncFrames()) {
        flushQueued(gs);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    dispatchAsyncFrame(gs);
    // The time measured is the packet thread's own cost, including the wait for an unfinished
    // previous frame. It is printed per second of real time: 30 ms spent over 1.5 s shows as 20.0.
    if (switches.asyncDiag) {
        static std::uint64_t frames = 0;
        static double spentMs = 0.0;
        static auto windowStart = start;
        const auto now = std::chrono::steady_clock::now();
        ++frames;
        spentMs += std::chrono::duration<double, std::milli>(now - start).count();
        const double window = std::chrono::duration<double>(now - windowStart).count();
        if (window >= 1.0) {
            std::fprintf(stderr, "[gt:boundary] frames=%llu gameThread_ms=%.1f/s\n",
                         static_cast<unsigned long long>(frames), spentMs / window);
            frames = 0;
            spentMs = 0.0;
            windowStart = now;
        }
    }
}

void GSRasterizer::captureTile(GS& gs)
{
    // Copies the state because the guest may rewrite registers and vertices before the flush.
    // Three vertices are copied for each primitive type; points, lines and sprites leave the rest
    // unused.
    GSTileCmd cmd;
    cmd.prim = gs.prim;
    cmd.ctx[0] = gs.ctx[0];
    cmd.ctx[1] = gs.ctx[1];
    cmd.texaTA0 = gs.texaTA0;
    cmd.texaAEM = gs.texaAEM;
    cmd.texaTA1 = gs.texaTA1;
    cmd.texclutCBW = gs.texclutCBW;
    cmd.texclutCOU = gs.texclutCOU;
    cmd.texclutCOV = gs.texclutCOV;
    cmd.pabe = gs.pabe;
    cmd.path = gs.currentPath;
    for (int k = 0; k < 3; ++k)
        cmd.vertices[k] = gs.vertices[k];
    queue.push_back(std::move(cmd));
}

void GSRasterizer::ensureStrips(GS& gs, int count)
{
    // The instances are kept between flushes and rebuilt when their number changes or the GS has
    // been bound to another memory; they hold plain pointers to it.
    if (static_cast<int>(m_strips.size()) != count || (count > 0 && m_strips[0]->localMemory != gs.localMemory)) {
        m_strips.clear();
        for (int k = 0; k < count; ++k) {
            auto strip = std::make_unique<GS>();
            // The strips draw straight into the main instance's memory; nothing is merged
            // afterwards. The pointers are set before reset, which works on them.
            strip->localMemory = gs.localMemory;
            strip->localMemorySize = gs.localMemorySize;
            strip->privilegedRegisters = gs.privilegedRegisters;
            strip->reset();
            m_strips.push_back(std::move(strip));
        }
    }
    // Refreshed at each flush, so a switch changed at run time reaches the strips. Tiled mode is
    // turned off in them so that a strip instance would draw and not queue a second time.
    for (auto& strip : m_strips) {
        strip->rasterizer.switches = switches;
        strip->rasterizer.switches.tiled = false;
    }
}

void GSRasterizer::runStrips(int workers, const std::function<void(int)>& job)
{
    if (workers == 0) {
        job(0);
        return;
    }
    if (!m_pool || m_poolWorkers != workers) {
        // The old pool is joined and released before the new one starts, so the two sets of
        // threads do not exist together.
        m_pool.reset();
        m_pool = std::make_unique<StripPool>(workers);
        m_poolWorkers = workers;
    }
    m_pool->dispatch(job);
}

void GSRasterizer::flushTileCmds(GS& gs, std::vector<GSTileCmd>& cmds)
{
    // Draws a batch and empties the vector, which is either the live queue or the frame worker's.
    // Its strip instances and thread pool are shared between those two uses, so two flushes must
    // not run at once.
    if (cmds.empty())
        return;
    TileDiagnostics& diag = tileDiagnostics();
    const auto flushStart = std::chrono::steady_clock::now();
    // Reads the batch size when called, so it has to come before the vector is cleared on each
    // path.
    const auto flushed = [&](TileDiagnostics::Kind kind, int parts) {
        if (diag.flushOn)
            diag.flushed(
                kind, cmds.size(), parts,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - flushStart).count());
    };
    // Throws the batch away undrawn, which leaves the cost of everything but drawing to be
    // measured.
    if (switches.bypass) {
        ++bypassedFlushes;
        flushed(TileDiagnostics::Kind::Bypass, 0);
        cmds.clear();
        return;
    }

    if (diag.footprintOn)
        diag.footprint(cmds);

    // Pages are gathered over the whole batch regardless of order. Strips advance at their own
    // pace, so one could read a texture page before another has drawn it, or after a later command
    // has overwritten it; an overlap in either direction therefore counts.
    PageSet writes, reads;
    WriteLayouts layouts;
    TileCmdFootprintPrecise precise;
    for (const GSTileCmd& cmd : cmds) {
        if (switches.preciseHazard) {
            computeCmdFootprintPrecise(cmd, precise);
            writes |= precise.writes;
            reads |= precise.reads;
        } else {
            markCoarse(cmd, writes, reads);
        }
        const GSContext& c = cmd.ctx[cmd.prim.ctxt];
        layouts.mark(c.FBP, c.FBW, c.PSM, c.SCAY1);
        // The depth buffer counts where it is written and where the depth test reads it: a test that
        // reads a buffer other strips draw through another layout must see it in order.
        if (c.zmsk == 0 || bits(c.test, 17, 2) >= 2)
            layouts.mark(c.zbp, c.FBW, c.zpsm, c.SCAY1);
    }
    const bool hazard = layouts.conflict || (writes & reads).any();

    if (hazard && switches.preciseHazard) {
        // Commands whose own footprints meet, for the exit report.
        std::uint64_t self = 0;
        // Counted separately because splitting the batch into smaller runs would not help a
        // command that reads its own output.
        for (const GSTileCmd& cmd : cmds) {
            computeCmdFootprintPrecise(cmd, precise);
            self += (precise.writes & precise.reads).any();
        }
        diag.preciseHazardCmds += cmds.size();
        diag.selfHazardCmds += self;
    }

    if (hazard) {
        // Keeps the present number of instances and makes one if there are none, so that
        // alternating hazardous and parallel batches do not rebuild them.
        ensureStrips(gs, std::max<int>(static_cast<int>(m_strips.size()), 1));
        GS& strip = *m_strips[0];
        // Makes rasterTryParallelRows decline on this thread. A triangle here may sample pages it
        // is itself writing, so its rows must be drawn in order and not spread over the row pool.
        t_tileHazardSerialReplay = true;
        for (const GSTileCmd& cmd : cmds) {
            loadCommand(strip, cmd);
            drawByType(strip);
        }
        t_tileHazardSerialReplay = false;
        ++serialReplays;
        flushed(TileDiagnostics::Kind::Serial, 1);
        cmds.clear();
        return;
    }

    const unsigned hardware = switches.hardwareThreads ? switches.hardwareThreads : std::thread::hardware_concurrency();
    // With no workers the job below still runs, as one strip covering the full height on this
    // thread.
    const int workers = hardware > 2 ? tileWorkerCount(hardware, switches.workersSwitchOne) : 0;
    ensureStrips(gs, workers + 1);
    std::uint32_t largest = 0;
    for (const GSTileCmd& cmd : cmds)
        largest = std::max(largest, cmd.ctx[cmd.prim.ctxt].SCAY1);
    // Every row up to the largest scissor bottom: strips cover all of it, also beyond row 511.
    const int height = static_cast<int>(largest) + 1;
    const int parts = workers + 1;
    lastStrips.clear();
    // Integer boundaries leave no gap or overlap: 448 rows in 8 parts give 56 each, while 10 rows
    // in 4 parts give 0 to 1, 2 to 4, 5 to 6 and 7 to 9. The job uses the same formula; this copy
    // records the split.
    for (int k = 0; k < parts; ++k)
        lastStrips.emplace_back(k * height / parts, (k + 1) * height / parts - 1);
    lastWorkers = workers;

    // Each strip walks the whole batch in its original order, so overlapping primitives land on a
    // row in the order they were submitted. Rows of different strips do not meet, and the layout
    // check has ruled out shared addresses, so the pixel writes need no lock.
    const std::function<void(int)> job = [&](int k) {
        const auto stripStart = std::chrono::steady_clock::now();
        GS& strip = *m_strips[static_cast<std::size_t>(k)];
        const int first = k * height / parts, last = (k + 1) * height / parts - 1;
        for (const GSTileCmd& cmd : cmds) {
            loadCommand(strip, cmd);
            GSContext& c = strip.ctx[cmd.prim.ctxt];
            const int y0 = std::max(static_cast<int>(c.SCAY0), first);
            const int y1 = std::min(static_cast<int>(c.SCAY1), last);
            // Skips commands whose scissor lies outside the strip. A batch with fewer rows than
            // strips leaves some strips empty, with `last` below `first`, and they end here as
            // well.
            if (y0 > y1)
                continue;
            // Cuts the command to the strip through the strip's own copy of the scissor. The
            // drawing code takes texture coordinates from the uncut shape, so the pixels match
            // those of an undivided draw.
            c.SCAY0 = static_cast<std::uint32_t>(y0);
            c.SCAY1 = static_cast<std::uint32_t>(y1);
            drawByType(strip);
        }
        if (diag.stripOn && static_cast<std::size_t>(k) < TileDiagnostics::kStrips) {
            diag.runs[static_cast<std::size_t>(k)] += 1;
            diag.busyNs[static_cast<std::size_t>(k)] += static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - stripStart)
                    .count());
        }
    };
    runStrips(workers, job);
    ++stripFlushes;
    if (diag.stripOn) {
        diag.parallelFlushes += 1;
        diag.heightSum += static_cast<std::uint64_t>(height);
    }
    flushed(TileDiagnostics::Kind::Parallel, parts);
    cmds.clear();
}

void GSRasterizer::flushQueued(GS& gs)
{
    // The worker's batch is older than the queue and has to reach memory first; it also uses the
    // same strip instances and pool. On return both are drawn, and local memory reflects each
    // primitive submitted so far.
    waitAsyncIdle();
    if (!queue.empty())
        flushTileCmds(gs, queue);
}
