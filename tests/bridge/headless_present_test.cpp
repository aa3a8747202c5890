// Headless presentation through the library's own makers, on the Metal device: every field end
// presents into the host's layer, which keeps the picture, and counts one direct present; without a
// surface, or with the frame skipped, nothing is presented.
#include "bridge/BridgeHost.h"
#include "bridge/BridgeRenderers.h"
#include "platform/metal/QuartzCore.h"
#include "platform/objc/dispatch.h"
#include "platform/objc/objc_runtime.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{

	using jxo::platform::objc::send;

	bool HaveMetalDevice()
	{
		// MTLCreateSystemDefaultDevice hands back a reference the caller owns, so the probe
		// releases it before answering.
		MTLDevice* d = MTLCreateSystemDefaultDevice();
		if (!d)
			return false;
		d->release();
		return true;
	}

	// Each test gets a fresh view, layer and present count, but GS is not open yet: a test calls
	// configure() and then open(), or open() alone to run without a surface.
	class HeadlessPresent : public testing::Test
	{
	protected:
		void SetUp() override
		{
			if (!HaveMetalDevice())
				GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
			EmuFolders::Resources = BRIDGE_PRODUCT_RESOURCES;
			EmuFolders::UserResources = BRIDGE_PRODUCT_RESOURCES;
			InstallBridgeRendererFactories();
			// The tests compare absolute counts, so presents from an earlier test must not be
			// carried over.
			GSJxoResetDirectPresentCount();
			std::memset(&regs, 0, sizeof(regs));
			regs.PMODE = 1;
			view = send<id>(send<id>(objc_getClass("NSView"), "alloc"), "init");
			layer = send<id>(send<id>(objc_getClass("CAMetalLayer"), "alloc"), "init");
		}
		// Runs after a skipped SetUp too, when view and layer are still null, hence the checks. GS
		// closes first, so the surface is cleared and the layer released only afterwards.
		void TearDown() override
		{
			GSclose();
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
			jxo_wexlo_gs_bridge_clear_native_surface();
			if (layer)
				objc_release(layer);
			if (view)
				objc_release(view);
		}
		// The bool result lets the caller stop with ASSERT_TRUE, which a failed EXPECT in here
		// would not do.
		bool configure()
		{
			char err[256] = "";
			const int ok = jxo_wexlo_gs_bridge_configure_native_surface(
				JXO_WEXLO_GS_BRIDGE_SURFACE_MACOS_VIEW, 0, view, layer, 640, 448, 1.0f, err, sizeof(err));
			EXPECT_EQ(ok, 1) << err;
			return ok == 1;
		}
		// GS gets the address of regs, so a test can change a register after opening, as one does
		// with PMODE.
		bool open() { return GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::FIFO, false); }
		// The layer's last picture once its present thread has shown `presents` of them.
		jxo::mtl::PresentedImage shown(uint64_t presents)
		{
			jxo::mtl::PresentedImage image;
			// The deadline turns a missing present into a failed comparison in the caller instead
			// of an endless wait: after 10 seconds the image comes back as it stands.
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			while ((!jxo::mtl::copyLastPresentedImage(layer, &image) || image.sequence < presents) &&
				std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			return image;
		}

		GSPrivRegSet regs;
		id view = nullptr;
		id layer = nullptr;
	};

	TEST_F(HeadlessPresent, EveryFieldEndPresentsIntoTheHostLayer)
	{
		ASSERT_TRUE(configure());
		ASSERT_TRUE(open());
		EXPECT_TRUE(g_gs_device->HasSurface());
		for (u32 field = 0; field < 3; ++field)
			GSvsync(field & 1, true);
		EXPECT_EQ(GSJxoGetDirectPresentCount(), 3u);
		jxo::mtl::PresentedImage image = shown(3);
		EXPECT_EQ(image.sequence, 3u);
		EXPECT_EQ(image.width, 640u);
		EXPECT_EQ(image.height, 448u);

		// The display circuits being off does not stop the device presenting: a black frame.
		regs.PMODE = 0;
		GSvsync(1, true);
		EXPECT_EQ(GSJxoGetDirectPresentCount(), 4u);
		image = shown(4);
		EXPECT_EQ(image.sequence, 4u);
		// Stops the test on a wrong size, since the loop below indexes whole four-byte pixels: 640
		// * 448 * 4 = 1146880 bytes. The loop leaves the fourth byte of each pixel unchecked.
		ASSERT_EQ(image.bgra.size(), size_t{640} * 448 * 4);
		bool black = true;
		for (size_t i = 0; i < image.bgra.size(); i += 4)
			black &= image.bgra[i] == 0 && image.bgra[i + 1] == 0 && image.bgra[i + 2] == 0;
		EXPECT_TRUE(black);
	}

	TEST_F(HeadlessPresent, NoSurfaceSkipsEveryFrame)
	{
		// Without a configure() call first, the device opens with no layer to present into.
		ASSERT_TRUE(open());
		EXPECT_FALSE(GSHasDisplayWindow());
		GSvsync(1, true);
		GSvsync(0, true);
		EXPECT_EQ(GSJxoGetDirectPresentCount(), 0u);
		EXPECT_EQ(g_gs_device->BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
	}

	TEST_F(HeadlessPresent, ASkippedFrameOrAnUnopenedEndPresentsNothing)
	{
		ASSERT_TRUE(configure());
		ASSERT_TRUE(open());
		EXPECT_EQ(g_gs_device->BeginPresent(true), GSDevice::PresentResult::FrameSkipped);
		// The skipped BeginPresent opened no frame, so this EndPresent has nothing to count.
		g_gs_device->EndPresent();
		EXPECT_EQ(GSJxoGetDirectPresentCount(), 0u);

		EXPECT_EQ(g_gs_device->BeginPresent(false), GSDevice::PresentResult::OK);
		g_gs_device->EndPresent();
		g_gs_device->EndPresent();
		EXPECT_EQ(GSJxoGetDirectPresentCount(), 1u) << "one frame opened, one present";
		EXPECT_EQ(shown(1).sequence, 1u);
	}

} // namespace
