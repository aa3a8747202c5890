#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

	std::atomic<bool> s_counting{false};
	std::atomic<u64> s_count{0};

} // namespace

// The address sanitizer brings its own operator new and delete; the count is not kept there.
#ifndef __SANITIZE_ADDRESS__
void* operator new(std::size_t size)
{
	if (s_counting.load(std::memory_order_relaxed))
		s_count.fetch_add(1, std::memory_order_relaxed);
	if (void* p = std::malloc(size ? size : 1))
		return p;
	throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
	std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
	std::free(p);
}
#endif

namespace usbtest
{

	AllocationCounter::AllocationCounter()
	{
		s_count = 0;
		s_counting = true;
	}

	AllocationCounter::~AllocationCounter()
	{
		s_counting = false;
	}

	u64 AllocationCounter::Count() const
	{
		return s_count.load();
	}

	bool AllocationCounter::Available()
	{
#ifdef __SANITIZE_ADDRESS__
		return false;
#else
		return true;
#endif
	}

} // namespace usbtest
