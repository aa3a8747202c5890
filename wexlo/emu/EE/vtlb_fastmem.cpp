// The fast-memory mirror: the guest's 4 GiB virtual space as a reserved host range, with 16 KiB views
// of the VM data block wherever four guest pages in a row are backed by four pages in a row of it.
// Each virtual page's data-block offset is recorded, with the reverse index from offset to pages so
// that a protection change touches only the views of the offsets it concerns.
//
// The records change at once; the host views follow at the end of the operation (or of the batch
// around it), where the groups that changed are compared with the views they have and adjacent
// views go to the host in one call. A machine reset remaps the three kernel segments, thousands of
// views, and one call per view would cost more than the rest of the reset.
#include "wexlo/emu/EE/vtlbInternal.h"

#include "common/Console.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/IOP/IopMem.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

using namespace vtlb_private;

PageProtectionInformation m_PageProtectInfo[kPageProtectRecords];

namespace
{
	constexpr u32 kNoMapping = 0xFFFFFFFFu;
	constexpr u32 kViewSize = 0x4000;
	constexpr u32 kViewMask = ~(kViewSize - 1);
	constexpr u32 kPagesPerView = kViewSize / VTLB_PAGE_SIZE;
	constexpr u64 kAreaSize = 0x100000000ull;

	// What the data block holds, as the mirror sees it: EE memory up to the end of the third ROM, IOP
	// memory and VU memory.
	constexpr u32 kEEMemorySize = 0x8C04000;
	constexpr u32 kIOPMemoryOffset = 0x8F00000;
	constexpr u32 kIOPMemorySize = 0x8000000;
	constexpr u32 kVUMemoryOffset = 0x11000000;
	constexpr u32 kVUMemorySize = 0x100000;
	static_assert(kIOPMemoryOffset == SysMemory::IOPMemoryOffset && kVUMemoryOffset == SysMemory::VUMemoryOffset);
	static_assert(offsetof(EEVM_MemoryAllocMess, ZeroRead) == kEEMemorySize);

	// A load or store that a host-fault path would have rewritten; there is none, so both tables only
	// ever get cleared.
	struct LoadstoreBackpatchInfo
	{
		u32 guest_pc;
		u32 code_size;
	};

	// Process-wide, owned here: reserved by the first vtlb_Init (or fastmem reset) that needs the
	// mirror, released by vtlb_Shutdown. Held bare so that nothing tears the area down at exit while
	// views are still in it.
	SharedMemoryMappingArea* fastmemArea = nullptr;
	std::vector<u32> fastmemVirtualMapping;
	std::unordered_multimap<u32, u32> fastmemPhysicalMapping;
	std::map<u64, LoadstoreBackpatchInfo> fastmemBackpatchInfo;
	std::set<u32> fastmemFaultingPcs;

	// The host side, per 16 KiB group: the data-block offset its view shows (kNoMapping for none)
	// and the view's protection; the groups changed since the last flush, and for each the page whose
	// record completed it with the protection that page asked for.
	constexpr u32 kGroups = VTLB_VMAP_ITEMS / kPagesPerView;
	struct GroupView
	{
		u32 offset = kNoMapping;
		PageProtectionMode mode;
	};
	struct GroupChange
	{
		bool dirty = false;
		u32 trigger_page = 0;
		PageProtectionMode mode;
	};
	std::vector<GroupView> s_views;
	std::vector<GroupChange> s_changes;
	std::vector<u32> s_dirty;
	int s_batch_depth = 0;

	bool FastmemEnabled()
	{
		return EmuConfig.Cpu.Recompiler.EnableEE && EmuConfig.Cpu.Recompiler.EnableFastmem;
	}

	// The four pages of the group holding `page` lie in order in the data block, from a 16 KiB
	// boundary: only such a group has a view.
	bool IsCoalesced(u32 page)
	{
		const u32 first = page & ~(kPagesPerView - 1);
		const u32 base = fastmemVirtualMapping[first];
		if (base == kNoMapping || (base & ~kViewMask) != 0)
			return false;
		for (u32 i = 1; i < kPagesPerView; i++)
		{
			if (fastmemVirtualMapping[first + i] != base + i * VTLB_PAGE_SIZE)
				return false;
		}
		return true;
	}

	u8* GroupBase(u32 group)
	{
		return fastmemArea->BasePointer() + static_cast<size_t>(group) * kViewSize;
	}

	bool SameMode(const PageProtectionMode& a, const PageProtectionMode& b)
	{
		return a.m_read == b.m_read && a.m_write == b.m_write && a.m_exec == b.m_exec;
	}

