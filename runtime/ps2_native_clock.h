// The guest-time clock a natively compiled hot function keeps in locals: it touches the runtime only
// when a block's compare fails, around calls into the runtime and on exit. PS2HotClock in the
// translated-code interface is its fast half; these are its state and its slow paths.
#pragma once

#include <cstdint>

class PS2Runtime;
struct R5900Context;
enum class PS2Exception : std::uint32_t;

namespace jxo_native {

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

} // namespace jxo_native
