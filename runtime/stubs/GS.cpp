// The SDK's GS library on the host: display and drawing environments, double buffers, the VSync wait,
// image transfers and path synchronisation. Records in guest memory are reached through one
// translation of their start; a record that would leave RDRAM or the scratchpad is refused as
// unreachable.
#include "runtime/stubs/ps2_gs_sdk.h"
#include "runtime/stubs/ps2_libc.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/hardware/ps2_ee_registers.h"
#include "runtime/hardware/ps2_gs_registers.h"
#include "runtime/switches/ps2_env.h"
#include "runtime/ps2_gs_glue.h"
#include "runtime/ps2_runtime.h"
#include "host/gs/ps2_gs_gpu.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace ps2_libc;

namespace {

// This address lies in the EE scratchpad. writeGParam stores the host's settings here,
// pageCountUnlocked reads them back, and sceGsGetGParam returns the address to the guest.
constexpr std::uint32_t kGParamAddress = 0x70000100;
using ps2_regs::kGifChcr;
using ps2_regs::kGifStat;
using ps2_regs::kVif1Chcr;
constexpr std::uint32_t kGifMadr = kGifChcr + ps2_regs::kDmaMadr;
constexpr std::uint32_t kGifQwc = kGifChcr + ps2_regs::kDmaQwc;
constexpr std::uint32_t kVif1Stat = ps2_regs::kVif1Base + ps2_regs::kVifStat;

// GS register addresses of the environment records.
constexpr std::uint64_t kPrim = ps2_gs::kPrim, kRgbaq = ps2_gs::kRgbaq, kXyz2 = ps2_gs::kXyz2,
                        kPrmodecont = ps2_gs::kPrmodecont, kDthe = ps2_gs::kDthe, kColclamp = ps2_gs::kColclamp;
// Register descriptor for A+D packing: each quadword carries a 64-bit register value in its low
// half and the GS register address in its high half, the layout storePair writes.
constexpr std::uint64_t kAplusD = ps2_regs::kGifRegAd;
// The GS keeps one copy of these registers for each of its two drawing contexts, so the same
// environment writer can serve both by taking a different address set. PRMODECONT, COLCLAMP and
// DTHE exist once and are therefore left out.
struct ContextAddresses {
    std::uint64_t frame, zbuf, xyoffset, scissor, test;
};
constexpr ContextAddresses kContext1{ps2_gs::kFrame1, ps2_gs::kZbuf1, ps2_gs::kXyoffset1, ps2_gs::kScissor1,
                                     ps2_gs::kTest1};
constexpr ContextAddresses kContext2{ps2_gs::kFrame2, ps2_gs::kZbuf2, ps2_gs::kXyoffset2, ps2_gs::kScissor2,
                                     ps2_gs::kTest2};

// Offsets inside the double-buffer records.
constexpr std::uint32_t kDBuffSize = 560;
// Both sizes start with two 40-byte display environments, which end at 80. The single-context
// record adds two halves of 240 bytes, 80 + 480 = 560. The dual-context one adds two halves of 368
// bytes (tag 16, two drawing environments of 128, clear packet 96), 80 + 736 = 816.
constexpr std::uint32_t kDBuffDcSize = 816;

struct GParam {
    std::uint8_t interlace = 0;
    std::uint8_t omode = 0;
    std::uint8_t ffmode = 0;
};
// Host copy of the graphics mode, replaced as a whole by sceGsResetGraph with mode 0. The guest
// block is written from it, so a guest change to that block does not come back here.
GParam g_gparam;

// Guards the callback address below, which is exchanged by sceGsSyncVCallback and cleared by
// resetSyncVCallback. An address of 0 means no callback is registered.
std::mutex g_gs_sync_v_callback_mutex;
std::uint32_t g_gs_sync_v_callback_func = 0;

bool crtcDiag()
{
    // The function-local static reads the switch at the first call and keeps the answer, so
    // changing the environment later has no effect. The two switches below work the same way.
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_CRTC_DIAG");
    return on;
}
bool crtcSyncRegs()
{
    static const bool on = jxo::env::onUnlessExactlyZero("JXO_GS_CRTC_SYNC_REGS");
    return on;
}
bool dispEnvFix()
{
    static const bool on = [] {
        const char* value = jxo::env::text("JXO_GS_DISPENV_FIX");
        // An unset variable counts as on; the null test has to come first so that the helper gets
        // a real string.
        return value == nullptr || jxo::env::isFirstNotZero(value);
    }();
    return on;
}

void setMinusOne(R5900Context* ctx) { setReturnSigned(ctx, -1); }

// Reads a guest stack word relative to sp (register 29). The result starts at 0, so with a null
// rdram the caller sees the same value as for a stored 0.
std::uint32_t stackWord(std::uint8_t* rdram, PS2Runtime* runtime, const R5900Context* ctx, std::uint32_t offset)
{
    std::uint32_t word = 0;
    if (rdram)
        tryReadWordFromGuest(rdram, runtime, static_cast<std::uint32_t>(ctx->gpr[29].low) + offset, word);
    return word;
}

std::uint64_t load64(const std::uint8_t* p)
{
    // memcpy keeps the access valid for guest pointers that are not aligned to eight bytes and
    // avoids aliasing trouble.
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
void store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
// Writes one A+D quadword, value first and register address second. deliverRegisterPairs expects
// the same order when the pairs are read back.
void storePair(std::uint8_t* p, std::uint64_t value, std::uint64_t address)
{
    store64(p, value);
    store64(p + 8, address);
}

std::uint32_t gparamWord()
{
    // One byte per setting, lowest first: interlace 1, omode 2 and ffmode 1 give 0x010201.
    return static_cast<std::uint32_t>(g_gparam.interlace) | static_cast<std::uint32_t>(g_gparam.omode) << 8
           | static_cast<std::uint32_t>(g_gparam.ffmode) << 16;
}

void writeGParam(std::uint8_t* rdram)
{
    // If the block cannot be reached, nothing is written and the caller is not told;
    // sceGsGetGParam therefore tests the range itself before calling.
    if (std::uint8_t* block = getMemRange(rdram, kGParamAddress, 4)) {
        const std::uint32_t word = gparamWord();
        std::memcpy(block, &word, 4);
    }
}

std::uint64_t smode2FromGParam()
{
    // SMODE2 has the interlace flag in bit 0 and the field/frame flag in bit 1, so interlace 1
    // with ffmode 1 gives 3.
    return static_cast<std::uint64_t>(g_gparam.interlace) | static_cast<std::uint64_t>(g_gparam.ffmode) << 1;
}

// Pages of a buffer of width x height (signed 16-bit each), doubled unless the GS parameter block
// reads 1 at its first half-word and 0 at offset 4.
std::uint32_t pageCountUnlocked(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t psm, std::uint32_t w,
                                std::uint32_t h)
{
    // Narrowing to signed 16 bits means that 0x8000 and above become negative; like zero, they
    // yield no columns or rows and hence 0 pages.
    const std::int32_t width = static_cast<std::int16_t>(w);
    const std::int32_t height = static_cast<std::int16_t>(h);
    // A page is 64 pixels wide, with 32 lines for 32-bit formats and 64 for 16-bit ones, which
    // have bit 1 of psm set. For 640 x 448, psm 0 gives 10 x 14 = 140 pages and psm 2 gives 10 x 7
    // = 70, before any doubling.
    const std::int32_t pageHeight = (psm & 2u) != 0 ? 64 : 32;
    const std::uint32_t columns = width > 0 ? static_cast<std::uint32_t>((width + 63) / 64) : 0u;
    const std::uint32_t rows = height > 0 ? static_cast<std::uint32_t>((height + pageHeight - 1) / pageHeight) : 0u;
    std::uint32_t pages = columns * rows;
    // Doubling is the default: without a runtime, without RDRAM or with an unreachable block, the
    // count still covers two buffers, for example 280 pages instead of 140.
    bool single = false;
    if (runtime && rdram) {
        if (const std::uint8_t* block = getMemRange(rdram, kGParamAddress, 6)) {
            std::uint16_t first = 0, third = 0;
            std::memcpy(&first, block, 2);
            std::memcpy(&third, block + 4, 2);
            single = first == 1 && third == 0;
        }
    }
    if (!single)
        pages *= 2;
    return pages;
}

// Arguments five and six: t0 and t1, or the stack words at sp + 16 and sp + 20 when both registers
// are 0 and a stack word is not.
std::pair<std::uint32_t, std::uint32_t> decodeGsTrailingArgs2(std::uint8_t* rdram, PS2Runtime* runtime,
                                                              const R5900Context* ctx)
{
    const std::uint32_t t0 = arg(ctx, 4), t1 = arg(ctx, 5);
    if (t0 == 0 && t1 == 0) {
        // The stack is consulted only when both registers are 0. One nonzero register is enough to
        // keep the register pair, and the two sources are not mixed.
        const std::uint32_t s16 = stackWord(rdram, runtime, ctx, 16), s20 = stackWord(rdram, runtime, ctx, 20);
        if (s16 != 0 || s20 != 0)
            return {s16, s20};
    }
    return {t0, t1};
}

std::uint64_t xyoffset(std::int32_t w, std::int32_t h)
{
    // Centres the picture on 2048 in the GS's primitive coordinate space. Offsets are 12.4 fixed
    // point, so half the width times 16 is W << 3: width 640 gives 0x8000 - 0x1400 = 0x6C00, which
    // is 1728 pixels. The Y field starts at bit 32 and is shifted by 36 to skip its four fraction
    // bits; height 448 gives 1824. Odd sizes are rounded to whole pixels.
    const std::uint64_t W = static_cast<std::uint32_t>(w), H = static_cast<std::uint32_t>(h);
    return ((0x8000u - ((W << 3) & 0xFFFF0u)) & 0xFFFF0u) | ((2048u - (H >> 1)) & 0xFFFFu) << 36;
}
std::uint64_t scissor(std::int32_t w, std::int32_t h)
{
    // Scissor bounds are inclusive, hence the minus 1: 640 x 448 stores 639 at bit 16 and 447 at
    // bit 48. The left and top bounds stay 0.
    return (static_cast<std::uint64_t>(w - 1) & 0x7FF) << 16 | (static_cast<std::uint64_t>(h - 1) & 0x7FF) << 48;
}
std::uint64_t testValue(std::uint32_t ztest)
{
    // Bit 16 enables the depth test and bits 17-18 hold the method. A ztest of 0 keeps the test
    // enabled but selects the method that always passes (0x30000), the same value as ztest 1;
    // ztest 2 gives 0x50000.
    return (ztest & 3u) != 0 ? static_cast<std::uint64_t>(ztest & 3u) << 17 | 1u << 16 : 0x30000u;
}
std::uint64_t zbufValue(std::uint32_t pages, std::uint32_t zpsm, std::uint32_t ztest)
{
    // The page count becomes the depth buffer's base page, in nine bits. Bit 32 masks depth writes
    // and is set when ztest is 0, so together with testValue such an environment neither rejects
    // pixels by depth nor changes the depth buffer.
    return (pages & 0x1FFu) | static_cast<std::uint64_t>(zpsm & 0xFu) << 24 | ((ztest & 3u) == 0 ? 1ull << 32 : 0);
}

// The eight A+D pairs of a drawing environment.
void writeDrawEnv(std::uint8_t* p, const ContextAddresses& c, std::uint64_t frame, std::uint64_t zbuf, std::int32_t w,
                  std::int32_t h, std::uint64_t dthe, std::uint64_t test)
{
    // The pairs take 128 bytes from p, which must be reachable in full. A GIFtag, where a record
    // has one, lies in the 16 bytes before p.
    storePair(p + 0, frame, c.frame);
    storePair(p + 16, zbuf, c.zbuf);
    storePair(p + 32, xyoffset(w, h), c.xyoffset);
    storePair(p + 48, scissor(w, h), c.scissor);
    // PRMODECONT 1 takes the primitive attributes from PRIM, and COLCLAMP 1 clamps colour results
    // instead of wrapping them.
    storePair(p + 64, 1, kPrmodecont);
    storePair(p + 80, 1, kColclamp);
    storePair(p + 96, dthe, kDthe);
    storePair(p + 112, test, c.test);
}

// Lays out the 40-byte display environment in the order that displayUpdate reads it; the two must
// change together.
void writeDispEnv(std::uint8_t* p, std::uint64_t pmode, std::uint64_t smode2, std::uint64_t dispfb,
                  std::uint64_t display, std::uint64_t bgcolor)
{
    store64(p, pmode);
    store64(p + 8, smode2);
    store64(p + 16, dispfb);
    store64(p + 24, display);
    store64(p + 32, bgcolor);
}

// PMODE, SMODE2, both DISPFB and DISPLAY, and BGCOLOR from a display-environment record.
void displayUpdate(PS2Runtime* runtime, const std::uint8_t* record)
{
    // When the core subsystems cannot be synchronised, the registers keep their previous values
    // and the caller gets no sign of it.
    if (!runtime->syncCoreSubsystems())
        return;
    std::uint64_t* regs = runtime->memory.gsPrivilegedRegisters();
    regs[PS2Memory::PMODE] = load64(record);
    regs[PS2Memory::SMODE2] = load64(record + 8);
    // Both read circuits receive the same buffer and the same display window, since the record
    // holds one value for each.
    regs[PS2Memory::DISPFB1] = regs[PS2Memory::DISPFB2] = load64(record + 16);
    regs[PS2Memory::DISPLAY1] = regs[PS2Memory::DISPLAY2] = load64(record + 24);
    regs[PS2Memory::BGCOLOR] = load64(record + 32);
}

} // namespace

namespace ps2_gs_sdk {

std::uint32_t pageCount(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t psm, std::uint32_t w, std::uint32_t h)
{
    return pageCountUnlocked(rdram, runtime, psm, w, h);
}

// Delivers `count` pairs, so the array holds 2 * count words, value before address. The built-in
// GS is written here only while no other backend is active; the submission to the active backend
// is attempted in both cases.
void deliverRegisterPairs(PS2Runtime* runtime, const std::uint64_t* pairs, std::uint32_t count)
{
    if (!runtime->syncCoreSubsystems())
        return;
    if (!runtime->activeGsBackend()) {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::lock_guard<std::recursive_mutex> lock(runtime->gs.mutex);
            // Just the low byte of the address word selects the register. The lock is taken anew
            // for each pair.
            runtime->gs.writeRegisterUnlocked(static_cast<std::uint8_t>(pairs[2 * i + 1] & 0xFF), pairs[2 * i]);
        }
    }
    runtime->submitActiveGsBackendRegisterPairs(pairs, count);
}

void resetSyncVCallback()
{
    std::lock_guard<std::mutex> lock(g_gs_sync_v_callback_mutex);
    g_gs_sync_v_callback_func = 0;
}

// Bytes that one row of w pixels takes in guest memory. psm 20 packs two pixels in a byte and
// rounds each row up, so 5 pixels take 3 bytes; formats not listed count four bytes a pixel.
std::uint32_t imageRowBytes(std::uint32_t psm, std::uint32_t w)
{
    switch (psm) {
    case 2:
    case 10: return 2 * w;
    case 19: return w;
    case 20: return (w + 1) / 2;
    default: return 4 * w;
    }
}

} // namespace ps2_gs_sdk

