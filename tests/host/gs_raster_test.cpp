// The built-in GS's rasteriser, tile queue and frame output, driven through register writes and
// GIF packets into a local-memory image.
#include "host/gs/ps2_gs_gpu.h"
#include "tests/host/gs_registers.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

using namespace gs_test;

class GSRasterTest : public GSFixture {};

TEST_F(GSRasterTest, PrimitiveCoverage)
{
    // A triangle whose doubled area is below 0.001 draws nothing.
    w(0x00, 3);
    w(0x01, rgba(255, 0, 0, 128));
    vertex(4, 4);
    w(0x05, xyz(4, 4) + 0); // second corner equal to the first
    vertex(20, 20);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(px(x, y), 0u) << x << "," << y;

    // A sprite with equal corners draws one pixel.
    sprite(10, 10, 10, 10, rgba(1, 2, 3, 4));
    EXPECT_EQ(px(10, 10), 0x04030201u);
    EXPECT_EQ(px(11, 10), 0u);
    EXPECT_EQ(px(10, 11), 0u);

    // Two triangles sharing an edge both draw its pixels: with additive blending the edge adds up.
    w(0x42, 0 | (2 << 2) | (2 << 4) | (1 << 6) | (std::uint64_t(128) << 32)); // Cs - 0, FIX 128, + Cd
    w(0x00, 3 | kPrimAbe);
    w(0x01, rgba(10, 0, 0, 128));
    vertex(32, 0);
    vertex(40, 0);
    vertex(32, 8);
    w(0x01, rgba(20, 0, 0, 128));
    vertex(40, 0);
    vertex(40, 8);
    vertex(32, 8);
    EXPECT_EQ(px(32 + 3, 4) & 0xFF, 30u) << "on the shared edge";
    EXPECT_EQ(px(33, 1) & 0xFF, 10u);
    EXPECT_EQ(px(38, 6) & 0xFF, 20u);
}

TEST_F(GSRasterTest, FlatColoursAndUntexturedPoints)
{
    // Flat triangles take vertex 2's colour, sprites vertex 1's.
    w(0x00, 3);
    w(0x01, rgba(1, 0, 0, 0));
    vertex(0, 0);
    w(0x01, rgba(2, 0, 0, 0));
    vertex(16, 0);
    w(0x01, rgba(3, 0, 0, 0));
    vertex(0, 16);
    EXPECT_EQ(px(2, 2), 3u);
    w(0x00, 6);
    w(0x01, rgba(7, 0, 0, 0));
    vertex(20, 20);
    w(0x01, rgba(9, 0, 0, 0));
    vertex(24, 24);
    EXPECT_EQ(px(21, 21), 9u);

    // A textured point is drawn in its own colour: the texture (all red) is not sampled.
    for (int x = 0; x < 8; ++x)
        putTexel(64, 1, 0x00, x, 0, 0xFF0000FF);
    w(0x06, tex0(64, 1, 0x00, 3, 3));
    w(0x00, 0 | kPrimTme);
    w(0x01, rgba(0, 50, 0, 0x80));
    vertex(40, 40);
    EXPECT_EQ(px(40, 40), 0x80003200u);

    // Gouraud line from black to 200: both ends drawn, the middle in between.
    w(0x00, 1 | kPrimIip);
    w(0x01, rgba(0, 0, 0, 0));
    vertex(0, 60);
    w(0x01, rgba(200, 0, 0, 0));
    vertex(10, 60);
    EXPECT_EQ(px(0, 60) & 0xFF, 0u);
    EXPECT_EQ(px(5, 60) & 0xFF, 100u);
    EXPECT_EQ(px(10, 60) & 0xFF, 200u);
    EXPECT_EQ(px(11, 60), 0u);
}

