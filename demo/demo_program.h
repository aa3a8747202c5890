// The demo game's guest program: its MIPS code, the DMA chains it kicks and the scene they draw, as the
// boot-executable generator writes them and as the hand-written translated functions
// (demo_translated.cpp) follow them. Tests compute the expected pixels from the same constants.
//
// Once: GsSetCrt (interlaced NTSC, frame mode) by system call. Per field s (s = 0, 1, ...):
// - display: PMODE, DISPFB1 showing frame buffer (s + 1) & 1, which field s - 1 drew; DISPLAY1 640 x 448;
//   BGCOLOR from s;
// - the VIF1 chain: a DIRECT of a PATH2 packet that points the frame at buffer s & 1, clears it with a
//   sprite and draws a Gouraud-shaded triangle strip whose vertices (carried by a REF tag) move 4 pixels
//   to the right per field; then an UNPACK of the same vertices into VU1 memory and a MARK;
// - the GIF chain (PATH3): a sprite textured from a 32 x 32 paletted 8-bit image through its CLUT, and
//   an alpha-blended sprite; in field 0 the chain first uploads the image and its CLUT;
// - then it waits for the next VBlank start with the SDK's sceGsSyncV (a host routine stands in for it),
//   keeps the CSR value in RDRAM and acknowledges VSINT.
// It never returns.
//
// Before all of that, the sound scene (the boot executable's entry): it binds an RPC client to the
// sound-driver server, copies a small synthetic sound bank into IOP memory by SIF DMA, and walks a table
// of sound-driver calls that initialise the driver, load the bank, set up voice 0 on its first sample
// and key it on; then it goes on at the display set-up above. The voice loops for the whole run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace jxo::demo {

inline constexpr std::uint32_t kEntry = 0x00100000;
inline constexpr std::uint32_t kFrameLoop = 0x00100028;
inline constexpr std::uint32_t kAfterSyncV = 0x001000F8;  // where the program goes on after the VSync wait
inline constexpr std::uint32_t kSyncV = 0x00100120;       // sceGsSyncV's guest body
inline constexpr std::uint32_t kGp = 0x00380000;          // the program's gp: zeroed data below it
inline constexpr std::uint32_t kDataBase = 0x00200000;        // the VIF1 chain
inline constexpr std::uint32_t kGifChainAddress = 0x00201000; // the GIF chain of every field
inline constexpr std::uint32_t kUploadChainAddress = 0x00202000; // field 0: image and CLUT, then the GIF chain
inline constexpr std::uint32_t kVertexAddress = 0x00203000;   // the strip's vertices (RGBAQ, XYZ2 each)
inline constexpr std::uint32_t kCsrLog = 0x00300000;          // one CSR word per field (1024 fields, wrapping)
inline constexpr std::uint32_t kSoundScene = 0x00100400;      // the sound scene's code: the entry
inline constexpr std::uint32_t kSoundData = 0x00240000;       // its client record, requests and bank

// ---- The scene ----------------------------------------------------------------------------------

inline constexpr std::uint32_t kFrameWidth = 640;
inline constexpr std::uint32_t kFrameHeight = 448;
inline constexpr std::uint32_t kFrameBufferWidth = kFrameWidth / 64; // FBW
// Frame buffer b (0 or 1) starts at page b << 8 (FBP, 8 KiB pages).
inline constexpr std::uint32_t framePage(std::uint32_t buffer) { return (buffer & 1) << 8; }
inline constexpr std::uint32_t drawnBuffer(std::uint32_t field) { return field & 1; }
inline constexpr std::uint32_t shownBuffer(std::uint32_t field) { return (field + 1) & 1; }
inline constexpr std::uint32_t kDepthPage = 448; // depth buffer, never written (ZMSK)

// Colours as the GS stores them: red in the low byte, alpha in the high one.
inline constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    return r | (g << 8) | (b << 16) | (a << 24);
}
inline constexpr std::uint32_t kClearColour = rgba(0x10, 0x20, 0x40, 0x00);

struct StripVertex {
    std::uint32_t x, y; // pixels, before the field's offset
    std::uint32_t colour;
};
inline constexpr std::array<StripVertex, 4> kStrip = {{
    {40, 280, rgba(255, 0, 0, 0x80)},
    {40, 420, rgba(0, 255, 0, 0x80)},
    {200, 280, rgba(0, 0, 255, 0x80)},
    {200, 420, rgba(255, 255, 255, 0x80)},
}};
// The strip's offset to the right in field s, in pixels.
inline constexpr std::uint32_t stripOffset(std::uint32_t field) { return (field * 4) & 0xFF; }

