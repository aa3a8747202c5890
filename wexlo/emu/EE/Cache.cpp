// The EE data cache's lines: fill and eviction, reads and writes of every width, write-back, reset,
// the cached-range test over the TLB's cacheable records and the CACHE instruction.
#include "wexlo/emu/EE/Cache.h"

#include "common/Console.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/R5900OpcodeImpl.h"
#include "wexlo/emu/EE/TLB.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/vtlb.h"

#include <algorithm>
#include <cstring>

using namespace EECache;

alignas(64) EECache::Set cache[EECache::kSets];

namespace
{
	constexpr u64 kPageMask = ~static_cast<u64>(0xFFF);
	// Pages without a guest physical address: the scratchpad's, which a write-back still reaches, and
	// any other host block, which it never does.
	constexpr u64 kScratchpadPages = 1ull << 32;
	constexpr u64 kUnresolvedPages = 2ull << 32;

	u32 s_range_tests = 0;

	int SetOf(u32 addr)
	{
		return static_cast<int>((addr >> 6) & 0x3F);
	}

	bool Within(std::uintptr_t host, const void* base, size_t size, size_t* offset)
	{
		const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(base);
		if (host < b || host - b >= size)
			return false;
		*offset = host - b;
		return true;
	}

	// The page of a host byte of guest memory, as a tag names it.
	u64 PageOfHost(std::uintptr_t host, u32 addr)
	{
		size_t off;
		if (eeMem)
		{
			if (Within(host, eeMem->Main, Ps2MemSize::ExposedRam, &off))
				return off & kPageMask;
			if (Within(host, eeMem->ROM, Ps2MemSize::Rom, &off))
				return (0x1FC00000 + off) & kPageMask;
			if (Within(host, eeMem->ROM1, Ps2MemSize::Rom, &off))
				return (0x1E000000 + off) & kPageMask;
			if (Within(host, eeMem->ROM2, Ps2MemSize::Rom, &off))
				return (0x1E400000 + off) & kPageMask;
			if (Within(host, eeMem->Scratch, Ps2MemSize::Scratch, &off))
				return kScratchpadPages + (off & kPageMask);
		}
		if (Within(host, vuRegs[0].dataMem, vuRegs[0].MemSize, &off))
			return 0x11004000;
		return kUnresolvedPages | (addr & kPageMask);
	}

	// The page an access names. Through a page of host memory: that memory's page. From the
	// unassigned-physical handler, `addr` is the physical address itself; a virtual address on any
	// handler page gives its physical address the same way.
	u64 PageOf(u32 addr, bool valid_frame, std::uintptr_t* host)
	{
		*host = 0;
		if (!valid_frame || !vtlb_private::vtlbdata.vmap)
			return addr & kPageMask;
		const std::intptr_t entry = vtlb_private::vtlbdata.vmap[addr >> 12];
		const std::uintptr_t sum = static_cast<std::uintptr_t>(entry) + addr;
		if (static_cast<std::intptr_t>(sum) < 0)
			return (static_cast<u32>(sum) - static_cast<u8>(entry)) & kPageMask;
		*host = sum;
		return PageOfHost(sum, addr);
	}

	// Where a line of a tagged page lives in guest memory, or null when the page is none of it.
	u8* LineTarget(u64 tag, int set)
	{
		const u64 page = tag & kPageMask;
		const u32 offset = static_cast<u32>(set) * kLineSize;
		if (page < 0x20000000)
			return vtlb_GetPhyPtr(static_cast<u32>(page) + offset);
		if (page >= kScratchpadPages && page < kScratchpadPages + Ps2MemSize::Scratch && eeMem)
			return eeMem->Scratch + (page - kScratchpadPages) + offset;
		return nullptr;
	}

	bool ValidAndDirty(u64 tag)
	{
		return (tag & (Valid | Dirty)) == (Valid | Dirty);
	}

	// A dirty line filled from memory goes back to it; any other line never does.
	void WriteBack(int set, int way)
	{
		const u64 tag = cache[set].tags[way];
		if (!ValidAndDirty(tag) || !(tag & ValidFrame))
			return;
		if (u8* const target = LineTarget(tag, set))
			std::memcpy(target, cache[set].data[way], kLineSize);
	}

