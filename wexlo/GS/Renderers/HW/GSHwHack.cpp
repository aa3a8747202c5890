// Per-game fixes: each recognises one drawing pattern by its registers and changes how many draws are
// skipped, edits the batch, or does the draw's work itself. The game database names the fix a title
// needs; the renderer keeps the selected function.
#include "wexlo/GS/GSHwHackNames.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace
{
	constexpr u32 PSMCT32 = 0x00, PSMCT24 = 0x01, PSMCT16 = 0x02, PSMCT16S = 0x0A, PSMT8 = 0x13, PSMT4 = 0x14, PSMT8H = 0x1B;
	constexpr u32 PSMZ32 = 0x30, PSMZ24 = 0x31, PSMZ16S = 0x3A;
	constexpr u32 ZTST_ALWAYS = 1;
	constexpr u32 ATST_GEQUAL = 5;
	constexpr u32 CLAMP_REGION_CLAMP = 2;

	u32 U(u64 field)
	{
		return static_cast<u32>(field);
	}

	// The draw counter at the last transfer a move handler took over: one per draw.
	constexpr u64 NO_DRAW = ~0ull;
	u64 s_last_hacked_move_n = NO_DRAW;

	constexpr u32 ATST_NEVER = 0, AFAIL_FB_ONLY = 1;
	constexpr u32 CHANNEL_RED = 1, CHANNEL_BLUE = 3, CHANNEL_RGB = 5, CHANNEL_GXBY = 6;
	constexpr u32 DEPTH_FMT_32 = 1, DEPTH_FMT_16 = 2;
	// A bound palette is read only with a palette format; all these passes look up 8-bit indices.
	constexpr u32 PAL_FMT_8 = 3;

	// The page shuffle pair: whether the next one-page shuffle is the first of its pair.
	bool s_first_shuffle = true;
	// The palette channel split: whether the current shuffle is already done, and its frame mask.
	bool s_channel_split = false;
	u32 s_channel_split_fbmsk = 0;
} // namespace

namespace
{
	// Where GSC_DownscaleChain is in its sequence of draws: 0 waiting for the full-size fill, 1 and
	// 2 the full-size pass and the half-size downscale, 3 and 4 skipping until the result is read.
	struct DownscaleChainState
	{
		int state = 0;
		GSVector2i size = GSVector2i(0, 0); // the full-size buffer, GS pixels
		GIFRegTEX0 full = {};               // the full-size buffer's layout
		GIFRegTEX0 half = {};               // the downscaled buffer's layout
	};
	DownscaleChainState s_downscale_chain;
} // namespace

struct GSHwHack::Fixes
{
	// ---- skip-count fixes ----

	// The batch drawn into GS memory on the CPU in place of the GPU; the skip count is set only when
	// that worked, so that a batch the CPU could not draw is still drawn.
	static void CpuRenderAndSkip(GSRendererHW& r, s32& skip, bool invalidate)
	{
		if (r.m_sw_prim_render(r, invalidate, false))
			skip = 1;
	}

	static bool GSC_CpuRenderFixedPages(GSRendererHW& r, s32& skip)
	{
		const auto& dc = r.m_draw_ctx;
		const u32 fb = U(dc.FRAME.FBP) * 32, tbp = U(dc.TEX0.TBP0);
		if (skip != 0 || !(fb == 9856 || fb == 9920 || fb == 10112 || fb == 10368 || fb == 10880) || U(dc.TEX0.PSM) != PSMCT32 ||
			U(dc.FRAME.FBW) > 2)
			return true;
		if (r.m_active_prim->TME && !(tbp == 0 || tbp == 0xE00 || tbp == 0x3E00))
			return true;
		CpuRenderAndSkip(r, skip, tbp > 4096);
		return true;
	}

	static bool GSC_CpuRenderNarrowTargets(GSRendererHW& r, s32& skip)
	{
		const auto& dc = r.m_draw_ctx;
		if (skip != 0 || !r.m_active_prim->TME || U(dc.TEX0.TBW) > 4 || U(dc.FRAME.FBW) > 4 ||
			(U(r.m_active_context->TEX1.MMIN) & 1))
			return true;
		r.ClearGSLocalMemory(r.m_active_context->zb_offset, r.m_draw_rect, 0);
		CpuRenderAndSkip(r, skip, U(dc.FRAME.FBP) != 0x16E);
		return true;
	}

	// A palette sky or its small layers, blended as Cs over the frame.
	static bool IsPaletteSky(GSRendererHW& r)
	{
		const auto& dc = r.m_draw_ctx;
		const GIFRegPRIM& p = *r.m_active_prim;
		const GIFRegALPHA& a = r.m_active_context->ALPHA;
		if (U(p.PRIM) != 6 || !p.TME || !p.ABE || p.IIP || p.FGE || p.AA1 || p.FST || p.FIX)
			return false;
		if (U(a.A) != U(a.B) || U(a.D) != 0 || U(dc.FRAME.PSM) != PSMCT32)
			return false;
		const GIFRegTEX0& t = dc.TEX0;
		if (!t.TCC || U(t.TFX) != 0 || U(t.CPSM) != PSMCT32 || t.CSM)
			return false;
		const u32 fbw = U(dc.FRAME.FBW), psm = U(t.PSM);
		if (fbw == 16 && U(t.TBW) == 16 && psm == PSMT8 && U(t.TW) == 10 && U(t.TH) >= 7)
			return true;
		return U(t.TW) == 7 && U(t.TBW) == 2 && U(t.TH) == 6 && ((psm == PSMT8 && fbw == 2) || (psm == PSMT4 && fbw == 3)) &&
			(U(dc.FRAME.FBMSK) & 0xFFFFFFu) == 0xFFFFFFu;
	}

	static bool GSC_CpuRenderPaletteSky(GSRendererHW& r, s32& skip)
	{
		if (skip == 0 && IsPaletteSky(r))
			CpuRenderAndSkip(r, skip, true);
		return true;
	}

	static bool GSC_SkipT8Overlay(GSRendererHW& r, s32& skip)
	{
		const auto& dc = r.m_draw_ctx;
		if (skip == 0 && r.m_active_prim->TME && U(dc.FRAME.FBP) == 0x1E1 && U(dc.FRAME.PSM) == PSMCT32 &&
			U(dc.TEX0.TBP0) == 0x1400 && U(dc.TEX0.PSM) == PSMT8)
			skip = 640;
		return true;
	}

	static bool GSC_SkipT8HStrip(GSRendererHW& r, s32& skip)
	{
		const auto& dc = r.m_draw_ctx;
		const u32 fbp = U(dc.FRAME.FBP);
		if (skip == 0 && r.m_active_prim->TME && U(dc.FRAME.PSM) == PSMCT32 && fbp >= 0xE9 && fbp <= 0x150 &&
			U(dc.TEX0.PSM) == PSMT8H)
			skip = 1;
		return true;
	}

	// A run of sprites over one column folds into its first sprite stretched to the last one's end.
	static bool GSC_CollapseToFirstSprite(GSRendererHW& r, s32& skip)
	{
		const auto& dc = r.m_draw_ctx;
		if (skip == 0 && r.m_active_prim->TME && U(dc.FRAME.FBP) == 0x28 && U(dc.FRAME.PSM) == PSMCT16 &&
			U(dc.TEX0.TBP0) == 0xF00 && U(dc.TEX0.PSM) == PSMCT16)
		{
			GSVertex* v = r.m_active_vertices->buff;
			const u32 n = r.m_active_vertices->tail;
			if (n >= 2)
			{
				const GSVertex& last = v[n - 1];
				v[1].XYZ.Y = static_cast<u16>(v[1].XYZ.Y + last.XYZ.Y - U(r.m_active_context->XYOFFSET.OFY));
				v[1].UV.V = last.UV.V;
				r.m_active_indices->tail = 2;
				r.m_active_vertices->tail = 2;
			}
		}
		return true;
	}

