/*
 * Fits the guest's camera and some of its 2D drawing to a wider picture by wrapping guest
 * functions. Before a camera reader runs, the projection values p[0] and p[2] are scaled in guest
 * memory, and a ring of recent results keeps a value from being scaled twice. Depth counters,
 * raised while the attract or menu function runs, tell the inner hooks which adjustment applies.
 * The other hooks flatten the letterbox bars, clamp character vertices and draw the menu's dot
 * background twice. Registration resets the shared state and then installs the hooks whose guest
 * functions exist.
 */
#include "game/widescreen.h"

#include "game/car_lod.h"
#include "game/patch_memory.h"
#include "game/patch_slots.h"
#include "game/patch_switches.h"
#include "runtime/ps2_memory_access.h"
#include "runtime/ps2_runtime.h"
#include "runtime/switches/ps2_env.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jxo::patches {
namespace {

// Over the car level of detail's replacement at the same address.
constexpr int kWsLodLayer = 1;

std::uint32_t read32(std::uint8_t* rdram, std::uint32_t address)
{
    return patchmem::read<std::uint32_t>(rdram, address);
}
float readFloat(std::uint8_t* rdram, std::uint32_t address) { return patchmem::read<float>(rdram, address); }

void callPrevious(TranslatedFunction previous, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (previous)
        previous(rdram, ctx, runtime);
}

std::uint32_t reg32(const R5900Context* ctx, unsigned index) { return static_cast<std::uint32_t>(ctx->gpr[index].low); }

// Raises a depth counter for a call and lowers it on every way out.
struct Depth {
    explicit Depth(std::uint32_t& depth) : m_depth(depth) { ++m_depth; }
    ~Depth() { --m_depth; }
    std::uint32_t& m_depth;
};

// Puts a guest float back on every way out.
struct RestoreFloat {
    std::uint8_t* rdram;
    std::uint32_t address;
    float value;
    ~RestoreFloat() { patchmem::write<float>(rdram, address, value); }
};

template <std::uint32_t Address>
void markedCall(std::uint32_t& depth, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const Depth scope(depth);
    callPrevious(Slot<Address>::function, rdram, ctx, runtime);
}

template <int N>
constexpr std::uint32_t readerAddress()
{
    return kWsReaders[N];
}

template <int N>
constexpr std::uint32_t transformerAddress()
{
    return kWsCharTransformers[N];
}

template <int N>
void registerReader(PS2Runtime* runtime)
{
    takeSlot<readerAddress<N>()>(runtime);
    runtime->registerFunction(readerAddress<N>(), &patch_ws_reader<N>);
}

template <int N>
bool registerTransformer(PS2Runtime* runtime)
{
    if (!takeSlot<transformerAddress<N>()>(runtime))
        return false;
    runtime->registerFunction(transformerAddress<N>(), &patch_ws_char_transform<N>);
    return true;
}

template <std::uint32_t Address>
void wrapAt(PS2Runtime* runtime, TranslatedFunction replacement)
{
    takeSlot<Address>(runtime);
    runtime->registerFunction(Address, replacement);
}

} // namespace

WidescreenState& widescreenState()
{
    static WidescreenState state;
    return state;
}

// Remembers the bits of each value it writes. With factor 0.75 a game value of 2.0 becomes 1.5;
// the next reader finds 1.5 in the ring and leaves it, and when the game writes 2.0 again it is
// scaled again. Zero is left alone.
void jxoWsNormalizeOne(std::uint8_t* rdram, std::uint32_t guestAddress, WsProduced& ring, float factor)
{
    const std::uint32_t a = read32(rdram, guestAddress);
    if (a == 0 || std::find(std::begin(ring.produced), std::end(ring.produced), a) != std::end(ring.produced))
        return;
    const float v = std::bit_cast<float>(a) * factor;
    patchmem::write<float>(rdram, guestAddress, v);
    // The scaled value and its source share an index, which the level-of-detail hook uses to get
    // back to the game's number. After 16 entries the oldest is replaced.
    ring.produced[ring.next] = std::bit_cast<std::uint32_t>(v);
    ring.source[ring.next] = a;
    ring.next = (ring.next + 1) % 16;
}

