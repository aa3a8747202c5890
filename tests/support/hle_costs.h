// The checked-in cost list (runtime/ps2_hle_costs.txt) as the tests use it: its rows, and the "hle"
// lines of a workload file written from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quorel::testing {

// Name to cycles, every row of the list.
std::map<std::string, std::uint64_t> hleCosts();
// One "hle NAME CYCLES" line per row, in the list's order, each ending in a newline.
std::string hleCostLines();
// How many lines hleCostLines() holds.
std::size_t hleCostLineCount();

} // namespace quorel::testing
