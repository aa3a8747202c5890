// The targets the display circuits show: found by the frame buffer's address (re-laid out, or
// dropped when their layout disagrees), grown to the displayed area, or made from the newest upload
// into the frame buffer; and the doubled alpha that blending emulation keeps in colour targets.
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

namespace
{
	// The cap is applied after the display's row offset inside the target is added, so it limits
	// the whole target and not just the shown part.
	constexpr int MAX_DISPLAY_ROWS = 1280;
	constexpr u64 UPLOAD_LOOKBACK = 500;
	constexpr s32 UPLOAD_CLEAR = 3;
	// GS memory has 16384 blocks. An address at or above this value stands for one that ran past
	// the end and continues at block 0.
	constexpr u32 WRAP = 0x4000;

	// The mask keeps the index inside 64 entries whatever the caller passes.
	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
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
	u32 TbwOf(const GSTextureCache::Surface* s)
	{
		return static_cast<u32>(s->m_TEX0.TBW);
	}
	GIFRegBITBLTBUF Blit(u64 bits)
	{
		GIFRegBITBLTBUF b;
		static_assert(sizeof(b) == sizeof(bits));
		std::memcpy(&b, &bits, sizeof(b));
		return b;
	}
	// Has to follow a change of m_valid_rect or of the buffer width, since the lookups compare
	// addresses against m_last_block.
	void RecomputeLastBlock(GSTextureCache::Target* t)
	{
		t->m_last_block = GSLocalMemory::GetEndBlockAddress(TbpOf(t), TbwOf(t), PsmOf(t), t->m_valid_rect);
	}
	// An all-zero rect means nothing is valid yet. A plain union would then stretch to the origin:
	// (0,448,640,512) would become (0,0,640,512).
	GSVector4i Grow(const GSVector4i& valid, const GSVector4i& r)
	{
		return valid.eq(GSVector4i::zero()) ? r : valid.runion(r);
	}
} // namespace

