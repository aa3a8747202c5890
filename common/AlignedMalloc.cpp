#include "AlignedMalloc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

void* _aligned_malloc(size_t size, size_t alignment)
{
	const size_t rounded = (size + alignment - 1) & ~(alignment - 1);
	// A size within one alignment of the top wraps to a tiny block; such a request cannot be met.
	if (rounded < size)
		return nullptr;
	void* ptr = nullptr;
	if (posix_memalign(&ptr, alignment, rounded) != 0)
		return nullptr;
	return ptr;
}

void* wexlo_aligned_realloc(void* block, size_t new_size, size_t alignment, size_t old_size)
{
	void* new_block = _aligned_malloc(new_size, alignment);
	if (new_block && block)
	{
		std::memcpy(new_block, block, std::min(new_size, old_size));
		_aligned_free(block);
	}
	return new_block;
}

void _aligned_free(void* block)
{
	std::free(block);
}
