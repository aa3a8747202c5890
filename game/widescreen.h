// Widescreen: the game's two camera parameters rescaled just before every routine that reads them,
// with the car level-of-detail choice kept on the unscaled value; in the intro its own profile, no
// letterbox and character vertices kept inside the GS range; in the menu a wider character view and
// the dot background drawn twice.
#pragma once

#include "runtime/ps2_translated_code.h"

#include <cstdint>

class PS2Runtime;

namespace jxo::patches {

inline constexpr std::uint32_t kCameraP0 = 0x1DE0CB0;
inline constexpr std::uint32_t kCameraP1 = 0x1DE0CB4;
inline constexpr std::uint32_t kCameraP2 = 0x1DE0CB8;
inline constexpr std::uint32_t kViewScreenAx = 0x332F80;
inline constexpr std::uint32_t kViewScreenAy = 0x332F84;
inline constexpr std::uint32_t kDotBackground = 0x335030;
inline constexpr std::uint32_t kIntroP1Bits = 0x3F4CCCCD; // 0.8
inline constexpr std::uint32_t kWsReaders[9] = {0x220E10, 0x21BF08, 0x21B408, 0x21B098, 0x222620,
                                                0x2423E0, 0x29F990, 0x2A2EF0, 0x2AAA60};
inline constexpr std::uint32_t kWsCharTransformers[4] = {0x22E7A8, 0x22EE78, 0x22EAA8, 0x22F370};
inline constexpr std::uint64_t kBarTag = 0x5122400000008001ull;
inline constexpr std::uint64_t kBarRegisters = 0x55551ull;

// The last 16 values a scaling produced and what they were made from, so that a value already scaled
// is not scaled again while every new value the game writes is.
struct WsProduced {
    std::uint32_t produced[16] = {};
    std::uint32_t source[16] = {};
    std::uint32_t next = 0;
};

struct WidescreenState {
    float k = 1.0f;
    WsProduced p0;
    WsProduced p2;
    std::uint32_t attractDepth = 0;
    std::uint32_t menuDepth = 0;
    bool introProfile = false;
    std::uint32_t introP0 = 0;
    std::uint32_t lastP1 = 0;
    bool introInstalled = false;
    bool log = false;
    bool barWarned = false;
    bool dotWarned = false;
    std::uint64_t clamped = 0;
};
WidescreenState& widescreenState();

void jxoWsNormalizeOne(std::uint8_t* rdram, std::uint32_t guestAddress, WsProduced& ring, float factor);
void jxoWsNormalize(std::uint8_t* rdram, std::uint32_t readerAddress, std::uint32_t returnAddress);
int jxoWsCollapseBar(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t packetAddress,
                     std::uint32_t yTop, std::uint32_t yBottom, std::uint32_t yNew);

template <int N>
void patch_ws_reader(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
template <int N>
void patch_ws_char_transform(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x226eb0_ws_lod(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x23e3c8_ws_attract(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x23d408_ws_bars(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x22cb88_ws_viewscreen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2364f0_ws_menu_girl(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x275aa8_ws_menu_dots(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The registration step: JXO_KV4_WIDESCREEN (_INTRO, _LOG) against what the runtime has registered.
void registerWidescreen(PS2Runtime* runtime);

} // namespace jxo::patches