	void MarkGroup(u32 page)
	{
		GroupChange& c = s_changes[page / kPagesPerView];
		if (!c.dirty)
		{
			c.dirty = true;
			s_dirty.push_back(page / kPagesPerView);
		}
	}

	// Records that `page` made its group whole: the group wants a view with `mode`.
	void WantView(u32 page, const PageProtectionMode& mode)
	{
		MarkGroup(page);
		GroupChange& c = s_changes[page / kPagesPerView];
		c.trigger_page = page;
		c.mode = mode;
	}

	void RemoveReverse(u32 offset, u32 vaddr);

	// Runs of groups [first, first + count) that are adjacent in the area (and, for maps, in the
	// data block, with one protection).
	void UnmapRun(u32 first, u32 count)
	{
		if (count > 1 && fastmemArea->UnmapViews(GroupBase(first), kViewSize, count))
		{
			for (u32 g = first; g < first + count; g++)
				s_views[g].offset = kNoMapping;
			return;
		}
		for (u32 g = first; g < first + count; g++)
		{
			if (fastmemArea->UnmapViews(GroupBase(g), kViewSize, 1))
				s_views[g].offset = kNoMapping;
			else
				Console.Error("Failed to unmap vaddr %08X", g * kViewSize);
		}
	}

	void MapFailed(u32 group, u32 offset)
	{
		Console.Error("Failed to map vaddr %08X to mainmem offset %08X", group * kViewSize, offset);
		// The page that completed the group is left without a record, as if it had not been mapped.
		const u32 page = s_changes[group].trigger_page;
		const u32 recorded = fastmemVirtualMapping[page];
		if (recorded != kNoMapping)
		{
			fastmemVirtualMapping[page] = kNoMapping;
			RemoveReverse(recorded, page << VTLB_PAGE_BITS);
		}
	}

	void MapRun(u32 first, u32 count)
	{
		void* const handle = SysMemory::GetDataFileHandle();
		const PageProtectionMode mode = s_changes[first].mode;
		const u32 offset = fastmemVirtualMapping[first * kPagesPerView];
		if (count > 1 && fastmemArea->MapViews(handle, offset, GroupBase(first), kViewSize, count, mode))
		{
			for (u32 g = first; g < first + count; g++)
				s_views[g] = {offset + (g - first) * kViewSize, mode};
			return;
		}
		for (u32 g = first; g < first + count; g++)
		{
			const u32 at = offset + (g - first) * kViewSize;
			// A view whose removal failed is still there: the group stays without a new one.
			if (s_views[g].offset == kNoMapping && fastmemArea->MapViews(handle, at, GroupBase(g), kViewSize, 1, mode))
				s_views[g] = {at, mode};
			else
				MapFailed(g, at);
		}
	}

	// Brings the views of the changed groups in line with the records.
	void Flush()
	{
		if (s_dirty.empty())
			return;
		std::sort(s_dirty.begin(), s_dirty.end());
		std::vector<u32> unmaps, maps;
		for (const u32 g : s_dirty)
		{
			const GroupView& have = s_views[g];
			const bool want = IsCoalesced(g * kPagesPerView);
			const u32 want_offset = want ? fastmemVirtualMapping[g * kPagesPerView] : kNoMapping;
			if (want_offset == have.offset && (!want || SameMode(have.mode, s_changes[g].mode)))
				continue;
			if (have.offset != kNoMapping)
				unmaps.push_back(g);
			if (want)
				maps.push_back(g);
		}

		for (size_t i = 0; i < unmaps.size();)
		{
			size_t n = 1;
			while (i + n < unmaps.size() && unmaps[i + n] == unmaps[i] + n)
				n++;
			UnmapRun(unmaps[i], static_cast<u32>(n));
			i += n;
		}
		for (size_t i = 0; i < maps.size();)
		{
			const u32 g0 = maps[i];
			const u32 o0 = fastmemVirtualMapping[g0 * kPagesPerView];
			size_t n = 1;
			while (i + n < maps.size() && maps[i + n] == g0 + n &&
				fastmemVirtualMapping[maps[i + n] * kPagesPerView] == o0 + n * kViewSize &&
				SameMode(s_changes[maps[i + n]].mode, s_changes[g0].mode))
				n++;
			MapRun(g0, static_cast<u32>(n));
			i += n;
		}

		for (const u32 g : s_dirty)
			s_changes[g].dirty = false;
		s_dirty.clear();
	}

	void FlushUnlessBatched()
	{
		if (s_batch_depth == 0)
			Flush();
	}

