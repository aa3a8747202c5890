// The EE data cache as the virtual TLB reaches it. The cache model is not part of this library yet:
// no address is in a cacheable range, so these entry points are never reached with an access
// (wexlo/emu/EE/Cache.cpp), and the reads give 0.
#pragma once

#include "common/Types.h"

// COP0 Config (bit 16: data cache enabled) from the register file.
u32 eeCop0Config();

// Whether `addr` lies in one of the cacheable ranges the TLB writes recorded.
bool CheckCache(u32 addr);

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
