// The hardware draw's texture source and the size and scale of its targets. A textured draw picks
// the mip levels it reads, the texels it covers and whether it looks like a shuffle through a 16-bit
// or 8-bit view, then takes its source from the texture cache; what the source knows of its alpha
// may still show that the draw writes nothing. The target size and the scale follow, with the
// native-resolution rules for draws that shrink or copy an upscaled picture.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "wexlo/GS/GSUtil.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
	constexpr u32 PSMCT32 = 0x00, PSMT8 = 0x13;
	constexpr u32 TFX_MODULATE = 0, TFX_DECAL = 1;
	constexpr u32 WM_CLAMP = 1, WM_REGION_CLAMP = 2, WM_REGION_REPEAT = 3;
	constexpr u32 BLEND_CS = 0, BLEND_CD = 1, BLEND_ZERO = 2;
	constexpr u32 BLEND_AS = 0, BLEND_FIX = 2;
	constexpr u32 ATST_NEVER = 0, ATST_LESS = 2;
	constexpr u32 AFAIL_ZB_ONLY = 2;
	// The blend of the native-blur pass that adds its copy back: (Cs - Cd) * Ad + Cd.
	constexpr u64 NATIVE_BLUR_BLEND = 0x54;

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

	// A mask of the form 2^n - 1 (0 included).
	bool IsLowMask(u32 m)
	{
		return (m & (m + 1)) == 0;
	}
} // namespace

__attribute__((always_inline)) inline GIFRegTEX0 GSRendererHW::ChooseFirstMipLayer(DrawTargets& t)
{
	const GSDrawingContext& ctx = *m_active_context;
	const GIFRegPRIM& prim = *m_active_prim;
	GSVertexTrace& vt = m_vertex_trace;
	DrawContextCopy& dc = m_draw_ctx;
	const GIFRegTEX1& TEX1 = ctx.TEX1;
	GIFRegTEX0 TEX0 = dc.TEX0;
	GSVector2i lod(0, 0);
	int first_level = 0;
	if (IsMipMapActive())
	{
		const int mxl = TEX1.MXL == 7 ? 6 : static_cast<int>(TEX1.MXL);
		const float lmin = vt.m_lod.x, lmax = vt.m_lod.y;
		int first, last;
		if (prim.FST || mxl <= static_cast<int>(lmin) || TEX1.LCM)
		{
			const s32 k16 = static_cast<s32>(TEX1.K);
			if (mxl <= static_cast<int>(lmin))
				first = last = mxl;
			else if ((TEX1.MMIN & 1) && (k16 & 15) != 0 && k16 > 0 && (k16 >> 4) < mxl)
			{
				// A fixed level between two levels, blended: both are read.
				first = k16 >> 4;
				last = first + 1;
			}
			else
				first = last = std::max(static_cast<int>((k16 + 8) >> 4), 0);
		}
		else if (TEX1.MMIN & 1)
		{
			// Linear between levels: both neighbours of the range are read.
			first = std::max(static_cast<int>(std::floor(lmin)), 0);
			last = std::max(static_cast<int>(std::ceil(lmax)), 0);
		}
		else if (GSConfig.hw_mipmap)
		{
			// The shader takes each pixel's nearest level as the GS does, a half level rounding up: the
			// range starts at the level the smallest level of detail rounds to.
			first = std::max(static_cast<int>(std::floor(lmin + 0.5f)), 0);
			last = std::max(static_cast<int>(std::ceil(lmax)), 0);
		}
		else
		{
			// One level stands for the whole draw.
			const float nudge = std::ceil(lmin) < lmax ? 0.01f : 0.0f;
			first = std::max(static_cast<int>(std::round(lmin + 0.0625f + nudge)), 0);
			last = std::max(static_cast<int>(std::ceil(lmax)), 0);
		}
		m_level_range[0] = std::min(mxl, first);
		m_level_range[1] = std::min(mxl, last);
		first_level = m_level_range[0];
		if (first_level > 0)
		{
			const int l = first_level;
			TEX0 = GetTex0Layer(static_cast<u32>(l));
			GIFRegCLAMP& C = dc.CLAMP;
			C.MINU = static_cast<u32>(C.MINU) >> l;
			C.MAXU = static_cast<u32>(C.MAXU) >> l;
			C.MINV = static_cast<u32>(C.MINV) >> l;
			C.MAXV = static_cast<u32>(C.MAXV) >> l;
			const GSVector4 shrink(1.0f / static_cast<float>(1 << l));
			vt.m_min.t = vt.m_min.t * shrink;
			vt.m_max.t = vt.m_max.t * shrink;
		}
		lod = GSVector2i(first_level, GSConfig.hw_mipmap ? mxl : first_level);
	}
	t.lod = lod;
	return TEX0;
}

