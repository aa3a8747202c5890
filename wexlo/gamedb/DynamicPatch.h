// A dynamic patch: a pattern of words at offsets that, found in memory, is replaced by other words.
// The game database's entries carry them and the patch manager applies them.
#pragma once

#include "common/Types.h"

#include <vector>

namespace Patch
{
	struct DynamicPatchEntry
	{
		u32 offset;
		u32 value;
	};

	struct DynamicPatch
	{
		std::vector<DynamicPatchEntry> pattern;
		std::vector<DynamicPatchEntry> replacement;
	};
} // namespace Patch
