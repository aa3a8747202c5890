#include "tests/wexlo/savestate/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
	std::atomic<u64> s_largest{0};
	std::atomic<u64> s_total{0};
}

u64 test_alloc::LargestSince()
{
	return s_largest.exchange(0);
}

u64 test_alloc::TotalSince()
{
	return s_total.exchange(0);
}

void* operator new(std::size_t size)
{
	s_total.fetch_add(size, std::memory_order_relaxed);
	u64 largest = s_largest.load(std::memory_order_relaxed);
	while (size > largest && !s_largest.compare_exchange_weak(largest, size, std::memory_order_relaxed))
	{
	}
	if (void* p = std::malloc(size ? size : 1))
		return p;
	throw std::bad_alloc();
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
