// The hardware renderer's own CPU time per draw on the Metal device against the CPU test device, in
// the same run: the same two kinds of batch (a blended untextured 8x8 sprite, and an 8x8 sprite
// textured from a 64x64 texture the cache keeps), timed by the CPU time of the thread that drives the
// GS, so that the software Vulkan driver's own threads are not counted. On the Metal device that time
// still holds the device layer's recording of each draw on this thread: it bounds the renderer's own
// time from above. Then whole fields of the recorded mixed stream on the Metal device at scale 1 and
// 2, per second, up to the read-back that waits for the GPU to finish the last one.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/GS/Renderers/Metal/GSMixedSequence.h"

#include "common/FileSystem.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"
#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/config/EmuFolders.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

using namespace swscene;
using gstest::Gif;

namespace
{
	constexpr u32 TEX_BP = 0x3000;

	std::unique_ptr<GSDevice> MakeCPUDevice(GSRendererType) { return std::make_unique<GSDeviceCPU>(); }
	std::unique_ptr<GSDevice> MakeMetal(GSRendererType) { return MakeGSDeviceMTL(); }
	std::unique_ptr<GSRenderer> MakeHW(GSRendererType) { return std::make_unique<GSRendererHW>(); }

	// The devices start the overlay, whose font comes from the built resources, as the bridge's
	// start-up hands it in; the bytes stay for the whole run.
	void UseResources()
	{
		static std::vector<u8> font;
		EmuFolders::Resources = GS_METAL_PRODUCT_RESOURCES;
		EmuFolders::UserResources = GS_METAL_PRODUCT_RESOURCES;
		if (!font.empty())
			return;
		if (auto data = FileSystem::ReadBinaryFile(EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf").c_str()))
		{
			font = std::move(*data);
			std::vector<ImGuiManager::FontInfo> fonts(1);
			fonts[0].data = font;
			ImGuiManager::SetFonts(std::move(fonts));
		}
	}

	// The hardware renderer opened through the GS front on the device the factory makes.
	class Run
	{
	public:
		Run(GSDeviceFactory device, float scale)
		{
			UseResources();
			std::memset(&regs, 0, sizeof(regs));
			regs.SMODE1 = 2ull << 13;
			regs.PMODE = 1;
			regs.DISPFB1 = 10ull << 9;
			regs.DISPLAY1 = (639ull << 32) | (447ull << 44);
			WexloConfig::GSOptions options;
			options.upscale_multiplier = scale;
			GSSetFactories(device, MakeHW);
			opened = GSopen(options, GSRendererType::Metal, &regs, GSVSyncMode::Disabled, false);
		}
		~Run()
		{
			if (opened)
				GSclose();
			GSSetFactories(nullptr, nullptr);
		}
		Run(const Run&) = delete;
		Run& operator=(const Run&) = delete;

		GSPrivRegSet regs;
		bool opened = false;
	};

	void Send(const std::vector<GSVector4i>& words) { GSgifTransfer(reinterpret_cast<const u8*>(words.data()), static_cast<u32>(words.size())); }

	double ThreadSeconds()
	{
		timespec t;
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
		return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
	}

	// The scene's registers with depth writes masked and the texture uploaded; blending on.
	std::vector<GSVector4i> Setup()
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
		return Aligned(g.s);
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

	// Arguments: 0 the CPU test device (not recording draws), 1 the Metal device; 0 untextured, 1
	// textured. The time is the driving thread's CPU time; a field end every 4096 batches, as a game's
	// frame has, runs outside it.
	void BM_RendererTimePerDraw(benchmark::State& state)
	{
		const bool metal = state.range(0) != 0;
		if (metal && !MTLCreateSystemDefaultDevice())
		{
			state.SkipWithError("no Vulkan device with what the Metal stand-in needs");
			return;
		}
		Run run(metal ? MakeMetal : MakeCPUDevice, 1.0f);
		if (!run.opened)
		{
			state.SkipWithError("GSopen failed");
			return;
		}
		if (!metal)
			static_cast<GSDeviceCPU&>(*g_gs_device).record_draws = false;
		const auto field = [metal]() {
			GSvsync(1, true);
			if (!metal)
			{
				GSDeviceCPU& dev = static_cast<GSDeviceCPU&>(*g_gs_device);
				dev.ClearCalls();
				dev.draws.clear();
			}
		};
		Send(Setup());
		const std::vector<GSVector4i> words = Batches(state.range(1) != 0);
		u64 n = 0;
		for (auto _ : state)
		{
			const double t0 = ThreadSeconds();
			Send(words);
			state.SetIterationTime(ThreadSeconds() - t0);
			if ((++n & 2047) == 0)
				field();
		}
		field();
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
	}
	BENCHMARK(BM_RendererTimePerDraw)->ArgNames({"metal", "textured"})->ArgsProduct({{0, 1}, {0, 1}})->UseManualTime();

	// Fields of the recorded mixed stream (200 draws each, up to the whole frame) on the Metal device
	// at scale 1 or 2 (the argument), each ended by a field end; the wall time of the last one runs up
	// to the end of the read-back that waits for the GPU.
	void BM_MetalFields(benchmark::State& state)
	{
		if (!MTLCreateSystemDefaultDevice())
		{
			state.SkipWithError("no Vulkan device with what the Metal stand-in needs");
			return;
		}
		Run run(MakeMetal, static_cast<float>(state.range(0)));
		if (!run.opened)
		{
			state.SkipWithError("GSopen failed");
			return;
		}
		Gif g = SceneSetup();
		gsmixed::Draws(g, 200, 640, 448, 448, 1, gsmixed::kComparedKinds);
		const std::vector<GSVector4i> words = Aligned(g.s);
		std::vector<u8> mem(GSLocalMemory::m_vmsize);
		u64 done = 0;
		const u64 total = static_cast<u64>(state.max_iterations);
		for (auto _ : state)
		{
			const auto t0 = std::chrono::steady_clock::now();
			Send(words);
			GSvsync(1, true);
			if (++done == total && !GSSnapshotLocalMemory(mem.data(), mem.size()))
				state.SkipWithError("the snapshot failed");
			state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
		}
		state.counters["fields/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
	}
	BENCHMARK(BM_MetalFields)->ArgName("scale")->Arg(1)->Arg(2)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
