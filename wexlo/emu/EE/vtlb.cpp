/*
 * Turns EE addresses into host memory accesses or handler calls through two page tables. Blocks
 * and handlers are entered in the physical map first; vtlb_VMap then combines those entries with
 * the virtual address into the virtual map, which the loads and stores read. A later change to the
 * physical map therefore reaches an address only when its page is mapped again. The functions that
 * change the virtual map also update the fast-memory mirror, so that both describe the same pages.
 * The Goemon functions drive the same mapping from a table in guest RAM.
 */
#include "wexlo/emu/EE/vtlb.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/vtlbInternal.h"

#include <fmt/format.h>

#include <sys/mman.h>

#include <cstring>
#include <string>

using namespace vtlb_private;

vtlb_private::MapData vtlb_private::vtlbdata;
u32 vtlb_private::g_handler_count = 0;
// The id vtlb_VMap puts into entries whose physical address lies at or above VTLB_PMAP_SZ, where
// the physical map has no entry to copy.
u8 vtlb_private::g_unmapped_phys_handler = 1;
void (*vtlb_private::g_pause_handler)() = nullptr;

namespace
{
	constexpr u32 kPageSize = VTLB_PAGE_SIZE;

	std::uintptr_t Sum(std::intptr_t entry, u32 addr)
	{
		// The sum is unsigned because entries have the page's virtual address subtracted and rely
		// on wrapping, which signed arithmetic does not allow.
		return static_cast<std::uintptr_t>(entry) + addr;
	}

	template <typename T>
	constexpr int WidthOf()
	{
		if constexpr (sizeof(T) == 1)
			return Width8;
		else if constexpr (sizeof(T) == 2)
			return Width16;
		else if constexpr (sizeof(T) == 4)
			return Width32;
		else if constexpr (sizeof(T) == 8)
			return Width64;
		else
			return Width128;
	}

	template <typename T>
	using ReadFn = T (*)(u32);
	template <typename T>
	using WriteFn = void (*)(u32, T);

	template <typename T>
	ReadFn<T> ReadHandler(u32 id)
	{
		// The table holds untyped pointers, so the cast is right only if the slot was filled with
		// a function of this same width and direction.
		return reinterpret_cast<ReadFn<T>>(vtlbdata.RWFT[WidthOf<T>()][0][id]);
	}

	template <typename T>
	WriteFn<T> WriteHandler(u32 id)
	{
		return reinterpret_cast<WriteFn<T>>(vtlbdata.RWFT[WidthOf<T>()][1][id]);
	}

	template <typename T>
	T DoRead(u32 addr)
	{
		const std::intptr_t entry = vtlbdata.vmap[addr >> VTLB_PAGE_BITS];
		const std::uintptr_t s = Sum(entry, addr);
		// The sign is tested on the sum, since the entry alone can look direct. Handler 5 for
		// physical 0x10000000 mapped at 0xB0000000 has the entry 0x7FFFFFFF60000005, which is
		// positive. Adding address 0xB0000010 gives 0x8000000010000015, which is negative; its low
		// half less the id is 0x10000010, the physical address the handler receives.
		if (static_cast<std::intptr_t>(s) < 0)
		{
			// The low byte is still the id because the addresses added to and subtracted from the
			// entry are page-aligned and leave the low 12 bits alone.
			const u32 id = static_cast<u8>(entry);
			return ReadHandler<T>(id)(static_cast<u32>(s) - id);
		}
		// The cache is asked only after the handler test, so accesses to handler pages never go
		// through it.
		if (CacheActive() && CheckCache(addr))
			return ReadCache<T>(addr, true);
		T value;
		// The copy allows a host address that is not aligned for T, which a plain dereference
		// would not.
		std::memcpy(&value, reinterpret_cast<const void*>(s), sizeof(T));
		return value;
	}

	template <typename T>
	void DoWrite(u32 addr, T value)
	{
		const std::intptr_t entry = vtlbdata.vmap[addr >> VTLB_PAGE_BITS];
		const std::uintptr_t s = Sum(entry, addr);
		if (static_cast<std::intptr_t>(s) < 0)
		{
			const u32 id = static_cast<u8>(entry);
			WriteHandler<T>(id)(static_cast<u32>(s) - id, value);
			return;
		}
		if (CacheActive() && CheckCache(addr))
		{
			WriteCache<T>(addr, value, true);
			return;
		}
		std::memcpy(reinterpret_cast<void*>(s), &value, sizeof(T));
	}

