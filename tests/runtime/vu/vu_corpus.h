// The microprograms that the block generator compiles and the precompiled-code tests and benchmark
// run: fixed-seed random programs of the precompiled instruction forms and a hand-written one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/vu/ps2_vu1.h"
#include "tests/support/vu_asm/vu_asm.h"

namespace vutest {

struct CorpusProgram {
    std::string name;
    std::string text;
    std::vector<Slot> slots;
    std::uint32_t seed; // for the register and data set-up
};

const std::vector<CorpusProgram>& corpus();

// Registers and data memory a corpus program starts from (fixed by its seed).
void corpusSetup(std::uint32_t seed, VU1State& state, std::uint8_t* data, std::uint32_t dataSize);

} // namespace vutest
