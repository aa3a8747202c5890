/*
 * Turns GIF packets into GS register writes, vertices and local memory transfers, and keeps the
 * drawing state they build up. processGIFPacket walks the tags of a packet and sends each data
 * item to the vertex latches, to writeRegisterUnlocked or to processImageData. A vertex position
 * write copies the latched colour, texture and fog values into a small queue, and vertexKick hands
 * complete primitives to the rasterizer. A TRXDIR write starts a transfer from the parameters
 * latched before it. Draws may wait in the rasterizer's queue, so code here that touches local
 * memory in bulk flushes that queue first. The public packet, reset and read-back calls take the
 * recursive mutex, while the helpers expect it to be held already.
 */
#include "ps2_gs_gpu.h"

#include "host/gs/ps2_gs_diag.h"
#include "runtime/hardware/ps2_ee_registers.h"
#include "runtime/hardware/ps2_gs_registers.h"
#include "host/gs/ps2_gif_packet_diagnostic.h"
#include "runtime/time/ps2_quiet_generation.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace ps2_diag {
std::int32_t g_carSlot = -1;
std::uint32_t g_demoPhase = 0xFFFFFFFFu;
} // namespace ps2_diag

namespace {

using namespace ps2_gs;

// Indices of the privileged register image.
constexpr int kDispfb1 = ps2_regs::kImageDispfb1, kDisplay1 = ps2_regs::kImageDisplay1,
              kDispfb2 = ps2_regs::kImageDispfb2, kDisplay2 = ps2_regs::kImageDisplay2,
              kBgcolor = ps2_regs::kImageBgcolor, kCsr = ps2_regs::kImageCsr, kSiglblid = ps2_regs::kImageSiglblid;

// Copies through memcpy because packet data need not be 8-byte aligned. The caller checks that 8
// bytes remain.
inline std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

using ps2_gs::isIndexedPsm;

// The drawing modes of PRIM, which PRMODE also writes: everything but the primitive type.
void setPrimModes(GS::Prim& p, std::uint64_t value)
{
    p.iip = static_cast<std::uint8_t>(prim::kIip.get(value));
    p.tme = static_cast<std::uint8_t>(prim::kTme.get(value));
    p.fge = static_cast<std::uint8_t>(prim::kFge.get(value));
    p.abe = static_cast<std::uint8_t>(prim::kAbe.get(value));
    p.aa1 = static_cast<std::uint8_t>(prim::kAa1.get(value));
    p.fst = static_cast<std::uint8_t>(prim::kFst.get(value));
    p.ctxt = static_cast<std::uint8_t>(prim::kCtxt.get(value));
    p.fix = static_cast<std::uint8_t>(prim::kFix.get(value));
}

// Reinterprets the bits and converts nothing: 0x3F800000 becomes 1.0f.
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
    case kPsmct32:
    case kPsmz32: return 4;
    case kPsmct24:
    case kPsmz24: return 3;
    case kPsmct16:
    case kPsmct16s:
    case kPsmz16:
    case kPsmz16s: return 2;
    // T8H, T4HL and T4HH occupy the top byte of 32-bit words in local memory, but the host stream
    // packs them as tightly as T8 and T4, so the result is the size in the stream and not in
    // memory.
    case kPsmt8:
    case kPsmt8h: return 1;
    case kPsmt4:
    case kPsmt4hl:
    case kPsmt4hh: return 0;
    default: return -1;
    }
}

} // namespace

