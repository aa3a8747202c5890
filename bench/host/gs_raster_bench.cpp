// Fill rate of the built-in GS's rasteriser: pixels per second for large flat, Gouraud and textured
// triangles and sprites, drawn at once or through the tile queue, and the strip scaling with 0 to 7
// workers.
#include "host/gs/ps2_gs_gpu.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Packs a position as 12.4 fixed point, x in the low 16 bits and y above it: 640 becomes 10240. A
// negative x would spread its sign bits over y.
std::uint64_t xyz(int x, int y) { return std::uint64_t(x * 16) | (std::uint64_t(y * 16) << 16); }

struct Fixture {
    // Declared before gs and so destroyed after it, since gs holds a raw pointer into this buffer.
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(GSMem::kLocalMemoryBytes, 0);
    GS gs;
    Fixture(bool tiled, bool workersOne, unsigned threads)
    {
        gs.localMemory = memory.data();
        gs.localMemorySize = GSMem::kLocalMemoryBytes;
        gs.reset();
        gs.rasterizer.switches = GSRasterizerSwitches{};
        gs.rasterizer.switches.tiled = tiled;
        gs.rasterizer.switches.workersSwitchOne = workersOne;
        gs.rasterizer.switches.hardwareThreads = threads;
        // The frame starts at page 0 and is 10 x 64 = 640 pixels wide. At 4 bytes a pixel, 640 x
        // 448 takes 140 pages of 8 KiB, which ends below the depth base at page 200 and the
        // texture at 400.
        w(0x4C, 0 | (10ull << 16));
        // Bit 32 masks depth writes.
        w(0x4E, 200 | (1ull << 32));
        w(0x40, (639ull << 16) | (447ull << 48));
        w(0x47, 1ull << 17);
        // A 64 x 64 CT32 texture at page 400.
        for (std::uint32_t y = 0; y < 64; ++y)
            for (std::uint32_t x = 0; x < 64; ++x)
                GSMem::WriteCT32(memory.data(), 400 * 32, 1, x, y, (x * 4) | (y * 4) << 8 | 0x80000000u);
        // The base counts 256-byte blocks, 32 to a page, and must match the address the texels
        // were written to. Each 6 is a side's base-2 logarithm: 64 texels.
        w(0x06, (400ull * 32) | (1ull << 14) | (6ull << 26) | (6ull << 30) | (1ull << 34));
    }
    void w(std::uint8_t a, std::uint64_t v) { gs.writeRegisterUnlocked(a, v); }
};

// The values travel as benchmark arguments, so reordering them changes what a reported kind number
// means.
enum Kind { Flat, Gouraud, Textured, Sprite, TexturedSprite };

// One frame: a 640 x 448 area covered by two triangles or one sprite, eight times.
void drawFrame(Fixture& f, Kind kind)
{
    for (int k = 0; k < 8; ++k) {
        switch (kind) {
        case Flat:
        case Gouraud:
        case Textured: {
            // Type 3 is a triangle; bit 3 selects Gouraud shading, bit 4 texturing and bit 8 UV
            // coordinates, so Gouraud gives 11 and Textured 275.
            const std::uint64_t prim =
                3 | (kind == Gouraud ? 1 << 3 : 0) | (kind == Textured ? (1 << 4) | (1 << 8) : 0);
            f.w(0x00, prim);
            const int pts[6][2] = {{0, 0}, {640, 0}, {0, 448}, {640, 0}, {640, 448}, {0, 448}};
            for (const auto& p : pts) {
                f.w(0x01, std::uint64_t(p[0] & 0xFF) | (std::uint64_t(p[1] & 0xFF) << 8) | (0x80ull << 24));
                f.w(0x03, std::uint64_t(p[0] % 64 * 16) | (std::uint64_t(p[1] % 64 * 16) << 16));
                // Writing the position submits the vertex, so its colour must be set first; each
                // third vertex completes a triangle.
                f.w(0x05, xyz(p[0], p[1]));
            }
            break;
        }
        case Sprite:
        case TexturedSprite:
            f.w(0x00, 6 | (kind == TexturedSprite ? (1 << 4) | (1 << 8) : 0));
            f.w(0x01, 0x80404040);
            f.w(0x03, 0);
            f.w(0x05, xyz(0, 0));
            f.w(0x03, (63 * 16) | (63ull * 16 << 16));
            f.w(0x05, xyz(640, 448));
            break;
        }
    }
    // Finishes draws still in the tile queue, so their cost falls inside the timed frame.
    f.gs.rasterizer.flushQueued(f.gs);
}

void BM_Fill(benchmark::State& state)
{
    const Kind kind = static_cast<Kind>(state.range(0));
    const bool tiled = state.range(1) != 0;
    Fixture f(tiled, true, 1);
    for (auto _ : state)
        drawFrame(f, kind);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 8 * 640 * 448);
}
BENCHMARK(BM_Fill)
    ->ArgNames({"kind", "tiled"})
    ->ArgsProduct({{Flat, Gouraud, Textured, Sprite, TexturedSprite}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Strip scaling: the hardware thread count that gives 0 to 7 workers.
void BM_StripWorkers(benchmark::State& state)
{
    const int workers = static_cast<int>(state.range(0));
    Fixture f(true, workers == 0, static_cast<unsigned>(workers + 2));
    for (auto _ : state)
        drawFrame(f, Gouraud);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 8 * 640 * 448);
    // Reports the count the rasteriser recorded, to compare with the one asked for.
    state.counters["workers"] = f.gs.rasterizer.lastWorkers;
}
BENCHMARK(BM_StripWorkers)->ArgName("workers")->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
