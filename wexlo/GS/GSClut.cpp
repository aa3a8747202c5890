#include "GSClut.h"

#include "AlignedMalloc.h"
#include "Assertions.h"

#include <cstring>

GSClut::GSClut(GSLocalMemory* mem)
    : m_localMemory(mem)
{
    m_storage = static_cast<u8*>(_aligned_malloc(8192, 32));
    if (!m_storage)
        pxFailRel("Failed to allocate CLUT storage.");
    m_rawClut = reinterpret_cast<u16*>(m_storage);
    m_palette32 = reinterpret_cast<u32*>(m_storage + 2048);
    m_palettePairs = reinterpret_cast<u64*>(m_storage + 4096);
    Reset();
}

GSClut::~GSClut()
{
    _aligned_free(m_storage);
}

void GSClut::Reset()
{
    std::memset(m_storage, 0, 8192);
}
