// The draw-target lookup of the texture cache, the conversion of a target into the other kind, and
// the preloading of new targets from GS memory and from older targets.
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/GSState.h"
#include "wexlo/GS/GSUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
	constexpr u32 PSMT8 = 0x13;
	constexpr u32 ALPHA_CHANNEL = 0x8;
	constexpr s32 UPLOAD_CLEAR = 3;

	// PSM is a six-bit field, so the mask keeps the table index in 0 to 63 whatever value is
	// passed in.
	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		return GSLocalMemory::m_psm[psm & 63];
	}

	u32 PsmOf(const GSTextureCache::Surface* s)
	{
		return static_cast<u32>(s->m_TEX0.PSM);
	}

	bool HasAlpha(const GSTextureCache::Target* t)
	{
		return t->m_alpha_low_valid || t->m_alpha_high_valid;
	}

	// Draws since the given one. The subtraction is signed, so a draw number ahead of s_n gives a
	// negative age, which compares as newest, instead of a huge one.
	s64 Age(u64 draw)
	{
		return static_cast<s64>(GSState::s_n) - static_cast<s64>(draw);
	}

	// Both corners are clamped on their own, so a rectangle wholly outside the bounds collapses
	// onto their edge instead of inverting. For example (0,300,640,448) clamped into (0,0,640,224)
	// becomes (0,224,640,224), which is empty.
	GSVector4i ClampInto(const GSVector4i& r, const GSVector4i& bounds)
	{
		return r.max_i32(GSVector4i(bounds.x, bounds.y, bounds.x, bounds.y))
			.min_i32(GSVector4i(bounds.z, bounds.w, bounds.z, bounds.w));
	}

	// m_last_block is derived from the base, width, format and valid rectangle. Code that changes
	// the base or shrinks m_valid_rect has to call this afterwards, or overlap tests would go on
	// seeing memory the target has given up.
	void RecomputeLastBlock(GSTextureCache::Target* t)
	{
		t->m_last_block = GSLocalMemory::GetEndBlockAddress(
			static_cast<u32>(t->m_TEX0.TBP0), static_cast<u32>(t->m_TEX0.TBW), PsmOf(t), t->m_valid_rect);
	}

	GIFRegBITBLTBUF Blit(u64 bits)
	{
		GIFRegBITBLTBUF b;
		static_assert(sizeof(b) == sizeof(bits));
		std::memcpy(&b, &bits, sizeof(b));
		return b;
	}
} // namespace

// ---- destruction and conversion values ----

void GSTextureCache::DestroyTarget(Target* t, Source* keeps_texture)
{
	// Before a source may take its texture over.
	if (m_target_removal_hook)
		m_target_removal_hook(t);
	// The handover needs the source to sample this very texture. A source that merely copied from
	// t has a picture of its own and is treated like the other dependents below.
	if (keeps_texture && keeps_texture->m_origin_target == t && keeps_texture->m_samples_target_texture &&
		keeps_texture->m_texture == t->m_texture)
	{
		// The source owns the picture from now on; it no longer copies a target.
		keeps_texture->m_samples_target_texture = false;
		keeps_texture->m_shared_texture = false;
		keeps_texture->m_origin_target = nullptr;
		// The texture changes owner, so its size moves from the target total to the source total.
		// Clearing t->m_texture then keeps the target's deletion from touching a texture the
		// source still samples.
		const u64 bytes = TextureBytes(t->m_texture);
		m_target_bytes -= bytes;
		m_source_bytes += bytes;
		t->m_texture = nullptr;
	}
	else
	{
		// Without a handover the pointer is cleared, so the loop below no longer exempts this
		// source and it goes with the rest of t's sources.
		keeps_texture = nullptr;
	}
	// Dependents are collected first and deleted in a second loop, so that nothing is deleted
	// while m_all is being walked.
	std::vector<Source*> doomed;
	for (Source* s : m_sources.m_all)
		if (s->m_origin_target == t && s != keeps_texture)
			doomed.push_back(s);
	for (Source* s : doomed)
		DeleteSource(s);
	// The draw's own source would be left reading a recycled texture.
	if (m_temporary_source && m_temporary_source->m_origin_target == t)
		InvalidateTemporarySource();
	// DeleteTarget needs the list index as well as the pointer, hence the search. Index 0 marks
	// the end of a FastList. The return comes straight after the deletion because entry i must not
	// be used to find the next one.
	FastList<Target*>& list = m_targets[t->m_type];
	for (u16 i = list.Front(); i != 0; i = list.Next(i))
	{
		if (list.Get(i) == t)
		{
			DeleteTarget(t, i);
			return;
		}
	}
}

float GSTextureCache::ConvertColorToDepth(u32 c, u32 src_bits, u32 dst_bits)
{
	// Gives the depth a colour clear value stands for. With 16 bits on both sides the top five
	// bits of red, green and blue and the top bit of alpha are packed: 0x80FF8040 gives 0x8 +
	// 0x200 + 0x7C00 + 0x8000 = 0xFE08. Otherwise the raw bits are kept, cut to the depth format's
	// width.
	u32 v;
	if (dst_bits == 16 && src_bits == 16)
		v = ((c >> 3) & 0x1F) | ((c >> 6) & 0x3E0) | ((c >> 9) & 0x7C00) | ((c >> 16) & 0x8000);
	else if (dst_bits == 16)
		v = c & 0xFFFF;
	else if (dst_bits == 24)
		v = c & 0xFFFFFF;
	else
		v = c;
	// Depth is stored as the integer divided by 2^32 whatever the format, so 0x80000000 becomes
	// 0.5 and a 16-bit value stays within the lowest 65536 steps. The division is done in double
	// so that rounding happens once, on the way to float.
	return static_cast<float>(static_cast<double>(v) / 4294967296.0);
}

namespace
{
	// The colour whose bits spell a depth value.
	u32 DepthToColour(float depth, u32 dst_bits)
	{
		const double z = static_cast<double>(depth) * 4294967296.0;
		// A depth of 1.0 scales to 4294967296, one more than a u32 holds, and converting an
		// out-of-range double is undefined. Both ends are therefore clamped before the cast.
		const u32 v = z >= 4294967295.0 ? 0xFFFFFFFFu : z <= 0.0 ? 0u : static_cast<u32>(z);
		if (dst_bits != 16)
			return v;
		// Spreads the 5:5:5:1 bits back over four bytes. The low three bits of each colour byte
		// come out as zero, so a round trip loses them: 0xFE08 returns as 0x80F88040.
		return ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19) | (((v >> 15) & 1) << 31);
	}
} // namespace

// ---- the lookup ----

// The query of one draw-target lookup.
struct GSTextureCache::DrawTargetLookup
{
	// The reference members point at the parameters of LookupDrawTarget, so a query must not
	// outlive that call.
	const GIFRegTEX0& TEX0;
	const GSVector2i& size;
	float scale;
	int type;
	bool used;
	u32 fbmask;
	bool keep_rgb, keep_alpha;
	const GSVector4i& draw_rect;
	bool is_shuffle, buffers_differ;
	Source* src;
	Target* ds;
	int offset;
	u32 bp, bw, psm;
	const GSLocalMemory::GSPsmEntry& P;
	GSVector4i r; // the draw rectangle, never inverted
	bool keep;

	// Tells whether the draw's own source comes from t. The two scan steps spare such a target
	// where they would otherwise destroy it, because the draw still has to read from it.
	bool IsSrcParent(const Target* t) const { return src && src->m_origin_target == t; }
};

void GSTextureCache::ChooseDrawTarget(const DrawTargetLookup& L, FastList<Target*>& list, u16 i, Target* t)
{
	// Moving a used target to the front makes later lookups meet it early. Index i stays valid for
	// the caller, but its successor changes, which is why the walk reads the next index
	// beforehand.
	if (L.used && i != list.Front())
		list.MoveFront(i);
	// This step sets the flag and never clears it: one draw in a format that is not 16-bit marks
	// the target. ConvertTargetKind later uses it to decide whether the picture is read as 16-bit
	// or 32-bit colour.
	if (L.P.bitsPerPixel != 16)
		t->m_32bit_format = true;
}

