// The guest's address map: where main memory, the scratchpad, the hardware registers, the VU memories
// and the GS privileged registers sit in the EE's address space, and their sizes. Every runtime unit
// takes these from here.
#pragma once

#include <cstdint>

namespace ps2_map {

// Main memory (RDRAM): 32 MiB from physical address 0.
inline constexpr std::uint32_t kRdramSize = 0x2000000;
// The top of the default guest heap; the loader and the heap keep what lies above it free.
inline constexpr std::uint32_t kHeapCeiling = 0x1F00000;

// The scratchpad: 16 KiB at 0x70000000, seen through two windows (0x70000000 and 0xF0000000).
inline constexpr std::uint32_t kScratchpadBase = 0x70000000;
inline constexpr std::uint32_t kScratchpadSize = 0x4000;
inline constexpr std::uint32_t kScratchpadLast = kScratchpadBase + kScratchpadSize - 1;
inline constexpr bool inScratchpadWindow(std::uint32_t address)
{
    return (address & 0x7FFFC000u) == kScratchpadBase;
}

// The EE hardware register file (physical addresses).
inline constexpr std::uint32_t kIoBase = 0x10000000;
inline constexpr std::uint32_t kIoLast = 0x1000FFFF;
inline constexpr std::uint32_t kTimerBase = 0x10000000; // T0 COUNT; T0 to T3 follow at 0x800
inline constexpr std::uint32_t kIpuCmd = 0x10002000;
inline constexpr std::uint32_t kIpuCtrl = 0x10002010;
inline constexpr std::uint32_t kIpuBp = 0x10002020;
inline constexpr std::uint32_t kIpuTop = 0x10002030;
inline constexpr std::uint32_t kVif1Base = 0x10003C00;
// The CHCR of the DMA channels (each channel's MADR, QWC and TADR follow at 0x10, 0x20 and 0x30).
inline constexpr std::uint32_t kVif0Chcr = 0x10008000;
inline constexpr std::uint32_t kVif1Chcr = 0x10009000;
inline constexpr std::uint32_t kGifChcr = 0x1000A000;
inline constexpr std::uint32_t kDmaCtrl = 0x1000E000;
inline constexpr std::uint32_t kDmaStat = 0x1000E010;

// VU0 and VU1 micro and data memory, mapped into the EE's space.
inline constexpr std::uint32_t kVu0CodeBase = 0x11000000;
inline constexpr std::uint32_t kVu0DataBase = 0x11004000;
inline constexpr std::uint32_t kVu1CodeBase = 0x11008000;
inline constexpr std::uint32_t kVu1DataBase = 0x1100C000;
inline constexpr std::uint32_t kVu0MemorySize = 0x1000;
inline constexpr std::uint32_t kVu1MemorySize = 0x4000;

// The GS privileged registers: PMODE at the base, one register per 16 bytes, CSR from 0x12001000.
inline constexpr std::uint32_t kGsPrivilegedBase = 0x12000000;
inline constexpr std::uint32_t kGsPrivilegedLast = 0x12001FFF;
inline constexpr std::uint32_t kGsSmode1 = 0x12000010;
inline constexpr std::uint32_t kGsCsr = 0x12001000;
inline constexpr std::uint32_t kGsSiglblid = 0x12001080;
// An address in the privileged block with this mask applied names the 8-byte register it reaches.
inline constexpr std::uint32_t kGsPrivilegedRegisterMask = 0x12001FF8;

// Memories outside the EE's map whose sizes the runtime's units share.
inline constexpr std::uint32_t kIopRamSize = 0x200000;
inline constexpr std::uint32_t kGsLocalMemorySize = 0x400000;

// The game keeps its phase number at this main-memory address; diagnostics print it.
inline constexpr std::uint32_t kGamePhaseAddress = 0x00334E94;

} // namespace ps2_map
