// The per-game fixes: their names, how the renderer selects them, and each fix on GS batches built by
// GIF packets through the state machine, next to a close batch it must leave alone.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSHwHackNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace
{
	using gstest::Gif;

	u64 Frame(u32 fbp, u32 fbw, u32 psm = 0, u32 fbmsk = 0)
	{
		return fbp | (static_cast<u64>(fbw) << 16) | (static_cast<u64>(psm) << 24) | (static_cast<u64>(fbmsk) << 32);
	}
	u64 Zbuf(u32 zbp, u32 psm, bool zmsk)
	{
		return zbp | (static_cast<u64>(psm) << 24) | (static_cast<u64>(zmsk) << 32);
	}
	u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw = 6, u32 th = 6)
	{
		return tbp | (static_cast<u64>(tbw) << 14) | (static_cast<u64>(psm) << 20) | (static_cast<u64>(tw) << 26) |
			(static_cast<u64>(th) << 30);
	}
	constexpr u64 PRIM_SPRITE = 6, TME = 1 << 4, FST = 1 << 8;
	constexpr u32 PSMCT32 = 0x00, PSMCT16 = 0x02, PSMCT16S = 0x0A, PSMT8 = 0x13, PSMT8H = 0x1B, PSMZ32 = 0x30, PSMZ24 = 0x31,
				  PSMZ16S = 0x3A;
	constexpr u64 ZTE_ALWAYS = (1ull << 16) | (1ull << 17); // ZTE on, ZTST ALWAYS
	constexpr u64 ZTE_GEQUAL = (1ull << 16) | (2ull << 17);

	// A hardware renderer whose draws end where the sources and targets would be found: which batches
	// get there, and what they look like then.
	class FixHW final : public GSRendererHW
	{
	public:
		struct Seen
		{
			DrawContextCopy regs;
			u32 vertices;
			u32 indices;
			std::vector<GSVertex> v;
		};
		std::vector<bool> drawn;
		std::vector<Seen> seen;
		std::function<void(FixHW&)> at_targets;

		void Draw() override
		{
			const size_t before = seen.size();
			GSRendererHW::Draw();
			drawn.push_back(seen.size() != before);
		}
		void DrawSourcesAndTargets(DrawDecisions&) override
		{
			const GSVertex* v = m_active_vertices->buff;
			seen.push_back({m_draw_ctx, m_active_vertices->tail, m_active_indices->tail,
				std::vector<GSVertex>(v, v + m_active_vertices->tail)});
			if (at_targets)
				at_targets(*this);
			CleanupDraw(true);
		}
		using GSRendererHW::m_sw_prim_render;
		using GSRendererHW::TargetRemoving;
		using GSState::m_live_env;

		// A CPU renderer that records how it was asked and draws nothing.
		static inline std::vector<std::pair<bool, bool>> sw_calls;
		static bool RecordSw(GSRendererHW&, bool invalidate_tc, bool add_ee_transfer)
		{
			sw_calls.emplace_back(invalidate_tc, add_ee_transfer);
			return true;
		}
	};

	class HwHackTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			GSHwHack::ResetState();
			saved_config = GSConfig;
			GSConfig = WexloConfig::GSOptions();
			auto device = std::make_unique<ProfileDevice>();
			device->SetFeatures(MetalProfile());
			dev = device.get();
			g_gs_device = std::move(device);
			renderer = std::make_unique<FixHW>();
			FixHW::sw_calls.clear();
			start_target_bytes = g_texture_cache->GetTargetMemoryUsage();
			start_source_bytes = g_texture_cache->GetSourceMemoryUsage();
		}
		void TearDown() override
		{
			g_texture_cache->RemoveAll(true, true, true);
			EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), start_target_bytes);
			EXPECT_EQ(g_texture_cache->GetSourceMemoryUsage(), start_source_bytes);
			EXPECT_EQ(g_texture_cache->GetTemporarySource(), nullptr);
			renderer.reset();
			g_gs_device.reset();
			GSConfig = saved_config;
			GSHwHack::ResetState();
		}

		FixHW& Hw() { return *renderer; }

		// Selects fixes by their names (empty: none of that kind).
		void Select(std::string_view skip, std::string_view before = {}, std::string_view move = {})
		{
			GSConfig.GetSkipCountFunctionId = static_cast<s16>(skip.empty() ? -1 : GSLookupGetSkipCountFunctionId(skip));
			GSConfig.BeforeDrawFunctionId = static_cast<s16>(before.empty() ? -1 : GSLookupBeforeDrawFunctionId(before));
			GSConfig.MoveHandlerFunctionId = static_cast<s16>(move.empty() ? -1 : GSLookupMoveHandlerFunctionId(move));
			Hw().UpdateRenderFixes();
		}

		// Context 1 over the whole GS space, no XY offset, depth writes masked and the depth test off.
		static Gif Base(u64 frame, u64 zbuf = Zbuf(300, 0, true), u64 test = 0)
		{
			Gif g;
			g.ad(GIF_A_D_REG_PRMODECONT, 1);
			g.ad(GIF_A_D_REG_SCISSOR_1, (2046ull << 16) | (2046ull << 48));
			g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
			g.ad(GIF_A_D_REG_FRAME_1, frame);
			g.ad(GIF_A_D_REG_ZBUF_1, zbuf);
			g.ad(GIF_A_D_REG_TEST_1, test);
			return g;
		}
		// One sprite (textured with UV when tex0 is given).
		static Gif Sprite(u64 frame, u64 tex0, bool textured, int x0 = 0, int y0 = 0, int x1 = 64, int y1 = 64)
		{
			Gif g = Base(frame);
			g.ad(GIF_A_D_REG_TEX0_1, tex0);
			g.prim(PRIM_SPRITE | (textured ? (TME | FST) : 0));
			g.rgbaq(0x80808080);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(x0, y0);
			g.ad(GIF_A_D_REG_UV, static_cast<u64>((x1 - x0) * 16) | (static_cast<u64>((y1 - y0) * 16) << 16));
			g.xyz2(x1, y1);
			return g;
		}
		void Run(const Gif& g)
		{
			gstest::Send(Hw(), g);
			Hw().Flush(GSState::FLUSH_RESET);
		}

		ProfileDevice* dev = nullptr;
		std::unique_ptr<FixHW> renderer;
		WexloConfig::GSOptions saved_config;
		u64 start_target_bytes = 0;
		u64 start_source_bytes = 0;
	};

	TEST(HwHackNames, LookupsMatchWholeNamesOfTheirOwnTable)
	{
		ASSERT_EQ(GSHwHack::s_get_skip_count_functions.size(), 21u);
		ASSERT_EQ(GSHwHack::s_before_draw_functions.size(), 6u);
		ASSERT_EQ(GSHwHack::s_move_handler_functions.size(), 2u);
		for (size_t i = 0; i < 21; i++)
			EXPECT_EQ(GSLookupGetSkipCountFunctionId(GSHwHack::s_get_skip_count_functions[i].name), static_cast<s32>(i));
		for (size_t i = 0; i < 6; i++)
			EXPECT_EQ(GSLookupBeforeDrawFunctionId(GSHwHack::s_before_draw_functions[i].name), static_cast<s32>(i));
		for (size_t i = 0; i < 2; i++)
			EXPECT_EQ(GSLookupMoveHandlerFunctionId(GSHwHack::s_move_handler_functions[i].name), static_cast<s32>(i));

		EXPECT_EQ(GSLookupGetSkipCountFunctionId("GSC_SkipZ24Copy"), 20);
		EXPECT_EQ(GSLookupGetSkipCountFunctionId("GSC_PageShufflePair"), 0);
		EXPECT_EQ(GSLookupBeforeDrawFunctionId("OI_PointsOrCpuSprites"), 5);
		EXPECT_EQ(GSLookupMoveHandlerFunctionId("MV_DepthToAlphaPalette"), 1);
		for (const char* bad : {"gsc_skipz24copy", "GSC_SKIPZ24COPY", "GSC_SkipZ24Copy ", " GSC_SkipZ24Copy", "GSC_SkipZ24Cop",
				 "", "OI_PointsToMemory"})
		{
			SCOPED_TRACE(bad);
			EXPECT_EQ(GSLookupGetSkipCountFunctionId(bad), -1);
		}
		EXPECT_EQ(GSLookupBeforeDrawFunctionId("GSC_SkipZ24Copy"), -1);
		EXPECT_EQ(GSLookupMoveHandlerFunctionId("mv_colourtodepthstretch"), -1);
	}

	TEST_F(HwHackTest, TheRendererSelectsTheConfiguredRowsUnlessFixesAreOff)
	{
		Select("GSC_SkipZ24Copy", "OI_ClearDepthOnFill", "MV_ColourToDepthStretch");
		EXPECT_EQ(Hw().GetSkipCountFix(), GSHwHack::s_get_skip_count_functions[20].function);
		EXPECT_EQ(Hw().GetBeforeDrawFix(), GSHwHack::s_before_draw_functions[4].function);
		EXPECT_EQ(Hw().GetMoveHandlerFix(), GSHwHack::s_move_handler_functions[0].function);
		EXPECT_NE(Hw().GetSkipCountFix(), nullptr);
		EXPECT_NE(Hw().GetBeforeDrawFix(), nullptr);
		EXPECT_NE(Hw().GetMoveHandlerFix(), nullptr);

		GSConfig.UserHacks_DisableRenderFixes = true;
		Hw().UpdateRenderFixes();
		EXPECT_EQ(Hw().GetSkipCountFix(), nullptr);
		EXPECT_EQ(Hw().GetBeforeDrawFix(), nullptr);
		EXPECT_EQ(Hw().GetMoveHandlerFix(), nullptr);

		GSConfig.UserHacks_DisableRenderFixes = false;
		Select("", "", "");
		EXPECT_EQ(Hw().GetSkipCountFix(), nullptr);
		GSConfig.GetSkipCountFunctionId = 21; // past the table
		Hw().UpdateRenderFixes();
		EXPECT_EQ(Hw().GetSkipCountFix(), nullptr);
	}

	// A detecting batch followed by plain batches: which of them are drawn.
	TEST_F(HwHackTest, SkipCountFixesSkipTheirRunAndLeaveCloseBatchesAlone)
	{
		struct Case
		{
			const char* name;
			const char* fix;
			Gif detect;
			bool upscaled;
			bool detect_drawn; // the detecting batch itself is drawn
			int skipped;       // batches skipped from the first one not drawn
		};
		const Case cases[] = {
			{"T8 overlay", "GSC_SkipT8Overlay", Sprite(Frame(0x1E1, 10), Tex0(0x1400, 4, PSMT8), true), false, false, 640},
			{"T8 overlay, other texture", "GSC_SkipT8Overlay", Sprite(Frame(0x1E1, 10), Tex0(0x1440, 4, PSMT8), true), false,
				true, 0},
			{"T8H strip", "GSC_SkipT8HStrip", Sprite(Frame(0x150, 10), Tex0(0x2000, 4, PSMT8H), true), false, false, 1},
			{"T8H strip, frame past the range", "GSC_SkipT8HStrip", Sprite(Frame(0x151, 10), Tex0(0x2000, 4, PSMT8H), true),
				false, true, 0},
			{"listed A, 8-bit palette", "GSC_SkipListedBuffersA", Sprite(Frame(0x1FC, 10), Tex0(0x2000, 4, PSMT8), true), false,
				false, 3},
			// Both the depth-texture row (2) and the 0x3D80 row (1) match: the later one holds.
			{"listed A, later row wins", "GSC_SkipListedBuffersA", Sprite(Frame(0x1C0, 10), Tex0(0x3D80, 4, PSMZ32), true), false,
				false, 1},
			{"listed A, untextured", "GSC_SkipListedBuffersA",
				Sprite(Frame(0x150, 10, PSMCT32, 0xFFFFFF), Tex0(0x1C00, 10, PSMCT32), false), false, false, 1},
			{"listed A, untextured unmasked", "GSC_SkipListedBuffersA",
				Sprite(Frame(0x150, 10), Tex0(0x1C00, 10, PSMCT32), false), false, true, 0},
			{"listed B", "GSC_SkipListedBuffersB", Sprite(Frame(0x100, 10, PSMCT32, 0xFFFFFF), Tex0(0x2BC0, 4, PSMCT32), true),
				false, false, 1},
			{"listed B, other mask", "GSC_SkipListedBuffersB",
				Sprite(Frame(0x100, 10, PSMCT32, 0xFF0000), Tex0(0x2BC0, 4, PSMCT32), true), false, true, 0},
			{"depth post", "GSC_SkipDepthPost", Sprite(Frame(0x100, 10, PSMCT16S, 1), Tex0(0x2800, 1, PSMZ16S), true), false,
				true, 79},
			{"depth post, other width", "GSC_SkipDepthPost",
				Sprite(Frame(0x100, 10, PSMCT16S, 1), Tex0(0x2800, 2, PSMZ16S), true), false, true, 0},
			{"Z24 copy upscaled", "GSC_SkipZ24Copy", Sprite(Frame(0x150, 10, PSMZ24), Tex0(0x1C00, 10, PSMZ24), true), true,
				false, 5},
			{"Z24 copy at native resolution", "GSC_SkipZ24Copy", Sprite(Frame(0x150, 10, PSMZ24), Tex0(0x1C00, 10, PSMZ24), true),
				false, true, 0},
		};
		constexpr int FOLLOWERS = 81;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			GSConfig.upscale_multiplier = c.upscaled ? 2.0f : 1.0f;
			Select(c.fix);
			Hw().drawn.clear();
			Run(c.detect);
			for (int i = 0; i < FOLLOWERS; i++)
				Run(Sprite(Frame(0x300 + (i & 1), 10), 0, false));
			std::vector<bool> expected(1 + FOLLOWERS, true);
			const int first = c.detect_drawn ? 1 : 0;
			for (int i = first; i < std::min<int>(first + c.skipped, 1 + FOLLOWERS); i++)
				expected[i] = false;
			EXPECT_EQ(Hw().drawn, expected);
			// What is left of a long run must not leak into the next case.
			Select("");
			for (int i = 0; i < 700; i++)
				Run(Sprite(Frame(0x300 + (i & 1), 10), 0, false));
		}
	}
	TEST_F(HwHackTest, BatchEditingFixesRewriteTheBatchTheyRecognise)
	{
		// Three sprites down one column fold into the first, stretched by the last one's end.
		const auto column = [](u32 tbp)
		{
			Gif g = Base(Frame(0x28, 10, PSMCT16));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(tbp, 10, PSMCT16));
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			for (int i = 0; i < 3; i++)
			{
				g.ad(GIF_A_D_REG_UV, static_cast<u64>(i * 16 * 16) << 16);
				g.xyz2(0, i * 16);
				g.ad(GIF_A_D_REG_UV, 256 | (static_cast<u64>((i + 1) * 16 * 16) << 16));
				g.xyz2(16, (i + 1) * 16);
			}
			return g;
		};
		Select("GSC_CollapseToFirstSprite");
		Run(column(0xF00));
		ASSERT_EQ(Hw().seen.size(), 1u);
		EXPECT_EQ(Hw().seen[0].vertices, 2u);
		EXPECT_EQ(Hw().seen[0].indices, 2u);
		EXPECT_EQ(Hw().seen[0].v[1].XYZ.Y, (16 + 48) * 16);
		EXPECT_EQ(Hw().seen[0].v[1].UV.V, 48 * 16);
		Run(column(0xF20));
		ASSERT_EQ(Hw().seen.size(), 2u);
		EXPECT_EQ(Hw().seen[1].vertices, 6u);
		EXPECT_EQ(Hw().seen[1].v[1].XYZ.Y, 16 * 16);

		// A depth copy drawn half a buffer to the right moves back by half the frame width (5 pages),
		// when it writes no depth: Z masked, or an alpha test that fails every pixel (alpha 0x80)
		// and keeps only the frame.
		constexpr u64 ATE = 1, KEEP = 0ull << 12, FB_ONLY = 1ull << 12, ZB_ONLY = 2ull << 12;
		const auto alpha_test = [](u64 atst, u32 aref, u64 afail)
		{ return ATE | (atst << 1) | (static_cast<u64>(aref) << 4) | afail; };
		struct ShiftCase
		{
			const char* name;
			bool zmsk;
			u64 test;
			bool shifted;
		};
		const ShiftCase shift_cases[] = {
			{"Z masked", true, 0, true},
			{"Z written", false, 0, false},
			{"every pixel fails, frame kept", false, alpha_test(5, 0x90, FB_ONLY), true},
			{"every pixel fails, depth kept", false, alpha_test(5, 0x90, ZB_ONLY) | ZTE_ALWAYS, false},
			{"every pixel passes", false, alpha_test(5, 0x40, KEEP), false},
		};
		Select("GSC_ShiftHalfDepthCopy");
		for (const ShiftCase& c : shift_cases)
		{
			SCOPED_TRACE(c.name);
			Hw().seen.clear();
			Gif g = Base(Frame(0x100, 10, PSMZ24), Zbuf(0x200, PSMZ24, c.zmsk), c.test);
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, 10, PSMZ24));
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(400, 0);
			g.ad(GIF_A_D_REG_UV, 64 * 16 | (32ull * 16 << 16));
			g.xyz2(464, 32);
			Run(g);
			ASSERT_EQ(Hw().seen.size(), 1u);
			EXPECT_EQ(Hw().seen[0].regs.FRAME.FBP, c.shifted ? 0x105u : 0x100u);
			EXPECT_EQ(Hw().seen[0].v[0].XYZ.X, (c.shifted ? 80 : 400) * 16);
			EXPECT_EQ(Hw().seen[0].v[1].XYZ.X, (c.shifted ? 144 : 464) * 16);
		}
	}

	TEST_F(HwHackTest, RegisterAndSpriteFixesOnTheirBatches)
	{
		// A region clamp reading one texel past 63 is narrowed to 63.
		Select("GSC_RegionClampWidth63");
		for (u64 wmt : {2ull, 0ull})
		{
			Gif g = Base(Frame(0x100, 10));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x3000, 20, PSMCT32, 6, 9));
			g.ad(GIF_A_D_REG_CLAMP_1, 2ull | (wmt << 2) | (100ull << 14));
			g.prim(PRIM_SPRITE | TME | FST);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(0, 0);
			g.ad(GIF_A_D_REG_UV, 64 * 16 | (448ull * 16 << 16));
			g.xyz2(64, 448);
			Run(g);
		}
		ASSERT_EQ(Hw().seen.size(), 2u);
		EXPECT_EQ(Hw().seen[0].regs.CLAMP.MAXU, 63u);
		EXPECT_EQ(Hw().seen[1].regs.CLAMP.MAXU, 100u);

		// Upscaled decal sprites: starting on half a pixel they fold into one sprite over whole pixels;
		// starting on a whole pixel their first corners move up half a pixel.
		GSConfig.upscale_multiplier = 2.0f;
		Select("GSC_HalfPixelSpriteFix");
		const auto pair = [](u32 x0_16, u32 y0_16, u64 fbmsk)
		{
			Gif g = Base(Frame(0x100, 10, PSMCT32, static_cast<u32>(fbmsk)));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, 10, PSMCT32) | (1ull << 35));
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			for (u32 i = 0; i < 2; i++)
			{
				g.ad(GIF_A_D_REG_UV, i * 32 * 16);
				g.ad(GIF_A_D_REG_XYZ2, (x0_16 + i * 512) | (static_cast<u64>(y0_16) << 16));
				g.ad(GIF_A_D_REG_UV, (i + 1) * 32 * 16 | (32ull * 16 << 16));
				g.ad(GIF_A_D_REG_XYZ2, ((i + 1) * 512) | (static_cast<u64>(y0_16 + 512) << 16));
			}
			return g;
		};
		Hw().seen.clear();
		Run(pair(8, 256, 0xFF000000u));
		Run(pair(0, 256, 0xFF000000u));
		Run(pair(0, 256, 0));
		ASSERT_EQ(Hw().seen.size(), 3u);
		const std::vector<GSVertex>& folded = Hw().seen[0].v;
		EXPECT_EQ(folded[0].XYZ.X, 0);
		EXPECT_EQ(folded[0].XYZ.Y, 16 * 16);
		EXPECT_EQ(folded[1].XYZ.X, 65 * 16);
		EXPECT_EQ(folded[1].XYZ.Y, 49 * 16);
		EXPECT_EQ(folded[1].UV.U, 64 * 16);
		const std::vector<GSVertex>& moved = Hw().seen[1].v;
		ASSERT_EQ(moved.size(), 4u);
		EXPECT_EQ((std::vector<int>{moved[0].XYZ.Y, moved[1].XYZ.Y, moved[2].XYZ.Y, moved[3].XYZ.Y}),
			(std::vector<int>{248, 768, 248, 768}));
		const std::vector<GSVertex>& untouched = Hw().seen[2].v;
		ASSERT_EQ(untouched.size(), 4u);
		EXPECT_EQ(untouched[0].XYZ.Y, 256);
	}

	TEST_F(HwHackTest, AStripFillIsWidenedToTheNextDrawsTenPageBuffer)
	{
		// A masked strip over an 8-page-wide frame, alpha-tested GEQUAL; the next draw selects the same
		// context with a frame next_fbw pages wide.
		constexpr u64 ATE_GEQUAL = 1 | (5 << 1);
		const auto strip = [](u32 next_fbw)
		{
			Gif g = Base(Frame(0x100, 8, PSMCT32, 0xFFFFFF), Zbuf(300, 0, true), ATE_GEQUAL);
			g.prim(4);
			g.rgbaq(0x80808080);
			g.xyz2(0, 0).xyz2(512, 0).xyz2(0, 448).xyz2(512, 448);
			g.ad(GIF_A_D_REG_FRAME_1, Frame(0x100, next_fbw, PSMCT32, 0xFFFFFF));
			return g;
		};
		Select("GSC_WidenToTenPages");
		Run(strip(10));
		Run(strip(8));
		ASSERT_EQ(Hw().seen.size(), 2u);
		// 448 rows of 8 pages are 112 pages, counted as int(479 / 32 * 8) = 119 and raised to 120: twelve
		// rows of ten pages, 640 x 384.
		const FixHW::Seen& wide = Hw().seen[0];
		EXPECT_EQ(wide.regs.FRAME.FBW, 10u);
		ASSERT_EQ(wide.vertices, 2u);
		EXPECT_EQ(wide.indices, 2u);
		EXPECT_EQ(wide.v[0].XYZ.X, 0);
		EXPECT_EQ(wide.v[0].XYZ.Y, 0);
		EXPECT_EQ(wide.v[1].XYZ.X, 640 * 16);
		EXPECT_EQ(wide.v[1].XYZ.Y, 384 * 16);
		const FixHW::Seen& left = Hw().seen[1];
		EXPECT_EQ(left.regs.FRAME.FBW, 8u);
		EXPECT_EQ(left.indices, 6u);
		EXPECT_EQ(left.v[3].XYZ.X, 512 * 16);
	}

	TEST_F(HwHackTest, ASpriteRowStoppingAt512IsLaidOverTheWholeDisplay)
	{
		for (GSPCRTCDisplay& disp : Hw().GetPCRTC().display)
		{
			disp.enabled = true;
			disp.displayRect = GSVector4i(0, 0, 640, 448);
		}
		// An interlaced display twice as tall as the sprites: the moved ones end below them.
		Hw().GetPCRTC().interlaceOn = true;
		const int h = Hw().GetPCRTC().GetResolution().y;
		ASSERT_EQ(Hw().GetPCRTC().GetResolution().x, 640);
		ASSERT_GT(h, 224);
		// sprites of width pixels side by side, 224 rows high, from an 8 x 8 texture.
		const auto row = [](u32 fbw, u32 tbw, int sprites, int width)
		{
			Gif g = Base(Frame(0x100, fbw, PSMCT32, 0xFFFFFF));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, tbw, PSMCT32, 3, 3));
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			for (int i = 0; i < sprites; i++)
			{
				g.ad(GIF_A_D_REG_UV, 0);
				g.xyz2(i * width, 0);
				g.ad(GIF_A_D_REG_UV, 8 * 16 | (8ull * 16 << 16));
				g.xyz2((i + 1) * width, 224);
			}
			return g;
		};
		struct Case
		{
			const char* name;
			Gif batch;
			std::vector<std::pair<bool, bool>> calls;
			bool drawn;
			u32 fbw_drawn;
		};
		const Case cases[] = {
			{"twenty 32-pixel sprites", row(8, 2, 20, 32), {}, true, 10},
			{"sprites 48 pixels wide", row(8, 2, 20, 48), {}, true, 8},
			{"sixteen sprites of a one-page texture", row(8, 1, 16, 32), {{false, false}}, true, 8},
			{"a narrow frame", row(4, 1, 4, 32), {{true, false}}, false, 0},
		};
		Select("GSC_WidenSpriteRow");
		Hw().m_sw_prim_render = &FixHW::RecordSw;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			FixHW::sw_calls.clear();
			Hw().seen.clear();
			Run(c.batch);
			EXPECT_EQ(FixHW::sw_calls, c.calls);
			ASSERT_EQ(Hw().seen.size(), c.drawn ? 1u : 0u);
			if (!c.drawn)
				continue;
			const FixHW::Seen& s = Hw().seen[0];
			EXPECT_EQ(s.regs.FRAME.FBW, c.fbw_drawn);
			if (c.fbw_drawn != 10)
			{
				EXPECT_EQ(s.v[1].XYZ.Y, 224 * 16);
				continue;
			}
			// The last four sprites cover 512 to 640 down to the display's bottom, half a pixel early on
			// the left and late at the bottom; the counts stay.
			ASSERT_EQ(s.vertices, 40u);
			EXPECT_EQ(s.indices, 40u);
			for (u32 k = 0; k < 4; k++)
			{
				SCOPED_TRACE(k);
				EXPECT_EQ(s.v[32 + 2 * k].XYZ.X, (512 + 32 * k) * 16 - 8);
				EXPECT_EQ(s.v[33 + 2 * k].XYZ.X, (544 + 32 * k) * 16 - 8);
				EXPECT_EQ(s.v[32 + 2 * k].XYZ.Y, 0);
				EXPECT_EQ(s.v[33 + 2 * k].XYZ.Y, h * 16 + 8);
				EXPECT_EQ(s.v[33 + 2 * k].UV.U, (544 + 32 * k) * 16);
				EXPECT_EQ(s.v[33 + 2 * k].UV.V, h * 16);
			}
			EXPECT_EQ(s.v[31].XYZ.Y, 224 * 16);
		}
	}

	TEST_F(HwHackTest, DepthClearAheadClearsTheDepthTargetAndSkipsSeven)
	{
		Select("GSC_ClearDepthAhead");
		const auto clear = [](u32 zbp)
		{
			Gif g = Base(Frame(0x100, 8), Zbuf(zbp, PSMZ32, false));
			g.prim(PRIM_SPRITE);
			g.xyz2(0, 0, 0x80000000u);
			g.xyz2(64, 64, 0x80000000u);
			return g;
		};
		GIFRegTEX0 TEX0 = {};
		TEX0.TBP0 = 0x2000;
		TEX0.TBW = 8;
		TEX0.PSM = PSMCT32;
		const auto depth = [&]()
		{
			return g_texture_cache->LookupDrawTarget(TEX0, GSVector2i(1, 1), 1.0f, GSTextureCache::DepthTarget, false, 0, false,
				true, true, GSVector4i::zero(), false, false, true, nullptr, nullptr, -1);
		};

		// 0x139 pages: 0x720 blocks past the frame, not 0x700.
		Run(clear(0x139));
		EXPECT_EQ(Hw().drawn, (std::vector<bool>{true}));
		EXPECT_EQ(depth(), nullptr);

		Hw().drawn.clear();
		Run(clear(0x138));
		for (int i = 0; i < 7; i++)
			Run(Sprite(Frame(0x300 + (i & 1), 10), 0, false));
		EXPECT_EQ(Hw().drawn, (std::vector<bool>{false, false, false, false, false, false, false, true}));
		GSTextureCache::Target* ds = depth();
		ASSERT_NE(ds, nullptr);
		EXPECT_EQ(ds->m_texture->GetState(), GSTexture::StateCleared);
		EXPECT_EQ(ds->m_texture->GetClearDepth(), 0.5f);
	}

	TEST_F(HwHackTest, BeforeDrawClearsWorkOnTheirOwnBuffersOnly)
	{
		// The depth clear on a two-vertex fill: the target's texture is cleared, the batch drawn.
		Select("", "OI_ClearDepthOnFill");
		std::vector<bool> answers;
		GSTexture* ds = g_gs_device->CreateDepthStencil(64, 64, false);
		ASSERT_NE(ds, nullptr);
		ds->SetState(GSTexture::StateDirty);
		Hw().at_targets = [&](FixHW& r) { answers.push_back(r.GetBeforeDrawFix()(r, nullptr, ds, nullptr)); };
		for (u64 test : {ZTE_GEQUAL, ZTE_ALWAYS})
		{
			Gif g = Base(Frame(0x100, 10), Zbuf(0x200, PSMZ32, false), test);
			g.prim(PRIM_SPRITE);
			g.xyz2(0, 0, 0);
			g.xyz2(64, 64, 0);
			Run(g);
			EXPECT_EQ(ds->GetState(), test == ZTE_ALWAYS ? GSTexture::StateCleared : GSTexture::StateDirty);
		}
		EXPECT_EQ(answers, (std::vector<bool>{true, true}));
		EXPECT_EQ(ds->GetClearDepth(), 0.0f);
		g_gs_device->Recycle(ds);

		// The fixed buffers: the colour target at block 0x1A40 is cleared and emptied of alpha, and the
		// batch is not drawn; a textured batch is drawn, and a missing target still ends the batch.
		Select("", "OI_ClearFixedBuffers");
		GIFRegTEX0 TEX0 = {};
		TEX0.TBP0 = 0x1A40;
		TEX0.TBW = 10;
		TEX0.PSM = PSMCT32;
		GSTextureCache::Target* rt = g_texture_cache->CreateTarget(TEX0, GSVector2i(640, 448), GSVector2i(640, 448), 1.0f,
			GSTextureCache::ColorTarget, true, 0, false, false, false, GSVector4i::zero(), nullptr);
		ASSERT_NE(rt, nullptr);
		rt->m_alpha_max = 128;
		rt->m_alpha_min = 12;
		rt->m_alpha_range = true;
		rt->m_texture->SetState(GSTexture::StateDirty);
		answers.clear();
		Hw().at_targets = [&](FixHW& r) { answers.push_back(r.GetBeforeDrawFix()(r, nullptr, nullptr, nullptr)); };
		Run(Sprite(Frame(0x46, 10), Tex0(0x2000, 4, PSMCT32), true));
		EXPECT_EQ(rt->m_texture->GetState(), GSTexture::StateDirty);
		Gif fill = Base(Frame(0x46, 10), Zbuf(0x1A40 / 32, PSMZ32, true));
		fill.prim(PRIM_SPRITE);
		fill.xyz2(0, 0).xyz2(64, 64);
		Run(fill);
		EXPECT_EQ(rt->m_texture->GetState(), GSTexture::StateCleared);
		EXPECT_EQ(rt->m_texture->GetClearColor(), 0u);
		EXPECT_EQ(rt->m_alpha_max, 0);
		EXPECT_EQ(rt->m_alpha_min, 0);
		EXPECT_FALSE(rt->m_alpha_range);
		g_texture_cache->RemoveAll(true, true, true);
		Run(fill);
		EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));

		// The second pair: a fill of frame 0 with depth at block 0x1180 clears the depth target at
		// block 0 to 0; depth anywhere else leaves it as it is and the fill is drawn.
		TEX0.TBP0 = 0;
		TEX0.PSM = PSMZ32;
		GSTextureCache::Target* zt = g_texture_cache->CreateTarget(TEX0, GSVector2i(640, 448), GSVector2i(640, 448), 1.0f,
			GSTextureCache::DepthTarget, true, 0, false, false, false, GSVector4i::zero(), nullptr);
		ASSERT_NE(zt, nullptr);
		zt->m_texture->SetState(GSTexture::StateDirty);
		answers.clear();
		for (u32 zbp : {0x1180u / 32 + 1, 0x1180u / 32})
		{
			SCOPED_TRACE(zbp);
			Gif depth_fill = Base(Frame(0, 10), Zbuf(zbp, PSMZ32, true));
			depth_fill.prim(PRIM_SPRITE);
			depth_fill.xyz2(0, 0).xyz2(64, 64);
			Run(depth_fill);
			EXPECT_EQ(zt->m_texture->GetState(), zbp == 0x1180u / 32 ? GSTexture::StateCleared : GSTexture::StateDirty);
		}
		EXPECT_EQ(answers, (std::vector<bool>{true, false}));
		EXPECT_EQ(zt->m_texture->GetClearDepth(), 0.0f);
	}

	TEST_F(HwHackTest, ColourToDepthStretchTakesOverOneTransferPerDraw)
	{
		Select("", "", "MV_ColourToDepthStretch");
		GSLocalMemory& mem = Hw().GetLocalMemory();
		constexpr u32 PAGE = 8192;
		std::memset(mem.vm8() + 0x1000 * 256, 0xAB, PAGE);
		std::memset(mem.vm8() + 0x1800 * 256, 0xAB, PAGE);
		const auto copied = [&](u32 block)
		{
			const u8* p = mem.vm8() + block * 256;
			return std::any_of(p, p + PAGE, [](u8 b) { return b == 0xAB; });
		};
		const auto move = [](u32 sbp, u32 dbp, u32 rrw)
		{
			Gif g;
			g.ad(GIF_A_D_REG_BITBLTBUF, (sbp / 1) | (1ull << 16) | (static_cast<u64>(dbp) << 32) | (1ull << 48));
			g.ad(GIF_A_D_REG_TRXPOS, 0);
			g.ad(GIF_A_D_REG_TRXREG, rrw | (16ull << 32));
			g.ad(GIF_A_D_REG_TRXDIR, 2);
			return g;
		};
		const auto depth_at = [](u32 bp)
		{
			GIFRegTEX0 TEX0 = {};
			TEX0.TBP0 = bp;
			TEX0.TBW = 1;
			TEX0.PSM = PSMZ32;
			return g_texture_cache->LookupDrawTarget(TEX0, GSVector2i(1, 1), 1.0f, GSTextureCache::DepthTarget, false, 0, false,
				true, true, GSVector4i::zero(), false, false, true, nullptr, nullptr, -1);
		};
		GIFRegTEX0 TEX0 = {};
		TEX0.TBP0 = 0x1000;
		TEX0.TBW = 1;
		TEX0.PSM = PSMCT32;
		ASSERT_NE(g_texture_cache->CreateTarget(TEX0, GSVector2i(64, 32), GSVector2i(64, 32), 1.0f, GSTextureCache::ColorTarget,
					  true, 0, false, false, false, GSVector4i::zero(), nullptr),
			nullptr);

		// No colour target at the source: the normal move copies GS memory.
		gstest::Send(Hw(), move(0x1800, 0x2800, 32));
		EXPECT_TRUE(copied(0x2800));
		EXPECT_EQ(depth_at(0x2800), nullptr);
		// Another size is not the pattern either: it leaves the draw's one takeover for the next one.
		gstest::Send(Hw(), move(0x1000, 0x2C00, 16));

		// The pattern: stretched into a new depth target, GS memory untouched; a second matching
		// transfer of the same draw is answered as handled with nothing done.
		dev->ClearCalls();
		gstest::Send(Hw(), move(0x1000, 0x2000, 32));
		GSTextureCache::Target* ds = depth_at(0x2000);
		ASSERT_NE(ds, nullptr);
		EXPECT_EQ(ds->m_TEX0.TBW, 1u);
		EXPECT_TRUE(ds->m_valid_rect.eq(GSVector4i(0, 0, 64, 32)));
		EXPECT_FALSE(copied(0x2000));
		EXPECT_FALSE(dev->Calls().empty());
		gstest::Send(Hw(), move(0x1000, 0x3000, 32));
		EXPECT_FALSE(copied(0x3000));
		EXPECT_EQ(depth_at(0x3000), nullptr);

		// After a draw the next one is taken over again. A colour target at the destination block (of
		// another width, so the depth lookup neither takes it over nor drops it) goes; one at another
		// block stays.
		std::vector<const GSTextureCache::Target*> removed;
		g_texture_cache->SetTargetRemovalHook(
			[&](const GSTextureCache::Target* t)
			{
				if (std::find(removed.begin(), removed.end(), t) == removed.end())
					removed.push_back(t);
				Hw().TargetRemoving(t);
			});
		const auto colour_target = [](u32 bp)
		{
			GIFRegTEX0 C = {};
			C.TBP0 = bp;
			C.TBW = 4;
			C.PSM = PSMCT32;
			return g_texture_cache->CreateTarget(C, GSVector2i(256, 32), GSVector2i(256, 32), 1.0f, GSTextureCache::ColorTarget,
				true, 0, false, false, false, GSVector4i::zero(), nullptr);
		};
		const GSTextureCache::Target* at_dst = colour_target(0x3000);
		const GSTextureCache::Target* elsewhere = colour_target(0x3400);
		ASSERT_NE(at_dst, nullptr);
		ASSERT_NE(elsewhere, nullptr);
		Run(Sprite(Frame(0x300, 10), 0, false));
		gstest::Send(Hw(), move(0x1000, 0x3000, 32));
		EXPECT_FALSE(copied(0x3000));
		EXPECT_NE(depth_at(0x3000), nullptr);
		EXPECT_EQ(removed, (std::vector<const GSTextureCache::Target*>{at_dst}));
		g_texture_cache->SetTargetRemovalHook([r = &Hw()](const GSTextureCache::Target* t) { r->TargetRemoving(t); });
	}
	TEST_F(HwHackTest, CpuRenderFixesDrawTheirBatchOnTheCpuAndSkipIt)
	{
		constexpr u64 ABE = 1 << 6, TCC = 1ull << 34;
		const auto sky = [&](u32 th)
		{
			Gif g = Base(Frame(0x100, 16));
			g.ad(GIF_A_D_REG_ALPHA_1, 0);
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, 16, PSMT8, 10, th) | TCC);
			g.prim(PRIM_SPRITE | TME | ABE);
			g.rgbaq(0x80808080);
			g.xyz2(0, 0).xyz2(64, 64);
			return g;
		};
		struct Case
		{
			const char* name;
			const char* fix;
			Gif batch;
			std::vector<std::pair<bool, bool>> calls;
		};
		const Case cases[] = {
			{"fixed page, high texture", "GSC_CpuRenderFixedPages", Sprite(Frame(308, 2), Tex0(0x3E00, 2, PSMCT32), true),
				{{true, false}}},
			{"fixed page, untextured", "GSC_CpuRenderFixedPages", Sprite(Frame(316, 2), Tex0(0, 2, PSMCT32), false),
				{{false, false}}},
			{"fixed page, unlisted texture", "GSC_CpuRenderFixedPages", Sprite(Frame(308, 2), Tex0(0x100, 2, PSMCT32), true), {}},
			{"fixed page, wide frame", "GSC_CpuRenderFixedPages", Sprite(Frame(308, 3), Tex0(0, 2, PSMCT32), false), {}},
			{"narrow target", "GSC_CpuRenderNarrowTargets", Sprite(Frame(0x100, 4), Tex0(0x2000, 4, PSMCT32), true),
				{{true, false}}},
			{"narrow target at 0x16E", "GSC_CpuRenderNarrowTargets", Sprite(Frame(0x16E, 4), Tex0(0x2000, 4, PSMCT32), true),
				{{false, false}}},
			{"five pages wide", "GSC_CpuRenderNarrowTargets", Sprite(Frame(0x100, 5), Tex0(0x2000, 4, PSMCT32), true), {}},
			{"palette sky", "GSC_CpuRenderPaletteSky", sky(7), {{true, false}}},
			{"palette sky, too short", "GSC_CpuRenderPaletteSky", sky(6), {}},
			{"palette sky, no downscale running", "GSC_DownscaleChain", sky(7), {{true, false}}},
		};
		GSLocalMemory& mem = Hw().GetLocalMemory();
		u8* const depth = mem.vm8() + 300 * 8192; // Base's depth buffer, page 300
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Select(c.fix);
			Hw().m_sw_prim_render = &FixHW::RecordSw;
			FixHW::sw_calls.clear();
			Hw().drawn.clear();
			std::memset(depth, 0xFF, 8192);
			Run(c.batch);
			Run(Sprite(Frame(0x300, 10), 0, false));
			EXPECT_EQ(FixHW::sw_calls, c.calls);
			// The CPU-drawn batch is skipped; the next one is drawn.
			EXPECT_EQ(Hw().drawn, (std::vector<bool>{c.calls.empty(), true}));
			const bool depth_cleared = std::string(c.fix) == "GSC_CpuRenderNarrowTargets" && !c.calls.empty();
			EXPECT_EQ(depth[0], depth_cleared ? 0 : 0xFF);
		}

		// A CPU renderer that cannot draw the batch leaves it to the GPU.
		Select("GSC_CpuRenderFixedPages");
		Hw().m_sw_prim_render = [](GSRendererHW&, bool, bool) { return false; };
		Hw().drawn.clear();
		Run(Sprite(Frame(308, 2), Tex0(0x3E00, 2, PSMCT32), true));
		EXPECT_EQ(Hw().drawn, (std::vector<bool>{true}));
	}
	TEST_F(HwHackTest, PointsGoStraightIntoGsMemory)
	{
		Select("", "OI_PointsToMemory");
		std::vector<bool> answers;
		Hw().at_targets = [&](FixHW& r) { answers.push_back(r.GetBeforeDrawFix()(r, nullptr, nullptr, nullptr)); };
		const auto points = [](u32 fbmsk, bool spread)
		{
			Gif g = Base(Frame(0x100, 1, PSMCT32, fbmsk));
			g.prim(0);
			const u32 colours[3] = {0x11223344, 0x55667788, 0x99AABBCC};
			for (int i = 0; i < 3; i++)
			{
				g.rgbaq(colours[i]);
				g.xyz2(spread ? 1 + 2 * i : 3, spread ? 1 + 3 * i : 3);
			}
			return g;
		};
		GSLocalMemory& mem = Hw().GetLocalMemory();
		const auto at = [&](int x, int y) { return mem.vm32()[GSLocalMemory::PixelAddress32(x, y, 0x2000, 1)]; };
		std::memset(mem.vm8() + 0x2000 * 256, 0, 8192);

		Run(points(0, false));   // all at one spot
		Run(points(0xFF, true)); // masked
		EXPECT_EQ(at(3, 3), 0u);
		EXPECT_EQ(at(1, 1), 0u);
		Run(points(0, true));
		EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
		EXPECT_EQ(at(1, 1), 0x11223344u);
		EXPECT_EQ(at(3, 4), 0x55667788u);
		EXPECT_EQ(at(5, 7), 0x99AABBCCu);
	}
	TEST_F(HwHackTest, SmallSpritesAreDrawnOnTheCpuAtTheirTwoSizesOnly)
	{
		// Answered false (handled, not drawn on the GPU) at 16 and 64; the 32 x 32 rectangle draws
		// normally. Points go through the point fix first, then textured sprites only.
		struct Case
		{
			const char* fix;
			bool textured;
			std::vector<int> sizes;
			std::vector<bool> answers;
		};
		const Case cases[] = {
			{"OI_CpuSmallSprites", false, {16, 32, 64}, {false, true, false}},
			{"OI_PointsOrCpuSprites", false, {64}, {true}},
			{"OI_PointsOrCpuSprites", true, {64}, {false}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::string(c.fix) + (c.textured ? " textured" : ""));
			Select("", c.fix);
			std::vector<bool> answers;
			Hw().at_targets = [&](FixHW& r) { answers.push_back(r.GetBeforeDrawFix()(r, nullptr, nullptr, nullptr)); };
			for (int size : c.sizes)
				Run(Sprite(Frame(0x100, 1), Tex0(0x3000, 1, PSMCT32), c.textured, 0, 0, size, size));
			EXPECT_EQ(answers, c.answers);
		}
	}
	TEST_F(HwHackTest, ADownscaleChainDrawsOverTheRealBufferAndSkipsUntilItIsRead)
	{
		// The buffer the chain works on: 640 x 448 at block 0x2000, read by the draw after the fill.
		GIFRegTEX0 TEX0 = {};
		TEX0.TBP0 = 0x2000;
		TEX0.TBW = 10;
		TEX0.PSM = PSMCT32;
		const auto make_buffer = [&]()
		{
			return g_texture_cache->CreateTarget(TEX0, GSVector2i(640, 448), GSVector2i(640, 448), 1.0f,
				GSTextureCache::ColorTarget, true, 0, false, false, false, GSVector4i::zero(), nullptr);
		};
		std::vector<const GSTextureCache::Target*> removed;
		g_texture_cache->SetTargetRemovalHook(
			[&](const GSTextureCache::Target* t)
			{
				if (std::find(removed.begin(), removed.end(), t) == removed.end())
					removed.push_back(t);
				Hw().TargetRemoving(t);
			});
		// An untextured fill of a 2-page-wide frame with its depth at the frame's own address, the
		// next draw's texture set after it.
		// Depth-tested, so that neither it nor the pass after it is a clear written straight into memory.
		const auto fill = [](u32 fbw, u32 zbp)
		{
			Gif g = Base(Frame(0x100, fbw), Zbuf(zbp, PSMZ32, false), ZTE_GEQUAL);
			g.prim(PRIM_SPRITE);
			g.xyz2(0, 0).xyz2(32, 32);
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, 10, PSMCT32));
			return g;
		};
		const auto pass = []()
		{
			Gif g = Base(Frame(0x100, 10), Zbuf(0x140, PSMZ32, false), ZTE_GEQUAL);
			g.prim(PRIM_SPRITE);
			g.xyz2(0, 0).xyz2(32, 32);
			return g;
		};
		const auto sprite_at = [](const FixHW::Seen& s, int x1, int y1) {
			return s.vertices == 2 && s.v[0].XYZ.X == 0 && s.v[0].XYZ.Y == 0 && s.v[1].XYZ.X == x1 * 16 &&
				s.v[1].XYZ.Y == y1 * 16;
		};
		Select("GSC_DownscaleChain");

		// Close fills start nothing: a wider frame, depth elsewhere, no buffer for the next draw.
		for (const auto& [fbw, zbp, buffer] :
			{std::tuple{3u, 0x100u, true}, std::tuple{2u, 0x140u, true}, std::tuple{2u, 0x100u, false}})
		{
			SCOPED_TRACE(testing::Message() << fbw << " " << zbp << " " << buffer);
			g_texture_cache->RemoveAll(true, true, true);
			if (buffer)
			{
				ASSERT_NE(make_buffer(), nullptr);
			}
			Hw().seen.clear();
			Run(fill(fbw, zbp));
			Run(pass());
			ASSERT_EQ(Hw().seen.size(), 2u);
			EXPECT_EQ(Hw().seen[0].regs.FRAME.FBW, fbw);
			EXPECT_FALSE(Hw().seen[0].regs.ZBUF.ZMSK);
			EXPECT_TRUE(sprite_at(Hw().seen[0], 32, 32));
			EXPECT_TRUE(sprite_at(Hw().seen[1], 32, 32));
		}

		// The chain: the fill and the next pass cover the whole buffer at its width with depth masked,
		// the downscale draws the half-size sprite reading the whole buffer at twice its frame width;
		// then the full-size buffer is dropped and draws are skipped until the half-size one is read.
		g_texture_cache->RemoveAll(true, true, true);
		const GSTextureCache::Target* buffer = make_buffer();
		ASSERT_NE(buffer, nullptr);
		removed.clear();
		Hw().seen.clear();
		Hw().drawn.clear();
		Run(fill(2, 0x100));
		Run(pass());
		Run(Sprite(Frame(0x180, 5), Tex0(0x2000, 10, PSMCT32, 10, 9), true, 0, 0, 64, 64));
		EXPECT_TRUE(removed.empty());
		Run(Sprite(Frame(0x100, 10), 0, false));
		EXPECT_EQ(removed, (std::vector<const GSTextureCache::Target*>{buffer}));
		Run(Sprite(Frame(0x100, 10), Tex0(0x3800, 5, PSMCT32), true));
		Run(Sprite(Frame(0x100, 10), Tex0(0x180 * 32, 5, PSMCT32), true, 0, 0, 16, 16));
		Run(Sprite(Frame(0x100, 10), 0, false, 0, 0, 8, 8));
		EXPECT_EQ(Hw().drawn, (std::vector<bool>{true, true, true, false, false, true, true}));
		ASSERT_EQ(Hw().seen.size(), 5u);
		const FixHW::Seen& full = Hw().seen[0];
		EXPECT_EQ(full.regs.FRAME.FBW, 10u);
		EXPECT_TRUE(full.regs.ZBUF.ZMSK);
		EXPECT_TRUE(sprite_at(full, 640, 448));
		EXPECT_TRUE(Hw().seen[1].regs.ZBUF.ZMSK);
		EXPECT_TRUE(sprite_at(Hw().seen[1], 640, 448));
		const FixHW::Seen& half = Hw().seen[2];
		EXPECT_TRUE(sprite_at(half, 320, 224));
		EXPECT_EQ(half.v[1].UV.U, 640 * 16);
		EXPECT_EQ(half.v[1].UV.V, 448 * 16);
		EXPECT_EQ(half.regs.TEX0.TBW, 10u);
		EXPECT_TRUE(sprite_at(Hw().seen[3], 16, 16));
		EXPECT_TRUE(sprite_at(Hw().seen[4], 8, 8));

		// A chain cut short by the reset starts over: the pass after the fill is drawn as it is.
		ASSERT_NE(make_buffer(), nullptr);
		Hw().seen.clear();
		Run(fill(2, 0x100));
		GSHwHack::ResetState();
		Run(pass());
		ASSERT_EQ(Hw().seen.size(), 2u);
		EXPECT_TRUE(sprite_at(Hw().seen[0], 640, 448));
		EXPECT_TRUE(sprite_at(Hw().seen[1], 32, 32));
		g_texture_cache->SetTargetRemovalHook([r = &Hw()](const GSTextureCache::Target* t) { r->TargetRemoving(t); });
	}

	TEST_F(HwHackTest, SixteenBitCopiesIntoAWideTargetBecomeItsColourAsThirtyTwoBit)
	{
		// Upscaled twice: GS pixels and texture pixels differ.
		GSConfig.upscale_multiplier = 2.0f;
		const auto target = [](u32 bp, u32 psm, int w, int h)
		{
			GIFRegTEX0 TEX0 = {};
			TEX0.TBP0 = bp;
			TEX0.TBW = 16;
			TEX0.PSM = psm;
			return g_texture_cache->CreateTarget(TEX0, GSVector2i(w, h), GSVector2i(w, h), 2.0f, GSTextureCache::ColorTarget,
				true, 0, false, false, false, GSVector4i::zero(), nullptr);
		};
		const auto fill = [](GSTexture* t, const std::function<u32(int, int)>& colour)
		{
			const GSVector2i size = t->GetSize();
			std::vector<u32> px(static_cast<size_t>(size.x) * static_cast<size_t>(size.y));
			for (int y = 0; y < size.y; y++)
				for (int x = 0; x < size.x; x++)
					px[static_cast<size_t>(y) * static_cast<size_t>(size.x) + static_cast<size_t>(x)] = colour(x, y);
			ASSERT_TRUE(t->Update(GSVector4i(0, 0, size.x, size.y), px.data(), size.x * 4));
		};
		const auto src_colour = [](int x, int y)
		{ return 0xFF000000u | static_cast<u32>(x) | (static_cast<u32>(y) << 8) | 0x550000u; };
		// Alpha steps every second row, so that squeezing the rows by two keeps one step a row.
		const auto dst_colour = [](int, int y) { return (static_cast<u32>(y / 2 * 2 + 1) << 24) | 0x112233u; };

		struct Case
		{
			const char* name;
			u32 dst_psm;
			u32 fbw;
			u32 tbw;
			u32 tbp;
			bool fail_texture;
			bool answer;
			bool squeezed; // the target became a 32-bit one of half the rows
			bool copied;
		};
		const Case cases[] = {
			{"16-bit target", PSMCT16, 16, 16, 0x2000, false, false, true, true},
			{"only the frame 16 pages wide", PSMCT16, 16, 10, 0x2000, false, false, true, true},
			{"32-bit target, looked up as 16-bit", PSMCT32, 16, 16, 0x2000, false, false, false, true},
			{"neither 16 pages wide", PSMCT16, 10, 10, 0x2000, false, true, false, false},
			{"no source target", PSMCT16, 16, 16, 0x3000, false, true, false, false},
			{"no texture for the 32-bit target", PSMCT16, 16, 16, 0x2000, true, false, false, false},
		};
		Select("", "OI_Stretch16BitCopy");
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			g_texture_cache->RemoveAll(true, true, true);
			g_gs_device->PurgePool();
			GSTextureCache::Target* dst = target(0x1000, c.dst_psm, 64, 32);
			GSTextureCache::Target* src = target(0x2000, PSMCT16, 128, 64);
			ASSERT_NE(dst, nullptr);
			ASSERT_NE(src, nullptr);
			ASSERT_TRUE(dst->m_valid_rect.eq(GSVector4i(0, 0, 64, 32)));
			fill(dst->m_texture, dst_colour);
			fill(src->m_texture, src_colour);
			GSTexture* const old_texture = dst->m_texture;
			std::vector<bool> answers;
			Hw().at_targets = [&](FixHW& r)
			{
				// Every texture creation fails while the fix runs (the device retries a failed one).
				dev->fail_create_surface = c.fail_texture ? 8 : 0;
				answers.push_back(r.GetBeforeDrawFix()(r, dst->m_texture, nullptr, nullptr));
				dev->fail_create_surface = 0;
			};
			Gif g = Base(Frame(0x1000 / 32, c.fbw, PSMCT16));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(c.tbp, c.tbw, PSMCT16));
			g.prim(PRIM_SPRITE | TME | FST);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(0, 0);
			g.ad(GIF_A_D_REG_UV, 64 * 16 | (32ull * 16 << 16));
			g.xyz2(64, 32);
			Run(g);
			EXPECT_EQ(answers, (std::vector<bool>{c.answer}));

			EXPECT_EQ(dst->m_TEX0.PSM, c.squeezed || c.dst_psm == PSMCT32 ? PSMCT32 : PSMCT16);
			EXPECT_TRUE(dst->m_valid_rect.eq(GSVector4i(0, 0, 64, c.squeezed ? 16 : 32)));
			if (!c.copied)
			{
				EXPECT_EQ(dst->m_texture, old_texture);
				EXPECT_EQ(static_cast<GSTextureCPU*>(dst->m_texture)->PixelRGBA8(5, 7), dst_colour(5, 7));
				continue;
			}
			// Grown to the source's 128 x 64 GS pixels (256 x 128 texels), with the source's colour
			// over all of it and the target's own alpha where its picture was.
			EXPECT_EQ(dst->m_texture->GetSize(), GSVector2i(256, 128));
			EXPECT_EQ(dst->m_unscaled_size, GSVector2i(128, 64));
			const GSTextureCPU* t = static_cast<const GSTextureCPU*>(dst->m_texture);
			int wrong_colour = 0, wrong_alpha = 0;
			for (int y = 0; y < 128; y++)
				for (int x = 0; x < 256; x++)
				{
					const u32 px = t->PixelRGBA8(x, y);
					wrong_colour += (px & 0xFFFFFFu) != (src_colour(x, y) & 0xFFFFFFu);
					// The squeezed picture fills the top 32 texel rows, row y from old rows 2y, 2y + 1.
					if (x < 128 && y < (c.squeezed ? 32 : 64))
						wrong_alpha += (px >> 24) != (dst_colour(x, c.squeezed ? 2 * y : y) >> 24);
				}
			EXPECT_EQ(wrong_colour, 0);
			EXPECT_EQ(wrong_alpha, 0);
		}
	}
} // namespace
