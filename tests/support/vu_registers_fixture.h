// Fills and clears the two VU register files as a save state holds them: everything but the memory
// pointers, with pipeline ring indexes and a kick position a load accepts.
#pragma once

#include "wexlo/emu/EE/VU.h"

#include <cstddef>
#include <cstring>

namespace quorel::testing {

inline void PatternVuRegisters(unsigned seed)
{
    for (VURegs& vu : vuRegs) {
        u8* const base = reinterpret_cast<u8*>(&vu);
        auto fill = [&](size_t from, size_t to) {
            for (size_t i = from; i < to; i++)
                base[i] = static_cast<u8>(seed * 31 + i * 7 + (i >> 8));
        };
        fill(0, offsetof(VURegs, dataMem));
        fill(offsetof(VURegs, kickAddr), offsetof(VURegs, MemSize));
        vu.fmacPipe.head = seed & 3;
        vu.fmacPipe.tail = (seed + 1) & 3;
        vu.fmacPipe.count = (seed + 2) % 5;
        vu.ialuPipe.head = (seed + 3) & 3;
        vu.ialuPipe.tail = seed & 3;
        vu.ialuPipe.count = (seed + 4) % 5;
        vu.kickAddr = (seed * 0x130) & 0x3FF0;
        vu.kickBytesToEnd = 0x4000 - vu.kickAddr;
        vu.kickRemaining = (seed * 0x70) & 0xFFF0;
        seed++;
    }
}

inline void ClearVuRegisters()
{
    for (VURegs& vu : vuRegs) {
        u8* const base = reinterpret_cast<u8*>(&vu);
        std::memset(base, 0, offsetof(VURegs, dataMem));
        std::memset(base + offsetof(VURegs, kickAddr), 0, offsetof(VURegs, MemSize) - offsetof(VURegs, kickAddr));
    }
}

// Both units as a test of the VU programs starts them: empty micro and data memories, cleared registers,
// the memories' reset state, and the interpreters as the units' processors.
inline void StartVuInterpreters()
{
    for (VURegs& vu : vuRegs) {
        std::memset(vu.microMem, 0, vu.MicroSize);
        std::memset(vu.dataMem, 0, vu.MemSize);
    }
    ClearVuRegisters();
    vuMemReset();
    CpuVU0 = &CpuIntVU0;
    CpuVU1 = &CpuIntVU1;
}

} // namespace quorel::testing