namespace {

// Copies the pairs out of guest memory into aligned host storage. It checks no range, so the
// caller must have validated 16 * count bytes.
std::vector<std::uint64_t> readPairs(const std::uint8_t* p, std::uint32_t count)
{
    std::vector<std::uint64_t> pairs(2 * count);
    std::memcpy(pairs.data(), p, 16 * count);
    return pairs;
}

// `env` has to point at the first of eight pairs, past any GIFtag. The registers are delivered
// directly, with no DMA involved.
void deliverEnv(PS2Runtime* runtime, const std::uint8_t* env)
{
    const std::vector<std::uint64_t> pairs = readPairs(env, 8);
    ps2_gs_sdk::deliverRegisterPairs(runtime, pairs.data(), 8);
}

// Starts the GIF channel on `qwc` quadwords at a guest block and runs the transfer at once.
void sendGifDma(PS2Runtime* runtime, std::uint32_t block, std::uint32_t qwc)
{
    // Address and count must be in place before CHCR is written, because its start bit launches
    // the channel with whatever they hold. The transfer is processed before returning, which lets
    // callers free the block right afterwards.
    runtime->memory.writeIORegister(kGifMadr, block);
    runtime->memory.writeIORegister(kGifQwc, qwc & ps2_regs::kDmaQwcMask);
    runtime->memory.writeIORegister(kGifChcr, ps2_regs::kChcrStr | ps2_regs::kChcrDirFromMemory);
    runtime->memory.processPendingTransfers();
}

// Shared by both contexts; the address set `c` is the only difference. The fifth and sixth
// arguments are the depth test and the depth format, in that order.
void setDefDrawEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const ContextAddresses& c)
{
    const auto [ztest, zpsm] = decodeGsTrailingArgs2(rdram, runtime, ctx);
    const std::uint32_t psm = arg(ctx, 1);
    const std::int32_t w0 = static_cast<std::int16_t>(arg(ctx, 2));
    const std::int32_t h0 = static_cast<std::int16_t>(arg(ctx, 3));
    // Zero and negative sizes fall back to 640 x 448 for the frame width, offset and scissor.
    const std::int32_t W = w0 <= 0 ? 640 : w0;
    const std::int32_t H = h0 <= 0 ? 448 : h0;
    if (std::uint8_t* record = getMemRange(rdram, arg(ctx, 0), 128)) {
        const std::uint32_t pages = pageCountUnlocked(rdram, runtime, psm, arg(ctx, 2), arg(ctx, 3));
        // The frame width is in units of 64 pixels, rounded up: 640 gives 10 and 641 gives 11. The
        // base page bits stay 0, so drawing goes to the start of GS memory.
        const std::uint64_t frame =
            static_cast<std::uint64_t>((W + 63) >> 6 & 0x3F) << 16 | static_cast<std::uint64_t>(psm & 0xFu) << 24;
        // Bit 1 of psm doubles as the dither switch, so the 16-bit formats 2 and 10 turn dithering
        // on while 32-bit ones leave it off.
        writeDrawEnv(record, c, frame, zbufValue(pages, zpsm, ztest), W, H, (psm >> 1) & 1u, testValue(ztest));
    }
    // The result is the number of A+D pairs in the environment, and it is returned whether or not
    // the record could be reached.
    setReturnSigned(ctx, 8);
}

