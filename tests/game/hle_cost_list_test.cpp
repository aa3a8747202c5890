// Every name that guest time can be charged under has a row in the cost list, so no run stops on an
// unbound cost.
#include "game/patch_charges.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "tests/support/hle_costs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> chargeableNames()
{
    std::vector<std::string> names;
    for (const char* name : jxo::patchcharge::kAll)
        names.emplace_back(name);
    // The stub trampoline and the translated code's own bindings charge every host SDK routine.
    std::ifstream list(QUOREL_SOURCE_ROOT "/runtime/stubs/ps2_stubs_routines.inc");
    // Lines "PS2_STUB(name)"; matched by hand, as <regex> trips maybe-uninitialized under the sanitizers.
    constexpr std::string_view open = "PS2_STUB(";
    constexpr std::string_view nameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
    for (std::string line; std::getline(list, line);) {
        if (line.size() < open.size() + 2 || !line.starts_with(open) || line.back() != ')')
            continue;
        const std::string name = line.substr(open.size(), line.size() - open.size() - 1);
        if (name.find_first_not_of(nameChars) == std::string::npos)
            names.push_back("ps2_stubs::" + name);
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
