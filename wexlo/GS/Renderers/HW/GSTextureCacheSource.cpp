// Sources decoded from GS memory: the pages they cover, the lazy block-by-block upload and the whole
// level preload, the read-back of a source into GS memory, the hash cache that finds textures again
// by their contents, and the once-a-frame ageing of everything the cache holds.
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include "common/AlignedMalloc.h"
#include "common/Console.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/GSState.h"
#include "wexlo/GS/GSUtil.h"
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"

#include <algorithm>
#include <cstring>
#include <limits>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace
{
	constexpr u32 PSMT8 = 0x13;
	constexpr u32 PSMT4 = 0x14;
	constexpr u32 PSMT8H = 0x1b;
	constexpr u32 PSMT4HH = 0x2c;

	// An unreferenced entry is dropped once its age passes this value: counting from 0, that is on
	// the 31st ageing pass in a row that finds it unused.
	constexpr u32 HASH_CACHE_MAX_AGE = 30;
	// A soft limit. AgeHashCache passes over referenced entries, so the map stays above 800 while
	// more than that many are in use.
	constexpr size_t HASH_CACHE_MAX_ENTRIES = 800;

	// Kept between calls so that its storage is reused. It holds copies of keys rather than
	// iterators, and AgeHashCache looks each key up again before removing anything.
	std::vector<std::pair<GSTextureCache::HashCacheKey, u16>> s_purge_list;

	// The mask keeps the table index within 0 to 63 whatever value is passed in.
	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		return GSLocalMemory::m_psm[psm & 63];
	}

	// Copies the register through memcpy, so it can be masked and compared as one integer without
	// breaking the aliasing rules.
	template <class Reg>
	u64 Bits(const Reg& r)
	{
		static_assert(sizeof(Reg) == sizeof(u64));
		u64 v;
		std::memcpy(&v, &r, sizeof(v));
		return v;
	}

	// Null while there is no renderer. Callers test for that before they touch memory.
	GSLocalMemory* LocalMemory()
	{
		return g_gs_renderer ? &g_gs_renderer->GetLocalMemory() : nullptr;
	}

	// Rounds up to a multiple of 32, so 100 gives 128. The sum is made in 64 bits and cut to 32 on
	// return, so callers must pass values that fit.
	u32 Align32(u64 bytes)
	{
		return static_cast<u32>((bytes + 31) & ~static_cast<u64>(31));
	}

	// A scratch buffer of at least `bytes`: the shared unswizzle buffer when it is large enough, else
	// an allocation of its own that the holder frees.
	class Scratch
	{
	public:
		// Old contents are not kept and new ones are not initialised. Two holders alive at once
		// could both be given the shared buffer and overwrite each other, so let one go out of
		// scope before the next is filled.
		bool Get(size_t bytes)
		{
			if (bytes <= GSTextureCache::UNSWIZZLE_BUFFER_SIZE && GSTextureCache::GetUnswizzleBuffer())
			{
				m_data = GSTextureCache::GetUnswizzleBuffer();
				return true;
			}
			Release();
			m_owned = static_cast<u8*>(_aligned_malloc(bytes, 32));
			m_data = m_owned;
			return m_data != nullptr;
		}
		void Release()
		{
			// Frees only memory this object allocated: m_owned stays null while the shared buffer
			// is in use, and freeing null does nothing.
			_aligned_free(m_owned);
			m_owned = nullptr;
			m_data = nullptr;
		}
		u8* Data() const { return m_data; }
		~Scratch() { Release(); }

	private:
		u8* m_data = nullptr;
		u8* m_owned = nullptr;
	};

	// The palette index reader fills one byte per texel and the colour reader four. Callers must
	// size their pitch with the same choice.
	GSLocalMemory::readTextureFn Reader(u32 psm, bool indices)
	{
		return indices ? Psm(psm).readTextureP : Psm(psm).readTexture;
	}

	// Feeds the texels one level of a texture reads into the hash state.
	bool HashTextureLevel(
		const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, GSTextureCache::SourceRegion region, XXH3_state_t* state)
	{
		GSLocalMemory* mem = LocalMemory();
		if (!mem)
			return false;
		const GSLocalMemory::GSPsmEntry& e = Psm(TEX0.PSM);
		const GSVector2i bs = e.blockSize;
		const GSVector4i rect = region.GetRect(1 << TEX0.TW, 1 << TEX0.TH);
		// The readers work in whole blocks, so the rectangle is widened to block edges. The part
		// asked for is picked out again below.
		const GSVector4i block_rect = rect.ralign<Align_Outside>(bs);
		const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);

		// Formats that use every bit of their words hash the swizzled blocks as they lie in memory.
		if (rect.width() >= bs.x && rect.height() >= bs.y && !region.HasX() && (!region.HasY() || region.GetMinY() == 0) &&
			e.frameMask == 0xFFFFFFFFu)
		{
			// Blocks are gathered into runs first: one hash update per block costs more than the copy.
			constexpr size_t RUN = 64 * 1024;
			// RUN is a multiple of the 256-byte block, so filled lands exactly on it and the copy
			// cannot run over the end. With 16x16 blocks, a 256x256 texture gives 256 blocks,
			// which is exactly one full run.
			alignas(64) u8 run[RUN];
			size_t filled = 0;
			const u8* vm = mem->vm8();
			for (int y = block_rect.top; y < block_rect.bottom; y += bs.y)
			{
				for (int x = block_rect.left; x < block_rect.right; x += bs.x)
				{
					std::memcpy(run + filled, vm + static_cast<size_t>(off.bn(x, y)) * 256, 256);
					filled += 256;
					if (filled == RUN)
					{
						XXH3_64bits_update(state, run, RUN);
						filled = 0;
					}
				}
			}
			if (filled)
				XXH3_64bits_update(state, run, filled);
			return true;
		}

		// The other path decodes the texels first and hashes only those inside the rectangle, so
		// bits or neighbours the texture does not use cannot change the result.
		const u32 bpp = e.paletteSize != 0 ? 1 : 4;
		const u32 pitch = Align32(static_cast<u64>(block_rect.width()) * bpp);
		const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(block_rect.height());
		Scratch scratch;
		if (!scratch.Get(bytes))
		{
			Console.Error("Failed to allocate scratch for texture hash");
			return false;
		}
		Reader(TEX0.PSM, e.paletteSize != 0)(*mem, off, block_rect, scratch.Data(), static_cast<int>(pitch), TEXA);
		// Padding at the end of a row holds whatever the buffer held before, so it must stay out
		// of the hash. Only when the wanted bytes fill the whole pitch can the rows go in as one
		// piece; the streaming hash gives the same digest either way.
		const u32 row_bytes = static_cast<u32>(rect.width()) * bpp;
		const u8* first = scratch.Data() + static_cast<size_t>(rect.top - block_rect.top) * pitch +
			static_cast<size_t>(rect.left - block_rect.left) * bpp;
		if (row_bytes == pitch)
			XXH3_64bits_update(state, first, static_cast<size_t>(pitch) * static_cast<size_t>(rect.height()));
		else
			for (int y = 0; y < rect.height(); y++)
				XXH3_64bits_update(state, first + static_cast<size_t>(y) * pitch, row_bytes);
		return true;
	}

	// Relies on the numeric order of the format codes: plain PSMT8 and PSMT4 lie below the range
	// and fall outside it.
	bool IsPaletteHalfFormat(u32 psm)
	{
		return psm >= PSMT8H && psm <= PSMT4HH;
	}
} // namespace

