// The TLB's entries and cacheable records on their own: the data cache, the save state and the reset
// reach them without the code that maps them.
#include "wexlo/emu/EE/TLB.h"

alignas(16) tlbs tlb[kTlbEntries];
alignas(16) cachedTlbs_t cachedTlbs;
