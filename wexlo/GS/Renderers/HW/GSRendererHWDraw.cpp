// The hardware draw. Every batch the state machine flushes comes here; the first stage decides
// whether it needs the GPU at all. Batches that draw nothing, that continue a run drawn later as one,
// that the CPU renders, or that are plain clears of GS memory end here, before any target is looked
// up; the rest go on with the decisions made on the way.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "common/Console.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSUtil.h"
#include "wexlo/GS/Renderers/SW/GSLineStart.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
	constexpr u32 PSMCT32 = 0x00, PSMCT16 = 0x02;
	// ALPHA selectors: A, B and D pick Cs, Cd or zero; C picks As, Ad, FIX (or the reserved 3).
	constexpr u32 BLEND_CD = 1, BLEND_ZERO = 2;
	constexpr u32 BLEND_AS = 0, BLEND_AD = 1, BLEND_FIX = 2, BLEND_C_RESERVED = 3;
	constexpr u32 ATST_NEVER = 0, ATST_LESS = 2, ATST_LEQUAL = 3, ATST_EQUAL = 4, ATST_GEQUAL = 5, ATST_GREATER = 6;
	constexpr u32 AFAIL_FB_ONLY = 1, AFAIL_ZB_ONLY = 2, AFAIL_RGB_ONLY = 3;
	constexpr u32 ZTST_NEVER = 0, ZTST_ALWAYS = 1;
	constexpr u32 EQ_COLOUR = 0xFFFFu;
	constexpr u32 NO_RUN = 0xFFFF;

	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		return GSLocalMemory::m_psm[psm & 63];
	}

	// The blend that writes 0 whatever the colours: (0 - 0) * C + 0, or (A - B) * 0 + 0.
	bool BlendAlwaysZero(const GIFRegALPHA& A)
	{
		return (A.A == BLEND_ZERO && A.B == BLEND_ZERO && A.D == BLEND_ZERO) ||
			(A.C == BLEND_FIX && A.FIX == 0 && A.D == BLEND_ZERO);
	}

	// A word of two equal 16-bit halves whose two bytes differ: a 16-bit pattern written 32 bits at a time.
	bool Is16BitPattern(u32 v)
	{
		return v != 0 && (v >> 16) == (v & 0xFFFFu) && (v & 0xFFu) != ((v >> 8) & 0xFFu);
	}

	// A 5:5:5:1 value widened to 8:8:8:8, each field at the top of its byte.
	u32 Widen16(u32 v)
	{
		return ((v & 0x1Fu) << 3) | (((v >> 5) & 0x1Fu) << 11) | (((v >> 10) & 0x1Fu) << 19) | (((v >> 15) & 1u) << 31);
	}

	// What a fixed output alpha of 128 makes of an alpha test against aref.
	bool AlphaOnePasses(u32 atst, u32 aref)
	{
		switch (atst)
		{
			case ATST_LESS: return aref > 128;
			case ATST_LEQUAL: return aref >= 128;
			case ATST_EQUAL: return aref == 128;
			case ATST_GEQUAL: return aref <= 128;
			case ATST_GREATER: return aref < 128;
			default: return aref != 128; // NOTEQUAL
		}
	}
} // namespace

void GSRendererHW::Draw()
{
	// Taken from the batch before the draw rewrites its registers; the draw itself still sees the
	// previous draw's.
	const bool linear_sample = m_active_prim->TME && m_active_context->TEX1.MMAG != 0;
	const u32 sample_tbp = m_active_context->TEX0.TBP0;
	if (m_vertex_trace.m_primclass == GS_LINE_CLASS)
		gsline::WidenTraceToLineStarts(m_vertex_trace, m_active_vertices->buff, m_active_indices->buff, m_active_indices->tail,
			*m_active_context, *m_active_prim);
	DrawDecisions d;
	if (DrawAdmission(d))
		DrawSourcesAndTargets(d);
	m_prev_draw_linear_sample = linear_sample;
	m_prev_draw_sample_tbp = sample_tbp;
}

void GSRendererHW::DrawSourcesAndTargets(DrawDecisions& d)
{
	DrawTargets t;
	if (m_uses_texture && !DrawTextureSource(d, t))
		return;
	DrawTargetScale(d, t);
	if (!d.no_ds && !DrawDepthTarget(d, t, false))
		return;
	if (!d.no_rt && !DrawColourTarget(d, t))
		return;
	DrawTemporaryDepth(d, t);
	if (!d.no_ds && !t.ds && !DrawDepthTarget(d, t, true))
		return;
	if (!DrawShufflesAndLevels(d, t))
		return;
	DrawTargetLayout(d, t);
	DrawGrowTargets(d, t);
	DrawPrepareTargets(d, t);
	DrawSubmit(d, t);
}