	// ---- the one game's TLB table ------------------------------------------------------------------

	constexpr u32 kGuestTlbTable = 0x3D5580;
	constexpr u32 kGuestTlbEntries = 150;

	struct GuestTlbTableEntry
	{
		u32 valid;
		u32 unk04;
		u32 unk08;
		u32 low_add;
		u32 physical_add;
		u32 unk14;
		u32 high_add;
		u32 key;
		u32 unk20;
	};
	// The size is also the stride between entries in guest RAM: nine words of 4 bytes, so entry 2
	// starts 72 bytes into the table.
	static_assert(sizeof(GuestTlbTableEntry) == 36);

	GuestTlbTableEntry ReadGuestEntry(u32 i)
	{
		// This is a copy; a change to it reaches the guest only through WriteGuestEntry.
		GuestTlbTableEntry e;
		std::memcpy(&e, eeMem->Main + kGuestTlbTable + i * sizeof(GuestTlbTableEntry), sizeof(e));
		return e;
	}

	void WriteGuestEntry(u32 i, const GuestTlbTableEntry& e)
	{
		std::memcpy(eeMem->Main + kGuestTlbTable + i * sizeof(GuestTlbTableEntry), &e, sizeof(e));
	}

	// A range of whole pages with high above low; the table is the guest's and may hold anything.
	bool WholePages(const GuestTlbTableEntry& e)
	{
		return e.high_add > e.low_add && !(e.low_add & VTLB_PAGE_MASK) && !(e.high_add & VTLB_PAGE_MASK) &&
			!(e.physical_add & VTLB_PAGE_MASK);
	}

} // namespace

void vtlb_private::DumpGoemonTable(const char* kind)
{
	if (!eeMem)
		return;
	for (u32 i = 0; i < kGuestTlbEntries; i++)
	{
		const GuestTlbTableEntry e = ReadGuestEntry(i);
		// Equal bounds mark an empty slot. Entries that are invalid but still have a range are
		// printed.
		if (e.low_add == e.high_add)
			continue;
		DevCon.WriteLn("%s: Entry %d is %s. Key %x. From V:0x%8.8x to V:0x%8.8x (P:0x%8.8x)", kind, static_cast<int>(i),
			e.valid == 1 ? "valid" : "invalid", e.key, e.low_add, e.high_add, e.physical_add);
	}
}

namespace
{
	void UnmapPage(u32 vaddr)
	{
		// The mirror's view goes as well as the map entry, or the old memory would stay reachable
		// through the mirror. The bare sign bit left in the map selects handler 0 and passes it
		// the virtual address itself.
		vtlb_RemoveFastmemMapping(vaddr);
		vtlbdata.vmap[vaddr >> VTLB_PAGE_BITS] = POINTER_SIGN_BIT;
	}
} // namespace

// ---- accesses ----------------------------------------------------------------------------------

template <typename DataType>
DataType vtlb_memRead(u32 mem)
{
	return DoRead<DataType>(mem);
}

u128 vtlb_memRead128(u32 mem)
{
	return DoRead<u128>(mem);
}

template <typename DataType>
void vtlb_memWrite(u32 mem, DataType value)
{
	DoWrite<DataType>(mem, value);
}

void vtlb_memWrite128(u32 mem, u128 value)
{
	DoWrite<u128>(mem, value);
}

template u8 vtlb_memRead<u8>(u32 mem);
template u16 vtlb_memRead<u16>(u32 mem);
template u32 vtlb_memRead<u32>(u32 mem);
template u64 vtlb_memRead<u64>(u32 mem);
template void vtlb_memWrite<u8>(u32 mem, u8 value);
template void vtlb_memWrite<u16>(u32 mem, u16 value);
template void vtlb_memWrite<u32>(u32 mem, u32 value);
template void vtlb_memWrite<u64>(u32 mem, u64 value);

// ---- direct-page accessors ---------------------------------------------------------------------

namespace
{
	// The host byte of an EE address, or null when its page is not backed by host memory.
	u8* HostByte(u32 mem)
	{
		const std::intptr_t* vmap = vtlbdata.vmap;
		if (!vmap)
			return nullptr;
		const std::uintptr_t host = Sum(vmap[mem >> VTLB_PAGE_BITS], mem);
		if (static_cast<std::intptr_t>(host) < 0)
			return nullptr;
		return reinterpret_cast<u8*>(host);
	}

