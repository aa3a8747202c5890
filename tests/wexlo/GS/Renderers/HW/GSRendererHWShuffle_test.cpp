// Texture shuffles: detection and channel routing of strips drawn through a 16-bit view, the second
// pass once target and source are known, and the rewrite into one 32-bit draw.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	constexpr u32 PSMCT32 = 0x00, PSMCT16 = 0x02;

	// A quad in pixels and the texels it reads at its corners.
	struct Quad
	{
		// The second corner is exclusive: {0, 0, 8, 32, 8, 0, 16, 32} covers 8 x 32 pixels and
		// reads texel columns 8 to 15.
		int x0, y0, x1, y1;
		int u0, v0, u1, v1;
	};

	// Tests edit the fixture's own prim and ctx, call LoadQuads, then run detection or conversion
	// by hand. LoadQuads copies ctx into m_draw_ctx, so a register changed afterwards does not
	// reach that copy until the next load.
	class ShuffleTest : public HWVertexFixture
	{
	protected:
		void SetUp() override
		{
			// This has to come first: it creates the global device that SetFeatures casts and
			// writes to.
			HWVertexFixture::SetUp();
			SetFeatures(MetalProfile());
			prim.TME = 1;
			prim.FST = 1;
			ctx.FRAME = {};
			ctx.FRAME.PSM = PSMCT16;
			ctx.FRAME.FBP = 0x10;
			ctx.TEX0 = {};
			ctx.TEX0.PSM = PSMCT16;
			// A block address away from the frame, which starts at block 0x10 * 32 = 0x200, so by
			// default the texture is not the frame itself.
			ctx.TEX0.TBP0 = 0x1000;
			ctx.TEX0.TW = 10;
			ctx.TEX0.TH = 10;
		}
		// Emits each quad either as a two-vertex sprite or as four vertices with six indices, so
		// the same geometry can be put through both primitive classes.
		void LoadQuads(const std::vector<Quad>& quads, bool triangles)
		{
			Batch b;
			b.idx.clear();
			for (const Quad& q : quads)
			{
				const auto add = [&](int x, int y, int u, int v)
				{
					// Positions are in 1/16 pixel with the XY offset added: pixel 8 with OFX 32
					// becomes 8 * 16 + 32 = 160.
					b.Add(static_cast<u16>(x * 16 + ctx.XYOFFSET.OFX), static_cast<u16>(y * 16 + ctx.XYOFFSET.OFY))
						.Uv(u * 16, v * 16);
					// Add appends an identity index for its vertex; it is removed because the
					// index list is written explicitly below.
					b.idx.pop_back();
				};
				// Taken before the quad's vertices are added, so a second triangle quad starts at
				// 4 and gets the indices 4, 5, 6, 5, 6, 7.
				const u16 base = static_cast<u16>(b.v.size());
				if (triangles)
				{
					add(q.x0, q.y0, q.u0, q.v0);
					add(q.x1, q.y0, q.u1, q.v0);
					add(q.x0, q.y1, q.u0, q.v1);
					add(q.x1, q.y1, q.u1, q.v1);
					for (u16 k : {0, 1, 2, 1, 2, 3})
						b.idx.push_back(static_cast<u16>(base + k));
				}
				else
				{
					add(q.x0, q.y0, q.u0, q.v0);
					add(q.x1, q.y1, q.u1, q.v1);
					b.idx.push_back(base);
					b.idx.push_back(static_cast<u16>(base + 1));
				}
			}
			Load(b, triangles ? GS_TRIANGLELIST : GS_SPRITE);
			// Draw does not run in these tests, so the registers it would copy are copied here, in
			// the order TEX0, TEXA, CLAMP, TEST, FRAME, ZBUF, with TEXA left at zero.
			Hw().m_draw_ctx = {ctx.TEX0, {}, ctx.CLAMP, ctx.TEST, ctx.FRAME, ctx.ZBUF};
		}
		// The argument must match the one given to LoadQuads, because the primitive class is a
		// template parameter and is not taken from the loaded batch here.
		GSRendererHW::TextureShuffleInfo Detect(bool triangles)
		{
			return triangles ? Hw().DetectTextureShuffleImpl<GS_TRIANGLE_CLASS, true>()
							 : Hw().DetectTextureShuffleImpl<GS_SPRITE_CLASS, true>();
		}
	};

	// Runs each row as sprites and as triangles and expects the same answer from both, so a change
	// to one template variant has to be matched in the other.
	TEST_F(ShuffleTest, DetectionClassifiesAndRoutesChannels)
	{
		struct Case
		{
			const char* name;
			std::vector<Quad> quads;
			u32 tpsm;
			u32 fbmsk;
			bool same_base;
			u32 type;
			// Mirrored strips give complementary routes: x 0 reading x 8 gives 0x00A, x 8 reading
			// x 0 gives 0x005. Masking the low 16 bits of the first takes 0x002 away and leaves
			// 0x008.
			u32 channels;
		};
		const Case cases[] = {
			{"8 x 32 at x 0 reading x 8", {{0, 0, 8, 32, 8, 0, 16, 32}}, PSMCT16, 0, false, 2, 0x00A},
			{"8 x 32 at x 8 reading x 0", {{8, 0, 16, 32, 0, 0, 8, 32}}, PSMCT16, 0, false, 2, 0x005},
			{"a strip continuing eight pixels on", {{0, 0, 8, 32, 8, 0, 16, 32}, {16, 0, 24, 32, 24, 0, 32, 32}}, PSMCT16, 0,
				false, 2, 0x00A},
			{"a strip that does not continue", {{0, 0, 8, 32, 8, 0, 16, 32}, {8, 0, 16, 32, 0, 0, 8, 32}}, PSMCT16, 0, false, 0,
				0},
			{"red and green masked", {{0, 0, 8, 32, 8, 0, 16, 32}}, PSMCT16, 0x0000FFFF, false, 2, 0x008},
			{"a tiny quad", {{0, 0, 2, 2, 0, 0, 1, 1}}, PSMCT16, 0, false, 8, 0x030},
			{"a tiny quad on its own texture", {{0, 0, 2, 2, 0, 0, 1, 1}}, PSMCT16, 0, true, 8, 0x000},
			{"a 32-bit texture, masked", {{0, 0, 8, 8, 0, 0, 8, 8}, {8, 0, 16, 8, 0, 8, 8, 16}}, PSMCT32, 0x3FFF, false, 0, 0},
			{"a 32-bit texture, transposed, low half masked", {{0, 0, 8, 8, 0, 0, 8, 8}, {8, 0, 16, 8, 0, 8, 8, 16}}, PSMCT32,
				0xFFFF, false, 7, 0x100},
			{"width and texel width differ", {{0, 0, 8, 32, 8, 0, 24, 32}}, PSMCT16, 0, false, 0, 0},
			{"not a multiple of 8 wide", {{0, 0, 12, 32, 12, 0, 24, 32}}, PSMCT16, 0, false, 0, 0},
		};
		for (bool triangles : {false, true})
		{
			for (const Case& c : cases)
			{
				SCOPED_TRACE(testing::Message() << c.name << (triangles ? " (triangles)" : " (sprites)"));
				ctx.TEX0.PSM = c.tpsm;
				ctx.FRAME.FBMSK = c.fbmsk;
				// FBP counts pages of 32 blocks while TBP0 counts blocks, so frame page 0x10 and
				// texture block 0x200 are the same address.
				ctx.TEX0.TBP0 = c.same_base ? ctx.FRAME.FBP * 32 : 0x1000;
				LoadQuads(c.quads, triangles);
				const GSRendererHW::TextureShuffleInfo info = Detect(triangles);
				EXPECT_EQ(info.type, c.type);
				EXPECT_EQ(info.channels, c.channels);
				// Detection leaves this flag clear in each row; the second-pass test below is
				// where it becomes set.
				EXPECT_FALSE(info.real16src);
				if (c.same_base)
				{
					// On its own texture the tiny quad loses the upper four channel bits: 0x030
					// with another texture becomes 0x000.
					EXPECT_EQ(info.channels & 0xF0u, 0u);
				}
			}
		}
	}

	TEST_F(ShuffleTest, OneQuadIsSingleTwoFarApartAreNot)
	{
		// Alone, the quad is a shuffle; with a second one far away it is neither single nor adjacent.
		for (bool triangles : {false, true})
		{
			SCOPED_TRACE(triangles ? "triangles" : "sprites");
			LoadQuads({{0, 0, 8, 32, 8, 0, 16, 32}}, triangles);
			// The index count shows that a load replaces the previous batch: two triangle quads
			// give 12 indices, not 6 more on top of what was there.
			EXPECT_EQ(Hw().m_active_indices->tail, triangles ? 6u : 2u);
			EXPECT_EQ(Detect(triangles).type, 2u);
			// The second quad is again 8 x 32 pixels over 8 x 32 texels, so it is the gap between
			// the two, not their shape, that changes the result.
			LoadQuads({{0, 0, 8, 32, 8, 0, 16, 32}, {200, 100, 208, 132, 100, 0, 108, 32}}, triangles);
			EXPECT_EQ(Hw().m_active_indices->tail, triangles ? 12u : 4u);
			EXPECT_EQ(Detect(triangles).type, 0u);
		}
		// A frame that is not 16-bit is never a shuffle.
		ctx.FRAME.PSM = PSMCT32;
		// Loaded again so that m_draw_ctx picks up the 32-bit frame format; the same quad was type
		// 2 with a 16-bit frame.
		LoadQuads({{0, 0, 8, 32, 8, 0, 16, 32}}, false);
		EXPECT_EQ(Detect(false).type, 0u);
	}

	// The first pass's result is planted by hand, so each row tests the second pass alone: it may
	// keep the type, drop it to 0, or set one where none was found.
	TEST_F(ShuffleTest, SecondPassConfirmsCancelsOrFindsRealSixteenBitSources)
	{
		GIFRegTEX0 layout = {};
		layout.TBW = 1;
		GSTextureCache::Source src(layout, GIFRegTEXA{});
		Hw().m_uses_texture = true;
		struct Case
		{
			const char* name;
			u32 type;
			bool src32, rt32;
			u32 fbmsk;
			bool has_rt;
			u32 want_type;
			// With a 16-bit source and a 32-bit target the mask decides: 0x3FFF keeps type 2 and
			// sets the flag, 0 cancels the shuffle.
			bool want_real16;
		};
		const Case cases[] = {
			{"a 32-bit source keeps it", 2, true, true, 0, true, 2, false},
			{"a 16-bit source with a low mask", 2, false, true, 0x3FFF, true, 2, true},
			{"a 16-bit source without a mask", 2, false, true, 0, true, 0, false},
			{"a 16-bit target", 2, false, false, 0x3FFF, true, 0, false},
			{"no target", 2, true, true, 0, false, 0, false},
			{"none found, both 32-bit", 0, true, true, 0, true, 10, false},
			{"none found, a 16-bit source", 0, false, true, 0, true, 0, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ctx.FRAME.FBMSK = c.fbmsk;
			LoadQuads({{0, 0, 8, 32, 8, 0, 16, 32}}, false);
			// The fields are type, channels and real16src. The second pass edits this in place, so
			// it is written afresh for each row.
			Hw().m_texture_shuffle = {c.type, 0x00A, false};
			src.m_32bit_format = c.src32;
			GIFRegTEX0 rt_layout = {};
			rt_layout.TBW = 1;
			GSTextureCache::Target* rt =
				c.has_rt ? GSTextureCache::Target::Create(rt_layout, 64, 64, 1.0f, GSTextureCache::ColorTarget, false) : nullptr;
			if (c.has_rt)
			{
				// Stops the test before the pointer is used if no target could be created.
				ASSERT_NE(rt, nullptr);
				rt->m_32bit_format = c.rt32;
			}
			Hw().DetectTextureShuffleSecondPass(rt, &src);
			EXPECT_EQ(Hw().m_texture_shuffle.type, c.want_type);
			EXPECT_EQ(Hw().m_texture_shuffle.real16src, c.want_real16);
		}
	}

	// Sixteen strips must collapse into one quad. The checks then follow the new rectangle through
	// the draw rectangle, scissor, trace and vertices, which have to agree with each other.
	TEST_F(ShuffleTest, ConversionDrawsOneThirtyTwoBitQuad)
	{
		GIFRegTEX0 rt_layout = {};
		rt_layout.TBW = 2;
		GSTextureCache::Target* rt = GSTextureCache::Target::Create(rt_layout, 128, 64, 2.0f, GSTextureCache::ColorTarget, false);
		ASSERT_NE(rt, nullptr);
		rt->m_valid_rect = GSVector4i(0, 0, 128, 64);
		GIFRegTEX0 src_layout = {};
		src_layout.TBW = 1;
		GSTextureCache::Source src(src_layout, GIFRegTEXA{});
		ctx.pixel_scissor = GSVector4i(0, 0, 128, 64);
		// A nonzero offset shows that rewritten positions still include it: the right edge at
		// pixel 128 is stored as 32 + 16 * 128 = 2080.
		ctx.XYOFFSET.OFX = 32;
		ctx.XYOFFSET.OFY = 16;
		ctx.FRAME.FBW = 2;

		struct Case
		{
			const char* name;
			bool same_base;
			u32 tbw;
			GSVector4i rect, texels, scissor;
		};
		// Eight-pixel strips over 128 x 32 pixels (x 0 reads x 8 and back).
		std::vector<Quad> strips;
		// Each step adds a swapped pair: at x 0, pixels 0 to 7 read texels 8 to 15, and pixels 8
		// to 15 read texels 0 to 7.
		for (int x = 0; x < 128; x += 16)
		{
			strips.push_back({x, 0, x + 8, 32, x + 8, 0, x + 16, 32});
			strips.push_back({x + 8, 0, x + 16, 32, x, 0, x + 8, 32});
		}
		const Case cases[] = {
			// The frame is its own texture and covers two pages: the 32-bit view is half as tall.
			{"same base", true, 2, GSVector4i(0, 0, 128, 16), GSVector4i(0, 0, 128, 16), GSVector4i(0, 0, 128, 32)},
			// Another texture, four pages wide, of a source one page wide: half as wide.
			{"wide texture", false, 4, GSVector4i(0, 0, 64, 32), GSVector4i(0, 0, 64, 32), GSVector4i(0, 0, 64, 64)},
		};
		for (bool triangles : {false, true})
		{
			for (bool fst : {true, false})
			{
				for (const Case& c : cases)
				{
					SCOPED_TRACE(
						testing::Message() << c.name << (triangles ? " triangles" : " sprites") << (fst ? " UV" : " ST"));
					prim.FST = fst;
					ctx.TEX0.TBP0 = c.same_base ? ctx.FRAME.FBP * 32 : 0x1000;
					ctx.TEX0.TBW = c.tbw;
					ctx.TEX0.TW = 7;
					ctx.TEX0.TH = 6;
					// The conversion shrinks the scissor in place, so it is restored per case;
					// otherwise the second case would start from 128 x 32 instead of 128 x 64.
					ctx.pixel_scissor = GSVector4i(0, 0, 128, 64);
					LoadQuads(strips, triangles);
					// Loading a batch does not set the draw rectangle, so the area of the strips
					// is given by hand.
					Hw().m_draw_rect = GSVector4i(0, 0, 128, 32);
					// The vertices carry UV and zero ST, so the trace has no useful texel bounds
					// here. The values must be planted after LoadQuads, which traces the batch
					// again.
					if (!fst)
					{
						// ST batches trace texels the same way: fake the bounds the UV batch had.
						Hw().m_vertex_trace.m_min.t = GSVector4(0.0f, 0.0f, 1.0f, 1.0f);
						Hw().m_vertex_trace.m_max.t = GSVector4(128.0f, 32.0f, 1.0f, 1.0f);
					}
					Hw().m_texture_shuffle = {2, 0x00A, false};
					if (triangles)
						fst ? Hw().ConvertSpriteTextureShuffleImpl<GS_TRIANGLE_CLASS, true>(rt, &src)
							: Hw().ConvertSpriteTextureShuffleImpl<GS_TRIANGLE_CLASS, false>(rt, &src);
					else
						fst ? Hw().ConvertSpriteTextureShuffleImpl<GS_SPRITE_CLASS, true>(rt, &src)
							: Hw().ConvertSpriteTextureShuffleImpl<GS_SPRITE_CLASS, false>(rt, &src);

					EXPECT_TRUE(Hw().m_draw_rect.eq(c.rect)) << Hw().m_draw_rect.x << "," << Hw().m_draw_rect.y << ","
															 << Hw().m_draw_rect.z << "," << Hw().m_draw_rect.w;
					EXPECT_TRUE(ctx.pixel_scissor.eq(c.scissor));
					const GSVertexTrace& vt = Hw().m_vertex_trace;
					EXPECT_EQ(vt.m_max.p.x, static_cast<float>(c.rect.z));
					EXPECT_EQ(vt.m_max.t.y, static_cast<float>(c.texels.w));
					const GSVertexBuffer& vb = *Hw().m_active_vertices;
					// Sprites go from 32 vertices to 2, triangles from 64 vertices and 96 indices
					// to 4 and 6.
					ASSERT_EQ(vb.tail, triangles ? 4u : 2u);
					ASSERT_EQ(Hw().m_active_indices->tail, triangles ? 6u : 2u);
					// The last vertex is the bottom right corner in both layouts, so one check
					// serves sprites and triangles.
					const GSVertex& last = vb.buff[vb.tail - 1];
					EXPECT_EQ(last.XYZ.X, 32 + 16 * c.rect.z);
					EXPECT_EQ(last.XYZ.Y, 16 + 16 * c.rect.w);
					if (fst)
					{
						EXPECT_EQ(last.UV.U, 16 * c.texels.z);
						EXPECT_EQ(last.UV.V, 16 * c.texels.w);
					}
					else
					{
						// ST is normalised by the 128 x 64 texture set through TW 7 and TH 6: the
						// wide case gives S 64 / 128 = 0.5 and T 32 / 64 = 0.5.
						EXPECT_EQ(last.ST.S, static_cast<float>(c.texels.z) / 128.0f);
						EXPECT_EQ(last.ST.T, static_cast<float>(c.texels.w) / 64.0f);
						EXPECT_EQ(last.RGBAQ.Q, 1.0f);
					}
					ExpectBufferInvariants();
				}
			}
		}
	}

	TEST_F(ShuffleTest, NarrowTinyShufflesTakeFloorAndFloorPlusOne)
	{
		GIFRegTEX0 rt_layout = {};
		rt_layout.TBW = 1;
		GSTextureCache::Target* rt = GSTextureCache::Target::Create(rt_layout, 64, 64, 1.0f, GSTextureCache::ColorTarget, false);
		ASSERT_NE(rt, nullptr);
		GSTextureCache::Source src(GIFRegTEX0{}, GIFRegTEXA{});
		ctx.pixel_scissor = GSVector4i(0, 0, 64, 64);
		LoadQuads({{2, 3, 4, 5, 1, 1, 2, 2}}, false);
		// The type comes from real detection here, and the assertion below stops the test if the
		// quad is not the tiny kind.
		Hw().m_texture_shuffle = Detect(false);
		ASSERT_EQ(Hw().m_texture_shuffle.type, 8u);
		Hw().ConvertSpriteTextureShuffleImpl<GS_SPRITE_CLASS, true>(rt, &src);
		// Positions 2..4 become 2..5 and texels 1..2 become 1..3; neither axis is halved.
		EXPECT_TRUE(Hw().m_draw_rect.eq(GSVector4i(2, 3, 5, 6)));
		EXPECT_EQ(Hw().m_active_vertices->buff[1].UV.U, 3 * 16);
		EXPECT_EQ(Hw().m_active_vertices->buff[1].UV.V, 3 * 16);
		// The scissor's far edges move out by one as well, from 64 to 65.
		EXPECT_TRUE(ctx.pixel_scissor.eq(GSVector4i(0, 0, 65, 65)));
		ExpectBufferInvariants();
	}
} // namespace