// ---- pages and uploads ----

void GSTextureCache::Source::SetPages()
{
	// Must run before SourceMap::Add, which walks the m_pages built here. It reads the hash cache
	// entry, the region and the origin target, so those have to be set first.
	const int tw = 1 << m_TEX0.TW;
	const int th = 1 << m_TEX0.TH;
	m_wraps_in_buffer = false;
	if (!m_hash_cache_entry)
	{
		// A texture wraps when its buffer is narrower than the texture, so that several texel
		// positions share one block. With TBW 4 a row holds 256 texels, and a 512-wide texture
		// wraps. The two indexed formats have limits of their own when TBW is 0 or 1.
		const u32 tbw = m_TEX0.TBW;
		bool possible;
		if (tbw >= 2)
			possible = static_cast<int>(tbw * 64) < tw;
		else if (m_TEX0.PSM == PSMT4)
			possible = m_TEX0.TW >= 8 || m_TEX0.TH >= 8;
		else if (m_TEX0.PSM == PSMT8)
			possible = m_TEX0.TW >= 8 || m_TEX0.TH >= 7;
		else
			possible = static_cast<int>(tbw * 64) < tw;
		if (possible)
		{
			// A region that reaches beyond the texture's nominal size is not treated as wrapping.
			// An axis without a region counts as 0 and passes.
			const int right = m_region.HasX() ? m_region.GetMaxX() : 0;
			const int bottom = m_region.HasY() ? m_region.GetMaxY() : 0;
			m_wraps_in_buffer = tw >= right && bottom <= th;
		}
	}

	m_page_tile_map = nullptr;
	if (m_wraps_in_buffer && !m_made_from_target)
	{
		// The size test is the reverse of the one in Update, so the map is fetched only for
		// sources loaded block by block. Those preloaded as a whole level do without it.
		const u32 big = std::max<u32>(m_TEX0.TW, m_TEX0.TH), small = std::min<u32>(m_TEX0.TW, m_TEX0.TH);
		const bool large = big > 10 || (big == 10 && small >= 9);
		if (GSConfig.texture_preloading == 0 || large)
			if (GSLocalMemory* mem = LocalMemory())
				m_page_tile_map = mem->GetPage2TileMap(m_TEX0);
	}

	// A region cut from a target is laid out by the target's base, width and format, so its pages
	// have to be found with the target's register.
	GIFRegTEX0 layout = m_TEX0;
	if (m_made_from_target && (m_region.HasX() || m_region.HasY()))
		layout = m_origin_target_TEX0;
	const GSOffset off = GSLocalMemory::GetOffset(layout.TBP0, layout.TBW, layout.PSM);
	m_pages = off.pageLooperForRect(m_region.GetRect(tw, th));
}

void GSTextureCache::SourceMap::Add(Source* s)
{
	// The source goes to the front of the list of every page it covers, and the position in each
	// list is stored with the source under that page number.
	m_all.insert(s);
	s->m_pages.loopPages([&](u32 page) { s->m_page_list_pos[page] = m_by_page[page].InsertFront(s); });
}

