// The Vulkan device's swap chain and presentation on an X11 window under a virtual X server, through
// the wrapping library (which changes what the surface reports, and fails acquisitions, presents and
// submissions on request), with the screen read back through an X screenshot; and the device without
// a window. Skipped without a Vulkan device, and the window tests without the X server or screenshot tool.
#include "vk_device_kit.h"
#include "vk_x11_window.h"

#include "tests/support/subprocess.h"
#include "tests/support/x_screenshot.h"
#include "wexlo/GS/GSPerfMon.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
	using quorel::testing::ChildOutput;
	using vktest::Has;

	constexpr int WINDOW_WIDTH = 640;
	constexpr int WINDOW_HEIGHT = 448;

	size_t Count(const std::string& text, const std::string& what)
	{
		size_t n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
			n++;
		return n;
	}

	// In a child: an SDL window of 640 x 448 on the X server is the host's render window, the device
	// is made through the wrapping library (`wrap` first changes it) and `body` runs on it.
	ChildOutput OnWindow(const std::function<void(VkWrapControl&)>& wrap,
		const std::function<void(GSDeviceVK&, VkWrapControl&)>& body, bool debug_device = false)
	{
		return vktest::OnDevice(
			[debug_device]
			{
				GSConfig.UseDebugDevice = debug_device;
				WindowInfo wi;
				std::string error;
				if (!vktest::OpenX11Window(WINDOW_WIDTH, WINDOW_HEIGHT, &wi, &error))
				{
					std::fprintf(stderr, "NO WINDOW: %s\n", error.c_str());
					std::_Exit(80);
				}
				vktest::HostWindow() = wi;
			},
			[&wrap](VkWrapControl& control)
			{
				if (wrap)
					wrap(control);
			},
			[&body](GSDeviceVK& device) { body(device, *vktest::WrapControl()); });
	}

	class GSDeviceVKWindowTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			if (!std::getenv("DISPLAY"))
				GTEST_SKIP() << "runs under the virtual X server that GSDeviceVKWindow.UnderAVirtualXServer starts";
			if (!vktest::HaveVulkanDevice())
				GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
		}
	};

	// One presented frame: `draw` runs inside the present pass.
	GSDevice::PresentResult Frame(GSDeviceVK& device, const std::function<void()>& draw = nullptr)
	{
		const GSDevice::PresentResult result = device.BeginPresent(false);
		if (result == GSDevice::PresentResult::OK)
		{
			if (draw)
				draw();
			device.EndPresent();
		}
		return result;
	}

	TEST_F(GSDeviceVKWindowTest, DISABLED_SurfaceQueriesDecideModeImageCountExtentAndFormat)
	{
		const ChildOutput out = OnWindow(nullptr,
			[](GSDeviceVK& device, VkWrapControl& control)
			{
				VKSwapChain* sc = device.GetSwapChain();
				VK_CHECK(sc != nullptr);
				if (!sc)
					return;

				// The driver's own first format is an sRGB one; the chain uses its UNORM twin.
				VK_CHECK_EQ(control.last_swap_chain_format, VK_FORMAT_B8G8R8A8_UNORM);
				VK_CHECK_EQ(control.last_swap_chain_color_space, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
				VK_CHECK_EQ(sc->GetTextureFormat(), VK_FORMAT_B8G8R8A8_UNORM);
				VK_CHECK_EQ(device.GetWindowInfo().surface_width, static_cast<u32>(WINDOW_WIDTH));

				struct FormatCase
				{
					VkFormat first, expected;
				};
				const FormatCase formats[] = {
					{VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM},
					{VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_R8G8B8A8_UNORM},
					{VK_FORMAT_R8_SRGB, VK_FORMAT_R8_UNORM},
					{VK_FORMAT_R8G8_SRGB, VK_FORMAT_R8G8_UNORM},
					{VK_FORMAT_R8G8B8_SRGB, VK_FORMAT_R8G8B8_UNORM},
					{VK_FORMAT_B8G8R8_SRGB, VK_FORMAT_B8G8R8_UNORM},
					{VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
				};
				for (const FormatCase& c : formats)
				{
					control.first_surface_format = c.first;
					control.first_surface_color_space = VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
					const std::optional<VkSurfaceFormatKHR> f = VKSwapChain::SelectSurfaceFormat(sc->GetSurface());
					VK_CHECK(f.has_value());
					if (f)
					{
						VK_CHECK_EQ(f->format, c.expected);
						VK_CHECK_EQ(f->colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
					}
				}
				control.first_surface_format = VK_FORMAT_UNDEFINED;

				// Present modes: what the surface lists decides, and the vsync mode follows the choice.
				struct ModeCase
				{
					std::vector<VkPresentModeKHR> listed;
					GSVSyncMode requested;
					VkPresentModeKHR mode;
					GSVSyncMode vsync;
				};
				const ModeCase modes[] = {
					{{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}, GSVSyncMode::Mailbox, VK_PRESENT_MODE_FIFO_KHR,
						GSVSyncMode::FIFO},
					{{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, GSVSyncMode::Mailbox, VK_PRESENT_MODE_MAILBOX_KHR,
						GSVSyncMode::Mailbox},
					{{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, GSVSyncMode::Disabled, VK_PRESENT_MODE_MAILBOX_KHR,
						GSVSyncMode::Mailbox},
					{{VK_PRESENT_MODE_FIFO_KHR}, GSVSyncMode::Disabled, VK_PRESENT_MODE_FIFO_KHR, GSVSyncMode::FIFO},
					{{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR}, GSVSyncMode::Disabled,
						VK_PRESENT_MODE_IMMEDIATE_KHR, GSVSyncMode::Disabled},
					{{VK_PRESENT_MODE_MAILBOX_KHR}, GSVSyncMode::FIFO, VK_PRESENT_MODE_FIFO_KHR, GSVSyncMode::FIFO},
				};
				for (const ModeCase& c : modes)
				{
					control.override_present_modes = true;
					control.present_mode_count = static_cast<u32>(c.listed.size());
					std::copy(c.listed.begin(), c.listed.end(), control.present_modes);
					GSVSyncMode vsync = c.requested;
					VkPresentModeKHR mode = VK_PRESENT_MODE_MAX_ENUM_KHR;
					VK_CHECK(VKSwapChain::SelectPresentMode(sc->GetSurface(), &vsync, &mode));
					VK_CHECK_EQ(mode, c.mode);
					VK_CHECK_EQ(vsync, c.vsync);
				}
				control.present_mode_count = 0;
				GSVSyncMode vsync = GSVSyncMode::FIFO;
				VkPresentModeKHR mode = VK_PRESENT_MODE_MAX_ENUM_KHR;
				VK_CHECK(!VKSwapChain::SelectPresentMode(sc->GetSurface(), &vsync, &mode));
				control.override_present_modes = false;

				// Image counts, as the creation asks for them.
				struct CountCase
				{
					VkPresentModeKHR mode;
					u32 min, max, expected;
				};
				const CountCase counts[] = {
					{VK_PRESENT_MODE_MAILBOX_KHR, 2, 0, 3},
					{VK_PRESENT_MODE_FIFO_KHR, 3, 0, 3},
					{VK_PRESENT_MODE_FIFO_KHR, 1, 0, 2},
					{VK_PRESENT_MODE_MAILBOX_KHR, 2, 2, 2},
				};
				for (const CountCase& c : counts)
				{
					control.min_image_count = c.min;
					control.override_max_image_count = true;
					control.max_image_count = c.max;
					sc->SetPresentMode(c.mode);
					sc->ResizeSwapChain(0, 0, 1.0f);
					VK_CHECK_EQ(control.last_swap_chain_image_count, c.expected);
					VK_CHECK_EQ(control.last_swap_chain_present_mode, c.mode);
				}
				control.min_image_count = 0;
				control.override_max_image_count = false;
				VK_CHECK(sc->SetPresentMode(VK_PRESENT_MODE_IMMEDIATE_KHR) && sc->ResizeSwapChain(0, 0, 1.0f));

				// A surface that lets the chain decide: the window's size within the surface's limits.
				control.undefined_current_extent = true;
				control.min_image_extent = {64, 48};
				control.max_image_extent = {800, 600};
				struct ExtentCase
				{
					u32 width, height, expected_width, expected_height;
				};
				const ExtentCase extents[] = {{1000, 300, 800, 300}, {10, 700, 64, 600}, {320, 200, 320, 200}};
				for (const ExtentCase& c : extents)
				{
					VK_CHECK(sc->ResizeSwapChain(c.width, c.height, 1.0f));
					VK_CHECK_EQ(control.last_swap_chain_extent.width, c.expected_width);
					VK_CHECK_EQ(control.last_swap_chain_extent.height, c.expected_height);
					VK_CHECK_EQ(sc->GetWidth(), c.expected_width);
					VK_CHECK_EQ(sc->GetHeight(), c.expected_height);
				}
				// A failed creation leaves the size 0 x 0; the next one, without a size, still ends at least 1 x 1.
				control.fail_swap_chain_creations = 1;
				VK_CHECK(!sc->ResizeSwapChain(5, 5, 1.0f));
				VK_CHECK_EQ(sc->GetWidth(), 0u);
				VK_CHECK(sc->GetSwapChain() == VK_NULL_HANDLE);
				VK_CHECK_EQ(sc->AcquireNextImage(), VK_ERROR_SURFACE_LOST_KHR);
				control.min_image_extent = {1, 1};
				VK_CHECK(sc->ResizeSwapChain(0, 0, 1.0f));
				VK_CHECK_EQ(control.last_swap_chain_extent.width, 1u);
				VK_CHECK_EQ(sc->GetWidth(), 1u);
				VK_CHECK_EQ(sc->GetHeight(), 1u);
				control.undefined_current_extent = false;
				control.min_image_extent = {};
				control.max_image_extent = {};
				VK_CHECK(sc->ResizeSwapChain(0, 0, 1.0f));
				VK_CHECK_EQ(sc->GetWidth(), static_cast<u32>(WINDOW_WIDTH));

				// Size 0 x 0 keeps the size and takes the scale.
				VK_CHECK(sc->ResizeSwapChain(0, 0, 2.5f));
				VK_CHECK_EQ(sc->GetWidth(), static_cast<u32>(WINDOW_WIDTH));
				VK_CHECK_EQ(sc->GetHeight(), static_cast<u32>(WINDOW_HEIGHT));
				VK_CHECK(sc->GetWindowInfo().surface_scale == 2.5f);

				// Two acquisitions without a present: one driver call, one result, image and slot.
				const u32 calls = control.acquire_calls;
				const VkResult first = sc->AcquireNextImage();
				const u32 image = sc->GetCurrentImageIndex(), slot = sc->GetCurrentSemaphoreIndex();
				const VkResult second = sc->AcquireNextImage();
				VK_CHECK_EQ(first, VK_SUCCESS);
				VK_CHECK_EQ(second, first);
				VK_CHECK_EQ(sc->GetCurrentImageIndex(), image);
				VK_CHECK_EQ(sc->GetCurrentSemaphoreIndex(), slot);
				VK_CHECK_EQ(control.acquire_calls, calls + 1);
				// The device's copy of the window follows only through the device.
				device.ResizeWindow(WINDOW_WIDTH, WINDOW_HEIGHT, 1.0f);
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::OK);
			});
		ASSERT_EQ(out.exitCode, 0) << out.output;
		EXPECT_EQ(Count(out.output, "Mailbox not supported for vsync-mailbox, using FIFO."), 1u) << out.output;
		EXPECT_EQ(Count(out.output, "Immediate not supported for vsync-disabled, using mailbox."), 1u) << out.output;
		EXPECT_EQ(Count(out.output, "Mailbox not supported for vsync-disabled, using FIFO."), 1u) << out.output;
		EXPECT_TRUE(Has(out.output, "(SelectPresentMode)")) << out.output;
		EXPECT_TRUE(Has(out.output, "(CreateSwapChain) vkCreateSwapchainKHR failed: ")) << out.output;
	}
	PFN_vkCmdDrawIndexed s_real_draw_indexed;
	u32 s_indexed_draws = 0;
	VKAPI_ATTR void VKAPI_CALL CountDrawIndexed(VkCommandBuffer cb, uint32_t n, uint32_t i, uint32_t fi, int32_t vo, uint32_t fin)
	{
		s_indexed_draws++;
		s_real_draw_indexed(cb, n, i, fi, vo, fin);
	}

	// The semaphores each queue submission waits on, in order.
	PFN_vkQueueSubmit s_real_submit;
	std::vector<std::vector<VkSemaphore>> s_submit_waits;
	VKAPI_ATTR VkResult VKAPI_CALL RecordSubmitWaits(VkQueue q, uint32_t n, const VkSubmitInfo* info, VkFence f)
	{
		for (uint32_t i = 0; i < n; i++)
			s_submit_waits.emplace_back(info[i].pWaitSemaphores, info[i].pWaitSemaphores + info[i].waitSemaphoreCount);
		return s_real_submit(q, n, info, f);
	}

	// An overlay context with its font atlas in a device texture.
	struct Overlay
	{
		explicit Overlay(GSDeviceVK& device)
		{
			context = ImGui::CreateContext();
			ImGui::GetIO().IniFilename = nullptr;
			ImGui::GetIO().DisplaySize = ImVec2(WINDOW_WIDTH, WINDOW_HEIGHT);
			unsigned char* pixels;
			int w, h;
			ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
			atlas.reset(static_cast<GSTextureVK*>(device.CreateTexture(w, h, 1, GSTexture::Format::RGBA8)));
			atlas->Update(GSVector4i(0, 0, w, h), pixels, w * 4);
			ImGui::GetIO().Fonts->SetTexID(atlas->GetNativeHandle());
		}
		~Overlay()
		{
			atlas.reset();
			ImGui::DestroyContext(context);
		}
		ImGuiContext* context;
		std::unique_ptr<GSTextureVK> atlas;
	};

	TEST_F(GSDeviceVKWindowTest, DISABLED_PresentFlows)
	{
		const ChildOutput out = OnWindow(
			nullptr,
			[](GSDeviceVK& device, VkWrapControl& control)
			{
				VK_CHECK(device.HasSurface());
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::OK);

				// Submissions forced inside the present pass already write the swap-chain image: the first
				// waits for the image's acquisition, and no later one of the frame waits for it again; the
				// next frame waits for its own image.
				{
					s_real_submit = vkQueueSubmit;
					vkQueueSubmit = RecordSubmitWaits;
					s_submit_waits.clear();
					VK_CHECK_EQ(device.BeginPresent(false), GSDevice::PresentResult::OK);
					const VkSemaphore first_image = device.GetSwapChain()->GetImageAvailableSemaphore();
					device.ExecuteCommandBufferAndRestartRenderPass(false, "forced inside the present pass");
					device.ExecuteCommandBufferAndRestartRenderPass(true, "forced again");
					device.EndPresent();
					VK_CHECK_EQ(device.BeginPresent(false), GSDevice::PresentResult::OK);
					const VkSemaphore second_image = device.GetSwapChain()->GetImageAvailableSemaphore();
					device.EndPresent();
					vkQueueSubmit = s_real_submit;
					const std::vector<std::vector<VkSemaphore>> want = {{first_image}, {}, {}, {second_image}};
					VK_CHECK(s_submit_waits == want);
					for (const std::vector<VkSemaphore>& waits : s_submit_waits)
						std::fprintf(
							stderr, "SUBMIT waits=%zu first=%d\n", waits.size(), !waits.empty() && waits[0] == first_image);
				}

				// A skipped frame acquires nothing and presents nothing.
				u32 acquires = control.acquire_calls, presents = control.present_calls;
				VK_CHECK_EQ(device.BeginPresent(true), GSDevice::PresentResult::FrameSkipped);
				VK_CHECK(!device.IsPresenting());
				VK_CHECK_EQ(control.acquire_calls, acquires);
				VK_CHECK_EQ(control.present_calls, presents);

				// An acquisition out of date resizes, acquires again and presents in the same frame (the
				// device asks for the next image right after each present).
				control.acquire_results[0] = VK_ERROR_OUT_OF_DATE_KHR;
				control.acquire_result_count = 1;
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::OK);
				u32 creations = control.swap_chains_created;
				presents = control.present_calls;
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::OK);
				VK_CHECK_EQ(control.swap_chains_created, creations + 1);
				VK_CHECK_EQ(control.present_calls, presents + 1);

				// A present out of date asks for no image and leaves the resize to the next frame.
				control.next_present_result = VK_ERROR_OUT_OF_DATE_KHR;
				acquires = control.acquire_calls;
				creations = control.swap_chains_created;
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::OK);
				VK_CHECK(device.IsResizeRequested());
				VK_CHECK_EQ(control.acquire_calls, acquires);
				VK_CHECK_EQ(control.swap_chains_created, creations);
				VK_CHECK_EQ(device.BeginPresent(false), GSDevice::PresentResult::OK);
				VK_CHECK(!device.IsResizeRequested());
				VK_CHECK_EQ(control.swap_chains_created, creations + 1);
				device.EndPresent();

				// A lost surface is made again once, and the frame is presented.
				control.acquire_results[0] = VK_ERROR_SURFACE_LOST_KHR;
				control.acquire_result_count = 1;
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::OK);
				const u32 surfaces = control.surfaces_created;
				presents = control.present_calls;
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::OK);
				VK_CHECK_EQ(control.surfaces_created, surfaces + 1);
				VK_CHECK_EQ(control.present_calls, presents + 1);

				// A lost surface whose swap chain cannot be made again: the frame's work runs unpresented,
				// and the next frame tries again.
				control.acquire_results[0] = VK_ERROR_SURFACE_LOST_KHR;
				control.acquire_result_count = 1;
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::OK);
				presents = control.present_calls;
				const u64 fence = device.GetCurrentFenceCounter();
				control.fail_swap_chain_creations = 1;
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::FrameSkipped);
				VK_CHECK(!device.IsPresenting());
				VK_CHECK_EQ(control.present_calls, presents);
				VK_CHECK(device.GetCurrentFenceCounter() > fence);
				VK_CHECK(device.GetSwapChain()->GetSwapChain() == VK_NULL_HANDLE);
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::OK);
				VK_CHECK_EQ(control.present_calls, presents + 1);
				VK_CHECK_EQ(control.surfaces_created, surfaces + 3);

				// The current size again changes only the scale; another size follows the window.
				creations = control.swap_chains_created;
				device.ResizeWindow(WINDOW_WIDTH, WINDOW_HEIGHT, 2.0f);
				VK_CHECK_EQ(control.swap_chains_created, creations);
				VK_CHECK(device.GetWindowInfo().surface_scale == 2.0f);
				vktest::ResizeX11Window(480, 320);
				device.ResizeWindow(480, 320, 1.0f);
				VK_CHECK_EQ(control.swap_chains_created, creations + 1);
				VK_CHECK_EQ(device.GetWindowInfo().surface_width, 480u);
				VK_CHECK_EQ(device.GetWindowInfo().surface_height, 320u);
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::OK);

				// A vsync mode that the surface maps back to the current one leaves the swap chain alone.
				device.SetVSyncMode(GSVSyncMode::FIFO, false);
				VK_CHECK_EQ(device.GetSwapChain()->GetPresentMode(), VK_PRESENT_MODE_FIFO_KHR);
				creations = control.swap_chains_created;
				control.override_present_modes = true;
				control.present_mode_count = 1;
				control.present_modes[0] = VK_PRESENT_MODE_FIFO_KHR;
				device.SetVSyncMode(GSVSyncMode::Mailbox, true);
				VK_CHECK_EQ(control.swap_chains_created, creations);
				VK_CHECK_EQ(device.GetVSyncMode(), GSVSyncMode::FIFO);
				VK_CHECK(device.IsPresentThrottleAllowed());
				control.override_present_modes = false;

				// A present mode the chain cannot be made with: back to the one before; when that fails
				// too, no swap chain and skipped frames.
				control.fail_swap_chain_creations = 1;
				device.SetVSyncMode(GSVSyncMode::Disabled, false);
				VK_CHECK_EQ(device.GetVSyncMode(), GSVSyncMode::FIFO);
				VK_CHECK(device.HasSurface());
				VK_CHECK_EQ(device.GetSwapChain()->GetPresentMode(), VK_PRESENT_MODE_FIFO_KHR);
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::OK);

				// An overlay command with an empty clip rectangle draws nothing but counts as a draw.
				{
					Overlay overlay(device);
					ImGui::NewFrame();
					ImDrawList* dl = ImGui::GetForegroundDrawList();
					dl->AddRectFilled(ImVec2(10, 10), ImVec2(50, 50), 0xFF0000FFu);
					dl->PushClipRect(ImVec2(100, 100), ImVec2(100, 200));
					dl->AddRectFilled(ImVec2(100, 100), ImVec2(150, 150), 0xFF00FF00u);
					dl->PopClipRect();
					dl->AddRectFilled(ImVec2(60, 10), ImVec2(90, 50), 0xFFFF0000u);
					s_real_draw_indexed = vkCmdDrawIndexed;
					vkCmdDrawIndexed = CountDrawIndexed;
					s_indexed_draws = 0;
					const double calls = g_perfmon.GetCounter(GSPerfMon::DrawCalls);
					VK_CHECK_EQ(device.BeginPresent(false), GSDevice::PresentResult::OK);
					device.EndPresent();
					vkCmdDrawIndexed = s_real_draw_indexed;
					std::fprintf(stderr, "OVERLAY draws=%u counted=%.0f\n", s_indexed_draws,
						g_perfmon.GetCounter(GSPerfMon::DrawCalls) - calls);
					VK_CHECK_EQ(s_indexed_draws, 2u);
					VK_CHECK_EQ(g_perfmon.GetCounter(GSPerfMon::DrawCalls) - calls, 3.0);
				}

				control.fail_swap_chain_creations = 2;
				device.SetVSyncMode(GSVSyncMode::Disabled, false);
				VK_CHECK(!device.HasSurface());
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::FrameSkipped);

				// A lost device skips with its own result, whether the frame was to be skipped or not.
				control.fail_next_queue_submit = true;
				device.ExecuteCommandBuffer(false);
				VK_CHECK(device.IsDeviceLost());
				VK_CHECK_EQ(device.BeginPresent(false), GSDevice::PresentResult::DeviceLost);
				VK_CHECK_EQ(device.BeginPresent(true), GSDevice::PresentResult::DeviceLost);
			},
			true);
		ASSERT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
		EXPECT_EQ(Count(out.output, "VK: Surface lost, attempting to recreate"), 3u) << out.output;
		EXPECT_EQ(Count(out.output, "VK: Failed to recreate surface after loss"), 1u) << out.output;
		EXPECT_EQ(Count(out.output, "Failed to update swap chain present mode."), 2u) << out.output;
	}
	std::vector<u32> ReadBack(GSDeviceVK& device, GSTexture* tex)
	{
		const int w = tex->GetWidth(), h = tex->GetHeight();
		std::unique_ptr<GSDownloadTexture> dl = device.CreateDownloadTexture(w, h, tex->GetFormat());
		std::vector<u32> out(static_cast<size_t>(w) * h);
		if (!dl)
			return out;
		dl->CopyFromTexture(GSVector4i(0, 0, w, h), tex, GSVector4i(0, 0, w, h), 0, true);
		dl->Flush();
		dl->Map(GSVector4i(0, 0, w, h));
		for (int y = 0; y < h; y++)
			std::memcpy(&out[static_cast<size_t>(y) * w], dl->GetMapPointer() + y * dl->GetMapPitch(), w * 4);
		return out;
	}

	// Whether the screen shows `rgba` (R in the low byte) at window point (x, y); the server catches up
	// within a bounded number of tries.
	bool ScreenShows(int x, int y, u32 rgba, uint8_t seen[3])
	{
		int wx = 0, wy = 0;
		vktest::X11WindowPosition(&wx, &wy);
		for (int i = 0; i < 40; i++)
		{
			vktest::PumpX11Events();
			if (quorel::testing::rootPixel(wx + x, wy + y, seen) && seen[0] == (rgba & 0xFF) && seen[1] == ((rgba >> 8) & 0xFF) &&
				seen[2] == ((rgba >> 16) & 0xFF))
				return true;
		}
		return false;
	}

	TEST_F(GSDeviceVKWindowTest, DISABLED_FramesReachTheScreen)
	{
		const ChildOutput out = OnWindow(
			nullptr,
			[](GSDeviceVK& device, VkWrapControl&)
			{
				// A test card of 64 x 48 texels, stretched over the window.
				constexpr int CW = 64, CH = 48;
				std::vector<u32> card(CW * CH);
				for (int y = 0; y < CH; y++)
					for (int x = 0; x < CW; x++)
						card[y * CW + x] = 0xFF000000u | static_cast<u32>(x * 4) | (static_cast<u32>(y * 5) << 8) |
							(static_cast<u32>(((x / 8 + y / 8) & 1) ? 0xC0 : 0x20) << 16);
				std::unique_ptr<GSTextureVK> source(GSTextureVK::Create(UsageRenderTarget, GSTexture::Format::RGBA8, CW, CH, 1));
				source->Update(GSVector4i(0, 0, CW, CH), card.data(), CW * 4);
				const GSVector4 src_rect(0.0f, 0.0f, 1.0f, 1.0f);
				const GSVector4 dst_rect(0.0f, 0.0f, WINDOW_WIDTH, WINDOW_HEIGHT);

				// The same frame drawn off screen.
				std::unique_ptr<GSTextureVK> offscreen(
					GSTextureVK::Create(UsageRenderTarget, GSTexture::Format::RGBA8, WINDOW_WIDTH, WINDOW_HEIGHT, 1));
				device.DoStretchRect(source.get(), src_rect, offscreen.get(), dst_rect,
					ShaderConvertSelector(ShaderConvert::COPY, 0xF), Filter::Nearest);
				const std::vector<u32> expected = ReadBack(device, offscreen.get());

				// The overlay's box is drawn over the card.
				const ImVec2 box_min(500, 20), box_max(620, 80);
				constexpr u32 BOX = 0xFF00FFFFu;
				Overlay overlay(device);
				// The last frame runs out of vertex space inside the present pass: the pass goes on after
				// the submission with what it held, and the left half is drawn again.
				const std::vector<u8> filler(GSDeviceVK::VERTEX_BUFFER_SIZE - 16);
				int presented = 0;
				for (int frame = 0; frame < 600; frame++)
				{
					ImGui::NewFrame();
					ImGui::GetForegroundDrawList()->AddRectFilled(box_min, box_max, BOX);
					ImGui::GetForegroundDrawList()->AddText(ImVec2(510, 40), 0xFF000000u, "frame");
					if (Frame(device,
							[&]
							{
								device.DoStretchRect(source.get(), src_rect, dst_rect, PresentShader::COPY, Filter::Nearest);
								if (frame == 599)
								{
									device.IASetVertexBuffer(filler.data(), 1, filler.size());
									device.DoStretchRect(source.get(), GSVector4(0.0f, 0.0f, 0.5f, 1.0f),
										GSVector4(0.0f, 0.0f, WINDOW_WIDTH / 2, WINDOW_HEIGHT), PresentShader::COPY,
										Filter::Nearest);
									VK_CHECK(device.IsPresenting());
								}
							}) == GSDevice::PresentResult::OK)
						presented++;
					else
						ImGui::EndFrame();
				}
				VK_CHECK_EQ(presented, 600);
				device.WaitForGPUIdle();

				struct Point
				{
					int x, y;
				};
				const Point card_points[] = {
					{5, 5}, {100, 200}, {333, 111}, {639, 447}, {15, 440}, {400, 300}, {499, 50}, {621, 50}};
				for (const Point& p : card_points)
				{
					uint8_t seen[3] = {};
					const u32 want = expected[static_cast<size_t>(p.y) * WINDOW_WIDTH + p.x];
					if (!ScreenShows(p.x, p.y, want, seen))
					{
						std::fprintf(stderr, "FAIL at %d,%d: the screen %u %u %u, the offscreen frame %u %u %u\n", p.x, p.y,
							seen[0], seen[1], seen[2], want & 0xFF, (want >> 8) & 0xFF, (want >> 16) & 0xFF);
						vktest::s_failures++;
					}
				}
				const Point box_points[] = {{501, 21}, {560, 75}, {619, 79}};
				for (const Point& p : box_points)
				{
					uint8_t seen[3] = {};
					if (!ScreenShows(p.x, p.y, BOX, seen))
					{
						std::fprintf(stderr, "FAIL overlay at %d,%d: the screen %u %u %u\n", p.x, p.y, seen[0], seen[1], seen[2]);
						vktest::s_failures++;
					}
				}

				// A new window (the same one here) first shows one black frame.
				VK_CHECK(device.UpdateWindow());
				VK_CHECK(device.HasSurface());
				for (const Point& p : card_points)
				{
					uint8_t seen[3] = {};
					if (!ScreenShows(p.x, p.y, 0xFF000000u, seen))
					{
						std::fprintf(stderr, "FAIL black at %d,%d: the screen %u %u %u\n", p.x, p.y, seen[0], seen[1], seen[2]);
						vktest::s_failures++;
					}
				}
				VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::OK);
			},
			true);
		ASSERT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
		EXPECT_TRUE(Has(out.output, "VK: Executing command buffer due to 'Uploading bytes to vertex buffer'")) << out.output;
	}

	TEST_F(GSDeviceVKWindowTest, DISABLED_CreateAndDestroyCyclesLeaveNoVulkanObject)
	{
		if (!vktest::ValidationLayerInstalled())
			GTEST_SKIP() << "the Vulkan validation layer is not installed";
		const ChildOutput out = quorel::testing::RunWithLog(
			[]
			{
				GSConfig = WexloConfig::GSOptions();
				GSConfig.UseDebugDevice = true;
				WindowInfo wi;
				std::string error;
				if (!vktest::OpenX11Window(WINDOW_WIDTH, WINDOW_HEIGHT, &wi, &error))
					return 80;
				for (int cycle = 0; cycle < 3; cycle++)
				{
					vktest::HostWindow() = wi;
					g_gs_device.reset(new GSDeviceVK());
					GSDeviceVK& device = *static_cast<GSDeviceVK*>(g_gs_device.get());
					if (!device.Create(cycle == 1 ? GSVSyncMode::FIFO : GSVSyncMode::Disabled, false))
						return 100;
					VK_CHECK(device.HasSurface());
					for (int frame = 0; frame < 3; frame++)
						VK_CHECK_EQ(Frame(device), GSDevice::PresentResult::OK);
					// Teardown with the next image already held, or in the middle of a present pass.
					VK_CHECK_EQ(device.BeginPresent(false), GSDevice::PresentResult::OK);
					if (cycle != 1)
						device.EndPresent();
					device.Destroy();
					g_gs_device.reset();
				}
				vktest::CloseX11Window();
				return vktest::s_failures;
			});
		ASSERT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}

	// Runs the window tests above in a child under a virtual X server.
	TEST(GSDeviceVKWindow, UnderAVirtualXServer)
	{
		if (!std::filesystem::exists("/usr/bin/xvfb-run") || !std::filesystem::exists("/usr/bin/xwd") ||
			!std::filesystem::exists("/usr/bin/timeout"))
			GTEST_SKIP() << "no virtual X server or screenshot tool installed";
		if (!vktest::HaveVulkanDevice())
			GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
		quorel::testing::ProcessOptions options;
		options.env["SDL_VIDEODRIVER"] = "x11";
		options.env["DISPLAY"] = std::nullopt;
		options.timeout = std::chrono::milliseconds(240000);
		const char* tsan = std::getenv("TSAN_OPTIONS");
		options.env["TSAN_OPTIONS"] = std::string(tsan ? tsan : "") + ":report_mutex_bugs=0";
		char self[4096] = {};
		ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
		// timeout(1) keeps the bound and ends the whole group on expiry, the X server with the child.
		const std::string bound = std::to_string(230 * quorel::testing::kSanitizerSlowdown);
		const auto r = quorel::testing::runProgram("/usr/bin/timeout",
			{"-k", "5", bound, "/usr/bin/xvfb-run", "-a", "-s", "-screen 0 800x600x24", self, "--gtest_also_run_disabled_tests",
				"--gtest_filter=GSDeviceVKWindowTest.DISABLED_*"},
			options);
		EXPECT_FALSE(r.timedOut);
		EXPECT_EQ(r.exitCode, 0) << (r.exitCode == 124 ? "out of time\n" : "") << r.out << r.err;
		EXPECT_NE(r.out.find("[  PASSED  ] 4 tests"), std::string::npos) << r.out << r.err;
	}

	class GSDeviceVKHeadlessTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			if (!vktest::HaveVulkanDevice())
				GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
		}
	};

	// Three devices in turn, each presenting without a window, leave nothing behind.
	TEST_F(GSDeviceVKHeadlessTest, WithoutAWindowFramesAreSubmittedAndSkipped)
	{
		const bool validation = vktest::ValidationLayerInstalled();
		const ChildOutput out = quorel::testing::RunWithLog(
			[validation]
			{
				GSConfig = WexloConfig::GSOptions();
				GSConfig.UseDebugDevice = validation;
				vktest::HostWindow() = WindowInfo{};
				for (int cycle = 0; cycle < 3; cycle++)
				{
					g_gs_device.reset(new GSDeviceVK());
					GSDeviceVK& device = *static_cast<GSDeviceVK*>(g_gs_device.get());
					if (!device.Create(GSVSyncMode::FIFO, false))
						return 100;
					VK_CHECK(!device.HasSurface());
					VK_CHECK(device.GetSwapChain() == nullptr);
					for (int i = 0; i < 4; i++)
					{
						const u64 counter = device.GetCurrentFenceCounter();
						VK_CHECK_EQ(device.BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
						VK_CHECK(!device.IsPresenting());
						VK_CHECK_EQ(device.GetCurrentFenceCounter(), counter + 1);
					}
					// No window to update into, and nothing to resize.
					VK_CHECK(device.UpdateWindow());
					VK_CHECK(!device.HasSurface());
					device.ResizeWindow(100, 100, 3.0f);
					VK_CHECK(device.GetWindowInfo().surface_scale == 3.0f);
					device.SetVSyncMode(GSVSyncMode::Mailbox, true);
					VK_CHECK_EQ(device.GetVSyncMode(), GSVSyncMode::Mailbox);
					device.Destroy();
					g_gs_device.reset();
				}
				return vktest::s_failures;
			});
		ASSERT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}

	TEST_F(GSDeviceVKHeadlessTest, DriverInfoNamesTheSoftwareDriver)
	{
		const ChildOutput out = vktest::OnDevice([] { vktest::HostWindow() = WindowInfo{}; }, nullptr,
			[](GSDeviceVK& device)
			{
				std::fprintf(stderr, "DRIVER INFO BEGIN\n%s\nDRIVER INFO END\nDEVICE NAME %s\n", device.GetDriverInfo().c_str(),
					device.GetName().c_str());
			});
		ASSERT_EQ(out.exitCode, 0) << out.output;
		const size_t begin = out.output.find("DRIVER INFO BEGIN\n"), end = out.output.find("\nDRIVER INFO END\n");
		ASSERT_NE(begin, std::string::npos);
		ASSERT_NE(end, std::string::npos);
		std::vector<std::string> lines;
		std::istringstream in(out.output.substr(begin + 18, end - begin - 18));
		for (std::string line; std::getline(in, line);)
			lines.push_back(line);
		const size_t name_at = out.output.find("DEVICE NAME ");
		const std::string name = out.output.substr(name_at + 12, out.output.find('\n', name_at) - name_at - 12);
		if (name.rfind("llvmpipe", 0) != 0)
			GTEST_SKIP() << "the expected text is the software driver's; the GPU is " << name;
		ASSERT_EQ(lines.size(), 6u) << out.output;
		unsigned a, b, c, d;
		EXPECT_EQ(lines[0], "Driver 0.0.1") << out.output;
		EXPECT_EQ(std::sscanf(lines[1].c_str(), "Vulkan 1.%u.%u", &a, &b), 2) << lines[1];
		EXPECT_EQ(std::sscanf(lines[2].c_str(), "Conformance Version %u.%u.%u.%u", &a, &b, &c, &d), 4) << lines[2];
		EXPECT_EQ(lines[3].rfind("Mesa ", 0), 0u) << lines[3];
		EXPECT_EQ(lines[4], "llvmpipe");
		EXPECT_EQ(lines[5], name);
	}
} // namespace
