// The hardware draw's targets: the depth target and the colour target it writes, found in the
// texture cache or created there; a target whose base lies away from the draw's buffer is met by
// moving the draw by whole pages, or by growing the target upwards; frame and depth buffers at
// different offsets from their targets' bases go through the cache's temporary depth texture.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "common/Console.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
	using Target = GSTextureCache::Target;
	using Source = GSTextureCache::Source;

	constexpr u32 ZTST_ALWAYS = 1, ZTST_GEQUAL = 2, ZTST_GREATER = 3;
	constexpr u32 EQ_Z = 1u << 18;
	constexpr u32 NO_RUN = 0xFFFF;
	constexpr int MAX_TARGET_SIZE = 2048;

	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		return GSLocalMemory::m_psm[psm & 63];
	}

	GSVector4 Scaled(const GSVector4i& r, float s)
	{
		return GSVector4(r) * GSVector4(s);
	}

	// A rectangle of texture pixels as the normalised source rectangle of a copy.
	GSVector4 Normalised(const GSVector4& r, const GSTexture* t)
	{
		const GSVector2i sz = t->GetSize();
		return r /
			GSVector4(static_cast<float>(sz.x), static_cast<float>(sz.y), static_cast<float>(sz.x), static_cast<float>(sz.y));
	}

	bool IsEmpty(const GSVector4i& r)
	{
		return !(r.x < r.z && r.y < r.w);
	}

	// Where the buffer starting block_offset blocks into a target of width bw (in pages) sits in it, in
	// pixels of psm: whole pages across, whole page rows down.
	GSVector2i PageOffset(int block_offset, u32 bw, u32 psm)
	{
		const int w = static_cast<int>(std::max(bw, 1u));
		const int pages = block_offset / 32;
		const GSVector2i& pgs = Psm(psm).pageSize;
		return GSVector2i((pages % w) * pgs.x, (pages / w) * pgs.y);
	}

	// Copies the depth under `from` (GS pixels of src at scale ss) to `to` (the same size, GS pixels of
	// dst at scale dscale), both cut to what the two textures hold.
	void CopyDepth(GSTexture* src, float ss, GSVector4i from, GSTexture* dst, float dscale, const GSVector4i& to)
	{
		const GSVector4i d = to.sub32(from);
		const GSVector2i sz = src->GetSize(), dz = dst->GetSize();
		const GSVector4i src_bounds(
			0, 0, static_cast<int>(static_cast<float>(sz.x) / ss), static_cast<int>(static_cast<float>(sz.y) / ss));
		const GSVector4i dst_bounds(
			0, 0, static_cast<int>(static_cast<float>(dz.x) / dscale), static_cast<int>(static_cast<float>(dz.y) / dscale));
		from = from.rintersect(src_bounds).rintersect(dst_bounds.sub32(d));
		if (IsEmpty(from))
			return;
		g_gs_device->StretchRectAuto(
			src, Normalised(Scaled(from, ss), src), dst, Scaled(from.add32(d), dscale), Filter::Nearest, 32, 32);
	}

	// A source that samples the target's own texture follows it when the target changes texture.
	void FollowTargetTexture(Source* src, const Target* t, const GSTexture* old_texture)
	{
		if (src && src->m_origin_target == t && src->m_samples_target_texture && src->m_texture == old_texture)
		{
			src->m_texture = t->m_texture;
			src->m_scale = t->m_scale;
			src->m_unscaled_size = t->m_unscaled_size;
		}
	}
} // namespace

bool GSRendererHW::FillsNewTargetFromMemory(const DrawDecisions& d, bool shuffle) const
{
	// A read-back copies the whole rectangle drawn since the last one from the target. A new target
	// holds nothing of GS memory, so where the draw leaves pixels of its rectangle alone (a triangle,
	// a line, scattered points) the read-back would write the new texture's clear over what GS memory
	// held there, as after a restore of local memory: such a draw fills its new target first. Shuffles
	// rewrite the pixels they cover from the buffers they read and keep their own preload rules.
	return d.preload_frame || (m_primitive_cover == CoverGaps && !shuffle && !m_channel_shuffle);
}

