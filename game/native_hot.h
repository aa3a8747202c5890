// Natively compiled hot functions: the table that describes them, their clock hand-off to the runtime
// (ps2_native_clock.h) and the scratchpad fast path.
#pragma once

#include "runtime/ps2_native_clock.h"

#include <cstdint>

class PS2Runtime;
struct R5900Context;
using TranslatedFunction = void (*)(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime);

namespace jxo_native {

// One instruction of the guest code a native function was made from.
struct GenerationWord {
    std::uint32_t address;
    std::uint32_t word;
};

// One native function: its guest address, the translated function's name, the translated and native
// functions and the guest code the native one was made from.
struct Entry {
    std::uint32_t address = 0;
    const char* name = nullptr;
    TranslatedFunction translated = nullptr;
    TranslatedFunction native = nullptr;
    const GenerationWord* words = nullptr;
    std::uint64_t wordCount = 0;
};

inline constexpr unsigned kRowCount = 29;

// On (JXO_GATE4_SPR_FAST not starting with 0): native code addresses the scratchpad in its host buffer.
extern bool kSprFast;

// Calls that ran each row's native function, and thunks that found their guest code changed.
extern std::uint64_t g_calls[kRowCount];
extern std::uint64_t g_fallbacks;

// The row's guest code in memory is the code its native function was made from (scratchpad words
// need a scratchpad; no rdram matches nothing).
bool wordsMatch(const std::uint8_t* rdram, const Entry& entry);

// Installs the thunks of the first rows (JXO_KV4_NATIVE_COUNT of them, at most 29) wherever the
// translated function they were made from is still registered, or still sits in a widescreen reader's
// slot; prints the two lines and registers the exit report once. The rows come from the translated
// code, or are handed in (row N at index N).
void registerAll(PS2Runtime& runtime);
void registerAll(PS2Runtime& runtime, const Entry* rows, unsigned count);
// The row's thunk (what registerAll installs at its address).
TranslatedFunction thunkOf(unsigned row);
// The guest address and name of each row, and its number of generation words.
std::uint32_t rowAddress(unsigned row);
const char* rowName(unsigned row);
std::uint64_t rowWordCount(unsigned row);
void reportAtExit();

} // namespace jxo_native
