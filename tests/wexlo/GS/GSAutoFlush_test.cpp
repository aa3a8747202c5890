// The automatic flush: a textured primitive that samples what its batch drew ends the batch.
#include "GifBuilder.h"
#include "RecordingRenderer.h"
#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

#include <string>

using namespace gstest;

namespace
{
	// Positions are whole pixels and texture coordinates whole texels; Vert scales u and v when it
	// writes them.
	struct V
	{
		int x, y, u, v;
	};

	Gif& Vert(Gif& g, const V& p)
	{
		// The UV register holds U from bit 0 and V from bit 16, each with 4 fraction bits, so
		// texel 100 is written as 1600. It must be written before the position, because the vertex
		// takes the current UV when XYZ2 kicks it.
		g.ad(GIF_A_D_REG_UV, static_cast<u64>(p.u * 16) | (static_cast<u64>(p.v * 16) << 16));
		return g.xyz2(p.x, p.y);
	}

	// The batch's first primitive draws pixels (96..112, 32..48) reading texels in other pages;
	// the second reads the texels the first drew.
	std::vector<V> First(u32 prim)
	{
		switch (prim)
		{
			case GS_POINTLIST: return {{100, 40, 0, 0}};
			case GS_TRIANGLELIST: return {{96, 32, 0, 0}, {112, 32, 16, 0}, {96, 48, 0, 16}};
			// Lines and sprites share these two opposite corners. Texel row 64 keeps the reads two
			// 32-bit pages below the top and clear of the rows drawn.
			default: return {{96, 32, 0, 64}, {112, 48, 16, 80}};
		}
	}
	std::vector<V> Second(u32 prim)
	{
		switch (prim)
		{
			case GS_POINTLIST: return {{0, 0, 100, 40}};
			case GS_TRIANGLELIST: return {{0, 0, 96, 32}, {16, 0, 112, 32}, {0, 16, 96, 48}};
			default: return {{0, 0, 96, 32}, {16, 16, 112, 48}};
		}
	}

	// The texture's block pointer stays 0, so it overlaps a frame that starts at address 0. TBW
	// counts units of 64 texels, so 10 means 640; the size exponents of 6 give 64x64.
	u64 Tex0(u32 psm, u32 tbw)
	{
		return static_cast<u64>(tbw) << 14 | static_cast<u64>(psm) << 20 | 6ull << 26 | 6ull << 30;
	}

	// Counts the batches that ended for this one reason; draws logged for another reason add
	// nothing.
	size_t AutoFlushes(const RecordingRenderer& gs)
	{
		size_t n = 0;
		for (const DrawRecord& d : gs.draw_log)
			n += d.reason == GSState::FLUSH_AUTOFLUSH;
		return n;
	}

	class GSAutoFlushTest : public testing::Test
	{
	protected:
		// The tests write to global settings, so both go back to their defaults here; otherwise
		// the level of one test would decide the flushes of the next.
		void TearDown() override
		{
			GSConfig = WexloConfig::GSOptions();
			GSCurrentRenderer = GSRendererType::Auto;
		}
	};
} // namespace

