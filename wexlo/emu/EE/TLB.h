// The EE's 48-entry TLB: the entries as COP0 writes them, the cacheable halves the data cache's range
// test reads, and the mapping of an entry into and out of the virtual TLB.
#pragma once

#include "common/Types.h"

class Error;

// One entry in the COP0 register layouts (a save state stores the 48 of them raw).
struct tlbs
{
	u32 PageMask;
	u32 EntryHi;
	u32 EntryLo0;
	u32 EntryLo1;
};
static_assert(sizeof(tlbs) == 16);

inline constexpr int kTlbEntries = 48;

// The TLB halves whose cache mode is 3 (cached), one record per TLB write that made one; records
// 0 .. count-1 are live.
struct cachedTlbs_t
{
	u32 count;
	alignas(16) u32 PageMasks[kTlbEntries]; // bytes covered minus 1
	alignas(16) u32 PFN1s[kTlbEntries];
	alignas(16) u32 CacheEnabled1[kTlbEntries]; // 0xFFFFFFFF or 0
	alignas(16) u32 PFN0s[kTlbEntries];
	alignas(16) u32 CacheEnabled0[kTlbEntries];
};
static_assert(sizeof(cachedTlbs_t) == 976);

extern tlbs tlb[kTlbEntries];
extern cachedTlbs_t cachedTlbs;

// Copies PageMask, EntryHi, EntryLo0 and EntryLo1 into entry `index`, fixes its cache modes, records
// a cacheable half and maps it.
void WriteTLB(int index);
// An entry's pages into or out of the virtual map; unmapping also drops the entry's cacheable record.
void MapTLB(const tlbs& entry, int index);
void UnmapTLB(const tlbs& entry, int index);

// What a loaded save state needs of the TLB and the data cache: `previous` is the TLB before the load.
// Refuses (false, with the reason) a state whose cacheable-record count is above 48, changing nothing;
// otherwise resets the cache and moves every changed entry's pages from its old to its new contents,
// keeping the records the state brought.
bool RestoreTLBAfterStateLoad(const tlbs (&previous)[kTlbEntries], Error* error);