void GSRendererHW::DrawSubmit(DrawDecisions& d, DrawTargets& t)
{
	if (DrawConfigureAndSubmit(d, t))
		DrawBookkeeping(d, t);
}

__attribute__((always_inline)) inline u32 GSRendererHW::FoldAlphaTestIntoMasks(DrawDecisions& d)
{
	const GIFRegPRIM& prim = *m_active_prim;
	DrawContextCopy& dc = m_draw_ctx;
	u32 fm = static_cast<u32>(dc.FRAME.FBMSK);
	u32 zm = (dc.ZBUF.ZMSK || !dc.TEST.ZTE) ? 0xFFFFFFFFu : 0u;
	const u32 fm_mask = Psm(static_cast<u32>(dc.FRAME.PSM)).frameMask;
	if (prim.TME && Psm(static_cast<u32>(dc.TEX0.PSM)).paletteSize > 0)
	{
		GSClut& clut = m_local_memory.m_clutCache;
		clut.Read32(dc.TEX0, dc.TEXA);
		if (clut.m_gpuClutCurrent)
			CalcAlphaMinMax(0, 255);
	}
	dc.TEST.ATE = dc.TEST.ATE && !TryAlphaTest(fm, zm);
	if (IsCoverageAlphaFixedOne() && dc.TEST.ATE && dc.TEST.ATST >= ATST_LESS)
	{
		// Coverage alpha stands at 1.0: the test has the same answer for every pixel.
		if (AlphaOnePasses(static_cast<u32>(dc.TEST.ATST), static_cast<u32>(dc.TEST.AREF)))
		{
			dc.TEST.ATE = 0;
			dc.TEST.ATST = 0;
		}
		else
		{
			dc.TEST.ATST = ATST_NEVER;
		}
	}
	dc.FRAME.FBMSK = fm;
	dc.ZBUF.ZMSK = zm != 0;
	d.fm = fm;
	d.zm = zm;
	return fm_mask;
}

__attribute__((always_inline)) inline void GSRendererHW::DecideWrittenBuffers(DrawDecisions& d, u32 fm_mask, const GIFRegALPHA& A)
{
	const GIFRegPRIM& prim = *m_active_prim;
	DrawContextCopy& dc = m_draw_ctx;
	const GIFRegTEST& T = dc.TEST;
	if (T.DATE)
	{
		d.no_rt = false;
	}
	else if ((RegBits(T) & 0x300F) == 0x2001)
	{
		// The alpha test always fails and keeps only the depth write.
		d.no_rt = true;
	}
	else
	{
		const u32 written = fm_mask & ~d.fm;
		if (written & 0xFF000000u)
			d.no_rt = false;
		else if (written == 0)
			d.no_rt = true;
		else
			d.no_rt = prim.ABE && A.D == BLEND_CD &&
				(A.A == A.B || (A.C == BLEND_FIX && A.FIX == 0) || A.C == BLEND_C_RESERVED ||
					(A.C == BLEND_AS && GetAlphaMax() == 0)) &&
				!HasUnblendedPixels();
	}
	d.all_depth_pass = IsDepthAlwaysPassing();
	d.no_ds = d.zm != 0 && (d.all_depth_pass || d.no_rt);
	if (d.no_ds || d.all_depth_pass)
		dc.TEST.ZTST = ZTST_ALWAYS;
}