// Sizes shared by the two double-buffer set-ups: W and H after defaults, fbw the width in units of
// 64 pixels, and pages the result of pageCountUnlocked for the guest's own arguments.
struct DBuffGeometry {
    std::int32_t W, H;
    std::uint64_t fbw;
    std::uint32_t pages;
};

DBuffGeometry dbuffGeometry(std::uint8_t* rdram, PS2Runtime* runtime, const R5900Context* ctx)
{
    DBuffGeometry g;
    const std::uint32_t w = arg(ctx, 2), h = arg(ctx, 3);
    g.W = w == 0 ? 640 : static_cast<std::int32_t>(w);
    g.H = h == 0 ? 448 : static_cast<std::int32_t>(h);
    // Widths are rounded up to 64-pixel units and kept at 1 or more before masking, so a 16-pixel
    // buffer still gets a width of 1.
    g.fbw = static_cast<std::uint64_t>(std::max(1, (g.W + 63) >> 6) & 0x3F);
    g.pages = pageCountUnlocked(rdram, runtime, arg(ctx, 1), w, h);
    return g;
}

std::uint64_t dbuffDisplay(const DBuffGeometry& g)
{
    // Uses the DISPLAY layout of sceGsSetDefDispEnv: position in the low bits, width minus 1 at
    // bit 32 and height minus 1 at bit 44. No magnification bits are set. For 640 x 448 the sizes
    // stored are 639 and 447.
    return 0x2027Cu | (static_cast<std::uint64_t>(g.W - 1) & 0xFFF) << 32
           | (static_cast<std::uint64_t>(g.H - 1) & 0x7FF) << 44;
}

