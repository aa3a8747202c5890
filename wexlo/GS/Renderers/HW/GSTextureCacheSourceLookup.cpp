// Which texture a draw samples: the source map, render targets read as textures (in place, copied,
// converted to indices or merged from several), depth buffers, and new sources decoded from GS
// memory. The order of the tests is the cache's policy of when drawn data is reused and when GS
// memory is read instead.
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/GSState.h"
#include "wexlo/GS/GSUtil.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
	constexpr u32 PSMCT32 = 0x00, PSMCT24 = 0x01, PSMT8 = 0x13, PSMT4 = 0x14, PSMT8H = 0x1b;

	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		// The index is cut to the six bits of a GS format number, so any value lands on entries 0
		// to 63. The helpers below all read the table through here.
		return GSLocalMemory::m_psm[psm & 63];
	}
	u32 Bpp(u32 psm)
	{
		return Psm(psm).bitsPerPixel;
	}
	u32 TBits(u32 psm)
	{
		return Psm(psm).transferBitsPerPixel;
	}
	bool IsDepth(u32 psm)
	{
		return Psm(psm).isDepth != 0;
	}

	// The word a depth target holds for a 32-bit Z: the device keeps depth as the float Z / 2^32, so Z
	// rounds to 24 significant bits (to the nearest, ties to even) and 2^32 reads back as 0xFFFFFFFF.
	// Integer arithmetic, so that the host's rounding mode cannot change it.
	u32 DeviceDepth(u32 z)
	{
		// A float has 24 significant bits, so a Z below 2^24 is held exactly. Returning here also
		// keeps the shift below at 1 or more, which the computation of half needs.
		if (z < (1u << 24))
			return z;
		// The count of low bits a float cannot hold: 1 when bit 24 is the highest one set, 8 when
		// it is bit 31. For 0x01000003 the shift is 1, rest is 1 and kept is odd, so the tie
		// rounds up to 0x01000004; 0x01000001 has an even kept and rounds down to 0x01000000.
		const int shift = 8 - std::countl_zero(z);
		const u64 half = u64(1) << (shift - 1);
		const u64 rest = z & ((u64(1) << shift) - 1);
		u64 kept = u64(z) >> shift;
		if (rest > half || (rest == half && (kept & 1)))
			kept++;
		// Rounding up can carry out of 32 bits: 0xFFFFFFFF gives kept = 0x1000000, which shifted
		// by 8 is 2^32. The 64-bit value holds that and the minimum brings it back to 0xFFFFFFFF.
		return static_cast<u32>(std::min<u64>(kept << shift, 0xFFFFFFFFu));
	}

	// Writes a 32-bit depth target's read-back into local memory. A word whose target value is the
	// device's form of the word memory holds is left as it is: the target cannot tell the two apart,
	// and writing the rounded value back would lose the low bits of every pixel the draws did not
	// change (pixels outside them, those the depth test rejected, and whole buffers under ZMSK).
	void WriteDepth32(GSLocalMemory& mem, const u8* src, u32 pitch, const GSOffset& off, const GSVector4i& r, u32 mask)
	{
		const u32 w = static_cast<u32>(r.width());
		// The read-back is copied into packed rows because words are replaced before they are
		// written, and src is only for reading. src advances by its own pitch, while the copy has
		// a pitch of exactly w * 4 bytes.
		std::vector<u32> rows(static_cast<size_t>(w) * static_cast<u32>(r.height()));
		const u32* vm = mem.vm32();
		for (int y = r.top; y < r.bottom; y++, src += pitch)
		{
			u32* row = &rows[static_cast<size_t>(y - r.top) * w];
			std::memcpy(row, src, w * 4);
			for (int x = r.left; x < r.right; x++)
			{
				// The word address goes through the same swizzle as the write below. bwPages is
				// turned back into units of 64 pixels for it, and the mask wraps addresses past
				// the end of GS memory to its start.
				const u32 held = vm[off.swizzle.pa(x, y, off.bp, off.bwPages << (off.swizzle.pageShiftX - 6)) &
					(GSLocalMemory::m_vmsize / 4 - 1)];
				// With 0x12345678 in memory the target can only hold 0x12345680. Reading back
				// 0x12345680 therefore keeps the memory word, while any other value means that a
				// draw changed the pixel and is written as read.
				if (DeviceDepth(held) == row[x - r.left])
					row[x - r.left] = held;
			}
		}
		mem.WritePixel32(reinterpret_cast<const u8*>(rows.data()), w * 4, off, r, mask);
	}
	// Formats whose texels take their alpha from TEXA.
	bool ExpandsThroughTEXA(u32 psm)
	{
		switch (psm)
		{
			case 0x01:
			case 0x02:
			case 0x0a:
			case 0x31:
			case 0x32:
			case 0x3a: return true;
			default: return false;
		}
	}
	// Pages a row of the layout holds.
	int Ppr(u32 bw, u32 psm)
	{
		// A width of 0 counts as 64 pixels. A bw of 10 gives 10 pages in a format with pages 64
		// pixels wide and 5 in one with pages 128 wide, so equal results mean that two layouts
		// break their rows at the same page.
		return std::max(static_cast<int>(bw) * 64, 64) / Psm(psm).pageSize.x;
	}
	template <class Reg>
	u64 Bits(const Reg& r)
	{
		// The registers are compared as raw 64-bit values. Copying the bytes avoids reading the
		// object through a pointer to another type, and the assertion stops a register of another
		// size from being used.
		static_assert(sizeof(Reg) == sizeof(u64));
		u64 v;
		std::memcpy(&v, &r, sizeof(v));
		return v;
	}

	GSLocalMemory* Mem()
	{
		// Null as long as there is no renderer, so callers test the result before they use it.
		return g_gs_renderer ? &g_gs_renderer->GetLocalMemory() : nullptr;
	}
	const GSDrawingContext* Ctx()
	{
		return g_gs_renderer ? g_gs_renderer->GetActiveContext() : nullptr;
	}
	// The expanded colours of the GS CLUT as the last draw loaded them.
	const u32* CurrentClut()
	{
		GSLocalMemory* mem = Mem();
		return mem ? mem->m_clutCache.m_palette32 : nullptr;
	}
	// The palette the GS CLUT took from a render target on the GPU, for paletted formats.
	GSTexture* CurrentPaletteTexture(u32 pal)
	{
		GSLocalMemory* mem = Mem();
		return (pal != 0 && mem) ? mem->m_clutCache.m_gpuClutCurrent : nullptr;
	}

	// Whether tbp is the base of the draw's frame (its colour written) or depth buffer (Z written or
	// tested, unless no_depth), in channels the texture shares.
	bool IsTBPFrameOrZ(u32 tbp, bool no_depth)
	{
		const GSDrawingContext* ctx = Ctx();
		if (!ctx)
			return false;
		// A base address alone is not enough: a texture that reads only channels the buffer's
		// format does not have is not affected by it.
		const u32 tex_mask = GSUtil::GetChannelMask(ctx->TEX0.PSM);
		// FBP and ZBP count pages and tbp counts blocks, with 32 blocks to a page: FBP 0x46 is
		// block 0x8C0.
		const bool frame = tbp == ctx->FRAME.FBP * 32u && (GSUtil::GetChannelMask(ctx->FRAME.PSM) & tex_mask) != 0;
		const bool depth = tbp == ctx->ZBUF.ZBP * 32u && (GSUtil::GetChannelMask(ctx->ZBUF.PSM) & tex_mask) != 0;
		if (!frame && !depth)
			return false;
		// The FBMSK bits that matter for this format. Colour counts as unwritten only when all of
		// them are set; the destination alpha test makes it count regardless, since that test
		// reads the frame.
		const u32 fmask = Psm(ctx->FRAME.PSM).frameMask;
		// Whether blending leaves the colour unchanged needs the draw's vertices; any unmasked bit counts.
		const bool colour_written = ctx->TEST.DATE || (ctx->FRAME.FBMSK & fmask) != fmask;
		const bool z_written = !ctx->ZBUF.ZMSK && ctx->TEST.ZTE;
		// A constant Z that always passes GEQUAL is known only to the draw; GEQUAL counts as a real test.
		const bool depth_always_passes = ctx->TEST.ZTST == 0 || ctx->TEST.ZTST == 1; // NEVER, ALWAYS
		// With Z neither written nor compared, the depth buffer takes no part in the draw and only
		// the frame can clash with the texture.
		if (!z_written && depth_always_passes)
			return frame && colour_written;
		const GIFRegPRIM* prim = g_gs_renderer->GetActivePrim();
		const bool textured = prim && prim->TME;
		// A depth buffer the draw tests against is read by it even when Z is masked.
		const bool depth_counts = (z_written && !colour_written) || (colour_written && ctx->FRAME.FBP != ctx->ZBUF.ZBP) ||
			(colour_written && (!z_written || textured || (ctx->FRAME.FBMSK & fmask) != 0 || !ctx->TEST.ZTE));
		// When frame and depth share a base, an untextured draw that writes Z and every colour bit
		// with the depth test on does not count as using the depth buffer. no_depth drops the
		// depth match only, and a frame match still holds.
		return (depth && depth_counts && !no_depth) || (frame && colour_written);
	}
	bool ChannelsSharedTEX0FRAME()
	{
		const GSDrawingContext* ctx = Ctx();
		return ctx && (GSUtil::GetChannelMask(ctx->FRAME.PSM, ctx->FRAME.FBMSK) & GSUtil::GetChannelMask(ctx->TEX0.PSM)) != 0;
	}
	// Channel shuffles are recognised by the draw; until it says so, none is.
	bool TestChannelShuffle(const GSTextureCache::Target*)
	{
		return false;
	}

	// Alpha bounds of a texture read from a target: 24-bit texels take TA0, 16-bit targets the
	// TEXA values their alpha bit selects.
	std::pair<u8, u8> AlphaBoundsFromTarget(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GSTextureCache::Target* t)
	{
		// Formats whose low digit is 1 store 24 bits and no alpha. With AEM set a black texel gets
		// alpha 0 in place of TA0, so the lower bound drops to 0.
		if ((TEX0.PSM & 0xF) == 1)
			return {static_cast<u8>(TEXA.AEM ? 0 : TEXA.TA0), static_cast<u8>(TEXA.TA0)};
		int amin = t->m_alpha_min, amax = t->m_alpha_max;
		if (!t->m_32bit_format)
		{
			// A 16-bit texel has one alpha bit, which shows as below 128 or not. Bounds on both
			// sides of 128 mean that either TEXA value can occur: with TA0 = 64 and TA1 = 128 the
			// result is 64 to 128, or 0 to 128 under AEM. Bounds on one side leave a single value.
			if ((amin >= 128) != (amax >= 128))
			{
				amin = TEXA.AEM ? 0 : std::min<int>(TEXA.TA0, TEXA.TA1);
				amax = std::max<int>(TEXA.TA0, TEXA.TA1);
			}
			else
			{
				const int a = amax >= 128 ? TEXA.TA1 : TEXA.TA0;
				amin = TEXA.AEM ? 0 : a;
				amax = a;
			}
		}
		return {static_cast<u8>(std::clamp(amin, 0, 255)), static_cast<u8>(std::clamp(amax, 0, 255))};
	}
} // namespace

// ---- palettes and temporary sources ----

void GSTextureCache::AttachPaletteToSource(Source* s, u16 pal, bool need_gs_texture, bool update_alpha)
{
	// Without a CLUT the source is left exactly as it was, so callers cannot count on a palette
	// being set.
	const u32* clut = CurrentClut();
	if (!clut)
		return;
	std::shared_ptr<Palette> p = m_palettes.LookupPalette(clut, pal, need_gs_texture);
	// The shared reference keeps the palette entry alive while the source borrows its texture
	// through a plain pointer, so the two are set together. A null texture pointer marks a source
	// whose texels were already turned into colours, and Matches relies on that difference.
	s->m_palette_ref = p;
	s->m_palette_texture = need_gs_texture ? p->texture : nullptr;
	if (!update_alpha)
		return;
	s->m_alpha_bounds = p->alpha_bounds;
	s->m_alpha_bounds_known = true;
	const Target* t = s->m_origin_target;
	if (s->m_TEX0.PSM == PSMT8H && t && (t->m_alpha_low_valid || t->m_alpha_high_valid))
	{
		// In PSMT8H the target's alpha byte is the index: only the entries it spans count.
		const int lo = std::clamp(t->m_alpha_min, 0, static_cast<int>(pal) - 1);
		// For a 256-entry palette and target alpha from 16 to 31, only entries 16 to 31 are
		// scanned. The clamps keep hi at lo or above and both inside the palette, so the count
		// passed below is at least 1.
		const int hi = std::clamp(t->m_alpha_max, lo, static_cast<int>(pal) - 1);
		const u32 mm = GSGetRGBA8AlphaMinMax(p->colours + lo, static_cast<u32>(hi - lo + 1), 1, 0);
		// The minimum comes back in the low byte and the maximum in the next one.
		s->m_alpha_bounds = {static_cast<u8>(mm & 0xFF), static_cast<u8>((mm >> 8) & 0xFF)};
	}
}

void GSTextureCache::SetTemporarySource(Source* s)
{
	// There is one temporary source at a time, so the previous one is dropped before its pointer
	// is replaced. A caller must not hold on to a temporary source past the next one.
	InvalidateTemporarySource();
	m_temporary_source = s;
}

void GSTextureCache::FinishSource(Source* s, bool temporary)
{
	// A temporary source stays out of the page lists, so no later lookup finds it. The callers ask
	// for this mostly when the texture is the draw's own frame or depth buffer, whose contents the
	// draw is about to change.
	if (temporary)
	{
		SetTemporarySource(s);
		return;
	}
	// The pages are filled in before the source is added; CreateMergedSource, which calls
	// AddSource itself, keeps the same order.
	s->SetPages();
	AddSource(s);
}

// ---- the source map ----

namespace
{
	// What a listed source is compared with. The registers are held by reference, so a query must
	// not outlive the call that built it. no_lod_only is set by depth lookups, which accept only
	// sources with a level range of 0 to 0.
	struct MapQuery
	{
		const GIFRegTEX0& TEX0;
		const GIFRegTEXA& TEXA;
		const GIFRegCLAMP& CLAMP;
		GSTextureCache::SourceRegion region;
		GSVector4i r;
		GSVector2i lod;
		bool no_lod_only;
	};

