// The third stage of the hardware draw: with the source and the targets known, the draw record is
// filled by the emulation steps in their fixed order and handed to the device, or held back while a
// run of page-by-page channel shuffles is collapsed into one wide draw. The optional "before" dumps
// and the per-game fixes that can take the draw over come first.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSUtil.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
	constexpr u32 PSMCT32 = 0x00, PSMCT24 = 0x01;
	constexpr u32 BLEND_ZERO = 2, BLEND_FIX = 2;
	constexpr u32 AFAIL_FB_ONLY = 1, AFAIL_RGB_ONLY = 3;
	constexpr u32 PS_AFAIL_FB_ONLY = 1, PS_AFAIL_RGB_ONLY_SW_Z = 5;
	constexpr u32 ZTST_GEQUAL = 2, ZTST_GREATER = 3;
	constexpr u32 AA1_TRIANGLE_SW_Z = 3;
	constexpr u32 CLAMP_REGION_REPEAT = 3;
	constexpr u32 CHANNEL_RED = 1, CHANNEL_GREEN = 2, CHANNEL_ALPHA = 4, CHANNEL_GXBY = 6;
	constexpr u32 TFX_NONE = 4;
	constexpr u32 EQ_Z = 1u << 18, EQ_Q = 1u << 22;
	// The collapsed draw of a channel shuffle covers this many pixels in both directions.
	constexpr int SHUFFLE_SIZE = 1024;

	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		return GSLocalMemory::m_psm[psm & 63];
	}

	bool IsDepthTexture(const GSTexture* t)
	{
		return t && (t->IsDepthStencil() || t->GetFormat() == GSTexture::Format::R32F);
	}

	// (0 - 0) * C + 0 or (A - B) * 0 + 0: the blend writes zero whatever the colours.
	bool BlendAlwaysZero(const GIFRegALPHA& A)
	{
		return (A.A == BLEND_ZERO && A.B == BLEND_ZERO && A.D == BLEND_ZERO) ||
			(A.C == BLEND_FIX && A.FIX == 0 && A.D == BLEND_ZERO);
	}

	// The alpha shift of a green-and-blue-to-alpha shuffle, from the top byte of its frame mask; 0
	// for a mask that is not one of the shifted forms.
	u32 GxbyShift(u32 top)
	{
		switch (top)
		{
			case 0xFE: return 1;
			case 0xFC: return 2;
			case 0xF8: return 3;
			case 0xF0: return 4;
			case 0xE0: return 5;
			case 0xC0: return 6;
			case 0x80: return 7;
			default: return 0;
		}
	}

	// rect in GS pixels, widened by grow on each side, scaled, truncated and kept inside size.
	GSVector4i ScaleArea(const GSVector4& rect, float grow, float scale, const GSVector2i& size)
	{
		const GSVector4 r = (rect + GSVector4(-grow, -grow, grow, grow)) * GSVector4(scale);
		return GSVector4i(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.z), static_cast<int>(r.w))
			.rintersect(GSVector4i(0, 0, size.x, size.y));
	}
} // namespace