// Makes the texels of rect present in one level of the texture. Small textures go through
// PreloadLevel; others load just the missing blocks, merged into larger rectangles and sent by
// Flush. It reads m_TEX0 throughout, which UpdateLayer swaps for the level's own register.
void GSTextureCache::Source::Update(const GSVector4i& rect, int level)
{
	// Use of the source also keeps alive the target it came from, since IncAge counts both ages up
	// and removes what grows too old.
	m_age = 0;
	if (m_origin_target)
		m_origin_target->m_age = 0;
	if (m_made_from_target || m_hash_cache_entry || (m_complete_levels & (1u << level)))
		return;

	const u32 big = std::max<u32>(m_TEX0.TW, m_TEX0.TH), small = std::min<u32>(m_TEX0.TW, m_TEX0.TH);
	if (GSConfig.texture_preloading != 0 && (big < 10 || (big == 10 && small <= 8)))
	{
		PreloadLevel(level);
		return;
	}

	const GSLocalMemory::GSPsmEntry& e = Psm(m_TEX0.PSM);
	const GSVector2i bs = e.blockSize;
	const GSVector4i reg = m_region.GetRect(1 << m_TEX0.TW, 1 << m_TEX0.TH);
	GSVector4i area = rect;
	if (m_region.HasX() || m_region.HasY())
		area = area.rintersect(reg);
	const GSVector4i r = area.ralign<Align_Outside>(bs);
	// Once the aligned area covers the whole region, later calls for this level return at the top.
	// The bit is set before anything is loaded, so a failure has to clear it again.
	if (r.rintersect(reg).eq(reg))
		m_complete_levels |= static_cast<u8>(1u << level);

	if (!m_valid_blocks)
	{
		// 2048 bytes are 16384 bits, one for each 256-byte block of the 4 MB of GS memory. Zero
		// means not loaded yet.
		m_valid_blocks = static_cast<u32*>(_aligned_malloc(2048, 32));
		std::memset(m_valid_blocks, 0, 2048);
	}
	// Room for four is enough: an entry is added only when at most two are waiting, and a third
	// that cannot be merged pushes the oldest out through Flush.
	if (!m_pending_uploads)
		m_pending_uploads = static_cast<GSVector4i*>(_aligned_malloc(sizeof(GSVector4i) * 4, 32));
	m_pending_upload_count = 0;

	const GSOffset off = GSLocalMemory::GetOffset(m_TEX0.TBP0, m_TEX0.TBW, m_TEX0.PSM);
	const int sx = e.swizzle.blockShiftX, sy = e.swizzle.blockShiftY;
	u32 blocks = 0;
	for (int y = r.top; y < r.bottom; y += bs.y)
	{
		for (int x = r.left; x < r.right; x += bs.x)
		{
			u32 word, bit;
			if (m_wraps_in_buffer)
			{
				// When the texture wraps, two texel positions can share an address, so the bit is
				// taken from the position in the texture instead. With shifts of 3, the block at
				// (264, 16) has bx 33 and by 2: 33 + 256 = 289, which is word 9, bit 1.
				const u32 bx = static_cast<u32>(x) >> sx, by = static_cast<u32>(y) >> sy;
				word = ((bx + by * 128) >> 5) & 511;
				bit = bx & 31;
			}
			else
			{
				const u32 block = off.bn(x, y);
				word = block >> 5;
				bit = block & 31;
			}
			if (m_valid_blocks[word] & (1u << bit))
				continue;
			// Marked before the load. After a failed upload the loop goes on marking without
			// queueing, which does no harm because start_over throws the whole bitmap away.
			m_valid_blocks[word] |= 1u << bit;
			blocks++;
			if (m_upload_failed)
				continue;

			m_pending_uploads[m_pending_upload_count++] = GSVector4i(x, y, x + bs.x, y + bs.y);
			// Joins the newest rectangle to the one before it, sideways or downwards, and repeats
			// since a join can allow another. For a 16x16 area of 8x8 blocks, the first row
			// becomes (0,0,16,8). The second row's first block fits nothing and waits; its second
			// block completes (0,8,16,16), which then joins the first row as (0,0,16,16).
			while (m_pending_upload_count > 1)
			{
				GSVector4i& prev = m_pending_uploads[m_pending_upload_count - 2];
				const GSVector4i& last = m_pending_uploads[m_pending_upload_count - 1];
				if (prev.z == last.x && prev.y == last.y && prev.w == last.w)
					prev.z = last.z;
				else if (prev.w == last.y && prev.x == last.x && prev.z == last.z)
					prev.w = last.w;
				else
				{
					if (m_pending_upload_count > 2)
						Flush(1, level, off);
					break;
				}
				m_pending_upload_count--;
			}
		}
	}

	// Forgets every loaded block, not just those of this call, since it is not known which uploads
	// arrived. The next Update allocates a cleared bitmap and loads again.
	const auto start_over = [&]()
	{
		m_upload_failed = false;
		m_pending_upload_count = 0;
		_aligned_free(m_valid_blocks);
		m_valid_blocks = nullptr;
		m_complete_levels &= static_cast<u8>(~(1u << level));
	};
	if (m_upload_failed)
	{
		start_over();
		return;
	}
	if (blocks == 0)
		return;
	g_perfmon.Put(GSPerfMon::Unswizzle, static_cast<double>(blocks) * bs.x * bs.y * (m_palette_texture ? 4 : 1));
	Flush(m_pending_upload_count, level, off);
	if (m_upload_failed)
		start_over();
}

