// The stream buffer's cost per use: reserve, write 64 bytes, commit, on the Vulkan device's ring (a
// submission whenever the ring asks for one), against a plain copy of the same 64 bytes.
#include "common/StringUtil.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/Host.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstring>
#include <vector>

// The render window of every device the benchmarks make: without a surface unless one sets it.
WindowInfo& BenchRenderWindow()
{
	static WindowInfo s_window;
	return s_window;
}

std::optional<WindowInfo> Host::AcquireRenderWindow(bool)
{
	return BenchRenderWindow();
}
void Host::ReportErrorAsync(std::string_view, std::string_view) {}
void Host::ReportFormattedErrorAsync(std::string_view, const char*, ...) {}

namespace
{
	alignas(64) u8 s_source[64];

	void BM_StreamBufferReserveWriteCommit64(benchmark::State& state)
	{
		// The device reads its shader sources where the build lays them out beside the bridge.
		EmuFolders::Resources = VK_PRODUCT_RESOURCES;
		g_gs_device.reset(new GSDeviceVK());
		GSDeviceVK& device = *static_cast<GSDeviceVK*>(g_gs_device.get());
		if (!device.Create(GSVSyncMode::Disabled, false))
		{
			g_gs_device.reset();
			state.SkipWithError("no Vulkan device");
			return;
		}
		{
			VKStreamBuffer buffer;
			buffer.Create(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 4 * 1024 * 1024);
			std::memset(s_source, 0x5A, sizeof(s_source));
			for (auto _ : state)
			{
				if (!buffer.ReserveMemory(64, 16))
				{
					device.ExecuteCommandBuffer(GSDeviceVK::WaitType::None);
					buffer.ReserveMemory(64, 16);
				}
				std::memcpy(buffer.GetCurrentHostPointer(), s_source, 64);
				buffer.CommitMemory(64);
				benchmark::ClobberMemory();
			}
			buffer.Destroy(false);
		}
		device.Destroy();
		g_gs_device.reset();
	}
	BENCHMARK(BM_StreamBufferReserveWriteCommit64);

	void BM_PlainCopy64(benchmark::State& state)
	{
		std::vector<u8> ring(4 * 1024 * 1024);
		size_t offset = 0;
		for (auto _ : state)
		{
			if (offset + 64 > ring.size())
				offset = 0;
			std::memcpy(ring.data() + offset, s_source, 64);
			offset += 64;
			benchmark::ClobberMemory();
		}
	}
	BENCHMARK(BM_PlainCopy64);
} // namespace