// The texture: 32 x 32 texels of 8 bits at block kTextureBlock (TBW 2), its 256-entry CLUT of 32-bit
// colours as a 16 x 16 image at block kClutBlock, drawn 4 times enlarged at (kTexturedX, kTexturedY).
inline constexpr std::uint32_t kTextureSize = 32;
inline constexpr std::uint32_t kTextureBlock = 400 * 32;
inline constexpr std::uint32_t kClutBlock = 402 * 32;
inline constexpr std::uint32_t kTexturedX = 300, kTexturedY = 60, kTexturedScale = 4;
inline constexpr std::uint8_t texelIndex(std::uint32_t u, std::uint32_t v)
{
    return static_cast<std::uint8_t>((u * 7 + v * 13) & 0xFF);
}
inline constexpr std::uint32_t paletteColour(std::uint32_t index)
{
    return rgba(index & 0xFF, 255 - (index & 0xFF), (index * 5) & 0xFF, 0x80);
}
// Where an 8-bit index's entry lies in the 16 x 16 CLUT image: bits 3 and 4 of the index swap places.
inline constexpr std::uint32_t clutPosition(std::uint32_t index)
{
    return (index & 0xE7) | ((index & 0x08) << 1) | ((index & 0x10) >> 1);
}

// The blended sprite: (Cs - Cd) x As / 128 + Cd over what lies below it, with colour clamping.
inline constexpr std::uint32_t kBlendX0 = 480, kBlendY0 = 40, kBlendX1 = 600, kBlendY1 = 200;
inline constexpr std::uint32_t kBlendColour = rgba(255, 255, 0, 0x40);

// ---- MIPS encoding ------------------------------------------------------------------------------

