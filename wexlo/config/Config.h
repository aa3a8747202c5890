// The emulator's configuration record: every option group with its defaults, its packed flag
// words and one LoadSave walk per group that loads, saves or clears it through a SettingsWrapper.
#pragma once

#include "common/Types.h"
#include "wexlo/config/AudioSettings.h"
#include "wexlo/config/ConfigDevices.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Used here by reference and pointer alone, so a declaration is enough and the header need not
// include either class.
class SettingsInterface;
class SettingsWrapper;

// The values are set by hand and have gaps, so they cannot index a table directly. Auto is
// negative, which is why the underlying type is signed.
enum class GSRendererType : s8
{
	Auto = -1,
	DX11 = 3,
	Null = 11,
	OGL = 12,
	SW = 13,
	VK = 14,
	DX12 = 15,
	Metal = 17,
};

enum class GSVSyncMode : u8
{
	Disabled = 0,
	FIFO = 1,
	Mailbox = 2,
};

enum class AspectRatioType : u8
{
	Stretch,
	RAuto4_3_3_2,
	R4_3,
	R16_9,
	R10_7,
	MaxCount
};

// Values 1 to 4 match AspectRatioType, but 0 does not: it is Off here and Stretch there. A plain
// cast between the two is therefore wrong for 0.
enum class FMVAspectRatioSwitchType : u8
{
	Off,
	RAuto4_3_3_2,
	R4_3,
	R16_9,
	R10_7,
	MaxCount
};

enum class SPU2SyncMode : u8
{
	Disabled,
	TimeStretch,
	Count
};

// Runs in the same order as the flags of GamefixOptions: Fix_EETiming is 5 and EETimingHack is the
// sixth flag. Keep both lists in step when adding a fix; GamefixId_COUNT has to stay last to
// remain the count.
enum GamefixId
{
	Fix_FpuMultiply = 0,
	Fix_GoemonTlbMiss,
	Fix_SoftwareRendererFMV,
	Fix_SkipMpeg,
	Fix_OPHFlag,
	Fix_EETiming,
	Fix_InstantDMA,
	Fix_DMABusy,
	Fix_GIFFIFO,
	Fix_VIFFIFO,
	Fix_VIF1Stall,
	Fix_VuAddSub,
	Fix_Ibit,
	Fix_VUSync,
	Fix_VUOverflow,
	Fix_XGKick,
	Fix_BlitInternalFPS,
	Fix_FullVU0Sync,
	GamefixId_COUNT
};

// These ids do not follow the flag order of SpeedhackOptions: SpeedHack_MVUFlag is 0, while
// vuFlagHack is the fourth flag. SpeedHack_EECycleRate stands for a signed number and not a flag,
// which is why SpeedhackOptions::Set takes an int.
enum SpeedHack
{
	SpeedHack_MVUFlag = 0,
	SpeedHack_InstantVU1,
	SpeedHack_MTVU,
	SpeedHack_EECycleRate,
	SpeedHack_MaxCount
};

// An image of the host's floating-point control register as the emulated FPU and vector units
// want it: bits 22-23 hold the rounding mode, bit 24 flushes denormals to zero.
struct FPControlRegister
{
	static constexpr u64 ROUNDING_SHIFT = 22;
	// The mask is 0xC00000. With the flush bit 0x1000000, an image of 0x1C00000 reads as ChopZero
	// with denormals flushed.
	static constexpr u64 ROUNDING_MASK = u64{3} << ROUNDING_SHIFT;
	static constexpr u64 FLUSH_TO_ZERO_BIT = u64{1} << 24;

	// Rounding field values of the register.
	enum RoundMode : u32
	{
		Nearest = 0,
		PlusInfinity = 1,
		MinusInfinity = 2,
		ChopZero = 3,
	};

	// There is no default value: a record made without an initialiser must be filled before it is
	// read. The setters below change only their own bits, so they do not make an unset image
	// valid.
	u64 bitmask;

	// The settings speak of rounding as 0 nearest, 1 negative, 2 positive, 3 chop; the register's
	// field has the two directed modes the other way round. The same swap converts both ways.
	static constexpr u32 SwapDirectedRounding(u32 mode) { return (mode == 1 || mode == 2) ? 3 - mode : mode; }

