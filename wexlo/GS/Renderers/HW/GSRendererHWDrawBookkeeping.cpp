// The last stage of the hardware draw: telling the texture cache what the draw changed. The draw's
// own temporary source goes, the targets learn which of their pixels now hold valid data and when
// they were last drawn, the temporary depth texture keeps or hands back what it accumulated, and the
// GS memory the draw wrote stops being trusted by the sources and the targets of the other kind.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSUtil.h"

#include <algorithm>

namespace
{
	constexpr u32 PSMCT32 = 0x00;
	constexpr u32 ATST_NEVER = 0, AFAIL_ZB_ONLY = 2;

	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		return GSLocalMemory::m_psm[psm & 63];
	}

	// Where a buffer starting at block `block` sits in a target starting at `base` that is `bw` pages
	// wide, in pixels of psm: whole pages across, then whole page rows down.
	GSVector2i PageOffset(u32 block, u32 base, int bw, u32 psm)
	{
		const int pages = (static_cast<int>(block) - static_cast<int>(base)) / 32;
		const GSVector2i pg = Psm(psm).pageSize;
		return GSVector2i((pages % bw) * pg.x, (pages / bw) * pg.y);
	}

	GSVector4i Moved(const GSVector4i& r, int dx, int dy)
	{
		return r + GSVector4i(dx, dy, dx, dy);
	}

	// The frame mask a texture shuffle writes through: its 5:5:5:1 packing, in both 16-bit halves.
	u32 ShuffleMask(u32 fbmsk)
	{
		const u32 m16 = ((fbmsk >> 3) & 0x1F) | ((fbmsk >> 6) & 0x3E0) | ((fbmsk >> 9) & 0x7C00) | ((fbmsk >> 16) & 0x8000);
		return m16 | (m16 << 16);
	}
} // namespace

// Whether a draw's rectangle may grow a target's valid area: a shuffle or clear reaching past twice
// the displayed height does not tell the buffer's size; nor does a texture shuffle, whose rectangle
// is in the 16-bit view's coordinates. Without a display (height 0) there is no such bound.
struct GSRendererHW::TargetGrowthRule
{
	bool shuffle_or_clear;
	bool texture_shuffle;
	int display_h;
	const GIFRegZBUF& ZBUF;

	bool Shuffle(const GSVector4i& r) const { return (display_h == 0 || 2 * display_h >= r.w) && !texture_shuffle; }
	bool Depth(const GSVector4i& r) const { return shuffle_or_clear ? Shuffle(r) : !ZBUF.ZMSK; }
};

__attribute__((always_inline)) inline void GSRendererHW::KeepTemporaryDepth(const TargetGrowthRule& grow,
	const GSDrawingContext& ctx, const GSVector4i& rect, GSTextureCache::Target* rt, GSTextureCache::Target* ds,
	GSTexture* temp_z, bool z_written)
{
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GIFRegZBUF& ZBUF = m_draw_ctx.ZBUF;
	const int bw = std::max(static_cast<int>(rt->m_TEX0.TBW), 1);
	const GSVector2i f =
		PageOffset(static_cast<u32>(FRAME.FBP) << 5, static_cast<u32>(rt->m_TEX0.TBP0), bw, static_cast<u32>(FRAME.PSM));
	const GSVector2i z =
		PageOffset(static_cast<u32>(ZBUF.ZBP) << 5, static_cast<u32>(ds->m_TEX0.TBP0), bw, static_cast<u32>(ZBUF.PSM));

	if (z_written)
	{
		const GSVector4i r = Moved(rect, z.x - f.x, z.y - f.y);
		ds->UpdateValidity(r, grow.Depth(r));
	}

	// The temporary texture goes back into ds when the next draw will not use it in the same
	// arrangement, or after a channel shuffle that is not one page of a page-by-page copy.
	const GSDrawingContext& next = m_live_env.CTXT[m_live_env.PRIM.CTXT];
	const bool arrangement_ends =
		m_flush_reason == FLUSH_CONTEXT_CHANGE && (next.ZBUF.ZBP != ctx.ZBUF.ZBP || next.FRAME.FBP != ctx.FRAME.FBP);
	if (arrangement_ends || (m_channel_shuffle && !IsPageCopy()))
	{
		// q is in the buffers' own coordinates: the temporary texture holds it at the frame's
		// place, ds at the depth's. Accumulated depth goes back over the whole of ds's valid area.
		GSVector4i q;
		bool copy = true;
		if (m_temp_z_copied)
			q = Moved(ds->m_valid_rect, -z.x, -z.y);
		else if (z_written)
			q = Moved(rect, -f.x, -f.y);
		else
			copy = false;
		if (copy)
		{
			const float s = ds->m_scale;
			const auto scaled = [s](const GSVector4i& r)
			{
				return GSVector4(static_cast<float>(r.x) * s, static_cast<float>(r.y) * s, static_cast<float>(r.z) * s + 1.0f,
					static_cast<float>(r.w) * s + 1.0f);
			};
			const GSVector4 tsize(static_cast<float>(temp_z->GetWidth()), static_cast<float>(temp_z->GetHeight()),
				static_cast<float>(temp_z->GetWidth()), static_cast<float>(temp_z->GetHeight()));
			const GSVector4 src = scaled(Moved(q, f.x, f.y)) / tsize;
			const GSVector4 dst = GSVector4(GSVector4i(scaled(Moved(q, z.x, z.y))));
			g_gs_device->StretchRectAuto(temp_z, src, ds->m_texture, dst, Filter::Nearest, 32, 32);
		}
		m_temp_z_copied = false;
	}
	else
	{
		m_temp_z_copied = m_temp_z_copied || z_written;
	}
}