void jxoWsNormalize(std::uint8_t* rdram, std::uint32_t readerAddress, std::uint32_t returnAddress)
{
    WidescreenState& s = widescreenState();
    const float inverse = 1.0f / s.k;
    if (s.introInstalled) {
        const std::uint32_t p0 = read32(rdram, kCameraP0);
        const std::uint32_t p1 = read32(rdram, kCameraP1);
        bool intro = false;
        // Inside the attract call the intro profile is on and p[0] is noted. Afterwards it stays
        // on only while p[0] keeps that value and p[1] equals kIntroP1Bits, so readers that run
        // outside the call still get the intro treatment.
        if (s.attractDepth != 0) {
            intro = true;
            s.introP0 = p0;
        } else {
            intro = s.introProfile && p0 == s.introP0 && p1 == kIntroP1Bits;
        }
        if (s.log) {
            // Logs a change of profile, and within the intro a change of p[1], instead of every
            // reader call.
            if (intro != s.introProfile || (intro && p1 != s.lastP1))
                std::fprintf(stderr,
                             "[kv4-enhance] widescreen profile: %s (scene %u, p %.3f %.4f %.4f, reader %06X ra %06X, "
                             "attract depth %u)\n",
                             intro ? "intro" : "gameplay", read32(rdram, 0x334E94), readFloat(rdram, kCameraP0),
                             readFloat(rdram, kCameraP1), readFloat(rdram, kCameraP2), readerAddress, returnAddress,
                             s.attractDepth);
            s.lastP1 = p1;
        }
        s.introProfile = intro;
        // The intro keeps its own p[0], which the comparison above depends on, and only p[2] is
        // scaled.
        if (intro) {
            jxoWsNormalizeOne(rdram, kCameraP2, s.p2, inverse);
            return;
        }
    }
    jxoWsNormalizeOne(rdram, kCameraP0, s.p0, s.k);
    jxoWsNormalizeOne(rdram, kCameraP2, s.p2, inverse);
}

// Moves the four corners of a bar to one height, so that it covers nothing. All checks come before
// the first store: a packet with another tag, register list or Y value is left untouched and the
// result is 0.
int jxoWsCollapseBar(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t packetAddress,
                     std::uint32_t yTop, std::uint32_t yBottom, std::uint32_t yNew)
{
    if (ps2Load64(rdram, ctx, runtime, packetAddress) != kBarTag
        || ps2Load64(rdram, ctx, runtime, packetAddress + 8) != kBarRegisters)
        return 0;
    const std::uint32_t yOffsets[4] = {36, 52, 68, 84};
    for (int i = 0; i < 4; ++i)
        if (ps2Load32(rdram, ctx, runtime, packetAddress + yOffsets[i]) != (i < 2 ? yTop : yBottom))
            return 0;
    for (const std::uint32_t offset : yOffsets)
        ps2Store32(rdram, ctx, runtime, packetAddress + offset, yNew);
    return 1;
}

template <int N>
void patch_ws_reader(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // Scaling comes first, because the wrapped function reads the camera values during the call.
    jxoWsNormalize(rdram, readerAddress<N>(), reg32(ctx, 31));
    callPrevious(Slot<readerAddress<N>()>::function, rdram, ctx, runtime);
}

// The level-of-detail choice is made on the game's own p[0]: the scaled value is swapped back for the
// call unless the game wrote a new one meanwhile.
void patch_0x226eb0_ws_lod(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    WidescreenState& s = widescreenState();
    jxoWsNormalize(rdram, 0x226EB0, reg32(ctx, 31));
    const TranslatedFunction previous = Slot<0x226EB0, kWsLodLayer>::function;
    const std::uint32_t p0 = read32(rdram, kCameraP0);
    // In the intro p[0] is not scaled, so there is nothing to swap. A value missing from the ring
    // also goes to the plain call at the end.
    if (!s.introProfile && p0 != 0) {
        for (int i = 0; i < 16; ++i) {
            if (s.p0.produced[i] != p0)
                continue;
            const std::uint32_t source = s.p0.source[i];
            patchmem::write<std::uint32_t>(rdram, kCameraP0, source);
            callPrevious(previous, rdram, ctx, runtime);
            // Only an unchanged source value is replaced by the scaled one. A new value from the
            // game stays and is scaled at the next reader.
            if (read32(rdram, kCameraP0) == source)
                patchmem::write<std::uint32_t>(rdram, kCameraP0, p0);
            return;
        }
    }
    callPrevious(previous, rdram, ctx, runtime);
}

void patch_0x23e3c8_ws_attract(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    markedCall<0x23E3C8>(widescreenState().attractDepth, rdram, ctx, runtime);
}

void patch_0x2364f0_ws_menu_girl(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    markedCall<0x2364F0>(widescreenState().menuDepth, rdram, ctx, runtime);
}

void patch_0x23d408_ws_bars(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    WidescreenState& s = widescreenState();
    const TranslatedFunction previous = Slot<0x23D408>::function;
    if (s.attractDepth == 0) {
        callPrevious(previous, rdram, ctx, runtime);
        return;
    }
    // Read before the call, since drawing the bars moves the write position past the packets to be
    // edited.
    const std::uint32_t packet = read32(rdram, kDisplayListWrite);
    callPrevious(previous, rdram, ctx, runtime);
    // Each bar shrinks onto its outer edge, the top one to its smaller Y and the bottom one to its
    // larger. The second packet starts 128 bytes after the first.
    const int top = jxoWsCollapseBar(rdram, ctx, runtime, packet, 0x7900, 0x7A70, 0x7900);
    const int bottom = jxoWsCollapseBar(rdram, ctx, runtime, packet + 128, 0x85B0, 0x8700, 0x8700);
    // The warning appears once per registration, not on each frame of the intro.
    if ((!top || !bottom) && !s.barWarned) {
        s.barWarned = true;
        std::fprintf(stderr,
                     "[kv4-enhance] widescreen intro: letterbox packets not found at 0x%08X (top %d, bottom %d); the "
                     "bars stay\n",
                     packet, top, bottom);
    }
}