namespace
{
	// Unlike the tests above, this one sends GIF packets, so the renderer must read its live
	// registers again instead of the fixture's copies.
	class SplitShuffleTest : public HWVertexFixture
	{
	protected:
		void SetUp() override
		{
			HWVertexFixture::SetUp();
			UseStateMachine();
			SetFeatures(MetalProfile());
		}
	};

	// Each flushed batch reaches the callback, which either swallows it as a piece or lets it
	// draw. The log therefore shows both the counters and the state that the final draw would use.
	TEST_F(SplitShuffleTest, PiecesAreCountedAndTheLastDrawsTheWholeArea)
	{
		// The target the pieces draw into: 32-bit, one page wide, two pages tall.
		GIFRegTEX0 rt = {};
		// The frame's page 10 written as a block address.
		rt.TBP0 = 10 * 32;
		rt.TBW = 1;
		rt.PSM = PSMCT32;
		const GSVector4i valid(0, 0, 64, 64);
		std::vector<std::string> log;
		Hw().on_draw = [&](VertexHW& hw)
		{
			if (hw.IsSplitTextureShuffle(rt, valid))
			{
				log.push_back("piece " + std::to_string(hw.m_split_texture_shuffle_pages) + " rows " +
					std::to_string(hw.m_split_texture_shuffle_rows));
				return;
			}
			// Read before the fix-up call, so the label reflects the counter as the earlier pieces
			// left it.
			const bool running = hw.m_split_texture_shuffle_pages != 0;
			hw.FixSplitTextureShuffleState();
			const GSVector4i& r = hw.m_draw_rect;
			log.push_back(std::string(running ? "whole " : "alone ") + std::to_string(r.z) + "x" + std::to_string(r.w) + " FBP " +
				std::to_string(hw.m_draw_ctx.FRAME.FBP) + " TBP " + std::to_string(hw.m_draw_ctx.TEX0.TBP0) + " trace " +
				std::to_string(static_cast<int>(hw.m_vertex_trace.m_max.p.y)));
		};

		gstest::Gif g;
		g.ad(GIF_A_D_REG_PRMODECONT, 1);
		g.ad(GIF_A_D_REG_SCISSOR_1, (2047ull << 16) | (2047ull << 48));
		g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
		g.ad(GIF_A_D_REG_ZBUF_1, 300ull | (1ull << 32));
		g.ad(GIF_A_D_REG_TEST_1, 1ull << 17);
		g.prim(6 | (1 << 4) | (1 << 8));
		// Three one-page pieces of a 16-bit view, each a page further in frame and texture.
		for (u32 k = 0; k < 3; k++)
		{
			g.ad(GIF_A_D_REG_FRAME_1, (10 + k) | (1ull << 16) | (static_cast<u64>(PSMCT16) << 24));
			// TBP0 advances by 32 blocks, one page, in step with FBP, which advances by 1.
			g.ad(GIF_A_D_REG_TEX0_1,
				(0x1000 + 32 * k) | (1ull << 14) | (static_cast<u64>(PSMCT16) << 20) | (6ull << 26) | (6ull << 30));
			g.ad(GIF_A_D_REG_UV, 0).xyz2(0, 0).ad(GIF_A_D_REG_UV, (64 * 16) | ((64 * 16) << 16)).xyz2(64, 64);
		}
		// Then a draw with another depth test.
		g.ad(GIF_A_D_REG_TEST_1, 2ull << 17);
		// A sprite needs two vertices, so this one completes nothing and adds no log entry of its
		// own.
		g.ad(GIF_A_D_REG_UV, 0).xyz2(0, 0);
		gstest::Send(Hw(), g);

		// The last draw covers three pieces of 64 rows, 192 in all, and goes back to the first
		// piece's addresses, page 10 and block 4096, instead of its own 12 and 4160.
		const std::vector<std::string> want = {"piece 1 rows 1", "piece 2 rows 2", "whole 64x192 FBP 10 TBP 4096 trace 192"};
		EXPECT_EQ(log, want);
	}
} // namespace