	// Returns the register's numbering, so 2 means towards minus infinity here, while the settings
	// call that 1.
	constexpr u32 GetRoundMode() const { return static_cast<u32>((bitmask & ROUNDING_MASK) >> ROUNDING_SHIFT); }
	// The rounding mode in the settings' numbering.
	constexpr u32 GetRoundModeSetting() const { return SwapDirectedRounding(GetRoundMode()); }
	// Expects the register's numbering; a value from the settings must go through
	// SwapDirectedRounding first, which turns 1 (negative) into 2. Only the low two bits of mode
	// are used, and the other bits of the image are kept.
	constexpr void SetRoundMode(u32 mode) { bitmask = (bitmask & ~ROUNDING_MASK) | ((u64{mode} & 3) << ROUNDING_SHIFT); }
	constexpr bool GetFlushToZero() const { return (bitmask & FLUSH_TO_ZERO_BIT) != 0; }
	constexpr void SetFlushToZero(bool ftz) { bitmask = ftz ? (bitmask | FLUSH_TO_ZERO_BIT) : (bitmask & ~FLUSH_TO_ZERO_BIT); }

	// Compares the whole image, so a difference outside the rounding and flush bits also makes two
	// values unequal.
	constexpr bool operator==(const FPControlRegister& other) const { return bitmask == other.bitmask; }
};

// Holds one member per option group. Most groups overlay their flags with an integer named bitset,
// so that a constructor can clear them, or a comparison test them, in one operation. Settings are
// stored by key name and not as these words, so the order of the flags does not affect saved
// files. Bit-fields cannot be passed by reference, so a LoadSave walk has to assign each flag from
// a returned value.
struct WexloConfig
{
	struct RecompilerOptions
	{
		union
		{
			// The 18 flags use part of the word, but operator== compares all 32 bits. The unused
			// bits must therefore be equal in both records, which clearing the word before setting
			// flags ensures.
			u32 bitset;
			struct
			{
				bool EnableEE : 1;
				bool EnableIOP : 1;
				bool EnableVU0 : 1;
				bool EnableVU1 : 1;
				bool vu0Overflow : 1;
				bool vu0ExtraOverflow : 1;
				bool vu0SignOverflow : 1;
				bool vu0Underflow : 1;
				bool vu1Overflow : 1;
				bool vu1ExtraOverflow : 1;
				bool vu1SignOverflow : 1;
				bool vu1Underflow : 1;
				bool fpuOverflow : 1;
				bool fpuExtraOverflow : 1;
				bool fpuFullMode : 1;
				bool EnableEECache : 1;
				bool EnableFastmem : 1;
				bool PauseOnTLBMiss : 1;
			};
		};

		RecompilerOptions();
		void LoadSave(SettingsWrapper& wrap);

		u32 GetEEClampMode() const;
		u32 GetVUClampMode() const;

		bool operator==(const RecompilerOptions& other) const { return bitset == other.bitset; }
	};

	struct CpuOptions
	{
		// Changing this alone leaves two CpuOptions equal, so code that reacts to it has to
		// compare it separately.
		bool ExtraMemory = false;
		RecompilerOptions Recompiler;
		FPControlRegister FPU;
		FPControlRegister FPUDiv;
		FPControlRegister VU0;
		FPControlRegister VU1;

		CpuOptions();
		// The recompiler options and the four control registers; ExtraMemory does not count.
		bool operator==(const CpuOptions& other) const;
		bool CpusChanged(const CpuOptions& other) const;
	};

	struct GSOptions
	{
		// Declared without a length, so code that sees only this header cannot take the array's
		// size.
		static const char* const AspectRatioNames[];
		static const char* const FMVAspectRatioSwitchNames[];

		static const char* GetRendererName(GSRendererType type);
		// -1/0/1 settings: negative means no preference.
		static std::optional<bool> TriStateToOptionalBoolean(int value);

