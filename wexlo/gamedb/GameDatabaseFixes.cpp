// A game-database entry's fixes applied to the configuration: CPU round and clamp modes, speed hacks
// and game fixes, and the GS hardware-renderer fixes with their notices.
#include "GameDatabase.h"

#include "common/Console.h"
#include "wexlo/emu/EE/vtlb.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"

#include <fmt/format.h>

#include <algorithm>

namespace
{

	using GameDatabaseSchema::GSHWFixId;

	// Indexed by the stored round mode, 0 to 3, like kRoundModeEncoding below; the two must keep
	// the same order.
	constexpr const char* s_round_modes[] = {"Nearest", "NegativeInfinity", "PositiveInfinity", "Chop"};
	// Names for blending levels 0 to 5. Both uses keep their index in that range, one by clamping
	// the level and one by testing it first.
	constexpr const char* s_blending_option_names[] = {"Minimum", "Basic", "Medium", "High", "Full", "Maximum"};

	// Database order (nearest, negative, positive, chop) to the control register's rounding field.
	constexpr u32 kRoundModeEncoding[] = {FPControlRegister::Nearest, FPControlRegister::MinusInfinity,
		FPControlRegister::PlusInfinity, FPControlRegister::ChopZero};

	constexpr const char* kIconWarning = "\xee\x8b\x8a";     // U+E2CA
	constexpr const char* kIconRecommended = "\xef\x87\xbc"; // U+F1FC

	// Both ends are included, so InRange(2, 0, 2) is true.
	bool InRange(int value, int low, int high)
	{
		return value >= low && value <= high;
	}

	// The fixes that still take effect while the user's manual fixes are on. Any other fix is then
	// compared with the configuration and at most reported, so a new fix that must work in manual
	// mode has to be listed here.
	bool IsAlwaysApplied(GSHWFixId id)
	{
		switch (id)
		{
			case GSHWFixId::Mipmap:
			case GSHWFixId::PCRTCOffsets:
			case GSHWFixId::PCRTCOverscan:
			case GSHWFixId::TrilinearFiltering:
			case GSHWFixId::TexturePreloading:
			case GSHWFixId::Deinterlace:
			case GSHWFixId::MinimumBlendingLevel:
			case GSHWFixId::MaximumBlendingLevel:
			case GSHWFixId::RecommendedBlendingLevel:
			case GSHWFixId::GetSkipCount:
			case GSHWFixId::BeforeDraw:
			case GSHWFixId::MoveHandler: return true;
			default: return false;
		}
	}

	// Returns an owned string. In the notices it serves as a run-time format, since fmt cannot
	// check translated text while compiling; a translation must therefore use only placeholders
	// for which arguments are passed.
	std::string Translate(std::string_view text)
	{
		return std::string(Host::TranslateToStringView("GameDatabase", text));
	}

} // namespace

