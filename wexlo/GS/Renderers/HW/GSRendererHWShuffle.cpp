// Texture shuffles: strips of narrow quads drawn through a 16-bit view of a 32-bit buffer so that
// 16-bit halves of its pixels land in the other half. They are recognised here, classified, given the
// routing of source halves to destination channels, and redrawn as one draw in 32-bit coordinates.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
	constexpr u32 REGION_CLAMP = 2, REGION_REPEAT = 3, REPEAT = 0;

	// One quad's drawn pixels P (end exclusive) and the texels T read at its left, top, right and
	// bottom edges, in drawing order.
	struct QuadGeometry
	{
		GSVector4i P;
		GSVector4i T;
		// The rasterised box truncated, end inclusive.
		GSVector4i box;
		// Width and height drawn are signed while the texel spans are absolute, so a mirrored read
		// keeps its size. Direction has to be tested through P and T themselves.
		int W() const { return P.z - P.x; }
		int Hp() const { return P.w - P.y; }
		int Wt() const { return std::abs(T.z - T.x); }
		int Ht() const { return std::abs(T.w - T.y); }
		// Horizontal distance between drawn and read pixels within a 16-pixel group. Drawing at 24
		// from 16 gives 8, the other half of the group; drawing at 16 from 0 gives 0, the same
		// half.
		int K() const { return std::abs(P.x - T.x) % 16; }
	};

	// Runs of ones with bit 3 cleared. Region repeat ANDs the coordinate with MINU, so these fold
	// each 16-pixel group onto its first 8 texels: 27 & 0x17 = 19.
	bool IsRegionMask(u32 minu)
	{
		switch (minu)
		{
			case 0x7:
			case 0x17:
			case 0x37:
			case 0x77:
			case 0xF7:
			case 0x1F7:
			case 0x3F7: return true;
			default: return false;
		}
	}

	// True for an unbroken run of ones from bit 0. 0x3FFF + 1 = 0x4000 shares no bit with it. Zero
	// is refused, and a full mask passes because the sum wraps to 0.
	bool IsLowBitMask(u32 m)
	{
		return m != 0 && (m & (m + 1)) == 0;
	}

	int Bpp(u32 psm)
	{
		return GSLocalMemory::m_psm[psm & 63].bitsPerPixel;
	}

	// Nearest integer, the even one on a tie.
	float NearestEven(float v)
	{
		return std::nearbyint(v);
	}
} // namespace

namespace
{
	template <u32 primclass>
	bool Geometry(const GSState& gs, const GSVertex* v, const u16* idx, u32 quad, QuadGeometry& out)
	{
		constexpr u32 per = primclass == GS_SPRITE_CLASS ? 2 : 6;
		GSVertex a, b;
		if (!gs.GetQuadCorners(v, idx + quad * per, a, b))
			return false;
		GSVector4 bbox, window;
		gs.GetQuadBBoxWindow(a, b, bbox, window, true);
		gs.GetQuadRasterizedPoints(bbox, window, true);
		out.box =
			GSVector4i(static_cast<int>(bbox.x), static_cast<int>(bbox.y), static_cast<int>(bbox.z), static_cast<int>(bbox.w));
		out.P = out.box.add32(GSVector4i(0, 0, 1, 1));
		const int u0 = static_cast<int>(std::floor(window.x)), u1 = static_cast<int>(std::floor(window.z));
		const int v0 = static_cast<int>(std::floor(window.y)), v1 = static_cast<int>(std::floor(window.w));
		// Makes the span end exclusive in either direction. Texels 0 to 7 become 0 and 8, and the
		// mirrored 7 to 0 becomes 8 and 0, so both measure 8 and the order still shows the
		// direction.
		out.T.x = u0 > u1 ? u0 + 1 : u0;
		out.T.z = u0 > u1 ? u1 : u1 + 1;
		out.T.y = v0 > v1 ? v0 + 1 : v0;
		out.T.w = v0 > v1 ? v1 : v1 + 1;
		return true;
	}
} // namespace

