// Widescreen over synthetic guest data: reader sequences with game writes between them, the intro
// profile, the level-of-detail view of p[0], the letterbox collapse, the character clamp and the menu.
#include "game/car_lod.h"
#include "game/patch_slots.h"
#include "game/patches.h"
#include "game/widescreen.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace jxo::patches;

namespace {

constexpr std::uint32_t kCaller = 0x00123450;

// What the game's routine at an address does when called; by default it just returns.
std::map<std::uint32_t, std::function<void(std::uint8_t*, R5900Context*, PS2Runtime*)>> s_bodies;
std::map<std::uint32_t, int> s_calls;

// Each address gets its own instantiation, so a test can tell by function pointer which routine is
// installed. ra is read after the body has run, so a body that makes nested calls has to put ra
// back first.
template <std::uint32_t A>
void game(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    ++s_calls[A];
    if (const auto body = s_bodies.find(A); body != s_bodies.end())
        body->second(rdram, ctx, runtime);
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

// Sets a variable for the enclosing scope and then removes it, without bringing back an earlier
// value. Declare it before Game, whose constructor runs registerPatches. Only the name's pointer
// is kept, so pass a literal.
struct Env {
    Env(const char* name, const char* value) : m_name(name) { ::setenv(name, value, 1); }
    ~Env() { ::unsetenv(m_name); }
    const char* m_name;
};

// The address is used as a plain offset into RDRAM, with no translation or wrap, so it must lie
// inside the buffer.
float f32(std::uint8_t* rdram, std::uint32_t address)
{
    float v;
    std::memcpy(&v, rdram + address, 4);
    return v;
}
void setF32(std::uint8_t* rdram, std::uint32_t address, float v) { std::memcpy(rdram + address, &v, 4); }
void put32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t v) { std::memcpy(rdram + address, &v, 4); }
std::uint32_t get32(std::uint8_t* rdram, std::uint32_t address)
{
    std::uint32_t v;
    std::memcpy(&v, rdram + address, 4);
    return v;
}

struct Game {
    std::unique_ptr<PS2Runtime> runtime = quorel::kernel_kit::makeRuntime();
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    R5900Context ctx;
    std::string err;

    explicit Game(bool allReaders = true, bool carLod = false)
    {
        // The maps outlive each test, and bodies left by an earlier one may hold references to its
        // dead locals, so they are emptied before anything can be called.
        s_bodies.clear();
        s_calls.clear();
        // The routines have to be in the table before registerPatches, because the patches take
        // over what is registered and keep it to call later.
        runtime->registerFunction(0x226EB0, &game<0x226EB0>);
        runtime->registerFunction(0x220E10, &game<0x220E10>);
        runtime->registerFunction(0x21BF08, &game<0x21BF08>);
        runtime->registerFunction(0x21B408, &game<0x21B408>);
        runtime->registerFunction(0x21B098, &game<0x21B098>);
        runtime->registerFunction(0x222620, &game<0x222620>);
        runtime->registerFunction(0x2423E0, &game<0x2423E0>);
        runtime->registerFunction(0x29F990, &game<0x29F990>);
        runtime->registerFunction(0x2A2EF0, &game<0x2A2EF0>);
        if (allReaders)
            runtime->registerFunction(0x2AAA60, &game<0x2AAA60>);
        runtime->registerFunction(0x23E3C8, &game<0x23E3C8>);
        runtime->registerFunction(0x22CB88, &game<0x22CB88>);
        runtime->registerFunction(0x23D408, &game<0x23D408>);
        runtime->registerFunction(0x22E7A8, &game<0x22E7A8>);
        runtime->registerFunction(0x22EAA8, &game<0x22EAA8>);
        runtime->registerFunction(0x2364F0, &game<0x2364F0>);
        runtime->registerFunction(0x275AA8, &game<0x275AA8>);
        ::testing::internal::CaptureStderr();
        {
            const Env lod("JXO_KV4_CAR_LOD", carLod ? "2" : "");
            registerPatches(runtime.get(), {});
        }
        // Startup messages are captured here so that tests can match them, or check that there
        // were none.
        err = ::testing::internal::GetCapturedStderr();
        ctx.gpr[31].low = kCaller;
    }