__attribute__((always_inline)) inline void GSRendererHW::ResolveColClipBeforeDraw()
{
	const GIFRegPRIM& prim = *m_active_prim;
	const DrawContextCopy& dc = m_draw_ctx;
	GSTexture*& colclip = g_gs_device->ColclipTarget();
	GIFRegFRAME CF;
	static_assert(sizeof(CF) == sizeof(m_conf.colclip_frame));
	std::memcpy(&CF, &m_conf.colclip_frame, sizeof(CF));
	const bool reads_own_frame = prim.TME && static_cast<u32>(dc.FRAME.FBP) * 32 == static_cast<u32>(dc.TEX0.TBP0);
	if (CF.FBP != dc.FRAME.FBP || reads_own_frame)
	{
		GIFRegTEX0 TEX0 = {};
		TEX0.TBP0 = static_cast<u32>(CF.FBP) * 32;
		TEX0.TBW = static_cast<u32>(CF.FBW);
		TEX0.PSM = static_cast<u32>(CF.PSM);
		GSTextureCache::Target* rt = g_texture_cache->LookupDrawTarget(TEX0, GSVector2i(1, 1), GetTextureScaleFactor(),
			GSTextureCache::ColorTarget, true, static_cast<u32>(dc.FRAME.FBMSK), true, true, true, m_conf.colclip_update_area,
			false, false, false, nullptr, nullptr, -1);
		if (rt)
		{
			const GSVector4 area(m_conf.colclip_update_area);
			const GSVector2i cs = colclip->GetSize();
			const GSVector4 size(
				static_cast<float>(cs.x), static_cast<float>(cs.y), static_cast<float>(cs.x), static_cast<float>(cs.y));
			g_gs_device->StretchRect(colclip, area / size, rt->m_texture, area,
				ShaderConvertSelector(ShaderConvert::COLCLIP_RESOLVE, 0xF), Filter::Nearest);
			g_gs_device->Recycle(colclip);
			colclip = nullptr;
		}
		else
		{
			Console.Warning("HW: Error resolving colclip texture for pre-draw resolve");
		}
	}
}

__attribute__((always_inline)) inline bool GSRendererHW::SetDrawRect(const GSVector4i& scissor)
{
	const GSVertexTrace& vt = m_vertex_trace;
	// Every pixel the GPU may draw, since a read-back copies exactly this rectangle: a triangle or a
	// sprite covers the pixels from the first at or after its low bound to the last before its high
	// bound; a point or a line end lands on its nearest pixel, a half rounding up on the GS and down
	// on the GPU, so both are kept.
	const bool nearest = vt.m_primclass == GS_POINT_CLASS || vt.m_primclass == GS_LINE_CLASS;
	const auto first = [nearest](float v) { return static_cast<int>(nearest ? std::ceil(v - 0.5f) : std::ceil(v)); };
	const auto end = [nearest](float v) { return static_cast<int>(nearest ? std::floor(v + 0.5f) + 1.0f : std::ceil(v)); };
	GSVector4i rect(first(vt.m_min.p.x), first(vt.m_min.p.y), end(vt.m_max.p.x), end(vt.m_max.p.y));
	if (rect.x >= rect.z)
		rect.z = rect.x + 1;
	if (rect.y >= rect.w)
		rect.w = rect.y + 1;
	m_draw_rect_unclipped = rect;
	m_draw_rect = rect.rintersect(scissor);
	return m_draw_rect.z > m_draw_rect.x && m_draw_rect.w > m_draw_rect.y;
}

__attribute__((always_inline)) inline void GSRendererHW::DecidePreservedBuffers(
	DrawDecisions& d, u32 fm_mask, const GIFRegALPHA& A, u32 fbp_block, u32 tbp)
{
	const GIFRegPRIM& prim = *m_active_prim;
	const DrawContextCopy& dc = m_draw_ctx;
	const GIFRegTEST& T = dc.TEST;
	const bool overwrites_all = m_primitive_cover == CoverFull && !(m_active_env->SCANMSK.MSK & 2) &&
		(!T.ATE || T.AFAIL == AFAIL_FB_ONLY) && !T.DATE && d.all_depth_pass;
	const bool base = !overwrites_all;
	d.preserve_base = base;
	if (base)
		d.preserve_depth = true;
	else if (d.no_ds)
		d.preserve_depth = false;
	else if ((T.ZTE && T.ZTST == ZTST_NEVER) || (T.ATE && T.ATST == ATST_NEVER && T.AFAIL != AFAIL_ZB_ONLY))
		d.preserve_depth = true;
	else
		d.preserve_depth = dc.ZBUF.ZMSK || !T.ZTE || T.ATE;

	d.tex_in_rt = m_uses_texture && fbp_block <= tbp &&
		tbp < GSLocalMemory::GetUnwrappedEndBlockAddress(
				  fbp_block, static_cast<u32>(dc.FRAME.FBW), static_cast<u32>(dc.FRAME.PSM), m_draw_rect);
	const u32 fbmsk = static_cast<u32>(dc.FRAME.FBMSK);
	if (d.no_rt)
	{
		d.preserve_rt_color = d.preserve_rt_alpha = false;
	}
	else
	{
		const bool reads_dst =
			prim.ABE && !IsOpaque() && !BlendAlwaysZero(A) && (A.A == BLEND_CD || A.B == BLEND_CD || A.D == BLEND_CD);
		const bool keeps_colour = reads_dst || (fbmsk & fm_mask & 0x00FFFFFFu) != 0;
		d.preserve_rt_color = base || d.tex_in_rt || keeps_colour;
		d.preserve_rt_alpha = (prim.ABE && A.C == BLEND_AD) || (fbmsk & fm_mask & 0xFF000000u) != 0 || base ||
			(T.ATE && T.ATST == ATST_NEVER && T.AFAIL == AFAIL_RGB_ONLY && dc.FRAME.PSM == PSMCT32) ||
			(d.tex_in_rt && Psm(static_cast<u32>(dc.TEX0.PSM)).transferBitsPerPixel != 24);
	}
}

