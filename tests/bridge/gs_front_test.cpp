// The GS front API on recording doubles and on the headless stand-ins.
#include "wexlo/GS/GSFront.h"

#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/GifStream.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/Renderers/Headless/GSHeadless.h"
#include "wexlo/Host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using quorel::testing::RunWithLog;

std::vector<std::string> g_trace;
bool g_fail_device_create = false;
int g_device_creations = 0;

class TraceDevice final : public GSDevice {
public:
    explicit TraceDevice(GSRendererType kind) : m_kind(kind) { g_trace.push_back("device " + std::to_string(static_cast<int>(kind))); }
    ~TraceDevice() override { g_trace.push_back("device deleted"); }
    bool Create(GSVSyncMode vsync, bool throttle) override
    {
        g_device_creations++;
        g_trace.push_back("create");
        GSDevice::Create(vsync, throttle);
        return !g_fail_device_create;
    }
    void Destroy() override { g_trace.push_back("destroy device"); }
    RenderAPI GetRenderAPI() const override { return m_kind == GSRendererType::VK ? RenderAPI::Vulkan : RenderAPI::Metal; }
    GSTexture* CreateFeedbackTarget(int, int, int, bool, bool) override { return nullptr; }
    void UpdateCLUTTexture(GSTexture*, float, int, int, GSTexture*, u32, u32) override {}

private:
    GSRendererType m_kind;
};

class TraceRenderer final : public GSRenderer {
public:
    void Draw() override { g_trace.push_back("draw"); }
    void Destroy() override { g_trace.push_back("destroy renderer"); }
    void Reset(bool hardware) override
    {
        g_trace.push_back(hardware ? "reset hard" : "reset soft");
        GSRenderer::Reset(hardware);
    }
    void ReadbackTextureCache() override { g_trace.push_back("readback"); }
    void PurgeTextureCache(bool a, bool b, bool c) override
    {
        g_trace.push_back(std::string("purge ") + (a ? "1" : "0") + (b ? "1" : "0") + (c ? "1" : "0"));
    }
    void JxoSyncRasterizer() override { g_trace.push_back("sync"); }
    void VSync(u32 field, bool written, bool idle) override
    {
        g_trace.push_back("vsync " + std::to_string(field));
        GSRenderer::VSync(field, written, idle);
    }
};

std::unique_ptr<GSDevice> MakeTraceDevice(GSRendererType kind)
{
    return std::make_unique<TraceDevice>(kind);
}

std::unique_ptr<GSRenderer> MakeTraceRenderer(GSRendererType kind)
{
    g_trace.push_back("renderer " + std::to_string(static_cast<int>(kind)));
    return std::make_unique<TraceRenderer>();
}

class GSFrontTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_trace.clear();
        g_fail_device_create = false;
        g_device_creations = 0;
        GSSetFactories(MakeTraceDevice, MakeTraceRenderer);
        std::memset(&regs, 0, sizeof(regs));
    }
    void TearDown() override
    {
        GSclose();
        GSSetFactories(nullptr, nullptr);
    }
    GSPrivRegSet regs;
};

TEST_F(GSFrontTest, OpenAutoIsMetal)
{
    ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Auto, &regs, GSVSyncMode::FIFO, false));
    EXPECT_EQ(GSGetCurrentRenderer(), GSRendererType::Metal);
    EXPECT_TRUE(GSIsHardwareRenderer());
    EXPECT_EQ(g_trace, (std::vector<std::string>{"device 17", "create", "renderer 17"}));
    EXPECT_EQ(g_gs_renderer->GetPrivRegs(), &regs);
    EXPECT_FALSE(GSConfig.OsdShowGPU) << "timing refused clears the option";
}