		union
		{
			// The flags below number 64 and fill this word completely. One more would fall outside
			// it, where clearing or comparing bitset would miss it; a new flag belongs in the
			// second word.
			u64 bitset;
			struct
			{
				// Takes up the first bit, so that VsyncEnable starts at the second. Removing it
				// would shift each flag after it.
				bool PadFlag0 : 1;
				bool VsyncEnable : 1;
				bool DisableMailboxPresentation : 1;
				bool ExtendedUpscalingMultipliers : 1;
				bool pcrtc_antiblur : 1;
				bool disable_interlace_offset : 1;
				bool pcrtc_offsets : 1;
				bool pcrtc_overscan : 1;
				bool IntegerScaling : 1;
				bool UseDebugDevice : 1;
				bool UseDebugBlend : 1;
				bool UseBlitSwapChain : 1;
				bool DisableShaderCache : 1;
				bool DisableFramebufferFetch : 1;
				bool DisableVertexShaderExpand : 1;
				bool SkipDuplicateFrames : 1;
				bool OsdShowSpeed : 1;
				bool OsdShowFPS : 1;
				bool OsdShowVPS : 1;
				bool OsdShowResolution : 1;
				bool OsdShowGSStats : 1;
				bool OsdShowCPU : 1;
				bool OsdShowGPU : 1;
				bool OsdShowGPUDebug : 1;
				bool OsdShowGPUStats : 1;
				bool OsdShowIndicators : 1;
				bool OsdShowFrameTimes : 1;
				bool OsdShowHardwareInfo : 1;
				bool OsdShowVersion : 1;
				bool OsdShowSettings : 1;
				bool OsdshowPatches : 1;
				bool OsdShowInputs : 1;
				bool OsdShowVideoCapture : 1;
				bool OsdShowInputRec : 1;
				bool OsdShowTextureReplacements : 1;
				bool OsdBoldText : 1;
				bool HWSpinGPUForReadbacks : 1;
				bool HWSpinCPUForReadbacks : 1;
				bool paltex : 1;
				bool autoflush_sw : 1;
				bool preload_frame_with_gs_data : 1;
				bool mipmap : 1;
				bool hw_mipmap : 1;
				bool HWAccurateAlphaTest : 1;
				bool HWAA1 : 1;
				bool HWROV : 1;
				bool HWROVLogging : 1;
				bool HWROVBarriersVK : 1;
				bool UserHacks : 1;
				bool UserHacks_align_sprite_X : 1;
				bool UserHacks_CPU_FB_Conversion : 1;
				bool UserHacks_ReadTCOnClose : 1;
				bool UserHacks_DisableDepthSupport : 1;
				bool UserHacks_DisablePartialInvalidation : 1;
				bool UserHacks_Disable_Safe_Features : 1;
				bool UserHacks_DisableRenderFixes : 1;
				bool UserHacks_merge_pp_sprite : 1;
				bool UserHacks_ForceEvenSpritePosition : 1;
				bool UserHacks_NativePaletteDraw : 1;
				bool UserHacks_EstimateTextureRegion : 1;
				bool UserHacks_DrawBuffering : 1;
				bool RewriteLargeST : 1;
				bool fxaa : 1;
				bool ShadeBoost : 1;
			};
		};

		union
		{
			// A separate word with its own 26 flags, so 38 bits are still free. Code that clears
			// or compares the flags as words has to handle both this and bitset.
			u64 bitset2;
			struct
			{
				bool DumpGSData : 1;
				bool SaveRT : 1;
				bool SaveFrame : 1;
				bool SaveTexture : 1;
				bool SaveDepth : 1;
				bool SaveAlpha : 1;
				bool SaveInfo : 1;
				bool SaveTransferImages : 1;
				bool SaveDrawStats : 1;
				bool SaveFrameStats : 1;
				bool SaveHWConfig : 1;
				bool DumpReplaceableTextures : 1;
				bool DumpReplaceableMipmaps : 1;
				bool DumpTexturesWithFMVActive : 1;
				bool DumpDirectTextures : 1;
				bool DumpPaletteTextures : 1;
				bool LoadTextureReplacements : 1;
				bool LoadTextureReplacementsAsync : 1;
				bool PrecacheTextureReplacements : 1;
				bool EnableVideoCapture : 1;
				bool EnableVideoCaptureParameters : 1;
				bool VideoCaptureAutoResolution : 1;
				bool EnableAudioCapture : 1;
				bool EnableAudioCaptureParameters : 1;
				bool OrganizeScreenshotsByGame : 1;
				bool OrganizeVideoCaptureByGame : 1;
			};
		};

