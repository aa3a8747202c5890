// Frame output of the built-in GS: a frame buffer converted to host RGBA, and the capture of the frame
// the game has just finished when it moves context 2's frame to another buffer on PATH3.
#include "ps2_gs_gpu.h"
#include "runtime/hardware/ps2_gs_registers.h"

#include "runtime/switches/ps2_env.h"
#include "common/Fnv1a.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Converted images keep this fixed layout whatever size is captured: a row is 640 * 4 = 2560
// bytes, and a narrower picture sits in the upper left corner. Code that walks an image must step
// by kHostWidth, not by the picture's own width.
constexpr std::uint32_t kHostWidth = 640, kHostHeight = 512;
constexpr std::size_t kHostBytes = std::size_t{kHostWidth} * kHostHeight * 4;

// Indices of the privileged register image.
constexpr int kPmode = 0, kSmode2 = 2, kDispfb1 = 7, kDisplay1 = 8, kDispfb2 = 9, kDisplay2 = 10;

// The mask is built by shifting a 64-bit one, so count has to stay below 64.
inline std::uint64_t bits(std::uint64_t v, unsigned lo, unsigned count) { return (v >> lo) & ((1ull << count) - 1); }

// Widens a 5-bit channel to 8 bits by repeating its top three bits at the bottom, so that both
// ends of the range are reached: 0 stays 0, 16 becomes 128 | 4 = 132, and 31 becomes 248 | 7 =
// 255. The input must already be masked to five bits.
inline std::uint32_t expand5(std::uint32_t v) { return (v << 3) | ((v >> 2) & 7); }

// Counts pixels with a non-zero red, green or blue byte; alpha is left out because converted
// pixels carry 255 there even when black. The size is not checked against the image, so the caller
// has to pass at most 640 by 512.
std::uint32_t countNonBlack(const std::vector<std::uint8_t>& image, std::uint32_t width, std::uint32_t height)
{
    std::uint32_t n = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = image.data() + std::size_t{y} * kHostWidth * 4;
        for (std::uint32_t x = 0; x < width; ++x)
            n += (row[4 * x] | row[4 * x + 1] | row[4 * x + 2]) != 0;
    }
    return n;
}

std::uint64_t auditHash(const std::uint8_t* p, std::size_t n) { return Fnv1a::Hash64(p, n, 0x14650FB0739D0383ull); }

// The presentation audit: one line per converted capture, one per finished guest frame.
struct PresentConvertAudit {
    bool on = jxo::env::onWhenFirstNotZero("JXO_PRESENT_CONVERT_AUDIT");
    bool started = false;
    // tick and calls describe the guest frame in progress, and calls restarts with each new one;
    // presents keeps running across frames. lastOut means something only once haveLast is set.
    std::uint64_t tick = 0, calls = 0, presents = 0, lastOut = 0;
    bool haveLast = false;
    static PresentConvertAudit& instance()
    {
        static PresentConvertAudit audit;
        return audit;
    }
};

} // namespace

std::uint32_t countNonBlackPixels(const std::vector<std::uint8_t>& image, std::uint32_t width, std::uint32_t height)
{
    return countNonBlack(image, width, height);
}

// Logs one conversion. It must run on the image as it left the converter, since outHash covers the
// whole host buffer, including the black area outside width by height.
void auditPresentConvertCall(const GS& gs, const char* site, const GSFrameReg& source, std::uint32_t width,
                             std::uint32_t height, const std::vector<std::uint8_t>& image)
{
    PresentConvertAudit& audit = PresentConvertAudit::instance();
    if (!audit.on)
        return;
    const std::uint64_t tick = gs.guestFrame();
    // A frame's total is printed when the first call with a different tick arrives, so the latest
    // frame has no total line until another conversion follows it.
    if (!audit.started || tick != audit.tick) {
        if (audit.started && audit.calls)
            std::fprintf(stderr, "[audit:frame] tick=%llu calls=%llu\n", static_cast<unsigned long long>(audit.tick),
                         static_cast<unsigned long long>(audit.calls));
        audit.started = true;
        audit.tick = tick;
        audit.calls = 0;
    }
    ++audit.calls;
    ++audit.presents;
    const std::uint32_t bytesPerPixel = (source.PSM == ps2_gs::kPsmct16 || source.PSM == ps2_gs::kPsmct16s) ? 2 : 4;
    // FBW counts units of 64 pixels, and zero is taken as 640 pixels, matching the fallback of 10
    // units in the converter.
    const std::uint64_t bufferWidth = source.FBW ? source.FBW * 64ull : 640ull;
    // FBP counts pages of 8192 bytes. The hash takes a straight run of bytes from there, not
    // pixels in screen order: 640 pixels of 4 bytes over 448 rows give 1146880 bytes, cut off at
    // the end of local memory.
    const std::uint64_t start = source.FBP * 8192ull;
    std::uint64_t count = bufferWidth * bytesPerPixel * height;
    if (start >= gs.localMemorySize)
        count = 0;
    else
        count = std::min<std::uint64_t>(count, gs.localMemorySize - start);
    const std::uint64_t srcHash = auditHash(gs.localMemory + start, static_cast<std::size_t>(count));
    const std::uint64_t outHash = auditHash(image.data(), image.size());
    // Compares with the previous audited conversion from any site, so a second attempt within the
    // same capture also counts as the previous one.
    const int dup = audit.haveLast && outHash == audit.lastOut;
    audit.lastOut = outHash;
    audit.haveLast = true;
    std::fprintf(
        stderr,
        "[audit:call] site=%s present=%llu tick=%llu fbp=%u w=%u h=%u srcHash=%016llx outHash=%016llx dupPrev=%d\n",
        site, static_cast<unsigned long long>(audit.presents), static_cast<unsigned long long>(tick), source.FBP, width,
        height, static_cast<unsigned long long>(srcHash), static_cast<unsigned long long>(outHash), dup);
}

