// This test program's operator new, which can be told to fail: inside a FailingAllocation scope the
// first allocation of at least the given size on the scope's thread throws std::bad_alloc, as an
// exhausted heap would.
#pragma once

#include <cstddef>

class FailingAllocation {
public:
    explicit FailingAllocation(std::size_t atLeast);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether an allocation has failed in this scope.
    bool failed() const;
};
