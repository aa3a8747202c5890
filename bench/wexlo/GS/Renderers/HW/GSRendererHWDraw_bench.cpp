// Simple draws through the whole hardware draw on the CPU test device, against the software renderer's
// submission of the same batches in the same run: a blended untextured 8x8 sprite, and an 8x8 sprite
// textured from a 64x64 texture that the cache keeps after its first use. Two batches per iteration,
// each ended by a change of ALPHA's FIX; a field end (not timed) every 4096 batches, as a game's frame
// has.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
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

namespace
{
	constexpr u32 TEX_BP = 0x3000;

	std::unique_ptr<GSDevice> MakeCPUDevice(GSRendererType) { return std::make_unique<GSDeviceCPU>(); }
	std::unique_ptr<GSRenderer> MakeHW(GSRendererType) { return std::make_unique<GSRendererHW>(); }

	// Both renderers' devices start the overlay, whose font comes from the built resources, as the
	// bridge's start-up hands it in; the bytes stay for the whole run.
	void UseOverlayFont()
	{
		static std::vector<u8> font;
		if (!font.empty())
			return;
		EmuFolders::Resources = HW_DRAW_BENCH_RESOURCES;
		if (auto data = FileSystem::ReadBinaryFile(EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf").c_str()))
		{
			font = std::move(*data);
			std::vector<ImGuiManager::FontInfo> fonts(1);
			fonts[0].data = font;
			ImGuiManager::SetFonts(std::move(fonts));
		}
	}

	// The hardware renderer opened through the GS front on the CPU test device.
	class HWFrontRun
	{
	public:
		HWFrontRun()
		{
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

	// The scene's registers with depth writes masked and the texture uploaded; blending on.
	Gif Setup()
	{
		Gif g = SceneSetup();
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		std::mt19937 rng(7);
		std::vector<u32> tex(64 * 64);
		for (u32& t : tex)
			t = rng() | 0x80000000u;
		Upload(g, TEX_BP, 1, 0x00, 0, 0, 64, 64, tex.data(), tex.size() * 4);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(TEX_BP, 1, 0x00, 6, 6, 0));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.ad(GIF_A_D_REG_ALPHA_1, 0x44);
		return g;
	}

	// Two batches, each one 8x8 sprite ended by a new FIX.
	std::vector<GSVector4i> Batches(bool textured)
	{
		Gif g;
		for (int k = 0; k < 2; k++)
		{
			g.ad(GIF_A_D_REG_ALPHA_1, 0x44 | (static_cast<u64>(k + 1) << 32));
			g.prim(Prim(6, false, textured, true, false, textured));
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x80, 0x40, 0x20, 0x40));
			if (textured)
				g.ad(GIF_A_D_REG_UV, Uv(0, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(16, 16));
			if (textured)
				g.ad(GIF_A_D_REG_UV, Uv(8, 8));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(24, 24));
		}
		return Aligned(g.s);
	}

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

	void SoftwareField() { g_gs_renderer->JxoSyncRasterizer(); }

	// The same batches queued for eight rasteriser threads: what submitting a draw costs there.
	void BM_SoftwareDrawSubmission(benchmark::State& state)
	{
		UseOverlayFont();
		FrontRun run(8);
		Drive(state, run, state.range(0) != 0, &SoftwareField);
	}
	BENCHMARK(BM_SoftwareDrawSubmission)->ArgName("textured")->Arg(0)->Arg(1);
} // namespace
