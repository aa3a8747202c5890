// The per-thread history of addresses that the function table was asked for, and the two recovery
// selectors that read it (and the guest stack) when a dispatch finds no function. The history is a
// diagnostic: lookups write it only while JXO_DISPATCH_HISTORY is on, so that the lookup of every call
// through the table stores nothing.
#pragma once

#include <cstdint>
#include <string>

class PS2Runtime;
struct R5900Context;

struct DispatchHistory {
    static constexpr std::uint32_t kSize = 64;
    std::uint32_t entries[kSize] = {};
    std::uint32_t next = 0; // the slot written next, 0 to 63
    bool wrapped = false;   // slot 63 has been written at least once

    void record(std::uint32_t address)
    {
        entries[next] = address;
        if (next == kSize - 1)
            wrapped = true;
        next = (next + 1) % kSize;
    }
    std::uint32_t filled() const { return wrapped ? kSize : next; }
    // The i-th newest entry (0 = newest); i < filled().
    std::uint32_t newest(std::uint32_t i) const { return entries[(next + kSize - 1 - i) % kSize]; }
};

// Constant-initialised, so that other units reach it without a per-access initialisation check.
extern thread_local constinit DispatchHistory g_dispatchHistory;
// Whether lookups record into the history: JXO_DISPATCH_HISTORY (not exactly 0), read once at start-up.
// Process-wide; the function table owns it (tests switch it around the cases that read the history).
extern bool g_dispatchHistoryOn;

// Oldest first, "0x..." entries joined by " -> "; "(empty)" before the first lookup.
std::string formatDispatchHistory();
// The first word of the guest stack (sp, sp+8, ... sp+504, then sp, sp+4, ... sp+508) above 0xFFFFF
// that has a function; 0 when none does or rdram is null.
std::uint32_t selectStackRecoveryPc(const std::uint8_t* rdram, const R5900Context* context, PS2Runtime* runtime);
// Newest first, the second history entry above 0xFFFFF that has a function, else the only one, else 0.
std::uint32_t selectDispatchRecoveryPc(PS2Runtime* runtime);
