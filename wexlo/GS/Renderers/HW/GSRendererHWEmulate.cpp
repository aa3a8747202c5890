// Per-draw steps that translate one GS feature each into the draw record: the depth test and depth
// range, dithering, AA1 edge coverage, the frame-buffer write mask (and the write pattern of a texture
// shuffle), channel-shuffle detection and the final choice of texture barriers.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "wexlo/GS/GSDevice.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
	constexpr u32 ZTST_NEVER = 0, ZTST_ALWAYS = 1, ZTST_GEQUAL = 2, ZTST_GREATER = 3;
	constexpr u32 ATST_NEVER = 0;
	constexpr u32 AFAIL_FB_ONLY = 1, AFAIL_ZB_ONLY = 2;
	constexpr u32 EQ_Z = 1u << 18;
	constexpr u32 AA1_LINE = 1, AA1_TRIANGLE = 2, AA1_TRIANGLE_SW_Z = 3;
	constexpr u32 DITHER_SCALED = 1, DITHER_UNSCALED = 2, DITHER_FORCED_32BIT = 3;

	// The largest value of a depth format: 32, 24 or 16 bits.
	u32 DepthFormatMax(u32 zpsm)
	{
		switch (zpsm & 0xF)
		{
			case 0: return 0xFFFFFFFFu;
			case 1: return 0x00FFFFFFu;
			default: return 0x0000FFFFu;
		}
	}
} // namespace

namespace
{
	// Depth is neither tested against anything nor written.
	bool DepthNotTested(const GIFRegTEST& T, const GIFRegZBUF& Z)
	{
		return (T.ZTE && T.ZTST == ZTST_NEVER) || (T.ATE && T.ATST == ATST_NEVER && T.AFAIL != AFAIL_ZB_ONLY) || !T.ZTE || Z.ZMSK;
	}
} // namespace

void GSRendererHW::EmulateZbuffer(const GSTextureCache::Target* ds)
{
	const GIFRegTEST& T = m_draw_ctx.TEST;
	const GS_PRIM_CLASS cls = m_vertex_trace.m_primclass;
	if (ds && T.ZTE)
	{
		m_conf.depth.ztst = T.ZTST;
		if (m_draw_ctx.ZBUF.ZMSK || (m_active_prim->AA1 && cls == GS_LINE_CLASS))
		{
			m_conf.depth.zwe = 0;
			m_draw_ctx.ZBUF.ZMSK = 1;
		}
		else
		{
			m_conf.depth.zwe = 1;
		}
	}
	else
	{
		m_conf.depth.ztst = ZTST_ALWAYS;
	}

	const bool constant_z = (m_vertex_trace.m_eq & EQ_Z) || cls == GS_POINT_CLASS || cls == GS_SPRITE_CLASS;
	m_conf.cb_vs.max_depth = 0xFFFFFFFFu;
	m_conf.cb_ps.TA_MaxDepth_Af.z = 0.0f;
	const bool not_tested = DepthNotTested(T, m_draw_ctx.ZBUF);
	m_conf.ps.zfloor = !constant_z && (!not_tested || (T.ZTE && T.ZTST == ZTST_GREATER));
	m_conf.ps.zclamp = 0;

	// A Z above the format's top is tested and written as the top, also by a test that always passes
	// (ALWAYS, or GEQUAL made ALWAYS for a Z at least the top): unclamped, its low bits would be written.
	const u32 max = DepthFormatMax(static_cast<u32>(m_draw_ctx.ZBUF.PSM));
	if (m_conf.depth.ztst >= ZTST_ALWAYS && m_conf.depth.zwe &&
		static_cast<double>(m_vertex_trace.m_max.p.z) > static_cast<double>(max))
	{
		if (constant_z)
		{
			// The vertex shader clamps what every vertex shares.
			m_conf.cb_vs.max_depth = max;
		}
		else
		{
			m_conf.cb_ps.TA_MaxDepth_Af.z = static_cast<float>(static_cast<double>(max) * 0x1p-32);
			m_conf.ps.zclamp = 1;
		}
	}
}

