#include "GSRendererSW.h"

#include "common/Console.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPerfMon.h"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <utility>

GSRendererSW::GSRendererSW(std::unique_ptr<IRasterizer> r)
	: rasterizer(r ? std::move(r) : GSRasterizerList::Create(GSConfig.extrathreads))
	, textureCache(std::make_unique<GSTextureCacheSW>(m_local_memory))
{
	for (auto& u : targetPageUse)
		u.store(0, std::memory_order_relaxed);
	for (auto& u : texturePageUse)
		u.store(0, std::memory_order_relaxed);
}

GSRendererSW::~GSRendererSW()
{
	// Queued draws release their page uses as they finish: the rasteriser goes before the counters.
	rasterizer.reset();
	textureCache.reset();
}

void GSRendererSW::Draw()
{
}

// Page uses.

void GSRendererSW::WaitForRasterizer()
{
	rasterizer->Sync();
	g_perfmon.Put(GSPerfMon::Fillrate, static_cast<double>(rasterizer->GetPixels(true)));
}

void GSRendererSW::UsePages(const GSOffset::PageLooper& pages, u32 kind)
{
	// Each count is 16 bits wide; a use that would overflow one waits until queued draws have
	// released theirs (a frame count carrying into the depth count would hide a conflict).
	const auto full = [&](u32 p) {
		if (kind == PageUseFrame)
			return (targetPageUse[p].load(std::memory_order_acquire) & 0xFFFF) == 0xFFFF;
		if (kind == PageUseDepth)
			return (targetPageUse[p].load(std::memory_order_acquire) >> 16) == 0xFFFF;
		return texturePageUse[p].load(std::memory_order_acquire) == 0xFFFF;
	};
	bool waited = false;
	pages.loopPagesWithBreak([&](u32 p) {
		if (full(p))
		{
			WaitForRasterizer();
			waited = true;
			return false;
		}
		return true;
	});
	(void)waited;
	pages.loopPages([&](u32 p) {
		switch (kind)
		{
			case PageUseFrame: targetPageUse[p].fetch_add(1, std::memory_order_seq_cst); break;
			case PageUseDepth: targetPageUse[p].fetch_add(0x10000, std::memory_order_seq_cst); break;
			case PageUseTexture: texturePageUse[p].fetch_add(1, std::memory_order_seq_cst); break;
			default: break;
		}
	});
}

void GSRendererSW::ReleasePages(const GSOffset::PageLooper& pages, u32 kind)
{
	pages.loopPages([&](u32 p) {
		switch (kind)
		{
			case PageUseFrame: targetPageUse[p].fetch_sub(1, std::memory_order_seq_cst); break;
			case PageUseDepth: targetPageUse[p].fetch_sub(0x10000, std::memory_order_seq_cst); break;
			case PageUseTexture: texturePageUse[p].fetch_sub(1, std::memory_order_seq_cst); break;
			default: break;
		}
	});
}

bool GSRendererSW::CheckTargetPages(const GSOffset::PageLooper* fb, const GSOffset::PageLooper* zb, const GSVector4i& r)
{
	const bool synced = rasterizer->IsSynced();
	const GSDrawingContext& ctx = *m_active_context;
	GSOffset::PageLooper fl, zl;
	const auto loopers = [&]() {
		if (!fb)
		{
			fl = ctx.fb_offset.pageLooperForRect(r);
			fb = &fl;
		}
		if (!zb)
		{
			zl = ctx.zb_offset.pageLooperForRect(r);
			zb = &zl;
		}
	};
	const auto mark = [&](u32 p) {
		const bool seen = targetPageSet[p >> 5] & (1u << (p & 31));
		targetPageSet[p >> 5] |= 1u << (p & 31);
		return seen;
	};

	const GSOffset::PageLooper* given_fb = fb;
	const GSOffset::PageLooper* given_zb = zb;
	if (lastTargetLayout != ctx.fzb_offset)
	{
		lastTargetLayout = ctx.fzb_offset;
		targetBounds = r;
		std::memset(targetPageSet, 0, sizeof(targetPageSet));
		loopers();
		u32 used = 0;
		const auto visit = [&](u32 p) {
			mark(p);
			used |= targetPageUse[p].load(std::memory_order_acquire) | texturePageUse[p].load(std::memory_order_acquire);
		};
		fb->loopPages(visit);
		zb->loopPages(visit);
		return used != 0 && !synced;
	}

	const GSVector4i grown = targetBounds.runion(r);
	const bool grew = !grown.eq(targetBounds);
	targetBounds = grown;
	bool res = false;
	if (grew)
	{
		loopers();
		u32 used = 0;
		const auto visit = [&](u32 p) {
			if (!mark(p))
				used |= targetPageUse[p].load(std::memory_order_acquire);
		};
		fb->loopPages(visit);
		zb->loopPages(visit);
		res = used != 0 && !synced;
		if (synced)
			return false;
	}
	else if (synced)
	{
		return false;
	}

	if (given_fb && !res)
	{
		bool hit = false;
		given_fb->loopPagesWithBreak([&](u32 p) {
			hit = (targetPageUse[p].load(std::memory_order_acquire) & 0xFFFF0000u) != 0;
			return !hit;
		});
		if (hit)
			return true;
	}
	if (given_zb && !res)
	{
		bool hit = false;
		given_zb->loopPagesWithBreak([&](u32 p) {
			hit = (targetPageUse[p].load(std::memory_order_acquire) & 0xFFFFu) != 0;
			return !hit;
		});
		if (hit)
			return true;
	}
	return res;
}

