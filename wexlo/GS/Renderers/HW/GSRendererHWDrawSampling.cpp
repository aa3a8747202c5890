// How a textured draw samples its source: which texture is bound (the source, a target read in place
// or a copy of the part a draw reads while writing it), the scale and coordinate constants, the wrap
// modes the shader must emulate, the format conversions, filtering, mip levels and the sampler.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "common/Console.h"
#include "wexlo/GS/GSDevice.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
	constexpr u32 WM_REPEAT = 0, WM_CLAMP = 1, WM_REGION_CLAMP = 2, WM_REGION_REPEAT = 3;
	constexpr u32 TFX_MODULATE = 0, TFX_DECAL = 1, TFX_NONE = 4;
	constexpr u32 PSMT4HL = 0x24, PSMT4HH = 0x2C;
	constexpr u32 EQ_Q = 1u << 22;
	constexpr u32 EQ_COLOUR = 0xFFFFu;
	// The sampler's trilinear modes that use mip levels.
	constexpr u8 TRI_MIPMAP_NEAREST = 2, TRI_MIPMAP_LINEAR = 3, TRI_LINEAR_MIPMAP_NEAREST = 4, TRI_LINEAR_MIPMAP_LINEAR = 5;

	const GSLocalMemory::GSPsmEntry& Psm(u32 psm)
	{
		return GSLocalMemory::m_psm[psm & 63];
	}

	// The push past a texel's edge that a batch of point-sampled fixed-point sprites takes on one axis
	// (U with X, or V with Y), in texels. The host interpolates a coordinate in floats from terms no
	// larger than the coordinate itself and its slope times the distance from the target's origin
	// (where a plane equation is anchored); the vertex mapping, the set-up of the slope and the
	// interpolation round those terms some sixteen times at 2^-24, so a sprite's coordinate lies
	// within 2^-20 of that sum of the exact one. A pixel centre on a texel's edge needs the push to
	// exceed it. A sprite's exact coordinate at pixel p is N(p) / (16 D) texels (N a whole number,
	// D its extent in sixteenths of a pixel), and the pixels short of an edge stay short of it by a
	// multiple of gcd(16 dU, 16 D) from a fixed rest: the push plus the error must stay below that for
	// every sprite of the batch, or a pixel short of an edge would cross it.
	float SpriteEdgePush(const GSVertex* v, const u16* index, u32 count, bool vertical, int origin)
	{
		constexpr float kError = 1.0f / 1048576.0f;
		const auto at = [&](const GSVertex& x) { return static_cast<int>(vertical ? x.XYZ.Y : x.XYZ.X); };
		const auto coord = [&](const GSVertex& x) { return static_cast<int>(vertical ? x.UV.V : x.UV.U); };
		const auto error = [&](int p0, int p1, int c0, int c1)
		{
			const float slope = static_cast<float>(std::abs(c1 - c0)) / static_cast<float>(std::abs(p1 - p0));
			const float far = static_cast<float>(std::max(std::abs(p0 - origin), std::abs(p1 - origin))) / 16.0f;
			return kError * (static_cast<float>(std::max(c0, c1)) / 16.0f + slope * far);
		};
		float push = 0.0f;
		for (u32 i = 0; i + 1 < count; i += 2)
		{
			const GSVertex& a = v[index[i]];
			const GSVertex& b = v[index[i + 1]];
			if (at(a) != at(b))
				push = std::max(push, error(at(a), at(b), coord(a), coord(b)));
		}
		// Every sprite's nearest coordinate short of an edge, first against the least distance any can
		// have (1 / (16 D)), then the exact one where that does not leave room.
		float cap = push;
		s64 last_step = -1, last_per = -1, g = 1; // sprites of a batch mostly share their size
		for (u32 i = 0; i + 1 < count; i += 2)
		{
			const GSVertex& a = v[index[i]];
			const GSVertex& b = v[index[i + 1]];
			const s64 p0 = at(a), c0 = coord(a);
			s64 d = at(b) - p0, dc = coord(b) - c0;
			if (d == 0)
				continue;
			const float e = error(at(a), at(b), coord(a), coord(b));
			if (push + e < 1.0f / static_cast<float>(16 * std::abs(d)))
				continue;
			s64 n0 = c0 * d - p0 * dc, step = 16 * dc;
			if (d < 0)
				n0 = -n0, step = -step, d = -d;
			const s64 per = 16 * d;
			if (std::abs(step) != last_step || per != last_per)
			{
				last_step = std::abs(step);
				last_per = per;
				g = per;
				for (s64 r = last_step; r != 0;)
					g = std::exchange(r, g % r);
			}
			const s64 rest = ((n0 % g) + g) % g;
			const float gap = static_cast<float>(rest == 0 ? g : g - rest) / static_cast<float>(per);
			cap = std::min(cap, gap - e);
		}
		return std::min(push, cap);
	}

	bool IsRegionMode(u32 wm)
	{
		return wm == WM_REGION_CLAMP || wm == WM_REGION_REPEAT;
	}

	// A region mode reads like its plain mode when the source already holds only its region along
	// the axis, or when the region spans the whole texture.
	u32 PlainWrapMode(u32 wm, bool source_region, u32 min, u32 max, u32 size)
	{
		if (wm == WM_REGION_REPEAT && (source_region || (min == size - 1 && max == 0)))
			return WM_REPEAT;
		if (wm == WM_REGION_CLAMP && (source_region || (min == 0 && max >= size - 1)))
			return WM_CLAMP;
		return wm;
	}

	// A texture the shader must read as depth.
	bool IsDepthTexture(const GSTexture* t)
	{
		return t && (t->IsDepthStencil() || t->GetFormat() == GSTexture::Format::R32F);
	}
} // namespace

