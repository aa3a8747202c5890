// A VU instance with its own code and data memories, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/gs/ps2_gs_gpu.h"
#include "runtime/vu/ps2_vu1.h"
#include "tests/support/vu_asm/vu_asm.h"

namespace vutest {

inline std::uint32_t bits(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline float flt(std::uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

struct VuMachine {
    explicit VuMachine(std::uint32_t size = 16384, bool vu0 = false) : code(size), data(size), vu(new VU1Interpreter)
    {
        vu->isVu0 = vu0;
        fillNops(0, size);
    }
    void fillNops(std::uint32_t from, std::uint32_t to)
    {
        for (std::uint32_t a = from; a + 8 <= to; a += 8) {
            const std::uint32_t lower = 0x8000033Cu, upper = 0x000002FFu;
            std::memcpy(code.data() + a, &lower, 4);
            std::memcpy(code.data() + a + 4, &upper, 4);
        }
    }
    void load(const std::string& text, std::uint32_t at = 0) { place(code.data(), at, assemble(text)); }
    void execute(std::uint32_t start = 0, std::uint32_t maxSlots = 65536, PS2Memory* memory = nullptr)
    {
        vu->execute(code.data(), static_cast<unsigned>(code.size()), data.data(), static_cast<unsigned>(data.size()),
                    gs, memory, start, itop, maxSlots, top);
    }
    void resume(std::uint32_t maxSlots = 65536, PS2Memory* memory = nullptr)
    {
        vu->resume(code.data(), static_cast<unsigned>(code.size()), data.data(), static_cast<unsigned>(data.size()), gs,
                   memory, itop, maxSlots, top);
    }
    void run(std::uint32_t maxSlots, PS2Memory* memory = nullptr)
    {
        vu->run(code.data(), static_cast<unsigned>(code.size()), data.data(), static_cast<unsigned>(data.size()), gs,
                memory, maxSlots);
    }
    void setVf(unsigned r, float x, float y, float z, float w) { vu->state.vf[r] = VU1Vector{x, y, z, w}; }

    std::vector<std::uint8_t> code;
    std::vector<std::uint8_t> data;
    GS gs;
    std::unique_ptr<VU1Interpreter> vu;
    std::uint32_t itop = 0;
    std::uint32_t top = 0;
};

// Process-wide VU switches are read once; a test that needs other values sets them before the first
// VU call of its process (CTest runs every test in a process of its own).
inline void setSwitch(const char* name, const char* value) { ::setenv(name, value, 1); }

} // namespace vutest