// Both run once a target, inlined into the walk.
__attribute__((always_inline)) inline GSTextureCache::TargetScan GSTextureCache::ExamineDrawTargetAtBase(
	const DrawTargetLookup& L, int pass, FastList<Target*>& list, u16 i, Target* t, Target*& chosen)
{
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	const GSLocalMemory::GSPsmEntry& P = L.P;
	const u32 tbw = static_cast<u32>(t->m_TEX0.TBW);
	const u32 tpsm = PsmOf(t);
	const GSLocalMemory::GSPsmEntry& T = Psm(tpsm);
	if (chosen && Age(chosen->m_last_draw_number) < Age(t->m_last_draw_number) && chosen->m_TEX0.TBP0 <= bp)
	{
		Console.Warning("Ignoring target at %x as one at %x is newer", bp, static_cast<u32>(chosen->m_TEX0.TBP0));
		return TargetScan::Skip;
	}
	if (pass == 1)
	{
		// The second pass walks the other kind, so a target must hold valid channels that the
		// draw's format uses. Unless the draw is a shuffle it must also have the same pixel size
		// and at most about twice the draw's width: with bw 10, a target width of 20 passes and 22
		// fails.
		const u32 channels = (t->m_rgb_valid ? 0x7u : 0u) | (HasAlpha(t) ? ALPHA_CHANNEL : 0u);
		const bool shares = (channels & GSUtil::GetChannelMask(psm)) != 0;
		if (!(shares && (L.is_shuffle || (bw >= tbw / 2 && T.bitsPerPixel == P.bitsPerPixel))))
		{
			// The draw's own depth target is used after the lookup: never destroyed here.
			if (shares && !L.keep && !L.IsSrcParent(t) && t != L.ds)
				DestroyTarget(t);
			return TargetScan::Skip;
		}
	}

	bool usable;
	// When the draw keeps old contents the target is taken whatever its width. The exception is a
	// draw with colour masked off on a target already marked as matched, which must pass the width
	// tests below.
	if (L.keep && !(L.fbmask == 0xFFFFFF && t->m_dst_matched))
	{
		usable = true;
		if (L.type == ColorTarget && L.fbmask == 0xFFFFFF && !t->m_dst_matched && bw != tbw)
		{
			// Only alpha is written: a depth buffer at the address that has the colour in
			// this width is where the colour lives now.
			FastList<Target*>& depth = m_targets[DepthTarget];
			for (u16 k = depth.Front(); k != 0; k = depth.Next(k))
			{
				const Target* z = depth.Get(k);
				if (z->m_TEX0.TBP0 == bp && z->m_rgb_valid && z->m_TEX0.TBW == bw)
				{
					// The target keeps its alpha but gives up its claim on colour, so later checks
					// of m_rgb_valid look to the depth target for it. The mark also stops this
					// search from being repeated.
					t->m_dst_matched = true;
					t->m_rgb_valid = false;
					break;
				}
			}
		}
	}
	else if (bw == tbw)
	{
		usable = true;
	}
	else
	{
		// With nothing to keep, a different width is tolerated for a width of 0 or 1, or for a
		// target of age 0 that is depth, is drawn within one page row, or is no wider than the
		// draw. Inside the first row of pages the buffer width does not change where a page lies;
		// from the second row on it does.
		usable = bw < 2 || (t->m_age == 0 && (L.type == DepthTarget || L.draw_rect.w <= T.pageSize.y || bw >= tbw));
		if (usable && !t->m_dirty_rects.empty())
		{
			// If pending GS memory covers the whole requested size, the old picture is about to be
			// replaced anyway, so a target of the wrong width is not worth reusing.
			const GSVector4i whole(0, 0, L.size.x, L.size.y);
			if (t->m_dirty_rects.GetTotalRect(L.TEX0, L.size).rintersect(whole).eq(whole))
				usable = false;
		}
	}

	bool dirty_covers = false;
	if (!L.is_shuffle && !t->m_dirty_rects.empty())
	{
		const GSVector4i total = t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size);
		const u32 d0 = GSLocalMemory::GetStartBlockAddress(static_cast<u32>(t->m_TEX0.TBP0), tbw, tpsm, total);
		const u32 d1 = GSLocalMemory::GetEndBlockAddress(static_cast<u32>(t->m_TEX0.TBP0), tbw, tpsm, total);
		// Compares block ranges rather than rectangles, because the draw and the target may differ
		// in width and format. It is true when the draw's first and last blocks both lie within
		// the span of the pending dirty area.
		dirty_covers = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, L.draw_rect) >= d0 &&
			GSLocalMemory::GetEndBlockAddress(bp, bw, psm, L.draw_rect) <= d1;
	}
	// A second veto, which can take effect when the widths differ. It applies if the draw's memory
	// is waiting to be reloaded, or if an 8-bit source is shuffled into a 16-bit target, since in
	// both cases pixels would land in the wrong page rows.
	if (usable && (dirty_covers || (L.src && L.is_shuffle && Psm(PsmOf(L.src)).bitsPerPixel == 8 && T.bitsPerPixel == 16)))
	{
		if (((L.keep_rgb && L.keep_alpha) || (!L.buffers_differ && L.draw_rect.w > T.pageSize.y)) && tbw != bw)
			usable = false;
	}
	if (!usable)
	{
		// A target that fails is destroyed so that it cannot be found again at this address,
		// except when the draw still needs it as its source's parent or as its depth target. The
		// walk then goes on with the next entry.
		if (!L.IsSrcParent(t) && t != L.ds)
			DestroyTarget(t);
		return TargetScan::Skip;
	}
	ChooseDrawTarget(L, list, i, t);
	// An exact base match ends the walk and replaces a candidate found earlier by containment.
	chosen = t;
	return TargetScan::Stop;
}