__attribute__((always_inline)) inline void GSRendererHW::DumpDrawInputs(
	const GSTextureCache::Source* src, const GSTextureCache::Target* rt, const GSTextureCache::Target* ds, GSTexture* temp_z)
{
	const DrawContextCopy& dc = m_draw_ctx;
	const long long draw_n = static_cast<long long>(s_n);
	const long long frame_n = static_cast<long long>(g_perfmon.GetFrame());
	const char* psm_name = GSUtil::GetPSMName(static_cast<int>(dc.FRAME.PSM));
	if (src && src->m_texture && GSConfig.SaveTexture)
	{
		const GIFRegCLAMP& C = dc.CLAMP;
		const u32 origin_bp = static_cast<u32>(src->m_origin_target ? src->m_origin_target->m_TEX0.TBP0 : src->m_TEX0.TBP0);
		src->m_texture->Save(GetDrawDumpPath("%05lld_f%05lld_itex_%s_%05x(%05x)_%s_%d%d_%02x_%02x_%02x_%02x.dds", draw_n, frame_n,
			src->m_origin_target ? "tgt" : "gs", static_cast<u32>(dc.TEX0.TBP0), origin_bp,
			GSUtil::GetPSMName(static_cast<int>(dc.TEX0.PSM)), static_cast<int>(C.WMS), static_cast<int>(C.WMT),
			static_cast<u32>(C.MINU), static_cast<u32>(C.MAXU), static_cast<u32>(C.MINV), static_cast<u32>(C.MAXV)));
		if (src->m_palette_texture)
		{
			src->m_palette_texture->Save(GetDrawDumpPath("%05lld_f%05lld_itpx_%05x_%s.dds", draw_n, frame_n,
				static_cast<u32>(dc.TEX0.CBP), GSUtil::GetPSMName(static_cast<int>(dc.TEX0.CPSM))));
		}
	}
	if (rt && rt->m_texture && GSConfig.SaveRT)
	{
		rt->m_texture->Save(GetDrawDumpPath("%05lld_f%05lld_rt0_%05x_(%05x)_%s.bmp", draw_n, frame_n,
			static_cast<u32>(dc.FRAME.FBP) * 32, static_cast<u32>(rt->m_TEX0.TBP0), psm_name));
	}
	GSTexture* const depth = temp_z ? temp_z : (ds ? ds->m_texture : nullptr);
	if (ds && depth && GSConfig.SaveDepth)
	{
		depth->Save(GetDrawDumpPath("%05lld_f%05lld_rz0_%05x_(%05x)_%s.bmp", draw_n, frame_n, static_cast<u32>(dc.ZBUF.ZBP) * 32,
			static_cast<u32>(ds->m_TEX0.TBP0), GSUtil::GetPSMName(static_cast<int>(dc.ZBUF.PSM))));
	}
}

__attribute__((always_inline)) inline void GSRendererHW::AdjustSpritesToTarget(
	const DrawDecisions& d, const GSTextureCache::Source* src, const GSTextureCache::Target* rt)
{
	const DrawContextCopy& dc = m_draw_ctx;
	const GIFRegPRIM& prim = *m_active_prim;
	const GSVertexTrace& vt = m_vertex_trace;
	const u8 hpo = GSConfig.UserHacks_HalfPixelOffset;
	const bool linear = vt.m_filter.opt_linear;
	const GS_PRIM_CLASS cls = vt.m_primclass;
	const bool tex_depth = Psm(static_cast<u32>(dc.TEX0.PSM)).isDepth != 0;
	const bool plain_source = src && !src->m_made_from_target && !src->m_origin_target;
	const float rt_scale = rt ? rt->m_scale : 1.0f;
	bool rounded = false;
	m_jxo_texel_quads = false;
	if (g_jxo_fixes.sprite_coverage && prim.TME && !prim.AA1 && m_uses_texture && plain_source && rt && !linear && !tex_depth &&
		!m_channel_shuffle && m_texture_shuffle.type == 0 && !IsMipMapDraw() && rt->m_mod_xy_offset <= 1 &&
		(rt_scale == 1.0f ? hpo != 5 : hpo < 4))
	{
		if (cls == GS_TRIANGLE_CLASS && (vt.m_eq & EQ_Z) && ((vt.m_eq & EQ_Q) || prim.FST))
		{
			m_jxo_texel_quads = JxoTrianglesAreTexelQuads();
			if (m_jxo_texel_quads)
				g_jxo_fixes.sprite_coverage_draws.fetch_add(1, std::memory_order_relaxed);
		}
		else if (cls == GS_SPRITE_CLASS && prim.FST)
		{
			m_jxo_texel_quads = true;
			g_jxo_fixes.sprite_coverage_draws.fetch_add(1, std::memory_order_relaxed);
			// On an upscaled target the rounding below does it, at the target's scale.
			if (!CanUpscale() || rt_scale <= 1.0f)
				RoundSpriteOffset<false>();
			rounded = true;
		}
	}
	if (g_jxo_fixes.sprite_coverage && prim.TME && prim.FST && m_uses_texture && linear && plain_source && rt &&
		cls == GS_SPRITE_CLASS && !tex_depth && !m_channel_shuffle && m_texture_shuffle.type == 0 && CanUpscale() &&
		rt_scale > 1.0f && GSConfig.UserHacks_round_sprite_offset <= 1)
	{
		JxoLinearSpriteEdges(rt_scale);
	}
	if (CanUpscale() && rt && cls == GS_SPRITE_CLASS && rt_scale > 1.0f)
	{
		GSVertexBuffer& vb = *m_active_vertices;
		const GSIndexBuffer& ib = *m_active_indices;
		if (GSConfig.UserHacks_align_sprite_X && ib.tail >= 2)
		{
			const GSVertex& v1 = vb.buff[ib.buff[1]];
			const u32 x1 = v1.XYZ.X;
			const u32 u1 = v1.UV.U;
			const bool one_sprite = ib.tail < 4 || vb.buff[ib.buff[2]].XYZ.X != x1;
			if (((x1 - static_cast<u32>(m_active_context->XYOFFSET.OFX)) & 15) == 8 && one_sprite)
			{
				const bool move_u = prim.FST && (u1 & 15) == 0;
				for (u32 i = 1; i < ib.tail; i += 2)
				{
					GSVertex& v = vb.buff[ib.buff[i]];
					v.XYZ.X = static_cast<u16>(v.XYZ.X + 8);
					if (move_u)
						v.UV.U = static_cast<u16>(v.UV.U + 8);
				}
			}
		}
		if (prim.FST && d.draw_sprite_tex && m_uses_texture)
		{
			const s8 mode = GSConfig.UserHacks_round_sprite_offset;
			if (mode >= 2 || (mode == 1 && (!linear || rounded)) || (mode == 0 && rounded))
				linear ? RoundSpriteOffset<true>() : RoundSpriteOffset<false>();
		}
	}
}