	static bool GSC_SkipListedBuffersA(GSRendererHW& r, s32& skip)
	{
		if (skip != 0)
			return true;
		const auto& dc = r.m_draw_ctx;
		const u32 fbp = U(dc.FRAME.FBP), fpsm = U(dc.FRAME.PSM), fbmsk = U(dc.FRAME.FBMSK);
		const u32 tbp = U(dc.TEX0.TBP0), tpsm = U(dc.TEX0.PSM);
		if (r.m_active_prim->TME)
		{
			// Later rows overwrite what an earlier one set.
			if ((fbp == 0x1FC || fbp == 0x1FD) && fpsm == PSMCT32 && tpsm == PSMT8)
				skip = 3;
			if (fbp == 0x1C0 && fpsm == PSMCT32 && tpsm == PSMZ32)
				skip = 2;
			if (fbp != 0 && fpsm == PSMCT32 && tbp == 0x3D80)
				skip = 1;
			if (fbp == 0xE0 && (tbp == 0x2E80 || tbp == 0x2D80) && tpsm == PSMCT32 && fbmsk == 0xFF000000u)
				skip = 1;
		}
		else if (fbp == 0x150 && tbp == 0x1C00 && tpsm == PSMCT32 && fbmsk == 0xFFFFFFu)
		{
			skip = 1;
		}
		return true;
	}

	static bool GSC_SkipListedBuffersB(GSRendererHW& r, s32& skip)
	{
		const auto& dc = r.m_draw_ctx;
		const u32 tbp = U(dc.TEX0.TBP0), fbmsk = U(dc.FRAME.FBMSK);
		if (skip == 0 && r.m_active_prim->TME &&
			((U(dc.FRAME.PSM) == PSMCT32 && (tbp == 0x2BC0 || tbp <= 512) && (fbmsk == 0xFFFFFFu || fbmsk == 0xFF000000u)) ||
				((tbp == 0x1180 || tbp == 0x2300 || tbp == 0x1A40) && (fbmsk >> 24) == 0xFF)))
			skip = 1;
		return true;
	}

	static bool GSC_RegionClampWidth63(GSRendererHW& r, s32& skip)
	{
		auto& dc = r.m_draw_ctx;
		const GSVector4& t = r.m_vertex_trace.m_max.t;
		if (skip == 0 && r.m_active_prim->TME && U(dc.TEX0.PSM) == PSMCT32 && U(dc.FRAME.PSM) == PSMCT32 &&
			U(dc.TEX0.TBP0) != U(dc.FRAME.FBP) * 32 && U(dc.TEX0.TBW) / 2 == U(dc.FRAME.FBW) &&
			U(dc.CLAMP.WMS) == CLAMP_REGION_CLAMP && U(dc.CLAMP.WMT) == CLAMP_REGION_CLAMP && t.x == 64.0f && t.y == 448.0f &&
			t.z != 0.0f && t.w != 0.0f)
			dc.CLAMP.MAXU = 63;
		return true;
	}

	// The detecting draw is drawn; the post-processing passes after it are not.
	static bool GSC_SkipDepthPost(GSRendererHW& r, s32& skip)
	{
		const auto& dc = r.m_draw_ctx;
		if (r.m_active_prim->TME && U(dc.FRAME.PSM) == PSMCT16S && U(dc.FRAME.FBW) == 10 && U(dc.FRAME.FBMSK) != 0 &&
			U(dc.TEX0.TBP0) == 0x2800 && U(dc.TEX0.TBW) == 1 && U(dc.TEX0.PSM) == PSMZ16S)
		{
			skip = 79;
			return false;
		}
		return skip > 0;
	}

	// A depth copy written half a buffer too far right: moved back by half the frame width.
	static bool GSC_ShiftHalfDepthCopy(GSRendererHW& r, s32& skip)
	{
		static_cast<void>(skip);
		auto& dc = r.m_draw_ctx;
		if (U(dc.FRAME.PSM) != PSMZ24 || U(dc.TEX0.PSM) != PSMZ24 || !r.m_active_prim->TME)
			return false;
		bool z_masked = dc.ZBUF.ZMSK != 0;
		if (!z_masked && dc.TEST.ATE)
		{
			u32 fm = U(dc.FRAME.FBMSK), zm = 0;
			z_masked = r.TryAlphaTest(fm, zm) && zm != 0;
		}
		if (!z_masked)
			return false;
		const u32 half = U(dc.FRAME.FBW) / 2;
		dc.FRAME.FBP = U(dc.FRAME.FBP) + half;
		GSVertex* v = r.m_active_vertices->buff;
		for (u32 i = 0; i < r.m_active_vertices->tail; i++)
			v[i].XYZ.X = static_cast<u16>(v[i].XYZ.X - half * 1024);
		const int px = static_cast<int>(half * 64);
		r.m_draw_rect = r.m_draw_rect - GSVector4i(px, px, px, px);
		return true;
	}

	// A row of 32-pixel sprites stopping at 512 on a wider display: its last four sprites are laid over
	// the rest of the display and the frame widened to 10 pages. Narrow frames and one-page-wide copies
	// are drawn on the CPU.
	static bool GSC_WidenSpriteRow(GSRendererHW& r, s32& skip)
	{
		auto& dc = r.m_draw_ctx;
		GSDrawingContext& ctx = *r.m_active_context;
		if (r.m_active_prim->TME && U(dc.TEX0.PSM) == PSMCT32 && U(dc.TEX0.TW) == 3 && U(dc.TEX0.TH) == 3 &&
			U(dc.FRAME.FBMSK) == 0xFFFFFFu && U(dc.FRAME.FBW) == 8)
		{
			const GSVector2T<int> res = r.m_pcrtc.GetResolution();
			GSVertex* v = r.m_active_vertices->buff;
			const u32 n = r.m_active_vertices->tail;
			if (res.x > 512)
			{
				for (u32 i = 0; i + 1 < n; i += 2)
					if (((v[i + 1].XYZ.X - v[i].XYZ.X + 8) & ~0xF) != 512)
						return false;
				// Only sprites the batch holds are moved: its counts stay as they are.
				if (n >= 40)
				{
					GSVertexTrace& vt = r.m_vertex_trace;
					r.m_draw_rect = GSVector4i(static_cast<int>(vt.m_min.p.x), static_cast<int>(vt.m_min.p.y), res.x, res.y);
					const u32 ofx = U(ctx.XYOFFSET.OFX), ofy = U(ctx.XYOFFSET.OFY);
					const int top = r.m_draw_rect.y;
					for (u32 k = 0; k < 4; k++)
					{
						GSVertex& a = v[32 + 2 * k];
						GSVertex& b = v[33 + 2 * k];
						a.XYZ.X = static_cast<u16>(ofx + (512 + 32 * k) * 16 - 8);
						b.XYZ.X = static_cast<u16>(ofx + (544 + 32 * k) * 16 - 8);
						a.XYZ.Y = static_cast<u16>(ofy + top * 16);
						b.XYZ.Y = static_cast<u16>(ofy + res.y * 16 + 8);
						a.UV.U = static_cast<u16>((512 + 32 * k) * 16);
						b.UV.U = static_cast<u16>((544 + 32 * k) * 16);
						a.UV.V = 0;
						b.UV.V = static_cast<u16>(res.y * 16);
					}
					vt.m_max.p.x = static_cast<float>(res.x);
					vt.m_max.p.y = static_cast<float>(res.y);
					vt.m_max.t.x = static_cast<float>(res.x);
					vt.m_max.t.y = static_cast<float>(res.y);
					ctx.pixel_scissor.z = res.x;
					ctx.pixel_scissor.w = res.y;
					dc.FRAME.FBW = 10;
				}
			}
		}
		// The context's own registers, not the draw's edited copy.
		const u32 fpsm = U(ctx.FRAME.PSM), fbw = U(ctx.FRAME.FBW);
		if ((fpsm == PSMCT32 || fpsm == PSMCT24 || fpsm == PSMCT16S) && fbw <= 5)
		{
			CpuRenderAndSkip(r, skip, true);
			return true;
		}
		if (fbw == 8 && r.m_active_indices->tail == 32 && r.m_active_prim->TME && U(ctx.TEX0.TBW) == 1)
			r.m_sw_prim_render(r, false, false);
		return false;
	}

