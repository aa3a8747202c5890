// The store behind GS local memory: one block of memory mapped several times in a row, so that an
// address that runs past the end of the block lands at its start without a bounds check.
#pragma once

#include <cstddef>

// Maps `size` bytes `repeat` times in a row; every window shows the same bytes. Returns the first
// window, or null when the memory cannot be created, sized or mapped (the reason goes to standard
// error). Each call makes an allocation of its own, so several may exist at once.
void* GSAllocateWrappedMemory(std::size_t size, std::size_t repeat);

// Releases what GSAllocateWrappedMemory returned; null does nothing.
void GSFreeWrappedMemory(void* ptr, std::size_t size, std::size_t repeat);
