// The option groups' own operations: packed flag words, masks, the dump window, comparisons,
// name tables and the id-based setters the game database uses.
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

	using GSOptions = WexloConfig::GSOptions;

	// The named flags and the bitset word share storage. Clearing the word and setting one flag
	// therefore shows which bit the flag occupies; a flag added in the middle of the declaration
	// would move the ones after it.
	TEST(ConfigFlagWords, FlagsPackFromTheLowBitInDeclaredOrder)
	{
		GSOptions gs;
		// Cleared before each probe, because a fresh record already has some flags on.
		gs.bitset = 0;
		gs.VsyncEnable = true;
		EXPECT_EQ(gs.bitset, u64{1} << 1); // bit 0 stays unused
		gs.bitset = 0;
		gs.UserHacks = true;
		EXPECT_EQ(gs.bitset, u64{1} << 48);
		gs.bitset = 0;
		gs.ShadeBoost = true;
		EXPECT_EQ(gs.bitset, u64{1} << 63);

		gs.bitset2 = 0;
		gs.DumpGSData = true;
		gs.OrganizeVideoCaptureByGame = true;
		// The two ends of the second word, bits 0 and 25, which makes 26 flags in it.
		EXPECT_EQ(gs.bitset2, (u64{1} << 25) | 1);

		WexloConfig config;
		config.bitset = 0;
		config.WarnAboutUnsafeSettings = true;
		EXPECT_EQ(config.bitset, 1u << 21);

		WexloConfig::RecompilerOptions rec;
		rec.bitset = 0;
		rec.PauseOnTLBMiss = true;
		EXPECT_EQ(rec.bitset, 1u << 17);
	}

	TEST(ConfigDefaults, RecordsStartAtTheirDefaults)
	{
		// Comparing the whole word checks the flags that are off by default as well as the eight
		// that are on.
		const GSOptions gs;
		EXPECT_EQ(gs.bitset,
			(u64{1} << 4) | (u64{1} << 15) | (u64{1} << 25) | (u64{1} << 32) | (u64{1} << 33) | (u64{1} << 39) | (u64{1} << 41) |
				(u64{1} << 42));
		EXPECT_EQ(gs.bitset2, (u64{1} << 14) | (u64{1} << 15) | (u64{1} << 17) | (u64{1} << 19) | (u64{1} << 22));

		const WexloConfig config;
		// The register images are data for the emulated processors, kept bit for bit.
		EXPECT_EQ(config.Cpu.FPU.bitmask, 0x1C00000u);
		EXPECT_EQ(config.Cpu.FPUDiv.bitmask, 0x1000000u);
		EXPECT_EQ(config.Cpu.VU0.bitmask, 0x1C00000u);
		EXPECT_EQ(config.Cpu.VU1.bitmask, 0x1C00000u);

		// Slots 0 and 1 are the plain cards. Slots 2 to 4 belong to the first multitap and 5 to 7
		// to the second, each numbered from 02, so index 7 ends in Slot04.
		EXPECT_EQ(config.Mcd[0].Filename, "Mcd001.ps2");
		EXPECT_EQ(config.Mcd[1].Filename, "Mcd002.ps2");
		EXPECT_EQ(config.Mcd[2].Filename, "Mcd-Multitap1-Slot02.ps2");
		EXPECT_EQ(config.Mcd[7].Filename, "Mcd-Multitap2-Slot04.ps2");
		for (u32 slot = 0; slot < 8; slot++)
			EXPECT_EQ(config.Mcd[slot].Enabled, slot < 2) << slot;

		// Only the first port has a controller by default; the loop covers the other seven.
		EXPECT_EQ(config.Pad.Ports[0], Pad::ControllerType::DualShock2);
		for (u32 port = 1; port < 8; port++)
			EXPECT_EQ(config.Pad.Ports[port], Pad::ControllerType::NotConnected);
	}

	TEST(GSOptionsMasks, MaskUserHacksClearsOnlyTheManualFixes)
	{
		GSOptions gs;
		gs.UserHacks = true;
		gs.UserHacks_HalfPixelOffset = 2;
		gs.UserHacks_DrawBuffering = true;
		// With UserHacks on, masking must leave the record alone, so the copy taken before the
		// call is the expected result.
		const GSOptions enabled = gs;
		gs.MaskUserHacks();
		EXPECT_TRUE(gs == enabled);

		// The half pixel offset and draw buffering set above are still there, so this second call
		// has them to clear as well.
		gs.UserHacks = false;
		gs.fxaa = true;
		gs.ShadeBoost = true;
		gs.RewriteLargeST = true;
		// paltex and preload_frame_with_gs_data count as manual fixes although their names lack
		// the prefix; RewriteLargeST, fxaa and ShadeBoost do not.
		gs.paltex = true;
		gs.preload_frame_with_gs_data = true;
		gs.UserHacks_SkipDraw_Start = 5;
		gs.UserHacks_SkipDraw_End = 9;
		gs.UserHacks_GPUTargetCLUTMode = 2;
		gs.UserHacks_round_sprite_offset = -1;
		gs.MaskUserHacks();

		EXPECT_TRUE(gs.fxaa);
		EXPECT_TRUE(gs.ShadeBoost);
		EXPECT_TRUE(gs.RewriteLargeST);
		EXPECT_FALSE(gs.paltex);
		EXPECT_FALSE(gs.preload_frame_with_gs_data);
		EXPECT_FALSE(gs.UserHacks_DrawBuffering);
		EXPECT_EQ(gs.UserHacks_HalfPixelOffset, 0);
		EXPECT_EQ(gs.UserHacks_SkipDraw_Start, 0);
		EXPECT_EQ(gs.UserHacks_SkipDraw_End, 0);
		EXPECT_EQ(gs.UserHacks_GPUTargetCLUTMode, 0);
		EXPECT_EQ(gs.UserHacks_round_sprite_offset, 0);

		// Everything else is as a fresh record with those three flags set.
		GSOptions expected;
		expected.fxaa = true;
		expected.ShadeBoost = true;
		expected.RewriteLargeST = true;
		// The comparison reaches members not listed above, such as the upscale multiplier, and
		// shows that masking left them at their defaults.
		EXPECT_TRUE(gs == expected);
	}

	TEST(GSOptionsMasks, MaskUpscalingHacksOnlyAtNativeResolution)
	{
		// Builds the same record for the same multiplier each time, so a second call can serve as
		// the expected value.
		auto withHacks = [](float multiplier)
		{
			GSOptions gs;
			gs.upscale_multiplier = multiplier;
			gs.UserHacks_BilinearHack = 1;
			gs.UserHacks_HalfPixelOffset = 3;
			gs.UserHacks_round_sprite_offset = 2;
			gs.UserHacks_native_scaling = 1;
			gs.UserHacks_TCOffsetX = 4;
			gs.UserHacks_TCOffsetY = -4;
			gs.UserHacks_align_sprite_X = true;
			gs.UserHacks_merge_pp_sprite = true;
			gs.UserHacks_ForceEvenSpritePosition = true;
			gs.UserHacks_NativePaletteDraw = true;
			gs.UserHacks_AutoFlushLevel = 2; // not an upscaling fix
			gs.UserHacks_DrawBuffering = true;
			return gs;
		};

		// Above native resolution the fixes have a purpose, so nothing is masked at 1.5.
		GSOptions upscaled = withHacks(1.5f);
		upscaled.MaskUpscalingHacks();
		EXPECT_TRUE(upscaled == withHacks(1.5f));

		GSOptions native = withHacks(1.0f);
		native.MaskUpscalingHacks();
		// A fresh record has a multiplier of 1, so only the two fixes unrelated to upscaling have
		// to be set. The other ten go back to their defaults.
		GSOptions expected;
		expected.UserHacks_AutoFlushLevel = 2;
		expected.UserHacks_DrawBuffering = true;
		EXPECT_TRUE(native == expected);
	}

	TEST(GSOptionsShouldDump, DrawAndFrameWindows)
	{
		struct Row
		{
			// For draws and frames alike: the first number of the window, its length, where -1
			// means no end, and the step counted from the start.
			s32 drawStart, drawCount, drawBy, frameStart, frameCount, frameBy;
			u64 draw;
			int frame;
			bool expected;
		};
		// Both windows must accept the call. With start 5 and count 2 the frames are 5 and 6, so 6
		// passes and 7 does not. In the row with both steps 2, draw 4 fits but frame 3 does not,
		// so the answer is false. The row with the smallest s32 is there because its magnitude
		// does not fit in an s32, which a plain negation would have to represent.
		const std::vector<Row> rows = {
			{0, 5000, 1, 0, -1, 1, 0, 0, true},
			{0, 5000, 1, 0, -1, 1, 4999, 7, true},
			{0, 5000, 1, 0, -1, 1, 5000, 0, false},
			// A step of 0 matches only the first draw or frame of the window.
			{10, 5000, 0, 0, -1, 1, 10, 0, true},
			{10, 5000, 0, 0, -1, 1, 11, 0, false},
			{0, -1, 1, 3, -1, 0, 0, 3, true},
			{0, -1, 1, 3, -1, 0, 0, 4, false},
			// Negative steps act as their magnitude; -1 matches everything.
			{0, -1, -3, 0, -1, 1, 6, 0, true},
			{0, -1, -3, 0, -1, 1, 7, 0, false},
			{0, -1, -1, 0, -1, -1, 12345, 678, true},
			{0, -1, std::numeric_limits<s32>::min(), 0, -1, 1, 0, 0, true},
			// Before the window's start, and past a counted window.
			{100, 10, 1, 0, -1, 1, 99, 0, false},
			{0, 5000, 1, 5, 2, 1, 0, 4, false},
			{0, 5000, 1, 5, 2, 1, 0, 6, true},
			{0, 5000, 1, 5, 2, 1, 0, 7, false},
			{0, 5000, 2, 0, -1, 2, 4, 3, false},
			// Only the low 32 bits of the draw number count.
			{0, 10, 1, 0, -1, 1, (u64{1} << 32) + 3, 0, true},
		};
		for (const Row& row : rows)
		{
			GSOptions gs;
			gs.DumpGSData = true;
			gs.SaveDrawStart = row.drawStart;
			gs.SaveDrawCount = row.drawCount;
			gs.SaveDrawBy = row.drawBy;
			gs.SaveFrameStart = row.frameStart;
			gs.SaveFrameCount = row.frameCount;
			gs.SaveFrameBy = row.frameBy;
			EXPECT_EQ(gs.ShouldDump(row.draw, row.frame), row.expected)
				<< "draw " << row.draw << " frame " << row.frame << " by " << row.drawBy << "/" << row.frameBy;
			// The switch comes before any window: turned off, it refuses even the rows that
			// matched.
			gs.DumpGSData = false;
			EXPECT_FALSE(gs.ShouldDump(row.draw, row.frame));
		}
	}

	TEST(GSOptionsCompare, EqualityLevels)
	{
		// Three comparisons of growing leniency: == sees all the changes tried here,
		// OptionsAreEqual leaves out display pacing such as the PAL frame rate, and
		// RestartOptionsAreEqual looks only at options that need the renderer restarted.
		const GSOptions base;

		GSOptions pal = base;
		pal.FrameratePAL = 60.0f;
		EXPECT_TRUE(pal.OptionsAreEqual(base));
		EXPECT_FALSE(pal == base);

		GSOptions fx = base;
		fx.fxaa = true;
		EXPECT_TRUE(fx.RestartOptionsAreEqual(base));
		EXPECT_FALSE(fx.OptionsAreEqual(base));

		GSOptions str = base;
		str.VideoCaptureCodec = "x";
		EXPECT_FALSE(str.OptionsAreEqual(base));

		// Captureless lambdas convert to plain function pointers, so each entry is one change
		// applied to its own fresh copy.
		for (auto change :
			std::vector<void (*)(GSOptions&)>{
				[](GSOptions& o) { o.Renderer = GSRendererType::VK; },
				[](GSOptions& o) { o.Adapter = "gpu1"; },
				[](GSOptions& o) { o.UseDebugDevice = true; },
				[](GSOptions& o) { o.DisableVertexShaderExpand = true; },
				[](GSOptions& o) { o.HWAA1 = true; },
				[](GSOptions& o) { o.OverrideTextureBarriers = 1; },
				[](GSOptions& o) { o.DepthFeedbackMode = 2; },
				[](GSOptions& o) { o.ExclusiveFullscreenControl = 0; },
			})
		{
			GSOptions changed = base;
			change(changed);
			EXPECT_FALSE(changed.RestartOptionsAreEqual(base));
			EXPECT_FALSE(changed == base);
		}
	}

	TEST(ConfigGroupCompare, MembersLeftOutOfEquality)
	{
		// Mask takes no part in the comparison, while a single changed byte of the gateway does.
		WexloConfig::DEV9Options a, b;
		b.Mask[0] = 255;
		EXPECT_TRUE(a == b);
		b.Gateway[3] = 1;
		EXPECT_FALSE(a == b);

		// ExtraMemory is ignored by ==. The VU1 rounding mode counts for == but not for
		// CpusChanged, which reacts only once a recompiler switch differs. A caller must not use
		// one in place of the other.
		WexloConfig::CpuOptions c1, c2;
		c2.ExtraMemory = true;
		EXPECT_TRUE(c1 == c2);
		c2.VU1.SetRoundMode(FPControlRegister::Nearest);
		EXPECT_FALSE(c1 == c2);
		EXPECT_FALSE(c1.CpusChanged(c2));
		c2.Recompiler.EnableIOP = false;
		EXPECT_TRUE(c1.CpusChanged(c2));

		// Sound names are left out of !=, so a caller learns nothing from it about a changed sound
		// file.
		WexloConfig::AchievementsOptions x, y;
		y.UnlockSoundName = "ding.wav";
		EXPECT_FALSE(x != y);
		y.NotificationPosition = 4;
		EXPECT_TRUE(x != y);

		AudioStreamParameters p, q;
		EXPECT_TRUE(p == q);
		q.ExpandHighCutoff = 91;
		EXPECT_FALSE(p == q);
	}

	// Gives a member a value other than the one it holds.
	template <typename T>
	void bump(T& value)
	{
		// Only the branch that fits T is compiled, which lets one helper serve strings, enums and
		// numbers. An enum goes through its underlying type, as it cannot be added to directly.
		// The casts bring the promoted sum back to the member's type; an unsigned byte at 255
		// wraps to 0 and has still changed.
		if constexpr (std::is_same_v<T, std::string>)
			value += "x";
		else if constexpr (std::is_enum_v<T>)
			value = static_cast<T>(static_cast<std::underlying_type_t<T>>(value) + 1);
		else
			value = static_cast<T>(value + 1);
	}

	// One change to one member, with the name reported on failure. The meaning of level belongs to
	// the test: GSOptions uses 0 to 2 for the strictness of the comparison, the other groups 0 for
	// ignored and 1 for compared.
	template <typename Record>
	struct ChangeRow
	{
		const char* name;
		void (*change)(Record&);
		int level;
	};

