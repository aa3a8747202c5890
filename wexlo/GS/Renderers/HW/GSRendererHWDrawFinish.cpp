// The end of the hardware draw's source and target stage: once the texture and the targets are known,
// the shuffle decisions are confirmed, hardware mip levels are uploaded, the targets take the layout
// the draw writes, grow to what it covers (with their valid and drawn areas), and are cleared in place
// or brought up to date with GS memory before the draw record is built.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "common/Console.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
	constexpr u32 CLAMP_REPEAT = 0, CLAMP_CLAMP = 1, CLAMP_REGION_CLAMP = 2, CLAMP_REGION_REPEAT = 3;
	constexpr u32 ATST_NEVER = 0;
	constexpr u32 MAX_TARGET_SIZE = 2048;

	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		return GSLocalMemory::m_psm[psm & 63];
	}
	u32 Bpp(u32 psm)
	{
		return Psm(psm).bitsPerPixel;
	}

	// Where a buffer starting block_delta blocks into a buffer of width bw (0 as 1) lies, in pixels of
	// psm, counted in whole pages.
	GSVector2i PageOffset(u32 block_delta, u32 bw, u32 psm)
	{
		const u32 pages = block_delta / 32;
		const u32 row = std::max(bw, 1u);
		const GSVector2i& pgs = Psm(psm).pageSize;
		return GSVector2i(static_cast<int>(pages % row) * pgs.x, static_cast<int>(pages / row) * pgs.y);
	}

	// The frame mask of a 16-bit view written as the 32-bit pixels it stands for: FBMSK packed to
	// 5:5:5:1 and repeated in both halves.
	u32 TextureShuffleMask(u32 fbmsk)
	{
		const u32 m16 = ((fbmsk >> 3) & 0x1Fu) | ((fbmsk >> 6) & 0x3E0u) | ((fbmsk >> 9) & 0x7C00u) | ((fbmsk >> 16) & 0x8000u);
		return m16 | (m16 << 16);
	}

	// A source that samples target's texture follows it when the texture was replaced or resized.
	void FollowTargetTexture(GSTextureCache::Source* src, const GSTextureCache::Target* target)
	{
		if (src && target && src->m_origin_target == target && src->m_shared_texture && src->m_texture != target->m_texture)
			g_texture_cache->ReplaceSourceTexture(
				src, target->m_texture, target->m_scale, target->m_unscaled_size, nullptr, true);
	}

	// The strips a texture grown from old_size to new_size gained.
	void AddGrownBands(GSTextureCache::Target* t, const GSVector2i& old_size, const GSVector2i& new_size)
	{
		const u32 psm = static_cast<u32>(t->m_TEX0.PSM), bw = static_cast<u32>(t->m_TEX0.TBW);
		const u32 ch = GSUtil::GetChannelMask(psm);
		if (new_size.y > old_size.y)
			GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, old_size.y, new_size.x, new_size.y), psm, bw, ch, false);
		if (new_size.x > old_size.x)
			GSTextureCache::AddDirtyRectTarget(t, GSVector4i(old_size.x, 0, new_size.x, old_size.y), psm, bw, ch, false);
	}
} // namespace

