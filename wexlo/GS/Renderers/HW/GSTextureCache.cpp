/*
 * Holds the hardware renderer's textures for GS memory: render targets, sources made from them or
 * from memory, palettes and hash cache entries. Counters of texture bytes are kept beside them and
 * adjusted through TextureBytes as textures come and go, so whatever replaces, hands over or
 * deletes one must settle the right counter. Sources can point at targets and hash cache entries,
 * so they are removed or redirected before those go. Positions are computed in blocks, 32 to a
 * page, and block numbers wrap at 16384. A memory write reaches a target through DirtyRectByPage,
 * which converts its rectangle, places it by pages and ends in AddDirtyRectTarget.
 */
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/Console.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/GSState.h"
#include "wexlo/GS/GSUtil.h"
#include "wexlo/GS/Renderers/Common/GSHWDrawConfig.h"

#include <cmath>
#include <xxhash.h>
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

	// Folds one value into a running hash. The shifted seed makes the result depend on the order
	// of the values, so swapping the two surfaces of a key normally gives a different hash.
	size_t Mix(size_t seed, u64 v)
	{
		return seed ^ (std::hash<u64>()(v) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
	}
} // namespace

// R8 counts one byte per texel and any other format four, whatever it really uses: 256 by 128 in
// RGBA8 counts 131072. Null counts 0, which lets a target whose texture was handed over be deleted
// without touching the counter. Additions and subtractions both have to go through here, or the
// counters drift apart.
u64 GSTextureCache::TextureBytes(const GSTexture* t)
{
	if (!t)
		return 0;
	const u64 texels = static_cast<u64>(t->GetWidth()) * static_cast<u64>(t->GetHeight());
	return t->GetFormat() == GSTexture::Format::R8 ? texels : texels * 4;
}

// The pointer is borrowed: it is null before the first cache is built and again after the last one
// is gone.
u8* GSTextureCache::GetUnswizzleBuffer()
{
	return s_unswizzle_buffer;
}

// ---- SourceRegion ----

void GSTextureCache::SourceRegion::SetX(s32 min, s32 max)
{
	// The low half holds X, the minimum in bits 0 to 15 and the maximum in bits 16 to 31, so 16 to
	// 48 is stored as 0x00300010. Casting to u16 before widening keeps the sign bits of a negative
	// value out of the neighbouring fields.
	bits = (bits & 0xFFFFFFFF00000000ull) | static_cast<u64>(static_cast<u16>(min)) |
		(static_cast<u64>(static_cast<u16>(max)) << 16);
}

void GSTextureCache::SourceRegion::SetY(s32 min, s32 max)
{
	// Y uses the same packing in the high half and leaves the low half alone, so SetX and SetY can
	// be called in either order.
	bits = (bits & 0x00000000FFFFFFFFull) | (static_cast<u64>(static_cast<u16>(min)) << 32) |
		(static_cast<u64>(static_cast<u16>(max)) << 48);
}

// An axis without a range falls back to the full size, and maxima are exclusive. With X set to 16
// to 48 and no Y range, a 256 by 128 texture gives (16, 0, 48, 128).
GSVector4i GSTextureCache::SourceRegion::GetRect(int tw, int th) const
{
	return GSVector4i(HasX() ? GetMinX() : 0, HasY() ? GetMinY() : 0, HasX() ? GetMaxX() : tw, HasY() ? GetMaxY() : th);
}

GSVector2i GSTextureCache::SourceRegion::GetSize(int tw, int th) const
{
	const GSVector4i r = GetRect(tw, th);
	return GSVector2i(r.width(), r.height());
}

// The start and the width are shifted separately, so the width does not depend on where the range
// begins, and it never falls below one texel. A range of 5 to 8 at level 1 becomes 2 to 3, where
// shifting both ends would give 2 to 4. An axis without a range stays without one.
GSTextureCache::SourceRegion GSTextureCache::SourceRegion::AdjustForMipmap(u32 level) const
{
	SourceRegion r;
	if (HasX())
	{
		const s32 x0 = GetMinX() >> level;
		r.SetX(x0, x0 + std::max((GetMaxX() - GetMinX()) >> level, 1));
	}
	if (HasY())
	{
		const s32 y0 = GetMinY() >> level;
		r.SetY(y0, y0 + std::max((GetMaxY() - GetMinY()) >> level, 1));
	}
	return r;
}

