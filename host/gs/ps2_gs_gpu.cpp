#include "ps2_gs_gpu.h"

#include "host/gs/ps2_gs_diag.h"
#include "runtime/machine/ps2_gif_arbiter.h"
#include "runtime/time/ps2_quiet_generation.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace ps2_diag {
std::int32_t g_carSlot = -1;
std::uint32_t g_demoPhase = 0xFFFFFFFFu;
} // namespace ps2_diag

namespace {

// Indices of the privileged register image.
constexpr int kDispfb1 = 7, kDisplay1 = 8, kDispfb2 = 9, kDisplay2 = 10, kBgcolor = 14, kCsr = 15, kSiglblid = 18;

inline std::uint64_t bits(std::uint64_t v, unsigned lo, unsigned count) { return (v >> lo) & ((1ull << count) - 1); }

inline std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline bool isIndexedPsm(std::uint32_t psm) { return psm == 0x13 || psm == 0x14 || psm == 0x1B || psm == 0x24 || psm == 0x2C; }

inline float asFloat(std::uint32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Bytes of host data per pixel; 0 for the 4-bit formats (two pixels per byte) and formats without a
// layout (-1).
int hostBytesPerPixel(std::uint32_t psm)
{
    switch (psm) {
    case 0x00: case 0x30: return 4;
    case 0x01: case 0x31: return 3;
    case 0x02: case 0x0A: case 0x32: case 0x3A: return 2;
    case 0x13: case 0x1B: return 1;
    case 0x14: case 0x24: case 0x2C: return 0;
    default: return -1;
    }
}

} // namespace

GS::GS()
{
    GSMem::InitLookupTables();
    for (std::uint32_t psm = 0; psm < 64; ++psm) {
        readPixel[psm] = GSMem::readerFor(psm);
        writePixel[psm] = GSMem::writerFor(psm);
    }
    reset();
}

GS::~GS() = default;

void GS::reset()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    resetUnlocked();
}

void GS::resetUnlocked()
{
    // Local memory survives a reset: what was queued before it is drawn first.
    rasterizer.flushQueued(*this);
    std::fill(std::begin(pendingImageBytes), std::end(pendingImageBytes), 0u);
    for (GSContext& c : ctx) {
        c = GSContext{};
        c.FBW = 10;
        c.SCAX0 = 0;
        c.SCAX1 = 639;
        c.SCAY0 = 0;
        c.SCAY1 = 447;
    }
    prim = Prim{};
    cbp0 = cbp1 = 0xFFFFFFFFu;
    r = g = b = a = 128;
    q = 1.0f;
    s = t = 0;
    u = v = 0;
    fog = 0;
    prmodecontAC = 1;
    pabe = 0;
    texaTA0 = texaAEM = texaTA1 = 0;
    texclutCBW = texclutCOU = 0;
    texclutCOV = 0;
    fogcol = 0;
    bitbltbuf = BitBltBuf{};
    trxpos = TrxPos{};
    rrw = rrh = 0;
    trxdir = 3;
    curX = curY = totalPixels = donePixels = 0;
    for (GSVertex& vx : vertices)
        vx = GSVertex{};
    vertexCount = 0;
    kicks = 0;
    lastFlushFrame = 0;
    pendingFrameClearPresent = false;
    localToHost.clear();
    localToHost.shrink_to_fit();
    localToHostRead = 0;
    packetInProgress = 0;
    currentPath = 1;
    m_partialBytes = 0;
    frameClear.image.clear();
    frameClear.image.shrink_to_fit();
    frameClear.width = frameClear.height = 0;
    std::fill(std::begin(frameClear.flags), std::end(frameClear.flags), 0);
    frameClear.counter = 0;
    frameClear.nonBlackPixels = 0;
    frameClear.sourceFbp = frameClear.sourceFbw = frameClear.sourcePsm = frameClear.sourceFbmsk = 0;
    frameClear.pmode = frameClear.smode2 = frameClear.display1 = frameClear.display2 = 0;
}

std::uint32_t GS::ReadVram(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) const
{
    return localMemory ? readPixel[psm & 63](localMemory, bp, bw, x, y) : 0;
}

void GS::WriteVram(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y,
                   std::uint32_t value)
{
    if (localMemory)
        writePixel[psm & 63](localMemory, bp, bw, x, y, value);
}

// ---------------------------------------------------------------------------------------------
// The GIF packet walk

