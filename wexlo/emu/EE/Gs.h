// The EE side of the GS privileged registers at 0x12000000: the EE-side copy g_RealGSMem and the
// access functions the memory map binds. The register models are not part of this library yet: each
// access reads or stores the copy at address & 0x13FF (aligned down to its width).
#pragma once

#include "common/Types.h"

alignas(16) extern u8 g_RealGSMem[8192];

u8 gsRead8(u32 mem);
u16 gsRead16(u32 mem);
u32 gsRead32(u32 mem);
u64 gsRead64(u32 mem);
void gsWrite8(u32 mem, u8 value);
void gsWrite16(u32 mem, u16 value);
void gsWrite32(u32 mem, u32 value);
void gsWrite64_generic(u32 mem, u64 value);
void gsWrite128_generic(u32 mem, u128 value);
void gsWrite64_page_00(u32 mem, u64 value);
void gsWrite128_page_00(u32 mem, u128 value);
void gsWrite64_page_01(u32 mem, u64 value);
void gsWrite128_page_01(u32 mem, u128 value);

// The video modes the BIOS's CRT set-up selects, the mode in force and whether its scan is
// interlaced. The GS registers' timing is not part of this library yet: setting the mode only
// stores it (wexlo/emu/EE/Gs.cpp).
enum class GS_VideoMode : u8
{
	Uninitialized,
	Unknown,
	NTSC,
	PAL,
	VESA,
	SDTV_480P,
	SDTV_576P,
	HDTV_720P,
	HDTV_1080I,
	HDTV_1080P,
	DVD_NTSC,
	DVD_PAL,
};
extern GS_VideoMode gsVideoMode;
extern bool gsIsInterlaced;
void gsSetVideoMode(GS_VideoMode mode);