bool GSRendererHW::DrawAdmission(DrawDecisions& d)
{
	const GSDrawingContext& ctx = *m_active_context;
	const GIFRegPRIM& prim = *m_active_prim;
	const GSVertexTrace& vt = m_vertex_trace;

	// The working registers; everything after this reads and edits these, not the context.
	m_draw_ctx = {ctx.TEX0, m_active_env->TEXA, ctx.CLAMP, ctx.TEST, ctx.FRAME, ctx.ZBUF};
	DrawContextCopy& dc = m_draw_ctx;

	if (IsBadFrame())
		return false;

	// Black points at the origin ahead of another kind of primitive: a marker that draws nothing.
	if (vt.m_primclass == GS_POINT_CLASS && static_cast<int>(vt.m_min.p.x) == 0 && static_cast<int>(vt.m_min.p.y) == 0 &&
		static_cast<int>(vt.m_max.p.x) == 0 && static_cast<int>(vt.m_max.p.y) == 0 && (vt.m_eq & EQ_COLOUR) == EQ_COLOUR &&
		vt.m_max.c.eq(GSVector4i::zero()) && m_live_env.PRIM.PRIM != GS_POINTLIST)
		return false;

	if (SkipChannelShuffleRun())
		return false;

	switch (vt.m_primclass)
	{
		case GS_TRIANGLE_CLASS: m_texture_shuffle = DetectTextureShuffleImpl<GS_TRIANGLE_CLASS, false>(); break;
		case GS_SPRITE_CLASS: m_texture_shuffle = DetectTextureShuffleImpl<GS_SPRITE_CLASS, false>(); break;
		default: m_texture_shuffle = {}; break;
	}
	if (GSConfig.RewriteLargeST)
		RewriteVerticesIfLargeST(GSVector4(16.0f), false);

	// A destination alpha test on a frame without alpha fails every pixel.
	if ((dc.FRAME.PSM & 0xF) == 1 && ctx.TEST.DATE)
		return false;

	// ---- the alpha test folded into the masks where the alpha range decides it ----

	const u32 fm_mask = FoldAlphaTestIntoMasks(d);

	// ---- what the draw writes ----

	const GIFRegALPHA& A = ctx.ALPHA;
	const GIFRegTEST& T = dc.TEST;
	DecideWrittenBuffers(d, fm_mask, A);
	if (d.no_rt && d.no_ds)
		return false;

	// ---- a colour-clip target kept from earlier draws goes back into its frame first ----

	if (g_gs_device->ColclipTarget() && !d.no_rt)
		ResolveColClipBeforeDraw();

	// ---- the draw rectangle ----

	d.draw_sprite_tex = prim.TME && vt.m_primclass == GS_SPRITE_CLASS;
	if (!SetDrawRect(ctx.pixel_scissor))
		return false;

	// ---- whether the texture is really read ----

	if (!prim.TME)
	{
		m_uses_texture = false;
	}
	else
	{
		const u32 unstored = Psm(static_cast<u32>(dc.FRAME.PSM)).bitsPerPixel == 16 ? 0xFF070707u : 0xFF000000u;
		const bool black = prim.ABE && (unstored | static_cast<u32>(dc.FRAME.FBMSK)) != 0xFFFFFFFFu && BlendAlwaysZero(A) &&
			!HasUnblendedPixels();
		const bool alpha_read = T.ATE && T.ATST >= ATST_LESS;
		const bool needed = !d.no_rt || alpha_read;
		m_uses_texture = black ? (dc.TEX0.TCC && needed) : needed;
	}

	if (CanUseSwPrimRender(d.no_rt, d.no_ds, d.draw_sprite_tex && m_uses_texture) && m_sw_prim_render(*this, true, true))
		return false;

	// ---- clears ----

	d.mem_clear = IsConstantDirectWriteMemClear();
	if (!GSConfig.UserHacks_Disable_Safe_Features && d.mem_clear)
	{
		if (!DetectStripedDoubleClear(d.no_rt, d.no_ds) && !DetectDoubleHalfClear(d.no_rt, d.no_ds))
			DetectRedundantBufferClear(d.no_rt, d.no_ds, fm_mask);
	}

	CalculatePrimitiveCoversWithoutGaps();

	// ---- what of the buffers must survive the draw ----

	const u32 fbp_block = static_cast<u32>(dc.FRAME.FBP) * 32;
	const u32 tbp = static_cast<u32>(dc.TEX0.TBP0);
	DecidePreservedBuffers(d, fm_mask, A, fbp_block, tbp);
	d.preload_frame = GSConfig.preload_frame_with_gs_data;

	// ---- palette draws ----

	if (GSConfig.UserHacks_CPUCLUTRender || GSConfig.UserHacks_GPUTargetCLUTMode)
	{
		const int possible =
			GSConfig.UserHacks_CPUCLUTRender == 2 ? static_cast<int>(PossibleCLUTDrawAggressive()) : PossibleCLUTDraw();
		m_local_memory.m_clutCache.ClearDrawInvalidity();
		if (possible == 1 && GSConfig.UserHacks_CPUCLUTRender != 0)
		{
			if (m_sw_prim_render(*this, true, true))
				return false;
		}
		else
		{
			d.preload_frame = d.preload_frame || (possible != 0 && (d.preserve_rt_color || d.preserve_rt_alpha));
		}
	}

	// ---- sequences: a channel shuffle starting, a split clear running ----

	u32 split_start;
	static_assert(sizeof(m_split_clear_start) >= sizeof(split_start));
	std::memcpy(&split_start, &m_split_clear_start, sizeof(split_start));
	if (!m_channel_shuffle && fbp_block == tbp && IsPossibleChannelShuffle())
	{
		m_channel_shuffle = true;
		m_channel_shuffle_fbmsk = static_cast<u32>(ctx.FRAME.FBMSK);
	}
	else if (split_start != 0)
	{
		if (ContinueSplitClear())
			return false;
		FinishSplitClear();
	}

	m_temp_z_active = false;
	FixSplitTextureShuffleState();

	if (d.mem_clear && !GSConfig.UserHacks_Disable_Safe_Features)
		return DrawMemoryClear(d, fm_mask);
	return true;
}