TEST_F(GSRasterTest, PixelPipelineCases)
{
    struct Case {
        const char* what;
        std::uint64_t frameReg, testReg, alphaReg, fba;
        std::uint64_t prim;
        std::uint32_t before, beforeZ; // frame and depth at the pixel before the draw
        std::uint64_t colour;
        std::uint32_t z;
        std::uint32_t want, wantZ;
    };
    const std::uint64_t zGequal = test(0, 0, 0, 0, 2);
    const std::uint64_t blendExact = 0 | (1 << 2) | (2 << 4) | (1 << 6) | (std::uint64_t(128) << 32);
    const Case cases[] = {
        {"GEQUAL passes an equal depth", frame(0, 1, 0), zGequal, 0, 0, 6, 0, 100, rgba(9, 9, 9, 9), 100, 0x09090909,
         100},
        {"GEQUAL fails a smaller depth", frame(0, 1, 0), zGequal, 0, 0, 6, 0x11, 100, rgba(9, 9, 9, 9), 99, 0x11, 100},
        {"AFAIL RGB_ONLY keeps alpha and depth", frame(0, 1, 0), test(1, 0, 0, 3), 0, 0, 6, 0x7F000000, 55,
         rgba(1, 2, 3, 4), 77, 0x7F030201, 55},
        {"AFAIL FB_ONLY writes no depth", frame(0, 1, 0), test(1, 0, 0, 1), 0, 0, 6, 0, 55, rgba(1, 2, 3, 4), 77,
         0x04030201, 55},
        {"AFAIL ZB_ONLY writes only depth", frame(0, 1, 0), test(1, 0, 0, 2), 0, 0, 6, 0x22, 55, rgba(1, 2, 3, 4), 77,
         0x22, 77},
        {"AFAIL KEEP writes nothing", frame(0, 1, 0), test(1, 0, 0, 0), 0, 0, 6, 0x22, 55, rgba(1, 2, 3, 4), 77, 0x22,
         55},
        {"alpha test GEQUAL 0x40 passes 0x40", frame(0, 1, 0), test(1, 5, 0x40, 0), 0, 0, 6, 0, 0, rgba(1, 1, 1, 0x40),
         3, 0x40010101, 3},
        {"FBA forces alpha bit 7 on CT32", frame(0, 1, 0), test(), 0, 1, 6, 0, 0, rgba(1, 2, 3, 4), 0, 0x84030201, 0},
        {"FBA leaves a CT24 frame's top byte", frame(0, 1, 1), test(), 0, 1, 6, 0x5A000000, 0, rgba(1, 2, 3, 4), 0,
         0x5A030201, 0},
        {"Cs, Cd, FIX 128, Cd gives the source exactly", frame(0, 1, 0), test(), blendExact, 0, 6 | kPrimAbe,
         0x00C8C8C8, 0, rgba(10, 20, 30, 0x80), 0, 0x801E140A, 0},
        {"FBMSK keeps the masked bits", frame(0, 1, 0, 0xFF00FF00), test(), 0, 0, 6, 0xAABBCCDD, 0, rgba(1, 2, 3, 4), 0,
         0xAA03CC01, 0},
        {"ZTST NEVER draws nothing", frame(0, 1, 0), test(0, 0, 0, 0, 0), 0, 0, 6, 0x33, 5, rgba(1, 2, 3, 4), 9, 0x33,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(memory.begin(), memory.end(), 0);
        w(0x4C, c.frameReg);
        w(0x47, c.testReg);
        w(0x42, c.alphaReg);
        w(0x4A, c.fba);
        GSMem::WriteCT32(memory.data(), 0, 1, 5, 5, c.before);
        GSMem::WriteZ32(memory.data(), 100 * 32, 1, 5, 5, c.beforeZ);
        w(0x00, c.prim);
        w(0x01, c.colour);
        vertex(5, 5, c.z);
        vertex(5, 5, c.z);
        EXPECT_EQ(px(5, 5), c.want);
        EXPECT_EQ(GSMem::ReadZ32(memory.data(), 100 * 32, 1, 5, 5), c.wantZ);
    }
}

TEST_F(GSRasterTest, SixteenBitFrameRoundTrip)
{
    w(0x4C, frame(0, 1, 0x02));
    sprite(0, 0, 2, 1, rgba(0xF8, 0x08, 0x80, 0x80));
    EXPECT_EQ(GSMem::ReadCT16(memory.data(), 0, 1, 0, 0), 0x1F | (1 << 5) | (0x10 << 10) | 0x8000u);
}

TEST_F(GSRasterTest, TextureSampling)
{
    // REGION_REPEAT with MINU 0x0F and MAXU 0x30 maps u = 0x1234 to 0x34.
    putTexel(64, 16, 0x00, 0x34, 0, 0x11223344);
    w(0x06, tex0(64, 16, 0x00, 10, 0));
    w(0x08, 3 | (0x0Full << 4) | (0x30ull << 14));
    w(0x00, 6 | kPrimTme);
    {
        std::lock_guard<std::recursive_mutex> lock(gs.mutex);
        EXPECT_EQ(GSRasterizer::sampleTexture(gs, 0x1234 / 1024.0f, 0, 1, 0, 0), 0x11223344u);
    }

    // With FST a sprite keeps whole texels: U 0x10 and U 0x1F both start at texel 1.
    w(0x08, 0);
    for (int x = 0; x < 8; ++x)
        putTexel(64, 16, 0x00, x, 0, 0x10 + x);
    w(0x06, tex0(64, 16, 0x00, 3, 3));
    for (std::uint32_t u0 : {0x10u, 0x1Fu}) {
        SCOPED_TRACE(u0);
        std::fill(memory.begin(), memory.begin() + 8192, 0);
        w(0x00, 6 | kPrimTme | kPrimFst);
        w(0x01, rgba(128, 128, 128, 128));
        w(0x03, u0);
        vertex(0, 0);
        w(0x03, 0x10 + 4 * 16);
        vertex(4, 1);
        EXPECT_EQ(px(0, 0), 0x11u);
        EXPECT_EQ(px(3, 0), 0x14u);
    }

    // Bilinear (MMAG) between two texels halfway: the rounded mean.
    putTexel(64, 16, 0x00, 0, 0, 0x00000000);
    putTexel(64, 16, 0x00, 1, 0, 0x000000FF);
    w(0x00, 6 | kPrimTme);
    w(0x14, 1 << 5);
    w(0x08, 1); // clamp in u
    w(0x06, tex0(64, 16, 0x00, 1, 0));
    {
        std::lock_guard<std::recursive_mutex> lock(gs.mutex);
        EXPECT_EQ(GSRasterizer::sampleTexture(gs, 1.0f / 2.0f, 0.5f, 1, 0, 0) & 0xFF, 128u);
    }
}

TEST_F(GSRasterTest, CoordinatesBeyondTheIntRangeSaturate)
{
    // An 8x1 repeating texture; a coordinate past what an int holds saturates (NaN counts as 0), so
    // the far ends pick the last or the first texel and not whatever the conversion gives.
    for (int x = 0; x < 8; ++x)
        putTexel(64, 1, 0x00, x, 0, 0x10u + static_cast<std::uint32_t>(x));
    w(0x06, tex0(64, 1, 0x00, 3, 0));
    w(0x08, 0);
    w(0x00, 6 | kPrimTme);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float s;
        bool bilinear;
        std::uint32_t want;
    };
    const Case cases[] = {
        {inf, false, 0x17},
        {1e30f, false, 0x17},
        {-inf, false, 0x10},
        {-1e30f, false, 0x10},
        {nan, false, 0x10},
        {1e30f, true, 0x17},
        {-1e30f, true, 0x10},
        // The filter weight of an infinite or NaN coordinate is NaN: every channel comes out 0.
        {inf, true, 0},
        {nan, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "s " << c.s << (c.bilinear ? " bilinear" : " nearest"));
        w(0x14, c.bilinear ? 1 << 5 : 0);
        std::lock_guard<std::recursive_mutex> lock(gs.mutex);
        EXPECT_EQ(GSRasterizer::sampleTexture(gs, c.s, 0, 1, 0, 0), c.want);
    }
}