__attribute__((always_inline)) inline void GSRendererHW::EstimateTextureRegion(const GIFRegTEX0& TEX0, bool linear)
{
	const GIFRegPRIM& prim = *m_active_prim;
	const GSVertexTrace& vt = m_vertex_trace;
	DrawContextCopy& dc = m_draw_ctx;
	GIFRegCLAMP& C = dc.CLAMP;
	if ((prim.FST || (C.WMS == WM_CLAMP && C.WMT == WM_CLAMP)) && TEX0.TW >= 9 && TEX0.TH >= 9 && C.WMS < WM_REGION_CLAMP &&
		C.WMT < WM_REGION_CLAMP && vt.m_max.t.x < 512.0f && vt.m_max.t.y < 512.0f)
	{
		// The coordinates are already those of the first level read.
		const float half = linear ? 0.5f : 0.0f;
		C.WMS = WM_REGION_CLAMP;
		C.WMT = WM_REGION_CLAMP;
		C.MINU = 0;
		C.MINV = 0;
		C.MAXU = static_cast<u32>(static_cast<int>(vt.m_max.t.x + half)) & 0x3FF;
		C.MAXV = static_cast<u32>(static_cast<int>(vt.m_max.t.y + half)) & 0x3FF;
	}
}

__attribute__((always_inline)) inline bool GSRendererHW::DetectShuffleTarget(const DrawDecisions& d)
{
	const GSDrawingContext& ctx = *m_active_context;
	const GIFRegPRIM& prim = *m_active_prim;
	const GSVertexTrace& vt = m_vertex_trace;
	const DrawContextCopy& dc = m_draw_ctx;
	const GSVertex* v = m_active_vertices->buff;
	const u16* idx = m_active_indices->buff;
	const u32 icount = m_active_indices->tail;
	const GIFRegFRAME& FRAME = dc.FRAME;
	const u32 fbp_block = static_cast<u32>(FRAME.FBP) * 32;
	const u32 fbw = static_cast<u32>(FRAME.FBW);
	const u32 fpsm = static_cast<u32>(FRAME.PSM);
	const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
	const u32 tbp = static_cast<u32>(dc.TEX0.TBP0);
	const u32 tpsm = static_cast<u32>(dc.TEX0.PSM);
	const int ofx = static_cast<int>(ctx.XYOFFSET.OFX);
	bool shuffle_target = false;
	const bool sprites = vt.m_primclass == GS_SPRITE_CLASS;
	const bool quads = vt.m_primclass == GS_TRIANGLE_CLASS && icount % 6 == 0 && icount >= 12 && TrianglesAreQuads(true);
	if ((GSLocalMemory::IsPageAlignedMasked(tpsm, m_draw_rect) & 0xF0F0) && !d.no_rt && dc.ZBUF.ZMSK &&
		Psm(fpsm).bitsPerPixel == 16 && Psm(tpsm).transferBitsPerPixel <= 16 && (sprites || quads) && icount >= 2)
	{
		const GIFRegCLAMP& C = dc.CLAMP;
		const bool region = C.WMS >= WM_REGION_CLAMP || C.WMT >= WM_REGION_CLAMP;
		const float tw = static_cast<float>(1 << dc.TEX0.TW);
		if (Psm(tpsm).bitsPerPixel == 16 && (icount >= 2 * static_cast<u32>(dc.TEX0.TBW) || tbp == fbp_block || region))
		{
			const GSVertex& A = v[idx[0]];
			const GSVertex& B = v[idx[1]];
			const int ax = static_cast<int>(A.XYZ.X), bx = static_cast<int>(B.XYZ.X);
			const int x0 = std::clamp((ax - ofx + 8) >> 4, 0, 2048);
			int u0, u1;
			if (prim.FST)
			{
				const int au = static_cast<int>(A.UV.U), bu = static_cast<int>(B.UV.U);
				u0 = (au + (bu > au ? 0 : 9)) >> 4;
				u1 = (bu + (bu > au ? 9 : 0)) >> 4;
			}
			else
			{
				const float q = B.RGBAQ.Q;
				float fu0 = A.ST.S / q * tw, fu1 = B.ST.S / q * tw;
				if (fu1 > fu0)
					fu1 += 0.6f;
				else
					fu0 += 0.6f;
				u0 = std::clamp(static_cast<int>(fu0), 0, 2048);
				u1 = std::clamp(static_cast<int>(fu1), 0, 2048);
			}
			const bool odd_masks = C.WMS == WM_REGION_REPEAT && C.WMT == WM_REGION_REPEAT &&
				(!IsLowMask(static_cast<u32>(C.MINU)) || !IsLowMask(static_cast<u32>(C.MINV)));
			if (((u0 ^ x0) & 15) == 8 || odd_masks)
			{
				const int w = std::abs(bx - ax + 9);
				shuffle_target = ((w & 0x70) == 0 && static_cast<u32>((w >> 4) - std::abs(u1 - u0) + 1) < 3) || m_skip_draws > 50;
			}
		}
		else
		{
			bool copies = true;
			if (fbmsk == 0)
			{
				// Every primitive copies whole 8-texel columns one for one to other columns.
				const u32 step = sprites ? 2 : 3;
				for (u32 i = 0; i + step <= icount && copies; i += step)
				{
					int px_lo = INT_MAX, px_hi = INT_MIN, tx_lo = INT_MAX, tx_hi = INT_MIN;
					const float q = v[idx[i + step - 1]].RGBAQ.Q;
					for (u32 j = 0; j < step; j++)
					{
						const GSVertex& p = v[idx[i + j]];
						const int px = (static_cast<int>(p.XYZ.X) - ofx) >> 4;
						const int tx = prim.FST ? static_cast<int>(p.UV.U) >> 4 : static_cast<int>(p.ST.S / q * tw);
						px_lo = std::min(px_lo, px);
						px_hi = std::max(px_hi, px);
						tx_lo = std::min(tx_lo, tx);
						tx_hi = std::max(tx_hi, tx);
					}
					const int texels = tx_hi - tx_lo, pixels = px_hi - px_lo;
					copies = texels % 8 == 0 && pixels == texels && pixels % 8 == 0 && tx_lo != px_lo;
				}
			}
			if (!copies)
			{
				shuffle_target = false;
			}
			else
			{
				const u32 end = GSLocalMemory::GetEndBlockAddress(fbp_block, fbw, fpsm, m_draw_rect);
				const GSTextureCache::Target* over = g_texture_cache->FindOverlappingTarget(fbp_block, end);
				shuffle_target = over ? over->m_32bit_format : fbmsk == 0;
			}
		}
	}
	return shuffle_target;
}