		s32 VsyncQueueSize = 2;
		float FramerateNTSC = 59.94f;
		float FrameratePAL = 50.0f;
		AspectRatioType AspectRatio = AspectRatioType::RAuto4_3_3_2;
		FMVAspectRatioSwitchType FMVAspectRatioSwitch = FMVAspectRatioSwitchType::Off;
		u8 deinterlace_mode = 0;
		u8 linear_present_mode = 1;
		float StretchY = 100.0f;
		s32 CropLeft = 0;
		s32 CropTop = 0;
		s32 CropRight = 0;
		s32 CropBottom = 0;
		float OsdScale = 100.0f;
		float OsdMargin = 10.0f;
		std::string OsdFontPath;
		u8 OsdMessagesPos = 1;
		u8 OsdPerformancePos = 3;
		// Auto is a request and not an actual renderer, so the value has to be resolved before a
		// device can be chosen from it.
		GSRendererType Renderer = GSRendererType::Auto;
		float upscale_multiplier = 1.0f;
		u8 accurate_blending_unit = 1;
		u8 filter = 2;
		u8 texture_preloading = 2;
		u8 GSDumpCompression = 2;
		u8 HWDownloadMode = 0;
		u8 CASMode = 0;
		u8 dithering_ps2 = 2;
		u8 MaxAnisotropy = 0;
		u8 TVShader = 0;
		s16 GetSkipCountFunctionId = -1;
		s16 BeforeDrawFunctionId = -1;
		s16 MoveHandlerFunctionId = -1;
		s32 UserHacks_SkipDraw_Start = 0;
		s32 UserHacks_SkipDraw_End = 0;
		u8 UserHacks_AutoFlushLevel = 0;
		u8 UserHacks_HalfPixelOffset = 0;
		s8 UserHacks_round_sprite_offset = 0;
		u8 UserHacks_native_scaling = 0;
		s32 UserHacks_TCOffsetX = 0;
		s32 UserHacks_TCOffsetY = 0;
		u8 UserHacks_CPUSpriteRenderBW = 0;
		u8 UserHacks_CPUSpriteRenderLevel = 0;
		u8 UserHacks_CPUCLUTRender = 0;
		u8 UserHacks_GPUTargetCLUTMode = 0;
		u8 UserHacks_TextureInsideRt = 0;
		u8 UserHacks_Limit24BitDepth = 0;
		u8 UserHacks_BilinearHack = 0;
		// Signed because the default is -1; in a u8 it would become 255 and no longer test as
		// negative.
		s8 TriFilter = -1;
		s8 OverrideTextureBarriers = -1;
		u8 DepthFeedbackMode = 1;
		u8 CASSharpness = 50;
		u8 ShadeBoost_Brightness = 50;
		u8 ShadeBoost_Contrast = 50;
		u8 ShadeBoost_Saturation = 50;
		u8 ShadeBoost_Gamma = 50;
		u8 png_compression_level = 1;
		u16 extrathreads = 2;
		u16 extrathreads_height = 4;
		s32 SaveDrawStart = 0;
		s32 SaveDrawCount = 5000;
		s32 SaveDrawBy = 1;
		s32 SaveFrameStart = 0;
		s32 SaveFrameCount = -1;
		s32 SaveFrameBy = 1;
		// Negative by default, so the type has to stay signed for a negative value to survive.
		s8 ExclusiveFullscreenControl = -1;
		u8 ScreenshotSize = 0;
		u8 ScreenshotFormat = 0;
		s32 ScreenshotQuality = 90;
		std::string CaptureContainer = "mp4";
		std::string VideoCaptureCodec;
		std::string VideoCaptureFormat;
		std::string VideoCaptureParameters;
		std::string AudioCaptureCodec;
		std::string AudioCaptureParameters;
		s32 VideoCaptureBitrate = 6000;
		s32 VideoCaptureWidth = 640;
		s32 VideoCaptureHeight = 480;
		s32 AudioCaptureBitrate = 192;
		std::string Adapter;
		std::string HWDumpDirectory;
		std::string SWDumpDirectory;

		GSOptions();
		// Copying takes each union over as raw bits, so both flag words travel whole, together
		// with the strings and numbers.
		GSOptions(const GSOptions&) = default;
		GSOptions(GSOptions&&) = default;
		GSOptions& operator=(const GSOptions&) = default;
		GSOptions& operator=(GSOptions&&) = default;

		void LoadSave(SettingsWrapper& wrap);

		// Neither this nor MaskUpscalingHacks is const: they may alter the record itself, and a
		// later save of the same record would store what they left. Use a copy where the user's
		// own choices must survive.
		void MaskUserHacks();
		void MaskUpscalingHacks();

		bool UseHardwareRenderer() const;
		bool ShouldDump(u64 draw, int frame) const;

		// A compiler-generated comparison is not possible with anonymous unions in the class, so
		// this one is written out. A new member counts only once it is added there, and likewise
		// in the two narrower comparisons below if it matters to them.
		bool operator==(const GSOptions& right) const;
		bool operator!=(const GSOptions& right) const { return !operator==(right); }
		// Everything but the presentation pacing and aspect members.
		bool OptionsAreEqual(const GSOptions& right) const;
		// The members whose change needs a new graphics device.
		bool RestartOptionsAreEqual(const GSOptions& right) const;
	};

	struct SpeedhackOptions
	{
		// The cycle rate runs from -3 to 3 with 0 as the default in the middle. The skip count is
		// unsigned and needs only an upper limit.
		static constexpr s8 MIN_EE_CYCLE_RATE = -3;
		static constexpr s8 MAX_EE_CYCLE_RATE = 3;
		static constexpr u8 MAX_EE_CYCLE_SKIP = 3;

		union
		{
			// Covers the six flags only. EECycleRate and EECycleSkip lie outside it, so comparing
			// this word is not enough to compare two records.
			u32 bitset;
			struct
			{
				bool fastCDVD : 1;
				bool IntcStat : 1;
				bool WaitLoop : 1;
				bool vuFlagHack : 1;
				bool vuThread : 1;
				bool vu1Instant : 1;
			};
		};