// Where the texture starts inside its origin target, relative to the draw, in target pixels at
// the source's scale.
__attribute__((always_inline)) inline GSVector2 GSRendererHW::ChannelShuffleOffset(const GSTextureCache::Source* src) const
{
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const GIFRegCLAMP& CLAMP = m_draw_ctx.CLAMP;
	const GSTextureCache::Target* const origin = src->m_origin_target;
	const GSVector2i& tpg = Psm(TEX0.PSM).pageSize;
	const GSVector2i& opg = Psm(origin->m_TEX0.PSM).pageSize;
	int pages = (static_cast<int>(static_cast<u32>(TEX0.TBP0)) - static_cast<int>(static_cast<u32>(origin->m_TEX0.TBP0))) / 32;
	if (CLAMP.WMS == WM_REGION_REPEAT)
		pages += static_cast<int>(static_cast<u32>(CLAMP.MAXU)) / tpg.x;
	if (CLAMP.WMT == WM_REGION_REPEAT)
		pages += static_cast<int>(static_cast<u32>(CLAMP.MAXV)) / tpg.y;
	const int tbw = std::max(static_cast<int>(static_cast<u32>(origin->m_TEX0.TBW)), 1);
	const GSVector2 pos(
		static_cast<float>((pages % tbw) * opg.x - m_draw_rect.x), static_cast<float>((pages / tbw) * opg.y - m_draw_rect.y));
	return pos * GSVector2(src->m_scale);
}

__attribute__((always_inline)) inline GSRendererHW::TextureBinding GSRendererHW::ChooseTextureBinding(
	const DrawTargets& t, bool tex_is_rt, bool tex_is_ds, int tex_off, int frame_off)
{
	GSTextureCache::Source* const src = t.src;
	GSTextureCache::Target* const rt = t.rt;
	GSTextureCache::Target* const ds = t.ds;
	GSTextureCache::Target* const origin = src->m_origin_target;
	const GSVertexTrace& vt = m_vertex_trace;
	TextureBinding binding = TextureBinding::Source;
	bool channel_shuffle_case = false;
	if (origin && m_native_scaling_source)
		binding = TextureBinding::Copy;
	else if (tex_is_rt)
	{
		if (CanUseTexIsFB(rt, src, t.tex_rect) && !(m_channel_shuffle && tex_off != frame_off))
			binding = TextureBinding::FrameBuffer;
		else if (m_channel_shuffle)
			channel_shuffle_case = true;
		else
		{
			const GSVector2i ro(
				src->m_region.HasX() ? src->m_region.GetMinX() : 0, src->m_region.HasY() ? src->m_region.GetMinY() : 0);
			const GSVector4i sampled =
				GSVector4i(static_cast<int>(std::floor(vt.m_min.t.x)), static_cast<int>(std::floor(vt.m_min.t.y)),
					static_cast<int>(std::ceil(vt.m_max.t.x)), static_cast<int>(std::ceil(vt.m_max.t.y))) +
				GSVector4i(ro.x, ro.y, ro.x, ro.y);
			binding = (sampled.rintersects(m_draw_rect) && HandleTextureHazards(true, false, true)) ? TextureBinding::Source
																									: TextureBinding::Copy;
		}
	}
	else if (tex_is_ds)
	{
		if (!IsDepthWritten() && HandleTextureHazards(false, true, true))
			binding = TextureBinding::Source;
		else if (m_channel_shuffle)
			channel_shuffle_case = true;
		else
			binding = TextureBinding::Copy;
	}
	if (channel_shuffle_case)
	{
		const bool elsewhere = origin && origin != rt && origin != ds;
		binding = (HandleTextureHazards(tex_is_rt, tex_is_ds, false) || elsewhere) && origin ? TextureBinding::InPlaceTarget
																							 : TextureBinding::Copy;
	}
	return binding;
}