	bool Matches(const GSTextureCache::Source* s, const MapQuery& q)
	{
		// The low 34 bits of TEX0 are base, width, format, TW and TH. The fields above them, such
		// as the texture function and the CLUT settings, may differ; palettes are compared by
		// content below.
		if ((Bits(s->m_TEX0) ^ Bits(q.TEX0)) & 0x3FFFFFFFFull)
			return false;
		if (q.no_lod_only && (s->m_lod.x != 0 || s->m_lod.y != 0))
			return false;
		// A source made from a target matches on TEX0 alone. Its alpha bounds, window and palette
		// may be out of date by now, and LookupSource brings them up to date in
		// FinishLookedUpSource.
		if (s->m_made_from_target)
			return true;
		const u32 psm = q.TEX0.PSM;
		const u32 pal = Psm(psm).paletteSize;
		if (pal != 0)
		{
			if (CurrentPaletteTexture(pal))
			{
				// A palette that exists only as a GPU texture cannot be compared here. The source
				// must hold indices, which a non-null palette texture shows, and the current
				// palette is put in its place later.
				if (!s->m_palette_texture)
					return false;
			}
			else if (!s->m_palette_texture)
			{
				// This source has its colours baked in, so it fits only if the CLUT still holds
				// the same entries. A source that keeps indices skips the comparison, because it
				// can be given another palette without being decoded again.
				const u32* clut = CurrentClut();
				const GSTextureCache::Palette* p = s->m_palette_ref.get();
				if (!p || !clut || p->colour_count != pal)
					return false;
				// 64 bytes at a time: most palettes that differ do so early.
				for (u32 i = 0; i < pal; i += 16)
					if (std::memcmp(p->colours + i, clut + i, 64) != 0)
						return false;
			}
		}
		else if (ExpandsThroughTEXA(psm) && Bits(s->m_TEXA) != Bits(q.TEXA))
			return false;

		const int tw = 1 << q.TEX0.TW, th = 1 << q.TEX0.TH;
		const bool s_region = s->m_region.HasX() || s->m_region.HasY();
		const bool past = (q.region.HasX() && q.region.GetMaxX() > tw) || (q.region.HasY() && q.region.GetMaxY() > th);
		// A source without a region holds the whole 2^TW by 2^TH texture, so it serves every query
		// whose region stays within that size and the regions need no comparison.
		if (!s_region && !past)
		{
		}
		else if (q.CLAMP.WMS == 1 && q.CLAMP.WMT == 1 && (!s->m_region.HasX() || s->m_region.GetMinX() == 0) &&
			(!s->m_region.HasY() || s->m_region.GetMinY() == 0))
		{
			// With both axes clamped and the source starting at 0, it is enough that it covers the
			// texels read. A source of 256 by 128 serves a draw that ends at 200 by 100, but not
			// one that ends at 300 by 100.
			const GSVector4i have = s->m_region.GetRect(1 << s->m_TEX0.TW, 1 << s->m_TEX0.TH);
			if (!have.rintersect(GSVector4i(0, 0, q.r.right, q.r.bottom)).eq(GSVector4i(0, 0, q.r.right, q.r.bottom)))
				return false;
		}
		else if (s->m_region.bits != q.region.bits)
			return false;
		// The level range has to be the same, since the texture was made for exactly those levels.
		return s->m_lod.x == q.lod.x && s->m_lod.y == q.lod.y;
	}
} // namespace

// ---- depth sources ----

GSTextureCache::Source* GSTextureCache::LookupDepthSource(bool fallback, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
	const GIFRegCLAMP& CLAMP, const GSVector4i& r, bool maybe_shuffle, bool linear, const GIFRegFRAME& FRAME, bool req_color,
	bool req_alpha, bool palette)
{
	if (GSConfig.UserHacks_DisableDepthSupport)
		return nullptr;
	const u32 bp = TEX0.TBP0, bw = TEX0.TBW, psm = TEX0.PSM;
	const SourceRegion region = SourceRegion::Create(TEX0, CLAMP);
	const MapQuery q{TEX0, TEXA, CLAMP, region, r, GSVector2i(0, 0), true};
	// Sources are listed by page, 32 blocks each. A 14-bit base gives pages 0 to 511, and slot 0
	// of a list marks its end.
	FastList<Source*>& list = m_sources.m_by_page[bp >> 5];
	for (u16 i = list.Front(); i != 0; i = list.Next(i))
	{
		Source* s = list.Get(i);
		if (!Matches(s, q))
			continue;
		// A hit moves to the front, so a texture used by several draws in a row is found on the
		// first comparison.
		list.MoveFront(i);
		s->Update(r, 0);
		return s;
	}

	const GSVector2i bs = Psm(psm).blockSize;
	// Left and top go down to a block edge, while right and bottom go to the nearest one. With
	// blocks 8 wide, a right edge of 100 becomes 104 and one of 99 becomes 96. The maximum keeps
	// at least one texel on each axis.
	const GSVector4i aligned(r.left & ~(bs.x - 1), r.top & ~(bs.y - 1), std::max((r.right + bs.x / 2) & ~(bs.x - 1), r.left + 1),
		std::max((r.bottom + bs.y / 2) & ~(bs.y - 1), r.top + 1));

	Target* dst = nullptr;
	bool has_offset = false;
	GSVector4i translated(0, 0, 0, 0);
	FastList<Target*>& depths = m_targets[DepthTarget];
	for (u16 i = depths.Front(); i != 0; i = depths.Next(i))
	{
		Target* t = depths.Get(i);
		// Without fallback a target with pending dirty areas is refused; with it such a target is
		// still taken.
		if (!t->m_used_by_draw || (!fallback && !t->m_dirty_rects.empty()))
			continue;
		if (GSUtil::HasSharedBits(bp, psm, t->m_TEX0.TBP0, t->m_TEX0.PSM))
		{
			// A target of age 0 on the texture's base ends the search. One of age 1 is kept while
			// the search goes on for a newer one, and an older one is passed over.
			if (t->m_age == 0)
			{
				dst = t;
				has_offset = false;
				break;
			}
			if (t->m_age == 1)
			{
				dst = t;
				has_offset = false;
			}
			continue;
		}
		// A target that merely contains the texture is considered only while nothing else has been
		// chosen. A later target on the base itself can still replace it and clears has_offset.
		if (dst || !(t->m_TEX0.TBP0 <= bp && bp < t->m_last_block))
			continue;
		if (!CanTranslate(bp, bw, psm, r, t->m_TEX0.TBP0, t->m_TEX0.PSM, t->m_TEX0.TBW))
			continue;
		const bool same_kind = IsDepth(psm) == IsDepth(t->m_TEX0.PSM);
		// Colour and depth formats arrange their blocks differently inside a page, so between the
		// two kinds only whole pages can be translated. The rectangle grows to page edges and the
		// base is cut to its page.
		const GSVector4i rect = same_kind ? aligned : aligned.ralign<Align_Outside>(Psm(psm).pageSize);
		const GSVector4i rr = TranslateAlignedRectByPage(t, same_kind ? bp : (bp & 0x3FE0), psm, bw, rect, false);
		if (!rr.rempty())
		{
			dst = t;
			has_offset = true;
			translated = rr;
		}
	}

	// The format reads alpha but the depth target has none. A recent colour target of the same
	// base and width that has alpha takes over, after its colour has been brought up to date.
	if (dst && (psm & 0xF) != 1 && !dst->m_alpha_low_valid && !dst->m_alpha_high_valid)
	{
		FastList<Target*>& colours = m_targets[ColorTarget];
		for (u16 i = colours.Front(); i != 0; i = colours.Next(i))
		{
			Target* c = colours.Get(i);
			if (c->m_age > 1 || c->m_TEX0.TBP0 != bp || c->m_TEX0.TBW != bw || !(c->m_alpha_low_valid || c->m_alpha_high_valid))
				continue;
			const bool one_dirty = c->m_dirty_rects.size() == 1;
			const GSDirtyRect* d = one_dirty ? &c->m_dirty_rects[0] : nullptr;
			const GSVector4i dr = d ? d->GetDirtyRect(c->m_TEX0, false) : GSVector4i(0, 0, 0, 0);
			// If the single dirty area replaces all of the target's colour, or all that was drawn
			// since the last read-back, GS memory is the newest copy and is uploaded. Otherwise
			// the colour is taken from the depth target, unless the colour target already has
			// valid colour at the same size.
			if (d &&
				(((d->channels & 7) == 7 && dr.rintersect(c->m_valid_rect).eq(c->m_valid_rect)) ||
					(c->m_dst_matched && dr.rintersect(c->m_drawn_since_readback).eq(c->m_drawn_since_readback))))
				c->Update(false);
			else if (!(c->m_rgb_valid && c->m_unscaled_size.x == dst->m_unscaled_size.x &&
						 c->m_unscaled_size.y == dst->m_unscaled_size.y))
			{
				if ((c->m_unscaled_size.x != dst->m_unscaled_size.x || c->m_unscaled_size.y != dst->m_unscaled_size.y) &&
					!c->ResizeTexture(c->m_unscaled_size.x, c->m_unscaled_size.y))
					break;
				CopyRGBFromDepthToColor(c, dst);
			}
			// The colour target now also stands for the area drawn in the depth buffer, so its
			// valid area has to include it before the source records it.
			c->m_valid_rect = c->m_valid_rect.runion(dst->m_valid_rect);
			dst = c;
			has_offset = false;
			break;
		}
	}

	if (!dst)
	{
		// The last choice among targets is a clean, recently drawn colour target that shares bits
		// with the texture.
		if (fallback)
		{
			FastList<Target*>& colours = m_targets[ColorTarget];
			for (u16 i = colours.Front(); i != 0; i = colours.Next(i))
			{
				Target* c = colours.Get(i);
				if (c->m_age <= 1 && c->m_used_by_draw && c->m_dirty_rects.empty() &&
					GSUtil::HasSharedBits(bp, psm, c->m_TEX0.TBP0, c->m_TEX0.PSM))
				{
					dst = c;
					break;
				}
			}
		}
		// LookupSource gets fallback = false, which turns off its own search of the depth buffers,
		// so the two lookups cannot call each other without end.
		if (!dst)
			return fallback
				? LookupSource(false, TEX0, TEXA, CLAMP, r, nullptr, maybe_shuffle, linear, FRAME, req_color, req_alpha)
				: nullptr;
	}

	Source* s = new Source(TEX0, TEXA);
	s->m_texture = dst->m_texture;
	s->m_scale = dst->m_scale;
	s->m_unscaled_size = dst->m_unscaled_size;
	// The source borrows the target's texture and does not own it, as m_shared_texture records.
	// m_origin_target ties the two together, and RemoveTargetAndSources uses that tie when the
	// target goes.
	s->m_shared_texture = true;
	s->m_made_from_target = true;
	s->m_samples_target_texture = true;
	s->m_origin_target = dst;
	s->m_origin_target_TEX0 = dst->m_TEX0;
	s->m_32bit_format = dst->m_32bit_format;
	s->m_origin_valid_rect = dst->m_valid_rect;
	s->m_last_block = dst->m_last_block;
	// A texture that starts inside the target gets a window at the translated corner. The window
	// reaches at least to the end of the valid area, so it can be larger than the rectangle that
	// was asked for.
	if (has_offset)
	{
		s->m_region.SetX(translated.x, std::max(translated.z, dst->m_valid_rect.z));
		s->m_region.SetY(translated.y, std::max(translated.w, dst->m_valid_rect.w));
	}
	FinishSource(s, IsTBPFrameOrZ(dst->m_TEX0.TBP0, false));
	if (palette)
		AttachPaletteToSource(s, Psm(psm).paletteSize, true, true);
	return s;
}

// ---- creation ----

bool GSTextureCache::SourceInTargetTexture(Source* src, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, Target* t, int x_offset,
	int y_offset, int tw, int th, const SourceRegion& region, bool channel_shuffle)
{
	// The shader will read the target's texture directly, so GS memory written over this window
	// must be uploaded first. Dirty areas elsewhere can wait.
	if (!t->m_dirty_rects.empty() &&
		t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size)
			.rintersects(GSVector4i(x_offset, y_offset, x_offset + tw, y_offset + th)))
		t->Update(false);
	if (!(channel_shuffle && IsTBPFrameOrZ(TEX0.TBP0, false)))
	{
		// The offset can be negative when only a region of the texture lies in the target. With an
		// offset of -64 and a region ending at 192, the window ends at 128.
		src->m_region.SetX(x_offset, (x_offset < 0 && region.HasX()) ? region.GetMaxX() + x_offset : x_offset + tw);
		src->m_region.SetY(y_offset, (y_offset < 0 && region.HasY()) ? region.GetMaxY() + y_offset : y_offset + th);
	}
	src->m_texture = t->m_texture;
	src->m_unscaled_size = t->m_unscaled_size;
	src->m_scale = t->m_scale;
	src->m_last_block = t->m_last_block;
	src->m_shared_texture = true;
	src->m_samples_target_texture = true;
	src->m_made_from_target = true;
	src->m_origin_target = t;
	src->m_origin_target_TEX0 = t->m_TEX0;
	src->m_32bit_format = t->m_32bit_format;
	src->m_origin_valid_rect = t->m_valid_rect;
	// The result tells the caller to keep the source out of the map, because the target is the
	// draw's own frame or depth buffer.
	const bool temporary = channel_shuffle || IsTBPFrameOrZ(t->m_TEX0.TBP0, false);
	src->m_alpha_bounds = AlphaBoundsFromTarget(TEX0, TEXA, t);
	src->m_alpha_bounds_known = true;
	const u32 pal = Psm(TEX0.PSM).paletteSize;
	// The target holds only indices, so a palette texture is needed here whatever the paltex
	// setting says.
	if (pal)
		AttachPaletteToSource(src, static_cast<u16>(pal), true, true);
	return temporary;
}

