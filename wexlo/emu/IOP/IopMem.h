// The IOP's memory and hardware pages as the EE reaches them (its windows at 0x1C000000 and
// 0x1F800000, the CDVD registers at 0x1F400000), the IOP memory reset and the BIOS copy into EE
// memory. The IOP is not part of this library yet: its memory is main RAM alone (iopMem, mirrored
// over its first 8 MiB), its hardware pages are the plain register image iopHw, the CDVD registers
// read 0, and no BIOS is loaded, so none is copied (wexlo/emu/IOP/IopMem.cpp).
#pragma once

#include "common/Types.h"

u8 iopMemRead8(u32 mem);
u16 iopMemRead16(u32 mem);
u32 iopMemRead32(u32 mem);
void iopMemWrite8(u32 mem, u8 value);
void iopMemWrite16(u32 mem, u16 value);
void iopMemWrite32(u32 mem, u32 value);

// Rebuilds the IOP's memory lookup tables.
void iopMemReset();

// The CDVD registers, indexed by address & 0xFF.
u8 psxHw4Read8(u32 mem);
void psxHw4Write8(u32 mem, u8 value);

// Copies the loaded BIOS image into the EE's ROMs.
void CopyBIOSToMemory();

namespace IopMemory
{
	u8 iopHwRead8_generic(u32 mem);
	u16 iopHwRead16_generic(u32 mem);
	u32 iopHwRead32_generic(u32 mem);
	void iopHwWrite8_generic(u32 mem, u8 value);
	void iopHwWrite16_generic(u32 mem, u16 value);
	void iopHwWrite32_generic(u32 mem, u32 value);

	u8 iopHwRead8_Page1(u32 mem);
	u16 iopHwRead16_Page1(u32 mem);
	u32 iopHwRead32_Page1(u32 mem);
	void iopHwWrite8_Page1(u32 mem, u8 value);
	void iopHwWrite16_Page1(u32 mem, u16 value);
	void iopHwWrite32_Page1(u32 mem, u32 value);

	u8 iopHwRead8_Page3(u32 mem);
	u16 iopHwRead16_Page3(u32 mem);
	u32 iopHwRead32_Page3(u32 mem);
	void iopHwWrite8_Page3(u32 mem, u8 value);
	void iopHwWrite16_Page3(u32 mem, u16 value);
	void iopHwWrite32_Page3(u32 mem, u32 value);

	u8 iopHwRead8_Page8(u32 mem);
	u16 iopHwRead16_Page8(u32 mem);
	u32 iopHwRead32_Page8(u32 mem);
	void iopHwWrite8_Page8(u32 mem, u8 value);
	void iopHwWrite16_Page8(u32 mem, u16 value);
	void iopHwWrite32_Page8(u32 mem, u32 value);
} // namespace IopMemory
