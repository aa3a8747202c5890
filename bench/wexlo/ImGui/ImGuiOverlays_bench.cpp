// The performance overlay with every line, the software workers' lines, bold text and the frame-time
// graph: a frame that rebuilds the texts and a frame that draws them from their copies, timed around
// the overlay pass alone, on the CPU test device with the packaged fonts.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "common/FileSystem.h"
#include "common/Timer.h"
#include "platform/executable_path.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/ImGuiOverlays.h"
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace
{

	// A hand-driven clock for the overlay. Time passes only when the benchmark adds to it, so the
	// texts age by a controlled amount however fast the frames run.
	u64 s_osd_now = 0;
	u64 OsdNow()
	{
		return s_osd_now;
	}

	void OverlayFrame(benchmark::State& state, bool refresh)
	{
		const std::filesystem::path build = std::filesystem::path(jxo::platform::executablePath()).parent_path().parent_path();
		EmuFolders::Resources = (build / "lib" / "resources").string();
		auto roboto = FileSystem::ReadBinaryFile((build / "lib" / "resources" / "fonts" / "Roboto-Regular.ttf").c_str());
		if (!roboto)
		{
			state.SkipWithError("the packaged fonts are not built");
			return;
		}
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

		// Starts from default options, so the lines shown don't depend on what ran before.
		GSConfig = WexloConfig::GSOptions();
		GSConfig.OsdPerformancePos = static_cast<u8>(OsdOverlayPos::TopRight);
		GSConfig.OsdShowSpeed = GSConfig.OsdShowFPS = GSConfig.OsdShowVPS = GSConfig.OsdShowVersion = true;
		GSConfig.OsdShowGSStats = GSConfig.OsdShowResolution = GSConfig.OsdShowHardwareInfo = true;
		GSConfig.OsdShowCPU = GSConfig.OsdShowGPU = GSConfig.OsdShowGPUStats = GSConfig.OsdShowFrameTimes = true;
		GSConfig.OsdShowIndicators = GSConfig.OsdShowSettings = GSConfig.OsdShowInputs = false;
		GSConfig.OsdBoldText = true;
		// Gives the overlay two software workers to list; set back to 0 at the end.
		PerformanceMetrics::SetGSSWThreadCount(2);
		VMManager::Internal::StoreState(VMState::Running);
		// Every run begins at the same instant, well away from zero, and the timer is installed
		// only once the clock holds that value.
		s_osd_now = Common::Timer::ConvertSecondsToValue(1000.0);
		Host::Internal::SetOSDTimer(OsdNow);

		// Two frames first: the first refresh and the sizes it bakes.
		for (int i = 0; i < 2; i++)
		{
			s_osd_now += Common::Timer::ConvertSecondsToValue(0.2);
			ImGuiManager::NewFrame();
			ImGuiManager::RenderOverlays();
		}

		size_t vertices = 0;
		for (auto _ : state)
		{
			// The clock moves 0.1 s before each frame of the refresh variant. In the cached
			// variant it stands still after the two warm-up frames, so each timed frame sees the
			// same instant.
			if (refresh)
				s_osd_now += Common::Timer::ConvertSecondsToValue(0.1);
			ImGuiManager::NewFrame();
			// NewFrame() stays outside the two readings, so only the overlay pass is counted.
			const auto start = std::chrono::steady_clock::now();
			ImGuiManager::RenderOverlays();
			const auto stop = std::chrono::steady_clock::now();
			// Takes effect through UseManualTime() in the registrations; the two have to be kept
			// together.
			state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
			// Read before the next NewFrame(), which starts the background list afresh.
			vertices = static_cast<size_t>(ImGui::GetBackgroundDrawList()->VtxBuffer.Size);
			benchmark::DoNotOptimize(vertices);
		}
		state.counters["text_vertices"] = static_cast<double>(vertices);

		// The state, worker count and timer are global, so they are put back for whichever
		// benchmark follows. The overlay then goes before its device.
		VMManager::Internal::StoreState(VMState::Shutdown);
		PerformanceMetrics::SetGSSWThreadCount(0);
		Host::Internal::SetOSDTimer(nullptr);
		ImGuiManager::Shutdown(true);
		g_gs_device.reset();
	}

	void PerformanceOverlayRefreshFrame(benchmark::State& state)
	{
		OverlayFrame(state, true);
	}
	void PerformanceOverlayCachedFrame(benchmark::State& state)
	{
		OverlayFrame(state, false);
	}
	BENCHMARK(PerformanceOverlayRefreshFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
	BENCHMARK(PerformanceOverlayCachedFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