namespace
{
	// One axis of a region: mode 3 (region repeat) takes min as the mask and max as the fixed part,
	// mode 2 (region clamp) the first and last texel. False when the axis reads the whole texture.
	bool RegionAxis(u32 mode, u32 min, u32 max, u32 size, s32* lo, s32* hi)
	{
		// With mask 31 and fix 64 the free bits are 31, the run goes from 64 to (31 | 64) + 1 =
		// 96, and on a 128 texel axis that becomes the range.
		if (mode == 3)
		{
			if (min == 0)
				return false;
			// Texel (u AND mask) OR fix. The texels read are one run, which a source of that run
			// repeats, only when the mask bits the fix leaves free are the low bits 2^n - 1: then
			// they are fix + (u mod 2^n). Any other mask is left to the shader.
			const u32 free = min & ~max;
			// The test is zero just when free has the form 2^n - 1, zero included: 31 & 32 is 0,
			// while 5 & 6 is 4 and is refused.
			if ((free & (free + 1)) != 0)
				return false;
			const u32 x0 = max;
			const u32 x1 = (min | max) + 1;
			const u32 width = x1 - x0;
			// A run as wide as the texture counts only when it starts away from zero. With size
			// 128, mask 127 and fix 0 read the whole texture and need no range, while fix 128
			// reads 128 to 256 and does.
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
			// Both ends are included, so 16 to 47 is 32 texels and is returned as 16 to 48. On a
			// 128 texel axis a clamp of 0 to 127 is dropped, while 0 to 199 is kept because its
			// end lies outside.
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

// Each axis is judged alone against its size, a power of two: TW 8 means 256 texels. RegionAxis
// writes lo and hi only when it returns true, so they must not be read after a false result.
GSTextureCache::SourceRegion GSTextureCache::SourceRegion::Create(GIFRegTEX0 TEX0, GIFRegCLAMP CLAMP)
{
	SourceRegion region;
	s32 lo, hi;
	if (RegionAxis(
			static_cast<u32>(CLAMP.WMS), static_cast<u32>(CLAMP.MINU), static_cast<u32>(CLAMP.MAXU), 1u << TEX0.TW, &lo, &hi))
		region.SetX(lo, hi);
	if (RegionAxis(
			static_cast<u32>(CLAMP.WMT), static_cast<u32>(CLAMP.MINV), static_cast<u32>(CLAMP.MAXV), 1u << TEX0.TH, &lo, &hi))
		region.SetY(lo, hi);
	return region;
}

// ---- Target ----

GSTextureCache::Target::~Target()
{
	// A shared texture is left to its other holder, and a null one has been taken over by a
	// source, as CombineAlignedInsideTargets does. The byte counter is not touched here, so
	// whoever deletes a target subtracts its texture first.
	if (!m_shared_texture && m_texture && g_gs_device)
		g_gs_device->Recycle(m_texture);
}

// The first draw after a readback is cut to the valid rectangle, which therefore has to cover the
// draw before this is called, or the record stays empty. Later draws only widen the record, and
// only with can_grow.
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
	// Block numbers have 14 bits and this is the highest, so until it is narrowed the source
	// counts as reaching to the end of memory.
	m_last_block = 0x3FFF;
	// A source read from GS memory holds the texture's own texels, not a 32-bit surface seen through
	// a 16-bit format; a source made from a target takes the target's flag.
	m_32bit_format = false;
}

// Neither the byte counters nor the hash cache reference count is settled here. The code that
// deletes a source does that first, while the source can still be read.
GSTextureCache::Source::~Source()
{
	if (OwnsTexture(this) && m_texture && g_gs_device)
		g_gs_device->Recycle(m_texture);
	_aligned_free(m_pending_uploads);
	_aligned_free(m_valid_blocks);
}

// Settles the hash cache references but not the byte counters, which the caller has to lower
// beforehand. Until the page lists are cleared they hold pointers to deleted sources, so nothing
// may walk them in between.
void GSTextureCache::SourceMap::RemoveAll()
{
	for (Source* s : m_all)
	{
		// An entry no source holds any more starts its 30 frames of grace now.
		if (s->m_hash_cache_entry && s->m_hash_cache_entry->refcount > 0 && --s->m_hash_cache_entry->refcount == 0)
			s->m_hash_cache_entry->age = 0;
		delete s;
	}
	m_all.clear();
	for (FastList<Source*>& list : m_by_page)
		list.Clear();
}

// A source with an origin target holds a copy of target contents and counts with the targets; any
// other owned texture counts with the sources. DeleteSource makes the same choice from the same
// fields, so code that changes the texture, its ownership or the origin in between has to correct
// the counters itself.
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
	// An entry no source holds any more starts its 30 frames of grace now.
	if (s->m_hash_cache_entry && s->m_hash_cache_entry->refcount > 0 && --s->m_hash_cache_entry->refcount == 0)
		s->m_hash_cache_entry->age = 0;
	m_sources.m_all.erase(s);
	// The source knows its slot in each page's list, so it is unlinked without a search. Both the
	// pages and the slots live in the source, which is why the delete comes last.
	s->m_pages.loopPages([&](u32 page) { m_sources.m_by_page[page].Erase(s->m_page_list_pos[page]); });
	delete s;
}

// The hook runs first, while the target is still listed and still has its texture. The slot must
// be the target's own in the list of its type, and a caller walking that list has to fetch the
// next slot beforehand. Sources made from the target are not removed here; the caller deals with
// them.
void GSTextureCache::DeleteTarget(Target* t, u16 slot)
{
	if (m_target_removal_hook)
		m_target_removal_hook(t);
	m_target_bytes -= TextureBytes(t->m_texture);
	m_targets[t->m_type].Erase(slot);
	delete t;
}

// ---- palettes, hash cache and surface offsets ----

size_t GSTextureCache::PaletteKeyHash::operator()(const PaletteKey& key) const
{
	// The colours are hashed, not the pointer, so a key made from the caller's CLUT finds an entry
	// whose key points into the palette's own copy.
	return static_cast<size_t>(XXH3_64bits(key.colours, static_cast<size_t>(key.colour_count) * sizeof(u32)));
}

bool GSTextureCache::PaletteKeyEqual::operator()(const PaletteKey& a, const PaletteKey& b) const
{
	// The count is compared first, so that memcmp never reads beyond the shorter of two palettes.
	return a.colour_count == b.colour_count &&
		std::memcmp(a.colours, b.colours, static_cast<size_t>(a.colour_count) * sizeof(u32)) == 0;
}

// Takes its own copy of the colours, because the map's key points into it and InitializeTexture
// uploads from it. The copy must therefore be filled before the texture is made.
GSTextureCache::Palette::Palette(const u32* clut, u16 pal, bool need_gs_texture, u64* source_bytes)
	: colour_count(pal)
	, m_source_bytes(source_bytes)
{
	colours = static_cast<u32*>(_aligned_malloc(static_cast<size_t>(pal) * sizeof(u32), 64));
	if (!colours)
		pxOnAssertFail("GS/Renderers/HW/GSTextureCache", __LINE__, __PRETTY_FUNCTION__, "Failed to allocate palette colours");
	std::memcpy(colours, clut, static_cast<size_t>(pal) * sizeof(u32));
	if (need_gs_texture)
		InitializeTexture();
	const u32 mm = GSGetRGBA8AlphaMinMax(colours, pal, 1, 0);
	alpha_bounds = {static_cast<u8>(mm & 0xFF), static_cast<u8>((mm >> 8) & 0xFF)};
}

// Repeated calls are harmless to the counter, since an existing texture ends the call at once.
// After a failed allocation the texture stays null and uncounted, and the next lookup that needs
// one tries again.
void GSTextureCache::Palette::InitializeTexture()
{
	if (texture || !g_gs_device)
		return;
	texture = g_gs_device->CreateTexture(colour_count, 1, 1, GSTexture::Format::RGBA8);
	if (!texture)
	{
		Console.Error("Failed to allocate %ux1 texture for palette", static_cast<u32>(colour_count));
		return;
	}
	texture->Update(GSVector4i(0, 0, colour_count, 1), colours, colour_count * 4);
	if (m_source_bytes)
		*m_source_bytes += TextureBytes(texture);
}

GSTextureCache::PaletteMap::PaletteMap(u64* source_bytes)
	: m_source_bytes(source_bytes)
{
	for (auto& map : m_maps)
		map.reserve(MAX_SIZE);
}

GSTextureCache::PaletteMap::~PaletteMap()
{
	for (auto& map : m_maps)
		map.clear();
}

// Drops only the map's own references. A palette still shared elsewhere lives on, but a later
// lookup of the same colours makes a new object.
void GSTextureCache::PaletteMap::Clear()
{
	for (auto& map : m_maps)
	{
		map.clear();
		map.reserve(MAX_SIZE);
	}
}

std::shared_ptr<GSTextureCache::Palette> GSTextureCache::PaletteMap::LookupPalette(const u32* clut, u16 pal, bool need_gs_texture)
{
	// Palettes of 16 colours have a map to themselves and every other size goes into the second
	// one.
	auto& map = m_maps[pal == 16 ? 0 : 1];
	if (const auto it = map.find(PaletteKey{clut, pal}); it != map.end())
	{
		if (need_gs_texture)
			it->second->InitializeTexture();
		return it->second;
	}
	if (map.size() > MAX_SIZE)
	{
		// Palettes no source holds any more go first; those still in use stay, and the map grows.
		const size_t before = map.size();
		// A use count of 1 means that only this map holds the palette. The iterator is taken from
		// erase, as the erased one is no longer valid.
		for (auto it = map.begin(); it != map.end();)
			it = it->second.use_count() <= 1 ? map.erase(it) : std::next(it);
		if (map.size() != before)
			map.reserve(MAX_SIZE);
	}
	auto palette = std::make_shared<Palette>(clut, pal, need_gs_texture, m_source_bytes);
	// The key must point at the palette's own colours and not at clut, whose contents can change
	// after the call. Key and palette leave the map together, so the pointer stays good for the
	// life of the entry.
	map.emplace(PaletteKey{palette->colours, pal}, palette);
	return palette;
}

// Takes off what InitializeTexture added, through a pointer to the cache's counter. That counter
// must therefore outlive any palette that still has a texture.
GSTextureCache::Palette::~Palette()
{
	_aligned_free(colours);
	if (texture)
	{
		if (m_source_bytes)
			*m_source_bytes -= TextureBytes(texture);
		if (g_gs_device)
			g_gs_device->Recycle(texture);
	}
}

std::shared_ptr<GSTextureCache::Palette> GSTextureCache::LookupPaletteObject(const u32* clut, u16 pal, bool need_gs_texture)
{
	return m_palettes.LookupPalette(clut, pal, need_gs_texture);
}

size_t GSTextureCache::HashCacheKeyHash::operator()(const HashCacheKey& key) const
{
	u64 h = key.tex0_hash + 0x9E3779B9u;
	for (u64 v : {key.clut_hash, key.tex0, key.texa, static_cast<u64>(key.region_width | (key.region_height << 16))})
		h ^= v + (h << 6) + (h >> 2) + 0x9E3779B9u;
	return static_cast<size_t>(h);
}

// Covers each field that SurfaceOffsetKeyEqual compares, so equal keys hash alike. Coordinates are
// cast to u32 before widening, since a negative one would otherwise spread its sign over the value
// packed above it.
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
			pxOnAssertFail(
				"GS/Renderers/HW/GSTextureCache", __LINE__, __PRETTY_FUNCTION__, "Failed to allocate unswizzle buffer");
	}
	s_live_caches++;
}

GSTextureCache::~GSTextureCache()
{
	// Comes first, while the counters, the removal hook and the maps still exist, because deleting
	// targets, sources and palettes uses them.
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

// Remembers one size for each base, buffer width and format. With can_grow the two dimensions grow
// independently: a stored 640 by 224 asked for with 512 by 448 becomes 640 by 448. Without it a
// known entry returns its stored size and the requested one is ignored.
GSVector2i GSTextureCache::GetTargetSize(u32 tbp, u32 tbw, u32 psm, s32 width, s32 height, bool can_grow)
{
	// The base takes bits 0 to 13, the width bits 14 to 19 and the format bits 20 to 25. Base
	// 0x1000 with width 10 and format 0 gives 0x29000.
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
		// A hit makes the entry young again and moves it to the front, so sizes in steady use are
		// found after few steps.
		e.age = 0;
		if (i != m_target_sizes.Front())
			m_target_sizes.MoveFront(i);
		return GSVector2i(e.width, e.height);
	}
	m_target_sizes.InsertFront(TargetHeightElem{key, width, height, 0});
	return GSVector2i(width, height);
}