	// A depth clear seven draws ahead of the frame it belongs to: done at once on the depth target.
	static bool GSC_ClearDepthAhead(GSRendererHW& r, s32& skip)
	{
		if (skip != 0)
			return true;
		const auto& dc = r.m_draw_ctx;
		const u32 fb = U(dc.FRAME.FBP) * 32, zb = U(dc.ZBUF.ZBP) * 32;
		if (!(zb >= fb && fb >= 0x2000 && zb >= 0x2700 && zb - fb == 0x700))
			return true;
		skip = 7;
		GIFRegTEX0 TEX0 = {};
		TEX0.TBP0 = fb;
		TEX0.TBW = 8;
		TEX0.PSM = PSMCT32;
		const GSVector2i size = r.GetTargetSize(nullptr, true, false);
		GSTextureCache::Target* ds = LookupTarget(r, TEX0, size, GSTextureCache::DepthTarget);
		if (!ds)
			ds = g_texture_cache->CreateTarget(TEX0, size, r.GetValidSize(nullptr, false), r.GetTextureScaleFactor(),
				GSTextureCache::DepthTarget, true, 0, false, false, false, GSVector4i::zero(), nullptr);
		if (ds && r.m_active_vertices->tail > 1)
			g_gs_device->ClearDepth(ds->m_texture, static_cast<float>(r.m_active_vertices->buff[1].XYZ.Z) * 0x1p-32f);
		return true;
	}

	// An untextured strip filling an 8-page-wide frame whose next draw reads it 10 pages wide: drawn at
	// once as the 10-page-wide buffer, over whole rows of 10 pages.
	static bool GSC_WidenToTenPages(GSRendererHW& r, s32& skip)
	{
		static_cast<void>(skip);
		auto& dc = r.m_draw_ctx;
		const GIFRegPRIM& p = *r.m_active_prim;
		const GSVertexTrace& vt = r.m_vertex_trace;
		const GSDrawingContext* next = r.GetNextDrawContext();
		if (r.m_active_indices->tail != 6 || U(p.PRIM) != 4 || p.TME || U(dc.FRAME.FBMSK) != 0xFFFFFFu ||
			std::floor(vt.m_max.p.x) != 512.0f || !next || U(next->FRAME.FBW) != 10 || U(dc.FRAME.PSM) != PSMCT32 ||
			U(dc.FRAME.FBW) != 8 || !dc.TEST.ATE || U(dc.TEST.ATST) != ATST_GEQUAL)
			return true;
		dc.FRAME.FBW = 10;
		u32 pages = static_cast<u32>(((std::floor(vt.m_max.p.y) + 31.0f) / 32.0f) * 8.0f);
		pages = (pages + 9) / 10 * 10;
		r.ReplaceVerticesWithSprite(GSRendererHW::GetDrawRectForPages(10, PSMCT32, pages), GSVector2i(1, 1));
		return true;
	}

	// Upscaled decal sprites half a pixel off: folded into one sprite over whole pixels when they start
	// on a sub-pixel, else moved up half a pixel.
	static bool GSC_HalfPixelSpriteFix(GSRendererHW& r, s32& skip)
	{
		const auto& dc = r.m_draw_ctx;
		const GIFRegPRIM& p = *r.m_active_prim;
		if (skip != 0 || r.m_native_resolution || U(p.PRIM) != 6 || !p.TME || U(dc.TEX0.TFX) != 1 || U(dc.FRAME.PSM) != PSMCT32 ||
			U(dc.TEX0.PSM) != PSMCT32 || U(dc.FRAME.FBMSK) != 0xFF000000u || r.m_active_indices->tail < 3)
			return true;
		GSVertex* v = r.m_active_vertices->buff;
		if ((v[0].XYZ.X - U(r.m_active_context->XYOFFSET.OFX)) & 0xF)
		{
			const GSVertexTrace& vt = r.m_vertex_trace;
			const GSVector4i rect(static_cast<int>(vt.m_min.p.x), static_cast<int>(vt.m_min.p.y),
				static_cast<int>(vt.m_max.p.x + 1.0f), static_cast<int>(vt.m_max.p.y + 1.0f));
			const GSVector4i tex(static_cast<int>(vt.m_min.t.x), static_cast<int>(vt.m_min.t.y),
				static_cast<int>(vt.m_max.t.x + 0.5f), static_cast<int>(vt.m_max.t.y + 0.5f));
			r.ReplaceVerticesWithSprite(
				rect, tex, GSVector2i(1 << U(dc.TEX0.TW), 1 << U(dc.TEX0.TH)), r.m_active_context->pixel_scissor);
		}
		else
		{
			for (u32 i = 0; i < r.m_active_vertices->tail; i += 2)
				v[i].XYZ.Y = static_cast<u16>(v[i].XYZ.Y - 8);
		}
		return true;
	}

	// A full-size pass and a half-size downscale of the buffer the next draw reads, drawn as two
	// sprites over the real buffer size; the draws after them are skipped until the downscaled
	// buffer is read. While no chain runs, palette skies are drawn on the CPU.
	static bool GSC_DownscaleChain(GSRendererHW& r, s32& skip)
	{
		auto& dc = r.m_draw_ctx;
		DownscaleChainState& c = s_downscale_chain;
		const auto frame_layout = [&dc]()
		{
			GIFRegTEX0 t = {};
			t.TBP0 = U(dc.FRAME.FBP) * 32;
			t.TBW = U(dc.FRAME.FBW);
			t.PSM = U(dc.FRAME.PSM);
			return t;
		};
		switch (c.state)
		{
			case 0:
			{
				const GSDrawingContext* next = r.GetNextDrawContext();
				if (r.m_active_prim->TME || U(dc.FRAME.FBW) != 2 || U(dc.FRAME.FBP) != U(dc.ZBUF.ZBP) || !next)
					return GSC_CpuRenderPaletteSky(r, skip);
				const GSTextureCache::Target* t = LookupTarget(r, next->TEX0, GSVector2i(1, 1), GSTextureCache::ColorTarget);
				if (!t)
					return false;
				c.size = t->m_unscaled_size;
				dc.FRAME.FBW = U(t->m_TEX0.TBW);
				dc.ZBUF.ZMSK = 1;
				r.ReplaceVerticesWithSprite(GSVector4i(0, 0, c.size.x, c.size.y), GSVector2i(1, 1));
				c.full = frame_layout();
				c.state = 1;
				return true;
			}
			case 1:
				r.ReplaceVerticesWithSprite(GSVector4i(0, 0, c.size.x, c.size.y), GSVector2i(1, 1));
				dc.ZBUF.ZMSK = 1;
				c.state = 2;
				return true;
			case 2:
			{
				const GSVector4i half(0, 0, c.size.x / 2, c.size.y / 2);
				r.ReplaceVerticesWithSprite(
					half, GSVector4i(0, 0, c.size.x, c.size.y), GSVector2i(1 << U(dc.TEX0.TW), 1 << U(dc.TEX0.TH)), half);
				c.half = frame_layout();
				dc.TEX0.TBW = 2 * U(dc.FRAME.FBW);
				c.state = 3;
				return true;
			}
			case 3:
				// The full-size buffer was drawn into the wrong shape: what the cache holds of it goes.
				g_texture_cache->InvalidateVideoMemType(GSTextureCache::ColorTarget, U(c.full.TBP0), U(c.full.PSM), 0, false);
				c.state = 4;
				[[fallthrough]];
			default:
				if (r.m_active_prim->TME && U(dc.TEX0.TBP0) == U(c.half.TBP0))
				{
					skip = 0;
					c.state = 0;
				}
				else
				{
					skip = 1;
				}
				return true;
		}
	}

