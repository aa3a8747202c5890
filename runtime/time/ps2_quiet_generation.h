// The process-wide change counter of guest time: every change that can alter a scheduling or
// temporal decision bumps it, and checkpoints keep their cached deadline only while it is unchanged.
#pragma once

#include <atomic>
#include <cstdint>

namespace jxo::guest_time {

extern std::atomic<std::uint64_t> quiet_generation;

} // namespace jxo::guest_time