bool GSRendererHW::DrawDepthTarget(DrawDecisions& d, DrawTargets& t, bool retry)
{
	const DrawContextCopy& dc = m_draw_ctx;
	const u32 zbp_block = static_cast<u32>(dc.ZBUF.ZBP) * 32;
	const u32 zpsm = static_cast<u32>(dc.ZBUF.PSM);

	GIFRegTEX0 TEX0 = {};
	TEX0.TBP0 = zbp_block;
	TEX0.TBW = static_cast<u32>(dc.FRAME.FBW);
	TEX0.PSM = zpsm;
	// A second look, once the colour target is known, keeps no scale of its own.
	const bool preserve_scale = !retry && !d.no_rt;
	Target* ds = g_texture_cache->LookupDrawTarget(TEX0, t.t_size, t.scale, GSTextureCache::DepthTarget, IsDepthWritten(), 0,
		d.preload_frame, d.preserve_depth, d.preserve_depth, m_draw_rect, IsPossibleChannelShuffle(),
		d.mem_clear && dc.ZBUF.ZBP != dc.FRAME.FBP, preserve_scale, t.src, nullptr, -1);
	if (!ds)
	{
		// Depth and frame in the same place: the colour target decides first, the second look follows.
		if (!retry && dc.ZBUF.ZBP == dc.FRAME.FBP)
			return true;
		const Target* origin = t.src ? t.src->m_origin_target : nullptr;
		if (m_channel_shuffle && origin)
			TEX0.TBW = static_cast<u32>(origin->m_TEX0.TBW);
		ds = g_texture_cache->CreateTarget(TEX0, t.t_size, GetValidSize(t.src, t.possible_shuffle), t.scale,
			GSTextureCache::DepthTarget, true, 0, false, FillsNewTargetFromMemory(d, IsPossibleChannelShuffle()),
			d.preserve_depth, m_draw_rect, t.src);
		if (!ds)
		{
			CleanupDraw(true);
			return false;
		}
	}
	t.ds = ds;

	// A depth test that every pixel passes against the largest depth the target holds.
	GIFRegTEST& T = m_draw_ctx.TEST;
	const u32 ztst = static_cast<u32>(T.ZTST);
	const bool constant_z = (m_vertex_trace.m_eq & EQ_Z) != 0;
	if (((d.zm != 0 && ztst >= ZTST_GEQUAL) || (constant_z && ztst == ZTST_GEQUAL)) && Psm(zpsm).transferBitsPerPixel == 32 &&
		ds->m_alpha_max != 0)
	{
		const double maxv = static_cast<double>(ds->m_alpha_max) * 16777216.0 + 16777215.0;
		const double min_z = static_cast<double>(m_vertex_trace.m_min.p.z);
		if ((ztst == ZTST_GREATER && min_z > maxv) || (ztst == ZTST_GEQUAL && min_z >= maxv))
		{
			T.ZTST = ZTST_ALWAYS;
			if (d.zm != 0)
			{
				t.ds = nullptr;
				t.z_offset = -1;
				d.no_ds = true;
				return true;
			}
		}
	}

	if (!retry && d.no_rt && static_cast<u32>(ds->m_TEX0.TBP0) != zbp_block)
		AlignTargetToBuffer(ds, zbp_block, zpsm, d, t);
	t.z_offset = static_cast<int>(zbp_block) - static_cast<int>(ds->m_TEX0.TBP0);
	return true;
}