__attribute__((always_inline)) inline void GSRendererHW::ChooseChannelShuffleFetch(
	const DrawTargets& t, const GSTextureCache::Target* origin)
{
	DrawContextCopy& dc = m_draw_ctx;
	if (IsDepthTexture(origin->m_texture) && !origin->m_32bit_format)
	{
		if (~static_cast<u32>(dc.FRAME.FBMSK) & 0x00FF0000u)
			m_conf.ps.urban_chaos_hle = 1;
		else
			m_conf.ps.vespary_hle = 1;
		// The byte of each word the coordinates pick, of the two depths the word holds.
		const u32 fetch = static_cast<u32>(t.channel_fetch);
		m_conf.ps.channel = fetch >= CHANNEL_RED && fetch <= CHANNEL_ALPHA ? fetch : CHANNEL_GREEN;
	}
	else if (t.channel_fetch == 0)
	{
		// No channel answered the coordinate test: not a channel shuffle after all.
		m_channel_shuffle = false;
	}
	else if (t.channel_fetch == CHANNEL_GXBY)
	{
		const u32 top = static_cast<u32>(dc.FRAME.FBMSK) >> 24;
		const u32 shift = GxbyShift(top);
		if (shift != 0)
		{
			m_conf.cb_ps.ChannelShuffle = GSVector4i(
				static_cast<int>(top), static_cast<int>(shift), static_cast<int>(top ^ 0xFF), static_cast<int>(8 - shift));
			m_conf.ps.channel = CHANNEL_GXBY;
			dc.FRAME.FBMSK = 0x00FFFFFF;
		}
		else
		{
			m_conf.ps.channel = CHANNEL_GREEN;
		}
	}
	else
	{
		m_conf.ps.channel = static_cast<u32>(t.channel_fetch);
	}
}

