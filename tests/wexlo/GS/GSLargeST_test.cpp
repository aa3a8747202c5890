// The large texture-coordinate rewrite: pinning, NaN, both axes, the drop mode and the index guard.
#include "GifBuilder.h"
#include "RecordingRenderer.h"
#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace gstest;

namespace
{
	struct SV
	{
		float s, t, q;
		int x, y;
	};

	u64 ST(float s, float t)
	{
		u32 a, b;
		std::memcpy(&a, &s, 4);
		std::memcpy(&b, &t, 4);
		return a | (static_cast<u64>(b) << 32);
	}

	// One textured STQ batch of a 1x1 texture, so that S/Q is the normalised coordinate.
	void DrawST(u64 prim, const std::vector<SV>& verts, const std::function<void(RecordingRenderer&)>& check)
	{
		RecordingRenderer gs;
		gs.on_draw = check;
		Gif g = Env();
		g.ad(GIF_A_D_REG_TEX0_1, 0).prim(prim | (1u << 4));
		for (const SV& v : verts)
			g.ad(GIF_A_D_REG_ST, ST(v.s, v.t)).rgbaq(0x80808080, v.q).xyz2(v.x, v.y);
		Send(gs, g);
		gs.Flush(GSState::FLUSH_RESET);
		ASSERT_EQ(gs.draws, 1);
	}

	class GSLargeSTTest : public testing::Test
	{
	protected:
		void TearDown() override { g_jxo_fixes.drop_large_st_triangles = false; }
	};
} // namespace

TEST_F(GSLargeSTTest, PinsCoordinatesPerPrimitive)
{
	const GSVector4 limit(16.0f);
	const float nan = std::numeric_limits<float>::quiet_NaN();

	// A sprite with S/Q 0 to 20 (its Q is the second vertex's, 2): S/Q becomes 16, Q stays.
	DrawST(GS_SPRITE, {{0, 0, 2, 0, 0}, {40, 1, 2, 10, 10}},
		[](RecordingRenderer& gs)
		{
			gs.RewriteVerticesIfLargeST(GSVector4(16.0f), false);
			const GSVertex* v = gs.m_active_vertices->buff;
			for (int k = 0; k < 2; k++)
			{
				EXPECT_EQ(v[k].ST.S, 32.0f);
				EXPECT_EQ(v[k].RGBAQ.Q, 2.0f);
			}
			EXPECT_EQ(v[1].ST.T, 1.0f) << "T in range is kept";
			EXPECT_EQ(gs.m_vertex_trace.m_min.t.x, 16.0f);
			EXPECT_EQ(gs.m_vertex_trace.m_max.t.x, 16.0f);
			EXPECT_TRUE(gs.m_vertex_trace.m_eq & (1u << 20));
		});

	// A triangle spanning -20 to 20 gets S = 0; a NaN T becomes 0; the indices become 0..n-1.
	DrawST(GS_TRIANGLESTRIP, {{-20, 0, 1, 0, 0}, {20, 0, 1, 30, 0}, {0, nan, 1, 0, 30}, {1, 1, 1, 30, 30}},
		[&](RecordingRenderer& gs)
		{
			gs.RewriteVerticesIfLargeST(limit, false);
			ASSERT_EQ(gs.m_active_indices->tail, 6u);
			for (u32 i = 0; i < 6; i++)
				EXPECT_EQ(gs.m_active_indices->buff[i], i);
			EXPECT_EQ(gs.m_active_vertices->tail, 6u);
			const GSVertex* v = gs.m_active_vertices->buff;
			for (int k = 0; k < 3; k++)
			{
				EXPECT_EQ(v[k].ST.S, 0.0f);
				EXPECT_EQ(v[k].ST.T, 0.0f);
				EXPECT_EQ(v[k].RGBAQ.Q, 1.0f) << "both axes rewritten: Q is 1";
			}
			// The second triangle has S 20, 0, 1 (pinned to 16) and a NaN T (pinned to 0).
			EXPECT_EQ(v[3].ST.S, 16.0f);
			EXPECT_EQ(v[5].ST.S, 16.0f);
			EXPECT_EQ(v[4].ST.T, 0.0f);
		});

	// Both axes beyond the limit on one side: every vertex gets Q 1 and the pinned values.
	DrawST(GS_TRIANGLELIST, {{40, 40, 2, 0, 0}, {50, 50, 2, 30, 0}, {60, 60, 2, 0, 30}},
		[&](RecordingRenderer& gs)
		{
			gs.RewriteVerticesIfLargeST(limit, false);
			const GSVertex* v = gs.m_active_vertices->buff;
			for (int k = 0; k < 3; k++)
			{
				EXPECT_EQ(v[k].RGBAQ.Q, 1.0f);
				EXPECT_EQ(v[k].ST.S, 16.0f);
				EXPECT_EQ(v[k].ST.T, 16.0f);
			}
		});

	// In range: nothing changes.
	DrawST(GS_TRIANGLELIST, {{1, 1, 1, 0, 0}, {2, 2, 1, 30, 0}, {3, 3, 1, 0, 30}},
		[&](RecordingRenderer& gs)
		{
			const GSVertex before = gs.m_active_vertices->buff[1];
			gs.RewriteVerticesIfLargeST(limit, false);
			EXPECT_EQ(std::memcmp(&gs.m_active_vertices->buff[1], &before, sizeof(GSVertex)), 0);
		});
}

TEST_F(GSLargeSTTest, DropModeAndTheIndexGuard)
{
	g_jxo_fixes.drop_large_st_triangles = true;
	const u64 before = g_jxo_fixes.dropped_large_st_triangles.load();
	DrawST(GS_TRIANGLELIST, {{0, 0, 1, 0, 0}, {40, 0, 1, 30, 0}, {0, 0, 1, 0, 30}},
		[](RecordingRenderer& gs)
		{
			gs.RewriteVerticesIfLargeST(GSVector4(16.0f), false);
			const GSVertex* v = gs.m_active_vertices->buff;
			for (int k = 1; k < 3; k++)
			{
				EXPECT_EQ(v[k].XYZ.X, v[0].XYZ.X);
				EXPECT_EQ(v[k].XYZ.Y, v[0].XYZ.Y);
			}
		});
	EXPECT_EQ(g_jxo_fixes.dropped_large_st_triangles.load(), before + 1);
	// Sprites are never dropped.
	DrawST(GS_SPRITE, {{0, 0, 1, 0, 0}, {40, 1, 1, 10, 10}},
		[](RecordingRenderer& gs)
		{
			gs.RewriteVerticesIfLargeST(GSVector4(16.0f), false);
			EXPECT_NE(gs.m_active_vertices->buff[1].XYZ.X, gs.m_active_vertices->buff[0].XYZ.X);
		});
	EXPECT_EQ(g_jxo_fixes.dropped_large_st_triangles.load(), before + 1);

	// 65536 indices or more: left alone.
	DrawST(GS_TRIANGLELIST, {{0, 0, 1, 0, 0}, {40, 0, 1, 30, 0}, {0, 0, 1, 0, 30}},
		[](RecordingRenderer& gs)
		{
			const u32 n = gs.m_active_indices->tail;
			gs.m_active_indices->tail = 65536;
			gs.RewriteVerticesIfLargeST(GSVector4(16.0f), false);
			gs.m_active_indices->tail = n;
			EXPECT_EQ(gs.m_active_vertices->buff[1].ST.S, 40.0f);
			EXPECT_EQ(gs.m_active_vertices->tail, 3u);
		});
}
