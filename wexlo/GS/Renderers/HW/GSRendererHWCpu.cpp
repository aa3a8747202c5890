// The hardware renderer's CPU paths. Palettes drawn as a row of points or a small sprite, and small
// draws whose result the guest reads back soon, are cheaper drawn into GS local memory on the CPU
// than drawn on the GPU and read back: the software renderer's rasteriser draws them, or, for small
// one-to-one sprite copies, a per-pixel loop of the GS's texture function and blend.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "common/AlignedMalloc.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSUtil.h"
#include "wexlo/GS/Renderers/SW/GSRasterizer.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/GS/Renderers/SW/GSTextureCacheSW.h"
#include "wexlo/GS/Renderers/SW/GSVertexSW.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
	// These values are compared directly with GS register fields, so they must keep the register
	// encoding.
	constexpr u32 PSMCT32 = 0x00;
	constexpr u32 BLEND_CS = 0, BLEND_CD = 1;
	constexpr u32 BLEND_AS = 0, BLEND_FIX = 2;
	constexpr u32 ATST_NEVER = 0;
	constexpr u32 AFAIL_FB_ONLY = 1, AFAIL_ZB_ONLY = 2, AFAIL_RGB_ONLY = 3;
	constexpr u32 ZTST_NEVER = 0, ZTST_ALWAYS = 1, ZTST_GEQUAL = 2, ZTST_GREATER = 3;
	constexpr u32 TFX_MODULATE = 0;
	// Masks for m_vertex_trace.m_eq. EQ_COLOUR spans several bits, so tests compare the masked
	// value with the whole mask: a non-zero result alone would accept a batch where only some of
	// the colour is constant. EQ_Z and EQ_Q are single bits, and a plain AND is enough.
	constexpr u32 EQ_COLOUR = 0xFFFFu;
	constexpr u32 EQ_Z = 1u << 18, EQ_Q = 1u << 22;

	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		// Masking to six bits keeps the table index within 0 to 63 whatever the caller passes.
		return GSLocalMemory::m_psm[psm & 63];
	}

	// Copies a 64-bit register to a plain integer with memcpy, which avoids aliasing trouble; the
	// static_assert rejects any type of another size. SwPrimRender packs a transfer register this
	// way for the upload queue, and HasEEUpload unpacks it with FromBits.
	template <class R>
	u64 Bits(const R& r)
	{
		u64 v;
		static_assert(sizeof(R) == sizeof(v));
		std::memcpy(&v, &r, sizeof(v));
		return v;
	}
	template <class R>
	R FromBits(u64 v)
	{
		R r;
		static_assert(sizeof(R) == sizeof(v));
		std::memcpy(&r, &v, sizeof(v));
		return r;
	}

	GSOffset TextureOffset(const GIFRegTEX0& TEX0)
	{
		return GSLocalMemory::GetOffset(static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW), static_cast<u32>(TEX0.PSM));
	}
	// FBP counts pages while GetOffset takes block addresses, and a page is 32 blocks: FBP 10
	// becomes block 320. TBP0 is already in blocks, so TextureOffset passes it unscaled.
	GSOffset FrameOffset(const GIFRegFRAME& FRAME)
	{
		return GSLocalMemory::GetOffset(
			static_cast<u32>(FRAME.FBP) * 32, static_cast<u32>(FRAME.FBW), static_cast<u32>(FRAME.PSM));
	}

	template <class T>
	struct AlignedFree
	{
		void operator()(T* p) const { _aligned_free(p); }
	};
	template <class T>
	using AlignedPtr = std::unique_ptr<T, AlignedFree<T>>;
	// The memory is uninitialised and no constructor or destructor runs, so T must be a plain data
	// type. Failure gives a null pointer rather than an exception, and callers have to test for
	// it.
	template <class T>
	AlignedPtr<T> AlignedAlloc(size_t count)
	{
		return AlignedPtr<T>(static_cast<T*>(_aligned_malloc(count * sizeof(T), 32)));
	}
} // namespace

// ---- state of the CPU primitive renderer ----

struct GSRendererHW::SwPrimState
{
	// Converted vertices of the batch, an even count.
	AlignedPtr<GSVertexSW> m_sw_vertices;
	// Counts vertices, not bytes. It goes back to 0 when an allocation fails, so the next request
	// tries again instead of trusting a buffer that is not there.
	u32 m_sw_vertex_capacity = 0;
	// Level 0 and mip levels 1 to 6, made on demand.
	std::array<std::unique_ptr<GSTextureCacheSW::Texture>, 7> m_sw_texture;
	std::unique_ptr<GSSingleRasterizer> m_sw_rasterizer;
	// Allocated with the state itself; SwPrimRender refuses to draw when this came back null.
	AlignedPtr<u32> palette = AlignedAlloc<u32>(256);
	isa_native::GSDitherRows dither;

