// The demo game's guest program: its MIPS code, the DMA chains it kicks and the scene they draw, as the
// boot-executable generator writes them and as the hand-written translated functions
// (demo_translated.cpp) follow them. Tests compute the expected pixels from the same constants.
//
// Once: GsSetCrt (interlaced NTSC, frame mode) by system call. Per field s (s = 0, 1, ...):
// - display: PMODE (circuit 1 alone, opaque), DISPFB1 showing frame buffer (s + 1) & 1, which field s - 1
//   drew; DISPLAY1 640 x 448 at the picture top; BGCOLOR from s;
// - the VIF1 chain: a DIRECT of a PATH2 packet that points the frame at buffer s & 1, clears it with a
//   sprite and draws a Gouraud-shaded triangle strip whose vertices (carried by a REF tag) move 4 pixels
//   to the right per field; then an UNPACK of the same vertices into VU1 memory and a MARK;
// - the GIF chain (PATH3): a sprite textured from a 32 x 32 paletted 8-bit image through its CLUT, and
//   an alpha-blended sprite; then the scene chain: an off-screen pass (in drawing context 2) into a
//   32-bit target and a 16-bit one, both sampled onto the frame in the same field, a quad filtered
//   trilinearly between two mip levels, a fogged sprite, an alpha-tested sprite whose failing pixels
//   take the field's AFAIL mode (field & 3) with a destination-alpha-tested sprite over half of it,
//   a local-to-local move of part of the paletted sprite, and a channel shuffle that moves the 32-bit
//   target's red bytes into the frame's alpha, shown by a sprite blended with that alpha; in field 0
//   the chain first uploads the image and its CLUT, then the two mip levels and the shuffle's CLUT;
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
#include <utility>

