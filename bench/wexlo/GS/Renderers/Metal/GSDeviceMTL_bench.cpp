// Start-up cost of the Metal device on this machine: Create with the product's shader library (every
// fixed pipeline, sampler and depth-stencil state), and Destroy.

#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

#include "platform/objc/dispatch.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/Common/GSShaderCompileIndicator.h"
#include "wexlo/Host.h"

#include <benchmark/benchmark.h>

std::optional<WindowInfo> Host::AcquireRenderWindow(bool)
{
	WindowInfo wi;
	wi.surface_width = 640;
	wi.surface_height = 480;
	return wi;
}
void Host::ReportErrorAsync(std::string_view, std::string_view) {}
void Host::ReleaseRenderWindow() {}
void Host::OnCaptureStarted(const std::string&) {}
void Host::OnCaptureStopped() {}
void Host::BeginPresentFrame() {}
void Host::OnPerformanceMetricsUpdated() {}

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
} // namespace
