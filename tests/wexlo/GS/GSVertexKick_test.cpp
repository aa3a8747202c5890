// Vertex kick, primitive assembly and flushes: GIF packets in, the renderer's Draw calls out.
#include "wexlo/GS/GS.h"
#include "GifBuilder.h"
#include "RecordingRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

using namespace gstest;

namespace
{
	// One draw as a test expects it. The vertices are the whole vertex buffer at the draw, so they
	// may include ones that no index uses: five line-list vertices give indices 0 to 3 and still
	// five positions.
	struct ExpectedDraw
	{
		GSState::GSFlushReason reason;
		GS_PRIM_CLASS primclass;
		std::vector<u16> indices;
		std::vector<std::pair<int, int>> vertices; // pixel positions of the vertex buffer
	};

	// Compares the log with the expected draws in order. The count is asserted first, so the loop
	// never indexes draw_log past its end.
	void ExpectDraws(const RecordingRenderer& gs, const std::vector<ExpectedDraw>& want)
	{
		ASSERT_EQ(gs.draw_log.size(), want.size());
		for (size_t i = 0; i < want.size(); i++)
		{
			SCOPED_TRACE("draw " + std::to_string(i));
			const DrawRecord& d = gs.draw_log[i];
			// Compared as strings so that a mismatch prints the names of the reasons instead of
			// numbers.
			EXPECT_STREQ(GSState::GetFlushReasonString(d.reason), GSState::GetFlushReasonString(want[i].reason));
			EXPECT_EQ(d.primclass, want[i].primclass);
			EXPECT_EQ(d.indices, want[i].indices);
			std::vector<std::pair<int, int>> pos;
			// Stored positions are in sixteenths of a pixel. The division drops the fraction, so
			// 168 reads as pixel 10, and tests about sub-pixel positions can't rely on this
			// comparison.
			for (const GSVertex& v : d.vertices)
				pos.emplace_back(v.XYZ.X / 16, v.XYZ.Y / 16);
			EXPECT_EQ(pos, want[i].vertices);
		}
	}

	class GSVertexKickTest : public testing::Test
	{
	protected:
		// These globals outlive each test's renderer. The depth-limit test changes the first two,
		// and without the reset its settings would leak into whichever test runs next in the
		// process.
		void TearDown() override
		{
			GSConfig = WexloConfig::GSOptions();
			GSCurrentRenderer = GSRendererType::Auto;
			g_jxo_fixes.ofy_from = g_jxo_fixes.ofy_to = 0;
		}
	};

	using P = std::vector<std::pair<int, int>>;
	constexpr auto RESET = GSState::FLUSH_RESET;
	constexpr auto CHANGE = GSState::FLUSH_CONTEXT_CHANGE;
} // namespace

TEST_F(GSVertexKickTest, EveryPrimitiveTypeAssemblesItsIndices)
{
	struct Case
	{
		const char* what;
		u32 prim;
		P verts;
		std::vector<ExpectedDraw> draws;
		u32 tail_after; // vertices carried into the emptied batch
		// Bounds of the primitives drawn, not of every stored vertex. Points and lines include
		// their last pixel, so points up to (3, 3) end at 4; triangles and sprites end at the
		// largest coordinate. The triangle list stops at (40, 50) because its two pending vertices
		// don't count.
		GSVector4i rect;
	};
	// Five vertices leave a remainder for both list sizes: two lines and one vertex over, or one
	// triangle and two over. As a strip or fan they make three triangles, of which the last two
	// vertices, or the centre and the last one, are carried on.
	const P five = {{10, 10}, {40, 12}, {20, 50}, {60, 60}, {30, 90}};
	const Case cases[] = {
		{"points", GS_POINTLIST, {{1, 1}, {2, 2}, {3, 3}}, {{RESET, GS_POINT_CLASS, {0, 1, 2}, {{1, 1}, {2, 2}, {3, 3}}}}, 0,
			GSVector4i(1, 1, 4, 4)},
		{"lines keep a dangling vertex", GS_LINELIST, five, {{RESET, GS_LINE_CLASS, {0, 1, 2, 3}, five}}, 1,
			GSVector4i(10, 10, 61, 61)},
		{"line strip", GS_LINESTRIP, five, {{RESET, GS_LINE_CLASS, {0, 1, 1, 2, 2, 3, 3, 4}, five}}, 1,
			GSVector4i(10, 10, 61, 91)},
		{"triangles keep two pending vertices", GS_TRIANGLELIST, five, {{RESET, GS_TRIANGLE_CLASS, {0, 1, 2}, five}}, 2,
			GSVector4i(10, 10, 40, 50)},
		{"triangle strip", GS_TRIANGLESTRIP, five, {{RESET, GS_TRIANGLE_CLASS, {0, 1, 2, 1, 2, 3, 2, 3, 4}, five}}, 2,
			GSVector4i(10, 10, 60, 90)},
		{"triangle fan", GS_TRIANGLEFAN, five, {{RESET, GS_TRIANGLE_CLASS, {0, 1, 2, 0, 2, 3, 0, 3, 4}, five}}, 2,
			GSVector4i(10, 10, 60, 90)},
		{"sprites", GS_SPRITE, five, {{RESET, GS_SPRITE_CLASS, {0, 1, 2, 3}, five}}, 1, GSVector4i(10, 10, 60, 60)},
		{"the invalid type stores nothing", GS_INVALID, five, {}, 0, GSVector4i::zero()},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecordingRenderer gs;
		Gif g = Env();
		g.prim(c.prim);
		for (auto [x, y] : c.verts)
			g.xyz2(x, y);
		Send(gs, g);
		// The counter is global and runs on across the cases, so the primitives of this flush are
		// measured as a difference.
		const double prims = g_perfmon.GetCounter(GSPerfMon::Prim);
		gs.Flush(RESET);
		ExpectDraws(gs, c.draws);
		// A flush empties the indices completely, while vertices that a later primitive can still
		// use move to the start of the batch.
		EXPECT_EQ(gs.m_active_vertices->tail, c.tail_after);
		EXPECT_EQ(gs.m_active_indices->tail, 0u);
		if (!c.draws.empty())
		{
			EXPECT_EQ(gs.draw_log[0].draw_number, 1u);
			EXPECT_TRUE(gs.draw_log[0].rect.eq(c.rect)) << gs.draw_log[0].rect.x << "," << gs.draw_log[0].rect.y << ","
														<< gs.draw_log[0].rect.z << "," << gs.draw_log[0].rect.w;
			// The primitive count follows from the indices: the line strip's 8 indices at 2 per
			// line are 4 primitives, although it has 5 vertices.
			const u32 per = GSState::VerticesPerPrim(c.prim);
			EXPECT_EQ(g_perfmon.GetCounter(GSPerfMon::Prim) - prims, static_cast<double>(c.draws[0].indices.size() / per));
		}
		// Nothing pending: a second flush draws nothing and counts nothing.
		gs.Flush(RESET);
		EXPECT_EQ(gs.draw_log.size(), c.draws.size());
		// The draw number counts flushes that had something to draw. The invalid type stores
		// nothing, so its count stays at 0.
		EXPECT_EQ(GSState::s_n, c.draws.empty() ? 0u : 1u);
	}
}