TEST_F(GSAutoFlushTest, ScenarioTable)
{
	struct Case
	{
		const char* what;
		GSRendererType renderer;
		u8 level;
		bool sw_switch;
		u32 prim;
		u64 tex0;
		u64 tex1;
		// Either 0 or 1: a row holds two primitives, and just the second can find its texels
		// already drawn by the batch.
		size_t flushes;
	};
	const auto HW = GSRendererType::Auto;
	const auto SW = GSRendererType::SW;
	const u64 c32 = Tex0(0, 10);
	// With LCM set the level of detail is K itself. K is signed with 4 fraction bits in 12 bits,
	// so 0xFF0 is -16 sixteenths, or -1.0.
	const u64 mip_k_minus1 = 1 | (1ull << 2) | (3ull << 6) | (0xFF0ull << 32); // LCM, MXL 1, MMIN 3, K -1.0
	const u64 mip_k_zero = 1 | (1ull << 2) | (3ull << 6);
	// The rows differ from a neighbour in one setting where possible, so a failure points at that
	// setting. For the last two, an 8-bit page is 128 texels wide: TBW 40 is 2560 texels or 20
	// pages, TBW 20 is 10 pages.
	const Case cases[] = {
		{"points always check, level 0", HW, 0, false, GS_POINTLIST, c32, 0, 1},
		{"lines do not at level 0", HW, 0, false, GS_LINELIST, c32, 0, 0},
		{"triangles do not at level 0", HW, 0, false, GS_TRIANGLELIST, c32, 0, 0},
		{"sprites do not at level 0", HW, 0, false, GS_SPRITE, c32, 0, 0},
		{"level 1 checks sprites", HW, 1, false, GS_SPRITE, c32, 0, 1},
		{"level 1 skips points", HW, 1, false, GS_POINTLIST, c32, 0, 0},
		{"level 1 skips triangles", HW, 1, false, GS_TRIANGLELIST, c32, 0, 0},
		{"level 2 checks triangles", HW, 2, false, GS_TRIANGLELIST, c32, 0, 1},
		{"level 2 checks lines", HW, 2, false, GS_LINELIST, c32, 0, 1},
		{"software switch, level 0", SW, 0, true, GS_TRIANGLELIST, c32, 0, 1},
		{"software switch, level 1, triangles", SW, 1, true, GS_TRIANGLELIST, c32, 0, 0},
		{"software switch, level 1, sprites", SW, 1, true, GS_SPRITE, c32, 0, 1},
		{"software without the switch", SW, 2, false, GS_SPRITE, c32, 0, 0},
		{"mip layer 0 outside the LOD range", HW, 1, false, GS_SPRITE, c32, mip_k_minus1, 0},
		{"mip layer 0 inside the LOD range", HW, 1, false, GS_SPRITE, c32, mip_k_zero, 1},
		{"8-bit texture, frame fewer pages wide", HW, 1, false, GS_SPRITE, Tex0(0x13, 40), 0, 1},
		{"8-bit texture, pages apart", HW, 1, false, GS_SPRITE, Tex0(0x13, 20), 0, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		GSCurrentRenderer = c.renderer;
		GSConfig.UserHacks_AutoFlushLevel = c.level;
		GSConfig.autoflush_sw = c.sw_switch;
		// A new renderer for each row starts with an empty draw log and no vertices left from the
		// row before.
		RecordingRenderer gs;
		Gif g = Env();
		g.ad(GIF_A_D_REG_TEX1_1, c.tex1).ad(GIF_A_D_REG_TEX0_1, c.tex0);
		// Bit 4 turns texturing on and bit 8 selects UV coordinates instead of STQ. Both
		// primitives follow this single PRIM write, since another one could end the batch for a
		// different reason.
		g.prim(c.prim | (1u << 4) | (1u << 8));
		for (const V& v : First(c.prim))
			Vert(g, v);
		for (const V& v : Second(c.prim))
			Vert(g, v);
		Send(gs, g);
		EXPECT_EQ(AutoFlushes(gs), c.flushes);
		if (c.flushes)
		{
			// The sampling primitive is still queued, so the flushed batch is the single record.
			// The assertion also keeps the index below from reaching into an empty log.
			ASSERT_EQ(gs.draw_log.size(), 1u);
			// One index for a point, two for a line or sprite, three for a triangle. More would
			// mean that the sampling primitive was drawn together with the pixels it needs.
			EXPECT_EQ(gs.draw_log[0].indices.size(), First(c.prim).size()) << "the first primitive alone";
		}
	}
}

TEST_F(GSAutoFlushTest, SamePageTexflushAndOddStrips)
{
	// Level 2 checks points as well as triangles, so one setting serves the three blocks.
	GSConfig.UserHacks_AutoFlushLevel = 2;
	const u64 prim_flags = (1u << 4) | (1u << 8);
	{
		SCOPED_TRACE("the new texels start in the page of the batch's last texel");
		// A 32-bit page is 64x32 texels. With u 20 the batch's last texel (20, 20) shares page 0
		// with the new texel (10, 10), so no flush follows; with u 100 it lies in the next page
		// and the drawn pixel (10, 10) ends the batch.
		for (int u : {20, 100})
		{
			RecordingRenderer gs;
			Gif g = Env();
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0, 10));
			g.prim(GS_POINTLIST | prim_flags);
			Vert(g, {10, 10, u, 20});
			Vert(g, {0, 0, 10, 10});
			Send(gs, g);
			EXPECT_EQ(AutoFlushes(gs), u == 20 ? 0u : 1u) << u;
		}
	}
	{
		SCOPED_TRACE("a strip with an odd index count checks only with TEXFLUSH pending");
		for (bool texflush : {false, true})
		{
			RecordingRenderer gs;
			Gif g = Env();
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0, 10));
			g.prim(GS_TRIANGLESTRIP | prim_flags);
			// Three strip vertices make one triangle and three indices, the odd count this block
			// needs when the fourth vertex arrives.
			Vert(g, {96, 32, 96, 32});
			Vert(g, {112, 32, 112, 32});
			Vert(g, {96, 48, 96, 48});
			// The write has to fall between the third and fourth vertices, so that it is pending
			// when the second triangle is completed.
			if (texflush)
				g.ad(GIF_A_D_REG_TEXFLUSH, 0);
			Vert(g, {0, 0, 100, 40});
			Send(gs, g);
			EXPECT_EQ(AutoFlushes(gs), texflush ? 1u : 0u) << texflush;
		}
	}
	{
		SCOPED_TRACE("a frame that is never written is not a reason");
		RecordingRenderer gs;
		Gif g = Env();
		// The alpha test is on with the method that passes no pixel, and the failure mode 2
		// updates depth alone. The colour buffer therefore keeps its texels, though the same two
		// points flush in the scenario table.
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(0, 10)).ad(GIF_A_D_REG_TEST_1, 1 | (2u << 12));
		g.prim(GS_POINTLIST | prim_flags);
		Vert(g, {100, 40, 0, 0});
		Vert(g, {0, 0, 100, 40});
		Send(gs, g);
		EXPECT_EQ(AutoFlushes(gs), 0u);
	}
}

