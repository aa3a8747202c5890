// Local-to-local moves done on the GPU, target to target, and the lookups of targets by block
// address that moves, the renderer and draws use.
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSUtil.h"
#include "wexlo/GS/Renderers/Common/GSHWDrawConfig.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace
{
	// GS memory holds 0x4000 blocks, so a range that runs past the end continues at block 0.
	// Adding WRAP lifts a low address into the same unwrapped numbering as a target whose last
	// block lies beyond 0x4000.
	constexpr u32 WRAP = 0x4000;
	constexpr u32 PSMCT32 = 0x00, PSMCT16 = 0x02, PSMT8H = 0x1b, PSMT4HL = 0x24, PSMT4HH = 0x2c;
	constexpr int MAX_MOVE_ROWS = 1280;

	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		// The mask keeps any format number within the 64 entries that can be indexed here.
		return GSLocalMemory::m_psm[psm & 63];
	}
	u32 PsmOf(const GSTextureCache::Surface* s)
	{
		return static_cast<u32>(s->m_TEX0.PSM);
	}
	u32 TbpOf(const GSTextureCache::Surface* s)
	{
		return static_cast<u32>(s->m_TEX0.TBP0);
	}
	u32 Width1(u32 bw)
	{
		// A buffer width of 0 counts as one page, which also keeps the modulo by width in
		// GetExactTarget from dividing by zero.
		return std::max(bw, 1u);
	}
} // namespace

// ---- targets by address ----

