/*
 * Holds the graphics options' behaviour: their defaults, their comparisons, the walk that loads or
 * saves them, and the rules that switch groups of them off. A new object starts from the
 * constructor's flags, and LoadSave then runs every setting through the wrapper, with the member's
 * current value as the default. The two Mask methods change the loaded members in place, so they
 * belong after loading. The comparisons exist at three levels, from every member down to a short
 * list of device-related ones. ShouldDump is a pure query over the loaded dump settings, asked
 * with a draw and a frame number.
 */
#include "Config.h"
#include "ConfigWrap.h"

#include "common/Console.h"
#include "EmuFolders.h"
#include "common/Path.h"

#include <algorithm>
#include <tuple>

namespace
{
	constexpr const char* GS_SECTION = "EmuCore/GS";

	// Turns a relative folder into one below EmuFolders::DataRoot, so DataRoot must be set before
	// the options are loaded. An empty string stays empty, because LoadSave takes it to mean that
	// no folder is configured; combining it with the root would hide that.
	void ResolveDumpDirectory(std::string& folder)
	{
		if (!folder.empty() && !Path::IsAbsolute(folder))
			folder = Path::Combine(EmuFolders::DataRoot, folder);
	}

	// Every member but the presentation pacing and aspect ones, as one comparable tuple.
	auto OptionMembers(const WexloConfig::GSOptions& o)
	{
		// std::tie holds references, so nothing is copied and the tuple must not outlive the
		// object. The on/off flags are not named one by one; they are compared as whole words
		// through bitset and bitset2. A new member that is not a flag has to be added here, or a
		// change to it goes unnoticed by OptionsAreEqual and operator==.
		return std::tie(o.bitset, o.bitset2, o.deinterlace_mode, o.linear_present_mode, o.StretchY, o.CropLeft, o.CropTop,
			o.CropRight, o.CropBottom, o.OsdScale, o.OsdMargin, o.OsdFontPath, o.OsdMessagesPos, o.OsdPerformancePos, o.Renderer,
			o.upscale_multiplier, o.accurate_blending_unit, o.filter, o.texture_preloading, o.GSDumpCompression, o.HWDownloadMode,
			o.CASMode, o.dithering_ps2, o.MaxAnisotropy, o.TVShader, o.GetSkipCountFunctionId, o.BeforeDrawFunctionId,
			o.MoveHandlerFunctionId, o.UserHacks_SkipDraw_Start, o.UserHacks_SkipDraw_End, o.UserHacks_AutoFlushLevel,
			o.UserHacks_HalfPixelOffset, o.UserHacks_round_sprite_offset, o.UserHacks_native_scaling, o.UserHacks_TCOffsetX,
			o.UserHacks_TCOffsetY, o.UserHacks_CPUSpriteRenderBW, o.UserHacks_CPUSpriteRenderLevel, o.UserHacks_CPUCLUTRender,
			o.UserHacks_GPUTargetCLUTMode, o.UserHacks_TextureInsideRt, o.UserHacks_Limit24BitDepth, o.UserHacks_BilinearHack,
			o.TriFilter, o.OverrideTextureBarriers, o.DepthFeedbackMode, o.CASSharpness, o.ShadeBoost_Brightness,
			o.ShadeBoost_Contrast, o.ShadeBoost_Saturation, o.ShadeBoost_Gamma, o.png_compression_level, o.extrathreads,
			o.extrathreads_height, o.SaveDrawStart, o.SaveDrawCount, o.SaveDrawBy, o.SaveFrameStart, o.SaveFrameCount,
			o.SaveFrameBy, o.ExclusiveFullscreenControl, o.ScreenshotSize, o.ScreenshotFormat, o.ScreenshotQuality,
			o.CaptureContainer, o.VideoCaptureCodec, o.VideoCaptureFormat, o.VideoCaptureParameters, o.AudioCaptureCodec,
			o.AudioCaptureParameters, o.VideoCaptureBitrate, o.VideoCaptureWidth, o.VideoCaptureHeight, o.AudioCaptureBitrate,
			o.Adapter, o.HWDumpDirectory, o.SWDumpDirectory);
	}

