// The TLB instructions (read, indexed and random write, probe), the entry write with its cache-mode
// fix-up and cacheable record, and the mapping of entries through the virtual TLB.
#include "wexlo/emu/EE/TLB.h"

#include "common/Console.h"
#include "common/Error.h"
#include "wexlo/emu/EE/Cache.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/R5900OpcodeImpl.h"
#include "wexlo/emu/EE/vtlb.h"

#include <bit>
#include <cstring>

namespace
{
	constexpr u32 kScratchpadEntry = 0x80000000u; // EntryLo0.S
	constexpr u32 kValid = 0x2;
	constexpr u32 kCacheModeMask = 0x38;
	constexpr u32 kPageMaskBits = 0x1FFE000;
	constexpr u32 kDefaultScratchpad = 0x70000000;

	u32& Cop0(int reg)
	{
		return cpuRegs.CP0[reg];
	}

	// Pages of 4 KiB in each half, minus one: PageMask 0 gives 0 (one page), 0x6000 gives 3 (four
	// pages, 16 KiB).
	u32 PageCountMask(const tlbs& e)
	{
		return (e.PageMask >> 13) & 0xFFF;
	}
	// The address where the even half starts. Masked bits are cleared, so with PageMask 0x6000 an
	// EntryHi address of 0x00106000 gives 0x00100000.
	u32 Vpn2Base(const tlbs& e)
	{
		return e.EntryHi & 0xFFFFE000u & ~(e.PageMask & kPageMaskBits);
	}
	bool IsScratchpad(const tlbs& e)
	{
		return e.EntryLo0 & kScratchpadEntry;
	}

	// Page `k` of a half. Frame bits under the page mask are dropped before `k` is added: frame
	// 0x1235 with PageMask 0x6000 and k 2 gives 0x1234 + 2, so 0x01236000. The flag bits above the
	// frame number fall off in the final shift.
	u32 PhysicalPage(const tlbs& e, u32 entry_lo, u32 k)
	{
		return (((entry_lo >> 6) & (~(e.PageMask >> 13) | 0xFF000u)) + k) << 12;
	}

	u32 CacheMode(u32 entry_lo)
	{
		return (entry_lo >> 3) & 7;
	}
	u32 WithCacheMode(u32 entry_lo, u32 mode)
	{
		return (entry_lo & ~kCacheModeMask) | (mode << 3);
	}

	// The record a cacheable write of this entry makes, and which its unmapping looks for.
	struct CachedRecord
	{
		// Both pfn fields hold physical byte addresses, already shifted left by 12, not frame
		// numbers.
		u32 page_mask, pfn1, pfn0;
	};

	CachedRecord RecordOf(const tlbs& e)
	{
		const u32 m = PageCountMask(e);
		// One shift per set mask bit: PageMask 0 gives 0xFFF, 0x6000 gives 0x3FFF.
		return {~(0xFFFFF000u << std::popcount(e.PageMask >> 13)), ((e.EntryLo1 >> 6) & (m ^ 0xFFFFF)) << 12,
			((e.EntryLo0 >> 6) & (m ^ 0xFFFFF)) << 12};
	}

	// Tests the three cache-mode bits and the valid bit at once: 0x1A is mode 3 (0x18) plus valid
	// (0x2).
	bool CachedAndValid(u32 entry_lo)
	{
		return (entry_lo & 0x3A) == 0x1A;
	}

	void AppendCachedRecord(const tlbs& e)
	{
		const u32 i = cachedTlbs.count;
		// Only a corrupt state could hold this many; a record past the arrays would overwrite them.
		if (i >= static_cast<u32>(kTlbEntries))
			return;
		const CachedRecord r = RecordOf(e);
		cachedTlbs.PageMasks[i] = r.page_mask;
		cachedTlbs.PFN1s[i] = r.pfn1;
		cachedTlbs.CacheEnabled1[i] = CacheMode(e.EntryLo1) == 3 ? 0xFFFFFFFFu : 0;
		cachedTlbs.PFN0s[i] = r.pfn0;
		cachedTlbs.CacheEnabled0[i] = CacheMode(e.EntryLo0) == 3 ? 0xFFFFFFFFu : 0;
		cachedTlbs.count = i + 1;
	}