__attribute__((always_inline)) inline bool GSRendererHW::CopyTextureForHazard(
	const DrawTargets& t, SampledTexture& st, std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter>& src_copy)
{
	GSTextureCache::Source* const src = t.src;
	GSTextureCache::Target* const origin = src->m_origin_target;
	GSVector2i& size = st.size;
	float& tex_scale = st.tex_scale;
	bool& has_region = st.has_region;
	GSTexture* const from = m_conf.texture ? m_conf.texture : src->m_texture;
	// The copy keeps the sampled texture's coordinates, so only what the draw reads is copied
	// and the sampler reads the copy as it would the original.
	GSVector4i rect;
	const bool whole_target = m_channel_shuffle && origin;
	if (whole_target)
	{
		// The shuffle reads its channel anywhere in the target.
		rect = origin->m_valid_rect.rintersect(GSVector4i(0, 0, origin->m_unscaled_size.x, origin->m_unscaled_size.y));
		m_conf.cb_ps.ChannelShuffleOffset = ChannelShuffleOffset(src);
		size = origin->m_unscaled_size;
		tex_scale = origin->m_scale;
		has_region = false;
	}
	else
	{
		rect = has_region ? src->m_region.GetRect(src->m_unscaled_size.x, src->m_unscaled_size.y) : t.tex_rect.rect;
		if (origin)
			rect = rect.rintersect(origin->m_valid_rect);
		rect = rect.rintersect(GSVector4i(0, 0, src->m_unscaled_size.x, src->m_unscaled_size.y));
	}
	const float copy_from_scale = tex_scale;
	const bool downsample = m_native_scaling_source && origin && copy_from_scale == std::floor(copy_from_scale) &&
		!GSTexture::IsDepthFormat(origin->m_texture->GetFormat());
	const float copy_scale = downsample ? 1.0f : copy_from_scale;
	if (rect.rempty())
		return false;
	const int w = static_cast<int>(std::ceil(static_cast<float>(rect.z) * copy_scale));
	const int h = static_cast<int>(std::ceil(static_cast<float>(rect.w) * copy_scale));
	src_copy.reset(g_gs_device->CreateCompatible(from, w, h, true, true));
	if (!src_copy)
	{
		Console.Error("HW: Failed to allocate %dx%d texture for hazard copy", w, h);
		return false;
	}
	if (downsample)
	{
		const int offset = GSConfig.UserHacks_HalfPixelOffset == 4 ? static_cast<int>(copy_from_scale) : 0;
		// One texel more on every side, so the filter has the neighbours of the edge texels.
		const GSVector4i wide = GSVector4i(rect.x - 1, rect.y - 1, rect.z + 1, rect.w + 1).rintersect(GSVector4i(0, 0, w, h));
		g_gs_device->FilteredDownsampleTexture(
			origin->m_texture, src_copy.get(), static_cast<u32>(copy_from_scale), GSVector2i(offset, offset), GSVector4(wide));
	}
	else
	{
		const GSVector4 scaled = GSVector4(rect) * GSVector4(copy_scale);
		const GSVector4 srect = scaled /
			GSVector4(static_cast<float>(from->GetWidth()), static_cast<float>(from->GetHeight()),
				static_cast<float>(from->GetWidth()), static_cast<float>(from->GetHeight()));
		g_gs_device->StretchRectAuto(from, srect, src_copy.get(), scaled, Filter::Nearest, 32, 32);
	}
	m_conf.texture = src_copy.get();
	tex_scale = copy_scale;
	if (!whole_target && !has_region)
		size = GSVector2i(rect.z, rect.w);
	return true;
}

