// The EE's memory for the EE targets: reserved once per process, and the virtual map put back to the
// one a reset makes, since an input's TLB writes remap pages that the next input must not inherit.
#pragma once

#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/vtlb.h"

namespace quorel::fuzz {

inline void reserveEeMemoryOnce()
{
    static bool reserved = false;
    if (!reserved) {
        memSetExtraMemMode(false);
        SysMemory::Reset();
        reserved = true;
    }
}

// User space identity-mapped, the kernel segments over the physical space, the rest unmapped.
inline void resetEeVirtualMap()
{
    vtlb_VMap(0x00000000, 0, 0x20000000);
    vtlb_VMapUnmap(0x20000000, 0x60000000);
    vtlb_VMap(0x80000000, 0, 0x20000000);
    vtlb_VMap(0xA0000000, 0, 0x20000000);
    vtlb_VMapUnmap(0xC0000000, 0x40000000);
}

} // namespace quorel::fuzz
