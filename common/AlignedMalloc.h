// Aligned allocation for large buffers; the alignment is a power of two, at least a pointer's size.
#pragma once

#include <cstddef>

// Null when the block cannot be allocated.
void* _aligned_malloc(size_t size, size_t alignment);
// Copies the smaller of the two sizes and frees the old block; on failure the old block stays valid.
void* wexlo_aligned_realloc(void* block, size_t new_size, size_t alignment, size_t old_size);
void _aligned_free(void* block);
