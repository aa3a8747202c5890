#include "GSLocalMemory.h"

#include "AlignedMalloc.h"
#include "Assertions.h"
#include "Console.h"

#include <cstring>

GSLocalMemory::GSLocalMemory()
{
	m_vm8 = static_cast<u8*>(_aligned_malloc(m_vmsize, 64));
	if (!m_vm8)
	{
		Console.Error("GS: failed to allocate %zu bytes for %s.", static_cast<size_t>(m_vmsize), "local memory");
		pxFailRel("Failed to allocate GS local memory");
	}
	std::memset(m_vm8, 0, m_vmsize);
}

GSLocalMemory::~GSLocalMemory()
{
	_aligned_free(m_vm8);
}
