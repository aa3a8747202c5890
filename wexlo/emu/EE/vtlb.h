// The EE virtual TLB's services used outside the EE core.
#pragma once

#include "common/MemoryInterface.h"
#include "common/Types.h"

#include <cstdint>

// Remaps the fast-memory area after "EnableFastmem" changed (wexlo/emu/MachineUnits.cpp; the EE core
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
// handler runs, no translated code is invalidated and no breakpoint is consulted. An access that
// runs into the next page is done only when both pages are backed, each byte through its own page.
bool vtlb_ramWrite(u32 mem, const u8& value);
bool vtlb_ramWrite(u32 mem, const u16& value);
bool vtlb_ramWrite(u32 mem, const u32& value);
bool vtlb_ramWrite(u32 mem, const u64& value);

// The value at an EE address that a page of host memory backs, with `valid` (may be null) true; 0 and
// `valid` false for any other page. The same pages and the same rule for accesses across two pages
// as the writes; no handler runs.
template <typename DataType>
DataType vtlb_ramRead(u32 mem, bool* valid);

extern template u8 vtlb_ramRead<u8>(u32 mem, bool* valid);
extern template u16 vtlb_ramRead<u16>(u32 mem, bool* valid);
extern template u32 vtlb_ramRead<u32>(u32 mem, bool* valid);
extern template u64 vtlb_ramRead<u64>(u32 mem, bool* valid);

// EE memory as patches and remote tools reach it: through the virtual memory map's pages of host
// memory only, so an address of a handler page or of no page reads as invalid and is not written.
// Block reads, writes and comparisons are all or nothing.
class EEMemoryInterface final : public MemoryInterface
{
public:
	u8 Read8(u32 address, bool* valid = nullptr) override;
	u16 Read16(u32 address, bool* valid = nullptr) override;
	u32 Read32(u32 address, bool* valid = nullptr) override;
	u64 Read64(u32 address, bool* valid = nullptr) override;
	u128 Read128(u32 address, bool* valid = nullptr) override;
	bool ReadBytes(u32 address, void* buffer, u32 size) override;

	bool Write8(u32 address, u8 value) override;
	bool Write16(u32 address, u16 value) override;
	bool Write32(u32 address, u32 value) override;
	bool Write64(u32 address, u64 value) override;
	bool Write128(u32 address, u128 value) override;
	bool WriteBytes(u32 address, const void* buffer, u32 size) override;

	bool CompareBytes(u32 address, const void* buffer, u32 size) override;
};