// Uploads the first count waiting rectangles to one level and removes them from the queue. On
// failure it sets m_upload_failed and leaves the queue as it was; Update then resets both.
void GSTextureCache::Source::Flush(u32 count, int layer, const GSOffset& off)
{
	GSLocalMemory* mem = LocalMemory();
	if (!mem || !m_texture)
	{
		m_upload_failed = true;
		return;
	}
	count = std::min(count, m_pending_upload_count);
	const SourceRegion region = layer > 0 ? m_region.AdjustForMipmap(static_cast<u32>(layer)) : m_region;
	const int tw = 1 << std::min<u32>(m_TEX0.TW, 11);
	const int th = 1 << std::min<u32>(m_TEX0.TH, 11);
	const GSVector4i tex_r = region.GetRect(tw, th);
	const bool indices = m_palette_texture != nullptr;
	const u32 bpt = indices ? 1 : 4;
	const GSLocalMemory::GSPsmEntry& e = Psm(m_TEX0.PSM);
	// Wide enough for a block, the texture and the region, whichever is widest, so one pitch
	// serves most rectangles.
	const u32 base_pitch = Align32(static_cast<u64>(std::max(e.blockSize.x, std::max(tw, tex_r.width()))) * bpt);
	const GSLocalMemory::readTextureFn rtx = Reader(m_TEX0.PSM, indices);
	const GSVector4i origin(tex_r.x, tex_r.y, tex_r.x, tex_r.y);

	Scratch scratch;
	for (u32 i = 0; i < count; i++)
	{
		const GSVector4i r = m_pending_uploads[i];
		// Decoding straight into the mapped texture is allowed only if the whole rectangle lies
		// inside it, because the reader writes complete blocks. If mapping fails, the scratch path
		// below takes over.
		if (r.rintersect(tex_r).eq(r))
		{
			const GSVector4i mapped = r - origin;
			GSTexture::GSMap map;
			if (m_texture->Map(map, &mapped, layer))
			{
				rtx(*mem, off, r, map.bits, map.pitch, m_TEXA);
				m_texture->Unmap();
				continue;
			}
		}
		// Rounding to blocks can push a rectangle over the region's edge. Only the part inside is
		// uploaded, and one wholly outside is skipped but still leaves the queue.
		const GSVector4i clipped = r.rintersect(tex_r);
		if (clipped.rempty())
			continue;
		// A merged rectangle may be wider than the texture; its rows then need more than the texture's pitch.
		const u64 pitch = std::max<u64>(base_pitch, Align32(static_cast<u64>(r.width()) * bpt));
		// Offset in the scratch buffer of the first texel to upload. If the region starts at (4,
		// 2) and the rectangle at (0, 0), a pitch of 128 and 4 bytes per texel give 2 * 128 + 4 *
		// 4 = 272.
		const u64 start =
			static_cast<u64>(std::max(tex_r.top - r.top, 0)) * pitch + static_cast<u64>(std::max(tex_r.left - r.left, 0)) * bpt;
		const u64 copied = static_cast<u64>(clipped.height()) * pitch;
		const u64 read = static_cast<u64>(r.width()) * bpt + static_cast<u64>(r.height() - 1) * pitch;
		if (start > std::numeric_limits<u32>::max() || copied > std::numeric_limits<u32>::max())
		{
			Console.Error("Invalid scratch layout for source update");
			m_upload_failed = true;
			return;
		}
		// The buffer must hold both what the reader writes and what the upload may read. For a
		// 32x8 rectangle in the example above, the reader needs 128 + 7 * 128 = 1024 bytes, while
		// the upload of 6 rows from 272 counts 272 + 768 = 1040, so 1040 is taken.
		const u64 total = std::max(start + copied, read);
		if (total > std::numeric_limits<u32>::max() || !scratch.Get(static_cast<size_t>(total)))
		{
			Console.Error("Failed to allocate scratch for source update");
			m_upload_failed = true;
			return;
		}
		rtx(*mem, off, r, scratch.Data(), static_cast<int>(pitch), m_TEXA);
		m_texture->Update(clipped - origin, scratch.Data() + start, static_cast<int>(pitch), layer);
	}

	// Moves the unsent rectangles to the front in their order. The ranges can overlap, hence
	// memmove.
	std::memmove(m_pending_uploads, m_pending_uploads + count, sizeof(GSVector4i) * (m_pending_upload_count - count));
	m_pending_upload_count -= count;
}

// Loads a whole level, but only if its texels changed. If memory or scratch space is missing the
// level stays incomplete, so the next Update tries again.
void GSTextureCache::Source::PreloadLevel(int level)
{
	GSLocalMemory* mem = LocalMemory();
	if (!mem)
		return;
	const SourceRegion region = level > 0 ? m_region.AdjustForMipmap(static_cast<u32>(level)) : m_region;
	XXH3_state_t state;
	XXH3_64bits_reset(&state);
	if (!HashTextureLevel(m_TEX0, m_TEXA, region, &state))
		return;
	const u64 digest = XXH3_64bits_digest(&state);
	const u8 bit = static_cast<u8>(1u << level);
	// Set even when the digest matches: a level marked incomplete whose memory still holds the
	// same texels is complete again without a decode or an upload.
	m_complete_levels |= bit;
	if ((m_level_hash_valid & bit) && m_level_hash[level] == digest)
		return;
	m_level_hash_valid |= bit;
	m_level_hash[level] = digest;

	std::pair<u8, u8> bounds{0, 0};
	PreloadTexture(m_TEX0, m_TEXA, region, *mem, m_palette_texture != nullptr, m_texture, static_cast<u32>(level),
		m_alpha_bounds_known ? &bounds : nullptr);
	// The range only widens, so it stays valid for levels loaded earlier. Bounds of (128, 128)
	// joined with a level's (0, 64) become (0, 128).
	if (m_alpha_bounds_known)
		m_alpha_bounds = {std::min(m_alpha_bounds.first, bounds.first), std::max(m_alpha_bounds.second, bounds.second)};
}

void GSTextureCache::Source::UpdateLayer(const GIFRegTEX0& TEX0, const GSVector4i& rect, int layer)
{
	if (layer > 6 || m_made_from_target)
		return;
	// A level whose register has not changed since the last call returns here without loading.
	if (Bits(m_level_TEX0[layer]) == Bits(TEX0))
		return;
	m_level_TEX0[layer] = TEX0;
	const GIFRegTEX0 saved = m_TEX0;
	// Update and the functions it calls take address, size and format from m_TEX0, so the level's
	// register stands in for the base one during the call and must be put back afterwards.
	m_TEX0 = TEX0;
	Update(rect, layer);
	m_TEX0 = saved;
}

// Flags are only ever raised here. A set mask bit means the bit is not written, so a 32-bit draw
// with mask 0xF0000000 validates colour and the low alpha half but not the high one. 24-bit
// formats validate colour alone, and 16-bit formats all three whatever the mask.
void GSTextureCache::Target::UpdateValidChannels(u32 psm, u32 fbmsk)
{
	const u32 width = Psm(psm).transferBitsPerPixel;
	m_alpha_low_valid |= ((fbmsk & 0x0F000000u) != 0x0F000000u && width == 32) || width == 16;
	m_alpha_high_valid |= (fbmsk < 0xF0000000u && width == 32) || width == 16;
	m_rgb_valid |= ((fbmsk & 0x00FFFFFFu) != 0x00FFFFFFu && width >= 24) || width == 16;
}

