// Fills and clears the two VIF units' saved state (cycle accumulator, record, buffered unpack data)
// with patterned bytes a load accepts: each unit half way through a split V4-32 UNPACK.
#pragma once

#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"

#include <cstring>
#include <vector>

namespace quorel::testing {

inline void PatternVifState(unsigned seed)
{
    for (int idx = 0; idx < 2; idx++) {
        vifStruct& vif = GetVif(idx);
        u8* const bytes = reinterpret_cast<u8*>(&vif);
        for (size_t i = 0; i < sizeof(vif); i++)
            bytes[i] = static_cast<u8>(seed * 29 + i * 11 + idx);
        vif.command = 0x6C;
        vif.phase = 1;
        vif.payloadWords = 8 + idx;
        vif.resumeWord = (seed + idx) & 3;
        (idx ? g_vif1Cycles : g_vif0Cycles) = 0x01020304u * (seed + idx + 1);
        nVifStruct& v = nVif[idx];
        v.bufferedBytes = 48 + 16 * idx;
        for (u32 i = 0; i < v.bufferedBytes; i++)
            v.buffer[i] = static_cast<u8>(seed + 3 * i + idx);
    }
}

inline void ClearVifState()
{
    for (int idx = 0; idx < 2; idx++) {
        GetVif(idx) = {};
        (idx ? g_vif1Cycles : g_vif0Cycles) = 0;
        nVif[idx].bufferedBytes = 0;
        std::memset(nVif[idx].buffer, 0, sizeof(nVif[idx].buffer));
    }
}

// What a save state holds of both units, in the sections' order: cycles, record, buffered count, data.
inline std::vector<u8> VifStateBytes()
{
    std::vector<u8> out;
    auto add = [&](const void* p, size_t n) {
        out.insert(out.end(), static_cast<const u8*>(p), static_cast<const u8*>(p) + n);
    };
    for (int idx = 0; idx < 2; idx++) {
        add(idx ? &g_vif1Cycles : &g_vif0Cycles, 4);
        add(&GetVif(idx), sizeof(vifStruct));
        add(&nVif[idx].bufferedBytes, 4);
        add(nVif[idx].buffer, nVif[idx].bufferedBytes);
    }
    return out;
}

} // namespace quorel::testing