TEST_F(GSRasterTest, TextureFunctionTable)
{
    // One texel (200, 100, 50, 60) under the vertex colour (128, 64, 255, 100).
    putTexel(64, 1, 0x00, 0, 0, 200 | (100 << 8) | (50 << 16) | (60u << 24));
    struct Case {
        std::uint32_t tfx, tcc;
        std::uint32_t r, g, b, a;
    };
    const Case cases[] = {
        {0, 1, 200, 50, 99, 46},    {0, 0, 200, 50, 99, 100},   {1, 1, 200, 100, 50, 60},  {1, 0, 200, 100, 50, 100},
        {2, 1, 255, 150, 199, 160}, {2, 0, 255, 150, 199, 100}, {3, 1, 255, 150, 199, 60}, {3, 0, 255, 150, 199, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TFX " << c.tfx << " TCC " << c.tcc);
        w(0x06, tex0(64, 1, 0x00, 0, 0, c.tcc, c.tfx));
        w(0x00, 6 | kPrimTme | kPrimFst);
        w(0x01, rgba(128, 64, 255, 100));
        w(0x03, 0);
        vertex(0, 0);
        vertex(1, 1);
        EXPECT_EQ(px(0, 0), c.r | (c.g << 8) | (c.b << 16) | (c.a << 24));
    }
}

TEST_F(GSRasterTest, PalettesUncachedAndLatched)
{
    // A T8 texture whose index 9 sits, in CSM1 order, at table position 17 (bits 3 and 4 exchanged).
    GSMem::WriteP8(memory.data(), 64, 2, 0, 0, 9);
    for (int i = 0; i < 256; ++i)
        GSMem::WriteCT32(memory.data(), 96, 1, std::uint32_t(i % 16), std::uint32_t(i / 16),
                         0x1000u + std::uint32_t(i));
    auto drawTexel = [&] {
        w(0x00, 6 | kPrimTme | kPrimFst);
        w(0x01, rgba(128, 128, 128, 128));
        w(0x03, 0);
        vertex(0, 0);
        vertex(1, 1);
        return px(0, 0);
    };
    w(0x06, tex0(64, 2, 0x13, 3, 3, 1, 1, 96, 0, 0));
    EXPECT_EQ(drawTexel(), 0x1000u + 17);
    w(0x06, tex0(64, 2, 0x13, 3, 3, 1, 1, 96, 0, 1)); // CSM2: the index as it is
    EXPECT_EQ(drawTexel(), 0x1000u + 9);

    // T4 with CSA 1 reads entries 16 up; the cache latches at TEX0 and keeps the table it read.
    GSMem::WriteP4(memory.data(), 128, 2, 0, 0, 3);
    gs.rasterizer.switches.clutCache = true;
    w(0x06, tex0(128, 2, 0x14, 3, 3, 1, 1, 96, 0, 1, 1, 1));
    EXPECT_EQ(drawTexel(), 0x1000u + 19);
    GSMem::WriteCT32(memory.data(), 96, 1, 3, 1, 0xBEEF);
    EXPECT_EQ(drawTexel(), 0x1000u + 19) << "the latched table";
    w(0x06, tex0(128, 2, 0x14, 3, 3, 1, 1, 96, 0, 1, 1, 0)); // CLD 0: a table exists, nothing is read
    EXPECT_EQ(drawTexel(), 0x1000u + 19);
    w(0x06, tex0(128, 2, 0x14, 3, 3, 1, 1, 96, 0, 1, 1, 1)); // CLD 1: read again
    EXPECT_EQ(drawTexel(), 0xBEEFu);
}

// The latch reads the palette after the primitives queued before it have been drawn.
TEST_F(GSRasterTest, LatchWaitsForQueuedDrawing)
{
    gs.rasterizer.switches.tiled = true;
    gs.rasterizer.switches.clutCache = true;
    GSMem::WriteP8(memory.data(), 64, 2, 0, 0, 0);
    // Render the palette entry 0 (at block 96 = page 3, pixel (0, 0)) with a sprite into the frame at
    // page 3, then latch a T8 palette from there.
    w(0x4C, frame(3, 1, 0x00));
    sprite(0, 0, 1, 1, rgba(0x44, 0x33, 0x22, 0x11));
    w(0x4C, frame(0, 1, 0x00));
    w(0x06, tex0(64, 2, 0x13, 3, 3, 1, 1, 96, 0, 1));
    w(0x00, 6 | kPrimTme | kPrimFst);
    w(0x01, rgba(128, 128, 128, 128));
    w(0x03, 0);
    vertex(10, 10);
    vertex(11, 11);
    gs.rasterizer.flushQueued(gs);
    EXPECT_EQ(px(10, 10), 0x11223344u);
}

// One stream of many primitive kinds drawn in every mode leaves the same local memory.
TEST_F(GSRasterTest, EveryModeDrawsTheSamePixels)
{
    // Frame pages 0-188 (rows to 600), depth 190-378, a 16-bit frame 380-474, then the palette, the
    // two indexed textures and a render target, each in pages of its own.
    constexpr std::uint32_t kClut = 480 * 32, kT8 = 482 * 32, kT4 = 484 * 32;
    auto stream = [&](GS& g) {
        auto W = [&](std::uint8_t a, std::uint64_t v) {
            std::lock_guard<std::recursive_mutex> lock(g.mutex);
            g.writeRegisterUnlocked(a, v);
        };
        auto V = [&](int x, int y, std::uint32_t z) { W(0x05, xyz(x, y, z)); };
        // Textures and palettes uploaded with transfers (the queue is drawn before each).
        for (int i = 0; i < 256; ++i)
            GSMem::WriteCT32(g.localMemory, kClut, 1, std::uint32_t(i % 16), std::uint32_t(i / 16),
                             0x80000000u | (std::uint32_t(i) * 0x010203u));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                GSMem::WriteP8(g.localMemory, kT8, 2, std::uint32_t(x), std::uint32_t(y), std::uint32_t(x * 16 + y));
                GSMem::WriteP4(g.localMemory, kT4, 2, std::uint32_t(x), std::uint32_t(y), std::uint32_t(x ^ y));
            }
        W(0x4C, frame(0, 10, 0x00));
        W(0x4E, 190);
        W(0x40, scissor(0, 639, 0, 600));
        W(0x47, test(0, 0, 0, 0, 1));
        W(0x42, 0 | (1 << 2) | (0 << 4) | (1 << 6));
        std::uint32_t seed = 12345;
        auto rnd = [&](std::uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        for (int k = 0; k < 600; ++k) {
            // Batches end every 12 primitives, as frame ends end them (handed to the frame worker in
            // asynchronous mode, which then draws while the next batch is queued).
            if (k % 12 == 11)
                g.rasterizer.flushAtNewFrame(g);
            std::uint32_t kind = rnd(10);
            if (kind >= 7)
                kind = rnd(4);
            const std::uint64_t flags = (rnd(2) ? kPrimIip : 0) | (rnd(3) == 0 ? kPrimAbe : 0);
            W(0x47, test(rnd(2), rnd(8), rnd(256), rnd(4), 1 + rnd(3)));
            W(0x4A, rnd(4) == 0);
            W(0x4C, frame(0, 10, 0x00, rnd(5) == 0 ? 0x00FF0000u : 0));
            W(0x01, rgba(rnd(256), rnd(256), rnd(256), rnd(256)));
            const int x = int(rnd(600)), y = int(rnd(580));
            switch (kind) {
            case 0:
                W(0x00, 0 | flags);
                V(x, y, rnd(1000));
                break;
            case 1:
                W(0x00, 1 | flags);
                V(x, y, rnd(1000));
                W(0x01, rgba(rnd(256), 0, rnd(256), 128));
                V(x + int(rnd(60)) - 30, y + int(rnd(60)) - 30, rnd(1000));
                break;
            case 2:
            case 3:
                W(0x00, (kind == 2 ? 4 : 5) | flags);
                for (int i = 0; i < 5; ++i) {
                    W(0x01, rgba(rnd(256), rnd(256), rnd(256), rnd(256)));
                    V(x + int(rnd(80)), y + int(rnd(40)), rnd(1000));
                }
                break;
            case 4: {
                const std::uint32_t psm = rnd(2) ? 0x13 : 0x14;
                W(0x06, tex0(psm == 0x13 ? kT8 : kT4, 2, psm, 4, 4, 1, rnd(4), kClut, 0, rnd(2), rnd(4), 1));
                W(0x00, 6 | kPrimTme | kPrimFst | flags);
                W(0x03, 0);
                V(x, y, rnd(1000));
                W(0x03, 16 * 16 | (std::uint64_t(16 * 16) << 16));
                V(x + 16 + int(rnd(40)), y + 16 + int(rnd(20)), rnd(1000));
                break;
            }
            case 5: {
                // Render to texture: the frame at page 490 is drawn, then sampled by a sprite.
                W(0x4C, frame(490, 1, 0x00));
                W(0x00, 6);
                V(0, 0, 0);
                V(32, 32, 0);
                W(0x4C, frame(0, 10, 0x00));
                W(0x06, tex0(490 * 32, 1, 0x00, 5, 5, 1, 0));
                W(0x00, 6 | kPrimTme | kPrimFst);
                W(0x03, 0);
                V(x, y, 0);
                W(0x03, 32 * 16 | (std::uint64_t(32 * 16) << 16));
                V(x + 32, y + 32, 0);
                break;
            }
            default:
                // A 16-bit frame elsewhere.
                W(0x4C, frame(380, 10, 0x02));
                W(0x00, 3 | flags);
                V(x, y, 1);
                V(x + 90, y + 5, 2);
                V(x + 10, y + 70, 3);
                W(0x4C, frame(0, 10, 0x00));
                break;
            }
        }
        g.rasterizer.flushQueued(g);
    };

    struct Mode {
        const char* what;
        bool tiled;
        bool workersOne;
        unsigned hardware;
        bool precise;
        bool clutCache;
        bool rows = false;
        bool async = false;
    };
    const Mode modes[] = {
        {"immediate", false, false, 8, false, false},
        {"tiled, no workers", true, true, 8, false, false},
        {"tiled, 6 workers", true, false, 8, false, false},
        {"tiled, 2 workers, precise hazards", true, false, 4, true, false},
        {"tiled, palette cache", true, false, 8, false, true},
        {"immediate, palette cache", false, false, 8, false, true},
        {"immediate, rows split", false, false, 8, false, false, true},
        {"tiled, 6 workers, rows split", true, false, 8, false, false, true},
        {"tiled, 6 workers, asynchronous frames", true, false, 8, false, false, false, true},
        {"tiled, palette cache, rows split, asynchronous frames", true, false, 8, false, true, true, true},
        {"immediate, asynchronous switch (no effect)", false, false, 8, false, false, false, true},
    };
    std::vector<std::uint8_t> reference;
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.what);
        std::vector<std::uint8_t> mem(GSMem::kLocalMemoryBytes, 0);
        GS g;
        g.localMemory = mem.data();
        g.localMemorySize = GSMem::kLocalMemoryBytes;
        g.reset();
        g.rasterizer.switches = GSRasterizerSwitches{};
        g.rasterizer.switches.tiled = m.tiled;
        g.rasterizer.switches.workersSwitchOne = m.workersOne;
        g.rasterizer.switches.hardwareThreads = m.hardware;
        g.rasterizer.switches.preciseHazard = m.precise;
        g.rasterizer.switches.clutCache = m.clutCache;
        g.rasterizer.switches.rasterMT = m.rows;
        g.rasterizer.switches.asyncRaster = m.async;
        const std::uint64_t splits = rasterRowSplits();
        stream(g);
        EXPECT_EQ(g.rasterizer.asyncDispatches > 0, m.async && m.tiled);
        if (m.rows) {
            EXPECT_GT(rasterRowSplits(), splits) << "large primitives were split";
        }
        if (m.tiled) {
            EXPECT_GT(g.rasterizer.stripFlushes, 0u);
            EXPECT_GT(g.rasterizer.serialReplays, 0u);
        }
        if (reference.empty()) {
            reference = mem;
            // The stream draws below row 511 too (the scissor reaches row 600).
            bool below = false;
            for (int y = 512; y < 600 && !below; ++y)
                for (int x = 0; x < 640 && !below; ++x)
                    below = GSMem::ReadCT32(mem.data(), 0, 10, std::uint32_t(x), std::uint32_t(y)) != 0;
            EXPECT_TRUE(below);
        } else {
            EXPECT_TRUE(mem == reference);
        }
    }
}