	// Grows only, and does not carry old contents over, so a pointer from an earlier call is dead
	// once a larger batch arrives. Returns null on allocation failure, and also for n of 0 while
	// nothing has been allocated yet.
	GSVertexSW* Vertices(u32 n)
	{
		if (n > m_sw_vertex_capacity)
		{
			m_sw_vertices = AlignedAlloc<GSVertexSW>(n);
			m_sw_vertex_capacity = m_sw_vertices ? n : 0;
		}
		return m_sw_vertices.get();
	}
	// Level `level` re-aimed at TEX0; the texels are loaded by the caller's Update.
	GSTextureCacheSW::Texture* Texture(
		u32 level, u32 row_width, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, GSLocalMemory& mem)
	{
		// `level` must be 0 to 6, as the array is not bounds-checked. An existing object is reset
		// rather than rebuilt, so the returned pointer stays owned by this state and describes
		// just the latest draw.
		std::unique_ptr<GSTextureCacheSW::Texture>& t = m_sw_texture[level];
		if (!t)
			t = std::make_unique<GSTextureCacheSW::Texture>(row_width, TEX0, TEXA, mem);
		else
			t->Reset(row_width, TEX0, TEXA);
		return t.get();
	}
};

// The deletion has to sit where SwPrimState is a complete type, which is in this source file,
// after the struct above.
void GSRendererHW::SwPrimStateDeleter::operator()(SwPrimState* s) const
{
	delete s;
}

// Points the renderer at the SwPrimRender built for this instruction set. GSVertexSW's static data
// is set up first because SwPrimRender converts its vertices through the static table s_cvb.
void isa_native::GSRendererHWPopulateFunctions(GSRendererHW& r)
{
	GSVertexSW::InitStatic();
	r.m_sw_prim_render = &GSRendererHWFunctions::SwPrimRender;
}

// ---- uploads and palette draws ----

bool GSRendererHW::HasEEUpload(GSVector4i r)
{
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const u32 tbp = static_cast<u32>(TEX0.TBP0), tpsm = static_cast<u32>(TEX0.PSM);
	for (const GSUploadQueue& q : m_upload_queue)
	{
		// Uploads stamped with the draw number just before the current one are the ones that
		// count. SwPrimRender stamps its own output with s_n, so what draw 41 writes on the CPU is
		// found here during draw 42.
		if (q.draw != s_n - 1)
			continue;
		const GIFRegBITBLTBUF b = FromBits<GIFRegBITBLTBUF>(q.blit);
		const u32 dpsm = static_cast<u32>(b.DPSM);
		// The base address must match exactly; an upload that starts elsewhere and runs into the
		// texture is not found. Formats must also share bits, or the upload could not have changed
		// what the texture reads.
		if (static_cast<u32>(b.DBP) != tbp || !GSUtil::HasSharedBits(dpsm, tpsm))
			continue;
		GSVector4i rect = q.rect;
		if (!GSUtil::HasCompatibleBits(dpsm, tpsm))
		{
			// The upload's rectangle in the texture's own pixels.
			GSTextureCache::SurfaceOffsetKey key;
			// Element 0 is the upload and element 1 the texture, so b2a_offset below comes out in
			// the texture's coordinates and can be intersected with r.
			key.elems[0] = {dpsm, static_cast<u32>(b.DBP), static_cast<u32>(b.DBW), q.rect};
			key.elems[1] = {tpsm, tbp, static_cast<u32>(TEX0.TBW), r};
			const GSTextureCache::SurfaceOffset so = g_texture_cache->ComputeSurfaceOffset(key);
			if (!so.is_valid)
				continue;
			rect = so.b2a_offset;
		}
		if (!rect.rintersect(r).rempty())
			return true;
	}
	return false;
}

