// Fields per host second of the demo game's GS stream replayed in process through the GS front at
// native resolution, headless and unpaced, for the hardware renderer on the Vulkan device (renderer
// type 14), and the hardware renderer and the software renderer (no workers) on the Metal device, as
// the library pairs them; the Metal device presents into a headless layer of this program, as the
// product's headless run does. One iteration is one field: its PATH2 and PATH3 packets, then the
// field's end.
#include "tests/demo/demo_stream.h"
#include "bridge/BridgeHost.h"
#include "bridge/jxo_wexlo_gs_bridge.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSLocalMemory.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"
#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/config/EmuFolders.h"
#include "platform/objc/dispatch.h"
#include "platform/objc/objc_runtime.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace
{
	using namespace jxo::demo;

	std::unique_ptr<GSRenderer> MakeHW(GSRendererType)
	{
		return std::make_unique<GSRendererHW>();
	}
	std::unique_ptr<GSRenderer> MakeSW(GSRendererType)
	{
		return std::make_unique<GSRendererSW>(0);
	}

	using jxo::platform::objc::send;

	// A 640 x 448 layer of this program, the host's headless surface while it lives.
	class HostLayer
	{
	public:
		HostLayer()
		{
			m_view = send<id>(send<id>(objc_getClass("NSView"), "alloc"), "init");
			m_layer = send<id>(send<id>(objc_getClass("CAMetalLayer"), "alloc"), "init");
			char err[256] = "";
			m_ok = jxo_wexlo_gs_bridge_configure_native_surface(JXO_WEXLO_GS_BRIDGE_SURFACE_MACOS_VIEW, 0, m_view, m_layer,
					   kFrameWidth, kFrameHeight, 1.0f, err, sizeof(err)) == 1;
		}
		~HostLayer()
		{
			jxo_wexlo_gs_bridge_clear_native_surface();
			objc_release(m_layer);
			objc_release(m_view);
		}
		HostLayer(const HostLayer&) = delete;
		HostLayer& operator=(const HostLayer&) = delete;
		bool ok() const { return m_ok; }

	private:
		id m_view = nullptr;
		id m_layer = nullptr;
		bool m_ok = false;
	};

	void Fields(benchmark::State& state, GSRendererType type, GSDeviceFactory device, GSRendererFactory renderer)
	{
		// The Vulkan device draws without a surface.
		std::optional<HostLayer> layer;
		if (type != GSRendererType::VK)
			layer.emplace();
		if (layer && !layer->ok())
		{
			state.SkipWithError("the host layer cannot be configured");
			return;
		}
		// What fails on the way is reported on standard error.
		Log::SetConsoleOutputLevel(LOGLEVEL_WARNING);
		EmuFolders::Resources = GS_BENCH_PRODUCT_RESOURCES;
		EmuFolders::UserResources = GS_BENCH_PRODUCT_RESOURCES;
		// The overlay's standard font, as the bridge's start-up hands it in.
		static std::vector<u8> font;
		if (font.empty())
		{
			if (auto data =
					FileSystem::ReadBinaryFile(EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf").c_str()))
				font = std::move(*data);
			std::vector<ImGuiManager::FontInfo> fonts(1);
			fonts[0].data = font;
			ImGuiManager::SetFonts(std::move(fonts));
		}
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		regs.PMODE = 0x8001;
		regs.SMODE1 = 0x740814504;
		regs.SMODE2 = 1;
		regs.SYNCV = 0xc7800601a01801;
		regs.DISPLAY1 = 0x1bf9ff01800000;
		GSSetFactories(device, renderer);
		GSSetSoftwareRendererFactory(renderer);
		if (!GSopen(WexloConfig::GSOptions(), type, &regs, GSVSyncMode::Disabled, false))
		{
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
			state.SkipWithError("the GS does not open on this machine");
			return;
		}
		// The packets of the first two fields (the first carries the upload) and of a later one, built
		// beforehand; the bench plays field 0, then fields 1, 2, 1, 2, ...
		const std::vector<std::vector<Quad>> first = {path2Packet(0), path3Packet(0)};
		const std::vector<std::vector<Quad>> odd = {path2Packet(1), path3Packet(1)};
		const std::vector<std::vector<Quad>> even = {path2Packet(2), path3Packet(2)};
		u32 field = 0;
		// The loop's own time ends before the GPU has drawn what was queued: the rate is taken up to
		// the end of the read-back below, which waits for it.
		const auto start = std::chrono::steady_clock::now();
		for (auto _ : state)
		{
			const std::vector<std::vector<Quad>>& packets = field == 0 ? first : (field & 1) ? odd : even;
			regs.DISPFB1 = (kFrameBufferWidth << 9) | framePage(shownBuffer(field));
			for (const std::vector<Quad>& p : packets)
				GSgifTransfer(reinterpret_cast<const u8*>(p.data()), static_cast<u32>(p.size()));
			GSvsync(field & 1 ? 0 : 1, true);
			field++;
		}
		std::vector<u8> mem(0x400000);
		GSSnapshotLocalMemory(mem.data(), mem.size());
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		// A figure of fields that drew nothing measures nothing: the last drawn buffer must hold the scene.
		const u32 last = field - 1;
		size_t lit = 0;
		for (u32 y = 0; y < kFrameHeight; y++)
		{
			for (u32 x = 0; x < kFrameWidth; x++)
			{
				u32 v;
				const u32 a = GSLocalMemory::PixelAddress32(x, y, framePage(drawnBuffer(last)) * 32, kFrameBufferWidth) & 0xFFFFF;
				std::memcpy(&v, &mem[static_cast<size_t>(a) * 4], 4);
				lit += (v & 0xFFFFFF) != 0;
			}
		}
		state.counters["lit_pixels"] = static_cast<double>(lit);
		if (lit == 0)
			state.SkipWithError("the fields drew nothing into GS memory");
		state.counters["fields_per_second"] = static_cast<double>(state.iterations()) / seconds;
		GSclose();
		GSSetFactories(nullptr, nullptr);
		GSSetSoftwareRendererFactory(nullptr);
	}

	void BM_DemoFieldsVulkan(benchmark::State& state)
	{
		Fields(
			state, GSRendererType::VK, [](GSRendererType) -> std::unique_ptr<GSDevice> { return std::make_unique<GSDeviceVK>(); },
			MakeHW);
	}
	void BM_DemoFieldsMetal(benchmark::State& state)
	{
		Fields(
			state, GSRendererType::Metal, [](GSRendererType) { return MakeGSDeviceMTL(); }, MakeHW);
	}
	void BM_DemoFieldsSoftware(benchmark::State& state)
	{
		Fields(
			state, GSRendererType::SW, [](GSRendererType) { return MakeGSDeviceMTL(); }, MakeSW);
	}
	// A field's submission returns long before its GPU work is done, so a run sized by the loop's own
	// time queues thousands of fields on the devices and then waits minutes for them: each run plays a
	// fixed number of fields instead, a few seconds' worth on this machine.
	BENCHMARK(BM_DemoFieldsVulkan)->Unit(benchmark::kMillisecond)->Iterations(600)->UseRealTime();
	BENCHMARK(BM_DemoFieldsMetal)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime();
	BENCHMARK(BM_DemoFieldsSoftware)->Unit(benchmark::kMillisecond)->Iterations(3000)->UseRealTime();
} // namespace