	// The host bytes of an access, one per guest byte. An access that runs into the next page finds
	// each byte through its own page: two neighbouring guest pages need not be neighbours on the host.
	template <typename T>
	bool HostBytes(u32 mem, u8* (&bytes)[sizeof(T)])
	{
		// A 4-byte access at 0x1FFC ends exactly at the page's end (0xFFC + 4 = 0x1000) and needs
		// one lookup. At 0x1FFE the sum is 0x1002, so the bytes are looked up one at a time.
		if ((mem & (kPageSize - 1)) + sizeof(T) <= kPageSize)
		{
			u8* const first = HostByte(mem);
			if (!first)
				return false;
			for (size_t i = 0; i < sizeof(T); i++)
				bytes[i] = first + i;
			return true;
		}
		for (size_t i = 0; i < sizeof(T); i++)
		{
			bytes[i] = HostByte(mem + static_cast<u32>(i));
			if (!bytes[i])
				return false;
		}
		return true;
	}

	template <typename T>
	bool RamWrite(u32 mem, const T& value)
	{
		u8* bytes[sizeof(T)];
		// Every byte's address is found before the first store, so an access whose second page is
		// not backed changes nothing.
		if (!HostBytes<T>(mem, bytes))
			return false;
		u8 raw[sizeof(T)];
		std::memcpy(raw, &value, sizeof(T));
		for (size_t i = 0; i < sizeof(T); i++)
			*bytes[i] = raw[i];
		return true;
	}

	// Walks [mem, mem + size) in chunks that end at page boundaries; `fn` (host pointer, offset into
	// the caller's buffer, chunk size) answers 0 to go on. A handler page ends the walk with -1.
	template <typename Fn>
	int WalkChunks(u32 mem, u32 size, Fn&& fn)
	{
		u32 done = 0;
		while (done < size)
		{
			const u32 addr = mem + done;
			// For 0x300 bytes at 0x1F00 the first chunk is 0x100, up to the page's end, and the
			// second is the remaining 0x200. A size of 0 never enters the loop and counts as
			// success.
			const u32 chunk = std::min(size - done, kPageSize - (addr & VTLB_PAGE_MASK));
			u8* const host = HostByte(addr);
			if (!host)
				return -1;
			const int r = fn(host, done, chunk);
			if (r != 0)
				return r;
			done += chunk;
		}
		return 0;
	}
} // namespace

template <typename DataType>
DataType vtlb_ramRead(u32 mem, bool* valid)
{
	u8* bytes[sizeof(DataType)];
	const bool ok = HostBytes<DataType>(mem, bytes);
	if (valid)
		*valid = ok;
	if (!ok)
		return 0;
	u8 raw[sizeof(DataType)];
	for (size_t i = 0; i < sizeof(DataType); i++)
		raw[i] = *bytes[i];
	DataType value;
	std::memcpy(&value, raw, sizeof(DataType));
	return value;
}

template u8 vtlb_ramRead<u8>(u32 mem, bool* valid);
template u16 vtlb_ramRead<u16>(u32 mem, bool* valid);
template u32 vtlb_ramRead<u32>(u32 mem, bool* valid);
template u64 vtlb_ramRead<u64>(u32 mem, bool* valid);

bool vtlb_ramWrite(u32 mem, const u8& value)
{
	return RamWrite(mem, value);
}
bool vtlb_ramWrite(u32 mem, const u16& value)
{
	return RamWrite(mem, value);
}
bool vtlb_ramWrite(u32 mem, const u32& value)
{
	return RamWrite(mem, value);
}
bool vtlb_ramWrite(u32 mem, const u64& value)
{
	return RamWrite(mem, value);
}

bool vtlb_memSafeReadBytes(u32 mem, void* dst, u32 size)
{
	u8* out = static_cast<u8*>(dst);
	return WalkChunks(mem, size,
			   [out](u8* host, u32 at, u32 n)
			   {
				   std::memcpy(out + at, host, n);
				   return 0;
			   }) == 0;
}

bool vtlb_memSafeWriteBytes(u32 mem, const void* src, u32 size)
{
	const u8* in = static_cast<const u8*>(src);
	return WalkChunks(mem, size,
			   [in](u8* host, u32 at, u32 n)
			   {
				   std::memcpy(host, in + at, n);
				   return 0;
			   }) == 0;
}