// Returns 0 when the draw does not look like a palette, 1 when it can be drawn from GS memory, and
// 2 when its texture lies in a GPU target with nothing dirty over the sampled area. The cheap
// register tests come first; the texture cache is touched only after all of them pass, because the
// last step may write targets back to GS memory.
int GSRendererHW::PossibleCLUTDraw()
{
	const DrawContextCopy& dc = m_draw_ctx;
	const GIFRegPRIM& prim = *m_active_prim;
	const GSVertexTrace& vt = m_vertex_trace;
	const GIFRegTEST& T = dc.TEST;
	GSClut& clut = m_local_memory.m_clutCache;

	if (m_channel_shuffle || m_texture_shuffle.type != 0)
		return 0;
	const bool points = vt.m_primclass == GS_POINT_CLASS;
	// Points qualify whatever the depth mask says. Other primitives need depth writes masked, or
	// an alpha test that always fails into a mode that updates the frame alone. RGB_ONLY counts as
	// such a mode where the frame format has no separate 8-bit alpha to protect.
	const bool depth_kept = points || dc.ZBUF.ZMSK ||
		(T.ATE && T.ATST == ATST_NEVER &&
			(T.AFAIL == AFAIL_FB_ONLY || (T.AFAIL == AFAIL_RGB_ONLY && (dc.FRAME.PSM & 0xF) != PSMCT32)));
	if (!depth_kept || !(vt.m_eq & EQ_Z) || m_active_context->TEX1.MXL != 0)
		return 0;

	// Display buffers are pictures, not palettes.
	u32 disp_fbp[2] = {~0u, ~0u};
	if (m_priv_regs)
	{
		GSRegDISPFB d1, d2;
		static_assert(sizeof(d1) == sizeof(m_priv_regs->DISPFB1));
		std::memcpy(&d1, &m_priv_regs->DISPFB1, sizeof(d1));
		std::memcpy(&d2, &m_priv_regs->DISPFB2, sizeof(d2));
		disp_fbp[0] = static_cast<u32>(d1.FBP);
		disp_fbp[1] = static_cast<u32>(d2.FBP);
	}
	const u32 fbp = static_cast<u32>(dc.FRAME.FBP);
	if (fbp == disp_fbp[0] || fbp == disp_fbp[1])
		return 0;

	const GIFRegTEX0& TEX0 = dc.TEX0;
	if (prim.TME)
	{
		const u32 tbp = static_cast<u32>(TEX0.TBP0);
		if ((tbp == disp_fbp[0] * 32 || tbp == disp_fbp[1] * 32) && !(clut.IsInvalid() & 2))
			return 0;
		// Indexed textures are refused, as are textures as wide as the frame, which look like
		// plain picture copies. A frame width of 1 is exempt from the width test because small
		// palette sources share that width naturally.
		if ((dc.FRAME.FBW != 1 && TEX0.TBW == dc.FRAME.FBW) || Psm(static_cast<u32>(TEX0.PSM)).paletteSize > 0)
			return 0;
	}

	const GSLocalMemory::GSPsmEntry& fpsm = Psm(static_cast<u32>(dc.FRAME.PSM));
	// The pixels will be read back as palette entries, so a pixel and an entry of the current CLUT
	// format must be the same size.
	if (fpsm.bitsPerPixel != Psm(clut.GetCLUTCPSM()).bitsPerPixel)
		return 0;
	const GSVector2i pgs = fpsm.pageSize;
	// The draw has to start inside the first page of the frame.
	if (vt.m_min.p.x < 0.0f || vt.m_min.p.y < 0.0f || vt.m_min.p.x >= static_cast<float>(pgs.x) ||
		vt.m_min.p.y >= static_cast<float>(pgs.y))
		return 0;

	// Palettes are 8, 16, 32 or 64 entries to a row.
	const int right = points ? ((static_cast<int>(vt.m_max.p.x) + 1 + 1) & ~1) : m_draw_rect.z;
	if (right != 8 && right != 16 && right != 32 && right != 64)
		return 0;
	const int width = right - m_draw_rect.x;
	const int height = m_draw_rect.height();
	if (!(width >= 7 || height >= 1))
		return 0;
	// A draw exactly one page wide may be of any height; a narrower one must fit within a single
	// page's height.
	if (!(width == pgs.x || (height <= pgs.y && width < pgs.x)))
		return 0;

	if (!prim.TME)
		return 1;

	const GSVector4i tr = GetTextureMinMax(TEX0, dc.CLAMP, vt.m_filter.opt_linear, false).rect;
	// A texture uploaded just before this draw is already in GS memory, so no target needs to be
	// searched or written back.
	if (HasEEUpload(tr))
		return 1;
	if (GSConfig.UserHacks_GPUTargetCLUTMode)
	{
		if (GSTextureCache::Target* t = g_texture_cache->FindOverlappingTarget(
				static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW), static_cast<u32>(TEX0.PSM), tr))
		{
			t->UnscaleRTAlpha();
			bool dirty = false;
			// Dirty rectangles mark where GS memory is newer than the target. One that touches the
			// sampled area rules out result 2, and the draw falls through to the GS memory path.
			for (size_t i = 0; i < t->m_dirty_rects.size() && !dirty; i++)
				dirty = !t->m_dirty_rects.GetDirtyRect(i, TEX0, tr, false).rintersect(tr).rempty();
			if (!dirty)
				return 2;
		}
	}
	// GS memory is to hold what the targets drew over the texture.
	g_texture_cache->InvalidateLocalMem(TextureOffset(TEX0), tr, false);
	return 1;
}