void patch_0x22cb88_ws_viewscreen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    WidescreenState& s = widescreenState();
    const TranslatedFunction previous = Slot<0x22CB88>::function;
    std::uint32_t address = 0;
    float factor = 1.0f;
    // The attract comes first, so it decides if both depths are raised. It scales the vertical
    // value by 1/k, while the menu scales the horizontal one by k.
    if (s.introInstalled && s.attractDepth != 0) {
        address = kViewScreenAy;
        factor = 1.0f / s.k;
    } else if (s.menuDepth != 0) {
        address = kViewScreenAx;
        factor = s.k;
    } else {
        callPrevious(previous, rdram, ctx, runtime);
        return;
    }
    // The original goes back after the call, so the factor does not build up from one call to the
    // next.
    const RestoreFloat restore{rdram, address, readFloat(rdram, address)};
    patchmem::write<float>(rdram, address, restore.value * factor);
    callPrevious(previous, rdram, ctx, runtime);
}

template <int N>
void patch_ws_char_transform(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // The arguments are saved first, because the call may change the registers and the vertices
    // can be clamped only once it has written them.
    const std::uint32_t object = reg32(ctx, 5);
    const std::uint32_t vertices = reg32(ctx, 6);
    callPrevious(Slot<transformerAddress<N>()>::function, rdram, ctx, runtime);
    WidescreenState& s = widescreenState();
    if (s.attractDepth == 0)
        return;
    // The vertex count is a 16-bit field at object + 110, and each vertex takes 16 bytes with X
    // and Y first.
    const std::uint32_t n = patchmem::read<std::uint16_t>(rdram, object + 110);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t at = vertices + 16 * i;
        const std::int32_t x = patchmem::read<std::int32_t>(rdram, at);
        const std::int32_t y = patchmem::read<std::int32_t>(rdram, at + 4);
        // GS coordinates are 16 bits wide. An X of 70000 cut to 16 bits would be 4464, far from
        // where it belongs; clamped it is 65535, and -20 becomes 0.
        const std::int32_t cx = std::clamp(x, 0, 65535);
        const std::int32_t cy = std::clamp(y, 0, 65535);
        if (cx == x && cy == y)
            continue;
        patchmem::write<std::int32_t>(rdram, at, cx);
        patchmem::write<std::int32_t>(rdram, at + 4, cy);
        if (s.log && s.clamped++ == 0)
            std::fprintf(stderr,
                         "[kv4-enhance] widescreen intro: character vertex outside the GS range clamped (func_%06X, "
                         "first of this run)\n",
                         transformerAddress<N>());
    }
}

// The dot background covers a 4:3 screen: drawn once 1024 to the left and once in its own place, as
// long as the display list has room for the second copy.
void patch_0x275aa8_ws_menu_dots(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    WidescreenState& s = widescreenState();
    const TranslatedFunction previous = Slot<0x275AA8>::function;
    const std::uint32_t record = read32(rdram, kDotBackground);
    // Without a record there is nothing to shift. A pc other than the entry means the function is
    // being continued partway, so it must not be drawn twice.
    if (record == 0 || ctx->pc != 0x275AA8) {
        callPrevious(previous, rdram, ctx, runtime);
        return;
    }
    const DisplayListState list = readDisplayList(rdram);
    if (list.valid && carLodState().log)
        carLodNoteListLength(list.size, list.used());
    // The shift asks for at least 0x20000 of room. With less, the background is drawn once in its
    // own place.
    if (!list.valid || (list.room() >> 17) == 0) {
        if (!s.dotWarned) {
            s.dotWarned = true;
            std::fprintf(stderr,
                         "[kv4-enhance] widescreen menu: dot background kept stock (display list nearly full)\n");
        }
        callPrevious(previous, rdram, ctx, runtime);
        return;
    }
    const std::uint32_t xAddress = record + 16;
    // Saved before the first call, to tell afterwards whether the function really returned.
    const std::uint32_t caller = reg32(ctx, 31);
    const RestoreFloat restore{rdram, xAddress, readFloat(rdram, xAddress)};
    patchmem::write<float>(rdram, xAddress, restore.value - 1024.0f);
    ctx->pc = 0x275AA8;
    callPrevious(previous, rdram, ctx, runtime);
    // Only a first pass that returned to its caller is followed by the second. Otherwise pc is
    // left where the function put it, so that execution goes on from there.
    if (ctx->pc == caller) {
        patchmem::write<float>(rdram, xAddress, restore.value);
        // The first pass left pc at the caller, so it is set to the entry again for the second.
        ctx->pc = 0x275AA8;
        callPrevious(previous, rdram, ctx, runtime);
    }
}

