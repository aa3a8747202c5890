// The path of the running executable, as the operating system knows it.
#pragma once

#include <string>

namespace jxo::platform {

// The absolute path of the running program's file, with links resolved by the kernel.
// Empty when it cannot be determined (errno says why).
std::string executablePath();

} // namespace jxo::platform