namespace {

// The frame conversion with the page tables read directly, row by row: the same pixels as the
// format's read function, without a call per pixel.
void copyFrameThroughPageTables(const std::uint8_t* memory, std::uint32_t bp, std::uint32_t fbw, std::uint32_t psm,
                                std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out)
{
    // The caller has already narrowed psm to the four accepted formats; the 16-bit branch below
    // treats whatever is not kPsmct16 as kPsmct16s.
    const GSMem::PageTables& t = GSMem::InitLookupTables();
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* px = out.data() + std::size_t{y} * kHostWidth * 4;
        if (psm == ps2_gs::kPsmct32 || psm == ps2_gs::kPsmct24) {
            for (std::uint32_t x = 0; x < width; ++x, px += 4) {
                std::uint32_t v;
                // Word32 yields an index in 32-bit words, hence the factor 4; Half16 below yields
                // one in halfwords, hence the factor 2.
                std::memcpy(&v, memory + std::size_t{GSMem::Word32(t.C32, bp, fbw, x, y)} * 4, 4);
                px[0] = static_cast<std::uint8_t>(v);
                px[1] = static_cast<std::uint8_t>(v >> 8);
                px[2] = static_cast<std::uint8_t>(v >> 16);
                px[3] = 255;
            }
        } else {
            const auto& page = psm == ps2_gs::kPsmct16 ? t.C16 : t.C16S;
            for (std::uint32_t x = 0; x < width; ++x, px += 4) {
                std::uint16_t v;
                std::memcpy(&v, memory + std::size_t{GSMem::Half16(page, bp, fbw, x, y)} * 2, 2);
                // Red is in the low five bits, then green, then blue; bit 15 is dropped. For
                // example 0x7C1F gives red 31, green 0 and blue 31, which is written as 255, 0,
                // 255.
                px[0] = static_cast<std::uint8_t>(expand5(v & 0x1F));
                px[1] = static_cast<std::uint8_t>(expand5((v >> 5) & 0x1F));
                px[2] = static_cast<std::uint8_t>(expand5((v >> 10) & 0x1F));
                px[3] = 255;
            }
        }
    }
}

} // namespace

// Converts the upper left part of a frame buffer and takes no lock itself. Without local memory it
// fails and leaves out as it was; for an unsupported format it fails after out has been resized
// and zeroed, so the contents count only when it returns true.
bool GS::copyFrameToHostRgbaUnlocked(const GSFrameReg& frame, std::uint32_t width, std::uint32_t height,
                                     std::vector<std::uint8_t>& out)
{
    if (!localMemory)
        return false;
    out.assign(kHostBytes, 0);
    // Clamping comes before both conversion paths, because neither checks its writes against the
    // 640 by 512 buffer.
    width = std::min(width, kHostWidth);
    height = std::min(height, kHostHeight);
    const std::uint32_t fbw = frame.FBW ? frame.FBW : 10;
    // The page number becomes a block number: a page of 8192 bytes holds 32 blocks of 256 bytes.
    const std::uint32_t bp = frame.FBP * 32;
    // The 24-bit format shares the 32-bit path because the top byte of the word is never used;
    // alpha is written as 255 in every format.
    const bool wide = frame.PSM == ps2_gs::kPsmct32 || frame.PSM == ps2_gs::kPsmct24;
    if (!wide && frame.PSM != ps2_gs::kPsmct16 && frame.PSM != ps2_gs::kPsmct16s)
        return false;
    if (jxo::env::onWhenFirstNotZero("JXO_FAST_FRAME_CONVERT")) {
        copyFrameThroughPageTables(localMemory, bp, fbw, frame.PSM, width, height, out);
        return true;
    }
    const GSMem::ReadFn read = GSMem::readerFor(frame.PSM);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = out.data() + std::size_t{y} * kHostWidth * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t v = read(localMemory, bp, fbw, x, y);
            std::uint8_t* px = row + 4 * x;
            if (wide) {
                px[0] = static_cast<std::uint8_t>(v);
                px[1] = static_cast<std::uint8_t>(v >> 8);
                px[2] = static_cast<std::uint8_t>(v >> 16);
            } else {
                px[0] = static_cast<std::uint8_t>(expand5(v & 0x1F));
                px[1] = static_cast<std::uint8_t>(expand5((v >> 5) & 0x1F));
                px[2] = static_cast<std::uint8_t>(expand5((v >> 10) & 0x1F));
            }
            px[3] = 255;
        }
    }
    return true;
}

