// Cadence diagnostics (JXO_CADENCE_DIAG): where the wall time of a frame goes between GS calls, VU1
// work and the bridge driver's lock. Counters only grow while the diagnostic is on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "runtime/ps2_env.h"

namespace jxo::cadence {

// On when JXO_CADENCE_DIAG is set, not empty and does not begin with the digit 0; read once.
inline bool enabled()
{
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_CADENCE_DIAG");
    return on;
}

inline std::atomic<std::uint64_t> g_fieldGsNs{0};
inline std::atomic<std::uint64_t> g_fieldGsCalls{0};

inline thread_local std::uint64_t t_gsNs = 0;
inline thread_local std::uint64_t t_shadowGsNs = 0;
inline thread_local std::uint64_t t_vu1Ns = 0;
inline thread_local std::uint64_t t_gifPackets = 0;
inline thread_local std::uint64_t t_gifBytes = 0;
inline thread_local std::uint64_t t_gsLockNs = 0;

inline std::uint64_t nowNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Adds the scope's wall time, less the GS time that grew inside it, to the thread's VU1 time.
class ExclusiveScope {
public:
    explicit ExclusiveScope(bool active)
        : m_active(active), m_start(active ? nowNs() : 0), m_gs(active ? t_gsNs : 0), m_shadow(active ? t_shadowGsNs : 0)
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