TEST_F(GSFrontTest, OpenOpenGLFailsWithoutADevice)
{
    const auto child = RunWithLog([&] {
        WexloConfig::GSOptions config;
        config.Renderer = GSRendererType::OGL;
        const bool opened = GSopen(config, GSRendererType::OGL, &regs, GSVSyncMode::FIFO, false);
        return (opened ? 1 : 0) | (g_gs_device ? 2 : 0) | (g_trace.empty() ? 0 : 4);
    });
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_NE(child.output.find("Unsupported render API OpenGL\n"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("ReportErrorAsync: Error: Failed to create render device. This may be due to your GPU not supporting "
                                "the chosen renderer (OpenGL), or because your graphics drivers need to be updated."),
        std::string::npos)
        << child.output;
}

TEST_F(GSFrontTest, ReopenKeepsStateAcrossANewRenderer)
{
    ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
    // A register and a byte of local memory that must survive the reopen.
    const GifStream s = {Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xe}), .eop = true}), AD(0x3f, 0x12345)};
    const auto mem = Aligned(s);
    GSgifTransfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
    g_gs_renderer->LocalMemoryImage()[1000] = 0x5A;
    GSDevice* device = g_gs_device.get();
    g_trace.clear();

    ASSERT_TRUE(GSreopen(false, true, GSRendererType::SW, std::nullopt));
    EXPECT_EQ(g_gs_device.get(), device);
    EXPECT_EQ(GSGetCurrentRenderer(), GSRendererType::SW);
    EXPECT_FALSE(GSIsHardwareRenderer());
    EXPECT_EQ(g_trace, (std::vector<std::string>{"destroy renderer", "renderer 13", "reset hard"})) << "defrost resets the new renderer";
    EXPECT_EQ(g_gs_renderer->LocalMemoryImage()[1000], 0x5A);
    EXPECT_EQ(g_gs_renderer->GetPrivRegs(), &regs);
    freezeData size{0, nullptr};
    EXPECT_EQ(GSfreeze(FreezeAction::Size, &size), 0);
    EXPECT_GT(size.size, 0x400000);

    // Back to hardware: the configured renderer, Software configured means Auto, which becomes Metal.
    GSConfig.Renderer = GSRendererType::SW;
    GSSetSoftwareRendering(false, 2);
    EXPECT_EQ(GSConfig.deinterlace_mode, 2);
    EXPECT_EQ(GSGetCurrentRenderer(), GSRendererType::Auto);
    EXPECT_EQ(g_gs_renderer->LocalMemoryImage()[1000], 0x5A);
}

TEST_F(GSFrontTest, ReopenWithAFailingDeviceRestoresTheOldOptions)
{
    WexloConfig::GSOptions config;
    config.Renderer = GSRendererType::Metal;
    ASSERT_TRUE(GSopen(config, GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
    WexloConfig::GSOptions old = GSConfig;
    GSConfig.upscale_multiplier = 7.0f;

    // The new device fails once; the old configuration's device then opens.
    struct FailOnce {
        static std::unique_ptr<GSDevice> Make(GSRendererType kind)
        {
            g_fail_device_create = g_device_creations == 1;
            return MakeTraceDevice(kind);
        }
    };
    GSSetFactories(FailOnce::Make, MakeTraceRenderer);
    Host::ClearOSDMessages();
    EXPECT_TRUE(GSreopen(true, false, GSRendererType::VK, &old));
    EXPECT_EQ(GSConfig.upscale_multiplier, old.upscale_multiplier);
    ASSERT_TRUE(g_gs_device);
    EXPECT_EQ(g_gs_device->GetRenderAPI(), RenderAPI::Metal);
    const auto messages = Host::GetOSDMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().key, "GSReopenFailed");
    EXPECT_EQ(messages.back().text, "Failed to reopen, restoring old configuration.");
    EXPECT_EQ(messages.back().duration, 20.0f);
}

TEST_F(GSFrontTest, SecondReopenFailureIsFatal)
{
    ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
    EXPECT_DEATH(
        {
            g_fail_device_create = true;
            GSreopen(true, false, GSRendererType::Metal, std::nullopt);
        },
        "Failed to reopen GS on old config");
}

TEST_F(GSFrontTest, CloseTwiceAndResets)
{
    ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
    g_trace.clear();
    GSreset(true);
    GSreset(false);
    GSclose();
    GSclose();
    EXPECT_EQ(g_trace, (std::vector<std::string>{"reset hard", "reset soft", "destroy renderer", "destroy device", "device deleted"}));
    EXPECT_FALSE(g_gs_renderer);
    EXPECT_FALSE(g_gs_device);
    EXPECT_EQ(GSGetCurrentRenderer(), GSRendererType::Metal);
}

TEST_F(GSFrontTest, SnapshotAndRestore)
{
    std::vector<u8> image(0x400000, 0xEE);
    EXPECT_FALSE(GSSnapshotLocalMemory(image.data(), image.size())) << "no renderer yet";
    ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
    EXPECT_FALSE(GSSnapshotLocalMemory(image.data(), 0x3FFFFF));
    EXPECT_FALSE(GSSnapshotLocalMemory(image.data(), 0x400001));
    EXPECT_FALSE(GSSnapshotLocalMemory(nullptr, 0x400000));
    EXPECT_FALSE(GSRestoreLocalMemory(image.data(), 0x3FFFFF));
    EXPECT_EQ(image[0], 0xEE) << "a refused snapshot leaves the buffer untouched";
    EXPECT_TRUE(g_trace.size() == 3);

    g_gs_renderer->LocalMemoryImage()[7] = 0x42;
    g_trace.clear();
    ASSERT_TRUE(GSSnapshotLocalMemory(image.data(), image.size()));
    EXPECT_EQ(image[7], 0x42);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"sync", "readback"}));

    image[7] = 0x99;
    g_trace.clear();
    ASSERT_TRUE(GSRestoreLocalMemory(image.data(), image.size()));
    EXPECT_EQ(g_gs_renderer->LocalMemoryImage()[7], 0x99);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"sync", "purge 111"}));
}

