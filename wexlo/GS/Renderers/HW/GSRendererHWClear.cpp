// Clears done without drawing: on the target textures themselves and in GS local memory, whole page
// rows at a time where the rectangle allows it, and the predicates saying a draw ignores what the
// frame buffer held before.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSUtil.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

namespace
{
	// ALPHA selector values. For A, B and D, 1 picks the old frame colour and 2 picks zero; for C,
	// 1 picks the old frame alpha and 2 the FIX constant, so the same number differs by field.
	constexpr u32 BLEND_CD = 1, BLEND_ZERO = 2;
	constexpr u32 BLEND_AD = 1, BLEND_FIX = 2;
	constexpr u32 ATST_NEVER = 0;
	constexpr u32 ZTST_ALWAYS = 1;
	constexpr u32 AFAIL_RGB_ONLY = 3;
	constexpr u32 PSMCT32 = 0x00;

	// Packs 8-8-8-8 into 5-5-5-1 by dropping low bits: 0x80FF8040 becomes 0xFE08. Alpha keeps only
	// its top bit, so anything below 0x80 turns into 0. Masks go through it too, so mask bits in
	// the low three bits of a colour channel are lost.
	u32 To16(u32 c)
	{
		return ((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10) | (((c >> 31) & 1) << 15);
	}

	// How one pixel class takes the clear value: what is written and which old bits stay.
	enum class ClearClass
	{
		None,
		Bits32,
		Bits24,
		Bits16,
	};

	// Fills whole pages (8 KiB aligned) with a 16-byte pattern.
	void FillPages(u8* p, size_t bytes, __m128i v)
	{
		// The stores are the aligned kind and fault on an address that is not a multiple of 16.
		// The loop writes 64 bytes a step, so a byte count that is not a multiple of 64 would run
		// past the end.
		__m128i* w = reinterpret_cast<__m128i*>(p);
		const size_t n = bytes / 16;
		for (size_t i = 0; i < n; i += 4)
		{
			_mm_store_si128(w + i, v);
			_mm_store_si128(w + i + 1, v);
			_mm_store_si128(w + i + 2, v);
			_mm_store_si128(w + i + 3, v);
		}
	}

	// Formats that are neither 32 nor 16 bits per pixel give None, which makes
	// ClearLocalMemoryRect return without writing. A 32-bit clear with exactly the alpha byte
	// masked counts as Bits24; other masks stay in Bits32 and are honoured through `keep`.
	ClearClass ClassOf(u32 psm, u32 mask)
	{
		const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[psm & 63];
		if (e.bitsPerPixel == 32 && psm == PSMCT32 && mask == 0xFF000000u)
			return ClearClass::Bits24;
		if (e.bitsPerPixel == 32)
			return e.transferBitsPerPixel == 24 ? ClearClass::Bits24 : ClearClass::Bits32;
		if (e.bitsPerPixel == 16)
			return ClearClass::Bits16;
		return ClearClass::None;
	}
} // namespace

// Set bits in `mask` protect the old contents. `colour` is in 8-8-8-8 form for colour formats and
// a raw depth value for depth formats.
void GSRendererHW::ClearLocalMemoryRect(GSLocalMemory& mem, const GSOffset& off, const GSVector4i& r, u32 colour, u32 mask)
{
	const u32 psm = off.psm;
	const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[psm & 63];
	// The mask belongs to the colour buffer. ClearGSLocalMemory passes it for depth clears as
	// well, so it has to be dropped here or masked colour bits would survive in depth.
	if (e.isDepth)
		mask = 0;
	const ClearClass cls = ClassOf(psm, mask);
	if (cls == ClearClass::None || r.rempty())
		return;

	// 32-bit words keep `keep` of the old value; 16-bit pixels are written in 5-5-5-1 form, except
	// depth, which stores its low 16 bits as they are.
	u32 keep = mask;
	// A 24-bit pixel does not own the top byte of its word, where other data may live. Clearing
	// 0x55AAAAAA with 0x80112233 must give 0x55112233: `value` loses its top byte and the old one
	// is kept.
	if (cls == ClearClass::Bits24)
		keep = mask | 0xFF000000u;
	u32 value = colour & ~keep;
	u16 keep16 = 0, value16 = 0;
	if (cls == ClearClass::Bits16)
	{
		keep16 = static_cast<u16>(e.isDepth ? 0 : To16(mask));
		value16 = static_cast<u16>((e.isDepth ? colour : To16(colour)) & ~keep16);
	}

	const GSSwizzleInfo& sw = off.swizzle;
	const u32 bw = off.bwPages << (sw.pageShiftX - 6);
	const GSVector2i& pgs = e.pageSize;
	int row = r.y;
	// Base addresses count 256-byte blocks, 32 to a page. The rectangle must start at the buffer's
	// origin, end on a page column and be no wider than the buffer; otherwise its pages would be
	// shared with pixels outside it or run into the next row.
	if (off.bp % 32 == 0 && r.x == 0 && r.y == 0 && r.z % pgs.x == 0 && bw >= static_cast<u32>(r.z / 64))
	{
		// Whole page rows: each page is 8 KiB of consecutive memory, and the pages of a row (of every
		// row, when the rectangle is as wide as the buffer) follow each other. A base inside a page
		// spreads each page of the buffer over two pages of memory, so only the per-pixel path fits it.
		const u32 rows = static_cast<u32>(r.w / pgs.y);
		const u32 across = static_cast<u32>(r.z / pgs.x);
		const u32 base = off.bp / 32;
		const auto fill = [&](u32 first_page, u32 pages)
		{
			u8* p = mem.vm8() + static_cast<size_t>(first_page) * 8192;
			if (cls == ClearClass::Bits16)
			{
				u16* w = reinterpret_cast<u16*>(p);
				const size_t n = static_cast<size_t>(pages) * 4096;
				if (keep16 == 0)
					FillPages(p, n * 2, _mm_set1_epi16(static_cast<short>(value16)));
				else
					for (size_t i = 0; i < n; i++)
						w[i] = static_cast<u16>(value16 | (w[i] & keep16));
			}
			else
			{
				u32* w = reinterpret_cast<u32*>(p);
				const size_t n = static_cast<size_t>(pages) * 2048;
				if (keep == 0)
					FillPages(p, n * 4, _mm_set1_epi32(static_cast<int>(value)));
				else
					for (size_t i = 0; i < n; i++)
						w[i] = value | (w[i] & keep);
			}
		};
		const bool whole_rows = across == off.bwPages;
		u32 run_start = 0, run_len = 0;
		for (u32 pr = 0; pr < rows; pr++)
		{
			for (u32 px = 0; px < across; px++)
			{
				// Page numbers wrap at 512. A wrapped page never equals run_start + run_len, so
				// the run is closed there and no fill passes the end of memory: base 510 with four
				// consecutive pages fills 510-511, then 0-1.
				const u32 page = (base + pr * off.bwPages + px) & 511;
				if (run_len != 0 && page == run_start + run_len && (whole_rows || px != 0))
				{
					run_len++;
					continue;
				}
				if (run_len != 0)
					fill(run_start, run_len);
				run_start = page;
				run_len = 1;
			}
		}
		// The loop writes a run only when the next one starts, so the last run is still pending
		// here.
		if (run_len != 0)
			fill(run_start, run_len);
		row = static_cast<int>(rows) * pgs.y;
	}

	// The remaining rows pixel by pixel through the layout's address tables.
	for (int y = row; y < r.w; y++)
	{
		for (int x = r.x; x < r.z; x++)
		{
			// The address counts pixels of the format's own size, hence the different wrap masks
			// for the 16-bit and 32-bit views of memory.
			const u32 a = sw.pa(x, y, off.bp, bw);
			if (cls == ClearClass::Bits16)
			{
				u16& w = mem.vm16()[a & (GSLocalMemory::m_vmsize / 2 - 1)];
				w = static_cast<u16>(value16 | (w & keep16));
			}
			else
			{
				u32& w = mem.vm32()[a & (GSLocalMemory::m_vmsize / 4 - 1)];
				w = value | (w & keep);
			}
		}
	}
}

void GSRendererHW::ClearGSLocalMemory(const GSOffset& off, const GSVector4i& r, u32 vert_color)
{
	ClearLocalMemoryRect(m_local_memory, off, r, vert_color, static_cast<u32>(m_draw_ctx.FRAME.FBMSK));
}

// True when the colour written does not depend on the old colour. Blending computes (A - B) * C +
// D, so a term that selects the old colour counts as a read unless the result is known to be zero.
bool GSRendererHW::IsDiscardingDstRGB()
{
	const GIFRegALPHA& A = m_active_context->ALPHA;
	if (m_active_prim->ABE && !IsOpaque())
	{
		const bool reads_cd = A.A == BLEND_CD || A.B == BLEND_CD || A.D == BLEND_CD;
		// With C a FIX of 0 the product vanishes and only D is left, so the old colour in A or B
		// does no harm as long as D is zero.
		const bool zero =
			(A.C == BLEND_FIX && A.FIX == 0) ? A.D == BLEND_ZERO : (A.A == BLEND_ZERO && A.B == BLEND_ZERO && A.D == BLEND_ZERO);
		if (reads_cd && !zero)
			return false;
	}
	// Only mask bits the format really stores matter; one such bit set in the colour channels
	// means part of the old colour survives.
	const u32 fmask = GSLocalMemory::m_psm[m_draw_ctx.FRAME.PSM].frameMask & 0x00FFFFFFu;
	return (static_cast<u32>(m_draw_ctx.FRAME.FBMSK) & fmask) == 0;
}

bool GSRendererHW::IsDiscardingDstAlpha() const
{
	// Old alpha used as the blend factor is an input to the draw, even if the alpha byte is
	// overwritten afterwards.
	if (m_active_prim->ABE && m_active_context->ALPHA.C == BLEND_AD)
		return false;
	const u32 fmask = GSLocalMemory::m_psm[m_draw_ctx.FRAME.PSM].frameMask & 0xFF000000u;
	if (static_cast<u32>(m_draw_ctx.FRAME.FBMSK) & fmask)
		return false;
	const GIFRegTEST& T = m_draw_ctx.TEST;
	if (!T.ATE)
		return true;
	// A test that never passes, with RGB_ONLY on failure, writes colour and leaves alpha alone, so
	// the old alpha stays visible.
	return !(m_draw_ctx.FRAME.PSM == PSMCT32 && T.ATST == ATST_NEVER && T.AFAIL == AFAIL_RGB_ONLY);
}

// Returns true only when no passed target still needs the draw; a null target counts as done.
// False does not mean nothing happened: the colour target may have been cleared before depth was
// turned down.
bool GSRendererHW::TryTargetClear(
	GSTextureCache::Target* rt, GSTextureCache::Target* ds, bool preserve_rt_color, bool preserve_depth)
{
	const GSVertexTrace& vt = m_vertex_trace;
	// A clear has a single value, so the vertices must agree in colour (the low 16 bits) and in Z
	// (bit 18).
	if (m_active_indices->tail == 0 || (vt.m_eq & 0xFFFFu) != 0xFFFFu || !(vt.m_eq & (1u << 18)))
		return false;
	// A target that keeps its contents is not cleared: the draw itself still has to write it.
	bool cleared = !(rt && preserve_rt_color) && !(ds && preserve_depth);
	if (rt && !preserve_rt_color)
	{
		const u32 fpsm = static_cast<u32>(m_draw_ctx.FRAME.PSM);
		u64 dimx;
		std::memcpy(&dimx, &m_active_env->DIMX, sizeof(dimx));
		// Dithering varies the colour from pixel to pixel, which one clear value cannot reproduce.
		// It matters only for 16-bit frames, and an all-zero matrix adds nothing.
		const bool dithered =
			m_active_env->DTHE.DTHE && GSConfig.dithering_ps2 != 0 && GSLocalMemory::m_psm[fpsm].bitsPerPixel == 16 && dimx != 0;
		// The device clear covers the whole texture, so the draw must contain all of the valid
		// area. A draw of 640x224 over a valid 640x448 fails this test.
		if (dithered || !m_draw_rect.rintersect(rt->m_valid_rect).eq(rt->m_valid_rect))
		{
			cleared = false;
		}
		else
		{
			u32 c = GetConstantDirectWriteMemClearColor();
			const bool is24 = GSLocalMemory::m_psm[rt->m_TEX0.PSM & 63].transferBitsPerPixel == 24;
			const u32 a = c >> 24;
			// Alpha above 128 would overflow when doubled, so it is stored as it is and the target
			// is marked unscaled. 0x40 becomes 0x80.
			if (!is24 && a <= 128)
			{
				// Targets hold alpha doubled for blending: 128 becomes 255.
				const u32 doubled = a & 0x80 ? 255 : a * 2;
				c = (c & 0x00FFFFFFu) | (doubled << 24);
				rt->m_alpha_scaled = true;
			}
			else
			{
				rt->m_alpha_scaled = false;
			}
			g_gs_device->ClearRenderTarget(rt->m_texture, c);
			// The clear replaces the whole texture, so regions still marked for update must be
			// forgotten or they would be reloaded over it.
			rt->m_dirty_rects.clear();
			if (!is24)
			{
				// The range is kept in undoubled units, hence `a` and not the alpha in `c`.
				// Targets not in 32-bit format hold one alpha bit, so the value becomes 0 or 0x80.
				// A 24-bit target keeps its former range.
				int alpha = static_cast<int>(a);
				if (!rt->m_32bit_format)
					alpha &= 0x80;
				rt->m_alpha_max = rt->m_alpha_min = alpha;
			}
			rt->m_alpha_range = false;
		}
	}
	if (ds && !preserve_depth)
	{
		if (!m_draw_rect.rintersect(ds->m_valid_rect).eq(ds->m_valid_rect))
			return false;
		const u32 zpsm = static_cast<u32>(m_draw_ctx.ZBUF.PSM);
		// Z is clamped to the format's largest value, not truncated: 0x01000000 in a 24-bit buffer
		// becomes 0x00FFFFFF, where cutting off bits would give 0.
		const u32 zmax = (zpsm & 0xF) == 0 ? 0xFFFFFFFFu : (zpsm & 0xF) == 1 ? 0x00FFFFFFu : 0x0000FFFFu;
		const u32 at = vt.m_primclass == GS_SPRITE_CLASS ? 1 : 0;
		const u32 z =
			std::min(m_active_vertices->buff[m_active_indices->buff[std::min(at, m_active_indices->tail - 1)]].XYZ.Z, zmax);
		// All depth formats share the scale of 2^-32, so 0x80000000 becomes 0.5 and a full 24-bit
		// depth ends just below 1/256.
		g_gs_device->ClearDepth(ds->m_texture, static_cast<float>(static_cast<double>(z) * 0x1p-32));
		ds->m_dirty_rects.clear();
		// Alpha as it appears when the depth bits are read as colour: the top byte, or for 16-bit
		// formats bit 15 moved to 0x80, so Z 0x8000 gives 128.
		int alpha = static_cast<int>(z >> 24);
		if ((zpsm & 0xF) >= 2)
			alpha = static_cast<int>((z >> 8) & 0x80);
		ds->m_alpha_max = ds->m_alpha_min = alpha;
	}
	return cleared;
}

// Brings the active context back in line with its own registers after a draw. The detection
// functions below edit the draw's copy in m_draw_ctx, so offsets are rebuilt where that copy
// differs from the context.
void GSRendererHW::CleanupDraw(bool invalidate_temp_src)
{
	if (invalidate_temp_src)
		g_texture_cache->InvalidateTemporarySource();
	GSDrawingContext& ctx = *m_active_context;
	ctx.UpdateScissor();
	const GIFRegFRAME& F = ctx.FRAME;
	const GIFRegFRAME& CF = m_draw_ctx.FRAME;
	if (F.FBP != CF.FBP || F.FBW != CF.FBW || F.PSM != CF.PSM)
		ctx.fb_offset = GSLocalMemory::GetOffset(static_cast<u32>(F.FBP) * 32, static_cast<u32>(F.FBW), static_cast<u32>(F.PSM));
	const GIFRegZBUF& Z = ctx.ZBUF;
	const GIFRegZBUF& CZ = m_draw_ctx.ZBUF;
	if (Z.ZBP != CZ.ZBP || Z.PSM != CZ.PSM)
		ctx.zb_offset = GSLocalMemory::GetOffset(static_cast<u32>(Z.ZBP) * 32, static_cast<u32>(F.FBW), static_cast<u32>(Z.PSM));
}

// Writes the clear into GS local memory and drops cached targets it makes stale. True means that
// each of colour and depth is either absent or invalidated, so nothing is left to draw.
bool GSRendererHW::TryGSMemClear(bool no_rt, bool preserve_rt, bool invalidate_rt, u32 rt_end_bp, bool no_ds, bool preserve_z,
	bool invalidate_z, u32 ds_end_bp)
{
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GIFRegZBUF& ZBUF = m_draw_ctx.ZBUF;
	const u32 fbw = static_cast<u32>(FRAME.FBW);
	if (m_active_indices->tail == 0)
		return false;
	// Only a draw known to cover its rectangle without gaps may stand in for a clear.
	if (m_primitive_cover == CoverGaps || m_primitive_cover == CoverUnknown ||
		m_draw_rect.width() < static_cast<int>(fbw) * 64 - 64)
		return false;

	const auto record = [this](u32 bp, u32 bw, u32 psm)
	{
		GIFRegBITBLTBUF b = {};
		b.DBP = bp;
		b.DBW = bw;
		b.DPSM = psm;
		RecordUpload(b, m_draw_rect, 3);
	};
	const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
	// A preserved frame is still written when the draw is opaque and only the mask makes it
	// preserved, because ClearGSLocalMemory keeps the masked bits.
	if (!no_rt && (!preserve_rt || (IsOpaque() && fbmsk != 0)))
	{
		const u32 bp = static_cast<u32>(FRAME.FBP) * 32, psm = static_cast<u32>(FRAME.PSM);
		const GSOffset off = GSLocalMemory::GetOffset(bp, fbw, psm);
		ClearGSLocalMemory(off, m_draw_rect, GetConstantDirectWriteMemClearColor());
		const u32 start = GSLocalMemory::GetStartBlockAddress(bp, fbw, psm, m_draw_rect);
		// If the frame's target stays in use, only targets contained in the range are dropped, and
		// the mask is passed along. Otherwise the whole area is invalidated and the clear is
		// recorded like an upload.
		if (preserve_rt || !invalidate_rt)
		{
			g_texture_cache->InvalidateContainedTargets(start, rt_end_bp, psm, fbw, fbmsk, false);
		}
		else
		{
			g_texture_cache->InvalidateVideoMem(off, m_draw_rect, false);
			g_texture_cache->InvalidateContainedTargets(start, rt_end_bp, psm, fbw, 0, false);
			record(bp, fbw, psm);
		}
	}
	if (!no_ds && !preserve_z)
	{
		const u32 bp = static_cast<u32>(ZBUF.ZBP) * 32, psm = static_cast<u32>(ZBUF.PSM);
		const GSOffset off = GSLocalMemory::GetOffset(bp, fbw, psm);
		const u32 zmax = (psm & 0xF) == 0 ? 0xFFFFFFFFu : (psm & 0xF) == 1 ? 0x00FFFFFFu : 0x0000FFFFu;
		const u32 at = std::min<u32>(1, m_active_indices->tail - 1);
		const u32 z = std::min(m_active_vertices->buff[m_active_indices->buff[at]].XYZ.Z, zmax);
		ClearGSLocalMemory(off, m_draw_rect, z);
		// Memory has been filled by now in either case; without invalidate_z the cached depth
		// stays and the function reports false.
		if (invalidate_z)
		{
			const u32 start = GSLocalMemory::GetStartBlockAddress(bp, fbw, psm, m_draw_rect);
			g_texture_cache->InvalidateVideoMem(off, m_draw_rect, false);
			g_texture_cache->InvalidateContainedTargets(start, ds_end_bp, psm, fbw, 0, false);
			record(bp, fbw, psm);
		}
	}
	return (invalidate_rt || no_rt) && (invalidate_z || no_ds);
}

// Recognises a clear that writes alternate strips through the colour buffer and the strips between
// them through depth, and turns it into one colour sprite over the whole area.
bool GSRendererHW::DetectStripedDoubleClear(bool& no_rt, bool& no_ds)
{
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	GIFRegZBUF& ZBUF = m_draw_ctx.ZBUF;
	const int fbp = static_cast<int>(FRAME.FBP), zbp = static_cast<int>(ZBUF.ZBP);
	// With equal bases the two layouts put the same pixel in opposite halves of a page, so strips
	// are half a page wide. With bases one page apart they are a full page wide.
	const bool apart = std::abs(fbp - zbp) == 1 && FRAME.FBW >= 2;
	if (ZBUF.ZMSK || !(fbp == zbp || apart))
		return false;
	const u32 fpsm = static_cast<u32>(FRAME.PSM), zpsm = static_cast<u32>(ZBUF.PSM);
	// The low digit must match, so pixels are the same size, while the 0x30 bits must differ, so
	// one format is colour and the other depth.
	if ((fpsm & 0xF) != (zpsm & 0xF) || (fpsm & 0x30) == (zpsm & 0x30))
		return false;
	const GSVertexTrace& vt = m_vertex_trace;
	const GSVertexBuffer& vb = *m_active_vertices;
	if ((vt.m_eq & 0xFFFFu) != 0xFFFFu || !(vt.m_eq & (1u << 18)) || vb.tail < 2)
		return false;
	u32 rgba;
	std::memcpy(&rgba, &vb.buff[1].RGBAQ, sizeof(rgba));
	// The merged clear writes colour only, so the depth value must have the same bits as the
	// colour.
	if (vb.buff[1].XYZ.Z != rgba)
		return false;

	// Colour and depth interleaved in strips: every step between vertices is at most one strip.
	const int pw = GSLocalMemory::m_psm[fpsm].pageSize.x;
	const int strip = apart ? pw : pw / 2;
	int largest = 0;
	for (u32 i = 1; i < vb.tail; i++)
	{
		// Vertex positions carry four fraction bits, so dividing by 16 gives pixels. With 64-pixel
		// pages and equal bases the limit is 32, and at least one step must reach it.
		const int step = std::abs(static_cast<int>(vb.buff[i].XYZ.X) - static_cast<int>(vb.buff[i - 1].XYZ.X)) / 16;
		if (step > strip)
			return false;
		largest = std::max(largest, step);
	}
	if (largest != strip)
		return false;

	GSVector4i rect = m_draw_rect;
	// The drawn rectangle lacks the outermost strip that depth covered. With equal bases, 32..640
	// grows left to 0..640, while 0..608 grows right to 0..640.
	if (fbp >= zbp && rect.x != 0)
		rect.x -= strip;
	else
		rect.z += strip;
	ReplaceVerticesWithSprite(rect, rect, GSVector2i(1, 1), m_active_context->pixel_scissor);
	m_draw_rect = rect;
	ZBUF.ZMSK = 1;
	no_rt = false;
	no_ds = true;
	return true;
}

// Colour and depth start at the same address, so one of the two writes is redundant. Picks the one
// to keep and switches the other off in the draw's registers.
bool GSRendererHW::DetectRedundantBufferClear(bool& no_rt, bool& no_ds, u32 fm_mask)
{
	GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	GIFRegZBUF& ZBUF = m_draw_ctx.ZBUF;
	if (ZBUF.ZMSK || FRAME.FBP != ZBUF.ZBP)
		return false;
	const u32 fpsm = static_cast<u32>(FRAME.PSM), zpsm = static_cast<u32>(ZBUF.PSM);
	const GSLocalMemory::GSPsmEntry& fe = GSLocalMemory::m_psm[fpsm];
	const GSLocalMemory::GSPsmEntry& ze = GSLocalMemory::m_psm[zpsm];
	const u32 written = fm_mask & ~static_cast<u32>(FRAME.FBMSK) & fe.frameMask;
	// If the colour bits written and the depth bits do not overlap, as with alpha only over 24-bit
	// depth, both writes are needed.
	if ((written & ze.frameMask) == 0 || m_active_indices->tail < 2)
		return false;

	const GSVertex& v = m_active_vertices->buff[m_active_indices->buff[1]];
	// Zero is the same bit pattern in both formats, so the colour clear can stand for both.
	if ((m_vertex_trace.m_eq & (1u << 18)) && v.XYZ.Z == 0 && GetConstantDirectWriteMemClearColor() == 0 &&
		fe.bitsPerPixel != ze.bitsPerPixel)
	{
		ZBUF.ZMSK = 1;
		no_ds = true;
		no_rt = false;
		return true;
	}
	// Colour and depth arrange pixels differently inside a page, so the two writes hit the same
	// memory only over whole page columns.
	if (m_draw_rect.x % 64 != 0 || m_draw_rect.z % 64 != 0)
		return false;
	const int w = std::popcount(written);
	const int zb = ze.bitsPerPixel;
	const GSTextureCache::Target* t = g_texture_cache->GetTargetWithSharedBits(static_cast<u32>(ZBUF.ZBP) * 32, zpsm);
	// Depth wins when colour writes fewer bits, such as 24 against 32. On equal width it wins only
	// if the cache holds a target with valid colour sharing the depth bits.
	if (w < zb || (t && t->m_rgb_valid && w <= zb))
	{
		// The depth write is what matters: the colour write over the same memory goes.
		FRAME.FBMSK = 0xFFFFFFFFu;
		no_rt = true;
		no_ds = false;
	}
	else
	{
		ZBUF.ZMSK = 1;
		no_ds = true;
		no_rt = false;
	}
	return true;
}

// Recognises one buffer cleared in two halves, one through FRAME and the other through ZBUF, and
// replaces the draw with a single clear from the lower address. Several later tests reject pairs
// that are really separate buffers.
bool GSRendererHW::DetectDoubleHalfClear(bool& no_rt, bool& no_ds)
{
	GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	GIFRegZBUF& ZBUF = m_draw_ctx.ZBUF;
	const GIFRegTEST& TEST = m_draw_ctx.TEST;
	const GSVertexTrace& vt = m_vertex_trace;
	if (TEST.ZTST != ZTST_ALWAYS || ZBUF.ZMSK || m_active_indices->tail < 2)
		return false;
	const u32 fpsm = static_cast<u32>(FRAME.PSM), zpsm = static_cast<u32>(ZBUF.PSM);
	const GSLocalMemory::GSPsmEntry& fe = GSLocalMemory::m_psm[fpsm];
	const GSLocalMemory::GSPsmEntry& ze = GSLocalMemory::m_psm[zpsm];
	const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
	const u32 fbp = static_cast<u32>(FRAME.FBP), zbp = static_cast<u32>(ZBUF.ZBP), fbw = static_cast<u32>(FRAME.FBW);
	if ((fbmsk & fe.frameMask) && (fbmsk & ze.frameMask))
	{
		// Only a colour clear that leaves the alpha byte alone, over alpha that is all zero, can
		// double as a depth clear through the same masked bits.
		if ((fbmsk & fe.frameMask) != (fe.frameMask & 0xFF000000u) || fe.transferBitsPerPixel != 32 ||
			ze.transferBitsPerPixel != 32 || vt.m_max.c.a != 0 || vt.m_max.p.z >= 16777216.0f)
			return false;
		const u32 end = GSLocalMemory::GetEndBlockAddress(fbp * 32, fbw, fpsm, m_draw_rect);
		if (const GSTextureCache::Target* t = g_texture_cache->GetExactTarget(fbp * 32, fbw, GSTextureCache::ColorTarget, end);
			t && t->m_alpha_max > 0)
			return false;
	}

	if ((vt.m_eq & 0xFFFFu) != 0xFFFFu || !(vt.m_eq & (1u << 18)) || no_rt != no_ds)
		return false;
	const u32 zmax = (zpsm & 0xF) == 0 ? 0xFFFFFFFFu : (zpsm & 0xF) == 1 ? 0x00FFFFFFu : 0x0000FFFFu;
	const u32 clear_z = std::min(m_active_vertices->buff[m_active_indices->buff[1]].XYZ.Z, zmax);
	const u32 clear_c = GetConstantDirectWriteMemClearColor();
	// One value has to serve both halves, so the raw colour and the clamped depth must be
	// bit-identical.
	if (clear_c != clear_z)
		return false;

	const u32 low = std::min(fbp, zbp), high = std::max(fbp, zbp);
	const bool frame_upper = fbp == high;
	const GSVector2i& pgs = fe.pageSize;
	// Counts the pages touched, partly covered ones included. 640x224 with 64x32 pages is 10 x 7 =
	// 70, so the upper base may be at most 70 pages above the lower; further away there would be a
	// gap between the halves.
	const u32 across = static_cast<u32>((m_draw_rect.z + pgs.x - 1) / pgs.x - m_draw_rect.x / pgs.x);
	const u32 down = static_cast<u32>((m_draw_rect.w + pgs.y - 1) / pgs.y - m_draw_rect.y / pgs.y);
	const u32 n = across * down;
	if (low == high || high > low + n)
		return false;

	const u32 upper_psm = frame_upper ? fpsm : zpsm, lower_psm = frame_upper ? zpsm : fpsm;
	const int upper_type = frame_upper ? GSTextureCache::ColorTarget : GSTextureCache::DepthTarget;
	const int lower_type = frame_upper ? GSTextureCache::DepthTarget : GSTextureCache::ColorTarget;
	const bool shared_alpha = (fe.frameMask & ze.frameMask & 0xFF000000u) != 0;
	const auto alpha_matches = [shared_alpha](const GSTextureCache::Target* t)
	{ return t->m_alpha_low_valid ? shared_alpha : t->m_alpha_high_valid == shared_alpha; };
	{
		const u32 end = GSLocalMemory::GetEndBlockAddress(high * 32, fbw, upper_psm, m_draw_rect);
		// The upper half already holds a recent picture of its own: these are two buffers after all.
		if (const GSTextureCache::Target* t = g_texture_cache->GetExactTarget(high * 32, fbw, upper_type, end);
			t && t->m_rgb_valid && alpha_matches(t) && t->m_age < 2)
			return false;
	}

	// A mask that hides just the byte 24-bit depth lacks makes a 32-bit colour write cover the
	// same bits as the depth write.
	const u32 stretch_mask = ze.transferBitsPerPixel == 24 ? 0xFF000000u : 0u;
	const bool stretch =
		(fe.transferBitsPerPixel == ze.transferBitsPerPixel || fe.colorClass == ze.colorClass || fbmsk == stretch_mask) &&
		GSUtil::HasCompatibleBits(fpsm & 0xF, zpsm & 0xF);
	if (!stretch)
	{
		if (clear_c == 0 && g_texture_cache->GetExactTarget(low * 32, fbw, lower_type, high * 32 + 32))
		{
			// Both halves are cleared to zero through buffers of unlike formats: what the targets
			// there held is gone either way.
			g_texture_cache->InvalidateVideoMemType(GSTextureCache::ColorTarget, low * 32, fpsm, fbmsk, false);
			g_texture_cache->InvalidateVideoMemType(GSTextureCache::DepthTarget, low * 32, zpsm, 0, false);
			g_texture_cache->InvalidateVideoMemType(GSTextureCache::ColorTarget, high * 32, fpsm, fbmsk, false);
			g_texture_cache->InvalidateVideoMemType(GSTextureCache::DepthTarget, high * 32, zpsm, 0, false);
		}
		return false;
	}

	if (frame_upper && m_flush_reason == FLUSH_CLUT_CHANGE)
		return false;
	const int other_ctx =
		m_flush_reason == FLUSH_CONTEXT_CHANGE ? static_cast<int>(m_live_env.PRIM.CTXT) : (m_batch_context == 0 ? 1 : 0);
	const GSDrawingContext& oc = m_live_env.CTXT[other_ctx];
	// The scissor's last line is inclusive, so a full-width draw 448 high against SCAY1 447
	// already fills the other context's whole frame and is not half of anything.
	if (static_cast<u32>(oc.FRAME.FBP) == fbp && static_cast<u32>(oc.FRAME.FBW) == fbw &&
		m_draw_rect.width() == static_cast<int>(fbw) * 64 && m_draw_rect.height() > static_cast<int>(oc.SCISSOR.SCAY1))
		return false;
	// If the other context uses the same pair of buffers, the merge goes ahead only while its
	// state is plain too, without texturing, scanline masking or pixel tests that could reject.
	if (static_cast<u32>(oc.FRAME.FBP) == fbp && static_cast<u32>(oc.ZBUF.ZBP) == zbp)
	{
		const GIFRegTEST& OT = oc.TEST;
		const bool plain =
			!m_live_env.PRIM.TME && m_live_env.SCANMSK.MSK < 2 && !OT.ATE && !OT.DATE && (!OT.ZTE || OT.ZTST == ZTST_ALWAYS);
		if (!plain)
			return false;
	}

	GSVector4i rect = m_draw_rect;
	bool widen = false;
	const GSTextureCache::Target* ref = g_texture_cache->GetTargetWithSharedBits(low * 32, lower_psm);
	if (!ref)
		ref = g_texture_cache->GetTargetWithSharedBits(low * 32, upper_psm);
	if (ref && !(ref->m_rgb_valid && alpha_matches(ref)))
		ref = nullptr;
	if (ref && ref->m_age <= 1)
	{
		// The reference must reach the end of the upper half.
		int half = m_draw_rect.height();
		if (half % pgs.y != 0)
			half = (half + pgs.y - 1) / pgs.y * pgs.y;
		const u32 tbw = static_cast<u32>(ref->m_TEX0.TBW);
		// An odd target width is one short of twice the half width: FBW 5 with TBW 9 is taken as
		// 10.
		const u32 bw = (2 * fbw == tbw + 1) ? 2 * fbw : (fbw * 2 == tbw) ? tbw : fbw;
		const u32 end = GSLocalMemory::GetUnwrappedEndBlockAddress(static_cast<u32>(ref->m_TEX0.TBP0), bw,
			static_cast<u32>(ref->m_TEX0.PSM), GSVector4i(0, 0, m_draw_rect.width(), half * 2));
		if (end < (high + n) * 32 - 1)
			return false;
		const GSVector4i& valid = ref->m_valid_rect;
		const GSVector4i r = m_draw_rect.rintersect(valid);
		const float right = valid.z > 0 ? static_cast<float>(r.z) / static_cast<float>(valid.z) : 0.0f;
		const float bottom = valid.w > 0 ? static_cast<float>(r.w) / static_cast<float>(valid.w) : 0.0f;
		// Compares how much of the reference the draw covers each way. 320x448 of 640x448 gives
		// 0.5 across and 1.0 down, so the missing half is at the side; 640x224 gives the reverse
		// and the rectangle grows downwards.
		widen = bottom > right;
	}
	else
	{
		const u32 other_half = (static_cast<u32>(oc.FRAME.FBW) + 1) / 2;
		const u32 apart = high - low;
		// Without a recent reference the halves count as side by side if FBW is half the other
		// context's, rounded up, or if the bases are half a row apart.
		widen = !(fbw != other_half && apart != fbw / 2);
	}

	if (widen)
	{
		rect.z += pgs.x * static_cast<int>(across);
		const u32 pages_wide = static_cast<u32>((rect.z + pgs.x - 1) / pgs.x);
		// Two narrow buffers become one wide one: FBW 5 with 320 pixels grows to 640 pixels and
		// FBW 10. If the width already spans both halves it stays.
		if (fbw < pages_wide)
			FRAME.FBW = fbw * 2;
	}
	else
	{
		const int h = m_draw_rect.height();
		const int display_h = m_pcrtc.GetResolution().y;
		// A draw over 300 lines, or about as tall as the display, is taken as a full picture and
		// not as half of one.
		if (h > 300 || (display_h != 0 && h >= display_h - 1))
			return false;
		// The distance between the bases gives the rows to add: 70 pages at FBW 10 is 7 rows, or
		// 224 more lines with 32-line pages.
		const int rows = fbw != 0 ? static_cast<int>((high - low) / fbw) : 0;
		rect.w = rect.y + h + pgs.y * rows;
	}

	ReplaceVerticesWithSprite(rect, rect, GSVector2i(1, 1), m_active_context->pixel_scissor);
	m_draw_rect = rect;
	// The format with more bits does the merged clear, so none of its bits are missed; on a tie
	// colour does it. FBW is read again because widening may have doubled it.
	if (fe.transferBitsPerPixel < ze.transferBitsPerPixel)
	{
		SetNewZBUF(low * 32, zpsm);
		FRAME.FBMSK = 0xFFFFFFFFu;
		no_rt = true;
		no_ds = false;
	}
	else
	{
		SetNewFRAME(low * 32, static_cast<u32>(FRAME.FBW), fpsm);
		ZBUF.ZMSK = 1;
		no_rt = false;
		no_ds = true;
	}
	// The upper half now belongs to the clear that starts at the lower address, so targets based
	// there would show stale contents.
	g_texture_cache->InvalidateVideoMemType(GSTextureCache::ColorTarget, high * 32, fpsm, 0, false);
	g_texture_cache->InvalidateVideoMemType(GSTextureCache::DepthTarget, high * 32, zpsm, 0, false);
	return true;
}