__attribute__((always_inline)) inline void GSRendererHW::TrackDepthBesideTemporary(
	const TargetGrowthRule& grow, const GSVector4i& rect, GSTextureCache::Target* ds)
{
	// ds itself was drawn; the temporary texture's record learns which part of ds has moved on,
	// so that the next draw through it brings that part in first.
	const bool can_grow = grow.Depth(rect);
	ds->UpdateValidity(rect, can_grow);
	ds->UpdateDrawn(rect, can_grow);
	GSTextureCache::TempZAddress info = g_texture_cache->GetTemporaryZInfo();
	if (static_cast<u32>(ds->m_TEX0.TBP0) == info.ZBP)
	{
		const GSVector4i since = info.rect_since;
		if (since.x < since.z && since.y < since.w)
			info.rect_since = GSVector4i(
				std::min(since.x, rect.x), std::min(since.y, rect.y), std::max(since.z, rect.z), std::max(since.w, rect.w));
		else
			info.rect_since = rect;
		g_texture_cache->SetTemporaryZInfo(info);
	}
}

__attribute__((always_inline)) inline void GSRendererHW::DumpDrawTargets(
	GSTextureCache::Target* rt, GSTextureCache::Target* ds, GSTexture* temp_z)
{
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GIFRegZBUF& ZBUF = m_draw_ctx.ZBUF;
	const u64 frame = g_perfmon.GetFrame();
	if (GSConfig.ShouldDump(s_n, static_cast<int>(frame)))
	{
		const long long n = static_cast<long long>(s_n);
		const long long fn = static_cast<long long>(frame);
		// What the colour-clip texture holds belongs in rt's picture; the device keeps the texture.
		GSTexture* const colclip = g_gs_device->ColclipTarget();
		if (colclip && rt)
		{
			const GSVector4 area(m_conf.colclip_update_area);
			const GSVector2i cs = colclip->GetSize();
			const GSVector4 size(
				static_cast<float>(cs.x), static_cast<float>(cs.y), static_cast<float>(cs.x), static_cast<float>(cs.y));
			g_gs_device->StretchRect(colclip, area / size, rt->m_texture, area,
				ShaderConvertSelector(ShaderConvert::COLCLIP_RESOLVE, 0xF), Filter::Nearest);
		}
		// A held channel-shuffle record has not drawn into rt yet.
		if (rt && GSConfig.SaveRT && !m_channel_shuffle_target)
		{
			rt->m_texture->Save(GetDrawDumpPath("%05lld_f%05lld_rt1_%05x_(%05x)_%s.bmp", n, fn, static_cast<u32>(FRAME.FBP) << 5,
				static_cast<u32>(rt->m_TEX0.TBP0), GSUtil::GetPSMName(static_cast<int>(FRAME.PSM))));
		}
		GSTexture* const depth = m_temp_z_active ? temp_z : ds ? ds->m_texture : nullptr;
		if (ds && GSConfig.SaveDepth && depth)
		{
			depth->Save(GetDrawDumpPath("%05lld_f%05lld_rz1_%05x_%s.bmp", n, fn, static_cast<u32>(ZBUF.ZBP) << 5,
				GSUtil::GetPSMName(static_cast<int>(ZBUF.PSM))));
		}
	}
}

__attribute__((always_inline)) inline void GSRendererHW::InvalidateDrawnMemory(const DrawDecisions& d,
	const GSDrawingContext& ctx, const GSVector4i& rect, GSTextureCache::Target* rt, bool frame_written, bool texture_shuffle)
{
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GIFRegZBUF& ZBUF = m_draw_ctx.ZBUF;
	// The removals by address below may take ds (frame write) or rt (depth write) with them; neither
	// is used after the removal that can reach it.
	if (frame_written && !d.no_rt)
	{
		// A GPU palette taken from rt is stale once rt is drawn again.
		GSClut& clut = m_local_memory.m_clutCache;
		if (rt && clut.m_gpuClutCurrent && clut.m_gpuSource == rt->m_texture && rt->m_last_draw_number > clut.m_gpuDrawNumber)
		{
			clut.m_gpuDrawNumber = rt->m_last_draw_number;
			clut.m_gpuUpdate = 1;
		}

		g_texture_cache->InvalidateVideoMem(ctx.fb_offset, rect, false);
		g_texture_cache->InvalidateVideoMemType(GSTextureCache::DepthTarget, static_cast<u32>(FRAME.FBP) << 5,
			static_cast<u32>(FRAME.PSM), texture_shuffle ? ShuffleMask(static_cast<u32>(FRAME.FBMSK)) : d.fm, false);

		if (rt && !m_temp_z_active && g_texture_cache->GetTemporaryZ())
		{
			const u32 b = g_texture_cache->GetTemporaryZInfo().ZBP;
			const u32 tbp = static_cast<u32>(rt->m_TEX0.TBP0), tbw = static_cast<u32>(rt->m_TEX0.TBW),
					  psm = static_cast<u32>(rt->m_TEX0.PSM);
			const u32 start = GSLocalMemory::GetStartBlockAddress(tbp, tbw, psm, rect);
			const u32 end = GSLocalMemory::GetEndBlockAddress(tbp, tbw, psm, rect);
			if (start <= b && b < end)
			{
				g_texture_cache->InvalidateTemporaryZ();
				// What it held for ds lies under the frame write now: nothing is left to copy back.
				m_temp_z_copied = false;
			}
		}
	}

	if (d.zm != 0xFFFFFFFFu && !d.no_ds)
	{
		g_texture_cache->InvalidateVideoMem(ctx.zb_offset, rect, false);
		g_texture_cache->InvalidateVideoMemType(
			GSTextureCache::ColorTarget, static_cast<u32>(ZBUF.ZBP) << 5, static_cast<u32>(ZBUF.PSM), d.zm, false);
	}
}