TEST_F(GSAutoFlushTest, MipLayersAndTheInvalidLevel)
{
	RecordingRenderer gs;
	Gif g = Env();
	// Each level has a 14-bit base followed by a 6-bit width: levels 1 to 3 get bases 0x111,
	// 0x222, 0x333 and widths 2, 3, 4. Distinct values show which level was picked.
	g.ad(GIF_A_D_REG_MIPTBP1_1, 0x111 | (2ull << 14) | (0x222ull << 20) | (3ull << 34) | (0x333ull << 40) | (4ull << 54));
	g.ad(GIF_A_D_REG_TEX0_1, 0x40 | (2ull << 26) | (8ull << 30) | (1ull << 34));
	Send(gs, g);
	// Layer 0 must be the register as written, so its whole 64 bits are compared rather than
	// chosen fields.
	const u64 base = [&]
	{
		u64 v;
		GIFRegTEX0 t = gs.GetTex0Layer(0);
		std::memcpy(&v, &t, 8);
		return v;
	}();
	EXPECT_EQ(base, 0x40 | (2ull << 26) | (8ull << 30) | (1ull << 34));
	const GIFRegTEX0 l3 = gs.GetTex0Layer(3);
	EXPECT_EQ(l3.TBP0, 0x333u);
	EXPECT_EQ(l3.TBW, 4u);
	// The exponents shrink by the level and stop at 0: width 2 - 3 becomes 0, height 8 - 3 becomes
	// 5.
	EXPECT_EQ(l3.TW, 0u);
	EXPECT_EQ(l3.TH, 5u);
	EXPECT_EQ(l3.TCC, 1u);
	// MIPTBP1 and MIPTBP2 describe levels 1 to 6, so 7 has no base of its own. The size still
	// shrinks: height 8 - 7 is 1.
	const GIFRegTEX0 l7 = gs.GetTex0Layer(7);
	EXPECT_EQ(l7.TBP0, 0x40u) << "an invalid level keeps the base";
	EXPECT_EQ(l7.TH, 1u);
	EXPECT_EQ(l7.TW, 0u);
}

