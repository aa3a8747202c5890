// The TFX pipeline of a draw: the per-draw lookup of a cached pipeline by its 32-byte selector, and
// the first creation of one (text, compilation of both stages and the pipeline) on the machine's driver.
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "wexlo/config/EmuFolders.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
	GSDeviceVK* OpenDevice(benchmark::State& state)
	{
		GSConfig = WexloConfig::GSOptions();
		EmuFolders::Resources = VK_PRODUCT_RESOURCES;
		g_gs_device.reset(new GSDeviceVK());
		GSDeviceVK* device = static_cast<GSDeviceVK*>(g_gs_device.get());
		if (!device->Create(GSVSyncMode::Disabled, false))
		{
			g_gs_device.reset();
			state.SkipWithError("no Vulkan device");
			return nullptr;
		}
		return device;
	}

	void CloseDevice()
	{
		g_gs_device->Destroy();
		g_gs_device.reset();
	}

	// A textured, blended triangle draw into a colour and depth target, varied by `n`.
	GSDeviceVK::PipelineSelector Selector(GSDeviceVK& device, GSTexture* rt, GSTexture* ds, u32 n)
	{
		GSHWDrawConfig config;
		config.render_target = rt;
		config.depth_stencil = ds;
		config.topology = GSHWDrawConfig::Topology::Triangle;
		config.vs.tme = 1;
		config.vs.iip = 1;
		config.ps.tfx = n % 5;
		config.ps.atst = (n / 5) % 8;
		config.ps.fog = (n / 40) % 2;
		config.ps.iip = 1;
		config.colormask.key = 0xF;
		config.depth.ztst = 2;
		config.depth.zwe = 1;
		config.blend.enable = 1;
		config.blend.src_factor = 6;
		config.blend.dst_factor = 7;
		config.blend.src_factor_alpha = 14;
		config.blend.dst_factor_alpha = 15;
		config.blend.constant = static_cast<u8>(n);
		GSDeviceVK::PipelineSelector p;
		device.UpdateHWPipelineSelector(config, p);
		return p;
	}

	void BM_TFXPipelineLookup(benchmark::State& state)
	{
		GSDeviceVK* device = OpenDevice(state);
		if (!device)
			return;
		{
			std::unique_ptr<GSTextureVK> rt = GSTextureVK::Create(UsageRenderTarget, GSTexture::Format::RGBA8, 64, 64, 1);
			std::unique_ptr<GSTextureVK> ds = GSTextureVK::Create(UsageDepthStencil, GSTexture::Format::D32FS8, 64, 64, 1);
			// A cache of 16 pipelines, as a frame of a few materials has.
			std::vector<GSDeviceVK::PipelineSelector> keys;
			for (u32 n = 0; n < 16; n++)
			{
				keys.push_back(Selector(*device, rt.get(), ds.get(), n));
				device->GetTFXPipeline(keys.back());
			}
			u32 i = 0;
			for (auto _ : state)
			{
				benchmark::DoNotOptimize(device->GetTFXPipeline(keys[i]));
				i = (i + 1) & 15;
			}
		}
		CloseDevice();
	}
	BENCHMARK(BM_TFXPipelineLookup)->Unit(benchmark::kNanosecond);

	void BM_TFXPipelineFirstCreation(benchmark::State& state)
	{
		GSDeviceVK* device = OpenDevice(state);
		if (!device)
			return;
		{
			std::unique_ptr<GSTextureVK> rt = GSTextureVK::Create(UsageRenderTarget, GSTexture::Format::RGBA8, 64, 64, 1);
			std::unique_ptr<GSTextureVK> ds = GSTextureVK::Create(UsageDepthStencil, GSTexture::Format::D32FS8, 64, 64, 1);
			// Each iteration a selector never seen: both shaders and the pipeline are made anew.
			u32 n = 0;
			for (auto _ : state)
			{
				const GSDeviceVK::PipelineSelector p = Selector(*device, rt.get(), ds.get(), n++);
				if (device->GetTFXPipeline(p) == VK_NULL_HANDLE)
				{
					state.SkipWithError("pipeline creation failed");
					break;
				}
			}
		}
		CloseDevice();
	}
	// 80 distinct selectors at most.
	BENCHMARK(BM_TFXPipelineFirstCreation)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
} // namespace