void GSTextureCache::ConvertTargetToIndexed(const GIFRegTEX0& TEX0, Target* t, int x_offset, int y_offset, GSTexture* dtex)
{
	// The conversion splits pixels into the bytes the GS would store, so a scaled alpha has to be
	// put back to its stored range first.
	if (t->m_alpha_scaled)
		t->UnscaleRTAlpha();
	const bool same_base = TEX0.TBP0 == t->m_TEX0.TBP0;
	// The row length of the index texture in texels. On the target's base it is the texture's own
	// TBW; elsewhere it is twice the target's, as one 32-bit page of 64 pixels holds 128 8-bit
	// texels across. A target of TBW 10 then gives 1280, the width SourceCopiedFromTarget
	// allocates for that case.
	u32 row = std::max<u32>(same_base ? TEX0.TBW : t->m_TEX0.TBW, 1) * 64;
	if (!same_base)
		row *= 2;
	const u32 sbw = (t->m_TEX0.TBW < 2 ? 1u : t->m_TEX0.TBW) * 64;
	const u32 psm = TEX0.PSM;
	// Indices cannot be blended or scaled, so an upscaled target is first reduced to native size
	// in a temporary surface, which is recycled afterwards. With native palette drawing on, or at
	// a scale of 1 or less, the converter reads the target itself.
	if (GSConfig.UserHacks_NativePaletteDraw || t->m_scale <= 1.0f)
		g_gs_device->ConvertToIndexedTexture(
			t->m_texture, t->m_scale, static_cast<u32>(x_offset), static_cast<u32>(y_offset), sbw, t->m_TEX0.PSM, dtex, row, psm);
	else if (GSTexture* native = g_gs_device->FetchSurface(
				 t->m_texture->GetUsage(), t->m_unscaled_size.x, t->m_unscaled_size.y, 1, t->m_texture->GetFormat(), false, true))
	{
		const GSVector4 drect(0.0f, 0.0f, static_cast<float>(t->m_unscaled_size.x), static_cast<float>(t->m_unscaled_size.y));
		if (GSConfig.UserHacks_native_scaling != 0)
			g_gs_device->FilteredDownsampleTexture(t->m_texture, native, static_cast<u32>(t->m_scale), GSVector2i(0, 0), drect);
		else
			g_gs_device->StretchRectAuto(t->m_texture, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), native, drect, Filter::Nearest, 32, 32);
		g_gs_device->ConvertToIndexedTexture(
			native, 1.0f, static_cast<u32>(x_offset), static_cast<u32>(y_offset), sbw, t->m_TEX0.PSM, dtex, row, psm);
		g_gs_device->Recycle(native);
	}
}

bool GSTextureCache::SourceCopiedFromTarget(Source* src, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, Target* t, int x_offset,
	int y_offset, int tw, int th, int levels, const GSVector4i* src_range, bool channel_shuffle, bool& temporary)
{
	const u32 psm = TEX0.PSM;
	const u32 pal = Psm(psm).paletteSize;
	const bool indexed = psm == PSMT8 && !channel_shuffle;
	const GSTexture::Format tfmt = t->m_texture->GetFormat();
	ShaderConvert conv = ShaderConvert::Count;
	// conv picks the path taken further down: index conversion, sharing the texture as it is, or a
	// conversion of depth to colour. A format that fits none of these keeps Count and gets a
	// texture that nothing is drawn into.
	if (indexed)
		conv = Bpp(t->m_TEX0.PSM) == 16 ? ShaderConvert::RGB5A1_TO_8I : ShaderConvert::RGBA_TO_8I;
	else if (tfmt == GSTexture::Format::RGBA8)
		conv = ShaderConvert::COPY;
	else if (tfmt == GSTexture::Format::D32FS8 || tfmt == GSTexture::Format::R32F)
		conv = ShaderConvert::DEPTH32_TO_RGBA8;

	if (Bpp(psm) > 8)
		src->m_32bit_format = t->m_32bit_format;
	src->m_made_from_target = true;
	src->m_origin_target = t;
	src->m_origin_target_TEX0 = t->m_TEX0;
	src->m_origin_valid_rect = t->m_valid_rect;
	src->m_last_block = t->m_last_block;
	// The source is never larger than the target, since there is nothing to copy past the target's
	// edge.
	src->m_unscaled_size = GSVector2i(std::min(tw, t->m_unscaled_size.x), std::min(th, t->m_unscaled_size.y));
	if (!t->m_dirty_rects.empty() && src_range &&
		t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size).rintersects(*src_range))
		t->Update(false);
	src->m_alpha_bounds = AlphaBoundsFromTarget(TEX0, TEXA, t);
	src->m_alpha_bounds_known = true;

	// The size in device pixels, rounded up so that a fractional scale loses no edge: 100 texels
	// at 1.5 give 150, and 101 give 152. It is then held to the size of the target's real texture.
	GSVector2i size(std::min(static_cast<int>(std::ceil(src->m_unscaled_size.x * t->m_scale)), t->m_texture->GetWidth()),
		std::min(static_cast<int>(std::ceil(src->m_unscaled_size.y * t->m_scale)), t->m_texture->GetHeight()));
	if (indexed)
	{
		// Index textures are made at native size. For a texture that starts elsewhere in the
		// target, the whole target is converted: 640 by 448 pixels of 32 bits become 1280 by 896
		// indices, and 16-bit pixels become 1280 by 448.
		src->m_unscaled_size = TEX0.TBP0 != t->m_TEX0.TBP0
			? GSVector2i(t->m_unscaled_size.x * 2, Bpp(t->m_TEX0.PSM) == 32 ? t->m_unscaled_size.y * 2 : t->m_unscaled_size.y)
			: GSVector2i(tw, th);
		src->m_scale = 1.0f;
		size = src->m_unscaled_size;
	}
	else
		src->m_scale = t->m_scale;

	// An RGBA8 target needs no conversion, so its texture is shared and the size and scale set
	// above are replaced by the target's own. A region is set only on an axis where the target is
	// larger than the texture.
	if (conv == ShaderConvert::COPY && size.x > 0 && size.y > 0)
	{
		src->m_texture = t->m_texture;
		src->m_scale = t->m_scale;
		src->m_unscaled_size = t->m_unscaled_size;
		src->m_32bit_format = t->m_32bit_format;
		src->m_shared_texture = true;
		src->m_samples_target_texture = true;
		if (t->m_texture->GetWidth() != size.x)
			src->m_region.SetX(0, tw);
		if (t->m_texture->GetHeight() != size.y)
			src->m_region.SetY(0, th);
		temporary = IsTBPFrameOrZ(t->m_TEX0.TBP0, false) || channel_shuffle;
	}
	else
	{
		const bool empty = size.x <= 0 || size.y <= 0;
		// An empty copy still gets a texture of 1 by 1, because the device needs a non-zero size,
		// and the drawing steps below are then skipped.
		GSTexture* dtex = g_gs_device->FetchSurface(t->m_texture->GetUsage(), std::max(size.x, 1), std::max(size.y, 1), 1,
			indexed                                                                    ? GSTexture::Format::R8
				: tfmt == GSTexture::Format::D32FS8 || tfmt == GSTexture::Format::R32F ? GSTexture::Format::RGBA8
																					   : tfmt,
			empty, false);
		// The caller deletes the source when this returns false, so nothing is freed here.
		if (!dtex)
		{
			Console.Error("Failed to allocate %dx%d texture for target copy to source", size.x, size.y);
			return false;
		}
		src->m_texture = dtex;
		if (!empty && !indexed && conv != ShaderConvert::Count)
		{
			const GSVector4 srect(0.0f, 0.0f, static_cast<float>(size.x) / t->m_texture->GetWidth(),
				static_cast<float>(size.y) / t->m_texture->GetHeight());
			g_gs_device->StretchRect(t->m_texture, srect, dtex,
				GSVector4(0.0f, 0.0f, static_cast<float>(size.x), static_cast<float>(size.y)), ShaderConvertSelector(conv, 0xF),
				Filter::Nearest);
		}
		else if (!empty && indexed)
		{
			ConvertTargetToIndexed(TEX0, t, x_offset, y_offset, dtex);
			// The window in index texels: x always doubles, y only for 32-bit targets. An offset
			// of (64, 32) in a 32-bit target puts the window at (128, 64).
			const int y0 = Bpp(t->m_TEX0.PSM) == 32 ? y_offset * 2 : y_offset;
			src->m_region.SetX(2 * x_offset, 2 * x_offset + tw);
			src->m_region.SetY(y0, y0 + th);
			// A mipmapped texture of which the target holds less than half on either axis is used
			// for this draw and not listed for later ones.
			if (!GSConfig.UserHacks_NativePaletteDraw && (levels > 1 || levels < 0) &&
				(t->m_valid_rect.width() < tw / 2 || t->m_valid_rect.height() < th / 2))
				temporary = true;
		}
	}
	if (pal)
		AttachPaletteToSource(src, static_cast<u16>(pal), true, true);
	t->m_mod_xy_offset =
		(t->m_TEX0.TBW == TEX0.TBW && tw < 1024 && g_gs_renderer) ? static_cast<s32>(g_gs_renderer->GetModXYOffset()) : 0;
	return true;
}

void GSTextureCache::RegionFromRecentUpload(
	const GIFRegTEX0& TEX0, const GSVector4i& src_range, int tw, int th, SourceRegion& region)
{
	const std::vector<GSState::GSUploadQueue>& uploads = g_gs_renderer->GetUploadQueue();
	if (uploads.empty())
		return;
	const u32 psm = TEX0.PSM;
	const u64 newest = uploads.back().draw;
	// The queue has its newest transfer last. The walk goes back over transfers made at most 10
	// draws before the newest one and stops at the first older entry.
	for (auto it = uploads.rbegin(); it != uploads.rend() && it->draw + 10 >= newest; ++it)
	{
		GIFRegBITBLTBUF blit;
		std::memcpy(&blit, &it->blit, sizeof(blit));
		if (blit.DBP != TEX0.TBP0 || blit.DBW != TEX0.TBW || blit.DPSM != psm)
			continue;
		const GSVector2i pgs = Psm(psm).pageSize;
		// The end of the texels read is rounded up to a page and then extended to the end of the
		// upload. With pages 128 wide, a read up to 200 gives 256, and an upload ending at 300
		// raises that to 300.
		const int u = std::max((src_range.z + pgs.x - 1) & ~(pgs.x - 1), it->rect.z);
		const int v = std::max((src_range.w + pgs.y - 1) & ~(pgs.y - 1), it->rect.w);
		// The region is set only if it is smaller than the texture on both axes; otherwise the
		// whole texture is used.
		if (u < tw && v < th)
		{
			region.SetX(0, u);
			region.SetY(0, v);
		}
		// The newest matching upload decides, even when it leads to no region.
		break;
	}
}

bool GSTextureCache::SourceFromMemory(Source* src, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
	const GSVector2i* lod, const GSVector4i* src_range, GSTexture* gpu_clut, SourceRegion region, bool force_temporary, int tw,
	int th, int levels, bool& temporary)
{
	const u32 psm = TEX0.PSM;
	const u32 pal = Psm(psm).paletteSize;
	const GSDrawingContext* ctx = Ctx();
	const bool frame_or_z = ctx && (TEX0.TBP0 == ctx->FRAME.FBP * 32u || TEX0.TBP0 == ctx->ZBUF.ZBP * 32u);
	// The texture reads all four channels from GS memory, so a target on the same base whose
	// memory was written since has lost its claim to the data. The dirty check limits this to such
	// targets, and the draw's own frame and depth buffer are left alone.
	if (GSUtil::GetChannelMask(psm) == 0xF && !frame_or_z && !force_temporary && ctx)
	{
		InvalidateVideoMemType(ColorTarget, TEX0.TBP0, psm, ctx->FRAME.FBMSK, true);
		InvalidateVideoMemType(DepthTarget, TEX0.TBP0, psm, ctx->FRAME.FBMSK, true);
	}
	// A texture the draw itself writes over must not be found by later draws. The depth buffer is
	// not counted here, and the frame only when the draw shares channels with the texture.
	temporary = force_temporary || (IsTBPFrameOrZ(TEX0.TBP0, true) && ChannelsSharedTEX0FRAME());

	// A clamped texture read only in part that a recent upload wrote covers what the upload did.
	if (!region.HasX() && !region.HasY() && !temporary && CLAMP.WMS == 1 && CLAMP.WMT == 1 && src_range && src_range->z < tw &&
		src_range->w < th && g_gs_renderer)
		RegionFromRecentUpload(TEX0, *src_range, tw, th, region);

	// The texture keeps indices when the setting asks for it, and also whenever the palette lives
	// on the GPU, since its colours are then not available for decoding.
	bool paltex = (GSConfig.paltex && pal != 0) || gpu_clut != nullptr;
	src->m_region = region;
	src->m_unscaled_size = GSVector2i(
		region.HasX() ? region.GetMaxX() - region.GetMinX() : tw, region.HasY() ? region.GetMaxY() - region.GetMinY() : th);
	src->m_scale = 1.0f;
	const u32* clut = CurrentClut();
	if (HashCacheEntry* entry = LookupHashCache(TEX0, TEXA, paltex, pal ? clut : nullptr, lod, region))
	{
		// The texture belongs to the hash cache and the source points at the entry. Its alpha
		// bounds come with it, so only the palette has to be looked up for an indexed format.
		src->m_texture = entry->texture;
		src->m_alpha_bounds = entry->alpha_bounds;
		src->m_alpha_bounds_known = entry->alpha_bounds_known;
		src->m_hash_cache_entry = entry;
		if (!gpu_clut && pal && clut)
		{
			src->m_palette_ref = m_palettes.LookupPalette(clut, static_cast<u16>(pal), paltex);
			src->m_palette_texture = paltex ? src->m_palette_ref->texture : nullptr;
		}
	}
	else
	{
		// Only storage is made at this point. The lookup ends with a call to Update for the
		// rectangle the draw reads, once the source is complete.
		src->m_texture = g_gs_device->CreateTexture(src->m_unscaled_size.x, src->m_unscaled_size.y, levels,
			paltex ? GSTexture::Format::R8 : GSTexture::Format::RGBA8, false);
		if (!src->m_texture)
		{
			if (paltex)
				Console.Error("Failed to allocate %dx%d paltex texture", src->m_unscaled_size.x, src->m_unscaled_size.y);
			else
				Console.Error("Failed to allocate %dx%d source texture", src->m_unscaled_size.x, src->m_unscaled_size.y);
			return false;
		}
		if (!gpu_clut && pal)
			AttachPaletteToSource(src, static_cast<u16>(pal), paltex, true);
	}
	if (gpu_clut)
	{
		// The palette attached from the CLUT does not apply to a GPU palette, so its reference is
		// dropped. The entries are unknown here, and the full range 0 to 255 is the only bound
		// that holds.
		src->m_palette_ref.reset();
		src->m_palette_texture = gpu_clut;
		src->m_alpha_bounds_known = false;
		src->m_alpha_bounds = {0, 255};
	}
	return true;
}