void GSRendererHW::EmulateDither()
{
	const u8 mode = GSConfig.dithering_ps2;
	if (m_conf.ps.dither)
	{
		m_conf.ps.dither = mode;
	}
	else if (!m_conf.blend_multi_pass.dither)
	{
		if (mode == DITHER_FORCED_32BIT)
		{
			m_conf.ps.dither = DITHER_FORCED_32BIT;
			m_conf.blend_multi_pass.dither = DITHER_FORCED_32BIT;
		}
		return;
	}
	else if (mode == DITHER_FORCED_32BIT)
	{
		m_conf.ps.dither = DITHER_FORCED_32BIT;
	}

	// Sixteen signed 3-bit entries, one every four bits, row by row.
	u64 dimx;
	static_assert(sizeof(dimx) == sizeof(m_active_env->DIMX));
	std::memcpy(&dimx, &m_active_env->DIMX, sizeof(dimx));
	const auto entry = [dimx](int i, int j)
	{
		int v = static_cast<int>((dimx >> (16 * i + 4 * j)) & 7);
		if (v & 4)
			v -= 8;
		return static_cast<float>(v);
	};
	for (int i = 0; i < 4; i++)
		m_conf.cb_ps.DitherMatrix[i] = GSVector4(entry(i, 0), entry(i, 1), entry(i, 2), entry(i, 3));

	// The GS wraps every written colour under COLCLAMP 0, blended or not. A draw without a blend of
	// its own leaves a channel's byte only by its dither (a colour of 254 with +3 is 1, not 255):
	// the shader wraps it, as the blend step has it do for the blends it keeps in the shader.
	const bool dithered = m_conf.ps.dither == DITHER_SCALED || m_conf.ps.dither == DITHER_UNSCALED;
	if (dithered && !m_active_env->COLCLAMP.CLAMP && !m_conf.blend.enable && !m_conf.ps.colclip_hw)
		m_conf.ps.colclip = 1;
}

void GSRendererHW::EmulateAA1()
{
	if (!IsCoverageAlphaSupported())
		return;
	const GS_PRIM_CLASS cls = m_vertex_trace.m_primclass;
	m_conf.ps.abe = m_active_prim->ABE;
	if (cls == GS_TRIANGLE_CLASS)
	{
		const GIFRegTEST& T = m_draw_ctx.TEST;
		if (DepthNotTested(T, m_draw_ctx.ZBUF))
		{
			m_conf.ps.aa1 = AA1_TRIANGLE;
			return;
		}
		// Coverage is written only where the depth test passes: the shader tests depth itself.
		m_conf.ps.aa1 = AA1_TRIANGLE_SW_Z;
		const GSDeviceFeatures& f = g_gs_device->Features();
		if (f.texture_barrier || f.per_draw_fb_copy)
		{
			if (m_prim_overlap == PRIM_OVERLAP_NO)
				m_conf.require_one_barrier = true;
			else
				m_conf.require_full_barrier = true;
		}
		if (T.ZTE && (T.ZTST == ZTST_GEQUAL || T.ZTST == ZTST_GREATER))
		{
			m_conf.ps.ztst = T.ZTST;
			m_conf.depth.ztst = ZTST_ALWAYS;
		}
	}
	else if (cls == GS_LINE_CLASS)
	{
		m_conf.depth.zwe = 0;
		m_draw_ctx.ZBUF.ZMSK = 1;
		m_conf.ps.aa1 = AA1_LINE;
	}
}

