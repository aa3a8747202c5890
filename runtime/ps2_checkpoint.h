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

// The fast path: one compare of the counter with the window's deadline. The arming folds into the
// deadline what else the window depends on: the armed context, until, COP0 Status, the quiet
// generation and verify. Every bump of the quiet generation lowers it to 0 (QuietGeneration), and
// every switch of the running context bumps; verify and a pending INTC cause withhold it (0), and with
// no cause pending no change of Status can make anything due before it. A bump by another thread
// lowers it from there, and a checkpoint that reads the old value leaves the window as late as one
// that read an old quiet generation did. Nothing here is a store the compiler could take for a write
// of the counters or of the register file, so translated code keeps both in registers across
// checkpoints.
inline void PS2RuntimeBase::gate3CheckpointV1(R5900Context* context)
{
    jxo::guest_time::CycleCell* const now = lazy.now;
    if (virtualCycles < checkpointDeadline()) [[likely]] {
        *now = virtualCycles;
        return;
    }
    ps2Gate3CheckpointSlowV1(reinterpret_cast<PS2Runtime*>(this), context);
}

// The pc is stored after the publication on the fast path: next to the instruction count that the
// step increments, the two stores into one line of the register file can retire together.
inline void PS2RuntimeBase::gate3CheckpointAtV1(R5900Context* context, std::uint32_t address)
{
    jxo::guest_time::CycleCell* const now = lazy.now;
    if (virtualCycles < checkpointDeadline()) [[likely]] {
        *now = virtualCycles;
        context->pc = address;
        return;
    }
    context->pc = address;
    ps2Gate3CheckpointSlowV1(reinterpret_cast<PS2Runtime*>(this), context);
}
