// The GS options of the library's configuration record, as far as the GS core reads them, and the
// process-wide instance GSConfig. Loading and saving belong to the configuration layer.
#pragma once

#include "Types.h"

#include <string>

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

struct WexloConfig
{
	struct GSOptions
	{
		GSRendererType Renderer = GSRendererType::Auto;

		bool autoflush_sw = true;
		u8 UserHacks_AutoFlushLevel = 0;
		bool UserHacks_ForceEvenSpritePosition = false;
		bool mipmap = true;
		bool hw_mipmap = true;
		float upscale_multiplier = 1.0f;
		bool UserHacks_DrawBuffering = false;
		u8 UserHacks_Limit24BitDepth = 0;
		u8 filter = 2;
		bool UseDebugBlend = false;
		bool RewriteLargeST = false;
		u8 UserHacks_GPUTargetCLUTMode = 0;
		bool UserHacks_ReadTCOnClose = false;
		bool pcrtc_antiblur = true;
		bool pcrtc_offsets = false;
		bool pcrtc_overscan = false;
		u8 deinterlace_mode = 0;

		bool DumpGSData = false;
		bool SaveInfo = false;
		bool SaveTransferImages = false;
		bool SaveDrawStats = false;
		bool SaveAlpha = false;
		u8 png_compression_level = 1;
		s32 SaveDrawStart = 0;
		s32 SaveDrawCount = 5000;
		s32 SaveDrawBy = 1;
		s32 SaveFrameStart = 0;
		s32 SaveFrameCount = -1;
		s32 SaveFrameBy = 1;
		std::string HWDumpDirectory;
		std::string SWDumpDirectory;

		// Whether draw `draw` of frame `frame` lies in the configured dump window.
		bool ShouldDump(u64 draw, int frame) const;
	};
};

extern WexloConfig::GSOptions GSConfig;