__attribute__((always_inline)) inline void GSRendererHW::PlaceChannelShuffle(
	const GSTextureCache::Target* origin, GSTextureCache::Target* rt, bool own_pages)
{
	DrawContextCopy& dc = m_draw_ctx;
	const bool hle = m_conf.ps.urban_chaos_hle || m_conf.ps.vespary_hle;
	m_conf.texture = origin->m_texture;
	const GSVector2i& pgs = Psm(static_cast<u32>(dc.FRAME.PSM)).pageSize;
	const bool inside_rt = GSConfig.UserHacks_TextureInsideRt != 0;
	m_channel_shuffle_regs_repeat = m_draw_rect.width() > pgs.x || m_draw_rect.height() > pgs.y || !inside_rt;
	m_channel_shuffle_src_rect = origin->m_valid_rect;
	const GIFRegCLAMP& C = dc.CLAMP;
	const bool same_layout = rt && origin->m_TEX0.TBW == rt->m_TEX0.TBW && !m_target_offset_draw;
	if (own_pages)
	{
		// A buffer narrower than the frame moves into the pages the draw covers, not into the
		// frame's whole width: the rest of the frame never sees it.
		GSVector4i r = m_draw_rect;
		r.x -= r.x % pgs.x;
		r.y -= r.y % pgs.y;
		r.z = (r.z + pgs.x - 1) / pgs.x * pgs.x;
		r.w = (r.w + pgs.y - 1) / pgs.y * pgs.y;
		ReplaceVerticesWithSprite(r, r, GSVector2i(1 << dc.TEX0.TW, 1 << dc.TEX0.TH), r);
		m_draw_rect = r;
		rt->UpdateValidity(r, true);
		m_channel_shuffle_run_end = true;
		m_primitive_cover = CoverFull;
	}
	else if (inside_rt && same_layout && !hle && !IsPageCopy())
	{
		// The shuffle stays where it is, drawn over whole pages.
		GSVector4i r = m_draw_rect;
		r.x -= r.x % pgs.x;
		r.y -= r.y % pgs.y;
		r.z = (r.z + pgs.x - 1) / pgs.x * pgs.x;
		r.w = (r.w + pgs.y - 1) / pgs.y * pgs.y;
		const int page = (r.y / pgs.y) * static_cast<int>(rt->m_TEX0.TBW) + r.x / pgs.x;
		if (static_cast<u32>(rt->m_TEX0.TBP0) == static_cast<u32>(dc.FRAME.FBP) * 32 &&
			!(C.WMS == CLAMP_REGION_REPEAT && C.MAXU != 0) && page > 0)
		{
			dc.FRAME.FBP += static_cast<u32>(page);
			m_target_offset_draw = true;
		}
		if (m_active_vertices->tail > 64 || C.WMT != CLAMP_REGION_REPEAT)
		{
			const GSVector2i tex_size(1 << dc.TEX0.TW, 1 << dc.TEX0.TH);
			ReplaceVerticesWithSprite(r, r, tex_size, m_active_context->pixel_scissor);
		}
		m_draw_rect = r;
		rt->UpdateValidity(r, true);
		// The target holds the newest picture of every page row (and column) the shuffle covers, not
		// only of its batch's rectangle: a read of GS memory there takes it from the target. A next
		// batch of the same set-up within the same row of pages adds no row. A read-back over an area
		// GS memory holds newer data for (an upload the target has not taken) writes nothing, so the
		// drawn area does not grow over such an area that it did not reach already: that would hold
		// back what was drawn before, the batch's own rows included.
		const GSVector4i dirty =
			rt->m_dirty_rects.empty() ? GSVector4i::zero() : rt->m_dirty_rects.GetTotalRect(rt->m_TEX0, rt->m_unscaled_size);
		if (!dirty.rintersects(r) || dirty.rintersects(rt->m_drawn_since_readback))
			rt->UpdateDrawn(r, true);
		m_channel_shuffle_run_end = true;
		m_primitive_cover = CoverFull;
	}
	else
	{
		const GSVector4i r(0, 0, SHUFFLE_SIZE, SHUFFLE_SIZE);
		ReplaceVerticesWithSprite(r, r, GSVector2i(1 << dc.TEX0.TW, 1 << dc.TEX0.TH), r);
		if (!m_channel_shuffle_regs_repeat && !hle)
		{
			if (rt && rt->m_last_draw_number < s_n)
				rt->ResizeValidity(GSVector4i(0, 0, rt->m_unscaled_size.x, rt->m_unscaled_size.y));
			// The run starts here; its record is held until the run ends.
			m_channel_shuffle_width = static_cast<u32>(origin->m_TEX0.TBW);
		}
		m_channel_shuffle_run_end = false;
		m_primitive_cover = CoverFull;
	}
}