// Tries three searches in turn: targets starting at the address, targets containing the display,
// then address and width alone. A hit still has to pass ProcessTargetAfterLookup. On null from
// there, control goes on to the upload queue and may end in a new target.
GSTextureCache::Target* GSTextureCache::LookupDisplayTarget(
	GIFRegTEX0 TEX0, const GSVector2i& size, float scale, bool is_feedback)
{
	const u32 bp = static_cast<u32>(TEX0.TBP0);
	const u32 bw = static_cast<u32>(TEX0.TBW);
	const u32 psm = static_cast<u32>(TEX0.PSM);
	FastList<Target*>& list = m_targets[ColorTarget];

	// A target may serve a buffer of another width while it is in use this frame, or when GS memory
	// has nothing newer for it.
	const auto width_fits = [&](const Target* t)
	{ return TbwOf(t) == bw || TbwOf(t) < 2 || t->m_age == 0 || t->m_dirty_rects.empty(); };
	// The message reads t, so it has to come before the destroy. The prefix tells which of the two
	// searches dropped the target.
	const auto drop = [&](Target* t, const char* prefix)
	{
		Console.Warning(
			"%sWanted %x psm %x bw %x, got %x psm %x bw %x, deleting", prefix, bp, psm, bw, TbpOf(t), PsmOf(t), TbwOf(t));
		DestroyTarget(t);
	};

	Target* found = nullptr;
	for (u16 i = list.Front(); i != 0 && !found;)
	{
		// Fetched before the body runs, because drop() may destroy the entry the loop stands on.
		const u16 next = list.Next(i);
		Target* t = list.Get(i);
		i = next;
		if (TbpOf(t) != bp || t->m_last_block < bp)
			continue;
		if (width_fits(t))
			found = t;
		else if (t->m_dirty_rects.size() == 1 && t->m_dirty_rects[0].bw == bw)
		{
			// Last written by one upload of the display's width: the picture is laid out that way.
			t->m_TEX0.TBW = bw;
			// Uses the width just assigned, and the last block is derived from this rect in turn,
			// so the three steps cannot be swapped.
			t->m_valid_rect = t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size);
			RecomputeLastBlock(t);
			// Pixels drawn under the old width no longer correspond to the same addresses, so they
			// must not be written back under the new one.
			t->m_drawn_since_readback = GSVector4i::zero();
			found = t;
		}
		else
			drop(t, "");
		if (found && (size.x > 0 || size.y > 0))
			ScaleTargetForDisplay(found, TEX0, size.x, size.y);
	}

	if (!found)
	{
		// The single pixel row directly below the displayed area.
		const GSVector4i last_row(0, size.y, size.x, size.y + 1);
		const u32 row_end = GSLocalMemory::GetEndBlockAddress(bp, bw, psm, last_row);
		for (u16 i = list.Front(); i != 0;)
		{
			const u16 next = list.Next(i);
			Target* t = list.Get(i);
			i = next;
			const u32 tbp = TbpOf(t);
			const u32 tend = t->UnwrappedLastBlock();
			// Lifts the display address when the target runs past the end of memory. With tbp
			// 0x3C00, tend 0x4400 and bp 0x200, start becomes 0x4200, which lies inside the
			// target.
			const u32 start = (row_end < tbp && tend > WRAP) ? bp + WRAP : bp;
			bool match;
			// Here the display must begin exactly where the target has its row size.y, as with
			// buffers stacked in one target. For 32-bit pixels, width 10, tbp 0 and 448 rows that
			// is 14 page rows of 10 pages, block 0x1180.
			if (GSConfig.UserHacks_TextureInsideRt != 0 && TbwOf(t) == bw && PsmOf(t) == psm)
				match = bp == GSLocalMemory::GetStartBlockAddress(tbp, TbwOf(t), PsmOf(t), last_row);
			else
			{
				// Blocks counted on past the end of memory, as the target's end is.
				const GSOffset at = GSLocalMemory::GetOffset(start & (WRAP - 1), bw, psm);
				const u32 base = start & WRAP;
				const u32 first = at.bn(0, 0) + base;
				u32 last = at.bn(std::max(size.x - 1, 0), std::max(size.y - 1, 0)) + base;
				if (last < first)
					last += WRAP;
				match = first >= tbp && last <= tend;
			}
			if (!match || !(tbp <= start && start <= tend))
				continue;
			// The target drawn most recently wins, and on a tie the later one in the list.
			if (found && GSState::s_n - t->m_last_draw_number > GSState::s_n - found->m_last_draw_number)
				continue;
			if (!width_fits(t))
			{
				drop(t, "2 ");
				continue;
			}
			if (size.x > 0 || size.y >= 1)
				ScaleTargetForDisplay(t, TEX0, size.x, size.y);
			found = t;
		}
	}
	// Reaches a target the first search skipped because its m_last_block is below its start. It is
	// taken without being grown.
	if (!found)
	{
		for (u16 i = list.Front(); i != 0; i = list.Next(i))
		{
			Target* t = list.Get(i);
			if (TbpOf(t) == bp && TbwOf(t) == bw)
			{
				found = t;
				break;
			}
		}
	}

	if (found)
	{
		RescaleHelper rescale;
		rescale.size = size;
		rescale.scale = scale;
		// Showing a frame keeps what it holds: read as a draw over all of it, the target would be invalidated.
		if (Target* t = ProcessTargetAfterLookup(rescale, found, TEX0, size, ColorTarget, true, 0, true,
				GSConfig.preload_frame_with_gs_data, true, true, GSVector4i(0, 0, size.x, size.y), false, false, false, nullptr,
				nullptr, 0))
			return t;
	}

	// Nothing holds the frame buffer: a target is made for it when an upload wrote it.
	u32 upload_channels = 0;
	// A feedback lookup skips the upload search: it gets a target without needing an upload, and
	// no channel is marked valid for it at the end.
	if (!is_feedback)
	{
		// After a restore of the whole local memory every buffer holds its picture there.
		if (m_display_from_memory)
			upload_channels = GSUtil::GetChannelMask(psm);
		else
		{
			if (!g_gs_renderer)
				return nullptr;
			std::vector<GSState::GSUploadQueue>& queue = g_gs_renderer->GetUploadQueue();
			if (queue.empty())
				return nullptr;
			const GSVector4i whole(0, 0, size.x, size.y);
			const u32 display_end = GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, whole);
			const u64 newest = queue.back().draw;
			auto taken = queue.end();
			for (auto it = queue.end(); it != queue.begin();)
			{
				--it;
				// The walk runs from the newest entry back and gives up at the first one too old.
				// With the newest at draw 1000, an upload at draw 500 still counts and one at 499
				// ends the lookup.
				if (it->draw + UPLOAD_LOOKBACK < newest)
					return nullptr;
				const GIFRegBITBLTBUF b = Blit(it->blit);
				const u32 dbp = static_cast<u32>(b.DBP);
				const u32 end =
					GSLocalMemory::GetUnwrappedEndBlockAddress(dbp, static_cast<u32>(b.DBW), static_cast<u32>(b.DPSM), it->rect);
				if (end >= bp && dbp <= display_end && GSUtil::HasCompatibleBits(static_cast<u32>(b.DPSM), psm))
				{
					taken = it;
					break;
				}
			}
			if (taken == queue.end())
				return nullptr;
			const GSState::GSUploadQueue up = *taken;
			const GIFRegBITBLTBUF b = Blit(up.blit);
			const u32 dbp = static_cast<u32>(b.DBP), dbw = static_cast<u32>(b.DBW), dpsm = static_cast<u32>(b.DPSM);
			// When the match is a clear belonging to the newest queued draw, there is no picture
			// to show.
			if (up.kind == UPLOAD_CLEAR && up.draw == newest)
				return nullptr;
			const u32 up_end = GSLocalMemory::GetUnwrappedEndBlockAddress(dbp, dbw, dpsm, up.rect);
			// The upload spans exactly the displayed blocks. It is taken off the queue, so a later
			// lookup cannot use it again.
			if (dbp == bp && up_end == display_end)
			{
				queue.erase(taken);
				upload_channels = GSUtil::GetChannelMask(dpsm);
			}
			else if (dbp <= bp && up_end >= display_end && up.rect.width() == size.x)
			{
				// The upload is larger than the display but equally wide, so the target belongs at
				// the upload's address and is returned directly. If none can be had, a target is
				// made at the display address without valid channels.
				if (Target* t = GetExactTarget(dbp, dbw, ColorTarget, dbp + 1))
				{
					t->UpdateValidity(up.rect, true);
					t->ResizeTexture(size.x, up.rect.w);
					AddDirtyRectTarget(t, up.rect, dpsm, dbw, GSUtil::GetChannelMask(dpsm), false);
					t->Update(false);
					return t;
				}
			}
		}
	}
	if (size.x <= 0 || size.y <= 0)
		return nullptr;
	Target* t = Target::Create(TEX0, size.x, size.y, scale, ColorTarget, true);
	if (!t)
		return nullptr;
	const GSVector4i whole(0, 0, size.x, size.y);
	PreloadTarget(TEX0, size, size, true, GSConfig.preload_frame_with_gs_data, false, whole, t, nullptr);
	t->m_frame_buffer = true;
	t->m_used_by_draw = true;
	t->m_readbacks_since_draw = 0;
	t->m_last_draw_number = GSState::s_n;
	// A colour target with alpha and nothing pending from GS memory can take the scaled flag
	// without a conversion. The others are numbered one draw ahead instead.
	if (!t->m_dirty_rects.empty() || Psm(psm).isDepth)
		t->m_last_draw_number = GSState::s_n + 1;
	else if (GSUtil::GetChannelMask(psm) & 0x8)
		t->m_alpha_scaled = true;
	else
		t->m_last_draw_number = GSState::s_n + 1;
	CombineAlignedInsideTargets(t, nullptr);
	// Flags are only raised here. A 24-bit upload gives mask 0x7, so colour becomes valid and both
	// alpha halves stay as they were.
	if (upload_channels & 0x7)
		t->m_rgb_valid = true;
	if (upload_channels & 0x8)
		t->m_alpha_low_valid = t->m_alpha_high_valid = true;
	return t;
}

