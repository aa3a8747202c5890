// Presents per second into an SDL window on the X server of DISPLAY (skipped without one): each frame
// stretches a 512 x 448 display output over the 640 x 448 window with the present shader and draws
// an overlay of a box and a line of text, then presents with vsync off.
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "wexlo/config/EmuFolders.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>

// Returns a reference that the benchmark writes through: the window's handles go in before the
// device is created and are cleared again at the end.
WindowInfo& BenchRenderWindow();

namespace
{
	void BM_PresentStretchedFrameWithOverlay(benchmark::State& state)
	{
		if (!std::getenv("DISPLAY"))
		{
			state.SkipWithError("no X server (run under xvfb-run)");
			return;
		}
		constexpr int WIDTH = 640, HEIGHT = 448, SOURCE_WIDTH = 512;
		if (SDL_Init(SDL_INIT_VIDEO) != 0)
		{
			state.SkipWithError(SDL_GetError());
			return;
		}
		SDL_Window* window = SDL_CreateWindow("present", 0, 0, WIDTH, HEIGHT, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
		SDL_SysWMinfo info;
		// SDL_GetWindowWMInfo checks this version field and fails if it has not been filled in.
		SDL_VERSION(&info.version);
		// The order matters: a null window stops the test early, and info.subsystem has a meaning
		// only after the query succeeded.
		if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
		{
			state.SkipWithError("no X11 window");
			SDL_Quit();
			return;
		}
		WindowInfo& wi = BenchRenderWindow();
		wi.type = WindowInfo::Type::X11;
		wi.display_connection = info.info.x11.display;
		// An X11 window is an integer id, not an address, so it is widened through uintptr_t to
		// travel in a pointer field.
		wi.window_handle = reinterpret_cast<void*>(static_cast<uintptr_t>(info.info.x11.window));
		wi.surface_width = WIDTH;
		wi.surface_height = HEIGHT;

		GSConfig = WexloConfig::GSOptions();
		EmuFolders::Resources = VK_PRODUCT_RESOURCES;
		g_gs_device.reset(new GSDeviceVK());
		GSDeviceVK* device = static_cast<GSDeviceVK*>(g_gs_device.get());
		// A device alone is not enough here, since presenting also needs a surface on the window.
		if (!device->Create(GSVSyncMode::Disabled, false) || !device->HasSurface())
		{
			state.SkipWithError("no Vulkan device with a swap chain on the window");
		}
		else
		{
			ImGuiContext* context = ImGui::CreateContext();
			// A null name stops ImGui from reading or writing its settings file.
			ImGui::GetIO().IniFilename = nullptr;
			// No ImGui platform backend runs here to supply the display size, so it is set by hand
			// before the first NewFrame.
			ImGui::GetIO().DisplaySize = ImVec2(WIDTH, HEIGHT);
			unsigned char* pixels;
			int aw, ah;
			// This call builds the font atlas, and the pixels remain ImGui's. The uploaded
			// texture's handle is then registered so that the overlay's draw commands refer to it.
			ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &aw, &ah);
			std::unique_ptr<GSTexture> atlas(device->CreateTexture(aw, ah, 1, GSTexture::Format::RGBA8));
			atlas->Update(GSVector4i(0, 0, aw, ah), pixels, aw * 4);
			ImGui::GetIO().Fonts->SetTexID(atlas->GetNativeHandle());

			std::vector<u32> frame(static_cast<size_t>(SOURCE_WIDTH) * HEIGHT);
			// A multiplicative hash gives neighbouring pixels unrelated colours, with alpha forced
			// to opaque: i = 1 gives 0x9E3779B1, shifted to 0x9E3779, stored as 0xFF9E3779.
			for (size_t i = 0; i < frame.size(); i++)
				frame[i] = 0xFF000000u | static_cast<u32>(i * 2654435761u >> 8);
			std::unique_ptr<GSTexture> source(device->CreateRenderTarget(SOURCE_WIDTH, HEIGHT, GSTexture::Format::RGBA8, false));
			source->Update(GSVector4i(0, 0, SOURCE_WIDTH, HEIGHT), frame.data(), SOURCE_WIDTH * 4);

			u64 presented = 0;
			for (auto _ : state)
			{
				ImGui::NewFrame();
				ImDrawList* dl = ImGui::GetForegroundDrawList();
				dl->AddRectFilled(ImVec2(10, 10), ImVec2(250, 40), 0xC0000000u);
				dl->AddText(ImVec2(16, 18), 0xFFFFFFFFu, "60.00 FPS  1.00x  512x448");
				// Only a successful begin counts as a present. Otherwise EndFrame closes the ImGui
				// frame opened above, so that the next NewFrame is properly paired.
				if (device->BeginPresent(false) == GSDevice::PresentResult::OK)
				{
					// The source rectangle is in normalised coordinates and the target in pixels:
					// width grows by 640 / 512 = 1.25 while height stays 1:1.
					device->DoStretchRect(source.get(), GSVector4(0.0f, 0.0f, 1.0f, 1.0f), GSVector4(0.0f, 0.0f, WIDTH, HEIGHT),
						PresentShader::COPY, Filter::Linear);
					device->EndPresent();
					presented++;
				}
				else
				{
					ImGui::EndFrame();
				}
			}
			// Submitted frames may still be reading the source and the atlas, so the GPU must be
			// idle before they are released.
			device->WaitForGPUIdle();
			state.counters["presents_per_second"] =
				benchmark::Counter(static_cast<double>(presented), benchmark::Counter::kIsRate);
			// Compared with the 600 iterations, this shows how many frames did not get through
			// BeginPresent.
			state.counters["presented"] = static_cast<double>(presented);
			source.reset();
			atlas.reset();
			ImGui::DestroyContext(context);
		}
		g_gs_device->Destroy();
		g_gs_device.reset();
		// Cleared before the window goes, so that the shared record does not keep handles to a
		// destroyed window.
		wi = WindowInfo{};
		SDL_DestroyWindow(window);
		SDL_Quit();
	}
	BENCHMARK(BM_PresentStretchedFrameWithOverlay)->Unit(benchmark::kMillisecond)->Iterations(600)->UseRealTime();
} // namespace