// Goes through round modes, clamp modes, speed hacks and game fixes in turn. With apply false it
// takes the same path but only logs, so the user can see what the entry would have changed.
void GameDatabaseSchema::GameEntry::applyGameFixes(WexloConfig& config, bool apply) const
{
	if (!apply)
		Console.Warning("GameDB: Game Fixes are disabled");

	// Ties one stored mode to its control register and its two log formats. Both formats must take
	// an integer and then a string, because the loop passes the mode and its name.
	struct RoundRow
	{
		u8 mode;
		FPControlRegister* reg;
		const char* applied;
		const char* skipped;
	};
	const RoundRow rounds[] = {
		{eeRoundMode, &config.Cpu.FPU, "GameDB: Changing EE/FPU roundmode to %d [%s]",
			"GameDB: Skipping changing EE/FPU roundmode to %d [%s]"},
		{eeDivRoundMode, &config.Cpu.FPUDiv, "GameDB: Changing EE/FPU divison roundmode to %d [%s]",
			"GameDB: Skipping changing EE/FPU roundmode to %d [%s]"},
		{vu0RoundMode, &config.Cpu.VU0, "GameDB: Changing VU0 roundmode to %d [%s]",
			"GameDB: Skipping changing VU0 roundmode to %d [%s]"},
		{vu1RoundMode, &config.Cpu.VU1, "GameDB: Changing VU1 roundmode to %d [%s]",
			"GameDB: Skipping changing VU1 roundmode to %d [%s]"},
	};
	for (const RoundRow& r : rounds)
	{
		// 4 is "not set". Skipping it also keeps the index inside the four-element tables used
		// below.
		if (r.mode >= 4)
			continue;
		if (apply)
		{
			Console.WriteLn(r.applied, r.mode, s_round_modes[r.mode]);
			// The database's number is not the register's own encoding and has to go through the
			// table: mode 3 sets ChopZero.
			r.reg->SetRoundMode(kRoundModeEncoding[r.mode]);
		}
		else
		{
			Console.Warning(r.skipped, r.mode, s_round_modes[r.mode]);
		}
	}

	WexloConfig::RecompilerOptions& rec = config.Cpu.Recompiler;
	if (eeClampMode != -1)
	{
		if (apply)
		{
			Console.WriteLn("GameDB: Changing EE/FPU clamp mode [mode=%d]", eeClampMode);
			// The mode is a level that switches on one more flag at each step: 0 clears all three,
			// 1 sets the first, 2 the first two, and 3 or more all of them. Every flag is
			// assigned, so a lower level also clears what was set before.
			rec.fpuOverflow = eeClampMode > 0;
			rec.fpuExtraOverflow = eeClampMode > 1;
			rec.fpuFullMode = eeClampMode > 2;
		}
		else
		{
			Console.Warning("GameDB: Skipping changing EE/FPU clamp mode [mode=%d]", eeClampMode);
		}
	}
	if (vu0ClampMode != -1)
	{
		if (apply)
		{
			Console.WriteLn("GameDB: Changing VU0 clamp mode [mode=%d]", vu0ClampMode);
			rec.vu0Overflow = vu0ClampMode > 0;
			rec.vu0ExtraOverflow = vu0ClampMode > 1;
			// The VU levels work like the EE ones, but the third step turns on sign overflow where
			// the EE has full mode.
			rec.vu0SignOverflow = vu0ClampMode > 2;
		}
		else
		{
			Console.Warning("GameDB: Skipping changing VU0 clamp mode [mode=%d]", vu0ClampMode);
		}
	}
	if (vu1ClampMode != -1)
	{
		if (apply)
		{
			Console.WriteLn("GameDB: Changing VU1 clamp mode [mode=%d]", vu1ClampMode);
			// Set from its own field, so the two VUs can differ when the entry names them
			// separately.
			rec.vu1Overflow = vu1ClampMode > 0;
			rec.vu1ExtraOverflow = vu1ClampMode > 1;
			rec.vu1SignOverflow = vu1ClampMode > 2;
		}
		else
		{
			Console.Warning("GameDB: Skipping changing VU1 clamp mode [mode=%d]", vu1ClampMode);
		}
	}

	for (const auto& [id, value] : speedHacks)
	{
		const char* name = WexloConfig::SpeedhackOptions::GetSpeedHackName(id);
		if (apply)
		{
			// The parser keeps each speed hack at most once per entry, so the order of this list
			// does not decide a value.
			config.Speedhacks.Set(id, value);
			Console.WriteLn("GameDB: Setting Speedhack '%s' to [mode=%d]", name, value);
		}
		else
		{
			Console.Warning("GameDB: Skipping setting Speedhack '%s' to [mode=%d]", name, value);
		}
	}

	for (const GamefixId id : gameFixes)
	{
		const char* name = WexloConfig::GamefixOptions::GetGameFixName(id);
		if (apply)
		{
			config.Gamefixes.Set(id, true);
			Console.WriteLn("GameDB: Enabled Gamefix: %s", name);
			// This fix needs more than its flag: the map is allocated as soon as the fix is turned
			// on, and not when fixes are merely reported.
			if (id == Fix_GoemonTlbMiss)
				vtlb_Alloc_Ppmap();
		}
		else
		{
			Console.Warning("GameDB: Skipping Gamefix: %s", name);
		}
	}
}