// Only ever enlarges. The old pixels are copied to a new texture and the added strips are marked
// dirty, so that they are filled from GS memory.
void GSTextureCache::ScaleTargetForDisplay(Target* t, const GIFRegTEX0& dispfb, int real_w, int real_h)
{
	const u32 tbp = TbpOf(t), tbw = TbwOf(t), tpsm = PsmOf(t);
	const GSVector2i pgs = Psm(tpsm).pageSize;
	const u32 dbp = static_cast<u32>(dispfb.TBP0);
	// Whole page rows between target and display. With tbp 0, dbp 0x1180 and width 10 there are
	// 140 pages, hence 14 rows of 32 lines: 448. A 448-line display then needs 896 lines.
	const int y_off = (dbp > tbp && tbw != 0) ? static_cast<int>(((dbp - tbp) / 32) / tbw) * pgs.y : 0;
	const int needed_h = std::min(real_h + y_off, MAX_DISPLAY_ROWS);
	const int needed_w = std::min(static_cast<int>(dispfb.TBW) * 64, real_w);
	const int old_w = t->m_unscaled_size.x, old_h = t->m_unscaled_size.y;
	if (needed_w <= old_w && needed_h <= old_h)
		return;
	const int new_w = std::max(needed_w, old_w), new_h = std::max(needed_h, old_h);
	if (!t->m_texture || !g_gs_device)
		return;
	GSTexture* fresh = g_gs_device->CreateCompatible(
		t->m_texture, static_cast<int>(std::ceil(t->m_scale * new_w)), static_cast<int>(std::ceil(t->m_scale * new_h)), false);
	// Nothing on the target has changed yet, so a failed allocation leaves it usable at its old
	// size.
	if (!fresh)
		return;
	const GSVector4 old_rect(
		0.0f, 0.0f, static_cast<float>(t->m_texture->GetWidth()), static_cast<float>(t->m_texture->GetHeight()));
	g_gs_device->StretchRectAuto(t->m_texture, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), fresh, old_rect, Filter::Nearest, 32, 32);
	// The byte total has to be adjusted while the old texture is still owned; after Recycle it
	// must not be read.
	m_target_bytes -= TextureBytes(t->m_texture);
	m_target_bytes += TextureBytes(fresh);
	g_gs_device->Recycle(t->m_texture);
	t->m_texture = fresh;
	t->m_unscaled_size = GSVector2i(new_w, new_h);

	const int bw_px = static_cast<int>(tbw) * 64;
	const u32 channels = GSUtil::GetChannelMask(tpsm);
	// Growing both ways leaves an L-shaped gap, marked as two rects. From 512x448 to 512 lines at
	// width 10 these are (512,0,640,512) and (0,448,512,512).
	if (needed_h > old_h && old_w < bw_px)
	{
		const GSVector4i a(old_w, 0, bw_px, needed_h);
		const GSVector4i b(0, old_h, old_w, needed_h);
		t->m_valid_rect = Grow(t->m_valid_rect, GSVector4i(old_w, old_h, old_w, needed_h));
		RecomputeLastBlock(t);
		AddDirtyRectTarget(t, a, tpsm, tbw, channels, false);
		AddDirtyRectTarget(t, b, tpsm, tbw, channels, false);
	}
	else
	{
		// One strip is enough here: growing 640x448 to 512 lines gives (0,448,640,512), while
		// growing only in width gives the columns right of old_w.
		const GSVector4i r(needed_h > old_h ? 0 : old_w, old_w < bw_px ? 0 : old_h, bw_px, needed_h);
		t->m_valid_rect = Grow(t->m_valid_rect, r);
		RecomputeLastBlock(t);
		AddDirtyRectTarget(t, r, tpsm, tbw, channels, false);
	}
	GetTargetSize(tbp, tbw, tpsm, new_w, needed_h, true);
}

void GSTextureCache::Target::ScaleRTAlpha()
{
	if (m_type != ColorTarget || m_alpha_scaled)
		return;
	// The flag says how the pixels are held: without the conversion they stay plain.
	if (m_alpha_max >= 1 &&
		!ConvertRTAlpha(
			ShaderConvert::RTA_CORRECTION, "Failed to allocate a texture to scale the alpha of target %x; it stays plain"))
		return;
	m_alpha_scaled = true;
}
