// Processor classes (cores grouped by performance level) as the system reports them.
#pragma once

#include "Types.h"

#include <string>
#include <vector>

namespace DarwinMisc {

struct CPUClass {
    std::string name;
    u32 num_physical;
    u32 num_logical;
};

// Empty when nothing can be read.
std::vector<CPUClass> GetCPUClasses();
// The same, read from a system-information tree mounted at `sysfs_root` instead of "/sys".
std::vector<CPUClass> GetCPUClasses(const char* sysfs_root);

} // namespace DarwinMisc