// A looser test than PossibleCLUTDraw that changes no state. It skips size and texture checks and
// relies on a one-unit frame width, constant depth with writes masked, and the primitive type.
bool GSRendererHW::PossibleCLUTDrawAggressive()
{
	const DrawContextCopy& dc = m_draw_ctx;
	const GIFRegPRIM& prim = *m_active_prim;
	const GSVertexTrace& vt = m_vertex_trace;

	if (m_channel_shuffle || m_texture_shuffle.type != 0 || dc.TEST.ATE)
		return false;
	// Blending disqualifies the draw only if some bit of the frame is really written. With FBMSK
	// covering the whole frame format, ABE has no effect and is ignored.
	const u32 written = Psm(static_cast<u32>(dc.FRAME.PSM)).frameMask & ~static_cast<u32>(dc.FRAME.FBMSK);
	if (prim.ABE && written != 0)
		return false;
	if (dc.FRAME.FBW != 1 || m_active_context->TEX1.MXL != 0 || !dc.ZBUF.ZMSK || !(vt.m_eq & EQ_Z))
		return false;
	if (vt.m_primclass == GS_POINT_CLASS || vt.m_primclass == GS_LINE_CLASS)
		return true;
	if (vt.m_primclass == GS_SPRITE_CLASS)
	{
		// CBP is a block address, so shifting by 5 gives its page. A sprite qualifies when the
		// current palette is in the frame's first page or the next one: with FBP 10, CBP 320 to
		// 383 passes.
		const u32 cbp_page = m_local_memory.m_clutCache.GetCLUTCBP() >> 5;
		const u32 fbp = static_cast<u32>(dc.FRAME.FBP);
		return cbp_page == fbp || cbp_page == fbp + 1;
	}
	return false;
}

// ---- CPU primitive rendering ----