// Copies part of a source's texture back into GS memory, pixel by pixel through the format's own
// writer. The same rect gives the place in the texture and in memory. Any failure returns with
// memory untouched.
void GSTextureCache::Read(Source* s, const GSVector4i& rect)
{
	GSLocalMemory* mem = LocalMemory();
	if (rect.rempty() || !mem || !s->m_texture || !g_gs_device)
		return;
	const u32 w = static_cast<u32>(rect.width()), h = static_cast<u32>(rect.height());
	if (!m_download_rgba8 || m_download_rgba8->GetWidth() < w || m_download_rgba8->GetHeight() < h)
	{
		// Each side keeps the larger of the old and new size, so alternating wide and tall
		// requests do not recreate the texture every time.
		const u32 nw = std::max(w, m_download_rgba8 ? m_download_rgba8->GetWidth() : 0u);
		const u32 nh = std::max(h, m_download_rgba8 ? m_download_rgba8->GetHeight() : 0u);
		m_download_rgba8.reset();
		m_download_rgba8 = g_gs_device->CreateDownloadTexture(nw, nh, GSTexture::Format::RGBA8);
		if (!m_download_rgba8)
			return;
	}
	const GSVector4i drect(0, 0, static_cast<int>(w), static_cast<int>(h));
	m_download_rgba8->CopyFromTexture(drect, s->m_texture, rect, 0, true);
	// The copy has to be finished before its pixels can be mapped and read.
	m_download_rgba8->Flush();
	if (!m_download_rgba8->Map(drect))
		return;
	const GSOffset off = GSLocalMemory::GetOffset(s->m_TEX0.TBP0, s->m_TEX0.TBW, s->m_TEX0.PSM);
	const GSLocalMemory::GSPsmEntry& e = Psm(s->m_TEX0.PSM);
	const u8* bits = m_download_rgba8->GetMapPointer();
	const u32 pitch = m_download_rgba8->GetMapPitch();
	for (int y = 0; y < rect.height(); y++)
	{
		const u32* row = reinterpret_cast<const u32*>(bits + static_cast<size_t>(y) * pitch);
		for (int x = 0; x < rect.width(); x++)
			(mem->*e.writePixel)(rect.left + x, rect.top + y, row[x], off.bp, s->m_TEX0.TBW);
	}
	m_download_rgba8->Unmap();
}

// ---- the hash cache ----

bool GSTextureCache::IsPreloadableSize(const GIFRegTEX0& TEX0)
{
	// The exponents are added to limit the area: 1024x256 (10 + 8) and 512x512 (9 + 9) pass, while
	// 1024x512 adds up to 19 and does not.
	return GSConfig.texture_preloading != 0 && std::max<u32>(TEX0.TW, TEX0.TH) <= 10 && TEX0.TW + TEX0.TH <= 18;
}

bool GSTextureCache::HashCacheKey::Create(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const u32* clut, const GSVector2i* lod,
	SourceRegion region, HashCacheKey& key)
{
	key = HashCacheKey();
	const GSLocalMemory::GSPsmEntry& e = Psm(TEX0.PSM);
	// Keeps bits 20 to 33, which in the GS register layout are the format and the two size
	// exponents. Base address and buffer width are left out, so the same texels found elsewhere in
	// memory give the same key.
	key.tex0 = Bits(TEX0) & 0x3FFF00000ull;
	// TEXA enters the key only for formats whose decoded alpha can depend on it; for the others a
	// changed TEXA must not split equal textures.
	key.texa = (e.paletteSize == 0 && e.colorClass != 0) ? (Bits(TEXA) & 0xFF000080FFull) : 0;
	// 16 or 256 palette entries of 4 bytes each. Without a palette the field stays as the reset
	// left it, which gives a key shared between palettes.
	if (clut)
		key.clut_hash = XXH3_64bits(clut, e.paletteSize == 16 ? 64 : 1024);
	// Only the size of the region counts, not its position, because the texel hash already covers
	// what lies inside.
	key.region_width = static_cast<u32>(region.GetMaxX() - region.GetMinX()) & 0xFFFF;
	key.region_height = static_cast<u32>(region.GetMaxY() - region.GetMinY()) & 0xFFFF;
	if (!region.HasX())
		key.region_width = 0;
	if (!region.HasY())
		key.region_height = 0;

	XXH3_state_t state;
	XXH3_64bits_reset(&state);
	if (!HashTextureLevel(TEX0, TEXA, region, &state))
		return false;
	if (lod && lod->y > lod->x)
	{
		if (!g_gs_renderer)
			return false;
		// All levels feed the same hash state, so textures that differ only in a smaller level get
		// different keys. For lod (0, 2) this adds levels 1 and 2.
		for (int i = 1; i <= lod->y - lod->x; i++)
		{
			const GIFRegTEX0 level = g_gs_renderer->GetTex0Layer(static_cast<u32>(lod->x + i));
			if (!HashTextureLevel(level, TEXA, region.AdjustForMipmap(static_cast<u32>(i)), &state))
				return false;
		}
	}
	key.tex0_hash = XXH3_64bits_digest(&state);
	return true;
}

GSTextureCache::HashCacheKey GSTextureCache::HashCacheKey::WithRemovedCLUTHash() const
{
	HashCacheKey k = *this;
	k.clut_hash = 0;
	return k;
}

