// Keeping the cache and GS memory consistent outside draws: writes to GS memory (uploads, moves,
// clears) drop or mark stale the sources and targets that mirror what was written, and reads of GS
// memory first write back whatever a target holds newer there.
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSUtil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	// The first three formats live in bits 24 to 31 of a 32-bit pixel: the whole byte, its low
	// nibble and its high nibble. Writing them can leave a target's colour untouched.
	constexpr u32 PSMT8H = 0x1b, PSMT4HL = 0x24, PSMT4HH = 0x2c, PSMZ32 = 0x30;
	constexpr u32 WRAP = 0x4000;
	constexpr u32 ALPHA_CHANNEL = 0x8;
	constexpr u32 RGB_CHANNELS = 0x7;

	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		return GSLocalMemory::m_psm[psm & 63];
	}
	u32 Bpp(u32 psm)
	{
		return Psm(psm).bitsPerPixel;
	}
	bool IsDepth(u32 psm)
	{
		return Psm(psm).isDepth != 0;
	}
	u32 PsmOf(const GSTextureCache::Surface* s)
	{
		return static_cast<u32>(s->m_TEX0.PSM);
	}
	u32 TbpOf(const GSTextureCache::Surface* s)
	{
		return static_cast<u32>(s->m_TEX0.TBP0);
	}
	// A width of 0 counts as 1, so the two compare equal and the divisions by a width cannot hit
	// zero.
	u32 Width1(u32 bw)
	{
		return std::max(bw, 1u);
	}
	// The buffer width in 64-pixel units an offset was made with.
	u32 WidthOf(const GSOffset& off)
	{
		// Pages may be wider than 64 pixels. With a page shift of 7, that is 128 pixels, 5 pages
		// give a width of 10.
		return off.bwPages << (off.swizzle.pageShiftX - 6);
	}
	u32 PageFloor(u32 block)
	{
		// A page is 32 blocks: 0x2F goes down to 0x20.
		return block & ~31u;
	}
	u32 PageCeil(u32 block)
	{
		// 0x21 goes up to 0x40, while 0x20 stays as it is.
		return (block + 31) & ~31u;
	}
	bool InFirstPage(u32 block, u32 tbp)
	{
		return (block >> 5) == (tbp >> 5);
	}
	// Whether the dirty total covers the area (an empty total covers nothing).
	bool Covers(const GSVector4i& dirty, const GSVector4i& area)
	{
		return !dirty.rempty() && dirty.rcontains(area);
	}
	bool AllZero(const GSVector4i& r)
	{
		// Stricter than rempty(): (5,5,5,5) is empty but not all zero. The all-zero rect is the
		// mark for "nothing drawn" or "nothing valid".
		return r.eq(GSVector4i::zero());
	}
	int CeilDiv(int a, int b)
	{
		// Meant for a non-negative a and a positive b: 65 over 64 gives 2.
		return (a + b - 1) / b;
	}
} // namespace

// ---- temporary depth and the whole-cache read-back ----

void GSTextureCache::InvalidateTemporaryZ()
{
	if (!m_temporary_z)
		return;
	if (g_gs_device)
		g_gs_device->Recycle(m_temporary_z);
	// Cleared even when there is no device, so no later call sees the old pointer.
	m_temporary_z = nullptr;
}

void GSTextureCache::SetTemporaryZInfo(u32 ZBP, u32 offset, u32 rt_offset)
{
	m_temporary_z_info.ZBP = ZBP;
	m_temporary_z_info.offset = offset;
	m_temporary_z_info.rt_offset = rt_offset;
	m_temporary_z_info.offset_x = 0;
	m_temporary_z_info.rt_offset_x = 0;
	// The rect starts over with the new buffer, so nothing gathered for the previous one carries
	// across.
	m_temporary_z_info.rect_since = GSVector4i::zero();
}

void GSTextureCache::ReadbackAll()
{
	for (int type : {ColorTarget, DepthTarget})
	{
		FastList<Target*>& list = m_targets[type];
		for (u16 i = list.Front(); i != 0; i = list.Next(i))
		{
			Target* t = list.Get(i);
			// This loop does not reset the drawn area itself; InvalidateLocalMem does that on its
			// own after its reads.
			Read(t, t->m_drawn_since_readback);
		}
	}
}