__attribute__((always_inline)) inline GSTextureCache::TargetScan GSTextureCache::ExamineDrawTargetContaining(
	const DrawTargetLookup& L, int pass, FastList<Target*>& list, u16 i, Target* t, Target*& chosen)
{
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	const GSLocalMemory::GSPsmEntry& P = L.P;
	const GSVector4i& r = L.r;
	const bool is_shuffle = L.is_shuffle;
	Source* const src = L.src;
	const u32 tbw = static_cast<u32>(t->m_TEX0.TBW);
	const u32 tpsm = PsmOf(t);
	const GSLocalMemory::GSPsmEntry& T = Psm(tpsm);
	const u32 tbp = static_cast<u32>(t->m_TEX0.TBP0);
	// The right edge is cut to the buffer width so that the end address does not run into the next
	// row's pages, and w - 1 leaves out the row below the rectangle. Both ends are unwrapped, so
	// the comparison also holds when a buffer runs past the end of GS memory.
	const u32 t_end = GSLocalMemory::GetUnwrappedEndBlockAddress(tbp, tbw, tpsm,
		GSVector4i(t->m_valid_rect.x, t->m_valid_rect.y, std::min(static_cast<int>(tbw) * 64, t->m_valid_rect.z),
			t->m_valid_rect.w - 1));
	const u32 d_end = GSLocalMemory::GetUnwrappedEndBlockAddress(
		bp, bw, psm, GSVector4i(r.x, r.y, std::min(static_cast<int>(tbw) * 64, r.z), r.w - 1));
	if (t_end <= bp || d_end <= tbp)
		return TargetScan::Skip;
	// A page is 32 blocks. The remainder by the width is the page column at which the draw starts,
	// and column 0 always fits. With width 10 and a distance of 416 blocks the offset is 13 pages,
	// so column 3, which leaves 7 pages or 448 pixels to the right edge.
	const u32 page_off = (bp > tbp ? bp - tbp : tbp - bp) / 32;
	const u32 tw = tbw <= 1 ? 1 : tbw;
	const u32 x_pages = page_off % tw;
	bool width_fits;
	if (x_pages == 0)
		width_fits = true;
	else if (r.z - r.x > (static_cast<int>(tbw) - static_cast<int>(x_pages)) * 64)
		width_fits = false;
	else
		width_fits = (bw == 1 || tbw == bw) && bp >= tbp;
	if (chosen)
		width_fits = width_fits && Age(chosen->m_last_draw_number) < Age(t->m_last_draw_number);
	const bool same_width = tbw == bw || (bw == 1 && T.pageSize.y >= L.draw_rect.w);
	const u32 t_last = t->UnwrappedLastBlock();
	// Set when the draw's source comes from t with the same width and the first and last blocks of
	// the draw lie inside t. The draw then works within one buffer, and the width, overlap and
	// recency tests below are bypassed.
	bool src_inside = false;
	if (src && src->m_TEX0.TBP0 <= bp && bp < src->UnwrappedLastBlock() && src->m_TEX0.TBW == bw && src->m_origin_target == t)
	{
		const u32 s0 = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, r);
		const u32 s1 = GSLocalMemory::GetEndBlockAddress(bp, bw, psm, r);
		src_inside = s0 >= tbp && s0 <= t_last && s1 >= tbp && s1 <= t_last;
	}
	bool overlap = t->OverlapsHelper(tbp, t_last, bp, bw, psm, r);
	// An 8-bit shuffle gets a second overlap test with the rectangle's bottom moved to the next
	// page boundary. A height that is already aligned grows by a full page: with 32-line pages,
	// 100 becomes 128 and 448 becomes 480.
	if (!overlap && src && is_shuffle && Psm(PsmOf(src)).bitsPerPixel == 8)
	{
		GSVector4i r2 = r;
		r2.w += P.pageSize.y - (r.w % P.pageSize.y);
		overlap = t->OverlapsHelper(tbp, t_last, bp, bw, psm, r2);
	}
	// The first block of the target's second half. A 32-bit 640x448 target at block 0 ends at
	// 0x117F, so mid is 0x8C0. A draw that starts exactly there is accepted even with a depth
	// target bound and no offset.
	const u32 mid = tbp + (t_last - tbp + 1) / 2;
	if (!src_inside &&
		!(width_fits && same_width && overlap &&
			(is_shuffle || !L.ds || L.offset != 0 || bp == mid ||
				static_cast<s64>(t->m_last_draw_number) == static_cast<s64>(GSState::s_n) - 1)))
		return TargetScan::Skip;
	if (L.ds && L.offset == 0 && !is_shuffle && t->m_valid_rect.w >= 896 && bp >= mid)
	{
		// The lower half of a tall target drawn on its own: a target of its own.
		const GSVector2i s(t->m_valid_rect.z, t->m_valid_rect.w - P.pageSize.y * static_cast<int>(page_off / tw));
		// The new target's height is what remains of t below the draw's base. For t of 640x896
		// with 32-line pages and width 10, a base 140 pages in lies 14 rows or 448 lines down, so
		// 448 lines remain.
		Target* split =
			CreateTarget(L.TEX0, s, s, L.scale, L.type, true, L.fbmask, false, false, L.keep, GSVector4i::zero(), src, L.ds);
		if (split && P.bitsPerPixel != 16)
			split->m_32bit_format = true;
		// A failed creation leaves chosen null and still ends the scan, so the lookup goes on to
		// the other kind.
		chosen = split;
		return TargetScan::Stop;
	}
	// Retired rather than destroyed when the draw's source comes from it.
	const auto drop = [&]()
	{
		// Acts in the first pass only: in the second pass the target is passed over but stays in
		// its list.
		if (pass == 0 && !L.IsSrcParent(t))
			DestroyTarget(t);
	};
	if (src && is_shuffle && PsmOf(src) == PSMT8 && g_gs_renderer && g_gs_renderer->GetActiveContext() &&
		g_gs_renderer->GetActiveContext()->FRAME.FBW == 1 &&
		static_cast<s64>(t->m_last_draw_number) != static_cast<s64>(GSState::s_n) - 1 && src->m_origin_target)
	{
		// A source taken from another target, at its base or at the start of one of its page rows,
		// points to a separate buffer. A target that contains the draw only from a middle column
		// is then a chance overlap and is passed over. The max keeps a width of 0 from dividing by
		// zero.
		const Target* p = src->m_origin_target;
		const u32 d = static_cast<u32>(src->m_TEX0.TBP0) - static_cast<u32>(p->m_TEX0.TBP0);
		if (p != t && x_pages != 0 && (d == 0 || (d / 32) % std::max(static_cast<u32>(p->m_TEX0.TBW), 1u) == 0))
		{
			drop();
			return TargetScan::Skip;
		}
	}
	// An ordinary draw needs the same block layout as the target, and its pages, rounded up, must
	// fit to the right of its start column. With width 10 and column 3, 448 pixels need 7 pages
	// and fit, while 449 need 8 and do not.
	if (!is_shuffle &&
		!(GSUtil::HasSameSwizzleBits(tpsm, psm) &&
			(x_pages == 0 || tbw >= x_pages + static_cast<u32>((r.z - r.x + P.pageSize.x - 1) / P.pageSize.x))))
	{
		if (src && src->m_origin_target == t && src->m_samples_target_texture)
		{
			// The draw cannot share t but reads from it, and it begins in t's lower half. Instead
			// of losing the picture, t is cut back to the lines above the draw: with width 10 and
			// 32-line pages, 100 pages in gives 320 lines, which a 448-line target accepts as at
			// least half.
			const int rows = (static_cast<int>(bp - tbp) / 32 / static_cast<int>(tw)) * T.pageSize.y;
			if (rows >= t->m_valid_rect.w / 2)
			{
				src->m_origin_valid_rect.w = std::min(src->m_origin_valid_rect.w, rows);
				t->m_valid_rect.w = std::min(t->m_valid_rect.w, rows);
				if (!t->m_valid_rect.eq(GSVector4i::zero()))
				{
					// The cut may put the bottom above the top, so the rectangle is made
					// non-inverted before the last block is derived from it.
					t->m_valid_rect.z = std::max(t->m_valid_rect.z, t->m_valid_rect.x);
					t->m_valid_rect.w = std::max(t->m_valid_rect.w, t->m_valid_rect.y);
					RecomputeLastBlock(t);
				}
				t->m_drawn_since_readback = ClampInto(t->m_drawn_since_readback, t->m_valid_rect);
				return TargetScan::Skip;
			}
		}
		drop();
		return TargetScan::Skip;
	}
	const GSVector4i translated =
		TranslateAlignedRectByPage(tbp, t->m_last_block, tbw, tpsm, t->m_valid_rect, bp, psm, bw, r, false);
	const GSVector4i dirty_total =
		t->m_dirty_rects.empty() ? GSVector4i::zero() : t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size);
	// Pending memory, no draw for more than three draws and nothing to preserve mean that the
	// picture is stale, so the target is removed unless the source comes from it.
	if (!is_shuffle && !dirty_total.rempty() && !L.keep && Age(t->m_last_draw_number) > 3)
	{
		if (!L.IsSrcParent(t))
			DestroyTarget(t);
		return TargetScan::Skip;
	}
	// Equality means that the whole valid area is still waiting to be loaded from GS memory, so
	// nothing rendered would be reused. A target with an empty valid rectangle and no dirty areas
	// matches too, as both sides are then zero.
	if (t->m_valid_rect.eq(dirty_total) ||
		(x_pages != 0 && std::max(translated.w, 0) > t->m_valid_rect.w && Age(t->m_last_draw_number) > 3))
		return TargetScan::Skip;
	if (x_pages == 0 && !is_shuffle && bw == tbw && r.w > 64 &&
		GSLocalMemory::GetEndBlockAddress(bp, bw, psm, r) <
			GSLocalMemory::GetStartBlockAddress(tbp, tbw, tpsm, t->m_drawn_since_readback))
		return TargetScan::Skip;
	ChooseDrawTarget(L, list, i, t);
	chosen = t;
	// The target stays chosen, but the walk continues, so a later entry, above all one at the
	// exact base, can still replace it.
	if (tbp > bp && GSLocalMemory::GetStartBlockAddress(bp, bw, psm, r) < bp)
		return TargetScan::Skip;
	return TargetScan::Stop;
}

GSTextureCache::Target* GSTextureCache::ScanDrawTargets(const DrawTargetLookup& L, int pass)
{
	// The second pass reaches the other list as 1 - type, which relies on the two kinds being
	// numbered 0 and 1.
	FastList<Target*>& list = m_targets[pass == 0 ? L.type : 1 - L.type];
	Target* chosen = nullptr;
	for (u16 i = list.Front(); i != 0;)
	{
		// Read before the target is examined, because the examination may destroy t or move it to
		// the front of the list.
		const u16 next = list.Next(i);
		Target* t = list.Get(i);
		TargetScan scan;
		// A target at the draw's own base is judged by width and contents. The others are tried
		// for containment, and only if the option for it is on and the draw rectangle is not
		// empty.
		if (t->m_TEX0.TBP0 == L.bp)
			scan = ExamineDrawTargetAtBase(L, pass, list, i, t, chosen);
		else if (L.r.rempty() || GSConfig.UserHacks_TextureInsideRt == 0)
			scan = TargetScan::Skip;
		else
			scan = ExamineDrawTargetContaining(L, pass, list, i, t, chosen);
		if (scan == TargetScan::Stop)
			break;
		i = next;
	}
	return chosen;
}