// Builds a 96-byte clear packet of six pairs: let every pixel pass the depth test, draw one black
// sprite over the whole buffer, then put the caller's TEST value back. Without the last pair the
// following drawing would run with the clear's depth test.
void writeClear(std::uint8_t* p, const DBuffGeometry& g, std::uint64_t prim, std::uint64_t testAddress,
                std::uint64_t testv)
{
    // The corners use the same centring on 2048 as xyoffset, so the sprite lands exactly on the
    // buffer: 640 x 448 runs from (1728, 1824) to (2368, 2272).
    const std::uint32_t x0 = (2048u - (static_cast<std::uint32_t>(g.W) >> 1)) & 0xFFFu;
    const std::uint32_t y0 = 2048u - (static_cast<std::uint32_t>(g.H) >> 1);
    const std::uint32_t x1 = (x0 + static_cast<std::uint32_t>(g.W)) & 0xFFFu;
    const std::uint32_t y1 = y0 + static_cast<std::uint32_t>(g.H);
    storePair(p + 0, 0x30000, testAddress);
    storePair(p + 16, prim, kPrim);
    storePair(p + 32, 0, kRgbaq);
    // XYZ2 takes X at bit 0 and Y at bit 16, each with four fraction bits, hence the shifts of 4
    // and 20. The upper half stays 0, so the sprite is drawn at depth 0.
    storePair(p + 48, static_cast<std::uint32_t>(x0 << 4 | y0 << 20), kXyz2);
    storePair(p + 64, static_cast<std::uint32_t>(x1 << 4 | y1 << 20), kXyz2);
    storePair(p + 80, testv, testAddress);
}

// Applies half `i` of a double-buffer record and returns the index to pass next time: 1 after 0, 0
// after 1. A record that cannot be reached, or a missing runtime, gives -1. Just the low bit of
// the guest's index counts, so a running frame counter works too.
int swapBuffer(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool dualContext)
{
    const std::uint32_t size = dualContext ? kDBuffDcSize : kDBuffSize;
    const std::uint8_t* guest = getMemRange(rdram, arg(ctx, 0), size);
    if (!guest || !runtime)
        return -1;
    // Everything below is taken from this one snapshot, so the display and drawing parts belong to
    // the same state of the guest's record.
    const std::vector<std::uint8_t> record(guest, guest + size);
    const std::uint32_t i = arg(ctx, 1) & 1u;
    displayUpdate(runtime, record.data() + 40 * i);
    if (!dualContext) {
        // The offsets skip the 16-byte GIFtags at 80 and 320 and land on the first pair of the
        // chosen drawing environment.
        deliverEnv(runtime, record.data() + (i == 0 ? 96 : 336));
        return static_cast<int>(1 - i);
    }
    // In the dual-context record the tags are at 80 and 448. Context 1 follows its tag directly,
    // context 2 comes 128 bytes later, and the clear packet another 128 bytes on, at 352 or 720.
    // The environments go first because the clear depends on the frame set by them.
    deliverEnv(runtime, record.data() + (i == 0 ? 96 : 464));
    deliverEnv(runtime, record.data() + (i == 0 ? 224 : 592));
    const std::vector<std::uint64_t> clear = readPairs(record.data() + (i == 0 ? 352 : 720), 6);
    // Odd indices are register addresses. RGBAQ followed by two XYZ2 writes shows that a clear
    // packet is present; when the record was set up without one, these words are zero and the step
    // is skipped.
    if (clear[5] == kRgbaq && clear[7] == kXyz2 && clear[9] == kXyz2) {
        if (runtime->syncCoreSubsystems() && !runtime->activeGsBackend()) {
            std::lock_guard<std::recursive_mutex> lock(runtime->gs.mutex);
            // Bit 9 of the PRIM value selects the drawing context, and the low 32 bits of the
            // RGBAQ value are the fill colour. This direct fill is for the built-in GS alone; the
            // pairs are still delivered afterwards.
            const GSContext& context = runtime->gs.ctx[(clear[2] & 0x200u) != 0 ? 1 : 0];
            clearFramebufferRect(runtime->gs, context, static_cast<std::uint32_t>(clear[4]));
        }
        ps2_gs_sdk::deliverRegisterPairs(runtime, clear.data(), 6);
    }
    return static_cast<int>(1 - i);
}

// Field values of the guest's 12-byte image record: five half-words, then two bytes.
// readImageRecord copies each from its fixed offset, so the padding of this host struct does not
// matter.
struct LoadImageRecord {
    std::uint16_t x, y, w, h, bp;
    std::uint8_t bw, psm;
};

LoadImageRecord readImageRecord(const std::uint8_t* p)
{
    LoadImageRecord r;
    std::memcpy(&r.x, p, 2);
    std::memcpy(&r.y, p + 2, 2);
    std::memcpy(&r.w, p + 4, 2);
    std::memcpy(&r.h, p + 6, 2);
    std::memcpy(&r.bp, p + 8, 2);
    r.bw = p[10];
    r.psm = p[11];
    return r;
}

// Buffer width in units of 64 pixels. A stored width of 0 is replaced by one derived from the
// image: 64 pixels or fewer give 1, 65 give 2.
std::uint64_t bufferWidth(const LoadImageRecord& r)
{
    if (r.bw != 0)
        return r.bw;
    return r.w <= 64 ? 1u : static_cast<std::uint64_t>((r.w + 63) >> 6);
}

} // namespace

