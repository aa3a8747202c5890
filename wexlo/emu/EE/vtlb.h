// The EE's virtual TLB: the physical map of the 512 MiB physical space and the virtual map of the
// 4 GiB virtual space, both a signed 64-bit entry per 4 KiB page, and the handler table the handler
// pages call. Every EE load, store and fetch goes through here.
//
// An entry plus the full virtual address gives the target in one step: a non-negative sum is the host
// byte; a negative one is a handler page, whose id is the entry's low byte and whose physical address
// is the sum's low 32 bits minus that id.
#pragma once

#include "common/HostSys.h"
#include "common/MemoryInterface.h"
#include "common/Types.h"

#include <cstddef>
#include <cstdint>

using vtlbMemR8FP = u8 (*)(u32 addr);
using vtlbMemR16FP = u16 (*)(u32 addr);
using vtlbMemR32FP = u32 (*)(u32 addr);
using vtlbMemR64FP = u64 (*)(u32 addr);
using vtlbMemR128FP = u128 (*)(u32 addr);
using vtlbMemW8FP = void (*)(u32 addr, u8 data);
using vtlbMemW16FP = void (*)(u32 addr, u16 data);
using vtlbMemW32FP = void (*)(u32 addr, u32 data);
using vtlbMemW64FP = void (*)(u32 addr, u64 data);
using vtlbMemW128FP = void (*)(u32 addr, u128 data);

using vtlbHandler = u32;

namespace vtlb_private
{
	static constexpr u32 VTLB_PAGE_BITS = 12;
	static constexpr u32 VTLB_PAGE_MASK = 4095;
	static constexpr u32 VTLB_PAGE_SIZE = 4096;
	static constexpr u32 VTLB_PMAP_SZ = 0x20000000;
	static constexpr u32 VTLB_PMAP_ITEMS = VTLB_PMAP_SZ / VTLB_PAGE_SIZE;
	static constexpr u32 VTLB_VMAP_ITEMS = 1u << (32 - VTLB_PAGE_BITS);
	static constexpr u32 VTLB_HANDLER_ITEMS = 128;
	// The handler entry of id 0 with no address: the top bit alone.
	static constexpr std::intptr_t POINTER_SIGN_BIT = static_cast<std::intptr_t>(1ull << 63);

	// The handler table's widths (8, 16, 32, 64 and 128 bits) and directions.
	enum : int
	{
		Width8,
		Width16,
		Width32,
		Width64,
		Width128,
		WidthCount
	};

	struct MapData
	{
		// [width][0 read, 1 write][id]; typed through the vtlbMem*FP aliases.
		void* RWFT[WidthCount][2][VTLB_HANDLER_ITEMS] = {};
		std::intptr_t pmap[VTLB_PMAP_ITEMS] = {};
		// VTLB_VMAP_ITEMS entries, reserved on the first vtlb_Init (a test may install its own).
		std::intptr_t* vmap = nullptr;
		// The physical page of each virtual page; null until the one game fix that wants it.
		u32* ppmap = nullptr;
	};
	extern MapData vtlbdata;

	// True when the entry plus the address is a handler page.
	inline bool IsHandler(std::intptr_t entry, u32 addr)
	{
		return static_cast<std::intptr_t>(static_cast<std::uintptr_t>(entry) + addr) < 0;
	}
} // namespace vtlb_private

// Accesses through the virtual map: direct memory, the cache model or the page's handler. No
// alignment check is made here.
template <typename DataType>
DataType vtlb_memRead(u32 mem);
u128 vtlb_memRead128(u32 mem);
template <typename DataType>
void vtlb_memWrite(u32 mem, DataType value);
void vtlb_memWrite128(u32 mem, u128 value);

extern template u8 vtlb_memRead<u8>(u32 mem);
extern template u16 vtlb_memRead<u16>(u32 mem);
extern template u32 vtlb_memRead<u32>(u32 mem);
extern template u64 vtlb_memRead<u64>(u32 mem);
extern template void vtlb_memWrite<u8>(u32 mem, u8 value);
extern template void vtlb_memWrite<u16>(u32 mem, u16 value);
extern template void vtlb_memWrite<u32>(u32 mem, u32 value);
extern template void vtlb_memWrite<u64>(u32 mem, u64 value);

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

// Direct pages only, in chunks that end at page boundaries: false (or -1) at the first handler page,
// with the chunks before it done. No handler, cache or exception is involved.
bool vtlb_memSafeReadBytes(u32 mem, void* dst, u32 size);
bool vtlb_memSafeWriteBytes(u32 mem, const void* src, u32 size);
int vtlb_memSafeCmpBytes(u32 mem, const void* src, u32 size);

