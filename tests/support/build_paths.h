// Locations in the build tree, found from the running test executable (<build>/tests-bin/...).
#pragma once

#include <filesystem>

namespace quorel::testing {

std::filesystem::path buildDir();
// The main program, <build>/bin/quorel.
std::filesystem::path quorelProgram();
// The bridge library as built, <build>/lib/libjxo-wexlo-gs-bridge.so.
std::filesystem::path bridgeLibrary();

} // namespace quorel::testing