void GSRendererHW::EmulateTextureShuffleAndFbmask(GSTextureCache::Target* rt, GSTextureCache::Source* src)
{
	const u32 fbmsk = static_cast<u32>(m_draw_ctx.FRAME.FBMSK);
	const bool partial_masks = GSConfig.accurate_blending_unit > 0;
	GSHWDrawConfig::ColorMaskSelector& cm = m_conf.colormask;

	if (m_texture_shuffle.type != 0)
	{
		const bool fst = m_active_prim->FST;
		if (m_vertex_trace.m_primclass == GS_SPRITE_CLASS)
			fst ? ConvertSpriteTextureShuffleImpl<GS_SPRITE_CLASS, true>(rt, src)
				: ConvertSpriteTextureShuffleImpl<GS_SPRITE_CLASS, false>(rt, src);
		else
			fst ? ConvertSpriteTextureShuffleImpl<GS_TRIANGLE_CLASS, true>(rt, src)
				: ConvertSpriteTextureShuffleImpl<GS_TRIANGLE_CLASS, false>(rt, src);

		// The frame mask as the 16-bit pixels see it: R 0-4, G 5-9, B 10-14, A 15.
		const u32 m16 =
			((fbmsk >> 3) & 0x1F) | (((fbmsk >> 11) & 0x1F) << 5) | (((fbmsk >> 19) & 0x1F) << 10) | (((fbmsk >> 31) & 1) << 15);
		const u32 lo = m16 & 0xFF, hi = (m16 >> 8) & 0xFF;
		const u32 ch = m_texture_shuffle.channels;
		const u32 rmask = (ch & 0x012) ? lo : 255;
		const u32 gmask = (ch & 0x028) ? hi : 255;
		const u32 bmask = (ch & 0x041) ? lo : 255;
		const u32 amask = (ch & 0x184) ? hi : 255;
		cm.wr = rmask != 255;
		cm.wg = gmask != 255;
		cm.wb = bmask != 255;
		cm.wa = amask != 255;

		m_conf.ps.shuffle = 1;
		m_conf.ps.shuffle_same = (ch & 0x100) != 0;
		m_conf.ps.real16src = m_texture_shuffle.real16src;
		m_conf.ps.process_rg = ((ch & 0x035) ? 1 : 0) | ((ch & 0x03A) ? 2 : 0);
		m_conf.ps.process_ba = ((ch & 0x1CA) ? 1 : 0) | ((ch & 0x1C5) ? 2 : 0);
		m_conf.ps.shuffle_across = (ch & 0x10F) != 0;
		m_conf.ps.write_rg = (cm.wr || cm.wg) && m_draw_ctx.TEST.DATE;
		m_conf.ps.dst_fmt = 0;

		const auto partial = [](u32 m) { return m != 0 && m != 255; };
		if (partial(rmask) || partial(gmask) || partial(bmask) || partial(amask))
		{
			if (partial_masks)
			{
				m_conf.ps.fbmask = 1;
				m_conf.cb_ps.FbMask = GSVector4i(
					static_cast<int>(rmask), static_cast<int>(gmask), static_cast<int>(bmask), static_cast<int>(amask));
				m_conf.require_one_barrier = true;
			}
		}

		if (rt)
		{
			if (amask != 255)
				rt->m_alpha_low_valid = true;
			if (cm.wa)
				rt->m_alpha_high_valid = true;
		}
		m_split_texture_shuffle_pages = 0;
		m_split_texture_shuffle_rows = 0;
		m_split_texture_shuffle_start_fbp = 0;
		m_split_texture_shuffle_start_tbp = 0;
		m_split_texture_shuffle_fbw = 0;
		// The shuffle reads whole texels now: region modes become their plain forms.
		GIFRegCLAMP& clamp = m_draw_ctx.CLAMP;
		if (clamp.WMS >= 2)
			clamp.WMS = clamp.WMS == 2 ? 1 : 0;
		if (clamp.WMT >= 2)
			clamp.WMT = clamp.WMT == 2 ? 1 : 0;
		if (rt)
			m_primitive_cover = m_draw_rect.rintersect(rt->m_valid_rect).eq(rt->m_valid_rect) ? CoverFull : CoverGaps;
		return;
	}

	const u32 psm = static_cast<u32>(m_draw_ctx.FRAME.PSM);
	const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[psm];
	m_conf.ps.dst_fmt = e.colorClass & 3;
	const u32 fmask = e.frameMask;
	const u32 masked = fbmsk & fmask;
	bool partly = false, colour_partly = false;
	u32 per[4];
	for (int i = 0; i < 4; i++)
	{
		const u32 f = (fmask >> (8 * i)) & 0xFF;
		const u32 m = (masked >> (8 * i)) & 0xFF;
		per[i] = m;
		const bool written = m != f;
		cm.key = static_cast<u8>((cm.key & ~(1u << i)) | (written ? 1u << i : 0u));
		if (written && m != 0)
		{
			partly = true;
			colour_partly = colour_partly || i < 3;
		}
	}
	if (partly && partial_masks)
	{
		m_conf.ps.fbmask = 1;
		m_conf.cb_ps.FbMask =
			GSVector4i(static_cast<int>(per[0]), static_cast<int>(per[1]), static_cast<int>(per[2]), static_cast<int>(per[3]));
		const GSDeviceFeatures& f = g_gs_device->Features();
		if (m_active_prim->ABE && colour_partly && (f.texture_barrier || f.per_draw_fb_copy))
			m_conf.require_full_barrier = true;
		else
			m_conf.require_one_barrier = true;
	}
}