__attribute__((always_inline)) inline int GSRendererHW::ChannelShuffleFetch()
{
	const GIFRegPRIM& prim = *m_active_prim;
	const GSVertexTrace& vt = m_vertex_trace;
	const DrawContextCopy& dc = m_draw_ctx;
	const GSVertex* v = m_active_vertices->buff;
	const u16* idx = m_active_indices->buff;
	const u32 icount = m_active_indices->tail;
	const u32 fbmsk = static_cast<u32>(dc.FRAME.FBMSK);
	const u32 tpsm = static_cast<u32>(dc.TEX0.PSM);
	int channel_fetch = 0;
	const GIFRegCLAMP& C = dc.CLAMP;
	const u32 v0 = icount ? static_cast<u32>(v[idx[0]].UV.V) : 0;
	const bool v_bit5 = (v0 & 0x20) != 0;
	const bool maxv_bit1 = (C.MAXV & 2) != 0;
	if (C.WMS == WM_REGION_REPEAT && (C.MAXU & 8))
	{
		if (C.WMT == WM_REGION_REPEAT)
			channel_fetch = maxv_bit1 ? 4 : 3;
		else
			channel_fetch = v_bit5 ? 4 : 3;
	}
	else if (C.WMS == WM_REGION_REPEAT && !(C.MINU & 8))
	{
		if ((C.WMT == WM_REGION_REPEAT && maxv_bit1) || (prim.FST && v_bit5))
		{
			const u32 top = fbmsk >> 24;
			const bool alpha_from_gb = (fbmsk & 0x00FFFFFFu) == 0x00FFFFFFu &&
				(top == 0x80 || top == 0xC0 || top == 0xE0 || top == 0xF0 || top == 0xF8 || top == 0xFC || top == 0xFE);
			channel_fetch = alpha_from_gb ? 6 : 2;
		}
		else
		{
			channel_fetch = 1;
		}
	}
	else
	{
		const GSVector2i& bs = Psm(tpsm).blockSize;
		const int s = (static_cast<int>(vt.m_min.t.x) % bs.x) & 8;
		const int tt = (static_cast<int>(vt.m_min.t.y) % bs.y) & 2;
		channel_fetch = s ? (tt ? 4 : 3) : (tt ? 2 : 1);
	}
	return channel_fetch;
}

