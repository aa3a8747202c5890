// Local-to-local moves done on the GPU, target to target, and the lookups of targets by block
// address that moves, the renderer and draws use.
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSUtil.h"

#include <algorithm>
#include <vector>

namespace
{
	constexpr u32 WRAP = 0x4000;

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
	u32 Width1(u32 bw)
	{
		return std::max(bw, 1u);
	}
} // namespace

// ---- targets by address ----

GSTextureCache::Target* GSTextureCache::GetExactTarget(u32 BP, u32 BW, int type, u32 end_bp)
{
	FastList<Target*>& list = m_targets[type];
	const bool inside = GSConfig.UserHacks_TextureInsideRt != 0 && (BP & 31) == 0;
	for (u16 i = list.Front(); i != 0; i = list.Next(i))
	{
		Target* t = list.Get(i);
		const u32 tbp = TbpOf(t);
		const u32 tbw = Width1(static_cast<u32>(t->m_TEX0.TBW));
		if (tbw != Width1(BW) || t->UnwrappedLastBlock() < end_bp)
			continue;
		if (tbp == BP || (inside && tbp < BP && ((BP - tbp) / 32) % tbw == 0))
		{
			if (i != list.Front())
				list.MoveFront(i);
			return t;
		}
	}
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::GetTargetWithSharedBits(u32 BP, u32 PSM) const
{
	const FastList<Target*>& list = m_targets[Psm(PSM).isDepth ? DepthTarget : ColorTarget];
	for (u16 i = list.Front(); i != 0; i = list.Next(i))
	{
		Target* t = list.Get(i);
		// A 24-bit target with valid alpha holds what its 32-bit twin would.
		const u32 tpsm = (t->m_alpha_low_valid || t->m_alpha_high_valid) ? PsmOf(t) & ~1u : PsmOf(t);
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
	for (int type : {ColorTarget, DepthTarget})
	{
		const FastList<Target*>& list = m_targets[type];
		for (u16 i = list.Front(); i != 0; i = list.Next(i))
		{
			Target* t = list.Get(i);
			const u32 tbp = TbpOf(t);
			const u32 t_end = t->m_last_block;
			u32 s = start_bp, e = end_bp;
			if (t_end > WRAP && e < tbp)
			{
				s += WRAP;
				e += WRAP;
			}
			if (t_end >= tbp && e >= s && e >= tbp && t_end >= s)
				return t;
		}
	}
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::FindOverlappingTarget(u32 BP, u32 BW, u32 PSM, GSVector4i rect) const
{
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
	m_age = 0;
	for (const GSDirtyRect& d : m_dirty_rects)
	{
		if (d.GetDirtyRect(m_TEX0, false).rintersects(rect))
		{
			Update(false);
			return;
		}
	}
}

// ---- whole pages ----

void GSTextureCache::CopyPages(Target* src, u32 sbw, u32 src_offset, Target* dst, u32 dbw, u32 dst_offset, u32 num_pages, ShaderConvert shader)
{
	if (!g_gs_device || !src->m_texture || !dst->m_texture || num_pages == 0)
		return;
	const GSVector2i pgs = Psm(PsmOf(dst)).pageSize;
	const GSVector4 src_size(static_cast<float>(src->m_unscaled_size.x), static_cast<float>(src->m_unscaled_size.y),
		static_cast<float>(src->m_unscaled_size.x), static_cast<float>(src->m_unscaled_size.y));
	const auto place = [&](u32 page, u32 bw) {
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
		r.src_rect = GSVector4(place(src_offset + i, sbw)) / src_size;
		r.dst_rect = GSVector4(place(dst_offset + i, dbw)) * GSVector4(dst->m_scale);
		r.linear = 0;
		r.wmask = 0xF;
	}
	const u8 wmask = shader == ShaderConvert::DEPTH32_TO_RGB8 ? 0x7 : 0xF;
	g_gs_device->DrawMultiStretchRects(rects.data(), num_pages, dst->m_texture, ShaderConvertSelector(shader, wmask));
}

bool GSTextureCache::PageMove(u32 SBP, u32 DBP, u32 BW, u32 PSM, int sx, int sy, int dx, int dy, int w, int h)
{
	const GSVector4i src_rect(sx, sy, sx + w, sy + h), dst_rect(dx, dy, dx + w, dy + h);
	if (!GSLocalMemory::IsPageAligned(PSM, src_rect) || !GSLocalMemory::IsPageAligned(PSM, dst_rect))
		return false;
	const GSVector2i pgs = Psm(PSM).pageSize;
	const u32 so = static_cast<u32>(sx / pgs.x + (sy / pgs.y) * static_cast<int>(BW));
	const u32 dof = static_cast<u32>(dx / pgs.x + (dy / pgs.y) * static_cast<int>(BW));
	const u32 n = static_cast<u32>(h / pgs.y) * BW;
	const u32 src_last = SBP + (so + n) * 32 - 1;
	const u32 dst_last = DBP + (dof + n) * 32 - 1;
	Target* src = nullptr;
	Target* dst = nullptr;
	for (int type : {ColorTarget, DepthTarget})
	{
		FastList<Target*>& list = m_targets[type];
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
	if (((SBP - TbpOf(src)) & 31) != 0 || ((DBP - TbpOf(dst)) & 31) != 0)
		return false;
	CopyPages(src, static_cast<u32>(src->m_TEX0.TBW), so + (SBP - TbpOf(src)) / 32, dst, static_cast<u32>(dst->m_TEX0.TBW),
		dof + (DBP - TbpOf(dst)) / 32, n, ShaderConvert::COPY);
	return true;
}