	static bool GSC_SkipZ24Copy(GSRendererHW& r, s32& skip)
	{
		const auto& dc = r.m_draw_ctx;
		if (skip == 0 && !r.m_native_resolution && r.m_active_prim->TME && U(dc.FRAME.FBP) == 0x150 &&
			U(dc.FRAME.PSM) == PSMZ24 && U(dc.TEX0.TBP0) == 0x1C00 && U(dc.TEX0.PSM) == PSMZ24)
			skip = 5;
		return true;
	}

	// ---- before-draw fixes ----

	// A few untextured points written straight into GS memory instead of drawn.
	static bool OI_PointsToMemory(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* tex)
	{
		static_cast<void>(rt);
		static_cast<void>(ds);
		static_cast<void>(tex);
		const auto& dc = r.m_draw_ctx;
		const GIFRegPRIM& p = *r.m_active_prim;
		const GSDrawingContext& ctx = *r.m_active_context;
		const GSVertexTrace& vt = r.m_vertex_trace;
		const GSVector4i& rect = r.m_draw_rect;
		const GIFRegALPHA& a = ctx.ALPHA;
		const GIFRegTEST& t = dc.TEST;
		if (vt.m_primclass != GS_POINT_CLASS || p.TME || r.m_active_vertices->tail > 256 || rect.width() > 64 ||
			rect.height() > 64)
			return true;
		if ((p.ABE && (U(a.A) != U(a.B) || U(a.D) != 0)) || p.FGE || p.AA1 || p.FIX || U(dc.FRAME.PSM) != PSMCT32 ||
			r.m_active_env->DTHE.DTHE || t.ATE || t.DATE)
			return true;
		if (t.ZTE && U(t.ZTST) != 0 && !(U(t.ZTST) == ZTST_ALWAYS && dc.ZBUF.ZMSK))
			return true;
		if (dc.TEX0.CSM || r.m_active_env->PABE.PABE || ctx.FBA.FBA || U(dc.FRAME.FBMSK) != 0)
			return true;
		if (vt.m_min.p.x == vt.m_max.p.x && vt.m_min.p.y == vt.m_max.p.y)
			return true;

		const u32 bp = U(dc.FRAME.FBP) * 32, bw = U(dc.FRAME.FBW);
		const int ofx = static_cast<int>(U(ctx.XYOFFSET.OFX)), ofy = static_cast<int>(U(ctx.XYOFFSET.OFY));
		u32* const vm = r.GetLocalMemory().vm32();
		const GSVertex* v = r.m_active_vertices->buff;
		for (u32 i = 0; i < r.m_active_indices->tail; i++)
		{
			const GSVertex& pt = v[r.m_active_indices->buff[i]];
			const int x = (static_cast<int>(pt.XYZ.X) - ofx) / 16, y = (static_cast<int>(pt.XYZ.Y) - ofy) / 16;
			if (x < rect.x || x > rect.z || y < rect.y || y > rect.w)
				continue;
			const u32 rgba = U(pt.RGBAQ.R) | (U(pt.RGBAQ.G) << 8) | (U(pt.RGBAQ.B) << 16) | (U(pt.RGBAQ.A) << 24);
			vm[GSLocalMemory::swizzle32.pa(x, y, bp, bw)] = rgba;
		}
		g_texture_cache->InvalidateVideoMem(GSLocalMemory::GetOffset(bp, bw, PSMCT32), rect, true);
		return false;
	}

	// Small sprites drawn into GS memory on the CPU; a source copied from a target keeps the GPU path.
	static bool OI_CpuSmallSprites(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* tex)
	{
		static_cast<void>(rt);
		static_cast<void>(ds);
		const GSVector4i& d = r.m_draw_rect;
		if ((tex && tex->m_origin_target) || !(d.eq(GSVector4i(0, 0, 16, 16)) || d.eq(GSVector4i(0, 0, 64, 64))) ||
			!r.CanUseSwSpriteRender())
			return true;
		r.SwSpriteRender();
		return false;
	}

	static bool OI_PointsOrCpuSprites(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* tex)
	{
		if (!OI_PointsToMemory(r, rt, ds, tex))
			return false;
		if ((tex && tex->m_origin_target) || !r.CanUseSwSpriteRender() || !r.m_active_prim->TME)
			return true;
		r.SwSpriteRender();
		return false;
	}

	static bool OI_ClearFixedBuffers(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* tex)
	{
		static_cast<void>(rt);
		static_cast<void>(ds);
		static_cast<void>(tex);
		const auto& dc = r.m_draw_ctx;
		if (r.m_active_prim->TME)
			return true;
		const u32 fbp = U(dc.FRAME.FBP), zb = U(dc.ZBUF.ZBP) * 32;
		const GSVector2i size = r.GetTargetSize(nullptr, true, false);
		GIFRegTEX0 TEX0 = {};
		TEX0.TBW = U(dc.FRAME.FBW);
		if (fbp == 0x46 && zb == 0x1A40)
		{
			TEX0.TBP0 = 0x1A40;
			TEX0.PSM = U(dc.FRAME.PSM);
			if (GSTextureCache::Target* t = LookupTarget(r, TEX0, size, GSTextureCache::ColorTarget))
			{
				g_gs_device->ClearRenderTarget(t->m_texture, 0);
				t->UpdateDrawn(t->m_valid_rect, true);
				t->m_alpha_range = false;
				t->m_alpha_max = 0;
				t->m_alpha_min = 0;
			}
			return false;
		}
		if (fbp == 0 && zb == 0x1180)
		{
			TEX0.TBP0 = 0;
			TEX0.PSM = U(dc.ZBUF.PSM);
			if (GSTextureCache::Target* t = LookupTarget(r, TEX0, size, GSTextureCache::DepthTarget))
				g_gs_device->ClearDepth(t->m_texture, 0.0f);
			return false;
		}
		return true;
	}