void GSTextureCache::RemoveAll(bool sources, bool targets, bool hash_cache)
{
	InvalidateTemporaryZ();
	if (sources || targets)
	{
		// Sources may point at targets, so they go whenever targets go.
		InvalidateTemporarySource();
		// Sources holding copies of targets are counted with the targets.
		for (Source* s : m_sources.m_all)
			if (OwnsTexture(s) && s->m_origin_target)
				m_target_bytes -= TextureBytes(s->m_texture);
		for (Source* s : m_sources.m_all)
			if (OwnsTexture(s) && !s->m_origin_target)
				m_source_bytes -= TextureBytes(s->m_texture);
		// Deletes the sources the two loops above have just read, so it has to follow them. It
		// also drops their hash cache references, which the purge further down counts on when it
		// ignores the reference counts.
		m_sources.RemoveAll();
		// A palette still held elsewhere takes its texture's bytes off the counter when it goes.
		m_palettes.Clear();
	}
	if (targets)
	{
		for (FastList<Target*>& list : m_targets)
		{
			// The step to the next slot uses the list's own links and not the deleted target, so
			// the walk survives the deletes; the list is emptied only afterwards.
			for (u16 i = list.Front(); i != 0; i = list.Next(i))
			{
				if (m_target_removal_hook)
					m_target_removal_hook(list.Get(i));
				m_target_bytes -= TextureBytes(list.Get(i)->m_texture);
				delete list.Get(i);
			}
			list.Clear();
		}
		m_target_sizes.Clear();
		m_surface_offsets.clear();
	}
	if (hash_cache)
	{
		// Without the sources going as well, an entry a source still uses must stay. With them gone,
		// what is left counted is a replacement image, which starts counted and goes as well.
		const bool sources_gone = sources || targets;
		for (auto it = m_hash_cache.begin(); it != m_hash_cache.end();)
		{
			if (!sources_gone && it->second.refcount != 0)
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
}

void GSTextureCache::InvalidateTemporarySource()
{
	if (!m_temporary_source)
		return;
	// The temporary source is in no list and counted nowhere; only its hold on the hash cache goes.
	Source* s = m_temporary_source;
	m_temporary_source = nullptr;
	if (s->m_hash_cache_entry && s->m_hash_cache_entry->refcount > 0 && --s->m_hash_cache_entry->refcount == 0)
		s->m_hash_cache_entry->age = 0;
	delete s;
}

// Looks for a colour target that already holds the palette, so that it need not come from GS
// memory. The first fitting target wins, and null means none can be used. The texture remains the
// target's; offset is in unscaled pixels and scale goes with it, and both are written only on
// success.
GSTexture* GSTextureCache::LookupPaletteSource(
	u32 CBP, u32 CPSM, u32 CBW, GSVector2i& offset, float* scale, const GSVector2i& size)
{
	FastList<Target*>& list = m_targets[ColorTarget];
	for (u16 i = list.Front(); i != 0; i = list.Next(i))
	{
		Target* t = list.Get(i);
		if (!t->m_used_by_draw)
			continue;
		// Kept to tell at the end whether the native rescale or the alpha conversion replaced the
		// texture.
		GSTexture* const held = t->m_texture;
		GSVector2i pos(0, 0);
		if (t->m_TEX0.TBP0 == CBP)
		{
			// The format must match exactly, as nothing is converted here, while a CBW of 0
			// accepts any buffer width.
			if (t->m_TEX0.PSM != CPSM || (CBW != 0 && t->m_TEX0.TBW != CBW))
				continue;
			if (GSConfig.UserHacks_native_scaling != 0 && t->m_scale > 1.0f)
			{
				// The palette is read texel for texel: the target goes back to its native size first.
				GSTexture* fresh = g_gs_device->CreateCompatible(t->m_texture, t->m_unscaled_size, false, true);
				// Nothing of the target has changed yet at this point, so a failed allocation
				// leaves it as it was.
				if (!fresh)
					return nullptr;
				g_gs_device->StretchRectAuto(t->m_texture, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), fresh,
					GSVector4(0.0f, 0.0f, static_cast<float>(fresh->GetWidth()), static_cast<float>(fresh->GetHeight())),
					Filter::Nearest, 32, 32);
				// Both sizes are read before the old texture is given back. Going from 1280 by 896
				// to 640 by 448 in RGBA8 lowers the counter by 3440640 bytes.
				m_target_bytes += TextureBytes(fresh);
				m_target_bytes -= TextureBytes(t->m_texture);
				g_gs_device->Recycle(t->m_texture);
				t->m_texture = fresh;
				t->m_scale = 1.0f;
				t->m_native_while_upscaling = true;
				t->m_palette_native = true;
			}
		}
		else
		{
			// The palette may also lie inside a target that starts before it. That is tried only
			// in mode 2 of the setting, and only when the target's last block reaches CBP.
			if (!(t->m_TEX0.TBP0 < CBP && GSConfig.UserHacks_GPUTargetCLUTMode == 2 && t->m_last_block >= CBP))
				continue;
			const SurfaceOffset so = ComputeSurfaceOffset(CBP, CBW, CPSM, GSVector4i(0, 0, size.x, size.y), t);
			if (!so.is_valid)
				continue;
			pos = GSVector2i(so.b2a_offset.x, so.b2a_offset.y);
		}
		// A pending write from GS memory over these pixels means the texture is out of date there,
		// so the search goes on with the next target.
		const GSVector4i area(pos.x, pos.y, pos.x + size.x, pos.y + size.y);
		bool dirty = false;
		for (const GSDirtyRect& d : t->m_dirty_rects)
			dirty = dirty || d.GetDirtyRect(t->m_TEX0, false).rintersects(area);
		if (dirty)
			continue;
		// A palette taken from the target the draw renders to goes stale with every draw into it.
		if (m_draw_record && g_gs_renderer && m_draw_record->render_target == t->m_texture)
		{
			GSClut& clut = g_gs_renderer->GetLocalMemory().m_clutCache;
			// An update is asked for only when the target was drawn to after the draw noted in the
			// CLUT. Storing the new number keeps the same draw from asking twice.
			if (t->m_last_draw_number > clut.m_gpuDrawNumber)
			{
				clut.m_gpuDrawNumber = t->m_last_draw_number;
				clut.m_gpuUpdate = 1;
			}
		}
		if (t->m_alpha_scaled)
		{
			t->UnscaleRTAlpha();
			// Doubled alpha would be read as palette colours: without the conversion there is no palette here.
			if (t->m_alpha_scaled)
				return nullptr;
		}
		// A texture made here may come from the pool at the address of one the palette was read from
		// before, which the CLUT would take for the same picture: the palette is read again.
		if (t->m_texture != held && g_gs_renderer)
			g_gs_renderer->GetLocalMemory().m_clutCache.m_gpuUpdate = 1;
		offset = pos;
		*scale = t->m_scale;
		return t->m_texture;
	}
	return nullptr;
}

// ---- address tests, surface offsets and page translation ----

namespace
{
	enum : u32
	{
		PSMCT32 = 0x00,
		PSMT4 = 0x14,
		PSMT8H = 0x1b,
		PSMT4HL = 0x24,
		PSMT4HH = 0x2c,
	};

	// GS memory has 16384 blocks of 256 bytes, 4 MB in all, and block numbers start again at 0
	// after that.
	constexpr u32 WRAP = 0x4000;
	constexpr u32 ALPHA_CHANNEL = 0x8;

	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		return GSLocalMemory::m_psm[psm & 63];
	}

	// A block is four columns high, so the column size follows from the block size.
	GSVector2i ColumnSize(const GSLocalMemory::GSPsmEntry& e)
	{
		return GSVector2i(e.blockSize.x, e.blockSize.y / 4);
	}

	GSVector4i AlignOut(const GSVector4i& r, const GSVector2i& a)
	{
		return r.ralign<Align_Outside>(a);
	}

	bool IsAligned(const GSVector4i& r, const GSVector2i& a)
	{
		// Joining both ends with OR tests them at once, which works because the sizes are powers
		// of two. With 32 high pages, rows 0 to 48 fail, as 48 & 31 is 16.
		return ((r.x | r.z) & (a.x - 1)) == 0 && ((r.y | r.w) & (a.y - 1)) == 0;
	}

	GSVector4i ClampAtZero(const GSVector4i& r)
	{
		return r.max_i32(GSVector4i::zero());
	}

	GSVector4i Shift(int x, int y)
	{
		return GSVector4i(x, y, x, y);
	}

	// Meant for a of zero or more and a positive b: 65 over 64 gives 2, and 64 over 64 gives 1.
	int CeilDiv(int a, int b)
	{
		return (a + b - 1) / b;
	}

	// The block of pixel (x, y) without the wrap to 14 bits, so that a rectangle running past the
	// end of memory keeps counting upwards.
	u32 UnwrappedBlock(u32 bp, u32 bw, u32 psm, int x, int y)
	{
		const GSSwizzleInfo& sw = Psm(psm).swizzle;
		const u32 pages_per_row = bw >> (sw.pageShiftX - 6);
		// Shifting by five less than the page shift and clearing the low five bits gives the page
		// index times 32. In a 32-bit layout with bw 10, pixel (64, 32) has px 32 and py 32, so
		// its page starts 32 * 10 + 32 = 352 blocks after bp.
		const u32 px = (static_cast<u32>(x) >> (sw.pageShiftX - 5)) & ~31u;
		const u32 py = (static_cast<u32>(y) >> (sw.pageShiftY - 5)) & ~31u;
		const u32 block = sw.blockTable[(y >> sw.blockShiftY) & 7][(x >> sw.blockShiftX) & 7];
		return (bp + py * pages_per_row + px + block) ^ sw.blockXor;
	}

	u32 BlockOf(u32 bp, u32 bw, u32 psm, int x, int y)
	{
		return Psm(psm).swizzle.bn(x, y, bp, bw);
	}
} // namespace

// A last block below the base means the surface runs over the end of memory. Base 16000 with last
// block 100 gives 16484, so the range can be compared as an ordinary rising one.
u32 GSTextureCache::Surface::UnwrappedLastBlock() const
{
	return m_last_block < m_TEX0.TBP0 ? m_last_block + WRAP : m_last_block;
}