__attribute__((always_inline)) inline bool GSRendererHW::DecideTextureChannels(DrawTargets& t)
{
	const GSDrawingContext& ctx = *m_active_context;
	const GIFRegPRIM& prim = *m_active_prim;
	const GSVertexTrace& vt = m_vertex_trace;
	const DrawContextCopy& dc = m_draw_ctx;
	const u32 fpsm = static_cast<u32>(dc.FRAME.PSM);
	const u32 fbmsk = static_cast<u32>(dc.FRAME.FBMSK);
	const u32 tpsm = static_cast<u32>(dc.TEX0.PSM);
	const GIFRegALPHA& A = ctx.ALPHA;
	const u32 fm_mask = Psm(fpsm).frameMask;
	const u32 unstored = Psm(fpsm).bitsPerPixel == 16 ? 0xFF070707u : 0xFF000000u;
	const bool written = (unstored | fbmsk) != 0xFFFFFFFFu;
	const bool colour_written = (fm_mask & ~fbmsk & 0x00FFFFFFu) != 0;
	const bool alpha_written = (fm_mask & ~fbmsk & 0xFF000000u) != 0;
	const bool aem_alpha = Psm(tpsm).transferBitsPerPixel <= 24 && Psm(tpsm).paletteSize == 0 &&
		((prim.ABE && written && A.C == BLEND_AS) || IsDiscardingDstAlpha()) && dc.TEXA.AEM;
	const u32 tfx = static_cast<u32>(dc.TEX0.TFX);
	const int amax = static_cast<int>(vt.m_max.c.U32[3]);
	const bool black_vertices = vt.m_max.c.U32[0] == 0 && vt.m_max.c.U32[1] == 0 && vt.m_max.c.U32[2] == 0;
	const bool tex_alpha_used = tfx != TFX_MODULATE || amax > 0;
	const bool special = tfx != TFX_DECAL && black_vertices && !(tfx != TFX_MODULATE && amax > 0);
	if (special)
	{
		// Black vertices: only an alpha the format expands from colour needs the colour read.
		t.req_color = m_channel_shuffle ? t.channel_fetch != 4 : aem_alpha;
	}
	else if (m_channel_shuffle)
	{
		t.req_color = t.channel_fetch != 4;
	}
	else if (prim.ABE && Psm(tpsm).bitsPerPixel >= 16 && written)
	{
		// A pixel written unblended under PABE writes Cs, though the blend leaves it out.
		const bool uses_cs = IsUsingCsInBlend() || HasUnblendedPixels();
		t.req_color = (t.possible_shuffle || !uses_cs) ? (uses_cs || aem_alpha) : (colour_written || aem_alpha);
	}
	else
	{
		t.req_color = t.possible_shuffle || colour_written || aem_alpha;
	}
	const u32 batch_tpsm = static_cast<u32>(ctx.TEX0.PSM);
	bool alpha_needed = false;
	if (GSUtil::GetChannelMask(batch_tpsm) == 8 || (dc.TEX0.TCC && tex_alpha_used))
	{
		if (prim.ABE && written && IsUsingAsInBlend())
			alpha_needed = true;
		else
			alpha_needed = (dc.TEST.ATE && dc.TEST.ATST >= ATST_LESS) || t.possible_shuffle || alpha_written;
	}
	t.req_alpha = m_channel_shuffle ? t.channel_fetch == 4 : (alpha_needed && (GSUtil::GetChannelMask(batch_tpsm) & 8) != 0);
	return alpha_needed;
}

