// The demo game's guest program: its MIPS code and the DMA chains it kicks, as the boot-executable
// generator writes them and as the hand-written translated functions (demo_translated.cpp) follow them.
//
// Once: GsSetCrt (interlaced NTSC, frame mode) by system call. Per field: program the display (PMODE,
// DISPFB1, DISPLAY1), change the colour (BGCOLOR and the sprite colour in the GIF chain), kick the VIF1
// chain (DIRECT, FLUSH, UNPACK) and the GIF chain (272 bytes), then poll CSR VSINT with a delay loop,
// keep the CSR value read in RDRAM, acknowledge VSINT and start the next field. It never returns.
#pragma once

#include <array>
#include <cstdint>

namespace jxo::demo {

inline constexpr std::uint32_t kEntry = 0x00100000;
inline constexpr std::uint32_t kFrameLoop = 0x00100028;
inline constexpr std::uint32_t kPollLoop = 0x0010008C;
inline constexpr std::uint32_t kDelayLoop = 0x00100090;
inline constexpr std::uint32_t kDataBase = 0x00200000;   // the VIF1 chain
inline constexpr std::uint32_t kGifChainAddress = 0x00201000; // the GIF chain
inline constexpr std::uint32_t kSpriteColour = 0x00201030; // RGBAQ's colour word in the GIF chain
inline constexpr std::uint32_t kCsrLog = 0x00300000;     // one CSR word per field (1024 fields, wrapping)
inline constexpr std::uint32_t kDelayCount = 2000;

namespace mips {

enum Reg : std::uint32_t {
    zero = 0, v1 = 3, a0 = 4, a1 = 5, a2 = 6, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14,
    t7 = 15, s0 = 16, s1 = 17, s2 = 18, s3 = 19, s4 = 20,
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

} // namespace mips

// The code, one word per instruction from kEntry.
inline constexpr std::array<std::uint32_t, 44> kCode = [] {
    using namespace mips;
    return std::array<std::uint32_t, 44>{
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
        ori(t0, zero, 0x1400),       // 0x100030 DISPFB1: FBW 10, PSMCT32
        sw(t0, 0x70, s1),            // 0x100034
        sw(zero, 0x80, s1),          // 0x100038 DISPLAY1 low
        lui(t0, 0x001D),             // 0x10003C
        ori(t0, t0, 0xF9FF),         // 0x100040 DISPLAY1 high: 2560 x 480
        sw(t0, 0x84, s1),            // 0x100044
        sll(t1, s0, 5),              // 0x100048 red from the field number
        andi(t1, t1, 0xFF),          // 0x10004C
        lui(t2, 0x0080),             // 0x100050 blue 0x80
        orr(t1, t1, t2),             // 0x100054
        ori(t1, t1, 0x4000),         // 0x100058 green 0x40
        sw(t1, 0xE0, s1),            // 0x10005C BGCOLOR
        sw(t1, 0x1030, s3),          // 0x100060 the sprite's colour in the GIF chain
        sw(s3, 0x1030, s2),          // 0x100064 D1_TADR = the VIF1 chain
        sw(zero, 0x1020, s2),        // 0x100068 D1_QWC = 0
        ori(t0, zero, 0x0105),       // 0x10006C chain mode, from memory, STR
        sw(t0, 0x1000, s2),          // 0x100070 D1_CHCR
        addiu(t3, s3, 0x1000),       // 0x100074 the GIF chain
        sw(t3, 0x2030, s2),          // 0x100078 D2_TADR
        sw(zero, 0x2020, s2),        // 0x10007C D2_QWC
        sw(t0, 0x2000, s2),          // 0x100080 D2_CHCR
        lui(s4, 0x0030),             // 0x100084 the CSR log
        nop(),                       // 0x100088
        // poll: 0x10008C
        addiu(t4, zero, static_cast<std::int32_t>(kDelayCount)), // 0x10008C
        // delay: 0x100090
        addiu(t4, t4, -1),           // 0x100090
        branch(0x05, t4, zero, 0x100094, kDelayLoop), // 0x100094 bne t4, zero, delay
        nop(),                       // 0x100098
        lw(t5, 0x1000, s1),          // 0x10009C CSR
        andi(t6, t5, 8),             // 0x1000A0 VSINT
        branch(0x04, t6, zero, 0x1000A4, kPollLoop), // 0x1000A4 beq t6, zero, poll
        nop(),                       // 0x1000A8
        // 0x1000AC: keep the CSR value, acknowledge VSINT, next field (continued in kCodeTail)
        andi(t7, s0, 0x3FF),         // 0x1000AC
    };
}();

inline constexpr std::array<std::uint32_t, 8> kCodeTail = [] {
    using namespace mips;
    return std::array<std::uint32_t, 8>{
        sll(t7, t7, 2),              // 0x1000B0
        addu(t7, s4, t7),            // 0x1000B4
        sw(t5, 0, t7),               // 0x1000B8 the CSR value read
        ori(t6, zero, 8),            // 0x1000BC
        sw(t6, 0x1000, s1),          // 0x1000C0 acknowledge VSINT
        addiu(s0, s0, 1),            // 0x1000C4
        j(kFrameLoop),               // 0x1000C8
        nop(),                       // 0x1000CC
    };
}();

// Quadwords of a chain as 32-bit words, little-endian.
using Quad = std::array<std::uint32_t, 4>;

// The VIF1 chain: an END tag and 8 quadwords: STCYCL and a DIRECT of a PATH2 packet (FRAME_1 and
// SCISSOR_1), then FLUSH, STMOD, an UNPACK V4-32 of 2 vectors to VU1 quadword 0, and MARK.
inline constexpr std::array<Quad, 9> kVif1Chain = {{
    {8 | (7u << 28), 0, 0, 0},                 // DMAtag END, QWC 8
    {0x01000101, 0, 0, 0x50000003},            // STCYCL 1/1, NOP, NOP, DIRECT 3
    {0x00008002, 0x10000000, 0xE, 0},          // GIF tag: NLOOP 2, EOP, PACKED, NREG 1, A+D
    {0x000A0000, 0, 0x4C, 0},                  // FRAME_1: FBW 10, PSMCT32
    {0x027F0000, 0x01BF0000, 0x40, 0},         // SCISSOR_1: 0..639, 0..447
    {0x11000000, 0x05000000, 0, 0x6C020000},   // FLUSH, STMOD 0, NOP, UNPACK V4-32 num 2 at 0
    {0x3F800000, 0, 0, 0x3F800000},            // vector 0
    {0, 0x3F800000, 0, 0x3F800000},            // vector 1
    {0x07001234, 0, 0, 0},                     // MARK 0x1234
}};

// The GIF chain: an END tag and a 272-byte PATH3 packet: a sprite over the frame in the field's colour,
// then TEXFLUSH writes to fill it.
inline constexpr std::array<Quad, 18> kGifChain = [] {
    std::array<Quad, 18> q{};
    q[0] = {17 | (7u << 28), 0, 0, 0};         // DMAtag END, QWC 17
    q[1] = {0x00008010, 0x10000000, 0xE, 0};   // GIF tag: NLOOP 16, EOP, PACKED, NREG 1, A+D
    q[2] = {0x00000006, 0, 0x00, 0};           // PRIM: sprite
    q[3] = {0x00804000, 0x3F800000, 0x01, 0};  // RGBAQ (the colour word is rewritten every field)
    q[4] = {0x00000000, 0, 0x05, 0};           // XYZ2 (0, 0)
    q[5] = {0x1C002800, 0, 0x05, 0};           // XYZ2 (640, 448)
    for (std::size_t k = 6; k < 18; ++k)
        q[k] = {0, 0, 0x3F, 0};                // TEXFLUSH
    return q;
}();

} // namespace jxo::demo