	void WriteBackAndClean(int set, int way)
	{
		if (!ValidAndDirty(cache[set].tags[way]))
			return;
		WriteBack(set, way);
		cache[set].tags[way] &= ~Dirty;
	}

	// Invalid, clean and unlocked; only the replacement bit survives.
	void ClearLine(int set, int way)
	{
		cache[set].tags[way] &= LRF;
		std::memset(cache[set].data[way], 0, kLineSize);
	}

	bool Matches(u64 tag, u64 page)
	{
		return (tag & Valid) && (tag & kPageMask) == page;
	}

	// The way that holds `page` in `set`, or -1.
	int FindWay(int set, u64 page)
	{
		if (Matches(cache[set].tags[0], page))
			return 0;
		if (Matches(cache[set].tags[1], page))
			return 1;
		return -1;
	}

	int ReplacementWay(int set)
	{
		const u64* const tags = cache[set].tags;
		int w = static_cast<int>(((tags[0] ^ tags[1]) & LRF) != 0);
		if (tags[w] & Locked)
		{
			w ^= 1;
			if (tags[w] & Locked)
				Console.Warning("CACHE: SECOND WAY IS LOCKED.");
		}
		return w;
	}

	void Fill(int set, int way, u64 page, std::uintptr_t host, bool valid_frame)
	{
		u64& tag = cache[set].tags[way];
		tag = (valid_frame ? ValidFrame : 0) | page | (tag & 0x7FF & ~Dirty);
		if (valid_frame)
			std::memcpy(
				cache[set].data[way], reinterpret_cast<const void*>(host & ~static_cast<std::uintptr_t>(0x3F)), kLineSize);
		else
			std::memset(cache[set].data[way], 0, kLineSize);
		tag = ((tag | Valid) & ~Dirty) ^ LRF;
	}

	template <typename T>
	u32 OffsetOf(u32 addr)
	{
		return addr & (0x3Fu & ~static_cast<u32>(sizeof(T) - 1));
	}

	template <typename T>
	T Read(u32 addr, bool valid_frame)
	{
		int way;
		const int set = getFreeCache(addr, &way, valid_frame);
		T value;
		std::memcpy(&value, &cache[set].data[way][OffsetOf<T>(addr)], sizeof(T));
		return value;
	}

	template <typename T>
	void Write(u32 addr, const T& value, bool valid_frame)
	{
		int way;
		const int set = getFreeCache(addr, &way, valid_frame);
		cache[set].tags[way] |= Dirty;
		std::memcpy(&cache[set].data[way][OffsetOf<T>(addr)], &value, sizeof(T));
	}

	bool InRange(u32 addr, u32 start, u32 mask)
	{
		return addr >= start && addr <= start + mask;
	}
} // namespace

u32 eeCop0Config()
{
	return cpuRegs.CP0[COP0Reg::Config];
}

bool CheckCache(u32 addr)
{
	s_range_tests++;
	// A restored count is checked when the state loads; the arrays bound it all the same.
	const u32 count = std::min<u32>(cachedTlbs.count, kTlbEntries);
	for (u32 i = 0; i < count; i++)
	{
		const u32 mask = cachedTlbs.PageMasks[i];
		if (cachedTlbs.CacheEnabled1[i] && InRange(addr, cachedTlbs.PFN1s[i], mask))
			return true;
		if (cachedTlbs.CacheEnabled0[i] && InRange(addr, cachedTlbs.PFN0s[i], mask))
			return true;
	}
	return false;
}

int getFreeCache(u32 mem, int* way, bool validPFN)
{
	const int set = SetOf(mem);
	std::uintptr_t host;
	const u64 page = PageOf(mem, validPFN, &host);
	// A hit is the way that holds the address, locked or not: locking only keeps a line from being
	// replaced.
	if (const int hit = FindWay(set, page); hit >= 0)
	{
		*way = hit;
		return set;
	}
	const int w = ReplacementWay(set);
	WriteBackAndClean(set, w);
	Fill(set, w, page, host, validPFN && host != 0);
	*way = w;
	return set;
}

