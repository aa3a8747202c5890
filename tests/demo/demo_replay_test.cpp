// The demo's GS stream replayed through the GS entry points of the library, in process, with the
// library's own device and renderer makers: its frames equal the ones the product run captures,
// and saving local memory and restoring it at once, freezing the GS state and going on, or freezing
// it and defrosting it into a newly opened GS, in the middle of the run leads to the same frames. A freeze taken while the
// renderer's workers still draw holds local memory as they leave it.
#include "bridge/BridgeEnvironment.h"
#include "bridge/BridgeRenderers.h"
#include "bridge/jxo_wexlo_gs_bridge.h"
#include "tests/demo/demo_stream.h"
#include "tests/support/build_paths.h"
#include "tests/demo/demo_workload.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/config/EmuFolders.h"
#include "common/Fnv1a.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace jxo::demo;

// The platform's object runtime, exported by this program as the library expects of its host.
extern "C" void* objc_getClass(const char*);
extern "C" const void* sel_registerName(const char*);
extern "C" void objc_msgSend();
extern "C" int jxo_wexlo_gs_bridge_configure_native_surface(uint32_t kind, uint32_t flags, void* view, void* layer,
                                                            uint32_t width, uint32_t height, float scale, char* err,
                                                            uint32_t err_size);
extern "C" void jxo_wexlo_gs_bridge_clear_native_surface(void);

namespace {

void* Send(void* receiver, const char* selector)
{
    return reinterpret_cast<void* (*)(void*, const void*)>(&objc_msgSend)(receiver, sel_registerName(selector));
}

// The GS switches of the product's run.
const std::map<std::string, std::string> kProductGsSwitches = {{"JXO_WEXLO_GS_ASPECT", "stretch"}};

// The options the product's bridge opens the GS with for those switches, in the run's presentation
// (the hardware renderer, presenting directly).
WexloConfig::GSOptions productOptions()
{
    bridge::EnvRequest request;
    request.renderer_kind = JXO_WEXLO_GS_BRIDGE_RENDERER_METAL;
    request.render_mode = JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FIELD;
    request.direct_presentation = true;
    const bridge::EnvConfig config = bridge::BuildEnvConfig(request, [](const char* name, void*) -> const char* {
        const auto it = kProductGsSwitches.find(name);
        return it == kProductGsSwitches.end() ? nullptr : it->second.c_str();
    });
    EXPECT_TRUE(config.ok()) << config.error;
    WexloConfig::GSOptions options = config.options;
    options.autoflush_sw = true;
    return options;
}

// FNV-1a over a frame's RGB bytes, the alpha bytes dropped as in a captured PPM file.
std::uint64_t digestRgb(const std::vector<u32>& pixels)
{
    std::uint64_t h = Fnv1a::kOffset64;
    for (const u32 p : pixels)
        for (int b = 0; b < 3; ++b)
            h = Fnv1a::Step64(h, (p >> (8 * b)) & 0xFF);
    return h;
}

class DemoReplay : public testing::Test {
protected:
    enum class MidRun { Nothing, SnapshotAndRestore, Freeze, FreezeAndDefrost };

    void SetUp() override
    {
        // The product's makers, presenting into a 640 x 448 layer of this program as the game's headless
        // surface is one.
        EmuFolders::Resources = DEMO_PRODUCT_RESOURCES;
        EmuFolders::UserResources = DEMO_PRODUCT_RESOURCES;
        view = Send(Send(objc_getClass("NSView"), "alloc"), "init");
        layer = Send(Send(objc_getClass("CAMetalLayer"), "alloc"), "init");
        reinterpret_cast<void (*)(void*, const void*, void*)> (&objc_msgSend)(view, sel_registerName("setLayer:"),
                                                                              layer);
        char err[256] = "";
        ASSERT_TRUE(jxo_wexlo_gs_bridge_configure_native_surface(JXO_WEXLO_GS_BRIDGE_SURFACE_MACOS_VIEW, 0, view, layer,
                                                                 kFrameWidth, kFrameHeight, 1.0f, err, sizeof(err)))
            << err;
        InstallBridgeRendererFactories();
        std::memset(&regs, 0, sizeof(regs));
        // The display the program and its GsSetCrt programme, as the product's run hands them over.
        regs.PMODE = kPmode;
        regs.SMODE1 = 0x740814504;
        regs.SMODE2 = 1;
        regs.SYNCV = 0xc7800601a01801;
        regs.DISPLAY1 = kDisplay1;
        ASSERT_TRUE(open());
    }
    void TearDown() override
    {
        GSclose();
        GSSetFactories(nullptr, nullptr);
        GSSetSoftwareRendererFactory(nullptr);
        jxo_wexlo_gs_bridge_clear_native_surface();
        if (layer)
            Send(layer, "release");
        if (view)
            Send(view, "release");
    }
    // With the product's options; the renderer draws on the calling thread unless `workers` are asked for.
    bool open()
    {
        WexloConfig::GSOptions options = productOptions();
        options.extrathreads = workers;
        return GSopen(options, kind, &regs, GSVSyncMode::FIFO, false);
    }
    void reopen(u16 extra, GSRendererType with)
    {
        GSclose();
        workers = extra;
        kind = with;
        ASSERT_TRUE(open());
    }