bool GSRendererHW::CanUseSwPrimRender(bool no_rt, bool no_ds, bool draw_sprite_tex)
{
	const DrawContextCopy& dc = m_draw_ctx;
	const GIFRegPRIM& prim = *m_active_prim;
	const GSVertexTrace& vt = m_vertex_trace;
	const u32 bw = GSConfig.UserHacks_CPUSpriteRenderBW;
	const u32 level = GSConfig.UserHacks_CPUSpriteRenderLevel;

	// A bandwidth setting of 0 turns the path off. Level 0 takes sprite-texture draws only; levels
	// 0 and 1 also insist on opaque draws without mipmaps, which the next test enforces.
	if (bw == 0 || no_rt || !no_ds || (level == 0 && !draw_sprite_tex))
		return false;
	const u32 fbw = static_cast<u32>(dc.FRAME.FBW);
	if ((fbw > bw && fbw != 32) || (level <= 1 && (IsMipMapActive() || !IsOpaque())) || m_split_texture_shuffle_pages != 0)
		return false;

	const u32 fpsm = static_cast<u32>(dc.FRAME.PSM);
	const bool frame_has_alpha = (Psm(fpsm).frameMask & 0xFF000000u) != 0;
	const GIFRegTEX0& TEX0 = dc.TEX0;
	GSTextureCache::Target* src_target =
		prim.TME ? g_texture_cache->GetTargetWithSharedBits(static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.PSM)) : nullptr;
	if (src_target)
	{
		// A translucent draw over a frame the GPU holds whole is better blended there.
		const GSTextureCache::Target* rt = g_texture_cache->GetTargetWithSharedBits(static_cast<u32>(dc.FRAME.FBP) * 32, fpsm);
		if (!IsOpaque() && rt && rt->m_dirty_rects.empty() && rt->m_rgb_valid &&
			(!frame_has_alpha || (rt->m_alpha_low_valid && rt->m_alpha_high_valid)))
			return false;

		const u32 tpsm = static_cast<u32>(TEX0.PSM);
		const GSLocalMemory::GSPsmEntry& tp = Psm(tpsm);
		// The texture's colour does not reach the frame when a modulating vertex colour is black.
		const bool req_color = !(TEX0.TFX == TFX_MODULATE && (vt.m_eq & EQ_COLOUR) == EQ_COLOUR && vt.m_max.c.x == 0 &&
			vt.m_max.c.y == 0 && vt.m_max.c.z == 0);
		// Direct-colour formats of 24 bits or fewer take alpha through TEXA, so the target's alpha
		// matters here only with AEM set and a draw that blends with source alpha or discards
		// destination alpha.
		bool req_alpha = TEX0.TCC;
		if (tp.transferBitsPerPixel <= 24 && tp.paletteSize == 0)
			req_alpha = req_alpha && dc.TEXA.AEM && (IsUsingAsInBlend() || IsDiscardingDstAlpha());
		// The target lacks a channel the draw needs, so sampling it on the GPU could not give the
		// right texels; GS memory is used instead.
		if ((req_color && !src_target->m_rgb_valid) ||
			(req_alpha && frame_has_alpha && !(src_target->m_alpha_low_valid && src_target->m_alpha_high_valid)))
			return true;

		const GSVector4i tr = GetTextureMinMax(TEX0, dc.CLAMP, vt.m_filter.opt_linear, false).rect;
		bool needs_readback = false;
		if (!src_target->m_dirty_rects.empty())
		{
			const u32 tbp = static_cast<u32>(TEX0.TBP0), tbw = static_cast<u32>(TEX0.TBW);
			const u32 start = GSLocalMemory::GetStartBlockAddress(tbp, tbw, tpsm, tr);
			const u32 end = GSLocalMemory::GetEndBlockAddress(tbp, tbw, tpsm, tr);
			const u32 target_bp = static_cast<u32>(src_target->m_TEX0.TBP0);
			for (const GSDirtyRect& d : src_target->m_dirty_rects)
			{
				// Both ranges are inclusive block addresses, measured with each rectangle's own
				// format and width. This allows a comparison even when the dirty data was written
				// in a different layout from the texture.
				const u32 d_start = GSLocalMemory::GetStartBlockAddress(target_bp, d.bw, d.psm, d.rect);
				const u32 d_end = GSLocalMemory::GetEndBlockAddress(target_bp, d.bw, d.psm, d.rect);
				if (!(d_start <= end && start <= d_end))
					continue;
				// GS memory holds every texel sampled.
				if (start >= d_start && end <= d_end)
					return true;
				// The sampled range is partly newer in GS memory and partly not, so neither copy
				// is complete.
				if (GSUtil::HasSameSwizzleBits(tpsm, d.psm) || m_primitive_cover == CoverFull)
					return false;
			}
		}
		else
		{
			// With no dirty rectangles the target is the newer copy, so a sampled area that meets
			// its valid rectangle must be read back before the CPU can use it.
			const GSVector4i in_target = g_texture_cache->TranslateAlignedRectByPage(
				src_target, static_cast<u32>(TEX0.TBP0), tpsm, static_cast<u32>(TEX0.TBW), tr);
			needs_readback = !in_target.rintersect(src_target->m_valid_rect).rempty();
		}
		// Both refusals come before Read, so a draw turned away here does not pay for a readback.
		if (GSUtil::HasSameSwizzleBits(tpsm, static_cast<u32>(src_target->m_TEX0.PSM)))
			return false;
		if (src_target->m_32bit_format && tp.bitsPerPixel == 16)
			return false;
		if (!needs_readback)
			return true;
		g_texture_cache->Read(src_target, src_target->m_drawn_since_readback);
		return true;
	}

	// Untextured, or the texture lives only in GS memory.
	if (!prim.ABE || IsOpaque() || (vt.m_eq & EQ_COLOUR) != EQ_COLOUR)
		return true;
	const GIFRegALPHA& A = m_active_context->ALPHA;
	// Blending computes (A - B) * C / 128 + D. It reduces to the source colour when D is the
	// source and the product is zero, or when B equals D and source alpha is exactly 128: source
	// 200 over 50 gives (150 * 128 >> 7) + 50 = 200. The old frame then does not matter.
	const bool result_is_cs = (A.D == BLEND_CS && (A.A == A.B || (A.C == BLEND_AS && GetAlphaMax() == 0))) ||
		(A.A == BLEND_CS && A.B == A.D && A.C == BLEND_AS && vt.m_alpha.valid && vt.m_alpha.min == 128 && vt.m_alpha.max == 128);
	if (result_is_cs)
		return true;
	GSTextureCache::Target* rt = g_texture_cache->GetTargetWithSharedBits(static_cast<u32>(dc.FRAME.FBP) * 32, fpsm);
	if (!rt)
		return true;
	// The blend needs the old frame. A target without dirty rectangles holds the newer pixels, so
	// the GPU keeps the draw; otherwise the CPU takes it only if the dirty area covers the whole
	// draw rectangle.
	if (rt->m_dirty_rects.empty())
		return false;
	const GSVector4i dirty = rt->m_dirty_rects.GetTotalRect(rt->m_TEX0, rt->m_unscaled_size);
	return m_draw_rect.rintersect(dirty).eq(m_draw_rect);
}