GSTextureCache::Source* GSTextureCache::CreateSource(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
	Target* t, int x_offset, int y_offset, const GSVector2i* lod, const GSVector4i* src_range, GSTexture* gpu_clut,
	SourceRegion region, bool force_temporary)
{
	const u32 psm = TEX0.PSM;
	int tw = 1 << TEX0.TW, th = 1 << TEX0.TH;
	// A region that reaches past the nominal size changes the texture's size. With TW = 8 and a
	// region from 200 to 300, a source from memory is 100 wide, while one from a target stays at
	// 256.
	if (region.HasX() && tw < region.GetMaxX())
		tw = std::max(t ? tw : 0, region.GetMaxX() - region.GetMinX());
	if (region.HasY() && th < region.GetMaxY())
		th = std::max(t ? th : 0, region.GetMaxY() - region.GetMinY());
	int levels = 1;
	// -1 marks a texture with levels while hardware mipmapping is off. Otherwise the count is the
	// length of the level range, limited to what the size allows.
	if (lod)
		levels = GSConfig.hw_mipmap ? std::min(GSDevice::GetMipmapLevelsForSize(tw, th), lod->y - lod->x + 1) : -1;

	Source* src = new Source(TEX0, TEXA);
	if (lod)
		src->m_lod = *lod;
	bool temporary = false;
	const bool channel_shuffle = t && psm == PSMT8 && TestChannelShuffle(t);

	bool made;
	// An offset inside the target can be served by a window on its texture, except for 8-bit
	// textures, whose texels do not exist as pixels there and have to be converted.
	if (t && (x_offset != 0 || y_offset != 0) && (psm != PSMT8 || channel_shuffle))
	{
		// In place: the texture is a window of the target's own texture.
		temporary = SourceInTargetTexture(src, TEX0, TEXA, t, x_offset, y_offset, tw, th, region, channel_shuffle);
		made = true;
	}
	else if (t)
	{
		made =
			SourceCopiedFromTarget(src, TEX0, TEXA, t, x_offset, y_offset, tw, th, levels, src_range, channel_shuffle, temporary);
	}
	else
	{
		made = SourceFromMemory(
			src, TEX0, TEXA, CLAMP, lod, src_range, gpu_clut, region, force_temporary, tw, th, levels, temporary);
	}
	// Until FinishSource takes it, the source belongs to this function and has to be deleted when
	// no texture could be made.
	if (!made)
	{
		delete src;
		return nullptr;
	}

	FinishSource(src, temporary);
	return src;
}

GSTextureCache::Source* GSTextureCache::CreateMergedSource(GIFRegTEX0 TEX0, GIFRegTEXA TEXA, SourceRegion region, float scale)
{
	const GSLocalMemory::GSPsmEntry& e = Psm(TEX0.PSM);
	const GSVector2i bs = e.blockSize, pgs = e.pageSize;
	// Both sizes are rounded up to whole blocks, and the pages needed to cover them are counted
	// from that.
	const int width = (std::max<int>(TEX0.TBW * 64, region.HasX() ? region.GetMaxX() : 0) + bs.x - 1) & ~(bs.x - 1);
	const int height = ((region.HasY() ? region.GetMaxY() - region.GetMinY() : (1 << TEX0.TH)) + bs.y - 1) & ~(bs.y - 1);
	const int pages_x = (width + pgs.x - 1) / pgs.x, pages_y = (height + pgs.y - 1) / pgs.y;
	const GSVector2i gpu_size(static_cast<int>(width * scale), static_cast<int>(height * scale));
	if (pages_x <= 0 || pages_y <= 0 || !g_gs_device)
		return nullptr;

	std::vector<GSDevice::MultiStretchRect> rects;
	// One flag a page, set when something has been chosen to fill it. The first target found for a
	// page wins, and a run taken from one target marks the pages it covers so that the scan skips
	// them later.
	std::vector<bool> filled(static_cast<size_t>(pages_x) * static_cast<size_t>(pages_y), false);
	GSTexture* preload = nullptr;
	bool preload_failed = false;
	GSTexture::GSMap preload_map;
	bool preload_mapped = false;
	GSLocalMemory* mem = Mem();
	const GSVector4 merged_size(
		static_cast<float>(width), static_cast<float>(height), static_cast<float>(width), static_cast<float>(height));

	// A page read from GS memory into the preload texture and copied from there.
	const auto preload_page = [&](int c, int row)
	{
		if (!mem || preload_failed)
			return;
		// The preload texture is made the first time a page needs it. A failure is remembered, so
		// neither the allocation nor its error message is repeated for every page.
		if (!preload)
		{
			preload = g_gs_device->CreateTexture(width, height, 1, GSTexture::Format::RGBA8, false);
			if (!preload)
			{
				Console.Error("Failed to allocate %dx%d texture for page preloading", width, height);
				preload_failed = true;
				return;
			}
			preload_mapped = preload->Map(preload_map);
		}
		const GSVector4i pr(c * pgs.x, row * pgs.y, std::min((c + 1) * pgs.x, width), std::min((row + 1) * pgs.y, height));
		const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);
		// Pages are decoded straight into the mapped texture where mapping works. Otherwise each
		// page goes through a buffer of its own and is uploaded by itself.
		if (preload_mapped)
			e.readTexture(*mem, off, pr,
				preload_map.bits + static_cast<size_t>(pr.y) * preload_map.pitch + static_cast<size_t>(pr.x) * 4,
				preload_map.pitch, TEXA);
		else
		{
			std::vector<u8> buf(static_cast<size_t>(pr.width()) * 4 * static_cast<size_t>(pr.height()));
			e.readTexture(*mem, off, pr, buf.data(), pr.width() * 4, TEXA);
			preload->Update(pr, buf.data(), pr.width() * 4);
		}
		const GSVector4 prf(pr);
		rects.push_back({prf / merged_size, prf * GSVector4(scale), preload, 0, 0xF});
	};

	for (int row = 0; row < pages_y; row++)
	{
		for (int c = 0; c < pages_x; c++)
		{
			if (filled[static_cast<size_t>(row) * pages_x + c])
				continue;
			// A row of the layout is TBW pages, and the address wraps at 0x4000 blocks. With TBP0
			// = 0x3FE0 the second page of the first row is block 0.
			const u32 page_bp = (TEX0.TBP0 + row * TEX0.TBW * 32 + c * 32) & 0x3FFF;
			Target* found = nullptr;
			FastList<Target*>& list = m_targets[ColorTarget];
			for (u16 i = list.Front(); i != 0; i = list.Next(i))
			{
				Target* t = list.Get(i);
				// The target has to hold the whole page, all 32 blocks of it. Its last block is
				// taken unwrapped so that a target running past the end of memory still compares
				// correctly.
				if (t->m_TEX0.TBP0 <= page_bp && page_bp + 31 <= t->UnwrappedLastBlock() &&
					GSUtil::HasCompatibleBits(t->m_TEX0.PSM, TEX0.PSM))
				{
					found = t;
					break;
				}
			}
			if (!found)
			{
				if (GSConfig.preload_frame_with_gs_data)
				{
					filled[static_cast<size_t>(row) * pages_x + c] = true;
					preload_page(c, row);
				}
				continue;
			}
			// If the widths agree, texture and target have the same page order, so everything
			// right of and below this page can come from the target at once. Otherwise only this
			// page is taken.
			const bool rest = found->m_TEX0.TBW == TEX0.TBW && c < static_cast<int>(TEX0.TBW);
			const GSVector4i area =
				rest ? GSVector4i(0, 0, (TEX0.TBW - c) * pgs.x, (pages_y - row) * pgs.y) : GSVector4i(0, 0, pgs.x, pgs.y);
			GSVector4i pos;
			// On the target's own base the valid area gives the position directly. Elsewhere the
			// page's place in the target is computed, and an invalid answer leaves the page
			// unfilled.
			if (found->m_TEX0.TBP0 == page_bp)
				pos = area.rintersect(GSVector4i(0, 0, found->m_valid_rect.z, found->m_valid_rect.w));
			else
			{
				SurfaceOffsetKey key;
				key.elems[0] = {static_cast<u32>(TEX0.PSM), page_bp, static_cast<u32>(TEX0.TBW), area};
				key.elems[1] = {static_cast<u32>(found->m_TEX0.PSM), static_cast<u32>(found->m_TEX0.TBP0),
					static_cast<u32>(found->m_TEX0.TBW), GSVector4i(0, 0, found->m_valid_rect.z, found->m_valid_rect.w)};
				const SurfaceOffset so = ComputeSurfaceOffset(key);
				pos = so.is_valid ? so.b2a_offset : GSVector4i(0, 0, 0, 0);
			}
			if (pos.rempty())
				continue;
			const int run_x = rest ? std::min<int>(TEX0.TBW - c, (pos.width() + pgs.x - 1) / pgs.x) : 1;
			const int run_y = rest ? std::min(pages_y - row, (pos.height() + pgs.y - 1) / pgs.y) : 1;
			const GSVector4 tsize(static_cast<float>(found->m_texture->GetWidth()),
				static_cast<float>(found->m_texture->GetHeight()), static_cast<float>(found->m_texture->GetWidth()),
				static_cast<float>(found->m_texture->GetHeight()));
			for (int j = 0; j < run_y; j++)
			{
				for (int i = 0; i < run_x; i++)
				{
					const int pc = c + i, pr = row + j;
					if (pc >= pages_x || pr >= pages_y || filled[static_cast<size_t>(pr) * pages_x + pc])
						continue;
					filled[static_cast<size_t>(pr) * pages_x + pc] = true;
					const int sx = pos.x + i * pgs.x, sy = pos.y + j * pgs.y;
					// The last page of a run is cut to the part the target really holds and to the
					// edge of the merged texture. Nothing is drawn when that leaves no width or
					// height.
					const int w = std::min({pgs.x, pos.z - sx, width - pc * pgs.x});
					const int h = std::min({pgs.y, pos.w - sy, height - pr * pgs.y});
					if (w <= 0 || h <= 0)
						continue;
					// The target covers only part of this page, so with preloading on the page
					// also gets a copy from GS memory for the remainder.
					if (GSConfig.preload_frame_with_gs_data && (w < pgs.x || h < pgs.y))
						preload_page(pc, pr);
					// The source rectangle is scaled to the target's resolution and then divided
					// by its texture size. The destination stays in pixels of the merged texture,
					// so targets of different scales can be combined.
					const GSVector4 srect = GSVector4(GSVector4i(sx, sy, sx + w, sy + h)) * GSVector4(found->m_scale) / tsize;
					const GSVector4 drect =
						GSVector4(GSVector4i(pc * pgs.x, pr * pgs.y, pc * pgs.x + w, pr * pgs.y + h)) * GSVector4(scale);
					rects.push_back({srect, drect, found->m_texture, found->m_scale != scale ? 1u : 0u, 0xF});
				}
			}
		}
	}

	// The mapping has to end before the device draws from the preload texture.
	if (preload && preload_mapped)
		preload->Unmap();
	// No page had a source. Returning null makes CreateLookedUpSource go on to an ordinary source.
	if (rects.empty())
	{
		if (preload)
			g_gs_device->Recycle(preload);
		return nullptr;
	}
	GSTexture* dtex = g_gs_device->CreateFeedbackTarget(gpu_size.x, gpu_size.y, GSTexture::Format::RGBA8, true, true);
	if (!dtex)
	{
		Console.Error("Failed to allocate %dx%d merged dest texture", gpu_size.x, gpu_size.y);
		if (preload)
			g_gs_device->Recycle(preload);
		return nullptr;
	}
	Console.Warning("Merged %d", static_cast<int>(m_source_bytes));
	GSDevice::SortMultiStretchRects(rects.data(), static_cast<u32>(rects.size()));
	g_gs_device->DrawMultiStretchRects(
		rects.data(), static_cast<u32>(rects.size()), dtex, ShaderConvertSelector(ShaderConvert::COPY, 0xF));
	if (preload)
		g_gs_device->Recycle(preload);

	Source* src = new Source(TEX0, TEXA);
	src->m_texture = dtex;
	src->m_unscaled_size = GSVector2i(width, height);
	src->m_scale = scale;
	src->m_last_block = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM).bn(width - 1, height - 1);
	src->m_made_from_target = true;
	// FinishSource is not used here, so the pages under which the source is listed are set by hand
	// from the merged size.
	src->m_pages = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM).pageLooperForRect(GSVector4i(0, 0, width, height));
	// Counted among the cache's own sources: it belongs to none of the targets it was drawn from.
	AddSource(src);
	return src;
}

