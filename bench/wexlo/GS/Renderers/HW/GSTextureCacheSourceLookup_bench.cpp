// Lookups in a busy cache on the CPU test device: 1,000 sources from GS memory over 250 pages, 100
// colour and 100 depth targets of one page each. A repeated texture found in the source map, a texture
// at the oldest colour target's base made from the target (the walk passes all 100; the source is
// dropped again each time, so every lookup walks and creates), and the frame's lookup of the newest
// colour target.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
	constexpr u32 PSMCT32 = 0x00, PSMZ32 = 0x30;
	// Page 0 is the base of the renderer's frame and depth buffer, whose sources live for one draw.
	constexpr u32 TARGETS = 100, SOURCE_PAGES = 250, FIRST_TARGET_PAGE = 1, FIRST_SOURCE_PAGE = FIRST_TARGET_PAGE + 2 * TARGETS;

	GIFRegTEX0 Tex0(u32 page, u32 psm, u32 tw, u32 th)
	{
		GIFRegTEX0 t = {};
		t.TBP0 = page * 32;
		t.TBW = 1;
		t.PSM = psm;
		t.TW = tw;
		t.TH = th;
		return t;
	}

	// The cache filled as the header says, for the length of one benchmark.
	struct BusyCache
	{
		std::vector<GSTextureCache::Target*> colour;
		GIFRegTEXA TEXA = {};
		GIFRegCLAMP CLAMP = {};
		GIFRegFRAME FRAME = {};

		BusyCache()
		{
			OpenTestTextureCache();
			std::mt19937 rng(11);
			u32* words = g_gs_renderer->GetLocalMemory().vm32();
			for (size_t i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
				words[i] = rng();
			FRAME.FBP = 511;
			FRAME.FBW = 1;
			for (u32 i = 0; i < 2 * TARGETS; i++)
			{
				const bool depth = i >= TARGETS;
				GSTextureCache::Target* t =
					g_texture_cache->CreateTarget(Tex0(FIRST_TARGET_PAGE + i, depth ? PSMZ32 : PSMCT32, 0, 0), GSVector2i(64, 32),
						GSVector2i(64, 32), 1.0f, depth ? GSTextureCache::DepthTarget : GSTextureCache::ColorTarget, true, 0,
						false, false, false, GSVector4i(0, 0, 64, 32), nullptr);
				t->m_dirty_rects.clear();
				if (!depth)
					colour.push_back(t);
			}
			// Four shapes a page: 1,000 sources.
			const u32 shapes[4][2] = {{6, 5}, {5, 5}, {6, 4}, {5, 4}};
			for (u32 p = 0; p < SOURCE_PAGES; p++)
				for (const auto& shape : shapes)
					Lookup(
						Tex0(FIRST_SOURCE_PAGE + p, PSMCT32, shape[0], shape[1]), GSVector4i(0, 0, 1 << shape[0], 1 << shape[1]));
		}
		~BusyCache() { CloseTestTextureCache(); }

		static OpenTextureCache& Cache() { return static_cast<OpenTextureCache&>(*g_texture_cache); }
		GSTextureCache::Source* Lookup(const GIFRegTEX0& TEX0, const GSVector4i& r)
		{
			return g_texture_cache->LookupSource(true, TEX0, TEXA, CLAMP, r, nullptr, false, false, FRAME, true, true);
		}
	};

	void BM_LookupSourceMapHit(benchmark::State& state)
	{
		BusyCache cache;
		const GIFRegTEX0 TEX0 = Tex0(FIRST_SOURCE_PAGE + SOURCE_PAGES / 2, PSMCT32, 6, 4);
		const GSVector4i r(0, 0, 64, 16);
		GSTextureCache::Source* first = cache.Lookup(TEX0, r);
		if (BusyCache::Cache().m_sources.m_all.size() != 4 * SOURCE_PAGES)
			state.SkipWithError("the sources were not all made");
		for (auto _ : state)
		{
			GSTextureCache::Source* s = cache.Lookup(TEX0, r);
			benchmark::DoNotOptimize(s);
			if (s != first)
				state.SkipWithError("the repeated texture was not found in the source map");
		}
	}
	BENCHMARK(BM_LookupSourceMapHit);

	void BM_LookupRenderToTexture(benchmark::State& state)
	{
		BusyCache cache;
		GSTextureCache::Target* oldest = cache.colour.front();
		const GIFRegTEX0 TEX0 = Tex0(FIRST_TARGET_PAGE, PSMCT32, 6, 5);
		const GSVector4i r(0, 0, 64, 32);
		for (auto _ : state)
		{
			GSTextureCache::Source* s = cache.Lookup(TEX0, r);
			if (!s || s->m_origin_target != oldest || g_texture_cache->GetTemporarySource() == s)
			{
				state.SkipWithError("the texture was not made from the target");
				break;
			}
			BusyCache::Cache().DeleteSource(s);
		}
	}
	BENCHMARK(BM_LookupRenderToTexture);

	void BM_LookupDrawTargetNewest(benchmark::State& state)
	{
		BusyCache cache;
		GSTextureCache::Target* newest = cache.colour.back();
		const GIFRegTEX0 TEX0 = newest->m_TEX0;
		for (auto _ : state)
		{
			GSTextureCache::Target* t =
				g_texture_cache->LookupDrawTarget(TEX0, GSVector2i(64, 32), 1.0f, GSTextureCache::ColorTarget, true, 0, false,
					true, true, GSVector4i(0, 0, 64, 32), false, false, false, nullptr, nullptr, 0);
			if (t != newest)
			{
				state.SkipWithError("the newest target was not found");
				break;
			}
		}
	}
	BENCHMARK(BM_LookupDrawTargetNewest);
} // namespace