	// True when `value` is a multiple of `step`; a step of 0 matches only 0, a negative step acts
	// as its magnitude.
	bool MatchesStep(s32 value, s32 step)
	{
		// Handled apart because a remainder by 0 is undefined. ShouldDump passes a distance from
		// the start, so a step of 0 selects just the starting draw or frame.
		if (step == 0)
			return value == 0;
		// The widening to 64 bits comes before the negation, since the lowest s32 has no positive
		// counterpart in 32 bits. With value 6 and step -3 the magnitude is 3 and 6 % 3 is 0, a
		// match; 7 leaves 1 and is none.
		const s64 magnitude = step < 0 ? -static_cast<s64>(step) : step;
		return (static_cast<s64>(value) % magnitude) == 0;
	}
} // namespace

// Indexed by the numeric value of AspectRatio, so the order must follow that enum: value 2 goes
// with "4:3". EnumEntry hands over only the pointer and no length, which makes the closing nullptr
// the end mark of the list. The texts are what the settings are matched against, so rewording one
// orphans values already stored.
const char* const WexloConfig::GSOptions::AspectRatioNames[] = {"Stretch", "Auto 4:3/3:2", "4:3", "16:9", "10:7", nullptr};

// Parallel to AspectRatioNames except for index 0, which is "Off" here instead of "Stretch".
const char* const WexloConfig::GSOptions::FMVAspectRatioSwitchNames[] = {"Off", "Auto 4:3/3:2", "4:3", "16:9", "10:7", nullptr};

// Gives a display name only; LoadSave passes the renderer as a number, so these texts can change
// without affecting stored settings. A value outside the enum yields an empty string, not null.
const char* WexloConfig::GSOptions::GetRendererName(GSRendererType type)
{
	switch (type)
	{
		case GSRendererType::Auto: return "Auto";
		case GSRendererType::DX11: return "Direct3D 11";
		case GSRendererType::Null: return "Null";
		case GSRendererType::OGL: return "OpenGL";
		case GSRendererType::SW: return "Software";
		case GSRendererType::VK: return "Vulkan";
		case GSRendererType::DX12: return "Direct3D 12";
		case GSRendererType::Metal: return "Metal";
		default: return "";
	}
}

// Maps a three-way setting: -1 or any other negative number gives no value, 0 gives false, and 1
// or any other positive number gives true. Callers must test for the empty result before reading
// the bool.
std::optional<bool> WexloConfig::GSOptions::TriStateToOptionalBoolean(int value)
{
	if (value < 0)
		return std::nullopt;
	return value != 0;
}

// Sets the flags that are on by default. They matter beyond construction, because LoadSave offers
// the current value of each member as the default for its key.
WexloConfig::GSOptions::GSOptions()
{
	// The whole word is cleared before single flags are raised; clearing it afterwards would wipe
	// them. The same order applies to bitset2 below.
	bitset = 0;
	pcrtc_antiblur = true;
	SkipDuplicateFrames = true;
	OsdShowIndicators = true;
	OsdShowVideoCapture = true;
	OsdShowInputRec = true;
	autoflush_sw = true;
	mipmap = true;
	hw_mipmap = true;

	bitset2 = 0;
	DumpDirectTextures = true;
	DumpPaletteTextures = true;
	LoadTextureReplacementsAsync = true;
	EnableVideoCapture = true;
	EnableAudioCapture = true;
}

// The strictest comparison: the pacing and aspect members that OptionMembers leaves out are
// checked here, and the rest is delegated to OptionsAreEqual. The few plain comparisons run first,
// so a difference in them skips the long tuple.
bool WexloConfig::GSOptions::operator==(const GSOptions& right) const
{
	return VsyncQueueSize == right.VsyncQueueSize && FramerateNTSC == right.FramerateNTSC && FrameratePAL == right.FrameratePAL &&
		AspectRatio == right.AspectRatio && FMVAspectRatioSwitch == right.FMVAspectRatioSwitch && OptionsAreEqual(right);
}

// Can be true while operator== is false, for instance when only FramerateNTSC or AspectRatio
// differs.
bool WexloConfig::GSOptions::OptionsAreEqual(const GSOptions& right) const
{
	return OptionMembers(*this) == OptionMembers(right);
}

