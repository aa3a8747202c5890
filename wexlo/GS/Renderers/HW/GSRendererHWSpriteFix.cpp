// Classifiers and corrections of sprite-like batches: triangle pairs that are really texel-exact
// quads, strips of sprites that tile their texture without gaps, the far texel edge of upscaled
// bilinear sprites, and movie blits too tall for one target.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "wexlo/GS/GSDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
	// A vertex's texture coordinates in 1/16 texel: U and V with FST, else S and T over Q scaled to
	// the texture's size.
	GSVector2i TexCoord16(const GSVertex& v, bool fst, const GIFRegTEX0& TEX0)
	{
		if (fst)
			return GSVector2i(v.UV.U, v.UV.V);
		const float q = v.RGBAQ.Q != 0.0f ? v.RGBAQ.Q : 1.0f;
		return GSVector2i(static_cast<int>(v.ST.S / q * static_cast<float>(16u << TEX0.TW)),
			static_cast<int>(v.ST.T / q * static_cast<float>(16u << TEX0.TH)));
	}
} // namespace

bool GSRendererHW::JxoTrianglesAreTexelQuads()
{
	const GSIndexBuffer& ib = *m_active_indices;
	const u32 n = ib.tail;
	if (n < 3 || n > 6144 || n % 3 != 0)
		return false;
	const GSVertex* v = m_active_vertices->buff;
	const bool fst = m_active_prim->FST;
	for (u32 i = 0; i < n; i += 3)
	{
		int vertical = 0, horizontal = 0, slanted = 0;
		for (u32 e = 0; e < 3; e++)
		{
			const GSVertex& a = v[ib.buff[i + e]];
			const GSVertex& b = v[ib.buff[i + (e + 1) % 3]];
			const bool same_x = a.XYZ.X == b.XYZ.X, same_y = a.XYZ.Y == b.XYZ.Y;
			if (same_x && same_y)
				return false;
			if (same_x)
			{
				// Down a vertical edge the horizontal texture coordinate stays.
				if (fst ? a.UV.U != b.UV.U : a.ST.S != b.ST.S)
					return false;
				vertical++;
			}
			else if (same_y)
			{
				if (fst ? a.UV.V != b.UV.V : a.ST.T != b.ST.T)
					return false;
				horizontal++;
			}
			else
			{
				slanted++;
			}
		}
		if (vertical != 1 || horizontal != 1 || slanted != 1)
			return false;
	}
	return true;
}

void GSRendererHW::JxoLinearSpriteEdges(float rt_scale)
{
	const GSIndexBuffer& ib = *m_active_indices;
	if (ib.tail < 2 || rt_scale <= 0.0f)
		return;
	GSVertex* v = m_active_vertices->buff;
	const float r = 1.0f / rt_scale;
	for (u32 k = 0; k + 1 < ib.tail; k += 2)
	{
		GSVertex& v0 = v[ib.buff[k]];
		GSVertex& v1 = v[ib.buff[k + 1]];
		for (int axis = 0; axis < 2; axis++)
		{
			const int p0 = axis == 0 ? v0.XYZ.X : v0.XYZ.Y;
			const int p1 = axis == 0 ? v1.XYZ.X : v1.XYZ.Y;
			GSVertex& near_v = p0 <= p1 ? v0 : v1;
			GSVertex& far_v = p0 <= p1 ? v1 : v0;
			u16& near_t = axis == 0 ? near_v.UV.U : near_v.UV.V;
			u16& far_t = axis == 0 ? far_v.UV.U : far_v.UV.V;
			const float f = static_cast<float>(std::abs(p1 - p0)) / 16.0f;
			const float g = static_cast<float>(std::abs(static_cast<int>(far_t) - static_cast<int>(near_t))) / 16.0f;
			if (!(f > 1.0f && g >= 1.0f && g != 1.0f))
				continue;
			// The texel span the last upscaled pixel centre reaches when filtering is to stay inside.
			const float fp = f * (g - std::min(g / f, 1.0f)) / (f - r);
			if (g - fp < 1.0f / 16.0f)
				continue;
			const int step = static_cast<int>(std::floor(fp * 16.0f));
			const int moved = far_t >= near_t ? static_cast<int>(near_t) + step : static_cast<int>(near_t) - step;
			far_t = static_cast<u16>(std::clamp(moved, 0, 0xFFFF));
		}
	}
}