__attribute__((always_inline)) inline GSRendererHW::SampledTexture GSRendererHW::BindSampledTexture(
	DrawTargets& t, std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter>& src_copy)
{
	GSTextureCache::Source* const src = t.src;
	GSTextureCache::Target* const rt = t.rt;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	GSTextureCache::Target* const origin = src->m_origin_target;

	// Binding. A channel shuffle bound its origin target's texture when it was set up.
	if (!m_channel_shuffle)
	{
		m_conf.texture = src->m_texture;
		m_conf.cb_ps.ChannelShuffleOffset = GSVector2(0.0f);
	}
	m_conf.palette = src->m_palette_texture;
	const bool source_region = src->m_region.HasX() || src->m_region.HasY();
	const bool region = source_region && src->m_made_from_target;
	SampledTexture st{region ? src->m_region.GetSize(src->m_unscaled_size.x, src->m_unscaled_size.y) : src->m_unscaled_size,
		src->m_scale, region, false};
	GSVector2i& size = st.size;
	float& tex_scale = st.tex_scale;
	bool& has_region = st.has_region;
	bool& untextured = st.untextured;

	// Hazards: a draw that reads the target it writes reads it through the frame buffer, in place
	// behind barriers, or from a copy of what it reads.
	const u32 ob = origin ? static_cast<u32>(origin->m_TEX0.TBP0) : static_cast<u32>(src->m_TEX0.TBP0);
	const int frame_off =
		rt ? static_cast<int>(static_cast<u32>(FRAME.FBP) << 5) - static_cast<int>(static_cast<u32>(rt->m_TEX0.TBP0)) : 0;
	const int tex_off = static_cast<int>(static_cast<u32>(TEX0.TBP0)) - static_cast<int>(ob);
	const bool tex_is_rt = m_conf.texture && m_conf.texture == m_conf.render_target;
	const bool tex_is_ds = m_conf.texture && m_conf.texture == m_conf.depth_stencil;
	const TextureBinding binding = ChooseTextureBinding(t, tex_is_rt, tex_is_ds, tex_off, frame_off);

	switch (binding)
	{
		case TextureBinding::FrameBuffer:
			m_conf.texture = nullptr;
			m_conf.ps.tex_is_fb = 1;
			if (m_prim_overlap == PRIM_OVERLAP_NO || m_channel_shuffle)
				m_conf.require_one_barrier = true;
			else
				m_conf.require_full_barrier = true;
			size = rt->m_unscaled_size;
			tex_scale = rt->m_scale;
			break;

		case TextureBinding::InPlaceTarget:
			m_conf.texture = origin->m_texture;
			m_conf.cb_ps.ChannelShuffleOffset = ChannelShuffleOffset(src);
			has_region = false;
			size = origin->m_unscaled_size;
			tex_scale = origin->m_scale;
			break;

		case TextureBinding::Copy:
			if (!CopyTextureForHazard(t, st, src_copy))
				untextured = true;
			break;

		case TextureBinding::Source:
			// A shuffle reading a target that the draw does not write reads it in place too, from
			// where the texture starts in it; the offset of an earlier draw does not carry over.
			if (m_channel_shuffle && origin)
				m_conf.cb_ps.ChannelShuffleOffset = ChannelShuffleOffset(src);
			break;
	}
	if (untextured)
	{
		m_conf.texture = nullptr;
		size = GSVector2i(1, 1);
		tex_scale = 1.0f;
	}
	// A degenerate region still samples one texel.
	size = GSVector2i(std::max(size.x, 1), std::max(size.y, 1));
	return st;
}

