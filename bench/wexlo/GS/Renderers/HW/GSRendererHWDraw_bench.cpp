// Simple draws through the whole hardware draw on the CPU test device, against the software renderer's
// submission of the same batches in the same run: a blended untextured 8x8 sprite, and an 8x8 sprite
// textured from a 64x64 texture that the cache keeps after its first use. Two batches per iteration,
// each ended by a change of ALPHA's FIX; a field end (not timed) every 4096 batches, as a game's frame
// has.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "bench/wexlo/GS/Renderers/HW/HWDrawScene.h"
#include "tests/wexlo/GS/Renderers/SW/SwScene.h"

#include "common/FileSystem.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/config/EmuFolders.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

using namespace swscene;
using gstest::Gif;
using namespace hwdrawscene;

namespace
{
	std::unique_ptr<GSDevice> MakeCPUDevice(GSRendererType)
	{
		return std::make_unique<GSDeviceCPU>();
	}
	std::unique_ptr<GSRenderer> MakeHW(GSRendererType)
	{
		return std::make_unique<GSRendererHW>();
	}

	// The hardware renderer opened through the GS front on the CPU test device.
	class HWFrontRun
	{
	public:
		HWFrontRun()
		{
			EmuFolders::Resources = HW_DRAW_BENCH_RESOURCES;
			UseOverlayFont();
			std::memset(&regs, 0, sizeof(regs));
			regs.SMODE1 = 2ull << 13;
			regs.PMODE = 1;
			regs.DISPFB1 = 10ull << 9;
			regs.DISPLAY1 = (639ull << 32) | (447ull << 44);
			GSSetFactories(MakeCPUDevice, MakeHW);
			opened = GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::Disabled, false);
		}
		~HWFrontRun()
		{
			if (opened)
				GSclose();
			GSSetFactories(nullptr, nullptr);
		}
		HWFrontRun(const HWFrontRun&) = delete;
		HWFrontRun& operator=(const HWFrontRun&) = delete;

		// A field end; the test device's record of calls and draws is emptied with it.
		static void Field()
		{
			GSvsync(1, true);
			GSDeviceCPU& dev = static_cast<GSDeviceCPU&>(*g_gs_device);
			dev.ClearCalls();
			dev.draws.clear();
		}

		GSPrivRegSet regs;
		bool opened = false;
	};

	template <class Run>
	void Drive(benchmark::State& state, Run& run, bool textured, void (*field)())
	{
		if (!run.opened)
		{
			state.SkipWithError("GSopen failed");
			return;
		}
		FrontRun::Send(Setup());
		const std::vector<GSVector4i> mem = Batches(textured);
		u64 n = 0;
		for (auto _ : state)
		{
			GSgifTransfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
			// The field end is not part of a draw: it runs outside the timing.
			if ((++n & 2047) == 0)
			{
				state.PauseTiming();
				field();
				state.ResumeTiming();
			}
		}
		field();
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
	}

	// recorded: the test device journals and copies every draw, as the tests have it; without, the
	// figure is the renderer's own.
	void BM_HardwareDraw(benchmark::State& state)
	{
		HWFrontRun run;
		if (run.opened)
			static_cast<GSDeviceCPU&>(*g_gs_device).record_draws = state.range(1) != 0;
		Drive(state, run, state.range(0) != 0, &HWFrontRun::Field);
	}
	BENCHMARK(BM_HardwareDraw)->ArgNames({"textured", "recorded"})->ArgsProduct({{0, 1}, {0, 1}});

	void SoftwareField()
	{
		g_gs_renderer->JxoSyncRasterizer();
	}

	// The same batches queued for eight rasteriser threads: what submitting a draw costs there.
	void BM_SoftwareDrawSubmission(benchmark::State& state)
	{
		EmuFolders::Resources = HW_DRAW_BENCH_RESOURCES;
		UseOverlayFont();
		FrontRun run(8);
		Drive(state, run, state.range(0) != 0, &SoftwareField);
	}
	BENCHMARK(BM_SoftwareDrawSubmission)->ArgName("textured")->Arg(0)->Arg(1);
} // namespace
