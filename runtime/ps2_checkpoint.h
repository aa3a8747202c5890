// The inline fast path of the checkpoint that translated code passes before every guest instruction,
// and the out-of-line entry that translated code reaches without the runtime's definition. The
// translated-code interface includes this header after PS2RuntimeBase; the fast path reads only that
// base.
#pragma once

#include "ps2_translated_code.h"

#include <atomic>
#include <cstdint>

// The out-of-line part of the checkpoint (PS2Runtime::gate3CheckpointSlowV1).
void ps2Gate3CheckpointSlowV1(PS2Runtime* runtime, R5900Context* context);

// Five compares and one store while the lazy window covers the call. quiet_generation is read without
// ordering: a stale value only sends the call to the slow path, which reads it again in order.
inline void PS2RuntimeBase::gate3CheckpointV1(R5900Context* context)
{
    if (lazy.context == context && virtualCycles < lazy.until && context->cop0Status == lazy.status
        && jxo::guest_time::quiet_generation.load(std::memory_order_relaxed) == lazy.generation && !lazy.verify)
        [[likely]] {
        *lazy.now = virtualCycles;
        return;
    }
    ps2Gate3CheckpointSlowV1(reinterpret_cast<PS2Runtime*>(this), context);
}