__attribute__((always_inline)) inline GSRendererHW::WrapModes GSRendererHW::SetWrapAndFormat(
	const DrawTargets& t, const SampledTexture& st)
{
	GSTextureCache::Source* const src = t.src;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const GIFRegCLAMP& CLAMP = m_draw_ctx.CLAMP;
	const GSVertexTrace& vt = m_vertex_trace;
	const bool has_region = st.has_region;
	const bool untextured = st.untextured;
	// Wrap modes. The region fields were shifted to the first level read: they are weighed against
	// that level's size.
	const int first_level = IsMipMapActive() ? m_level_range[0] : 0;
	const int tw = std::max((1 << TEX0.TW) >> first_level, 1), th = std::max((1 << TEX0.TH) >> first_level, 1);
	u32 wms = static_cast<u32>(CLAMP.WMS), wmt = static_cast<u32>(CLAMP.WMT);
	if (!src->m_made_from_target)
	{
		wms = PlainWrapMode(
			wms, src->m_region.HasX(), static_cast<u32>(CLAMP.MINU), static_cast<u32>(CLAMP.MAXU), static_cast<u32>(tw));
		wmt = PlainWrapMode(
			wmt, src->m_region.HasY(), static_cast<u32>(CLAMP.MINV), static_cast<u32>(CLAMP.MAXV), static_cast<u32>(th));
	}
	const bool complex_wrap = IsRegionMode(wms) || IsRegionMode(wmt) || has_region;
	m_conf.ps.wms = (IsRegionMode(wms) || has_region) ? wms : 0;
	m_conf.ps.wmt = (IsRegionMode(wmt) || has_region) ? wmt : 0;

	// Formats.
	const GSLocalMemory::GSPsmEntry& psm = Psm(TEX0.PSM);
	const GSLocalMemory::GSPsmEntry& cpsm = psm.paletteSize ? Psm(TEX0.CPSM) : psm;
	GSTexture* const sampled = m_conf.texture ? m_conf.texture : src->m_texture;
	const bool depth_texture = IsDepthTexture(sampled);
	const GSVector2 ta(static_cast<float>(m_draw_ctx.TEXA.TA0) / 255.0f, static_cast<float>(m_draw_ctx.TEXA.TA1) / 255.0f);
	const auto set_ta = [&]()
	{
		m_conf.cb_ps.TA_MaxDepth_Af.x = ta.x;
		m_conf.cb_ps.TA_MaxDepth_Af.y = ta.y;
	};
	if (m_conf.ps.shuffle)
	{
		m_conf.ps.aem = m_draw_ctx.TEXA.AEM;
		if (psm.isDepth)
			m_conf.ps.depth_fmt = !depth_texture ? 3 : (src->m_32bit_format ? 1 : 2);
		if (TEX0.TCC)
			set_ta();
		m_conf.cb_vs.texture_offset = RealignTargetTextureCoordinate(src);
	}
	else if (src->m_made_from_target)
	{
		m_conf.ps.aem_fmt = cpsm.colorClass & 3;
		m_conf.ps.aem = m_draw_ctx.TEXA.AEM;
		if (cpsm.colorClass != 0)
			set_ta();
		if (m_conf.palette)
			m_conf.ps.pal_fmt = TEX0.PSM == PSMT4HL ? 1 : (TEX0.PSM == PSMT4HH ? 2 : 3);
		if (depth_texture)
			m_conf.ps.depth_fmt = psm.bitsPerPixel == 16 ? 2 : 1;
		m_conf.cb_vs.texture_offset = RealignTargetTextureCoordinate(src);
	}
	else if (m_conf.palette)
	{
		m_conf.ps.pal_fmt = 3;
	}
	const bool constant_grey = (vt.m_eq & EQ_COLOUR) == EQ_COLOUR && vt.m_min.c.eq(GSVector4i(128));
	m_conf.ps.tfx =
		untextured ? TFX_NONE : ((TEX0.TFX == TFX_MODULATE && constant_grey) ? TFX_DECAL : static_cast<u32>(TEX0.TFX));
	m_conf.ps.tcc = TEX0.TCC;

	// The region modes' bounds, now that the depth format is known.
	if (complex_wrap)
	{
		const bool halfpixel = GSConfig.UserHacks_HalfPixelOffset == 4 && src->m_scale > 1.0f && !m_channel_shuffle;
		const float a = halfpixel ? 1.0f + 0.1f * src->m_scale : 0.5f;
		const bool clamp_floats = m_conf.ps.depth_fmt == 0;
		GSVector4& mm = m_conf.cb_ps.MinMax;
		if (IsRegionMode(wms))
		{
			if (wms == WM_REGION_CLAMP && clamp_floats)
			{
				mm.x = (static_cast<float>(static_cast<u32>(CLAMP.MINU)) + a) / static_cast<float>(tw);
				mm.z = (static_cast<float>(static_cast<u32>(CLAMP.MAXU)) + 0.1f) / static_cast<float>(tw);
			}
			else
			{
				mm.x = static_cast<float>(static_cast<u32>(CLAMP.MINU));
				mm.z = static_cast<float>(static_cast<u32>(CLAMP.MAXU));
			}
		}
		if (IsRegionMode(wmt))
		{
			if (wmt == WM_REGION_CLAMP && clamp_floats)
			{
				mm.y = (static_cast<float>(static_cast<u32>(CLAMP.MINV)) + a) / static_cast<float>(th);
				mm.w = (static_cast<float>(static_cast<u32>(CLAMP.MAXV)) + 0.1f) / static_cast<float>(th);
			}
			else
			{
				mm.y = static_cast<float>(static_cast<u32>(CLAMP.MINV));
				mm.w = static_cast<float>(static_cast<u32>(CLAMP.MAXV));
			}
		}
	}
	return WrapModes{wms, wmt, complex_wrap};
}

