// A 1024 x 1024 PSMCT32 texture (4 MiB of GS memory): the content hash of the hash cache over the raw
// blocks, and the upload of the whole texture by a source all of whose blocks are stale, each against
// a plain 4 MiB memcpy in the same run. The upload goes to the CPU test device, whose textures live
// in host memory, so it includes one more copy of the texels than a GPU upload would.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "common/AlignedMalloc.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSRendererNull.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"
#include "wexlo/Host.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstring>
#include <random>
#include <vector>

// The renderer base reaches the host; nothing here presents, captures or reports.
std::optional<WindowInfo> Host::AcquireRenderWindow(bool)
{
	return WindowInfo{};
}
void Host::ReportErrorAsync(std::string_view, std::string_view) {}
void Host::ReportFormattedErrorAsync(std::string_view, const char*, ...) {}

namespace
{
	constexpr size_t BYTES = 4u << 20;

	// The device, the renderer that owns GS memory and the cache, for the length of one benchmark.
	struct World
	{
		World()
		{
			GSConfig = WexloConfig::GSOptions();
			GSConfig.texture_preloading = 0;
			g_gs_device = std::make_unique<GSDeviceCPU>();
			g_gs_renderer = std::make_unique<GSRendererNull>();
			g_texture_cache = std::make_unique<GSTextureCache>();
			std::mt19937 rng(7);
			u32* words = g_gs_renderer->GetLocalMemory().vm32();
			for (size_t i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
				words[i] = rng();
		}
		~World()
		{
			g_texture_cache.reset();
			g_gs_renderer.reset();
			g_gs_device.reset();
		}
	};

	GIFRegTEX0 WholeMemory()
	{
		GIFRegTEX0 t = {};
		t.TBW = 16;
		t.PSM = 0;
		t.TW = 10;
		t.TH = 10;
		return t;
	}

	void BM_Memcpy4MiB(benchmark::State& state)
	{
		std::vector<u8> src(BYTES, 1), dst(BYTES);
		for (auto _ : state)
		{
			std::memcpy(dst.data(), src.data(), BYTES);
			benchmark::DoNotOptimize(dst.data());
			benchmark::ClobberMemory();
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BYTES);
	}
	BENCHMARK(BM_Memcpy4MiB);

	void BM_HashFastPath4MiB(benchmark::State& state)
	{
		World world;
		GSTextureCache::HashCacheKey key;
		for (auto _ : state)
		{
			if (!GSTextureCache::HashCacheKey::Create(WholeMemory(), GIFRegTEXA{}, nullptr, nullptr, {}, key))
				state.SkipWithError("hashing failed");
			benchmark::DoNotOptimize(key.tex0_hash);
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BYTES);
	}
	BENCHMARK(BM_HashFastPath4MiB);

	void BM_SourceUpdateAllStale4MiB(benchmark::State& state)
	{
		World world;
		GSTextureCache::Source source(WholeMemory(), GIFRegTEXA{});
		source.m_texture = g_gs_device->CreateTexture(1024, 1024, 1, GSTexture::Format::RGBA8);
		source.SetPages();
		for (auto _ : state)
		{
			// What a write over the whole texture leaves: no block valid, no level complete.
			_aligned_free(source.m_valid_blocks);
			source.m_valid_blocks = nullptr;
			source.m_complete_levels = 0;
			source.Update(GSVector4i(0, 0, 1024, 1024));
			benchmark::ClobberMemory();
		}
		if (source.m_complete_levels != 1)
			state.SkipWithError("the level was not completed");
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BYTES);
	}
	BENCHMARK(BM_SourceUpdateAllStale4MiB);
} // namespace
