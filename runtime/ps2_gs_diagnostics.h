// Diagnostics of the GS path that several layers feed: the cadence counters (how guest time splits
// between GS calls, VU1 work and the driver's lock), the process-wide counts of what went to the
// bridge driver, and the GIF packet guard.
#pragma once

#include <atomic>
#include <cstdint>

namespace jxo::cadence {

// True when JXO_CADENCE_DIAG is set, not empty and does not begin with the digit 0; read once.
bool enabled();

// Field transitions: time spent in them (steady-clock nanoseconds) and their number.
inline std::atomic<std::uint64_t> g_fieldGsNs{0};
inline std::atomic<std::uint64_t> g_fieldGsCalls{0};

// Per thread, added to only while enabled(): time in GS calls, GS time of shadow work, VU1 time
// without the GS time nested in it, packets and their bytes, and time spent waiting for the bridge
// driver's mutex.
inline thread_local std::uint64_t t_gsNs = 0;
inline thread_local std::uint64_t t_shadowGsNs = 0;
inline thread_local std::uint64_t t_vu1Ns = 0;
inline thread_local std::uint64_t t_gifPackets = 0;
inline thread_local std::uint64_t t_gifBytes = 0;
inline thread_local std::uint64_t t_gsLockNs = 0;

// Steady-clock nanoseconds, the unit of every time above.
std::uint64_t nowNs();

} // namespace jxo::cadence

namespace jxo::guesttrace {

// GIF packets, packet bytes and field transitions handed to the bridge driver; always counted.
inline std::atomic<std::uint64_t> g_gsSubmits{0};
inline std::atomic<std::uint64_t> g_gsBytes{0};
inline std::atomic<std::uint64_t> g_vsyncs{0};

} // namespace jxo::guesttrace

namespace jxo::gifguard {

// With JXO_GIF_GUARD on (read once), reports a packet whose GIF tags do not exactly fill its size
// (at most 8 reports). Never changes the packet; returns whether the packet is self-contained
// (always true while the guard is off).
bool checkSpan(const char* site, std::uint32_t path, const std::uint8_t* data, std::uint32_t bytes);

// The size the tags of a packet claim, walking tag by tag until the data ends; equal to `bytes`
// exactly when the packet is self-contained.
std::uint64_t taggedSize(const std::uint8_t* data, std::uint32_t bytes);

} // namespace jxo::gifguard
