// Draw analysis: quads, gaps, cover verdict, texel range, alpha range, alpha-test folding, opacity,
// overlap and draw lists.
#include "GifBuilder.h"
#include "RecordingRenderer.h"
#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace gstest;

namespace
{
	using Pt = std::pair<int, int>;

	// Draws the vertices (pixel positions) as one batch and runs `check` inside the renderer's Draw.
	void DrawAndCheck(
		u64 prim, const std::vector<Pt>& pts, const std::function<void(RecordingRenderer&)>& check, Gif extra = Gif())
	{
		// The callback has to be in place before vertices are sent and flushed, since the buffers
		// and analysis state it inspects belong to the draw in progress.
		RecordingRenderer gs;
		gs.on_draw = check;
		Gif g = Env();
		// `extra` goes in after the environment and before PRIM, so its register writes override
		// the environment's and are in force when the first vertex arrives.
		g.s.insert(g.s.end(), extra.s.begin(), extra.s.end());
		g.prim(prim);
		for (auto [x, y] : pts)
			g.xyz2(x, y);
		Send(gs, g);
		// Flushing turns the queued vertices into the draw that calls `check`. The count below
		// then fails a batch that was dropped or split, where `check` would have run zero times or
		// more than once.
		gs.Flush(GSState::FLUSH_RESET);
		ASSERT_EQ(gs.draws, 1);
	}

	// Two triangles, six vertices, with the diagonal from top right to bottom left in both:
	// Rect(0, 0, 64, 32) gives (0,0) (64,0) (0,32), then (64,0) (64,32) (0,32).
	std::vector<Pt> Rect(int x, int y, int w, int h)
	{
		return {{x, y}, {x + w, y}, {x, y + h}, {x + w, y}, {x + w, y + h}, {x, y + h}};
	}

	class GSAnalysisTest : public testing::Test
	{
	protected:
		// GSConfig and GSCurrentRenderer are globals. TextureMinMax switches the renderer per
		// case, so without this reset its last choice would carry over into later tests.
		void TearDown() override
		{
			GSConfig = WexloConfig::GSOptions();
			GSCurrentRenderer = GSRendererType::Auto;
		}
	};
} // namespace