// Names its flags singly instead of comparing bitset and bitset2, so that toggling an unrelated
// flag, such as an OSD one, does not make the result false. An option that should count here must
// be added by hand.
bool WexloConfig::GSOptions::RestartOptionsAreEqual(const GSOptions& right) const
{
	return Renderer == right.Renderer && Adapter == right.Adapter && UseDebugDevice == right.UseDebugDevice &&
		UseBlitSwapChain == right.UseBlitSwapChain && DisableShaderCache == right.DisableShaderCache &&
		DisableFramebufferFetch == right.DisableFramebufferFetch &&
		DisableVertexShaderExpand == right.DisableVertexShaderExpand && HWAA1 == right.HWAA1 &&
		OverrideTextureBarriers == right.OverrideTextureBarriers && DepthFeedbackMode == right.DepthFeedbackMode &&
		ExclusiveFullscreenControl == right.ExclusiveFullscreenControl;
}

// One walk serves both directions, with the wrapper deciding whether values are read or written.
// The macros expect the parameter to be called wrap and use the member's name as the key, so
// renaming a member also renames its stored key.
void WexloConfig::GSOptions::LoadSave(SettingsWrapper& wrap)
{
	const char* const S = GS_SECTION;

	// The flag macro assigns the returned value, which also works for bit-field members, since
	// those cannot bind to a non-const reference. WRAP_ENTRY drops the result and lets the wrapper
	// change the member itself.
	WRAP_BITBOOL(S, VsyncEnable);
	WRAP_BITBOOL(S, DisableMailboxPresentation);
	WRAP_BITBOOL(S, ExtendedUpscalingMultipliers);
	WRAP_ENTRY(S, VsyncQueueSize);
	WRAP_ENTRY(S, FramerateNTSC);
	WRAP_ENTRY(S, FrameratePAL);
	WRAP_ENUM(S, AspectRatio, AspectRatioNames);
	WRAP_ENUM(S, FMVAspectRatioSwitch, FMVAspectRatioSwitchNames);
	// WRAP_BITFIELD carries the value as an int and casts it back to the member's own type, so it
	// fits enums and narrow integers alike. No range check happens in the cast.
	WRAP_BITFIELD(S, ScreenshotSize);
	WRAP_BITFIELD(S, ScreenshotFormat);
	WRAP_ENTRY(S, ScreenshotQuality);
	WRAP_BITBOOL(S, OrganizeScreenshotsByGame);
	WRAP_BITBOOL(S, OrganizeVideoCaptureByGame);
	WRAP_ENTRY(S, StretchY);
	WRAP_ENTRY(S, CropLeft);
	WRAP_ENTRY(S, CropTop);
	WRAP_ENTRY(S, CropRight);
	WRAP_ENTRY(S, CropBottom);

	WRAP_BITBOOL(S, pcrtc_antiblur);
	WRAP_BITBOOL(S, disable_interlace_offset);
	WRAP_BITBOOL(S, pcrtc_offsets);
	WRAP_BITBOOL(S, pcrtc_overscan);
	WRAP_BITBOOL(S, IntegerScaling);
	WRAP_BITBOOL(S, UseDebugDevice);
	WRAP_BITBOOL(S, UseBlitSwapChain);
	WRAP_BITBOOL(S, DisableShaderCache);
	WRAP_BITBOOL(S, DisableFramebufferFetch);
	WRAP_BITBOOL(S, DisableVertexShaderExpand);
	WRAP_BITBOOL(S, SkipDuplicateFrames);
	WRAP_BITBOOL(S, OsdShowSpeed);
	WRAP_BITBOOL(S, OsdShowFPS);
	WRAP_BITBOOL(S, OsdShowVPS);
	WRAP_BITBOOL(S, OsdShowCPU);
	WRAP_BITBOOL(S, OsdShowGPU);
	WRAP_BITBOOL(S, OsdShowGPUDebug);
	WRAP_BITBOOL(S, OsdShowGPUStats);
	WRAP_BITBOOL(S, OsdShowResolution);
	WRAP_BITBOOL(S, OsdShowGSStats);
	WRAP_BITBOOL(S, OsdShowIndicators);
	WRAP_BITBOOL(S, OsdShowSettings);
	WRAP_BITBOOL(S, OsdshowPatches);
	WRAP_BITBOOL(S, OsdShowInputs);
	WRAP_BITBOOL(S, OsdShowFrameTimes);
	WRAP_BITBOOL(S, OsdShowVersion);
	WRAP_BITBOOL(S, OsdShowHardwareInfo);
	WRAP_BITBOOL(S, OsdShowVideoCapture);
	WRAP_BITBOOL(S, OsdShowInputRec);
	WRAP_BITBOOL(S, OsdShowTextureReplacements);
	WRAP_BITBOOL(S, OsdBoldText);

	WRAP_BITBOOL(S, HWSpinGPUForReadbacks);
	WRAP_BITBOOL(S, HWSpinCPUForReadbacks);
	WRAP_BITBOOL(S, paltex);
	WRAP_BITBOOL(S, autoflush_sw);
	WRAP_BITBOOL(S, preload_frame_with_gs_data);
	WRAP_BITBOOL(S, mipmap);
	WRAP_BITBOOL(S, UserHacks);
	WRAP_BITBOOL(S, UserHacks_align_sprite_X);
	WRAP_BITFIELD(S, UserHacks_AutoFlushLevel);
	WRAP_BITBOOL(S, UserHacks_CPU_FB_Conversion);
	WRAP_BITBOOL(S, UserHacks_ReadTCOnClose);
	WRAP_BITBOOL(S, UserHacks_DisableDepthSupport);
	WRAP_BITBOOL(S, UserHacks_DisablePartialInvalidation);
	WRAP_BITBOOL(S, UserHacks_Disable_Safe_Features);
	WRAP_BITBOOL(S, UserHacks_DisableRenderFixes);
	WRAP_BITBOOL(S, UserHacks_merge_pp_sprite);
	WRAP_BITBOOL(S, UserHacks_ForceEvenSpritePosition);
	WRAP_BITFIELD(S, UserHacks_BilinearHack);
	WRAP_BITBOOL(S, UserHacks_NativePaletteDraw);
	WRAP_BITFIELD(S, UserHacks_TextureInsideRt);
	WRAP_BITFIELD(S, UserHacks_Limit24BitDepth);
	WRAP_BITBOOL(S, UserHacks_EstimateTextureRegion);
	WRAP_BITBOOL(S, UserHacks_DrawBuffering);
	WRAP_BITBOOL(S, fxaa);
	WRAP_BITBOOL(S, ShadeBoost);

	WRAP_BITBOOL(S, DumpGSData);
	WRAP_BITBOOL(S, SaveRT);
	WRAP_BITBOOL(S, SaveFrame);
	WRAP_BITBOOL(S, SaveTexture);
	WRAP_BITBOOL(S, SaveDepth);
	WRAP_BITBOOL(S, SaveAlpha);
	WRAP_BITBOOL(S, SaveInfo);
	WRAP_BITBOOL(S, SaveTransferImages);
	WRAP_BITBOOL(S, SaveDrawStats);
	WRAP_BITBOOL(S, SaveFrameStats);
	WRAP_BITBOOL(S, SaveHWConfig);
	WRAP_BITBOOL(S, DumpReplaceableTextures);
	WRAP_BITBOOL(S, DumpReplaceableMipmaps);
	WRAP_BITBOOL(S, DumpTexturesWithFMVActive);
	WRAP_BITBOOL(S, DumpDirectTextures);
	WRAP_BITBOOL(S, DumpPaletteTextures);
	WRAP_BITBOOL(S, LoadTextureReplacements);
	WRAP_BITBOOL(S, LoadTextureReplacementsAsync);
	WRAP_BITBOOL(S, PrecacheTextureReplacements);
	WRAP_BITBOOL(S, EnableVideoCapture);
	WRAP_BITBOOL(S, EnableVideoCaptureParameters);
	WRAP_BITBOOL(S, VideoCaptureAutoResolution);
	WRAP_BITBOOL(S, EnableAudioCapture);
	WRAP_BITBOOL(S, EnableAudioCaptureParameters);

	WRAP_BITFIELD(S, linear_present_mode);
	WRAP_BITFIELD(S, deinterlace_mode);
	WRAP_ENTRY(S, OsdScale);
	WRAP_ENTRY(S, OsdMargin);
	WRAP_ENTRY(S, OsdFontPath);
	WRAP_BITFIELD(S, OsdMessagesPos);
	WRAP_BITFIELD(S, OsdPerformancePos);
	WRAP_BITFIELD(S, Renderer);
	WRAP_ENTRY(S, upscale_multiplier);

	WRAP_BITBOOL(S, hw_mipmap);
	WRAP_BITBOOL(S, HWAccurateAlphaTest);
	WRAP_BITBOOL(S, HWAA1);
	WRAP_BITBOOL(S, UseDebugBlend);
	WRAP_BITBOOL(S, HWROV);
	WRAP_BITBOOL(S, HWROVLogging);
	WRAP_BITBOOL(S, HWROVBarriersVK);
	WRAP_BITFIELD(S, accurate_blending_unit);
	WRAP_BITFIELD(S, filter);
	WRAP_BITFIELD(S, texture_preloading);
	WRAP_BITFIELD(S, GSDumpCompression);
	WRAP_BITFIELD(S, HWDownloadMode);
	WRAP_BITFIELD(S, CASMode);
	WRAP_BITFIELD(S, CASSharpness);
	WRAP_BITFIELD(S, dithering_ps2);
	WRAP_BITFIELD(S, MaxAnisotropy);
	WRAP_BITFIELD(S, extrathreads);
	WRAP_BITFIELD(S, extrathreads_height);
	WRAP_BITFIELD(S, TVShader);
	WRAP_BITFIELD(S, UserHacks_SkipDraw_Start);
	WRAP_BITFIELD(S, UserHacks_SkipDraw_End);
	// Keeps the range from ending before it starts: a start of 5 with an end of 2 becomes 5 to 5.
	// It has to follow both entries, or it would compare against an end that is about to be
	// replaced.
	UserHacks_SkipDraw_End = std::max(UserHacks_SkipDraw_Start, UserHacks_SkipDraw_End);

	WRAP_BITFIELD(S, UserHacks_HalfPixelOffset);
	WRAP_BITFIELD(S, UserHacks_round_sprite_offset);
	WRAP_BITFIELD(S, UserHacks_native_scaling);
	WRAP_BITFIELD(S, UserHacks_TCOffsetX);
	WRAP_BITFIELD(S, UserHacks_TCOffsetY);
	WRAP_BITFIELD(S, UserHacks_CPUSpriteRenderBW);
	WRAP_BITFIELD(S, UserHacks_CPUSpriteRenderLevel);
	WRAP_BITFIELD(S, UserHacks_CPUCLUTRender);
	WRAP_BITFIELD(S, UserHacks_GPUTargetCLUTMode);
	WRAP_BITFIELD(S, TriFilter);
	WRAP_BITFIELD(S, OverrideTextureBarriers);
	WRAP_BITFIELD(S, DepthFeedbackMode);

	WRAP_BITFIELD(S, ShadeBoost_Brightness);
	WRAP_BITFIELD(S, ShadeBoost_Contrast);
	WRAP_BITFIELD(S, ShadeBoost_Saturation);
	WRAP_BITFIELD(S, ShadeBoost_Gamma);
	WRAP_BITFIELD(S, ExclusiveFullscreenControl);
	WRAP_BITFIELD(S, png_compression_level);
	WRAP_BITFIELD(S, SaveDrawStart);
	WRAP_BITFIELD(S, SaveDrawCount);
	WRAP_BITFIELD(S, SaveDrawBy);
	WRAP_BITFIELD(S, SaveFrameStart);
	WRAP_BITFIELD(S, SaveFrameCount);
	WRAP_BITFIELD(S, SaveFrameBy);

	WRAP_ENTRY(S, CaptureContainer);
	WRAP_ENTRY(S, VideoCaptureCodec);
	WRAP_ENTRY(S, VideoCaptureFormat);
	WRAP_ENTRY(S, VideoCaptureParameters);
	WRAP_ENTRY(S, AudioCaptureCodec);
	WRAP_ENTRY(S, AudioCaptureParameters);
	WRAP_BITFIELD(S, VideoCaptureBitrate);
	WRAP_BITFIELD(S, VideoCaptureWidth);
	WRAP_BITFIELD(S, VideoCaptureHeight);
	WRAP_BITFIELD(S, AudioCaptureBitrate);
	WRAP_ENTRY(S, Adapter);

	WRAP_ENTRY(S, HWDumpDirectory);
	// The resolved path replaces the member, so later readers of the option see the full folder
	// and need not know about DataRoot.
	ResolveDumpDirectory(HWDumpDirectory);
	WRAP_ENTRY(S, SWDumpDirectory);
	ResolveDumpDirectory(SWDumpDirectory);

	// One missing folder is enough to turn dumping off, and the test must come after both folders
	// have been walked. The entry for DumpGSData was handled further up, so clearing it here
	// changes only the member, not what this walk stored.
	if (DumpGSData && (HWDumpDirectory.empty() || SWDumpDirectory.empty()))
	{
		Console.WriteLn(Color_StrongRed, "Draw dumping is enabled but directory is unconfigured, please set one.");
		DumpGSData = false;
	}
}

