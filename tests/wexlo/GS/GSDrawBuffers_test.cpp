// Draw buffering: batches with alternating states stay pending in up to three buffers.
#include "GifBuilder.h"
#include "RecordingRenderer.h"
#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

using namespace gstest;

namespace
{
	// Every PRIM value in these tests starts from the triangle list, so an index count divided by
	// 3 is the number of triangles in a batch.
	constexpr u64 TRI = GS_TRIANGLELIST;
	// Bit 6 of PRIM. Or'ing it to TRI changes the state with a single prim write, and writing
	// plain TRI again returns to exactly state A.
	constexpr u64 ABE = 1u << 6;

	class GSDrawBuffersTest : public testing::Test
	{
	protected:
		void SetUp() override { GSConfig.UserHacks_DrawBuffering = true; }
		// The configuration is global, so it goes back to its defaults as a whole; otherwise the
		// test that turns buffering off would affect those after it.
		void TearDown() override { GSConfig = WexloConfig::GSOptions(); }
	};

	// Opaque depth-tested triangles (state A) on frame 0 and depth 100 with depth writes on; the
	// vertex alpha for the translucent states that follow.
	Gif StateA(u32 alpha)
	{
		Gif g = Env();
		g.ad(GIF_A_D_REG_ZBUF_1, 100).ad(GIF_A_D_REG_TEST_1, 0x50000).ad(GIF_A_D_REG_ALPHA_1, 0x44);
		g.rgbaq(alpha << 24);
		g.prim(TRI);
		return g;
	}

	Gif& Tri(Gif& g, int x, int y)
	{
		// Three vertices complete one triangle, so each call adds 3 indices to the current buffer.
		return g.xyz2(x, y).xyz2(x + 20, y).xyz2(x, y + 20);
	}

	std::vector<std::pair<GSState::GSFlushReason, size_t>> Log(const RecordingRenderer& gs)
	{
		// The index count shows which batches were merged: 6 means that two triangles shared one
		// draw.
		std::vector<std::pair<GSState::GSFlushReason, size_t>> v;
		for (const DrawRecord& d : gs.draw_log)
			v.emplace_back(d.reason, d.indices.size());
		return v;
	}

	using L = std::vector<std::pair<GSState::GSFlushReason, size_t>>;
	constexpr auto CHANGE = GSState::FLUSH_CONTEXT_CHANGE;
	constexpr auto RESET = GSState::FLUSH_RESET;
} // namespace