u8 readCache8(u32 mem, bool validPFN)
{
	return Read<u8>(mem, validPFN);
}
u16 readCache16(u32 mem, bool validPFN)
{
	return Read<u16>(mem, validPFN);
}
u32 readCache32(u32 mem, bool validPFN)
{
	return Read<u32>(mem, validPFN);
}
u64 readCache64(u32 mem, bool validPFN)
{
	return Read<u64>(mem, validPFN);
}
u128 readCache128(u32 mem, bool validPFN)
{
	return Read<u128>(mem, validPFN);
}
void writeCache8(u32 mem, u8 value, bool validPFN)
{
	Write(mem, value, validPFN);
}
void writeCache16(u32 mem, u16 value, bool validPFN)
{
	Write(mem, value, validPFN);
}
void writeCache32(u32 mem, u32 value, bool validPFN)
{
	Write(mem, value, validPFN);
}
void writeCache64(u32 mem, u64 value, bool validPFN)
{
	Write(mem, value, validPFN);
}
void writeCache128(u32 mem, u128 value, bool validPFN)
{
	Write(mem, value, validPFN);
}

void writebackCache()
{
	R5900Internal::EventsForHooks().writebacks++;
	for (int set = 0; set < kSets; set++)
	{
		for (int way = 0; way < 2; way++)
			WriteBackAndClean(set, way);
	}
}

void resetCache()
{
	std::memset(cache, 0, sizeof(cache));
}

u32 CacheInternal::GetRangeTestsForTest()
{
	return s_range_tests;
}
void CacheInternal::ClearRangeTestsForTest()
{
	s_range_tests = 0;
}

namespace R5900::Interpreter::OpcodeImpl
{
	namespace
	{
		u32 LineWord(int set, int way, u32 addr)
		{
			u32 v;
			std::memcpy(&v, &cache[set].data[way][addr & 0x3C], sizeof(v));
			return v;
		}

		int HitWay(int set, u32 addr)
		{
			std::uintptr_t host;
			return FindWay(set, PageOf(addr, true, &host));
		}
	} // namespace

	void CACHE()
	{
		const u32 word = cpuRegs.opcodeWord;
		const u32 op = (word >> 16) & 0x1F;
		const u32 addr = cpuRegs.GPR[(word >> 21) & 0x1F].UL[0] + static_cast<u32>(static_cast<s16>(word));
		const int set = SetOf(addr);
		const int index_way = static_cast<int>(addr & 1);
		u32& tag_lo = cpuRegs.CP0[COP0Reg::TagLo];
		u64& index_tag = cache[set].tags[index_way];

		switch (op)
		{
			case 0x07:
			case 0x0C: break;
			case 0x10: // index load tag
				WriteBackAndClean(set, index_way);
				tag_lo = static_cast<u32>(index_tag & 0x7FF);
				break;
			case 0x11: // index load data
				tag_lo = LineWord(set, index_way, addr);
				break;
			case 0x12: // index store tag: the page is a guest physical one, whatever the guest put there
				index_tag = (tag_lo & ~static_cast<u64>(ValidFrame)) | (index_tag & ValidFrame);
				break;
			case 0x13: // index store data
				std::memcpy(&cache[set].data[index_way][addr & 0x3C], &tag_lo, sizeof(tag_lo));
				break;
			case 0x14: // index write back and invalidate
				WriteBack(set, index_way);
				ClearLine(set, index_way);
				break;
			case 0x16: // index invalidate
				ClearLine(set, index_way);
				break;
			case 0x18: // hit write back and invalidate
				if (const int w = HitWay(set, addr); w >= 0)
				{
					WriteBack(set, w);
					ClearLine(set, w);
				}
				break;
			case 0x1A: // hit invalidate
				if (const int w = HitWay(set, addr); w >= 0)
					ClearLine(set, w);
				break;
			case 0x1C: // hit write back without invalidate
				if (const int w = HitWay(set, addr); w >= 0)
					WriteBackAndClean(set, w);
				break;
			default: DevCon.Warning("Cache mode %x not implemented", op); break;
		}
	}
} // namespace R5900::Interpreter::OpcodeImpl
