// The IOP's memory map: its RAM, expansion area and SIF registers in the VM data block, the boot
// ROMs in EE memory, the hardware register image, the 8-, 16- and 32-bit accessors the processor uses
// (unmapped reads give 0, unmapped writes are dropped), copies that never reach a device, and the
// memory reset. The hardware pages' handlers below decide, by width, which device a register access
// reaches and what lands in the register image (wexlo/emu/IOP/IopHwPage1.cpp, IopHwPages.cpp).
#pragma once

#include "common/Types.h"

#include <string>

namespace Ps2MemSize
{
	inline constexpr u32 IopRam = 0x200000;      // 2 MiB
	inline constexpr u32 ExtraIopRam = 0x800000; // 8 MiB, the extra-memory mode
	// The IOP RAM the machine exposes, mirrored over the first 8 MiB of the address space: 2 MiB, or
	// 8 MiB in the extra-memory mode (memSetExtraMemMode sets it). Defined here, as the library's SPU2
	// wraps its transfers at it.
	inline u32 ExposedIopRam = IopRam;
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
	// The SIF registers are 256 bytes, but they are reached through a whole 64 KiB page: the page is
	// all there, so that reads past the registers see zeros (writes wrap at 256 bytes).
	inline constexpr u32 Sif = 0x8010000;
	inline constexpr u32 SifSize = 0x100;
	inline constexpr u32 SifPage = 0x10000;
	inline constexpr u32 BlockSize = Sif + SifPage;
} // namespace IopMemLayout

// Null until the VM data block is reserved. Defined here, as the library's SPU2 reads IOP memory.
inline IopVM_MemoryAllocMess* iopMem = nullptr;
// The SIF register area's bytes in the memory block, which a save state stores whole.
inline u8* iopSifArea()
{
	return iopMem->Main + IopMemLayout::Sif;
}
// The hardware register image: IOP page 0x1F80, indexed by address & 0xFFFF.
alignas(64) inline u8 iopHw[0x10000];

u8 iopMemRead8(u32 mem);
u16 iopMemRead16(u32 mem);
u32 iopMemRead32(u32 mem);
void iopMemWrite8(u32 mem, u8 value);
void iopMemWrite16(u32 mem, u16 value);
void iopMemWrite32(u32 mem, u32 value);

// The page tables, 8192 entries each: the host address of each 64 KiB page, or null when the page is
// not mapped in that direction. Rebuilt by iopMemReset.
extern u8** const psxMemWLUT;
extern u8** const psxMemRLUT;

// Rebuilds the tables and zeroes the memory block (RAM, expansion area, SIF page); the register
// image and the ROMs are left alone.
void iopMemReset();

// Copies through the tables only: no device, no code drop, whatever the isolate bit says. False at
// the first byte of an unmapped page, the bytes before it copied.
bool iopMemSafeReadBytes(u32 address, void* destination, u32 size);
bool iopMemSafeWriteBytes(u32 address, const void* source, u32 size);
// True when every byte is reachable through the write table and equal.
bool iopMemSafeCompareBytes(u32 address, const void* data, u32 size);
// The bytes at address onward up to a zero byte or maxLength characters.
std::string iopMemReadString(u32 address, u32 maxLength);

// The CDVD registers, indexed by address & 0xFF.
u8 psxHw4Read8(u32 mem);
void psxHw4Write8(u32 mem, u8 value);

namespace IopMemory
{
	// The image at address & 0xFFFF and nothing else; the writes store the value zero-extended to 32
	// bits. No access of the memory map reaches them.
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
