// The EE's data cache as the interpreter models it: 8 KiB, two ways of 64 sets, 64-byte lines, write
// back. The virtual TLB comes here for accesses to the pages the TLB marks cached, only while the
// model is switched on; the CACHE instruction works on the lines directly.
//
// A tag names its line's 4 KiB page by the page's guest physical address (the scratchpad, which has
// none, by an address above the 32-bit space), never by a host address: a write-back finds its
// target through the physical map and writes only into guest memory, whatever a guest stored into a
// tag.
#pragma once

#include "common/Types.h"

// COP0 Config (bit 16: data cache enabled) from the register file.
u32 eeCop0Config();

// Whether `addr` lies in one of the cacheable ranges the TLB writes recorded.
bool CheckCache(u32 addr);

// validPFN: the access comes from a page of host memory (true) or from the handler of physical
// addresses the memory map does not assign (false), whose lines read as zeros and never reach memory.
u8 readCache8(u32 mem, bool validPFN);
u16 readCache16(u32 mem, bool validPFN);
u32 readCache32(u32 mem, bool validPFN);
u64 readCache64(u32 mem, bool validPFN);
u128 readCache128(u32 mem, bool validPFN);
void writeCache8(u32 mem, u8 value, bool validPFN);
void writeCache16(u32 mem, u16 value, bool validPFN);
void writeCache32(u32 mem, u32 value, bool validPFN);
void writeCache64(u32 mem, u64 value, bool validPFN);
void writeCache128(u32 mem, u128 value, bool validPFN);

// Makes sure the line of `mem` is present and returns its set, with its way in `way`.
int getFreeCache(u32 mem, int* way, bool validPFN);
// Writes every dirty line back to memory.
void writebackCache();
// All lines invalid, unlocked and zero.
void resetCache();

namespace EECache
{
	inline constexpr int kSets = 64;
	inline constexpr int kLineSize = 64;

	// Tag flags (bits 0-11; bits 12-63 the page).
	inline constexpr u64 Locked = 0x008;
	inline constexpr u64 LRF = 0x010;
	inline constexpr u64 Valid = 0x020;
	inline constexpr u64 Dirty = 0x040;
	inline constexpr u64 ValidFrame = 0x800;

	struct Set
	{
		u64 tags[2];
		alignas(64) u8 data[2][kLineSize];
	};
} // namespace EECache

extern EECache::Set cache[EECache::kSets];

namespace CacheInternal
{
	// The cached-range tests run since the last clear.
	u32 GetRangeTestsForTest();
	void ClearRangeTestsForTest();
} // namespace CacheInternal