template <u32 primclass, bool fst>
GSRendererHW::TextureShuffleInfo GSRendererHW::DetectTextureShuffleImpl()
{
	static_assert(primclass == GS_SPRITE_CLASS || primclass == GS_TRIANGLE_CLASS);
	TextureShuffleInfo info;
	const GSDrawingContext& ctx = *m_active_context;
	const GIFRegPRIM& prim = *m_active_prim;
	const u32 n = m_active_indices->tail;
	constexpr u32 per = primclass == GS_SPRITE_CLASS ? 2 : 6;
	if (!prim.TME || n < per || n % per != 0 || Bpp(static_cast<u32>(ctx.FRAME.PSM)) != 16)
		return info;
	const GSVertex* v = m_active_vertices->buff;
	const u16* idx = m_active_indices->buff;
	const u32 quads = n / per;
	const bool single = quads == 1;
	// The bounds check lets the code below ask for the next quads without first counting them.
	const auto geometry = [&](u32 q, QuadGeometry& g) { return q < quads && Geometry<primclass>(*this, v, idx, q, g); };

	u32 c = 0;
	QuadGeometry g;
	if (!geometry(0, g))
		return info;
	if (g.W() == 8 && g.P.x == g.T.z && g.P.z == g.T.x)
	{
		// A quad reading its own columns mirrored says nothing; its successor does.
		c = 1;
		if (!geometry(1, g))
			return info;
	}

	const u32 tpsm = static_cast<u32>(ctx.TEX0.PSM), fpsm = static_cast<u32>(ctx.FRAME.PSM);
	const bool tiny = g.W() == 2 && g.Hp() == 2 && g.Wt() == 1 && g.Ht() == 1 && Bpp(tpsm) == 16 && Bpp(fpsm) == 16 && single;
	// Strips must be drawn at one texel per pixel and in whole 8-pixel columns. The 2 by 2 quad
	// reading one texel is the exception, and only when it is the entire draw.
	if (!((g.W() == g.Wt() || tiny) && (tiny || g.W() % 8 == 0)))
		return info;

	QuadGeometry next;
	const bool has_next = geometry(c + 1, next);
	// The next quad must lie the same gap away in both position and texels, on either side. Drawn
	// strips 8..16 and 24..32 have a gap of 8.
	const auto adjacent = [&](int gap)
	{
		return has_next &&
			((std::abs(next.P.x - g.P.z) == gap && std::abs(next.T.x - g.T.z) == gap) ||
				(std::abs(g.P.x - next.P.z) == gap && std::abs(g.T.x - next.T.z) == gap));
	};
	// Blocks whose step in x on screen equals their step in y in the texture, and the reverse, so
	// the block layout is transposed.
	const bool transposed = has_next && g.W() == 8 && g.Hp() == 8 && g.Wt() == 8 && g.Ht() == 8 &&
		std::abs(next.P.x - g.P.x) == std::abs(next.T.y - g.T.y) && std::abs(next.P.y - g.P.y) == std::abs(next.T.x - g.T.x);
	QuadGeometry after;
	// box.w is inclusive, hence 17 for sixteen empty rows: a block ending at row 7 is followed by
	// one starting at row 24.
	const bool transposed_gap = transposed && geometry(c + 2, after) && after.box.y == next.box.w + 17;
	const GIFRegCLAMP& clamp = ctx.CLAMP;
	const u32 minu = static_cast<u32>(clamp.MINU), maxu = static_cast<u32>(clamp.MAXU);
	// Two ways to pin the half being read: a MINU that clears bit 3, or a MAXU of 8 that sets it.
	const bool region_repeat = clamp.WMS == REGION_REPEAT && (IsRegionMask(minu) || maxu == 8);
	const u32 fbmsk = static_cast<u32>(ctx.FRAME.FBMSK);
	const int K = g.K();
	const bool neighbour = single || adjacent(0) || adjacent(8);

	u32 type = 0;
	if (Bpp(tpsm) == 32)
	{
		type = (transposed && fbmsk == 0xFFFF) ? 7 : 0;
	}
	else
	{
		// The order decides overlapping cases: the tiny quad comes first, then strips offset by 8,
		// then masked copies at no offset from another buffer. The last needs opaque, unfiltered
		// drawing, since blended or filtered values are not plain halves.
		if (tiny)
			type = 8;
		else if (K != 0 && K == 8 && neighbour && clamp.WMS != REGION_REPEAT)
			type = 2;
		else if (K == 0 && neighbour && IsLowBitMask(fbmsk) &&
			static_cast<u32>(ctx.TEX0.TBP0) != static_cast<u32>(ctx.FRAME.FBP) * 32 && IsOpaque() &&
			!m_vertex_trace.m_filter.linear)
			type = 1;

		if (type == 0)
		{
			if (region_repeat)
				type = 3;
			else if (clamp.WMS == REGION_REPEAT && clamp.WMT == REPEAT && minu == 15 && g.W() == 16 &&
				static_cast<int>(maxu & 0x3F0) == g.P.x && single)
				type = 4;
			else if (K == 0 && g.W() == 16 && g.Wt() == 16 && ((g.P.x < g.P.z) != (g.T.x < g.T.z)))
				type = 5;
			else if (transposed_gap)
				type = 9;
			else if (transposed)
				type = 6;
		}
	}
	if (type == 0)
		return info;

	// Which 16-bit halves the frame mask lets through.
	const u32 mask = static_cast<u32>(m_draw_ctx.FRAME.FBMSK);
	// Packs the 8-bit-per-channel mask into the 5:5:5:1 layout of the frame. FBMSK 0x3FFF gives
	// 0x1F for the first channel and 7 << 5 for the second, so m16 is 0xFF. Then lo is false and
	// hi true: only the upper byte is written.
	const u32 m16 =
		((mask >> 3) & 0x1F) | (((mask >> 11) & 0x1F) << 5) | (((mask >> 19) & 0x1F) << 10) | (((mask >> 31) & 1) << 15);
	const u32 w = ~(m16 | (m16 << 16));
	const bool lo = (w & 0xFF) != 0, hi = (w & 0xFF00) != 0;
	bool rl = lo, rh = hi, sl = lo, sh = hi;
	// A strip of at most 8 pixels covers one half of its 16-pixel group, so the flags of the half
	// it does not touch are dropped.
	if (g.W() <= 8)
	{
		const int col = std::abs(g.P.x) % 16;
		if (col == 0)
			sl = sh = false;
		else if (col == 8)
			rl = rh = false;
	}
	const auto bits = [](bool b, u32 bit) { return b ? bit : 0u; };
	u32 ch = 0;
	switch (type)
	{
		case 3:
			if (IsRegionMask(minu))
				ch = bits(rl, 0x010) | bits(rh, 0x020) | bits(sl, 0x001) | bits(sh, 0x004);
			else if (maxu == 8)
				ch = bits(rl, 0x040) | bits(rh, 0x080) | bits(sl, 0x002) | bits(sh, 0x008);
			break;
		case 7: ch = 0x100; break;
		default:
			// With an offset, or mirrored columns, each half takes its data from the other, which
			// selects the crossed bits. Otherwise each half keeps its place. Under FBMSK 0x3FFF, a
			// 16-wide strip with K = 8 yields 0x008 | 0x004 = 0x00C.
			if (K != 0 || type == 5)
				ch = bits(rl, 0x002) | bits(rh, 0x008) | bits(sl, 0x001) | bits(sh, 0x004);
			else
				ch = bits(rl, 0x010) | bits(rh, 0x020) | bits(sl, 0x040) | bits(sh, 0x080);
			break;
	}
	// FBP counts pages and TBP0 counts blocks, 32 to a page. With both at one address, the
	// straight bits would copy a half onto itself and are removed.
	const bool same_base = static_cast<u32>(ctx.FRAME.FBP) * 32 == static_cast<u32>(ctx.TEX0.TBP0);
	if (same_base)
		ch &= ~0x0F0u;
	if (K == 8 && type != 4 && g.W() >= 16 && !same_base)
	{
		// A strip straddling a 64-pixel column boundary reads one half only.
		const int X = g.P.x, Y = g.T.x;
		// Rounds to the nearest multiple of 64. Drawing at 64 from 72 gives 64 for both, so the
		// read is 8 past the boundary and the first branch reduces 0x00C to 0x008. Drawing at 72
		// from 64 takes the second branch and leaves 0x004.
		const int X64 = (X + 32) & ~63, Y64 = (Y + 32) & ~63;
		if ((X == X64 && Y - Y64 == 8) || (X - X64 == -8 && Y == Y64))
		{
			if (ch & 0x1C5)
				ch &= (ch & 0x184) ? ~0x1C5u : ~0x041u;
		}
		else if ((Y == Y64 && X - X64 == 8) || (X == X64 && Y - Y64 == -8))
		{
			if (ch & 0x03A)
				ch &= (ch & 0x028) ? ~0x03Au : ~0x012u;
		}
	}
	info.type = type;
	info.channels = ch;
	return info;
}