// Lets the manual-fix path stay quiet about fixes that would change nothing. Its cases mirror the
// switch in applyGSHardwareFixes, so a new fix needs a case in both; otherwise it counts as not
// matching.
bool GameDatabaseSchema::GameEntry::configMatchesHWFix(const WexloConfig::GSOptions& config, GSHWFixId id, int value)
{
	// At native resolution or below, the fixes that concern upscaling count as matched whatever
	// their setting, so the user is not told about them.
	const bool native = config.upscale_multiplier <= 1.0f;
	switch (id)
	{
		case GSHWFixId::AutoFlush: return value == config.UserHacks_AutoFlushLevel;
		// On/off settings compare by truth, so any nonzero value matches an enabled option.
		case GSHWFixId::CPUFramebufferConversion: return static_cast<bool>(value) == config.UserHacks_CPU_FB_Conversion;
		case GSHWFixId::FlushTCOnClose: return static_cast<bool>(value) == config.UserHacks_ReadTCOnClose;
		case GSHWFixId::DisableDepthSupport: return static_cast<bool>(value) == config.UserHacks_DisableDepthSupport;
		case GSHWFixId::PreloadFrameData: return static_cast<bool>(value) == config.preload_frame_with_gs_data;
		case GSHWFixId::DisablePartialInvalidation:
			return static_cast<bool>(value) == config.UserHacks_DisablePartialInvalidation;
		case GSHWFixId::TextureInsideRT: return value == config.UserHacks_TextureInsideRt;
		case GSHWFixId::Limit24BitDepth: return value == config.UserHacks_Limit24BitDepth;
		case GSHWFixId::AlignSprite: return native || static_cast<bool>(value) == config.UserHacks_align_sprite_X;
		case GSHWFixId::MergeSprite: return native || static_cast<bool>(value) == config.UserHacks_merge_pp_sprite;
		case GSHWFixId::Mipmap: return static_cast<bool>(value) == config.hw_mipmap;
		case GSHWFixId::AccurateAlphaTest: return static_cast<bool>(value) == config.HWAccurateAlphaTest;
		case GSHWFixId::ForceEvenSpritePosition:
			return native || static_cast<bool>(value) == config.UserHacks_ForceEvenSpritePosition;
		case GSHWFixId::BilinearUpscale: return native || value == config.UserHacks_BilinearHack;
		case GSHWFixId::NativePaletteDraw: return native || static_cast<bool>(value) == config.UserHacks_NativePaletteDraw;
		case GSHWFixId::EstimateTextureRegion: return static_cast<bool>(value) == config.UserHacks_EstimateTextureRegion;
		case GSHWFixId::DrawBuffering: return static_cast<bool>(value) == config.UserHacks_DrawBuffering;
		case GSHWFixId::PCRTCOffsets: return static_cast<bool>(value) == config.pcrtc_offsets;
		case GSHWFixId::PCRTCOverscan: return static_cast<bool>(value) == config.pcrtc_overscan;
		// -1 leaves the choice to the database, so no value conflicts with it.
		case GSHWFixId::TrilinearFiltering: return config.TriFilter == -1 || value == config.TriFilter;
		case GSHWFixId::SkipDrawStart: return value == config.UserHacks_SkipDraw_Start;
		case GSHWFixId::SkipDrawEnd: return value == config.UserHacks_SkipDraw_End;
		// Narrowed to the type that is stored when the fix is applied, so both sides compare
		// alike.
		case GSHWFixId::HalfPixelOffset: return native || static_cast<u8>(value) == config.UserHacks_HalfPixelOffset;
		case GSHWFixId::RoundSprite: return native || static_cast<s8>(value) == config.UserHacks_round_sprite_offset;
		case GSHWFixId::NativeScaling: return native || value == config.UserHacks_native_scaling;
		// The fix is an upper limit: with a value of 1, configured levels 0 and 1 match and 2 does
		// not.
		case GSHWFixId::TexturePreloading: return value >= config.texture_preloading;
		// 0 means that the user has not picked a mode, so there is nothing to disagree with.
		case GSHWFixId::Deinterlace: return config.deinterlace_mode == 0 || value == config.deinterlace_mode;
		case GSHWFixId::CPUSpriteRenderBW: return value == config.UserHacks_CPUSpriteRenderBW;
		case GSHWFixId::CPUSpriteRenderLevel: return value == config.UserHacks_CPUSpriteRenderLevel;
		case GSHWFixId::CPUCLUTRender: return value == config.UserHacks_CPUCLUTRender;
		case GSHWFixId::GPUTargetCLUT: return value == config.UserHacks_GPUTargetCLUTMode;
		// Values 0 and 1 ask for palette conversion off or on. Above 1 it is expected exactly when
		// texture preloading is 2, so a value of 2 with preloading 1 matches if paltex is off.
		case GSHWFixId::GPUPaletteConversion: return config.paltex == (value > 1 ? config.texture_preloading == 2 : value != 0);
		// A minimum matches when the configured level is at or above it, a maximum when it is at
		// or below it.
		case GSHWFixId::MinimumBlendingLevel: return value <= config.accurate_blending_unit;
		case GSHWFixId::MaximumBlendingLevel: return value >= config.accurate_blending_unit;
		case GSHWFixId::RecommendedBlendingLevel: return true;
		case GSHWFixId::RecommendedAccurateAlphaTest:
		// These two advise the user and set nothing, so there is no setting to match. With manual
		// fixes on they are therefore listed among the fixes not applied.
		case GSHWFixId::RecommendedHWAA1: return false;
		case GSHWFixId::GetSkipCount: return value == config.GetSkipCountFunctionId;
		case GSHWFixId::BeforeDraw: return value == config.BeforeDrawFunctionId;
		case GSHWFixId::MoveHandler: return value == config.MoveHandlerFunctionId;
		default: return false;
	}
}

