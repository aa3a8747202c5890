// Costs of the Metal device on this machine: Create with the product's shader library (every fixed
// pipeline, sampler and depth-stencil state) and Destroy, ring and texture uploads, pipeline keys, the
// first pixel of a new pixel-selector key, how paced presents land on the field grid (headless and in
// a window on an X display), and lifetime record sites off and on.

#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"
#include "wexlo/GS/Renderers/Metal/JxoPresentPacer.h"

#include "platform/objc/dispatch.h"
#include "platform/objc/objc_runtime.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSVertex.h"
#include "wexlo/GS/GSShaderCompileIndicator.h"
#include "wexlo/Host.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
	// The window the paced presents' benchmark hands out; the others get one without a surface.
	std::optional<WindowInfo> s_window;
} // namespace

std::optional<WindowInfo> Host::AcquireRenderWindow(bool)
{
	if (s_window)
		return s_window;
	WindowInfo wi;
	wi.surface_width = 640;
	wi.surface_height = 480;
	return wi;
}
void Host::ReportErrorAsync(std::string_view, std::string_view) {}

namespace
{
	void BM_CreateDestroy(benchmark::State& state)
	{
		EmuFolders::Resources = GS_METAL_PRODUCT_RESOURCES;
		EmuFolders::UserResources = GS_METAL_PRODUCT_RESOURCES;
		MTLDevice* probe = MTLCreateSystemDefaultDevice();
		if (!probe)
		{
			state.SkipWithError("no Vulkan device with what the Metal stand-in needs");
			return;
		}
		probe->release();
		u32 pipelines = 0;
		for (auto _ : state)
		{
			void* pool = objc_autoreleasePoolPush();
			const u32 before = GSShaderCompileIndicator::s_count.load();
			std::unique_ptr<GSDevice> dev = MakeGSDeviceMTL();
			if (!dev->Create(GSVSyncMode::FIFO, false))
			{
				state.SkipWithError("Create failed");
				break;
			}
			// The compile counter restarts a burst after a pause; within one Create it only grows.
			const u32 after = GSShaderCompileIndicator::s_count.load();
			pipelines = after >= before ? after - before : after;
			dev->Destroy();
			dev.reset();
			objc_autoreleasePoolPop(pool);
		}
		state.counters["pipelines"] = pipelines;
		state.counters["per_pipeline"] = benchmark::Counter(pipelines ? static_cast<double>(state.iterations()) * pipelines : 1.0,
			benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	}
	BENCHMARK(BM_CreateDestroy)->Unit(benchmark::kMillisecond)->Iterations(5);

	// A device made once for the throughput figures.
	GSDeviceMTL* SharedDevice()
	{
		static GSDeviceMTL* dev = []
		{
			EmuFolders::Resources = GS_METAL_PRODUCT_RESOURCES;
			EmuFolders::UserResources = GS_METAL_PRODUCT_RESOURCES;
			objc_autoreleasePoolPush(); // kept for the process
			auto* d = static_cast<GSDeviceMTL*>(MakeGSDeviceMTL().release());
			if (!d->Create(GSVSyncMode::FIFO, false))
				return static_cast<GSDeviceMTL*>(nullptr);
			return d;
		}();
		return dev;
	}

	// Ends a draw, so that ring space it used comes back once the GPU has run it, and keeps at most two
	// draws in flight, as presentation does with frames.
	void EndDraw(GSDeviceMTL* dev)
	{
		dev->GetRenderCmdBuf();
		dev->FlushEncoders();
		while (dev->GetCompletedSerial() + 2 < dev->GetDrawSerial())
			std::this_thread::yield();
	}

	constexpr size_t VERTEX_BATCH = 32 * 256; // 256 vertices of 32 bytes
	constexpr int BATCHES_PER_DRAW = 512;     // 4 MiB of vertices per draw, as a busy frame has

	void BM_RingVertexWrites(benchmark::State& state)
	{
		GSDeviceMTL* dev = SharedDevice();
		if (!dev)
		{
			state.SkipWithError("no Metal device");
			return;
		}
		std::vector<u8> vertices(VERTEX_BATCH, 0x5A);
		int batches = 0;
		for (auto _ : state)
		{
			const GSDeviceMTL::Map map = dev->Allocate(dev->VertexUploadRing(), VERTEX_BATCH);
			for (size_t v = 0; v < VERTEX_BATCH; v += 32)
				std::memcpy(static_cast<u8*>(map.cpu_buffer) + v, vertices.data() + v, 32);
			benchmark::DoNotOptimize(map.cpu_buffer);
			if (++batches == BATCHES_PER_DRAW)
			{
				state.PauseTiming();
				EndDraw(dev);
				batches = 0;
				state.ResumeTiming();
			}
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VERTEX_BATCH));
		state.counters["ring_bytes"] = static_cast<double>(dev->GetVertexUploadRing().size);
	}
	BENCHMARK(BM_RingVertexWrites)->MinWarmUpTime(0.5);