bool GSRendererHW::DrawShufflesAndLevels(DrawDecisions& d, DrawTargets& t)
{
	(void)d;
	DrawContextCopy& dc = m_draw_ctx;
	GSTextureCache::Source* src = t.src;
	GSTextureCache::Target* rt = t.rt;
	const u32 fbp_block = static_cast<u32>(dc.FRAME.FBP) * 32;

	DetectTextureShuffleSecondPass(rt, src);

	if (src)
	{
		const bool same_base = fbp_block == static_cast<u32>(dc.TEX0.TBP0);
		if (m_texture_shuffle.type != 0 && rt && IsSplitTextureShuffle(rt->m_TEX0, rt->m_valid_rect))
		{
			// One piece of a shuffle done over several draws: the last piece draws the whole area.
			if (same_base)
				g_texture_cache->InvalidateVideoMem(m_active_context->fb_offset, m_draw_rect, false);
			CleanupDraw(true);
			return false;
		}
		if ((src->m_made_from_target || same_base) && IsPossibleChannelShuffle())
		{
			m_channel_shuffle = true;
			m_channel_shuffle_fbmsk = static_cast<u32>(m_active_context->FRAME.FBMSK);
			if (!src->m_made_from_target && rt)
				SampleSourceFromTarget(src, rt);
			m_channel_shuffle_tbp = static_cast<u32>(src->m_TEX0.TBP0);
			if (rt && src->m_origin_target &&
				Bpp(static_cast<u32>(src->m_origin_target_TEX0.PSM)) == Bpp(static_cast<u32>(rt->m_TEX0.PSM)))
			{
				// The run's frame pages stop where the target its texture views begins.
				u32 end = static_cast<u32>(src->m_origin_target_TEX0.TBP0);
				if (end < static_cast<u32>(rt->m_TEX0.TBP0))
					end += 0x4000;
				m_channel_shuffle_end_block = std::max(end, rt->UnwrappedLastBlock());
			}
		}

		// A source of another width than 2^TW wraps or clamps at its own edge; the GS does so at 2^TW.
		if (m_texture_shuffle.type == 0 && !m_channel_shuffle)
		{
			GSVertexTrace& vt = m_vertex_trace;
			GIFRegCLAMP& C = dc.CLAMP;
			const auto fix_axis = [](u32 wm, int tsize, int ssize, float lo, float hi, u32& mode, u32& minv, u32& maxv)
			{
				if (wm >= CLAMP_REGION_CLAMP || ssize == tsize || hi - lo <= static_cast<float>(ssize))
					return;
				if (ssize < tsize && lo >= 0.0f && hi <= static_cast<float>(tsize))
				{
					mode = CLAMP_CLAMP;
				}
				else if (wm == CLAMP_REPEAT)
				{
					mode = CLAMP_REGION_REPEAT;
					minv = static_cast<u32>(tsize - 1) & 0x3FFu;
					maxv = 0;
				}
				else
				{
					mode = CLAMP_REGION_CLAMP;
					minv = 0;
					maxv = static_cast<u32>(std::min(tsize, 1024) - 1);
				}
			};
			u32 wms = static_cast<u32>(C.WMS), minu = static_cast<u32>(C.MINU), maxu = static_cast<u32>(C.MAXU);
			u32 wmt = static_cast<u32>(C.WMT), minv = static_cast<u32>(C.MINV), maxv = static_cast<u32>(C.MAXV);
			// With mip levels the source, the texel range and CLAMP are those of the first level read,
			// and so is the size that wraps.
			const GIFRegTEX0 level = t.lod.x > 0 ? GetTex0Layer(static_cast<u32>(t.lod.x)) : dc.TEX0;
			fix_axis(static_cast<u32>(C.WMS), 1 << level.TW, src->m_unscaled_size.x, vt.m_min.t.x, vt.m_max.t.x, wms, minu, maxu);
			fix_axis(static_cast<u32>(C.WMT), 1 << level.TH, src->m_unscaled_size.y, vt.m_min.t.y, vt.m_max.t.y, wmt, minv, maxv);
			C.WMS = wms;
			C.MINU = minu;
			C.MAXU = maxu;
			C.WMT = wmt;
			C.MINV = minv;
			C.MAXV = maxv;
		}

		// Mip levels past the first come from their own addresses in GS memory.
		if (IsMipMapActive() && GSConfig.hw_mipmap && !Psm(static_cast<u32>(dc.TEX0.PSM)).isDepth && !src->m_hash_cache_entry)
		{
			GSVertexTrace& vt = m_vertex_trace;
			const GSVector4 saved_min = vt.m_min.t, saved_max = vt.m_max.t;
			const GSVector4 half(0.5f, 0.5f, 1.0f, 1.0f);
			GIFRegCLAMP C = dc.CLAMP;
			const bool linear = vt.m_filter.opt_linear;
			const int first = m_level_range[0];
			for (int level = first + 1; level <= m_level_range[1]; level++)
			{
				const GIFRegTEX0 layer = GetTex0Layer(static_cast<u32>(level));
				vt.m_min.t = vt.m_min.t * half;
				vt.m_max.t = vt.m_max.t * half;
				C.MINU = static_cast<u32>(C.MINU) >> 1;
				C.MAXU = static_cast<u32>(C.MAXU) >> 1;
				C.MINV = static_cast<u32>(C.MINV) >> 1;
				C.MAXV = static_cast<u32>(C.MAXV) >> 1;
				const TextureRange r = GetTextureMinMax(layer, C, linear, false);
				src->UpdateLayer(layer, r.rect, level - first);
			}
			vt.m_min.t = saved_min;
			vt.m_max.t = saved_max;
			if (src->m_texture)
				src->m_texture->ClearMipmapGenerationFlag();
		}
	}
	return true;
}