// Draws the current batch into GS memory with the software rasteriser. Every false return comes
// before Draw, so a refused batch has left GS memory untouched and can still go another way. The
// two flags tell the texture cache about the result and record it as an upload for the next draw.
bool isa_native::GSRendererHWFunctions::SwPrimRender(GSRendererHW& r, bool invalidate_tc, bool add_ee_transfer)
{
	if (!r.m_sw_prim)
		r.m_sw_prim.reset(new GSRendererHW::SwPrimState());
	GSRendererHW::SwPrimState& st = *r.m_sw_prim;
	if (!st.palette)
		return false;
	if (!st.m_sw_rasterizer)
		st.m_sw_rasterizer.reset(new GSSingleRasterizer());

	const GSDrawingContext& ctx = *r.m_active_context;
	const GSDrawingEnvironment& env = *r.m_active_env;
	const GIFRegPRIM& PRIM = *r.m_active_prim;
	GSVertexTrace& vt = r.m_vertex_trace;
	const GSVertexBuffer& vb = *r.m_active_vertices;
	const GSIndexBuffer& ib = *r.m_active_indices;
	const u32 cls = vt.m_primclass;

	GSRasterizerData data;
	data.primitiveClass = cls;
	// The count is rounded up to even: five vertices ask for six slots, though vertexCount stays
	// at five.
	GSVertexSW* vertices = st.Vertices((vb.tail + 1) & ~1u);
	if (!vertices)
		return false;
	const bool q_equal = vt.m_eq & EQ_Q;
	// Dividing by Q at the vertices is exact when Q is constant, and needless when that constant
	// is 1. Sprites with differing Q are divided here too, while mipmapped draws keep Q undivided.
	const bool divide = !r.IsMipMapActive() && ((q_equal && vt.m_min.t.z != 1.0f) || (!q_equal && cls == GS_SPRITE_CLASS));
	GSVertexSW::s_cvb[cls][PRIM.TME][PRIM.FST][divide ? 1 : 0](&ctx, vertices, vb.buff, vb.tail);
	data.vertexArray = vertices;
	data.vertexCount = vb.tail;
	data.indexArray = ib.buff;
	data.indexCount = ib.tail;
	data.scanMask = static_cast<u8>(env.SCANMSK.MSK);
	data.frameNumber = g_perfmon.GetFrame();

	// Pixel bounds of the batch; points and lines of no extent still cover a pixel.
	GSVector4i box(static_cast<int>(std::floor(vt.m_min.p.x)), static_cast<int>(std::floor(vt.m_min.p.y)),
		static_cast<int>(std::ceil(vt.m_max.p.x)), static_cast<int>(std::ceil(vt.m_max.p.y)));
	if (cls == GS_POINT_CLASS || cls == GS_LINE_CLASS)
	{
		// A point at x = 10 gives floor 10 and ceil 10, an empty box, so the right edge moves to
		// 11. At x = 10.5 the box is already 10 to 11 and stays as it is.
		if (box.x == box.z)
			box.z++;
		if (box.y == box.w)
			box.w++;
	}
	data.bounds = box;
	data.clipRect = ctx.pixel_scissor;
	// The clipped box is what may have changed in memory, so it is used for invalidation and the
	// upload record; the rasteriser gets the unclipped bounds and the scissor separately.
	const GSVector4i bbox = box.rintersect(ctx.pixel_scissor);

	// ---- the selector and constants, filled as the software renderer fills them ----

	// The draw is rasterised before this returns, so the levels, palette and dither table are the
	// state's own buffers; the texels are loaded once the rectangles of every level are known.
	class Sources final : public isa_native::GSScanlineSources
	{
	public:
		Sources(GSRendererHW::SwPrimState& st, GSLocalMemory& mem)
			: m_st(st)
			, m_mem(mem)
		{
		}
		GSTextureCacheSW::Texture* Level(
			u32 level, u32 row_width, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GSVector4i& rect) override
		{
			// Only notes the rectangle and prepares the level. An entry of `rects` has a meaning
			// only where the matching `levels` entry is non-null, since `rects` is not
			// initialised.
			rects[level] = rect;
			levels[level] = m_st.Texture(level, row_width, TEX0, TEXA, m_mem);
			return levels[level];
		}
		u32* Palette() override { return m_st.palette.get(); }
		const GSVector4i* Dither(const GSVector4i* rows) override { return rows; }

		std::array<GSVector4i, 7> rects;
		std::array<GSTextureCacheSW::Texture*, 7> levels = {};

	private:
		GSRendererHW::SwPrimState& m_st;
		GSLocalMemory& m_mem;
	} sources(st, r.m_local_memory);
	if (!isa_native::GSFillScanlineGlobalData(r, env, vt, vb, st.dither, sources, data))
		return false;
	GSScanlineConstants& gd = data.constants;
	const GSScanlineSelector& sel = gd.selector;

	// ---- the texels as GS memory holds them now, then the draw ----

	for (size_t i = 0; i < sources.levels.size() && sources.levels[i]; i++)
	{
		if (!sources.levels[i]->Update(sources.rects[i]))
			return false;
		gd.textureLevels[i] = sources.levels[i]->texels;
	}

	st.m_sw_rasterizer->Draw(data);

	if (invalidate_tc)
	{
		// GS memory now holds what no target or source has.
		if (sel.fwrite)
			g_texture_cache->InvalidateVideoMem(FrameOffset(ctx.FRAME), bbox, true);
		if (sel.zw)
			g_texture_cache->InvalidateVideoMem(GSLocalMemory::GetOffset(static_cast<u32>(ctx.ZBUF.ZBP) * 32,
													static_cast<u32>(ctx.FRAME.FBW), static_cast<u32>(ctx.ZBUF.PSM)),
				bbox, true);
	}
	if (add_ee_transfer)
	{
		// Presents the drawn area as if the guest had uploaded it, so HasEEUpload lets a following
		// palette draw read it straight from GS memory. DBP is in blocks, hence the factor of 32.
		GIFRegBITBLTBUF blit = {};
		blit.DBP = static_cast<u32>(ctx.FRAME.FBP) * 32;
		blit.DBW = static_cast<u32>(ctx.FRAME.FBW);
		blit.DPSM = static_cast<u32>(ctx.FRAME.PSM);
		r.m_upload_queue.push_back({Bits(blit), GSState::s_n, bbox, 0});
	}
	return true;
}

