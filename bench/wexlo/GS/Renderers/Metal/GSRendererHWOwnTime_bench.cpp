// The hardware renderer's own CPU time per draw on the Metal device against the CPU test device, in
// the same run: the same two kinds of batch (a blended untextured 8x8 sprite, and an 8x8 sprite
// textured from a 64x64 texture the cache keeps). Both devices are wrapped so that the time spent
// inside their own calls on the thread that drives the GS (draw recording, copies, texture creation,
// presentation) is clocked apart; the renderer's own time is the rest of that thread's time. Then
// whole fields of the recorded mixed stream on both devices at scale 1 and 2, with the same split,
// and fields per second up to the read-back that waits for the GPU to finish the last one.
//
// Everything a first draw of a kind costs once (pipeline compilation, targets, the texture's upload)
// is done before the timed loop: the figures are of a warm renderer and device.
#include "bench/wexlo/GS/Renderers/HW/HWDrawScene.h"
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
#include <memory>
#include <random>
#include <vector>

using namespace swscene;
using namespace hwdrawscene;
using gstest::Gif;

namespace
{
	using Clock = std::chrono::steady_clock;

	// Wall time inside the device's outermost calls on the GS thread while `on`; calls the device
	// makes into itself are part of the outer one.
	struct DeviceClock
	{
		Clock::duration inside{};
		u64 calls = 0;
		int depth = 0;
		bool on = false;

		void Reset()
		{
			inside = {};
			calls = 0;
		}
	};
	DeviceClock s_device_clock;

	class Span
	{
	public:
		explicit Span(DeviceClock& c)
			: m_clock(c)
			, m_outer(c.depth++ == 0 && c.on)
		{
			if (m_outer)
				m_t0 = Clock::now();
		}
		~Span()
		{
			if (m_outer)
			{
				m_clock.inside += Clock::now() - m_t0;
				m_clock.calls++;
			}
			m_clock.depth--;
		}
		Span(const Span&) = delete;
		Span& operator=(const Span&) = delete;

	private:
		DeviceClock& m_clock;
		bool m_outer;
		Clock::time_point m_t0{};
	};

	// What clocking one call costs: `outside` is the whole cost a call adds to the thread's time,
	// `inside` the part of it that lands between the two clock readings.
	struct SpanCost
	{
		double outside_ns;
		double inside_ns;
	};
	SpanCost MeasureSpanCost()
	{
		DeviceClock c;
		c.on = true;
		constexpr int N = 200000;
		const Clock::time_point t0 = Clock::now();
		for (int i = 0; i < N; i++)
		{
			Span s(c);
			benchmark::ClobberMemory();
		}
		const double total = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
		return {total / N, std::chrono::duration<double, std::nano>(c.inside).count() / N};
	}

	// A device whose own calls are clocked; the pool, the clears and the other bookkeeping of the
	// base class, which both devices share, stay on the renderer's side.
	template <class Base>
	class Clocked final : public Base
	{
	public:
		using Base::Base;