void GSTextureCache::InvalidateVideoMemType(int type, u32 bp, u32 write_psm, u32 write_fbmsk, bool dirty_check)
{
	FastList<Target*>& list = m_targets[type];
	Target* t = nullptr;
	for (u16 i = list.Front(); i != 0; i = list.Next(i))
	{
		Target* c = list.Get(i);
		// Only a target that starts exactly at bp is looked for. With dirty_check it must also
		// have areas where GS memory is newer.
		if (c->m_TEX0.TBP0 == bp && (!dirty_check || !c->m_dirty_rects.empty()))
		{
			t = c;
			break;
		}
	}
	if (!t)
		return;
	// A channel survives if the write cannot reach it. A 24-bit write leaves alpha alone, and a
	// 32-bit one leaves each alpha half that FBMSK masks completely. Colour survives only if all
	// of its 24 bits are masked.
	const u32 trbpp = TBits(write_psm);
	const bool low = t->m_alpha_low_valid && (trbpp == 24 || (trbpp == 32 && (write_fbmsk & 0x0F000000u) == 0x0F000000u));
	const bool high = t->m_alpha_high_valid && (trbpp == 24 || (trbpp == 32 && (write_fbmsk & 0xF0000000u) == 0xF0000000u));
	const bool rgb = t->m_rgb_valid && (write_fbmsk & 0x00FFFFFFu) == 0x00FFFFFFu && trbpp > 23;
	// As long as something useful is left the target stays and only the overwritten channels lose
	// their valid flags. A depth target is kept only for its colour bits and only in a 24-bit
	// format.
	if ((low || high || rgb) && (type == ColorTarget || (rgb && TBits(t->m_TEX0.PSM) == 24)))
	{
		t->m_alpha_low_valid = low;
		t->m_alpha_high_valid = high;
		t->m_rgb_valid = rgb;
		return;
	}
	// The target is about to go, so the one of the other kind on the same base must not count as
	// matched with it any more. The index 1 - type works because the two kinds are numbered 0 and
	// 1.
	FastList<Target*>& other = m_targets[1 - type];
	for (u16 i = other.Front(); i != 0; i = other.Next(i))
	{
		Target* o = other.Get(i);
		if (o->m_TEX0.TBP0 == t->m_TEX0.TBP0 && Bpp(o->m_TEX0.PSM) == Bpp(t->m_TEX0.PSM))
		{
			o->m_dst_matched = false;
			break;
		}
	}
	DestroyTarget(t);
}

// ---- lookup ----

// The query of one source lookup and what its scan of the targets has found so far.
struct GSTextureCache::SourceLookup
{
	// A source of several levels holds each of them whole. A region cut from its first level would not
	// line up with the levels below it: level n's part starts at x0 >> n and is (x1 - x0) >> n long,
	// while the GS reads texels MINU >> n to MAXU >> n of level n at the coordinate's own texel there,
	// which that part holds half a texel off (or not at all) wherever x0 or the width is not a
	// multiple of 2^n. The region modes are then done in the shader, level by level.
	static bool HoldsLevels(const GSVector2i* lod) { return lod && lod->y > lod->x; }

	// The registers are kept by reference and have to outlive the lookup; only tex0 and r are
	// copies that later steps may change. Members are set in the order they are declared, and psm
	// therefore comes before the sizes derived from it.
	SourceLookup(bool fallback_, const GIFRegTEX0& TEX0_, const GIFRegTEXA& TEXA_, const GIFRegCLAMP& CLAMP_,
		const GSVector4i& r_in, const GSVector2i* lod_, bool maybe_shuffle_, bool linear_, const GIFRegFRAME& FRAME_,
		bool req_color_, bool req_alpha_)
		: fallback(fallback_)
		, TEX0(TEX0_)
		, TEXA(TEXA_)
		, CLAMP(CLAMP_)
		, lod(lod_)
		, maybe_shuffle(maybe_shuffle_)
		, linear(linear_)
		, FRAME(FRAME_)
		, req_color(req_color_)
		, req_alpha(req_alpha_)
		, r(r_in)
		, tex0(TEX0_)
		, bp(TEX0_.TBP0)
		, bw(TEX0_.TBW)
		, psm(TEX0_.PSM)
		, pal(Psm(psm).paletteSize)
		, tw(1 << TEX0_.TW)
		, th(1 << TEX0_.TH)
		, bs(Psm(psm).blockSize)
		, pgs(Psm(psm).pageSize)
		, region(HoldsLevels(lod_) ? SourceRegion() : SourceRegion::Create(TEX0_, CLAMP_))
		, frame_bp(FRAME_.FBP * 32u)
	{
		// rr starts at the region's corner, or at 0, and not at the left and top of the draw's
		// rectangle. Targets are thus tested against the texture from its beginning.
		rr = GSVector4i(region.HasX() ? region.GetMinX() : 0, region.HasY() ? region.GetMinY() : 0, r.right, r.bottom);
		ra = GSVector4i(rr.left & ~(bs.x - 1), rr.top & ~(bs.y - 1), std::max((r.right + bs.x / 2) & ~(bs.x - 1), rr.left + 1),
			std::max((r.bottom + bs.y / 2) & ~(bs.y - 1), rr.top + 1));
	}

	const bool fallback;
	const GIFRegTEX0& TEX0;
	const GIFRegTEXA& TEXA;
	const GIFRegCLAMP& CLAMP;
	const GSVector2i* const lod;
	const bool maybe_shuffle;
	const bool linear;
	const GIFRegFRAME& FRAME;
	const bool req_color;
	const bool req_alpha;
	GSVector4i r;
	GIFRegTEX0 tex0;
	const u32 bp, bw, psm, pal;
	const int tw, th;
	const GSVector2i bs, pgs;
	SourceRegion region;
	GSTexture* palette_texture = nullptr;
	GSVector4i rr, ra; // the rectangle from the region's corner, and that rectangle in whole blocks
	const u32 frame_bp;

	// The best target so far and where texel (0, 0) lies in it. An offset is negative when the
	// texture begins before the target.
	Target* dst = nullptr;
	int x_offset = 0, y_offset = 0;
	// kept: dst can serve the texture at these offsets. merge: the texture has to be put together
	// from several targets, and dst only supplies the scale. outside_valid: a target shares the
	// base, but its drawn area does not reach the texels. direct: dst holds the texture at its
	// base and the search is over.
	bool kept = false, merge = false, outside_valid = false, direct = false;
};

// One colour target as the lookup weighs it.
struct GSTextureCache::SourceCandidate
{
	// The values are copied once, and later changes to the target, such as the TEX0 taken over in
	// RecoverColourFromDepth, do not show in them. tend undoes the wrap at 0x4000 blocks: a base
	// of 0x3F00 with last block 0x00FF ends at 0x40FF.
	explicit SourceCandidate(Target* t_)
		: t(t_)
		, tbp(t_->m_TEX0.TBP0)
		, tbw(t_->m_TEX0.TBW)
		, tpsm(t_->m_TEX0.PSM)
		, tend(t_->m_last_block < tbp ? t_->m_last_block + 0x4000 : t_->m_last_block)
	{
	}

	Target* const t;
	const u32 tbp, tbw, tpsm, tend;
	bool has_dirty = false;
	u32 eff = 0; // the target's format as far as its valid channels go
	bool ppr_equal = false;
	bool settled = false; // its dirty data does not stand in the texture's way
	bool partial = false;
	bool overlap = true;
	bool wc = false; // the widths allow the texture to be read from it
};

void GSTextureCache::RemoveTargetAndSources(Target* t)
{
	// The sources go first, because they hold plain pointers to the target and to its texture.
	InvalidateSourcesFromTarget(t);
	DestroyTarget(t);
}

// Inlined: a lookup's hit in the source map runs through it alone.
__attribute__((always_inline)) inline GSTextureCache::Source* GSTextureCache::FindListedSource(const SourceLookup& L)
{
	const SourceRegion& region = L.region;
	const MapQuery q{L.TEX0, L.TEXA, L.CLAMP, region, L.r, L.lod ? *L.lod : GSVector2i(0, 0), false};
	const auto search = [&](u32 page) -> Source*
	{
		FastList<Source*>& list = m_sources.m_by_page[page & 511];
		for (u16 i = list.Front(); i != 0; i = list.Next(i))
		{
			Source* s = list.Get(i);
			if (Matches(s, q))
			{
				list.MoveFront(i);
				return s;
			}
		}
		return nullptr;
	};
	Source* src = nullptr;
	// A source with a region may be listed only under the pages it really reads, so the page of
	// the region's corner is searched before that of the base. It is skipped when both are the
	// same page.
	if ((region.HasX() && region.GetMinX() != 0) || (region.HasY() && region.GetMinY() != 0))
	{
		const u32 corner = GSLocalMemory::GetOffset(L.bp, L.bw, L.psm)
							   .bn(region.HasX() ? region.GetMinX() : 0, region.HasY() ? region.GetMinY() : 0);
		if ((corner >> 5) != (L.bp >> 5))
			src = search(corner >> 5);
	}
	if (!src)
		src = search(L.bp >> 5);
	// In this mode a listed source may borrow from a target that ends before the texture does. It
	// is deleted, so that the scan can build a better one from several targets.
	if (src && GSConfig.UserHacks_TextureInsideRt >= 2 && src->m_origin_target &&
		src->m_origin_target->m_last_block < GSLocalMemory::GetUnwrappedEndBlockAddress(L.bp, L.bw, L.psm, L.r))
	{
		DeleteSource(src);
		src = nullptr;
	}
	return src;
}

bool GSTextureCache::TargetOverwrittenByUpload(const SourceLookup& L, const SourceCandidate& c)
{
	Target* t = c.t;
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	const GSVector4i total = t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size);
	// The upload check matters only if the target has dirty areas or its drawn part does not touch
	// the texture.
	const bool uncovered = c.has_dirty ||
		!t->OverlapsHelper(GSLocalMemory::GetStartBlockAddress(c.tbp, c.tbw, c.tpsm, t->m_valid_rect), c.tend, bp, bw, psm, L.rr);
	static const std::vector<GSState::GSUploadQueue> none;
	const std::vector<GSState::GSUploadQueue>& uploads = g_gs_renderer ? g_gs_renderer->GetUploadQueue() : none;
	// An upload counts as a new texture, and not as an update of the target, only if its layout
	// breaks rows at another page, as with widths of 10 and 8 pages. Possible shuffles and 16-bit
	// views of 32-bit data are left out, since their layouts differ for other reasons.
	if (!(bp == c.tbp && uncovered && GSUtil::GetChannelMask(psm) == GSUtil::GetChannelMask(c.tpsm) && !L.maybe_shuffle &&
			!uploads.empty() && Ppr(bw, psm) != Ppr(c.tbw, c.tpsm) && !(Bpp(psm) == 16 && Bpp(c.tpsm) == 32) &&
			!total.eq(t->m_valid_rect)))
		return false;
	const u64 newest = uploads.back().draw;
	// Only transfers queued for the newest draw are looked at, and a single one of them has to
	// cover the whole area read.
	for (auto it = uploads.rbegin(); it != uploads.rend() && it->draw == newest; ++it)
	{
		GIFRegBITBLTBUF blit;
		std::memcpy(&blit, &it->blit, sizeof(blit));
		if (blit.DBP == bp && GSUtil::HasCompatibleBits(blit.DPSM, psm) && it->rect.rintersect(L.rr).eq(L.rr))
			return true;
	}
	return false;
}

bool GSTextureCache::SettleDirtyTarget(const SourceLookup& L, SourceCandidate& c)
{
	Target* t = c.t;
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	const u32 tbp = c.tbp, tbw = c.tbw, tpsm = c.tpsm;
	const GIFRegCLAMP& CLAMP = L.CLAMP;
	GSVector4i V = L.rr;
	// With linear filtering the last column and row are left out of the area tested, so dirty data
	// that touches only them does not count.
	if (L.linear)
	{
		V.z -= 1;
		V.w -= 1;
	}
	bool ended = false;
	if (tbp < bp)
	{
		if (CanTranslate(bp, bw, psm, V, tbp, tpsm, tbw))
		{
			u32 b = bp;
			GSVector4i Vp = V;
			if (IsDepth(psm) != IsDepth(tpsm))
			{
				// Between colour and depth only whole pages correspond. If the pixel sizes differ
				// too, the rectangle is counted in target pages and rebuilt in texture pages: row
				// 40 is in page row 1 of pages 32 high, which becomes row 64 where pages are 64
				// high.
				b = bp & ~31u;
				const GSVector2i tpg = Psm(tpsm).pageSize;
				const GSVector2i pgs = L.pgs;
				if (Bpp(psm) == Bpp(tpsm))
					Vp = V.ralign<Align_Outside>(tpg);
				else
					Vp = GSVector4i((V.left / tpg.x) * pgs.x, (V.top / tpg.y) * pgs.y, ((V.right + tpg.x - 1) / tpg.x) * pgs.x,
						((V.bottom + tpg.y - 1) / tpg.y) * pgs.y);
			}
			V = TranslateAlignedRectByPage(t, b, psm, bw, Vp, false);
			// An all-zero rectangle means the texture has no place in the target. The dirty areas
			// are then not examined, and the target stays unsettled.
			if (V.eq(GSVector4i(0, 0, 0, 0)))
				ended = true;
		}
		else
		{
			SurfaceOffsetKey key;
			key.elems[0] = {psm, bp, bw, V};
			key.elems[1] = {tpsm, tbp, tbw, t->m_valid_rect};
			const SurfaceOffset so = ComputeSurfaceOffset(key);
			if (so.is_valid)
				V = so.b2a_offset;
		}
	}
	if (!ended)
	{
		// The target is settled unless a dirty area meets the texels read. The first area that
		// does decides the outcome.
		c.settled = true;
		for (size_t i = 0; i < t->m_dirty_rects.size(); i++)
		{
			const GSVector4i D = t->m_dirty_rects[i].GetDirtyRect(t->m_TEX0, t->m_dirty_rects[i].psm != tpsm);
			if (!D.rintersects(V))
				continue;
			// GS memory has replaced every drawn pixel in every channel, so nothing of the target
			// is worth keeping. It is deleted here, and false tells the caller not to touch it
			// again.
			if (D.rintersect(t->m_valid_rect).eq(t->m_valid_rect) &&
				GSUtil::GetChannelMask(tpsm) == t->m_dirty_rects.GetDirtyChannels())
			{
				RemoveTargetAndSources(t);
				return false;
			}
			// partial means that drawn and newer memory data may both be needed for the texture.
			// It is also set when the dirty area is exactly the area read, which leads to an
			// upload below.
			c.partial = !D.rintersect(V).eq(V) || V.eq(D);
			c.settled = false;
			break;
		}
	}
	// Growth.
	if (!L.maybe_shuffle && GSUtil::HasCompatibleBits(psm, tpsm) && t->m_32bit_format != (TBits(psm) == 16))
	{
		int w = V.right;
		// A repeating texture may name a size far beyond what exists, so the growth in width stops
		// at the target's own row.
		if (CLAMP.WMS == 0 || CLAMP.WMS == 3)
			w = std::min<int>(w, tbw * 64);
		int h = V.bottom;
		if ((CLAMP.WMT == 0 || CLAMP.WMT == 3) && V.bottom > 2 * t->m_valid_rect.bottom)
		{
			// The height for a repeating texture stops at twice the valid height, or at the end of
			// the dirty area if that is lower down. With 224 valid rows and a texture 1024 high,
			// the target grows to 448.
			const int H = (c.has_dirty && bw == tbw)
				? t->m_dirty_rects.GetTotalRect(t->m_TEX0, GSVector2i(V.right, V.bottom)).bottom
				: 2 * t->m_valid_rect.bottom;
			h = std::min(V.bottom, std::max(2 * t->m_valid_rect.bottom, H));
		}
		if (t->OverlapsHelper(tbp, c.tend, bp, bw, psm, V))
			ResizeTarget(t, GSVector4i(V.left, V.top, w, h), bp, psm, bw);
	}
	// Upload.
	const u32 needed = GSUtil::GetChannelMask(psm);
	// If the dirty data lacks a channel the texture reads, or covers only part of it, the two have
	// to be combined, so it is uploaded into the target. Otherwise memory alone holds the whole
	// texture, and the target stays unsettled.
	if (t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size).rintersects(V) &&
		((t->m_dirty_rects.GetDirtyChannels() & needed) != needed || c.partial))
	{
		t->Update(false);
		c.settled = true;
	}
	return true;
}

