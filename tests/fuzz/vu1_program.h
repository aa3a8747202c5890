// One VU1 microprogram from a fuzz input: a flag byte (bit 0: the built-in GS draws through its tile
// queue), the start slot (two bytes, within code memory), the number of code slots (one byte), that
// many 8-byte slots placed at address 0 of code memory, and the rest as the start of data memory
// (XGKICK packets, LQ operands). The program runs with a bounded budget, then continues once (an
// MSCNT), and its XGKICKs reach the built-in GS.
#pragma once

#include "vu1_machine.h"

#include <algorithm>

namespace quorel::fuzz {

inline void runVu1Program(Vu1Machine& machine, const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return;
    machine.start((data[0] & 1) != 0);
    const std::uint32_t startSlot =
        (data[1] | (static_cast<std::uint32_t>(data[2]) << 8)) % (PS2Memory::kVu1MemorySize / 8);
    const std::size_t codeBytes = std::min<std::size_t>(data[3] * 8u, size - 4);
    std::memcpy(machine.memory.vu1Code(), data + 4, codeBytes);
    const std::size_t dataBytes = std::min<std::size_t>(size - 4 - codeBytes, PS2Memory::kVu1MemorySize);
    std::memcpy(machine.memory.vu1Data(), data + 4 + codeBytes, dataBytes);
    machine.memory.vu1StartHook(startSlot * 8, 0x2A, 0x100);
    machine.memory.vu1ContinueHook(0x2B, 0x180);
    machine.finish();
}

} // namespace quorel::fuzz
