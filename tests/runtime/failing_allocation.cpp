#include "tests/runtime/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

// 0: no failure armed on this thread.
thread_local std::size_t t_failFrom = 0;
thread_local bool t_failed = false;

} // namespace

FailingAllocation::FailingAllocation(std::size_t atLeast)
{
    t_failFrom = atLeast == 0 ? 1 : atLeast;
    t_failed = false;
}

FailingAllocation::~FailingAllocation() { t_failFrom = 0; }

bool FailingAllocation::failed() const { return t_failed; }

void* operator new(std::size_t size)
{
    if (t_failFrom != 0 && size >= t_failFrom) {
        t_failFrom = 0;
        t_failed = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Out of line, so that the compiler does not pair an inlined free with a new of its own view.
[[gnu::noinline]] static void releaseBlock(void* p) noexcept { std::free(p); }

void operator delete(void* p) noexcept { releaseBlock(p); }
void operator delete(void* p, std::size_t) noexcept { releaseBlock(p); }