void GS::processGIFPacket(std::uint8_t path, const std::uint8_t* data, std::uint32_t size, std::uint32_t tagWord,
                          const GifPacketDiagnostic* diagnostic)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!data || size < 16 || !localMemory)
        return;
    const std::uint8_t savedInProgress = packetInProgress;
    const std::uint8_t savedPath = currentPath;
    packetInProgress = 1;
    currentPath = path;
    // The packet's diagnostics, only while one of them is on for it.
    std::optional<GSPacketDiag> packetDiag;
    if (carGifDiagInit() || (diagnostic && diagnostic->active)) {
        packetDiag.emplace(*this, path, data, size, tagWord, diagnostic);
        if (!packetDiag->active())
            packetDiag.reset();
    }
    GSPacketDiag* const diag = packetDiag ? &*packetDiag : nullptr;
    struct Restore {
        GS& gs;
        std::uint8_t inProgress, path;
        GSPacketDiag* diag;
        ~Restore()
        {
            gs.packetInProgress = inProgress;
            gs.currentPath = path;
            gs.m_packetDiag = diag;
        }
    } restore{*this, savedInProgress, savedPath, m_packetDiag};
    m_packetDiag = diag;

    // The first packet of a new guest frame draws what the previous frames queued.
    if (visibleState) {
        const std::uint64_t frame = guestFrame();
        if (frame != lastFlushFrame) {
            lastFlushFrame = frame;
            rasterizer.flushAtNewFrame(*this);
        }
    }

    std::uint32_t at = 0;
    std::uint32_t& pending = pendingImageBytes[path % 4];
    if (pending != 0) {
        const std::uint32_t take = std::min(pending, size);
        processImageData(data, take);
        pending -= take;
        at = take;
    }

    while (size - at >= 16) {
        const std::uint64_t lo = load64(data + at);
        const std::uint64_t hi = load64(data + at + 8);
        at += 16;
        const std::uint32_t nloop = static_cast<std::uint32_t>(bits(lo, 0, 15));
        const bool pre = bits(lo, 46, 1) != 0;
        const std::uint32_t flg = static_cast<std::uint32_t>(bits(lo, 58, 2));
        std::uint32_t nreg = static_cast<std::uint32_t>(bits(lo, 60, 4));
        if (nreg == 0)
            nreg = 16;
        q = 1.0f;
        if (pre)
            writePrim(bits(lo, 47, 11));
        if (diag)
            diag->tag(*this, at - 16, lo, hi);

        if (flg == 0) {
            for (std::uint32_t loop = 0; loop < nloop; ++loop) {
                for (std::uint32_t i = 0; i < nreg; ++i) {
                    if (size - at < 16)
                        return;
                    const std::uint64_t qlo = load64(data + at);
                    const std::uint64_t qhi = load64(data + at + 8);
                    at += 16;
                    const std::uint32_t reg = static_cast<std::uint32_t>(bits(hi, 4 * i, 4));
                    switch (reg) {
                    case 0x0:
                        writePrim(bits(qlo, 0, 11));
                        break;
                    case 0x1:
                        r = static_cast<std::uint8_t>(bits(qlo, 0, 8));
                        g = static_cast<std::uint8_t>(bits(qlo, 32, 8));
                        b = static_cast<std::uint8_t>(bits(qhi, 0, 8));
                        a = static_cast<std::uint8_t>(bits(qhi, 32, 8));
                        break;
                    case 0x2: {
                        s = asFloat(static_cast<std::uint32_t>(qlo));
                        t = asFloat(static_cast<std::uint32_t>(qlo >> 32));
                        const std::uint32_t qbits = static_cast<std::uint32_t>(qhi);
                        q = (qbits & 0x7FFFFFFFu) == 0 ? 1.0f : asFloat(qbits);
                        break;
                    }
                    case 0x3:
                        u = static_cast<std::uint16_t>(bits(qlo, 0, 16));
                        v = static_cast<std::uint16_t>(bits(qlo, 32, 16));
                        break;
                    case 0x4:
                    case 0xC:
                        if (diag)
                            diag->source(at - 16, static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(reg), true,
                                         bits(qhi, 47, 1) != 0);
                        vertexWrite(static_cast<std::uint32_t>(bits(qlo, 0, 16)), static_cast<std::uint32_t>(bits(qlo, 32, 16)),
                                    static_cast<double>(bits(qhi, 4, 24)), static_cast<std::uint8_t>(bits(qhi, 36, 8)),
                                    reg == 0x4 && bits(qhi, 47, 1) == 0);
                        break;
                    case 0x5:
                    case 0xD:
                        if (diag)
                            diag->source(at - 16, static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(reg), true,
                                         bits(qhi, 47, 1) != 0);
                        vertexWrite(static_cast<std::uint32_t>(bits(qlo, 0, 16)), static_cast<std::uint32_t>(bits(qlo, 32, 16)),
                                    static_cast<double>(bits(qhi, 0, 32)), fog, reg == 0x5 && bits(qhi, 47, 1) == 0);
                        break;
                    case 0xA:
                        fog = static_cast<std::uint8_t>(bits(qhi, 36, 8));
                        break;
                    case 0xE: {
                        const std::uint8_t address = static_cast<std::uint8_t>(bits(qhi, 0, 8));
                        if (diag && (address == 0x04 || address == 0x05 || address == 0x0C || address == 0x0D))
                            diag->source(at - 16, 0xE, address, true, false);
                        writeRegisterUnlocked(address, qlo);
                        break;
                    }
                    case 0xF:
                        break;
                    default: // 0x6 to 0x9 and 0xB: the descriptor is the register address
                        writeRegisterUnlocked(static_cast<std::uint8_t>(reg), qlo);
                        break;
                    }
                }
            }
        } else if (flg == 1) {
            for (std::uint32_t loop = 0; loop < nloop; ++loop) {
                for (std::uint32_t i = 0; i < nreg; ++i) {
                    if (size - at < 8)
                        return;
                    const std::uint64_t value = load64(data + at);
                    at += 8;
                    const std::uint8_t reg = static_cast<std::uint8_t>(bits(hi, 4 * i, 4));
                    if (diag && (reg == 0x04 || reg == 0x05 || reg == 0x0C || reg == 0x0D))
                        diag->source(at - 8, reg, reg, false, false);
                    writeRegisterUnlocked(reg, value);
                }
            }
            if ((static_cast<std::uint64_t>(nloop) * nreg) & 1)
                at = std::min(size, at + 8);
        } else if (flg == 2) {
            const std::uint64_t want = static_cast<std::uint64_t>(nloop) * 16;
            const std::uint32_t have = size - at;
            if (want <= have) {
                processImageData(data + at, static_cast<std::uint32_t>(want));
                at += static_cast<std::uint32_t>(want);
            } else {
                processImageData(data + at, have);
                at = size;
                if (path != 1)
                    pending = static_cast<std::uint32_t>(want - have);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Registers

void GS::writePrim(std::uint64_t value)
{
    prim.type = static_cast<std::uint8_t>(bits(value, 0, 3));
    prim.iip = static_cast<std::uint8_t>(bits(value, 3, 1));
    prim.tme = static_cast<std::uint8_t>(bits(value, 4, 1));
    prim.fge = static_cast<std::uint8_t>(bits(value, 5, 1));
    prim.abe = static_cast<std::uint8_t>(bits(value, 6, 1));
    prim.aa1 = static_cast<std::uint8_t>(bits(value, 7, 1));
    prim.fst = static_cast<std::uint8_t>(bits(value, 8, 1));
    prim.ctxt = static_cast<std::uint8_t>(bits(value, 9, 1));
    prim.fix = static_cast<std::uint8_t>(bits(value, 10, 1));
    vertexCount = 0;
}

void GS::vertexWrite(std::uint32_t x, std::uint32_t y, double z, std::uint8_t fogValue, bool draw)
{
    GSVertex& vx = vertices[static_cast<std::uint32_t>(vertexCount) % 6];
    vx.x = static_cast<float>(x) / 16.0f;
    vx.y = static_cast<float>(y) / 16.0f;
    vx.z = z;
    vx.fog = fogValue;
    vx.r = r;
    vx.g = g;
    vx.b = b;
    vx.a = a;
    vx.q = q;
    vx.s = s;
    vx.t = t;
    vx.u = u;
    vx.v = v;
    vertexKick(draw);
}

void GS::vertexKick(bool draw)
{
    if (m_packetDiag)
        m_packetDiag->kick(*this, vertices[static_cast<std::uint32_t>(vertexCount) % 6], draw);
    ++vertexCount;
    ++kicks;
    if (prim.type == 7)
        return;
    static constexpr int kNeeded[7] = {1, 2, 2, 3, 3, 3, 2};
    if (vertexCount < kNeeded[prim.type])
        return;
    if (draw) {
        if (rasterizer.switches.probes.whiteDraw && prim.tme && ctx[prim.ctxt].tex0.TBP0 == 7072) [[unlikely]]
            gsprobe::whiteDraw(*this, vertices, kNeeded[prim.type]);
        rasterizer.drawPrimitive(*this, prim.type, vertices, kNeeded[prim.type]);
    }
    switch (prim.type) {
    case 2:
        vertices[0] = vertices[1];
        vertexCount = 1;
        break;
    case 4:
        vertices[0] = vertices[1];
        vertices[1] = vertices[2];
        vertexCount = 2;
        break;
    case 5:
        vertices[1] = vertices[2];
        vertexCount = 2;
        break;
    default:
        vertexCount = 0;
        break;
    }
}

void GS::writeTex0(int context, std::uint64_t value)
{
    GSTex0Reg& t0 = ctx[context].tex0;
    t0.TBP0 = static_cast<std::uint32_t>(bits(value, 0, 14));
    t0.TBW = static_cast<std::uint8_t>(bits(value, 14, 6));
    t0.PSM = static_cast<std::uint8_t>(bits(value, 20, 6));
    t0.TW = static_cast<std::uint8_t>(bits(value, 26, 4));
    t0.TH = static_cast<std::uint8_t>(bits(value, 30, 4));
    t0.TCC = static_cast<std::uint8_t>(bits(value, 34, 1));
    t0.TFX = static_cast<std::uint8_t>(bits(value, 35, 2));
    t0.CBP = static_cast<std::uint32_t>(bits(value, 37, 14));
    t0.CPSM = static_cast<std::uint8_t>(bits(value, 51, 4));
    t0.CSM = static_cast<std::uint8_t>(bits(value, 55, 1));
    t0.CSA = static_cast<std::uint8_t>(bits(value, 56, 5));
    t0.CLD = static_cast<std::uint8_t>(bits(value, 61, 3));
    if (rasterizer.switches.clutCache && isIndexedPsm(t0.PSM))
        GSRasterizer::latchClut(*this, context);
    if (rasterizer.switches.probes.clut)
        gsprobe::clutLatch(*this, context);
}

void GS::writeRegisterUnlocked(std::uint8_t address, std::uint64_t value)
{
    switch (address) {
    case 0x00:
        writePrim(value);
        break;
    case 0x01: {
        r = static_cast<std::uint8_t>(bits(value, 0, 8));
        g = static_cast<std::uint8_t>(bits(value, 8, 8));
        b = static_cast<std::uint8_t>(bits(value, 16, 8));
        a = static_cast<std::uint8_t>(bits(value, 24, 8));
        const std::uint32_t qbits = static_cast<std::uint32_t>(value >> 32);
        q = (qbits & 0x7FFFFFFFu) == 0 ? 1.0f : asFloat(qbits);
        break;
    }
    case 0x02:
        s = asFloat(static_cast<std::uint32_t>(value));
        t = asFloat(static_cast<std::uint32_t>(value >> 32));
        break;
    case 0x03:
        u = static_cast<std::uint16_t>(bits(value, 0, 14));
        v = static_cast<std::uint16_t>(bits(value, 16, 14));
        break;
    case 0x04:
    case 0x0C:
        vertexWrite(static_cast<std::uint32_t>(bits(value, 0, 16)), static_cast<std::uint32_t>(bits(value, 16, 16)),
                    static_cast<double>(bits(value, 32, 24)), static_cast<std::uint8_t>(bits(value, 56, 8)),
                    address == 0x04);
        break;
    case 0x05:
    case 0x0D:
        vertexWrite(static_cast<std::uint32_t>(bits(value, 0, 16)), static_cast<std::uint32_t>(bits(value, 16, 16)),
                    static_cast<double>(bits(value, 32, 32)), fog, address == 0x05);
        break;
    case 0x06:
    case 0x07:
        writeTex0(address - 0x06, value);
        break;
    case 0x08:
    case 0x09:
        ctx[address - 0x08].clamp = value;
        break;
    case 0x0A:
        fog = static_cast<std::uint8_t>(bits(value, 56, 8));
        break;
    case 0x14:
    case 0x15:
        ctx[address - 0x14].tex1 = value;
        break;
    case 0x16:
    case 0x17: {
        GSTex0Reg& t0 = ctx[address - 0x16].tex0;
        t0.PSM = static_cast<std::uint8_t>(bits(value, 20, 6));
        t0.CBP = static_cast<std::uint32_t>(bits(value, 37, 14));
        t0.CPSM = static_cast<std::uint8_t>(bits(value, 51, 4));
        t0.CSM = static_cast<std::uint8_t>(bits(value, 55, 1));
        t0.CSA = static_cast<std::uint8_t>(bits(value, 56, 5));
        t0.CLD = static_cast<std::uint8_t>(bits(value, 61, 3));
        if (rasterizer.switches.clutCache && isIndexedPsm(t0.PSM))
            GSRasterizer::latchClut(*this, address - 0x16);
        break;
    }
    case 0x18:
    case 0x19:
        ctx[address - 0x18].ofx = static_cast<std::uint16_t>(bits(value, 0, 16));
        ctx[address - 0x18].ofy = static_cast<std::uint16_t>(bits(value, 32, 16));
        break;
    case 0x1A:
        prmodecontAC = static_cast<std::uint8_t>(bits(value, 0, 1));
        break;
    case 0x1B:
        if (prmodecontAC == 1)
            break;
        prim.iip = static_cast<std::uint8_t>(bits(value, 3, 1));
        prim.tme = static_cast<std::uint8_t>(bits(value, 4, 1));
        prim.fge = static_cast<std::uint8_t>(bits(value, 5, 1));
        prim.abe = static_cast<std::uint8_t>(bits(value, 6, 1));
        prim.aa1 = static_cast<std::uint8_t>(bits(value, 7, 1));
        prim.fst = static_cast<std::uint8_t>(bits(value, 8, 1));
        prim.ctxt = static_cast<std::uint8_t>(bits(value, 9, 1));
        prim.fix = static_cast<std::uint8_t>(bits(value, 10, 1));
        break;
    case 0x1C:
        texclutCBW = static_cast<std::uint8_t>(bits(value, 0, 6));
        texclutCOU = static_cast<std::uint8_t>(bits(value, 6, 6));
        texclutCOV = static_cast<std::uint16_t>(bits(value, 12, 10));
        break;
    case 0x34:
    case 0x35:
        ctx[address - 0x34].miptbp1 = value;
        break;
    case 0x36:
    case 0x37:
        ctx[address - 0x36].miptbp2 = value;
        break;
    case 0x3B:
        texaTA0 = static_cast<std::uint8_t>(bits(value, 0, 8));
        texaAEM = static_cast<std::uint8_t>(bits(value, 15, 1));
        texaTA1 = static_cast<std::uint8_t>(bits(value, 32, 8));
        break;
    case 0x3D:
        fogcol = static_cast<std::uint32_t>(bits(value, 0, 24));
        break;
    case 0x40:
    case 0x41: {
        GSContext& c = ctx[address - 0x40];
        c.SCAX0 = static_cast<std::uint32_t>(bits(value, 0, 11));
        c.SCAX1 = static_cast<std::uint32_t>(bits(value, 16, 11));
        c.SCAY0 = static_cast<std::uint32_t>(bits(value, 32, 11));
        c.SCAY1 = static_cast<std::uint32_t>(bits(value, 48, 11));
        break;
    }
    case 0x42:
    case 0x43:
        ctx[address - 0x42].alpha = value;
        break;
    case 0x47:
    case 0x48:
        ctx[address - 0x47].test = value;
        break;
    case 0x49:
        pabe = static_cast<std::uint8_t>(bits(value, 0, 1));
        break;
    case 0x4A:
    case 0x4B:
        ctx[address - 0x4A].FBA = static_cast<std::uint32_t>(value);
        break;
    case 0x4C:
    case 0x4D: {
        GSContext& f = ctx[address - 0x4C];
        if (address == 0x4D && presentAtFrameClear && currentPath == 3 && packetInProgress
            && static_cast<std::uint32_t>(bits(value, 0, 9)) != f.FBP) {
            const GSFrameReg oldFrame{f.FBP, f.FBW, f.PSM, f.FBMSK};
            const GSFrameReg newFrame{static_cast<std::uint32_t>(bits(value, 0, 9)), static_cast<std::uint32_t>(bits(value, 16, 6)),
                                      static_cast<std::uint32_t>(bits(value, 24, 6)), static_cast<std::uint32_t>(bits(value, 32, 32))};
            captureFrameClearPresentationUnlocked(newFrame, oldFrame);
        }
        f.FBP = static_cast<std::uint32_t>(bits(value, 0, 9));
        f.FBW = static_cast<std::uint32_t>(bits(value, 16, 6));
        f.PSM = static_cast<std::uint32_t>(bits(value, 24, 6));
        f.FBMSK = static_cast<std::uint32_t>(bits(value, 32, 32));
        break;
    }
    case 0x4E:
    case 0x4F: {
        GSContext& c = ctx[address - 0x4E];
        c.zbp = static_cast<std::uint32_t>(bits(value, 0, 9));
        c.zpsm = static_cast<std::uint8_t>(bits(value, 24, 4) | 0x30);
        c.zmsk = static_cast<std::uint8_t>(bits(value, 32, 1));
        break;
    }
    case 0x50:
        bitbltbuf.SBP = static_cast<std::uint32_t>(bits(value, 0, 14));
        bitbltbuf.SBW = static_cast<std::uint8_t>(bits(value, 16, 6));
        bitbltbuf.SPSM = static_cast<std::uint8_t>(bits(value, 24, 6));
        bitbltbuf.DBP = static_cast<std::uint32_t>(bits(value, 32, 14));
        bitbltbuf.DBW = static_cast<std::uint8_t>(bits(value, 48, 6));
        bitbltbuf.DPSM = static_cast<std::uint8_t>(bits(value, 56, 6));
        break;
    case 0x51:
        trxpos.SSAX = static_cast<std::uint16_t>(bits(value, 0, 11));
        trxpos.SSAY = static_cast<std::uint16_t>(bits(value, 16, 11));
        trxpos.DSAX = static_cast<std::uint16_t>(bits(value, 32, 11));
        trxpos.DSAY = static_cast<std::uint16_t>(bits(value, 48, 11));
        trxpos.DIR = static_cast<std::uint8_t>(bits(value, 59, 2));
        break;
    case 0x52:
        rrw = static_cast<std::uint16_t>(bits(value, 0, 12));
        rrh = static_cast<std::uint16_t>(bits(value, 32, 12));
        break;
    case 0x53:
        startTransfer(static_cast<std::uint32_t>(bits(value, 0, 2)));
        break;
    case 0x54: {
        std::uint8_t bytes[8];
        std::memcpy(bytes, &value, 8);
        processImageData(bytes, 8);
        break;
    }
    case 0x59:
    case 0x5A:
    case 0x5B:
    case 0x5C:
    case 0x5F:
        if (privilegedRegisters) {
            static constexpr int kIndex[] = {kDispfb1, kDisplay1, kDispfb2, kDisplay2};
            privilegedRegisters[address == 0x5F ? kBgcolor : kIndex[address - 0x59]] = value;
        }
        break;
    case 0x60:
        if (privilegedRegisters) {
            const std::uint64_t mask = value >> 32;
            const std::uint64_t old = privilegedRegisters[kSiglblid];
            const std::uint64_t low = ((old & ~mask) | (value & mask)) & 0xFFFFFFFFu;
            privilegedRegisters[kSiglblid] = (old & 0xFFFFFFFF00000000ull) | low;
            privilegedRegisters[kCsr] |= 1;
            jxo::guest_time::quiet_generation.fetch_add(1);
        }
        break;
    case 0x61:
        if (privilegedRegisters)
            privilegedRegisters[kCsr] |= 2;
        jxo::guest_time::quiet_generation.fetch_add(1);
        break;
    case 0x62:
        if (privilegedRegisters) {
            const std::uint64_t mask = value >> 32;
            const std::uint64_t old = privilegedRegisters[kSiglblid] >> 32;
            const std::uint64_t high = ((old & ~mask) | (value & mask)) & 0xFFFFFFFFu;
            privilegedRegisters[kSiglblid] = (privilegedRegisters[kSiglblid] & 0xFFFFFFFFu) | (high << 32);
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Transfers

void GS::startTransfer(std::uint32_t xdir)
{
    trxdir = xdir;
    curX = trxpos.DSAX;
    curY = trxpos.DSAY;
    totalPixels = static_cast<std::uint32_t>(rrw) * rrh;
    donePixels = 0;
    m_partialBytes = 0;
    if (!localMemory)
        return;
    if (xdir == 1)
        performLocalToHostToBuffer();
    else if (xdir == 2)
        performLocalToLocalTransfer();
}

void GS::writeImagePixel(std::uint32_t value)
{
    // The format's own writer (page tables and the write watch), called directly on this hot path.
    const std::uint32_t dbw = std::max<std::uint32_t>(bitbltbuf.DBW, 1);
    GSMem::writerFor(bitbltbuf.DPSM)(localMemory, bitbltbuf.DBP, dbw, curX, curY, value);
    ++curX;
    ++donePixels;
    if (donePixels % rrw == 0) {
        curX = trxpos.DSAX;
        ++curY;
    }
}

void GS::processImageData(const std::uint8_t* data, std::uint32_t size)
{
    if (trxdir != 0 || !localMemory || rrw == 0 || rrh == 0 || !data)
        return;
    rasterizer.flushQueued(*this);
    // The palette probe reports each call once it has written what it could.
    struct UploadProbe {
        const GS& gs;
        std::uint32_t bytes;
        ~UploadProbe()
        {
            if (gs.rasterizer.switches.probes.clut)
                gsprobe::clutUpload(gs, bytes);
        }
    } probe{*this, size};
    const std::uint32_t psm = bitbltbuf.DPSM;
    const int bpp = hostBytesPerPixel(psm);
    if (bpp < 0)
        return;
    std::uint32_t at = 0;
    auto finished = [&] {
        if (donePixels < totalPixels)
            return false;
        trxdir = 3;
        totalPixels = 0;
        m_partialBytes = 0;
        return true;
    };
    if (bpp == 0) {
        const std::uint32_t dbw = std::max<std::uint32_t>(bitbltbuf.DBW, 1);
        const GSMem::WriteFn write = GSMem::writerFor(psm);
        const std::uint32_t dbp = bitbltbuf.DBP;
        for (; at < size; ++at) {
            const std::uint8_t byte = data[at];
            if (psm == 0x14) {
                // T4 inline from the page table: two nibbles, each into its own byte half.
                for (std::uint32_t half = 0; half < 2; ++half) {
                    const std::uint32_t n = GSMem::Nibble4(dbp, dbw, curX + half, curY);
                    const std::uint32_t nibble = half ? byte >> 4 : byte & 0xF;
                    GSMem::watch(0x14, dbp, dbw, curX + half, curY, n >> 1, nibble);
                    const unsigned shift = (n & 1) * 4;
                    std::uint8_t& target = localMemory[n >> 1];
                    target = static_cast<std::uint8_t>((target & ~(0xF << shift)) | (nibble << shift));
                }
            } else {
                write(localMemory, dbp, dbw, curX, curY, byte & 0xF);
                write(localMemory, dbp, dbw, curX + 1, curY, byte >> 4);
            }
            curX += 2;
            donePixels += 2;
            if (donePixels % rrw == 0) {
                curX = trxpos.DSAX;
                ++curY;
            }
            if (finished())
                return;
        }
        return;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(bpp);
    // A pixel whose first bytes came with the previous call is completed from this one.
    if (m_partialBytes != 0) {
        while (m_partialBytes < n && at < size)
            m_partial[m_partialBytes++] = data[at++];
        if (m_partialBytes < n)
            return;
        std::uint32_t value = 0;
        std::memcpy(&value, m_partial, n);
        m_partialBytes = 0;
        writeImagePixel(value);
        if (finished())
            return;
    }
    if (psm == 0x00) {
        // CT32 inline from the page table.
        const auto& page = GSMem::InitLookupTables().C32;
        const std::uint32_t dbw = std::max<std::uint32_t>(bitbltbuf.DBW, 1);
        const std::uint32_t dbp = bitbltbuf.DBP;
        while (size - at >= 4) {
            std::uint32_t value;
            std::memcpy(&value, data + at, 4);
            at += 4;
            const std::uint32_t word = GSMem::Word32(page, dbp, dbw, curX, curY);
            GSMem::watch(0x00, dbp, dbw, curX, curY, word * 4u, value);
            std::memcpy(localMemory + word * 4u, &value, 4);
            ++curX;
            ++donePixels;
            if (donePixels % rrw == 0) {
                curX = trxpos.DSAX;
                ++curY;
            }
            if (finished())
                return;
        }
    }
    while (size - at >= n) {
        std::uint32_t value = 0;
        std::memcpy(&value, data + at, n);
        at += n;
        writeImagePixel(value);
        if (finished())
            return;
    }
    while (at < size)
        m_partial[m_partialBytes++] = data[at++];
}

void GS::performLocalToLocalTransfer()
{
    rasterizer.flushQueued(*this);
    if (!localMemory)
        return;
    if (static_cast<std::uint32_t>(rrw) * rrh == 0) {
        trxdir = 3;
        return;
    }
    const auto& tables = GSMem::InitLookupTables();
    const bool direct = bitbltbuf.SPSM == 0x00 && bitbltbuf.DPSM == 0x00;
    const PixelRead& read = readPixel[bitbltbuf.SPSM & 63];
    const PixelWrite& write = writePixel[bitbltbuf.DPSM & 63];
    for (std::uint32_t i = 0; i < rrh; ++i) {
        const std::uint32_t row = (trxpos.DIR & 1) ? rrh - 1 - i : i;
        for (std::uint32_t j = 0; j < rrw; ++j) {
            const std::uint32_t column = (trxpos.DIR & 2) ? rrw - 1 - j : j;
            const std::uint32_t sx = trxpos.SSAX + column, sy = trxpos.SSAY + row;
            const std::uint32_t dx = trxpos.DSAX + column, dy = trxpos.DSAY + row;
            if (direct) {
                const std::uint32_t from = GSMem::Word32(tables.C32, bitbltbuf.SBP, bitbltbuf.SBW, sx, sy);
                const std::uint32_t to = GSMem::Word32(tables.C32, bitbltbuf.DBP, bitbltbuf.DBW, dx, dy);
                std::uint32_t word;
                std::memcpy(&word, localMemory + from * 4u, 4);
                GSMem::watch(0x00, bitbltbuf.DBP, bitbltbuf.DBW, dx, dy, to * 4u, word);
                std::memcpy(localMemory + to * 4u, &word, 4);
            } else {
                write(localMemory, bitbltbuf.DBP, bitbltbuf.DBW, dx, dy,
                      read(localMemory, bitbltbuf.SBP, bitbltbuf.SBW, sx, sy));
            }
        }
    }
    trxdir = 3;
}

void GS::performLocalToHostToBuffer()
{
    rasterizer.flushQueued(*this);
    localToHost.clear();
    localToHostRead = 0;
    if (!localMemory)
        return;
    const std::uint32_t psm = bitbltbuf.SPSM;
    const int bpp = hostBytesPerPixel(psm);
    const std::uint32_t bitsPerPixel = bpp == 0 ? 4u : (bpp < 0 ? 32u : static_cast<std::uint32_t>(bpp) * 8u);
    const std::uint32_t total = static_cast<std::uint32_t>(rrw) * rrh;
    localToHost.reserve(static_cast<std::size_t>(bitsPerPixel) * total / 8);
    const std::uint32_t sbw = std::max<std::uint32_t>(bitbltbuf.SBW, 1);
    const PixelRead& read = readPixel[psm & 63];
    for (std::uint32_t k = 0; k < total;) {
        const std::uint32_t x = trxpos.SSAX + k % rrw;
        const std::uint32_t y = trxpos.SSAY + k / rrw;
        const std::uint32_t value = read(localMemory, bitbltbuf.SBP, sbw, x, y);
        if (bpp == 0) {
            const std::uint32_t next = read(localMemory, bitbltbuf.SBP, sbw, x + 1, y);
            localToHost.push_back(static_cast<std::uint8_t>((value & 0xF) | ((next & 0xF) << 4)));
            k += 2;
            continue;
        }
        const std::uint32_t n = bpp < 0 ? 4u : static_cast<std::uint32_t>(bpp);
        for (std::uint32_t i = 0; i < n; ++i)
            localToHost.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        ++k;
    }
}

std::uint32_t GS::consumeLocalToHostBytes(std::uint8_t* destination, std::uint32_t maximum)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!destination || maximum == 0 || localToHostRead >= localToHost.size())
        return 0;
    const std::uint32_t count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(maximum, localToHost.size() - localToHostRead));
    std::memcpy(destination, localToHost.data() + localToHostRead, count);
    localToHostRead += count;
    return count;
}
