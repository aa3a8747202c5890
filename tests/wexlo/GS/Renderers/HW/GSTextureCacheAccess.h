// The texture cache opened for its tests: the target lists and source map they inspect, and the
// figures the cache's own accounting must agree with.
#pragma once

#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include <algorithm>
#include <vector>

class OpenTextureCache : public GSTextureCache
{
public:
	using GSTextureCache::AddSource;
	using GSTextureCache::DeleteSource;
	using GSTextureCache::m_sources;
	using GSTextureCache::m_surface_offsets;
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
