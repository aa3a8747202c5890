// Processor classes (cores grouped by performance level) as the system reports them.
#pragma once

#include "common/Types.h"

#include <string>
#include <vector>

struct CPUInfo;

namespace DarwinMisc
{

	struct CPUClass
	{
		std::string name;
		u32 num_physical;
		u32 num_logical;
	};

	// Empty when nothing can be read.
	std::vector<CPUClass> GetCPUClasses();
	// The same, read from a system-information tree mounted at `sysfs_root` instead of "/sys".
	std::vector<CPUClass> GetCPUClasses(const char* sysfs_root);
	// Sets the class count and the core and processor counts of a summary from the classes; the first
	// class stands apart, the others are counted together.
	void SummarizeCPUClasses(const std::vector<CPUClass>& classes, CPUInfo* info);

} // namespace DarwinMisc