// The member's text is pasted in as it stands, so a row can also name an element or a nested
// field, such as PS2IP[3] or EthHosts[0].Url.
#define CHANGE(Record, member, level)                                                                                            \
	ChangeRow<Record>                                                                                                            \
	{                                                                                                                            \
#member, [](Record & o) { bump(o.member); }, level                                                                       \
	}
// Flags need their own form. bump takes a reference, which cannot bind to a bit-field, and adding
// 1 to a bool that is already true would leave it true.
#define FLIP(Record, member, level)                                                                                              \
	ChangeRow<Record>                                                                                                            \
	{                                                                                                                            \
#member, [](Record & o) { o.member = !o.member; }, level                                                                 \
	}

	TEST(GSOptionsMasks, MaskUserHacksResetsEveryManualFixAndNothingElse)
	{
		// The manual fixes, with a setter for any value (flags take it as true or false).
		struct Row
		{
			const char* name;
			// The cast to the member's declared type is what lets one int serve them all: 3 stays
			// 3 in a number and becomes true in a flag.
			void (*put)(GSOptions&, int);
			int (*get)(const GSOptions&);
		};
#define FIX(member)                                                                                                              \
	Row                                                                                                                          \
	{                                                                                                                            \
#member, [](GSOptions & o, int v) { o.member = static_cast<decltype(o.member)>(v); },                                    \
			[](const GSOptions& o) { return static_cast<int>(o.member); }                                                        \
	}
		// The list drives the test three times: to set each fix, to check that it was cleared and
		// to build the expected record. A fix added to MaskUserHacks but not here makes the final
		// comparisons fail when it starts out nonzero.
		const Row fixes[] = {
			FIX(UserHacks_AutoFlushLevel),
			FIX(UserHacks_HalfPixelOffset),
			FIX(UserHacks_round_sprite_offset),
			FIX(UserHacks_native_scaling),
			FIX(UserHacks_TextureInsideRt),
			FIX(UserHacks_Limit24BitDepth),
			FIX(UserHacks_BilinearHack),
			FIX(UserHacks_SkipDraw_Start),
			FIX(UserHacks_SkipDraw_End),
			FIX(UserHacks_TCOffsetX),
			FIX(UserHacks_TCOffsetY),
			FIX(UserHacks_CPUSpriteRenderBW),
			FIX(UserHacks_CPUSpriteRenderLevel),
			FIX(UserHacks_CPUCLUTRender),
			FIX(UserHacks_GPUTargetCLUTMode),
			FIX(paltex),
			FIX(preload_frame_with_gs_data),
			FIX(UserHacks_align_sprite_X),
			FIX(UserHacks_CPU_FB_Conversion),
			FIX(UserHacks_ReadTCOnClose),
			FIX(UserHacks_DisableDepthSupport),
			FIX(UserHacks_DisablePartialInvalidation),
			FIX(UserHacks_Disable_Safe_Features),
			FIX(UserHacks_DisableRenderFixes),
			FIX(UserHacks_merge_pp_sprite),
			FIX(UserHacks_ForceEvenSpritePosition),
			FIX(UserHacks_NativePaletteDraw),
			FIX(UserHacks_EstimateTextureRegion),
			FIX(UserHacks_DrawBuffering),
		};
#undef FIX
		// Bits of the first flag word that hold the masked flags: paltex, preload_frame_with_gs_data and
		// UserHacks_align_sprite_X up to UserHacks_DrawBuffering.
		const u64 maskedFlagBits = (u64{1} << 38) | (u64{1} << 40) | (((u64{1} << 12) - 1) << 49);

		// Every bit of the first word is set, UserHacks among them, so the first masking below
		// must do nothing.
		GSOptions hacked;
		hacked.bitset = ~u64{0};
		// Just the 26 named flags of the second word; the bits above them stay zero.
		hacked.bitset2 = (u64{1} << 26) - 1;
		// 3 differs from the 0 that masking writes, so each member visibly changes when it is
		// cleared.
		for (const Row& row : fixes)
			row.put(hacked, 3);
		// Members outside the list, away from their defaults.
		hacked.upscale_multiplier = 2.0f;
		// These hold values of their own so that a mask which reset the whole record, and not just
		// the fixes, would be caught.
		hacked.TriFilter = 2;
		hacked.CASSharpness = 80;
		hacked.ShadeBoost_Gamma = 10;
		hacked.GetSkipCountFunctionId = 4;
		hacked.VsyncQueueSize = 3;
		hacked.Adapter = "gpu1";

		GSOptions kept = hacked;
		kept.MaskUserHacks();
		EXPECT_TRUE(kept == hacked);
		EXPECT_EQ(kept.bitset, hacked.bitset);

		// Turned off in the source record itself, so that the masked copy and the expected one
		// agree on this flag.
		hacked.UserHacks = false;
		GSOptions masked = hacked;
		masked.MaskUserHacks();
		// Starts from the unmasked record and clears only the listed fixes. Equality with the
		// masked one then proves that nothing else moved.
		GSOptions expected = hacked;
		for (const Row& row : fixes)
		{
			EXPECT_EQ(row.get(masked), 0) << row.name;
			row.put(expected, 0);
		}
		// Bits 38, 40 and 49 to 60 go; bit 48 is UserHacks and was already off.
		EXPECT_EQ(masked.bitset, hacked.bitset & ~maskedFlagBits);
		// None of the manual fixes live in the second word, so it must come through whole.
		EXPECT_EQ(masked.bitset2, hacked.bitset2);
		EXPECT_TRUE(masked == expected);
		EXPECT_TRUE(masked.fxaa && masked.ShadeBoost && masked.RewriteLargeST);
		EXPECT_EQ(masked.upscale_multiplier, 2.0f);
		EXPECT_EQ(masked.TriFilter, 2);
		EXPECT_EQ(masked.Adapter, "gpu1");
	}

	TEST(GSOptionsCompare, EachMemberCountsAtItsOwnLevel)
	{
		// 0: only == sees it; 1: also OptionsAreEqual; 2: also RestartOptionsAreEqual.
		constexpr int pacing = 0, option = 1, restart = 2;
		// One row for each member, so that a member forgotten in a comparison fails under its own
		// name. Flags from the same words can differ in level: UseDebugDevice asks for a restart,
		// VsyncEnable does not. When a member is added to GSOptions, it needs a row here at the
		// level its change calls for.
		const ChangeRow<GSOptions> rows[] = {
			CHANGE(GSOptions, VsyncQueueSize, pacing),
			CHANGE(GSOptions, FramerateNTSC, pacing),
			CHANGE(GSOptions, FrameratePAL, pacing),
			CHANGE(GSOptions, AspectRatio, pacing),
			CHANGE(GSOptions, FMVAspectRatioSwitch, pacing),

			CHANGE(GSOptions, Renderer, restart),
			CHANGE(GSOptions, Adapter, restart),
			FLIP(GSOptions, UseDebugDevice, restart),
			FLIP(GSOptions, UseBlitSwapChain, restart),
			FLIP(GSOptions, DisableShaderCache, restart),
			FLIP(GSOptions, DisableFramebufferFetch, restart),
			FLIP(GSOptions, DisableVertexShaderExpand, restart),
			FLIP(GSOptions, HWAA1, restart),
			CHANGE(GSOptions, OverrideTextureBarriers, restart),
			CHANGE(GSOptions, DepthFeedbackMode, restart),
			CHANGE(GSOptions, ExclusiveFullscreenControl, restart),

			// Flags count as whole words; a few from each end of both.
			FLIP(GSOptions, VsyncEnable, option),
			FLIP(GSOptions, DisableMailboxPresentation, option),
			FLIP(GSOptions, UseDebugBlend, option),
			FLIP(GSOptions, HWROVBarriersVK, option),
			FLIP(GSOptions, RewriteLargeST, option),
			FLIP(GSOptions, fxaa, option),
			FLIP(GSOptions, ShadeBoost, option),
			FLIP(GSOptions, DumpGSData, option),
			FLIP(GSOptions, OrganizeVideoCaptureByGame, option),
			CHANGE(GSOptions, deinterlace_mode, option),
			CHANGE(GSOptions, linear_present_mode, option),
			CHANGE(GSOptions, StretchY, option),
			CHANGE(GSOptions, CropLeft, option),
			CHANGE(GSOptions, CropTop, option),
			CHANGE(GSOptions, CropRight, option),
			CHANGE(GSOptions, CropBottom, option),
			CHANGE(GSOptions, OsdScale, option),
			CHANGE(GSOptions, OsdMargin, option),
			CHANGE(GSOptions, OsdFontPath, option),
			CHANGE(GSOptions, OsdMessagesPos, option),
			CHANGE(GSOptions, OsdPerformancePos, option),
			CHANGE(GSOptions, upscale_multiplier, option),
			CHANGE(GSOptions, accurate_blending_unit, option),
			CHANGE(GSOptions, filter, option),
			CHANGE(GSOptions, texture_preloading, option),
			CHANGE(GSOptions, GSDumpCompression, option),
			CHANGE(GSOptions, HWDownloadMode, option),
			CHANGE(GSOptions, CASMode, option),
			CHANGE(GSOptions, dithering_ps2, option),
			CHANGE(GSOptions, MaxAnisotropy, option),
			CHANGE(GSOptions, TVShader, option),
			CHANGE(GSOptions, GetSkipCountFunctionId, option),
			CHANGE(GSOptions, BeforeDrawFunctionId, option),
			CHANGE(GSOptions, MoveHandlerFunctionId, option),
			CHANGE(GSOptions, UserHacks_SkipDraw_Start, option),
			CHANGE(GSOptions, UserHacks_SkipDraw_End, option),
			CHANGE(GSOptions, UserHacks_AutoFlushLevel, option),
			CHANGE(GSOptions, UserHacks_HalfPixelOffset, option),
			CHANGE(GSOptions, UserHacks_round_sprite_offset, option),
			CHANGE(GSOptions, UserHacks_native_scaling, option),
			CHANGE(GSOptions, UserHacks_TCOffsetX, option),
			CHANGE(GSOptions, UserHacks_TCOffsetY, option),
			CHANGE(GSOptions, UserHacks_CPUSpriteRenderBW, option),
			CHANGE(GSOptions, UserHacks_CPUSpriteRenderLevel, option),
			CHANGE(GSOptions, UserHacks_CPUCLUTRender, option),
			CHANGE(GSOptions, UserHacks_GPUTargetCLUTMode, option),
			CHANGE(GSOptions, UserHacks_TextureInsideRt, option),
			CHANGE(GSOptions, UserHacks_Limit24BitDepth, option),
			CHANGE(GSOptions, UserHacks_BilinearHack, option),
			CHANGE(GSOptions, TriFilter, option),
			CHANGE(GSOptions, CASSharpness, option),
			CHANGE(GSOptions, ShadeBoost_Brightness, option),
			CHANGE(GSOptions, ShadeBoost_Contrast, option),
			CHANGE(GSOptions, ShadeBoost_Saturation, option),
			CHANGE(GSOptions, ShadeBoost_Gamma, option),
			CHANGE(GSOptions, png_compression_level, option),
			CHANGE(GSOptions, extrathreads, option),
			CHANGE(GSOptions, extrathreads_height, option),
			CHANGE(GSOptions, SaveDrawStart, option),
			CHANGE(GSOptions, SaveDrawCount, option),
			CHANGE(GSOptions, SaveDrawBy, option),
			CHANGE(GSOptions, SaveFrameStart, option),
			CHANGE(GSOptions, SaveFrameCount, option),
			CHANGE(GSOptions, SaveFrameBy, option),
			CHANGE(GSOptions, ScreenshotSize, option),
			CHANGE(GSOptions, ScreenshotFormat, option),
			CHANGE(GSOptions, ScreenshotQuality, option),
			CHANGE(GSOptions, CaptureContainer, option),
			CHANGE(GSOptions, VideoCaptureCodec, option),
			CHANGE(GSOptions, VideoCaptureFormat, option),
			CHANGE(GSOptions, VideoCaptureParameters, option),
			CHANGE(GSOptions, AudioCaptureCodec, option),
			CHANGE(GSOptions, AudioCaptureParameters, option),
			CHANGE(GSOptions, VideoCaptureBitrate, option),
			CHANGE(GSOptions, VideoCaptureWidth, option),
			CHANGE(GSOptions, VideoCaptureHeight, option),
			CHANGE(GSOptions, AudioCaptureBitrate, option),
			CHANGE(GSOptions, HWDumpDirectory, option),
			CHANGE(GSOptions, SWDumpDirectory, option),
		};
		const GSOptions base;
		for (const auto& row : rows)
		{
			SCOPED_TRACE(row.name);
			// A fresh copy for each row, so that the one member is the only difference.
			GSOptions changed = base;
			row.change(changed);
			EXPECT_FALSE(changed == base);
			EXPECT_FALSE(base == changed);
			// A pacing row expects unequal, equal, equal from ==, OptionsAreEqual and
			// RestartOptionsAreEqual. An option row expects unequal, unequal, equal, and a restart
			// row unequal from all three. Each check is made from both sides, since a comparison
			// could read a member of only one record.
			EXPECT_EQ(changed.OptionsAreEqual(base), row.level == pacing);
			EXPECT_EQ(base.OptionsAreEqual(changed), row.level == pacing);
			EXPECT_EQ(changed.RestartOptionsAreEqual(base), row.level != restart);
			EXPECT_EQ(base.RestartOptionsAreEqual(changed), row.level != restart);
		}
	}

	// Applies each change alone to a copy of base and compares in both directions. Level 1 must
	// make the records unequal; level 0 must leave them equal, which pins down members left out on
	// purpose. The base has to hold whatever the rows reach into.
	template <typename Record>
	void expectComparedMembers(const Record& base, std::initializer_list<ChangeRow<Record>> rows)
	{
		for (const auto& row : rows)
		{
			SCOPED_TRACE(row.name);
			Record changed = base;
			row.change(changed);
			const bool compared = row.level != 0;
			EXPECT_EQ(changed == base, !compared);
			EXPECT_EQ(base == changed, !compared);
		}
	}

	TEST(ConfigGroupCompare, EachComparedMemberAloneMakesGroupsUnequal)
	{
		using DEV9 = WexloConfig::DEV9Options;
		DEV9 dev9;
		// One host entry must exist before the rows run, because several of them change
		// EthHosts[0].
		dev9.EthHosts.push_back({"a.example", "first", {1, 2, 3, 4}, true});
		// Appending a copy of the first host tests the list's length by itself, as the entries
		// both lists have in common stay the same. Mask is the one row at level 0.
		expectComparedMembers<DEV9>(dev9,
			{
				FLIP(DEV9, EthEnable, 1),
				CHANGE(DEV9, EthApi, 1),
				CHANGE(DEV9, EthDevice, 1),
				FLIP(DEV9, EthLogDHCP, 1),
				FLIP(DEV9, EthLogDNS, 1),
				FLIP(DEV9, InterceptDHCP, 1),
				CHANGE(DEV9, PS2IP[3], 1),
				CHANGE(DEV9, Gateway[3], 1),
				CHANGE(DEV9, DNS1[3], 1),
				CHANGE(DEV9, DNS2[3], 1),
				FLIP(DEV9, AutoMask, 1),
				FLIP(DEV9, AutoGateway, 1),
				CHANGE(DEV9, ModeDNS1, 1),
				CHANGE(DEV9, ModeDNS2, 1),
				CHANGE(DEV9, EthHosts[0].Url, 1),
				CHANGE(DEV9, EthHosts[0].Desc, 1),
				CHANGE(DEV9, EthHosts[0].Address[3], 1),
				FLIP(DEV9, EthHosts[0].Enabled, 1),
				ChangeRow<DEV9>{"EthHosts", [](DEV9& o) { o.EthHosts.push_back(o.EthHosts[0]); }, 1},
				FLIP(DEV9, HddEnable, 1),
				CHANGE(DEV9, HddFile, 1),
				ChangeRow<DEV9>{"Mask", [](DEV9& o) { std::memset(o.Mask, 0xFF, sizeof(o.Mask)); }, 0},
			});

		using Stream = AudioStreamParameters;
		// The defaults are a sufficient base here, as each row changes a plain value or a flag.
		expectComparedMembers<Stream>(Stream(),
			{
				CHANGE(Stream, ExpansionMode, 1),
				FLIP(Stream, OutputLatencyMinimal, 1),
				CHANGE(Stream, BufferMS, 1),
				CHANGE(Stream, OutputLatencyMS, 1),
				CHANGE(Stream, StretchSequenceLengthMS, 1),
				CHANGE(Stream, StretchSeekWindowMS, 1),
				CHANGE(Stream, StretchOverlapMS, 1),
				FLIP(Stream, StretchUseQuickSeek, 1),
				FLIP(Stream, StretchUseAAFilter, 1),
				CHANGE(Stream, ExpandCircularWrap, 1),
				CHANGE(Stream, ExpandShift, 1),
				CHANGE(Stream, ExpandDepth, 1),
				CHANGE(Stream, ExpandFocus, 1),
				CHANGE(Stream, ExpandCenterImage, 1),
				CHANGE(Stream, ExpandFrontSeparation, 1),
				CHANGE(Stream, ExpandRearSeparation, 1),
				CHANGE(Stream, ExpandBlockSize, 1),
				CHANGE(Stream, ExpandLowCutoff, 1),
				CHANGE(Stream, ExpandHighCutoff, 1),
			});

		// Achievements are compared with != only.
		using Ach = WexloConfig::AchievementsOptions;
		const Ach ach;
		// The helper above needs ==, so the loop is written out with !=, and the expectation is
		// turned round: true means the member counts. The three sound names are expected to go
		// unnoticed.
		for (const auto& row : std::initializer_list<ChangeRow<Ach>>{
				 FLIP(Ach, Enabled, 1),
				 FLIP(Ach, LBOverlays, 1),
				 CHANGE(Ach, NotificationsDuration, 1),
				 CHANGE(Ach, LeaderboardsDuration, 1),
				 CHANGE(Ach, OverlayPosition, 1),
				 CHANGE(Ach, NotificationPosition, 1),
				 CHANGE(Ach, InfoSoundName, 0),
				 CHANGE(Ach, UnlockSoundName, 0),
				 CHANGE(Ach, LBSubmitSoundName, 0),
			 })
		{
			SCOPED_TRACE(row.name);
			Ach changed = ach;
			row.change(changed);
			EXPECT_EQ(changed != ach, row.level != 0);
			EXPECT_EQ(ach != changed, row.level != 0);
		}
	}

