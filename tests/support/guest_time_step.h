// Guest time moved forward in tests and benchmarks the way the hardware step moves it: through the
// temporal owner's own walk over the deadlines (TemporalOwner::HardwareTo), never by writing its
// fields by hand.
#pragma once

#include "runtime/time/ps2_temporal_owner.h"

#include <cstdint>
#include <vector>

namespace quorel::testing {

// Moves the owner to `target`: every deadline up to it in turn (video events, HBlank edges, timers,
// alarms, admissions), then to the target itself. With `hblankDeadlines` it goes one deadline at a
// time and records each HBlank deadline passed.
inline void stepOwnerTo(jxo::guest_time::TemporalOwner& owner, std::uint64_t target,
                        std::vector<std::uint64_t>* hblankDeadlines = nullptr)
{
    if (hblankDeadlines) {
        for (std::uint64_t due = owner.NextDeadline(); due <= target; due = owner.NextDeadline()) {
            if (due == owner.HblankDeadline())
                hblankDeadlines->push_back(due);
            owner.HardwareTo(due);
            if (owner.schedule.terminal)
                return;
        }
    }
    owner.HardwareTo(target);
}

} // namespace quorel::testing