GSTextureCache::Target* GSTextureCache::FindOtherKindTarget(const DrawTargetLookup& L)
{
	const u32 bp = L.bp, bw = L.bw, psm = L.psm;
	const GSLocalMemory::GSPsmEntry& P = L.P;
	FastList<Target*>& other = m_targets[1 - L.type];
	Target* candidate = nullptr;
	for (u16 i = other.Front(); i != 0;)
	{
		const u16 next = other.Next(i);
		Target* t = other.Get(i);
		i = next;
		// Unlike the scans, this search never uses an offset: the base must match exactly. A
		// target that holds nothing but alpha counts only if the draw's format has an alpha
		// channel.
		if (t->m_TEX0.TBP0 != bp || !(t->m_rgb_valid || (HasAlpha(t) && (GSUtil::GetChannelMask(psm) & ALPHA_CHANNEL))))
			continue;
		const u32 tbw = static_cast<u32>(t->m_TEX0.TBW);
		const GSLocalMemory::GSPsmEntry& T = Psm(PsmOf(t));
		if (!L.is_shuffle && tbw != bw && (L.buffers_differ || (L.fbmask & T.frameMask) == T.frameMask))
			continue;
		if (t != L.ds && !L.is_shuffle && tbw != bw && bw != 1 && !L.keep_rgb && L.r.w > T.pageSize.y)
		{
			// The draw's source is passed along so that it can take over the texture if it samples
			// it directly, and can still be read after the target is gone.
			DestroyTarget(t, L.src);
			continue;
		}
		if (T.bitsPerPixel != P.bitsPerPixel)
		{
			// The width at which the same memory has the same row length in the other pixel size.
			// A 16-bit draw of width 10 over a 32-bit target gives 20, and a 32-bit draw of width
			// 10 over a 16-bit one gives 5. A target that has neither this width nor the draw's is
			// removed once the draw reaches its last block.
			const u32 alt = P.bitsPerPixel <= T.bitsPerPixel ? bw * 2 : bw / 2;
			bool kill = L.buffers_differ || (L.used && !L.is_shuffle);
			if (tbw != bw && !L.is_shuffle && tbw != alt)
				kill = kill || GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, L.draw_rect) >= t->UnwrappedLastBlock();
			if (kill && t != L.ds)
			{
				DestroyTarget(t, L.src);
				continue;
			}
		}
		// A target of age 0 is returned at once. One of age 1 is remembered as a fallback if the
		// draw keeps channels it holds, and the last such entry wins. Older targets are never
		// converted.
		if (t->m_age == 0)
			return t;
		if (t->m_age == 1 && (L.keep_rgb || (L.keep_alpha && HasAlpha(t))))
			candidate = t;
	}
	return candidate;
}

GSTextureCache::Target* GSTextureCache::ConvertTargetKind(const DrawTargetLookup& L, RescaleHelper& rescale, Target* m)
{
	const GIFRegTEX0& TEX0 = L.TEX0;
	const GSVector2i& size = L.size;
	const float scale = L.scale;
	const int type = L.type;
	const u32 bw = L.bw, psm = L.psm, fbmask = L.fbmask;
	const bool keep_rgb = L.keep_rgb, keep_alpha = L.keep_alpha;
	const GSLocalMemory::GSPsmEntry& P = L.P;
	const u32 mpsm = PsmOf(m);
	const GSLocalMemory::GSPsmEntry& MP = Psm(mpsm);
	rescale.new_size = GSVector2i(std::max(size.x, m->m_unscaled_size.x), std::max(size.y, m->m_unscaled_size.y));
	rescale.new_scaled_size = GSVector2i(static_cast<int>(std::ceil(static_cast<float>(rescale.new_size.x) * scale)),
		static_cast<int>(std::ceil(static_cast<float>(rescale.new_size.y) * scale)));
	// The destination covers the old target's size at the new scale, not the new texture's size,
	// so a larger new target does not stretch the old picture.
	rescale.dst_rect = GSVector4(0.0f, 0.0f, std::ceil(static_cast<float>(m->m_unscaled_size.x) * scale),
		std::ceil(static_cast<float>(m->m_unscaled_size.y) * scale));
	// Bits the frame mask keeps from being written are the old target's: a channel shuffle into the
	// depth buffer's own address writes only some of each pixel's bytes.
	const bool keep_old = keep_rgb || (keep_alpha && HasAlpha(m)) ||
		!L.draw_rect.rintersect(m->m_valid_rect).eq(m->m_valid_rect) || (type == ColorTarget && (fbmask & P.frameMask) != 0);
	// A 16-bit target exactly twice as wide in pixels as the 32-bit draw's buffer, such as 1280
	// pixels for a width of 10. Its memory then folds into half the width instead of half the
	// height.
	const bool wide = P.bitsPerPixel == 32 && MP.bitsPerPixel == 16 && m->m_valid_rect.z == static_cast<int>(bw) * 128;
	// The new texture is cleared where the copy would leave parts undefined: when it is larger
	// than the old one, or when masked bits would show through with nothing copied.
	rescale.clear = size.x > m->m_unscaled_size.x || size.y > m->m_unscaled_size.y || (fbmask != 0 && !keep_old);
	GIFRegTEX0 nTEX0 = TEX0;
	nTEX0.TBW = wide ? TEX0.TBW : m->m_TEX0.TBW;
	nTEX0.TBP0 = GSConfig.UserHacks_TextureInsideRt != 0 ? m->m_TEX0.TBP0 : TEX0.TBP0;
	nTEX0.PSM = L.is_shuffle ? m->m_TEX0.PSM : TEX0.PSM;
	Target* n = Target::Create(nTEX0, rescale.new_size.x, rescale.new_size.y, scale, type, rescale.clear);
	if (!n)
		return nullptr;
	n->m_32bit_format = m->m_32bit_format;
	n->m_mod_xy_offset = m->m_mod_xy_offset;
	n->m_last_block = m->m_last_block;
	n->m_valid_rect = m->m_valid_rect;
	n->m_alpha_low_valid = m->m_alpha_low_valid;
	n->m_alpha_high_valid = m->m_alpha_high_valid;
	n->m_rgb_valid = m->m_rgb_valid && (n->m_TEX0.TBW == bw || L.r.w <= MP.pageSize.y);
	n->m_dst_matched = !m->m_dst_matched;
	// The old target is not destroyed by the conversion. It stays in its own list and loses its
	// claim on colour unless the caller keeps the colour.
	m->m_rgb_valid = keep_rgb;

	const GSLocalMemory::GSPsmEntry& NP = Psm(PsmOf(n));
	if (NP.bitsPerPixel == 32 && MP.bitsPerPixel == 16)
	{
		// The same memory holds half as many 32-bit pixels as 16-bit ones. 640x448 becomes
		// 640x224, while in the wide case with width 10, 1280x448 becomes 640x448.
		GSVector4i v = n->m_valid_rect;
		if (wide)
			v.z /= 2;
		else
			v.w /= 2;
		n->m_valid_rect = GSVector4i::zero();
		n->UpdateValidity(v, true);
	}
	else if (NP.bitsPerPixel == 16 && MP.bitsPerPixel > 16)
	{
		n->m_TEX0.TBW = m->m_TEX0.TBW;
	}
	bool is16 = false;
	u32 src_bits = 32;
	if (P.bitsPerPixel == 16 && MP.bitsPerPixel == 16)
	{
		// Two 16-bit formats do not prove that the picture holds 16-bit colour: a target once
		// drawn in a wider format has full bytes per channel, and packing those to 5:5:5:1 would
		// lose bits. The flag was copied from the old target above.
		src_bits = n->m_32bit_format ? 32 : 16;
		is16 = !n->m_32bit_format;
	}
	const u32 dst_bits = type == ColorTarget ? src_bits : is16 ? 16u : static_cast<u32>(P.transferBitsPerPixel);
	if (!keep_old)
		return n;

	// When the formats differ, the pending areas are brought into the old target first, while they
	// can still be read in its layout. What is left then moves to the new target, so that it is
	// not loaded into both.
	if (mpsm != PsmOf(n))
		m->Update(false);
	n->m_dirty_rects = std::move(m->m_dirty_rects);
	m->m_dirty_rects.clear();
	n->m_alpha_max = m->m_alpha_max;
	n->m_alpha_min = m->m_alpha_min;
	const u32 need = GSUtil::GetChannelMask(psm);
	// If the pending memory covers the whole new target in every channel the format needs, the
	// Update at the end overwrites any copied picture, and the copy is skipped.
	const bool dirty_whole = !n->m_dirty_rects.empty() && (n->m_dirty_rects.GetDirtyChannels() & need) == need &&
		n->m_dirty_rects.GetDirtyRect(0, TEX0, GSVector4i(0, 0, n->m_unscaled_size.x, n->m_unscaled_size.y), false)
			.eq(GSVector4i(0, 0, n->m_unscaled_size.x, n->m_unscaled_size.y));
	if (!dirty_whole)
	{
		switch (m->m_texture->GetState())
		{
			case GSTexture::StateDirty:
				m->UnscaleRTAlpha();
				g_gs_device->StretchRectAuto(m->m_texture, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), n->m_texture, rescale.dst_rect,
					Filter::Nearest, static_cast<int>(src_bits), static_cast<int>(dst_bits));
				break;
			// A cleared texture holds one value, so translating that value and clearing the new
			// texture with it takes the place of a full copy.
			case GSTexture::StateCleared:
				if (type == DepthTarget)
					g_gs_device->ClearDepth(n->m_texture, ConvertColorToDepth(m->m_texture->GetClearValue(), src_bits, dst_bits));
				else
					g_gs_device->ClearRenderTarget(n->m_texture, DepthToColour(m->m_texture->GetClearDepth(), dst_bits));
				break;
			case GSTexture::StateInvalidated:
			default: break;
		}
	}
	// Comes after the copy, so that memory written since the old picture was drawn lands on top of
	// it.
	n->Update(false);
	return n;
}