template GSRendererHW::TextureShuffleInfo GSRendererHW::DetectTextureShuffleImpl<GS_SPRITE_CLASS, true>();
template GSRendererHW::TextureShuffleInfo GSRendererHW::DetectTextureShuffleImpl<GS_SPRITE_CLASS, false>();
template GSRendererHW::TextureShuffleInfo GSRendererHW::DetectTextureShuffleImpl<GS_TRIANGLE_CLASS, true>();
template GSRendererHW::TextureShuffleInfo GSRendererHW::DetectTextureShuffleImpl<GS_TRIANGLE_CLASS, false>();

// Revises the first verdict once the target and source are known, since whether they really hold
// 32-bit pixels could not be told from registers alone. It may confirm, clear or newly set
// m_texture_shuffle.
void GSRendererHW::DetectTextureShuffleSecondPass(const GSTextureCache::Target* rt, const GSTextureCache::Source* tex)
{
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	TextureShuffleInfo& ts = m_texture_shuffle;
	if (!rt || !m_uses_texture || Bpp(static_cast<u32>(FRAME.PSM)) != 16)
	{
		ts = {};
		return;
	}
	const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
	const bool other_base = static_cast<u32>(TEX0.TBP0) != static_cast<u32>(FRAME.FBP) * 32;
	if (ts.type != 0)
	{
		if (tex && tex->m_32bit_format)
			return;
		// The source holds genuine 16-bit texels but the target is 32-bit. The draw stays a
		// shuffle only as an opaque, unfiltered copy from another address under a low-bit mask;
		// real16src later keeps the texel rectangle from being halved.
		if (other_base && rt->m_32bit_format && IsOpaque() && !m_vertex_trace.m_filter.linear && IsLowBitMask(fbmsk))
		{
			ts.real16src = true;
			return;
		}
		ts = {};
		return;
	}
	const GS_PRIM_CLASS cls = m_vertex_trace.m_primclass;
	// Sprites are quads by construction; triangles must pair up into them.
	const bool quads = cls == GS_SPRITE_CLASS || (cls == GS_TRIANGLE_CLASS && TrianglesAreQuads(true));
	// Catches 16-bit draws the first pass did not recognise although both buffers are 32-bit. Type
	// 10 carries no channel routing and is not halved.
	if (m_active_prim->TME && quads && Bpp(static_cast<u32>(TEX0.PSM)) == 16 && tex && tex->m_32bit_format && rt->m_32bit_format)
		ts = {10, 0, false};
}

