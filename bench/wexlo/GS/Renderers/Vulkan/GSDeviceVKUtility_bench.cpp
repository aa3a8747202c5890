// The CPU cost of one recorded utility draw: state applied, quad uploaded and the draw recorded, over
// 10,000 stretch rectangles into one target (the command buffer is submitted after each 1,000).
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "wexlo/config/EmuFolders.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
	void BM_UtilityStretchRectRecorded(benchmark::State& state)
	{
		GSConfig = WexloConfig::GSOptions();
		EmuFolders::Resources = VK_PRODUCT_RESOURCES;
		g_gs_device.reset(new GSDeviceVK());
		GSDeviceVK* device = static_cast<GSDeviceVK*>(g_gs_device.get());
		if (!device->Create(GSVSyncMode::Disabled, false))
		{
			g_gs_device.reset();
			state.SkipWithError("no Vulkan device");
			return;
		}
		{
			// The inner scope releases both textures before the device is destroyed below.
			std::unique_ptr<GSTextureVK> src = GSTextureVK::Create(UsageRenderTarget, GSTexture::Format::RGBA8, 64, 64, 1);
			std::unique_ptr<GSTextureVK> dst = GSTextureVK::Create(UsageRenderTarget, GSTexture::Format::RGBA8, 256, 256, 1);
			const ShaderConvertSelector copy(ShaderConvert::COPY, 0xF);
			u32 n = 0;
			for (auto _ : state)
			{
				// The target is walked as a 16 x 16 grid of 16-pixel cells: n = 17 lands at (16,
				// 16), and n = 256 starts again at (0, 0).
				const float x = static_cast<float>(n % 16) * 16.0f, y = static_cast<float>((n / 16) % 16) * 16.0f;
				device->StretchRect(src.get(), GSVector4(0.0f, 0.0f, 1.0f, 1.0f), dst.get(),
					GSVector4(x, y, x + 16.0f, y + 16.0f), copy, Filter::Nearest);
				// Submission happens with the clock paused, so the figure holds the recording cost
				// alone. With 10,000 iterations this occurs ten times.
				if (++n % 1000 == 0)
				{
					state.PauseTiming();
					device->ExecuteCommandBuffer(true);
					state.ResumeTiming();
				}
			}
			// Submits whatever was recorded since the last multiple of 1000, while the textures it
			// uses still exist.
			device->ExecuteCommandBuffer(true);
		}
		g_gs_device->Destroy();
		g_gs_device.reset();
	}
	BENCHMARK(BM_UtilityStretchRectRecorded)->Unit(benchmark::kMicrosecond)->Iterations(10000);
} // namespace