void registerWidescreen(PS2Runtime* runtime)
{
    const char* value = jxo::env::nonEmptyOrNull("JXO_KV4_WIDESCREEN");
    if (!value)
        return;
    const std::optional<float> aspect = widescreenAspect(value);
    if (!aspect) {
        std::fprintf(stderr, "[kv4-enhance] ignoring JXO_KV4_WIDESCREEN=%s (want 16:9, 16:10 or 21:9)\n", value);
        return;
    }
    WidescreenState& s = widescreenState();
    // Clears the rings, counters and one-time warnings, so nothing from an earlier registration is
    // carried over.
    s = WidescreenState{};
    s.k = widescreenFactor(*aspect);
    if (!runtime->hasFunction(0x226EB0))
        return;
    // The readers are checked before any is wrapped: if one is missing, nothing is installed and
    // the camera is not scaled at some readers only.
    for (const std::uint32_t reader : kWsReaders)
        if (!runtime->hasFunction(reader))
            return;
    // Written out one by one because the index is a template argument and has to be a constant.
    registerReader<0>(runtime);
    registerReader<1>(runtime);
    registerReader<2>(runtime);
    registerReader<3>(runtime);
    registerReader<4>(runtime);
    registerReader<5>(runtime);
    registerReader<6>(runtime);
    registerReader<7>(runtime);
    registerReader<8>(runtime);
    // Uses its own layer at this address, so that the car level of detail's slot is not
    // overwritten.
    takeSlot<0x226EB0, kWsLodLayer>(runtime);
    runtime->registerFunction(0x226EB0, &patch_0x226eb0_ws_lod);
    std::fprintf(stderr,
                 "[kv4-enhance] widescreen %s: camera p[0] x%.4f, p[2] x%.4f at %u readers (No.47 mechanism); car LOD "
                 "sees the original p[0]\n",
                 value, s.k, 1.0f / s.k, 9u);
    s.log = switchOn(std::getenv("JXO_KV4_WIDESCREEN_LOG"));

    const char* intro = std::getenv("JXO_KV4_WIDESCREEN_INTRO");
    // The intro hooks are the default: only the value "gameplay", or a missing guest function,
    // turns them off.
    if (!(intro && std::strcmp(intro, "gameplay") == 0) && runtime->hasFunction(0x23E3C8)
        && runtime->hasFunction(0x22CB88) && runtime->hasFunction(0x23D408)) {
        s.introInstalled = true;
        wrapAt<0x23E3C8>(runtime, &patch_0x23e3c8_ws_attract);
        wrapAt<0x23D408>(runtime, &patch_0x23d408_ws_bars);
        std::fprintf(stderr,
                     "[kv4-enhance] widescreen intro: attract camera keeps p[0], p[2] and ay x%.4f, no letterbox "
                     "(func_23E3C8, func_22CB88, func_23D408)\n",
                     1.0f / s.k);
        // Each transformer is optional, and the sum goes into the log line.
        const unsigned transformers = unsigned{registerTransformer<0>(runtime)} + registerTransformer<1>(runtime)
                                      + registerTransformer<2>(runtime) + registerTransformer<3>(runtime);
        std::fprintf(stderr,
                     "[kv4-enhance] widescreen intro: character vertices kept inside the GS range (%u of %u "
                     "transformers)\n",
                     transformers, 4u);
    } else {
        std::fprintf(stderr, "[kv4-enhance] widescreen intro: off, the attract uses the gameplay camera path\n");
    }
    // This hook serves both the intro and the menu and picks the adjustment by depth at each call.
    if (runtime->hasFunction(0x22CB88) && runtime->hasFunction(0x2364F0)) {
        wrapAt<0x22CB88>(runtime, &patch_0x22cb88_ws_viewscreen);
        wrapAt<0x2364F0>(runtime, &patch_0x2364f0_ws_menu_girl);
        std::fprintf(stderr, "[kv4-enhance] widescreen menu: character view ax x%.4f (func_2364F0, func_22CB88)\n",
                     s.k);
    }
    if (runtime->hasFunction(0x275AA8)) {
        wrapAt<0x275AA8>(runtime, &patch_0x275aa8_ws_menu_dots);
        std::fprintf(stderr, "[kv4-enhance] widescreen menu: dot background drawn at X -1024, 0 (func_275AA8)\n");
    }
}

} // namespace jxo::patches
