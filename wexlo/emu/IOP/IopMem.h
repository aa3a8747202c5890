// The IOP's memory map: its RAM, expansion area and SIF registers in the VM data block, the boot
// ROMs in EE memory, the hardware register image, the 8-, 16- and 32-bit accessors the processor uses,
// copies that never reach a device, and the memory reset.
#pragma once

#include "common/Types.h"

#include <string>

namespace Ps2MemSize
{
	// The IOP RAM the machine exposes (mirrored over the first 8 MiB of the address space).
	inline constexpr u32 ExposedIopRam = 0x200000;
} // namespace Ps2MemSize

// The IOP's memory block: `Main` is its first byte. Offsets within it are fixed: RAM (room reserved
// for 128 MiB) at 0, the 64 KiB expansion area at IopMemLayout::Exp, the 256-byte SIF area at
// IopMemLayout::Sif.
struct IopVM_MemoryAllocMess
{
	u8* Main;
};

namespace IopMemLayout
{
	inline constexpr u32 RamReserve = 0x8000000;
	inline constexpr u32 Exp = 0x8000000;
	inline constexpr u32 Sif = 0x8010000;
	inline constexpr u32 SifSize = 0x100;
	inline constexpr u32 BlockSize = 0x8010100;
} // namespace IopMemLayout

// Null until the VM data block is reserved. Defined here, as the library's SPU2 reads IOP memory.
inline IopVM_MemoryAllocMess* iopMem = nullptr;
// The hardware register image: IOP page 0x1F80, indexed by address & 0xFFFF.
alignas(64) inline u8 iopHw[0x10000];

u8 iopMemRead8(u32 mem);
u16 iopMemRead16(u32 mem);
u32 iopMemRead32(u32 mem);
void iopMemWrite8(u32 mem, u8 value);
void iopMemWrite16(u32 mem, u16 value);
void iopMemWrite32(u32 mem, u32 value);

// Rebuilds the IOP's memory lookup tables.
void iopMemReset();

// The CDVD drive's registers (wexlo/emu/CDVD), by the address's low byte.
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
