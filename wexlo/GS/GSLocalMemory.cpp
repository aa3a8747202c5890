#include "GSLocalMemory.h"

#include "GSBaseServices.h"

#include <cstring>

GSLocalMemory::GSLocalMemory()
{
	m_vm8 = static_cast<u8*>(GSAlignedMalloc(m_vmsize, 64));
	if (!m_vm8)
	{
		GSLogError("GS: failed to allocate %zu bytes for %s.", static_cast<size_t>(m_vmsize), "local memory");
		GSAssertFailed(__FILE__, __LINE__, __PRETTY_FUNCTION__, "Failed to allocate GS local memory");
	}
	std::memset(m_vm8, 0, m_vmsize);
}

GSLocalMemory::~GSLocalMemory()
{
	GSAlignedFree(m_vm8);
}