// ---- writes into GS memory ----

void GSTextureCache::InvalidateVideoMem(const GSOffset& off, const GSVector4i& rect, bool target)
{
	// Sources are handled in both modes. With target set, the targets over the written blocks are
	// also marked dirty, or destroyed once GS memory holds everything they did.
	const u32 bp = off.bp;
	const u32 bw = WidthOf(off);
	const u32 psm = off.psm;
	const bool empty = rect.rempty();
	const u32 start_bp = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, rect);
	// The unwrapped end does not fall below the start when the write crosses the end of memory, so
	// the differences taken below cannot underflow.
	const u32 end_bp = empty ? start_bp : GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, rect);

	// Passes only when the ends differ: a difference of 0 gives 31 and is skipped. A difference of
	// 1 makes one page below, and 33 makes two.
	if (!target && end_bp - start_bp + 31 >= 32)
	{
		// A draw or clear wrote the range: sources over it go, whole, by block range.
		const u32 pages = (end_bp - start_bp + 31) / 32;
		const u32 next_row = bp + 16 * bw;
		for (u32 n = 0; n < pages; n++)
		{
			// There are 512 pages, and the mask carries the walk from the last one on to page 0.
			FastList<Source*>& list = m_sources.m_by_page[(bp / 32 + n) & 511];
			for (u16 i = list.Front(); i != 0;)
			{
				const u16 next = list.Next(i);
				Source* s = list.Get(i);
				const u32 spsm = PsmOf(s);
				// A source copied from a target is judged by that target's address. Other sources
				// are compared by the blocks they cover.
				const bool hit = s->m_made_from_target
					? GSUtil::HasSharedBits(bp, psm, static_cast<u32>(s->m_origin_target_TEX0.TBP0), spsm)
					: (GSUtil::HasSharedBits(psm, spsm) && TbpOf(s) < end_bp && s->UnwrappedLastBlock() > start_bp);
				if (hit)
					DeleteSource(s);
				i = next;
			}
			if (bw > 15 && next_row < WRAP)
			{
				FastList<Source*>& row = m_sources.m_by_page[(next_row / 32) & 511];
				for (u16 i = row.Front(); i != 0;)
				{
					const u16 next = row.Next(i);
					Source* s = row.Get(i);
					if (GSUtil::HasSharedBits(next_row, psm, TbpOf(s), PsmOf(s)))
						DeleteSource(s);
					i = next;
				}
			}
		}
	}

	const GSVector4i write_rect = rect;
	// Works per page on what remains, so that a source loaded from GS memory can lose just the
	// written pages and be kept.
	off.pageLooperForRect(rect).loopPages(
		[&](u32 page)
		{
			FastList<Source*>& list = m_sources.m_by_page[page];
			for (u16 i = list.Front(); i != 0;)
			{
				const u16 next = list.Next(i);
				Source* s = list.Get(i);
				i = next;
				if (!GSUtil::HasSharedBits(psm, PsmOf(s)))
					continue;
				if (s->m_made_from_target)
				{
					// A copy of a target is not marked page by page: it goes if the write starts
					// at its own address or its target's, or overlaps it.
					if (bp == TbpOf(s) || bp == static_cast<u32>(s->m_origin_target_TEX0.TBP0) ||
						s->OverlapsHelper(TbpOf(s), s->UnwrappedLastBlock(), bp, bw, psm, write_rect))
						DeleteSource(s);
					continue;
				}
				if (s->m_hash_cache_entry || (GSConfig.UserHacks_DisablePartialInvalidation && s->m_wraps_in_buffer))
				{
					DeleteSource(s);
					continue;
				}
				// Each page has one 32-bit word with a bit per block. Clearing bits makes those
				// blocks load again at the next use.
				if (s->m_valid_blocks && !IsPreloadableSize(s->m_TEX0))
				{
					if (!s->m_wraps_in_buffer)
						s->m_valid_blocks[page] = 0;
					else if (s->m_page_tile_map)
					{
						// The map gives a word index in x and a mask in y. The AND clears the
						// tiles this page fills and keeps the tiles filled from other pages.
						for (const GSVector2i& k : s->m_page_tile_map[page])
							s->m_valid_blocks[k.x] &= static_cast<u32>(k.y);
					}
					else
					{
						// Without the map of which tiles the page fills, every tile is suspect.
						std::memset(s->m_valid_blocks, 0, 2048);
					}
				}
				// Also needed for sources of preloadable size, whose block bits are not touched
				// above.
				s->m_complete_levels = 0;
			}
		});

	if (!target)
		return;

	const u32 max_bp = std::max(bp, end_bp);
	const u32 write_mask = GSUtil::GetChannelMask(psm);
	for (int type : {ColorTarget, DepthTarget})
	{
		FastList<Target*>& list = m_targets[type];
		for (u16 i = list.Front(); i != 0;)
		{
			const u16 next = list.Next(i);
			Target* t = list.Get(i);
			i = next;
			const u32 tbp = TbpOf(t);
			const u32 tpsm = PsmOf(t);
			const u32 tend = t->UnwrappedLastBlock();
			if (tbp > max_bp || bp > tend)
				continue;

			if (!GSUtil::HasSharedBits(psm, tpsm))
			{
				// Only the alpha nibbles a 24-bit target leaves to GS memory can be written without
				// touching its colour.
				if (write_mask == ALPHA_CHANNEL && GSUtil::GetChannelMask(tpsm) == RGB_CHANNELS &&
					t->OverlapsHelper(tbp, tend, bp, bw, psm, rect))
				{
					// PSMT8H spoils both halves of the alpha, each 4-bit format only its own. The
					// target's colour stays usable.
					if (psm == PSMT8H || psm == PSMT4HL)
						t->m_alpha_low_valid = false;
					if (psm == PSMT8H || psm == PSMT4HH)
						t->m_alpha_high_valid = false;
				}
				continue;
			}

			// To be asked after the dirty rect is added. 1 means that one rect covers the valid
			// area in all channels of the mask, 2 that it covers everything drawn on a target
			// marked m_dst_matched, 0 that the target still holds something. Several rects always
			// give 0, since their union could hide gaps.
			const auto overwritten = [&](u32 mask)
			{
				if (t->m_dirty_rects.size() != 1)
					return 0;
				const GSDirtyRect& d = t->m_dirty_rects[0];
				if ((d.channels & mask) == mask && d.rect.rcontains(t->m_valid_rect))
					return 1;
				if (t->m_dst_matched && d.rect.rcontains(t->m_drawn_since_readback))
					return 2;
				return 0;
			};

			// Same start, width and compatible bits: the written rect already is in the target's
			// own pixels and needs no translation.
			if (bp == tbp && GSUtil::HasCompatibleBits(psm, tpsm) && Width1(bw) == Width1(static_cast<u32>(t->m_TEX0.TBW)))
			{
				// The temporary depth was made for this same address and would keep the old
				// values.
				if (type == DepthTarget && m_temporary_z && m_temporary_z_info.ZBP == tbp)
					InvalidateTemporaryZ();
				const GSVector2i pgs = Psm(psm).pageSize;
				// Small depth writes, up to half a page each way, go through the page-wise path.
				// With 64x32 pages that is at most 32x16 pixels.
				if (IsDepth(psm) && rect.width() <= pgs.x / 2 && rect.height() <= pgs.y / 2)
					DirtyRectByPage(bp, psm, bw, t, rect);
				else
					AddDirtyRectTarget(t, rect, psm, bw, write_mask, false);
				// Asks for all of the target's channels. A 24-bit write (0x7) over a 32-bit target
				// (0xF) does not give 1, because the alpha is still only in the target.
				if (overwritten(GSUtil::GetChannelMask(tpsm)) != 0)
					DestroyTarget(t);
				continue;
			}

			if (t->OverlapsHelper(tbp, tend, bp, bw, psm, rect))
			{
				DirtyRectByPage(bp, psm, bw, t, rect);
				// Here just the channels of this write are asked for, so an alpha-only write can
				// report a full cover. That is why a 32-bit colour target is kept in the next
				// branch.
				const int how = overwritten(write_mask);
				if (how == 1 && write_mask == ALPHA_CHANNEL && tpsm == 0)
				{
					// The colour is still the target's: only its alpha now lives in GS memory.
					t->m_alpha_low_valid = false;
					t->m_alpha_high_valid = false;
				}
				else if (how != 0)
				{
					DestroyTarget(t);
				}
			}
		}
	}
}