	// A 16-bit copy into a target 16 pages wide: the target is taken as the 32-bit buffer of the same
	// memory and the source's colour copied into it, its alpha kept.
	static bool OI_Stretch16BitCopy(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* tex)
	{
		static_cast<void>(ds);
		static_cast<void>(tex);
		const auto& dc = r.m_draw_ctx;
		const u32 fpsm = U(dc.FRAME.PSM), tpsm = U(dc.TEX0.PSM), fbw = U(dc.FRAME.FBW);
		if (!rt || !r.m_active_prim->TME || (fpsm & 3) != 2 || (tpsm & 3) != 2 || U(dc.FRAME.FBP) * 32 == U(dc.TEX0.TBP0) ||
			(fbw != 16 && U(dc.TEX0.TBW) != 16))
			return true;
		GIFRegTEX0 FTEX0 = {};
		FTEX0.TBP0 = U(dc.FRAME.FBP) * 32;
		FTEX0.TBW = fbw;
		FTEX0.PSM = fpsm;
		GSTextureCache::Target* src = LookupTarget(r, dc.TEX0, GSVector2i(1, 1), GSTextureCache::ColorTarget);
		GSTextureCache::Target* dst = LookupTarget(r, FTEX0, GSVector2i(1, 1), GSTextureCache::ColorTarget);
		// A texture copied onto itself is no copy a GPU can make.
		if (!src || !dst || src == dst)
			return true;

		if ((U(dst->m_TEX0.PSM) & 3) == 2)
		{
			// 16-bit rows of a page hold half as many 32-bit rows: the picture is squeezed to half its
			// height. The new texture comes first, so that a failure leaves the target as it was.
			GSTexture* old = dst->m_texture;
			GSTexture* fresh = g_gs_device->CreateCompatible(old, true, true);
			if (!fresh)
				return false;
			const GSVector4i valid = dst->m_valid_rect;
			const GSVector4i squeezed(valid.x, valid.y / 2, valid.z, valid.w / 2);
			const GSVector2i os = old->GetSize();
			const GSVector4 size(
				static_cast<float>(os.x), static_cast<float>(os.y), static_cast<float>(os.x), static_cast<float>(os.y));
			g_gs_device->StretchRect(old, GSVector4(valid) * GSVector4(dst->m_scale) / size, fresh,
				GSVector4(squeezed) * GSVector4(dst->m_scale), ShaderConvertSelector(ShaderConvert::COPY, 0xF), Filter::Nearest);
			g_gs_device->Recycle(old);
			dst->m_texture = fresh;
			dst->m_TEX0.PSM = PSMCT32;
			dst->m_valid_rect = squeezed;
			dst->UpdateValidity(squeezed, false);
		}

		const GSVector2i ss = src->m_texture->GetSize();
		GSVector2i dsz = dst->m_texture->GetSize();
		if (dsz.x < ss.x || dsz.y < ss.y)
		{
			const int w = static_cast<int>(static_cast<float>(std::max(dsz.x, ss.x)) / dst->m_scale);
			const int h = static_cast<int>(static_cast<float>(std::max(dsz.y, ss.y)) / dst->m_scale);
			if (dst->ResizeTexture(w, h))
				dst->UpdateDrawn(GSVector4i(0, 0, w, h));
			dsz = dst->m_texture->GetSize();
		}
		const int cw = std::min(dsz.x, ss.x), ch = std::min(dsz.y, ss.y);
		g_gs_device->StretchRectAutoMask(src->m_texture,
			GSVector4(
				0.0f, 0.0f, static_cast<float>(cw) / static_cast<float>(ss.x), static_cast<float>(ch) / static_cast<float>(ss.y)),
			dst->m_texture, GSVector4(0.0f, 0.0f, static_cast<float>(cw), static_cast<float>(ch)), true, true, true, false, 32,
			32);
		return false;
	}

	static bool OI_ClearDepthOnFill(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* tex)
	{
		static_cast<void>(rt);
		static_cast<void>(tex);
		const auto& dc = r.m_draw_ctx;
		if (ds && r.m_active_vertices->tail == 2 && !r.m_active_prim->TME && U(dc.FRAME.FBW) == 10 &&
			r.m_active_vertices->buff[0].XYZ.Z == 0 && U(dc.TEST.ZTST) == ZTST_ALWAYS)
			g_gs_device->ClearDepth(ds, 0.0f);
		return true;
	}

	// ---- move handlers ----

	// A 32 x 16 colour block copied over a depth buffer: the colour target stretched into the depth
	// target once per draw.
	static bool MV_ColourToDepthStretch(GSRendererHW& r)
	{
		const GIFRegBITBLTBUF& b = r.m_live_env.BITBLTBUF;
		const GIFRegTRXREG& x = r.m_live_env.TRXREG;
		if (U(x.RRW) != 32 || U(x.RRH) != 16 || U(b.SPSM) != PSMCT32 || U(b.DPSM) != PSMCT32)
			return false;
		if (s_last_hacked_move_n == GSState::s_n)
			return true;
		GSTextureCache::Target* src = nullptr;
		GSTextureCache::Target* dst = nullptr;
		if (!GetTransferTargetPair(r, &src, PSMCT32, &dst, PSMZ32))
			return false;
		const GSVector4i rect = GSVector4i(0, 0, src->m_unscaled_size.x, src->m_unscaled_size.y)
									.rintersect(GSVector4i(0, 0, dst->m_unscaled_size.x, dst->m_unscaled_size.y));
		dst->m_TEX0.TBW = src->m_TEX0.TBW;
		dst->UpdateValidity(rect, true);
		const GSVector2i ss = src->m_texture->GetSize();
		const GSVector4 srect = GSVector4(rect) * GSVector4(src->m_scale) /
			GSVector4(static_cast<float>(ss.x), static_cast<float>(ss.y), static_cast<float>(ss.x), static_cast<float>(ss.y));
		const bool ds_format = dst->m_texture->GetFormat() == GSTexture::Format::D32FS8;
		g_gs_device->StretchRect(src->m_texture, srect, dst->m_texture, GSVector4(rect) * GSVector4(dst->m_scale),
			ShaderConvertSelector(ShaderConvert::RGBA8_TO_DEPTH32, 0xF, ds_format), Filter::Nearest);
		s_last_hacked_move_n = GSState::s_n;
		return true;
	}

	// ---- fixes that draw passes of their own ----

	// The unscaled rectangle of the 64 x 32 page holding block tbp inside target t.
	static GSVector4i PageInTarget(const GSTextureCache::Target* t, u32 tbp)
	{
		const GSVector2i& pgs = GSLocalMemory::m_psm[PSMCT32].pageSize;
		const u32 pages = ((tbp - U(t->m_TEX0.TBP0)) & 0x3FFF) / 32;
		const u32 tbw = std::max(U(t->m_TEX0.TBW), 1u);
		const u32 row = pages / tbw;
		const int x = pgs.x * static_cast<int>(pages - row * tbw), y = pgs.y * static_cast<int>(row);
		return GSVector4i(x, y, x + pgs.x, y + pgs.y);
	}

	// The colour target holding block TEX0.TBP0: the one at that base, else the newest one whose
	// blocks reach over it.
	static GSTextureCache::Target* TargetHolding(GSRendererHW& r, const GIFRegTEX0& TEX0)
	{
		if (GSTextureCache::Target* t = LookupTarget(r, TEX0, GSVector2i(1, 1), GSTextureCache::ColorTarget))
			return t;
		const u32 bp = U(TEX0.TBP0);
		GSTextureCache::Target* t = g_texture_cache->FindOverlappingTarget(bp, bp);
		return (t && t->m_type == GSTextureCache::ColorTarget) ? t : nullptr;
	}

	// Red and blue of a page exchanged with the page's other half, read from the target itself.
	static void PageShuffle(GSRendererHW& r, GSTextureCache::Target* t, const GSVector4i& rect)
	{
		GSHWDrawConfig& conf = r.BeginHLEHardwareDraw(t->m_texture, nullptr, t->m_scale, t->m_texture, t->m_scale, rect);
		conf.colormask.key = 0;
		conf.colormask.wr = 1;
		conf.colormask.wb = 1;
		conf.ps.shuffle = 1;
		conf.ps.process_ba = 3;
		conf.ps.process_rg = 3;
		conf.ps.shuffle_across = 1;
		conf.ps.tfx = 1;
		conf.ps.tcc = 1;
		r.EndHLEHardwareDraw(false);
	}