void GSRendererHW::DrawTargetLayout(DrawDecisions& d, DrawTargets& t)
{
	DrawContextCopy& dc = m_draw_ctx;
	GSTextureCache::Target* rt = t.rt;
	GSTextureCache::Target* ds = t.ds;
	GSTextureCache::Source* src = t.src;
	const bool texture_shuffle = m_texture_shuffle.type != 0;
	const u32 fpsm = static_cast<u32>(dc.FRAME.PSM), zpsm = static_cast<u32>(dc.ZBUF.PSM);

	if (rt)
		rt->m_32bit_format = texture_shuffle || Bpp(fpsm) != 16;
	if (ds)
		ds->m_32bit_format = Bpp(zpsm) != 16;

	// The depth buffer's layout: its base, the frame's width, its own format.
	GIFRegTEX0 TEX0_ds = {};
	TEX0_ds.TBP0 = static_cast<u32>(dc.ZBUF.ZBP) * 32;
	TEX0_ds.TBW = static_cast<u32>(dc.FRAME.FBW);
	TEX0_ds.PSM = zpsm;

	if (m_channel_shuffle)
	{
		// A channel shuffle addresses the whole buffer its source spans.
		const bool from_32bit = src && src->m_made_from_target && src->m_32bit_format;
		const auto widen = [&](GSTextureCache::Target* target, const GIFRegTEX0& reg)
		{
			u32 tbw = std::max(static_cast<u32>(target->m_TEX0.TBW), static_cast<u32>(reg.TBW));
			// The source's width, unless that is narrower than the buffer the draw writes: a narrow
			// buffer shuffled into part of a wide frame leaves the frame's layout alone.
			const u32 origin_tbw = static_cast<u32>(src ? src->m_origin_target_TEX0.TBW : 0);
			if (from_32bit && origin_tbw != tbw && origin_tbw >= static_cast<u32>(reg.TBW))
				tbw = origin_tbw;
			target->m_TEX0.TBW = tbw;
			target->m_TEX0.PSM = static_cast<u32>(reg.PSM);
		};
		if (rt)
			widen(rt, t.rt_TEX0);
		if (ds)
			widen(ds, TEX0_ds);
	}
	else
	{
		GSVertexTrace& vt = m_vertex_trace;
		GSVertexBuffer& vb = *m_active_vertices;
		GSIndexBuffer& ib = *m_active_indices;
		const GSVector2i fb = m_pcrtc.GetFramebufferSize(-1);
		const bool flat = (vt.m_eq & 0xFFFFu) == 0xFFFFu;
		if (vt.m_primclass == GS_SPRITE_CLASS && m_primitive_cover == CoverFull && ib.tail >= 3 && vb.tail >= 2 && flat &&
			(!m_active_prim->TME || TextureCoversWithoutGapsNotEqual()) && std::abs(m_draw_rect.width() - fb.x) <= 1 &&
			std::abs(m_draw_rect.height() - fb.y) <= 1)
		{
			// A screen covered by many equal sprites is drawn as one.
			GSVertex* v = vb.buff;
			const GSVertex last = v[vb.tail - 1];
			v[0].XYZ.Z = v[1].XYZ.Z;
			std::memcpy(&v[0].RGBAQ, &v[1].RGBAQ, 4);
			v[0].FOG = v[1].FOG;
			v[1].XYZ.X = last.XYZ.X;
			v[1].XYZ.Y = last.XYZ.Y;
			if (m_active_prim->FST)
			{
				v[1].UV = last.UV;
			}
			else
			{
				v[1].ST = last.ST;
				v[1].RGBAQ.Q = last.RGBAQ.Q;
			}
			// Both corners now carry one colour, depth and fog.
			vt.m_eq |= 0xFFFFu | (1u << 18) | (1u << 19);
			vb.head = vb.tail = vb.next = 2;
			ib.buff[0] = 0;
			ib.buff[1] = 1;
			ib.tail = 2;
		}

		const bool blends_dst = m_active_prim->ABE && !IsOpaque();
		if (rt && !m_target_offset_draw && !texture_shuffle &&
			(!d.mem_clear || blends_dst || static_cast<u32>(rt->m_TEX0.PSM) != static_cast<u32>(t.rt_TEX0.PSM)))
		{
			const u32 old_tbw = static_cast<u32>(rt->m_TEX0.TBW);
			rt->m_TEX0.TBW = static_cast<u32>(t.rt_TEX0.TBW);
			rt->m_TEX0.PSM = static_cast<u32>(t.rt_TEX0.PSM);
			const u32 fm = static_cast<u32>(dc.FRAME.FBMSK);
			const u32 written = Psm(fpsm).frameMask;
			if (old_tbw != static_cast<u32>(rt->m_TEX0.TBW) && fm != 0 && (fm & written) != written)
			{
				// What the mask kept is still laid out the old way.
				if ((fm & 0x0F000000u) == 0x0F000000u)
					rt->m_alpha_low_valid = false;
				if ((fm & 0xF0000000u) == 0xF0000000u)
					rt->m_alpha_high_valid = false;
				const int new_w = static_cast<int>(std::max(static_cast<u32>(rt->m_TEX0.TBW), 1u)) * Psm(fpsm).pageSize.x;
				rt->ResizeValidity(GSVector4i(0, 0, new_w, rt->m_valid_rect.w));
			}
		}
		if (ds && !m_target_offset_draw && (!d.mem_clear || blends_dst || static_cast<u32>(ds->m_TEX0.PSM) != zpsm))
		{
			ds->m_TEX0.TBW = static_cast<u32>(TEX0_ds.TBW);
			ds->m_TEX0.PSM = zpsm;
		}

		g_texture_cache->CombineAlignedInsideTargets(rt, src);
		g_texture_cache->CombineAlignedInsideTargets(ds, src);
	}

	if (rt)
	{
		// A shuffle writes 16-bit pixel pairs: its mask says which halves of the 32-bit pixels change,
		// in the target's own 32-bit layout.
		const u32 fbmsk = static_cast<u32>(dc.FRAME.FBMSK);
		if (texture_shuffle)
			rt->UpdateValidChannels(static_cast<u32>(rt->m_TEX0.PSM), TextureShuffleMask(fbmsk));
		else
			rt->UpdateValidChannels(fpsm, fbmsk);
	}
	if (ds)
		ds->UpdateValidChannels(zpsm, d.zm);
}

