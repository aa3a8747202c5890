// What every guest store reaches of the guest write path watch: its armed flag and its tracer.
#pragma once

#include <cstdint>

struct R5900Context;

// Set while the path watch traces guest writes. The watch is not part of this build yet, so nothing
// arms it here.
inline bool g_ps2PathWatchArmed = false;

// Called before a guest store of `size` bytes while the watch is armed; valueLow holds the first 8
// bytes of the stored value, valueHigh the next 8. `op` is "WRITE8" ... "WRITE128"; ctx may be null.
void ps2TraceGuestWriteArmed(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint64_t valueLow,
                             std::uint64_t valueHigh, const char* op, R5900Context* ctx);
