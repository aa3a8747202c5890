// The EE side of the GS privileged registers at 0x12000000: the EE's copy g_RealGSMem, which the GS
// thread reads at each vertical sync, the side effects of the guest's writes (re-timing the
// counters, CSR acknowledge and reset, IMR unmasking, the bus direction), the second page's read
// mirror and the GS interrupt.
#pragma once

#include "bridge/jxo_wexlo_gs_bridge.h"
#include "common/Types.h"

// 8 KiB indexed by address & 0x13FF: 0x12000000 .. 0x120003FF and 0x12001000 .. 0x120013FF, laid out
// as GSPrivRegSet; the rest of the range mirrors through the mask.
alignas(16) extern u8 g_RealGSMem[8192];
inline constexpr u32 GS_REG_MASK = 0x13FF;

inline GSPrivRegSet& gsRegs()
{
	return *reinterpret_cast<GSPrivRegSet*>(g_RealGSMem);
}

// Register offsets in the copy.
inline constexpr u32 GS_PMODE = 0x0000;
inline constexpr u32 GS_SMODE1 = 0x0010;
inline constexpr u32 GS_SMODE2 = 0x0020;
inline constexpr u32 GS_SYNCV = 0x0060;
inline constexpr u32 GS_DISPFB1 = 0x0070;
inline constexpr u32 GS_DISPFB2 = 0x0090;
inline constexpr u32 GS_CSR = 0x1000;
inline constexpr u32 GS_IMR = 0x1010;
inline constexpr u32 GS_BUSDIR = 0x1040;
inline constexpr u32 GS_SIGLBLID = 0x1080;

inline constexpr u64 CSR_SIGNAL = 1ull << 0;
inline constexpr u64 CSR_FINISH = 1ull << 1;
inline constexpr u64 CSR_HSINT = 1ull << 2;
inline constexpr u64 CSR_VSINT = 1ull << 3;
inline constexpr u64 CSR_EDWINT = 1ull << 4;
inline constexpr u64 CSR_INTERRUPTS = 0x1F; // the five sources, in IMR's mask order
inline constexpr u64 CSR_RESET = 1ull << 9; // write only
inline constexpr u64 CSR_FIELD = 1ull << 13;
// After a GS reset: the revision and identity, the FIFO empty.
inline constexpr u64 CSR_RESET_VALUE = 0x551B4000;

inline constexpr u64 IMR_SIGMSK = 1ull << 8;
inline constexpr u64 IMR_FINISHMSK = 1ull << 9;
inline constexpr u64 IMR_HSMSK = 1ull << 10;
inline constexpr u64 IMR_VSMSK = 1ull << 11;
inline constexpr u64 IMR_MASKS = 0x1F00;
inline constexpr u64 IMR_ALWAYS_SET = 0x6000; // bits 13 and 14 read as set
inline constexpr u64 IMR_RESET_VALUE = 0x7F00;

inline constexpr u64 SMODE1_CMOD = 3ull << 13;
inline constexpr u64 SMODE1_SINT = 1ull << 17;
inline constexpr u64 SMODE2_FFMD = 1ull << 1;

u8 gsRead8(u32 mem);
u16 gsRead16(u32 mem);
u32 gsRead32(u32 mem);
u64 gsRead64(u32 mem);
// The 64-bit register at mem & 0x13FF, without the second page's mirror (for the debugger).
u64 gsNonMirroredRead(u32 mem);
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
// interlaced (the system call's flag; the counters' timing reads the registers as well).
enum class GS_VideoMode : u32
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
// The GS side reset and every register zero, with the counters timed afresh.
void gsReset();
// At vertical-blank start: tells the GS thread whether PMODE or a frame buffer was written since.
void gsPostVsyncStart();
