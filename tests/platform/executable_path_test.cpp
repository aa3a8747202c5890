/*
 * Checks that the running test program can find its own file on disk.
 */
#include "platform/executable_path.h"

#include <filesystem>
#include <gtest/gtest.h>

TEST(ExecutablePath, NamesThisTestProgramAsAnAbsoluteResolvedPath)
{
    const std::filesystem::path self = jxo::platform::executablePath();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.filename(), "platform_tests");
    // canonical() would change a path still holding a symlink or dot-dot part.
    EXPECT_EQ(std::filesystem::canonical(self), self);
    EXPECT_TRUE(std::filesystem::is_regular_file(self));
}
