// The software renderer through the GS front API: a synthetic 640x448 frame of a few thousand mixed
// draws per field, and the cost of submitting one tiny draw.
#include "tests/wexlo/GS/Renderers/SW/SwScene.h"

#include "common/FileSystem.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/config/EmuFolders.h"

#include <benchmark/benchmark.h>

#include <random>
#include <utility>
#include <vector>

using namespace swscene;
using gstest::Gif;

namespace
{
	constexpr int kDrawsPerFrame = 3000;

	// Opening the renderer starts the overlay, whose font the bridge's start-up would hand in: here
	// it comes from the built resources, and the bytes stay for the whole run.
	void UseOverlayFont()
	{
		static std::vector<u8> font;
		if (!font.empty())
			return;
		EmuFolders::Resources = SW_BENCH_RESOURCES;
		if (auto data = FileSystem::ReadBinaryFile(EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf").c_str()))
		{
			font = std::move(*data);
			std::vector<ImGuiManager::FontInfo> fonts(1);
			fonts[0].data = font;
			ImGuiManager::SetFonts(std::move(fonts));
		}
	}

	// A clear, then flat and Gouraud triangles, blended sprites, textured sprites and lines of mixed
	// sizes (mostly small, a few large). Every draw changes FBMSK's lowest bit or ALPHA's FIX, which
	// ends the batch: one queued draw each.
	std::vector<GSVector4i> FrameStream()
	{
		std::mt19937 rng(2024);
		Gif g = SceneSetup();
		std::vector<u32> tex(64 * 64);
		for (u32& t : tex)
			t = rng() | 0x80000000u;
		Upload(g, 0x3000, 1, 0x00, 0, 0, 64, 64, tex.data(), tex.size() * 4);
		Sprite(g, 0, 0, 640, 448, Rgba(0, 0, 0, 0x80));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x3000, 1, 0x00, 6, 6, 0));
		g.ad(GIF_A_D_REG_TEX1_1, 1ull << 5 | 1ull << 6);
		g.ad(GIF_A_D_REG_ALPHA_1, 0x44);
		const auto coord = [&](int range) { return static_cast<float>(rng() % static_cast<u32>(range * 16)) / 16.0f; };
		for (int i = 0; i < kDrawsPerFrame; i++)
		{
			const int size = rng() % 50 == 0 ? 200 : 4 + static_cast<int>(rng() % 28);
			const float x = coord(640 - size), y = coord(448 - size);
			const u32 kind = rng() % 4;
			g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, i & 1));
			if (kind == 0 || kind == 1)
			{
				g.prim(Prim(3, kind == 1));
				for (int k = 0; k < 3; k++)
				{
					g.ad(GIF_A_D_REG_RGBAQ, Rgba(rng() & 0xFF, rng() & 0xFF, rng() & 0xFF, 0x80));
					g.ad(GIF_A_D_REG_XYZ2, Xyz(x + coord(size), y + coord(size)));
				}
			}
			else if (kind == 2)
			{
				g.prim(Prim(6, false, true, rng() % 2 == 0, false, true));
				g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x80, 0x80, 0x80, 0x40));
				g.ad(GIF_A_D_REG_UV, Uv(0, 0));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(x, y));
				g.ad(GIF_A_D_REG_UV, Uv(64, 64));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(x + static_cast<float>(size), y + static_cast<float>(size)));
			}
			else
			{
				g.prim(Prim(1, true));
				for (int k = 0; k < 2; k++)
				{
					g.ad(GIF_A_D_REG_RGBAQ, Rgba(rng() & 0xFF, rng() & 0xFF, rng() & 0xFF, 0x80));
					g.ad(GIF_A_D_REG_XYZ2, Xyz(x + coord(size), y + coord(size)));
				}
			}
		}
		return Aligned(g.s);
	}

	void BM_FrameStream(benchmark::State& state)
	{
		const std::vector<GSVector4i> frame = FrameStream();
		UseOverlayFont();
		FrontRun run(static_cast<int>(state.range(0)));
		if (!run.opened)
		{
			state.SkipWithError("GSopen failed");
			return;
		}
		double pixels = 0;
		for (auto _ : state)
		{
			const double before = g_perfmon.GetCounter(GSPerfMon::Fillrate);
			GSgifTransfer(reinterpret_cast<const u8*>(frame.data()), static_cast<u32>(frame.size()));
			benchmark::DoNotOptimize(run.Field(0));
			pixels += g_perfmon.GetCounter(GSPerfMon::Fillrate) - before;
			g_perfmon.Update();
		}
		state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
		state.counters["draws/s"] =
			benchmark::Counter(static_cast<double>(state.iterations()) * (kDrawsPerFrame + 1), benchmark::Counter::kIsRate);
		state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
	}
	BENCHMARK(BM_FrameStream)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

	// Two 1x1 sprites per iteration, each ended by a register change: GIF parsing, the flush and
	// Draw (conversion, constants, page checks, queueing), with a rasteriser wait every 4096 draws.
	void BM_TinyDraw(benchmark::State& state)
	{
		UseOverlayFont();
		FrontRun run(static_cast<int>(state.range(0)));
		if (!run.opened)
		{
			state.SkipWithError("GSopen failed");
			return;
		}
		FrontRun::Send(SceneSetup());
		Gif g;
		for (int k = 0; k < 2; k++)
		{
			g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, static_cast<u32>(k)));
			Sprite(g, 10, 10, 11, 11, Rgba(1, 2, 3, 0x80));
		}
		const std::vector<GSVector4i> mem = Aligned(g.s);
		u64 n = 0;
		for (auto _ : state)
		{
			GSgifTransfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
			// A field's worth of draws, then the wait a field end makes.
			if ((++n & 2047) == 0)
				g_gs_renderer->JxoSyncRasterizer();
		}
		g_gs_renderer->JxoSyncRasterizer();
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
	}
	BENCHMARK(BM_TinyDraw)->Arg(0)->Arg(8);
} // namespace
