// The process-wide change counter of guest time: every change that can alter a scheduling or
// temporal decision bumps it. A bump also lowers the checkpoint deadline of the armed lazy window to
// 0, so that the checkpoint's fast path needs no compare of its own against the counter. Also the cell
// type of the temporal owner's current time, which the checkpoint's fast path writes.
#pragma once

#include <atomic>
#include <cstdint>

namespace jxo::guest_time {

// The counter, with the one deadline cell that its bumps lower. Reads and bumps as a std::atomic of
// the count; every bump is sequentially consistent, whatever order the caller names, because the
// lowering relies on it (see arm).
class QuietGeneration {
public:
    std::uint64_t load(std::memory_order order = std::memory_order_seq_cst) const { return m_count.load(order); }

    std::uint64_t fetch_add(std::uint64_t n, std::memory_order = std::memory_order_seq_cst)
    {
        const std::uint64_t before = m_count.fetch_add(n, std::memory_order_seq_cst);
        if (std::uint64_t* deadline = m_armed.load(std::memory_order_seq_cst))
            __atomic_store_n(deadline, 0, __ATOMIC_RELAXED);
        return before;
    }

    // Makes `cell` the deadline that bumps lower and stores `deadline` into it, valid while the count
    // is still `generation`. Either the count read back here sees a bump that came after the
    // snapshot, or that bump sees the cell and lowers it: both sides are sequentially consistent.
    // A cell armed before (another runtime's) is lowered, as it is no longer reached by bumps.
    void arm(std::uint64_t* cell, std::uint64_t deadline, std::uint64_t generation)
    {
        __atomic_store_n(cell, deadline, __ATOMIC_RELAXED);
        std::uint64_t* previous = m_armed.exchange(cell, std::memory_order_seq_cst);
        if (previous && previous != cell)
            __atomic_store_n(previous, 0, __ATOMIC_RELAXED);
        if (m_count.load(std::memory_order_seq_cst) != generation)
            __atomic_store_n(cell, 0, __ATOMIC_RELAXED);
    }

    // The owner of `cell` goes away: bumps no longer reach it.
    void forget(std::uint64_t* cell) { m_armed.compare_exchange_strong(cell, nullptr, std::memory_order_seq_cst); }

private:
    std::atomic<std::uint64_t> m_count{0};
    std::atomic<std::uint64_t*> m_armed{nullptr};
};

extern QuietGeneration quiet_generation;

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