    // Plays fields 0 .. fields - 1; after field `at` does `what`. The frame after each field's end.
    std::vector<std::uint64_t> play(std::uint32_t fields, MidRun what = MidRun::Nothing, std::uint32_t at = 0)
    {
        std::vector<std::uint64_t> digests;
        for (std::uint32_t s = 0; s < fields; ++s) {
            regs.DISPFB1 = (kFrameBufferWidth << 9) | framePage(shownBuffer(s));
            for (const std::vector<Quad>& packet : {path2Packet(s), path3Packet(s)})
                GSgifTransfer(reinterpret_cast<const u8*>(packet.data()), static_cast<u32>(packet.size()));
            GSvsync(s & 1 ? 0 : 1, true);
            digests.push_back(digestRgb(frame(s)));
            if (s == at && what == MidRun::SnapshotAndRestore) {
                std::vector<u8> image(0x400000);
                EXPECT_TRUE(GSSnapshotLocalMemory(image.data(), image.size()));
                EXPECT_TRUE(GSRestoreLocalMemory(image.data(), image.size()));
            } else if (s == at && (what == MidRun::Freeze || what == MidRun::FreezeAndDefrost)) {
                freezeData fd{0, nullptr};
                EXPECT_EQ(GSfreeze(FreezeAction::Size, &fd), 0);
                std::vector<u8> state(static_cast<std::size_t>(fd.size));
                fd.data = state.data();
                EXPECT_EQ(GSfreeze(FreezeAction::Save, &fd), 0);
                if (what == MidRun::Freeze)
                    continue;
                GSclose();
                EXPECT_TRUE(open());
                EXPECT_EQ(GSfreeze(FreezeAction::Load, &fd), 0);
            }
        }
        return digests;
    }

    // The picture field s presented. Field 0 shows a buffer nothing has drawn into yet: the hardware
    // renderer has no display target for it and presents nothing, the software renderer the blank
    // buffer; every later field shows a frame of the display's size.
    std::vector<u32> frame(std::uint32_t s)
    {
        u32 w = 0, h = 0;
        std::vector<u32> pixels;
        const bool shown = GSSaveSnapshotToMemory(0, 0, false, true, &w, &h, &pixels);
        if (s == 0 && !shown)
            return pixels;
        EXPECT_TRUE(shown) << "field " << s;
        EXPECT_EQ(w, kFrameWidth) << "field " << s;
        EXPECT_EQ(h, kFrameHeight) << "field " << s;
        return pixels;
    }