GSTextureCache::Target* GSTextureCache::LookupDrawTarget(GIFRegTEX0 TEX0, const GSVector2i& size, float scale, int type,
	bool used, u32 fbmask, bool preload, bool keep_rgb, bool keep_alpha, GSVector4i draw_rect, bool is_shuffle,
	bool buffers_differ, bool preserve_scale, Source* src, Target* ds, int offset)
{
	const u32 psm = static_cast<u32>(TEX0.PSM);
	GSVector4i r = draw_rect;
	if (static_cast<u32>(r.z) < static_cast<u32>(r.x))
		r.z = r.x;
	if (static_cast<u32>(r.w) < static_cast<u32>(r.y))
		r.w = r.y;
	const DrawTargetLookup L{TEX0, size, scale, type, used, fbmask, keep_rgb, keep_alpha, draw_rect, is_shuffle, buffers_differ,
		src, ds, offset, static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW), psm, Psm(psm), r, keep_rgb || keep_alpha};

	RescaleHelper rescale;
	rescale.size = size;
	rescale.scale = scale;

	// A target of the wanted kind first, then one of the other kind to convert.
	Target* result = ScanDrawTargets(L, 0);
	// The other kind is scanned only after a miss, because that pass can destroy targets of the
	// other kind that overlap the draw.
	Target* match = result ? nullptr : ScanDrawTargets(L, 1);

	if (result)
	{
		Target* t = ProcessTargetAfterLookup(rescale, result, TEX0, size, type, used, fbmask, false, preload, keep_rgb,
			keep_alpha, draw_rect, is_shuffle, buffers_differ, preserve_scale, src, ds, offset);
		if (!t)
			return nullptr;
		t->m_used_by_draw |= used;
		t->m_readbacks_since_draw = 0;
		return t;
	}
	if (GSConfig.UserHacks_DisableDepthSupport)
		return nullptr;

	// The scan may already have found a match, possibly one that merely contains the draw's
	// memory. The search by exact base runs only when it found none.
	if (!match)
		match = FindOtherKindTarget(L);
	if (!match)
		return nullptr;

	// Conversion of the match into a target of the wanted kind.
	Target* n = ConvertTargetKind(L, rescale, match);
	if (!n)
		return nullptr;
	n->m_used_by_draw |= used;
	n->m_readbacks_since_draw = 0;
	return n;
}

// ---- preloading ----

void GSTextureCache::CutTargetTop(Target* t, int rows, u32 new_tbp, Source* keeps_texture)
{
	// Removes the top rows and lets the target start at the line that followed them. Coordinates
	// are relative to the base, so the valid bottom moves up: cutting 64 rows from a height of 448
	// leaves 384. The base and rectangle are set first because the last block is derived from
	// them.
	t->m_TEX0.TBP0 = new_tbp;
	t->m_valid_rect.w = std::max(t->m_valid_rect.w - rows, t->m_valid_rect.y);
	t->m_drawn_since_readback = ClampInto(t->m_drawn_since_readback, t->m_valid_rect);
	RecomputeLastBlock(t);
	if (t->m_valid_rect.rempty() || !t->m_texture)
		return;
	GSTexture* old = t->m_texture;
	GSTexture* fresh = g_gs_device->CreateCompatible(old, true, true);
	if (!fresh)
		return;
	// Rows are counted in GS lines and converted to texture lines by the target's scale, so 64
	// rows at scale 2 skip 128 texture lines. If the cut reaches past the texture, nothing is
	// copied.
	const int from = static_cast<int>(static_cast<float>(rows) * t->m_scale);
	if (from < old->GetHeight())
		g_gs_device->CopyRect(old, fresh, GSVector4i(0, from, old->GetWidth(), old->GetHeight()), 0, 0);
	t->m_texture = fresh;
	if (keeps_texture && keeps_texture->m_origin_target == t && keeps_texture->m_samples_target_texture &&
		keeps_texture->m_texture == old)
	{
		// The source keeps sampling the picture as it was, now its own.
		keeps_texture->m_samples_target_texture = false;
		keeps_texture->m_shared_texture = false;
		m_target_bytes += TextureBytes(fresh);
	}
	else
	{
		g_gs_device->Recycle(old);
	}
}

// What the steps of preloading a new target share.
struct GSTextureCache::PreloadContext
{
	u32 bp, bw, psm;
	const GSLocalMemory::GSPsmEntry& P;
	GSVector4i whole;
	bool preserve_target;
	const GSVector4i& draw_rect;
	Target* dst;
	Source* src;
	Target* ds;
	// dst's memory: its valid rectangle (or the valid size), base, width, format and last block.
	GSVector4i r;
	// dst_end is the last block itself, not one past it, and it is unwrapped, so it can exceed
	// 0x3FFF. Code that needs the first free block adds one.
	u32 dbp, dtbw, dpsm, dst_end;
	bool want_copy;
};

bool GSTextureCache::TakeUploadedClear(u32 bp, u32 bw)
{
	std::vector<GSState::GSUploadQueue>* queue = g_gs_renderer ? &g_gs_renderer->GetUploadQueue() : nullptr;
	if (!queue)
		return false;
	// Walks from the newest entry to the oldest and stops at the first one from before the
	// previous draw. At most one clear is consumed, and it must match both base and width.
	for (size_t k = queue->size(); k-- > 0;)
	{
		const GSState::GSUploadQueue& u = (*queue)[k];
		if (static_cast<s64>(u.draw) < static_cast<s64>(GSState::s_n) - 1)
			break;
		const GIFRegBITBLTBUF b = Blit(u.blit);
		if (u.kind == UPLOAD_CLEAR && b.DBP == bp && b.DBW == bw)
		{
			queue->erase(queue->begin() + static_cast<std::ptrdiff_t>(k));
			return true;
		}
	}
	return false;
}