	// The same 32-byte writes into plain memory of one draw's size (cache-resident), or of the size the
	// ring settles at with two draws in flight (argument, MiB).
	void BM_MemcpyVertexBatch(benchmark::State& state)
	{
		std::vector<u8> vertices(VERTEX_BATCH, 0x5A);
		const size_t span = state.range(0) ? static_cast<size_t>(state.range(0)) << 20 : VERTEX_BATCH * BATCHES_PER_DRAW;
		std::vector<u8> dest(span);
		size_t at = 0;
		for (auto _ : state)
		{
			for (size_t v = 0; v < VERTEX_BATCH; v += 32)
				std::memcpy(dest.data() + at + v, vertices.data() + v, 32);
			benchmark::DoNotOptimize(dest.data());
			at = (at + VERTEX_BATCH) % dest.size();
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VERTEX_BATCH));
	}
	BENCHMARK(BM_MemcpyVertexBatch)->Arg(0)->Arg(16)->MinWarmUpTime(0.5);

	constexpr int TEX_SIDE = 1024; // 4 MiB of RGBA8

	void BM_TextureUpdate4MiB(benchmark::State& state)
	{
		GSDeviceMTL* dev = SharedDevice();
		if (!dev)
		{
			state.SkipWithError("no Metal device");
			return;
		}
		GSTexture* tex = dev->CreateTexture(TEX_SIDE, TEX_SIDE, 1, GSTexture::Format::RGBA8);
		std::vector<u8> texels(static_cast<size_t>(TEX_SIDE) * TEX_SIDE * 4, 0x33);
		for (auto _ : state)
		{
			tex->Update(GSVector4i(0, 0, TEX_SIDE, TEX_SIDE), texels.data(), TEX_SIDE * 4);
			state.PauseTiming();
			EndDraw(dev);
			state.ResumeTiming();
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * texels.size()));
		delete tex;
	}
	BENCHMARK(BM_TextureUpdate4MiB)->Unit(benchmark::kMicrosecond);

	void BM_Memcpy4MiB(benchmark::State& state)
	{
		std::vector<u8> texels(static_cast<size_t>(TEX_SIDE) * TEX_SIDE * 4, 0x33);
		std::vector<u8> dest(texels.size());
		for (auto _ : state)
		{
			std::memcpy(dest.data(), texels.data(), texels.size());
			benchmark::DoNotOptimize(dest.data());
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * texels.size()));
	}
	BENCHMARK(BM_Memcpy4MiB)->Unit(benchmark::kMicrosecond);

	// A pass and two pipelines made once: the draws of the benchmarks below find them cached.
	struct PipelineScene
	{
		GSDeviceMTL* dev = nullptr;
		GSTexture* rt = nullptr;
		GSHWDrawConfig::PSSelector ps[2];
		GSHWDrawConfig::VSSelector vs;
		GSHWDrawConfig::BlendState blend;
		GSHWDrawConfig::ColorMaskSelector mask;
	};
	PipelineScene* Scene()
	{
		static PipelineScene* scene = []() -> PipelineScene*
		{
			EmuFolders::Resources = GS_METAL_PRODUCT_RESOURCES;
			EmuFolders::UserResources = GS_METAL_PRODUCT_RESOURCES;
			objc_autoreleasePoolPush(); // kept for the process
			auto* s = new PipelineScene;
			s->dev = static_cast<GSDeviceMTL*>(MakeGSDeviceMTL().release());
			if (!s->dev->Create(GSVSyncMode::FIFO, false))
				return nullptr;
			s->rt = s->dev->CreateRenderTarget(64, 64, GSTexture::Format::RGBA8);
			s->ps[0].tfx = 1;
			s->ps[1].tfx = 2;
			s->mask.key = 0xF;
			s->dev->BeginRenderPass("bench", s->rt, MTLLoadActionLoad, nullptr, MTLLoadActionDontCare);
			for (const auto& ps : s->ps)
				s->dev->MRESetHWPipelineState(s->vs, ps, s->blend, s->mask);
			return s;
		}();
		return scene;
	}

	// The key in force: the comparison of three words.
	void BM_PipelineKeyInForce(benchmark::State& state)
	{
		PipelineScene* s = Scene();
		if (!s)
		{
			state.SkipWithError("no Metal device");
			return;
		}
		for (auto _ : state)
			s->dev->MRESetHWPipelineState(s->vs, s->ps[1], s->blend, s->mask);
	}
	BENCHMARK(BM_PipelineKeyInForce);

	// A cached key that is not in force: alternating two, each a lookup and a set on the encoder.
	void BM_PipelineKeyCached(benchmark::State& state)
	{
		PipelineScene* s = Scene();
		if (!s)
		{
			state.SkipWithError("no Metal device");
			return;
		}
		u32 i = 0;
		for (auto _ : state)
			s->dev->MRESetHWPipelineState(s->vs, s->ps[++i & 1], s->blend, s->mask);
	}
	BENCHMARK(BM_PipelineKeyCached);

	// Time from handing a draw with a pixel-selector key the device has not seen to its first pixel
	// read back: the specialisation of ps_main and the pipeline build, then the draw. Each iteration
	// takes a fresh device, so its own caches are empty; only the driver's may hold the key. Run the
	// program twice with the same driver cache folder to see it cold and warm.
	void BM_FirstPixelOfANewKey(benchmark::State& state)
	{
		EmuFolders::Resources = GS_METAL_PRODUCT_RESOURCES;
		EmuFolders::UserResources = GS_METAL_PRODUCT_RESOURCES;
		MTLDevice* probe = MTLCreateSystemDefaultDevice();
		if (!probe)
		{
			state.SkipWithError("no Vulkan device with what the Metal stand-in needs");
			return;
		}
		probe->release();
		GSVertex v[3];
		std::memset(v, 0, sizeof(v));
		v[1].XYZ.X = 64 * 16;
		v[2].XYZ.Y = 64 * 16;
		for (GSVertex& x : v)
			x.RGBAQ.R = x.RGBAQ.A = 128;
		const u16 idx[3] = {0, 1, 2};
		for (auto _ : state)
		{
			state.PauseTiming();
			void* pool = objc_autoreleasePoolPush();
			std::unique_ptr<GSDevice> dev = MakeGSDeviceMTL();
			if (!dev->Create(GSVSyncMode::FIFO, false))
			{
				state.SkipWithError("Create failed");
				break;
			}
			GSTexture* rt = dev->CreateRenderTarget(16, 16, GSTexture::Format::RGBA8);
			GSHWDrawConfig cfg;
			cfg.render_target = rt;
			cfg.vertices = v;
			cfg.indices = idx;
			cfg.vertex_count = 3;
			cfg.index_count = 3;
			cfg.indices_per_primitive = 3;
			cfg.topology = GSHWDrawConfig::Topology::Triangle;
			cfg.colormask.key = 0xF;
			cfg.depth.ztst = 1;
			cfg.scissor = cfg.drawarea = GSVector4i(0, 0, 16, 16);
			cfg.cb_vs.vertex_scale = GSVector2(2.0f / 256.0f, 2.0f / 256.0f);
			cfg.cb_vs.vertex_offset = GSVector2(1.0f, 1.0f);
			// A key of its own: fog, a texture function and an alpha test.
			cfg.ps.tfx = 4;
			cfg.ps.fog = 1;
			cfg.ps.atst = 2;
			cfg.ps.scanmsk = 2;
			std::unique_ptr<GSDownloadTexture> dl = dev->CreateDownloadTexture(16, 16, GSTexture::Format::RGBA8);
			state.ResumeTiming();
			dev->RenderHW(cfg);
			dl->CopyFromTexture(GSVector4i(0, 1, 1, 2), rt, GSVector4i(0, 1, 1, 2), 0, true);
			dl->Flush();
			state.PauseTiming();
			dl.reset();
			delete rt;
			dev->Destroy();
			dev.reset();
			objc_autoreleasePoolPop(pool);
			state.ResumeTiming();
		}
	}
	BENCHMARK(BM_FirstPixelOfANewKey)->Iterations(1)->Unit(benchmark::kMillisecond);

	// The reference: one indirect call that the compiler cannot see through.
	struct Callee
	{
		virtual ~Callee() = default;
		virtual void Call(u32 v) = 0;
	};
	struct Counter final : Callee
	{
		u32 sum = 0;
		void Call(u32 v) override { sum += v; }
	};
	void BM_IndirectCall(benchmark::State& state)
	{
		Counter counter;
		Callee* volatile callee = &counter;
		u32 i = 0;
		for (auto _ : state)
			callee->Call(++i);
		benchmark::DoNotOptimize(counter.sum);
	}
	BENCHMARK(BM_IndirectCall);

	// A lifetime record site with the recorder off, beside an empty call the compiler cannot inline
	// (the reference), and a record with the recorder on (no layer to ask for its size).
	[[gnu::noinline]] void EmptyCall(u64 v)
	{
		asm volatile("" : : "r"(v) : "memory");
	}
	void BM_EmptyNoinlineCall(benchmark::State& state)
	{
		u64 i = 0;
		for (auto _ : state)
			EmptyCall(++i);
	}
	BENCHMARK(BM_EmptyNoinlineCall);
	void BM_LifetimeSiteOff(benchmark::State& state)
	{
		using namespace jxo::metal_lifetime;
		s_jxo_metal_lifetime.enabled.store(0);
		u64 i = 0;
		for (auto _ : state)
		{
			JxoMetalLifetimeRecord(Event::Commit, nullptr, nullptr, nullptr, nullptr, ++i);
			benchmark::ClobberMemory();
		}
	}
	BENCHMARK(BM_LifetimeSiteOff);
	void BM_LifetimeRecordOn(benchmark::State& state)
	{
		using namespace jxo::metal_lifetime;
		s_jxo_metal_lifetime.enabled.store(1);
		const u64 before = s_jxo_metal_lifetime.next.load();
		u64 i = 0;
		for (auto _ : state)
		{
			JxoMetalLifetimeRecord(Event::Commit, nullptr, nullptr, nullptr, nullptr, ++i);
			benchmark::ClobberMemory();
		}
		s_jxo_metal_lifetime.enabled.store(0);
		state.counters["records"] = static_cast<double>(s_jxo_metal_lifetime.next.load() - before);
	}
	BENCHMARK(BM_LifetimeRecordOn);
	// 300 paced presents on a host layer with FIFO: each shown frame's presented time less its planned
	// slot on the 1001/60000 s grid (never negative: never early). Headless, or with the layer in an SDL
	// window on the X display named by DISPLAY.
	void PacedPresents(benchmark::State& state, bool window)
	{
		EmuFolders::Resources = GS_METAL_PRODUCT_RESOURCES;
		EmuFolders::UserResources = GS_METAL_PRODUCT_RESOURCES;
		MTLDevice* probe = MTLCreateSystemDefaultDevice();
		if (!probe)
		{
			state.SkipWithError("no Vulkan device with what the Metal stand-in needs");
			return;
		}
		probe->release();
		SDL_Window* sdl = nullptr;
		if (window)
		{
			const char* display = std::getenv("DISPLAY");
			if (!display || !*display)
			{
				state.SkipWithError("no X display");
				return;
			}
			if (SDL_Init(SDL_INIT_VIDEO) != 0)
			{
				state.SkipWithError(SDL_GetError());
				return;
			}
			sdl = SDL_CreateWindow("paced presents", 0, 0, 640, 448, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
			if (!sdl)
			{
				state.SkipWithError(SDL_GetError());
				SDL_Quit();
				return;
			}
		}
		using jxo::platform::objc::send;
		void* pool = objc_autoreleasePoolPush();
		id view = send<id>(send<id>(objc_getClass("NSView"), "alloc"), "init");
		if (sdl)
			send<void>(view, "setHostWindow:", static_cast<void*>(sdl));
		id layer = send<id>(objc_getClass("CAMetalLayer"), "layer");
		objc_retain(layer);
		WindowInfo wi;
		wi.type = WindowInfo::Type::MacOS;
		wi.window_handle = view;
		wi.surface_handle = layer;
		wi.surface_width = 640;
		wi.surface_height = 448;
		s_window = wi;
		std::unique_ptr<GSDevice> dev = MakeGSDeviceMTL();
		const bool created = dev->Create(GSVSyncMode::FIFO, false);
		if (created)
		{
			g_gs_device.reset(dev.get());
			const u64 late_before = JxoPresentPacer::Get().late;
			const u64 reanchors_before = JxoPresentPacer::Get().reanchors;
			const u64 presents_before = JxoPresentPacer::Get().presents;
			// The presented times come through the pacer's trace, whose handlers run for a layer in a
			// window too (a window's layer keeps no image to read back). Arrays the trace switch did not
			// make are made here, kept for the process as the pacer's own are.
			JxoPresentPacer& pacer = JxoPresentPacer::Get();
			pacer.Configure();
			if (!pacer.trace_call)
			{
				pacer.trace_call = new double[JxoPresentPacer::TRACE_CAPACITY]();
				pacer.trace_target = new double[JxoPresentPacer::TRACE_CAPACITY]();
				pacer.trace_presented = new std::atomic<double>[JxoPresentPacer::TRACE_CAPACITY]();
			}
			std::vector<double> late;
			for (auto _ : state)
			{
				late.clear();
				for (int frame = 0; frame < 300; frame++)
				{
					if (sdl)
						SDL_PumpEvents();
					if (dev->BeginPresent(false) != GSDevice::PresentResult::OK)
						continue;
					const u64 i = pacer.presents;
					dev->EndPresent();
					if (pacer.presents != i + 1 || i >= JxoPresentPacer::TRACE_CAPACITY)
						continue;
					const double target = pacer.trace_target[i];
					const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
					double shown = 0;
					while ((shown = pacer.trace_presented[i].load(std::memory_order_relaxed)) <= 0 &&
						std::chrono::steady_clock::now() < deadline)
						std::this_thread::yield();
					if (shown > 0)
						late.push_back(shown - target);
				}
			}
			double sum = 0, sq = 0, most = -1e9, least = 1e9;
			for (double d : late)
			{
				sum += d;
				most = std::max(most, d);
				least = std::min(least, d);
			}
			const double mean = late.empty() ? 0 : sum / static_cast<double>(late.size());
			for (double d : late)
				sq += (d - mean) * (d - mean);
			state.counters["presents"] = static_cast<double>(JxoPresentPacer::Get().presents - presents_before);
			state.counters["shown"] = static_cast<double>(late.size());
			state.counters["mean_us"] = mean * 1e6;
			state.counters["sd_us"] = late.empty() ? 0 : std::sqrt(sq / static_cast<double>(late.size())) * 1e6;
			state.counters["max_us"] = late.empty() ? 0 : most * 1e6;
			state.counters["min_us"] = late.empty() ? 0 : least * 1e6;
			state.counters["late"] = static_cast<double>(JxoPresentPacer::Get().late - late_before);
			state.counters["reanchors"] = static_cast<double>(JxoPresentPacer::Get().reanchors - reanchors_before);
			(void)g_gs_device.release();
			dev->Destroy();
		}
		else
		{
			state.SkipWithError("Create failed");
		}
		dev.reset();
		s_window.reset();
		objc_release(layer);
		objc_release(view);
		objc_autoreleasePoolPop(pool);
		if (sdl)
		{
			SDL_DestroyWindow(sdl);
			SDL_Quit();
		}
	}
	void BM_PacedPresents(benchmark::State& state)
	{
		PacedPresents(state, false);
	}
	BENCHMARK(BM_PacedPresents)->Iterations(1)->Unit(benchmark::kMillisecond);
	void BM_PacedPresentsXWindow(benchmark::State& state)
	{
		PacedPresents(state, true);
	}
	BENCHMARK(BM_PacedPresentsXWindow)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