TEST_F(GSAnalysisTest, TrianglesAreQuads)
{
	struct Case
	{
		const char* what;
		std::vector<Pt> pts;
		// `quads` is the answer expected for an argument of false, `spaced` for true. Rectangles
		// at 0..64 and 64..128 satisfy the first alone; moving the second to 72..136 satisfies the
		// second alone.
		bool quads, spaced;
	};
	auto cat = [](std::vector<Pt> a, const std::vector<Pt>& b)
	{
		a.insert(a.end(), b.begin(), b.end());
		return a;
	};
	// In the one-sided case both triangles own the edge (64,0)-(0,32), but (0,0) and (10,10) lie
	// on the same side of it, so they overlap instead of completing a rectangle. In the nine-index
	// case the first six vertices are a valid rectangle and the leftover triangle spoils both
	// answers.
	const Case cases[] = {
		{"a 64x32 rectangle", Rect(0, 0, 64, 32), true, true},
		{"the other winding", {{0, 0}, {0, 32}, {64, 32}, {64, 32}, {64, 0}, {0, 0}}, true, true},
		{"third vertices on one side", {{0, 0}, {64, 0}, {0, 32}, {64, 0}, {0, 32}, {10, 10}}, false, false},
		{"no shared edge", {{0, 0}, {64, 0}, {0, 32}, {100, 100}, {164, 100}, {100, 132}}, false, false},
		{"side by side", cat(Rect(0, 0, 64, 32), Rect(64, 0, 64, 32)), true, false},
		{"side by side with an 8-pixel gap", cat(Rect(0, 0, 64, 32), Rect(72, 0, 64, 32)), false, true},
		{"stacked with different widths", cat(Rect(0, 0, 64, 32), Rect(0, 32, 32, 32)), false, false},
		{"nine indices", {{0, 0}, {64, 0}, {0, 32}, {64, 0}, {64, 32}, {0, 32}, {0, 0}, {5, 0}, {0, 5}}, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		DrawAndCheck(GS_TRIANGLELIST, c.pts,
			[&](RecordingRenderer& gs)
			{
				EXPECT_EQ(gs.TrianglesAreQuads(false), c.quads);
				EXPECT_EQ(gs.TrianglesAreQuads(true), c.spaced);
				// Cached for the rest of the draw.
				gs.m_active_indices->tail = 0;
				EXPECT_EQ(gs.TrianglesAreQuads(false), c.quads);
			});
	}
}

TEST_F(GSAnalysisTest, GapsAndTheCoverVerdict)
{
	DrawAndCheck(GS_SPRITE, {{0, 0}, {640, 448}},
		[](RecordingRenderer& gs)
		{
			gs.CalculatePrimitiveCoversWithoutGaps();
			EXPECT_EQ(gs.m_primitive_cover, GSState::CoverFull);
			// The unclipped rectangle is still 640x448, the size of the sprite, so no gap appears.
			// The clipped one now starts at x = 16, and the verdict drops from full cover to
			// sprites without gaps.
			gs.m_draw_rect = GSVector4i(16, 0, 639, 448);
			gs.m_draw_rect_unclipped = GSVector4i(16, 0, 656, 448);
			gs.CalculatePrimitiveCoversWithoutGaps();
			EXPECT_EQ(gs.m_primitive_cover, GSState::CoverSpritesWithoutGaps);
		});
	// Four 32x32 sprites tile a 64x64 square, column by column. With `off` set, vertex 5, the
	// lower right corner of the third sprite, moves down by 1/16 pixel, which is enough to break
	// the tiling.
	for (int off : {0, 1})
	{
		SCOPED_TRACE(off);
		DrawAndCheck(GS_SPRITE, {{0, 0}, {32, 32}, {0, 32}, {32, 64}, {32, 0}, {64, 32}, {32, 32}, {64, 64}},
			[&](RecordingRenderer& gs)
			{
				gs.m_draw_rect_unclipped = GSVector4i(0, 0, 64, 64);
				if (off)
					gs.m_active_vertices->buff[5].XYZ.Y += 1;
				EXPECT_EQ(gs.SpriteDrawWithoutGaps(), off == 0);
				// The gap check also records an overlap verdict: a proven tiling means no overlap,
				// while a failed check leaves the question open instead of answering yes.
				EXPECT_EQ(gs.m_prim_overlap, off == 0 ? GSState::PRIM_OVERLAP_NO : GSState::PRIM_OVERLAP_UNKNOWN);
			});
	}
}

TEST_F(GSAnalysisTest, TextureMinMax)
{
	struct Case
	{
		const char* what;
		GSRendererType renderer;
		GS_PRIM_CLASS cls;
		GSVector4 t; // min s, min t, max s, max t
		GSVector4 p; // min x, min y, max x, max y
		u64 clamp;
		bool linear, clamp_to_size;
		// The right and bottom bounds are exclusive: a region clamp to 8..20 by 4..40 gives 8, 4,
		// 21, 41.
		GSVector4i rect;
		u8 flags;
	};
	const float inf = std::numeric_limits<float>::infinity();
	const auto SW = GSRendererType::SW;
	const auto HW = GSRendererType::Auto;
	const Case cases[] = {
		{"REPEAT over twice the width", SW, GS_SPRITE_CLASS, GSVector4(0, 0, 128, 10), GSVector4(0, 0, 128, 10), 0, false, true,
			GSVector4i(0, 0, 64, 11), 4},
		{"the same with linear filtering", SW, GS_SPRITE_CLASS, GSVector4(0, 5, 128, 10), GSVector4(0, 0, 128, 10), 0, true, true,
			GSVector4i(0, 4, 64, 11), 5},
		{"10 to 20", SW, GS_SPRITE_CLASS, GSVector4(10, 0, 20, 10), GSVector4(0, 0, 10, 10), 0, false, true,
			GSVector4i(10, 0, 21, 11), 0},
		{"10 to 20, hardware, gradient above 1", HW, GS_SPRITE_CLASS, GSVector4(10, 0, 20, 10), GSVector4(0, 0, 5, 10), 0, false,
			true, GSVector4i(10, 0, 20, 10), 0},
		{"an infinite bound", SW, GS_SPRITE_CLASS, GSVector4(0, 0, inf, 10), GSVector4(0, 0, 10, 10), 0, false, true,
			GSVector4i(0, 0, 64, 64), 15},
		{"REGION_CLAMP narrows", SW, GS_SPRITE_CLASS, GSVector4(0, 0, 60, 60), GSVector4(0, 0, 60, 60),
			2 | (8ull << 4) | (20ull << 14) | (2ull << 2) | (4ull << 24) | (40ull << 34), false, true, GSVector4i(8, 4, 21, 41),
			15},
		// The clamp takes every coordinate to MAXU (MAXV) when MINU (MINV) lies above it.
		{"REGION_CLAMP with its minimum above its maximum", SW, GS_SPRITE_CLASS, GSVector4(0, 0, 60, 60), GSVector4(0, 0, 60, 60),
			2 | (44ull << 4) | (21ull << 14) | (2ull << 2) | (50ull << 24) | (7ull << 34), false, true, GSVector4i(21, 7, 22, 8),
			15},
		{"a CLAMP range past the right edge", SW, GS_SPRITE_CLASS, GSVector4(70, 5, 80, 6), GSVector4(0, 0, 10, 1), 1, false,
			true, GSVector4i(63, 5, 64, 7), 4},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// Set before the renderer is constructed, so the whole case runs under this renderer type.
		// The software and hardware rows for texels 10 to 20 expect different ends, 21 and 20; the
		// hardware row also steps two texels per pixel (10 texels over 5 pixels).
		GSCurrentRenderer = c.renderer;
		RecordingRenderer gs;
		Send(gs, Env());
		// The trace is filled in by hand instead of being gathered from vertices, which allows
		// bounds such as infinity that are awkward to reach through a draw.
		gs.m_vertex_trace.m_primclass = c.cls;
		gs.m_vertex_trace.m_min.t = GSVector4(c.t.x, c.t.y, 0, 0);
		gs.m_vertex_trace.m_max.t = GSVector4(c.t.z, c.t.w, 0, 0);
		gs.m_vertex_trace.m_min.p = GSVector4(c.p.x, c.p.y, 0, 0);
		gs.m_vertex_trace.m_max.p = GSVector4(c.p.z, c.p.w, 0, 0);
		gs.m_primitive_cover = GSState::CoverGaps;
		GIFReg tex0, clamp;
		// TW and TH are both 6, a texture of 2^6 = 64 texels each way. That is where the 64 in the
		// expected rectangles comes from.
		tex0.U64 = 6ull << 26 | 6ull << 30;
		clamp.U64 = c.clamp;
		const GSState::TextureRange r = gs.GetTextureMinMax(tex0.TEX0, clamp.CLAMP, c.linear, c.clamp_to_size);
		EXPECT_TRUE(r.rect.eq(c.rect)) << r.rect.x << "," << r.rect.y << "," << r.rect.z << "," << r.rect.w;
		EXPECT_EQ(r.border_flags, c.flags);
	}

	int lo, hi;
	// The first argument is the bits forced on, the second the mask of bits kept. Keeping all bits
	// changes nothing, so 3..9 becomes the half-open 3..10.
	EXPECT_FALSE(UsesRegionRepeat(0, -1, 3, 9, &lo, &hi));
	EXPECT_EQ(lo, 3);
	EXPECT_EQ(hi, 10);
	// Here -2..5 crosses zero: -2 maps to (-2 & 15) | 16 = 30 and 5 maps to 21, with a wrap from
	// 31 to 16 between them. The result is therefore the whole block 16..32.
	EXPECT_TRUE(UsesRegionRepeat(16, 15, -2, 5, &lo, &hi));
	EXPECT_EQ(lo, 16);
	EXPECT_EQ(hi, 32);
}

TEST_F(GSAnalysisTest, AlphaRangeByColourClassAndFunction)
{
	struct Case
	{
		const char* what;
		u64 prim, tex0, texa;
		// A `tex_max` of 500 lies above any 8-bit alpha and marks the texture's alpha as unknown.
		// The range then has to come from the pixel format and TEXA.
		int vmin, vmax, tex_min, tex_max;
		bool coverage;
		// `min` and `max` include edge coverage, `base_min` and `base_max` leave it out. With AA1
		// blending and vertex alpha 100..200, coverage pulls the minimum to 0 while the base range
		// stays 100..200.
		int min, max, base_min, base_max;
	};
	const u64 tme = 1u << 4, abe = 1u << 6, aa1 = 1u << 7;
	const u64 tcc = 1ull << 34;
	const u64 decal = 1ull << 35, highlight = 2ull << 35;
	// The capped rows overflow on purpose: modulate gives 255 * 255 / 128 = 508 and highlight
	// gives 200 + 100 = 300, and both must clamp to 255. With AEM the 24-bit minimum falls from
	// TA0 (128) to 0, because black texels turn transparent.
	const Case cases[] = {
		{"24-bit, unknown, AEM", GS_SPRITE | tme, tcc | decal | (0x01ull << 20), 0x80 | (1u << 15), 128, 128, 0, 500, false, 0,
			128, 0, 128},
		{"24-bit, unknown, no AEM", GS_SPRITE | tme, tcc | decal | (0x01ull << 20), 0x80, 128, 128, 0, 500, false, 128, 128, 128,
			128},
		{"16-bit, unknown", GS_SPRITE | tme, tcc | decal | (0x02ull << 20), 0x40 | (0x90ull << 32), 128, 128, 0, 500, false, 0x40,
			0x90, 0x40, 0x90},
		{"modulate caps", GS_SPRITE | tme, tcc, 0, 255, 255, 255, 255, false, 255, 255, 255, 255},
		{"highlight caps", GS_SPRITE | tme, tcc | highlight, 0, 200, 200, 100, 100, false, 255, 255, 255, 255},
		{"untextured", GS_SPRITE, 0, 0, 10, 20, 0, 500, false, 10, 20, 10, 20},
		{"AA1 triangles without support", GS_TRIANGLELIST | aa1, 0, 0, 10, 20, 0, 500, false, 128, 128, 128, 128},
		{"AA1 triangles with support", GS_TRIANGLELIST | aa1, 0, 0, 10, 20, 0, 500, true, 0, 128, 128, 128},
		{"AA1 blended with support", GS_TRIANGLELIST | aa1 | abe, 0, 0, 100, 200, 0, 500, true, 0, 200, 100, 200},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecordingRenderer gs;
		gs.coverage_alpha = c.coverage;
		Gif g = Env();
		g.ad(GIF_A_D_REG_TEX0_1, c.tex0).ad(GIF_A_D_REG_TEXA, c.texa).prim(c.prim);
		Send(gs, g);
		GSVertexTrace& vt = gs.m_vertex_trace;
		vt.m_primclass = GSState::PrimClassOf(static_cast<u32>(c.prim & 7));
		vt.m_min.c = GSVector4i(0, 0, 0, c.vmin);
		vt.m_max.c = GSVector4i(0, 0, 0, c.vmax);
		// Cleared so that the check for `valid` after the call shows that this call computed the
		// range.
		vt.m_alpha.valid = false;
		gs.CalcAlphaMinMax(c.tex_min, c.tex_max);
		EXPECT_TRUE(vt.m_alpha.valid);
		EXPECT_EQ(vt.m_alpha.min, c.min);
		EXPECT_EQ(vt.m_alpha.max, c.max);
		EXPECT_EQ(vt.m_alpha.base_min, c.base_min);
		EXPECT_EQ(vt.m_alpha.base_max, c.base_max);
	}
}

TEST_F(GSAnalysisTest, AlphaTestFoldingAndOpacity)
{
	struct Fold
	{
		int min, max;
		bool result;
		u32 fm, zm;
	};
	// Against GEQUAL 128, a range of 128..255 passes throughout and leaves the masks alone. 0..127
	// fails throughout, and KEEP then masks out every colour and depth bit. 0..255 is mixed, so
	// the test cannot be folded away.
	const Fold folds[] = {{128, 255, true, 0, 0}, {0, 127, true, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 255, false, 0, 0}};
	for (const Fold& f : folds)
	{
		RecordingRenderer gs;
		Gif g = Env();
		g.ad(GIF_A_D_REG_TEST_1, 1 | (5u << 1) | (128u << 4)); // ATE, GEQUAL 128, KEEP
		Send(gs, g);
		GSVertexTrace::VertexAlpha& a = gs.m_vertex_trace.m_alpha;
		a = {f.min, f.max, f.min, f.max, true};
		u32 fm = 0, zm = 0;
		EXPECT_EQ(gs.TryAlphaTest(fm, zm), f.result) << f.min << ".." << f.max;
		EXPECT_EQ(fm, f.fm);
		EXPECT_EQ(zm, f.zm);
	}

	struct Opaque
	{
		u64 alpha, fbmsk;
		bool opaque;
	};
	// 0x64 selects (Cs - Cd) * FIX / 128 + Cd. FIX = 128 yields exactly Cs, while 127 lets 1/128
	// of the destination through. The last row masks the colour channels, so the blend has no
	// visible effect and the draw counts as opaque again.
	const Opaque cases[] = {
		{0x64 | (128ull << 32), 0, true},
		{0x64 | (127ull << 32), 0, false},
		{0x64 | (127ull << 32), 0x00FFFFFF, true},
	};
	for (const Opaque& c : cases)
	{
		RecordingRenderer gs;
		Gif g = Env();
		g.ad(GIF_A_D_REG_ALPHA_1, c.alpha).ad(GIF_A_D_REG_FRAME_1, 10ull << 16 | c.fbmsk << 32).prim(GS_SPRITE | (1u << 6));
		Send(gs, g);
		EXPECT_EQ(gs.IsOpaque(), c.opaque) << std::hex << c.alpha << " " << c.fbmsk;
	}
}

TEST_F(GSAnalysisTest, DrawListOfTenSprites)
{
	std::vector<Pt> pts;
	for (int k = 0; k < 10; k++)
	{
		// The 4th sprite lies over the 2nd; all others stand apart in a row.
		const int x = k == 3 ? 20 : k * 20;
		pts.push_back({x, 0});
		pts.push_back({x + 10, 10});
	}
	DrawAndCheck(GS_SPRITE, pts,
		[](RecordingRenderer& gs)
		{
			EXPECT_EQ(gs.GetPrimitiveOverlapDrawlist(true, true, 1.0f, nullptr), GSState::PRIM_OVERLAP_YES);
			// The fourth sprite meets the second, so it cannot join the first run: three sprites,
			// then the remaining seven. The first run spans 0..50 by 0..10, and its box below is
			// that grown by one pixel on each side.
			EXPECT_EQ(gs.GetDrawList(), (std::vector<size_t>{3, 7}));
			ASSERT_EQ(gs.GetDrawListBBox().size(), 2u);
			EXPECT_TRUE(gs.GetDrawListBBox()[0].eq(GSVector4i(-1, -1, 51, 11)));
			// The draw needs two runs, yet a limit of 1 comes back unchanged and the verdict is
			// still an overlap.
			u32 limit = 1;
			EXPECT_EQ(gs.GetPrimitiveOverlapDrawlist(false, false, 1.0f, &limit), GSState::PRIM_OVERLAP_YES);
			EXPECT_EQ(limit, 1u);
			EXPECT_EQ(gs.PrimitiveOverlap(false), GSState::PRIM_OVERLAP_YES);
		});
	// Touching along an edge is no overlap; sharing a pixel column is.
	DrawAndCheck(GS_SPRITE, {{0, 0}, {10, 10}, {10, 0}, {20, 10}},
		[](RecordingRenderer& gs) { EXPECT_EQ(gs.PrimitiveOverlap(false), GSState::PRIM_OVERLAP_NO); });
	DrawAndCheck(GS_SPRITE, {{0, 0}, {10, 10}, {9, 0}, {20, 10}},
		[](RecordingRenderer& gs) { EXPECT_EQ(gs.PrimitiveOverlap(false), GSState::PRIM_OVERLAP_YES); });
}

TEST_F(GSAnalysisTest, RunsNeverHoldMeetingPrimitives)
{
	// Random batches of points, triangles and sprites on a small grid. Each primitive is rasterised
	// at the centres of 1/16-pixel cells (strictly inside its edges); no cell may be covered by two
	// primitives of one run, and a "no overlap" answer means no cell is covered twice at all.
	std::mt19937 rng(99);
	for (u32 cls : {0u, 2u, 3u})
	{
		for (int batch = 0; batch < 30; batch++)
		{
			const u64 prim = cls == 0 ? GS_POINTLIST : cls == 2 ? GS_TRIANGLELIST : GS_SPRITE;
			const u32 per = cls == 0 ? 1 : cls == 2 ? 3 : 2;
			const u32 count = 2 + rng() % 12;
			RecordingRenderer gs;
			Gif g = Env();
			g.prim(prim);
			// Raw coordinates of 0..159 are sixteenths of a pixel, so a batch is squeezed into a
			// 10x10 pixel area where overlaps are common.
			for (u32 k = 0; k < count * per; k++)
				g.ad(GIF_A_D_REG_XYZ2, (rng() % 160) | ((rng() % 160) << 16));
			Send(gs, g);
			// The callback may be set after sending because the draw runs in the Flush below. It
			// captures this iteration's locals by reference, so that Flush has to stay inside the
			// loop body.
			gs.on_draw = [&](RecordingRenderer& r)
			{
				const GSVertex* v = r.m_active_vertices->buff;
				const u16* idx = r.m_active_indices->buff;
				// Points are counted by vertex, the other classes by index. Triangles must also be
				// read through the indices, while points and sprites are read straight from the
				// vertex buffer.
				const u32 prims = cls == 0 ? r.m_active_vertices->next : r.m_active_indices->tail / per;
				// Doubling keeps cell centres in integers: cell 5 has its centre at 5.5, which is
				// 11 here, and 11 / 2 gives back 5 for the point test.
				auto covers = [&](u32 p, int x2, int y2) { // x2, y2: twice the sample position
					if (cls == 0)
						return x2 / 2 == static_cast<int>(v[p].XYZ.X) && y2 / 2 == static_cast<int>(v[p].XYZ.Y);
					if (cls == 3)
					{
						const GSVertex& a = v[2 * p];
						const GSVertex& b = v[2 * p + 1];
						return x2 > 2 * std::min<int>(a.XYZ.X, b.XYZ.X) && x2 < 2 * std::max<int>(a.XYZ.X, b.XYZ.X) &&
							y2 > 2 * std::min<int>(a.XYZ.Y, b.XYZ.Y) && y2 < 2 * std::max<int>(a.XYZ.Y, b.XYZ.Y);
					}
					// Each `s` tells on which side of an edge the sample lies. Three equal signs
					// mean inside for either winding; a zero means on an edge and counts as
					// outside. The three values add up to twice the area, so a zero-area triangle
					// covers nothing.
					const GSVertex* t[3] = {&v[idx[3 * p]], &v[idx[3 * p + 1]], &v[idx[3 * p + 2]]};
					int s[3];
					for (int e = 0; e < 3; e++)
					{
						const GSVertex& a = *t[e];
						const GSVertex& b = *t[(e + 1) % 3];
						s[e] = (2 * static_cast<int>(b.XYZ.X) - 2 * static_cast<int>(a.XYZ.X)) *
								(y2 - 2 * static_cast<int>(a.XYZ.Y)) -
							(2 * static_cast<int>(b.XYZ.Y) - 2 * static_cast<int>(a.XYZ.Y)) *
								(x2 - 2 * static_cast<int>(a.XYZ.X));
					}
					return (s[0] > 0 && s[1] > 0 && s[2] > 0) || (s[0] < 0 && s[1] < 0 && s[2] < 0);
				};
				// The vertex range of a primitive, in doubled units.
				auto box = [&](u32 p)
				{
					// Starts inverted so that the first vertex sets all four bounds. The + 2 on
					// the far side adds one cell, so a point at X = 5 spans 10..12 and its centre
					// 11 falls inside.
					GSVector4i b(1 << 30, 1 << 30, -(1 << 30), -(1 << 30));
					for (u32 k = 0; k < per; k++)
					{
						const GSVertex& q = cls == 2 ? v[idx[3 * p + k]] : v[per * p + k];
						b = GSVector4i(std::min(b.x, 2 * static_cast<int>(q.XYZ.X)), std::min(b.y, 2 * static_cast<int>(q.XYZ.Y)),
							std::max(b.z, 2 * static_cast<int>(q.XYZ.X) + 2), std::max(b.w, 2 * static_cast<int>(q.XYZ.Y) + 2));
					}
					return b;
				};
				auto meet = [&](u32 a, u32 b)
				{
					// Box bounds are even, so `| 1` gives the first cell centre and steps of 2
					// visit the rest. Disjoint boxes give an inverted intersection, and the loops
					// do not run.
					const GSVector4i r = box(a).rintersect(box(b));
					for (int y2 = r.y | 1; y2 < r.w; y2 += 2)
						for (int x2 = r.x | 1; x2 < r.z; x2 += 2)
							if (covers(a, x2, y2) && covers(b, x2, y2))
								return true;
					return false;
				};
				const GSState::PRIM_OVERLAP verdict = r.GetPrimitiveOverlapDrawlist(true, false, 1.0f, nullptr);
				size_t first = 0, total = 0;
				bool any = false;
				for (size_t run : r.GetDrawList())
				{
					for (size_t a = first; a < first + run; a++)
						for (size_t b = a + 1; b < first + run; b++)
							EXPECT_FALSE(meet(static_cast<u32>(a), static_cast<u32>(b)))
								<< "class " << cls << " primitives " << a << " and " << b;
					first += run;
					total += run;
				}
				// The runs must account for the whole batch; otherwise a list that left primitives
				// out could pass the pairwise check.
				EXPECT_EQ(total, prims);
				for (u32 a = 0; a < prims && !any; a++)
					for (u32 b = a + 1; b < prims && !any; b++)
						any = meet(a, b);
				// Checked in one direction: the analysis may report an overlap where no cell is
				// shared, but a "no overlap" answer has to be exact.
				if (verdict == GSState::PRIM_OVERLAP_NO)
				{
					EXPECT_FALSE(any) << "class " << cls;
				}
			};
			gs.Flush(GSState::FLUSH_RESET);
		}
	}
}

TEST_F(GSAnalysisTest, SideBySideStripsFormOneUnit)
{
	// Two strips of two parallelograms each, one row of a sheared grid below the other: they touch
	// along a shared edge only, yet their octagons meet. Joined into one chain they stay one run; a
	// further strip drawn back over the first row starts the next run.
	auto grid = [](int i, int j) { return Pt{16 * i, 16 * j + 8 * i}; };
	// Six vertices make four triangles. The PRIM write starts a new strip, so no triangle bridges
	// two rows. Row 0 ends on the points where row 1 begins, such as (16,24) for i = 1.
	auto strip = [&](Gif& g, int j)
	{
		g.prim(GS_TRIANGLESTRIP);
		for (int i = 0; i < 3; i++)
		{
			const Pt b = grid(i, j + 1), t = grid(i, j);
			g.xyz2(b.first, b.second).xyz2(t.first, t.second);
		}
	};
	for (bool overdraw : {false, true})
	{
		SCOPED_TRACE(overdraw);
		RecordingRenderer gs;
		gs.on_draw = [&](RecordingRenderer& r)
		{
			// Two strips give one run of 8 triangles. Drawing row 0 again adds 4 that cover the
			// first ones, hence the runs 8 and 4.
			EXPECT_EQ(r.GetPrimitiveOverlapDrawlist(true, false, 1.0f, nullptr),
				overdraw ? GSState::PRIM_OVERLAP_YES : GSState::PRIM_OVERLAP_NO);
			EXPECT_EQ(r.GetDrawList(), overdraw ? (std::vector<size_t>{8, 4}) : (std::vector<size_t>{8}));
		};
		Gif g = Env();
		strip(g, 0);
		strip(g, 1);
		if (overdraw)
			strip(g, 0);
		Send(gs, g);
		gs.Flush(GSState::FLUSH_RESET);
		// The strips have to reach the analysis as one batch; split into separate draws, they
		// would not test the joining.
		ASSERT_EQ(gs.draws, 1);
	}
}
