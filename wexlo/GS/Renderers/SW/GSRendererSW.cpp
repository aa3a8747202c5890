/*
 * Turns each batch of primitives into a draw record with its own copy of vertices, indices,
 * palette and constants, then queues it to a rasteriser that may finish it later on other threads.
 * Per-page use counters over local memory are shared with those threads: a record adds its uses
 * before it is queued and takes them off when it is destroyed. Transfers and new draws wait for
 * the rasteriser where these counters show a conflict, while frame output waits regardless. A draw
 * has to be filled, checked against the counters, counted and queued in that order.
 */
#include "GSRendererSW.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSPng.h"
#include "wexlo/GS/GSUtil.h"
#include "wexlo/GS/Renderers/SW/GSLineStart.h"
#include "wexlo/PerformanceMetrics.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <utility>

GSRendererSW::GSRendererSW(int threads)
	: GSRendererSW(GSRasterizerList::Create(threads))
{
}

GSRendererSW::GSRendererSW(std::unique_ptr<IRasterizer> r)
{
	// The vertex conversions this renderer uses, chosen once for every primitive and texture mode.
	GSVertexSW::InitStatic();
	// This renderer always draws at the console's resolution.
	m_native_resolution = true;
	// The conflict checks read these counts from the first draw on, so they start at 0: a stray
	// value would look like a use that no draw will release.
	for (auto& u : targetPageUse)
		u.store(0, std::memory_order_relaxed);
	for (auto& u : texturePageUse)
		u.store(0, std::memory_order_relaxed);
	textureCache = std::make_unique<GSTextureCacheSW>(m_local_memory);
	// A null rasteriser is accepted and replaced by a list with the configured number of threads.
	rasterizer = r ? std::move(r) : GSRasterizerList::Create(GSConfig.extrathreads);
}

GSRendererSW::~GSRendererSW()
{
	// Destroy may have run before this. The pointers are null by then, so a second pass frees
	// nothing.
	ReleaseResources();
}

void GSRendererSW::ReleaseResources()
{
	// Queued draws release their page uses as they finish: the rasteriser goes before the counters,
	// and before the texture records those draws read.
	rasterizer.reset();
	textureCache.reset();
	for (GSTexture*& t : outputTextures)
	{
		delete t;
		t = nullptr;
	}
}

void GSRendererSW::Destroy()
{
	// Once this has run there is no rasteriser, so drawing, transfers and output, which all ask it
	// for its state, must not follow.
	ReleaseResources();
	GSRenderer::Destroy();
}

void GSRendererSW::Reset(bool hardware_reset)
{
	// Queued draws write local memory and hold plain pointers to the texture records removed next,
	// so they finish first.
	WaitForRasterizer();
	textureCache->RemoveAll();
	GSRenderer::Reset(hardware_reset);
}

void GSRendererSW::PurgeTextureCache(bool sources, bool, bool)
{
	// The cache is null once the resources have been released, and there is nothing to purge then.
	if (!sources || !textureCache)
		return;
	// Queued draws still read the records that go.
	WaitForRasterizer();
	textureCache->RemoveAll();
}

void GSRendererSW::VSync(u32 field, bool registers_written, bool idle_frame)
{
	// Ageing may delete textures that queued draws still read.
	WaitForRasterizer();
	GSRenderer::VSync(field, registers_written, idle_frame);
	textureCache->IncAge();
	m_upload_queue.clear();
}

// Gives the pixels the batch can touch, with right and bottom exclusive. Points and lines round to
// the nearest pixel: x = 10.5 gives floor(11.0) = 11, so the box spans 11 to 12. Triangles and
// sprites take the pixel positions inside their extent: x from 10.25 to 20.0 gives 11 and 20, so
// the box spans 11 to 21. The result is not clipped to the scissor; Draw does that.
GSVector4i GSRendererSW::TracedBounds() const
{
	const GSVertexTrace& vt = m_vertex_trace;
	const u32 cls = vt.m_primclass;
	float l, t, r, b;
	if (cls == GS_POINT_CLASS || cls == GS_LINE_CLASS)
	{
		l = std::floor(vt.m_min.p.x + 0.5f);
		t = std::floor(vt.m_min.p.y + 0.5f);
		r = std::floor(vt.m_max.p.x + 0.5f);
		b = std::floor(vt.m_max.p.y + 0.5f);
	}
	else
	{
		l = std::ceil(vt.m_min.p.x);
		t = std::ceil(vt.m_min.p.y);
		r = std::floor(vt.m_max.p.x);
		b = std::floor(vt.m_max.p.y);
	}
	// Saturating conversion: a primitive far outside the 2048-pixel space stays far outside.
	GSVector4i box(GSVector4(l, t, r, b));
	// Antialiased edges can touch one pixel beyond the traced extent, so the box grows by one on
	// all four sides.
	if (m_active_prim->AA1 && (cls == GS_LINE_CLASS || cls == GS_TRIANGLE_CLASS))
		box = box + GSVector4i(-1, -1, 1, 1);
	return box + GSVector4i(0, 0, 1, 1);
}

