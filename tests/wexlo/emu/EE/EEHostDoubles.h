// The errors the machine reported to the host, "title: message" each.
#pragma once

#include <string>
#include <vector>

namespace EEHostDoubles
{
	std::vector<std::string>& Reports();
} // namespace EEHostDoubles
