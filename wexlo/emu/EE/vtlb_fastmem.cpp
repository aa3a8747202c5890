// The fast-memory mirror's entry points that the virtual map's changes drive. The mirror is not part
// of this library yet: no pointer resolves to a main-memory offset, so nothing is ever mapped, and
// removing a mapping that does not exist does nothing.
#include "wexlo/emu/EE/vtlb.h"

void vtlb_ResetFastmem() {}

bool vtlb_GetMainMemoryOffsetFromPtr(std::uintptr_t, u32*)
{
	return false;
}

void vtlb_CreateFastmemMapping(u32, u32, const PageProtectionMode&) {}
void vtlb_RemoveFastmemMapping(u32) {}