	void RemoveReverse(u32 offset, u32 vaddr)
	{
		auto [it, end] = fastmemPhysicalMapping.equal_range(offset);
		while (it != end)
		{
			if (it->second == vaddr)
				it = fastmemPhysicalMapping.erase(it);
			else
				++it;
		}
	}

	// The area and the page table, the first time the mirror is wanted. A host that refuses the
	// range leaves the mirror off; the virtual TLB works without it.
	void ReserveFastmem()
	{
		if (fastmemArea)
			return;
		fastmemArea = SharedMemoryMappingArea::Create(kAreaSize).release();
		if (!fastmemArea)
		{
			Console.Error("vtlb: the fastmem area (4 GiB) could not be reserved; fastmem stays off");
			return;
		}
		fastmemVirtualMapping.assign(VTLB_VMAP_ITEMS, kNoMapping);
		fastmemPhysicalMapping.reserve(3 * (Ps2MemSize::ExtraRam >> VTLB_PAGE_BITS));
		s_views.assign(kGroups, GroupView{});
		s_changes.assign(kGroups, GroupChange{});
	}

	void ClearFaultTables()
	{
		fastmemBackpatchInfo.clear();
		fastmemFaultingPcs.clear();
	}
} // namespace

bool vtlb_GetMainMemoryOffsetFromPtr(std::uintptr_t ptr, u32* mainmem_offset, u32* mainmem_size, PageProtectionMode* prot)
{
	const std::uintptr_t page_end = ptr + VTLB_PAGE_SIZE;
	*prot = PageProtectionMode().Read();

	if (eeMem)
	{
		const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(eeMem);
		if (ptr >= base && page_end <= base + kEEMemorySize)
		{
			const u32 offset = static_cast<u32>(ptr - base);
			*mainmem_offset = offset;
			*mainmem_size = kEEMemorySize - offset;
			bool writable = true;
			if (offset < Ps2MemSize::ExposedRam)
			{
				const std::intptr_t pe = vtlbdata.pmap[(offset >> VTLB_PAGE_BITS) & (VTLB_PMAP_ITEMS - 1)];
				if (pe > 0)
				{
					const std::uintptr_t p = static_cast<std::uintptr_t>(pe) - base;
					writable = !(p < Ps2MemSize::ExposedRam && m_PageProtectInfo[p >> 14].m_mode == 1);
				}
			}
			prot->Write(writable);
			return true;
		}
	}

	if (iopMem && iopMem->Main)
	{
		const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(iopMem->Main);
		if (ptr >= base && page_end <= base + kIOPMemorySize)
		{
			*mainmem_offset = static_cast<u32>(ptr - base) + kIOPMemoryOffset;
			*mainmem_size = kIOPMemorySize - static_cast<u32>(ptr - base);
			prot->Write();
			return true;
		}
	}

	if (u8* const data = SysMemory::GetDataPtr(0))
	{
		const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(data);
		if (ptr >= base + kVUMemoryOffset && page_end <= base + kVUMemoryOffset + kVUMemorySize)
		{
			*mainmem_offset = static_cast<u32>(ptr - base);
			*mainmem_size = kVUMemorySize - (*mainmem_offset - kVUMemoryOffset);
			prot->Write();
			return true;
		}
	}

	return false;
}

void vtlb_CreateFastmemMapping(u32 vaddr, u32 mainmem_offset, const PageProtectionMode& mode)
{
	if (fastmemVirtualMapping.empty())
		return;
	const u32 page = vaddr >> VTLB_PAGE_BITS;
	u32& entry = fastmemVirtualMapping[page];
	if (entry == mainmem_offset)
		return;

	if (entry != kNoMapping)
	{
		if (IsCoalesced(page))
			MarkGroup(page);
		const u32 old = entry;
		entry = kNoMapping;
		RemoveReverse(old, vaddr);
	}

	entry = mainmem_offset;
	if (IsCoalesced(page))
		WantView(page, mode);
	fastmemPhysicalMapping.emplace(mainmem_offset, vaddr);
	FlushUnlessBatched();
}

void vtlb_RemoveFastmemMapping(u32 vaddr)
{
	if (fastmemVirtualMapping.empty())
		return;
	const u32 page = vaddr >> VTLB_PAGE_BITS;
	u32& entry = fastmemVirtualMapping[page];
	if (entry == kNoMapping)
		return;
	if (IsCoalesced(page))
		MarkGroup(page);
	const u32 old = entry;
	entry = kNoMapping;
	RemoveReverse(old, vaddr);
	FlushUnlessBatched();
}