namespace {

// With JXO_ASYNC_RASTER_DIAG: the game thread's time in frame-clear captures, at most once a second.
struct FrameClearTimer {
    bool on;
    // Filled by its default initialiser, so timer{flag} is enough to start the measurement.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~FrameClearTimer()
    {
        if (!on)
            return;
        static std::uint64_t calls = 0;
        static double spentMs = 0.0;
        // Set from the first timed capture only, so the first window begins there and not at
        // program start.
        static auto windowStart = start;
        const auto now = std::chrono::steady_clock::now();
        ++calls;
        spentMs += std::chrono::duration<double, std::milli>(now - start).count();
        const double window = std::chrono::duration<double>(now - windowStart).count();
        // The window is checked only when a capture ends, and the total is divided by its real
        // length: 30 ms spent over 1.5 s prints as 20.0.
        if (window >= 1.0) {
            std::fprintf(stderr, "[gt:frameclear] calls=%llu gameThread_ms=%.1f/s\n",
                         static_cast<unsigned long long>(calls), spentMs / window);
            calls = 0;
            spentMs = 0.0;
            windowStart = now;
        }
    }
};

} // namespace

// Turns the finished frame into the pending host image: drain the drawing, derive the size from
// the display registers, choose the source buffer, convert, then publish in frameClear. Each early
// return leaves the previous record and the pending flag unchanged.
void GS::captureFrameClearPresentationUnlocked(const GSFrameReg& newFrame, const GSFrameReg& oldFrame)
{
    if (!privilegedRegisters)
        return;
    // Created before the drawing is drained, so the reported time includes that wait as well as
    // the conversion.
    const FrameClearTimer timer{rasterizer.switches.asyncDiag};
    const bool async = rasterizer.asyncFrames();
    if (async) {
        // The frame worker draws the batch; the capture reads local memory once it has.
        rasterizer.dispatchAsyncFrame(*this);
        rasterizer.waitAsyncIdle();
    } else {
        // Queued drawing has to reach local memory before the conversion reads it, otherwise the
        // image would lack the last primitives.
        rasterizer.flushQueued(*this);
    }

    const std::uint64_t* regs = privilegedRegisters;
    // A circuit counts as configured when its buffer width, horizontal magnification, display
    // width or display height field is non-zero; an enable bit alone is not enough.
    auto configured = [&](int dispfb, int display) {
        return bits(regs[dispfb], 9, 6) != 0 || bits(regs[display], 23, 4) != 0 || bits(regs[display], 32, 12) != 0
               || bits(regs[display], 44, 11) != 0;
    };
    const std::uint64_t pmode = regs[kPmode], smode2 = regs[kSmode2];
    const bool en1 = pmode & 1, en2 = (pmode >> 1) & 1;
    const bool conf1 = configured(kDispfb1, kDisplay1), conf2 = configured(kDispfb2, kDisplay2);
    // Circuit 1 wins when both are usable. It decides which DISPLAY register gives the picture
    // size.
    int circuit;
    if (en1 && conf1)
        circuit = 1;
    else if (en2 && conf2)
        circuit = 2;
    else
        return;

    const std::uint64_t display = regs[circuit == 1 ? kDisplay1 : kDisplay2];
    const std::uint32_t magh = static_cast<std::uint32_t>(bits(display, 23, 4));
    const std::uint32_t dw = static_cast<std::uint32_t>(bits(display, 32, 12));
    const std::uint32_t dh = static_cast<std::uint32_t>(bits(display, 44, 11));
    // Both fields are stored minus one. A width field of 2047 with magnification field 3 gives
    // 2048 / 4 = 512 pixels; results below 64 or from 640 up become 640.
    const std::uint32_t w = (dw + 1) / (magh + 1);
    const std::uint32_t width = (w >= 64 && w < 640) ? w : 640;
    const bool interlaced = smode2 & 1, ffmd = (smode2 >> 1) & 1;
    std::uint32_t h = dh + 1;
    // With both mode bits set the height is halved: a field of 895 gives 896 / 2 = 448 rows.
    if (interlaced && ffmd)
        h /= 2;
    // The small-size test looks at the raw height field, before halving, so a height field of 63
    // is accepted and can yield 32 rows. The result is never zero.
    const std::uint32_t height = (w < 64 || dh < 63) ? 448 : std::min(h, kHostHeight);

    const std::string which = jxo::env::valueOrEmpty("JXO_FRAMECLEAR_SRC");
    GSFrameReg source = newFrame;
    // In asynchronous tiled mode the finished frame is the new FRAME_2's, whatever the switch says.
    if (which == "old" && !async) {
        source = oldFrame;
    } else if (which == "dispfb") {
        // Only the base page is replaced; width, format and mask stay those of newFrame. Circuit 2
        // is preferred here, the reverse of the size choice above.
        if (en2 && conf2)
            source.FBP = static_cast<std::uint32_t>(bits(regs[kDispfb2], 0, 9));
        else if (circuit == 1)
            source.FBP = static_cast<std::uint32_t>(bits(regs[kDispfb1], 0, 9));
    }
    const bool sourceIsOld = which == "old" && !async;

    std::vector<std::uint8_t> image;
    if (!copyFrameToHostRgbaUnlocked(source, width, height, image))
        return;
    auditPresentConvertCall(*this, "frameclear_target", source, width, height, image);
    std::uint32_t nonBlack = countNonBlack(image, width, height);
    const std::uint64_t area = std::uint64_t{width} * height;

    // The test means less than 0.5 % of the area: at 640 by 448, 1433 non-black pixels count as
    // nearly empty and 1434 do not. The old buffer replaces the image only if it reaches that
    // threshold itself.
    if (jxo::env::onWhenFirstNotZero("JXO_FRAMECLEAR_NEWEST") && !async && !sourceIsOld && nonBlack * 200ull < area) {
        std::vector<std::uint8_t> older;
        if (copyFrameToHostRgbaUnlocked(oldFrame, width, height, older)) {
            const std::uint32_t olderNonBlack = countNonBlack(older, width, height);
            auditPresentConvertCall(*this, "frameclear_newest_fb", oldFrame, width, height, older);
            if (olderNonBlack * 200ull >= area) {
                image.swap(older);
                // source and nonBlack follow the swapped image, so the record published below
                // describes the buffer really shown.
                source = oldFrame;
                nonBlack = olderNonBlack;
            }
        }
    }

    // In this mode one field's rows are shown twice: an even guest frame gives rows 0, 0, 2, 2 and
    // an odd one 1, 1, 3, 3. The clamp covers the last row of an odd height. The non-black count
    // and the audit hash were taken before this step.
    if (interlaced && !ffmd && height > 1) {
        const std::uint32_t field = static_cast<std::uint32_t>(guestFrame() & 1);
        const std::vector<std::uint8_t> converted = image;
        for (std::uint32_t i = 0; i < height; ++i) {
            const std::uint32_t from = std::min((i & ~1u) + field, height - 1);
            std::memcpy(image.data() + std::size_t{i} * kHostWidth * 4,
                        converted.data() + std::size_t{from} * kHostWidth * 4, std::size_t{width} * 4);
        }
    }
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            image[(std::size_t{y} * kHostWidth + x) * 4 + 3] = 255;

    frameClear.image = std::move(image);
    frameClear.width = width;
    frameClear.height = height;
    frameClear.sourceFbp = source.FBP;
    frameClear.sourceFbw = source.FBW;
    frameClear.sourcePsm = source.PSM;
    frameClear.sourceFbmsk = source.FBMSK;
    std::fill(std::begin(frameClear.flags), std::end(frameClear.flags), 1);
    frameClear.counter = 0;
    frameClear.nonBlackPixels = nonBlack;
    frameClear.pmode = pmode;
    frameClear.smode2 = smode2;
    frameClear.display1 = regs[kDisplay1];
    frameClear.display2 = regs[kDisplay2];
    // Raised after the whole record has been filled in, so the flag goes with a complete image and
    // its registers.
    pendingFrameClearPresent = true;

    static const bool diag = jxo::env::onWhenFirstNotZero("JXO_PRESENT_AT_FRAME_CLEAR_DIAG");
    if (diag)
        std::fprintf(
            stderr,
            "[present:frame-clear] path=3 oldFrame2Fbp=%u newFrame2Fbp=%u sourceFbp=%u %ux%u nonBlackPx=%u (%.1f%%)\n",
            oldFrame.FBP, newFrame.FBP, source.FBP, width, height, nonBlack,
            area ? 100.0 * nonBlack / static_cast<double>(area) : 0.0);
}
