// The SDK's MPEG movie library on the host. No video is decoded: the routines keep the game's decoder
// records plausible, count the pictures asked for, take all stream data as consumed, and let the
// compatibility setting end a movie after a number of pictures by writing two guest words.
#include "runtime/stubs/ps2_libc.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/stubs/ps2_mpeg.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_runtime.h"

#include <algorithm>
#include <cstring>

using namespace ps2_libc;

namespace ps2_stubs {

std::mutex g_mpeg_stub_mutex;
MpegStubState g_mpeg_stub_state;

void resetMpegStubStateUnlocked()
{
    g_mpeg_stub_state.nextCallbackId = 1;
    g_mpeg_stub_state.callbacks.clear();
    g_mpeg_stub_state.playback.clear();
}

} // namespace ps2_stubs

namespace {

using ps2_stubs::g_mpeg_stub_mutex;
using ps2_stubs::g_mpeg_stub_state;

// Fixed words of the library's own variables in the title's RDRAM.
constexpr std::uint32_t kCurrentDecoder = 0x1717BC;
constexpr std::uint32_t kRefTable = 0x171800;
constexpr std::uint32_t kRefTableTail = 0x171820;
constexpr std::uint32_t kDecodeState = 0x171904;
constexpr std::uint32_t kRefValues[9] = {0x171A50, 0x171C58, 0x171CC0, 0x171D28, 0x171D90,
                                         0x171AB8, 0x171B20, 0x171B88, 0x171BF0};
constexpr std::uint32_t kZeroOffsets[27] = {0xB4, 0xB8, 0xBC, 0xC0, 0xC4,  0xC8,  0xCC, 0xD0, 0xD4,
                                            0xD8, 0xDC, 0xE0, 0xE4, 0xE8,  0xF8,  0x0C, 0x14, 0x2C,
                                            0x34, 0x3C, 0x48, 0xFC, 0x100, 0x104, 0x70, 0x90, 0xAC};
constexpr std::uint32_t kSmallestWorkArea = 280;
constexpr std::uint32_t kSysOffset = 0x40;

void put32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value)
{
    if (std::uint8_t* host = getMemRange(rdram, address, 4))
        std::memcpy(host, &value, 4);
}
void put64(std::uint8_t* rdram, std::uint32_t address, std::uint64_t value)
{
    if (std::uint8_t* host = getMemRange(rdram, address, 8))
        std::memcpy(host, &value, 8);
}
bool get32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t& value)
{
    const std::uint8_t* host = getMemRange(rdram, address, 4);
    if (host)
        std::memcpy(&value, host, 4);
    return host != nullptr;
}

// Whether the target names the decoder record mp: the same RDRAM word under any mapping.
bool targets(const ps2_stubs::MpegCompatSetting& setting, std::uint32_t mp)
{
    return setting.target != 0 && (setting.target & ps2_map::kRdramMask) == (mp & ps2_map::kRdramMask);
}
bool limitReached(const ps2_stubs::MpegCompatSetting& setting, std::uint32_t pictures)
{
    return pictures >= std::max<std::uint32_t>(setting.pictureLimit, 1);
}

} // namespace

namespace ps2_stubs {

void sceMpegInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        resetMpegStubStateUnlocked();
    }
    setReturnSigned(ctx, 0);
}

// Lays out the decoder record and the library's work area; the result is the first free byte of the
// work area, 0 when the area is smaller than the library needs.
void sceMpegCreate(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t mp = arg(ctx, 0), area = arg(ctx, 1), size = arg(ctx, 2);
    const std::uint32_t w = (area + 3) & ~3u;
    const std::int64_t avail = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(w - area);
    if (avail < kSmallestWorkArea) {
        setReturnSigned(ctx, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        g_mpeg_stub_state.playback[mp] = MpegPlaybackState{};
    }
    if (!rdram) {
        setReturn32(ctx, w + 0x118);
        return;
    }
    put32(rdram, mp + kSysOffset, w);
    put32(rdram, w + 0x108, w + 0x118);
    put32(rdram, w + 0x10C, static_cast<std::uint32_t>(avail) - 0x118);
    put32(rdram, w + 0x110, w + 0x118);
    put32(rdram, w + 0x114, w + 0x118);
    // The library's private block: taken from the guest heap and never handed back.
    const std::uint32_t block = runtime ? runtime->guestMalloc(0x600, 8) : w + 0x200;
    put32(rdram, w + 0x44, block);
    put32(rdram, mp + 0, 0);
    put32(rdram, mp + 4, 0);
    put32(rdram, mp + 8, 0);
    put64(rdram, mp + 0x10, ~0ull);
    put64(rdram, mp + 0x18, ~0ull);
    put64(rdram, mp + 0x20, 0);
    put64(rdram, mp + 0x28, ~0ull);
    put64(rdram, mp + 0x30, ~0ull);
    put64(rdram, mp + 0x38, 0);
    for (std::uint32_t offset : kZeroOffsets)
        put32(rdram, w + offset, 0);
    put64(rdram, w + 0x78, 0);
    put64(rdram, w + 0x88, 0);
    put64(rdram, w + 0xF0, ~0ull);
    put32(rdram, w + 0x1C, 0x1209F8);
    put32(rdram, w + 0x24, 0x120A08);
    put32(rdram, w + 0xB0, 1);
    for (std::uint32_t offset : {0x9Cu, 0x80u, 0x94u, 0x98u})
        put32(rdram, w + offset, 0xFFFFFFFFu);
    put32(rdram, kCurrentDecoder, mp);
    put32(rdram, kRefTableTail, kRefValues[8]);
    for (std::uint32_t i = 0; i < 8; ++i)
        put32(rdram, kRefTable + 4 * i, kRefValues[i]);
    std::uint32_t free = w + 0x118;
    get32(rdram, w + 0x110, free);
    put32(rdram, w + 0x114, free);
    setReturn32(ctx, free);
}

void sceMpegDelete(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t mp = arg(ctx, 0);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        g_mpeg_stub_state.callbacks.erase(mp);
        g_mpeg_stub_state.playback.erase(mp);
    }
    setReturnSigned(ctx, 0);
}

