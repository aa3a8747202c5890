/*
 * Derives the build tree from the running executable's own path, and the program and library paths
 * from that directory.
 */
#include "build_paths.h"

#include "platform/executable_path.h"

#include <stdexcept>

namespace quorel::testing {

std::filesystem::path buildDir()
{
    const std::string self = jxo::platform::executablePath();
    if (self.empty())
        throw std::runtime_error("cannot determine the test executable's path");
    // For example, /b/tests-bin/unit gives /b/tests-bin and then /b.
    return std::filesystem::path(self).parent_path().parent_path();
}

std::filesystem::path quorelProgram() { return buildDir() / "bin" / "quorel"; }

std::filesystem::path bridgeLibrary() { return buildDir() / "lib" / "libjxo-wexlo-gs-bridge.so"; }

} // namespace quorel::testing
