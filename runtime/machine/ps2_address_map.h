// The guest's address map: where main memory, the scratchpad, the hardware registers, the VU memories
// and the GS privileged registers sit in the EE's address space, and their sizes. Every runtime unit
// takes these from here, and the registers themselves from runtime/hardware/ps2_ee_registers.h.
#pragma once

#include <cstdint>

namespace ps2_map {

// Main memory (RDRAM): 32 MiB from physical address 0.
inline constexpr std::uint32_t kRdramSize = 0x2000000;
// An address (segment bits aside) with this mask applied is its RDRAM offset; RDRAM mirrors above 32 MiB.
inline constexpr std::uint32_t kRdramMask = kRdramSize - 1;
// The top of the default guest heap; the loader and the heap keep what lies above it free.
inline constexpr std::uint32_t kHeapCeiling = 0x1F00000;

// The scratchpad: 16 KiB at 0x70000000, seen through two windows (0x70000000 and 0xF0000000).
inline constexpr std::uint32_t kScratchpadBase = 0x70000000;
inline constexpr std::uint32_t kScratchpadSize = 0x4000;
inline constexpr std::uint32_t kScratchpadLast = kScratchpadBase + kScratchpadSize - 1;
// A scratchpad address with this mask applied is its offset in the scratchpad.
inline constexpr std::uint32_t kScratchpadMask = kScratchpadSize - 1;
inline constexpr bool inScratchpadWindow(std::uint32_t address) { return (address & 0x7FFFC000u) == kScratchpadBase; }

// The EE hardware register file (physical addresses); runtime/hardware/ps2_ee_registers.h names its
// registers.
inline constexpr std::uint32_t kIoBase = 0x10000000;
inline constexpr std::uint32_t kIoLast = 0x1000FFFF;
// An address in the register file with this mask applied names the 32-bit register it reaches.
inline constexpr std::uint32_t kIoRegisterMask = 0x1000FFFC;

// VU0 and VU1 micro and data memory, mapped into the EE's space.
inline constexpr std::uint32_t kVu0CodeBase = 0x11000000;
inline constexpr std::uint32_t kVu0DataBase = 0x11004000;
inline constexpr std::uint32_t kVu1CodeBase = 0x11008000;
inline constexpr std::uint32_t kVu1DataBase = 0x1100C000;
inline constexpr std::uint32_t kVu0MemorySize = 0x1000;
inline constexpr std::uint32_t kVu1MemorySize = 0x4000;

// The window that holds the four VU memories.
inline constexpr std::uint32_t kVuWindowBase = kVu0CodeBase;
inline constexpr std::uint32_t kVuWindowSize = 0x10000;

// The boot ROM's window.
inline constexpr std::uint32_t kBiosBase = 0x1FC00000;
inline constexpr std::uint32_t kBiosSize = 0x400000;

// The GS privileged registers (named in runtime/hardware/ps2_ee_registers.h).
inline constexpr std::uint32_t kGsPrivilegedBase = 0x12000000;
inline constexpr std::uint32_t kGsPrivilegedLast = 0x12001FFF;
// An address in the privileged block with this mask applied names the 8-byte register it reaches.
inline constexpr std::uint32_t kGsPrivilegedRegisterMask = 0x12001FF8;

// True when a physical address (bit 31 ignored) lies in the window of `size` bytes, a power of two, at
// `base`, a multiple of it.
inline constexpr bool inWindow(std::uint32_t physical, std::uint32_t base, std::uint32_t size)
{
    return (physical & 0x7FFFFFFFu & ~(size - 1)) == base;
}

// Memories outside the EE's map whose sizes the runtime's units share.
inline constexpr std::uint32_t kIopRamSize = 0x200000;
inline constexpr std::uint32_t kGsLocalMemorySize = 0x400000;

// The game keeps its phase number at this main-memory address; diagnostics print it.
inline constexpr std::uint32_t kGamePhaseAddress = 0x00334E94;

} // namespace ps2_map
