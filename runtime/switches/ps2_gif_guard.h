// The GIF guard: with JXO_GIF_GUARD on, a ring of the last 64 GIF packets that crossed the seam between
// the guest side and the GS (the arbiter's drain, the bridge driver's submit), a check that each
// packet's tags walk exactly to its end and that its memory is still mapped, reports of the first
// failures with a dump of the ring, and one more dump when the process dies of a fatal signal. The
// packets are never changed.
#pragma once

#include <cstdint>

namespace jxo::gifguard {

// JXO_GIF_GUARD, read once: on when set, not empty and not starting with the digit 0.
bool enabled();

// Where a packet's tag walk ends.
enum Land : std::int32_t { kShort = 0, kExact = 1, kUnwalkable = -2 };

// One packet that passed: the first tag word is 0 for a null address or fewer than 8 bytes.
struct RingEntry {
    const void* data = nullptr;
    std::uint32_t bytes = 0;
    std::uint32_t path = 0;
    std::uint32_t seq = 0;
    char site = 0;
    std::uint64_t firstTag = 0;
    std::int32_t land = 0;
};
inline constexpr std::uint32_t kRingSize = 64;

// Checks one packet and records it in the ring; true while the guard is off or when the packet's
// memory is mapped. The first call installs the fatal-signal handler.
bool checkSpan(const char* site, std::uint32_t path, const void* data, std::uint32_t bytes);
// Prints the ring, oldest first, to standard error.
void dumpRing(const char* why);
// Whether the pages of the first and the last byte are mapped (false for null or 0 bytes).
bool mapped(const void* data, std::uint64_t bytes);
// Prints the ring and ends the process by the same signal, as without the guard.
void onFatalSignal(int signal);

// The land of a packet: exact when a tag boundary falls on its end, short when a tag or its payload
// runs past it, unwalkable for null data, a size that is not a positive multiple of 16, or a walk of
// 1,048,576 tags that reaches neither.
Land landOf(const void* data, std::uint32_t bytes);
// The ring slot `index` (taken modulo 64) as it stands, and the next slot to be written.
RingEntry ringEntry(std::uint32_t index);
std::uint32_t ringPosition();

} // namespace jxo::gifguard
