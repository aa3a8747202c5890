// The per-game fixes: their names, how the renderer selects them, and each fix on GS batches built by
// GIF packets through the state machine, next to a close batch it must leave alone.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/Renderers/HW/GSHwHackNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
	using gstest::Gif;

	u64 Frame(u32 fbp, u32 fbw, u32 psm = 0, u32 fbmsk = 0)
	{
		return fbp | (static_cast<u64>(fbw) << 16) | (static_cast<u64>(psm) << 24) | (static_cast<u64>(fbmsk) << 32);
	}
	u64 Zbuf(u32 zbp, u32 psm, bool zmsk) { return zbp | (static_cast<u64>(psm) << 24) | (static_cast<u64>(zmsk) << 32); }
	u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw = 6, u32 th = 6)
	{
		return tbp | (static_cast<u64>(tbw) << 14) | (static_cast<u64>(psm) << 20) | (static_cast<u64>(tw) << 26) | (static_cast<u64>(th) << 30);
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
			seen.push_back({m_draw_ctx, m_active_vertices->tail, m_active_indices->tail, std::vector<GSVertex>(v, v + m_active_vertices->tail)});
			if (at_targets)
				at_targets(*this);
			CleanupDraw(true);
		}
		using GSState::m_live_env;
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
		for (const char* bad : {"gsc_skipz24copy", "GSC_SKIPZ24COPY", "GSC_SkipZ24Copy ", " GSC_SkipZ24Copy", "GSC_SkipZ24Cop", "", "OI_PointsToMemory"})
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
			{"T8 overlay, other texture", "GSC_SkipT8Overlay", Sprite(Frame(0x1E1, 10), Tex0(0x1440, 4, PSMT8), true), false, true, 0},
			{"T8H strip", "GSC_SkipT8HStrip", Sprite(Frame(0x150, 10), Tex0(0x2000, 4, PSMT8H), true), false, false, 1},
			{"T8H strip, frame past the range", "GSC_SkipT8HStrip", Sprite(Frame(0x151, 10), Tex0(0x2000, 4, PSMT8H), true), false, true, 0},
			{"listed A, 8-bit palette", "GSC_SkipListedBuffersA", Sprite(Frame(0x1FC, 10), Tex0(0x2000, 4, PSMT8), true), false, false, 3},
			// Both the depth-texture row (2) and the 0x3D80 row (1) match: the later one holds.
			{"listed A, later row wins", "GSC_SkipListedBuffersA", Sprite(Frame(0x1C0, 10), Tex0(0x3D80, 4, PSMZ32), true), false, false, 1},
			{"listed A, untextured", "GSC_SkipListedBuffersA", Sprite(Frame(0x150, 10, PSMCT32, 0xFFFFFF), Tex0(0x1C00, 10, PSMCT32), false),
				false, false, 1},
			{"listed A, untextured unmasked", "GSC_SkipListedBuffersA", Sprite(Frame(0x150, 10), Tex0(0x1C00, 10, PSMCT32), false), false,
				true, 0},
			{"listed B", "GSC_SkipListedBuffersB", Sprite(Frame(0x100, 10, PSMCT32, 0xFFFFFF), Tex0(0x2BC0, 4, PSMCT32), true), false, false, 1},
			{"listed B, other mask", "GSC_SkipListedBuffersB", Sprite(Frame(0x100, 10, PSMCT32, 0xFF0000), Tex0(0x2BC0, 4, PSMCT32), true),
				false, true, 0},
			{"depth post", "GSC_SkipDepthPost", Sprite(Frame(0x100, 10, PSMCT16S, 1), Tex0(0x2800, 1, PSMZ16S), true), false, true, 79},
			{"depth post, other width", "GSC_SkipDepthPost", Sprite(Frame(0x100, 10, PSMCT16S, 1), Tex0(0x2800, 2, PSMZ16S), true), false, true,
				0},
			{"Z24 copy upscaled", "GSC_SkipZ24Copy", Sprite(Frame(0x150, 10, PSMZ24), Tex0(0x1C00, 10, PSMZ24), true), true, false, 5},
			{"Z24 copy at native resolution", "GSC_SkipZ24Copy", Sprite(Frame(0x150, 10, PSMZ24), Tex0(0x1C00, 10, PSMZ24), true), false, true,
				0},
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
} // namespace
