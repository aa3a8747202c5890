// The native car vertex-block engine that the native function at 0x222EB8 enters at its loop head: it
// runs whole records of the game's vertex-packet loop (a list of 16-byte records in the scratchpad,
// each fed vertex by vertex through a VU0 microprogram into a DMA chain written back into the
// scratchpad) with the same bytes, registers, VU0 state and guest cycles as the translated loop, and
// only as many records as fit before the next guest-time deadline. Its verify mode runs the engine on
// a copy, lets the translated loop do the work and compares.
#pragma once

#include "runtime/ps2_r5900_context.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/vu/ps2_vu_state.h"

#include <cstdint>

class PS2Runtime;

namespace jxo_car {

// JXO_KV4_NATIVE_BUILDER: on unless it starts with 0. JXO_KV4_NATIVE_BUILDER_VERIFY: a boolean switch.
// Both read when the program starts.
extern bool kEnabled;
extern bool kVerify;

// Chunk ends, block runs, blocks, vertices, window misses, shape misses, comparisons, mismatches.
enum Stat : unsigned {
    kChunkEnds,
    kBlockRuns,
    kBlocks,
    kVertices,
    kWindowMisses,
    kShapeMisses,
    kComparisons,
    kMismatches,
    kStatCount
};
extern std::uint64_t g_stats[kStatCount];

// Guest addresses the engine reads and the loop's fixed points.
inline constexpr std::uint32_t kHandlerTable = 0x31E930;   // one handler address per kind 0 to 16
inline constexpr std::uint32_t kKindConstants = 0x1DE64A0; // + 16 x kind, kinds 10 to 16
inline constexpr std::uint32_t kLoopHead = 0x223128;
inline constexpr std::uint32_t kChunkEnd = 0x223D8C;
inline constexpr std::uint32_t kBranchPc = 0x223D74;
inline constexpr std::uint32_t kScratchpadBase = ps2_map::kScratchpadBase;
inline constexpr std::uint32_t kScratchpadBytes = ps2_map::kScratchpadSize;
inline constexpr std::uint32_t kStagingBytes = 64; // S0 to S3 at the scratchpad's start
inline constexpr std::uint32_t kMaxRecords = 512;

// One row per kind 0 to 9 and one for kinds 10 to 16: the game's handler, the vertex layout, the VU0
// microprogram and output packets, and the guest instructions the translated loop spends.
struct Shape {
    std::uint32_t handler;
    std::uint32_t inputBytes;
    std::uint32_t lookAhead;
    std::uint32_t vu0Start;
    std::uint32_t quadwords;
    std::uint32_t packets;
    std::uint32_t base;
    std::uint32_t perVertex;
    std::uint32_t extra;
};
extern const Shape kShapes[11];
inline const Shape& shapeOfKind(std::uint32_t kind) { return kShapes[kind < 10 ? kind : 10]; }

struct Plan {
    std::uint64_t cycles = 0;
    std::uint32_t blocks = 0;
    std::uint32_t vertices = 0;
    bool reachesEnd = false;
};

struct Result {
    std::uint64_t cycles = 0;
    bool reachesEnd = false;
};

// The guest registers the loop uses. Only the parts named are copied back; upper halves stay.
struct Regs {
    R5900Gpr v0, a3, t0, t3;                  // whole
    std::uint64_t v1, a0, a1, t1, t2, t4, s2; // low 64 bits
    std::uint32_t t5, a2, s3, t6;             // low 32 bits, written back sign-extended
    std::uint64_t hi, lo;
    bool hiLoWritten = false;
};

// The pending verification: what the engine produced for the records it planned, to be compared with
// what the translated loop leaves after the same records.
struct Expectation {
    bool pending = false;
    bool compareVu0 = false;
    std::uint32_t blocksLeft = 0;
    std::uint64_t clock = 0;
    R5900Context context;
    VU1State vu0;
    std::uint8_t scratchpad[kScratchpadBytes];
};
extern Expectation g_expect;

// At the loop head: runs the records that fit in `budget` cycles and returns their cycles and whether
// the chunk's end record was among them; {0, false} leaves everything to the caller's own loop.
Result blockLoopRun(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint8_t* scratchpad,
                    std::uint64_t clock, std::uint64_t budget);
// At the chunk end, with a verification pending.
void blockLoopCheckPending(R5900Context* ctx, PS2Runtime* runtime, const std::uint8_t* scratchpad, std::uint64_t clock);

// The steps: the chunk's plan (false: the chunk is not one the engine runs), the leading records that
// fit in a budget (never the end record), the run of a plan on the context and the comparison of a
// pending verification.
bool shape(const std::uint8_t* rdram, const std::uint8_t* scratchpad, std::uint32_t recordOffset,
           std::uint32_t outputOffset, Plan& plan);
void prefix(const std::uint8_t* scratchpad, std::uint32_t recordOffset, std::uint64_t budget, Plan& plan);
void execute(std::uint8_t* rdram, std::uint8_t* scratchpad, R5900Context* ctx, PS2Runtime* runtime, const Plan& plan);
void run(std::uint8_t* rdram, std::uint8_t* scratchpad, R5900Context* ctx, PS2Runtime* runtime, VU1State& vu0,
         Regs& regs, const Plan& plan);
void compare(R5900Context* ctx, PS2Runtime* runtime, const std::uint8_t* scratchpad, std::uint64_t clock);

// The builder line and the lazy window's plain-access line, printed by the native functions' exit report.
void reportAtExit();

} // namespace jxo_car