__attribute__((always_inline)) inline void GSRendererHW::SetTextureCoordinates(const DrawTargets& t, const SampledTexture& st)
{
	GSTextureCache::Source* const src = t.src;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const GSVector2i& size = st.size;
	const float tex_scale = st.tex_scale;
	const bool has_region = st.has_region;
	const int tw = 1 << TEX0.TW, th = 1 << TEX0.TH;
	// Coordinates.
	const GIFRegTEX0& STEX0 = src->m_TEX0;
	const float stw = static_cast<float>(1 << STEX0.TW), sth = static_cast<float>(1 << STEX0.TH);
	const GSVector2 ftsize(static_cast<float>(tw), static_cast<float>(th));
	m_conf.ps.fst = m_active_prim->FST;
	m_conf.cb_ps.WH = GSVector4(ftsize.x, ftsize.y, stw * tex_scale, sth * tex_scale);
	m_conf.cb_ps.STScale = GSVector2(stw / static_cast<float>(size.x), sth / static_cast<float>(size.y));
	const GSVector2 scaled_size = GSVector2(static_cast<float>(size.x), static_cast<float>(size.y)) * GSVector2(tex_scale);
	m_conf.cb_ps.HalfTexel =
		GSVector4(-0.5f, -0.5f, 0.5f, 0.5f) / GSVector4(scaled_size.x, scaled_size.y, scaled_size.x, scaled_size.y);
	m_conf.cb_ps.TCOffsetHack = GSVector2(m_tc_offset_x, m_tc_offset_y) / ftsize;
	m_conf.cb_vs.texture_scale = GSVector2(0.0625f) / ftsize;
	m_conf.ps.tcoffsethack = m_tc_offset_active;
	if (has_region)
	{
		// The bounds in texels of the texture: the region's last GS texel spans tex_scale of them and
		// the bound is the last of those.
		const GSVector4i r = src->m_region.GetRect(src->m_unscaled_size.x, src->m_unscaled_size.y);
		m_conf.cb_ps.STRange =
			GSVector4(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.z), static_cast<float>(r.w)) *
				GSVector4(tex_scale) -
			GSVector4(0.0f, 0.0f, 1.0f, 1.0f);
		m_conf.ps.region_rect = 1;
	}
	else if (!src->m_made_from_target)
	{
		// The region is in texels of the first level read, the coordinates in those of level 0.
		const GSTextureCache::SourceRegion& reg = src->m_region;
		const GSVector2 level_size = ftsize / GSVector2(static_cast<float>(1 << (IsMipMapActive() ? m_level_range[0] : 0)));
		if (reg.HasX())
		{
			m_conf.cb_ps.STRange.x = static_cast<float>(reg.GetMinX()) / level_size.x;
			m_conf.cb_ps.STRange.z = level_size.x / static_cast<float>(reg.GetMaxX() - reg.GetMinX());
			m_conf.ps.adjs = 1;
		}
		if (reg.HasY())
		{
			m_conf.cb_ps.STRange.y = static_cast<float>(reg.GetMinY()) / level_size.y;
			m_conf.cb_ps.STRange.w = level_size.y / static_cast<float>(reg.GetMaxY() - reg.GetMinY());
			m_conf.ps.adjt = 1;
		}
	}
}