void vtlb_private::RemoveFastmemRange(u32 vaddr, u32 size)
{
	if (fastmemVirtualMapping.empty())
		return;
	FastmemBatch batch;
	const u64 end = static_cast<u64>(vaddr) + size;
	for (u64 v = vaddr; v < end; v += VTLB_PAGE_SIZE)
	{
		if (fastmemVirtualMapping[v >> VTLB_PAGE_BITS] != kNoMapping)
			vtlb_RemoveFastmemMapping(static_cast<u32>(v));
	}
}

void vtlb_RemoveFastmemMappings()
{
	if (fastmemVirtualMapping.empty())
		return;
	for (u32 page = 0; page < VTLB_VMAP_ITEMS; page++)
	{
		if (fastmemVirtualMapping[page] == kNoMapping)
			continue;
		// Only the group's first page still sees the group whole: the view goes once.
		if (IsCoalesced(page))
			MarkGroup(page);
		fastmemVirtualMapping[page] = kNoMapping;
	}
	fastmemPhysicalMapping.clear();
	FlushUnlessBatched();
}

void vtlb_UpdateFastmemProtection(u32 paddr, u32 size, PageProtectionMode prot)
{
	if (!FastmemEnabled() || paddr >= VTLB_PMAP_SZ || fastmemVirtualMapping.empty())
		return;
	const std::intptr_t pe = vtlbdata.pmap[paddr >> VTLB_PAGE_BITS];
	if (pe < 0)
		return;
	u32 offset, region_size;
	PageProtectionMode unused;
	if (!vtlb_GetMainMemoryOffsetFromPtr(static_cast<std::uintptr_t>(pe), &offset, &region_size, &unused))
		return;
	Flush();
	size = std::min(size, region_size);
	for (u32 k = 0; k + VTLB_PAGE_SIZE <= size; k += VTLB_PAGE_SIZE)
	{
		auto [it, end] = fastmemPhysicalMapping.equal_range(offset + k);
		for (; it != end; ++it)
		{
			const u32 v = it->second;
			// A group without a view is reserved space: protecting it would open plain memory there.
			GroupView& view = s_views[v / kViewSize];
			if ((v & ~kViewMask) != 0 || view.offset == kNoMapping)
				continue;
			HostSys::MemProtect(fastmemArea->BasePointer() + v, kViewSize, prot);
			view.mode = prot;
		}
	}
}

void vtlb_private::RebuildFastmem()
{
	vtlb_RemoveFastmemMappings();
	ClearFaultTables();

	if (!FastmemEnabled() || !vtlbdata.vmap)
		return;
	ReserveFastmem();
	FastmemBatch batch;
	for (u32 page = 0; page < VTLB_VMAP_ITEMS; page++)
	{
		const u32 vaddr = page << VTLB_PAGE_BITS;
		const std::intptr_t entry = vtlbdata.vmap[page];
		if (IsHandler(entry, vaddr))
			continue;
		u32 offset, size;
		PageProtectionMode prot;
		if (vtlb_GetMainMemoryOffsetFromPtr(static_cast<std::uintptr_t>(entry) + vaddr, &offset, &size, &prot))
			vtlb_CreateFastmemMapping(vaddr, offset, prot);
	}
}

void vtlb_private::ReleaseFastmem()
{
	vtlb_RemoveFastmemMappings();
	ClearFaultTables();
	// The next machine reserves again what it needs.
	delete fastmemArea;
	fastmemArea = nullptr;
	fastmemVirtualMapping = {};
	fastmemPhysicalMapping = {};
	s_views = {};
	s_changes = {};
	s_dirty = {};
}

void vtlb_private::PrepareFastmem()
{
	if (FastmemEnabled())
		ReserveFastmem();
}

vtlb_private::FastmemBatch::FastmemBatch()
{
	s_batch_depth++;
}

vtlb_private::FastmemBatch::~FastmemBatch()
{
	if (--s_batch_depth == 0 && fastmemArea)
		Flush();
}

SharedMemoryMappingArea* vtlb_Internal::GetFastmemAreaForTest()
{
	return fastmemArea;
}

u32 vtlb_Internal::GetFastmemOffsetForTest(u32 vaddr)
{
	return fastmemVirtualMapping.empty() ? kNoMapping : fastmemVirtualMapping[vaddr >> VTLB_PAGE_BITS];
}

size_t vtlb_Internal::CountFastmemReverseForTest(u32 mainmem_offset, u32 vaddr)
{
	size_t n = 0;
	auto [it, end] = fastmemPhysicalMapping.equal_range(mainmem_offset);
	for (; it != end; ++it)
		n += it->second == vaddr;
	return n;
}