__attribute__((always_inline)) inline bool GSRendererHW::ShuffleStaysPossible(
	const DrawTargets& t, const GSTextureCache::Source* src, const ShuffleLayout& layout)
{
	const GIFRegTEX1& TEX1 = m_active_context->TEX1;
	const u32 fbp_block = layout.fbp_block, fbw = layout.fbw, fpsm = layout.fpsm, fbmsk = layout.fbmsk, tbp = layout.tbp,
			  tpsm = layout.tpsm;
	const GSTextureCache::Target* T = src->m_origin_target;
	bool rt_overlaps_src = false;
	if (T)
	{
		const u32 ob = static_cast<u32>(src->m_origin_target_TEX0.TBP0);
		const u32 start = GSLocalMemory::GetStartBlockAddress(fbp_block, fbw, fpsm, m_draw_rect);
		const u32 end = GSLocalMemory::GetEndBlockAddress(fbp_block, fbw, fpsm, m_draw_rect);
		rt_overlaps_src = (ob <= start && fbp_block < T->UnwrappedLastBlock()) || (fbp_block < ob && ob <= end);
	}
	const bool same_block = tbp == fbp_block;
	return (Psm(tpsm).bitsPerPixel == 16 || rt_overlaps_src) &&
		((T && T->m_32bit_format) || m_skip_draws != 0 ||
			(!same_block && t.shuffle_target && IsOpaque() && !(TEX1.MMIN & 1) && !src->m_32bit_format && fbmsk != 0) ||
			(same_block && t.shuffle_target));
}

__attribute__((always_inline)) inline bool GSRendererHW::RetestAlphaWithSourceBounds(
	DrawDecisions& d, const GSTextureCache::Source* src)
{
	DrawContextCopy& dc = m_draw_ctx;
	CalcAlphaMinMax(src->m_alpha_bounds.first, src->m_alpha_bounds.second);
	GIFRegTEST& T = dc.TEST;
	// The working mask: while the test is still on it is the batch's own, and once admission has
	// folded the test away it is the folded mask the draw writes with.
	u32 fm = static_cast<u32>(dc.FRAME.FBMSK);
	u32 zm = (dc.ZBUF.ZMSK || !T.ZTE || (T.ATE && T.ATST == ATST_NEVER && T.AFAIL != AFAIL_ZB_ONLY)) ? 0xFFFFFFFFu : 0u;
	if (T.ATE && TryAlphaTest(fm, zm))
	{
		T.ATE = 0;
		dc.FRAME.FBMSK = fm;
		dc.ZBUF.ZMSK = zm != 0;
	}
	d.fm = fm;
	d.zm = zm;
	if (!d.no_rt)
		d.no_rt = T.DATE ? false : !IsRTWritten();
	if (!d.no_ds)
		d.no_ds = zm != 0 && (d.all_depth_pass || d.no_rt);
	return !(d.no_rt && d.no_ds);
}

bool GSRendererHW::DrawTextureSource(DrawDecisions& d, DrawTargets& t)
{
	GSVertexTrace& vt = m_vertex_trace;
	DrawContextCopy& dc = m_draw_ctx;

	// ---- mip levels: the first level read becomes the layer everything below works in ----

	const GIFRegTEX0 TEX0 = ChooseFirstMipLayer(t);

	const bool linear = vt.m_filter.opt_linear;
	t.tex_rect = GetTextureMinMax(TEX0, dc.CLAMP, linear, false);

	// ---- a texture much larger than what the draw reads is read through a region ----

	if (GSConfig.UserHacks_EstimateTextureRegion)
		EstimateTextureRegion(TEX0, linear);

	// The frame and texture as the draw has them before the lookup, which may move the draw.
	const GIFRegFRAME& FRAME = dc.FRAME;
	const ShuffleLayout layout{static_cast<u32>(FRAME.FBP) * 32, static_cast<u32>(FRAME.FBW), static_cast<u32>(FRAME.PSM),
		static_cast<u32>(FRAME.FBMSK), static_cast<u32>(dc.TEX0.TBP0), static_cast<u32>(dc.TEX0.PSM)};

	// ---- a 16-bit picture copied onto page-aligned memory half a page row at a time ----

	t.shuffle_target = DetectShuffleTarget(d);

	// ---- the channel an 8-bit view of a 32-bit picture reads ----

	const bool channel_shuffle_shape = IsPossibleChannelShuffle();
	t.channel_fetch = channel_shuffle_shape ? ChannelShuffleFetch() : 0;
	t.possible_shuffle = !d.no_rt && (t.shuffle_target || channel_shuffle_shape);

	// ---- which of the texture's channels the draw needs ----

	const bool alpha_needed = DecideTextureChannels(t);

	// ---- the lookup ----

	if (!t.req_color && !alpha_needed)
	{
		m_uses_texture = false;
		t.src = nullptr;
		t.possible_shuffle = false;
		return true;
	}
	if (Psm(layout.tpsm).isDepth)
	{
		t.src = g_texture_cache->LookupDepthSource(
			true, TEX0, dc.TEXA, dc.CLAMP, t.tex_rect.rect, t.possible_shuffle, linear, FRAME, t.req_color, t.req_alpha, false);
	}
	else
	{
		const bool pass_lod = GSConfig.TriFilter == 2 || GSConfig.hw_mipmap;
		t.src = g_texture_cache->LookupSource(true, TEX0, dc.TEXA, dc.CLAMP, t.tex_rect.rect, pass_lod ? &t.lod : nullptr,
			t.possible_shuffle, linear, FRAME, t.req_color, t.req_alpha);
	}
	if (!t.src)
	{
		CleanupDraw(true);
		return false;
	}
	GSTextureCache::Source* src = t.src;

	// ---- a shuffle stays possible only where the frame meets the picture it was made from ----

	if (t.possible_shuffle)
		t.possible_shuffle = ShuffleStaysPossible(t, src, layout);

	// ---- what the source knows of its alpha may decide the alpha test ----

	if (!IsPossibleChannelShuffle() && src->m_alpha_bounds_known && !RetestAlphaWithSourceBounds(d, src))
	{
		CleanupDraw(true);
		return false;
	}
	return true;
}