void GSTextureCache::GrowCleanTarget(const SourceLookup& L, SourceCandidate& c)
{
	Target* t = c.t;
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	const u32 tbp = c.tbp, tbw = c.tbw, tpsm = c.tpsm;
	const GSVector4i& ra = L.ra;
	c.settled = !c.has_dirty;
	// A clean target on the texture's base with matching rows can grow to hold a larger texture.
	// The draw's own frame is excepted, and so is a lookup that is already merging.
	if (!L.maybe_shuffle && tbp != L.frame_bp && !c.has_dirty && bp == tbp && !L.merge && c.ppr_equal &&
		GSUtil::HasCompatibleBits(psm, tpsm) && t->m_32bit_format != (TBits(psm) == 16) &&
		t->OverlapsHelper(tbp, c.tend, bp, bw, psm, L.rr))
	{
		if (Bpp(psm) == Bpp(tpsm) && !ra.rintersect(t->m_valid_rect).eq(ra))
		{
			// Bits 0 to 2 stand for colour and bit 3 for alpha, so only the channels the draw
			// needs are marked dirty.
			const u32 m = (L.req_color ? 7u : 0u) | (L.req_alpha ? 8u : 0u);
			const GSVector4i valid = t->m_valid_rect;
			// The area outside the valid one was never drawn, so it is marked dirty to be filled
			// from GS memory. With 640 by 224 valid and 640 by 448 needed, only the lower strip
			// from row 224 to 448 is added.
			if (valid.right < ra.right)
				AddDirtyRectTarget(
					t, GSVector4i(valid.right, valid.top, ra.right, std::max(ra.bottom, valid.bottom)), tpsm, tbw, m, false);
			if (valid.bottom < ra.bottom)
				AddDirtyRectTarget(
					t, GSVector4i(valid.left, valid.bottom, std::max(ra.right, valid.right), ra.bottom), tpsm, tbw, m, false);
		}
		int w = L.r.right, h = L.r.bottom;
		if (L.CLAMP.WMS == 0 || L.CLAMP.WMS == 3)
			w = std::min<int>(w, tbw * 64);
		if (L.CLAMP.WMT == 0 || L.CLAMP.WMT == 3)
			h = std::min(h, 2 * t->m_valid_rect.bottom);
		ResizeTarget(t, GSVector4i(L.rr.left, L.rr.top, w, h), bp, psm, bw);
	}
}

bool GSTextureCache::TextureStraddlesTargetRows(const SourceLookup& L, const SourceCandidate& c)
{
	Target* t = c.t;
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	const u32 tbp = c.tbp, tbw = c.tbw, tpsm = c.tpsm;
	const GSVector4i& rr = L.rr;
	if (!(!L.maybe_shuffle && tbp != L.frame_bp && tbp < bp && t->OverlapsHelper(tbp, c.tend, bp, bw, psm, rr) &&
			GSUtil::GetChannelMask(psm) == GSUtil::GetChannelMask(tpsm) && !c.ppr_equal))
		return false;
	const GSVector2i pgs = L.pgs;
	const GSVector2i tpg = Psm(tpsm).pageSize;
	// p is the page, counted from the target's base, where the texture starts; n and m are the
	// pages in a row of the texture and of the target. With m = 10, a texture 4 pages wide
	// starting at page 8 would run past the row's end, as 8 + 4 > 10, and cannot be a rectangle in
	// the target.
	const int p = rr.left / pgs.x + static_cast<int>((bp - tbp) / 32) + (rr.top / pgs.y) * std::max<int>(bw, 1);
	const int n = std::max<int>(bw * 64 / pgs.x, 1);
	const int m = std::max<int>(tbw * 64 / tpg.x, 1);
	const int l = L.linear ? 1 : 0;
	const GSVector4i area(rr.left, rr.top, L.r.right - l, L.r.bottom - l);
	// This applies only to a texture that lies entirely between the target's base and its last
	// block.
	return (p % m) + n > m && GSLocalMemory::GetStartBlockAddress(bp, bw, psm, area) > tbp &&
		GSLocalMemory::GetEndBlockAddress(bp, bw, psm, area) < t->m_last_block;
}

bool GSTextureCache::SourceWidthCompatible(const SourceLookup& L, const SourceCandidate& c)
{
	const u32 bw = L.bw, tbw = c.tbw;
	// A possible shuffle reads a 32-bit target through another format, so its width may also be
	// twice the target's, or below 3.
	const auto shuffle_rule = [&]() { return (bw == tbw || bw == 2 * tbw || bw < 3) && Bpp(c.tpsm) == 32; };
	if (GSUtil::HasCompatibleBits(L.psm, c.eff))
	{
		if (bw == tbw)
			return true;
		// With a width of one page or less, rows cannot be told apart as long as the texture stays
		// within the first page row, so the target's width does not matter.
		if (bw <= 1)
			return L.r.bottom < L.pgs.y ? true : (L.maybe_shuffle ? shuffle_rule() : false);
		return L.maybe_shuffle ? shuffle_rule() : false;
	}
	return L.maybe_shuffle ? shuffle_rule() : false;
}

void GSTextureCache::RecoverColourFromDepth(const SourceLookup& L, const SourceCandidate& c)
{
	Target* t = c.t;
	const u32 psm = L.psm;
	// This applies to a colour target matched with a depth buffer and lacking valid colour, and
	// only if the format reads colour. The target must also have some alpha worth keeping, unless
	// the draw needs none.
	if (!(t->m_dst_matched && !t->m_rgb_valid && (psm == PSMT8 || psm == PSMT4 || (TBits(psm) > 15 && L.req_color)) &&
			(t->m_alpha_low_valid || t->m_alpha_high_valid || (TBits(psm) >= 16 && !L.req_alpha))))
		return;
	FastList<Target*>& depths = m_targets[DepthTarget];
	for (u16 j = depths.Front(); j != 0; j = depths.Next(j))
	{
		Target* d = depths.Get(j);
		if (d->m_TEX0.TBP0 != c.tbp || !d->m_rgb_valid)
			continue;
		// A depth target whose own data is out of date in this area cannot supply the colour.
		if (d->m_dirty_rects.GetTotalRect(d->m_TEX0, d->m_unscaled_size).rintersects(L.ra))
			continue;
		if (!CopyRGBFromDepthToColor(t, d))
			Console.Warning("Failed to update dst matched texture");
		t->m_rgb_valid = true;
		t->m_TEX0 = d->m_TEX0;
		break;
	}
}

GSTextureCache::TargetScan GSTextureCache::SourceAtTargetBase(SourceLookup& L, const SourceCandidate& c)
{
	Target* t = c.t;
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	const u32 tbw = c.tbw, tpsm = c.tpsm;
	// Once a target is kept, another one on the base replaces it only if its width and format are
	// exactly the texture's.
	if (L.kept && (bw != tbw || tpsm != psm))
		return TargetScan::Skip;
	// These formats are not taken from a target here. What was drawn since the last read-back goes
	// to GS memory, and the source is then decoded from there. Clearing the rectangle keeps the
	// next lookup from reading the same pixels again.
	if (psm == PSMT4 || (psm == PSMT8H && Bpp(tpsm) == 16))
	{
		if (!t->m_drawn_since_readback.rempty())
		{
			t->UnscaleRTAlpha();
			Read(t, t->m_drawn_since_readback);
			t->m_drawn_since_readback = GSVector4i(0, 0, 0, 0);
		}
		return TargetScan::Skip;
	}
	if (!L.maybe_shuffle && !t->OverlapsValid(bp, bw, psm, L.r))
	{
		// The target exists but was not drawn where the texture is read. The flag keeps
		// LookupSource from searching the depth buffers and makes a source from memory temporary,
		// except for PSMT8.
		L.outside_valid = true;
		return TargetScan::Skip;
	}
	// All channels the draw needs must be valid. A possible shuffle of 32-bit pixels as 16-bit
	// ones passes without that test.
	if (t->HasValidBitsForFormat(psm, L.req_color, L.req_alpha, bw == tbw) ||
		(L.maybe_shuffle && Bpp(psm) == 16 && Bpp(tpsm) == 32))
	{
		L.dst = t;
		L.x_offset = L.y_offset = 0;
		// The target is final if it holds the texture to its end, or if reading across targets is
		// off. Otherwise it is kept while the search goes on.
		if (GSConfig.UserHacks_TextureInsideRt < 2 ||
			GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, L.rr) <= t->m_last_block)
		{
			L.direct = true;
			return TargetScan::Stop;
		}
		L.kept = true;
	}
	return TargetScan::Skip;
}

GSTextureCache::TargetScan GSTextureCache::SourceBelowTarget(
	SourceLookup& L, const SourceCandidate& c, u32 f, const GSVector4i& rap, bool valid_bits)
{
	Target* t = c.t;
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	const u32 tbp = c.tbp, tbw = c.tbw, tpsm = c.tpsm;
	const GSVector2i fpg = Psm(f).pageSize;
	const SourceRegion& region = L.region;
	const GSVector4i V = L.r.ralign<Align_Inside>(L.bs);
	const int x0 = region.HasX() ? region.GetMinX() : 0, y0 = region.HasY() ? region.GetMinY() : 0;
	// A texture that begins before the target may still read only from inside it, if its region
	// starts there. The corner has to sit on a page edge so that its block address gives a whole
	// page row and column.
	if (bp < tbp && region.HasX() && region.HasY() && (x0 % fpg.x) == 0 && (y0 % fpg.y) == 0)
	{
		const u32 corner = GSLocalMemory::GetOffset(bp, bw, f).bn(x0, y0);
		if (corner == tbp ||
			(corner > tbp && static_cast<u32>(rap.width() / fpg.x) + (((corner - tbp) / 32) % std::max<u32>(bw, 1)) <= bw))
		{
			if (!valid_bits)
				return TargetScan::Skip;
			// The distance in pages is split into a row and column of the texture's layout, less
			// the region's corner. With TBW 10, pages 64 by 32 and a region starting at row 224,
			// the corner is 70 pages on; if the target starts there, q is 0 and y_offset is -224.
			const u32 q = (corner - tbp) / 32;
			const u32 row = bw ? q / bw : 0;
			const u32 col = q - row * bw;
			L.x_offset = fpg.x * static_cast<int>(col) - x0;
			L.y_offset = fpg.y * static_cast<int>(row) - y0;
			L.dst = t;
			L.kept = true;
			L.merge = false;
			// A draw into the texture's own base writes where the target holds it: it is moved
			// into the target's coordinates, and no other target can serve it better.
			if (L.frame_bp == bp)
			{
				if (GSRendererHW* hw = dynamic_cast<GSRendererHW*>(g_gs_renderer.get()))
				{
					// The frame's base equals the texture's here and lies before the target, so
					// the page distance is positive.
					const s32 pages = static_cast<s32>((tbp - L.frame_bp) / 32);
					hw->OffsetDraw(pages, pages, L.x_offset, L.y_offset);
				}
				return TargetScan::Stop;
			}
			if (L.maybe_shuffle && tbp == L.frame_bp)
				return TargetScan::Stop;
			return TargetScan::Skip;
		}
	}
	if (GSConfig.UserHacks_TextureInsideRt >= 2 && !L.merge)
	{
		// The texture runs into this target from below its base, so no single target holds it.
		// Taking it as a merge is provisional, and a target found later that holds the texture
		// clears the flag.
		L.dst = t;
		L.x_offset = L.y_offset = 0;
		L.kept = false;
		L.merge = true;
		if (L.maybe_shuffle && tbp == L.frame_bp)
			return TargetScan::Stop;
		return TargetScan::Skip;
	}
	if (!(bw == tbw && Bpp(psm) == Bpp(tpsm) && t->Inside(bp, bw, psm, V)))
		return TargetScan::Skip;
	if (!t->HasValidBitsForFormat(psm, L.req_color, L.req_alpha, bw == tbw))
		return TargetScan::Skip;
	L.dst = t;
	L.kept = true;
	L.merge = false;
	// The source gets an explicit region starting at 0, limited to 1022 so that the value fits the
	// fields of the clamp register.
	GIFRegCLAMP clamp = {};
	clamp.WMS = clamp.WMT = 2;
	clamp.MAXU = std::min(L.tw, 1022);
	clamp.MAXV = std::min(L.th, 1022);
	L.region = SourceRegion::Create(L.TEX0, clamp);
	// The offset places texel (0, 0): the translated corner is that of ra, which starts at the
	// region's corner when the texture has one.
	const GSVector4i R = TranslateAlignedRectByPage(t, bp, psm, bw, L.ra, false);
	L.x_offset = R.x - L.ra.x;
	L.y_offset = R.y - L.ra.y;
	return TargetScan::Skip;
}

