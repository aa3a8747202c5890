// The answers the SPU2 host layer gets about the VM, as installed by the VM manager above it; a unit of
// its own, so that the manager's record can install them without the host layer.
#include "spu2/host/Spu2VMQueries.h"

#include <atomic>

namespace
{
	float NoSpeed()
	{
		return 0.0f;
	}
	bool False()
	{
		return false;
	}
	constexpr SPU2::VMQueries kWithoutVM = {NoSpeed, False, False};
	// Constant-initialised, so that an installation from another unit's start-up finds it ready.
	constinit std::atomic<const SPU2::VMQueries*> s_vm_queries{&kWithoutVM};
} // namespace

void SPU2::SetVMQueries(const VMQueries* queries)
{
	s_vm_queries.store(queries ? queries : &kWithoutVM, std::memory_order_release);
}

const SPU2::VMQueries& SPU2::GetVMQueries()
{
	return *s_vm_queries.load(std::memory_order_acquire);
}