void GSRendererSW::Draw()
{
	const u32 cls = m_vertex_trace.m_primclass;
	// The rewrite may swap the vertex buffer, renumber the indices, change the tail and recompute
	// the texture trace, so it runs before any of these is read below.
	switch (cls)
	{
		case GS_POINT_CLASS: RewriteVerticesIfSTOverflow<GS_POINT_CLASS>(); break;
		case GS_LINE_CLASS: RewriteVerticesIfSTOverflow<GS_LINE_CLASS>(); break;
		case GS_TRIANGLE_CLASS: RewriteVerticesIfSTOverflow<GS_TRIANGLE_CLASS>(); break;
		case GS_SPRITE_CLASS: RewriteVerticesIfSTOverflow<GS_SPRITE_CLASS>(); break;
		default: pxFailRel("Unknown primitive class.");
	}
	// TracedBounds takes the extent of lines from the trace, so the trace is widened before the
	// bounds are computed.
	if (cls == GS_LINE_CLASS)
		gsline::WidenTraceToLineStarts(m_vertex_trace, m_active_vertices->buff, m_active_indices->buff, m_active_indices->tail,
			*m_active_context, *m_active_prim);

	GSRingHeap::SharedPtr<SharedData> draw = drawHeap.make_shared<SharedData>();
	SharedData& sd = *draw;
	sd.primitiveClass = cls;

	const GSVertexBuffer& vb = *m_active_vertices;
	const GSIndexBuffer& ib = *m_active_indices;
	const GSDrawingContext& ctx = *m_active_context;
	const GIFRegPRIM& PRIM = *m_active_prim;
	const u32 vcount = vb.tail;
	const u32 icount = ib.tail;
	// Vertices and indices share one block, with the indices after the vertices. The vertex count
	// is rounded up to even, so 5 vertices reserve room for 6.
	const size_t vbytes = static_cast<size_t>((vcount + 1) & ~1u) * sizeof(GSVertexSW);
	u8* block = static_cast<u8*>(drawHeap.alloc(vbytes + static_cast<size_t>(icount) * 4, 64));
	sd.block = block;
	sd.vertexArray = reinterpret_cast<GSVertexSW*>(block);
	sd.vertexCount = vcount;
	sd.indexArray = reinterpret_cast<u16*>(block + vbytes);
	sd.indexCount = icount;
	sd.scanMask = static_cast<u8>(m_active_env->SCANMSK.MSK);

	const GSVertexTrace& vt = m_vertex_trace;
	// Bit 22 of the equality mask tells whether q is the same over the whole batch. Without
	// mipmapping, a constant q other than 1 or a sprite's q is divided out during conversion,
	// because FillFixedCoordinates marks exactly those draws as fixed-point and the scanline then
	// no longer divides. The two conditions have to stay in step.
	const bool q_equal = (vt.m_eq >> 22) & 1;
	const bool divide = !IsMipMapActive() && ((q_equal && vt.m_min.t.z != 1.0f) || (!q_equal && cls == GS_SPRITE_CLASS));
	GSVertexSW::s_cvb[cls][PRIM.TME][PRIM.FST][divide ? 1 : 0](&ctx, sd.vertexArray, vb.buff, vcount);
	std::memcpy(sd.indexArray, ib.buff, static_cast<size_t>(icount) * sizeof(u16));

	sd.bounds = TracedBounds();
	const GSVector4i& sc = ctx.pixel_scissor;
	const GSVector4i lo(sc.x, sc.y, sc.x, sc.y), hi(sc.z, sc.w, sc.z, sc.w);
	// The part of the bounds inside the scissor. Page lists and checks use it, while the record
	// keeps the unclipped bounds next to clipRect.
	const GSVector4i drawRect = sd.bounds.max_i32(lo).min_i32(hi);
	sd.clipRect = sc;
	sd.frameNumber = g_perfmon.GetFrame();

	// False means the draw changes nothing or a texture level could not be had. The record is
	// dropped here with no page uses counted, so its destructor only frees what was copied for it.
	if (!GetScanlineGlobalData(sd))
		return;

	const GSScanlineSelector sel = sd.constants.selector;
	const bool fb = sel.fwrite || sel.ftest;
	const bool zb = sel.zw || sel.ztest;
	// A target counts as used when it is written or tested, since a test reads it. An unused
	// target keeps an empty looper, and UsePages and ReleasePages skip it by the same selector
	// bits.
	GSOffset::PageLooper fl, zl;
	if (fb)
		fl = ctx.fb_offset.pageLooperForRect(drawRect);
	if (zb)
		zl = ctx.zb_offset.pageLooperForRect(drawRect);

	// Both checks run before UsePages, otherwise the draw would find its own uses and wait for
	// itself. The source check comes second so that its stronger wait replaces the first: waiting
	// before the textures are loaded also covers waiting before the queue.
	if (CheckTargetPages(fb ? &fl : nullptr, zb ? &zl : nullptr, drawRect))
		sd.waitPoint = SharedData::WaitBeforeQueue;
	if (CheckSourcePages(sd))
		sd.waitPoint = SharedData::WaitBeforeSources;

	sd.framePages = fl;
	sd.depthPages = zl;
	sd.frameFormat = static_cast<u32>(ctx.FRAME.PSM);
	sd.depthFormat = static_cast<u32>(ctx.ZBUF.PSM);
	// Counts the uses before the record is queued. From then on the record may be destroyed on
	// another thread, and a release before the matching use would take a count below zero.
	sd.UsePages();

	if (GSConfig.ShouldDump(s_n, static_cast<int>(g_perfmon.GetFrame())))
	{
		// Memory must hold the result of all earlier draws before it is saved, and of this draw
		// before the second set of dumps, hence a wait on both sides of the queue.
		WaitForRasterizer();
		// A sprite that copies a 16-bit texture into a 16-bit frame may be moving channels of
		// 32-bit pixels, so the same memory is dumped as 32-bit too.
		const bool shuffle = (ctx.FRAME.PSM & 2) && (ctx.TEX0.PSM & 3) == 2 && cls == GS_SPRITE_CLASS;
		const long long n = static_cast<long long>(s_n), f = static_cast<long long>(g_perfmon.GetFrame());
		if (GSConfig.SaveTexture && PRIM.TME)
		{
			const GIFRegTEX0& TEX0 = ctx.TEX0;
			// A side above 1024 texels is one texel, as the draw reads it (up to 2^15 texels a side otherwise).
			const int tw = TEX0.TW > 10 ? 1 : 1 << TEX0.TW, th = TEX0.TH > 10 ? 1 : 1 << TEX0.TH;
			const u32 tbp = static_cast<u32>(TEX0.TBP0), tbw = static_cast<u32>(TEX0.TBW);
			if (shuffle)
				m_local_memory.SaveBMP(GetDrawDumpPath("%05lld_f%05lld_itexraw_%05x_32bits.bmp", n, f, tbp), tbp, tbw, 0, tw, th);
			m_local_memory.SaveBMP(
				GetDrawDumpPath("%05lld_f%05lld_itexraw_%05x_%s.bmp", n, f, tbp, GSUtil::GetPSMName(static_cast<int>(TEX0.PSM))),
				tbp, tbw, static_cast<u32>(TEX0.PSM), tw, th);
		}
		DumpTargets("0", drawRect, shuffle);
		Queue(draw);
		WaitForRasterizer();
		DumpTargets("1", drawRect, shuffle);
	}
	else
	{
		Queue(draw);
	}
}

// Saves the frame and depth buffers under the given stage, "0" before the draw and "1" after it.
// The images run from the buffer's origin to the right and bottom of drawRect, not just over the
// drawn rectangle. The caller must have waited for the rasteriser.
void GSRendererSW::DumpTargets(const char* stage, const GSVector4i& drawRect, bool shuffle)
{
	const GSDrawingContext& ctx = *m_active_context;
	const long long n = static_cast<long long>(s_n), f = static_cast<long long>(g_perfmon.GetFrame());
	const u32 fbw = static_cast<u32>(ctx.FRAME.FBW);
	if (GSConfig.SaveRT)
	{
		// FBP counts pages and the dump takes blocks, 32 to a page: FBP 0x46 becomes block 0x8C0.
		const u32 fbp = static_cast<u32>(ctx.FRAME.FBP) * 32;
		if (shuffle)
			m_local_memory.SaveBMP(
				GetDrawDumpPath("%05lld_f%05lld_rt%s_%05x_32bits.bmp", n, f, stage, fbp), fbp, fbw, 0, drawRect.z, drawRect.w);
		m_local_memory.SaveBMP(GetDrawDumpPath("%05lld_f%05lld_rt%s_%05x_%s.bmp", n, f, stage, fbp,
								   GSUtil::GetPSMName(static_cast<int>(ctx.FRAME.PSM))),
			fbp, fbw, static_cast<u32>(ctx.FRAME.PSM), drawRect.z, drawRect.w);
	}
	if (GSConfig.SaveDepth)
	{
		const u32 zbp = static_cast<u32>(ctx.ZBUF.ZBP) * 32;
		// The depth register holds no width of its own, so the frame's width is used for both
		// buffers.
		m_local_memory.SaveBMP(GetDrawDumpPath("%05lld_f%05lld_rz%s_%05x_%s.bmp", n, f, stage, zbp,
								   GSUtil::GetPSMName(static_cast<int>(ctx.ZBUF.PSM))),
			zbp, fbw, static_cast<u32>(ctx.ZBUF.PSM), drawRect.z, drawRect.w);
	}
}

// Loads the draw's textures, hands the record over and marks cached textures stale where the draw
// writes. The wait sits as late as the conflict allows: before loading when a queued draw writes
// the texels, otherwise after it, so that loading overlaps with the workers.
void GSRendererSW::Queue(const GSRingHeap::SharedPtr<SharedData>& draw)
{
	SharedData& sd = *draw;
	if (sd.waitPoint == SharedData::WaitBeforeSources)
		WaitForRasterizer();
	sd.UpdateSource();
	if (sd.waitPoint == SharedData::WaitBeforeQueue)
		WaitForRasterizer();
	rasterizer->Queue(GSRingHeap::SharedPtr<GSRasterizerData>(draw));
	const GSScanlineSelector sel = sd.constants.selector;
	// Invalidation comes after this draw's own textures are loaded, so it affects later draws. It
	// does not need the pixels to be written yet: a later draw that reads these pages finds their
	// use counts in CheckSourcePages and waits before it reloads.
	if (sel.fwrite)
		textureCache->InvalidatePages(sd.framePages, sd.frameFormat);
	if (sel.zw)
		textureCache->InvalidatePages(sd.depthPages, sd.depthFormat);
}