void GSRendererHW::DrawGrowTargets(DrawDecisions& d, DrawTargets& t)
{
	DrawContextCopy& dc = m_draw_ctx;
	GSTextureCache::Target* rt = t.rt;
	GSTextureCache::Target* ds = t.ds;
	const GIFRegTEST& T = dc.TEST;

	// The stencil of the destination alpha test spans both targets: they only take the larger of their
	// sizes and do not grow. The draw is still recorded in them below, or a read-back would never
	// return what it wrote.
	const bool stencil_sized = T.DATE && T.DATM;
	if (stencil_sized && rt && ds)
	{
		const GSVector2i size(
			std::max(rt->m_unscaled_size.x, ds->m_unscaled_size.x), std::max(rt->m_unscaled_size.y, ds->m_unscaled_size.y));
		rt->ResizeTexture(size.x, size.y);
		ds->ResizeTexture(size.x, size.y);
		FollowTargetTexture(t.src, rt);
		FollowTargetTexture(t.src, ds);
	}

	GSTexture* temp_z = m_temp_z_active ? g_texture_cache->GetTemporaryZ() : nullptr;
	GSVector2i ds_size = ds ? ds->m_unscaled_size : GSVector2i(0, 0);
	if (temp_z)
	{
		const GSVector2i tz = temp_z->GetSize();
		ds_size = GSVector2i(
			static_cast<int>(static_cast<float>(tz.x) / t.scale), static_cast<int>(static_cast<float>(tz.y) / t.scale));
	}
	const GSVector2i rt_size = rt ? rt->m_unscaled_size : GSVector2i(0, 0);
	const int new_w = std::min(std::max({rt_size.x, ds_size.x, t.t_size.x}), static_cast<int>(MAX_TARGET_SIZE));
	const int new_h = std::min(std::max({rt_size.y, ds_size.y, t.t_size.y}), static_cast<int>(MAX_TARGET_SIZE));

	const bool texture_shuffle = m_texture_shuffle.type != 0;
	const bool shuffle_or_clear = d.mem_clear != 0 || texture_shuffle || m_channel_shuffle;
	// Without a display (height 0) nothing bounds a clear: what it drew is the target's, to be read back.
	const int display_h = m_pcrtc.GetResolution().y;
	const auto shuffle_clear_fits = [&](const GSVector4i& r)
	{ return !shuffle_or_clear || ((display_h == 0 || 2 * display_h >= r.w) && !texture_shuffle); };
	const bool page_clear = d.mem_clear != 0;

	// The texture to (new_w, new_h); the band it gained is taken from GS memory when the target
	// follows it there and the draw keeps what was under it. True when it grew.
	const auto grow = [&](GSTextureCache::Target* target, bool keeps)
	{
		const GSVector2i old_size = target->m_unscaled_size;
		const bool had_dirty = !target->m_dirty_rects.empty();
		if (!target->ResizeTexture(new_w, new_h, true))
			return false;
		FollowTargetTexture(t.src, target);
		const GSVector2i size = target->m_unscaled_size;
		const bool grew = size.x > old_size.x || size.y > old_size.y;
		if (grew && had_dirty && keeps)
		{
			AddGrownBands(target, old_size, size);
			g_texture_cache->GetTargetSize(static_cast<u32>(target->m_TEX0.TBP0), static_cast<u32>(target->m_TEX0.TBW),
				static_cast<u32>(target->m_TEX0.PSM), size.x, size.y, true);
		}
		if (!texture_shuffle && !m_channel_shuffle)
		{
			GSVector4i bounds(0, 0, size.x, size.y);
			const GSVector4i& r = m_draw_rect;
			// A page-aligned clear over the whole target defines what it holds.
			if (page_clear && GSLocalMemory::IsPageAligned(static_cast<u32>(target->m_TEX0.PSM), r) && r.x <= 0 && r.y <= 0 &&
				r.z >= old_size.x && r.w >= old_size.y)
				bounds = r.rintersect(bounds);
			target->ResizeValidity(bounds);
			target->ResizeDrawn(bounds);
		}
		return grew;
	};

	// A target that lay inside the grown one below its old bottom holds what the band shows.
	const auto copy_overlap = [&](GSTextureCache::Target* target, int type, u32 psm,
								  const GSVector2i& old_size) -> GSTextureCache::Target*
	{
		GSTextureCache::Target* ov = g_texture_cache->FindTargetOverlap(target, type, static_cast<int>(psm));
		if (!ov || !GSUtil::HasSharedBits(static_cast<u32>(ov->m_TEX0.PSM), static_cast<u32>(target->m_TEX0.PSM)))
			return nullptr;
		if (ov->m_texture && target->m_texture && ov->m_scale == target->m_scale)
		{
			const GSVector2i off = PageOffset(static_cast<u32>(ov->m_TEX0.TBP0) - static_cast<u32>(target->m_TEX0.TBP0),
				static_cast<u32>(target->m_TEX0.TBW), static_cast<u32>(target->m_TEX0.PSM));
			const GSVector4i area = GSVector4i(off.x, off.y, off.x + ov->m_unscaled_size.x, off.y + ov->m_unscaled_size.y);
			const GSVector4i size(0, 0, target->m_unscaled_size.x, target->m_unscaled_size.y);
			for (const GSVector4i& band :
				{GSVector4i(0, old_size.y, size.z, size.w), GSVector4i(old_size.x, 0, size.z, old_size.y)})
			{
				const GSVector4i r = band.rintersect(area).rintersect(size);
				if (r.rempty())
					continue;
				const float s = target->m_scale;
				const GSVector4i from(static_cast<int>(static_cast<float>(r.x - off.x) * s),
					static_cast<int>(static_cast<float>(r.y - off.y) * s), static_cast<int>(static_cast<float>(r.z - off.x) * s),
					static_cast<int>(static_cast<float>(r.w - off.y) * s));
				g_gs_device->CopyRect(ov->m_texture, target->m_texture, from, static_cast<u32>(static_cast<float>(r.x) * s),
					static_cast<u32>(static_cast<float>(r.y) * s));
			}
		}
		g_texture_cache->CombineAlignedInsideTargets(target, t.src);
		// Folded into the grown target, it is gone already; otherwise the draw's end removes it.
		return g_texture_cache->HasTarget(ov) ? ov : nullptr;
	};

	if (rt)
	{
		const GSVector2i old_size = rt->m_unscaled_size;
		const bool grew = !stencil_sized && grow(rt, d.preserve_rt_color || d.preserve_rt_alpha);

		const u32 fm = static_cast<u32>(dc.FRAME.FBMSK);
		const u32 written = Psm(static_cast<u32>(dc.FRAME.PSM)).frameMask;
		bool can_grow;
		if ((fm & written) == written)
			can_grow = false;
		else if (T.ATE && T.ATST == ATST_NEVER)
			can_grow = (T.AFAIL & 1) && shuffle_clear_fits(m_draw_rect);
		else
			can_grow = shuffle_clear_fits(m_draw_rect);
		// A target that did not grow records only the part of the draw it holds.
		const GSVector4i drawn =
			stencil_sized ? m_draw_rect.rintersect(GSVector4i(0, 0, rt->m_unscaled_size.x, rt->m_unscaled_size.y)) : m_draw_rect;
		rt->UpdateValidity(drawn, can_grow);
		rt->UpdateDrawn(drawn, can_grow);

		if (grew && GSConfig.UserHacks_TextureInsideRt)
			t.rt_overlap = copy_overlap(rt, GSTextureCache::ColorTarget, static_cast<u32>(dc.FRAME.PSM), old_size);
	}

	if (ds)
	{
		const GSVector2i old_size = ds->m_unscaled_size;
		const bool grew = !stencil_sized && grow(ds, d.preserve_depth);

		if (temp_z)
		{
			const GSVector2i want(static_cast<int>(std::ceil(static_cast<float>(ds->m_unscaled_size.x) * t.scale)),
				static_cast<int>(std::ceil(static_cast<float>(ds->m_unscaled_size.y) * t.scale)));
			if (temp_z->GetSize() != want)
			{
				GSTexture* bigger = g_gs_device->CreateDepthStencil(want.x, want.y, true, true);
				if (bigger)
				{
					const GSVector2i old = temp_z->GetSize();
					g_gs_device->StretchRectAuto(temp_z, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), bigger,
						GSVector4(0.0f, 0.0f, static_cast<float>(old.x), static_cast<float>(old.y)), Filter::Nearest, 32, 32);
					g_gs_device->Recycle(temp_z);
					g_texture_cache->SetTemporaryZ(bigger);
				}
				else
				{
					Console.Warning("HW: Temporary depth buffer creation failed.");
				}
			}
		}

		GSVector4i r = m_draw_rect;
		if (m_temp_z_active && rt)
		{
			// The draw is placed in the frame's arrangement; the depth target keeps its own.
			const u32 bw = static_cast<u32>(rt->m_TEX0.TBW);
			const GSVector2i f = PageOffset(
				static_cast<u32>(dc.FRAME.FBP) * 32 - static_cast<u32>(rt->m_TEX0.TBP0), bw, static_cast<u32>(dc.FRAME.PSM));
			const GSVector2i z = PageOffset(
				static_cast<u32>(dc.ZBUF.ZBP) * 32 - static_cast<u32>(ds->m_TEX0.TBP0), bw, static_cast<u32>(dc.ZBUF.PSM));
			r = r + GSVector4i(z.x - f.x, z.y - f.y, z.x - f.x, z.y - f.y);
		}
		if (stencil_sized)
			r = r.rintersect(GSVector4i(0, 0, ds->m_unscaled_size.x, ds->m_unscaled_size.y));
		const bool can_grow = !dc.ZBUF.ZMSK && shuffle_clear_fits(r);
		ds->UpdateValidity(r, can_grow);
		ds->UpdateDrawn(r, can_grow);

		if (grew && GSConfig.UserHacks_TextureInsideRt)
			t.ds_overlap = copy_overlap(ds, GSTextureCache::DepthTarget, static_cast<u32>(dc.ZBUF.PSM), old_size);
	}
}