    void call(std::uint32_t address)
    {
        ctx.pc = address;
        ctx.gpr[31].low = kCaller;
        runtime->lookupFunction(address)(rdram, &ctx, runtime.get());
    }
};

TEST(Widescreen, ReadersScaleEachNewValueOnce)
{
    const Env ws("JXO_KV4_WIDESCREEN", "16:9");
    const Env intro("JXO_KV4_WIDESCREEN_INTRO", "gameplay");
    Game g;
    EXPECT_THAT(g.err, testing::HasSubstr("[kv4-enhance] widescreen 16:9: camera p[0] x0.7500, p[2] x1.3333 at 9 "
                                          "readers (No.47 mechanism); car LOD sees the original p[0]\n"));
    EXPECT_THAT(g.err,
                testing::HasSubstr("[kv4-enhance] widescreen intro: off, the attract uses the gameplay camera path\n"));
    // 4:3 divided by 16:9 is 0.75, and p[2] gets the reciprocal, 1.3333.
    EXPECT_EQ(widescreenState().k, 0.75f);
    setF32(g.rdram, kCameraP0, 100.0f);
    setF32(g.rdram, kCameraP2, 3.0f);
    // The inputs are set once, before the loop. The first reader turns 100 into 75, and the other
    // eight must recognise 75 as already scaled; scaling again would give 56.25.
    for (const std::uint32_t reader : kWsReaders) {
        g.call(reader);
        EXPECT_EQ(f32(g.rdram, kCameraP0), 75.0f) << std::hex << reader;
        EXPECT_EQ(f32(g.rdram, kCameraP2), 3.0f * (1.0f / 0.75f)) << std::hex << reader;
        EXPECT_EQ(s_calls[reader], 1) << std::hex << reader;
    }
    // The game writes a value a reader produced: it stays; a new value is scaled; 0 never is.
    setF32(g.rdram, kCameraP0, 75.0f);
    g.call(kWsReaders[3]);
    EXPECT_EQ(f32(g.rdram, kCameraP0), 75.0f);
    setF32(g.rdram, kCameraP0, 200.0f);
    g.call(kWsReaders[4]);
    EXPECT_EQ(f32(g.rdram, kCameraP0), 150.0f);
    setF32(g.rdram, kCameraP0, 0.0f);
    g.call(kWsReaders[5]);
    // Compared as bits, since a float comparison would also accept -0.
    EXPECT_EQ(get32(g.rdram, kCameraP0), 0u);
}

TEST(Widescreen, TheAspectsAndTheirFactors)
{
    // "1" gives the same factor as 16:9. 16:10 gives about 0.8333 and 21:9 about 0.5714, written
    // as the same float divisions because the comparison is exact.
    for (const auto& [ratio, k] :
         {std::pair<const char*, float>{"1", 0.75f}, {"16:10", 1.3333334f / 1.6f}, {"21:9", 1.3333334f / 2.3333333f}}) {
        const Env ws("JXO_KV4_WIDESCREEN", ratio);
        Game g;
        EXPECT_EQ(widescreenState().k, k) << ratio;
        setF32(g.rdram, kCameraP0, 100.0f);
        g.call(kWsReaders[0]);
        EXPECT_EQ(f32(g.rdram, kCameraP0), 100.0f * k) << ratio;
    }
}

TEST(Widescreen, TheLevelOfDetailSeesTheGamesOwnP0)
{
    const Env ws("JXO_KV4_WIDESCREEN", "16:9");
    const Env intro("JXO_KV4_WIDESCREEN_INTRO", "gameplay");
    Game g(true, true);
    // Widescreen, then the car level of detail, then the game's routine.
    EXPECT_EQ(g.runtime->lookupFunction(0x226EB0), &patch_0x226eb0_ws_lod);
    // Slot 1 holds the routine that the widescreen patch runs next, and slot 0 the game's own, so
    // the order of the chain is checked link by link.
    EXPECT_EQ((Slot<0x226EB0, 1>::function), &patch_0x226eb0_car_lod);
    EXPECT_EQ(Slot<0x226EB0>::function, &game<0x226EB0>);

    float seen = 0;
    // Records p[0] as the innermost routine sees it: still 100 during the call, and 75 once the
    // call has returned.
    s_bodies[0x226EB0] = [&](std::uint8_t* rdram, R5900Context*, PS2Runtime*) { seen = f32(rdram, kCameraP0); };
    setF32(g.rdram, kCameraP0, 100.0f);
    g.call(0x226EB0);
    EXPECT_EQ(seen, 100.0f);
    EXPECT_EQ(f32(g.rdram, kCameraP0), 75.0f);
    // Here the routine itself stores 120. The patch must neither scale it to 90 nor put the
    // earlier 75 back over it.
    s_bodies[0x226EB0] = [&](std::uint8_t* rdram, R5900Context*, PS2Runtime*) { setF32(rdram, kCameraP0, 120.0f); };
    g.call(0x226EB0);
    EXPECT_EQ(f32(g.rdram, kCameraP0), 120.0f) << "the game's new value stays";
}

TEST(Widescreen, TheIntroKeepsP0WhileItsCameraLasts)
{
    const Env ws("JXO_KV4_WIDESCREEN", "16:9");
    Game g;
    EXPECT_THAT(g.err, testing::HasSubstr("[kv4-enhance] widescreen intro: attract camera keeps p[0], p[2] and ay "
                                          "x1.3333, no letterbox (func_23E3C8, func_22CB88, func_23D408)\n"
                                          "[kv4-enhance] widescreen intro: character vertices kept inside the GS range "
                                          "(2 of 4 transformers)\n"));
    EXPECT_THAT(g.err, testing::HasSubstr("[kv4-enhance] widescreen menu: character view ax x0.7500 (func_2364F0, "
                                          "func_22CB88)\n"));
    setF32(g.rdram, kCameraP0, 100.0f);
    put32(g.rdram, kCameraP1, kIntroP1Bits);
    setF32(g.rdram, kCameraP2, 3.0f);
    // Plays the attract routine calling a camera reader. Going through lookupFunction runs the
    // patched reader while the attract is active, and ra is restored so that the outer routine
    // still returns to kCaller.
    s_bodies[0x23E3C8] = [&](std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
        const std::uint64_t ra = ctx->gpr[31].low;
        ctx->pc = kWsReaders[0];
        g.runtime->lookupFunction(kWsReaders[0])(g.rdram, ctx, g.runtime.get());
        ctx->gpr[31].low = ra;
    };
    g.call(0x23E3C8);
    // The depth is back to 0 on return, so what the next reader does rests on the camera values
    // alone.
    EXPECT_EQ(widescreenState().attractDepth, 0u);
    EXPECT_EQ(f32(g.rdram, kCameraP0), 100.0f);
    EXPECT_EQ(f32(g.rdram, kCameraP2), 4.0f);
    // After the attract's return the profile holds while p[0] and the exact p[1] do.
    g.call(kWsReaders[1]);
    EXPECT_EQ(f32(g.rdram, kCameraP0), 100.0f);
    // Changing the lowest bit of p[1] is enough to end the profile, so the match is on the exact
    // bits. The next reader then scales 100 to 75.
    put32(g.rdram, kCameraP1, kIntroP1Bits + 1);
    g.call(kWsReaders[2]);
    EXPECT_EQ(f32(g.rdram, kCameraP0), 75.0f) << "gameplay again";
}

// A letterbox bar packet as the game writes it.
void writeBar(std::uint8_t* rdram, std::uint32_t at, std::uint32_t yTop, std::uint32_t yBottom,
              std::uint64_t registers = kBarRegisters)
{
    // A 96-byte packet: tag at 0, register list at 8, the upper edge's Y at 36 and 52, the lower
    // edge's at 68 and 84. Collapsing a bar means making the two edges equal.
    std::memset(rdram + at, 0, 96);
    std::memcpy(rdram + at, &kBarTag, 8);
    std::memcpy(rdram + at + 8, &registers, 8);
    for (const std::uint32_t offset : {36u, 52u})
        put32(rdram, at + offset, yTop);
    for (const std::uint32_t offset : {68u, 84u})
        put32(rdram, at + offset, yBottom);
}

TEST(Widescreen, TheLetterboxBarsCollapseOnlyWhenTheyMatchExactly)
{
    const Env ws("JXO_KV4_WIDESCREEN", "16:9");
    Game g;
    constexpr std::uint32_t kList = 0x00500000;
    put32(g.rdram, kDisplayListWrite, kList);
    struct Case {
        const char* label;
        std::uint32_t topY;
        std::uint64_t registers;
        bool collapsed;
    };
    std::string warnings;
    // One match and two near misses, each differing from the first in a single field, so a looser
    // comparison in the patch would show up here.
    for (const Case& c : {Case{"as the game writes them", 0x7900, kBarRegisters, true},
                          Case{"another register field", 0x7900, 0x55552, false},
                          Case{"a Y of 0x7901", 0x7901, kBarRegisters, false}}) {
        SCOPED_TRACE(c.label);
        // The case is captured by value because this body runs once more after the loop, when the
        // list of cases is gone.
        s_bodies[0x23D408] = [c](std::uint8_t* rdram, R5900Context*, PS2Runtime*) {
            writeBar(rdram, kList, c.topY, 0x7A70, c.registers);
            writeBar(rdram, kList + 128, 0x85B0, 0x8700);
        };
        s_bodies[0x23E3C8] = [&](std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
            const std::uint64_t ra = ctx->gpr[31].low;
            ctx->pc = 0x23D408;
            g.runtime->lookupFunction(0x23D408)(g.rdram, ctx, g.runtime.get());
            ctx->gpr[31].low = ra;
        };
        ::testing::internal::CaptureStderr();
        g.call(0x23E3C8);
        warnings += ::testing::internal::GetCapturedStderr();
        // The top bar collapses onto its upper edge, 0x7900; in the other cases its lower edge
        // stays at 0x7A70.
        EXPECT_EQ(get32(g.rdram, kList + 68), c.collapsed ? 0x7900u : 0x7A70u);
        EXPECT_EQ(get32(g.rdram, kList + 36), c.topY);
        // The bottom bar collapses the other way: its upper edge moves from 0x85B0 down to 0x8700.
        // It does so even when the top bar does not match, so the bars are judged separately.
        EXPECT_EQ(get32(g.rdram, kList + 128 + 36), 0x8700u) << "the bottom bar matched each time";
    }
    // Two cases fail to match but one message is expected, so the warning is given once per run.
    EXPECT_EQ(warnings, "[kv4-enhance] widescreen intro: letterbox packets not found at 0x00500000 (top 0, bottom 1); "
                        "the bars stay\n");
    // Outside the attract nothing is touched.
    writeBar(g.rdram, kList, 0x7900, 0x7A70);
    g.call(0x23D408);
    EXPECT_EQ(get32(g.rdram, kList + 68), 0x7A70u);
}

TEST(Widescreen, CharacterVerticesAreClampedOnlyInTheAttract)
{
    const Env ws("JXO_KV4_WIDESCREEN", "16:9");
    const Env log("JXO_KV4_WIDESCREEN_LOG", "1");
    Game g;
    constexpr std::uint32_t kObject = 0x00600000;
    constexpr std::uint32_t kVertices = 0x01FFFFF0; // the second vertex wraps to the start of RDRAM
    // Chosen around the limits 0 and 65535: below, above, inside, and exactly at the upper one,
    // which must come through unchanged.
    const std::int32_t xs[3] = {-3, 70000, 500};
    const std::int32_t ys[3] = {10, -1, 65535};
    const auto place = [&] {
        for (int i = 0; i < 3; ++i) {
            // The mask wraps at 32 MB: the vertices land at 0x01FFFFF0, 0 and 16, and the checks
            // below read them there.
            const std::uint32_t at = (kVertices + 16 * i) & 0x1FFFFFF;
            std::memcpy(g.rdram + at, &xs[i], 4);
            std::memcpy(g.rdram + at + 4, &ys[i], 4);
        }
    };
    const std::uint16_t n = 3;
    // The vertex count is a 16-bit value at offset 110 of the object. The transformers find the
    // object in a1 and the vertices in a2.
    std::memcpy(g.rdram + kObject + 110, &n, 2);
    g.ctx.gpr[5].low = kObject;
    g.ctx.gpr[6].low = kVertices;
    place();
    g.call(0x22E7A8);
    EXPECT_EQ(static_cast<std::int32_t>(get32(g.rdram, kVertices)), -3) << "outside the attract";

    // Raised by hand in place of running the attract routine, and lowered again before the checks
    // so that it does not stay set.
    widescreenState().attractDepth = 1;
    ::testing::internal::CaptureStderr();
    g.call(0x22E7A8);
    // The second transformer meets vertices that are already inside the range, so the log holds
    // the first one's message alone.
    g.call(0x22EAA8);
    const std::string err = ::testing::internal::GetCapturedStderr();
    widescreenState().attractDepth = 0;
    EXPECT_EQ(get32(g.rdram, kVertices), 0u);
    EXPECT_EQ(get32(g.rdram, kVertices + 4), 10u);
    EXPECT_EQ(get32(g.rdram, 0), 65535u);
    EXPECT_EQ(get32(g.rdram, 4), 0u);
    EXPECT_EQ(get32(g.rdram, 16), 500u);
    EXPECT_EQ(get32(g.rdram, 20), 65535u);
    EXPECT_EQ(err, "[kv4-enhance] widescreen intro: character vertex outside the GS range clamped (func_22E7A8, first "
                   "of this run)\n");
}

TEST(Widescreen, TheMenuDotsAreDrawnTwiceOnlyWithRoomForTheCopy)
{
    const Env ws("JXO_KV4_WIDESCREEN", "16:9");
    Game g;
    constexpr std::uint32_t kRecord = 0x00700000;
    put32(g.rdram, kDotBackground, kRecord);
    setF32(g.rdram, kRecord + 16, 100.0f);
    std::vector<float> drawnAt;
    // Notes the record's position at each draw, which gives both the number of draws and their
    // order.
    s_bodies[0x275AA8] = [&](std::uint8_t* rdram, R5900Context*, PS2Runtime*) {
        drawnAt.push_back(f32(rdram, kRecord + 16));
    };
    // With the selector at 0, puts the write pointer `room` bytes before the start of the second
    // list, so `room` is the space left in the first.
    const auto withRoom = [&](std::uint32_t room) {
        const std::uint32_t second = kDisplayListEnd - 0x300000;
        put32(g.rdram, kDisplayListFirst, second - 0x300000);
        put32(g.rdram, kDisplayListSecond, second);
        g.rdram[kDisplayListSelector] = 0;
        put32(g.rdram, kDisplayListWrite, second - room);
    };
    withRoom(0x20000);
    g.call(0x275AA8);
    // The shifted copy comes first, at 100 - 1024 = -924, then the original. The record must hold
    // 100 again afterwards, or the dots would drift with each call.
    EXPECT_EQ(drawnAt, (std::vector<float>{-924.0f, 100.0f}));
    EXPECT_EQ(f32(g.rdram, kRecord + 16), 100.0f);
    EXPECT_EQ(g.ctx.pc, kCaller);

    drawnAt.clear();
    // One byte less than the room that was enough above, which pins the limit at exactly 0x20000.
    // Two calls show that each draws once, unshifted, and that the message is not repeated.
    withRoom(0x1FFFF);
    ::testing::internal::CaptureStderr();
    g.call(0x275AA8);
    g.call(0x275AA8);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[kv4-enhance] widescreen menu: dot background kept stock (display list nearly full)\n");
    EXPECT_EQ(drawnAt, (std::vector<float>{100.0f, 100.0f}));

    // The menu character view: ax widened for the call only.
    setF32(g.rdram, kViewScreenAx, 2.0f);
    float axSeen = 0;
    // Reads ax from inside the nested call, where it must be 2 * 0.75 = 1.5; after the outer call
    // it must be 2 again.
    s_bodies[0x22CB88] = [&](std::uint8_t* rdram, R5900Context*, PS2Runtime*) { axSeen = f32(rdram, kViewScreenAx); };
    s_bodies[0x2364F0] = [&](std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
        const std::uint64_t ra = ctx->gpr[31].low;
        ctx->pc = 0x22CB88;
        g.runtime->lookupFunction(0x22CB88)(g.rdram, ctx, g.runtime.get());
        ctx->gpr[31].low = ra;
    };
    g.call(0x2364F0);
    EXPECT_EQ(axSeen, 1.5f);
    EXPECT_EQ(f32(g.rdram, kViewScreenAx), 2.0f);
}

TEST(Widescreen, AMissingReaderInstallsNothing)
{
    const Env ws("JXO_KV4_WIDESCREEN", "16:9");
    Game g(false);
    // Without the routine at 0x2AAA60 the whole set stays out, the menu patch included: the
    // addresses checked still hold the game's own routines and nothing is logged.
    EXPECT_EQ(g.err, "");
    EXPECT_EQ(g.runtime->lookupFunction(0x226EB0), &game<0x226EB0>);
    EXPECT_EQ(g.runtime->lookupFunction(0x220E10), &game<0x220E10>);
    EXPECT_EQ(g.runtime->lookupFunction(0x275AA8), &game<0x275AA8>);
}

} // namespace