// With the UserHacks switch off, resets the individual hacks to their neutral values so that other
// code can read them without checking the switch. The members themselves are overwritten; saving
// this object afterwards would store the zeros in place of the user's choices.
void WexloConfig::GSOptions::MaskUserHacks()
{
	if (UserHacks)
		return;

	UserHacks_AutoFlushLevel = 0;
	UserHacks_HalfPixelOffset = 0;
	UserHacks_round_sprite_offset = 0;
	UserHacks_native_scaling = 0;
	UserHacks_TextureInsideRt = 0;
	UserHacks_Limit24BitDepth = 0;
	UserHacks_BilinearHack = 0;
	UserHacks_SkipDraw_Start = 0;
	UserHacks_SkipDraw_End = 0;
	UserHacks_TCOffsetX = 0;
	UserHacks_TCOffsetY = 0;
	UserHacks_CPUSpriteRenderBW = 0;
	UserHacks_CPUSpriteRenderLevel = 0;
	UserHacks_CPUCLUTRender = 0;
	UserHacks_GPUTargetCLUTMode = 0;

	// These two lack the UserHacks_ prefix but are governed by the same switch.
	paltex = false;
	preload_frame_with_gs_data = false;
	UserHacks_align_sprite_X = false;
	UserHacks_CPU_FB_Conversion = false;
	UserHacks_ReadTCOnClose = false;
	UserHacks_DisableDepthSupport = false;
	UserHacks_DisablePartialInvalidation = false;
	UserHacks_Disable_Safe_Features = false;
	UserHacks_DisableRenderFixes = false;
	UserHacks_merge_pp_sprite = false;
	UserHacks_ForceEvenSpritePosition = false;
	UserHacks_NativePaletteDraw = false;
	UserHacks_EstimateTextureRegion = false;
	UserHacks_DrawBuffering = false;
}

