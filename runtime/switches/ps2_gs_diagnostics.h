// Diagnostics of the GS path that several layers feed: the cadence counters (how guest time splits
// between GS calls, VU1 work and the driver's lock), the process-wide counts of what went to the
// bridge driver, and the GIF packet guard.
#pragma once

#include "ps2_gif_guard.h"

#include <atomic>
#include <cstdint>

namespace jxo::cadence {

// True when JXO_CADENCE_DIAG is set, not empty and does not begin with the digit 0; read once.
bool enabled();

// Field transitions: time spent in them (steady-clock nanoseconds) and their number.
inline std::atomic<std::uint64_t> g_fieldGsNs{0};
inline std::atomic<std::uint64_t> g_fieldGsCalls{0};

// Per thread, added to only while enabled(): time in GS calls, GS time of shadow work, VU1 time
// without the GS time nested in it, packets and their bytes, and time spent waiting for the bridge
// driver's mutex.
inline thread_local std::uint64_t t_gsNs = 0;
inline thread_local std::uint64_t t_shadowGsNs = 0;
inline thread_local std::uint64_t t_vu1Ns = 0;
inline thread_local std::uint64_t t_gifPackets = 0;
inline thread_local std::uint64_t t_gifBytes = 0;
inline thread_local std::uint64_t t_gsLockNs = 0;

// Steady-clock nanoseconds, the unit of every time above.
std::uint64_t nowNs();

// Adds the scope's wall time, less the GS time that grew inside it, to the thread's VU1 time; an
// inactive scope records nothing.
class ExclusiveScope {
public:
    explicit ExclusiveScope(bool active)
        : m_active(active), m_start(active ? nowNs() : 0), m_gs(active ? t_gsNs : 0),
          m_shadow(active ? t_shadowGsNs : 0)
    {
    }
    ~ExclusiveScope()
    {
        if (!m_active)
            return;
        const std::uint64_t elapsed = nowNs() - m_start;
        const std::uint64_t nested = (t_gsNs - m_gs) + (t_shadowGsNs - m_shadow);
        t_vu1Ns += elapsed > nested ? elapsed - nested : 0;
    }
    ExclusiveScope(const ExclusiveScope&) = delete;
    ExclusiveScope& operator=(const ExclusiveScope&) = delete;

private:
    bool m_active;
    std::uint64_t m_start;
    std::uint64_t m_gs;
    std::uint64_t m_shadow;
};

} // namespace jxo::cadence

namespace jxo::guesttrace {

// GIF packets, packet bytes and field transitions handed to the bridge driver; always counted.
inline std::atomic<std::uint64_t> g_gsSubmits{0};
inline std::atomic<std::uint64_t> g_gsBytes{0};
inline std::atomic<std::uint64_t> g_vsyncs{0};

} // namespace jxo::guesttrace

// The GIF guard ring (runtime/ps2_gif_guard.h) checks packets at both ends of the GS seam.