GSTextureCache::UploadMarks GSTextureCache::MarkUploadedAreas(
	Target* dst, const GIFRegTEX0& TEX0, const GSVector2i& size, bool preserve_target)
{
	std::vector<GSState::GSUploadQueue>& queue = g_gs_renderer->GetUploadQueue();
	const u32 bp = static_cast<u32>(TEX0.TBP0);
	const u32 bw = static_cast<u32>(TEX0.TBW);
	const u32 psm = static_cast<u32>(TEX0.PSM);
	const GSLocalMemory::GSPsmEntry& P = Psm(psm);
	const GSVector4i whole(0, 0, size.x, size.y);
	const u32 t_end = GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, whole);
	// back() needs a non-empty queue, and the reference above needs a renderer; PreloadTarget
	// checks both before calling. Ages are counted from the newest upload rather than the current
	// draw, so the 500-draw window follows the last transfer.
	const s64 newest = static_cast<s64>(queue.back().draw);
	GSVector4i area_union = GSVector4i::zero();
	bool any = false, all_clears = true;
	for (size_t k = queue.size(); k-- > 0;)
	{
		const GSState::GSUploadQueue u = queue[k];
		if (static_cast<s64>(u.draw) < newest - 500)
			break;
		const GIFRegBITBLTBUF b = Blit(u.blit);
		const u32 dbp = static_cast<u32>(b.DBP), dbw = static_cast<u32>(b.DBW), dpsm = static_cast<u32>(b.DPSM);
		const GSLocalMemory::GSPsmEntry& U = Psm(dpsm);
		const u32 u0 = GSLocalMemory::GetStartBlockAddress(dbp, dbw, dpsm, u.rect);
		const u32 u1 = GSLocalMemory::GetUnwrappedEndBlockAddress(dbp, dbw, dpsm, u.rect);
		if (!(u0 <= t_end && u1 >= bp) || !GSUtil::HasCompatibleBits(dpsm, psm))
			continue;

		// These flags decide whether an upload can be mapped page by page. The masks rely on page
		// sizes being powers of two, and a width of 0 counts as 1. Row lengths are compared in
		// pages because page widths differ between formats: width 10 is ten pages of 64 pixels but
		// five of 128.
		const u32 uw = std::max(dbw, 1u);
		const bool misaligned = (u.rect.x & (U.pageSize.x - 1)) != 0 || (u.rect.y & (U.pageSize.y - 1)) != 0;
		const int u_pages = static_cast<int>(uw) * 64 / U.pageSize.x;
		const int t_pages = static_cast<int>(std::max(bw, 1u)) * 64 / P.pageSize.x;
		const bool full_row = u.rect.x == 0 && !misaligned && u.rect.z == static_cast<int>(uw) * 64;
		const bool one_page = u.rect.z <= U.pageSize.x && u.rect.w <= U.pageSize.y && !misaligned;
		const bool one_row =
			u_pages <= t_pages && u.rect.width() <= static_cast<int>(uw) * 64 && u.rect.w - u.rect.y <= U.pageSize.y;
		const bool layout_ok = (dbp & 31) == 0 || dbp == bp || (uw == std::max(bw, 1u) && U.bitsPerPixel == P.bitsPerPixel);
		GSVector4i area;
		if (layout_ok && (U.bitsPerPixel == P.bitsPerPixel || !misaligned) &&
			(u_pages == t_pages || one_row || one_page || full_row))
		{
			GSVector4i ur = u.rect;
			u32 ubp = dbp;
			// Depth and colour formats order the blocks within a page differently, so a partial
			// page has no matching rectangle on the other side. The area is widened to whole pages
			// and the base moved down to its page.
			if (U.isDepth != P.isDepth)
			{
				ur = ur.ralign<Align_Outside>(U.pageSize);
				ubp &= ~31u;
			}
			area = TranslateAlignedRectByPage(dst, ubp, dpsm, dbw, ur, true);
		}
		else if (dbp == bp)
		{
			// With the same base but a layout that cannot be mapped, the upload's own rectangle is
			// taken unchanged. The last branch has neither shortcut and searches for the matching
			// area.
			area = u.rect;
		}
		else
		{
			SurfaceOffsetKey key;
			key.elems[0] = {dpsm, dbp, dbw, u.rect};
			key.elems[1] = {psm, bp, bw, whole};
			area = ComputeSurfaceOffset(key).b2a_offset;
		}
		area_union = any && !area_union.rempty() ? area_union.runion(area) : area;
		any = true;
		all_clears = all_clears && u.kind == UPLOAD_CLEAR;

		// An upload that starts at or before the target and reaches its end hides the older ones,
		// so the walk stops. Its queue entry is removed only if it begins and ends exactly where
		// the target does; otherwise part of it belongs to other memory.
		if (dbp <= bp && u1 >= t_end)
		{
			if (dbp == bp && dbw == bw && dpsm == psm)
				dst->UpdateValidity(u.rect, true);
			if (dbp == bp && u1 == t_end)
				queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(k));
			break;
		}
		if (area_union.rintersect(whole).eq(whole))
			break;
	}
	// Uploads may reach beyond the target, so the union is clipped before it is marked. When old
	// contents are preserved the whole target is marked instead, so that the gaps between uploads
	// are loaded as well.
	const GSVector4i marked = area_union.rintersect(whole);
	if (any && !marked.rempty())
		AddDirtyRectTarget(
			dst, preserve_target ? whole : marked, psm, bw, GSUtil::GetChannelMask(psm), P.transferBitsPerPixel > 15);
	return UploadMarks{any, any && all_clears};
}

GSTextureCache::TargetScan GSTextureCache::PreloadOverDepth(const PreloadContext& C, Target* t)
{
	Target* dst = C.dst;
	const GSLocalMemory::GSPsmEntry& P = C.P;
	const GSVector4i& r = C.r;
	const u32 dbp = C.dbp, dtbw = C.dtbw, dpsm = C.dpsm, psm = C.psm;
	const u32 tbp = static_cast<u32>(t->m_TEX0.TBP0);
	const u32 tpsm = PsmOf(t);
	const u32 tw = std::max(static_cast<u32>(t->m_TEX0.TBW), 1u);
	const u32 t_last = t->UnwrappedLastBlock();
	const GSLocalMemory::GSPsmEntry& T = Psm(tpsm);
	if (!t->OverlapsHelper(tbp, t_last, dbp, dtbw, dpsm, r) || !GSUtil::HasSharedBits(psm, tpsm))
		return TargetScan::Skip;
	// The older target starts below the new one, has the same width, and its page columns have
	// room for the new target's width. It then either gives its whole picture to dst or is cut off
	// above dst.
	if (tbp < dbp && t->m_TEX0.TBW == dst->m_TEX0.TBW &&
		((dbp - tbp) / 32) % tw + static_cast<u32>(r.z / 64) <= static_cast<u32>(t->m_TEX0.TBW))
	{
		const u32 v0 = GSLocalMemory::GetStartBlockAddress(dbp, dtbw, dpsm, dst->m_valid_rect);
		const u32 v1 = GSLocalMemory::GetEndBlockAddress(dbp, dtbw, dpsm, dst->m_valid_rect);
		if (GSConfig.UserHacks_TextureInsideRt != 0 && v0 >= tbp && v0 <= t_last && v1 >= tbp && v1 <= t_last &&
			T.bitsPerPixel == P.bitsPerPixel)
		{
			// The older buffer holds the new one: the new target takes its place and picture.
			dst->m_TEX0.TBP0 = t->m_TEX0.TBP0;
			dst->m_valid_rect = t->m_valid_rect;
			dst->m_drawn_since_readback = t->m_drawn_since_readback;
			dst->m_last_block = t->m_last_block;
			dst->m_rgb_valid = true;
			t->m_rgb_valid = false;
			t->m_dst_matched = true;
			// The copy maps the full old texture onto the same area of dst, so it is made only if
			// dst could first be brought to the old target's size.
			if (dst->ResizeTexture(t->m_unscaled_size.x, t->m_unscaled_size.y, true, false, GSVector4i::zero(), false))
			{
				const int bits = Psm(dpsm).transferBitsPerPixel;
				g_gs_device->StretchRectAuto(t->m_texture, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), dst->m_texture,
					GSVector4(0.0f, 0.0f, static_cast<float>(t->m_unscaled_size.x) * dst->m_scale,
						static_cast<float>(t->m_unscaled_size.y) * dst->m_scale),
					Filter::Nearest, bits == 16 ? 16 : 32, bits);
			}
			return TargetScan::Stop;
		}
		// Full lines of t above dst's base. With width 10 and 32-line pages, a distance of 0x8C0
		// blocks is 70 pages or 7 rows, so t keeps 224 lines.
		const int cut = T.pageSize.y * static_cast<int>((dbp - tbp) / 32 / tw);
		if (cut < t->m_valid_rect.w)
		{
			t->m_valid_rect.w = cut;
			t->m_drawn_since_readback = ClampInto(t->m_drawn_since_readback, t->m_valid_rect);
			RecomputeLastBlock(t);
		}
		return TargetScan::Skip;
	}
	if (tbp <= dbp)
		return TargetScan::Skip;
	if (((tbp - dbp) / 32) % tw != 0)
	{
		// A format that writes only the three colour channels leaves the top byte alone, so a
		// depth buffer underneath loses its colour bits and keeps its alpha.
		if (GSUtil::GetChannelMask(psm) == 0x7 && HasAlpha(t) && T.isDepth)
			t->m_rgb_valid = false;
		return TargetScan::Skip;
	}
	const int rows = T.pageSize.y * static_cast<int>(((C.dst_end + 31 - tbp) / 32) / tw);
	const GSVector4i rr(r.x, r.y, r.z, r.w & ~(P.pageSize.y - 1));
	// Counts how far dst's full page rows reach into t. Fewer than 16 blocks, half a page, is
	// treated as no real overlap, and t stays as it is.
	const int blocks = static_cast<int>(GSLocalMemory::GetEndBlockAddress(dbp, dtbw, dpsm, rr)) - static_cast<int>(tbp) + 1;
	if (rows < t->m_unscaled_size.y && blocks >= 16)
	{
		// The base is the page's first block, which a depth layout's block scrambling moves.
		CutTargetTop(t, rows, T.swizzle.bn(0, rows, tbp, static_cast<u32>(t->m_TEX0.TBW)) ^ T.swizzle.blockXor, C.src);
	}
	else if (blocks >= 16)
	{
		DestroyTarget(t, C.src);
	}
	return TargetScan::Skip;
}