TEST_F(GSVertexKickTest, StripsAndFansContinueAcrossAFlush)
{
	struct Case
	{
		const char* what;
		u32 prim;
		P before, after;
		std::vector<ExpectedDraw> draws;
	};
	// In each case the second part is a single vertex, which completes a primitive only if the
	// right vertices were carried over. The fan needs its centre (0, 0) and last vertex (0, 50);
	// carrying the last two, as a strip does, would give a different triangle.
	const Case cases[] = {
		{"strip carries its last two", GS_TRIANGLESTRIP, {{0, 0}, {50, 0}, {0, 50}, {50, 50}, {0, 100}}, {{50, 100}},
			{{RESET, GS_TRIANGLE_CLASS, {0, 1, 2, 1, 2, 3, 2, 3, 4}, {{0, 0}, {50, 0}, {0, 50}, {50, 50}, {0, 100}}},
				{RESET, GS_TRIANGLE_CLASS, {0, 1, 2}, {{50, 50}, {0, 100}, {50, 100}}}}},
		{"fan carries its centre and last", GS_TRIANGLEFAN, {{0, 0}, {50, 0}, {50, 50}, {0, 50}}, {{10, 90}},
			{{RESET, GS_TRIANGLE_CLASS, {0, 1, 2, 0, 2, 3}, {{0, 0}, {50, 0}, {50, 50}, {0, 50}}},
				{RESET, GS_TRIANGLE_CLASS, {0, 1, 2}, {{0, 0}, {0, 50}, {10, 90}}}}},
		{"line strip carries its last", GS_LINESTRIP, {{0, 0}, {20, 20}}, {{40, 0}},
			{{RESET, GS_LINE_CLASS, {0, 1}, {{0, 0}, {20, 20}}}, {RESET, GS_LINE_CLASS, {0, 1}, {{20, 20}, {40, 0}}}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecordingRenderer gs;
		Gif a = Env();
		a.prim(c.prim);
		for (auto [x, y] : c.before)
			a.xyz2(x, y);
		Send(gs, a);
		gs.Flush(RESET);
		// This packet has no PRIM write, because writing PRIM restarts the strip or fan and would
		// discard the carried vertices.
		Gif b;
		for (auto [x, y] : c.after)
			b.xyz2(x, y);
		Send(gs, b);
		gs.Flush(RESET);
		ExpectDraws(gs, c.draws);
		EXPECT_EQ(gs.draw_log.back().draw_number, 2u);
	}
}

TEST_F(GSVertexKickTest, CullingAndDegeneratePrimitives)
{
	struct Case
	{
		const char* what;
		u32 prim;
		P verts;
		std::vector<ExpectedDraw> draws;
	};
	// In the last case the culled triangles are BCD, CDE and DEF, each with two equal corners
	// among C, D and E at (0, 50). D ends up in no drawn triangle, so seven vertices go in, six
	// are kept, and E F G get indices 3, 4 and 5.
	const Case cases[] = {
		{"a line of one point is drawn", GS_LINELIST, {{10, 10}, {10, 10}},
			{{RESET, GS_LINE_CLASS, {0, 1}, {{10, 10}, {10, 10}}}}},
		{"a triangle with two equal corners is dropped", GS_TRIANGLELIST, {{10, 10}, {10, 10}, {30, 40}}, {}},
		{"a sprite of zero width is dropped", GS_SPRITE, {{10, 10}, {10, 40}}, {}},
		{"primitives outside the scissor are dropped", GS_SPRITE, {{700, 500}, {720, 520}}, {}},
		// A B C drawn, then three culled triangles move head past next, and the drawn E F G is
		// closed up onto the indexed vertices.
		{"culled strip triangles are closed up", GS_TRIANGLESTRIP,
			{{0, 0}, {50, 0}, {0, 50}, {0, 50}, {0, 50}, {60, 60}, {90, 10}},
			{{RESET, GS_TRIANGLE_CLASS, {0, 1, 2, 3, 4, 5}, {{0, 0}, {50, 0}, {0, 50}, {0, 50}, {60, 60}, {90, 10}}}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecordingRenderer gs;
		Gif g = Env();
		g.prim(c.prim);
		for (auto [x, y] : c.verts)
			g.xyz2(x, y);
		Send(gs, g);
		gs.Flush(RESET);
		ExpectDraws(gs, c.draws);
	}
}

TEST_F(GSVertexKickTest, BoundsRoundingAndCoverageWidening)
{
	// Sub-pixel positions: a triangle between two pixel boundaries is culled at native resolution;
	// an upscaled one keeps it. A zero-width sprite is drawn once AA1 widens it.
	struct Case
	{
		const char* what;
		bool native;
		bool aa1;
		u64 prim;
		std::vector<std::pair<u32, u32>> sub; // 12.4 positions
		size_t draws;
	};
	// The triangle spans x from 17 to 30 sixteenths, 1.06 to 1.88 pixels, so it crosses no whole
	// pixel column. The sprite has both its x at 160, pixel 10, and so has no width until AA1
	// widens it.
	const Case cases[] = {
		{"between boundaries at native resolution", true, false, GS_TRIANGLELIST, {{17, 16}, {30, 16}, {17, 100}}, 0},
		{"between boundaries upscaled", false, false, GS_TRIANGLELIST, {{17, 16}, {30, 16}, {17, 100}}, 1},
		{"zero-width sprite", true, false, GS_SPRITE, {{160, 160}, {160, 320}}, 0},
		{"zero-width sprite with AA1", true, true, GS_SPRITE | (1u << 7), {{160, 160}, {160, 320}}, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecordingRenderer gs;
		// Both settings are in place before any vertex is sent, because primitives are culled as
		// their vertices arrive and not at the flush.
		gs.m_native_resolution = c.native;
		gs.coverage_alpha = c.aa1;
		Gif g = Env();
		g.prim(c.prim);
		// Written as a raw register, X in the low 16 bits and Y in the next 16, because the test
		// needs fractions of a pixel.
		for (auto [x, y] : c.sub)
			g.ad(GIF_A_D_REG_XYZ2, x | (static_cast<u64>(y) << 16));
		Send(gs, g);
		gs.Flush(RESET);
		EXPECT_EQ(gs.draw_log.size(), c.draws);
	}
}

TEST_F(GSVertexKickTest, SpriteQAndAdcAndScissorEmpty)
{
	{
		SCOPED_TRACE("an STQ sprite takes the second vertex's Q in the first");
		RecordingRenderer gs;
		Gif g = Env();
		// The two corners carry different Q values, 2 and 4, so the first vertex can read 4 only
		// if it was overwritten when the sprite was completed.
		g.prim(GS_SPRITE).rgbaq(0, 2.0f).xyz2(0, 0).rgbaq(0, 4.0f).xyz2(10, 10);
		Send(gs, g);
		gs.Flush(RESET);
		ASSERT_EQ(gs.draw_log.size(), 1u);
		EXPECT_EQ(gs.draw_log[0].vertices[0].RGBAQ.Q, 4.0f);
	}
	{
		SCOPED_TRACE("XYZ3 and packed ADC store vertices and never draw");
		RecordingRenderer gs;
		Gif g = Env();
		// Three vertices by XYZ3 and two packed ones with ADC set would be enough for two lines.
		// None is drawn, and complete pairs must not pile up in the buffer either, so at most one
		// unpaired vertex is left.
		g.prim(GS_LINELIST).xyz3(0, 0).xyz3(10, 10).xyz3(20, 0);
		g.triples({{5, 5}, {25, 25}}, 1);
		Send(gs, g);
		EXPECT_LE(gs.m_active_vertices->tail, 1u);
		gs.Flush(RESET);
		EXPECT_TRUE(gs.draw_log.empty());
	}
	{
		SCOPED_TRACE("with an empty scissor lists drop and strips keep their pending run");
		RecordingRenderer gs;
		Gif g = Env();
		// The scissor runs from x 10 to x 5, so no pixel is inside and every primitive is culled.
		g.ad(GIF_A_D_REG_SCISSOR_1, 10 | (5ull << 16));
		g.prim(GS_TRIANGLESTRIP).xyz2(0, 0).xyz2(10, 0).xyz2(0, 10).xyz2(10, 10);
		Send(gs, g);
		// The strip's last two vertices stay pending, since the next vertex would form a triangle
		// with them, even though nothing was indexed.
		EXPECT_EQ(gs.m_active_vertices->tail - gs.m_active_vertices->head, 2u);
		Gif l;
		// A list's vertices belong to one primitive only. Once the culled line is complete both
		// are dropped, and tail returns to head.
		l.prim(GS_LINELIST).xyz2(0, 0).xyz2(10, 0);
		Send(gs, l);
		EXPECT_EQ(gs.m_active_vertices->tail, gs.m_active_vertices->head);
		gs.Flush(RESET);
		EXPECT_TRUE(gs.draw_log.empty());
	}
	{
		SCOPED_TRACE("the fused triples leave the raw last Q and store the fixed one");
		RecordingRenderer gs;
		Gif g = Env();
		g.prim(GS_POINTLIST);
		// This register order, STQ, RGBA, XYZF2, is the one handled as a fused triple. Its STQ
		// quadword is zero, so Q arrives as 0.
		g.s.push_back(Tag({.nloop = 1, .flg = 0, .nreg = 3, .regs = RegList({GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2})}));
		g.s.push_back({0, 0});
		g.s.push_back({0, 0});
		g.s.push_back({16 * 5 | (16ull * 5 << 32), 0});
		Send(gs, g);
		u32 packed, stored;
		// The values are compared as bit patterns. The register copy keeps the 0 that was sent,
		// while the stored vertex gets 0x00800000, the smallest normal float, in its place.
		std::memcpy(&packed, &gs.m_packed_q, 4);
		std::memcpy(&stored, &gs.m_active_vertices->buff[0].RGBAQ.Q, 4);
		EXPECT_EQ(packed, 0u);
		EXPECT_EQ(stored, 0x00800000u);
	}
}

TEST_F(GSVertexKickTest, DepthLimitOnlyUnderTheHardwareRenderer)
{
	struct Case
	{
		GSRendererType renderer;
		u8 limit;
	};
	const Case cases[] = {{GSRendererType::Auto, 1}, {GSRendererType::Auto, 2}, {GSRendererType::SW, 1}};
	for (const Case& c : cases)
	{
		GSCurrentRenderer = c.renderer;
		GSConfig.UserHacks_Limit24BitDepth = c.limit;
		RecordingRenderer gs;
		Gif g = Env();
		g.ad(GIF_A_D_REG_ZBUF_1, 100); // 32-bit depth
		g.prim(GS_POINTLIST).xyz2(1, 1, 0x12345678);
		Send(gs, g);
		// Limit 1 keeps the top 16 bits and the low 8, dropping the byte between: 0x12345678
		// becomes 0x123478. Limit 2 keeps the low 24 bits, 0x345678. The software renderer gets
		// the full depth whatever the limit says.
		const u32 want = c.renderer == GSRendererType::SW ? 0x12345678u : c.limit == 1 ? 0x00123478u : 0x00345678u;
		EXPECT_EQ(gs.m_active_vertices->buff[0].XYZ.Z, want) << static_cast<int>(c.limit);
		// The limit also applies to the current vertex register, not just to the vertex in the
		// buffer.
		EXPECT_EQ(gs.GetVertexRegs().XYZ.Z, want);
	}
}

TEST_F(GSVertexKickTest, DrawChangeRules)
{
	// A batch of one triangle, a register write, another triangle: one draw when the write does not
	// matter to the batch, two (the first for CONTEXT CHANGE) when it does.
	struct Case
	{
		const char* what;
		u64 prim; // of both triangles' batch
		u64 test; // TEST_1 of the batch
		u64 tex1; // TEX1_1 of the batch
		bool dthe;
		u32 reg;
		u64 value;
		// Total draws after the final flush: 1 if both triangles shared a batch, 2 if the write
		// split them.
		size_t draws;
	};
	const u64 tri = GS_TRIANGLELIST;
	const u64 tme = 1u << 4, fge = 1u << 5, abe = 1u << 6;
	const u64 never_keep = 1;            // ATE 1, ATST NEVER, AFAIL KEEP
	const u64 never_fb = 1 | (1u << 12); // AFAIL FB_ONLY
	const u64 never_zb = 1 | (2u << 12); // AFAIL ZB_ONLY
	// Cases come mostly in pairs, with the feature that uses the register off and then on. A frame
	// or depth address matters only if the batch can write there: with NEVER and KEEP nothing is
	// written, so the batch goes on, while FB_ONLY still writes the frame and ZB_ONLY still writes
	// depth.
	const Case cases[] = {
		{"fog colour without fogging", tri, 0, 0, false, GIF_A_D_REG_FOGCOL, 0x123456, 1},
		{"fog colour with fogging", tri | fge, 0, 0, false, GIF_A_D_REG_FOGCOL, 0x123456, 2},
		{"alpha without blending", tri, 0, 0, false, GIF_A_D_REG_ALPHA_1, 0x44, 1},
		{"alpha with blending", tri | abe, 0, 0, false, GIF_A_D_REG_ALPHA_1, 0x44, 2},
		{"PABE without blending", tri, 0, 0, false, GIF_A_D_REG_PABE, 1, 1},
		{"type change within the class", tri, 0, 0, false, GIF_A_D_REG_PRIM, GS_TRIANGLEFAN, 1},
		{"PRIM sets FST", tri, 0, 0, false, GIF_A_D_REG_PRIM, tri | (1u << 8), 2},
		{"PRIM changes class", tri, 0, 0, false, GIF_A_D_REG_PRIM, GS_SPRITE, 2},
		{"TEX0 untextured", tri, 0, 0, false, GIF_A_D_REG_TEX0_1, 0x1234, 1},
		{"TEX0 textured", tri | tme, 0, 0, false, GIF_A_D_REG_TEX0_1, 0x1234, 2},
		{"MIPTBP1 textured without mipmaps", tri | tme, 0, 0, false, GIF_A_D_REG_MIPTBP1_1, 0x55, 1},
		{"MIPTBP1 textured with mipmaps", tri | tme, 0, 1u << 2, false, GIF_A_D_REG_MIPTBP1_1, 0x55, 2},
		{"DIMX without dithering", tri, 0, 0, false, GIF_A_D_REG_DIMX, 0x1234, 1},
		{"DIMX with dithering", tri, 0, 0, true, GIF_A_D_REG_DIMX, 0x1234, 2},
		{"FRAME under a never-pass test that keeps", tri, never_keep, 0, false, GIF_A_D_REG_FRAME_1, (10ull << 16) | 7, 1},
		{"FRAME under a never-pass test that writes the frame", tri, never_fb, 0, false, GIF_A_D_REG_FRAME_1, (10ull << 16) | 7,
			2},
		{"FRAME rewritten with its value", tri, 0, 0, false, GIF_A_D_REG_FRAME_1, 10ull << 16, 1},
		{"ZBUF under a never-pass test that writes depth", tri, never_zb, 0, false, GIF_A_D_REG_ZBUF_1, 7, 2},
		{"ZBUF under a never-pass test that keeps", tri, never_keep, 0, false, GIF_A_D_REG_ZBUF_1, 7, 1},
		{"COLCLAMP", tri, 0, 0, false, GIF_A_D_REG_COLCLAMP, 1, 2},
		{"SCISSOR", tri, 0, 0, false, GIF_A_D_REG_SCISSOR_1, 300ull << 16 | (200ull << 48), 2},
		{"XYOFFSET", tri, 0, 0, false, GIF_A_D_REG_XYOFFSET_1, 16, 2},
		{"SCANMSK", tri, 0, 0, false, GIF_A_D_REG_SCANMSK, 2, 2},
		{"the other context's TEST", tri, 0, 0, false, GIF_A_D_REG_TEST_2, 0x30000, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecordingRenderer gs;
		Gif g = Env();
		// The batch's own state is written before its first vertex, while nothing is pending, so
		// these writes can't cause a draw of their own.
		g.ad(GIF_A_D_REG_TEST_1, c.test).ad(GIF_A_D_REG_TEX1_1, c.tex1).ad(GIF_A_D_REG_DTHE, c.dthe ? 1 : 0);
		g.prim(c.prim).xyz2(0, 0).xyz2(50, 0).xyz2(0, 50);
		g.ad(c.reg, c.value);
		g.xyz2(60, 60).xyz2(90, 90).xyz2(60, 90);
		Send(gs, g);
		gs.Flush(RESET);
		ASSERT_EQ(gs.draw_log.size(), c.draws);
		if (c.draws == 2)
		{
			// The first draw must hold just the first triangle, 3 indices: the new register value
			// applies to the second one.
			EXPECT_EQ(gs.draw_log[0].reason, CHANGE);
			EXPECT_EQ(gs.draw_log[0].indices.size(), 3u);
		}
		EXPECT_EQ(gs.draw_log.back().reason, RESET);
	}
}

TEST_F(GSVertexKickTest, VertexCountFlushAtEachTypesLimit)
{
	struct Case
	{
		u32 prim;
		P prim_verts;       // one primitive's vertices, repeated
		// The counts depend on every primitive being drawn, so the repeated vertices must never
		// produce a culled one. The strip cycles through the four corners of a square, and any
		// three corners in a row form a proper triangle. Its 65530 triangles use 65532 vertices,
		// which 16-bit indices can still address.
		u32 drawn_at_flush; // primitives in the VERTEX COUNT draw
	};
	const Case cases[] = {
		{GS_POINTLIST, {{8, 8}}, 16379},
		{GS_LINELIST, {{0, 0}, {16, 16}}, 8190},
		{GS_LINESTRIP, {{0, 0}, {16, 16}}, 16378},
		{GS_TRIANGLELIST, {{0, 0}, {16, 0}, {0, 16}}, 21844},
		{GS_TRIANGLESTRIP, {{0, 0}, {16, 0}, {0, 16}, {16, 16}}, 65530},
		{GS_SPRITE, {{0, 0}, {16, 16}}, 16383},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.prim);
		RecordingRenderer gs;
		Gif g = Env();
		g.prim(c.prim);
		Send(gs, g);
		const u32 per = GSState::VerticesPerPrim(c.prim);
		// Enough vertices to pass the limit. A strip needs per - 1 vertices before its first
		// primitive and gets 5 extra: 65530 + 2 + 5 = 65537. A list gets three extra primitives:
		// (8190 + 3) x 2 = 16386 for lines.
		const u32 verts = (c.prim == GS_LINESTRIP || c.prim == GS_TRIANGLESTRIP) ? c.drawn_at_flush + per - 1 + 5
																				 : (c.drawn_at_flush + 3) * per;
		Gif v;
		for (u32 i = 0; i < verts; i++)
		{
			// The tag's loop count has 15 bits, at most 32767, so a new tag starts every 30000
			// vertices. The last one takes the rest: 65537 splits into 30000, 30000 and 5537.
			if (i % 30000 == 0)
				v.s.push_back(Tag({.nloop = std::min(verts - i, 30000u),
					.flg = 0,
					.nreg = 3,
					.regs = RegList({GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2})}));
			const auto [x, y] = c.prim_verts[i % c.prim_verts.size()];
			v.s.push_back({0, 0x3f800000});
			v.s.push_back({0, 0});
			v.s.push_back({static_cast<u64>(x * 16) | (static_cast<u64>(y * 16) << 32), 0});
		}
		Send(gs, v);
		// There is no final flush, so the first draw must have come from the limit alone. The
		// surplus vertices may still be pending.
		ASSERT_GE(gs.draw_log.size(), 1u);
		EXPECT_EQ(gs.draw_log[0].reason, GSState::FLUSH_VERTEX_COUNT);
		EXPECT_EQ(gs.draw_log[0].indices.size(), static_cast<size_t>(c.drawn_at_flush) * per);
	}
}

TEST_F(GSVertexKickTest, PaletteReloadFlushesDrawsThatReadOrWriteIt)
{
	struct Case
	{
		const char* what;
		u64 prim;
		u64 batch_tex0;
		u64 cbp;
		size_t draws_before_flush;
	};
	const u64 t8 = 0x13ull << 20;
	// The load replaces palette data that pending draws may depend on. The first batch draws over
	// the blocks the palette is loaded from and must reach memory before the load; the third
	// samples the palette that is about to be replaced. The second does neither and stays pending.
	const Case cases[] = {
		{"an untextured draw over the palette's blocks", GS_SPRITE, 0, 0, 1},
		{"an untextured draw elsewhere", GS_SPRITE, 0, 0x3000, 0},
		{"a draw reading a palette", GS_SPRITE | (1u << 4), t8 | (0x3000ull << 37) | (1ull << 61), 0x3100, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecordingRenderer gs;
		Gif g = Env();
		g.ad(GIF_A_D_REG_TEX0_1, c.batch_tex0);
		g.prim(c.prim).xyz2(0, 0).xyz2(32, 16);
		// The top field asks for a palette load from cbp. Nothing flushes explicitly after this,
		// so a logged draw was caused by this write.
		g.ad(GIF_A_D_REG_TEX0_1, t8 | (c.cbp << 37) | (1ull << 61));
		Send(gs, g);
		ASSERT_EQ(gs.draw_log.size(), c.draws_before_flush);
		if (c.draws_before_flush)
		{
			EXPECT_EQ(gs.draw_log[0].reason, GSState::FLUSH_CLUT_CHANGE);
		}
	}
}

TEST_F(GSVertexKickTest, VsyncLeavesUndisplayedBatchesAndNeverDepthIsNotDrawn)
{
	struct Case
	{
		const char* what;
		bool enabled;
		int fbp;
		std::vector<GSState::GSFlushReason> reasons; // after VSYNC then RESET
	};
	// The batch draws to the frame at base 0. A VSYNC flush draws it only if an enabled display
	// shows that frame; otherwise the batch waits for the RESET.
	const Case cases[] = {
		{"displayed", true, 0, {GSState::FLUSH_VSYNC}},
		{"displayed elsewhere", true, 200, {RESET}},
		{"no display enabled", false, 0, {RESET}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecordingRenderer gs;
		gs.m_pcrtc.display[0].enabled = c.enabled;
		gs.m_pcrtc.display[0].fbp = c.fbp;
		gs.m_pcrtc.display[0].fbw = 10;
		gs.m_pcrtc.display[0].psm = 0;
		gs.m_pcrtc.display[0].framebufferRect = GSVector4i(0, 0, 640, 448);
		Gif g = Env();
		g.prim(GS_SPRITE).xyz2(0, 0).xyz2(32, 16);
		Send(gs, g);
		gs.Flush(GSState::FLUSH_VSYNC);
		if (c.reasons[0] != GSState::FLUSH_VSYNC)
		{
			EXPECT_TRUE(gs.draw_log.empty());
			// The pending batch keeps growing.
			Gif more;
			more.xyz2(40, 40).xyz2(50, 50);
			Send(gs, more);
		}
		gs.Flush(RESET);
		ASSERT_EQ(gs.draw_log.size(), 1u);
		EXPECT_EQ(gs.draw_log[0].reason, c.reasons[0]);
		// A batch left pending by VSYNC takes in the second sprite, so one draw has 4 indices. A
		// displayed batch was drawn with its single sprite, 2 indices, and the later RESET finds
		// nothing.
		EXPECT_EQ(gs.draw_log[0].indices.size(), c.reasons[0] == RESET ? 4u : 2u);
	}

	// ZTE on with NEVER: counted and emptied, not drawn.
	RecordingRenderer gs;
	Gif g = Env();
	// Bit 16 enables the depth test and the zero method field means NEVER, so no pixel can pass.
	g.ad(GIF_A_D_REG_TEST_1, 1u << 16);
	g.prim(GS_SPRITE).xyz2(0, 0).xyz2(32, 16);
	Send(gs, g);
	const double draws = g_perfmon.GetCounter(GSPerfMon::Draw);
	gs.Flush(RESET);
	EXPECT_TRUE(gs.draw_log.empty());
	EXPECT_EQ(GSState::s_n, 1u);
	EXPECT_EQ(g_perfmon.GetCounter(GSPerfMon::Draw) - draws, 1.0);
	EXPECT_EQ(gs.m_active_indices->tail, 0u);
}

TEST_F(GSVertexKickTest, RandomPacketsKeepTheBufferInvariants)
{
	// Random tags, registers and positions through Transfer; the buffers stay consistent after
	// every packet and every draw sees indices below its vertex count.
	class CheckingRenderer : public RecordingRenderer
	{
	public:
		// Draw adds up bad indices here, and the test checks the sum once at the end.
		size_t bad = 0;
		// Replaces the recording Draw without calling it, so it has to count draws itself.
		void Draw() override
		{
			draws++;
			for (u32 i = 0; i < m_active_indices->tail; i++)
				bad += m_active_indices->buff[i] >= m_active_vertices->tail;
		}
	};
	CheckingRenderer gs;
	gs.record_draws = false;
	// A fixed seed makes the packets repeat from run to run, so a failure can be reproduced.
	std::mt19937_64 rng(12345);
	const u8 regs[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0a, 0x0c, 0x0d, 0x14, 0x16, 0x18, 0x1a, 0x1b, 0x1c, 0x22,
		0x34, 0x36, 0x3b, 0x3d, 0x3f, 0x40, 0x42, 0x44, 0x45, 0x46, 0x47, 0x49, 0x4a, 0x4c, 0x4e, 0x07, 0x09, 0x15, 0x17, 0x19,
		0x41, 0x43, 0x48, 0x4b, 0x4d, 0x4f};
	u64 quadwords = 0;
	std::vector<GSVector4i> packet;
	while (quadwords < 3'000'000)
	{
		packet.clear();
		const u32 nloop = 1 + rng() % 200;
		// Kind 0 is a run of random register writes. The others send vertices: 1 with XYZF2, 2 and
		// 3 with XYZ2. Kind 3 sets no PRIM in its tag and continues with the type already in
		// force.
		const u32 kind = rng() % 4;
		GifStream s;
		if (kind == 0)
		{
			s.push_back(Tag({.nloop = nloop, .flg = 0, .nreg = 1, .regs = 0xe}));
			for (u32 i = 0; i < nloop; i++)
			{
				const u8 r = regs[rng() % sizeof(regs)];
				u64 v = rng();
				// Limits X and Y to 14 bits each, below 1024 pixels, so that many primitives land
				// inside the scissor. The depth half stays fully random.
				if (r == 0x04 || r == 0x05 || r == 0x0c || r == 0x0d)
					v &= 0xFFFFFFFF3FFF3FFFull;
				if (r == 0x40 || r == 0x41)
					v &= 0x03FF03FF03FF03FFull;
				if (r == 0x18 || r == 0x19)
					v &= 0x000003FF000003FFull;
				s.push_back(AD(r, v));
			}
		}
		else
		{
			const u8 xyz = kind == 1 ? GIF_REG_XYZF2 : GIF_REG_XYZ2;
			s.push_back(Tag({.nloop = nloop,
				.flg = 0,
				.nreg = 3,
				.regs = RegList({GIF_REG_STQ, GIF_REG_RGBA, xyz}),
				.pre = kind != 3,
				.prim = static_cast<u32>(rng() & 0x7ff)}));
			for (u32 i = 0; i < nloop * 3; i++)
			{
				const u64 lo = (rng() & 0x3FFF) | ((rng() & 0x3FFF) << 32);
				// Each third quadword is a position. Its upper half keeps a random 32-bit depth
				// and bit 47, the ADC flag, so about half the vertices are stored without drawing.
				s.push_back({(i % 3 == 2) ? lo : rng(), (i % 3 == 2) ? (rng() & (1ull << 47 | 0xFFFFFFFF)) : rng()});
			}
		}
		const auto mem = Aligned(s);
		// Cut at a random point, as packets from the bridge may be.
		const u32 total = static_cast<u32>(mem.size());
		// The cut may be 0 or total, so either Transfer can get an empty piece. Elsewhere it can
		// fall between a tag and its data, and the second call must resume from the state the
		// first one left.
		const u32 cut = static_cast<u32>(rng() % (total + 1));
		gs.Transfer(reinterpret_cast<const u8*>(mem.data()), cut);
		gs.Transfer(reinterpret_cast<const u8*>(mem.data() + cut), total - cut);
		quadwords += total;

		// Fetched again after each packet, because m_active_vertices is a pointer that can refer
		// to any of the three buffers.
		const GSVertexBuffer& vb = *gs.m_active_vertices;
		ASSERT_LE(vb.head, vb.tail);
		// The arrays have room for the limit plus 3 vertices, 10000 at a limit of 9997, so a
		// larger tail would mean a write past the end.
		ASSERT_LE(vb.tail, gs.m_vertex_limit + 3);
		for (u32 i = 0; i < gs.m_active_indices->tail; i++)
			ASSERT_LT(gs.m_active_indices->buff[i], vb.next);
		if (rng() % 64 == 0)
			gs.Flush(GSState::FLUSH_VSYNC);
	}
	gs.Flush(RESET);
	EXPECT_EQ(gs.bad, 0u);
	// Shows that the run really drew; without draws, bad would be 0 for no reason.
	EXPECT_GT(gs.draws, 100);
}

TEST_F(GSVertexKickTest, SpriteTextureCoordinatesAreTruncatedToTheirQ)
{
	// S keeps only the mantissa bits that Q's larger exponent can resolve; the sprite's first vertex
	// takes the second vertex's truncated Q, whose low eight bits are cleared.
	auto bits = [](u32 b)
	{
		float f;
		std::memcpy(&f, &b, 4);
		return f;
	};
	// Results are compared as words, so the expected values state exactly which mantissa bits must
	// be cleared.
	auto word = [](float f)
	{
		u32 b;
		std::memcpy(&b, &f, 4);
		return b;
	};
	RecordingRenderer gs;
	Gif g = Env();
	g.prim(GS_SPRITE | (1u << 4));
	// Both S values have set bits in their lowest nine, 0x1FF here and 0x123 in the second vertex,
	// and those must be gone afterwards. T has no low bits set, so it comes through unchanged.
	g.ad(GIF_A_D_REG_ST, 0x3F8001FFull | (0x3F000000ull << 32)).rgbaq(0, 1.0f).xyz2(0, 0);
	g.ad(GIF_A_D_REG_ST, 0x40000123ull | (0x3F000000ull << 32)).rgbaq(0, bits(0x41200055)).xyz2(16, 16);
	Send(gs, g);
	gs.Flush(RESET);
	ASSERT_EQ(gs.draw_log.size(), 1u);
	const std::vector<GSVertex>& v = gs.draw_log[0].vertices;
	EXPECT_EQ(word(v[1].ST.S), 0x40000000u);
	EXPECT_EQ(word(v[1].RGBAQ.Q), 0x41200000u);
	EXPECT_EQ(word(v[0].ST.S), 0x3F800000u);
	// The first vertex was sent with Q 1.0 and ends with 10.0, the second vertex's Q without its
	// low 0x55.
	EXPECT_EQ(word(v[0].RGBAQ.Q), 0x41200000u);
	EXPECT_EQ(word(v[0].ST.T), 0x3F000000u);
}

// The fused STQ, RGBA, XYZF2 run keeps a strip's state in registers; the same vertices written one
// register at a time (a fourth, NOP register in the tag) go through the general kick. Both must give
// the same draws: culled and degenerate triangles, ADC skips, strips restarted by PRIM, the
// vertex-count flush and buffer growth on the way, packets cut in the middle of a run.
TEST_F(GSVertexKickTest, FusedStripRunDrawsWhatTheGeneralKickDraws)
{
	std::mt19937_64 rng(777);
	struct Vert
	{
		u64 stq_lo, stq_hi, rgba_lo, rgba_hi, xyz_lo, xyz_hi;
	};
	std::vector<std::vector<Vert>> packets;
	u32 total_verts = 0;
	while (total_verts < 200000)
	{
		// At most 4000 vertices, so each packet fits in a single tag.
		std::vector<Vert> p(1 + rng() % 4000);
		for (Vert& v : p)
		{
			// Positions cluster so that equal corners occur; some fall outside the 200 x 200 scissor.
			const u64 x = (rng() % 16 == 0) ? 4000 + rng() % 2000 : 1024 + rng() % 3600;
			const u64 y = 1024 + rng() % 3600;
			// One vertex in 32 has a Q of 0, which brings in the replacement of a zero Q; the
			// others lie between 0.25 and 10.24.
			const float q = (rng() % 32 == 0) ? 0.0f : 0.25f + static_cast<float>(rng() % 1000) / 100.0f;
			u32 qb;
			std::memcpy(&qb, &q, 4);
			// Clearing the top two bits of each half keeps S and T from 0 to just under 2, with no
			// infinities or NaNs.
			v.stq_lo = rng() & 0x3FFFFFFF3FFFFFFFull;
			v.stq_hi = qb;
			v.rgba_lo = (rng() & 0xFF) | ((rng() & 0xFF) << 32);
			v.rgba_hi = (rng() & 0xFF) | ((rng() & 0xFF) << 32);
			// Half the X values lose their fraction and sit exactly on a pixel boundary, where
			// culling decisions are most delicate.
			v.xyz_lo = (x & ~(rng() % 2 ? 0ull : 15ull)) | (y << 32);
			v.xyz_hi = (rng() & 0xFFFFFF0ull) | (rng() & 0xFF) << 36 | (rng() % 8 == 0 ? 1ull << 47 : 0);
		}
		// Counted before the move, which leaves p without its vertices.
		total_verts += static_cast<u32>(p.size());
		packets.push_back(std::move(p));
	}

	auto run = [&](bool fused)
	{
		RecordingRenderer gs;
		Gif g = Env();
		g.ad(GIF_A_D_REG_SCISSOR_1, (200ull << 16) | (200ull << 48)).ad(GIF_A_D_REG_XYOFFSET_1, 1024 | (1024ull << 32));
		g.prim(GS_TRIANGLESTRIP | (1u << 3) | (1u << 4));
		Send(gs, g);
		// Seeded anew in each run, so both forms get the same restarts, masks and PRIM values.
		// This holds only while both draw equally many numbers per packet. The cut positions still
		// differ, because the general form's packets are longer.
		std::mt19937_64 cuts(99);
		u32 sent = 0;
		for (const std::vector<Vert>& p : packets)
		{
			GifStream s;
			// The first 80,000 vertices form one batch, long enough for the vertex-count flush.
			const bool restart = cuts() % 4 == 0;
			if (restart && sent > 80000)
			{
				// A frame mask that changes ends the batch; PRIM restarts the strip.
				s.push_back(Tag({.nloop = 2, .flg = 0, .nreg = 1, .regs = RegList({0xe})}));
				// The random byte lands in the top 8 bits of the frame mask; the frame's address
				// and width stay the same.
				s.push_back(AD(GIF_A_D_REG_FRAME_1, 10ull << 16 | (cuts() & 0xFF000000ull) << 32));
				s.push_back(AD(GIF_A_D_REG_PRIM, GS_TRIANGLESTRIP | ((cuts() & 1u) << 3) | (1u << 4)));
			}
			s.push_back(Tag({.nloop = static_cast<u32>(p.size()),
				.flg = 0,
				.nreg = fused ? 3u : 4u,
				.regs = fused ? RegList({GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2})
							  : RegList({GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2, GIF_REG_NOP})}));
			for (const Vert& v : p)
			{
				s.push_back({v.stq_lo, v.stq_hi});
				s.push_back({v.rgba_lo, v.rgba_hi});
				s.push_back({v.xyz_lo, v.xyz_hi});
				// Filler for the tag's fourth register. Without it the data would no longer line
				// up with the tag.
				if (!fused)
					s.push_back({0, 0});
			}
			sent += static_cast<u32>(p.size());
			const auto mem = Aligned(s);
			const u32 n = static_cast<u32>(mem.size());
			// Cuts fall on any quadword, so a vertex can be split with its STQ in one Transfer and
			// its position in the next.
			const u32 cut = static_cast<u32>(cuts() % (n + 1));
			gs.Transfer(reinterpret_cast<const u8*>(mem.data()), cut);
			gs.Transfer(reinterpret_cast<const u8*>(mem.data() + cut), n - cut);
		}
		gs.Flush(RESET);
		// draw_log is a member of a local object, so a plain return would copy the whole log.
		return std::move(gs.draw_log);
	};
	const std::vector<DrawRecord> fused = run(true);
	const std::vector<DrawRecord> general = run(false);
	ASSERT_EQ(fused.size(), general.size());
	size_t vcount = 0;
	bool limit = false;
	for (size_t i = 0; i < fused.size(); i++)
	{
		SCOPED_TRACE("draw " + std::to_string(i));
		EXPECT_EQ(fused[i].reason, general[i].reason);
		// Indices and vertex counts are asserted, since memcmp reads the fused draw's length from
		// both arrays.
		ASSERT_EQ(fused[i].indices, general[i].indices);
		ASSERT_EQ(fused[i].vertices.size(), general[i].vertices.size());
		// Compares every byte of the vertices, so colour, fog, Q and depth must match as well as
		// the positions.
		EXPECT_EQ(
			std::memcmp(fused[i].vertices.data(), general[i].vertices.data(), fused[i].vertices.size() * sizeof(GSVertex)), 0);
		EXPECT_TRUE(fused[i].rect.eq(general[i].rect));
		vcount += fused[i].vertices.size();
		limit |= fused[i].reason == GSState::FLUSH_VERTEX_COUNT;
	}
	// The stream reached what it was built for.
	EXPECT_TRUE(limit);
	// These checks keep the comparison meaningful: two runs with hardly any draws or nothing
	// culled would also agree.
	EXPECT_GT(fused.size(), 10u);
	EXPECT_LT(vcount, total_verts) << "some triangles were culled";
}