GSTexture* GSRendererSW::GetOutput(int i, float& scale, int& y_offset)
{
	(void)y_offset;
	WaitForRasterizer();
	// A negative circuit number shares the second circuit's display registers and output texture.
	const int index = i >= 0 ? i : 1;
	const GSVector4i rect = m_pcrtc.GetFramebufferRect(i);
	const GSVector2T<int> size = m_pcrtc.GetFramebufferSize(i);
	const GSPCRTCDisplay& d = m_pcrtc.display[index];
	const u32 fbp = static_cast<u32>(d.fbp), fbw = static_cast<u32>(d.fbw), psm = static_cast<u32>(d.psm) & 63;

	// An empty rectangle, a zero buffer width or a negative size gives no output.
	if (rect.z <= rect.x || rect.w <= rect.y || fbw == 0 || size.x < 0 || size.y < 0)
		return nullptr;

	const int w = static_cast<int>(fbw) * 64;
	const int h = size.y;
	if (g_gs_device && g_gs_device->ResizeRenderTarget(&outputTextures[index], w, h, false, false))
	{
		const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[psm];
		const int bw = e.blockSize.x, bh = e.blockSize.y;
		const int left = rect.x & 2047, top = rect.y & 2047;
		// The start is rounded down to the block grid. With blocks 64 wide, a left edge of 100
		// becomes L = 64.
		const int L = left & ~(bw - 1);
		const int T = top & ~(bh - 1);
		// Local memory repeats every 2048 pixels: a read wider or higher than that would only repeat
		// what the upload already holds, so the read and the upload stop there.
		const int R = std::min(((left + bw - 1) & ~(bw - 1)) + w, L + kOutputSide);
		const int B = std::min(((top + bh - 1) & ~(bh - 1)) + h, T + kOutputSide);
		m_pcrtc.RemoveFramebufferOffset(i);

		GIFRegTEXA TEXA = {};
		TEXA.AEM = 0;
		// TA0 is the alpha given to 24-bit pixels, and to 16-bit pixels whose alpha bit is 0. The
		// 24-bit format has no alpha, so 0x80, which stands for 1.0, makes it opaque.
		TEXA.TA0 = (psm == 0x01 || psm == 0x12) ? 0x80 : 0;
		TEXA.TA1 = 0x80;
		const GSOffset off = GSLocalMemory::GetOffset(fbp * 32, fbw, psm);
		// The read goes straight into the texture's upload memory, clipped to the copied rectangle: the
		// pieces' edges off the block grid are read texel by texel.
		GSTexture* out = outputTextures[index];
		const int cw = std::min(w, R - L), ch = std::min(h, B - T);
		const GSVector4i area(0, 0, cw, ch);
		GSTexture::GSMap map;
		if (out->Map(map, &area))
		{
			const auto read = [&](int l, int t, int r, int b, size_t at)
			{
				if (r > l && b > t)
					m_local_memory.ReadTexture(off, GSVector4i(l, t, r, b), map.bits + at, map.pitch, TEXA);
			};
			// The area can cross the 2048-pixel wrap on either axis, so it is read in up to four
			// pieces, each placed where it belongs in the map. With L = 1984 and cw = 640, right
			// is 2624: columns 1984 to 2047 go to offset 0, then columns 0 to 575 go to dx = 64 *
			// 4 = 256 bytes into the row.
			const int right = L + cw, bottom = T + ch;
			const size_t dx = static_cast<size_t>(2048 - L) * 4;
			const size_t dy = static_cast<size_t>(2048 - T) * static_cast<size_t>(map.pitch);
			read(L, T, std::min(right, 2048), std::min(bottom, 2048), 0);
			if (right > 2048)
				read(0, T, right - 2048, std::min(bottom, 2048), dx);
			if (bottom > 2048)
				read(L, 0, std::min(right, 2048), bottom - 2048, dy);
			if (right > 2048 && bottom > 2048)
				read(0, 0, right - 2048, bottom - 2048, dx + dy);
			out->Unmap();
		}

		if (GSConfig.SaveFrame && GSConfig.ShouldDump(s_n, static_cast<int>(g_perfmon.GetFrame())))
			out->Save(GetDrawDumpPath("%05lld_f%05lld_fr%d_%05x_%s.bmp", static_cast<long long>(s_n),
				static_cast<long long>(g_perfmon.GetFrame()), i, fbp * 32, GSUtil::GetPSMName(static_cast<int>(psm))));
	}
	scale = 1.0f;
	return outputTextures[index];
}

GSTexture* GSRendererSW::GetFeedbackOutput(float& scale)
{
	if (!m_priv_regs)
		return nullptr;
	// EXTBUF gives its base in blocks and DISPFB in pages, hence the factor 32 before they are
	// compared. The first circuit wins when both match, and a base that matches neither gives no
	// output.
	const u32 exbp = static_cast<u32>(m_priv_regs->EXTBUF & 0x3FFF);
	const u32 fbp1 = static_cast<u32>(m_priv_regs->DISPFB1 & 0x1FF) * 32;
	const u32 fbp2 = static_cast<u32>(m_priv_regs->DISPFB2 & 0x1FF) * 32;
	int y_offset = 0;
	if (exbp == fbp1)
		return GetOutput(0, scale, y_offset);
	if (exbp == fbp2)
		return GetOutput(1, scale, y_offset);
	return nullptr;
}

GSRenderer* isa_native::makeGSRendererSW(int threads)
{
	// Ownership passes to the caller; GSMakeRendererSW puts the pointer straight into a
	// unique_ptr.
	return new GSRendererSW(threads);
}

std::unique_ptr<GSRenderer> GSMakeRendererSW(GSRendererType)
{
	return std::unique_ptr<GSRenderer>(isa_native::makeGSRendererSW(GSConfig.extrathreads));
}

// Page uses.

void GSRendererSW::WaitForRasterizer()
{
	// This drains the whole queue, not just the draws that conflict. Fillrate is read after the
	// sync, so it includes the draws that have just finished.
	rasterizer->Sync();
	g_perfmon.Put(GSPerfMon::Fillrate, static_cast<double>(rasterizer->GetPixels(true)));
}

// Adds one use to each page of the list. A word of targetPageUse holds frame uses in its low 16
// bits and depth uses in its high 16 bits: two frame uses and one depth use read 0x00010002. Only
// the thread that issues draws adds uses, so a count can only fall between the check and the add.
void GSRendererSW::UsePages(const GSOffset::PageLooper& pages, u32 kind)
{
	// Each count is 16 bits wide; a use that would overflow one waits until queued draws have
	// released theirs (a frame count carrying into the depth count would hide a conflict).
	const auto full = [&](u32 p)
	{
		if (kind == PageUseFrame)
			return (targetPageUse[p].load(std::memory_order_acquire) & 0xFFFF) == 0xFFFF;
		if (kind == PageUseDepth)
			return (targetPageUse[p].load(std::memory_order_acquire) >> 16) == 0xFFFF;
		return texturePageUse[p].load(std::memory_order_acquire) == 0xFFFF;
	};
	bool waited = false;
	pages.loopPagesWithBreak(
		[&](u32 p)
		{
			if (full(p))
			{
				// One wait is enough for the whole list, because it finishes all queued draws and
				// not just those on this page. The walk therefore stops here.
				WaitForRasterizer();
				waited = true;
				return false;
			}
			return true;
		});
	(void)waited;
	pages.loopPages(
		[&](u32 p)
		{
			switch (kind)
			{
				case PageUseFrame: targetPageUse[p].fetch_add(1, std::memory_order_seq_cst); break;
				case PageUseDepth: targetPageUse[p].fetch_add(0x10000, std::memory_order_seq_cst); break;
				case PageUseTexture: texturePageUse[p].fetch_add(1, std::memory_order_seq_cst); break;
				default: break;
			}
		});
}

// The exact reverse of UsePages. It has to get the same pages and kind, or a count stays above
// zero and later draws keep waiting. It may run on a worker thread, hence the atomic subtraction.
void GSRendererSW::ReleasePages(const GSOffset::PageLooper& pages, u32 kind)
{
	pages.loopPages(
		[&](u32 p)
		{
			switch (kind)
			{
				case PageUseFrame: targetPageUse[p].fetch_sub(1, std::memory_order_seq_cst); break;
				case PageUseDepth: targetPageUse[p].fetch_sub(0x10000, std::memory_order_seq_cst); break;
				case PageUseTexture: texturePageUse[p].fetch_sub(1, std::memory_order_seq_cst); break;
				default: break;
			}
		});
}