void GSTextureCache::InvalidateVideoMemSubTarget(Target* rt)
{
	if (!rt)
		return;
	FastList<Target*>& list = m_targets[ColorTarget];
	for (u16 i = list.Front(); i != 0;)
	{
		const u16 next = list.Next(i);
		Target* t = list.Get(i);
		i = next;
		// Destroys colour targets of rt's width that start after it and end before it; one sharing
		// either end is kept. The last comparison leaves out targets whose end address wrapped
		// below their start.
		if (t != rt && TbpOf(rt) < TbpOf(t) && t->m_last_block < rt->m_last_block && t->m_TEX0.TBW == rt->m_TEX0.TBW &&
			TbpOf(t) < t->m_last_block)
			DestroyTarget(t);
	}
}

// Drops what a write over start_bp to end_bp replaces. Channels the write masks off can keep a
// colour target alive, and one that is only partly covered gets a dirty area instead. With
// ignore_exact, depth targets and the colour target at start_bp itself are left alone.
void GSTextureCache::InvalidateContainedTargets(
	u32 start_bp, u32 end_bp, u32 write_psm, u32 write_bw, u32 write_fbmsk, bool ignore_exact)
{
	// A set bit in the mask protects that bit of memory. One protected bit is enough for a channel
	// group to count as kept, and a 24-bit write leaves alpha alone in any case.
	const bool alpha_kept = (write_fbmsk & 0xFF000000u) != 0 || Psm(write_psm).transferBitsPerPixel == 24;
	const bool rgb_kept = (write_fbmsk & 0x00FFFFFFu) != 0;
	const u32 write_channels = GSUtil::GetChannelMask(write_psm, write_fbmsk);

	for (int type : {ColorTarget, DepthTarget})
	{
		if (type == DepthTarget && ignore_exact)
			break;
		FastList<Target*>& list = m_targets[type];
		for (u16 i = list.Front(); i != 0;)
		{
			const u16 next = list.Next(i);
			Target* t = list.Get(i);
			i = next;
			const u32 tbp = TbpOf(t);
			const u32 tpsm = PsmOf(t);
			const u32 tbw = static_cast<u32>(t->m_TEX0.TBW);
			if (ignore_exact && tbp == start_bp)
				continue;
			// A target at start_bp is considered whatever its end is.
			if (tbp != start_bp && (tbp > end_bp || t->UnwrappedLastBlock() < start_bp))
				continue;

			bool flags_follow_write = true;
			// A depth target of the same width with compatible bits counts as covered when it
			// merely overlaps, but the trimming below may still save it.
			const bool depth_match =
				type == DepthTarget && GSUtil::HasCompatibleBits(tpsm, write_psm) && Width1(tbw) == Width1(write_bw);
			const bool contained = depth_match || tbp == start_bp || (tbp > start_bp && t->UnwrappedLastBlock() <= end_bp);
			if (!contained)
			{
				// How many pages into a row the two starts are apart: start_bp 0x1A0 and tbp 0 are
				// 13 pages apart, which at width 10 is column 3.
				const u32 x_pages =
					(static_cast<u32>(std::abs(static_cast<int>(start_bp) - static_cast<int>(tbp))) / 32) % Width1(tbw);
				// Rows are rounded down and one is added in the rect below. Blocks 0 to 4479 at
				// width 10 give 139 / 10 = 13, so 14 rows, or 448 lines of 32-bit pixels.
				const u32 rows = ((end_bp - start_bp) / 32) / Width1(write_bw);
				const GSVector2i wpg = Psm(write_psm).pageSize;
				const GSVector4i cleared(0, 0, static_cast<int>(Width1(write_bw)) * 64, static_cast<int>(rows + 1) * wpg.y);
				const GSVector4i area = TranslateAlignedRectByPage(
					tbp, t->m_last_block, tbw, tpsm, t->m_valid_rect, start_bp, write_psm, write_bw, cleared, false)
											.rintersect(t->m_valid_rect);
				const GSVector4i dirty = t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size).rintersect(t->m_valid_rect);
				if (x_pages != 0 && !dirty.rempty() && !dirty.rintersects(area))
				{
					// The clear starts part-way along a row whose stale parts all lie elsewhere: the
					// target goes as if the clear covered it, its channels as they were.
					flags_follow_write = type == DepthTarget;
				}
				else
				{
					if (write_bw == tbw && Bpp(write_psm) == Bpp(tpsm))
						AddDirtyRectTarget(t, area, tpsm, tbw, write_channels, false);
					continue;
				}
			}

			// Rounding the right and bottom edges down to even numbers can be enough to end before
			// the range, as with 449 lines against 448. The target is then kept with its rects and
			// last block cut to match.
			if (type == DepthTarget && tbp < start_bp && t->m_last_block > start_bp)
			{
				// A depth buffer that only runs into the cleared range loses its tail, nothing more.
				const GSVector4i rounded(t->m_valid_rect.x, t->m_valid_rect.y, t->m_valid_rect.z & ~1, t->m_valid_rect.w & ~1);
				const u32 end = GSLocalMemory::GetEndBlockAddress(tbp, tbw, tpsm, rounded);
				if (end <= start_bp)
				{
					if (!AllZero(t->m_valid_rect))
						t->m_valid_rect = rounded;
					t->m_drawn_since_readback = t->m_drawn_since_readback.rintersect(rounded);
					t->m_last_block = end;
					continue;
				}
			}
			InvalidateSourcesFromTarget(t);
			if (flags_follow_write)
			{
				// A flag survives only if the write keeps that channel and has the same pixel
				// size. With another size the bits land in different places, so all three flags
				// fall.
				const bool same_bpp = Bpp(tpsm) == Bpp(write_psm);
				t->m_alpha_low_valid = t->m_alpha_low_valid && alpha_kept && same_bpp;
				t->m_alpha_high_valid = t->m_alpha_high_valid && alpha_kept && same_bpp;
				t->m_rgb_valid = t->m_rgb_valid && rgb_kept && same_bpp;
				t->m_dst_matched = false;
			}

			// One valid channel is enough to keep a colour target. A depth target that gets this
			// far is destroyed whatever its flags say.
			if (type == ColorTarget && (t->m_alpha_low_valid || t->m_alpha_high_valid || t->m_rgb_valid))
			{
				if (ignore_exact && GSUtil::HasCompatibleBits(tpsm, write_psm))
				{
					AddDirtyRectTarget(t, t->m_valid_rect, tpsm, tbw, write_channels, false);
					// The dirty rect just added brings these channels in from GS memory again, so
					// they count as valid once more.
					if (write_channels & RGB_CHANNELS)
						t->m_rgb_valid = true;
					if (write_channels & ALPHA_CHANNEL)
						t->m_alpha_low_valid = t->m_alpha_high_valid = true;
				}
				continue;
			}

			// Indexing with 1 - type relies on the two target types being 0 and 1.
			FastList<Target*>& other = m_targets[1 - type];
			for (u16 j = other.Front(); j != 0; j = other.Next(j))
			{
				Target* o = other.Get(j);
				if (TbpOf(o) != tbp || Bpp(PsmOf(o)) != Bpp(tpsm))
					continue;
				// If the target about to go was drawn later, its counterpart at the same address
				// is outdated too. A 24-bit depth buffer says nothing about alpha, so there the
				// counterpart loses only its colour.
				if (t->m_last_draw_number > o->m_last_draw_number &&
					GSUtil::GetChannelMask(tpsm) == GSUtil::GetChannelMask(PsmOf(o)))
				{
					if (type == DepthTarget && GSUtil::GetChannelMask(tpsm) == RGB_CHANNELS)
					{
						o->m_rgb_valid = false;
						o->m_dst_matched = false;
					}
					else
					{
						// This entry sits in the other list, so the outer loop's saved index is
						// unaffected. The inner loop must not step on from it, which the break
						// below ensures.
						DestroyTarget(o);
					}
				}
				else
				{
					o->m_dst_matched = false;
				}
				break;
			}
			DestroyTarget(t);
		}
	}
}

