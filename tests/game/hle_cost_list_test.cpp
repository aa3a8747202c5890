// Every name that guest time can be charged under has a row in the cost list, so no run stops on an
// unbound cost.
#include "game/patch_charges.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "tests/support/hle_costs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

std::vector<std::string> chargeableNames()
{
    std::vector<std::string> names;
    for (const char* name : jxo::patchcharge::kAll)
        names.emplace_back(name);
    // The stub trampoline and the translated code's own bindings charge every host SDK routine.
    std::ifstream list(QUOREL_SOURCE_ROOT "/runtime/stubs/ps2_stubs_routines.inc");
    const std::regex entry("^PS2_STUB\\(([A-Za-z0-9_]+)\\)$");
    for (std::string line; std::getline(list, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry))
            names.push_back("ps2_stubs::" + m[1].str());
    }
    // The system-call entry charges every number the kernel answers.
    for (std::int32_t n = -0x10000; n <= 0x10000; ++n)
        if (ps2_syscalls::syscallOperationName(static_cast<std::uint32_t>(n), nullptr))
            names.push_back("syscall:" + std::to_string(static_cast<std::uint32_t>(n)));
    // The demo game's own host call.
    names.emplace_back("ps2_syscalls::sceSifCallRpc");
    return names;
}

TEST(HleCostList, EveryChargeableNameHasACost)
{
    const auto costs = quorel::testing::hleCosts();
    const std::vector<std::string> names = chargeableNames();
    ASSERT_GT(names.size(), 600u) << "the walk found the routine and system-call tables";
    for (const std::string& name : names)
        ASSERT_TRUE(costs.count(name)) << "no cost for " << name;
    EXPECT_EQ(costs.size(), quorel::testing::hleCostLineCount()) << "a name twice in the list";
}

} // namespace