namespace mips {

enum Reg : std::uint32_t {
    zero = 0, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14,
    t7 = 15, s0 = 16, s1 = 17, s2 = 18, s3 = 19, s4 = 20, s5 = 21, s6 = 22, gp = 28, ra = 31,
};

constexpr std::uint32_t r(std::uint32_t rs, std::uint32_t rt, std::uint32_t rd, std::uint32_t sa, std::uint32_t funct)
{
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
constexpr std::uint32_t i(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::uint32_t imm)
{
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr std::uint32_t addiu(Reg rt, Reg rs, std::int32_t imm) { return i(0x09, rs, rt, static_cast<std::uint32_t>(imm)); }
constexpr std::uint32_t ori(Reg rt, Reg rs, std::uint32_t imm) { return i(0x0D, rs, rt, imm); }
constexpr std::uint32_t andi(Reg rt, Reg rs, std::uint32_t imm) { return i(0x0C, rs, rt, imm); }
constexpr std::uint32_t lui(Reg rt, std::uint32_t imm) { return i(0x0F, 0, rt, imm); }
constexpr std::uint32_t sw(Reg rt, std::int32_t offset, Reg base) { return i(0x2B, base, rt, static_cast<std::uint32_t>(offset)); }
constexpr std::uint32_t lw(Reg rt, std::int32_t offset, Reg base) { return i(0x23, base, rt, static_cast<std::uint32_t>(offset)); }
constexpr std::uint32_t addu(Reg rd, Reg rs, Reg rt) { return r(rs, rt, rd, 0, 0x21); }
constexpr std::uint32_t orr(Reg rd, Reg rs, Reg rt) { return r(rs, rt, rd, 0, 0x25); }
constexpr std::uint32_t sll(Reg rd, Reg rt, std::uint32_t sa) { return r(0, rt, rd, sa, 0x00); }
constexpr std::uint32_t syscall() { return 0x0000000C; }
constexpr std::uint32_t nop() { return 0; }
constexpr std::uint32_t branch(std::uint32_t op, Reg rs, Reg rt, std::uint32_t at, std::uint32_t target)
{
    return i(op, rs, rt, static_cast<std::uint32_t>((static_cast<std::int32_t>(target) - static_cast<std::int32_t>(at + 4)) >> 2));
}
constexpr std::uint32_t j(std::uint32_t target) { return (0x02u << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr std::uint32_t jal(std::uint32_t target) { return (0x03u << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr std::uint32_t jr(Reg rs) { return r(rs, 0, 0, 0, 0x08); }

} // namespace mips

// ---- The chains -----------------------------------------------------------------------------------

// Quadwords of a chain as 32-bit words, little-endian.
using Quad = std::array<std::uint32_t, 4>;

namespace gs {

constexpr Quad ad(std::uint32_t reg, std::uint32_t lo, std::uint32_t hi = 0) { return {lo, hi, reg, 0}; }
constexpr std::uint32_t xy(std::uint32_t x, std::uint32_t y) { return (x * 16) | ((y * 16) << 16); }
constexpr std::uint32_t uv(std::uint32_t u, std::uint32_t v) { return (u * 16) | ((v * 16) << 16); }
constexpr std::uint32_t kQOne = 0x3F800000; // Q = 1.0
// A GIF tag: NLOOP, EOP, PRE/PRIM, FLG (0 packed, 2 image), NREG and the register list.
constexpr Quad tag(std::uint32_t nloop, bool eop, std::uint32_t flg, std::uint32_t nreg, std::uint32_t regs,
                   std::uint32_t prim = 0, bool pre = false)
{
    return {nloop | (eop ? 0x8000u : 0u), (pre ? 1u << 14 : 0u) | (prim << 15) | (flg << 26) | (nreg << 28), regs, 0};
}
// TEX0 of the textured sprite: PSMT8 at kTextureBlock, TBW 2, 32 x 32, RGBA decal, CLUT PSMCT32 CSM1 at
// kClutBlock, loaded at every write.
constexpr std::uint64_t kTex0 = std::uint64_t{kTextureBlock} | (std::uint64_t{2} << 14) | (std::uint64_t{0x13} << 20) |
                                (std::uint64_t{5} << 26) | (std::uint64_t{5} << 30) | (std::uint64_t{1} << 34) |
                                (std::uint64_t{1} << 35) | (std::uint64_t{kClutBlock} << 37) | (std::uint64_t{1} << 61);

} // namespace gs

// DMA tags: ID 1 CNT, 2 NEXT, 3 REF, 7 END.
constexpr Quad dmaTag(std::uint32_t id, std::uint32_t qwc, std::uint32_t addr = 0) { return {qwc | (id << 28), addr, 0, 0}; }

// The VIF1 chain: CNT [STCYCL, DIRECT 21] and the PATH2 packet's head (frame set-up and the clear sprite,
// then the strip's tag), REF the 8 vertex quadwords (the rest of the DIRECT), CNT [FLUSH, STMOD, UNPACK
// V4-32 of 8 to VU1 quadword 0], REF the vertices again, END [MARK].
inline constexpr std::array<Quad, 21> kVif1Chain = [] {
    using namespace gs;
    std::array<Quad, 21> q{};
    q[0] = dmaTag(1, 14);
    q[1] = {0x01000101, 0, 0, 0x50000000 | 21};
    q[2] = tag(11, false, 0, 1, 0xE);
    q[3] = ad(0x4C, kFrameBufferWidth << 16);             // FRAME_1 (FBP rewritten every field)
    q[4] = ad(0x4E, kDepthPage, 1);                       // ZBUF_1: ZMSK
    q[5] = ad(0x47, 0x30000);                             // TEST_1: depth test always passes
    q[6] = ad(0x40, (kFrameWidth - 1) << 16, (kFrameHeight - 1) << 16); // SCISSOR_1
    q[7] = ad(0x18, 0);                                   // XYOFFSET_1
    q[8] = ad(0x1A, 1);                                   // PRMODECONT
    q[9] = ad(0x46, 1);                                   // COLCLAMP
    q[10] = ad(0x00, 6);                                  // PRIM: sprite
    q[11] = ad(0x01, kClearColour, kQOne);                // RGBAQ
    q[12] = ad(0x05, xy(0, 0));                           // XYZ2
    q[13] = ad(0x05, xy(kFrameWidth, kFrameHeight));      // XYZ2
    q[14] = tag(4, true, 0, 2, 0x51, 0x0C, true);         // the strip: PRIM triangle strip, Gouraud; RGBAQ, XYZ2
    q[15] = dmaTag(3, 8, kVertexAddress);
    q[16] = dmaTag(1, 1);
    q[17] = {0x11000000, 0x05000000, 0, 0x6C080000};      // FLUSH, STMOD 0, NOP, UNPACK V4-32 num 8 at 0
    q[18] = dmaTag(3, 8, kVertexAddress);
    q[19] = dmaTag(7, 1);
    q[20] = {0x07001234, 0, 0, 0};                        // MARK 0x1234
    return q;
}();
// The FRAME_1 word the program rewrites, as an offset from kDataBase.
inline constexpr std::int32_t kFrameRegOffset = 3 * 16;

// The strip's vertices: per vertex an RGBAQ and an XYZ2 quadword in packed form. The program rewrites
// the X words with the field's offset.
inline constexpr std::array<Quad, 8> kVertices = [] {
    std::array<Quad, 8> q{};
    for (std::size_t k = 0; k < kStrip.size(); ++k) {
        const std::uint32_t c = kStrip[k].colour;
        q[2 * k] = {c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24};
        q[2 * k + 1] = {kStrip[k].x * 16, kStrip[k].y * 16, 0, 0};
    }
    return q;
}();
inline constexpr std::int32_t vertexXOffset(std::size_t k)
{
    return static_cast<std::int32_t>(kVertexAddress - kDataBase + (2 * k + 1) * 16);
}

// The GIF chain of every field: END and a packet of 17 A+D writes: blending and texture state, the
// textured sprite, the blended sprite.
inline constexpr std::array<Quad, 19> kGifChain = [] {
    using namespace gs;
    std::array<Quad, 19> q{};
    q[0] = dmaTag(7, 18);
    q[1] = tag(17, true, 0, 1, 0xE);
    q[2] = ad(0x42, 0x44);                                // ALPHA_1: (Cs - Cd) x As + Cd
    q[3] = ad(0x49, 0);                                   // PABE
    q[4] = ad(0x4A, 0);                                   // FBA_1
    q[5] = ad(0x3F, 0);                                   // TEXFLUSH
    q[6] = ad(0x14, 0);                                   // TEX1_1: nearest
    q[7] = ad(0x08, 0);                                   // CLAMP_1: repeat
    q[8] = ad(0x06, static_cast<std::uint32_t>(kTex0), static_cast<std::uint32_t>(kTex0 >> 32)); // TEX0_1
    q[9] = ad(0x00, 0x116);                               // PRIM: sprite, textured, UV
    q[10] = ad(0x01, rgba(0x80, 0x80, 0x80, 0x80), kQOne);
    q[11] = ad(0x03, uv(0, 0));
    q[12] = ad(0x05, xy(kTexturedX, kTexturedY));
    q[13] = ad(0x03, uv(kTextureSize, kTextureSize));
    q[14] = ad(0x05, xy(kTexturedX + kTextureSize * kTexturedScale, kTexturedY + kTextureSize * kTexturedScale));
    q[15] = ad(0x00, 0x46);                               // PRIM: sprite, blended
    q[16] = ad(0x01, kBlendColour, kQOne);
    q[17] = ad(0x05, xy(kBlendX0, kBlendY0));
    q[18] = ad(0x05, xy(kBlendX1, kBlendY1));
    return q;
}();

// Field 0's chain: NEXT to the GIF chain, carrying the image transfer of the texture (32 x 32 PSMT8) and
// then of its CLUT (16 x 16 PSMCT32).
inline constexpr std::array<Quad, 141> kUploadChain = [] {
    using namespace gs;
    std::array<Quad, 141> q{};
    std::size_t n = 0;
    q[n++] = dmaTag(2, 140, kGifChainAddress);
    q[n++] = tag(4, false, 0, 1, 0xE);
    q[n++] = ad(0x50, 0, kTextureBlock | (2u << 16) | (0x13u << 24)); // BITBLTBUF: DBP, DBW 2, PSMT8
    q[n++] = ad(0x51, 0);                                            // TRXPOS
    q[n++] = ad(0x52, kTextureSize, kTextureSize);                   // TRXREG
    q[n++] = ad(0x53, 0);                                            // TRXDIR: host to local
    q[n++] = tag(64, false, 2, 0, 0);
    for (std::uint32_t k = 0; k < 64; ++k) {
        Quad& image = q[n++];
        for (std::uint32_t b = 0; b < 16; ++b) {
            const std::uint32_t texel = k * 16 + b;
            image[b / 4] |= std::uint32_t{texelIndex(texel % kTextureSize, texel / kTextureSize)} << (8 * (b % 4));
        }
    }
    q[n++] = tag(4, false, 0, 1, 0xE);
    q[n++] = ad(0x50, 0, kClutBlock | (1u << 16));                    // BITBLTBUF: DBP, DBW 1, PSMCT32
    q[n++] = ad(0x51, 0);
    q[n++] = ad(0x52, 16, 16);
    q[n++] = ad(0x53, 0);
    q[n++] = tag(64, true, 2, 0, 0);
    std::array<std::uint32_t, 256> clut{};
    for (std::uint32_t index = 0; index < 256; ++index)
        clut[clutPosition(index)] = paletteColour(index);
    for (std::uint32_t k = 0; k < 64; ++k)
        q[n++] = {clut[4 * k], clut[4 * k + 1], clut[4 * k + 2], clut[4 * k + 3]};
    return q;
}();

// ---- The sound scene --------------------------------------------------------------------------------

inline constexpr std::uint32_t kSoundServer = 0x80000601;
// Offsets in the sound data.
inline constexpr std::uint32_t kSoundClient = 0x000;  // the RPC client record
inline constexpr std::uint32_t kSoundDma = 0x040;     // two SIF DMA records: bank header, bank body
inline constexpr std::uint32_t kSoundTable = 0x080;   // the calls: {number, send, send size, receive, receive size}
inline constexpr std::uint32_t kSoundRequests = 0x200; // their requests
inline constexpr std::uint32_t kSoundReceive = 0x400; // where replies go
inline constexpr std::uint32_t kSoundVoice = 0x440;   // the voice's attribute record (64 bytes)
inline constexpr std::uint32_t kBankHeader = 0x1000;  // the bank as the game keeps it: header ...
inline constexpr std::uint32_t kBankBody = 0x2000;    // ... and sample data
inline constexpr std::uint32_t kIopBankBytes = 0x2000; // IOP memory asked for: header, then the body at +0x1000

// The bank: 2 programs, a sample of 0x800 bytes of loud looping blocks (the first block sets the loop
// start, the last ends the loop and repeats), sizes in 8-byte units.
inline constexpr std::size_t kBankHeaderBytes = 32 + 64 * 16 + 2 * 512 + 3 * 2;
inline constexpr std::size_t kBankBodyBytes = 0xC00;
inline constexpr std::array<std::uint8_t, kBankHeaderBytes> kBankHeaderImage = [] {
    std::array<std::uint8_t, kBankHeaderBytes> h{};
    h[1] = 0x42, h[2] = 0x41, h[3] = 0x56; // "pBAV" with a 0 first byte
    h[4] = 7;                              // version
    h[18] = 2;                             // programs
    h[22] = 2;
    h[32 + 16 * 0] = 1; // tones of program 0
    h[32 + 16 * 2] = 3;
    const std::size_t sizes = 32 + 64 * 16 + 2 * 512;
    h[sizes + 2] = 0x00, h[sizes + 3] = 0x01; // 0x100 units: 0x800 bytes
    h[sizes + 4] = 0x80, h[sizes + 5] = 0x00;
    return h;
}();
inline constexpr std::array<std::uint8_t, kBankBodyBytes> kBankBodyImage = [] {
    std::array<std::uint8_t, kBankBodyBytes> b{};
    for (std::size_t at = 0; at < 0x800; at += 16) {
        b[at + 1] = at == 0 ? 0x04 : (at + 16 == 0x800 ? 0x03 : 0x00);
        for (std::size_t k = 2; k < 16; ++k)
            b[at + k] = static_cast<std::uint8_t>(k & 1 ? 0x77 : 0x99);
    }
    return b;
}();

struct SoundCall {
    std::uint32_t number;
    std::uint32_t request;     // offset in the sound data, 0: none
    std::uint32_t requestSize;
    std::uint32_t reply;       // offset in the sound data
    std::uint32_t replySize;
};
// Request records at kSoundRequests, 16 bytes each; the bank calls' IOP addresses are filled in by
// the program once it has its IOP memory.
inline constexpr std::uint32_t soundRequest(std::uint32_t n) { return kSoundRequests + 16 * n; }
inline constexpr std::array<std::array<std::uint32_t, 4>, 8> kSoundRequestWords = {{
    {0, 0, 0xFFFF, 0}, // 0: bank open: header (IOP address), any slot
    {0, 0, 0, 0},      // 1: bank transfer: body (IOP address), slot 0
    {0, 1, 0, 0},      // 2: bank completion
    {0, 0, 1, 0},      // 3: sample address: slot 0, sample 1
    {0, 1, 0, 0},      // 4: core 1
    {0, 127, 127, 0},  // 5: master volume, left and right
    {0, 0, 0, 0},      // 6: core 0
    {0, 1, 1, 0},      // 7: key on, voice 0
}};
inline constexpr std::uint32_t kBankOpenAddress = soundRequest(0) + 4;
inline constexpr std::uint32_t kBankTransferAddress = soundRequest(1) + 4;
inline constexpr std::array<SoundCall, 13> kSoundCalls = {{
    {0x4008, 0, 0, kSoundReceive, 16},                    // full initialisation
    {0xE621, 0, 0, kSoundReceive, 16},                    // callbacks on
    {0x4063, soundRequest(0), 12, kSoundReceive, 16},     // open the bank at its header
    {0x4066, soundRequest(1), 12, kSoundReceive, 16},     // transfer its body
    {0x4065, soundRequest(2), 8, kSoundReceive, 16},      // wait for the transfer
    {0x4059, soundRequest(3), 12, kSoundVoice + 28, 4},   // the sample's address, into the voice record
    {0x7240, kSoundVoice, 64, kSoundReceive, 16},         // voice 0: volumes, pitch, envelope, start
    {0x0002, soundRequest(4), 8, kSoundReceive, 16},      // core 1 ...
    {0x404A, soundRequest(5), 12, kSoundReceive, 16},     // ... master volume
    {0x0002, soundRequest(6), 8, kSoundReceive, 16},      // core 0 ...
    {0x404A, soundRequest(5), 12, kSoundReceive, 16},     // ... master volume
    {0x0005, soundRequest(7), 12, kSoundReceive, 16},     // key on
}};
// The voice record: voice 0; volumes (bits 0, 1), pitch (4), start address (7), envelope (17, 18).
inline constexpr std::array<std::uint8_t, 64> kSoundVoiceImage = [] {
    std::array<std::uint8_t, 64> v{};
    const auto put16 = [&v](std::size_t at, std::uint16_t x) {
        v[at] = static_cast<std::uint8_t>(x);
        v[at + 1] = static_cast<std::uint8_t>(x >> 8);
    };
    v[0] = 1;
    const std::uint32_t mask = 0x1 | 0x2 | 0x10 | 0x80 | (1u << 17) | (1u << 18);
    for (int k = 0; k < 4; ++k)
        v[4 + k] = static_cast<std::uint8_t>(mask >> (8 * k));
    put16(8, 0x3FFF);  // left
    put16(10, 0x3FFF); // right
    put16(20, 0x1000); // pitch: the sample's own rate
    put16(58, 0x000F); // attack and decay at once, sustain at full level
    put16(60, 0x1FC0); // sustain held
    return v;
}();

// ---- The code -------------------------------------------------------------------------------------

// One word per instruction from kEntry.
inline constexpr std::array<std::uint32_t, 74> kCode = [] {
    using namespace mips;
    return std::array<std::uint32_t, 74>{
        addiu(a0, zero, 1),          // 0x100000 interlaced
        addiu(a1, zero, 2),          // 0x100004 NTSC
        addiu(a2, zero, 0),          // 0x100008 frame mode
        addiu(v1, zero, 2),          // 0x10000C GsSetCrt
        syscall(),                   // 0x100010
        addu(s0, zero, zero),        // 0x100014 field number
        lui(s1, 0x1200),             // 0x100018 GS privileged registers
        lui(s2, 0x1000),             // 0x10001C
        ori(s2, s2, 0x8000),         // 0x100020 DMA channels (VIF0 at 0x10008000)
        lui(s3, 0x0020),             // 0x100024 chains
        // frame: 0x100028
        ori(t0, zero, 0x8001),       // 0x100028 PMODE: circuit 1, ALP 0x80
        sw(t0, 0x00, s1),            // 0x10002C
        addiu(t1, s0, 1),            // 0x100030 the buffer shown: the one the last field drew
        andi(t1, t1, 1),             // 0x100034
        sll(t1, t1, 8),              // 0x100038
        ori(t0, t1, 0x1400),         // 0x10003C DISPFB1: FBW 10, PSMCT32
        sw(t0, 0x70, s1),            // 0x100040
        lui(t0, 0x0180),             // 0x100044 DISPLAY1 low: MAGH 3
        sw(t0, 0x80, s1),            // 0x100048
        lui(t0, 0x001B),             // 0x10004C
        ori(t0, t0, 0xF9FF),         // 0x100050 DISPLAY1 high: DW 2559, DH 447 (640 x 448)
        sw(t0, 0x84, s1),            // 0x100054
        sll(t1, s0, 5),              // 0x100058 red from the field number
        andi(t1, t1, 0xFF),          // 0x10005C
        lui(t2, 0x0080),             // 0x100060 blue 0x80
        orr(t1, t1, t2),             // 0x100064
        ori(t1, t1, 0x4000),         // 0x100068 green 0x40
        sw(t1, 0xE0, s1),            // 0x10006C BGCOLOR
        andi(t1, s0, 1),             // 0x100070 the buffer drawn
        sll(t1, t1, 8),              // 0x100074
        lui(t0, kFrameBufferWidth),  // 0x100078
        orr(t0, t0, t1),             // 0x10007C FRAME_1: FBW 10, FBP
        sw(t0, kFrameRegOffset, s3), // 0x100080
        sll(t1, s0, 6),              // 0x100084 the strip's offset, 12.4 fixed point
        andi(t1, t1, 0xFF0),         // 0x100088
        ori(t0, zero, kStrip[0].x * 16), addu(t0, t0, t1), sw(t0, vertexXOffset(0), s3), // 0x10008C
        ori(t0, zero, kStrip[1].x * 16), addu(t0, t0, t1), sw(t0, vertexXOffset(1), s3), // 0x100098
        ori(t0, zero, kStrip[2].x * 16), addu(t0, t0, t1), sw(t0, vertexXOffset(2), s3), // 0x1000A4
        ori(t0, zero, kStrip[3].x * 16), addu(t0, t0, t1), sw(t0, vertexXOffset(3), s3), // 0x1000B0
        sw(s3, 0x1030, s2),          // 0x1000BC D1_TADR = the VIF1 chain
        sw(zero, 0x1020, s2),        // 0x1000C0 D1_QWC = 0
        ori(t0, zero, 0x0105),       // 0x1000C4 chain mode, from memory, STR
        sw(t0, 0x1000, s2),          // 0x1000C8 D1_CHCR
        addiu(t3, s3, 0x1000),       // 0x1000CC the GIF chain
        branch(0x05, s0, zero, 0x1000D0, 0x1000DC), // 0x1000D0 bne s0, zero, kick
        nop(),                       // 0x1000D4
        addiu(t3, s3, 0x2000),       // 0x1000D8 field 0: the upload chain first
        sw(t3, 0x2030, s2),          // 0x1000DC kick: D2_TADR
        sw(zero, 0x2020, s2),        // 0x1000E0 D2_QWC
        sw(t0, 0x2000, s2),          // 0x1000E4 D2_CHCR
        lui(s4, 0x0030),             // 0x1000E8 the CSR log
        lui(gp, kGp >> 16),          // 0x1000EC
        jal(kSyncV),                 // 0x1000F0 wait for the next VBlank start
        nop(),                       // 0x1000F4
        lw(t5, 0x1000, s1),          // 0x1000F8 after the wait: CSR
        andi(t7, s0, 0x3FF),         // 0x1000FC keep the CSR value
        sll(t7, t7, 2),              // 0x100100
        addu(t7, s4, t7),            // 0x100104
        sw(t5, 0, t7),               // 0x100108
        ori(t6, zero, 8),            // 0x10010C acknowledge VSINT
        sw(t6, 0x1000, s1),          // 0x100110
        addiu(s0, s0, 1),            // 0x100114 next field
        j(kFrameLoop),               // 0x100118
        nop(),                       // 0x10011C
        // sceGsSyncV: 0x100120 (the host routine bound at this address runs instead)
        jr(ra),                      // 0x100120
        nop(),                       // 0x100124
    };
}();

// The loop heads and branch targets that the translated code enters at.
static_assert(kCode[(kFrameLoop - kEntry) / 4] == mips::ori(mips::t0, mips::zero, 0x8001));
static_assert(kCode[(0x1000DC - kEntry) / 4] == mips::sw(mips::t3, 0x2030, mips::s2));
static_assert(kCode[(kAfterSyncV - kEntry) / 4] == mips::lw(mips::t5, 0x1000, mips::s1));
static_assert(kCode[(kSyncV - kEntry) / 4] == mips::jr(mips::ra));
static_assert(kCode.size() * 4 == kSyncV + 8 - kEntry);
static_assert(kUploadChainAddress + kUploadChain.size() * 16 <= kVertexAddress);

// The sound scene's code, from kSoundScene, and the guest bodies of the SDK routines it calls.
inline constexpr std::uint32_t kAfterBind = 0x00100420;
inline constexpr std::uint32_t kAfterAlloc = 0x0010042C;
inline constexpr std::uint32_t kSoundLoop = 0x00100454;
inline constexpr std::uint32_t kAfterCall = 0x00100484;
inline constexpr std::uint32_t kSoundDone = 0x00100490;
inline constexpr std::uint32_t kSifBindRpc = 0x00100498;
inline constexpr std::uint32_t kSifAllocIopHeap = 0x001004A0;
inline constexpr std::uint32_t kSifCallRpc = 0x001004A8;
inline constexpr std::array<std::uint32_t, 44> kSoundCode = [] {
    using namespace mips;
    return std::array<std::uint32_t, 44>{
        lui(s5, kSoundData >> 16),                 // 0x100400 the sound data
        lui(gp, kGp >> 16),                        // 0x100404
        addiu(a0, s5, kSoundClient),               // 0x100408 client
        lui(a1, kSoundServer >> 16),               // 0x10040C
        ori(a1, a1, kSoundServer & 0xFFFF),        // 0x100410 the sound-driver server
        addiu(a2, zero, 0),                        // 0x100414
        jal(kSifBindRpc),                          // 0x100418
        nop(),                                     // 0x10041C
        ori(a0, zero, kIopBankBytes),              // 0x100420 IOP memory for the bank
        jal(kSifAllocIopHeap),                     // 0x100424
        nop(),                                     // 0x100428
        sw(v0, kSoundDma + 4, s5),                 // 0x10042C header's IOP address
        addiu(t0, v0, 0x1000),                     // 0x100430
        sw(t0, kSoundDma + 16 + 4, s5),            // 0x100434 body's
        sw(v0, kBankOpenAddress, s5),              // 0x100438
        sw(t0, kBankTransferAddress, s5),          // 0x10043C
        addiu(a0, s5, kSoundDma),                  // 0x100440
        addiu(a1, zero, 2),                        // 0x100444
        addiu(v1, zero, 119),                      // 0x100448 sceSifSetDma
        syscall(),                                 // 0x10044C
        addiu(s6, s5, kSoundTable),                // 0x100450
        lw(a1, 0, s6),                             // 0x100454 loop: the call's number
        branch(0x04, a1, zero, 0x100458, kSoundDone), // 0x100458 beq a1, zero, done
        nop(),                                     // 0x10045C
        addiu(a0, s5, kSoundClient),               // 0x100460
        addiu(a2, zero, 0),                        // 0x100464 blocking
        lw(a3, 4, s6),                             // 0x100468
        lw(t0, 8, s6),                             // 0x10046C
        lw(t1, 12, s6),                            // 0x100470
        lw(t2, 16, s6),                            // 0x100474
        addu(t3, zero, zero),                      // 0x100478 no end function
        jal(kSifCallRpc),                          // 0x10047C
        nop(),                                     // 0x100480
        addiu(s6, s6, 20),                         // 0x100484 the next call
        j(kSoundLoop),                             // 0x100488
        nop(),                                     // 0x10048C
        j(kEntry),                                 // 0x100490 done: on to the display
        nop(),                                     // 0x100494
        jr(ra), nop(),                             // 0x100498 sceSifBindRpc
        jr(ra), nop(),                             // 0x1004A0 sceSifAllocIopHeap
        jr(ra), nop(),                             // 0x1004A8 sceSifCallRpc
    };
}();
static_assert(kSoundCode[(kAfterBind - kSoundScene) / 4] == mips::ori(mips::a0, mips::zero, kIopBankBytes));
static_assert(kSoundCode[(kAfterAlloc - kSoundScene) / 4] == mips::sw(mips::v0, kSoundDma + 4, mips::s5));
static_assert(kSoundCode[(kSoundLoop - kSoundScene) / 4] == mips::lw(mips::a1, 0, mips::s6));
static_assert(kSoundCode[(kAfterCall - kSoundScene) / 4] == mips::addiu(mips::s6, mips::s6, 20));
static_assert(kSoundCode[(kSoundDone - kSoundScene) / 4] == mips::j(kEntry));
static_assert(kSoundCode[(kSifCallRpc - kSoundScene) / 4] == mips::jr(mips::ra));
static_assert(kSoundCode.size() * 4 == kSifCallRpc + 8 - kSoundScene);
static_assert(kSoundScene >= kSyncV + 8);
static_assert(kSoundTable + 20 * (kSoundCalls.size() + 1) <= kSoundRequests);
static_assert(kSoundRequests + 16 * kSoundRequestWords.size() <= kSoundReceive);

} // namespace jxo::demo