#undef CHANGE
#undef FLIP

	TEST(ConfigNames, TablesAndParsers)
	{
		// A negative number means no choice was made and gives no value; 0 is false and anything
		// above it true, not just 1.
		EXPECT_FALSE(GSOptions::TriStateToOptionalBoolean(-5).has_value());
		EXPECT_EQ(GSOptions::TriStateToOptionalBoolean(0), std::optional<bool>(false));
		EXPECT_EQ(GSOptions::TriStateToOptionalBoolean(7), std::optional<bool>(true));

		EXPECT_STREQ(GSOptions::GetRendererName(GSRendererType::Metal), "Metal");
		EXPECT_STREQ(GSOptions::GetRendererName(GSRendererType::Auto), "Auto");
		// A number that names no renderer must still give a C string: EXPECT_STREQ tells a null
		// pointer from an empty text, so returning null would fail.
		EXPECT_STREQ(GSOptions::GetRendererName(static_cast<GSRendererType>(2)), "");
		EXPECT_STREQ(GSOptions::GetRendererName(static_cast<GSRendererType>(40)), "");

		EXPECT_TRUE(GSOptions().UseHardwareRenderer());
		// Null counts as software too: the question is whether a hardware renderer is in use, not
		// whether anything is drawn.
		for (GSRendererType software : {GSRendererType::Null, GSRendererType::SW})
		{
			GSOptions gs;
			gs.Renderer = software;
			EXPECT_FALSE(gs.UseHardwareRenderer());
		}

		using Speed = WexloConfig::SpeedhackOptions;
		EXPECT_EQ(Speed::ParseSpeedHackName("mtvu"), std::optional<SpeedHack>(SpeedHack_MTVU));
		// Names are matched with their exact case, here and for the sync modes below, so a name in
		// another case is refused instead of being taken as a near match.
		EXPECT_FALSE(Speed::ParseSpeedHackName("MTVU").has_value());
		EXPECT_STREQ(Speed::GetSpeedHackName(SpeedHack_EECycleRate), "eeCycleRate");

		using Spu = WexloConfig::SPU2Options;
		EXPECT_STREQ(Spu::GetSyncModeName(SPU2SyncMode::TimeStretch), "TimeStretch");
		EXPECT_STREQ(Spu::GetSyncModeName(static_cast<SPU2SyncMode>(5)), "");
		EXPECT_EQ(Spu::ParseSyncMode("Disabled"), std::optional<SPU2SyncMode>(SPU2SyncMode::Disabled));
		EXPECT_FALSE(Spu::ParseSyncMode("timestretch").has_value());
		// The display name carries extra text for the user. Only the plain name is the one to
		// store, as that is what the parser reads.
		EXPECT_STREQ(Spu::GetSyncModeDisplayName(SPU2SyncMode::TimeStretch), "TimeStretch (Recommended)");
		EXPECT_STREQ(Spu::GetSyncModeDisplayName(static_cast<SPU2SyncMode>(9)), "");

		EXPECT_EQ(ParseAudioBackendName("SDL"), std::optional<AudioBackend>(AudioBackend::SDL));
		EXPECT_FALSE(ParseAudioBackendName("cubeb").has_value());

		EXPECT_STREQ(WexloConfig::GamefixOptions::GetGameFixName(Fix_XGKick), "XGKick");
		EXPECT_STREQ(WexloConfig::GamefixOptions::GetGameFixName(Fix_FullVU0Sync), "FullVU0Sync");
	}

	TEST(ConfigSetters, IdBasedSettersAndClampModes)
	{
		WexloConfig::SpeedhackOptions speed;
		// The setter limits the value instead of refusing it: -10 becomes -3, the lowest cycle
		// rate.
		speed.Set(SpeedHack_EECycleRate, -10);
		EXPECT_EQ(speed.EECycleRate, -3);
		speed.Set(SpeedHack_EECycleRate, 2);
		EXPECT_EQ(speed.EECycleRate, 2);
		// On a flag any nonzero number means on, so 5 is as good as 1.
		speed.Set(SpeedHack_MTVU, 5);
		EXPECT_TRUE(speed.vuThread);
		speed.Set(SpeedHack_InstantVU1, 0);
		EXPECT_FALSE(speed.vu1Instant);

		WexloConfig::GamefixOptions fixes;
		fixes.Set(Fix_XGKick, true);
		EXPECT_TRUE(fixes.XgKickHack);
		fixes.Set(Fix_FpuMultiply, true);
		EXPECT_TRUE(fixes.FpuMulHack);
		// A fix's id is also its bit number: Fix_FpuMultiply is bit 0, the plain 1 here.
		// Reordering the ids or the flags alone would break the pairing.
		EXPECT_EQ(fixes.bitset, (1u << Fix_XGKick) | 1u);
		const WexloConfig::GamefixOptions before = fixes;
		// 18 is outside the known ids, and the whole record must stay as it was, with no stray bit
		// set in the word.
		fixes.Set(static_cast<GamefixId>(18), true);
		EXPECT_TRUE(fixes == before);
		fixes.Set(Fix_XGKick, false);
		EXPECT_FALSE(fixes.XgKickHack);

		WexloConfig::RecompilerOptions rec;
		// The defaults already have some clamp flags on, so they are cleared to start from mode 0.
		rec.bitset = 0;
		// The VU mode is read from the VU0 flags: a VU1 flag alone leaves it at 0. Overflow adds 1
		// and sign overflow raises that to 3, so this sequence goes from 1 straight to 3.
		rec.vu1SignOverflow = true;
		EXPECT_EQ(rec.GetVUClampMode(), 0u);
		rec.vu0Overflow = true;
		EXPECT_EQ(rec.GetVUClampMode(), 1u);
		rec.vu0SignOverflow = true;
		EXPECT_EQ(rec.GetVUClampMode(), 3u);
		EXPECT_EQ(rec.GetEEClampMode(), 0u);
		// For the EE, overflow with extra overflow gives 2, and full mode on top of them gives 3.
		rec.fpuOverflow = true;
		rec.fpuExtraOverflow = true;
		EXPECT_EQ(rec.GetEEClampMode(), 2u);
		rec.fpuFullMode = true;
		EXPECT_EQ(rec.GetEEClampMode(), 3u);
	}

	TEST(WexloConfigRecord, PathsAndRuntimeCopy)
	{
		// The folders are global, so they are saved here and put back as soon as the path checks
		// are done.
		const std::string savedBios = EmuFolders::Bios, savedCards = EmuFolders::MemoryCards;
		EmuFolders::Bios = "/data/bios";
		EmuFolders::MemoryCards = "/data/memcards";
		WexloConfig config;
		EXPECT_EQ(config.FullpathToBios(), ""); // not the folder itself
		// From here on the path is the folder, a separator and the file name.
		config.BIOS = "scph.bin";
		EXPECT_EQ(config.FullpathToBios(), "/data/bios/scph.bin");
		// The argument is the slot index from 0, so 3 gives the card named Slot03 of the first
		// multitap.
		EXPECT_EQ(config.FullpathToMcd(3), "/data/memcards/Mcd-Multitap1-Slot03.ps2");
		EmuFolders::Bios = savedBios;
		EmuFolders::MemoryCards = savedCards;

		// Each value differs from the default, so a member that was not carried over shows up
		// below.
		WexloConfig running;
		running.BlockDumpSaveDirectory = "/blocks";
		running.RuntimeIrxPath = "/irx";
		running.RuntimeLaunchArguments = "-x";
		running.RuntimeAspectRatio = AspectRatioType::R10_7;
		running.RuntimeCustomAspectRatio = 1.5f;
		running.Mcd[5].Type = MemoryCardType_Folder;

		// Takes over the state that belongs to the running machine and not to the settings. The
		// argument is changed too, so a caller must be done with its runtime strings beforehand.
		config.CopyRuntimeConfig(running);
		EXPECT_EQ(config.BlockDumpSaveDirectory, "/blocks");
		EXPECT_EQ(config.RuntimeIrxPath, "/irx");
		EXPECT_EQ(config.RuntimeLaunchArguments, "-x");
		EXPECT_EQ(config.RuntimeAspectRatio, AspectRatioType::R10_7);
		EXPECT_EQ(config.RuntimeCustomAspectRatio, 1.5f);
		// The card's type comes across for slots beyond the first two as well.
		EXPECT_EQ(config.Mcd[5].Type, MemoryCardType_Folder);
		// The strings are moved, not copied, and leave their source empty.
		EXPECT_TRUE(running.BlockDumpSaveDirectory.empty());
		EXPECT_TRUE(running.RuntimeIrxPath.empty());
		EXPECT_TRUE(running.RuntimeLaunchArguments.empty());
	}

} // namespace
