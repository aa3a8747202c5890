// The XGKICK trace of the calling thread: the VIF1 interpreter activates it around a traced MSCAL,
// MSCALF or MSCNT, and each XGKICK of VU1 counts itself while it is active. The machine owns it, as
// VIF1 starts the microprograms that VU1 runs.
#pragma once

#include <cstdint>

struct Vu1XgkickTrace {
    std::uint8_t active = 0;
    std::uint64_t chainSequence = 0;
    std::uint32_t vifCommandPosition = 0;
    std::uint32_t attempted = 0;
    std::uint32_t submitted = 0;
    std::uint32_t invalid = 0;
    std::uint32_t overflow = 0;
    std::uint32_t empty = 0;
};

extern constinit thread_local Vu1XgkickTrace g_vu1XgkickTrace;