int vtlb_memSafeCmpBytes(u32 mem, const void* src, u32 size)
{
	const u8* in = static_cast<const u8*>(src);
	// The sign is that of the caller's bytes compared with the guest's, and the walk stops at the
	// first chunk that differs. Only 0 is conclusive: a negative result may be a difference or a
	// handler page.
	return WalkChunks(mem, size, [in](u8* host, u32 at, u32 n) { return std::memcmp(in + at, host, n); });
}

u8* vtlb_GetPhyPtr(u32 paddr)
{
	if (paddr >= VTLB_PMAP_SZ)
		return nullptr;
	// Physical entries have no address subtracted, unlike virtual ones, so the entry's own sign
	// tells a handler and only the offset within the page is added.
	const std::intptr_t entry = vtlbdata.pmap[paddr >> VTLB_PAGE_BITS];
	if (entry < 0)
		return nullptr;
	return reinterpret_cast<u8*>(static_cast<std::uintptr_t>(entry) + (paddr & VTLB_PAGE_MASK));
}

// ---- handlers and the physical map ---------------------------------------------------------------

vtlbHandler vtlb_NewHandler()
{
	// Ids are handed out in sequence and index the handler table, which has room for
	// VTLB_HANDLER_ITEMS of them.
	return g_handler_count++;
}

vtlbHandler vtlb_RegisterHandler(vtlbMemR8FP r8, vtlbMemR16FP r16, vtlbMemR32FP r32, vtlbMemR64FP r64, vtlbMemR128FP r128,
	vtlbMemW8FP w8, vtlbMemW16FP w16, vtlbMemW32FP w32, vtlbMemW64FP w64, vtlbMemW128FP w128)
{
	const vtlbHandler id = vtlb_NewHandler();
	// The maps store only the id, so a handler's functions can be replaced later without mapping
	// its pages again.
	vtlb_ReassignHandler(id, r8, r16, r32, r64, r128, w8, w16, w32, w64, w128);
	return id;
}

void vtlb_ReassignHandler(vtlbHandler rv, vtlbMemR8FP r8, vtlbMemR16FP r16, vtlbMemR32FP r32, vtlbMemR64FP r64,
	vtlbMemR128FP r128, vtlbMemW8FP w8, vtlbMemW16FP w16, vtlbMemW32FP w32, vtlbMemW64FP w64, vtlbMemW128FP w128)
{
	StoreTyped(rv, r8, r16, r32, r64, r128, w8, w16, w32, w64, w128);
}

void vtlb_MapHandler(vtlbHandler handler, u32 start, u32 size)
{
	// This is the start of the last page, not the end of the range, hence the inclusive loop. The
	// size must be at least one page: 0x10000 at 0x10000000 gives 0x1000F000, or 16 pages.
	const u32 end = start + (size - kPageSize);
	for (u64 p = start; p <= end; p += kPageSize)
		vtlbdata.pmap[p >> VTLB_PAGE_BITS] = POINTER_SIGN_BIT + handler;
}

void vtlb_MapBlock(void* base, u32 start, u32 size, u32 blocksize)
{
	// A block size below the size repeats the same host memory through the range: a size of 0x4000
	// with blocks of 0x2000 maps pages 0 and 2 to the same host page. Zero means one block with no
	// repeat.
	if (!blocksize)
		blocksize = size;
	const std::uintptr_t host = reinterpret_cast<std::uintptr_t>(base);
	const u64 end = static_cast<u64>(start) + size - kPageSize;
	u64 at = start;
	while (at <= end)
	{
		for (u32 offset = 0; offset < blocksize && at <= end; offset += kPageSize, at += kPageSize)
			vtlbdata.pmap[at >> VTLB_PAGE_BITS] = static_cast<std::intptr_t>(host + offset);
	}
}

// ---- the virtual map -----------------------------------------------------------------------------