__attribute__((always_inline)) inline void GSRendererHW::SettleDrawColour(GSTextureCache::Source* src, GSTextureCache::Target* rt,
	bool src_is_rt, GSTexture* rt_texture_before, int rt_new_alpha_min, int rt_new_alpha_max)
{
	const GSTextureCache::Target* const src_origin = src ? src->m_origin_target : nullptr;
	m_conf.ps.rta_source_correction = (rt && m_conf.ps.tex_is_fb && rt->m_alpha_scaled) ||
		(src_origin && src->m_texture == src_origin->m_texture && src_origin->m_alpha_scaled);
	if (src_is_rt && src->m_texture != rt->m_texture)
	{
		// The target's pixels moved to another texture on the way (alpha rescaled): follow them.
		if (m_conf.texture == src->m_texture || m_conf.texture == rt_texture_before)
			m_conf.texture = rt->m_texture;
		src->m_texture = rt->m_texture;
	}
	const auto no_colour = [this]()
	{
		GSHWDrawConfig::PSSelector& ps = m_conf.ps;
		ps.blend_a = ps.blend_b = ps.blend_c = ps.blend_d = 0;
		ps.blend_hw = 0;
		ps.blend_mix = 0;
		ps.colclip = 0;
		ps.colclip_hw = 0;
		ps.no_color = 1;
		ps.no_color1 = 1;
		m_conf.colormask.key = 0;
	};
	if (!rt)
	{
		no_colour();
	}
	else
	{
		rt->m_alpha_max = rt_new_alpha_max;
		rt->m_alpha_min = rt_new_alpha_min;
		if (m_conf.colormask.wrgba() == 0)
			no_colour();
	}
}

__attribute__((always_inline)) inline void GSRendererHW::SetDrawAreas(
	const DrawTargets& t, bool own_pages, const DATEOptions& options, float target_scale, const GSVector2i& target_size)
{
	const GSTextureCache::Source* const src = t.src;
	const GSVertexTrace& vt = m_vertex_trace;
	const GSVector4 shuffle_area(0.0f, 0.0f, static_cast<float>(SHUFFLE_SIZE), static_cast<float>(SHUFFLE_SIZE));
	const GSVector4 scissor = own_pages ? GSVector4(m_draw_rect)
		: m_channel_shuffle             ? shuffle_area
										: GSVector4(m_active_context->pixel_scissor);
	const GSVector4i S = ScaleArea(scissor, 0.0f, target_scale, target_size);
	if (m_channel_shuffle)
	{
		m_conf.drawarea = S;
		m_conf.samplearea = S;
	}
	else
	{
		const float grow = IsCoverageAlphaSupported() ? 2.0f : 1.0f;
		const GSVector4 bbox(vt.m_min.p.x, vt.m_min.p.y, vt.m_max.p.x, vt.m_max.p.y);
		m_conf.drawarea = ScaleArea(bbox, grow, target_scale, target_size).rintersect(S);
		if (src && m_conf.texture)
		{
			GSVector4 sample(t.tex_rect.rect);
			if (src->m_region.HasX())
				sample += GSVector4(
					static_cast<float>(src->m_region.GetMinX()), 0.0f, static_cast<float>(src->m_region.GetMinX()), 0.0f);
			if (src->m_region.HasY())
				sample += GSVector4(
					0.0f, static_cast<float>(src->m_region.GetMinY()), 0.0f, static_cast<float>(src->m_region.GetMinY()));
			m_conf.samplearea = ScaleArea(sample, grow, src->m_scale, m_conf.texture->GetSize()).rintersect(S);
		}
	}
	m_conf.scissor = (options.DATE && !options.DATE_BARRIER) ? m_conf.drawarea : S;
}