TEST_F(GSRasterTest, TileFlushesStripsAndHazards)
{
    gs.rasterizer.switches.tiled = true;
    gs.rasterizer.switches.hardwareThreads = 4;
    w(0x4E, 200 | (1ull << 32)); // depth masked
    w(0x40, scissor(0, 639, 0, 447));
    w(0x4C, frame(0, 10, 0x00));
    sprite(0, 0, 640, 448, rgba(5, 5, 5, 5));
    EXPECT_EQ(px(0, 0, 0, 10), 0u) << "queued, not drawn yet";
    gs.rasterizer.flushQueued(gs);
    EXPECT_EQ(px(639, 447, 0, 10), 0x05050505u);
    EXPECT_EQ(gs.rasterizer.lastWorkers, 2);
    EXPECT_EQ(gs.rasterizer.lastStrips, (std::vector<std::pair<int, int>>{{0, 148}, {149, 297}, {298, 447}}));

    // A batch that draws to page 100 and then samples page 100 is replayed in order.
    const std::uint64_t replays = gs.rasterizer.serialReplays;
    w(0x4C, frame(100, 1, 0x00));
    w(0x40, scissor(0, 63, 0, 31));
    sprite(0, 0, 8, 8, rgba(0x21, 0x43, 0x65, 0x87));
    w(0x4C, frame(0, 10, 0x00));
    w(0x06, tex0(100 * 32, 1, 0x00, 3, 3));
    w(0x00, 6 | kPrimTme | kPrimFst);
    w(0x03, 0);
    vertex(20, 20);
    w(0x03, 8 * 16 | (8 * 16 << 16));
    vertex(28, 28);
    gs.rasterizer.flushQueued(gs);
    EXPECT_EQ(gs.rasterizer.serialReplays, replays + 1);
    EXPECT_EQ(px(24, 24, 0, 10), 0x87654321u) << "the texture as the first sprite left it";

    // Under the coarse test an indexed texture in a batch that writes anything replays; the precise
    // test finds its pages apart.
    for (bool precise : {false, true}) {
        gs.rasterizer.switches.preciseHazard = precise;
        const std::uint64_t before = gs.rasterizer.serialReplays;
        w(0x06, tex0(400 * 32, 2, 0x13, 3, 3, 1, 1, 480 * 32, 0, 1));
        sprite(0, 0, 4, 4, rgba(1, 1, 1, 1), kPrimTme | kPrimFst);
        gs.rasterizer.flushQueued(gs);
        EXPECT_EQ(gs.rasterizer.serialReplays, before + (precise ? 0 : 1)) << precise;
    }

    // The bypass switch discards the batch.
    gs.rasterizer.switches.bypass = true;
    std::fill(memory.begin(), memory.end(), 0);
    sprite(0, 0, 4, 4, rgba(1, 1, 1, 1));
    gs.rasterizer.flushQueued(gs);
    EXPECT_EQ(px(1, 1, 0, 10), 0u);
    EXPECT_EQ(gs.rasterizer.bypassedFlushes, 1u);
}

