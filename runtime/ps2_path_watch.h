// What every guest store reaches of the guest write path watch: its armed flag, its tracer, and the
// watched window that bulk writers of the host routines compare their ranges against.
#pragma once

#include <atomic>
#include <cstdint>

struct R5900Context;

// Set while the path watch traces guest writes. Nothing arms it in this build yet.
inline bool g_ps2PathWatchArmed = false;

// Trace lines written so far by every tracer of the watch (single stores and bulk ranges together).
inline std::atomic<std::uint32_t> g_ps2PathWatchLogCount{0};

// Called before a guest store of `size` bytes while the watch is armed; valueLow holds the first 8
// bytes of the stored value, valueHigh the next 8. `op` is "WRITE8" ... "WRITE128"; ctx may be null.
void ps2TraceGuestWriteArmed(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint64_t valueLow,
                             std::uint64_t valueHigh, const char* op, R5900Context* ctx);

// The watched window: JXO_PATH_WATCH as "<base hex>[:<bytes hex>]", read once; 0x1EFFFA0 and 512
// bytes when unset (and 512 when the size is missing or 0).
std::uint32_t ps2PathWatchWindowBase();
std::uint32_t ps2PathWatchWindowBytes();

// True while the watch is armed and [address, address + size) overlaps the window (the base taken
// modulo 32 MiB), computed without 32-bit overflow.
bool ps2PathWatchIntersects(std::uint32_t address, std::uint32_t size);

// Appends " buf=" and the window's first 16 RDRAM bytes in hexadecimal, separated by ".", to the
// current line of standard output; nothing for a null RDRAM base.
void ps2PathWatchDumpPrefix(const std::uint8_t* rdram);