void GSTextureCache::HandOverLowerHalf(const PreloadContext& C, Target* t)
{
	Target* dst = C.dst;
	const int half = t->m_valid_rect.w / 2;
	const GSVector4i upper(t->m_valid_rect.x, t->m_valid_rect.y, t->m_valid_rect.z, half);
	// The picture moves only if it is to be preserved, both targets have the same scale and kind,
	// and something below the middle was drawn since the last readback. Otherwise GS memory
	// already has the lower half, and t is simply trimmed.
	if (C.preserve_target && t->m_scale == dst->m_scale && t->m_type == dst->m_type &&
		!upper.rcontains(t->m_drawn_since_readback))
	{
		const GSVector4i part = GSVector4i(t->m_valid_rect.x, t->m_valid_rect.y + half, t->m_valid_rect.z, 2 * half)
									.rintersect(t->m_drawn_since_readback)
									.rintersect(GSVector4i(0, 0, dst->m_unscaled_size.x, dst->m_unscaled_size.y + half));
		const GSVector4i place = part - GSVector4i(0, half, 0, half);
		if (t->m_dirty_rects.empty() || !t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size).rcontains(part))
		{
			t->Update(false);
			// If the moved area covers everything valid in dst, its pending loads would be hidden
			// and are dropped. Otherwise they are applied before the copy, so they cannot land on
			// top of it later.
			if (place.rcontains(dst->m_valid_rect))
				dst->m_dirty_rects.clear();
			else
				dst->Update(false);
			dst->m_rgb_valid = t->m_rgb_valid;
			dst->m_alpha_low_valid = t->m_alpha_low_valid;
			dst->m_alpha_high_valid = t->m_alpha_high_valid;
			dst->m_alpha_max = t->m_alpha_max;
			dst->m_alpha_min = t->m_alpha_min;
			dst->m_alpha_scaled = t->m_alpha_scaled;
			const GSVector4i scaled(GSVector4(part) * GSVector4(t->m_scale));
			if (!scaled.rempty())
				g_gs_device->CopyRect(t->m_texture, dst->m_texture, scaled, 0, 0);
		}
		else
		{
			// The lower half of t is itself still waiting for GS memory, so its texture is out of
			// date. dst is told to load the area from memory instead.
			AddDirtyRectTarget(dst, place, C.dpsm, C.dtbw, GSUtil::GetChannelMask(C.dpsm), false);
		}
	}
	if (!t->m_valid_rect.eq(GSVector4i::zero()))
		t->m_valid_rect = ClampInto(t->m_valid_rect, upper);
	t->m_drawn_since_readback = ClampInto(t->m_drawn_since_readback, upper);
	RecomputeLastBlock(t);
}

void GSTextureCache::CopyTargetStartingInside(const PreloadContext& C, Target* t, u32 x_pages)
{
	Target* dst = C.dst;
	Source* src = C.src;
	const GSLocalMemory::GSPsmEntry& P = C.P;
	const u32 dbp = C.dbp;
	const u32 tbp = static_cast<u32>(t->m_TEX0.TBP0);
	const u32 tw = std::max(static_cast<u32>(t->m_TEX0.TBW), 1u);
	const u32 t_last = t->UnwrappedLastBlock();
	const GSLocalMemory::GSPsmEntry& T = Psm(PsmOf(t));
	// Both ends are last blocks, so both counts include their end page.
	const u32 pages = std::min((t_last - tbp + 1) / 32, (C.dst_end - tbp + 1) / 32);
	// The shared pages must form complete rows of t, or they would not make up one rectangle in
	// dst.
	if (pages == 0 || pages % tw != 0)
		return;
	// The line in dst at which t begins. For a distance of 0x8C0 blocks, width 10 and 32-line
	// pages this is 224, and dst is made taller below if the copied part would not fit under it.
	const int y_off = T.pageSize.y * static_cast<int>((tbp - dbp) / 32 / tw);
	const int h = t->m_TEX0.TBW == dst->m_TEX0.TBW ? t->m_valid_rect.w : T.pageSize.y * static_cast<int>((pages + tw - 1) / tw);
	if (dst->m_unscaled_size.y < y_off + h &&
		!dst->ResizeTexture(dst->m_unscaled_size.x, y_off + h, true, false, GSVector4i::zero(), false))
	{
		Console.Warning("Failed to resize target on preload? Draw %lld", static_cast<long long>(GSState::s_n));
		return;
	}
	const int x_off = P.pageSize.x * static_cast<int>(x_pages);
	const bool overwritten = GSVector4i(t->m_valid_rect.x, y_off, t->m_valid_rect.z, y_off + h).rintersects(C.draw_rect);
	if ((C.want_copy || !overwritten) && t->m_scale == dst->m_scale)
	{
		// Both targets load their pending memory first: t so that the copy includes it, dst so
		// that its older data does not overwrite the copied picture afterwards.
		t->Update(false);
		dst->Update(false);
		dst->m_rgb_valid |= t->m_rgb_valid;
		dst->m_alpha_low_valid |= t->m_alpha_low_valid;
		dst->m_alpha_high_valid |= t->m_alpha_high_valid;
		const float s = dst->m_scale;
		const int sx = static_cast<int>(static_cast<float>(x_off) * s), sy = static_cast<int>(static_cast<float>(y_off) * s);
		const int w = std::min(t->m_texture->GetWidth(), dst->m_texture->GetWidth() - sx);
		const int hh = static_cast<int>(static_cast<float>(h) * s);
		if (w > 0 && hh > 0)
		{
			// With colour and alpha both valid a plain rectangle copy is enough. Otherwise the
			// draw with a channel mask is needed, so that channels t does not hold keep dst's
			// values.
			if (t->m_rgb_valid && HasAlpha(t))
			{
				const GSVector4i from =
					GSVector4i(0, 0, w, hh)
						.rintersect(GSVector4i(0, 0, dst->m_texture->GetWidth() - sx, dst->m_texture->GetHeight() - sy));
				if (!from.rempty())
					g_gs_device->CopyRect(t->m_texture, dst->m_texture, from, static_cast<u32>(sx), static_cast<u32>(sy));
			}
			else
			{
				const GSVector4 sr(0.0f, 0.0f, static_cast<float>(w) / static_cast<float>(t->m_texture->GetWidth()),
					static_cast<float>(hh) / static_cast<float>(t->m_texture->GetHeight()));
				g_gs_device->StretchRectAutoMask(t->m_texture, sr, dst->m_texture,
					GSVector4(
						static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sx + w), static_cast<float>(sy + hh)),
					t->m_rgb_valid, t->m_rgb_valid, t->m_rgb_valid, HasAlpha(t), 32, 32);
			}
		}
	}
	if (src && src->m_origin_target == t && src->m_made_from_target)
	{
		// The source is moved over before t is destroyed, as DestroyTarget deletes the sources
		// whose origin is still t. Its region shifts by the place t's picture took in dst, so it
		// goes on reading the same pixels.
		if (src->m_samples_target_texture)
			src->m_texture = dst->m_texture;
		src->m_origin_target = dst;
		if (src->m_region.HasX())
			src->m_region.SetX(src->m_region.GetMinX() + x_off, src->m_region.GetMaxX() + x_off);
		if (src->m_region.HasY())
			src->m_region.SetY(src->m_region.GetMinY() + y_off, src->m_region.GetMaxY() + y_off);
		DestroyTarget(t, nullptr);
	}
	else
	{
		DestroyTarget(t);
	}
}

