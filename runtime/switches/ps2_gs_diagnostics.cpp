/*
 * Supplies the on/off switch of the cadence counters, fixed at its first reading, and their clock,
 * which is monotonic so that elapsed times cannot come out negative.
 */
#include "ps2_gs_diagnostics.h"

#include "ps2_env.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace jxo::cadence {

bool enabled()
{
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_CADENCE_DIAG", jxo::env::Lookup::Cached);
    return on;
}

std::uint64_t nowNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace jxo::cadence