void GSRendererHW::AlignTargetToBuffer(
	GSTextureCache::Target* target, u32 buffer_block, u32 buffer_psm, DrawDecisions& d, DrawTargets& t)
{
	const int diff = static_cast<int>(buffer_block) - static_cast<int>(target->m_TEX0.TBP0);
	m_target_offset_pages = static_cast<u32>(std::abs(diff) / 32);
	const int pages = diff / 32;
	const int bw = static_cast<int>(std::max(static_cast<u32>(target->m_TEX0.TBW), 1u));
	const int rows = pages / bw;
	const int cols = pages - rows * bw;
	const GSVector2i& pgs = Psm(buffer_psm).pageSize;
	const u32 target_psm = static_cast<u32>(target->m_TEX0.PSM);
	int dy = rows * pgs.y;
	int dx = cols * pgs.x;
	Source* src = t.src;

	if (dy < 0)
	{
		// The buffer starts above the target: the target grows upwards to start with it, its picture
		// moving down by the rows it gained.
		const int g = std::abs(Psm(target_psm).pageSize.y * rows);
		const u32 old_tbp = static_cast<u32>(target->m_TEX0.TBP0);
		const GSTexture* old_texture = target->m_texture;
		const GSVector2i old_size = target->m_texture->GetSize();
		const int g_scaled = static_cast<int>(std::ceil(static_cast<float>(g) * target->m_scale));
		const GSVector4i placed(0, g_scaled, old_size.x, g_scaled + old_size.y);
		target->m_TEX0.TBP0 = buffer_block;
		if (target->ResizeTexture(target->m_unscaled_size.x, target->m_unscaled_size.y + g, true, true, placed, false))
		{
			const bool src_follows =
				src && src->m_origin_target == target && src->m_samples_target_texture && src->m_texture == old_texture;
			FollowTargetTexture(src, target, old_texture);
			if (src_follows)
			{
				if (src->m_region.HasY())
					src->m_region.SetY(src->m_region.GetMinY() + g, src->m_region.GetMaxY() + g);
				else
					src->m_region.SetY(g, target->m_unscaled_size.y);
				if (!IsEmpty(src->m_origin_valid_rect))
					src->m_origin_valid_rect = src->m_origin_valid_rect.add32(GSVector4i(0, g, 0, g));
			}
			const GSVector4i down(0, g, 0, g);
			if (!target->m_valid_rect.eq(GSVector4i::zero()))
				target->m_valid_rect = target->m_valid_rect.add32(down);
			if (!IsEmpty(target->m_drawn_since_readback))
				target->m_drawn_since_readback = target->m_drawn_since_readback.add32(down);
			for (GSDirtyRect& r : target->m_dirty_rects)
			{
				// Each write is kept in its own layout: the rows move by as much in its pixels.
				const int gr = g * Psm(r.psm).pageSize.y / Psm(target_psm).pageSize.y;
				r.rect = r.rect.add32(GSVector4i(0, gr, 0, gr));
			}
			g_texture_cache->CombineAlignedInsideTargets(target, src);
			t.t_size.y = std::max(t.t_size.y - std::abs(dy), 0);
			dy = 0;
		}
		else
		{
			// Without a larger texture the target stays where it was; the draw lands above it,
			// outside every target pixel, rather than over pixels of other memory.
			target->m_TEX0.TBP0 = old_tbp;
		}
	}
	if (dx < 0)
	{
		// Only left of the target within its first page row: the target starts at the buffer.
		target->m_TEX0.TBP0 = buffer_block;
		dx = 0;
	}
	if (dx != 0 || dy != 0)
	{
		OffsetDraw(0, 0, dx, dy);
		GSDrawingContext& ctx = *m_active_context;
		ctx.pixel_scissor = ctx.pixel_scissor.add32(GSVector4i(dx, dy, dx, dy));
		ctx.subpixel_scissor = ctx.subpixel_scissor.add32(GSVector4i(16 * dx, 16 * dy, 16 * dx, 16 * dy));
		m_target_offset_draw = static_cast<u32>(target->m_TEX0.TBP0) != buffer_block;
		t.t_size = GSVector2i(target->m_unscaled_size.x - dx, target->m_unscaled_size.y - dy);
	}

	const GSVector2i valid_size = GetValidSize(src, t.possible_shuffle);
	if (target->m_unscaled_size.x < valid_size.x || target->m_unscaled_size.y < valid_size.y)
	{
		const GSTexture* old_texture = target->m_texture;
		if (target->ResizeTexture(
				std::max(target->m_unscaled_size.x, valid_size.x), std::max(target->m_unscaled_size.y, valid_size.y)))
			FollowTargetTexture(src, target, old_texture);
		return;
	}
	if (!IsPageCopy() && !d.mem_clear)
		return;

	// Whole pages written by a copy or clear are valid whole, when the scissor lets the draw write them.
	const GSVector4i& scissor = m_active_context->pixel_scissor;
	const GSVector4i page_rect(m_draw_rect.x - m_draw_rect.x % pgs.x, m_draw_rect.y - m_draw_rect.y % pgs.y,
		(m_draw_rect.z + pgs.x - 1) / pgs.x * pgs.x, (m_draw_rect.w + pgs.y - 1) / pgs.y * pgs.y);
	if (!page_rect.rintersect(scissor).eq(page_rect))
		return;
	target->UpdateValidity(page_rect, true);

	// A clear that stops one page short of the next draw's frame leaves that page cleared too.
	const GSDrawingContext* next = GetNextDrawContext();
	if (d.mem_clear && next)
	{
		const u32 tbp = static_cast<u32>(target->m_TEX0.TBP0);
		const u32 end = GSLocalMemory::GetUnwrappedEndBlockAddress(tbp, static_cast<u32>(bw), buffer_psm, page_rect);
		const u32 next_page = (end + 1) / 32;
		if (static_cast<u32>(next->FRAME.FBP) == next_page + 1)
		{
			const GSVector2i at = PageOffset(static_cast<int>(next_page * 32 - tbp), static_cast<u32>(bw), buffer_psm);
			target->UpdateValidity(GSVector4i(at.x, at.y, at.x + pgs.x, at.y + pgs.y), true);
		}
	}
}

