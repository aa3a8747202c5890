#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSState.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

std::unique_ptr<GSTextureCache> g_texture_cache;

namespace
{
	// Shared by every cache alive: the renderer builds its new cache before it drops the old one,
	// so the buffer goes only with the last cache.
	u8* s_unswizzle_buffer = nullptr;
	int s_live_caches = 0;
	std::vector<std::pair<const void*, u32>> s_hash_cache_purge_list;

	size_t Mix(size_t seed, u64 v)
	{
		return seed ^ (std::hash<u64>()(v) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
	}
} // namespace

u64 GSTextureCache::TextureBytes(const GSTexture* t)
{
	if (!t)
		return 0;
	const u64 texels = static_cast<u64>(t->GetWidth()) * static_cast<u64>(t->GetHeight());
	return t->GetFormat() == GSTexture::Format::R8 ? texels : texels * 4;
}

u8* GSTextureCache::GetUnswizzleBuffer()
{
	return s_unswizzle_buffer;
}

// ---- SourceRegion ----

void GSTextureCache::SourceRegion::SetX(s32 min, s32 max)
{
	bits = (bits & 0xFFFFFFFF00000000ull) | static_cast<u64>(static_cast<u16>(min)) | (static_cast<u64>(static_cast<u16>(max)) << 16);
}

void GSTextureCache::SourceRegion::SetY(s32 min, s32 max)
{
	bits = (bits & 0x00000000FFFFFFFFull) | (static_cast<u64>(static_cast<u16>(min)) << 32) |
		(static_cast<u64>(static_cast<u16>(max)) << 48);
}

GSVector4i GSTextureCache::SourceRegion::GetRect(int tw, int th) const
{
	return GSVector4i(HasX() ? GetMinX() : 0, HasY() ? GetMinY() : 0, HasX() ? GetMaxX() : tw, HasY() ? GetMaxY() : th);
}

GSVector2i GSTextureCache::SourceRegion::GetSize(int tw, int th) const
{
	const GSVector4i r = GetRect(tw, th);
	return GSVector2i(r.width(), r.height());
}

namespace
{
	// One axis of a region: mode 3 (region repeat) takes min as the mask and max as the fixed part,
	// mode 2 (region clamp) the first and last texel. False when the axis reads the whole texture.
	bool RegionAxis(u32 mode, u32 min, u32 max, u32 size, s32* lo, s32* hi)
	{
		if (mode == 3)
		{
			if (min == 0)
				return false;
			const u32 x0 = max;
			const u32 x1 = (min | max) + 1;
			const u32 width = x1 - x0;
			if (width < size || (width == size && max != 0))
			{
				*lo = static_cast<s32>(x0);
				*hi = static_cast<s32>(x1);
				return true;
			}
			return false;
		}
		if (mode == 2)
		{
			if (max < min)
				return false;
			const u32 width = max - min + 1;
			// A clamp over the whole texture changes nothing; one whose end lies outside it still does.
			if (width >= size && max < size)
				return false;
			*lo = static_cast<s32>(min);
			*hi = static_cast<s32>(max + 1);
			return true;
		}
		return false;
	}
} // namespace

GSTextureCache::SourceRegion GSTextureCache::SourceRegion::Create(GIFRegTEX0 TEX0, GIFRegCLAMP CLAMP)
{
	SourceRegion region;
	s32 lo, hi;
	if (RegionAxis(static_cast<u32>(CLAMP.WMS), static_cast<u32>(CLAMP.MINU), static_cast<u32>(CLAMP.MAXU), 1u << TEX0.TW, &lo, &hi))
		region.SetX(lo, hi);
	if (RegionAxis(static_cast<u32>(CLAMP.WMT), static_cast<u32>(CLAMP.MINV), static_cast<u32>(CLAMP.MAXV), 1u << TEX0.TH, &lo, &hi))
		region.SetY(lo, hi);
	return region;
}

// ---- Target ----

GSTextureCache::Target* GSTextureCache::Target::Create(GIFRegTEX0 TEX0, const GSVector2i& unscaled_size, float scale, int type, bool clear)
{
	GSTextureCache* cache = g_texture_cache.get();
	if (!cache || !g_gs_device)
		return nullptr;
	const int w = static_cast<int>(std::ceil(static_cast<float>(unscaled_size.x) * scale));
	const int h = static_cast<int>(std::ceil(static_cast<float>(unscaled_size.y) * scale));
	GSTexture* texture = type == DepthTarget ? g_gs_device->CreateDepthStencil(w, h, clear)
	                                         : g_gs_device->CreateRenderTarget(w, h, GSTexture::Format::RGBA8, clear);
	if (!texture)
		return nullptr;

	Target* t = new Target();
	t->m_texture = texture;
	t->m_TEX0 = TEX0;
	t->m_unscaled_size = unscaled_size;
	t->m_scale = scale;
	t->m_last_block = static_cast<u32>(TEX0.TBP0);
	t->m_32bit_format = GSLocalMemory::m_psm[TEX0.PSM].bitsPerPixel != 16;
	t->m_type = type;
	// 24-bit layouts have no alpha in memory; the GS reads it as 1.0.
	const int alpha = (TEX0.PSM & 0xF) == 1 ? 128 : 0;
	t->m_alpha_max = alpha;
	t->m_alpha_min = alpha;
	t->m_last_draw_number = GSState::s_n;
	t->m_used_by_draw = type == ColorTarget;
	cache->m_target_bytes += TextureBytes(texture);
	cache->m_targets[type].InsertFront(t);
	return t;
}

GSTextureCache::Target::~Target()
{
	if (!m_shared_texture && m_texture && g_gs_device)
		g_gs_device->Recycle(m_texture);
}

void GSTextureCache::Target::Update(bool)
{
}

void GSTextureCache::Target::UpdateDrawn(const GSVector4i& rect, bool can_grow)
{
	if (m_drawn_since_readback.rempty())
		m_drawn_since_readback = rect.rintersect(m_valid_rect);
	else if (can_grow)
		m_drawn_since_readback = m_drawn_since_readback.runion(rect);
}

// ---- Source ----

GSTextureCache::Source::Source(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
{
	m_TEX0 = TEX0;
	m_TEXA = TEXA;
	m_last_block = 0x3FFF;
}

GSTextureCache::Source::~Source()
{
	if (OwnsTexture(this) && m_texture && g_gs_device)
		g_gs_device->Recycle(m_texture);
	_aligned_free(m_pending_uploads);
	_aligned_free(m_valid_blocks);
}

void GSTextureCache::SourceMap::Add(Source* s)
{
	m_all.insert(s);
	s->m_pages.loopPages([&](u32 page) { s->m_page_list_pos[page] = m_by_page[page].InsertFront(s); });
}

void GSTextureCache::SourceMap::RemoveAll()
{
	for (Source* s : m_all)
		delete s;
	m_all.clear();
	for (FastList<Source*>& list : m_by_page)
		list.Clear();
}

void GSTextureCache::AddSource(Source* s)
{
	if (OwnsTexture(s))
		(s->m_origin_target ? m_target_bytes : m_source_bytes) += TextureBytes(s->m_texture);
	m_sources.Add(s);
}

void GSTextureCache::DeleteSource(Source* s)
{
	if (OwnsTexture(s))
		(s->m_origin_target ? m_target_bytes : m_source_bytes) -= TextureBytes(s->m_texture);
	if (s->m_hash_cache_entry && s->m_hash_cache_entry->refcount > 0)
		s->m_hash_cache_entry->refcount--;
	m_sources.m_all.erase(s);
	s->m_pages.loopPages([&](u32 page) { m_sources.m_by_page[page].Erase(s->m_page_list_pos[page]); });
	if (s == m_temporary_source)
		m_temporary_source = nullptr;
	delete s;
}

void GSTextureCache::DeleteTarget(Target* t, u16 slot)
{
	m_target_bytes -= TextureBytes(t->m_texture);
	m_targets[t->m_type].Erase(slot);
	delete t;
}

// ---- palettes, hash cache and surface offsets ----

size_t GSTextureCache::PaletteKeyHash::operator()(const PaletteKey& key) const
{
	return std::hash<std::string_view>()(
		std::string_view(reinterpret_cast<const char*>(key.colours), static_cast<size_t>(key.colour_count) * sizeof(u32)));
}

bool GSTextureCache::PaletteKeyEqual::operator()(const PaletteKey& a, const PaletteKey& b) const
{
	return a.colour_count == b.colour_count && std::memcmp(a.colours, b.colours, static_cast<size_t>(a.colour_count) * sizeof(u32)) == 0;
}

GSTextureCache::PaletteMap::PaletteMap()
{
	for (auto& map : m_maps)
		map.reserve(4096);
}

GSTextureCache::PaletteMap::~PaletteMap()
{
	Clear();
}

void GSTextureCache::PaletteMap::Clear()
{
	for (auto& map : m_maps)
		map.clear();
}

GSTextureCache::Palette::~Palette()
{
	_aligned_free(colours);
	if (texture && g_gs_device)
		g_gs_device->Recycle(texture);
}

size_t GSTextureCache::HashCacheKeyHash::operator()(const HashCacheKey& key) const
{
	size_t h = 0;
	for (u64 v : {key.TEX0Hash, key.CLUTHash, key.TEX0, key.TEXA, static_cast<u64>(key.region_width) | (static_cast<u64>(key.region_height) << 32)})
		h = Mix(h, v);
	return h;
}

size_t GSTextureCache::SurfaceOffsetKeyHash::operator()(const SurfaceOffsetKey& key) const
{
	size_t h = 0;
	for (const SurfaceOffsetKeyElem& e : key.elems)
	{
		h = Mix(h, static_cast<u64>(e.psm) | (static_cast<u64>(e.bp) << 32));
		h = Mix(h, static_cast<u64>(e.bw) | (static_cast<u64>(static_cast<u32>(e.rect.x)) << 32));
		h = Mix(h, static_cast<u64>(static_cast<u32>(e.rect.y)) | (static_cast<u64>(static_cast<u32>(e.rect.z)) << 32));
		h = Mix(h, static_cast<u64>(static_cast<u32>(e.rect.w)));
	}
	return h;
}

bool GSTextureCache::SurfaceOffsetKeyEqual::operator()(const SurfaceOffsetKey& a, const SurfaceOffsetKey& b) const
{
	for (int i = 0; i < 2; i++)
	{
		const SurfaceOffsetKeyElem& x = a.elems[i];
		const SurfaceOffsetKeyElem& y = b.elems[i];
		if (x.psm != y.psm || x.bp != y.bp || x.bw != y.bw || !x.rect.eq(y.rect))
			return false;
	}
	return true;
}

// ---- the cache ----

GSTextureCache::GSTextureCache()
{
	m_surface_offsets.reserve(65535);
	if (!s_unswizzle_buffer)
	{
		s_unswizzle_buffer = static_cast<u8*>(_aligned_malloc(UNSWIZZLE_BUFFER_SIZE, 32));
		if (!s_unswizzle_buffer)
			pxOnAssertFail("GS/Renderers/HW/GSTextureCache", __LINE__, __PRETTY_FUNCTION__, "Failed to allocate unswizzle buffer");
	}
	s_live_caches++;
}

GSTextureCache::~GSTextureCache()
{
	RemoveAll(true, true, true);
	s_hash_cache_purge_list.clear();
	s_hash_cache_purge_list.shrink_to_fit();
	if (--s_live_caches == 0)
	{
		_aligned_free(s_unswizzle_buffer);
		s_unswizzle_buffer = nullptr;
	}
	m_download_rgba8.reset();
	m_download_u16.reset();
	m_download_u32.reset();
}

GSVector2i GSTextureCache::GetTargetSize(u32 tbp, u32 tbw, u32 psm, s32 width, s32 height, bool can_grow)
{
	const u32 key = (tbp & 0x3FFF) | ((tbw & 0x3F) << 14) | ((psm & 0x3F) << 20);
	for (u16 i = m_target_sizes.Front(); i != 0; i = m_target_sizes.Next(i))
	{
		if (m_target_sizes.Get(i).bits != key)
			continue;
		TargetHeightElem& e = m_target_sizes.Get(i);
		if (can_grow)
		{
			e.width = std::max(e.width, width);
			e.height = std::max(e.height, height);
		}
		e.age = 0;
		if (i != m_target_sizes.Front())
			m_target_sizes.MoveFront(i);
		return GSVector2i(e.width, e.height);
	}
	m_target_sizes.InsertFront(TargetHeightElem{key, width, height, 0});
	return GSVector2i(width, height);
}

void GSTextureCache::RemoveAllTargets()
{
	for (FastList<Target*>& list : m_targets)
	{
		while (!list.Empty())
		{
			const u16 slot = list.Front();
			DeleteTarget(list.Get(slot), slot);
		}
	}
	if (m_temporary_z && g_gs_device)
		g_gs_device->Recycle(m_temporary_z);
	m_temporary_z = nullptr;
	m_target_sizes.Clear();
	m_surface_offsets.clear();
}

void GSTextureCache::RemoveAllHashCache()
{
	for (auto it = m_hash_cache.begin(); it != m_hash_cache.end();)
	{
		if (it->second.refcount != 0)
		{
			++it;
			continue;
		}
		(it->second.is_replacement ? m_replacement_bytes : m_hash_cache_bytes) -= TextureBytes(it->second.texture);
		if (g_gs_device)
			g_gs_device->Recycle(it->second.texture);
		it = m_hash_cache.erase(it);
	}
}

void GSTextureCache::RemoveAll(bool sources, bool targets, bool hash_cache)
{
	if (sources || targets)
	{
		// Sources may point at targets, so they go whenever targets go.
		InvalidateTemporarySource();
		while (!m_sources.m_all.empty())
			DeleteSource(*m_sources.m_all.begin());
		for (FastList<Source*>& list : m_sources.m_by_page)
			list.Clear();
		for (auto& map : m_palettes.m_maps)
			for (auto& [key, palette] : map)
				m_source_bytes -= TextureBytes(palette->texture);
		m_palettes.Clear();
	}
	if (targets)
		RemoveAllTargets();
	if (hash_cache)
		RemoveAllHashCache();
}

void GSTextureCache::InvalidateTemporarySource()
{
	if (!m_temporary_source)
		return;
	Source* s = m_temporary_source;
	m_temporary_source = nullptr;
	if (m_sources.m_all.count(s))
		DeleteSource(s);
	else
		delete s;
}

void GSTextureCache::ReadbackAll()
{
}

void GSTextureCache::IncAge()
{
}

void GSTextureCache::InvalidateVideoMem(const GSOffset&, const GSVector4i&, bool)
{
}

void GSTextureCache::InvalidateLocalMem(const GSOffset&, const GSVector4i&, bool)
{
}

bool GSTextureCache::Move(u32, u32, u32, int, int, u32, u32, u32, int, int, int, int)
{
	return false;
}

GSTextureCache::Target* GSTextureCache::LookupDisplayTarget(GIFRegTEX0, const GSVector2i&, float, bool)
{
	return nullptr;
}

GSTexture* GSTextureCache::LookupPaletteSource(u32, u32, u32, GSVector2i&, float*, const GSVector2i&)
{
	return nullptr;
}