namespace
{
	// A rectangle of the draw on the 8-pixel grid of the 16-bit columns, or, for a draw narrower than
	// a column, to whole pixels (truncated for the scissor).
	GSVector4i SnapShuffleRect(const GSVector4& r, bool narrow, bool truncate)
	{
		if (!narrow)
		{
			const auto sx = [](float x) { return static_cast<int>(NearestEven(x / 8.0f) * 8.0f); };
			// Rounds to the grid, then adds back the whole pixels of the remainder. 13.5 goes to
			// 16 and back by 2 to give 14, and 10.5 gives 10. Horizontally the same values become
			// 16 and 8.
			const auto sy = [](float y)
			{
				const float g = NearestEven(y / 8.0f) * 8.0f;
				return static_cast<int>(g + std::trunc(y - g));
			};
			return GSVector4i(sx(r.x), sy(r.y), sx(r.z), sy(r.w));
		}
		// Truncation and floor differ for negative coordinates only: -0.5 becomes 0 here and -1
		// below.
		if (truncate)
			return GSVector4i(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.z) + 1, static_cast<int>(r.w) + 1);
		return GSVector4i(static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)),
			static_cast<int>(std::floor(r.z)) + 1, static_cast<int>(std::floor(r.w)) + 1);
	}

	// 16-pixel groups: a 16-bit pixel pair is one 32-bit pixel. The texels are grouped the same way,
	// so that each 32-bit pixel reads the 32-bit texel whose halves it routes (a quad that reads the
	// other half of its own columns reads 8 texels beside them).
	void AlignShuffleColumns(GSVector4i& r)
	{
		const int width = r.z - r.x;
		// An odd number of 8-pixel columns is widened to whole groups: 8..32 becomes 0..32.
		if (width > 7 && (width & 8))
		{
			r.x &= ~15;
			r.z = (r.z + 15) & ~15;
		}
		else if (r.x & 8)
		{
			r.x -= 8;
			r.z -= 8;
		}
		else if (r.z & 8)
		{
			r.x |= 8;
			r.z += 8;
		}
	}
} // namespace

// A 16-bit page is 64 by 64 pixels and a 32-bit page 64 by 32. The same memory therefore looks
// twice as tall through the 16-bit view, or twice as wide if the game also doubled the buffer
// width. This works out which, from widths, valid areas and the next draw.
__attribute__((always_inline)) inline GSRendererHW::ShuffleHalving GSRendererHW::ChooseShuffleHalving(
	const GSTextureCache::Target* rt, const GSTextureCache::Source* tex, const GSVector4i& R)
{
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const int fbw = static_cast<int>(FRAME.FBW);
	const int pw = GSLocalMemory::m_psm[FRAME.PSM].pageSize.x;
	const GSTextureCache::Target* origin = tex ? tex->m_origin_target : nullptr;
	const GSVector4i& valid = rt->m_valid_rect;
	const int rt_tbw = static_cast<int>(rt->m_TEX0.TBW);
	if (static_cast<u32>(TEX0.TBP0) == static_cast<u32>(FRAME.FBP) * 32)
		return ((R.z - R.x) / pw == 1 || valid.w < R.w || (fbw * 64 >= R.z && rt_tbw >= fbw)) ? ShuffleHalving::Rows
																							  : ShuffleHalving::Columns;
	const bool from_target = tex && tex->m_made_from_target;
	const int origin_tbw = tex ? static_cast<int>(tex->m_origin_target_TEX0.TBW) : 0;
	const bool from_wide = from_target && origin && origin_tbw * 64 < origin->m_valid_rect.z / 2;
	// Either exactly one dimension runs past the target's valid area, or a one-page draw is taller
	// than the 32 rows of a 32-bit page. Both suggest the coordinates are not yet in 32-bit terms.
	const bool outside = ((valid.w < R.w) != (valid.z < R.z)) || (IsSinglePageDraw() && R.w - R.y > 32);
	// The max keeps the divisor at 1 when the rectangle ends before x = 64.
	if (!from_wide && !outside && rt_tbw % std::max(1, R.z / 64) != 0)
		return ShuffleHalving::None;
	// Starts as the widest texel extent the draw can reach, and the clamp modes narrow it. Under
	// region repeat, MINU 0x1F7 with MAXU 8 reaches at most 0x1FF.
	int h = std::min(1 << TEX0.TW, R.z);
	if (m_draw_ctx.CLAMP.WMS == REGION_REPEAT)
		h = std::min(static_cast<int>((m_draw_ctx.CLAMP.MINU | m_draw_ctx.CLAMP.MAXU) & 0x3FF), h);
	else if (m_draw_ctx.CLAMP.WMS == REGION_CLAMP && static_cast<int>(m_draw_ctx.CLAMP.MAXU) < h)
		h = static_cast<int>(m_draw_ctx.CLAMP.MAXU);
	// A following draw that reads this buffer as 32-bit reveals its true width. With an fbw of 16,
	// a next TBW of 8 and h at 1024, the width was doubled, so columns are halved, not rows.
	const GSDrawingContext* next = GetNextDrawContext();
	const int half_fbw = (fbw + 1) / 2;
	if (next && m_live_env.PRIM.TME && static_cast<u32>(next->TEX0.TBP0) == static_cast<u32>(FRAME.FBP) * 32 &&
		Bpp(static_cast<u32>(next->TEX0.PSM)) == 32 && static_cast<int>(next->TEX0.TBW) >= half_fbw)
	{
		const int ntbw = static_cast<int>(next->TEX0.TBW);
		return ((fbw == 1 || ntbw != half_fbw || h < fbw * 64) && (!outside || R.z < 2 * valid.z)) ? ShuffleHalving::Rows
																								   : ShuffleHalving::Columns;
	}
	if (from_wide)
		h = origin->m_valid_rect.z;
	else if (from_target)
		h = origin_tbw * 64;
	// -1 cannot equal a TBW, so a missing source does not by itself select rows.
	const int src_tbw = tex ? static_cast<int>(from_target ? tex->m_origin_target_TEX0.TBW : tex->m_TEX0.TBW) : -1;
	// For a TBW of 10, a source target of width 5 gives 640 < 640, which is false, and unequal
	// widths, so columns. A source of width 10 gives 640 < 1280, so rows.
	return (static_cast<int>(TEX0.TBW) * 64 < 2 * h || src_tbw == static_cast<int>(TEX0.TBW)) ? ShuffleHalving::Rows
																							  : ShuffleHalving::Columns;
}

