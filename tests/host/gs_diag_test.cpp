// The built-in GS's diagnostics: the tile footprint report, the car's GIF counters and interval trace,
// and the probes. Each scene runs in a child process with its switches set and again without them.
#include "host/gs/ps2_gs_gpu.h"
#include "runtime/machine/ps2_gif_arbiter.h"
#include "tests/host/gs_registers.h"
#include "tests/support/subprocess.h"
#include "common/Fnv1a.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace gs_test;

class GSDiagTest : public GSFixture {
protected:
    void probeScene();
};

std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n) { return Fnv1a::Hash64(p, n); }

std::string hex16(std::uint64_t v)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

quorel::testing::ProcessResult runChild(const char* test, std::map<std::string, std::optional<std::string>> env)
{
    quorel::testing::ProcessOptions options;
    options.env = std::move(env);
    return quorel::testing::runProgram(
        "/proc/self/exe", {"--gtest_also_run_disabled_tests", std::string("--gtest_filter=GSDiagTest.") + test},
        options);
}

std::uint64_t giftag(std::uint32_t nloop, bool eop, bool pre, std::uint32_t prim, std::uint32_t flg, std::uint32_t nreg)
{
    return nloop | (std::uint64_t(eop) << 15) | (std::uint64_t(pre) << 46) | (std::uint64_t(prim) << 47)
           | (std::uint64_t(flg) << 58) | (std::uint64_t(nreg) << 60);
}
std::uint64_t packedXyz(int x, int y) { return std::uint64_t(x * 16) | (std::uint64_t(y * 16) << 32); }

// ---------------------------------------------------------------------------------------------
// The footprint report

// Four batches: a flat sprite (no hazard); an indexed texture with its palette on other pages (coarse
// hazard, precise clear: a sample); a render to page 100 sampled by the next command and drawn over
// again after it (both hazardous, three runs); a texture spanning all of local memory (hazardous and
// over-marked).
TEST_F(GSDiagTest, DISABLED_FootprintChild)
{
    gs.rasterizer.switches = GSRasterizerSwitches::fromEnvironment();
    gs.rasterizer.switches.hardwareThreads = 2;
    w(0x4E, 200 | (1ull << 32));
    sprite(0, 0, 8, 8, rgba(1, 1, 1, 1));
    gs.rasterizer.flushQueued(gs);

    w(0x06, tex0(3200, 1, 0x13, 6, 6, 1, 1, 3840));
    sprite(0, 0, 8, 8, rgba(1, 1, 1, 1), kPrimTme | kPrimFst);
    gs.rasterizer.flushQueued(gs);

    w(0x4C, frame(100, 1, 0x00));
    sprite(0, 0, 8, 8, rgba(2, 2, 2, 2));
    w(0x4C, frame(0, 1, 0x00));
    w(0x06, tex0(3200, 1, 0x00, 6, 6));
    sprite(0, 0, 8, 8, rgba(3, 3, 3, 3), kPrimTme | kPrimFst);
    sprite(8, 8, 16, 16, rgba(4, 4, 4, 4));
    // Writes the page the textured sprite read: a third run.
    w(0x4C, frame(100, 1, 0x00));
    sprite(0, 0, 8, 8, rgba(6, 6, 6, 6));
    w(0x4C, frame(0, 1, 0x00));
    gs.rasterizer.flushQueued(gs);

    w(0x06, tex0(0, 0, 0x00, 10, 10));
    sprite(0, 0, 8, 8, rgba(5, 5, 5, 5), kPrimTme | kPrimFst);
    gs.rasterizer.flushQueued(gs);
    EXPECT_EQ(gs.rasterizer.serialReplays, 3u);
}