// ---- reads of GS memory ----

void GSTextureCache::InvalidateLocalMem(const GSOffset& off, const GSVector4i& rect, bool full_read)
{
	// Searches depth targets first for formats of 16 bits or more, then colour targets placed to
	// match the read, then any colour target that overlaps. A return means GS memory is settled
	// for this range, or that downloads are turned off.
	const u32 bp = off.bp;
	const u32 bw = WidthOf(off);
	const u32 psm = off.psm;
	const u32 read_start = off.bn(rect.x, rect.y) & 0x3FFF;
	// The rect's right and bottom edges are exclusive, so the last pixel is one less each way. The
	// mask wraps both ends into memory.
	const u32 read_end = off.bn(rect.z - 1, rect.w - 1) & 0x3FFF;
	const u32 read_mask = GSUtil::GetChannelMask(psm);

	// The place of the read in t's pixels, by pages.
	const auto translate = [&](Target* t) -> GSVector4i
	{
		const u32 tpsm = PsmOf(t);
		if (IsDepth(psm) == IsDepth(tpsm))
			return TranslateAlignedRectByPage(t, bp, psm, bw, rect, true);
		GSVector4i r;
		const GSVector2i tpg = Psm(tpsm).pageSize;
		const GSVector2i rpg = Psm(psm).pageSize;
		if (Bpp(psm) == Bpp(tpsm))
			r = rect.ralign<Align_Outside>(tpg);
		else
			r = GSVector4i(
				rect.x / tpg.x * rpg.x, rect.y / tpg.y * rpg.y, CeilDiv(rect.z, tpg.x) * rpg.x, CeilDiv(rect.w, tpg.y) * rpg.y);
		if (AllZero(r))
			r = ComputeSurfaceOffset(bp, bw, psm, rect, t).b2a_offset;
		return TranslateAlignedRectByPage(t, PageFloor(bp), psm, bw, r, true);
	};
	const auto translatable = [&](const Target* t, u32 old_readbacks)
	{
		// Only the first read after a draw is narrowed to the requested place. A repeated read
		// takes the whole drawn area, which saves further downloads.
		return !full_read && old_readbacks == 0 &&
			CanTranslate(bp, bw, psm, rect, TbpOf(t), PsmOf(t), static_cast<u32>(t->m_TEX0.TBW));
	};

	if (Bpp(psm) >= 16)
	{
		// Returning here keeps these formats from the colour search as well. Reads of 8 and 4 bits
		// skip this block and meet the same test in read_back.
		if (GSConfig.HWDownloadMode >= 2)
		{
			Console.Error("TC: Skipping depth readback of %ux%u @ %u,%u", static_cast<u32>(rect.width()),
				static_cast<u32>(rect.height()), static_cast<u32>(rect.x), static_cast<u32>(rect.y));
			return;
		}
		if (!GSConfig.UserHacks_DisableDepthSupport)
		{
			bool contained = false;
			FastList<Target*>& list = m_targets[DepthTarget];
			for (u16 i = list.Back(); i != 0;)
			{
				const u16 prev = list.Prev(i);
				Target* t = list.Get(i);
				i = prev;
				// Holds for 0x32 and 0x3A, not for 0x30 or 0x31. It must happen before the format
				// is fetched below, or the pixel sizes would be compared with the old one.
				if (t->m_32bit_format && (PsmOf(t) & ~1u) >= 50)
					t->m_TEX0.PSM = PSMZ32;
				const u32 tbp = TbpOf(t);
				const u32 tpsm = PsmOf(t);
				if (Bpp(tpsm) != Bpp(psm) || (GSUtil::GetChannelMask(tpsm) & read_mask) == 0)
					continue;
				// Accepts a read that starts in the page where the target starts, or one that lies
				// between the target's start and its last page.
				if (PageFloor(read_start) != tbp && (bp < tbp || PageCeil(read_end) > PageCeil(t->m_last_block)))
					continue;
				const u32 old = t->m_readbacks_since_draw++;
				const bool use_translation = GSConfig.HWDownloadMode != 1 && translatable(t, old);
				const GSVector4i translated = use_translation ? translate(t) : t->m_drawn_since_readback;
				const GSVector4i area =
					t->m_readbacks_since_draw >= 2 ? t->m_drawn_since_readback : translated.rintersect(t->m_drawn_since_readback);
				const GSVector4i dirty = t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size);
				const bool drawn_nothing = AllZero(t->m_drawn_since_readback);
				if (read_start >= tbp && read_end <= t->m_last_block && IsDepth(psm) == IsDepth(tpsm))
				{
					// Where the target is stale, GS memory already has the newer data, and writing
					// back would overwrite it.
					if (Covers(dirty, area))
						return;
					if (drawn_nothing)
					{
						if (t->m_valid_rect.rcontains(area))
							return;
						contained = true;
						continue;
					}
					contained = true;
				}
				else
				{
					contained = false;
					if (drawn_nothing)
						continue;
				}
				if (area.rempty())
					continue;
				// Loads the stale parts first, since the read would otherwise put old pixels over
				// newer memory.
				if (tbp == bp && !dirty.rempty() && dirty.rintersects(translated))
					t->Update(false);
				Read(t, area);
				// Cleared only when everything drawn was read; after a partial read the rest still
				// has to be written back.
				if (area.rcontains(t->m_drawn_since_readback))
					t->m_drawn_since_readback = GSVector4i::zero();
			}
			// Holds the verdict of the last target that passed the tests, as a later partial match
			// sets it back to false.
			if (contained)
				return;
		}
	}

	// The two differ only one block past a page boundary: for 0x21 the first gives 0x20 and the
	// second 0x40.
	const u32 A = (read_end + 30) & ~31u;
	const u32 B = PageCeil(read_end);
	// Returns true when the search ends.
	const auto read_back = [&](Target* t) -> bool
	{
		const u32 tbp = TbpOf(t);
		const u32 tpsm = PsmOf(t);
		const u32 tbw = static_cast<u32>(t->m_TEX0.TBW);
		const u32 old = t->m_readbacks_since_draw++;
		GSVector4i area;
		if (translatable(t, old))
		{
			// With the same address, width and block layout the requested rect can be used as it
			// is.
			if (IsDepth(psm) == IsDepth(tpsm) && tbp == bp && GSUtil::HasSameSwizzleBits(psm, tpsm) && Width1(bw) == Width1(tbw))
				area = rect;
			else
				area = translate(t);
		}
		else
		{
			area = t->m_drawn_since_readback;
		}
		// Nothing was drawn, so there is nothing to write back. The search ends only if the target
		// starts at the read address and its valid area covers the place.
		if (AllZero(t->m_drawn_since_readback))
			return tbp == bp && t->m_valid_rect.rcontains(area);
		const GSVector4i dirty = t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size);
		if (Covers(dirty, area))
			return tbp == bp;
		area = area.rintersect(t->m_drawn_since_readback);
		if (area.rempty())
			return false;
		if (!t->m_dirty_rects.empty())
		{
			// Every page of the read may still be stale in the target even where the areas in its
			// pixels do not line up.
			bool all_dirty = true;
			off.pageLooperForRect(rect).loopPagesWithBreak(
				[&](u32 page)
				{
					// Turns the page into its place in the target. The first page that is not
					// wholly dirty ends the walk and lets the read go on.
					const GSVector4i pr = GSLocalMemory::GetRectForPageOffset(tbp, (page * 32) & 0x3FFF, tbw, tpsm);
					all_dirty = Covers(dirty, pr);
					return all_dirty;
				});
			if (all_dirty)
				return tbp == bp;
		}
		if (GSConfig.HWDownloadMode >= 2)
		{
			Console.Error("TC: Skipping depth readback of %ux%u @ %u,%u", static_cast<u32>(area.width()),
				static_cast<u32>(area.height()), static_cast<u32>(area.x), static_cast<u32>(area.y));
			return false;
		}
		if (tbp == bp && !dirty.rempty() && area.rintersects(dirty))
			t->Update(false);
		Read(t, area);

		// Cuts off the part just read when it spans the full width or height at an edge:
		// (0,0,640,448) after a read of (0,0,640,224) becomes (0,224,640,448). A strip from the
		// middle leaves the rect whole, as one rect cannot hold two pieces.
		GSVector4i& d = t->m_drawn_since_readback;
		if (area.rcontains(d))
			d = GSVector4i::zero();
		else if (area.x == d.x && area.z == d.z)
		{
			if (area.y <= d.y)
				d.y = area.w;
			else if (area.w >= d.w)
				d.w = area.y;
		}
		else if (area.y == d.y && area.w == d.w)
		{
			if (area.x <= d.x)
				d.x = area.z;
			else if (area.z >= d.z)
				d.z = area.x;
		}
		// A read running past this target's end goes on, as its tail may be in another target.
		return tbp == bp && read_end <= t->m_last_block;
	};

	FastList<Target*>& list = m_targets[ColorTarget];
	for (u16 i = list.Back(); i != 0;)
	{
		const u16 prev = list.Prev(i);
		Target* t = list.Get(i);
		i = prev;
		const u32 tbp = TbpOf(t);
		const u32 tpsm = PsmOf(t);
		const bool same_bpp = Bpp(tpsm) == Bpp(psm);
		const bool candidate = (InFirstPage(read_start, tbp) && A <= t->m_last_block) ||
			(same_bpp && (GSUtil::GetChannelMask(tpsm) & read_mask) != 0 &&
				Width1(bw) == Width1(static_cast<u32>(t->m_TEX0.TBW)) &&
				(PageFloor(read_start) == tbp || (bp >= tbp && B <= PageCeil(t->m_last_block))));
		if (candidate && read_back(t))
			return;
	}
	// A target already tried above can come up again. Its read count is no longer 0, so this time
	// its whole remaining drawn area is taken.
	for (u16 i = list.Back(); i != 0;)
	{
		const u16 prev = list.Prev(i);
		Target* t = list.Get(i);
		i = prev;
		if (t->Overlaps(bp, bw, psm, rect) && GSUtil::HasSharedBits(psm, PsmOf(t)) && read_back(t))
			return;
	}
}