void GSRendererHW::DrawTargetScale(DrawDecisions& d, DrawTargets& t)
{
	const GSDrawingContext& ctx = *m_active_context;
	const GIFRegPRIM& prim = *m_active_prim;
	const GSVertexTrace& vt = m_vertex_trace;
	const DrawContextCopy& dc = m_draw_ctx;
	const GIFRegFRAME& FRAME = dc.FRAME;
	const GIFRegALPHA& A = ctx.ALPHA;
	const u32 fbp_block = static_cast<u32>(FRAME.FBP) * 32;
	const u32 fbw = static_cast<u32>(FRAME.FBW);
	const u32 fpsm = static_cast<u32>(FRAME.PSM);
	GSTextureCache::Source* const src = t.src;
	const GSTextureCache::Target* const origin = src ? src->m_origin_target : nullptr;

	// ---- size and scale ----

	// A blend that only darkens, clamped, over a masked depth: growing the target for it would keep
	// an area the draw cannot fill.
	const u32 unstored = Psm(fpsm).bitsPerPixel == 16 ? 0xFF070707u : 0xFF000000u;
	const bool written = (unstored | static_cast<u32>(FRAME.FBMSK)) != 0xFFFFFFFFu;
	t.can_grow = !(dc.ZBUF.ZMSK && prim.ABE && written && ((A.A == BLEND_CD && A.D == BLEND_ZERO) || BlendAlwaysZero(A)) &&
		m_active_env->COLCLAMP.CLAMP);
	const GSVector2i valid = GetValidSize(src, t.possible_shuffle);
	t.t_size = g_texture_cache->GetTargetSize(fbp_block, fbw, fpsm, valid.x, valid.y, t.can_grow);
	t.scale = GetTextureScaleFactor();
	t.scaling_kind = IsScalingDraw(src, m_primitive_cover != CoverGaps);
	m_native_scaling_source = false;
	m_native_scaling_mode = 0;

	// ---- draws kept at the resolution of the picture they shrink or copy ----

	const u8 native = GSConfig.UserHacks_native_scaling;
	if (native != 0)
	{
		if (t.scale > 1.0f && t.scaling_kind == 1)
		{
			m_native_scaling_source = origin && origin->m_scale > 1.0f;
			const bool keep = !dc.TEST.ATE && prim.ABE && native >= 3 && !(A.C == BLEND_FIX && A.FIX == 255) &&
				(!origin || !origin->Overlaps(fbp_block, fbw, fpsm, m_draw_rect));
			if (!keep)
				t.scale = 1.0f;
		}
		else if (t.scale > 1.0f && t.scaling_kind == 2)
		{
			m_native_scaling_source = (native == 2 || native == 4) && origin && origin->m_scale > 1.0f;
		}
		else if (src && t.scaling_kind == -1 && (!origin || origin->m_native_while_upscaling))
		{
			const GSVector2T<int> res = m_pcrtc.GetResolution();
			const bool texel_for_pixel = static_cast<int>(vt.m_min.p.x) == static_cast<int>(vt.m_min.t.x) &&
				static_cast<int>(vt.m_min.p.y) == static_cast<int>(vt.m_min.t.y) &&
				static_cast<int>(vt.m_max.p.x) == static_cast<int>(vt.m_max.t.x) &&
				static_cast<int>(vt.m_max.p.y) == static_cast<int>(vt.m_max.t.y);
			if (t.possible_shuffle || (static_cast<int>(fbw) * 64 <= res.x / 2 && texel_for_pixel))
			{
				t.scaling_kind = 1;
				t.scale = origin ? origin->m_scale : 1.0f;
				t.copy_at_source_scale = true;
			}
		}
		if (origin && IsPossibleChannelShuffle())
			t.scale = origin->m_scale;
	}

	// ---- the two passes of a blur done at native resolution, recognised by their layout ----

	const u32 blur_block = g_jxo_fixes.native_blur_block;
	if (blur_block != 0 && origin && m_active_indices->tail >= 2 && origin->m_scale > 1.0f &&
		std::floor(origin->m_scale) == origin->m_scale && origin->m_scale == t.scale && vt.m_primclass == GS_SPRITE_CLASS &&
		prim.TME && prim.FST && vt.m_filter.linear && m_texture_shuffle.type == 0 && !m_channel_shuffle &&
		dc.TEX0.PSM == PSMCT32 && FRAME.PSM == PSMCT32 && dc.TEX0.TBW == FRAME.FBW)
	{
		const GSVertex* v = m_active_vertices->buff;
		const u16* idx = m_active_indices->buff;
		const GSVertex& a = v[idx[0]];
		const GSVertex& b = v[idx[1]];
		const int dx = static_cast<int>(b.XYZ.X) - static_cast<int>(a.XYZ.X);
		const int dy = static_cast<int>(b.XYZ.Y) - static_cast<int>(a.XYZ.Y);
		if (dx == 0x200 && dy == 0x100)
		{
			const int ox = static_cast<int>(ctx.XYOFFSET.OFX) + static_cast<int>(a.UV.U) - static_cast<int>(a.XYZ.X);
			const int oy = static_cast<int>(ctx.XYOFFSET.OFY) + static_cast<int>(a.UV.V) - static_cast<int>(a.XYZ.Y);
			const u32 tbp = static_cast<u32>(dc.TEX0.TBP0);
			if (fbp_block == blur_block && !prim.ABE && tbp != blur_block && ox == 16 && oy == 16)
			{
				m_native_scaling_mode = 1;
				m_native_scaling_source = true;
				g_jxo_fixes.native_blur_draws[0].fetch_add(1, std::memory_order_relaxed);
			}
			else if (tbp == blur_block && prim.ABE && fbp_block != blur_block && ox == 0 && oy == 0 &&
				RegBits(A) == NATIVE_BLUR_BLEND)
			{
				m_native_scaling_mode = 2;
				m_native_scaling_source = true;
				g_jxo_fixes.native_blur_draws[1].fetch_add(1, std::memory_order_relaxed);
			}
		}
	}

	// ---- palette draws out of a picture made at native resolution stay there ----

	if (d.no_ds && origin && !m_channel_shuffle &&
		(GSConfig.UserHacks_NativePaletteDraw ||
			(src->m_samples_target_texture && origin->m_native_while_upscaling && t.scaling_kind <= 1)))
	{
		if (src->m_scale == 1.0f && (src->m_TEX0.PSM == PSMT8 || static_cast<u32>(src->m_TEX0.TBP0) == fbp_block))
			t.scale = 1.0f;
	}

	// ---- a texture inside the frame that the draw turned out not to read ----

	if (d.tex_in_rt && !m_uses_texture)
	{
		if (d.no_rt)
		{
			d.preserve_rt_color = d.preserve_rt_alpha = false;
		}
		else
		{
			d.preserve_rt_color = d.preserve_base || !IsDiscardingDstRGB();
			d.preserve_rt_alpha = d.preserve_base || !IsDiscardingDstAlpha();
		}
	}

	m_target_offset_draw = false;
	m_target_offset_pages = 0;
}