bool GSRendererHW::DrawColourTarget(DrawDecisions& d, DrawTargets& t)
{
	const DrawContextCopy& dc = m_draw_ctx;
	const GIFRegFRAME& FRAME = dc.FRAME;
	const u32 fbp_block = static_cast<u32>(FRAME.FBP) * 32;
	const u32 fbw = static_cast<u32>(FRAME.FBW);
	const u32 fpsm = static_cast<u32>(FRAME.PSM);
	Source* src = t.src;
	const Target* origin = src ? src->m_origin_target : nullptr;

	// ---- the target register ----

	GIFRegTEX0 TEX0_rt = {};
	TEX0_rt.TBP0 = fbp_block;
	TEX0_rt.TBW = fbw;
	TEX0_rt.PSM = fpsm;
	if (m_channel_shuffle && m_channel_shuffle_fbp != NO_RUN && m_channel_shuffle_end_block != NO_RUN &&
		fbp_block == m_channel_shuffle_end_block + 1)
		TEX0_rt.TBP0 = m_channel_shuffle_fbp;
	if (origin &&
		((t.possible_shuffle && origin->m_TEX0.TBW < fbw && origin->m_valid_rect.w >= m_draw_rect.w) ||
			(m_channel_shuffle && fbw < 3)))
		TEX0_rt.TBW = static_cast<u32>(origin->m_TEX0.TBW);
	const bool both_16bit = Psm(fpsm).bitsPerPixel == 16 && Psm(static_cast<u32>(dc.TEX0.PSM)).bitsPerPixel == 16;
	if (t.possible_shuffle && both_16bit)
	{
		const GSDrawingContext* next = GetNextDrawContext();
		if (next && next->FRAME.FBP == FRAME.FBP)
			TEX0_rt.PSM = static_cast<u32>(next->FRAME.PSM);
	}

	GSVector4i rect = m_draw_rect;
	const u32 rt_tbw = std::max(static_cast<u32>(TEX0_rt.TBW), 1u);
	if (t.possible_shuffle && Psm(fpsm).bitsPerPixel == 16 && g_texture_cache->Has32BitTarget(static_cast<u32>(TEX0_rt.TBP0)))
	{
		// A 16-bit shuffle over 32-bit pixels: the same memory is half as wide across the target's
		// width, or half as tall within it.
		if (rect.z > static_cast<int>(rt_tbw) * 64 + 8)
			rect = GSVector4i(rect.x / 2, rect.y, rect.z / 2, rect.w);
		else
			rect = GSVector4i(rect.x, rect.y / 2, rect.z, rect.w / 2);
	}
	else
	{
		rect = rect.rintersect(GSVector4i(0, 0, t.t_size.x, t.t_size.y));
	}

	// ---- lookup ----

	const u8 native = GSConfig.UserHacks_native_scaling;
	const float lookup_scale =
		(src && src->m_scale != 1.0f && !t.possible_shuffle && (native == 1 || native == 3)) ? GetTextureScaleFactor() : t.scale;
	const bool unscaled_origin = origin && origin->m_scale == 1.0f && origin->m_native_while_upscaling;
	const bool preserve_scale = native != 0 && d.mem_clear != 1 &&
		((std::abs(t.scaling_kind) == 1 && !t.copy_at_source_scale) || (t.scaling_kind == 0 && unscaled_origin) ||
			d.mem_clear == 2);
	const bool buffers_differ = d.mem_clear && static_cast<u32>(TEX0_rt.TBP0) != static_cast<u32>(dc.ZBUF.ZBP) * 32;
	const u32 fm = static_cast<u32>(FRAME.FBMSK);
	Target* rt = g_texture_cache->LookupDrawTarget(TEX0_rt, t.t_size, lookup_scale, GSTextureCache::ColorTarget, true, fm,
		d.preload_frame, d.preserve_rt_color, d.preserve_rt_alpha, rect, t.possible_shuffle, buffers_differ, preserve_scale, src,
		t.ds, t.z_offset);
	t.rt_TEX0 = TEX0_rt;
	if (rt)
	{
		t.rt = rt;
		if (static_cast<u32>(rt->m_TEX0.TBP0) != static_cast<u32>(TEX0_rt.TBP0))
			AlignTargetToBuffer(rt, static_cast<u32>(TEX0_rt.TBP0), static_cast<u32>(TEX0_rt.PSM), d, t);
		return true;
	}

	// ---- nothing found ----

	const bool preserve_rt = d.preserve_rt_color || d.preserve_rt_alpha;
	if (d.mem_clear && t.t_size.y >= t.t_size.x && m_draw_rect.w >= 1023 && m_primitive_cover == CoverFull)
	{
		// A clear taller than any target: GS memory takes it whole.
		const GIFRegZBUF& ZBUF = dc.ZBUF;
		const u32 rt_end = GSLocalMemory::GetUnwrappedEndBlockAddress(fbp_block, fbw, fpsm, m_draw_rect);
		const u32 z_end = GSLocalMemory::GetUnwrappedEndBlockAddress(
			static_cast<u32>(ZBUF.ZBP) * 32, fbw, static_cast<u32>(ZBUF.PSM), m_draw_rect);
		const bool colour_zero = GetConstantDirectWriteMemClearColor() == 0;
		const u32 z1 = m_active_vertices->buff[m_active_indices->buff[std::min(1u, m_active_indices->tail - 1)]].XYZ.Z;
		const bool z_zero = z1 == 0;
		TryGSMemClear(d.no_rt, preserve_rt, !colour_zero && !preserve_rt, rt_end, d.no_ds, d.preserve_depth,
			!z_zero && !d.preserve_depth, z_end);
		CleanupDraw(true);
		return false;
	}
	const bool page_copy = IsPageCopy();
	if (page_copy && origin && static_cast<u32>(origin->m_TEX0.TBP0) <= static_cast<u32>(TEX0_rt.TBP0) &&
		fbw < (static_cast<u32>(origin->m_TEX0.TBW) + 1) / 2)
		TEX0_rt.TBW = static_cast<u32>(origin->m_TEX0.TBW);
	if (t.possible_shuffle && IsSplitTextureShuffle(TEX0_rt, rect))
	{
		// One piece of a shuffle split over several draws: the whole is drawn by the last piece.
		if (static_cast<u32>(TEX0_rt.TBP0) == fbp_block)
			g_texture_cache->InvalidateVideoMem(m_active_context->fb_offset, m_draw_rect, false);
		CleanupDraw(true);
		return false;
	}

	float create_scale = t.scale;
	if (t.scaling_kind < 0 && native != 0 && d.mem_clear != 1)
		create_scale = origin ? origin->m_scale : (t.ds ? t.ds->m_scale : 1.0f);
	t.rt_TEX0 = TEX0_rt;
	rt = g_texture_cache->CreateTarget(TEX0_rt, t.t_size, GetValidSize(src, t.possible_shuffle), create_scale,
		GSTextureCache::ColorTarget, true, fm, false,
		FillsNewTargetFromMemory(d, t.possible_shuffle || IsPossibleChannelShuffle()), preserve_rt, rect, src, t.ds);
	if (!rt)
	{
		CleanupDraw(true);
		return false;
	}
	t.rt = rt;
	if (page_copy && fbw <= 1)
	{
		const GSVector2i& pgs = Psm(static_cast<u32>(TEX0_rt.PSM)).pageSize;
		rt->UpdateValidity(GSVector4i(0, 0, pgs.x, pgs.y), true);
	}

	// A texture read from GS memory inside the new frame: it reads the target from now on.
	if (src && !src->m_origin_target)
	{
		const u32 spsm = static_cast<u32>(src->m_TEX0.PSM);
		const u32 stbp = static_cast<u32>(src->m_TEX0.TBP0);
		const u32 rt_tbp = static_cast<u32>(rt->m_TEX0.TBP0);
		const u32 rt_end = GSLocalMemory::GetUnwrappedEndBlockAddress(
			rt_tbp, static_cast<u32>(rt->m_TEX0.TBW), static_cast<u32>(rt->m_TEX0.PSM), m_draw_rect);
		if (Psm(spsm).bitsPerPixel == Psm(fpsm).bitsPerPixel &&
			(GSUtil::GetChannelMask(spsm) & GSUtil::GetChannelMask(fpsm)) != 0 && rt_tbp <= stbp && stbp < rt_end)
			SampleSourceFromTarget(src, rt);
	}
	return true;
}

