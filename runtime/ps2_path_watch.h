// What every guest store reaches of the guest write path watch: its armed flag, its tracer, and the
// watched window that bulk writers of the host routines compare their ranges against.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

struct R5900Context;

// Whether JXO_PATH_WATCH is set and not empty, read from the environment at this call.
bool ps2PathWatchArmedFromEnvironment();

// Set while the path watch traces guest writes: JXO_PATH_WATCH set and not empty at start-up. One
// flag for the whole program, initialised once from whichever unit's static initialisation comes first.
inline bool g_ps2PathWatchArmed = ps2PathWatchArmedFromEnvironment();

// Trace lines written so far by every tracer of the watch (single stores and bulk ranges together).
inline std::atomic<std::uint32_t> g_ps2PathWatchLogCount{0};

// Called before a guest store of `size` bytes while the watch is armed; valueLow holds the first 8
// bytes of the stored value, valueHigh the next 8. `op` is "WRITE8" ... "WRITE128"; ctx may be null.
// A store that overlaps the window prints one "[watch:path-write]" line on standard output (4096 at
// most), or with JXO_PATH_WATCH_HIST on only counts its writer's pc.
void ps2TraceGuestWriteArmed(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint64_t valueLow,
                             std::uint64_t valueHigh, const char* op, R5900Context* ctx);

// The watched window: JXO_PATH_WATCH as "<base hex>[:<bytes hex>]", read once; 0x1EFFFA0 and 512
// bytes when unset (and 512 when the size is missing or 0).
struct Ps2PathWatchWindow {
    std::uint32_t base = 0x1EFFFA0;
    std::uint32_t bytes = 512;
};
Ps2PathWatchWindow ps2PathWatchParseWindow(const char* text);
std::uint32_t ps2PathWatchWindowBase();
std::uint32_t ps2PathWatchWindowBytes();

// True while the watch is armed and [address, address + size) overlaps the window (the base taken
// modulo 32 MiB), computed without 32-bit overflow.
bool ps2PathWatchIntersects(std::uint32_t address, std::uint32_t size);

// Appends " buf=" and the window's first 16 RDRAM bytes in hexadecimal, separated by ".", to the
// current line of standard output; nothing for a null RDRAM base.
void ps2PathWatchDumpPrefix(const std::uint8_t* rdram);

// JXO_PATH_WATCH_HIST, read once: count writers per pc instead of printing each write.
bool ps2PathWatchHistEnabled();

// The writer histogram: pc -> {count, count at the last dump}. Touched only under guest execution.
struct Ps2PathWatchHistEntry {
    std::uint64_t count = 0;
    std::uint64_t dumped = 0;
};
std::map<std::uint32_t, Ps2PathWatchHistEntry>& ps2PathWatchHist();
void ps2PathWatchHistNote(std::uint32_t pc);
// Prints the histogram as "[watch:hist] <label> writers=N total=N delta=N" and a line for every pc
// whose count changed since the last dump, then remembers the counts; nothing while the histogram is off.
void ps2PathWatchHistDump(const char* label);