namespace ps2_stubs {

void sceGsResetGraph(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t mode = arg(ctx, 0), interlace = arg(ctx, 1), omode = arg(ctx, 2), ffmode = arg(ctx, 3);
    if (crtcDiag())
        std::fprintf(stderr, "[crtc] sceGsResetGraph mode=%u interlace=%u omode=%u ffmode=%u\n", mode, interlace, omode,
                     ffmode);
    // Mode 0 alone resets the settings, programs the sync registers and sends the reset packet.
    // Other modes go straight to the timing update at the end.
    if (mode == 0) {
        if (!runtime || !runtime->syncCoreSubsystems()) {
            setMinusOne(ctx);
            return;
        }
        // Interlace and ffmode are cut to one bit, which smode2FromGParam relies on to keep its
        // two fields apart. The guest block is refreshed right after, so both copies agree.
        g_gparam = GParam{static_cast<std::uint8_t>(interlace & 1u), static_cast<std::uint8_t>(omode & 0xFFu),
                          static_cast<std::uint8_t>(ffmode & 1u)};
        writeGParam(rdram);
        std::uint64_t* regs = runtime->memory.gsPrivilegedRegisters();
        if (crtcSyncRegs()) {
            if ((omode & 0xFFu) == 2) {
                jxo::guest_time::quiet_generation.fetch_add(1);
                regs[PS2Memory::SMODE1] = 0x740814504ull;
                regs[PS2Memory::SRFSH] = 8;
                regs[PS2Memory::SYNCH1] = 0x7F5B61F06F040ull;
                regs[PS2Memory::SYNCH2] = 0x33A4D8ull;
                regs[PS2Memory::SYNCV] = 0xC7800601A01801ull;
                if (crtcDiag())
                    std::fprintf(stderr, "[crtc] NTSC sync registers programmed (smode1=%016llx syncv=%016llx)\n",
                                 static_cast<unsigned long long>(regs[PS2Memory::SMODE1]),
                                 static_cast<unsigned long long>(regs[PS2Memory::SYNCV]));
            } else if (crtcDiag()) {
                std::fprintf(stderr,
                             "[crtc] omode=%u has no verified sync-register table; CRTC timing left unprogrammed\n",
                             omode & 0xFFu);
            }
        }
        // 128 bytes hold one GIFtag and seven A+D pairs, which is the 8 quadwords sent below. If
        // the allocation fails, the packet is skipped and the call still goes on to return 0.
        if (const std::uint32_t block = runtime->guestMalloc(128, 16)) {
            if (std::uint8_t* p = getMemRange(rdram, block, 128)) {
                store64(p, 0x1000000000008007ull);
                store64(p + 8, kAplusD);
                // The SDK's reset packet: its own addresses for PMODE and SMODE2 (which the built-in GS
                // takes as SCISSOR_2 and ALPHA_1), then the built-in GS's display registers.
                const std::uint64_t dispfb = ps2_regs::dispfb(0, 640 / 64, 0, 0, 0);
                const std::uint64_t display = ps2_regs::display(0, 0, 0, 0, 640 - 1, 448 - 1);
                const std::uint64_t pairs[7][2] = {
                    {0x8005, ps2_gs::kScissor2},       {(interlace & 1u) | (ffmode & 1u) << 1, ps2_gs::kAlpha1},
                    {dispfb, ps2_gs::kDisplayDispfb1}, {display, ps2_gs::kDisplayDisplay1},
                    {dispfb, ps2_gs::kDisplayDispfb2}, {display, ps2_gs::kDisplayDisplay2},
                    {0, ps2_gs::kDisplayBgcolor}};
                for (int k = 0; k < 7; ++k)
                    storePair(p + 16 + 16 * k, pairs[k][0], pairs[k][1]);
                sendGifDma(runtime, block, 8);
            }
            runtime->guestFree(block);
        }
    }
    setReturnSigned(ctx, 0);
    // Reached in every mode. With mode 0 a null runtime has already returned -1 above; here a null
    // runtime or an unbound temporal owner throws.
    if (!runtime || !runtime->temporalOwner)
        throw std::logic_error("Gate3 temporal profile unbound");
    // The timing is taken from the registers as they stand now, so this must follow the
    // sync-register writes above. In other modes, or with that switch off, it uses whatever values
    // were there before.
    const std::uint64_t* regs = runtime->memory.gsPrivilegedRegisters();
    runtime->temporalOwner->Program(regs[PS2Memory::SMODE1], regs[PS2Memory::SMODE2], regs[PS2Memory::SYNCV], false);
    runtime->gate3PublishCsrV1();
}

void sceGsResetPath(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnSigned(ctx, 0); }

void sceGsSetDefClear(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnSigned(ctx, 0); }

void sceGsGetGParam(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // An unreachable block gives the guest a null pointer. Otherwise the block is rewritten from
    // the host copy first, which discards anything the guest stored in those four bytes.
    if (!runtime || !getMemRange(rdram, kGParamAddress, 4)) {
        setReturnSigned(ctx, 0);
        return;
    }
    writeGParam(rdram);
    setReturn32(ctx, kGParamAddress);
}

void sceGsSetDefDispEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t psm = arg(ctx, 1), w = arg(ctx, 2), h = arg(ctx, 3);
    const auto [dx, dy] = decodeGsTrailingArgs2(rdram, runtime, ctx);
    if (crtcDiag())
        std::fprintf(
            stderr,
            "[crtc] sceGsSetDefDispEnv psm=%u w=%u h=%u dx=%u dy=%u (g_gparam interlace=%u omode=%u ffmode=%u)\n", psm,
            w, h, dx, dy, g_gparam.interlace, g_gparam.omode, g_gparam.ffmode);
    // Zero sizes mean 640 x 448. The values are widened to 64 bits because the fields built from
    // them are shifted beyond bit 31.
    const std::uint64_t W = w == 0 ? 640 : w;
    const std::uint64_t H = h == 0 ? 448 : h;
    const std::uint64_t dispfb = (((W + 63) >> 6) & 0x3F) << 9 | static_cast<std::uint64_t>(psm & 0x1Fu) << 15;
    std::uint8_t* record = getMemRange(rdram, arg(ctx, 0), 40);
    if (record && dispEnvFix()) {
        // Horizontal magnification stretches the picture over up to 2560 video clocks: width 640
        // gives 2560 / 640 - 1 = 3, width 512 gives 4, and both end with a display width of 2559.
        // Widths above 2560 get no magnification, which also keeps the quotient from falling below
        // 1.
        const std::uint64_t magh = W <= 2560 ? 2560 / W - 1 : 0;
        // The display height is doubled when interlace and ffmode are both 1: 448 lines are stored
        // as 895 rather than 447.
        const unsigned s = g_gparam.interlace == 1 && g_gparam.ffmode == 1 ? 1 : 0;
        const std::uint64_t display = (dx & 0xFFFu) | static_cast<std::uint64_t>(dy & 0x7FFu) << 12 | (magh & 0xF) << 23
                                      | ((W * (magh + 1) - 1) & 0xFFF) << 32 | (((H << s) - 1) & 0x7FF) << 44;
        // PMODE is carried over from the current register, so putting this environment later keeps
        // the circuits enabled now. The background colour at offset 32 is left as the guest had
        // it.
        store64(record, runtime ? runtime->memory.gsPrivilegedRegisters()[PS2Memory::PMODE] : 0);
        store64(record + 8, smode2FromGParam());
        store64(record + 16, dispfb);
        store64(record + 24, display);
    } else if (record) {
        const std::uint64_t display = (dx & 0xFFFu) | static_cast<std::uint64_t>(dy & 0x7FFu) << 12
                                      | ((W - 1) & 0xFFF) << 32 | ((H - 1) & 0x7FF) << 44;
        // With the switch off, just these two words are written, without magnification or height
        // doubling; PMODE, SMODE2 and the background colour in the record stay untouched.
        store64(record + 16, dispfb);
        store64(record + 24, display);
    }
    setReturnSigned(ctx, 0);
}

void sceGsPutDispEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint8_t* record = getMemRange(rdram, arg(ctx, 0), 40);
    if (!record || !runtime) {
        setMinusOne(ctx);
        return;
    }
    static std::mutex diagMutex;
    // The last printed values start as all ones, a pattern unlikely in real registers, so the
    // first environment is printed. After that a line appears only on a change, which keeps a call
    // made every frame from flooding the log. diagMutex guards both arrays.
    static std::uint64_t lastEnv[3] = {~0ull, ~0ull, ~0ull};
    static std::uint64_t lastAfter[3] = {~0ull, ~0ull, ~0ull};
    const bool diag = crtcDiag();
    if (diag) {
        std::lock_guard<std::mutex> lock(diagMutex);
        const std::uint64_t env[3] = {load64(record), load64(record + 8), load64(record + 24)};
        if (!std::equal(env, env + 3, lastEnv)) {
            std::fprintf(stderr, "[crtc] sceGsPutDispEnv env pmode=%016llx smode2=%016llx display=%016llx\n",
                         static_cast<unsigned long long>(env[0]), static_cast<unsigned long long>(env[1]),
                         static_cast<unsigned long long>(env[2]));
            std::copy(env, env + 3, lastEnv);
        }
    }
    displayUpdate(runtime, record);
    if (diag) {
        std::lock_guard<std::mutex> lock(diagMutex);
        const std::uint64_t* regs = runtime->memory.gsPrivilegedRegisters();
        // Read back after the update, so the log shows what the registers really hold; this can
        // differ from the record when displayUpdate returned early.
        const std::uint64_t after[3] = {regs[PS2Memory::PMODE], regs[PS2Memory::SMODE2], regs[PS2Memory::DISPLAY2]};
        if (!std::equal(after, after + 3, lastAfter)) {
            std::fprintf(stderr, "[crtc]   -> after apply CHANGED: PMODE=%016llx SMODE2=%016llx DISPLAY2=%016llx\n",
                         static_cast<unsigned long long>(after[0]), static_cast<unsigned long long>(after[1]),
                         static_cast<unsigned long long>(after[2]));
            std::copy(after, after + 3, lastAfter);
        }
    }
    setReturnSigned(ctx, 0);
}

void sceGsSetDefDrawEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    setDefDrawEnv(rdram, ctx, runtime, kContext1);
}

void sceGsSetDefDrawEnv2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    setDefDrawEnv(rdram, ctx, runtime, kContext2);
}

void sceGsPutDrawEnv(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // The record starts directly with its first pair, as setDefDrawEnv writes it, with no GIFtag
    // in front.
    const std::uint8_t* record = getMemRange(rdram, arg(ctx, 0), 128);
    if (!record || !runtime) {
        setMinusOne(ctx);
        return;
    }
    deliverEnv(runtime, record);
    setReturnSigned(ctx, 0);
}

void sceGszbufaddr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    setReturn32(ctx, pageCountUnlocked(rdram, runtime, arg(ctx, 0), arg(ctx, 2), arg(ctx, 3)));
}

void sceGsSetDefDBuff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    std::uint8_t* record = getMemRange(rdram, arg(ctx, 0), kDBuffSize);
    if (!record) {
        setMinusOne(ctx);
        return;
    }
    const std::uint32_t psm = arg(ctx, 1);
    const std::uint32_t ztest = stackWord(rdram, runtime, ctx, 16), zpsm = stackWord(rdram, runtime, ctx, 20);
    const DBuffGeometry g = dbuffGeometry(rdram, runtime, ctx);
    const std::uint64_t dispfb = g.fbw << 9 | static_cast<std::uint64_t>(psm & 0x1Fu) << 15;
    const std::uint64_t frame = g.fbw << 16 | static_cast<std::uint64_t>(psm & 0x3Fu) << 24;
    // Clearing first gives defined zeros to the bytes that the loop does not fill.
    std::memset(record, 0, kDBuffSize);
    for (std::uint32_t b = 0; b < 2; ++b) {
        writeDispEnv(record + 40 * b, 0x8007, smode2FromGParam(), dispfb, dbuffDisplay(g), 0);
        const std::uint32_t tag = b == 0 ? 80 : 320;
        // The tag announces 14 A+D quadwords, and with the tag itself that makes 240 bytes, the
        // distance from 80 to 320. The drawing environment fills the first eight. sceGsSwapDBuff
        // bypasses the tag and reads the pairs from offset 96 or 336.
        store64(record + tag, 0x100000000000800Eull);
        store64(record + tag + 8, 0x0E0E0E0E0E0E0E0Eull);
        writeDrawEnv(record + tag + 16, kContext1, frame, zbufValue(g.pages, zpsm, ztest), g.W, g.H, 0,
                     testValue(ztest));
    }
    setReturnSigned(ctx, 0);
}

void sceGsSetDefDBuffDc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    std::uint8_t* record = getMemRange(rdram, arg(ctx, 0), kDBuffDcSize);
    if (!record) {
        setMinusOne(ctx);
        return;
    }
    const std::uint32_t psm = arg(ctx, 1);
    std::uint32_t ztest = arg(ctx, 4), zpsm = arg(ctx, 5), clear = arg(ctx, 6);
    // Same rule as decodeGsTrailingArgs2, extended to three arguments: the stack words at sp + 16,
    // 20 and 24 replace the registers only as a group, and only when all three registers are 0.
    if (ztest == 0 && zpsm == 0 && clear == 0) {
        const std::uint32_t s16 = stackWord(rdram, runtime, ctx, 16), s20 = stackWord(rdram, runtime, ctx, 20),
                            s24 = stackWord(rdram, runtime, ctx, 24);
        if (s16 != 0 || s20 != 0 || s24 != 0) {
            ztest = s16;
            zpsm = s20;
            clear = s24;
        }
    }
    const DBuffGeometry g = dbuffGeometry(rdram, runtime, ctx);
    const std::uint64_t testv = testValue(ztest);
    const std::uint64_t zbuf = zbufValue(g.pages, zpsm, ztest);
    const std::uint64_t dispfb = g.fbw << 9 | static_cast<std::uint64_t>(psm & 0x1Fu) << 15;
    const std::uint64_t frame = g.fbw << 16 | static_cast<std::uint64_t>(psm & 0x3Fu) << 24;
    const std::uint64_t page = g.pages & 0x1FFu;
    std::memset(record, 0, kDBuffDcSize);
    // The two halves are crossed: half 0 displays the buffer at `page` while its environments draw
    // at page 0, and half 1 displays page 0 while drawing at `page`. The base page is the lowest
    // field of both DISPFB and FRAME, so it can simply be merged in.
    writeDispEnv(record, 0x8007, smode2FromGParam(), dispfb | page, dbuffDisplay(g), 0);
    writeDispEnv(record + 40, 0x8007, smode2FromGParam(), dispfb, dbuffDisplay(g), 0);
    for (std::uint32_t b = 0; b < 2; ++b) {
        std::uint8_t* tag = record + (b == 0 ? 80 : 448);
        // The tag's count must match what follows: 0x16 is 22 pairs, two environments of eight and
        // a clear of six; 0x10 is 16 pairs without the clear.
        store64(tag, clear != 0 ? 0x1000000000008016ull : 0x1000000000008010ull);
        store64(tag + 8, kAplusD);
        const std::uint64_t bufferFrame = b == 0 ? frame : frame | page;
        writeDrawEnv(tag + 16, kContext1, bufferFrame, zbuf, g.W, g.H, 0, testv);
        writeDrawEnv(tag + 144, kContext2, bufferFrame, zbuf, g.W, g.H, 0, testv);
        // `clear` acts as a flag. Half 0 clears through context 1, half 1 through context 2, which
        // PRIM bit 9 (0x200) selects; the TEST address has to name the same context. Without a
        // clear, the zeros left here tell swapBuffer to skip it.
        if (clear != 0)
            writeClear(tag + 272, g, b == 0 ? 6 : 0x206, b == 0 ? kContext1.test : kContext2.test, testv);
    }
    setReturnSigned(ctx, 0);
}