		s8 EECycleRate = 0;
		u8 EECycleSkip = 0;

		SpeedhackOptions();
		void LoadSave(SettingsWrapper& wrap);
		void Set(SpeedHack id, int value);

		static const char* GetSpeedHackName(SpeedHack id);
		// The result is optional, so a caller has to test it before use; a name read from a
		// settings file or game database need not match an id.
		static std::optional<SpeedHack> ParseSpeedHackName(std::string_view name);

		bool operator==(const SpeedhackOptions& right) const;
		bool operator!=(const SpeedhackOptions& right) const { return !operator==(right); }
	};

	struct GamefixOptions
	{
		union
		{
			// Holds the group's entire state in 18 flags, which is why the comparison below can
			// look at this word alone. A member added outside the union would need adding to that
			// comparison.
			u32 bitset;
			struct
			{
				bool FpuMulHack : 1;
				bool GoemonTlbHack : 1;
				bool SoftwareRendererFMVHack : 1;
				bool SkipMPEGHack : 1;
				bool OPHFlagHack : 1;
				bool EETimingHack : 1;
				bool InstantDMAHack : 1;
				bool DMABusyHack : 1;
				bool GIFFIFOHack : 1;
				bool VIFFIFOHack : 1;
				bool VIF1StallHack : 1;
				bool VuAddSubHack : 1;
				bool IbitHack : 1;
				bool VUSyncHack : 1;
				bool VUOverflowHack : 1;
				bool XgKickHack : 1;
				bool BlitInternalFPSHack : 1;
				bool FullVU0SyncHack : 1;
			};
		};

		GamefixOptions();
		void LoadSave(SettingsWrapper& wrap);
		void Set(GamefixId id, bool enabled = true);

		static const char* GetGameFixName(GamefixId id);

		bool operator==(const GamefixOptions& right) const { return bitset == right.bitset; }
		bool operator!=(const GamefixOptions& right) const { return !operator==(right); }
	};

	// Has no LoadSave of its own: WexloConfig::LoadSaveCore walks these flags itself, under keys
	// without a group prefix. A new flag has to be added there to be stored.
	struct ProfilerOptions
	{
		union
		{
			u32 bitset;
			struct
			{
				bool Enabled : 1;
				bool RecBlocks_EE : 1;
				bool RecBlocks_IOP : 1;
				bool RecBlocks_VU0 : 1;
				bool RecBlocks_VU1 : 1;
			};
		};

		ProfilerOptions();

		bool operator==(const ProfilerOptions& right) const { return bitset == right.bitset; }
		bool operator!=(const ProfilerOptions& right) const { return !operator==(right); }
	};

	// Also walked by WexloConfig::LoadSaveCore, and split over two sections: the three scalars are
	// in "Framerate" and the two flags in "EmuCore/GS".
	struct EmulationSpeedOptions
	{
		union
		{
			u32 bitset;
			struct
			{
				bool SyncToHostRefreshRate : 1;
				bool UseVSyncForTiming : 1;
			};
		};

		float NominalScalar = 1.0f;
		float TurboScalar = 2.0f;
		float SlomoScalar = 0.5f;

		EmulationSpeedOptions();

		// Needs a body elsewhere because the scalars lie outside the flag word, unlike in
		// ProfilerOptions, where the word is the whole state.
		bool operator==(const EmulationSpeedOptions& right) const;
		bool operator!=(const EmulationSpeedOptions& right) const { return !operator==(right); }
	};

	struct DebugSymbolSource
	{
		std::string Name;
		bool ClearDuringAnalysis = false;
	};

	struct DebugExtraSymbolFile
	{
		std::string Path;
		// Kept as text and not as a number, so whoever uses the entry has to convert it and deal
		// with text that is not a valid address.
		std::string BaseAddress;
		std::string Condition;
	};

	enum DebugAnalysisCondition
	{
		DebugAnalysisCondition_Always = 0,
		DebugAnalysisCondition_IfDebuggerIsOpen = 1,
		DebugAnalysisCondition_Never = 2,
	};

	enum DebugFunctionScanMode
	{
		DebugFunctionScanMode_ScanElf = 0,
		DebugFunctionScanMode_ScanMemory = 1,
		DebugFunctionScanMode_Skip = 2,
	};

	// Uses plain bools with initialisers in place of a flag word, so it needs no constructor; a
	// new member should bring its own default.
	struct DebugAnalysisOptions
	{
		static const char* const RunConditionNames[];
		static const char* const FunctionScanModeNames[];