__attribute__((always_inline)) inline void GSRendererHW::SetTextureFiltering(
	const DrawTargets& t, const SampledTexture& st, const WrapModes& wrap)
{
	GSTextureCache::Source* const src = t.src;
	GSTextureCache::Target* const rt = t.rt;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const GSVertexTrace& vt = m_vertex_trace;
	const GSDeviceFeatures& features = g_gs_device->Features();
	const bool has_region = st.has_region;
	const u32 wms = wrap.wms, wmt = wrap.wmt;
	const bool complex_wrap = wrap.complex_wrap;
	const GSLocalMemory::GSPsmEntry& psm = Psm(TEX0.PSM);
	const GSLocalMemory::GSPsmEntry& cpsm = psm.paletteSize ? Psm(TEX0.CPSM) : psm;
	// Filtering.
	const s8 tri_filter = GSConfig.TriFilter;
	const bool bilinear = vt.m_filter.opt_linear || tri_filter == 2;
	const bool can_trilinear = !m_conf.palette && !src->m_made_from_target && !m_conf.ps.shuffle;
	const bool need_mipmap = IsMipMapDraw();
	const bool manual = need_mipmap && GSConfig.hw_mipmap;
	u8 trilinear = 0;
	bool auto_mipmap = false;
	if (tri_filter == 1 || tri_filter == -1)
	{
		trilinear = (can_trilinear && manual) ? static_cast<u8>(m_active_context->TEX1.MMIN) : 0;
	}
	else if (tri_filter == 2)
	{
		trilinear = can_trilinear ? TRI_LINEAR_MIPMAP_LINEAR : 0;
		auto_mipmap = can_trilinear && !manual;
	}
	// Between two levels the GS weighs texels in sixteenths and rounds every step down: no sampler
	// does that exactly, so the shader blends the levels of such a draw itself, and one filtered
	// within its levels samples in the shader.
	const bool blend_levels = manual && (m_active_context->TEX1.MMIN & 1) && m_level_range[1] > m_level_range[0];
	// The GS weighs the four texels of a bilinear read in sixteenths and rounds each step down; a
	// host sampler weighs them finer, which moves a result by up to a sixteenth of the texels'
	// difference (15 on a texture of sharp contrast). A native, single-level read of local memory is
	// filtered by the shader as the GS filters it.
	const bool gs_bilinear = bilinear && !need_mipmap && trilinear == 0 && !auto_mipmap && !src->m_made_from_target &&
		!m_conf.ps.shuffle && !m_channel_shuffle && src->m_scale == 1.0f && (!rt || rt->m_scale == 1.0f);
	const bool shader_sampler = m_conf.palette || (src->m_made_from_target && cpsm.colorClass != 0 && !m_conf.ps.shuffle) ||
		complex_wrap || psm.isDepth || (blend_levels && bilinear) || gs_bilinear;
	m_conf.cb_ps.LevelBlend = blend_levels ? 1.0f : 0.0f;
	m_conf.ps.ltf = bilinear && shader_sampler;

	// Texel-exact quads: the shader covers each texel exactly, point-sampled.
	if (m_jxo_texel_quads && !bilinear && !src->m_made_from_target && !m_conf.ps.shuffle && !has_region && !psm.isDepth)
	{
		m_conf.cb_ps.LineCovScale.y = 0.484375f;
		m_conf.ps.ltf = 1;
		m_conf.ps.sprite_cov = 1;
	}
	else
	{
		// Vertices are snapped only for the texel-exact path.
		m_jxo_texel_quads = false;
		m_conf.cb_ps.LineCovScale.y = 0.0f;
		m_conf.ps.point_sampler = features.reserved0 && GSConfig.paltex && !has_region && (shader_sampler || !bilinear);
	}

	// Levels and sampler.
	if (manual)
	{
		const GIFRegTEX1& TEX1 = m_active_context->TEX1;
		// A fixed level (LCM) is K alone: Q takes no part.
		m_conf.cb_ps.LODParams =
			GSVector4(static_cast<float>(static_cast<s32>(TEX1.K)) / 16.0f, TEX1.LCM ? 0.0f : static_cast<float>(1 << TEX1.L),
				static_cast<float>(m_level_range[0]), static_cast<float>(m_level_range[1]));
		m_conf.ps.manual_lod = 1;
	}
	else if (auto_mipmap)
	{
		if (m_conf.texture)
			m_conf.texture->GenerateMipmapsIfNeeded();
		m_conf.ps.automatic_lod = 1;
	}
	m_conf.sampler.tau = wms == WM_REPEAT && !has_region;
	m_conf.sampler.tav = wmt == WM_REPEAT && !has_region;
	if (shader_sampler)
	{
		m_conf.sampler.biln = 0;
		m_conf.ps.sw_aniso = 0;
		// The shader reads texels itself, so the sampler keeps only the mip filter. A level filter that
		// is point sampled already stays as it is: the shader reads the levels below the first through it.
		m_conf.sampler.triln = trilinear == TRI_LINEAR_MIPMAP_LINEAR
			? TRI_MIPMAP_LINEAR
			: (trilinear == TRI_LINEAR_MIPMAP_NEAREST
					  ? TRI_MIPMAP_NEAREST
					  : (trilinear == TRI_MIPMAP_LINEAR || trilinear == TRI_MIPMAP_NEAREST ? trilinear : 0));
	}
	else
	{
		m_conf.sampler.biln = bilinear;
		m_conf.sampler.triln = trilinear;
		if (vt.m_primclass == GS_TRIANGLE_CLASS && !manual)
		{
			m_conf.ps.sw_aniso = GSConfig.MaxAnisotropy & 0x1F;
			m_conf.ps.automatic_lod = 1;
		}
	}
	m_conf.sampler.lodclamp = !(manual || auto_mipmap);
}