	// Finds the record by contents, since records carry no entry index. Only the first match goes,
	// so two entries with equal frames and masks lose one record per unmapping.
	void RemoveCachedRecord(const tlbs& e)
	{
		const u32 count = std::min<u32>(cachedTlbs.count, kTlbEntries);
		const CachedRecord r = RecordOf(e);
		for (u32 i = 0; i < count; i++)
		{
			if (cachedTlbs.PFN0s[i] != r.pfn0 || cachedTlbs.PFN1s[i] != r.pfn1 || cachedTlbs.PageMasks[i] != r.page_mask)
				continue;
			// The five arrays are parallel, so each must close the gap at the same index. The
			// ranges overlap, hence memmove; for the last record it moves nothing.
			const auto close_up = [i, count](u32(&a)[kTlbEntries])
			{ std::memmove(&a[i], &a[i + 1], (count - i - 1) * sizeof(u32)); };
			close_up(cachedTlbs.PageMasks);
			close_up(cachedTlbs.PFN1s);
			close_up(cachedTlbs.CacheEnabled1);
			close_up(cachedTlbs.PFN0s);
			close_up(cachedTlbs.CacheEnabled0);
			cachedTlbs.count = count - 1;
			return;
		}
	}

	void ClearProvider(u32 vaddr)
	{
		if (Cpu)
			Cpu->Clear(vaddr, 0x400);
	}

	// Calls `fn(virtual address, physical address)` for each page of the entry's valid halves.
	template <typename Fn>
	void ForEachPage(const tlbs& e, Fn&& fn)
	{
		const u32 m = PageCountMask(e);
		const u32 first = Vpn2Base(e) >> 12;
		const u32 vpn2 = (e.EntryHi & ~e.PageMask) >> 12;
		const u32 select = (~m & 0x7FFFF) << 1;
		const auto half = [&](u32 entry_lo, u32 start)
		{
			if (!(entry_lo & kValid))
				return;
			for (u32 k = 0; k <= m; k++)
			{
				const u32 p = start + k;
				// Contiguous masks pass every page. A mask with holes does not: PageMask 0x4000
				// gives m = 2, and with EntryHi 0 the even half walks pages 0 to 2 but drops page
				// 2, which differs in an unmasked bit.
				if ((p ^ vpn2) & select)
					continue;
				fn(p << 12, PhysicalPage(e, entry_lo, k));
			}
		};
		half(e.EntryLo0, first);
		// The odd half follows directly: with m = 3 the even half covers pages 0 to 3 from the
		// base, the odd half 4 to 7.
		half(e.EntryLo1, first + m + 1);
	}

	void UnmapPages(const tlbs& e)
	{
		if (IsScratchpad(e))
		{
			vtlb_VMapUnmap(Vpn2Base(e), Ps2MemSize::Scratch);
			return;
		}
		ForEachPage(e,
			[](u32 vaddr, u32)
			{
				memClearPageAddr(vaddr);
				ClearProvider(vaddr);
			});
	}

	// Before the first machine reset there is no virtual map to change.
	bool HaveVirtualMap()
	{
		return vtlb_private::vtlbdata.vmap != nullptr;
	}

	// The old entry must be unmapped first: WriteTLB overwrites the contents that tell which pages
	// and which record to remove.
	void WriteIndexed(int index)
	{
		UnmapTLB(tlb[index], index);
		WriteTLB(index);
	}
} // namespace

void MapTLB(const tlbs& entry, int)
{
	if (!HaveVirtualMap())
		return;
	// A scratchpad entry maps the whole scratchpad buffer at its base; its page mask affects only
	// that base, and its valid bits and frame numbers are not consulted.
	if (IsScratchpad(entry))
	{
		const u32 base = Vpn2Base(entry);
		if (base != kDefaultScratchpad)
			Console.Warning("COP0: Mapping Scratchpad to non-default address 0x%08X", base);
		if (eeMem)
			vtlb_VMapBuffer(base, eeMem->Scratch, Ps2MemSize::Scratch);
		return;
	}
	ForEachPage(entry,
		[](u32 vaddr, u32 paddr)
		{
			memSetPageAddr(vaddr, paddr);
			ClearProvider(vaddr);
		});
}

void UnmapTLB(const tlbs& entry, int)
{
	if (HaveVirtualMap())
		UnmapPages(entry);
	// Runs even without a virtual map, because WriteTLB records cacheable halves regardless.
	// Scratchpad entries never get a record.
	if (!IsScratchpad(entry) && cachedTlbs.count)
		RemoveCachedRecord(entry);
}

void WriteTLB(int index)
{
	// A reference, so the cache-mode changes below stay in the stored entry and TLBR reads them
	// back.
	tlbs& e = tlb[index];
	e.PageMask = Cop0(COP0Reg::PageMask);
	e.EntryHi = Cop0(COP0Reg::EntryHi);
	e.EntryLo0 = Cop0(COP0Reg::EntryLo0);
	e.EntryLo1 = Cop0(COP0Reg::EntryLo1);

	if (IsScratchpad(e))
	{
		e.EntryLo0 = WithCacheMode(e.EntryLo0, 3);
		e.EntryLo1 = WithCacheMode(e.EntryLo1, 3);
	}
	else
	{
		// Modes other than uncached (2), cached (3) and uncached-accelerated (7) act as uncached.
		for (u32* lo : {&e.EntryLo0, &e.EntryLo1})
		{
			const u32 mode = CacheMode(*lo);
			// For example, an EntryLo of 0x06 (mode 0, valid) becomes 0x16.
			if (mode != 2 && mode != 3 && mode != 7)
				*lo = WithCacheMode(*lo, 2);
		}
		if (CachedAndValid(e.EntryLo0) || CachedAndValid(e.EntryLo1))
			AppendCachedRecord(e);
	}
	MapTLB(e, index);
}