bool GSRendererSW::CheckSourcePages(const SharedData& draw)
{
	if (rasterizer->IsSynced())
		return false;
	for (const SharedData::TextureSource& src : draw.textureSources)
	{
		if (!src.texture)
			break;
		bool hit = false;
		src.texture->layout.pageLooperForRect(src.rect).loopPagesWithBreak([&](u32 p) {
			hit = targetPageUse[p].load(std::memory_order_acquire) != 0;
			return !hit;
		});
		if (hit)
			return true;
	}
	return false;
}

void GSRendererSW::InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r)
{
	const GSOffset off = GSLocalMemory::GetOffset(static_cast<u32>(BITBLTBUF.DBP), static_cast<u32>(BITBLTBUF.DBW),
		static_cast<u32>(BITBLTBUF.DPSM));
	const GSOffset::PageLooper pages = off.pageLooperForRect(r);
	if (!rasterizer->IsSynced())
	{
		pages.loopPagesWithBreak([&](u32 p) {
			if (targetPageUse[p].load(std::memory_order_acquire) || texturePageUse[p].load(std::memory_order_acquire))
			{
				WaitForRasterizer();
				return false;
			}
			return true;
		});
	}
	textureCache->InvalidatePages(pages, static_cast<u32>(BITBLTBUF.DPSM));
}

void GSRendererSW::InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r, bool)
{
	if (rasterizer->IsSynced())
		return;
	const GSOffset off = GSLocalMemory::GetOffset(static_cast<u32>(BITBLTBUF.SBP), static_cast<u32>(BITBLTBUF.SBW),
		static_cast<u32>(BITBLTBUF.SPSM));
	off.pageLooperForRect(r).loopPagesWithBreak([&](u32 p) {
		if (targetPageUse[p].load(std::memory_order_acquire))
		{
			WaitForRasterizer();
			return false;
		}
		return true;
	});
}

// Draw records.

GSRendererSW::SharedData::SharedData()
{
	textureSources[0].texture = nullptr;
}

GSRendererSW::SharedData::~SharedData()
{
	ReleasePages();
	if (constants.palette)
		GSRingHeap::free(const_cast<u32*>(constants.palette));
	if (constants.ditherTable)
		GSRingHeap::free(const_cast<GSVector4i*>(constants.ditherTable));
}

void GSRendererSW::SharedData::UsePages()
{
	if (usingPages)
		return;
	GSRendererSW* r = static_cast<GSRendererSW*>(g_gs_renderer.get());
	const GSScanlineSelector sel = constants.selector;
	if (sel.fwrite || sel.ftest)
		r->UsePages(framePages, PageUseFrame);
	if (sel.zw || sel.ztest)
		r->UsePages(depthPages, PageUseDepth);
	for (const TextureSource& src : textureSources)
	{
		if (!src.texture)
			break;
		r->UsePages(src.texture->coveredPages, PageUseTexture);
	}
	usingPages = true;
}

void GSRendererSW::SharedData::ReleasePages()
{
	if (!usingPages)
		return;
	GSRendererSW* r = static_cast<GSRendererSW*>(g_gs_renderer.get());
	const GSScanlineSelector sel = constants.selector;
	if (sel.fwrite || sel.ftest)
		r->ReleasePages(framePages, PageUseFrame);
	if (sel.zw || sel.ztest)
		r->ReleasePages(depthPages, PageUseDepth);
	for (const TextureSource& src : textureSources)
	{
		if (!src.texture)
			break;
		r->ReleasePages(src.texture->coveredPages, PageUseTexture);
	}
	usingPages = false;
}

void GSRendererSW::SharedData::UpdateSource()
{
	for (int i = 0; i < 7; i++)
	{
		const TextureSource& src = textureSources[i];
		if (!src.texture)
			break;
		if (src.texture->Update(src.rect))
		{
			constants.textureLevels[i] = src.texture->texels;
		}
		else
		{
			std::printf("GS: out-of-memory, texturing temporarily disabled\n");
			std::fflush(stdout);
			constants.selector.tfx = 4;
		}
	}
	// The texture dumps of draws join the draw-dump folder once the state's dump paths exist.
}

