// The EE register file of one guest context. Only the members the runtime object touches so far;
// the complete fixed image (general registers, HI/LO, VU0, COP0, FPU) comes with the translated-code
// interface.
#pragma once

#include <cstdint>

struct R5900Context {
    // General registers, 128 bits each, as four 32-bit words (word 0 lowest).
    std::uint32_t r[32][4] = {};
    std::uint32_t pc = 0;
    float vu0Q = 1.0f;
    std::uint32_t cop0Random = 47;
    std::uint32_t cop0Prid = 0x2E20;
};