// Changes the draw, scissor and texel rectangles in step. If one kept 16-bit coordinates while the
// others moved, the redrawn quad would be clipped or sampled at the wrong scale.
__attribute__((always_inline)) inline void GSRendererHW::HalveShuffleRects(
	const GSTextureCache::Target* rt, const GSTextureCache::Source* tex, GSVector4i& R, GSVector4i& S, GSVector4i& U)
{
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const int fbw = static_cast<int>(FRAME.FBW);
	bool tex_too = !m_texture_shuffle.real16src;
	ShuffleHalving halve = ShuffleHalving::None;
	const GSTextureCache::Target* origin = tex ? tex->m_origin_target : nullptr;
	const int rt_tbw = static_cast<int>(rt->m_TEX0.TBW);
	switch (m_texture_shuffle.type)
	{
		case 6:
		case 7:
			// In transposed block shuffles the texel rectangle keeps its size; only the drawn area
			// and scissor are halved.
			tex_too = false;
			halve = fbw == 2 * rt_tbw ? ShuffleHalving::Columns : ShuffleHalving::Rows;
			break;
		case 8:
		case 10: break;
		case 9:
			// Blocks separated by gaps are replaced by a single pass over the whole target and the
			// whole source.
			R = GSVector4i(0, 0, rt->m_unscaled_size.x, rt->m_unscaled_size.y);
			S = GSVector4i(0, R.y, rt->m_unscaled_size.x, R.w);
			U = tex ? GSVector4i(0, 0, tex->m_unscaled_size.x, tex->m_unscaled_size.y) : U;
			break;
		default: halve = ChooseShuffleHalving(rt, tex, R); break;
	}
	if (halve == ShuffleHalving::Columns)
	{
		R.x /= 2;
		R.z /= 2;
		S.x /= 2;
		S.z /= 2;
		if (tex_too)
		{
			U.x /= 2;
			U.z /= 2;
		}
	}
	else if (halve == ShuffleHalving::Rows)
	{
		// The wide-source case below needs the rectangles as they were before halving.
		const GSVector4i R0 = R, S0 = S, U0 = U;
		R.y /= 2;
		R.w /= 2;
		S.y /= 2;
		S.w /= 2;
		if (tex_too)
		{
			const int tbw = static_cast<int>(TEX0.TBW);
			if (origin && tbw == fbw && static_cast<int>(tex->m_origin_target_TEX0.TBW) == 2 * tbw && R.z == tbw * 64 &&
				origin->m_valid_rect.w < R.w)
			{
				// The 32-bit source is twice as wide: its rows lie side by side.
				R = GSVector4i(R0.x * 2, R0.y / 4, R0.z * 2, R0.w / 4);
				S = GSVector4i(S0.x * 2, S0.y / 4, S0.z * 2, S0.w / 4);
				U = GSVector4i(U0.x * 2, U0.y / 4, U0.z * 2, U0.w / 4);
			}
			else
			{
				U.y /= 2;
				U.w /= 2;
			}
		}
	}
}