		DebugAnalysisCondition RunCondition = DebugAnalysisCondition_IfDebuggerIsOpen;
		bool GenerateSymbolsForIRXExports = true;
		bool AutomaticallySelectSymbolsToClear = true;
		std::vector<DebugSymbolSource> SymbolSources;
		bool ImportSymbolsFromELF = true;
		// No settings key: the symbol file beside a disc image is always read.
		bool ImportDiscSymFile = true;
		bool DemangleSymbols = true;
		bool DemangleParameters = true;
		std::vector<DebugExtraSymbolFile> ExtraSymbolFiles;
		DebugFunctionScanMode FunctionScanMode = DebugFunctionScanMode_ScanElf;
		bool CustomFunctionScanRange = false;
		std::string FunctionScanStartAddress;
		std::string FunctionScanEndAddress;
		bool GenerateFunctionHashes = true;

		void LoadSave(SettingsWrapper& wrap);
	};

	struct SPU2Options
	{
		static const char* const s_spu2_sync_mode_names[];

		union
		{
			// The 13 flags here are only part of the group: volumes, back end, names and stream
			// parameters lie outside the word and have to be handled one by one.
			u32 bitset;
			struct
			{
				bool Global_Enable : 1;
				bool Show_Messages : 1;
				bool Show_Messages_Key_On_Off : 1;
				bool Show_Messages_Voice_Off : 1;
				bool Show_Messages_DMA_Transfer : 1;
				bool Show_Messages_AutoDMA : 1;
				bool Show_Messages_CacheStats : 1;
				bool Log_Register_Access : 1;
				bool Log_DMA_Transfers : 1;
				bool Log_WAVE_Output : 1;
				bool Dump_Info : 1;
				bool Dump_Memory : 1;
				bool Dump_Regs : 1;
			};
		};

		u32 StandardVolume = 100;
		u32 FastForwardVolume = 100;
		bool OutputMuted = false;
		AudioBackend Backend = AudioBackend::Cubeb;
		SPU2SyncMode SyncMode = SPU2SyncMode::TimeStretch;
		// A nested record with its own defaults and its own LoadSave, which takes the section name
		// as an argument.
		AudioStreamParameters StreamParameters;
		std::string DriverName;
		std::string DeviceName;

		SPU2Options();
		void LoadSave(SettingsWrapper& wrap);

		static const char* GetSyncModeName(SPU2SyncMode mode);
		static const char* GetSyncModeDisplayName(SPU2SyncMode mode);
		// Returns an optional, so an unknown name can be told apart from Disabled, which has the
		// value 0.
		static std::optional<SPU2SyncMode> ParseSyncMode(const char* str);
	};

	struct DEV9Options
	{
		enum struct NetApi : int
		{
			Unset = 0,
			PCAP_Bridged = 1,
			PCAP_Switched = 2,
			TAP = 3,
			Sockets = 4,
		};
		static const char* const NetApiNames[];

		enum struct DnsMode : int
		{
			Manual = 0,
			Auto = 1,
			Internal = 2,
		};
		static const char* const DnsModeNames[];

		struct HostEntry
		{
			std::string Url;
			std::string Desc;
			u8 Address[4]{};
			bool Enabled = false;

			bool operator==(const HostEntry& right) const;
			bool operator!=(const HostEntry& right) const { return !operator==(right); }
		};

		bool EthEnable = false;
		NetApi EthApi = NetApi::Unset;
		std::string EthDevice;
		bool EthLogDHCP = false;
		bool EthLogDNS = false;
		bool InterceptDHCP = false;
		u8 PS2IP[4]{};
		// Two records that differ only in this address compare equal, so such a change goes
		// unnoticed by code that relies on the comparison.
		u8 Mask[4]{};
		u8 Gateway[4]{};
		u8 DNS1[4]{};
		u8 DNS2[4]{};
		bool AutoMask = true;
		bool AutoGateway = true;
		DnsMode ModeDNS1 = DnsMode::Auto;
		DnsMode ModeDNS2 = DnsMode::Auto;
		std::vector<HostEntry> EthHosts;
		bool HddEnable = false;
		std::string HddFile = "DEV9hdd.raw";

		void LoadSave(SettingsWrapper& wrap);

		// Mask is left out of the comparison.
		bool operator==(const DEV9Options& right) const;
		bool operator!=(const DEV9Options& right) const { return !operator==(right); }
	};

	// Walked by LoadSave and not by LoadSaveCore, so copying or clearing a configuration through
	// the static helpers does not touch it.
	struct USBOptions
	{
		struct Port
		{
			// Signed to hold the default of -1, which keeps a port without a chosen type distinct
			// from type 0.
			s32 DeviceType = -1;
			u32 DeviceSubtype = 0;

