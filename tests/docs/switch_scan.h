// Finds the environment switches that the sources read and the ones that docs/SWITCHES.md lists.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quorel::testing {

// A "JXO_..." string literal in a source file.
struct SwitchRead {
    std::string name;
    std::string file; // relative to the source root
    int line = 0;
};

// Every quoted JXO_* name in the C and C++ sources below `root`, in file and line order. Tests,
// benchmarks, the documentation, hidden folders and build folders (any folder with a CMakeCache.txt)
// are not scanned.
std::vector<SwitchRead> switchReads(const std::filesystem::path& root);

// The names in the first column of the tables of a switch list ("| `JXO_NAME` | ...").
std::set<std::string> listedSwitches(const std::filesystem::path& list);

// What a developer must do about the reads whose names the list lacks; empty when there are none.
std::string missingSwitchReport(const std::vector<SwitchRead>& reads, const std::set<std::string>& listed);

} // namespace quorel::testing