TEST(GSDiagnostics, TileFootprintReport)
{
    const auto r = runChild("DISABLED_FootprintChild", {{"JXO_TILE_FOOTPRINT_DIAG", "1"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const char* const expected =
        "[tile:footprint] flushes=4 coarse_hazardous=3 precise_hazardous=2 over_mark_flushes=1\n"
        "[tile:footprint] cmd-weighted: total_cmds=7 coarse_hazardous_cmds=6 (85.7%) precise_hazardous_cmds=5 (71.4%)\n"
        "[tile:footprint] ALL flushes (precise footprint): runs=6 cmds=7 avg_run_cmds=1.17\n"
        "[tile:footprint] PRECISE-HAZARDOUS-only flushes: runs=4 cmds=5 avg_run_cmds=1.25\n"
        "[tile:footprint] residual hazard pairs (write_fbp_page, read_tbp0_page) -> flush_count:\n"
        "[tile:footprint]   (0,0) -> 1\n"
        "[tile:footprint]   (100,100) -> 1\n"
        "[tile:footprint] false-negative sanity samples (coarse=hazard, precise=clear): 1\n"
        "[tile:footprint]   sample 0 (cmds=1):\n"
        "[tile:footprint]     cmd[0] tme=1 FRAME.fbp=0.psm=0 ZBUF.zbp=200.zmask=1 TEX0.tbp0page=100.psm=19.tbw=1.tw=6.th=6 "
        "CLUT.cbp=3840.cpsm=0.csm=0.csa=0 scissor.y=[0,63]\n";
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;

    for (const char* value : {"0", ""}) {
        const auto off = runChild("DISABLED_FootprintChild", {{"JXO_TILE_FOOTPRINT_DIAG", std::string(value)}});
        ASSERT_EQ(off.exitCode, 0) << off.out << off.err;
        EXPECT_EQ(off.err.find("[tile:footprint]"), std::string::npos) << value << "\n" << off.err;
    }
}

// ---------------------------------------------------------------------------------------------
// The car's GIF diagnostics

// One packet of two tags: a triangle (PRE, PRIM 3) from three drawing XYZ2, then three kicks that draw
// nothing: an XYZ3 descriptor, XYZ3 through A+D and an XYZ2 with its ADC bit.
Packet carPacket()
{
    Packet p;
    p.qword(giftag(1, false, true, 3, 0, 4), 0x5551);
    p.qword(10 | (20ull << 32), 30 | (0x80ull << 32));
    p.qword(packedXyz(10, 20), 0);
    p.qword(packedXyz(30, 40), 0);
    p.qword(packedXyz(50, 60), 0);
    p.qword(giftag(1, true, false, 0, 0, 3), 0x5ED);
    p.qword(packedXyz(700, 600), 0);
    p.qword(xyz(800, 700), 0x0D);
    p.qword(packedXyz(100, 100), 1ull << 47);
    return p;
}

TEST_F(GSDiagTest, DISABLED_CarPacketsChild)
{
    const Packet p = carPacket();
    const auto send = [&](std::uint32_t tagWord, const GifPacketDiagnostic* d) {
        gs.processGIFPacket(1, p.bytes.data(), std::uint32_t(p.bytes.size()), tagWord, d);
    };
    ps2_diag::g_carSlot = -1;
    send(0x10, nullptr); // the car is not live: not counted
    ps2_diag::g_carSlot = 3;
    ps2_diag::g_demoPhase = 0x21;
    send(0x1A0, nullptr);
    ps2_diag::g_carSlot = -1;
    GifPacketDiagnostic traced;
    traced.active = 1;
    traced.sequence = 7;
    traced.payloadBegin = 80;
    traced.payloadEnd = 144;
    traced.tagWord = (0x2000ull << 32) | 0x1000;
    send(0x1A0, &traced);
    GifPacketDiagnostic outside = traced;
    outside.sequence = 8;
    outside.payloadBegin = 0;
    outside.payloadEnd = 1000; // beyond the packet: no trace
    send(0x1A0, &outside);
}

TEST(GSDiagnostics, CarGifCountersAndIntervalTrace)
{
    const Packet p = carPacket();
    ASSERT_EQ(p.bytes.size(), 144u);
    const std::string digest = hex16(fnv1a(p.bytes.data() + 80, 64));
    const std::string trace =
        "[car-dma:7] GIF ENTRY digest=" + digest
        + " ctx=0 XYOFFSET=(0,0 raw; 0.000,0.000 px) SCISSOR=[0,0..63,63]\n"
          "[car-dma:7] GIF COVER tag-pos=80 tag-in-interval=1 payload=[96,144) overlap=[80,144) NLOOP=1 FLG=0 NREG=3 regs=de5 "
          "phase-at-interval=33 PRE=0 PRIM=000 EOP=1\n"
          "[car-dma:7] NODRAW index=3 byte=96 tag=1 phase=33 source=0d target=0d raw-adc=0 cause=XYZ3_DESCRIPTOR PRIM=003\n"
          "[car-dma:7] NODRAW index=4 byte=112 tag=1 phase=33 source=0e target=0d raw-adc=0 cause=AD_XYZ3 PRIM=003\n"
          "[car-dma:7] NODRAW index=5 byte=128 tag=1 phase=33 source=05 target=05 raw-adc=1 cause=XYZ2_ADC PRIM=003\n"
          "[car-dma:7] GIF TERMINAL path=1 packet-bytes=144 interval=[80,144) digest="
        + digest
        + " call=00001000 target=00002000 tags=2 kicks=3 drawing=0 no-draw=3 XYZ2_ADC=1 XYZ3_DESCRIPTOR=1 AD_XYZ3=1 "
          "unknown-no-draw=0 cover-records=1 suppressed-covers=0 bbox=[100.000,100.000..800.000,700.000] extreme=0 nonfinite=0\n";
    const char* const counters =
        "[cargif] ---- carLivePackets=1 carLiveTags=2 (key=phase/path/value) ----\n"
        "[cargif] tags  by phase/path/XGKICKpc: ph21/p1/1a0=2\n"
        "[cargif] verts by phase/path/XGKICKpc: ph21/p1/1a0=6\n"
        "[cargif] tags  by phase/path/PRIM    : ph21/p1/3=2\n"
        "[cargif] bbox ph21/p1/1a0 verts=6 draw=3 bbox=[10,20..800,700] offscreen=1 extreme=0 nonfinite=0\n";

    const auto on = runChild("DISABLED_CarPacketsChild", {{"JXO_CAR_GIF_DIAG", "1"}});
    ASSERT_EQ(on.exitCode, 0) << on.out << on.err;
    EXPECT_NE(on.err.find(counters), std::string::npos) << on.err;
    EXPECT_EQ(occurrences(on.err, "[cargif] ----"), 1u) << "one report within 2 s";
    EXPECT_NE(on.err.find(trace), std::string::npos) << on.err;
    EXPECT_EQ(occurrences(on.err, "[car-dma:"), 6u) << on.err;

    // The counters need their switch; the trace needs only the packet's record.
    const auto off = runChild("DISABLED_CarPacketsChild", {{"JXO_CAR_GIF_DIAG", "0"}});
    ASSERT_EQ(off.exitCode, 0) << off.out << off.err;
    EXPECT_EQ(off.err.find("[cargif]"), std::string::npos) << off.err;
    EXPECT_NE(off.err.find(trace), std::string::npos) << off.err;
    EXPECT_EQ(occurrences(off.err, "[car-dma:"), 6u) << off.err;
}

// ---------------------------------------------------------------------------------------------
// The probes

// Every probe's scene; the child prints a digest of local memory at the end.
void GSDiagTest::probeScene()
{
    std::uint8_t* const lm = memory.data();

    // Stencil: 14 full-screen sprites with FBMSK 0xFFFFFF, 7 of alpha 32 that pass the depth test and 7
    // of alpha 128 that never do: the 4,000,000th pixel falls in the last one.
    w(0x4C, frame(0, 10, 0x00, 0xFFFFFF));
    w(0x4E, 200 | (1ull << 32));
    w(0x40, scissor(0, 639, 0, 447));
    for (int k = 0; k < 14; ++k) {
        w(0x47, test(0, 0, 0, 0, k < 7 ? 1 : 0));
        sprite(0, 0, 640, 448, k < 7 ? rgba(1, 2, 3, 32) : rgba(1, 2, 3, 128));
    }

    // Pixel trace at (3, 4): a sprite on PATH3 into the frame at page 70, and one at page 5 (not traced).
    w(0x47, test());
    Packet traced;
    traced.ad(0x4C, frame(70, 10, 0x00));
    traced.ad(0x00, 6);
    traced.ad(0x01, rgba(9, 8, 7, 0x80));
    traced.ad(0x05, xyz(0, 0));
    traced.ad(0x05, xyz(8, 8));
    send(traced, 3);
    w(0x4C, frame(5, 10, 0x00));
    sprite(0, 0, 8, 8, rgba(9, 8, 7, 0x80));

    // White draws: 7 textured sprites of the texture at 7072 (6 reported), one of another texture.
    w(0x4C, frame(400, 10, 0x00));
    w(0x06, tex0(7072, 1, 0x00, 3, 3));
    for (int k = 0; k < 7; ++k)
        sprite(2 * k, 0, 2 * k + 2, 2, rgba(1, 1, 1, 0x80), kPrimTme | kPrimFst);
    w(0x06, tex0(7000, 1, 0x00, 3, 3));
    sprite(0, 4, 2, 6, rgba(1, 1, 1, 0x80), kPrimTme | kPrimFst);

    // Palette latch: a table at block 6976 and three TEX0 writes, of which only the first is watched.
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t word = 0x40302010u;
        std::memcpy(lm + 6976 * 256 + 4 * i, &word, 4);
    }
    w(0x06, tex0(7072, 1, 0x13, 3, 3, 1, 1, 6976));
    w(0x06, tex0(7072, 1, 0x13, 3, 3, 1, 1, 6988));
    w(0x06, tex0(7072, 1, 0x00, 3, 3, 1, 1, 6976));

    // Upload: the 8 x 8 CT32 block 6976.
    Packet upload;
    upload.ad(0x50, (6976ull << 32) | (1ull << 48));
    upload.ad(0x51, 0);
    upload.ad(0x52, 8 | (8ull << 32));
    upload.ad(0x53, 0);
    upload.qword(giftag(16, true, false, 0, 2, 0), 0);
    for (int k = 0; k < 16; ++k)
        upload.qword(0x0102030401020304ull, 0x0102030401020304ull);
    send(upload, 3);

    // Blend and atlas: the texture at 6784 (palette register 8596) blended over a fill, 20,000 pixels,
    // then 180,000 unblended: 200,000 fetches.
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            GSMem::WriteCT32(lm, 6784, 1, x, y, 0x80102040u);
    w(0x4C, frame(300, 10, 0x00));
    sprite(0, 0, 200, 100, rgba(100, 50, 20, 0x80));
    w(0x06, tex0(6784, 1, 0x00, 6, 6, 1, 1, 8596));
    w(0x42, 0x64 | (0x78ull << 32));
    sprite(0, 0, 200, 100, rgba(0x80, 0x80, 0x80, 0x80), kPrimTme | kPrimFst | kPrimAbe);
    sprite(0, 100, 600, 400, rgba(0x80, 0x80, 0x80, 0x80), kPrimTme | kPrimFst);

    gs.rasterizer.flushQueued(gs);
    std::printf("memory=%s\n", hex16(fnv1a(lm, memory.size())).c_str());
}

TEST_F(GSDiagTest, DISABLED_ProbesChild)
{
    gs.rasterizer.switches = GSRasterizerSwitches::fromEnvironment();
    gs.rasterizer.switches.tiled = false;
    probeScene();
}

// The same through the tile queue (one strip, so the pixels reach the probes in the same order).
TEST_F(GSDiagTest, DISABLED_ProbesTiledChild)
{
    gs.rasterizer.switches = GSRasterizerSwitches::fromEnvironment();
    gs.rasterizer.switches.hardwareThreads = 2;
    probeScene();
    EXPECT_GT(gs.rasterizer.stripFlushes + gs.rasterizer.serialReplays, 0u);
}

// With seven strip workers: the probes are fed from several threads at once.
TEST_F(GSDiagTest, DISABLED_ProbesWorkersChild)
{
    gs.rasterizer.switches = GSRasterizerSwitches::fromEnvironment();
    gs.rasterizer.switches.hardwareThreads = 9;
    probeScene();
    EXPECT_EQ(gs.rasterizer.lastWorkers, 7);
}

// `ordered`: the pixels reached the probes in drawing order (one strip), so the stencil counts at the
// report are known.
void expectProbeLines(const std::string& e, bool ordered)
{
    if (ordered) {
        EXPECT_NE(e.find("[stencil] zpsm=0x30 zbp=200 | admitted/seen: a=32 2007040/2007040 a=128 0/1992960\n"),
                  std::string::npos);
    }
    EXPECT_EQ(occurrences(e, "[stencil] "), 1u);
    EXPECT_EQ(occurrences(e, "[stencil@5,6] "), 14u);
    EXPECT_NE(e.find("[stencil@5,6] fbp=0 a=32 z=0 zbuf=0 zbp=200 ztst=1 zpass=1 writeFb=1 dest=0\n"),
              std::string::npos);
    EXPECT_NE(e.find("[stencil@5,6] fbp=0 a=32 z=0 zbuf=0 zbp=200 ztst=1 zpass=1 writeFb=1 dest=0x20000000\n"),
              std::string::npos);
    EXPECT_NE(e.find("[stencil@5,6] fbp=0 a=128 z=0 zbuf=0 zbp=200 ztst=0 zpass=0 writeFb=0 dest=0x20000000\n"),
              std::string::npos);

    EXPECT_EQ(occurrences(e, "[px] "), 8u);
    EXPECT_NE(
        e.find(
            "[px] path=1 fbp=0 tbp0=0 cbp=0 abe=0 aMode=0 fix=0 fbmsk=0xffffff src=[1,2,3] dest=[0,0,0] -> [1,2,3]\n"),
        std::string::npos);
    EXPECT_NE(
        e.find("[px] path=3 fbp=70 tbp0=0 cbp=0 abe=0 aMode=0 fix=0 fbmsk=0 src=[9,8,7] dest=[0,0,0] -> [9,8,7]\n"),
        std::string::npos);

    EXPECT_EQ(occurrences(e, "[whitedraw:"), 6u * 8u) << "six kicks of eight lines";
    EXPECT_NE(e.find("[whitedraw:0] PRIM type=6 iip=0 tme=1 fge=0 abe=0 aa1=0 fst=1 ctxt=0 fix=0\n"),
              std::string::npos);
    EXPECT_NE(e.find("[whitedraw:5] TEX0 tbp0=7072 tbw=1 psm=0x00 tw=3 th=3"), std::string::npos);
    EXPECT_NE(e.find("[whitedraw:5] v1 xy=(12.0000,2.0000)"), std::string::npos);
    EXPECT_EQ(e.find("[whitedraw:6]"), std::string::npos);

    EXPECT_EQ(occurrences(e, "[clutlatch] "), 1u);
    EXPECT_NE(e.find("[clutlatch] cbp=6976 cld=1 avgRGBA=[16,32,48,64]\n"), std::string::npos);

    EXPECT_NE(e.find("[clutprobe] dbp=6976 dbw=1 dpsm=0x00 dsax=0 dsay=0 wxh=8x8 bytes=256\n"), std::string::npos);
    EXPECT_EQ(occurrences(e, "  [clutprobe]   blk"), 24u);
    std::vector<std::uint8_t> block(256);
    for (std::size_t i = 0; i < 256; i += 4) {
        const std::uint32_t word = 0x01020304u;
        std::memcpy(block.data() + i, &word, 4);
    }
    EXPECT_NE(e.find("  [clutprobe]   blk6976 nz=64/64/64/64 avgRGBA=[4,3,2,1] hash=" + hex16(fnv1a(block.data(), 256))
                     + "\n"),
              std::string::npos);
    EXPECT_NE(e.find("  [clutprobe]   blk6977 nz=64/64/64/64 avgRGBA=[16,32,48,64] hash="), std::string::npos);
    std::fill(block.begin(), block.end(), 0);
    EXPECT_NE(
        e.find("  [clutprobe]   blk6999 nz=0/0/0/0 avgRGBA=[0,0,0,0] hash=" + hex16(fnv1a(block.data(), 256)) + "\n"),
        std::string::npos);

    EXPECT_EQ(occurrences(e, "[blend6784] "), 1u);
    EXPECT_NE(e.find("[blend6784] fbp=300 src=[64,32,16] dest=[100,50,20] result=[66,33,16] aMode=0x64 fix=120\n"),
              std::string::npos);
    EXPECT_EQ(occurrences(e, "[atlas6784] "), 1u);
    EXPECT_NE(e.find("[atlas6784] window200k avgIdx=64.0 nonzeroIdx=100.0% avgRGBA=[64.0,32.0,16.0,128.0] cbp=8596\n"),
              std::string::npos);
}

TEST(GSDiagnostics, ProbesReportTheirScenesAndDrawTheSame)
{
    const std::map<std::string, std::optional<std::string>> probes = {
        {"JXO_WHITE_DRAW_DIAG", "1"},    {"JXO_CLUT_PROBE", "1"},  {"JXO_STENCIL_PROBE", "1"},
        {"JXO_STENCIL_PROBE_AT", "5,6"}, {"JXO_BLEND_PROBE", "1"}, {"JXO_PIXEL_TRACE", "3,4"},
        {"JXO_ATLAS_PROBE", "1"}};
    const auto memoryLine = [](const quorel::testing::ProcessResult& r) {
        const std::size_t at = r.out.find("memory=");
        return at == std::string::npos ? std::string("none") : r.out.substr(at, 23);
    };
    std::string drawn;
    for (const char* child : {"DISABLED_ProbesChild", "DISABLED_ProbesTiledChild", "DISABLED_ProbesWorkersChild"}) {
        SCOPED_TRACE(child);
        const auto on = runChild(child, probes);
        ASSERT_EQ(on.exitCode, 0) << on.out << on.err.substr(0, 4000);
        expectProbeLines(on.err, std::string(child) != "DISABLED_ProbesWorkersChild");

        // Without their switches the probes are silent, and with them the pixels are the same.
        const auto off = runChild(child, {});
        ASSERT_EQ(off.exitCode, 0) << off.out << off.err;
        for (const char* tag :
             {"[stencil", "[px]", "[whitedraw", "[clutlatch]", "[clutprobe]", "[blend6784]", "[atlas6784]"})
            EXPECT_EQ(off.err.find(tag), std::string::npos) << tag;
        EXPECT_NE(memoryLine(on), "none");
        EXPECT_EQ(memoryLine(on), memoryLine(off));
        if (drawn.empty())
            drawn = memoryLine(on);
        EXPECT_EQ(memoryLine(on), drawn) << "immediate and tiled";
    }
}

TEST(GSDiagnostics, ProbeSwitchReadings)
{
    struct Case {
        const char* name;
        const char* value;
        bool GSProbeSwitches::*flag;
        bool want;
    };
    const Case cases[] = {
        {"JXO_BLEND_PROBE", "1", &GSProbeSwitches::blend, true},
        {"JXO_BLEND_PROBE", "0", &GSProbeSwitches::blend, false},
        {"JXO_ATLAS_PROBE", "", &GSProbeSwitches::atlas, false},
        {"JXO_WHITE_DRAW_DIAG", "yes", &GSProbeSwitches::whiteDraw, true},
        {"JXO_PIXEL_TRACE", "3,4", &GSProbeSwitches::trace, true},
        {"JXO_PIXEL_TRACE", "3;4", &GSProbeSwitches::trace, false},
        {"JXO_PIXEL_TRACE", "1", &GSProbeSwitches::trace, false},
        {"JXO_STENCIL_PROBE_AT", "5,6", &GSProbeSwitches::stencilAt, false}, // needs the stencil probe
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << "=" << c.value);
        ::setenv(c.name, c.value, 1);
        const GSProbeSwitches probes = GSProbeSwitches::fromEnvironment();
        EXPECT_EQ(probes.*c.flag, c.want);
        EXPECT_EQ(probes.pixel, probes.stencil || probes.blend || probes.trace);
        ::unsetenv(c.name);
    }
    ::setenv("JXO_PIXEL_TRACE", "-3,17", 1);
    const GSProbeSwitches trace = GSProbeSwitches::fromEnvironment();
    ::unsetenv("JXO_PIXEL_TRACE");
    EXPECT_TRUE(trace.pixel);
    EXPECT_EQ(trace.traceX, -3);
    EXPECT_EQ(trace.traceY, 17);
}

} // namespace