	// A page-sized shuffle done in two halves: the second half is done on the target as one page and
	// the draws between are skipped.
	static bool GSC_PageShufflePair(GSRendererHW& r, s32& skip)
	{
		auto& dc = r.m_draw_ctx;
		const u32 tbp = U(dc.TEX0.TBP0);
		GIFRegTEX0 TEX0 = {};
		TEX0.TBP0 = tbp;
		TEX0.TBW = U(dc.FRAME.FBW);
		TEX0.PSM = U(dc.FRAME.PSM);
		if (skip > 0)
		{
			if (skip != 1 || !s_first_shuffle)
			{
				skip--;
				return !s_first_shuffle;
			}
			s_first_shuffle = false;
			GSTextureCache::Target* t = TargetHolding(r, TEX0);
			if (!t)
				return false;
			PageShuffle(r, t, PageInTarget(t, tbp));
			return true;
		}

		// The scan mask is meant for the picture, not for the shuffle: off for this draw and the
		// ones after it.
		r.m_live_env.SCANMSK.MSK = 0;
		r.m_draw_env.SCANMSK.MSK = 0;
		const GSVertexTrace& vt = r.m_vertex_trace;
		const u32 fb = U(dc.FRAME.FBP) * 32;
		const GSVector2i tex_size(1 << U(dc.TEX0.TW), 1 << U(dc.TEX0.TH));
		if (r.m_active_prim->TME)
		{
			const GSDrawingContext* next = r.GetNextDrawContext();
			if (U(dc.TEX0.PSM) == PSMT8 && next && U(next->TEX0.TBP0) == tbp + 32 && U(next->FRAME.FBP) == U(dc.FRAME.FBP))
			{
				skip = 2;
				return false;
			}
			if (tbp != fb && U(dc.FRAME.PSM) == PSMCT16S && U(dc.TEX0.PSM) == PSMCT16S && vt.m_max.p.x == 64.0f &&
				vt.m_max.p.y == 64.0f && r.m_active_indices->tail == 128)
			{
				const GSVector4i rect(static_cast<int>(vt.m_min.p.x), static_cast<int>(vt.m_min.p.y) / 2, 64, 32);
				const GSVector4i tex(static_cast<int>(vt.m_min.t.x), static_cast<int>(vt.m_min.t.y) / 2,
					static_cast<int>(vt.m_max.t.x), static_cast<int>(vt.m_max.t.y) / 2);
				r.ReplaceVerticesWithSprite(rect, tex, tex_size, r.m_active_context->pixel_scissor);
				dc.FRAME.PSM = PSMCT32;
				dc.TEX0.PSM = PSMCT32;
			}
		}
		if (fb == tbp + 32 && vt.m_max.p.x == 64.0f && vt.m_max.p.y == 34.0f && r.m_active_indices->tail == 2)
		{
			const GSVector4i rect(static_cast<int>(vt.m_min.p.x), static_cast<int>(vt.m_min.p.y) - 2, 64, 32);
			const GSVector4i tex(static_cast<int>(vt.m_min.t.x), static_cast<int>(vt.m_min.t.y), static_cast<int>(vt.m_max.t.x),
				static_cast<int>(vt.m_max.t.y));
			r.ReplaceVerticesWithSprite(rect, tex, tex_size, r.m_active_context->pixel_scissor);
			GSTextureCache::Target* t = TargetHolding(r, TEX0);
			if (!t)
				return false;
			const GSVector4i page = PageInTarget(t, tbp);
			PageShuffle(r, t, rect + GSVector4i(page.x, page.y, page.x, page.y));
			s_first_shuffle = true;
		}
		return true;
	}

	// A 16-bit copy of a 32-bit frame onto itself through an always-failing alpha test, that moves
	// the green and blue halves into alpha: one clear of alpha and one shuffle pass on the target, and
	// the rest of the copy skipped.
	static bool GSC_AlphaShuffle16(GSRendererHW& r, s32& skip)
	{
		const auto& dc = r.m_draw_ctx;
		if (skip > 0)
		{
			if (U(dc.TEX0.PSM) != PSMCT16)
				skip = 0;
			return true;
		}
		const u32 tbp = U(dc.TEX0.TBP0);
		if (!r.m_active_prim->TME || U(dc.FRAME.PSM) != PSMCT32 || U(dc.TEX0.PSM) != PSMCT16 || tbp != U(dc.FRAME.FBP) * 32 ||
			!dc.TEST.ATE || U(dc.TEST.ATST) != ATST_NEVER || U(dc.TEST.AFAIL) != AFAIL_FB_ONLY || U(dc.FRAME.FBMSK) != 0xFFFFFFu)
			return true;
		GIFRegTEX0 TEX0 = {};
		TEX0.TBP0 = tbp;
		TEX0.TBW = U(dc.FRAME.FBW);
		TEX0.PSM = PSMCT32;
		GSTextureCache::Target* t = LookupTarget(r, TEX0, GSVector2i(1, 1), GSTextureCache::ColorTarget);
		if (!t)
			return false;
		const GSVector4i full(0, 0, t->m_unscaled_size.x, t->m_unscaled_size.y);

		GSHWDrawConfig& clear = r.BeginHLEHardwareDraw(t->m_texture, nullptr, t->m_scale, nullptr, 1.0f, full);
		clear.colormask.key = 0;
		clear.colormask.wa = 1;
		r.EndHLEHardwareDraw(false);

		GSHWDrawConfig& shuffle = r.BeginHLEHardwareDraw(t->m_texture, nullptr, t->m_scale, t->m_texture, t->m_scale, full);
		shuffle.colormask.key = 0;
		shuffle.colormask.wa = 1;
		shuffle.ps.shuffle = 1;
		shuffle.ps.process_ba = 2;
		shuffle.ps.process_rg = 1;
		shuffle.ps.shuffle_across = 1;
		shuffle.ps.rta_correction = 1;
		shuffle.ps.tfx = 1;
		shuffle.ps.tcc = 1;
		r.EndHLEHardwareDraw(true);

		t->m_alpha_max = 255;
		t->m_alpha_min = 0;
		skip = 69;
		return true;
	}

	// The palette object of the palette register state tex0/texa, with its texture; null when either
	// cannot be had.
	static std::shared_ptr<GSTextureCache::Palette> ReadPalette(GSRendererHW& r, const GIFRegTEX0& tex0, const GIFRegTEXA& texa)
	{
		GSClut& clut = r.GetLocalMemory().m_clutCache;
		clut.Read32(tex0, texa);
		const u16 pal = GSLocalMemory::m_psm[U(tex0.PSM)].paletteSize;
		if (pal == 0)
			return nullptr;
		std::shared_ptr<GSTextureCache::Palette> p = g_texture_cache->LookupPaletteObject(clut.m_palette32, pal, true);
		return (p && p->texture) ? p : nullptr;
	}

