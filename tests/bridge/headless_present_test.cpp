// Presentation through the headless Metal stand-in: every field end presents into the host's layer
// and counts one direct present; without a surface, or with the frame skipped, nothing is presented.
#include "bridge/BridgeHost.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/Renderers/Headless/GSHeadless.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class HeadlessPresent : public testing::Test {
protected:
    void SetUp() override
    {
        GSInstallHeadlessFactories();
        GSJxoResetDirectPresentCount();
        std::memset(&regs, 0, sizeof(regs));
        regs.PMODE = 1;
    }
    void TearDown() override
    {
        GSclose();
        GSSetFactories(nullptr, nullptr);
        jxo_wexlo_gs_bridge_clear_native_surface();
    }
    bool open() { return GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false); }
    GSDeviceHeadlessMTL& device() { return static_cast<GSDeviceHeadlessMTL&>(*g_gs_device); }

    GSPrivRegSet regs;
    int view = 0;
    int layer = 0;
};

TEST_F(HeadlessPresent, EveryFieldEndPresentsIntoTheHostLayer)
{
    ASSERT_EQ(jxo_wexlo_gs_bridge_configure_native_surface(1, 0, &view, &layer, 640, 448, 1.0f, nullptr, 0), 1);
    ASSERT_TRUE(open());
    EXPECT_TRUE(g_gs_device->HasSurface());
    for (u32 field = 0; field < 3; ++field)
        GSvsync(field & 1, true);
    EXPECT_EQ(device().GetPresentedFrames(), 3u);
    EXPECT_EQ(GSJxoGetDirectPresentCount(), 3u);

    // The display circuits being off does not stop the device presenting (a black frame).
    regs.PMODE = 0;
    GSvsync(1, true);
    EXPECT_EQ(GSJxoGetDirectPresentCount(), 4u);
}

TEST_F(HeadlessPresent, NoSurfaceSkipsEveryFrame)
{
    ASSERT_TRUE(open());
    EXPECT_FALSE(g_gs_device->HasSurface());
    GSvsync(1, true);
    GSvsync(0, true);
    EXPECT_EQ(device().GetPresentedFrames(), 0u);
    EXPECT_EQ(GSJxoGetDirectPresentCount(), 0u);
    EXPECT_EQ(g_gs_device->BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
}

TEST_F(HeadlessPresent, ASkippedFrameOrAnUnopenedEndPresentsNothing)
{
    ASSERT_EQ(jxo_wexlo_gs_bridge_configure_native_surface(1, 0, &view, &layer, 640, 448, 1.0f, nullptr, 0), 1);
    ASSERT_TRUE(open());
    EXPECT_EQ(g_gs_device->BeginPresent(true), GSDevice::PresentResult::FrameSkipped);
    g_gs_device->EndPresent();
    EXPECT_EQ(GSJxoGetDirectPresentCount(), 0u);

    EXPECT_EQ(g_gs_device->BeginPresent(false), GSDevice::PresentResult::OK);
    g_gs_device->EndPresent();
    g_gs_device->EndPresent();
    EXPECT_EQ(GSJxoGetDirectPresentCount(), 1u) << "one frame opened, one present";
}

} // namespace