void GSTextureCache::PreloadTexture(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, SourceRegion region, GSLocalMemory& mem,
	bool paltex, GSTexture* tex, u32 level, std::pair<u8, u8>* alpha_minmax)
{
	if (!tex)
		return;
	const GSLocalMemory::GSPsmEntry& e = Psm(TEX0.PSM);
	const GSVector4i rect = region.GetRect(1 << TEX0.TW, 1 << TEX0.TH);
	const GSVector4i block_rect = rect.ralign<Align_Outside>(e.blockSize);
	const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);
	const GSLocalMemory::readTextureFn rtx = Reader(TEX0.PSM, paltex);
	const int w = rect.width(), h = rect.height();
	const GSVector4i whole(0, 0, w, h);

	// Direct decoding needs a rectangle already on block edges, and it is ruled out when alpha
	// bounds are wanted, since those are scanned from the copy in the scratch buffer.
	if (!alpha_minmax && block_rect.eq(rect))
	{
		GSTexture::GSMap map;
		if (tex->Map(map, &whole, static_cast<int>(level)))
		{
			rtx(mem, off, rect, map.bits, map.pitch, TEXA);
			tex->Unmap();
			return;
		}
	}

	const u32 bpp = paltex ? 1 : 4;
	const u32 pitch = Align32(static_cast<u64>(block_rect.width()) * bpp);
	Scratch scratch;
	if (!scratch.Get(static_cast<size_t>(pitch) * static_cast<size_t>(block_rect.height())))
	{
		Console.Error("Failed to allocate scratch for texture preload");
		// Returns with the texture level and the caller's alpha bounds unchanged.
		return;
	}
	rtx(mem, off, block_rect, scratch.Data(), static_cast<int>(pitch), TEXA);
	// Skips the margin that rounding to blocks added above and to the left.
	const u8* first = scratch.Data() + static_cast<size_t>(rect.top - block_rect.top) * pitch +
		static_cast<size_t>(rect.left - block_rect.left) * bpp;
	if (alpha_minmax)
	{
		const u32 mm = GSGetRGBA8AlphaMinMax(first, static_cast<u32>(w), static_cast<u32>(h), pitch);
		*alpha_minmax = {static_cast<u8>(mm & 0xFF), static_cast<u8>((mm >> 8) & 0xFF)};
	}
	tex->Update(whole, first, static_cast<int>(pitch), static_cast<int>(level));
}

GSTextureCache::HashCacheEntry* GSTextureCache::LookupHashCache(
	const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, bool& paltex, const u32* clut, const GSVector2i* lod, SourceRegion region)
{
	namespace R = GSTextureReplacements;
	// A returned entry carries one reference for the caller. The paltex argument goes both ways:
	// it asks for an index texture and reports whether one was returned, and it can only change
	// from true to false.
	const bool can_dump = GSConfig.DumpReplaceableTextures && (GSConfig.DumpTexturesWithFMVActive || !FMVstarted) &&
		(clut ? GSConfig.DumpPaletteTextures : GSConfig.DumpDirectTextures);
	const bool can_replace = GSConfig.LoadTextureReplacements && R::HasAnyReplacementTextures();
	// Other formats are cached only at preloading level 2, up to 1024 texels a side. Dumping or
	// replacement can still bring a texture past the check below.
	bool cacheable = IsPaletteHalfFormat(TEX0.PSM) ? IsPreloadableSize(TEX0)
												   : (TEX0.TW <= 10 && TEX0.TH <= 10 && GSConfig.texture_preloading == 2);
	if (!can_dump && !can_replace && !cacheable)
		return nullptr;

	HashCacheKey key;
	// An index texture does not depend on the palette, so the palette is left out of the key, but
	// dumps and replacements are told apart by it and need the full key.
	if (!HashCacheKey::Create(TEX0, TEXA, (paltex && !can_dump && !can_replace) ? nullptr : clut, lod, region, key))
		return nullptr;

	if (can_dump)
	{
		GSLocalMemory* mem = LocalMemory();
		if (mem)
		{
			R::DumpTexture(key, TEX0, TEXA, region, *mem, 0);
			if (lod && GSConfig.DumpReplaceableMipmaps && g_gs_renderer)
				for (int level = 1; level <= lod->y - lod->x; level++)
					R::DumpTexture(key, g_gs_renderer->GetTex0Layer(static_cast<u32>(lod->x + level)), TEXA, region, *mem,
						static_cast<u32>(level));
		}
	}

	auto it = m_hash_cache.find(key);
	// A replacement is stored under the full key and is tried first; a shared index texture is
	// stored without the palette hash.
	if (it == m_hash_cache.end() && (can_dump || can_replace) && paltex)
		it = m_hash_cache.find(key.WithRemovedCLUTHash());
	if (it != m_hash_cache.end())
	{
		HashCacheEntry& entry = it->second;
		// The entry may hold a colour texture although indices were asked for, so the caller is
		// told which kind it got.
		paltex = paltex && entry.texture && entry.texture->GetFormat() == GSTexture::Format::R8;
		entry.refcount++;
		return &entry;
	}

	if (can_replace)
	{
		bool pending = false;
		std::pair<u8, u8> alpha_minmax{0, 255};
		if (GSTexture* image = R::LookupReplacementTexture(key, lod != nullptr, &pending, &alpha_minmax))
		{
			paltex = false;
			HashCacheEntry entry;
			entry.texture = image;
			entry.refcount = 1;
			entry.alpha_bounds = alpha_minmax;
			entry.alpha_bounds_known = true;
			entry.is_replacement = true;
			m_replacement_bytes += TextureBytes(image);
			return &m_hash_cache.emplace(key, entry).first->second;
		}
		if (pending || (paltex && R::HasReplacementTextureWithOtherPalette(key)))
		{
			// A colour texture is cached in the meantime. With paltex off the key keeps its
			// palette hash, so InjectHashCacheTexture can find this entry and swap the image in.
			paltex = false;
			cacheable = true;
		}
	}

	if (!paltex && !cacheable)
		return nullptr;
	if (paltex && !cacheable)
	{
		if (TEX0.TW > 10 || TEX0.TH > 10)
			return nullptr;
		paltex = !can_dump;
	}

	if (!g_gs_device)
		return nullptr;
	GSLocalMemory* mem = LocalMemory();
	if (!mem)
		return nullptr;
	const GSVector2i size = region.GetSize(1 << TEX0.TW, 1 << TEX0.TH);
	int levels = 1;
	if (lod)
		levels = GSConfig.hw_mipmap ? std::min(GSDevice::GetMipmapLevelsForSize(size.x, size.y), lod->y - lod->x + 1) : -1;
	GSTexture* tex =
		g_gs_device->CreateTexture(size.x, size.y, levels, paltex ? GSTexture::Format::R8 : GSTexture::Format::RGBA8, false);
	if (!tex)
		return nullptr;

	// Starts as the full alpha range, which remains if the level cannot be loaded.
	std::pair<u8, u8> bounds{0, 255};
	PreloadTexture(TEX0, TEXA, region, *mem, paltex, tex, 0, paltex ? nullptr : &bounds);
	if (lod && tex->GetMipmapLevels() > 1)
	{
		for (int i = 1; i < tex->GetMipmapLevels(); i++)
		{
			std::pair<u8, u8> level_bounds{0, 255};
			// The renderer needs no test here: LocalMemory returned memory above, which it does
			// only when a renderer exists.
			PreloadTexture(g_gs_renderer->GetTex0Layer(static_cast<u32>(lod->x + i)), TEXA,
				region.AdjustForMipmap(static_cast<u32>(i)), *mem, paltex, tex, static_cast<u32>(i),
				paltex ? nullptr : &level_bounds);
			bounds = {std::min(bounds.first, level_bounds.first), std::max(bounds.second, level_bounds.second)};
		}
		// The smaller levels now hold texels decoded from memory, which generated ones would
		// overwrite.
		tex->ClearMipmapGenerationFlag();
	}

	// Stored without the palette hash, so one index texture serves every palette used with it.
	if (paltex)
		key = key.WithRemovedCLUTHash();
	HashCacheEntry entry;
	entry.texture = tex;
	entry.refcount = 1;
	entry.alpha_bounds = bounds;
	// An index texture has no alpha of its own; that comes from the palette, so its bounds stay
	// unknown.
	entry.alpha_bounds_known = !paltex;
	m_hash_cache_bytes += TextureBytes(tex);
	auto [pos, inserted] = m_hash_cache.emplace(key, entry);
	if (!inserted)
	{
		// An index texture already shared under the palette-free key: use it, drop the new one.
		m_hash_cache_bytes -= TextureBytes(tex);
		g_gs_device->Recycle(tex);
		paltex = pos->second.texture && pos->second.texture->GetFormat() == GSTexture::Format::R8;
		pos->second.refcount++;
	}
	return &pos->second;
}