GS::GS()
{
    GSMem::InitLookupTables();
    // The 64 entries cover each value that psm & 63 can take, so ReadVram, WriteVram and the local
    // copies can index these tables without a range check.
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

// Returns the registers, latches, vertex queue and transfer state to their start values. The
// caller holds the mutex. The pointers to local memory and to the privileged registers stay
// attached, so the object remains usable straight afterwards.
void GS::resetUnlocked()
{
    // Local memory survives a reset: what was queued before it is drawn first.
    rasterizer.flushQueued(*this);
    // Forgets image data still owed by earlier packets, so the next packet on each path is read
    // from a GIFtag again.
    std::fill(std::begin(pendingImageBytes), std::end(pendingImageBytes), 0u);
    for (GSContext& c : ctx) {
        c = GSContext{};
        // FBW counts units of 64 pixels, so 10 is a 640-pixel buffer, which matches the scissor of
        // 0 to 639 set below. Scissor bounds are inclusive.
        c.FBW = 10;
        c.SCAX0 = 0;
        c.SCAX1 = 639;
        c.SCAY0 = 0;
        c.SCAY1 = 447;
    }
    prim = Prim{};
    // All ones lies outside the range of a 14-bit palette base, so neither value can equal a CBP
    // taken from TEX0.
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
    // 3 stands for no active transfer: processImageData accepts data while trxdir is 0, and
    // finished transfers return to 3.
    trxdir = 3;
    curX = curY = totalPixels = donePixels = 0;
    for (GSVertex& vx : vertices)
        vx = GSVertex{};
    vertexCount = 0;
    kicks = 0;
    lastFlushFrame = 0;
    pendingFrameClearPresent = false;
    localToHost.clear();
    // clear() alone keeps the capacity, so this also asks for the memory of a large read-back to
    // be released.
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

std::uint32_t GS::ReadVram(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,
                           std::uint32_t y) const
{
    // Without local memory a read gives 0 and WriteVram does nothing. The mask keeps an
    // out-of-range format inside the 64-entry table.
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
    // The mutex is recursive, so a call made further down on the same thread can lock it again. A
    // packet shorter than 16 bytes has no room for a GIFtag and is ignored.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!data || size < 16 || !localMemory)
        return;
    // The outer values are saved because packets may nest: the inner call must not leave its own
    // path or progress flag behind for the outer walk.
    const std::uint8_t savedInProgress = packetInProgress;
    const std::uint8_t savedPath = currentPath;
    packetInProgress = 1;
    currentPath = path;
    // The packet's diagnostics, only while one of them is on for it.
    std::optional<GSPacketDiag> packetDiag;
    if (carGifDiagInit() || (diagnostic && diagnostic->active)) {
        packetDiag.emplace(*this, path, data, size, tagWord, diagnostic);
        // An inactive diagnostic is dropped at once, so the rest of the walk and vertexKick need
        // to test just one pointer against null.
        if (!packetDiag->active())
            packetDiag.reset();
    }
    GSPacketDiag* const diag = packetDiag ? &*packetDiag : nullptr;
    // The walk returns from the middle of its loops when data runs out, so the state is put back
    // by a destructor. It is declared after packetDiag and therefore runs first, which means
    // m_packetDiag no longer points at the diagnostic when that is destroyed.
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
    // Image bytes still expected from an earlier packet, kept separately per path. They come
    // before the first tag of this packet. With 600 pending and a packet of 1000 bytes, bytes 0 to
    // 599 are image data and the walk reads its first tag at 600.
    std::uint32_t& pending = pendingImageBytes[path % 4];
    if (pending != 0) {
        const std::uint32_t take = std::min(pending, size);
        processImageData(data, take);
        pending -= take;
        at = take;
    }

    // at never passes size, because each step below checks the remaining bytes or clamps to them.
    // The unsigned subtraction therefore cannot wrap. A tail of fewer than 16 bytes is ignored.
    while (size - at >= 16) {
        const std::uint64_t lo = load64(data + at);
        const std::uint64_t hi = load64(data + at + 8);
        at += 16;
        const std::uint32_t nloop = ps2_regs::gifTagNloop(lo);
        const bool pre = ps2_regs::gifTagPre(lo);
        const std::uint32_t flg = ps2_regs::gifTagFlg(lo);
        const std::uint32_t nreg = ps2_regs::gifTagNreg(lo);
        // Q starts at 1.0 for each tag, so vertices that bring no Q of their own are not affected
        // by one left over from the previous tag.
        q = 1.0f;
        // This also empties the vertex queue through writePrim, so a strip or fan cannot continue
        // across a tag that has its PRE bit set.
        if (pre)
            writePrim(ps2_regs::gifTagPrim(lo));
        if (diag)
            diag->tag(*this, at - 16, lo, hi);

        if (flg == ps2_regs::kGifPacked) {
            for (std::uint32_t loop = 0; loop < nloop; ++loop) {
                for (std::uint32_t i = 0; i < nreg; ++i) {
                    // Packed data cut short ends the packet. What was already written stays in
                    // effect, and the missing items are not awaited in the next packet, unlike
                    // image data.
                    if (size - at < 16)
                        return;
                    const std::uint64_t qlo = load64(data + at);
                    const std::uint64_t qhi = load64(data + at + 8);
                    at += 16;
                    // The high half of the tag lists the register descriptors. The same nreg
                    // entries are used again, in order, for each loop.
                    const std::uint32_t reg = ps2_regs::gifTagRegister(hi, i);
                    switch (reg) {
                    case kPrim: writePrim(prim::kAll.get(qlo)); break;
                    case kRgbaq:
                        // The packed colour carries no Q: the value latched by the last packed ST
                        // stays in force and goes into the vertex with this colour.
                        r = static_cast<std::uint8_t>(packed::kR.get(qlo));
                        g = static_cast<std::uint8_t>(packed::kG.get(qlo));
                        b = static_cast<std::uint8_t>(packed::kB.get(qhi));
                        a = static_cast<std::uint8_t>(packed::kA.get(qhi));
                        break;
                    case kSt: {
                        s = asFloat(static_cast<std::uint32_t>(qlo));
                        t = asFloat(static_cast<std::uint32_t>(qlo >> 32));
                        const std::uint32_t qbits = static_cast<std::uint32_t>(qhi);
                        // Masking off the sign bit makes both +0 and -0 become 1.0, so a vertex
                        // never receives a zero Q from here. The packed ST is the form that
                        // carries Q; the plain ST register write leaves q unchanged.
                        q = (qbits & 0x7FFFFFFFu) == 0 ? 1.0f : asFloat(qbits);
                        break;
                    }
                    case kUv:
                        u = static_cast<std::uint16_t>(packed::kU.get(qlo));
                        v = static_cast<std::uint16_t>(packed::kV.get(qlo));
                        break;
                    case kXyzf2:
                    case kXyzf3:
                        if (diag)
                            diag->source(at - 16, static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(reg), true,
                                         packed::kAdc.get(qhi) != 0);
                        // The vertex enters the queue in each case. Drawing is held back for XYZF3
                        // or when the ADC bit is set, which is how a strip moves to a new start
                        // without drawing the joining triangles. The fog given here belongs to
                        // this vertex and does not change the fog latch.
                        vertexWrite(static_cast<std::uint32_t>(packed::kX.get(qlo)),
                                    static_cast<std::uint32_t>(packed::kY.get(qlo)),
                                    static_cast<double>(packed::kXyzfZ.get(qhi)),
                                    static_cast<std::uint8_t>(packed::kXyzfF.get(qhi)),
                                    reg == kXyzf2 && packed::kAdc.get(qhi) == 0);
                        break;
                    case kXyz2:
                    case kXyz3:
                        if (diag)
                            diag->source(at - 16, static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(reg), true,
                                         packed::kAdc.get(qhi) != 0);
                        // XYZ has no fog field, so the vertex takes the value last written through
                        // FOG.
                        vertexWrite(static_cast<std::uint32_t>(packed::kX.get(qlo)),
                                    static_cast<std::uint32_t>(packed::kY.get(qlo)),
                                    static_cast<double>(packed::kXyzZ.get(qhi)), fog,
                                    reg == kXyz2 && packed::kAdc.get(qhi) == 0);
                        break;
                    case kFog: fog = static_cast<std::uint8_t>(packed::kFogF.get(qhi)); break;
                    case ps2_regs::kGifRegAd: {
                        // Address plus data: the low 64 bits are the register value and the high
                        // half names the register, so one descriptor can reach any address that
                        // writeRegisterUnlocked handles.
                        const std::uint8_t address = static_cast<std::uint8_t>(packed::kAddress.get(qhi));
                        if (diag && (address == kXyzf2 || address == kXyz2 || address == kXyzf3 || address == kXyz3))
                            diag->source(at - 16, ps2_regs::kGifRegAd, address, true, false);
                        writeRegisterUnlocked(address, qlo);
                        break;
                    }
                    case ps2_regs::kGifRegNop: break;
                    default: // 0x6 to 0x9 and 0xB: the descriptor is the register address
                        writeRegisterUnlocked(static_cast<std::uint8_t>(reg), qlo);
                        break;
                    }
                }
            }
        } else if (flg == ps2_regs::kGifReglist) {
            for (std::uint32_t loop = 0; loop < nloop; ++loop) {
                for (std::uint32_t i = 0; i < nreg; ++i) {
                    // Register list items are 8 bytes each and use the plain register layout, not
                    // the packed one, so they all go through writeRegisterUnlocked.
                    if (size - at < 8)
                        return;
                    const std::uint64_t value = load64(data + at);
                    at += 8;
                    const std::uint8_t reg = static_cast<std::uint8_t>(ps2_regs::gifTagRegister(hi, i));
                    if (diag && (reg == kXyzf2 || reg == kXyz2 || reg == kXyzf3 || reg == kXyz3))
                        diag->source(at - 8, reg, reg, false, false);
                    writeRegisterUnlocked(reg, value);
                }
            }
            // Tags start on 16-byte boundaries, so an odd number of 8-byte items is followed by 8
            // bytes of padding. With nloop 3 and nreg 1 the data takes 24 bytes and the next tag
            // begins after 32. The clamp covers a packet that ends without the padding.
            if ((static_cast<std::uint64_t>(nloop) * nreg) & 1)
                at = std::min(size, at + 8);
        } else if (flg == ps2_regs::kGifImage) {
            // Each loop of an image tag is 16 bytes. With nloop 100 the tag wants 1600 bytes; if
            // 1000 are left, those are written now and 600 become pending for the next packet on
            // the same path.
            const std::uint64_t want = static_cast<std::uint64_t>(nloop) * 16;
            const std::uint32_t have = size - at;
            if (want <= have) {
                processImageData(data + at, static_cast<std::uint32_t>(want));
                at += static_cast<std::uint32_t>(want);
            } else {
                processImageData(data + at, have);
                at = size;
                // Path 1 carries nothing over, so its next packet is read from a tag even if this
                // image was cut short.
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
    prim.type = static_cast<std::uint8_t>(prim::kType.get(value));
    setPrimModes(prim, value);
    // Vertices collected for the previous primitive are dropped, so they cannot be joined with
    // those that follow, even when the same type is written again.
    vertexCount = 0;
}

// Builds a vertex from the given position and the current colour, texture and Q latches, so those
// must be written before the position. The index is taken modulo 6 because vertexCount keeps
// rising while the primitive type is the reserved one.
void GS::vertexWrite(std::uint32_t x, std::uint32_t y, double z, std::uint8_t fogValue, bool draw)
{
    GSVertex& vx = vertices[static_cast<std::uint32_t>(vertexCount) % 6];
    // Positions are fixed point with 4 fraction bits: 0x8008 becomes 2048.5. The context's
    // XYOFFSET is not subtracted here.
    vx.x = static_cast<float>(x) / 16.0f;
    vx.y = static_cast<float>(y) / 16.0f;
    // A double holds each 32-bit depth value exactly, which a float could not.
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

// Counts the new vertex, draws once the primitive is complete and then keeps the vertices that the
// next one shares. The queue also advances when draw is false, so a skipped vertex still serves as
// a corner of later primitives.
void GS::vertexKick(bool draw)
{
    if (m_packetDiag)
        m_packetDiag->kick(*this, vertices[static_cast<std::uint32_t>(vertexCount) % 6], draw);
    ++vertexCount;
    ++kicks;
    // This test must come before the table lookup, since kNeeded has no entry for the reserved
    // type.
    if (prim.type == prim::kReserved)
        return;
    // Vertices per primitive, indexed by type: point, line, line strip, triangle, triangle strip,
    // triangle fan and sprite.
    static constexpr int kNeeded[7] = {1, 2, 2, 3, 3, 3, 2};
    if (vertexCount < kNeeded[prim.type])
        return;
    if (draw) {
        if (rasterizer.switches.probes.whiteDraw && prim.tme && ctx[prim.ctxt].tex0.TBP0 == 7072) [[unlikely]]
            gsprobe::whiteDraw(*this, vertices, kNeeded[prim.type]);
        rasterizer.drawPrimitive(*this, prim.type, vertices, kNeeded[prim.type]);
    }
    switch (prim.type) {
    case prim::kLineStrip:
        vertices[0] = vertices[1];
        vertexCount = 1;
        break;
    case prim::kTriangleStrip:
        // After vertices A, B, C a strip keeps B and C in slots 0 and 1, so the next vertex D
        // completes B, C, D.
        vertices[0] = vertices[1];
        vertices[1] = vertices[2];
        vertexCount = 2;
        break;
    case prim::kTriangleFan:
        // A fan keeps its centre in slot 0 and replaces just the last edge vertex: after A, B, C
        // the next triangle is A, C, D.
        vertices[1] = vertices[2];
        vertexCount = 2;
        break;
    default: vertexCount = 0; break;
    }
}

void GS::writeTex0(int context, std::uint64_t value)
{
    GSTex0Reg& t0 = ctx[context].tex0;
    t0.TBP0 = static_cast<std::uint32_t>(tex0::kTbp0.get(value));
    t0.TBW = static_cast<std::uint8_t>(tex0::kTbw.get(value));
    t0.PSM = static_cast<std::uint8_t>(tex0::kPsm.get(value));
    t0.TW = static_cast<std::uint8_t>(tex0::kTw.get(value));
    t0.TH = static_cast<std::uint8_t>(tex0::kTh.get(value));
    t0.TCC = static_cast<std::uint8_t>(tex0::kTcc.get(value));
    t0.TFX = static_cast<std::uint8_t>(tex0::kTfx.get(value));
    t0.CBP = static_cast<std::uint32_t>(tex0::kCbp.get(value));
    t0.CPSM = static_cast<std::uint8_t>(tex0::kCpsm.get(value));
    t0.CSM = static_cast<std::uint8_t>(tex0::kCsm.get(value));
    t0.CSA = static_cast<std::uint8_t>(tex0::kCsa.get(value));
    t0.CLD = static_cast<std::uint8_t>(tex0::kCld.get(value));
    // The fields above must be stored first, because latchClut is given nothing but the context
    // index and has to take the palette settings from the GS state. Formats without a palette skip
    // this.
    if (rasterizer.switches.clutCache && isIndexedPsm(t0.PSM))
        GSRasterizer::latchClut(*this, context);
    if (rasterizer.switches.probes.clut)
        gsprobe::clutLatch(*this, context);
}

// Decodes one register write in the plain 64-bit layout. The caller holds the mutex. Addresses
// without a case are ignored.
void GS::writeRegisterUnlocked(std::uint8_t address, std::uint64_t value)
{
    switch (address) {
    case kPrim: writePrim(value); break;
    case kRgbaq: {
        r = static_cast<std::uint8_t>(rgbaq::kR.get(value));
        g = static_cast<std::uint8_t>(rgbaq::kG.get(value));
        b = static_cast<std::uint8_t>(rgbaq::kB.get(value));
        a = static_cast<std::uint8_t>(rgbaq::kA.get(value));
        const std::uint32_t qbits = static_cast<std::uint32_t>(value >> 32);
        q = (qbits & 0x7FFFFFFFu) == 0 ? 1.0f : asFloat(qbits);
        break;
    }
    case kSt:
        s = asFloat(static_cast<std::uint32_t>(value));
        t = asFloat(static_cast<std::uint32_t>(value >> 32));
        break;
    case kUv:
        u = static_cast<std::uint16_t>(uv::kU.get(value));
        v = static_cast<std::uint16_t>(uv::kV.get(value));
        break;
    case kXyzf2:
    case kXyzf3:
        vertexWrite(static_cast<std::uint32_t>(xyzf::kX.get(value)), static_cast<std::uint32_t>(xyzf::kY.get(value)),
                    static_cast<double>(xyzf::kZ.get(value)), static_cast<std::uint8_t>(xyzf::kF.get(value)),
                    address == kXyzf2);
        break;
    case kXyz2:
    case kXyz3:
        vertexWrite(static_cast<std::uint32_t>(xyz::kX.get(value)), static_cast<std::uint32_t>(xyz::kY.get(value)),
                    static_cast<double>(xyz::kZ.get(value)), fog, address == kXyz2);
        break;
    case kTex0_1:
    // The two contexts have neighbouring addresses, so subtracting the first one gives the index:
    // TEX0_1 gives 0 and TEX0_2 gives 1. The other paired registers below use the same rule.
    case kTex0_2: writeTex0(address - kTex0_1, value); break;
    case kClamp1:
    // CLAMP is stored undecoded, as are TEX1, MIPTBP, ALPHA and TEST, so code that uses them has
    // to extract the fields itself.
    case kClamp2: ctx[address - kClamp1].clamp = value; break;
    case kFog: fog = static_cast<std::uint8_t>(fog::kF.get(value)); break;
    case kTex1_1:
    case kTex1_2: ctx[address - kTex1_1].tex1 = value; break;
    case kTex2_1:
    case kTex2_2: {
        // TEX2 replaces the pixel format and palette fields of TEX0 and leaves the texture
        // address, width, size and function as they were. The palette is latched again because its
        // source may have changed.
        GSTex0Reg& t0 = ctx[address - kTex2_1].tex0;
        t0.PSM = static_cast<std::uint8_t>(tex0::kPsm.get(value));
        t0.CBP = static_cast<std::uint32_t>(tex0::kCbp.get(value));
        t0.CPSM = static_cast<std::uint8_t>(tex0::kCpsm.get(value));
        t0.CSM = static_cast<std::uint8_t>(tex0::kCsm.get(value));
        t0.CSA = static_cast<std::uint8_t>(tex0::kCsa.get(value));
        t0.CLD = static_cast<std::uint8_t>(tex0::kCld.get(value));
        if (rasterizer.switches.clutCache && isIndexedPsm(t0.PSM))
            GSRasterizer::latchClut(*this, address - kTex2_1);
        break;
    }
    case kXyoffset1:
    case kXyoffset2:
        ctx[address - kXyoffset1].ofx = static_cast<std::uint16_t>(xyoffset::kOfx.get(value));
        ctx[address - kXyoffset1].ofy = static_cast<std::uint16_t>(xyoffset::kOfy.get(value));
        break;
    case kPrmodecont: prmodecontAC = static_cast<std::uint8_t>(prmodecont::kAc.get(value)); break;
    case kPrmode:
        // While AC is 1, as after a reset, the modes come from PRIM and this write has no effect.
        // When it does apply, it keeps the primitive type and the queued vertices.
        if (prmodecontAC == 1)
            break;
        setPrimModes(prim, value);
        break;
    case kTexclut:
        texclutCBW = static_cast<std::uint8_t>(texclut::kCbw.get(value));
        texclutCOU = static_cast<std::uint8_t>(texclut::kCou.get(value));
        texclutCOV = static_cast<std::uint16_t>(texclut::kCov.get(value));
        break;
    case kMiptbp1_1:
    case kMiptbp1_2: ctx[address - kMiptbp1_1].miptbp1 = value; break;
    case kMiptbp2_1:
    case kMiptbp2_2: ctx[address - kMiptbp2_1].miptbp2 = value; break;
    case kTexa:
        texaTA0 = static_cast<std::uint8_t>(texa::kTa0.get(value));
        texaAEM = static_cast<std::uint8_t>(texa::kAem.get(value));
        texaTA1 = static_cast<std::uint8_t>(texa::kTa1.get(value));
        break;
    case kFogcol: fogcol = static_cast<std::uint32_t>(fogcol::kAll.get(value)); break;
    case kScissor1:
    case kScissor2: {
        GSContext& c = ctx[address - kScissor1];
        c.SCAX0 = static_cast<std::uint32_t>(scissor::kScax0.get(value));
        c.SCAX1 = static_cast<std::uint32_t>(scissor::kScax1.get(value));
        c.SCAY0 = static_cast<std::uint32_t>(scissor::kScay0.get(value));
        c.SCAY1 = static_cast<std::uint32_t>(scissor::kScay1.get(value));
        break;
    }
    case kAlpha1:
    case kAlpha2: ctx[address - kAlpha1].alpha = value; break;
    case kTest1:
    case kTest2: ctx[address - kTest1].test = value; break;
    case kPabe: pabe = static_cast<std::uint8_t>(pabe::kPabe.get(value)); break;
    case kFba1:
    case kFba2: ctx[address - kFba1].FBA = static_cast<std::uint32_t>(value); break;
    case kFrame1:
    case kFrame2: {
        GSContext& f = ctx[address - kFrame1];
        const GSFrameReg newFrame{
            static_cast<std::uint32_t>(frame::kFbp.get(value)), static_cast<std::uint32_t>(frame::kFbw.get(value)),
            static_cast<std::uint32_t>(frame::kPsm.get(value)), static_cast<std::uint32_t>(frame::kFbmsk.get(value))};
        // Captures the picture when a path 3 packet moves context 2 to a different frame base. It
        // has to run before the assignments below, while the context still describes the old
        // frame. A write that repeats the same FBP does not trigger it.
        if (address == kFrame2 && presentAtFrameClear && currentPath == 3 && packetInProgress
            && newFrame.FBP != f.FBP) {
            const GSFrameReg oldFrame{f.FBP, f.FBW, f.PSM, f.FBMSK};
            captureFrameClearPresentationUnlocked(newFrame, oldFrame);
        }
        f.FBP = newFrame.FBP;
        f.FBW = newFrame.FBW;
        f.PSM = newFrame.PSM;
        f.FBMSK = newFrame.FBMSK;
        break;
    }
    case kZbuf1:
    case kZbuf2: {
        GSContext& c = ctx[address - kZbuf1];
        c.zbp = static_cast<std::uint32_t>(zbuf::kZbp.get(value));
        // The register's format field is combined with the bits common to the Z formats, so zpsm
        // holds a full format code of the kind used elsewhere for pixel formats.
        c.zpsm = static_cast<std::uint8_t>(zbuf::kPsm.get(value) | zbuf::kZFormatBits);
        c.zmsk = static_cast<std::uint8_t>(zbuf::kZmsk.get(value));
        break;
    }
    case kBitbltbuf:
        bitbltbuf.SBP = static_cast<std::uint32_t>(bitbltbuf::kSbp.get(value));
        bitbltbuf.SBW = static_cast<std::uint8_t>(bitbltbuf::kSbw.get(value));
        bitbltbuf.SPSM = static_cast<std::uint8_t>(bitbltbuf::kSpsm.get(value));
        bitbltbuf.DBP = static_cast<std::uint32_t>(bitbltbuf::kDbp.get(value));
        bitbltbuf.DBW = static_cast<std::uint8_t>(bitbltbuf::kDbw.get(value));
        bitbltbuf.DPSM = static_cast<std::uint8_t>(bitbltbuf::kDpsm.get(value));
        break;
    case kTrxpos:
        trxpos.SSAX = static_cast<std::uint16_t>(trxpos::kSsax.get(value));
        trxpos.SSAY = static_cast<std::uint16_t>(trxpos::kSsay.get(value));
        trxpos.DSAX = static_cast<std::uint16_t>(trxpos::kDsax.get(value));
        trxpos.DSAY = static_cast<std::uint16_t>(trxpos::kDsay.get(value));
        trxpos.DIR = static_cast<std::uint8_t>(trxpos::kDir.get(value));
        break;
    case kTrxreg:
        rrw = static_cast<std::uint16_t>(trxreg::kRrw.get(value));
        rrh = static_cast<std::uint16_t>(trxreg::kRrh.get(value));
        break;
    // The write to TRXDIR is what starts a transfer, so BITBLTBUF, TRXPOS and TRXREG have to be
    // written before it.
    case kTrxdir: startTransfer(static_cast<std::uint32_t>(trxdir::kXdir.get(value))); break;
    case kHwreg: {
        // HWREG brings 8 bytes of image data at a time, which need not end on a pixel. With a
        // 24-bit format, one write holds two pixels and 2 bytes of a third, which processImageData
        // keeps for the next write.
        std::uint8_t bytes[8];
        std::memcpy(bytes, &value, 8);
        processImageData(bytes, 8);
        break;
    }
    case kDisplayDispfb1:
    case kDisplayDisplay1:
    case kDisplayDispfb2:
    case kDisplayDisplay2:
    case kDisplayBgcolor:
        if (privilegedRegisters) {
            static constexpr int kIndex[] = {kDispfb1, kDisplay1, kDispfb2, kDisplay2};
            // BGCOLOR is tested first, so kIndex is used just for the four registers before it and
            // its order must follow their addresses.
            privilegedRegisters[address == kDisplayBgcolor ? kBgcolor : kIndex[address - kDisplayDispfb1]] = value;
        }
        break;
    case kSignal:
        if (privilegedRegisters) {
            const std::uint64_t mask = siglbl::kMask.get(value);
            const std::uint64_t old = privilegedRegisters[kSiglblid];
            // The mask selects which bits of the low half change: old 0x11112222 with mask
            // 0x0000FFFF and value 0x33334444 gives 0x11114444. The high half belongs to LABEL and
            // is kept.
            const std::uint64_t low = ((old & ~mask) | (value & mask)) & 0xFFFFFFFFu;
            privilegedRegisters[kSiglblid] = (old & 0xFFFFFFFF00000000ull) | low;
            privilegedRegisters[kCsr] |= ps2_regs::kCsrSignal;
            jxo::guest_time::quiet_generation.fetch_add(1);
        }
        break;
    case kFinish:
        if (privilegedRegisters)
            privilegedRegisters[kCsr] |= ps2_regs::kCsrFinish;
        jxo::guest_time::quiet_generation.fetch_add(1);
        break;
    case kLabel:
        if (privilegedRegisters) {
            const std::uint64_t mask = siglbl::kMask.get(value);
            const std::uint64_t old = privilegedRegisters[kSiglblid] >> 32;
            const std::uint64_t high = ((old & ~mask) | (value & mask)) & 0xFFFFFFFFu;
            // The same masked merge as for SIGNAL, but on the high half of SIGLBLID; the low half
            // is kept.
            privilegedRegisters[kSiglblid] = (privilegedRegisters[kSiglblid] & 0xFFFFFFFFu) | (high << 32);
        }
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Transfers

void GS::startTransfer(std::uint32_t xdir)
{
    // Resets the progress of the transfer. Copies out of or within local memory run to the end
    // right here, while a transfer from the host just waits for processImageData to bring its
    // bytes.
    trxdir = xdir;
    curX = trxpos.DSAX;
    curY = trxpos.DSAY;
    // The cast makes the product unsigned, since two 16-bit values would otherwise be multiplied
    // as signed int and could overflow.
    totalPixels = static_cast<std::uint32_t>(rrw) * rrh;
    donePixels = 0;
    m_partialBytes = 0;
    if (!localMemory)
        return;
    if (xdir == trxdir::kLocalToHost)
        performLocalToHostToBuffer();
    else if (xdir == trxdir::kLocalToLocal)
        performLocalToLocalTransfer();
}

// Stores one pixel at the cursor and moves on, returning to the left edge after rrw pixels. The
// caller makes sure that rrw is not 0 and that local memory is present.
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
    // Data that arrives without an active transfer from the host is dropped. Testing for zero
    // sizes here also protects the remainder by rrw in the loops below.
    if (trxdir != 0 || !localMemory || rrw == 0 || rrh == 0 || !data)
        return;
    // Draws queued before this upload may still read or write the area, so they have to run before
    // new pixels replace it.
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
    // Closes the transfer once the rectangle is full. Surplus bytes in this call are then skipped,
    // and later calls return at the trxdir test until a new TRXDIR write.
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
            if (psm == kPsmt4) {
                // T4 inline from the page table: two nibbles, each into its own byte half.
                for (std::uint32_t half = 0; half < 2; ++half) {
                    // The page table gives a nibble index: n >> 1 is the byte and n & 1 selects
                    // its half. For n = 7, byte 3 is changed with a shift of 4, so 0x12 with
                    // nibble 0xA becomes 0xA2. The low nibble of each host byte is the left pixel.
                    const std::uint32_t n = GSMem::Nibble4(dbp, dbw, curX + half, curY);
                    const std::uint32_t nibble = half ? byte >> 4 : byte & 0xF;
                    // This path does not go through the format's writer, so it has to report the
                    // write to the watch itself. The CT32 loop below does the same.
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
        // Still not a whole pixel: the bytes stay in m_partial for the next call, and the cursor
        // does not move.
        if (m_partialBytes < n)
            return;
        std::uint32_t value = 0;
        std::memcpy(&value, m_partial, n);
        m_partialBytes = 0;
        writeImagePixel(value);
        if (finished())
            return;
    }
    if (psm == kPsmct32) {
        // CT32 inline from the page table.
        const auto& page = GSMem::InitLookupTables().C32;
        const std::uint32_t dbw = std::max<std::uint32_t>(bitbltbuf.DBW, 1);
        const std::uint32_t dbp = bitbltbuf.DBP;
        // Takes all whole pixels, so the general loop below finds fewer than 4 bytes left for this
        // format. Of 10 bytes, two pixels are written here and 2 bytes go to m_partial.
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
    // Fewer than n bytes are left, and m_partialBytes is 0 at this point because an earlier
    // partial pixel was completed above. Between calls it therefore stays below the size of one
    // pixel.
    while (at < size)
        m_partial[m_partialBytes++] = data[at++];
}

// Copies the rectangle pixel by pixel within local memory and then closes the transfer. Queued
// draws run first, since they may produce the source or use the old contents of the destination.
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
    const bool direct = bitbltbuf.SPSM == kPsmct32 && bitbltbuf.DPSM == kPsmct32;
    const PixelRead& read = readPixel[bitbltbuf.SPSM & 63];
    const PixelWrite& write = writePixel[bitbltbuf.DPSM & 63];
    for (std::uint32_t i = 0; i < rrh; ++i) {
        // DIR sets the order of the copy: bit 0 goes from the bottom row up and bit 1 from the
        // right column to the left. This matters when the areas overlap. Moving a row one pixel to
        // the right has to start at its right end, or each pixel would be overwritten before it is
        // read.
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
                // With other formats the raw value from the source reader goes straight to the
                // destination writer, with no colour conversion in between.
                write(localMemory, bitbltbuf.DBP, bitbltbuf.DBW, dx, dy,
                      read(localMemory, bitbltbuf.SBP, bitbltbuf.SBW, sx, sy));
            }
        }
    }
    trxdir = 3;
}

// Copies the whole source rectangle into localToHost at once, after queued draws have landed.
// Later drawing does not change the data, and consumeLocalToHostBytes hands it out piece by piece.
// A new transfer discards bytes not yet read.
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
    // Reserves the packed size in bytes: 16 by 16 pixels of 24 bits need 24 * 256 / 8 = 768. The
    // product is formed as size_t.
    localToHost.reserve(static_cast<std::size_t>(bitsPerPixel) * total / 8);
    const std::uint32_t sbw = std::max<std::uint32_t>(bitbltbuf.SBW, 1);
    const PixelRead& read = readPixel[psm & 63];
    // If rrw is 0 then total is 0 as well, so the loop never divides by it.
    for (std::uint32_t k = 0; k < total;) {
        const std::uint32_t x = trxpos.SSAX + k % rrw;
        const std::uint32_t y = trxpos.SSAY + k / rrw;
        const std::uint32_t value = read(localMemory, bitbltbuf.SBP, sbw, x, y);
        if (bpp == 0) {
            const std::uint32_t next = read(localMemory, bitbltbuf.SBP, sbw, x + 1, y);
            // Two 4-bit pixels share a byte with the left one in the low half, the same order in
            // which processImageData unpacks them.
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

// Hands out the captured bytes in order and advances a read position instead of erasing them. With
// 768 bytes held and a maximum of 512, calls return 512, then 256, then 0. The result is also 0
// for a null destination.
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