bool GSRendererHW::SkipChannelShuffleRun()
{
	if (!m_channel_shuffle)
	{
		m_channel_shuffle_fbp = m_channel_shuffle_tbp = m_channel_shuffle_end_block = NO_RUN;
	}
	else
	{
		const GSDrawingContext& ctx = *m_active_context;
		u32 w = m_channel_shuffle_width;
		if (w == 0 || m_channel_shuffle_run_end)
			w = std::max(static_cast<u32>(ctx.FRAME.FBW), 1u);
		// The record still holds the previous draw's selector.
		const bool hle = m_conf.ps.urban_chaos_hle || m_conf.ps.vespary_hle;
		const u32 f = static_cast<u32>(ctx.FRAME.FBP) * 32;
		const u32 t = static_cast<u32>(ctx.TEX0.TBP0);
		const bool possible = IsPossibleChannelShuffle() && static_cast<u32>(ctx.FRAME.FBMSK) == m_channel_shuffle_fbmsk;
		const bool continue_strict = possible && m_channel_shuffle_fbp <= f && f <= m_channel_shuffle_fbp + 32 * w &&
			f < m_channel_shuffle_end_block && m_channel_shuffle_tbp <= t && t <= m_channel_shuffle_tbp + 32 * w;
		const bool continue_loose =
			possible && m_channel_shuffle_fbp <= f && f < m_channel_shuffle_end_block && m_channel_shuffle_tbp <= t;

		if (m_channel_shuffle_run_end)
			m_channel_shuffle = false;
		else
			m_channel_shuffle = hle ? continue_loose : continue_strict;

		if (m_channel_shuffle)
		{
			m_channel_shuffle_regs_repeat = m_channel_shuffle_regs_repeat || (!IsPageCopy() && NextDrawMatchesShuffle());
			if (!hle)
			{
				m_channel_shuffle_fbp = f;
				m_channel_shuffle_tbp = t;
			}
			m_channel_shuffle_skipped++;
			return true;
		}

		if (m_channel_shuffle_width != 0 && m_channel_shuffle_target)
			DrawCollapsedChannelShuffle();

		if (!continue_strict)
			m_channel_shuffle_fbp = m_channel_shuffle_tbp = m_channel_shuffle_end_block = NO_RUN;
		m_channel_shuffle_skipped = 0;
	}

	m_channel_shuffle_target = nullptr;
	m_channel_shuffle_temp_ds.reset();
	m_channel_shuffle_temp_src.reset();
	m_channel_shuffle_run_end = false;
	m_channel_shuffle_width = 0;
	m_channel_shuffle_src_rect = GSVector4i::zero();
	m_channel_shuffle_regs_repeat = false;
	return false;
}

