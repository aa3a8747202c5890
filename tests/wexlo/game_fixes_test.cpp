// A game-database entry's fixes applied to the configuration, with their log lines and notices.
#include "wexlo/gamedb/GameDatabase.h"

#include "tests/common/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace
{

	using GameDatabaseSchema::GameEntry;
	using GameDatabaseSchema::GSHWFixId;
	using quorel::testing::RunWithLog;
	using Options = WexloConfig::GSOptions;

	// Lines of a child's output that come from the fixes or the notices.
	std::vector<std::string> FixLines(const std::string& output)
	{
		// Copies the matching lines in output order, so a test can compare the whole sequence with
		// one EXPECT_EQ.
		std::vector<std::string> lines;
		std::istringstream in(output);
		for (std::string line; std::getline(in, line);)
		{
			// The order of the prefixes matters for a line that holds both: it is cut at "GameDB:
			// ", even if "OSD " stands further left.
			for (const char* prefix : {"GameDB: ", "OSD "})
			{
				// The prefix may stand anywhere in the line, and the text before it is dropped.
				// Follow-up lines of a multi-line notice carry no prefix and are lost here, so
				// tests that need them search the raw output.
				if (const size_t at = line.find(prefix); at != std::string::npos)
				{
					lines.push_back(line.substr(at));
					// Without this a line holding both prefixes would be recorded twice.
					break;
				}
			}
		}
		return lines;
	}

	// Builds an entry that carries one fix and nothing else, so whatever changes in the options
	// after applying it comes from that fix.
	GameEntry WithFix(GSHWFixId id, int value)
	{
		GameEntry e;
		e.gsHWFixes.emplace_back(id, value);
		return e;
	}

	// Every fix applied without manual fixes: what it leaves in the options.
	TEST(GameFixes, EachHardwareFixReachesItsOption)
	{
		// One row: the options are prepared by before, the fix is applied with value, and after
		// decides whether the result is right.
		struct Case
		{
			GSHWFixId id;
			int value;
			std::function<void(Options&)> before;
			std::function<bool(const Options&)> after;
		};
		// For rows that start from default options.
		const auto none = [](Options&) {};
		// Several ids have two rows to show a limit or a condition. AutoFlush takes 2, but 3
		// leaves the level at 0; HalfPixelOffset takes 5, but 6 leaves 0. TexturePreloading lowers
		// 2 to 1 but does not raise 1 to 2. Deinterlace 4 is taken from the default and refused
		// once the mode is 2. The Recommended ids leave their option as it was.
		const Case cases[] = {
			{GSHWFixId::AutoFlush, 2, none, [](const Options& o) { return o.UserHacks_AutoFlushLevel == 2; }},
			{GSHWFixId::AutoFlush, 3, none, [](const Options& o) { return o.UserHacks_AutoFlushLevel == 0; }},
			{GSHWFixId::CPUFramebufferConversion, 1, none, [](const Options& o) { return o.UserHacks_CPU_FB_Conversion; }},
			{GSHWFixId::FlushTCOnClose, 1, none, [](const Options& o) { return o.UserHacks_ReadTCOnClose; }},
			{GSHWFixId::DisableDepthSupport, 1, none, [](const Options& o) { return o.UserHacks_DisableDepthSupport; }},
			{GSHWFixId::PreloadFrameData, 1, none, [](const Options& o) { return o.preload_frame_with_gs_data; }},
			{GSHWFixId::DisablePartialInvalidation, 1, none,
				[](const Options& o) { return o.UserHacks_DisablePartialInvalidation; }},
			{GSHWFixId::TextureInsideRT, 2, none, [](const Options& o) { return o.UserHacks_TextureInsideRt == 2; }},
			{GSHWFixId::Limit24BitDepth, 1, none, [](const Options& o) { return o.UserHacks_Limit24BitDepth == 1; }},
			{GSHWFixId::AlignSprite, 1, none, [](const Options& o) { return o.UserHacks_align_sprite_X; }},
			{GSHWFixId::MergeSprite, 1, none, [](const Options& o) { return o.UserHacks_merge_pp_sprite; }},
			{GSHWFixId::Mipmap, 0, [](Options& o) { o.hw_mipmap = true; }, [](const Options& o) { return !o.hw_mipmap; }},
			{GSHWFixId::AccurateAlphaTest, 1, none, [](const Options& o) { return o.HWAccurateAlphaTest; }},
			{GSHWFixId::ForceEvenSpritePosition, 1, none, [](const Options& o) { return o.UserHacks_ForceEvenSpritePosition; }},
			{GSHWFixId::BilinearUpscale, 2, none, [](const Options& o) { return o.UserHacks_BilinearHack == 2; }},
			{GSHWFixId::NativePaletteDraw, 1, none, [](const Options& o) { return o.UserHacks_NativePaletteDraw; }},
			{GSHWFixId::EstimateTextureRegion, 1, none, [](const Options& o) { return o.UserHacks_EstimateTextureRegion; }},
			{GSHWFixId::DrawBuffering, 1, none, [](const Options& o) { return o.UserHacks_DrawBuffering; }},
			{GSHWFixId::PCRTCOffsets, 1, none, [](const Options& o) { return o.pcrtc_offsets; }},
			{GSHWFixId::PCRTCOverscan, 1, none, [](const Options& o) { return o.pcrtc_overscan; }},
			{GSHWFixId::TrilinearFiltering, 2, [](Options& o) { o.TriFilter = -1; },
				[](const Options& o) { return o.TriFilter == 2; }},
			{GSHWFixId::TrilinearFiltering, 0, [](Options& o) { o.TriFilter = 1; },
				[](const Options& o) { return o.TriFilter == 1; }},
			{GSHWFixId::SkipDrawStart, 10, none,
				[](const Options& o) { return o.UserHacks_SkipDraw_Start == 10 && o.UserHacks_SkipDraw_End == 10; }},
			{GSHWFixId::SkipDrawEnd, 7, none, [](const Options& o) { return o.UserHacks_SkipDraw_End == 7; }},
			{GSHWFixId::HalfPixelOffset, 5, none, [](const Options& o) { return o.UserHacks_HalfPixelOffset == 5; }},
			{GSHWFixId::HalfPixelOffset, 6, none, [](const Options& o) { return o.UserHacks_HalfPixelOffset == 0; }},
			{GSHWFixId::RoundSprite, -2, none, [](const Options& o) { return o.UserHacks_round_sprite_offset == -2; }},
			{GSHWFixId::NativeScaling, 3, none, [](const Options& o) { return o.UserHacks_native_scaling == 3; }},
			{GSHWFixId::TexturePreloading, 2, [](Options& o) { o.texture_preloading = 1; },
				[](const Options& o) { return o.texture_preloading == 1; }},
			{GSHWFixId::TexturePreloading, 1, [](Options& o) { o.texture_preloading = 2; },
				[](const Options& o) { return o.texture_preloading == 1; }},
			{GSHWFixId::Deinterlace, 4, none, [](const Options& o) { return o.deinterlace_mode == 4; }},
			{GSHWFixId::Deinterlace, 4, [](Options& o) { o.deinterlace_mode = 2; },
				[](const Options& o) { return o.deinterlace_mode == 2; }},
			{GSHWFixId::CPUSpriteRenderBW, 4, none, [](const Options& o) { return o.UserHacks_CPUSpriteRenderBW == 4; }},
			{GSHWFixId::CPUSpriteRenderLevel, 2, none, [](const Options& o) { return o.UserHacks_CPUSpriteRenderLevel == 2; }},
			{GSHWFixId::CPUCLUTRender, 1, none, [](const Options& o) { return o.UserHacks_CPUCLUTRender == 1; }},
			{GSHWFixId::GPUTargetCLUT, 2, none, [](const Options& o) { return o.UserHacks_GPUTargetCLUTMode == 2; }},
			{GSHWFixId::GPUPaletteConversion, -1, none, [](const Options& o) { return o.paltex; }},
			{GSHWFixId::GPUPaletteConversion, 2,
				[](Options& o)
				{
					// With value 2 the palette conversion depends on the preloading level: at
					// level 1 paltex stays false, at level 2 in the next row it is switched on.
					o.texture_preloading = 1;
					o.paltex = false;
				},
				[](const Options& o) { return !o.paltex; }},
			{GSHWFixId::GPUPaletteConversion, 2,
				[](Options& o)
				{
					// The same fix and value as in the row before; just the preloading level
					// differs, so the level alone decides the result.
					o.texture_preloading = 2;
					o.paltex = false;
				},
				[](const Options& o) { return o.paltex; }},
			{GSHWFixId::MinimumBlendingLevel, 3, [](Options& o) { o.accurate_blending_unit = 1; },
				[](const Options& o) { return o.accurate_blending_unit == 3; }},
			{GSHWFixId::MaximumBlendingLevel, 2, [](Options& o) { o.accurate_blending_unit = 4; },
				[](const Options& o) { return o.accurate_blending_unit == 2; }},
			{GSHWFixId::MaximumBlendingLevel, 6, [](Options& o) { o.accurate_blending_unit = 4; },
				[](const Options& o) { return o.accurate_blending_unit == 4; }},
			{GSHWFixId::RecommendedBlendingLevel, 5, none,
				[](const Options& o) { return o.accurate_blending_unit == Options().accurate_blending_unit; }},
			{GSHWFixId::RecommendedAccurateAlphaTest, 1, none, [](const Options& o) { return !o.HWAccurateAlphaTest; }},
			{GSHWFixId::RecommendedHWAA1, 1, none, [](const Options& o) { return !o.HWAA1; }},
			{GSHWFixId::GetSkipCount, 5, none, [](const Options& o) { return o.GetSkipCountFunctionId == 5; }},
			{GSHWFixId::BeforeDraw, 2, none, [](const Options& o) { return o.BeforeDrawFunctionId == 2; }},
			{GSHWFixId::MoveHandler, 1, none, [](const Options& o) { return o.MoveHandlerFunctionId == 1; }},
		};
		// One flag for each id below Count. A fix added to the enum without a row in the table
		// leaves its flag false and fails the last loop.
		bool seen[static_cast<size_t>(GSHWFixId::Count)] = {};
		for (const Case& c : cases)
		{
			// Fresh options for each row, so one fix cannot hide or cause the result of the next.
			Options o;
			c.before(o);
			WithFix(c.id, c.value).applyGSHardwareFixes(o);
			EXPECT_TRUE(c.after(o)) << GameDatabaseSchema::GetGSHWFixName(c.id) << " = " << c.value;
			// The id is the index, so a row in this table must use an id below Count.
			seen[static_cast<size_t>(c.id)] = true;
		}
		// Reports every uncovered id by name instead of stopping at the first.
		for (size_t i = 0; i < std::size(seen); i++)
			EXPECT_TRUE(seen[i]) << "no case for " << GameDatabaseSchema::GetGSHWFixName(static_cast<GSHWFixId>(i));
	}

	// Asks configMatchesHWFix whether options already have the effect of a fix. The options are
	// prepared once and shared by all rows, since the loop does not alter them; a row's expected
	// answer therefore depends on the values set at the top.
	TEST(GameFixes, ConfigMatchesEveryFix)
	{
		Options o;
		// Above native resolution, so the upscaling fixes are compared by value. At 1.0 they would
		// all match, as the second half of the test shows.
		o.upscale_multiplier = 2.0f;
		// The values below differ from 0, so that a row can tell a real comparison from a match
		// with an empty option.
		o.UserHacks_AutoFlushLevel = 1;
		o.UserHacks_HalfPixelOffset = 3;
		o.UserHacks_round_sprite_offset = -1;
		o.TriFilter = 2;
		// Also decides the palette rows: at level 1 a GPUPaletteConversion of 2 asks for paltex
		// off, so it does not match the true set below, while 1 does.
		o.texture_preloading = 1;
		o.deinterlace_mode = 3;
		// The blending limits are compared as ranges. With level 2 a minimum of 2 holds and 3 does
		// not; a maximum of 2 holds and 1 does not.
		o.accurate_blending_unit = 2;
		o.paltex = true;
		// The two other function ids keep their defaults. MoveHandler matches -1 and BeforeDraw
		// does not match 0, so -1 and not 0 stands for no function.
		o.GetSkipCountFunctionId = 4;
		struct Case
		{
			GSHWFixId id;
			int value;
			bool matches;
		};
		// Two rows use values wider than the option: 0x103 matches a half pixel offset of 3, which
		// is its low byte, and 255 matches a round sprite offset of -1, the same eight bits. Rows
		// built from o itself hold whatever the defaults are. Count and 1000 are no fixes and must
		// answer false.
		const Case cases[] = {
			{GSHWFixId::AutoFlush, 1, true},
			{GSHWFixId::AutoFlush, 0, false},
			{GSHWFixId::CPUFramebufferConversion, 0, true},
			{GSHWFixId::FlushTCOnClose, 1, false},
			{GSHWFixId::DisableDepthSupport, 0, true},
			{GSHWFixId::PreloadFrameData, 1, false},
			{GSHWFixId::DisablePartialInvalidation, 0, true},
			{GSHWFixId::TextureInsideRT, 1, false},
			{GSHWFixId::Limit24BitDepth, 0, true},
			{GSHWFixId::AlignSprite, 1, false},
			{GSHWFixId::MergeSprite, 0, true},
			{GSHWFixId::Mipmap, static_cast<int>(o.hw_mipmap), true},
			{GSHWFixId::AccurateAlphaTest, !o.HWAccurateAlphaTest, false},
			{GSHWFixId::ForceEvenSpritePosition, 1, false},
			{GSHWFixId::BilinearUpscale, 0, true},
			{GSHWFixId::NativePaletteDraw, 1, false},
			{GSHWFixId::EstimateTextureRegion, 0, true},
			{GSHWFixId::DrawBuffering, 1, false},
			{GSHWFixId::PCRTCOffsets, o.pcrtc_offsets, true},
			{GSHWFixId::PCRTCOverscan, !o.pcrtc_overscan, false},
			{GSHWFixId::TrilinearFiltering, 2, true},
			{GSHWFixId::TrilinearFiltering, 1, false},
			{GSHWFixId::SkipDrawStart, 0, true},
			{GSHWFixId::SkipDrawEnd, 1, false},
			{GSHWFixId::HalfPixelOffset, 0x103, true},
			{GSHWFixId::HalfPixelOffset, 2, false},
			{GSHWFixId::RoundSprite, 255, true},
			{GSHWFixId::NativeScaling, 1, false},
			{GSHWFixId::TexturePreloading, 1, true},
			{GSHWFixId::TexturePreloading, 0, false},
			{GSHWFixId::Deinterlace, 3, true},
			{GSHWFixId::Deinterlace, 4, false},
			{GSHWFixId::CPUSpriteRenderBW, 0, true},
			{GSHWFixId::CPUSpriteRenderLevel, 1, false},
			{GSHWFixId::CPUCLUTRender, 0, true},
			{GSHWFixId::GPUTargetCLUT, 1, false},
			{GSHWFixId::GPUPaletteConversion, 1, true},
			{GSHWFixId::GPUPaletteConversion, 2, false},
			{GSHWFixId::MinimumBlendingLevel, 2, true},
			{GSHWFixId::MinimumBlendingLevel, 3, false},
			{GSHWFixId::MaximumBlendingLevel, 2, true},
			{GSHWFixId::MaximumBlendingLevel, 1, false},
			{GSHWFixId::RecommendedBlendingLevel, 5, true},
			{GSHWFixId::RecommendedAccurateAlphaTest, 0, false},
			{GSHWFixId::RecommendedHWAA1, 0, false},
			{GSHWFixId::GetSkipCount, 4, true},
			{GSHWFixId::BeforeDraw, 0, false},
			{GSHWFixId::MoveHandler, -1, true},
			{GSHWFixId::Count, 0, false},
			{static_cast<GSHWFixId>(1000), 0, false},
		};
		// The id is printed as a number, which also works for the last two rows, whose ids name no
		// fix.
		for (const Case& c : cases)
			EXPECT_EQ(GameEntry::configMatchesHWFix(o, c.id, c.value), c.matches) << static_cast<u32>(c.id) << " = " << c.value;

		// At native resolution the upscaling fixes match outright.
		o.upscale_multiplier = 1.0f;
		// None of these options holds 77, so a match can come from the native resolution alone.
		for (GSHWFixId id :
			{GSHWFixId::AlignSprite, GSHWFixId::MergeSprite, GSHWFixId::ForceEvenSpritePosition, GSHWFixId::BilinearUpscale,
				GSHWFixId::NativePaletteDraw, GSHWFixId::HalfPixelOffset, GSHWFixId::RoundSprite, GSHWFixId::NativeScaling})
			EXPECT_TRUE(GameEntry::configMatchesHWFix(o, id, 77)) << static_cast<u32>(id);
		// AutoFlush does not depend on the resolution: level 1 is still compared with 77 and
		// differs.
		EXPECT_FALSE(GameEntry::configMatchesHWFix(o, GSHWFixId::AutoFlush, 77));
	}

	// Each row runs in a child process, because the renderer is set in the global EmuConfig and
	// the log has to be captured. The expected lines are compared whole, so a missing, extra or
	// reordered message fails the row.
	TEST(GameFixes, ManualFixesAndNotices)
	{
		struct Case
		{
			// The same element type as the entry's own list, to which it is assigned as a whole.
			std::vector<std::pair<GSHWFixId, s32>> fixes;
			std::function<void(Options&)> before;
			// Chooses the global renderer: software when true, a hardware one when false.
			bool software;
			std::vector<std::string> lines;
		};
		// The first message, that manual fixes are enabled, is expected even when the fix is
		// already in effect; the skip line and the notice are not.
		const Case cases[] = {
			// Manual fixes on and the fix not in effect: skipped, warned, listed.
			{{{GSHWFixId::AutoFlush, 1}}, [](Options& o) { o.UserHacks = true; }, false,
				{"GameDB: Manual GS hardware renderer fixes are enabled, not using automatic hardware renderer fixes from GameDB.",
					"GameDB: Skipping GS Hardware Fix: autoFlush to [mode=1]",
					"OSD [HWFixesWarning]: \xee\x8b\x8a Manual GS hardware renderer fixes are enabled, automatic fixes were not applied:"}},
			// Already in effect: skipped silently, the notice is removed.
			{{{GSHWFixId::AutoFlush, 1}},
				[](Options& o)
				{
					o.UserHacks = true;
					// Equal to the value of the fix, so there is nothing to warn about.
					o.UserHacks_AutoFlushLevel = 1;
				},
				false,
				{"GameDB: Manual GS hardware renderer fixes are enabled, not using automatic hardware renderer fixes from GameDB."}},
			{{{GSHWFixId::AlignSprite, 1}},
				[](Options& o)
				{
					o.UserHacks = true;
					// The sprite option itself stays off. Native resolution is enough for the fix
					// to count as in effect.
					o.upscale_multiplier = 1.0f;
				},
				false,
				{"GameDB: Manual GS hardware renderer fixes are enabled, not using automatic hardware renderer fixes from GameDB."}},
			// Always-applied fixes go through manual fixes.
			{{{GSHWFixId::Mipmap, 1}, {GSHWFixId::TrilinearFiltering, 0}},
				[](Options& o)
				{
					o.UserHacks = true;
					// A value other than -1 that the fix for 0 leaves alone, as the first test
					// checks; the messages are expected all the same.
					o.TriFilter = 1;
				},
				false,
				{"GameDB: Manual GS hardware renderer fixes are enabled, not using automatic hardware renderer fixes from GameDB.",
					"GameDB: Enabled GS Hardware Fix: mipmap to [mode=1]",
					"GameDB: Game requires trilinear filtering to be disabled.",
					"GameDB: Enabled GS Hardware Fix: trilinearFiltering to [mode=0]"}},
			// The recommendations: notices on a hardware renderer, removed on software.
			{{{GSHWFixId::RecommendedAccurateAlphaTest, 1}, {GSHWFixId::RecommendedHWAA1, 1}}, [](Options&) {}, false,
				{"OSD [HWAlphaTestWarning]: \xef\x87\xbc Accurate Alpha Test is currently disabled.",
					"GameDB: Enabled GS Hardware Fix: recommendedAccurateAlphaTest to [mode=1]",
					"OSD [HWAA1Warning]: \xef\x87\xbc AA1 is currently disabled.",
					"GameDB: Enabled GS Hardware Fix: recommendedHWAA1 to [mode=1]"}},
			{{{GSHWFixId::RecommendedBlendingLevel, 4}, {GSHWFixId::RecommendedHWAA1, 1}}, [](Options&) {}, true,
				{"GameDB: Enabled GS Hardware Fix: recommendedBlendingLevel to [mode=4]",
					"GameDB: Enabled GS Hardware Fix: recommendedHWAA1 to [mode=1]"}},
		};
		for (const Case& c : cases)
		{
			const auto child = RunWithLog(
				[&]
				{
					// Set on the global configuration, not on the local options: the fixes go to
					// o, but the choice between notice and removal follows the global renderer.
					EmuConfig.GS.Renderer = c.software ? GSRendererType::SW : GSRendererType::Metal;
					Options o;
					c.before(o);
					GameEntry e;
					e.gsHWFixes = c.fixes;
					e.applyGSHardwareFixes(o);
					return 0;
				});
			// Checked before the lines, as a child that failed would otherwise show up as a
			// confusing difference in the log. It ends the test, so later rows are not run.
			ASSERT_EQ(child.exitCode, 0) << child.output;
			EXPECT_EQ(FixLines(child.output), c.lines) << child.output;
			// Works because c is a reference into the array; a copy would have another address.
			// The check belongs to the row that expects the warning, so that row must stay first.
			if (&c == &cases[0])
			{
				// The list under the notice is on lines without a prefix, which FixLines drops,
				// hence the search in the raw output.
				EXPECT_NE(child.output.find("applied:\n   autoFlush = 1\n"), std::string::npos) << child.output;
			}
		}

		// The blending recommendation names both levels.
		const auto blending = RunWithLog(
			[]
			{
				EmuConfig.GS.Renderer = GSRendererType::Metal;
				// The current level, reported as Basic; the 3 given to the fix below is reported
				// as High.
				EmuConfig.GS.accurate_blending_unit = 1;
				Options o;
				WithFix(GSHWFixId::RecommendedBlendingLevel, 3).applyGSHardwareFixes(o);
				return 0;
			});
		EXPECT_NE(
			blending.output.find("Current Blending Accuracy is Basic.\nRecommended Blending Accuracy for this game is High."),
			std::string::npos)
			<< blending.output;
	}

	TEST(GameFixes, CpuFixesAppliedAndSkipped)
	{
		// One entry serves both children: the first applies it, the second is told to skip it, and
		// both must mention the same eight changes.
		GameEntry e;
		// Mode 1 must end as MinusInfinity on the FPU and mode 2 as PlusInfinity on VU1. FPUDiv is
		// checked to keep its default, so the EE mode must not spill over into it.
		e.eeRoundMode = 1;
		e.vu1RoundMode = 2;
		// Clamp mode 2 turns on fpuOverflow and fpuExtraOverflow but not fpuFullMode; the 3 for
		// VU0 reaches vu0SignOverflow.
		e.eeClampMode = 2;
		e.vu0ClampMode = 3;
		// The cycle rate of 5 is over the limit and ends as 3 in the configuration, while the log
		// still shows the requested 5.
		e.speedHacks = {{SpeedHack_EECycleRate, 5}, {SpeedHack_MTVU, 1}};
		e.gameFixes = {Fix_GoemonTlbMiss, Fix_FpuMultiply};

		const auto applied = RunWithLog(
			[&]
			{
				WexloConfig config;
				e.applyGameFixes(config, true);
				// The configuration lives in the child, so the comparison is made there and comes
				// back as the exit code.
				const bool ok = config.Cpu.FPU.GetRoundMode() == FPControlRegister::MinusInfinity &&
					config.Cpu.VU1.GetRoundMode() == FPControlRegister::PlusInfinity &&
					config.Cpu.FPUDiv == WexloConfig().Cpu.FPUDiv && config.Cpu.Recompiler.fpuOverflow &&
					config.Cpu.Recompiler.fpuExtraOverflow && !config.Cpu.Recompiler.fpuFullMode &&
					config.Cpu.Recompiler.vu0SignOverflow && config.Speedhacks.EECycleRate == 3 && config.Speedhacks.vuThread &&
					config.Gamefixes.GoemonTlbHack && config.Gamefixes.FpuMulHack;
				return ok ? 0 : 1;
			});
		ASSERT_EQ(applied.exitCode, 0) << applied.output;
		// The order is part of the check: round modes, clamp modes, speedhacks, then game fixes in
		// the order of the entry's lists.
		EXPECT_EQ(FixLines(applied.output),
			(std::vector<std::string>{"GameDB: Changing EE/FPU roundmode to 1 [NegativeInfinity]",
				"GameDB: Changing VU1 roundmode to 2 [PositiveInfinity]", "GameDB: Changing EE/FPU clamp mode [mode=2]",
				"GameDB: Changing VU0 clamp mode [mode=3]", "GameDB: Setting Speedhack 'eeCycleRate' to [mode=5]",
				"GameDB: Setting Speedhack 'mtvu' to [mode=1]", "GameDB: Enabled Gamefix: GoemonTlb",
				"GameDB: Enabled Gamefix: FpuMul"}));

		const auto skipped = RunWithLog(
			[&]
			{
				WexloConfig config;
				// A second default configuration to compare with, as skipping must leave the first
				// one untouched.
				const WexloConfig before;
				e.applyGameFixes(config, false);
				return config.Cpu == before.Cpu && config.Speedhacks.bitset == before.Speedhacks.bitset &&
						config.Speedhacks.EECycleRate == before.Speedhacks.EECycleRate &&
						config.Gamefixes.bitset == before.Gamefixes.bitset
					? 0
					: 1;
			});
		ASSERT_EQ(skipped.exitCode, 0) << skipped.output;
		// One line that fixes are disabled, then a skip line for each change, in the order in
		// which they would have been applied.
		EXPECT_EQ(FixLines(skipped.output),
			(std::vector<std::string>{"GameDB: Game Fixes are disabled",
				"GameDB: Skipping changing EE/FPU roundmode to 1 [NegativeInfinity]",
				"GameDB: Skipping changing VU1 roundmode to 2 [PositiveInfinity]",
				"GameDB: Skipping changing EE/FPU clamp mode [mode=2]", "GameDB: Skipping changing VU0 clamp mode [mode=3]",
				"GameDB: Skipping setting Speedhack 'eeCycleRate' to [mode=5]",
				"GameDB: Skipping setting Speedhack 'mtvu' to [mode=1]", "GameDB: Skipping Gamefix: GoemonTlb",
				"GameDB: Skipping Gamefix: FpuMul"}));
	}

} // namespace