TEST_F(GSDrawBuffersTest, AlternatingStatesShareTwoBuffers)
{
	struct Case
	{
		const char* what;
		u32 alpha;
		L before_flush;
		L after_flush;
	};
	// With alpha 64 the third triangle joins the first in buffer 0, so nothing is drawn early and
	// the flush draws 6 indices, then 3. With alpha 121 each state change draws the batch before
	// it, which leaves one triangle for the flush.
	const Case cases[] = {
		{"A B A returns to buffer 0", 64, {}, {{RESET, 6}, {CHANGE, 3}}},
		{"a vertex alpha above 120 is refused", 121, {{CHANGE, 3}, {CHANGE, 3}}, {{RESET, 3}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecordingRenderer gs;
		Gif g = StateA(c.alpha);
		Tri(g, 10, 10);
		g.prim(TRI | ABE);
		Tri(g, 100, 10);
		g.prim(TRI);
		Tri(g, 10, 100);
		Send(gs, g);
		EXPECT_EQ(Log(gs), c.before_flush);
		if (c.before_flush.empty())
		{
			EXPECT_EQ(gs.m_draw_buffer_count, 2);
			EXPECT_EQ(gs.m_draw_buffer_idx, 0);
		}
		// Cleared so that the second comparison sees just what the explicit flush draws.
		gs.draw_log.clear();
		gs.Flush(RESET);
		EXPECT_EQ(Log(gs), c.after_flush);
		EXPECT_EQ(gs.m_draw_buffer_count, 1);
	}
}

TEST_F(GSDrawBuffersTest, AFourthStateFlushesAllAndCompactionKeepsThePendingVertex)
{
	RecordingRenderer gs;
	Gif g = StateA(64);
	Tri(g, 10, 10);
	g.prim(TRI | ABE);
	Tri(g, 100, 10);
	// FIX sits in the upper word, hence the 64-bit constant; the low word stays 0x44, so C differs
	// from B in FIX alone.
	g.ad(GIF_A_D_REG_ALPHA_1, 0x44 | (1ull << 32)); // state C: another FIX
	Tri(g, 200, 10);
	Send(gs, g);
	EXPECT_TRUE(gs.draw_log.empty());
	ASSERT_EQ(gs.m_draw_buffer_count, 3);
	EXPECT_EQ(gs.m_draw_buffer_idx, 2);

	// One dangling vertex in buffer 2, then a flush: all drawn in buffer order, and the current
	// buffer moves to position 0 with its pending vertex.
	Gif d;
	d.xyz2(300, 300);
	Send(gs, d);
	gs.Flush(RESET);
	EXPECT_EQ(Log(gs), (L{{CHANGE, 3}, {CHANGE, 3}, {RESET, 3}}));
	EXPECT_EQ(gs.m_draw_buffer_count, 1);
	EXPECT_EQ(gs.m_draw_buffer_idx, 0);
	// The active pointer has to follow the move from buffer 2 to buffer 0, or later vertices would
	// land in storage that no longer counts as current.
	EXPECT_EQ(gs.m_active_vertices, &gs.m_vertex_buffers[0]);
	ASSERT_EQ(gs.m_active_vertices->tail, 1u);
	// Vertex positions have 4 fraction bits, so pixel 300 is stored as 4800.
	EXPECT_EQ(gs.m_active_vertices->buff[0].XYZ.X, 300 * 16);

	// Rebuild three buffers, then a fourth state flushes all three at once.
	gs.draw_log.clear();
	Gif again = StateA(64);
	Tri(again, 10, 10);
	again.prim(TRI | ABE);
	Tri(again, 100, 10);
	again.ad(GIF_A_D_REG_ALPHA_1, 0x44 | (1ull << 32));
	Tri(again, 200, 10);
	// FIX 2 matches none of the three pending states. Their triangles are drawn in buffer order,
	// and the fourth triangle starts over in buffer 0, where it is still pending at the end.
	again.ad(GIF_A_D_REG_ALPHA_1, 0x44 | (2ull << 32));
	Tri(again, 300, 10);
	Send(gs, again);
	EXPECT_EQ(Log(gs), (L{{CHANGE, 3}, {CHANGE, 3}, {CHANGE, 3}}));
	EXPECT_EQ(gs.m_draw_buffer_count, 1);
	EXPECT_EQ(gs.m_active_indices->tail, 3u);
}

TEST_F(GSDrawBuffersTest, KeepReasonNamesOnlyTheCurrentBuffer)
{
	struct Case
	{
		GSState::GSFlushReason reason;
		L log;
	};
	// State B is current in buffer 1. An autoflush is reported for that buffer alone while the
	// older one is logged as a context change; a vsync is reported for both.
	const Case cases[] = {
		{GSState::FLUSH_AUTOFLUSH, {{CHANGE, 3}, {GSState::FLUSH_AUTOFLUSH, 3}}},
		{GSState::FLUSH_VSYNC, {{GSState::FLUSH_VSYNC, 3}, {GSState::FLUSH_VSYNC, 3}}},
	};
	for (const Case& c : cases)
	{
		RecordingRenderer gs;
		gs.m_pcrtc.display[0].enabled = true;
		// The width counts units of 64 pixels: 10 matches the 640 of the rectangle below.
		gs.m_pcrtc.display[0].fbw = 10;
		gs.m_pcrtc.display[0].framebufferRect = GSVector4i(0, 0, 640, 448);
		Gif g = StateA(64);
		Tri(g, 10, 10);
		g.prim(TRI | ABE);
		Tri(g, 100, 10);
		Send(gs, g);
		ASSERT_EQ(gs.m_draw_buffer_idx, 1);
		gs.Flush(c.reason);
		EXPECT_EQ(Log(gs), c.log);
	}
}

TEST_F(GSDrawBuffersTest, OffWithTheSetting)
{
	// Overrides SetUp before the renderer exists. The switch to the translucent state then draws
	// the first triangle at once, and the second stays pending, so the log has one entry.
	GSConfig.UserHacks_DrawBuffering = false;
	RecordingRenderer gs;
	Gif g = StateA(64);
	Tri(g, 10, 10);
	g.prim(TRI | ABE);
	Tri(g, 100, 10);
	Send(gs, g);
	EXPECT_EQ(Log(gs), (L{{CHANGE, 3}}));
	EXPECT_EQ(gs.m_draw_buffer_count, 1);
}