template <u32 primClass>
void GSRendererSW::RewriteVerticesIfSTOverflow()
{
	const GIFRegPRIM& PRIM = *m_active_prim;
	if (!PRIM.TME || PRIM.FST)
		return;

	const GSDrawingContext& ctx = *m_active_context;
	const float tw = static_cast<float>(1u << ctx.TEX0.TW);
	const float th = static_cast<float>(1u << ctx.TEX0.TH);
	const float limit_texels = 32766.0f;
	const bool clamp_s = ctx.CLAMP.WMS == 1 || ctx.CLAMP.WMS == 2;
	const bool clamp_t = ctx.CLAMP.WMT == 1 || ctx.CLAMP.WMT == 2;

	GSVertexTrace& vt = m_vertex_trace;
	const bool over_s = clamp_s && (vt.m_min.t.x <= -limit_texels || vt.m_max.t.x >= limit_texels);
	const bool over_t = clamp_t && (vt.m_min.t.y <= -limit_texels || vt.m_max.t.y >= limit_texels);
	if (!over_s && !over_t && vt.m_nan_lanes == 0)
		return;

	const u32 count = m_active_indices->tail;
	if (count > 65535)
	{
		Console.Warning("Large ST detected but too many vertices to rewrite safely.");
		return;
	}

	while (m_vertex_limit + 3 < count)
		GrowVertexBuffer();

	constexpr u32 n = primClass == 0 ? 1 : primClass == 2 ? 3 : 2;
	constexpr bool sprite = primClass == 3;
	const float limit[2] = {limit_texels / tw, limit_texels / th};
	const bool clamped[2] = {clamp_s, clamp_t};

	GSVertexBuffer& vb = *m_active_vertices;
	u16* index = m_active_indices->buff;
	GSVertex* out = vb.scratch;

	for (u32 k = 0; k + n <= count; k += n)
	{
		GSVertex v[n];
		for (u32 j = 0; j < n; j++)
			v[j] = vb.buff[index[k + j]];

		bool bad[2];
		float repl[2];
		for (int axis = 0; axis < 2; axis++)
		{
			float lo = FLT_MAX, hi = -FLT_MAX;
			bool nan = false;
			for (u32 j = 0; j < n; j++)
			{
				const float q = sprite ? v[n - 1].RGBAQ.Q : v[j].RGBAQ.Q;
				const float c = (axis == 0 ? v[j].ST.S : v[j].ST.T) / q;
				if (std::isnan(c))
				{
					nan = true;
					continue;
				}
				lo = std::min(lo, c);
				hi = std::max(hi, c);
			}
			const bool below = lo <= -limit[axis];
			const bool above = hi >= limit[axis];
			bad[axis] = nan || (clamped[axis] && (below || above));
			repl[axis] = (nan || (below && above)) ? 0.0f : above ? limit[axis] : below ? -limit[axis] : 0.0f;
		}

		if (bad[0] && bad[1])
		{
			for (u32 j = 0; j < n; j++)
				v[j].RGBAQ.Q = 1.0f;
		}
		for (u32 j = 0; j < n; j++)
		{
			const float q = sprite ? v[n - 1].RGBAQ.Q : v[j].RGBAQ.Q;
			if (bad[0])
				v[j].ST.S = repl[0] * q;
			if (bad[1])
				v[j].ST.T = repl[1] * q;
		}
		for (u32 j = 0; j < n; j++)
		{
			out[k + j] = v[j];
			index[k + j] = static_cast<u16>(k + j);
		}
	}

	std::swap(vb.buff, vb.scratch);
	vb.head = vb.tail = vb.next = count;

	GSVector4 tmin(FLT_MAX), tmax(-FLT_MAX);
	for (u32 k = 0; k < count; k++)
	{
		const GSVertex& v = vb.buff[k];
		const float q = sprite ? vb.buff[(k | 1) < count ? (k | 1) : k].RGBAQ.Q : v.RGBAQ.Q;
		const GSVector4 c(v.ST.S / q, v.ST.T / q, v.RGBAQ.Q, v.RGBAQ.Q);
		tmin = tmin.min(c);
		tmax = tmax.max(c);
	}
	const GSVector4 scale(tw, th, 1.0f, 1.0f);
	vt.m_min.t = tmin * scale;
	vt.m_max.t = tmax * scale;
	const int eq = (vt.m_min.t == vt.m_max.t).mask();
	vt.m_eq = (vt.m_eq & ~(0xFu << 20)) | (static_cast<u32>(eq) << 20);
}

template void GSRendererSW::RewriteVerticesIfSTOverflow<0>();
template void GSRendererSW::RewriteVerticesIfSTOverflow<1>();
template void GSRendererSW::RewriteVerticesIfSTOverflow<2>();
template void GSRendererSW::RewriteVerticesIfSTOverflow<3>();