void GSRendererHW::SampleSourceFromTarget(Source* src, Target* rt)
{
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const u32 fpsm = static_cast<u32>(FRAME.PSM), fbw = static_cast<u32>(FRAME.FBW);
	g_texture_cache->ReplaceSourceTexture(src, rt->m_texture, rt->m_scale, rt->m_unscaled_size, nullptr, true);
	src->m_origin_target = rt;
	src->m_origin_target_TEX0 = rt->m_TEX0;
	src->m_origin_valid_rect = rt->m_valid_rect;
	src->m_made_from_target = true;
	src->m_samples_target_texture = true;
	src->m_32bit_format = rt->m_32bit_format;
	const u32 stbp = static_cast<u32>(src->m_TEX0.TBP0), rt_tbp = static_cast<u32>(rt->m_TEX0.TBP0);
	const GSVector2i at =
		stbp > rt_tbp ? PageOffset(static_cast<int>(stbp - rt_tbp), static_cast<u32>(rt->m_TEX0.TBW), fpsm) : GSVector2i(0, 0);
	const int tw = 1 << static_cast<u32>(src->m_TEX0.TW), th = 1 << static_cast<u32>(src->m_TEX0.TH);
	src->m_region.SetX(at.x, at.x + tw);
	src->m_region.SetY(at.y, at.y + th);
	src->m_alpha_bounds = {
		static_cast<u8>(std::clamp(rt->m_alpha_min, 0, 255)), static_cast<u8>(std::clamp(rt->m_alpha_max, 0, 255))};
	src->m_alpha_bounds_known = true;
	// The texture's data is still only in GS memory: the target takes it from there before the draw.
	if (rt->m_dirty_rects.empty())
		GSTextureCache::AddDirtyRectTarget(rt, m_draw_rect, fpsm, fbw, GSUtil::GetChannelMask(fpsm), false);
}