// Walks the entry's fixes in order, writing each into config or, in manual mode, collecting those
// that differ for one notice at the end. Later fixes see the changes of earlier ones, so the order
// of the list can matter.
void GameDatabaseSchema::GameEntry::applyGSHardwareFixes(WexloConfig::GSOptions& config) const
{
	// Taken from the global EmuConfig, not from config. With the software renderer the notices
	// about hardware settings are held back, but the fixes themselves are still written.
	const bool software = EmuConfig.GS.Renderer == GSRendererType::SW;
	const bool manual = config.UserHacks;
	if (manual)
		Console.Warning(
			"GameDB: Manual GS hardware renderer fixes are enabled, not using automatic hardware renderer fixes from GameDB.");

	std::string disabled;
	for (const auto& [id, value] : gsHWFixes)
	{
		const char* name = GetGSHWFixName(id);
		if (manual && !IsAlwaysApplied(id))
		{
			// The user's settings already agree with this fix, so there is nothing to report.
			if (configMatchesHWFix(config, id, value))
				continue;
			Console.Warning("GameDB: Skipping GS Hardware Fix: %s to [mode=%d]", name, value);
			// The first line starts without a line break and later ones with it, so two fixes read
			// as an indented list. An empty string doubles as "nothing was skipped" in the test
			// after the loop.
			disabled += fmt::format("{} {} = {}", disabled.empty() ? "  " : "\n  ", name, value);
			continue;
		}

		// A copy: clang before 16 cannot capture a structured binding.
		const auto setting = value;
		// Shared by the on/off fixes: values above 0 turn the option on, while 0 and negative
		// values turn it off.
		const auto flag = [setting](auto setter) { setter(setting > 0); };
		switch (id)
		{
			case GSHWFixId::AutoFlush:
				// An out-of-range value leaves the setting as it was. The test has to precede the
				// cast, which would turn 256 into 0.
				if (InRange(value, 0, 2))
					config.UserHacks_AutoFlushLevel = static_cast<u8>(value);
				break;
			case GSHWFixId::CPUFramebufferConversion: flag([&](bool b) { config.UserHacks_CPU_FB_Conversion = b; }); break;
			case GSHWFixId::FlushTCOnClose: flag([&](bool b) { config.UserHacks_ReadTCOnClose = b; }); break;
			case GSHWFixId::DisableDepthSupport: flag([&](bool b) { config.UserHacks_DisableDepthSupport = b; }); break;
			case GSHWFixId::PreloadFrameData: flag([&](bool b) { config.preload_frame_with_gs_data = b; }); break;
			case GSHWFixId::DisablePartialInvalidation:
				flag([&](bool b) { config.UserHacks_DisablePartialInvalidation = b; });
				break;
			case GSHWFixId::TextureInsideRT:
				if (InRange(value, 0, 2))
					config.UserHacks_TextureInsideRt = static_cast<u8>(value);
				break;
			case GSHWFixId::Limit24BitDepth:
				if (InRange(value, 0, 2))
					config.UserHacks_Limit24BitDepth = static_cast<u8>(value);
				break;
			case GSHWFixId::AlignSprite: flag([&](bool b) { config.UserHacks_align_sprite_X = b; }); break;
			case GSHWFixId::MergeSprite: flag([&](bool b) { config.UserHacks_merge_pp_sprite = b; }); break;
			case GSHWFixId::Mipmap: flag([&](bool b) { config.hw_mipmap = b; }); break;
			case GSHWFixId::AccurateAlphaTest: flag([&](bool b) { config.HWAccurateAlphaTest = b; }); break;
			case GSHWFixId::ForceEvenSpritePosition: flag([&](bool b) { config.UserHacks_ForceEvenSpritePosition = b; }); break;
			case GSHWFixId::BilinearUpscale:
				if (InRange(value, 0, 2))
					config.UserHacks_BilinearHack = static_cast<u8>(value);
				break;
			case GSHWFixId::NativePaletteDraw: flag([&](bool b) { config.UserHacks_NativePaletteDraw = b; }); break;
			case GSHWFixId::EstimateTextureRegion: flag([&](bool b) { config.UserHacks_EstimateTextureRegion = b; }); break;
			case GSHWFixId::DrawBuffering: flag([&](bool b) { config.UserHacks_DrawBuffering = b; }); break;
			case GSHWFixId::PCRTCOffsets: flag([&](bool b) { config.pcrtc_offsets = b; }); break;
			case GSHWFixId::PCRTCOverscan: flag([&](bool b) { config.pcrtc_overscan = b; }); break;
			case GSHWFixId::TrilinearFiltering:
				if (InRange(value, 0, 2))
				{
					// The database fills in the filter only while it is at -1. A user's own choice
					// is kept, and one above 0 brings a warning.
					if (config.TriFilter == -1)
						config.TriFilter = static_cast<s8>(value);
					else if (config.TriFilter > 0)
						Console.Warning("GameDB: Game requires trilinear filtering to be disabled.");
				}
				break;
			// Start and end may come in either order, so they are stored as given and reconciled
			// once after the loop.
			case GSHWFixId::SkipDrawStart: config.UserHacks_SkipDraw_Start = value; break;
			case GSHWFixId::SkipDrawEnd: config.UserHacks_SkipDraw_End = value; break;
			case GSHWFixId::HalfPixelOffset:
				if (InRange(value, 0, 5))
					config.UserHacks_HalfPixelOffset = static_cast<u8>(value);
				break;
			case GSHWFixId::RoundSprite: config.UserHacks_round_sprite_offset = static_cast<s8>(value); break;
			case GSHWFixId::NativeScaling: config.UserHacks_native_scaling = static_cast<u8>(value); break;
			case GSHWFixId::TexturePreloading:
				if (InRange(value, 0, 2))
					config.texture_preloading = std::min(config.texture_preloading, static_cast<u8>(value));
				break;
			case GSHWFixId::Deinterlace:
				if (InRange(value, 0, 9))
				{
					// Only the value 0 is replaced; a mode picked by the user stays, and the log
					// says that the game wanted another.
					if (config.deinterlace_mode == 0)
						config.deinterlace_mode = static_cast<u8>(value);
					else
						Console.Warning(
							"GameDB: Game requires different deinterlace mode but it has been overridden by user setting.");
				}
				break;
			case GSHWFixId::CPUSpriteRenderBW: config.UserHacks_CPUSpriteRenderBW = static_cast<u8>(value); break;
			case GSHWFixId::CPUSpriteRenderLevel: config.UserHacks_CPUSpriteRenderLevel = static_cast<u8>(value); break;
			case GSHWFixId::CPUCLUTRender: config.UserHacks_CPUCLUTRender = static_cast<u8>(value); break;
			case GSHWFixId::GPUTargetCLUT:
				if (InRange(value, 0, 2))
					config.UserHacks_GPUTargetCLUTMode = static_cast<u8>(value);
				break;
			case GSHWFixId::GPUPaletteConversion:
				// 0 turns palette conversion off and other values below 2 turn it on. From 2
				// upwards it is turned on only if texture preloading is 2, and otherwise left as
				// it is. A preloading fix earlier in the list has already been counted by then.
				if (value < 2)
					config.paltex = value != 0;
				else if (config.texture_preloading == 2)
					config.paltex = true;
				break;
			case GSHWFixId::MinimumBlendingLevel:
				if (InRange(value, 0, 5))
					config.accurate_blending_unit = std::max(config.accurate_blending_unit, static_cast<u8>(value));
				break;
			case GSHWFixId::MaximumBlendingLevel:
				if (InRange(value, 0, 5))
					config.accurate_blending_unit = std::min(config.accurate_blending_unit, static_cast<u8>(value));
				break;
			case GSHWFixId::RecommendedBlendingLevel:
				// Advice only: the level is not changed. It is compared with the global
				// configuration, while the two limits above write to config. The range test also
				// guards the name lookup for the recommended level.
				if (!software && InRange(value, 0, 5) && value > EmuConfig.GS.accurate_blending_unit)
					Host::AddKeyedOSDMessage("HWBlendingWarning",
						fmt::format(
							fmt::runtime(Translate(
								"{0} Current Blending Accuracy is {1}.\nRecommended Blending Accuracy for this game is {2}.\n"
								"You can adjust the blending level in Game Properties to improve\ngraphical "
								"quality, but this will increase system requirements.")),
							kIconRecommended, s_blending_option_names[std::min<u8>(EmuConfig.GS.accurate_blending_unit, 5)],
							s_blending_option_names[value]),
						10.0f);
				else
					Host::RemoveKeyedOSDMessage("HWBlendingWarning");
				break;
			case GSHWFixId::RecommendedAccurateAlphaTest:
				// Shown only for a value of exactly 1 while the option is off. The option is read
				// from config, so an AccurateAlphaTest fix applied earlier in the list makes the
				// notice unnecessary.
				if (!software && value == 1 && !config.HWAccurateAlphaTest)
					Host::AddKeyedOSDMessage("HWAlphaTestWarning",
						fmt::format(fmt::runtime(Translate(
										"{0} Accurate Alpha Test is currently disabled.\nThis game recommends enabling "
										"Accurate Alpha Test.\nYou can enable it in Game Properties to improve graphical\n"
										"accuracy, but this may increase system requirements.")),
							kIconRecommended),
						10.0f);
				else
					Host::RemoveKeyedOSDMessage("HWAlphaTestWarning");
				break;
			case GSHWFixId::RecommendedHWAA1:
				// Follows the same pattern as the alpha test advice, with its own key so that both
				// notices can be up at once.
				if (!software && value == 1 && !config.HWAA1)
					Host::AddKeyedOSDMessage("HWAA1Warning",
						fmt::format(
							fmt::runtime(Translate("{0} AA1 is currently disabled.\nThis game recommends enabling AA1.\nYou can "
												   "enable it in Game Properties to improve graphical\naccuracy, but this may "
												   "increase system requirements.")),
							kIconRecommended),
						10.0f);
				else
					Host::RemoveKeyedOSDMessage("HWAA1Warning");
				break;
			// The numbers come from the GS lookups made while the database was parsed; names that
			// were not found never got into the list.
			case GSHWFixId::GetSkipCount: config.GetSkipCountFunctionId = static_cast<s16>(value); break;
			case GSHWFixId::BeforeDraw: config.BeforeDrawFunctionId = static_cast<s16>(value); break;
			case GSHWFixId::MoveHandler: config.MoveHandlerFunctionId = static_cast<s16>(value); break;
			default: break;
		}
		Console.WriteLn("GameDB: Enabled GS Hardware Fix: %s to [mode=%d]", name, value);
	}

	// Keeps the end of the skipped range from falling below its start: start 3 with end 0 becomes
	// 3 and 3. It runs after the loop because both values must be final, and it covers manually
	// set values too.
	config.UserHacks_SkipDraw_End = std::max(config.UserHacks_SkipDraw_Start, config.UserHacks_SkipDraw_End);

	// One notice gathers all skipped fixes. It is taken down when nothing was skipped or the
	// software renderer is in use, so it does not outlast the settings that caused it.
	if (!software && !disabled.empty())
		Host::AddKeyedOSDMessage("HWFixesWarning",
			fmt::format("{} {}\n{}", kIconWarning,
				Translate("Manual GS hardware renderer fixes are enabled, automatic fixes were not applied:"), disabled),
			15.0f);
	else
		Host::RemoveKeyedOSDMessage("HWFixesWarning");
}