void sceGsSwapDBuff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    setReturnSigned(ctx, swapBuffer(rdram, ctx, runtime, false));
}

void sceGsSwapDBuffDc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    setReturnSigned(ctx, swapBuffer(rdram, ctx, runtime, true));
}

// The VSync wait: VIF1 data held for the frame's end goes out first.
void sceGsSyncV(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    runtime->memory.flushHeldVif1AtGuestFrameEnd();
    ps2_syscalls::gate3SyncV(rdram, ctx, runtime);
}

void sceGsSyncVCallback(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    std::uint32_t previous = 0;
    {
        // Reading the old address and storing the new one under a single lock makes the exchange
        // atomic, so two callers cannot both get the same previous callback.
        std::lock_guard<std::mutex> lock(g_gs_sync_v_callback_mutex);
        previous = g_gs_sync_v_callback_func;
        g_gs_sync_v_callback_func = arg(ctx, 0);
    }
    setReturn32(ctx, previous);
}

void sceGsSetDefLoadImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t t2 = arg(ctx, 6), t3 = arg(ctx, 7);
    const std::uint32_t s16 = stackWord(rdram, runtime, ctx, 16), s20 = stackWord(rdram, runtime, ctx, 20),
                        s24 = stackWord(rdram, runtime, ctx, 24), s28 = stackWord(rdram, runtime, ctx, 28);
    std::uint32_t bp = arg(ctx, 1), bw = arg(ctx, 2), psm = arg(ctx, 3), x, y, w, h;
    // The arguments arrive in one of three ways. A nonzero t2 or t3 means all eight came in
    // registers; otherwise nonzero words at sp + 24 or sp + 28 mean that x, y, w and h are on the
    // stack.
    if (t2 != 0 || t3 != 0) {
        x = arg(ctx, 4), y = arg(ctx, 5), w = t2, h = t3;
    } else if (s24 != 0 || s28 != 0) {
        x = s16, y = s20, w = s24, h = s28;
    } else {
        // The short form has x, y and w directly after the record pointer. Height and base are
        // taken from the stack when nonzero and from t0 and t1 otherwise. A width of 0 makes
        // bufferWidth derive it from w, and psm 0 selects the 32-bit format.
        x = arg(ctx, 1), y = arg(ctx, 2), w = arg(ctx, 3);
        h = s16 != 0 ? s16 : arg(ctx, 4);
        bp = s20 != 0 ? s20 : arg(ctx, 5);
        bw = 0;
        psm = 0;
    }
    if (std::uint8_t* record = getMemRange(rdram, arg(ctx, 0), 12)) {
        const std::uint16_t fields[5] = {static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                                         static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                                         static_cast<std::uint16_t>(bp)};
        // The byte layout has to match readImageRecord. Coordinates and sizes keep their low 16
        // bits, bw and psm their low 8.
        std::memcpy(record, fields, 10);
        record[10] = static_cast<std::uint8_t>(bw);
        record[11] = static_cast<std::uint8_t>(psm);
    }
    setReturnSigned(ctx, 0);
}

void sceGsSetDefStoreImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // The record does not hold a direction; that is set through TRXDIR when the transfer is
    // executed, so both kinds share one set-up.
    sceGsSetDefLoadImage(rdram, ctx, runtime);
}

// A load of more than 0x7FFF pixel quadwords goes out as several IMAGE tags, each in a DMA send of
// its own (at most 0x8005 quadwords), inside one guest-heap block.
void sceGsExecLoadImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint8_t* guestRecord = getMemRange(rdram, arg(ctx, 0), 12);
    if (!runtime || !guestRecord || !runtime->syncCoreSubsystems()) {
        setMinusOne(ctx);
        return;
    }
    const LoadImageRecord r = readImageRecord(guestRecord);
    // The product is formed in 64 bits, because the largest half-word sizes at four bytes a pixel
    // would exceed 32 bits. An empty image has no source and returns -1 just as an unreachable one
    // does.
    const std::uint64_t bytes = static_cast<std::uint64_t>(ps2_gs_sdk::imageRowBytes(r.psm, r.w)) * r.h;
    const std::uint8_t* source = bytes != 0 ? getMemRange(rdram, arg(ctx, 1), bytes) : nullptr;
    if (!source) {
        setMinusOne(ctx);
        return;
    }
    // The loop count of a GIFtag has 15 bits, so this is the most that one IMAGE tag can announce.
    constexpr std::uint64_t kMaxImageQwc = 0x7FFF;
    const std::uint64_t n = (bytes + 15) >> 4;
    const std::uint64_t tags = (n + kMaxImageQwc - 1) / kMaxImageQwc;
    // Five quadwords hold the A+D tag and its four registers; then come one tag per piece and the
    // data. A 640 x 448 image at psm 0 has 71680 data quadwords, needs 3 tags and takes 71688 in
    // all.
    const std::uint64_t blockQwc = 5 + tags + n;
    const std::uint32_t block = runtime->guestMalloc(static_cast<std::uint32_t>(blockQwc * 16), 16);
    std::uint8_t* p = block != 0 ? getMemRange(rdram, block, blockQwc * 16) : nullptr;
    if (!p) {
        if (block != 0)
            runtime->guestFree(block);
        setMinusOne(ctx);
        return;
    }
    const std::uint64_t psm = r.psm & 0x3Fu;
    store64(p, 0x1000000000008004ull);
    store64(p + 8, kAplusD);
    // The destination fields are in the upper half of BITBLTBUF. Its base starts at bit 32, and
    // the shift of 35 multiplies bp by 8, the step between the record's unit and the register's.
    storePair(p + 16,
              (static_cast<std::uint64_t>(r.bp) & 0x7FF) << 35 | psm << 24 | 1u << 16 | (bufferWidth(r) & 0x3F) << 48
                  | psm << 56,
              ps2_gs::kBitbltbuf);
    storePair(p + 32, (static_cast<std::uint64_t>(r.x) & 0x7FF) << 32 | (static_cast<std::uint64_t>(r.y) & 0x7FF) << 48,
              ps2_gs::kTrxpos);
    storePair(p + 48, r.w | static_cast<std::uint64_t>(r.h) << 32, ps2_gs::kTrxreg);
    storePair(p + 64, ps2_gs::trxdir::kHostToLocal, ps2_gs::kTrxdir);
    std::uint64_t at = 80, done = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sends; // (block offset, quadwords)
    std::uint64_t sendStart = 0;
    for (std::uint64_t t = 0; t < tags; ++t) {
        const std::uint64_t qwc = std::min(kMaxImageQwc, n - done);
        store64(p + at, qwc | 0x0800000000008000ull);
        store64(p + at + 8, 0);
        // The last piece can end inside a quadword. With 100 bytes there are 7 quadwords: 100
        // bytes are copied and the remaining 12 are zeroed, so nothing past the guest's image is
        // read and no stale heap bytes are sent.
        const std::uint64_t copy = std::min<std::uint64_t>(bytes - done * 16, qwc * 16);
        std::memcpy(p + at + 16, source + done * 16, static_cast<std::size_t>(copy));
        std::memset(p + at + 16 + copy, 0, static_cast<std::size_t>(qwc * 16 - copy));
        at += 16 + qwc * 16;
        done += qwc;
        // sendStart is still 0 for the first piece, so that send also carries the register set-up,
        // 5 + 1 + 32767 quadwords at most. Later sends begin at their own IMAGE tag.
        sends.emplace_back(sendStart, at / 16 - sendStart / 16);
        sendStart = at;
    }
    // The order matters: the first send sets up the transfer that the later ones feed. Each send
    // has been processed when sendGifDma returns, so the block can be freed after the loop.
    for (const auto& [offset, qwc] : sends)
        sendGifDma(runtime, block + static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(qwc));
    runtime->guestFree(block);
    setReturnSigned(ctx, 0);
}

void sceGsExecStoreImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint8_t* guestRecord = getMemRange(rdram, arg(ctx, 0), 12);
    if (!runtime || !guestRecord || !runtime->syncCoreSubsystems()) {
        setMinusOne(ctx);
        return;
    }
    const LoadImageRecord r = readImageRecord(guestRecord);
    const std::uint64_t bytes = static_cast<std::uint64_t>(ps2_gs_sdk::imageRowBytes(r.psm, r.w)) * r.h;
    std::uint8_t* destination = bytes != 0 ? getMemRange(rdram, arg(ctx, 1), bytes) : nullptr;
    if (!destination) {
        setMinusOne(ctx);
        return;
    }
    // 80 bytes are one GIFtag and four register pairs. The pixels do not pass through this block
    // but go straight to the guest's destination.
    const std::uint32_t block = runtime->guestMalloc(80, 16);
    std::uint8_t* p = block != 0 ? getMemRange(rdram, block, 80) : nullptr;
    if (!p) {
        if (block != 0)
            runtime->guestFree(block);
        setMinusOne(ctx);
        return;
    }
    // For a local-to-host transfer the source fields in the lower half matter: base at bit 0 (bp
    // times 8), width at bit 16 and format at bit 24. The corner in TRXPOS likewise moves to the
    // lower half, where the load uses the upper one.
    const std::uint64_t bitbltbuf = (static_cast<std::uint64_t>(r.bp) & 0x7FF) << 3 | (bufferWidth(r) & 0x3F) << 16
                                    | static_cast<std::uint64_t>(r.psm & 0x3Fu) << 24 | 1ull << 48;
    const std::uint64_t trxpos =
        (static_cast<std::uint64_t>(r.x) & 0x7FF) | (static_cast<std::uint64_t>(r.y) & 0x7FF) << 16;
    const std::uint64_t trxreg = r.w | static_cast<std::uint64_t>(r.h) << 32;
    store64(p, 0x1000000000008004ull);
    store64(p + 8, kAplusD);
    storePair(p + 16, bitbltbuf, ps2_gs::kBitbltbuf);
    storePair(p + 32, trxpos, ps2_gs::kTrxpos);
    storePair(p + 48, trxreg, ps2_gs::kTrxreg);
    storePair(p + 64, ps2_gs::trxdir::kLocalToHost, ps2_gs::kTrxdir);
    sendGifDma(runtime, block, 5);
    // The register packet has to go out first, since its TRXDIR write starts the read. The active
    // backend is asked for the pixels; if it reports failure, the bytes come from the built-in GS
    // under its lock.
    if (!runtime->readActiveGsBackendLocalMemory(destination, static_cast<std::uint32_t>(bytes), bitbltbuf, trxpos,
                                                 trxreg)) {
        std::lock_guard<std::recursive_mutex> lock(runtime->gs.mutex);
        runtime->gs.consumeLocalToHostBytes(destination, static_cast<std::uint32_t>(bytes));
    }
    runtime->guestFree(block);
    setReturnSigned(ctx, 0);
}

void sceGsSyncPath(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    if (!runtime) {
        setMinusOne(ctx);
        return;
    }
    PS2Memory& memory = runtime->memory;
    // A nonzero argument asks for a snapshot without waiting. The bits add up: 1 for the VIF1
    // channel, 2 for the GIF channel, 4 for VIF1 busy and 16 for an active GIF path, so both
    // channels running give 3.
    if (arg(ctx, 0) != 0) {
        std::uint32_t busy = 0;
        if (ps2_regs::chcrStarted(memory.readIORegister(kVif1Chcr)))
            busy |= 1;
        if (ps2_regs::chcrStarted(memory.readIORegister(kGifChcr)))
            busy |= 2;
        if ((memory.readIORegister(kVif1Stat) & ps2_regs::kVifStatBusy) != 0)
            busy |= 4;
        if ((memory.readIORegister(kGifStat) & ps2_regs::kGifStatApath) != 0)
            busy |= 16;
        setReturnSigned(ctx, busy);
        return;
    }
    memory.processPendingTransfers();
    // One budget of 16777216 register reads is shared by all four waits, so the call ends even if
    // a unit stays busy.
    std::uint32_t budget = 1u << 24;
    const auto waitUntil = [&](std::uint32_t address, std::uint32_t mask) {
        while (budget > 0) {
            --budget;
            if ((memory.readIORegister(address) & mask) == 0)
                return true;
        }
        return false;
    };
    // The waits run in sequence, channels before units, and the first timeout skips the rest. The
    // result is then -1; 0 means each of the four was seen idle in turn.
    const bool idle = waitUntil(kVif1Chcr, ps2_regs::kChcrStr) && waitUntil(kGifChcr, ps2_regs::kChcrStr)
                      && waitUntil(kVif1Stat, ps2_regs::kVifStatBusy) && waitUntil(kGifStat, ps2_regs::kGifStatApath);
    setReturnSigned(ctx, idle ? 0 : -1);
}

} // namespace ps2_stubs
