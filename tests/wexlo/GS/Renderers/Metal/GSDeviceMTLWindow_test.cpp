// The device presenting into the layer of an SDL window under a virtual X server: the window shows
// the frame the layer read back (compared through an X screenshot), a resize, a change of scale only,
// and a window update from a GS thread while the main thread runs its queue.

#include "GSMetalTestFixture.h"

#include "platform/main_thread_queue.h"
#include "platform/metal/QuartzCore.h"
#include "tests/support/subprocess.h"
#include "tests/support/x_screenshot.h"

#include <SDL.h>
#include <imgui.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace
{
	using namespace gs_metal_test;

	// 0xAABBGGRR
	struct Colours
	{
		u32 back, front;
	};
	constexpr Colours kFirst{0xFF0000FFu, 0xFF00FF00u};
	constexpr Colours kResized{0xFFFF0000u, 0xFF00FFFFu};

	class GSDeviceMTLWindowTest : public GSDeviceMTLTest
	{
	protected:
		void SetUp() override
		{
			GSDeviceMTLTest::SetUp();
			if (IsSkipped())
				return;
			m_imgui = ImGui::CreateContext();
			ImGui::GetIO().IniFilename = nullptr;
		}
		void TearDown() override
		{
			CloseDevice();
			if (m_imgui)
				ImGui::DestroyContext(m_imgui);
			if (m_window_layer)
				objc_release(m_window_layer);
			GSDeviceMTLTest::TearDown();
			if (m_window)
				SDL_DestroyWindow(m_window);
			SDL_Quit();
		}

		// A device on `surface` of 320 x 240 with the overlay's font atlas uploaded.
		void OpenDevice(id surface)
		{
			s_host_window->surface_handle = surface;
			s_host_window->surface_width = 320;
			s_host_window->surface_height = 240;
			g_gs_device = CreateDevice(GSVSyncMode::FIFO);
			dev = static_cast<GSDeviceMTL*>(g_gs_device.get());
			unsigned char* pixels;
			int w, h;
			ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
			atlas = dev->CreateTexture(w, h, 1, GSTexture::Format::RGBA8);
			ASSERT_TRUE(atlas->Update(GSVector4i(0, 0, w, h), pixels, w * 4));
			ImGui::GetIO().Fonts->SetTexID(atlas->GetNativeHandle());
		}
		void CloseDevice()
		{
			if (!dev)
				return;
			delete atlas;
			atlas = nullptr;
			dev->Destroy();
			g_gs_device.reset();
			dev = nullptr;
		}

		// One frame over the whole surface in the back colour with a rectangle in the front one.
		void Frame(const Colours& c, ImVec2 size)
		{
			ImGui::GetIO().DisplaySize = size;
			ImGui::NewFrame();
			ImDrawList* dl = ImGui::GetForegroundDrawList();
			dl->AddRectFilled(ImVec2(0, 0), size, c.back);
			dl->AddRectFilled(ImVec2(40, 30), ImVec2(120, 90), c.front);
			ASSERT_EQ(dev->BeginPresent(false), GSDevice::PresentResult::OK);
			dev->EndPresent();
		}
		// The last image of a layer without window once `presents` frames were shown.
		jxo::mtl::PresentedImage Shown(id surface, u64 presents)
		{
			jxo::mtl::PresentedImage img;
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			while ((!jxo::mtl::copyLastPresentedImage(surface, &img) || img.sequence < presents) &&
				std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			EXPECT_EQ(img.sequence, presents);
			return img;
		}

		// The window shows at each point what the headless image holds there (the screen catches up
		// within a bounded number of tries).
		void ExpectWindowShows(const jxo::mtl::PresentedImage& img, std::initializer_list<std::pair<u32, u32>> points)
		{
			int wx = 0, wy = 0;
			SDL_GetWindowPosition(m_window, &wx, &wy);
			for (auto [x, y] : points)
			{
				ASSERT_LT(x, img.width);
				ASSERT_LT(y, img.height);
				const u8* bgra = &img.bgra[(static_cast<size_t>(y) * img.width + x) * 4];
				uint8_t rgb[3] = {};
				bool match = false;
				for (int i = 0; i < 250 && !match; i++)
				{
					SDL_PumpEvents();
					match = quorel::testing::rootPixel(wx + static_cast<int>(x), wy + static_cast<int>(y), rgb) &&
						rgb[0] == bgra[2] && rgb[1] == bgra[1] && rgb[2] == bgra[0];
					if (!match)
						SDL_Delay(20);
				}
				EXPECT_TRUE(match) << "at " << x << "," << y << ": the screen " << int(rgb[0]) << " " << int(rgb[1]) << " "
								   << int(rgb[2]) << ", the headless image " << int(bgra[2]) << " " << int(bgra[1]) << " "
								   << int(bgra[0]);
			}
		}

		GSDeviceMTL* dev = nullptr;
		GSTexture* atlas = nullptr;
		SDL_Window* m_window = nullptr;
		id m_window_layer = nullptr;

	private:
		ImGuiContext* m_imgui = nullptr;
	};

	// Runs in a child under the virtual X server (the test below starts it).
	TEST_F(GSDeviceMTLWindowTest, DISABLED_TheWindowShowsTheFrameThroughResizesAndUpdates)
	{
		// The frames read back from the host's layer without a window.
		OpenDevice(layer);
		Frame(kFirst, ImVec2(320, 240));
		const jxo::mtl::PresentedImage first = Shown(layer, 1);
		dev->ResizeWindow(400, 300, 1.0f);
		Frame(kResized, ImVec2(400, 300));
		const jxo::mtl::PresentedImage resized = Shown(layer, 2);
		CloseDevice();
		ASSERT_EQ(first.width, 320u);
		ASSERT_EQ(resized.width, 400u);
		ASSERT_EQ(first.bgra[2], 255) << "red behind";

		// The same frames through a layer in an SDL window.
		ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
		m_window = SDL_CreateWindow("frame", 0, 0, 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
		ASSERT_NE(m_window, nullptr) << SDL_GetError();
		send<void>(view, "setHostWindow:", static_cast<void*>(m_window));
		m_window_layer = send<id>(objc_getClass("CAMetalLayer"), "layer");
		objc_retain(m_window_layer);
		OpenDevice(m_window_layer);
		Frame(kFirst, ImVec2(320, 240));
		ExpectWindowShows(first, {{5, 5}, {80, 60}, {310, 230}, {39, 60}, {120, 60}});

		// A resize: the layer's drawables and the window follow.
		SDL_SetWindowSize(m_window, 400, 300);
		SDL_PumpEvents();
		dev->ResizeWindow(400, 300, 1.0f);
		for (int i = 0; i < 3; i++) // the swap chain follows the window
			Frame(kResized, ImVec2(400, 300));
		ExpectWindowShows(resized, {{5, 5}, {80, 60}, {395, 295}});

		// The same size again with another scale: only the scale changes.
		dev->ResizeWindow(400, 300, 2.0f);
		EXPECT_EQ(dev->GetWindowInfo().surface_width, 400u);
		EXPECT_EQ(dev->GetWindowInfo().surface_height, 300u);
		EXPECT_EQ(dev->GetWindowInfo().surface_scale, 2.0f);
		Frame(kResized, ImVec2(400, 300));
		ExpectWindowShows(resized, {{395, 295}});

		// An update from a GS thread detaches and reattaches the layer on the main thread, which runs
		// its queue meanwhile.
		std::atomic<bool> done{false};
		bool updated = false;
		std::thread gs(
			[&]
			{
				updated = dev->UpdateWindow();
				done = true;
			});
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (!done && std::chrono::steady_clock::now() < deadline)
			jxo::platform::runMainThreadSlice(std::chrono::milliseconds(10), false);
		if (!done)
		{
			ADD_FAILURE() << "the update did not finish while the main thread ran its queue";
			gs.detach();
			std::_Exit(1);
		}
		gs.join();
		EXPECT_TRUE(updated);
		// The update took the window's size from the host again.
		dev->ResizeWindow(400, 300, 1.0f);
		Frame(kFirst, ImVec2(400, 300));
		Frame(kResized, ImVec2(400, 300));
		ExpectWindowShows(resized, {{5, 5}, {80, 60}, {395, 295}});
	}

	TEST(GSDeviceMTLWindow, UnderAVirtualXServer)
	{
		if (!std::filesystem::exists("/usr/bin/xvfb-run") || !std::filesystem::exists("/usr/bin/xwd") ||
			!std::filesystem::exists("/usr/bin/timeout"))
			GTEST_SKIP() << "no virtual X server or screenshot tool installed";
		if (!HaveDevice())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		quorel::testing::ProcessOptions options;
		options.env["SDL_VIDEODRIVER"] = "x11";
		options.env["JXO_MTL_VALIDATION"] = "1";
		options.env["DISPLAY"] = std::nullopt;
		options.timeout = std::chrono::milliseconds(180000);
		// The X client libraries unlock their display lock on other threads than they took it, which the
		// thread checker reports as misuse; races it still reports.
		const char* tsan = std::getenv("TSAN_OPTIONS");
		options.env["TSAN_OPTIONS"] = std::string(tsan ? tsan : "") + ":report_mutex_bugs=0";
		char self[4096] = {};
		ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
		// The bound is kept by timeout(1), which ends the whole group on expiry: the X server and the
		// child too, which a kill of the script alone would leave running.
		const std::string bound = std::to_string(170 * quorel::testing::kSanitizerSlowdown);
		const auto r = quorel::testing::runProgram("/usr/bin/timeout",
			{"-k", "5", bound, "/usr/bin/xvfb-run", "-a", "-s", "-screen 0 640x480x24", self, "--gtest_also_run_disabled_tests",
				"--gtest_filter=GSDeviceMTLWindowTest.DISABLED_TheWindowShowsTheFrameThroughResizesAndUpdates"},
			options);
		EXPECT_FALSE(r.timedOut);
		EXPECT_EQ(r.exitCode, 0) << (r.exitCode == 124 ? "out of time\n" : "") << r.out << r.err;
		EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
		EXPECT_EQ(r.err.find("metal: validation"), std::string::npos) << r.err;
	}
} // namespace
