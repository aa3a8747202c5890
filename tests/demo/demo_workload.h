// The bound workload the demo's product runs are given: deterministic time and disc, both pads at rest,
// the checked-in HLE costs, and the number of terminal starts that ends the run.
#pragma once

#include "tests/support/hle_costs.h"

#include <cstdint>
#include <string>

namespace jxo::demo::check {

inline std::string demoWorkload(std::uint64_t terminalStarts)
{
    return "jxo-gate3-bound-workload 1\nmanifest_sha256 " + std::string(64, '0')
           + "\nintc_stat 0\nintc_mask 0\nalarm_unit hsync\nrtc_epoch 1000000000\n"
             "rtc_offset_minutes 0\ncd_policy deterministic-next-start\n"
             "cd_wait_budget_ms 1000\nterminal_starts "
           + std::to_string(terminalStarts)
           + "\npad_initial 0 1 0 0 0 0 0 0 0 0 0 0 0 0.25\n"
             "pad_initial 1 0 0 0 0 0 0 0 0 0 0 0 0 0.25\n"
           + quorel::testing::hleCostLines() + "end " + std::to_string(12 + quorel::testing::hleCostLineCount()) + "\n";
}

} // namespace jxo::demo::check
