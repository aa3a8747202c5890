// A text trace of chosen guest events while the game's scene phase lies in a window: the arguments and
// matrices of the replaced VU0 matrix routines and every write of the frame barrier's flag A. Off unless
// JXO_GUEST_TRACE names an output; one line per record.
#pragma once

#include "runtime/ps2_r5900_context.h"
#include "runtime/switches/ps2_gs_diagnostics.h"

#include <cstdint>
#include <string>

namespace jxo::guesttrace {

// The guest words every record reads.
inline constexpr std::uint32_t kScenePhase = 0x334E94;
inline constexpr std::uint32_t kScriptCursor = 0x3348AC;
inline constexpr std::uint32_t kFlagA = 0x334DE4;
inline constexpr std::uint32_t kSelector = 0x334E04;
inline constexpr std::uint32_t kMulBases[3] = {0x1DE0E30, 0x1DE0CE0, 0x1DE0D20};
inline constexpr std::uint32_t kInversDestination = 0x1E24E80;

// Each does nothing without a context, without an output or outside the phase window.
void normalize(std::uint8_t* rdram, const R5900Context* ctx, const char* edge);
void mulMatrix(std::uint8_t* rdram, const R5900Context* ctx, const char* edge);
void inversMatrix(std::uint8_t* rdram, const R5900Context* ctx, const char* edge);
void rotMatrix(std::uint8_t* rdram, const R5900Context* ctx);
void flagWrite(std::uint8_t* rdram, const R5900Context* ctx, std::uint32_t pc, std::uint32_t value);
// Lower bound <= phase <= upper bound (JXO_GUEST_TRACE_PHASE_MIN / _MAX, default 4 and 7).
bool inWindow(std::uint32_t phase);

// n words from (address & 0x1FFFFFF) + 4i as "%08x" joined by "/", ffffffff for a word past RDRAM.
std::string wordList(const std::uint8_t* rdram, std::uint32_t address, unsigned n);

} // namespace jxo::guesttrace