void GSRendererHW::DrawCollapsedChannelShuffle()
{
	RenderHeldChannelShuffle();
	g_texture_cache->InvalidateTemporarySource();
	CleanupDraw(false);
}

void GSRendererHW::TargetRemoving(const GSTextureCache::Target* t)
{
	if (!t || t != m_channel_shuffle_target)
		return;
	// The run's pages came before whatever removes the target, so they go into it now: a copy
	// or readback of it on the way out then holds them. Later batches of the run start a run
	// of their own on the target they find.
	if (m_channel_shuffle_width != 0)
		RenderHeldChannelShuffle();
	DropHeldChannelShuffle();
	m_channel_shuffle = false;
	m_channel_shuffle_fbp = m_channel_shuffle_tbp = m_channel_shuffle_end_block = NO_RUN;
	m_channel_shuffle_skipped = 0;
	m_channel_shuffle_run_end = false;
	m_channel_shuffle_src_rect = GSVector4i::zero();
	m_channel_shuffle_regs_repeat = false;
}

void GSRendererHW::RenderHeldChannelShuffle()
{
	GSTextureCache::Target* t = m_channel_shuffle_target;
	const u32 n = m_channel_shuffle_skipped;
	const u32 tbw = static_cast<u32>(t->m_TEX0.TBW);
	const u32 tw = tbw != 0 ? tbw * 64 : 64;
	const u32 rows = ((n + std::max(tw / 64 - 1, 1u)) * 64 + 64) / tw;
	const int height = static_cast<int>(32 * rows);
	const int width = static_cast<int>(std::min(tw, 64 * n + 64));
	GSVector4i rect(0, 0, width, height);
	// The pages before the run's first one in the target, counted in whole rows.
	const u32 k = (m_channel_shuffle_fbp - static_cast<u32>(t->m_TEX0.TBP0) + 32) / 32 - n - 1;
	if (k != 0)
	{
		// A run that ended before its own first page (the count wrapped) stays at the top.
		const u64 down = 32ull * (k / m_channel_shuffle_width);
		if (down + static_cast<u64>(height) <= 2048)
		{
			rect.y += static_cast<int>(down);
			rect.w += static_cast<int>(down);
		}
	}
	if (!m_channel_shuffle_regs_repeat)
	{
		const float s = m_conf.cb_ps.ScaleFactor.z;
		m_conf.scissor.z = m_conf.scissor.x + static_cast<int>(s * static_cast<float>(width));
		m_conf.scissor.w = m_conf.scissor.y + static_cast<int>(s * static_cast<float>(height));
	}
	t->UpdateValidity(rect, true);
	g_gs_device->RenderHW(m_conf);

	const long long draw = static_cast<long long>(s_n) - 1;
	const long long frame = static_cast<long long>(g_perfmon.GetFrame());
	if (GSConfig.DumpGSData && GSConfig.ShouldDump(s_n - 1, static_cast<int>(frame)) && GSConfig.SaveRT)
	{
		t->m_texture->Save(GetDrawDumpPath("%05lld_f%05lld_rt1_%05x_(%05x)_%s.bmp", draw, frame, m_channel_shuffle_fbp,
			static_cast<u32>(t->m_TEX0.TBP0), GSUtil::GetPSMName(static_cast<int>(m_draw_ctx.FRAME.PSM))));
	}
}