    GSPrivRegSet regs;
    GSRendererType kind = GSRendererType::Metal;
    u16 workers = 0;
    void* view = nullptr;
    void* layer = nullptr;
};

TEST_F(DemoReplay, FramesEqualTheProductRunsCaptures)
{
    // The product's own run, capturing field 7.
    quorel::testing::TempDir work;
    fs::create_directories(work / "mc");
    fs::create_directories(work / "frames");
    std::ofstream(work / "demo.workload") << jxo::demo::check::demoWorkload(8);
    quorel::testing::ProcessOptions options;
    options.env = {{"JXO_GATE3_HEADLESS", "1"},
                   {"JXO_GATE3_MC_ROOT", (work / "mc").string()},
                   {"JXO_GATE3_BOUND_WORKLOAD", (work / "demo.workload").string()},
                   {"JXO_PRESENT_DUMP", (work / "frames").string()},
                   {"JXO_PRESENT_DUMP_TICKS", "7"},
                   {"HOME", work.path().string()},
                   {"XDG_DATA_HOME", (work / "data").string()}};
    for (const auto& [name, value] : kProductGsSwitches)
        options.env[name] = value;
    options.timeout = std::chrono::seconds(120);
    const auto run =
        quorel::testing::runProgram(quorel::testing::quorelProgram().string(),
                                    {(quorel::testing::buildDir() / "demo" / "demo_boot.elf").string()}, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Both sides draw on the hardware renderer: the product by its default, the replay by the fixture's kind.
    EXPECT_NE(run.err.find("[wexlo-gs-bridge] instantiated renderer=Metal hardware=yes"), std::string::npos) << run.err;
    std::ifstream in(work / "frames" / "t7-f7-p7.ppm", std::ios::binary);
    const std::string ppm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string header = "P6\n640 448\n255\n";
    ASSERT_EQ(ppm.size(), header.size() + 640u * 448 * 3);

    // Field 7 ends the program's field 6 (the run's field index counts from 1).
    ASSERT_TRUE(GSIsHardwareRenderer());
    play(7);
    const std::vector<u32> pixels = frame(6);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        for (int b = 0; b < 3; ++b)
            differing += static_cast<unsigned char>(ppm[header.size() + i * 3 + b]) != ((pixels[i] >> (8 * b)) & 0xFF);
    EXPECT_EQ(differing, 0u);
}

TEST_F(DemoReplay, SnapshotRestoreAndFreezeDefrostMidRunLeadToTheSameFrames)
{
    // The product's renderer, then the software renderer drawing on the calling thread and on workers.
    const struct {
        GSRendererType with;
        u16 workers;
    } runs[] = {{kind, 0}, {GSRendererType::SW, 0}, {GSRendererType::SW, 4}};
    std::vector<std::uint64_t> reference;
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.with == GSRendererType::SW ? "software" : "hardware") + " renderer, "
                     + std::to_string(run.workers) + " workers");
        reopen(run.workers, run.with);
        ASSERT_EQ(GSIsHardwareRenderer(), run.with != GSRendererType::SW);
        const std::vector<std::uint64_t> plain = play(12);
        ASSERT_EQ(plain.size(), 12u);
        EXPECT_NE(plain[10], plain[11]) << "consecutive frames differ";
        if (run.workers != 0) {
            EXPECT_EQ(plain, reference);
        }
        reference = plain;
        reopen(run.workers, run.with);
        EXPECT_EQ(play(12, MidRun::SnapshotAndRestore, 5), reference);
        // A save that the run goes on from: its read-back leaves what the renderer draws next as it was.
        reopen(run.workers, run.with);
        EXPECT_EQ(play(12, MidRun::Freeze, 5), reference);
        reopen(run.workers, run.with);
        EXPECT_EQ(play(12, MidRun::FreezeAndDefrost, 5), reference);
    }
}

// The freeze finishes the draws that the flush hands to the software renderer's workers before it
// copies local memory, and the defrost lets none of them land over the loaded memory.
TEST_F(DemoReplay, AFreezeWithWorkersHoldsTheFinishedLocalMemory)
{
    reopen(4, GSRendererType::SW);
    for (int round = 0; round < 8; ++round) {
        play(6);
        freezeData fd{0, nullptr};
        ASSERT_EQ(GSfreeze(FreezeAction::Size, &fd), 0);
        std::vector<u8> state(static_cast<std::size_t>(fd.size));
        fd.data = state.data();
        ASSERT_EQ(GSfreeze(FreezeAction::Save, &fd), 0);
        std::vector<u8> before(0x400000), after(0x400000);
        ASSERT_TRUE(GSSnapshotLocalMemory(before.data(), before.size()));
        reopen(4, kind);
        ASSERT_EQ(GSfreeze(FreezeAction::Load, &fd), 0);
        ASSERT_TRUE(GSSnapshotLocalMemory(after.data(), after.size()));
        ASSERT_TRUE(before == after) << "round " << round;
        reopen(4, kind);
    }
}

} // namespace