void vtlb_VMap(u32 vaddr, u32 paddr, u32 size)
{
	FastmemBatch batch;
	if (EmuConfig.Cpu.Recompiler.EnableEE && EmuConfig.Cpu.Recompiler.EnableFastmem && size >= kPageSize)
	{
		for (u64 k = 0; k < size; k += kPageSize)
		{
			const u32 v = vaddr + static_cast<u32>(k);
			const u32 p = paddr + static_cast<u32>(k);
			u32 offset, region_size;
			PageProtectionMode prot;
			// An address beyond the physical map is treated like a handler page: -1 fails the test
			// below and the page's view is removed.
			const std::intptr_t pe = p < VTLB_PMAP_SZ ? vtlbdata.pmap[p >> VTLB_PAGE_BITS] : -1;
			if (pe >= 0 && vtlb_GetMainMemoryOffsetFromPtr(static_cast<std::uintptr_t>(pe), &offset, &region_size, &prot))
				vtlb_CreateFastmemMapping(v, offset, prot);
			else
				vtlb_RemoveFastmemMapping(v);
		}
	}

	while (size > 0)
	{
		std::uintptr_t entry;
		if (paddr >= VTLB_PMAP_SZ)
		{
			// The physical address is built into the entry so that the handler can be given it.
			// The id goes in the low byte, which is free because both addresses are page-aligned.
			entry = (static_cast<std::uintptr_t>(paddr) | (1ull << 63)) + g_unmapped_phys_handler - vaddr;
		}
		else
		{
			const std::intptr_t pe = vtlbdata.pmap[paddr >> VTLB_PAGE_BITS];
			// A handler entry holds only the sign bit and id, so the physical address is added
			// here. A direct entry already points at the page's host memory, and adding it there
			// would count it twice.
			if (pe < 0)
				entry = static_cast<std::uintptr_t>(pe) + paddr - vaddr;
			else
				entry = static_cast<std::uintptr_t>(pe) - vaddr;
		}
		vtlbdata.vmap[vaddr >> VTLB_PAGE_BITS] = static_cast<std::intptr_t>(entry);
		// Only the lower 2 GiB are recorded; pages above keep the values vtlb_Alloc_Ppmap gave
		// them.
		if (vtlbdata.ppmap && vaddr < 0x80000000u)
			vtlbdata.ppmap[vaddr >> VTLB_PAGE_BITS] = paddr & ~VTLB_PAGE_MASK;
		vaddr += kPageSize;
		paddr += kPageSize;
		// Taking the smaller value keeps a last part-page from wrapping the unsigned size, which
		// would keep the loop running.
		size -= std::min(size, kPageSize);
	}
}

void vtlb_VMapBuffer(u32 vaddr, void* buffer, u32 size)
{
	FastmemBatch batch;
	if (EmuConfig.Cpu.Recompiler.EnableEE && EmuConfig.Cpu.Recompiler.EnableFastmem)
	{
		// The 16 KiB scratchpad is the one buffer given views here, as four pages in order from
		// data-block offset 0x8000000. Any other buffer of a page or more loses its views, so
		// accesses cannot reach what was mapped there before.
		if (size == 0x4000 && eeMem && buffer == eeMem->Scratch)
		{
			for (u32 k = 0; k < 4; k++)
				vtlb_CreateFastmemMapping(vaddr + k * kPageSize, 0x8000000 + k * kPageSize, PageProtectionMode().Read().Write());
		}
		else if (size >= kPageSize)
		{
			RemoveFastmemRange(vaddr, size);
		}
	}

	std::uintptr_t host = reinterpret_cast<std::uintptr_t>(buffer);
	while (size > 0)
	{
		vtlbdata.vmap[vaddr >> VTLB_PAGE_BITS] = static_cast<std::intptr_t>(host - vaddr);
		vaddr += kPageSize;
		host += kPageSize;
		size -= std::min(size, kPageSize);
	}
}

void vtlb_VMapUnmap(u32 vaddr, u32 size)
{
	FastmemBatch batch;
	if (size >= kPageSize)
		RemoveFastmemRange(vaddr, size);
	while (size > 0)
	{
		vtlbdata.vmap[vaddr >> VTLB_PAGE_BITS] = POINTER_SIGN_BIT;
		vaddr += kPageSize;
		size -= std::min(size, kPageSize);
	}
}

// The memory map's single pages, here with the map itself: the TLB's writes reach them without the
// page handlers of the memory map.
void memSetPageAddr(u32 vaddr, u32 paddr)
{
	vtlb_VMap(vaddr, paddr, kPageSize);
}

void memClearPageAddr(u32 vaddr)
{
	vtlb_VMapUnmap(vaddr, kPageSize);
}