TEST_F(GSFrontTest, ABatchedDrawReachesTheRendererBeforeTheCopy)
{
    ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
    // A sprite left batched (no flush yet).
    const GifStream s = {Tag({.nloop = 1, .flg = 0, .nreg = 5, .regs = RegList({0xe, 0xe, 0xe, 0xe, 0xe}), .prim = 0, .eop = true}),
        AD(0x40, (639ull << 16) | (447ull << 48)), AD(0x4c, 10ull << 16), AD(0x00, 6), AD(0x05, 0),
        AD(0x05, (160ull << 4) | ((160ull << 4) << 16))};
    const auto mem = Aligned(s);
    GSgifTransfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
    g_trace.clear();
    std::vector<u8> image(0x400000);
    ASSERT_TRUE(GSSnapshotLocalMemory(image.data(), image.size()));
    ASSERT_FALSE(g_trace.empty());
    EXPECT_EQ(g_trace.front(), "draw");
}

TEST_F(GSFrontTest, FreezeSizeThenSave)
{
    ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false));
    freezeData fd{0, nullptr};
    ASSERT_EQ(GSfreeze(FreezeAction::Size, &fd), 0);
    std::vector<u8> data(static_cast<size_t>(fd.size));
    fd.data = data.data();
    EXPECT_EQ(GSfreeze(FreezeAction::Save, &fd), 0);
    EXPECT_EQ(GSfreeze(FreezeAction::Load, &fd), 0);
}

TEST(GSHeadless, OpenTransferVsyncAndSnapshotThroughTheStandIns)
{
    GSInstallHeadlessFactories();
    GSPrivRegSet regs;
    std::memset(&regs, 0, sizeof(regs));
    ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Auto, &regs, GSVSyncMode::Mailbox, true));
    EXPECT_EQ(g_gs_device->GetRenderAPI(), RenderAPI::Metal);
    EXPECT_EQ(g_gs_device->GetVSyncMode(), GSVSyncMode::FIFO) << "mailbox is presented as FIFO";
    EXPECT_FALSE(GSHasDisplayWindow());

    // Upload a 4 x 2 image of 32-bit pixels at block 0, width 64.
    std::vector<u32> pixels = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, 1, 2, 3, 4};
    GifStream s = {Tag({.nloop = 4, .flg = 0, .nreg = 1, .regs = RegList({0xe})}),
        AD(0x50, (0ull << 32) | (1ull << 48) | (0ull << 56)), // BITBLTBUF: DBP 0, DBW 1, DPSM 0
        AD(0x51, 0), AD(0x52, 4 | (2ull << 32)), AD(0x53, 0),
        Tag({.nloop = 2, .flg = 2, .eop = true})};
    s.push_back({pixels[0] | (u64(pixels[1]) << 32), pixels[2] | (u64(pixels[3]) << 32)});
    s.push_back({pixels[4] | (u64(pixels[5]) << 32), pixels[6] | (u64(pixels[7]) << 32)});
    const auto mem = Aligned(s);
    GSgifTransfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));

    // Display circuit 1 shows that buffer, 4 x 2.
    regs.PMODE = 1;
    regs.SMODE1 = (32ull << 16); // NTSC line count, progressive
    regs.DISPFB1 = (1ull << 9);  // FBW 1
    regs.DISPLAY1 = (3ull << 32) | (1ull << 44); // DW 3, DH 1
    const u32 frame = g_perfmon.GetFrame();
    GSvsync(1, true);
    EXPECT_EQ(g_perfmon.GetFrame(), frame + 1);

    u32 w = 0, h = 0;
    std::vector<u32> out;
    ASSERT_TRUE(GSSaveSnapshotToMemory(0, 0, false, false, &w, &h, &out));
    ASSERT_EQ(w, 4u);
    ASSERT_EQ(h, 2u);
    EXPECT_EQ(out, pixels);
    GSclose();
    GSSetFactories(nullptr, nullptr);
}

} // namespace