			bool operator==(const Port& right) const;
			bool operator!=(const Port& right) const { return !operator==(right); }
		};

		std::array<Port, 2> Ports;

		void LoadSave(SettingsWrapper& wrap);
	};

	struct PadOptions
	{
		// Has no initialiser, and a default-initialised std::array of enums holds indeterminate
		// values, so the constructor has to fill each port.
		std::array<Pad::ControllerType, Pad::NUM_CONTROLLER_PORTS> Ports;
		bool MultitapPort1 = false;
		bool MultitapPort2 = false;

		PadOptions();
		void LoadSave(SettingsWrapper& wrap);
	};

	// Several names, such as bios, memory and cop2, occur for both processors. Separate nested
	// types keep them apart, each with its own flag word that its constructor clears.
	struct TraceLogFilters
	{
		bool Enabled = false;

		struct EEFilters
		{
			union
			{
				u32 bitset;
				struct
				{
					bool bios : 1;
					bool memory : 1;
					bool giftag : 1;
					bool vifcode : 1;
					bool mskpath3 : 1;
					bool r5900 : 1;
					bool cop0 : 1;
					bool cop1 : 1;
					bool cop2 : 1;
					bool cache : 1;
					bool knownhw : 1;
					bool unknownhw : 1;
					bool dmahw : 1;
					bool ipu : 1;
					bool dmac : 1;
					bool counters : 1;
					bool spr : 1;
					bool vif : 1;
					bool gif : 1;
				};
			};
			// Setting the word to 0 turns off all 19 filters at once, including any flag added
			// later within the 32 bits.
			EEFilters()
				: bitset(0)
			{
			}
		} EE;

		struct IOPFilters
		{
			union
			{
				u32 bitset;
				struct
				{
					bool bios : 1;
					bool memcards : 1;
					bool pad : 1;
					bool r3000a : 1;
					bool cop2 : 1;
					bool memory : 1;
					bool knownhw : 1;
					bool unknownhw : 1;
					bool dmahw : 1;
					bool dmac : 1;
					bool counters : 1;
					bool cdvd : 1;
					bool mdec : 1;
				};
			};
			IOPFilters()
				: bitset(0)
			{
			}
		} IOP;

		struct MISCFilters
		{
			union
			{
				u32 bitset;
				struct
				{
					bool sif : 1;
				};
			};
			MISCFilters()
				: bitset(0)
			{
			}
		} MISC;

		void LoadSave(SettingsWrapper& wrap);
		// Switches the trace-log sources to these filters.
		void SyncToConfig() const;
	};

	// Only operator!= is declared, and the language does not derive == from it, so two of these
	// records cannot be compared with ==.
	struct AchievementsOptions
	{
		static constexpr u32 DEFAULT_NOTIFICATION_DURATION = 5;
		static constexpr u32 DEFAULT_LEADERBOARD_DURATION = 10;
		// The limits are 3 and 30, and both defaults above, 5 and 10, lie between them. A changed
		// default should stay within the same limits.
		static constexpr u32 MINIMUM_NOTIFICATION_DURATION = 3;
		static constexpr u32 MAXIMUM_NOTIFICATION_DURATION = 30;

		union
		{
			u32 bitset;
			struct
			{
				bool Enabled : 1;
				bool ChallengeMode : 1;
				bool EncoreMode : 1;
				bool SpectatorMode : 1;
				bool UnofficialTestMode : 1;
				bool Notifications : 1;
				bool LeaderboardNotifications : 1;
				bool SoundEffects : 1;
				bool InfoSound : 1;
				bool UnlockSound : 1;
				bool LBSubmitSound : 1;
				bool Overlays : 1;
				bool LBOverlays : 1;
			};
		};

		u32 NotificationsDuration = DEFAULT_NOTIFICATION_DURATION;
		u32 LeaderboardsDuration = DEFAULT_LEADERBOARD_DURATION;
		u8 OverlayPosition = 8;
		u8 NotificationPosition = 1;
		std::string InfoSoundName;
		std::string UnlockSoundName;
		std::string LBSubmitSoundName;

		AchievementsOptions();
		void LoadSave(SettingsWrapper& wrap);

		// The three sound file names do not count.
		bool operator!=(const AchievementsOptions& right) const;
	};

	struct McdOptions
	{
		std::string Filename;
		bool Enabled = false;
		// Not part of the stored settings: LoadSaveMemcards skips it, and CopyRuntimeConfig
		// carries it from one record to the next. A freshly loaded record therefore starts as a
		// file card.
		MemoryCardType Type = MemoryCardType_File;
	};