GSTextureCache::TargetScan GSTextureCache::PreloadFromSameFormat(const PreloadContext& C, Target* t)
{
	Target* dst = C.dst;
	Source* src = C.src;
	const GSLocalMemory::GSPsmEntry& P = C.P;
	const u32 dbp = C.dbp, dtbw = C.dtbw;
	const u32 tbp = static_cast<u32>(t->m_TEX0.TBP0);
	const u32 tw = std::max(static_cast<u32>(t->m_TEX0.TBW), 1u);
	const u32 t_last = t->UnwrappedLastBlock();
	// Different widths put the same pixels in different places, so no picture is copied. The older
	// target is trimmed to the rows above dst, destroyed, or left alone if the draw samples it.
	// Widths 0 and 1 count as equal.
	if (std::max(dtbw, 1u) != tw)
	{
		if (src && src->m_samples_target_texture && src->m_origin_target == t)
			return TargetScan::Skip;
		if (dbp > tbp && C.dst_end >= t_last)
		{
			// Blocks in one row of pages: width 10 with 64-pixel pages gives 320. A distance that
			// is a multiple of this means dst starts on a page row of t, so t can be cut there
			// with a straight edge.
			const u32 row_blocks = (tw * 64 / static_cast<u32>(P.pageSize.x)) * 32;
			if (row_blocks && (dbp - tbp) % row_blocks == 0)
			{
				const int n = static_cast<int>((dbp - tbp) / row_blocks);
				t->m_valid_rect = ClampInto(t->m_valid_rect, GSVector4i(0, 0, t->m_unscaled_size.x, P.pageSize.y * n));
				if (t->m_valid_rect.rempty())
					DestroyTarget(t);
				else
					RecomputeLastBlock(t);
			}
			else if (!C.preserve_target && t->m_age > 0)
			{
				DestroyTarget(t);
			}
		}
		return TargetScan::Skip;
	}
	const u32 x_pages = ((dbp > tbp ? dbp - tbp : tbp - dbp) / 32) % tw;
	// From this column the draw would run past t's right edge and wrap into the next page row.
	// With loads still pending, t is destroyed instead of being sorted out.
	if (x_pages != 0 && static_cast<u32>((C.draw_rect.z - C.draw_rect.x) / P.pageSize.x) + x_pages > tw &&
		!t->m_dirty_rects.empty())
	{
		DestroyTarget(t);
		return TargetScan::Skip;
	}
	if (dbp == tbp + (t_last - tbp + 1) / 2 && dst->m_TEX0.TBW == t->m_TEX0.TBW && dst->m_TEX0.TBW != 0)
	{
		// dst is the lower half of t: that half moves to dst, t keeps its upper half.
		HandOverLowerHalf(C, t);
		return TargetScan::Finish;
	}
	if (tbp > dbp && tbp < C.dst_end)
		CopyTargetStartingInside(C, t, x_pages);
	return TargetScan::Skip;
}

void GSTextureCache::TrimOverlappedTarget(const PreloadContext& C, Target* t)
{
	const u32 dbp = C.dbp, dst_end = C.dst_end;
	const u32 tbp = static_cast<u32>(t->m_TEX0.TBP0);
	const u32 tw = std::max(static_cast<u32>(t->m_TEX0.TBW), 1u);
	const GSLocalMemory::GSPsmEntry& T = Psm(PsmOf(t));
	const u32 row_blocks = (tw * 64 / static_cast<u32>(T.pageSize.x)) * 32;
	if (row_blocks == 0)
		return;
	// dst_end is dst's last block: the memory dst takes ends one block further.
	if (tbp >= dbp && dst_end + 1 > tbp && (dst_end + 1 - tbp) % row_blocks == 0)
	{
		// dst covers complete page rows at the top of t. With t at 0x1000, width 10 and dst ending
		// at 0x127F, 640 blocks or two rows are covered, so t moves to 0x1280. The mask wraps the
		// new base at the end of GS memory.
		const int n = static_cast<int>((dst_end + 1 - tbp) / row_blocks);
		CutTargetTop(t, n * T.pageSize.y, (dst_end + 1) & 0x3FFF, nullptr);
	}
	else if (tbp < dbp && (dbp - tbp) % row_blocks == 0)
	{
		// dst starts on one of t's page rows, so t keeps the rows above it. The texture stays as
		// it is; the smaller valid rectangle is what gives up the memory.
		const int n = static_cast<int>((dbp - tbp) / row_blocks);
		t->m_valid_rect.w = std::min(t->m_valid_rect.w, n * T.pageSize.y);
		t->m_drawn_since_readback = ClampInto(t->m_drawn_since_readback, t->m_valid_rect);
		RecomputeLastBlock(t);
	}
}

GSTextureCache::TargetScan GSTextureCache::PreloadFromOlderTarget(const PreloadContext& C, Target* t)
{
	if (C.P.isDepth)
		return PreloadOverDepth(C, t);
	const u32 tbp = static_cast<u32>(t->m_TEX0.TBP0);
	const u32 tpsm = PsmOf(t);
	const bool overlaps = t->OverlapsHelper(tbp, t->UnwrappedLastBlock(), C.dbp, C.dtbw, C.dpsm, C.r);
	if (tpsm == C.psm && overlaps)
		return PreloadFromSameFormat(C, t);
	// Another format at the same base, wholly covered by dst: nothing of it would remain after a
	// trim, so it is destroyed. A target that the draw's source was made from is left for the
	// trimming below.
	if (tbp == C.dbp && C.dst_end >= t->m_last_block && !(C.src && C.src->m_made_from_target && C.src->m_origin_target == t))
	{
		DestroyTarget(t);
		return TargetScan::Skip;
	}
	if (overlaps)
		TrimOverlappedTarget(C, t);
	return TargetScan::Skip;
}

bool GSTextureCache::PreloadTarget(GIFRegTEX0 TEX0, const GSVector2i& size, const GSVector2i& valid_size, bool is_frame,
	bool preload, bool preserve_target, GSVector4i draw_rect, Target* dst, Source* src, Target* ds)
{
	const u32 bp = static_cast<u32>(TEX0.TBP0);
	const u32 bw = static_cast<u32>(TEX0.TBW);
	const u32 psm = static_cast<u32>(TEX0.PSM);
	const GSLocalMemory::GSPsmEntry& P = Psm(psm);
	const GSVector4i whole(0, 0, size.x, size.y);

	// GS memory written by transfers becomes dirty areas of the new target.
	const bool gated =
		(GSConfig.UserHacks_DisableDepthSupport && P.isDepth) || (bw == 0 && (size.x > P.pageSize.x || size.y > P.pageSize.y));
	bool found = false;
	bool result = false;
	// Without a usable layout no uploads are looked at: a width of 0 can describe a single page
	// and no more. The walk over older targets below still runs.
	if (!gated)
	{
		dst->UpdateValidity(GSVector4i(0, 0, valid_size.x, valid_size.y), true);
		std::vector<GSState::GSUploadQueue>* queue = g_gs_renderer ? &g_gs_renderer->GetUploadQueue() : nullptr;
		if (is_frame || preload)
		{
			found = TakeUploadedClear(bp, bw);
			// A frame or a requested preload loads the whole target from GS memory whether or not
			// a clear was queued. The clear only decides the result, and through found it keeps
			// older pictures from being copied over cleared memory.
			AddDirtyRectTarget(dst, whole, psm, bw, GSUtil::GetChannelMask(psm), P.transferBitsPerPixel > 15);
			result = found;
		}
		else if (queue && !queue->empty() && (preserve_target || !draw_rect.eq(GSVector4i(0, 0, valid_size.x, valid_size.y))))
		{
			const UploadMarks marks = MarkUploadedAreas(dst, TEX0, size, preserve_target);
			found = marks.any;
			result = marks.all_clears;
		}
	}

	// Older targets over the same memory hand their pictures over or give the memory up.
	const GSVector4i r = dst->m_valid_rect.rempty() ? GSVector4i(0, 0, valid_size.x, valid_size.y) : dst->m_valid_rect;
	const u32 dbp = static_cast<u32>(dst->m_TEX0.TBP0);
	const u32 dtbw = static_cast<u32>(dst->m_TEX0.TBW);
	const u32 dpsm = PsmOf(dst);
	u32 dst_end = GSLocalMemory::GetEndBlockAddress(dbp, dtbw, dpsm, r);
	// The end address wraps within the 0x4000 blocks of GS memory. For a base of 0x3F00 and an end
	// of 0x00FF, adding 0x4000 gives 0x40FF, so comparisons with the base keep their order.
	if (dst_end < dbp)
		dst_end += 0x4000;
	const PreloadContext C{bp, bw, psm, P, whole, preserve_target, draw_rect, dst, src, ds, r, dbp, dtbw, dpsm, dst_end,
		(preload || preserve_target) && !found};
	for (int type : {ColorTarget, DepthTarget})
	{
		FastList<Target*>& list = m_targets[type];
		for (u16 i = list.Front(); i != 0;)
		{
			// The next index is read first, because the step below may destroy t.
			const u16 next = list.Next(i);
			Target* t = list.Get(i);
			i = next;
			// The draw's own depth target is used after this, whatever blocks it shares with dst.
			if (t == dst || t == ds)
				continue;
			const TargetScan scan = PreloadFromOlderTarget(C, t);
			// Finish ends the whole preload, as the target was the lower half of an older one and
			// has been dealt with. Stop ends the walk of this list only, and the other kind is
			// still visited.
			if (scan == TargetScan::Finish)
				return result;
			if (scan == TargetScan::Stop)
				break;
		}
	}
	return result;
}