// Right and bottom are exclusive, hence the last pixel at z - 1, w - 1. Only the blocks of the
// first and the last pixel are compared, and the rectangle must not be empty.
bool GSTextureCache::Surface::Inside(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const
{
	const u32 start = UnwrappedBlock(bp, bw, psm, rect.x, rect.y);
	const u32 end = UnwrappedBlock(bp, bw, psm, rect.z - 1, rect.w - 1);
	return start >= m_TEX0.TBP0 && end <= UnwrappedLastBlock();
}

bool GSTextureCache::Surface::Overlaps(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const
{
	return OverlapsHelper(static_cast<u32>(m_TEX0.TBP0), UnwrappedLastBlock(), bp, bw, psm, rect);
}

bool GSTextureCache::Surface::OverlapsHelper(u32 t_start, u32 t_end, u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const
{
	u32 start = UnwrappedBlock(bp, bw, psm, rect.x, rect.y);
	u32 end = UnwrappedBlock(bp, bw, psm, rect.z - 1, rect.w - 1);
	const GSVector2i pgs = Psm(psm).pageSize;
	// Blocks are scrambled within a page, so the last pixel's block need not be the highest one. A
	// rectangle ending on page edges has its end moved up to the last block of the page, such as
	// 1050 to 1055. Otherwise a start less than a page above the end is put down to the scrambling
	// and the two are swapped.
	if ((rect.z & (pgs.x - 1)) == 0 && (rect.w & (pgs.y - 1)) == 0)
		end = ((end + 31) & ~31u) - 1;
	else if (start > end && start - end < 32)
		std::swap(start, end);
	// A range reaching block 16384 or beyond wraps, block 16384 being block 0 again.
	if (t_end >= WRAP && end < t_start)
	{
		// For a target spanning 16000 to 16484, a write to blocks 50 to 60 is counted as 16434 to
		// 16444 and so falls inside it.
		start += WRAP;
		end += WRAP;
	}
	if (t_start <= t_end && start <= end && t_start <= end && start <= t_end)
		return true;
	// A write that wraps reaches the start of memory with its end.
	return t_start <= t_end && t_end < WRAP && end >= WRAP && start <= end && t_start <= end - WRAP;
}

// Starts at the first block of the valid rectangle and not at the base, so a write to the part of
// the surface in front of it does not count as an overlap.
bool GSTextureCache::Target::OverlapsValid(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const
{
	const u32 start = GSLocalMemory::GetStartBlockAddress(
		static_cast<u32>(m_TEX0.TBP0), static_cast<u32>(m_TEX0.TBW), static_cast<u32>(m_TEX0.PSM), m_valid_rect);
	return OverlapsHelper(start, UnwrappedLastBlock(), bp, bw, psm, rect);
}

// This is more than a query: when alpha is wanted from a 24-bit target that has only its colours,
// it can turn the target into the 32-bit format (0x01 becomes 0x00, 0x31 becomes 0x30). It then
// marks alpha dirty over the valid rectangle, unless a pending write already includes alpha, so
// that alpha gets loaded from GS memory.
bool GSTextureCache::Target::HasValidBitsForFormat(u32 psm, bool req_color, bool req_alpha, bool)
{
	switch (psm)
	{
		case PSMT4: return m_rgb_valid && m_alpha_low_valid && m_alpha_high_valid;
		case PSMT8H: return m_alpha_low_valid || m_alpha_high_valid;
		case PSMT4HL: return m_alpha_low_valid;
		case PSMT4HH: return m_alpha_high_valid;
		default: break;
	}
	if (m_alpha_low_valid)
		return !req_color || m_rgb_valid;
	if (req_alpha && !m_alpha_high_valid && m_rgb_valid)
	{
		if ((psm & 0xF) != 0 || (m_TEX0.PSM & 0xE) != 0)
			return false;
		// A 24-bit picture read as 32-bit: its alpha is whatever GS memory holds.
		m_TEX0.PSM = m_TEX0.PSM & ~0xFu;
		if (!(m_dirty_rects.GetDirtyChannels() & ALPHA_CHANNEL))
			AddDirtyRectTarget(
				this, m_valid_rect, static_cast<u32>(m_TEX0.PSM), static_cast<u32>(m_TEX0.TBW), ALPHA_CHANNEL, false);
		return true;
	}
	return (!req_color || m_rgb_valid) && (!req_alpha || m_alpha_high_valid);
}

// The result is drawn into a second texture, which then takes the place of the first. Only the
// valid rectangle, in scaled pixels and cut to the texture, is converted. On failure the old
// texture stays and false is returned. The flag m_alpha_scaled is left to the caller, and the
// failure text needs one %x for the base.
bool GSTextureCache::Target::ConvertRTAlpha(ShaderConvert shader, const char* failure)
{
	GSTexture* fresh = nullptr;
	if (m_texture && g_gs_device)
	{
		const GSVector4i whole(0, 0, m_texture->GetWidth(), m_texture->GetHeight());
		const GSVector4i r = GSVector4i(GSVector4(m_valid_rect) * GSVector4(m_scale)).rintersect(whole);
		fresh = g_gs_device->CreateCompatible(m_texture, !r.eq(whole), true);
		if (fresh)
		{
			const GSVector4 size(static_cast<float>(whole.z), static_cast<float>(whole.w), static_cast<float>(whole.z),
				static_cast<float>(whole.w));
			g_gs_device->StretchRect(
				m_texture, GSVector4(r) / size, fresh, GSVector4(r), ShaderConvertSelector(shader, 0xF), Filter::Nearest);
			g_gs_device->Recycle(m_texture);
			m_texture = fresh;
		}
	}
	if (!fresh)
		Console.Warning(failure, static_cast<u32>(m_TEX0.TBP0));
	return fresh != nullptr;
}

void GSTextureCache::Target::UnscaleRTAlpha()
{
	if (m_type != ColorTarget || !m_alpha_scaled)
		return;
	// When the highest alpha is 0, halving changes nothing, so dropping the flag is enough. If the
	// conversion fails the flag stays set, and callers have to look at it afterwards, as
	// LookupPaletteSource does.
	if (m_alpha_max >= 1 &&
		!ConvertRTAlpha(
			ShaderConvert::RTA_DECORRECTION, "Failed to allocate a texture to unscale the alpha of target %x; it stays doubled"))
		return;
	m_alpha_scaled = false;
}

void GSTextureCache::RememberSurfaceOffset(const SurfaceOffsetKey& key, const SurfaceOffset& so)
{
	// Emptying the whole map when it is full costs only time, since an offset can be worked out
	// again from its key.
	if (m_surface_offsets.size() >= MAX_SURFACE_OFFSETS)
		m_surface_offsets.clear();
	m_surface_offsets.emplace(key, so);
}

// Finds the part of surface B that holds surface A, in B's pixels, by looking for A's first block
// in B and then for its last. If A starts 32 blocks after a 32-bit B that is several pages wide,
// the corner is at (64, 0). The result is invalid when a rectangle is empty or negative, when the
// block ranges do not meet, or when A's first block is not found in B.
GSTextureCache::SurfaceOffset GSTextureCache::ComputeSurfaceOffset(const SurfaceOffsetKey& key)
{
	const SurfaceOffsetKeyElem& a = key.elems[0];
	const SurfaceOffsetKeyElem& b = key.elems[1];
	const GSVector2i a_bs = Psm(a.psm).blockSize;
	const GSVector2i b_bs = Psm(b.psm).blockSize;
	const GSVector4i a_rect = AlignOut(a.rect, a_bs);
	const GSVector4i b_rect = AlignOut(b.rect, b_bs);
	if (a_rect.rempty() || a_rect.x < 0 || a_rect.y < 0 || b_rect.rempty() || b_rect.x < 0 || b_rect.y < 0)
		return {};

	// These block numbers are wrapped, so a surface running over the end of memory ends below its
	// base and is refused by the range test.
	const u32 a_end = BlockOf(a.bp, a.bw, a.psm, a_rect.z - 1, a_rect.w - 1);
	const u32 b_end = BlockOf(b.bp, b.bw, b.psm, b_rect.z - 1, b_rect.w - 1);
	if (!(a.bp <= a_end && b.bp <= b_end && a_end >= b.bp && a.bp <= b_end))
		return {};

	if (const auto it = m_surface_offsets.find(key); it != m_surface_offsets.end())
		return it->second;

	SurfaceOffset so;
	const auto store = [&]()
	{
		RememberSurfaceOffset(key, so);
		return so;
	};

	// A's first pixel lies in the block of its base, moved within the page by the layout's block
	// scrambling (depth layouts keep it elsewhere than colour ones).
	const u32 a_first = BlockOf(a.bp, a.bw, a.psm, 0, 0);
	// When A begins before B, B's own corner is the start of the shared part and no search is
	// needed.
	int sx = b_rect.x, sy = b_rect.y;
	if (a.bp >= b.bp)
	{
		bool found = false;
		int x = b_rect.x, y = b_rect.y;
		for (y = b_rect.y; y < b_rect.w && !found; y += b_bs.y)
		{
			for (x = b_rect.x; x < b_rect.z; x += b_bs.x)
			{
				if (BlockOf(b.bp, b.bw, b.psm, x, y) == a_first)
				{
					found = true;
					sx = x;
					sy = y;
					break;
				}
			}
		}
		// Failures are stored as well, so that a pair that does not fit is not scanned again on
		// each call.
		if (!found)
		{
			so.b2a_offset = GSVector4i(x, y, 0, 0);
			return store();
		}
	}

	// Which of the two ends lies further: compared by position, with the depth layouts' scrambling
	// of blocks within a page undone (their last pixel's block is not the page's highest).
	if ((a_end ^ Psm(a.psm).swizzle.blockXor) >= (b_end ^ Psm(b.psm).swizzle.blockXor))
	{
		// A reaches at least as far as B, so the shared part runs to B's own right and bottom
		// edges.
		so.is_valid = true;
		so.b2a_offset = GSVector4i(sx, sy, b_rect.z, b_rect.w);
		return store();
	}

	// Here x and y are exclusive edges, and the pixel tested is the one just inside them. With 8
	// pixel blocks and a start of 64, edge 72 tests pixel 71.
	for (int y = sy; y <= b_rect.w; y += b_bs.y)
	{
		for (int x = sx; x <= b_rect.z; x += b_bs.x)
		{
			if (BlockOf(b.bp, b.bw, b.psm, x - 1, y - 1) != a_end)
				continue;
			// An edge equal to the start would give an empty rectangle. One more pixel, rounded
			// out to blocks, makes it one block wide: 64 becomes 65 and then 72.
			const int ex = x == sx ? x + 1 : x;
			const int ey = y == sy ? y + 1 : y;
			so.is_valid = true;
			so.b2a_offset = AlignOut(GSVector4i(sx, sy, ex, ey), b_bs);
			return store();
		}
	}
	so.b2a_offset = GSVector4i(sx, sy, b_rect.z, b_rect.w);
	return store();
}

GSTextureCache::SurfaceOffset GSTextureCache::ComputeSurfaceOffset(
	u32 bp, u32 bw, u32 psm, const GSVector4i& rect, const Target* t)
{
	if (!t)
		return {};
	const u32 tbp = static_cast<u32>(t->m_TEX0.TBP0);
	const u32 tbw = static_cast<u32>(t->m_TEX0.TBW);
	const u32 tpsm = static_cast<u32>(t->m_TEX0.PSM);
	SurfaceOffsetKey key;
	key.elems[0] = {psm, bp, bw, rect};
	key.elems[1] = {tpsm, tbp, tbw, t->m_valid_rect};
	SurfaceOffset so = ComputeSurfaceOffset(key);
	// Pending writes change while the stored geometry does not, so this test runs on each call,
	// after the lookup. An area overlapping such a write is refused, because the texture there is
	// older than GS memory.
	if (so.is_valid && !t->m_dirty_rects.empty())
	{
		const u32 start = GSLocalMemory::GetStartBlockAddress(tbp, tbw, tpsm, so.b2a_offset);
		const u32 end = GSLocalMemory::GetEndBlockAddress(tbp, tbw, tpsm, so.b2a_offset);
		if (start <= end)
		{
			for (const GSDirtyRect& d : t->m_dirty_rects)
			{
				const u32 d_start = GSLocalMemory::GetStartBlockAddress(tbp, d.bw, d.psm, d.rect);
				const u32 d_end = GSLocalMemory::GetEndBlockAddress(tbp, d.bw, d.psm, d.rect);
				if (d_start <= end && start <= d_end)
					return {};
			}
		}
	}
	return so;
}

// Returns the first other target of the given type that lies wholly within this one and has the
// same buffer width. A partial overlap does not count.
GSTextureCache::Target* GSTextureCache::FindTargetOverlap(Target* target, int type, int psm)
{
	const u32 end = target->UnwrappedLastBlock();
	FastList<Target*>& list = m_targets[type];
	for (u16 i = list.Front(); i != 0; i = list.Next(i))
	{
		Target* t = list.Get(i);
		if (t == target)
			continue;
		if (t->m_TEX0.TBW == target->m_TEX0.TBW && t->m_TEX0.TBP0 >= target->m_TEX0.TBP0 && t->UnwrappedLastBlock() <= end &&
			GSUtil::HasCompatibleBits(static_cast<u32>(t->m_TEX0.PSM), static_cast<u32>(psm)))
			return t;
	}
	return nullptr;
}

// Compares addresses only and never follows t, so the pointer may belong to a target already
// deleted. A newer target at the same address would match too.
bool GSTextureCache::HasTarget(const Target* t) const
{
	for (const FastList<Target*>& list : m_targets)
		for (u16 i = list.Front(); i != 0; i = list.Next(i))
			if (list.Get(i) == t)
				return true;
	return false;
}

void GSTextureCache::InvalidateSourcesFromTarget(const Target* t)
{
	// The sources are gathered first because DeleteSource removes them from m_all, which would
	// upset a loop running over it.
	std::vector<Source*> doomed;
	for (Source* s : m_sources.m_all)
		if (s->m_origin_target == t)
			doomed.push_back(s);
	for (Source* s : doomed)
		DeleteSource(s);
	if (m_temporary_source && m_temporary_source->m_origin_target == t)
		InvalidateTemporarySource();
}

// Folds targets that lie inside dst into it and deletes them, leaving one surface to look after.
// If src samples one of them it is moved over to dst with the picture it has; other sources made
// from a folded target are deleted.
void GSTextureCache::CombineAlignedInsideTargets(Target* dst, Source* src)
{
	if (GSConfig.UserHacks_TextureInsideRt == 0 || !dst)
		return;
	const u32 dbp = static_cast<u32>(dst->m_TEX0.TBP0);
	const u32 dbw = static_cast<u32>(dst->m_TEX0.TBW);
	const u32 dpsm = static_cast<u32>(dst->m_TEX0.PSM);
	const u32 dend = dst->UnwrappedLastBlock();
	const GSVector2i pgs = Psm(dpsm).pageSize;
	const u32 row_pages = std::max(dbw, 1u);

	FastList<Target*>& list = m_targets[dst->m_type];
	for (u16 i = list.Front(); i != 0;)
	{
		// Fetched now, because DeleteTarget frees the slot of the current target.
		const u16 next = list.Next(i);
		Target* t = list.Get(i);
		const u32 tbp = static_cast<u32>(t->m_TEX0.TBP0);
		const u32 tbw = static_cast<u32>(t->m_TEX0.TBW);
		if (t == dst || tbp < dbp || t->UnwrappedLastBlock() > dend || !(tbw == 1 || tbw == dbw) ||
			Psm(static_cast<u32>(t->m_TEX0.PSM)).bitsPerPixel != Psm(dpsm).bitsPerPixel)
		{
			i = next;
			continue;
		}
		// The distance in pages becomes a column and a row of dst. In a 32-bit target 10 pages
		// wide, 23 pages are column 3 and row 2, which is pixel (192, 64). A target that would
		// stick out over dst's right edge from there is passed over.
		const u32 page_offset = (tbp - dbp) / 32;
		const u32 x_pages = page_offset % row_pages;
		if (x_pages + static_cast<u32>(CeilDiv(t->m_valid_rect.z, pgs.x)) > dbw)
		{
			i = next;
			continue;
		}

		// Its picture is copied over and may even be taken by the source: it must be final first.
		if (m_target_removal_hook)
			m_target_removal_hook(t);
		const bool newer = t->m_last_draw_number > dst->m_last_draw_number;
		const bool outside = t->m_valid_rect.rintersect(dst->m_valid_rect).rempty();
		if ((newer || outside) && !t->m_drawn_since_readback.rempty() && t->m_texture && dst->m_texture)
		{
			t->Update(false);
			const GSVector4i area = t->m_drawn_since_readback +
				Shift(static_cast<int>(x_pages) * pgs.x, static_cast<int>(page_offset / row_pages) * pgs.y);
			const GSVector4 t_size(static_cast<float>(t->m_unscaled_size.x), static_cast<float>(t->m_unscaled_size.y),
				static_cast<float>(t->m_unscaled_size.x), static_cast<float>(t->m_unscaled_size.y));
			// The source rectangle is a fraction of the unscaled size and the destination is in
			// dst's scaled pixels, so the two targets may have different scales.
			const GSVector4 src_rect = GSVector4(t->m_drawn_since_readback) / t_size;
			const GSVector4 dst_rect = GSVector4(area) * GSVector4(dst->m_scale);
			if (dst->m_type == DepthTarget)
			{
				g_gs_device->StretchRectAuto(t->m_texture, src_rect, dst->m_texture, dst_rect, Filter::Nearest, 32, 32);
			}
			else
			{
				// Alpha is copied only when the folded target's format has it and some of it is
				// valid; otherwise dst keeps its own.
				const bool alpha = (t->m_alpha_low_valid || t->m_alpha_high_valid) &&
					(GSUtil::GetChannelMask(static_cast<u32>(t->m_TEX0.PSM)) & ALPHA_CHANNEL);
				g_gs_device->StretchRectAutoMask(t->m_texture, src_rect, dst->m_texture, dst_rect, t->m_rgb_valid, t->m_rgb_valid,
					t->m_rgb_valid, alpha, 32, 32);
			}
			dst->m_alpha_low_valid |= t->m_alpha_low_valid;
			dst->m_alpha_high_valid |= t->m_alpha_high_valid;
			dst->m_rgb_valid |= t->m_rgb_valid;
			dst->m_valid_rect = dst->m_valid_rect.eq(GSVector4i::zero()) ? area : dst->m_valid_rect.runion(area);
			// The valid rectangle may have grown, and the overlap tests go by the last block, so
			// it has to follow.
			dst->m_last_block = GSLocalMemory::GetEndBlockAddress(dbp, dbw, dpsm, dst->m_valid_rect);
			if (dst->m_drawn_since_readback.rempty())
				dst->m_drawn_since_readback = area.rintersect(dst->m_valid_rect);
			else
				dst->m_drawn_since_readback = dst->m_drawn_since_readback.runion(area);
		}

		if (src && src->m_origin_target == t)
		{
			// The source keeps the picture it samples: it takes the texture over from the retired
			// target, giving back a copy of its own first.
			if (OwnsTexture(src) && src->m_texture)
			{
				m_target_bytes -= TextureBytes(src->m_texture);
				g_gs_device->Recycle(src->m_texture);
			}
			else if (src->m_hash_cache_entry)
			{
				if (src->m_hash_cache_entry->refcount > 0)
					src->m_hash_cache_entry->refcount--;
				src->m_hash_cache_entry = nullptr;
			}
			src->m_texture = t->m_texture;
			src->m_origin_target = dst;
			src->m_shared_texture = false;
			src->m_samples_target_texture = false;
			// The bytes remain in the target counter, which is where a source with an origin
			// target belongs. With the pointer cleared, DeleteTarget subtracts nothing and the
			// destructor does not recycle the texture the source now owns.
			t->m_texture = nullptr;
		}
		// The loop runs over a copy, as DeleteSource shrinks m_all. It must come before
		// DeleteTarget, or these sources would point at a deleted target.
		for (Source* s : std::vector<Source*>(m_sources.m_all.begin(), m_sources.m_all.end()))
			if (s != src && s->m_origin_target == t)
				DeleteSource(s);
		DeleteTarget(t, i);
		i = next;
	}
}

// Records an area where GS memory is newer than the target's texture. Entries with the same
// format, width and channels are merged where that makes one clean rectangle, so that a run of
// strip uploads does not pile up as a long list.
void GSTextureCache::AddDirtyRectTarget(Target* target, GSVector4i rect, u32 psm, u32 bw, u32 channels, bool linear)
{
	if (rect.rempty())
		return;
	GSDirtyRectList& list = target->m_dirty_rects;
	bool first = true;
	// Going from the back meets the newest entry first, and erasing entry n leaves the lower
	// indices in place.
	for (size_t n = list.size(); n-- > 0;)
	{
		const GSDirtyRect& d = list[n];
		if (d.bw != bw || d.psm != psm || d.channels != channels)
			continue;
		// Only the newest matching entry is tested for already covering the new one.
		if (first && d.rect.rcontains(rect))
			return;
		first = false;
		// Both are compared as cut to the valid rectangle, so parts outside it do not prevent a
		// merge. With equal columns, rows 0 to 32 and 32 to 64 touch and become 0 to 64. The grown
		// rectangle is then tried against the older entries.
		const GSVector4i T = rect.rintersect(target->m_valid_rect);
		const GSVector4i V = d.rect.rintersect(target->m_valid_rect);
		const bool vertical = T.x == V.x && T.z == V.z && ((V.w > T.w && T.w >= V.y) || (T.y > V.y && V.w >= T.y));
		const bool horizontal = T.y == V.y && T.w == V.w && ((T.z >= V.x && V.z > T.z) || (V.z >= T.x && T.x > V.x));
		if (vertical || horizontal || T.rcontains(V))
		{
			rect = rect.runion(d.rect);
			list.erase(list.begin() + static_cast<std::ptrdiff_t>(n));
		}
	}
	list.emplace_back(rect, psm, bw, channels, linear);

	if (!target->m_drawn_since_readback.rempty() &&
		list.front().channels == GSUtil::GetChannelMask(static_cast<u32>(target->m_TEX0.PSM)) &&
		list.GetTotalRect(target->m_TEX0, target->m_unscaled_size).rcontains(target->m_drawn_since_readback) &&
		(list.size() == 1 || target->m_age != 0))
	{
		// What was drawn has been overwritten in GS memory: nothing is left to read back.
		target->m_drawn_since_readback = GSVector4i::zero();
	}
}

// Tells whether a rectangle keeps its shape when its pages are laid out in the other surface. The
// base must lie on a page, be the same, or come with equal width and depth. After that it takes
// equal pages per row, a rectangle within one row of pages or within the first page, or full rows.
// An 8-bit surface with bw 10 has 5 pages per row and a 32-bit one has 10.
bool GSTextureCache::CanTranslate(u32 bp, u32 bw, u32 spsm, GSVector4i r, u32 dbp, u32 dpsm, u32 dbw)
{
	const GSLocalMemory::GSPsmEntry& S = Psm(spsm);
	const GSLocalMemory::GSPsmEntry& D = Psm(dpsm);
	const int sw = static_cast<int>(std::max(bw, 1u)) * 64;
	const int dw = static_cast<int>(std::max(dbw, 1u)) * 64;
	const int spgw = sw / S.pageSize.x;
	const int dpgw = dw / D.pageSize.x;
	const bool same_bpp = S.bitsPerPixel == D.bitsPerPixel;
	const bool aligned = (bp & 31) == 0 || bp == dbp || (std::max(bw, 1u) == std::max(dbw, 1u) && same_bpp);
	const bool origin_on_page = (r.x & (S.pageSize.x - 1)) == 0 && (r.y & (S.pageSize.y - 1)) == 0;
	const bool full_rows = origin_on_page && r.x == 0 && r.z == sw;
	const bool fits_row = spgw <= dpgw && r.width() <= sw && r.height() <= S.pageSize.y;
	const bool in_first_page = origin_on_page && r.z <= S.pageSize.x && r.w <= S.pageSize.y;
	if (!aligned)
		return false;
	if (!same_bpp && !origin_on_page)
		return false;
	return spgw == dpgw || fits_row || in_first_page || full_rows;
}

GSVector4i GSTextureCache::TranslateAlignedRectByPage(const Target* t, u32 sbp, u32 spsm, u32 sbw, const GSVector4i& r, bool flag)
{
	return TranslateAlignedRectByPage(static_cast<u32>(t->m_TEX0.TBP0), t->m_last_block, static_cast<u32>(t->m_TEX0.TBW),
		static_cast<u32>(t->m_TEX0.PSM), t->m_valid_rect, sbp, spsm, sbw, r, flag);
}

// Maps a rectangle of the surface at sbp to pixels of the target at tbp. It first converts units
// when the depths differ or the base lies inside a page, then moves by the page distance, and last
// handles what passes the right edge. Failure gives a zero rectangle, so callers must test for an
// empty result.
GSVector4i GSTextureCache::TranslateAlignedRectByPage(
	u32 tbp, u32 tend, u32 tbw, u32 tpsm, const GSVector4i& tvalid, u32 sbp, u32 spsm, u32 sbw, GSVector4i r, bool flag)
{
	const GSLocalMemory::GSPsmEntry& S = Psm(spsm);
	const GSLocalMemory::GSPsmEntry& T = Psm(tpsm);
	const GSVector2i spg = S.pageSize, sbs = S.blockSize, tpg = T.pageSize, tbs = T.blockSize;
	// A target running over the end of memory has its end below its base, and a source in that
	// wrapped part counts on from 16384. With tbp 16000, tend 100 and sbp 64, the distance is 448
	// blocks or 14 pages.
	if (tend < tbp && sbp < tend)
		sbp += WRAP;
	const int off = static_cast<int>(sbp) - static_cast<int>(tbp);
	// The shift rounds down and the mask never goes negative: a distance of -8 is page -1 and
	// block 24 of it.
	const int page_off = off >> 5;
	const int in_page = off & 31;
	const int sbw1 = static_cast<int>(std::max(sbw, 1u));
	const int tbw1 = static_cast<int>(std::max(tbw, 1u));
	const int spgw = std::max(sbw1 * 64 / spg.x, 1);
	const int tpgw = std::max(tbw1 * 64 / tpg.x, 1);
	const int tw = tbw1 * 64;

	if (S.bitsPerPixel != T.bitsPerPixel || in_page != 0)
	{
		const GSVector4i a = AlignOut(r, in_page != 0 ? sbs : spg);
		// Whole source pages become whole target pages, the rest counts in blocks.
		const auto conv = [](int c, int spage, int sblock, int tpage, int tblock, bool up)
		{
			// Starts round down and ends round up, so no written block is lost. From 32-bit to
			// 8-bit, 72 is one page of 64 and one block of 8, which becomes 128 + 16 = 144.
			const int rem = c % spage;
			return (c / spage) * tpage + (up ? CeilDiv(rem, sblock) : rem / sblock) * tblock;
		};
		GSVector4i n(conv(a.x, spg.x, sbs.x, tpg.x, tbs.x, false), conv(a.y, spg.y, sbs.y, tpg.y, tbs.y, false),
			conv(a.z, spg.x, sbs.x, tpg.x, tbs.x, true), conv(a.w, spg.y, sbs.y, tpg.y, tbs.y, true));
		if (n.rempty())
		{
			Console.Warning("Error translating rect");
			return GSVector4i::zero();
		}
		if (S.bitsPerPixel == T.bitsPerPixel && (sbw < 2 || sbw1 == tbw1))
		{
			SurfaceOffsetKey key;
			key.elems[0] = {spsm, sbp, sbw, r};
			key.elems[1] = {tpsm, tbp, tbw, tvalid};
			bool found = false;
			int ox = 0, oy = 0;
			if (const auto it = m_surface_offsets.find(key); it != m_surface_offsets.end())
			{
				found = it->second.is_valid;
				ox = it->second.b2a_offset.x;
				oy = it->second.b2a_offset.y;
			}
			else
			{
				// The scan for the source's first block starts at the row of pages that should
				// hold it and gives up at row 2048.
				const int y0 = spg.y * (page_off / spgw);
				if (y0 <= 2047)
				{
					for (int y = y0; y < 2048 && !found; y += sbs.y)
					{
						for (int x = 0; x < sbw1 * 64; x += sbs.x)
						{
							if (BlockOf(tbp, sbw, spsm, x, y) == (sbp & 0x3FFF))
							{
								found = true;
								ox = x;
								oy = y;
								break;
							}
						}
					}
					if (found)
						RememberSurfaceOffset(key, SurfaceOffset{true, GSVector4i(ox, oy, 0, 0)});
				}
			}
			if (found)
				n = ClampAtZero(n + GSVector4i(ox, oy, ox, oy));
		}
		r = n;
	}

	if (spgw == tpgw)
	{
		if (in_page == 0)
			r += Shift((page_off % tbw1) * tpg.x, (page_off / tbw1) * tpg.y);
	}
	else
	{
		const int col = page_off % tbw1;
		const int rw = r.width(), rh = r.height();
		const bool fits = col + spgw <= tbw1 && rh <= tpg.y;
		const bool small = rh <= tpg.y && rw <= tpg.x;
		const int cells = std::max(((rw / tpg.x) % spgw) + (rh / tpg.y) * spgw, 1);
		const int pc = r.x / tpg.x, pr = r.y / tpg.y;
		// r0 is the rectangle moved back to the first page, origin its page number in the source
		// and page its number in the target. With 5 source pages per row, column 2 and row 1 are
		// origin 7; 3 pages further on is page 10, column 0 and row 1 of a target 10 pages wide.
		const GSVector4i r0 = r - Shift(pc * tpg.x, pr * tpg.y);
		const int origin = pr * spgw + pc;
		const int page = origin + page_off;
		if (sbw == 0)
		{
			r = GSVector4i(r0.z <= tpg.x ? r0.x : 0, r0.w <= tpg.y ? r0.y : 0, std::min(r0.z, tpg.x), std::min(r0.w, tpg.y));
		}
		else if (spgw <= 1 && cells + col <= tbw1)
		{
			const int left = col * tpg.x + r0.x;
			const int top = (page / tpgw) * tpg.y;
			r = GSVector4i(left, top, left + cells * tpg.x, top + tpg.y);
		}
		else if (fits || small)
		{
			r = r0 + Shift((page % tpgw) * tpg.x, (page / tpgw) * tpg.y);
		}
		else if (r0.width() == spgw * tpg.x)
		{
			// Full source rows are spread over the target's longer or shorter ones: 3 rows of 5
			// pages are 15 pages, which take 2 rows of 10. The result can cover more than was
			// asked for, so it is given only on request or with the setting at 2 or above.
			if (flag || GSConfig.UserHacks_TextureInsideRt >= 2)
			{
				const int rows = CeilDiv(spgw * (r0.height() / tpg.y), tpgw);
				const int top = (page / tpgw) * tpg.y;
				r = GSVector4i(0, top, tpgw * tpg.x, top + rows * tpg.y);
			}
			else
			{
				Console.Warning(
					"Uneven pages mess up sbp %x dbp %x spgw %d dpgw %d src fmt %d dst fmt %d src_rect %d, %d, %d, %d draw %lld",
					sbp, tbp, spgw, tpgw, spsm, tpsm, r.x, r.y, r.z, r.w, static_cast<long long>(GSState::s_n));
				return GSVector4i::zero();
			}
		}
		else
		{
			const int left = ((page + origin) % tpgw) * tpg.x;
			const int top = (page / tpgw) * tpg.y;
			r = GSVector4i(left, top, left + r0.z, top + r0.w);
		}
	}

	if (r.z > tw)
	{
		if (r.x < tw)
		{
			r.z = tpgw * tpg.x;
			r.w += tpg.y;
		}
		else
		{
			// A rectangle wholly beyond the right edge belongs to the next row of pages. In a
			// 32-bit target 640 wide, 640 to 704 becomes 0 to 64, one page lower.
			r += GSVector4i(-tw, tpg.y, -tw, tpg.y);
		}
	}
	return r;
}

// A write's rectangle on its way to the pages of a target it lands in.
struct GSTextureCache::DirtyPageWalk
{
	// DirtyRectByPage fills the members from here to R by position, so their order must match its
	// initialiser.
	Target* t;
	u32 tbp, tbw, tpsm;
	u32 spsm, sbw;
	const GSLocalMemory::GSPsmEntry& S;
	const GSLocalMemory::GSPsmEntry& T;
	u32 channels;
	GSVector4i r; // the write's rectangle in its own layout
	int sbp;      // the write's base, moved with the rectangle
	int off;      // sbp - tbp
	int tw;       // the target's width in pixels
	int sw;       // the write's width, in the target's pixels once converted
	GSVector4i R; // the rectangle being placed
	bool same_bpp = false;
	// Set when R is in the target's layout rather than the write's. Layout(), P and FB have to
	// agree with it.
	bool converted = false;
	// R as the unit conversion left it, before any shift; its alignment to blocks decides whether
	// an offset within the page is looked for.
	GSVector4i R_converted = GSVector4i::zero();
	GSVector2i P = GSVector2i(0, 0), FB = GSVector2i(0, 0); // page and block size of the layout the rectangle is in
	int spgw = 1, tpgw = 1;
	int start = 0; // the first page
	bool unaligned = false;
	// Pixels R could not be moved right without leaving its row. AddDirtyPages adds them during
	// the walk, where they can run on into later pages.
	int xcarry = 0;
	// The block compared with sbp: when the two are equal, R already includes the write's offset
	// from the target.
	int base = 0;
	// Keeps AddDirtyPages from adding an offset within the page that R already includes.
	bool moved_in_page = false;
	bool offset = false;
	bool depth_unaligned = false;
	const GSLocalMemory::GSPsmEntry& Layout() const { return converted ? T : S; }
};

void GSTextureCache::AddDirtyPart(const DirtyPageWalk& w, const GSVector4i& rect)
{
	// The ways of marking a write end here, with a rectangle in target pixels. Cutting it to the
	// valid rectangle drops what falls beside or below the target's contents. It is stored in the
	// target's own format and width, but with the channels of the write's format.
	const GSVector4i c = rect.rintersect(w.t->m_valid_rect);
	if (!c.rempty())
		AddDirtyRectTarget(w.t, c, w.tpsm, w.tbw, w.channels, false);
}

// The rectangle in the target's units (blocks, columns or pages, by what the offset and sizes
// allow) and the write's width in target pixels. False when nothing remains.
bool GSTextureCache::ConvertDirtyRectUnits(DirtyPageWalk& w)
{
	const GSLocalMemory::GSPsmEntry& S = w.S;
	const GSLocalMemory::GSPsmEntry& T = w.T;
	const GSVector4i& r = w.r;
	const GSVector2i scs = ColumnSize(S);
	GSVector2i unit, target_unit;
	bool column = false;
	// Away from the base, equal depths are widened to blocks and different depths to pages. At the
	// base, a write within a single column keeps column precision if both layouts are depth or
	// both are not, and anything else is widened to pages.
	if (w.off != 0)
	{
		unit = w.same_bpp ? S.blockSize : S.pageSize;
		target_unit = T.blockSize;
	}
	else if (r.z <= scs.x && r.w <= scs.y && S.isDepth == T.isDepth)
	{
		unit = scs;
		target_unit = ColumnSize(T);
		column = true;
	}
	else
	{
		unit = S.pageSize;
		target_unit = T.blockSize;
	}
	// Counting what lies below a whole page in units of the alignment (columns or blocks) keeps
	// the byte count of the write.
	const GSVector2i count_unit = column ? scs : S.blockSize;
	// A 4-bit write 160 pixels wide is first widened to 256, two pages of 128, and then becomes 2
	// * 64 = 128 pixels of a 32-bit target.
	GSVector4i R = AlignOut(w.R, unit);
	const auto conv = [](int c, int spage, int sunit, int tpage, int tunit, bool up)
	{
		const int rem = c % spage;
		return (c / spage) * tpage + (up ? CeilDiv(rem, sunit) : rem / sunit) * tunit;
	};
	R = GSVector4i(conv(R.x, S.pageSize.x, count_unit.x, T.pageSize.x, target_unit.x, false),
		conv(R.y, S.pageSize.y, count_unit.y, T.pageSize.y, target_unit.y, false),
		conv(R.z, S.pageSize.x, count_unit.x, T.pageSize.x, target_unit.x, true),
		conv(R.w, S.pageSize.y, count_unit.y, T.pageSize.y, target_unit.y, true));
	w.R = R;
	if (R.rempty())
		return false;
	// The source width in target pixels: only a change of depth changes it.
	if (!w.same_bpp)
	{
		// The number of pages per row has to survive the change of depth. A 32-bit write 640 wide
		// has 10 pages of 64 pixels and becomes 1280 in an 8-bit target, whose pages are 128 wide;
		// the other way 1280 becomes 640.
		if (T.bitsPerPixel < 16)
			w.sw *= 2;
		else if (S.bitsPerPixel < 16 && (w.sw % 128) == 0)
			w.sw = std::max(w.sw / 2, 64);
	}
	return true;
}

// A write whole pages away from the target's base: the rectangle moves by those pages, rows
// and columns, and the base with it.
void GSTextureCache::ShiftByWholePages(DirtyPageWalk& w)
{
	const GSVector2i P = w.P;
	const int page_off = w.off >> 5;
	GSVector4i R = w.R;
	// Division rounds towards zero, so a write before the target gets a negative row and column:
	// -12 pages at 10 per row are row -1 and column -2.
	const int rows = page_off / w.spgw;
	const int col = page_off - rows * w.spgw;
	// Clamping cuts off what lies above the target's first row.
	R = ClampAtZero(R + GSVector4i(0, rows * P.y, 0, rows * P.y));
	if (col > 0)
	{
		// A write as wide as its row cannot move right at all: m below is 0 and the whole shift is
		// kept for the page walk.
		if (R.z == w.sw)
			w.xcarry = col * P.x;
		const int m = std::min(col * P.x, w.sw - R.z);
		R = ClampAtZero(R + GSVector4i(m, 0, m, 0));
		w.sbp -= col * 32;
	}
	else if (col < 0)
	{
		const int m = std::min(R.x, -col * P.x);
		R = ClampAtZero(R - GSVector4i(m, 0, m, 0));
		w.sbp += (m / P.x) * 32;
	}
	// The base moves along with the rectangle, so off keeps only what R does not yet include. At
	// 10 pages per row, 741 blocks are 23 pages and 5 blocks: R goes 2 rows down and, given room,
	// 3 pages right, and off is 5.
	w.sbp -= rows * w.spgw * 32;
	w.off = w.sbp - static_cast<int>(w.tbp);
	if (w.xcarry != 0)
		w.start = (w.start / w.spgw) * w.spgw;
	if ((w.start / w.spgw) * w.spgw < 0 && R.x == 0 && R.y == 0)
		w.start -= rows * w.spgw;
	w.R = R;
}

bool GSTextureCache::FindWriteOffsetInPage(const DirtyPageWalk& w, int& ox, int& oy)
{
	// The key uses the base as it is now, so the shift by whole pages has to be done before. ox
	// and oy mean something only when the result is true.
	SurfaceOffsetKey key;
	key.elems[0] = {w.spsm, static_cast<u32>(w.sbp), w.sbw, w.r};
	key.elems[1] = {w.tpsm, w.tbp, w.tbw, w.t->m_valid_rect};
	if (const auto it = m_surface_offsets.find(key); it != m_surface_offsets.end())
	{
		ox = it->second.b2a_offset.x;
		oy = it->second.b2a_offset.y;
		return it->second.is_valid;
	}
	// A write at the target's own base that was left in its own coordinates starts with the
	// block at its (0, 0), which a depth layout does not number sbp: look for that block in
	// the target's layout, or a depth write over a depth target would land on another block.
	const bool at_base = w.off == 0 && !w.converted;
	const GSLocalMemory::GSPsmEntry& L = at_base ? w.T : w.Layout();
	const u32 want = at_base ? w.S.swizzle.bn(0, 0, static_cast<u32>(w.sbp), w.sbw) : static_cast<u32>(w.sbp & 0x3FFF);
	bool found = false;
	// One page is enough, since a write starting after the target's base is less than a page away
	// by now. Blocks do not run in reading order: in the 32-bit layout, block 4 of a page is found
	// at (16, 0).
	for (int y = 0; y < w.P.y && !found; y += w.FB.y)
	{
		for (int x = 0; x < w.P.x; x += w.FB.x)
		{
			if (L.swizzle.bn(x, y, w.tbp, static_cast<u32>(w.spgw)) == want)
			{
				found = true;
				ox = x;
				oy = y;
				break;
			}
		}
	}
	if (found)
		RememberSurfaceOffset(key, SurfaceOffset{true, GSVector4i(ox, oy, 0, 0)});
	return found;
}

void GSTextureCache::PlaceWriteInPage(DirtyPageWalk& w)
{
	const GSVector2i P = w.P, FB = w.FB;
	// Without a remaining offset there is nothing to look for, and R is widened to whole pages.
	// The same goes for a write larger than a page in either direction, except for unaligned depth
	// writes.
	if (w.off <= 0 && !w.depth_unaligned)
	{
		w.R = AlignOut(w.R, P);
		return;
	}
	if ((w.R.width() / FB.x > P.x / FB.x || w.R.height() / FB.y > P.y / FB.y) && !w.depth_unaligned)
	{
		w.R = AlignOut(w.R, P);
		return;
	}
	int ox = 0, oy = 0;
	if (!FindWriteOffsetInPage(w, ox, oy))
		return;
	if (ox != 0 && w.R.z + ox > w.sw)
	{
		if (!(w.R.z + ox > w.tw))
			w.xcarry += ox;
		ox = 0;
	}
	w.R = ClampAtZero(w.R + GSVector4i(ox, oy, ox, oy));
	if (w.off > 0 && !w.depth_unaligned)
	{
		// Both are worked out again from where R now begins. With nothing carried they are equal,
		// which lets DirtyRectByPage mark R in one piece.
		w.sbp = static_cast<int>(w.T.swizzle.bn(w.xcarry + ox, oy, w.tbp, w.tbw));
		w.base = static_cast<int>(w.T.swizzle.bn(ox, oy, w.tbp, w.tbw));
		w.moved_in_page = true;
	}
}

void GSTextureCache::AddDirtyPages(DirtyPageWalk& w)
{
	const GSVector2i P = w.P, FB = w.FB;
	GSVector4i& R = w.R;
	// Pages are numbered along the write's rows; skip is the gap from the end of one row to the
	// start of the next, and count spans the first page to the last. A write 3 pages wide and 2
	// high at 10 per row has skip 7 and count 13, and visits pages 0 to 2 and 10 to 12.
	const int wide = CeilDiv(std::max(P.x, R.width()), P.x);
	const int wide_floor = std::max(P.x, R.width()) / P.x;
	const int high = std::max(P.y, R.height()) / P.y;
	const int skip = w.spgw - wide;
	const int count = wide_floor * high + (high - 1) * skip;
	int yoff = 0;
	if (w.offset)
	{
		const int mx = R.x % P.x, my = R.y % P.y;
		w.xcarry += mx;
		yoff = my;
		if (w.off > 0 && !w.moved_in_page)
		{
			const int bpr = P.x / FB.x;
			w.xcarry += (w.off % bpr) * FB.x;
			yoff += (w.off / bpr) * FB.y;
		}
		R -= GSVector4i(mx, my, mx, my);
	}
	if (count < 1)
		return;

	const int sw = w.sw, tw = w.tw;
	// True when each page of the write falls exactly on one page of the target. Otherwise the
	// parts are moved within the page and may be split at the target's right edge.
	const bool aligned_walk = ((w.sbp & 31) == 0 || w.sbp == w.base) && w.xcarry == 0 && (R.z <= sw || (R.z % sw) == 0) &&
		((sw % P.x) == 0 || count == 1) && (R.x % P.x) == 0;
	if (!aligned_walk)
	{
		const int mx = R.x % P.x, my = R.y % P.y;
		w.xcarry += mx;
		yoff += my;
		R -= GSVector4i(mx, my, mx, my);
	}
	// A single page keeps its real size, and a single column of pages its real width, so that a
	// small write does not mark a full page.
	const int width = (count == 1 || wide == 1) ? R.width() : P.x;
	const int height = count == 1 ? R.height() : P.y;

	// Whole pages of the carried pixels go into the page number and the rest into xin: 200 pixels
	// with 64 wide pages are 3 pages and 8 pixels.
	int p = aligned_walk ? w.start : w.start + w.xcarry / P.x;
	const int end = p + count;
	const int xin = aligned_walk ? 0 : w.xcarry % P.x;
	const int tpgw = w.tpgw;
	for (int k = 0; p < end;)
	{
		// The same page number is laid out by the target's row length, which is how rows of
		// different widths are reconciled: page 12 is column 4 and row 1 of a target 8 pages wide.
		const int left = P.x * (p % tpgw) + xin;
		const int top = P.y * (p / tpgw) + yoff;
		if (aligned_walk)
		{
			AddDirtyPart(w, GSVector4i(left, top, left + width, top + height));
		}
		else
		{
			AddDirtyPart(w, GSVector4i(left, top, std::min(left + width, tw), top + height));
			if (left + width > tw)
			{
				const int y2 = P.y * ((p + 1) / tpgw);
				AddDirtyPart(w, GSVector4i(0, y2, left + width - tw, y2 + height));
			}
		}
		if (k + 1 == wide)
		{
			p += skip + 1;
			k = 0;
		}
		else
		{
			p++;
			k++;
		}
	}
}

// Marks what a write of r at sbp_in touches in target t. The steps depend on their order: convert
// units, shift by whole pages, place within the page, then add R as one piece or page by page.
// Each reads fields of the walk that the earlier ones have set.
void GSTextureCache::DirtyRectByPage(u32 sbp_in, u32 spsm, u32 sbw, Target* t, GSVector4i r)
{
	if (r.rempty())
		return;
	const u32 tbp = static_cast<u32>(t->m_TEX0.TBP0);
	const u32 tbw = static_cast<u32>(t->m_TEX0.TBW);
	const u32 tpsm = static_cast<u32>(t->m_TEX0.PSM);
	DirtyPageWalk w{t, tbp, tbw, tpsm, spsm, sbw, Psm(spsm), Psm(tpsm), GSUtil::GetChannelMask(spsm), r, static_cast<int>(sbp_in),
		static_cast<int>(sbp_in) - static_cast<int>(tbp), tbw ? static_cast<int>(tbw) * 64 : 64,
		std::max(static_cast<int>(sbw) * 64, 64), r};

	// A write over the whole target.
	if (GSLocalMemory::GetStartBlockAddress(sbp_in, sbw, spsm, r) <= tbp &&
		GSLocalMemory::GetEndBlockAddress(sbp_in, sbw, spsm, r) >= t->UnwrappedLastBlock())
	{
		AddDirtyPart(w, t->m_valid_rect);
		return;
	}

	w.same_bpp = w.S.bitsPerPixel == w.T.bitsPerPixel;
	w.converted = !w.same_bpp || w.off != 0;
	if (w.converted && !ConvertDirtyRectUnits(w))
		return;
	w.R_converted = w.R;

	const GSLocalMemory::GSPsmEntry& F = w.Layout();
	w.P = F.pageSize;
	w.FB = F.blockSize;
	w.spgw = std::max(CeilDiv(w.sw, w.P.x), 1);
	w.tpgw = std::max(CeilDiv(w.tw, w.P.x), 1);
	// The first page as counted from the target's base, taken before R is moved. In a 32-bit
	// layout 640 wide, R at (128, 32) with an offset of 64 blocks gives 10 + 2 + 2 = 14.
	w.start = (w.R.y / w.P.y) * (w.sw / 64) + w.R.x / w.P.x + (w.off >> 5);
	w.unaligned = !IsAligned(w.R, w.P);
	if (w.off >= 32 || w.off < 0)
		ShiftByWholePages(w);

	// Depth layouts number the blocks of a page differently, so a depth write off the page grid
	// needs the search within the page even at offset 0.
	w.depth_unaligned = F.isDepth && w.unaligned;
	w.offset = w.off != 0 || w.depth_unaligned;
	w.base = static_cast<int>(tbp);
	if (w.offset && IsAligned(w.R_converted, w.FB))
		PlaceWriteInPage(w);

	// With equal row widths, or a write within the first row of pages and the target's width, R
	// has the same shape in the target and can be added whole. Otherwise its rows break at other
	// places and it is walked page by page.
	if ((w.sw == w.tw || (w.R.z <= w.tw && w.R.w <= w.P.y)) && w.sbp == w.base)
	{
		AddDirtyPart(w, w.R);
		return;
	}
	AddDirtyPages(w);
}