	union
	{
		// Covers only the 22 flags below, not the flag words of the nested groups; clearing it
		// leaves those as their own constructors set them.
		u32 bitset;
		struct
		{
			bool CdvdVerboseReads : 1;
			bool CdvdDumpBlocks : 1;
			bool CdvdPrecache : 1;
			bool EnablePatches : 1;
			bool EnableCheats : 1;
			bool EnablePINE : 1;
			bool EnableWideScreenPatches : 1;
			bool EnableNoInterlacingPatches : 1;
			bool EnableFastBoot : 1;
			bool EnableFastBootFastForward : 1;
			bool EnableThreadPinning : 1;
			bool EnableRecordingTools : 1;
			bool EnableGameFixes : 1;
			bool SaveStateOnShutdown : 1;
			bool EnableDiscordPresence : 1;
			bool UseSavestateSelector : 1;
			bool InhibitScreensaver : 1;
			bool BackupSavestate : 1;
			bool ManuallySetRealTimeClock : 1;
			bool UseSystemLocaleFormat : 1;
			bool HostFs : 1;
			bool WarnAboutUnsafeSettings : 1;
		};
	};

	CpuOptions Cpu;
	GSOptions GS;
	SpeedhackOptions Speedhacks;
	GamefixOptions Gamefixes;
	ProfilerOptions Profiler;
	DebugAnalysisOptions DebuggerAnalysis;
	EmulationSpeedOptions EmulationSpeed;

	u8 SavestateCompressionType = 2;
	u8 SavestateCompressionRatio = 1;

	SPU2Options SPU2;
	DEV9Options DEV9;
	USBOptions USB;
	PadOptions Pad;

	TraceLogFilters TraceLog;

	std::string BIOS;

	AchievementsOptions Achievements;

	// The loops over the cards take their bound from size(), and the stored keys are made from the
	// index, so moving a card to another index changes its key.
	std::array<McdOptions, 8> Mcd;
	std::string GzipIsoIndexTemplate = "$(f).pindex.tmp";

	s32 PINESlot = 28011;
	s32 RtcYear = 0;
	// Month and day count from 1, so unlike the other clock fields they cannot start at 0.
	s32 RtcMonth = 1;
	s32 RtcDay = 1;
	s32 RtcHour = 0;
	s32 RtcMinute = 0;
	s32 RtcSecond = 0;

	// Both stored and carried over: LoadSaveCore reads it from the settings, and a later
	// CopyRuntimeConfig replaces that value with the other record's.
	std::string BlockDumpSaveDirectory;

	// Set at run time, never stored.
	std::string RuntimeIrxPath;
	std::string RuntimeLaunchArguments;
	// Loading sets this from GS.AspectRatio. When CopyRuntimeConfig follows a load, the other
	// record's ratio wins, so a ratio chosen while running survives the reload.
	AspectRatioType RuntimeAspectRatio = AspectRatioType::RAuto4_3_3_2;
	float RuntimeCustomAspectRatio = 0.0f;

	WexloConfig();
	// The declared destructor would suppress the implicit moves, and declaring the moves would
	// delete the implicit copies, so all four are spelled out. Dropping the move lines would
	// quietly turn moves into copies.
	WexloConfig(const WexloConfig&) = default;
	WexloConfig(WexloConfig&&) = default;
	WexloConfig& operator=(const WexloConfig&) = default;
	WexloConfig& operator=(WexloConfig&&) = default;
	~WexloConfig();

	void LoadSave(SettingsWrapper& wrap);
	// The part shared by LoadSave, CopyConfiguration and ClearConfiguration; it includes the
	// memory cards but not USB or pads.
	void LoadSaveCore(SettingsWrapper& wrap);
	void LoadSaveMemcards(SettingsWrapper& wrap);

	std::string FullpathToBios() const;
	// Indexes Mcd without a check, so slot must be 0 to 7.
	std::string FullpathToMcd(u32 slot) const;

	// Takes over the members a running configuration keeps when a freshly loaded one replaces it.
	void CopyRuntimeConfig(WexloConfig& other);

	// The source is a reference but the destination a pointer that is dereferenced without a test,
	// so dest must not be null. The same holds for si in the two functions below.
	static void CopyConfiguration(SettingsInterface* dest, SettingsInterface& src);
	static void ClearConfiguration(SettingsInterface* si);
	static void ClearInvalidPerGameConfiguration(SettingsInterface* si);
};

static_assert(sizeof(WexloConfig::GSOptions::bitset) == 8);
// Keeps the group down to its flag word, which is all that its operator== compares. Adding a plain
// member or a 33rd flag would stop the build here.
static_assert(sizeof(WexloConfig::RecompilerOptions) == 4);

// The one shared record, constructed during static initialisation. Start-up code in another source
// file must not rely on it, as the order between files is unspecified.
extern WexloConfig EmuConfig;