void GSRendererHW::DrawBookkeeping(DrawDecisions& d, DrawTargets& t)
{
	const GSDrawingContext& ctx = *m_active_context;
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GIFRegZBUF& ZBUF = m_draw_ctx.ZBUF;
	const GIFRegTEST& TEST = m_draw_ctx.TEST;
	const GSVector4i rect = m_draw_rect;
	GSTextureCache::Target* const rt = t.rt;
	GSTextureCache::Target* const ds = t.ds;

	const u32 fm_mask = Psm(static_cast<u32>(FRAME.PSM)).frameMask;
	const bool frame_written = (d.fm & fm_mask) != fm_mask;
	const bool texture_shuffle = m_texture_shuffle.type != 0;
	const bool shuffle_or_clear = d.mem_clear != 0 || texture_shuffle || m_channel_shuffle;
	const bool always_fails = TEST.ATE && TEST.ATST == ATST_NEVER;
	// Without a display (height 0) a clear's pixels belong to the target, however far they reach.
	const TargetGrowthRule grow{shuffle_or_clear, texture_shuffle, m_pcrtc.GetResolution().y, ZBUF};

	// The source made for this draw alone goes before any target does: it may be one of theirs.
	g_texture_cache->InvalidateTemporarySource();

	// The targets copied into a grown rt or ds have been absorbed. A removal by address at rt's or
	// ds's own base could reach the draw's own target, still needed below: such a one stays.
	if (t.rt_overlap && (!rt || t.rt_overlap->m_TEX0.TBP0 != rt->m_TEX0.TBP0))
		g_texture_cache->InvalidateVideoMemType(
			GSTextureCache::ColorTarget, static_cast<u32>(t.rt_overlap->m_TEX0.TBP0), PSMCT32, 0, false);
	if (t.ds_overlap && (!ds || t.ds_overlap->m_TEX0.TBP0 != ds->m_TEX0.TBP0))
		g_texture_cache->InvalidateVideoMemType(
			GSTextureCache::DepthTarget, static_cast<u32>(t.ds_overlap->m_TEX0.TBP0), PSMCT32, 0, false);

	// ---- colour validity ----

	if (rt && frame_written)
	{
		bool can_grow;
		if ((static_cast<u32>(FRAME.FBMSK) & fm_mask) == fm_mask)
			can_grow = false;
		else if (always_fails)
			can_grow = (TEST.AFAIL & 1) && (!shuffle_or_clear || grow.Shuffle(rect)); // FB_ONLY or RGB_ONLY still write colour
		else
			can_grow = !shuffle_or_clear || grow.Shuffle(rect);
		rt->UpdateValidity(rect, can_grow);
		if (m_channel_shuffle)
			m_channel_shuffle_fbp = static_cast<u32>(rt->m_TEX0.TBP0);
	}

	// ---- depth validity ----

	const bool z_written =
		ds && d.zm != 0xFFFFFFFFu && TEST.ZTE && !ZBUF.ZMSK && TEST.ZTST != 0 && !(always_fails && TEST.AFAIL != AFAIL_ZB_ONLY);
	GSTexture* const temp_z = g_texture_cache->GetTemporaryZ();

	if (m_temp_z_active && rt && ds && temp_z)
		KeepTemporaryDepth(grow, ctx, rect, rt, ds, temp_z, z_written);
	else if (!m_temp_z_active && z_written && temp_z)
		TrackDepthBesideTemporary(grow, rect, ds);

	// ---- dumps ----

	DumpDrawTargets(rt, ds, temp_z);

	// ---- draw numbers ----

	if (rt)
		rt->m_last_draw_number = s_n;
	if (ds)
		ds->m_last_draw_number = s_n;

	// ---- GS memory ----

	InvalidateDrawnMemory(d, ctx, rect, rt, frame_written, texture_shuffle);

	CleanupDraw(false);
}
