// Natively compiled hot functions: their clock hand-off to the runtime and the scratchpad fast path.
#pragma once

#include <cstdint>

class PS2Runtime;
struct R5900Context;

namespace jxo_native {

// The virtual-cycle state a native function keeps in locals between checkpoints.
struct ClockState {
    std::uint64_t counter = 0;
    std::uint64_t limit = 0;
    std::uint64_t generation = 0;
    bool armed = false;
};

struct Clock {
    // Runs the runtime's checkpoint work for a native function whose local counter reached its limit
    // or whose generation went stale, and returns the new counter, limit, generation and armed state.
    static ClockState slow(PS2Runtime* runtime, R5900Context* context, const ClockState& state);
};

// On: native code addresses the scratchpad directly in its host buffer.
extern bool kSprFast;

} // namespace jxo_native
