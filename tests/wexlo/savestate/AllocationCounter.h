// What the program allocated on the heap, from its own operator new: a read that allocates what a
// corrupt length asks for shows up here.
#pragma once

#include "common/Types.h"

namespace test_alloc
{
	// The largest allocation since the last call, in bytes.
	u64 LargestSince();
	// The bytes allocated since the last call.
	u64 TotalSince();
} // namespace test_alloc
