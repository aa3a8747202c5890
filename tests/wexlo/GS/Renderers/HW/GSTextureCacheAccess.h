// The texture cache opened for its tests: the target lists and source map they inspect, and the
// figures the cache's own accounting must agree with.
#pragma once

#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSRendererNull.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

class OpenTextureCache : public GSTextureCache
{
public:
	using GSTextureCache::AddSource;
	using GSTextureCache::AgeHashCache;
	using GSTextureCache::DeleteSource;
	using GSTextureCache::m_hash_cache;
	using GSTextureCache::m_hash_cache_bytes;
	using GSTextureCache::m_last_move;
	using GSTextureCache::m_palettes;
	using GSTextureCache::m_replacement_bytes;
	using GSTextureCache::m_source_bytes;
	using GSTextureCache::m_sources;
	using GSTextureCache::m_surface_offsets;
	using GSTextureCache::m_target_sizes;
	using GSTextureCache::m_targets;
	using GSTextureCache::m_temporary_z;
	using GSTextureCache::m_temporary_z_info;

	std::vector<Target*> Targets(int type)
	{
		std::vector<Target*> out;
		for (u16 i = m_targets[type].Front(); i != 0; i = m_targets[type].Next(i))
			out.push_back(m_targets[type].Get(i));
		return out;
	}
	// What the byte counter of targets must hold: the targets' textures and the owned textures of
	// sources made from targets.
	u64 CountedTargetBytes()
	{
		u64 bytes = 0;
		for (int type : {0, 1})
			for (Target* t : Targets(type))
				bytes += TextureBytes(t->m_texture);
		for (Source* s : m_sources.m_all)
			if (OwnsTexture(s) && s->m_origin_target)
				bytes += TextureBytes(s->m_texture);
		return bytes;
	}
	// What the byte counter of sources must hold: the owned textures of sources built from GS
	// memory and the palettes' textures (palettes counted once however many sources share them).
	u64 CountedSourceBytes()
	{
		u64 bytes = 0;
		for (Source* s : m_sources.m_all)
			if (OwnsTexture(s) && !s->m_origin_target)
				bytes += TextureBytes(s->m_texture);
		for (const auto& map : m_palettes.m_maps)
			for (const auto& [key, palette] : map)
				bytes += TextureBytes(palette->texture);
		return bytes;
	}
	// What the two hash-cache counters must hold.
	std::pair<u64, u64> CountedHashCacheBytes()
	{
		u64 cached = 0, replaced = 0;
		for (const auto& [key, entry] : m_hash_cache)
			(entry.is_replacement ? replaced : cached) += TextureBytes(entry.texture);
		return {cached, replaced};
	}
	// Every source is in the list of each of its pages and in no other.
	bool PageListsMatchSources()
	{
		for (u32 page = 0; page < 512; page++)
		{
			std::unordered_set<Source*> listed;
			for (u16 i = m_sources.m_by_page[page].Front(); i != 0; i = m_sources.m_by_page[page].Next(i))
				if (!listed.insert(m_sources.m_by_page[page].Get(i)).second)
					return false;
			for (Source* s : m_sources.m_all)
			{
				bool covers = false;
				s->m_pages.loopPages([&](u32 p) { covers = covers || p == page; });
				if (covers != (listed.count(s) != 0))
					return false;
				listed.erase(s);
			}
			if (!listed.empty())
				return false;
		}
		return true;
	}
	// Every source's parent is a listed target.
	bool SourcesPointAtLiveTargets()
	{
		const std::vector<Target*> rts = Targets(0), dss = Targets(1);
		for (Source* s : m_sources.m_all)
		{
			if (!s->m_origin_target)
				continue;
			if (std::find(rts.begin(), rts.end(), s->m_origin_target) == rts.end() &&
				std::find(dss.begin(), dss.end(), s->m_origin_target) == dss.end())
				return false;
		}
		return true;
	}
};

// The cache in use, opened. A test makes it an OpenTextureCache, directly or by handing one to the
// renderer it constructs; any other kind of cache stops the program here, never read as one.
inline OpenTextureCache& OpenedTextureCache()
{
	auto* open = dynamic_cast<OpenTextureCache*>(g_texture_cache.get());
	if (!open)
	{
		std::fputs("the texture cache in use is not an OpenTextureCache\n", stderr);
		std::abort();
	}
	return *open;
}

// A CPU device, a null renderer and an opened cache in the globals the cache reads, with default
// options and preloading off; returns the device. CloseTestTextureCache puts the globals back.
inline GSDeviceCPU* OpenTestTextureCache()
{
	GSConfig = WexloConfig::GSOptions();
	GSConfig.texture_preloading = 0;
	auto device = std::make_unique<GSDeviceCPU>();
	GSDeviceCPU* const raw = device.get();
	g_gs_device = std::move(device);
	g_gs_renderer = std::make_unique<GSRendererNull>();
	g_texture_cache = std::make_unique<OpenTextureCache>();
	return raw;
}

inline void CloseTestTextureCache()
{
	g_texture_cache.reset();
	g_gs_renderer.reset();
	// The pool owns what the cache recycled; a device goes only after emptying it.
	if (g_gs_device)
		g_gs_device->Destroy();
	g_gs_device.reset();
	GSConfig = WexloConfig::GSOptions();
}

// The cache's byte counters equal what its sources, targets and hash-cache entries hold, every source
// sits in the page lists of its pages and nowhere else, and no source names a target that is gone.
inline void ExpectCacheBooksBalance()
{
	OpenTextureCache& cache = OpenedTextureCache();
	EXPECT_EQ(cache.GetSourceMemoryUsage(), cache.CountedSourceBytes());
	EXPECT_EQ(cache.GetTargetMemoryUsage(), cache.CountedTargetBytes());
	const auto [cached, replaced] = cache.CountedHashCacheBytes();
	EXPECT_EQ(cache.GetHashCacheMemoryUsage(), cached);
	EXPECT_EQ(cache.GetReplacementMemoryUsage(), replaced);
	EXPECT_TRUE(cache.PageListsMatchSources());
	EXPECT_TRUE(cache.SourcesPointAtLiveTargets());
}