GSTextureCache::Target* GSTextureCache::GetExactTarget(u32 BP, u32 BW, int type, u32 end_bp)
{
	FastList<Target*>& list = m_targets[type];
	// Matching inside a target works in whole pages of 32 blocks, so a BP that is not page aligned
	// can only match a target's own base.
	const bool inside = GSConfig.UserHacks_TextureInsideRt != 0 && (BP & 31) == 0;
	for (u16 i = list.Front(); i != 0; i = list.Next(i))
	{
		Target* t = list.Get(i);
		const u32 tbp = TbpOf(t);
		const u32 tbw = Width1(static_cast<u32>(t->m_TEX0.TBW));
		// The width must agree, or the same block address would lie at another x and y. Move
		// passes the start block as end_bp, so there the target only has to reach the block where
		// the move begins.
		if (tbw != Width1(BW) || t->UnwrappedLastBlock() < end_bp)
			continue;
		// An address inside the target must begin a row of pages, at x = 0. With tbp 0 and tbw 10,
		// BP 640 is page 20 and 20 % 10 is 0, so it matches; BP 672 is page 21 and does not.
		if (tbp == BP || (inside && tbp < BP && ((BP - tbp) / 32) % tbw == 0))
		{
			// A hit goes to the front so that repeated lookups find it first. The loop ends right
			// after, so the walk never goes on through the reordered list.
			if (i != list.Front())
				list.MoveFront(i);
			return t;
		}
	}
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::GetTargetWithSharedBits(u32 BP, u32 PSM) const
{
	// Only the list of the format's own kind is searched: a depth format never finds a colour
	// target here, nor the reverse.
	const FastList<Target*>& list = m_targets[Psm(PSM).isDepth ? DepthTarget : ColorTarget];
	for (u16 i = list.Front(); i != 0; i = list.Next(i))
	{
		Target* t = list.Get(i);
		// A 24-bit target with valid alpha holds what its 32-bit twin would.
		const u32 tpsm = (t->m_alpha_low_valid || t->m_alpha_high_valid) ? PsmOf(t) & ~1u : PsmOf(t);
		// Clearing the low bit turns a 24-bit format number into the 32-bit one, such as 0x01 into
		// 0x00, so a format that lives in the alpha byte can match such a target too.
		if (!GSUtil::HasSharedBits(PSM, tpsm))
			continue;
		const u32 tbp = TbpOf(t);
		if (tbp == BP || (GSConfig.UserHacks_TextureInsideRt != 0 && tbp < BP && BP < t->UnwrappedLastBlock()))
			return t;
	}
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::FindOverlappingTarget(u32 start_bp, u32 end_bp) const
{
	// Colour targets are tried before depth ones, and the first overlap wins even if a later
	// target overlaps more.
	for (int type : {ColorTarget, DepthTarget})
	{
		const FastList<Target*>& list = m_targets[type];
		for (u16 i = list.Front(); i != 0; i = list.Next(i))
		{
			Target* t = list.Get(i);
			const u32 tbp = TbpOf(t);
			const u32 t_end = t->m_last_block;
			u32 s = start_bp, e = end_bp;
			// Example: a target spans 0x3F00 to 0x4100 and the request is 0x0000 to 0x0080. The
			// request ends below the target's base, so it becomes 0x4000 to 0x4080 and is found in
			// the wrapped part.
			if (t_end > WRAP && e < tbp)
			{
				s += WRAP;
				e += WRAP;
			}
			// Both ranges include their last block, so sharing one block is enough. A range whose
			// end lies before its start, on either side, matches nothing.
			if (t_end >= tbp && e >= s && e >= tbp && t_end >= s)
				return t;
		}
	}
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::FindOverlappingTarget(u32 BP, u32 BW, u32 PSM, GSVector4i rect) const
{
	// The range tested starts at BP itself and not at the rectangle's first block, so blocks above
	// or left of the rectangle count as well.
	return FindOverlappingTarget(BP, GSLocalMemory::GetUnwrappedEndBlockAddress(BP, BW, PSM, rect));
}

bool GSTextureCache::Has32BitTarget(u32 bp)
{
	for (int type : {ColorTarget, DepthTarget})
	{
		FastList<Target*>& list = m_targets[type];
		for (u16 i = list.Front(); i != 0; i = list.Next(i))
		{
			Target* t = list.Get(i);
			if (TbpOf(t) == bp && t->m_32bit_format)
			{
				// Even this yes-or-no query reorders the list, so it must not be called while the
				// same list is being walked.
				if (i != list.Front())
					list.MoveFront(i);
				return true;
			}
		}
	}
	return false;
}

void GSTextureCache::Target::UpdateIfDirtyIntersects(const GSVector4i& rect)
{
	// Being asked about counts as use: the age is reset even when nothing dirty is touched.
	m_age = 0;
	for (const GSDirtyRect& d : m_dirty_rects)
	{
		if (d.GetDirtyRect(m_TEX0, false).rintersects(rect))
		{
			Update(false);
			// One intersecting rectangle is enough to call for the update. Leaving at once also
			// keeps the loop off m_dirty_rects after Update, which may change it.
			return;
		}
	}
}

// ---- whole pages ----

void GSTextureCache::CopyPages(
	Target* src, u32 sbw, u32 src_offset, Target* dst, u32 dbw, u32 dst_offset, u32 num_pages, ShaderConvert shader)
{
	if (!g_gs_device || !src->m_texture || !dst->m_texture || num_pages == 0)
		return;
	// The destination's page size places the pages on both sides, so callers must pass two targets
	// whose formats have pages of equal size.
	const GSVector2i pgs = Psm(PsmOf(dst)).pageSize;
	const GSVector4 src_size(static_cast<float>(src->m_unscaled_size.x), static_cast<float>(src->m_unscaled_size.y),
		static_cast<float>(src->m_unscaled_size.x), static_cast<float>(src->m_unscaled_size.y));
	// Turns a page number into its unscaled pixel rectangle. With 64 x 32 pages and bw 10, page 23
	// is column 3, row 2, giving (192, 64) to (256, 96). A bw of 0 lays all pages out in a single
	// row.
	const auto place = [&](u32 page, u32 bw)
	{
		const u32 col = bw ? page % bw : page;
		const u32 row = bw ? page / bw : 0;
		const int x = static_cast<int>(col) * pgs.x, y = static_cast<int>(row) * pgs.y;
		return GSVector4i(x, y, x + pgs.x, y + pgs.y);
	};
	std::vector<GSDevice::MultiStretchRect> rects(num_pages);
	for (u32 i = 0; i < num_pages; i++)
	{
		GSDevice::MultiStretchRect& r = rects[i];
		r.src = src->m_texture;
		// The source rectangle is normalised by the unscaled size, which makes it independent of
		// the upscale factor, while the destination is in real texture pixels and needs the scale.
		r.src_rect = GSVector4(place(src_offset + i, sbw)) / src_size;
		r.dst_rect = GSVector4(place(dst_offset + i, dbw)) * GSVector4(dst->m_scale);
		r.linear = 0;
		r.wmask = 0xF;
	}
	// DEPTH32_TO_RGB8 yields colour only, so the destination's alpha is masked off and keeps its
	// contents.
	const u8 wmask = shader == ShaderConvert::DEPTH32_TO_RGB8 ? 0x7 : 0xF;
	g_gs_device->DrawMultiStretchRects(rects.data(), num_pages, dst->m_texture, ShaderConvertSelector(shader, wmask));
}

bool GSTextureCache::PageMove(u32 SBP, u32 DBP, u32 BW, u32 PSM, int sx, int sy, int dx, int dy, int w, int h)
{
	const GSVector4i src_rect(sx, sy, sx + w, sy + h), dst_rect(dx, dy, dx + w, dy + h);
	// Everything below counts in whole pages, so a move with any unaligned edge is refused before
	// targets are looked up.
	if (!GSLocalMemory::IsPageAligned(PSM, src_rect) || !GSLocalMemory::IsPageAligned(PSM, dst_rect))
		return false;
	const GSVector2i pgs = Psm(PSM).pageSize;
	const u32 so = static_cast<u32>(sx / pgs.x + (sy / pgs.y) * static_cast<int>(BW));
	const u32 dof = static_cast<u32>(dx / pgs.x + (dy / pgs.y) * static_cast<int>(BW));
	// Whole rows of BW pages are copied, so the count depends on h and BW and not on w. For
	// PSMCT32 with BW 1, sy 64 and h 96, so is 2, n is 3 and src_last is SBP + 159.
	const u32 n = static_cast<u32>(h / pgs.y) * BW;
	const u32 src_last = SBP + (so + n) * 32 - 1;
	const u32 dst_last = DBP + (dof + n) * 32 - 1;
	Target* src = nullptr;
	Target* dst = nullptr;
	for (int type : {ColorTarget, DepthTarget})
	{
		FastList<Target*>& list = m_targets[type];
		// The search runs until both ends are found. One target may serve as both, and while one
		// end is missing a later match replaces an earlier one for the other.
		for (u16 i = list.Front(); i != 0 && !(src && dst); i = list.Next(i))
		{
			Target* t = list.Get(i);
			if (PsmOf(t) != PSM)
				continue;
			if (TbpOf(t) <= SBP && t->UnwrappedLastBlock() >= src_last)
				src = t;
			if (TbpOf(t) <= DBP && t->UnwrappedLastBlock() >= dst_last)
				dst = t;
		}
		if (src && dst)
			break;
	}
	if (!src || !dst)
		return false;
	// CopyPages takes offsets in pages, so each address must lie a whole number of 32-block pages
	// past its target's base.
	if (((SBP - TbpOf(src)) & 31) != 0 || ((DBP - TbpOf(dst)) & 31) != 0)
		return false;
	// Pages are placed with each target's own width, which may differ from BW. An SBP 64 blocks
	// past the target's base adds two pages to the source offset.
	CopyPages(src, static_cast<u32>(src->m_TEX0.TBW), so + (SBP - TbpOf(src)) / 32, dst, static_cast<u32>(dst->m_TEX0.TBW),
		dof + (DBP - TbpOf(dst)) / 32, n, ShaderConvert::COPY);
	return true;
}

// ---- moves ----

// The 32-bit pixels that hold an 8-wide column strip of 16-bit pixels, one rectangle per run of
// blocks. A 16-bit page holds the bytes of the 32-bit page of the same number; its 16 x 8 blocks lie
// transposed against the 32-bit 8 x 8 ones (block column c and row r of the one are row c and column
// r of the other), the two-row columns inside a block keep their order, and columns 0-7 and 8-15 of a
// 16-bit block row are the low and the high halves of the same 32-bit words. Empty when the strip
// does not cover whole columns of words or leaves the target's page layout.
static std::vector<GSVector4i> WordsOfHalfStrip(u32 bp, u32 bw, int x, int sy, int h, u32 tbp, u32 tbw)
{
	std::vector<GSVector4i> rects;
	bw = std::max(bw, 1u);
	tbw = std::max(tbw, 1u);
	// Nothing is returned unless the address is a whole number of pages past the target's base,
	// the sixteen-column group fits in the buffer width, and the rows come in pairs, as one
	// two-row column is the smallest unit that maps cleanly.
	if (bp < tbp || ((bp - tbp) & 31) != 0 || (x & 15) != 0 || x + 16 > static_cast<int>(bw) * 64 || (sy & 1) != 0 ||
		(h & 1) != 0 || h <= 0)
		return rects;
	const u32 first_page = (bp - tbp) / 32;
	for (int y = sy; y < sy + h;)
	{
		// Each step stops at a 16-bit block boundary, because the next block lands elsewhere in
		// the 32-bit page. With sy 4 and h 10 the steps are 4 and 6 rows.
		const int rows = std::min(8 - (y & 7), sy + h - y);
		// The page number is counted in the move's width bw, then placed in the target's width
		// tbw, so the two may differ.
		const u32 page = first_page + static_cast<u32>(y / 64) * bw + static_cast<u32>(x / 64);
		const int px = static_cast<int>(page % tbw) * 64, py = static_cast<int>(page / tbw) * 32;
		// Example with bp equal to tbp, both widths 10, x 16 and y 72: the page is 10, so px is 0
		// and py is 32. Block row 1 gives wx 8 and block column 1 gives wy 40.
		const int wx = px + ((y & 63) / 8) * 8, wy = py + ((x & 63) / 16) * 8 + (y & 7);
		const GSVector4i r(wx, wy, wx + 8, wy + rows);
		// Blocks that follow each other down a 16-bit page sit side by side in the 32-bit one, so
		// runs with the same rows are joined. A full 64-row strip becomes one 64 x 8 rectangle and
		// needs one draw.
		if (!rects.empty() && rects.back().y == r.y && rects.back().w == r.w && rects.back().z == r.x)
			rects.back().z = r.z;
		else
			rects.push_back(r);
		y += rows;
	}
	return rects;
}

bool GSTextureCache::ShuffleMove(u32 BP, u32 BW, u32 PSM, int sx, int sy, int dx, int dy, int w, int h)
{
	if (PSM != PSMCT16)
		return false;
	// The copy is issued as a draw through the hardware renderer, so with any other renderer the
	// move is declined.
	GSRendererHW* hw = dynamic_cast<GSRendererHW*>(g_gs_renderer.get());
	if (!hw || !g_gs_device)
		return false;
	// A 16-bit pixel 8 to the side is the other half of the same 32-bit word only inside a group of
	// sixteen columns: the move must take one half of a group onto the other.
	const int x = std::min(sx, dx);
	// sx 16 and dx 24 share the group starting at 16 and pass. sx 24 and dx 32 are also 8 apart,
	// but the lower one is not a multiple of 16, so they straddle two groups and fail.
	if (std::abs(dx - sx) != 8 || dy != sy || w != 8 || (x & 15) != 0)
		return false;
	FastList<Target*>& list = m_targets[ColorTarget];
	for (u16 i = list.Front(); i != 0; i = list.Next(i))
	{
		Target* t = list.Get(i);
		if (PsmOf(t) != PSMCT32 || TbpOf(t) > BP || BP > t->m_last_block || !t->m_texture)
			continue;
		const std::vector<GSVector4i> rects = WordsOfHalfStrip(BP, BW, x, sy, h, TbpOf(t), static_cast<u32>(t->m_TEX0.TBW));
		// The first PSMCT32 target that holds BP decides the outcome; if the strip cannot be
		// mapped in it, no later target is tried.
		if (rects.empty())
			return false;
		GSVector4i bounds = rects.front();
		for (const GSVector4i& r : rects)
			bounds = bounds.runion(r);
		// Checked before the target is changed in any way, so a refusal here leaves it as it was
		// for the other ways of doing the move.
		if (bounds.z > t->m_unscaled_size.x || bounds.w > t->m_unscaled_size.y)
			return false;
		const bool left = dx < sx;
		if (t->m_alpha_scaled)
		{
			// The alpha byte is about to be handled as raw bits of a 16-bit pixel, so it must hold
			// its true value. If the target stays scaled, the move is refused.
			t->UnscaleRTAlpha();
			if (t->m_alpha_scaled)
				return false;
		}
		// The draw reads the target's own texture, so pending memory writes under any of the
		// rectangles have to be brought in first.
		t->UpdateIfDirtyIntersects(bounds);
		for (const GSVector4i& r : rects)
		{
			GSHWDrawConfig& conf = hw->BeginHLEHardwareDraw(t->m_texture, nullptr, t->m_scale, t->m_texture, t->m_scale, r);
			// Moving left writes the low half of each word, red and green; moving right writes the
			// high half, blue and alpha. The mask protects the half that is being read.
			conf.colormask.key = left ? 0x3 : 0xC;
			// Both halves are read from the texel, the alpha bit included, and expanded and packed
			// again unchanged: a set bit reads as 255, a clear one as 0.
			conf.ps.tcc = 1;
			conf.ps.shuffle = 1;
			conf.ps.shuffle_across = 1;
			conf.ps.write_rg = left ? 1 : 0;
			conf.ps.process_rg = left ? 2 : 0;
			conf.ps.process_ba = left ? 0 : 2;
			conf.cb_ps.TA_MaxDepth_Af.x = 0.0f;
			conf.cb_ps.TA_MaxDepth_Af.y = 1.0f;
			conf.cb_ps.ScaleFactor = GSVector4(t->m_scale / 16.0f, 1.0f / t->m_scale, t->m_scale, 0.0f);
			hw->EndHLEHardwareDraw(false);
		}
		// A move to the right replaces alpha with bits whose values are not known here, so the
		// tracked range is widened to everything. A move to the left does not touch alpha.
		if (!left)
		{
			t->m_alpha_max = 255;
			t->m_alpha_min = 0;
			t->m_alpha_range = true;
		}
		for (const GSVector4i& r : rects)
		{
			// Validity is kept in the target's 32-bit pixels, so it takes the converted
			// rectangles, while the invalidation below takes the move's own 16-bit address and
			// coordinates.
			t->UpdateValidity(r, true);
			t->m_drawn_since_readback =
				t->m_drawn_since_readback.rempty() ? r.rintersect(t->m_valid_rect) : t->m_drawn_since_readback.runion(r);
		}
		InvalidateVideoMem(GSLocalMemory::GetOffset(BP, BW, PSM), GSVector4i(dx, dy, dx + w, dy + h), false);
		return true;
	}
	return false;
}

void GSTextureCache::ContinueLastMove(u32& SBP, u32 SBW, u32 SPSM, int& sx, int& sy, u32& DBP, int& dx, int& dy, int w, int h)
{
	// Move has already matched both start addresses against slots 0 and 2; slots 1 and 3 hold the
	// bases of the two targets used last time.
	const u32 sbase = m_last_move[1], dbase = m_last_move[3];
	const GSVector4i r = TranslateAlignedRectByPage(sbase, sbase + 1, SBW, SPSM,
		GSVector4i(0, 0, static_cast<int>(SBW) * 64, dy + h), SBP, SPSM, SBW, GSVector4i(sx, sy, sx + w, sy + h), false);
	// The destination is shifted by the same distance as the source, which must happen before sx
	// and sy are overwritten. If the source goes from (0, 0) to (64, 0), a dx of 0 becomes 64.
	dx += r.x - sx;
	dy += r.y - sy;
	sx = r.x;
	sy = r.y;
	SBP = sbase;
	DBP = dbase;
}

GSTextureCache::Target* GSTextureCache::MakeMoveTarget(
	Target* src, u32 DBP, u32 DBW, u32 DPSM, int sx, int sy, int dx, int dy, int w, int h)
{
	const int w64 = (w + 63) & ~63;
	// A new target is made only if its layout is plausible: the move starts at the buffer's origin
	// and fits its width, it lands at the source's own position with the same width, or this
	// buffer's size was noted recently.
	const bool at_origin = dx == 0 && dy == 0 && static_cast<int>(DBW) * 64 >= w;
	const bool in_place = dx == sx && dy == sy && DBW == static_cast<u32>(src->m_TEX0.TBW) && static_cast<int>(DBW) * 64 >= w;
	bool remembered = false;
	// Packs the address into bits 0 to 13, the width into 14 to 19 and the format from bit 20, to
	// compare with the stored bits. DBP 0x1000, DBW 10 and format 0 give 0x29000.
	const u32 key = (DBP & 0x3FFF) | ((DBW & 0x3F) << 14) | ((DPSM & 0x3F) << 20);
	for (u16 i = m_target_sizes.Front(); i != 0; i = m_target_sizes.Next(i))
	{
		if (m_target_sizes.Get(i).bits == key && m_target_sizes.Get(i).age <= 10)
		{
			if (i != m_target_sizes.Front())
				m_target_sizes.MoveFront(i);
			remembered = true;
			break;
		}
	}
	if (!at_origin && !in_place && !remembered)
		return nullptr;
	// Away from the origin, w and h do not tell how large the buffer is, so the extent of the
	// source's valid area is used instead.
	const GSVector2i size =
		(dx == 0 && dy == 0) ? GetTargetSize(DBP, DBW, DPSM, w64, h, true) : GSVector2i(src->m_valid_rect.z, src->m_valid_rect.w);
	GIFRegTEX0 TEX0 = {};
	TEX0.TBP0 = DBP;
	TEX0.TBW = DBW;
	TEX0.PSM = DPSM;
	const GSVector4i drect(dx, dy, dx + w, dy + h);
	// A lookup comes first so that an existing target can be reused; Create is the fallback when
	// it yields none.
	Target* dst = LookupDrawTarget(
		TEX0, size, src->m_scale, src->m_type, true, 0, false, false, false, drect, false, false, true, nullptr, nullptr, 0);
	if (!dst)
		dst = Target::Create(TEX0, size.x, size.y, src->m_scale, src->m_type, true);
	if (!dst)
		return nullptr;
	dst->m_used_by_draw = true;
	dst->m_readbacks_since_draw = 0;
	// The requested layout replaces the found one when the target was matched from another or is
	// narrower than the move. A w of 600 rounds to 640, which needs ten 64-pixel pages.
	if (dst->m_dst_matched || static_cast<int>(dst->m_TEX0.TBW) < w64 / Psm(DPSM).pageSize.x)
		dst->m_TEX0 = TEX0;
	// An all-zero rectangle means nothing is valid yet. It is replaced, since a union with it
	// would stretch the valid area to the origin.
	dst->m_valid_rect = dst->m_valid_rect.eq(GSVector4i::zero()) ? drect : dst->m_valid_rect.runion(drect);
	// Depends on both the layout and the valid area, so it has to come after the two updates
	// above.
	dst->m_last_block =
		GSLocalMemory::GetEndBlockAddress(TbpOf(dst), static_cast<u32>(dst->m_TEX0.TBW), PsmOf(dst), dst->m_valid_rect);
	dst->m_mod_xy_offset = src->m_mod_xy_offset;
	return dst;
}

bool GSTextureCache::CopyMovedPicture(
	Target* src, Target* dst, bool same_base, u32 DPSM, bool alpha8, const GSVector4i& ssrc, const GSVector4i& sdst, int w, int h)
{
	const GSLocalMemory::GSPsmEntry& D = Psm(DPSM);
	// ssrc is already scaled, so it is normalised by the real texture size and not by the unscaled
	// one.
	const GSVector4 tex_size(static_cast<float>(src->m_texture->GetWidth()), static_cast<float>(src->m_texture->GetHeight()),
		static_cast<float>(src->m_texture->GetWidth()), static_cast<float>(src->m_texture->GetHeight()));
	const GSVector4 src_norm = GSVector4(ssrc) / tex_size;
	// Depth may also be held in an R32F render target, so the format is checked as well as the
	// texture type.
	const auto depth_like = [](const GSTexture* t)
	{ return t->IsDepthStencil() || (t->IsRenderTarget() && t->GetFormat() == GSTexture::Format::R32F); };
	const GSRendererType renderer = GSGetCurrentRenderer();
	// Within one buffer, overlapping rectangles would have the copy read pixels it is also
	// writing, so they go through a temporary. Two renderer types take that route even without
	// overlap.
	if (same_base &&
		(ssrc.rintersects(sdst) || renderer == static_cast<GSRendererType>(15) || renderer == static_cast<GSRendererType>(3)))
	{
		// The temporary matches the source texture and is filled at the same position, so ssrc and
		// src_norm stay correct for the second copy.
		GSTexture* tmp = g_gs_device->CreateCompatible(src->m_texture, false, true);
		if (!tmp)
		{
			Console.Error("(HW Move) Failed to allocate temporary %dx%d texture on HW move", w, h);
			return false;
		}
		g_gs_device->CopyRect(src->m_texture, tmp, ssrc, static_cast<u32>(ssrc.x), static_cast<u32>(ssrc.y));
		// PSMT8H occupies only the alpha byte of a 32-bit pixel, so just that channel is written
		// and the destination's colour survives.
		if (alpha8)
			g_gs_device->StretchRectAutoMask(tmp, src_norm, dst->m_texture, GSVector4(sdst), false, false, false, true, 32, 32);
		else if (depth_like(src->m_texture))
			g_gs_device->StretchRectAuto(tmp, src_norm, dst->m_texture, GSVector4(sdst), Filter::Nearest, 32, 32);
		else
			g_gs_device->CopyRect(tmp, dst->m_texture, ssrc, static_cast<u32>(sdst.x), static_cast<u32>(sdst.y));
		g_gs_device->Recycle(tmp);
	}
	else if (alpha8)
		g_gs_device->StretchRectAutoMask(
			src->m_texture, src_norm, dst->m_texture, GSVector4(sdst), false, false, false, true, 32, 32);
	else if (src->m_type != dst->m_type)
		g_gs_device->StretchRectAuto(src->m_texture, src_norm, dst->m_texture, GSVector4(sdst), Filter::Nearest,
			D.transferBitsPerPixel == 16 ? 16 : 32, static_cast<int>(D.transferBitsPerPixel));
	else if (depth_like(src->m_texture))
		g_gs_device->StretchRectAuto(src->m_texture, src_norm, dst->m_texture, GSVector4(sdst), Filter::Nearest, 32, 32);
	else
		g_gs_device->CopyRect(src->m_texture, dst->m_texture, ssrc, static_cast<u32>(sdst.x), static_cast<u32>(sdst.y));

	const u32 dmask = GSUtil::GetChannelMask(DPSM);
	// Validity is only ever added: a source without valid colour does not cancel what the
	// destination already had.
	if (dmask & 0x7)
		dst->m_rgb_valid |= src->m_rgb_valid;
	if (dmask & 0x8)
	{
		// PSMT4HH writes just the upper four alpha bits and PSMT4HL just the lower four, so each
		// leaves the other half's flag alone.
		if (DPSM != PSMT4HH)
			dst->m_alpha_low_valid |= src->m_alpha_low_valid;
		if (DPSM != PSMT4HL)
			dst->m_alpha_high_valid |= src->m_alpha_high_valid;
		dst->m_alpha_max = src->m_alpha_max;
		dst->m_alpha_min = src->m_alpha_min;
		dst->m_alpha_range |= src->m_alpha_range;
	}
	return true;
}

void GSTextureCache::RememberPageMove(
	const Target* src, const Target* dst, u32 given_sbp, u32 given_dbp, int sx, int sy, int dx, int dy, int w, int h)
{
	const GSVector4i src_rect(sx, sy, sx + w, sy + h);
	const u16 aligned = GSLocalMemory::IsPageAlignedMasked(PsmOf(src), src_rect);
	if (!((aligned & 0x0F0F) == 0x0F0F || (aligned & 0xF0F0) == 0xF0F0))
		return;
	const GSVector2i pgs = Psm(PsmOf(src)).pageSize;
	u32 next_src = 0, next_dst = 0;
	if (w == pgs.x && h == pgs.y)
	{
		// For a single page the guess is simply the next page in memory, counted from the
		// addresses the caller gave and not from those Move may have rewritten.
		next_src = given_sbp + 32;
		next_dst = given_dbp + 32;
	}
	else if (w == pgs.x)
	{
		// A strip one page wide is expected to go on with the strip to its right; a band one page
		// high, handled below, with the band under it.
		next_src = GSLocalMemory::GetStartBlockAddress(
			TbpOf(src), static_cast<u32>(src->m_TEX0.TBW), PsmOf(src), GSVector4i(sx + w, 0, sx + 2 * w, h));
		next_dst = GSLocalMemory::GetStartBlockAddress(
			TbpOf(dst), static_cast<u32>(dst->m_TEX0.TBW), PsmOf(dst), GSVector4i(dx + w, 0, dx + 2 * w, h));
	}
	else if (h == pgs.y)
	{
		next_src = GSLocalMemory::GetStartBlockAddress(
			TbpOf(src), static_cast<u32>(src->m_TEX0.TBW), PsmOf(src), GSVector4i(0, sy + h, w, sy + 2 * h));
		next_dst = GSLocalMemory::GetStartBlockAddress(
			TbpOf(dst), static_cast<u32>(dst->m_TEX0.TBW), PsmOf(dst), GSVector4i(0, dy + h, w, dy + 2 * h));
	}
	else
		return;
	// A next start outside the source target could not be continued in it, so nothing is stored
	// and the slots keep the cleared values from Move.
	if (TbpOf(src) <= next_src && next_src < src->UnwrappedLastBlock())
	{
		m_last_move[0] = next_src;
		m_last_move[1] = TbpOf(src);
		m_last_move[2] = next_dst;
		m_last_move[3] = TbpOf(dst);
	}
}

bool GSTextureCache::Move(u32 SBP, u32 SBW, u32 SPSM, int sx, int sy, u32 DBP, u32 DBW, u32 DPSM, int dx, int dy, int w, int h)
{
	// Both addresses may be rewritten below, but RememberPageMove needs them as they were given.
	const u32 given_sbp = SBP, given_dbp = DBP;
	if (SBP == DBP && SPSM == DPSM && !Psm(SPSM).isDepth && ShuffleMove(SBP, SBW, SPSM, sx, sy, dx, dy, w, h))
		return true;
	if (SBW == 1 && DBW == 1 && SPSM == DPSM && PageMove(SBP, DBP, 1, SPSM, sx, sy, dx, dy, w, h))
		return true;
	const GSLocalMemory::GSPsmEntry& S = Psm(SPSM);
	const GSLocalMemory::GSPsmEntry& D = Psm(DPSM);
	const bool alpha8 = SPSM == PSMT8H && DPSM == PSMT8H;
	// Apart from PSMT8H to PSMT8H, both formats must have the same pixel size and no palette.
	// Colour to depth is still allowed, as the kinds are not compared.
	if (!alpha8 && (S.bitsPerPixel != D.bitsPerPixel || S.paletteSize != 0 || D.paletteSize != 0))
		return false;

	// A move that continues the last one, page by page, happens inside the same two targets.
	if (SBP == m_last_move[0] && DBP == m_last_move[2])
		ContinueLastMove(SBP, SBW, SPSM, sx, sy, DBP, dx, dy, w, h);
	// Cleared once it has been used, so a move that fails later leaves no stale continuation. The
	// fill value lies outside the block address range and cannot match a real move.
	std::fill(std::begin(m_last_move), std::end(m_last_move), 0xFFFFFFFFu);

	const int stype = S.isDepth ? DepthTarget : ColorTarget;
	const int dtype = D.isDepth ? DepthTarget : ColorTarget;
	Target* src = GetExactTarget(SBP, SBW, stype, SBP);
	Target* dst = GetExactTarget(DBP, DBW, dtype, DBP);
	// PSMT8H fills only part of each pixel, so it needs an existing 32-bit destination to write
	// into; none is made for it.
	if (alpha8 && (!dst || Psm(PsmOf(dst)).bitsPerPixel != 32))
		return false;
	if (dst && DBP == SBP && dy >= dst->m_unscaled_size.y)
	{
		// Below the target's picture: the rows further on belong to the buffer that starts there.
		const int ph = Psm(PsmOf(dst)).pageSize.y;
		// With PSMCT32, DBW 10 and dy 256, eight rows of pages are skipped: DBP grows by 8 * 10 *
		// 32 = 2560 blocks and dy becomes 0. The lookup is then repeated for the new address.
		DBP += static_cast<u32>(dy / ph) * DBW * 32;
		dy %= ph;
		dst = GetExactTarget(DBP, DBW, dtype, DBP);
	}
	if (!src)
		return false;
	// A target of another pixel size holds its pixels in another layout: the move's coordinates do
	// not address its picture (a PSMCT16 move inside a PSMCT32 target), so GS memory does the move.
	const auto other_size = [](const Target* t, const GSLocalMemory::GSPsmEntry& e)
	{ return Psm(PsmOf(t)).bitsPerPixel != e.bitsPerPixel; };
	if (!alpha8 && (other_size(src, S) || (dst && other_size(dst, D))))
		return false;

	bool made = false;
	if (!dst)
	{
		dst = MakeMoveTarget(src, DBP, DBW, DPSM, sx, sy, dx, dy, w, h);
		if (!dst)
			return false;
		made = true;
	}
	// The copy is not meant to resample, so source and destination must share one upscale factor.
	if (src->m_scale != dst->m_scale)
		return false;
	const float scale = src->m_scale;

	bool shifted = false;
	if (TbpOf(src) != SBP)
	{
		// The address may lie inside a larger target. Translating a single pixel at the origin
		// gives the offset of SBP in that target's picture, which is then added to the move's
		// coordinates.
		const GSVector4i r = TranslateAlignedRectByPage(src, SBP, SPSM, SBW, GSVector4i(0, 0, 1, 1), false);
		sx += r.x;
		sy += r.y;
	}
	if (TbpOf(dst) != DBP)
	{
		const GSVector4i r = TranslateAlignedRectByPage(dst, DBP, DPSM, DBW, GSVector4i(0, 0, 1, 1), false);
		dx += r.x;
		dy += r.y;
		shifted = true;
	}
	const GSVector4i src_rect(sx, sy, sx + w, sy + h);
	const auto scaled = [&](const GSVector4i& r) { return GSVector4i(GSVector4(r) * GSVector4(scale)); };
	const auto fits = [](const GSVector4i& r, const GSTexture* t)
	{ return r.x >= 0 && r.y >= 0 && r.z <= t->GetWidth() && r.w <= t->GetHeight(); };
	if (!src->m_texture || !dst->m_texture || !fits(scaled(src_rect), src->m_texture))
		return false;

	if (shifted || made)
	{
		const GSVector2i want = GetTargetSize(DBP, DBW, DPSM, (dx + w + 63) & ~63, dy + h, true);
		// The maximum with the present size means this step can only enlarge the destination,
		// never cut off what it holds.
		const int nw = std::max(want.x, dst->m_unscaled_size.x), nh = std::max(want.y, dst->m_unscaled_size.y);
		if (nw != dst->m_unscaled_size.x || nh != dst->m_unscaled_size.y)
			dst->ResizeTexture(nw, nh);
	}

	// The source needs only the moved area up to date. The destination is updated in full, so
	// older pending writes cannot later land on top of the moved picture.
	src->UpdateIfDirtyIntersects(src_rect);
	dst->Update(false);
	// A full write leaves the other kind at the destination nothing; when that is the source, it
	// goes only once its picture has been copied.
	const int other_kind = 1 - dst->m_type;
	const bool source_is_other = src->m_type == other_kind && TbpOf(src) == TbpOf(dst);
	// When the source is that other kind at the same base, dropping it now would lose the picture
	// before the copy, so it waits until after CopyMovedPicture.
	if (!source_is_other)
		InvalidateVideoMemType(other_kind, TbpOf(dst), 0, 0, false);

	GSVector4i dst_rect(dx, dy, dx + w, dy + h);
	if (scaled(dst_rect).z > dst->m_texture->GetWidth())
		return false;
	if (scaled(dst_rect).w > dst->m_texture->GetHeight())
	{
		// A bottom row of exactly MAX_MOVE_ROWS still passes; one row more is refused. Only the
		// height is grown here, as a move that is too wide has already been turned down.
		if (dy + h >= MAX_MOVE_ROWS + 1)
			return false;
		const int by = D.blockSize.y;
		// Rounds up to whole blocks: with blocks 8 rows high, a bottom edge of 450 becomes 456.
		const int height = (dy + h + by - 1) / by * by;
		GetTargetSize(DBP, DBW, DPSM, 0, height, true);
		if (!dst->ResizeTexture(dst->m_unscaled_size.x, height) || scaled(dst_rect).w > dst->m_texture->GetHeight())
			return false;
	}

	bool keep_scaling = true;
	// A partial copy would mix scaled and unscaled alpha in one texture, so both sides are
	// unscaled first. Only a colour destination whose valid area is fully covered can take over
	// the source's scaling as it is.
	if (dst->m_type == DepthTarget || !dst_rect.rcontains(dst->m_valid_rect))
	{
		src->UnscaleRTAlpha();
		dst->UnscaleRTAlpha();
		keep_scaling = false;
	}

	if (!CopyMovedPicture(src, dst, SBP == DBP, DPSM, alpha8, scaled(src_rect), scaled(dst_rect), w, h))
		return false;

	// The next move of a page-by-page copy starts where this one ended.
	RememberPageMove(src, dst, given_sbp, given_dbp, sx, sy, dx, dy, w, h);

	// Only done once the copy has succeeded, so a failed one does not mark the area as valid or
	// drawn.
	dst->UpdateValidity(dst_rect, true);
	dst->m_drawn_since_readback = dst->m_drawn_since_readback.rempty() ? dst_rect.rintersect(dst->m_valid_rect)
																	   : dst->m_drawn_since_readback.runion(dst_rect);
	// The pixels were copied without conversion, so the flag must follow the source. On the other
	// path both targets were already unscaled.
	if (keep_scaling)
		dst->m_alpha_scaled = src->m_alpha_scaled;
	if (source_is_other)
		InvalidateVideoMemType(other_kind, TbpOf(dst), 0, 0, false);
	InvalidateVideoMem(GSLocalMemory::GetOffset(DBP, DBW, DPSM), dst_rect, false);
	CombineAlignedInsideTargets(dst, nullptr);
	return true;
}