bool GSRendererHW::TestChannelShuffle(GSTextureCache::Target* /*rt*/)
{
	if (!m_channel_shuffle && !IsPossibleChannelShuffle())
	{
		m_channel_shuffle = false;
		return false;
	}
	m_channel_shuffle = true;
	return true;
}

void GSRendererHW::DetermineBarriers(GSTextureCache::Target* rt, GSTextureCache::Source* /*src*/)
{
	const GSDeviceFeatures& f = g_gs_device->Features();
	if (f.framebuffer_fetch)
	{
		// The pass reads the frame buffer in the shader anyway; only a shader depth read still needs them.
		const bool reads_depth =
			f.depth_feedback && (m_conf.ps.afail == AFAIL_FB_ONLY || m_conf.ps.afail >= 4 || m_conf.ps.aa1 == AA1_TRIANGLE_SW_Z);
		if (!reads_depth)
		{
			m_conf.require_one_barrier = false;
			m_conf.require_full_barrier = false;
		}
	}
	if (!f.texture_barrier && !f.per_draw_fb_copy)
		m_conf.require_full_barrier = false;
	if (!m_conf.require_full_barrier)
		return;
	if (m_prim_overlap != PRIM_OVERLAP_NO && m_texture_shuffle.type == 0 && !m_channel_shuffle)
	{
		const bool keep_boxes = f.per_draw_fb_copy && !f.texture_barrier;
		if (m_drawlist.empty())
			GetPrimitiveOverlapDrawlist(true, keep_boxes, rt ? rt->m_scale : 1.0f, nullptr);
		m_conf.draw_list = &m_drawlist;
		m_conf.draw_list_extra = &m_drawlist_bbox;
		return;
	}
	m_conf.require_full_barrier = false;
	m_conf.require_one_barrier = true;
}