bool GSTextureCache::DrawnOverSinceReadback(const GSOffset& off, const GSVector4i& rect) const
{
	const u32 bw = WidthOf(off);
	// Widened to whole pages, so a draw elsewhere in a touched page counts too: with 64x32 pages,
	// (10,10,20,20) becomes (0,0,64,32).
	const GSVector4i pages = rect.ralign<Align_Outside>(Psm(off.psm).pageSize);
	for (const int type : {ColorTarget, DepthTarget})
	{
		const FastList<Target*>& list = m_targets[type];
		for (u16 i = list.Front(); i != 0; i = list.Next(i))
		{
			const Target* t = list.Get(i);
			const GSVector4i& drawn = t->m_drawn_since_readback;
			if (drawn.rempty())
				continue;
			const u32 tbp = TbpOf(t), tbw = static_cast<u32>(t->m_TEX0.TBW), tpsm = PsmOf(t);
			const u32 start = GSLocalMemory::GetStartBlockAddress(tbp, tbw, tpsm, drawn);
			u32 end = GSLocalMemory::GetEndBlockAddress(tbp, tbw, tpsm, drawn);
			// Keeps the range ascending when the drawn area crosses the end of memory: 0x3F00 to
			// 0x0100 becomes 0x3F00 to 0x4100.
			if (end < start)
				end += WRAP;
			if (t->OverlapsHelper(start, end, off.bp, bw, off.psm, pages))
				return true;
		}
	}
	return false;
}