namespace jxo::demo {

inline constexpr std::uint32_t kEntry = 0x00100000;
inline constexpr std::uint32_t kFrameLoop = 0x00100028;
// The display registers the frame loop writes: circuit 1 alone and opaque over the background (MMOD 1,
// ALP 0xFF), so that the picture is the frame buffer's colours whatever their alpha; 640 x 448 (DW 2559
// at MAGH 3, DH 447) with its top at DY 50, where the interlaced NTSC picture starts.
inline constexpr std::uint64_t kPmode = 0xFF21;
inline constexpr std::uint64_t kDisplay1 = 0x001BF9FF01832000ull;
inline constexpr std::uint32_t kAfterSyncV = 0x00100140;         // where the program goes on after the VSync wait
inline constexpr std::uint32_t kSyncV = 0x00100168;              // sceGsSyncV's guest body
inline constexpr std::uint32_t kGp = 0x00380000;                 // the program's gp: zeroed data below it
inline constexpr std::uint32_t kDataBase = 0x00200000;           // the VIF1 chain
inline constexpr std::uint32_t kGifChainAddress = 0x00201000;    // the GIF chain of every field
inline constexpr std::uint32_t kUploadChainAddress = 0x00202000; // field 0: image and CLUT, then the GIF chain
inline constexpr std::uint32_t kVertexAddress = 0x00203000;      // the strip's vertices (RGBAQ, XYZ2 each)
inline constexpr std::uint32_t kSceneChainAddress = 0x00204000;  // the rest of every field's scene
inline constexpr std::uint32_t kMipUploadAddress = 0x00207000;   // field 0: the two mip levels and a CLUT
inline constexpr std::uint32_t kCsrLog = 0x00300000;             // one CSR word per field (1024 fields, wrapping)
inline constexpr std::uint32_t kSoundScene = 0x00100400;         // the sound scene's code: the entry
inline constexpr std::uint32_t kSoundData = 0x00240000;          // its client record, requests and bank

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

// Off-screen buffers, each one page: the 32-bit target (64 x 32, FBW 1) that the off-screen pass draws
// and the frame samples and shuffles, and the 16-bit target (64 x 64 PSMCT16, FBW 1).
inline constexpr std::uint32_t kTargetPage = 404;
inline constexpr std::uint32_t kTargetWidth = 64, kTargetHeight = 32;
inline constexpr std::uint32_t kTargetClear = rgba(0x30, 0x30, 0x30, 0x80);
inline constexpr std::uint32_t kTarget16Page = 405;
inline constexpr std::uint32_t kTarget16Size = 64;
// The 32-bit target's Gouraud triangle, in target pixels.
inline constexpr std::array<StripVertex, 3> kTargetTriangle = {{
    {4, 2, rgba(250, 20, 40, 0x80)},
    {60, 6, rgba(10, 230, 90, 0x80)},
    {24, 30, rgba(120, 60, 240, 0x80)},
}};
// The 16-bit target: cleared, then two flat sprites. Every channel is a multiple of 8, so 5 bits hold
// it exactly and a read as 16-bit texels gives it back.
struct Rect {
    std::uint32_t x0, y0, x1, y1;
};
inline constexpr std::uint32_t kTarget16Clear = rgba(8, 16, 248, 0x80);
inline constexpr std::array<std::pair<Rect, std::uint32_t>, 2> kTarget16Sprites = {{
    {{0, 0, 32, 40}, rgba(248, 128, 0, 0x80)},
    {{24, 32, 64, 64}, rgba(0, 200, 96, 0x80)},
}};

// Where the two targets show on the frame, 1:1 (nearest).
inline constexpr std::uint32_t kTargetShownX = 20, kTargetShownY = 100;
inline constexpr std::uint32_t kTarget16ShownX = 100, kTarget16ShownY = 100;

// The mipmapped texture: PSMCT32, TBW 1, level 0 32 x 32 at page kMip0Page, level 1 16 x 16 at
// kMip1Page; each level is four flat quadrants. Level 0's alphas also drive the alpha test.
inline constexpr std::uint32_t kMip0Page = 406, kMip1Page = 407;
inline constexpr std::array<std::uint32_t, 4> kMip0Quadrants = {rgba(240, 32, 32, 0xE0), rgba(32, 240, 32, 0xA0),
                                                                rgba(32, 32, 240, 0x60), rgba(240, 240, 32, 0xFF)};
inline constexpr std::array<std::uint32_t, 4> kMip1Quadrants = {rgba(16, 160, 200, 0x80), rgba(200, 16, 160, 0x80),
                                                                rgba(160, 200, 16, 0x80), rgba(0, 0, 0, 0x80)};
// Quadrants in reading order: top left, top right, bottom left, bottom right.
inline constexpr std::uint32_t mipTexel(std::uint32_t level, std::uint32_t u, std::uint32_t v)
{
    const std::uint32_t half = (kTextureSize >> level) / 2;
    const std::uint32_t quadrant = (u >= half ? 1 : 0) + (v >= half ? 2 : 0);
    return level == 0 ? kMip0Quadrants[quadrant] : kMip1Quadrants[quadrant];
}
// The trilinear quad: the texture over 64 x 64 pixels at a fixed level of detail of 0.5 (LCM 1, K 8 in
// 1/16), bilinear in each level and halfway between levels 0 and 1.
inline constexpr std::uint32_t kMipX0 = 20, kMipY0 = 20, kMipSize = 64;
inline constexpr std::uint32_t kMipK = 8;

// The fogged sprite: colour and fog coefficient F, fog colour FOGCOL; the GS gives
// (C x F + FOGCOL x (255 - F)) >> 8.
inline constexpr Rect kFog = {100, 20, 164, 84};
inline constexpr std::uint32_t kFogColour = rgba(220, 60, 40, 0x80);
inline constexpr std::uint32_t kFogF = 0x60;
inline constexpr std::uint32_t kFogCol = rgba(40, 120, 230, 0);

// The alpha-tested sprite: level 0 of the mip texture, nearest, twice enlarged, alpha test GEQUAL 0xC0:
// the top-left and bottom-right quadrants pass, the other two fail into AFAIL = field & 3. Over its
// right half a flat sprite under the destination alpha test (DATM 0: drawn where the frame's alpha
// has bit 7 clear).
inline constexpr std::uint32_t kAlphaX0 = 180, kAlphaY0 = 20, kAlphaSize = 64;
inline constexpr std::uint32_t kAlphaRef = 0xC0;
inline constexpr std::uint32_t afailMode(std::uint32_t field) { return field & 3; }
inline constexpr Rect kDate = {212, 20, 244, 84};
inline constexpr std::uint32_t kDateColour = rgba(250, 250, 250, 0x80);
// TEST_1 of the alpha-tested sprite without its AFAIL bits: ATE, GEQUAL, AREF; depth test always.
inline constexpr std::uint32_t kAlphaTestBase = 0x30000 | 1 | (5 << 1) | (kAlphaRef << 4);

// The local-to-local move: a 64 x 32 piece of the paletted sprite, copied within the drawn buffer.
inline constexpr Rect kMoveSource = {300, 60, 364, 92};
inline constexpr std::uint32_t kMoveX = 20, kMoveY = 200;

// The channel shuffle: 8 x 2 sprites over one frame page at (kShuffleX, kShuffleY) read the 32-bit
// target as 8-bit texels (TBW 2), each from the 8 x 2 texels that hold its pixels' red bytes (rotated
// by four columns in every other row pair, which region repeat undoes), through a CLUT whose alpha is
// the index, into the frame's alpha only (FBMSK 0x00FFFFFF). A sprite blended as Cs x Ad / 128 over
// the same page then shows it: each channel min(255, (C x red) >> 7), red that of the target pixel at
// the same place.
inline constexpr std::uint32_t kShuffleX = 192, kShuffleY = 96;
inline constexpr std::uint32_t kShuffleClutBlock = 408 * 32;
inline constexpr std::uint32_t shuffleClutColour(std::uint32_t index)
{
    return rgba(index, 255 - index, index / 2, index);
}
inline constexpr std::uint32_t kShuffleShowColour = rgba(0x40, 0x20, 0x7F, 0x80);

// ---- MIPS encoding ------------------------------------------------------------------------------

namespace mips {

enum Reg : std::uint32_t {
    zero = 0,
    v0 = 2,
    v1 = 3,
    a0 = 4,
    a1 = 5,
    a2 = 6,
    a3 = 7,
    t0 = 8,
    t1 = 9,
    t2 = 10,
    t3 = 11,
    t4 = 12,
    t5 = 13,
    t6 = 14,
    t7 = 15,
    s0 = 16,
    s1 = 17,
    s2 = 18,
    s3 = 19,
    s4 = 20,
    s5 = 21,
    s6 = 22,
    gp = 28,
    ra = 31,
};

constexpr std::uint32_t r(std::uint32_t rs, std::uint32_t rt, std::uint32_t rd, std::uint32_t sa, std::uint32_t funct)
{
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
constexpr std::uint32_t i(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::uint32_t imm)
{
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr std::uint32_t addiu(Reg rt, Reg rs, std::int32_t imm)
{
    return i(0x09, rs, rt, static_cast<std::uint32_t>(imm));
}
constexpr std::uint32_t ori(Reg rt, Reg rs, std::uint32_t imm) { return i(0x0D, rs, rt, imm); }
constexpr std::uint32_t andi(Reg rt, Reg rs, std::uint32_t imm) { return i(0x0C, rs, rt, imm); }
constexpr std::uint32_t xori(Reg rt, Reg rs, std::uint32_t imm) { return i(0x0E, rs, rt, imm); }
constexpr std::uint32_t lui(Reg rt, std::uint32_t imm) { return i(0x0F, 0, rt, imm); }
constexpr std::uint32_t sw(Reg rt, std::int32_t offset, Reg base)
{
    return i(0x2B, base, rt, static_cast<std::uint32_t>(offset));
}
constexpr std::uint32_t lw(Reg rt, std::int32_t offset, Reg base)
{
    return i(0x23, base, rt, static_cast<std::uint32_t>(offset));
}
constexpr std::uint32_t addu(Reg rd, Reg rs, Reg rt) { return r(rs, rt, rd, 0, 0x21); }
constexpr std::uint32_t orr(Reg rd, Reg rs, Reg rt) { return r(rs, rt, rd, 0, 0x25); }
constexpr std::uint32_t sll(Reg rd, Reg rt, std::uint32_t sa) { return r(0, rt, rd, sa, 0x00); }
constexpr std::uint32_t syscall() { return 0x0000000C; }
constexpr std::uint32_t nop() { return 0; }
constexpr std::uint32_t branch(std::uint32_t op, Reg rs, Reg rt, std::uint32_t at, std::uint32_t target)
{
    return i(op, rs, rt,
             static_cast<std::uint32_t>((static_cast<std::int32_t>(target) - static_cast<std::int32_t>(at + 4)) >> 2));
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
constexpr std::uint64_t kTex0 = std::uint64_t{kTextureBlock} | (std::uint64_t{2} << 14) | (std::uint64_t{0x13} << 20)
                                | (std::uint64_t{5} << 26) | (std::uint64_t{5} << 30) | (std::uint64_t{1} << 34)
                                | (std::uint64_t{1} << 35) | (std::uint64_t{kClutBlock} << 37)
                                | (std::uint64_t{1} << 61);

} // namespace gs

// DMA tags: ID 1 CNT, 2 NEXT, 3 REF, 7 END.
constexpr Quad dmaTag(std::uint32_t id, std::uint32_t qwc, std::uint32_t addr = 0)
{
    return {qwc | (id << 28), addr, 0, 0};
}

// The VIF1 chain: CNT [STCYCL, DIRECT 21] and the PATH2 packet's head (frame set-up and the clear sprite,
// then the strip's tag), REF the 8 vertex quadwords (the rest of the DIRECT), CNT [FLUSH, STMOD, UNPACK
// V4-32 of 8 to VU1 quadword 0], REF the vertices again, END [MARK].
inline constexpr std::array<Quad, 21> kVif1Chain = [] {
    using namespace gs;
    std::array<Quad, 21> q{};
    q[0] = dmaTag(1, 14);
    q[1] = {0x01000101, 0, 0, 0x50000000 | 21};
    q[2] = tag(11, false, 0, 1, 0xE);
    q[3] = ad(0x4C, kFrameBufferWidth << 16);                           // FRAME_1 (FBP rewritten every field)
    q[4] = ad(0x4E, kDepthPage, 1);                                     // ZBUF_1: ZMSK
    q[5] = ad(0x47, 0x30000);                                           // TEST_1: depth test always passes
    q[6] = ad(0x40, (kFrameWidth - 1) << 16, (kFrameHeight - 1) << 16); // SCISSOR_1
    q[7] = ad(0x18, 0);                                                 // XYOFFSET_1
    q[8] = ad(0x1A, 1);                                                 // PRMODECONT
    q[9] = ad(0x46, 1);                                                 // COLCLAMP
    q[10] = ad(0x00, 6);                                                // PRIM: sprite
    q[11] = ad(0x01, kClearColour, kQOne);                              // RGBAQ
    q[12] = ad(0x05, xy(0, 0));                                         // XYZ2
    q[13] = ad(0x05, xy(kFrameWidth, kFrameHeight));                    // XYZ2
    q[14] = tag(4, true, 0, 2, 0x51, 0x0C, true); // the strip: PRIM triangle strip, Gouraud; RGBAQ, XYZ2
    q[15] = dmaTag(3, 8, kVertexAddress);
    q[16] = dmaTag(1, 1);
    q[17] = {0x11000000, 0x05000000, 0, 0x6C080000}; // FLUSH, STMOD 0, NOP, UNPACK V4-32 num 8 at 0
    q[18] = dmaTag(3, 8, kVertexAddress);
    q[19] = dmaTag(7, 1);
    q[20] = {0x07001234, 0, 0, 0}; // MARK 0x1234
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

// The GIF chain of every field: NEXT to the scene chain, carrying a packet of 17 A+D writes: blending
// and texture state, the textured sprite, the blended sprite.
inline constexpr std::array<Quad, 19> kGifChain = [] {
    using namespace gs;
    std::array<Quad, 19> q{};
    q[0] = dmaTag(2, 18, kSceneChainAddress);
    q[1] = tag(17, true, 0, 1, 0xE);
    q[2] = ad(0x42, 0x44); // ALPHA_1: (Cs - Cd) x As + Cd
    q[3] = ad(0x49, 0);    // PABE
    q[4] = ad(0x4A, 0);    // FBA_1
    q[5] = ad(0x3F, 0);    // TEXFLUSH
    q[6] = ad(0x14, 0);    // TEX1_1: nearest
    q[7] = ad(0x08, 0);    // CLAMP_1: repeat
    q[8] = ad(0x06, static_cast<std::uint32_t>(kTex0), static_cast<std::uint32_t>(kTex0 >> 32)); // TEX0_1
    q[9] = ad(0x00, 0x116); // PRIM: sprite, textured, UV
    q[10] = ad(0x01, rgba(0x80, 0x80, 0x80, 0x80), kQOne);
    q[11] = ad(0x03, uv(0, 0));
    q[12] = ad(0x05, xy(kTexturedX, kTexturedY));
    q[13] = ad(0x03, uv(kTextureSize, kTextureSize));
    q[14] = ad(0x05, xy(kTexturedX + kTextureSize * kTexturedScale, kTexturedY + kTextureSize * kTexturedScale));
    q[15] = ad(0x00, 0x46); // PRIM: sprite, blended
    q[16] = ad(0x01, kBlendColour, kQOne);
    q[17] = ad(0x05, xy(kBlendX0, kBlendY0));
    q[18] = ad(0x05, xy(kBlendX1, kBlendY1));
    return q;
}();

// Field 0's chain: NEXT to the mip levels' upload, carrying the image transfer of the texture (32 x 32
// PSMT8) and then of its CLUT (16 x 16 PSMCT32).
inline constexpr std::array<Quad, 141> kUploadChain = [] {
    using namespace gs;
    std::array<Quad, 141> q{};
    std::size_t n = 0;
    q[n++] = dmaTag(2, 140, kMipUploadAddress);
    q[n++] = tag(4, false, 0, 1, 0xE);
    q[n++] = ad(0x50, 0, kTextureBlock | (2u << 16) | (0x13u << 24)); // BITBLTBUF: DBP, DBW 2, PSMT8
    q[n++] = ad(0x51, 0);                                             // TRXPOS
    q[n++] = ad(0x52, kTextureSize, kTextureSize);                    // TRXREG
    q[n++] = ad(0x53, 0);                                             // TRXDIR: host to local
    q[n++] = tag(64, false, 2, 0, 0);
    for (std::uint32_t k = 0; k < 64; ++k) {
        Quad& image = q[n++];
        for (std::uint32_t b = 0; b < 16; ++b) {
            const std::uint32_t texel = k * 16 + b;
            image[b / 4] |= std::uint32_t{texelIndex(texel % kTextureSize, texel / kTextureSize)} << (8 * (b % 4));
        }
    }
    q[n++] = tag(4, false, 0, 1, 0xE);
    q[n++] = ad(0x50, 0, kClutBlock | (1u << 16)); // BITBLTBUF: DBP, DBW 1, PSMCT32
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

// Field 0's second upload: NEXT to the GIF chain, carrying the image transfers of the two mip levels
// (PSMCT32, TBW 1) and of the shuffle's CLUT (16 x 16 PSMCT32).
inline constexpr std::array<Quad, 403> kMipUploadChain = [] {
    using namespace gs;
    std::array<Quad, 403> q{};
    std::size_t n = 0;
    q[n++] = dmaTag(2, 402, kGifChainAddress);
    for (std::uint32_t level = 0; level < 2; ++level) {
        const std::uint32_t size = kTextureSize >> level;
        const std::uint32_t page = level == 0 ? kMip0Page : kMip1Page;
        q[n++] = tag(4, false, 0, 1, 0xE);
        q[n++] = ad(0x50, 0, page * 32 | (1u << 16)); // BITBLTBUF: DBP, DBW 1, PSMCT32
        q[n++] = ad(0x51, 0);
        q[n++] = ad(0x52, size, size);
        q[n++] = ad(0x53, 0);
        q[n++] = tag(size * size / 4, false, 2, 0, 0);
        for (std::uint32_t k = 0; k < size * size / 4; ++k) {
            Quad& image = q[n++];
            for (std::uint32_t w = 0; w < 4; ++w)
                image[w] = mipTexel(level, (4 * k + w) % size, (4 * k + w) / size);
        }
    }
    q[n++] = tag(4, false, 0, 1, 0xE);
    q[n++] = ad(0x50, 0, kShuffleClutBlock | (1u << 16));
    q[n++] = ad(0x51, 0);
    q[n++] = ad(0x52, 16, 16);
    q[n++] = ad(0x53, 0);
    q[n++] = tag(64, true, 2, 0, 0);
    for (std::uint32_t k = 0; k < 64; ++k) {
        Quad& image = q[n++];
        for (std::uint32_t w = 0; w < 4; ++w)
            image[w] = shuffleClutColour(clutPosition(4 * k + w));
    }
    return q;
}();

// The scene chain of every field: END and one packet of A+D writes. The program rewrites some of its
// words every field: the alpha test's AFAIL, the move's buffers and the shuffle's two frame writes.
struct SceneChain {
    std::array<Quad, 700> q{};
    std::size_t size = 0;
    std::size_t alphaTest = 0;    // the quadword of the alpha-tested sprite's TEST_1
    std::size_t move = 0;         // the quadword of the move's BITBLTBUF
    std::size_t shuffleFrame = 0; // the quadword of the shuffle's FRAME_1 (FBMSK 0x00FFFFFF)
    std::size_t showFrame = 0;    // the quadword of the FRAME_1 after it (no mask)
};
inline constexpr SceneChain kScene = [] {
    using namespace gs;
    SceneChain c;
    std::size_t n = 2;
    const auto put = [&](std::uint32_t reg, std::uint64_t value) {
        c.q[n++] = ad(reg, static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32));
    };
    const auto xyz = [&](std::uint32_t x, std::uint32_t y) { put(0x05, xy(x, y)); };
    const auto colour = [&](std::uint32_t rgbaColour) { put(0x01, rgbaColour | (std::uint64_t{kQOne} << 32)); };
    const auto texture = [](std::uint32_t page, std::uint32_t tbw, std::uint32_t psm, std::uint32_t tw,
                            std::uint32_t th, std::uint32_t cbp = 0) {
        // TCC on, decal; a CLUT (for PSMT8) loaded at every write.
        return std::uint64_t{page * 32} | (std::uint64_t{tbw} << 14) | (std::uint64_t{psm} << 20)
               | (std::uint64_t{tw} << 26) | (std::uint64_t{th} << 30) | (std::uint64_t{1} << 34)
               | (std::uint64_t{1} << 35) | (std::uint64_t{cbp} << 37) | (std::uint64_t{cbp != 0} << 61);
    };
    const auto sprite = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
        xyz(x0, y0), xyz(x1, y1);
    };
    const auto texturedSprite = [&](std::uint32_t u1, std::uint32_t v1, std::uint32_t x0, std::uint32_t y0,
                                    std::uint32_t x1, std::uint32_t y1) {
        put(0x00, 0x116); // PRIM: sprite, textured, UV
        colour(rgba(0x80, 0x80, 0x80, 0x80));
        put(0x03, uv(0, 0)), xyz(x0, y0), put(0x03, uv(u1, v1)), xyz(x1, y1);
    };

    // The off-screen pass in context 2: the 32-bit target, cleared, with a Gouraud triangle.
    put(0x4D, kTargetPage | (1u << 16));              // FRAME_2: FBW 1, PSMCT32
    put(0x4F, kDepthPage | (std::uint64_t{1} << 32)); // ZBUF_2: ZMSK
    put(0x48, 0x30000);                               // TEST_2: depth test always passes
    put(0x41, ((kTargetWidth - 1) << 16) | (std::uint64_t{(kTargetHeight - 1) << 16} << 32)); // SCISSOR_2
    put(0x19, 0);                                                                             // XYOFFSET_2
    put(0x4B, 0);                                                                             // FBA_2
    put(0x00, 0x206), colour(kTargetClear), sprite(0, 0, kTargetWidth, kTargetHeight);
    put(0x00, 0x20B); // PRIM: triangle, Gouraud, context 2
    for (const StripVertex& v : kTargetTriangle)
        colour(v.colour), xyz(v.x, v.y);
    // The 16-bit target: cleared, two flat sprites.
    put(0x4D, kTarget16Page | (1u << 16) | (2u << 24));            // FRAME_2: FBW 1, PSMCT16
    put(0x4F, kDepthPage | (2u << 24) | (std::uint64_t{1} << 32)); // ZBUF_2: PSMZ16, ZMSK
    put(0x41, ((kTarget16Size - 1) << 16) | (std::uint64_t{(kTarget16Size - 1) << 16} << 32));
    put(0x00, 0x206), colour(kTarget16Clear), sprite(0, 0, kTarget16Size, kTarget16Size);
    for (const auto& [r, rgbaColour] : kTarget16Sprites)
        colour(rgbaColour), sprite(r.x0, r.y0, r.x1, r.y1);

    // Both targets sampled onto the frame, 1:1, nearest.
    put(0x3F, 0);                                  // TEXFLUSH
    put(0x14, 0);                                  // TEX1_1: nearest
    put(0x08, 0x5);                                // CLAMP_1: clamp
    put(0x3B, 0x80 | (std::uint64_t{0x80} << 32)); // TEXA: TA0, TA1 0x80
    put(0x06, texture(kTargetPage, 1, 0x00, 6, 5));
    texturedSprite(kTargetWidth, kTargetHeight, kTargetShownX, kTargetShownY, kTargetShownX + kTargetWidth,
                   kTargetShownY + kTargetHeight);
    put(0x06, texture(kTarget16Page, 1, 0x02, 6, 6));
    texturedSprite(kTarget16Size, kTarget16Size, kTarget16ShownX, kTarget16ShownY, kTarget16ShownX + kTarget16Size,
                   kTarget16ShownY + kTarget16Size);

    // The trilinear quad: level 1 by MIPTBP1, fixed level of detail, bilinear within and between levels.
    put(0x34, kMip1Page * 32 | (1u << 14)); // MIPTBP1_1: TBP1, TBW1 1
    put(0x14,
        1 | (1u << 2) | (1u << 5) | (5u << 6) | (std::uint64_t{kMipK} << 32)); // TEX1_1: LCM 1, MXL 1, MMAG, MMIN 5, K
    put(0x06, texture(kMip0Page, 1, 0x00, 5, 5));
    texturedSprite(kTextureSize, kTextureSize, kMipX0, kMipY0, kMipX0 + kMipSize, kMipY0 + kMipSize);

    // The fogged sprite.
    put(0x3D, kFogCol & 0xFFFFFF); // FOGCOL
    put(0x00, 0x26);               // PRIM: sprite, fogged
    colour(kFogColour);
    put(0x04, xy(kFog.x0, kFog.y0) | (std::uint64_t{kFogF} << 56)); // XYZF2
    put(0x04, xy(kFog.x1, kFog.y1) | (std::uint64_t{kFogF} << 56));

    // The alpha-tested sprite, then the sprite under the destination alpha test over its right half.
    put(0x14, 0); // TEX1_1: nearest
    put(0x06, texture(kMip0Page, 1, 0x00, 5, 5));
    c.alphaTest = n;
    put(0x47, kAlphaTestBase); // TEST_1 (AFAIL from the field)
    texturedSprite(kTextureSize, kTextureSize, kAlphaX0, kAlphaY0, kAlphaX0 + kAlphaSize, kAlphaY0 + kAlphaSize);
    put(0x47, 0x30000 | (1u << 14)); // TEST_1: DATE, DATM 0
    put(0x00, 0x06), colour(kDateColour), sprite(kDate.x0, kDate.y0, kDate.x1, kDate.y1);
    put(0x47, 0x30000);

    // The local-to-local move within the drawn buffer.
    c.move = n;
    put(0x50, (kFrameBufferWidth << 16)
                  | (std::uint64_t{kFrameBufferWidth << 16} << 32)); // BITBLTBUF (SBP, DBP from the field)
    put(0x51, kMoveSource.x0 | (kMoveSource.y0 << 16) | (std::uint64_t{kMoveX | (kMoveY << 16)} << 32));   // TRXPOS
    put(0x52, (kMoveSource.x1 - kMoveSource.x0) | (std::uint64_t{kMoveSource.y1 - kMoveSource.y0} << 32)); // TRXREG
    put(0x53, 2); // TRXDIR: local to local

    // The channel shuffle into the frame's alpha: region repeat in u clears bit 3 of the texel column.
    c.shuffleFrame = n;
    put(0x4C, (kFrameBufferWidth << 16) | (std::uint64_t{0x00FFFFFF} << 32)); // FRAME_1 (FBP from the field)
    put(0x3F, 0);
    put(0x06, texture(kTargetPage, 2, 0x13, 10, 10, kShuffleClutBlock));
    put(0x14, 0);
    put(0x08, 3 | (0x3F7u << 4)); // CLAMP_1: WMS region repeat, MINU 0x3F7, MAXU 0
    put(0x00, 0x116);
    colour(rgba(0x80, 0x80, 0x80, 0x80));
    for (std::uint32_t row = 0; row < kTargetHeight / 2; ++row)
        for (std::uint32_t i = 0; i < kTargetWidth / 8; ++i) {
            const std::uint32_t u = 16 * i + (row & 1 ? 4 : 0), v = 4 * row;
            put(0x03, uv(u, v)), xyz(kShuffleX + 8 * i, kShuffleY + 2 * row);
            put(0x03, uv(u + 8, v + 2)), xyz(kShuffleX + 8 * i + 8, kShuffleY + 2 * row + 2);
        }
    // What it moved, shown: Cs x Ad / 128 (A source, B zero, C destination alpha, D zero).
    c.showFrame = n;
    put(0x4C, kFrameBufferWidth << 16);               // FRAME_1 (FBP from the field)
    put(0x42, 0 | (2u << 2) | (1u << 4) | (2u << 6)); // ALPHA_1
    put(0x00, 0x46);                                  // PRIM: sprite, blended
    colour(kShuffleShowColour);
    sprite(kShuffleX, kShuffleY, kShuffleX + kTargetWidth, kShuffleY + kTargetHeight);

    c.q[0] = dmaTag(7, static_cast<std::uint32_t>(n - 1));
    c.q[1] = tag(static_cast<std::uint32_t>(n - 2), true, 0, 1, 0xE);
    c.size = n;
    return c;
}();
// The words the program rewrites, as offsets from kDataBase: TEST_1's low word, BITBLTBUF's two.
inline constexpr std::int32_t kAlphaTestOffset =
    static_cast<std::int32_t>(kSceneChainAddress - kDataBase + kScene.alphaTest * 16);
inline constexpr std::int32_t kMoveOffset =
    static_cast<std::int32_t>(kSceneChainAddress - kDataBase + kScene.move * 16);
inline constexpr std::int32_t kShuffleFrameOffset =
    static_cast<std::int32_t>(kSceneChainAddress - kDataBase + kScene.shuffleFrame * 16);
inline constexpr std::int32_t kShowFrameOffset =
    static_cast<std::int32_t>(kSceneChainAddress - kDataBase + kScene.showFrame * 16);
static_assert(kShowFrameOffset < 0x8000, "the rewritten words lie within reach of the program's chain base");

// ---- The sound scene --------------------------------------------------------------------------------

inline constexpr std::uint32_t kSoundServer = 0x80000601;
// Offsets in the sound data.
inline constexpr std::uint32_t kSoundClient = 0x000;   // the RPC client record
inline constexpr std::uint32_t kSoundDma = 0x040;      // two SIF DMA records: bank header, bank body
inline constexpr std::uint32_t kSoundTable = 0x080;    // the calls: {number, send, send size, receive, receive size}
inline constexpr std::uint32_t kSoundRequests = 0x200; // their requests
inline constexpr std::uint32_t kSoundReceive = 0x400;  // where replies go
inline constexpr std::uint32_t kSoundVoice = 0x440;    // the voice's attribute record (64 bytes)
inline constexpr std::uint32_t kBankHeader = 0x1000;   // the bank as the game keeps it: header ...
inline constexpr std::uint32_t kBankBody = 0x2000;     // ... and sample data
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
    std::uint32_t request; // offset in the sound data, 0: none
    std::uint32_t requestSize;
    std::uint32_t reply; // offset in the sound data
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
    {0x4008, 0, 0, kSoundReceive, 16},                  // full initialisation
    {0xE621, 0, 0, kSoundReceive, 16},                  // callbacks on
    {0x4063, soundRequest(0), 12, kSoundReceive, 16},   // open the bank at its header
    {0x4066, soundRequest(1), 12, kSoundReceive, 16},   // transfer its body
    {0x4065, soundRequest(2), 8, kSoundReceive, 16},    // wait for the transfer
    {0x4059, soundRequest(3), 12, kSoundVoice + 28, 4}, // the sample's address, into the voice record
    {0x7240, kSoundVoice, 64, kSoundReceive, 16},       // voice 0: volumes, pitch, envelope, start
    {0x0002, soundRequest(4), 8, kSoundReceive, 16},    // core 1 ...
    {0x404A, soundRequest(5), 12, kSoundReceive, 16},   // ... master volume
    {0x0002, soundRequest(6), 8, kSoundReceive, 16},    // core 0 ...
    {0x404A, soundRequest(5), 12, kSoundReceive, 16},   // ... master volume
    {0x0005, soundRequest(7), 12, kSoundReceive, 16},   // key on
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
inline constexpr std::array<std::uint32_t, 92> kCode = [] {
    using namespace mips;
    return std::array<std::uint32_t, 92>{
        addiu(a0, zero, 1),   // 0x100000 interlaced
        addiu(a1, zero, 2),   // 0x100004 NTSC
        addiu(a2, zero, 0),   // 0x100008 frame mode
        addiu(v1, zero, 2),   // 0x10000C GsSetCrt
        syscall(),            // 0x100010
        addu(s0, zero, zero), // 0x100014 field number
        lui(s1, 0x1200),      // 0x100018 GS privileged registers
        lui(s2, 0x1000),      // 0x10001C
        ori(s2, s2, 0x8000),  // 0x100020 DMA channels (VIF0 at 0x10008000)
        lui(s3, 0x0020),      // 0x100024 chains
        // frame: 0x100028
        ori(t0, zero, 0xFF21),       // 0x100028 PMODE: circuit 1 alone, opaque (MMOD 1, ALP 0xFF)
        sw(t0, 0x00, s1),            // 0x10002C
        sll(t1, s0, 8),              // 0x100030 the buffer shown: the one the last field drew
        andi(t1, t1, 0x100),         // 0x100034
        xori(t0, t1, 0x1500),        // 0x100038 DISPFB1: FBW 10, PSMCT32, the other buffer
        sw(t0, 0x70, s1),            // 0x10003C
        lui(t0, 0x0183),             // 0x100040 DISPLAY1 low: MAGH 3, DY 50 (the picture top of
        ori(t0, t0, 0x2000),         // 0x100044 interlaced NTSC, the frame buffer's row 0)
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
        andi(t1, s0, 3),                            // 0x1000BC the alpha test's AFAIL: the field's
        sll(t1, t1, 12),                            // 0x1000C0
        lui(t2, kAlphaTestBase >> 16),              // 0x1000C4
        ori(t2, t2, kAlphaTestBase & 0xFFFF),       // 0x1000C8
        orr(t1, t1, t2),                            // 0x1000CC
        sw(t1, kAlphaTestOffset, s3),               // 0x1000D0 TEST_1 of the alpha-tested sprite
        andi(t1, s0, 1),                            // 0x1000D4 the move's buffer: the one drawn
        sll(t1, t1, 13),                            // 0x1000D8 its block
        lui(t0, kFrameBufferWidth),                 // 0x1000DC
        orr(t0, t0, t1),                            // 0x1000E0 SBP and SBW 10 / DBP and DBW 10
        sw(t0, kMoveOffset, s3),                    // 0x1000E4 BITBLTBUF
        sw(t0, kMoveOffset + 4, s3),                // 0x1000E8
        andi(t1, s0, 1),                            // 0x1000EC the shuffle's frame: the one drawn
        sll(t1, t1, 8),                             // 0x1000F0
        lui(t0, kFrameBufferWidth),                 // 0x1000F4
        orr(t0, t0, t1),                            // 0x1000F8 FRAME_1: FBW 10, FBP
        sw(t0, kShuffleFrameOffset, s3),            // 0x1000FC
        sw(t0, kShowFrameOffset, s3),               // 0x100100
        sw(s3, 0x1030, s2),                         // 0x100104 D1_TADR = the VIF1 chain
        sw(zero, 0x1020, s2),                       // 0x100108 D1_QWC = 0
        ori(t0, zero, 0x0105),                      // 0x10010C chain mode, from memory, STR
        sw(t0, 0x1000, s2),                         // 0x100110 D1_CHCR
        addiu(t3, s3, 0x1000),                      // 0x100114 the GIF chain
        branch(0x05, s0, zero, 0x100118, 0x100124), // 0x100118 bne s0, zero, kick
        nop(),                                      // 0x10011C
        addiu(t3, s3, 0x2000),                      // 0x100120 field 0: the upload chain first
        sw(t3, 0x2030, s2),                         // 0x100124 kick: D2_TADR
        sw(zero, 0x2020, s2),                       // 0x100128 D2_QWC
        sw(t0, 0x2000, s2),                         // 0x10012C D2_CHCR
        lui(s4, 0x0030),                            // 0x100130 the CSR log
        lui(gp, kGp >> 16),                         // 0x100134
        jal(kSyncV),                                // 0x100138 wait for the next VBlank start
        nop(),                                      // 0x10013C
        lw(t5, 0x1000, s1),                         // 0x100140 after the wait: CSR
        andi(t7, s0, 0x3FF),                        // 0x100144 keep the CSR value
        sll(t7, t7, 2),                             // 0x100148
        addu(t7, s4, t7),                           // 0x10014C
        sw(t5, 0, t7),                              // 0x100150
        ori(t6, zero, 8),                           // 0x100154 acknowledge VSINT
        sw(t6, 0x1000, s1),                         // 0x100158
        addiu(s0, s0, 1),                           // 0x10015C next field
        j(kFrameLoop),                              // 0x100160
        nop(),                                      // 0x100164
        // sceGsSyncV: 0x100168 (the host routine bound at this address runs instead)
        jr(ra), // 0x100168
        nop(),  // 0x10016C
    };
}();

// The loop heads and branch targets that the translated code enters at.
static_assert(kCode[(kFrameLoop - kEntry) / 4] == mips::ori(mips::t0, mips::zero, kPmode));
static_assert(kCode[(0x100040 - kEntry) / 4] == mips::lui(mips::t0, (kDisplay1 >> 16) & 0xFFFF)
              && kCode[(0x100044 - kEntry) / 4] == mips::ori(mips::t0, mips::t0, kDisplay1 & 0xFFFF)
              && kCode[(0x10004C - kEntry) / 4] == mips::lui(mips::t0, kDisplay1 >> 48)
              && kCode[(0x100050 - kEntry) / 4] == mips::ori(mips::t0, mips::t0, (kDisplay1 >> 32) & 0xFFFF));
static_assert(kCode[(0x100124 - kEntry) / 4] == mips::sw(mips::t3, 0x2030, mips::s2));
static_assert(kCode[(kAfterSyncV - kEntry) / 4] == mips::lw(mips::t5, 0x1000, mips::s1));
static_assert(kCode[(kSyncV - kEntry) / 4] == mips::jr(mips::ra));
static_assert(kCode.size() * 4 == kSyncV + 8 - kEntry);
static_assert(kUploadChainAddress + kUploadChain.size() * 16 <= kVertexAddress);
static_assert(kVertexAddress + kVertices.size() * 16 <= kSceneChainAddress);
static_assert(kSceneChainAddress + kScene.q.size() * 16 <= kMipUploadAddress);
static_assert(kMipUploadAddress + kMipUploadChain.size() * 16 <= kSoundData);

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
        lui(s5, kSoundData >> 16),                    // 0x100400 the sound data
        lui(gp, kGp >> 16),                           // 0x100404
        addiu(a0, s5, kSoundClient),                  // 0x100408 client
        lui(a1, kSoundServer >> 16),                  // 0x10040C
        ori(a1, a1, kSoundServer & 0xFFFF),           // 0x100410 the sound-driver server
        addiu(a2, zero, 0),                           // 0x100414
        jal(kSifBindRpc),                             // 0x100418
        nop(),                                        // 0x10041C
        ori(a0, zero, kIopBankBytes),                 // 0x100420 IOP memory for the bank
        jal(kSifAllocIopHeap),                        // 0x100424
        nop(),                                        // 0x100428
        sw(v0, kSoundDma + 4, s5),                    // 0x10042C header's IOP address
        addiu(t0, v0, 0x1000),                        // 0x100430
        sw(t0, kSoundDma + 16 + 4, s5),               // 0x100434 body's
        sw(v0, kBankOpenAddress, s5),                 // 0x100438
        sw(t0, kBankTransferAddress, s5),             // 0x10043C
        addiu(a0, s5, kSoundDma),                     // 0x100440
        addiu(a1, zero, 2),                           // 0x100444
        addiu(v1, zero, 119),                         // 0x100448 sceSifSetDma
        syscall(),                                    // 0x10044C
        addiu(s6, s5, kSoundTable),                   // 0x100450
        lw(a1, 0, s6),                                // 0x100454 loop: the call's number
        branch(0x04, a1, zero, 0x100458, kSoundDone), // 0x100458 beq a1, zero, done
        nop(),                                        // 0x10045C
        addiu(a0, s5, kSoundClient),                  // 0x100460
        addiu(a2, zero, 0),                           // 0x100464 blocking
        lw(a3, 4, s6),                                // 0x100468
        lw(t0, 8, s6),                                // 0x10046C
        lw(t1, 12, s6),                               // 0x100470
        lw(t2, 16, s6),                               // 0x100474
        addu(t3, zero, zero),                         // 0x100478 no end function
        jal(kSifCallRpc),                             // 0x10047C
        nop(),                                        // 0x100480
        addiu(s6, s6, 20),                            // 0x100484 the next call
        j(kSoundLoop),                                // 0x100488
        nop(),                                        // 0x10048C
        j(kEntry),                                    // 0x100490 done: on to the display
        nop(),                                        // 0x100494
        jr(ra),
        nop(), // 0x100498 sceSifBindRpc
        jr(ra),
        nop(), // 0x1004A0 sceSifAllocIopHeap
        jr(ra),
        nop(), // 0x1004A8 sceSifCallRpc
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
