// The car vertex-block loop as the translated loop runs it, written here from the loop's description
// record by record on a guest context (the engine's reference), with the game data the engine reads,
// small VU0 microprograms at the loop's five entry points and a generator of record chunks.
#pragma once

#include "runtime/ps2_runtime.h"

#include <cstdint>
#include <random>
#include <vector>

namespace car_fixture {

constexpr std::uint32_t kSpr = 0x70000000;

// The handler table and the kind constants where the game keeps them.
void installGameData(std::uint8_t* rdram);

// At 0, 16, 32, 48 and 64 of VU0 micro memory: short programs that convert the staged integers and
// scale them by constants that do not divide evenly (VF1, VF2), so their float results depend on the
// rounding; or, with `nearEmpty`, programs that only end.
void loadMicroprograms(PS2Runtime& runtime, bool nearEmpty = false);

// A guest machine for the loop: the context, the VU0 registers and the scratchpad.
struct Machine {
    std::uint8_t* rdram = nullptr;
    std::uint8_t* scratchpad = nullptr;
    R5900Context* ctx = nullptr;
    PS2Runtime* runtime = nullptr;
};

// One loop iteration of the translated loop on the record at t5: registers, staging, packets,
// VU0 runs (through the runtime's VCALLMS path) and, for the end record, the end tag. Returns the
// guest instructions it stands for; `end` tells whether it was the end record.
std::uint64_t referenceIteration(const Machine& m, bool& end);

// The records the reference would run for a budget: all of them when the chunk fits, else the leading
// records that fit and never the end record.
struct ReferencePlan {
    std::uint32_t records = 0;
    std::uint64_t cycles = 0;
    std::uint32_t vertices = 0;
    bool reachesEnd = false;
};
ReferencePlan referencePlan(const std::uint8_t* scratchpad, std::uint32_t recordOffset, std::uint64_t budget);

// A chunk the generator wrote into a scratchpad, and whether the engine may take it.
struct Chunk {
    std::uint32_t recordOffset = 0;
    std::uint32_t outputOffset = 0;
    std::uint32_t records = 0;
    std::uint64_t cycles = 0;
    bool valid = true;
    const char* layout = "";
};

enum class Layout {
    Random,         // any of the ones below, mostly valid
    OutputAfter,    // output after the input
    OutputBefore,   // output before the input
    OverlapAfter,   // output starting inside the input
    OverlapBefore,  // output running into the input
    LookAheadEdge,  // the last look-ahead ends exactly at the scratchpad's end
    LookAheadPast,  // one byte further
    MaxRecords,     // 512 records
    TooManyRecords, // 513 records
    NoEnd,          // no end flag
    ZeroCount,      // a vertex record without vertices
};
Chunk makeChunk(std::mt19937& rng, std::uint8_t* scratchpad, Layout layout);

// The loop's registers for a chunk, with random values wherever the loop keeps or carries them
// (upper halves, HI and LO, the VU0 registers).
void prepareContext(std::mt19937& rng, R5900Context& ctx, const Chunk& chunk);

// The synthetic native function at 0x222EB8 around one chunk: at each loop head it offers the engine
// the window's remaining cycles, takes what it ran, and runs the reference iteration itself (one
// checkpoint per guest instruction, as translated code does) when the engine takes nothing; at the
// chunk end it settles a pending verification. With `engine` false it is the translated function.
void rowZero(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool engine);

} // namespace car_fixture