__attribute__((always_inline)) inline void GSRendererHW::EmulateBlendingOrNone(int blend_alpha_min, int blend_alpha_max,
	DATEOptions& options, GSTextureCache::Target* rt, bool can_scale_rt_alpha, bool& new_rt_alpha_scale)
{
	const DrawContextCopy& dc = m_draw_ctx;
	const GIFRegTEST& T = dc.TEST;
	const GIFRegALPHA& A = m_active_context->ALPHA;
	const bool blends = rt && (!IsOpaque() || BlendAlwaysZero(A)) &&
		((m_conf.colormask.wrgba() & 0x7) || (m_texture_shuffle.type != 0 && !m_texture_shuffle.real16src));
	if (blends)
	{
		EmulateBlending(blend_alpha_min, blend_alpha_max, options, rt, can_scale_rt_alpha, new_rt_alpha_scale);
	}
	else
	{
		m_conf.blend = GSHWDrawConfig::BlendState();
		if (rt && can_scale_rt_alpha && !new_rt_alpha_scale && m_conf.colormask.wa)
		{
			// The draw may store its alpha doubled when it replaces every pixel of the target, or when
			// an earlier draw left the target's alpha doubled already; a target holding plain alpha
			// that the draw only partly covers stays plain, or its other pixels would read doubled.
			const bool frame_kept = !T.ATE || T.AFAIL == AFAIL_FB_ONLY || (T.AFAIL == AFAIL_RGB_ONLY && dc.FRAME.PSM == PSMCT32);
			const bool replaces_all = m_draw_rect.rintersect(rt->m_valid_rect).eq(rt->m_valid_rect) &&
				m_primitive_cover == CoverFull && frame_kept && !T.DATE && IsDepthAlwaysPassing();
			new_rt_alpha_scale = replaces_all || (rt->m_alpha_scaled && rt->m_last_draw_number < s_n);
		}
	}
}

__attribute__((always_inline)) inline void GSRendererHW::SubmitDrawRecord(GSTextureCache::Target* rt, bool dump,
	std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter>& temp_ds,
	std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter>& src_copy)
{
	// ---- depth read as colour where the device cannot sample the depth it tests ----

	const GSHWDrawConfig::PSSelector& ps = m_conf.ps;
	const bool reads_depth = ps.afail == PS_AFAIL_FB_ONLY || ps.afail == PS_AFAIL_RGB_ONLY_SW_Z || ps.ztst == ZTST_GEQUAL ||
		ps.ztst == ZTST_GREATER || ps.aa1 == AA1_TRIANGLE_SW_Z;
	if (m_conf.depth_stencil && reads_depth && !g_gs_device->Features().depth_feedback && ps.rov_depth == 0)
		g_gs_device->BeginDSAsRT(m_conf.depth_stencil, m_conf.drawarea);

	if (dump && GSConfig.SaveHWConfig)
	{
		GSHWDrawConfig::DumpConfig(GetDrawDumpPath("%05d_hwconfig.txt", static_cast<int>(s_n)), m_conf, true, true, true, true,
			true, true, true, true, true);
	}

	if (m_channel_shuffle_width != 0)
	{
		// The record is drawn when the run ends; the copies it draws with stay out of the pool
		// until then, or another allocation could be handed them meanwhile.
		m_channel_shuffle_target = rt;
		m_channel_shuffle_temp_ds = std::move(temp_ds);
		m_channel_shuffle_temp_src = std::move(src_copy);
	}
	else
	{
		g_gs_device->RenderHW(m_conf);
	}
	if (g_gs_device->GetDSAsRT())
		g_gs_device->EndDSAsRT();
}

