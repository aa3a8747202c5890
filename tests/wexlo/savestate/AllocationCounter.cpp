#include "tests/wexlo/savestate/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
	std::atomic<u64> s_largest{0};
	std::atomic<u64> s_total{0};
} // namespace

u64 test_alloc::LargestSince()
{
	return s_largest.exchange(0);
}

u64 test_alloc::TotalSince()
{
	return s_total.exchange(0);
}

namespace
{
	void* Allocate(std::size_t size) noexcept
	{
		s_total.fetch_add(size, std::memory_order_relaxed);
		u64 largest = s_largest.load(std::memory_order_relaxed);
		while (size > largest && !s_largest.compare_exchange_weak(largest, size, std::memory_order_relaxed))
		{
		}
		return std::malloc(size ? size : 1);
	}
} // namespace

void* operator new(std::size_t size)
{
	if (void* p = Allocate(size))
		return p;
	throw std::bad_alloc();
}

// The non-throwing form too (the fuzzing engine uses it): otherwise the sanitizer's own would make
// a block that the delete below hands to free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
	return Allocate(size);
}

// The array forms too. The standard library's own call the forms above, but a sanitizer's run time
// brings array forms of its own that would pass this counter by.
void* operator new[](std::size_t size)
{
	return operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
	return Allocate(size);
}

// Out of line, so that the compiler does not pair an inlined free with a new of its own view.
[[gnu::noinline]] static void ReleaseBlock(void* p) noexcept
{
	std::free(p);
}

void operator delete(void* p) noexcept
{
	ReleaseBlock(p);
}

void operator delete(void* p, std::size_t) noexcept
{
	ReleaseBlock(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
	ReleaseBlock(p);
}

void operator delete[](void* p) noexcept
{
	ReleaseBlock(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
	ReleaseBlock(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
	ReleaseBlock(p);
}
