// The position of a buffer inside a target, on a 640 x 448 PSMCT32 frame buffer: the block search
// (the answer dropped after each call) against the cached answer.
#include "common/WindowInfo.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"
#include "wexlo/Host.h"

#include <benchmark/benchmark.h>

// The cache's read-back reaches the renderer base, which reaches the host; nothing here presents,
// captures or reports.
std::optional<WindowInfo> Host::AcquireRenderWindow(bool)
{
	return WindowInfo{};
}
void Host::ReportErrorAsync(std::string_view, std::string_view) {}
void Host::ReportFormattedErrorAsync(std::string_view, const char*, ...) {}

namespace
{
	class BenchCache : public GSTextureCache
	{
	public:
		using GSTextureCache::m_surface_offsets;
	};

	// A 64 x 32 buffer at page 135 of the frame (row 13, column 5): the search walks most of it.
	GSTextureCache::SurfaceOffsetKey FrameKey()
	{
		GSTextureCache::SurfaceOffsetKey key;
		key.elems[0] = {0x00, 135 * 32, 1, GSVector4i(0, 0, 64, 32)};
		key.elems[1] = {0x00, 0, 10, GSVector4i(0, 0, 640, 448)};
		return key;
	}

	void BM_SurfaceOffsetSearch(benchmark::State& state)
	{
		GSLocalMemory memory; // fills the format table
		BenchCache cache;
		const GSTextureCache::SurfaceOffsetKey key = FrameKey();
		for (auto _ : state)
		{
			benchmark::DoNotOptimize(cache.ComputeSurfaceOffset(key));
			cache.m_surface_offsets.erase(key);
		}
		if (!cache.ComputeSurfaceOffset(key).is_valid)
			state.SkipWithError("the buffer was not found in the frame");
	}
	BENCHMARK(BM_SurfaceOffsetSearch);

	void BM_SurfaceOffsetCached(benchmark::State& state)
	{
		GSLocalMemory memory;
		BenchCache cache;
		const GSTextureCache::SurfaceOffsetKey key = FrameKey();
		if (!cache.ComputeSurfaceOffset(key).is_valid)
			state.SkipWithError("the buffer was not found in the frame");
		for (auto _ : state)
			benchmark::DoNotOptimize(cache.ComputeSurfaceOffset(key));
	}
	BENCHMARK(BM_SurfaceOffsetCached);
} // namespace
