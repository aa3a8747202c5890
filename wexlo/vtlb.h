// The EE virtual TLB's services used outside the EE core.
#pragma once

#include "common/Types.h"

#include <cstdint>

// Remaps the fast-memory area after "EnableFastmem" changed (wexlo/MachineUnits.cpp; the EE core
// has no fast-memory area yet, so nothing is remapped).
void vtlb_ResetFastmem();

// Builds the physical page map once; later calls do nothing.
void vtlb_Alloc_Ppmap();

namespace vtlb_private
{
	static constexpr u32 VTLB_PAGE_BITS = 12;
	static constexpr u32 VTLB_VMAP_ITEMS = 1u << (32 - VTLB_PAGE_BITS);

	// The EE's virtual memory map: per 4 KiB page an entry that, added to an address of the page,
	// gives its host address when the sum's top bit is clear, and otherwise stands for a handler page.
	// The EE core owns the map; until it exists here, vmap is null unless someone (a test) installs
	// one of VTLB_VMAP_ITEMS entries.
	struct MapData
	{
		std::intptr_t* vmap = nullptr;
	};
	extern MapData vtlbdata;
} // namespace vtlb_private

// Stores the value at an EE address that a page of host memory backs, in native byte order, and
// answers true; any other page (a handler's, or none) is left alone and the answer is false. No
// handler runs, no translated code is invalidated and no breakpoint is consulted.
bool vtlb_ramWrite(u32 mem, const u8& value);
bool vtlb_ramWrite(u32 mem, const u16& value);
bool vtlb_ramWrite(u32 mem, const u32& value);
bool vtlb_ramWrite(u32 mem, const u64& value);
