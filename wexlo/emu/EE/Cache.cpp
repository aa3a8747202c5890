#include "wexlo/emu/EE/Cache.h"
#include "wexlo/emu/EE/R5900.h"

u32 eeCop0Config() { return cpuRegs.CP0[COP0Reg::Config]; }
bool CheckCache(u32) { return false; }

u8 readCache8(u32, bool) { return 0; }
u16 readCache16(u32, bool) { return 0; }
u32 readCache32(u32, bool) { return 0; }
u64 readCache64(u32, bool) { return 0; }
u128 readCache128(u32, bool) { return {}; }
void writeCache8(u32, u8, bool) {}
void writeCache16(u32, u16, bool) {}
void writeCache32(u32, u32, bool) {}
void writeCache64(u32, u64, bool) {}
void writeCache128(u32, u128, bool) {}