bool GSRendererHW::CanUseTexIsFB(const GSTextureCache::Target* rt, const GSTextureCache::Source* src, const TextureRange& tmm)
{
	(void)rt;
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const bool region = src && (src->m_region.HasX() || src->m_region.HasY());
	if (GSConfig.accurate_blending_unit == 0 || (region && static_cast<u32>(FRAME.FBP) * 32 != static_cast<u32>(TEX0.TBP0)))
		return false;
	if (m_channel_shuffle)
		return true;
	if (m_texture_shuffle.type != 0)
	{
		const int ox = src && src->m_region.HasX() ? src->m_region.GetMinX() : 0;
		const int oy = src && src->m_region.HasY() ? src->m_region.GetMinY() : 0;
		return tmm.rect.y + oy == m_draw_rect.y && std::abs(tmm.rect.x + ox - m_draw_rect.x) <= 16;
	}
	const GSDeviceFeatures& f = g_gs_device->Features();
	const bool overlap = m_prim_overlap != PRIM_OVERLAP_NO;
	if (!f.texture_barrier && !f.per_draw_fb_copy && overlap)
		return false;
	// A clamp that cuts into the sampled area would read other pixels than the frame holds there.
	const GIFRegCLAMP& C = m_draw_ctx.CLAMP;
	const GSVector4i& cov = tmm.rect;
	const auto fits = [](u32 mode, u32 min, u32 max, int start, int end)
	{
		if (mode == 2)
			return static_cast<int>(min) <= start && static_cast<int>(max) + 1 >= end;
		if (mode == 3)
			return ((static_cast<u32>(end - 2) & ~min) & 0x3FF) == 0;
		return true;
	};
	if (!fits(static_cast<u32>(C.WMS), static_cast<u32>(C.MINU), static_cast<u32>(C.MAXU), cov.x, cov.z) ||
		!fits(static_cast<u32>(C.WMT), static_cast<u32>(C.MINV), static_cast<u32>(C.MAXV), cov.y, cov.w))
		return false;

	const GSVertexTrace& vt = m_vertex_trace;
	const auto one_to_one = [&vt]()
	{
		return std::fabs(vt.m_min.t.x - vt.m_min.p.x) <= 1.0f && std::fabs(vt.m_min.t.y - vt.m_min.p.y) <= 1.0f &&
			std::fabs(vt.m_max.t.x - vt.m_max.p.x) <= 1.0f && std::fabs(vt.m_max.t.y - vt.m_max.p.y) <= 1.0f;
	};
	if (overlap && vt.m_primclass != GS_SPRITE_CLASS)
		return vt.m_primclass == GS_TRIANGLE_CLASS && static_cast<u32>(FRAME.FBMSK) == 0xFFFFFFu && one_to_one();
	if (vt.m_filter.opt_linear)
		return false;
	const GSLocalMemory::GSPsmEntry& te = GSLocalMemory::m_psm[TEX0.PSM];
	if (te.paletteSize != 0 && te.bitsPerPixel < GSLocalMemory::m_psm[FRAME.PSM].bitsPerPixel)
		return true;
	return one_to_one();
}

bool GSRendererHW::IsDepthWritten() const
{
	const GIFRegTEST& T = m_draw_ctx.TEST;
	return T.ZTE && !m_draw_ctx.ZBUF.ZMSK && T.ZTST != ZTST_NEVER && !(T.ATE && T.ATST == ATST_NEVER && T.AFAIL != AFAIL_ZB_ONLY);
}

bool GSRendererHW::HandleTextureHazards(bool tex_is_rt, bool tex_is_ds, bool one_barrier_only)
{
	const GSDeviceFeatures& f = g_gs_device->Features();
	const bool barriers = f.texture_barrier || f.per_draw_fb_copy;
	const auto require = [&]()
	{
		if (one_barrier_only || m_prim_overlap == PRIM_OVERLAP_NO || m_channel_shuffle || !barriers)
			m_conf.require_one_barrier = true;
		else
			m_conf.require_full_barrier = true;
	};
	if (tex_is_rt && m_conf.texture == m_conf.render_target)
	{
		m_conf.tex_hazard = GSHWDrawConfig::TextureHazard::RT;
		require();
		return true;
	}
	if (tex_is_ds && m_conf.texture == m_conf.depth_stencil)
	{
		const bool depth_written = IsDepthWritten();
		// A depth target bound read-only can be sampled while it is bound.
		if (f.sample_bound_depth && !depth_written)
			return true;
		if (depth_written || !barriers)
			return false;
		m_conf.tex_hazard = GSHWDrawConfig::TextureHazard::DEPTH;
		require();
	}
	return true;
}
