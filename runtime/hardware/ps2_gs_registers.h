// The GS's general registers as GIF packets address them (A+D, REGLIST and the PACKED descriptors),
// with the fields of each register the game process reads or composes, and the pixel storage formats.
// The built-in GS decodes them from here and the SDK's GS routines compose them from here.
#pragma once

#include <cstdint>

namespace ps2_gs {

// The general registers. The _1 and _2 pairs are the two drawing contexts, one apart.
enum Register : std::uint8_t {
    kPrim = 0x00,
    kRgbaq = 0x01,
    kSt = 0x02,
    kUv = 0x03,
    kXyzf2 = 0x04,
    kXyz2 = 0x05,
    kTex0_1 = 0x06,
    kTex0_2 = 0x07,
    kClamp1 = 0x08,
    kClamp2 = 0x09,
    kFog = 0x0A,
    kXyzf3 = 0x0C,
    kXyz3 = 0x0D,
    kTex1_1 = 0x14,
    kTex1_2 = 0x15,
    kTex2_1 = 0x16,
    kTex2_2 = 0x17,
    kXyoffset1 = 0x18,
    kXyoffset2 = 0x19,
    kPrmodecont = 0x1A,
    kPrmode = 0x1B,
    kTexclut = 0x1C,
    kScanmsk = 0x22,
    kMiptbp1_1 = 0x34,
    kMiptbp1_2 = 0x35,
    kMiptbp2_1 = 0x36,
    kMiptbp2_2 = 0x37,
    kTexa = 0x3B,
    kFogcol = 0x3D,
    kTexflush = 0x3F,
    kScissor1 = 0x40,
    kScissor2 = 0x41,
    kAlpha1 = 0x42,
    kAlpha2 = 0x43,
    kDimx = 0x44,
    kDthe = 0x45,
    kColclamp = 0x46,
    kTest1 = 0x47,
    kTest2 = 0x48,
    kPabe = 0x49,
    kFba1 = 0x4A,
    kFba2 = 0x4B,
    kFrame1 = 0x4C,
    kFrame2 = 0x4D,
    kZbuf1 = 0x4E,
    kZbuf2 = 0x4F,
    kBitbltbuf = 0x50,
    kTrxpos = 0x51,
    kTrxreg = 0x52,
    kTrxdir = 0x53,
    kHwreg = 0x54,
    kSignal = 0x60,
    kFinish = 0x61,
    kLabel = 0x62,
};

// Addresses above the general registers that the built-in GS takes as its display registers (the
// SDK's reset packet writes them); they are no registers of the GS itself.
enum DisplayRegister : std::uint8_t {
    kDisplayDispfb1 = 0x59,
    kDisplayDisplay1 = 0x5A,
    kDisplayDispfb2 = 0x5B,
    kDisplayDisplay2 = 0x5C,
    kDisplayBgcolor = 0x5F,
};

// A bit field of a 64-bit register: get() reads it, put() places a value in it (cut to its width).
struct Field {
    unsigned shift;
    unsigned width;
    constexpr std::uint64_t ones() const { return width >= 64 ? ~0ull : (1ull << width) - 1; }
    constexpr std::uint64_t get(std::uint64_t reg) const { return (reg >> shift) & ones(); }
    constexpr std::uint64_t put(std::uint64_t value) const { return (value & ones()) << shift; }
};

namespace prim {
inline constexpr Field kType{0, 3}, kIip{3, 1}, kTme{4, 1}, kFge{5, 1}, kAbe{6, 1}, kAa1{7, 1}, kFst{8, 1}, kCtxt{9, 1},
    kFix{10, 1};
// The whole register (PRIM is 11 bits wide).
inline constexpr Field kAll{0, 11};
enum Type : std::uint32_t { kPoint, kLine, kLineStrip, kTriangle, kTriangleStrip, kTriangleFan, kSprite, kReserved };
} // namespace prim
namespace rgbaq {
inline constexpr Field kR{0, 8}, kG{8, 8}, kB{16, 8}, kA{24, 8}, kQ{32, 32};
}
namespace uv {
inline constexpr Field kU{0, 14}, kV{16, 14};
}
// XYZF2/XYZF3 and XYZ2/XYZ3.
namespace xyzf {
inline constexpr Field kX{0, 16}, kY{16, 16}, kZ{32, 24}, kF{56, 8};
}
namespace xyz {
inline constexpr Field kX{0, 16}, kY{16, 16}, kZ{32, 32};
}
namespace fog {
inline constexpr Field kF{56, 8};
}
namespace tex0 {
inline constexpr Field kTbp0{0, 14}, kTbw{14, 6}, kPsm{20, 6}, kTw{26, 4}, kTh{30, 4}, kTcc{34, 1}, kTfx{35, 2},
    kCbp{37, 14}, kCpsm{51, 4}, kCsm{55, 1}, kCsa{56, 5}, kCld{61, 3};
}
namespace xyoffset {
inline constexpr Field kOfx{0, 16}, kOfy{32, 16};
}
namespace prmodecont {
inline constexpr Field kAc{0, 1};
}
namespace texclut {
inline constexpr Field kCbw{0, 6}, kCou{6, 6}, kCov{12, 10};
}
namespace texa {
inline constexpr Field kTa0{0, 8}, kAem{15, 1}, kTa1{32, 8};
}
namespace fogcol {
inline constexpr Field kFcr{0, 8}, kFcg{8, 8}, kFcb{16, 8}, kAll{0, 24};
}
namespace scissor {
inline constexpr Field kScax0{0, 11}, kScax1{16, 11}, kScay0{32, 11}, kScay1{48, 11};
}
namespace pabe {
inline constexpr Field kPabe{0, 1};
}
namespace frame {
inline constexpr Field kFbp{0, 9}, kFbw{16, 6}, kPsm{24, 6}, kFbmsk{32, 32};
}
namespace zbuf {
inline constexpr Field kZbp{0, 9}, kPsm{24, 4}, kZmsk{32, 1};
// ZBUF's PSM keeps the low four bits of a Z format; the formats all have 0x30 set.
inline constexpr std::uint32_t kZFormatBits = 0x30;
} // namespace zbuf
namespace bitbltbuf {
inline constexpr Field kSbp{0, 14}, kSbw{16, 6}, kSpsm{24, 6}, kDbp{32, 14}, kDbw{48, 6}, kDpsm{56, 6};
}
namespace trxpos {
inline constexpr Field kSsax{0, 11}, kSsay{16, 11}, kDsax{32, 11}, kDsay{48, 11}, kDir{59, 2};
}
namespace trxreg {
inline constexpr Field kRrw{0, 12}, kRrh{32, 12};
}
namespace trxdir {
inline constexpr Field kXdir{0, 2};
enum Direction : std::uint32_t { kHostToLocal, kLocalToHost, kLocalToLocal, kNone };
} // namespace trxdir
// SIGNAL and LABEL: the ID to store in SIGLBLID's half and the mask of its bits that change.
namespace siglbl {
inline constexpr Field kId{0, 32}, kMask{32, 32};
}

// The PACKED formats of the GIF's register descriptors, as they differ from the registers' own.
namespace packed {
// RGBAQ: one component in the low byte of each word.
inline constexpr Field kR{0, 8}, kG{32, 8};
inline constexpr Field kB{0, 8}, kA{32, 8}; // in the upper 64 bits
// ST: S and T in the lower 64 bits, Q in the upper.
// UV: U and V 16 bits each, one per word of the lower 64 bits.
inline constexpr Field kU{0, 16}, kV{32, 16};
// XYZF2: X and Y in the lower 64 bits; Z, F and ADC in the upper.
inline constexpr Field kX{0, 16}, kY{32, 16};
inline constexpr Field kXyzfZ{4, 24}, kXyzfF{36, 8}, kAdc{47, 1};
// XYZ2: Z the whole low word of the upper 64 bits.
inline constexpr Field kXyzZ{0, 32};
// FOG: F in the upper 64 bits.
inline constexpr Field kFogF{36, 8};
// A+D: the register address in the upper 64 bits.
inline constexpr Field kAddress{0, 8};
} // namespace packed

// Pixel storage formats.
enum Psm : std::uint32_t {
    kPsmct32 = 0x00,
    kPsmct24 = 0x01,
    kPsmct16 = 0x02,
    kPsmct16s = 0x0A,
    kPsmt8 = 0x13,
    kPsmt4 = 0x14,
    kPsmt8h = 0x1B,
    kPsmt4hl = 0x24,
    kPsmt4hh = 0x2C,
    kPsmz32 = 0x30,
    kPsmz24 = 0x31,
    kPsmz16 = 0x32,
    kPsmz16s = 0x3A,
};
inline constexpr bool isIndexedPsm(std::uint32_t psm)
{
    return psm == kPsmt8 || psm == kPsmt4 || psm == kPsmt8h || psm == kPsmt4hl || psm == kPsmt4hh;
}

} // namespace ps2_gs