	// An 8-bit channel shuffle that reads a picture through its palette one channel at a time: done
	// in one go on the targets, and the rest of the shuffle (same frame mask) skipped.
	static bool GSC_PaletteChannelSplit(GSRendererHW& r, s32& skip)
	{
		const auto& dc = r.m_draw_ctx;
		const u32 fbmsk = U(dc.FRAME.FBMSK);
		const bool possible = r.IsPossibleChannelShuffle();
		if (possible && s_channel_split && fbmsk == s_channel_split_fbmsk)
		{
			skip = 1;
			return true;
		}
		if (!possible)
		{
			s_channel_split = false;
			return false;
		}
		GSTextureCache::Target* src = LookupTarget(r, dc.TEX0, GSVector2i(1, 1), GSTextureCache::ColorTarget);
		if (!src)
			return false;
		const std::shared_ptr<GSTextureCache::Palette> pal = ReadPalette(r, dc.TEX0, dc.TEXA);
		if (!pal)
			return false;
		s_channel_split = true;
		s_channel_split_fbmsk = fbmsk;
		skip = 1;
		const GSVector4i src_rect(0, 0, src->m_unscaled_size.x, src->m_unscaled_size.y);

		if (fbmsk == 0xFFFFFFu)
		{
			// Red, green and blue each into the alpha of a buffer of its own, half the display high,
			// one after the other from block 0.
			const GSVector2T<int> res = r.m_pcrtc.GetResolution();
			const GSVector2i size(res.x, res.y / 2);
			u32 bp = 0;
			for (u32 i = 0; i < 3; i++)
			{
				GIFRegTEX0 TEX0 = {};
				TEX0.TBP0 = bp;
				TEX0.TBW = 10;
				TEX0.PSM = PSMCT32;
				GSTextureCache::Target* t =
					g_texture_cache->LookupDrawTarget(TEX0, src->m_unscaled_size, src->m_scale, GSTextureCache::ColorTarget, true,
						0xFFFFFFu, false, true, true, GSVector4i::zero(), false, false, true, nullptr, nullptr, -1);
				if (!t)
					t = g_texture_cache->CreateTarget(TEX0, size, size, src->m_scale, GSTextureCache::ColorTarget, true,
						0xFFFFFFu, false, false, false, GSVector4i::zero(), nullptr);
				if (t)
				{
					t->m_TEX0.PSM = PSMCT32;
					t->m_alpha_scaled = false;
					t->m_alpha_max = 255;
					t->m_alpha_min = 0;
					t->m_alpha_range = true;
					t->UpdateValidChannels(PSMCT32, 0xFFFFFFu);
					t->UpdateValidity(GSVector4i(0, 0, size.x, size.y), true);
					GSHWDrawConfig& conf =
						r.BeginHLEHardwareDraw(t->m_texture, nullptr, t->m_scale, src->m_texture, src->m_scale, src_rect);
					conf.palette = pal->texture;
					conf.ps.pal_fmt = PAL_FMT_8;
					conf.ps.channel = CHANNEL_RED + i;
					conf.colormask.key = 0;
					conf.colormask.wa = 1;
					conf.ps.tfx = 1;
					conf.ps.tcc = 1;
					r.EndHLEHardwareDraw(false);
					t->m_last_draw_number = GSState::s_n;
				}
				bp += (((static_cast<u32>(size.y) + 31) / 32 * U(src->m_TEX0.TBW)) & 0x7FF) * 32;
			}
		}
		else
		{
			GSHWDrawConfig& conf =
				r.BeginHLEHardwareDraw(src->m_texture, nullptr, src->m_scale, src->m_texture, src->m_scale, src_rect);
			conf.palette = pal->texture;
			conf.ps.pal_fmt = PAL_FMT_8;
			conf.ps.channel = CHANNEL_RGB;
			conf.colormask.key = 0;
			conf.colormask.wr = 1;
			conf.colormask.wg = 1;
			conf.colormask.wb = 1;
			r.EndHLEHardwareDraw(false);
			src->m_last_draw_number = GSState::s_n;
		}
		return true;
	}

	// A 16-bit depth buffer copied into a frame that the next draw reads as 8-bit indices in the high
	// byte: the depth goes into the colour target's alpha in one pass and is looked up in the next
	// draw's palette in a second, and the copy is skipped.
	static bool GSC_DepthToAlphaPalette(GSRendererHW& r, s32& skip)
	{
		const auto& dc = r.m_draw_ctx;
		const GSDrawingContext* next = r.GetNextDrawContext();
		if (skip != 0 || U(r.m_active_prim->PRIM) != 6 || !r.m_active_prim->TME || U(dc.FRAME.PSM) != PSMCT16S ||
			U(dc.TEX0.PSM) != PSMZ16S || !next || U(next->TEX0.PSM) != PSMT8H || U(next->TEX0.TBP0) != U(dc.FRAME.FBP) * 32)
			return true;
		GIFRegTEX0 ZTEX0 = {};
		ZTEX0.TBP0 = U(dc.TEX0.TBP0);
		ZTEX0.TBW = U(dc.TEX0.TBW);
		ZTEX0.PSM = PSMZ16S;
		GIFRegTEX0 CTEX0 = {};
		CTEX0.TBP0 = U(next->FRAME.FBP) * 32;
		CTEX0.TBW = U(next->FRAME.FBW);
		CTEX0.PSM = U(next->FRAME.PSM);
		GSTextureCache::Target* ds = LookupTarget(r, ZTEX0, GSVector2i(1, 1), GSTextureCache::DepthTarget);
		GSTextureCache::Target* rt = LookupTarget(r, CTEX0, GSVector2i(1, 1), GSTextureCache::ColorTarget);
		if (!ds || !rt)
			return false;
		const std::shared_ptr<GSTextureCache::Palette> pal = ReadPalette(r, next->TEX0, r.m_live_env.TEXA);
		if (!pal)
			return false;

		GSHWDrawConfig& depth = r.BeginHLEHardwareDraw(rt->m_texture, nullptr, rt->m_scale, ds->m_texture, ds->m_scale,
			GSVector4i(0, 0, ds->m_unscaled_size.x, ds->m_unscaled_size.y));
		depth.ps.channel = CHANNEL_GXBY;
		// The channel range 0 to 255; all four constants are written, since the pass starts from the
		// constants the last draw left.
		depth.cb_ps.ChannelShuffle = GSVector4i(0, 255, 0, 0);
		depth.colormask.key = 0;
		depth.colormask.wa = 1;
		depth.ps.tfx = 1;
		depth.ps.tcc = 1;
		depth.ps.depth_fmt = DEPTH_FMT_16;
		r.EndHLEHardwareDraw(true);

		GSHWDrawConfig& lookup = r.BeginHLEHardwareDraw(rt->m_texture, nullptr, rt->m_scale, rt->m_texture, rt->m_scale,
			GSVector4i(0, 0, rt->m_unscaled_size.x, rt->m_unscaled_size.y));
		lookup.palette = pal->texture;
		lookup.ps.pal_fmt = PAL_FMT_8;
		lookup.colormask.key = 0;
		lookup.colormask.wa = 1;
		lookup.ps.tfx = 1;
		lookup.ps.tcc = 1;
		r.EndHLEHardwareDraw(true);

		rt->m_alpha_max = 128;
		rt->m_alpha_min = 0;
		rt->m_alpha_scaled = false;
		rt->ScaleRTAlpha();
		skip = (rt->m_valid_rect.height() / 32) * static_cast<int>(U(rt->m_TEX0.TBW));
		return true;
	}

	// A 32-bit depth buffer moved into a colour buffer, the depth's top byte then read as alpha:
	// the blue channel of the depth target looked up in a ramp palette into the colour target's
	// alpha. A 4-bit move right after, in the same draw, belongs to the same effect and is dropped.
	static bool MV_DepthToAlphaPalette(GSRendererHW& r)
	{
		const GIFRegBITBLTBUF& b = r.m_live_env.BITBLTBUF;
		const GIFRegTRXREG& x = r.m_live_env.TRXREG;
		if (s_last_hacked_move_n == GSState::s_n && U(b.SPSM) == PSMT4 && U(b.DPSM) == PSMT4)
			return true;
		const int w = static_cast<int>(U(x.RRW)), h = static_cast<int>(U(x.RRH));
		if (U(b.SPSM) != PSMZ32 || U(b.DPSM) != PSMCT32 || w < 512 || h < 448)
			return false;
		GSTextureCache::Target* src = nullptr;
		GSTextureCache::Target* dst = nullptr;
		if (!GetTransferTargetPair(r, &src, PSMZ32, &dst, PSMCT32))
			return false;
		u32 ramp[256];
		for (u32 i = 0; i < 256; i++)
			ramp[i] = i << 24;
		const std::shared_ptr<GSTextureCache::Palette> pal = g_texture_cache->LookupPaletteObject(ramp, 256, true);
		if (!pal || !pal->texture)
			return false;
		if (dst->m_unscaled_size.x < w || dst->m_unscaled_size.y < h)
		{
			if (!dst->ResizeTexture(std::max(dst->m_unscaled_size.x, w), std::max(dst->m_unscaled_size.y, h)))
				return false;
		}
		const GSVector4i rect =
			GSVector4i(0, 0, w, h).rintersect(GSVector4i(0, 0, dst->m_unscaled_size.x, dst->m_unscaled_size.y));
		dst->UpdateValidChannels(PSMCT32, 0);
		dst->UpdateValidity(rect, true);
		dst->UnscaleRTAlpha();
		dst->m_alpha_max = 255;
		dst->m_alpha_min = 0;

		GSHWDrawConfig& conf = r.BeginHLEHardwareDraw(dst->m_texture, nullptr, dst->m_scale, src->m_texture, src->m_scale, rect);
		conf.palette = pal->texture;
		conf.ps.pal_fmt = PAL_FMT_8;
		conf.ps.channel = CHANNEL_BLUE;
		conf.ps.tfx = 1;
		conf.ps.tcc = 1;
		conf.ps.depth_fmt = DEPTH_FMT_32;
		r.EndHLEHardwareDraw(false);
		s_last_hacked_move_n = GSState::s_n;
		return true;
	}