void sceMpegReset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t mp = arg(ctx, 0);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        g_mpeg_stub_state.playback[mp] = MpegPlaybackState{};
    }
    std::uint32_t sys = 0;
    if (!rdram || !get32(rdram, mp + kSysOffset, sys) || sys == 0)
        return;
    for (std::uint32_t offset : {0u, 4u, 8u}) {
        put32(rdram, mp + offset, 0);
        put32(rdram, sys + offset, 0);
    }
    put32(rdram, sys + 0x80, 0xFFFFFFFFu);
    put32(rdram, sys + 0xAC, 0);
    put32(rdram, kDecodeState, 0);
}

// Counts one picture; no pixels are produced.
void sceMpegGetPicture(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t mp = arg(ctx, 0), destination = arg(ctx, 1), size = arg(ctx, 2);
    MpegCompatSetting setting;
    std::uint32_t delivered = 0;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        MpegPlaybackState& playback = g_mpeg_stub_state.playback[mp];
        const std::uint32_t n = playback.picturesDelivered;
        put32(rdram, mp + 0, 320);
        put32(rdram, mp + 4, 240);
        put32(rdram, mp + 8, n);
        setting = g_mpeg_stub_state.compat;
        delivered = n + 1;
        playback.picturesDelivered = delivered;
    }
    std::uint32_t sys = 0;
    // A record never created holds no work area: address 0 is not written.
    if (get32(rdram, mp + kSysOffset, sys) && sys != 0 && getMemRange(rdram, sys, 0xE8)) {
        put32(rdram, sys + 0xB0, 1);
        put32(rdram, sys + 0xD8, (destination & 0x0FFFFFFFu) | 0x20000000u);
        put32(rdram, sys + 0xDC, 0);
        put32(rdram, sys + 0xE0, 0);
        put32(rdram, sys + 0xE4, size);
    }
    if (targets(setting, mp) && limitReached(setting, delivered)) {
        if (setting.flagA != 0)
            put32(rdram, setting.flagA, setting.valueA);
        if (setting.flagB != 0)
            put32(rdram, setting.flagB, setting.valueB);
    }
    setReturnSigned(ctx, 0);
}

void sceMpegIsEnd(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t mp = arg(ctx, 0);
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        const std::uint32_t pictures = g_mpeg_stub_state.playback[mp].picturesDelivered;
        const MpegCompatSetting& setting = g_mpeg_stub_state.compat;
        ended = targets(setting, mp) && limitReached(setting, pictures);
    }
    setReturnSigned(ctx, ended ? 1 : 0);
}

// Stores the callback with a fresh id; stored callbacks are never called.
void sceMpegAddCallback(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t mp = arg(ctx, 0);
    std::uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        g_mpeg_stub_state.playback[mp];
        id = g_mpeg_stub_state.nextCallbackId++;
        g_mpeg_stub_state.callbacks[mp].push_back({arg(ctx, 1), arg(ctx, 2), arg(ctx, 3), id});
    }
    setReturn32(ctx, id);
}

void sceMpegAddStrCallback(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnSigned(ctx, 0); }

// Empties the reference buffers that the table names (six of its eight words).
void sceMpegClearRefBuff(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    for (std::uint32_t slot : {0x171800u, 0x17180Cu, 0x171818u, 0x171804u, 0x171810u, 0x17181Cu}) {
        std::uint32_t buffer = 0;
        if (get32(rdram, slot, buffer) && buffer != 0)
            put32(rdram, buffer + 40, 0);
    }
    setReturnSigned(ctx, 1);
}

// All stream data handed over counts as consumed; none is read.
void sceMpegDemuxPssRing(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturn32(ctx, arg(ctx, 2)); }

} // namespace ps2_stubs