// ---- CPU sprite rendering ----

bool GSRendererHW::CanUseSwSpriteRender()
{
	const DrawContextCopy& dc = m_draw_ctx;
	const GIFRegPRIM& prim = *m_active_prim;
	const GSVertexTrace& vt = m_vertex_trace;
	const GSVector4i r = m_draw_rect;

	// One OR tests the low bit of all four edges: 0, 0, 64, 33 gives 1 and is refused. Even edges
	// suit the loop's steps of two pixels.
	if ((r.x | r.y | r.z | r.w) & 1 || r.width() > 64 || r.height() > 64)
		return false;

	const u32 type = static_cast<u32>(prim.PRIM);
	const u32 nv = m_active_vertices->tail;
	if (type == GS_SPRITE)
	{
		if (nv != 2)
			return false;
	}
	else if (type == GS_TRIANGLESTRIP)
	{
		// The loop uses one colour and advances one texel per pixel, so a strip must have constant
		// depth, no colour gradient and, when it uses STQ coordinates, a constant Q.
		if (nv != 4 || (prim.IIP && (vt.m_eq & EQ_COLOUR) != EQ_COLOUR) || !(vt.m_eq & EQ_Z) ||
			(prim.TME && !prim.FST && !(vt.m_eq & EQ_Q)))
			return false;
	}
	else
	{
		return false;
	}

	// Nothing may need the depth buffer written.
	const GIFRegTEST& T = dc.TEST;
	if (T.ZTE)
	{
		// Both comparisons would need the stored depth, which SwSpriteRender never reads.
		if (T.ZTST == ZTST_GEQUAL || T.ZTST == ZTST_GREATER)
			return false;
		if (T.ZTST == ZTST_ALWAYS && !dc.ZBUF.ZMSK && !(T.ATE && T.ATST == ATST_NEVER && T.AFAIL != AFAIL_ZB_ONLY))
			return false;
	}

	if (dc.FRAME.PSM != PSMCT32)
		return false;
	if (!prim.TME)
		return true;

	// A whole texture copied texel for texel.
	const GIFRegTEX0& TEX0 = dc.TEX0;
	if (TEX0.PSM != PSMCT32 || IsMipMapDraw())
		return false;
	const float tw = static_cast<float>(1u << std::min<u32>(static_cast<u32>(TEX0.TW), 10u));
	const float th = static_cast<float>(1u << std::min<u32>(static_cast<u32>(TEX0.TH), 10u));
	const float ew = vt.m_max.t.x - vt.m_min.t.x, eh = vt.m_max.t.y - vt.m_min.t.y;
	const auto near = [](float a, float b) { return std::fabs(a - b) <= 1.0f; };
	// The one-unit tolerance lets half-texel offsets through: coordinates from 0.5 to 64.5 still
	// count as a full 64-texel copy onto 64 pixels.
	return near(vt.m_min.t.x, 0.0f) && near(vt.m_min.t.y, 0.0f) && near(ew, tw) && near(eh, th) &&
		near(ew, static_cast<float>(r.width())) && near(eh, static_cast<float>(r.height()));
}

