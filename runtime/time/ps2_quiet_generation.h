// The process-wide change counter of guest time: every change that can alter a scheduling or
// temporal decision bumps it, and checkpoints keep their cached deadline only while it is unchanged.
// Also the cell type of the temporal owner's current time, which the checkpoint's fast path writes.
#pragma once

#include <atomic>
#include <cstdint>

namespace jxo::guest_time {

extern std::atomic<std::uint64_t> quiet_generation;

// The counter read with a plain load, for the checkpoint's fast path: no ordering (a stale value only
// sends a checkpoint to the slow path, which reads it again in order) and, unlike an atomic load, no
// barrier to the compiler, so that translated code keeps its counters in registers around it.
inline std::uint64_t quietGenerationPlain()
{
    static_assert(sizeof(quiet_generation) == sizeof(std::uint64_t));
#if defined(__x86_64__)
    std::uint64_t value;
    // The operand is the atomic object itself: stores to other types cannot change it in the
    // compiler's view, so reads between two calls into the runtime can be shared.
    asm("movq %1, %0" : "=r"(value) : "m"(quiet_generation));
    return value;
#else
    return quiet_generation.load(std::memory_order_relaxed);
#endif
}

// A cycle count in a type of its own. The temporal owner's current time is one: the checkpoint's fast
// path publishes the counter into it through a pointer, and as a store to this type (rather than to
// any 64-bit integer) it cannot be taken for a write of the runtime's counters or of a register file,
// which translated code therefore keeps in registers across checkpoints. Reads and writes as the
// integer it holds.
struct CycleCell {
    std::uint64_t value = 0;

    constexpr operator std::uint64_t() const { return value; }
    constexpr CycleCell& operator=(std::uint64_t v)
    {
        value = v;
        return *this;
    }
    constexpr CycleCell& operator+=(std::uint64_t v)
    {
        value += v;
        return *this;
    }
};

} // namespace jxo::guest_time