void vtlb_Alloc_Ppmap()
{
	// Building the map again would overwrite the pages vtlb_VMap has recorded since.
	if (vtlbdata.ppmap)
		return;
	vtlbdata.ppmap = reinterpret_cast<u32*>(SysMemory::GetDataPtr(SysMemory::PpmapOffset));
	if (!vtlbdata.ppmap)
		return;
	// Each page starts out mapped to itself: index 0x12345 holds 0x12345000.
	for (u32 i = 0; i < VTLB_VMAP_ITEMS; i++)
		vtlbdata.ppmap[i] = i << VTLB_PAGE_BITS;
}

// ---- the one game's TLB table --------------------------------------------------------------------

void GoemonPreloadTlb()
{
	if (!eeMem || !vtlbdata.vmap)
		return;
	for (u32 i = 0; i < kGuestTlbEntries; i++)
	{
		const GuestTlbTableEntry e = ReadGuestEntry(i);
		if (e.valid != 1 || e.low_add == e.high_add)
			continue;
		// Only a range whose first page is unmapped is loaded, so calling this again leaves ranges
		// loaded earlier as they are.
		if (vtlbdata.vmap[e.low_add >> VTLB_PAGE_BITS] != POINTER_SIGN_BIT)
			continue;
		if (!WholePages(e))
		{
			DevCon.Warning("GoemonPreloadTlb: Entry %d skipped: V:0x%8.8x to V:0x%8.8x (P:0x%8.8x) is not a range of whole pages",
				static_cast<int>(i), e.low_add, e.high_add, e.physical_add);
			continue;
		}
		const u32 size = e.high_add - e.low_add;
		DevCon.WriteLn("GoemonPreloadTlb: Entry %d. Key %x. From V:0x%8.8x to P:0x%8.8x (%d pages)", static_cast<int>(i), e.key,
			e.low_add, e.physical_add, static_cast<int>(size >> VTLB_PAGE_BITS));
		vtlb_VMap(e.low_add, e.physical_add, size);
		// The same physical pages are mapped a second time with bit 29 of the address set, so a
		// range at 0x48000000 also appears at 0x68000000. GoemonUnloadTlb removes both.
		vtlb_VMap(e.low_add | 0x20000000u, e.physical_add, size);
	}
}

void GoemonUnloadTlb(u32 key)
{
	if (!eeMem || !vtlbdata.vmap)
		return;
	for (u32 i = 0; i < kGuestTlbEntries; i++)
	{
		GuestTlbTableEntry e = ReadGuestEntry(i);
		if (e.key != key)
			continue;
		if (e.valid != 1)
		{
			DevCon.Error("GoemonUnloadTlb: Entry %d is not valid. Key %x", static_cast<int>(i), e.key);
			continue;
		}
		// This comes before the size is used: a high bound below the low one would wrap the
		// subtraction into a huge range.
		if (!WholePages(e))
		{
			DevCon.Warning("GoemonUnloadTlb: Entry %d skipped: V:0x%8.8x to V:0x%8.8x is not a range of whole pages",
				static_cast<int>(i), e.low_add, e.high_add);
			continue;
		}
		DevCon.WriteLn("GoemonUnloadTlb: Entry %d. Key %x. From V:0x%8.8x to V:0x%8.8x (%d pages)", static_cast<int>(i), e.key,
			e.low_add, e.high_add, static_cast<int>((e.high_add - e.low_add) >> VTLB_PAGE_BITS));
		FastmemBatch batch;
		for (u32 base : {e.low_add, e.low_add | 0x20000000u})
		{
			// The 64-bit counter lets a range that ends at the top of the address space finish; a
			// 32-bit one would wrap to 0 and stay below the end.
			for (u64 v = base; v < static_cast<u64>(base) + (e.high_add - e.low_add); v += kPageSize)
				UnmapPage(static_cast<u32>(v));
		}
		// The cleared entry goes back to guest RAM. Its equal bounds and zero valid field make the
		// preload and the dump skip it, and its old key no longer matches.
		e.valid = 0;
		e.low_add = 0xFEFEFEFE;
		e.high_add = 0xFEFEFEFE;
		e.key = 0xFEFEFEFE;
		WriteGuestEntry(i, e);
	}
}

void vtlb_SetPauseHandler(void (*pause)())
{
	g_pause_handler = pause;
}