// Each sprite exemption against a batch whose texels the new sprite would otherwise read: the batch
// is drawn at once unless the exemption holds. Every exempt row has a neighbour one condition away.
TEST_F(GSAutoFlushTest, SpriteExemptions)
{
	struct Case
	{
		const char* what;
		u64 frame;
		u64 tex0;
		u64 clamp;
		V a, b;   // the batch's first sprite
		V c1, c2; // the new sprite, kicked by c2
		size_t flushes;
	};
	constexpr u64 kC32 = 0x00, kC16 = 0x02, kP8 = 0x13;
	// The frame starts at address 0 and is 640 pixels wide, like a Tex0 of width 10. A set mask
	// bit protects that bit of the pixel, so 0x00FFFFFF leaves just alpha writable.
	auto Frame = [](u64 psm, u64 fbmsk) { return 10ull << 16 | psm << 24 | fbmsk << 32; };
	// The range covers each U in the table, so the clamp moves no coordinate and the mode alone
	// makes the difference.
	const u64 region_u = 2 | (1023ull << 14); // WMS region clamp, MINU 0, MAXU 1023
	// In the S3 rows the first sprite has U - X = 96. The new one has 0 - 96, the same distance,
	// and is exempt; starting at X 40 gives 40 and a flush. In the tall S4 rows a bottom edge of
	// 96 is three 32-line pages, while 100 ends inside a page.
	const Case cases[] = {
		// 16-bit texture read from a 32-bit frame written in alpha only.
		{"S1: 8x8 sprite, least U in the lower half", Frame(kC32, 0x00FFFFFF), Tex0(kC16, 10), 0, {0, 0, 64, 0}, {8, 8, 72, 8},
			{100, 100, 0, 0}, {116, 116, 16, 16}, 0},
		{"S1: least U in the upper half", Frame(kC32, 0x00FFFFFF), Tex0(kC16, 10), 0, {0, 0, 72, 0}, {8, 8, 80, 8},
			{100, 100, 0, 0}, {116, 116, 16, 16}, 1},
		{"S1: every channel written", Frame(kC32, 0), Tex0(kC16, 10), 0, {0, 0, 64, 0}, {8, 8, 72, 8}, {100, 100, 0, 0},
			{116, 116, 16, 16}, 1},
		{"S1: 8x16 sprite", Frame(kC32, 0x00FFFFFF), Tex0(kC16, 10), 0, {0, 0, 64, 0}, {8, 16, 72, 16}, {100, 100, 0, 0},
			{116, 116, 16, 16}, 1},
		// 32-bit texture read from a 16-bit frame written in blue and alpha.
		{"S2: 8x8 sprite at an odd multiple of 8 pixels", Frame(kC16, 0x0000FFFF), Tex0(kC32, 10), 0, {8, 0, 64, 0},
			{16, 8, 72, 8}, {100, 100, 0, 0}, {116, 116, 16, 16}, 0},
		{"S2: at an even multiple", Frame(kC16, 0x0000FFFF), Tex0(kC32, 10), 0, {0, 0, 64, 0}, {8, 8, 72, 8}, {100, 100, 0, 0},
			{116, 116, 16, 16}, 1},
		{"S2: red and green written too", Frame(kC16, 0), Tex0(kC32, 10), 0, {8, 0, 64, 0}, {16, 8, 72, 8}, {100, 100, 0, 0},
			{116, 116, 16, 16}, 1},
		// 16-bit to 16-bit: the first and the new sprite keep the same distance between U and X.
		{"S3: equal U-to-X distance", Frame(kC16, 0), Tex0(kC16, 10), 0, {0, 0, 96, 0}, {16, 16, 112, 16}, {96, 0, 0, 0},
			{112, 16, 16, 16}, 0},
		{"S3: different distance", Frame(kC16, 0), Tex0(kC16, 10), 0, {0, 0, 96, 0}, {16, 16, 112, 16}, {40, 0, 0, 0},
			{56, 16, 16, 16}, 1},
		// 8-bit palette texture read from a 32-bit frame (the texture wider in pages, so every
		// sprite that is not exempt flushes).
		{"S4: first sprite 8 pixels wide", Frame(kC32, 0), Tex0(kP8, 40), 0, {96, 32, 0, 64}, {104, 48, 8, 80}, {0, 0, 96, 32},
			{16, 16, 112, 48}, 0},
		{"S4: first sprite 2 pixels tall", Frame(kC32, 0), Tex0(kP8, 40), 0, {96, 32, 0, 64}, {112, 34, 16, 66}, {0, 0, 96, 32},
			{16, 16, 112, 48}, 0},
		{"S4: region clamp", Frame(kC32, 0), Tex0(kP8, 40), region_u, {96, 32, 0, 64}, {112, 48, 16, 80}, {0, 0, 96, 32},
			{16, 16, 112, 48}, 0},
		{"S4: 16x16 first sprite", Frame(kC32, 0), Tex0(kP8, 40), 0, {96, 32, 0, 64}, {112, 48, 16, 80}, {0, 0, 96, 32},
			{16, 16, 112, 48}, 1},
		{"S4: batch wider than 64", Frame(kC32, 0), Tex0(kP8, 40), region_u, {32, 32, 0, 64}, {112, 48, 16, 80}, {0, 0, 96, 32},
			{16, 16, 112, 48}, 1},
		{"S4: tall batch, texture twice as wide, page-aligned", Frame(kC32, 0), Tex0(kP8, 20), region_u, {0, 0, 0, 128},
			{64, 96, 64, 224}, {0, 0, 0, 0}, {16, 16, 16, 16}, 0},
		{"S4: tall batch not page-aligned", Frame(kC32, 0), Tex0(kP8, 20), region_u, {0, 0, 0, 128}, {64, 100, 64, 228},
			{0, 0, 0, 0}, {16, 16, 16, 16}, 1},
		{"S4: tall batch, texture not twice as wide", Frame(kC32, 0), Tex0(kP8, 30), region_u, {0, 0, 0, 128}, {64, 96, 64, 224},
			{0, 0, 0, 0}, {16, 16, 16, 16}, 1},
		{"S4 is for 8-bit textures only", Frame(kC32, 0), Tex0(kC32, 40), 0, {96, 32, 0, 64}, {104, 48, 8, 80}, {0, 0, 96, 32},
			{16, 16, 112, 48}, 1},
	};
	// Level 1 is the lowest at which the hardware renderer checks sprites.
	GSConfig.UserHacks_AutoFlushLevel = 1;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecordingRenderer gs;
		Gif g = Env();
		g.ad(GIF_A_D_REG_FRAME_1, c.frame).ad(GIF_A_D_REG_CLAMP_1, c.clamp).ad(GIF_A_D_REG_TEX0_1, c.tex0);
		g.prim(GS_SPRITE | (1u << 4) | (1u << 8));
		// Four vertices under one PRIM make two sprites. The decision falls at the last vertex,
		// when both corners of the new sprite are known.
		for (const V& v : {c.a, c.b, c.c1, c.c2})
			Vert(g, v);
		Send(gs, g);
		EXPECT_EQ(AutoFlushes(gs), c.flushes);
		if (c.flushes)
		{
			ASSERT_EQ(gs.draw_log.size(), 1u);
			EXPECT_EQ(gs.draw_log[0].indices.size(), 2u) << "the first sprite alone";
		}
	}
}
