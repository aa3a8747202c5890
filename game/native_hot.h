// Natively compiled hot functions: the table that describes them, their clock hand-off to the runtime
// and the scratchpad fast path. Translated code includes this header, so it stays small.
#pragma once

#include <cstdint>

class PS2Runtime;
struct R5900Context;
enum class PS2Exception : std::uint32_t;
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

// The guest-time clock a native function keeps in locals: it touches the runtime only when a block's
// compare fails, around calls into the runtime and on exit (PS2HotClock in the translated-code
// interface is its fast half).
struct Clock {
    struct State {
        std::uint64_t cycles = 0;          // this activation's running guest cycle count
        std::uint64_t synced = 0;          // the count last written back
        std::uint64_t deadline = 0;        // end of the window armed for this context, 0 when none
        std::uint64_t generation = 0;      // the quiet generation when the window was read
        std::uint64_t checkpointValue = 0; // the count at the last checkpoint passed on the fast path
        bool pending = false;              // a fast-path checkpoint since the last write-back
    };
    // Write-back, the runtime's checkpoint, re-arm.
    static State slow(PS2Runtime* runtime, R5900Context* ctx, State state);
    // Write-back, the exception raised on `target` (integer overflow, for one), re-arm.
    static State signalSlow(PS2Runtime* runtime, R5900Context* ctx, R5900Context* target, PS2Exception code,
                            State state);
    // Write-back, the runtime's BREAK handling for `target`, re-arm.
    static State brkSlow(PS2Runtime* runtime, R5900Context* ctx, std::uint8_t* rdram, R5900Context* target,
                         State state);
};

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