// The host byte of a physical address, or null at 0x20000000 and above or on a handler page.
u8* vtlb_GetPhyPtr(u32 paddr);

// Handlers and the physical map, for the memory map.
void vtlb_Init();
void vtlb_Shutdown();
vtlbHandler vtlb_NewHandler();
vtlbHandler vtlb_RegisterHandler(vtlbMemR8FP r8, vtlbMemR16FP r16, vtlbMemR32FP r32, vtlbMemR64FP r64, vtlbMemR128FP r128,
	vtlbMemW8FP w8, vtlbMemW16FP w16, vtlbMemW32FP w32, vtlbMemW64FP w64, vtlbMemW128FP w128);
void vtlb_ReassignHandler(vtlbHandler rv, vtlbMemR8FP r8, vtlbMemR16FP r16, vtlbMemR32FP r32, vtlbMemR64FP r64,
	vtlbMemR128FP r128, vtlbMemW8FP w8, vtlbMemW16FP w16, vtlbMemW32FP w32, vtlbMemW64FP w64, vtlbMemW128FP w128);
void vtlb_MapHandler(vtlbHandler handler, u32 start, u32 size);
void vtlb_MapBlock(void* base, u32 start, u32 size, u32 blocksize = 0);

// The virtual map (vaddr, paddr and size multiples of 4096).
void vtlb_VMap(u32 vaddr, u32 paddr, u32 size);
void vtlb_VMapBuffer(u32 vaddr, void* buffer, u32 size);
void vtlb_VMapUnmap(u32 vaddr, u32 size);

// Builds the physical page map once; later calls do nothing.
void vtlb_Alloc_Ppmap();

// The one game's TLB table in its RAM: preloads its valid ranges, or drops those of one key.
void GoemonPreloadTlb();
void GoemonUnloadTlb(u32 key);

// Called when a TLB miss pauses the VM ("PauseOnTLBMiss"); the VM manager, which sits above the
// machine, registers it at start-up. Null leaves the VM running.
void vtlb_SetPauseHandler(void (*pause)());

// The fast-memory mirror (vtlb_fastmem.cpp): the 4 GiB virtual space as a reserved host range in which
// guest virtual address v is the byte at its base + v wherever the virtual map points a page at the VM
// data block. Views are 16 KiB, one for each group of four guest pages that lie in order in the data
// block; the mirror follows the virtual map while "EnableEE" and "EnableFastmem" are both on.
//
// The data-block offset, the bytes left in its region and the protection to map with of the host page
// at `ptr` (EE memory, IOP memory or VU memory); false for any other pointer. Never executable.
bool vtlb_GetMainMemoryOffsetFromPtr(std::uintptr_t ptr, u32* mainmem_offset, u32* mainmem_size, PageProtectionMode* prot);
void vtlb_CreateFastmemMapping(u32 vaddr, u32 mainmem_offset, const PageProtectionMode& mode);
void vtlb_RemoveFastmemMapping(u32 vaddr);
void vtlb_RemoveFastmemMappings();
// Re-protects the views of the physical range's pages.
void vtlb_UpdateFastmemProtection(u32 paddr, u32 size, PageProtectionMode prot);
// Drops every view and, with both settings on, builds them again from the virtual map.
void vtlb_ResetFastmem();

// One record per 16 KiB block of EE RAM; mode 1 marks a block that code was compiled from, which the
// mirror then maps read-only. Nothing here sets a mode: there is no code tracker.
struct PageProtectionInformation
{
	u32 m_page_refcount;
	u32 m_mode;
};
inline constexpr u32 kPageProtectRecords = 8192;
extern PageProtectionInformation m_PageProtectInfo[kPageProtectRecords];

namespace vtlb_Internal
{
	// The TLB-miss messages written while not pausing (the 51st and later are dropped).
	u32 GetSpamStopForTest();

	// The mirror's reserved range (null while none is reserved), the data-block offset recorded for a
	// virtual page (0xFFFFFFFF for none) and the recorded virtual pages of an offset.
	SharedMemoryMappingArea* GetFastmemAreaForTest();
	u32 GetFastmemOffsetForTest(u32 vaddr);
	size_t CountFastmemReverseForTest(u32 mainmem_offset, u32 vaddr);
} // namespace vtlb_Internal
