// The checkpoint that translated code passes before every guest instruction, and the back-edge poll.
// The fast path is inline here so that translated sources reach it without the runtime's own header;
// it reads only the part of the runtime that sits in its first base, PS2RuntimeBase.
#pragma once

#include <atomic>
#include <cstdint>

#include "ps2_quiet_generation.h"
#include "ps2_r5900_context.h"

class PS2Runtime;

// Every translated game function and every host routine bound at a guest address. On return the
// context's pc holds the guest address at which execution continues.
using TranslatedFunction = void (*)(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime);

// The part of the runtime object that translated code reaches without the runtime's definition.
// PS2Runtime derives from it first and only, and has no virtual functions, so a runtime pointer is also
// a pointer to this base (ps2RuntimeBase).
class PS2RuntimeBase {
public:
    // The temporal step arms this window while nothing can be due before `until` for `context`; the
    // checkpoint's fast path runs inside it without a call.
    struct Gate3LazyWindowV1 {
        R5900Context* context = nullptr; // null while disarmed
        std::uint64_t until = 0;         // exclusive
        std::uint64_t generation = 0;    // quiet_generation when armed
        std::uint64_t* now = nullptr;    // the temporal owner's current time
        std::uint32_t status = 0;        // the armed context's COP0 Status
        std::uint8_t verify = 0;
        std::uint8_t stats = 0;
    };

    // Virtual EE cycles (294,912,000 Hz): one per translated instruction plus host charges.
    std::uint64_t virtualCycles = 0;
    Gate3LazyWindowV1 lazy;

    // The checkpoint before every guest instruction (or branch pair); may block or throw.
    void gate3CheckpointV1(R5900Context* context);

    // The function table. The last registration for an address wins.
    void registerFunction(std::uint32_t address, TranslatedFunction function);
    bool hasFunction(std::uint32_t address) const;
    // Never empty: an unknown address yields the miss handler.
    TranslatedFunction lookupFunction(std::uint32_t address);

protected:
    PS2RuntimeBase() = default;
    ~PS2RuntimeBase() = default;
};

inline PS2RuntimeBase* ps2RuntimeBase(PS2Runtime* runtime) { return reinterpret_cast<PS2RuntimeBase*>(runtime); }

// The out-of-line part of the checkpoint (PS2Runtime::gate3CheckpointSlowV1).
void ps2Gate3CheckpointSlowV1(PS2Runtime* runtime, R5900Context* context);
// The poll at a backward branch (PS2Runtime::shouldPreemptGuestExecution): hands the baton over inside
// the call when another guest thread must run, and always answers false, so translated loops never
// leave their function for preemption.
bool ps2ShouldPreemptGuestExecution(PS2Runtime* runtime);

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