void GSRendererHW::DrawTemporaryDepth(DrawDecisions& d, DrawTargets& t)
{
	Target* const rt = t.rt;
	Target* const ds = t.ds;
	const DrawContextCopy& dc = m_draw_ctx;
	GSTextureCache& tc = *g_texture_cache;

	if (rt && ds)
	{
		const int f_off =
			static_cast<int>(static_cast<u32>(dc.FRAME.FBP) * 32) - static_cast<int>(static_cast<u32>(rt->m_TEX0.TBP0));
		const int z_off =
			static_cast<int>(static_cast<u32>(dc.ZBUF.ZBP) * 32) - static_cast<int>(static_cast<u32>(ds->m_TEX0.TBP0));
		const u32 ds_tbp = static_cast<u32>(ds->m_TEX0.TBP0);
		GSTexture* temp = tc.GetTemporaryZ();
		const bool stands_for_ds = temp && tc.GetTemporaryZInfo().ZBP == ds_tbp;
		if (f_off != z_off || stands_for_ds)
		{
			m_temp_z_active = true;
			// The draw is made in rt's pixels; its depth lives in ds's pixels moved by the two offsets.
			const u32 bw = std::max(static_cast<u32>(rt->m_TEX0.TBW), 1u);
			const GSVector2i f = PageOffset(f_off, bw, static_cast<u32>(dc.FRAME.PSM));
			const GSVector2i z = PageOffset(z_off, bw, static_cast<u32>(dc.ZBUF.PSM));
			const GSVector4i ds_to_temp(f.x - z.x, f.y - z.y, f.x - z.x, f.y - z.y);
			const float s = ds->m_scale;
			const GIFRegTEST& T = dc.TEST;
			const bool reads_depth = T.ZTE && static_cast<u32>(T.ZTST) >= ZTST_GEQUAL;

			if (temp)
			{
				const GSTextureCache::TempZAddress info = tc.GetTemporaryZInfo();
				const bool same = stands_for_ds && info.offset == static_cast<u32>(f.y) &&
					info.rt_offset == static_cast<u32>(z.y) && info.offset_x == static_cast<u32>(f.x) &&
					info.rt_offset_x == static_cast<u32>(z.x);
				if (!same)
				{
					if (m_temp_z_copied && stands_for_ds)
					{
						// Depth drawn through it that ds does not have yet goes back first.
						const GSVector4i back = ds->m_valid_rect;
						const int across = static_cast<int>(info.offset_x) - static_cast<int>(info.rt_offset_x);
						const int down = static_cast<int>(info.offset) - static_cast<int>(info.rt_offset);
						CopyDepth(temp, s, back.add32(GSVector4i(across, down, across, down)), ds->m_texture, s, back);
					}
					tc.InvalidateTemporaryZ();
					m_temp_z_active = false;
					m_temp_z_copied = false;
					temp = nullptr;
				}
				else if (reads_depth && !IsEmpty(info.rect_since))
				{
					// Depth written straight into ds since the last use is brought over for the test.
					CopyDepth(ds->m_texture, s, info.rect_since, temp, rt->m_scale, info.rect_since.add32(ds_to_temp));
					GSTextureCache::TempZAddress copied = info;
					copied.rect_since = GSVector4i::zero();
					tc.SetTemporaryZInfo(copied);
				}
			}

			if (!temp && f_off != z_off)
			{
				ds->Update(false);
				const int w = std::min(std::max({rt->m_unscaled_size.x, ds->m_unscaled_size.x, t.t_size.x}), MAX_TARGET_SIZE);
				const int h = std::min(std::max({rt->m_unscaled_size.y, ds->m_unscaled_size.y, t.t_size.y}), MAX_TARGET_SIZE);
				const float ts = rt->m_scale;
				GSTexture* fresh = g_gs_device->CreateDepthStencil(static_cast<int>(std::ceil(ts * static_cast<float>(w))),
					static_cast<int>(std::ceil(ts * static_cast<float>(h))), true, true);
				if (fresh)
				{
					// Depth the draw may test, or that later draws through it keep using, is copied whole;
					// otherwise only what lies under the draw.
					const GSDrawingContext* next = GetNextDrawContext();
					const bool same_next = next && next->FRAME.FBP == dc.FRAME.FBP && next->ZBUF.ZBP == dc.ZBUF.ZBP;
					GSVector4i to = m_draw_rect;
					if (reads_depth || same_next)
						to = ds->m_valid_rect.add32(ds_to_temp);
					CopyDepth(ds->m_texture, s, to.sub32(ds_to_temp), fresh, ts, to);
					tc.SetTemporaryZ(fresh);
					GSTextureCache::TempZAddress record;
					record.ZBP = ds_tbp;
					record.offset = static_cast<u32>(f.y);
					record.rt_offset = static_cast<u32>(z.y);
					record.offset_x = static_cast<u32>(f.x);
					record.rt_offset_x = static_cast<u32>(z.x);
					tc.SetTemporaryZInfo(record);
					t.t_size.y = std::max(t.t_size.y, h);
				}
				else
				{
					Console.Warning("HW: Temporary depth buffer creation failed.");
					m_temp_z_active = false;
				}
			}
		}
	}
	t.temp_z = m_temp_z_active;

	if (!rt)
		return;

	// ---- the draw runs at the colour target's scale ----

	FollowTargetTexture(t.src, rt, t.src ? t.src->m_texture : nullptr);
	t.scale = rt->m_scale;
	if (ds && ds->m_scale != rt->m_scale)
	{
		const float old_scale = ds->m_scale;
		const GSTexture* old_texture = ds->m_texture;
		ds->m_scale = rt->m_scale;
		const GSVector4i whole(0, 0, static_cast<int>(std::ceil(static_cast<float>(ds->m_unscaled_size.x) * ds->m_scale)),
			static_cast<int>(std::ceil(static_cast<float>(ds->m_unscaled_size.y) * ds->m_scale)));
		if (ds->ResizeTexture(ds->m_unscaled_size.x, ds->m_unscaled_size.y, true, true, whole, false))
		{
			ds->m_native_while_upscaling = ds->m_scale == 1.0f && GetUpscaleMultiplier() > 1.0f;
			FollowTargetTexture(t.src, ds, old_texture);
		}
		else
		{
			ds->m_scale = old_scale;
		}
	}
	if ((static_cast<u32>(dc.FRAME.PSM) & 0xF) == 1)
		d.preserve_rt_alpha = d.preserve_rt_alpha || rt->m_alpha_low_valid || rt->m_alpha_high_valid;

	if (m_channel_shuffle)
	{
		if (t.src)
			m_channel_shuffle_tbp = static_cast<u32>(t.src->m_TEX0.TBP0);
		m_channel_shuffle_end_block = rt->m_last_draw_number < s_n ? rt->UnwrappedLastBlock() : 0x3FFF;
	}
	else
	{
		m_channel_shuffle_end_block = NO_RUN;
	}
}