GSTextureCache::TargetScan GSTextureCache::SourceStartingInTarget(
	SourceLookup& L, const SourceCandidate& c, u32 b, u32 f, const GSVector4i& rap, bool valid_bits)
{
	Target* t = c.t;
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	const u32 tbp = c.tbp, tbw = c.tbw, tpsm = c.tpsm;
	const GSVector4i& ra = L.ra;
	if (!L.region.HasX() && !L.region.HasY() && Bpp(psm) == 32)
	{
		// Without a region a 32-bit texture must fit in what is left of the target's row. For a
		// target of TBW 10 and a start at page 13, the column is 3 and 7 pages remain, so a
		// texture 512 wide, or 8 pages, is refused.
		const u32 q = (b - tbp) / 32;
		const u32 col = q % std::max<u32>(tbw, 1);
		if (static_cast<u32>((ra.width() + 63) / 64) > tbw - std::min(col, tbw))
			return TargetScan::Skip;
	}
	if (!L.maybe_shuffle && !t->Inside(b, bw, psm, ra))
		return TargetScan::Skip;
	GSVector4i V = rap;
	u32 dbw = tbw;
	// A texture that reads alpha alone may carry a width that differs from the target's. If the
	// frame is wider than it, the frame's width is used for the translation.
	if (!L.maybe_shuffle && bw != 1 && GSUtil::GetChannelMask(psm) == 8 && L.FRAME.FBW > bw && L.FRAME.FBW != tbw && bw != tbw)
		dbw = L.FRAME.FBW;
	int ox, oy;
	if (CanTranslate(b, bw, f, V, tbp, tpsm, dbw))
	{
		GSVector4i R;
		if (IsDepth(f) == IsDepth(tpsm))
			R = TranslateAlignedRectByPage(tbp, t->m_last_block, dbw, tpsm, t->m_valid_rect, b, f, bw, V, false);
		else
		{
			V = V.ralign<Align_Outside>(Psm(tpsm).pageSize);
			R = TranslateAlignedRectByPage(t, (b & ~31u) | (b & 0x4000), f, bw, V, false);
		}
		// The offset is the distance the rectangle moved, so it applies to texel (0, 0) as well as
		// to the corner of V.
		ox = R.left - V.left;
		oy = R.top - V.top;
		const GSVector4i placed(ox, oy, R.right, R.bottom);
		const GSVector4i valid = t->m_valid_rect;
		// The place found must meet the drawn area, taken one row higher than it is, so a texture
		// that starts on the last valid row is refused.
		if (placed.rintersect(GSVector4i(valid.left, valid.top - 1, valid.right, valid.bottom - 1)).rempty())
			return TargetScan::Skip;
		// The dirty areas cover all of it, so GS memory is newer than anything the target could
		// give.
		if (c.has_dirty && t->m_dirty_rects.GetTotalRect(t->m_TEX0, GSVector2i(R.right, R.bottom)).rintersect(placed).eq(placed))
			return TargetScan::Skip;
	}
	else
	{
		SurfaceOffset so = ComputeSurfaceOffset(b, bw, f, V, t);
		// A target that wraps past the end of memory may hold the texture at its unwrapped
		// address, so a second attempt adds 0x4000 blocks.
		if (!so.is_valid && t->m_last_block < tbp)
			so = ComputeSurfaceOffset(bp + 0x4000, bw, f, V, t);
		if (!so.is_valid)
			return TargetScan::Skip;
		ox = so.b2a_offset.x;
		oy = so.b2a_offset.y;
	}
	if (!valid_bits)
		return TargetScan::Skip;
	L.dst = t;
	L.x_offset = ox;
	L.y_offset = oy;
	L.kept = true;
	L.merge = false;
	if (L.maybe_shuffle && tbp == L.frame_bp)
		return TargetScan::Stop;
	return TargetScan::Skip;
}

GSTextureCache::TargetScan GSTextureCache::SourceInsideTarget(SourceLookup& L, const SourceCandidate& c)
{
	Target* t = c.t;
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	const u32 tbp = c.tbp, tbw = c.tbw, tpsm = c.tpsm;
	const GSVector4i& ra = L.ra;
	const GSVector2i pgs = L.pgs;
	const bool maybe_shuffle = L.maybe_shuffle;
	if (GSConfig.UserHacks_TextureInsideRt == 0 || !(Bpp(psm) > 15 || (Bpp(psm) == 8 && Bpp(tpsm) > 15)) || t->m_age >= 2)
		return TargetScan::Skip;
	// Between two targets that contain the texture, the one drawn later wins, as its contents are
	// newer.
	if (L.kept && L.dst && L.dst->m_last_draw_number >= t->m_last_draw_number)
		return TargetScan::Skip;
	// The texture lies before the target's base, but the target runs past the end of memory.
	// Adding 0x4000 puts both on one scale: for a target from 0x3F00 to 0x40FF, base 0x10 becomes
	// 0x4010.
	const u32 b = (GSLocalMemory::GetEndBlockAddress(bp, bw, psm, L.r) < tbp && c.tend > 0x4000) ? bp + 0x4000 : bp;
	// With another width the rows no longer line up, so only a texture of a single page row can be
	// read.
	if (Bpp(psm) == Bpp(tpsm) && bw != std::max<u32>(tbw, 1) && ra.height() > pgs.y)
		return TargetScan::Skip;
	if (!maybe_shuffle && std::abs(static_cast<int>(Bpp(psm)) - static_cast<int>(Bpp(tpsm))) == 16)
		return TargetScan::Skip;
	if (Bpp(psm) == 16 && Bpp(tpsm) == 32 && bw != 1)
	{
		const u32 q = (b - tbp) / 32;
		const u32 col = q % std::max<u32>(tbw, 1);
		if (tbw < static_cast<u32>((ra.right + pgs.x - 1) / pgs.x) + col || (bw != tbw && ra.bottom > pgs.y))
			return TargetScan::Skip;
	}
	u32 f = psm;
	GSVector4i rap = ra;
	const bool sixteen_on_32 = (psm & 7) == 2 && (tpsm & 0xE) == 0;
	if (!maybe_shuffle)
	{
		if (TBits(psm) < 9 && GSUtil::GetChannelMask(tpsm) != 15)
			return TargetScan::Skip;
		if (!(Bpp(tpsm) == 16 && Bpp(psm) > 15))
		{
			// The width is converted to pages of 64 pixels of the target. An 8-bit texture of TBW
			// 20 is 1280 texels and thus 10 pages wide, so it fits a target of TBW 10. Other
			// widths are accepted only within one page row.
			const u32 w = Bpp(psm) == 32 ? bw : (bw + 1) / 2;
			if (!((ra.bottom <= pgs.y && w <= tbw) || w == std::max<u32>(tbw, 1)))
				return TargetScan::Skip;
		}
		if (Bpp(psm) <= 8 && bw == 1)
			return TargetScan::Skip;
		if (sixteen_on_32)
			return TargetScan::Skip;
	}
	else if (sixteen_on_32)
	{
		// The 16-bit texture is handled as the 32-bit pixels behind it, which are half as many.
		// The width is halved if TBW is twice the target's; otherwise the height is, so 640 by 448
		// becomes 640 by 224.
		f = tpsm;
		if (bw == 2 * std::max<u32>(tbw, 1))
			rap = GSVector4i(ra.x / 2, ra.y, ra.z / 2, ra.w);
		else
			rap = GSVector4i(ra.x, ra.y / 2, ra.z, ra.w / 2);
	}
	const bool valid_bits = t->HasValidBitsForFormat(psm, L.req_color, L.req_alpha, bw == tbw) ||
		(maybe_shuffle && Bpp(psm) == 16 && Bpp(tpsm) == 32);
	// b decides on the unwrapped scale whether the texture starts after the target's base. A start
	// on the base itself goes with those before it.
	if (b <= tbp)
		return SourceBelowTarget(L, c, f, rap, valid_bits);
	return SourceStartingInTarget(L, c, b, f, rap, valid_bits);
}

// Inlined into the walk over the targets: it runs once a target.
__attribute__((always_inline)) inline GSTextureCache::TargetScan GSTextureCache::ExamineTargetForSource(
	SourceLookup& L, Target* t)
{
	SourceCandidate c(t);
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	// Targets no draw wrote, away from the texture, older than the one kept or on another block
	// alignment are passed over.
	if (!t->m_used_by_draw || !t->OverlapsHelper(c.tbp, c.tend, bp, bw, psm, L.ra))
		return TargetScan::Skip;
	if (L.kept && L.dst && (GSState::s_n - L.dst->m_last_draw_number) < (GSState::s_n - t->m_last_draw_number))
		return TargetScan::Skip;
	// A texture that does not start on a page edge can only match a target at the same block
	// within its page.
	if ((bp & 31) != 0 && (bp & 31) != (c.tbp & 31))
		return TargetScan::Skip;

	c.has_dirty = !t->m_dirty_rects.empty();
	// A transfer of this frame wrote the texture over the target.
	if (TargetOverwrittenByUpload(L, c))
	{
		RemoveTargetAndSources(t);
		return TargetScan::Skip;
	}

	// Bit 0 separates the 24-bit formats from the 32-bit ones, so clearing it treats a 24-bit
	// target with valid alpha as 32-bit. Without any alpha, a 32-bit target counts as 24-bit.
	if (t->m_alpha_low_valid || t->m_alpha_high_valid)
		c.eff = c.tpsm & ~1u;
	else
		c.eff = (c.tpsm == PSMCT32 || c.tpsm == PSMCT24) ? PSMCT24 : c.tpsm;
	bool same = GSUtil::HasSameSwizzleBits(psm, c.eff);
	if (!same && c.eff == PSMCT32)
		same = Bpp(psm) == 16 && L.maybe_shuffle;
	c.ppr_equal = Ppr(bw, psm) == Ppr(c.tbw, c.tpsm);

	if (c.tbp <= bp && bp < c.tend && same && c.has_dirty && c.ppr_equal)
	{
		// False means that the target was deleted, so it must not be used from here on.
		if (!SettleDirtyTarget(L, c))
			return TargetScan::Skip;
	}
	else
	{
		GrowCleanTarget(L, c);
	}

	// A texture straddling the rows of a wider target.
	if (TextureStraddlesTargetRows(L, c))
	{
		RemoveTargetAndSources(t);
		return TargetScan::Skip;
	}

	if (!c.settled)
	{
		// Dirty data is still pending. It matters only if its range of blocks meets the texture's,
		// which is compared unwrapped so that ranges crossing the end of memory keep their order.
		const GSVector4i dtotal = t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size);
		const u32 s0 = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, L.ra);
		const u32 s1 = GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, L.ra);
		const u32 d0 = GSLocalMemory::GetStartBlockAddress(c.tbp, c.tbw, c.tpsm, dtotal);
		const u32 d1 = GSLocalMemory::GetUnwrappedEndBlockAddress(c.tbp, c.tbw, c.tpsm, dtotal);
		c.overlap = !dtotal.rempty() && s0 <= d1 && d0 <= s1;
		// Indexed textures are not taken from a target with pending data in the same blocks.
		if (c.overlap && (psm == PSMT8 || psm == PSMT4))
			return TargetScan::Skip;
	}

	c.wc = SourceWidthCompatible(L, c);
	// Colour recovered from the depth buffer a target was matched with.
	RecoverColourFromDepth(L, c);

	// Pending data in a channel the texture reads stops the match at the base, unless the widths
	// agree. The target can still be tried as one that contains the texture.
	const bool dirty_in_the_way =
		!c.settled && c.overlap && (GSUtil::GetChannelMask(psm) & t->m_dirty_rects.GetDirtyChannels()) != 0 && !c.wc;
	if (!dirty_in_the_way && GSUtil::HasSharedBits(bp, psm, c.tbp, c.eff))
		return SourceAtTargetBase(L, c);
	return SourceInsideTarget(L, c);
}

void GSTextureCache::ScanTargetsForSource(SourceLookup& L)
{
	FastList<Target*>& list = m_targets[ColorTarget];
	for (u16 slot = list.Front(); slot != 0;)
	{
		Target* t = list.Get(slot);
		// The next slot is read before the target is examined, because the examination may delete
		// the target and its list entry with it.
		slot = list.Next(slot);
		if (ExamineTargetForSource(L, t) == TargetScan::Stop)
			break;
	}
}

GSTextureCache::Source* GSTextureCache::LookupSourceInDepth(const SourceLookup& L)
{
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	const GSVector4i& ra = L.ra;
	const GSOffset off = GSLocalMemory::GetOffset(bp, bw, psm);
	// The first and last blocks the texture reads. A depth target qualifies only if it covers
	// both, with its own end unwrapped.
	const u32 first = off.bn(ra.left, ra.top), last = off.bn(ra.right - 1, ra.bottom - 1);
	FastList<Target*>& depths = m_targets[DepthTarget];
	for (u16 i = depths.Front(); i != 0; i = depths.Next(i))
	{
		Target* d = depths.Get(i);
		const u32 dend = d->m_last_block < d->m_TEX0.TBP0 ? d->m_last_block + 0x4000 : d->m_last_block;
		if (d->m_age >= 2 || !d->m_used_by_draw || !d->m_dirty_rects.empty() || !GSUtil::HasSharedBits(psm, d->m_TEX0.PSM) ||
			d->m_TEX0.TBP0 > first || last > dend)
			continue;
		Source* s = nullptr;
		if (Bpp(psm) >= 9)
		{
			GIFRegTEX0 dtex0 = L.TEX0;
			// Adding 0x30 turns a colour format into the depth format of the same size, such as
			// 0x00 into 0x30 and 0x0a into 0x3a.
			dtex0.PSM = psm | 0x30;
			// With fallback off the call returns null when no depth target fits, and the loop goes
			// on to the next one.
			s = LookupDepthSource(
				false, dtex0, L.TEXA, L.CLAMP, ra, L.maybe_shuffle, L.linear, L.FRAME, L.req_color, L.req_alpha, false);
		}
		else
		{
			// An 8-bit texture reads every byte of a 32-bit pixel, so colour and both halves of
			// alpha have to be valid.
			if (!L.maybe_shuffle && psm == PSMT8 &&
				(!d->m_32bit_format || !d->m_alpha_high_valid || !d->m_alpha_low_valid || !d->m_rgb_valid))
				continue;
			s = LookupDepthSource(
				false, L.TEX0, L.TEXA, L.CLAMP, ra, L.maybe_shuffle, L.linear, L.FRAME, L.req_color, L.req_alpha, true);
		}
		if (s)
		{
			if (psm == PSMT8H)
				AttachPaletteToSource(s, static_cast<u16>(L.pal), true, true);
			return s;
		}
	}
	return nullptr;
}

