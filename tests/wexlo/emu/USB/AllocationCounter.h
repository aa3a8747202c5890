// Counts the program's calls of operator new while an AllocationCounter lives (the program's
// operator new is replaced in AllocationCounter.cpp).
#pragma once

#include "common/Types.h"

namespace usbtest
{

	class AllocationCounter
	{
	public:
		AllocationCounter();
		~AllocationCounter();
		AllocationCounter(const AllocationCounter&) = delete;
		AllocationCounter& operator=(const AllocationCounter&) = delete;

		u64 Count() const;
		// False in builds whose allocator is not ours to replace (the address sanitizer's).
		static bool Available();
	};

} // namespace usbtest
