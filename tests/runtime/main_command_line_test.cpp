#include "build_paths.h"
#include "subprocess.h"

#include <gtest/gtest.h>

using namespace quorel::testing;

TEST(GameProcessCommandLine, NoArgumentPrintsUsageAndExits2)
{
    const std::string program = quorelProgram().string();
    const ProcessResult r = runProgram(program, {});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "usage: " + program + " <user-owned-boot-elf>\n");
    EXPECT_EQ(r.out, "");
}

TEST(GameProcessCommandLine, UsageNamesTheProgramAsInvoked)
{
    const ProcessResult r = runProcess(quorelProgram().string(), {"some/other/name"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "usage: some/other/name <user-owned-boot-elf>\n");
}