bool GSRendererHW::TextureCoversWithoutGapsNotEqual()
{
	if (m_vertex_trace.m_primclass != GS_SPRITE_CLASS)
		return false;
	const GSIndexBuffer& ib = *m_active_indices;
	if (ib.tail <= 2)
		return true;
	const GSVertex* v = m_active_vertices->buff;
	const bool fst = m_active_prim->FST;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	struct Sprite
	{
		int x0, x1, y0, y1; // 1/16 pixel
		int u0, u1, v0, v1; // 1/16 texel
	};
	const auto sprite = [&](u32 k)
	{
		const GSVertex& a = v[ib.buff[k]];
		const GSVertex& b = v[ib.buff[k + 1]];
		const GSVector2i ta = TexCoord16(a, fst, TEX0), tb = TexCoord16(b, fst, TEX0);
		return Sprite{a.XYZ.X, b.XYZ.X, a.XYZ.Y, b.XYZ.Y, ta.x, tb.x, ta.y, tb.y};
	};
	const Sprite first = sprite(0);
	const int first_w = (first.x1 - first.x0) >> 4, first_h = (first.y1 - first.y0) >> 4;
	const int first_tw = first.u1 - first.u0, first_th = first.v1 - first.v0;

	if (first_w == m_draw_rect.z)
	{
		// Horizontal strips, each starting close to, but not at, where the last one's texels ended.
		Sprite prev = first;
		for (u32 k = 2; k + 1 < ib.tail; k += 2)
		{
			const Sprite s = sprite(k);
			const int dv = s.v0 - prev.v1;
			if (std::abs((s.v1 - s.v0) - first_th) > 15 || std::abs(dv) > 15 || dv == 0)
				return false;
			prev = s;
		}
		return true;
	}
	if (first_h != m_draw_rect.w)
		return false;
	// Vertical strips; a strip that starts again at the left begins a new row of them.
	Sprite prev = first;
	for (u32 k = 2; k + 1 < ib.tail; k += 2)
	{
		const Sprite s = sprite(k);
		if (s.u0 >= prev.u0)
		{
			const int du = s.u0 - prev.u1;
			if (std::abs((s.u1 - s.u0) - first_tw) > 15 || std::abs(du) > 15 || du == 0)
				return false;
		}
		else if (s.u0 > 15 || std::abs((s.u1 - s.u0) - prev.u0) > 15)
		{
			return false;
		}
		prev = s;
	}
	return true;
}

bool GSRendererHW::OI_BlitFMV(GSTextureCache::Target* rt, GSTextureCache::Source* tex, const GSVector4i& r_draw)
{
	(void)rt;
	const GIFRegPRIM& prim = *m_active_prim;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	if (r_draw.height() <= 1024 || m_vertex_trace.m_primclass != GS_SPRITE_CLASS || m_active_indices->tail != 2 || !prim.TME ||
		prim.ABE || !tex || tex->m_made_from_target || !tex->m_texture || TEX0.TBW == 0 || GSConfig.UserHacks_TextureInsideRt)
		return true;

	// The movie frame lies inside the frame buffer, this many rows down.
	const int offset = (static_cast<int>(TEX0.TBP0) - static_cast<int>(FRAME.FBP) * 32) / static_cast<int>(TEX0.TBW);
	const int tw = tex->m_unscaled_size.x;
	const int th = std::max(tex->m_unscaled_size.y, r_draw.w - offset);
	if (tw <= 0 || th <= 0)
		return true;

	const GSTexture::Format fmt = tex->m_texture->GetFormat();
	GSTexture* grown = g_gs_device->CreateTexture(tw, th, 1, fmt, true);
	GSTexture* work = g_gs_device->CreateRenderTarget(tw, th, fmt, true);
	if (!grown || !work)
	{
		if (grown)
			g_gs_device->Recycle(grown);
		if (work)
			g_gs_device->Recycle(work);
		return true;
	}
	const GSVector4i old_rect(0, 0, std::min(tex->m_texture->GetWidth(), tw), std::min(tex->m_texture->GetHeight(), th));
	g_gs_device->CopyRect(tex->m_texture, work, old_rect, 0, 0);
	g_gs_device->CopyRect(tex->m_texture, grown, old_rect, 0, 0);
	g_texture_cache->ReplaceSourceTexture(tex, grown, 1.0f, GSVector2i(tw, th), nullptr, false);
	tex->m_region.SetY(0, th);

	// The texels the sprite samples, stretched to where the sprite lands in the grown picture.
	const GSVertexTrace& vt = m_vertex_trace;
	const GSVector4 size(static_cast<float>(tw), static_cast<float>(th), static_cast<float>(tw), static_cast<float>(th));
	const GSVector4 src_rect = GSVector4(vt.m_min.t.x, vt.m_min.t.y, vt.m_max.t.x, vt.m_max.t.y) / size;
	const GSVector4 dst_rect(static_cast<float>(r_draw.x), static_cast<float>(r_draw.y - offset), static_cast<float>(r_draw.z),
		static_cast<float>(r_draw.w - offset));
	g_gs_device->StretchRect(grown, src_rect, work, dst_rect, ShaderConvertSelector(ShaderConvert::COPY, 0xF),
		vt.m_filter.opt_linear ? Filter::Linear : Filter::Nearest);
	g_gs_device->CopyRect(work, grown, GSVector4i(0, 0, tw, th), 0, 0);
	g_gs_device->Recycle(work);

	// GS memory gets the frame; whatever targets held of it is stale.
	g_texture_cache->Read(tex, r_draw.rintersect(GSVector4i(0, 0, tw, th)));
	g_texture_cache->InvalidateVideoMem(
		GSLocalMemory::GetOffset(static_cast<u32>(FRAME.FBP) * 32, static_cast<u32>(FRAME.FBW), static_cast<u32>(FRAME.PSM)),
		r_draw, true);
	return false;
}