bool GSRendererHW::DrawConfigureAndSubmit(DrawDecisions& d, DrawTargets& t)
{
	GSTextureCache::Source* const src = t.src;
	GSTextureCache::Target* const rt = t.rt;
	GSTextureCache::Target* const ds = t.ds;
	DrawContextCopy& dc = m_draw_ctx;
	const GIFRegPRIM& prim = *m_active_prim;
	const long long frame_n = static_cast<long long>(g_perfmon.GetFrame());
	const bool dump = GSConfig.ShouldDump(s_n, static_cast<int>(frame_n));
	GSTexture* const temp_z = m_temp_z_active ? g_texture_cache->GetTemporaryZ() : nullptr;

	// ---- what the draw reads and writes, as it stands before the draw ----

	if (dump)
		DumpDrawInputs(src, rt, ds, temp_z);

	// ---- fixes that take the draw over ----

	if (m_before_draw_fix && !m_before_draw_fix(*this, rt ? rt->m_texture : nullptr, ds ? ds->m_texture : nullptr, src))
	{
		CleanupDraw(true);
		return false;
	}
	if (!OI_BlitFMV(rt, src, m_draw_rect))
	{
		CleanupDraw(true);
		return false;
	}

	// ---- sprites: texel-exact coverage, edges and rounding on upscaled targets ----

	AdjustSpritesToTarget(d, src, rt);

	// A target cleared in place needs no draw; the bookkeeping still records it.
	if (t.target_cleared)
		return true;

	// ---- the record ----

	std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter> temp_ds;
	std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter> src_copy;

	DATEOptions options;
	options.DATE = rt && dc.TEST.DATE && dc.FRAME.PSM != PSMCT24;
	// The part of the record that belongs to one draw; the constants and the colour-clip
	// bookkeeping carry over from draw to draw.
	const size_t per_draw = static_cast<size_t>(reinterpret_cast<u8*>(&m_conf.cb_vs) - reinterpret_cast<u8*>(&m_conf));
	std::memset(static_cast<void*>(&m_conf), 0, per_draw);
	m_conf.cb_vs.texture_offset = GSVector2(0.0f, 0.0f);
	m_conf.ps.scanmsk = m_active_env->SCANMSK.MSK;
	m_conf.render_target = rt ? rt->m_texture : nullptr;
	m_conf.depth_stencil = temp_z ? temp_z : (ds ? ds->m_texture : nullptr);
	EmulateZbuffer(ds);

	// ---- channel shuffle: one sprite over the whole shuffle, or the start of a collapsed run ----

	GSTextureCache::Target* const origin = src ? src->m_origin_target : nullptr;
	if (m_channel_shuffle && origin)
		ChooseChannelShuffleFetch(t, origin);
	// A shuffle that reads a buffer of its own narrower than the frame it writes.
	const bool own_pages = m_channel_shuffle && origin && rt && origin != rt && origin->m_TEX0.TBW < dc.FRAME.FBW &&
		!m_conf.ps.urban_chaos_hle && !m_conf.ps.vespary_hle;
	if (m_channel_shuffle && origin)
		PlaceChannelShuffle(origin, rt, own_pages);

	// ---- emulation, in this order ----

	MergeSprite(src);
	m_prim_overlap = PrimitiveOverlap(false);
	EmulateAA1();
	if (rt)
	{
		EmulateTextureShuffleAndFbmask(rt, src);
		if (m_active_indices->tail == 0)
			return true;
	}
	// The alpha steps below read the batch's alpha range; a batch that no earlier step asked for it
	// would otherwise meet the range of the batch before.
	if (!m_vertex_trace.m_alpha.valid)
		CalcAlphaMinMax(0, 500);
	if (EmulateDATEEarlyFail(options, rt))
		return true;

	const GIFRegTEST& T = dc.TEST;
	if (T.ATE)
	{
		// The range narrows to the passing pixels' only when the failing ones leave alpha alone: those
		// of FB_ONLY write it (as do RGB_ONLY's on a frame without a 32-bit layout, where RGB_ONLY is
		// FB_ONLY), and a blend through As gives the colour they write, as does PABE, which blends
		// only those of them whose As reaches 128.
		const u32 afail =
			T.AFAIL == AFAIL_RGB_ONLY && (static_cast<u32>(dc.FRAME.PSM) & 0xF) != 0 ? AFAIL_FB_ONLY : static_cast<u32>(T.AFAIL);
		const bool as_decides_colour = IsUsingAsInBlend() || (m_active_prim->ABE && m_active_env->PABE.PABE);
		const bool keeps_range = afail == AFAIL_FB_ONLY || (afail == AFAIL_RGB_ONLY && as_decides_colour);
		if (!keeps_range)
			CorrectATEAlphaMinMax(static_cast<u32>(T.ATST), static_cast<int>(T.AREF));
	}

	int blend_alpha_min = 0, blend_alpha_max = 255, rt_new_alpha_min = 0, rt_new_alpha_max = 255;
	CalculateAlphaRange(rt, ds, options, blend_alpha_min, blend_alpha_max, rt_new_alpha_min, rt_new_alpha_max);
	EmulateDATESelectMethod(options, rt, blend_alpha_min, blend_alpha_max);

	if (GSConfig.dithering_ps2 != 0 && m_conf.ps.dst_fmt == 2)
	{
		m_conf.ps.dither = m_active_env->DTHE.DTHE;
	}
	else
	{
		m_conf.ps.dither = 0;
		if (m_conf.ps.dst_fmt == 1)
			m_conf.colormask.wa = 0;
	}

	GSTexture* const rt_texture_before = rt ? rt->m_texture : nullptr;
	const bool src_is_rt = src && rt && src->m_texture == rt->m_texture;
	bool can_scale_rt_alpha = false, new_rt_alpha_scale = false;
	DetermineAlphaScaling(rt, src, src_is_rt, rt_new_alpha_max, can_scale_rt_alpha, new_rt_alpha_scale);

	if (src)
	{
		SetupTextureSampling(d, t, src_copy);
	}
	else
	{
		m_conf.ps.tfx = TFX_NONE;
		const float s = rt ? rt->m_scale : (ds ? ds->m_scale : 1.0f);
		m_conf.cb_ps.ScaleFactor = GSVector4(s / 16.0f, 1.0f / s, s, 0.0f);
		m_conf.ps.no_color1 = 1;
	}

	EmulateAlphaTest(options);
	m_conf.ps.fixed_one_a = IsCoverageAlphaFixedOne();

	EmulateBlendingOrNone(blend_alpha_min, blend_alpha_max, options, rt, can_scale_rt_alpha, new_rt_alpha_scale);

	// ---- nothing written: the bookkeeping runs without a draw ----

	if (m_conf.colormask.wrgba() == 0 && (!ds || dc.ZBUF.ZMSK))
		return true;

	SettleDrawColour(src, rt, src_is_rt, rt_texture_before, rt_new_alpha_min, rt_new_alpha_max);

	EmulateDATEGetConfig(options, new_rt_alpha_scale, temp_ds);
	GSTextureCache::Target* const target = rt ? rt : ds;
	const float target_scale = target ? target->m_scale : 1.0f;
	const GSVector2i target_size = target && target->m_texture ? target->m_texture->GetSize() : GSVector2i(1, 1);
	const GSVector2i target_unscaled = target ? target->m_unscaled_size : GSVector2i(1, 1);
	float sx = 0.0f, sy = 0.0f;
	DetermineVSConfig(rt, target_scale, target_size, target_unscaled, sx, sy);
	m_conf.ps.iip = !IsFlatShaded();
	m_conf.ps.fba = m_active_context->FBA.FBA;
	EmulateDither();
	if (prim.FGE)
	{
		const GIFRegFOGCOL& F = m_active_env->FOGCOL;
		m_conf.ps.fog = 1;
		m_conf.cb_ps.FogColor_AREF = GSVector4(
			static_cast<float>(F.FCR), static_cast<float>(F.FCG), static_cast<float>(F.FCB), m_conf.cb_ps.FogColor_AREF.w);
	}
	if (rt)
		rt->m_alpha_scaled = new_rt_alpha_scale;
	m_conf.ps.rta_correction = new_rt_alpha_scale;
	DetermineROVUsage(rt, ds);
	ConvertTextureTypeROV(rt, ds);
	DetermineBarriers(rt, nullptr);
	EmulateAlphaTestSecondPass();

	// The second pass took over the whole draw and found nothing left to write.
	if (m_conf.alpha_test_mode == 7)
		return true;

	// ---- areas ----

	SetDrawAreas(t, own_pages, options, target_scale, target_size);

	HandleFlatShadedVertices();
	// A held channel-shuffle record keeps its own copy of the vertices.
	SetupIA(target_scale, sx, sy, m_channel_shuffle_width != 0, m_conf.colormask.wrgba() == 0);

	SubmitDrawRecord(rt, dump, temp_ds, src_copy);

	// The DATE and hazard copies of a submitted record go back to the pool as their owners leave.
	return true;
}