bool RestoreTLBAfterStateLoad(const tlbs (&previous)[kTlbEntries], Error* error)
{
	if (cachedTlbs.count > static_cast<u32>(kTlbEntries))
	{
		Error::SetStringFmt(
			error, "The save state records {} cacheable TLB pages; the TLB has only {} entries.", cachedTlbs.count, kTlbEntries);
		return false;
	}
	resetCache();
	for (int i = 0; i < kTlbEntries; i++)
	{
		if (std::memcmp(&previous[i], &tlb[i], sizeof(tlbs)) == 0)
			continue;
		// The state brought its own cacheable records: only the pages move.
		if (HaveVirtualMap())
			UnmapPages(previous[i]);
		// MapTLB and not WriteTLB, which would overwrite the loaded entry from the COP0 registers
		// and add a record.
		MapTLB(tlb[i], i);
	}
	return true;
}

namespace R5900::Interpreter::OpcodeImpl::COP0
{
	void TLBR()
	{
		// Six bits reach 63 but there are 48 entries, so 48 to 63 must be turned away before
		// indexing.
		const u32 i = Cop0(COP0Reg::Index) & 0x3F;
		if (i > 47)
		{
			Console.Warning("TLBR with index > 47! (%d)", static_cast<int>(i));
			return;
		}
		const tlbs& e = tlb[i];
		// An entry is global only when both halves have bit 0 set; both EntryLo registers read
		// back this combined bit.
		const u32 g = e.EntryLo0 & e.EntryLo1 & 1;
		const u32 page_mask = e.PageMask & kPageMaskBits;
		Cop0(COP0Reg::PageMask) = page_mask;
		// The XOR removes the masked address bits from the kept ones: page mask 0x6000 leaves
		// 0xFFFF80FF, which also drops bits 8 to 12.
		Cop0(COP0Reg::EntryHi) = e.EntryHi & (page_mask ^ 0xFFFFE0FFu);
		Cop0(COP0Reg::EntryLo0) = (e.EntryLo0 & 0x3FFFFFEu) | g;
		Cop0(COP0Reg::EntryLo1) = e.EntryLo1 & (0x83FFFFFEu | g);
	}

	void TLBWI()
	{
		const u32 i = Cop0(COP0Reg::Index) & 0x3F;
		if (i > 47)
		{
			Console.Warning("TLBWI with index > 47! (%d)", static_cast<int>(i));
			return;
		}
		WriteIndexed(static_cast<int>(i));
	}

	void TLBWR()
	{
		const u32 i = Cop0(COP0Reg::Random) & 0x3F;
		if (i > 47)
		{
			Console.Warning("TLBWR with random > 47! (%d)", static_cast<int>(i));
			return;
		}
		DevCon.Warning("COP0_TLBWR %d:%x,%x,%x,%x\n", static_cast<int>(Cop0(COP0Reg::Random)), Cop0(COP0Reg::PageMask),
			Cop0(COP0Reg::EntryHi), Cop0(COP0Reg::EntryLo0), Cop0(COP0Reg::EntryLo1));
		WriteIndexed(static_cast<int>(i));
	}

	// The lowest matching index wins. Valid bits play no part, so an entry with both halves
	// invalid can still match.
	void TLBP()
	{
		const u32 hi = Cop0(COP0Reg::EntryHi);
		for (int i = 0; i < kTlbEntries; i++)
		{
			const tlbs& e = tlb[i];
			// Address bits under the entry's own page mask are ignored: with PageMask 0x6000, a
			// probe for 0x00106000 matches an entry at 0x00100000.
			const u32 mask = ~(e.PageMask & kPageMaskBits) & 0xFFFFE000u;
			if ((e.EntryHi & mask) != (hi & mask))
				continue;
			const bool global = e.EntryLo0 & e.EntryLo1 & 1;
			// A global entry matches under any address space ID; otherwise the low eight bits of
			// EntryHi must agree.
			if (global || (e.EntryHi & 0xFF) == (hi & 0xFF))
			{
				Cop0(COP0Reg::Index) = static_cast<u32>(i);
				return;
			}
		}
		// A miss sets bit 31. The low six bits are then 0, so a TLBWI issued without testing the
		// sign would write entry 0.
		Cop0(COP0Reg::Index) = 0x80000000u;
	}
} // namespace R5900::Interpreter::OpcodeImpl::COP0
