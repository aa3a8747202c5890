/*
 * Gives the null renderer 32-byte-aligned heap storage, a display output that is null for every
 * circuit, and a field end that empties the upload queue.
 */
#include "GSRendererNull.h"

#include <cstdlib>
#include <new>

void* GSRendererNull::operator new(std::size_t size)
{
	// aligned_alloc wants a multiple of the alignment: 100 becomes 128.
	const std::size_t rounded = (size + 31) & ~static_cast<std::size_t>(31);
	if (void* p = std::aligned_alloc(32, rounded))
		return p;
	throw std::bad_alloc();
}

void GSRendererNull::operator delete(void* ptr)
{
	std::free(ptr);
}

GSTexture* GSRendererNull::GetOutput(int, float&, int&)
{
	return nullptr;
}

void GSRendererNull::VSync(u32 field, bool registers_written, bool idle_frame)
{
	GSRenderer::VSync(field, registers_written, idle_frame);
	m_upload_queue.clear();
}
