// The guest heap's records: the blocks of RDRAM that host routines allocate, and the bounds of the async
// callback stacks as snapshots carry them.
#pragma once

#include <cstdint>

struct PS2GuestHeapBlock {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    bool free = true;
};

struct PS2AsyncCallbackStackWatermarks {
    std::uint32_t top = 0;
    std::uint32_t floor = 0;
};