template <u32 primclass, bool fst>
void GSRendererHW::ConvertSpriteTextureShuffleImpl(const GSTextureCache::Target* rt, const GSTextureCache::Source* tex)
{
	static_assert(primclass == GS_SPRITE_CLASS || primclass == GS_TRIANGLE_CLASS);
	GSVertexBuffer& vb = *m_active_vertices;
	GSIndexBuffer& ib = *m_active_indices;
	if (ib.tail < (primclass == GS_SPRITE_CLASS ? 2u : 3u))
		return;
	GSVertexTrace& vt = m_vertex_trace;
	GSDrawingContext& ctx = *m_active_context;
	const u32 type = m_texture_shuffle.type;
	// Copied by value because the vertices it comes from are overwritten below. It supplies
	// colour, depth and fog from the last vertex of the first primitive.
	const GSVertex tmpl = vb.buff[ib.buff[primclass == GS_SPRITE_CLASS ? 1 : 2]];

	const GSVector4 pos(vt.m_min.p.x, vt.m_min.p.y, vt.m_max.p.x, vt.m_max.p.y);
	const GSVector4 texel(vt.m_min.t.x, vt.m_min.t.y, vt.m_max.t.x, vt.m_max.t.y);
	const GSVector4i& sc = ctx.pixel_scissor;
	const GSVector4 scissor(
		static_cast<float>(sc.x), static_cast<float>(sc.y), static_cast<float>(sc.z), static_cast<float>(sc.w));
	const bool narrow = type == 8 && pos.z - pos.x < 8.0f;
	GSVector4i R = SnapShuffleRect(pos, narrow, false);
	GSVector4i U = SnapShuffleRect(texel, narrow, false);
	GSVector4i S = SnapShuffleRect(scissor, narrow, true);
	AlignShuffleColumns(R);
	AlignShuffleColumns(U);

	GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	// A split shuffle has its area set page by page in FixSplitTextureShuffleState, so halving it
	// here as well would shrink it twice.
	if (m_split_texture_shuffle_pages == 0 && rt)
		HalveShuffleRects(rt, tex, R, S, U);

	// The rectangle, vertex trace and scissor are updated together with the vertices, so that code
	// reading any of them sees the same draw. The depth and Q bounds are kept.
	m_draw_rect = R;
	vt.m_min.p = GSVector4(static_cast<float>(R.x), static_cast<float>(R.y), vt.m_min.p.z, vt.m_min.p.w);
	vt.m_max.p = GSVector4(static_cast<float>(R.z), static_cast<float>(R.w), vt.m_max.p.z, vt.m_max.p.w);
	vt.m_min.t = GSVector4(static_cast<float>(U.x), static_cast<float>(U.y), vt.m_min.t.z, vt.m_min.t.w);
	vt.m_max.t = GSVector4(static_cast<float>(U.z), static_cast<float>(U.w), vt.m_max.t.z, vt.m_max.t.w);
	ctx.pixel_scissor = S;

	const u32 ofx = ctx.XYOFFSET.OFX, ofy = ctx.XYOFFSET.OFY;
	// With linear filtering, samples move by half an upscaled pixel, 0.25 at scale 2. Nearest
	// filtering needs no shift.
	const float half = vt.m_filter.linear ? 0.5f / (rt ? rt->m_scale : 1.0f) : 0.0f;
	const float tw = static_cast<float>(1 << TEX0.TW), th = static_cast<float>(1 << TEX0.TH);
	const auto corner = [&](GSVertex& out, int x, int y, int u, int v)
	{
		out = tmpl;
		// Vertex positions and XYOFFSET are in sixteenths of a pixel, so x = 64 is 1024 past the
		// offset.
		out.XYZ.X = static_cast<u16>(ofx + 16 * x);
		out.XYZ.Y = static_cast<u16>(ofy + 16 * y);
		const float fu = static_cast<float>(u) + half, fv = static_cast<float>(v) + half;
		if constexpr (fst)
		{
			out.UV.U = static_cast<u16>(static_cast<int>(fu * 16.0f));
			out.UV.V = static_cast<u16>(static_cast<int>(fv * 16.0f));
		}
		else
		{
			// Normalised coordinates are divided by Q when sampled, so Q is set to 1 to let these
			// values through unchanged.
			out.ST.S = fu / tw;
			out.ST.T = fv / th;
			out.RGBAQ.Q = 1.0f;
		}
	};
	GSVertex* v = vb.buff;
	u16* idx = ib.buff;
	if constexpr (primclass == GS_SPRITE_CLASS)
	{
		corner(v[0], R.x, R.y, U.x, U.y);
		corner(v[1], R.z, R.w, U.z, U.w);
		idx[0] = 0;
		idx[1] = 1;
		vb.head = vb.tail = vb.next = 2;
		ib.tail = 2;
	}
	else
	{
		corner(v[0], R.x, R.y, U.x, U.y);
		corner(v[1], R.z, R.y, U.z, U.y);
		corner(v[2], R.x, R.w, U.x, U.w);
		corner(v[3], R.z, R.w, U.z, U.w);
		// Two triangles sharing the diagonal between corners 1 and 2.
		const u16 quad[6] = {0, 1, 2, 1, 2, 3};
		std::memcpy(idx, quad, sizeof(quad));
		vb.head = vb.tail = vb.next = 4;
		ib.tail = 6;
	}
}