void GSTextureCache::InjectHashCacheTexture(const HashCacheKey& key, GSTexture* tex, const std::pair<u8, u8>& alpha_minmax)
{
	m_replacement_bytes += TextureBytes(tex);
	auto it = m_hash_cache.find(key);
	if (it == m_hash_cache.end())
	{
		HashCacheEntry entry;
		entry.texture = tex;
		entry.refcount = 1;
		entry.alpha_bounds = alpha_minmax;
		entry.alpha_bounds_known = true;
		entry.is_replacement = true;
		m_hash_cache.emplace(key, entry);
		return;
	}
	HashCacheEntry& entry = it->second;
	entry.age = 0;
	entry.alpha_bounds = alpha_minmax;
	entry.alpha_bounds_known = true;
	// The old texture's bytes must come off the counter they were added to, so this is settled
	// before is_replacement changes.
	GSTexture* old = entry.texture;
	(entry.is_replacement ? m_replacement_bytes : m_hash_cache_bytes) -= TextureBytes(old);
	entry.is_replacement = true;
	// Sources hold the raw pointer, so each one is moved to the new texture before the old one is
	// recycled.
	for (Source* s : m_sources.m_all)
		if (s->m_texture == old)
			s->m_texture = tex;
	if (old && g_gs_device)
		g_gs_device->Recycle(old);
	entry.texture = tex;
}

// Lets go of the source's texture according to who owns it, then takes the new one. A cache
// texture loses a reference, a shared one is left alone, and one the source owns is uncounted and
// recycled. The byte counters here cover only owned textures, since the cache counts its own.
void GSTextureCache::ReplaceSourceTexture(Source* s, GSTexture* new_texture, float new_scale, const GSVector2i& new_unscaled_size,
	HashCacheEntry* hc_entry, bool new_texture_is_shared)
{
	if (s->m_hash_cache_entry)
	{
		// The age restarts when the last reference goes, so the entry gets its full time in the
		// cache from this point.
		if (s->m_hash_cache_entry->refcount > 0 && --s->m_hash_cache_entry->refcount == 0)
			s->m_hash_cache_entry->age = 0;
	}
	else if (!s->m_shared_texture && s->m_texture)
	{
		(s->m_origin_target ? m_target_bytes : m_source_bytes) -= TextureBytes(s->m_texture);
		if (g_gs_device)
			g_gs_device->Recycle(s->m_texture);
	}
	s->m_texture = new_texture;
	s->m_shared_texture = new_texture_is_shared;
	s->m_hash_cache_entry = hc_entry;
	s->m_unscaled_size = new_unscaled_size;
	s->m_scale = new_scale;
	if (hc_entry)
		hc_entry->refcount++;
	else if (!new_texture_is_shared)
		(s->m_origin_target ? m_target_bytes : m_source_bytes) += TextureBytes(new_texture);
}

void GSTextureCache::GiveTargetTextureToSource(Source* s, GSTexture* texture)
{
	// The target's counter kept the texture for whoever takes it.
	const u64 bytes = TextureBytes(texture);
	// The bytes move from the target's counter to the source's. For a source with an origin target
	// both are the same counter, so nothing changes, and the temporary source is left uncounted.
	m_target_bytes -= bytes;
	if (s != m_temporary_source)
		(s->m_origin_target ? m_target_bytes : m_source_bytes) += bytes;
	// The old pointer is overwritten without being recycled, so the source must not own a texture
	// at this point.
	s->m_texture = texture;
	s->m_shared_texture = false;
}