// Tells whether the draw must wait because of pages its targets share with queued draws. Draws
// that keep one frame and depth layout form a run and may queue over each other's pages. A wait is
// needed when the layout changes onto pages in use, when the run reaches new pages in use, or when
// one page serves as frame in one draw and as depth in another. A null pointer means that target
// is not used. Call it for each draw, in order, since it tracks the run.
bool GSRendererSW::CheckTargetPages(const GSOffset::PageLooper* fb, const GSOffset::PageLooper* zb, const GSVector4i& r)
{
	// Being synced rules out a conflict but does not end the function early: the layout, bounds
	// and page set still have to follow this draw.
	const bool synced = rasterizer->IsSynced();
	const GSDrawingContext& ctx = *m_active_context;
	GSOffset::PageLooper fl, zl;
	// Finds the pages of a target the draw leaves unused, so that the run records both. Otherwise
	// a later draw of the run that turns the target on could find pages the run never recorded.
	const auto loopers = [&]()
	{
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
	const auto mark = [&](u32 p)
	{
		// The set has one bit per page: page 70 is bit 6 of word 2. The result tells whether the
		// page was in the set before.
		const bool seen = targetPageSet[p >> 5] & (1u << (p & 31));
		targetPageSet[p >> 5] |= 1u << (p & 31);
		return seen;
	};

	// Kept from before the missing loopers are filled in, so that the cross-checks at the end look
	// only at targets the draw really uses.
	const GSOffset::PageLooper* given_fb = fb;
	const GSOffset::PageLooper* given_zb = zb;
	if (lastTargetLayout != ctx.fzb_offset)
	{
		lastTargetLayout = ctx.fzb_offset;
		targetBounds = r;
		std::memset(targetPageSet, 0, sizeof(targetPageSet));
		loopers();
		u32 used = 0;
		const auto visit = [&](u32 p)
		{
			mark(p);
			// Under a new layout every earlier use counts as a conflict: frame, depth or texture.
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
		const auto visit = [&](u32 p)
		{
			// Pages already in the set were dealt with when the run first reached them. Uses on a
			// page new to the run may come from draws with another layout.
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

	// A page written or tested as frame here must not be in use as depth by a queued draw. The
	// upper half of the count shows that, and the check below does the same for the lower half.
	// Uses of the same kind do not conflict within a run.
	if (given_fb && !res)
	{
		bool hit = false;
		given_fb->loopPagesWithBreak(
			[&](u32 p)
			{
				hit = (targetPageUse[p].load(std::memory_order_acquire) & 0xFFFF0000u) != 0;
				return !hit;
			});
		if (hit)
			return true;
	}
	if (given_zb && !res)
	{
		bool hit = false;
		given_zb->loopPagesWithBreak(
			[&](u32 p)
			{
				hit = (targetPageUse[p].load(std::memory_order_acquire) & 0xFFFFu) != 0;
				return !hit;
			});
		if (hit)
			return true;
	}
	return res;
}

// Tells whether a queued draw uses, as frame or depth, a page this draw reads texels from. Only
// the rectangle to be read is checked, not all the pages the texture covers. The source list ends
// at the first null texture.
bool GSRendererSW::CheckSourcePages(const SharedData& draw)
{
	if (rasterizer->IsSynced())
		return false;
	for (const SharedData::TextureSource& src : draw.textureSources)
	{
		if (!src.texture)
			break;
		bool hit = false;
		src.texture->layout.pageLooperForRect(src.rect).loopPagesWithBreak(
			[&](u32 p)
			{
				hit = targetPageUse[p].load(std::memory_order_acquire) != 0;
				return !hit;
			});
		if (hit)
			return true;
	}
	return false;
}

// Handles a transfer into local memory. Queued draws that use the pages as target or as texture
// finish first, as they must see the old contents; then cached textures on those pages are marked
// stale.
void GSRendererSW::InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r)
{
	const GSOffset off = GSLocalMemory::GetOffset(
		static_cast<u32>(BITBLTBUF.DBP), static_cast<u32>(BITBLTBUF.DBW), static_cast<u32>(BITBLTBUF.DPSM));
	const GSOffset::PageLooper pages = off.pageLooperForRect(r);
	if (!rasterizer->IsSynced())
	{
		pages.loopPagesWithBreak(
			[&](u32 p)
			{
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

// Handles a transfer out of local memory. Only target uses matter here, since draws that merely
// read textures leave the contents as they are.
void GSRendererSW::InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r, bool)
{
	if (rasterizer->IsSynced())
		return;
	const GSOffset off = GSLocalMemory::GetOffset(
		static_cast<u32>(BITBLTBUF.SBP), static_cast<u32>(BITBLTBUF.SBW), static_cast<u32>(BITBLTBUF.SPSM));
	off.pageLooperForRect(r).loopPagesWithBreak(
		[&](u32 p)
		{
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
	// A null texture ends the list, so one null entry makes it empty. Level writes a new end after
	// each texture it adds.
	textureSources[0].texture = nullptr;
}

GSRendererSW::SharedData::~SharedData()
{
	// The last reference to a finished draw ends here, which is what lowers the page counts. The
	// palette and dither table are this record's own copies from the ring heap.
	ReleasePages();
	if (constants.palette)
		GSRingHeap::free(const_cast<u32*>(constants.palette));
	if (constants.ditherTable)
		GSRingHeap::free(const_cast<GSVector4i*>(constants.ditherTable));
}

void GSRendererSW::SharedData::UsePages()
{
	// The flag makes a repeated call harmless and lets a record that was never counted be
	// destroyed without a release.
	if (usingPages)
		return;
	// The counters are reached through the global renderer, so it must be this software renderer
	// for as long as any record has uses counted.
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
		// Textures count all the pages they cover, not just the rectangle this draw reads.
		r->UsePages(src.texture->coveredPages, PageUseTexture);
	}
	usingPages = true;
}

void GSRendererSW::SharedData::ReleasePages()
{
	if (!usingPages)
		return;
	GSRendererSW* r = static_cast<GSRendererSW*>(g_gs_renderer.get());
	// These bits and the texture list must be the same as when UsePages ran. UpdateSource runs in
	// between and changes only tfx and the level pointers, which this does not look at.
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

// Loads the texels the draw needs from local memory and stores the level pointers in its
// constants. It runs in Queue after any wait for the sources, because the texels are read now and
// not when the draw is rasterised.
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
			// The draw goes on untextured: 4 is the value FillLayouts sets for no texture. The
			// texture entry stays, so its page uses are still released.
			constants.selector.tfx = 4;
		}
	}

	if (!GSConfig.SaveTexture || !GSConfig.ShouldDump(GSState::s_n, static_cast<int>(frameNumber)))
		return;
	const GSRendererSW* r = static_cast<const GSRendererSW*>(g_gs_renderer.get());
	const long long n = static_cast<long long>(GSState::s_n), f = static_cast<long long>(frameNumber);
	for (int i = 0; i < 7 && textureSources[i].texture; i++)
	{
		const GIFRegTEX0 layer = r->GetTex0Layer(static_cast<u32>(i));
		textureSources[i].texture->Save(GSState::GetDrawDumpPath("%05lld_f%05lld_itex%d_%05x_%s.bmp", n, f, i,
			static_cast<unsigned>(layer.TBP0), GSUtil::GetPSMName(static_cast<int>(layer.PSM))));
	}
	if (constants.palette)
	{
		const GIFRegTEX0& TEX0 = r->GetActiveContext()->TEX0;
		GSPng::Save(GSConfig.SaveAlpha ? GSPng::RGB_A_PNG : GSPng::RGB_PNG,
			GSState::GetDrawDumpPath("%05lld_f%05lld_itexp_%05x_%s.bmp", n, f, static_cast<unsigned>(TEX0.CBP),
				GSUtil::GetPSMName(static_cast<int>(TEX0.CPSM))),
			reinterpret_cast<const u8*>(constants.palette), 256, 1, 1024, GSConfig.png_compression_level);
	}
}

template <u32 primClass>
void GSRendererSW::RewriteVerticesIfSTOverflow()
{
	const GIFRegPRIM& PRIM = *m_active_prim;
	// Only coordinates given as S, T and Q can overflow this way or come out as NaN.
	if (!PRIM.TME || PRIM.FST)
		return;

	const GSDrawingContext& ctx = *m_active_context;
	const float tw = static_cast<float>(1u << ctx.TEX0.TW);
	const float th = static_cast<float>(1u << ctx.TEX0.TH);
	// Coordinates have 65536 units to a texel, as the half texel of 32768 in FillFixedCoordinates
	// shows, so 32766 texels stays just inside what a signed 32-bit integer holds.
	const float limit_texels = 32766.0f;
	const bool clamp_s = ctx.CLAMP.WMS == 1 || ctx.CLAMP.WMS == 2;
	const bool clamp_t = ctx.CLAMP.WMT == 1 || ctx.CLAMP.WMT == 2;

	GSVertexTrace& vt = m_vertex_trace;
	// Only clamped axes are tested for range, as a repeating axis cannot be moved to a limit
	// without changing which texels it reads. A NaN is replaced in any wrap mode.
	const bool over_s = clamp_s && (vt.m_min.t.x <= -limit_texels || vt.m_max.t.x >= limit_texels);
	const bool over_t = clamp_t && (vt.m_min.t.y <= -limit_texels || vt.m_max.t.y >= limit_texels);
	if (!over_s && !over_t && vt.m_nan_lanes == 0)
		return;

	const u32 count = m_active_indices->tail;
	// The rewritten vertices are numbered 0 to count - 1 in 16-bit indices. A larger batch is left
	// as it is.
	if (count > 65535)
	{
		Console.Warning("Large ST detected but too many vertices to rewrite safely.");
		return;
	}

	// Every index gets a vertex of its own in the scratch buffer, which may need more room than
	// the shared vertices did.
	while (m_vertex_limit + 3 < count)
		GrowVertexBuffer();

	constexpr u32 n = primClass == 0 ? 1 : primClass == 2 ? 3 : 2;
	constexpr bool sprite = primClass == 3;
	// The limits in S/Q units. A texture 256 texels wide gives 32766 / 256 = 127.99.
	const float limit[2] = {limit_texels / tw, limit_texels / th};
	const bool clamped[2] = {clamp_s, clamp_t};

	GSVertexBuffer& vb = *m_active_vertices;
	u16* index = m_active_indices->buff;
	GSVertex* out = vb.scratch;

	for (u32 k = 0; k + n <= count; k += n)
	{
		GSVertex v[n];
		// Vertices are copied out per primitive, so that a replaced coordinate does not reach a
		// neighbour sharing the vertex. Triangles 0,1,2 and 1,2,3 become 0,1,2 and 3,4,5.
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
				// Both corners of a sprite use the Q of its second vertex.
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
			// All vertices of the primitive get this one coordinate on the axis: the limit it
			// passed, or 0 when it passes both or holds a NaN. With a limit of 127.99, S/Q values
			// of 3 and 200 both become 127.99.
			repl[axis] = (nan || (below && above)) ? 0.0f : above ? limit[axis] : below ? -limit[axis] : 0.0f;
		}

		if (bad[0] && bad[1])
		{
			// With both axes replaced nothing depends on Q any more, so a Q of 0 or NaN can go
			// too. With one axis bad, Q stays, as the other axis still divides by it.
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
			// Overwriting the indices in place is possible because the entries of this primitive
			// have been read and later ones are not touched yet.
			index[k + j] = static_cast<u16>(k + j);
		}
	}

	std::swap(vb.buff, vb.scratch);
	vb.head = vb.tail = vb.next = count;

	// The trace must describe the new vertices, as the wrap, size and fixed-point decisions read
	// it. For sprites, k | 1 picks the second vertex of the pair, whose Q applies to both.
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
	// Bits 20 to 23 hold the equality of s, t, q and q again; the tests on bit 22 read the q
	// written here.
	vt.m_eq = (vt.m_eq & ~(0xFu << 20)) | (static_cast<u32>(eq) << 20);
}

template void GSRendererSW::RewriteVerticesIfSTOverflow<0>();
template void GSRendererSW::RewriteVerticesIfSTOverflow<1>();
template void GSRendererSW::RewriteVerticesIfSTOverflow<2>();
template void GSRendererSW::RewriteVerticesIfSTOverflow<3>();

// Draw constants.

namespace
{
	template <class R>
	u64 RegBits(const R& r)
	{
		// Copies the first 8 bytes of a register, so R must be at least that large.
		u64 v;
		std::memcpy(&v, &r, sizeof(v));
		return v;
	}

	// Size-fix of the mipmapping path, which keeps TEX0 as it is: sizes above 1024 become 1.
	void LimitSize(GIFRegTEX0& TEX0)
	{
		if (TEX0.TW > 10)
			TEX0.TW = 0;
		if (TEX0.TH > 10)
			TEX0.TH = 0;
	}
} // namespace
namespace
{
	// What the steps of filling a draw's scanline constants share.
	struct FillContext
	{
		// GSFillScanlineGlobalData fills this as an aggregate, so the order of the members must
		// match its initialiser list. The references point into the draw and the renderer: a write
		// through sel or gd goes straight into the draw's constants.
		GSState& state;
		const GSDrawingEnvironment& env;
		GSVertexTrace& vt;
		const GSVertexBuffer& vb;
		isa_native::GSDitherRows& dither;
		isa_native::GSScanlineSources& sources;
		GSRasterizerData& data;
		GSScanlineConstants& gd;
		GSScanlineSelector& sel;
		const GSDrawingContext& ctx;
		const GIFRegPRIM& PRIM;
		GSLocalMemory& mem;
		const GIFRegTEST& TEST;
		const GIFRegTEX0& TEX0;
		const GSLocalMemory::GSPsmEntry& tpsm;
		u32 fpsm_reg;
		// In fm and zm a set bit is protected from writing, so all ones in zm means no depth
		// write. The early steps change both, and later ones read the result.
		u32 fm;
		u32 zm;
		// The bits the frame format has. When fm covers all of them, the frame is not written.
		u32 fmsk;
		bool colours_equal;
		bool depth_equal;
		bool q_equal;
	};

	// The frame and depth layouts, and the key at its "nothing enabled" values.
	void FillLayouts(FillContext& c)
	{
		GSScanlineConstants& gd = c.gd;
		gd.localMemory = c.mem.vm8();
		gd.frameLayout = c.ctx.fb_offset;
		gd.depthLayout = c.ctx.zb_offset;
		gd.rowOffsets = c.ctx.fzb_offset->rowAddress;
		gd.columnOffsets = c.ctx.fzb_offset->columnOffset;
		GSScanlineSelector& sel = c.sel;
		sel.key = 0;
		sel.prim = c.vt.m_primclass;
		// Class 3 stands for a target that is not used, and the alpha test value 1 passes every
		// pixel. Steps that are skipped leave these values as they are.
		sel.fpsm = 3;
		sel.zpsm = 3;
		sel.atst = 1;
		sel.tfx = 4;
		sel.blenda = sel.blendb = sel.blendc = sel.blendd = 3;
	}

	// The alpha test, unless it can be folded into the write masks; AREF adjusted so that only
	// strict and non-strict "less" and "greater" remain.
	void FillAlphaTest(FillContext& c)
	{
		if (!c.TEST.ATE || c.state.TryAlphaTest(c.fm, c.zm))
			return;
		GSScanlineSelector& sel = c.sel;
		sel.atst = c.TEST.ATST;
		sel.afail = c.TEST.AFAIL;
		// Keeping the alpha of failed pixels has a meaning only in the 32-bit formats. In the
		// others, failing pixels write the whole colour.
		if (sel.afail == 3 && (c.fpsm_reg & 0xF) != 0)
			sel.afail = 1;
		int aref = static_cast<int>(c.TEST.AREF);
		// For whole numbers a < 128 is a <= 127, and a > 128 is a >= 129. The reference is a
		// signed int, so the ends work too: a < 0 becomes a <= -1, which no alpha meets.
		if (sel.atst == 2)
		{
			sel.atst = 3;
			aref--;
		}
		else if (sel.atst == 6)
		{
			sel.atst = 5;
			aref++;
		}
		c.gd.alphaRef = GSVector4i(aref);
	}

	// Mipmapping: the level-of-detail constants and the texture of every level past the first. False
	// when a level cannot be had.
	bool FillMipLevels(FillContext& c, const GIFRegTEX0& TEX0f)
	{
		GSScanlineSelector& sel = c.sel;
		GSScanlineConstants& gd = c.gd;
		GSVertexTrace& vt = c.vt;
		const GIFRegTEX1& TEX1 = c.ctx.TEX1;
		// When even the smallest level of detail is above 0, the whole batch is minified and takes
		// its filter from MMIN. MMIN = 5 gives linear filtering here, and mmin = 2 below, which
		// blends two levels.
		if (vt.m_lod.x > 0)
			sel.ltf = (TEX1.MMIN >> 2) & 1;
		sel.mmin = 1 + (TEX1.MMIN & 1);
		sel.lcm = TEX1.LCM;
		// Level 6 is the last one that has an address, so 7 is read as 6.
		const int mxl = TEX1.MXL == 7 ? 6 : static_cast<int>(TEX1.MXL);
		const int lod_floor = static_cast<int>(vt.m_lod.x);
		int k;
		// The whole batch lies at or past the last level, so one constant level replaces the
		// calculation per pixel.
		if (static_cast<int>(TEX1.MXL) <= lod_floor)
		{
			sel.mmin = 1;
			sel.lcm = 1;
			k = lod_floor << 16;
		}
		else
		{
			// K has 4 fraction bits and the level of detail has 16: K = 24 is 1.5 and becomes
			// 98304.
			k = static_cast<int>(TEX1.K) << 12;
		}
		// Fixed-point coordinates come without a q to derive a level from, so the level is
		// constant.
		if (sel.fst)
			sel.lcm = 1;
		// A level of detail past the last level reads that level alone: with a fraction of 0 the
		// scanline blends in nothing of a level below it.
		const int top = mxl << 16;
		if (!sel.lcm)
		{
			gd.maxLod = GSVector4(static_cast<float>(top));
			gd.lodK = GSVector4(static_cast<float>(k));
			// Negative because the level of detail falls as q grows. L doubles the slope with each
			// step: L = 1 gives -131072.
			gd.lodL = GSVector4(static_cast<float>(-(65536 << TEX1.L)));
		}
		else
		{
			int lod = std::max(std::min(top, k), 0);
			// Without blending between levels the nearest level is taken: 98304 (1.5) plus 32768
			// is 131072, level 2 with fraction 0. With blending the same value stays level 1 with
			// fraction 32768. Rounding cannot pass the last level, as top has no fraction.
			if (sel.mmin == 1)
				lod = (lod + 32768) & 0x7FFF0000;
			gd.lodLevel = GSVector4i(lod >> 16);
			gd.lodFraction = GSVector4i::broadcast16(lod & 0xFFFF);
		}

		// Each level reads half the coordinate range of the one above it.
		const GSVector4 tmin = vt.m_min.t, tmax = vt.m_max.t;
		GIFRegCLAMP clamp = c.ctx.CLAMP;
		for (int i = 1; i <= mxl; i++)
		{
			GIFRegTEX0 TEX0i = c.state.GetTex0Layer(static_cast<u32>(i));
			LimitSize(TEX0i);
			// A level is never larger than level 0, whose row width every level shares (level 0
			// of size 2^11 is limited to one texel, its level 1 would still be 2^10).
			TEX0i.TW = std::min(TEX0i.TW, TEX0f.TW);
			TEX0i.TH = std::min(TEX0i.TH, TEX0f.TH);
			// GetTextureMinMax is not given coordinates, so the trace itself is halved, once more
			// per level: level 3 works with an eighth. The trace belongs to the renderer, so both
			// ways out of this function restore it.
			vt.m_min.t = vt.m_min.t * GSVector4(0.5f);
			vt.m_max.t = vt.m_max.t * GSVector4(0.5f);
			clamp.MINU >>= 1;
			clamp.MAXU >>= 1;
			clamp.MINV >>= 1;
			clamp.MAXV >>= 1;
			const GSVector4i ri = c.state.GetTextureMinMax(TEX0i, clamp, sel.ltf, true).rect;
			// sel.tw + 3 is the row width of level 0 as a power of two, so FillTexture must have
			// set sel.tw before this runs.
			if (!c.sources.Level(static_cast<u32>(i), sel.tw + 3, TEX0i, c.env.TEXA, ri))
			{
				vt.m_min.t = tmin;
				vt.m_max.t = tmax;
				return false;
			}
		}
		vt.m_min.t = tmin;
		vt.m_max.t = tmax;
		return true;
	}

	// Without mipmapping: sprites and a constant q take fixed-point coordinates, which bilinear
	// filtering reads half a texel off. Only s and t move: a sprite keeps its raw depth word in the
	// fourth lane, which a float operation would change (a signalling NaN pattern comes out quiet).
	void FillFixedCoordinates(FillContext& c)
	{
		GSScanlineSelector& sel = c.sel;
		// Draw has already divided these coordinates by q, or q is 1, so they are read without a
		// division per pixel.
		if (sel.prim == 3 || c.q_equal)
			sel.fst = 1;
		if (sel.ltf && sel.fst)
		{
			const GSVector4 half(32768.0f, 32768.0f, 0.0f, 0.0f);
			// This changes the draw's own converted vertices, so Draw must have filled vertexArray
			// before the constants are built.
			for (u32 i = 0; i < c.data.vertexCount; i++)
			{
				GSVector4& tc = c.data.vertexArray[i].texCoord;
				tc = tc.blend32<3>(tc - half);
			}
		}
	}

	// The wrap bounds of both texture axes, as the scanline's (c AND min) OR max or clamp to [min, max].
	void FillWrap(FillContext& c, const GIFRegTEX0& TEX0f)
	{
		GSScanlineConstants& gd = c.gd;
		const GIFRegCLAMP& CLAMP = c.ctx.CLAMP;
		const auto wrap = [](u32 mode, u32 mn, u32 mx, u32 log2size, u16& lo, u16& hi)
		{
			const u32 size = log2size > 10 ? 1u : (1u << log2size);
			switch (mode)
			{
				case 0:
					lo = static_cast<u16>(size - 1);
					hi = 0;
					return true;
				case 1:
					lo = 0;
					hi = static_cast<u16>(size - 1);
					return false;
				case 2:
					lo = static_cast<u16>(std::min(mn, size - 1));
					hi = static_cast<u16>(std::min(mx, size - 1));
					return false;
				// For a 256-texel axis with min 0x1F and max 0x60, coordinate 0x125 reads (0x125
				// AND 0x1F) OR 0x60 = 0x65.
				default:
					// The fix value is kept inside the texture, so that (c AND min) OR max stays in it.
					lo = static_cast<u16>(mn & (size - 1));
					hi = static_cast<u16>(mx & (size - 1));
					return true;
			}
		};
		u16 umin, umax, vmin, vmax;
		const bool urep = wrap(CLAMP.WMS, CLAMP.MINU, CLAMP.MAXU, TEX0f.TW, umin, umax);
		const bool vrep = wrap(CLAMP.WMT, CLAMP.MINV, CLAMP.MAXV, TEX0f.TH, vmin, vmax);
		gd.wrapMin = GSVector4i(static_cast<s16>(umin), static_cast<s16>(umin), static_cast<s16>(umin), static_cast<s16>(umin),
			static_cast<s16>(vmin), static_cast<s16>(vmin), static_cast<s16>(vmin), static_cast<s16>(vmin));
		gd.wrapMax = GSVector4i(static_cast<s16>(umax), static_cast<s16>(umax), static_cast<s16>(umax), static_cast<s16>(umax),
			static_cast<s16>(vmax), static_cast<s16>(vmax), static_cast<s16>(vmax), static_cast<s16>(vmax));
		gd.wrapBounds[0] = umin;
		gd.wrapBounds[1] = vmin;
		gd.wrapBounds[2] = umax;
		gd.wrapBounds[3] = vmax;
		gd.wrapRepeat = GSVector4i(urep ? -1 : 0, urep ? -1 : 0, vrep ? -1 : 0, vrep ? -1 : 0);
	}

	// Texturing: the texture function, the palette, the first level's texture and, by the draw, the
	// other levels or fixed-point coordinates, then the wrap bounds. False when a level cannot be had.
	bool FillTexture(FillContext& c)
	{
		GSScanlineSelector& sel = c.sel;
		GSVertexTrace& vt = c.vt;
		const GIFRegTEX0& TEX0 = c.TEX0;
		sel.tfx = TEX0.TFX;
		sel.tcc = TEX0.TCC;
		sel.fst = c.PRIM.FST;
		sel.ltf = vt.m_filter.opt_linear;
		if (c.tpsm.paletteSize)
		{
			sel.tlu = 1;
			u32* pal = c.sources.Palette();
			// The table holds 256 entries. A 16-colour format fills the first 16 and the rest read
			// as 0, since heap memory comes with no set contents.
			std::memset(pal, 0, 1024);
			std::memcpy(pal, c.mem.m_clutCache.m_palette32, c.tpsm.paletteSize * sizeof(u32));
			c.gd.palette = pal;
		}
		sel.wms = c.ctx.CLAMP.WMS;
		sel.wmt = c.ctx.CLAMP.WMT;
		// Modulating by 128 leaves a texel unchanged (200 * 128 >> 7 = 200), so the draw takes the
		// cheaper function that copies it.
		if (sel.tfx == 0 && sel.tcc && c.colours_equal && vt.m_min.c.eq(GSVector4i(128)))
			sel.tfx = 1;

		c.state.CalculatePrimitiveCoversWithoutGaps();
		const bool mip = c.state.IsMipMapActive();
		const GSVector4 st(vt.m_min.t.x, vt.m_min.t.y, vt.m_max.t.x, vt.m_max.t.y);
		GIFRegTEX0 TEX0f = c.ctx.GetSizeFixedTEX0(st, sel.ltf, mip);
		if (mip)
			LimitSize(TEX0f);
		const GSVector4i r0 = c.state.GetTextureMinMax(TEX0f, c.ctx.CLAMP, sel.ltf, true).rect;
		GSTextureCacheSW::Texture* t = c.sources.Level(0, 0, TEX0f, c.env.TEXA, r0);
		if (!t)
			return false;
		// Stored less 3 to fit the selector's field: rows of 256 texels have log 8 and store 5.
		sel.tw = (t->rowWidthLog - 3) & 7;

		if (mip)
		{
			if (!FillMipLevels(c, TEX0f))
				return false;
		}
		else
		{
			FillFixedCoordinates(c);
		}

		FillWrap(c, TEX0f);
		return true;
	}

	// The 4x4 dither matrix, expanded once per DIMX into the rows the scanline adds.
	void FillDither(FillContext& c)
	{
		isa_native::GSDitherRows& dither = c.dither;
		c.sel.dthe = 1;
		const u64 dimx = RegBits(c.env.DIMX);
		// The rows are kept between draws. A separate flag marks them as filled, because any
		// 64-bit value can be a matrix and none can mean "not yet".
		if (!dither.expanded || dimx != dither.source)
		{
			for (int r = 0; r < 4; r++)
				for (int col = 0; col < 4; col++)
				{
					// Entries are 3-bit signed numbers, 4 bits apart in a row and 16 bits between
					// rows: 3 stays 3, 4 becomes -4 and 7 becomes -1. Each matrix row fills two
					// table rows, one with the value in both lanes of a pair and one with 0 in the
					// second.
					const int v = static_cast<int>((dimx >> (16 * r + 4 * col)) & 7);
					const s16 d = static_cast<s16>(v >= 4 ? v - 8 : v);
					dither.rows[2 * r].I16[2 * col] = d;
					dither.rows[2 * r].I16[2 * col + 1] = d;
					dither.rows[2 * r + 1].I16[2 * col] = d;
					dither.rows[2 * r + 1].I16[2 * col + 1] = 0;
				}
			dither.source = dimx;
			dither.expanded = true;
		}
		c.gd.ditherTable = c.sources.Dither(dither.rows);
	}

	// Fog, destination alpha, blending and what the frame write needs of them.
	void FillBlend(FillContext& c)
	{
		GSScanlineSelector& sel = c.sel;
		GSScanlineConstants& gd = c.gd;
		const GSDrawingEnvironment& env = c.env;
		const GSDrawingContext& ctx = c.ctx;
		if (c.PRIM.FGE)
		{
			sel.fge = 1;
			gd.fogRB = GSVector4i(static_cast<int>(env.FOGCOL.FCR | (env.FOGCOL.FCB << 16)));
			gd.fogGA = GSVector4i(static_cast<int>(env.FOGCOL.FCG));
		}
		if (c.fpsm_reg != 0x01)
		{
			sel.date = c.TEST.DATE;
			sel.datm = c.TEST.DATM;
		}
		if (!c.state.IsOpaque())
		{
			sel.abe = c.PRIM.ABE;
			sel.blenda = ctx.ALPHA.A;
			sel.blendb = ctx.ALPHA.B;
			sel.blendc = ctx.ALPHA.C;
			sel.blendd = ctx.ALPHA.D;
			sel.pabe = env.PABE.PABE;
			sel.aa1 = c.state.IsCoverageAlpha();
			// FIX moves up 7 bits and still fits a signed 16-bit lane: 128 becomes 16384, and 255
			// becomes 32640.
			gd.blendFix = GSVector4i::broadcast16(static_cast<int>(ctx.ALPHA.FIX << 7));
		}
		const u32 fmf = c.fm & c.fmsk;
		// The old pixel has to be read when blending uses it (selector value 1), when its alpha is
		// tested, when failed pixels keep their alpha, or when the mask protects some bits of the
		// format but not all, as 0xFF000000 does in a 32-bit frame.
		sel.rfb = sel.blenda == 1 || sel.blendb == 1 || sel.blendc == 1 || sel.blendd == 1 || sel.date ||
			(sel.atst != 1 && sel.afail == 3) || (sel.fpsm <= 2 && fmf != 0 && fmf != c.fmsk);
		sel.cclamp = env.COLCLAMP.CLAMP;
		sel.fba = ctx.FBA.FBA;
		if (env.DTHE.DTHE)
			FillDither(c);
	}

	// The colour path, when the frame is written or tested. False when a texture level cannot be had.
	bool FillColour(FillContext& c)
	{
		GSScanlineSelector& sel = c.sel;
		sel.fpsm = GSLocalMemory::m_psm[c.fpsm_reg].colorClass & 3;
		// Colours are interpolated only where they can differ inside a line or triangle.
		if ((sel.prim == 1 || sel.prim == 2) && !c.colours_equal)
			sel.iip = c.PRIM.IIP;
		if (c.PRIM.TME && !FillTexture(c))
			return false;
		FillBlend(c);
		return true;
	}

	// Sets the depth test and the depth write. Test methods 0 and 1 (none pass, all pass) need no
	// comparison per pixel; GSFillScanlineGlobalData has turned method 0 into full masks by now.
	// When neither test nor write remains, zpsm stays 3.
	void FillDepth(FillContext& c)
	{
		GSScanlineSelector& sel = c.sel;
		const GIFRegTEST& TEST = c.TEST;
		sel.ztest = TEST.ZTE && TEST.ZTST >= 2;
		sel.zw = c.zm != 0xFFFFFFFFu;
		if (!(sel.ztest || sel.zw))
			return;
		sel.zpsm = GSLocalMemory::m_psm[c.ctx.ZBUF.PSM].colorClass & 3;
		// The largest depth of the format: 0xFFFFFFFF, 0xFFFFFF or 0xFFFF for classes 0, 1 and 2.
		// A batch that reaches z = 70000 in a 16-bit buffer needs clamping to 65535.
		const u32 zmax = 0xFFFFFFFFu >> (8 * sel.zpsm);
		sel.ztst = sel.ztest ? TEST.ZTST : 1;
		sel.zequal = c.depth_equal;
		const int m = GSVector4i(GSVector4(c.vt.m_max.p.z)).x; // saturating: 2^31 and above give 2^31 - 1
		sel.zoverflow = m == INT32_MIN;
		sel.zclamp = static_cast<u32>(m) > zmax;
	}

	// The write masks in the formats' own bits.
	void FillWriteMasks(FillContext& c)
	{
		GSScanlineConstants& gd = c.gd;
		const GSScanlineSelector& sel = c.sel;
		const u32 fm = c.fm;
		gd.frameMask = GSVector4i(static_cast<int>(fm));
		gd.depthMask = GSVector4i(static_cast<int>(c.zm));
		if (sel.fpsm == 1)
			gd.frameMask = gd.frameMask | GSVector4i(static_cast<int>(0xFF000000u));
		else if (sel.fpsm == 2)
		{
			// The mask comes in 32-bit colour layout and is packed to 5 bits each of red, green
			// and blue plus 1 of alpha. Protecting red, 0x000000FF, gives 0x001F, and the upper
			// half is set because a pixel has only 16 bits.
			const u32 m = ((fm & 0x8000F800u) >> 16) | ((fm & 0x00F800F8u) >> 9) | ((fm & 0x8000F800u) >> 6) |
				((fm & 0x00F800F8u) >> 3) | 0xFFFF0000u;
			gd.frameMask = GSVector4i(static_cast<int>(m));
		}
		if (sel.zpsm == 1)
			gd.depthMask = gd.depthMask | GSVector4i(static_cast<int>(0xFF000000u));
		else if (sel.zpsm == 2)
			gd.depthMask = gd.depthMask | GSVector4i(static_cast<int>(0xFFFF0000u));
	}

	// A sprite inside the clip, without tests, on whole groups of four pixels needs no per-pixel mask.
	void FillNoTest(FillContext& c)
	{
		GSScanlineSelector& sel = c.sel;
		GSRasterizerData& data = c.data;
		// Reads ftest and ztest, so it has to run after both are set.
		if (!(sel.prim == 3 && !sel.ftest && !sel.ztest && data.bounds.rintersect(data.clipRect).eq(data.bounds)))
			return;
		sel.notest = 1;
		const int ofx = static_cast<int>(c.ctx.XYOFFSET.OFX);
		// X is in sixteenths of a pixel and is rounded up to a whole one. An X of 128 past the
		// offset gives pixel 8, a multiple of 4; 129 gives pixel 9, and one such vertex brings the
		// mask back for the whole draw.
		for (u32 i = 0; i < c.vb.tail; i++)
			if ((((static_cast<int>(c.vb.buff[i].XYZ.X) - ofx + 15) >> 4) & 3) != 0)
			{
				sel.notest = 0;
				break;
			}
	}
} // namespace

// Builds the constants and selector of one draw from the current registers and the traced batch.
// It returns false when there is nothing to draw or a texture level cannot be had, and the
// constants are then only partly filled. The record's vertices, bounds and clipRect must be set
// before the call.
bool isa_native::GSFillScanlineGlobalData(GSState& state, const GSDrawingEnvironment& env, GSVertexTrace& vt,
	const GSVertexBuffer& vb, GSDitherRows& dither, GSScanlineSources& sources, GSRasterizerData& data)
{
	const GSDrawingContext& ctx = *state.GetActiveContext();
	const GIFRegTEST& TEST = ctx.TEST;
	const u32 fpsm_reg = static_cast<u32>(ctx.FRAME.PSM);
	FillContext c{state, env, vt, vb, dither, sources, data, data.constants, data.constants.selector, ctx, *state.GetActivePrim(),
		state.GetLocalMemory(), TEST, ctx.TEX0, GSLocalMemory::m_psm[ctx.TEX0.PSM], fpsm_reg, static_cast<u32>(ctx.FRAME.FBMSK),
		ctx.ZBUF.ZMSK ? 0xFFFFFFFFu : (TEST.ZTE ? 0u : 0xFFFFFFFFu), GSLocalMemory::m_psm[fpsm_reg].frameMask, false, false,
		false};

	FillLayouts(c);

	// Masks; a draw that writes nothing is dropped.
	if ((fpsm_reg & 0xF) == 1 && TEST.DATE)
		return false;
	// With a depth test that no pixel passes nothing can be written, so both masks are filled and
	// the draw is dropped below.
	if (TEST.ZTE && TEST.ZTST == 0)
		c.fm = c.zm = 0xFFFFFFFFu;

	// FillTexture copies the palette from this cache, so it is expanded first.
	if (c.PRIM.TME && c.tpsm.paletteSize)
		c.mem.m_clutCache.Read32(c.TEX0, env.TEXA);

	FillAlphaTest(c);

	GSScanlineSelector& sel = c.sel;
	sel.ftest = sel.atst != 1 || (TEST.DATE && fpsm_reg != 0x01);
	// Computed after the alpha test step, which may have folded the test into the masks.
	sel.fwrite = (c.fm & c.fmsk) != c.fmsk;
	if ((c.fm & c.fmsk) == c.fmsk && c.zm == 0xFFFFFFFFu)
		return false;

	c.colours_equal = (vt.m_eq & 0xFFFF) == 0xFFFF;
	c.depth_equal = (vt.m_eq >> 18) & 1;
	c.q_equal = (vt.m_eq >> 22) & 1;

	if ((sel.fwrite || sel.ftest) && !FillColour(c))
		return false;

	FillDepth(c);
	FillWriteMasks(c);
	FillNoTest(c);
	return true;
}

bool GSRendererSW::GetScanlineGlobalData(SharedData& data)
{
	// Levels come from the texture cache; the palette and dither table are copied into the draw's
	// block of the heap, since the draw is queued and the next one may change them.
	class Sources final : public isa_native::GSScanlineSources
	{
	public:
		Sources(GSRendererSW& r, SharedData& d)
			: m_r(r)
			, m_d(d)
		{
		}
		GSTextureCacheSW::Texture* Level(
			u32 level, u32 row_width, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GSVector4i& rect) override
		{
			GSTextureCacheSW::Texture* t = m_r.textureCache->Lookup(TEX0, TEXA, row_width);
			if (t)
			{
				// Levels must be added in ascending order, as each one ends the list behind itself
				// and would cut off a higher level already there. Level 6 puts the end in entry 7,
				// so the list needs 8 entries.
				m_d.textureSources[level] = {rect, t};
				m_d.textureSources[level + 1].texture = nullptr;
			}
			return t;
		}
		u32* Palette() override { return static_cast<u32*>(m_r.drawHeap.alloc(1024, 32)); }
		const GSVector4i* Dither(const GSVector4i* rows) override
		{
			// 8 rows of 16 bytes, the size FillDither expands.
			GSVector4i* table = static_cast<GSVector4i*>(m_r.drawHeap.alloc(128, 32));
			std::memcpy(static_cast<void*>(table), rows, 128);
			return table;
		}

	private:
		GSRendererSW& m_r;
		SharedData& m_d;
	} sources(*this, data);
	return isa_native::GSFillScanlineGlobalData(*this, *m_active_env, m_vertex_trace, *m_active_vertices, dither, sources, data);
}