__attribute__((always_inline)) inline void GSRendererHW::AlignSampledTexels(const DrawTargets& t)
{
	GSTextureCache::Source* const src = t.src;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const GSVertexTrace& vt = m_vertex_trace;
	const GSLocalMemory::GSPsmEntry& psm = Psm(TEX0.PSM);
	const GSVector2 ftsize(static_cast<float>(1 << TEX0.TW), static_cast<float>(1 << TEX0.TH));
	// Native alignment: an upscaled target read texel for texel at native alignment.
	const GSVector2i& tpage = psm.pageSize;
	const bool wide_draw = m_draw_rect.width() > tpage.x || m_draw_rect.height() > tpage.y;
	const bool native_align = GSConfig.UserHacks_HalfPixelOffset == 5 && src->m_scale > 1.0f && wide_draw;
	const auto align_fst = [&]()
	{
		if (m_active_vertices->tail < 2)
			return;
		const GSVertex* v = m_active_vertices->buff;
		const GIFRegXYOFFSET& of = m_active_context->XYOFFSET;
		const float off = 8.0f * (1.0f - 0.5f / src->m_scale);
		if (!((static_cast<int>(v[1].XYZ.X) - static_cast<int>(static_cast<u32>(of.OFX))) & 8))
			m_conf.cb_vs.texture_offset.x = off;
		if (!((static_cast<int>(v[1].XYZ.Y) - static_cast<int>(static_cast<u32>(of.OFY))) & 8))
			m_conf.cb_vs.texture_offset.y = off;
	};
	if (m_conf.ps.shuffle)
	{
		if (native_align && m_active_prim->FST && m_texture_shuffle.type == 0)
			align_fst();
	}
	else if (src->m_made_from_target)
	{
		if (native_align)
		{
			if (m_active_prim->FST)
				align_fst();
			else if (vt.m_eq & EQ_Q)
			{
				const float q = m_active_vertices->buff[0].RGBAQ.Q;
				m_conf.cb_vs.texture_offset = GSVector2(q / 2.0f / ftsize.x, q / 2.0f / ftsize.y);
			}
		}
		// Half-page sprites that unswizzle depth or palette data by hand draw as one sprite.
		if (vt.m_primclass == GS_SPRITE_CLASS && m_active_indices->tail >= 4 && psm.bitsPerPixel >= 16 &&
			(Psm(src->m_origin_target_TEX0.PSM).isDepth || psm.paletteSize != 0))
			HandleManualDeswizzle();
	}

	// A point-sampled pixel centre whose UV is a whole texel (a texel a pixel, say) lies on the edge
	// between two texels, and the host's interpolation may fall a hair short of it: the texel before
	// is read. A nudge of 1/65536 of a texel (1/4096 of a UV step), the step of the GS's own 16.16
	// texel coordinate, covers what the interpolation loses near the origin; a fixed-point sprite
	// takes the bound of that loss at its coordinates and slope (SpriteEdgePush), which grows past it
	// at several texels a pixel or far from the origin. It must stay that small: between the
	// vertices UV is interpolated, not quantised, and a pixel whose UV falls short of a whole texel by
	// a few thousandths (a sprite scaled by 991/992, a triangle's pixel 1/4528 of a texel short) reads
	// the texel before on the GS. A sprite's S/Q and T/Q without levels are the same 16.16
	// coordinates, stepped evenly across it, and take the same nudge where one Q holds for the whole
	// batch: the offset is added to S and T before they are divided by Q, so it is Q times the step.
	// Other S/Q and T/Q are a float's, cut where they fall.
	if (!m_conf.sampler.biln && !m_conf.ps.ltf && !m_conf.ps.shuffle)
	{
		if (m_active_prim->FST && vt.m_primclass == GS_SPRITE_CLASS)
		{
			// Coordinates are in sixteenths of a texel.
			const GSVertex* v = m_active_vertices->buff;
			const u16* ib = m_active_indices->buff;
			const u32 n = m_active_indices->tail;
			const GIFRegXYOFFSET& of = m_active_context->XYOFFSET;
			const float px = SpriteEdgePush(v, ib, n, false, static_cast<int>(static_cast<u32>(of.OFX)));
			const float py = SpriteEdgePush(v, ib, n, true, static_cast<int>(static_cast<u32>(of.OFY)));
			m_conf.cb_vs.texture_offset += GSVector2(std::max(px * 16.0f, 1.0f / 4096.0f), std::max(py * 16.0f, 1.0f / 4096.0f));
		}
		else if (m_active_prim->FST)
			m_conf.cb_vs.texture_offset += GSVector2(1.0f / 4096.0f);
		else if (vt.m_primclass == GS_SPRITE_CLASS && (vt.m_eq & EQ_Q) && !IsMipMapDraw() && m_active_vertices->tail > 0)
		{
			const float q = m_active_vertices->buff[0].RGBAQ.Q;
			m_conf.cb_vs.texture_offset += GSVector2(q / 65536.0f / ftsize.x, q / 65536.0f / ftsize.y);
		}
	}
}

void GSRendererHW::SetupTextureSampling(
	DrawDecisions& d, DrawTargets& t, std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter>& src_copy)
{
	(void)d;
	GSTextureCache::Target* const rt = t.rt;
	GSTextureCache::Target* const ds = t.ds;

	// Binding and hazards.
	const SampledTexture st = BindSampledTexture(t, src_copy);

	// Scale constants.
	const float target_scale = rt ? rt->m_scale : (ds ? ds->m_scale : 1.0f);
	m_conf.cb_ps.ScaleFactor = GSVector4(st.tex_scale / 16.0f, 1.0f / st.tex_scale, target_scale, 0.0f);

	// Wrap modes, formats and the region modes' bounds.
	const WrapModes wrap = SetWrapAndFormat(t, st);
	// Coordinates.
	SetTextureCoordinates(t, st);
	// Filtering, levels and sampler.
	SetTextureFiltering(t, st, wrap);
	// Native alignment, and the nudge of point-sampled fixed-point coordinates.
	AlignSampledTexels(t);

	m_conf.ps.no_color1 = 1;
}
