// The look-ahead over the next draw, split clears and the predicates on the current draw. Batches
// that look ahead come from GIF packets through the state machine, so that the registers of the
// draw that follows are in the environment when the batch is flushed, exactly as in a game.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	using gstest::Gif;

	// FBP counts pages of 2048 words and FBW units of 64 pixels, so Frame(32, 1) is a
	// 64-pixel-wide buffer starting at page 32. A set bit in fbmsk keeps that bit of the frame
	// unwritten. The fields are widened to 64 bits before shifting because the mask sits in the
	// upper word.
	u64 Frame(u32 fbp, u32 fbw, u32 psm = 0, u32 fbmsk = 0)
	{
		return fbp | (static_cast<u64>(fbw) << 16) | (static_cast<u64>(psm) << 24) | (static_cast<u64>(fbmsk) << 32);
	}
	// zmsk true means that depth is not written. It goes to bit 32, so it needs the cast first:
	// shifting a 32-bit value that far is undefined.
	u64 Zbuf(u32 zbp, u32 psm, bool zmsk)
	{
		return zbp | (static_cast<u64>(psm) << 24) | (static_cast<u64>(zmsk) << 32);
	}
	// tbp counts 256-byte blocks, 32 to a page, unlike the page numbers given to Frame and Zbuf:
	// 0x1000 is page 128. tw and th are powers of two, so 6 and 5 give 64 x 32 texels. th starts
	// at bit 30 and crosses into the upper word, so it too must be widened before the shift.
	u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th)
	{
		return tbp | (static_cast<u64>(tbw) << 14) | (static_cast<u64>(psm) << 20) | (static_cast<u64>(tw) << 26) |
			(static_cast<u64>(th) << 30);
	}
	// ZTE on with the depth test of ztst.
	u64 TestReg(u32 ztst)
	{
		// The other fields stay zero, so the alpha test and the destination alpha test are off and
		// the depth test alone differs between draws.
		return (1ull << 16) | (static_cast<u64>(ztst) << 17);
	}
	constexpr u64 PRIM_SPRITE = 6, TME = 1 << 4, ABE = 1 << 6, FST = 1 << 8;
	constexpr u32 ZTST_ALWAYS = 1, ZTST_GEQUAL = 2;

	class DrawPredicateTest : public HWVertexFixture
	{
	protected:
		void SetUp() override
		{
			HWVertexFixture::SetUp();
			UseStateMachine();
			SetFeatures(MetalProfile());
		}
		// Context 1 over the whole 2048 x 2048 space, no XY offset.
		static Gif Base()
		{
			Gif g;
			// With PRMODECONT at 1 the drawing attributes come from PRIM, so the TME, ABE and FST
			// bits passed to g.prim() take effect.
			g.ad(GIF_A_D_REG_PRMODECONT, 1);
			// Scissor bounds are inclusive, so 2047 admits 2048 columns and rows and the 1024-row
			// slices below are not cut.
			g.ad(GIF_A_D_REG_SCISSOR_1, (2047ull << 16) | (2047ull << 48));
			g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
			return g;
		}
	};

	TEST_F(DrawPredicateTest, SplitClearIsStartedContinuedAndFinishedAsOneSprite)
	{
		std::vector<std::string> log;
		// Each batch appends one entry to the log, which records the order of calls the split
		// clear needs: start on the first slice, continue while the next draw carries on, finish
		// on the last. Four sprites are sent but three entries are expected, since the fourth
		// serves as the draw looked ahead to and is not itself flushed.
		Hw().on_draw = [&](VertexHW& hw)
		{
			if (hw.m_split_clear_pages == 0)
			{
				// The condition of ?: is evaluated before its branches, so the page count read
				// here is the one IsStartingSplitClear() has just stored.
				log.push_back(hw.IsStartingSplitClear() ? "start " + std::to_string(hw.m_split_clear_pages) : "draw");
				return;
			}
			if (hw.ContinueSplitClear())
			{
				log.push_back("continue " + std::to_string(hw.m_split_clear_pages));
				return;
			}
			// The count is saved first because FinishSplitClear() sets it back to zero, which the
			// "left 0" in the expected text checks. Frame, rectangle and vertices are read after
			// the call, since it rewrites them to cover the whole clear.
			const u32 pages = hw.m_split_clear_pages;
			hw.FinishSplitClear();
			const GSVertex* v = hw.m_active_vertices->buff;
			log.push_back("finish " + std::to_string(pages) + " FBP " + std::to_string(hw.m_draw_ctx.FRAME.FBP) + " FBW " +
				std::to_string(hw.m_draw_ctx.FRAME.FBW) + " rect " + std::to_string(hw.m_draw_rect.z) + "x" +
				std::to_string(hw.m_draw_rect.w) + " sprite " + std::to_string(v[1].XYZ.X / 16) + "x" +
				std::to_string(v[1].XYZ.Y / 16) + " vertices " + std::to_string(hw.m_active_vertices->tail) + " left " +
				std::to_string(hw.m_split_clear_pages));
		};
		Gif g = Base();
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0, true));
		g.ad(GIF_A_D_REG_TEST_1, TestReg(ZTST_ALWAYS));
		g.prim(PRIM_SPRITE);
		g.rgbaq(0x80402010);
		// Three slices of 32 pages each (64 x 1024 pixels in a 64-pixel-wide buffer), each starting
		// where the last ended; then a draw with another depth test.
		for (u32 k = 0; k < 3; k++)
		{
			g.ad(GIF_A_D_REG_FRAME_1, Frame(32 * k, 1));
			g.xyz2(0, 0).xyz2(64, 1024);
		}
		g.ad(GIF_A_D_REG_TEST_1, TestReg(ZTST_GEQUAL));
		// Page 96 is where a fourth slice would start (3 x 32), and the sprite has the same shape,
		// so the changed depth test is what ends the run.
		g.ad(GIF_A_D_REG_FRAME_1, Frame(96, 1));
		g.xyz2(0, 0).xyz2(64, 1024);
		gstest::Send(Hw(), g);
		// A 32-bit page is 64 x 32 pixels, so each 64 x 1024 slice adds 32 pages: 32, 64, 96. The
		// finished sprite goes back to the first slice's FBP 0 and is 3 x 1024 = 3072 rows high.
		// Vertex positions are in sixteenths of a pixel, hence the division by 16 in the log.
		const std::vector<std::string> want = {
			"start 32", "continue 64", "finish 96 FBP 0 FBW 1 rect 64x3072 sprite 64x3072 vertices 2 left 0"};
		EXPECT_EQ(log, want);
		EXPECT_EQ(Hw().m_split_clear_start.FBP, 0u);
	}

	TEST_F(DrawPredicateTest, SplitClearEndingPastTheEndOfMemoryCountsThroughIt)
	{
		u32 pages = 0;
		bool started = false;
		u32 colour = 0;
		Hw().on_draw = [&](VertexHW& hw)
		{
			// Once a start has been seen, later batches must not overwrite the values recorded for
			// it.
			if (started)
				return;
			started = hw.IsStartingSplitClear();
			pages = hw.m_split_clear_pages;
			colour = hw.m_split_clear_color;
		};
		Gif g = Base();
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0, true));
		g.ad(GIF_A_D_REG_TEST_1, TestReg(ZTST_ALWAYS));
		g.ad(GIF_A_D_REG_FBA_1, 1);
		g.prim(PRIM_SPRITE);
		g.rgbaq(0x00402010);
		// Pages 500 to 531 wrap round the 512 pages of memory and end in page 19.
		g.ad(GIF_A_D_REG_FRAME_1, Frame(500, 1));
		g.xyz2(0, 0).xyz2(64, 1024);
		// 500 + 32 = 532, and 532 - 512 = 20, so the next slice at page 20 is adjacent only if the
		// end is wrapped round memory before it is compared.
		g.ad(GIF_A_D_REG_FRAME_1, Frame(20, 1));
		g.xyz2(0, 0).xyz2(64, 1024);
		gstest::Send(Hw(), g);
		EXPECT_TRUE(started);
		EXPECT_EQ(pages, 32u);
		// FBA sets the alpha bit of a 32-bit clear colour.
		EXPECT_EQ(colour, 0x80402010u);
	}

	TEST_F(DrawPredicateTest, SplitClearNeedsTheNextSliceRightAfterThisOne)
	{
		struct Case
		{
			const char* name;
			u32 next_fbp;
			u32 height;
			bool started;
		};
		// A 512-row slice covers 16 pages, so the last row's next slice at 16 is adjacent and the
		// height alone rules it out. In the middle row the height is right and page 32 is skipped.
		for (const Case& c : {Case{"next slice adjacent", 32, 1024, true}, Case{"a gap", 33, 1024, false},
				 Case{"shorter than 1024 rows", 16, 512, false}})
		{
			SCOPED_TRACE(c.name);
			bool started = false;
			bool seen = false;
			Hw().on_draw = [&](VertexHW& hw)
			{
				if (seen)
					return;
				seen = true;
				started = hw.IsStartingSplitClear();
			};
			Gif g = Base();
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0, true));
			g.ad(GIF_A_D_REG_TEST_1, TestReg(ZTST_ALWAYS));
			g.prim(PRIM_SPRITE);
			g.rgbaq(0x80402010);
			g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 1));
			g.xyz2(0, 0).xyz2(64, static_cast<int>(c.height));
			g.ad(GIF_A_D_REG_FRAME_1, Frame(c.next_fbp, 1));
			g.xyz2(0, 0).xyz2(64, static_cast<int>(c.height));
			gstest::Send(Hw(), g);
			ASSERT_TRUE(seen);
			EXPECT_EQ(started, c.started);
			// The rows share one renderer, and a started clear leaves its page count behind. A
			// count of zero means that no clear is running, so the next row begins from there.
			Hw().m_split_clear_pages = 0;
		}
	}

	TEST_F(DrawPredicateTest, PageCopiesAreRecognisedFromTheNextDrawsRegisters)
	{
		struct Case
		{
			const char* name;
			u64 next_tex0;
			u64 next_frame;
			u64 next_test;
			bool page_copy;
		};
		// The texture is 64 x 32 texels in 32 bits, exactly one page, and so is the sprite drawn
		// from it.
		const u64 tex0 = Tex0(0x1000, 1, 0, 6, 5);
		// One page is 32 blocks for the texture base and 1 for FBP, so 0x1000 to 0x1020 goes with
		// 10 to 11. In "texture not further" the texture base moves by two pages (0x40 blocks)
		// while the frame moves by one. Two of the names are compared as text in the last
		// expectation, so renaming those rows changes what is expected of them.
		const Case cases[] = {
			{"one page further in both", Tex0(0x1020, 1, 0, 6, 5), Frame(11, 1), TestReg(ZTST_ALWAYS), true},
			{"frame two pages further", Tex0(0x1020, 1, 0, 6, 5), Frame(12, 1), TestReg(ZTST_ALWAYS), false},
			{"texture not further", Tex0(0x1040, 1, 0, 6, 5), Frame(11, 1), TestReg(ZTST_ALWAYS), false},
			{"texture size changes", Tex0(0x1020, 1, 0, 7, 5), Frame(11, 1), TestReg(ZTST_ALWAYS), false},
			{"depth test changes", Tex0(0x1020, 1, 0, 6, 5), Frame(11, 1), TestReg(ZTST_GEQUAL), false},
			{"frame mask changes", Tex0(0x1020, 1, 0, 6, 5), Frame(11, 1, 0, 0xFF), TestReg(ZTST_ALWAYS), false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			int draws = 0;
			bool page_copy = false;
			bool matches = false;
			Hw().on_draw = [&](VertexHW& hw)
			{
				if (draws++ == 0)
				{
					page_copy = hw.IsPageCopy();
					matches = hw.NextDrawMatchesShuffle();
				}
			};
			Gif g = Base();
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0, true));
			g.ad(GIF_A_D_REG_TEST_1, TestReg(ZTST_ALWAYS));
			g.ad(GIF_A_D_REG_TEX0_1, tex0);
			g.ad(GIF_A_D_REG_FRAME_1, Frame(10, 1));
			g.prim(PRIM_SPRITE | TME | FST);
			// UV is in sixteenths of a texel with V in the upper half-word. It is written before
			// each xyz2 because a vertex takes the registers as they stand when its position
			// arrives.
			g.ad(GIF_A_D_REG_UV, 0).xyz2(0, 0).ad(GIF_A_D_REG_UV, (64 * 16) | ((32 * 16) << 16)).xyz2(64, 32);
			g.ad(GIF_A_D_REG_TEST_1, c.next_test);
			g.ad(GIF_A_D_REG_TEX0_1, c.next_tex0);
			g.ad(GIF_A_D_REG_FRAME_1, c.next_frame);
			// A single vertex brings the new registers into force and flushes the first sprite
			// without completing a second one, so exactly one draw is seen.
			g.ad(GIF_A_D_REG_UV, 0).xyz2(0, 0);
			gstest::Send(Hw(), g);
			ASSERT_EQ(draws, 1);
			EXPECT_EQ(page_copy, c.page_copy);
			// Only the bases differ in the first three rows; the others change the set-up.
			EXPECT_EQ(matches,
				c.page_copy || std::string(c.name) == "frame two pages further" || std::string(c.name) == "texture not further");
		}
	}

	TEST_F(DrawPredicateTest, ColourClipLookAheadNeedsABlendingNextDrawIntoTheSameFrame)
	{
		struct Case
		{
			const char* name;
			u64 next_prim;
			u64 next_frame;
			u64 colclamp;
			bool colclip;
		};
		// Each false row breaks one condition of the first. The second row differs from the
		// current draw in COLCLAMP alone and the fourth in ABE alone, so neither change is enough
		// by itself.
		const Case cases[] = {
			{"blending into the same frame", PRIM_SPRITE | ABE, Frame(10, 10), 0, true},
			{"not blending", PRIM_SPRITE, Frame(10, 10), 0, false},
			{"another frame", PRIM_SPRITE | ABE, Frame(11, 10), 0, false},
			{"colour clamping on", PRIM_SPRITE | ABE, Frame(10, 10), 1, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			int draws = 0;
			bool colclip = false;
			Hw().on_draw = [&](VertexHW& hw)
			{
				if (draws++ == 0)
					colclip = hw.NextDrawColClip();
			};
			Gif g = Base();
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0, true));
			g.ad(GIF_A_D_REG_TEST_1, TestReg(ZTST_ALWAYS));
			g.ad(GIF_A_D_REG_FRAME_1, Frame(10, 10));
			// The current draw clamps and does not blend, so a true answer can come only from the
			// registers that follow. Writing 1 here also undoes the 0 left by the row before.
			g.ad(GIF_A_D_REG_COLCLAMP, 1);
			g.prim(PRIM_SPRITE);
			g.xyz2(0, 0).xyz2(64, 32);
			g.ad(GIF_A_D_REG_COLCLAMP, c.colclamp);
			g.ad(GIF_A_D_REG_FRAME_1, c.next_frame);
			g.prim(c.next_prim);
			g.xyz2(0, 0);
			gstest::Send(Hw(), g);
			ASSERT_EQ(draws, 1);
			EXPECT_EQ(colclip, c.colclip);
		}
	}

	// ---- predicates on the current draw, from registers set by hand ----

	class CurrentDrawTest : public HWVertexFixture
	{
	protected:
		void SetUp() override
		{
			HWVertexFixture::SetUp();
			SetFeatures(MinimalProfile());
		}
		// One sprite of colour rgba and depth z, traced.
		void Sprite(u32 rgba, u32 z)
		{
			Batch b;
			b.Add(0, 0, z).Add(160, 160, z);
			std::memcpy(&b.v[1].RGBAQ, &rgba, 4);
			std::memcpy(&b.v[0].RGBAQ, &rgba, 4);
			Load(b, GS_SPRITE);
		}
	};

	TEST_F(CurrentDrawTest, ClearColoursKeepOnlyWhatTheFormatStores)
	{
		struct Case
		{
			u32 psm;
			u32 fba;
			u32 rgba;
			u32 want;
		};
		// A 16-bit format keeps the top five bits of each colour channel and the top bit of alpha:
		// 0x7F0F0F0F becomes 0x00080808, as 0x0F & 0xF8 is 0x08 and 0x7F lacks bit 7. FBA then
		// sets the alpha bit, but only where the format stores alpha.
		const Case cases[] = {
			{0x00, 0, 0x7F123456, 0x7F123456},                                    // 32-bit
			{0x00, 1, 0x00123456, 0x80123456},                                    // 32-bit with FBA
			{0x01, 1, 0xFF123456, 0x00123456},                                    // 24-bit: never alpha
			{0x02, 0, 0x80FFFFFF, 0x80F8F8F8},                                    // 16-bit: five bits a channel and the alpha bit
			{0x02, 0, 0x7F0F0F0F, 0x00080808}, {0x0A, 1, 0x00070707, 0x80000000}, // 16-bit S with FBA
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << std::hex << "psm " << c.psm << " colour " << c.rgba);
			Sprite(c.rgba, 0);
			Hw().m_draw_ctx.FRAME.PSM = c.psm;
			ctx.FBA.FBA = c.fba;
			EXPECT_EQ(Hw().GetConstantDirectWriteMemClearColor(), c.want);
		}
		// A blend that gives zero keeps only alpha.
		Sprite(0x40FFFFFF, 0);
		Hw().m_draw_ctx.FRAME.PSM = 0;
		ctx.FBA.FBA = 0;
		prim.ABE = 1;
		// Selector 2 stands for zero, so the blend is (0 - 0) * C + 0 whatever C holds. Blending
		// changes colour and not alpha, so 0x40 survives.
		ctx.ALPHA.A = 2;
		ctx.ALPHA.B = 2;
		ctx.ALPHA.D = 2;
		EXPECT_EQ(Hw().GetConstantDirectWriteMemClearColor(), 0x40000000u);
	}

	TEST_F(CurrentDrawTest, DepthAlwaysPassesAtTheFormatMaximum)
	{
		struct Case
		{
			u32 zte, ztst, zpsm, z;
			bool want;
		};
		// GEQUAL passes everywhere once the draw's depth is the largest the buffer can hold.
		// 0xFFFFFF is that maximum in 24 bits (0x31) but not in 32 (0x30). GREATER fails even at
		// the maximum, because the stored depth may equal it.
		const Case cases[] = {
			{1, ZTST_GEQUAL, 0x32, 0xFFFF, true}, {1, ZTST_GEQUAL, 0x32, 0xFFFE, false}, {1, ZTST_GEQUAL, 0x31, 0xFFFFFF, true},
			{1, ZTST_GEQUAL, 0x30, 0xFFFFFF, false}, {1, ZTST_ALWAYS, 0x30, 0, true}, {0, ZTST_GEQUAL, 0x30, 0, true},
			{1, 3, 0x32, 0xFFFF, false}, // GREATER
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "ztst " << c.ztst << " psm " << c.zpsm << " z " << c.z);
			Sprite(0, c.z);
			Hw().m_draw_ctx.TEST.ZTE = c.zte;
			Hw().m_draw_ctx.TEST.ZTST = c.ztst;
			Hw().m_draw_ctx.ZBUF.PSM = c.zpsm;
			EXPECT_EQ(Hw().IsDepthAlwaysPassing(), c.want);
		}
	}

	TEST_F(CurrentDrawTest, RenderTargetWrittenAndBlendInputs)
	{
		struct Case
		{
			const char* name;
			u32 psm, fbmsk;
			bool abe;
			u32 a, b, c, d, fix;
			u8 alpha; // the batch's constant alpha
			bool written, uses_cs, uses_as;
		};
		// The blend is (A - B) * C + D, where 0, 1 and 2 select Cs, Cd and zero for A, B and D,
		// and As, Ad and FIX for C. Most blending rows use the 24-bit format, so that written
		// alpha cannot make the target count as written. The last mask, 0xFFF8F8F8, leaves open
		// just the low three bits of each colour, which 16 bits do not store. With nothing
		// written, Cs and As count as unused even though the equation names them.
		const Case cases[] = {
			{"no blend", 0, 0, false, 0, 0, 0, 0, 0, 0x80, true, false, false},
			{"alpha written", 0, 0x00FFFFFF, true, 1, 1, 0, 1, 0, 0x80, true, false, false},
			{"everything masked", 0, 0xFFFFFFFF, false, 0, 0, 0, 0, 0, 0x80, false, false, false},
			{"Cd kept by A = B", 1, 0, true, 0, 0, 0, 1, 0, 0x80, false, false, false},
			{"(Cs - Cd) * As + Cd", 1, 0, true, 0, 1, 0, 1, 0, 0x80, true, true, true},
			{"(Cs - Cd) * 0 + Cd", 1, 0, true, 0, 1, 0, 1, 0, 0x00, false, false, false},
			{"(Cs - Cd) * FIX 0 + Cd", 1, 0, true, 0, 1, 2, 1, 0, 0x80, false, false, false},
			{"(Cd - 0) * Ad + Cs", 1, 0, true, 1, 2, 1, 0, 0, 0x80, true, true, false},
			{"16-bit with only the dropped bits written", 2, 0xFFF8F8F8, true, 0, 1, 0, 1, 0, 0x80, false, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Sprite(static_cast<u32>(c.alpha) << 24, 0);
			Hw().m_draw_ctx.FRAME.PSM = c.psm;
			Hw().m_draw_ctx.FRAME.FBMSK = c.fbmsk;
			prim.ABE = c.abe;
			ctx.ALPHA.A = c.a;
			ctx.ALPHA.B = c.b;
			ctx.ALPHA.C = c.c;
			ctx.ALPHA.D = c.d;
			ctx.ALPHA.FIX = c.fix;
			EXPECT_EQ(Hw().IsRTWritten(), c.written);
			EXPECT_EQ(Hw().IsUsingCsInBlend(), c.uses_cs);
			EXPECT_EQ(Hw().IsUsingAsInBlend(), c.uses_as);
		}
		// An alpha test that never passes and keeps only depth writes no colour.
		Sprite(0x80000000, 0);
		// The last row's format and mask would already give false, so the frame is cleared to let
		// the alpha test alone decide. ATST 0 is NEVER and AFAIL 2 updates depth only.
		Hw().m_draw_ctx.FRAME = {};
		prim.ABE = 0;
		Hw().m_draw_ctx.TEST.ATE = 1;
		Hw().m_draw_ctx.TEST.ATST = 0;
		Hw().m_draw_ctx.TEST.AFAIL = 2;
		EXPECT_FALSE(Hw().IsRTWritten());
	}

	TEST_F(CurrentDrawTest, TextureBlocksThatAreTheFrameOrTheDepthBuffer)
	{
		struct Case
		{
			const char* name;
			u32 tbp, tpsm;
			u32 fbp, zbp;
			bool zmsk;
			u32 ztst;
			bool no_depth;
			bool want;
		};
		// Texture bases are in blocks and FBP and ZBP in pages: 0x10 x 32 = 0x200 is the frame and
		// 0x20 x 32 = 0x400 the depth buffer. A depth buffer that is neither written nor really
		// tested does not count as in use, even when the base matches.
		const Case cases[] = {
			{"the frame", 0x200, 0, 0x10, 0x20, true, ZTST_ALWAYS, false, true},
			{"the depth buffer, written", 0x400, 0x30, 0x10, 0x20, false, ZTST_GEQUAL, false, true},
			{"the depth buffer, not asked", 0x400, 0x30, 0x10, 0x20, false, ZTST_GEQUAL, true, false},
			{"the depth buffer, unwritten and always passing", 0x400, 0x30, 0x10, 0x20, true, ZTST_ALWAYS, false, false},
			{"neither", 0x800, 0, 0x10, 0x20, false, ZTST_GEQUAL, false, false},
			{"a 24-bit view of the frame shares channels", 0x200, 1, 0x10, 0x20, true, ZTST_ALWAYS, false, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Sprite(0x80000000, 5);
			Hw().m_draw_ctx.TEX0.TBP0 = c.tbp;
			Hw().m_draw_ctx.TEX0.PSM = c.tpsm;
			Hw().m_draw_ctx.FRAME = {};
			Hw().m_draw_ctx.FRAME.FBP = c.fbp;
			Hw().m_draw_ctx.ZBUF = {};
			Hw().m_draw_ctx.ZBUF.ZBP = c.zbp;
			Hw().m_draw_ctx.ZBUF.ZMSK = c.zmsk;
			Hw().m_draw_ctx.TEST = {};
			Hw().m_draw_ctx.TEST.ZTE = 1;
			Hw().m_draw_ctx.TEST.ZTST = c.ztst;
			EXPECT_EQ(Hw().IsTBPFrameOrZ(c.tbp, c.no_depth), c.want);
		}
		// A texture whose channels the frame mask all keeps is not shared.
		Hw().m_draw_ctx.TEX0.PSM = 0;
		Hw().m_draw_ctx.FRAME.FBMSK = 0xFFFFFFFF;
		EXPECT_FALSE(Hw().ChannelsSharedTEX0FRAME());
		// Masking alpha alone leaves red, green and blue written, and a 32-bit texture reads those
		// too.
		Hw().m_draw_ctx.FRAME.FBMSK = 0xFF000000;
		EXPECT_TRUE(Hw().ChannelsSharedTEX0FRAME());
	}

	TEST_F(CurrentDrawTest, ConstantClearsAndDiscardedDestinations)
	{
		struct Case
		{
			const char* name;
			bool tme, abe;
			u32 a, b, c, d, fix;
			u32 fbmsk;
			u32 ztst;
			int clear;
			bool discards;
		};
		// The clear result is 0 when texturing or a depth test rules it out, 1 when the flat
		// colour is stored as it is, and 2 when a mask or blend affects it. Discarding is a
		// separate question: "blend to zero" gives 2 yet ignores the old colour, and a depth test
		// does not count against it. In "blend reading Cd" alpha 0x40 is a factor of 0.5 (0x80 is
		// 1), so half of Cd remains.
		const Case cases[] = {
			{"plain", false, false, 0, 0, 0, 0, 0, 0, ZTST_ALWAYS, 1, true},
			{"textured", true, false, 0, 0, 0, 0, 0, 0, ZTST_ALWAYS, 0, true},
			{"depth tested", false, false, 0, 0, 0, 0, 0, 0, ZTST_GEQUAL, 0, true},
			{"masked", false, false, 0, 0, 0, 0, 0, 0xFF, ZTST_ALWAYS, 2, false},
			{"blend keeping Cs", false, true, 0, 0, 0, 0, 0, 0, ZTST_ALWAYS, 1, true},
			{"blend reading Cd", false, true, 0, 1, 0, 1, 0, 0, ZTST_ALWAYS, 2, false},
			{"blend to zero", false, true, 2, 2, 0, 2, 0, 0, ZTST_ALWAYS, 2, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Sprite(0x40000000, 0);
			prim.TME = c.tme;
			prim.ABE = c.abe;
			ctx.ALPHA.A = c.a;
			ctx.ALPHA.B = c.b;
			ctx.ALPHA.C = c.c;
			ctx.ALPHA.D = c.d;
			ctx.ALPHA.FIX = c.fix;
			Hw().m_draw_ctx.FRAME = {};
			Hw().m_draw_ctx.FRAME.FBMSK = c.fbmsk;
			Hw().m_draw_ctx.TEST = {};
			Hw().m_draw_ctx.TEST.ZTE = 1;
			Hw().m_draw_ctx.TEST.ZTST = c.ztst;
			EXPECT_EQ(Hw().IsConstantDirectWriteMemClear(), c.clear);
			EXPECT_EQ(Hw().IsDiscardingDstColor(), c.discards);
		}
	}

	TEST_F(CurrentDrawTest, FrameAndDepthRewritesAndSinglePages)
	{
		Hw().m_draw_ctx.FRAME.FBMSK = 0x1234;
		Hw().m_draw_ctx.ZBUF.ZMSK = 1;
		// The base is given in blocks and stored in pages: 0x400 / 32 = 0x20. The mask must
		// survive the rewrite, while the offset keeps the base in blocks and has to move with the
		// register. The 16-bit format set here also decides the page size in the last two checks.
		Hw().SetNewFRAME(0x400, 3, 2);
		EXPECT_EQ(Hw().m_draw_ctx.FRAME.FBP, 0x20u);
		EXPECT_EQ(Hw().m_draw_ctx.FRAME.FBW, 3u);
		EXPECT_EQ(Hw().m_draw_ctx.FRAME.PSM, 2u);
		EXPECT_EQ(Hw().m_draw_ctx.FRAME.FBMSK, 0x1234u);
		EXPECT_EQ(ctx.fb_offset.bp, 0x400u);

		Hw().SetNewZBUF(0x800, 0x31);
		EXPECT_EQ(Hw().m_draw_ctx.ZBUF.ZBP, 0x40u);
		EXPECT_EQ(Hw().m_draw_ctx.ZBUF.ZMSK, 1u);
		EXPECT_EQ(ctx.zb_offset.bp, 0x800u);

		// 16-bit pages are 64 x 64.
		Hw().m_draw_rect = GSVector4i(0, 0, 64, 64);
		EXPECT_TRUE(Hw().IsSinglePageDraw());
		// The bottom edge is exclusive, so 64 ends exactly on the page and 65 takes one row of the
		// next.
		Hw().m_draw_rect = GSVector4i(0, 0, 64, 65);
		EXPECT_FALSE(Hw().IsSinglePageDraw());
	}

	TEST_F(CurrentDrawTest, ChannelShuffleCandidatesNeedEightBitTexturesAndTheStripShape)
	{
		struct Case
		{
			const char* name;
			u32 tpsm;
			std::vector<std::pair<int, int>> corners; // pixels, per vertex
			bool want;
		};
		// Each pair of corners is one sprite. The 32-bit row repeats the two 8 x 2 sprites with
		// another texture format, and "too wide" moves the second one to x = 72, so that the batch
		// spans 80 pixels.
		const Case cases[] = {
			{"a single 8 x 8 sprite", 0x13, {{0, 0}, {8, 8}}, false},
			{"two 8 x 2 sprites", 0x13, {{0, 0}, {8, 2}, {8, 0}, {16, 2}}, true},
			{"two 8-wide sprites", 0x13, {{0, 0}, {8, 16}, {8, 0}, {16, 16}}, true},
			{"a 32-bit texture", 0x00, {{0, 0}, {8, 2}, {8, 0}, {16, 2}}, false},
			{"two 4 x 4 sprites", 0x13, {{0, 0}, {4, 4}, {4, 0}, {8, 4}}, false},
			{"too wide", 0x13, {{0, 0}, {8, 2}, {72, 0}, {80, 2}}, false},
		};
		prim.TME = 1;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Batch b;
			for (auto [x, y] : c.corners)
				b.Add(static_cast<u16>(x * 16), static_cast<u16>(y * 16));
			Load(b, GS_SPRITE);
			Hw().m_draw_ctx.TEX0.PSM = c.tpsm;
			EXPECT_EQ(Hw().IsPossibleChannelShuffle(), c.want);
		}
	}
} // namespace