template void GSRendererHW::ConvertSpriteTextureShuffleImpl<GS_SPRITE_CLASS, true>(
	const GSTextureCache::Target*, const GSTextureCache::Source*);
template void GSRendererHW::ConvertSpriteTextureShuffleImpl<GS_SPRITE_CLASS, false>(
	const GSTextureCache::Target*, const GSTextureCache::Source*);
template void GSRendererHW::ConvertSpriteTextureShuffleImpl<GS_TRIANGLE_CLASS, true>(
	const GSTextureCache::Target*, const GSTextureCache::Source*);
template void GSRendererHW::ConvertSpriteTextureShuffleImpl<GS_TRIANGLE_CLASS, false>(
	const GSTextureCache::Target*, const GSTextureCache::Source*);

// ---- shuffles split over several page draws ----

bool GSRendererHW::IsSplitTextureShuffle(const GIFRegTEX0& tex, const GSVector4i& rect)
{
	if (m_dirty_regs == 0 || !GetNextDrawContext() || !NextDrawMatchesShuffle())
		return false;
	const GSDrawingContext& next = *GetNextDrawContext();
	const GSVertex* v = m_active_vertices->buff;
	if (m_active_vertices->tail == 0 || v[0].UV.U != m_vertex_regs.UV.U)
		return false;
	const GSVertexTrace& vt = m_vertex_trace;
	const GSVector4i pos(static_cast<int>(vt.m_min.p.x), static_cast<int>(vt.m_min.p.y), static_cast<int>(vt.m_max.p.x + 0.5f),
		static_cast<int>(vt.m_max.p.y + 0.5f));
	const GSVector4i texel(static_cast<int>(vt.m_min.t.x), static_cast<int>(vt.m_min.t.y), static_cast<int>(vt.m_max.t.x),
		static_cast<int>(vt.m_max.t.y));
	if (std::abs(pos.width() - texel.width()) > 8 || pos.height() != texel.height())
		return false;
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	const GSVector2i& pgs = GSLocalMemory::m_psm[FRAME.PSM].pageSize;
	if (GSConfig.UserHacks_TextureInsideRt && pos.width() <= pgs.x && pos.height() <= pgs.y)
		return false;
	// Positions and texels may lie 8 pixels apart, so their union is tested: it must start at 0 or
	// 8, begin at the top and end on a page boundary.
	const int x0 = std::min(pos.x, texel.x), x1 = std::max(pos.z, texel.z);
	const int y0 = std::min(pos.y, texel.y), y1 = std::max(pos.w, texel.w);
	if (x0 > 8 || x0 % 8 != 0 || x1 % 8 != 0 || y0 != 0 || y1 % pgs.y != 0)
		return false;

	const GSVector4i G = GSVector4i(x0, y0, x1, y1).rintersect(m_active_context->pixel_scissor);
	const u32 fbw = static_cast<u32>(FRAME.FBW), fbp = static_cast<u32>(FRAME.FBP), tbp = static_cast<u32>(TEX0.TBP0);
	u32 rows = static_cast<u32>(std::max(G.height(), 0) / pgs.y);
	u32 pages = fbw * rows;
	const u32 done = m_split_texture_shuffle_pages;
	const GSVector2i& tpgs = GSLocalMemory::m_psm[tex.PSM].pageSize;
	const u32 tex_page = static_cast<u32>(tex.TBP0) / 32;
	// First page after the source rectangle, with its page rows halved because they are seen
	// through the 16-bit view. A height of 128 with 64-row pages and a TBW of 10 gives 10 pages.
	const u32 ptex = tex_page + static_cast<u32>(rect.height() / tpgs.y) / 2 * static_cast<u32>(tex.TBW);
	const u32 ntbp = static_cast<u32>(next.TEX0.TBP0), nfbp = static_cast<u32>(next.FRAME.FBP);
	// A scissor that leaves no width would divide by zero, hence the guard here and in the tests
	// below.
	const u32 across = G.width() > 0 ? static_cast<u32>(static_cast<int>(TEX0.TBW) * 64 / G.width()) : 0;
	const u32 fb_across = G.width() > 0 ? static_cast<u32>(static_cast<int>(fbw) * 64 / G.width()) : 0;
	const bool tbp_ok = ntbp == tbp + (pages + done) * 32 || (G.width() > 0 && ntbp == tbp + across * 32) || ntbp == ptex * 32;
	const bool fbp_ok = nfbp == fbp + pages + done || nfbp == fbp || (G.width() > 0 && nfbp == fbp + fb_across) || nfbp == ptex;
	if (!tbp_ok || !fbp_ok)
		return false;

	if (done == 0)
	{
		// Recorded on the first piece only; the later pieces are redirected to these starting
		// addresses.
		m_split_texture_shuffle_start_fbp = fbp;
		m_split_texture_shuffle_start_tbp = tbp;
		m_split_texture_shuffle_fbw = fbw == 1 ? static_cast<u32>(tex.TBW) : fbw;
	}
	if (nfbp == ptex && ptex - tex_page < pages)
	{
		rows = static_cast<u32>(rect.height() / tpgs.y) / 2;
		pages = rows * static_cast<u32>(tex.TBW);
	}
	// Rows grow only when a new row of pages begins. With one-page pieces and a width of 10,
	// counts 0 and 10 add rows, while 1 to 9 lie beside them. The zero test must precede the
	// modulo.
	if (m_split_texture_shuffle_fbw != 0 && done % m_split_texture_shuffle_fbw == 0)
		m_split_texture_shuffle_rows += rows;
	m_split_texture_shuffle_pages = done + pages;
	return true;
}