void GSRendererHW::SwSpriteRender()
{
	const DrawContextCopy& dc = m_draw_ctx;
	const GIFRegPRIM& prim = *m_active_prim;
	const GSDrawingEnvironment& env = *m_active_env;
	const GSVertexTrace& vt = m_vertex_trace;
	const GSVector4i R = m_draw_rect;
	const int w = (R.z - R.x) & 4095;
	const int h = (R.w - R.y) & 4095;

	u32 c[4] = {0, 0, 0, 0};
	if (m_active_indices->tail > 0)
	{
		// The last vertex supplies the colour, as in GS flat shading. An empty index list leaves
		// the colour at zero.
		const GSVertex& v = m_active_vertices->buff[m_active_indices->buff[m_active_indices->tail - 1]];
		c[0] = v.RGBAQ.R;
		c[1] = v.RGBAQ.G;
		c[2] = v.RGBAQ.B;
		c[3] = v.RGBAQ.A;
	}
	// Texel pairs start on even texels.
	const int tx = 2 * (static_cast<int>(vt.m_min.t.x * 0.5f) & 1023);
	const int ty = 2 * (static_cast<int>(vt.m_min.t.y * 0.5f) & 1023);

	const bool textured = prim.TME;
	const GIFRegTEX0& TEX0 = dc.TEX0;
	const GSOffset tex_off = TextureOffset(TEX0);
	// Must run before the loop, which reads texels directly from GS memory and would otherwise
	// miss what a target drew there.
	if (textured)
		g_texture_cache->InvalidateLocalMem(tex_off, GSVector4i(tx, ty, tx + w, ty + h), false);

	const GIFRegFRAME& FRAME = dc.FRAME;
	const GSOffset frame_off = FrameOffset(FRAME);
	const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
	// Bits that blending cannot change in the stored pixel: alpha, and for 16-bit frames the low
	// three bits of each colour. If FBMSK covers all the others, for example 0x00FFFFFF on a
	// 32-bit frame, blending is skipped.
	const u32 unstored = Psm(static_cast<u32>(FRAME.PSM)).bitsPerPixel == 16 ? 0xFF070707u : 0xFF000000u;
	const bool blend = prim.ABE && (fbmsk | unstored) != 0xFFFFFFFFu;
	// A partial mask needs the old pixel even without blending, because the masked bits are merged
	// back from it at the end.
	const bool read_dst = blend || fbmsk != 0;
	const GIFRegALPHA& A = m_active_context->ALPHA;
	const bool colclamp = env.COLCLAMP.CLAMP;
	u32* vm = m_local_memory.vm32();
	// Counts 32-bit words, not bytes. ANDing an address with it wraps the access at the end of GS
	// memory instead of running past it.
	constexpr u32 vm_mask = GSLocalMemory::m_vmsize / 4 - 1;

	for (int i = 0; i < h; i++)
	{
		const int fy = (R.y + i) & 2047;
		for (int j = 0; j < w; j += 2)
		{
			for (int k = 0; k < 2 && j + k < w; k++)
			{
				const int fx = (R.x + j + k) & 2047;
				int s[4] = {static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2]), static_cast<int>(c[3])};
				if (textured)
				{
					const u32 texel =
						vm[tex_off.swizzle.pa(tx + j + k, ty + i, tex_off.bp, static_cast<u32>(TEX0.TBW)) & vm_mask];
					for (int ch = 0; ch < 4; ch++)
					{
						const int t = static_cast<int>((texel >> (8 * ch)) & 0xFF);
						// 128 stands for 1.0, so a vertex colour of 128 leaves the texel
						// unchanged, while 255 * 255 >> 7 = 508 is capped at 255.
						s[ch] = TEX0.TFX == TFX_MODULATE ? std::min((static_cast<int>(c[ch]) * t) >> 7, 255) : t;
					}
					if (!TEX0.TCC)
						s[3] = static_cast<int>(c[3]);
				}

				const u32 addr = frame_off.swizzle.pa(fx, fy, frame_off.bp, static_cast<u32>(FRAME.FBW)) & vm_mask;
				const u32 dv = read_dst ? vm[addr] : 0;
				int d[4];
				for (int ch = 0; ch < 4; ch++)
					d[ch] = static_cast<int>((dv >> (8 * ch)) & 0xFF);

				int out[4] = {s[0], s[1], s[2], s[3]};
				if (blend)
				{
					// Any selector other than source or destination counts as zero.
					const auto pick = [&](u32 sel, int ch) { return sel == BLEND_CS ? s[ch] : sel == BLEND_CD ? d[ch] : 0; };
					// With source 200, destination 100 and FIX 64, the equation (Cs - Cd) * FIX +
					// Cd gives (100 * 64 >> 7) + 100 = 150. Alpha is not blended; out[3] keeps the
					// source value.
					const int factor = A.C == BLEND_FIX ? static_cast<int>(A.FIX) : A.C == BLEND_AS ? s[3] : d[3];
					for (int ch = 0; ch < 3; ch++)
						out[ch] = pick(A.D, ch) + (((pick(A.A, ch) - pick(A.B, ch)) * factor) >> 7);
				}
				// Without clamping, results wrap to eight bits as on the GS: 300 becomes 44, where
				// clamping gives 255.
				for (int ch = 0; ch < 3; ch++)
					out[ch] = colclamp ? std::clamp(out[ch], 0, 255) : (out[ch] & 0xFF);
				out[3] = s[3];

				u32 pixel = 0;
				for (int ch = 0; ch < 4; ch++)
					pixel |= static_cast<u32>(std::clamp(out[ch], 0, 255)) << (8 * ch);
				// Set bits in FBMSK keep the old pixel. The whole 32-bit word is stored, which
				// relies on CanUseSwSpriteRender admitting only PSMCT32 frames.
				vm[addr] = (pixel & ~fbmsk) | (dv & fbmsk);
			}
		}
	}

	// The texture cache must learn that GS memory is now newer than its copies of this rectangle,
	// or later draws could use stale pixels.
	g_texture_cache->InvalidateVideoMem(frame_off, R, true);
}
