// The catalogue the precompiled-code tests link in place of the empty one: blocks and programs made
// from assembled code, run by block functions that keep the block contract slot by slot.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/vu/ps2_vu1.h"

namespace vutest {

// Test blocks and programs by name. Their code bytes are fixed at first use.
struct TestCatalogue {
    std::vector<std::vector<unsigned char>> blockCode; // one per block entry
    std::vector<VuAotBlock> blocks;
    std::vector<std::vector<unsigned char>> progImages;
    std::vector<std::vector<std::array<std::uint32_t, 2>>> progChunks;
    std::vector<VU1Interpreter::ProgEntry> progs;
};
const TestCatalogue& testCatalogue();

// The assembled text of the named test code.
extern const char* const kStraightRun; // 6 slots of upper work, then a branch and its delay slot
extern const char* const kKickProgram; // two kicks and the E bit
extern const char* const kRingProgram; // MULs, then an FMAND four slots later, across two blocks
extern const char* const kSameFirstA;  // two blocks with one first slot
extern const char* const kSameFirstB;
extern const char* const kPlanted;          // a block whose function adds 1 to vf5.x once too often
extern const char* const kTopBranch;        // a branch never taken and its delay slot
extern const char* const kKickProgramShort; // kKickProgram behind one more slot; its program skips a kick

// Calls of the counted blocks, in the order they are listed in the catalogue source.
extern int g_blockCalls[16];

// Slots of a block run the way a block function runs them (used by the test catalogue and tests).
void runBlockSlots(VU1InterpreterBase& vu, unsigned int pc, const unsigned char* code, unsigned int slots);

} // namespace vutest
