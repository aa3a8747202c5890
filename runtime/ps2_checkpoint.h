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

// The fast path: the counter against one deadline, the context's identity and the quiet generation (a
// plain load), and one store. The arming folds what else the window depends on into the deadline:
// verify, and COP0 Status, which translated code may change between two checkpoints: the deadline is
// set only while no INTC cause is pending, and then no change of Status can make anything due before
// it. quiet_generation is read without ordering: a stale value only sends the call to the slow path,
// which reads it again in order. Nothing here is a store the compiler could take for a write of the
// counters or of the register file, so translated code keeps both in registers across checkpoints.
inline void PS2RuntimeBase::gate3CheckpointV1(R5900Context* context)
{
    // One branch: the three tests are combined without short-circuit jumps.
    const bool inWindow = (virtualCycles < lazy.deadline) & (lazy.context == context)
                          & (jxo::guest_time::quietGenerationPlain() == lazy.generation);
    if (inWindow) [[likely]] {
        *lazy.now = virtualCycles;
        return;
    }
    ps2Gate3CheckpointSlowV1(reinterpret_cast<PS2Runtime*>(this), context);
}
