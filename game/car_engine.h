// The native car vertex-block engine that the native function at 0x222EB8 enters at its loop head: its
// switches, counters and exit report.
#pragma once

#include <cstdint>

namespace jxo_car {

// JXO_KV4_NATIVE_BUILDER: on unless it starts with 0. JXO_KV4_NATIVE_BUILDER_VERIFY: a boolean switch.
// Both read when the program starts.
extern bool kEnabled;
extern bool kVerify;

// Chunk ends, block runs, blocks, vertices, window misses, shape misses, comparisons, mismatches.
enum Stat : unsigned { kChunkEnds, kBlockRuns, kBlocks, kVertices, kWindowMisses, kShapeMisses, kComparisons, kMismatches, kStatCount };
extern std::uint64_t g_stats[kStatCount];

// The builder line and the lazy window's plain-access line, printed by the native functions' exit report.
void reportAtExit();

} // namespace jxo_car