// Strips keep rows apart only within one buffer layout. A batch in which two layouts write one page
// (a frame at an offset base, a depth buffer over the frame) puts rows of different strips at one
// address and is drawn in order; the usual frame with its depth buffer behind it stays on the strips.
TEST_F(GSRasterTest, BuffersOfDifferentLayoutsOnOnePageAreDrawnInOrder)
{
    struct Case {
        const char* what;
        std::uint64_t zbuf;      // ZBUF for the whole batch
        std::uint32_t secondFbp; // FRAME base of the second sprite
        bool replayed;
        std::uint64_t testReg = test();
    };
    // Row 160 of a frame at page 0, 10 pages wide, is row 0 of a frame at page 50: strip 1 and strip 0.
    const Case cases[] = {
        {"two frames, one at an offset base", 300 | (1ull << 32), 50, true},
        {"depth buffer over rows of the frame", 50 | (1ull << 24), 0, true},
        {"frame and depth buffer apart", 140, 0, false},
        // The second sprite's depth test reads the first sprite's pixels (and so is not drawn).
        {"masked depth buffer read by the depth test over rows of the frame", 50 | (1ull << 32), 0, true,
         test(0, 0, 0, 0, 2)},
        {"masked depth buffer read by the depth test, apart from the frame", 140 | (1ull << 32), 0, false,
         test(0, 0, 0, 0, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> reference;
        for (bool tiled : {false, true}) {
            std::fill(memory.begin(), memory.end(), 0);
            gs.rasterizer.switches.tiled = tiled;
            gs.rasterizer.switches.hardwareThreads = 4; // 2 workers: strips 0-148, 149-297, 298-447
            const std::uint64_t replays = gs.rasterizer.serialReplays;
            w(0x4E, c.zbuf);
            w(0x47, c.testReg);
            w(0x40, scissor(0, 639, 0, 447));
            w(0x4C, frame(0, 10, 0x00));
            sprite(0, 160, 8, 168, rgba(0x11, 0x22, 0x33, 0x44));
            w(0x4C, frame(c.secondFbp, 10, 0x00));
            sprite(0, 0, 8, 8, rgba(0x55, 0x66, 0x77, 0x08));
            gs.rasterizer.flushQueued(gs);
            if (tiled) {
                EXPECT_EQ(gs.rasterizer.serialReplays, replays + (c.replayed ? 1 : 0));
                EXPECT_TRUE(memory == reference);
            } else {
                reference = memory;
            }
        }
        if (c.secondFbp == 50) {
            EXPECT_EQ(px(3, 3, 50 * 32, 10), 0x08776655u) << "the later sprite wins";
        }
    }
}

TEST_F(GSRasterTest, QueueIsDrawnBeforeTransfersAndAtANewFrame)
{
    gs.rasterizer.switches.tiled = true;
    std::atomic<std::uint64_t> visible{0};
    gs.visibleState = &visible;
    Packet setFrame;
    setFrame.ad(0x4C, frame(0, 1, 0x00));
    send(setFrame);
    sprite(0, 0, 4, 4, rgba(3, 3, 3, 3));
    // A local-to-host transfer of the pixel sees the sprite.
    w(0x50, 0 | (1ull << 16));
    w(0x51, 0);
    w(0x52, 1 | (1ull << 32));
    w(0x53, 1);
    std::uint8_t out[16] = {};
    ASSERT_EQ(gs.consumeLocalToHostBytes(out, 16), 4u);
    EXPECT_EQ(out[0], 3u);

    sprite(8, 8, 12, 12, rgba(4, 4, 4, 4));
    Packet nop;
    nop.qword(0, 0);
    send(nop);
    EXPECT_EQ(px(9, 9), 0u) << "the same frame: still queued";
    visible = 2 << 1;
    send(nop);
    EXPECT_EQ(px(9, 9), 0x04040404u);

    // A reset keeps local memory, so what was queued before it is drawn as immediate mode drew it.
    sprite(16, 16, 20, 20, rgba(6, 6, 6, 6));
    gs.reset();
    EXPECT_EQ(px(17, 17), 0x06060606u);
}

// Rows of a large sprite are split across the row pool, except inside a serial replay.
TEST_F(GSRasterTest, RowSplitOutsideSerialReplaysOnly)
{
    gs.rasterizer.switches.rasterMT = true;
    gs.rasterizer.switches.hardwareThreads = 8;
    gs.rasterizer.switches.tiled = true;
    w(0x4E, 200 | (1ull << 32));
    w(0x40, scissor(0, 639, 0, 447));
    w(0x4C, frame(0, 10, 0x00));
    std::uint64_t before = rasterRowSplits();
    sprite(0, 0, 128, 128, rgba(1, 2, 3, 4));
    gs.rasterizer.flushQueued(gs);
    EXPECT_GT(rasterRowSplits(), before) << "split in the strips it spans";
    EXPECT_EQ(px(127, 127, 0, 10), 0x04030201u);

    // The same sprite textured from what the batch drew: a serial replay, drawn on this thread.
    before = rasterRowSplits();
    const std::uint64_t replays = gs.rasterizer.serialReplays;
    sprite(0, 0, 128, 128, rgba(5, 6, 7, 8));
    w(0x06, tex0(0, 10, 0x00, 7, 7));
    sprite(200, 0, 328, 128, rgba(128, 128, 128, 128), kPrimTme | kPrimFst);
    gs.rasterizer.flushQueued(gs);
    EXPECT_EQ(gs.rasterizer.serialReplays, replays + 1);
    EXPECT_EQ(rasterRowSplits(), before);

    // Small primitives stay on the caller: 16 x 16 is below 4,096 pixels.
    sprite(0, 0, 16, 16, rgba(1, 1, 1, 1));
    gs.rasterizer.flushQueued(gs);
    EXPECT_EQ(rasterRowSplits(), before);
}

TEST(GSRasterSwitches, EnvironmentReadings)
{
    struct Case {
        const char* name;
        const char* value;
        bool (*get)(const GSRasterizerSwitches&);
        bool want;
    };
    const Case cases[] = {
        {"JXO_NO_TILE", "", [](const GSRasterizerSwitches& s) { return s.tiled; }, false},
        {"JXO_NO_TILE", "0", [](const GSRasterizerSwitches& s) { return s.tiled; }, false},
        {"JXO_TILE_WORKERS", "1", [](const GSRasterizerSwitches& s) { return s.workersSwitchOne; }, true},
        {"JXO_TILE_WORKERS", "10", [](const GSRasterizerSwitches& s) { return s.workersSwitchOne; }, false},
        {"JXO_GS_CLUT_CACHE", "1", [](const GSRasterizerSwitches& s) { return s.clutCache; }, true},
        {"JXO_RASTER_MT", "0", [](const GSRasterizerSwitches& s) { return s.rasterMT; }, true},
        {"JXO_ASYNC_RASTER", "1", [](const GSRasterizerSwitches& s) { return s.asyncRaster; }, true},
        {"JXO_ASYNC_RASTER", "0", [](const GSRasterizerSwitches& s) { return s.asyncRaster; }, false},
        {"JXO_ASYNC_RASTER_DIAG", "", [](const GSRasterizerSwitches& s) { return s.asyncDiag; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << "=" << c.value);
        ::setenv(c.name, c.value, 1);
        EXPECT_EQ(c.get(GSRasterizerSwitches::fromEnvironment()), c.want);
        ::unsetenv(c.name);
    }
    EXPECT_TRUE(GSRasterizerSwitches::fromEnvironment().tiled);
    EXPECT_EQ(tileWorkerCount(4, false), 2);
    EXPECT_EQ(tileWorkerCount(2, false), 0);
    EXPECT_EQ(tileWorkerCount(64, false), 7);
    EXPECT_EQ(tileWorkerCount(64, true), 0);
}

// Two strip flushes a second apart and a batch that samples the frame it draws, with the tile
// diagnostics on: the flush line once the second is over, and the strip and self-hazard reports at exit.
TEST_F(GSRasterTest, DISABLED_TileDiagnosticsChild)
{
    gs.rasterizer.switches = GSRasterizerSwitches::fromEnvironment();
    gs.rasterizer.switches.hardwareThreads = 4;
    w(0x4E, 200 | (1ull << 32));
    w(0x40, scissor(0, 639, 0, 447));
    w(0x4C, frame(0, 10, 0x00));
    sprite(0, 0, 640, 448, rgba(5, 5, 5, 5));
    gs.rasterizer.flushQueued(gs);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    sprite(0, 0, 640, 448, rgba(6, 6, 6, 6));
    sprite(0, 0, 8, 8, rgba(7, 7, 7, 7));
    gs.rasterizer.flushQueued(gs);
    // The sprite reads the frame pages it writes: a self-hazard under the precise test.
    gs.rasterizer.switches.preciseHazard = true;
    w(0x06, tex0(0, 10, 0x00, 6, 6));
    sprite(100, 100, 108, 108, rgba(1, 1, 1, 1), kPrimTme | kPrimFst);
    gs.rasterizer.flushQueued(gs);
    EXPECT_EQ(gs.rasterizer.serialReplays, 1u);
}

TEST(GSRasterDiagnostics, TileFlushStripAndSelfHazardReports)
{
    quorel::testing::ProcessOptions options;
    options.env = {{"JXO_TILE_FLUSH_DIAG", "1"}, {"JXO_TILE_STRIP_DIAG", "1"}};
    const auto r = quorel::testing::runProgram(
        "/proc/self/exe",
        {"--gtest_also_run_disabled_tests", "--gtest_filter=GSRasterTest.DISABLED_TileDiagnosticsChild"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(
        r.err.find(
            "[tile:flush] calls=2 cmds=3 avg_cmds=1.5 max_cmds=2 parallel=2 serial=0 bypass=0 max_parts=3 total_ms="),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[tile:strip] parallel_flushes=2 mean_H=448.0\n"), std::string::npos) << r.err;
    for (const char* strip : {"[tile:strip]   strip  0: runs=2 busy=", "[tile:strip]   strip  1: runs=2 busy=",
                              "[tile:strip]   strip  2: runs=2 busy="})
        EXPECT_NE(r.err.find(strip), std::string::npos) << strip << "\n" << r.err;
    EXPECT_EQ(r.err.find("strip  3:"), std::string::npos) << "only the strips that ran";
    EXPECT_NE(r.err.find("[tile:strip] sum_busy="), std::string::npos);
    EXPECT_NE(r.err.find("(sum/peak; equals parts when perfectly balanced)\n"), std::string::npos);
    EXPECT_NE(r.err.find("[tile:selfhazard] cmds_in_precise_hazardous_flushes=1 self_hazarding_cmds=1 (100.0%)\n"),
              std::string::npos)
        << r.err;
}

TEST_F(GSRasterTest, FrameConversion)
{
    GSMem::WriteCT16(memory.data(), 0, 1, 0, 0, 0x7FFF);
    GSMem::WriteCT16(memory.data(), 0, 1, 1, 0, 0x0001);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(gs.copyFrameToHostRgbaUnlocked({0, 1, 0x02, 0}, 2, 1, out));
    ASSERT_EQ(out.size(), 640u * 512u * 4u);
    EXPECT_EQ((std::vector<std::uint8_t>(out.begin(), out.begin() + 8)),
              (std::vector<std::uint8_t>{255, 255, 255, 255, 8, 0, 0, 255}));
    EXPECT_EQ(out[8], 0u) << "outside the frame stays zero";
    EXPECT_FALSE(gs.copyFrameToHostRgbaUnlocked({0, 1, 0x13, 0}, 2, 1, out));

    // A 640 x 448 CT32 frame (FBW 0 counts as 10) against a per-pixel reference.
    for (std::uint32_t y = 0; y < 448; ++y)
        for (std::uint32_t x = 0; x < 640; ++x)
            GSMem::WriteCT32(memory.data(), 32 * 4, 10, x, y, (x * 7 + y * 13) * 0x01030507u);
    ASSERT_TRUE(gs.copyFrameToHostRgbaUnlocked({4, 0, 0x00, 0}, 640, 448, out));
    bool same = true;
    for (std::uint32_t y = 0; y < 448 && same; ++y)
        for (std::uint32_t x = 0; x < 640 && same; ++x) {
            const std::uint32_t v = (x * 7 + y * 13) * 0x01030507u;
            const std::uint8_t* p = out.data() + (y * 640 + x) * 4;
            same = p[0] == (v & 0xFF) && p[1] == ((v >> 8) & 0xFF) && p[2] == ((v >> 16) & 0xFF) && p[3] == 255;
        }
    EXPECT_TRUE(same);

    // JXO_FAST_FRAME_CONVERT reads the same pixels straight through the page tables, in every format.
    std::uint32_t seed = 99;
    for (std::uint8_t& b : memory) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    for (const std::uint32_t psm : {0x00u, 0x01u, 0x02u, 0x0Au}) {
        SCOPED_TRACE(psm);
        const GSFrameReg source{7, 10, psm, 0};
        std::vector<std::uint8_t> plain, fast;
        ASSERT_TRUE(gs.copyFrameToHostRgbaUnlocked(source, 640, 448, plain));
        ::setenv("JXO_FAST_FRAME_CONVERT", "1", 1);
        ASSERT_TRUE(gs.copyFrameToHostRgbaUnlocked(source, 640, 448, fast));
        ::unsetenv("JXO_FAST_FRAME_CONVERT");
        EXPECT_TRUE(fast == plain);
    }
}

TEST_F(GSRasterTest, FrameClearCapture)
{
    gs.presentAtFrameClear = true;
    auto display = [](std::uint64_t magh, std::uint64_t dw, std::uint64_t dh) {
        return (magh << 23) | (dw << 32) | (dh << 44);
    };
    auto frame2 = [&](std::uint32_t fbp, std::uint8_t path = 3) {
        Packet p;
        p.ad(0x4D, frame(fbp, 10, 0x00));
        send(p, path);
    };
    // Two 640 x 448 frames: A red (brighter on odd rows), B blue.
    constexpr std::uint32_t A = 150, B = 300;
    for (std::uint32_t y = 0; y < 448; ++y)
        for (std::uint32_t x = 0; x < 640; ++x) {
            GSMem::WriteCT32(memory.data(), A * 32, 10, x, y, (y & 1) ? 0x0000FFu : 0x000080u);
            GSMem::WriteCT32(memory.data(), B * 32, 10, x, y, 0xFF0000u);
        }
    struct Case {
        const char* what;
        std::uint64_t pmode, smode2, display1, display2;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"DW 2559, MAGH 3", 1, 0, display(3, 2559, 447), 0, 640, 448},
        {"DW 1279, MAGH 3", 1, 0, display(3, 1279, 447), 0, 320, 448},
        {"INT and FFMD halve DH 447", 1, 3, display(3, 2559, 447), 0, 640, 224},
        {"circuit 2 when only EN2", 2, 0, 0, display(3, 1279, 447), 320, 448},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        privileged[0] = c.pmode;
        privileged[2] = c.smode2;
        privileged[8] = c.display1;
        privileged[10] = c.display2;
        frame2(A);
        gs.frameClear.width = 0;
        frame2(B);
        EXPECT_EQ(gs.frameClear.width, c.width);
        EXPECT_EQ(gs.frameClear.height, c.height);
        EXPECT_EQ(gs.frameClear.sourceFbp, B) << "the new frame by default";
        EXPECT_EQ(gs.frameClear.image[2], 0xFFu);
        EXPECT_EQ(gs.frameClear.flags[0], 1u);
    }

    // Nothing: the same FBP, PATH1 or PATH2, or neither circuit enabled.
    privileged[0] = 1;
    privileged[2] = 0;
    privileged[8] = display(3, 2559, 447);
    gs.frameClear.width = 0;
    frame2(B);
    EXPECT_EQ(gs.frameClear.width, 0u) << "same FBP";
    frame2(A, 1);
    frame2(B, 2);
    EXPECT_EQ(gs.frameClear.width, 0u) << "PATH1 and PATH2";
    privileged[0] = 0;
    frame2(A);
    EXPECT_EQ(gs.frameClear.width, 0u) << "PMODE without EN1 and EN2";

    // JXO_FRAMECLEAR_SRC=old shows the buffer just finished.
    privileged[0] = 1;
    ::setenv("JXO_FRAMECLEAR_SRC", "old", 1);
    frame2(B);
    EXPECT_EQ(gs.frameClear.sourceFbp, A);
    EXPECT_EQ(gs.frameClear.image[0], 0x80u) << "red: frame A";
    // Interlaced frame mode (INT 1, FFMD 0) rebuilds the rows from the current field: in an odd guest
    // frame rows 0 and 1 both come from row 1.
    privileged[2] = 1;
    std::atomic<std::uint64_t> visible{1 << 1};
    gs.visibleState = &visible;
    frame2(A);
    ASSERT_EQ(gs.frameClear.sourceFbp, B);
    frame2(B);
    ASSERT_EQ(gs.frameClear.sourceFbp, A);
    EXPECT_EQ(gs.frameClear.image[0], 0xFFu);
    EXPECT_EQ(gs.frameClear.image[640 * 4], 0xFFu);
    EXPECT_EQ(gs.frameClear.nonBlackPixels, 640u * 448u);
    visible = 2 << 1; // even frame: rows 0 and 1 from row 0
    frame2(A);
    frame2(B);
    ::unsetenv("JXO_FRAMECLEAR_SRC");
    EXPECT_EQ(gs.frameClear.image[640 * 4], 0x80u);

    // Asynchronous tiled mode: the frame worker draws the queued sprite before the capture reads the
    // frame, and the new FRAME_2 is the source even with JXO_FRAMECLEAR_SRC=old.
    privileged[2] = 0;
    gs.rasterizer.switches.tiled = true;
    gs.rasterizer.switches.asyncRaster = true;
    w(0x4E, 200 | (1ull << 32));
    w(0x40, scissor(0, 639, 0, 447));
    w(0x4C, frame(A, 10, 0x00));
    sprite(0, 0, 16, 16, rgba(0x00, 0xEE, 0x00, 0x80));
    EXPECT_EQ(gs.rasterizer.queue.size(), 1u) << "queued";
    ::setenv("JXO_FRAMECLEAR_SRC", "old", 1);
    frame2(A);
    ::unsetenv("JXO_FRAMECLEAR_SRC");
    EXPECT_EQ(gs.rasterizer.asyncDispatches, 1u);
    EXPECT_TRUE(gs.rasterizer.queue.empty());
    EXPECT_EQ(gs.frameClear.sourceFbp, A);
    EXPECT_EQ(gs.frameClear.image[1], 0xEEu) << "green: the sprite the worker drew";
    EXPECT_EQ(gs.frameClear.image[(20 * 640 + 20) * 4], 0x80u) << "red outside it";
}

} // namespace
