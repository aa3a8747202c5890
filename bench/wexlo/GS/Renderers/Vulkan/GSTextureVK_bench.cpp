// A 1024 x 1024 RGBA8 texture up and down through the Vulkan device, each with the GPU's part
// completed inside the iteration, against a plain copy of the same 4 MiB.
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "wexlo/config/EmuFolders.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
	constexpr int SIZE = 1024;
	// The cast comes first so that the product is computed in size_t rather than int; the result
	// is 4,194,304 bytes.
	constexpr size_t BYTES = static_cast<size_t>(SIZE) * SIZE * 4;

	// The returned pointer is borrowed, as g_gs_device keeps ownership. On null the global is
	// already reset and the benchmark marked as skipped, so the caller must return without calling
	// CloseDevice.
	GSDeviceVK* OpenDevice(benchmark::State& state)
	{
		GSConfig = WexloConfig::GSOptions();
		// The device reads its shader sources where the build lays them out beside the bridge.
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

	// Call this only after the textures made from the device are gone; the benchmarks hold them in
	// an inner scope for that reason.
	void CloseDevice()
	{
		g_gs_device->Destroy();
		g_gs_device.reset();
	}

	void BM_TextureUpload1024RGBA8(benchmark::State& state)
	{
		GSDeviceVK* device = OpenDevice(state);
		if (!device)
			return;
		{
			std::vector<u8> data(BYTES, 0x5A);
			std::unique_ptr<GSTextureVK> tex = GSTextureVK::Create(UsageTexture, GSTexture::Format::RGBA8, SIZE, SIZE, 1);
			for (auto _ : state)
			{
				tex->Update(GSVector4i(0, 0, SIZE, SIZE), data.data(), SIZE * 4);
				// Without this the loop would time only the copy into upload memory and the
				// recording of commands.
				device->ExecuteCommandBuffer(true);
			}
			state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BYTES));
		}
		CloseDevice();
	}
	BENCHMARK(BM_TextureUpload1024RGBA8)->Unit(benchmark::kMillisecond)->UseRealTime();

	void BM_TextureDownload1024RGBA8(benchmark::State& state)
	{
		GSDeviceVK* device = OpenDevice(state);
		if (!device)
			return;
		{
			std::vector<u8> data(BYTES, 0x5A);
			std::vector<u8> out(BYTES);
			std::unique_ptr<GSTextureVK> tex = GSTextureVK::Create(UsageTexture, GSTexture::Format::RGBA8, SIZE, SIZE, 1);
			// The contents go up once, before the clock starts, so that the loop measures the way
			// back alone.
			tex->Update(GSVector4i(0, 0, SIZE, SIZE), data.data(), SIZE * 4);
			std::unique_ptr<GSDownloadTexture> dl = device->CreateDownloadTexture(SIZE, SIZE, GSTexture::Format::RGBA8);
			const GSVector4i rect(0, 0, SIZE, SIZE);
			for (auto _ : state)
			{
				// The order is fixed: the copy is recorded, Flush completes it, and only after Map
				// may the pointer be read.
				dl->CopyFromTexture(rect, tex.get(), rect, 0, true);
				dl->Flush();
				dl->Map(rect);
				// Copying goes row by row because the mapped pitch may be larger than the 4096
				// bytes of a packed row.
				for (int y = 0; y < SIZE; y++)
					std::memcpy(&out[static_cast<size_t>(y) * SIZE * 4], dl->GetMapPointer() + y * dl->GetMapPitch(), SIZE * 4);
				benchmark::DoNotOptimize(out.data());
			}
			state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BYTES));
		}
		CloseDevice();
	}
	BENCHMARK(BM_TextureDownload1024RGBA8)->Unit(benchmark::kMillisecond)->UseRealTime();

	void BM_PlainCopy1024RGBA8(benchmark::State& state)
	{
		// Both vectors are filled on construction, so their pages have been touched before timing
		// starts.
		std::vector<u8> a(BYTES, 0x5A), b(BYTES);
		for (auto _ : state)
		{
			std::memcpy(b.data(), a.data(), BYTES);
			benchmark::DoNotOptimize(b.data());
			benchmark::ClobberMemory();
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BYTES));
	}
	BENCHMARK(BM_PlainCopy1024RGBA8)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