		GSTexture* CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format) override
		{
			Span s(s_device_clock);
			return Base::CreateSurface(usage, width, height, levels, format);
		}
		void DoMerge(GSTexture* sTex[3], GSVector4* sRect, GSTexture* dTex, GSVector4* dRect, const GSRegPMODE& PMODE,
			const GSRegEXTBUF& EXTBUF, u32 c, Filter filter) override
		{
			Span s(s_device_clock);
			Base::DoMerge(sTex, sRect, dTex, dRect, PMODE, EXTBUF, c, filter);
		}
		void DoInterlace(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, ShaderInterlace shader,
			Filter filter, const InterlaceConstantBuffer& cb) override
		{
			Span s(s_device_clock);
			Base::DoInterlace(sTex, sRect, dTex, dRect, shader, filter, cb);
		}
		void DoFXAA(GSTexture* sTex, GSTexture* dTex) override
		{
			Span s(s_device_clock);
			Base::DoFXAA(sTex, dTex);
		}
		void DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const float params[4]) override
		{
			Span s(s_device_clock);
			Base::DoShadeBoost(sTex, dTex, params);
		}
		bool DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const std::array<u32, 12>& constants) override
		{
			Span s(s_device_clock);
			return Base::DoCAS(sTex, dTex, sharpen_only, constants);
		}
		void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
			ShaderConvertSelector selector, Filter filter) override
		{
			Span s(s_device_clock);
			Base::DoStretchRect(sTex, sRect, dTex, dRect, selector, filter);
		}
		void DoStretchRect(
			GSTexture* sTex, const GSVector4& sRect, const GSVector4& dRect, PresentShader shader, Filter filter) override
		{
			Span s(s_device_clock);
			Base::DoStretchRect(sTex, sRect, dRect, shader, filter);
		}
		void BeginDSAsRT(GSTexture* ds, const GSVector4i& rect) override
		{
			Span s(s_device_clock);
			Base::BeginDSAsRT(ds, rect);
		}
		GSDevice::PresentResult BeginPresent(bool frame_skip) override
		{
			Span s(s_device_clock);
			return Base::BeginPresent(frame_skip);
		}
		void EndPresent() override
		{
			Span s(s_device_clock);
			Base::EndPresent();
		}
		std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format) override
		{
			Span s(s_device_clock);
			return Base::CreateDownloadTexture(width, height, format);
		}
		void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY) override
		{
			Span s(s_device_clock);
			Base::CopyRect(sTex, dTex, r, destX, destY);
		}
		void PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, PresentShader shader,
			float shaderTime, Filter filter) override
		{
			Span s(s_device_clock);
			Base::PresentRect(sTex, sRect, dTex, dRect, shader, shaderTime, filter);
		}
		void DrawMultiStretchRects(
			const GSDevice::MultiStretchRect* rects, u32 num_rects, GSTexture* dTex, ShaderConvertSelector shader) override
		{
			Span s(s_device_clock);
			Base::DrawMultiStretchRects(rects, num_rects, dTex, shader);
		}
		void UpdateCLUTTexture(
			GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, GSTexture* dTex, u32 dOffset, u32 dSize) override
		{
			Span s(s_device_clock);
			Base::UpdateCLUTTexture(sTex, sScale, offsetX, offsetY, dTex, dOffset, dSize);
		}
		void ConvertToIndexedTexture(GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, u32 SBW, u32 SPSM, GSTexture* dTex,
			u32 DBW, u32 DPSM) override
		{
			Span s(s_device_clock);
			Base::ConvertToIndexedTexture(sTex, sScale, offsetX, offsetY, SBW, SPSM, dTex, DBW, DPSM);
		}
		void FilteredDownsampleTexture(
			GSTexture* sTex, GSTexture* dTex, u32 downsample_factor, const GSVector2i& clamp_min, const GSVector4& dRect) override
		{
			Span s(s_device_clock);
			Base::FilteredDownsampleTexture(sTex, dTex, downsample_factor, clamp_min, dRect);
		}
		void RenderHW(GSHWDrawConfig& config) override
		{
			Span s(s_device_clock);
			Base::RenderHW(config);
		}
		void ClearSamplerCache() override
		{
			Span s(s_device_clock);
			Base::ClearSamplerCache();
		}
	};

	std::unique_ptr<GSDevice> MakeCPUDevice(GSRendererType)
	{
		return std::make_unique<Clocked<GSDeviceCPU>>();
	}
	std::unique_ptr<GSDevice> MakeMetal(GSRendererType)
	{
		return std::unique_ptr<GSDevice>(new Clocked<GSDeviceMTL>());
	}
	std::unique_ptr<GSRenderer> MakeHW(GSRendererType)
	{
		return std::make_unique<GSRendererHW>();
	}

	// The resources the product's library is built with: the overlay's font and the shader library.
	void UseResources()
	{
		EmuFolders::Resources = GS_METAL_PRODUCT_RESOURCES;
		EmuFolders::UserResources = GS_METAL_PRODUCT_RESOURCES;
		UseOverlayFont();
	}

	// The hardware renderer opened through the GS front on the device the factory makes.
	class Run
	{
	public:
		Run(GSDeviceFactory device, float scale)
		{
			UseResources();
			s_device_clock = {};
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
			s_device_clock.on = false;
			if (opened)
				GSclose();
			GSSetFactories(nullptr, nullptr);
		}
		Run(const Run&) = delete;
		Run& operator=(const Run&) = delete;

		GSPrivRegSet regs;
		bool opened = false;
	};

	void Send(const std::vector<GSVector4i>& words)
	{
		GSgifTransfer(reinterpret_cast<const u8*>(words.data()), static_cast<u32>(words.size()));
	}

	// The wall time of the timed stretches, and the device's share of it net of what clocking costs.
	class Split
	{
	public:
		Split()
			: m_cost(MeasureSpanCost())
		{
		}
		void Start()
		{
			s_device_clock.Reset();
			s_device_clock.on = true;
			m_t0 = Clock::now();
		}
		void Stop()
		{
			m_total += Clock::now() - m_t0;
			s_device_clock.on = false;
			m_device += s_device_clock.inside;
			m_calls += s_device_clock.calls;
		}
		// Seconds in all, in the device's calls, and the rest; the number of device calls.
		double Device() const
		{
			return std::chrono::duration<double>(m_device).count() - static_cast<double>(m_calls) * m_cost.inside_ns * 1e-9;
		}
		double Total() const
		{
			return std::chrono::duration<double>(m_total).count() - static_cast<double>(m_calls) * m_cost.outside_ns * 1e-9;
		}
		double Own() const { return Total() - Device(); }
		u64 Calls() const { return m_calls; }

		// Counters per `units` (draws or fields), in `scale` (1e6: microseconds, 1e3: milliseconds).
		void Report(benchmark::State& state, double units, double scale, const char* suffix) const
		{
			state.counters[std::string("own_") + suffix] = Own() / units * scale;
			state.counters[std::string("device_") + suffix] = Device() / units * scale;
			state.counters[std::string("total_") + suffix] = Total() / units * scale;
			state.counters["device_calls"] = static_cast<double>(m_calls) / units;
		}

	private:
		SpanCost m_cost;
		Clock::time_point m_t0{};
		Clock::duration m_total{};
		Clock::duration m_device{};
		u64 m_calls = 0;
	};

	// Arguments: 0 the CPU test device (not recording draws), 1 the Metal device; 0 untextured, 1
	// textured. Counters per draw, in microseconds: `own_us` the renderer's, `device_us` inside the
	// device's calls, `total_us` both (wall time of the driving thread); the CPU column is that
	// thread's CPU time per iteration of two draws. A field end every 4096 batches, as a game's frame
	// has, runs outside the timing.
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
		const auto field = [metal]()
		{
			GSvsync(1, true);
			if (!metal)
			{
				GSDeviceCPU& dev = static_cast<GSDeviceCPU&>(*g_gs_device);
				dev.ClearCalls();
				dev.draws.clear();
			}
		};
		Send(Aligned(Setup().s));
		const std::vector<GSVector4i> words = Batches(state.range(1) != 0);
		for (int i = 0; i < 64; i++)
			Send(words);
		field();

		Split split;
		u64 n = 0;
		split.Start();
		for (auto _ : state)
		{
			Send(words);
			if ((++n & 2047) == 0)
			{
				state.PauseTiming();
				split.Stop();
				field();
				split.Start();
				state.ResumeTiming();
			}
		}
		split.Stop();
		field();
		const double draws = static_cast<double>(state.iterations()) * 2;
		split.Report(state, draws, 1e6, "us");
		state.SetItemsProcessed(static_cast<int64_t>(draws));
	}
	BENCHMARK(BM_RendererTimePerDraw)->ArgNames({"metal", "textured"})->ArgsProduct({{0, 1}, {0, 1}});

	// Fields of the recorded mixed stream (200 draws each, up to the whole frame) on the CPU test
	// device (not recording draws) or the Metal device (the first argument) at scale 1 or 2 (the
	// second), each ended by a field end; the wall time of the last one runs up to the end of the
	// read-back that waits for the GPU, so that on the Metal device fields/s is what the GPU keeps up
	// with. One field before the timing compiles what the stream needs. Counters per field, in
	// milliseconds: the GS thread's submission split as above, and `drain_ms`, the final wait for the
	// GPU spread over the fields.
	void BM_Fields(benchmark::State& state)
	{
		const bool metal = state.range(0) != 0;
		if (metal && !MTLCreateSystemDefaultDevice())
		{
			state.SkipWithError("no Vulkan device with what the Metal stand-in needs");
			return;
		}
		Run run(metal ? MakeMetal : MakeCPUDevice, static_cast<float>(state.range(1)));
		if (!run.opened)
		{
			state.SkipWithError("GSopen failed");
			return;
		}
		const auto forget = [metal]()
		{
			if (metal)
				return;
			GSDeviceCPU& dev = static_cast<GSDeviceCPU&>(*g_gs_device);
			dev.record_draws = false;
			dev.ClearCalls();
			dev.draws.clear();
		};
		forget();
		Gif g = SceneSetup();
		gsmixed::Draws(g, 200, 640, 448, 448, 1, gsmixed::kComparedKinds);
		const std::vector<GSVector4i> words = Aligned(g.s);
		std::vector<u8> mem(GSLocalMemory::m_vmsize);
		Send(words);
		GSvsync(1, true);
		if (!GSSnapshotLocalMemory(mem.data(), mem.size()))
		{
			state.SkipWithError("the snapshot failed");
			return;
		}

		Split split;
		Clock::duration drain{};
		u64 done = 0;
		const u64 total = static_cast<u64>(state.max_iterations);
		for (auto _ : state)
		{
			const Clock::time_point t0 = Clock::now();
			split.Start();
			Send(words);
			GSvsync(1, true);
			split.Stop();
			forget();
			if (++done == total)
			{
				const Clock::time_point w0 = Clock::now();
				if (!GSSnapshotLocalMemory(mem.data(), mem.size()))
					state.SkipWithError("the snapshot failed");
				drain += Clock::now() - w0;
			}
			state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
		}
		const double fields = static_cast<double>(state.iterations());
		split.Report(state, fields, 1e3, "ms");
		state.counters["drain_ms"] = std::chrono::duration<double, std::milli>(drain).count() / fields;
		state.counters["fields/s"] = benchmark::Counter(fields, benchmark::Counter::kIsRate);
	}
	BENCHMARK(BM_Fields)
		->ArgNames({"metal", "scale"})
		->ArgsProduct({{0, 1}, {1, 2}})
		->Iterations(60)
		->UseManualTime()
		->Unit(benchmark::kMillisecond);
} // namespace
