#include "vtlb.h"

#include <cstring>

vtlb_private::MapData vtlb_private::vtlbdata;

void vtlb_Alloc_Ppmap()
{
	// The EE core and its memory block are not part of this library, so there is no page map to build.
}

namespace
{
	template <typename T>
	bool RamWrite(u32 mem, const T& value)
	{
		const std::intptr_t* vmap = vtlb_private::vtlbdata.vmap;
		if (!vmap)
			return false;
		const std::uintptr_t host = static_cast<std::uintptr_t>(vmap[mem >> vtlb_private::VTLB_PAGE_BITS]) + mem;
		if (host >> (sizeof(std::uintptr_t) * 8 - 1))
			return false;
		std::memcpy(reinterpret_cast<void*>(host), &value, sizeof(T));
		return true;
	}
} // namespace

bool vtlb_ramWrite(u32 mem, const u8& value) { return RamWrite(mem, value); }
bool vtlb_ramWrite(u32 mem, const u16& value) { return RamWrite(mem, value); }
bool vtlb_ramWrite(u32 mem, const u32& value) { return RamWrite(mem, value); }
bool vtlb_ramWrite(u32 mem, const u64& value) { return RamWrite(mem, value); }
