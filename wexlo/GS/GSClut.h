// The CLUT (palette) cache of GS local memory. This holds the palette storage that texture read-out
// looks indices up in; loading and expanding palettes builds on it.
#pragma once

#include "Types.h"

class GSLocalMemory;

class GSClut
{
public:
    explicit GSClut(GSLocalMemory* mem);
    ~GSClut();

    GSClut(const GSClut&) = delete;
    GSClut& operator=(const GSClut&) = delete;

    // Forgets every palette: the storage is cleared.
    void Reset();

    GSLocalMemory* m_localMemory;
    u8* m_storage;       // 8 KiB, 32-byte aligned
    u16* m_rawClut;      // the first 2 KiB
    u32* m_palette32;    // 256 expanded colours at 2 KiB
    u64* m_palettePairs; // 256 colour pairs at 4 KiB
};