GSTextureCache::Source* GSTextureCache::CreateLookedUpSource(SourceLookup& L)
{
	Source* src = nullptr;
	// A failed merge is not an error: the code goes on, and since a merge leaves kept unset, the
	// source is then read from GS memory.
	if (!L.direct && L.merge && L.dst)
		src = CreateMergedSource(L.TEX0, L.TEXA, L.region, L.dst->m_scale);
	if (src)
		return src;
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	const GIFRegFRAME& FRAME = L.FRAME;
	GSVector4i& r = L.r;
	SourceRegion& region = L.region;
	Target* use = L.direct || L.kept ? L.dst : nullptr;
	if (!L.direct && L.maybe_shuffle && !use && Bpp(psm) == 16)
	{
		// A 16-bit view of 32-bit data with no target yet: halve the rectangle to 32-bit pixels.
		const bool rows = FRAME.FBW == bw && FRAME.FBW < 15;
		// With equal widths below 15, two 16-bit rows stand for one 32-bit row and the heights are
		// halved; otherwise the widths are. The region has to follow the rectangle, or it would
		// still count in 16-bit texels.
		if (rows)
		{
			r.y /= 2;
			r.w /= 2;
			if (region.HasY())
				region.SetY(region.GetMinY() / 2, region.GetMaxY() / 2);
		}
		else
		{
			r.x /= 2;
			r.z /= 2;
			if (region.HasX())
				region.SetX(region.GetMinX() / 2, region.GetMaxX() / 2);
		}
		// The texture is the draw's own frame, so a 32-bit target is made for it at once. From 15
		// pages upwards the frame's width counts 16-bit pixels, and FBW 20 becomes 10. Any other
		// base is read from memory as 32-bit pixels.
		if (bp == FRAME.FBP * 32u)
		{
			GIFRegTEX0 ttex0 = {};
			ttex0.TBP0 = bp;
			ttex0.TBW = FRAME.FBW;
			ttex0.PSM = PSMCT32;
			if (FRAME.FBW >= 15)
			{
				ttex0.TBP0 = bp & ~31u;
				ttex0.TBW = FRAME.FBW / 2;
			}
			const GSVector2i size(r.right, r.bottom);
			const float scale = g_gs_renderer ? g_gs_renderer->GetUpscaleMultiplier() : 1.0f;
			use = CreateTarget(
				ttex0, size, size, scale, IsDepth(psm) ? DepthTarget : ColorTarget, true, 0, false, true, true, r, nullptr);
		}
		else
			L.tex0.PSM = PSMCT32;
	}
	// r, region and tex0 are passed as changed above, so a halved rectangle goes with the 32-bit
	// format.
	return CreateSource(L.tex0, L.TEXA, L.CLAMP, use, L.x_offset, L.y_offset, L.lod, &r, L.palette_texture, region,
		L.outside_valid && psm != PSMT8);
}

__attribute__((always_inline)) inline void GSTextureCache::FinishLookedUpSource(const SourceLookup& L, Source* src)
{
	const int tw = L.tw, th = L.th;
	if (src->m_made_from_target && src->m_origin_target && !src->m_palette_texture)
	{
		// The target may have been drawn to since a listed source was made, so its alpha bounds
		// and scale are taken again on every lookup.
		Target* t = src->m_origin_target;
		src->m_alpha_bounds_known = true;
		if (src->m_samples_target_texture)
			src->m_scale = t->m_scale;
		src->m_alpha_bounds = AlphaBoundsFromTarget(src->m_TEX0, L.TEXA, t);
	}
	if (src->m_samples_target_texture && src->m_origin_target)
	{
		Target* t = src->m_origin_target;
		// The draw will sample the target's texture, so newer GS memory in the area read has to be
		// uploaded first.
		if (t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size).rintersects(L.rr))
			t->Update(false);
		if (src->m_region.HasX() || src->m_region.HasY())
		{
			const int x1 = src->m_region.HasX() ? src->m_region.GetMaxX() : tw,
					  y1 = src->m_region.HasY() ? src->m_region.GetMaxY() : th;
			if (t->m_TEX0.TBP0 == src->m_TEX0.TBP0)
			{
				// Source and target share a base, so texel (0, 0) is the target's own corner and
				// the window starts at 0.
				src->m_region.SetX(0, x1);
				src->m_region.SetY(0, y1);
			}
			else if (src->m_TEX0.TBP0 > t->m_TEX0.TBP0)
			{
				// Translating the single texel at (0, 0) gives the window's corner, and its size
				// is limited to the texture's. A texture starting before the target keeps the
				// window it was created with.
				const GSVector4i R = TranslateAlignedRectByPage(
					t, src->m_TEX0.TBP0, src->m_TEX0.PSM, src->m_TEX0.TBW, GSVector4i(0, 0, 1, 1), false);
				src->m_region.SetX(R.left, R.left + std::min(x1, tw));
				src->m_region.SetY(R.top, R.top + std::min(y1, th));
			}
		}
	}
	const u32 pal = L.pal;
	if (L.palette_texture)
	{
		// The source may come from the map with an older palette. The GPU palette replaces it, and
		// since its entries are unknown here the alpha bounds open to the full range.
		src->m_palette_ref.reset();
		src->m_palette_texture = L.palette_texture;
		src->m_alpha_bounds = {0, 255};
		src->m_alpha_bounds_known = false;
	}
	else if (src->m_palette_texture)
	{
		const u32* clut = CurrentClut();
		const Palette* p = src->m_palette_ref.get();
		// A listed source keeps its indices while the CLUT changes, so the palette is compared 16
		// entries at a time and replaced only if it differs.
		bool differs = !p || p->colour_count != pal;
		if (!differs && pal >= 16 && clut)
			for (u32 i = 0; i < pal && !differs; i += 16)
				differs = std::memcmp(p->colours + i, clut + i, 64) != 0;
		if (differs)
			AttachPaletteToSource(src, static_cast<u16>(pal), true, true);
	}
	// This comes last, when the palette, the window and the origin are final, and runs for listed
	// sources as well as new ones.
	src->Update(L.r, 0);
}

GSTextureCache::Source* GSTextureCache::LookupSource(bool fallback, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
	const GIFRegCLAMP& CLAMP, const GSVector4i& r_in, const GSVector2i* lod, bool maybe_shuffle, bool linear,
	const GIFRegFRAME& FRAME, bool req_color, bool req_alpha)
{
	SourceLookup L(fallback, TEX0, TEXA, CLAMP, r_in, lod, maybe_shuffle, linear, FRAME, req_color, req_alpha);
	L.palette_texture = CurrentPaletteTexture(L.pal);

	// Step 0: textures of 2048 texels a side are only read through a region.
	if ((TEX0.TW >= 11 && !L.region.HasX()) || (TEX0.TH >= 11 && !L.region.HasY()))
		return nullptr;
	// A wide buffer in an invalid format skips the map and the targets. It gets a temporary source
	// from GS memory and is returned without the finishing step.
	if (TEX0.TBW > 32 && !GSUtil::IsValidPSM(L.psm))
		return CreateSource(TEX0, TEXA, CLAMP, nullptr, 0, 0, nullptr, nullptr, nullptr, {}, true);

	// Step 1: the source map, the page of the region's corner first.
	Source* src = FindListedSource(L);

	// 4-bit textures look at the targets only when conversion by the CPU is on, because
	// SourceAtTargetBase can serve them just by writing the target back to memory.
	if (!src && !(L.psm == PSMT4 && !GSConfig.UserHacks_CPU_FB_Conversion))
	{
		// Step 2: a colour target holding the texture.
		ScanTargetsForSource(L);

		// Step 3: a depth buffer holding the texture.
		if (!L.dst && fallback && !L.outside_valid && !GSConfig.UserHacks_DisableDepthSupport)
		{
			// LookupDepthSource has already completed this source, so it does not go through the
			// finishing step.
			if (Source* s = LookupSourceInDepth(L))
				return s;
		}
	}

	// Step 4: creation.
	if (!src)
	{
		src = CreateLookedUpSource(L);
		if (!src)
			return nullptr;
	}

	// Step 5: finishing.
	FinishLookedUpSource(L, src);
	return src;
}

// ---- target read-back ----

void GSTextureCache::Read(Target* t, const GSVector4i& r)
{
	if (r.rempty() || !g_gs_device)
		return;
	// Where the target has dirty areas GS memory is the newer copy, and writing the target back
	// would destroy it.
	if (!t->m_dirty_rects.empty() && t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size).rintersects(r))
		return;
	GSLocalMemory* mem = Mem();
	if (!mem || !t->m_texture)
		return;
	const u32 psm = t->m_TEX0.PSM;
	const bool depth = t->m_type == DepthTarget;
	GSTexture::Format fmt;
	ShaderConvert shader;
	std::unique_ptr<GSDownloadTexture>* dl;
	bool wide;
	switch (psm)
	{
		// The switch picks the download format, the shader that turns the target's pixels into GS
		// words, and the buffer that fits. Formats outside the two groups are not written back.
		case 0x00:
		case 0x01:
		case 0x30:
		case 0x31:
			wide = true;
			if (depth)
			{
				fmt = GSTexture::Format::R32UI;
				shader = ShaderConvert::DEPTH32_TO_32_BITS;
				dl = &m_download_u32;
			}
			else
			{
				fmt = GSTexture::Format::RGBA8;
				// A target with scaled alpha is converted to the range the GS stores; otherwise
				// the pixels are copied unchanged.
				shader = t->m_alpha_scaled ? ShaderConvert::RTA_DECORRECTION : ShaderConvert::COPY;
				dl = &m_download_rgba8;
			}
			break;
		case 0x02:
		case 0x0a:
		case 0x32:
		case 0x3a:
			wide = false;
			fmt = GSTexture::Format::R16UI;
			shader = depth ? ShaderConvert::DEPTH32_TO_16_BITS : ShaderConvert::RGB5A1_TO_16_BITS;
			dl = &m_download_u16;
			break;
		default: return;
	}
	// Only channels the target really holds are written: with valid colour and no alpha the mask
	// is 0x00FFFFFF, and the alpha bytes in 32-bit memory stay as they are.
	const u32 mask = (t->m_rgb_valid ? 0x00FFFFFFu : 0u) | (t->m_alpha_low_valid ? 0x0F000000u : 0u) |
		(t->m_alpha_high_valid ? 0xF0000000u : 0u);
	if (mask == 0)
		return;
	const u32 w = static_cast<u32>(r.width()), h = static_cast<u32>(r.height());
	if (!*dl || (*dl)->GetWidth() < w || (*dl)->GetHeight() < h)
	{
		// The buffer is kept between calls and only grows. Taking the larger of old and new on
		// each axis stops alternating wide and tall reads from allocating it again every time.
		const u32 nw = std::max(w, *dl ? (*dl)->GetWidth() : 0u), nh = std::max(h, *dl ? (*dl)->GetHeight() : 0u);
		dl->reset();
		*dl = g_gs_device->CreateDownloadTexture(nw, nh, fmt);
		if (!*dl)
			return;
	}
	const GSVector4i drect(0, 0, static_cast<int>(w), static_cast<int>(h));
	// Native-size colour that needs no conversion is copied straight into the download buffer.
	// Everything else is first drawn into a temporary target, which brings it to native size and
	// to the download format.
	if (!depth && t->m_scale == 1.0f && shader == ShaderConvert::COPY)
		(*dl)->CopyFromTexture(drect, t->m_texture, r, 0, true);
	else
	{
		GSTexture* tmp = g_gs_device->CreateRenderTarget(static_cast<int>(w), static_cast<int>(h), fmt, false, true);
		if (!tmp)
		{
			Console.Error("Failed to allocate temporary %dx%d target for read.", static_cast<int>(w), static_cast<int>(h));
			return;
		}
		const GSVector4 tsize(static_cast<float>(t->m_texture->GetWidth()), static_cast<float>(t->m_texture->GetHeight()),
			static_cast<float>(t->m_texture->GetWidth()), static_cast<float>(t->m_texture->GetHeight()));
		// The rectangle is in GS pixels, so it is scaled to the target's resolution and divided by
		// the texture size. Nearest filtering keeps each word a value that was really drawn, not a
		// mixture of neighbours.
		g_gs_device->StretchRect(t->m_texture, GSVector4(r) * GSVector4(t->m_scale) / tsize, tmp,
			GSVector4(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)), ShaderConvertSelector(shader, 0xF),
			Filter::Nearest);
		(*dl)->CopyFromTexture(drect, tmp, drect, 0, true);
		g_gs_device->Recycle(tmp);
	}
	(*dl)->Flush();
	// The flush above completes the copy before the CPU looks at it. If mapping fails, GS memory
	// simply keeps what it had.
	if (!(*dl)->Map(drect))
		return;
	const GSOffset off = GSLocalMemory::GetOffset(t->m_TEX0.TBP0, t->m_TEX0.TBW, psm);
	// Only 32-bit depth needs the comparison with memory. A 24-bit Z fits a float exactly and is
	// written like colour, through the mask.
	if (depth && psm == 0x30)
		WriteDepth32(*mem, (*dl)->GetMapPointer(), (*dl)->GetMapPitch(), off, r, mask);
	else if (wide)
		mem->WritePixel32((*dl)->GetMapPointer(), (*dl)->GetMapPitch(), off, r, mask);
	else
		mem->WritePixel16((*dl)->GetMapPointer(), (*dl)->GetMapPitch(), off, r);
	(*dl)->Unmap();
}