void GSRendererHW::FixSplitTextureShuffleState()
{
	if (m_split_texture_shuffle_pages == 0)
		return;
	GSVertexTrace& vt = m_vertex_trace;
	GSDrawingContext& ctx = *m_active_context;
	const u32 psm = static_cast<u32>(m_draw_ctx.FRAME.PSM);
	const GSVector2i& pgs = GSLocalMemory::m_psm[psm].pageSize;
	GSVector4i box = GSVector4i(static_cast<int>(vt.m_min.p.x), static_cast<int>(vt.m_min.p.y), static_cast<int>(vt.m_max.p.x),
		static_cast<int>(vt.m_max.p.y))
						 .rintersect(ctx.pixel_scissor);
	// A later piece adds the rows gathered so far to its own, so the rectangle reaches from the
	// start address down to this piece.
	if (static_cast<u32>(ctx.FRAME.FBP) != m_split_texture_shuffle_start_fbp)
		box.w = pgs.y * ((box.height() + pgs.y - 1) / pgs.y + static_cast<int>(m_split_texture_shuffle_rows));
	// Rounds up to whole pages: 500 rows with 64-row pages become 512.
	GSVector4i rect(0, 0, (box.z + pgs.x - 1) / pgs.x * pgs.x, (box.w + pgs.y - 1) / pgs.y * pgs.y);
	m_draw_rect = rect;
	ctx.pixel_scissor = rect;
	m_draw_ctx.TEX0.TBP0 = m_split_texture_shuffle_start_tbp;
	const u32 fbw = static_cast<u32>(ctx.FRAME.FBW);
	SetNewFRAME(m_split_texture_shuffle_start_fbp * 32, fbw, psm);

	// Intermediate pieces stop here. Only the last, with no matching draw after it, goes on to
	// cover the full area.
	if (m_split_texture_shuffle_pages <= 1 || NextDrawMatchesShuffle())
		return;
	// The last piece: it draws the whole area the pieces covered.
	const u32 width = m_split_texture_shuffle_fbw;
	GIFRegTEX0& TEX0 = m_draw_ctx.TEX0;
	// Pieces read through a one-page-wide texture must be widened to the full buffer width, or the
	// merged draw would address the wrong pages.
	if (fbw != width && TEX0.TBW == 1 && width != 0)
	{
		if (fbw == 1)
		{
			rect = GSVector4i(
				0, 0, static_cast<int>(width) * pgs.x, std::min(static_cast<int>(m_split_texture_shuffle_rows) * pgs.y, 1024));
			m_draw_rect = rect;
			ctx.pixel_scissor = rect;
			SetNewFRAME(m_split_texture_shuffle_start_fbp * 32, width, psm);
		}
		const GSVector2i& tpgs = GSLocalMemory::m_psm[TEX0.PSM].pageSize;
		// Rounds up to a power of two: 640 gives 10, meaning 1024. The max avoids the logarithm of
		// zero.
		const auto log2up = [](int v) { return static_cast<u32>(std::ceil(std::log2(static_cast<float>(std::max(v, 1))))); };
		TEX0.TW = log2up(std::min(static_cast<int>(width) * tpgs.x, 1024));
		// The extra 1 stands for this last piece, which was not counted: 19 pages plus 1 at a
		// width of 10 make 2 rows.
		TEX0.TH = log2up(std::min(std::max(1, static_cast<int>((m_split_texture_shuffle_pages + 1) / width)) * tpgs.y, 1024));
		TEX0.TBW = width;
	}
	const GSVector4 r(
		static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.z), static_cast<float>(rect.w));
	// Position and texel bounds both become the merged area, and ConvertSpriteTextureShuffleImpl
	// builds its quad from them, so they must be set before it runs.
	vt.m_min.p = GSVector4(r.x, r.y, vt.m_min.p.z, vt.m_min.p.w);
	vt.m_max.p = GSVector4(r.z, r.w, vt.m_max.p.z, vt.m_max.p.w);
	vt.m_min.t = GSVector4(r.x, r.y, vt.m_min.t.z, vt.m_min.t.w);
	vt.m_max.t = GSVector4(r.z, r.w, vt.m_max.t.z, vt.m_max.t.w);
}