// Clears the hacks that are tied to upscaling when the multiplier is 1.0 or lower; at 2.0 nothing
// changes. It does not look at UserHacks, and hacks outside this subset, such as the skip-draw
// range, keep their values.
void WexloConfig::GSOptions::MaskUpscalingHacks()
{
	if (upscale_multiplier > 1.0f)
		return;

	UserHacks_BilinearHack = 0;
	UserHacks_HalfPixelOffset = 0;
	UserHacks_round_sprite_offset = 0;
	UserHacks_native_scaling = 0;
	UserHacks_TCOffsetX = 0;
	UserHacks_TCOffsetY = 0;

	UserHacks_align_sprite_X = false;
	UserHacks_merge_pp_sprite = false;
	UserHacks_ForceEvenSpritePosition = false;
	UserHacks_NativePaletteDraw = false;
}

// Works by exclusion, so Auto counts as hardware even though no concrete renderer has been chosen
// yet.
bool WexloConfig::GSOptions::UseHardwareRenderer() const
{
	return Renderer != GSRendererType::Null && Renderer != GSRendererType::SW;
}

// A draw is dumped only if both its draw number and its frame number fall in their windows and on
// their steps. With SaveDrawStart 10, SaveDrawCount 5 and SaveDrawBy 2, the distances 0, 2 and 4
// pass, which are draws 10, 12 and 14.
bool WexloConfig::GSOptions::ShouldDump(u64 draw, int frame) const
{
	if (!DumpGSData)
		return false;

	// Differences wrap in 32 bits, as the draw counter's low half does.
	const s32 d = static_cast<s32>(static_cast<u32>(draw) - static_cast<u32>(SaveDrawStart));
	// A negative count means no upper limit, while a count of 0 admits nothing. The sign test is
	// needed because a distance of -2 would otherwise pass a step of 2.
	if (d < 0 || (SaveDrawCount >= 0 && d >= SaveDrawCount) || !MatchesStep(d, SaveDrawBy))
		return false;

	// The frame window follows the same rules: start 100 with count 1 admits frame 100 alone,
	// since frame 101 has distance 1.
	const s32 f = static_cast<s32>(static_cast<u32>(frame) - static_cast<u32>(SaveFrameStart));
	if (f < 0 || (SaveFrameCount >= 0 && f >= SaveFrameCount))
		return false;
	return MatchesStep(f, SaveFrameBy);
}