void GSRendererHW::DrawPrepareTargets(DrawDecisions& d, DrawTargets& t)
{
	DrawContextCopy& dc = m_draw_ctx;
	GSTextureCache::Source* src = t.src;
	GSTextureCache::Target* rt = t.rt;
	GSTextureCache::Target* ds = t.ds;

	// A draw that reads its own target in the other pixel size: the target takes the layout the draw
	// writes, and the source keeps the picture as it was.
	const u32 tex_bpp = Bpp(static_cast<u32>(dc.TEX0.PSM));
	if (rt && src && src->m_origin_target == rt && src->m_shared_texture && src->m_texture == rt->m_texture &&
		((tex_bpp == 16 && src->m_32bit_format) || (tex_bpp >= 24 && !src->m_32bit_format)))
	{
		GSTexture* old = rt->m_texture;
		const GSVector2i size = rt->m_unscaled_size;
		const int new_h = tex_bpp == 16 ? std::min(size.y * 2, static_cast<int>(MAX_TARGET_SIZE)) : std::max(size.y / 2, 1);
		// A target already at that size keeps its one texture, and the source keeps sharing it.
		if (rt->ResizeTexture(size.x, new_h, false, false, GSVector4i(0, 0, 0, 0), true) && rt->m_texture != old)
		{
			g_texture_cache->GiveTargetTextureToSource(src, old);
			src->m_samples_target_texture = false;
			src->m_TEX0.PSM = static_cast<u32>(dc.TEX0.PSM);
			src->m_32bit_format = tex_bpp != 16;
		}
	}

	t.target_cleared = false;
	if (!GSConfig.UserHacks_Disable_Safe_Features && d.mem_clear)
		t.target_cleared = TryTargetClear(rt, ds, d.preserve_rt_color || d.preserve_rt_alpha, d.preserve_depth);

	const bool shuffling = m_texture_shuffle.type != 0 || m_channel_shuffle;
	const auto dirty_under_draw = [this](const GSTextureCache::Target* target)
	{ return !target->m_dirty_rects.GetTotalRect(target->m_TEX0, target->m_unscaled_size).rintersect(m_draw_rect).rempty(); };
	// A target made by this draw carries the next draw's number; it has not been drawn yet either, and
	// what GS memory holds under the draw must reach it first (else the read-back, which waits for its
	// dirty area, never returns what the draw wrote).
	const auto not_drawn_by_this_draw = [](const GSTextureCache::Target* target)
	{ return target->m_last_draw_number != static_cast<u64>(s_n); };
	if (rt && !shuffling && not_drawn_by_this_draw(rt) && dirty_under_draw(rt))
	{
		bool needs_alpha;
		const u32 fbmsk = static_cast<u32>(dc.FRAME.FBMSK);
		if (fbmsk > 0xFFFFFFu)
		{
			needs_alpha = (fbmsk & Psm(static_cast<u32>(dc.FRAME.PSM)).frameMask & 0xFF000000u) != 0;
		}
		else
		{
			const int amax = GetAlphaMax() | (m_active_context->FBA.FBA ? 0x80 : 0);
			needs_alpha = amax > 128;
		}
		rt->Update(needs_alpha);
		FollowTargetTexture(src, rt);
	}
	if (ds && !shuffling && not_drawn_by_this_draw(ds) && dirty_under_draw(ds))
	{
		ds->Update(false);
		FollowTargetTexture(src, ds);
	}
}
