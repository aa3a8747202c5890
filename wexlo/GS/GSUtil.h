// Constant knowledge about GS register values and pixel storage formats: printable names for dumps
// and logs, primitive classes, channel masks and which formats may alias each other.
#pragma once

#include "GSRegs.h"
#include "wexlo/config/Config.h"
#include "common/Types.h"

class GSUtil
{
public:
	static GS_PRIM_CLASS GetPrimClass(u32 prim);

	static const char* GetPSMName(int psm);
	static const char* GetPrimName(u32 prim);
	static const char* GetPrimClassName(u32 primclass);
	static const char* GetACName(u32 ac);
	static const char* GetSCANMSKName(u32 msk);
	static const char* GetTCCName(u32 tcc);
	static const char* GetTFXName(u32 tfx);
	static const char* GetLCMName(u32 lcm);
	static const char* GetMMAGName(u32 mmag);
	static const char* GetMMINName(u32 mmin);
	static const char* GetWMName(u32 wm);
	static const char* GetATSTName(u32 atst);
	static const char* GetAFAILName(u32 afail);
	static const char* GetDATMName(u32 datm);
	static const char* GetZTSTName(u32 ztst);

	static bool IsValidPSM(u32 psm);
	// Channels a format holds: bit 0 red, 1 green, 2 blue, 3 alpha.
	static u32 GetChannelMask(u32 psm);
	// The same without the channels that a frame-buffer write mask covers completely.
	static u32 GetChannelMask(u32 psm, u32 fbmsk);

	// The names of the performance counters; empty for a counter without one.
	static const char* GetPerfMonCounterName(int counter, bool hw = true);

	static bool HasSharedBits(u32 spsm, u32 dpsm);
	// The row that HasSharedBits(spsm, row) tests: for a destination format, the source formats that
	// share no bits with it.
	static const u64* HasSharedBitsPtr(u32 dpsm);
	static bool HasSharedBits(u32 spsm, const u64* ptr) { return spsm >= 64 || !(*ptr & (u64(1) << spsm)); }
	static bool HasSharedBits(u32 sbp, u32 spsm, u32 dbp, u32 dpsm);
	static bool HasCompatibleBits(u32 spsm, u32 dpsm);
	static bool HasSameSwizzleBits(u32 spsm, u32 dpsm);

	// Metal, always.
	static GSRendererType GetPreferredRenderer();
};

// The smallest alpha byte of a 32-bit RGBA8 image in bits 0-7 and the largest in bits 8-15 (0x00FF for
// an empty image).
u32 GSGetRGBA8AlphaMinMax(const void* data, u32 width, u32 height, u32 stride);
