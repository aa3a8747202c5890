#include "GSClut.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

GSClut::GSClut(GSLocalMemory* mem)
    : m_localMemory(mem)
{
    m_storage = static_cast<u8*>(::operator new(8192, std::align_val_t(32), std::nothrow));
    if (!m_storage)
    {
        std::fprintf(stderr, "GS/GSClut: assertion failed in function %s: %s\n\nAborting application.\n",
            "GSClut::GSClut(GSLocalMemory *)", "Failed to allocate CLUT storage.");
        std::abort();
    }
    std::memset(m_storage, 0, 8192);
    m_rawClut = reinterpret_cast<u16*>(m_storage);
    m_palette32 = reinterpret_cast<u32*>(m_storage + 2048);
    m_palettePairs = reinterpret_cast<u64*>(m_storage + 4096);
}

GSClut::~GSClut()
{
    ::operator delete(m_storage, std::align_val_t(32));
}
