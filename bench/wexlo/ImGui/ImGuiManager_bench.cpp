// One overlay frame with the in-game menu's widgets: from the frame's start to its draw data, on the
// CPU test device with the packaged fonts.
#include "bridge/BridgeOverlay.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "common/FileSystem.h"
#include "platform/executable_path.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <filesystem>
#include <vector>

namespace
{

	void MenuFrame(benchmark::State& state)
	{
		// Steps up twice from the executable, first to its directory and then to that directory's
		// parent, so build/bench/x yields build.
		const std::filesystem::path build = std::filesystem::path(jxo::platform::executablePath()).parent_path().parent_path();
		EmuFolders::Resources = (build / "lib" / "resources").string();
		auto roboto = FileSystem::ReadBinaryFile((build / "lib" / "resources" / "fonts" / "Roboto-Regular.ttf").c_str());
		if (!roboto)
		{
			state.SkipWithError("the packaged fonts are not built");
			return;
		}
		// The fonts and the device both have to be in place before Initialize() is called.
		std::vector<ImGuiManager::FontInfo> fonts(1);
		fonts[0].data = *roboto;
		ImGuiManager::SetFonts(std::move(fonts));
		g_gs_device = std::make_unique<GSDeviceCPU>();
		g_gs_device->ResizeWindow(1280, 720, 1.0f);
		if (!ImGuiManager::Initialize())
		{
			state.SkipWithError("the overlay could not start");
			return;
		}

		JxoWexloGsBridgeUi ui;
		int checked = 1, aspect = 0, cas = 50;
		float volume = 0.8f;
		const char* aspects[] = {"auto", "4:3", "16:9", "16:10", "21:9", "stretch"};
		size_t vertices = 0;
		// Recording the widgets and building the draw data are both timed; nothing is submitted
		// for presentation inside this loop.
		for (auto _ : state)
		{
			ImGuiManager::NewFrame();
			// Runs in every frame before the first call through ui, so its cost is part of the
			// result.
			BridgeOverlay::FillTable(ui);
			ui.BeginMenu("Menu", 0);
			ui.Section("Display");
			ui.Combo("Aspect ratio", &aspect, aspects, 6);
			// Both checkboxes share one variable, as only the cost of drawing them matters.
			ui.Checkbox("Integer scaling", &checked);
			ui.Checkbox("FXAA", &checked);
			ui.SliderInt("Sharpening", &cas, 0, 100);
			ui.Section("Sound");
			ui.SliderFloat("Volume", &volume, 0.0f, 1.0f, "%.2f");
			ui.TextWrapped("Changes apply at once; the memory card is saved when the game saves.");
			ui.Separator();
			ui.Button("Resume");
			ui.SameLine();
			ui.Button("Quit");
			ui.EndMenu();
			ImGui::Render();
			// The counter reports the last frame's total, which shows how much geometry the time
			// stands for.
			vertices = static_cast<size_t>(ImGui::GetDrawData()->TotalVtxCount);
			benchmark::DoNotOptimize(vertices);
		}
		state.counters["vertices"] = static_cast<double>(vertices);
		// The overlay was started on this device, so it is shut down while the device still
		// exists.
		ImGuiManager::Shutdown(true);
		g_gs_device.reset();
	}
	BENCHMARK(MenuFrame)->Unit(benchmark::kMicrosecond);

} // namespace