	// The target pair of the transfer in BITBLTBUF, its source read as src_psm and its destination as dst_psm.
	static bool GetTransferTargetPair(
		GSRendererHW& r, GSTextureCache::Target** src, u32 src_psm, GSTextureCache::Target** dst, u32 dst_psm)
	{
		const GIFRegBITBLTBUF& b = r.m_live_env.BITBLTBUF;
		GIFRegTEX0 stex = {}, dtex = {};
		stex.TBP0 = U(b.SBP);
		stex.TBW = U(b.SBW);
		stex.PSM = src_psm;
		dtex.TBP0 = U(b.DBP);
		dtex.TBW = U(b.DBW);
		dtex.PSM = dst_psm;
		return GetMoveTargetPair(r, src, stex, dst, dtex);
	}

	// The source target of a transfer (of its kind, at any size) and its destination target, found or
	// made at the source's size and scale, the other kind at the destination's address dropped.
	static bool GetMoveTargetPair(GSRendererHW& r, GSTextureCache::Target** src, const GIFRegTEX0& src_TEX0,
		GSTextureCache::Target** dst, const GIFRegTEX0& dst_TEX0)
	{
		const int src_type =
			GSLocalMemory::m_psm[U(src_TEX0.PSM)].isDepth ? GSTextureCache::DepthTarget : GSTextureCache::ColorTarget;
		const int dst_type =
			GSLocalMemory::m_psm[U(dst_TEX0.PSM)].isDepth ? GSTextureCache::DepthTarget : GSTextureCache::ColorTarget;
		GSTextureCache::Target* s = g_texture_cache->LookupDrawTarget(src_TEX0, GSVector2i(1, 1), r.GetTextureScaleFactor(),
			src_type, true, 0, false, true, true, GSVector4i::zero(), false, false, true, nullptr, nullptr, -1);
		if (!s)
			return false;
		GSTextureCache::Target* d = g_texture_cache->LookupDrawTarget(dst_TEX0, s->m_unscaled_size, s->m_scale, dst_type, true, 0,
			false, true, true, GSVector4i::zero(), false, false, true, nullptr, nullptr, -1);
		if (!d)
			d = g_texture_cache->CreateTarget(dst_TEX0, s->m_unscaled_size, s->m_unscaled_size, s->m_scale, dst_type, true, 0,
				false, false, false, GSVector4i::zero(), nullptr);
		if (!d)
			return false;
		g_texture_cache->InvalidateVideoMemType(
			dst_type == GSTextureCache::DepthTarget ? GSTextureCache::ColorTarget : GSTextureCache::DepthTarget, U(dst_TEX0.TBP0),
			U(dst_TEX0.PSM), 0, false);
		d->m_dirty_rects.clear();
		d->UpdateDrawn(d->m_valid_rect, true);
		*src = s;
		*dst = d;
		return true;
	}

	// The cached target of a kind for TEX0 as it stands, not reshaped for a draw.
	static GSTextureCache::Target* LookupTarget(GSRendererHW& r, const GIFRegTEX0& TEX0, const GSVector2i& size, int type)
	{
		return g_texture_cache->LookupDrawTarget(TEX0, size, r.GetTextureScaleFactor(), type, true, 0, false, true, true,
			GSVector4i::zero(), false, false, true, nullptr, nullptr, -1);
	}
};

namespace
{
	using F = GSHwHack::Fixes;
	namespace N = GSHwHackNames;

	constexpr std::array<GSHwHack::Entry<GSHwHack::SkipCountFunction>, N::skip_count.size()> s_skip_count = {{
		{N::skip_count[0].data(), &F::GSC_PageShufflePair},
		{N::skip_count[1].data(), &F::GSC_SkipT8Overlay},
		{N::skip_count[2].data(), &F::GSC_SkipT8HStrip},
		{N::skip_count[3].data(), &F::GSC_CpuRenderFixedPages},
		{N::skip_count[4].data(), &F::GSC_CpuRenderNarrowTargets},
		{N::skip_count[5].data(), &F::GSC_CollapseToFirstSprite},
		{N::skip_count[6].data(), &F::GSC_AlphaShuffle16},
		{N::skip_count[7].data(), &F::GSC_SkipListedBuffersA},
		{N::skip_count[8].data(), &F::GSC_SkipListedBuffersB},
		{N::skip_count[9].data(), &F::GSC_RegionClampWidth63},
		{N::skip_count[10].data(), &F::GSC_CpuRenderPaletteSky},
		{N::skip_count[11].data(), &F::GSC_WidenSpriteRow},
		{N::skip_count[12].data(), &F::GSC_SkipDepthPost},
		{N::skip_count[13].data(), &F::GSC_PaletteChannelSplit},
		{N::skip_count[14].data(), &F::GSC_ShiftHalfDepthCopy},
		{N::skip_count[15].data(), &F::GSC_ClearDepthAhead},
		{N::skip_count[16].data(), &F::GSC_WidenToTenPages},
		{N::skip_count[17].data(), &F::GSC_HalfPixelSpriteFix},
		{N::skip_count[18].data(), &F::GSC_DepthToAlphaPalette},
		{N::skip_count[19].data(), &F::GSC_DownscaleChain},
		{N::skip_count[20].data(), &F::GSC_SkipZ24Copy},
	}};
	constexpr std::array<GSHwHack::Entry<GSHwHack::BeforeDrawFunction>, N::before_draw.size()> s_before_draw = {{
		{N::before_draw[0].data(), &F::OI_PointsToMemory},
		{N::before_draw[1].data(), &F::OI_CpuSmallSprites},
		{N::before_draw[2].data(), &F::OI_ClearFixedBuffers},
		{N::before_draw[3].data(), &F::OI_Stretch16BitCopy},
		{N::before_draw[4].data(), &F::OI_ClearDepthOnFill},
		{N::before_draw[5].data(), &F::OI_PointsOrCpuSprites},
	}};
	constexpr std::array<GSHwHack::Entry<GSHwHack::MoveHandlerFunction>, N::move_handler.size()> s_move_handler = {{
		{N::move_handler[0].data(), &F::MV_ColourToDepthStretch},
		{N::move_handler[1].data(), &F::MV_DepthToAlphaPalette},
	}};
} // namespace

std::span<const GSHwHack::Entry<GSHwHack::SkipCountFunction>> GSHwHack::s_get_skip_count_functions = s_skip_count;
std::span<const GSHwHack::Entry<GSHwHack::BeforeDrawFunction>> GSHwHack::s_before_draw_functions = s_before_draw;
std::span<const GSHwHack::Entry<GSHwHack::MoveHandlerFunction>> GSHwHack::s_move_handler_functions = s_move_handler;

void GSHwHack::ResetState()
{
	s_last_hacked_move_n = NO_DRAW;
	s_first_shuffle = true;
	s_channel_split = false;
	s_channel_split_fbmsk = 0;
	s_downscale_chain = {};
}