bool GSRendererHW::DrawMemoryClear(DrawDecisions& d, u32 fm_mask)
{
	DrawContextCopy& dc = m_draw_ctx;
	const GSVertexTrace& vt = m_vertex_trace;

	if (IsStartingSplitClear())
	{
		CleanupDraw(false);
		return false;
	}

	d.tall_clear = m_draw_rect.w > 1023;
	const GSDrawingContext* next = GetNextDrawContext();
	const GIFRegFRAME NF = next ? next->FRAME : m_active_context->FRAME;
	const bool wider_next = NF.FBW > dc.FRAME.FBW && NF.FBP == dc.FRAME.FBP && NF.PSM == dc.FRAME.PSM;

	// ---- a clear drawn one page wide (or narrower than the next draw) becomes one sprite of the real width ----

	const int bottom = m_draw_rect.w;
	if (bottom >= 1024 && dc.FRAME.FBW <= 1 && TryToResolveSinglePageFramebuffer(dc.FRAME, true))
	{
		const GSVector2i& pgs = Psm(static_cast<u32>(dc.FRAME.PSM)).pageSize;
		const int fbw = static_cast<int>(dc.FRAME.FBW);
		const int page_rows = (bottom + pgs.y - 1) / pgs.y;
		const GSVector4i r(0, 0, fbw * pgs.x, (page_rows / std::max(fbw, 1)) * pgs.y);
		ReplaceVerticesWithSprite(r, r, GSVector2i(1, 1), r);
		d.tall_clear = false;
	}
	else if (wider_next)
	{
		const GSVector2i& pgs = Psm(static_cast<u32>(dc.FRAME.PSM)).pageSize;
		const int old_fbw = static_cast<int>(dc.FRAME.FBW);
		const int new_fbw = static_cast<int>(NF.FBW);
		dc.FRAME.FBW = NF.FBW;
		const int page_rows = (bottom + pgs.y - 1) / pgs.y;
		const GSVector4i r(0, 0, new_fbw * pgs.x, (page_rows * old_fbw / std::max(new_fbw, 1)) * pgs.y);
		ReplaceVerticesWithSprite(r, r, GSVector2i(1, 1), r);
	}

	// ---- a 16-bit pattern written through a 32-bit frame becomes a 16-bit clear ----

	{
		const u32 last = vt.m_primclass == GS_SPRITE_CLASS ? 1 : 2;
		const GSVertex& lv = m_active_vertices->buff[m_active_indices->buff[std::min(last, m_active_indices->tail - 1)]];
		u32 c;
		std::memcpy(&c, &lv.RGBAQ, sizeof(c));
		const u32 fbmsk = static_cast<u32>(dc.FRAME.FBMSK);
		if (Psm(static_cast<u32>(m_active_context->FRAME.PSM)).bitsPerPixel != 16)
		{
			const u32 fbp_block = static_cast<u32>(dc.FRAME.FBP) * 32;
			const u32 fbw = static_cast<u32>(dc.FRAME.FBW);
			const GSTextureCache::Target* e =
				g_texture_cache->GetExactTarget(fbp_block, fbw, GSTextureCache::ColorTarget, fbp_block + 1);
			bool fits;
			if (e)
			{
				fits = Psm(static_cast<u32>(e->m_TEX0.PSM)).bitsPerPixel == 16;
			}
			else
			{
				const GSVector2T<int> res = m_pcrtc.GetResolution();
				fits = static_cast<int>(fbw) * 64 <= res.x / 2 || m_draw_rect.height() <= res.y / 2;
			}
			if (fits && (Is16BitPattern(c) || Is16BitPattern(fbmsk)))
			{
				GSVector4i r = m_draw_rect;
				const bool is16 = Psm(static_cast<u32>(dc.FRAME.PSM)).bitsPerPixel == 16;
				if (!is16 && NF.FBW == 2 * dc.FRAME.FBW)
				{
					dc.FRAME.FBW = NF.FBW;
					r.z = r.x + 2 * r.width();
				}
				else
				{
					r.w = r.y + 2 * r.height();
				}
				if (!is16)
					dc.FRAME.PSM = PSMCT16;
				dc.FRAME.FBMSK = Widen16(fbmsk & 0xFFFFu);
				dc.TEXA.AEM = 0;
				dc.TEXA.TA0 = 0;
				dc.TEXA.TA1 = 0x80;
				const u32 wc = Widen16(c & 0xFFFFu);
				GSVertex& v1 = m_active_vertices->buff[1];
				std::memcpy(&v1.RGBAQ, &wc, sizeof(wc));
				m_draw_rect = r;
				ReplaceVerticesWithSprite(r, r, GSVector2i(r.width(), r.height()), r);
			}
		}
	}

	// ---- whole page rows of zero go to GS memory instead of a target ----

	const GIFRegFRAME& FRAME = dc.FRAME;
	const GIFRegZBUF& ZBUF = dc.ZBUF;
	const u32 fbp_block = static_cast<u32>(FRAME.FBP) * 32;
	const u32 zbp_block = static_cast<u32>(ZBUF.ZBP) * 32;
	const u32 fbw = static_cast<u32>(FRAME.FBW);
	const int ph = Psm(static_cast<u32>(FRAME.PSM)).pageSize.y;
	const int h = m_draw_rect.height();
	const bool page_rows = h % ph == 0 || (h + 1) % ph == 0;
	const bool preserve_rt = d.preserve_rt_color || d.preserve_rt_alpha;
	const bool clear_rt = page_rows && !preserve_rt;
	const bool clear_z = page_rows && !d.preserve_depth;
	const bool rt_zero = clear_rt && GetConstantDirectWriteMemClearColor() == 0;
	const u32 z1 = m_active_vertices->buff[m_active_indices->buff[std::min(1u, m_active_indices->tail - 1)]].XYZ.Z;
	const bool z_zero = clear_z && z1 == 0;
	if (!rt_zero && !z_zero && !d.tall_clear)
		return true;

	u32 rt_end = GSLocalMemory::GetUnwrappedEndBlockAddress(fbp_block, fbw, static_cast<u32>(FRAME.PSM), m_draw_rect);
	const u32 z_end = GSLocalMemory::GetUnwrappedEndBlockAddress(zbp_block, fbw, static_cast<u32>(ZBUF.PSM), m_draw_rect);
	// A clear that ends where the depth buffer begins runs on into it.
	if (!d.no_ds && rt_end + 1 == zbp_block &&
		Psm(static_cast<u32>(FRAME.PSM)).transferBitsPerPixel == Psm(static_cast<u32>(ZBUF.PSM)).transferBitsPerPixel)
		rt_end = z_end;

	const auto covered = [this](const GSTextureCache::Target* t)
	{ return !t || m_draw_rect.rintersect(t->m_valid_rect).eq(t->m_valid_rect); };
	const bool rt_free =
		d.no_rt || d.tall_clear || covered(g_texture_cache->GetExactTarget(fbp_block, fbw, GSTextureCache::ColorTarget, rt_end));
	const bool z_free =
		d.no_ds || d.tall_clear || covered(g_texture_cache->GetExactTarget(zbp_block, fbw, GSTextureCache::DepthTarget, z_end));

	if (g_texture_cache->GetTemporaryZ())
	{
		const u32 temp_bp = g_texture_cache->GetTemporaryZInfo().ZBP;
		if ((static_cast<u32>(FRAME.FBMSK) != 0xFFFFFFFFu && fbp_block == temp_bp) || (!ZBUF.ZMSK && zbp_block == temp_bp))
			g_texture_cache->InvalidateTemporaryZ();
	}

	if (rt_free && z_free)
	{
		const bool nothing_drawn_before = d.no_rt && d.no_ds;
		if (TryGSMemClear(d.no_rt, preserve_rt, clear_rt, rt_end, d.no_ds, d.preserve_depth, clear_z, z_end))
		{
			if (!d.tall_clear)
			{
				const GSVector2i size = GetValidSize(nullptr, false);
				if (rt_zero && !d.no_rt)
					g_texture_cache->GetTargetSize(fbp_block, fbw, static_cast<u32>(FRAME.PSM), size.x, size.y, true);
				if (z_zero && !d.no_ds)
					g_texture_cache->GetTargetSize(zbp_block, fbw, static_cast<u32>(ZBUF.PSM), size.x, size.y, true);
			}
			d.no_rt = d.no_rt || rt_zero;
			d.no_ds = d.no_ds || z_zero;
			if (d.no_rt && d.no_ds)
			{
				CleanupDraw(false);
				return false;
			}
		}
		if (!nothing_drawn_before)
			return true;
	}

	// The targets stay, but the next draw moves elsewhere: GS memory gets the clear too, for
	// whatever reads it there before the targets are written back.
	const GSDrawingContext* nc = GetNextDrawContext();
	if (nc && (d.no_rt || nc->FRAME.FBP == FRAME.FBP) && (d.no_ds || nc->ZBUF.ZBP == ZBUF.ZBP))
		return true;
	const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
	const bool skip_depth = d.no_ds || ZBUF.ZMSK;
	const bool masked = (fbmsk & fm_mask) != 0 && !(FRAME.PSM == PSMCT32 && fbmsk == 0xFF000000u);
	const bool skip_color = d.no_rt || !IsOpaque() || !IsRTWritten() || masked;
	TryGSMemClear(skip_color, false, false, 0, skip_depth, false, false, 0);
	return true;
}