// ---- ageing ----

void GSTextureCache::RemoveFromHashCache(std::unordered_map<HashCacheKey, HashCacheEntry, HashCacheKeyHash>::iterator it)
{
	(it->second.is_replacement ? m_replacement_bytes : m_hash_cache_bytes) -= TextureBytes(it->second.texture);
	// The reference count is not checked here; callers must pass only entries that no source uses.
	if (it->second.texture && g_gs_device)
		g_gs_device->Recycle(it->second.texture);
	m_hash_cache.erase(it);
}

// Removes unused entries that grew too old, then, if the map is still over its limit, the oldest
// of the unused ones left. Referenced entries do not age.
void GSTextureCache::AgeHashCache()
{
	bool purge = false;
	if (m_hash_cache.size() > HASH_CACHE_MAX_ENTRIES)
	{
		s_purge_list.clear();
		purge = true;
	}
	for (auto it = m_hash_cache.begin(); it != m_hash_cache.end();)
	{
		HashCacheEntry& e = it->second;
		if (e.refcount != 0)
		{
			++it;
			continue;
		}
		if (++e.age > HASH_CACHE_MAX_AGE)
		{
			// Erasing invalidates only the erased iterator, so the next one is taken first.
			auto next = std::next(it);
			RemoveFromHashCache(it);
			it = next;
			continue;
		}
		if (purge)
		{
			// The map only shrinks during this walk, so once it is back within the limit no more
			// candidates are needed and the purge is called off.
			if (m_hash_cache.size() > HASH_CACHE_MAX_ENTRIES)
				s_purge_list.emplace_back(it->first, e.age);
			else
				purge = false;
		}
		++it;
	}
	if (!purge)
		return;
	// Oldest first. With 830 entries and 20 candidates the excess is 30, so all 20 go and 810
	// remain.
	std::stable_sort(s_purge_list.begin(), s_purge_list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
	const size_t excess = m_hash_cache.size() > HASH_CACHE_MAX_ENTRIES ? m_hash_cache.size() - HASH_CACHE_MAX_ENTRIES : 0;
	const size_t n = std::min(excess, s_purge_list.size());
	for (size_t i = 0; i < n; i++)
		if (auto it = m_hash_cache.find(s_purge_list[i].first); it != m_hash_cache.end())
			RemoveFromHashCache(it);
	s_purge_list.clear();
}

void GSTextureCache::IncAge()
{
	for (auto it = m_sources.m_all.begin(); it != m_sources.m_all.end();)
	{
		// The iterator moves on before the source can be deleted, which takes it out of this set.
		Source* s = *it++;
		const u32 age = s->m_age++;
		// The age is compared before it is raised, so a limit of 3 removes a source on the fourth
		// call after its last use. A source from the hash cache can go early because its texture
		// lives on in the cache; a preloadable one outside it would have to be decoded again and
		// gets 30.
		const u32 limit = (!s->m_hash_cache_entry && IsPreloadableSize(s->m_TEX0)) ? 30 : 3;
		if (age >= limit)
			DeleteSource(s);
	}

	AgeHashCache();

	// Block ranges counted on from the start of memory, so that one running past the end still
	// meets those at the start.
	const auto overlaps = [](const Target* a, const Target* b)
	{
		// Both ends are inclusive. With a at 0x3F00 to 0x40FF and b at 0 to 0xFF, b is moved to
		// 0x4000 to 0x40FF and the overlap is found.
		u32 a0 = a->m_TEX0.TBP0, a1 = a->UnwrappedLastBlock();
		u32 b0 = b->m_TEX0.TBP0, b1 = b->UnwrappedLastBlock();
		if (a1 >= 0x4000 && b1 < a0)
		{
			b0 += 0x4000;
			b1 += 0x4000;
		}
		else if (b1 >= 0x4000 && a1 < b0)
		{
			a0 += 0x4000;
			a1 += 0x4000;
		}
		return a0 <= b1 && b0 <= a1;
	};
	for (int type : {ColorTarget, DepthTarget})
	{
		FastList<Target*>& list = m_targets[type];
		// Index 0 marks the end of the list.
		for (u16 i = list.Front(); i != 0;)
		{
			Target* t = list.Get(i);
			i = list.Next(i);
			const u32 age = t->m_age++;
			if (age < 60)
				continue;
			bool overlapping = false;
			for (int other : {ColorTarget, DepthTarget})
			{
				const FastList<Target*>& olist = m_targets[other];
				for (u16 j = olist.Front(); j != 0 && !overlapping; j = olist.Next(j))
					overlapping = olist.Get(j) != t && overlaps(t, olist.Get(j));
				if (overlapping)
					break;
			}
			// If the dirty area covers the whole valid area, nothing in the target is current any
			// more and it can go. The check for an empty list keeps a target without dirty
			// rectangles from matching by way of an empty valid area.
			const GSVector4i dirty =
				t->m_dirty_rects.GetTotalRect(t->m_TEX0, GSVector2i(t->m_valid_rect.width(), t->m_valid_rect.height()));
			if (overlapping || (!t->m_dirty_rects.empty() && dirty.rintersect(t->m_valid_rect).eq(t->m_valid_rect)))
			{
				// The next element was taken before the target went, so the walk goes on.
				DestroyTarget(t);
				continue;
			}
			// A target that is kept is not examined again at once: counting from 10, its age reads
			// 60 on the 51st call from now.
			t->m_age = 10;
		}
	}

	for (u16 i = m_target_sizes.Front(); i != 0;)
	{
		// Read before a possible Erase, after which the element's link can no longer be relied on.
		const u16 next = m_target_sizes.Next(i);
		TargetHeightElem& e = m_target_sizes.Get(i);
		if (e.age < 120)
			e.age++;
		else
			m_target_sizes.Erase(i);
		i = next;
	}
}
