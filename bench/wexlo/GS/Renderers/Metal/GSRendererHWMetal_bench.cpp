// The recorded stream of mixed draws (the one the hardware-against-software table compares) through
// the hardware renderer on the Metal device and through the software renderer with its default
// workers, both opened through the GS front in the same run: draws per second, for small draws (at
// most 24 pixels on a side) and for draws up to the whole 640 x 448 frame. One iteration sends 400
// draws and then takes the local-memory snapshot, which waits for both renderers to finish them (the
// hardware renderer reads its targets back for it).

#include "bench/wexlo/GS/Renderers/HW/HWDrawScene.h"
#include "tests/wexlo/GS/Renderers/Metal/GSMixedSequence.h"
#include "common/FileSystem.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"
#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
	constexpr int kDraws = 400;

	std::unique_ptr<GSDevice> MakeMetal(GSRendererType)
	{
		return MakeGSDeviceMTL();
	}
	std::unique_ptr<GSRenderer> MakeHW(GSRendererType)
	{
		return std::make_unique<GSRendererHW>();
	}
	std::unique_ptr<GSRenderer> MakeSW(GSRendererType)
	{
		return std::make_unique<GSRendererSW>(GSConfig.extrathreads);
	}

	std::vector<GSVector4i> Stream(bool full_screen)
	{
		gstest::Gif g;
		gsmixed::Draws(
			g, kDraws, full_screen ? 640 : 64, full_screen ? 448 : 64, full_screen ? 448 : 24, 1, gsmixed::kComparedKinds);
		return Aligned(g.s);
	}

	void Send(const std::vector<GSVector4i>& words)
	{
		GSgifTransfer(reinterpret_cast<const u8*>(words.data()), static_cast<u32>(words.size()));
	}

	// Arguments: 0 the hardware renderer, 1 the software renderer; 0 small draws, 1 full-screen ones.
	void BM_MixedDraws(benchmark::State& state)
	{
		const bool software = state.range(0) != 0;
		EmuFolders::Resources = GS_METAL_PRODUCT_RESOURCES;
		EmuFolders::UserResources = GS_METAL_PRODUCT_RESOURCES;
		MTLDevice* probe = MTLCreateSystemDefaultDevice();
		if (!probe)
		{
			state.SkipWithError("no Vulkan device with what the Metal stand-in needs");
			return;
		}
		probe->release();
		hwdrawscene::UseOverlayFont();
		GSSetFactories(MakeMetal, software ? MakeSW : MakeHW);
		GSSetSoftwareRendererFactory(software ? MakeSW : MakeHW);
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		if (!GSopen(WexloConfig::GSOptions(), software ? GSRendererType::SW : GSRendererType::Metal, &regs, GSVSyncMode::Disabled,
				false))
		{
			state.SkipWithError("GSopen failed");
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
			return;
		}
		gstest::Gif start = swscene::SceneSetup();
		gsmixed::Start(start);
		Send(Aligned(start.s));
		const std::vector<GSVector4i> stream = Stream(state.range(1) != 0);
		std::vector<u8> mem(GSLocalMemory::m_vmsize);
		// One untimed round compiles the pipelines the stream needs.
		Send(stream);
		GSSnapshotLocalMemory(mem.data(), mem.size());
		const GSPerfMon before = g_perfmon;
		for (auto _ : state)
		{
			Send(stream);
			benchmark::DoNotOptimize(GSSnapshotLocalMemory(mem.data(), mem.size()));
		}
		state.counters["draws/s"] =
			benchmark::Counter(static_cast<double>(state.iterations()) * kDraws, benchmark::Counter::kIsRate);
		if (!software && state.iterations() > 0)
		{
			// Where the device's time goes, per round of the stream.
			const GSPerfMon spent = g_perfmon - before;
			const double n = static_cast<double>(state.iterations());
			state.counters["passes"] = spent.GetCounter(GSPerfMon::RenderPasses) / n;
			state.counters["draw_calls"] = spent.GetCounter(GSPerfMon::DrawCalls) / n;
			state.counters["barriers"] = spent.GetCounter(GSPerfMon::Barriers) / n;
			state.counters["readbacks"] = spent.GetCounter(GSPerfMon::Readbacks) / n;
			state.counters["uploads"] = spent.GetCounter(GSPerfMon::TextureUploads) / n;
			state.counters["copies"] = spent.GetCounter(GSPerfMon::TextureCopies) / n;
		}
		GSclose();
		GSSetFactories(nullptr, nullptr);
		GSSetSoftwareRendererFactory(nullptr);
	}
	BENCHMARK(BM_MixedDraws)
		->ArgNames({"software", "full_screen"})
		->Args({0, 0})
		->Args({1, 0})
		->Args({0, 1})
		->Args({1, 1})
		->Unit(benchmark::kMillisecond)
		->UseRealTime();
} // namespace
